// End to end through the built-in BIOS: the real karvo program boots each
// guest disc headless, the program talks to the kernel (events, VBlank, the
// root counters, pads, "cdrom:" files, interrupt chains, exception hooks,
// threads) and prints with the kernel's printf,
// then returns and the run ends with exit code 0. Each program also runs in
// its title variant (karvo_title_<name>: the same program with the title unit
// generated from the executable); both runs must print the same TTY lines.
// The variants print the dispatcher's table hits and the instructions the RAM
// interpreter ran from the game's text when they end: none with the title
// configuration (the code guard armed), some without it.
// Shell cases without a bootable disc: the shell says why and waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kernel_run.h"
#include "runtime/core/psx_video_timing.h"
#include "support/disc_fixture.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

using namespace kernel_run;

std::string read_text(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

uint32_t fnv(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

std::string hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

// Three ways: karvo (no title unit: the program in the interpreter), its
// title variant with a title configuration naming the executable (the
// program native). Checks exit code 0, the boot and return lines, the same
// TTY text both ways and the counters; returns the program's lines. The
// variant without the title configuration shows the other side: the code
// guard is not armed, so the unit may not run and the interpreter does.
std::vector<std::string> run_three_ways(const std::string& name, const std::vector<std::string>& env = {}) {
    const GuestRun plain = run_disc("karvo", name, env);
    EXPECT_TRUE(plain.status.exited) << plain.status.describe() << "\n" << plain.err_text();
    EXPECT_EQ(plain.status.exit_code, 0) << plain.err_text();
    std::string upper = name;
    for (char& c : upper) c = (char)std::toupper((unsigned char)c);
    const std::vector<std::string> tty = plain.all_tty();
    EXPECT_NE(std::find(tty.begin(), tty.end(), "tty: karvo shell: boot cdrom:\\" + upper + ".EXE;1"),
              tty.end())
        << plain.err_text();
    EXPECT_NE(std::find(tty.begin(), tty.end(), "tty: karvo shell: the boot program returned"), tty.end())
        << plain.err_text();
    EXPECT_GT(plain.counter("karvo runtime: [slice diag]", "dirty_insns"), 0) << name;

    karvo_test::TempDir cfg;
    const std::string variant = "karvo_title_" + name;
    const GuestRun title = run_disc(variant, name, env, {"--game", title_config(cfg, name).string()});
    EXPECT_TRUE(title.status.exited) << title.status.describe() << "\n" << title.err_text();
    EXPECT_EQ(title.status.exit_code, 0) << title.err_text();
    EXPECT_EQ(title.all_tty(), tty) << "the title variant printed other TTY lines";
    // Nothing of the game's text was interpreted, and the BIOS ran from its
    // table.
    EXPECT_EQ(title.counter("karvo title:", "game_interp_insns"), 0) << name;
    EXPECT_GT(title.counter("karvo title:", "static_hits"), 100) << name;

    const GuestRun unarmed = run_disc(variant, name, env);
    EXPECT_EQ(unarmed.status.exit_code, 0) << unarmed.err_text();
    EXPECT_EQ(unarmed.all_tty(), tty);
    EXPECT_GT(unarmed.counter("karvo title:", "game_interp_insns"), 20) << name;
    EXPECT_GT(unarmed.counter("karvo title:", "static_hits"), 100) << name;
    return plain.program_tty();
}

class TitlePrograms : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kTitlePrograms) GTEST_SKIP() << "this build has no built-in BIOS or no title variants";
    }
};

TEST_F(TitlePrograms, hello_runs_natively_in_its_title_variant_and_interpreted_in_karvo) {
    EXPECT_EQ(run_three_ways("hello"), std::vector<std::string>{});
}

TEST_F(TitlePrograms, vbwait_waits_and_polls_vblank_events) {
    const std::vector<std::string> want = {
        "vblank: event F1000000",     "vblank: wait on a disabled event gives 0",
        "vblank: waited 6, polled 4", "vblank: test on a disabled event gives 0",
        "vblank: close gives 1",
    };
    EXPECT_EQ(run_three_ways("vbwait"), want);
}

TEST_F(TitlePrograms, cdread_reads_disc_files_through_the_bios) {
    const fs::path src = karvo_test::source_dir() / "tests" / "guest" / "cdread";
    const std::string readme = read_text(src / "README.TXT");
    const std::string lines = read_text(src / "LINES.TXT");
    ASSERT_GT(lines.size(), 3500u + 2048u) << "LINES.TXT must span more than the first reads";
    std::vector<std::string> want = {"file: open README gives a handle",
                                     "file: README has " + std::to_string(readme.size()) + " bytes"};
    std::istringstream in(readme);
    for (std::string l; std::getline(in, l);) want.push_back("file: | " + l);
    const size_t rest = lines.size() - 3500;
    want.push_back("file: LINES has " + std::to_string(lines.size()) + " bytes, read 1000+2500+" +
                   std::to_string(rest) + ", fnv " + hex8(fnv(lines)));
    want.push_back("file: at 2040: 16 bytes, fnv " + hex8(fnv(lines.substr(2040, 16))));
    want.push_back("file: seek to the end gives " + std::to_string(lines.size()));
    want.push_back("file: read at the end gives 0");
    want.push_back("file: open MISSING gives -1");
    EXPECT_EQ(run_three_ways("cdread"), want);
}

