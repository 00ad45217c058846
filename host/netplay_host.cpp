// The netplay admission barrier and soft exit beside the host frame. The
// barrier waits, pumping the session and the lobby, until the session
// admits the next frame, and ends the session through netplay_soft_exit on
// a peer loss, a boot mismatch, a failed load or a stall. Against this
// build's inert facade it admits every frame at its first pass. Also here:
// the split local viewport, the session's renderer switch, start-up's
// profile checks, the first admission and the return to the lobby.
#include "host/netplay_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/audio_pump.h"
#include "host/bringup.h"
#include "host/frame_cadence.h"
#include "host/frontend_control.h"
#include "host/host_settings.h"
#include "host/host_switches.h"
#include "host/input/gamepad_mapping.h"
#include "host/input/input_config.h"
#include "host/input/mod_pad_transform.h"
#include "host/input/pad_pipeline.h"
#include "host/input/psx_net_pad.h"
#include "host/psx_keybinds.h"
#include "host/present_sw.h"
#include "host/window_modes.h"
#include "mods/mod_netplay.h"
#include "netplay/netplay_exit_reason.h"
#include "netplay/psx_lobby_client.h"
#include "netplay/psx_netplay.h"
#include "platform/sdl/psx_sdl.h"
#include "render/gl/gpu_gl_renderer.h"
#include "render/vk/gpu_vk_renderer.h"
#include "render/vk/vk_context.h"
#include "runtime/core/psx_guest_cycle_scale.h"
#include "runtime/core/host_time.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/devices/memcard.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_sw_renderer.h"
#include "runtime/gpu/ws_split.h"
#include "state/crash_trace.h"
#include "state/freeze_heartbeat.h"
#include "state/latency_ring.h"
#include "state/psx_rewind.h"
#include "state/starvation_ring.h"

extern "C" {
int psx_netplay_rb_tip_holding(void);
void psx_netplay_rb_flush_resume(void);
uint32_t psx_netplay_rb_boot_dig0_mismatch_since_ms(void);
int psx_netplay_rb_media_kf_busy(void);
int psx_netplay_rb_fmv_media_active(void);
int psx_netplay_rb_active(void);
}

bool g_netplay_from_lobby = false;
const char* g_netplay_exit_reason_text = nullptr;

namespace {

constexpr uint32_t kLinkStallMs = 89999;
constexpr uint32_t kWaitLineMs = 2000;

bool s_desync_logged = false;
unsigned s_stall_limit = 0;
uint64_t s_np_last_admit_end = 0;  // performance counter at the last admission, 0 = none yet

unsigned stall_limit() {
    if (!s_stall_limit) s_stall_limit = netplay_admit_stall_limit_ms(std::getenv("PSX_NET_ADMIT_STALL_MS"));
    return s_stall_limit;
}

uint32_t now_ms() {
    return uint32_t(psx_host_mono_ms());
}

// A transform result replaces the pad; NeGcon pressures travel in the
// record's last three axis bytes (twist, L, I, II).
void transform_local(PsxNetPad& pad, bool host_triggers) {
    DAZOrePadFrame frame{44, 0, pad.buttons, {}, pad.type, {0, 0, 0}};
    DAZOrePadOutput proposed{40, pad.buttons, pad.type, {}, {0, 0, 0}};
    for (int i = 0; i < 4; ++i) frame.axis[i] = proposed.axis[i] = pad.axis[i];
    if (host_triggers) pad_host_trigger_extras(0, frame.extra);
    DAZOrePadOutput r{};
    if (!mod_pad_transform_run(0, &frame, &proposed, &r)) return;
    pad.buttons = uint16_t(r.buttons & 0xFFFF);
    pad.type = uint8_t(r.type);
    if (r.type == 3) {
        pad.axis[0] = uint8_t(r.axis[0]);
        pad.axis[1] = uint8_t(r.extra[2]);
        pad.axis[2] = uint8_t(r.extra[0]);
        pad.axis[3] = uint8_t(r.extra[1]);
    } else {
        for (int i = 0; i < 4; ++i) pad.axis[i] = uint8_t(r.axis[i]);
    }
}

// Start as the device reports it, before any mapping or transform.
int raw_start_pressed() {
    const PlayerInput& p = g_players[0];
    if (p.source == 2 && p.gamepad)
        return SDL_GameControllerGetButton(p.gamepad, SDL_CONTROLLER_BUTTON_START) != 0;
    if (p.source == 1) return (psx_keybinds_pad_word(psx_keybinds_sdl_state(), 1) & kPadStart) == 0;
    return 0;
}

// True when the barrier must stop waiting.
bool leave_requested() {
    return psx_return_to_lobby_requested() != 0;
}

}  // namespace

