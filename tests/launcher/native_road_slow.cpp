// The native road as a new user takes it, under Xvfb: a fresh program folder
// (program, pictures, fonts, built-in BIOS, demo disc), `karvo` with no
// arguments, a click on "Build Native Program…" and on the generate button;
// the launcher generates, builds and starts the native program. A second
// start of `karvo` on the demo runs that program without building again,
// with the interpreted run's TTY and under a tenth of its interpreted
// instructions over the first 600 frames, and it plays, as the interpreter
// does, without a false freeze dump, and with precise slices on as without
// them; a program newer than the build falls back to the interpreter with
// one line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/launcher_program.h"
#include "support/program_copy.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The game panel's native build button, then the setup's generate button,
// pressed by their labels.
constexpr const char* kClickNative = "press:Build Native Program…";
constexpr const char* kClickGenerate = "press:Generate BIOS + game C & rebuild";

struct HeadlessRun {
    long long interpreted = -1;  // dirty_insns over the window, -1 when not reported
    long long frames = 0;
    double wall_ms = 0;
    std::vector<std::string> tty;
    std::string lines;
};

long long field(const std::string& line, const char* key) {
    const size_t k = line.find(key);
    return k == std::string::npos ? -1 : std::strtoll(line.c_str() + k + std::strlen(key), nullptr, 10);
}

// A headless run of `program` on the disc over frames 1..600, with new
// memory cards in `cards` (the demo counts its starts on the card).
HeadlessRun headless(const fs::path& program, const fs::path& disc, const fs::path& cwd,
                     const std::vector<std::string>& env, const fs::path& cards) {
    HeadlessRun out;
    std::error_code ec;
    fs::remove_all(cards, ec);
    fs::create_directories(cards, ec);
    platform::SpawnOptions o;
    o.argv = {program.string(), "--headless", "--no-launcher", "--disc", disc.string(), "--memcard-dir",
              cards.string()};
    o.working_dir = cwd;
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    o.extra_env = {"PSX_HEADLESS=1", "PSX_NO_LAUNCHER=1", "PSX_RUNTIME_PERF_DIAG=1", "PSX_BENCH_WINDOW=1:600",
                   "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    o.extra_env.insert(o.extra_env.end(), env.begin(), env.end());
    platform::Process p;
    std::string error;
    if (!p.start(o, &error)) {
        out.lines = error;
        return out;
    }
    const auto end = Clock::now() + std::chrono::seconds(240);
    std::string line;
    while (out.interpreted < 0 && Clock::now() < end) {
        platform::OutputStream s;
        const auto r = p.read_line(line, &s, 1000);
        if (r == platform::Process::ReadResult::End) break;
        if (r != platform::Process::ReadResult::Line) continue;
        out.lines.append(line).push_back('\n');
        if (line.rfind("tty: ", 0) == 0) out.tty.push_back(line);
        if (line.rfind("[BENCH]", 0) == 0) {
            out.frames = field(line, "frames=");
            out.wall_ms = std::strtod(line.c_str() + line.find("wall_ms=") + 8, nullptr);
            out.interpreted = field(line, "dirty_insns=+");
        }
    }
    p.kill_group(SIGKILL);
    p.wait(10000);
    return out;
}

// `program` headless on the disc for `seconds` past its first frame, in the
// fresh working folder `cwd` where the freeze watchdog writes: the freeze
// dumps it left there and the samples its heartbeat judged.
struct WatchedRun {
    std::vector<fs::path> dumps;
    size_t samples = 0;
    std::string lines;
};
// `beside` is the folder of the program that runs (the native one when the
// start hands over): its heartbeat and any dump are written there.
WatchedRun watched(const fs::path& program, const fs::path& disc, const fs::path& cwd, const fs::path& beside,
                   const std::vector<std::string>& env, int seconds) {
    WatchedRun out;
    std::error_code ec;
    fs::create_directories(cwd / "cards", ec);
    platform::SpawnOptions o;
    o.argv = {program.string(), "--headless",    "--no-launcher",         "--disc",
              disc.string(),    "--memcard-dir", (cwd / "cards").string()};
    o.working_dir = cwd;
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    o.extra_env = {"PSX_HEADLESS=1", "PSX_NO_LAUNCHER=1", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    o.extra_env.insert(o.extra_env.end(), env.begin(), env.end());
    platform::Process p;
    std::string error, line;
    if (!p.start(o, &error)) {
        out.lines = error;
        return out;
    }
    platform::OutputStream s;
    bool shown = false;
    for (auto end = Clock::now() + std::chrono::seconds(120); !shown && Clock::now() < end;) {
        const auto r = p.read_line(line, &s, 1000);
        if (r == platform::Process::ReadResult::End) break;
        if (r == platform::Process::ReadResult::Line) out.lines.append(line).push_back('\n');
        shown = line == "tty: demo: first frame shown";
    }
    for (auto end = Clock::now() + std::chrono::seconds(seconds); shown && Clock::now() < end;)
        if (p.read_line(line, &s, 200) == platform::Process::ReadResult::Line)
            out.lines.append(line).push_back('\n');
    p.kill_group(SIGINT);
    p.wait(30000);
    for (const auto& e : fs::directory_iterator(beside, ec))
        if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) out.dumps.push_back(e.path());
    const std::string hb = karvo_test::slurp(beside / "psx_freeze_heartbeat.json");
    for (size_t at = hb.find("{\"wall\":"); at != std::string::npos; at = hb.find("{\"wall\":", at + 1))
        ++out.samples;
    return out;
}

class NativeRoad : public karvo_test::LauncherProgramTest {
protected:
    void SetUp() override {
        LauncherProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        karvo_test::copy_demo_disc(dir());
        if (!karvo_test::copy_bios_layout(dir())) GTEST_SKIP() << "the built-in BIOS layout is not built";
        // Outside the temporary folder, which the generate refuses as a project place.
        titles_ = karvo_test::binary_dir() / "native_road_test/titles";
        env_ = karvo_test::native_build_env(titles_);
    }
    fs::path titles_;
    std::vector<std::string> env_;
};

}  // namespace

