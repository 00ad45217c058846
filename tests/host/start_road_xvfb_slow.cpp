// The start road of the real program on a private X server, as a user walks
// it: which starts show the launcher (the launcher quits through its script
// when it shows; otherwise the demo beside the program plays to its first
// frame), a missing disc whose dialog the user dismisses ends the run, and
// SIGTERM ends the run within two seconds wherever it lands: at start-up,
// in the launcher, in a message box and in a file picker (whose process
// goes with the program). Skips without Xvfb.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#if __has_include(<X11/keysym.h>)
#include <X11/keysym.h>
#define KARVO_HAVE_X_KEYSYMS 1
#endif

#include "support/launcher_program.h"
#include "support/program_copy.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Gone, or only a zombie waiting for its new parent to reap it.
bool process_gone(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return true;
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

constexpr const char* kFirstFrame = "tty: demo: first frame shown";
constexpr const char* kNoDisc = "karvo: no disc image selected; exiting.";

int64_t ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The id of a top-level window whose name (the UTF-8 one SDL's message box
// sets) is `title`, through xwininfo; 0 when there is none.
unsigned long window_named(const std::string& display, const std::string& title) {
    platform::SpawnOptions o;
    o.argv = {"xwininfo", "-root", "-children", "-display", display};
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Null;
    platform::ExitStatus st;
    std::string out;
    if (!platform::run_process(o, 5000, st, &out, nullptr)) return 0;
    const std::string quoted = "\"" + title + "\"";
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = out.substr(at, end - at);
        if (line.find(quoted) == std::string::npos) continue;
        return std::strtoul(line.c_str(), nullptr, 16);
    }
    return 0;
}

unsigned long wait_for_window(const std::string& display, const std::string& title) {
    unsigned long w = 0;
    for (int i = 0; i < 200 && !w; ++i) {
        w = window_named(display, title);
        if (!w) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return w;
}

class StartRoad : public karvo_test::LauncherProgramTest {
protected:
    void SetUp() override {
        LauncherProgramTest::SetUp();
        std::filesystem::path found;
        if (!IsSkipped() && !platform::find_program("xwininfo", found, nullptr))
            GTEST_SKIP() << "xwininfo is not installed";
    }
    // Reads output lines until one starts with one of `prefixes`; its index,
    // or -1 when the program ends or the time runs out first.
    int read_any(const std::vector<std::string>& prefixes, int timeout_ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        std::string line;
        platform::OutputStream stream;
        for (;;) {
            const int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return -1;
            if (process().read_line(line, &stream, left) != platform::Process::ReadResult::Line) return -1;
            seen_ += line + "\n";
            for (size_t i = 0; i < prefixes.size(); ++i)
                if (line.rfind(prefixes[i], 0) == 0) return int(i);
        }
    }
    // Sends SIGTERM to the program alone (not its group: whatever it started
    // must go with it by its own doing) and waits for the end; the time the
    // end took, and the status.
    platform::ExitStatus terminate(int64_t* took_ms) {
        const auto t0 = Clock::now();
        ::kill(process().pid(), SIGTERM);
        const platform::ExitStatus st = wait(5000);
        *took_ms = ms_since(t0);
        return st;
    }
    // Nothing half-written beside the program.
    void expect_no_temporaries() {
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir()))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << "left behind: " << e.path();
    }
    std::string seen_;
};

// ---- which starts show the launcher ----

struct RuleRow {
    const char* label;
    std::vector<std::string> args;  // "@cue" stands for the demo disc beside the program
    std::vector<std::string> env;
    const char* settings;  // settings.toml beside the program, or null
    bool shown;
};

void PrintTo(const RuleRow& r, std::ostream* os) { *os << r.label; }

class LauncherRule : public StartRoad, public ::testing::WithParamInterface<RuleRow> {};

