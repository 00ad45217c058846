/* Write-trace commands and the main ring's store recorder.
 *
 * Design notes:
 * - Listings are built in one buffer per reply. A record goes in only when it
 *   fits whole and leaves room for the closing text, so a reply is always one
 *   complete JSON line even when the budget cuts it short.
 * - The range list follows the init generation: the first handler after an
 *   init (or the init hook itself) installs the 22 defaults.
 * - The page bitmap is rebuilt on every change of the list; the bus sees a
 *   page bit only for a page that some range touches, and the note then
 *   checks the ranges exactly.
 * - Resets zero only the slots a ring has used: the others were never
 *   written and are still the allocation's zero pages. */
#include "debug/debug_wtrace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_hooks.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "runtime/core/dma.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/exec/psx_bios_backend.h"

extern "C" {
// Nonzero when some usable range reaches RAM and the main ring exists. It is worked out only in
// rebuild_page_bits, so the ring has to be allocated before the list is installed or changed for
// the flag to come up.
int g_debug_wtrace_store_armed;
// One bit for each 4 KiB page, 64 words of 32 bits. Page p sits in word p >> 5 at bit p & 31:
// address 0x79EB0 is page 0x79 (121), so it is bit 25 of word 3.
uint32_t g_debug_wtrace_page_bits[64];
}

