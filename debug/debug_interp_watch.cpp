/* Interpreter watches, boundary probe, stack profile and capture freeze.
 *
 * Design notes:
 * - The call/return window and ring are the execution layer's; arming goes
 *   through callret_arm so the ring restarts with the window.
 * - The probe and the stack profile render their own JSON into fixed static
 *   buffers, which the reply inserts unchanged (the probe's spans lines).
 * - The call/return dump adds records while the text is below its buffer
 *   size minus 600 bytes; a record is at most 456 bytes, so the
 *   closing text always fits and the reply stays one object. */
#include "debug/debug_interp_watch.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_hooks.h"
#include "debug/debug_request.h"
#include "debug/debug_text.h"
#include "host/host_telemetry.h"
#include "runtime/exec/cross_probe.h"

extern "C" {
// Answers debug requests by reading hex or integer keys from the request line, updating watch
// state and replying with JSON text. The ra, s3 and freeze variables are plain globals that the
// handlers here set and print, while the call/return ring, the probe and the stack profile are
// reached through calls into other layers. For the call/return, ra, s3, probe-target and freeze
// commands a request without keys changes nothing and reports the current state. Arming the probe
// differs: absent keys are passed on as 0.
uint32_t g_ra_load_watch;
int g_ra_load_snap_valid;
uint32_t g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr;
uint32_t g_ra_load_snap_gpr[32];
uint32_t g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl;
int g_s3_smear_valid;
uint32_t g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame;
uint32_t g_capture_freeze_frame;
}

namespace {

constexpr size_t kXprobeBuffer = 56000;
constexpr size_t kStackBuffer = 24576;
char s_xprobe_buf[kXprobeBuffer];
char s_stack_buf[kStackBuffer];

// The index is the register number, so the order must match the gpr arrays: entry 0 is zero, 29 is
// sp and 31 is ra.
const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// "hex" key: base 16 with an optional 0x, saturating at 32 bits.
bool hex_key(const char* line, const char* key, uint32_t* out) {
    char text[32];
    // A missing key returns before *out is written, so the caller's initial value survives; hex_or
    // relies on this for its default.
    if (!json_get_str(line, key, text, sizeof text)) return false;
    // Text without hex digits converts to 0 and still counts as a present key. A value such as
    // 0x1FFFFFFFF is held at 0xFFFFFFFF instead of losing its top bits.
    const unsigned long long v = std::strtoull(text, nullptr, 16);
    *out = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
    return true;
}

uint32_t hex_or(const char* line, const char* key, uint32_t def) {
    uint32_t v = def;
    hex_key(line, key, &v);
    return v;
}

// Appends to a fixed buffer; false (text unchanged) when the piece does not fit.
bool put(char* buf, size_t cap, size_t* len, const char* format, ...) __attribute__((format(printf, 4, 5)));
// Needs *len below cap. With cap 10 and *len 6 four bytes are left, so a piece of three characters
// plus the terminator fits and one of four is refused.
bool put(char* buf, size_t cap, size_t* len, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf + *len, cap - *len, format, ap);
    va_end(ap);
    // vsnprintf returns the length the whole piece needs, not what it wrote, so a result equal to
    // the remaining space already means the piece was cut.
    if (n < 0 || size_t(n) >= cap - *len) {
        // The cut piece is already in the buffer; putting the terminator back at the old end hides
        // it.
        buf[*len] = 0;
        return false;
    }
    *len += size_t(n);
    return true;
}

const char* armed_text() {
    return callret_armed() ? "true" : "false";
}

// The _b keys print sp, ra, s0 and s3, and the _a keys print the matching end_ fields, so one
// record shows both sides. Some keys differ from their fields: esc is exc_reason, dexc is
// d_irq_checks and last_func is func_addr.
bool callret_record(DebugText& t, const CallretEntry& e, bool first) {
    return t.add(
        "%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
        "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
        "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,"
        "\"rfe\":%u,\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,"
        "\"last_func\":\"0x%08X\"}",
        first ? "" : ",", (unsigned long long)e.cycle, e.frame, e.jalr, e.target, e.path, e.sp, e.ra, e.s0,
        e.s3, e.end_pc, e.end_ra, e.end_sp, e.end_s0, e.end_s3, e.end_v0, e.call_bail, e.rfe_pending,
        e.exc_reason, e.in_exception, uint32_t(e.d_static_hits), uint32_t(e.d_blocks_run),
        uint32_t(e.d_irq_checks), e.func_addr);
}

