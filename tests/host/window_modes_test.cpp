// Internal-resolution arithmetic, the adaptive aspect, the widescreen
// projection (through its observer) and the three window modes on SDL's
// dummy video driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <SDL2/SDL.h>

#include "host/bringup.h"
#include "host/host_settings.h"
#include "host/present_sw.h"
#include "host/window_modes.h"
#include "runtime/exec/fntrace.h"

namespace {

// The result is the preset whose rounded-up scale equals the factor, not the plain product: 5 x
// 240 is 1200, but 1080 / 240 = 4.5 rounds up to 5, so 1080 comes back. The row for 7 gives the
// product 1680, 40 x 240 = 9600 is held at 8640, and factors 0 and 1 give 1. A base of 0 counts as
// 240.
TEST(InternalResolution, supersampling_factor_names_the_preset_it_reaches) {
    struct Case {
        int32_t scale, base, lines;
    } cases[] = {
        {1, 240, 1},    {0, 240, 1},     {3, 240, 720},   {5, 240, 1080},  {6, 240, 1440},
        {9, 240, 2160}, {12, 240, 2880}, {18, 240, 4320}, {40, 240, 8640}, {3, 0, 720},
        {5, 0, 1080},   {7, 240, 1680},  {2, 480, 720},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_ir_from_supersampling(c.scale, c.base), c.lines) << c.scale << " x " << c.base;
}

// The supersampling value is in thousandths, so 1000 means 1x. The target is lines times that
// factor, divided by the base, rounded up and then capped at max_scale. With lines at -1 the
// display height takes their place: 1440 / 240 = 6. The row that expects 72 shows the cap on the
// target itself: 9000 x 4 would be 36,000 lines and scale 75, but 34,560 / 480 is 72.
TEST(InternalResolution, requested_lines_resolve_to_an_integer_scale) {
    struct Case {
        int32_t lines, base, display_h, max_scale, ss, scale;
    } cases[] = {
        {1080, 240, 0, 8, 1000, 5},                              // ceil(1080 / 240)
        {1080, 240, 0, 8, 2000, 8},                              // 2160 lines -> 9, capped to 8
        {1080, 240, 0, 32, 2000, 9},   {1, 240, 0, 8, 1000, 1},  // native
        {-1, 240, 0, 8, 1000, 1},                                // display height unknown
        {-1, 240, 0, 8, 1500, 1},      {-1, 240, 1440, 8, 1000, 6},
        {-1, 240, 1080, 32, 4000, 18}, {-1, 240, 1080, 32, 9000, 18},  // supersampling at most 4x
        {240, 240, 0, 8, 1000, 1},                                     // the base already reaches the target
        {720, 0, 0, 8, 1000, 3},                                       // base 0 counts as 240
        {8640, 0, 0, 8, 4000, 8},                                      // 34,560 lines on 240
        {9000, 0, 0, 8, 4000, 8},  // beyond 34,560,000 with no base: the maximum
        {9000, 0, 0, 0, 4000, 1},      {9000, 480, 0, 99, 4000, 72},  // target 34,560 lines on the given base
        {1080, 240, 0, 0, 1000, 1},                                   // a non-positive result becomes 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_resolve_internal_scale_ss(c.lines, c.base, c.display_h, c.max_scale, c.ss), c.scale)
            << c.lines << " lines, base " << c.base << ", display " << c.display_h << ", ss " << c.ss;
}

TEST(InternalResolution, launcher_shows_the_lines_of_the_current_scale) {
    const int32_t saved_scale = g_video_scale, saved_ref = g_video_ref_lines;
    // Both globals are shared with the rest of the test program. The checks are EXPECT and not
    // ASSERT so that a failure still reaches the lines that restore them.
    g_video_scale = 0;
    g_video_ref_lines = 240;
    EXPECT_EQ(internal_resolution_for_launcher(), 1);
    g_video_scale = 5;
    EXPECT_EQ(internal_resolution_for_launcher(), 1080);
    g_video_scale = saved_scale;
    g_video_ref_lines = saved_ref;
}

// The shape is reduced to lowest terms, so 1000x600 gives 5:3, and is held between 4:3 and the
// given maximum. 2560 / 1080 is about 2.37, above 21:9 at about 2.33, so it becomes 21:9, while
// 1920x1080 lies below that maximum and stays 16:9.
TEST(AdaptiveAspect, window_shape_gives_the_display_aspect) {
    struct Case {
        int w, h, max_num, max_den, num, den;
    } cases[] = {
        {1024, 768, 0, 0, 4, 3},    {641, 480, 0, 0, 4, 3},  // within a point of 4:3
        {1920, 1080, 0, 0, 16, 9},  {1920, 1080, 21, 9, 16, 9}, {2560, 1080, 21, 9, 21, 9},
        {3440, 1080, 21, 9, 21, 9}, {800, 800, 0, 0, 4, 3},  // narrower than 4:3
        {1000, 600, 0, 0, 5, 3},
    };
    for (const Case& c : cases) {
        int num = 0, den = 0;
        ASSERT_TRUE(adaptive_aspect_for(c.w, c.h, c.max_num, c.max_den, &num, &den));
        EXPECT_EQ(num, c.num) << c.w << "x" << c.h;
        EXPECT_EQ(den, c.den) << c.w << "x" << c.h;
    }
    int num = 0, den = 0;
    // A zero or negative side has no shape, so the call reports false and the caller must not
    // count on num and den.
    EXPECT_FALSE(adaptive_aspect_for(0, 480, 0, 0, &num, &den));
    EXPECT_FALSE(adaptive_aspect_for(640, -1, 0, 0, &num, &den));
}

// The arguments of one observer call, in the order they arrive.
struct Projection {
    int mode, g_num, g_den, w_num, w_den;
};
// At namespace scope because the observer lambdas capture nothing and could not reach a fixture
// member.
std::vector<Projection> g_projections;

class WidescreenProjection : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before the observer is installed; the case loop below keeps the same
        // order. The game is marked as started at the end of SetUp because widescreen does not
        // engage before that.
        window_modes_reset_for_tests();
        g_projections.clear();
        window_modes_set_projection_observer_for_tests([](int m, int gn, int gd, int wn, int wd) {
            g_projections.push_back({m, gn, gd, wn, wd});
        });
        saved_num_ = g_video_aspect_num;
        saved_den_ = g_video_aspect_den;
        fntrace_restore_game_started(1);
    }
    void TearDown() override {
        window_modes_reset_for_tests();
        g_video_aspect_num = saved_num_;
        g_video_aspect_den = saved_den_;
        fntrace_restore_game_started(0);
    }
    int32_t saved_num_ = 4, saved_den_ = 3;
};

