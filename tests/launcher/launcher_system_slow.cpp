// The real program with its launcher under Xvfb, driven by a UI script, with
// the overlay toolchain beside it so that a retail BIOS could be prepared:
// - on the demo disc, a 100-byte file picked as the BIOS in the built-in
//   picker is refused with the host's sentence (golden), the built-in BIOS
//   stays, PLAY boots the demo on it and bios.cfg is written empty;
// - with no disc, the setup wizard's Browse opens the picker inside the
//   wizard, demo.cue is taken (goldens), PLAY boots it and disc.cfg names it.
// With no disc the picker starts in $HOME, set to /proc/self/cwd: a folder
// name that is the same on every run, listing the test's working folder.
// Skipped when Xvfb, the program, its toolchain or the demo disc is missing.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/launcher_theme.h"
#include "platform/process.h"
#include "support/e2e_harness.h"
#include "support/program_copy.h"
#include "support/test_files.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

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

class LauncherSystem : public ::testing::Test {
protected:
    void SetUp() override {
        if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
        const fs::path program = karvo_test::binary_dir() / "karvo";
        toolchain_ = karvo_test::binary_dir() / "overlay_toolchain";
        cue_ = karvo_test::binary_dir() / "demo" / "demo.cue";
        if (!fs::exists(program)) GTEST_SKIP() << "the program is not built: " << program;
        if (!fs::exists(toolchain_)) GTEST_SKIP() << "the overlay toolchain is not laid out: " << toolchain_;
        if (!fs::exists(cue_)) GTEST_SKIP() << "the demo disc is not built: " << cue_;
        std::string why;
        ASSERT_TRUE(xvfb_.start(&why, "1280x1024x24", 180)) << why;
        exe_ = karvo_test::copy_program(dir_.path());
        fs::create_directory_symlink(toolchain_, dir_ / "overlay_toolchain");
        work_ = dir_ / "work";
        fs::create_directories(work_);
    }

    // Runs the program in the working folder until the game shows its first
    // frame (or the program ends), then stops it as Ctrl+C does.
    bool run(const std::vector<std::string>& args, const std::string& script) {
        platform::SpawnOptions o;
        o.argv = {exe_.string(), "--launcher"};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.working_dir = work_;
        o.stdout_mode = platform::StdioMode::Pipe;
        o.stderr_mode = platform::StdioMode::Pipe;
        o.extra_env = {"DISPLAY=" + xvfb_.display(),
                       "SDL_VIDEODRIVER=x11",
                       "SDL_AUDIODRIVER=dummy",
                       "LIBGL_ALWAYS_SOFTWARE=1",
                       "HOME=/proc/self/cwd",
                       "XDG_CACHE_HOME=" + (dir_ / "cache").string(),
                       "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                       "XAUTHORITY",
                       "WAYLAND_DISPLAY",
                       "PSX_HEADLESS",
                       "PSX_NO_LAUNCHER",
                       "PSX_EXIT_HALT",
                       "VANTO_NETPLAY_LAUNCH",
                       "VAV_SMOKE_FRAMES",
                       "APPIMAGE",
                       "VANTO_APPIMAGE_PATH",
                       karvo_test::gl_child_leak_env(),
                       "VAV_SCRIPT=" + script};
        platform::Process p;
        std::string why;
        if (!p.start(o, &why)) {
            ADD_FAILURE() << why;
            return false;
        }
        bool shown = false;
        std::string line;
        platform::OutputStream stream;
        while (p.read_line(line, &stream, 180000) == platform::Process::ReadResult::Line) {
            lines_.push_back(line);
            if (line == kFirstFrame) {
                shown = true;
                break;
            }
        }
        p.kill_group(SIGINT);
        const platform::ExitStatus st = p.wait(60000);
        EXPECT_FALSE(st.timed_out) << output();
        return shown;
    }
    std::string output() const {
        std::string all;
        for (const std::string& l : lines_) all += l + "\n";
        return all;
    }
    void expect_golden(const fs::path& shot, const char* name) {
        karvo_e2e::Frame f;
        ASSERT_TRUE(karvo_e2e::read_png(shot, f)) << shot << "\n" << output();
        EXPECT_EQ(f.width, unsigned(kWidth));
        EXPECT_EQ(f.height, unsigned(kHeight));
        const fs::path golden = karvo_test::source_dir() / "tests/launcher/golden";
        EXPECT_EQ(karvo_e2e::check_golden(f, golden, name, dir_.path()), "");
    }

