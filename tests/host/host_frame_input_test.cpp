// Per-frame input decisions of the host frame: pad-shortcut claims, rumble
// commands with the mod request, and the movie auto-skip arming.
#include <gtest/gtest.h>

#include "host/host_frame.h"
#include "host/input/gamepad_mapping.h"
#include "host/input/input_config.h"
#include "host/movie_skip.h"
#include "host/pad_rumble.h"

namespace {

class HostFrameInput : public ::testing::Test {
protected:
    void SetUp() override {
        host_frame_reset_for_tests();
        player_ = PlayerInput{};
        g_fmv_skip_no_xa = 0;
        g_fmv_skip_no_xa_hold = 0;
    }
    void TearDown() override { host_frame_reset_for_tests(); }
    PlayerInput player_;
};

TEST_F(HostFrameInput, SingleButtonShortcutClaimsItsBitAndChordsClaimNothing) {
    const int32_t one[4] = {0, 1001, 0, 0};           // menu on button 0
    pad_claims_update(one, 0xF, true, 0);
    EXPECT_EQ(g_p1_claimed_buttons, 1u);
    const int32_t two[4] = {0, 1000 + 0x5, 0, 0};     // buttons 0 and 2
    pad_claims_update(two, 0xF, true, 0);
    EXPECT_EQ(g_p1_claimed_buttons, 0u);
}

TEST_F(HostFrameInput, ShortcutNotAllowedOrRewindBlockedClaimsNothing) {
    const int32_t codes[4] = {1000 + (1 << 4), 1000 + (1 << 5), 0, 0};
    pad_claims_update(codes, 0x1, false, 0);  // rewind needs rewind_ok; menu not allowed
    EXPECT_EQ(g_p1_claimed_buttons, 0u);
    pad_claims_update(codes, 0x3, true, 0);
    EXPECT_EQ(g_p1_claimed_buttons, (1u << 4) | (1u << 5));
}

TEST_F(HostFrameInput, HeldClaimedButtonStaysClaimedAfterTheShortcutGoes) {
    const int32_t on[4] = {0, 0, 1000 + (1 << 3), 0};
    const int32_t off[4] = {0, 0, 0, 0};
    pad_claims_update(on, 0xF, true, 1u << 3);
    EXPECT_EQ(g_p1_claim_latched, 1u << 3);
    pad_claims_update(off, 0xF, true, 1u << 3);  // still held: withheld from the game
    EXPECT_EQ(g_p1_claimed_buttons, 1u << 3);
    pad_claims_update(off, 0xF, true, 0);  // released
    EXPECT_EQ(g_p1_claimed_buttons, 0u);
    pad_claims_update(off, 0xF, true, 1u << 3);  // pressed anew: the game's again
    EXPECT_EQ(g_p1_claimed_buttons, 0u);
}

TEST_F(HostFrameInput, StopIsSentOnceAndRunningMotorsAreRefreshedEveryFrame) {
    RumbleCommand c = rumble_plan(player_, 1, 200);
    EXPECT_TRUE(c.send);
    EXPECT_EQ(c.low, 200 * 257);
    EXPECT_EQ(c.high, 65535);
    EXPECT_EQ(c.duration_ms, 100u);
    EXPECT_TRUE(rumble_plan(player_, 1, 200).send);  // unchanged but on
    c = rumble_plan(player_, 0, 0);
    EXPECT_TRUE(c.send);
    EXPECT_EQ(c.duration_ms, 0u);
    EXPECT_FALSE(rumble_plan(player_, 0, 0).send);
    EXPECT_FALSE(rumble_plan(player_, 0, 0).send);
}

TEST_F(HostFrameInput, FirstSilentFrameSendsOneStop) {
    const RumbleCommand c = rumble_plan(player_, 0, 0);
    EXPECT_TRUE(c.send);
    EXPECT_EQ(c.duration_ms, 0u);
}

TEST_F(HostFrameInput, ModRumbleOlderThanSevenFramesHasNoEffect) {
    g_rumble_vblank = 100;
    g_mod_rumble = ModRumbleRequest{1, 90, 1, 93};
    uint8_t small = 0, large = 120;
    rumble_apply_mod(&small, &large);  // 7 frames old
    EXPECT_EQ(small, 255);
    EXPECT_EQ(large, 120);
    g_rumble_vblank = 101;
    small = 0;
    large = 10;
    rumble_apply_mod(&small, &large);  // 8 frames old
    EXPECT_EQ(small, 0);
    EXPECT_EQ(large, 10);
}

TEST_F(HostFrameInput, MovieWithXaArmsTheSkipForFourFrames) {
    EXPECT_TRUE(movie_skip_decide(1, true));
    EXPECT_TRUE(movie_skip_decide(1, true));   // hold 3
    EXPECT_TRUE(movie_skip_decide(1, true));   // hold 2
    EXPECT_TRUE(movie_skip_decide(1, true));   // hold 1
    EXPECT_FALSE(movie_skip_decide(1, true));  // hold 0
}

TEST_F(HostFrameInput, MovieWithoutXaSkipsOnlyInTheNoXaMode) {
    EXPECT_FALSE(movie_skip_decide(1, false));
    EXPECT_FALSE(movie_skip_decide(2, false));
    g_fmv_skip_no_xa = 1;
    g_fmv_skip_no_xa_hold = 2;
    EXPECT_TRUE(movie_skip_decide(3, false));   // hold 2
    EXPECT_TRUE(movie_skip_decide(3, false));   // hold 1
    EXPECT_FALSE(movie_skip_decide(3, false));  // hold 0
}

TEST_F(HostFrameInput, SkippedMovieShowsOneFrameInThirty) {
    int shown = 0;
    for (int i = 0; i < 60; ++i) shown += movie_skip_present_frame();
    EXPECT_EQ(shown, 2);
}

}  // namespace
