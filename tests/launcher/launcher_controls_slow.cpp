// The real program asked for the launcher (`karvo --launcher`) with the demo
// disc, under Xvfb: a UI script starts a capture, keys typed through XTEST
// bind it (K on Cross, Ctrl+Shift+F5 on Reset), and after the window is
// closed keybinds.ini and config.ini's [KeyMap] hold them, in the demo
// title's user-data folder (none beside the program). Each binding gets its
// own run, so nothing depends on how fast the launcher draws frames.
// Skipped when Xvfb, the program or the demo disc is missing.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/launcher_program.h"
#include "support/program_copy.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// The demo disc brings its title, which names the window.
constexpr const char* kWindowTitle = "Karvo Demo - Launcher";

// Polls `done` every 50 ms for up to `ms`.
bool wait_until(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

class LauncherControls : public karvo_test::LauncherProgramTest {
protected:
    // One launcher run: the script starts a capture and takes a shot once it
    // runs; `type` then presses keys until `bound` holds; the window is
    // closed and the run must end as a normal close.
    void bind_in_one_run(const std::string& capture_cmd,
                         const std::function<void(karvo_test::XTestKeyboard&)>& type,
                         const std::function<bool()>& bound, const char* what) {
        const fs::path ready = dir() / (std::string(what) + "_ready.png");
        std::string why;
        ASSERT_TRUE(start({"--disc", cue().string()},
                          "wait:3;" + capture_cmd + ";shot:" + ready.string() + ";wait:1000000", &why))
            << why;

        karvo_test::XTestKeyboard kb;
        ASSERT_TRUE(kb.open(xvfb().display(), &why)) << why;
        unsigned long window = 0;
        ASSERT_TRUE(wait_until([&] { return (window = kb.find_window(kWindowTitle)) != 0; }, 90000))
            << what << ": no window named \"" << kWindowTitle << "\"";
        // The shot follows the capture command by one frame: the capture runs.
        ASSERT_TRUE(wait_until([&] { return fs::exists(ready); }, 90000)) << what << ": the script never ran";
        kb.focus(window);
        type(kb);
        const bool ok = wait_until(bound, 60000);
        ASSERT_TRUE(kb.request_close(window));
        const platform::ExitStatus st = wait(60000);
        kb.close();
        ASSERT_TRUE(ok) << what << ": the typed keys were not bound\n" << output();
        ASSERT_TRUE(st.exited) << st.describe() << "\n" << output();
        EXPECT_EQ(st.exit_code, 0) << output();
        EXPECT_TRUE(said(kClosedLine)) << output();
    }

    // The demo's user-data folder in the titles folder beside the program.
    fs::path user() const { return karvo_test::title_user_folder(dir() / "titles", cue()); }
    std::string keybinds() const { return karvo_test::slurp(user() / "keybinds.ini"); }
    std::string config() const { return karvo_test::slurp(user() / "config.ini"); }
    std::string cross() const { return karvo_test::ini_value(keybinds(), "player1", "cross"); }
    std::string reset() const { return karvo_test::ini_value(config(), "KeyMap", "Reset"); }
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
    EXPECT_EQ(cross(), "K") << keybinds();
    EXPECT_EQ(reset(), "Ctrl+Shift+F5") << config();
    for (const char* f : {"keybinds.ini", "config.ini", "input.ini"})
        EXPECT_FALSE(fs::exists(dir() / f)) << f;
}

}  // namespace
