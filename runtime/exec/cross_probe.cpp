/* Cross probe and call/return watch. Both record nothing until armed: the
 * probe while its watch list is empty, the watch while its window is empty.
 *
 * Design notes:
 * - Rings are fixed arrays indexed by free-running 64-bit sequences.
 * - The open frame (s_xf_*) accumulates until a crossing of another frame
 *   pushes its summary; the JSON rendering pushes it too and keeps it open. */
#include "runtime/exec/cross_probe.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/env.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/psx_bios_backend.h"
#include "state/crash_trace.h"
#include "state/freeze_heartbeat.h"

extern "C" {
int g_xprobe_frame_trip;
int g_xprobe_stk_kb;
uint32_t g_xprobe_warmup;
int g_xprobe_env_done;
XprobeSummary g_xsum[XPROBE_SUM_N];
uint64_t g_xsum_seq;
XprobeDetail g_xdet[XPROBE_DET_N];
uint64_t g_xdet_seq;
uint32_t g_callret_lo, g_callret_hi;
CallretEntry g_callret_ring[CALLRET_RING_N];
uint64_t g_callret_seq;
}

namespace {

// Compared with the target exactly as passed, while the watch list ignores the segment bits, so a
// crossing through another mirror raises only the general count.
constexpr uint32_t k_a954 = 0x8001A954u;
uint32_t s_xprobe_watch[32];
int s_xprobe_watch_n;
int s_xprobe_watch_env_done;
int s_xprobe_tripped;
// All ones means no frame is open yet, so the first watched crossing opens one without pushing an
// empty summary.
uint32_t s_xf_frame = 0xFFFFFFFFu;
int s_xf_crossings;
uint32_t s_xf_a954;
int s_xf_depth_max;
uint32_t s_xf_stk_max_kb;
uint64_t s_xf_cyc_start;
// Set once, by the first crossing noted at a depth above zero, and then kept until the test reset;
// all ones means none so far.
uint32_t s_xf_first_depth_frame = 0xFFFFFFFFu;
uint64_t s_xf_first_depth_cycle;
uintptr_t s_stack_base;  // highest address of the emulation thread's stack

bool is_sep(char c) {
    return c == ' ' || c == '\t' || c == ',' || c == ';';
}

// Replaces the watch list with up to 32 numbers. Base 0 takes hex, octal and decimal, and the mask
// drops the segment bits: "0x8001A954, 4096" gives 0x0001A954 and 0x00001000. A null or empty text
// leaves the list empty, which switches the probe off.
void parse_watch(const char* s) {
    s_xprobe_watch_n = 0;
    while (s && *s && s_xprobe_watch_n < 32) {
        while (is_sep(*s)) ++s;
        if (!*s) break;
        char* end = nullptr;
        unsigned long long v = std::strtoull(s, &end, 0);
        if (end == s || (*end && !is_sep(*end))) break;  // not a number: the list ends here
        s_xprobe_watch[s_xprobe_watch_n++] = (uint32_t)v & 0x1FFFFFFFu;
        s = end;
    }
}

// Measures the distance from the stack's highest address down to a local variable. The base is
// looked up once and belongs to the thread that called first, so later calls must come from that
// thread. If the lookup fails, the base stays 0, the result is 0 and the next call tries again.
uint32_t host_stack_kb() {
    if (!s_stack_base) {
        pthread_attr_t a;
        void* addr = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &a) == 0) {
            pthread_attr_getstack(&a, &addr, &size);
            pthread_attr_destroy(&a);
        }
        s_stack_base = (uintptr_t)addr + size;
    }
    volatile char here = 0;
    const uintptr_t pos = (uintptr_t)&here;
    return pos < s_stack_base ? (uint32_t)((s_stack_base - pos) / 1024) : 0;
}

// Copies the open frame's running totals into the ring without resetting them; the caller decides
// whether the frame goes on. Once 512 summaries exist, the oldest is overwritten.
void push_summary() {
    g_xsum[g_xsum_seq % XPROBE_SUM_N] =
        XprobeSummary{s_xf_frame,     (uint32_t)s_xf_crossings, s_xf_a954,
                      s_xf_depth_max, s_xf_stk_max_kb,          psx_get_cycle_count() - s_xf_cyc_start};
    g_xsum_seq++;
}

