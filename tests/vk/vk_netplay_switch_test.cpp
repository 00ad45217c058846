// The netplay renderer switch on a live Vulkan context (lavapipe under a
// private Xvfb): the drawing Vulkan holds only on the GPU reaches the CPU
// copy of VRAM, the context goes, and the software rasterizer at 1x owns
// VRAM with the SDL software presenter (an offscreen target here). A later
// call only keeps the simulation at scale 1. A machine without Xvfb or the
// driver skips.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdint>
#include <string>

#include "host/bringup.h"
#include "host/host_settings.h"
#include "host/netplay_host.h"
#include "host/sw_present_target.h"
#include "platform/sdl/psx_sdl.h"
#include "render/vk/gpu_vk_renderer.h"
#include "render/vk/vk_context.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_sw_renderer.h"
#include "support/gp0_stream.h"
#include "support/gpu_scenes.h"
#include "vk/vk_validation.h"
#include "vk/vk_window_suite.h"

namespace {

using gp0::Stream;
using gpu_scenes::c15;
using gpu_scenes::rgb24;

uint16_t vram_at(int x, int y) {
    return gpu_get_vram()[size_t(y) * 1024 + x] & 0x7FFF;
}

class VkNetplaySwitch : public karvo_vk::VkWindowSuite {
protected:
    void SetUp() override {
        VkWindowSuite::SetUp();
        if (no_display()) return;
        saved_gl_ = g_gl_active;
        saved_vk_ = g_vk_active;
        saved_fbo_ = g_gl_fbo_present;
        target_.save();
        vk_backend_offer(1);
        saved_ = true;
    }
    void TearDown() override {
        vk_renderer_shutdown();
        if (!saved_) return;
        target_.restore();
        s_netplay_sw_gpu_locked = s_netplay_gl_present = s_netplay_sim_native_scale = 0;
        sw_set_faithful_authority(0);
        g_gl_active = saved_gl_;
        g_vk_active = saved_vk_;
        g_gl_fbo_present = saved_fbo_;
        end_vulkan(&win_);
        gr_set_scale(1);
    }

    host_test::SwPresentTarget target_;
    SDL_Window* win_ = nullptr;
    int32_t saved_gl_ = 0, saved_vk_ = 0, saved_fbo_ = 0;
    bool saved_ = false;
};

TEST_F(VkNetplaySwitch, vulkan_hands_vram_to_software_and_the_software_window) {
    win_ = psdl::CreateWindow("karvo-vk-netplay", 640, 480, psdl::kWindowVulkan | psdl::kWindowHidden);
    ASSERT_NE(win_, nullptr) << psdl::GetError();
    ASSERT_TRUE(start_vulkan(win_, 2, -1));
    g_vk_active = 1;
    g_gl_active = 0;
    Stream s;
    s.full_draw_area();
    s.fill(rgb24(248, 0, 0), 0, 0, 320, 240);
    s.flat_rect(rgb24(0, 248, 0), {160, 0}, 160, 240);  // drawn on the GPU only
    s.send();
    ASSERT_EQ(vram_at(40, 100), c15(31, 0, 0)) << "fills land in the CPU copy at once";
    ASSERT_NE(vram_at(200, 100), c15(0, 31, 0)) << "drawing is not in the CPU copy yet";
    ASSERT_TRUE(target_.open(640, 480)) << SDL_GetError();

    testing::internal::CaptureStderr();
    psx_frontend_netplay_force_sw_gpu();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "karvo: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
    EXPECT_EQ(g_vk_active, 0);
    EXPECT_EQ(vkctx::state().ctx_ok, 0) << "the Vulkan context is shut down";
    EXPECT_EQ(vkctx::state().dev, VK_NULL_HANDLE);
    EXPECT_EQ(gr_backend(), 0);
    EXPECT_EQ(gr_scale(), 1);
    EXPECT_EQ(s_netplay_sw_gpu_locked, 1);
    EXPECT_EQ(s_netplay_sim_native_scale, 1);
    EXPECT_EQ(sw_faithful_authority(), 1);
    EXPECT_NE(sdl_texture, nullptr) << "the software presenter is ready";
    EXPECT_EQ(vram_at(200, 100), c15(0, 31, 0)) << "Vulkan's drawing reached the CPU copy";
    EXPECT_EQ(vram_at(40, 100), c15(31, 0, 0));

    // Software draws from here on.
    Stream().flat_rect(rgb24(0, 0, 248), {8, 8}, 16, 16).send();
    EXPECT_EQ(vram_at(12, 12), c15(0, 0, 31));

    gr_set_scale(2);
    testing::internal::CaptureStderr();
    psx_frontend_netplay_force_sw_gpu();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(gr_scale(), 1);
    EXPECT_EQ(gr_backend(), 0);
    EXPECT_EQ(s_netplay_sw_gpu_locked, 1);
}

// The test above again in a child with Khronos' validation layer on, its
// messages in a log file: any message fails.
TEST_F(VkNetplaySwitch, switch_passes_under_the_validation_layer) {
    karvo_vk::expect_clean_under_validation_layer("VkNetplaySwitch.*", "vknetsw");
}

}  // namespace
