// The launcher window's life: SDL start-up, the two sizing passes (before the
// window exists, against the usable area; after the context exists, in
// pixels and with the window borders), metrics, icon, present and close.
// Also the boot timing marks and the identity translation hook.
#include "launcher/launcher_platform.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL2/SDL.h>

#include "platform/env.h"
#include "platform/sdl/psx_sdl.h"

namespace {

// Process-wide, not per window: decides whether closing, or a failed window or context creation,
// also shuts SDL down. Clear it when SDL must outlive the launcher window.
bool s_quit_sdl = true;

// Any text counts, including "0"; being empty is the one way for a set variable to read as off.
bool env_nonempty(const char* name) {
    const char* v = platform::env_get(name);
    return v && *v;
}

bool forced_usable(int* w, int* h) {
    return launcher_platform_parse_size(platform::env_get("VAV_FORCE_USABLE_BOUNDS"), w, h);
}

void shut_sdl() {
    if (s_quit_sdl) psdl::Quit();
}

}  // namespace

// The outputs are written only on success, and callers rely on their own zeros surviving a
// failure. Text after the second number is ignored, so "1280x800 test" parses as 1280 by 800.
bool launcher_platform_parse_size(const char* text, int* w, int* h) {
    if (!text || !*text) return false;
    int a = 0, b = 0;
    if (std::sscanf(text, "%dx%d", &a, &b) != 2 || a <= 0 || b <= 0) return false;
    *w = a;
    *h = b;
    return true;
}

// Shrinks with one factor for both axes, then raises small results to a minimum. Wanted 1600x800
// on a usable 1064x864 leaves room for 1000x800, so the factor is 0.625 and the size 1000x500; the
// height is then raised to 600, giving 1000x600. Without positive room the wanted size is returned
// unchanged.
void launcher_platform_fit_first(int want_w, int want_h, int usable_w, int usable_h, int* out_w, int* out_h) {
    int w = want_w, h = want_h;
    const int room_w = usable_w - 64, room_h = usable_h - 64;
    if (want_w > 0 && want_h > 0 && room_w > 0 && room_h > 0) {
        int scaled_h = want_h;
        if (want_w > room_w || want_h > room_h) {
            const float f = std::fmin(float(room_w) / float(want_w), float(room_h) / float(want_h));
            if (f < 1.0f) {
                int sw = int(float(want_w) * f), sh = int(float(want_h) * f);
                scaled_h = sh;
                if (sw > room_w) sw = room_w;
                if (sh > room_h) sh = room_h;
                if (sw > 0) w = sw;
                if (sh > 0) h = sh;
            }
        }
        // The screens need about this much room; a small display still gets it.
        if (room_w > 819 && w < 820) w = 820;
        // The minimum applies without any shrinking too: a wanted 640x480 on a large display opens
        // at 820x600. Each axis is raised only if the room can hold it.
        if (room_h > 599 && scaled_h < 600) h = 600;
    }
    *out_w = w;
    *out_h = h;
}

LauncherWindowPlacement launcher_platform_fit_second(int want_w, int want_h, float s, const SDL_Rect* usable,
                                                     int top, int left, int bottom, int right) {
    // Written as a negated test so that NaN falls back to 1 along with zero and negative values.
    if (!(s > 0.0f)) s = 1.0f;
    LauncherWindowPlacement out{};
    out.width = int(float(want_w) * s);
    out.height = int(float(want_h) * s);
    if (!usable) return out;  // centred, and only resized when s differs from 1
    // Sixteen units on each side, scaled like the window: 48 pixels in total at s = 1.5.
    const int margin = 2 * int(16.0f * s);
    const int room_w = usable->w - left - right - margin;
    const int room_h = usable->h - top - bottom - margin;
    // Here each axis is cut on its own, so the proportions may change. Wanted 1280x800 at s = 1.5
    // is 1920x1200; a usable 1920x1040 with a top border of 40 leaves 1872x952, which becomes the
    // size, flagged to maximize and placed at 24,64. If either room is below 1, the size is kept.
    if (room_w >= 1 && room_h >= 1 && (out.width > room_w || out.height > room_h)) {
        if (room_w < out.width) out.width = room_w;
        if (room_h < out.height) out.height = room_h;
        out.maximize = true;
    }
    out.has_position = true;
    out.x = usable->x + left + (usable->w - out.width - left - right) / 2;
    out.y = usable->y + top + (usable->h - out.height - top - bottom) / 2;
    // A window larger than the area would get a position before its start. Pinning it to the left
    // and top keeps the title bar reachable and lets the excess run off the right and bottom.
    if (out.x < usable->x + left) out.x = usable->x + left;
    if (out.y < usable->y + top) out.y = usable->y + top;
    return out;
}

