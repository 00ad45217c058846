// The real karvo program on a copy of the demo disc whose game.toml sets the
// guest-timing keys: [timing] guest_cycle_scale prints its line on standard
// error and the demo still runs its TTY to the end; PSX_GUEST_CYCLE_SCALE
// above 0 wins, 0 and non-numbers leave the title's scale without a word;
// [runtime] hle_scheduler = false runs the guest threads on host fibers and
// the start-up line names what decided; the deprecated warm-route table warns
// once, though the run reads game.toml more than once; PSX_PRECISE_SLICE=1
// plays the demo as it plays without it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/program_copy.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kDemoTty = {
    "karvo open BIOS",
    "karvo shell",
    "karvo shell: boot cdrom:\\CRVO_000.01;1",
    "demo: start",
    "demo: file DEMO.TXT read 119 bytes",
    "demo: memory card counter = 1",
    "demo: cd audio track 2 playing",
    "demo: first frame shown",
};

struct DemoRun {
    std::vector<std::string> out, err, tty;
    long long frames = -1;  // of the [BENCH] window, when one was asked for
    bool has(const std::vector<std::string>& lines, const std::string& part) const {
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::string all() const {
        std::string s;
        for (const auto& l : out) s += "out: " + l + "\n";
        for (const auto& l : err) s += "err: " + l + "\n";
        return s;
    }
};

// The demo's disc folder with its game.toml plus `extra`, run until its
// first frame (the demo never ends by itself) and, when `env` asks for a
// PSX_BENCH_WINDOW, its [BENCH] line; then stopped as Ctrl+C does.
DemoRun run_demo(const std::string& extra, const std::vector<std::string>& env) {
    karvo_test::TempDir dir;
    const fs::path demo = karvo_test::binary_dir() / "demo", disc = dir / "disc";
    fs::create_directories(disc);
    for (const char* f : {"demo.cue", "demo.bin", "CRVO_000.01", ".gitignore"}) fs::copy_file(demo / f, disc / f);
    {
        std::ifstream in(demo / "game.toml");
        std::ofstream(disc / "game.toml") << in.rdbuf() << "\n" << extra;
    }
    platform::SpawnOptions o;
    o.argv = {(karvo_test::binary_dir() / "karvo").string(), "--headless", "--no-launcher", "--memcard-dir",
              (dir / "cards").string(), "--disc", (disc / "demo.cue").string()};
    o.working_dir = dir.path();
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    o.extra_env = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "PSX_EXIT_HALT", "APPIMAGE", "PSX_GUEST_CYCLE_SCALE",
                   "PSX_HLE_SCHEDULER", "KARVO_NATIVE=0", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                   "HOME=" + (dir / "home").string()};
    for (const std::string& e : env) o.extra_env.push_back(e);
    bool bench = false;
    for (const std::string& e : env) bench = bench || e.rfind("PSX_BENCH_WINDOW=", 0) == 0;
    DemoRun r;
    bool shown = false;
    platform::Process p;
    std::string error, line;
    if (!p.start(o, &error)) {
        ADD_FAILURE() << error;
        return r;
    }
    platform::OutputStream stream;
    while (p.read_line(line, &stream, 60000) == platform::Process::ReadResult::Line) {
        (stream == platform::OutputStream::Stdout ? r.out : r.err).push_back(line);
        if (line.rfind("tty: ", 0) == 0) r.tty.push_back(line.substr(5));
        const size_t f = line.rfind("[BENCH]", 0) == 0 ? line.find(" frames=") : std::string::npos;
        if (f != std::string::npos) r.frames = std::strtoll(line.c_str() + f + 8, nullptr, 10);
        shown = shown || line == "tty: demo: first frame shown";
        if (shown && (!bench || r.frames >= 0)) break;
    }
    p.kill_group(SIGINT);
    EXPECT_FALSE(p.wait(20000).timed_out);
    return r;
}

std::string scale_line(int n) {
    return "[timing] guest_cycle_scale " + std::to_string(n) + " (instructions charge 1/" + std::to_string(n) +
           " of their guest cycles; VBlank/timers/CD/SPU/DMA unchanged)";
}