// Runs once, at the first watched crossing. A variable that is set replaces the threshold in force
// at that moment; an unset or empty one leaves it.
void env_thresholds() {
    if (g_xprobe_env_done) return;
    g_xprobe_env_done = 1;
    const char* v;
    if ((v = platform::env_get("PSX_XPROBE_FRAME_TRIP")) && *v)
        g_xprobe_frame_trip = (int)std::strtol(v, nullptr, 10);
    if ((v = platform::env_get("PSX_XPROBE_STK_KB")) && *v)
        g_xprobe_stk_kb = (int)std::strtol(v, nullptr, 10);
    if ((v = platform::env_get("PSX_XPROBE_WARMUP")) && *v)
        g_xprobe_warmup = (uint32_t)std::strtoul(v, nullptr, 10);
}

// Appends formatted text to a caller's buffer and keeps n below cap, which leaves room for the
// terminating zero. Text that does not fit is cut.
struct Out {
    char* buf;
    size_t cap, n;
    size_t left() const { return cap > n ? cap - n : 0; }
    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};
void Out::put(const char* fmt, ...) {
    if (n + 1 >= cap) return;
    va_list ap;
    va_start(ap, fmt);
    int k = std::vsnprintf(buf + n, cap - n, fmt, ap);
    va_end(ap);
    if (k < 0) return;
    // vsnprintf reports the length it wanted, not what it stored. With cap 100, n 90 and a
    // 20-character text, n becomes 99, the terminator's position, and the next put returns at
    // once.
    n += (size_t)k < cap - n ? (size_t)k : cap - n - 1;
}

// The op text follows the form asked for, not the record's op field; the full form also adds the
// interrupt registers.
void put_detail(Out& o, const XprobeDetail& d, bool full) {
    o.put(
        "{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\",\"ds\":\"0x%"
        "08X\","
        "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u",
        d.frame, (unsigned long long)d.cycle, full ? "?" : "RES", (unsigned)d.site, d.src, d.tgt, d.data,
        d.sp, d.ra, (unsigned)d.depth, d.stk_kb);
    if (full) o.put(",\"ist\":\"0x%X\",\"imk\":\"0x%X\"", d.istat, d.imask);
    o.put("}");
}

}  // namespace

extern "C" {

// Marking the environment as read keeps PSX_XPROBE_WATCH from replacing this list at the next call
// note.
void dirty_ram_xprobe_watch_set(const char* text) {
    parse_watch(text);
    s_xprobe_watch_env_done = 1;
}

int dirty_ram_xprobe_watch_get(int index, uint32_t* address) {
    if (index < 0 || index >= s_xprobe_watch_n) return 0;
    if (address) *address = s_xprobe_watch[index];
    return 1;
}

int dirty_ram_xprobe_watch_count(void) {
    return s_xprobe_watch_n;
}

// Clearing the tripped flag lets the probe halt again after an earlier trip. The open frame's
// crossing count is kept and counts towards the new threshold.
void dirty_ram_xprobe_arm(int frame_trip, int stk_kb_trip, uint32_t warmup_frames) {
    g_xprobe_frame_trip = frame_trip;
    g_xprobe_stk_kb = stk_kb_trip;
    g_xprobe_warmup = warmup_frames;
    s_xprobe_tripped = 0;
}

// Notes one crossing: it filters by the watch list, updates the open frame or starts a new one,
// appends a detail record and then tests the thresholds. A call noted both before and after it
// runs counts as two crossings.
void dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t source, uint32_t phase) {
    if (!s_xprobe_watch_env_done) {
        s_xprobe_watch_env_done = 1;
        const char* v = platform::env_get("PSX_XPROBE_WATCH");
        if (v && *v) parse_watch(v);
    }
    const uint32_t t = target & 0x1FFFFFFFu;
    bool watched = false;
    for (int i = 0; i < s_xprobe_watch_n && !watched; ++i) watched = s_xprobe_watch[i] == t;
    if (!watched) return;

    const uint32_t n = (uint32_t)s_frame_count;
    if (n == s_xf_frame) {
        s_xf_crossings++;
        if (target == k_a954) s_xf_a954++;
        if (g_mixed_depth > s_xf_depth_max) s_xf_depth_max = g_mixed_depth;
        // Only this branch can see a depth above zero, because opening a frame sets the depth back
        // to zero.
        if (g_mixed_depth > 0 && s_xf_first_depth_frame == 0xFFFFFFFFu) {
            s_xf_first_depth_frame = n;
            s_xf_first_depth_cycle = psx_get_cycle_count();
        }
    } else {
        if (s_xf_frame != 0xFFFFFFFFu) push_summary();
        s_xf_frame = n;
        s_xf_depth_max = 0;
        s_xf_stk_max_kb = 0;
        g_mixed_depth = 0;
        s_xf_crossings = 1;
        s_xf_a954 = target == k_a954 ? 1 : 0;
        s_xf_cyc_start = psx_get_cycle_count();
    }
    const uint32_t stk = host_stack_kb();
    if (stk > s_xf_stk_max_kb) s_xf_stk_max_kb = stk;
    XprobeDetail& d = g_xdet[g_xdet_seq % XPROBE_DET_N];
    // Phase 0 stores r4, the first argument; otherwise r2, the result, is stored. Depth is clamped
    // to 16 bits: -1 is stored as 0 and 70000 as 65535.
    d = XprobeDetail{n,
                     psx_cycle_count,
                     source,
                     target,
                     phase == 0 ? cpu->gpr[4] : cpu->gpr[2],
                     cpu->gpr[29],
                     cpu->gpr[31],
                     stk,
                     i_stat,
                     i_mask,
                     (uint16_t)(g_mixed_depth > 0xFFFF ? 0xFFFF
                                : g_mixed_depth < 0    ? 0
                                                       : g_mixed_depth),
                     6,
                     (uint8_t)(20 + phase)};
    g_xdet_seq++;
    env_thresholds();
    // The crossing is recorded even when it cannot trip. With a warm-up of 300, frame 299 does not
    // halt and frame 300 may.
    if (s_xprobe_tripped || n < g_xprobe_warmup) return;
    // A limit must be exceeded, not just reached: a frame limit of 100 trips at crossing 101.
    // Testing for at least 1 first keeps a negative stack limit from turning into a huge unsigned
    // number.
    if ((g_xprobe_frame_trip >= 1 && s_xf_crossings > g_xprobe_frame_trip) ||
        (g_xprobe_stk_kb >= 1 && stk > (uint32_t)g_xprobe_stk_kb)) {
        // Set before the halt, so that a report rendered during it already shows the trip.
        s_xprobe_tripped = 1;
        psx_fatal_halt(
            "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed "
            "threshold "
            "\xE2\x80\x94 see xprobe rings)");
    }
}