void launcher_platform_compute_metrics(LauncherPlatform* p, int w, int h, int pixel_w, int pixel_h,
                                       float display_scale, const char* force_scale) {
    p->pixel_width = pixel_w;
    p->pixel_height = pixel_h;
    const bool forced = force_scale && *force_scale;
    // With neither a reported nor a forced scale, UI units equal window units.
    if (display_scale <= 0.0f && !forced) {
        p->ui_scale = 1.0f;
        p->pixel_ratio = 1.0f;
        p->logical_width = w;
        p->logical_height = h;
        return;
    }
    float s = display_scale > 0.0f ? display_scale : 1.0f;
    if (forced) {
        const float f = std::strtof(force_scale, nullptr);
        // Forced values outside this range, and text that is not a number (strtof gives 0), leave
        // the display's scale in effect. That includes "1", so this switch cannot turn scaling
        // off.
        if (f > 1.0f && f <= 4.0f) s = f;
    }
    p->ui_scale = s;
    p->logical_width = w;
    p->logical_height = h;
    p->pixel_ratio = 1.0f;
    // No high-density backing: lay out in fewer units and draw them larger.
    if (w > 0 && s > 1.0f && w == pixel_w) {
        // A 1920x1080 window with as many pixels and s = 1.5 is laid out as 1280x720 with a
        // pixel_ratio of 1.5. When the drawable width differs from the window width, the window
        // size already serves as the logical size and the ratio stays 1.
        p->logical_width = int(float(pixel_w) / s);
        p->logical_height = int(float(pixel_h) / s);
        if (p->logical_width > 0) p->pixel_ratio = float(w) / float(p->logical_width);
    }
}

void launcher_platform_refresh_metrics(LauncherPlatform* p) {
    if (!p || !p->window) return;
    int w = 0, h = 0, pw = 0, ph = 0;
    psdl::GetWindowSize(p->window, &w, &h);
    psdl::GetWindowSizeInPixels(p->window, &pw, &ph);
    launcher_platform_compute_metrics(p, w, h, pw, ph, psdl::GetWindowDisplayScale(p->window),
                                      platform::env_get("VAV_FORCE_SCALE"));
}

// Both sizing passes start from the same wanted size, not from each other's result. On failure the
// window and context fields are null.
bool launcher_platform_open(LauncherPlatform* p, const char* title, int width, int height) {
    if (!p) return false;
    // Wipes the struct without releasing anything, so a window that p still holds must be closed
    // before it is opened again.
    std::memset(p, 0, sizeof *p);
    launcher_boot_timing_mark("vui:platform_open:begin");
    // SDL expects this call before initialisation in a program that does not enter through SDL's
    // own main.
    psdl::SetMainReady();
    psdl::SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
    if (!psdl::Init(psdl::kInitVideo | psdl::kInitGamepad | psdl::kInitSensor)) {
        std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", psdl::GetError());
        return false;
    }
    int major = 0, minor = 0, patch = 0;
    psdl::GetVersion(&major, &minor, &patch);
    std::fprintf(stderr, "[launcher] SDL runtime %d.%d.%d (%s)\n", major, minor, patch, psdl::GetRevision());

    // GL attributes have to be in place before the window and context are created; set later, they
    // would not affect this window.
    psdl::GL_SetCoreContextAttributes(3, 3);
    psdl::GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);

    uint64_t flags = psdl::kWindowOpenGL | psdl::kWindowResizable | psdl::kWindowHighPixelDensity;
    if (env_nonempty("VAV_SCRIPT") && env_nonempty("VAV_TEST_HIDDEN")) flags |= psdl::kWindowHidden;

    int w = width, h = height;
    if (width > 0 && height > 0) {
        int uw = 0, uh = 0;
        SDL_Rect r{};
        // A forced size takes precedence over the display query. If neither gives an area, uw and
        // uh stay 0 and the window is created at the wanted size.
        if (!forced_usable(&uw, &uh) && psdl::GetPrimaryDisplayUsableBounds(&r)) {
            uw = r.w;
            uh = r.h;
        }
        if (uw > 0 && uh > 0) launcher_platform_fit_first(width, height, uw, uh, &w, &h);
    }

    p->window = psdl::CreateWindow(title && *title ? title : "Launcher", w, h, flags);
    if (!p->window) {
        std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", psdl::GetError());
        shut_sdl();
        return false;
    }
    p->context = psdl::GL_CreateContext(p->window);
    if (!p->context) {
        std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", psdl::GetError());
        psdl::DestroyWindow(p->window);
        p->window = nullptr;
        shut_sdl();
        return false;
    }
    psdl::GL_MakeCurrent(p->window, static_cast<SDL_GLContext>(p->context));
    psdl::GL_SetSwapInterval(1);
    // The second pass needs pixel_ratio, which can be measured only now that a window exists.
    launcher_platform_refresh_metrics(p);

    if (width > 0 && height > 0) {
        const float s = p->pixel_ratio > 0.0f ? p->pixel_ratio : 1.0f;
        SDL_Rect usable{};
        bool have = false;
        int fw = 0, fh = 0;
        if (forced_usable(&fw, &fh)) {
            usable = SDL_Rect{0, 0, fw, fh};
            have = true;
        } else {
            have = psdl::GetDisplayUsableBounds(psdl::GetDisplayForWindow(p->window), &usable);
        }
        int top = 0, left = 0, bottom = 0, right = 0;
        if (have) psdl::GetWindowBordersSize(p->window, &top, &left, &bottom, &right);
        const LauncherWindowPlacement pl = launcher_platform_fit_second(
            width, height, s, have ? &usable : nullptr, top, left, bottom, right);
        if (!have) {
            // At a ratio of 1 with no known area the window already has the wanted size, so it is
            // left where it is.
            if (s != 1.0f) {
                psdl::SetWindowSize(p->window, pl.width, pl.height);
                psdl::SetWindowPosition(p->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
            }
        } else {
            psdl::SetWindowSize(p->window, pl.width, pl.height);
            if (pl.maximize) psdl::MaximizeWindow(p->window);
            psdl::SetWindowPosition(p->window, pl.x, pl.y);
        }
        // Must come before the refresh below, which has to measure the window after the resize and
        // move have settled.
        psdl::SyncWindow(p->window);
    }
    launcher_platform_refresh_metrics(p);
    launcher_boot_timing_mark("vui:platform_open:window+gl_ready");
    return true;
}

