// OpenGL presentation in this process: the fitting and wide-aspect
// arithmetic and the setters without a context; then, in a shown window on a
// private Xvfb (skipped when Xvfb is not installed), the fitted rectangles of
// the present ring, the skip test and forced presents, the ring's reach, the
// held picture, the effects as seen through the screenshot exchange and
// against reviewed goldens (tests/gl/golden), the OSD placement, the rewind
// panel's slide and screenshot bursts.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "gl_window_suite.h"
#include "host/host_osd.h"
#include "host/present_diag.h"
#include "platform/sdl/psx_sdl.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gpu_gl_renderer.h"
#include "state/psx_rewind.h"
#include "support/e2e_harness.h"
#include "support/present_pictures.h"
#include "support/test_paths.h"
#include "support/window_pixels.h"
#include "support/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

// ---- without a context ------------------------------------------------------

TEST(GlPresentTables, pictures_are_pillarboxed_or_letterboxed_at_the_aspect) {
    // The window is wider than 4:3 in the first row, so the height decides: 720 x 4 / 3 = 960
    // columns, and (1280 - 960) / 2 = 160 are left on each side. In the second row the width
    // decides: 800 x 3 / 4 = 600 lines, with (1000 - 600) / 2 = 200 above and below.
    struct Case {
        int W, H, num, den;
        glr::FitRect want;
    } cases[] = {
        {1280, 720, 4, 3, {160, 0, 960, 720}},
        {800, 1000, 4, 3, {0, 200, 800, 600}},
        {640, 480, 4, 3, {0, 0, 640, 480}},
        {1920, 1080, 16, 9, {0, 0, 1920, 1080}},
        {1280, 960, 16, 9, {0, 120, 1280, 720}},
        {640, 480, 0, 9, {0, 0, 640, 480}},  // a bad aspect fits at 4:3
    };
    // The window size goes into each message because the expected rectangles alone do not tell
    // which row failed.
    for (const Case& c : cases) {
        const glr::FitRect r = glr::fit_picture(c.W, c.H, c.num, c.den);
        EXPECT_EQ(r.x, c.want.x) << c.W << "x" << c.H;
        EXPECT_EQ(r.y, c.want.y) << c.W << "x" << c.H;
        EXPECT_EQ(r.w, c.want.w) << c.W << "x" << c.H;
        EXPECT_EQ(r.h, c.want.h) << c.W << "x" << c.H;
    }
}

// The ratio tested is S x source / destination on each axis, and one axis above 1.25 is enough. At
// 2x, 320 columns onto 511 give 640 / 511 = 1.252 and resolve, while 512 gives exactly 1.25 and
// does not. In the 1280 x 700 row the horizontal ratio is 1.0 but the vertical one is 960 / 700 =
// 1.37.
TEST(GlPresentTables, area_resolve_only_when_a_supersampled_source_shrinks_by_more_than_a_quarter) {
    struct Case {
        int S;
        float sw, sh, dw, dh;
        int want;
    } cases[] = {
        {4, 320, 240, 640, 480, 1},    // 4 x 320 / 640 = 2
        {4, 320, 240, 1280, 960, 0},   // 1.0
        {1, 320, 240, 100, 100, 0},    // never at 1x
        {2, 320, 240, 512, 480, 0},    // exactly 1.25 is not more
        {2, 320, 240, 511, 480, 1},
        {4, 320, 240, 1280, 700, 1},   // the vertical axis alone
        {4, 0, 240, 640, 480, 0},      // an empty source
    };
    for (const Case& c : cases)
        EXPECT_EQ(glr::present_area_resolve(c.S, c.sw, c.sh, c.dw, c.dh), c.want)
            << "S " << c.S << " " << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
}

// The width needed is the 4:3 width times the aspect over 4:3, and the limit is max_dim / scale.
// For 512 at 21:9 that is 512 x 21 x 3 / (9 x 4) = 896 against 3200 / 4 = 800, so the aspect is
// lowered to 799:384, which needs 512 x 799 x 3 / (384 x 4) = 799 columns. A return of 1 means
// that the aspect was changed.
TEST(GlPresentTables, wide_aspect_fits_the_gpu_limit) {
    struct Case {
        int scale, max_dim, width, num, den;
        int want_ret, want_num, want_den;
    } cases[] = {
        {4, 2048, 320, 16, 9, 0, 16, 9},    // limit 512, needed 426 fits
        {4, 1024, 320, 16, 9, 1, 4, 3},     // below 512 x 4: limit 1
        {4, 3200, 512, 21, 9, 1, 799, 384}, // limit 800, needed 896
        {1, 0, 320, 16, 9, 0, 16, 9},       // no known limit
        {1, 4096, 0, 16, 9, 0, 16, 9},      // no width
        {1, 4096, 320, 4, 3, 0, 4, 3},      // 4:3 needs nothing extra
    };
    // The function rewrites the aspect in place, so each row works on copies and checks the values
    // left in them as well as the return value.
    for (const Case& c : cases) {
        int n = c.num, d = c.den;
        EXPECT_EQ(glr::fit_wide_aspect_at(c.scale, c.max_dim, c.width, &n, &d), c.want_ret)
            << c.width << " at " << c.num << ":" << c.den;
        EXPECT_EQ(n, c.want_num);
        EXPECT_EQ(d, c.want_den);
    }
    // A null pointer for either half of the aspect has to give 0, the same answer as an aspect
    // that needs no change.
    int n = 16;
    EXPECT_EQ(glr::fit_wide_aspect_at(4, 2048, 320, &n, nullptr), 0);
    // Without a ready pipeline nothing changes.
    int d = 9;
    EXPECT_EQ(gl_renderer_fit_wide_aspect(320, &n, &d), 0);
}

TEST(GlPresentTables, setters_clamp_replace_or_ignore_as_their_ranges_say) {
    // A mode above 2 is not clamped to the highest one but replaced by 0, which is why the getter
    // reads 0 after a 3.
    EXPECT_EQ(gl_renderer_set_post_aa(3), 1);
    EXPECT_EQ(gl_renderer_post_aa(), 0u);
    gl_renderer_set_post_aa(2);
    EXPECT_EQ(gl_renderer_post_aa(), 2u);
    gl_renderer_set_post_aa(0);

    // Finite values are clamped to 0.5 to 3.0, values that are not finite become 1.0, and values
    // very close to 1 snap to it: both 1.003 and 0.996 read back as exactly 1.0.
    struct Gamma {
        float in, want;
    } gammas[] = {{1.003f, 1.0f}, {0.2f, 0.5f}, {9.0f, 3.0f}, {std::nanf(""), 1.0f},
                  {std::numeric_limits<float>::infinity(), 1.0f}, {2.2f, 2.2f}, {0.996f, 1.0f}};
    for (const Gamma& g : gammas) {
        gl_renderer_set_post_gamma(g.in);
        EXPECT_FLOAT_EQ(gl_renderer_get_post_gamma(), g.want) << g.in;
    }
    // The setters keep their values without a context, so what is set here would still apply to
    // the window tests that run later in this process.
    gl_renderer_set_post_gamma(1.0f);

    // The switch is reduced to 0 or 1 (5 becomes 1) and the strength is clamped to 0 to 1. The
    // strength is stored even when the effect is switched off, as the third row shows with 0.3.
    struct Scan {
        int on;
        float strength;
        int want_on;
        float want;
    } scans[] = {{1, 1.7f, 1, 1.0f}, {1, -0.5f, 1, 0.0f}, {0, 0.3f, 0, 0.3f}, {5, 0.5f, 1, 0.5f}};
    for (const Scan& s : scans) {
        EXPECT_EQ(gl_renderer_set_scanlines(s.on, s.strength), s.want_on);
        float got = -1;
        EXPECT_EQ(gl_renderer_get_scanlines(&got), s.want_on);
        EXPECT_FLOAT_EQ(got, s.want);
    }
    // The strength pointer may be null. The answer is 1 because the last row of the table left the
    // scanlines on.
    EXPECT_EQ(gl_renderer_get_scanlines(nullptr), 1);
    gl_renderer_set_scanlines(0, 0.5f);

    gl_renderer_set_fmv_filter(2);
    gl_renderer_set_fmv_filter(4);  // ignored: keeps 2
    // As with the scanline switch, anything other than zero counts as on and is returned as 1.
    EXPECT_EQ(gl_renderer_set_fmv_chroma_smoothing(7), 1);
    EXPECT_EQ(gl_renderer_fmv_chroma_smoothing(), 1);
    EXPECT_EQ(gl_renderer_set_fmv_chroma_smoothing(0), 0);
    EXPECT_EQ(gl_renderer_note_present_depth24(3), 1);
    EXPECT_EQ(gl_renderer_note_present_depth24(0), 0);
    gl_renderer_set_fmv_filter(0);
    EXPECT_EQ(gl_renderer_post_aa_gpu_us(), 0u);

    // Without a context a bezel cannot be made; removing one always works.
    const uint8_t px[4] = {1, 2, 3, 4};
    EXPECT_EQ(gl_renderer_set_bezel(px, 1, 1), 0);
    EXPECT_EQ(gl_renderer_has_bezel(), 0);
    EXPECT_EQ(gl_renderer_set_bezel(nullptr, 0, 0), 1);
    // Without a context the getter answers -2, a value that cannot be mistaken for the SDL
    // intervals -1, 0 and 1.
    EXPECT_EQ(gl_renderer_get_swap_interval(), -2);
}

