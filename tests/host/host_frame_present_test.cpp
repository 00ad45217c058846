// The software presenter drawing into an SDL software renderer on an
// offscreen surface: native 4:3 centring and scaling, full-area pictures,
// blank frames, the GPU read-out path and the slow-present vsync guard.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <SDL2/SDL.h>

#include "host/bringup.h"
#include "host/frame_cadence.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/present_diag.h"
#include "host/present_sw.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "sw_present_target.h"

namespace {

constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kRed = 0xFFFF0000u;

class SoftwarePresenter : public ::testing::Test {
protected:
    void SetUp() override {
        host_osd_reset_for_tests();  // no notice over the picture
        present_sw_reset_for_tests();
        screen_.save();
        g_video_scale = 1;
        g_video_aa = 0;
    }
    void TearDown() override {
        screen_.restore();
        present_sw_reset_for_tests();
        g_present_vsync_disabled = false;
    }
    // An offscreen target of w x h with the logical presentation equal to it.
    void target(int w, int h) {
        ASSERT_TRUE(screen_.open(w, h));
    }
    uint32_t px(int x, int y) const {
        return screen_.pixel(x, y) | 0xFF000000u;
    }
    void paint(uint32_t c) {
        SDL_FillRect(screen_.surface, nullptr, c);
    }
    host_test::SwPresentTarget screen_;
};

TEST(SoftwarePresenterRect, TwoHundredLinesAtScaleOneIsFourHundredHighCentredIn480) {
    const SDL_Rect r = sw_present_dest_rect(true, 200, 1, 640);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 40);
    EXPECT_EQ(r.w, 640);
    EXPECT_EQ(r.h, 400);
    const SDL_Rect wide = sw_present_dest_rect(true, 240, 2, 1706);
    EXPECT_EQ(wide.x, 213);
    EXPECT_EQ(wide.y, 0);
    EXPECT_EQ(wide.w, 1280);
    EXPECT_EQ(wide.h, 960);
    const SDL_Rect full = sw_present_dest_rect(false, 200, 1, 853);
    EXPECT_EQ(full.x, 0);
    EXPECT_EQ(full.y, 0);
    EXPECT_EQ(full.w, 853);
    EXPECT_EQ(full.h, 480);
}

TEST(SoftwarePresenterRect, VeryShortPictureKeepsItsDoubledHeight) {
    // 100 lines: 200 logical lines, not a one-line strip.
    const SDL_Rect r = sw_present_dest_rect(true, 100, 1, 640);
    EXPECT_EQ(r.h, 200);
    EXPECT_EQ(r.y, 140);
}

TEST_F(SoftwarePresenter, NativePictureIsPillarboxedAndScaledOnA16By9Target) {
    target(853, 480);
    paint(0xFF00FF00u);  // stale content must not survive
    std::vector<uint32_t> pic(320 * 200, kRed);
    ASSERT_EQ(sw_present_picture(pic.data(), 320, 200, true, false, 200), 0);
    // x: (853 - 640) / 2 = 106 .. 745; y: 40 .. 439.
    EXPECT_EQ(px(105, 240), kBlack);
    EXPECT_EQ(px(106, 240), kRed);
    EXPECT_EQ(px(745, 240), kRed);
    EXPECT_EQ(px(746, 240), kBlack);
    EXPECT_EQ(px(426, 39), kBlack);
    EXPECT_EQ(px(426, 40), kRed);
    EXPECT_EQ(px(426, 439), kRed);
    EXPECT_EQ(px(426, 440), kBlack);
}

TEST_F(SoftwarePresenter, NearestScalingDoublesEachSourcePixel) {
    target(640, 480);
    std::vector<uint32_t> pic(320 * 240, kBlack);
    pic[10 * 320 + 5] = kRed;  // source (5, 10) -> logical (10..11, 20..21)
    ASSERT_EQ(sw_present_picture(pic.data(), 320, 240, true, false, 240), 0);
    EXPECT_EQ(px(10, 20), kRed);
    EXPECT_EQ(px(11, 21), kRed);
    EXPECT_EQ(px(9, 20), kBlack);
    EXPECT_EQ(px(12, 20), kBlack);
    EXPECT_EQ(px(10, 22), kBlack);
}