// Lists the records still held, oldest first. With a total of CALLRET_RING_N + 5 the loop starts
// at number 5, because numbers 0 to 4 have been overwritten.
void callret_dump(int id) {
    const uint64_t total = g_callret_seq;
    const uint64_t k = total < CALLRET_RING_N ? total : CALLRET_RING_N;
    // Allows 512 bytes per record and one more 512 for the header and closing text, so an empty
    // ring still gets a usable buffer.
    const size_t cap = size_t(k + 1) * 512;
    DebugText t(cap);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add(
        "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,\"entries\":"
        "[",
        id, armed_text(), g_callret_lo, g_callret_hi, (unsigned long long)total);
    for (uint64_t n = total - k; n < total; ++n) {
        // The walk runs from old to new, so stopping here would leave out the newest records while
        // total still counts them.
        if (t.size() + 600 >= cap) break;
        const size_t mark = t.mark();
        if (!callret_record(t, g_callret_ring[n % CALLRET_RING_N], n == total - k)) {
            t.rewind(mark);
            break;
        }
    }
    if (!t.add("]}")) return debug_reply_error(id, "oom");
    debug_server_send_line(t.c_str());
}

// A window with hi <= lo records nothing, so the pair 0, 0 serves as the off state.
void callret_disarm() {
    callret_arm(0, 0);
}

}  // namespace

extern "C" {

// Clears only the variables defined above; the call/return window and the probe's targets keep
// their settings.
void debug_interp_watch_reset_for_tests(void) {
    g_ra_load_watch = 0;
    g_ra_load_snap_valid = 0;
    g_ra_load_snap_pc = g_ra_load_snap_insn = g_ra_load_snap_before_ra = g_ra_load_snap_srcaddr = 0;
    std::memset(g_ra_load_snap_gpr, 0, sizeof g_ra_load_snap_gpr);
    g_s3_smear_lo = g_s3_smear_hi = g_s3_smear_excl = 0;
    g_s3_smear_valid = 0;
    g_s3_smear_pc = g_s3_smear_insn = g_s3_smear_old = g_s3_smear_new = g_s3_smear_tgt = g_s3_smear_frame = 0;
    g_capture_freeze_frame = 0;
}

// The cases are tried in order: disarm, both bounds, a nonzero lo alone, a zero lo alone, and
// otherwise the dump. A hi without lo therefore falls through to the dump.
void handle_callret_watch(int id, const char* line) {
    if (json_get_int(line, "disarm", 0) != 0) {
        callret_disarm();
        return debug_server_send_fmt(
            "{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n", id);
    }
    uint32_t lo = 0, hi = 0;
    const bool have_lo = hex_key(line, "lo", &lo);
    const bool have_hi = hex_key(line, "hi", &hi);
    if (have_lo && have_hi) {
        callret_arm(lo, hi);
        // The armed state is read back after arming. Equal bounds, for example, are accepted with
        // ok true but reported as armed false with the note.
        return debug_server_send_fmt(
            "{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}\n", id, lo, hi,
            armed_text(), callret_armed() ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
    }
    // This refusal leaves the window alone, so the bounds printed are the ones still in force, not
    // the lo just sent.
    if (have_lo && lo != 0)
        return debug_server_send_fmt(
            "{\"id\":%d,\"ok\":false,\"error\":\"lo without "
            "hi\",\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\","
            "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left "
            "unchanged\"}\n",
            id, armed_text(), g_callret_lo, g_callret_hi);
    if (have_lo) {
        callret_disarm();
        return debug_server_send_fmt(
            "{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\","
            "\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"}\n",
            id);
    }
    callret_dump(id);
}

void handle_ra_load_watch(int id, const char* line) {
    uint32_t value = 0;
    // A new value, including 0, drops only the valid flag. The old snapshot fields are still
    // printed, so a reader must check valid before using them.
    if (hex_key(line, "value", &value)) {
        g_ra_load_watch = value;
        g_ra_load_snap_valid = 0;
    }
    char buf[2048];
    size_t len = 0;
    buf[0] = 0;
    put(buf, sizeof buf, &len,
        "{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
        "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",\"regs\":{",
        id, g_ra_load_watch, g_ra_load_snap_valid, g_ra_load_snap_pc, g_ra_load_snap_insn,
        g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr);
    // The registers take 577 characters together, so with the header the text stays well below
    // 2,048 bytes and put does not refuse a piece.
    for (int i = 0; i < 32; ++i)
        put(buf, sizeof buf, &len, "%s\"%s\":\"0x%08X\"", i ? "," : "", kRegNames[i], g_ra_load_snap_gpr[i]);
    put(buf, sizeof buf, &len, "}}\n");
    debug_server_send_line(buf);
}

void handle_s3_smear_watch(int id, const char* line) {
    uint32_t lo = 0;
    // Only lo starts an update; hi or excl sent without it are ignored. A lo without hi sets hi to
    // 0, which reports as not armed because lo < hi fails.
    if (hex_key(line, "lo", &lo)) {
        g_s3_smear_lo = lo;
        g_s3_smear_hi = hex_or(line, "hi", 0);
        g_s3_smear_excl = hex_or(line, "excl", 0);
        g_s3_smear_valid = 0;
    }
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\","
        "\"valid\":%d,"
        "\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\","
        "\"call_target\":\"0x%08X\",\"frame\":%u}\n",
        id, g_s3_smear_lo < g_s3_smear_hi ? "true" : "false", g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl,
        g_s3_smear_valid, g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new, g_s3_smear_tgt,
        g_s3_smear_frame);
}

