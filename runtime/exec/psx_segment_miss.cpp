/* Segment-miss record: a 4,096-entry ring of every miss and an open-addressed
 * table of 1,024 distinct addresses with counts. The fallback dispatcher
 * notes game-text dispatches, the BIOS dispatcher records BIOS aliases; it
 * never changes where execution goes. */
#include "runtime/exec/psx_segment_miss.h"

#include <cstring>

namespace {
// One distinct address in the table. It keeps the home and kind of its first miss; later misses
// raise count alone, so a later record with another home shows up in the ring but not here.
struct UniqueSlot {
    uint32_t address; /* 0 = free */
    uint32_t home;
    uint32_t kind;
    uint64_t count;
};
PsxSegmentMissRecord s_ring[PSX_SEGMENT_MISS_RING];
uint64_t s_seq;
UniqueSlot s_unique[PSX_SEGMENT_MISS_UNIQUE];
uint32_t s_unique_count;
const uint32_t k_bases[3] = {0x00000000u, 0x80000000u, 0xA0000000u};

// Summary order: larger count first, then smaller address.
bool before(const UniqueSlot& x, const UniqueSlot& y) {
    // Addresses in the table are distinct, so no two used slots compare equal;
    // psx_segment_miss_summary needs that strict order to step from one slot to the next.
    return x.count != y.count ? x.count > y.count : x.address < y.address;
}
}  // namespace

extern "C" {

uint32_t psx_segment_miss_home(uint32_t address, psx_segment_entry_test_fn entry_test) {
    if (!entry_test || entry_test(address)) return 0;
    for (uint32_t base : k_bases) {
        // Keeps the low 29 bits and swaps the segment: 0xA0012340 is looked up as 0x00012340, then
        // as 0x80012340.
        uint32_t alias = base | (address & 0x1FFFFFFFu);
        if (alias != address && entry_test(alias)) return alias;
    }
    return 0;
}

uint32_t psx_segment_miss_note(uint32_t address, psx_segment_entry_test_fn entry_test, uint32_t ra,
                               uint32_t sp, uint32_t frame) {
    uint32_t home = psx_segment_miss_home(address, entry_test);
    if (home) psx_segment_miss_record_kind(address, home, ra, sp, frame, 0);
    return home;
}

void psx_segment_miss_record_kind(uint32_t address, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                                  uint32_t kind) {
    // The running count picks the slot, so record 4,096 overwrites record 0; the stored seq lets a
    // reader tell which one it got.
    s_ring[s_seq % PSX_SEGMENT_MISS_RING] = PsxSegmentMissRecord{s_seq, address, home, ra, sp, frame, kind};
    s_seq++;
    // Address 0 marks a free slot, so such a miss stays in the ring and out of the table.
    if (!address) return;
    // Linear probing from the word index: 0x80010000 >> 2 leaves remainder 0. With the 1,024 slots
    // taken by other addresses the loop ends and the miss is missing here, though the total
    // includes it.
    uint32_t slot = (address >> 2) % PSX_SEGMENT_MISS_UNIQUE;
    for (uint32_t i = 0; i < PSX_SEGMENT_MISS_UNIQUE; ++i, slot = (slot + 1) % PSX_SEGMENT_MISS_UNIQUE) {
        UniqueSlot& u = s_unique[slot];
        if (u.address == address) {
            u.count++;
            return;
        }
        if (!u.address) {
            u = UniqueSlot{address, home, kind, 1};
            s_unique_count++;
            return;
        }
    }
}

void psx_segment_miss_record(uint32_t address, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame) {
    psx_segment_miss_record_kind(address, home, ra, sp, frame, 0);
}

uint64_t psx_segment_miss_total(void) {
    return s_seq;
}
uint32_t psx_segment_miss_unique(void) {
    return s_unique_count;
}
void psx_segment_miss_get(PsxSegmentMissRecord* out, uint64_t n) {
    if (out) *out = s_ring[n % PSX_SEGMENT_MISS_RING];
}
const char* psx_segment_miss_kind_name(uint32_t kind) {
    return kind == 1 ? "bios" : "game";
}

uint32_t psx_segment_miss_summary(uint32_t* addresses, uint32_t* homes, uint64_t* counts, uint32_t* kinds,
                                  uint32_t max_n) {
    const UniqueSlot* prev = nullptr;
    uint32_t filled = 0;
    while (filled < max_n) {
        const UniqueSlot* best = nullptr;
        for (const UniqueSlot& u : s_unique) {
            // Selection without a scratch array: each round rescans the table for the best slot
            // that sorts after the previous pick, and nothing is modified.
            if (!u.address || (prev && !before(*prev, u))) continue;
            if (!best || before(u, *best)) best = &u;
        }
        if (!best) break;
        if (addresses) addresses[filled] = best->address;
        if (homes) homes[filled] = best->home;
        if (counts) counts[filled] = best->count;
        if (kinds) kinds[filled] = best->kind;
        filled++;
        prev = best;
    }
    return filled;
}

void psx_segment_miss_reset(void) {
    std::memset(s_ring, 0, sizeof s_ring);
    std::memset(s_unique, 0, sizeof s_unique);
    s_seq = 0;
    s_unique_count = 0;
}

}  // extern "C"
