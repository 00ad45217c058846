// Audio shadow: the switch, the tap, the verifier's verdicts and the hand-over
// to the shadow samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/env.h"
#include "runtime/devices/audio_shadow.h"
#include "spu_test_util.h"

using namespace spu_test;

namespace {

// Exercises the shadow mixer at three levels: the switch, the verifier alone, and the path from
// recorded voice data to the replaced output. The verifier compares a canonical and a shadow
// signal in windows of 65536 frames, accepts the shadow after enough good windows and withdraws it
// after repeated bad ones. In the full path a batch is recorded in the tap buffer, its length is
// set, and processing then overwrites the canonical output in place while the shadow is accepted.
// The switch must be on before spu_init() in the cases that use the tap.
class SpuShadow : public SpuTest {
protected:
    // The environment variable outranks the setting and its value is cached, so it is removed and
    // the cache cleared before the switch is turned off; otherwise the next case could inherit it.
    void TearDown() override {
        unsetenv("PSX_AUDIO_SHADOW");
        platform::env_reset_cache_for_tests();
        spu_shadow_set_enabled(0);
        SpuTest::TearDown();
    }
};

TEST_F(SpuShadow, switch_follows_the_environment_over_the_setting) {
    struct Case {
        const char* env;  // null = unset
        int setting;
        int on;
    } cases[] = {
        {"0", 1, 0}, {"no", 1, 0}, {"", 1, 0},      {"Yes", 0, 1},   {"true", 0, 1},
        {"1", 0, 1}, {"On", 0, 1}, {nullptr, 1, 1}, {nullptr, 0, 0},
    };
    // The variable decides whenever it is set, in any of the listed spellings; only the two rows
    // without it follow the setting.
    for (const Case& c : cases) {
        if (c.env)
            setenv("PSX_AUDIO_SHADOW", c.env, 1);
        else
            unsetenv("PSX_AUDIO_SHADOW");
        platform::env_reset_cache_for_tests();
        spu_shadow_set_enabled(c.setting);
        EXPECT_EQ(spu_shadow_enabled(), c.on) << (c.env ? c.env : "(unset)") << " " << c.setting;
    }
}

// A slowly varying envelope so the correlation has something to follow.
float signal(uint32_t i) {
    // Stays within 0.3 either way, so 30000 times the signal fits 16 bits. The slow sine repeats
    // about every 18850 frames, giving a window some three and a half periods.
    return 0.3f * float(std::sin(double(i) / 3000.0)) * float(std::sin(double(i) / 7.0));
}

TEST(SpuShadowVerifier, identical_signals_are_accepted_after_one_window) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    int verdict = 0;
    for (uint32_t i = 0; i < 65536; i++) {
        float s = signal(i);
        int r = shadow_verifier_judge(&v, s, s, s, s);
        // The verdict falls on the last frame of the window and every earlier call returns 0.
        if (i < 65535) {
            EXPECT_EQ(r, 0);
        }
        verdict = r;
    }
    EXPECT_EQ(verdict, 1);
    EXPECT_EQ(v.accepted, 1);
    EXPECT_NEAR(v.last_correlation, 1.0f, 1e-5);
    EXPECT_NEAR(v.last_level_ratio, 1.0f, 1e-5);
}

TEST(SpuShadowVerifier, silence_gives_no_verdict) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    // A silent canonical signal is nothing to judge against, even with a loud shadow and for three
    // full windows.
    for (uint32_t i = 0; i < 3 * 65536; i++) EXPECT_EQ(shadow_verifier_judge(&v, 0, 0, 0.5f, 0.5f), 0);
    EXPECT_EQ(v.accepted, 0);
}

TEST(SpuShadowVerifier, three_failing_windows_withdraw_and_double_the_streak) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    uint32_t i = 0;
    // i runs on through all the windows, so the signal never jumps between them.
    for (; i < 65536; i++) shadow_verifier_judge(&v, signal(i), signal(i), signal(i), signal(i));
    ASSERT_EQ(v.accepted, 1);
    for (int window = 0; window < 3; window++) {
        // Checked before each bad window: one or two failures are tolerated and the third
        // withdraws the shadow.
        EXPECT_EQ(v.accepted, 1) << window;
        for (uint32_t k = 0; k < 65536; k++, i++)
            shadow_verifier_judge(&v, signal(i), signal(i), 0.1f * signal(i), 0.1f * signal(i));
    }
    EXPECT_EQ(v.accepted, 0);
    EXPECT_EQ(v.failures, 1u);
    // The first acceptance took one good window; after the withdrawal it takes two in a row.
    EXPECT_EQ(v.required_streak, 2u);
    EXPECT_NE(std::string(v.reason).find("level ratio 0.10"), std::string::npos) << v.reason;
    for (uint32_t k = 0; k < 65536; k++, i++)
        shadow_verifier_judge(&v, signal(i), signal(i), signal(i), signal(i));
    EXPECT_EQ(v.accepted, 0);  // one pass of the two now needed
    for (uint32_t k = 0; k < 65536; k++, i++)
        shadow_verifier_judge(&v, signal(i), signal(i), signal(i), signal(i));
    EXPECT_EQ(v.accepted, 1);
}

