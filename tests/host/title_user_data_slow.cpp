// The user's data as both programs share it, walked as a user walks it
// under Xvfb: the demo played interpreted (its card saved with Circle, slot 1
// saved from the save-state menu, real keys through XTEST), Cross rebound to
// K on the interpreted program's controller page, the native build made by
// the launcher's "Build Native Program…" road, then the native program and
// the interpreter again, each finding the card where the last one left it,
// slot 1 in its menu and Cross on K. The settings of the program's folder
// from before (rewind on) are in the title's user-data folder, and nothing
// of the user's is written beside either program.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#if __has_include(<X11/keysym.h>)
#include <X11/keysym.h>
#define KARVO_HAVE_X_KEYSYMS 1
#endif

#include "config/config_loader.h"
#include "platform/process.h"
#include "support/launcher_program.h"
#include "support/program_copy.h"
#include "support/test_files.h"
#include "support/xvfb_display.h"

namespace fs = std::filesystem;

#ifdef KARVO_HAVE_X_KEYSYMS
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTitle = "karvo shared user data";

class SharedUserData : public karvo_test::LauncherProgramTest {
protected:
    void SetUp() override {
        LauncherProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
        karvo_test::copy_demo_disc(dir());
        if (!karvo_test::copy_bios_layout(dir())) GTEST_SKIP() << "the built-in BIOS layout is not built";
        std::string why;
        if (!keyboard_.open(xvfb().display(), &why)) GTEST_SKIP() << why;
        // Outside the temporary folder, which the generate refuses as a project place.
        titles_ = karvo_test::binary_dir() / "title_user_data_test/titles";
        env_ = karvo_test::native_build_env(titles_);
        // What the program's folder held before titles had folders of their own.
        karvo_test::spit(dir() / "settings.toml", "[video]\nrewind = true\n");
    }
    void TearDown() override {
        keyboard_.close();
        LauncherProgramTest::TearDown();
    }

    // The next output line (read now or before) that starts with `prefix`;
    // false when the program ends or `ms` pass first.
    bool line_starting(const std::string& prefix, int ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        std::string line;
        platform::OutputStream stream;
        for (;;) {
            for (size_t end; (end = log_.find('\n', seen_)) != std::string::npos;) {
                const bool hit = log_.compare(seen_, prefix.size(), prefix) == 0;
                seen_ = end + 1;
                if (hit) return true;
            }
            if (Clock::now() >= until) return false;
            const auto r = process().read_line(line, &stream, 100);
            if (r == platform::Process::ReadResult::End) return false;
            if (r == platform::Process::ReadResult::Line) log_ += line + "\n";
        }
    }
    // Lets the program run for `ms`, keeping what it says.
    void pause(int ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        std::string line;
        platform::OutputStream stream;
        while (Clock::now() < until)
            if (process().read_line(line, &stream, 50) == platform::Process::ReadResult::Line)
                log_ += line + "\n";
    }
    unsigned long game_window() {
        for (int i = 0; i < 200; ++i) {
            if (const unsigned long w = keyboard_.find_window(kTitle)) return w;
            pause(50);
        }
        return 0;
    }
    // Taps a key in the game window, with time for the guest to read the pad.
    void tap(unsigned long window, unsigned long keysym) {
        keyboard_.focus(window);
        ASSERT_TRUE(keyboard_.key(keysym, true));
        pause(250);
        ASSERT_TRUE(keyboard_.key(keysym, false));
        pause(250);
    }

    // The controller page of the interpreted program's launcher, as a player
    // uses it: the capture of Cross started, K typed, the window closed.
    void rebind_cross_to_k(const fs::path& keybinds) {
        const fs::path ready = dir() / "capture_ready.png";
        std::string why;
        ASSERT_TRUE(start({"--disc", (dir() / "demo/demo.cue").string()},
                          "wait:3;capbtn:6;shot:" + ready.string() + ";wait:1000000", &why, env_))
            << why;
        unsigned long window = 0;
        for (int i = 0; i < 1800 && !window; ++i) {
            window = keyboard_.find_window("demo - Launcher");
            if (!window) pause(50);
        }
        ASSERT_NE(window, 0ul) << "no launcher window\n" << output();
        for (int i = 0; i < 1800 && !fs::exists(ready); ++i) pause(50);
        ASSERT_TRUE(fs::exists(ready)) << "the script never ran\n" << output();
        keyboard_.focus(window);
        ASSERT_TRUE(keyboard_.tap(XK_k));
        auto cross = [&] { return karvo_test::ini_value(karvo_test::slurp(keybinds), "player1", "cross"); };
        for (int i = 0; i < 1200 && cross() != "K"; ++i) pause(50);
        EXPECT_EQ(cross(), "K") << karvo_test::slurp(keybinds);
        ASSERT_TRUE(keyboard_.request_close(window));
        const platform::ExitStatus st = wait(60000);
        EXPECT_TRUE(st.exited && st.exit_code == 0) << st.describe() << "\n" << output();
    }

    fs::path titles_;
    std::vector<std::string> env_;
    karvo_test::XTestKeyboard keyboard_;
    std::string log_;
    size_t seen_ = 0;  // where line_starting looks next
};

