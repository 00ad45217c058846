// The rollback self-check in the real program on the bundled demo,
// interpreted and native: with input mashing, every window snapshots,
// primes, replays three times and passes with no cold mismatch and no
// restore drift; with fault injection each window reports exactly one cold
// mismatch at the middle of the span and still passes; with a
// nondeterministic device added (host-clock bits written into RAM and the
// root counter nudged every frame) the replays diverge in ram and tim and
// the windows fail. Interpreted, the
// karvo program runs; natively, this test program (which carries the
// demo's title unit) forks into the same start-up.
#include <gtest/gtest.h>

#if defined(KARVO_E2E_DEMO)

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/demo_script.h"
#include "host/startup.h"
#include "platform/clock.h"
#include "runtime/core/memory.h"
#include "runtime/core/timers.h"
#include "platform/process.h"
#include "native_start.h"
#include "support/program_copy.h"
#include "support/test_paths.h"
#include "support/demo_modes.h"

namespace fs = std::filesystem;
using namespace karvo_e2e;

namespace {

// Runs the demo with the self-check switched on through the environment and judges it purely by
// the lines it prints. run_karvo and run_native gather those lines, one from a spawned binary and
// one from a forked child, and hand them to a StopRule that says when enough windows have ended;
// the program is then interrupted and reaped. The tests filter the gathered lines with with() and
// compare counts and wording, so the log format is part of what is tested. s_span and
// s_until_frame are shared settings read during a run, so a test sets them before starting one.
constexpr int kWindows = 2;

extern "C" void mod_register_frame_hook(void (*hook)(void));

// The test's nondeterministic device, run by the host frame every frame.
void host_clock_device() {
    // The clock has moved on by the time a frame is replayed, so the same frame writes other bytes
    // than it did when recorded. The shift folds higher clock bits into the low 32 that are kept.
    const uint64_t ns = platform::mono_ns();
    uint8_t* ram = memory_get_ram_ptr();
    const uint32_t bits = uint32_t(ns ^ (ns >> 17));
    std::memcpy(ram + 0x1FF000, &bits, 4);
    uint16_t count[3], target[3];
    uint32_t mode[3], toggle[3], frac[3];
    // The setter takes all the arrays at once, so everything is read first, one counter is changed
    // and the rest goes back as it was.
    timers_get_snapshot(count, mode, target, toggle, frac);
    // A static of this program, it keeps counting while the guest is rewound: a frame that added 5
    // when recorded may add 13 when replayed.
    static uint16_t nudges = 0;  // never the same twice in a run
    count[2] = uint16_t(count[2] + ++nudges);
    timers_set_snapshot(count, mode, target, toggle, frac);
}

// The first entry is only a program name; run_karvo replaces it with the full path of the binary,
// while run_native passes it on as it is.
std::vector<std::string> program_args(const fs::path& dir, const fs::path& game_toml) {
    return {"karvo",  "--headless",       "--no-launcher", "--memcard-dir",     dir.string(),
            "--game", game_toml.string(), "--disc",        demo_disc().string()};
}

// The window span; the long run uses the default span over many windows.
const char* s_span = "8";

// Reads s_span at the time of the call, so the span must be set before the run starts. The
// interval and span given here come back in the "selfcheck enabled" line that the demo test looks
// for. The SDL dummy drivers let the run do without a display or sound device.
std::vector<std::pair<std::string, std::string>> check_env(bool fault) {
    return {{"PSX_RB_SELFCHECK", "1"},
            {"PSX_RB_SELFCHECK_INTERVAL", "120"},
            {"PSX_RB_SELFCHECK_SPAN", s_span},
            {"PSX_RB_SELFCHECK_MASH", "1"},
            {"PSX_RB_SELFCHECK_FAULT", fault ? "1" : "0"},
            {"SDL_VIDEODRIVER", "dummy"},
            {"SDL_AUDIODRIVER", "dummy"}};
}

// Snapshot, prime and replay lines carry the same win# prefix, so the prefix alone does not end a
// window; a verdict word with spaces around it must be there too.
bool window_end(const std::string& line) {
    return line.find("karvo: selfcheck win#") != std::string::npos &&
           (line.find(" PASS ") != std::string::npos || line.find(" FAIL ") != std::string::npos);
}

// When the run may stop: after kWindows windows, or (the long run) once a
// window that began `s_until_frame` host frames in or later has ended.
uint64_t s_until_frame = 0;
// Counts across calls, so it needs a fresh object for each run and the lines in the order they
// were printed.
struct StopRule {
    int ends = 0;
    uint64_t last_snap_frame = 0;
    bool done(const std::string& line) {
        const size_t at = line.find(" host_f=");
        // Remembers where the latest window began. " host_f=" is 8 characters long, hence at + 8,
        // and strtoull stops at the first character that is not a digit.
        if (line.find(" snap boundary=") != std::string::npos && at != std::string::npos)
            last_snap_frame = std::strtoull(line.c_str() + at + 8, nullptr, 10);
        // Lines without a verdict never stop the run, even when they carry a frame number past the
        // limit.
        if (!window_end(line)) return false;
        ++ends;
        // With s_until_frame at 4200, a window snapped at frame 4190 does not stop the run when it
        // ends, but one snapped at 4310 does. At 0 the frame is ignored and the count of ended
        // windows decides.
        return s_until_frame ? last_snap_frame >= s_until_frame : ends >= kWindows;
    }
};

// The program's lines until kWindows windows ended (or 120 s of silence).
std::vector<std::string> run_karvo(const fs::path& dir, const fs::path& toml, bool fault) {
    platform::SpawnOptions o;
    o.argv = program_args(dir, toml);
    // Names the binary under test by its full path, in place of the bare name from program_args.
    o.argv[0] = (karvo_test::binary_dir() / "karvo").string();
    o.working_dir = dir;
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    // These are the six names that run_native unsets in its own setup, so a name added to one list
    // belongs in the other as well.
    o.extra_env = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "PSX_EXIT_HALT",
                   "APPIMAGE",     "PSX_REWIND",      "PSX_LOAD_SLOT"};
    for (auto& [k, v] : check_env(fault)) o.extra_env.push_back(k + "=" + v);
    std::vector<std::string> lines;
    platform::Process p;
    std::string error, line;
    if (!p.start(o, &error)) {
        // Records the failure without leaving the test; the empty result then also fails the
        // caller's checks on the lines.
        ADD_FAILURE() << error;
        return lines;
    }
    platform::OutputStream stream;
    StopRule stop;
    // The 120,000 ms limit is for one line, not for the run, so a long run goes on as long as it
    // keeps printing. Any result other than a line ends the loop.
    while (p.read_line(line, &stream, 120000) == platform::Process::ReadResult::Line) {
        lines.push_back(line);
        if (stop.done(line)) break;
    }
    // The loop usually stops while the program is still running, so the interrupt has to come
    // before the wait.
    p.kill_group(SIGINT);
    p.wait(30000);
    return lines;
}

