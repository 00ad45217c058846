/* MMIO access traces: the read recorder behind the bus hook and the commands
 * over the two rings and the read-trace range list.
 *
 * Design notes:
 * - The bus calls debug_server_trace_mmio_read on every I/O-register read.
 *   Until init has run it costs one test of s_rtrace_live; only then are the
 *   server, the command state and the ranges looked at.
 * - Reads made by a command handler are not guest accesses and are skipped.
 * - A dump is one line in one heap buffer of count x 512 + 256 bytes. A
 *   record is under 512 bytes and the head under 256, so the text never
 *   outgrows the buffer; snprintf still bounds every write. */
#include "debug/debug_mmio.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_hooks.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "runtime/core/bus_deps.h"
#include "runtime/core/psx_io.h"

namespace {

// Drops the top three address bits, so 0x9F801070 and 0xBF801070 both become 0x1F801070 and one
// range covers every mirror of a register.
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr int kDumpDefaultCount = 65536;
constexpr size_t kDumpBufMax = 134217728;  // 128 MiB
constexpr size_t kDumpSlack = 256;

MmioRange s_ranges[DEBUG_MMIO_RTRACE_MAX_RANGES];
// Entries 0 to s_range_count - 1 are in use. Arming appends and there is no single removal; the
// list shrinks only when an init or the test reset replaces it.
int s_range_count;
uint32_t s_seen_generation;
int s_rtrace_live;  // init has run: the read hook looks further

// Replaces the whole list with the ranges from the init switches, so those added by rtrace_arm do
// not survive a new init. Bounds are stored already masked, which lets the recorder mask only the
// incoming address.
void apply_init(const DebugInitSwitches* sw) {
    s_seen_generation = sw->generation;
    std::memset(s_ranges, 0, sizeof s_ranges);
    s_range_count = 0;
    for (int i = 0; i < sw->mmio_rtrace_count && i < DEBUG_MMIO_RTRACE_MAX_RANGES; i++) {
        s_ranges[i].lo = sw->mmio_rtrace_lo[i] & kPhysMask;
        s_ranges[i].hi = sw->mmio_rtrace_hi[i] & kPhysMask;
        s_range_count++;
    }
    s_rtrace_live = 1;
}

// Called ahead of any use of the ranges. A changed generation means an init has run since, and
// applying it also sets s_rtrace_live, so the hook can go live without debug_mmio_init.
void catch_up() {
    const DebugInitSwitches* sw = debug_server_init_switches();
    if (sw->generation != s_seen_generation) apply_init(sw);
}

void reply_ok(int id) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// "hex" key: an optional 0x/0X prefix, then base 16, saturating at 32 bits.
bool hex_key(const char* line, const char* key, uint32_t* out) {
    char text[32];
    const char* p = json_get_str(line, key, text, sizeof text);
    if (!p) return false;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    // Text without hex digits parses as 0 and still returns true: the result says the key was
    // present, not that it held a number.
    const unsigned long long v = std::strtoull(p, nullptr, 16);
    *out = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
    return true;
}

// Zeroes a ring's slots, skipping pages that are zero already so untouched
// pages stay unmapped.
void zero_slots(void* slots, size_t bytes) {
    auto* b = static_cast<unsigned char*>(slots);
    constexpr size_t kChunk = 4096;
    for (size_t at = 0; at < bytes; at += kChunk) {
        const size_t n = bytes - at < kChunk ? bytes - at : kChunk;
        // If the first byte is zero and every byte equals its successor, the whole chunk is zero.
        // Comparing the chunk with itself shifted by one tests that without writing; for a
        // one-byte chunk the compare length is 0.
        if (b[at] == 0 && std::memcmp(b + at, b + at + 1, n - 1) == 0) continue;
        std::memset(b + at, 0, n);
    }
}

void clear_ring(DebugRingId id) {
    DebugRing* r = debug_ring(id);
    // Both counters go back together because the dump works out the oldest slot from the pair.
    // Numbering restarts at 0, and a ring without slots yet has only its counters reset.
    r->seq = 0;
    r->head = 0;
    if (r->slots && r->record_bytes) zero_slots(r->slots, size_t(r->capacity) * r->record_bytes);
}

// Formatted appends into a fixed buffer, cut at its end.
struct DumpText {
    char* buf;
    size_t cap;
    size_t len = 0;

