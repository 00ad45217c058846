// The real program asked for the launcher (`karvo --launcher`) with the demo
// disc, under Xvfb: a UI script starts a capture, keys typed through XTEST
// bind it (K on Cross, Ctrl+Shift+F5 on Reset), and after the window is
// closed keybinds.ini and config.ini's [KeyMap] hold them. Each binding gets
// its own run, so nothing depends on how fast the launcher draws frames.
// Skipped when Xvfb, the program or the demo disc is missing.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kWindowTitle = "PSX - Launcher";
constexpr const char* kClosedLine = "karvo: launcher closed; exiting.";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

// Polls `done` every 50 ms for up to `ms`.
bool wait_until(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// The text of `key` in `section` of an ini file; "" when absent.
std::string ini_value(const std::string& text, const std::string& section, const std::string& key) {
    std::istringstream in(text);
    std::string line, current;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > 1 && line.front() == '[' && line.back() == ']') {
            current = line.substr(1, line.size() - 2);
            continue;
        }
        const size_t eq = line.find('=');
        if (current != section || eq == std::string::npos) continue;
        auto trim = [](std::string s) {
            s.erase(0, s.find_first_not_of(" \t"));
            s.erase(s.find_last_not_of(" \t") + 1);
            return s;
        };
        if (trim(line.substr(0, eq)) == key) return trim(line.substr(eq + 1));
    }
    return "";
}

class LauncherControls : public ::testing::Test {
protected:
    void SetUp() override {
        if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
        program_ = karvo_test::binary_dir() / "karvo";
        cue_ = karvo_test::binary_dir() / "demo" / "demo.cue";
        if (!fs::exists(program_)) GTEST_SKIP() << "the program is not built: " << program_;
        if (!fs::exists(cue_)) GTEST_SKIP() << "the demo disc is not built: " << cue_;
        std::string why;
        ASSERT_TRUE(xvfb_.start(&why, "1280x1024x24", 300)) << why;
        std::error_code ec;
        exe_ = dir_ / "karvo";
        fs::create_hard_link(program_, exe_, ec);
        if (ec) fs::copy_file(program_, exe_);
    }

    // One launcher run: the script starts a capture and takes a shot once it
    // runs; `type` then presses keys until `bound` holds; the window is
    // closed and the run must end as a normal close.
    void bind_in_one_run(const std::string& capture_cmd, const std::function<void(karvo_test::XTestKeyboard&)>& type,
                         const std::function<bool()>& bound, const char* what) {
        const fs::path ready = dir_ / (std::string(what) + "_ready.png");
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
                       karvo_test::gl_child_leak_env(),
                       "VAV_SCRIPT=wait:3;" + capture_cmd + ";shot:" + ready.string() + ";wait:1000000"};
        platform::Process p;
        std::string why;
        ASSERT_TRUE(p.start(o, &why)) << why;
        std::vector<std::string> out, err;
        auto finish = [&](int ms) {
            return p.wait(ms, [&](platform::OutputStream s, std::string_view line) {
                (s == platform::OutputStream::Stdout ? out : err).emplace_back(line);
            });
        };
        auto output = [&] { return "stdout:\n" + joined(out) + "stderr:\n" + joined(err); };

        karvo_test::XTestKeyboard kb;
        ASSERT_TRUE(kb.open(xvfb_.display(), &why)) << why;
        unsigned long window = 0;
        ASSERT_TRUE(wait_until([&] { return (window = kb.find_window(kWindowTitle)) != 0; }, 90000))
            << what << ": no window named \"" << kWindowTitle << "\"";
        // The shot follows the capture command by one frame: the capture runs.
        ASSERT_TRUE(wait_until([&] { return fs::exists(ready); }, 90000)) << what << ": the script never ran";
        kb.focus(window);
        type(kb);
        const bool ok = wait_until(bound, 60000);
        ASSERT_TRUE(kb.request_close(window));
        const platform::ExitStatus st = finish(60000);
        kb.close();
        ASSERT_TRUE(ok) << what << ": the typed keys were not bound\n" << output();
        ASSERT_TRUE(st.exited) << st.describe() << "\n" << output();
        EXPECT_EQ(st.exit_code, 0) << output();
        EXPECT_NE(std::find(out.begin(), out.end(), kClosedLine), out.end()) << output();
    }

    std::string cross() const { return ini_value(slurp(dir_ / "keybinds.ini"), "player1", "cross"); }
    std::string reset() const { return ini_value(slurp(dir_ / "config.ini"), "KeyMap", "Reset"); }

    karvo_test::XvfbDisplay xvfb_;
    karvo_test::TempDir dir_;
    fs::path program_, cue_, exe_;
};

TEST_F(LauncherControls, typed_keys_bind_cross_and_reset_and_stay_after_close) {
    bind_in_one_run(
        "capbtn:6", [](karvo_test::XTestKeyboard& kb) { EXPECT_TRUE(kb.tap(XK_k)); },
        [&] { return cross() == "K"; }, "cross");
    EXPECT_EQ(cross(), "K");

    bind_in_one_run(
        "caphk:1",
        [](karvo_test::XTestKeyboard& kb) {
            // Held modifiers alone bind nothing; F5 completes the hotkey.
            EXPECT_TRUE(kb.key(XK_Control_L, true));
            EXPECT_TRUE(kb.key(XK_Shift_L, true));
            EXPECT_TRUE(kb.tap(XK_F5));
            EXPECT_TRUE(kb.key(XK_Shift_L, false));
            EXPECT_TRUE(kb.key(XK_Control_L, false));
        },
        [&] { return reset() == "Ctrl+Shift+F5"; }, "reset");

    // Both bindings are in the files the game reads, after both closes.
    EXPECT_EQ(cross(), "K") << slurp(dir_ / "keybinds.ini");
    EXPECT_EQ(reset(), "Ctrl+Shift+F5") << slurp(dir_ / "config.ini");
}

}  // namespace
