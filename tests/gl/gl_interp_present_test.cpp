// Interpolated presents in a shown window on a private Xvfb (skipped when
// Xvfb is not installed), paced against an injected clock: flip-aware
// duplicates, the first capture shown alone, linear, hold and
// change-adaptive blends as seen through the screenshot exchange, the sleep
// pieces of an interval and the cadence line's five-second spacing.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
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
#include "support/e2e_harness.h"
#include "support/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

uint16_t g_vram[1024 * 512];

uint16_t rgb15(int r, int g, int b) {
    return uint16_t((r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10));
}

// The injected clock: 1 MHz; every reading moves it on by 10 us (a spin
// step), a sleep by exactly what was asked.
uint64_t g_now = 1000000;
std::vector<uint32_t> g_sleeps;
uint64_t fake_now() {
    g_now += 10;
    return g_now;
}
uint64_t fake_freq() {
    return 1000000;
}
void fake_sleep(uint32_t us) {
    g_sleeps.push_back(us);
    g_now += us;
}

class GlInterp : public karvo_gl::GlWindowSuite {
protected:
    static void SetUpTestSuite() { open_window("1024x768x24", 900, "karvo interpolation test", 640, 480, psdl::kWindowOpenGL); }
    static void TearDownTestSuite() { close_window(); }
    void SetUp() override {
        if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(win_, nullptr) << why_;
        pause_ = std::make_unique<karvo_test::X11LeakPause>();
        shots_ = fs::temp_directory_path() / ("karvo_interp_" + std::to_string(::getpid()));
        fs::remove_all(shots_);
        fs::create_directories(shots_);
        present_diag_reset_for_tests();
        present_shot_set_folder_for_tests(shots_);
        host_osd_reset_for_tests();
        std::memset(g_vram, 0, sizeof g_vram);
        GL_BACKEND.init(g_vram);
        GL_BACKEND.set_scale(1);
        GL_BACKEND.set_draw_area(0, 0, 1023, 511);
        GL_BACKEND.set_draw_offset(0, 0);
        GL_BACKEND.set_mask_bits(0, 0);
        GL_BACKEND.set_semi_transparency(0, 0);
        testing::internal::CaptureStdout();
        const int r = gl_renderer_init_context(win_);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_EQ(r, 1) << log;
        gl_renderer_set_swap_interval(0);
        gl_renderer_set_display_aspect(4, 3);
        gl_renderer_invalidate_present();
        glp::interp_set_clock(fake_now, fake_freq, fake_sleep);
        g_sleeps.clear();
    }
    void TearDown() override {
        glp::interp_set_switches(glp::InterpSwitches{0, 0, 0, 0, 0, 0, 60.0, 60.0});
        glp::interp_set_clock(nullptr, nullptr, nullptr);
        gl_renderer_shutdown();
        glr::shot_settings_reset();
        present_shot_set_folder_for_tests({});
        std::error_code ec;
        fs::remove_all(shots_, ec);
        pause_.reset();
    }
    static void blend(int source, int mode, int hold, double present_hz, double guest_hz, int diag = 0) {
        glp::interp_set_switches(glp::InterpSwitches{1, source, 0, diag, mode, hold, present_hz, guest_hz});
    }
    // Paints VRAM (0,0)-(320,240) in two halves and captures it as the guest's newest picture.
    static void capture(uint16_t left, uint16_t right, int origin_y = 0, int changed = 1) {
        GL_BACKEND.fill_rect(0, origin_y, 160, 240, left);
        GL_BACKEND.fill_rect(160, origin_y, 160, 240, right);
        glr::present_flush(9798, 9799);
        const glr::PresentEnv e = glr::present_env();
        glp::interp_capture(e.hr_fbo, 0, origin_y, 320, 240, 0, 0, 0, 0, origin_y, changed);
    }
    // The first present of the next action, through the screenshot exchange.
    karvo_e2e::Frame shoot(const std::function<void()>& present) {
        const uint32_t seq = present_shot_seq();
        EXPECT_EQ(present_shot_request("shot.png"), 1) << present_shot_refusal();
        present();
        EXPECT_EQ(present_shot_seq(), seq + 1) << "the screenshot was not taken";
        karvo_e2e::Frame f;
        EXPECT_TRUE(karvo_e2e::read_png(shots_ / "shot.png", f));
        return f;
    }
    static std::vector<int> at(const karvo_e2e::Frame& f, int x, int y) {
        if (f.width == 0) return {0, 0, 0};
        const uint8_t* p = &f.rgb[(size_t(y) * f.width + size_t(x)) * 3];
        return {p[0], p[1], p[2]};
    }
    // The plain picture of a capture, presented without blending.
    karvo_e2e::Frame plain(uint16_t left, uint16_t right) {
        GL_BACKEND.fill_rect(0, 0, 160, 240, left);
        GL_BACKEND.fill_rect(160, 0, 160, 240, right);
        gl_renderer_invalidate_present();
        return shoot([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); });
    }

    fs::path shots_;
};

