// End-to-end runs on Vulkan (lavapipe) through the harness's hidden window on
// a private Xvfb: the e2e_draw program's frames against their reviewed
// goldens within one step per 5-bit channel, at 1x and read back from 2x and
// 4x, and the demo's frames against a software run of the same script and
// the reviewed goldens, with the share of textured pixels the OpenGL runs
// are allowed. Skipped without
// Xvfb or the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include "e2e/demo_script.h"
#include "e2e/e2e_draw_script.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"
#include "vk/vk_validation.h"

using namespace karvo_e2e;

namespace {

constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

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
        for (int c = 0; c < 3; ++c)
            m = std::max(m, std::abs(int(want.rgb[i * 3 + c] >> 3) - int(got.rgb[i * 3 + c] >> 3)));
        d.any += m > 0;
        d.beyond_one += m > 1;
    }
    return d;
}
std::ostream& operator<<(std::ostream& os, const FrameDiff& d) {
    return os << d.any << " of " << d.total << " pixels differ, " << d.beyond_one << " by more than one step";
}

// Share of a frame in which textured triangles that are not 1:1 may differ
// by more than one step (as for OpenGL).
constexpr double kTexturedShare = 0.02;

class VkE2e : public ::testing::Test {
protected:
    void SetUp() override {
        if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
        if (!std::filesystem::exists(kLavapipeIcd))
            GTEST_SKIP() << "Mesa's software Vulkan driver is not installed";
        setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
    }
    static void TearDownTestSuite() {
        runs_.clear();
        dirs_.clear();
    }
    // One run per (program, renderer, scale, window width), made when first
    // asked; a width above 0 shows every frame in a window of that width.
    static const RunResult& run(bool demo, int renderer, int scale, int present_width = 0) {
        const auto key = std::make_tuple(demo, renderer, scale, present_width);
        auto it = runs_.find(key);
        if (it != runs_.end()) return *it->second;
        dirs_.push_back(std::make_unique<karvo_test::TempDir>());
        RunConfig c = demo ? demo_config(dirs_.back()->path()) : e2e_draw_config(dirs_.back()->path());
        if (demo) c.frames = kDemoMoved + 1;
        c.renderer = renderer;
        c.scale = scale;
        c.present_width = present_width;
        if (!demo) {
            c.capture.push_back(c.frames);  // the last frame, for the final VRAM
            c.capture_vram = true;
        }
        c.timeout_seconds = 600;
        auto r = std::make_unique<RunResult>(run_disc(c));
        return *runs_.emplace(key, std::move(r)).first->second;
    }
    static inline std::map<std::tuple<bool, int, int, int>, std::unique_ptr<RunResult>> runs_;
    static inline std::vector<std::unique_ptr<karvo_test::TempDir>> dirs_;
};

TEST_F(VkE2e, e2e_draw_frames_on_vulkan_match_their_goldens_within_one_step_at_every_scale) {
    for (int scale : {1, 2, 4}) {
        SCOPED_TRACE(std::to_string(scale) + "x");
        const RunResult& r = run(false, 2, scale);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.stats.renderer, 2) << "the run did not draw on Vulkan";
        EXPECT_EQ(r.stats.scale, scale);
        for (const auto& [k, name] : kDrawGoldens) {
            SCOPED_TRACE(name);
            const Frame* f = r.frame(k);
            ASSERT_NE(f, nullptr);
            Frame want;
            ASSERT_TRUE(read_png(draw_golden_dir() / (std::string(name) + ".png"), want));
            const FrameDiff d = compare_frames(want, *f);
            EXPECT_EQ(d.beyond_one, 0u) << d;
        }
    }
}

TEST_F(VkE2e, demo_frames_on_vulkan_match_software_within_the_textured_share) {
    const RunResult& want = run(true, 0, 1);
    const RunResult& got = run(true, 2, 1);
    ASSERT_TRUE(want.ok) << want.error;
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.stats.renderer, 2);
    EXPECT_EQ(got.anchor, want.anchor);
    for (const auto& [k, name] : kDemoGoldens) {
        SCOPED_TRACE(name);
        const Frame *a = want.frame(k), *b = got.frame(k);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        const FrameDiff d = compare_frames(*a, *b);
        EXPECT_LE(double(d.beyond_one), kTexturedShare * double(d.total)) << d;
        Frame golden;
        ASSERT_TRUE(read_png(demo_golden_dir() / (std::string(name) + ".png"), golden));
        const FrameDiff g = compare_frames(golden, *b);
        EXPECT_LE(double(g.beyond_one), kTexturedShare * double(g.total))
            << "against the reviewed golden: " << g;
    }
}

// A run that shows every frame reads the GPU's VRAM back only for its
// captures, yet captures what a run reading it back every frame does.
TEST_F(VkE2e, a_presenting_run_captures_the_frames_and_vram_of_one_that_reads_back_every_frame) {
    const RunResult& want = run(false, 2, 2);
    const RunResult& got = run(false, 2, 2, 320);
    ASSERT_TRUE(want.ok) << want.error;
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.stats.renderer, 2);
    for (const auto& [k, name] : kDrawGoldens) {
        SCOPED_TRACE(name);
        const Frame *a = want.frame(k), *b = got.frame(k);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(a->rgb, b->rgb);
    }
    ASSERT_FALSE(want.frames.empty());
    ASSERT_FALSE(got.frames.empty());
    EXPECT_EQ(want.frames.back().frame, got.frames.back().frame);
    ASSERT_EQ(got.frames.back().vram.size(), size_t(1024) * 512);
    EXPECT_EQ(want.frames.back().vram, got.frames.back().vram);
}

// The runs above again in a child with Khronos' validation layer on, its
// messages in a log file: any message fails.
TEST_F(VkE2e, e2e_runs_pass_under_the_validation_layer) {
    karvo_vk::expect_clean_under_validation_layer("VkE2e.*", "vke2e", "error,warn", 1200000);
}

}  // namespace
