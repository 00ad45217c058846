// The host frame driven like the GPU drives it: N vblanks in a row, the
// steps seen through the test observer, pacing over an injected clock that
// moves a little at every read and by the slept time, so nothing sleeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <SDL2/SDL.h>

#include "host/bringup.h"
#include "host/frame_cadence.h"
#include "host/host_frame.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/host_switches.h"
#include "host/present_sw.h"
#include "platform/clock.h"
#include "runtime/gpu/gpu.h"
#include "sw_present_target.h"

namespace {

using Step = HostFrameStep;

struct SteppingClock {
    uint64_t ticks = 1000000000ull;  // ns
    uint64_t step = 10000;           // 10 us per read keeps the pacer's spin finite
    uint64_t slept = 0;
    platform::HostClock table() {
        return {[](void* u) {
                    auto* c = static_cast<SteppingClock*>(u);
                    const uint64_t v = c->ticks;
                    c->ticks += c->step;
                    return v;
                },
                [](void*) { return uint64_t(1000000000ull); },
                [](void* u, uint64_t ns) {
                    auto* c = static_cast<SteppingClock*>(u);
                    c->ticks += ns;
                    c->slept += ns;
                },
                this};
    }
};

std::vector<Step>* g_seen = nullptr;
int g_hook_calls = 0;

class HostFrameOrder : public ::testing::Test {
protected:
    void SetUp() override {
        table_ = clock_.table();
        platform::set_host_clock_for_tests(&table_);
        gpu_init();
        host_frame_reset_for_tests();
        present_sw_reset_for_tests();
        saved_headless_ = g_headless;
        screen_.save();
        g_video_scale = 1;
        g_video_vsync = 1;
        g_turbo_loads_enabled = 0;
        unsetenv("PSX_FAST_FORWARD_SPEED");
        g_seen = &seen_;
        g_hook_calls = 0;
        host_frame_set_observer_for_tests([](Step s) { g_seen->push_back(s); });
    }
    void TearDown() override {
        host_frame_set_observer_for_tests(nullptr);
        screen_.restore();
        g_headless = saved_headless_;
        host_frame_reset_for_tests();
        present_sw_reset_for_tests();
        host_osd_reset_for_tests();  // drops the fast-forward notices
        unsetenv("PSX_FAST_FORWARD_SPEED");
        platform::set_host_clock_for_tests(nullptr);
    }
    // A windowed run presenting into an offscreen software renderer.
    void windowed() {
        g_headless = false;
        ASSERT_TRUE(screen_.open(640, 480));
    }
    // The frames seen, split at each frame-counter step.
    std::vector<std::vector<Step>> frames() const {
        std::vector<std::vector<Step>> out;
        for (Step s : seen_) {
            if (s == Step::Count) out.emplace_back();
            if (!out.empty()) out.back().push_back(s);
        }
        return out;
    }
    int count(Step s) const {
        int n = 0;
        for (Step x : seen_) n += x == s;
        return n;
    }

