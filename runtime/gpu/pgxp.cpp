// Precision geometry: the shadow stores, address mapping, generations,
// suppression and switches; the interpreter's hooks; the GTE's hooks;
// checkpoints; the renderer's lookups; counters, rings and debug getters.
// Guest thread only. Every wrapping step runs in unsigned arithmetic.
#include "runtime/gpu/pgxp.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "psx_runtime.h"
#include "runtime/core/gte_precision.h"
#include "runtime/core/psx_mod_memory.h"

extern "C" {
// Equals s_enabled while no suppression is open and 0 otherwise. Most hooks test it first and
// leave at once, so whoever changes s_enabled or s_suppress has to bring this flag up to date in
// the same step.
int g_pgxp_active = 0;
}

namespace pgxp_hot {
// Indices 0 to 31 are the general registers, 32 is HI and 33 is LO. The rules never read entry 0
// as a source; they put kNoShadow in its place.
PGXPValue gpr[34];
PGXPScalar gpr_s[34];
// Starts at 1 because a record of generation 0 counts as stale: zeroed memory and freshly
// allocated tables are then invalid without any further set-up.
uint32_t gen = 1;
int cpu_mode = 0;
// Stays null until precision geometry is first switched on, and is kept when it is switched off
// again. slot_of answers null for RAM addresses until then, while the scratchpad has its own array
// and needs no table.
PGXPValue* ram = nullptr;
uint32_t ck_depth = 0;
}  // namespace pgxp_hot

namespace {

// The sizes are part of the interface: pgxp_note_triangle_detail copies a raw 80-byte record, and
// the rings are handed out as untyped pointers. The memory table takes 0x440000 slots of 36 bytes,
// which is 160,432,128 bytes, or 160 in the message printed when it cannot be had.
static_assert(sizeof(PGXPValue) == 36, "shadow record layout");
static_assert(sizeof(PGXPStoreTrace) == 40, "store trace layout");
static_assert(sizeof(PGXPTriangleRecord) == 80, "triangle record layout");
static_assert(sizeof(PGXPWordMiss) == 24, "word miss layout");
static_assert(sizeof(PGXPWordShadowRecord) == 44, "word shadow record layout");

// One slot per 32-bit word, in three adjoining ranges: 8 MB of RAM takes slots 0 to 0x1FFFFF, the
// 8 MB mod window 0x200000 to 0x3FFFFF, and 1 MB of expansion space 0x400000 to 0x43FFFF.
constexpr uint32_t kRamSlots = 0x440000;
constexpr uint32_t kModSlot0 = 0x200000;
constexpr uint32_t kExpSlot0 = 0x400000;
// The journal's bitmap has 256 bits beyond the table for the scratchpad words, which live in
// s_scratch but need rollback just the same.
constexpr uint64_t kBitmapBits = uint64_t{kRamSlots} + 256;
// Ring capacities must stay powers of two, since a record's place is found with sequence &
// (capacity - 1).
constexpr uint32_t kStoreRing = 262144;
constexpr uint32_t kTriRing = 65536;
constexpr uint32_t kMissRing = 8192;
constexpr uint16_t XY = PGXP_X_VALID | PGXP_Y_VALID;

// Stands in for register 0 and for absent operands. Its generation is 0, a value the counter skips
// when it wraps, so it never reads as current.
const PGXPValue kNoShadow{};

// The general registers' stores, the generation, CPU mode, the memory
// table and the checkpoint depth live in pgxp_hot, where the interpreter's
// inline hooks reach them.
constexpr auto& s_gpr = pgxp_hot::gpr;
constexpr auto& s_gpr_s = pgxp_hot::gpr_s;
constexpr auto& s_gen = pgxp_hot::gen;
constexpr auto& s_cpu_mode = pgxp_hot::cpu_mode;
constexpr auto& s_ram = pgxp_hot::ram;
constexpr auto& s_ck_depth = pgxp_hot::ck_depth;
// Shadows of the 32 GTE data registers, the 32 GTE control registers and the 256 words of the
// scratchpad. In s_gte, entries 12 to 14 are the screen position FIFO and 15 is kept as a copy of
// 14.
PGXPValue s_gte[32], s_gtc[32], s_scratch[256];
// Scalars hold one real number for a whole register, next to the integer it belongs to. A
// PGXPValue instead holds two packed 16.16 halves, so a register may have either, both or neither.
PGXPScalar s_gte_s[32], s_gtc_s[32];
int s_enabled = 0;
// Depth of nested suppressions. Above 0, g_pgxp_active stays 0 and generation changes are put off
// through s_deferred_invalidate.
int s_suppress = 0;
int s_deferred_invalidate = 0;
int s_projection_tracking = 0, s_preserve_projection = 0, s_culling = 0;
int s_position_fallback = 1;
// Largest distance, in pixels, between a precise position and its integer. A negative value turns
// the test off.
float s_tolerance = 0.5f;
uint64_t s_stats[PGXP_STAT_COUNT];
// Number of coming allocations that are to fail; table_alloc and the journal's growth step both
// count it down.
int s_fail_allocs = 0;

PGXPStoreTrace* s_store_ring = nullptr;
uint64_t s_store_seq = 0;
PGXPTriangleRecord s_tri_ring[kTriRing];
uint64_t s_tri_seq = 0;
PGXPWordMiss s_miss_ring[kMissRing];
uint64_t s_miss_seq = 0;
// Both pointers are read at the moment a store is recorded, so what they point to must outlive
// their use here. A null pointer records 0.
const uint32_t* s_trace_pc = nullptr;
const int32_t* s_trace_frame = nullptr;

// Checkpoint state.
struct JournalEntry {
    PGXPValue* slot;
    // Remembered so that rollback can clear exactly the bitmap bits this checkpoint set, instead
    // of wiping the whole 557,088-byte bitmap.
    uint64_t bit;
    PGXPValue old;
};
// A set bit means the slot's value from before the checkpoint is already in the log, so later
// writes to the same slot must not log it again.
uint8_t* s_ck_bits = nullptr;
JournalEntry* s_ck_log = nullptr;
uint64_t s_ck_n = 0, s_ck_cap = 0;
// The table in use when the checkpoint began. Journal entries hold raw slot pointers, so a
// different table now means the log no longer covers memory.
PGXPValue* s_ck_ram = nullptr;
// Set when some change could not be journaled. Logging then stops, and rollback makes up for it by
// invalidating every record instead of trusting the partly restored ones.
int s_ck_lossy = 0;
PGXPValue s_ck_gpr[34], s_ck_gte[32], s_ck_gtc[32];
PGXPScalar s_ck_gpr_s[34], s_ck_gte_s[32], s_ck_gtc_s[32];
uint32_t s_ck_gen = 0;
uint32_t s_ck_peak = 0;  // the newest generation a pass stamped
int s_ck_suppress = 0, s_ck_deferred = 0;

void* table_alloc(size_t count, size_t size) {
    if (s_fail_allocs > 0) {
        --s_fail_allocs;
        return nullptr;
    }
    // The zero fill matters: a zeroed record has generation 0 and is therefore stale, so a new
    // table needs no initialising pass.
    return std::calloc(count, size);
}

// ---- small helpers -------------------------------------------------------

using pgxp_hot::cleared;
using pgxp_hot::current;
using pgxp_hot::scalar_current;
inline uint32_t half_of(uint32_t w, int h) {
    // Throughout, half 0 is the low 16 bits and x, and half 1 is the high 16 bits and y.
    return h ? w >> 16 : w & 0xFFFFu;
}
inline int16_t shalf(uint32_t w, int h) {
    return static_cast<int16_t>(half_of(w, h));
}
inline uint16_t valid_bit(int h) {
    return h ? PGXP_Y_VALID : PGXP_X_VALID;
}
inline uint16_t rounded_bit(int h) {
    return h ? PGXP_Y_ROUNDED : PGXP_X_ROUNDED;
}
inline int32_t& pos(PGXPValue& v, int h) {
    return h ? v.y : v.x;
}
inline int32_t pos(const PGXPValue& v, int h) {
    return h ? v.y : v.x;
}
inline int32_t wrap32(int64_t v) {
    // Goes through unsigned types so that values outside 32 bits wrap instead of depending on a
    // signed overflow.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}
inline int32_t add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t sub32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// An integer half in 16.16 (wrapping).
inline int32_t units(uint32_t half) {
    // The shift drops the upper bits, so signed halves come out right: 0x0010 gives 16.0, and
    // 0xFFFF gives 0xFFFF0000, which is -1.0 in 16.16.
    return static_cast<int32_t>((half & 0xFFFFu) << 16);
}
inline int32_t sign11(uint32_t v) {
    // Sign-extends from bit 10: 0x3FF stays 1023, 0x400 becomes -1024 and 0x7FF becomes -1. Higher
    // bits are ignored.
    return static_cast<int32_t>(v << 21) >> 21;
}
inline bool is_s16(uint32_t v) {
    // True when the word is a sign-extended 16-bit number. 0xFFFF8000 passes, whereas 0x00008000,
    // the zero-extended form, does not.
    return v == static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)));
}
inline int32_t floor_units(double value) {
    // Rounds toward minus infinity, so that shifting the result right by 16 yields the floor of
    // the number: 10.25 gives 671744, and -0.5 gives -32768, whose integer part is -1.
    return wrap32(static_cast<int64_t>(std::floor(value * 65536.0)));
}

// Shadow records are written field by field and read again at once by the
// next instruction's hook; one wide load over several fresh narrow stores
// waits for them to retire, so fields are read one at a time (the empty asm
// keeps the compiler from merging the loads).
inline void read_barrier() {
    asm volatile("" ::: "memory");
}
inline void copy_value(PGXPValue& dst, const PGXPValue& src) {
    // Every field is in a local before the first write, so copying a record onto itself is
    // harmless.
    const int32_t x = src.x;
    read_barrier();
    const int32_t y = src.y;
    read_barrier();
    const uint16_t z = src.z;
    read_barrier();
    const uint16_t flags = src.flags;
    read_barrier();
    const uint32_t word = src.word;
    read_barrier();
    const uint32_t gen = src.gen;
    float proj[4];
    std::memcpy(proj, src.proj, sizeof proj);
    dst.x = x;
    dst.y = y;
    dst.z = z;
    dst.flags = flags;
    dst.word = word;
    dst.gen = gen;
    std::memcpy(dst.proj, proj, sizeof proj);
}

inline void reconcile(PGXPValue& v, uint32_t n) {
    // Brings a record into line with the integer the program really holds. Projection data goes on
    // any difference, while a position half goes only if its own 16 bits differ: 0x00100020
    // against 0x00100021 loses x and keeps y. The literal masks remove bits 0x1D and 0x26 and must
    // be kept in step with the flag constants of pgxp.h.
    if (v.word == n) return;
    v.flags = static_cast<uint16_t>(v.flags & ~PGXP_PROJECTION);
    if ((v.flags & PGXP_X_VALID) && ((v.word ^ n) & 0xFFFFu)) v.flags &= 0xFFE2;
    if ((v.flags & PGXP_Y_VALID) && ((v.word ^ n) >> 16)) v.flags &= 0xFFD9;
    v.word = n;
}

// The source is copied whole and then matched to n; a stale source clears.
inline void reconciled_copy(PGXPValue& dst, const PGXPValue& src, uint32_t n) {
    if (current(src)) {
        copy_value(dst, src);
        reconcile(dst, n);
    } else {
        cleared(dst, n);
    }
}
// The source itself is matched to n first.
inline void reconciled_in_place(PGXPValue& dst, PGXPValue& src, uint32_t n) {
    if (current(src)) {
        // This writes to the source as well, so a memory slot passed here must have been journaled
        // beforehand. That is why even load hooks fetch their slot through slot_for_write.
        reconcile(src, n);
        if (&dst != &src) copy_value(dst, src);
    } else {
        cleared(dst, n);
    }
}

// An 11-bit coordinate whose bits 11 and 12 carry its sign.
bool in_range_half(uint32_t half) {
    // The accepted range stops short of both ends, at -1023 and 1022. For example 0x1FFF is -1
    // with bits 11 and 12 set and passes, while 0x07FF is also -1 but has those bits clear and
    // fails.
    const int32_t s = sign11(half);
    if (s < -1023 || s > 1022) return false;
    const uint32_t want = s < 0 ? 1u : 0u;
    return ((half >> 11) & 1u) == want && ((half >> 12) & 1u) == want;
}

bool int_match(int32_t p, int32_t n, bool rounded, bool preserve_window) {
    // The difference is taken in 64 bits so it cannot overflow. A rounded half may lie strictly
    // between n - 1 and n + 2, the wide window strictly between n - 4 and n + 5, and otherwise the
    // floor must equal n. Thus 10.5 matches 10, and matches 11 only when flagged as rounded.
    const int64_t d = int64_t{p} - int64_t{n} * 65536;
    if (rounded) return d >= -0xFFFF && d <= 0x1FFFF;
    if (preserve_window) return d >= -0x3FFFF && d <= 0x4FFFF;
    return (p >> 16) == n;
}

