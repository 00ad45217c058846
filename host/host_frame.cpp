// sdl_vblank_present: the host frame the GPU calls at every guest VBlank on
// the main thread. The body runs input, audio, hooks, fast forward, pacing
// and presentation; the wrapper adds cadence sync before and the
// dynamic-resolution tick and netplay pacing after.
#include "host/host_frame.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "debug/debug_history.h"
#include "debug/debug_input.h"
#include "debug/debug_server.h"
#include "host/audio_pump.h"
#include "host/bringup.h"
#include "host/dynres_tick.h"
#include "host/frame_cadence.h"
#include "host/host_events.h"
#include "host/host_keymap.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/host_switches.h"
#include "host/host_telemetry.h"
#include "host/input/gamepad_mapping.h"
#include "host/input/input_config.h"
#include "host/input/local_mouse_sdl.h"
#include "host/input/mod_controller_source.h"
#include "host/input/pad_pipeline.h"
#include "host/movie_skip.h"
#include "host/pad_rumble.h"
#include "host/present_diag.h"
#include "host/present_sw.h"
#include "host/psx_keybinds.h"
#include "platform/clock.h"
#include "host/savestate_menu.h"
#include "host/savestate_notify.h"
#include "host/window_modes.h"
#include "render/gl/gl_rt_control.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/core/frame_pacing.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"
#include "runtime/exec/bios_hle.h"
#include "runtime/exec/code_provider.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/overlay_capture.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "netplay/psx_selfcheck.h"
#include "state/crash_trace.h"
#include "state/freeze_heartbeat.h"
#include "state/latency_ring.h"
#include "state/psx_rewind.h"
#include "state/savestate.h"

extern "C" {
int psx_netplay_active(void);
int psx_netplay_is_resimulating(void);
int psx_selfcheck_resim_active(void);
int psx_selfcheck_mash_override(uint16_t* word);
int psx_selfcheck_input_locked(void);
void psx_netplay_finish_frame(void);
void netplay_barrier_admit(int timeout_ms);
void psx_netplay_rb_flush_resume(void);
int psx_netplay_rb_tip_holding(void);
uint32_t psx_netplay_catchup_budget(void);
void psx_netplay_catchup_consume_frame(void);
}

int32_t s_presentation_fast_forward = 0;
uint32_t g_p1_claim_latched = 0;

int32_t g_render_thread_frames = 2;
int32_t g_present_thread_slots = 3;

