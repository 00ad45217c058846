// Front-end control interface of the host. Most setters only store a value
// that the host frame, presentation, pacing or start-up consumes; the
// display-aspect command of the debug server and the native-wide switch act
// at once. Every refusal leaves the stored values unchanged.
#include "host/frontend_control.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "config/config_loader.h"
#include "host/bringup.h"
#include "host/frame_cadence.h"
#include "host/host_keymap.h"
#include "host/host_settings.h"
#include "host/input/input_config.h"
#include "host/input/pad_pipeline.h"
#include "host/movie_skip.h"
#include "host/pad_rumble.h"
#include "host/present_sw.h"
#include "host/psx_keybinds.h"
#include "host/window_modes.h"
#include "mods/mod_internal_resolution.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "state/psx_rewind.h"
#include "state/savestate.h"

extern "C" {
int psx_netplay_active(void);
int psx_netplay_is_resimulating(void);
uint32_t psx_netplay_local_port(void);
}

int32_t g_mod_texfilter = -1;
int32_t g_frame_interpolation_blend = 0;
int32_t g_frame_interpolation_source = 0;
int32_t g_mod_load_wall_multiplier = -1;
int32_t g_mod_load_release_frames = 6;
int32_t g_mod_disc_speed_divisor = -1;
int32_t g_mod_disc_instant_rate = 0;
std::string g_bezel_path;

namespace {

// A display aspect both mod setters accept: 1..99 each, at least 4:3.
bool aspect_ok(uint32_t num, uint32_t den) {
    // Cross-multiplied to stay in integers: 16:9 passes with 48 >= 36, while 5:4 fails with 15 <
    // 16.
    return num >= 1 && num <= 99 && den >= 1 && den <= 99 && uint64_t(num) * 3 >= uint64_t(den) * 4;
}

// Clearing the adaptive flag makes the fixed and adaptive choices exclude each other, so the later
// call wins.
void store_fixed_aspect(uint32_t num, uint32_t den) {
    g_video_aspect_num = int32_t(num);
    g_video_aspect_den = int32_t(den);
    g_ws_adaptive_view = false;
    std::printf("karvo: mod selected fixed display aspect %u:%u\n", num, den);
}

}  // namespace

// Answers the stored value rather than a success code, so switching the option off returns 0.
extern "C" int psx_smooth_60fps_set(int on) {
    __atomic_store_n(&g_smooth_60fps, on != 0 ? 1 : 0, __ATOMIC_RELEASE);
    return g_smooth_60fps;
}

extern "C" int psx_video_set_scanlines(int on, float strength) {
    g_video_scanlines = on != 0 ? 1 : 0;
    // The flag and the strength are judged separately: on = 1 with strength 1.5 turns scanlines on
    // at the previous strength. NaN fails both comparisons and is ignored likewise.
    if (strength >= 0.0f && strength <= 1.0f) g_video_scanline_strength = strength;
    gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
    // The software presenter draws no scanlines; the stored flag is the answer.
    return g_video_scanlines;
}

extern "C" int psx_video_get_scanlines(float* strength) {
    if (strength) *strength = float(g_video_scanline_strength);
    return g_video_scanlines;
}

// An out-of-range filter is ignored without a log line, and the caller gets no answer. A valid one
// is both stored and handed to the renderer at once.
extern "C" void psx_mod_set_texture_filter(int filter) {
    if (filter < 0 || filter > 2) return;
    g_mod_texfilter = filter;
    gr_set_texture_filter(filter);
}

extern "C" int psx_mod_allow_direct_shortcut(int shortcut) {
    if (shortcut < 0 || shortcut > 3) return 0;
    // Permissions only accumulate here: shortcut 2 sets the bit with value 4 and leaves the others
    // alone. The range check above also keeps the shift within the word.
    __atomic_fetch_or(&g_direct_shortcut_allowed, 1u << shortcut, __ATOMIC_RELEASE);
    return 1;
}

