// Window, internal resolution and widescreen refresh of the host.
//
// Design notes: the window-mode record keeps the windowed geometry from the
// last switch out of windowed mode, and its mode changes only when a switch
// succeeded. The projection is configured only when its mode or the aspect
// handed to the widescreen layer changed; mode -1 forces the next refresh.
#include "host/window_modes.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "config/config_loader.h"
#include "host/bringup.h"
#include "host/host_settings.h"
#include "host/present_sw.h"
#include "render/gl/gpu_gl_renderer.h"
#include "render/vk/gpu_vk_renderer.h"
#include "runtime/core/gte.h"
#include "runtime/exec/fntrace.h"
#include "runtime/gpu/gpu.h"

// Switches the host window between windowed, borderless and exclusive full screen, works out the
// internal render scale, and keeps the widescreen projection in step with the display aspect. On
// the aspect path, adaptive_display_aspect_step turns the window size into a ratio, hands it to
// the presenters through the global aspect pair, and then calls refresh_widescreen_projection,
// which reads that pair back. widescreen_frame_step engages widescreen once the game has started,
// and the refresh disengages it when the game is no longer running. The g_ws_ globals hold the
// last projection configured, so an unchanged refresh costs no reconfiguration.
extern "C" int psx_netplay_active(void);

PsxWindowFullscreen s_window_fullscreen = {0, 0, 0, 0, 0, 0, 1, 1, 1};

bool g_ws_engaged = false;
int32_t g_ws_projection_mode = -1;
int32_t g_ws_projection_num = 0, g_ws_projection_den = 0;
bool g_ws_native_wide = false;
uint8_t g_ws_hud_sprt = 0;
uint32_t g_ws_anchor_addr = 0;
// Tested for exactly 1 in the refresh; other values leave the native-wide choice alone.
int32_t g_netplay_local_viewport = 0;
bool g_netplay_local_viewport_projection = false;
bool g_ws_adaptive_view = false;
int32_t g_ws_adaptive_max_num = 0, g_ws_adaptive_max_den = 0;