TEST_F(WidescreenProjection, engages_once_the_game_runs_and_configures_only_on_change) {
    // Undoes what SetUp did, so that the test sees the moment the game starts.
    fntrace_restore_game_started(0);
    g_video_aspect_num = 16, g_video_aspect_den = 9;
    widescreen_frame_step();
    EXPECT_FALSE(g_ws_engaged);
    EXPECT_TRUE(g_projections.empty());
    fntrace_restore_game_started(1);
    widescreen_frame_step();
    EXPECT_TRUE(g_ws_engaged);
    widescreen_frame_step();
    widescreen_frame_step();
    // Three steps ran after the start with the same aspect, but only the first may configure the
    // projection.
    ASSERT_EQ(g_projections.size(), 1u);
    const Projection p = g_projections[0];
    EXPECT_EQ(p.mode, 1);
    EXPECT_EQ(p.g_num, 16);
    EXPECT_EQ(p.g_den, 9);
    EXPECT_EQ(p.w_num, 16);
    EXPECT_EQ(p.w_den, 9);
    // Back in the BIOS: widescreen lets go and the next engagement configures again.
    fntrace_restore_game_started(0);
    refresh_widescreen_projection();
    EXPECT_FALSE(g_ws_engaged);
    // -1 stands for no configured mode. It differs from modes 0, 1 and 2, so the next engagement
    // cannot be mistaken for an unchanged one.
    EXPECT_EQ(g_ws_projection_mode, -1);
}