// The answer comes straight from the rewind layer, as the savestate setter below returns its own
// layer's.
extern "C" int psx_mod_set_rewind_blocked(int blocked) {
    return psx_rewind_set_title_blocked(blocked);
}

extern "C" int psx_mod_set_savestate_blocked(int blocked) {
    return savestate_set_title_blocked(blocked);
}

extern "C" int psx_mod_set_host_rumble(uint32_t player, uint32_t small_on, uint32_t large) {
    if (player != 0) return 0;
    // During netplay, a request from a re-simulated frame, or on a machine whose local port is not
    // 0, is dropped yet answered with 1, so the mod does not see it as a refusal.
    if (psx_netplay_active() && (psx_netplay_is_resimulating() || psx_netplay_local_port() != 0)) return 1;
    ModRumbleRequest r{};
    r.small = small_on ? 1 : 0;
    // Saturates instead of wrapping: 300 becomes 255, where a plain cast would give 44.
    r.large = uint8_t(std::min<uint32_t>(large, 255));
    r.active = 1;
    // The request carries the vblank count at which it was made. The record is filled locally and
    // stored whole once complete.
    r.at_vblank = g_rumble_vblank;
    g_mod_rumble = r;
    __atomic_thread_fence(__ATOMIC_RELEASE);
    return 1;
}

// Each output is optional. The path handed out is the host's own string or a literal, so the
// caller must not free it, and it is the text "(null)" rather than a null pointer when no config
// is active.
extern "C" void debug_get_fmv_config(int32_t* auto_skip, uint32_t* table, uint32_t* movie_addr,
                                     int32_t* no_xa_hold, const char** config_path) {
    if (auto_skip) *auto_skip = g_auto_skip_fmv;
    if (table) *table = g_fmv_skip_total_table;
    if (movie_addr) *movie_addr = g_fmv_skip_movie_id;
    if (no_xa_hold) *no_xa_hold = g_fmv_skip_no_xa_hold;
    if (config_path) *config_path = g_active_config_path ? g_active_config_path : "(null)";
}

extern "C" int psx_mod_set_widescreen_hud_size(int size) {
    if (size != 0 && size != 1) return 0;
    gpu_ws_set_auto_ui_proportional(size);
    return 1;
}

// Stores the choice only; psx_debug_display_aspect adds the steps that bring it to the presenters
// at once.
extern "C" int psx_mod_set_fixed_display_aspect(uint32_t num, uint32_t den) {
    if (!aspect_ok(num, den)) {
        std::fprintf(stderr, "karvo: mod rejected invalid display aspect %u:%u\n", num, den);
        return 0;
    }
    store_fixed_aspect(num, den);
    return 1;
}