int32_t s_np_timing_enabled = -1;
uint64_t s_np_guest_ticks = 0;
uint64_t s_np_admit_ticks = 0;
uint64_t s_np_timing_frames = 0;

bool netplay_timing_enabled() {
    if (s_np_timing_enabled < 0) {
        const char* v = std::getenv("PSX_NETPLAY_TIMING");
        s_np_timing_enabled = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    return s_np_timing_enabled == 1;
}

void netplay_timing_reset() {
    s_np_guest_ticks = s_np_admit_ticks = s_np_timing_frames = 0;
    s_np_last_admit_end = 0;
}

PsxNetPad netplay_capture_local_pad(const NetplayLocalCapture& in) {
    PsxNetPad pad = psx_net_pad_neutral();
    pad.type = 1;  // nothing to sample: a released analog pad
    if (in.pad_word == -1 && !in.headless) {
        // The host frame's own sampling, so the staged pad is what the guest would see offline.
        if (!capture_pad_slot_view(0, &pad, false, false)) {
            pad = psx_net_pad_neutral();
            pad.type = 1;
        }
    } else if (in.pad_word != -1 || in.negotiation) {
        pad = pad_for_word(in.pad_word == -1 ? 0xFFFF : uint16_t(in.pad_word));
    }
    if (in.transform) transform_local(pad, in.host_triggers);
    pad.flag = 1;
    psx_netplay_normalize_pad(&pad);
    return pad;
}

unsigned netplay_admit_stall_limit_ms(const char* value) {
    if (value && value[0]) {
        const unsigned long v = std::strtoul(value, nullptr, 10);
        if (v >= 2000 && v <= 600000) return unsigned(v);
    }
    return 20000;
}

int netplay_soft_exit_code(const char* reason) {
    if (!reason) return 1;
    // The player ended it: closing the window or pressing Escape is no failure.
    for (const char* ok : {"sdl_window_close", "netplay_barrier_escape", "netplay_escape"})
        if (!std::strcmp(reason, ok)) return 0;
    return 1;
}

extern "C" void netplay_soft_exit(const char* reason) {
    if (!reason) reason = "netplay_start_failed";
    if (!std::strcmp(reason, "netplay_peer_disconnect") && psx_netplay_rb_boot_dig0_mismatch_since_ms())
        reason = "netplay_boot_mismatch";
    g_netplay_exit_reason_text = netplay_exit_reason_text(reason);
    psx_crash_trace_set_exit_origin(reason);
    if (g_netplay_vsync_forced_off) {
        g_netplay_vsync_forced_off = false;
        apply_present_cadence();
    }
    psx_netplay_shutdown();
    if (g_netplay_from_lobby) {
        std::printf("karvo: netplay ended (%s) \xE2\x80\x94 returning to lobby\n", reason);
        std::fflush(stdout);
        psx_request_return_to_lobby();
        return;
    }
    if (g_netplay_exit_reason_text) std::fprintf(stderr, "karvo: %s\n", g_netplay_exit_reason_text);
    std::fflush(nullptr);
    shutdown_runtime();
    std::exit(netplay_soft_exit_code(reason));
}

extern "C" void netplay_barrier_admit(int pad_word) {
    if (!g_headless) {
        SDL_PumpEvents();
        SDL_FlushEvent(SDL_QUIT);  // a quit already pending is not a window close
    }
    const uint32_t start = now_ms();
    const bool timing = netplay_timing_enabled();
    uint64_t timing_start = 0;
    if (timing) {
        timing_start = SDL_GetPerformanceCounter();
        if (s_np_last_admit_end && s_np_last_admit_end <= timing_start) {
            s_np_guest_ticks += timing_start - s_np_last_admit_end;
            ++s_np_timing_frames;
        }
    }
    freeze_heartbeat_set_paused(1);
    uint32_t last_line = start, progress_at = 0, last_progress = 0;
    bool have_progress = false, first = true;
    for (;;) {
        const uint32_t t = now_ms();
        const bool running = psx_netplay_is_running() != 0;
        char stall[8] = "";
        uint32_t sim = 0, progress = 0;
        uint32_t timeout = 0;
        if (running) {
            psx_netplay_admit_wait_info(stall, sizeof stall, &sim, &progress);
            if (!have_progress || progress > last_progress) {
                have_progress = true;
                last_progress = progress;
                progress_at = t;
            }
        }
        psx_netplay_pump();
        if (first) psx_netplay_touch_peer_liveness();
        if (running && !psx_netplay_in_load_barrier()) timeout = psx_netplay_running_liveness_timeout_ms();
        first = false;
        const char* shown = stall[0] ? stall : "?";
        const char* exit_reason = nullptr;
        if (psx_netplay_peer_disconnected(timeout)) {
            exit_reason = "netplay_peer_disconnect";
        } else if (netplay_boot_mismatch_final(psx_netplay_rb_boot_dig0_mismatch_since_ms(), t, 3000)) {
            std::fprintf(stderr,
                         "karvo: netplay boot digest mismatch held %u ms \xE2\x80\x94 returning to lobby\n",
                         3000u);
            exit_reason = "netplay_boot_mismatch";
        } else if (psx_netplay_consume_load_apply_failed()) {
            exit_reason = "netplay_load_failed";
        } else if (psx_netplay_in_load_barrier() && t - start > kLinkStallMs) {
            std::fprintf(stderr,
                         "karvo: netplay state barrier timeout sim=%u stall=%s lead=%d \xE2\x80\x94 "
                         "returning to lobby\n",
                         sim, shown, psx_netplay_remote_lead());
            exit_reason = "netplay_load_stall";
        } else if (!running && t - start > kLinkStallMs) {
            std::fprintf(
                stderr,
                "karvo: netplay link stall timeout sim=%u stall=%s lead=%d \xE2\x80\x94 returning to lobby\n",
                sim, shown, psx_netplay_remote_lead());
            exit_reason = "netplay_link_stall";
        } else if (running && !psx_netplay_in_load_barrier() && have_progress &&
                   t - progress_at >= stall_limit()) {
            std::fprintf(stderr,
                         "karvo: netplay admit stall timeout sim=%u stall=%s lead=%d \xE2\x80\x94 returning "
                         "to lobby\n",
                         sim, shown, psx_netplay_remote_lead());
            exit_reason = "netplay_admit_stall";
        } else if (t - last_line >= kWaitLineMs) {
            last_line = t;
            const uint32_t waited = have_progress ? t - progress_at : t - start;
            std::fprintf(stderr, "karvo: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)\n", sim,
                         shown, psx_netplay_remote_lead(), (unsigned long long)waited,
                         running ? "" : ", linking");
            if (!running) {
                char diag[320];
                psx_netplay_link_diag(diag, sizeof diag);
                std::fprintf(stderr, "karvo: netplay link not up: %s\n", diag);
            }
        }
        if (exit_reason) {
            netplay_soft_exit(exit_reason);
            if (leave_requested()) break;
        }
        psx_lobby_pump();
        uint32_t tick = 0, local = 0, remote = 0;
        if (psx_netplay_input_desync(&tick, &local, &remote)) {
            if (!s_desync_logged) {
                s_desync_logged = true;
                std::printf(
                    "karvo: netplay INPUT desync tick=%u local=%08x remote=%08x \xE2\x80\x94 stalled\n", tick,
                    local, remote);
            }
            psx_host_sleep_ms(16);
            continue;
        }
        if ((psx_netplay_needs_local_sample() || psx_netplay_rb_tip_holding()) &&
            !psx_start_bisect_no_tiphold_capture()) {
            const bool seat0_player = !psx_netplay_is_spectator() && psx_netplay_local_slot() == 0;
            const NetplayLocalCapture in{pad_word, g_headless, g_netplay_content_negotiation,
                                         seat0_player && KarvoV4::mod_runtime_netplay_input_active(),
                                         psx_netplay_input_player() <= 0};
            const PsxNetPad pad = netplay_capture_local_pad(in);
            psx_netplay_stage_local(&pad);
            if (psx_start_bisect_enabled())
                psx_start_bisect_log("cap", psx_netplay_sim_tick(), raw_start_pressed(),
                                     (pad.buttons & kPadStart) == 0, -1, -1, 0, psx_netplay_rb_tip_holding(),
                                     psx_netplay_is_resimulating());
        } else if (psx_start_bisect_spin_log() && !g_headless) {
            psx_start_bisect_log("spin", psx_netplay_sim_tick(), -1, -1, -1, -1, 0,
                                 psx_netplay_rb_tip_holding(), psx_netplay_is_resimulating());
        }
        if (psx_netplay_poll_admit()) {
            s_desync_logged = false;
            if (timing) {
                const uint64_t end = SDL_GetPerformanceCounter();
                s_np_admit_ticks += end - timing_start;
                s_np_last_admit_end = end;
            }
            break;
        }
        freeze_heartbeat_set_paused(0);
        psx_netplay_rb_flush_resume();
        freeze_heartbeat_set_paused(1);
        if (!g_headless) {
            SDL_Event ev;
            while (SDL_PollEvent(&ev)) {
                if (ev.type == SDL_QUIT)
                    netplay_soft_exit("sdl_window_close");
                else if (ev.type == SDL_KEYDOWN && ev.key.keysym.sym == 27)
                    netplay_soft_exit("netplay_barrier_escape");
                else if (ev.type == SDL_CONTROLLERDEVICEADDED || ev.type == SDL_CONTROLLERDEVICEREMOVED)
                    refresh_player_devices();
            }
            if (!psx_start_bisect_no_gc_update_in_admit()) SDL_GameControllerUpdate();
        }
        if (leave_requested()) break;
        psx_netplay_wait_recv(1);
        starvation_watchdog_heartbeat();
    }
    freeze_heartbeat_set_paused(0);
}

// ---- the session's local viewport and renderer ----

int32_t s_netplay_sw_gpu_locked = 0;
int32_t s_netplay_gl_present = 0;
int32_t s_netplay_sim_native_scale = 0;

void apply_netplay_local_viewport_aspect(bool session_on) {
    if (!session_on || g_netplay_local_viewport != 1 || g_netplay_local_viewport_aspect == 0) {
        gpu_ws_set_netplay_local_viewport(0, 0);
        return;
    }
    gpu_ws_set_netplay_local_viewport(1, int(psx_netplay_local_port()));
    switch (g_netplay_local_viewport_aspect) {
        case 1:
            psx_mod_set_fixed_display_aspect(16, 9);
            break;
        case 2:
            psx_mod_set_fixed_display_aspect(21, 9);
            break;
        case 3:
            psx_mod_set_fixed_display_aspect(16, 9);
            psx_mod_set_adaptive_display_aspect(21, 9);
            break;
        case 4: {
            const bool wide = int64_t(g_video_aspect_num) * 9 == int64_t(g_video_aspect_den) * 21;
            psx_mod_set_fixed_display_aspect(wide ? 21 : 16, 9);
            break;
        }
        default:
            break;
    }
}

NetplaySwGpuPlan netplay_sw_gpu_plan(const NetplaySwGpuState& s) {
    if (s.locked) {
        if (s.gl_present && s.gl_dual) return NetplaySwGpuPlan::keep_dual;
        if ((s.gl_active && !s.fbo_present) || s.sw_objects) return NetplaySwGpuPlan::native_scale_only;
    }
    return s.gl_active ? NetplaySwGpuPlan::dual_raster : NetplaySwGpuPlan::software;
}

// The netplay module's call once a session runs; in this build none does,
// so the OpenGL and Vulkan halves are reached only through a live session.
extern "C" void psx_frontend_netplay_force_sw_gpu(void) {
    sw_set_faithful_authority(1);
    const NetplaySwGpuState st{s_netplay_sw_gpu_locked != 0,
                               g_gl_active != 0,
                               s_netplay_gl_present != 0,
                               gl_renderer_cpu_auth_dual() != 0,
                               g_gl_fbo_present != 0,
                               sdl_renderer && sdl_texture && sdl_pixel_buf};
    const int32_t gl_scale = std::clamp(g_video_scale, 1, 32);
    switch (netplay_sw_gpu_plan(st)) {
        case NetplaySwGpuPlan::keep_dual:
            gr_set_backend(1);
            gr_set_scale(gl_scale);
            return;
        case NetplaySwGpuPlan::native_scale_only:
            gr_set_scale(1);
            s_netplay_sim_native_scale = 1;
            return;
        case NetplaySwGpuPlan::dual_raster:
        case NetplaySwGpuPlan::software:
            break;
    }
    // The software rasterizer takes VRAM over from whichever GPU held it.
    if (gr_backend() == 1 && !gl_renderer_cpu_auth_dual()) gl_renderer_sync_cpu();
    if (g_vk_active) {
        vk_renderer_sync_cpu();
        vk_renderer_shutdown();
        g_vk_active = 0;
    }
    if (g_gl_active) {
        gr_set_backend(1);
        gl_renderer_set_cpu_auth_dual(1);
        gr_set_scale(gl_scale);
        g_gl_fbo_present = 1;
        s_netplay_gl_present = 1;
        s_netplay_sim_native_scale = 1;
        gl_renderer_restage_vram_after_savestate();
        gl_renderer_invalidate_present();
        s_netplay_sw_gpu_locked = 1;
        latency_ring_set_backend("opengl");
        std::fprintf(stderr,
                     "karvo: netplay dual-raster (SW@1x CPU-auth + OpenGL@%dx present; no FBO readback)\n",
                     gl_scale);
        return;
    }
    g_gl_fbo_present = 0;
    gl_renderer_set_cpu_auth_dual(0);
    gr_set_backend(0);
    gr_set_scale(1);
    s_netplay_sim_native_scale = 1;
    s_netplay_gl_present = 0;
    if (ensure_sw_sdl_present() != 0) {
        s_netplay_sw_gpu_locked = 0;
        std::fprintf(stderr,
                     "karvo: netplay SW GPU forced but present path failed (expect black/empty window "
                     "\xE2\x80\x94 will retry)\n");
        return;
    }
    s_netplay_sw_gpu_locked = 1;
    latency_ring_set_backend("software");
    std::fprintf(stderr, "karvo: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
}

// ---- start-up's netplay steps around the run ----

int netplay_check_renderer_allowed(bool netplay, int renderer) {
    if (!netplay || psx_mod_netplay_renderer_allowed(renderer)) return -1;
    std::fputs("karvo: this title's netplay profile requires OpenGL retained textures; select the OpenGL "
               "renderer\n",
               stderr);
    return 1;
}

int netplay_check_texture_banks(bool netplay, bool banks_available) {
    if (!netplay || !psx_mod_netplay_requires_texture_banks() || banks_available) return -1;
    std::fputs("karvo: this title's netplay profile requires OpenGL retained texture banks; the backend is "
               "unavailable\n",
               stderr);
    return 1;
}

bool netplay_run_goes_to_lobby(bool after_admission, bool return_requested, bool from_lobby) {
    return return_requested && (after_admission || from_lobby);
}

bool netplay_admit_first_frame() {
    if (!psx_netplay_active()) return false;
    if (!g_headless) {
        SDL_PumpEvents();
        SDL_FlushEvent(SDL_QUIT);
    }
    std::printf("karvo: netplay waiting for peer START + tick-0 admit\xE2\x80\xA6\n");
    std::fflush(stdout);
    if (psx_netplay_active()) netplay_barrier_admit(-1);
    if (netplay_run_goes_to_lobby(true, psx_return_to_lobby_requested() != 0, g_netplay_from_lobby))
        return true;
    g_netplay_vsync_forced_off = true;
    apply_present_cadence();
    if (g_idle_skip_enabled > 0) {
        g_idle_skip_enabled = 0;
        std::printf("karvo: netplay \xE2\x80\x94 idle_skip forced off\n");
    }
    g_auto_skip_fmv = 0;
    std::printf("karvo: netplay lockstep armed (sim_tick=%u, vsync off)\n", psx_netplay_sim_tick());
    std::fflush(stdout);
    return false;
}

int netplay_return_to_lobby() {
    if (g_netplay_vsync_forced_off) {
        g_netplay_vsync_forced_off = false;
        apply_present_cadence();
    }
    psx_netplay_shutdown();
    psx_rewind_shutdown();
    memcard_flush_all();
    host_audio_teardown();  // the device and the resampling buffers
    PlayerInput& p = g_players[0];
    if (p.gamepad) {
        SDL_GameControllerRumble(p.gamepad, 0, 0, 0);
        psdl::CloseGamepad(p.gamepad);
        p.gamepad = nullptr;
        p.instance = -1;
    }
    p.rumble_small = p.rumble_large = 0;
    p.rumble_sent = false;
    if (g_vk_active) {
        vk_renderer_shutdown();
        g_vk_active = 0;
    }
    if (g_gl_active) {
        gl_renderer_shutdown();
        g_gl_active = 0;
    }
    gr_set_backend(0);
    destroy_host_windows();
    sdl_texture_width = sdl_texture_height = 0;
    std::free(sdl_pixel_buf);
    sdl_pixel_buf = nullptr;
    sdl_pixel_buf_capacity = 0;
    s_netplay_sw_gpu_locked = s_netplay_gl_present = s_netplay_sim_native_scale = 0;
    gl_renderer_set_cpu_auth_dual(0);
    sw_set_faithful_authority(0);
    psx_lobby_set_ready(0);
    psx_lobby_clear_launch_pending();
    psx_clear_return_to_lobby();
    KarvoV4::mod_runtime_end_netplay();
    psx_lobby_disconnect();
    psdl::Quit();
    return 0;
}

// ---- the launch request and the start ----

#include "host/disc_choice.h"
#include "mods/mod_netplay.h"
#include "runtime/core/psx_guest_cycle_scale.h"
#include "runtime/disc/disc_identity.h"

PsxNetplayConfig g_netplay_config = {};
bool g_netplay_content_negotiation = false;

namespace {

// A peer-check constant: every peer must use the same one.
const char kPlaceholderPlanFp[] = "6b6172766f2d6e6574706c61792d706c616e2d706c616365686f6c6465722d30";

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Addresses may come from a launcher or a peer: no control bytes in lines.
std::string printable(const char* s) {
    std::string out;
    for (; s && *s; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        out += (c < 0x20 || c == 0x7F) ? '?' : char(c);
    }
    return out;
}

void copy_address(char (&dst)[64], const char* src) {
    std::snprintf(dst, sizeof dst, "%.63s", src ? src : "");
}

}  // namespace

void netplay_config_fill(PsxNetplayConfig* cfg, int argc, char** argv) {
    if (!cfg) return;
    psx_netplay_config_defaults(cfg);
    psx_netplay_apply_env(cfg);
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        if (!w) continue;
        if (!std::strcmp(w, "--netplay")) {
            cfg->enabled = 1;
            continue;
        }
        if (std::strncmp(w, "--net-", 6) != 0) continue;
        cfg->enabled = 1;
        if (i + 1 >= argc) continue;  // an option without its value is ignored
        const char* v = argv[++i];
        if (!std::strcmp(w, "--net-slot"))
            cfg->slot = uint32_t(std::atoi(v));
        else if (!std::strcmp(w, "--net-input-player"))
            cfg->input_player = std::atoi(v);
        else if (!std::strcmp(w, "--net-delay"))
            cfg->delay = uint32_t(std::atoi(v));
        else if (!std::strcmp(w, "--net-session-id"))
            cfg->session = uint32_t(std::strtoul(v, nullptr, 10));
        else if (!std::strcmp(w, "--net-bind"))
            copy_address(cfg->bind, v);
        else if (!std::strcmp(w, "--net-peer"))
            copy_address(cfg->peer, v);
    }
}

void netplay_fold_cycle_scale(char (&plan_fp)[65], uint32_t scale) {
    char tag[9];
    std::snprintf(tag, sizeof tag, "%08x", (scale & 0x00FFFFFFu) | 0x6C000000u);
    if (std::strlen(plan_fp) != 64) std::memcpy(plan_fp, kPlaceholderPlanFp, 65);
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        char& d = plan_fp[56 + i];
        d = kHex[hex_digit(d) ^ hex_digit(tag[i])];
    }
}