TEST_F(SoftwarePresenter, FullAreaPictureFillsTheWholeLogicalPresentation) {
    target(853, 480);
    std::vector<uint32_t> pic(320 * 200, kRed);
    ASSERT_EQ(sw_present_picture(pic.data(), 320, 200, false, false, 200), 0);
    EXPECT_EQ(px(0, 0), kRed);
    EXPECT_EQ(px(852, 479), kRed);
}

TEST_F(SoftwarePresenter, OnlyTheFirstBlankFrameIsDrawnUntilALoadForcesOne) {
    target(640, 480);
    paint(0xFF123456u);
    EXPECT_EQ(sw_present_blank(), 1);
    EXPECT_EQ(px(320, 240), kBlack);
    EXPECT_EQ(px(0, 0), kBlack);
    paint(0xFF123456u);
    EXPECT_EQ(sw_present_blank(), 0);
    EXPECT_EQ(px(320, 240), 0xFF123456u);  // window left unchanged
    present_force_after_load();
    EXPECT_EQ(sw_present_blank(), 1);
    EXPECT_EQ(px(320, 240), kBlack);
}

TEST_F(SoftwarePresenter, GpuDisplayIsReadOutCentredAndADisabledDisplayBlanksOnce) {
    target(640, 480);
    gpu_init();
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.width == 0 || info.height == 0) {
        paint(0xFF123456u);
        EXPECT_EQ(host_present_frame(), 1);
        EXPECT_EQ(px(320, 240), kBlack);
        paint(0xFF123456u);
        EXPECT_EQ(host_present_frame(), 1);
        EXPECT_EQ(px(320, 240), 0xFF123456u);
    }
    gpu_write_gp1(0x03000000u);  // display on
    gpu_get_display_info(&info);
    ASSERT_FALSE(info.disabled);
    ASSERT_GT(info.width, 0u);
    ASSERT_GT(info.height, 0u);
    // Pure red in 15-bit BGR: 0x001F.
    for (uint32_t y = 0; y < info.height; ++y)
        for (uint32_t x = 0; x < info.width; ++x) gr_vram_write(int(info.display_x + x), int(info.display_y + y), 0x001F);
    paint(0xFF00FF00u);
    EXPECT_EQ(host_present_frame(), 1);
    EXPECT_EQ(px(320, 240), gpu_display_pixel_argb(&info, 0, 0));
    EXPECT_NE(px(320, 240), kBlack);
    const int h = info.height <= 239 ? int(info.height) * 2 : 480;
    const int top = (480 - h) / 2;
    if (top > 0) {
        EXPECT_EQ(px(320, top - 1), kBlack);
    }
    EXPECT_NE(px(320, top), kBlack);
}

TEST_F(SoftwarePresenter, ThirdSlowPresentGivesVsyncUp) {
    target(64, 48);
    sw_note_present_duration(300);
    sw_note_present_duration(100);  // not slow
    sw_note_present_duration(251);
    EXPECT_FALSE(g_present_vsync_disabled);
    sw_note_present_duration(1000);
    EXPECT_EQ(g_present_slow_count, 3);
    EXPECT_TRUE(g_present_vsync_disabled);
    sw_note_present_duration(1000);  // given up for good: no more counting
    EXPECT_EQ(g_present_slow_count, 3);
}

