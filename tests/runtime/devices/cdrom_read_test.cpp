// CD-ROM read streams: sector timing at single and double speed and with
// acceleration, delivery through the data port and DMA channel 3, whole-sector
// mode, held-back INT1, XA end of file, position reports, warm routes, bursts.
#include <string>

#include "cdrom_test_support.h"
#include "runtime/core/dma.h"

using cdtest::Cd;
using cdtest::kPort0;
using cdtest::kPort2;
using Bytes = std::vector<uint8_t>;

// The burst log takes its frame numbers from this counter. The tests set it by hand and put it
// back to 0 when done.
extern "C" uint64_t s_frame_count;

namespace {

class CdRead : public Cd {
protected:
    // Returns just after the read command's INT3 has been taken, so a following until_irq()
    // measures from that raise to the first sector. The ASSERT macros only leave this helper; the
    // calling test goes on with the failure recorded.
    void start(uint32_t lba, uint8_t mode, uint8_t command = 0x06) {
        cmd(0x0E, {mode});
        next();
        setloc_lba(lba);
        cmd(command);
        auto r = next();
        ASSERT_EQ(r.first, 3);
        // Bit 5 of the status shows that the drive is reading.
        ASSERT_TRUE(r.second[0] & 0x20);
    }
    Bytes port_bytes(int n) {
        Bytes b;
        // Reads without checking whether data is left, so asking for more bytes than the slot
        // holds gives zeros at the end.
        for (int i = 0; i < n; ++i) b.push_back(uint8_t(cdrom_read(kPort2)));
        return b;
    }
    // The expected bytes come straight from the raw image. User data starts at byte 24, after 12
    // sync, 4 header and 8 subheader bytes. The range runs from "from" up to but not including
    // "to".
    Bytes user(uint32_t lba, size_t from = 0, size_t to = 2048) {
        return Bytes(fx.sector(lba) + 24 + from, fx.sector(lba) + 24 + to);
    }
};

// "first" runs from the read command's INT3 to the first INT1, and "period" from one INT1 to the
// next. The budget matters only when the divisor is 0.
struct SpeedCase {
    const char* name;
    uint8_t mode;
    int32_t divisor;
    int32_t budget;
    uint64_t first, period;
};

// Single speed is 451,584 cycles per sector, the first sector takes twice that, and double speed
// halves both. A divisor divides further: 903168 / 4 = 225792. With divisor 0 the budget sets the
// rate, 564480 / 32 = 17640, while 564480 / 4096 = 137 is raised to the floor of 500.
TEST_F(CdRead, sectors_arrive_on_the_drive_clock) {
    // An accelerated stream stands still while an interrupt is unacknowledged,
    // so each step also waits out the 5,000-cycle presentation (the guest here
    // acknowledges at once); real-time streams do not wait.
    const SpeedCase cases[] = {
        {"single", 0x00, 1, 32, 903168, 451584},
        {"double", 0x80, 1, 32, 451584, 225792},
        {"divisor 4 single", 0x00, 4, 32, 225792 + 5000, 112896 + 5000},
        {"divisor 2 double", 0x80, 2, 32, 225792 + 5000, 112896 + 5000},
        {"instant default budget", 0x00, 0, 32, 17640 + 5000, 17640 + 5000},
        {"instant budget 4096 floors at 500", 0x00, 0, 4096, 500 + 5000, 500 + 5000},
        {"xa mode ignores the divisor", 0x40, 4, 32, 903168, 451584},
        {"filter mode ignores instant", 0x88, 0, 32, 451584, 225792},
    };
    mount(40);
    for (const SpeedCase& c : cases) {
        SCOPED_TRACE(c.name);
        remount();
        g_disc_speed_divisor = c.divisor;
        cdrom_set_instant_rate(c.budget);
        start(4, c.mode);
        EXPECT_EQ(until_irq(), c.first);  // from the INT3 raise (command + 5000)
        EXPECT_EQ(flag(), 1);
        ack();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(until_irq(), c.period);
            ack();
        }
    }
    // Puts the default budget back, so that the last row's value does not carry over into later
    // tests.
    cdrom_set_instant_rate(32);
}

