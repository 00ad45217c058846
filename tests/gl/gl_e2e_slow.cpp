// End-to-end runs on OpenGL through the harness's hidden window on a private
// Xvfb: the e2e_draw program's frames against their reviewed goldens, the
// demo's frames against a software run, a dual-raster demo run checked with
// the GPU-against-CPU VRAM comparison, the full-size pictures at 2x and 4x
// against reviewed goldens (tests/gl/golden; KARVO_UPDATE_GOLDENS=1 rewrites
// them, look at each before keeping it), and the one-sentence failure of a
// run whose display offers no OpenGL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "e2e/demo_script.h"
#include "e2e/e2e_draw_script.h"
#include "gl/gl_fixture.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

using namespace karvo_e2e;

namespace {

#ifdef KARVO_E2E_NATIVE_UNIT
constexpr bool kNativeDemo = true;  // the demo's title unit is linked: run its code natively
#else
constexpr bool kNativeDemo = false;
#endif

// Frames against frames: pixels whose 5-bit channels differ by more than one
// step, and pixels that differ at all.
struct FrameDiff {
    size_t beyond_one = 0, any = 0, total = 0;
};
FrameDiff compare_frames(const Frame& want, const Frame& got) {
    FrameDiff d;
    if (want.width != got.width || want.height != got.height || want.rgb.size() != got.rgb.size()) {
        d.beyond_one = d.any = d.total = size_t(-1);
        return d;
    }
    d.total = size_t(want.width) * want.height;
    for (size_t i = 0; i < d.total; ++i) {
        int m = 0;
        for (int c = 0; c < 3; ++c) m = std::max(m, std::abs(int(want.rgb[i * 3 + c] >> 3) - int(got.rgb[i * 3 + c] >> 3)));
        d.any += m > 0;
        d.beyond_one += m > 1;
    }
    return d;
}
std::ostream& operator<<(std::ostream& os, const FrameDiff& d) {
    return os << d.any << " of " << d.total << " pixels differ, " << d.beyond_one << " by more than one step";
}

// Share of a frame in which textured triangles that are not 1:1 may differ
// by more than one step.
constexpr double kTexturedShare = 0.02;

class GlE2e : public karvo_gl::GlFixture {
protected:
    static void TearDownTestSuite() {
        runs_.clear();
        dirs_.clear();
        GlFixture::TearDownTestSuite();
    }

    // One run per (program, renderer, scale, dual raster), made when first asked.
    static const RunResult& run(bool demo, int renderer, int scale, bool dual = false) {
        const auto key = std::make_tuple(demo, renderer, scale, dual);
        auto it = runs_.find(key);
        if (it != runs_.end()) return *it->second;
        dirs_.push_back(std::make_unique<karvo_test::TempDir>());
        RunConfig c = demo ? demo_config(dirs_.back()->path(), kNativeDemo) : e2e_draw_config(dirs_.back()->path());
        if (demo) c.frames = kDemoMoved + 1;
        if (demo && scale > 1) {  // the title is enough for the full-size picture
            c.frames = kDemoTitle + 1;
            c.capture = {kDemoTitle};
        }
        c.renderer = renderer;
        c.scale = scale;
        c.dual_raster = dual;
        c.x_display = renderer == 1 ? display() : "";
        c.timeout_seconds = 600;
        auto r = std::make_unique<RunResult>(run_disc(c));
        return *runs_.emplace(key, std::move(r)).first->second;
    }

    static std::map<std::tuple<bool, int, int, bool>, std::unique_ptr<RunResult>> runs_;
    static std::vector<std::unique_ptr<karvo_test::TempDir>> dirs_;
};
std::map<std::tuple<bool, int, int, bool>, std::unique_ptr<RunResult>> GlE2e::runs_;
std::vector<std::unique_ptr<karvo_test::TempDir>> GlE2e::dirs_;

std::filesystem::path gl_golden_dir() { return karvo_test::source_dir() / "tests" / "gl" / "golden"; }
std::filesystem::path frames_dir() { return karvo_test::binary_dir() / "e2e_frames"; }

TEST_F(GlE2e, e2e_draw_frames_on_opengl_match_their_goldens_within_one_step) {
    const RunResult& r = run(false, 1, 1);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.stats.renderer, 1) << "the run did not draw on OpenGL";
    EXPECT_EQ(r.stats.scale, 1);
    // A Gouraud triangle, flat and blended rectangles: Gouraud may differ by one step.
    for (const auto& [k, name] : kDrawGoldens) {
        SCOPED_TRACE(name);
        const Frame* f = r.frame(k);
        ASSERT_NE(f, nullptr);
        Frame want;
        ASSERT_TRUE(read_png(draw_golden_dir() / (std::string(name) + ".png"), want));
        const FrameDiff d = compare_frames(want, *f);
        EXPECT_EQ(d.beyond_one, 0u) << d;
        EXPECT_EQ(f->vram_diff, 0) << "the GPU's VRAM and the CPU copy disagree at this frame";
        EXPECT_TRUE(f->hires_rgb.empty()) << "a 1x run has no separate full-size picture";
    }
}

