// CD-ROM diagnostics: ring wrap-around, the last-sector copy, timing records
// and their statistics, and the command history.
#include <string>

#include "cdrom_test_support.h"

using cdtest::Cd;

namespace {

// Drives the emulated drive with port reads and commands, then checks what its diagnostic queries
// kept. The trace and command history are cleared at the start of their tests, while timing
// records are addressed by a running total, so those tests work relative to its current value. The
// trace query returns the number of records ever made, not the number held: record 65536 lands on
// index 0 over record 0, and index 1 still holds record 1.
TEST_F(Cd, trace_ring_wraps_after_65536_records) {
    cdrom_debug_clear_trace();
    for (int i = 0; i < 65537; ++i) cdrom_read(cdtest::kPort0);
    const CdromTraceRecord* ring = nullptr;
    EXPECT_EQ(cdrom_debug_get_trace(&ring), 65537u);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring[0].seq, 65536u);
    EXPECT_EQ(ring[0].type, 'R');
    EXPECT_EQ(ring[0].a, cdtest::kPort0);
    EXPECT_EQ(ring[1].seq, 1u);
    cdrom_debug_clear_trace();
    EXPECT_EQ(cdrom_debug_get_trace(nullptr), 0u);
}

TEST_F(Cd, last_sector_copy_is_bounded_by_its_size) {
    mount(20);
    setloc_lba(4);
    cmd(0x06);
    next();
    next();
    uint8_t dst[100];
    CdromLastSectorInfo info;
    // Only 2048 - 2000 = 48 bytes remain, so the request for 100 is cut short. The comparison
    // skips 24 raw bytes: 12 sync, 4 header and 8 subheader.
    EXPECT_EQ(cdrom_debug_copy_last_sector(2000, 100, dst, &info), 48);
    EXPECT_EQ(info.lba, 4);
    EXPECT_EQ(info.size, 2048);
    EXPECT_EQ(info.slot_len, 2048);
    EXPECT_EQ(std::memcmp(dst, fx.sector(4) + 24 + 2000, 48), 0);
    EXPECT_EQ(cdrom_debug_copy_last_sector(2048, 100, dst, nullptr), 0);
    EXPECT_EQ(cdrom_debug_copy_last_sector(0, 100, nullptr, nullptr), 0);
}

TEST_F(Cd, timing_records_describe_each_sector_and_age_out) {
    mount(20);
    cdrom_timing_reset();
    uint64_t before = cdrom_timing_total();
    cmd(0x0E, {0x80});
    next();
    setloc_lba(1);
    cmd(0x06);
    // The first response acknowledges the read; the next two are sectors 1 and 2, so index before
    // + 1 is LBA 2.
    next();
    next();
    next();
    EXPECT_EQ(cdrom_timing_total(), before + 2);
    CdromTimingRecord r;
    ASSERT_EQ(cdrom_timing_record(before + 1, &r), 1);
    EXPECT_EQ(r.lba, 2);
    EXPECT_EQ(r.flags & 0x31, 0x31);  // announced, INT1 produced, raised
    EXPECT_EQ(r.raised - r.int1, 5000u);
    EXPECT_EQ(cdrom_timing_record(before + 2, &r), 0);
    // The subtraction is unsigned and would wrap with fewer records.
    if (before + 2 > 4096) {
        EXPECT_EQ(cdrom_timing_record(before + 2 - 4097, &r), 0);
    }
    char buf[2048];
    int n = cdrom_timing_stats_json(buf, sizeof buf);
    ASSERT_GT(n, 0);
    std::string s(buf);
    EXPECT_EQ(s.rfind("\"stream_starts\":1,\"records\":2,\"dropped\":0,\"data_sectors\":2", 0), 0u) << s;
    EXPECT_NE(s.find("\"irq_armed\":2"), std::string::npos);
    EXPECT_NE(s.find("\"read_start_count\":1,\"read_start_cycles\":451584"), std::string::npos);
}

TEST_F(Cd, timing_record_older_than_the_ring_is_gone) {
    mount(2000);
    g_disc_speed_divisor = 0;
    cdrom_set_instant_rate(4096);
    setloc_lba(0);
    cmd(0x06);
    next();
    while (cdrom_timing_total() < 4200) {
        // A stalled stream leaves the loop and fails the assertion below instead of hanging.
        if (until_irq(100000) == UINT64_MAX) break;
        ack();
    }
    uint64_t total = cdrom_timing_total();
    ASSERT_GE(total, 4200u);
    CdromTimingRecord r;
    // The ring holds 4096 records, so total - 4096 is the oldest one left.
    EXPECT_EQ(cdrom_timing_record(total - 4096, &r), 1);
    EXPECT_EQ(cdrom_timing_record(total - 4097, &r), 0);
    cdrom_set_instant_rate(32);
}

TEST_F(Cd, command_history_records_executed_and_queued_commands) {
    cdrom_debug_clear_command_history();
    cmd(0x19, {0x20});
    until_irq();
    // The first response is still unacknowledged, so this command is queued and runs after the
    // ack: two commands, three records.
    cmd(0x01);
    ack();
    const CdromCommandRecord* h = nullptr;
    ASSERT_EQ(cdrom_debug_get_command_history(&h), 3u);
    EXPECT_EQ(h[0].kind, 'C');
    EXPECT_EQ(h[0].command, 0x19);
    EXPECT_EQ(h[0].param_count, 1);
    EXPECT_EQ(h[0].params[0], 0x20);
    EXPECT_EQ(h[0].response_count, 4);
    EXPECT_EQ(h[1].kind, 'Q');
    EXPECT_EQ(h[2].kind, 'C');
    EXPECT_EQ(h[2].command, 0x01);
}

}  // namespace