TEST(TitleTimingProgram, the_scale_line_and_the_switch_that_wins) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    struct Row {
        const char* name;
        const char* toml;
        std::vector<std::string> env;
        int scale;  // 1: no line
    };
    const Row rows[] = {
        {"title scale", "[timing]\nguest_cycle_scale = 3\n", {}, 3},
        {"switch wins", "[timing]\nguest_cycle_scale = 3\n", {"PSX_GUEST_CYCLE_SCALE=5"}, 5},
        {"switch 0 ignored", "[timing]\nguest_cycle_scale = 3\n", {"PSX_GUEST_CYCLE_SCALE=0"}, 3},
        {"switch text ignored", "[timing]\nguest_cycle_scale = 3\n", {"PSX_GUEST_CYCLE_SCALE=fast"}, 3},
        {"switch alone", "", {"PSX_GUEST_CYCLE_SCALE=2"}, 2},
        {"neither", "", {}, 1},
        // The built-in BIOS's drive waits are guest time: a CPU 64 times
        // faster still finds the disc and boots it.
        {"title scale 8", "[timing]\nguest_cycle_scale = 8\n", {}, 8},
        {"title scale 32", "[timing]\nguest_cycle_scale = 32\n", {}, 32},
        {"title scale 64", "[timing]\nguest_cycle_scale = 64\n", {}, 64},
        {"switch 64", "", {"PSX_GUEST_CYCLE_SCALE=64"}, 64},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const DemoRun r = run_demo(row.toml, row.env);
        EXPECT_EQ(r.tty, kDemoTty) << r.all();
        EXPECT_EQ(r.has(r.err, "[timing]"), row.scale != 1) << r.all();
        if (row.scale != 1) EXPECT_TRUE(r.has(r.err, scale_line(row.scale))) << r.all();
        EXPECT_FALSE(r.has(r.out, "[timing]")) << "the line goes to standard error\n" << r.all();
        EXPECT_FALSE(r.has(r.err, "PSX_GUEST_CYCLE_SCALE")) << r.all();
        EXPECT_FALSE(r.has(r.out, "PSX_GUEST_CYCLE_SCALE")) << r.all();
    }
}

TEST(TitleTimingProgram, the_title_picks_the_thread_scheduler) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    struct Row {
        const char* toml;
        std::vector<std::string> env;
        const char* line;
    } rows[] = {
        {"[runtime]\nhle_scheduler = false\n",
         {},
         "karvo: thread scheduler = LLE (host fibers) (game.toml [runtime] hle_scheduler)"},
        {"", {}, "karvo: thread scheduler = HLE (deterministic TCB) (default)"},
        {"[runtime]\nhle_scheduler = false\n",
         {"PSX_HLE_SCHEDULER=1"},
         "karvo: thread scheduler = HLE (deterministic TCB) (PSX_HLE_SCHEDULER)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.toml) + (row.env.empty() ? "" : row.env[0]));
        const DemoRun r = run_demo(row.toml, row.env);
        EXPECT_EQ(r.tty, kDemoTty) << r.all();
        EXPECT_TRUE(r.has(r.out, row.line)) << r.all();
    }
}

// Precise slices interpret the kernel's blocks that reach the next device
// event; they must move guest time like the blocks they stand for. A slice
// that counted on an interrupt the controller held back ran nothing, and the
// demo stood still after "demo: start" (frame 11, a CD read never done).
TEST(TitleTimingProgram, precise_slices_play_the_demo_as_without_them) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    const std::vector<std::string> bench = {"PSX_RUNTIME_PERF_DIAG=1", "PSX_BENCH_WINDOW=1:600"};
    const DemoRun plain = run_demo("", bench);
    ASSERT_EQ(plain.tty, kDemoTty) << plain.all();
    ASSERT_GT(plain.frames, 500) << plain.all();
    const struct {
        const char* name;
        std::vector<std::string> env;
    } rows[] = {
        {"at events", {"PSX_PRECISE_SLICE=1"}},
        {"every block", {"PSX_PRECISE_SLICE=1", "PSX_PRECISE_ALWAYS=1"}},
        {"with a margin", {"PSX_PRECISE_SLICE=1", "PSX_PRECISE_MARGIN=5000"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> env = bench;
        env.insert(env.end(), row.env.begin(), row.env.end());
        const DemoRun r = run_demo("", env);
        EXPECT_EQ(r.tty, kDemoTty) << r.all();
        EXPECT_EQ(r.frames, plain.frames) << r.all();
    }
}

TEST(TitleTimingProgram, the_deprecated_warm_route_warns_once) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    const std::string warning =
        "karvo: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]";
    struct Row {
        const char* toml;
        int warnings;
    } rows[] = {
        {"[runtime.warm_cd_route]\narm_lba = 9\nlbas = [5]\n", 1},
        {"[[runtime.warm_cd_routes]]\narm_lba = 9\nlbas = [5]\n", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.toml);
        const DemoRun r = run_demo(row.toml, {});
        EXPECT_EQ(r.tty, kDemoTty) << r.all();
        int n = 0;
        for (const auto* lines : {&r.out, &r.err})
            for (const std::string& l : *lines) n += l == warning;
        EXPECT_EQ(n, row.warnings) << r.all();
    }
}

}  // namespace
