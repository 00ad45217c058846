// Serial-port snapshot record: size and sections, round trips in the middle
// of a shift and of a card command, older record sizes, and refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "sio_fixture.h"
#include "support/test_paths.h"

using namespace sio_test;
using Bytes = std::vector<uint8_t>;

namespace {

// Checks the serial port's save record by writing it to a byte vector, altering or shortening it,
// loading it back and comparing. Live state is observed in two ways: a fresh snapshot compares the
// whole record at once, while getters and further exchanges show that a transfer can carry on. The
// write call takes no length, so the vector must be sized from sio_snapshot_bytes() first. The
// port, pad and card state is global, so the fixture sets it up again for each test. Offsets in
// the tests are tied to the record layout and must move with it.
Bytes snapshot() {
    Bytes b(sio_snapshot_bytes());
    sio_snapshot_write(b.data());
    return b;
}

// Stores v low byte first, the order the record uses: 3 at offset 12 becomes 03 00 00 00. Nothing
// checks bounds, so the caller keeps off + 4 within the vector.
void put32(Bytes& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; i++) b[off + i] = (uint8_t)(v >> (8 * i));
}

class SioSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_port();
        MemcardSlotConfig slots[2] = {{nullptr, 1}, {nullptr, 1}};
        ASSERT_EQ(memcard_init_slots(dir_.path().c_str(), slots), 2);
        sio_set_pad_connected(0, 1);
    }
    // Runs while dir_ still exists, because the fixture's members are destroyed only after
    // TearDown.
    void TearDown() override { memcard_init_slots(nullptr, nullptr); }
    karvo_test::TempDir dir_;
};

TEST_F(SioSnapshotTest, size_and_section_ends) {
    EXPECT_EQ(sio_snapshot_bytes(), 549u);
    uint32_t ends[5];
    sio_snapshot_section_ends(ends);
    // Ends are cumulative, so the sections are 10, 24, 437, 58 and 20 bytes long, and the last end
    // equals the record size.
    EXPECT_EQ(std::vector<uint32_t>(ends, ends + 5), (std::vector<uint32_t>{10, 34, 471, 529, 549}));
}

TEST_F(SioSnapshotTest, record_layout_of_known_fields) {
    select_port(1);
    sio_write(kMode, 0x000D);
    Bytes b = snapshot();
    EXPECT_EQ(b[1], 0xFF);                  // rx
    EXPECT_EQ(b[4] | b[5] << 8, 0x000D);    // mode
    EXPECT_EQ(b[6] | b[7] << 8, 0x3003);    // ctrl
    EXPECT_EQ(b[32] | b[33] << 8, 0xFFFF);  // no model request
    EXPECT_EQ(b[180], 0x08);                // mc_flag
    // Each port record is 143 bytes with FLAG as its last byte: 181 + 143 = 324 starts port 2, and
    // 324 + 143 = 467 is the active device.
    EXPECT_EQ(b[181 + 142], 0x08);          // port 1 record FLAG
    EXPECT_EQ(b[324 + 142], 0x08);          // port 2 record FLAG
    EXPECT_EQ(Bytes(b.begin() + 537, b.begin() + 543), Bytes(6, 0xFF));
    EXPECT_EQ(b[548], 1);  // analog device
}

TEST_F(SioSnapshotTest, round_trip_mid_shift_continues_identically) {
    select_port(0);
    exchange(0x01);
    sio_write(kData, 0x42);
    sio_advance(500);
    Bytes saved = snapshot();
    uint32_t seq = sio_get_seq();

    // Running on before the load yields the reference result; the restored port must reach the
    // same bytes after the same 2000 cycles.
    sio_advance(2000);  // the original continues
    Bytes expect = snapshot();
    uint32_t expect_istat = i_stat;

    sio_write(kCtrl, 0x0040);  // wreck the port
    sio_set_pad_type(0, 1, 0x80, 0x80, 0x80, 0x80);
    sio_set_pad_type(0, 0, 0x80, 0x80, 0x80, 0x80);
    // Cleared so that bits in expect_istat have to be raised again after this point, not left over
    // from the first run.
    i_stat = 0;
    ASSERT_EQ(sio_snapshot_read(saved.data(), (uint32_t)saved.size()), 1);
    EXPECT_EQ(snapshot(), saved);
    EXPECT_EQ(sio_get_seq(), seq);
    sio_advance(2000);
    EXPECT_EQ(snapshot(), expect);
    EXPECT_EQ(i_stat, expect_istat);
    EXPECT_EQ(sio_peek_rx_data(), 0x41);
}

TEST_F(SioSnapshotTest, round_trip_mid_card_write_completes_the_write) {
    Bytes cmd{0x81, 0x57, 0x00, 0x00, 0x00, 0x20};
    converse(0, cmd, true);
    // 60 of the 128 data bytes go in before the save and 68 after the load, so the partly filled
    // frame has to come from the record.
    for (int i = 0; i < 60; i++) exchange(0x33);
    Bytes saved = snapshot();
    deselect();  // abort the original
    EXPECT_EQ(sio_card_protocol_active(), 0);
    ASSERT_EQ(sio_snapshot_read(saved.data(), (uint32_t)saved.size()), 1);
    EXPECT_EQ(sio_card_protocol_active(), 1);
    for (int i = 60; i < 128; i++) exchange(0x33);
    exchange(0x20);  // checksum: 0x00 ^ 0x20 ^ (128 x 0x33 cancels)
    exchange(0);
    exchange(0);
    Exchange end = exchange(0);
    EXPECT_EQ(end.rx, 0x47);
    uint8_t frame[128];
    // Reads the sector back through the card interface, so the test covers the stored data as well
    // as the 0x47 reply.
    ASSERT_EQ(memcard_read_sector(0, 0x20, frame), 0);
    EXPECT_EQ(Bytes(frame, frame + 128), Bytes(128, 0x33));
}