// ---- in a shown window ----------------------------------------------------------

uint16_t g_vram[1024 * 512];

// Packs 8-bit channels into a 15-bit VRAM pixel with red in the low five bits and bit 15 clear.
// The low three bits of each channel are lost: 128 becomes 16 of 31, and pure blue is 31 << 10 =
// 0x7C00.
uint16_t rgb15(int r, int g, int b) {
    return uint16_t((r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10));
}

// One window serves the whole suite, while SetUp gives each test a new renderer context on cleared
// VRAM and TearDown shuts it down. TearDown puts back post-AA, scanlines, gamma and the screenshot
// settings. The film filter, chroma smoothing and depth note are restored by neither, so a test
// that changes them has to set them back itself.
class GlPresent : public karvo_gl::GlWindowSuite {
protected:
    // The virtual screen is 4400 lines tall because the OSD test resizes the window to 640 x 4320.
    static void SetUpTestSuite() { open_window("2048x4400x24", 900, "karvo present test", 640, 480, psdl::kWindowOpenGL); }
    static void TearDownTestSuite() { close_window(); }
    // The backend gets its VRAM and scale before the context is created. The tests that rebuild
    // the context repeat this order. A skip or a failed assertion in here keeps the test body from
    // running, but googletest still calls TearDown, which therefore has to cope with a half-built
    // fixture.
    void SetUp() override {
        if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(win_, nullptr) << why_;
        // Held from before the context is created until the last step of TearDown, after the
        // renderer has shut down.
        pause_ = std::make_unique<karvo_test::X11LeakPause>();
        // The process id in the name keeps test processes that run at the same time out of each
        // other's folders. The folder is emptied first, since later tests in this process use the
        // same name and check which files exist.
        shots_ = fs::temp_directory_path() / ("karvo_present_" + std::to_string(::getpid()));
        fs::remove_all(shots_);
        fs::create_directories(shots_);
        present_diag_reset_for_tests();
        present_shot_set_folder_for_tests(shots_);
        host_osd_reset_for_tests();
        resize(640, 480);
        std::memset(g_vram, 0, sizeof g_vram);
        GL_BACKEND.init(g_vram);
        GL_BACKEND.set_scale(scale_);
        GL_BACKEND.set_draw_area(0, 0, 1023, 511);
        GL_BACKEND.set_draw_offset(0, 0);
        GL_BACKEND.set_mask_bits(0, 0);
        GL_BACKEND.set_semi_transparency(0, 0);
        // The context's log is caught so that it appears only as the message of a failed
        // assertion.
        testing::internal::CaptureStdout();
        const int r = gl_renderer_init_context(win_);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_EQ(r, 1) << log;
        // With interval 0 a swap does not wait for the vertical blank. This matters for tests such
        // as the ring's, which makes over four thousand presents.
        gl_renderer_set_swap_interval(0);
        gl_renderer_set_display_aspect(4, 3);
        // This forces the next eight presents and drops any held picture, so each test starts from
        // a known state. The skip test counts on exactly these eight and on the probe counters
        // cleared just after.
        gl_renderer_invalidate_present();
        gl_renderer_present_probe_reset();
    }
    void TearDown() override {
        gl_renderer_shutdown();
        gl_renderer_set_post_aa(0);
        gl_renderer_set_scanlines(0, 0.5f);
        gl_renderer_set_post_gamma(1.0f);
        // The variable has to go before the reset, so that the settings taken up afterwards no
        // longer hold a burst length from this test.
        unsetenv("PSX_PRESENT_SHOT_BURST");
        glr::shot_settings_reset();
        present_shot_set_folder_for_tests({});
        // The overload with an error code does not throw, so a failed clean-up, or a folder that
        // was never named because SetUp stopped early, cannot end the test with an exception.
        std::error_code ec;
        fs::remove_all(shots_, ec);
        pause_.reset();
    }
    // Must leave the window at exactly the size asked for, since the tests compare whole
    // rectangles and pixels. FAIL returns only from this function, so the caller goes on after a
    // failed resize.
    static void resize(int w, int h) {
        if (resize_window(w, h)) {
            // The driver takes the new back-buffer size at a swap.
            if (gl_renderer_ready()) gl_renderer_present_blank();
            return;
        }
        int dw = 0, dh = 0;
        SDL_GL_GetDrawableSize(win_, &dw, &dh);
        FAIL() << "the window stayed " << dw << "x" << dh << ", not " << w << "x" << h;
    }
    // The total is a count and records are numbered from 0, so the newest one is total - 1. At
    // least one present must have been made before.
    static GlPresentRecord last_record() {
        GlPresentRecord r{};
        EXPECT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
        return r;
    }
    // The next present's window picture through the screenshot exchange.
    karvo_e2e::Frame shoot(const std::function<void()>& present) {
        // A request only arms the screenshot, and the next present takes it and moves the sequence
        // number on. Finding exactly seq + 1 shows that this present served this request, so the
        // callback has to present once and no burst may be set.
        const uint32_t seq = present_shot_seq();
        EXPECT_EQ(present_shot_request("shot.png"), 1) << present_shot_refusal();
        present();
        EXPECT_EQ(present_shot_seq(), seq + 1) << "the screenshot was not taken";
        EXPECT_EQ(present_shot_ok(), 1);
        karvo_e2e::Frame f;
        EXPECT_TRUE(karvo_e2e::read_png(shots_ / "shot.png", f));
        return f;
    }
    // Points at the three bytes R, G, B of a pixel, with rows stored from the top. The coordinates
    // are not checked, so they must lie inside the frame.
    static const uint8_t* px(const karvo_e2e::Frame& f, int x, int y) {
        return &f.rgb[(size_t(y) * f.width + size_t(x)) * 3];
    }
    void fill(int x, int y, int w, int h, uint16_t c) {
        GL_BACKEND.fill_rect(x, y, w, h, c);
    }

    // Taken up by SetUp before the context exists. It stays 1 here; tests that need another scale
    // shut the renderer down and build it again.
    int scale_ = 1;
    // Receives the PNG files of the screenshot exchange and is deleted with its contents after
    // each test.
    fs::path shots_;
};