    void fmt(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (len + 1 >= cap) return;
        va_list ap;
        va_start(ap, format);
        const int n = std::vsnprintf(buf + len, cap - len, format, ap);
        va_end(ap);
        if (n < 0) return;
        // On truncation len stops at cap - 1, on the terminator. With cap 256 and len 250, a
        // 10-character append stores 5 characters and len becomes 255; later calls then return at
        // once.
        len += size_t(n) < cap - len ? size_t(n) : cap - len - 1;
    }
};

// The ring-window dump shared by rtrace_dump and mmio_dump.
void dump_ring(int id, const char* line, DebugRingId ring_id, const char* missing) {
    const DebugRing* ring = debug_ring(ring_id);
    if (!ring->set_up) {
        debug_reply_error(id, missing);
        return;
    }
    uint32_t want_addr = 0;
    const bool addr_on = hex_key(line, "addr", &want_addr);
    // A negative bound switches that side of the filter off. Both bounds are inclusive, so equal
    // values select a single frame.
    const int frame_lo = json_get_int(line, "frame_lo", -1);
    const int frame_hi = json_get_int(line, "frame_hi", -1);
    int count = json_get_int(line, "count", kDumpDefaultCount);
    count = count < 1 ? 1 : count > int(DEBUG_MMIO_TRACE_SLOTS) ? int(DEBUG_MMIO_TRACE_SLOTS) : count;
    const bool newest = json_get_int(line, "newest", 0) != 0;

    size_t cap = size_t(count) * 512 + kDumpSlack;
    if (cap > kDumpBufMax) cap = kDumpBufMax;
    // The scan adds no further record once the text reaches this length, 256 bytes before the
    // buffer's end. A count of 1 gives a 768-byte buffer and a budget of 512.
    const size_t budget = cap - kDumpSlack;
    char* buf = static_cast<char*>(std::malloc(cap));
    if (!buf) {
        debug_reply_error(id, "oom");
        return;
    }
    // The fallback keeps the modulo operations below from dividing by zero while the ring reports
    // no capacity.
    const uint64_t capacity = ring->capacity ? ring->capacity : DEBUG_MMIO_TRACE_SLOTS;
    const uint64_t total = ring->seq;
    const uint32_t available = uint32_t(total < capacity ? total : capacity);
    const MmioTraceRecord* slots = nullptr;
    // Slots are requested only when something was recorded. For an empty ring the pointer stays
    // null, the loop does not run and the reply has an empty entries list.
    if (total > 0) {
        slots = static_cast<const MmioTraceRecord*>(debug_ring_slots(ring_id, sizeof(MmioTraceRecord)));
        if (!slots) {
            std::free(buf);
            debug_reply_error(id, "oom");
            return;
        }
    }
    DumpText t{buf, cap};
    t.fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%u,\"entries\":[", id, total,
          available);
    // Until the ring wraps, the oldest record is in slot 0; afterwards it is at head, the next
    // slot to be overwritten. With capacity 4 and 6 records, head is 2: oldest-first visits slots
    // 2, 3, 0, 1 (seq 2 to 5) and newest-first visits 1, 0, 3, 2. Adding capacity before
    // subtracting keeps the unsigned index from wrapping below zero.
    const uint64_t oldest = total < capacity ? 0 : ring->head % capacity;
    uint32_t emitted = 0;
    // The count limits records emitted, not slots scanned, so filtered-out records do not use it
    // up.
    for (uint32_t i = 0; slots && i < available && emitted < uint32_t(count); i++) {
        if (t.len >= budget) break;
        const uint64_t slot =
            newest ? (ring->head % capacity + capacity - 1 - i) % capacity : (oldest + i) % capacity;
        const MmioTraceRecord& r = slots[slot];
        // An exact match on the address as stored; neither side is masked here.
        if (addr_on && r.addr != want_addr) continue;
        if (frame_lo >= 0 && int32_t(r.frame) < frame_lo) continue;
        if (frame_hi >= 0 && int32_t(r.frame) > frame_hi) continue;
        t.fmt(
            "%s{\"seq\":%" PRIu64
            ",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
            "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
            "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"i_stat\":\"0x%08X\","
            "\"i_mask\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
            emitted ? "," : "", r.seq, r.addr, r.val, r.func, r.pc, r.cpu_pc, r.ra, r.sp, r.a0, r.a1, r.a2,
            r.a3, r.sr, r.epc, r.i_stat, r.i_mask, r.frame, unsigned(r.w));
        emitted++;
    }
    t.fmt("],\"emitted\":%u}", emitted);
    debug_server_send_line(buf);
    std::free(buf);
}

// Sequence numbers start at 0, so after capacity + 10 records the oldest kept is 10 and the newest
// is capacity + 9. An empty ring reports 0 for both, as does a ring with one record; total tells
// them apart.
void ring_stats(int id, DebugRingId ring_id, int ranges) {
    const DebugRing* ring = debug_ring(ring_id);
    const uint64_t total = ring->set_up ? ring->seq : 0;
    const uint64_t capacity = DEBUG_MMIO_TRACE_SLOTS;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"capacity\":%d,\"oldest_seq\":%" PRIu64
        ",\"newest_seq\":%" PRIu64 ",\"ranges\":%d}",
        id, total, int(capacity), total < capacity ? 0 : total - capacity, total ? total - 1 : 0, ranges);
}

}  // namespace