const uint16_t kRed = rgb15(255, 0, 0), kGreen = rgb15(0, 255, 0);

TEST_F(GlInterp, the_flip_aware_source_counts_a_repeated_frame_as_a_duplicate) {
    blend(1, 0, 0, 60, 30);
    capture(kRed, kRed, 0, 1);
    glp::InterpCounts c = glp::interp_counts();
    EXPECT_EQ(c.captures, 1u);
    EXPECT_EQ(c.valid, 1);
    capture(kRed, kRed, 0, 0);  // the same frame shown again: nothing changed, same origin
    c = glp::interp_counts();
    EXPECT_EQ(c.captures, 1u);
    EXPECT_EQ(c.duplicates, 1u);
    EXPECT_EQ(c.valid, 1);
    capture(kGreen, kGreen, 256, 0);  // a flip to the other buffer is a new frame
    c = glp::interp_counts();
    EXPECT_EQ(c.captures, 2u);
    EXPECT_EQ(c.duplicates, 1u);
    EXPECT_EQ(c.valid, 2);
    EXPECT_NE(c.cur, c.prev);

    // Following the vblank cadence, every present is a new picture.
    const glp::InterpCounts before = glp::interp_counts();
    blend(0, 0, 0, 60, 30);
    capture(kRed, kRed, 0, 0);
    capture(kRed, kRed, 0, 0);
    c = glp::interp_counts();
    EXPECT_EQ(c.captures - before.captures, 2u);
    EXPECT_EQ(c.duplicates - before.duplicates, 0u);
}

TEST_F(GlInterp, the_first_capture_is_shown_alone_until_a_second_arrives) {
    blend(0, 0, 0, 60, 30);
    capture(kRed, kRed);
    EXPECT_EQ(glp::interp_counts().valid, 1);
    const uint64_t swaps = glp::interp_counts().swaps;
    const karvo_e2e::Frame f = shoot([] { glp::interp_present_source_interval(); });
    EXPECT_EQ(glp::interp_counts().swaps - swaps, 2u) << "60 presents/s from 30 frames/s";
    const std::vector<int> c = at(f, 320, 240);
    EXPECT_GT(c[0], 240);  // the half-way blend mixes the one picture with itself
    EXPECT_LT(c[1], 10);
    EXPECT_LT(c[2], 10);
    // A 4:3 picture fills a 4:3 window: no bars.
    EXPECT_GT(at(f, 2, 2)[0], 240);
}

TEST_F(GlInterp, linear_and_hold_blends_at_four_tenths) {
    // 100 presents/s from 40 frames/s: the first present of an interval sits at 0.4.
    struct Case {
        const char* what;
        int hold;
        double want_curr;  // weight of the newest picture
    } cases[] = {{"linear", 0, 0.4}, {"hold", 1, 1.0}};
    const double full = at(plain(kRed, kRed), 320, 240)[0];  // a 5-bit channel at its top
    for (const Case& k : cases) {
        blend(0, 0, k.hold, 100, 40);
        capture(kRed, kRed);
        capture(kGreen, kGreen);
        const karvo_e2e::Frame f = shoot([] { glp::interp_present_source_interval(); });
        const std::vector<int> c = at(f, 320, 240);
        EXPECT_NEAR(c[0], full * (1.0 - k.want_curr), 2) << k.what;
        EXPECT_NEAR(c[1], full * k.want_curr, 2) << k.what;
    }
}

