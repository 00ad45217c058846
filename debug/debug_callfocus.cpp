/* Call-focus, probe and store-register traces.
 *
 * Design notes:
 * - Record n lives in slot n mod capacity and carries n; a reader uses a slot
 *   only when its stored seq is the one it visits, so a slot being rewritten
 *   is skipped rather than shown under the wrong number.
 * - The static rings live in zero pages until written. Clearing zeroes only
 *   the slots ever written (a high-water mark kept by the pushes), which is
 *   the whole ring's content without touching the untouched pages.
 * - Listings are built in a DebugText sized from the request and test the text
 *   budget before each record; a record that would not fit is left out whole,
 *   so every reply is one closed object. */
#include "debug/debug_callfocus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"

namespace {

// This ring is indexed by record number modulo the slot count. It needs no set-up, so pushes work
// from program start.
ProbeTraceRecord s_probe_trace[DEBUG_PROBE_TRACE_SLOTS];
// Serves both as the number the next record gets and as the count pushed since the last clear. The
// newest record is therefore this value minus one, and the oldest one still held is this value
// minus the slot count once the ring has wrapped.
uint64_t s_probe_trace_seq;
// Rises slot by slot during the first lap and then stays at the slot count. Any new code that
// writes to a slot must raise it too, or a clear would leave that slot's data behind.
uint64_t s_probe_trace_touched;  // slots [0, this) may hold data

SregTraceRecord s_sreg_trace[DEBUG_SREG_TRACE_SLOTS];
uint64_t s_sreg_trace_seq;
uint64_t s_sreg_trace_touched;
// Shared with outside code through debug_sreg_last_table. It has no high-water mark, so
// handle_sreg_trace_clear zeroes it in full along with the ring.
uint8_t s_sreg_last[1280];

// The call-focus slots and their sequence count belong to the shared DebugRing; only this mark
// lives here. Pushes, slot lookups and the reset must keep it in step with that ring.
uint64_t s_call_focus_touched;

// The three task-switch functions the store-register search can insist on.
constexpr uint32_t kTaskSwitch[3] = {0x800223E0u, 0x800171D4u, 0x8005B40Cu};

uint64_t min_u64(uint64_t a, uint64_t b) {
    return a < b ? a : b;
}

// Expects lo <= hi. The dump handlers meet this by passing oldest and total, where oldest is total
// minus at most total.
uint64_t clamp_u64(uint64_t v, uint64_t lo, uint64_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

int clamp_int(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// "hex" key: base 16 with an optional 0x, saturating at 32 bits.
bool hex_key(const char* line, const char* key, uint32_t* out) {
    char text[32];
    if (!json_get_str(line, key, text, sizeof text)) return false;
    // Parsed at 64 bits so that an oversized value is seen before narrowing: "100000000" becomes
    // 0xFFFFFFFF here, where a plain cast would turn it into 0.
    const unsigned long long v = std::strtoull(text, nullptr, 16);
    *out = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
    return true;
}

uint32_t hex_or(const char* line, const char* key, uint32_t def) {
    uint32_t v = def;
    hex_key(line, key, &v);
    return v;
}

// "num" key: base-prefixed notation, 64 bits.
bool num_key(const char* line, const char* key, uint64_t* out) {
    char text[32];
    if (!json_get_str(line, key, text, sizeof text)) return false;
    *out = std::strtoull(text, nullptr, 0);
    return true;
}

uint32_t num32_or(const char* line, const char* key, uint32_t def) {
    uint64_t v = def;
    // Saturates instead of truncating, so an upper bound such as 0x100000000 stays a very high
    // bound and does not wrap to 0 and reject everything.
    if (num_key(line, key, &v) && v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
    return uint32_t(v);
}

// Appends a record with its separator, or nothing when it does not fit (the
// text then still takes its closing).
template <typename Fn>
bool add_record(DebugText& t, bool first, Fn fn) {
    // The mark is taken before the comma, so a rewind drops the separator as well and the list
    // never ends in a dangling comma. It also removes the first half of a record whose second add
    // failed.
    const size_t mark = t.mark();
    if ((!first && !t.add(",")) || !fn(t)) {
        t.rewind(mark);
        return false;
    }
    return true;
}

// ------------------------------------------------------------- call focus

DebugRing* focus_ring() {
    return debug_ring(DEBUG_RING_CALL_FOCUS);
}

bool focus_set_up() {
    const DebugRing* r = focus_ring();
    // The capacity must equal the constant because slots are indexed modulo
    // DEBUG_CALL_FOCUS_SLOTS, not modulo the ring's own capacity. A ring of another size is
    // treated as not set up.
    return r->set_up && r->capacity == DEBUG_CALL_FOCUS_SLOTS;
}

// The slots, allocated on first use; null before init or when that fails.
CallFocusRecord* focus_slots() {
    if (!focus_set_up()) return nullptr;
    // The record size passed here is the one handle_call_focus_reset compares with record_bytes
    // before it clears the memory.
    return static_cast<CallFocusRecord*>(debug_ring_slots(DEBUG_RING_CALL_FOCUS, sizeof(CallFocusRecord)));
}

bool focus_record(DebugText& t, const CallFocusRecord& r) {
    // Written in two adds, the first ending in a comma, so a failure in between leaves half an
    // object in the text. Call it through add_record, which rewinds that. Arguments must follow
    // the format's order exactly, since they are matched by position.
    return t.add(
               "{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"pc\":\"0x%08X\",\"frame\":%u,"
               "\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
               "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\","
               "\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%"
               "08X\","
               "\"stk18\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",",
               (unsigned long long)r.seq, r.func, r.ra, r.pc, r.frame, r.sp, r.v0, r.v1, r.a0, r.a1, r.a2,
               r.a3, r.t0, r.t1, r.s0, r.s1, r.s2, r.s3, r.stk10, r.stk14, r.stk18, r.stk20, r.stk40) &&
           t.add(
               "\"obj\":\"0x%08X\",\"obj10\":\"0x%08X\",\"obj14\":\"0x%08X\",\"obj18\":\"0x%08X\","
               "\"obj30\":\"0x%08X\",\"obj30_0\":%u,\"obj30_1\":%u,\"obj34\":%u,\"obj35\":%u,\"obj36\":%u,"
               "\"obj37\":%u,\"obj38\":%u,\"obj3c\":\"0x%08X\",\"obj40\":\"0x%08X\",\"obj44\":%u,\"obj45\":%"
               "u,"
               "\"obj46\":%u,\"obj49\":%u,\"obj4a\":%u,\"obj50\":%u,\"obje0\":%u,\"obje3\":%u,\"obje4\":%u,"
               "\"obje5\":%u,\"obje6\":%u,\"obje8\":%u,\"obje9\":%u,\"objea\":%u}",
               r.obj, r.obj10, r.obj14, r.obj18, r.obj30, r.obj30_0, r.obj30_1, r.obj34, r.obj35, r.obj36,
               r.obj37, r.obj38, r.obj3c, r.obj40, r.obj44, r.obj45, r.obj46, r.obj49, r.obj4a, r.obj50,
               r.obje0, r.obje3, r.obje4, r.obje5, r.obje6, r.obje8, r.obje9, r.objea);
}

// ------------------------------------------------------------ store regs

bool sreg_record(DebugText& t, const SregTraceRecord& r) {
    // Split in two like focus_record, so it also depends on add_record to undo a partial write.
    return t.add(
               "{\"seq\":%llu,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
               "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\","
               "\"s5\":\"0x%08X\",\"s6\":\"0x%08X\",\"s7\":\"0x%08X\",\"prev_s0\":\"0x%08X\",\"prev_s1\":"
               "\"0x%08X\","
               "\"prev_s2\":\"0x%08X\",\"prev_s3\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":"
               "\"0x%08X\","
               "\"a3\":\"0x%08X\",",
               (unsigned long long)r.seq, r.tcb, r.func, r.ra, r.sp, r.s0, r.s1, r.s2, r.s3, r.s4, r.s5, r.s6,
               r.s7, r.prev_s0, r.prev_s1, r.prev_s2, r.prev_s3, r.a0, r.a1, r.a2, r.a3) &&
           t.add(
               "\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\","
               "\"stk20\":\"0x%08X\",\"stk28\":\"0x%08X\",\"stk40\":\"0x%08X\",\"task_ptr\":\"0x%08X\","
               "\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\",\"frame\":%u,"
               "\"reason\":%u}",
               r.stk10, r.stk14, r.stk18, r.stk1c, r.stk20, r.stk28, r.stk40, r.task_ptr, r.task_state,
               r.task_mode, r.task_submode, r.frame, unsigned(r.reason));
}

// The shorter form the search lists around its match.
bool sreg_find_record(DebugText& t, const SregTraceRecord& r) {
    return t.add(
        "{\"seq\":%llu,\"frame\":%u,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%"
        "08X\","
        "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"prev_s0\":\"0x%08X\","
        "\"prev_s1\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\","
        "\"stk1c\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"task_state\":\"0x%08X\","
        "\"task_mode\":\"0x%08X\",\"reason\":%u}",
        (unsigned long long)r.seq, r.frame, r.tcb, r.func, r.ra, r.sp, r.s0, r.s1, r.s2, r.s3, r.prev_s0,
        r.prev_s1, r.stk10, r.stk14, r.stk18, r.stk1c, r.stk20, r.stk40, r.task_state, r.task_mode,
        unsigned(r.reason));
}

bool is_task_switch(uint32_t func) {
    for (uint32_t f : kTaskSwitch)
        if (f == func) return true;
    return false;
}

}  // namespace

extern "C" {

// ------------------------------------------------------------------ pushes

int debug_call_focus_push(const CallFocusRecord* rec) {
    CallFocusRecord* slots = rec ? focus_slots() : nullptr;
    if (!slots) return 0;
    DebugRing* r = focus_ring();
    const uint64_t n = r->seq;
    CallFocusRecord& s = slots[n % DEBUG_CALL_FOCUS_SLOTS];
    s = *rec;
    // Must follow the copy, which brings in whatever seq the caller had. Readers accept a slot
    // only if this number matches the one they look for.
    s.seq = n;
    r->seq = n + 1;
    // Keeps the shared ring's head on the slot the next push will fill. It is derived from seq, so
    // the two must change together.
    r->head = r->seq % DEBUG_CALL_FOCUS_SLOTS;
    if (n % DEBUG_CALL_FOCUS_SLOTS >= s_call_focus_touched)
        s_call_focus_touched = n % DEBUG_CALL_FOCUS_SLOTS + 1;
    return 1;
}

void debug_probe_trace_push(const ProbeTraceRecord* rec) {
    if (!rec) return;
    // A null record returns before this point, so numbers have no gaps from rejected pushes. The
    // first record after start or a clear gets number 0.
    const uint64_t n = s_probe_trace_seq++;
    const uint64_t slot = n % DEBUG_PROBE_TRACE_SLOTS;
    s_probe_trace[slot] = *rec;
    s_probe_trace[slot].seq = n;
    if (slot >= s_probe_trace_touched) s_probe_trace_touched = slot + 1;
}

void debug_sreg_trace_push(const SregTraceRecord* rec) {
    if (!rec) return;
    const uint64_t n = s_sreg_trace_seq++;
    const uint64_t slot = n % DEBUG_SREG_TRACE_SLOTS;
    s_sreg_trace[slot] = *rec;
    // Overrides the caller's seq with the ring's own number; the dump and the search skip the
    // record if the two differ.
    s_sreg_trace[slot].seq = n;
    if (slot >= s_sreg_trace_touched) s_sreg_trace_touched = slot + 1;
}

uint64_t debug_call_focus_seq(void) {
    // Reports 0 for a ring that is not set up, so handle_call_focus_stats can answer before
    // initialization without an error.
    return focus_set_up() ? focus_ring()->seq : 0;
}

uint64_t debug_probe_trace_seq(void) {
    return s_probe_trace_seq;
}

uint64_t debug_sreg_trace_seq(void) {
    return s_sreg_trace_seq;
}

// Gives direct access to the slot for number n without advancing the sequence or stamping the
// record. A caller that fills it must set seq itself for the dump to accept it. Null when the
// slots are unavailable.
CallFocusRecord* debug_call_focus_slot(uint64_t n) {
    CallFocusRecord* slots = focus_slots();
    if (!slots) return nullptr;
    const uint64_t slot = n % DEBUG_CALL_FOCUS_SLOTS;
    // Marked as touched on every lookup, even one that only reads, because the returned pointer is
    // writable and later writes through it can't be seen here.
    if (slot >= s_call_focus_touched) s_call_focus_touched = slot + 1;
    return &slots[slot];
}

// Any n is accepted and reduced to a slot, so the pointer may hold a record of a different lap;
// compare its seq with n to tell. The sequence counter is not moved.
ProbeTraceRecord* debug_probe_trace_slot(uint64_t n) {
    const uint64_t slot = n % DEBUG_PROBE_TRACE_SLOTS;
    if (slot >= s_probe_trace_touched) s_probe_trace_touched = slot + 1;
    return &s_probe_trace[slot];
}

// Works like debug_probe_trace_slot: it raises the high-water mark but leaves numbering and seq to
// the caller.
SregTraceRecord* debug_sreg_trace_slot(uint64_t n) {
    const uint64_t slot = n % DEBUG_SREG_TRACE_SLOTS;
    if (slot >= s_sreg_trace_touched) s_sreg_trace_touched = slot + 1;
    return &s_sreg_trace[slot];
}

uint8_t* debug_sreg_last_table(void) {
    return s_sreg_last;
}

// -------------------------------------------------------------- call focus

void handle_call_focus_dump(int id, const char* line) {
    if (!focus_set_up()) return debug_reply_error(id, "call_focus not initialized");
    const uint64_t total = focus_ring()->seq;
    const uint64_t available = min_u64(total, DEBUG_CALL_FOCUS_SLOTS);
    // Records held are numbered from oldest up to but not including total. With total at 10 and a
    // larger ring, that is 0 to 9.
    const uint64_t oldest = total - available;

    uint64_t seq_lo = oldest, seq_hi = total;
    num_key(line, "seq_lo", &seq_lo);
    num_key(line, "seq_hi", &seq_hi);
    // Both ends are forced into the held range, and seq_hi is exclusive. If total is 10 and seq_lo
    // is 50, seq_lo becomes 10, the range is empty and the reply lists no entries. The clamped
    // values are echoed in the reply.
    seq_lo = clamp_u64(seq_lo, oldest, total);
    seq_hi = clamp_u64(seq_hi, oldest, total);

    // Bounds are 64-bit because func_hi is exclusive: an exact search for 0xFFFFFFFF needs an
    // upper bound of 0x100000000, which would wrap to 0 in 32 bits. A "func" key takes precedence,
    // and func_lo and func_hi are then not read.
    uint64_t func_lo = 0, func_hi = 0xFFFFFFFFu;
    uint32_t func = 0;
    if (hex_key(line, "func", &func)) {
        func_lo = func;
        func_hi = uint64_t(func) + 1;
    } else {
        func_lo = hex_or(line, "func_lo", 0);
        func_hi = hex_or(line, "func_hi", 0xFFFFFFFFu);
    }
    const uint32_t frame_lo = num32_or(line, "frame_lo", 0);
    const uint32_t frame_hi = num32_or(line, "frame_hi", 0xFFFFFFFFu);
    const int count = clamp_int(json_get_int(line, "count", 128), 1, 512);
    const bool newest = json_get_int(line, "newest", 0) != 0;

    DebugText t(size_t(count) * 1280 + 256);
    if (!t.ok()) return debug_reply_error(id, "oom");
    // A record is started only while the text is below this size, which leaves 1280 bytes of the
    // requested buffer for it and the closing. For count 128 the buffer is 164096 and the budget
    // 162816. For count 1 the budget is still 256, enough for the header to fit under it.
    const size_t budget = size_t(count) * 1280 - 1024;
    t.add(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,"
        "\"seq_hi\":%llu,\"entries\":[",
        id, (unsigned long long)total, (unsigned long long)available, (unsigned long long)oldest,
        (unsigned long long)seq_lo, (unsigned long long)seq_hi);

    int emitted = 0;
    // The slots are asked for only when there is something to list, so dumping an empty ring does
    // not trigger their allocation.
    const CallFocusRecord* slots = seq_lo < seq_hi ? focus_slots() : nullptr;
    if (seq_lo < seq_hi && !slots) return debug_reply_error(id, "oom");
    // Counts steps upward in both directions and derives n from i, because an unsigned n counting
    // down could not stop below 0. The count limits records emitted, not records examined, so a
    // narrow filter may scan the whole range.
    for (uint64_t i = 0; slots && i < seq_hi - seq_lo && emitted < count; ++i) {
        if (t.size() >= budget) break;
        const uint64_t n = newest ? seq_hi - 1 - i : seq_lo + i;
        const CallFocusRecord& r = slots[n % DEBUG_CALL_FOCUS_SLOTS];
        if (r.seq != n) continue;
        // The function and frame ranges both exclude their upper bound: frame_lo 5 with frame_hi 6
        // selects frame 5 alone.
        if (r.func < func_lo || r.func >= func_hi || r.frame < frame_lo || r.frame >= frame_hi) continue;
        if (!add_record(t, emitted == 0, [&](DebugText& o) { return focus_record(o, r); })) break;
        ++emitted;
    }
    // The emitted count is known only after the loop, so it follows the list. It can be below the
    // requested count when filters, skipped slots or the text budget intervene.
    if (!t.add("],\"emitted\":%d}", emitted)) return debug_reply_error(id, "oom");
    debug_server_send_line(t.c_str());
}

void handle_call_focus_stats(int id, const char*) {
    const uint64_t total = debug_call_focus_seq();
    // oldest_seq and newest_seq are both 0 for an empty ring as well as for one holding a single
    // record; total tells the two apart.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu}", id,
        (unsigned long long)total, int(DEBUG_CALL_FOCUS_SLOTS),
        (unsigned long long)(total < DEBUG_CALL_FOCUS_SLOTS ? 0 : total - DEBUG_CALL_FOCUS_SLOTS),
        (unsigned long long)(total ? total - 1 : 0));
}

void handle_call_focus_reset(int id, const char*) {
    DebugRing* r = focus_ring();
    // The slots may not exist yet, and a different record size would make the byte count wrong, so
    // memory is cleared only when both match. The counters are reset either way.
    if (r->slots && r->record_bytes == sizeof(CallFocusRecord))
        std::memset(r->slots, 0, size_t(s_call_focus_touched) * sizeof(CallFocusRecord));
    s_call_focus_touched = 0;
    r->seq = 0;
    r->head = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// ------------------------------------------------------------------- probe

void handle_probe_trace(int id, const char* line) {
    const int count = clamp_int(json_get_int(line, "count", 200), 0, int(DEBUG_PROBE_TRACE_SLOTS));
    const uint64_t total = s_probe_trace_seq;
    const uint64_t available = min_u64(total, DEBUG_PROBE_TRACE_SLOTS);
    // Limited by what is held, so total - k below cannot go under zero. A count of 0 is allowed
    // and gives an empty list.
    const uint64_t k = min_u64(available, uint64_t(count));
    // Unlike the other dumps, this reply goes out in pieces, header, one send per record and
    // closing, so it needs no buffer sized from the count.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                          (unsigned long long)total, (unsigned long long)available);
    for (uint64_t n = total - k; n < total; ++n) {
        const ProbeTraceRecord& r = s_probe_trace[n % DEBUG_PROBE_TRACE_SLOTS];
        debug_server_send_fmt(
            "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,"
            "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\","
            "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\","
            "\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
            n == total - k ? "" : ",", (unsigned long long)r.seq, r.pc, r.func, r.store_pc, r.byte_seq, r.ra,
            r.sp, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.sr, r.epc, r.istat, r.imask, r.frame,
            unsigned(r.in_exc));
    }
    debug_server_send_fmt("]}\n");
}

void handle_probe_clear(int id, const char*) {
    // Uses the high-water mark for the byte count, so it has to run before the mark is set back to
    // 0.
    std::memset(s_probe_trace, 0, size_t(s_probe_trace_touched) * sizeof(ProbeTraceRecord));
    s_probe_trace_touched = 0;
    s_probe_trace_seq = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// ---------------------------------------------------------- store registers

void handle_sreg_trace_dump(int id, const char* line) {
    const uint64_t total = s_sreg_trace_seq;
    const uint64_t available = min_u64(total, DEBUG_SREG_TRACE_SLOTS);
    const uint64_t oldest = total - available;
    const int count = clamp_int(json_get_int(line, "count", 256), 1, 4096);
    const bool newest = json_get_int(line, "newest", 0) != 0;

    uint64_t seq_lo = 0;
    const bool have_lo = num_key(line, "seq_lo", &seq_lo);
    seq_lo = clamp_u64(seq_lo, oldest, total);

    uint32_t tcb = 0;
    const bool have_tcb = hex_key(line, "tcb", &tcb);
    const uint32_t func_lo = hex_or(line, "func_lo", 0);
    const uint32_t func_hi = hex_or(line, "func_hi", 0xFFFFFFFFu);
    const uint32_t frame_lo = num32_or(line, "frame_lo", 0);
    const uint32_t frame_hi = num32_or(line, "frame_hi", 0xFFFFFFFFu);
    // The AND of the two upper bounds is all ones only if both are at their maximum, so lowering
    // either one turns filtering on. seq_lo is not a filter; it only sets the starting point.
    const bool filtering = have_tcb || func_lo != 0 || frame_lo != 0 || (func_hi & frame_hi) != 0xFFFFFFFFu;

    // Without filters or seq_lo, the listing covers the last count records: total 1000 and count
    // 256 start at 744. With a filter the scan begins at the oldest record held, because matches
    // may lie anywhere in the ring and a late start would miss them.
    uint64_t start;
    if (have_lo)
        start = seq_lo;
    else if (!filtering && uint64_t(count) < total && total - uint64_t(count) >= oldest)
        start = total - uint64_t(count);
    else
        start = oldest;

    DebugText t(size_t(count) * 1024 + 256);
    if (!t.ok()) return debug_reply_error(id, "oom");
    // Leaves 1024 bytes of the requested buffer for the record about to be added and the closing.
    // For count 256 that is 262400 minus 261376.
    const size_t budget = size_t(count) * 1024 - 768;
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"entries\":[", id,
          (unsigned long long)total, (unsigned long long)available, (unsigned long long)oldest);
    int emitted = 0;
    for (uint64_t i = 0; start + i < total && emitted < count; ++i) {
        if (t.size() >= budget) break;
        // With newest set, the walk runs from total - 1 down to start, so seq_lo remains the lower
        // limit and only the order changes.
        const uint64_t n = newest ? total - 1 - i : start + i;
        const SregTraceRecord& r = s_sreg_trace[n % DEBUG_SREG_TRACE_SLOTS];
        if (r.seq != n) continue;
        // The function range excludes its upper bound while the frame range includes it, unlike
        // the call-focus dump, where both exclude it. With no filter given, the whole test is
        // bypassed.
        if (filtering && ((have_tcb && r.tcb != tcb) || r.func < func_lo || r.func >= func_hi ||
                          r.frame < frame_lo || r.frame > frame_hi))
            continue;
        if (!add_record(t, emitted == 0, [&](DebugText& o) { return sreg_record(o, r); })) break;
        ++emitted;
    }
    if (!t.add("],\"emitted\":%d}", emitted)) return debug_reply_error(id, "oom");
    debug_server_send_line(t.c_str());
}

void handle_sreg_trace_find(int id, const char* line) {
    const uint64_t total = s_sreg_trace_seq;
    if (total == 0)
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}",
                                     id);
    const uint64_t available = min_u64(total, DEBUG_SREG_TRACE_SLOTS);
    const uint64_t oldest = total - available;

    uint32_t tcb = 0;
    const bool have_tcb = hex_key(line, "tcb", &tcb);
    const uint32_t frame_lo = num32_or(line, "frame_lo", 0);
    const uint32_t frame_hi = num32_or(line, "frame_hi", 0xFFFFFFFFu);
    // Both conditions are on by default, so a request without keys finds the oldest held record
    // from a task-switch function in which s0 and s1 are both zero.
    const bool zero = json_get_int(line, "zero", 1) != 0;
    const bool yield_only = json_get_int(line, "yield_only", 1) != 0;
    const bool newest = json_get_int(line, "newest", 0) != 0;
    const int window = clamp_int(json_get_int(line, "window", 24), 0, 80);

    bool found = false;
    uint64_t m = 0;
    // Stops at the first match in the chosen direction, so newest decides which of several
    // matching records is reported, not just the order of the scan.
    for (uint64_t i = 0; i < available && !found; ++i) {
        const uint64_t n = newest ? total - 1 - i : oldest + i;
        const SregTraceRecord& r = s_sreg_trace[n % DEBUG_SREG_TRACE_SLOTS];
        if (r.seq != n || (have_tcb && r.tcb != tcb) || r.frame < frame_lo || r.frame > frame_hi) continue;
        if (yield_only && !is_task_switch(r.func)) continue;
        if (zero && (r.s0 != 0 || r.s1 != 0)) continue;
        found = true;
        m = n;
    }
    if (!found)
        return debug_server_send_fmt(
            "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"found\":false,"
            "\"entries\":[]}",
            id, (unsigned long long)total, (unsigned long long)available, (unsigned long long)oldest);

    // Room for the match and window records on each side, at 640 bytes apiece: the default window
    // of 24 gives 49 records and 31360 bytes. The extra 512 bytes, with the 128 held back in the
    // loop, keep 640 bytes free whenever a record is started.
    const size_t span = size_t(2 * window + 1) * 640;
    DebugText t(span + 512);
    if (!t.ok()) return debug_reply_error(id, "oom");
    const SregTraceRecord& hit = s_sreg_trace[m % DEBUG_SREG_TRACE_SLOTS];
    t.add(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"found\":true,"
        "\"match_seq\":%llu,\"match_frame\":%u,\"entries\":[",
        id, (unsigned long long)total, (unsigned long long)available, (unsigned long long)oldest,
        (unsigned long long)m, hit.frame);
    // The distances are compared before anything is subtracted or added, so neither end leaves the
    // held range. With oldest 0, total 100, a match at 10 and window 24, the listing runs from 0
    // to 34.
    const uint64_t from = m - oldest > uint64_t(window) ? m - uint64_t(window) : oldest;
    const uint64_t to = total - 1 - m > uint64_t(window) ? m + uint64_t(window) : total - 1;
    bool first = true;
    for (uint64_t n = from; n <= to; ++n) {
        if (t.size() >= span - 128) break;
        const SregTraceRecord& r = s_sreg_trace[n % DEBUG_SREG_TRACE_SLOTS];
        // Of the search conditions, only the tcb carries over to the surroundings; frame, function
        // and zero tests do not, so the context of the match stays visible. The window counts
        // sequence numbers, so a tcb filter can leave fewer entries than the window spans.
        if (r.seq != n || (have_tcb && r.tcb != tcb)) continue;
        if (!add_record(t, first, [&](DebugText& o) { return sreg_find_record(o, r); })) break;
        first = false;
    }
    if (!t.add("]}")) return debug_reply_error(id, "oom");
    debug_server_send_line(t.c_str());
}

void handle_sreg_trace_stats(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%u}", id,
                          (unsigned long long)s_sreg_trace_seq,
                          (unsigned long long)min_u64(s_sreg_trace_seq, DEBUG_SREG_TRACE_SLOTS),
                          DEBUG_SREG_TRACE_SLOTS);
}

void handle_sreg_trace_clear(int id, const char*) {
    // The ring and the last-value table are cleared together so that nothing recorded before the
    // clear carries over. Numbering then restarts at 0, so sequence numbers a client saved earlier
    // no longer refer to the same records.
    std::memset(s_sreg_trace, 0, size_t(s_sreg_trace_touched) * sizeof(SregTraceRecord));
    std::memset(s_sreg_last, 0, sizeof s_sreg_last);
    s_sreg_trace_touched = 0;
    s_sreg_trace_seq = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

}  // extern "C"