namespace {

constexpr int32_t kMaxLines = 8640;
void (*s_projection_observer)(int, int, int, int, int) = nullptr;

// Rounds up for a >= 0 and b > 0: 1080 over 240 is 1319 / 240 = 5. The sum is 64-bit, so large
// products do not overflow before the division.
int32_t ceil_div(int64_t a, int64_t b) {
    return int32_t((a + b - 1) / b);
}

// Restores the saved windowed geometry and flags on a window just left
// full screen (or about to enter exclusive full screen).
void reapply_windowed(SDL_Window* window, const PsxWindowFullscreen* st) {
    SDL_RestoreWindow(window);
    psdl::SyncWindow(window);
    SDL_SetWindowBordered(window, st->bordered ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowResizable(window, st->resizable ? SDL_TRUE : SDL_FALSE);
    // A record without a saved size leaves the window's size as it is, but the position is still
    // applied.
    if (st->w > 0 && st->h > 0) SDL_SetWindowSize(window, st->w, st->h);
    SDL_SetWindowPosition(window, st->x, st->y);
}

// The g pair goes to the GTE and the w pair to the GPU layer; they differ when the GTE stays at
// 4:3 while the picture is wide. Mode and w pair are recorded for the comparison in
// refresh_widescreen_projection.
void configure_projection(int mode, int g_num, int g_den, int w_num, int w_den) {
    g_ws_projection_mode = mode;
    g_ws_projection_num = w_num;
    g_ws_projection_den = w_den;
    gte_set_display_aspect(g_num, g_den);
    gpu_ws_configure(w_num, w_den, g_ws_anchor_addr, g_ws_hud_sprt, mode);
    if (s_projection_observer) s_projection_observer(mode, g_num, g_den, w_num, w_den);
}

}  // namespace

// Turns a supersampling factor a over b reference lines into a line count; a factor below 2 gives
// 1, which the scale resolver treats as native.
int32_t psx_ir_from_supersampling(int32_t a, int32_t b) {
    if (a < 2) return 1;
    // Without a reference height 240 lines are assumed, and factor 3 maps straight to 720.
    if (b <= 0) {
        if (a == 3) return 720;
        b = 240;
    }
    for (int i = 1; i <= 6; ++i) {  // the presets 720p .. 8K
        // Prefers a preset whose rounded-up factor equals a. A 1080-line preset matches factor 5
        // over 240 lines (4.5 rounded up), where the plain product would give 1200.
        const int32_t p = k_psx_ir_presets[i].lines;
        if (p > b && a == ceil_div(p, b)) return p;
    }
    // Multiplied in 64 bits and then capped: 40 times 240 is 9600 and comes back as 8640.
    return int32_t(std::min<int64_t>(int64_t(a) * b, kMaxLines));
}

int32_t internal_resolution_for_launcher(void) {
    return psx_ir_from_supersampling(std::max(1, g_video_scale), g_video_ref_lines);
}

// Finds the smallest whole scale that brings base up to the wanted lines, limited by max_scale.
// lines is -1 for the display height, and below 2 for native; ss is in thousandths and counts only
// above 1000. For 1080 lines over base 240, ss 1000 gives 4.5, so 5; ss 1500 makes the target
// 1620, which gives 6.75, so 7.
int32_t psx_resolve_internal_scale_ss(int32_t lines, int32_t base, int32_t display_h, int32_t max_scale,
                                      int32_t ss) {
    int64_t f = base > 0 ? base : 240;
    int64_t target = 0;
    if (ss > 1000) {
        const int64_t g = std::min(ss, 4000);
        if (lines == -1) {
            if (display_h == 0) return 1;
            target = ceil_div(int64_t(display_h) * g, 1000);
        } else {
            if (lines < 2) return 1;
            // Still in thousandths here: 8640 lines at ss 4000 is 34560000 and just passes. Larger
            // products use a target of 34560 lines, or go directly to max_scale when the base is
            // unknown.
            if (int64_t(lines) * g < 34560001) {
                target = ceil_div(int64_t(lines) * g, 1000);
            } else {
                if (base <= 0) return max_scale > 0 ? max_scale : 1;
                target = 34560;
                f = base;
            }
        }
    } else {
        if (lines == -1)
            target = display_h;
        else if (lines < 2)
            return 1;
        else
            target = lines;
    }
    // A base that already reaches the target needs no scaling; this also catches a display height
    // of 0, which means unknown.
    if (f >= target) return 1;
    const int64_t scale = std::min<int64_t>(ceil_div(target, f), max_scale);
    return scale <= 0 ? 1 : int32_t(scale);
}

int32_t psx_sdl_display_pixel_height(SDL_Window* window) {
    int d = window ? psdl::GetDisplayForWindow(window) : -1;
    // No window, or a window whose display cannot be found, falls back to display 0. A result of 0
    // tells the caller that the height is unknown.
    if (d < 0) d = SDL_GetNumVideoDisplays() > 0 ? 0 : -1;
    if (d < 0) return 0;
    SDL_DisplayMode m{};
    if (!psdl::GetCurrentDisplayMode(d, &m) || m.h <= 0) return 0;
    float density = psdl::GetDisplayPixelDensity(d);
    // Written as a negated comparison so that NaN is replaced as well as zero and negative values.
    // A mode 1080 high at density 2 then yields 2160 pixels.
    if (!(density > 0)) density = 1.0f;
    return int32_t(std::lround(double(m.h) * double(density)));
}

// SDL applies these attributes when a window and its context are created, so this has to run
// before that.
void configure_core_gl_context_attributes(void) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

void window_fullscreen_init(PsxWindowFullscreen* st) {
    *st = PsxWindowFullscreen{};
    st->bordered = st->resizable = st->cursor_shown = 1;
}

// Mode 0 is windowed, 1 a borderless window covering its display, 2 exclusive full screen. Returns
// 0 on success or when the mode is already current, and -1 for bad arguments or a failed SDL call.
int psx_window_fullscreen_set(SDL_Window* window, PsxWindowFullscreen* st, int mode) {
    if (!window || !st || mode < 0 || mode > 2) return -1;
    if (mode == st->mode) return 0;
    // Saved only when leaving windowed mode. A 1280x720 window that goes to mode 1, then 2, then 0
    // comes back at 1280x720; saving again in mode 1 would store the display-sized borderless
    // window instead.
    if (st->mode == 0) {
        const Uint32 flags = SDL_GetWindowFlags(window);
        // The flags are read before the restore below, which would clear the maximised state.
        st->maximized = (flags & SDL_WINDOW_MAXIMIZED) ? 1 : 0;
        st->resizable = (flags & SDL_WINDOW_RESIZABLE) ? 1 : 0;
        st->bordered = (flags & SDL_WINDOW_BORDERLESS) ? 0 : 1;
        st->cursor_shown = SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE ? 1 : 0;
        // Save the windowed geometry, not the maximised one.
        if (st->maximized) {
            SDL_RestoreWindow(window);
            psdl::SyncWindow(window);
        }
        SDL_GetWindowPosition(window, &st->x, &st->y);
        SDL_GetWindowSize(window, &st->w, &st->h);
    }
    if (mode == 1) {
        const int d = psdl::GetDisplayForWindow(window);
        SDL_Rect b{};
        if (d < 0 || !psdl::GetDisplayBounds(d, &b)) return -1;
        // Coming from mode 2, exclusive full screen and its display mode must be given up before
        // the window can be sized as a borderless one.
        if (!psdl::SetWindowFullscreen(window, false) ||
            !psdl::SetWindowFullscreenDisplayMode(window, nullptr))
            return -1;
        SDL_RestoreWindow(window);
        psdl::SyncWindow(window);
        SDL_SetWindowBordered(window, SDL_FALSE);
        SDL_SetWindowResizable(window, SDL_FALSE);
        // The display's origin is not 0,0 on a second monitor, so the bounds give the position as
        // well as the size.
        SDL_SetWindowPosition(window, b.x, b.y);
        SDL_SetWindowSize(window, b.w, b.h);
        psdl::SyncWindow(window);
        st->mode = 1;
        SDL_ShowCursor(SDL_DISABLE);
        return 0;
    }
    if (mode == 2) {
        const int d = psdl::GetDisplayForWindow(window);
        SDL_DisplayMode desk{}, closest{};
        // Both lookups come before the full-screen calls, so a display with no suitable mode is
        // refused without touching the full-screen state.
        if (!psdl::GetDesktopDisplayMode(d, &desk) ||
            !psdl::GetClosestFullscreenDisplayMode(d, desk.w, desk.h, float(desk.refresh_rate), true,
                                                   &closest))
            return -1;
        if (!psdl::SetWindowFullscreen(window, false) ||
            !psdl::SetWindowFullscreenDisplayMode(window, &closest))
            return -1;
        // From mode 1 the window is still borderless and display-sized; its saved size and border
        // return before it goes full screen.
        reapply_windowed(window, st);
        if (!psdl::SetWindowFullscreen(window, true)) return -1;
        st->mode = 2;
        SDL_ShowCursor(SDL_DISABLE);
        return 0;
    }
    if (!psdl::SetWindowFullscreen(window, false) || !psdl::SetWindowFullscreenDisplayMode(window, nullptr))
        return -1;
    reapply_windowed(window, st);
    // Maximised only after the saved geometry is back, so a later restore by the player returns to
    // that size.
    if (st->maximized) SDL_MaximizeWindow(window);
    st->mode = 0;
    SDL_ShowCursor(st->cursor_shown ? SDL_ENABLE : SDL_DISABLE);
    return 0;
}

// Reduces the window size to a ratio, never narrower than 4:3 and capped at max_num:max_den when
// both are positive. 1920x1080 gives 16:9; 3840x1080 under a 21:9 cap gives 21:9. An empty window
// returns false and leaves the outputs untouched.
bool adaptive_aspect_for(int w, int h, int max_num, int max_den, int* num, int* den) {
    if (w <= 0 || h <= 0) return false;
    // The w - 1 allows one pixel of rounding: 641x480 still counts as 4:3, while 642x480 is wide.
    if (int64_t(h) * 4 < int64_t(w - 1) * 3) {
        if (max_num >= 1 && max_den >= 1 && int64_t(w) * max_den >= int64_t(h) * max_num) {
            *num = max_num;
            *den = max_den;
        } else {
            const int g = std::gcd(w, h);
            *num = w / g;
            *den = h / g;
        }
    } else {
        *num = 4;
        *den = 3;
    }
    return true;
}

void apply_display_aspect_to_presenters(int num, int den) {
    g_video_aspect_num = num;
    g_video_aspect_den = den;
    gl_renderer_set_display_aspect(num, den);
    vk_renderer_set_display_aspect(num, den);
    if (sdl_renderer && den > 0) {
        const int k = std::max(1, g_video_scale);
        // Integer division truncates: scale 2 at 16:9 gives 15360 / 9 = 1706 wide by 960 high.
        g_logical_w = k * num * 480 / den;
        SDL_RenderSetLogicalSize(sdl_renderer, g_logical_w, k * 480);
    }
}

void adaptive_display_aspect_step(void) {
    if (!g_ws_adaptive_view || !sdl_window) return;
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl_window, &w, &h);
    int num = 4, den = 3;
    if (!adaptive_aspect_for(w, h, g_ws_adaptive_max_num, g_ws_adaptive_max_den, &num, &den)) return;
    if (g_ws_native_wide && int64_t(num) * 3 > int64_t(den) * 4) {
        // The renderer works on copies, so the window's own ratio stands when the fit reports
        // failure.
        int n = num, d = den;
        if (gl_renderer_fit_wide_aspect(gpu_ws_display_width(), &n, &d)) {
            num = n;
            den = d;
        }
    }
    // Compared after the fit, because the globals hold the fitted ratio; comparing the raw one
    // could reapply the aspect on each step.
    if (num == g_video_aspect_num && den == g_video_aspect_den) return;
    apply_display_aspect_to_presenters(num, den);
    refresh_widescreen_projection();
}

