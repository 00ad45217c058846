// Snapshot records: round trips, the clock phase, private voices, refusals
// and the CD-audio ring record; lazy rendering equals eager rendering.
#include <gtest/gtest.h>

#include <random>

#include "spu_test_util.h"

using namespace spu_test;

namespace {

// The fixture keeps the SPU state in three byte buffers, the record, the sound RAM and the CD
// ring, with the guest cycle beside them. A test drives the SPU, calls save(), goes on, then calls
// load() and compares what follows. Sound is rendered by moving psx_cycle_count and calling
// spu_catch_up(), at 768 cycles per sample.
class SpuSnapshot : public SpuTest {
protected:
    // A busy SPU: looping voices, reverb with writes, noise, sweeps and CD audio.
    void busy() {
        put(0x1000, flat_block(0x28, 0x04, 3));
        put(0x1010, flat_block(0x1A, 0x00, 12));
        put(0x1020, flat_block(0x33, 0x03, 5));
        // The three blocks form one loop: flag 0x04 marks its start, and 0x03 at 0x1020 ends it
        // and jumps back. Pitches run from 0x0800 to 0x0800 + 5 * 0x333 = 0x17FF, so the voices
        // cross block borders at different samples.
        for (uint32_t v = 0; v < 6; v++) voice_setup(v, 0x1000, uint16_t(0x0800 + v * 0x333));
        w(vreg(2, 0x0), 0x8020);
        w(0x1F801D94, 1u << 4);
        w(0x1F801D98, 0x0F);
        w(0x1F801DA2, 0xE000);
        w(0x1F801DC4, 0x6000);
        w(0x1F801DD4, 0x0120);
        w(0x1F801DD8, 0x0300);
        w(0x1F801DC6, 0x5000);
        w(0x1F801DFC, 0x7000);
        w(0x1F801D84, 0x3000);
        // Must follow voice_setup(), which writes 0x8000 here and would switch the extra bits off
        // again. The sweep on voice 2 needs the same order.
        w(kCtrl, 0x8000 | 0x80 | 0x05 | 2 << 8 | 3 << 10);
        w(0x1F801DB0, 0x3000);
        std::vector<int16_t> cd(2 * 3000);
        for (size_t i = 0; i < cd.size(); i++) cd[i] = int16_t(i * 37);
        spu_cd_audio_push(cd.data(), 3000);
        w(kKonLo, 0x3F);
    }
    struct Saved {
        std::vector<uint8_t> rec, ram, cd;
        uint64_t cycle;
    };
    static Saved save() {
        Saved s;
        s.rec.resize(spu_snapshot_bytes());
        spu_snapshot_write(s.rec.data());
        s.ram.assign(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
        s.cd.resize(spu_cd_snapshot_bytes());
        spu_cd_snapshot_write(s.cd.data());
        s.cycle = psx_cycle_count;
        return s;
    }
    static bool load(const Saved& s) {
        if (!spu_snapshot_len_ok(uint32_t(s.rec.size()))) return false;
        if (!spu_snapshot_read(s.rec.data(), uint32_t(s.rec.size()))) return false;
        memcpy(spu_get_ram_ptr(), s.ram.data(), s.ram.size());
        if (!spu_cd_snapshot_read(s.cd.data(), uint32_t(s.cd.size()))) return false;
        // The cycle is put back before the catch-up, because the clock is anchored relative to
        // whatever cycle is current at that moment.
        psx_cycle_count = s.cycle;
        spu_catch_up();  // the first access after a load anchors the clock
        return true;
    }
    static std::vector<uint8_t> record() {
        std::vector<uint8_t> r(spu_snapshot_bytes());
        spu_snapshot_write(r.data());
        return r;
    }
};

TEST_F(SpuSnapshot, sizes_and_accepted_lengths) {
    EXPECT_EQ(spu_snapshot_bytes(), 3316u);
    // Lengths are matched exactly, not as a minimum: 3312 is the record without the 4-byte clock
    // phase at its end, 3316 the record with it. Lengths one or four bytes off are refused.
    for (uint32_t len : {3312u, 3316u, 6456u, 6460u}) EXPECT_EQ(spu_snapshot_len_ok(len), 1) << len;
    for (uint32_t len : {0u, 3311u, 3313u, 3320u, 3308u, 6457u, 6464u, 6452u})
        EXPECT_EQ(spu_snapshot_len_ok(len), 0) << len;
}

TEST_F(SpuSnapshot, round_trip_resumes_the_same_audio) {
    busy();
    run(5000);
    // Puts the save 300 cycles into a 768-cycle sample. run(7000) gives 7000 samples whether or
    // not the phase survives the load, so it is the record comparison at the end that would show a
    // lost phase.
    psx_cycle_count += 300;
    Saved s = save();
    spu_output_flush();
    run(7000);
    std::vector<int16_t> a = pop_all();
    std::vector<uint8_t> ram_a(spu_get_ram_ptr(), spu_get_ram_ptr() + SPU_RAM_BYTES);
    std::vector<uint8_t> rec_a = record();

    spu_output_flush();
    ASSERT_TRUE(load(s));
    EXPECT_EQ(spu_output_available(), 0u);
    run(7000);
    EXPECT_EQ(pop_all(), a);
    EXPECT_EQ(std::vector<uint8_t>(spu_get_ram_ptr(), spu_get_ram_ptr() + SPU_RAM_BYTES), ram_a);
    EXPECT_EQ(record(), rec_a);
}

TEST_F(SpuSnapshot, clock_phase_keeps_the_sample_grid) {
    psx_cycle_count += 768 * 2 + 300;
    Saved s = save();
    uint32_t phase;
    memcpy(&phase, s.rec.data() + 3312, 4);
    EXPECT_EQ(phase, 300u);
    spu_init();
    psx_cycle_count = 5000000;
    ASSERT_TRUE(spu_snapshot_read(s.rec.data(), 3316));
    SpuDebugInfo d;
    spu_catch_up();  // anchors at now - 300
    // 300 from the record + 467 = 767 cycles, one short of a sample; the single cycle added below
    // completes it.
    psx_cycle_count += 467;
    spu_catch_up();
    spu_debug_info(&d);
    EXPECT_EQ(d.render_frames, 0u);
    psx_cycle_count += 1;
    spu_catch_up();
    spu_debug_info(&d);
    EXPECT_EQ(d.render_frames, 1u);
}

TEST_F(SpuSnapshot, record_without_phase_anchors_at_the_current_cycle) {
    psx_cycle_count += 500;
    Saved s = save();
    spu_init();
    // The length 3312 hides the stored phase of 500. Had it been used, 268 more cycles would
    // finish a sample; without it even 767 render nothing.
    ASSERT_TRUE(spu_snapshot_read(s.rec.data(), 3312));
    spu_catch_up();
    psx_cycle_count += 767;
    spu_catch_up();
    SpuDebugInfo d;
    spu_debug_info(&d);
    EXPECT_EQ(d.render_frames, 0u);
}

TEST_F(SpuSnapshot, field_offsets_of_the_record) {
    w(kXferAddr, 0x0123);
    w(vreg(0, 0x4), 0xBEEF);
    w(vreg(1, 0x6), 0x0100);
    w(kKonLo, 2);
    std::vector<uint8_t> r = record();
    // The record starts with 512 bytes of registers, counted from 0x1F801C00. The 24 voices of 114
    // bytes follow and end at 512 + 2736 = 3248, where the transfer address lies. That is kept in
    // bytes, so the written 0x0123 reads back as 0x0123 * 8 = 0x918.
    uint16_t reg;
    memcpy(&reg, r.data() + 4, 2);
    EXPECT_EQ(reg, 0xBEEF);
    uint32_t u;
    memcpy(&u, r.data() + 3248, 4);
    EXPECT_EQ(u, 0x918u);
    memcpy(&u, r.data() + 3252, 4);
    EXPECT_EQ(u, 1u);  // key_on_count
    memcpy(&u, r.data() + 512 + 114 + 0, 4);
    EXPECT_EQ(u, 1u);  // voice 1 active
    memcpy(&u, r.data() + 512 + 114 + 4, 4);
    EXPECT_EQ(u, 0x800u);
    // Position 28 means the block is used up: nothing was rendered since key on, so the first
    // fetch is still due.
    int32_t pos;
    memcpy(&pos, r.data() + 512 + 114 + 82, 4);
    EXPECT_EQ(pos, 28);
}

TEST_F(SpuSnapshot, broken_records_are_refused_and_change_nothing) {
    busy();
    run(100);
    std::vector<uint8_t> good = record();
    // Each case overwrites one field of a good record with little-endian bytes. {0, 0, 8, 0} is
    // 0x80000, the first address past 512 KiB; {0, 4, 0, 0} is 1024; position 29 is refused
    // although 28 is a normal value.
    struct Case {
        const char* name;
        uint32_t offset;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"bank above 31", 512 + 3 * 114 + 12, {32, 0, 0, 0}},
        {"next bank above 31", 512 + 5 * 114 + 16, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"position past 28", 512 + 0 * 114 + 82, {29, 0, 0, 0}},
        {"negative position", 512 + 23 * 114 + 82, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"envelope phase 4", 512 + 2 * 114 + 101, {4}},
        {"current address past sound RAM", 512 + 1 * 114 + 4, {0, 0, 8, 0}},
        {"transfer address past sound RAM", 3248, {0, 0, 8, 0}},
        {"reverb phase 2", 3279, {2}},
        {"odd capture position", 3296, {1, 0, 0, 0}},
        {"capture position past the buffer", 3296, {0, 4, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        memcpy(bad.data() + c.offset, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(spu_snapshot_read(bad.data(), uint32_t(bad.size())), 0) << c.name;
        EXPECT_EQ(record(), good) << c.name;
    }
    EXPECT_EQ(spu_snapshot_read(nullptr, 3316), 0);
    EXPECT_EQ(spu_snapshot_read(good.data(), 3315), 0);
    EXPECT_EQ(record(), good);
}

TEST_F(SpuSnapshot, cd_ring_record) {
    int16_t f[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    spu_cd_audio_push(f, 4);
    // Four frames of two 16-bit samples take 16 bytes, and the frame count in front takes 4. The
    // length given to the reader must agree with that count.
    std::vector<uint8_t> r(spu_cd_snapshot_bytes());
    ASSERT_EQ(r.size(), 20u);
    spu_cd_snapshot_write(r.data());
    uint32_t n;
    memcpy(&n, r.data(), 4);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(spu_cd_snapshot_read(r.data(), 19), 0);
    EXPECT_EQ(spu_cd_snapshot_read(r.data(), 24), 0);
    EXPECT_EQ(spu_cd_snapshot_read(nullptr, 20), 0);
    EXPECT_EQ(spu_cd_snapshot_read(r.data(), 3), 0);
    uint8_t huge[4] = {0x21, 0x62, 0x05, 0};  // 352,801 frames
    EXPECT_EQ(spu_cd_snapshot_read(huge, 4), 0);
    SpuDebugInfo d;
    spu_debug_info(&d);
    EXPECT_EQ(d.cd_frame_count, 4u);
    uint8_t empty[4] = {0, 0, 0, 0};
    EXPECT_EQ(spu_cd_snapshot_read(empty, 4), 1);
    spu_debug_info(&d);
    EXPECT_EQ(d.cd_frame_count, 0u);
    EXPECT_EQ(spu_cd_snapshot_read(r.data(), 20), 1);
    spu_debug_info(&d);
    EXPECT_EQ(d.cd_frame_count, 4u);
    EXPECT_EQ(d.cd_push_frames, 4u);  // counters untouched by loads
}

TEST_F(SpuSnapshot, part_digests_follow_their_sections) {
    uint32_t a[3], b[3];
    spu_snapshot_part_digests(a);
    w(vreg(0, 0x4), 0x1000);
    spu_snapshot_part_digests(b);
    EXPECT_NE(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
    EXPECT_EQ(a[2], b[2]);
    w(vreg(0, 0x6), 0x0200);
    // From here b holds the digests from before and a those from after. Key on changes both the
    // voice state and the global counter.
    w(kKonLo, 1);
    spu_snapshot_part_digests(a);
    EXPECT_NE(a[1], b[1]);
    EXPECT_NE(a[2], b[2]);  // key_on_count
}

TEST_F(SpuSnapshot, lazy_rendering_equals_eager_rendering) {
    busy();
    Saved s = save();
    run(20000);
    std::vector<int16_t> eager = pop_all();
    std::vector<uint8_t> rec_eager = record();

    ASSERT_TRUE(load(s));
    std::mt19937 rng(3);
    uint64_t end = s.cycle + 20000ull * 768;
    while (psx_cycle_count < end) {
        // About one step in five goes up to 50000 cycles, some 65 samples; the others stay within
        // 900 and often finish no sample. std::min makes the last step land exactly on the end, so
        // both runs cover 20000 samples.
        uint64_t step = rng() % 5 == 0 ? 1 + rng() % 50000 : 1 + rng() % 900;
        psx_cycle_count = std::min(end, psx_cycle_count + step);
        if (rng() % 3 == 0)
            spu_read(kStat);
        else
            spu_catch_up();
    }
    EXPECT_EQ(pop_all(), eager);
    EXPECT_EQ(record(), rec_eager);
}

TEST_F(SpuSnapshot, mutated_records_load_or_are_refused_and_never_break_rendering) {
    busy();
    std::vector<uint8_t> bank(64, 0x11);
    ASSERT_EQ(spu_register_sample_bank(3, bank.data(), 64), 1);
    uint16_t pr[8] = {0x3FFF, 0x3FFF, 0x1FFF, 0, 0x00FF, 0, 0, 2};
    ASSERT_EQ(spu_private_voice_play(2, 3, pr, 3), 1);
    run(500);
    std::vector<uint8_t> good = record();
    // The fixed seed repeats the same mutations on every run. Counting the accepted records shows
    // that the rendering below was reached at all.
    std::mt19937 rng(11);
    int loaded = 0;
    for (int trial = 0; trial < 300; trial++) {
        std::vector<uint8_t> bad = good;
        for (int k = 0; k < 8; k++) bad[rng() % bad.size()] = uint8_t(rng());
        uint32_t len = trial % 2 ? uint32_t(bad.size()) : 3316u;
        if (spu_snapshot_read(bad.data(), len)) {
            loaded++;
            spu_catch_up();
            run(600);
            spu_output_flush();
        }
    }
    EXPECT_GT(loaded, 0);

    // Extreme counters and held values are accepted and render safely.
    std::vector<uint8_t> edge = good;
    // Unlike positions and addresses, these counters are not refused for their size, so the
    // renderer has to cope with the largest and smallest 32-bit values.
    const uint32_t big = 0x7FFFFFFF, small = 0x80000000u;
    for (uint32_t v = 0; v < 24; v++) {
        memcpy(&edge[512 + v * 114 + 86], &big, 4);   // pitch counter
        memcpy(&edge[512 + v * 114 + 97], &big, 4);   // envelope counter
        memcpy(&edge[512 + v * 114 + 104], &big, 4);  // volume envelope counter
    }
    memcpy(&edge[3271], &small, 4);  // noise timer
    memcpy(&edge[3288], &big, 4);    // reverb output left
    memcpy(&edge[3302], &big, 4);    // main envelope counter
    ASSERT_EQ(spu_snapshot_read(edge.data(), uint32_t(edge.size())), 1);
    spu_catch_up();
    run(3000);
}

}  // namespace
