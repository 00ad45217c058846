// CD-ROM audio: XA-ADPCM sectors decoded against hand-computed samples,
// stream histories, filter and mute routing, and CD-DA play with position
// reports, the volume matrix and the end of the last track.
#include "cdrom_test_support.h"
#include "runtime/devices/spu.h"

using cdtest::Cd;
using cdtest::kPort0;
using cdtest::kPort1;
using cdtest::kPort2;
using cdtest::kPort3;
using Bytes = std::vector<uint8_t>;

namespace {

// A real-time audio sector; groups[g] is the 128-byte sound group g.
struct XaSector {
    uint8_t raw[2352] = {};
    XaSector(uint32_t lba, uint8_t file, uint8_t channel, uint8_t coding, uint8_t submode = 0x64) {
        raw[0] = 0x00;
        std::memset(raw + 1, 0xFF, 10);
        karvo_cd::cd_lba_to_bcd_msf(lba, raw + 12);
        raw[15] = 2;
        raw[16] = raw[20] = file;
        raw[17] = raw[21] = channel;
        raw[18] = raw[22] = submode;
        raw[19] = raw[23] = coding;
    }
    uint8_t* group(int g) { return raw + 24 + g * 128; }
};

class CdAudio : public Cd {
protected:
    // Data track of `data` sectors whose sectors from `xa_lba` on are replaced.
    void disc_with(uint32_t data, uint32_t xa_lba, std::vector<XaSector> xa) {
        karvo_test::CueDiscSpec spec;
        spec.tracks.push_back({false, data, 0, 0, 0});
        fx = karvo_test::write_cue_disc(dir.path(), spec);
        for (size_t i = 0; i < xa.size(); ++i) patch_sector(xa_lba + uint32_t(i), xa[i].raw);
        remount();
    }
    void read_from(uint32_t lba, uint8_t mode) {
        cmd(0x0E, {mode});
        next();
        setloc_lba(lba);
        cmd(0x1B);
        next();
    }
    // Steps the clock in scheduler-sized slices until the interrupt (the CD-DA
    // clock is advanced by other devices' deadlines, not its own).
    uint64_t step_until_irq(uint64_t limit = 50'000'000) {
        uint64_t spent = 0;
        while (!(i_stat & 4) && spent < limit) {
            advance(10000);
            spent += 10000;
        }
        return spent;
    }
    void play(std::initializer_list<uint8_t> params) {
        cmd(0x03, params);
        auto r = next();
        ASSERT_EQ(r.first, 3);
    }
    std::vector<int16_t> pcm(uint32_t lba) {
        std::vector<int16_t> v(588 * 2);
        std::memcpy(v.data(), fx.sector(lba), 2352);
        return v;
    }
};

struct MonoCase {
    const char* name;
    uint8_t header;      // sound unit 0 of group 0
    uint8_t nibbles[4];  // its samples 0..3
    int16_t out[4];      // first four 44.1 kHz frames (left = right)
};

// Decoded chains worked by hand, s = (nibble << shift) + ((older*K1 + old*K0 + 32) >> 6):
//  filter 1: 4096, 3840, 3600, 3375        filter 2: 4096, 7360, 9897, 11804
//  filter 3, nibble -8: -32768, -32768 (clamped from -50176), -22016, -5552
// then out[k] = a + (b - a) * w / 44100 with w stepping by 37800.
TEST_F(CdAudio, mono_37800_sector_decodes_to_hand_computed_frames) {
    const MonoCase cases[] = {
        {"filter 1", 0x10, {1, 0, 0, 0}, {4096, 3877, 3669, 3472}},
        {"filter 2", 0x20, {1, 0, 0, 0}, {4096, 6893, 9172, 10986}},
        {"filter 3 clamps", 0x30, {8, 0, 0, 0}, {-32768, -32768, -25088, -12608}},
        {"range 15 acts as 12", 0x0F, {7, 7, 7, 7}, {7, 7, 7, 7}},
    };
    for (const MonoCase& c : cases) {
        SCOPED_TRACE(c.name);
        cdtest::g_audio.clear();
        XaSector s(5, 1, 1, 0x00);
        s.group(0)[4] = c.header;
        for (int j = 0; j < 4; ++j) s.group(0)[16 + 4 * j] = c.nibbles[j];
        disc_with(20, 5, {s});
        read_from(5, 0x40);
        uint64_t fires = cdrom_get_dataready_fires();
        advance(903168 + 10);
        ASSERT_EQ(cdtest::g_audio.size(), 4704u * 2);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(cdtest::g_audio[2 * i], c.out[i]) << i;
            EXPECT_EQ(cdtest::g_audio[2 * i + 1], c.out[i]) << i;
        }
        EXPECT_EQ(cdrom_xa_stream_active(), 1);
        EXPECT_EQ(cdrom_fmv_stream_pending(), 1);
        EXPECT_EQ(cdrom_load_in_progress(), 0);
        EXPECT_EQ(cdrom_get_dataready_fires(), fires);  // taken by the decoder: no INT1
        EXPECT_FALSE(i_stat & 4);
    }
}

