// The real program asked for the launcher (`karvo --launcher`) with the demo
// disc, under Xvfb: a UI script shoots the dashboard and the settings page
// (exact goldens) and quits; and closing the window from the window
// manager's side ends the run cleanly. Skipped when Xvfb is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/e2e_harness.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kClosedLine = "karvo: launcher closed; exiting.";
constexpr const char* kWindowTitle = "PSX - Launcher";

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

class LauncherProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
        program_ = karvo_test::binary_dir() / "karvo";
        cue_ = karvo_test::binary_dir() / "demo" / "demo.cue";
        if (!fs::exists(program_)) GTEST_SKIP() << "the program is not built: " << program_;
        if (!fs::exists(cue_)) GTEST_SKIP() << "the demo disc is not built: " << cue_;
        std::string why;
        ASSERT_TRUE(xvfb_.start(&why, "1280x1024x24", 120)) << why;
        std::error_code ec;
        exe_ = dir_ / "karvo";
        fs::create_hard_link(program_, exe_, ec);
        if (ec) fs::copy_file(program_, exe_);
    }
    // Starts the program in its own folder with `script` as its UI script.
    bool start(platform::Process& p, const std::string& script, std::string* why) {
        platform::SpawnOptions o;
        o.argv = {exe_.string(), "--launcher", "--disc", cue_.string()};
        o.working_dir = dir_.path();
        o.stdout_mode = platform::StdioMode::Pipe;
        o.stderr_mode = platform::StdioMode::Pipe;
        o.extra_env = {"DISPLAY=" + xvfb_.display(),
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
                       karvo_test::gl_child_leak_env()};
        o.extra_env.push_back(script.empty() ? std::string("VAV_SCRIPT") : "VAV_SCRIPT=" + script);
        return p.start(o, why);
    }
    platform::ExitStatus wait(platform::Process& p, int ms) {
        return p.wait(ms, [&](platform::OutputStream s, std::string_view line) {
            (s == platform::OutputStream::Stdout ? out_ : err_).emplace_back(line);
        });
    }
    std::string output() const { return "stdout:\n" + joined(out_) + "stderr:\n" + joined(err_); }

    karvo_test::XvfbDisplay xvfb_;
    karvo_test::TempDir dir_;
    fs::path program_, cue_, exe_;
    std::vector<std::string> out_, err_;
};

TEST_F(LauncherProgram, dashboard_and_settings_page_match_their_goldens) {
    const fs::path dash = dir_ / "dash.png", settings = dir_ / "settings.png";
    platform::Process p;
    std::string why;
    ASSERT_TRUE(
        start(p, "wait:5;shot:" + dash.string() + ";view:settings;wait:3;shot:" + settings.string() + ";quit",
              &why))
        << why;
    const platform::ExitStatus st = wait(p, 60000);
    ASSERT_TRUE(st.exited) << st.describe() << "\n" << output();
    EXPECT_EQ(st.exit_code, 0) << output();
    EXPECT_NE(std::find(out_.begin(), out_.end(), kClosedLine), out_.end()) << output();

    const fs::path golden = karvo_test::source_dir() / "tests/launcher/golden";
    const struct {
        fs::path shot;
        const char* name;
    } shots[] = {{dash, "launcher_dashboard_demo"}, {settings, "launcher_settings_page"}};
    for (const auto& s : shots) {
        karvo_e2e::Frame f;
        ASSERT_TRUE(karvo_e2e::read_png(s.shot, f)) << s.shot << "\n" << output();
        EXPECT_EQ(f.width, 1100u);
        EXPECT_EQ(f.height, 880u);
        EXPECT_EQ(karvo_e2e::check_golden(f, golden, s.name, dir_.path()), "");
    }
}

TEST_F(LauncherProgram, closing_the_window_ends_the_run) {
    platform::Process p;
    std::string why;
    ASSERT_TRUE(start(p, "", &why)) << why;
    karvo_test::XTestKeyboard wm;
    ASSERT_TRUE(wm.open(xvfb_.display(), &why)) << why;
    unsigned long window = 0;
    for (int i = 0; i < 300 && !window; ++i) {
        window = wm.find_window(kWindowTitle);
        if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(window, 0ul) << "no window named \"" << kWindowTitle << "\"\n" << output();
    ASSERT_TRUE(wm.request_close(window));
    const platform::ExitStatus st = wait(p, 30000);
    wm.close();
    ASSERT_TRUE(st.exited) << st.describe() << "\n" << output();
    EXPECT_EQ(st.exit_code, 0) << output();
    EXPECT_NE(std::find(out_.begin(), out_.end(), kClosedLine), out_.end()) << output();
    EXPECT_TRUE(fs::exists(dir_ / "launcher-window.ini"));  // the window's size was kept
}

}  // namespace
