// The keyboard plays the demo: the real program started on the demo disc
// without the launcher, on a private X server, with real key events typed
// into its window through XTEST (X is Cross, S is Circle). Once as the
// build's disc with its title beside it, once as a bare copy of the disc
// whose title is derived from the disc. Skips without Xvfb or XTEST.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#if __has_include(<X11/keysym.h>)
#include <X11/keysym.h>
#define KARVO_HAVE_X_KEYSYMS 1
#endif

#include "support/launcher_program.h"
#include "support/program_copy.h"

#ifdef KARVO_HAVE_X_KEYSYMS

namespace fs = std::filesystem;

namespace {

class KeyboardPlay : public karvo_test::LauncherProgramTest {
protected:
    // Reads lines until one starts with `prefix`; false when the program
    // ends or the time runs out.
    bool read_prefix(const std::string& prefix, int timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        std::string line;
        platform::OutputStream stream;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            if (process().read_line(line, &stream, left.count()) != platform::Process::ReadResult::Line)
                return false;
            seen_ += line + "\n";
            if (line.rfind(prefix, 0) == 0) return true;
        }
    }
    // Taps a key into the window until `prefix` shows (a frame may miss a
    // tap shorter than itself, so the key is held for a while each time).
    bool press_until(karvo_test::XTestKeyboard& kb, unsigned long keysym, const std::string& prefix) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            kb.key(keysym, true);
            const bool got = read_prefix(prefix, 600);
            kb.key(keysym, false);
            if (got || read_prefix(prefix, 1500)) return true;
        }
        return false;
    }
    void play(const fs::path& cue, const std::string& title_line) {
        std::string why;
        ASSERT_TRUE(start_program({"--no-launcher", "--renderer", "software", "--window-title", "karvo keys",
                                   "--memcard-dir", (dir() / "cards").string(), "--disc", cue.string()},
                                  "", &why))
            << why;
        ASSERT_TRUE(read_prefix(title_line, 30000)) << seen_;
        ASSERT_TRUE(read_prefix("tty: demo: first frame shown", 60000)) << seen_;
        karvo_test::XTestKeyboard kb;
        if (!kb.open(xvfb().display(), &why)) GTEST_SKIP() << why;
        unsigned long window = 0;
        for (int i = 0; i < 100 && !window; ++i) {
            window = kb.find_window("karvo keys");
            if (!window) read_prefix("\x01", 50);
        }
        ASSERT_NE(window, 0u) << "no window named karvo keys";
        kb.focus(window);
        EXPECT_TRUE(press_until(kb, XK_x, "tty: demo: sound effect")) << seen_;
        EXPECT_TRUE(press_until(kb, XK_s, "tty: demo: memory card saved, counter = ")) << seen_;
        kb.close();
        process().kill_group(15);
        wait(10000);
    }
    std::string seen_;
};

TEST_F(KeyboardPlay, keys_reach_the_demo_with_its_title_beside_the_disc) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    play(cue(), "karvo: loaded game config ");
}

TEST_F(KeyboardPlay, keys_reach_the_demo_whose_title_comes_from_the_disc) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    karvo_test::copy_demo_disc(dir());
    play(dir() / "demo" / "demo.cue", "karvo: title derived from the disc ");
}

}  // namespace

#endif