// Does by unsetenv and setenv what run_karvo does through SpawnOptions, in the setup handed to
// native_start. host_clock_device is a function of this test program, so only this path can
// register it; run_karvo starts a separate binary and has no diverge argument.
std::vector<std::string> run_native(const fs::path& dir, const fs::path& toml, bool fault, bool diverge) {
    std::vector<std::string> lines;
    const NativeChild c = native_start(dir, program_args(dir, toml), [&] {
        for (const char* v :
             {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "PSX_EXIT_HALT", "APPIMAGE", "PSX_REWIND", "PSX_LOAD_SLOT"})
            ::unsetenv(v);
        for (auto& [k, v] : check_env(fault)) ::setenv(k.c_str(), v.c_str(), 1);
        if (diverge) mod_register_frame_hook(host_clock_device);
    });
    // Without a child there is nothing to read or reap; the empty list makes the caller's
    // assertions fail.
    if (c.pid < 0) return lines;
    std::string pending;
    StopRule stop;
    bool done = false;
    auto last = std::chrono::steady_clock::now();
    while (!done && std::chrono::steady_clock::now() - last < std::chrono::seconds(120)) {
        pollfd pf{c.out, POLLIN, 0};
        // Waking every 500 ms lets the loop condition test the 120 s silence limit even when
        // nothing arrives. A timeout or a failed poll goes round again without renewing that
        // limit.
        if (::poll(&pf, 1, 500) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(c.out, buf, sizeof buf);
        // Zero means the child closed its end of the pipe; a negative result is a read error. Both
        // end the reading.
        if (n <= 0) break;
        last = std::chrono::steady_clock::now();
        pending.append(buf, size_t(n));
        size_t nl;
        // A read may hold several lines or stop inside one. From "ab\ncd" the line "ab" is taken
        // and "cd" waits for the next read; a last piece with no newline is not returned.
        while ((nl = pending.find('\n')) != std::string::npos) {
            lines.push_back(pending.substr(0, nl));
            pending.erase(0, nl + 1);
            // Lines left in the same chunk after the stop are still collected but no longer
            // counted, so the result can run a little past the last verdict, unlike that of
            // run_karvo.
            if (!done) done = stop.done(lines.back());
        }
    }
    ::kill(-c.pid, SIGINT);
    native_reap(c);
    return lines;
}

// Keeps the printed order, which lets the tests use an index as a window number. The part may
// match anywhere in a line.
std::vector<std::string> with(const std::vector<std::string>& lines, const std::string& part) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
}

