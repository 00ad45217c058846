// A new user's first start, under Xvfb: a fresh program folder (program,
// assets, demo disc, nothing else), `karvo` with no arguments. The launcher
// opens on the demo disc (shot equal to its golden), PLAY by click or by
// Return starts it until its first frame is shown, disc.cfg names it, and a
// second start shows it again. Without a display the program plays at once,
// with or without --launcher. Skipped when Xvfb or the program is missing.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/launcher_theme.h"
#include "platform/process.h"
#include "support/e2e_harness.h"
#include "support/program_copy.h"
#include "support/test_files.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1100, kHeight = 880;
constexpr const char* kFirstFrame = "tty: demo: first frame shown";

// PLAY's centre: the footer sits under a body that leaves it 92 units, and
// PLAY ends at the window's right padding.
void play_centre(int* x, int* y) {
    const LauncherTheme& th = launcher_theme_for_system("psx");
    const float pad = th.spacing_l;
    const float footer_top = pad + (float(kHeight) - 2 * pad - 92.0f) + th.spacing_s;
    *x = int(float(kWidth) - pad - 105.0f);
    *y = int(footer_top + 1.5f + 22.25f + 23.0f);
}

struct ProgramRun {
    std::vector<std::string> lines;
    bool seen = false;  // `until` appeared
    platform::ExitStatus status;
    std::string all() const {
        std::string a;
        for (const std::string& l : lines) a += l + "\n";
        return a;
    }
};

// Starts the program with `args` and `env`, reads its output until a line
// equal to `until` (or the end), then stops it as Ctrl+C does.
ProgramRun run_until(const fs::path& exe, const std::vector<std::string>& args, std::vector<std::string> env,
                     const std::string& until) {
    platform::SpawnOptions o;
    o.argv = {exe.string()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.working_dir = exe.parent_path();
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    o.extra_env = {"SDL_AUDIODRIVER=dummy",
                   "LIBGL_ALWAYS_SOFTWARE=1",
                   "XAUTHORITY",
                   "WAYLAND_DISPLAY",
                   "PSX_HEADLESS",
                   "PSX_NO_LAUNCHER",
                   "PSX_EXIT_HALT",
                   "VANTO_NETPLAY_LAUNCH",
                   "VAV_SMOKE_FRAMES",
                   "VAV_SCRIPT",
                   "APPIMAGE",
                   karvo_test::gl_child_leak_env()};
    o.extra_env.insert(o.extra_env.end(), env.begin(), env.end());
    ProgramRun r;
    platform::Process p;
    std::string why;
    if (!p.start(o, &why)) {
        r.lines.push_back(why);
        return r;
    }
    std::string line;
    platform::OutputStream stream;
    while (p.read_line(line, &stream, 120000) == platform::Process::ReadResult::Line) {
        r.lines.push_back(line);
        if (line == until) {
            r.seen = true;
            break;
        }
    }
    p.kill_group(SIGINT);
    r.status = p.wait(30000);
    return r;
}

class NewUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(karvo_test::binary_dir() / "karvo")) GTEST_SKIP() << "the program is not built";
        if (!fs::exists(karvo_test::binary_dir() / "demo" / "demo.cue")) GTEST_SKIP() << "no demo disc";
        exe_ = karvo_test::copy_program_folder(dir_.path());
    }
    bool start_display() {
        if (!karvo_test::XvfbDisplay::installed()) return false;
        std::string why;
        started_ = xvfb_.start(&why, "1280x1024x24", 180);
        EXPECT_TRUE(started_) << why;
        return started_;
    }
    std::vector<std::string> display_env(const std::string& script) const {
        return {"DISPLAY=" + xvfb_.display(), "SDL_VIDEODRIVER=x11", "VAV_SCRIPT=" + script};
    }
    // The first launcher frame shot, checked against the reviewed golden.
    void expect_dashboard_shot(const fs::path& shot, const ProgramRun& r) {
        ASSERT_TRUE(karvo_e2e::read_png(shot, first_)) << shot << "\n" << r.all();
        EXPECT_EQ(first_.width, unsigned(kWidth));
        EXPECT_EQ(first_.height, unsigned(kHeight));
        const fs::path golden = karvo_test::source_dir() / "tests/launcher/golden";
        EXPECT_EQ(karvo_e2e::check_golden(first_, golden, "launcher_new_user_demo", dir_.path()), "");
    }
    // A later start's shot shows the same disc panel (the left column; the
    // memory cards beside it may have gained the demo's save).
    void expect_same_disc_panel(const fs::path& shot, const ProgramRun& r) {
        karvo_e2e::Frame f;
        ASSERT_TRUE(karvo_e2e::read_png(shot, f)) << shot << "\n" << r.all();
        ASSERT_EQ(f.width, first_.width);
        ASSERT_EQ(f.height, first_.height);
        constexpr uint32_t kPanelRight = 430;
        size_t differ = 0;
        for (uint32_t y = 0; y < f.height; ++y)
            for (uint32_t x = 0; x < kPanelRight * 3; ++x)
                differ += f.rgb[(size_t(y) * f.width) * 3 + x] != first_.rgb[(size_t(y) * f.width) * 3 + x];
        EXPECT_EQ(differ, 0u) << shot;
    }
    void expect_played(const ProgramRun& r) {
        EXPECT_FALSE(r.status.timed_out) << r.all();
        EXPECT_TRUE(r.seen) << r.all();
        for (const std::string& l : r.lines) EXPECT_NE(l, "karvo: launcher closed; exiting.") << r.all();
        const fs::path cfg = dir_ / "disc.cfg";
        ASSERT_TRUE(fs::exists(cfg)) << r.all();
        const std::string named = karvo_test::slurp(cfg);
        EXPECT_NE(named.find("demo.cue"), std::string::npos) << named;
    }
    karvo_test::TempDir dir_;
    karvo_test::XvfbDisplay xvfb_;
    bool started_ = false;
    fs::path exe_;
    karvo_e2e::Frame first_;
};