TEST_F(CdRead, data_port_and_dma_deliver_the_user_bytes_in_order) {
    mount(40);
    start(7, 0x80);
    // Taking and acknowledging the INT1 does not discard the sector; its bytes stay in the slot
    // until they are asked for.
    EXPECT_EQ(next().first, 1);
    EXPECT_EQ(cdrom_dma_ready(), 0);  // want data is clear
    want_data(true);
    EXPECT_TRUE(cdrom_read(kPort0) & 0x40);
    // The port and the DMA share one read position. After these 8 bytes the DMA loop carries on at
    // byte 8, although the word count still describes the whole sector, 2048 / 4 = 512.
    EXPECT_EQ(port_bytes(8), user(7, 0, 8));
    EXPECT_EQ(cdrom_dma_sector_word_count(), 512);
    Bytes rest;
    while (cdrom_dma_ready()) {
        uint32_t w = cdrom_dma_read();
        // The first byte of the sector is the lowest byte of the word.
        for (int k = 0; k < 4; ++k) rest.push_back(uint8_t(w >> (8 * k)));
    }
    EXPECT_EQ(rest, user(7, 8));
    // Bit 6 of port 0 is set while the slot has bytes left. Once it is clear, reads through the
    // port and the DMA both give zero.
    EXPECT_FALSE(cdrom_read(kPort0) & 0x40);
    EXPECT_EQ(cdrom_read(kPort2), 0u);
    EXPECT_EQ(cdrom_dma_read(), 0u);
    want_data(false);  // returns the slot to its start
    want_data(true);
    EXPECT_EQ(port_bytes(4), user(7, 0, 4));
    // Want data is still set when sector 8 arrives, so it can be read at once, and from its start,
    // even though only 4 bytes of sector 7 had been read again.
    EXPECT_EQ(next().first, 1);
    EXPECT_EQ(port_bytes(4), user(8, 0, 4));
}

TEST_F(CdRead, whole_sector_mode_delivers_2340_bytes_from_the_header_on) {
    mount(40);
    // Mode bit 5 asks for the whole sector. The 12 sync bytes are left out: 2352 - 12 = 2340
    // bytes, or 585 words.
    start(5, 0xA0);
    next();
    want_data(true);
    EXPECT_EQ(cdrom_dma_sector_word_count(), 585);
    Bytes got = port_bytes(2340);
    EXPECT_EQ(got, Bytes(fx.sector(5) + 12, fx.sector(5) + 2352));
}

TEST_F(CdRead, whole_sector_mode_without_raw_sectors_makes_up_a_2060_byte_slot) {
    std::vector<uint8_t> iso(2048 * 30);
    // i * 7 alone repeats every 256 bytes and would make the sectors identical. Adding the sector
    // number lets the check notice a neighbouring sector.
    for (size_t i = 0; i < iso.size(); ++i) iso[i] = uint8_t(i / 2048 + i * 7);
    auto path = dir / "plain.iso";
    karvo_test::write_bytes(path, iso);
    cdrom_init(path.string().c_str());
    ASSERT_TRUE(cdrom_has_disc());
    EXPECT_EQ(cdrom_dma_sector_word_count(), 512);
    start(3, 0x20);
    next();
    want_data(true);
    // The image holds only user data, so 12 bytes are made up in front of it: (12 + 2048) / 4 =
    // 515 words.
    EXPECT_EQ(cdrom_dma_sector_word_count(), 515);
    Bytes head = port_bytes(12);
    // Sector 3 is absolute sector 153, which is 00:02:03, followed by the mode byte 0x02 and eight
    // zeros.
    EXPECT_EQ(head, (Bytes{0x00, 0x02, 0x03, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}));
    Bytes body = port_bytes(2048);
    EXPECT_EQ(body, Bytes(iso.begin() + 3 * 2048, iso.begin() + 4 * 2048));
}

TEST_F(CdRead, second_readn_at_the_next_sector_continues_without_a_new_first_delay) {
    mount(40);
    start(10, 0x80);
    next();  // sector 10
    // 11 is the sector the running stream would deliver next, so this ReadN asks for no jump. The
    // test below uses 30 instead and gets a full first delay.
    setloc_lba(11);
    cmd(0x06);
    EXPECT_EQ(next().first, 3);
    // the stream keeps its clock: sector 11 was due 225,792 after sector 10
    auto r = next();
    EXPECT_EQ(r.first, 1);
    cmd(0x10);
    auto loc = next();
    // LBA 11 is absolute sector 161 = 2 * 75 + 11, so the header reads 00:02:11, with the digits
    // packed in decimal.
    EXPECT_EQ(loc.second, (Bytes{0x00, 0x02, 0x11, 0x02, 0x00, 0x00, 0x08, 0x00}));  // LBA 11
}

