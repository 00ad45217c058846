// One private Xvfb with SDL video per test suite, for the Vulkan tests that
// draw and present in process on Mesa's software driver. A suite's SetUp
// calls this one's first and returns when it skipped (no Xvfb or no driver)
// or failed (the display did not come up). Also starts and ends Vulkan
// drawing through the front end in a test's window, and reads a shown window
// back from the X server.
#pragma once
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sdl/psx_sdl.h"
#include "render/vk/gpu_vk_renderer.h"
#include "render/vk/vk_context.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "support/window_pixels.h"
#include "support/xvfb_display.h"


namespace karvo_vk {

constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

class VkWindowSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!karvo_test::XvfbDisplay::installed() || !std::filesystem::exists(kLavapipeIcd)) return;
        setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
        xvfb_ = new karvo_test::XvfbDisplay;
        if (!xvfb_->start(&why_, "1280x1024x24", 600)) {
            delete xvfb_;
            xvfb_ = nullptr;
            return;
        }
        setenv("DISPLAY", xvfb_->display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        karvo_test::X11LeakPause pause;
        if (!psdl::Init(psdl::kInitVideo))
            why_ = std::string("SDL video does not start: ") + psdl::GetError();
    }
    static void TearDownTestSuite() {
        vk_renderer_shutdown();
        if (psdl::WasInit(psdl::kInitVideo)) psdl::QuitSubSystem(psdl::kInitVideo);
        delete xvfb_;
        xvfb_ = nullptr;
    }
    void SetUp() override {
        if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
        if (!std::filesystem::exists(kLavapipeIcd))
            GTEST_SKIP() << "Mesa's software Vulkan driver is not installed";
        ASSERT_NE(xvfb_, nullptr) << why_;
        ASSERT_TRUE(psdl::WasInit(psdl::kInitVideo)) << why_;
    }
    // After this suite's SetUp: true when the test skipped or failed.
    static bool no_display() { return IsSkipped() || HasFatalFailure(); }

    // The GPU reset on the Vulkan backend drawing in `win`, at `scale` (kept
    // when 0), with `present_mode` set first when not negative; what the
    // start printed goes to `out`. False, with the test failed, when Vulkan
    // did not come up.
    static bool start_vulkan(SDL_Window* win, int scale, int present_mode, std::string* out = nullptr) {
        testing::internal::CaptureStdout();
        gr_set_backend(2);
        gpu_init();
        if (scale > 0) gr_set_scale(scale);
        if (present_mode >= 0) vk_renderer_set_present_mode(present_mode);
        const int ok = vk_renderer_init_context(win);
        const std::string printed = testing::internal::GetCapturedStdout();
        if (out) *out = printed;
        EXPECT_EQ(ok, 1) << printed;
        EXPECT_EQ(gr_backend(), 2) << printed;
        return ok && gr_backend() == 2;
    }

    // After a test that offered Vulkan and drew in `*win` (its context shut
    // down): software again, the context's scale back to 1, the window closed.
    static void end_vulkan(SDL_Window** win) {
        vk_backend_offer(0);
        gr_set_backend(0);
        vkb_set_scale(1);
        if (*win) psdl::DestroyWindow(*win);
        *win = nullptr;
    }

    inline static karvo_test::XvfbDisplay* xvfb_ = nullptr;
    inline static std::string why_;
};

// The w x h rectangle at (x, y) of a shown window as the X server holds it.
inline std::vector<uint32_t> window_rgb(SDL_Window* win, int x, int y, int w, int h) {
    return karvo_test::window_rgb(win, x, y, w, h);
}

}  // namespace karvo_vk
