// Voice engine: ADPCM decoding, loop flags, Gaussian interpolation, ADSR and
// sweep envelopes, noise, pitch, key timing and the mix rules.
#include <gtest/gtest.h>

#include "runtime/devices/spu_internal.h"
#include "spu_test_util.h"

using namespace spu_test;
using spu_internal::SpuVoice;
using spu_internal::SweepEnv;

namespace {

// The high header digit picks the filter, the low one the shift. A sample is (nibble << 12) >>
// shift plus a prediction from the two samples before it, rounded by adding 32 before >> 6. Filter
// 1 with history 1000 gives (60000 + 32) >> 6 = 938, then (938 * 60 + 32) >> 6 = 879. In the
// clamping case the second value, 31743, is predicted from the clamped 32767, so clamping must
// come before the history is updated.
TEST(SpuAdpcm, block_decodes_by_filter_and_shift) {
    struct Case {
        uint8_t header;
        int nib0, nib1;
        int16_t h1, h2;
        int16_t s0, s1;
    } cases[] = {
        {0x00, 7, 8, 0, 0, 28672, -32768},  // shift 0: nibble << 12
        {0x0C, 7, 15, 0, 0, 7, -1},         // shift 12
        {0x0D, 7, 15, 0, 0, 7, -1},         // shift 13 acts as 12
        {0x04, 3, 13, 0, 0, 768, -768},     // shift 4
        {0x1C, 0, 0, 1000, 0, 938, 879},    // filter 1: 60/64
        {0x2C, 0, 0, 1000, 500, 1391, 1687},  {0x3C, 0, 0, 1000, 500, 1102, 828},
        {0x4C, 0, 0, 1000, 500, 1438, 1804},  {0x50, 1, 0, 1000, 500, 4096, 0},  // filter 5: no prediction
        {0x40, 7, 0, 32767, 0, 32767, 31743},                                    // clamps high
        {0x2C, 0, 0, -1000, 0, -1797, -2416},  // rounds toward minus infinity
        {0x3F, 1, 0, 1000, 500, 1103, 830},
    };
    for (const Case& c : cases) {
        int nib[28] = {c.nib0, c.nib1};
        std::vector<uint8_t> b = block(c.header, 0, nib);
        SpuVoice v{};
        v.hist1 = c.h1;
        v.hist2 = c.h2;
        spu_internal::decode_block(v, b.data());
        EXPECT_EQ(v.decoded[0], c.s0) << std::hex << int(c.header);
        EXPECT_EQ(v.decoded[1], c.s1) << std::hex << int(c.header);
        EXPECT_EQ(v.hist1, v.decoded[27]);
        EXPECT_EQ(v.hist2, v.decoded[26]);
    }
}

// Interpolation reaches back three samples, so decoding a block must first move the end of the old
// one into the tail. Nibble 3 at shift 12 decodes to 3, which is what the tail must still hold
// after a block of zeros.
TEST(SpuAdpcm, decoding_keeps_the_previous_tail) {
    SpuVoice v{};
    std::vector<uint8_t> a = flat_block(0x0C, 0, 3);
    spu_internal::decode_block(v, a.data());
    std::vector<uint8_t> b = flat_block(0x0C, 0, 0);
    v.hist1 = v.hist2 = 0;
    spu_internal::decode_block(v, b.data());
    EXPECT_EQ(v.tail[0], 3);
    EXPECT_EQ(v.tail[2], 3);
    EXPECT_EQ(v.decoded[0], 0);
}

TEST(SpuGauss, table_matches_the_reference_entries) {
    const int16_t* g = spu_internal::spu_gauss_table;
    struct {
        int i;
        int16_t v;
    } spots[] = {{0, -1},        {15, -1},    {16, 0},         {23, 1},         {0x80, 0x01A8},
                 {0xFF, 0x12C7}, {256, 4871}, {0x17F, 0x3DEF}, {0x180, 0x3E4C}, {511, 22963}};
    for (auto s : spots) EXPECT_EQ(g[s.i], s.v) << s.i;
    // These four entries are the weights applied together at fraction i, so their sum is the gain:
    // for i = 0, -1 + 4807 + 4871 + 22963 = 32640. A gain of nearly 32768 at each fraction keeps a
    // steady signal steady.
    for (int i = 0; i < 256; i++) {
        int sum = g[i] + g[255 - i] + g[256 + i] + g[511 - i];
        EXPECT_TRUE(sum >= 32639 && sum <= 32641) << i << " " << sum;
    }
}

// Bits 4 to 11 of the pitch counter give i. The newest sample, at the current position, is
// weighted by g[i], the ones before it by g[256 + i], g[511 - i] and g[255 - i]. Moving the
// position from 0 to 3 therefore slides the lone sample 28672 through the four weights; at
// position 1 it gives 28672 * 4871 >> 15 = 4262.
TEST(SpuGauss, interpolation_weights_the_four_newest_samples) {
    // s[-3..-1] from the tail, s[0..] from the block; one shift after the sum.
    struct Case {
        int32_t counter, position;
        int16_t tail[3], d0;
        int32_t raw;
    } cases[] = {
        {0x000, 0, {0, 0, 0}, 28672, -1},                // g[0] = -1
        {0x000, 1, {0, 0, 0}, 28672, 4262},              // g[256]
        {0x000, 2, {0, 0, 0}, 28672, 20092},             // g[511]
        {0x000, 3, {0, 0, 0}, 28672, 4206},              // g[255]
        {0x800, 0, {0, 0, 0}, 28672, 371},               // i = 0x80: g[128] = 424
        {0x000, 0, {10000, 10000, 10000}, 10000, 9960},  // 32640 / 32768
        {0xFF0, 0, {0, 0, 16384}, 0, 11481},             // i = 0xFF: g[511] = 22963 on s[-1]
    };
    for (const Case& c : cases) {
        SpuVoice v{};
        v.pitch_counter = c.counter;
        v.position = c.position;
        memcpy(v.tail, c.tail, sizeof v.tail);
        v.decoded[0] = c.d0;
        EXPECT_EQ(spu_internal::interpolate(v), c.raw) << c.counter << " " << c.position;
    }
}

// The tests above call the engine's functions on a bare SpuVoice; those on this fixture go through
// registers and the guest clock of a reset SPU.
class SpuVoiceTest : public SpuTest {};

// Voice 1 is captured after its envelope at 0x800 + 2 * sample.
TEST_F(SpuVoiceTest, pitch_0x1000_plays_one_decoded_sample_per_output_sample) {
    // One sample of 7 << 12 = 28672 followed by zeros, so the output shows the four interpolation
    // weights in turn, scaled by the rising attack level. The third value is 20092 * 28672 >> 15 =
    // 17580.
    int nib[28] = {7};
    put(0x1000, block(0x00, 0, nib));
    voice_setup(1, 0x1000);
    w(kKonLo, 1u << 1);
    run(6);
    // Levels 0, 14336, 28672, 32767... times raw -1, 4262, 20092, 4206, 0.
    const int16_t expect[6] = {0, 1864, 17580, 4205, 0, 0};
    for (int k = 0; k < 6; k++) EXPECT_EQ(ram16(0x800 + 2 * k), expect[k]) << k;
}

TEST_F(SpuVoiceTest, pitch_0x800_holds_each_sample_for_two_output_samples) {
    put(0x1000, flat_block(0x0C, 0, 0));
    voice_setup(1, 0x1000, 0x0800);
    w(kKonLo, 1u << 1);
    // Five steps of 0x800 add up to 0x2800: two whole samples and a remainder of 0x800.
    run(5);
    SpuVoiceState s;
    spu_get_voice_state(1, &s);
    EXPECT_EQ(s.position, 2);
    EXPECT_EQ(s.pitch_counter, 0x800);
}

TEST_F(SpuVoiceTest, pitch_0x4000_holds_the_voice_still) {
    put(0x1000, flat_block(0x0C, 0, 0));
    voice_setup(0, 0x1000, 0x4000);
    w(kKonLo, 1);
    run(100);
    SpuVoiceState s;
    spu_get_voice_state(0, &s);
    EXPECT_EQ(s.position, 0);
    EXPECT_EQ(s.pitch_counter, 0);
    // The address has moved one block on, so the voice did fetch its data; what stands still is
    // the position within it.
    EXPECT_EQ(s.current_addr, 0x1010u);
}

TEST_F(SpuVoiceTest, loop_end_without_repeat_sets_endx_and_stops_after_the_next_fetch) {
    put(0x1000, flat_block(0x0C, 0x01, 1));
    voice_setup(0, 0x1000);
    w(kKonLo, 1);
    // The end flag takes effect when the block is fetched, not when it has played out, so ENDX is
    // set after one sample. The voice still plays all 28 samples and stops at the 29th, which
    // needs another block.
    run(1);
    EXPECT_EQ(r(kEndxLo) & 1, 1);
    run(27);
    SpuVoiceState s;
    EXPECT_EQ(spu_get_voice_state(0, &s)->active, 1u);
    run(1);
    EXPECT_EQ(spu_get_voice_state(0, &s)->active, 0u);
    SpuEvent e[2];
    ASSERT_EQ(spu_event_get(e, 2), 2u);
    EXPECT_EQ(e[0].kind, 1);
    EXPECT_EQ(e[0].value, 0x1000u);
    EXPECT_EQ(e[1].kind, 3);
}

TEST_F(SpuVoiceTest, loop_end_with_repeat_jumps_and_stays_active) {
    put(0x1000, flat_block(0x0C, 0x03, 1));
    put(0x2000, flat_block(0x0C, 0x00, 1));
    voice_setup(0, 0x1000);
    w(vreg(0, 0xE), 0x2000 / 8);
    w(kKonLo, 1);
    // 28 samples use up the first block and the 29th fetches from the repeat address, which leaves
    // the current address one block further, at 0x2010.
    run(29);
    SpuVoiceState s;
    spu_get_voice_state(0, &s);
    EXPECT_EQ(s.active, 1u);
    EXPECT_EQ(s.current_addr, 0x2010u);
    SpuEvent e[1];
    spu_event_get(e, 1);
    EXPECT_EQ(e[0].kind, 4);
    EXPECT_EQ(e[0].value, 0x2000u);
}

TEST_F(SpuVoiceTest, loop_start_block_rewrites_the_repeat_register) {
    put(0x3000, flat_block(0x0C, 0x04, 1));
    voice_setup(0, 0x3000);
    w(kKonLo, 1);
    // Still 0 after key on: the repeat address is taken over when the block with the loop start
    // flag is fetched, which happens with the first rendered sample.
    EXPECT_EQ(r(vreg(0, 0xE)), 0);
    run(1);
    EXPECT_EQ(r(vreg(0, 0xE)), 0x3000 / 8);
}

TEST_F(SpuVoiceTest, key_on_clears_endx_and_counts) {
    put(0x1000, flat_block(0x0C, 0x01, 1));
    voice_setup(2, 0x1000);
    w(kKonLo, 1u << 2);
    run(1);
    EXPECT_EQ(r(kEndxLo), 1u << 2);
    w(kKonLo, 1u << 2);
    // Read without moving the clock, so the key-on write itself has to clear the bit.
    EXPECT_EQ(r(kEndxLo), 0);
    SpuDebugInfo d;
    spu_debug_info(&d);
    EXPECT_EQ(d.key_on_count, 2u);
}

TEST_F(SpuVoiceTest, key_off_starts_release_from_the_current_level) {
    put(0x1000, flat_block(0x0C, 0x02, 1));
    voice_setup(0, 0x1000);
    w(vreg(0, 0xA), 0x0000);  // release rate 0 linear: -8 << 11 per sample
    w(kKonLo, 1);
    run(10);
    SpuVoiceState s;
    spu_get_voice_state(0, &s);
    ASSERT_EQ(s.env_level, 0x7FFF);
    w(kKoffLo, 1);
    spu_get_voice_state(0, &s);
    EXPECT_EQ(s.env_phase, 3);
    EXPECT_EQ(s.env_level, 0x7FFF);  // no sample rendered yet
    // Each sample takes off 16384: 32767, 16383, then -1, which is clamped to 0 and ends the
    // voice.
    run(1);
    EXPECT_EQ(spu_get_voice_state(0, &s)->env_level, 0x7FFF - 16384);
    EXPECT_EQ(s.active, 1u);
    run(1);
    spu_get_voice_state(0, &s);
    EXPECT_EQ(s.env_level, 0);
    EXPECT_EQ(s.active, 0u);
}

TEST(SpuEnvelope, adsr_phases_follow_their_rates) {
    // Each case runs one envelope from a given phase and level for a number of steps. At rate 0
    // the attack adds 7 << 11 = 14336, so it clamps at 0x7FFF in the third step but changes phase
    // only in the step after. Exponential decay goes 32767, 16383, 8191, 4095, 2047; the last is
    // below 0x800, the threshold for sustain level 0, so sustain begins.
    struct Case {
        const char* name;
        uint16_t lo, hi;
        uint8_t phase;
        int16_t level;
        int steps;
        uint8_t end_phase;
        int16_t end_level;
    } cases[] = {
        {"linear attack rate 0", 0x00FF, 0, 0, 0, 3, 0, 0x7FFF},
        {"attack at top enters decay in the same step", 0x00FF, 0, 0, 0x7FFF, 1, 2, 0x7FFF},
        {"attack rate 0x7F never moves", 0x7F00, 0, 0, 0, 100000, 0, 0},
        {"attack rate 0x7E waits 32767 steps", 0x7E00, 0, 0, 0, 32767, 0, 0},
        {"attack rate 0x7E adds 5 at step 32768", 0x7E00, 0, 0, 0, 32768, 0, 5},
        {"exponential attack above 0x5FFF steps by a quarter", 0x8000, 0, 0, 28672, 1, 0, 32256},
        {"exponential decay halves at rate 0", 0x0000, 0, 1, 0x7FFF, 1, 1, 16383},
        {"decay reaches sustain level 0 after four steps", 0x0000, 0, 1, 0x7FFF, 4, 2, 2047},
        {"decay with sustain level 15 leaves after one step", 0x00FF, 0, 1, 0x7FFF, 1, 2, 0x7FFF},
        {"linear sustain decrease", 0, 0x4000, 2, 20000, 1, 2, 20000 - 16384},
        {"linear sustain increase clamps", 0, 0x0000, 2, 30000, 1, 2, 0x7FFF},
        {"exponential release", 0, 0x0020, 3, 0x4000, 1, 3, 0x2000},
        {"linear release to zero", 0, 0x0000, 3, 100, 1, 3, 0},
        {"release rate 0x7C never moves", 0, 0x001F, 3, 100, 1000, 3, 100},
    };
    for (const Case& c : cases) {
        SpuVoice v{};
        v.active = 1;
        v.env_phase = c.phase;
        v.env_level = c.level;
        for (int i = 0; i < c.steps; i++) spu_internal::adsr_step(v, c.lo, c.hi);
        EXPECT_EQ(v.env_phase, c.end_phase) << c.name;
        EXPECT_EQ(v.env_level, c.end_level) << c.name;
    }
}

TEST(SpuEnvelope, release_at_zero_ends_the_voice) {
    SpuVoice v{};
    v.active = 1;
    v.env_phase = spu_internal::kRelease;
    v.env_level = 0;
    spu_internal::adsr_step(v, 0, 0x001F);  // top rate: no step, still ends
    EXPECT_EQ(v.active, 0u);
}

TEST(SpuEnvelope, sweep_modes) {
    // 0x2000 in the register selects decrease, 0x4000 exponential steps and 0x1000 the inverted
    // phase, which runs 0, -14336, -28672 and clamps at -0x7FFF rather than -0x8000. Rate 0x40 has
    // shift 16, so its step of 7 comes once in 1 << (16 - 11) = 32 samples.
    struct Case {
        const char* name;
        uint16_t reg;
        int16_t level;
        int steps;
        int16_t end;
    } cases[] = {
        {"linear increase rate 0", 0x8000, 0, 2, 28672},
        {"linear decrease rate 0", 0xA000, 0x7FFF, 1, 0x7FFF - 16384},
        {"inverted phase runs towards -0x7FFF", 0x9000, 0, 3, -0x7FFF},
        {"exponential decrease", 0xE000, 0x4000, 1, 0x2000},
        {"top rate never moves", 0x807F, 1234, 1000, 1234},
        {"rate 0x40 steps once per 32 samples", 0x8040, 0, 31, 0},
        {"rate 0x40 first step", 0x8040, 0, 32, 7},
    };
    for (const Case& c : cases) {
        SweepEnv e{c.level, 0};
        for (int i = 0; i < c.steps; i++) spu_internal::sweep_step(e, c.reg);
        EXPECT_EQ(e.level, c.end) << c.name;
    }
}

TEST_F(SpuVoiceTest, sweep_volume_waits_for_an_active_voice) {
    w(kCtrl, 0x8000);
    w(vreg(5, 0x0), 0x0000);
    // Reading this register gives the moving level, not the 0x8000 written. The level stays at 0
    // while no voice plays; once voice 0 is keyed on, the sweep of the silent voice 5 takes its
    // first step of 14336.
    w(vreg(5, 0x0), 0x8000);  // linear increase at rate 0
    run(10);
    EXPECT_EQ(r(vreg(5, 0x0)), 0);
    EXPECT_EQ(r(0x1F801E00 + 4 * 5), 0);
    put(0x1000, flat_block(0x0C, 0x02, 0));
    voice_setup(0, 0x1000);
    w(kKonLo, 1);
    run(1);
    EXPECT_EQ(r(vreg(5, 0x0)), 14336);
}

TEST_F(SpuVoiceTest, noise_register_sequence) {
    // Shift 15 and step 3: period 4, step 7, one change every sample.
    w(kCtrl, 0x8000 | 0xF << 10 | 3 << 8);
    // The register starts at 0 and shifts in ones until bit 10 is set: 0x7FF is followed by 0xFFE.
    // With bits 10 and 11 both set they cancel out, a one comes in again, and 0x1FFD follows.
    const uint16_t expect[] = {0x1,  0x3,   0x7,   0xF,   0x1F,  0x3F,  0x7F,
                               0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFE, 0x1FFD};
    SpuGlobalState g;
    for (uint16_t e : expect) {
        run(1);
        spu_get_global_state(&g);
        EXPECT_EQ(g.noise_lfsr, e);
    }
}

TEST_F(SpuVoiceTest, noise_timer_at_the_slowest_rate) {
    w(kCtrl, 0x8000);  // step 4, period 0x20000
    SpuGlobalState g;
    // 0x20000 / 4 = 32768 samples lie between two changes. The first change, from 0 to 1, comes
    // with the first sample, so the second falls on sample 32769.
    run(32768);
    spu_get_global_state(&g);
    EXPECT_EQ(g.noise_lfsr, 1);
    run(1);
    spu_get_global_state(&g);
    EXPECT_EQ(g.noise_lfsr, 3);
}

TEST_F(SpuVoiceTest, noise_voice_plays_the_previous_register_value) {
    put(0x1000, flat_block(0x0C, 0x02, 0));
    voice_setup(1, 0x1000);
    // Comes after voice_setup(), which resets the noise rate along with the rest of this register.
    // The ADPCM data is all zero, so what is captured can come only from the noise.
    w(kCtrl, 0x8000 | 0xF << 10 | 3 << 8);
    w(0x1F801D94, 1u << 1);
    w(kKonLo, 1u << 1);
    run(5);
    // Register values seen: 0, 1, 3, 7, 0xF; levels 0, 14336, 28672, 32767, 32767.
    const int16_t expect[5] = {0, 0, 2, 6, 14};
    for (int k = 0; k < 5; k++) EXPECT_EQ(ram16(0x800 + 2 * k), expect[k]) << k;
}

TEST_F(SpuVoiceTest, pitch_modulation_registers_read_back_and_change_nothing) {
    std::vector<int16_t> out[2];
    for (int pass = 0; pass < 2; pass++) {
        // Both passes start from a reset SPU with a newly anchored clock, so the modulation
        // registers are the one difference between the two outputs.
        spu_init();
        spu_catch_up();
        put(0x1000, flat_block(0x08, 0x03, 5));
        voice_setup(0, 0x1000, 0x1234);
        voice_setup(1, 0x1000, 0x0800);
        w(0x1F801D90, pass ? 0xFFFF : 0);
        w(0x1F801D92, pass ? 0x00FF : 0);
        w(kKonLo, 3);
        run(300);
        out[pass] = pop_all();
        if (pass) {
            EXPECT_EQ(r(0x1F801D90), 0xFFFF);
            EXPECT_EQ(r(0x1F801D92), 0x00FF);
        }
    }
    EXPECT_EQ(out[0], out[1]);
}

TEST_F(SpuVoiceTest, inverted_main_volume_limits_at_32767) {
    put(0x1000, flat_block(0x00, 0x02, 7));  // every sample 28672
    voice_setup(0, 0x1000);
    voice_setup(1, 0x1000);
    for (uint32_t v : {0u, 1u}) {
        w(vreg(v, 0x0), 0x4000);  // -32768
        w(vreg(v, 0x2), 0x4000);
    }
    // Each voice gives about -28560, together about -57000, and the main volume of -32768 turns
    // the sign again. Even a sum limited to -32768 would become +32768, so the final limit is
    // needed to keep the sample from wrapping to a negative value.
    w(kMainL, 0x4000);
    w(kMainR, 0x4000);
    w(kKonLo, 3);
    run(8);
    std::vector<int16_t> o = pop_all();
    EXPECT_EQ(o[2 * 7], 32767);
    EXPECT_EQ(o[2 * 7 + 1], 32767);
}

TEST_F(SpuVoiceTest, disabled_spu_is_silent_and_keeps_voices_and_cd_audio) {
    put(0x1000, flat_block(0x00, 0x02, 7));
    voice_setup(0, 0x1000);
    w(kKonLo, 1);
    run(3);
    SpuVoiceState before;
    spu_get_voice_state(0, &before);
    w(kCtrl, 0x0000);
    // Drops the three samples rendered while enabled, so the 100 values checked below are 50
    // stereo frames from the disabled SPU.
    pop_all();
    int16_t cd[20] = {1000, 1000};
    spu_cd_audio_push(cd, 10);
    run(50);
    std::vector<int16_t> o = pop_all();
    ASSERT_EQ(o.size(), 100u);
    for (int16_t x : o) EXPECT_EQ(x, 0);
    SpuVoiceState after;
    spu_get_voice_state(0, &after);
    EXPECT_EQ(after.position, before.position);
    EXPECT_EQ(after.env_level, before.env_level);
    SpuDebugInfo d;
    spu_debug_info(&d);
    EXPECT_EQ(d.cd_frame_count, 10u);
}

TEST_F(SpuVoiceTest, reading_0x1f801dbx_and_current_volumes) {
    // Fixed volumes are doubled for use: 0x1234 reads back as 0x2468, and 0x4000 becomes 0x8000,
    // which is -32768.
    w(kMainL, 0x1234);
    EXPECT_EQ(r(0x1F801DB8), 0x2468);
    w(vreg(3, 0x2), 0x4000);
    EXPECT_EQ(r(0x1F801E00 + 4 * 3 + 2), 0x8000);
}

}  // namespace
