// Pacing period, vsync ownership, fast forward and load acceleration of the
// host frame. The pacer itself (frame_pacer_wait) is the core's; this module
// only decides the period and which frames are paced and shown.
#include "host/frame_cadence.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/bringup.h"
#include "host/frontend_control.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/core/frame_pacing.h"
#include "runtime/core/psx_video_timing.h"
#include "state/latency_ring.h"

extern "C" {
// Decides how long a host frame lasts, whether the display's swap or the pacer times it, and which
// frames are shown while running fast. A change of video standard sets the guest period, the
// display refresh then snaps the pacing period to the panel if the two are close, and the swap and
// interpolation settings are derived from the result, so that order must hold. The fast-forward
// and load paths share one pacer state, and both return whether the current frame is to be
// presented.
int psx_netplay_active(void);
}

constexpr double k_ntsc_period_ms = 1000.0 / 59.94;

// The guest period follows the video standard; g_frame_period_ms is what the pacer uses and may be
// bent to the host's refresh.
double g_guest_frame_period_ms = k_ntsc_period_ms;
double g_frame_period_ms = k_ntsc_period_ms;
int g_video_timing_generation_seen = 0;
bool g_mod_native_vblank_rate = false;
double g_host_refresh_hz = 0.0;
double g_host_refresh_max_hz = 0.0;
int g_host_refresh_display_idx = -1;
uint64_t g_host_refresh_last_probe_ms = 0;
bool g_netplay_vsync_forced_off = false;
bool g_present_vsync_disabled = false;
uint64_t s_frame_pacer = 0;
bool g_manual_turbo_latched = false;
bool g_assist_shortcuts_on = true;
int g_turbo_load_wall_multiplier = 1;
int g_turbo_load_release_frames = 6;
uint64_t g_turbo_loads_frames = 0;

namespace {

int s_ff_speed = -2;  // -2 not read yet
int turbo_was_down = 0;
int turbo_skip = 0;
int load_run = 0;
int release_run = 0;
int s_turbo_present_skip = 0;

double guest_hz() { return g_guest_frame_period_ms > 0 ? 1000.0 / g_guest_frame_period_ms : 0.0; }

void store_release(double* where, double v) { __atomic_store(where, &v, __ATOMIC_RELEASE); }

// A positive number, or 0 for anything else.
double positive_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return 0.0;
    char* end = nullptr;
    const double d = std::strtod(v, &end);
    // Text after the number is tolerated, so 60Hz reads as 60; infinity, NaN, zero and negative
    // values give 0, meaning no override.
    return end != v && std::isfinite(d) && d > 0 ? d : 0.0;
}

}  // namespace

void sync_guest_cadence_to_video_standard(void) {
    const int gen = int(psx_video_timing_generation());
    if (gen == g_video_timing_generation_seen) return;
    g_video_timing_generation_seen = gen;
    if (g_mod_native_vblank_rate) return;
    const bool pal = psx_video_timing_is_pal() != 0;
    const double period = pal ? 20.0 : k_ntsc_period_ms;
    if (g_guest_frame_period_ms == period) return;
    g_guest_frame_period_ms = g_frame_period_ms = period;
    std::printf("karvo: guest video standard %s: pacing %.2f Hz\n", pal ? "PAL" : "NTSC", 1000.0 / period);
    if (sdl_window) refresh_host_display_cadence(1, 0);
    apply_frame_interpolation();
}

void apply_frame_interpolation(void) {
    if (!g_frame_interpolation || !g_gl_active) return;
    const double guest = g_frame_period_ms > 0 ? 1000.0 / g_frame_period_ms : 59.94;  // unknown: NTSC
    gl_renderer_set_interpolation(1, g_host_refresh_hz, double(g_frame_interpolation_fps), guest,
                                  int(g_frame_interpolation_blend));
    gl_renderer_set_interpolation_source(int(g_frame_interpolation_source));
}

