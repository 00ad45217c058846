// The demo's spinning cube with precision geometry: at scale 2 the frame with
// geometry correction and perspective texturing on, and the same frame off,
// against reviewed goldens of the high-resolution picture; the two are equal
// outside the cube. At 1x (where vertices stay whole pixels) only the
// perspective texturing inside the cube differs. A native run agrees with
// the interpreted one.
#include <gtest/gtest.h>

#ifdef KARVO_E2E_DEMO

#include <algorithm>

#include "e2e/demo_script.h"

using namespace karvo_e2e;

namespace {

struct Box {
    uint32_t x0 = ~0u, y0 = ~0u, x1 = 0, y1 = 0;  // inclusive; empty when x0 > x1
    bool empty() const { return x0 > x1; }
};

// Pixels where two frames of one size differ.
Box diff_box(const Frame& a, const Frame& b, uint64_t* count) {
    Box r;
    *count = 0;
    for (uint32_t y = 0; y < a.height; ++y)
        for (uint32_t x = 0; x < a.width; ++x) {
            const size_t i = (size_t(y) * a.width + x) * 3;
            if (a.rgb[i] == b.rgb[i] && a.rgb[i + 1] == b.rgb[i + 1] && a.rgb[i + 2] == b.rgb[i + 2]) continue;
            ++*count;
            r.x0 = std::min(r.x0, x);
            r.y0 = std::min(r.y0, y);
            r.x1 = std::max(r.x1, x);
            r.y1 = std::max(r.y1, y);
        }
    return r;
}

// The cube at the captured frame lies inside this box of the 320 x 240 picture.
constexpr Box kCube{120, 48, 256, 176};

class PgxpDemo : public ::testing::Test {
protected:
    static RunResult run(int scale, bool precision, bool native) {
        karvo_test::TempDir dir;
        RunConfig c = demo_config(dir.path(), native);
        c.capture = {kDemoMoved};
        c.frames = kDemoMoved + 1;
        c.scale = scale;
        c.pgxp.geometry_correction = c.pgxp.perspective_texturing = precision;
        return run_disc(c);
    }
    static void SetUpTestSuite() {
        off2_ = new RunResult(run(2, false, false));
        on2_ = new RunResult(run(2, true, false));
        off1_ = new RunResult(run(1, false, false));
        on1_ = new RunResult(run(1, true, false));
    }
    static void TearDownTestSuite() {
        delete off2_;
        delete on2_;
        delete off1_;
        delete on1_;
    }
    void SetUp() override {
        for (const RunResult* r : {off2_, on2_, off1_, on1_}) {
            ASSERT_TRUE(r->ok) << r->error;
            ASSERT_NE(r->frame(kDemoMoved), nullptr);
        }
    }
    static std::filesystem::path golden_dir() { return karvo_test::source_dir() / "tests" / "pgxp_demo" / "golden"; }
    static RunResult *off2_, *on2_, *off1_, *on1_;
};
RunResult* PgxpDemo::off2_ = nullptr;
RunResult* PgxpDemo::on2_ = nullptr;
RunResult* PgxpDemo::off1_ = nullptr;
RunResult* PgxpDemo::on1_ = nullptr;

TEST_F(PgxpDemo, scale_two_cube_matches_the_goldens_and_differs_only_inside_the_cube) {
    const Frame off = off2_->frame(kDemoMoved)->hires(), on = on2_->frame(kDemoMoved)->hires();
    ASSERT_EQ(off.width, 640u);
    ASSERT_EQ(off.height, 480u);
    const std::filesystem::path work = karvo_test::binary_dir() / "e2e_frames";
    EXPECT_EQ(check_golden(off, golden_dir(), "demo_cube_2x_off", work), "");
    EXPECT_EQ(check_golden(on, golden_dir(), "demo_cube_2x_on", work), "");
    uint64_t n = 0;
    const Box d = diff_box(off, on, &n);
    ASSERT_FALSE(d.empty()) << "precision changed nothing";
    EXPECT_GT(n, 500u);
    EXPECT_GE(d.x0, 2 * kCube.x0);
    EXPECT_GE(d.y0, 2 * kCube.y0);
    EXPECT_LE(d.x1, 2 * kCube.x1 + 1);
    EXPECT_LE(d.y1, 2 * kCube.y1 + 1);
    // The 1x read-out of the same runs is the VRAM picture.
    EXPECT_EQ(off2_->stats.scale, 2);
}

TEST_F(PgxpDemo, at_1x_only_the_cube_texturing_differs) {
    const Frame& off = *off1_->frame(kDemoMoved);
    const Frame& on = *on1_->frame(kDemoMoved);
    EXPECT_TRUE(off.hires_rgb.empty());
    // Precision off at 1x is today's golden.
    EXPECT_EQ(check_golden(off, demo_golden_dir(), "demo_moved", karvo_test::binary_dir() / "e2e_frames"), "");
    uint64_t n = 0;
    const Box d = diff_box(off, on, &n);
    ASSERT_FALSE(d.empty()) << "perspective texturing changed nothing";
    EXPECT_GE(d.x0, kCube.x0);
    EXPECT_GE(d.y0, kCube.y0);
    EXPECT_LE(d.x1, kCube.x1);
    EXPECT_LE(d.y1, kCube.y1);
}

#ifdef KARVO_E2E_NATIVE_UNIT
TEST_F(PgxpDemo, native_run_draws_the_same_precise_cube) {
    const RunResult native = run(2, true, true);
    ASSERT_TRUE(native.ok) << native.error;
    EXPECT_GT(native.stats.game_native_frames, 0u) << "the title's code ran natively";
    const Frame* f = native.frame(kDemoMoved);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->hires_rgb, on2_->frame(kDemoMoved)->hires_rgb);
    EXPECT_EQ(f->rgb, on2_->frame(kDemoMoved)->rgb);
}
#endif

}  // namespace

#else
TEST(PgxpDemo, needs_the_demo_disc) {
    GTEST_SKIP() << "built without the guest toolchain: no demo disc";
}
#endif