TEST_F(GlInterp, change_adaptive_blending_snaps_strongly_changed_pixels_to_the_previous_picture) {
    // Left half: red to green (every channel far apart); right half: two
    // greys 0.06 apart, which blend as usual.
    const uint16_t grey_a = rgb15(128, 128, 128), grey_b = rgb15(144, 144, 144);
    const karvo_e2e::Frame pa = plain(kRed, grey_a), pb = plain(kGreen, grey_b);
    const std::vector<int> a_left = at(pa, 160, 240), a_right = at(pa, 480, 240), b_right = at(pb, 480, 240);
    struct Case {
        const char* what;
        int mode;
        bool snaps;
    } cases[] = {{"change-adaptive", 1, true}, {"linear", 0, false}};
    for (const Case& k : cases) {
        blend(0, k.mode, 0, 100, 40);
        capture(kRed, grey_a);
        capture(kGreen, grey_b);
        const karvo_e2e::Frame f = shoot([] { glp::interp_present_source_interval(); });
        const std::vector<int> left = at(f, 160, 240), right = at(f, 480, 240);
        if (k.snaps) {
            EXPECT_NEAR(left[0], a_left[0], 1) << k.what;
            EXPECT_LE(left[1], 1) << k.what;
        } else {
            EXPECT_NEAR(left[1], 0.4 * a_left[0], 2) << k.what;
        }
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(right[ch], 0.6 * a_right[ch] + 0.4 * b_right[ch], 2) << k.what << " channel " << ch;
    }
}

