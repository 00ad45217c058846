// End-to-end runs of the demo disc and the draw disc on OpenGL with the
// render thread off and on (1 and 8 frames in flight) and the present thread
// off and on, presenting into a window every VBlank: the captured frames,
// the final VRAM and the window pictures of a screenshot burst are the same
// bytes, the render thread really drew (its executor ran the records and was
// still on at the end), and a render thread stopped mid-run leaves the rest
// of the run as it would have been. A savestate loaded while the render
// thread draws brings back the saved VRAM as it does without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <tuple>

#include "e2e/demo_script.h"
#include "e2e/e2e_draw_script.h"
#include "gl/gl_fixture.h"
#include "support/test_paths.h"

using namespace karvo_e2e;

namespace {

#ifdef KARVO_E2E_NATIVE_UNIT
constexpr bool kNativeDemo = true;
#else
constexpr bool kNativeDemo = false;
#endif

constexpr uint32_t kStopAt = 40;
// Every run takes a burst of the window from this frame on.
constexpr uint32_t kBurstAt = 40;
constexpr int kBurstCount = 4;

struct Burst {
    std::vector<std::string> names;
    std::vector<Frame> pictures;
};

class RtE2e : public karvo_gl::GlFixture {
protected:
    static void TearDownTestSuite() {
        runs_.clear();
        bursts_.clear();
        dirs_.clear();
        GlFixture::TearDownTestSuite();
    }

    // One run per (program, frames in flight, stop frame, present thread).
    static const RunResult& run(bool demo, int ahead, uint32_t stop_at = 0, bool present_thread = false) {
        const auto key = std::make_tuple(demo, ahead, stop_at, present_thread);
        auto it = runs_.find(key);
        if (it != runs_.end()) return *it->second;
        dirs_.push_back(std::make_unique<karvo_test::TempDir>());
        const std::filesystem::path shots = dirs_.back()->path() / "burst";
        std::filesystem::create_directories(shots);
        bursts_[key] = shots;
        RunConfig c =
            demo ? demo_config(dirs_.back()->path(), kNativeDemo) : e2e_draw_config(dirs_.back()->path());
        if (demo) c.frames = kDemoMoved + 1;
        c.capture.push_back(c.frames);  // the last frame, for the final VRAM
        c.capture_vram = true;
        c.renderer = 1;
        c.x_display = display();
        c.present_width = 320;
        c.render_thread_frames = ahead;
        c.render_thread_stop_at = stop_at;
        c.present_thread = present_thread;
        c.burst.frame = kBurstAt;
        c.burst.count = kBurstCount;
        c.burst.folder = shots;
        c.timeout_seconds = 300;
        auto r = std::make_unique<RunResult>(run_disc(c));
        return *runs_.emplace(key, std::move(r)).first->second;
    }

    static void expect_same(const RunResult& want, const RunResult& got, const std::string& what) {
        ASSERT_EQ(want.frames.size(), got.frames.size()) << what;
        for (size_t i = 0; i < want.frames.size(); ++i) {
            const Frame &a = want.frames[i], &b = got.frames[i];
            EXPECT_EQ(a.frame, b.frame) << what;
            EXPECT_EQ(a.width, b.width) << what << ", frame " << a.frame;
            EXPECT_EQ(a.height, b.height) << what << ", frame " << a.frame;
            EXPECT_TRUE(a.rgb == b.rgb) << what << ": frame " << a.frame << " differs";
        }
        ASSERT_FALSE(want.frames.empty());
        EXPECT_TRUE(want.frames.back().vram == got.frames.back().vram) << what << ": the final VRAM differs";
        EXPECT_EQ(got.frames.back().vram_diff, 0) << what << ": GPU and CPU VRAM differ at the end";
    }