namespace {

// Must exceed the longest text passed to Text::close. That is the "emitted" tail, which stays
// below 30 characters even with a ten-digit count.
constexpr size_t kCloseRoom = 64;  // kept free for the closing text of a listing
// Drops the top three address bits, so the cached and uncached mirrors meet at one physical
// address: 0x80079EB0 and 0xA0079EB0 both become 0x00079EB0.
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
// Has to match the 64 * 32 bits of g_debug_wtrace_page_bits, because rebuild_page_bits clamps its
// page index with this value and nothing else.
constexpr uint32_t kRamPages = 2048;  // 4 KiB pages of the 8 MiB RAM buffer

// Physical half-open ranges, lo included and hi excluded: {0x7514, 0x7518} watches the four bytes
// 0x7514 to 0x7517.
constexpr WtraceRange kDefaultRanges[DEBUG_WTRACE_DEFAULT_RANGES] = {
    {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04}, {0xE044, 0xE054},   {0x66940, 0x66954}, {0x1B6810, 0x1B6830},
    {0x7514, 0x7518},     {0x7528, 0x7530},   {0x755A, 0x755C},   {0x7520, 0x7524},   {0x74A4, 0x74A8},
    {0x75C0, 0x75C8},     {0x74B8, 0x74C0},   {0x72F0, 0x72F4},   {0xB9D0, 0xB9F0},   {0x66BC0, 0x66BD0},
    {0x97420, 0x97430},   {0xB4E2C, 0xB4E40}, {0xB4E50, 0xB4E68}, {0xB4ECC, 0xB4ED4}, {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60}, {0x7260, 0x7270},
};

// Entries 0 to s_range_count - 1 are live; whatever lies above is leftover. The slot numbers seen
// by clients are plain indexes into this array.
WtraceRange s_ranges[DEBUG_WTRACE_MAX_RANGES];
int s_range_count;
// The init generation for which the defaults were last installed; catch_up compares against it.
uint32_t s_seen_generation;

// ---- range list and the recorder's page bits --------------------------------

void rebuild_page_bits() {
    // Built from nothing each time because ranges may share a page, so removing one range cannot
    // simply clear its bits. Filling a local copy first also means bits of dropped pages vanish
    // with the final copy.
    uint32_t bits[64] = {};
    bool any = false;
    for (int i = 0; i < s_range_count; i++) {
        const WtraceRange& r = s_ranges[i];
        // Skips empty and reversed ranges and those that start at or above 0x800000, the end of
        // the buffer. The lo >= hi test also keeps hi - 1 below from wrapping when hi is 0.
        if (r.lo >= r.hi || r.lo >= kRamPages << 12) continue;
        // The last watched byte is hi - 1, so [0x7000, 0x8000) marks page 7 alone and not page 8.
        // A range running past the buffer is cut at page 2047, which keeps p >> 5 inside the 64
        // words.
        const uint32_t last = (r.hi - 1) >> 12 < kRamPages ? (r.hi - 1) >> 12 : kRamPages - 1;
        for (uint32_t p = r.lo >> 12; p <= last; p++) bits[p >> 5] |= 1u << (p & 31);
        any = true;
    }
    std::memcpy(g_debug_wtrace_page_bits, bits, sizeof bits);
    // Without the main ring there is nowhere to put a record, so the recorder stays unarmed
    // however many ranges are listed.
    g_debug_wtrace_store_armed = any && s_wtrace ? 1 : 0;
}

// Throws away every range a client has set. Storing the generation here is what stops catch_up
// from installing the defaults again on the next command and undoing the client's edits.
void install_defaults() {
    std::memset(s_ranges, 0, sizeof s_ranges);
    std::memcpy(s_ranges, kDefaultRanges, sizeof kDefaultRanges);
    s_range_count = DEBUG_WTRACE_DEFAULT_RANGES;
    s_seen_generation = debug_server_init_switches()->generation;
    rebuild_page_bits();
}

// Has to run before a handler reads or edits the list. If it came after an edit, a pending
// generation change would overwrite that edit with the defaults.
void catch_up() {
    if (debug_server_init_switches()->generation != s_seen_generation) install_defaults();
}

// Overlap test, not containment: a store counts when any of its bytes falls in a range. A word
// store at 0x7558 covers up to 0x755B and so hits {0x755A, 0x755C}, while a store at 0x7518 misses
// {0x7514, 0x7518}. The address must already be a physical offset, since nothing is masked here.
bool in_ranges(uint32_t addr, uint32_t width) {
    for (int i = 0; i < s_range_count; i++)
        if (addr < s_ranges[i].hi && addr + width > s_ranges[i].lo) return true;
    return false;
}

// The RAM value of `width` bytes at the offset, wrapping inside the buffer.
uint32_t ram_value(uint32_t off, uint32_t width) {
    // Little-endian assembly: the bytes 34 12 read with width 2 give 0x1234. The mask is applied
    // to each byte, so a read that crosses the end of the buffer continues at offset 0.
    uint32_t v = 0;
    for (uint32_t i = 0; i < width; i++) v |= uint32_t(g_psx_ram[(off + i) & g_psx_ram_mask]) << (8 * i);
    return v;
}

// ---- request keys and the reply text ----------------------------------------

void reply_ok(int id) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

int clamp_int(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// "hex" key: base 16 (an optional 0x prefix), saturating at 32 bits.
bool hex_key(const char* line, const char* key, uint32_t* out) {
    char text[32];
    // A missing key leaves *out untouched, and hex_or depends on that to keep its default.
    if (!json_get_str(line, key, text, sizeof text)) return false;
    // Parsing stops at the first character that is not a hex digit. Text without any digits yields
    // 0 and still counts as a key that was given.
    const unsigned long long v = std::strtoull(text, nullptr, 16);
    *out = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
    return true;
}

uint32_t hex_or(const char* line, const char* key, uint32_t def) {
    uint32_t v = def;
    hex_key(line, key, &v);
    return v;
}

// The address filter every dump shares: [addr_lo, addr_hi), both masked.
struct AddrFilter {
    // Only the request's bounds are masked; pass compares the record's address as stored. Records
    // therefore need physical addresses to match, and a client may ask with 80079EB0 for a record
    // at 0x79EB0. With no addr_hi the bound becomes 0x1FFFFFFF.
    uint32_t lo, hi;
    explicit AddrFilter(const char* line)
        : lo(hex_or(line, "addr_lo", 0) & kPhysMask), hi(hex_or(line, "addr_hi", 0xFFFFFFFFu) & kPhysMask) {}
    bool pass(uint32_t addr) const { return lo <= addr && addr < hi; }
};

// A fixed-size reply buffer that never grows. Allocation can fail, so ok() must be checked before
// text() is sent; add and close on a failed buffer do nothing. Copying is deleted because the
// destructor frees the one pointer.
class Text {
public:
    explicit Text(size_t cap) : p_(static_cast<char*>(std::malloc(cap))), cap_(cap) {
        if (p_) p_[0] = '\0';
    }
    ~Text() { std::free(p_); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    bool ok() const { return p_ != nullptr; }
    size_t len() const { return len_; }
    const char* text() const { return p_; }
    // Appends the whole piece or nothing, keeping the closing room free.
    __attribute__((format(printf, 2, 3))) bool add(const char* fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        const bool done = put(kCloseRoom, fmt, ap);
        va_end(ap);
        return done;
    }
    // The closing text, which may use the kept room.
    __attribute__((format(printf, 2, 3))) void close(const char* fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        // The result can be ignored: as long as the pieces before it went through add, at least
        // kCloseRoom bytes are still free.
        put(0, fmt, ap);
        va_end(ap);
    }

private:
    bool put(size_t keep, const char* fmt, va_list ap) {
        // Besides the null buffer, this catches the case where the subtraction below would wrap
        // around to a huge unsigned size.
        if (!p_ || cap_ <= len_ + keep) return false;
        // Room counts the terminating NUL. With cap 100, len 30 and keep 64 the room is 6, enough
        // for a piece of five characters.
        const size_t room = cap_ - len_ - keep;
        const int n = std::vsnprintf(p_ + len_, room, fmt, ap);
        // vsnprintf returns the length it wanted to write, so a result equal to or above the room
        // means the piece was cut. Putting the NUL back at the old length hides the partial text,
        // and len_ has not moved.
        if (n < 0 || size_t(n) >= room) {
            p_[len_] = '\0';
            return false;
        }
        len_ += size_t(n);
        return true;
    }
    char* p_;
    size_t cap_;
    size_t len_ = 0;
};

// Takes the number of elements already written, which callers raise only after a successful add.
// The comma therefore belongs to the element that follows, and a refused element leaves no stray
// comma behind.
const char* sep(unsigned emitted) {
    return emitted ? "," : "";
}

const char* flag(bool on) {
    return on ? "true" : "false";
}

// One store record as a listing element, whole or not at all. The boot
// listing leaves out the saved registers s0..s5 and the DMA channel.
bool add_store_record(Text& t, unsigned emitted, const WtraceRecord& r, bool wide) {
    // The element is formatted here first and then handed to Text::add in one piece, which is how
    // it goes in whole or not at all. A wide record with the longest possible numbers stays below
    // 512 bytes, the share the dump handlers reserve for each record.
    char rec[768];
    int n = std::snprintf(
        rec, sizeof rec,
        "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
        "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\","
        "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
        "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\"",
        sep(emitted), (unsigned long long)r.seq, r.addr, r.old_value, r.new_value, r.ra, r.func, r.pc,
        r.cpu_pc, r.sp, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1);
    // Both branches finish the object that the first snprintf left open, continuing at offset n;
    // one of them must run or the JSON stays unclosed.
    if (wide)
        std::snprintf(
            rec + n, sizeof rec - size_t(n),
            ",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\","
            "\"s5\":\"0x%08X\",\"frame\":%u,\"w\":%u,\"dma_ch\":%d}",
            r.s0, r.s1, r.s2, r.s3, r.s4, r.s5, r.frame, unsigned(r.w), int(r.dma_ch));
    else
        std::snprintf(rec + n, sizeof rec - size_t(n), ",\"frame\":%u,\"w\":%u}", r.frame, unsigned(r.w));
    return t.add("%s", rec);
}

// Ring-window walk over a head-and-sequence ring: oldest first from the
// oldest slot, or newest first back from the head; stops at `count` records
// written, at the budget (tested before each slot) or at a record that does
// not fit.
template <typename Rec, typename Pass, typename Write>
unsigned window_walk(const Rec* ring, uint64_t capacity, uint64_t total, uint64_t head, bool newest,
                     unsigned count, size_t budget, Text& t, Pass pass, Write write) {
    // Until the ring has wrapped, the records lie in slots 0 to total - 1. After that every slot
    // is valid and the head, the next slot to be overwritten, holds the oldest one.
    const uint64_t available = total < capacity ? total : capacity;
    const uint64_t oldest = total < capacity ? 0 : head % capacity;
    unsigned emitted = 0;
    for (uint64_t i = 0; i < available && emitted < count; i++) {
        if (t.len() >= budget) break;
        // Adding the capacity before subtracting keeps the unsigned arithmetic from going below
        // zero. With capacity 8 and head 3, the newest walk visits slots 2, 1, 0, 7, 6 and so on.
        const uint64_t slot =
            newest ? (head % capacity + capacity - 1 - i % capacity) % capacity : (oldest + i) % capacity;
        const Rec& r = ring[slot];
        // Filtered records do not count towards `count`, so a narrow filter may walk the whole
        // ring to find its matches.
        if (!pass(r)) continue;
        // The refused record left the text as it was, so the caller can still close the listing
        // correctly.
        if (!write(t, emitted, r)) break;
        emitted++;
    }
    return emitted;
}

void send_or_oom(int id, const Text& t) {
    if (!t.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    debug_server_send_line(t.text());
}

// An empty ring reports 0, the same as a ring holding just record 0; clients tell the two apart by
// the total.
uint64_t newest_seq(uint64_t total) {
    return total ? total - 1 : 0;
}
// Sequence numbers start at 0 and rise by one, so the oldest survivor is total - capacity: after
// 10 records in a ring of 8 it is number 2.
uint64_t oldest_seq(uint64_t total, uint64_t capacity) {
    return total < capacity ? 0 : total - capacity;
}

// The text of the boot-range switch's refusal, escaped.
void env_error_text(char* out, size_t size) {
    json_escape_string(out, size, debug_server_init_switches()->wtrace_env_error);
}

// ---- boot buffer and transition ring ----------------------------------------

WtraceRecord* boot_slots() {
    // The record size goes along with the ring's index. Callers test the result for null before
    // they touch a slot.
    return static_cast<WtraceRecord*>(debug_ring_slots(DEBUG_RING_WTRACE_BOOT, sizeof(WtraceRecord)));
}
WtraceTransRecord* trans_slots() {
    return static_cast<WtraceTransRecord*>(
        debug_ring_slots(DEBUG_RING_WTRACE_TRANS, sizeof(WtraceTransRecord)));
}
uint32_t boot_stored() {
    // For this buffer head is a fill count, not a wrapping position: debug_wtrace_boot_push stops
    // raising it at capacity.
    const uint64_t head = debug_ring(DEBUG_RING_WTRACE_BOOT)->head;
    return uint32_t(head < DEBUG_WTRACE_BOOT_SLOTS ? head : DEBUG_WTRACE_BOOT_SLOTS);
}

// One address of the boot summary.
struct BootSummaryEntry {
    uint32_t in_use, addr;
    uint64_t writes, first_seq, last_seq;
    uint32_t first_new, last_new, first_pc, last_pc, first_ra, last_ra, first_func, last_func;
    uint32_t first_frame, last_frame, first_w, last_w;
    uint32_t nonzero_writes, min_new, max_new, or_new, has_ff, has_ffff;
    uint64_t first_nonzero_seq;
    uint32_t first_nonzero_new, first_nonzero_pc, first_nonzero_frame;
    // Counts each value change and includes the first value, so it can exceed the 8 entries that
    // transitions keeps. Readers must take the smaller of the two before indexing.
    uint32_t transition_count;
    uint32_t transitions[8];
};

// Runs for every record of an address, the first one included. It overwrites last_new, so the
// caller has to compare the new value with last_new before calling this.
void summary_count(BootSummaryEntry& e, const WtraceRecord& r) {
    const uint32_t v = r.new_value;
    e.writes++;
    e.last_seq = r.seq;
    e.last_new = v;
    e.last_pc = r.pc;
    e.last_ra = r.ra;
    e.last_func = r.func;
    e.last_frame = r.frame;
    e.last_w = r.w;
    if (v < e.min_new) e.min_new = v;
    if (v > e.max_new) e.max_new = v;
    e.or_new |= v;
    // An exact match on the whole stored value: 0xFF sets has_ff, but 0x1FF or 0xFFFF does not.
    if (v == 0xFFu) e.has_ff = 1;
    if (v == 0xFFFFu) e.has_ffff = 1;
    if (v != 0) {
        // The nonzero count doubles as the "not seen yet" mark, so it must be raised only after
        // the first_nonzero fields are filled.
        if (e.nonzero_writes == 0) {
            e.first_nonzero_seq = r.seq;
            e.first_nonzero_new = v;
            e.first_nonzero_pc = r.pc;
            e.first_nonzero_frame = r.frame;
        }
        e.nonzero_writes++;
    }
}

// Expects a zeroed entry and leaves writes and nonzero_writes at 0, because summary_count is
// called right after for the same record and does the counting.
void summary_open(BootSummaryEntry& e, const WtraceRecord& r) {
    e.in_use = 1;
    e.addr = r.addr;
    e.first_seq = r.seq;
    e.first_new = r.new_value;
    e.first_pc = r.pc;
    e.first_ra = r.ra;
    e.first_func = r.func;
    e.first_frame = r.frame;
    e.first_w = r.w;
    // The minimum has to start from a real value; the entry's zeroed min_new would otherwise win
    // every comparison.
    e.min_new = e.max_new = e.or_new = r.new_value;
    e.has_ff = r.new_value == 0xFFu;
    e.has_ffff = r.new_value == 0xFFFFu;
    e.transitions[0] = r.new_value;
    e.transition_count = 1;
}

// One summary object into `out` (at most `size` bytes); the transitions go
// in while the reply text plus the object stays below `limit`.
size_t summary_object(char* out, size_t size, const BootSummaryEntry& e, size_t reply_len, size_t limit) {
    int n = std::snprintf(
        out, size,
        "{\"addr\":\"0x%08X\",\"writes\":%llu,\"first_seq\":%llu,\"last_seq\":%llu,\"first_new\":\"0x%08X\","
        "\"last_new\":\"0x%08X\",\"first_pc\":\"0x%08X\",\"last_pc\":\"0x%08X\",\"first_ra\":\"0x%08X\","
        "\"last_ra\":\"0x%08X\",\"first_func\":\"0x%08X\",\"last_func\":\"0x%08X\",\"first_frame\":%u,"
        "\"last_frame\":%u,\"first_w\":%u,\"last_w\":%u,\"nonzero_writes\":%u,\"min_new\":\"0x%08X\","
        "\"max_new\":\"0x%08X\",\"or_new\":\"0x%08X\",\"has_ff\":%s,\"has_ffff\":%s",
        e.addr, (unsigned long long)e.writes, (unsigned long long)e.first_seq, (unsigned long long)e.last_seq,
        e.first_new, e.last_new, e.first_pc, e.last_pc, e.first_ra, e.last_ra, e.first_func, e.last_func,
        e.first_frame, e.last_frame, e.first_w, e.last_w, e.nonzero_writes, e.min_new, e.max_new, e.or_new,
        flag(e.has_ff), flag(e.has_ffff));
    size_t pos = size_t(n);
    if (e.nonzero_writes > 0)
        pos += size_t(std::snprintf(out + pos, size - pos,
                                    ",\"first_nonzero_seq\":%llu,\"first_nonzero_new\":\"0x%08X\","
                                    "\"first_nonzero_pc\":\"0x%08X\",\"first_nonzero_frame\":%u",
                                    (unsigned long long)e.first_nonzero_seq, e.first_nonzero_new,
                                    e.first_nonzero_pc, e.first_nonzero_frame));
    pos += size_t(std::snprintf(out + pos, size - pos, ",\"transitions\":["));
    const uint32_t shown = e.transition_count < 8 ? e.transition_count : 8;
    for (uint32_t i = 0; i < shown; i++) {
        // Running out of room only shortens the transitions list. The array and the object are
        // still closed below, and transition_count still gives the full number, so a client can
        // see that values were left out.
        if (reply_len + pos >= limit) break;
        pos += size_t(std::snprintf(out + pos, size - pos, "%s\"0x%08X\"", i ? "," : "", e.transitions[i]));
    }
    pos += size_t(std::snprintf(out + pos, size - pos, "],\"transition_count\":%u}", e.transition_count));
    return pos;
}

}  // namespace

extern "C" {

void debug_wtrace_init(void) {
    install_defaults();
}

int debug_wtrace_range_count(void) {
    catch_up();
    return s_range_count;
}

// Points at the live array, so later range commands change what the caller sees. Only the first
// debug_wtrace_range_count() entries are valid.
const WtraceRange* debug_wtrace_ranges(void) {
    catch_up();
    return s_ranges;
}

// Stores without looking at the range list; that check is up to the caller. Returns 1 when the
// record was kept and 0 without a ring or a record.
int debug_wtrace_push(const WtraceRecord* record) {
    if (!s_wtrace || !record) return 0;
    WtraceRecord& slot = s_wtrace[s_wtrace_head % DEBUG_WTRACE_SLOTS];
    slot = *record;
    // The ring numbers its records itself and overwrites whatever seq the caller had filled in.
    slot.seq = s_wtrace_seq;
    s_wtrace_head = (s_wtrace_head + 1) % DEBUG_WTRACE_SLOTS;
    // Published last and with release order, so a reader that acquires the counter also sees the
    // finished slot and the moved head. The plain read of the counter in the same line relies on
    // there being a single writer.
    __atomic_store_n(&s_wtrace_seq, s_wtrace_seq + 1, __ATOMIC_RELEASE);
    return 1;
}

// Works like debug_wtrace_push on its own ring and counters, including the rule that the counter
// is published after the slot.
int debug_wtrace_all_push(const WtraceAllRecord* record) {
    if (!s_wtrace_all || !record) return 0;
    WtraceAllRecord& slot = s_wtrace_all[s_wtrace_all_head % DEBUG_WTRACE_ALL_SLOTS];
    slot = *record;
    slot.seq = s_wtrace_all_seq;
    s_wtrace_all_head = (s_wtrace_all_head + 1) % DEBUG_WTRACE_ALL_SLOTS;
    __atomic_store_n(&s_wtrace_all_seq, s_wtrace_all_seq + 1, __ATOMIC_RELEASE);
    return 1;
}

int debug_wtrace_boot_push(const WtraceRecord* record) {
    WtraceRecord* slots = boot_slots();
    if (!slots || !record) return 0;
    DebugRing* ring = debug_ring(DEBUG_RING_WTRACE_BOOT);
    // Keeps the earliest records and never overwrites them. Once the buffer is full, a record
    // raises only seq and the call still returns 1, so seq minus the stored count is the number of
    // records that were dropped.
    if (ring->head < DEBUG_WTRACE_BOOT_SLOTS) {
        WtraceRecord& slot = slots[ring->head];
        slot = *record;
        slot.seq = ring->seq;
        ring->head++;
    }
    ring->seq++;
    return 1;
}

int debug_wtrace_trans_push(const WtraceTransRecord* record) {
    WtraceTransRecord* slots = trans_slots();
    if (!slots || !record) return 0;
    DebugRing* ring = debug_ring(DEBUG_RING_WTRACE_TRANS);
    // The slot comes from the sequence number, and handle_wtrace_trans_dump finds records the same
    // way. The head is merely kept in step with it.
    WtraceTransRecord& slot = slots[ring->seq % DEBUG_WTRACE_TRANS_SLOTS];
    slot = *record;
    slot.seq = ring->seq;
    ring->seq++;
    ring->head = ring->seq % DEBUG_WTRACE_TRANS_SLOTS;
    return 1;
}

// Must be called before the store reaches RAM, because the old value is read from the buffer here.
// The offset is taken as a physical RAM offset.
void debug_wtrace_note_store(uint32_t offset, uint32_t value, uint32_t width, uint32_t pc) {
    // Stores made while g_host_store_depth is raised are not recorded. The cheap tests come first
    // and the scan over the ranges last, since this may run for many stores.
    if (g_host_store_depth > 0 || !s_wtrace || !debug_server_active() || !in_ranges(offset, width)) return;
    // Zeroed so that the register fields read 0 when no CPU state is set.
    WtraceRecord r{};
    r.addr = offset;
    r.old_value = ram_value(offset, width);
    r.new_value = value;
    if (const CPUState* c = debug_cpu_ptr) {
        r.cpu_pc = c->pc;
        // Register numbers follow the usual MIPS convention: 31 is ra, 29 sp, 2 and 3 v0 and v1, 4
        // to 7 a0 to a3, 8 and 9 t0 and t1, 16 to 21 s0 to s5.
        r.ra = c->gpr[31];
        r.sp = c->gpr[29];
        r.v0 = c->gpr[2];
        r.v1 = c->gpr[3];
        r.a0 = c->gpr[4];
        r.a1 = c->gpr[5];
        r.a2 = c->gpr[6];
        r.a3 = c->gpr[7];
        r.t0 = c->gpr[8];
        r.t1 = c->gpr[9];
        r.s0 = c->gpr[16];
        r.s1 = c->gpr[17];
        r.s2 = c->gpr[18];
        r.s3 = c->gpr[19];
        r.s4 = c->gpr[20];
        r.s5 = c->gpr[21];
    }
    r.func = g_debug_current_func_addr;
    // The caller's pc, kept apart from cpu_pc above, which comes from the CPU state; the two may
    // differ.
    r.pc = pc;
    r.frame = uint32_t(s_frame_count);
    r.w = uint8_t(width);
    // -1 marks a store made outside any DMA transfer. The channel variable is consulted only while
    // a transfer is running.
    r.dma_ch = g_dma_exec_depth > 0 ? int8_t(g_dma_cur_ch) : int8_t(-1);
    debug_wtrace_push(&r);
}

// ---- range list -----------------------------------------------------------------

void handle_wtrace_arm(int id, const char* line) {
    // First of all, since installing the defaults changes the count tested next.
    catch_up();
    if (s_range_count >= DEBUG_WTRACE_MAX_RANGES) {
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
    const int slot = s_range_count;
    // Masked before storing, so a client may send 80079EB0 and the reply shows 0x00079EB0, the
    // form note_store compares with.
    s_ranges[slot] = {lo & kPhysMask, hi & kPhysMask};
    s_range_count++;
    // After the count is raised, because the rebuild looks only at entries below s_range_count.
    rebuild_page_bits();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                          s_ranges[slot].lo, s_ranges[slot].hi);
}

void handle_wtrace_add(int id, const char* line) {
    handle_wtrace_arm(id, line);
}

// Replaces the whole list with one range. Both keys are parsed before anything is written, so a
// request missing either of them leaves the list as it was.
void handle_wtrace_range(int id, const char* line) {
    catch_up();
    uint32_t lo = 0, hi = 0;
    if (!hex_key(line, "lo", &lo)) {
        debug_reply_error(id, "missing lo");
        return;
    }
    if (!hex_key(line, "hi", &hi)) {
        debug_reply_error(id, "missing hi");
        return;
    }
    lo &= kPhysMask;
    hi &= kPhysMask;
    s_ranges[0] = {lo, hi};
    // Equal bounds empty the list and so switch the recorder off. The comparison is made after
    // masking, so 80000000 and 0 count as equal.
    s_range_count = lo == hi ? 0 : 1;
    rebuild_page_bits();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void handle_wtrace_disarm(int id, const char* line) {
    catch_up();
    const int slot = json_get_int(line, "slot", -1);
    // A missing "slot" key arrives as -1 and is refused here together with numbers beyond the
    // list.
    if (slot < 0 || slot >= s_range_count) {
        debug_reply_error(id, "invalid slot");
        return;
    }
    // The freed last slot keeps its old values.
    std::memmove(&s_ranges[slot], &s_ranges[slot + 1],
                 sizeof(WtraceRange) * size_t(s_range_count - slot - 1));
    // The ranges above the removed one have moved down: after removing slot 3, the old slot 4
    // answers to 3. A client removing several should start with the highest number.
    s_range_count--;
    rebuild_page_bits();
    reply_ok(id);
}

void handle_wtrace_del(int id, const char* line) {
    handle_wtrace_disarm(id, line);
}

// Leaves the recorder off until a range is added or a new init generation brings the defaults
// back.
void handle_wtrace_disarm_all(int id, const char*) {
    catch_up();
    s_range_count = 0;
    rebuild_page_bits();
    reply_ok(id);
}

void handle_wtrace_ranges(int id, const char*) {
    catch_up();
    // Sized for a full list: an entry takes about 50 characters of its 64, which is why the
    // results of add are not checked below.
    Text t(96 + size_t(DEBUG_WTRACE_MAX_RANGES) * 64 + kCloseRoom);
    if (t.ok()) {
        t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s_range_count);
        for (int i = 0; i < s_range_count; i++)
            t.add("%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i, s_ranges[i].lo,
                  s_ranges[i].hi);
        t.close("]}");
    }
    send_or_oom(id, t);
}

// ---- main and all-writes rings ------------------------------------------------

void handle_wtrace_dump(int id, const char* line) {
    catch_up();
    const WtraceRecord* ring = s_wtrace;
    if (!ring) {
        debug_reply_error(id, "trace not initialized");
        return;
    }
    const AddrFilter addr(line);
    uint32_t pc_lo = 0, pc_hi = 0xFFFFFFFFu;
    const bool has_lo = hex_key(line, "pc_lo", &pc_lo);
    const bool has_hi = hex_key(line, "pc_hi", &pc_hi);
    // Giving either bound turns the filter on, and with it the rule that records with pc 0 are
    // dropped. Without both keys such records are listed.
    const bool pc_on = has_lo || has_hi;
    const uint32_t pc_lo_m = has_lo ? pc_lo & kPhysMask : 0;
    // One above the largest masked address, so with no pc_hi the exclusive upper test lets every
    // masked pc through.
    const uint32_t pc_hi_m = has_hi ? pc_hi & kPhysMask : 0x20000000u;
    // A negative bound means no limit. Unlike the address and pc ranges, both frame bounds are
    // inclusive.
    const int frame_lo = json_get_int(line, "frame_lo", -1);
    const int frame_hi = json_get_int(line, "frame_hi", -1);
    const unsigned count = unsigned(clamp_int(json_get_int(line, "count", 256), 1, 2048));
    const bool newest = json_get_int(line, "newest", 0) != 0;
    // At 512 bytes per record, the clamp to 2048 records keeps this buffer near 1 MiB.
    const size_t budget = size_t(count) * 512;
    const uint64_t total = s_wtrace_seq;
    const uint32_t available = uint32_t(total < DEBUG_WTRACE_SLOTS ? total : DEBUG_WTRACE_SLOTS);

    Text t(budget + 256);
    if (!t.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    t.add(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
        "\"entries\":[",
        id, (unsigned long long)total, available, pc_lo, pc_hi);
    // The walk applies the filter to each record and returns how many were written, which is why
    // "emitted" can only go into the closing text.
    const unsigned emitted = window_walk(
        ring, DEBUG_WTRACE_SLOTS, total, s_wtrace_head, newest, count, budget, t,
        [&](const WtraceRecord& r) {
            if (!addr.pass(r.addr)) return false;
            if (pc_on) {
                const uint32_t pc = r.pc & kPhysMask;
                if (r.pc == 0 || pc < pc_lo_m || pc >= pc_hi_m) return false;
            }
            const int32_t frame = int32_t(r.frame);
            if (frame_lo >= 0 && frame < frame_lo) return false;
            if (frame_hi >= 0 && frame > frame_hi) return false;
            return true;
        },
        [](Text& out, unsigned n, const WtraceRecord& r) { return add_store_record(out, n, r, true); });
    t.close("],\"emitted\":%u}", emitted);
    debug_server_send_line(t.text());
}

void handle_wtrace_stats(int id, const char*) {
    catch_up();
    const uint64_t total = s_wtrace_seq;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
        "\"ranges\":%d}",
        id, (unsigned long long)total, int(DEBUG_WTRACE_SLOTS),
        (unsigned long long)oldest_seq(total, DEBUG_WTRACE_SLOTS), (unsigned long long)newest_seq(total),
        s_range_count);
}

// Clears records and numbering but not the range list, so recording goes on with sequence number
// 0.
void handle_wtrace_reset(int id, const char*) {
    if (s_wtrace) {
        // Worked out before the counter is cleared; once the ring has wrapped, all slots count as
        // used.
        const uint64_t used = s_wtrace_seq < DEBUG_WTRACE_SLOTS ? s_wtrace_seq : DEBUG_WTRACE_SLOTS;
        std::memset(s_wtrace, 0, size_t(used) * sizeof(WtraceRecord));
    }
    // Both counters go back together. window_walk takes slot 0 as the oldest while total is below
    // capacity, which holds only if head and sequence start from 0 together.
    s_wtrace_seq = 0;
    s_wtrace_head = 0;
    reply_ok(id);
}

void handle_wtrace_clear(int id, const char* line) {
    handle_wtrace_reset(id, line);
}

// Needs no catch_up, because this ring has nothing to do with the range list; the address filter
// is the only one offered.
void handle_wtrace_all_dump(int id, const char* line) {
    const WtraceAllRecord* ring = s_wtrace_all;
    if (!ring) {
        debug_reply_error(id, "wtrace_all not initialized");
        return;
    }
    const AddrFilter addr(line);
    const unsigned count = unsigned(clamp_int(json_get_int(line, "count", 256), 1, 2048));
    const bool newest = json_get_int(line, "newest", 0) != 0;
    // These entries carry few fields and stay below 200 bytes each, so `count` is normally what
    // ends the listing.
    const size_t budget = size_t(count) * 200;
    const uint64_t total = s_wtrace_all_seq;
    const uint32_t available = uint32_t(total < DEBUG_WTRACE_ALL_SLOTS ? total : DEBUG_WTRACE_ALL_SLOTS);

    Text t(budget + 256);
    if (!t.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
          (unsigned long long)total, available);
    const unsigned emitted = window_walk(
        ring, DEBUG_WTRACE_ALL_SLOTS, total, s_wtrace_all_head, newest, count, budget, t,
        [&](const WtraceAllRecord& r) { return addr.pass(r.addr); },
        [](Text& out, unsigned n, const WtraceAllRecord& r) {
            return out.add(
                "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\","
                "\"ra\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                sep(n), (unsigned long long)r.seq, r.addr, r.new_value, r.pc, r.ra, r.frame, unsigned(r.w));
        });
    t.close("],\"emitted\":%u}", emitted);
    debug_server_send_line(t.text());
}

void handle_wtrace_all_stats(int id, const char*) {
    const uint64_t total = s_wtrace_all_seq;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu}", id,
        (unsigned long long)total, int(DEBUG_WTRACE_ALL_SLOTS),
        (unsigned long long)oldest_seq(total, DEBUG_WTRACE_ALL_SLOTS), (unsigned long long)newest_seq(total));
}

void handle_wtrace_all_reset(int id, const char*) {
    if (s_wtrace_all) {
        const uint64_t used =
            s_wtrace_all_seq < DEBUG_WTRACE_ALL_SLOTS ? s_wtrace_all_seq : DEBUG_WTRACE_ALL_SLOTS;
        std::memset(s_wtrace_all, 0, size_t(used) * sizeof(WtraceAllRecord));
    }
    s_wtrace_all_seq = 0;
    s_wtrace_all_head = 0;
    reply_ok(id);
}

// ---- boot buffer ----------------------------------------------------------------

void handle_wtrace_boot_dump(int id, const char* line) {
    const WtraceRecord* slots = boot_slots();
    if (!slots) {
        debug_reply_error(id, "boot trace not initialized");
        return;
    }
    const AddrFilter addr(line);
    const unsigned count = unsigned(clamp_int(json_get_int(line, "count", 256), 1, 1024));
    const bool newest = json_get_int(line, "newest", 0) != 0;
    const size_t budget = size_t(count) * 512;
    const uint32_t stored = boot_stored();

    Text t(budget + 256);
    if (!t.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    // "total" includes records that arrived after the buffer was full, while "stored" is how many
    // can be listed.
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"entries\":[", id,
          (unsigned long long)debug_ring(DEBUG_RING_WTRACE_BOOT)->seq, stored);
    unsigned emitted = 0;
    for (uint32_t i = 0; i < stored && emitted < count; i++) {
        if (t.len() >= budget) break;
        // Direct indexing is enough because this buffer never wraps: with 5 records stored, the
        // newest walk starts at slot 4 and ends at slot 0.
        const WtraceRecord& r = slots[newest ? stored - 1 - i : i];
        if (!addr.pass(r.addr)) continue;
        if (!add_store_record(t, emitted, r, false)) break;
        emitted++;
    }
    t.close("],\"emitted\":%u}", emitted);
    debug_server_send_line(t.text());
}

// Folds the stored records into one entry per address, in order of first appearance. For the
// values 0, 0, 5, 5, 0 at one address the entry shows 5 writes, 2 of them nonzero, and the
// transitions 0, 5, 0 with a count of 3.
void handle_wtrace_boot_summary(int id, const char* line) {
    const WtraceRecord* slots = boot_slots();
    if (!slots) {
        debug_reply_error(id, "boot trace not initialized");
        return;
    }
    const AddrFilter addr(line);
    const int max_addrs = clamp_int(json_get_int(line, "max_addrs", 256), 1, 1024);
    const uint64_t total = debug_ring(DEBUG_RING_WTRACE_BOOT)->seq;
    const uint32_t stored = boot_stored();
    // calloc matters here: summary_open sets only some of the fields and relies on the counters
    // starting at zero.
    BootSummaryEntry* table =
        static_cast<BootSummaryEntry*>(std::calloc(size_t(max_addrs), sizeof(BootSummaryEntry)));
    if (!table) {
        debug_reply_error(id, "oom");
        return;
    }
    int distinct = 0;
    bool overflow = false;
    for (uint32_t i = 0; i < stored; i++) {
        const WtraceRecord& r = slots[i];
        if (!addr.pass(r.addr)) continue;
        BootSummaryEntry* e = nullptr;
        for (int k = 0; k < distinct; k++)
            if (table[k].addr == r.addr) {
                e = &table[k];
                break;
            }
        if (!e) {
            // The loop goes on after the table is full, so addresses already in it keep complete
            // counts; only further addresses are left out, and the overflow flag tells the client
            // so.
            if (distinct >= max_addrs) {
                overflow = true;
                continue;
            }
            e = &table[distinct++];
            summary_open(*e, r);
        } else if (r.new_value != e->last_new) {
            // Past the eighth value only the count grows; the array keeps the first eight.
            if (e->transition_count < 8) e->transitions[e->transition_count] = r.new_value;
            e->transition_count++;
        }
        summary_count(*e, r);
    }

    const size_t budget = size_t(distinct) * 768;
    Text t(budget + 512);
    if (!t.ok()) {
        std::free(table);
        debug_reply_error(id, "oom");
        return;
    }
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"distinct\":%d,\"overflow\":%s,\"entries\":[",
          id, (unsigned long long)total, stored, distinct, flag(overflow));
    char object[1024];
    for (int k = 0; k < distinct; k++) {
        if (t.len() >= budget) break;
        // The limit matches the buffer: 512 spare bytes less the 64 kept for closing leave budget
        // + 448 usable. An address with long transitions is thus shortened before Text::add would
        // refuse the whole object.
        summary_object(object, sizeof object, table[k], t.len(), budget + 448);
        if (!t.add("%s%s", k ? "," : "", object)) break;
    }
    t.close("]}");
    std::free(table);
    debug_server_send_line(t.text());
}

void handle_wtrace_boot_stats(int id, const char*) {
    const DebugInitSwitches* sw = debug_server_init_switches();
    const uint64_t total = debug_ring(DEBUG_RING_WTRACE_BOOT)->seq;
    const uint32_t stored = boot_stored();
    char error[200];
    env_error_text(error, sizeof error);
    // The range numbers here come from the init switches, not from the list that the wtrace range
    // commands edit.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"capacity\":%d,\"newest_seq\":%llu,\"ranges\":%"
        "d,"
        "\"full\":%s,\"env_ranges\":%d,\"env_error\":\"%s\"}",
        id, (unsigned long long)total, stored, int(DEBUG_WTRACE_BOOT_SLOTS),
        (unsigned long long)newest_seq(total), sw->wtrace_boot_range_count,
        flag(stored >= DEBUG_WTRACE_BOOT_SLOTS), sw->wtrace_boot_env_ranges, error);
}

void handle_wtrace_boot_reset(int id, const char*) {
    DebugRing* ring = debug_ring(DEBUG_RING_WTRACE_BOOT);
    // The record size is checked because the clear is sized in WtraceRecord units. It has to come
    // before head is set to 0, since boot_stored derives the number of used slots from head.
    if (ring->slots && ring->record_bytes == sizeof(WtraceRecord))
        std::memset(ring->slots, 0, size_t(boot_stored()) * sizeof(WtraceRecord));
    // With head back at 0 the buffer accepts records again, so a reset also restarts a capture
    // that had filled up.
    ring->seq = 0;
    ring->head = 0;
    reply_ok(id);
}

// ---- transition ring ------------------------------------------------------------

void handle_wtrace_trans_dump(int id, const char* line) {
    const WtraceTransRecord* slots = trans_slots();
    if (!slots) {
        debug_reply_error(id, "wtrace_trans not initialized");
        return;
    }
    const AddrFilter addr(line);
    const unsigned count = unsigned(clamp_int(json_get_int(line, "count", 256), 1, 2048));
    const bool newest = json_get_int(line, "newest", 0) != 0;
    const uint64_t total = debug_ring(DEBUG_RING_WTRACE_TRANS)->seq;
    const uint64_t available = total < DEBUG_WTRACE_TRANS_SLOTS ? total : DEBUG_WTRACE_TRANS_SLOTS;
    // This dump walks sequence numbers rather than slots, which lets a client resume from a number
    // it has already seen.
    const uint64_t oldest = total - available;
    uint64_t start = oldest;
    char text[32];
    if (json_get_str(line, "seq_lo", text, sizeof text)) {
        // Base 0 accepts decimal, 0x-prefixed hex and octal with a leading zero, unlike the
        // hex-only address keys.
        const uint64_t v = std::strtoull(text, nullptr, 0);
        // A number already overwritten moves up to the oldest record still held. One beyond the
        // end becomes total, which gives an empty listing and not an error.
        start = v < oldest ? oldest : v > total ? total : v;
    }
    // Lower than the buffer size so the walk stops early. Even for a count of 1 it leaves 256
    // bytes, more than the opening text needs, so the first record still gets its turn.
    const size_t budget = size_t(count) * 448 - 192;

    Text t(size_t(count) * 448 + 256);
    if (!t.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
          (unsigned long long)total, (unsigned long long)available);
    // seq_lo applies only to the oldest-first order; a newest-first dump goes back as far as the
    // oldest record.
    const uint64_t first = newest ? oldest : start;
    const uint64_t steps = total - first;
    unsigned emitted = 0;
    for (uint64_t i = 0; i < steps && emitted < count; i++) {
        if (t.len() >= budget) break;
        const uint64_t n = newest ? total - 1 - i : start + i;
        // Valid because debug_wtrace_trans_push picks the slot from the same remainder of the
        // sequence number.
        const WtraceTransRecord& r = slots[n % DEBUG_WTRACE_TRANS_SLOTS];
        if (!addr.pass(r.addr)) continue;
        if (!t.add(
                "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\","
                "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"frame\":%u,"
                "\"w\":%u}",
                sep(emitted), (unsigned long long)r.seq, r.addr, r.old_value, r.new_value, r.pc, r.func, r.ra,
                r.sp, r.s0, r.s1, r.s2, r.s3, r.stk20, r.stk40, r.frame, unsigned(r.w)))
            break;
        emitted++;
    }
    t.close("],\"emitted\":%d}", int(emitted));
    debug_server_send_line(t.text());
}

void handle_wtrace_trans_stats(int id, const char*) {
    const DebugInitSwitches* sw = debug_server_init_switches();
    const uint64_t total = debug_ring(DEBUG_RING_WTRACE_TRANS)->seq;
    char error[200];
    env_error_text(error, sizeof error);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
        "\"ranges\":%d,\"env_ranges\":%d,\"env_error\":\"%s\"}",
        id, (unsigned long long)total, int(DEBUG_WTRACE_TRANS_SLOTS),
        (unsigned long long)oldest_seq(total, DEBUG_WTRACE_TRANS_SLOTS),
        (unsigned long long)newest_seq(total), sw->wtrace_trans_range_count, sw->wtrace_boot_env_ranges,
        error);
}

void handle_wtrace_trans_reset(int id, const char*) {
    DebugRing* ring = debug_ring(DEBUG_RING_WTRACE_TRANS);
    if (ring->slots && ring->record_bytes == sizeof(WtraceTransRecord)) {
        // Taken from seq before it is cleared below; the head wraps in this ring and cannot tell
        // how many slots were used.
        const uint64_t used = ring->seq < DEBUG_WTRACE_TRANS_SLOTS ? ring->seq : DEBUG_WTRACE_TRANS_SLOTS;
        std::memset(ring->slots, 0, size_t(used) * sizeof(WtraceTransRecord));
    }
    ring->seq = 0;
    ring->head = 0;
    reply_ok(id);
}

}  // extern "C"
