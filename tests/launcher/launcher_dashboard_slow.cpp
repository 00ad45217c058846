// The real program asked for the launcher (`karvo --launcher`) with the demo
// disc, under Xvfb: a UI script shoots the dashboard and the settings page
// (exact goldens) and quits; and closing the window from the window
// manager's side ends the run cleanly. Skipped when Xvfb is not installed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/launcher_program.h"
#include "support/program_copy.h"

namespace fs = std::filesystem;

namespace {

// The demo disc brings its title, which names the window.
constexpr const char* kWindowTitle = "Karvo Demo - Launcher";

using LauncherProgram = karvo_test::LauncherProgramTest;

TEST_F(LauncherProgram, dashboard_and_settings_page_match_their_goldens) {
    const fs::path dash = dir() / "dash.png", settings = dir() / "settings.png";
    std::string why;
    ASSERT_TRUE(start(
        {"--disc", cue().string()},
        "wait:5;shot:" + dash.string() + ";view:settings;wait:3;shot:" + settings.string() + ";quit", &why))
        << why;
    const platform::ExitStatus st = wait(60000);
    ASSERT_TRUE(st.exited) << st.describe() << "\n" << output();
    EXPECT_EQ(st.exit_code, 0) << output();
    EXPECT_TRUE(said(kClosedLine)) << output();
    EXPECT_EQ(check_shot(dash, "launcher_dashboard_demo", 1100, 880), "");
    EXPECT_EQ(check_shot(settings, "launcher_settings_page", 1100, 880), "");
}

TEST_F(LauncherProgram, closing_the_window_ends_the_run) {
    std::string why;
    ASSERT_TRUE(start({"--disc", cue().string()}, "", &why)) << why;
    karvo_test::XTestKeyboard wm;
    ASSERT_TRUE(wm.open(xvfb().display(), &why)) << why;
    unsigned long window = 0;
    for (int i = 0; i < 600 && !window; ++i) {
        window = wm.find_window(kWindowTitle);
        if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(window, 0ul) << "no window named \"" << kWindowTitle << "\"\n" << output();
    ASSERT_TRUE(wm.request_close(window));
    const platform::ExitStatus st = wait(30000);
    wm.close();
    ASSERT_TRUE(st.exited) << st.describe() << "\n" << output();
    EXPECT_EQ(st.exit_code, 0) << output();
    EXPECT_TRUE(said(kClosedLine)) << output();
    // The window's size was kept beside the title's config.ini.
    EXPECT_TRUE(fs::exists(karvo_test::title_user_folder(dir() / "titles", cue()) / "launcher-window.ini"));
}

}  // namespace
