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
#include "support/e2e_harness.h"
#include "support/launcher_program.h"
#include "support/program_copy.h"
#include "support/test_files.h"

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

class NewUser : public karvo_test::LauncherProgramTest {
protected:
    explicit NewUser(bool display = true) : LauncherProgramTest(display) {}

    void SetUp() override {
        LauncherProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        karvo_test::copy_demo_disc(dir());
    }
    // Starts the program with `args` and `script`, reads its output until a
    // line equal to `until` (or the end), then stops it as Ctrl+C does;
    // whether the line came.
    bool run_until(const std::vector<std::string>& args, const std::string& script,
                   const std::string& until) {
        std::string why;
        if (!start_program(args, script, &why)) {
            ADD_FAILURE() << why;
            return false;
        }
        const bool seen = read_until(until, 120000);
        process().kill_group(SIGINT);
        status_ = wait(30000);
        return seen;
    }
    // A later start's shot shows the same disc panel (the left column; the
    // memory cards beside it may have gained the demo's save).
    void expect_same_disc_panel(const fs::path& shot, const karvo_e2e::Frame& first) {
        karvo_e2e::Frame f;
        ASSERT_TRUE(karvo_e2e::read_png(shot, f)) << shot << "\n" << output();
        ASSERT_EQ(f.width, first.width);
        ASSERT_EQ(f.height, first.height);
        constexpr uint32_t kPanelRight = 430;
        size_t differ = 0;
        for (uint32_t y = 0; y < f.height; ++y)
            for (uint32_t x = 0; x < kPanelRight * 3; ++x)
                differ += f.rgb[(size_t(y) * f.width) * 3 + x] != first.rgb[(size_t(y) * f.width) * 3 + x];
        EXPECT_EQ(differ, 0u) << shot;
    }
    void expect_played(bool seen) {
        EXPECT_FALSE(status_.timed_out) << output();
        EXPECT_TRUE(seen) << output();
        EXPECT_FALSE(said(kClosedLine)) << output();
        const fs::path cfg = dir() / "disc.cfg";
        ASSERT_TRUE(fs::exists(cfg)) << output();
        const std::string named = karvo_test::slurp(cfg);
        EXPECT_NE(named.find("demo.cue"), std::string::npos) << named;
    }

    platform::ExitStatus status_;
};

// The same folder with no X server at all.
class NewUserWithoutDisplay : public NewUser {
protected:
    NewUserWithoutDisplay() : NewUser(false) {}
};

TEST_F(NewUser, no_arguments_opens_the_launcher_on_the_demo_and_play_starts_it) {
    int x = 0, y = 0;
    play_centre(&x, &y);
    const fs::path shot = dir() / "first.png";
    char script[1024];
    std::snprintf(script, sizeof script, "wait:5;shot:%s;click:%d,%d;wait:100000", shot.string().c_str(), x,
                  y);
    expect_played(run_until({}, script, kFirstFrame));
    // The first launcher frame, checked against the reviewed golden.
    EXPECT_EQ(check_shot(shot, "launcher_new_user_demo", kWidth, kHeight), "");
    karvo_e2e::Frame first;
    ASSERT_TRUE(karvo_e2e::read_png(shot, first)) << shot << "\n" << output();

    // The second start finds the demo through disc.cfg and shows it again.
    fs::remove(shot);
    const fs::path again = dir() / "again.png";
    std::snprintf(script, sizeof script, "wait:5;shot:%s;quit", again.string().c_str());
    EXPECT_TRUE(run_until({}, script, kClosedLine)) << output();
    expect_same_disc_panel(again, first);
}

TEST_F(NewUser, return_on_the_focused_play_starts_the_demo) {
    expect_played(run_until({}, "wait:5;key:Return;wait:100000", kFirstFrame));
}

// Without a display the launcher is skipped and the demo beside the program
// plays, whatever asked for the launcher or skipped it.
TEST_F(NewUserWithoutDisplay, the_program_plays_the_demo_at_once) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--launcher"},
          std::vector<std::string>{"--no-launcher"}, std::vector<std::string>{"--headless"}}) {
        SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
        std::string why;
        ASSERT_TRUE(start_program(args, "wait:5;quit", &why)) << why;
        EXPECT_TRUE(read_until(kFirstFrame, 120000)) << output();
        process().kill_group(SIGINT);
        status_ = wait(30000);
        EXPECT_EQ(said("karvo: the launcher needs a display; starting without it."),
                  !args.empty() && args[0] == "--launcher")
            << output();
        EXPECT_FALSE(said(kClosedLine)) << output();
    }
}

}  // namespace