namespace {

void (*s_observer)(HostFrameStep) = nullptr;
void note(HostFrameStep s) {
    if (s_observer) s_observer(s);
}

std::vector<void (*)(void)>& mod_frame_hooks() {
    static std::vector<void (*)(void)> hooks;
    return hooks;
}

// Previous frame's state of the three toggle chords.
bool s_menu_chord_was_down = false;
bool s_rewind_chord_was_down = false;
bool s_ff_toggle_was_down = false;

bool rising(bool down, bool& was_down) {
    const bool edge = down && !was_down;
    was_down = down;
    return edge;
}

void pad_shortcut_claims() {
    const int32_t codes[4] = {g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
                              g_hotkey_pad_fast_forward_toggle};
    const bool rewind_ok = g_rewind_enabled && !psx_rewind_title_blocked();
    uint32_t held = 0;
    if (SDL_GameController* pad = g_players[0].gamepad) {
        for (int b = 0; b < 26 && b < SDL_CONTROLLER_BUTTON_MAX; ++b)
            if (SDL_GameControllerGetButton(pad, SDL_GameControllerButton(b))) held |= 1u << b;
    }
    pad_claims_update(codes, g_direct_shortcut_allowed, rewind_ok, held);
}

// The pad chords of the save-state menu, rewind and fast-forward toggle,
// then the blocking menus. False when event handling ended the frame.
bool host_events_and_menus() {
    psx_local_mouse_begin(sdl_window, local_mouse_live());
    if (!drain_host_events()) return false;
    note(HostFrameStep::Events);
    const bool has_pad = g_players[0].gamepad != nullptr;
    const bool menu_down = g_assist_shortcuts_on && g_hotkey_pad_save_state_menu && has_pad &&
                           hotkey_shortcut_down(1, g_hotkey_pad_save_state_menu);
    if (rising(menu_down, s_menu_chord_was_down) && !psx_rewind_is_open()) {
        psx_local_mouse_reset();
        if (savestate_menu_open) {
            savestate_menu_open = 0;
            psx_savestate_menu_set_state(0, savestate_menu_slot);
            host_osd_push("Save states closed", 800);
        } else {
            savestate_menu_open = 1;
            savestate_menu_ignore_toggle_release = 1;
            savestate_menu_open_key = 0;
            psx_savestate_menu_set_state(1, savestate_menu_slot);
        }
    }
    if (rising(g_assist_shortcuts_on && hotkey_shortcut_down(0, g_hotkey_pad_rewind), s_rewind_chord_was_down) &&
        !psx_rewind_is_open()) {
        psx_local_mouse_reset();
        psx_rewind_toggle();
    }
    if (rising(g_assist_shortcuts_on && hotkey_shortcut_down(3, g_hotkey_pad_fast_forward_toggle),
               s_ff_toggle_was_down))
        fast_forward_toggle_flip();
    psx_rewind_note_frame();
    psx_rewind_present_tick(SDL_GetTicks());
    if (savestate_menu_open) savestate_menu_host_pause_loop();
    if (psx_rewind_is_open()) rewind_host_pause_loop();
    return true;
}

uint64_t counter_now() {
    const platform::HostClock& c = platform::host_clock();
    return c.counter ? c.counter(c.user) : platform::mono_ns();
}

bool resimulating() { return psx_netplay_is_resimulating() || psx_selfcheck_resim_active(); }

// With the debug server up the pacer's idle time serves requests, so a
// client is answered within the frame instead of at the next poll point. The
// millisecond the pacer would spin is served spinning too, and only the last
// few microseconds are left to the pacer to keep the deadline as precise.
// Outside the pacer the body's steps and the present are bracketed by
// serving points, each a flag read while no request waits.
void pace_frame(double period_ms) {
    if (debug_server_active()) {
        if (debug_server_turbo_enabled()) return;  // the debug client's turbo runs unpaced
        if (s_frame_pacer != 0 && period_ms > 0) {
            const platform::HostClock& c = platform::host_clock();
            const uint64_t freq = c.frequency ? c.frequency(c.user) : 0;
            const uint64_t now = counter_now();
            if (freq && s_frame_pacer > now) {
                const double ms = double(s_frame_pacer - now) * 1000.0 / double(freq);
                if (ms >= 2.0 && ms <= period_ms * 12)
                    debug_server_serve_for_us(uint64_t((ms - 0.05) * 1000.0), 1000);
            }
        }
    }
    frame_pacer_wait(&s_frame_pacer, period_ms);
}

// Runs the end-of-frame step on every way out of the body, unwinding included.
struct EndOfFrame {
    bool accelerate = false;
    bool presented = false;
    ~EndOfFrame() {
        runtime_perf_frame_end();
        post_load_probe_on_vblank(accelerate ? 1 : 0, presented ? 1 : 0);
        note(HostFrameStep::EndFrame);
    }
};

void local_input(bool headless) {
    if (g_offline_pad_count > 2 && fntrace_is_game_started() && !sio_get_multitap()) {
        sio_set_multitap(1);
        if (sio_pad_on_multitap() && !sio_get_multitap_analog()) {
            // Pad 1 becomes a plain digital pad with centred sticks.
            sio_set_pad_config_capable(0, 0);
            sio_set_pad_analog(0, 0, 128, 128, 128, 128);
        }
    }
    mod_controller_source_begin_frame();
    if (psx_selfcheck_replay_input()) {
        // The self-check applies the recorded input itself.
    } else if (headless) {
        uint16_t word = 0xFFFF;
        if (psx_selfcheck_mash_override(&word)) {
            apply_input_override_to_sio(word);
        } else {
            sio_set_pad_state_slot(0, 0xFFFF);
            sio_set_pad_state_slot(1, 0xFFFF);
        }
    } else {
        sample_pad_into_sio();
    }
    pad_port2_release_if_driven();
    env_pad_hold_apply();
    if (debug_server_active()) {
        debug_pad_override_take();
        debug_pad_override_apply();
    }
    psx_selfcheck_finish_frame(g_offline_pad_count > 2 && !sio_get_multitap() ? 1 : 0);
    note(HostFrameStep::Input);
}

// The blended presents wait for their own present times; the pacer would
// only add a second wait.
bool interpolation_paces() {
    return g_frame_interpolation && g_gl_active && gl_renderer_interpolation_owns_cadence();
}

// Movies are not blended: a 24-bit picture, or decoded frames within the
// last 20 ms, suspend the blended presents (this also ends a suspension a
// rewind pause left behind). So do a blank display and pictures built on
// the CPU: only the VRAM present hands over to the blended presents, and
// for the others the pacer must keep the time.
void update_interpolation_suspension() {
    if (!g_frame_interpolation || !g_gl_active) return;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const bool blank = d.disabled || d.width == 0 || d.height == 0;
    gl_renderer_set_interpolation_suspended(blank || !g_gl_fbo_present || gpu_display_is_depth24() ||
                                            mdec_recently_active(2));
}

// Without a render thread the present thread, when asked for, swaps for
// this thread; it starts at the first frame.
bool s_present_thread_tried = false;
void start_present_thread_once() {
    if (s_present_thread_tried) return;
    s_present_thread_tried = true;
    gl_renderer_set_present_thread(g_present_thread, g_present_thread_slots);
    if (g_present_thread && g_gl_active) gl_renderer_present_thread_start();
}

// The render thread starts lazily at the first frame (once, whether it
// starts or not); every frame then ends at its frame boundary.
bool s_render_thread_tried = false;
void render_thread_step() {
    if (!s_render_thread_tried) {
        s_render_thread_tried = true;
        gl_renderer_set_present_thread(g_present_thread, g_present_thread_slots);
        if (g_gl_active && gr_backend() == 1 && gl_renderer_render_thread_start(g_render_thread_frames)) {
            const int n = g_render_thread_frames < 1 ? 1 : g_render_thread_frames > 8 ? 8 : g_render_thread_frames;
            std::printf("karvo: render thread on (OpenGL, %d frame(s) in flight)\n", n);
            if (g_frame_generation) {
                gl_renderer_set_frame_generation_method(g_frame_generation_method);
                gl_renderer_set_frame_generation(1);
                std::printf("karvo: Smooth motion (frame generation) on (render thread, from surplus only)\n");
            }
        } else {
            std::printf(
                "karvo: render thread requested but not started (needs the OpenGL backend without netplay, frame "
                "interpolation or a 24-bit display)\n");
            if (g_frame_generation) std::printf("karvo: Smooth motion (frame generation) needs the render thread; off\n");
        }
        std::fflush(stdout);
    }
    if (g_frame_generation) {
        // A variable-refresh display paces by its highest rate.
        const double display_hz =
            g_video_vsync == 2 && g_host_refresh_max_hz > 0 ? g_host_refresh_max_hz : g_host_refresh_hz;
        gl_renderer_frame_gen_configure(display_hz,
                                        g_guest_frame_period_ms > 0 ? 1000.0 / g_guest_frame_period_ms : 0.0);
    }
    gl_renderer_render_thread_frame_boundary();
}

}  // namespace