float tolerance_distance(int32_t p, int32_t n, bool rounded) {
    // A rounded half costs nothing anywhere from n to n + 1, and beyond that only the excess
    // counts: 1.25 above n gives 0.25. Without the flag the plain distance is returned, so 0.75
    // above n exceeds the default tolerance of 0.5.
    const float d = static_cast<float>(int64_t{p} - int64_t{n} * 65536) / 65536.0f;
    if (rounded) return d < 0 ? -d : (d > 1.0f ? d - 1.0f : 0.0f);
    return std::fabs(d);
}
bool tolerance_rejects(float distance) {
    return s_tolerance >= 0.0f && distance > s_tolerance;
}

inline bool usable(const PGXPValue& v, uint32_t value, int h) {
    return current(v) && (v.flags & valid_bit(h)) && half_of(v.word, h) == half_of(value, h);
}
inline bool has_depth(const PGXPValue* v) {
    return v && current(*v) && (v->flags & PGXP_Z_VALID) && v->z != 0;
}

// ---- address mapping -----------------------------------------------------

inline PGXPValue* slot_of(uint32_t a, uint64_t* bit) {
    // The top three address bits are dropped, so the cached and uncached views of a word share one
    // slot. RAM goes through g_psx_ram_mask, which folds its mirrors together: 0x80012344 becomes
    // physical 0x12344 and slot 0x48D1. The two low bits fall away in the shift, so any byte
    // address finds its word.
    const uint32_t phys = a & 0x1FFFFFFFu;
    uint32_t idx;
    if ((a & 0x1F800000u) == 0) {
        idx = (phys & g_psx_ram_mask) >> 2;
    } else if (phys >= 0x00800000u && phys <= 0x00FFFFFFu) {
        idx = kModSlot0 + ((phys - 0x00800000u) >> 2);
    } else if (phys >= 0x1F000000u && phys <= 0x1F0FFFFFu) {
        idx = kExpSlot0 + ((phys - 0x1F000000u) >> 2);
    } else if ((a & 0x1FFFFC00u) == 0x1F800000u) {
        const uint32_t j = (a >> 2) & 0xFFu;
        // Scratchpad words are numbered after the table's slots in the journal bitmap, so the two
        // kinds can never share a bit.
        if (bit) *bit = kRamSlots + j;
        return &s_scratch[j];
    } else {
        return nullptr;
    }
    // Covers the time before the table exists, and any index a larger RAM mask could push past its
    // end.
    if (!s_ram || idx >= kRamSlots) return nullptr;
    if (bit) *bit = idx;
    return &s_ram[idx];
}

// ---- generations ---------------------------------------------------------

void zero_everything() {
    if (s_ram) std::memset(s_ram, 0, size_t{kRamSlots} * sizeof(PGXPValue));
    std::memset(s_scratch, 0, sizeof s_scratch);
    std::memset(s_gpr, 0, sizeof s_gpr);
    std::memset(s_gte, 0, sizeof s_gte);
    std::memset(s_gtc, 0, sizeof s_gtc);
    std::memset(s_gpr_s, 0, sizeof s_gpr_s);
    std::memset(s_gte_s, 0, sizeof s_gte_s);
    std::memset(s_gtc_s, 0, sizeof s_gtc_s);
}

void advance_generation() {
    // Invalidates every record at once by making the stamped generations out of date, with no
    // memory touched. While suppressed it only notes the request, and pgxp_suppress_end carries it
    // out.
    if (s_suppress > 0) {
        s_deferred_invalidate = 1;
        return;
    }
    const uint32_t old = s_gen;
    s_gen = old + 1;
    if (old == 0xFFFFFFFFu) {
        // Wrapped: slots of generation 1 would turn current again.
        if (s_ck_depth > 0) s_ck_lossy = 1;
        zero_everything();
        // Skips 0, which has to remain the generation of invalid records.
        s_gen = 1;
    }
    // Rollback sets the counter back, so it needs the highest generation that may have been
    // stamped in the meantime.
    if (s_ck_depth > 0 && s_gen > s_ck_peak) s_ck_peak = s_gen;
}

// ---- journal -------------------------------------------------------------

[[gnu::noinline]] void journal_open(PGXPValue* slot, uint64_t bit) {
    // Must run before the slot is written, because it saves the value found there. Once the
    // checkpoint is lossy, further logging would be of no use.
    if (s_ck_depth == 0 || s_ck_lossy) return;
    if (!s_ck_bits || s_ram != s_ck_ram) {
        s_ck_lossy = 1;
        return;
    }
    const uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
    // Only the first write in a checkpoint is logged; a second entry would hold a value that is
    // newer than the state to go back to.
    if (s_ck_bits[bit >> 3] & mask) return;
    if (s_ck_n == s_ck_cap) {
        // Capacity starts at 65536 entries and doubles. If growth fails, realloc leaves the old
        // block in place, so the entries made so far can still be replayed.
        const uint64_t cap = s_ck_cap ? s_ck_cap * 2 : 65536;
        void* grown = s_fail_allocs > 0 ? (--s_fail_allocs, nullptr)
                                        : std::realloc(s_ck_log, size_t(cap) * sizeof(JournalEntry));
        if (!grown) {
            s_ck_lossy = 1;
            return;
        }
        s_ck_log = static_cast<JournalEntry*>(grown);
        s_ck_cap = cap;
    }
    // The bit is set after room for the entry is certain. Set earlier, a failed growth would leave
    // a bit that no log entry leads back to, and rollback would never clear it.
    s_ck_bits[bit >> 3] |= mask;
    s_ck_log[s_ck_n++] = JournalEntry{slot, bit, *slot};
}
// Every memory-side write asks; nearly always no checkpoint is open.
inline void journal(PGXPValue* slot, uint64_t bit) {
    if (s_ck_depth != 0) [[unlikely]]
        journal_open(slot, bit);
}

// The slot of an address, journaled; null without one.
inline PGXPValue* slot_for_write(uint32_t address) {
    // The one way hooks should reach a slot they are about to change, or may change by matching it
    // to a new word; a plain slot_of would escape rollback.
    uint64_t bit = 0;
    PGXPValue* s = slot_of(address, &bit);
    if (s) journal(s, bit);
    return s;
}

// ---- traces --------------------------------------------------------------

void store_trace(uint32_t address, uint32_t value, uint32_t opcode, uint32_t reg, const PGXPValue* src,
                 uint16_t src_flags, bool src_current, const PGXPValue& slot) {
    // Called after the slot has been updated, which is why the source's flags and currency arrive
    // as arguments: matching the source in place may have changed them by now.
    if (!s_store_ring) return;
    // The ring is far larger than the caches: fetch the lines a few records
    // ahead so that the next stores do not wait for them.
    __builtin_prefetch(&s_store_ring[(s_store_seq + 8) & (kStoreRing - 1)], 1, 0);
    PGXPStoreTrace& t = s_store_ring[s_store_seq & (kStoreRing - 1)];
    // The sequence number keeps growing and is never wrapped to the ring, so a reader can tell
    // which records have been overwritten.
    t.sequence = s_store_seq++;
    t.frame = s_trace_frame ? static_cast<uint32_t>(*s_trace_frame) : 0;
    t.pc = s_trace_pc ? *s_trace_pc : 0;
    t.address = address;
    t.value = value;
    t.opcode = static_cast<uint8_t>(opcode);
    t.source_reg = static_cast<uint8_t>(reg);
    t.source_current = src && src_current ? 1 : 0;
    t.zero = 0;
    t.source_flags = src ? src_flags : 0;
    const bool cur = current(slot);
    // Flags of a stale slot are reported as 0, but its x and y are recorded as they stand.
    t.slot_flags = cur ? slot.flags : 0;
    t.x = slot.x;
    t.y = slot.y;
}

void miss_record(uint32_t address, uint32_t word, const PGXPValue* slot, uint8_t reason) {
    // Reasons, as passed by pgxp_load_precise_word: 1 no current record, 2 the word differs, 3 a
    // position half is missing, 4 no depth. The slot may be null, and its fields then read 0.
    PGXPWordMiss& m = s_miss_ring[s_miss_seq & (kMissRing - 1)];
    m.sequence = s_miss_seq++;
    m.address = address;
    m.word = word;
    m.shadow_word = slot ? slot->word : 0;
    m.flags = slot ? static_cast<uint8_t>(slot->flags) : 0;
    m.current = slot && current(*slot) ? 1 : 0;
    m.reason = reason;
    m.spare = 0;
}

// ---- CPU mode scalars ----------------------------------------------------

// Precise number of a general register holding v. Inline: the ALU rules
// ask it for most operands, and most have neither source.
[[gnu::always_inline]] inline bool gpr_scalar(uint32_t reg, uint32_t v, double* out) {
    // Register 0 has no precise number of its own, and indices end at LO. The scalar is tried
    // first, since it covers the full 32-bit range; the packed shadow serves only for numbers that
    // fit in 16 bits.
    if (reg == 0 || reg > 33) return false;
    const PGXPScalar& s = s_gpr_s[reg];
    if (scalar_current(s) && static_cast<uint32_t>(s.word) == v) {
        *out = s.value;
        return true;
    }
    // The value test first: it alone turns away most operands (addresses).
    const PGXPValue& p = s_gpr[reg];
    if ((is_s16(v) || v <= 0xFFFFu) && current(p) && p.word == v && (p.flags & XY) == XY &&
        static_cast<uint32_t>(p.y) == (v & 0xFFFF0000u)) [[unlikely]] {
        double r = p.x / 65536.0;
        // A zero-extended half of 0x8000 or more has a negative x in the shadow, although the
        // register's integer is positive. With v = 0xFFF0 and x = -15.5, adding 65536 gives
        // 65520.5, next to the integer 65520.
        if (v >= 0x8000u && v <= 0xFFFFu) r += 65536.0;
        *out = r;
        return true;
    }
    return false;
}
// The same rule over a control register's stores.
bool ctrl_scalar(uint32_t reg, uint32_t v, double* out) {
    const PGXPScalar& s = s_gtc_s[reg];
    if (scalar_current(s) && static_cast<uint32_t>(s.word) == v) {
        *out = s.value;
        return true;
    }
    const PGXPValue& p = s_gtc[reg];
    // The high half has to be the plain extension of the low one. If it held a second packed
    // coordinate, the register would not be a single number.
    if (current(p) && p.word == v && (p.flags & XY) == XY && (is_s16(v) || v <= 0xFFFFu) &&
        static_cast<uint32_t>(p.y) == (v & 0xFFFF0000u)) {
        double r = p.x / 65536.0;
        if (v >= 0x8000u && v <= 0xFFFFu) r += 65536.0;
        *out = r;
        return true;
    }
    return false;
}

inline void set_scalar(PGXPScalar& s, double value, uint32_t word) {
    // The word stored beside the number is its only later check, so it must be the exact integer
    // the register now holds.
    s.value = value;
    s.word = static_cast<int32_t>(word);
    s.gen = s_gen;
}

// ---- ALU rules -----------------------------------------------------------

struct Src {
    const PGXPValue* v;  // null: absent
    uint32_t value;
};

// The fields of a source record the rules read, taken before the
// destination (which may be the same register) is written.
struct Snap {
    bool cur = false;
    int32_t x = 0, y = 0;
    uint16_t z = 0, flags = 0;
    uint32_t word = 0;
    int32_t pos(int h) const { return h ? y : x; }
    bool usable(uint32_t value, int h) const {
        return cur && (flags & valid_bit(h)) && half_of(word, h) == half_of(value, h);
    }
    bool has_depth() const { return cur && (flags & PGXP_Z_VALID) && z != 0; }
    bool depth_source(uint32_t v) const {
        return cur && (flags & (XY | PGXP_Z_VALID)) == (XY | PGXP_Z_VALID) && word == v && z != 0;
    }
};
inline Snap snap(const PGXPValue* v) {
    Snap s;
    if (v) {
        s.cur = current(*v);
        s.x = v->x;
        read_barrier();
        s.y = v->y;
        s.z = v->z;
        s.flags = v->flags;
        s.word = v->word;
    }
    return s;
}

