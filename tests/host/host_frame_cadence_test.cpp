// Pacing period against the guest standard and the panel rate, vsync
// ownership, the fast-forward speed switch and the load-acceleration rule.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/bringup.h"
#include "host/frame_cadence.h"
#include "host/host_settings.h"
#include "runtime/core/psx_video_timing.h"

namespace {

class FrameCadence : public ::testing::Test {
protected:
    void SetUp() override {
        psx_video_timing_set_pal(0);
        frame_cadence_reset_for_tests();
        saved_window_ = sdl_window;
        saved_renderer_ = sdl_renderer;
        sdl_window = nullptr;  // no display: the refresh comes from the override
        sdl_renderer = nullptr;
        g_video_vsync = 1;
        g_frame_interpolation = 0;
    }
    void TearDown() override {
        unsetenv("PSX_HOST_REFRESH_HZ");
        psx_video_timing_set_pal(0);
        frame_cadence_reset_for_tests();
        sdl_window = saved_window_;
        sdl_renderer = saved_renderer_;
        g_video_vsync = 1;
    }
    void panel(const char* hz) {
        setenv("PSX_HOST_REFRESH_HZ", hz, 1);
        refresh_host_display_cadence(1, 1);
    }
    SDL_Window* saved_window_ = nullptr;
    SDL_Renderer* saved_renderer_ = nullptr;
};

TEST_F(FrameCadence, SixtyHertzPanelTakesOverAnNtscGuestAndVsyncOwnsTheCadence) {
    panel("60");
    EXPECT_NEAR(g_frame_period_ms, 16.6667, 1e-4);
    EXPECT_EQ(present_vsync_owns_cadence(), 1);
    EXPECT_EQ(present_effective_swap_interval(), 1);
}

TEST_F(FrameCadence, PalGuestOnSixtyHertzKeepsTwentyMillisecondsWithoutSwapInterval) {
    psx_video_timing_set_pal(1);
    sync_guest_cadence_to_video_standard();
    EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, 20.0);
    panel("60");
    EXPECT_DOUBLE_EQ(g_frame_period_ms, 20.0);
    EXPECT_EQ(present_vsync_owns_cadence(), 0);
    EXPECT_EQ(present_effective_swap_interval(), 0);
}

TEST_F(FrameCadence, BackToNtscRestoresTheNtscPeriod) {
    psx_video_timing_set_pal(1);
    sync_guest_cadence_to_video_standard();
    psx_video_timing_set_pal(0);
    sync_guest_cadence_to_video_standard();
    EXPECT_DOUBLE_EQ(g_frame_period_ms, 16.683350016683352);
}

TEST_F(FrameCadence, ModRateIgnoresTheVideoStandard) {
    g_mod_native_vblank_rate = true;
    psx_video_timing_set_pal(1);
    sync_guest_cadence_to_video_standard();
    EXPECT_DOUBLE_EQ(g_frame_period_ms, 16.683350016683352);
}

TEST_F(FrameCadence, VsyncSettingTwoNeverOwnsTheCadence) {
    g_video_vsync = 2;
    panel("60");
    EXPECT_EQ(present_vsync_owns_cadence(), 0);
    EXPECT_EQ(present_effective_swap_interval(), 0);
}

TEST_F(FrameCadence, VsyncGivenUpOrUnknownPanelKeepsGuestPacing) {
    panel("60");
    g_present_vsync_disabled = true;
    EXPECT_EQ(present_vsync_owns_cadence(), 0);
    g_present_vsync_disabled = false;
    panel("garbage");  // ignored: no display, so the rate is unknown
    EXPECT_DOUBLE_EQ(g_frame_period_ms, 16.683350016683352);
    EXPECT_EQ(present_vsync_owns_cadence(), 0);
}

TEST_F(FrameCadence, PanelMoreThanTwoPercentOffKeepsGuestPacing) {
    panel("61.5");  // 2.6 % above 59.94
    EXPECT_DOUBLE_EQ(g_frame_period_ms, 16.683350016683352);
    panel("61.1");  // 1.9 %
    EXPECT_NEAR(g_frame_period_ms, 1000.0 / 61.1, 1e-9);
}

TEST_F(FrameCadence, FastForwardSpeedText) {
    EXPECT_EQ(fast_forward_speed_from_text(nullptr), 4);
    EXPECT_EQ(fast_forward_speed_from_text(""), 4);
    EXPECT_EQ(fast_forward_speed_from_text("17"), 4);
    EXPECT_EQ(fast_forward_speed_from_text("1"), 4);
    EXPECT_EQ(fast_forward_speed_from_text("3x"), 4);
    EXPECT_EQ(fast_forward_speed_from_text("0"), -1);
    EXPECT_EQ(fast_forward_speed_from_text("max"), -1);
    EXPECT_EQ(fast_forward_speed_from_text("MAX"), -1);
    EXPECT_EQ(fast_forward_speed_from_text("16"), 16);
    EXPECT_EQ(fast_forward_speed_from_text("2"), 2);
}

TEST_F(FrameCadence, ThreeFrameLoadIsNotAcceleratedFourthIsAndSixFramesAfterTheEnd) {
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(load_acceleration_decide(true, true)) << i;
    EXPECT_TRUE(load_acceleration_decide(true, true));
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(load_acceleration_decide(false, true)) << i;
    EXPECT_FALSE(load_acceleration_decide(false, true));
}

TEST_F(FrameCadence, ShortLoadsNeverAccelerateAndDisallowedForgetsTheRun) {
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(load_acceleration_decide(true, true));
        EXPECT_FALSE(load_acceleration_decide(false, true));
    }
    for (int i = 0; i < 3; ++i) load_acceleration_decide(true, true);
    EXPECT_FALSE(load_acceleration_decide(true, false));
    EXPECT_FALSE(load_acceleration_decide(true, true));
}

TEST_F(FrameCadence, AcceleratedFramesPresentOneInThirty) {
    int shown = 0;
    for (int i = 0; i < 90; ++i) shown += load_acceleration_frame();
    EXPECT_EQ(shown, 3);
    EXPECT_EQ(g_turbo_loads_frames, 90u);
}

}  // namespace