    SteppingClock clock_;
    platform::HostClock table_{};
    std::vector<Step> seen_;
    host_test::SwPresentTarget screen_;
    bool saved_headless_ = false;
};

TEST_F(HostFrameOrder, WindowedFrameRunsItsStepsInTheFixedOrder) {
    windowed();
    mod_register_frame_hook([] { ++g_hook_calls; });
    for (int i = 0; i < 4; ++i) sdl_vblank_present();
    const std::vector<Step> expect{Step::Count, Step::Events, Step::Input,    Step::Audio, Step::Hooks,
                                   Step::Pace,  Step::Present, Step::EndFrame, Step::Dynres};
    const auto f = frames();
    ASSERT_EQ(f.size(), 4u);
    for (const auto& one : f) EXPECT_EQ(one, expect);
    EXPECT_EQ(s_frame_count, 4u);
    EXPECT_EQ(g_hook_calls, 4);
}

TEST_F(HostFrameOrder, NormalPacingAdvancesTheDeadlineByTheNtscPeriod) {
    windowed();
    sdl_vblank_present();
    const uint64_t first = s_frame_pacer;
    for (int i = 0; i < 3; ++i) sdl_vblank_present();
    EXPECT_EQ(s_frame_pacer - first, 3u * 16683350u);
    EXPECT_GT(clock_.slept, 0u);
}

TEST_F(HostFrameOrder, HeadlessNeverPacesNorPresentsButStillFeedsInputAudioAndHooks) {
    g_headless = true;
    const bool video_before = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    mod_register_frame_hook([] { ++g_hook_calls; });
    for (int i = 0; i < 5; ++i) sdl_vblank_present();
    EXPECT_EQ(s_frame_count, 5u);
    EXPECT_EQ(count(Step::Pace), 0);
    EXPECT_EQ(count(Step::Present), 0);
    EXPECT_EQ(count(Step::Events), 0);
    EXPECT_EQ(count(Step::Input), 5);
    EXPECT_EQ(count(Step::Audio), 5);
    EXPECT_EQ(count(Step::EndFrame), 5);
    EXPECT_EQ(count(Step::Dynres), 5);
    EXPECT_EQ(g_hook_calls, 5);
    EXPECT_EQ(s_frame_pacer, 0u);
    EXPECT_EQ(clock_.slept, 0u);
    if (!video_before) {
        EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    }
}

TEST_F(HostFrameOrder, EndOfFrameRunsWhenAHookThrows) {
    g_headless = true;
    mod_register_frame_hook([] { throw std::runtime_error("hook"); });
    EXPECT_THROW(sdl_vblank_present(), std::runtime_error);
    EXPECT_EQ(count(Step::Count), 1);
    EXPECT_EQ(count(Step::EndFrame), 1);
}

TEST_F(HostFrameOrder, HookRegisteredDuringTheWalkRunsFromTheNextFrame) {
    g_headless = true;
    mod_register_frame_hook([] {
        ++g_hook_calls;
        if (g_hook_calls == 1) mod_register_frame_hook([] { g_hook_calls += 100; });
    });
    sdl_vblank_present();
    EXPECT_EQ(g_hook_calls, 1);
    sdl_vblank_present();
    EXPECT_EQ(g_hook_calls, 102);
}

TEST_F(HostFrameOrder, FastForwardAtSpeedThreePresentsEverySecondFrameAtAThirdOfThePeriod) {
    setenv("PSX_FAST_FORWARD_SPEED", "3", 1);
    windowed();
    fast_forward_toggle_flip();  // latched on
    sdl_vblank_present();
    const uint64_t first = s_frame_pacer;
    for (int i = 0; i < 6; ++i) sdl_vblank_present();
    EXPECT_EQ(count(Step::Present), 3);  // frames 2, 4 and 6
    EXPECT_EQ(count(Step::EndFrame), 7);
    EXPECT_EQ(count(Step::Pace), 0);  // no normal-period wait on fast-forward frames
    EXPECT_EQ(s_frame_pacer - first, 6u * 5561116u);
    EXPECT_EQ(psx_presentation_fast_forward(), 1);
    for (const auto& f : frames()) EXPECT_EQ(f.back(), Step::Dynres);
}

TEST_F(HostFrameOrder, UnlimitedFastForwardNeverPacesAndPresentsOneFrameInFour) {
    setenv("PSX_FAST_FORWARD_SPEED", "max", 1);
    windowed();
    fast_forward_toggle_flip();
    for (int i = 0; i < 8; ++i) sdl_vblank_present();
    EXPECT_EQ(count(Step::Present), 2);
    EXPECT_EQ(s_frame_pacer, 0u);
    EXPECT_EQ(clock_.slept, 0u);
}

TEST_F(HostFrameOrder, ReleasedFastForwardReturnsToNormalPacing) {
    windowed();
    fast_forward_toggle_flip();
    sdl_vblank_present();
    fast_forward_toggle_flip();  // off
    seen_.clear();
    sdl_vblank_present();
    EXPECT_EQ(count(Step::Pace), 1);
    EXPECT_EQ(count(Step::Present), 1);
    EXPECT_EQ(psx_presentation_fast_forward(), 0);
}

}  // namespace

namespace {

TEST_F(HostFrameOrder, BootResetStartsTheCounterAndPacerAfresh) {
    windowed();
    for (int i = 0; i < 3; ++i) sdl_vblank_present();
    ASSERT_EQ(s_frame_count, 3u);
    ASSERT_NE(s_frame_pacer, 0u);
    host_frame_reset_for_boot();
    EXPECT_EQ(s_frame_count, 0u);
    EXPECT_EQ(s_frame_pacer, 0u);
    seen_.clear();
    sdl_vblank_present();
    EXPECT_EQ(s_frame_count, 1u);
    EXPECT_EQ(count(Step::Present), 1);
}

}  // namespace