TEST_F(SoftwarePresenter, StagingBufferAndTextureOnlyGrow) {
    target(64, 48);
    ASSERT_EQ(ensure_sdl_pixel_buf_capacity(1000), 1);
    uint32_t* const before = sdl_pixel_buf;
    ASSERT_EQ(ensure_sdl_pixel_buf_capacity(10), 1);
    EXPECT_EQ(sdl_pixel_buf, before);
    EXPECT_EQ(sdl_pixel_buf_capacity, 1000u);
    ASSERT_EQ(ensure_sdl_present_texture(100, 50), 0);
    ASSERT_EQ(ensure_sdl_present_texture(40, 80), 0);
    EXPECT_EQ(sdl_texture_width, 100);
    EXPECT_EQ(sdl_texture_height, 80);
}

}  // namespace

namespace {

class Depth24Staging : public ::testing::Test {
protected:
    void SetUp() override {
        gpu_init();
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 64; ++x) gr_vram_write(x, y, 0x7FFF);  // bright bytes
        info_.width = 16;
        info_.height = 4;
        info_.frame_height = 6;
        info_.dest_top = 1;
        info_.depth24 = 1;
        buf_.assign(16 * 6, 0x12345678u);
        g_video_depth24_trailing_margin = 0;
    }
    void TearDown() override { g_video_depth24_trailing_margin = 0; }
    uint32_t at(int x, int y) const { return buf_[size_t(y) * 16 + size_t(x)]; }
    GpuDisplayInfo info_{};
    std::vector<uint32_t> buf_;
};

TEST_F(Depth24Staging, RowsGoBelowTheBlankLinesAndTheRestIsBlack) {
    depth24_stage_scanout(&info_, buf_.data(), 16);
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(at(x, 0), kBlack) << x;  // blank line above
        EXPECT_EQ(at(x, 5), kBlack) << x;  // below the 4 staged rows
        EXPECT_NE(at(x, 1), kBlack) << x;
        EXPECT_NE(at(x, 4), kBlack) << x;
    }
}

TEST_F(Depth24Staging, MarginOfZeroOrNotBelowTheWidthKeepsAllColumns) {
    for (int m : {0, 16, 40}) {
        g_video_depth24_trailing_margin = m;
        depth24_stage_scanout(&info_, buf_.data(), 16);
        EXPECT_NE(at(15, 2), kBlack) << m;
    }
}

TEST_F(Depth24Staging, TrailingMarginBlackensTheLastColumns) {
    g_video_depth24_trailing_margin = 4;
    depth24_stage_scanout(&info_, buf_.data(), 16);
    for (int x = 12; x < 16; ++x) EXPECT_EQ(at(x, 2), kBlack) << x;
    EXPECT_NE(at(0, 2), kBlack);
}

TEST_F(Depth24Staging, BlankLinesCoveringTheFrameStageNothing) {
    info_.dest_top = 6;
    depth24_stage_scanout(&info_, buf_.data(), 16);
    for (uint32_t p : buf_) EXPECT_EQ(p, kBlack);
}

}  // namespace

namespace {

TEST(FrameBlend, SecondPictureOfTheSameSizeIsTheAverageOfBoth) {
    present_sw_reset_for_tests();
    std::vector<uint32_t> a(4, 0xFF000000u), b(4, 0xFFFEFE00u), c(4, 0xFF000000u);
    frame_blend_apply(a.data(), a.size());
    EXPECT_EQ(a[0], 0xFF000000u);  // first picture unchanged
    frame_blend_apply(b.data(), b.size());
    EXPECT_EQ(b[0], 0xFF7F7F00u);
    frame_blend_apply(c.data(), c.size());  // against b as it came in, not as blended
    EXPECT_EQ(c[0], 0xFF7F7F00u);
    std::vector<uint32_t> other(6, 0xFFFFFFFFu);
    frame_blend_apply(other.data(), other.size());  // new size: kept, not blended
    EXPECT_EQ(other[0], 0xFFFFFFFFu);
    present_sw_reset_for_tests();
}

}  // namespace