TEST_F(WidescreenProjection, aspect_and_native_wide_choose_the_mode) {
    // At 4:3 the mode is 0 whatever native_wide says. A wider aspect gives mode 1 with both pairs
    // set to it, or with native_wide mode 2, where the first pair stays 4:3 and only the second is
    // wide.
    struct Case {
        int num, den;
        bool native_wide;
        Projection want;
    } cases[] = {
        {4, 3, false, {0, 4, 3, 4, 3}},  {4, 3, true, {0, 4, 3, 4, 3}},     {16, 9, false, {1, 16, 9, 16, 9}},
        {16, 9, true, {2, 4, 3, 16, 9}}, {21, 9, false, {1, 21, 9, 21, 9}},
    };
    for (const Case& c : cases) {
        // The first two cases expect the same projection. Without a reset between them the second
        // would count as no change, and the size check of 1 would fail.
        window_modes_reset_for_tests();
        window_modes_set_projection_observer_for_tests([](int m, int gn, int gd, int wn, int wd) {
            g_projections.push_back({m, gn, gd, wn, wd});
        });
        g_projections.clear();
        g_video_aspect_num = c.num, g_video_aspect_den = c.den;
        g_ws_native_wide = c.native_wide;
        widescreen_frame_step();
        ASSERT_EQ(g_projections.size(), 1u) << c.num << ":" << c.den;
        const Projection& p = g_projections[0];
        EXPECT_EQ(p.mode, c.want.mode) << c.num << ":" << c.den << " native-wide " << c.native_wide;
        EXPECT_EQ(p.g_num, c.want.g_num);
        EXPECT_EQ(p.g_den, c.want.g_den);
        EXPECT_EQ(p.w_num, c.want.w_num);
        EXPECT_EQ(p.w_den, c.want.w_den);
        EXPECT_EQ(g_ws_projection_mode, c.want.mode);
    }
}

// 16:9 with native_wide gives mode 2 in the table above; with the two viewport settings on, the
// same input must give mode 1.
TEST_F(WidescreenProjection, local_viewport_projection_turns_native_wide_off) {
    g_video_aspect_num = 16, g_video_aspect_den = 9;
    g_ws_native_wide = true;
    g_netplay_local_viewport = 1;
    g_netplay_local_viewport_projection = true;
    widescreen_frame_step();
    ASSERT_EQ(g_projections.size(), 1u);
    EXPECT_EQ(g_projections[0].mode, 1);
}

// A window on SDL's dummy video driver; skipped where video cannot start.
class WindowModes : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SDL_WasInit(SDL_INIT_VIDEO)) {
            // SDL reads the variable when video starts, so it must be set first. Once video is
            // running, later tests use it as it is.
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no SDL video: " << SDL_GetError();
        }
        window_ = SDL_CreateWindow("modes", 40, 30, 640, 480, SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
        if (!window_) GTEST_SKIP() << "no window: " << SDL_GetError();
        window_fullscreen_init(&st_);
    }
    // GoogleTest runs TearDown even after a skip in SetUp, so the window may be null here. The
    // cursor state belongs to SDL and not to the window, and borderless mode hides the cursor.
    void TearDown() override {
        if (window_) SDL_DestroyWindow(window_);
        SDL_ShowCursor(SDL_ENABLE);
    }
    SDL_Window* window_ = nullptr;
    PsxWindowFullscreen st_{};
};

TEST_F(WindowModes, refuses_bad_modes_and_a_missing_window) {
    EXPECT_EQ(psx_window_fullscreen_set(window_, &st_, 3), -1);
    EXPECT_EQ(psx_window_fullscreen_set(window_, &st_, -1), -1);
    EXPECT_EQ(psx_window_fullscreen_set(nullptr, &st_, 1), -1);
    // A refused call must leave the saved state untouched.
    EXPECT_EQ(st_.mode, 0);
    EXPECT_EQ(psx_window_fullscreen_set(window_, &st_, 0), 0);  // already windowed
}