    karvo_test::XvfbDisplay xvfb_;
    karvo_test::TempDir dir_;
    fs::path toolchain_, cue_, exe_, work_;
    std::vector<std::string> lines_;
};

// Where the script clicks, in the 1100 x 880 window (read off the goldens):
constexpr const char* kBrowseBios = "click:989,393";   // System panel: Browse
constexpr const char* kWizardDisc = "click:319,603";   // wizard: Browse Disc
constexpr const char* kSecondEntry = "click:276,403";  // picker: second listed file
constexpr const char* kUseFile = "click:303,725";      // picker: Use selected file
constexpr const char* kContinue = "click:367,785";     // wizard: Continue to launcher
constexpr const char* kNowhere = "click:1095,875";     // the window's padding: hovers nothing

TEST_F(LauncherSystem, a_short_bios_file_is_refused_and_play_boots_on_the_built_in_bios) {
    std::ofstream(work_ / "short.bin", std::ios::binary) << std::string(100, 'b');
    const fs::path shot = dir_ / "refused.png";
    const std::string script = std::string("wait:5;view:settings;wait:5;") + kBrowseBios +
                               ";wait:5;text:short.bin;wait:3;" + kUseFile + ";wait:10;" + kNowhere +
                               ";wait:3;shot:" + shot.string() + ";view:dashboard;wait:5;" + play_click() +
                               ";wait:1000000";
    EXPECT_TRUE(run({"--disc", cue_.string()}, script)) << output();
    for (const std::string& l : lines_) EXPECT_NE(l, "karvo: launcher closed; exiting.") << output();
    // The settings page with the host's sentence under the BIOS row, which still reads OpenBIOS.
    expect_golden(shot, "launcher_system_bios_refused");
    EXPECT_EQ(karvo_test::slurp(dir_ / "bios.cfg"), "\n");
}

TEST_F(LauncherSystem, with_no_disc_the_wizard_takes_the_demo_disc_from_its_own_picker) {
    // The cue sheet names its track beside it: both are linked.
    fs::create_symlink(cue_, work_ / "demo.cue");
    fs::create_symlink(cue_.parent_path() / "demo.bin", work_ / "demo.bin");
    const fs::path picker = dir_ / "picker.png", taken = dir_ / "taken.png";
    // demo.bin lists first, demo.cue second; the click moves the focus off
    // the file name field, whose cursor blinks.
    const std::string script = std::string("wait:5;") + kWizardDisc + ";wait:5;" + kSecondEntry + ";wait:5;" +
                               kNowhere + ";wait:3;shot:" + picker.string() + ";" + kUseFile + ";wait:120;" +
                               kNowhere + ";wait:3;shot:" + taken.string() + ";" + kContinue + ";wait:10;" +
                               play_click() + ";wait:1000000";
    EXPECT_TRUE(run({}, script)) << output();
    expect_golden(picker, "launcher_wizard_embedded_picker");
    expect_golden(taken, "launcher_wizard_demo_taken");
    // The path as the user picked it, in the program's working folder.
    EXPECT_EQ(karvo_test::slurp(dir_ / "disc.cfg"), "/proc/self/cwd/demo.cue\n") << output();
    EXPECT_EQ(karvo_test::slurp(dir_ / "bios.cfg"), "\n");
}

}  // namespace
