// The presenter's side of state loads (registered with the savestate
// notifications at boot) and the 30-to-60 smoothing filter.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <SDL2/SDL.h>

#include "host/bringup.h"
#include "host/dynres_tick.h"
#include "host/host_frame.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/present_sw.h"
#include "host/savestate_notify.h"
#include "runtime/gpu/gpu.h"

namespace {

class PresentStateLoad : public ::testing::Test {
protected:
    void SetUp() override {
        host_osd_reset_for_tests();
        present_sw_reset_for_tests();
        savestate_notify_reset_for_tests();
        gpu_init();  // the display starts disabled: blank frames
        saved_renderer_ = sdl_renderer, saved_texture_ = sdl_texture, saved_window_ = sdl_window;
        sdl_window = nullptr, sdl_texture = nullptr;
        surface_ = SDL_CreateRGBSurfaceWithFormat(0, 64, 48, 32, SDL_PIXELFORMAT_ARGB8888);
        ASSERT_NE(surface_, nullptr);
        sdl_renderer = SDL_CreateSoftwareRenderer(surface_);
        ASSERT_NE(sdl_renderer, nullptr);
        g_video_scale = 1;
        host_frame_reset_for_boot();  // registers the presenter's and the tick's hooks
    }
    void TearDown() override {
        if (sdl_texture) SDL_DestroyTexture(sdl_texture);
        if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
        if (surface_) SDL_FreeSurface(surface_);
        sdl_renderer = saved_renderer_, sdl_texture = saved_texture_, sdl_window = saved_window_;
        present_sw_reset_for_tests();
        savestate_notify_reset_for_tests();
        g_dynres = PsxDynres{};
    }
    SDL_Surface* surface_ = nullptr;
    SDL_Renderer* saved_renderer_ = nullptr;
    SDL_Texture* saved_texture_ = nullptr;
    SDL_Window* saved_window_ = nullptr;
};

TEST_F(PresentStateLoad, a_state_load_shows_one_more_blank_frame_and_holds_dynamic_resolution) {
    EXPECT_EQ(sw_present_blank(), 1);
    EXPECT_EQ(sw_present_blank(), 0);  // later blank frames show nothing new
    psx_frontend_on_savestate_loaded();
    EXPECT_EQ(sw_present_blank(), 1);
    EXPECT_EQ(sw_present_blank(), 0);
    EXPECT_EQ(g_dynres.pending_load_hold, 2.0);
}

TEST_F(PresentStateLoad, a_state_load_drops_the_smoothing_history) {
    g_smooth_60fps = 1;
    std::vector<uint32_t> pic(16, 0xFF101010u);
    smooth_60_present(pic.data(), 4, 4, true);
    ASSERT_TRUE(g_smooth_60_state.valid);
    psx_frontend_on_savestate_loaded();
    EXPECT_FALSE(g_smooth_60_state.valid);
    EXPECT_TRUE(g_smooth_60_state.prev.empty());
}

TEST_F(PresentStateLoad, a_rollback_snapshot_forces_a_present_only_during_a_movie) {
    EXPECT_EQ(sw_present_blank(), 1);
    present_sw_on_rb_snap_loaded(0, 0);
    EXPECT_EQ(sw_present_blank(), 0);
    present_sw_on_rb_snap_loaded(1, 1);
    EXPECT_EQ(sw_present_blank(), 1);
    EXPECT_EQ(present_sw_cutover_blank_for_tests(), 0);
}

// Pictures of w x h filled with one colour, with an optional changed block.
std::vector<uint32_t> picture(int w, int h, uint32_t colour) {
    return std::vector<uint32_t>(size_t(w) * h, colour);
}

class Smooth60 : public ::testing::Test {
protected:
    void SetUp() override {
        smooth_60_reset();
        g_smooth_60fps = 1;
    }
    void TearDown() override {
        smooth_60_reset();
        g_smooth_60fps = 0;
    }
};

TEST_F(Smooth60, a_new_picture_after_a_repeat_is_averaged_with_the_previous) {
    auto a = picture(64, 64, 0xFF204060u);
    auto out = a;
    smooth_60_present(out.data(), 64, 64, true);
    EXPECT_EQ(out, a);  // first picture unchanged
    out = a;
    smooth_60_present(out.data(), 64, 64, true);
    EXPECT_EQ(out, a);  // a repeat, unchanged
    EXPECT_TRUE(g_smooth_60_state.last_was_repeat);
    auto b = picture(64, 64, 0xFF406080u);
    testing::internal::CaptureStdout();
    smooth_60_present(b.data(), 64, 64, true);
    const std::string line = testing::internal::GetCapturedStdout();
    EXPECT_EQ(b[0], 0xFF305070u);  // each channel halved and summed
    EXPECT_EQ(b[64 * 64 - 1], 0xFF305070u);
    EXPECT_EQ(line, "karvo: 60 FPS smoothing active (guest timing preserved)\n");
    EXPECT_FALSE(g_smooth_60_state.last_was_repeat);
    // The new picture (not the blend) became the previous one.
    EXPECT_EQ(g_smooth_60_state.prev[0], 0xFF406080u);
}

TEST_F(Smooth60, a_full_screen_cut_is_shown_unblended) {
    auto a = picture(64, 64, 0xFF000000u);
    auto out = a;
    smooth_60_present(out.data(), 64, 64, true);
    out = a;
    smooth_60_present(out.data(), 64, 64, true);
    auto cut = picture(64, 64, 0xFFFFFFFFu);  // every sample changed by 765
    auto shown = cut;
    smooth_60_present(shown.data(), 64, 64, true);
    EXPECT_EQ(shown, cut);
    EXPECT_EQ(g_smooth_60_state.prev[0], 0xFFFFFFFFu);
}

TEST_F(Smooth60, new_pictures_without_a_repeat_and_disallowed_pictures_pass_through) {
    auto a = picture(8, 8, 0xFF111111u), b = picture(8, 8, 0xFF333333u);
    auto out = a;
    smooth_60_present(out.data(), 8, 8, true);
    out = b;
    smooth_60_present(out.data(), 8, 8, true);
    EXPECT_EQ(out, b);  // no repeat before it
    // A size change restarts the history.
    auto c = picture(4, 4, 0xFF555555u);
    smooth_60_present(c.data(), 4, 4, true);
    EXPECT_EQ(g_smooth_60_state.width, 4u);
    // Not allowed (24-bit or native 4:3): the history is dropped.
    smooth_60_present(c.data(), 4, 4, false);
    EXPECT_FALSE(g_smooth_60_state.valid);
    // Switched off: nothing is kept.
    g_smooth_60fps = 0;
    smooth_60_present(c.data(), 4, 4, true);
    EXPECT_FALSE(g_smooth_60_state.valid);
}

}  // namespace
