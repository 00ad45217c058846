// Segment-miss record: aliases of listed entries are recorded in the ring and
// the distinct-address table; the summary orders by count, then address.
#include <gtest/gtest.h>

#include "runtime/exec/psx_segment_miss.h"

namespace {

// Lists one KSEG0 RAM address and one KSEG1 ROM address. The match is on the full address, so
// their aliases in other segments are not entries.
int s_entry(uint32_t a) {
    return a == 0x80012344u || a == 0xBFC00100u;
}

class SegmentMiss : public ::testing::Test {
protected:
    // The ring, the address table and the total are shared by the whole process, so each test
    // starts from an empty record.
    void SetUp() override { psx_segment_miss_reset(); }
};

// A miss is recorded when the address itself is not listed but the same physical address is listed
// in another segment. The listed address is then returned as home. 0x80012344 is itself an entry
// and 0x00012348 has none in any segment, so both give 0 and leave the total alone.
TEST_F(SegmentMiss, note_records_aliases_of_listed_entries_only) {
    struct {
        uint32_t address;
        uint32_t home;
    } cases[] = {{0x00012344u, 0x80012344u},
                 {0xA0012344u, 0x80012344u},
                 {0x80012344u, 0},
                 {0x00012348u, 0},
                 {0x1FC00100u, 0xBFC00100u}};
    uint64_t recorded = 0;
    for (auto& c : cases) {
        EXPECT_EQ(psx_segment_miss_note(c.address, s_entry, 0x111, 0x222, 7), c.home)
            << std::hex << c.address;
        if (c.home) {
            PsxSegmentMissRecord r;
            psx_segment_miss_get(&r, recorded++);
            EXPECT_EQ(r.address, c.address);
            EXPECT_EQ(r.home, c.home);
            EXPECT_EQ(r.kind, 0u);
            EXPECT_EQ(r.ra, 0x111u);
            EXPECT_EQ(r.frame, 7u);
        }
    }
    EXPECT_EQ(psx_segment_miss_total(), recorded);
    // Without an entry callback nothing can be listed, so the answer is 0.
    EXPECT_EQ(psx_segment_miss_note(0x00012344u, nullptr, 0, 0, 0), 0u);
    EXPECT_STREQ(psx_segment_miss_kind_name(1), "bios");
    EXPECT_STREQ(psx_segment_miss_kind_name(0), "game");
    EXPECT_STREQ(psx_segment_miss_kind_name(5), "game");
}

TEST_F(SegmentMiss, ring_overwrites_its_oldest_entry_and_total_keeps_counting) {
    // One more record than the ring's 4,096 slots. The last has sequence number 4096 and lands in
    // slot 0, so psx_segment_miss_get(0) returns the newest record here, not the oldest.
    for (uint32_t i = 0; i < 4097; ++i)
        psx_segment_miss_record_kind(0x1000u + 4 * i, 0x80001000u + 4 * i, 0, 0, 0, 1);
    EXPECT_EQ(psx_segment_miss_total(), 4097u);
    PsxSegmentMissRecord r;
    psx_segment_miss_get(&r, 0);
    EXPECT_EQ(r.seq, 4096u);
    EXPECT_EQ(r.address, 0x1000u + 4 * 4096);
    EXPECT_EQ(psx_segment_miss_unique(), 1024u);  // the table holds 1,024 addresses
}

TEST_F(SegmentMiss, address_zero_goes_into_the_ring_only) {
    psx_segment_miss_record(0, 0x80000000u, 0, 0, 0);
    EXPECT_EQ(psx_segment_miss_total(), 1u);
    EXPECT_EQ(psx_segment_miss_unique(), 0u);
}

TEST_F(SegmentMiss, summary_orders_by_count_then_smaller_address) {
    const struct {
        uint32_t address;
        int count;
    } adds[] = {{0x80012000u, 5}, {0x80011000u, 5}, {0x80013000u, 7}, {0x80014000u, 1}};
    for (auto& a : adds)
        for (int i = 0; i < a.count; ++i)
            psx_segment_miss_record(a.address, a.address | 0x20000000u, 0, 0, 0);
    uint32_t addr[4] = {};
    uint64_t counts[4] = {};
    // The limit of 2 cuts the list after sorting. 0x80011000 precedes 0x80012000 at five misses
    // each, although it was recorded later. Output arrays that are not wanted may be null.
    ASSERT_EQ(psx_segment_miss_summary(addr, nullptr, counts, nullptr, 2), 2u);
    EXPECT_EQ(addr[0], 0x80013000u);
    EXPECT_EQ(addr[1], 0x80011000u);
    EXPECT_EQ(counts[1], 5u);
    uint32_t homes[4] = {}, kinds[4] = {};
    // The limit exceeds the array size, which holds only because four distinct addresses were
    // recorded. A fifth row in adds needs larger arrays.
    ASSERT_EQ(psx_segment_miss_summary(addr, homes, counts, kinds, 10), 4u);
    EXPECT_EQ(addr[2], 0x80012000u);
    EXPECT_EQ(addr[3], 0x80014000u);
    EXPECT_EQ(homes[3], 0xA0014000u);
}

}  // namespace
