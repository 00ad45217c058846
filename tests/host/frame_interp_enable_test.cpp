// The host keeps the OpenGL blended presents at the guest's rate: a change of
// the video standard enables them again at the new rate (resetting their
// history), and nothing is enabled while the setting or OpenGL is off.
#include <gtest/gtest.h>

#include <string>

#include "host/bringup.h"
#include "host/frame_cadence.h"
#include "host/frontend_control.h"
#include "host/host_settings.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/core/psx_video_timing.h"

namespace {

// Saves the global presentation settings around each test and puts them back. The video standard,
// the cadence and the renderer's interpolation state are not saved but returned to a fixed
// baseline on both sides.
class FrameInterpEnable : public ::testing::Test {
protected:
    void SetUp() override {
        psx_video_timing_set_pal(0);
        frame_cadence_reset_for_tests();
        saved_window_ = sdl_window;
        sdl_window = nullptr;  // no display to probe
        saved_gl_ = g_gl_active;
        saved_interp_ = g_frame_interpolation;
        saved_fps_ = g_frame_interpolation_fps;
        saved_blend_ = g_frame_interpolation_blend;
        saved_source_ = g_frame_interpolation_source;
        // A known starting set: blend 1 is what the test later expects to find in the renderer's
        // blend_mode once blending is enabled.
        g_frame_interpolation_fps = 0;
        g_frame_interpolation_blend = 1;
        g_frame_interpolation_source = 0;
        // Switches the renderer's own interpolation off, since that state lives apart from the
        // settings above. The output is swallowed to keep it out of the test log.
        quiet([] { gl_renderer_set_interpolation(0, 60, 0, 60, 0); });
    }
    void TearDown() override {
        quiet([] {
            gl_renderer_set_interpolation(0, 60, 0, 60, 0);
            gl_renderer_set_interpolation_source(0);
        });
        psx_video_timing_set_pal(0);
        frame_cadence_reset_for_tests();
        sdl_window = saved_window_;
        g_gl_active = saved_gl_;
        g_frame_interpolation = saved_interp_;
        g_frame_interpolation_fps = saved_fps_;
        g_frame_interpolation_blend = saved_blend_;
        g_frame_interpolation_source = saved_source_;
    }
    // Runs the call and returns what it printed to stdout. The parameter is a plain function
    // pointer, so only lambdas without captures can be passed. gtest allows one stdout capture at
    // a time, so calls must not be nested.
    static std::string quiet(void (*call)()) {
        testing::internal::CaptureStdout();
        call();
        return testing::internal::GetCapturedStdout();
    }
    SDL_Window* saved_window_ = nullptr;
    int32_t saved_gl_ = 0, saved_interp_ = 0, saved_fps_ = 0, saved_blend_ = 0, saved_source_ = 0;
};

// Blending needs both the setting and OpenGL; if either is off, the sync must leave the renderer
// disabled, print no blending line and keep the history. The standard then decides the rate: 50 Hz
// for PAL, and 1000 / 16.68335 = 59.94 Hz for NTSC.
TEST_F(FrameInterpEnable, a_standard_change_enables_blending_at_the_new_guest_rate) {
    struct Case {
        const char* name;
        int32_t interp, gl, pal;
        uint32_t enabled;
        double guest;
    } cases[] = {
        {"PAL with blending on", 1, 1, 1, 1, 50.0},
        {"back to NTSC", 1, 1, 0, 1, 1000.0 / 16.683350016683352},
        {"setting off", 0, 1, 1, 0, 0.0},
        {"software presenting", 1, 0, 0, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_frame_interpolation = c.interp;
        g_gl_active = c.gl;
        // Marks one history entry as valid before the sync, so that a reset can be told apart from
        // a history that was empty anyway.
        glp::pass_generations()[0].valid = 1;  // cleared by a history reset
        // The standard has to be set before the sync, which takes the new guest rate from it.
        psx_video_timing_set_pal(c.pal);
        const std::string out = quiet([] { sync_guest_cadence_to_video_standard(); });
        // 9 is neither of the two expected values, so a diag call that wrote nothing would fail
        // the check.
        uint32_t enabled = 9;
        double presents = -1;
        gl_renderer_interpolation_diag(&enabled, nullptr, nullptr, nullptr, &presents, nullptr);
        EXPECT_EQ(enabled, c.enabled) << out;
        EXPECT_NEAR(glp::interp_switches().source_hz, c.guest, 1e-9);
        EXPECT_EQ(glp::interp_switches().blend_mode, c.enabled ? 1 : 0);
        // The expectation is inverted: an enabled row must have cleared the mark, and a disabled
        // row must have left it alone.
        EXPECT_EQ(glp::pass_generations()[0].valid, c.enabled ? 0 : 1) << "a new rate resets the history";
        if (c.enabled) {
            EXPECT_NE(out.find("karvo: GL temporal frame blending enabled: "), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("temporal frame blending"), std::string::npos) << out;
        }
        // Each row starts with interpolation off, as SetUp left it for the first one. Otherwise
        // the second row could pass on the enabled state left by the first.
        quiet([] { gl_renderer_set_interpolation(0, 60, 0, 60, 0); });
    }
}

}  // namespace