// The two flags skip different checks: now bypasses the limit of one probe a second per display,
// force goes on even if the rate has not changed.
void refresh_host_display_cadence(int force, int now) {
    const uint64_t t = SDL_GetTicks64();
    const int d = sdl_window ? SDL_GetWindowDisplayIndex(sdl_window) : -1;
    if (!now && d == g_host_refresh_display_idx && t >= g_host_refresh_last_probe_ms &&
        t - g_host_refresh_last_probe_ms < 1000)
        return;
    const uint64_t stamp = t ? t : 1;
    __atomic_store_n(&g_host_refresh_last_probe_ms, stamp, __ATOMIC_RELEASE);
    double current = 0.0, max = 0.0;
    SDL_DisplayMode mode{};
    if (d >= 0 && SDL_GetCurrentDisplayMode(d, &mode) == 0 && mode.refresh_rate > 0) {
        current = max = mode.refresh_rate;
        const int n = SDL_GetNumDisplayModes(d);
        for (int i = 0; i < n; ++i) {
            SDL_DisplayMode m{};
            // Only modes with the current mode's size raise the maximum: a panel at 60 Hz that
            // offers 144 Hz at that size gives 144.
            if (SDL_GetDisplayMode(d, i, &m) == 0 && m.w == mode.w && m.h == mode.h && m.refresh_rate > max)
                max = m.refresh_rate;
        }
    }
    if (const double o = positive_env("PSX_HOST_REFRESH_HZ"); o > 0) current = o;
    if (const double o = positive_env("PSX_HOST_REFRESH_MAX_HZ"); o > 0) max = o;
    g_host_refresh_max_hz = std::fmax(current, max);
    if (d == g_host_refresh_display_idx && !force && std::fabs(current - g_host_refresh_hz) <= 0.05) return;
    g_host_refresh_display_idx = d;
    store_release(&g_host_refresh_hz, current);
    // Starts again from the guest period, so a match with an earlier panel does not linger.
    g_frame_period_ms = g_guest_frame_period_ms;
    const double g = guest_hz();
    if (current <= 0) {
        std::printf("karvo: host refresh unknown; keeping %.2f Hz pacing\n", g);
    } else if (g_guest_frame_period_ms > 0 && std::fabs(current - g) <= 0.02 * g) {
        // Within 2 % the pacer follows the panel: NTSC at 59.94 Hz tolerates about 1.2 Hz, so a 60
        // Hz panel gives 16.667 ms a frame, while 75 Hz keeps the guest's 16.683 ms.
        g_frame_period_ms = 1000.0 / current;
        std::printf("karvo: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", current,
                    g_frame_period_ms);
    } else {
        std::printf("karvo: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", current, g);
    }
    apply_present_cadence();
    apply_frame_interpolation();  // the rates changed
}

// Only when the panel's rate is within 2 % of the guest's can the swap time the frames; 60 Hz
// passes for NTSC, 144 Hz does not. Interpolation and netplay rule it out, as do settings 0 and 2.
int present_vsync_owns_cadence(void) {
    if (g_video_vsync == 0 || g_video_vsync == 2) return 0;
    if (!(g_frame_period_ms > 0)) return 0;
    if (g_present_vsync_disabled || g_frame_interpolation || g_netplay_vsync_forced_off || psx_netplay_active())
        return 0;
    const double g = guest_hz();
    if (!(g_host_refresh_hz > 0) || !(g_guest_frame_period_ms > 0)) return 0;
    return std::fabs(g_host_refresh_hz - g) <= 0.02 * g ? 1 : 0;
}

int psx_present_vsync_owns_cadence(void) { return present_vsync_owns_cadence(); }

int present_effective_swap_interval(void) {
    if (g_netplay_vsync_forced_off || psx_netplay_active() || g_frame_interpolation || !(g_frame_period_ms > 0))
        return 0;
    return present_vsync_owns_cadence() ? g_video_vsync : 0;
}

void apply_present_cadence(void) {
    int mode = 0;
    if (!g_netplay_vsync_forced_off && !psx_netplay_active() && !g_frame_interpolation && g_frame_period_ms > 0)
        mode = present_vsync_owns_cadence() ? g_video_vsync : 0;
    // Only the SDL renderer exists in this build; OpenGL and Vulkan have no swap to set.
    if (sdl_renderer) SDL_RenderSetVSync(sdl_renderer, mode != 0 ? 1 : 0);
    latency_ring_set_present_mode(mode);
}

// Returns 2 to 16, or -1 for no cap. Missing or malformed text falls back to 4: 8 gives 8, but 8x,
// 1 and 20 all give 4.
int fast_forward_speed_from_text(const char* text) {
    if (!text || !*text) return 4;
    if (!std::strcmp(text, "max") || !std::strcmp(text, "MAX") || !std::strcmp(text, "0")) return -1;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 2 || v > 16) return 4;
    return int(v);
}

int manual_fast_forward_multiplier() {
    if (s_ff_speed == -2) s_ff_speed = fast_forward_speed_from_text(std::getenv("PSX_FAST_FORWARD_SPEED"));
    return s_ff_speed;
}

// Clamps instead of falling back, so -1 becomes 2 and the uncapped speed cannot be set through
// here.
void set_manual_fast_forward_multiplier(int speed) {
    s_ff_speed = speed < 2 ? 2 : speed > 16 ? 16 : speed;
}

void fast_forward_toggle_flip(void) {
    g_manual_turbo_latched = !g_manual_turbo_latched;
    if (!g_manual_turbo_latched) {
        host_osd_push("Fast forward: off", 900);
        return;
    }
    const int speed = manual_fast_forward_multiplier();
    char text[64];
    if (speed < 0)
        std::snprintf(text, sizeof text, "Fast forward: max (locked)");
    else
        std::snprintf(text, sizeof text, "Fast forward: %dx (locked)", speed);
    host_osd_push(text, 900);
}

