// The whole window run of two cartridge profiles, as a game host calls it:
// vanto_launcher_run_window with the real window and screen loop under Xvfb
// (software GL), driven by a UI script. The "n64" run has four Transfer Paks
// and puts a cartridge in and takes it out again through a fake zenity; the
// "gba" run switches the solar sensor to Fixed and back to Live and edits the
// postal code. Screenshots are checked against reviewed goldens and the
// settings handed back to the host are read. Skipped without Xvfb.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <stb_image.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_shell.h"
#include "launcher/launcher_window_run.h"
#include "launcher/screens/launcher_imgui.h"
#include "platform/env.h"
#include "support/e2e_harness.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"
#include "vanto_launcher.h"

namespace fs = std::filesystem;

namespace {

// What the host says about a Game Boy cartridge: known titles answer.
int32_t fake_pak_answer(const char* rom, const char* save, VantoLauncherCPakInfo* out) {
    if (!rom || !std::strstr(rom, "quest")) return 0;
    std::snprintf(out->title, sizeof out->title, "POCKET QUEST");
    std::snprintf(out->save_name, sizeof out->save_name, "%s", save ? "QUEST SAVE" : "");
    std::snprintf(out->cart_id, sizeof out->cart_id, "%s", save ? "PQST" : "");
    out->color_kind = 3;
    return 1;
}

karvo_e2e::Frame read_png(const fs::path& path) {
    karvo_e2e::Frame f;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                              int(bytes.size()), &w, &h, &n, 3);
    if (px) {
        f.width = uint32_t(w);
        f.height = uint32_t(h);
        f.rgb.assign(px, px + size_t(w) * size_t(h) * 3);
    }
    stbi_image_free(px);
    return f;
}

class CartWindowRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!karvo_test::XvfbDisplay::installed()) return;
        xvfb_ = new karvo_test::XvfbDisplay;
        std::string why;
        if (!xvfb_->start(&why, "1280x1024x24", 300)) {
            ADD_FAILURE() << why;
            delete xvfb_;
            xvfb_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }

    void SetUp() override {
        if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(xvfb_, nullptr);
        ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        const fs::path bin = dir_ / "bin";
        fs::create_directories(bin);
        const fs::path script = bin / "zenity";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "d='"
                              << dir_.path().string()
                              << "'\n"
                                 "printf '%s\\n' \"$@\" >> \"$d/zenity.log\"\n"
                                 "case \"$1\" in --warning) exit 0;; esac\n"
                                 "[ -f \"$d/answer\" ] && cat \"$d/answer\"\n"
                                 "exit 0\n";
        ::chmod(script.c_str(), 0755);
        const char* p = std::getenv("PATH");
        old_path_ = p ? p : "";
        ::setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
        launcher_run_set_seams(&launcher_run_real_seams());
        config_ = (dir_ / "config.ini").string();
        keybinds_ = (dir_ / "keybinds.ini").string();
    }
    void TearDown() override {
        ::unsetenv("VAV_SCRIPT");
        if (!old_path_.empty()) ::setenv("PATH", old_path_.c_str(), 1);
        platform::env_reset_cache_for_tests();
        launcher_run_set_seams(nullptr);
    }

    // Runs the window with `script`; the run's result, its log in `log_`.
    int32_t run(VantoLauncherCGameInfo& gi, VantoLauncherCSettings& settings, const std::string& script) {
        gi.config_path = config_.c_str();
        gi.keybinds_path = keybinds_.c_str();
        ::setenv("VAV_SCRIPT", script.c_str(), 1);
        platform::env_reset_cache_for_tests();
        char out[1024] = {};
        testing::internal::CaptureStderr();
        int32_t result;
        {
            karvo_test::X11LeakPause pause;  // SDL's X11 and GL start-up inside the run
            result = vanto_launcher_run_window("Karvo", &settings, &gi, nullptr, nullptr, out, sizeof out);
        }
        log_ = testing::internal::GetCapturedStderr();
        return result;
    }
    std::string shot(const char* name) const { return (dir_ / (std::string(name) + ".png")).string(); }
    std::string check(const char* name) const {
        return karvo_e2e::check_golden(read_png(shot(name)), karvo_test::source_dir() / "tests/launcher/golden",
                                       name, karvo_test::binary_dir() / "golden_failures");
    }
    void answer(const std::string& text) { std::ofstream(dir_ / "answer") << text; }
    std::string zenity_log() const {
        std::ifstream in(dir_ / "zenity.log");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    static karvo_test::XvfbDisplay* xvfb_;
    karvo_test::TempDir dir_;
    std::string old_path_, config_, keybinds_, log_;
};

