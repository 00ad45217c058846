// The host frame's render-thread step: asked for without an OpenGL renderer
// it reports once that the render thread did not start (and that smooth
// motion is off with it), and the frames go on on this thread.
#include <gtest/gtest.h>

#include <string>

#include "host/host_frame.h"
#include "host/host_settings.h"
#include "host/host_switches.h"
#include "host/present_sw.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"

namespace {

size_t occurrences(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

class HostFrameRenderThread : public ::testing::Test {
protected:
    void SetUp() override {
        gpu_init();
        host_frame_reset_for_tests();
        present_sw_reset_for_tests();
        saved_headless_ = g_headless;
        g_headless = true;
    }
    void TearDown() override {
        g_render_thread = 0;
        g_frame_generation = 0;
        g_headless = saved_headless_;
        host_frame_reset_for_tests();
        present_sw_reset_for_tests();
    }
    bool saved_headless_ = false;
};

TEST_F(HostFrameRenderThread, a_render_thread_that_cannot_start_is_reported_once) {
    struct Case {
        int frame_generation;
        size_t smooth_lines;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}}) {
        host_frame_reset_for_tests();
        g_render_thread = 1;
        g_frame_generation = c.frame_generation;
        ::testing::internal::CaptureStdout();
        for (int i = 0; i < 4; ++i) sdl_vblank_present();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(
            occurrences(out,
                        "karvo: render thread requested but not started (needs the OpenGL backend without "
                        "netplay, frame interpolation or a 24-bit display)\n"),
            1u)
            << out;
        EXPECT_EQ(occurrences(out, "karvo: Smooth motion (frame generation) needs the render thread; off\n"),
                  c.smooth_lines)
            << out;
        EXPECT_EQ(gl_renderer_render_thread_active(), 0);
    }
}

TEST_F(HostFrameRenderThread, the_setting_is_off_unless_asked_for) {
    EXPECT_EQ(g_render_thread, 0);
    EXPECT_EQ(g_render_thread_frames, 2);
    EXPECT_EQ(g_present_thread_slots, 3);
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 2; ++i) sdl_vblank_present();
    EXPECT_EQ(occurrences(::testing::internal::GetCapturedStdout(), "render thread"), 0u);
}

}  // namespace