TEST_F(CdRead, readn_elsewhere_restarts_at_the_seek_target) {
    mount(40);
    start(10, 0x80);
    next();
    setloc_lba(30);
    cmd(0x06);
    next();
    EXPECT_EQ(until_irq(), 451584u);  // a fresh first delay
    want_data(true);
    EXPECT_EQ(port_bytes(16), user(30, 0, 16));
}

TEST_F(CdRead, unacknowledged_interrupt_holds_int1_until_500_cycles_after_the_ack) {
    mount(40);
    start(2, 0x80);
    until_irq();                                  // INT1 for sector 2, left unacknowledged
    // 500,000 cycles cover two periods of 225,792 but not a third. Both sectors find the interrupt
    // still unacknowledged, so two INT1s are held back, and the second takes the place of the
    // first, which counts as lost.
    for (int i = 0; i < 100; ++i) advance(5000);  // sectors 3 and 4 arrive meanwhile
    CdromDebugRecord rec;
    cdrom_debug_snapshot(&rec);
    EXPECT_EQ(rec.int1_pended, 2u);
    EXPECT_EQ(rec.int1_lost, 1u);
    ack();
    // One INT1 comes out for the two sectors: 500 cycles after the acknowledge it is due, and the
    // usual 5000 follow before it is raised.
    EXPECT_EQ(until_irq(), 500u + 5000u);
    EXPECT_EQ(flag(), 1);
    want_data(true);
    // The slot holds the newest sector, so the bytes of sector 3 can no longer be read.
    EXPECT_EQ(port_bytes(8), user(4, 0, 8));
}

TEST_F(CdRead, sector_arriving_during_a_cd_dma_transfer_replaces_the_slot_without_an_int1) {
    mount(40);
    start(2, 0x80);
    until_irq();  // INT1 for sector 2, left unacknowledged
    dma_init();
    dma_write(0x1F8010F0, 1u << 15);    // channel 3 enabled
    dma_write(0x1F8010B8, 0x11000000);  // to RAM, started (paced by the scheduler, not run here)
    ASSERT_EQ(dma_cdrom_transfer_active(), 1);
    // 250,000 cycles let in sector 3 and nothing more, as sector 4 is not due before 451,584.
    for (int i = 0; i < 50; ++i) advance(5000);  // sector 3 arrives
    dma_init();
    CdromDebugRecord rec;
    cdrom_debug_snapshot(&rec);
    // In the test above the same arrival is held back as a pending INT1. With the transfer active
    // no interrupt is kept for later, yet the slot still takes the new sector.
    EXPECT_EQ(rec.int1_pended, 0u);
    EXPECT_EQ(rec.pending_dataready, 0);
    want_data(true);
    EXPECT_EQ(port_bytes(8), user(3, 0, 8));
    CdromTimingRecord t;
    ASSERT_EQ(cdrom_timing_record(cdrom_timing_total() - 1, &t), 1);
    EXPECT_EQ(t.flags & 0x03, 0x03);
}

TEST_F(CdRead, cdda_keeps_the_single_speed_rate_in_double_speed_mode) {
    mount(30, 5);
    cmd(0x0E, {0x80});
    next();
    cmd(0x03, {0x02});
    next();
    // Entry i is taken (i + 1) * 10000 + 5000 cycles after Play, so entry 43 stands at 445,000.
    // One sector gives 588 stereo pairs, which is why the sample count is halved. At double speed
    // the first sector would already have come at 225,792.
    std::vector<size_t> counts;
    for (int i = 0; i < 100; ++i) {
        advance(10000);
        counts.push_back(cdtest::g_audio.size() / 2);
    }
    EXPECT_EQ(counts[43], 0u);    // 445,000 cycles after Play
    EXPECT_EQ(counts[45], 588u);  // 465,000
    EXPECT_EQ(counts[88], 588u);  // 895,000: the second sector is not due before 903,168
    EXPECT_EQ(counts[90], 1176u);
}