void pad_claims_update(const int32_t codes[4], uint32_t allowed, bool rewind_ok, uint32_t held) {
    uint32_t claimed = 0;
    for (int i = 0; i < 4; ++i) {
        if (!(allowed & (1u << i)) || (i == 0 && !rewind_ok)) continue;
        const int32_t mask = codes[i] - 1000;
        // Only a single button (one bit) is claimed; chords claim nothing.
        if (codes[i] > 1000 && (mask & (mask - 1)) == 0 && mask < (1 << 26)) claimed |= uint32_t(mask);
    }
    const uint32_t prev = g_p1_claim_latched;
    g_p1_claim_latched = held & (claimed | prev);
    g_p1_claimed_buttons = claimed | (held & prev);
}

extern "C" int psx_presentation_fast_forward(void) { return s_presentation_fast_forward; }

extern "C" void mod_register_frame_hook(void (*hook)(void)) {
    if (hook) mod_frame_hooks().push_back(hook);
}

VblankBodyResult sdl_vblank_present_body() {
    VblankBodyResult r;
    psx_scheduler_top_level_resume_clear();
    EndOfFrame end;
    const bool headless = g_headless;

    // The headless path never touches SDL video: no mouse, events or keys.
    if (!headless) psx_local_mouse_begin(sdl_window, local_mouse_live());
    host_telemetry_frame(&r);
    pad_shortcut_claims();  // without a gamepad nothing is held and SDL is not asked
    if (!headless) {
        if (!host_events_and_menus()) return r;
        debug_server_poll_if_waiting();  // window events can take a millisecond or more
    } else if (psx_crash_trace_soft_exit_pending()) {
        // A signal flagged the exit; headless runs drain no events, so it
        // is carried out here (cards flushed) before the alarm would end it.
        shutdown_runtime();
        std::exit(0);
    }

    r.netplay_frame = psx_netplay_active() != 0;
    if (r.netplay_frame)
        psx_netplay_finish_frame();  // the netplay layer feeds the pads
    else
        local_input(headless);
    if (!headless || rumble_trace_enabled()) update_controller_rumble();

    const bool resim = resimulating();
    if (!resim) cdrom_savestate_boost_vblank();

    const bool loading =
        fntrace_is_game_started() && (cdrom_load_in_progress() || cdrom_savestate_cd_wait_active());
    const bool accel_allowed = g_turbo_loads_enabled && !r.netplay_frame && !resim;
    const bool accelerate = load_acceleration_decide(loading, accel_allowed) || psx_bios_hle_boot_turbo_active();
    end.accelerate = accelerate;
    load_transition_note(cdrom_data_read_active(), loading, accelerate, load_acceleration_run());

    const bool movie_skipped = g_auto_skip_fmv && !r.netplay_frame && !resim && movie_skip_step();
    if (!r.netplay_frame && !resim) {
        sdl_audio_update(movie_skipped ? 1 : 0, accelerate ? 1 : 0);
        note(HostFrameStep::Audio);
        debug_server_poll_if_waiting();
    }
    s_presentation_fast_forward = (movie_skipped || accelerate) ? 1 : 0;

    // Hooks registered during the walk run from the next frame.
    auto& hooks = mod_frame_hooks();
    const size_t n = hooks.size();
    for (size_t i = 0; i < n; ++i) hooks[i]();
    note(HostFrameStep::Hooks);

    // Autocapture first: what it hands over is seen by this frame's poll.
    if (g_runtime_perf.enabled) {
        uint64_t t0 = counter_now();
        overlay_autocapture_tick();
        const uint64_t t1 = counter_now();
        runtime_perf_add_autocapture(t1 - t0);
        code_provider_active()->poll();
        runtime_perf_add_provider_poll(counter_now() - t1);
    } else {
        overlay_autocapture_tick();
        code_provider_active()->poll();
    }

    adaptive_display_aspect_step();
    widescreen_frame_step();
    debug_server_poll_if_waiting();

    if (headless) {
        r.skip_pacing = true;
        return r;
    }
    if (sdl_window) refresh_host_display_cadence(0, 0);

    uint8_t keybuf[512];
    const uint8_t* keys = psx_keybinds_host_keys(SDL_GetKeyboardState(nullptr), keybuf);
    const bool focus = !sdl_window || (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS);
    const bool ff_held = (g_assist_shortcuts_on && ((focus && host_keymap_down(1, keys, SDL_GetModState())) ||
                                                    hotkey_shortcut_down(2, g_hotkey_pad_fast_forward))) ||
                         g_manual_turbo_latched;
    if (ff_held) {
        s_presentation_fast_forward = 1;
        if (!fast_forward_frame(true)) {
            r.skip_pacing = true;
            return r;
        }
    } else {
        fast_forward_frame(false);
    }
    if (accelerate && !load_acceleration_frame()) {
        r.skip_pacing = true;
        return r;
    }
    if (movie_skipped && !movie_skip_present_frame()) {
        r.skip_pacing = true;
        return r;
    }

    update_interpolation_suspension();  // before the pacing question below
    const bool accel_paced = accelerate && g_turbo_load_wall_multiplier > 1;
    if (!r.netplay_frame && !resim && !ff_held && !accel_paced && g_frame_period_ms > 0 &&
        !interpolation_paces()) {
        const uint64_t t0 = counter_now();
        pace_frame(g_frame_period_ms);
        const uint64_t waited = counter_now() - t0;
        g_frame_report_wait_ticks += waited;
        if (g_runtime_perf.enabled) runtime_perf_add_pacer(waited);
        if (g_dynres.enabled) dynres_add_pacer_wait(waited);
        note(HostFrameStep::Pace);
        latency_ring_mark(1);
    }
    if (!r.netplay_frame && !resim && g_low_latency_input && !psx_selfcheck_input_locked()) {
        // Input sampled again after the wait reaches the guest one frame sooner.
        SDL_GameControllerUpdate();
        if (psx_local_mouse_installed()) {
            psx_local_mouse_begin(sdl_window, local_mouse_live());
            if (!drain_host_events()) return r;
            if (savestate_menu_open) savestate_menu_host_pause_loop();
            if (psx_rewind_is_open()) rewind_host_pause_loop();
            psx_local_mouse_begin(sdl_window, local_mouse_live());
        } else {
            SDL_PumpEvents();
        }
        sample_pad_into_sio();
        pad_port2_release_if_driven();
        env_pad_hold_apply();
        if (debug_server_active()) debug_pad_override_apply();
        latency_ring_restamp_input();
    }

    if (!gpu_depth24_present_hold_tick()) {
        // Requests that came during the pacer's last stretch or the present
        // are served on either side of it instead of after the guest's next steps.
        debug_server_poll_if_waiting();
        end.presented = host_present_frame() != 0;
        debug_server_poll_if_waiting();
        note(HostFrameStep::Present);
    }
    return r;
}

