/* Determinism and netplay commands.
 *
 * Design notes:
 * - Both dumps copy the newest records out of their trace first (the traces
 *   keep recording between commands), then print them into one 12 MiB text.
 *   A record goes in whole or not at all and always leaves room for the
 *   closing text, so the reply is one closed JSON object and "emitted" says
 *   how many records it holds.
 * - The netplay texts come from another module and are escaped. */
#include "debug/debug_determinism.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_request.h"
#include "debug/debug_text.h"
#include "netplay/psx_netplay.h"
#include "runtime/core/psx_guest_cycle_scale.h"
#include "runtime/exec/psx_precise_slice.h"
#include "state/device_trace.h"
#include "state/parity_trace.h"

namespace {

using u64 = unsigned long long;

// The largest count a parity dump accepts, and its default: without a count the handler copies
// everything the trace holds.
constexpr int kParityMax = int(PARITY_TRACE_SIZE);  // 131,072 events
constexpr int kDevMax = int(DEVICE_TRACE_SIZE);     // 1,048,576 records
// A device dump without a count looks at this many newest records, a sixteenth of the trace.
constexpr int kDevDefault = 65536;
// No object starts once the text has reached these lengths; the rest of the
// 12 MiB is room for the last object and the closing text.
constexpr size_t kParityStop = 12580865;
// In a 12 MiB text this stop leaves 255 bytes for a short device record, while the parity stop
// above leaves 2,047 for its much longer event. The stops only decide whether another object is
// tried; add_keep still refuses one that does not fit.
constexpr size_t kDevStop = 12582657;

// The longest closing text, with a ten-digit count, takes fewer than 30 bytes.
constexpr size_t kCloseRoom = 64;  // kept free by every record for the closing text

int clamp_int(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// A "num" key: base-prefixed text (bare numbers arrive as hex text); def when absent.
u64 num_key(const char* line, const char* key, u64 def) {
    char text[32];
    if (!json_get_str(line, key, text, sizeof text)) return def;
    // Base 0 follows the prefix: "0x100" is 256, "100" is 100 and "010" is octal 8. Text that is
    // not a number gives 0, not def, and a value too large for 64 bits gives the maximum.
    return std::strtoull(text, nullptr, 0);
}

// Shared by both verifiers: switch, window, then the report spliced as it is.
void verifier_reply(int id, const char* line, const char* key, void (*set_record_only)(int),
                    void (*set_window)(uint32_t, uint32_t), size_t (*report)(char*, size_t), char* buf,
                    size_t size) {
    // -1 stands for an absent key, so a command without keys changes nothing and only reads the
    // report.
    const int lo = json_get_int(line, "lo", -1);
    const int hi = json_get_int(line, "hi", -1);
    const int record_only = json_get_int(line, "record_only", -1);
    if (record_only >= 0) set_record_only(record_only);
    // The window is set only when both ends are given; one end alone is ignored.
    if (lo >= 0 && hi >= 0) set_window(uint32_t(lo), uint32_t(hi));
    // Emptied first and terminated again after the call, so the buffer is a valid string however
    // much the report function writes within its size.
    buf[0] = '\0';
    report(buf, size);
    buf[size - 1] = '\0';
    // The report goes in without quotes or escaping, so it has to be a complete JSON value by
    // itself. The settings are applied before it is fetched.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, key, buf);
}

// Compares the two thread control block words and the watched values, nothing else. Two dispatches
// with different pc, cycle or current thread still count as the same, which is what lets a
// transitions dump fold them.
bool same_dispatch_state(const ParityTraceEvent& a, const ParityTraceEvent& b) {
    if (a.tcb_word0 != b.tcb_word0 || a.tcb_word1 != b.tcb_word1) return false;
    for (int i = 0; i < PARITY_TRACE_WATCHES; ++i)
        if (a.watch_value[i] != b.watch_value[i]) return false;
    return true;
}

// Writes six entries for each watch array by fixed index, so a change of PARITY_TRACE_WATCHES
// needs the format and arguments changed too. Some keys differ from the fields: epc is tcb_word0,
// state is tcb_word1 and target is address.
bool put_parity(DebugText& t, const ParityTraceEvent& e, unsigned reps, bool first) {
    const uint32_t* w = e.watch_value;
    const uint32_t* p = e.watch_pc;
    const uint64_t* c = e.watch_cycle;
    const uint32_t* f = e.watch_frame;
    const uint32_t* k = e.watch_tcb;
    // The separating comma is part of the record, so a record refused for lack of room leaves no
    // stray comma behind. The result tells the caller to stop.
    return t.add_keep(
        kCloseRoom,
        "%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
        "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
        "\"target\":\"0x%08X\","
        "\"w\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"],"
        "\"wwpc\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"],"
        "\"wwcy\":[%llu,%llu,%llu,%llu,%llu,%llu],"
        "\"wwf\":[%u,%u,%u,%u,%u,%u],"
        "\"wwt\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"]}",
        first ? "" : ",", u64(e.seq), e.frame, u64(e.cycle), reps, parity_kind_str(e.kind), e.cur_tcb, e.pc,
        e.ra, e.sp, e.tcb_word0, e.tcb_word1, e.address, w[0], w[1], w[2], w[3], w[4], w[5], p[0], p[1], p[2],
        p[3], p[4], p[5], u64(c[0]), u64(c[1]), u64(c[2]), u64(c[3]), u64(c[4]), u64(c[5]), f[0], f[1], f[2],
        f[3], f[4], f[5], k[0], k[1], k[2], k[3], k[4], k[5]);
}