void refresh_widescreen_projection(void) {
    const bool started = fntrace_is_game_started() != 0;
    // The game has stopped: GTE and GPU return to 4:3, and mode -1 makes the next engagement
    // configure afresh.
    if (g_ws_engaged && !started) {
        g_ws_engaged = false;
        g_ws_projection_mode = -1;
        gte_set_display_aspect(4, 3);
        gpu_ws_configure(4, 3, g_ws_anchor_addr, 0, 0);
    }
    // The scale becomes a ratio over thousandths, so 1.25 is passed as 1000 and 1250; the lower
    // bound of 1 keeps tiny scales from rounding to 0. This sits above the engagement test, so it
    // applies without widescreen too.
    if (g_fov_scale > 0 && g_fov_scale != 1.0)
        gte_set_fov_scale(1000, std::max(1, int(g_fov_scale * 1000.0 + 0.5)));
    else
        gte_set_fov_scale(1, 1);
    if (!g_ws_engaged) return;
    const int num = g_video_aspect_num, den = g_video_aspect_den;
    const bool is43 = int64_t(num) * 3 == int64_t(den) * 4;
    const bool netplay = psx_netplay_active() != 0;
    bool native_wide = g_ws_native_wide;
    // With the local viewport on, the projection flag rules out native wide; otherwise, during
    // netplay, native wide follows whether the last frame was split vertically.
    if (g_netplay_local_viewport == 1) {
        if (g_netplay_local_viewport_projection)
            native_wide = false;
        else if (netplay)
            native_wide = gpu_last_frame_vertical_split_screen() != 0;
    }
    // Mode 1 gives the GTE and the GPU the same aspect. Modes 0 and 2 hold the GTE at 4:3 while
    // the GPU layer still receives the display aspect.
    int mode = 1, gn = num, gd = den, wn = num, wd = den;
    if (is43) {
        mode = 0, gn = 4, gd = 3;
    } else if (native_wide) {
        mode = 2, gn = 4, gd = 3;
    } else if (gpu_ws_local_view_only()) {
        mode = 0, gn = 4, gd = 3;
    } else if (g_netplay_local_viewport == 1 && netplay && gpu_last_frame_vertical_split_screen() &&
               int64_t(num) * 3 > int64_t(den) * 4) {
        GpuDisplayInfo di{};
        gpu_get_display_info(&di);
        // A 24-bit, disabled or empty display keeps the full-screen aspect chosen above.
        if (!di.depth24 && !di.disabled && di.width >= 2 && di.height != 0) {
            // Each half of a vertical split screen is twice as wide.
            const int g = std::gcd(2 * num, den);
            gn = wn = 2 * num / g;
            gd = wd = den / g;
        }
    }
    // The GTE pair needs no test, since mode and w pair determine it. A new anchor address or HUD
    // value alone does not pass this check; it takes effect with the next reconfiguration.
    if (mode == g_ws_projection_mode && wn == g_ws_projection_num && wd == g_ws_projection_den) return;
    configure_projection(mode, gn, gd, wn, wd);
}

void widescreen_frame_step(void) {
    if (!g_ws_engaged) {
        if (!fntrace_is_game_started()) return;
        g_ws_engaged = true;
        g_ws_projection_mode = -1;
    }
    refresh_widescreen_projection();
}

void window_modes_set_projection_observer_for_tests(void (*observer)(int, int, int, int, int)) {
    s_projection_observer = observer;
}

// Clears the observer too, so a test installs its own after this call. The aspect globals, the FOV
// scale and what the GTE and GPU were last given are left alone.
void window_modes_reset_for_tests(void) {
    window_fullscreen_init(&s_window_fullscreen);
    g_ws_engaged = false;
    g_ws_projection_mode = -1;
    g_ws_projection_num = g_ws_projection_den = 0;
    g_ws_native_wide = false;
    g_ws_hud_sprt = 0;
    g_ws_anchor_addr = 0;
    g_netplay_local_viewport = 0;
    g_netplay_local_viewport_projection = false;
    g_ws_adaptive_view = false;
    g_ws_adaptive_max_num = g_ws_adaptive_max_den = 0;
    s_projection_observer = nullptr;
}