extern "C" int psx_mod_set_adaptive_display_aspect(uint32_t num, uint32_t den) {
    // 0:0 means no upper limit and has to be recognised before aspect_ok, which refuses zeros. A
    // single zero, such as 16:0, is still refused.
    const bool none = num == 0 && den == 0;
    if (!none && !aspect_ok(num, den)) {
        std::fprintf(stderr, "karvo: mod rejected invalid adaptive display aspect %u:%u\n", num, den);
        return 0;
    }
    g_ws_adaptive_view = true;
    // Only the upper limit is stored, as 0:0 when there is none; the current video aspect is left
    // alone and serves as the initial one.
    g_ws_adaptive_max_num = int32_t(num);
    g_ws_adaptive_max_den = int32_t(den);
    if (none)
        std::printf(
            "karvo: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect "
            "limit)\n",
            g_video_aspect_num, g_video_aspect_den);
    else
        std::printf("karvo: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                    g_video_aspect_num, g_video_aspect_den, num, den);
    return 1;
}

extern "C" int psx_mod_set_native_vblank_rate(uint32_t rate) {
    // Zero selects uncapped pacing, so it bypasses the range check; 1 to 59 are refused.
    if (rate != 0 && (rate < 60 || rate > 1000)) {
        std::fprintf(stderr, "karvo: mod rejected invalid native VBlank rate %u FPS\n", rate);
        return 0;
    }
    g_mod_native_vblank_rate = true;
    if (rate == 0) {
        // A period of 0 means uncapped. The guest period and the pacer's period are written
        // together so that they agree.
        g_guest_frame_period_ms = g_frame_period_ms = 0.0;
        g_video_vsync = 0;
        std::printf("karvo: mod selected uncapped native guest VBlank pacing\n");
        return 1;
    }
    g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / double(rate);
    // At 60 the user's vsync setting is kept; for other rates it is switched off so that waiting
    // for the panel does not add a second cadence. A rate of 120, for example, gives a period of
    // 8.3333 ms with vsync off.
    if (rate != 60) g_video_vsync = 0;
    std::printf("karvo: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", rate,
                g_frame_period_ms);
    return 1;
}

// Switches on blended presentation along with the renderer and vsync settings it goes with; the
// guest period is not touched. A rate of 0 follows the display's refresh instead of a fixed number
// of presents per second.
extern "C" int psx_mod_set_frame_interpolation(uint32_t pps) {
    if (pps != 0 && (pps < 60 || pps > 1000)) {
        std::fprintf(stderr, "karvo: mod rejected invalid interpolated frame rate %u FPS\n", pps);
        return 0;
    }
    g_video_renderer = 1;
    g_video_vsync = 0;
    g_frame_interpolation = 1;
    g_frame_interpolation_fps = int32_t(pps);
    if (pps)
        std::printf(
            "karvo: mod selected presentation-only temporal blending at %u presents/s; guest timing remains "
            "stock "
            "(no motion vectors)\n",
            pps);
    else
        std::printf(
            "karvo: mod selected display-refresh presentation-only temporal blending; guest timing remains "
            "stock "
            "(no motion vectors)\n");
    return 1;
}

extern "C" int psx_mod_set_frame_interpolation_blend(uint32_t mode) {
    static const char* const names[3] = {"linear crossfade", "motion-adaptive clarity",
                                         "hold (render passes supply in-between frames)"};
    // This check also guards the index into names, so a new mode needs both a wider limit and
    // another entry in the table.
    if (mode > 2) {
        std::fprintf(stderr, "karvo: mod rejected invalid frame-interpolation blend %u\n", mode);
        return 0;
    }
    g_frame_interpolation_blend = int32_t(mode);
    gl_renderer_set_interpolation_blend(int(mode));
    std::printf("karvo: frame-interpolation blend = %s\n", names[mode]);
    return 1;
}

extern "C" int psx_mod_set_frame_interpolation_source(uint32_t source) {
    if (source > 1) {
        std::fprintf(stderr, "karvo: mod rejected invalid frame-interpolation source %u\n", source);
        return 0;
    }
    // Stored for later use only, whereas the blend mode above is also pushed to the renderer
    // straight away.
    g_frame_interpolation_source = int32_t(source);
    std::printf("karvo: frame-interpolation source = %s\n",
                source ? "guest frame flips" : "every guest VBlank");
    return 1;
}

extern "C" int psx_mod_set_auto_skip_fmv(int32_t on) {
    // Strict, unlike the setters that take any nonzero value as on: 2 is refused here.
    if (on != 0 && on != 1) {
        std::fprintf(stderr, "karvo: mod rejected invalid auto-skip-FMV value %d\n", on);
        return 0;
    }
    g_auto_skip_fmv = on;
    std::printf("karvo: mod %s automatic FMV skipping\n", on ? "enabled" : "disabled");
    return 1;
}

extern "C" int psx_mod_set_bezel_artwork(const char* path) {
    if (!path || !*path) {
        std::fprintf(stderr, "karvo: mod rejected empty bezel artwork path\n");
        return 0;
    }
    // The text is copied, so the caller's buffer may go once the call returns. Whether the path
    // can be opened is not checked here.
    g_bezel_path = path;
    // Choosing a bezel also selects renderer 1, overriding the stored choice just as frame
    // interpolation does.
    g_video_renderer = 1;
    std::printf("karvo: mod selected bezel artwork %s\n", path);
    return 1;
}

// Records a request that mod_load_acceleration_apply turns into settings once the plugins are
// activated. mod_owned_speed_reset clears it before they run, so a value stored earlier is lost.
// Success is not logged here because the apply step does that.
extern "C" int psx_mod_set_load_acceleration(uint32_t mult, uint32_t release) {
    if (mult > 1024 || release > 60) {
        std::fprintf(stderr, "karvo: mod rejected load acceleration (multiplier %u, release frames %u)\n",
                     mult, release);
        return 0;
    }
    g_mod_load_wall_multiplier = int32_t(mult);
    g_mod_load_release_frames = int32_t(release);
    return 1;
}

// Two modes share the arguments. A divisor of 1..1024 ignores the budget, so (4, 0) stores 4 and
// -1. A divisor of 0 needs a budget of 1..256, so (0, 32) stores 0 and 32, while (0, 0) is
// refused.
extern "C" int psx_mod_set_disc_speed(uint32_t divisor, uint32_t budget) {
    const bool divisor_mode = divisor >= 1 && divisor <= 1024;
    const bool instant_mode = divisor == 0 && budget >= 1 && budget <= 256;
    if (!divisor_mode && !instant_mode) {
        std::fprintf(stderr, "karvo: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                     budget);
        return 0;
    }
    g_mod_disc_speed_divisor = int32_t(divisor);
    g_mod_disc_instant_rate = divisor_mode ? -1 : int32_t(budget);
    return 1;
}

extern "C" int psx_mod_set_controller_mode_override(uint32_t player, uint32_t mode) {
    if (player != 0 || (mode != 1 && mode != 2)) {
        std::fprintf(stderr, "karvo: mod rejected controller-mode override (player %u, mode %u)\n", player,
                     mode);
        return 0;
    }
    // Only player 0 gets past the check above, so the first entry is the only one written.
    g_mod_controller_mode_override[0] = int32_t(mode);
    return 1;
}

extern "C" int psx_mod_set_controller_presentation_policy(uint32_t player, DAZOreControllerPolicyFn callback,
                                                          uint32_t initial_mode, uint32_t config_capable) {
    if (player != 0 || !callback || (initial_mode != 1 && initial_mode != 2)) {
        std::fprintf(stderr,
                     "karvo: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                     player, initial_mode);
        return 0;
    }
    // Filled in locally and assigned as one record after validation, so a refused call leaves the
    // previous policy whole. The callback pointer is kept, so the function must stay loaded for as
    // long as the policy is in place.
    ModControllerPolicy p;
    p.callback = callback;
    p.initial_mode = initial_mode;
    p.config_capable = config_capable ? 1 : 0;
    g_mod_controller_policy[0] = p;
    return 1;
}

extern "C" void psx_ws_set_native_wide(int on) {
    g_ws_native_wide = on != 0;
    // The projection mode goes back to -1 before the refresh, which runs last, with the new switch
    // already stored.
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
}

extern "C" int psx_ws_get_native_wide(void) {
    return g_ws_native_wide ? 1 : 0;
}

extern "C" int psx_debug_display_aspect(uint32_t num, uint32_t den, int adaptive) {
    // The adaptive branch only stores its choice and returns; the presenter and projection updates
    // below belong to a fixed aspect.
    if (adaptive) return psx_mod_set_adaptive_display_aspect(num, den);
    // A refused aspect returns before the presenters or the projection are touched.
    if (!psx_mod_set_fixed_display_aspect(num, den)) return 0;
    apply_display_aspect_to_presenters(int(num), int(den));
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
    return 1;
}

extern "C" int psx_debug_window_size(int width, int height) {
    // Needs an existing window. The size is in SDL window units, which can differ from pixels on a
    // high-DPI display.
    if (!sdl_window || width < 64 || width > 16384 || height < 64 || height > 16384) return 0;
    SDL_SetWindowSize(sdl_window, width, height);
    return 1;
}

extern "C" void psx_video_resolution_info(int32_t* internal_res, int32_t* ref_lines, int32_t* requested_scale,
                                          int32_t* hidpi_window, int32_t* window_w, int32_t* window_h,
                                          int32_t* drawable_w, int32_t* drawable_h) {
    int32_t ir = 0;
    int32_t env_lines = 0;
    // The first nonzero source wins: the environment variable, then a mod's request, then the
    // stored setting. The separate env_lines means text that does not parse falls through to the
    // next source.
    if (const char* v = std::getenv("PSX_INTERNAL_RESOLUTION"); v && psx_ir_parse(v, &env_lines))
        ir = env_lines;
    if (!ir) ir = psx_mod_internal_resolution_request();
    if (!ir) ir = g_video_internal_res;
    // Without a window, all four sizes are reported as 0.
    int ww = 0, wh = 0, dw = 0, dh = 0;
    if (sdl_window) {
        SDL_GetWindowSize(sdl_window, &ww, &wh);
        // The drawable size is in pixels: on a display scaled by two, a 1280x720 high-DPI window
        // has a 2560x1440 drawable.
        psdl::GetWindowSizeInPixels(sdl_window, &dw, &dh);
    }
    if (internal_res) *internal_res = ir;
    if (ref_lines) *ref_lines = g_video_ref_lines;
    if (requested_scale) *requested_scale = g_video_requested_scale;
    if (hidpi_window)
        *hidpi_window = (sdl_window && (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_ALLOW_HIGHDPI)) ? 1 : 0;
    if (window_w) *window_w = ww;
    if (window_h) *window_h = wh;
    if (drawable_w) *drawable_w = dw;
    if (drawable_h) *drawable_h = dh;
}

extern "C" int psx_mod_read_local_pad_sticks(uint32_t player, uint8_t* out) {
    if (!out) return 0;
    // Centres all four axis bytes before any later refusal, so a caller that ignores the answer
    // still reads sticks at rest. The buffer must hold at least four bytes.
    std::memset(out, 0x80, 4);
    // Local sticks are withheld during netplay, where reading them directly would give the
    // machines different input.
    if (player != 0 || psx_netplay_active() || psx_netplay_is_resimulating()) return 0;
    const PlayerInput& p = g_players[0];
    // The keyboard is only asked for once SDL video is running; until then the keyboard paths
    // leave the sticks centred.
    const uint8_t* keys = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetKeyboardState(nullptr) : nullptr;
    if (p.source == 1) {
        if (keys) psx_keybinds_sticks(keys, 0, out);
        return 1;
    }
    // With source 2 but no open gamepad, control falls through to the fallback at the end.
    if (p.source == 2 && p.gamepad) {
        pad_sticks_for(p, out);
        return 1;
    }
    // Source 0 answers 0 with the sticks centred, and must be ruled out before the fallback, which
    // would otherwise read the keyboard for it.
    if (p.source == 0) return 0;
    // A configured device that is not connected: keyboard emulation, then any pad.
    if (keys) psx_keybinds_sticks(keys, 0, out);
    // The pad writes to the same four bytes after the keyboard, so whatever it sets takes
    // precedence.
    if (p.gamepad) pad_sticks_for(p, out);
    return 1;
}

extern "C" int psx_debug_toggle_key(const char*, char* buf, size_t size, ...) {
    static const char kText[] = "unavailable (debug tools not built)";
    // The size includes the terminator, so the buffer needs 36 bytes; a smaller one is left
    // untouched rather than given cut-off text.
    if (buf && size >= sizeof kText) std::memcpy(buf, kText, sizeof kText);
    return 0;
}

// These values repeat the initialisers at the top and must change with them. Settings defined
// elsewhere that the setters also write, such as g_video_vsync, are not restored.
void frontend_control_reset_for_tests() {
    g_mod_texfilter = -1;
    g_frame_interpolation_blend = g_frame_interpolation_source = 0;
    g_mod_load_wall_multiplier = -1;
    g_mod_load_release_frames = 6;
    g_mod_disc_speed_divisor = -1;
    g_mod_disc_instant_rate = 0;
    g_bezel_path.clear();
}