    // The burst a run wrote, in name order.
    static Burst burst(bool demo, int ahead, uint32_t stop_at = 0, bool present_thread = false) {
        Burst b;
        const auto it = bursts_.find(std::make_tuple(demo, ahead, stop_at, present_thread));
        if (it == bursts_.end()) return b;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(it->second, ec))
            b.names.push_back(e.path().filename().string());
        std::sort(b.names.begin(), b.names.end());
        for (const std::string& n : b.names) {
            Frame f;
            EXPECT_TRUE(read_png(it->second / n, f)) << n;
            b.pictures.push_back(std::move(f));
        }
        return b;
    }

    static void expect_same_burst(const Burst& want, const Burst& got, const std::string& what) {
        ASSERT_EQ(want.names, got.names) << what;
        for (size_t i = 0; i < want.pictures.size(); ++i) {
            EXPECT_EQ(want.pictures[i].width, got.pictures[i].width) << what << ", " << want.names[i];
            EXPECT_EQ(want.pictures[i].height, got.pictures[i].height) << what << ", " << want.names[i];
            EXPECT_TRUE(want.pictures[i].rgb == got.pictures[i].rgb)
                << what << ": " << want.names[i] << " differs";
        }
    }

    using Key = std::tuple<bool, int, uint32_t, bool>;
    static std::map<Key, std::unique_ptr<RunResult>> runs_;
    static std::map<Key, std::filesystem::path> bursts_;
    static std::vector<std::unique_ptr<karvo_test::TempDir>> dirs_;
};
std::map<RtE2e::Key, std::unique_ptr<RunResult>> RtE2e::runs_;
std::map<RtE2e::Key, std::filesystem::path> RtE2e::bursts_;
std::vector<std::unique_ptr<karvo_test::TempDir>> RtE2e::dirs_;

TEST_F(RtE2e, demo_and_draw_disc_give_the_same_bytes_with_the_render_thread_on) {
#ifndef KARVO_E2E_DEMO
    GTEST_SKIP() << "the demo disc is not built";
#endif
    for (bool demo : {true, false}) {
        const std::string program = demo ? "demo" : "draw disc";
        const RunResult& off = run(demo, 0);
        ASSERT_TRUE(off.ok) << program << ": " << off.error;
        EXPECT_EQ(off.stats.rt_records, 0u);
        for (int ahead : {1, 8}) {
            const RunResult& on = run(demo, ahead);
            const std::string what = program + ", " + std::to_string(ahead) + " frame(s) in flight";
            ASSERT_TRUE(on.ok) << what << ": " << on.error;
            EXPECT_TRUE(on.stats.rt_on_at_end) << what << ": the render thread was not on at the end";
            EXPECT_GT(on.stats.rt_records, 1000u) << what << ": the executor ran almost nothing";
            EXPECT_GT(on.stats.rt_frames, 0u) << what;
            expect_same(off, on, what);
        }
    }
}

TEST_F(RtE2e, a_render_thread_stopped_mid_run_leaves_the_run_unchanged) {
#ifndef KARVO_E2E_DEMO
    GTEST_SKIP() << "the demo disc is not built";
#endif
    const RunResult& off = run(true, 0);
    const RunResult& stopped = run(true, 8, kStopAt);
    ASSERT_TRUE(off.ok) << off.error;
    ASSERT_TRUE(stopped.ok) << stopped.error;
    EXPECT_FALSE(stopped.stats.rt_on_at_end);
    EXPECT_GT(stopped.stats.rt_records, 0u);
    expect_same(off, stopped, "stopped at frame " + std::to_string(kStopAt));
}