TEST_F(GlPresent, vram_presents_are_fitted_into_the_window) {
    struct Case {
        int W, H;
        int x, y, w, h;
    } cases[] = {{1280, 720, 160, 0, 960, 720}, {800, 1000, 0, 200, 800, 600}, {640, 480, 0, 0, 640, 480}};
    for (const Case& c : cases) {
        resize(c.W, c.H);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        const GlPresentRecord r = last_record();
        // The record's kind tells which path presented: 0 is VRAM, 2 a CPU picture and 3 a blank,
        // as the tests below show.
        EXPECT_EQ(r.kind, 0);
        EXPECT_EQ(r.sx, 0);
        EXPECT_EQ(r.sw, 320);
        EXPECT_EQ(r.sh, 240);
        EXPECT_EQ(r.dx, c.x) << c.W << "x" << c.H;
        EXPECT_EQ(r.dy, c.y) << c.W << "x" << c.H;
        EXPECT_EQ(r.dw, c.w) << c.W << "x" << c.H;
        EXPECT_EQ(r.dh, c.h) << c.W << "x" << c.H;
    }
    // Forced 4:3 ignores a wide display aspect.
    resize(1280, 720);
    gl_renderer_set_display_aspect(16, 9);
    // The last argument forces 4:3: 720 x 4 / 3 = 960 columns, although the 16:9 just set would
    // fill all 1280.
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(last_record().dw, 960);
    gl_renderer_invalidate_present();  // a new aspect shows at the next present that is not skipped
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(last_record().dw, 1280);
}

TEST_F(GlPresent, the_picture_shows_vram_the_right_way_up_with_black_bars) {
    resize(1280, 720);
    fill(0, 0, 320, 120, rgb15(255, 0, 0));    // top half red
    fill(0, 120, 320, 120, rgb15(0, 0, 255));  // bottom half blue
    const karvo_e2e::Frame f = shoot([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); });
    ASSERT_EQ(f.width, 1280u);
    ASSERT_EQ(f.height, 720u);
    // The picture fills all 720 rows, so the colours meet at row 360. Rows 100 and 620 lie well
    // inside their halves, and an upside-down picture would swap them.
    const uint8_t* top = px(f, 640, 100);
    EXPECT_GT(top[0], 200);
    EXPECT_LT(top[2], 50);
    const uint8_t* bottom = px(f, 640, 620);
    EXPECT_LT(bottom[0], 50);
    EXPECT_GT(bottom[2], 200);
    // The picture covers columns 160 to 1119. Columns 159 and 1120 are the first ones outside it,
    // so a picture one pixel too wide or shifted by one would be caught.
    for (int x : {0, 159, 1120, 1279}) {
        const uint8_t* bar = px(f, x, 360);
        EXPECT_EQ(bar[0] + bar[1] + bar[2], 0) << "pillar at x " << x;
    }
}

// A CPU picture shown 1:1, 2x and 4x: nearest sampling replicates every
// source pixel exactly, and bilinear sampling gives the window the Vulkan
// pass gives (the same goldens), the picture's edges on the window's.
TEST_F(GlPresent, cpu_pictures_map_to_the_window_as_on_vulkan) {
    const std::vector<uint32_t> pic = karvo_test::present_map_picture();
    const int pw = karvo_test::kPresentPictureW, ph = karvo_test::kPresentPictureH;
    // Filter 1 is the linear one, but only presents with smooth = 1 may use it. With smooth = 0
    // the same setting still has to give nearest sampling.
    gl_renderer_set_fmv_filter(1);
    for (int k : {1, 2, 4}) {
        SCOPED_TRACE(k);
        resize(pw * k, ph * k);
        for (int smooth : {0, 1}) {
            gl_renderer_present(pic.data(), pw, ph, smooth, 1, 0);
            gl_renderer_present(pic.data(), pw, ph, smooth, 1, 0);
            // These pixels are read from the X server and not through the screenshot exchange, so
            // they are what the window really holds. An empty result means that the server gave no
            // picture, and the test is skipped.
            const std::vector<uint32_t> got = karvo_test::window_rgb(win_, 0, 0, pw * k, ph * k);
            if (got.empty()) GTEST_SKIP() << "the X server cannot be read";
            if (smooth) {
                // The check answers with a description of the difference, and an empty text means
                // a match.
                EXPECT_EQ(karvo_test::check_present_map(got, pw * k, ph * k, std::to_string(k) + "x"), "");
                continue;
            }
            // Integer division maps each k x k block of window pixels to one source pixel: at 4x,
            // window columns 4 to 7 all belong to source column 1. The mask drops the alpha byte,
            // which the window does not show.
            int off = 0;
            for (int y = 0; y < ph * k; ++y)
                for (int x = 0; x < pw * k; ++x)
                    off += got[size_t(y) * pw * k + x] != (pic[size_t(y / k) * pw + x / k] & 0xFFFFFFu);
            EXPECT_EQ(off, 0) << "window pixels that are not their source pixel";
        }
    }
    gl_renderer_set_fmv_filter(0);
}

TEST_F(GlPresent, short_cpu_pictures_keep_their_height_in_proportion_to_240_lines) {
    // 112 of 240 lines take 112 x 480 / 240 = 224 window rows, and (480 - 224) / 2 = 128 stay
    // black above them. The full width is kept.
    std::vector<uint32_t> pic(320 * 112, 0xFF00FF00u);
    gl_renderer_present(pic.data(), 320, 112, 0, 1, 0);
    GlPresentRecord r = last_record();
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.dh, 224);
    EXPECT_EQ(r.dy, 128);
    EXPECT_EQ(r.dw, 640);
    EXPECT_EQ(r.sw, 320);
    EXPECT_EQ(r.sh, 112);
    // Only the visible columns are shown, from the fitted left edge.
    std::vector<uint32_t> wide(368 * 240, 0xFFFFFFFFu);
    // The last argument gives the visible columns, and 0 shows them all. With 320 of 368 the
    // record has 320 x 640 / 368 = 556 window columns: the scale still comes from the full width,
    // so the part to the right stays empty and the picture is not stretched.
    gl_renderer_present(wide.data(), 368, 240, 0, 1, 320);
    r = last_record();
    EXPECT_EQ(r.dx, 0);
    EXPECT_EQ(r.dw, 320 * 640 / 368);
    EXPECT_EQ(r.dh, 480);
}

