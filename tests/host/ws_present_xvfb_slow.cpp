// The software presenter's native-wide picture in a real SDL window on a
// private Xvfb server: at 16:9 the whole wide surface (the display plus the
// 53 columns revealed on each side) fills the 853 x 480 window, read back
// through the program's screenshot exchange. Skipped when Xvfb is not
// installed; KARVO_XVFB_SHOT_DIR keeps the capture for review.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <SDL2/SDL.h>

#include "host/bringup.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/present_diag.h"
#include "host/present_sw.h"
#include "host/window_modes.h"
#include "runtime/core/bus_deps.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/ws.h"
#include "support/e2e_harness.h"
#include "support/gp0_stream.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

namespace {

constexpr int kWindowW = 853, kWindowH = 480;  // 16:9 at 480 lines, as the logical presentation

class XvfbWidePresent : public ::testing::Test {
protected:
    void SetUp() override {
        // SDL's X11 session and the renderer it picks keep blocks the leak
        // checker cannot attribute: the whole in-process X session is paused.
        leak_pause_.emplace();
        std::string why;
        if (!xvfb_.start(&why, "853x480x24", 60)) GTEST_SKIP() << why;
        setenv("DISPLAY", xvfb_.display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "SDL video on Xvfb: " << SDL_GetError();
        video_up_ = true;
        host_osd_reset_for_tests();
        present_sw_reset_for_tests();
        present_diag_reset_for_tests();
        present_shot_set_folder_for_tests(shots_.path());
        g_video_scale = 1;
        g_video_aa = 0;  // nearest: the columns stay sharp
        g_video_vsync = 0;
        g_video_aspect_num = 16, g_video_aspect_den = 9;
        sdl_window = SDL_CreateWindow("karvo wide presenter", 0, 0, kWindowW, kWindowH, 0);
        ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
        sdl_renderer = nullptr;
        sdl_texture = nullptr;
        ASSERT_EQ(ensure_sw_sdl_present(), 0);
        ASSERT_EQ(g_logical_w, kWindowW);
        gr_set_backend(0);
        gpu_init();
        gpu_write_gp1(0x03000000u);  // 320 x 240 at the origin, enabled
        gpu_write_gp1(0x06000000u | 0x200u | 0xC00u << 12);
        gpu_write_gp1(0x07000000u | 16u | 256u << 10);
        gpu_write_gp1(0x08000000u | 1u);
        gpu_ws_set_full_2d(1);  // every frame passes the widening gate
        gpu_ws_configure(16, 9, 0, 0, 2);
        saved_engaged_ = g_ws_engaged;
        g_ws_engaged = true;
        s_frame_count += 1000;
    }
    void TearDown() override {
        if (video_up_) {
            g_ws_engaged = saved_engaged_;
            gpu_ws_set_full_2d(0);
            gpu_ws_configure(4, 3, 0, 0, 0);
            gr_wide_configure(0, 0);
            g_video_aspect_num = 4, g_video_aspect_den = 3;
        }
        if (sdl_texture) SDL_DestroyTexture(sdl_texture);
        if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
        if (sdl_window) SDL_DestroyWindow(sdl_window);
        sdl_texture = nullptr, sdl_renderer = nullptr, sdl_window = nullptr;
        present_sw_reset_for_tests();
        present_shot_set_folder_for_tests({});
        host_osd_reset_for_tests();
        if (video_up_) SDL_Quit();
        xvfb_.stop();
        leak_pause_.reset();
    }
    std::optional<karvo_test::X11LeakPause> leak_pause_;
    karvo_test::XvfbDisplay xvfb_;
    karvo_test::TempDir shots_;
    bool video_up_ = false;
    bool saved_engaged_ = false;
};

uint32_t rgb(const karvo_e2e::Frame& f, int x, int y) {
    const uint8_t* p = &f.rgb[(size_t(y) * f.width + size_t(x)) * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

TEST_F(XvfbWidePresent, the_wide_surface_with_both_revealed_margins_fills_the_window) {
    // A red backdrop over the whole display, a green block in the left
    // revealed columns (-40 .. -20) and a blue one in the right (340 .. 360).
    gp0::Stream()
        .draw_area_top_left(0, 0)
        .draw_area_bottom_right(319, 239)
        .flat_quad(0x0000FF, {0, 0}, {320, 0}, {0, 240}, {320, 240})
        .flat_quad(0x00FF00, {-40, 100}, {-20, 100}, {-40, 140}, {-20, 140})
        .flat_quad(0xFF0000, {340, 100}, {360, 100}, {340, 140}, {360, 140})
        .send();
    ASSERT_EQ(ws_nw_extra(), 106);
    ASSERT_EQ(present_shot_request("wide.png"), 1) << present_shot_refusal();
    const uint32_t seq = present_shot_seq();
    ASSERT_EQ(host_present_frame(), 1);
    ASSERT_GT(present_shot_seq(), seq);
    ASSERT_EQ(present_shot_ok(), 1);
    karvo_e2e::Frame shot;
    ASSERT_TRUE(karvo_e2e::read_png(shots_.path() / "wide.png", shot));
    if (const char* keep = std::getenv("KARVO_XVFB_SHOT_DIR"); keep && *keep) {
        std::error_code ec;
        std::filesystem::copy_file(shots_.path() / "wide.png",
                                   std::filesystem::path(keep) / "ws_wide_window.png",
                                   std::filesystem::copy_options::overwrite_existing, ec);
    }
    ASSERT_EQ(shot.width, uint32_t(kWindowW));
    ASSERT_EQ(shot.height, uint32_t(kWindowH));

    PresentRingEntry e{};
    ASSERT_EQ(present_ring_get(present_ring_total() - 1, &e), 1);
    EXPECT_EQ(e.kind, PRESENT_KIND_WIDE);
    EXPECT_EQ(e.source_width, 426);
    EXPECT_EQ(e.fallback, 0);

    // Wide column c lands at window x = c * 853 / 426: display column d is
    // wide column d + 53.
    auto at = [&](int display_x, int y) { return rgb(shot, (display_x + 53) * kWindowW / 426, y); };
    struct Case {
        int x, y;
        uint32_t want;
    } cases[] = {
        {-52, 20, 0xF80000},                         // the backdrop reaches the window's left edge
        {372, 20, 0xF80000},                         // and its right edge
        {160, 240, 0xF80000}, {-30, 240, 0x00F800},  // the left block, in revealed columns
        {350, 240, 0x0000F8},                        // the right block
        {-30, 60, 0xF80000},
    };
    for (const Case& c : cases) EXPECT_EQ(at(c.x, c.y) & 0xF8F8F8u, c.want) << c.x << "," << c.y;
    // No pillarbox: the outermost window columns show the picture, not black.
    EXPECT_EQ(rgb(shot, 0, 20) & 0xF8F8F8u, 0xF80000u);
    EXPECT_EQ(rgb(shot, kWindowW - 1, 20) & 0xF8F8F8u, 0xF80000u);
}

}  // namespace