extern "C" {

void debug_mmio_init(void) {
    apply_init(debug_server_init_switches());
}

void debug_mmio_reset_for_tests(void) {
    std::memset(s_ranges, 0, sizeof s_ranges);
    s_range_count = 0;
    s_rtrace_live = 0;
    // Taking the current generation as seen stops the next catch_up from reapplying it, so the
    // hook stays off until another init.
    s_seen_generation = debug_server_init_switches()->generation;
}

// Returns the live table, not a copy; only the first *count entries are meaningful, and count may
// be null.
const MmioRange* debug_mmio_rtrace_ranges(int* count) {
    catch_up();
    if (count) *count = s_range_count;
    return s_ranges;
}

void debug_mmio_rtrace_record(uint32_t phys, uint32_t value, uint32_t width) {
    if (!debug_server_active() || debug_reply_in_command()) return;
    catch_up();
    const uint32_t p = phys & kPhysMask;
    bool hit = false;
    // Ranges are half-open: lo matches, hi does not, and lo equal to hi matches nothing. Only the
    // start address of the read is tested, whatever its width. Overlapping ranges still give one
    // record, as the loop stops at the first hit.
    for (int i = 0; i < s_range_count && !hit; i++) hit = p >= s_ranges[i].lo && p < s_ranges[i].hi;
    if (!hit) return;
    DebugRing* ring = debug_ring(DEBUG_RING_MMIO_RTRACE);
    auto* slots =
        static_cast<MmioTraceRecord*>(debug_ring_slots(DEBUG_RING_MMIO_RTRACE, sizeof(MmioTraceRecord)));
    if (!slots || ring->capacity == 0) return;
    MmioTraceRecord& r = slots[ring->head % ring->capacity];
    const CPUState* cpu = debug_cpu_ptr;
    r.seq = ring->seq;
    // Kept as the bus passed it, without the mask used for the range test.
    r.addr = phys;
    r.val = value;
    r.func = g_debug_current_func_addr;
    r.pc = g_debug_last_store_pc;
    // Without a CPU context the register fields are written as 0, so a reused slot keeps nothing
    // from its earlier record.
    r.cpu_pc = cpu ? cpu->pc : 0;
    r.ra = cpu ? cpu->gpr[31] : 0;
    r.sp = cpu ? cpu->gpr[29] : 0;
    r.a0 = cpu ? cpu->gpr[4] : 0;
    r.a1 = cpu ? cpu->gpr[5] : 0;
    r.a2 = cpu ? cpu->gpr[6] : 0;
    r.a3 = cpu ? cpu->gpr[7] : 0;
    r.sr = cpu ? cpu->cop0[PSX_CPU_SR] : 0;
    r.epc = cpu ? cpu->cop0[PSX_CPU_EPC] : 0;
    r.i_stat = i_stat;
    r.i_mask = i_mask;
    r.frame = uint32_t(s_frame_count);
    r.w = uint8_t(width);
    // head wraps at capacity while seq keeps counting, which is how readers tell a wrapped ring
    // from a partly filled one.
    ring->head = (ring->head + 1) % ring->capacity;
    ring->seq++;
}

// The bus's read hook: one flag test until the server has been set up.
void debug_server_trace_mmio_read(uint32_t phys, uint32_t value, uint32_t width) {
    if (__builtin_expect(!s_rtrace_live, 1)) return;
    debug_mmio_rtrace_record(phys, value, width);
}

void handle_rtrace_arm(int id, const char* line) {
    catch_up();
    if (s_range_count >= DEBUG_MMIO_RTRACE_MAX_RANGES) {
        debug_reply_error(id, "max ranges reached");
        return;
    }
    uint32_t lo = 0, hi = 0;
    if (!hex_key(line, "lo", &lo)) {
        debug_reply_error(id, "missing lo");
        return;
    }
    if (!hex_key(line, "hi", &hi)) {
        debug_reply_error(id, "missing hi");
        return;
    }
    // The slot is claimed only after both keys have parsed, so a rejected request leaves the list
    // unchanged. The reply shows the masked bounds, which may differ from those sent.
    const int slot = s_range_count++;
    s_ranges[slot].lo = lo & kPhysMask;
    s_ranges[slot].hi = hi & kPhysMask;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                          s_ranges[slot].lo, s_ranges[slot].hi);
}

void handle_rtrace_ranges(int id, const char*) {
    catch_up();
    // The reply is built from several sends that together form one JSON object.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s_range_count);
    for (int i = 0; i < s_range_count; i++) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, s_ranges[i].lo,
                              s_ranges[i].hi);
    }
    debug_server_send_line("]}");
}

void handle_rtrace_dump(int id, const char* line) {
    catch_up();
    dump_ring(id, line, DEBUG_RING_MMIO_RTRACE, "rtrace not initialized");
}

void handle_rtrace_stats(int id, const char*) {
    catch_up();
    ring_stats(id, DEBUG_RING_MMIO_RTRACE, s_range_count);
}

void handle_rtrace_clear(int id, const char*) {
    catch_up();
    // Only the records go; the armed ranges stay and recording continues from seq 0.
    clear_ring(DEBUG_RING_MMIO_RTRACE);
    reply_ok(id);
}

void handle_mmio_dump(int id, const char* line) {
    catch_up();
    dump_ring(id, line, DEBUG_RING_MMIO_TRACE, "mmio trace not initialized");
}

void handle_mmio_clear(int id, const char*) {
    clear_ring(DEBUG_RING_MMIO_TRACE);
    reply_ok(id);
}

}  // extern "C"
