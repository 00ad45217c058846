// Start-up rules that need no process: the broken-settings set-aside, hotkey
// code normalisation, window sizing, the launcher decision, the region
// label and the launcher block round trip.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <vector>
#include <filesystem>
#include <fstream>

#include "host/bringup.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/launcher_callbacks.h"
#include "host/launcher_handover.h"
#include "host/startup.h"
#include "host/window_modes.h"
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
        EXPECT_EQ(b.output_method, 2);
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
    edited.fmv_filter = 7;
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

// A dead zone edited in the launcher wins over the per-port values the
// settings file already had, in this run and in the saved copy; the block
// shows the dead zone the player actually gets.
TEST_F(LauncherBlock, dead_zone_edit_wins_over_the_files_port_values) {
    StartupRecord r;
    r.deadzone_cfg = 3277;
    r.player_deadzone = 9830;  // p1_deadzone = 9830 in the file
    KarvoV4::UserSettings copy;
    copy.deadzone = {true, 3277};
    for (int p = 0; p < 5; ++p) {
        copy.port_deadzone.set[p] = true;
        copy.port_deadzone.value[p] = 9830;
    }
    VantoLauncherCSettings shown;
    fill_launcher_block(r, shown);
    EXPECT_EQ(shown.deadzone[0], 30);
    VantoLauncherCSettings edited = shown;
    edited.deadzone[0] = 50;
    read_back_launcher_block(shown, edited, r, copy);
    EXPECT_EQ(copy.deadzone.value, 16383);
    for (int p = 0; p < 5; ++p) EXPECT_EQ(copy.port_deadzone.value[p], 16383) << p;
    EXPECT_EQ(r.player_deadzone, 16383);
    EXPECT_EQ(r.deadzone_cfg, 16383);
}

// The host values a read-back may change, restored after each test.
class LauncherReadBack : public ::testing::Test {
protected:
    void SetUp() override {
        for (size_t i = 0; i < std::size(kInts); ++i) saved_ints[i] = *kInts[i];
        saved_strength = g_video_scanline_strength;
        saved_adaptive = g_ws_adaptive_view;
        saved_volume = host_volume_get();
    }
    void TearDown() override {
        for (size_t i = 0; i < std::size(kInts); ++i) *kInts[i] = saved_ints[i];
        g_video_scanline_strength = saved_strength;
        g_ws_adaptive_view = saved_adaptive;
        host_volume_set(saved_volume);
    }
    static constexpr int32_t* kInts[] = {&g_fullscreen,
                                         &g_audio_freq,
                                         &g_video_win_w,
                                         &g_video_aa,
                                         &g_video_texfilter,
                                         &g_video_screen,
                                         &g_frame_interpolation,
                                         &g_frame_interpolation_fps,
                                         &g_audio_spu_hq,
                                         &g_video_aspect_num,
                                         &g_video_aspect_den,
                                         &g_video_geometry_correction,
                                         &g_video_perspective_texturing,
                                         &g_rewind_enabled,
                                         &g_rewind_depth,
                                         &g_rewind_interval,
                                         &g_video_fmv_filter,
                                         &g_video_scanlines,
                                         &g_video_vsync,
                                         &g_hotkey_pad_rewind,
                                         &g_hotkey_pad_save_state_menu,
                                         &g_hotkey_pad_fast_forward,
                                         &g_hotkey_pad_fast_forward_toggle};
    int32_t saved_ints[std::size(kInts)] = {};
    double saved_strength = 0;
    bool saved_adaptive = false;
    int saved_volume = 0;
};