void handle_xprobe(int id, const char*) {
    s_xprobe_buf[0] = 0;
    const size_t n = dirty_ram_xprobe_json(s_xprobe_buf, sizeof s_xprobe_buf);
    // Ends the text at the returned length, or at the last byte when that length reaches the
    // buffer: 56000 puts the terminator at index 55999.
    s_xprobe_buf[n < sizeof s_xprobe_buf ? n : sizeof s_xprobe_buf - 1] = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, s_xprobe_buf);
}

// Arms on each request, so a key left out does not keep its earlier setting but goes in as 0.
void handle_xprobe_arm(int id, const char* line) {
    const int frame_trip = json_get_int(line, "frame_trip", 0);
    const int stk_kb = json_get_int(line, "stk_kb", 0);
    const int warmup = json_get_int(line, "warmup", 0);
    dirty_ram_xprobe_arm(frame_trip, stk_kb, uint32_t(warmup));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id,
                          frame_trip, stk_kb, warmup);
}

void handle_xprobe_watch(int id, const char* line) {
    char targets[512];
    if (json_get_str(line, "targets", targets, sizeof targets)) dirty_ram_xprobe_watch_set(targets);
    const int count = dirty_ram_xprobe_watch_count();
    // Holds 59 addresses: the first takes 12 characters and later ones 13 with the comma, and 12 +
    // 58 * 13 = 766. Beyond that the list stops, while count still gives the full number.
    char list[768];
    size_t len = 0;
    list[0] = 0;
    int listed = 0;
    for (int i = 0; i < count; ++i) {
        uint32_t address = 0;
        if (!dirty_ram_xprobe_watch_get(i, &address)) break;
        if (!put(list, sizeof list, &len, "%s\"0x%08X\"", listed ? "," : "", address)) break;
        ++listed;
    }
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[%s]%s}", id, count, list,
        count == 0
            ? ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless of what the "
              "game calls; pass targets=0x... to watch\""
            : "");
}

void handle_stack_profile(int id, const char*) {
    s_stack_buf[0] = 0;
    const int n = stack_profile_json(s_stack_buf, int(sizeof s_stack_buf));
    // The length is signed here: a negative one, or one that reaches the buffer size, puts the
    // terminator at the last byte, so printing stops inside the buffer.
    s_stack_buf[n >= 0 && size_t(n) < sizeof s_stack_buf ? size_t(n) : sizeof s_stack_buf - 1] = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sp\":%s}", id, s_stack_buf);
}

void handle_capture_freeze(int id, const char* line) {
    const int frame = json_get_int(line, "frame", -1);
    // Frame 0 removes the freeze; a missing or negative frame only queries.
    if (frame >= 0) g_capture_freeze_frame = uint32_t(frame);
    const uint32_t cur = uint32_t(s_frame_count);
    // Worked out anew for each reply. With a freeze frame of 100, frame 99 gives 0 and frame 100
    // gives 1.
    const int frozen = g_capture_freeze_frame != 0 && g_capture_freeze_frame <= cur ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id,
                          g_capture_freeze_frame, cur, frozen);
}

}  // extern "C"