TEST_P(LauncherRule, shows_the_launcher_or_plays_the_demo) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    const RuleRow& row = GetParam();
    karvo_test::copy_demo_disc(dir());
    if (row.settings) std::ofstream(dir() / "settings.toml") << row.settings;
    std::vector<std::string> args;
    for (const std::string& a : row.args) args.push_back(a == "@cue" ? (dir() / "demo" / "demo.cue").string() : a);
    std::vector<std::string> env = row.env;
    env.push_back("KARVO_NATIVE=0");
    std::string why;
    ASSERT_TRUE(start_program(args, "wait:5;quit", &why, env)) << why;
    const int got = read_any({kClosedLine, kFirstFrame}, 120000);
    ASSERT_GE(got, 0) << seen_;
    EXPECT_EQ(got == 0, row.shown) << (row.shown ? "the demo played instead of the launcher\n"
                                                 : "the launcher showed\n")
                                   << seen_;
    if (got == 0) {
        const platform::ExitStatus st = wait(20000);
        EXPECT_TRUE(st.exited && st.exit_code == 0) << st.describe() << "\n" << seen_;
    } else {
        int64_t took = 0;
        const platform::ExitStatus st = terminate(&took);
        EXPECT_TRUE(st.exited && st.exit_code == 0) << st.describe() << "\n" << seen_;
        EXPECT_LT(took, 2000);
    }
}

const RuleRow kRules[] = {
    {"no_arguments", {}, {}, nullptr, true},
    {"a_disc", {"--disc", "@cue"}, {}, nullptr, true},
    {"a_renderer", {"--renderer", "software"}, {}, nullptr, true},
    {"netplay_arguments_do_not_skip_it", {"--netplay", "--net-delay", "2"}, {}, nullptr, true},
    {"no_launcher", {"--disc", "@cue", "--no-launcher"}, {}, nullptr, false},
    {"no_launcher_without_a_disc_plays_the_demo", {"--no-launcher"}, {}, nullptr, false},
    {"headless", {"--headless"}, {}, nullptr, false},
    {"headless_opengl", {"--headless-opengl"}, {}, nullptr, false},
    {"hidden_window", {"--hidden-window"}, {}, nullptr, false},
    {"PSX_NO_LAUNCHER_empty", {"--disc", "@cue"}, {"PSX_NO_LAUNCHER="}, nullptr, false},
    {"PSX_NO_LAUNCHER_with_launcher", {"--launcher"}, {"PSX_NO_LAUNCHER=1"}, nullptr, true},
    {"PSX_HEADLESS_on", {}, {"PSX_HEADLESS=1"}, nullptr, false},
    {"PSX_HEADLESS_off", {}, {"PSX_HEADLESS=0"}, nullptr, true},
    {"skip_launcher_setting", {}, {}, "[launcher]\nskip_launcher = true\n", false},
    {"skip_launcher_setting_with_launcher", {"--launcher"}, {}, "[launcher]\nskip_launcher = true\n", true},
    {"netplay_query_wins_over_no_launcher", {"--no-launcher", "--netplay-query", "x"}, {}, nullptr, true},
};

INSTANTIATE_TEST_SUITE_P(Starts, LauncherRule, ::testing::ValuesIn(kRules),
                         [](const ::testing::TestParamInfo<RuleRow>& i) { return std::string(i.param.label); });

// ---- a missing disc ends the run ----

#ifdef KARVO_HAVE_X_KEYSYMS
// The cue sheet's track is not beside it: the message box says so, the user
// presses Return, and the run ends (no BIOS shell, no black window).
TEST_F(StartRoad, a_disc_whose_track_is_missing_ends_the_run_after_its_dialog) {
    std::ofstream(dir() / "lost.cue") << "FILE \"lost.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    std::string why;
    karvo_test::TempDir bin;  // no zenity: SDL draws the box itself
    ASSERT_TRUE(start_program({"--no-launcher", "--disc", (dir() / "lost.cue").string()}, "", &why,
                              {"PATH=" + bin.path().string() + ":/usr/bin:/bin"}))
        << why;
    ASSERT_EQ(read_any({"Disc Image Not Found: The cue sheet \"lost.cue\" references files that are not next to "
                        "it: \"lost.bin\"."},
                       30000),
              0)
        << seen_;
    const unsigned long box = wait_for_window(xvfb().display(), "Disc Image Not Found");
    ASSERT_NE(box, 0u) << "no message box\n" << seen_;
    karvo_test::XTestKeyboard kb;
    if (!kb.open(xvfb().display(), &why)) GTEST_SKIP() << why;
    kb.focus(box);
    kb.tap(XK_Return);
    kb.close();
    ASSERT_EQ(read_any({kNoDisc, "tty: "}, 20000), 0) << seen_;
    const platform::ExitStatus st = wait(10000);
    EXPECT_TRUE(st.exited && st.exit_code == 1) << st.describe() << "\n" << seen_;
}

