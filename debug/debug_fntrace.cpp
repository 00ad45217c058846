/* Function-trace and dispatch commands.
 *
 * Design notes:
 * - Listings are built in one fixed buffer per reply. A record goes in only
 *   when it fits whole and leaves room for the closing text, so a reply is
 *   always one complete JSON object even when the budget cuts it short.
 * - Ring slots are found by sequence modulo capacity; the dispatcher's own
 *   rings carry no sequence, the server's entry ring does and the tail
 *   checks it.
 * - The filter and the call-stack counters follow the init generation: the
 *   first handler after an init (or the init hook itself) resets them. */
#include "debug/debug_fntrace.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_hooks.h"
#include "debug/debug_request.h"
#include "debug/debug_text.h"
#include "debug/debug_server.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/psx_bios_backend.h"
#include "runtime/exec/psx_segment_miss.h"

namespace {

constexpr size_t kCloseRoom = 64;  // kept free for the closing text of a listing

// Handed out by pointer through debug_fn_call_counters, so whoever holds the pointer changes these
// values directly. An init and handle_fn_clear both set them back to zero.
DebugFnCallCounters s_counters;
DebugFnFilter s_filter = {0, 0xFFFFFFFFu, 0};
// Generation of the init whose switches were applied last; catch_up compares it with the current
// one.
uint32_t s_seen_generation;

uint32_t s_dispatch_unique[DEBUG_DISPATCH_UNIQUE_SLOTS];  // 0 = empty

// Takes over the switches of one init. The generation is stored as well, so catch_up does not
// apply the same init a second time and wipe out filter changes made since. Without an active
// filter in the switches, the range goes back to the full 32 bits.
void apply_init(const DebugInitSwitches* sw) {
    s_seen_generation = sw->generation;
    s_counters = DebugFnCallCounters{};
    s_filter.lo = sw->fn_filter_active ? sw->fn_filter_lo : 0;
    s_filter.hi = sw->fn_filter_active ? sw->fn_filter_hi : 0xFFFFFFFFu;
    s_filter.active = sw->fn_filter_active ? 1 : 0;
}

// Must run before anything here reads or changes the filter or the counters. If a handler changed
// them first, the next call would notice the new generation and throw that change away.
void catch_up() {
    const DebugInitSwitches* sw = debug_server_init_switches();
    if (sw->generation != s_seen_generation) apply_init(sw);
}

void reply_ok(int id) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

int clamp_int(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// "hex" key: an optional 0x/0X prefix, then base 16, saturating at 32 bits.
uint32_t hex_key(const char* line, const char* key, uint32_t def) {
    // With or without the prefix, 0x80010000 and 80010000 give the same value, and 1FFFFFFFF
    // saturates to 0xFFFFFFFF. The default is for a missing key only: text that is not hexadecimal
    // reads as 0.
    char text[32];
    const char* p = json_get_str(line, key, text, sizeof text);
    if (!p) return def;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    const unsigned long long v = std::strtoull(p, nullptr, 16);
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
}

// "num" key, 64-bit: base-prefixed text; false when absent.
bool num_key(const char* line, const char* key, uint64_t* out) {
    char text[32];
    // An absent key leaves the output as it was, so callers put their default there first. Base 0
    // lets the text choose its base: 0x10 is 16, 16 is 16, and 010 is octal 8.
    if (!json_get_str(line, key, text, sizeof text)) return false;
    *out = std::strtoull(text, nullptr, 0);
    return true;
}

// A reply built in one fixed heap buffer.

// Sends the text, or "oom" when its buffer could not be had.
void send_text(int id, const DebugText& t) {
    if (!t.ok() || t.size() == 0) {
        debug_reply_error(id, "oom");
        return;
    }
    debug_server_send_line(t.c_str());
}

const char* sep(int written) {
    return written ? "," : "";
}

// Zeroes the ring chunk by chunk, skipping chunks already zero so that
// pages never written stay untouched.
void zero_ring(void* slots, size_t bytes) {
    auto* b = static_cast<unsigned char*>(slots);
    constexpr size_t kChunk = 4096;
    for (size_t at = 0; at < bytes; at += kChunk) {
        const size_t n = std::min(kChunk, bytes - at);
        // Comparing the chunk with itself shifted by one byte shows that each byte equals the
        // next; with the first byte 0, the whole chunk is then zero. A last chunk of one byte
        // compares nothing and depends on the first test alone.
        if (b[at] == 0 && std::memcmp(b + at, b + at + 1, n - 1) == 0) continue;
        std::memset(b + at, 0, n);
    }
}

// The exit ring's slots: null (with the error text) when it is missing.
FnExitRecord* exit_slots(const char** error) {
    DebugRing* ring = debug_ring(DEBUG_RING_FN_EXIT);
    // A capacity of zero is turned away here because debug_fn_exit_push takes the sequence modulo
    // the capacity and would otherwise divide by zero.
    if (!ring->set_up || ring->capacity == 0) {
        *error = "not initialized";
        return nullptr;
    }
    auto* slots = static_cast<FnExitRecord*>(debug_ring_slots(DEBUG_RING_FN_EXIT, sizeof(FnExitRecord)));
    if (!slots) *error = "oom";
    return slots;
}

// The window keys shared by the entry and exit dumps.
struct FnWindow {
    // lo and hi bound a half-open range of sequence numbers, already cut to what the ring still
    // holds. addr_lo and addr_hi are half-open too, so a record at addr_hi itself is not listed.
    uint64_t total, oldest, lo, hi;
    uint32_t addr_lo, addr_hi;
    int count;
};

FnWindow fn_dump_parse(const char* line, uint64_t total, uint64_t capacity) {
    FnWindow w{};
    w.total = total;
    // Without seq_lo the search goes back at most 1048576 records: a total of 2000000 starts at
    // 951424. This limits how far a dump with a narrow address range has to scan.
    uint64_t seq_lo = total > 1048576u ? total - 1048576u : 0;
    uint64_t seq_hi = total;
    // These two calls overwrite the defaults above only when the request has the key.
    num_key(line, "seq_lo", &seq_lo);
    num_key(line, "seq_hi", &seq_hi);
    w.addr_lo = hex_key(line, "addr_lo", 0);
    w.addr_hi = hex_key(line, "addr_hi", 0xFFFFFFFFu);
    w.count = clamp_int(json_get_int(line, "count", 256), 1, 2048);
    w.oldest = total > capacity ? total - capacity : 0;
    // Records before oldest have been overwritten, so the start is raised to it, and the end
    // cannot pass total. A request with seq_lo above seq_hi stays that way round and simply lists
    // nothing, because the loops run while seq is below hi.
    w.lo = std::max(seq_lo, w.oldest);
    w.hi = std::min(seq_hi, total);
    return w;
}

void add_window_header(DebugText& t, int id, const FnWindow& w) {
    t.add_keep(
        0,
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[",
        id, (unsigned long long)w.total, (unsigned long long)w.oldest, (unsigned long long)w.lo,
        (unsigned long long)w.hi);
}

bool add_entry_record(DebugText& t, int written, const FnEntryRecord& r, bool with_depth) {
    // The window dump asks for depth and exit_seq, the tail does not. Both forms return false when
    // the record would not fit, and the caller then stops without counting it.
    if (with_depth)
        return t.add_keep(
            kCloseRoom,
            "%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
            "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
            "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"depth\":%u,\"frame\":%u,\"exit_seq\":%llu}",
            sep(written), (unsigned long long)r.seq, r.func, r.ra, r.a0, r.a1, r.a2, r.a3, r.t1, r.s0, r.s1,
            r.s2, r.s3, r.depth, r.frame, (unsigned long long)r.exit_seq);
    return t.add_keep(kCloseRoom,
                 "%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                 "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                 "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"frame\":%u}",
                 sep(written), (unsigned long long)r.seq, r.func, r.ra, r.a0, r.a1, r.a2, r.a3, r.t1, r.s0,
                 r.s1, r.s2, r.s3, r.frame);
}

}  // namespace

extern "C" {

void debug_fntrace_init(void) {
    // Applies the switches without comparing generations, so calling this hook always resets the
    // filter and the counters.
    apply_init(debug_server_init_switches());
}

DebugFnCallCounters* debug_fn_call_counters(void) {
    catch_up();
    return &s_counters;
}

const DebugFnFilter* debug_fn_filter(void) {
    catch_up();
    return &s_filter;
}

int debug_fn_entry_push(const FnEntryRecord* record) {
    FnEntryRecord* ring = s_fn_entry;
    // Returns 0 when there is nothing to store or no ring to store it in, and the sequence does
    // not advance then.
    if (!record || !ring) return 0;
    const uint64_t seq = s_fn_entry_seq;
    FnEntryRecord& slot = ring[seq % DEBUG_FN_ENTRY_SLOTS];
    slot = *record;
    // The ring numbers its records itself and overwrites whatever seq the caller filled in.
    // handle_fn_entry_tail relies on this number to recognise a slot that belongs to another
    // sequence.
    slot.seq = seq;
    // The freeze dump may read from another thread: publish after the slot.
    __atomic_store_n(&s_fn_entry_seq, seq + 1, __ATOMIC_RELEASE);
    return 1;
}

int debug_fn_exit_push(const FnExitRecord* record) {
    const char* error = nullptr;
    // A null record is turned down before the slots are asked for. Either failure returns 0 and
    // leaves the ring's sequence and head alone.
    FnExitRecord* slots = record ? exit_slots(&error) : nullptr;
    if (!slots) return 0;
    DebugRing* ring = debug_ring(DEBUG_RING_FN_EXIT);
    const uint64_t seq = ring->seq;
    FnExitRecord& slot = slots[seq % ring->capacity];
    slot = *record;
    slot.seq = seq;
    ring->seq = seq + 1;
    // head is the slot the next record will take. In a ring of 1000 slots, the record with
    // sequence 1000 goes into slot 0 and head becomes 1.
    ring->head = ring->seq % ring->capacity;
    return 1;
}

int debug_dispatch_address_add(uint32_t addr) {
    // Address 0 cannot be stored, because a zero slot means empty.
    if (!addr) return 0;
    // Instructions are four bytes long, so dividing by 4 lets neighbouring addresses start in
    // neighbouring slots. A taken slot sends the search on to the next, wrapping at the end of the
    // table. The result is 1 for a new address and for one already held, and 0 only when the table
    // is full.
    uint32_t slot = (addr / 4) % DEBUG_DISPATCH_UNIQUE_SLOTS;
    for (uint32_t n = 0; n < DEBUG_DISPATCH_UNIQUE_SLOTS;
         ++n, slot = (slot + 1) % DEBUG_DISPATCH_UNIQUE_SLOTS) {
        if (s_dispatch_unique[slot] == addr) return 1;
        if (s_dispatch_unique[slot] == 0) {
            s_dispatch_unique[slot] = addr;
            return 1;
        }
    }
    return 0;
}

void debug_dispatch_address_clear(void) {
    // The whole table is emptied at once and single addresses are never removed. That keeps each
    // probe chain free of gaps, which is what lets handle_dispatch_check stop at the first empty
    // slot.
    std::memset(s_dispatch_unique, 0, sizeof s_dispatch_unique);
}

// ---- function trace ---------------------------------------------------------

void handle_fntrace_arm(int id, const char* line) {
    char text[32];
    // Read here only to find out whether the key is present. hex_key alone could not tell a
    // missing target from an explicit 0, and 0 is the request to clear the armed targets.
    if (!json_get_str(line, "target", text, sizeof text)) {
        debug_reply_error(id, "missing target");
        return;
    }
    const uint32_t target = hex_key(line, "target", 0);
    if (target == 0) {
        fntrace_arm_clear();
        reply_ok(id);
        return;
    }
    fntrace_arm(target);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target,
                          unsigned(fntrace_arm_count()));
}

void handle_fntrace_arm_clear(int id, const char*) {
    fntrace_arm_clear();
    reply_ok(id);
}

void handle_fntrace_armed(int id, const char*) {
    constexpr size_t kSize = 2048;
    char* buf = static_cast<char*>(std::malloc(kSize));
    if (!buf) {
        debug_reply_error(id, "oom");
        return;
    }
    uint32_t targets[32];
    // Held between 0 and 32, the size of the local array, whatever the trace reports.
    const int n = std::min(std::max(fntrace_arm_count(), 0), 32);
    for (int i = 0; i < n; ++i) targets[i] = fntrace_arm_get(i);
    int at = std::snprintf(buf, kSize, "{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":", id, unsigned(n));
    size_t pos = at > 0 ? size_t(at) : 0;
    // The limit passed in is two bytes short of the buffer, which leaves room for the closing
    // brace and the terminator written next.
    append_word_array(buf, kSize - 2, &pos, targets, unsigned(n));
    buf[pos++] = '}';
    buf[pos] = 0;
    debug_server_send_line(buf);
    std::free(buf);
}

void handle_fntrace_clear(int id, const char*) {
    fntrace_clear();
    reply_ok(id);
}

void handle_fntrace_dump(int id, const char* line) {
    const uint32_t target_lo = hex_key(line, "target_lo", 0);
    const uint32_t target_hi = hex_key(line, "target_hi", 0xFFFFFFFFu);
    uint64_t seq_lo = 0, seq_hi = 0;
    const bool has_lo = num_key(line, "seq_lo", &seq_lo);
    const bool has_hi = num_key(line, "seq_hi", &seq_hi);
    const int count = clamp_int(json_get_int(line, "count", 256), 1, int(FNTRACE_RING_N));

    const uint64_t total = g_fntrace_seq;
    const uint64_t available = std::min<uint64_t>(total, FNTRACE_RING_N);
    const uint64_t oldest = total - available;
    const bool window = has_lo || has_hi;
    uint64_t lo = 0, hi = 0;
    if (window) {
        // seq_hi counts only from 1 up to total; any other value means the end of the trace. The
        // start is raised to the oldest record held and then capped at hi, so hi - lo cannot wrap:
        // with total 1000, a seq_lo of 2000 gives 1000 for both and an empty list.
        hi = (has_hi && seq_hi >= 1 && seq_hi <= total) ? seq_hi : total;
        lo = std::min(hi, std::max(has_lo ? seq_lo : 0, oldest));
    }

    DebugText t(4u << 20);
    t.add_keep(0,
          "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
          "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
          id, (unsigned long long)total, (unsigned long long)available, (unsigned long long)lo,
          (unsigned long long)hi, target_lo, target_hi, unsigned(fntrace_arm_count()));
    if (!t.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    const FntraceEntry* ring = g_fntrace_ring;
    int written = 0;
    // A window is walked in full between its bounds; without one, everything the ring still holds
    // is searched until count records match.
    const uint64_t steps = !ring ? 0 : window ? hi - lo : available;
    for (uint64_t i = 0; i < steps && written < count; ++i) {
        // With a window the order is oldest first. Without one it is newest first, so count keeps
        // the latest matches: with total 1000 the first slot read is that of sequence 999. The
        // number is computed here because the slot carries none.
        const uint64_t seq = window ? lo + i : total - 1 - i;
        const FntraceEntry& e = ring[seq % FNTRACE_RING_N];
        // The upper bound is exclusive, so a single address is selected with target_hi one above
        // target_lo.
        if (e.addr < target_lo || e.addr >= target_hi) continue;
        // 0x3FFF00 is 256 bytes below the 4 MiB size of the buffer, so the listing ends before the
        // closing text could run out of room.
        if (t.size() > 0x3FFF00u) break;
        if (!t.add_keep(
                kCloseRoom,
                "%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                sep(written), (unsigned long long)seq, e.addr, e.ra, e.a[0], e.a[1], e.a[2], e.a[3], e.s3,
                e.sp, e.frame))
            break;
        ++written;
    }
    t.add_keep(0, "],\"emitted\":%d}\n", written);
    send_text(id, t);
}

// ---- entry and exit rings ---------------------------------------------------

void handle_fn_filter(int id, const char* line) {
    catch_up();
    // A bound missing from the request keeps its current value, so one end can be moved alone. The
    // filter becomes active in either case, even when neither key is given.
    s_filter.lo = hex_key(line, "lo", s_filter.lo);
    s_filter.hi = hex_key(line, "hi", s_filter.hi);
    s_filter.active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":%d}\n", id,
                          s_filter.lo, s_filter.hi, s_filter.active);
}

void handle_fn_disable(int id, const char*) {
    catch_up();
    s_filter.active = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}\n", id);
}

void handle_fn_clear(int id, const char*) {
    catch_up();
    if (FnEntryRecord* ring = s_fn_entry)
        zero_ring(ring, size_t(DEBUG_FN_ENTRY_SLOTS) * sizeof(FnEntryRecord));
    // The entry sequence starts again from 0, so numbers from before the clear will be used a
    // second time.
    __atomic_store_n(&s_fn_entry_seq, uint64_t(0), __ATOMIC_RELEASE);
    DebugRing* exit_ring = debug_ring(DEBUG_RING_FN_EXIT);
    // The slot pointer is tested directly instead of going through exit_slots, so a ring that has
    // no storage yet is not an error here; only its sequence and head are reset.
    if (exit_ring->slots && exit_ring->record_bytes)
        zero_ring(exit_ring->slots, size_t(exit_ring->capacity) * exit_ring->record_bytes);
    exit_ring->seq = 0;
    exit_ring->head = 0;
    // Only the counters are reset; the filter's range and active state outlive a clear.
    s_counters = DebugFnCallCounters{};
    reply_ok(id);
}

void handle_fn_stats(int id, const char*) {
    catch_up();
    const DebugFnCallCounters& c = s_counters;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,"
        "\"unmatched_returns\":%llu,\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":%llu,"
        "\"exit_capacity\":%llu,\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,"
        "\"direct_seen\":%llu,\"direct_no_cpu\":%llu,\"direct_filtered\":%llu}\n",
        id, (unsigned long long)s_fn_entry_seq, (unsigned long long)debug_ring(DEBUG_RING_FN_EXIT)->seq,
        c.stack_top, (unsigned long long)c.unmatched_returns, (unsigned long long)c.stack_overflows,
        (unsigned long long)c.tail_calls, (unsigned long long)DEBUG_FN_ENTRY_SLOTS,
        (unsigned long long)DEBUG_FN_EXIT_SLOTS, s_filter.lo, s_filter.hi, s_filter.active,
        (unsigned long long)c.direct_seen, (unsigned long long)c.direct_no_cpu,
        (unsigned long long)c.direct_filtered);
}

void handle_fn_entry_dump(int id, const char* line) {
    const FnEntryRecord* ring = s_fn_entry;
    if (!ring) {
        debug_reply_error(id, "not initialized");
        return;
    }
    // The sequence is read once, so the header and the loop work on the same window.
    const FnWindow w = fn_dump_parse(line, s_fn_entry_seq, DEBUG_FN_ENTRY_SLOTS);
    DebugText t(size_t(w.count) * 640 + 256);
    add_window_header(t, id, w);
    if (!t.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    int written = 0;
    for (uint64_t seq = w.lo; seq < w.hi && written < w.count; ++seq) {
        // Each record is allowed 640 bytes, and the loop ends when less than that is free.
        if (t.room() < 640) break;
        const FnEntryRecord& r = ring[seq % DEBUG_FN_ENTRY_SLOTS];
        if (r.func < w.addr_lo || r.func >= w.addr_hi) continue;
        if (!add_entry_record(t, written, r, true)) break;
        ++written;
    }
    t.add_keep(0, "],\"emitted\":%d}", written);
    send_text(id, t);
}

void handle_fn_exit_dump(int id, const char* line) {
    const char* error = nullptr;
    const FnExitRecord* slots = exit_slots(&error);
    if (!slots) {
        // The text was set by exit_slots and tells a ring that was never set up from one whose
        // storage could not be had.
        debug_reply_error(id, error);
        return;
    }
    const DebugRing* ring = debug_ring(DEBUG_RING_FN_EXIT);
    // The window is built from the ring's actual capacity, the same number that selects the slot
    // in the loop below.
    const FnWindow w = fn_dump_parse(line, ring->seq, ring->capacity);
    DebugText t(size_t(w.count) * 512 + 256);
    add_window_header(t, id, w);
    if (!t.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    int written = 0;
    for (uint64_t seq = w.lo; seq < w.hi && written < w.count; ++seq) {
        if (t.room() < 512) break;
        const FnExitRecord& r = slots[seq % ring->capacity];
        if (r.func < w.addr_lo || r.func >= w.addr_hi) continue;
        if (!t.add_keep(
                kCloseRoom,
                "%s{\"seq\":%llu,\"entry_seq\":%llu,\"func\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
                "\"depth\":%u,\"frame\":%u}",
                sep(written), (unsigned long long)r.seq, (unsigned long long)r.entry_seq, r.func, r.v0, r.v1,
                r.depth, r.frame))
            break;
        ++written;
    }
    t.add_keep(0, "],\"emitted\":%d}", written);
    send_text(id, t);
}

void handle_fn_entry_tail(int id, const char* line) {
    const FnEntryRecord* ring = s_fn_entry;
    if (!ring) {
        debug_reply_error(id, "not initialized");
        return;
    }
    const uint64_t count = uint64_t(clamp_int(json_get_int(line, "count", 64), 1, 256));
    const uint64_t total = s_fn_entry_seq;
    const uint64_t oldest = total > DEBUG_FN_ENTRY_SLOTS ? total - DEBUG_FN_ENTRY_SLOTS : 0;
    // A count that reaches the total starts at 0, which also keeps the subtraction from wrapping.
    // For count 64, a total of 10 starts at 0 and a total of 1000 starts at 936, unless oldest is
    // later.
    const uint64_t start = count >= total ? 0 : std::max(oldest, total - count);
    // The buffer is 512 bytes longer than this limit, which leaves room for the record being added
    // and for the closing text.
    const size_t stop_at = size_t(count) * 512 - 256;
    DebugText t(size_t(count) * 512 + 256);
    t.add_keep(0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    if (!t.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    int written = 0;
    for (uint64_t seq = start; seq < total; ++seq) {
        if (t.size() >= stop_at) break;
        const FnEntryRecord& r = ring[seq % DEBUG_FN_ENTRY_SLOTS];
        if (r.seq != seq) continue;  // a slot of another generation
        if (!add_entry_record(t, written, r, false)) break;
        ++written;
    }
    t.add_keep(0, "],\"emitted\":%d}", written);
    send_text(id, t);
}

// ---- dispatch tail and stack domains ----------------------------------------

void handle_disp_ring(int id, const char* line) {
    const uint64_t want = uint64_t(clamp_int(json_get_int(line, "count", 64), 1, int(FNTRACE_DISP_TAIL_N)));
    const uint64_t total = g_disp_tail_seq;
    // Never more than the number of dispatches so far, so total - n below cannot wrap and an empty
    // ring gives an empty list.
    const uint64_t n = std::min(want, total);
    // Reckons 130 bytes for each record. The buffer is 200 bytes longer than this limit, so that
    // much is free whenever a record is started.
    const size_t stop_at = size_t(n) * 130 + 56;
    DebugText t(size_t(n) * 130 + 256);
    t.add_keep(0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    if (!t.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    int written = 0;
    for (uint64_t seq = total - n; seq < total; ++seq) {
        if (t.size() >= stop_at) break;
        const FntraceDispTail& d = g_disp_tail[seq % FNTRACE_DISP_TAIL_N];
        if (!t.add_keep(
                kCloseRoom,
                "%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
                sep(written), (unsigned long long)seq, (unsigned long long)d.cycle, d.addr, d.ra, d.sp))
            break;
        ++written;
    }
    t.add_keep(0, "]}");
    send_text(id, t);
}

void handle_sp_ring(int id, const char* line) {
    const uint64_t want = uint64_t(clamp_int(json_get_int(line, "count", 64), 1, int(FNTRACE_SPDOM_N)));
    // Read once, so the total in the header and the end of the walk agree.
    const uint64_t total = g_spdom_seq;
    const uint64_t n = std::min(want, total);
    const size_t stop_at = size_t(n) * 200;
    DebugText t(size_t(n) * 200 + 256);
    t.add_keep(0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    if (!t.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    int written = 0;
    for (uint64_t seq = total - n; seq < total; ++seq) {
        if (t.size() >= stop_at) break;
        const FntraceSpDom& d = g_spdom_ring[seq % FNTRACE_SPDOM_N];
        if (!t.add_keep(kCloseRoom,
                   "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\","
                   "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
                   sep(written), (unsigned long long)d.seq, (unsigned long long)d.cycle, d.frame, d.prev_sp,
                   d.new_sp, d.addr, d.ra, d.thread))
            break;
        ++written;
    }
    t.add_keep(0, "]}");
    send_text(id, t);
}

// ---- dispatch statistics ----------------------------------------------------

void handle_dispatch_stats(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%d,"
        "\"segment_miss_total\":%llu,\"segment_miss_unique\":%u}",
        id, (unsigned long long)g_dispatch_static_hits, (unsigned long long)crash_trace_unknown_seq_get(),
        debug_unknown_unique_count(), (unsigned long long)psx_segment_miss_total(),
        psx_segment_miss_unique());
}

void handle_dispatch_check(int id, const char* line) {
    uint64_t value = 0;
    num_key(line, "addr", &value);
    // Larger values saturate at 32 bits, as in hex_key. A missing key leaves 0, which is reported
    // as not found because the table cannot hold it.
    const uint32_t addr = value > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(value);
    bool found = false;
    // The start slot and the step must stay the same as in debug_dispatch_address_add, otherwise
    // stored addresses would be missed.
    uint32_t slot = (addr / 4) % DEBUG_DISPATCH_UNIQUE_SLOTS;
    for (uint32_t n = 0; n < DEBUG_DISPATCH_UNIQUE_SLOTS;
         ++n, slot = (slot + 1) % DEBUG_DISPATCH_UNIQUE_SLOTS) {
        const uint32_t held = s_dispatch_unique[slot];
        // An empty slot ends the search: had the address been added, it would sit in this slot or
        // an earlier one of the chain.
        if (held == 0) break;
        if (held == addr) {
            found = true;
            break;
        }
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":0}\n", id, addr,
                          found ? "true" : "false");
}

void handle_dispatch_tail(int id, const char* line) {
    char unused[32];
    json_get_str(line, "count", unused, sizeof unused);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[", id);
    debug_server_send_line("]}\n");
}

void handle_segment_misses(int id, const char* line) {
    const int tail = json_get_int(line, "tail", 0);
    const uint64_t total = psx_segment_miss_total();
    DebugText t(512u << 10);
    t.add_keep(0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,", id, (unsigned long long)total,
          psx_segment_miss_unique());
    if (!t.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    int written = 0;
    // No tail, 0 or a negative number selects the summary with one line per place; a positive tail
    // selects the newest single records.
    if (tail < 1) {
        constexpr uint32_t kMax = 200;
        uint32_t pc[kMax], home[kMax], kind[kMax];
        uint64_t hits[kMax];
        // Capped once more at the array size, so the loop stays inside the four arrays whatever
        // count is returned.
        const uint32_t n = std::min(psx_segment_miss_summary(pc, home, hits, kind, kMax), kMax);
        t.add_keep(0, "\"summary\":[");
        for (uint32_t i = 0; i < n; ++i) {
            if (t.size() >= 524176u) break;
            if (!t.add_keep(kCloseRoom, "%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}",
                       sep(written), pc[i], home[i], (unsigned long long)hits[i],
                       psx_segment_miss_kind_name(kind[i])))
                break;
            ++written;
        }
    } else {
        // The smallest of the request, the total and the ring size. The tail member of the reply
        // therefore shows how many records are looked at, which may be fewer than were asked for.
        const uint64_t n =
            std::min<uint64_t>(std::min<uint64_t>(uint64_t(tail), total), PSX_SEGMENT_MISS_RING);
        t.add_keep(0, "\"tail\":%d,\"entries\":[", int(n));
        for (uint64_t seq = total - n; seq < total; ++seq) {
            if (t.size() >= 524128u) break;
            // Zeroed for each record, so nothing carries over from the one before if the reader
            // leaves a field unset.
            PsxSegmentMissRecord r{};
            psx_segment_miss_get(&r, seq);
            if (!t.add_keep(kCloseRoom,
                       "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%"
                       "08X\","
                       "\"frame\":%u,\"kind\":\"%s\"}",
                       sep(written), (unsigned long long)r.seq, r.address, r.home, r.ra, r.sp, r.frame,
                       psx_segment_miss_kind_name(r.kind)))
                break;
            ++written;
        }
    }
    t.add_keep(0, "]}\n");
    send_text(id, t);
}

void handle_unknown_dispatch_log(int id, const char* line) {
    const int tail = json_get_int(line, "tail", 0);
    const uint64_t total = crash_trace_unknown_seq_get();
    DebugText t(2u << 20);
    t.add_keep(0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,", id, (unsigned long long)total,
          debug_unknown_unique_count());
    if (!t.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    int written = 0;
    if (tail < 1) {
        t.add_keep(0, "\"summary\":[");
        UnknownDispatchTarget* table = debug_unknown_unique_table();
        // Each round picks the target with the highest remaining count, which lists up to 200
        // targets in falling order without sorting the table. Counts of 5, 9 and 9 come out as 9,
        // 9, 5.
        for (int round = 0; round < 200 && t.size() <= 2097024u; ++round) {
            UnknownDispatchTarget* best = nullptr;
            for (uint32_t i = 0; i < DEBUG_UNKNOWN_UNIQUE_SLOTS; ++i)
                if (table[i].count > (best ? best->count : 0)) best = &table[i];
            if (!best) break;
            if (!t.add_keep(kCloseRoom, "%s{\"phys\":\"0x%08X\",\"count\":%llu}", sep(written), best->phys,
                       (unsigned long long)best->count))
                break;
            ++written;
            // Takes the target out of the following rounds. This uses up the live table, which is
            // why it has to be rebuilt below before the handler returns.
            best->count = 0;
        }
        // Recount from the ring window, so the next summary starts from it.
        debug_unknown_unique_clear();
        // Only records still in the ring can be counted again. A target whose hits have all left
        // the ring is missing from the next summary, and one with older hits shows a lower count,
        // so two summaries in a row can differ without any new miss.
        const uint64_t m = std::min<uint64_t>(total, DEBUG_UNKNOWN_RING_SLOTS);
        for (uint64_t seq = total - m; seq < total; ++seq) {
            UnknownDispatchRecord r{};
            crash_trace_unknown_get(&r, uint16_t(seq % DEBUG_UNKNOWN_RING_SLOTS));
            debug_unknown_unique_add(r.phys);
        }
    } else {
        // This branch only reads the ring; the table of unique targets and its counts stay as they
        // are.
        const uint64_t n =
            std::min<uint64_t>(std::min<uint64_t>(uint64_t(tail), DEBUG_UNKNOWN_RING_SLOTS), total);
        t.add_keep(0, "\"tail\":%d,\"entries\":[", int(n));
        for (uint64_t seq = total - n; seq < total; ++seq) {
            if (t.size() >= 2096897u) break;
            UnknownDispatchRecord r{};
            crash_trace_unknown_get(&r, uint16_t(seq % DEBUG_UNKNOWN_RING_SLOTS));
            if (!t.add_keep(kCloseRoom,
                       "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":"
                       "\"0x%08X\","
                       "\"a1\":\"0x%08X\",\"frame\":%u}",
                       sep(written), (unsigned long long)r.seq, r.addr, r.phys, r.ra, r.a0, r.a1, r.frame))
                break;
            ++written;
        }
    }
    t.add_keep(0, "]}\n");
    send_text(id, t);
}

}  // extern "C"