extern "C" void sdl_vblank_present(void) {
    // The counter moves first so that everything in this frame sees its number;
    // with the debug server up the recorder moves it and keeps the frame.
    if (debug_server_active())
        debug_server_record_frame();
    else
        ++s_frame_count;
    latency_ring_frame_begin();
    note(HostFrameStep::Count);
    sync_guest_cadence_to_video_standard();
    const VblankBodyResult r = sdl_vblank_present_body();
    if (g_render_thread)
        render_thread_step();
    else
        start_present_thread_once();
    debug_server_poll_if_waiting();  // the frame boundary's work may have taken a while
    psx_selfcheck_flush_load();
    dynres_tick();
    note(HostFrameStep::Dynres);
    if (!r.netplay_frame) return;  // paced inside the body
    const bool lobby = psx_return_to_lobby_requested() != 0;
    if (!lobby && psx_netplay_active()) netplay_barrier_admit(-1);
    psx_netplay_rb_flush_resume();
    if (r.skip_pacing || lobby || psx_netplay_is_resimulating() || psx_netplay_rb_tip_holding()) return;
    if (!gpu_display_is_depth24() && psx_netplay_catchup_budget() >= 1) {
        psx_netplay_catchup_consume_frame();
        return;
    }
    if (g_frame_period_ms > 0 && !interpolation_paces()) {
        pace_frame(g_frame_period_ms);
        note(HostFrameStep::Pace);
    }
    latency_ring_mark(1);
}

void host_frame_reset_for_boot() {
    s_frame_count = 0;
    s_present_thread_tried = false;
    s_render_thread_tried = false;
    s_presentation_fast_forward = 0;
    frame_cadence_reset_for_boot();
    movie_skip_reset();
    present_sw_reset_for_boot();
    dynres_reset_for_boot();
}

void host_frame_set_observer_for_tests(void (*observer)(HostFrameStep)) { s_observer = observer; }

void host_frame_reset_for_tests() {
    mod_frame_hooks().clear();
    s_render_thread_tried = false;
    s_presentation_fast_forward = 0;
    s_ff_toggle_was_down = s_menu_chord_was_down = s_rewind_chord_was_down = false;
    g_p1_claim_latched = g_p1_claimed_buttons = 0;
    s_frame_count = 0;
    movie_skip_reset();
    pad_rumble_reset_for_tests();
    frame_cadence_reset_for_tests();
}
