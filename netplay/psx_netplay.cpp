// The netplay session facade, its launch record and the Start-button
// diagnostics. This build carries no transport: psx_netplay_start always
// fails, so every query below answers as an inactive session and no socket
// is ever opened. Start-up, the host frame, the renderers, the devices,
// savestates and the debug server ask these questions; main thread only.
#include "netplay/psx_netplay.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/input/psx_net_pad.h"
#include "runtime/core/host_time.h"
#include "runtime/devices/sio.h"

// Three groups of functions live here. Configuration runs in two steps:
// psx_netplay_config_defaults fills the whole record, then psx_netplay_apply_env overlays the
// variables that are set. The Start-button diagnostics read their switches once, keep counters and
// the last state of two pads, and write lines to stderr. The session calls return constants, apart
// from a few that fill a caller's buffer or reset the pads, so they can be called in any order and
// without a successful start.
extern "C" int psx_mod_netplay_rollback_supported(void);

namespace {

// An empty variable counts as unset. *out is written only on success, so callers must test the
// result before they use it.
bool env_set(const char* name, const char** out) {
    const char* v = getenv(name);
    if (!v || !v[0]) return false;
    *out = v;
    return true;
}

// Cuts to 63 characters and zeroes the rest, so a shorter address leaves no bytes of a longer one
// behind. src must not be null.
void copy_address(char (&dst)[64], const char* src) {
    size_t n = strlen(src);
    if (n > 63) n = 63;
    memcpy(dst, src, n);
    memset(dst + n, 0, sizeof dst - n);
}

// A switch that is on only for the exact value "1", read once; its
// announcement goes to stderr the first time it is found on.
int exact_switch(int& cache, const char* name, const char* announcement) {
    // A cache of -1 means not read yet; 0 and 1 are final. Changing the variable after the first
    // call has no effect.
    if (cache < 0) {
        const char* v = getenv(name);
        cache = (v && strcmp(v, "1") == 0) ? 1 : 0;
        // A null announcement turns the switch on silently.
        if (cache && announcement) {
            fputs(announcement, stderr);
            fflush(stderr);
        }
    }
    return cache;
}

// Each switch must start at -1. A start value of 0 would read as already decided and the
// environment would never be asked.
int s_bisect = -1, s_no_gc = -1, s_no_tiphold = -1, s_no_catchup = -1, s_no_replay = -1, s_spin = -1,
    s_consumer = -1;
uint32_t s_bisect_n = 0;
// Counted up before it is returned, so the first frame is 1 and 0 stays free to mean that the
// switch is off.
uint32_t g_start_consumer_offline_frame = 0;
uint32_t s_consumer_n = 0;
// The last state printed for one pad. seen separates a pad with no sample yet from one at sim 0
// with Start released.
struct ConsumerSlot {
    bool seen;
    uint32_t sim;
    int pressed;
};
ConsumerSlot s_consumer_slots[2] = {};

// Three-valued: a negative sample prints as "na", 0 as "0" and any positive value as "1".
void bit_text(char (&out)[8], int v) {
    if (v < 0)
        snprintf(out, sizeof out, "na");
    else
        snprintf(out, sizeof out, "%d", v != 0);
}

char s_diag_text[8] = "off";

}  // namespace

