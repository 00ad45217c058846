// The real program asked for the launcher with the demo disc, under Xvfb: a
// UI script waits, shoots the dashboard (exact golden, PLAY enabled in its
// footer) and clicks PLAY; the launcher ends with Play and the game runs on
// that disc until its first frame is shown, then the run is stopped the way
// a user's Ctrl+C does. Skipped when Xvfb or the program is missing.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "launcher/launcher_theme.h"
#include "support/launcher_program.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1100, kHeight = 880;

// PLAY's centre in the launcher window: the footer sits under a body that
// leaves it 92 units, and PLAY ends at the window's right padding.
void play_centre(int* x, int* y) {
    const LauncherTheme& th = launcher_theme_for_system("psx");
    const float pad = th.spacing_l;
    const float footer_top = pad + (float(kHeight) - 2 * pad - 92.0f) + th.spacing_s;
    *x = int(float(kWidth) - pad - 105.0f);
    *y = int(footer_top + 1.5f + 22.25f + 23.0f);
}

using LauncherPlay = karvo_test::LauncherProgramTest;

TEST_F(LauncherPlay, play_on_the_demo_disc_starts_the_game) {
    const fs::path shot = dir() / "before_play.png";
    int x = 0, y = 0;
    play_centre(&x, &y);
    char script[1024];
    std::snprintf(script, sizeof script, "wait:5;shot:%s;click:%d,%d;wait:100000", shot.string().c_str(), x,
                  y);
    std::string why;
    ASSERT_TRUE(start({"--disc", cue().string()}, script, &why)) << why;
    const bool shown = read_until("tty: demo: first frame shown", 120000);
    process().kill_group(SIGINT);
    const platform::ExitStatus st = wait(30000);
    EXPECT_FALSE(st.timed_out) << output();
    EXPECT_TRUE(shown) << output();
    EXPECT_FALSE(said(kClosedLine)) << output();
    EXPECT_EQ(check_shot(shot, "launcher_play_demo_before", kWidth, kHeight), "");
}

}  // namespace
