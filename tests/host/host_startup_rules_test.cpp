// Start-up rules that need no process: the broken-settings set-aside, hotkey
// code normalisation, window sizing, the launcher decision, the region
// label and the launcher block round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/bringup.h"
#include "host/host_settings.h"
#include "host/launcher_handover.h"
#include "host/startup.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(BrokenSettings, the_new_broken_file_replaces_the_old_bad_copy) {
    karvo_test::TempDir dir;
    const fs::path s = dir / "settings.toml";
    std::ofstream(s) << "second";
    std::ofstream(dir / "settings.toml.bad") << "first";
    EXPECT_EQ(set_aside_broken_settings(s), dir / "settings.toml.bad");
    EXPECT_FALSE(fs::exists(s));
    EXPECT_EQ(read(dir / "settings.toml.bad"), "second");
    EXPECT_FALSE(fs::exists(dir / "settings.toml.bad.1"));
}

TEST(BrokenSettings, a_folder_in_the_way_leaves_the_file_in_place) {
    karvo_test::TempDir dir;
    const fs::path s = dir / "settings.toml";
    std::ofstream(s) << "x";
    fs::create_directories(dir / "settings.toml.bad" / "keep");
    EXPECT_TRUE(set_aside_broken_settings(s).empty());
    EXPECT_EQ(read(s), "x");
    EXPECT_TRUE(fs::exists(dir / "settings.toml.bad" / "keep"));
}

TEST(BrokenSettings, first_copy_takes_the_plain_name_and_failure_is_empty) {
    karvo_test::TempDir dir;
    std::ofstream(dir / "settings.toml") << "x";
    EXPECT_EQ(set_aside_broken_settings(dir / "settings.toml"), dir / "settings.toml.bad");
    EXPECT_TRUE(set_aside_broken_settings(dir / "missing.toml").empty());
}

TEST(HotkeyCodes, normalisation_table) {
    const struct {
        int32_t code;
        int slot;
        int32_t want;
    } rows[] = {{50, 0, 1272}, {105, 0, 105}, {1000, 0, 1272}, {26, 1, 26},  {27, 1, 2040}, {0, 2, 0},
                {-3, 2, 1528}, {112, 2, 1528}, {1001, 3, 1001}, {50, 3, 0}, {2024, 2, 2024}};
    for (const auto& r : rows) EXPECT_EQ(normalize_hotkey_pad(r.code, r.slot), r.want) << r.code << "/" << r.slot;
}

TEST(WindowSize, width_rules) {
    EXPECT_EQ(window_width_for(0, 4, 3, true, 3840, 2160), 1920);
    EXPECT_EQ(window_width_for(0, 4, 3, true, 1280, 700), 640);
    EXPECT_EQ(window_width_for(5000, 4, 3, true, 3840, 2160), 2880);
    EXPECT_EQ(window_width_for(0, 4, 3, false, 0, 0), 640);
    EXPECT_EQ(window_width_for(800, 16, 9, false, 0, 0), 800);
}

TEST(LauncherRules, decision_rules) {
    EXPECT_TRUE(launcher_should_show(false, false, false, false));
    EXPECT_FALSE(launcher_should_show(false, false, true, false));  // PSX_NO_LAUNCHER, even empty
    EXPECT_TRUE(launcher_should_show(true, true, true, true));      // --launcher wins
    EXPECT_FALSE(launcher_should_show(false, true, false, false));
    EXPECT_FALSE(launcher_should_show(false, false, false, true));  // skip_launcher setting
}

TEST(LauncherRules, region_label_from_serial) {
    EXPECT_EQ(launcher_region_label("", "slus-01234"), "(USA)");
    EXPECT_EQ(launcher_region_label("", "LSP-99"), "(USA)");
    EXPECT_EQ(launcher_region_label("", "SCES-1"), "(Europe)");
    EXPECT_EQ(launcher_region_label("", "SLPM-8"), "(Japan)");
    EXPECT_EQ(launcher_region_label("", "AB"), "");
    EXPECT_EQ(launcher_region_label("", "ABCD-1"), "");
    EXPECT_EQ(launcher_region_label("(World)", "SLUS-1"), "(World)");
}

class LauncherBlock : public ::testing::Test {
protected:
    void SetUp() override {
        saved_w = g_video_win_w;
        saved_r = g_video_renderer;
        saved_vsync = g_video_vsync;
        saved_freq = g_audio_freq;
    }
    void TearDown() override {
        g_video_win_w = saved_w;
        g_video_renderer = saved_r;
        g_video_vsync = saved_vsync;
        g_audio_freq = saved_freq;
    }
    int32_t saved_w = 0, saved_r = 0, saved_vsync = 0, saved_freq = 0;
};

TEST_F(LauncherBlock, window_scale_and_renderer_shown) {
    StartupRecord r;
    VantoLauncherCSettings b;
    const std::pair<int32_t, int32_t> widths[] = {{1000, 3}, {200, 1}, {2560, 4}};
    for (const auto& [w, scale] : widths) {
        g_video_win_w = w;
        fill_launcher_block(r, b);
        EXPECT_EQ(b.window_scale, scale) << w;
        EXPECT_EQ(b.kind, 2);
    }
    g_video_renderer = 2;  // title without Vulkan
    fill_launcher_block(r, b);
    EXPECT_EQ(b.renderer, 1);
    g_video_renderer = 0;  // software only stays when settings.toml asked for it
    fill_launcher_block(r, b);
    EXPECT_EQ(b.renderer, 1);
    r.renderer_from_settings = true;
    fill_launcher_block(r, b);
    EXPECT_EQ(b.renderer, 0);
}

TEST_F(LauncherBlock, only_user_edits_reach_the_saved_copy) {
    StartupRecord r;
    g_video_vsync = 0;      // say an environment switch turned vsync off
    g_audio_freq = 48000;   // and the title asked for 48 kHz
    VantoLauncherCSettings shown;
    fill_launcher_block(r, shown);
    VantoLauncherCSettings edited = shown;
    edited.window_width = 1600;  // the one thing the user changed
    edited.movie_filter = 7;
    KarvoV4::UserSettings copy;  // the user's own (empty) settings.toml
    read_back_launcher_block(shown, edited, r, copy);
    EXPECT_TRUE(copy.window_width.set);
    EXPECT_EQ(copy.window_width.value, 1600);
    EXPECT_FALSE(copy.vsync.set);      // override not saved
    EXPECT_FALSE(copy.frequency.set);  // title default not saved
    EXPECT_TRUE(copy.fmv_filter.set);
    EXPECT_EQ(copy.fmv_filter.value, 0);  // 7 reads back as 0
    EXPECT_EQ(g_video_win_w, 1600);
    EXPECT_EQ(g_video_vsync, 0);  // the run keeps the override
}

}  // namespace