// The rules below write the destination in place (it keeps its projection
// data); a source is absent when null. Sources are told apart by record, so
// one register named twice is one source.
void bitwise_into(PGXPValue& d, Src a, Src b, uint32_t r) {
    // The operands' fields, read before the destination is written; an
    // absent operand (null) offers nothing.
    const PGXPValue* id[2] = {a.v, b.v};
    // The values are the operands' real integers; the records' own words are compared with them
    // below, because a record may have fallen out of step.
    const uint32_t value[2] = {a.value, b.value};
    bool cur[2] = {false, false}, depth[2] = {false, false};
    int32_t px[2][2] = {{0, 0}, {0, 0}};  // [operand][half]
    uint16_t flags[2] = {0, 0}, z[2] = {0, 0};
    uint32_t word[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        if (!id[i]) continue;
        const PGXPValue& v = *id[i];
        cur[i] = current(v);
        px[i][0] = v.x;
        read_barrier();
        px[i][1] = v.y;
        flags[i] = v.flags;
        z[i] = v.z;
        word[i] = v.word;
        depth[i] = cur[i] && (flags[i] & PGXP_Z_VALID) && z[i] != 0;
    }
    cleared(d, r);
    // The operand with depth is asked first when only the other lacks it, so that both halves tend
    // to come from the record whose depth can then be kept.
    const int first = depth[1] && !depth[0] ? 1 : 0;
    const int order[2] = {first, 1 - first};
    int provider[2] = {-1, -1};
    for (int h = 0; h < 2; ++h) {
        // A half survives only if the operation left its 11 coordinate bits alone; changes to the
        // bits above are allowed and accounted for below.
        const uint32_t mask11 = h ? 0x07FF0000u : 0x000007FFu;
        for (int k = 0; k < 2; ++k) {
            const int i = order[k];
            if (!id[i] || !cur[i] || !(flags[i] & valid_bit(h))) continue;
            const uint32_t vh = half_of(value[i], h);
            if (half_of(word[i], h) != vh) continue;
            if (!int_match(px[i][h], shalf(value[i], h), (flags[i] & rounded_bit(h)) != 0,
                           s_preserve_projection && in_range_half(vh)))
                continue;
            if ((r ^ value[i]) & mask11) continue;
            // Moves the position by what the upper bits changed. Masking 0xFC10 with 0x07FF gives
            // 0x0410: the halves differ by 0x0800 after wrapping, so -1007.5 becomes 1040.5 and
            // still fits its integer.
            pos(d, h) = add32(px[i][h], units(half_of(r, h) - vh));
            d.flags = static_cast<uint16_t>(d.flags | valid_bit(h) | (flags[i] & rounded_bit(h)));
            provider[h] = i;
            break;
        }
        // A half that came out as zero is known exactly without any source, as when a mask removes
        // one coordinate of a pair.
        if (provider[h] < 0 && half_of(r, h) == 0) {
            pos(d, h) = 0;
            d.flags |= valid_bit(h);
        }
    }
    // Depth belongs to a whole vertex, so it is passed on only when both halves came from one
    // record and the other operand has no depth to compete with it.
    if (provider[0] >= 0 && provider[1] >= 0 && id[provider[0]] == id[provider[1]] && depth[provider[0]]) {
        const int other = id[provider[0]] == id[order[0]] ? order[1] : order[0];
        if (!(id[other] && depth[other])) {
            d.z = z[provider[0]];
            d.flags |= PGXP_Z_VALID;
        }
    }
}

// The source's fields are read before the destination (which may be the
// source) is written.
void offset_into(PGXPValue& d, const PGXPValue& src, uint32_t a, int32_t k, uint32_t r) {
    const bool cur = current(src);
    const uint16_t sf = src.flags, sz = src.z;
    const uint32_t sw = src.word;
    const int32_t sx = src.x;
    read_barrier();
    const int32_t sy = src.y;
    cleared(d, r);
    // The constant may change x only. If the low half carries or borrows, y would change too, and
    // nothing precise is kept: 0x0010FFFF plus 1 gives 0x10000 here and stops.
    const int64_t lo = int64_t(a & 0xFFFFu) + k;
    if (lo < 0 || lo > 0xFFFF || !cur) return;
    const bool ux = (sf & PGXP_X_VALID) && ((sw ^ a) & 0xFFFFu) == 0;
    const bool uy = (sf & PGXP_Y_VALID) && ((sw ^ a) >> 16) == 0;
    if (!ux && !uy) return;
    // With one half usable, the other is filled from the integer, so the result has both. An x of
    // 10.25 plus 5 becomes 15.25, and y passes through unchanged.
    d.x = add32(ux ? sx : units(a), static_cast<int32_t>(static_cast<uint32_t>(k) << 16));
    d.y = uy ? sy : static_cast<int32_t>(a & 0xFFFF0000u);
    d.flags = static_cast<uint16_t>(XY | (ux ? sf & PGXP_X_ROUNDED : 0) | (uy ? sf & PGXP_Y_ROUNDED : 0));
    // Depth needs the source to describe the complete old word; a half filled in from the integer
    // does not qualify.
    if ((sf & (XY | PGXP_Z_VALID)) == (XY | PGXP_Z_VALID) && sw == a && sz != 0) {
        d.z = sz;
        d.flags |= PGXP_Z_VALID;
    }
}

// Sources are read into locals before the destination (which may be one
// of them) is written; an absent source is never current.
void sum_into(PGXPValue& d, Src rs, Src rt, bool subtract, uint32_t r) {
    // The generation is read once so that both operands are judged by the same value. A stale
    // operand then simply has no flags and falls back to its integer.
    const uint32_t gen = s_gen;
    const PGXPValue& A = rs.v ? *rs.v : kNoShadow;
    const PGXPValue& B = rt.v ? *rt.v : kNoShadow;
    const bool acur = A.gen == gen, bcur = B.gen == gen;
    const uint16_t af = acur ? A.flags : 0, bf = bcur ? B.flags : 0;
    const uint32_t aw = A.word, bw = B.word;
    const int32_t a_x = A.x;
    read_barrier();
    const int32_t a_y = A.y;
    read_barrier();
    const int32_t b_x = B.x;
    read_barrier();
    const int32_t b_y = B.y;
    const uint16_t az = A.z, bz = B.z;
    cleared(d, r);
    const uint32_t la = rs.value & 0xFFFFu, lb = rt.value & 0xFFFFu;
    // A carry or borrow between the halves would alter y by one, which the separate sums below
    // cannot express. For example, a low half of 5 minus one of 7 is refused.
    if (subtract ? la < lb : la + lb > 0xFFFFu) return;
    const bool ax = (af & PGXP_X_VALID) && ((aw ^ rs.value) & 0xFFFFu) == 0;
    const bool ay = (af & PGXP_Y_VALID) && ((aw ^ rs.value) >> 16) == 0;
    const bool bx = (bf & PGXP_X_VALID) && ((bw ^ rt.value) & 0xFFFFu) == 0;
    const bool by = (bf & PGXP_Y_VALID) && ((bw ^ rt.value) >> 16) == 0;
    if (!ax && !ay && !bx && !by) return;
    // A half with no precise source is taken as its exact integer, so adding a plain integer
    // offset to a precise vertex keeps the fraction.
    const int32_t cax = ax ? a_x : units(rs.value), cay = ay ? a_y : static_cast<int32_t>(rs.value & 0xFFFF0000u);
    const int32_t cbx = bx ? b_x : units(rt.value), cby = by ? b_y : static_cast<int32_t>(rt.value & 0xFFFF0000u);
    d.x = subtract ? sub32(cax, cbx) : add32(cax, cbx);
    d.y = subtract ? sub32(cay, cby) : add32(cay, cby);
    uint16_t f = XY;
    // One rounded input is enough to make the result's half rounded, since its fraction may then
    // lie outside the integer's own pixel.
    if (ax) f |= af & PGXP_X_ROUNDED;
    if (ay) f |= af & PGXP_Y_ROUNDED;
    if (bx) f |= bf & PGXP_X_ROUNDED;
    if (by) f |= bf & PGXP_Y_ROUNDED;
    d.flags = f;
    const bool a_depth = (af & PGXP_Z_VALID) && az != 0, b_depth = (bf & PGXP_Z_VALID) && bz != 0;
    // Only one operand may have depth, and its record must match the full word; the other is then
    // an offset to that vertex. In a subtraction only the left operand can pass its depth on.
    if (a_depth && (af & XY) == XY && aw == rs.value && !b_depth) {
        d.z = az;
        d.flags |= PGXP_Z_VALID;
    } else if (!subtract && b_depth && (bf & XY) == XY && bw == rt.value && !a_depth) {
        d.z = bz;
        d.flags |= PGXP_Z_VALID;
    }
}

// Scalar of an operand: its precise number, or its integer (register 0 is 0).
[[gnu::always_inline]] inline bool operand_scalar(uint32_t reg, uint32_t v, double* out) {
    // The output is filled in either way, and the return value tells whether it was precise.
    // Callers combine both operands' answers, since a result from two plain integers is not worth
    // a scalar.
    if (gpr_scalar(reg, v, out)) return true;
    *out = reg == 0 ? 0.0 : static_cast<double>(static_cast<int32_t>(v));
    return false;
}

void muldiv_regs_clear(uint32_t hi, uint32_t lo) {
    // HI and LO get current records for their new integers but no precise halves; psx_pgxp_muldiv
    // adds a scalar to LO afterwards when it can.
    cleared(s_gpr[32], hi);
    cleared(s_gpr[33], lo);
    s_gpr_s[32].gen = 0;
    s_gpr_s[33].gen = 0;
}

}  // namespace

extern "C" {

// ---- switches ------------------------------------------------------------

void pgxp_set_enabled(int on) {
    on = on != 0;
    if (on) {
        // Without the ring everything else still works: store_trace returns early, and the
        // allocation is tried again the next time this is switched on.
        if (!s_store_ring) s_store_ring = static_cast<PGXPStoreTrace*>(table_alloc(kStoreRing, sizeof(PGXPStoreTrace)));
        // Switching on twice must not advance the generation, which would throw away records that
        // are in use.
        if (s_ram && s_enabled) return;
        if (!s_ram) {
            s_ram = static_cast<PGXPValue*>(table_alloc(kRamSlots, sizeof(PGXPValue)));
            if (!s_ram) {
                static bool logged = false;
                if (!logged)
                    std::fprintf(stderr, "karvo: precision geometry off: its %zu MB memory table cannot be allocated\n",
                                 size_t{kRamSlots} * sizeof(PGXPValue) / 1000000);
                logged = true;
                // Nothing was on, so there is nothing to undo, and the switch simply stays off.
                if (!s_enabled) return;
                on = 0;
            }
        }
    }
    if (!on && !s_enabled) return;
    s_enabled = on;
    // The setting is taken over now but the hooks stay quiet; the last pgxp_suppress_end
    // invalidates and then applies it.
    if (s_suppress > 0) {
        s_deferred_invalidate = 1;
        g_pgxp_active = 0;
    } else {
        // Invalidate before going active: registers and memory changed unobserved while the hooks
        // were off, and old records could otherwise match by chance.
        advance_generation();
        g_pgxp_active = s_enabled;
    }
}
int pgxp_enabled(void) {
    return s_enabled;
}
int pgxp_active(void) {
    return g_pgxp_active;
}
void pgxp_set_cpu_mode(int on) {
    // Affects the rules from the next instruction on. Records already stored keep their
    // generation.
    s_cpu_mode = on != 0;
}
int pgxp_cpu_mode(void) {
    return s_cpu_mode;
}
void pgxp_set_projection_tracking(int on) {
    on = on != 0;
    // Setting the same value again costs nothing; a real change invalidates everything, so no
    // record from before the change is used after it.
    if (on == s_projection_tracking) return;
    s_projection_tracking = on;
    advance_generation();
}
int pgxp_projection_tracking(void) {
    return s_projection_tracking;
}
void pgxp_set_tolerance(float pixels) {
    // Negative values switch the tolerance test off in both the vertex lookup and the precise
    // NCLIP.
    s_tolerance = pixels;
}
float pgxp_tolerance(void) {
    return s_tolerance;
}
void pgxp_set_position_fallback(int on) {
    s_position_fallback = on != 0;
}
int pgxp_position_fallback(void) {
    return s_position_fallback;
}
void pgxp_set_preserve_projection(int on) {
    s_preserve_projection = on != 0;
}
int pgxp_preserve_projection(void) {
    return s_preserve_projection;
}
void pgxp_set_culling(int on) {
    s_culling = on != 0;
}
int pgxp_culling(void) {
    return s_culling;
}

void pgxp_invalidate_all(void) {
    advance_generation();
}

int pgxp_suppress_begin(void) {
    // Calls nest, and each one needs its own pgxp_suppress_end. While suppressed, the hooks leave
    // the shadows as they are.
    ++s_suppress;
    g_pgxp_active = 0;
    return g_pgxp_active;
}

int pgxp_suppress_end(void) {
    // An end without a begin changes nothing. Otherwise the answer is the remaining depth, or the
    // active flag once the outermost suppression closes.
    if (s_suppress == 0) return 0;
    if (--s_suppress > 0) return s_suppress;
    // Has to wait until the depth is 0, since advance_generation would just defer itself again,
    // and has to precede the flag below so that no hook sees the old records as current.
    if (s_deferred_invalidate) {
        s_deferred_invalidate = 0;
        advance_generation();
    }
    g_pgxp_active = s_enabled;
    return g_pgxp_active;
}

void pgxp_invalidate_word(unsigned address) {
    if (!g_pgxp_active) return;
    // Journaled like any other write, so a rollback brings the word's record back.
    PGXPValue* s = slot_for_write(address);
    if (s) s->gen = 0;
}

int psx_pgxp_interp_hooks_live(void) {
    return g_pgxp_active;
}

// ---- CPU hooks -----------------------------------------------------------

void psx_pgxp_load(CPUState*, uint32_t w, uint32_t address, uint32_t value) {
    if (!g_pgxp_active) return;
    const uint32_t op = w >> 26, rt = (w >> 16) & 31;
    if (rt == 0) return;
    // Every load replaces the register's integer, so its scalar goes, whichever case below
    // applies.
    s_gpr_s[rt].gen = 0;
    PGXPValue& d = s_gpr[rt];
    const uint32_t lo2 = address & 3u;
    // LW, and those LWL and LWR alignments that replace the whole register. Other alignments merge
    // bytes from two words and end in the plain clear at the bottom.
    if (op == 0x23 || (op == 0x22 && lo2 == 3) || (op == 0x26 && lo2 == 0)) {
        PGXPValue* s = slot_for_write(address);
        if (s && current(*s)) {
            reconciled_in_place(d, *s, value);
        } else {
            cleared(d, value);
        }
        return;
    }
    // LH and LHU. The high half is a pure sign or zero extension and thus exact, so y is valid
    // even when nothing precise is known about the loaded half.
    if (op == 0x21 || op == 0x25) {
        cleared(d, value);
        d.y = static_cast<int32_t>(value & 0xFFFF0000u);
        d.flags = PGXP_Y_VALID;
        const PGXPValue* s = slot_of(address, nullptr);
        if (s && current(*s)) {
            const int h = (address >> 1) & 1;
            // The half in memory may have been changed without a hook, so its integer is compared
            // with what was really loaded. Whichever half it came from, it lands in the register's
            // x.
            if ((s->flags & valid_bit(h)) && half_of(s->word, h) == (value & 0xFFFFu)) {
                d.x = pos(*s, h);
                d.flags = static_cast<uint16_t>(XY | ((s->flags & rounded_bit(h)) ? PGXP_X_ROUNDED : 0));
            }
        }
        return;
    }
    // Byte loads and partial words: the integer is recorded, with no precise half.
    cleared(d, value);
}

}  // extern "C"