TEST_F(CdRead, getlocl_reports_the_header_and_getlocp_the_data_track_position) {
    mount(40);
    cmd(0x10);
    // Before a sector has been read the header is zero apart from the mode byte 0x02.
    EXPECT_EQ(next(), (cdtest::Resp{3, {0x00, 0x00, 0x00, 0x02, 0, 0, 0, 0}}));
    start(20, 0x80);
    next();
    cmd(0x10);
    EXPECT_EQ(next(), (cdtest::Resp{3, {0x00, 0x02, 0x20, 0x02, 0x00, 0x00, 0x08, 0x00}}));
    cmd(0x11);  // next sector is 21: track 1, index 1, relative 00:00:21
    // The relative time counts from the start of the track, the absolute time from 150 sectors
    // earlier. Sector 21 is therefore 00:00:21 and 00:02:21.
    EXPECT_EQ(next(), (cdtest::Resp{3, {0x01, 0x01, 0x00, 0x00, 0x21, 0x00, 0x02, 0x21}}));
}

TEST_F(CdRead, pause_stops_the_stream_and_answers_after_the_position_delay) {
    mount(40);
    start(0, 0x80);
    next();
    cmd(0x09);
    EXPECT_EQ(next(), (cdtest::Resp{3, {0x02}}));
    // read position LBA 1: 1 * 42596 / 4500 + 1124584, at double speed
    EXPECT_EQ(until_irq(), uint64_t(1 * 42596 / 4500 + 1124584));
    EXPECT_EQ(response(), (Bytes{0x02}));
    ack();
    // More than 22 sector periods pass without an interrupt, so the pause has ended the stream and
    // not just held back one INT1.
    EXPECT_EQ(until_irq(5'000'000), UINT64_MAX);
}

TEST_F(CdRead, xa_end_of_file_with_auto_pause_gives_int4_and_stops) {
    karvo_test::CueDiscSpec spec;
    spec.tracks.push_back({false, 20, 0, 0, 0});
    fx = karvo_test::write_cue_disc(dir.path(), spec);
    uint8_t raw[2352];
    std::memcpy(raw, fx.sector(6), 2352);
    // Bytes 18 and 22 are the submode byte and its copy in the subheader, and the two are kept
    // equal.
    raw[18] = raw[22] = 0x85;  // end of file, audio, not real-time
    patch_sector(6, raw);
    remount();
    // Mode 0x82 is double speed with auto pause. Reading starts one sector early, to show that an
    // ordinary sector still gives INT1 before the marked one gives INT4.
    start(5, 0x82);
    EXPECT_EQ(next().first, 1);  // sector 5
    auto r = next();             // sector 6 ends the file
    EXPECT_EQ(r.first, 4);
    EXPECT_EQ(r.second.size(), 1u);
    EXPECT_EQ(until_irq(3'000'000), UINT64_MAX);
    EXPECT_EQ(cdrom_data_read_active(), 0);
}

TEST_F(CdRead, real_time_audio_sector_without_xa_mode_is_delivered_as_data) {
    karvo_test::CueDiscSpec spec;
    spec.tracks.push_back({false, 20, 0, 0, 0});
    fx = karvo_test::write_cue_disc(dir.path(), spec);
    uint8_t raw[2352];
    std::memcpy(raw, fx.sector(4), 2352);
    // 0x64 marks a real-time audio sector. Mode 0x80 leaves the XA bit 0x40 clear, so the sector
    // must come through the data port and not go to the audio path.
    raw[18] = raw[22] = 0x64;
    patch_sector(4, raw);
    remount();
    start(4, 0x80);
    EXPECT_EQ(next().first, 1);
    want_data(true);
    EXPECT_EQ(port_bytes(4), Bytes(raw + 24, raw + 28));
}

TEST_F(CdRead, unreadable_sector_is_delivered_as_zeros) {
    mount(10);
    // Sector 50 lies beyond the 10-sector image. The INT1 still comes, so a guest waiting for it
    // does not hang.
    start(50, 0x80);
    EXPECT_EQ(next().first, 1);
    want_data(true);
    EXPECT_EQ(port_bytes(8), Bytes(8, 0));
}

