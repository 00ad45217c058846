// The demo as a player with a faster guest CPU has it: the disc's game.toml
// sets [timing] guest_cycle_scale, the program is started the README's way
// under Xvfb, and real keys typed in its window (XTEST) reach the demo
// through the built-in BIOS's pad driver: X (Cross) plays the sound effect
// and S (Circle) saves the memory card, at every scale as at scale 1, up to
// 64. The BIOS's waits on the drive and the serial port are timed in guest
// time, so a CPU whose instructions charge a fraction of their cycles still
// finds the disc and sees each byte.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#if __has_include(<X11/keysym.h>)
#include <X11/keysym.h>
#define KARVO_HAVE_X_KEYSYMS 1
#endif

#include "support/launcher_program.h"
#include "support/program_copy.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

namespace fs = std::filesystem;

#ifdef KARVO_HAVE_X_KEYSYMS
namespace {

constexpr const char* kTitle = "karvo fast guest cpu";

class FastGuestCpuKeys : public karvo_test::LauncherProgramTest {
protected:
    void SetUp() override {
        LauncherProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
        std::string why;
        if (!keyboard_.open(xvfb().display(), &why)) GTEST_SKIP() << why;
    }
    void TearDown() override {
        keyboard_.close();
        LauncherProgramTest::TearDown();
    }

    // The demo's disc folder as the build installs it, its game.toml with `extra` after it.
    fs::path demo_with(const std::string& name, const std::string& extra) {
        const fs::path demo = karvo_test::binary_dir() / "demo", disc = dir() / name;
        fs::create_directories(disc);
        for (const char* f : {"demo.cue", "demo.bin", "CRVO_000.01", ".gitignore"})
            fs::copy_file(demo / f, disc / f);
        std::ifstream in(demo / "game.toml");
        std::ofstream(disc / "game.toml") << in.rdbuf() << "\n" << extra;
        return disc / "demo.cue";
    }

    // Holds the key down until the demo answers, as a player holds a button
    // on a slow frame: a sanitized build at scale 64 draws a few frames a
    // second, and a short tap can fall between two pad reads.
    bool press_until(unsigned long window, unsigned long keysym, const std::string& line) {
        keyboard_.focus(window);
        if (!keyboard_.key(keysym, true)) return false;
        const bool seen = read_until(line, 30000);
        keyboard_.key(keysym, false);
        return seen;
    }

    karvo_test::XTestKeyboard keyboard_;
};

TEST_F(FastGuestCpuKeys, cross_and_circle_reach_the_demo_at_every_cycle_scale) {
    for (const int scale : {1, 8, 32, 64}) {
        SCOPED_TRACE("guest_cycle_scale " + std::to_string(scale));
        const std::string name = "scale" + std::to_string(scale);
        const std::string toml =
            scale == 1 ? std::string() : "[timing]\nguest_cycle_scale = " + std::to_string(scale) + "\n";
        const fs::path cue = demo_with(name, toml);
        std::string why;
        // Each scale is a fresh player: a title folder of its own, so its card starts at 1.
        ASSERT_TRUE(start_program({"--no-launcher", "--window-title", kTitle, "--disc", cue.string()}, "",
                                  &why,
                                  {"KARVO_NATIVE=0", "PSX_GUEST_CYCLE_SCALE",
                                   "KARVO_TITLES_DIR=" + (dir() / name / "titles").string()}))
            << why;
        ASSERT_TRUE(read_until("tty: demo: first frame shown", 120000)) << output();
        EXPECT_TRUE(said("tty: demo: memory card counter = 1")) << output();
        const std::string line = "[timing] guest_cycle_scale " + std::to_string(scale) +
                                 " (instructions charge 1/" + std::to_string(scale) +
                                 " of their guest cycles; VBlank/timers/CD/SPU/DMA unchanged)";
        EXPECT_EQ(said(line), scale != 1) << output();
        unsigned long window = 0;
        for (int i = 0; i < 200 && !(window = keyboard_.find_window(kTitle)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_NE(window, 0ul) << "no window named \"" << kTitle << "\"\n" << output();

        EXPECT_TRUE(press_until(window, XK_x, "tty: demo: sound effect")) << "Cross was not seen\n" << output();
        EXPECT_TRUE(press_until(window, XK_s, "tty: demo: memory card saved, counter = 2"))
            << "Circle was not seen\n"
            << output();

        ASSERT_TRUE(keyboard_.request_close(window));
        const platform::ExitStatus st = wait(30000);
        EXPECT_TRUE(st.exited && st.exit_code == 0) << st.describe() << "\n" << output();
        if (HasFatalFailure()) return;
    }
}

}  // namespace
#else
TEST(FastGuestCpuKeys, needs_the_x_headers) {
    GTEST_SKIP() << "no X11 keysym header";
}
#endif