namespace {

// SH, SW, SWL and SWR (psx_pgxp_store keeps SB to itself).
[[gnu::noinline]] void store_wide(uint32_t w, uint32_t address, uint32_t value) {
    // The slot is journaled before it is known whether the store is whole or partial, as both
    // change it.
    PGXPValue* sp = slot_for_write(address);
    if (!sp) return;
    PGXPValue& s = *sp;
    const uint32_t op = w >> 26, rt = (w >> 16) & 31;
    const PGXPValue& src = rt ? s_gpr[rt] : kNoShadow;
    // Kept now because reconciled_in_place below may strip flags from the source register itself.
    const uint16_t src_flags = src.flags;
    const bool src_cur = rt != 0 && current(src);
    switch (op) {
        case 0x29: {  // SH
            const int h = (address >> 1) & 1;
            const uint32_t half = value & 0xFFFFu, sh = h ? 16u : 0u;
            // A current slot keeps its other half, since the two coordinates are often stored one
            // after the other. A stale slot is started afresh, with the other half's integer set
            // to 0 and marked invalid.
            if (current(s)) {
                s.word = (s.word & ~(0xFFFFu << sh)) | (half << sh);
                s.flags &= h ? 0xFFD1 : 0xFFE2;
            } else {
                s.x = s.y = 0;
                s.flags = 0;
                s.word = half << sh;
                s.gen = s_gen;
            }
            // The old depth belonged to the pair as it was, and half a new position cannot vouch
            // for it.
            s.z = 0;
            const int16_t sv = static_cast<int16_t>(half);
            const PGXPScalar* sc = rt ? &s_gpr_s[rt] : nullptr;
            double diff = 0;
            // A scalar is preferred to the shadow, but it must lie strictly between 1 below and 2
            // above the stored signed half. Overflowed or reinterpreted numbers fail here and fall
            // through to the register's x.
            if (s_cpu_mode && sc && scalar_current(*sc) && (static_cast<uint32_t>(sc->word) & 0xFFFFu) == half &&
                (diff = sc->value - sv, diff > -1.0 && diff < 2.0)) {
                pos(s, h) = floor_units(sc->value);
                s.flags |= valid_bit(h);
                // The floor no longer equals the integer, so readers must apply the wider rounding
                // window instead of comparing integer parts.
                if (std::floor(sc->value) != static_cast<double>(sv)) s.flags |= rounded_bit(h);
            } else if (src_cur && (src.flags & PGXP_X_VALID) && (src.word & 0xFFFFu) == half) {
                pos(s, h) = src.x;
                s.flags |= valid_bit(h);
                if (src.flags & PGXP_X_ROUNDED) s.flags |= rounded_bit(h);
            }
            store_trace(address, half, op, rt, &src, src_flags, src_cur, s);
            return;
        }
        case 0x2B:
        case 0x2A:
        case 0x2E: {
            const uint32_t lo2 = address & 3u;
            if (op != 0x2B && !((op == 0x2A && lo2 == 3) || (op == 0x2E && lo2 == 0))) {
                s.gen = 0;  // a partial word: nothing precise survives
                return;
            }
            if (rt == 0) {
                cleared(s, value);
            } else {
                // The register's record becomes the slot's, after both are matched to the stored
                // word; a stale register leaves a record without precise halves.
                reconciled_in_place(s, s_gpr[rt], value);
            }
            if (s_cpu_mode && rt != 0) {
                const PGXPScalar& sc = s_gpr_s[rt];
                const double diff = sc.value - static_cast<double>(static_cast<int32_t>(value));
                // Only numbers that fit a signed 16-bit half can be written as x in 16.16. Storing
                // 0xFFFFFFFE with the number -1.5 gives x = -98304 and y = 0xFFFF0000, so that a
                // later load can recover the number through gpr_scalar.
                if (scalar_current(sc) && static_cast<uint32_t>(sc.word) == value && is_s16(value) && diff > -1.0 &&
                    diff < 2.0) {
                    s.x = floor_units(sc.value);
                    s.y = static_cast<int32_t>(value & 0xFFFF0000u);
                    s.z = 0;
                    s.word = value;
                    s.gen = s_gen;
                    s.flags = XY;
                    if (std::floor(sc.value) != static_cast<double>(static_cast<int32_t>(value)))
                        s.flags |= PGXP_X_ROUNDED;
                }
            }
            store_trace(address, value, op, rt, &src, src_flags, src_cur, s);
            return;
        }
        default:
            return;
    }
}

}  // namespace

extern "C" {

void psx_pgxp_store(CPUState*, uint32_t w, uint32_t address, uint32_t value) {
    if (!g_pgxp_active) return;
    if ((w >> 26) != 0x28) return store_wide(w, address, value);
    // SB, the most frequent: no source record
    PGXPValue* sp = slot_for_write(address);
    // A stale slot stays stale, so a byte store has nothing to keep up to date and need not create
    // a record.
    if (!sp || !current(*sp)) return;
    PGXPValue& s = *sp;
    const uint32_t sh = (address & 3u) * 8;
    // The integer is kept in step byte by byte. Without this, the untouched half could still
    // match, but whole-word lookups would fail against the program's real word.
    s.word = (s.word & ~(0xFFu << sh)) | ((value & 0xFFu) << sh);
    // Bit 1 of the address tells which half the byte is in; only that half's precision is lost,
    // together with what both halves share.
    s.flags &= (address & 2u) ? 0xFFD1 : 0xFFE2;
    s.z = 0;
}

void psx_pgxp_cop2(CPUState*, uint32_t w, uint32_t value, uint32_t address) {
    if (!g_pgxp_active) return;
    const uint32_t op = w >> 26, rt = (w >> 16) & 31, m = (w >> 11) & 31;
    // Entries 14 and 15 name the same newest screen position, so a transfer to either is copied to
    // the other. The FIFO shift for register 15 is not done here but in pgxp_gte_reg_written.
    auto mirror = [](uint32_t reg) {
        if (reg == 14) s_gte[15] = s_gte[14];
        if (reg == 15) s_gte[14] = s_gte[15];
    };
    if (op == 0x32) {  // LWC2
        PGXPValue* s = slot_for_write(address);
        if (s && current(*s))
            reconciled_in_place(s_gte[rt], *s, value);
        else
            cleared(s_gte[rt], value);
        s_gte_s[rt].gen = 0;
        mirror(rt);
        return;
    }
    if (op == 0x3A) {  // SWC2
        PGXPValue* s = slot_for_write(address);
        if (!s) return;
        const PGXPValue& src = s_gte[rt];
        const uint16_t src_flags = src.flags;
        const bool src_cur = current(src);
        // An SWC2 of a screen position is how precise vertices usually enter memory: the slot
        // receives position, depth and projection together.
        reconciled_in_place(*s, s_gte[rt], value);
        store_trace(address, value, op, rt, &src, src_flags, src_cur, *s);
        return;
    }
    if (op != 0x12) return;
    const uint32_t rs = (w >> 21) & 31;
    // Bit 25 of the word marks a GTE command; its results are handled by the GTE hooks further
    // down.
    if (rs & 0x10u) return;  // a GTE command, not a transfer
    switch (rs) {
        case 0:  // MFC2
            if (rt == 0) return;
            reconciled_in_place(s_gpr[rt], s_gte[m], value);
            // The scalar follows only if its integer is the one actually read. Any other outcome
            // must drop the register's old scalar, which belonged to its previous content.
            if (s_cpu_mode && scalar_current(s_gte_s[m]) && static_cast<uint32_t>(s_gte_s[m].word) == value)
                s_gpr_s[rt] = s_gte_s[m];
            else
                s_gpr_s[rt].gen = 0;
            return;
        case 2:  // CFC2
            if (rt == 0) return;
            // Control registers are tracked in CPU mode only; otherwise the general register just
            // receives its integer.
            if (s_cpu_mode) {
                reconciled_in_place(s_gpr[rt], s_gtc[m], value);
                if (scalar_current(s_gtc_s[m]) && static_cast<uint32_t>(s_gtc_s[m].word) == value)
                    s_gpr_s[rt] = s_gtc_s[m];
                else
                    s_gpr_s[rt].gen = 0;
            } else {
                cleared(s_gpr[rt], value);
                s_gpr_s[rt].gen = 0;
            }
            return;
        case 4:  // MTC2
            if (rt != 0 && current(s_gpr[rt]))
                reconciled_in_place(s_gte[m], s_gpr[rt], value);
            else
                cleared(s_gte[m], value);
            s_gte_s[m].gen = 0;
            // Scalars are accepted for IR0 to IR3 alone, and only for words that are proper signed
            // 16-bit numbers, since those registers hold 16 bits and a wider value would be cut.
            if (s_cpu_mode && m >= 8 && m <= 11 && rt != 0 && scalar_current(s_gpr_s[rt]) &&
                static_cast<uint32_t>(s_gpr_s[rt].word) == value && is_s16(value))
                s_gte_s[m] = s_gpr_s[rt];
            mirror(m);
            return;
        case 6:  // CTC2
            // Register 0 takes the other branch: it writes a plain zero, for which no shadow is
            // kept.
            if (s_cpu_mode && rt != 0) {
                if (current(s_gpr[rt]))
                    reconciled_in_place(s_gtc[m], s_gpr[rt], value);
                else
                    cleared(s_gtc[m], value);
                if (scalar_current(s_gpr_s[rt]) && static_cast<uint32_t>(s_gpr_s[rt].word) == value)
                    s_gtc_s[m] = s_gpr_s[rt];
                else
                    s_gtc_s[m].gen = 0;
            } else {
                cleared(s_gtc[m], value);
                s_gtc_s[m].gen = 0;
            }
            return;
        default:
            return;
    }
}

void psx_pgxp_muldiv(CPUState*, uint32_t w, uint32_t hi, uint32_t lo, uint32_t rsv, uint32_t rtv) {
    if (!g_pgxp_active) return;
    const uint32_t funct = w & 63u, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
    // Scalars are read before HI and LO change (rs or rt may not be HI/LO,
    // but their stores are untouched either way).
    double a = 0, b = 0;
    bool ha = false, hb = false;
    const bool unsigned_op = funct == 0x19 || funct == 0x1B;
    // Operands are read as signed numbers. An unsigned operation with a top bit set would mean
    // something else, so it gets no scalar.
    const bool try_scalar = s_cpu_mode && !(unsigned_op && (rsv >= 0x80000000u || rtv >= 0x80000000u));
    if (try_scalar) {
        ha = operand_scalar(rs, rsv, &a);
        hb = operand_scalar(rt, rtv, &b);
    }
    muldiv_regs_clear(hi, lo);
    // At least one operand must be truly precise; two plain integers would only yield a number the
    // integer result already gives.
    if (!try_scalar || (!ha && !hb)) return;
    if (funct == 0x18 || funct == 0x19) {
        // LO holds the full product only if it fits in 32 signed bits. HI never gets a scalar,
        // since the upper word is not a number that continues the operands.
        const int64_t product = int64_t{static_cast<int32_t>(rsv)} * int64_t{static_cast<int32_t>(rtv)};
        if (product == int64_t{static_cast<int32_t>(lo)}) set_scalar(s_gpr_s[33], a * b, lo);
    } else if (funct == 0x1A || funct == 0x1B) {
        // No quotient exists for a zero divisor, and the precise divisor can be zero even where
        // the integer is not.
        if (rtv == 0 || b == 0.0) return;
        // The most negative number divided by -1 does not fit in 32 bits, so LO and the real
        // quotient would disagree.
        if (funct == 0x1A && rsv == 0x80000000u && rtv == 0xFFFFFFFFu) return;
        // The fraction the integer division drops is kept: a precise 7.0 divided by 2 stores 3.5
        // beside an LO of 3.
        set_scalar(s_gpr_s[33], a / b, lo);
    }
}

}  // extern "C"

