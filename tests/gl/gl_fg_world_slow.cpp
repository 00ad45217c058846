// The fg_world guest program (a GTE-projected grid and boxes under a HUD,
// double-buffered at 30 flips a second while a scripted camera slides) booted
// on OpenGL with the render thread and the precision hand-off, frame
// generation forced and the render thread's clock stepped one refresh per
// VBlank, so every flip gets one generated frame at phase 0.5. A screenshot
// burst holds the window's pictures in the order it showed them, alternating
// generated (g) and real (r) frames, for both methods. They match reviewed
// goldens in tests/gl/golden, each real frame is the one fg_wld60 (the same
// program flipping every VBlank) shows at that camera, each generated frame
// is close to the frame fg_wld60 shows between them, and the statistics
// count one generated frame per flip. KARVO_UPDATE_GOLDENS=1 rewrites the
// goldens (look at each one before keeping it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gl/gl_fixture.h"
#include "support/e2e_harness.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using namespace karvo_e2e;

namespace {

constexpr uint32_t kFrames = 48;   // VBlanks after the program's first line
constexpr uint32_t kBurstAt = 30;  // well into the run, far from its end
constexpr int kBurst = 6;

struct WorldRun {
    RunResult result;
    std::vector<std::string> names;  // the burst, in name order
    std::vector<Frame> pictures;
};

long long member(const std::string& j, const char* key) {
    const std::string k = std::string("\"") + key + "\":";
    const size_t at = j.find(k);
    return at == std::string::npos ? -1 : std::atoll(j.c_str() + at + k.size());
}

class FgWorld : public karvo_gl::GlFixture {
protected:
    static void TearDownTestSuite() {
        runs_.clear();
        dirs_.clear();
        GlFixture::TearDownTestSuite();
    }

    // One run per program and method (-1: frame generation off).
    static const WorldRun& run(const std::string& program, int method) {
        const std::string key = program + "/" + std::to_string(method);
        auto it = runs_.find(key);
        if (it != runs_.end()) return *it->second;
        dirs_.push_back(std::make_unique<karvo_test::TempDir>());
        const fs::path dir = dirs_.back()->path();
        RunConfig c;
        c.disc = karvo_test::guest_dir() / (program + ".cue");
        c.bios_rom = karvo_test::binary_dir() / "bios" / "openbios.bin";
        c.work_dir = dir;
        c.anchor_text = "fg_world: start";  // both programs print it
        c.frames = kFrames;
        c.renderer = 1;
        c.x_display = display();
        c.present_width = 320;
        c.render_thread_frames = 1;
        c.pgxp.geometry_correction = true;
        c.frame_generation = method;
        // fg_wld60's burst starts earlier and runs longer: it holds every
        // camera the other bursts show, with the frames around them.
        const bool every = program != "fg_world";
        c.burst.frame = every ? kBurstAt - 4 : kBurstAt;
        c.burst.count = every ? kBurst + 8 : kBurst;
        c.burst.folder = dir / "burst";
        fs::create_directories(c.burst.folder);
        c.timeout_seconds = 300;
        auto r = std::make_unique<WorldRun>();
        r->result = run_disc(c);
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(c.burst.folder, ec))
            r->names.push_back(e.path().filename().string());
        std::sort(r->names.begin(), r->names.end());
        for (const std::string& n : r->names) {
            Frame f;
            EXPECT_TRUE(read_png(c.burst.folder / n, f)) << n;
            r->pictures.push_back(std::move(f));
        }
        return *runs_.emplace(key, std::move(r)).first->second;
    }

    static std::map<std::string, std::unique_ptr<WorldRun>> runs_;
    static std::vector<std::unique_ptr<karvo_test::TempDir>> dirs_;
};
std::map<std::string, std::unique_ptr<WorldRun>> FgWorld::runs_;
std::vector<std::unique_ptr<karvo_test::TempDir>> FgWorld::dirs_;

