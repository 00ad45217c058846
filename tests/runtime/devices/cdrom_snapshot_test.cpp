// CD-ROM snapshot record: size, field offsets, round trip across clock values,
// rebased deadlines, the shell on load, corrected slot fields, and refusal of
// records that are the wrong size or carry values outside their ranges.
#include "cdrom_test_support.h"

using cdtest::Cd;
using cdtest::kPort2;
using Bytes = std::vector<uint8_t>;

extern "C" uint64_t s_frame_count;

namespace {

Bytes save() {
    Bytes b(cdrom_snapshot_bytes());
    EXPECT_EQ(cdrom_snapshot_write(b.data()), 1);
    return b;
}

// Writes the lowest byte first, one byte at a time, because the fields are not aligned: 4795 and
// 4757 are odd offsets.
void put32(Bytes& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + size_t(i)] = uint8_t(v >> (8 * i));
}

uint32_t get32(const Bytes& b, size_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
           uint32_t(b[off + 3]) << 24;
}

TEST_F(Cd, snapshot_is_4935_bytes) {
    EXPECT_EQ(cdrom_snapshot_bytes(), 4935u);
    EXPECT_EQ(cdrom_snapshot_write(nullptr), 0);
}

TEST_F(Cd, snapshot_fields_sit_at_their_offsets) {
    mount(40);
    cmd(0x0E, {0x80});
    next();
    cmd(0x0D, {3, 4});
    next();
    setloc_lba(12);
    cmd(0x1E);
    next();
    Bytes b = save();
    EXPECT_EQ(b[1], 0x02);           // stat_reg
    EXPECT_EQ(b[3], 0x1F);           // irq_enable
    EXPECT_EQ(get32(b, 4795), 12u);  // setloc LBA
    // The seek target is stored as plain numbers, not packed decimal digits: LBA 12 is 00:02:12
    // and the last byte is 12, not 0x12.
    EXPECT_EQ(b[4792], 0);           // seek minute
    EXPECT_EQ(b[4793], 2);           // seek second
    EXPECT_EQ(b[4794], 12);          // seek sector
    EXPECT_EQ(b[4819], 0x80);        // mode
    EXPECT_EQ(b[4825], 3);           // filter file
    EXPECT_EQ(b[4826], 4);           // filter channel
    EXPECT_EQ(b[4895], 0x1E);        // second response command
    EXPECT_EQ(get32(b, 4896), 1u);   // active
    // The deadline is stored as the cycles left, here after the 5000 that passed before the INT3,
    // and not as a point on the clock.
    EXPECT_EQ(get32(b, 4900), 30000000u - 5000u);
    EXPECT_EQ(get32(b, 4891), 32u);          // instant budget
    EXPECT_EQ(get32(b, 4757), 0xFFFFFFFFu);  // no sector read yet
}

TEST_F(Cd, snapshot_round_trip_restores_deadlines_relative_to_the_new_clock) {
    mount(40);
    cmd(0x1E);
    next();
    advance(29'000'000 - 5000);  // ReadTOC answer now 1,000,000 away
    Bytes b = save();
    // Resets the controller but keeps the mounted image, so what matches afterwards must have come
    // from the record.
    cdrom_init(nullptr);
    psx_cycle_count = 123'456'789'000ull;
    ASSERT_EQ(cdrom_snapshot_read(b.data(), uint32_t(b.size())), 1);
    // The clock is now far from where it was at the save. Equal bytes show that the record holds
    // no absolute time.
    EXPECT_EQ(save(), b);
    EXPECT_EQ(until_irq(), 1'000'000u + 5000u);
    EXPECT_EQ(response(), (Bytes{0x02}));
}

TEST_F(Cd, snapshot_of_a_read_stream_keeps_the_current_sector_and_the_clock) {
    mount(40);
    cmd(0x0E, {0x80});
    next();
    setloc_lba(3);
    cmd(0x06);
    next();
    next();  // sector 3 delivered
    want_data(true);
    for (int i = 0; i < 10; ++i) cdrom_read(kPort2);
    Bytes b = save();
    // The INT1 is raised 5000 cycles after its sector arrives, so that much of the next period was
    // already used up at the save.
    uint64_t left = 225792 - 5000;
    cdrom_init(nullptr);
    psx_cycle_count += 777;
    ASSERT_EQ(cdrom_snapshot_read(b.data(), uint32_t(b.size())), 1);
    // Ten bytes were read before the save, so the restored slot has to go on at byte 10 and not
    // start again.
    EXPECT_EQ(cdrom_read(kPort2), fx.sector(3)[24 + 10]);
    EXPECT_EQ(until_irq(), left + 5000);
    want_data(true);
    EXPECT_EQ(cdrom_read(kPort2), fx.sector(4)[24]);
}

TEST_F(Cd, snapshot_ignores_the_host_frame_counter) {
    mount(40);
    setloc_lba(2);
    cmd(0x06);
    next();
    next();
    s_frame_count = 5;
    Bytes a = save();
    s_frame_count = 99;
    Bytes b = save();
    s_frame_count = 0;
    // Two saves of the same machine state must match, even when the host has drawn a different
    // number of frames.
    EXPECT_EQ(a, b);
}