TEST_F(SharedUserData, card_slot_and_settings_follow_the_title_from_the_interpreter_to_the_native_program) {
    struct Run {
        const char* label;
        bool interpreter_only;  // KARVO_NATIVE=0
        bool native;            // the start hands over to the native build
        int counter_at_boot;    // the demo counts its starts on the card
        bool load_slot_1;       // first slot 1 is loaded from the save-state menu
        bool save_slot_1;       // last slot 1 is saved from the save-state menu
        int counter_saved;      // between, Circle saves the card with one more
        unsigned long cross;    // the key that plays Cross's sound effect
    };
    const Run before = {"interpreted, before the build", false, false, 1, false, true, 2, XK_x};
    const Run after[] = {
        {"native, after the build", false, true, 3, true, false, 3, XK_k},
        {"interpreted again", true, false, 4, true, false, 3, XK_k},  // the slot's count, 2, and one more
    };
    const std::vector<std::string> args = {"--no-launcher", "--window-title", kTitle, "--disc",
                                           (dir() / "demo/demo.cue").string()};
    auto play = [&](const Run& run) {
        SCOPED_TRACE(run.label);
        log_.clear();
        seen_ = 0;
        std::vector<std::string> env = env_;
        if (run.interpreter_only) env.push_back("KARVO_NATIVE=0");
        std::string why;
        ASSERT_TRUE(start_program(args, "", &why, env)) << why;
        ASSERT_TRUE(line_starting("tty: demo: memory card counter = ", 120000)) << log_;
        EXPECT_NE(log_.find("tty: demo: memory card counter = " + std::to_string(run.counter_at_boot) + "\n"),
                  std::string::npos)
            << log_;
        EXPECT_EQ(log_.find("karvo: running the native build ") != std::string::npos, run.native) << log_;
        ASSERT_TRUE(line_starting("tty: demo: first frame shown", 60000)) << log_;
        const unsigned long window = game_window();
        ASSERT_NE(window, 0ul) << "no window named \"" << kTitle << "\"\n" << log_;
        if (run.load_slot_1) {
            tap(window, XK_F7);
            tap(window, XK_1);
            tap(window, XK_l);
            EXPECT_TRUE(line_starting("savestate: LOADED slot 0 ", 20000)) << log_;
        }
        tap(window, run.cross);
        EXPECT_TRUE(line_starting("tty: demo: sound effect", 20000)) << log_;
        tap(window, XK_s);  // Circle
        EXPECT_TRUE(line_starting(
            "tty: demo: memory card saved, counter = " + std::to_string(run.counter_saved), 20000))
            << log_;
        if (run.save_slot_1) {
            tap(window, XK_F7);
            tap(window, XK_1);
            tap(window, XK_s);
            EXPECT_TRUE(line_starting("savestate: SAVED slot 0 ", 20000)) << log_;
        }
        ASSERT_TRUE(keyboard_.request_close(window));
        const platform::ExitStatus st = wait(20000);
        EXPECT_TRUE(st.exited && st.exit_code == 0) << st.describe() << "\n" << log_;
    };

    play(before);
    if (HasFatalFailure()) return;
    std::vector<fs::path> made;
    for (const auto& e : fs::directory_iterator(titles_)) made.push_back(e.path());
    ASSERT_EQ(made.size(), 1u);
    rebind_cross_to_k(made[0] / "user/keybinds.ini");
    if (HasFatalFailure()) return;

    // The launcher's road: the native build offer, then the setup's generate
    // button; the native program it starts closes its launcher at once.
    std::vector<std::string> env = env_;
    env.push_back("VAV_SCRIPT_RELAUNCH=settle;quit");
    std::string why;
    ASSERT_TRUE(start_program({},
                              "settle;wait:30;press:Build Native Program…;wait:30;"
                              "press:Generate BIOS + game C & rebuild;wait:1000000",
                              &why, env))
        << why;
    ASSERT_TRUE(read_until(kClosedLine, 15 * 60 * 1000)) << output();
    ASSERT_FALSE(wait(60 * 1000).timed_out) << output();

    std::vector<fs::path> roots;
    for (const auto& e : fs::directory_iterator(titles_)) roots.push_back(e.path());
    ASSERT_EQ(roots.size(), 1u);
    const fs::path user = roots[0] / "user", build = roots[0] / "build-release";
    ASSERT_TRUE(fs::exists(build / "karvo_native_build.txt")) << output();

    for (const Run& run : after) {
        play(run);
        if (HasFatalFailure()) return;
    }

    // One folder holds it all; the native program's folder holds none of it.
    for (const char* f : {"card1.mcd", "settings.toml"}) EXPECT_TRUE(fs::exists(user / f)) << f;
    const KarvoV4::UserSettings s = KarvoV4::load_user_settings(user / "settings.toml");
    EXPECT_TRUE(s.rewind.set && s.rewind.value) << karvo_test::slurp(user / "settings.toml");
    bool slot = false;
    for (const auto& e : fs::directory_iterator(user / "openbios"))
        slot |= e.path().filename().string().rfind("state_80010000_", 0) == 0 &&
                e.path().filename().string().find("_slot00.pst") != std::string::npos;
    EXPECT_TRUE(slot);
    for (const char* f : {"card1.mcd", "card2.mcd", "settings.toml", "openbios", "mods/state.toml",
                          "input.ini", "keybinds.ini", "config.ini"})
        EXPECT_FALSE(fs::exists(build / f)) << f;
    for (const char* f : {"input.ini", "keybinds.ini"}) {
        EXPECT_TRUE(fs::exists(user / f)) << f;
        EXPECT_FALSE(fs::exists(dir() / f)) << f << " beside the interpreted program";
    }
}

}  // namespace
#else
TEST(SharedUserData, needs_the_x_headers) {
    GTEST_SKIP() << "no X11 keysym header";
}
#endif