TEST_F(FgWorld, each_flip_shows_one_generated_frame_at_the_true_in_between_picture_for_both_methods) {
    const WorldRun& every = run("fg_wld60", -1);
    ASSERT_TRUE(every.result.ok) << every.result.error;
    ASSERT_EQ(every.pictures.size(), size_t(kBurst + 8));
    for (int method : {0, 1}) {
        const std::string label = method ? "reprojection" : "redraw";
        SCOPED_TRACE(label);
        const WorldRun& r = run("fg_world", method);
        ASSERT_TRUE(r.result.ok) << r.result.error;
        const std::string& j = r.result.stats.fg_json;
        // Every flip after the lists filled planned one frame, and each was
        // generated and then followed by its held real frame.
        const long long flips = member(j, "flips"), planned = flips - member(j, "not_planned");
        EXPECT_GT(planned, 10) << j;
        EXPECT_EQ(member(j, "last_n"), 1) << j;
        EXPECT_LE(member(j, "generated"), planned) << j;
        EXPECT_GE(member(j, "generated"), planned - 1) << "one generated frame per flip\n" << j;
        EXPECT_EQ(member(j, "flushed"), 0) << j;
        EXPECT_EQ(member(j, "rejected"), 0) << j;
        EXPECT_GT(member(j, "src_triangles"), 0) << "the precision hand-off gave no source data\n" << j;
        EXPECT_EQ(member(j, method ? "reprojected" : "reproject_fallback"),
                  method ? member(j, "generated") : 0)
            << j;
        ASSERT_EQ(r.names.size(), size_t(kBurst)) << j;
        for (size_t i = 0; i < r.names.size(); ++i) {
            SCOPED_TRACE(r.names[i]);
            const char kind = r.names[i].size() > 9 ? r.names[i][9] : '?';  // burst_NN_<kind>_f...
            // Real and generated frames take turns.
            if (i > 0) {
                EXPECT_NE(kind, r.names[i - 1][9]);
            }
            EXPECT_TRUE(kind == 'g' || kind == 'r');
            const std::string golden = "fg_world_" + label + "_" + std::to_string(i);
            const std::string why =
                check_golden(r.pictures[i], karvo_test::source_dir() / "tests" / "gl" / "golden", golden,
                             dirs_.back()->path());
            EXPECT_TRUE(why.empty()) << why;
        }
        // A real frame is one fg_wld60 shows; the picture fg_wld60 shows just
        // before it is the true in-between frame of the generated one before.
        int compared = 0;
        for (size_t i = 1; i < r.pictures.size(); ++i) {
            if (r.names[i][9] != 'r' || r.names[i - 1][9] != 'g') continue;
            // The nearest picture: the same camera, drawn through another
            // recording (edges may round apart by a pixel).
            size_t at = 0;
            int best = -1;
            for (size_t k = 1; k < every.pictures.size(); ++k) {
                const int d = mismatched_rgb(every.pictures[k], r.pictures[i], 24);
                if (d >= 0 && (best < 0 || d < best)) best = d, at = k;
            }
            ASSERT_GE(best, 0);
            ASSERT_LE(best, int(r.pictures[i].width * r.pictures[i].height / 200))
                << r.names[i] << " is no picture of fg_wld60";
            ASSERT_GE(at, 2u) << r.names[i] << ": fg_wld60's burst starts too late";
            const Frame& mid = every.pictures[at - 1];
            const int pixels = int(mid.width * mid.height);
            const int held = mismatched_rgb(r.pictures[i], mid, 24),
                      bad = mismatched_rgb(r.pictures[i - 1], mid, 24);
            const int older = mismatched_rgb(r.pictures[i - 1], every.pictures[at - 2], 24);
            ASSERT_GT(held, pixels / 50) << "the camera moves too little for the comparison to mean anything";
            // The stated tolerance: at most 3% of the pixels off by more than
            // 24 in a channel, under half of what holding the newer frame is
            // off, and nearer the in-between frame than the older real one.
            // (Edges of the many small far cells round apart by a pixel.)
            EXPECT_GE(bad, 0);
            EXPECT_LE(bad, pixels * 3 / 100) << r.names[i - 1] << ": " << bad << " pixels off";
            EXPECT_LT(bad, held / 2) << r.names[i - 1] << ": " << bad << " vs " << held;
            EXPECT_LT(bad, older) << r.names[i - 1] << ": nearer the older real frame";
            ++compared;
        }
        EXPECT_GE(compared, kBurst / 2 - 1);
    }
    // The real frames do not depend on the method.
    const WorldRun &redraw = run("fg_world", 0), &reprojection = run("fg_world", 1);
    ASSERT_EQ(redraw.names, reprojection.names);
    for (size_t i = 0; i < redraw.names.size(); ++i) {
        if (redraw.names[i][9] == 'r') {
            EXPECT_TRUE(redraw.pictures[i].rgb == reprojection.pictures[i].rgb) << redraw.names[i];
        }
    }
}

}  // namespace