// Port 1 holds the local player's pad (a digital pad, ID 41h); port 2 has none.
TEST_F(TitlePrograms, padread_sees_the_idle_pad_and_held_buttons) {
    struct Case {
        const char* hold;  // PSX_HOLD_PADS, nullptr = no input
        std::vector<std::string> pads;
    };
    const Case cases[] = {
        {nullptr, {"pad: port 1 status 00 id 41 buttons FFFF", "pad: port 2 status FF"}},
        {"BFFF", {"pad: port 1 status 00 id 41 buttons BFFF", "pad: port 2 status FF"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hold ? c.hold : "idle");
        std::vector<std::string> env;
        if (c.hold) env.push_back(std::string("PSX_HOLD_PADS=") + c.hold);
        std::vector<std::string> want = {"pad: init gives 2", "pad: before start FF FF"};
        want.insert(want.end(), c.pads.begin(), c.pads.end());
        EXPECT_EQ(run_three_ways("padread", env), want);
    }
}

TEST_F(TitlePrograms, rcntirq_counts_root_counter_interrupts_at_the_counters_rate) {
    const std::vector<std::string> got = run_three_ways("rcntirq");
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], "rcnt: init gives 1");
    EXPECT_EQ(got[1], "rcnt: enable gives 1");
    int count = -1, frames = 0, target = 0;
    ASSERT_EQ(
        std::sscanf(got[2].c_str(), "rcnt: %d interrupts in %d frames, target %d", &count, &frames, &target),
        3)
        << got[2];
    // Counter 2 on the system clock, reset at the target: one interrupt every
    // `target` CPU cycles; an NTSC frame is g_psx_vblank_cycles long. The
    // count starts and ends at a VBlank event, so only the handler latency at
    // either end can move it.
    const double expected = double(frames) * double(g_psx_vblank_cycles) / double(target);
    EXPECT_NEAR(count, expected, 2.0) << got[2];
    // The pad read lengthens the VBlank handler at the window's start; an
    // interrupt counted twice or lost beside a VBlank moves it by tens.
    int with_pads = -1;
    ASSERT_EQ(std::sscanf(got[3].c_str(), "rcnt: %d with the pads read", &with_pads), 1) << got[3];
    EXPECT_NEAR(with_pads, expected, 4.0) << got[3];
}

TEST_F(TitlePrograms, kcalls_uses_events_hooks_threads_and_sees_unknown_calls_refused) {
    const std::vector<std::string> want = {
        "kcalls: callback ran 2 times, ready 1, after undeliver 0",
        "karvo bios: unknown call B0(5Fh)",
        "kcalls: unknown call gives -1",
        "kcalls: hook ran 5 times, 0 after the reset",
        "kcalls: chain element ran 5+5 times, 0 after its removal",
        "kcalls: thread FF000001 steps 12345, close gives 1",
    };
    EXPECT_EQ(run_three_ways("kcalls"), want);
}

// ---- the shell without a bootable disc ----

fs::path make_disc(const fs::path& dir, const std::vector<std::string>& args) {
    return karvo_test::make_mkdisc_disc(dir / "disc", args);
}

// Runs karvo on the disc until the TTY shows `line`; true when it did and
// the run was still going (the shell waits), then ends it. (The program
// never boots without a disc; the shell's own "no disc" line is the BIOS
// boot test's.)
bool shell_says_and_waits(const fs::path& cue, const std::string& line, std::string* log) {
    karvo_test::TempDir dir;
    platform::Process p;
    std::string error;
    const std::vector<std::string> args = {"--disc", cue.string()};
    if (!p.start(options(karvo_test::binary_dir() / "karvo", args, dir.path(), {}), &error)) {
        *log = error;
        return false;
    }
    bool seen = false;
    std::string l;
    platform::OutputStream s;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        const auto r = p.read_line(l, &s, 1000);
        if (r == platform::Process::ReadResult::End) break;
        if (r != platform::Process::ReadResult::Line) continue;
        *log += l + "\n";
        if (l == "tty: " + line) seen = true;
    }
    if (!seen) return false;
    // Still waiting a moment later: no exit, no further shell line.
    bool quiet = true;
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < settle) {
        const auto r = p.read_line(l, &s, 100);
        if (r == platform::Process::ReadResult::End) {
            quiet = false;
            break;
        }
        if (r == platform::Process::ReadResult::Line && l.rfind("tty: karvo shell", 0) == 0) quiet = false;
    }
    p.kill_group(SIGKILL);
    p.wait(10000);
    return quiet;
}

TEST_F(TitlePrograms, shell_reports_a_missing_or_unbootable_disc_and_waits) {
    karvo_test::TempDir dir;
    const fs::path hello = karvo_test::guest_dir() / "hello.exe";
    std::ofstream(dir / "nobot.cnf") << "TCB = 4\r\nEVENT = 10\r\n";
    std::ofstream(dir / "gone.cnf") << "BOOT = cdrom:\\GONE.EXE;1\r\n";
    std::ofstream(dir / "note.txt") << "not a program\n";
    struct Case {
        const char* what;
        std::vector<std::string> mkdisc_args;
        const char* line;
    };
    const Case cases[] = {
        {"no SYSTEM.CNF",
         {"NOTE.TXT=" + (dir / "note.txt").string()},
         "karvo shell: no SYSTEM.CNF on the disc"},
        {"no BOOT line",
         {"--system-cnf", (dir / "nobot.cnf").string(), "HELLO.EXE=" + hello.string()},
         "karvo shell: no BOOT line in SYSTEM.CNF"},
        {"boot file missing",
         {"--system-cnf", (dir / "gone.cnf").string(), "HELLO.EXE=" + hello.string()},
         "karvo shell: cannot load the boot program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        karvo_test::TempDir d;
        const fs::path cue = make_disc(d.path(), c.mkdisc_args);
        std::string log;
        EXPECT_TRUE(shell_says_and_waits(cue, c.line, &log)) << log;
    }
}

}  // namespace