// Renders one JSON object and returns the length written. The watched list comes first and can use
// up the buffer, leaving the later lists short or empty. Each rendering adds a summary of the open
// frame, so one frame can appear several times.
size_t dirty_ram_xprobe_json(char* buf, size_t size) {
    if (!buf || !size) return 0;
    buf[0] = 0;
    if (s_xf_frame != 0xFFFFFFFFu) push_summary();
    Out o{buf, size, 0};
    o.put("{\n");
    o.put("    \"tripped\": %d, \"trip_frame\": %u, \"mixed_depth_now\": %d,\n", s_xprobe_tripped, s_xf_frame,
          g_mixed_depth);
    o.put("    \"first_depth_frame\": %u, \"first_depth_cycle\": %llu,\n", s_xf_first_depth_frame,
          (unsigned long long)s_xf_first_depth_cycle);
    o.put("    \"frame_trip\": %d, \"stk_kb_trip\": %d, \"warmup\": %u,\n", g_xprobe_frame_trip,
          g_xprobe_stk_kb, g_xprobe_warmup);
    // Oldest record still held: after 20000 crossings the ring keeps sequences 3616 to 19999.
    const uint64_t det_lo = g_xdet_seq > XPROBE_DET_N ? g_xdet_seq - XPROBE_DET_N : 0;
    o.put("    \"watched\": [");
    // A record is started only with 240 bytes left, more than its widest form needs, so none is
    // cut in the middle.
    for (uint64_t s = det_lo; s < g_xdet_seq && o.left() >= 240; ++s) {
        if (s != det_lo) o.put(",");
        put_detail(o, g_xdet[s % XPROBE_DET_N], false);
    }
    o.put("],\n");
    const uint64_t sum_lo = g_xsum_seq > XPROBE_SUM_N ? g_xsum_seq - XPROBE_SUM_N : 0;
    o.put("    \"summary\": [");
    for (uint64_t s = sum_lo; s < g_xsum_seq && o.left() >= 160; ++s) {
        const XprobeSummary& e = g_xsum[s % XPROBE_SUM_N];
        o.put("%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}",
              s != sum_lo ? "," : "", e.frame, e.crossings, e.a954, e.depth_max, e.stk_kb,
              (unsigned long long)e.cycles);
    }
    o.put("],\n");
    // The detail list starts up to 24 records before the open frame's first one, to show what led
    // up to it. With nothing overwritten yet, a first record of 100 gives start 76 and a first
    // record of 10 gives start 0.
    uint64_t first_open = g_xdet_seq;
    for (uint64_t s = det_lo; s < g_xdet_seq; ++s)
        if (g_xdet[s % XPROBE_DET_N].frame == s_xf_frame) {
            first_open = s;
            break;
        }
    uint64_t start;
    if (first_open == g_xdet_seq)
        start = g_xdet_seq - det_lo > 24 ? g_xdet_seq - 24 : det_lo;
    else
        start = first_open - det_lo > 24 ? first_open - 24 : det_lo;
    o.put("    \"detail\": [");
    for (uint64_t s = start; s < g_xdet_seq && o.left() >= 240; ++s) {
        if (s != start) o.put(",");
        put_detail(o, g_xdet[s % XPROBE_DET_N], true);
    }
    o.put("]\n  }");
    return o.n;
}