// Copies up to `want` newest records into a new array; false on allocation failure.
template <typename Record>
bool fetch(uint64_t total, int want, uint64_t (*get)(Record*, uint64_t), Record** out, uint64_t* got) {
    *out = nullptr;
    *got = 0;
    const uint64_t n = total < uint64_t(want) ? total : uint64_t(want);
    // An empty trace is a success with a null array and got = 0; the callers' loops then do
    // nothing, and freeing null is harmless.
    if (n == 0) return true;
    *out = static_cast<Record*>(std::malloc(size_t(n) * sizeof(Record)));
    if (!*out) return false;
    *got = get(*out, n);
    // got is what the getter returned and may be below n; callers have to loop to got and free the
    // array themselves.
    return true;
}

}  // namespace

extern "C" {

void handle_netplay_status(int id, const char*) {
    char arch[32] = "";
    char stall[64] = "";
    int32_t max_players = 0, players = 0;
    uint32_t tick = 0, remote_lead = 0;
    uint32_t desync_tick = 0, local_hash = 0, remote_hash = 0;
    psx_netplay_diag_snapshot(arch, sizeof arch, &max_players, &players);
    psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &remote_lead);
    // The tick and both hashes start at zero, so they have defined values to print whatever this
    // call leaves unset.
    const int desync = psx_netplay_input_desync(&desync_tick, &local_hash, &remote_hash) ? 1 : 0;
    arch[sizeof arch - 1] = '\0';
    stall[sizeof stall - 1] = '\0';
    // Escaped, both texts and every number fit the 768 bytes whatever they hold.
    char arch_esc[128];
    // The escaped copies have fixed sizes of their own, which caps them at 127 and 191 characters
    // however much escaping lengthens the texts.
    char stall_esc[192];
    json_escape_string(arch_esc, sizeof arch_esc, arch);
    json_escape_string(stall_esc, sizeof stall_esc, stall);
    char out[768];
    // remote_lead is fetched as unsigned but printed signed, so 0xFFFFFFFF appears as -1. The
    // hashes are printed in decimal.
    std::snprintf(out, sizeof out,
                  "{\"id\":%d,\"ok\":true,\"active\":%d,\"host\":%d,\"rollback\":%d,\"architecture\":\"%s\","
                  "\"max_players\":%d,\"players\":%d,\"tick\":%u,\"resolved_through\":%u,\"stall\":\"%s\","
                  "\"remote_lead\":%d,\"desync\":%d,\"desync_tick\":%u,\"local_hash\":%u,\"remote_hash\":%u}",
                  id, psx_netplay_active(), psx_netplay_is_host(), psx_netplay_rollback_mode(), arch_esc,
                  int(max_players), int(players), tick, psx_netplay_resolved_through(), stall_esc,
                  int(remote_lead), desync, desync_tick, local_hash, remote_hash);
    debug_server_send_line(out);
}

// Same sequence as handle_lockstep_func with the other verifier's functions and a smaller buffer;
// the report can be at most 4,095 characters.
void handle_lockstep(int id, const char* line) {
    char report[4096];
    verifier_reply(id, line, "lockstep", ls_set_record_only, ls_set_window, ls_get_diverge_json, report,
                   sizeof report);
}

void handle_lockstep_func(int id, const char* line) {
    char report[8192];
    verifier_reply(id, line, "lockstep_func", ls_func_set_record_only, ls_func_set_window, ls_get_func_json,
                   report, sizeof report);
}

void handle_idle_skip(int id, const char* line) {
    const int enable = json_get_int(line, "enable", -1);
    // Only 0 and 1 change the switch; any other value, like a missing key, just reports. The reply
    // takes enabled from psx_idle_skip_switch() and not from this variable.
    if (enable == 0 || enable == 1) g_idle_skip_enabled = enable;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,"
        "\"last_pc\":\"0x%08X\",\"last_quantum\":%u}",
        id, psx_idle_skip_switch(), u64(g_idle_skip_count), u64(g_idle_skip_cycles), g_idle_skip_last_pc,
        g_idle_skip_last_quantum);
}