namespace {

class PresenterDiagnostics : public ::testing::Test {
protected:
    void SetUp() override {
        host_osd_reset_for_tests();
        present_sw_reset_for_tests();
        present_diag_reset_for_tests();
        screen_.save();
        g_video_scale = 1;
        g_video_aa = 0;
        ASSERT_TRUE(screen_.open(640, 480));
        dir_ = std::filesystem::temp_directory_path() / ("karvo_frame_shot_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        present_shot_set_folder_for_tests(dir_);
    }
    void TearDown() override {
        present_shot_set_folder_for_tests({});
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        screen_.restore();
        present_sw_reset_for_tests();
        present_diag_reset_for_tests();
    }
    host_test::SwPresentTarget screen_;
    std::filesystem::path dir_;
};

TEST_F(PresenterDiagnostics, PendingScreenshotIsWrittenFromThePresentedPicture) {
    ASSERT_EQ(present_shot_request("frame.png"), 1);
    std::vector<uint32_t> pic(320 * 240, kRed);
    ASSERT_EQ(sw_present_picture(pic.data(), 320, 240, true, false, 240), 0);
    EXPECT_EQ(present_shot_ok(), 1);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "frame.png"));
    EXPECT_GT(std::filesystem::file_size(dir_ / "frame.png"), 8u);
}

TEST_F(PresenterDiagnostics, DisabledDisplayIsRecordedAsABlankPresent) {
    gpu_init();
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (!info.disabled) GTEST_SKIP() << "display starts enabled";
    const uint64_t before = present_ring_total();
    host_present_frame();
    ASSERT_EQ(present_ring_total(), before + 1);
    PresentRingEntry e{};
    ASSERT_EQ(present_ring_get(before, &e), 1);
    EXPECT_EQ(e.kind, PRESENT_KIND_BLANK);
    gpu_write_gp1(0x03000000u);
    host_present_frame();
    ASSERT_EQ(present_ring_get(before + 1, &e), 1);
    EXPECT_EQ(e.kind, PRESENT_KIND_NATIVE43);
}

}  // namespace

namespace {

// A window of SDL's dummy video driver: no display needed.
TEST(SoftwarePresenterWindow, FirstPresentCreatesRendererTextureAndBufferForTheWindow) {
    const bool was_init = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    if (!was_init) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
    }
    SDL_Window* saved_window = sdl_window;
    SDL_Renderer* saved_renderer = sdl_renderer;
    SDL_Texture* saved_texture = sdl_texture;
    const int32_t saved_scale = g_video_scale, saved_num = g_video_aspect_num, saved_den = g_video_aspect_den;
    present_sw_reset_for_tests();
    sdl_renderer = nullptr;
    sdl_texture = nullptr;
    sdl_window = SDL_CreateWindow("t", 0, 0, 854, 480, SDL_WINDOW_HIDDEN);
    ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
    g_video_scale = 2;
    g_video_aspect_num = 16;
    g_video_aspect_den = 9;
    EXPECT_EQ(ensure_sw_sdl_present(), 0) << SDL_GetError();
    EXPECT_NE(sdl_renderer, nullptr);
    EXPECT_EQ(g_logical_w, 2 * 16 * 480 / 9);
    EXPECT_EQ(sdl_texture_width, 1280);
    EXPECT_EQ(sdl_texture_height, 1152);
    EXPECT_GE(sdl_pixel_buf_capacity, 4u * 368640u);
    std::vector<uint32_t> pic(640 * 480, kRed);
    EXPECT_EQ(sw_present_picture(pic.data(), 640, 480, true, false, 240), 0);
    if (sdl_texture) SDL_DestroyTexture(sdl_texture);
    if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
    SDL_DestroyWindow(sdl_window);
    sdl_window = saved_window;
    sdl_renderer = saved_renderer;
    sdl_texture = saved_texture;
    present_sw_reset_for_tests();
    g_video_scale = saved_scale;
    g_video_aspect_num = saved_num;
    g_video_aspect_den = saved_den;
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "");
    if (!was_init) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