// Each setting the launcher offers this host: set in the block, read back,
// and found in the host's own value (the running value or the saved copy).
TEST_F(LauncherReadBack, each_offered_setting_reaches_the_host) {
    using S = VantoLauncherCSettings;
    using U = KarvoV4::UserSettings;
    struct Row {
        const char* name;
        std::function<void(S&)> edit;
        std::function<bool(const StartupRecord&, const U&)> seen;
    };
    const std::vector<Row> rows = {
        {"fullscreen", [](S& e) { e.fullscreen = 2; },
         [](auto&, const U& c) { return g_fullscreen == 2 && c.fullscreen.set && c.fullscreen.value == 2; }},
        {"audio rate", [](S& e) { e.audio_freq = 32000; },
         [](auto&, const U& c) { return g_audio_freq == 32000 && c.frequency.value == 32000; }},
        {"volume", [](S& e) { e.volume = 37; }, [](auto&, auto&) { return host_volume_get() == 37; }},
        {"skip launcher", [](S& e) { e.skip_launcher = 1; },
         [](const StartupRecord& r, const U& c) { return r.skip_launcher && c.skip_launcher.value; }},
        {"window width", [](S& e) { e.window_width = 1920; },
         [](auto&, const U& c) { return g_video_win_w == 1920 && c.window_width.value == 1920; }},
        {"renderer", [](S& e) { e.renderer = 0; },
         [](auto&, const U& c) { return c.renderer.set && c.renderer.value == 0; }},
        {"supersampling", [](S& e) { e.supersampling = 4; },
         [](auto&, const U& c) { return c.supersampling.set && c.supersampling.value == 4; }},
        {"antialiasing", [](S& e) { e.antialiasing = !e.antialiasing; },
         [](auto&, const U& c) { return c.antialiasing.set && g_video_aa == int32_t(c.antialiasing.value); }},
        {"texture filter as a flag", [](S& e) { e.texture_filter = 3; },
         [](auto&, const U& c) { return g_video_texfilter == 1 && c.texture_filtering.value == 1; }},
        {"screen kind", [](S& e) { e.screen_kind = 3; },
         [](auto&, const U& c) { return g_video_screen == 3 && c.crt_filter.value == 3; }},
        {"frame interpolation", [](S& e) { e.frame_interp = 1; },
         [](auto&, const U& c) { return g_frame_interpolation == 1 && c.frame_interpolation.value; }},
        {"interpolation rate", [](S& e) { e.interp_fps = 144; },
         [](auto&, const U& c) {
             return g_frame_interpolation_fps == 144 && c.frame_interpolation_fps.value == 144;
         }},
        {"high-quality SPU", [](S& e) { e.spu_hq = 1; },
         [](auto&, const U& c) { return g_audio_spu_hq == 1 && c.spu_hq.value; }},
        {"aspect 21:9", [](S& e) { e.display_aspect = 2; },
         [](auto&, const U& c) {
             return g_video_aspect_num == 21 && g_video_aspect_den == 9 && c.aspect_ratio.set &&
                    c.aspect_ratio.value.width == 21;
         }},
        {"adaptive view", [](S& e) { e.adaptive_view = 1; },
         [](auto&, const U& c) { return g_ws_adaptive_view && c.adaptive_view.value; }},
        {"input source none", [](S& e) { e.player_source[0] = 0; },
         [](const StartupRecord& r, const U& c) {
             return r.controller_kind == "none" && c.device.value[0] == "none";
         }},
        {"named gamepad",
         [](S& e) {
             e.player_source[0] = 2;
             std::snprintf(e.preferred_device, sizeof e.preferred_device, "xinput");
         },
         [](const StartupRecord& r, const U& c) {
             return r.controller_kind == "xinput" && c.device.value[0] == "xinput";
         }},
        {"dead zone 50%", [](S& e) { e.deadzone[0] = 50; },
         [](auto&, const U& c) { return c.deadzone.set && c.deadzone.value == 16383; }},
        {"pad type", [](S& e) { e.pad_mode[0] = 2; },
         [](const StartupRecord& r, auto&) { return r.pad_mode == 2; }},
        {"language", [](S& e) { e.language = 1; },
         [](const StartupRecord& r, auto&) { return r.language == "fr"; }},
        {"card 1 path", [](S& e) { std::snprintf(e.memcard1_path, sizeof e.memcard1_path, "/cards/a.mcd"); },
         [](const StartupRecord& r, auto&) { return r.card1 == "/cards/a.mcd"; }},
        {"card 2 removed", [](S& e) { e.memcard2_enabled = 0; },
         [](const StartupRecord& r, auto&) { return !r.enable2; }},
        {"player name", [](S& e) { std::snprintf(e.netplay_name, sizeof e.netplay_name, "Ana"); },
         [](auto&, const U& c) { return c.player_name.set && c.player_name.value == "Ana"; }},
        {"geometry correction", [](S& e) { e.geometry_correction = 1; },
         [](auto&, const U& c) { return g_video_geometry_correction == 1 && c.geometry_correction.value; }},
        {"perspective texturing", [](S& e) { e.perspective_texturing = 1; },
         [](auto&, const U& c) {
             return g_video_perspective_texturing == 1 && c.perspective_texturing.value;
         }},
        {"multitap", [](S& e) { e.multitap = !e.multitap; },
         [](const StartupRecord& r, const U& c) { return c.multitap.set && r.multitap == c.multitap.value; }},
        {"rewind pad", [](S& e) { e.assist_pads[0] = 105; },
         [](auto&, const U& c) { return g_hotkey_pad_rewind == 105 && c.rewind_pad.value == 105; }},
        {"fast-forward toggle pad", [](S& e) { e.assist_pads[3] = 1001; },
         [](auto&, const U& c) {
             return g_hotkey_pad_fast_forward_toggle == 1001 && c.fast_forward_toggle_pad.value == 1001;
         }},
        {"rewind",
         [](S& e) {
             e.rewind_enabled = 1;
             e.rewind_depth = 200;
             e.rewind_interval = 4;
         },
         [](auto&, const U& c) {
             return g_rewind_enabled == 1 && g_rewind_depth == 200 && g_rewind_interval == 4 &&
                    c.rewind.value && c.rewind_depth.value == 200 && c.rewind_interval.value == 4;
         }},
        {"movie filter", [](S& e) { e.fmv_filter = 3; },
         [](auto&, const U& c) { return g_video_fmv_filter == 2 && c.fmv_filter.value == 2; }},
        {"vsync off", [](S& e) { e.vsync = 2; },
         [](auto&, const U& c) { return c.vsync.set && c.vsync.value == 0; }},
        {"scanlines",
         [](S& e) {
             e.scanlines = 1;
             e.scanline_strength = 70;
         },
         [](auto&, const U& c) {
             return g_video_scanlines == 1 && g_video_scanline_strength == 0.7 && c.scanlines.value &&
                    c.scanline_strength.value == 0.7;
         }},
        {"internal resolution", [](S& e) { e.internal_resolution = 1080; },
         [](auto&, const U& c) { return c.internal_resolution.set && c.internal_resolution.value == 1080; }},
        {"dynamic resolution",
         [](S& e) {
             e.dynamic_resolution = 1;
             e.dynamic_resolution_floor = 480;
         },
         [](auto&, const U& c) {
             return c.dynamic_resolution.value && c.dynamic_resolution_min.value == 480;
         }},
        {"threads and frame generation",
         [](S& e) { e.render_thread = e.present_thread = e.frame_generation = 1; },
         [](auto&, const U& c) {
             return c.render_thread.value && c.present_thread.value && c.frame_generation.value;
         }},
    };
    for (const Row& row : rows) {
        TearDown();
        StartupRecord r;
        r.languages = {{"en", "English"},
                       {"fr",
                        "Fran\xC3\xA7"
                        "ais"}};
        r.controller_kind = "keyboard";
        VantoLauncherCSettings shown;
        fill_launcher_block(r, shown);
        VantoLauncherCSettings edited = shown;
        row.edit(edited);
        KarvoV4::UserSettings copy;
        read_back_launcher_block(shown, edited, r, copy);
        EXPECT_TRUE(row.seen(r, copy)) << row.name;
    }
}