extern "C" {

void psx_netplay_config_defaults(PsxNetplayConfig* cfg) {
    if (!cfg) return;
    // Zeroing first leaves netplay disabled, the peer empty and mode 0, the delay mode. Only the
    // fields that differ from zero are set below.
    memset(cfg, 0, sizeof *cfg);
    cfg->slots = 2;
    // Needs its own line because the memset would leave player 0 selected.
    cfg->input_player = -1;
    cfg->delay = 2;
    cfg->prediction = 4;
    cfg->session = 1;
    copy_address(cfg->bind, "0.0.0.0:7777");
}

// Changes only the fields whose variables are set, so the record must already hold defaults or
// command values. Running the defaults afterwards would wipe the result.
void psx_netplay_apply_env(PsxNetplayConfig* cfg) {
    if (!cfg) return;
    const char* v = nullptr;
    // Only the first character counts, and a value starting with 0 leaves enabled as it was. This
    // variable can turn netplay on but not off, unlike the guest memory card setting below, which
    // is written both ways.
    if (env_set("PSX_NETPLAY", &v) && v[0] != '0') cfg->enabled = 1;
    // Leading digits are used, so "3x" gives 3 and text without digits gives 0. Ranges are not
    // checked at this point.
    if (env_set("PSX_NET_SLOT", &v)) cfg->slot = uint32_t(strtol(v, nullptr, 10));
    if (env_set("PSX_NET_SLOTS", &v)) cfg->slots = uint32_t(strtol(v, nullptr, 10));
    if (env_set("PSX_NET_INPUT_PLAYER", &v)) cfg->input_player = int32_t(strtol(v, nullptr, 10));
    if (env_set("PSX_NET_DELAY", &v)) cfg->delay = uint32_t(strtol(v, nullptr, 10));
    if (env_set("PSX_NET_PREDICTION", &v)) cfg->prediction = uint32_t(strtol(v, nullptr, 10));
    // Where long has 32 bits, strtol would stop at 2147483647; strtoul keeps an id such as
    // 4000000000 intact.
    if (env_set("PSX_NET_SESSION_ID", &v)) cfg->session = uint32_t(strtoul(v, nullptr, 10));
    if (env_set("PSX_NET_BIND", &v)) copy_address(cfg->bind, v);
    if (env_set("PSX_NET_PEER", &v)) copy_address(cfg->peer, v);
    // Only the all-lower and all-upper spellings match. Any other text, "Ice" for example, leaves
    // the transport unchanged.
    if (env_set("PSX_NET_TRANSPORT", &v)) {
        if (!strcmp(v, "ice") || !strcmp(v, "ICE"))
            cfg->transport = 1;
        else if (!strcmp(v, "lan") || !strcmp(v, "LAN"))
            cfg->transport = 2;
    }
    if (env_set("PSX_NET_FORCE_TURN", &v) && v[0] != '0') cfg->force_turn = 1;
    // As with the transport, an unknown word keeps the mode already set.
    if (env_set("PSX_NET_MODE", &v)) {
        if (!strcmp(v, "rollback") || !strcmp(v, "rb"))
            cfg->mode = 1;
        else if (!strcmp(v, "delay") || !strcmp(v, "delay-sync"))
            cfg->mode = 0;
    }
    if (env_set("PSX_NET_GUEST_MEMCARD", &v)) cfg->guest_memcard = v[0] != '0' ? 1 : 0;
    if (env_set("PSX_NET_HOST_SPECTATES", &v)) cfg->host_spectates = v[0] != '0' ? 1 : 0;
    // Has to come last: it overrules rollback from the environment and also a rollback mode that
    // was in the record before this call.
    if (!psx_mod_netplay_rollback_supported()) cfg->mode = 0;
}

int psx_start_bisect_enabled(void) {
    return exact_switch(
        s_bisect, "PSX_START_BISECT",
        "karvo: start-bisect ON (PSX_START_BISECT=1 \xE2\x80\x94 every SDL/cap/stage/sio Start sample; "
        "hold Start 1s offline + online; compare streams)\n");
}
// Has its own variable and cache, so it works whether or not the PSX_START_BISECT log is on. The
// same holds for the switches after it.
int psx_start_bisect_no_gc_update_in_admit(void) {
    return exact_switch(s_no_gc, "PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT",
                        "karvo: start-bisect NO GameControllerUpdate in admit spin\n");
}
int psx_start_bisect_no_tiphold_capture(void) {
    return exact_switch(s_no_tiphold, "PSX_START_BISECT_NO_TIPHOLD_CAPTURE",
                        "karvo: start-bisect NO TipHold capture refresh\n");
}
int psx_start_bisect_no_catchup(void) {
    return exact_switch(s_no_catchup, "PSX_START_BISECT_NO_CATCHUP",
                        "karvo: start-bisect NO catch-up budget\n");
}
int psx_start_bisect_no_replay_produce(void) {
    return exact_switch(s_no_replay, "PSX_START_BISECT_NO_REPLAY_PRODUCE",
                        "karvo: start-bisect NO Replay tip produce\n");
}
int psx_start_bisect_spin_log(void) {
    // Passes no announcement, so turning this one on prints nothing by itself.
    return exact_switch(s_spin, "PSX_START_BISECT_SPIN", nullptr);
}
int psx_start_consumer_enabled(void) {
    return exact_switch(
        s_consumer, "PSX_START_CONSUMER",
        "karvo: start-consumer ON (PSX_START_CONSUMER=1 \xE2\x80\x94 per-sim Start bit at SIO apply; "
        "hold Start offline + online; compare game-visible timelines)\n");
}

void psx_start_bisect_log(const char* path, uint32_t sim, int sdl, int cap, int deb, int sio, int latch,
                          int tip_hold, int resim) {
    // Returns before any formatting, so a call costs one cached test while the log is off.
    if (!psx_start_bisect_enabled()) return;
    char a[8], b[8], c[8], d[8];
    bit_text(a, sdl);
    bit_text(b, cap);
    bit_text(c, deb);
    bit_text(d, sio);
    // Counts printed lines only, so a gap in n within a captured log means that lines were lost.
    ++s_bisect_n;
    // The clock is cut to 32 bits and wraps after about 49.7 days, so use differences between
    // wall_ms values. The last three flags are reduced to 0 or 1.
    fprintf(stderr,
            "karvo: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
            "tip_hold=%d resim=%d\n",
            s_bisect_n, "offline", path ? path : "?", uint32_t(psx_host_mono_ms()), sim, a, b, c, d,
            latch != 0, tip_hold != 0, resim != 0);
    fflush(stderr);
}

uint32_t psx_start_consumer_offline_frame(void) {
    if (!psx_start_consumer_enabled()) return 0;
    return ++g_start_consumer_offline_frame;
}

void psx_start_consumer_note(uint32_t slot, uint32_t sim, uint16_t buttons) {
    // s_consumer_slots has two entries; a higher slot is ignored without a message.
    if (!psx_start_consumer_enabled() || slot >= 2) return;
    ConsumerSlot& s = s_consumer_slots[slot];
    // Pad bits are active-low, so a cleared bit means pressed: 0xFFFF gives 0 and 0xFFF7 gives 1.
    const int pressed = (buttons & 0x0008) == 0;
    const char* edge = "-";
    if (s.seen) {
        // Applying the same sim again with the same Start state prints nothing. A new sim prints
        // even without a change, and a changed state prints even within the same sim.
        if (sim == s.sim && pressed == s.pressed) return;
        // Press and release have different markers. The first sample of a pad keeps "-", even if
        // Start is already down, because there is nothing to compare it with.
        if (pressed != s.pressed) edge = pressed ? "\xE2\x86\x93" : "\xE2\x86\x91";
    }
    ++s_consumer_n;
    fprintf(stderr,
            "karvo: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
            "resim=%d\n",
            s_consumer_n, "offline", sim, int(slot), pressed, edge, buttons, uint32_t(psx_host_mono_ms()), 0);
    fflush(stderr);
    // Stored only after a line was printed, so the next comparison is with the last line in the
    // log.
    s.seen = true;
    s.sim = sim;
    s.pressed = pressed;
}

// ---- the session facade: no session ever runs ----

int psx_netplay_start(const PsxNetplayConfig*) {
    // The configuration is not read, so a correct one fails in the same way as a null one.
    return -1;
}
int psx_netplay_active(void) {
    return 0;
}
int psx_netplay_is_running(void) {
    return 0;
}
int psx_netplay_is_resimulating(void) {
    return 0;
}
int psx_netplay_rollback_mode(void) {
    return 0;
}
const char* psx_netplay_transport_name(void) {
    return "none";
}
int psx_netplay_is_host(void) {
    return 0;
}
int psx_netplay_is_spectator(void) {
    return 0;
}
int psx_netplay_host_spectates(void) {
    return 0;
}
int psx_netplay_local_slot(void) {
    // -1 and not 0, because 0 is a usable slot number.
    return -1;
}
uint32_t psx_netplay_local_port(void) {
    // Lies above 65535, so it cannot be taken for a real port.
    return 0xFFFFFFFFu;
}
int psx_netplay_input_player(void) {
    return 0;
}
uint32_t psx_netplay_sim_tick(void) {
    return 0;
}
uint32_t psx_netplay_input_delay(void) {
    // The same 2 that psx_netplay_config_defaults sets. A delay changed through the environment
    // does not show here.
    return 2;
}
int psx_netplay_remote_lead(void) {
    return 0;
}
uint32_t psx_netplay_catchup_budget(void) {
    return 0;
}
void psx_netplay_catchup_consume_frame(void) {}
int psx_netplay_poll_admit(void) {
    // Answers 1, so a caller that loops until the result is non-zero goes on at once instead of
    // waiting for a peer.
    return 1;
}
void psx_netplay_pump(void) {}
void psx_netplay_wait_recv(int) {}
void psx_netplay_finish_frame(void) {}
int psx_netplay_in_load_barrier(void) {
    return 0;
}
int psx_netplay_consume_load_apply_failed(void) {
    return 0;
}
int psx_netplay_request_save(int) {
    return 0;
}
int psx_netplay_request_load(int) {
    return 0;
}
int psx_netplay_peer_disconnected(uint32_t) {
    return 0;
}
void psx_netplay_touch_peer_liveness(void) {}
uint32_t psx_netplay_running_liveness_timeout_ms(void) {
    return 1500;
}
int psx_netplay_input_desync(uint32_t*, uint32_t*, uint32_t*) {
    // The three outputs are left unwritten, so a caller may read them only after a non-zero
    // result.
    return 0;
}
int psx_netplay_needs_local_sample(void) {
    return 0;
}
void psx_netplay_stage_local(const PsxNetPad*) {}
void psx_netplay_pad_trace_dev(const void*, int) {}
int psx_netplay_live_pad_buttons(uint16_t* out) {
    // All bits set means no button is held, by the active-low rule used in
    // psx_start_consumer_note. It is written even though the result is 0.
    if (out) *out = 0xFFFF;
    return 0;
}
int psx_netplay_release_pads(void) {
    // Acts on the serial port's pads even though no session runs, so this call is not free of side
    // effects like its neighbours.
    sio_netplay_canonicalize_session_pads();
    return 0;
}
int psx_netplay_local_view(int, int, int*, int*, int*, int*) {
    // None of the four outputs is written; with a result of 0 they hold whatever the caller put
    // there.
    return 0;
}
void psx_netplay_local_view_clear(void) {}
int psx_netplay_local_view_shed(void) {
    return 0;
}
void psx_netplay_present_local_view(void) {}
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
void psx_netplay_bind_cpu(CPUState*) {}
void psx_netplay_bind_guest_saves(void) {}
void psx_netplay_shutdown(void) {}
void psx_netplay_cold_reset(void) {}
void psx_netplay_on_rb_snap_loaded(void) {}
void psx_netplay_hc_fork_recovery_restart(void) {}
void psx_netplay_hc_fork_recovery_clear(void) {}
void psx_netplay_cd_bisect_arm(void) {}
int psx_netplay_cd_bisect_active(void) {
    return 0;
}
uint32_t psx_netplay_resolved_through(void) {
    return 0;
}
uint32_t psx_netplay_hash_confirm_through(void) {
    return 0;
}
int psx_netplay_content_note(void) {
    return 0;
}
int psx_netplay_seat_count(void) {
    return 0;
}
int psx_netplay_sim_pad(void) {
    return 0;
}
int psx_netplay_peer_seats(void) {
    return 0;
}
int psx_netplay_ice_failed(void) {
    return 0;
}
int psx_netplay_ice_stash_from_lobby(void) {
    return 0;
}
int psx_netplay_ice_stash_held(void) {
    return 0;
}
void psx_netplay_ice_stash_discard(void) {}
void psx_netplay_diag_tick(void) {}

void psx_netplay_link_diag(char* buf, size_t size) {
    // Cut to fit and still terminated: a size of 3 gives "of".
    if (buf && size) snprintf(buf, size, "off");
}

void psx_netplay_admit_wait_info(char* buf, size_t size, uint32_t* out_a, uint32_t* out_b) {
    if (buf && size) {
        buf[0] = 0;
        // A size of 1 has room for the terminator alone. With more room, strncpy also zeroes what
        // follows the text, up to the end of the buffer.
        if (size > 1) strncpy(buf, "off", size - 1);
        buf[size - 1] = 0;  // a short buffer still ends in a terminator
    }
    if (out_a) *out_a = 0;
    if (out_b) *out_b = 0;
}

int psx_netplay_diag_snapshot(char* buf, size_t size, int32_t* out_a, int32_t* out_b) {
    // The text is passed as an argument and not as the format, so a percent sign in it would print
    // as it is.
    if (buf && size) snprintf(buf, size, "%s", s_diag_text);
    // Both outputs are optional and are set even when no text buffer is given.
    if (out_a) *out_a = 0;
    if (out_b) *out_b = 0;
    return 0;
}

}  // extern "C"
