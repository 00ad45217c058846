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
#include <vector>

#include "launcher/launcher_theme.h"
#include "platform/process.h"
#include "support/e2e_harness.h"
#include "support/program_copy.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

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

TEST(LauncherPlay, play_on_the_demo_disc_starts_the_game) {
    if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
    const fs::path program = karvo_test::binary_dir() / "karvo";
    const fs::path cue = karvo_test::binary_dir() / "demo" / "demo.cue";
    if (!fs::exists(program)) GTEST_SKIP() << "the program is not built: " << program;
    if (!fs::exists(cue)) GTEST_SKIP() << "the demo disc is not built: " << cue;
    karvo_test::XvfbDisplay xvfb;
    std::string why;
    ASSERT_TRUE(xvfb.start(&why, "1280x1024x24", 180)) << why;
    karvo_test::TempDir dir;
    const fs::path exe = karvo_test::copy_program(dir.path());
    const fs::path shot = dir / "before_play.png";

    int x = 0, y = 0;
    play_centre(&x, &y);
    char script[1024];
    std::snprintf(script, sizeof script, "VAV_SCRIPT=wait:5;shot:%s;click:%d,%d;wait:100000",
                  shot.string().c_str(), x, y);
    platform::SpawnOptions o;
    o.argv = {exe.string(), "--launcher", "--disc", cue.string()};
    o.working_dir = dir.path();
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    o.extra_env = {"DISPLAY=" + xvfb.display(),
                   "SDL_VIDEODRIVER=x11",
                   "SDL_AUDIODRIVER=dummy",
                   "LIBGL_ALWAYS_SOFTWARE=1",
                   "XAUTHORITY",
                   "WAYLAND_DISPLAY",
                   "PSX_HEADLESS",
                   "PSX_NO_LAUNCHER",
                   "PSX_EXIT_HALT",
                   "VANTO_NETPLAY_LAUNCH",
                   "VAV_SMOKE_FRAMES",
                   "APPIMAGE",
                   karvo_test::gl_child_leak_env(),
                   script};
    platform::Process p;
    ASSERT_TRUE(p.start(o, &why)) << why;
    std::vector<std::string> lines;
    bool shown = false;
    std::string line;
    platform::OutputStream stream;
    while (p.read_line(line, &stream, 120000) == platform::Process::ReadResult::Line) {
        lines.push_back(line);
        if (line == "tty: demo: first frame shown") {
            shown = true;
            break;
        }
    }
    p.kill_group(SIGINT);
    const platform::ExitStatus st = p.wait(30000);
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    EXPECT_FALSE(st.timed_out) << all;
    EXPECT_TRUE(shown) << all;
    for (const std::string& l : lines) EXPECT_NE(l, "karvo: launcher closed; exiting.") << all;

    karvo_e2e::Frame f;
    ASSERT_TRUE(karvo_e2e::read_png(shot, f)) << shot << "\n" << all;
    EXPECT_EQ(f.width, unsigned(kWidth));
    EXPECT_EQ(f.height, unsigned(kHeight));
    const fs::path golden = karvo_test::source_dir() / "tests/launcher/golden";
    EXPECT_EQ(karvo_e2e::check_golden(f, golden, "launcher_play_demo_before", dir.path()), "");
}

}  // namespace