int callret_armed(void) {
    return g_callret_lo < g_callret_hi;
}

void callret_arm(uint32_t lo, uint32_t hi) {
    g_callret_lo = lo;
    g_callret_hi = hi;
    g_callret_seq = 0;
}

// The d_ fields hold the counters' start values until callret_end subtracts them. Clearing the
// entry also sets path to 0, which marks the call as under way.
int callret_begin(CPUState* cpu, uint32_t address, uint32_t target) {
    if (!callret_armed() || address < g_callret_lo || address >= g_callret_hi) return -1;
    const int slot = (int)(g_callret_seq % CALLRET_RING_N);
    uint64_t checks = 0;
    psx_get_freeze_diag(&checks, nullptr, nullptr, nullptr, nullptr, nullptr);
    CallretEntry& e = g_callret_ring[slot];
    e = CallretEntry{};
    e.cycle = psx_get_cycle_count();
    e.frame = (uint32_t)s_frame_count;
    e.jalr = address;
    e.target = target;
    e.sp = cpu->gpr[29];
    e.ra = cpu->gpr[31];
    e.s0 = cpu->gpr[16];
    e.s3 = cpu->gpr[19];
    e.d_static_hits = (int32_t)(uint32_t)g_dispatch_static_hits;
    e.d_blocks_run = (int32_t)(uint32_t)g_dirty_ram_blocks_run;
    e.d_irq_checks = (int32_t)(uint32_t)checks;
    g_callret_seq++;
    return slot;
}

// Ignores the -1 that callret_begin gives for an unwatched call, so the caller can pass its result
// on without a test.
void callret_end(int slot, CPUState* cpu, uint32_t path) {
    if (slot < 0 || slot >= (int)CALLRET_RING_N) return;
    uint64_t checks = 0;
    psx_get_freeze_diag(&checks, nullptr, nullptr, nullptr, nullptr, nullptr);
    CallretEntry& e = g_callret_ring[slot];
    e.path = path;
    e.end_pc = cpu->pc;
    e.end_ra = cpu->gpr[31];
    e.end_sp = cpu->gpr[29];
    e.end_s0 = cpu->gpr[16];
    e.end_s3 = cpu->gpr[19];
    e.end_v0 = cpu->gpr[2];
    e.call_bail = (uint32_t)g_psx_call_bail;
    e.rfe_pending = (uint32_t)g_rfe_escape_pending;
    e.exc_reason = (uint32_t)g_exc_escape_reason;
    e.in_exception = (uint32_t)psx_get_in_exception();
    // Unsigned subtraction stays right when the low 32 bits wrap: start 0xFFFFFFFE and end 3 give
    // 5.
    e.d_static_hits = (int32_t)((uint32_t)g_dispatch_static_hits - (uint32_t)e.d_static_hits);
    e.d_blocks_run = (int32_t)((uint32_t)g_dirty_ram_blocks_run - (uint32_t)e.d_blocks_run);
    e.d_irq_checks = (int32_t)((uint32_t)checks - (uint32_t)e.d_irq_checks);
    e.func_addr = g_debug_current_func_addr;
}

// Ring contents stay in place, but the zeroed sequences hide them from the JSON. The frame's start
// cycle needs no reset because opening a frame sets it.
void cross_probe_reset_for_tests(void) {
    s_xprobe_watch_n = 0;
    s_xprobe_watch_env_done = 0;
    s_xprobe_tripped = 0;
    g_xprobe_frame_trip = g_xprobe_stk_kb = 0;
    g_xprobe_warmup = 0;
    g_xprobe_env_done = 0;
    s_xf_frame = 0xFFFFFFFFu;
    s_xf_crossings = 0;
    s_xf_a954 = 0;
    s_xf_depth_max = 0;
    s_xf_stk_max_kb = 0;
    s_xf_first_depth_frame = 0xFFFFFFFFu;
    s_xf_first_depth_cycle = 0;
    g_xsum_seq = g_xdet_seq = 0;
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
}

}  // extern "C"