TEST_F(RtE2e, the_present_thread_leaves_frames_vram_and_window_pictures_as_they_are) {
#ifndef KARVO_E2E_DEMO
    GTEST_SKIP() << "the demo disc is not built";
#endif
    // The burst's names: every picture real, no frame generation.
    std::vector<std::string> names;
    for (int i = 0; i < kBurstCount; ++i) names.push_back("burst_0" + std::to_string(i) + "_r_f0.png");
    for (bool demo : {true, false}) {
        const std::string program = demo ? "demo" : "draw disc";
        const RunResult& off = run(demo, 0);
        ASSERT_TRUE(off.ok) << program << ": " << off.error;
        const Burst want = burst(demo, 0);
        ASSERT_EQ(want.names, names) << program << ": the burst of the plain run";
        // The window shows the display: pictures of the window's size, not
        // all one colour.
        for (const Frame& f : want.pictures) {
            EXPECT_EQ(f.width, 320u) << program;
            EXPECT_EQ(f.height, 240u) << program;
            EXPECT_FALSE(std::all_of(f.rgb.begin(), f.rgb.end(), [&](uint8_t v) { return v == f.rgb[0]; }))
                << program << ": a burst picture is blank";
        }
        // The burst of the plain run against the render thread's, both with
        // the present thread off (the runs of the test above, made here too
        // when this test runs alone).
        for (int ahead : {1, 8}) {
            const RunResult& on = run(demo, ahead);
            ASSERT_TRUE(on.ok) << program << ", " << ahead << " ahead: " << on.error;
            expect_same_burst(want, burst(demo, ahead), program + ", " + std::to_string(ahead) + " ahead");
        }
        for (int ahead : {0, 1, 8}) {
            const RunResult& pt = run(demo, ahead, 0, true);
            const std::string what = program + ", present thread, render thread " +
                                     (ahead ? std::to_string(ahead) + " frame(s) in flight" : "off");
            ASSERT_TRUE(pt.ok) << what << ": " << pt.error;
            if (ahead) {
                EXPECT_TRUE(pt.stats.rt_on_at_end) << what;
                EXPECT_GT(pt.stats.rt_records, 1000u) << what;
            }
            expect_same(off, pt, what);
            expect_same_burst(want, burst(demo, ahead, 0, true), what);
        }
    }
}

// The load's VRAM must reach the copy the emulator thread reads and the GPU
// even while the render thread has the context: the frames from the one
// right after the save point on, and the final VRAM, are those of the same
// run with the render thread off.
TEST_F(RtE2e, a_savestate_load_with_the_render_thread_on_brings_back_the_saved_vram) {
#ifndef KARVO_E2E_DEMO
    GTEST_SKIP() << "the demo disc is not built";
#endif
    constexpr uint32_t kSave = 40, kLoad = 70;
    const auto one = [&](int ahead, const std::filesystem::path& dir) {
        RunConfig c = demo_config(dir, kNativeDemo);
        c.frames = kDemoMoved;
        c.capture = {kSave + 1, kSave + 2, kSave + 3, kSave + 10, kDemoMoved};
        c.capture_vram = true;
        c.renderer = 1;
        c.x_display = display();
        c.present_width = 320;
        c.render_thread_frames = ahead;
        c.states = {{kSave, false, 0, -1}, {kLoad, true, 0, -1}};
        c.timeout_seconds = 300;
        return run_disc(c);
    };
    karvo_test::TempDir d_off, d_on;
    const RunResult off = one(0, d_off.path());
    ASSERT_TRUE(off.ok) << off.error;
    const RunResult on = one(1, d_on.path());
    ASSERT_TRUE(on.ok) << on.error;
    for (const RunResult* r : {&off, &on}) {
        ASSERT_EQ(r->state_events.size(), 2u);
        EXPECT_TRUE(r->state_events[0].ok && !r->state_events[0].load);
        EXPECT_TRUE(r->state_events[1].ok && r->state_events[1].load);
    }
    EXPECT_TRUE(on.stats.rt_on_at_end);
    ASSERT_EQ(off.frames.size(), on.frames.size());
    for (size_t i = 0; i < off.frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(off.frames[i].frame));
        EXPECT_EQ(off.frames[i].frame, on.frames[i].frame);
        EXPECT_TRUE(off.frames[i].rgb == on.frames[i].rgb) << "the picture differs";
        EXPECT_TRUE(off.frames[i].vram == on.frames[i].vram) << "VRAM differs";
        EXPECT_EQ(on.frames[i].vram_diff, 0) << "GPU and CPU VRAM differ";
    }
}

}  // namespace