// ---- SIGTERM wherever it lands ----

TEST_F(StartRoad, sigterm_ends_a_message_box) {
    karvo_test::TempDir bin;  // no zenity: SDL draws the box itself
    std::string why;
    ASSERT_TRUE(start_program({"--no-launcher", "--disc", (dir() / "nothere.cue").string()}, "", &why,
                              {"PATH=" + bin.path().string() + ":/usr/bin:/bin"}))
        << why;
    ASSERT_EQ(read_any({"Disc Image Not Found: "}, 30000), 0) << seen_;
    ASSERT_NE(wait_for_window(xvfb().display(), "Disc Image Not Found"), 0u) << "no message box\n" << seen_;
    int64_t took = 0;
    const platform::ExitStatus st = terminate(&took);
    EXPECT_TRUE(st.exited && st.exit_code == 0) << st.describe() << "\n" << seen_;
    EXPECT_LT(took, 2000);
    EXPECT_EQ(seen_.find(kNoDisc), std::string::npos) << seen_;
    expect_no_temporaries();
}
#endif

// No disc anywhere: the file picker opens and stays open; SIGTERM ends the
// program, and the picker with it.
TEST_F(StartRoad, sigterm_ends_a_file_picker_and_the_picker_goes_too) {
    karvo_test::TempDir bin;
    const fs::path zenity = bin / "zenity";
    std::ofstream(zenity) << "#!/bin/sh\necho $$ > '" << (bin / "picker.pid").string() << "'\nexec sleep 600\n";
    ::chmod(zenity.c_str(), 0755);
    std::string why;
    ASSERT_TRUE(start_program({"--no-launcher"}, "", &why, {"PATH=" + bin.path().string() + ":/usr/bin:/bin"}))
        << why;
    pid_t picker = 0;
    for (int i = 0; i < 600 && !picker; ++i) {
        std::ifstream in(bin / "picker.pid");
        if (!(in >> picker)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GT(picker, 0) << "the picker never opened\n" << seen_;
    int64_t took = 0;
    const platform::ExitStatus st = terminate(&took);
    EXPECT_TRUE(st.exited && st.exit_code == 0) << st.describe() << "\n" << seen_;
    EXPECT_LT(took, 2000);
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = process_gone(picker);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << "the picker outlived the program";
    if (!gone) ::kill(picker, SIGKILL);
    expect_no_temporaries();
}

TEST_F(StartRoad, sigterm_ends_the_launcher) {
    karvo_test::copy_demo_disc(dir());
    const fs::path shot = dir() / "up.png";
    std::string why;
    ASSERT_TRUE(start_program({}, "wait:5;shot:" + shot.string() + ";wait:100000", &why)) << why;
    for (int i = 0; i < 1200 && !fs::exists(shot); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(shot)) << "the launcher never drew\n" << output();
    int64_t took = 0;
    const platform::ExitStatus st = terminate(&took);
    EXPECT_TRUE(st.exited && st.exit_code == 0) << st.describe() << "\n" << output();
    EXPECT_LT(took, 2000);
    EXPECT_FALSE(said(kClosedLine)) << output();  // ended, not closed: nothing of the window saved
    expect_no_temporaries();
}

// Start-up is a few hundred milliseconds of reading files, starting the
// video and opening the launcher: SIGTERM at several points of it ends the
// program within two seconds each time (before the handlers are in, the
// signal's own default ends it).
TEST_F(StartRoad, sigterm_at_start_up_ends_the_run_in_time) {
    karvo_test::copy_demo_disc(dir());
    for (int delay : {0, 10, 40, 100, 250, 500, 900}) {
        SCOPED_TRACE("SIGTERM after " + std::to_string(delay) + " ms");
        std::string why;
        ASSERT_TRUE(start_program({}, "wait:100000", &why)) << why;
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        int64_t took = 0;
        const platform::ExitStatus st = terminate(&took);
        EXPECT_FALSE(st.timed_out) << output();
        EXPECT_TRUE((st.exited && st.exit_code == 0) || st.signal == SIGTERM) << st.describe() << "\n" << output();
        EXPECT_LT(took, 2000) << output();
        expect_no_temporaries();
    }
}

}  // namespace