int netplay_start_step(PsxNetplayConfig* cfg, const std::string& disc_path, const std::string& serial,
                       uint32_t disc_crc, bool has_disc_crc) {
    if (!cfg || !cfg->enabled) return -1;
    if (!disc_path.empty()) {
        const std::filesystem::path disc(disc_path);
        const KarvoV4::NetplayDiscExpect expect = netplay_expect_for_disc(disc);
        const KarvoV4::DiscIdentity id = KarvoV4::identify_disc(
            disc, expected_serial_for_disc(disc, serial), disc_crc, has_disc_crc, has_disc_crc, &expect);
        psx_lobby_set_disc_fp(id.toc_fingerprint.c_str());
        if (!id.netplay_ok || id.toc_fingerprint.empty()) {
            std::fprintf(stderr, "karvo: netplay refused \xE2\x80\x94 disc mount not valid for online (%s)\n",
                         id.netplay_error.empty() ? "TOC fingerprint missing or policy failed"
                                                  : printable(id.netplay_error.c_str()).c_str());
            return 1;
        }
    } else {
        std::fputs(
            "karvo: netplay refused \xE2\x80\x94 no verified disc TOC fingerprint (mount the supported .cue "
            "dump)\n",
            stderr);
        return 1;
    }
    if (!cfg->bind[0]) {
        std::fprintf(stderr,
                     "karvo: netplay refused \xE2\x80\x94 empty bind (bind='%s' peer='%s' session=%u)\n",
                     printable(cfg->bind).c_str(), printable(cfg->peer).c_str(), cfg->session);
        return 1;
    }
    cfg->input_player = 0;
    cfg->slots = 1;
    cfg->plan_fp[0] = 0;
    if (g_netplay_content_negotiation) {
        const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
        if (cfg->transport == 2 || !caps || !caps->present)
            std::snprintf(cfg->plan_fp, sizeof cfg->plan_fp, "%.64s",
                          KarvoV4::mod_runtime_session_plan_fp().c_str());
    }
    if (const uint32_t scale = psx_guest_cycle_scale_config(); scale != 1) {
        netplay_fold_cycle_scale(cfg->plan_fp, scale);
        std::printf("karvo: netplay requires guest_cycle_scale %u on every peer\n", scale);
    }
    const int rc = psx_netplay_start(cfg);
    const std::string bind = printable(cfg->bind), peer = printable(cfg->peer);
    if (rc >= 0) {
        const bool ice = !std::strcmp(psx_netplay_transport_name(), "ice");
        std::printf(
            "karvo: netplay transport=%s slot=%d input_player=%d delay=%d force_turn=%d bind=%s peer=%s "
            "session=%u\n",
            psx_netplay_transport_name(), int(cfg->slot), cfg->input_player, int(cfg->delay),
            int(cfg->force_turn), bind.c_str(), ice ? "(ice)" : peer.c_str(), cfg->session);
        return -1;
    }
    char text[512];
    netplay_start_failure_text(rc, 0, cfg->bind, cfg->peer, -1, 0, "", text, sizeof text);
    std::fprintf(stderr, "karvo: netplay start failed (%d) \xE2\x80\x94 %s%s%s%s (slot=%d bind=%s peer=%s)\n",
                 rc, text, "", "", "", int(cfg->slot), bind.c_str(), peer.c_str());
    std::fflush(stderr);
    if (g_netplay_from_lobby) {
        // The return request makes the run skip the guest and come down for the lobby.
        netplay_soft_exit("netplay_start_failed");
        return -1;
    }
    return 1;
}
