// The real program with its launcher under Xvfb, driven by a UI script, with
// the overlay toolchain beside it so that a retail BIOS could be prepared:
// - on the demo disc, a 100-byte file picked as the BIOS in the built-in
//   picker is refused with the host's sentence (golden), the built-in BIOS
//   stays, PLAY boots the demo on it and bios.cfg is written empty;
// - with no disc, the setup wizard's Browse opens the picker inside the
//   wizard, demo.cue is taken (goldens), PLAY boots it and disc.cfg names it.
// The desktop dialog (the fake zenity) fails, so each Browse falls back to
// the built-in picker. With no disc the picker starts in $HOME, set to
// /proc/self/cwd: a folder name that is the same on every run, listing the
// test's working folder.
// Skipped when Xvfb, the program, its toolchain or the demo disc is missing.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/launcher_theme.h"
#include "support/launcher_program.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1100, kHeight = 880;
constexpr const char* kFirstFrame = "tty: demo: first frame shown";

// PLAY's centre in the launcher window (as in the play test).
std::string play_click() {
    const LauncherTheme& th = launcher_theme_for_system("psx");
    const float pad = th.spacing_l;
    const float footer_top = pad + (float(kHeight) - 2 * pad - 92.0f) + th.spacing_s;
    char c[48];
    std::snprintf(c, sizeof c, "click:%d,%d", int(float(kWidth) - pad - 105.0f),
                  int(footer_top + 1.5f + 22.25f + 23.0f));
    return c;
}

class LauncherSystem : public karvo_test::LauncherProgramTest {
protected:
    void SetUp() override {
        LauncherProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const fs::path toolchain = karvo_test::binary_dir() / "overlay_toolchain";
        if (!fs::exists(toolchain)) GTEST_SKIP() << "the overlay toolchain is not laid out: " << toolchain;
        fs::create_directory_symlink(toolchain, dir() / "overlay_toolchain");
        work_ = dir() / "work";
        fs::create_directories(work_);
        work_in(work_);
        zenity_answer("", 2);  // an exit other than 0 or 1: the dialog could not run
    }

    // Runs the program in the working folder until the game shows its first
    // frame (or the program ends), then stops it as Ctrl+C does.
    bool run(const std::vector<std::string>& args, const std::string& script) {
        std::string why;
        if (!start(args, script, &why,
                   {"HOME=/proc/self/cwd", "XDG_CACHE_HOME=" + (dir() / "cache").string(),
                    "XDG_CONFIG_HOME=" + (dir() / "config").string()})) {
            ADD_FAILURE() << why;
            return false;
        }
        const bool shown = read_until(kFirstFrame, 180000);
        process().kill_group(SIGINT);
        const platform::ExitStatus st = wait(60000);
        EXPECT_FALSE(st.timed_out) << output();
        return shown;
    }

    fs::path work_;
};

// Where the script clicks, in the 1100 x 880 window (read off the goldens):
constexpr const char* kBrowseBios = "click:989,393";   // System panel: Browse
constexpr const char* kWizardDisc = "click:317,577";   // wizard: Browse Disc
constexpr const char* kSecondEntry = "click:276,403";  // picker: second listed file
constexpr const char* kUseFile = "click:303,725";      // the wizard's picker: Use selected file
constexpr const char* kUseFileModal = "press:Use selected file";  // the picker's own modal
constexpr const char* kContinue = "click:363,761";     // wizard: Continue to launcher
constexpr const char* kNowhere = "click:1095,875";     // the window's padding: hovers nothing

TEST_F(LauncherSystem, a_short_bios_file_is_refused_and_play_boots_on_the_built_in_bios) {
    std::ofstream(work_ / "short.bin", std::ios::binary) << std::string(100, 'b');
    const fs::path shot = dir() / "refused.png";
    const std::string script = std::string("wait:5;view:settings;wait:5;") + kBrowseBios +
                               ";wait:5;text:short.bin;wait:3;" + kUseFileModal + ";wait:10;" + kNowhere +
                               ";wait:3;shot:" + shot.string() + ";view:dashboard;wait:5;" + play_click() +
                               ";wait:1000000";
    EXPECT_TRUE(run({"--disc", cue().string()}, script)) << output();
    EXPECT_FALSE(said(kClosedLine)) << output();
    // The settings page with the host's sentence under the BIOS row, which still reads OpenBIOS.
    EXPECT_EQ(check_shot(shot, "launcher_system_bios_refused", kWidth, kHeight), "");
    EXPECT_EQ(karvo_test::slurp(dir() / "bios.cfg"), "\n");
}

TEST_F(LauncherSystem, with_no_disc_the_wizard_takes_the_demo_disc_from_its_own_picker) {
    // The cue sheet names its track beside it: both are linked.
    fs::create_symlink(cue(), work_ / "demo.cue");
    fs::create_symlink(cue().parent_path() / "demo.bin", work_ / "demo.bin");
    const fs::path picker = dir() / "picker.png", taken = dir() / "taken.png";
    // demo.bin lists first, demo.cue second; the click moves the focus off
    // the file name field, whose cursor blinks.
    const std::string script = std::string("wait:5;") + kWizardDisc + ";wait:5;" + kSecondEntry + ";wait:5;" +
                               kNowhere + ";wait:3;shot:" + picker.string() + ";" + kUseFile + ";wait:120;" +
                               kNowhere + ";wait:3;shot:" + taken.string() + ";" + kContinue + ";wait:10;" +
                               play_click() + ";wait:1000000";
    EXPECT_TRUE(run({}, script)) << output();
    EXPECT_EQ(check_shot(picker, "launcher_wizard_embedded_picker", kWidth, kHeight), "");
    EXPECT_EQ(check_shot(taken, "launcher_wizard_demo_taken", kWidth, kHeight), "");
    // The path as the user picked it, in the program's working folder.
    EXPECT_EQ(karvo_test::slurp(dir() / "disc.cfg"), "/proc/self/cwd/demo.cue\n") << output();
    EXPECT_EQ(karvo_test::slurp(dir() / "bios.cfg"), "\n");
}

}  // namespace