TEST_F(Cd, snapshot_saved_with_the_shell_open_closes_two_seconds_after_the_load) {
    mount(40);
    debug_force_cd_reinsert();
    next();
    Bytes b = save();
    EXPECT_EQ(b[1], 0x11);
    // The disc is mounted with the shell closed before the load, so the missing disc below comes
    // from the record.
    remount();
    ASSERT_EQ(cdrom_snapshot_read(b.data(), uint32_t(b.size())), 1);
    EXPECT_FALSE(cdrom_has_disc());
    // The full 67,737,600 cycles count from the load. The 5000 that the shell had already been
    // open at the save are not taken off.
    advance(67737600 - 1);
    EXPECT_FALSE(cdrom_has_disc());
    advance(1);
    EXPECT_TRUE(cdrom_has_disc());
    cmd(0x01);
    EXPECT_EQ(next(), (cdtest::Resp{3, {0x12}}));
}

TEST_F(Cd, snapshot_slot_length_out_of_range_loads_an_empty_slot) {
    mount(40);
    Bytes b = save();
    // 3000 is more than the 2340 bytes a slot can hold. Unlike the fields in the next test, this
    // one does not make the load fail; the slot comes up empty.
    put32(b, 2413, 3000);
    put32(b, 2405, 10);
    ASSERT_EQ(cdrom_snapshot_read(b.data(), uint32_t(b.size())), 1);
    want_data(true);
    EXPECT_EQ(cdrom_dma_ready(), 0);
    EXPECT_EQ(cdrom_dma_sector_word_count(), 512);
}

struct BadCase {
    const char* name;
    size_t offset;
    uint32_t value;
    int width;  // 1 or 4
};

TEST_F(Cd, snapshot_refuses_broken_records_and_changes_nothing) {
    const BadCase cases[] = {
        {"index register above 3", 0, 4, 1},
        {"interrupt code above 7", 4, 8, 1},
        {"parameter count above 16", 37, 17, 4},
        {"parameter count negative", 37, 0xFFFFFFFF, 4},
        {"response read past the count", 57, 5, 4},
        {"response count above 16", 61, 17, 4},
        {"last sector size above 2340", 4761, 2341, 4},
        {"queued parameter count above 16", 4925, 17, 4},
        {"instant budget 0", 4891, 0, 4},
        {"negative speed divisor", 4883, 0xFFFFFFFE, 4},
        {"ADPCM history out of range", 4860, 40000, 4},
        {"reading flag 2", 4803, 2, 4},
    };
    mount(40);
    // Leaves a four-byte response unacknowledged, so the saved record has real FIFO contents. The
    // row that sets the read index to 5 depends on this count of 4.
    cmd(0x19, {0x20});
    until_irq();
    Bytes good = save();
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = good;
        if (c.width == 1)
            bad[c.offset] = uint8_t(c.value);
        else
            put32(bad, c.offset, c.value);
        EXPECT_EQ(cdrom_snapshot_read(bad.data(), uint32_t(bad.size())), 0);
        // Checked after each refusal: the reader has to find the bad value before it changes any
        // state, or the controller would be left half loaded.
        EXPECT_EQ(save(), good);
    }
    // One byte short and, below, one byte long are both refused, so the size has to match exactly.
    EXPECT_EQ(cdrom_snapshot_read(good.data(), 4934), 0);
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_EQ(cdrom_snapshot_read(longer.data(), 4936), 0);
    EXPECT_EQ(cdrom_snapshot_read(nullptr, 4935), 0);
    EXPECT_EQ(save(), good);
}

TEST_F(Cd, snapshot_reader_survives_arbitrary_bytes) {
    mount(40);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    Bytes junk(cdrom_snapshot_bytes());
    int accepted = 0;
    for (int round = 0; round < 300; ++round) {
        // Taken afresh in each round, so the even rounds start from the state that earlier
        // accepted records left behind.
        Bytes base = save();
        for (size_t i = 0; i < junk.size(); ++i) {
            // Odd rounds are pure noise. Even rounds change about one byte in 4096, a little over
            // one per 4935-byte record, which is close enough to a real record to be accepted at
            // times.
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            // mostly small values so that some records pass validation
            junk[i] = (round & 1) ? uint8_t(x) : uint8_t(base[i] ^ ((x & 0xFFF) == 0 ? uint8_t(x >> 20) : 0));
        }
        if (cdrom_snapshot_read(junk.data(), uint32_t(junk.size()))) {
            ++accepted;
            // An accepted record is put to use: the ports are read, the slot is drained and a
            // command is run, so that a bad index let through by the checks would show.
            for (uint32_t port = 0; port < 4; ++port) cdrom_read(0x1F801800 + port);
            while (cdrom_dma_ready()) cdrom_dma_read();
            cmd(0x01);
            advance(1'000'000);
            ack();
        }
    }
    // Without this the test could pass with every record refused and the code after a load never
    // run.
    EXPECT_GT(accepted, 0);
}

}  // namespace

namespace {

TEST_F(Cd, snapshot_saved_after_the_close_keeps_the_latch_for_one_getstat) {
    mount(40);
    debug_force_cd_reinsert();
    next();
    // Waits until the shell has closed, so the record holds 0x12: the motor is on and the shell
    // bit has not yet been seen by a Getstat.
    advance(67737600);
    Bytes b = save();
    EXPECT_EQ(b[1], 0x12);
    remount();
    ASSERT_EQ(cdrom_snapshot_read(b.data(), uint32_t(b.size())), 1);
    cmd(0x01);
    // The loaded bit lasts for one Getstat, just as it does without a save in between, and the
    // next one reads 0x02.
    EXPECT_EQ(next(), (cdtest::Resp{3, {0x12}}));
    cmd(0x01);
    EXPECT_EQ(next(), (cdtest::Resp{3, {0x02}}));
}

}  // namespace