TEST_F(CdRead, warm_route_arms_follows_and_breaks_on_setloc) {
    const int lbas[] = {20, 25};
    // Setting the target to 1000 arms the route, which then expects targets 20 and 25 in that
    // order, at a rate of 64.
    cdrom_register_warm_route(1000, lbas, 2, 64);
    cdrom_register_warm_route(5, nullptr, 2, 64);  // ignored
    mount(40);
    auto stats = [] {
        char buf[512];
        cdrom_warm_route_stats_json(buf, sizeof buf);
        return std::string(buf);
    };
    setloc_lba(1000);
    // "routes":1 also shows that the registration with the null list was not stored.
    EXPECT_NE(stats().find("\"armed\":1,\"active\":0,\"routes\":1"), std::string::npos);
    setloc_lba(20);
    EXPECT_NE(stats().find("\"active\":1"), std::string::npos);
    cmd(0x06);
    next();
    // the route's rate sets the first delay; the stream waited out the INT3
    EXPECT_EQ(until_irq(), uint64_t(564480 / 64 + 5000));
    ack();
    cmd(0x09);
    next();
    next();
    setloc_lba(25);
    // Both entries have now been used, which leaves next_entry at 2, the end of the list.
    EXPECT_NE(stats().find("\"next_entry\":2"), std::string::npos);
    setloc_lba(30);
    EXPECT_NE(stats().find("\"active\":0"), std::string::npos);
    EXPECT_NE(stats().find("\"matches\":1,\"mismatches\":1"), std::string::npos);
    // Switched off at the end so that the registered route does not change the timing of later
    // tests.
    cdrom_warm_route_set_enabled(0);
}

TEST_F(CdRead, bursts_group_sectors_and_keep_the_load_flag_for_30_frames) {
    mount(40);
    // The total can already hold bursts from earlier tests, so only the increase is checked.
    uint64_t base_total = cdrom_get_burst_total();
    s_frame_count = 100;
    start(1, 0x80);
    next();
    // Changed between the two sectors, to give the burst a first and a last frame that differ.
    s_frame_count = 120;
    next();
    cmd(0x09);
    next();
    next();
    EXPECT_EQ(cdrom_get_burst_total(), base_total + 1);
    CdromBurst b[2];
    // There is room for two records but one comes back: both sectors belong to the same burst,
    // which the pause closed.
    ASSERT_EQ(cdrom_get_bursts(b, 2), 1);
    EXPECT_EQ(b[0].sectors, 2u);
    EXPECT_EQ(b[0].first_frame, 100u);
    EXPECT_EQ(b[0].last_frame, 120u);
    // The last sector came in frame 120 and the flag holds for 30 more: 150 is still inside, 151
    // is not.
    s_frame_count = 150;
    EXPECT_EQ(cdrom_load_in_progress(), 1);
    s_frame_count = 151;
    EXPECT_EQ(cdrom_load_in_progress(), 0);
    s_frame_count = 0;
}

TEST_F(CdRead, game_start_switches_to_the_game_divisor) {
    cdrom_set_game_speed(4);
    // The game speed is only stored here; it takes effect when the game start is reported. A later
    // cdrom_init drops the active divisor to 1 but keeps the stored one.
    EXPECT_EQ(g_disc_speed_divisor, 1);
    cdrom_notify_game_started();
    EXPECT_EQ(g_disc_speed_divisor, 4);
    cdrom_init(nullptr);
    EXPECT_EQ(g_disc_speed_divisor, 1);
    EXPECT_EQ(g_game_divisor, 4);
}

TEST_F(CdRead, accelerated_stream_waits_for_a_slow_consumer_up_to_the_real_time_period) {
    mount(40);
    g_disc_speed_divisor = 0;  // 17,640 cycles per sector
    start(1, 0x80);
    until_irq();  // INT1 raised and left unacknowledged
    // Five sectors of 17,640 cycles would fit in this wait. None is held back, because the clock
    // stops for the unacknowledged interrupt.
    advance(100000);
    CdromDebugRecord rec;
    cdrom_debug_snapshot(&rec);
    EXPECT_EQ(rec.int1_pended, 0u);  // the clock stood still
    EXPECT_GT(rec.accel_consumer_waits, 0u);
    // The wait is limited to the real-time period, 225,792 cycles at double speed. This step goes
    // past it, and the next 20,000 cycles are room for one 17,640-cycle sector.
    advance(300000);
    advance(20000);  // past the real-time period the clock runs again
    cdrom_debug_snapshot(&rec);
    EXPECT_EQ(rec.int1_pended, 1u);
}

TEST_F(CdRead, savestate_boost_caps_pending_delays) {
    mount(40);
    cmd(0x1E);
    next();
    cdrom_accelerate_after_savestate();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);
    // The ReadTOC answer was still almost 30,000,000 cycles away. It is cut to 4096, and the
    // 5000-cycle presentation is added on top.
    EXPECT_EQ(until_irq(), 4096u + 5000u);
    // Each call uses up one of the 180 boosted vertical blanks.
    cdrom_savestate_boost_vblank();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 179);
}

}  // namespace