namespace {

// What the ALU hook first does with an instruction, by the interpreter's
// key (the opcode, or 64 + the SPECIAL function). One table lookup instead
// of two nested switches on every ALU instruction.
constexpr auto kAluKinds = [] {
    // Opcodes occupy 0 to 63 and SPECIAL functions 64 to 127, the same key psx_pgxp_alu builds.
    // Entries not named here stay 0.
    std::array<uint8_t, 128> t{};
    t[0x0F] = PGXP_ALU_LUI;
    t[0x0C] = t[0x0D] = t[0x0E] = PGXP_ALU_BIT_IMM;
    t[0x08] = t[0x09] = PGXP_ALU_ADD_IMM;
    t[64 + 0x25] = PGXP_ALU_OR;
    t[64 + 0x24] = t[64 + 0x26] = t[64 + 0x27] = PGXP_ALU_BIT_REG;
    for (uint32_t f = 0x20; f <= 0x23; ++f) t[64 + f] = PGXP_ALU_SUM;
    for (uint32_t f : {0x00u, 0x02u, 0x03u, 0x04u, 0x06u, 0x07u}) t[64 + f] = PGXP_ALU_SHIFT;
    for (uint32_t f = 0x10; f <= 0x13; ++f) t[64 + f] = PGXP_ALU_RULES;
    return t;
}();

// The last step of every rule in CPU mode: the destination's scalar.
inline void scalar_result(PGXPScalar& ds, bool scalar, double sv, uint32_t result) {
    // With CPU mode off the scalars are left alone, as nothing reads them in that mode.
    if (!s_cpu_mode) return;
    if (scalar)
        set_scalar(ds, sv, result);
    else
        ds.gen = 0;
}

}  // namespace

namespace pgxp_hot {

// ADDI and ADDIU (the most frequent rules with address arithmetic).
[[gnu::noinline]] void rules_add_imm(uint32_t w, uint32_t result, uint32_t a, uint32_t b, uint32_t dest) {
    const uint32_t rs = (w >> 21) & 31;
    PGXPValue& d = s_gpr[dest];
    const PGXPValue* vrs = rs ? &s_gpr[rs] : &kNoShadow;
    const int32_t imm = static_cast<int32_t>(b);
    bool scalar = false;
    double sv = 0;
    // Adding zero is a register move, so the whole record is kept, projection data included and
    // even outside CPU mode.
    if (imm == 0) {
        if (s_cpu_mode) scalar = gpr_scalar(rs, a, &sv);
        reconciled_copy(d, *vrs, result);
    } else {
        double p;
        // The sum is formed in 64 bits and compared with the register's result. If the 32-bit
        // addition wrapped, the real number would no longer belong to the integer.
        if (s_cpu_mode && gpr_scalar(rs, a, &p) &&
            int64_t{static_cast<int32_t>(a)} + imm == int64_t{static_cast<int32_t>(result)}) {
            scalar = true;
            sv = p + imm;
        }
        if (s_cpu_mode)
            offset_into(d, *vrs, a, imm, result);
        else
            cleared(d, result);
    }
    scalar_result(s_gpr_s[dest], scalar, sv, result);
}

// ADD, ADDU, SUB and SUBU.
[[gnu::noinline]] void rules_sum(uint32_t w, uint32_t result, uint32_t a, uint32_t b, uint32_t dest) {
    const uint32_t rs = (w >> 21) & 31, rt = (w >> 16) & 31;
    PGXPValue& d = s_gpr[dest];
    const PGXPValue* vrs = rs ? &s_gpr[rs] : &kNoShadow;
    const PGXPValue* vrt = rt ? &s_gpr[rt] : &kNoShadow;
    // Functions 0x20 and 0x21 add, 0x22 and 0x23 subtract.
    const bool sub = (w & 63u) >= 0x22;
    bool scalar = false;
    double sv = 0;
    // Both operands' numbers are taken before the destination is written, because it may be one of
    // them.
    if (s_cpu_mode) {
        double pa, pb;
        const bool ha = operand_scalar(rs, a, &pa), hb = operand_scalar(rt, b, &pb);
        const int64_t ia = static_cast<int32_t>(a), ib = static_cast<int32_t>(b);
        const int64_t exact = sub ? ia - ib : ia + ib;
        if ((ha || hb) && exact == int64_t{static_cast<int32_t>(result)}) {
            scalar = true;
            sv = sub ? pa - pb : pa + pb;
        }
    }
    // Adding register 0 on either side, or subtracting it, is a move and keeps the complete
    // record. Zero minus a register is not a move and goes through the general rule.
    if (!sub && rs == 0)
        reconciled_copy(d, *vrt, result);
    else if (rt == 0)
        reconciled_copy(d, *vrs, result);
    else if (s_cpu_mode)
        sum_into(d, Src{rs ? vrs : nullptr, a}, Src{vrt, b}, sub, result);
    else
        cleared(d, result);
    scalar_result(s_gpr_s[dest], scalar, sv, result);
}

// The ALU rules, each writing the destination in place: precise numbers
// are read before it changes (a source may be the destination).
[[gnu::noinline]] void alu_rules(uint32_t w, uint32_t result, uint32_t a, uint32_t b, uint32_t dest) {
    const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31;
    const uint32_t funct = w & 63u;
    PGXPValue& d = s_gpr[dest];
    PGXPScalar& ds = s_gpr_s[dest];
    const PGXPValue* vrs = rs ? &s_gpr[rs] : &kNoShadow;
    const PGXPValue* vrt = rt ? &s_gpr[rt] : &kNoShadow;
    bool scalar = false;
    double sv = 0;

    if (op != 0) {
        switch (op) {
            case 0x0F:  // LUI
                // A loaded upper constant is exact in both halves, so it can serve as the base of
                // a pair built with ORI.
                cleared(d, result);
                d.y = static_cast<int32_t>(result & 0xFFFF0000u);
                d.flags = XY;
                break;
            case 0x0C:
            case 0x0D:
            case 0x0E:
                bitwise_into(d, Src{vrs, a}, Src{nullptr, 0}, result);
                // Completes a constant pair: with a zero low half, ORI simply inserts its
                // immediate, and x is exact. LUI 0x0010 followed by ORI 0x0020 gives x = 32 and y
                // = 16.
                if (op == 0x0D && !(d.flags & PGXP_X_VALID) && (a & 0xFFFFu) == 0) {
                    d.x = units(b);
                    d.flags |= PGXP_X_VALID;
                }
                break;
            case 0x08:
            case 0x09:
                rules_add_imm(w, result, a, b, dest);
                return;
            default:  // SLTI, SLTIU, COP0 reads and every other write
                cleared(d, result);
                break;
        }
    } else {
        switch (funct) {
            case 0x24:
            case 0x26:
            case 0x27:
                bitwise_into(d, Src{vrs, a}, Src{vrt, b}, result);
                break;
            case 0x25:  // OR
                // OR with register 0 on one side is the usual register move. It copies the record
                // whole, and in CPU mode the scalar too.
                if ((rs == 0) != (rt == 0)) {
                    const uint32_t other = rs ? rs : rt;
                    if (s_cpu_mode) {
                        double p;
                        if (gpr_scalar(other, rs ? a : b, &p)) {
                            scalar = true;
                            sv = p;
                        }
                    }
                    reconciled_copy(d, s_gpr[other], result);
                } else {
                    bitwise_into(d, Src{vrs, a}, Src{vrt, b}, result);
                }
                break;
            case 0x20:
            case 0x21:
            case 0x22:
            case 0x23:
                rules_sum(w, result, a, b, dest);
                return;
            case 0x00:
            case 0x02:
            case 0x03:
            case 0x04:
            case 0x06:
            case 0x07: {
                // For shifts, a holds the value of rt and b that of rs. Variable shifts use the
                // low five bits of b, fixed ones the field in the instruction.
                const uint32_t amount = funct >= 0x04 ? (b & 31u) : ((w >> 6) & 31u);
                const bool left = funct == 0x00 || funct == 0x04;
                double p;
                if (s_cpu_mode && gpr_scalar(rt, a, &p)) {
                    // 2^amount, exact (amount is at most 31)
                    const double k = static_cast<double>(uint64_t{1} << amount);
                    if (left) {
                        // Bits shifted out at the top would break the link between number and
                        // integer, so the product must come out equal to the 32-bit result.
                        if (int64_t{static_cast<int32_t>(a)} * (int64_t{1} << amount) ==
                            int64_t{static_cast<int32_t>(result)}) {
                            scalar = true;
                            sv = p * k;
                        }
                    } else if (funct == 0x02 || funct == 0x06) {
                        // A logical right shift equals a division only for non-negative values;
                        // with the sign bit set it yields a large positive number instead.
                        if (static_cast<int32_t>(a) >= 0) {
                            scalar = true;
                            sv = p / k;
                        }
                    } else {
                        // The arithmetic shift rounds down while the number keeps its fraction:
                        // 5.0 shifted by 1 is stored as 2.5 beside the integer 2.
                        scalar = true;
                        sv = p / k;
                    }
                }
                // Taken before the clear, since the destination may be the shifted register
                // itself.
                const Snap t = snap(vrt);
                cleared(d, result);
                // A shift by 16 moves one packed half into the other's place, the common way to
                // split or join a coordinate pair. Other amounts leave no usable halves, only the
                // scalar.
                if (s_cpu_mode && amount == 16 && t.cur) {
                    if (left) {
                        if (t.usable(a, 0)) {
                            d.y = t.x;
                            d.flags |= PGXP_Y_VALID;
                            if (t.flags & PGXP_X_ROUNDED) d.flags |= PGXP_Y_ROUNDED;
                        }
                        // The low half after a left shift by 16 is zero and therefore exact, even
                        // when the moved half was not usable.
                        d.x = 0;
                        d.flags |= PGXP_X_VALID;
                    } else {
                        if (t.usable(a, 1)) {
                            d.x = t.y;
                            d.flags |= PGXP_X_VALID;
                            if (t.flags & PGXP_Y_ROUNDED) d.flags |= PGXP_X_ROUNDED;
                        }
                        // What fills the high half is either zeros or copies of the sign, so it is
                        // taken from the result as an exact extension.
                        d.y = static_cast<int32_t>(result & 0xFFFF0000u);
                        d.flags |= PGXP_Y_VALID;
                    }
                }
                break;
            }
            case 0x10:    // MFHI
            case 0x12: {  // MFLO
                const uint32_t src = funct == 0x10 ? 32u : 33u;
                if (s_cpu_mode)
                    reconciled_in_place(d, s_gpr[src], result);
                else
                    cleared(d, result);
                // Matching the word guards against HI or LO having changed since the scalar was
                // made.
                if (s_cpu_mode && scalar_current(s_gpr_s[src]) && static_cast<uint32_t>(s_gpr_s[src].word) == result) {
                    scalar = true;
                    sv = s_gpr_s[src].value;
                }
                break;
            }
            case 0x11:  // MTHI
            case 0x13:  // MTLO
                // The destination is the HI or LO entry that psx_pgxp_alu chose, not the register
                // field of the instruction.
                if (s_cpu_mode && rs != 0)
                    reconciled_in_place(d, s_gpr[rs], result);
                else
                    cleared(d, result);
                if (s_cpu_mode) scalar = gpr_scalar(rs, a, &sv);
                break;
            default:  // SLT, SLTU and the rest
                cleared(d, result);
                break;
        }
    }
    // Reached by each rule that did not hand over to rules_add_imm or rules_sum, which finish
    // their own scalar. A rule that left scalar false thereby drops the destination's old number.
    scalar_result(ds, scalar, sv, result);
}

}  // namespace pgxp_hot

namespace {
using pgxp_hot::alu_kind;
using pgxp_hot::alu_rules;
}  // namespace