TEST(SpuShadowVerifier, a_consistent_level_offset_is_calibrated_away) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    uint32_t i = 0;
    for (int window = 0; window < 3; window++)
        for (uint32_t k = 0; k < 65536; k++, i++)
            shadow_verifier_judge(&v, signal(i), signal(i), 0.5f * signal(i), 0.5f * signal(i));
    EXPECT_EQ(v.calibrated, 1);
    // The shadow is half as loud, so the gain that brings it level is 2. Finding it does not yet
    // accept the shadow by the end of the third window.
    EXPECT_NEAR(v.gain, 2.0f, 1e-3);
    EXPECT_EQ(v.accepted, 0);
}

TEST_F(SpuShadow, the_tap_records_active_voices_and_the_mix_is_replaced_once_accepted) {
    spu_shadow_set_enabled(1);
    spu_init();
    spu_catch_up();
    put(0x1000, flat_block(0x08, 0x03, 5));
    put(0x1010, flat_block(0x08, 0x00, 11));
    put(0x1020, flat_block(0x08, 0x01, 3));
    voice_setup(0, 0x1000, 0x0C00);
    w(vreg(0, 0xE), 0x1000 / 8);
    w(kKonLo, 1);
    run(100);
    ASSERT_EQ(spu_shadow_tap_count(), 100u);
    const ShadowTapFrame* t = spu_shadow_tap_buffer();
    EXPECT_EQ(t[10].voice[0].valid, 1);
    EXPECT_EQ(t[10].voice[1].valid, 0);
    EXPECT_EQ(t[10].voice[0].vol_l, 0x3FFF);
    EXPECT_EQ(t[10].main_l, 0x3FFF);
    EXPECT_EQ(t[10].enabled, 1);
    // The attack is already over at frame 10, so the envelope is at its maximum.
    EXPECT_EQ(t[10].voice[0].envelope, 0x7FFF);
    SpuShadowInfo info;
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.valid, 1u);
    // No calibration has taken place, so the gain is still neutral.
    EXPECT_EQ(info.gain, 1.0f);
}

// Feeds one batch through the shadow: canonical x(i), shadow scale * x(i).
void feed_batch(uint32_t& i, float scale, std::vector<int16_t>& out) {
    // 32 batches of 2048 frames make one verifier window.
    const uint32_t n = 2048;
    ASSERT_EQ(spu_shadow_tap_begin(), 1u);
    ShadowTapFrame* t = spu_shadow_tap_buffer();
    out.assign(2 * n, 0);
    for (uint32_t k = 0; k < n; k++, i++) {
        int16_t x = int16_t(30000.0f * signal(i));
        out[2 * k] = out[2 * k + 1] = x;
        ShadowTapVoice& v = t[k].voice[0];
        // All samples of the voice get the same value, and the envelope and volumes below are at
        // unity, so the shadow mix equals this value.
        for (int16_t& p : v.s) p = int16_t(float(x) * scale);
        v.envelope = 0x8000;
        v.vol_l = v.vol_r = 16384;
        v.valid = 1;
        t[k].main_l = t[k].main_r = 16384;
        t[k].enabled = 1;
    }
    // The count comes after the frames are filled in and before processing, which reads that many
    // and may rewrite out.
    spu_shadow_tap_set_count(n);
    spu_shadow_process(out.data(), int(n));
}

TEST_F(SpuShadow, accepted_shadow_replaces_the_batch_until_withdrawn) {
    spu_shadow_set_enabled(1);
    spu_init();
    uint32_t i = 0;
    std::vector<int16_t> out;
    // A level 5 percent too high passes the verifier and still differs from the canonical samples,
    // so a replaced batch can be recognised.
    for (int b = 0; b < 32; b++) feed_batch(i, 1.05f, out);  // one full window
    SpuShadowInfo info;
    spu_shadow_get_info(&info);
    ASSERT_EQ(info.accepted, 1u);
    feed_batch(i, 1.05f, out);
    // i already points past the batch, so i - 1 is the frame at index 2047.
    int16_t x = int16_t(30000.0f * signal(i - 1));
    EXPECT_EQ(out[2 * 2047], int16_t(float(int16_t(float(x) * 1.05f))));

    testing::internal::CaptureStderr();
    int withdrawn_at = -1;
    // Three bad windows are needed, and the current one began with a good batch. Four windows of
    // batches leave room even if that mixed one does not count.
    for (int b = 0; b < 4 * 32 && withdrawn_at < 0; b++) {
        feed_batch(i, 0.1f, out);
        spu_shadow_get_info(&info);
        if (!info.accepted) withdrawn_at = b;
    }
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_GE(withdrawn_at, 0);
    x = int16_t(30000.0f * signal(i - 1));
    EXPECT_EQ(out[2 * 2047], x);  // the withdrawing batch keeps its canonical samples
    EXPECT_EQ(info.failures, 1u);
    EXPECT_NE(std::string(info.reason).find("shadow/canon correlation"), std::string::npos);
    const std::string line = "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 ";
    // The message must open the captured text, and the search from position 1 shows it was printed
    // just once.
    EXPECT_EQ(err.find(line), 0u) << err;
    EXPECT_EQ(err.find(line, 1), std::string::npos);
}

}  // namespace