// What this host offers the launcher, by name.
TEST(LauncherGameInfo, capabilities_of_this_host) {
    StartupRecord r;
    r.offer_vulkan = true;
    VantoLauncherCGameInfo g;
    fill_launcher_game_info(r, g);
    EXPECT_STREQ(g.system_name, "PLAYSTATION");
    EXPECT_STREQ(g.system_id, "psx");
    EXPECT_STREQ(g.media_noun, "Disc");
    EXPECT_EQ(g.netplay_offered, 0);
    EXPECT_EQ(g.netplay, nullptr);
    const struct {
        const char* name;
        int64_t value, want;
    } flags[] = {
        {"gamepads", g.gamepads_offered, 1},
        {"pad types", g.pad_modes_offered, 1},
        {"aspect mask", g.aspect_mask, 7},
        {"window size", g.window_size_offered, 1},
        {"renderer", g.renderer_offered, 1},
        {"internal resolution", g.internal_res_offered, 1},
        {"supersampling", g.supersampling_offered, 1},
        {"texture filter", g.texture_filter_offered, 1},
        {"screen kind", g.screen_kind_offered, 1},
        {"frame interpolation", g.frame_interp_offered, 1},
        {"high-quality SPU", g.spu_hq_offered, 1},
        {"skip movies", g.skip_fmv_offered, 0},
        {"fast loads", g.turbo_loads_offered, 0},
        {"dead zone steps", g.deadzone_step5, 1},
        {"adaptive view", g.adaptive_view_offered, 1},
        {"rewind", g.rewind_offered, 1},
        {"vsync", g.vsync_offered, 1},
        {"movie filter", g.fmv_filter_offered, 1},
        {"scanlines", g.scanlines_offered, 1},
        {"assist bindings", g.assist_offered, 1},
        {"assist actions", g.assist_count, 4},
        {"shaders", g.shader_offered, 0},
        {"sharp scaling", g.sharp_scaling_offered, 0},
        {"affine filter", g.affine_filter_offered, 0},
        {"frame blend", g.frame_blend_offered, 0},
        {"run-ahead", g.run_ahead_offered, 0},
        {"mouse", g.mouse_offered, 0},
        {"render pipeline", g.render_pipeline_offered, 0},
        {"paks", g.pak_offered, 0},
        {"widescreen toggle", g.widescreen_offered, 0},
    };
    for (const auto& f : flags) EXPECT_EQ(f.value, f.want) << f.name;
    ASSERT_EQ(g.renderer_count, 3);
    const char* const labels[3] = {"Software", "OpenGL (Recommended)", "Vulkan"};
    const char* const ids[3] = {"software", "opengl", "vulkan"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(g.renderer_labels[i], labels[i]);
        EXPECT_STREQ(g.renderer_ids[i], ids[i]);
    }
    EXPECT_STREQ(g.assist_labels[3], "Fast-forward toggle");
    const int32_t pads[4] = {1272, 2040, 1528, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g.assist_pad_defaults[i], pads[i]) << i;
    EXPECT_EQ(g.disc_verify_fn, ae_disc_verify);
    EXPECT_EQ(g.bios_verify_fn, ae_bios_verify);
    EXPECT_EQ(g.memcard_inspect_fn, ae_memcard_inspect);
    r.offer_vulkan = false;
    fill_launcher_game_info(r, g);
    EXPECT_EQ(g.renderer_count, 2);
}

}  // namespace