TEST_F(CdAudio, stereo_sector_takes_left_and_right_from_unit_pairs) {
    XaSector s(5, 1, 1, 0x01);
    s.group(0)[4] = 0x00;   // unit 0 (left): filter 0, range 0
    s.group(0)[5] = 0x0D;   // unit 1 (right): range 13 decodes with shift 0
    s.group(0)[16] = 0x71;  // left nibble 1, right nibble 7
    disc_with(20, 5, {s});
    read_from(5, 0x40);
    advance(903168 + 10);
    ASSERT_EQ(cdtest::g_audio.size(), 2352u * 2);
    EXPECT_EQ(cdtest::g_audio[0], 4096);
    EXPECT_EQ(cdtest::g_audio[1], 7);
    // frame 1 lies 37800/44100 of the way to the zero frame that follows
    EXPECT_EQ(cdtest::g_audio[2], 586);
    EXPECT_EQ(cdtest::g_audio[3], 1);
}

struct CountCase {
    uint8_t coding;
    size_t frames;
};

TEST_F(CdAudio, sector_frame_counts_follow_rate_and_channels) {
    const CountCase cases[] = {{0x00, 4704}, {0x01, 2352}, {0x04, 9408}, {0x05, 4704}};
    for (const CountCase& c : cases) {
        SCOPED_TRACE(int(c.coding));
        cdtest::g_audio.clear();
        disc_with(20, 5, {XaSector(5, 1, 1, c.coding)});
        read_from(5, 0x40);
        advance(903168 + 10);
        EXPECT_EQ(cdtest::g_audio.size(), c.frames * 2);
    }
}

TEST_F(CdAudio, consecutive_sectors_continue_the_history_and_another_channel_resets_it) {
    XaSector a(5, 1, 1, 0x00);
    a.group(17)[127] = 0x10;  // last sample of the sector (unit 7, sample 27): 4096
    XaSector b(6, 1, 1, 0x00);
    b.group(0)[4] = 0x10;  // filter 1, all nibbles zero: only history speaks
    XaSector c = a;
    karvo_cd::cd_lba_to_bcd_msf(7, c.raw + 12);
    XaSector d(8, 1, 2, 0x00);  // another channel
    d.group(0)[4] = 0x10;
    disc_with(20, 5, {a, b, c, d});
    read_from(5, 0xC0);
    advance(903168 + 10);
    cdtest::g_audio.clear();
    advance(225792);
    ASSERT_FALSE(cdtest::g_audio.empty());
    EXPECT_EQ(cdtest::g_audio[0], 3840);  // (4096 * 60 + 32) >> 6
    advance(225792);
    cdtest::g_audio.clear();
    advance(225792);
    ASSERT_FALSE(cdtest::g_audio.empty());
    EXPECT_EQ(cdtest::g_audio[0], 0);
}

TEST_F(CdAudio, unsupported_codings_are_delivered_as_data_without_the_filter) {
    disc_with(20, 5, {XaSector(5, 1, 1, 0x08), XaSector(6, 1, 1, 0x10)});
    read_from(5, 0xC0);
    EXPECT_EQ(next().first, 1);
    EXPECT_EQ(next().first, 1);
    EXPECT_TRUE(cdtest::g_audio.empty());
}

TEST_F(CdAudio, muted_drive_turns_audio_sectors_into_data) {
    disc_with(20, 5, {XaSector(5, 1, 1, 0x00)});
    cmd(0x0B);
    next();
    read_from(5, 0xC0);
    EXPECT_EQ(next().first, 1);
    EXPECT_TRUE(cdtest::g_audio.empty());
}

TEST_F(CdAudio, filter_plays_its_channel_and_drops_the_others) {
    disc_with(20, 5, {XaSector(5, 1, 2, 0x00), XaSector(6, 1, 1, 0x00), XaSector(7, 1, 1, 0x08)});
    cmd(0x0D, {1, 1});
    next();
    read_from(5, 0xC8);
    // sector 5 (other channel) and 7 (unsupported coding) are neither played nor delivered
    for (int i = 0; i < 100; ++i) advance(10000);
    EXPECT_EQ(cdtest::g_pushes, 1);
    EXPECT_FALSE(i_stat & 4);
}

TEST_F(CdAudio, cdda_play_pushes_the_track_pcm_once_per_sector) {
    mount(30, 5, 2);
    int start = int(fx.tracks[1].start_lba);
    play({0x02});
    cmd(0x01);
    EXPECT_EQ(next(), (cdtest::Resp{3, {0x82}}));
    for (int i = 0; i < 44; ++i) advance(10000);  // 450,000 of 451,584 since Play
    EXPECT_TRUE(cdtest::g_audio.empty());
    advance(10000);
    ASSERT_EQ(cdtest::g_audio.size(), 588u * 2);
    EXPECT_EQ(cdtest::g_audio, pcm(start));
    cmd(0x11);  // GetlocP during play: track 02, relative 00:00:01
    auto loc = next();
    EXPECT_EQ(loc.second[0], 0x02);
    EXPECT_EQ(loc.second[4], 0x01);
}