TEST_F(GlPresent, an_unchanged_present_is_skipped_and_an_invalidation_forces_eight) {
    // Nothing changes between these presents, so only SetUp's invalidation makes them reach the
    // window.
    for (int i = 0; i < 8; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    // The starting values are ones the probe should not return here, so an output left unwritten
    // shows up as a failure.
    uint64_t skipped = 9, swaps = 9, marks = 9;
    int forced = -1;
    gl_renderer_present_probe_take(&skipped, &swaps, &marks, &forced);
    EXPECT_EQ(skipped, 0u) << "the presents after an invalidation are forced";
    EXPECT_EQ(swaps, 8u);
    EXPECT_EQ(forced, 0);
    // The ninth identical present is the first one that may be skipped. Taking the probe also
    // clears its counters, so each block below sees only its own presents.
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_present_probe_take(&skipped, &swaps, nullptr, nullptr);
    EXPECT_EQ(skipped, 1u);
    EXPECT_EQ(swaps, 0u);
    // Drawing inside the rectangle, another rectangle or another path presents again.
    fill(16, 16, 8, 8, rgb15(255, 255, 255));
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    // One line less is already another picture. The blank that follows replaces what is shown, so
    // the same 239-line rectangle has to be drawn again after it. That makes four swaps.
    gl_renderer_present_vram(0, 0, 320, 239, 0, 0);
    gl_renderer_present_blank();
    gl_renderer_present_vram(0, 0, 320, 239, 0, 0);
    gl_renderer_present_probe_take(&skipped, &swaps, nullptr, nullptr);
    EXPECT_EQ(skipped, 0u);
    EXPECT_EQ(swaps, 4u);
    // Drawing outside it changes nothing shown.
    fill(600, 300, 8, 8, rgb15(255, 255, 255));
    // The 8 x 8 fill at (600, 300) does not touch the 320 x 239 rectangle last shown, so the
    // present has nothing new to show.
    gl_renderer_present_vram(0, 0, 320, 239, 0, 0);
    gl_renderer_present_probe_take(&skipped, &swaps, nullptr, &forced);
    EXPECT_EQ(skipped, 1u);
    gl_renderer_invalidate_present();
    // Of nine identical presents the invalidation forces eight and the last one is skipped.
    for (int i = 0; i < 9; ++i) gl_renderer_present_vram(0, 0, 320, 239, 0, 0);
    gl_renderer_present_probe_take(&skipped, &swaps, nullptr, &forced);
    EXPECT_EQ(swaps, 8u);
    EXPECT_EQ(skipped, 1u);
    EXPECT_EQ(forced, 0);
}

// The scale controller's ledger: a shown present adds one present and one
// swap, a skipped present nothing.
TEST_F(GlPresent, shown_presents_feed_the_scale_ledger_and_skipped_ones_do_not) {
    gl_renderer_set_dynamic_resolution(1);
    gl_renderer_invalidate_present();
    GlHostLedger a{}, b{}, c{};
    // The ledger holds running totals, so the test compares differences between three readings and
    // not absolute values.
    gl_renderer_host_ledger(&a);
    // Eight forced presents and one blank make nine, so none of these can be skipped.
    for (int i = 0; i < 8; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_present_blank();
    gl_renderer_host_ledger(&b);
    EXPECT_EQ(b.presents - a.presents, 9u);
    EXPECT_EQ(b.swaps - a.swaps, 9u);
    EXPECT_GT(b.present_ticks, a.present_ticks);
    // This one is drawn because a blank was shown in between. Together with the skipped one after
    // it, the ledger must grow by one only.
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);  // unchanged: skipped
    gl_renderer_host_ledger(&c);
    EXPECT_EQ(c.presents - b.presents, 1u);
    EXPECT_EQ(c.swaps - b.swaps, 1u);
    gl_renderer_set_dynamic_resolution(0);
    // Every output of the probe may be null. The call then only clears the counters.
    gl_renderer_present_probe_take(nullptr, nullptr, nullptr, nullptr);
}

TEST_F(GlPresent, the_ring_keeps_the_last_4096_records) {
    resize(64, 48);
    const uint64_t base = gl_renderer_pres_total();
    // One more than the ring holds, so the first record of this loop is overwritten by the last.
    for (int i = 0; i < 4097; ++i) gl_renderer_present_blank();
    const uint64_t total = gl_renderer_pres_total();
    ASSERT_EQ(total, base + 4097);
    GlPresentRecord r{};
    // A mark that no present writes here, used to see that a failed lookup leaves the record
    // alone.
    r.kind = 77;
    EXPECT_EQ(gl_renderer_pres_get(total - 4097, &r), 0);
    EXPECT_EQ(r.kind, 77) << "a missing record leaves the output untouched";
    // The oldest record still kept. A blank has no source, so its width is 0, and its destination
    // is the whole window.
    ASSERT_EQ(gl_renderer_pres_get(total - 4096, &r), 1);
    EXPECT_EQ(r.kind, 3);
    EXPECT_EQ(r.sw, 0);
    EXPECT_EQ(r.dw, 64);
    EXPECT_EQ(r.dh, 48);
    // The total is the number the next record will get, so nothing can be read there yet. A null
    // output is refused even for a record that exists.
    EXPECT_EQ(gl_renderer_pres_get(total, &r), 0);
    EXPECT_EQ(gl_renderer_pres_get(total - 1, nullptr), 0);
}

TEST_F(GlPresent, the_held_picture_is_what_was_last_shown) {
    EXPECT_EQ(gl_renderer_present_hold_last(), 0) << "nothing was shown yet";
    // Green is shown and VRAM then turns red without a present. Holding by drawing from VRAM again
    // would give red, so a green pixel can only come from the kept picture.
    fill(0, 0, 320, 240, rgb15(0, 255, 0));
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    fill(0, 0, 320, 240, rgb15(255, 0, 0));  // drawn, but not presented
    const karvo_e2e::Frame f = shoot([] { EXPECT_EQ(gl_renderer_present_hold_last(), 1); });
    const uint8_t* c = px(f, 320, 240);
    EXPECT_LT(c[0], 50);
    EXPECT_GT(c[1], 200);
    gl_renderer_invalidate_present();
    EXPECT_EQ(gl_renderer_present_hold_last(), 0) << "an invalidation drops the held picture";
}

TEST_F(GlPresent, effects_change_the_picture_as_their_settings_say) {
    fill(0, 0, 320, 240, rgb15(128, 128, 128));
    // The four presents of this test stay within the eight that SetUp's invalidation forces, so
    // none of them can be skipped as unchanged.
    const karvo_e2e::Frame plain = shoot([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); });
    // The level read back is the reference and not 128, because five bits per channel keep 16 of
    // 31, which comes back as roughly 132. Gamma 2.0 should then give about 255 x sqrt(132 / 255)
    // = 183.
    const int grey = px(plain, 320, 240)[0];
    // Gamma 2.0 brightens mid grey: 0.5^(1/2).
    gl_renderer_set_post_gamma(2.0f);
    const karvo_e2e::Frame bright = shoot([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); });
    EXPECT_NEAR(px(bright, 320, 240)[0], 255.0 * std::sqrt(grey / 255.0), 3.0);
    gl_renderer_set_post_gamma(1.0f);
    // Scanlines: invisible at one window pixel per line, dark line edges at two.
    gl_renderer_set_scanlines(1, 1.0f);
    // 480 source lines on 480 window rows leave one row per line, where the effect has to vanish.
    const karvo_e2e::Frame one = shoot([] { gl_renderer_present_vram(0, 0, 320, 480, 0, 0); });
    EXPECT_NEAR(px(one, 320, 100)[0], grey, 2);
    EXPECT_NEAR(px(one, 320, 101)[0], grey, 2);
    // At two pixels per line the beam's dark edges show between lines.
    const karvo_e2e::Frame two = shoot([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); });
    // Four rows at two per line cover two whole lines, so they hold both the brightest and the
    // darkest part whichever row the line starts on. The brightest must keep the plain level and
    // the darkest fall below half of it.
    int lo = 255, hi = 0;
    for (int y = 100; y < 104; ++y) {
        lo = std::min(lo, int(px(two, 320, y)[0]));
        hi = std::max(hi, int(px(two, 320, y)[0]));
    }
    EXPECT_NEAR(hi, grey, 4);
    EXPECT_LT(lo, grey / 2);
    gl_renderer_set_scanlines(0, 0.5f);
}