extern "C" {

void psx_pgxp_alu(CPUState*, uint32_t w, uint32_t result, uint32_t a, uint32_t b) {
    if (!g_pgxp_active) return;
    const uint32_t op = w >> 26, funct = w & 63u;
    const uint32_t key = op ? op : 64u + funct;
    // Immediate forms write rt and register forms write rd. MTHI and MTLO name no destination in
    // those fields and are redirected just below; this has to happen before the test for register
    // 0.
    uint32_t dest = op ? (w >> 16) & 31 : (w >> 11) & 31;
    if (key == 64 + 0x11) dest = 32;
    if (key == 64 + 0x13) dest = 33;
    if (dest == 0) return;
    // Results for register 0 were turned away above, so the rules may write their destination
    // without asking.
    switch (kAluKinds[key]) {
        case PGXP_ALU_CLEAR:
            return alu_kind<PGXP_ALU_CLEAR>(w, dest, result, a, b);
        case PGXP_ALU_LUI:
            return alu_kind<PGXP_ALU_LUI>(w, dest, result, a, b);
        case PGXP_ALU_BIT_IMM:
            return alu_kind<PGXP_ALU_BIT_IMM>(w, dest, result, a, b);
        case PGXP_ALU_ADD_IMM:
            return alu_kind<PGXP_ALU_ADD_IMM>(w, dest, result, a, b);
        case PGXP_ALU_OR:
            return alu_kind<PGXP_ALU_OR>(w, dest, result, a, b);
        case PGXP_ALU_BIT_REG:
            return alu_kind<PGXP_ALU_BIT_REG>(w, dest, result, a, b);
        case PGXP_ALU_SUM:
            return alu_kind<PGXP_ALU_SUM>(w, dest, result, a, b);
        case PGXP_ALU_SHIFT:
            return alu_kind<PGXP_ALU_SHIFT>(w, dest, result, a, b);
        default:
            return alu_rules(w, result, a, b, dest);
    }
}

const PGXPHooks* pgxp_hooks_table(void) {
    static const PGXPHooks hooks = {psx_pgxp_load, psx_pgxp_store, psx_pgxp_alu, psx_pgxp_muldiv,
                                    psx_pgxp_cop2};
    return &hooks;
}

// ---- GTE hooks -----------------------------------------------------------

void pgxp_gte_push_sxy(int32_t x, int32_t y, int32_t z, uint32_t sxy) {
    if (!g_pgxp_active) return;
    ++s_stats[PGXP_STAT_PRODUCED];
    // Shifts the FIFO just as the GTE does: 13 moves to 12, 14 to 13, and the new position enters
    // at 14 with its copy at 15.
    s_gte[12] = s_gte[13];
    s_gte[13] = s_gte[14];
    PGXPValue& v = s_gte[14];
    v.x = x;
    v.y = y;
    v.z = static_cast<uint16_t>(z);
    v.word = sxy;
    v.gen = s_gen;
    // A depth of 0 means no depth, so the flag is withheld. The projection flag is clear as well,
    // until pgxp_gte_set_projection adds it.
    v.flags = static_cast<uint16_t>(XY | (z != 0 ? PGXP_Z_VALID : 0));
    s_gte[15] = s_gte[14];
}

void pgxp_gte_set_projection(const float record[4]) {
    // Adds to the newest FIFO entry, so it must follow the pgxp_gte_push_sxy of the same vertex;
    // the copy in entry 15 is then renewed.
    if (!g_pgxp_active || !s_projection_tracking || !record) return;
    s_gte[14].flags |= PGXP_PROJECTION;
    std::memcpy(s_gte[14].proj, record, sizeof s_gte[14].proj);
    s_gte[15] = s_gte[14];
}

int pgxp_project_precise(int64_t mac1, int64_t mac2, int64_t mac3, int32_t shift, int32_t ir1, int32_t ir2,
                         uint32_t sz3, uint32_t h, int32_t ofx, int32_t ofy, int64_t num, int64_t den, int32_t* x,
                         int32_t* y) {
    if (shift != 12 || den <= 0) return 0;
    // If IR1 or IR2 was saturated, the integer projection used the clamped number, and a precise
    // one from MAC1 or MAC2 would land elsewhere.
    if ((mac1 >> 12) != ir1 || (mac2 >> 12) != ir2) return 0;
    // MAC3 has 12 fraction bits. The limits give a depth from 1 to 65535, and comparing with SZ3
    // excludes a clamped depth.
    if (mac3 < 4096 || mac3 > 0x0FFFFFFF || int64_t{sz3} != (mac3 >> 12)) return 0;
    // From this ratio on the GTE's division overflows and clamps its quotient, so a true quotient
    // would no longer agree with it.
    if (uint64_t{h} >= 2 * uint64_t{sz3}) return 0;
    // The 12 fraction bits of MAC1 and MAC3 cancel, leaving 16.16. With h = 256, a depth of 512
    // and an x of 100, q is 8 and 409600 * 8 gives 3276800, which is 50.0. num / den scales x
    // alone, and the offsets are already in 16.16.
    const double q = static_cast<double>(h) * 65536.0 / static_cast<double>(mac3);
    const double fx = static_cast<double>(mac1) * q * static_cast<double>(num) / static_cast<double>(den) + ofx;
    const double fy = static_cast<double>(mac2) * q + ofy;
    auto fix = [](double v) {
        // Limits the result to about 4096 pixels either way, which also keeps the conversion to a
        // 32-bit integer within range.
        if (v < -268435456.0) return int32_t{-0x10000000};
        return static_cast<int32_t>(std::floor(v < 268435455.0 ? v : 268435455.0));
    };
    if (x) *x = fix(fx);
    if (y) *y = fix(fy);
    return 1;
}

int pgxp_ppp_accept(int32_t x, int32_t y, uint32_t sxy) {
    const int32_t nx = shalf(sxy, 0), ny = shalf(sxy, 1);
    // Both axes must agree with the integer position the GTE produced; one failing axis sends the
    // whole vertex back to the integer path, and either outcome is counted.
    const bool ok = int_match(x, nx, false, s_preserve_projection && nx >= -1023 && nx <= 1022) &&
                    int_match(y, ny, false, s_preserve_projection && ny >= -1023 && ny <= 1022);
    ++s_stats[ok ? PGXP_STAT_PPP_PRODUCED : PGXP_STAT_PPP_WINDOW_FALLBACK];
    return ok ? 1 : 0;
}

void pgxp_gte_reg_written(unsigned reg, int value) {
    // Tests the suppression depth instead of the active flag, so register writes keep clearing
    // their records even while precision geometry is switched off.
    if (s_suppress > 0 || reg > 31) return;
    const uint32_t v = static_cast<uint32_t>(value);
    if (reg == 15) {
        // A write to register 15 pushes the FIFO, so the older positions move along with their
        // precise records before the new plain word enters.
        s_gte[12] = s_gte[13];
        s_gte[13] = s_gte[14];
        cleared(s_gte[14], v);
        s_gte[15] = s_gte[14];
        return;
    }
    cleared(s_gte[reg], v);
    if (reg == 14) s_gte[15] = s_gte[14];
}

void pgxp_gte_op_end(unsigned opcode) {
    // The scalar of MAC0 is dropped after every command.
    s_gte_s[24].gen = 0;
    opcode &= 63u;
    // NCLIP, AVSZ3 and AVSZ4 leave IR and MAC1 to MAC3 alone, and MVMVA has set their scalars
    // itself in pgxp_gte_mvmva. After any other command those scalars would describe old results.
    if (opcode == 0x06 || opcode == 0x12 || opcode == 0x2D || opcode == 0x2E) return;
    for (int r = 8; r <= 11; ++r) s_gte_s[r].gen = 0;
    for (int r = 25; r <= 27; ++r) s_gte_s[r].gen = 0;
}

}  // extern "C"

namespace {

// A GTE input half taken precisely: current, valid, the same integer, and a
// precise value within the rounding window of that integer.
bool precise_half(const PGXPValue& v, int h, int16_t e, double* out) {
    if (!current(v) || !(v.flags & valid_bit(h)) || shalf(v.word, h) != e) return false;
    const int32_t p = pos(v, h);
    // A rounded half may differ from its integer by anything strictly between -1 and 2, while an
    // unrounded one must have that integer as its floor.
    if (v.flags & rounded_bit(h)) {
        const double d = p / 65536.0 - e;
        if (!(d > -1.0 && d < 2.0)) return false;
    } else if ((p >> 16) != e) {
        return false;
    }
    *out = p / 65536.0;
    return true;
}

void mvmva_results_reset(const PGXPMvmva& m) {
    // Gives IR1 to IR3 and MAC1 to MAC3 their new integers and no precise number.
    for (int k = 0; k < 3; ++k) {
        cleared(s_gte[9 + k], static_cast<uint32_t>(m.ir[k]));
        cleared(s_gte[25 + k], static_cast<uint32_t>(m.mac[k]));
        s_gte_s[9 + k].gen = 0;
        s_gte_s[25 + k].gen = 0;
    }
}

}  // namespace