karvo_test::XvfbDisplay* CartWindowRun::xvfb_ = nullptr;

// Screen positions in the 1100 x 880 window the launcher opens without a
// window file; a click on an empty spot takes the pointer off the buttons
// before each shot.
TEST_F(CartWindowRun, n64_four_transfer_paks_a_cartridge_in_and_out) {
    VantoLauncherCGameInfo gi{};
    gi.system_name = "NINTENDO 64";
    gi.system_id = "n64";
    gi.title = "Pak Demo";
    gi.player_count = 4;
    gi.pak_offered = 1;
    gi.pak_port_count = 4;
    gi.pak_inspect_fn = fake_pak_answer;
    VantoLauncherCSettings settings{};
    for (int p = 0; p < 4; ++p) settings.tpak_state[p] = 1;

    // Player 2's "Insert cartridge..." asks the desktop dialog.
    answer("/roms/gb/quest.gbc\n");
    ASSERT_EQ(run(gi, settings, "wait:3;click:970,248;wait:5;click:600,700;wait:3;shot:" +
                                    shot("launcher_cart_run_n64_inserted") + ";quit"),
              kLauncherRunClosed)
        << log_;
    EXPECT_NE(zenity_log().find("--title=Select Game Boy cartridge"), std::string::npos) << zenity_log();
    EXPECT_STREQ(settings.tpak_rom_path[1], "/roms/gb/quest.gbc");
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(settings.tpak_state[p], 1) << p;
        if (p != 1) {
            EXPECT_STREQ(settings.tpak_rom_path[p], "") << p;
        }
    }
    EXPECT_EQ(check("launcher_cart_run_n64_inserted"), "");

    // The next run starts from what the host got back; Remove takes the
    // cartridge out and leaves the pak in its port.
    ASSERT_EQ(run(gi, settings, "wait:3;click:970,280;wait:5;click:600,700;wait:3;shot:" +
                                    shot("launcher_cart_run_n64_removed") + ";quit"),
              kLauncherRunClosed)
        << log_;
    EXPECT_STREQ(settings.tpak_rom_path[1], "");
    EXPECT_EQ(settings.tpak_state[1], 1);
    EXPECT_EQ(check("launcher_cart_run_n64_removed"), "");
}

TEST_F(CartWindowRun, gba_solar_fixed_and_live_and_a_postal_code) {
    VantoLauncherCGameInfo gi{};
    gi.system_name = "GAME BOY ADVANCE";
    gi.system_id = "gba";
    gi.title = "Solar Demo";
    gi.player_count = 1;
    gi.solar_offered = 1;
    VantoLauncherCSettings settings{};

    // Fixed, then Live again; Edit, type the code into the field, Save.
    ASSERT_EQ(run(gi, settings,
                  "wait:3;view:settings;wait:3;click:989,432;wait:3;click:300,500;wait:3;shot:" +
                      shot("launcher_cart_run_gba_fixed") +
                      ";click:885,432;wait:3;click:998,486;wait:3;click:780,486;wait:2;text:10115;wait:2;"
                      "click:912,486;wait:3;click:300,500;wait:3;shot:" +
                      shot("launcher_cart_run_gba_live") + ";quit"),
              kLauncherRunClosed)
        << log_;
    EXPECT_EQ(settings.solar_source, 0);
    EXPECT_STREQ(settings.solar_zip, "10115");
    EXPECT_STREQ(settings.solar_country, "");  // "us" is only what an unset country shows
    EXPECT_EQ(check("launcher_cart_run_gba_fixed"), "");
    EXPECT_EQ(check("launcher_cart_run_gba_live"), "");

    // A run that ends on Fixed hands Fixed back and keeps the code.
    ASSERT_EQ(run(gi, settings, "wait:3;view:settings;wait:3;click:989,432;wait:3;quit"), kLauncherRunClosed)
        << log_;
    EXPECT_EQ(settings.solar_source, 1);
    EXPECT_STREQ(settings.solar_zip, "10115");
}

}  // namespace