// Used for failure messages; the checks search the unfiltered lines. rfind with position 0 tests
// only the start, so a line with "tty: " further in is kept.
std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines)
        if (l.rfind("tty: ", 0) != 0) all += l + "\n";
    return all;
}

// The instantiation fills this by position: Mode{true, false, true} is a native run with the
// nondeterministic device. diverge has an effect only together with native.
struct Mode {
    bool native, fault, diverge = false;
    bool scaled = false;  // the title sets [timing] guest_cycle_scale = 3
};

class SelfcheckDemo : public ::testing::TestWithParam<Mode> {};

TEST_P(SelfcheckDemo, windows_replay_the_recorded_frames_exactly) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    const Mode m = GetParam();
    karvo_test::TempDir game_dir, dir;
    const fs::path toml = game_dir / "game.toml";
    std::ofstream(toml) << "[game]\nname = \"demo\"\nexe = \""
                        << (karvo_test::guest_dir() / "demo.exe").string()
                        << "\"\n\n[rovedeiler]\nseeds = \"seeds.txt\"\n"
                        << (m.scaled ? "\n[timing]\nguest_cycle_scale = 3\n" : "");
    const std::vector<std::string> lines =
        m.native ? run_native(dir.path(), toml, m.fault, m.diverge) : run_karvo(dir.path(), toml, m.fault);
    // Shows that the setting reached the program; otherwise the scaled mode could pass as just
    // another plain run. The space after the 3 keeps out a value such as 30.
    if (m.scaled) ASSERT_FALSE(with(lines, "[timing] guest_cycle_scale 3 ").empty()) << joined(lines);
    const std::string all = joined(lines);
    if (m.diverge) {
        const auto fails = with(lines, " FAIL warm-resim(#2vs#3) mismatched=");
        // A failed window counts as ended for StopRule, so a diverging run also stops after
        // kWindows. This has to be an assertion, because fails[1] is read below.
        ASSERT_EQ(fails.size(), size_t(kWindows)) << all;
        EXPECT_TRUE(with(lines, " PASS ").empty()) << all;
        EXPECT_FALSE(with(lines, "karvo: selfcheck win#1 DIVERGE idx=").empty()) << all;
        EXPECT_FALSE(with(lines, "karvo: selfcheck win#1 DIVERGE idx=1 parts=tim,ram ").empty()) << all;
        // The totals in a verdict add up over the run, so the second window reports both failures.
        EXPECT_NE(fails[1].find("(pass=0 fail=2)"), std::string::npos) << fails[1];
        return;
    }

    ASSERT_EQ(with(lines, "karvo: selfcheck enabled interval=120 span=8 fault=").size(), 1u) << all;
    const auto ends = with(lines, "karvo: selfcheck win#");
    // 8/8 is the span of 8 set in s_span, with every frame of replay 2 equal to its frame in
    // replay 3.
    const auto passes = with(lines, " PASS warm-resim(#2vs#3) 8/8; ");
    ASSERT_EQ(passes.size(), size_t(kWindows)) << all;
    EXPECT_TRUE(with(lines, " FAIL ").empty()) << all;
    EXPECT_TRUE(with(lines, "aborted").empty()) << all;
    EXPECT_TRUE(with(lines, "DIVERGE").empty()) << all;
    for (int w = 1; w <= kWindows; ++w) {
        SCOPED_TRACE(w);
        // The closing space keeps win#1 from matching win#10.
        const std::string win = "karvo: selfcheck win#" + std::to_string(w) + " ";
        EXPECT_EQ(with(lines, win + "snap boundary=").size(), 1u) << all;
        EXPECT_EQ(with(lines, win + "ambient-prime begin").size(), 1u) << all;
        EXPECT_EQ(with(lines, win + "ambient-prime done").size(), 1u) << all;
        EXPECT_EQ(with(lines, win + "replay#1 begin").size(), 1u) << all;
        EXPECT_EQ(with(lines, win + "replay#2 begin").size(), 1u) << all;
        EXPECT_EQ(with(lines, win + "replay#3 begin").size(), 1u) << all;
        EXPECT_EQ(with(lines, win + "load ambient pre").size(), 4u) << all;
        // The assertion on passes.size() makes this index valid; the prefix check after it shows
        // that the verdicts came in window order.
        const std::string& pass = passes[size_t(w - 1)];
        EXPECT_EQ(pass.rfind(win + "PASS", 0), 0u) << pass;
        // Index 4 is the middle of 8 frames. The fault shows between replays 1 and 2 only, so the
        // comparison of 2 with 3 stays at 8/8 and the window passes; in window 2 the running total
        // reads pass=2 fail=0.
        if (m.fault) {
            EXPECT_EQ(with(lines, win + "fault injected idx=4").size(), 1u) << all;
            EXPECT_EQ(with(lines, win + "COLD idx=4 parts=ram").size(), 1u) << all;
            EXPECT_NE(pass.find("cold(#1vs#2) mismatched=1/8; restore-drift 0/8 (pass=" + std::to_string(w) +
                                " fail=0) mash_edges="),
                      std::string::npos)
                << pass;
        } else {
            EXPECT_TRUE(with(lines, "COLD").empty()) << all;
            EXPECT_NE(pass.find("cold(#1vs#2) mismatched=0/8; restore-drift 0/8 (pass=" + std::to_string(w) +
                                " fail=0) mash_edges="),
                      std::string::npos)
                << pass;
        }
    }
    EXPECT_TRUE(with(lines, "MISMATCH").empty()) << all;
    (void)ends;
}