TEST_F(NativeRoad, launcher_builds_the_demo_natively_and_later_starts_run_it) {
    const fs::path program = dir() / "karvo", disc = dir() / "demo/demo.cue";
    const HeadlessRun interp = headless(program, disc, dir(), env_, dir() / "cards");
    ASSERT_GT(interp.interpreted, 0) << interp.lines;
    ASSERT_FALSE(interp.tty.empty()) << interp.lines;

    // The launcher: the native build offer, then the setup's generate button;
    // the native program it starts takes a shot and closes.
    const fs::path native_shot = dir() / "native.png";
    std::vector<std::string> env = env_;
    env.push_back("VAV_SCRIPT_RELAUNCH=settle;wait:10;shot:" + native_shot.string() + ";quit");
    const std::string script = std::string("settle;wait:30;") + kClickNative + ";wait:30;" + kClickGenerate +
                               ";wait:1000000";
    std::string why;
    const auto started = Clock::now();
    ASSERT_TRUE(start_program({}, script, &why, env)) << why;
    // The native program writes into the same pipes as the program that
    // started it: they are read until it has closed its launcher.
    ASSERT_TRUE(read_until(kClosedLine, 15 * 60 * 1000)) << output();
    const platform::ExitStatus st = wait(60 * 1000);
    ASSERT_FALSE(st.timed_out) << output();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
    std::printf("generate, build and start of the native program: %lld s\n", static_cast<long long>(seconds));
    EXPECT_NE(output().find("karvo-codegen: relaunching "), std::string::npos) << output();
    ASSERT_TRUE(fs::exists(native_shot)) << output();

    // The title folder and its build, made by the program.
    std::vector<fs::path> roots;
    for (const auto& e : fs::directory_iterator(titles_)) roots.push_back(e.path());
    ASSERT_EQ(roots.size(), 1u);
    const fs::path build = roots[0] / "build-release", native = build / "Velmora__Rovedeiled";
    ASSERT_TRUE(fs::exists(native));
    EXPECT_EQ(karvo_test::slurp(build / "karvo_native_build.txt").rfind("status=ok\n", 0), 0u);
    for (const char* side : {"bios/openbios.bin", "assets/img/pad.tga", "game.toml", "mods/bundled"})
        EXPECT_TRUE(fs::exists(build / side)) << side;
    struct stat before {};
    ASSERT_EQ(::stat(native.c_str(), &before), 0);

    // A second start of karvo on the demo runs the native program as it is.
    const HeadlessRun again = headless(program, disc, dir(), env_, dir() / "cards");
    EXPECT_NE(again.lines.find("karvo: running the native build " + native.string()), std::string::npos)
        << again.lines;
    // Reported (the whole of the title and its BIOS may run natively: 0).
    ASSERT_GE(again.interpreted, 0) << again.lines;
    EXPECT_EQ(again.frames, interp.frames) << again.lines;
    EXPECT_EQ(again.tty, interp.tty) << again.lines;
    std::printf("interpreted instructions over frames 1..600: native %lld, interpreter %lld\n", again.interpreted,
                interp.interpreted);
    EXPECT_LT(again.interpreted * 10, interp.interpreted) << again.lines;

    // With precise slices the native program's blocks that reach the next
    // event are interpreted; it plays the same frames and TTY.
    std::vector<std::string> slice_env = env_;
    slice_env.push_back("PSX_PRECISE_SLICE=1");
    const HeadlessRun sliced = headless(program, disc, dir(), slice_env, dir() / "cards");
    EXPECT_NE(sliced.lines.find("karvo: running the native build"), std::string::npos) << sliced.lines;
    EXPECT_EQ(sliced.frames, interp.frames) << sliced.lines;
    EXPECT_EQ(sliced.tty, interp.tty) << sliced.lines;

    // The native program plays for seconds, its watchdog judging: no freeze
    // dump, as after the interpreter's own run.
    const WatchedRun native_run = watched(program, disc, dir() / "watch_native", build, env_, 4);
    EXPECT_NE(native_run.lines.find("running the native build"), std::string::npos) << native_run.lines;
    EXPECT_GE(native_run.samples, 20u) << native_run.lines;
    EXPECT_TRUE(native_run.dumps.empty()) << native_run.dumps.front();
    std::vector<std::string> interp_env = env_;
    interp_env.push_back("KARVO_NATIVE=0");
    const WatchedRun interp_run = watched(program, disc, dir() / "watch_interp", dir(), interp_env, 4);
    EXPECT_GE(interp_run.samples, 20u) << interp_run.lines;
    EXPECT_TRUE(interp_run.dumps.empty()) << interp_run.dumps.front();
    struct stat after {};
    ASSERT_EQ(::stat(native.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);  // nothing was built again
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // A program newer than the build: the interpreter, with one line saying why.
    // The folder's program may be a hard link to the build's: it becomes a
    // copy of its own before its time changes.
    const fs::path copy = dir() / "karvo.copy";
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    fs::rename(copy, program);
    fs::last_write_time(program, fs::file_time_type::clock::now() + std::chrono::hours(1));
    const HeadlessRun stale = headless(program, disc, dir(), env_, dir() / "cards");
    EXPECT_NE(stale.lines.find("the native build is older than this program; running the interpreter"),
              std::string::npos)
        << stale.lines;
    EXPECT_EQ(stale.lines.find("running the native build"), std::string::npos) << stale.lines;
    EXPECT_EQ(stale.interpreted, interp.interpreted) << stale.lines;
}