extern "C" {

void pgxp_gte_mvmva(const PGXPMvmva* m) {
    if (!g_pgxp_active || !m) return;
    // Only the three real matrices, and translations other than the far colour, follow the plain
    // product sum computed below. Anything else resets the results and stops.
    if (!s_cpu_mode || m->mx > 2 || m->cv == 2 || (m->shift != 0 && m->shift != 12)) {
        mvmva_results_reset(*m);
        return;
    }
    static const uint32_t kBase[3] = {0, 8, 16};
    bool any = false;
    double me[9], vc[3], tr[3];
    for (int i = 0; i < 9; ++i) {
        // The nine elements are packed two to a control register, from the matrix's base on:
        // element 5 is the high half of the base plus 2.
        const PGXPValue& reg = s_gtc[kBase[m->mx] + i / 2];
        if (precise_half(reg, i & 1, m->elements[i], &me[i]))
            any = true;
        else
            me[i] = m->elements[i];
    }
    for (int k = 0; k < 3; ++k) {
        const int16_t e = m->elements[9 + k];
        vc[k] = e;
        if (m->v <= 2) {
            // Vectors 0 to 2 take two data registers each, x and y packed in the first and z in
            // the low half of the second.
            const PGXPValue& reg = s_gte[2 * m->v + (k == 2 ? 1 : 0)];
            if (precise_half(reg, k == 1 ? 1 : 0, e, &vc[k])) any = true;
        } else {
            const uint32_t word = static_cast<uint32_t>(int32_t{e});
            // Any other vector is IR1 to IR3, where a scalar is tried before the packed shadow,
            // and the shadow must be a plain sign-extended number.
            const PGXPScalar& sc = s_gte_s[9 + k];
            const PGXPValue& pv = s_gte[9 + k];
            if (scalar_current(sc) && sc.word == int32_t{e}) {
                vc[k] = sc.value;
                any = true;
            } else if (current(pv) && pv.word == word && (pv.flags & XY) == XY &&
                       static_cast<uint32_t>(pv.y) == (word & 0xFFFF0000u)) {
                vc[k] = pv.x / 65536.0;
                any = true;
            }
        }
    }
    for (int k = 0; k < 3; ++k) {
        tr[k] = static_cast<double>(m->translation[k]);
        if (m->cv <= 1) {
            // The translation comes from control registers 5 to 7 or 13 to 15. It arrives here
            // with 12 extra fraction bits, so it is shifted down to compare with the register and
            // the precise number is scaled up by 4096.
            const uint32_t reg = (m->cv == 0 ? 5u : 13u) + static_cast<uint32_t>(k);
            double p;
            if (ctrl_scalar(reg, static_cast<uint32_t>(wrap32(m->translation[k] >> 12)), &p)) {
                tr[k] = p * 4096.0;
                any = true;
            }
        }
    }
    // Placed after the inputs are read, since IR1 to IR3 may be the vector and are overwritten
    // here.
    mvmva_results_reset(*m);
    if (!any) return;
    static const uint32_t kOverflow[3] = {(1u << 30) | (1u << 27), (1u << 29) | (1u << 26), (1u << 28) | (1u << 25)};
    static const uint32_t kSat[3] = {1u << 24, 1u << 23, 1u << 22};
    for (int k = 0; k < 3; ++k) {
        // Either overflow flag of this row means the integer result wrapped, so no real number can
        // be tied to it.
        if (m->flag & kOverflow[k]) continue;
        int64_t exact = m->translation[k];
        for (int j = 0; j < 3; ++j) exact += int64_t{m->elements[3 * k + j]} * m->elements[9 + j];
        // The row is worked out again from the integers. If the GTE's result differs, the precise
        // sum would not describe it, and the row keeps its plain integer.
        if (int64_t{m->mac[k]} != (exact >> m->shift)) continue;
        double t = tr[k];
        for (int j = 0; j < 3; ++j) t += me[3 * k + j] * vc[j];
        if (m->shift == 12) t *= 1.0 / 4096.0;
        set_scalar(s_gte_s[25 + k], t, static_cast<uint32_t>(m->mac[k]));
        // IR gets the number only if it was not clamped, because a clamped IR is a different value
        // from MAC.
        if (!(m->flag & kSat[k]) && m->ir[k] == m->mac[k])
            set_scalar(s_gte_s[9 + k], t, static_cast<uint32_t>(m->mac[k]));
    }
}

int pgxp_gte_nclip_precise(const unsigned sxy[3], int64_t* out) {
    if (!g_pgxp_active || !sxy) return 0;
    int32_t x[3], y[3];
    for (int i = 0; i < 3; ++i) {
        const PGXPValue& v = s_gte[12 + i];
        // A single vertex that is stale, partial or out of step rejects the whole triangle, as
        // mixing precise and integer corners could turn its sign.
        if (!current(v) || (v.flags & XY) != XY || v.word != sxy[i]) return 0;
        for (int h = 0; h < 2; ++h) {
            const int32_t n = shalf(v.word, h);
            const bool r = (v.flags & rounded_bit(h)) != 0;
            if (!int_match(pos(v, h), n, r, s_preserve_projection && n >= -1023 && n <= 1022)) return 0;
            if (tolerance_rejects(tolerance_distance(pos(v, h), n, r))) return 0;
        }
        x[i] = v.x;
        y[i] = v.y;
    }
    ++s_stats[PGXP_STAT_NCLIP_PRECISE];
    // Differences reach 2^32 and products 2^64: wrap instead of overflowing.
    const uint64_t ax = uint64_t(int64_t{x[1]} - x[0]), ay = uint64_t(int64_t{y[2]} - y[0]);
    const uint64_t bx = uint64_t(int64_t{y[1]} - y[0]), by = uint64_t(int64_t{x[2]} - x[0]);
    // The cross product of two edges from vertex 0, scaled by 2^32 because both factors are 16.16:
    // corners (0,0), (1,0) and (0,1) give 4294967296.
    if (out) *out = static_cast<int64_t>(ax * ay - bx * by);
    return 1;
}

int pgxp_get_gte_sxy_checked(unsigned i, unsigned sxy, int check, int* x, int* y) {
    // Entries 0 to 2 are the FIFO and 3 is the copy of the newest. No tolerance or window is
    // applied; a caller that passes check = 0 also forgoes the comparison with the integer word.
    if (i > 3) return 0;
    const PGXPValue& v = s_gte[12 + i];
    if (!current(v) || (v.flags & XY) != XY) return 0;
    if (check && v.word != sxy) return 0;
    if (x) *x = v.x;
    if (y) *y = v.y;
    return 1;
}

int pgxp_get_gte_sxy(unsigned i, int* x, int* y) {
    return pgxp_get_gte_sxy_checked(i, 0, 0, x, y);
}

int pgxp_get_gte_projection(unsigned i, unsigned sxy, void* out16) {
    if (i > 3 || !out16 || !s_enabled || !s_projection_tracking) return 0;
    const PGXPValue& v = s_gte[12 + i];
    // The word has to match in full, since projection data describes one exact vertex.
    if (!current(v) || v.word != sxy || (v.flags & (XY | PGXP_PROJECTION)) != (XY | PGXP_PROJECTION)) return 0;
    std::memcpy(out16, v.proj, 16);
    return 1;
}

void pgxp_store_gte_reg(unsigned address, unsigned reg) {
    if (!g_pgxp_active) return;
    PGXPValue* s = slot_for_write(address);
    if (!s) return;
    const PGXPValue& v = s_gte[reg & 31u];
    // With no current record in the register the slot is left as it was; pgxp_invalidate_word is
    // the call that drops a word's record.
    if (!current(v)) return;
    ++s_stats[PGXP_STAT_SWC2_STORES];
    *s = v;
}

int pgxp_store_flagged_gte_sxy(unsigned address, unsigned reg, unsigned reg_value, unsigned stored) {
    if (!g_pgxp_active || reg < 12 || reg > 15 || (address & 3u)) return 0;
    // Programs may keep flags in the bits above a coordinate. Only the 11 coordinate bits of each
    // half must agree, so such a word can still keep its precise position.
    if ((reg_value ^ stored) & 0x07FF07FFu) return 0;
    const PGXPValue& v = s_gte[reg];
    if (!current(v) || v.word != reg_value || v.z == 0) return 0;
    if ((v.flags & (XY | PGXP_Z_VALID)) != (XY | PGXP_Z_VALID)) return 0;
    // Moves the position by the change in the upper bits, so it fits the stored integer: 0x0010
    // stored as 0x1010 turns 16.25 into 4112.25. vertex_lookup takes the 4096 off again for a
    // coordinate of 16.
    const int64_t nx = int64_t{v.x} + (int64_t{shalf(stored, 0)} - shalf(reg_value, 0)) * 65536;
    const int64_t ny = int64_t{v.y} + (int64_t{shalf(stored, 1)} - shalf(reg_value, 1)) * 65536;
    if (nx < INT32_MIN || nx > INT32_MAX || ny < INT32_MIN || ny > INT32_MAX) return 0;
    // Looked up after every test has passed, so a refused store neither journals nor alters the
    // slot.
    PGXPValue* s = slot_for_write(address);
    if (!s) return 0;
    *s = v;
    s->word = stored;
    s->x = static_cast<int32_t>(nx);
    s->y = static_cast<int32_t>(ny);
    return 1;
}

// ---- checkpoints ---------------------------------------------------------

int pgxp_checkpoint_begin(void) {
    // Only the outermost call takes a snapshot; nested ones return the depth they were opened at.
    // An inner rollback just lowers the depth, and the state returns when the outermost one
    // closes.
    if (s_ck_depth++ > 0) return static_cast<int>(s_ck_depth - 1);
    if (!s_ck_bits) {
        // Allocated once and kept. It starts zeroed, and rollback clears the bits it used, so it
        // is empty again for the next checkpoint.
        s_ck_bits = static_cast<uint8_t*>(table_alloc(size_t(kBitmapBits / 8), 1));
        if (!s_ck_bits) s_ck_lossy = 1;
    }
    s_ck_n = 0;
    s_ck_ram = s_ram;
    std::memcpy(s_ck_gpr, s_gpr, sizeof s_gpr);
    std::memcpy(s_ck_gte, s_gte, sizeof s_gte);
    std::memcpy(s_ck_gtc, s_gtc, sizeof s_gtc);
    std::memcpy(s_ck_gpr_s, s_gpr_s, sizeof s_gpr_s);
    std::memcpy(s_ck_gte_s, s_gte_s, sizeof s_gte_s);
    std::memcpy(s_ck_gtc_s, s_gtc_s, sizeof s_gtc_s);
    // From here on, the peak follows s_gen upwards while s_ck_gen keeps the generation to return
    // to.
    s_ck_gen = s_ck_peak = s_gen;
    s_ck_suppress = s_suppress;
    s_ck_deferred = s_deferred_invalidate;
    return s_ck_deferred;
}

void pgxp_checkpoint_rollback(void) {
    if (s_ck_depth == 0) return;
    if (--s_ck_depth > 0) return;
    // Puts back the value each slot had before its first write. That also removes records stamped
    // with later generations, which is what makes it possible to set the counter back below.
    for (uint64_t n = s_ck_n; n-- > 0;) {
        const JournalEntry& e = s_ck_log[n];
        *e.slot = e.old;
        if (s_ck_bits) s_ck_bits[e.bit >> 3] &= static_cast<uint8_t>(~(1u << (e.bit & 7)));
    }
    s_ck_n = 0;
    std::memcpy(s_gpr, s_ck_gpr, sizeof s_gpr);
    std::memcpy(s_gte, s_ck_gte, sizeof s_gte);
    std::memcpy(s_gtc, s_ck_gtc, sizeof s_gtc);
    std::memcpy(s_gpr_s, s_ck_gpr_s, sizeof s_gpr_s);
    std::memcpy(s_gte_s, s_ck_gte_s, sizeof s_gte_s);
    std::memcpy(s_gtc_s, s_ck_gtc_s, sizeof s_gtc_s);
    s_deferred_invalidate = s_ck_deferred;
    // With the old generation restored, records written before the checkpoint are current again,
    // even if an invalidation took place within it.
    s_gen = s_ck_gen;
    s_suppress = s_ck_suppress;
    const bool lossy = s_ck_lossy || s_ram != s_ck_ram;
    if (lossy) {
        s_ck_lossy = 0;
        // Slots the pass stamped without a journal entry carry generations
        // up to the peak: move past it, or they would turn current again.
        if (s_ck_peak > s_gen) s_gen = s_ck_peak;
    }
    if (s_enabled && s_suppress > 0) {
        g_pgxp_active = 0;
        if (lossy) s_deferred_invalidate = 1;
    } else if (s_enabled) {
        g_pgxp_active = 1;
        // With the counter raised to the peak, this step goes one past it, so neither restored nor
        // unjournaled records remain current.
        if (lossy) advance_generation();
    } else {
        g_pgxp_active = 0;
        if (lossy) advance_generation();  // defers itself while suppressed
    }
}

}  // extern "C"

namespace {

// Valid exchange address: word-aligned, not KSEG2, and in RAM, the
// scratchpad or the mod GPU-DMA window. Writes its reduced physical form.
bool exchange_address(uint32_t a, uint32_t* reduced) {
    // Wider than slot_of in one respect: an address in the mod window counts as valid even when it
    // has no slot, and expansion space is accepted only if that window contains it.
    if ((a & 3u) || a > 0xBFFFFFFFu) return false;
    const uint32_t phys = a & 0x1FFFFFFFu;
    if ((a & 0x1F800000u) == 0) {
        *reduced = phys & g_psx_ram_mask;
        return true;
    }
    if ((a & 0x1FFFFC00u) == 0x1F800000u) {
        *reduced = phys;
        return true;
    }
    if (!psx_mod_gpu_dma_memory_contains(a, 4)) return false;
    *reduced = phys;
    return true;
}

int restore_common(uint32_t address, uint32_t word, const PGXPWordShadowRecord* r, bool relocated) {
    // Restoring is allowed only inside an intact checkpoint, so that each restored record can
    // itself be rolled back.
    if (!r || s_ck_depth == 0 || s_ck_lossy) return 0;
    uint32_t target = 0, from = 0;
    if (!exchange_address(address, &target)) return 0;
    // The record must hold the reduced address that pgxp_capture_word_shadow writes; any other
    // form is refused.
    if (!exchange_address(r->address, &from) || from != r->address) return 0;
    if (!relocated && from != target) return 0;
    // The record has to stem from the generation in force when the checkpoint began. A record
    // captured after an invalidation, or in another epoch, may describe a word that has changed
    // since.
    if (r->word != word || r->present > 1 || r->generation != s_ck_gen) return 0;
    if (r->present && !s_enabled) return 0;
    uint64_t bit = 0;
    PGXPValue* s = slot_of(address, &bit);
    // Without a slot there is nothing to write: that is success for a record that noted no shadow,
    // and failure for one that had data.
    if (!s) return r->present ? 0 : 1;
    journal(s, bit);
    // The journal call itself may have run out of memory, in which case the slot must stay
    // untouched.
    if (s_ck_lossy) return 0;
    if (!r->present) {
        // Restoring an absent record means making the slot stale, which a zero generation does.
        std::memset(s, 0, sizeof *s);
        return 1;
    }
    s->x = r->x;
    s->y = r->y;
    s->z = static_cast<uint16_t>(r->z);
    s->flags = r->flags;
    std::memcpy(s->proj, r->proj, sizeof s->proj);
    s->word = r->word;
    // Stamped with the present generation and not the record's, which may be out of date by now.
    s->gen = s_gen;
    return 1;
}

}  // namespace

extern "C" {

int pgxp_capture_word_shadow(unsigned address, unsigned word, PGXPWordShadowRecord* out) {
    uint32_t reduced = 0;
    // Returns 1 for a valid address even if no shadow is there. Such a record has present = 0, and
    // restoring it reproduces the absence.
    if (!out || !exchange_address(address, &reduced)) return 0;
    std::memset(out, 0, sizeof *out);
    out->address = reduced;
    out->word = word;
    out->generation = s_gen;
    const PGXPValue* s = slot_of(address, nullptr);
    if (s_enabled && s && current(*s) && s->word == word) {
        out->present = 1;
        out->x = s->x;
        out->y = s->y;
        out->z = static_cast<int16_t>(s->z);
        out->flags = s->flags;
        std::memcpy(out->proj, s->proj, sizeof out->proj);
    }
    return 1;
}

int pgxp_restore_word_shadow(unsigned address, unsigned word, const PGXPWordShadowRecord* record) {
    return restore_common(address, word, record, false);
}

int pgxp_restore_relocated_word_shadow(unsigned address, unsigned word, const PGXPWordShadowRecord* record) {
    return restore_common(address, word, record, true);
}

// ---- lookups -------------------------------------------------------------

}  // extern "C"