INSTANTIATE_TEST_SUITE_P(Modes, SelfcheckDemo,
                         ::testing::Values(Mode{false, false}, Mode{false, true}, Mode{false, false, false, true}
#if defined(KARVO_E2E_NATIVE_UNIT)
                                           ,
                                           Mode{true, false}, Mode{true, true}, Mode{true, false, true},
                                           Mode{true, false, false, true}
#endif
                                           ),
                         [](const ::testing::TestParamInfo<Mode>& i) {
                             // googletest requires distinct names within a suite. Only the first
                             // flag that is set, in the order diverge, fault, scaled, gives the
                             // suffix, so a mode that combined two of them could clash with an
                             // existing name.
                             return std::string(i.param.native ? "native" : "interpreted") +
                                    (i.param.diverge  ? "_diverge"
                                     : i.param.fault  ? "_fault"
                                     : i.param.scaled ? "_scale3"
                                                      : "_plain");
                         });

// Windows over 70 s of play (4,200 host frames at 60 Hz), each with the
// default span of 32 frames: every window passes and no replay drifts from
// its recording after the load, in any part (sound included).
class SelfcheckLong : public ::testing::TestWithParam<bool> {};

TEST_P(SelfcheckLong, seventy_seconds_of_windows_show_no_restore_drift) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    const bool native = GetParam();
    karvo_test::TempDir game_dir, dir;
    const fs::path toml = game_dir / "game.toml";
    std::ofstream(toml) << "[game]\nname = \"demo\"\nexe = \""
                        << (karvo_test::guest_dir() / "demo.exe").string()
                        << "\"\n\n[rovedeiler]\nseeds = \"seeds.txt\"\n";
    // Set before the run because check_env and StopRule read these while it goes on.
    s_span = "32";
    s_until_frame = 4200;
    const std::vector<std::string> lines =
        native ? run_native(dir.path(), toml, false, false) : run_karvo(dir.path(), toml, false);
    // Put back before the first assertion, since a failed one leaves the function at once and
    // SelfcheckDemo expects a span of 8 and a stop by count.
    s_span = "8";
    s_until_frame = 0;
    const std::string all = joined(lines);
    // Matches verdicts of both kinds, passed or failed, so its size is the number of windows
    // judged.
    const auto ends = with(lines, " warm-resim(#2vs#3) ");
    // Without a lower bound, a run that printed no verdict would satisfy the comparison of counts
    // below as 0 equal to 0.
    ASSERT_GE(ends.size(), 20u) << all;
    const auto snaps = with(lines, " snap boundary=");
    ASSERT_FALSE(snaps.empty());
    EXPECT_NE(snaps.back().find(" host_f="), std::string::npos);
    // A last window that began at frame 4200 or later shows that the run reached its goal and did
    // not end early through silence or an exit.
    EXPECT_GE(std::strtoull(snaps.back().c_str() + snaps.back().find(" host_f=") + 8, nullptr, 10), 4200u) << all;
    EXPECT_EQ(with(lines, " PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=0/32; restore-drift 0/32 ").size(),
              ends.size())
        << all;
    EXPECT_TRUE(with(lines, "aborted").empty()) << all;
    EXPECT_TRUE(with(lines, "MISMATCH").empty()) << all;
}

INSTANTIATE_TEST_SUITE_P(Modes, SelfcheckLong, karvo_test::demo_modes(), karvo_test::demo_mode_name);

}  // namespace

#endif