// Through the renderer's own switches: while blending owns the cadence a
// VRAM present is captured and shown by the interval presenter (no present
// record, never skipped); suspended, or during an OpenXR session, it is a
// plain present again. The held picture is the newest capture.
TEST_F(GlInterp, a_vram_present_goes_to_the_blended_presents_while_they_own_the_cadence) {
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(1, 0, 60, 30, 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
    const uint64_t records = gl_renderer_pres_total();
    const glp::InterpCounts before = glp::interp_counts();
    GL_BACKEND.fill_rect(0, 0, 320, 240, kRed);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    GL_BACKEND.fill_rect(0, 0, 320, 240, kGreen);
    const karvo_e2e::Frame f = shoot([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); });
    glp::InterpCounts c = glp::interp_counts();
    EXPECT_EQ(c.captures - before.captures, 2u);
    EXPECT_EQ(c.swaps - before.swaps, 4u) << "two blended presents per guest frame";
    EXPECT_EQ(gl_renderer_pres_total(), records) << "blended presents write no present record";
    const std::vector<int> mid = at(f, 320, 240);
    EXPECT_NEAR(mid[0], mid[1], 12) << "half red, half green";
    EXPECT_GT(mid[0], 90);
    uint32_t enabled = 0;
    int32_t valid = 0;
    uint64_t swaps = 0;
    gl_renderer_interpolation_diag(&enabled, nullptr, &valid, nullptr, nullptr, &swaps);
    EXPECT_EQ(enabled, 1u);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(swaps, c.swaps);
    // Unchanged VRAM is presented again: the blended presents keep their pace.
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(glp::interp_counts().captures - c.captures, 1u);
    // The held picture is the newest capture.
    const karvo_e2e::Frame held = shoot([] { EXPECT_EQ(gl_renderer_present_hold_last(), 1); });
    EXPECT_LT(at(held, 320, 240)[0], 20);
    EXPECT_GT(at(held, 320, 240)[1], 200);

    // Suspended: plain presents with their records.
    gl_renderer_set_interpolation_suspended(1);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    c = glp::interp_counts();
    EXPECT_EQ(c.valid, 0) << "suspending empties the history";
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(glp::interp_counts().captures, c.captures);
    EXPECT_EQ(gl_renderer_pres_total(), records + 1);
    gl_renderer_set_interpolation_suspended(0);
    ASSERT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(glp::interp_counts().valid, 1);

    // An OpenXR session starting empties the history and takes presents back.
    glp::interp_set_xr_probe([] { return 1; });
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    EXPECT_EQ(glp::interp_counts().valid, 0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(gl_renderer_pres_total(), records + 2);
    glp::interp_set_xr_probe(nullptr);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
    // A CPU picture and a blank present reset the history as well.
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(glp::interp_counts().valid, 1);
    const uint32_t px = 0xFF0000FFu;
    gl_renderer_present(&px, 1, 1, 0, 0, 0);
    EXPECT_EQ(glp::interp_counts().valid, 0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_present_blank();
    EXPECT_EQ(glp::interp_counts().valid, 0);
}

TEST_F(GlInterp, an_interval_sleeps_in_pieces_that_end_early_and_spins_the_rest) {
    blend(0, 0, 0, 60, 30);
    capture(kRed, kRed);
    g_sleeps.clear();
    const uint64_t swaps0 = glp::interp_counts().swaps;
    const uint64_t start = g_now;
    glp::interp_present_source_interval();
    const uint64_t end = start + 33333;  // one guest frame at 30/s
    ASSERT_EQ(g_sleeps.size(), 2u) << "one sleep before each of the two presents";
    for (uint32_t s : g_sleeps) {
        EXPECT_GE(s, 16000u);
        EXPECT_LE(s, 16667u - 200u);
    }
    EXPECT_GE(g_now, end);
    EXPECT_LT(g_now, end + 200) << "the interval ends within a few spin steps of its end";
    EXPECT_EQ(glp::interp_counts().swaps - swaps0, 2u);

    // Suspended or with nothing held, the interval waits its presents out without drawing.
    const uint64_t swaps = glp::interp_counts().swaps;
    glp::interp_set_switches(glp::InterpSwitches{1, 0, 1, 0, 0, 0, 60, 30});
    const uint64_t t0 = g_now;
    glp::interp_present_source_interval();
    EXPECT_EQ(glp::interp_counts().swaps, swaps);
    EXPECT_GE(g_now - t0, 33333u);
}

TEST_F(GlInterp, the_cadence_line_is_printed_at_most_every_five_seconds) {
    blend(0, 0, 0, 2, 1, 1);  // one-second intervals of two presents
    testing::internal::CaptureStdout();
    for (int i = 0; i < 13; ++i) {
        capture(i % 2 ? kRed : kGreen, kRed);
        glp::interp_present_source_interval();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line =
        "karvo: GL temporal-blend cadence: 1.00 captures/s, 2.00 presents/s (single context)\n";
    size_t n = 0;
    for (size_t p = out.find("cadence"); p != std::string::npos; p = out.find("cadence", p + 1)) ++n;
    EXPECT_EQ(n, 2u) << out;  // 13 seconds hold two five-second periods after the first interval
    EXPECT_NE(out.find(line), std::string::npos) << out;
}

uint64_t g_cycle = 0;
uint64_t fake_cycle() {
    return g_cycle;
}

TEST_F(GlInterp, a_new_flip_promotes_the_oldest_matching_render_pass_generation) {
    blend(1, 0, 0, 60, 30);
    glp::interp_set_guest_clock(fake_cycle);
    g_cycle = 10000000;
    capture(kRed, kRed, 0, 1);  // the first picture: 320 x 240 from VRAM row 0, path 0
    const uint64_t prom0 = glp::pass_generation_promotions(), unm0 = glp::pass_generation_unmatched();
    struct Rec {
        uint64_t stamp, made;
        int y, flag, w, path;
        const char* what;
        bool stays_valid;
    } recs[] = {
        {7, 9900000, 256, 0, 320, 0, "matches, but younger", true},
        {5, 9950000, 256, 0, 320, 0, "matches and is the oldest", true},
        {1, 1000000, 256, 0, 320, 0, "made too long ago", false},
    };
    glp::PassGeneration* g = glp::pass_generations();
    for (int i = 0; i < 3; ++i) {
        g[i] = glp::PassGeneration{};
        g[i].valid = 1;
        g[i].stamp = recs[i].stamp;
        g[i].made_cycle = recs[i].made;
        g[i].y = recs[i].y;
        g[i].flag = recs[i].flag;
        g[i].frames = 2;
        g[i].image_w = recs[i].w;
        g[i].image_h = 240;
        g[i].source_path = recs[i].path;
    }
    capture(kGreen, kGreen, 256, 0);  // the flip to row 256
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g[i].valid != 0, recs[i].stays_valid) << recs[i].what;
    glp::interp_present_source_interval();
    EXPECT_EQ(glp::pass_generation_current(), 1);
    EXPECT_EQ(g[1].complete, 1);
    EXPECT_NEAR(g[1].period, 2 * 33333.3, 1.0) << "its length in guest frames times the interval";
    EXPECT_EQ(glp::pass_generation_promotions() - prom0, 1u);

    // A later flip nothing was made for: the current generation is unmatched and dropped.
    g[1].complete = 0;
    g[1].y = 999;
    capture(kRed, kRed, 0, 0);
    EXPECT_EQ(glp::pass_generation_unmatched() - unm0, 1u);
    EXPECT_EQ(g[1].valid, 0);
    glp::interp_set_guest_clock(nullptr);
}

}  // namespace
