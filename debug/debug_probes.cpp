/* PC probes and the cycle watch: their static state, the environment arming
 * taken from the server's init, the cycle-watch recorder and the commands.
 *
 * Design notes:
 * - Probe addresses are physical and distinct; 0 never enters the list and
 *   the list stops at 16.
 * - The cycle watch writes hit n into ring entry n and disarms itself once
 *   max_hits are recorded, so the ring never wraps.
 * - Both follow the init generation: init (or the first handler after it)
 *   applies what the environment armed. */
#include "debug/debug_probes.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "runtime/core/psx_cycles.h"

// Answers the probe and cycle-watch commands from two static records, s_probe and s_cyc, and fills
// the second from dispatched addresses. The dispatch hook hands an address and the guest cycle to
// debug_cycle_watch_observe, which records hits while this flag is set and clears it at the hit
// limit. The command handlers and the two accessors first run catch_up, so arming taken from the
// environment lands before a command reads or changes state, not on top of it later. Observing
// does not catch up, so an environment watch starts only after init, a handler or an accessor has
// applied it.
int s_cyc_watch_armed;

namespace {

// Strips the segment bits, so mirrors compare equal: 0x80010000 and 0xA0010000 both become
// 0x00010000.
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

// The start values here and in s_cyc are repeated in debug_probes_reset_for_tests; change both
// together.
DebugPcProbe s_probe = {0, 0, 32, 0, {}, {}};
DebugCycWatch s_cyc = {0, 0, 0, 0, 16, 0, 0, 0, 0xFFFFFFFFu, ~0ull, {}};
uint32_t s_seen_generation;

void reply_ok(int id) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

int clamp_int(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// "hex" key read from a 64-byte text: optional 0x/0X, base 16, saturating.
bool hex_key64(const char* line, const char* key, uint32_t* out) {
    char text[64];
    const char* p = json_get_str(line, key, text, sizeof text);
    if (!p) return false;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    const unsigned long long v = std::strtoull(p, nullptr, 16);
    *out = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
    return true;
}

// Leaves sample_max alone: arming sets it afterwards, while the clear command keeps the previous
// limit.
void probe_clear_all() {
    s_probe.armed = 0;
    s_probe.n = 0;
    s_probe.sample_n = 0;
    std::memset(s_probe.slots, 0, sizeof s_probe.slots);
    std::memset(s_probe.samples, 0, sizeof s_probe.samples);
}

void probe_add(uint32_t addr) {
    // Masking comes before the duplicate test, so two mirrors of one address take a single slot.
    // Zero, duplicate and surplus addresses are dropped silently.
    const uint32_t phys = addr & kPhysMask;
    if (phys == 0 || s_probe.n >= DEBUG_PC_PROBE_SLOTS) return;
    for (int i = 0; i < s_probe.n; i++)
        if (s_probe.slots[i].pc == phys) return;
    s_probe.slots[s_probe.n] = PcProbeSlot{};
    s_probe.slots[s_probe.n].pc = phys;
    s_probe.n++;
}

// The server core's preset lists, the ones the environment arming uses.
void probe_add_preset(int which) {
    int count = 0;
    const uint32_t* list = debug_server_probe_preset(which, &count);
    for (int i = 0; i < count; i++) probe_add(list[i]);
}

// Comma, space, tab or newline separated base-prefixed numbers.
void probe_add_text(const char* pcs) {
    char text[512];
    // strtok_r writes into its input, so it works on a copy; text past 511 characters is cut off.
    std::snprintf(text, sizeof text, "%s", pcs);
    char* save = nullptr;
    for (char* tok = strtok_r(text, ", \t\n", &save); tok; tok = strtok_r(nullptr, ", \t\n", &save))
        probe_add(uint32_t(std::strtoul(tok, nullptr, 0)));
}

void cyc_arm(uint32_t anchor, uint32_t end, uint32_t max_hits) {
    s_cyc.anchor_raw = anchor;
    s_cyc.anchor_phys = anchor & kPhysMask;
    s_cyc.end_raw = end;
    // The mode is chosen by the masked end, so an end of 0x80000000 selects point mode just as 0
    // does.
    s_cyc.end_phys = end & kPhysMask;
    s_cyc.in_region = 0;
    s_cyc.region_start = 0;
    s_cyc.hits = 0;
    s_cyc.max_hits = max_hits;
    // A masked address has at most 29 bits and can't equal all ones, so the first observation is
    // never taken for a repeat.
    s_cyc.last_phys = 0xFFFFFFFFu;
    s_cyc.last_cycle = ~0ull;
    std::memset(s_cyc.ring, 0, sizeof s_cyc.ring);
    s_cyc_watch_armed = 1;
}

void apply_init(const DebugInitSwitches* sw) {
    // Noted first, so catch_up applies one generation only once. Instruments the environment did
    // not set keep their present state.
    s_seen_generation = sw->generation;
    if (sw->pc_probe_set) {
        probe_clear_all();
        s_probe.sample_max = sw->pc_probe_sample_max;
        for (int i = 0; i < sw->pc_probe_count && i < DEBUG_PC_PROBE_SLOTS; i++) probe_add(sw->pc_probe[i]);
        // A list whose addresses were all dropped stays disarmed even if the switch asks for
        // arming.
        s_probe.armed = sw->pc_probe_armed && s_probe.n > 0 ? 1 : 0;
    }
    if (sw->cyc_watch_armed) cyc_arm(sw->cyc_watch_anchor, sw->cyc_watch_end, sw->cyc_watch_max_hits);
}

void catch_up() {
    const DebugInitSwitches* sw = debug_server_init_switches();
    if (sw->generation != s_seen_generation) apply_init(sw);
}

void cyc_record(uint32_t phys, uint64_t cycles) {
    CycWatchHit& h = s_cyc.ring[s_cyc.hits % DEBUG_CYC_WATCH_SLOTS];
    h.hit_index = s_cyc.hits;
    h.pc = phys;
    h.cycles = cycles;
    s_cyc.hits++;
}

}  // namespace

extern "C" {

const DebugPcProbe* debug_pc_probe(void) {
    // The pointer refers to the live record, not a snapshot, so later commands show through it.
    catch_up();
    return &s_probe;
}

const DebugCycWatch* debug_cyc_watch(void) {
    catch_up();
    return &s_cyc;
}

void debug_probes_reset_for_tests(void) {
    s_probe = DebugPcProbe{0, 0, 32, 0, {}, {}};
    s_cyc = DebugCycWatch{0, 0, 0, 0, 16, 0, 0, 0, 0xFFFFFFFFu, ~0ull, {}};
    s_cyc_watch_armed = 0;
    // Marks the current generation as seen; otherwise the next accessor or handler could arm the
    // environment's settings again.
    s_seen_generation = debug_server_init_switches()->generation;
}

void debug_probes_init(void) {
    // Applies the switches without comparing generations, unlike catch_up.
    apply_init(debug_server_init_switches());
}

void debug_cycle_watch_observe(uint32_t addr, uint64_t cycle) {
    if (!s_cyc_watch_armed) return;
    const uint32_t p = addr & kPhysMask;
    // Only the directly preceding pair counts as a repeat. A at cycle 100, B at 100, then A at 100
    // again is three observations, because B replaced the stored pair.
    if (p == s_cyc.last_phys && cycle == s_cyc.last_cycle) return;
    s_cyc.last_phys = p;
    s_cyc.last_cycle = cycle;
    if (s_cyc.end_phys == 0) {
        if (p != s_cyc.anchor_phys) return;
        if (s_cyc.hits < s_cyc.max_hits) cyc_record(p, cycle);
        // Tested after recording, so with max_hits 2 the second hit disarms the watch and a third
        // pass leaves at the top.
        if (s_cyc.hits >= s_cyc.max_hits) s_cyc_watch_armed = 0;
        return;
    }
    // Only the first anchor pass opens a region. Anchor at 1000, anchor at 1100 and end at 1250
    // record 250, since the second anchor does not move region_start.
    if (!s_cyc.in_region) {
        if (p != s_cyc.anchor_phys) return;
        s_cyc.in_region = 1;
        s_cyc.region_start = cycle;
        // Returning here keeps one observation from both opening and closing a region. If anchor
        // and end are equal, passes alternate: 1000 opens, 1400 closes with 400.
        return;
    }
    if (p != s_cyc.end_phys) return;
    if (s_cyc.hits < s_cyc.max_hits) cyc_record(p, cycle - s_cyc.region_start);
    s_cyc.in_region = 0;
    if (s_cyc.hits >= s_cyc.max_hits) s_cyc_watch_armed = 0;
}

void debug_cycle_watch_on_dispatch(uint32_t addr) {
    // Tested here as well, so a disarmed watch does not read the cycle count.
    if (!s_cyc_watch_armed) return;
    debug_cycle_watch_observe(addr, psx_get_cycle_count());
}

void handle_pc_probe_arm(int id, const char* line) {
    catch_up();
    const int n = clamp_int(json_get_int(line, "n", 32), 1, DEBUG_PC_PROBE_SAMPLES);
    const int tq_intro = json_get_int(line, "tq_intro", 0);
    // Runs before the addresses are checked, so a request that yields none also discards the
    // previous probe and leaves it disarmed.
    probe_clear_all();
    s_probe.sample_max = uint32_t(n);
    // The preset goes in first and has first claim on the slots; addresses from pcs get what
    // remains.
    if (tq_intro != 0) probe_add_preset(tq_intro);
    char pcs[512];
    if (json_get_str(line, "pcs", pcs, sizeof pcs) && pcs[0]) probe_add_text(pcs);
    if (s_probe.n == 0) {
        debug_reply_error(id, "pc_probe_arm needs pcs=... and/or tq_intro=1..5");
        return;
    }
    s_probe.armed = 1;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"tq_intro\":%d}", id, s_probe.n,
        s_probe.sample_max, tq_intro);
}

void handle_pc_probe_dump(int id, const char*) {
    catch_up();
    // The reply goes out in pieces that form one JSON object only together, so nothing may return
    // before the closing piece.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":%u,\"slots\":[", id,
        s_probe.armed ? 1 : 0, s_probe.n, s_probe.sample_max, s_probe.sample_n);
    char buf[512];
    for (int i = 0; i < s_probe.n; i++) {
        const PcProbeSlot& s = s_probe.slots[i];
        std::snprintf(buf, sizeof buf,
                      "%s{\"pc\":\"0x%08X\",\"count\":%" PRIu64
                      ",\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\","
                      "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\","
                      "\"last_depth\":\"0x%08X\",\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\","
                      "\"last_frame\":%u}",
                      i ? "," : "", s.pc, s.count, s.t0_zero, s.t0_nonzero, s.last_t0, s.last_fp, s.last_v0,
                      s.last_mode, s.last_depth, s.last_ot_base, s.last_ot_index, s.last_frame);
        debug_server_send_line(buf);
    }
    debug_server_send_line("],\"samples\":[");
    const uint32_t samples =
        s_probe.sample_n < DEBUG_PC_PROBE_SAMPLES ? s_probe.sample_n : DEBUG_PC_PROBE_SAMPLES;
    for (uint32_t i = 0; i < samples; i++) {
        const PcProbeSample& s = s_probe.samples[i];
        std::snprintf(
            buf, sizeof buf,
            "%s{\"pc\":\"0x%08X\",\"frame\":%u,\"t0\":\"0x%08X\",\"fp\":\"0x%08X\",\"v0\":\"0x%08X\","
            "\"mode\":\"0x%08X\",\"depth\":\"0x%08X\",\"ot_base\":\"0x%08X\",\"ot_index\":\"0x%08X\"}",
            i ? "," : "", s.pc, s.frame, s.t0, s.fp, s.v0, s.mode, s.depth, s.ot_base, s.ot_index);
        debug_server_send_line(buf);
    }
    debug_server_send_line("]}");
}