TEST_F(NewUser, no_arguments_opens_the_launcher_on_the_demo_and_play_starts_it) {
    if (!start_display()) GTEST_SKIP() << "Xvfb is not installed";
    int x = 0, y = 0;
    play_centre(&x, &y);
    const fs::path shot = dir_ / "first.png";
    char script[1024];
    std::snprintf(script, sizeof script, "wait:5;shot:%s;click:%d,%d;wait:100000", shot.string().c_str(), x,
                  y);
    const ProgramRun first = run_until(exe_, {}, display_env(script), kFirstFrame);
    expect_played(first);
    expect_dashboard_shot(shot, first);

    // The second start finds the demo through disc.cfg and shows it again.
    fs::remove(shot);
    const fs::path again = dir_ / "again.png";
    std::snprintf(script, sizeof script, "wait:5;shot:%s;quit", again.string().c_str());
    const ProgramRun second = run_until(exe_, {}, display_env(script), "karvo: launcher closed; exiting.");
    EXPECT_TRUE(second.seen) << second.all();
    expect_same_disc_panel(again, second);
}

TEST_F(NewUser, return_on_the_focused_play_starts_the_demo) {
    if (!start_display()) GTEST_SKIP() << "Xvfb is not installed";
    const ProgramRun r = run_until(exe_, {}, display_env("wait:5;key:Return;wait:100000"), kFirstFrame);
    expect_played(r);
}

TEST_F(NewUser, without_a_display_the_program_plays_at_once) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--launcher"}}) {
        SCOPED_TRACE(args.empty() ? "no arguments" : "--launcher");
        const ProgramRun r = run_until(exe_, args, {"DISPLAY", "SDL_VIDEODRIVER", "VAV_SCRIPT=wait:5;quit"},
                                       "tty: karvo shell");
        EXPECT_TRUE(r.seen) << r.all();
        bool said = false;
        for (const std::string& l : r.lines) {
            said |= l == "karvo: the launcher needs a display; starting without it.";
            EXPECT_NE(l, "karvo: launcher closed; exiting.") << r.all();
        }
        EXPECT_EQ(said, !args.empty()) << r.all();
    }
}

}  // namespace
