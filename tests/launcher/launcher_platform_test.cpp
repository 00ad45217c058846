// The launcher window platform: the sizing passes and the metrics as
// arithmetic; boot timing lines; images and the colour key in memory; then,
// in a window on a private Xvfb (skipped without Xvfb), opening at the forced
// usable area, textures read back from GL, and closing twice.
#include "launcher/launcher_platform.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "platform/env.h"
#include "platform/sdl/psx_sdl.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

namespace {

TEST(LauncherPlatformFit, the_first_pass_fits_the_wanted_size_to_the_usable_area) {
    struct Case {
        // Wanted size, usable area, expected size. The room is the usable area less 64 each way,
        // so 1024 x 700 leaves 960 x 636, and the smaller of 960/1100 and 636/880 scales both
        // sides. The minimum of 820 x 600 is applied per side and only where the room reaches it:
        // a room 736 wide leaves 640 as it is.
        int ww, wh, uw, uh, w, h;
    } cases[] = {
        {1100, 880, 1024, 700, 820, 636},    // factor 636/880 gives 795 x 636, then widened
        {1100, 880, 1984, 1144, 1100, 880},  // fits
        {1100, 880, 1200, 600, 820, 536},    // 536/880: 670 wide, widened; rooms under 600 keep the height
        {640, 480, 800, 600, 640, 480},      // fits, and the room is too small to widen
        {1100, 880, 60, 900, 1100, 880},     // no room at all: no fitting
        {2000, 100, 1064, 700, 1000, 600},   // 0.5 leaves 50 high: raised to 600
    };
    for (const Case& c : cases) {
        // Both outputs must be written even when nothing is fitted, as in the case with 60 usable
        // pixels, where the wanted size comes back.
        int w = 0, h = 0;
        launcher_platform_fit_first(c.ww, c.wh, c.uw, c.uh, &w, &h);
        EXPECT_EQ(w, c.w) << c.ww << "x" << c.wh << " on " << c.uw << "x" << c.uh;
        EXPECT_EQ(h, c.h) << c.ww << "x" << c.wh << " on " << c.uw << "x" << c.uh;
    }
}

// The size is multiplied by the scale, cut to the usable area less the borders and a 16-pixel
// margin on each side, then centred with its borders. Width and height are cut separately here:
// 1100 x 880 becomes 992 x 668, which does not keep the proportions.
TEST(LauncherPlatformFit, the_second_pass_scales_fits_and_places_inside_the_borders) {
    const SDL_Rect usable{0, 0, 1024, 700};
    // An origin other than zero shows that the placement adds it: x is 100 + (1920 - 1100) / 2 =
    // 510.
    const SDL_Rect big{100, 50, 1920, 1080};
    struct Case {
        int ww, wh;
        float s;
        const SDL_Rect* usable;
        // The position is that of the client area, inside the borders. With 30 on top and 4
        // elsewhere the outer height is 914, so y is 50 + (1080 - 914) / 2 + 30 = 163. With the
        // huge borders of the last case the centring offset would be negative; it counts as 0,
        // which leaves just the borders, 600 and 300.
        int top, left, bottom, right;
        // In order: width, height, maximize, has_position, x, y. maximize is set only where the
        // size had to be cut, and there is no position without a usable area.
        LauncherWindowPlacement want;
    } cases[] = {
        {1100, 880, 1.0f, nullptr, 0, 0, 0, 0, {1100, 880, false, false, 0, 0}},
        {1100, 880, 2.0f, nullptr, 0, 0, 0, 0, {2200, 1760, false, false, 0, 0}},
        {1100, 880, 1.0f, &usable, 0, 0, 0, 0, {992, 668, true, true, 16, 16}},
        {1100, 880, 1.0f, &big, 0, 0, 0, 0, {1100, 880, false, true, 510, 150}},
        {1100, 880, 1.0f, &big, 30, 4, 4, 4, {1100, 880, false, true, 510, 163}},
        {800, 600, 0.0f, &usable, 20, 2, 2, 2, {800, 600, false, true, 112, 59}},  // s 0 counts as 1
        {1100, 880, 1.0f, &usable, 300, 600, 300, 600, {1100, 880, false, true, 600, 300}},  // no room: as is
    };
    for (const Case& c : cases) {
        const LauncherWindowPlacement p =
            launcher_platform_fit_second(c.ww, c.wh, c.s, c.usable, c.top, c.left, c.bottom, c.right);
        EXPECT_EQ(p.width, c.want.width) << c.ww << " s " << c.s;
        EXPECT_EQ(p.height, c.want.height) << c.ww << " s " << c.s;
        EXPECT_EQ(p.maximize, c.want.maximize) << c.ww << " s " << c.s;
        EXPECT_EQ(p.has_position, c.want.has_position) << c.ww << " s " << c.s;
        // Without a position x and y carry no meaning, so they are not compared.
        if (c.want.has_position) {
            EXPECT_EQ(p.x, c.want.x) << c.ww << " s " << c.s;
            EXPECT_EQ(p.y, c.want.y) << c.ww << " s " << c.s;
        }
    }
}

// The logical size is the pixel size divided by the scale and rounded down: 1001 and 800 at a
// scale of 3 give 333 and 266. An ignored forced value leaves the scale to the density argument.
TEST(LauncherPlatformMetrics, forced_scales_outside_one_to_four_are_ignored) {
    struct Case {
        int w, h, pw, ph;
        // The density, used when no scale is forced; 0 counts as 1.
        float d;
        const char* force;
        // The ratio is window width over logical width, not pixel width over window width. The
        // high-density case shows it: 2000 pixels at scale 2 are 1000 logical units in a window
        // 1000 wide, so the ratio is 1.
        float scale, ratio;
        int lw, lh;
    } cases[] = {
        {1000, 800, 1000, 800, 1.0f, nullptr, 1.0f, 1.0f, 1000, 800},
        {1000, 800, 1000, 800, 1.0f, "1", 1.0f, 1.0f, 1000, 800},
        {1000, 800, 1000, 800, 1.0f, "5", 1.0f, 1.0f, 1000, 800},
        {1000, 800, 1000, 800, 1.0f, "2.5", 2.5f, 2.5f, 400, 320},
        {1000, 800, 1000, 800, 0.0f, "", 1.0f, 1.0f, 1000, 800},
        {1000, 800, 1000, 800, 0.0f, "2", 2.0f, 2.0f, 500, 400},
        {1000, 800, 2000, 1600, 2.0f, nullptr, 2.0f, 1.0f, 1000, 800},  // a high-density backing
        {1001, 800, 1001, 800, 1.0f, "3", 3.0f, 1001.0f / 333.0f, 333, 266},
    };
    for (const Case& c : cases) {
        // No window is needed, because the function takes the sizes as arguments and only fills in
        // the fields.
        LauncherPlatform p{};
        launcher_platform_compute_metrics(&p, c.w, c.h, c.pw, c.ph, c.d, c.force);
        const char* f = c.force ? c.force : "(unset)";
        EXPECT_FLOAT_EQ(p.ui_scale, c.scale) << f;
        EXPECT_FLOAT_EQ(p.pixel_ratio, c.ratio) << f;
        EXPECT_EQ(p.logical_width, c.lw) << f;
        EXPECT_EQ(p.logical_height, c.lh) << f;
        EXPECT_EQ(p.pixel_width, c.pw) << f;
    }
}

// A refused text leaves 0 in both outputs, even if one of its numbers is good, as in "1024x" and
// "0x700".
TEST(LauncherPlatformMetrics, usable_sizes_parse_only_with_both_values_above_zero) {
    struct Case {
        const char* text;
        bool ok;
        int w, h;
    } cases[] = {{"1024x700", true, 1024, 700},
                 {"0x700", false, 0, 0},
                 {"1024x", false, 0, 0},
                 {"x", false, 0, 0},
                 {"", false, 0, 0},
                 {nullptr, false, 0, 0},
                 {"-5x9", false, 0, 0}};
    for (const Case& c : cases) {
        int w = 0, h = 0;
        EXPECT_EQ(launcher_platform_parse_size(c.text, &w, &h), c.ok) << (c.text ? c.text : "(null)");
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

// Runs the given marks under the two switches, where null means unset, and returns what they
// printed to standard error. Both resets must come after the variables are set and before the
// first mark, so that the switches are read anew and the clock starts with that mark. The same
// cleanup at the end keeps the switches from reaching later tests.
std::string boot_lines(const char* psx, const char* vav, const std::vector<const char*>& labels) {
    auto put = [](const char* name, const char* v) {
        if (v)
            ::setenv(name, v, 1);
        else
            ::unsetenv(name);
    };
    put("PSX_LAUNCHER_BOOT_TIMING", psx);
    put("VAV_BOOT_TIMING", vav);
    platform::env_reset_cache_for_tests();
    launcher_boot_timing_reset_for_tests();
    testing::internal::CaptureStderr();
    for (const char* l : labels) launcher_boot_timing_mark(l);
    std::string out = testing::internal::GetCapturedStderr();
    ::unsetenv("PSX_LAUNCHER_BOOT_TIMING");
    ::unsetenv("VAV_BOOT_TIMING");
    platform::env_reset_cache_for_tests();
    launcher_boot_timing_reset_for_tests();
    return out;
}

// "00" is off just like "0", while a word such as "yes" is on. An empty launcher switch does not
// silence the other one.
TEST(LauncherBootTiming, marks_print_only_when_a_switch_is_on) {
    EXPECT_EQ(boot_lines(nullptr, nullptr, {"a"}), "");
    EXPECT_EQ(boot_lines(nullptr, "0", {"a"}), "");
    EXPECT_EQ(boot_lines(nullptr, "00", {"a"}), "");
    EXPECT_EQ(boot_lines("0", "1", {"a"}), "");  // the launcher's own switch wins when set
    EXPECT_EQ(boot_lines("", "1", {"vui:x"}).substr(0, 14), "[boot-timing] ");
    // The first mark starts the clock, so its line is known to the last digit. The time of the
    // second varies, so only its end is checked: a null label is printed as "?".
    const std::string two = boot_lines("yes", nullptr, {"vui:run_window:enter", nullptr});
    const size_t nl = two.find('\n');
    // Must stop the test here, since npos + 1 wraps to 0 and the next comparison would look at an
    // empty string.
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(two.substr(0, nl + 1), "[boot-timing] +    0.0 ms  total     0.0 ms  vui:run_window:enter\n");
    EXPECT_EQ(two.substr(two.size() - 2), "?\n");
}

// A pixel is cleared when no colour channel differs from the key by more than the tolerance: at 24
// the pixel with green 44 against 20 goes, and the one with blue 55 against 30 stays. Alpha takes
// no part in the comparison, so the second pixel goes in spite of its 200. The key pixel itself is
// cleared too, and a negative tolerance changes nothing.
TEST(LauncherImages, colour_key_clears_pixels_within_the_tolerance_of_the_top_left_one) {
    // Top-left key (10, 20, 30); the others differ by 0, 1, 24, 25 on one channel.
    const unsigned char src[] = {10, 20, 30, 255, 10, 20, 30, 200, 11,  20, 30, 255,
                                 10, 44, 30, 255, 10, 20, 55, 255, 250, 0,  0,  255};
    struct Case {
        int tol;
        std::vector<int> alpha;
    } cases[] = {
        {-1, {255, 200, 255, 255, 255, 255}},
        {0, {0, 0, 255, 255, 255, 255}},
        {24, {0, 0, 0, 0, 255, 255}},
        {25, {0, 0, 0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        // The function works in place, so each tolerance needs a fresh copy of the source.
        unsigned char px[sizeof src];
        std::memcpy(px, src, sizeof src);
        launcher_image_apply_colorkey(px, 3, 2, c.tol);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(px[i * 4 + 3], c.alpha[size_t(i)]) << "tolerance " << c.tol << " pixel " << i;
            // Only alpha may change; the colour bytes of a cleared pixel stay.
            EXPECT_EQ(0, std::memcmp(px + i * 4, src + i * 4, 3));
        }
    }
}

TEST(LauncherImages, png_and_tga_load_and_bad_files_give_null) {
    karvo_test::TempDir dir;
    const unsigned char rgb[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
    ASSERT_TRUE(stbi_write_png((dir / "a.png").c_str(), 2, 2, 3, rgb, 6));
    ASSERT_TRUE(stbi_write_tga((dir / "a.tga").c_str(), 2, 2, 3, rgb));
    // One row of 8193 pixels makes a well-formed PNG, so the null expected for it below comes from
    // its size and not from damaged data.
    std::vector<unsigned char> wide(8193 * 3, 7);
    ASSERT_TRUE(stbi_write_png((dir / "wide.png").c_str(), 8193, 1, 3, wide.data(), 8193 * 3));
    std::FILE* f = std::fopen((dir / "junk.png").c_str(), "wb");
    std::fputs("not a picture", f);
    std::fclose(f);
    for (const char* name : {"a.png", "a.tga"}) {
        int w = 0, h = 0;
        unsigned char* px = launcher_image_load_rgba((dir / name).c_str(), &w, &h);
        // Stops on null, because the checks after it index into the pixels.
        ASSERT_NE(px, nullptr) << name;
        EXPECT_EQ(w, 2);
        EXPECT_EQ(h, 2);
        EXPECT_EQ(px[4], 0);  // second pixel green, alpha added
        EXPECT_EQ(px[5], 255);
        EXPECT_EQ(px[7], 255);
        // Byte 12 is the red of the fourth pixel, the first one of the second row, so the rows
        // come back top first for both formats.
        EXPECT_EQ(px[12], 9);
        launcher_image_free(px);
    }
    for (const std::string& bad : {(dir / "wide.png").string(), (dir / "junk.png").string(),
                                   (dir / "missing.png").string(), std::string()}) {
        // Start at a value other than 0 to show that a failed load resets the width itself.
        int w = 5, h = 5;
        EXPECT_EQ(launcher_image_load_rgba(bad.c_str(), &w, &h), nullptr) << bad;
        EXPECT_EQ(w, 0);
    }
    // The size pointers may be null as well as the path.
    EXPECT_EQ(launcher_image_load_rgba(nullptr, nullptr, nullptr), nullptr);
}

TEST(LauncherI18n, text_passes_through_and_null_becomes_empty) {
    EXPECT_STREQ(launcher_i18n_language(), "en");
    const char* t = "Select BIOS file";
    // Compares the pointers, not the letters: the text must come back as the very same string,
    // without a copy.
    EXPECT_EQ(launcher_i18n_text(t), t);
    EXPECT_STREQ(launcher_i18n_text(nullptr), "");
}

// ---- in a window ----------------------------------------------------------

class LauncherPlatformWindow : public ::testing::Test {
protected:
    // One X server serves the whole suite. A null xvfb_ can mean that Xvfb is absent or that it
    // did not start; SetUp tells the two apart, skipping in the first case and failing with why_
    // in the second.
    static void SetUpTestSuite() {
        if (!karvo_test::XvfbDisplay::installed()) return;
        xvfb_ = new karvo_test::XvfbDisplay;
        if (!xvfb_->start(&why_, "1280x1024x24", 120)) {
            delete xvfb_;
            xvfb_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }
    // The variables must be in place before a test opens its window, since SDL picks its driver
    // and display when video starts. After a skip or a failed assertion here the test body does
    // not run.
    void SetUp() override {
        if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(xvfb_, nullptr) << why_;
        ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        ::setenv("VAV_FORCE_USABLE_BOUNDS", "1024x700", 1);
        platform::env_reset_cache_for_tests();
        pause_ = std::make_unique<karvo_test::X11LeakPause>();
    }
    // Also runs after a skip, when pause_ was never filled; resetting an empty unique_ptr does
    // nothing.
    void TearDown() override {
        ::unsetenv("VAV_FORCE_USABLE_BOUNDS");
        platform::env_reset_cache_for_tests();
        pause_.reset();
    }
    inline static karvo_test::XvfbDisplay* xvfb_ = nullptr;
    inline static std::string why_;
    std::unique_ptr<karvo_test::X11LeakPause> pause_;
};

TEST_F(LauncherPlatformWindow, opens_fitted_to_the_forced_area_loads_textures_and_closes_twice) {
    LauncherPlatform p;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(launcher_platform_open(&p, "Launcher test", 1100, 880));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[launcher] SDL runtime 2."), std::string::npos) << err;
    ASSERT_NE(p.window, nullptr);
    ASSERT_NE(p.context, nullptr);
    // No window manager: the second pass leaves 992 x 668 (1024 x 700 less the
    // 16-pixel margins) at (16, 16).
    for (int i = 0; i < 100 && p.pixel_width != 992; ++i) {
        // X11 reports a new size through events, some time after it was asked for. Each round
        // takes in the events, waits and measures again, for about half a second at most; if the
        // size never comes, the checks below fail.
        SDL_PumpEvents();
        SDL_Delay(5);
        launcher_platform_refresh_metrics(&p);
    }
    EXPECT_EQ(p.pixel_width, 992);
    EXPECT_EQ(p.pixel_height, 668);
    EXPECT_EQ(p.logical_width, 992);
    EXPECT_FLOAT_EQ(p.ui_scale, 1.0f);
    EXPECT_FLOAT_EQ(p.pixel_ratio, 1.0f);

    karvo_test::TempDir dir;
    // Key colour top-left (40, 40, 40); a near one (60, 40, 40) and a far one.
    const unsigned char rgb[] = {40, 40, 40, 60, 40, 40, 200, 10, 10, 40, 40, 40};
    ASSERT_TRUE(stbi_write_png((dir / "k.png").c_str(), 2, 2, 3, rgb, 6));
    // There is nothing to read back for the icon; the two calls only show that a real file and a
    // null path are both accepted.
    launcher_platform_set_icon(&p, (dir / "k.png").c_str());
    launcher_platform_set_icon(&p, nullptr);
    // Entry points are fetched through SDL and need the context opened above. Without them the
    // alpha that really reached the texture could not be seen.
    auto get_tex_image = reinterpret_cast<void (*)(unsigned, int, unsigned, unsigned, void*)>(
        psdl::GL_GetProcAddress("glGetTexImage"));
    auto bind = reinterpret_cast<void (*)(unsigned, unsigned)>(psdl::GL_GetProcAddress("glBindTexture"));
    ASSERT_TRUE(get_tex_image && bind);
    struct Case {
        // The value -1 picks the plain loader in this loop and never reaches the colour-key one. A
        // negative tolerance that does reach it, -7, acts like 0, unlike in
        // launcher_image_apply_colorkey, where -1 leaves the image alone. At 24 the second pixel
        // goes too, as 60 - 40 is 20.
        int tol;  // -1: no key
        int alpha[4];
    } cases[] = {
        {-1, {255, 255, 255, 255}}, {0, {0, 255, 255, 0}}, {24, {0, 0, 255, 0}}, {-7, {0, 255, 255, 0}}};
    for (const Case& c : cases) {
        LauncherTexture t = c.tol == -1 ? launcher_texture_load((dir / "k.png").c_str())
                                        : launcher_texture_load_colorkey((dir / "k.png").c_str(), c.tol);
        ASSERT_NE(t.id, 0u);
        EXPECT_EQ(t.width, 2);
        EXPECT_EQ(t.height, 2);
        unsigned char back[16] = {};
        bind(0x0DE1 /* GL_TEXTURE_2D */, t.id);
        get_tex_image(0x0DE1, 0, 0x1908 /* GL_RGBA */, 0x1401 /* GL_UNSIGNED_BYTE */, back);
        bind(0x0DE1, 0);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(back[i * 4 + 3], c.alpha[i]) << "tolerance " << c.tol << " pixel " << i;
        // The red of the second pixel must survive even at tolerance 24, where its alpha is
        // cleared.
        EXPECT_EQ(back[4], 60);
        launcher_texture_free(&t);
        EXPECT_EQ(t.id, 0u);
        // The first call set the id to 0, so the second finds nothing to free.
        launcher_texture_free(&t);
    }
    const LauncherTexture none = launcher_texture_load((dir / "missing.png").c_str());
    EXPECT_EQ(none.id, 0u);
    EXPECT_EQ(none.width, 0);

    launcher_platform_present(&p);
    launcher_platform_close(&p);
    EXPECT_EQ(p.window, nullptr);
    EXPECT_EQ(p.context, nullptr);
    // The first close set window and context to null, and a second one must accept that.
    launcher_platform_close(&p);
}

TEST_F(LauncherPlatformWindow, scripted_hidden_runs_open_hidden_and_mark_their_boot_steps) {
    ::setenv("VAV_SCRIPT", "quit", 1);
    ::setenv("VAV_TEST_HIDDEN", "1", 1);
    ::setenv("VAV_BOOT_TIMING", "1", 1);
    platform::env_reset_cache_for_tests();
    launcher_boot_timing_reset_for_tests();
    LauncherPlatform p;
    testing::internal::CaptureStderr();
    // A null title becomes "Launcher", and a size of 0 x 0 means no wish.
    const bool opened = launcher_platform_open(&p, nullptr, 0, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    ::unsetenv("VAV_SCRIPT");
    ::unsetenv("VAV_TEST_HIDDEN");
    ::unsetenv("VAV_BOOT_TIMING");
    // The variables are removed and the caches reset before the first ASSERT, which leaves the
    // function on failure and would otherwise carry the script and hidden switches into the next
    // test.
    platform::env_reset_cache_for_tests();
    launcher_boot_timing_reset_for_tests();
    ASSERT_TRUE(opened) << err;
    EXPECT_NE(SDL_GetWindowFlags(p.window) & SDL_WINDOW_HIDDEN, 0u);
    EXPECT_STREQ(SDL_GetWindowTitle(p.window), "Launcher");
    // Without a wish nothing is fitted; SDL2 makes the window at least 1 by 1.
    int32_t lw = -1, lh = -1;
    // Starting from -1 shows that the function writes both values, even for a tiny window.
    launcher_platform_logical_size(&p, &lw, &lh);
    EXPECT_EQ(lw, p.logical_width);
    EXPECT_EQ(lh, p.logical_height);
    // The label is searched with the two spaces before it and the newline after it, so it has to
    // be the whole end of a timing line.
    const size_t begin = err.find("  vui:platform_open:begin\n");
    const size_t ready = err.find("  vui:platform_open:window+gl_ready\n");
    EXPECT_NE(begin, std::string::npos) << err;
    EXPECT_NE(ready, std::string::npos) << err;
    EXPECT_LT(begin, ready);
    launcher_platform_close(&p);
}

// An unknown driver name makes SDL's video start fail without touching the X server. The failed
// open must leave a null window and a state that can still be closed.
TEST_F(LauncherPlatformWindow, a_video_start_failure_is_logged_and_answers_false) {
    ::setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    LauncherPlatform p;
    testing::internal::CaptureStderr();
    const bool opened = launcher_platform_open(&p, "x", 640, 480);
    const std::string err = testing::internal::GetCapturedStderr();
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    EXPECT_FALSE(opened);
    // rfind with position 0 can only match at the very start, so the message has to be the first
    // thing printed.
    EXPECT_EQ(err.rfind("[launcher] SDL_Init failed: ", 0), 0u) << err;
    EXPECT_EQ(p.window, nullptr);
    launcher_platform_close(&p);
    ::setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    testing::internal::CaptureStderr();
    // The creating form reports the same failure as a null pointer. Its message is captured only
    // to keep it out of the test output.
    EXPECT_EQ(launcher_platform_create("x", 640, 480), nullptr);
    testing::internal::GetCapturedStderr();
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    launcher_platform_destroy(nullptr);
    testing::internal::CaptureStderr();
    // Opening must work again in the same process after two failed starts, so a failure may not
    // leave anything behind that blocks the next one.
    LauncherPlatform* made = launcher_platform_create("x", 640, 480);
    testing::internal::GetCapturedStderr();
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made->window, nullptr);
    // A platform from launcher_platform_create is given back with destroy, while one declared by
    // the caller, as above, is only closed.
    launcher_platform_destroy(made);
}

}  // namespace