TEST_F(GlPresent, post_aa_softens_a_hard_diagonal_and_leaves_flat_areas_alone) {
    // A staircase edge shown 1:1, so filtering alone makes no in-between values.
    for (int y = 0; y < 480; ++y) fill(0, y, std::min(640, y * 4 / 3 + 1), 1, rgb15(255, 255, 255));
    // The counter is read first because it runs on through the process. Of the three modes below
    // only 1 and 2 run a pass, hence the + 2.
    const uint64_t passes = gl_renderer_post_aa_passes();
    std::vector<karvo_e2e::Frame> frames;
    for (int mode : {0, 1, 2}) {
        gl_renderer_invalidate_present();
        gl_renderer_set_post_aa(unsigned(mode));
        frames.push_back(shoot([mode] { gl_renderer_present_vram(0, 0, 640, 480, mode, 0); }));
    }
    EXPECT_EQ(gl_renderer_post_aa_passes(), passes + 2);
    // Counts pixels whose red is neither near black nor near white. The source has only those two
    // levels, so such pixels are edges that were blended.
    auto mids = [](const karvo_e2e::Frame& f) {
        int n = 0;
        for (size_t i = 0; i < f.rgb.size(); i += 3)
            if (f.rgb[i] > 20 && f.rgb[i] < 235) ++n;
        return n;
    };
    const int none = mids(frames[0]), standard = mids(frames[1]), high = mids(frames[2]);
    // The edge crosses 480 rows, so 200 extra pixels ask for less than one blended pixel in every
    // second row.
    EXPECT_GT(standard, none + 200) << "standard post-AA left the edge hard";
    EXPECT_GT(high, none + 200) << "high-quality post-AA left the edge hard";
    // Far from the edge nothing changes.
    for (const auto& f : frames) {
        // The first point is black, since row 20 is white only up to column 26. The second is
        // white, since row 460 is white up to column 613.
        EXPECT_EQ(px(f, 600, 20)[0], px(frames[0], 600, 20)[0]);
        EXPECT_EQ(px(f, 20, 460)[0], px(frames[0], 20, 460)[0]);
    }
}

// Each effect and post-AA mode against a reviewed golden of the whole
// window (tests/gl/golden; KARVO_UPDATE_GOLDENS=1 rewrites them after review,
// KARVO_GL_SHOT_DIR keeps what was shown). The software rasteriser gives the
// same pixels run after run; a step of 2 per channel absorbs rounding that
// differs between its versions.
TEST_F(GlPresent, each_effect_and_post_aa_mode_matches_its_golden) {
    // VRAM: eight bars with a white staircase edge across them, 160 x 120
    // at (0, 0) for the effects, 320 x 240 at (512, 0) for post-AA.
    const uint16_t bars[8] = {rgb15(255, 255, 255), rgb15(255, 255, 0), rgb15(0, 255, 255), rgb15(0, 255, 0),
                              rgb15(255, 0, 255),   rgb15(255, 0, 0),   rgb15(0, 0, 255),   rgb15(40, 40, 40)};
    // Draws eight bars, then covers each row from the left with black up to a third of the
    // diagonal and adds a white line two pixels wide. In a 160 x 120 picture row 60 has edge 80,
    // so columns 0 to 25 are black and 26 and 27 white. The black run is at least one wide because
    // edge / 3 is 0 in the top rows.
    auto pattern = [&](int ox, int w, int h) {
        for (int y = 0; y < h; ++y) {
            for (int b = 0; b < 8; ++b) fill(ox + b * w / 8, y, w / 8, 1, bars[b]);
            const int edge = y * w / h;
            fill(ox, y, std::max(1, edge / 3), 1, rgb15(0, 0, 0));
            fill(ox + edge / 3, y, 2, 1, rgb15(255, 255, 255));
        }
    };
    pattern(0, 160, 120);
    pattern(512, 320, 240);
    // And a shallow edge with steps 24 pixels long, where the longer walk of
    // the high-quality mode reaches further.
    for (int y = 227; y < 240; ++y) fill(512 + (239 - y) * 24, y, 320 - (239 - y) * 24, 1, rgb15(0, 0, 0));
    // An 80 x 200 CPU picture with colour detail one pixel wide, as a decoded
    // movie has, magnified 4x across and 1.2x down.
    std::vector<uint32_t> movie(80 * 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 80; ++x) {
            // Dividing by the last index, 79 or 199, lets both ramps reach exactly 255. Blue jumps
            // between 20 and 230 from pixel to pixel and the pattern shifts by one every three
            // lines, so smoothing across as well as down changes it.
            const uint32_t r = uint32_t(x * 255 / 79), g = uint32_t(y * 255 / 199);
            const uint32_t b = ((x + y / 3) & 1) ? 230u : 20u;
            movie[size_t(y) * 80 + size_t(x)] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    std::vector<uint8_t> bezel(16 * 16 * 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t* p = &bezel[(size_t(y) * 16 + size_t(x)) * 4];
            // Bezel bytes are in the order R, G, B, A, while the CPU pictures are 32-bit words
            // with alpha on top and blue lowest.
            p[0] = uint8_t(x * 16), p[1] = uint8_t(y * 16), p[2] = 160, p[3] = 255;
        }
    const auto vram = [] { gl_renderer_present_vram(0, 0, 160, 120, 0, 0); };
    // The mode is read when the present runs and not when the lambda is made, so one lambda serves
    // every case after its setter has run.
    const auto vram_aa = [] { gl_renderer_present_vram(512, 0, 320, 240, int(gl_renderer_post_aa()), 0); };
    // With 0 as the fifth argument the 200 lines fill all 240 rows. The test of short pictures
    // passes 1 there and gets a height in proportion to 240 lines.
    const auto cpu = [&movie] { gl_renderer_present(movie.data(), 80, 200, 1, 0, 0); };
    struct Case {
        const char* golden;
        std::function<void()> set;
        std::function<void()> present;
    } cases[] = {
        {"present_plain", [] {}, vram},
        {"present_scanlines", [] { gl_renderer_set_scanlines(1, 0.6f); }, vram},
        {"present_gamma", [] { gl_renderer_set_post_gamma(1.8f); }, vram},
        {"present_chroma",
         [] {
             gl_renderer_set_fmv_filter(1);
             gl_renderer_note_present_depth24(1);
             gl_renderer_set_fmv_chroma_smoothing(1);
         },
         cpu},
        {"present_film_nearest", [] { gl_renderer_set_fmv_filter(0); }, cpu},
        {"present_film_linear", [] { gl_renderer_set_fmv_filter(1); }, cpu},
        {"present_film_sharp", [] { gl_renderer_set_fmv_filter(2); }, cpu},
        {"present_film_sharper", [] { gl_renderer_set_fmv_filter(3); }, cpu},
        {"present_bezel",
         [&bezel] {
             // At 1:1 the picture is 240 x 240 in the 320 x 240 window, which leaves 40 columns on
             // each side for the bezel to show in.
             gl_renderer_set_display_aspect(1, 1);
             // An assertion inside a lambda leaves only the lambda. The case then goes on and its
             // golden comparison still runs.
             ASSERT_EQ(gl_renderer_set_bezel(bezel.data(), 16, 16), 1);
         },
         vram},
        {"present_post_aa_off", [] { gl_renderer_set_post_aa(0); }, vram_aa},
        {"present_post_aa_standard", [] { gl_renderer_set_post_aa(1); }, vram_aa},
        {"present_post_aa_high", [] { gl_renderer_set_post_aa(2); }, vram_aa},
        {"present_post_aa_pillarboxed",
         [] {
             // The 320 source columns now land on 240 window columns, so post-AA is also seen on a
             // picture that is narrowed and does not start at the window's edge.
             gl_renderer_set_post_aa(1);
             gl_renderer_set_display_aspect(1, 1);
         },
         vram_aa},
    };
    resize(320, 240);
    const fs::path dir = karvo_test::source_dir() / "tests/gl/golden";
    const char* update = std::getenv("KARVO_UPDATE_GOLDENS");
    const char* keep = std::getenv("KARVO_GL_SHOT_DIR");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        c.set();
        // A change of settings must reach the screenshot, so the present is forced and cannot be
        // skipped as unchanged.
        gl_renderer_invalidate_present();
        const karvo_e2e::Frame f = shoot(c.present);
        // Back to the plain settings for the next case.
        gl_renderer_set_scanlines(0, 0.5f);
        gl_renderer_set_post_gamma(1.0f);
        gl_renderer_set_fmv_filter(0);
        gl_renderer_set_fmv_chroma_smoothing(0);
        gl_renderer_note_present_depth24(0);
        gl_renderer_set_post_aa(0);
        gl_renderer_set_display_aspect(4, 3);
        gl_renderer_set_bezel(nullptr, 0, 0);
        // The assertions come after all the resets. A failed one leaves the test at once, and
        // TearDown would not put back the film filter, chroma smoothing or depth note.
        ASSERT_EQ(f.width, 320u);
        ASSERT_EQ(f.height, 240u);
        const fs::path path = dir / (std::string(c.golden) + ".png");
        // Written before the comparison, so the picture is there to look at when the golden does
        // not match.
        if (keep) karvo_e2e::write_png(fs::path(keep) / (std::string(c.golden) + ".png"), f);
        // Only a value that starts with 1 rewrites the goldens. The new file is read back and
        // compared below like any other, so an update also shows that it can be read.
        if (update && update[0] == '1') {
            ASSERT_TRUE(karvo_e2e::write_png(path, f));
        }
        karvo_e2e::Frame want;
        ASSERT_TRUE(karvo_e2e::read_png(path, want)) << "missing golden " << path;
        ASSERT_EQ(want.width, f.width);
        ASSERT_EQ(want.height, f.height);
        // Counts single channel values and not pixels, so one wrong pixel may add up to three.
        size_t off = 0;
        for (size_t i = 0; i < f.rgb.size(); ++i)
            if (std::abs(int(f.rgb[i]) - int(want.rgb[i])) > 2) ++off;
        EXPECT_EQ(off, 0u) << off << " channel values differ from " << path;
    }
}