TEST_F(CdAudio, cdda_reports_alternate_absolute_and_relative_positions) {
    mount(75, 20);  // track 2 starts at LBA 75, absolute 00:03:00
    cmd(0x0E, {0x04});
    next();
    play({0x02});
    step_until_irq();
    EXPECT_EQ(flag(), 1);
    auto r = response();
    ack();
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 6), (Bytes{0x82, 0x02, 0x01, 0x00, 0x03, 0x00}));
    int peak = 0;
    auto p = pcm(75);
    for (int i = 0; i < 588; ++i) peak = std::max(peak, std::abs(int(p[2 * i])));
    EXPECT_EQ(r[6] | r[7] << 8, peak);
    step_until_irq();
    r = response();
    ack();
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 6), (Bytes{0x82, 0x02, 0x01, 0x00, 0x80, 0x10}));
}

TEST_F(CdAudio, cdda_stops_with_int4_at_the_end_of_the_last_track) {
    mount(30, 3);
    play({0x02});
    EXPECT_LT(step_until_irq(), 50'000'000u);
    EXPECT_EQ(flag(), 4);
    EXPECT_EQ(response(), (Bytes{0x02}));
    ack();
    EXPECT_EQ(cdtest::g_pushes, 3);
}

TEST_F(CdAudio, play_without_a_track_at_a_data_position_plays_nothing) {
    mount(30, 5);
    setloc_lba(5);
    play({});
    cmd(0x01);
    EXPECT_EQ(next(), (cdtest::Resp{3, {0x82}}));
    for (int i = 0; i < 100; ++i) advance(10000);
    EXPECT_TRUE(cdtest::g_audio.empty());
}

TEST_F(CdAudio, play_of_a_missing_or_data_track_is_an_error) {
    mount(30, 5);
    for (uint8_t t : {uint8_t(0x01), uint8_t(0x03)}) {
        cmd(0x03, {t});
        EXPECT_EQ(next(), (cdtest::Resp{5, {0x03, 0x10}}));
    }
}

TEST_F(CdAudio, volume_matrix_applies_after_the_latch_and_mute_silences) {
    for (bool latch : {false, true}) {
        SCOPED_TRACE(latch ? "latched" : "pending only");
        cdtest::g_audio.clear();
        mount(30, 5);
        int start = int(fx.tracks[1].start_lba);
        cdrom_write(kPort0, 2);
        cdrom_write(kPort2, 0x40);  // left to left at half
        cdrom_write(kPort0, 3);
        cdrom_write(kPort1, 0x00);  // right to right muted
        cdrom_write(kPort2, 0x00);
        if (latch) cdrom_write(kPort3, 0x20);
        play({0x02});
        for (int i = 0; i < 46; ++i) advance(10000);
        auto p = pcm(start);
        ASSERT_EQ(cdtest::g_audio.size(), p.size());
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(cdtest::g_audio[2 * i], latch ? int16_t((0x40 * p[2 * i]) >> 7) : p[2 * i]);
            EXPECT_EQ(cdtest::g_audio[2 * i + 1], latch ? 0 : p[2 * i + 1]);
        }
        cmd(0x0B);
        next();
        cdtest::g_audio.clear();
        for (int i = 0; i < 46; ++i) advance(10000);
        ASSERT_EQ(cdtest::g_audio.size(), p.size());
        EXPECT_EQ(cdtest::g_audio, std::vector<int16_t>(p.size(), 0));
        // the volumes are not part of the reset: put unity back
        cdrom_write(kPort0, 2);
        cdrom_write(kPort2, 0x80);
        cdrom_write(kPort0, 3);
        cdrom_write(kPort1, 0x80);
        cdrom_write(kPort3, 0x20);
    }
}

}  // namespace

namespace {

TEST_F(CdAudio, cdda_frames_land_in_the_spu_cd_input_and_stop_empties_it) {
    cdrom_set_audio_sink(nullptr);
    spu_init();
    mount(30, 5);
    SpuDebugInfo before;
    spu_debug_info(&before);
    play({0x02});
    for (int i = 0; i < 46; ++i) advance(10000);
    SpuDebugInfo after;
    spu_debug_info(&after);
    EXPECT_EQ(after.cd_push_frames - before.cd_push_frames, 588u);
    EXPECT_EQ(after.cd_frame_count, 588u);  // the SPU is off: nothing consumed
    cmd(0x08);
    next();
    spu_debug_info(&after);
    EXPECT_EQ(after.cd_frame_count, 0u);
}

}  // namespace