TEST_F(SioSnapshotTest, older_record_sizes_get_defaults) {
    sio_set_pad_type(0, 2, 0x80, 0x80, 0x80, 0x80);
    Bytes full = snapshot();
    struct Case {
        uint32_t len;
        Bytes map;
        int analog_device;
    } cases[] = {
        {537, {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, 2},
        {545, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 2},
        {547, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 2},
    };
    for (const Case& c : cases) {
        // Moves the live pad away from the recorded type 2, so reading back 2 shows that the load
        // replaced it.
        sio_set_pad_type(0, 1, 0x80, 0x80, 0x80, 0x80);
        Bytes rec(full.begin(), full.begin() + c.len);
        ASSERT_EQ(sio_snapshot_validate(rec.data(), c.len), 1) << c.len;
        ASSERT_EQ(sio_snapshot_read(rec.data(), c.len), 1) << c.len;
        uint8_t map[6];
        sio_get_pad_rumble_map(map);
        EXPECT_EQ(Bytes(map, map + 6), c.map) << c.len;
        EXPECT_EQ(sio_get_pad_analog(0), 2) << c.len;
        EXPECT_EQ(sio_get_pad_analog_device(), c.analog_device) << c.len;
        // Byte 547 holds the lock, and even the longest case stops at byte 546, so 0 is a default
        // here.
        EXPECT_EQ(sio_get_pad_mode_locked(0), 0) << c.len;
    }
}

// Odd values in these two tail bytes are corrected and the record accepted, unlike the fields in
// the refusal test: lock 7 becomes 1 and device 9 becomes 1.
TEST_F(SioSnapshotTest, full_tail_normalises_lock_and_analog_device) {
    Bytes b = snapshot();
    b[547] = 7;
    b[548] = 9;
    ASSERT_EQ(sio_snapshot_read(b.data(), 549), 1);
    EXPECT_EQ(sio_get_pad_mode_locked(0), 1);
    EXPECT_EQ(sio_get_pad_analog_device(), 1);
}

TEST_F(SioSnapshotTest, refusals_leave_the_state_untouched) {
    Bytes good = snapshot();
    struct Case {
        const char* name;
        size_t offset;  // 32-bit field to spoil, or SIZE_MAX for a size case
        uint32_t value;
        uint32_t len;
    } cases[] = {
        {"550 bytes", SIZE_MAX, 0, 550},
        {"548 bytes", SIZE_MAX, 0, 548},
        {"0 bytes", SIZE_MAX, 0, 0},
        {"pad state 3", 12, 3, 549},
        {"pad model 4", 10, 4, 549},
        {"model request 5", 32, 5, 549},
        {"card state 23", 34, 23, 549},
        {"card port 2", 38, 2, 549},
        {"card data index 129", 175, 129, 549},
        {"port 1 record state", 181, 99, 549},
        {"port 2 record data index", 324 + 137, 0x80000000u, 549},
        {"active device 3", 467, 3, 549},
    };
    // Makes the live state differ from the good record; otherwise a refused read that had already
    // copied some fields could go unnoticed.
    sio_set_pad_type(0, 1, 0x80, 0x80, 0x80, 0x80);
    Bytes before = snapshot();
    for (const Case& c : cases) {
        Bytes bad = good;
        // Keeps the buffer longer than the largest length passed, 550, so a size case never claims
        // bytes the vector lacks.
        bad.resize(551, 0);
        if (c.offset != SIZE_MAX) put32(bad, c.offset, c.value);
        EXPECT_EQ(sio_snapshot_validate(bad.data(), c.len), 0) << c.name;
        EXPECT_EQ(sio_snapshot_read(bad.data(), c.len), 0) << c.name;
        EXPECT_EQ(snapshot(), before) << c.name;
    }
    // 549 is an accepted length, so the null pointer alone causes these refusals.
    EXPECT_EQ(sio_snapshot_validate(nullptr, 549), 0);
    EXPECT_EQ(sio_snapshot_read(nullptr, 549), 0);
}

TEST_F(SioSnapshotTest, reply_length_above_8_resets_the_pad_protocol) {
    select_port(0);
    exchange(0x01);
    exchange(0x42);
    Bytes b = snapshot();
    // A length of 9 does not refuse the record: the load succeeds, but the pad's command in
    // progress is dropped.
    b[28] = 9;
    ASSERT_EQ(sio_snapshot_read(b.data(), 549), 1);
    Bytes after = snapshot();
    EXPECT_EQ(after[12], 0);  // pad state idle
    EXPECT_EQ(after[28], 0);  // reply length
    EXPECT_EQ(after[29], 0);  // reply index
    EXPECT_EQ(after[30], 0);  // command
}

TEST_F(SioSnapshotTest, saved_legacy_countdown_fires_after_register_accesses) {
    Bytes b = snapshot();
    put32(b, 517, 1);  // armed
    put32(b, 521, 2);  // two accesses to go
    ASSERT_EQ(sio_snapshot_read(b.data(), 549), 1);
    // For this countdown the result is the number of accesses left. The first read takes it from 2
    // to 1, the second to 0, which raises bit 7 of i_stat; afterwards 0xFFFFFFFF means nothing is
    // pending.
    EXPECT_EQ(sio_cycles_to_irq(0x80), 2u);
    sio_read(kMode);
    EXPECT_EQ(i_stat & 0x80, 0u);
    sio_read(kMode);
    EXPECT_EQ(i_stat & 0x80, 0x80u);
    EXPECT_EQ(sio_peek_stat() & 0x285, 0x285);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 0xFFFFFFFFu);
}

}  // namespace