// Post-AA under the edge mark (a first pass marks the pixels with work, the
// pass runs only there) shows exactly what the one pass over every pixel
// shows, in both modes, shown 1:1 and magnified.
TEST_F(GlPresent, masked_post_aa_draws_exactly_what_the_one_pass_draws) {
    // Horizontal stripes, a flat block, a steep diagonal band, a slope and long shallow steps give
    // the mark edges of several kinds, along with flat areas where it has no work to find.
    for (int y = 0; y < 240; y += 6) fill(0, y, 320, 3, rgb15(y, 255 - y, 40));
    fill(40, 30, 90, 120, rgb15(250, 250, 250));
    for (int y = 0; y < 200; ++y) fill(150 + y / 2, 20 + y, 24, 1, rgb15(0, 0, 255));
    for (int y = 0; y < 240; ++y) fill(0, y, std::min(320, y * 3 / 5 + 1), 1, rgb15(0, 0, 0));
    for (int y = 200; y < 240; ++y) fill(320 - (239 - y) * 8, y, (239 - y) * 8, 1, rgb15(255, 255, 0));
    struct Case {
        int W, H;
        unsigned mode;
    } cases[] = {{320, 240, 1}, {320, 240, 2}, {800, 600, 1}, {800, 600, 2}};
    // The picture is 320 x 240, so the first two rows show it 1:1 and the 800 x 600 ones magnify
    // it 2.5 times.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " mode " + std::to_string(c.mode));
        resize(c.W, c.H);
        gl_renderer_set_post_aa(c.mode);
        const auto present = [&c] { gl_renderer_present_vram(0, 0, 320, 240, int(c.mode), 0); };
        glr::post_aa_masked_for_tests(0);
        gl_renderer_invalidate_present();
        // The counter must stand still for the single pass and grow by one for the marked pass.
        // Otherwise the comparison could hold merely because both pictures took the same path.
        const uint64_t masked = glr::post_aa_masked_passes();
        const karvo_e2e::Frame one = shoot(present);
        EXPECT_EQ(glr::post_aa_masked_passes(), masked);
        glr::post_aa_masked_for_tests(1);
        gl_renderer_invalidate_present();
        const karvo_e2e::Frame marked = shoot(present);
        EXPECT_EQ(glr::post_aa_masked_passes(), masked + 1) << "the window has no depth for the mark";
        // The lambda still passes c.mode, so it is the setting that turns the effect off here. The
        // picture without it proves that the two equal ones were really changed by post-AA.
        gl_renderer_set_post_aa(0);
        gl_renderer_invalidate_present();
        const karvo_e2e::Frame plain = shoot(present);
        ASSERT_FALSE(one.rgb.empty());
        EXPECT_FALSE(one.rgb == plain.rgb) << "post-AA changed nothing";
        size_t off = 0;
        for (size_t i = 0; i < one.rgb.size() && i < marked.rgb.size(); ++i) off += one.rgb[i] != marked.rgb[i];
        EXPECT_EQ(off, 0u) << off << " channel values differ";
        EXPECT_EQ(one.rgb.size(), marked.rgb.size());
    }
    // Leaves the marked pass on for the tests that follow, since TearDown does not touch this
    // switch.
    glr::post_aa_masked_for_tests(1);
}

TEST_F(GlPresent, the_osd_is_placed_and_scaled_by_the_window_height) {
    struct Case {
        // n is the factor by which the image is enlarged and m its distance from the left and top
        // edges. In all three rows the margin is 8 x n.
        int W, H, n, m;
    } cases[] = {{640, 400, 1, 8}, {1440, 1080, 2, 16}, {640, 4320, 8, 64}};
    for (const Case& c : cases) {
        resize(c.W, c.H);
        host_osd_push("OSD", 60000);
        const uint32_t* img = nullptr;
        int w = 0, h = 0;
        ASSERT_EQ(host_osd_image(&img, &w, &h), 1);
        ASSERT_NE(img, nullptr);
        const uint32_t first = img[0], last = img[size_t(w) * h - 1];
        const karvo_e2e::Frame f = shoot([] { gl_renderer_present_blank(); });
        ASSERT_EQ(int(f.height), c.H);
        auto rgb_of = [](uint32_t argb) { return std::vector<int>{int(argb >> 16 & 255), int(argb >> 8 & 255), int(argb & 255)}; };
        auto at = [&](int x, int y) {
            const uint8_t* p = px(f, x, y);
            return std::vector<int>{p[0], p[1], p[2]};
        };
        // The image's first pixel becomes an n x n block that starts at (m, m), and its last pixel
        // ends at m + w x n - 1 across and m + h x n - 1 down. Checking both corners fixes
        // position and scale together, and the black pixel just before the first corner shows that
        // the image does not start early.
        EXPECT_EQ(at(c.m, c.m), rgb_of(first)) << "height " << c.H;
        EXPECT_EQ(at(c.m + w * c.n - 1, c.m + h * c.n - 1), rgb_of(last)) << "height " << c.H;
        EXPECT_EQ(at(c.m - 1, c.m - 1), (std::vector<int>{0, 0, 0})) << "height " << c.H;
        host_osd_reset_for_tests();
    }
}