void launcher_platform_set_icon(LauncherPlatform* p, const char* image_path) {
    if (!p || !p->window || !image_path || !*image_path) return;
    int w = 0, h = 0;
    unsigned char* px = launcher_image_load_rgba(image_path, &w, &h);
    if (!px) return;
    psdl::SetWindowIconRGBA(p->window, px, w, h);
    launcher_image_free(px);
}

void launcher_platform_present(LauncherPlatform* p) {
    if (p && p->window) psdl::GL_SwapWindow(p->window);
}

void launcher_platform_close(LauncherPlatform* p) {
    if (!p) return;
    // The fields are nulled during closing, so a second call stops here and does not quit SDL
    // again.
    if (!p->window && !p->context) return;
    // The context goes first because it belongs to the window destroyed after it.
    if (p->context) psdl::GL_DestroyContext(static_cast<SDL_GLContext>(p->context));
    p->context = nullptr;
    if (p->window) psdl::DestroyWindow(p->window);
    p->window = nullptr;
    if (s_quit_sdl) psdl::Quit();
}

void launcher_platform_set_quit_sdl(bool quit) {
    s_quit_sdl = quit;
}

// ---- boot timing -------------------------------------------------------------

namespace {

// -1 means the environment has not been read yet, 0 off, 1 on; the first mark settles it for later
// ones.
int s_on = -1;
double s_freq = 0.0;
int64_t s_t0 = 0, s_prev = 0;

// The steady clock does not jump when the system time is changed. Its nanosecond count is what the
// 1e9 in s_freq stands for.
int64_t counter_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void launcher_boot_timing_mark(const char* label) {
    if (s_on < 0) {
        const char* v = platform::env_get("PSX_LAUNCHER_BOOT_TIMING");
        // The second variable is consulted only when the first is unset or empty, so "0" in the
        // first turns timing off whatever the second says.
        if (!v || !*v) v = platform::env_get("VAV_BOOT_TIMING");
        s_on = (v && *v && v[0] != '0') ? 1 : 0;
        if (s_on) {
            s_freq = 1e9;
            s_t0 = s_prev = counter_now();
        }
    }
    if (!s_on) return;
    const int64_t now = counter_now();
    // Nanoseconds to milliseconds: a difference of 2,500,000 gives 2.5. The first mark shows about
    // 0.0 for both figures, as the start time was taken just above.
    const double delta = double(now - s_prev) * 1000.0 / s_freq;
    const double total = double(now - s_t0) * 1000.0 / s_freq;
    s_prev = now;
    std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", delta, total,
                 label && *label ? label : "?");
    std::fflush(stderr);
}

// Returns to the unread state, so the next mark reads the environment again and restarts both
// times.
void launcher_boot_timing_reset_for_tests() {
    s_on = -1;
    s_t0 = s_prev = 0;
}

// ---- translation hook --------------------------------------------------------

const char* launcher_i18n_language() {
    return "en";
}
// The caller's own pointer comes back, so the result lives only as long as the text passed in;
// null becomes "".
const char* launcher_i18n_text(const char* text) {
    return text ? text : "";
}

// ---- heap forms --------------------------------------------------------------

LauncherPlatform* launcher_platform_create(const char* title, int width, int height) {
    // Deleting the struct is enough when opening fails, because a failed open has already
    // destroyed any window it created.
    auto* p = new LauncherPlatform{};
    if (launcher_platform_open(p, title, width, height)) return p;
    delete p;
    return nullptr;
}

void launcher_platform_destroy(LauncherPlatform* p) {
    if (!p) return;
    launcher_platform_close(p);
    delete p;
}

void launcher_platform_logical_size(const LauncherPlatform* p, int32_t* width, int32_t* height) {
    if (width) *width = p ? p->logical_width : 0;
    if (height) *height = p ? p->logical_height : 0;
}