void handle_parity_ctl(int id, const char* line) {
    const int reset = json_get_int(line, "reset", 0);
    const int arm = json_get_int(line, "arm", -1);
    // The reset runs before arming, so one command with reset=1 and arm=1 clears the trace and
    // then starts it. The reply is read back afterwards and shows the resulting state.
    if (reset) parity_trace_reset();
    if (arm == 0 || arm == 1) parity_trace_arm(arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}\n", id,
                          parity_trace_is_armed(), parity_trace_is_frozen(), u64(parity_trace_total()));
}

void handle_parity_dump(int id, const char* line) {
    const int want = clamp_int(json_get_int(line, "count", kParityMax), 1, kParityMax);
    const bool transitions = json_get_int(line, "transitions", 0) != 0;
    ParityTraceEvent* ev = nullptr;
    uint64_t got = 0;
    if (!fetch(parity_trace_total(), want, parity_trace_get, &ev, &got)) {
        debug_reply_error(id, "oom");
        return;
    }
    DebugText t(DEBUG_TRACE_DUMP_BYTES);
    if (!t.ok()) {
        std::free(ev);
        debug_reply_error(id, "oom");
        return;
    }
    // count is the number of events copied, while total is read again here. With transitions on,
    // emitted is usually smaller than count because folded events share an entry.
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
          u64(parity_trace_total()), parity_trace_is_armed(), parity_trace_is_frozen(), unsigned(got));
    unsigned emitted = 0;
    for (uint64_t i = 0; i < got; ++i) {
        unsigned reps = 1;
        if (transitions) {
            // A run of dispatches that change nothing watched is shown once, by its last event.
            while (ev[i].kind == 0 && i + 1 < got && ev[i + 1].kind == 0 &&
                   same_dispatch_state(ev[i], ev[i + 1])) {
                // The index moves along the run itself, so the outer loop continues behind it.
                // Four events, three equal dispatches and one of another kind, give two entries
                // with reps 3 and 1.
                ++i;
                ++reps;
            }
        }
        // The first event that cannot be placed ends the dump. Events were copied oldest to newest
        // or in whatever order the getter fills them, and no later, shorter one is tried in its
        // place.
        if (t.size() >= kParityStop || !put_parity(t, ev[i], reps, emitted == 0)) break;
        ++emitted;
    }
    std::free(ev);
    t.add("],\"emitted\":%u}\n", emitted);
    debug_server_send_line(t.c_str());
}

void handle_devtrace_ctl(int id, const char* line) {
    const int reset = json_get_int(line, "reset", 0);
    const int arm = json_get_int(line, "arm", -1);
    if (reset) device_trace_reset();
    if (arm == 0 || arm == 1) device_trace_arm(arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}\n", id,
                          device_trace_is_armed(), u64(device_trace_total()));
}

// The filters apply after the newest count records have been copied, so count limits the records
// examined and not the matches. Finding an older event may take a larger count even if few records
// match.
void handle_devtrace_dump(int id, const char* line) {
    const int want = clamp_int(json_get_int(line, "count", kDevDefault), 1, kDevMax);
    const u64 cyc_lo = num_key(line, "cyc_lo", 0);
    const u64 cyc_hi = num_key(line, "cyc_hi", ~0ull);
    const int src = json_get_int(line, "src", -1);
    DeviceTraceRecord* rec = nullptr;
    uint64_t got = 0;
    if (!fetch(device_trace_total(), want, device_trace_get, &rec, &got)) {
        debug_reply_error(id, "oom");
        return;
    }
    DebugText t(DEBUG_TRACE_DUMP_BYTES);
    if (!t.ok()) {
        std::free(rec);
        debug_reply_error(id, "oom");
        return;
    }
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id,
          u64(device_trace_total()), device_trace_is_armed(), unsigned(got));
    unsigned emitted = 0;
    for (uint64_t i = 0; i < got; ++i) {
        const DeviceTraceRecord& r = rec[i];
        // The range is half open: cyc_lo = 100 and cyc_hi = 200 keep cycles 100 to 199, so
        // adjacent ranges do not list a record twice.
        if (r.cycle < cyc_lo || r.cycle >= cyc_hi) continue;
        if (src >= 0 && r.source != uint32_t(src)) continue;
        // Once a record does not fit, the loop ends. Comparing emitted with count does not reveal
        // this by itself, since filtered records also make emitted smaller.
        if (t.size() >= kDevStop ||
            !t.add_keep(
                kCloseRoom,
                "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                emitted ? "," : "", u64(r.seq), u64(r.cycle), r.frame, r.source, device_source_str(r.source),
                r.value))
            break;
        ++emitted;
    }
    std::free(rec);
    t.add("],\"emitted\":%u}\n", emitted);
    debug_server_send_line(t.c_str());
}

}  // extern "C"
