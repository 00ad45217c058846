// The netplay admission barrier and soft exit beside the host frame. The
// barrier waits, pumping the session and the lobby, until the session
// admits the next frame, and ends the session through netplay_soft_exit on
// a peer loss, a boot mismatch, a failed load or a stall. Against this
// build's inert facade it admits every frame at its first pass.
#include "host/netplay_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/bringup.h"
#include "host/frame_cadence.h"
#include "host/host_switches.h"
#include "host/input/gamepad_mapping.h"
#include "host/input/pad_pipeline.h"
#include "host/input/psx_net_pad.h"
#include "netplay/netplay_exit_reason.h"
#include "netplay/psx_lobby_client.h"
#include "netplay/psx_netplay.h"
#include "platform/sdl/psx_sdl.h"
#include "runtime/core/host_time.h"
#include "runtime/core/psx_scheduler.h"
#include "state/crash_trace.h"
#include "state/freeze_heartbeat.h"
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

unsigned stall_limit() {
    if (!s_stall_limit) s_stall_limit = netplay_admit_stall_limit_ms(std::getenv("PSX_NET_ADMIT_STALL_MS"));
    return s_stall_limit;
}

uint32_t now_ms() {
    return uint32_t(psx_host_mono_ms());
}

PsxNetPad capture_local(int pad_word) {
    PsxNetPad pad = psx_net_pad_neutral();
    pad.type = 1;
    if (pad_word == -1 && !g_headless) {
        capture_pad_slot_view(0, &pad, false, true);
    } else if (pad_word != -1) {
        pad.buttons = uint16_t(pad_word);
    }
    pad.flag = 1;
    psx_netplay_normalize_pad(&pad);
    return pad;
}

// True when the barrier must stop waiting.
bool leave_requested() {
    return psx_return_to_lobby_requested() != 0;
}

}  // namespace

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
            const PsxNetPad pad = capture_local(pad_word);
            psx_netplay_stage_local(&pad);
            if (psx_start_bisect_enabled())
                psx_start_bisect_log("cap", psx_netplay_sim_tick(), -1, (pad.buttons & kPadStart) == 0, -1,
                                     -1, 0, psx_netplay_rb_tip_holding(), psx_netplay_is_resimulating());
        } else if (psx_start_bisect_spin_log() && !g_headless) {
            psx_start_bisect_log("spin", psx_netplay_sim_tick(), -1, -1, -1, -1, 0,
                                 psx_netplay_rb_tip_holding(), psx_netplay_is_resimulating());
        }
        if (psx_netplay_poll_admit()) {
            s_desync_logged = false;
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
        netplay_soft_exit("netplay_start_failed");
        return 0;
    }
    return 1;
}
