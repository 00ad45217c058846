// The freeze watchdog on real runs of the program, its heartbeat sampling
// ten times a second: the demo plays for seconds and leaves its heartbeat
// but no freeze dump beside the program; a program wedged in a kernel
// wait (its VBlank interrupts still handled, frames still shown) leaves one
// "spin_freeze" dump.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "state/json_lite.h"
#include "support/program_copy.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using json_lite::Value;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<fs::path> dumps_in(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) out.push_back(e.path());
    return out;
}

Value load_json(const fs::path& p) {
    std::string text, err;
    EXPECT_TRUE(platform::read_text_file(p, text, &err)) << err;
    Value v;
    EXPECT_TRUE(json_lite::parse(text, v, &err)) << err;
    return v;
}

struct WatchedRun {
    bool ready = false;
    std::vector<fs::path> dumps;
    std::string lines;
};

// A copy of the program in `cwd`, its working folder too (the heartbeat and
// dumps are written beside the program), on `disc`: once `ready` is on
// its TTY it runs on for `seconds`, or until a dump appears when
// `until_dump`; then it is ended as a user's Ctrl+C ends it.
WatchedRun watched_run(const fs::path& disc, const fs::path& cwd, const std::string& ready, int seconds,
                       bool until_dump) {
    WatchedRun out;
    platform::SpawnOptions o;
    o.argv = {karvo_test::copy_program(cwd).string(),
              "--headless",
              "--no-launcher",
              "--memcard-dir",
              (cwd / "cards").string(),
              "--disc",
              disc.string()};
    o.working_dir = cwd;
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    o.extra_env = {"PSX_HEADLESS",   "PSX_NO_LAUNCHER",       "PSX_EXIT_HALT",        "APPIMAGE",
                   "KARVO_NATIVE=0", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    platform::Process p;
    std::string error, line;
    if (!p.start(o, &error)) {
        ADD_FAILURE() << error;
        return out;
    }
    platform::OutputStream stream;
    const auto give_up = Clock::now() + std::chrono::seconds(90);
    while (!out.ready && Clock::now() < give_up) {
        const auto r = p.read_line(line, &stream, 1000);
        if (r == platform::Process::ReadResult::End) break;
        if (r != platform::Process::ReadResult::Line) continue;
        out.lines.append(line).push_back('\n');
        out.ready = line.rfind("tty: " + ready, 0) == 0;
    }
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (out.ready && Clock::now() < end && !(until_dump && !dumps_in(cwd).empty())) {
        if (p.read_line(line, &stream, 200) == platform::Process::ReadResult::Line)
            out.lines.append(line).push_back('\n');
    }
    p.kill_group(SIGINT);
    const platform::ExitStatus st = p.wait(30000);
    EXPECT_FALSE(st.timed_out);
    out.dumps = dumps_in(cwd);
    return out;
}

// The heartbeat's sample ring: the watchdog had 20 samples over which the
// frames moved, so it judged the run.
void expect_judged(const fs::path& cwd) {
    const Value hb = load_json(cwd / "psx_freeze_heartbeat.json");
    const std::vector<Value>& ring = hb["ring"].items;
    ASSERT_GE(ring.size(), 20u) << "too few samples for a judgement";
    const Value& then = ring[ring.size() - 20];
    const Value& now = ring.back();
    EXPECT_GE(now["frame"].num - then["frame"].num, 10.0);
    EXPECT_GT(now["program_stores"].num, then["program_stores"].num) << "the demo works between samples";
}

}  // namespace

TEST(FreezeWatch, the_demo_plays_without_a_freeze_dump) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    karvo_test::TempDir d;
    const WatchedRun run = watched_run(karvo_test::binary_dir() / "demo" / "demo.cue", d.path(),
                                       "demo: first frame shown", 5, false);
    ASSERT_TRUE(run.ready) << run.lines;
    EXPECT_TRUE(run.dumps.empty()) << run.dumps.front() << "\n" << run.lines;
    expect_judged(d.path());
}

TEST(FreezeWatch, a_program_wedged_in_a_kernel_wait_leaves_one_spin_freeze_dump) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    const fs::path disc = karvo_test::guest_dir() / "evwedge.cue";
    ASSERT_TRUE(fs::exists(disc)) << disc;
    karvo_test::TempDir d;
    const WatchedRun run = watched_run(disc, d.path(), "wedge: waiting on event", 20, true);
    ASSERT_TRUE(run.ready) << run.lines;
    EXPECT_EQ(run.lines.find("wedge: the wait returned"), std::string::npos) << run.lines;
    ASSERT_EQ(run.dumps.size(), 1u) << run.lines;
    const Value dump = load_json(run.dumps.front());
    EXPECT_EQ(dump["wedge_kind_name"].str, "spin_freeze");
    // Frames went on while the program did no work of its own.
    const std::vector<Value>& ring = dump["heartbeat_ring"].items;
    ASSERT_GE(ring.size(), 20u);
    const Value& then = ring[ring.size() - 20];
    const Value& now = ring.back();
    EXPECT_GE(now["frame"].num - then["frame"].num, 10.0);
    EXPECT_EQ(now["program_stores"].num, then["program_stores"].num);
}