void handle_pc_probe_clear(int id, const char*) {
    catch_up();
    probe_clear_all();
    reply_ok(id);
}

void handle_cyc_watch(int id, const char* line) {
    catch_up();
    uint32_t pc = 0, end = 0;
    if (!hex_key64(line, "pc", &pc)) {
        debug_reply_error(id, "cyc_watch requires pc");
        return;
    }
    // The result can be ignored: a missing end leaves the initial 0, which selects point mode.
    hex_key64(line, "end", &end);
    // Capping at the ring size gives each hit its own entry.
    const int n = clamp_int(json_get_int(line, "n", 16), 1, DEBUG_CYC_WATCH_SLOTS);
    cyc_arm(pc, end, uint32_t(n));
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
        "\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
        id, s_cyc.anchor_raw, s_cyc.anchor_phys, s_cyc.end_raw, s_cyc.end_phys, s_cyc.end_phys != 0 ? 1 : 0,
        s_cyc.max_hits);
}

void handle_cyc_watch_dump(int id, const char*) {
    catch_up();
    char buf[256];
    std::snprintf(
        buf, sizeof buf,
        "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
        "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
        id, s_cyc.anchor_raw, s_cyc.anchor_phys, s_cyc.end_raw, s_cyc.end_phys, s_cyc.end_phys != 0 ? 1 : 0,
        s_cyc_watch_armed ? 1 : 0, s_cyc.max_hits, s_cyc.hits);
    debug_server_send_line(buf);
    // Bounds the loop to the ring. Dumping changes no recorded hits, so it can be repeated while
    // the watch is armed.
    const uint32_t hits = s_cyc.hits < DEBUG_CYC_WATCH_SLOTS ? s_cyc.hits : DEBUG_CYC_WATCH_SLOTS;
    for (uint32_t i = 0; i < hits; i++) {
        const CycWatchHit& h = s_cyc.ring[i];
        std::snprintf(buf, sizeof buf, "%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%" PRIu64 "}",
                      i ? "," : "", h.hit_index, h.pc, h.cycles);
        debug_server_send_line(buf);
    }
    debug_server_send_line("]}");
}

void handle_cyc_watch_clear(int id, const char*) {
    catch_up();
    // Keeps max_hits and the last seen pair; the next cyc_arm sets both anew.
    s_cyc_watch_armed = 0;
    s_cyc.hits = 0;
    s_cyc.anchor_raw = s_cyc.anchor_phys = 0;
    s_cyc.end_raw = s_cyc.end_phys = 0;
    s_cyc.in_region = 0;
    s_cyc.region_start = 0;
    std::memset(s_cyc.ring, 0, sizeof s_cyc.ring);
    reply_ok(id);
}

}  // extern "C"