TEST_F(GlE2e, demo_frames_on_opengl_match_software) {
    const RunResult& want = run(true, 0, 1);
    const RunResult& got = run(true, 1, 1);
    ASSERT_TRUE(want.ok) << want.error;
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.stats.renderer, 1);
    EXPECT_EQ(got.anchor, want.anchor);
    for (const auto& [k, name] : kDemoGoldens) {
        SCOPED_TRACE(name);
        const Frame *a = want.frame(k), *b = got.frame(k);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        const FrameDiff d = compare_frames(*a, *b);
        EXPECT_LE(double(d.beyond_one), kTexturedShare * double(d.total)) << d;
        EXPECT_EQ(b->vram_diff, 0);
    }
}

TEST_F(GlE2e, a_dual_raster_demo_run_shows_software_frames_and_a_gpu_within_the_allowed_share) {
    const RunResult& want = run(true, 0, 1);
    const RunResult& got = run(true, 1, 1, true);
    ASSERT_TRUE(want.ok) << want.error;
    ASSERT_TRUE(got.ok) << got.error;
    for (const auto& [k, name] : kDemoGoldens) {
        SCOPED_TRACE(name);
        const Frame *a = want.frame(k), *b = got.frame(k);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(a->rgb, b->rgb) << "software stays the authority under dual raster";
        // The GPU draws the same frames beside it: its VRAM differs from the
        // CPU copy only where the drawing allows (both display buffers).
        ASSERT_GE(b->vram_diff, 0) << "the comparison did not run";
        EXPECT_LE(double(b->vram_diff), kTexturedShare * 2 * 320 * 240) << b->vram_diff << " pixels differ";
    }
}

TEST_F(GlE2e, e2e_draw_at_2x_and_4x_keeps_1x_vram_and_its_full_size_pictures_match_reviewed_goldens) {
    const RunResult& one = run(false, 1, 1);
    ASSERT_TRUE(one.ok) << one.error;
    for (int scale : {2, 4}) {
        SCOPED_TRACE(std::to_string(scale) + "x");
        const RunResult& r = run(false, 1, scale);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.stats.scale, scale);
        for (const auto& [k, name] : kDrawGoldens) {
            SCOPED_TRACE(name);
            const Frame *a = one.frame(k), *f = r.frame(k);
            ASSERT_NE(a, nullptr);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->rgb, a->rgb) << "the VRAM read back differs from the 1x run's";
            ASSERT_EQ(f->hires_width, f->width * scale);
            ASSERT_EQ(f->hires_height, f->height * scale);
            EXPECT_EQ(check_golden(f->hires(), gl_golden_dir(), std::string(name) + "_" + std::to_string(scale) + "x",
                                   frames_dir()),
                      "");
        }
    }
}

TEST_F(GlE2e, demo_title_at_2x_and_4x_matches_its_reviewed_goldens) {
    for (int scale : {2, 4}) {
        SCOPED_TRACE(std::to_string(scale) + "x");
        const RunResult& r = run(true, 1, scale);
        ASSERT_TRUE(r.ok) << r.error;
        const Frame* f = r.frame(kDemoTitle);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->hires_width, f->width * scale);
        EXPECT_EQ(check_golden(f->hires(), gl_golden_dir(), "demo_title_" + std::to_string(scale) + "x", frames_dir()),
                  "");
    }
}

TEST_F(GlE2e, a_run_on_a_display_without_opengl_fails_with_one_sentence_and_draws_nothing) {
    karvo_test::XvfbDisplay no_glx;
    std::string why;
    ASSERT_TRUE(no_glx.start(&why, "640x480x24", 120, {"-extension", "GLX"})) << why;
    karvo_test::TempDir dir;
    RunConfig c = e2e_draw_config(dir.path());
    c.renderer = 1;
    c.x_display = no_glx.display();
    const RunResult r = run_disc(c);
    EXPECT_FALSE(r.ok) << "a run without a context must not go on in software";
    // SDL may already refuse the OpenGL window; else the context fails.
    const bool window = r.error.rfind("the hidden OpenGL window cannot be made: ", 0) == 0;
    const bool context = r.error.rfind("no OpenGL context on display " + no_glx.display() +
                                           ", and an OpenGL run never falls back to software;",
                                       0) == 0;
    EXPECT_TRUE(window || context) << r.error;
    EXPECT_TRUE(r.frames.empty());
}

TEST(GlE2eHarness, refuses_renderers_and_scales_it_does_not_run_with_one_sentence) {
    karvo_test::TempDir dir;
    struct Case {
        int renderer, scale;
        const char* says;
    } cases[] = {
        {3, 1, "renderer 3 is not one the harness runs"},
        {-1, 1, "renderer -1 is not one the harness runs"},
        {0, 0, "internal scale 0 is outside 1..32"},
        {1, 33, "internal scale 33 is outside 1..32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        RunConfig cfg = e2e_draw_config(dir.path());
        cfg.renderer = c.renderer;
        cfg.scale = c.scale;
        cfg.x_display = ":0";  // never reached: the run stops before any display is opened
        const RunResult r = run_disc(cfg);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.rfind(c.says, 0), 0u) << r.error;
    }
}

}  // namespace