// The rewind panel over the bottom of the window: at slide 0 (just opened)
// nothing of it shows yet, at slide 1 its 640 x 176 image fills the bottom
// rows of a 640 x 480 window pixel for pixel.
TEST_F(GlPresent, the_rewind_panel_slides_in_from_the_bottom) {
    resize(640, 480);
    psx_rewind_reset_for_tests();
    psx_rewind_set_enabled(1);
    psx_rewind_set_depth(50);
    psx_rewind_set_interval(1);
    psx_rewind_configure(0x1234u, 0x80010000u);
    ASSERT_EQ(psx_rewind_toggle(), 1);
    host_osd_reset_for_tests();  // the panel's own notice is the OSD test's business
    struct Case {
        uint32_t now_ms;
        float slide;
    } cases[] = {{1000, 0.0f}, {1180, 1.0f}};
    // Time is passed in, so no real waiting is needed. The first tick after opening starts the
    // slide at 0, and 180 ms later the panel is fully out.
    for (const Case& c : cases) {
        psx_rewind_present_tick(c.now_ms);
        ASSERT_FLOAT_EQ(psx_rewind_slide(), c.slide);
        const uint32_t* img = nullptr;
        int w = 0, h = 0;
        const int shown = psx_rewind_overlay_image(&img, &w, &h);
        ASSERT_EQ(shown, c.slide > 0 ? 1 : 0) << "no image while the panel is out of sight";
        if (shown) {
            ASSERT_EQ(w, 640);
            ASSERT_EQ(h, 176);
        }
        const karvo_e2e::Frame f = shoot([] { gl_renderer_present_blank(); });
        ASSERT_EQ(f.width, 640u);
        ASSERT_EQ(f.height, 480u);
        // The first window row the panel covers: 480 - 176 = 304 when it is out, and 480 at slide
        // 0. In that case every row counts as above the panel and the missing image is never read.
        const int top = 480 - int(176 * c.slide + 0.5f);
        size_t lit_above = 0, lit_panel = 0, wrong = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                const uint8_t* p = px(f, x, y);
                if (y < top) {
                    lit_above += (p[0] | p[1] | p[2]) != 0;
                    continue;
                }
                // Window row top shows row 0 of the image. The image is packed as 0xAARRGGBB, so
                // the channels are taken apart before they are compared with the frame's bytes.
                const uint32_t argb = img[size_t(y - top) * 640 + size_t(x)];
                lit_panel += (argb & 0xFFFFFFu) != 0;
                if (p[0] != (argb >> 16 & 255) || p[1] != (argb >> 8 & 255) || p[2] != (argb & 255)) ++wrong;
            }
        EXPECT_EQ(lit_above, 0u) << "slide " << c.slide;
        EXPECT_EQ(wrong, 0u) << "slide " << c.slide;
        if (shown) {
            // An all-black image over a blank window would also match pixel for pixel. Asking for
            // more than 10000 lit pixels of the 112640 rules that out.
            EXPECT_GT(lit_panel, 10000u) << "the panel has a picture";
        }
    }
    // TearDown knows nothing of the panel. Left open it would cover the bottom of the window in
    // later tests.
    psx_rewind_reset_for_tests();
}

TEST_F(GlPresent, a_burst_writes_numbered_frames_and_reports_once) {
    resize(64, 48);
    // The variable takes effect through the settings reset on the next line, so the order matters.
    // TearDown undoes both.
    setenv("PSX_PRESENT_SHOT_BURST", "3", 1);
    glr::shot_settings_reset();
    const uint32_t seq = present_shot_seq();
    ASSERT_EQ(present_shot_request("burst"), 1);
    gl_renderer_present_blank();
    gl_renderer_present_blank();
    // A burst counts as one screenshot: the sequence number stays put until the third and last
    // frame is written, then moves on by one.
    EXPECT_EQ(present_shot_seq(), seq) << "reported before the burst ended";
    gl_renderer_present_blank();
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1);
    for (const char* name : {"burst_00_r_f0.png", "burst_01_r_f0.png", "burst_02_r_f0.png"}) {
        karvo_e2e::Frame f;
        EXPECT_TRUE(karvo_e2e::read_png(shots_ / name, f)) << name;
        EXPECT_EQ(f.width, 64u);
    }
    // Numbering starts at 00, so a burst of three ends at 02 and a file 03 would mean one frame
    // too many.
    EXPECT_FALSE(fs::exists(shots_ / "burst_03_r_f0.png"));
}

TEST_F(GlPresent, a_burst_longer_than_240_frames_stops_at_240) {
    resize(16, 16);
    // A length above the limit is cut to 240 and not refused, so the files are numbered 0 to 239.
    setenv("PSX_PRESENT_SHOT_BURST", "500", 1);
    glr::shot_settings_reset();
    const uint32_t seq = present_shot_seq();
    ASSERT_EQ(present_shot_request("long"), 1);
    // One present short of the limit, so the burst must still be open afterwards. The next present
    // closes it.
    for (int i = 0; i < 239; ++i) gl_renderer_present_blank();
    EXPECT_EQ(present_shot_seq(), seq);
    gl_renderer_present_blank();
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_TRUE(fs::exists(shots_ / "long_239_r_f0.png"));
    EXPECT_FALSE(fs::exists(shots_ / "long_240_r_f0.png"));
}

TEST_F(GlPresent, a_screenshot_that_cannot_be_written_reports_failure_and_leaves_no_file) {
    // The screenshots folder is a file: nothing can be created inside it.
    const fs::path blocked = shots_ / "blocked";
    { FILE* f = std::fopen(blocked.c_str(), "wb"); ASSERT_NE(f, nullptr); std::fclose(f); }
    present_shot_set_folder_for_tests(blocked);
    const uint32_t seq = present_shot_seq();
    ASSERT_EQ(present_shot_request("x.png"), 1);
    // The error output of the failed write is caught and dropped, since the failure is expected
    // here.
    testing::internal::CaptureStderr();
    gl_renderer_present_blank();
    testing::internal::GetCapturedStderr();
    // A failure still ends the request: the sequence number moves on and only the ok flag tells
    // the difference. A caller waiting for the number to change is therefore not left waiting.
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 0);
    setenv("PSX_PRESENT_SHOT_BURST", "2", 1);
    glr::shot_settings_reset();
    ASSERT_EQ(present_shot_request("b"), 1);
    testing::internal::CaptureStderr();
    gl_renderer_present_blank();
    gl_renderer_present_blank();
    testing::internal::GetCapturedStderr();
    // Counted from the start of the test: one for the single screenshot and one for the whole
    // burst of two frames.
    EXPECT_EQ(present_shot_seq(), seq + 2);
    EXPECT_EQ(present_shot_ok(), 0);
    // The folder holds nothing but the file made above, so neither attempt left a partial picture
    // next to it.
    for (const auto& e : fs::directory_iterator(shots_)) EXPECT_EQ(e.path().filename(), "blocked");
}

TEST_F(GlPresent, a_bezel_fills_the_bars_and_one_past_the_gpu_limit_is_refused) {
    resize(1280, 720);
    std::vector<uint8_t> bezel(4 * 4 * 4, 0);
    for (size_t i = 0; i < bezel.size(); i += 4) {
        bezel[i + 2] = 255;  // blue
        bezel[i + 3] = 255;
    }
    ASSERT_EQ(gl_renderer_set_bezel(bezel.data(), 4, 4), 1);
    EXPECT_EQ(gl_renderer_has_bezel(), 1);
    const karvo_e2e::Frame f = shoot([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); });
    // The picture covers columns 160 to 1119, so column 40 lies in the left pillar and 640 in the
    // picture. VRAM is all zero, so blue at the second point could only come from the bezel.
    EXPECT_GT(px(f, 40, 360)[2], 200) << "the bezel shows in the pillar";
    EXPECT_EQ(px(f, 640, 360)[2], 0) << "the picture covers the bezel";
    GlScaleInfo info{};
    ASSERT_EQ(gl_renderer_scale_info(&info), 1);
    // One column more than the limit and a single row, which keeps the buffer small. The refusal
    // also removes the bezel that was set before, as the check after it shows.
    std::vector<uint8_t> big(size_t(info.gpu_max_dim + 1) * 4, 255);
    EXPECT_EQ(gl_renderer_set_bezel(big.data(), info.gpu_max_dim + 1, 1), 0);
    EXPECT_EQ(gl_renderer_has_bezel(), 0);
    EXPECT_EQ(gl_renderer_set_bezel(nullptr, 0, 0), 1);
}