TEST_F(WindowModes, borderless_covers_the_display_and_windowed_restores_the_window) {
    SDL_Rect bounds{};
    ASSERT_EQ(SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window_), &bounds), 0);
    ASSERT_EQ(psx_window_fullscreen_set(window_, &st_, 1), 0);
    EXPECT_EQ(st_.mode, 1);
    // The state holds the geometry from before the switch, which is what windowed mode restores
    // later.
    EXPECT_EQ(st_.w, 640);
    EXPECT_EQ(st_.h, 480);
    EXPECT_EQ(st_.resizable, 1);
    EXPECT_EQ(st_.bordered, 1);
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    EXPECT_EQ(w, bounds.w);
    EXPECT_EQ(h, bounds.h);
    // (The dummy driver keeps no border or resizable state; sizes and the cursor it does.)
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);

    // The same mode again changes nothing.
    EXPECT_EQ(psx_window_fullscreen_set(window_, &st_, 1), 0);
    // Saving again here would store the display's size as the window's, and the way back to
    // 640x480 would be lost.
    EXPECT_EQ(st_.w, 640);

    ASSERT_EQ(psx_window_fullscreen_set(window_, &st_, 0), 0);
    EXPECT_EQ(st_.mode, 0);
    SDL_GetWindowSize(window_, &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

TEST_F(WindowModes, exclusive_full_screen_and_back) {
    ASSERT_EQ(psx_window_fullscreen_set(window_, &st_, 2), 0);
    EXPECT_EQ(st_.mode, 2);
    EXPECT_TRUE(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN);
    // Straight to borderless keeps the geometry saved from windowed mode.
    ASSERT_EQ(psx_window_fullscreen_set(window_, &st_, 1), 0);
    EXPECT_EQ(st_.w, 640);
    ASSERT_EQ(psx_window_fullscreen_set(window_, &st_, 0), 0);
    EXPECT_FALSE(SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN);
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
}

TEST_F(WindowModes, adaptive_view_follows_the_window_into_the_presenter) {
    // The software renderer draws into this small surface, so the test needs no graphics device.
    // The expected sizes below come from the window and not from these 64x48 pixels.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 64, 48, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr);
    SDL_Renderer* saved_renderer = sdl_renderer;
    SDL_Window* saved_window = sdl_window;
    const int32_t saved_num = g_video_aspect_num, saved_den = g_video_aspect_den, saved_scale = g_video_scale;
    sdl_renderer = SDL_CreateSoftwareRenderer(surface);
    sdl_window = window_;
    g_video_scale = 1;
    g_video_aspect_num = 4, g_video_aspect_den = 3;
    window_modes_reset_for_tests();
    g_ws_adaptive_view = true;
    SDL_SetWindowSize(window_, 1280, 720);
    adaptive_display_aspect_step();
    EXPECT_EQ(g_video_aspect_num, 16);
    EXPECT_EQ(g_video_aspect_den, 9);
    // 480 x 16 / 9 is 853.33, cut to 853.
    EXPECT_EQ(g_logical_w, 853);
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(sdl_renderer, &lw, &lh);
    EXPECT_EQ(lw, 853);
    EXPECT_EQ(lh, 480);
    // Without the adaptive view the window's shape is ignored.
    g_ws_adaptive_view = false;
    SDL_SetWindowSize(window_, 640, 480);
    adaptive_display_aspect_step();
    // The window is 4:3 again, so 16:9 can only be left over from the earlier step.
    EXPECT_EQ(g_video_aspect_num, 16);
    // The renderer draws into the surface, so it has to go first.
    SDL_DestroyRenderer(sdl_renderer);
    SDL_FreeSurface(surface);
    sdl_renderer = saved_renderer;
    sdl_window = saved_window;
    g_video_aspect_num = saved_num, g_video_aspect_den = saved_den, g_video_scale = saved_scale;
    g_logical_w = 0;
    window_modes_reset_for_tests();
}

}  // namespace