// Returns whether to present this frame. At speed 4 the pacer waits a quarter of the period and
// every second frame is shown; from 5 up, or uncapped, every fourth. Uncapped skips the pacer.
bool fast_forward_frame(bool held) {
    if (!held) {
        turbo_skip = 0;
        turbo_was_down = 0;
        return true;
    }
    const int speed = manual_fast_forward_multiplier();
    // The message appears on the first held frame only, and not for the locked mode, which has
    // announced itself in fast_forward_toggle_flip.
    const bool press = !g_manual_turbo_latched && !turbo_was_down;
    turbo_was_down = 1;
    if (press) {
        char text[64];
        if (speed < 0)
            std::snprintf(text, sizeof text, "Fast forward: max");
        else
            std::snprintf(text, sizeof text, "Fast forward: %dx", speed);
        host_osd_push(text, 900);
    }
    if (speed > 0 && g_frame_period_ms > 0) {
        frame_pacer_wait(&s_frame_pacer, g_frame_period_ms / speed);
        latency_ring_mark(1);
    }
    const int every = (speed < 0 || speed >= 5) ? 4 : 2;
    turbo_skip = (turbo_skip + 1) % every;
    return turbo_skip == 0;
}

// Acceleration starts on the fourth loading frame in a row, so short reads do not trigger it, and
// outlasts loading by the release count. With 10 loading frames and a release of 6, frames 4 to 16
// are accelerated. Loading that resumes during the release is accelerated at once.
bool load_acceleration_decide(bool loading, bool allowed) {
    if (!allowed) {
        load_run = release_run = 0;
        return false;
    }
    if (loading) {
        // The cap keeps a load that never ends from overflowing the counter.
        if (load_run < 1048576) ++load_run;
        const bool accel = load_run > 3 || release_run > 0;
        if (accel) release_run = g_turbo_load_release_frames;
        return accel;
    }
    load_run = 0;
    if (release_run > 0) {
        --release_run;
        return true;
    }
    return false;
}

uint32_t load_acceleration_run() { return uint32_t(load_run); }

// A multiplier of -1 stands for no choice by a mod, which mod_load_acceleration_apply takes as its
// cue to change nothing. The audio sink returns to its configured value, not to off.
void mod_owned_speed_reset() {
    g_mod_load_wall_multiplier = -1;
    g_mod_load_release_frames = 6;
    g_turbo_audio_sink_enabled = g_turbo_audio_sink_config_enabled;
    g_turbo_loads_enabled = 0;
    g_turbo_load_wall_multiplier = 1;
    g_turbo_load_release_frames = 6;
    g_mod_disc_speed_divisor = -1;
    g_mod_disc_instant_rate = 0;
}

void mod_load_acceleration_apply() {
    const int32_t mult = g_mod_load_wall_multiplier;
    if (mult < 0) return;
    const int32_t release = g_mod_load_release_frames;
    g_turbo_loads_enabled = 1;
    g_turbo_load_wall_multiplier = mult;
    g_turbo_load_release_frames = release;
    // Audio produced faster than it plays is sunk, not heard in pieces:
    // uncapped runs faster than any multiplier.
    if (mult == 0 || mult > 1) g_turbo_audio_sink_enabled = 1;
    if (mult == 0)
        std::printf("karvo: mod selected uncapped load acceleration (%d release frames)\n", release);
    else
        std::printf("karvo: mod selected %dx load acceleration (%d release frames)\n", mult, release);
}

// Only a multiplier above 1 is paced here: 3 waits a third of the period, 0 runs as fast as it
// can. One frame in 30 is presented, whatever the multiplier.
bool load_acceleration_frame() {
    ++g_turbo_loads_frames;
    if (g_turbo_load_wall_multiplier > 1 && g_frame_period_ms > 0) {
        frame_pacer_wait(&s_frame_pacer, g_frame_period_ms / g_turbo_load_wall_multiplier);
        latency_ring_mark(1);
    }
    s_turbo_present_skip = (s_turbo_present_skip + 1) % 30;
    return s_turbo_present_skip == 0;
}

// Clears run state only; the locked fast forward, the chosen speed and the display findings carry
// over to the next boot.
void frame_cadence_reset_for_boot() {
    s_frame_pacer = 0;
    turbo_was_down = turbo_skip = 0;
    load_run = release_run = 0;
    s_turbo_present_skip = 0;
}

void frame_cadence_reset_for_tests() {
    frame_cadence_reset_for_boot();
    g_guest_frame_period_ms = g_frame_period_ms = k_ntsc_period_ms;
    g_video_timing_generation_seen = int(psx_video_timing_generation());
    g_mod_native_vblank_rate = false;
    g_host_refresh_hz = g_host_refresh_max_hz = 0.0;
    g_host_refresh_display_idx = -1;
    g_host_refresh_last_probe_ms = 0;
    g_netplay_vsync_forced_off = g_present_vsync_disabled = false;
    g_manual_turbo_latched = false;
    g_assist_shortcuts_on = true;
    g_turbo_load_wall_multiplier = 1;
    g_turbo_load_release_frames = 6;
    g_turbo_loads_frames = 0;
    s_ff_speed = -2;
}