TEST_F(GlPresent, window_mode_presents_from_its_tile) {
    gl_renderer_shutdown();
    // The variable has to be set while the context is created, so the one from SetUp is shut down
    // first. It is removed right after, so that later contexts in this process are not made with
    // it.
    setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    std::memset(g_vram, 0, sizeof g_vram);
    GL_BACKEND.init(g_vram);
    GL_BACKEND.set_scale(2);
    testing::internal::CaptureStdout();
    const int ok = gl_renderer_init_context(win_);
    const std::string log = testing::internal::GetCapturedStdout();
    unsetenv("PSX_GL_HIRES_WINDOW");
    ASSERT_EQ(ok, 1) << log;
    GlScaleInfo info{};
    ASSERT_EQ(gl_renderer_scale_info(&info), 1);
    // Without this assertion the test would also pass on the ordinary path and prove nothing about
    // the windowed one.
    ASSERT_EQ(info.hiwin, 1) << log;
    fill(0, 0, 320, 120, rgb15(255, 0, 0));
    fill(0, 120, 320, 120, rgb15(0, 0, 255));
    const karvo_e2e::Frame f = shoot([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); });
    // At 4:3 the picture fills the 640 x 480 window and the colours meet at row 240, so rows 100
    // and 380 lie inside the red and the blue half.
    EXPECT_GT(px(f, 320, 100)[0], 200);
    EXPECT_GT(px(f, 320, 380)[2], 200);
    EXPECT_LT(px(f, 320, 380)[0], 50);
}

// Each combination of filter and effects draws with its own specialised
// program; the one program with the same settings is the reference, pixel
// for pixel, and the held picture repeats the shown one exactly.
TEST_F(GlPresent, specialised_present_programs_draw_exactly_what_the_one_program_draws) {
    struct Case {
        const char* name;
        int scale;
        float gamma;
        int scanlines;
        unsigned post_aa;
    } vram_cases[] = {
        {"plain", 1, 1.0f, 0, 0},        {"gamma", 1, 2.0f, 0, 0},         {"scanlines", 1, 1.0f, 1, 0},
        {"post-AA", 1, 1.0f, 0, 2},      {"all", 1, 1.6f, 1, 1},           {"area resolve", 4, 1.0f, 0, 0},
        {"area, gamma and scanlines", 4, 0.7f, 1, 1},
    };
    auto picture = [this] {
        for (int y = 0; y < 480; y += 6) fill(0, y, 640, 3, rgb15(y / 2, 255 - y / 2, 40));
        fill(100, 50, 160, 190, rgb15(250, 250, 250));
        for (int y = 0; y < 200; ++y) fill(300 + y, 200 + y, 30, 1, rgb15(0, 0, 255));
    };
    // Shoots the same present with the one program, then with the specialised one, then holds the
    // last picture. There must be no invalidation before the hold, because that would drop the
    // picture it is to repeat. The switch is left on the specialised programs.
    auto both = [this](const char* name, const std::function<void()>& present) {
        glr::present_programs_for_tests(0);
        gl_renderer_invalidate_present();
        const karvo_e2e::Frame one = shoot(present);
        glr::present_programs_for_tests(1);
        gl_renderer_invalidate_present();
        const karvo_e2e::Frame own = shoot(present);
        const karvo_e2e::Frame held = shoot([] { EXPECT_EQ(gl_renderer_present_hold_last(), 1); });
        ASSERT_FALSE(one.rgb.empty()) << name;
        EXPECT_TRUE(one.rgb == own.rgb) << name << ": the specialised program drew other pixels";
        EXPECT_TRUE(own.rgb == held.rgb) << name << ": the held picture differs from the shown one";
    };
    resize(800, 600);
    int scale = 1;
    for (const Case& c : vram_cases) {
        // The scale is set before the context is created, so a new value means a full rebuild.
        // Rows with equal scale stand together in the table to save rebuilds.
        if (c.scale != scale) {
            gl_renderer_shutdown();
            GL_BACKEND.init(g_vram);
            GL_BACKEND.set_scale(c.scale);
            testing::internal::CaptureStdout();
            const int ok = gl_renderer_init_context(win_);
            const std::string log = testing::internal::GetCapturedStdout();
            ASSERT_EQ(ok, 1) << log;
            // The interval set in SetUp belonged to the context that was just shut down.
            gl_renderer_set_swap_interval(0);
            scale = c.scale;
        }
        // Drawn again for every case, so it is also there after the context has been rebuilt.
        picture();
        gl_renderer_set_post_gamma(c.gamma);
        gl_renderer_set_scanlines(c.scanlines, 0.6f);
        gl_renderer_set_post_aa(c.post_aa);
        // At scale 4 the 640 columns are 2560 pixels shown on 800, a ratio of 3.2, well past the
        // 1.25 at which the area resolve starts. At scale 1 the 320 columns are magnified and it
        // stays out.
        const int w = c.scale > 1 ? 640 : 320, h = c.scale > 1 ? 480 : 240;
        both(c.name, [&] { gl_renderer_present_vram(0, 0, w, h, int(c.post_aa), 0); });
    }
    gl_renderer_set_post_aa(0);
    // CPU pictures: every film filter, chroma smoothing, gamma and scanlines.
    std::vector<uint32_t> cpu(size_t(320) * 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            cpu[size_t(y) * 320 + x] = 0xFF000000u | uint32_t((x * 7) & 255) << 16 | uint32_t((y * 5) & 255) << 8 |
                                       uint32_t(((x ^ y) & 16) ? 230 : 20);
    // Marks the source as 24-bit for the chroma cases. It stays set for the whole loop, so the
    // cases without smoothing differ only in that setting.
    gl_renderer_note_present_depth24(1);
    // Four filters, smoothing on and off, and effects on and off make 16 combinations, each shot
    // three times by the lambda above.
    for (unsigned filter = 0; filter <= 3; ++filter)
        for (int chroma = 0; chroma <= 1; ++chroma)
            for (int effects = 0; effects <= 1; ++effects) {
                gl_renderer_set_fmv_filter(filter);
                gl_renderer_set_fmv_chroma_smoothing(chroma);
                gl_renderer_set_post_gamma(effects ? 1.8f : 1.0f);
                gl_renderer_set_scanlines(effects, 0.4f);
                const std::string name = "film filter " + std::to_string(filter) + (chroma ? ", chroma" : "") +
                                         (effects ? ", gamma and scanlines" : "");
                both(name.c_str(), [&] { gl_renderer_present(cpu.data(), 320, 240, 1, 0, 0); });
            }
    // Gamma, scanlines and post-AA are put back by TearDown, but these three settings are not.
    gl_renderer_set_fmv_filter(0);
    gl_renderer_set_fmv_chroma_smoothing(0);
    gl_renderer_note_present_depth24(0);
}

TEST_F(GlPresent, high_resolution_capture_honours_the_pitch) {
    fill(0, 0, 4, 2, rgb15(255, 0, 0));
    // The pitch is in bytes: 8 x 4 = 32 per row, of which the four captured pixels fill 16. The
    // known value in the rest shows whether the padding is written, and the second row has to
    // start at word 8.
    std::vector<uint32_t> out(8 * 2, 0x12345678u);
    EXPECT_EQ(gl_renderer_capture_display_hires(out.data(), 8 * 4, 0, 0, 4, 2), 8);
    auto red = [](uint32_t p) { return (p >> 24) == 0xFF && (p >> 16 & 255) > 240 && (p & 0xFFFF) < 0x0A0A; };
    EXPECT_TRUE(red(out[0])) << std::hex << out[0];
    EXPECT_EQ(out[4], 0x12345678u) << "the pitch padding was written";
    EXPECT_TRUE(red(out[8])) << std::hex << out[8];
    // 12 bytes cannot hold a row of four pixels, which needs 16, so the capture is refused with 0,
    // as is a null buffer.
    EXPECT_EQ(gl_renderer_capture_display_hires(out.data(), 4 * 4 - 4, 0, 0, 4, 2), 0) << "pitch too small";
    EXPECT_EQ(gl_renderer_capture_display_hires(nullptr, 64, 0, 0, 4, 2), 0);
}

}  // namespace
