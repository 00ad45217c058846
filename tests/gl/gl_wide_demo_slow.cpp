// The demo at 16:9 native-wide on the software renderer, OpenGL and Vulkan
// (lavapipe), with and without the backdrop stretch: the wide surface each
// renderer presents has the same margins in the same run (black without
// the backdrop, the stretched backdrop with it; never copies of the HUD),
// and the software picture is a reviewed golden (tests/gl/golden;
// KARVO_UPDATE_GOLDENS=1 rewrites it, look at it before keeping it). The
// centre keeps the tolerance of the other demo comparisons: the textured
// cube may differ. Skipped without Xvfb; Vulkan also without the driver.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "e2e/demo_script.h"
#include "gl/gl_fixture.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

namespace fs = std::filesystem;
using namespace karvo_e2e;

namespace {

constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr uint32_t kShot = kDemoMoved;  // the cube turned and moved, the HUD counting
constexpr int kOffset = 53;              // columns revealed on each side at 16:9

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

std::string wide_toml(const fs::path& disc, bool backdrop) {
    uint32_t load = 0, size = 0;
    if (!disc_boot_program(disc, &load, &size, nullptr)) return {};
    std::string t = "[game]\nname = \"demo\"\nexe = \"demo.exe\"\n";
    t += "load_address = \"" + hex(load) + "\"\nentry_pc = \"" + hex(load) + "\"\n";
    t += "text_size = \"" + hex(size) + "\"\nstack_base = \"0x801FFFF0\"\n";
    t += "[rovedeiler]\nseeds = \"seeds.txt\"\n";
    t += "[widescreen]\ngte_game_mode = true\nnative_wide = true\n";
    t += std::string("nw_backdrop = ") + (backdrop ? "true" : "false") + "\n";
    return t;
}

// Pixels of the margins (both revealed column bands) that differ at all,
// and pixels of the centre whose 5-bit channels differ by more than one step.
struct WideDiff {
    size_t margin = 0, centre = 0;
    std::string first;
};
WideDiff compare_wide(const Frame& want, const Frame& got) {
    WideDiff d;
    if (want.width != got.width || want.height != got.height || want.rgb.size() != got.rgb.size()) {
        d.margin = d.centre = size_t(-1);
        d.first = "sizes differ";
        return d;
    }
    for (uint32_t y = 0; y < want.height; ++y)
        for (uint32_t x = 0; x < want.width; ++x) {
            const size_t i = (size_t(y) * want.width + x) * 3;
            const bool margin = x < uint32_t(kOffset) || x >= want.width - uint32_t(kOffset);
            int m = 0;
            for (int c = 0; c < 3; ++c) m = std::max(m, std::abs(int(want.rgb[i + c]) - int(got.rgb[i + c])));
            if (margin ? m == 0 : m <= 8) continue;
            (margin ? d.margin : d.centre)++;
            if (margin && d.first.empty())
                d.first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
    return d;
}

bool all_black(const Frame& f, uint32_t x0, uint32_t x1) {
    for (uint32_t y = 0; y < f.height; ++y)
        for (uint32_t x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c)
                if (f.rgb[(size_t(y) * f.width + x) * 3 + c]) return false;
    return true;
}

class GlWideDemo : public karvo_gl::GlFixture {
protected:
    static void TearDownTestSuite() {
        runs_.clear();
        dirs_.clear();
        GlFixture::TearDownTestSuite();
    }
    // One run per (renderer, backdrop), made when first asked.
    static const RunResult& run(int renderer, bool backdrop) {
        const auto key = std::make_pair(renderer, backdrop);
        auto it = runs_.find(key);
        if (it != runs_.end()) return *it->second;
        dirs_.push_back(std::make_unique<karvo_test::TempDir>());
        const fs::path work = dirs_.back()->path();
        RunConfig c = demo_config(work);
        c.frames = kShot + 1;
        c.capture = {kShot};
        c.renderer = renderer;
        c.x_display = renderer == 1 ? display() : "";
        c.timeout_seconds = 600;
        c.aspect_num = 16;
        c.aspect_den = 9;
        c.game_toml = work / "game.toml";
        if (std::FILE* f = std::fopen(c.game_toml.c_str(), "w")) {
            std::fputs(wide_toml(c.disc, backdrop).c_str(), f);
            std::fclose(f);
        }
        if (renderer == 2) setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
        auto r = std::make_unique<RunResult>(run_disc(c));
        return *runs_.emplace(key, std::move(r)).first->second;
    }

    static std::map<std::pair<int, bool>, std::unique_ptr<RunResult>> runs_;
    static std::vector<std::unique_ptr<karvo_test::TempDir>> dirs_;
};
std::map<std::pair<int, bool>, std::unique_ptr<RunResult>> GlWideDemo::runs_;
std::vector<std::unique_ptr<karvo_test::TempDir>> GlWideDemo::dirs_;

class GlWideDemoBackdrop : public GlWideDemo, public ::testing::WithParamInterface<bool> {};

TEST_P(GlWideDemoBackdrop, margins_are_the_same_on_all_three_renderers) {
    const bool backdrop = GetParam();
    const RunResult& sw = run(0, backdrop);
    ASSERT_TRUE(sw.ok) << sw.error;
    const Frame* f = sw.frame(kShot);
    ASSERT_NE(f, nullptr);
    ASSERT_FALSE(f->wide_rgb.empty()) << "the software run presents no wide surface";
    const Frame want = f->wide();
    ASSERT_EQ(want.width, 320u + 2 * kOffset);
    EXPECT_EQ(check_golden(want, karvo_test::source_dir() / "tests/gl/golden",
                           backdrop ? "demo_native_wide_backdrop" : "demo_native_wide_plain",
                           karvo_test::binary_dir() / "golden_failures"),
              "");
    if (!backdrop) {
        EXPECT_TRUE(all_black(want, 0, kOffset)) << "the left margin holds something without the backdrop";
        EXPECT_TRUE(all_black(want, want.width - kOffset, want.width)) << "the right margin holds something";
    }
    for (int renderer : {1, 2}) {
        SCOPED_TRACE(renderer == 1 ? "OpenGL" : "Vulkan");
        if (renderer == 2 && !fs::exists(kLavapipeIcd)) continue;
        const RunResult& r = run(renderer, backdrop);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.stats.renderer, renderer) << "the run did not draw on the asked renderer";
        EXPECT_EQ(r.stats.ws_mode, 2) << "the run is not native-wide";
        const Frame* g = r.frame(kShot);
        ASSERT_NE(g, nullptr);
        ASSERT_FALSE(g->wide_rgb.empty()) << "no wide surface presented";
        const Frame got = g->wide();
        const WideDiff d = compare_wide(want, got);
        const double centre_limit = 0.02 * 320 * want.height;
        if (d.margin || double(d.centre) > centre_limit) {
            const fs::path keep = karvo_test::binary_dir() / "golden_failures";
            fs::create_directories(keep);
            write_png(keep / (std::string(renderer == 1 ? "gl" : "vk") + (backdrop ? "_backdrop" : "_plain") +
                              "_wide.png"),
                      got);
        }
        EXPECT_EQ(d.margin, 0u) << "margin pixels differ from software, the first at " << d.first;
        EXPECT_LE(double(d.centre), centre_limit) << "centre pixels beyond one step";
    }
}

INSTANTIATE_TEST_SUITE_P(Backdrop, GlWideDemoBackdrop, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "backdrop" : "plain");
                         });

}  // namespace