namespace {

struct Candidate {
    int32_t x, y;
    uint16_t rounded;  // PGXP_X_ROUNDED / PGXP_Y_ROUNDED
    uint16_t z;
    int source;  // 2 shadow, 1 position table, 0 none
};

// Steps shared by the vertex lookup and its probe. Returns the source
// (0 = the integer position) and the reason in *why for the counters:
// 0 accepted, 1 no candidate, 2 integer mismatch, 3 tolerance.
int vertex_lookup(uint32_t address, uint32_t word, int32_t x, int32_t y, bool count, Candidate* c, int* why) {
    // Order of steps: find a candidate in the shadow or the position table, take off flag bits,
    // test it against the integer, then test the tolerance. The candidate stays filled in on
    // rejection, which lets the caller still use its depth.
    c->source = 0;
    // An address of 0xFFFFFFFF stands for a vertex without a memory word and goes straight to the
    // position table.
    if (s_enabled && address != 0xFFFFFFFFu) {
        const PGXPValue* s = slot_of(address, nullptr);
        // A packet's other vertex words follow within a few words; their
        // slots are asked for next, and the drawing between packets has
        // mostly pushed them out of the cache.
        if (s && count) {
            __builtin_prefetch(reinterpret_cast<const char*>(s) + 64);
            __builtin_prefetch(reinterpret_cast<const char*>(s) + 128);
            __builtin_prefetch(reinterpret_cast<const char*>(s) + 192);
        }
        if (s && current(*s) && (s->flags & XY)) {
            if (s->word == word && (s->flags & XY) == XY) {
                *c = Candidate{s->x, s->y, static_cast<uint16_t>(s->flags & (PGXP_X_ROUNDED | PGXP_Y_ROUNDED)),
                               static_cast<uint16_t>((s->flags & PGXP_Z_VALID) ? s->z : 0), 2};
            } else if (count) {
                // Counts a current slot with some precision that does not fit: a different word,
                // or only one valid half.
                ++s_stats[PGXP_STAT_VALUE_MISMATCH];
            }
        }
    }
    if (!c->source) {
        int32_t fx = 0, fy = 0;
        // The table is keyed by the packed word alone, so it offers neither depth nor rounding
        // flags. The probe has its own entry point, used when counting is off.
        const int hit = !s_position_fallback ? 0
                        : count             ? gte_geometry_correction_lookup(word, &fx, &fy)
                                            : gte_geometry_correction_lookup_probe(word, &fx, &fy);
        if (!hit) {
            *why = 1;
            return 0;
        }
        *c = Candidate{fx, fy, 0, 0, 1};
    }
    const int32_t coord[2] = {x, y};
    for (int h = 0; h < 2; ++h) {
        const uint32_t half = half_of(word, h);
        const uint32_t top = half >> 11;
        const int32_t s16 = static_cast<int16_t>(half);
        // Handles words with flags above the coordinate: the half 0x1010 has sign11 16 but reads
        // as 4112, so a position of 4112.25 is moved by -4096 to 16.25. Halves whose upper five
        // bits are all equal are plain numbers and need no move.
        if (coord[h] == sign11(half) && top != 0 && top != 0x1F && coord[h] != s16) {
            int32_t& p = h ? c->y : c->x;
            p = add32(p, units(static_cast<uint32_t>(coord[h] - s16)));
        }
    }
    for (int h = 0; h < 2; ++h) {
        const uint32_t half = half_of(word, h);
        const int32_t n = coord[h];
        const uint32_t want = n < 0 ? 1u : 0u;
        // The wide window is offered only when it is switched on and bits 11 and 12 agree with the
        // coordinate's sign.
        const bool window = s_preserve_projection && n >= -1023 && n <= 1022 && ((half >> 11) & 1u) == want &&
                            ((half >> 12) & 1u) == want;
        if (!int_match(h ? c->y : c->x, n, (c->rounded & rounded_bit(h)) != 0, window)) {
            *why = 2;
            return 0;
        }
    }
    // Comes after the integer test so that the two kinds of rejection are counted apart.
    if (s_tolerance >= 0.0f) {
        for (int h = 0; h < 2; ++h) {
            if (tolerance_rejects(tolerance_distance(h ? c->y : c->x, coord[h], (c->rounded & rounded_bit(h)) != 0))) {
                *why = 3;
                return 0;
            }
        }
    }
    *why = 0;
    return c->source;
}

}  // namespace

extern "C" {

int pgxp_get_precise_vertex(unsigned address, unsigned word, int x, int y, int* px, int* py, uint16_t* pz) {
    ++s_stats[PGXP_STAT_LOOKUPS];
    Candidate c{};
    int why = 0;
    const int src = vertex_lookup(address, word, x, y, true, &c, &why);
    // The fallback is the integer position in 16.16, so the outputs are usable whatever the return
    // value; 0 just says that they hold no extra precision.
    int32_t ox = units(static_cast<uint32_t>(x)), oy = units(static_cast<uint32_t>(y));
    uint16_t oz = 0;
    if (src) {
        ++s_stats[src == 2 ? PGXP_STAT_DATAFLOW_HIT : PGXP_STAT_FALLBACK_HIT];
        if (c.z) ++s_stats[PGXP_STAT_W_VALID];
        ox = c.x;
        oy = c.y;
        oz = c.z;
    } else {
        ++s_stats[PGXP_STAT_NATIVE];
        if (why == 2) ++s_stats[PGXP_STAT_TRUNC_REJECT];
        if (why == 3) {
            ++s_stats[PGXP_STAT_TOLERANCE_REJECT];
            // A position beyond the tolerance is discarded, but the depth of a shadow record is
            // still good for perspective, so it is returned with the integer position.
            if (c.source == 2 && c.z) {
                ++s_stats[PGXP_STAT_DEPTH_ONLY];
                oz = c.z;
            }
        }
    }
    if (px) *px = ox;
    if (py) *py = oy;
    if (pz) *pz = oz;
    return src;
}

int pgxp_probe_precise_vertex(unsigned address, unsigned word, int x, int y) {
    Candidate c{};
    int why = 0;
    // Follows the same path as the real lookup but leaves the counters alone, so asking in advance
    // does not distort the statistics.
    return vertex_lookup(address, word, x, y, false, &c, &why);
}

int pgxp_load_precise_word(uint32_t address, uint32_t value, int32_t* x, int32_t* y, uint16_t* depth) {
    if (!s_enabled) return 0;
    ++s_stats[PGXP_STAT_WORD_LOOKUPS];
    const PGXPValue* s = slot_of(address, nullptr);
    if (!s || !current(*s)) {
        ++s_stats[PGXP_STAT_WORD_UNTRACKED];
        miss_record(address, value, s, 1);
        return 0;
    }
    if (s->word != value) {
        ++s_stats[PGXP_STAT_WORD_MISMATCH];
        miss_record(address, value, s, 2);
        return 0;
    }
    if ((s->flags & XY) != XY) {
        ++s_stats[PGXP_STAT_WORD_PARTIAL];
        miss_record(address, value, s, 3);
        return 0;
    }
    const bool zv = (s->flags & PGXP_Z_VALID) != 0;
    if (x) *x = s->x;
    if (y) *y = s->y;
    if (depth) *depth = zv ? s->z : 0;
    // Success requires a nonzero depth. Without one the answer is 0, although x and y have already
    // been written; on the earlier exits the outputs are not touched.
    if (zv && s->z != 0) {
        ++s_stats[PGXP_STAT_WORD_HIT];
        return 1;
    }
    ++s_stats[PGXP_STAT_WORD_NO_Z];
    miss_record(address, value, s, 4);
    return 0;
}

int pgxp_load_projection(unsigned address, unsigned word, void* out16) {
    if (!s_enabled || !s_projection_tracking || !out16) return 0;
    const PGXPValue* s = slot_of(address, nullptr);
    if (!s || !current(*s) || s->word != word) return 0;
    // Projection data is of use only with a complete position, so both halves and the projection
    // flag are demanded together.
    if ((s->flags & (XY | PGXP_PROJECTION)) != (XY | PGXP_PROJECTION)) return 0;
    std::memcpy(out16, s->proj, 16);
    return 1;
}

// ---- counters, rings, debug ---------------------------------------------

void pgxp_get_stats(PGXPStats* out) {
    if (out) std::memcpy(out->counter, s_stats, sizeof s_stats);
}
void pgxp_note_triangle(int n) {
    // The argument is the number of precise corners: three or more count as precise, none as
    // native, and one or two as mixed.
    ++s_stats[n >= 3 ? PGXP_STAT_TRI_PRECISE : n <= 0 ? PGXP_STAT_TRI_NATIVE : PGXP_STAT_TRI_MIXED];
}
void pgxp_note_rect_bypass(int all) {
    ++s_stats[all ? PGXP_STAT_RECT_BYPASS : PGXP_STAT_RECT_PARTIAL];
}
void pgxp_note_nclip(int disagree, int corrected) {
    if (disagree) ++s_stats[PGXP_STAT_NCLIP_DISAGREE];
    if (corrected) ++s_stats[PGXP_STAT_NCLIP_CORRECTED];
}
void pgxp_note_triangle_detail(const void* record80) {
    if (!record80) return;
    // As for the store ring: the lines a few records ahead, for the next triangles.
    __builtin_prefetch(&s_tri_ring[(s_tri_seq + 4) & (kTriRing - 1)], 1, 0);
    PGXPTriangleRecord& r = s_tri_ring[s_tri_seq & (kTriRing - 1)];
    std::memcpy(&r, record80, sizeof r);
    // Sequence and checkpoint mark are filled in after the copy and replace whatever the caller
    // had there. Triangles drawn within a checkpoint can thus be told from final ones.
    r.sequence = s_tri_seq++;
    r.in_checkpoint = s_ck_depth > 0 ? 1 : 0;
}
uint64_t pgxp_store_ring(void** ring, uint32_t* capacity) {
    if (ring) *ring = s_store_ring;
    if (capacity) *capacity = s_store_ring ? kStoreRing : 0;
    // The return value is the number of records ever written, not the number held. Once it exceeds
    // the capacity, the oldest surviving record sits at the count & (capacity - 1).
    return s_store_ring ? s_store_seq : 0;
}
uint64_t pgxp_tri_ring(void** ring, uint32_t* capacity) {
    if (ring) *ring = s_tri_ring;
    if (capacity) *capacity = kTriRing;
    return s_tri_seq;
}
uint64_t pgxp_word_miss_ring(void** ring, uint32_t* capacity) {
    if (ring) *ring = s_miss_ring;
    if (capacity) *capacity = kMissRing;
    return s_miss_seq;
}
void pgxp_set_trace_sources(const uint32_t* pc, const int32_t* frame) {
    s_trace_pc = pc;
    s_trace_frame = frame;
}

int pgxp_debug_shadow(int kind, unsigned index, int* cur, uint32_t* word, int* flags, int* x, int* y, int16_t* z) {
    // Kind 0 takes an address, 1 a general register with 32 and 33 for HI and LO, and 2 a GTE data
    // register. Stale records are reported too, with cur set to 0.
    const PGXPValue* v = nullptr;
    if (kind == 0)
        v = slot_of(index, nullptr);
    else if (kind == 1 && index <= 33)
        v = &s_gpr[index];
    else if (kind == 2 && index <= 31)
        v = &s_gte[index];
    if (!v) return 0;
    if (cur) *cur = current(*v) ? 1 : 0;
    if (word) *word = v->word;
    if (flags) *flags = v->flags;
    if (x) *x = v->x;
    if (y) *y = v->y;
    if (z) *z = static_cast<int16_t>(v->z);
    return 1;
}

int pgxp_test_active(void) {
    return g_pgxp_active;
}
int pgxp_test_suppress_depth(void) {
    return s_suppress;
}
uint32_t pgxp_test_generation(void) {
    return s_gen;
}
void pgxp_test_set_generation(uint32_t generation) {
    // Sets the counter directly, which lets a test start at 0xFFFFFFFF and see the wrap in
    // advance_generation.
    s_gen = generation;
}
void pgxp_test_seed_gte_sxy(unsigned i, uint32_t word, int32_t x, int32_t y, uint16_t z, int cur) {
    if (i > 3) return;
    // Writes this one entry only: seeding 2 does not renew the copy in entry 3, nor the other way
    // round.
    PGXPValue& v = s_gte[12 + i];
    v.word = word;
    v.x = x;
    v.y = y;
    v.z = z;
    v.flags = static_cast<uint16_t>(XY | (z ? PGXP_Z_VALID : 0));
    v.gen = cur ? s_gen : 0;
}
int pgxp_test_get_gte_sxy(unsigned i, uint32_t* word, int32_t* x, int32_t* y, uint16_t* z, int* valid) {
    if (i > 3) return 0;
    const PGXPValue& v = s_gte[12 + i];
    if (word) *word = v.word;
    if (x) *x = v.x;
    if (y) *y = v.y;
    if (z) *z = v.z;
    if (valid) *valid = current(v) && (v.flags & XY) ? 1 : 0;
    return 1;
}
void pgxp_test_fail_allocations(int n) {
    // The count covers the table allocations and the journal's growth alike, in the order they
    // occur. Zero or less ends the forced failures.
    s_fail_allocs = n > 0 ? n : 0;
}
int pgxp_test_scalar(int kind, unsigned index, double* value, int32_t* word) {
    const PGXPScalar* sc = kind == 1 && index <= 33 ? &s_gpr_s[index] : kind == 2 && index <= 31 ? &s_gte_s[index] : nullptr;
    // A stale scalar is reported as missing, and the outputs are then left untouched.
    if (!sc || !scalar_current(*sc)) return 0;
    if (value) *value = sc->value;
    if (word) *word = sc->word;
    return 1;
}
uint64_t pgxp_test_journal_entries(void) {
    // Counts distinct slots logged since the outermost begin; a rollback of that checkpoint sets
    // it back to 0.
    return s_ck_n;
}

}  // extern "C"
