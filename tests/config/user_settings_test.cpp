// settings.toml: the lenient reader, the writer (golden files, byte for
// byte), the round trip, relative_to_folder and the [controller] upsert.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config_test_util.h"

using namespace KarvoV4;

namespace {

// Writes the text into a fresh folder and loads it as settings.toml, so a test can state its input
// as one string. The record comes back by value and does not depend on the folder d, which goes
// out of scope at the return.
UserSettings read(const std::string& text) {
    karvo_test::TempDir d;
    cfgtest::write_text(d / "settings.toml", text);
    return load_user_settings(d / "settings.toml");
}

// These files sit in the source tree, not in a temporary folder. A deliberate change to the
// writer's format means changing them by hand along with the code.
Path golden(const char* name) {
    return karvo_test::source_dir() / "tests/config/golden" / name;
}

// A record with its flags raised and values picked to differ from the defaults where that shows a
// lost key. Both the golden test and the round trip use it, so changing a value here also means
// changing settings_full.toml and the literals in the round trip.
UserSettings full_settings() {
    UserSettings s;
    // The flag has to be raised together with the value: the writer goes by set, so a value
    // assigned alone would not prove that its key is written.
    auto on = [](auto& setting, auto value) {
        setting.set = true;
        setting.value = value;
    };
    on(s.renderer, 2);
    on(s.supersampling, 4);
    on(s.internal_resolution, 2160);
    on(s.dynamic_resolution, true);
    on(s.dynamic_resolution_min, 900);
    on(s.window_width, 1920);
    on(s.antialiasing, false);
    on(s.texture_filtering, 3);
    on(s.fmv_filter, 2);
    on(s.geometry_correction, true);
    on(s.perspective_texturing, true);
    on(s.crt_filter, 3);
    on(s.scanlines, true);
    // Seven decimals on purpose. The writer keeps six digits, so this reads back as 0.123457 in
    // the round trip.
    on(s.scanline_strength, 0.1234567);
    on(s.fov_scale, 1.0);
    on(s.auto_skip_fmv, true);
    on(s.turbo_loads, true);
    on(s.fast_boot, true);
    on(s.bios_hle, true);
    on(s.fullscreen, 2);
    on(s.low_latency_input, false);
    on(s.render_thread, true);
    on(s.present_thread, true);
    on(s.frame_generation, true);
    on(s.vsync, -1);
    on(s.frame_interpolation, true);
    on(s.frame_interpolation_fps, 120);
    on(s.skip_launcher, true);
    // The quote, the backslash and the tab each need an escape in a TOML basic string. If the
    // writer left one out, the file would either fail to parse or give back another name.
    on(s.player_name, std::string("Ann \"A\" \\ Tab\t"));
    on(s.lobby_url, std::string("https://lobby.example/x"));
    on(s.aspect_ratio, AspectRatio{16, 9});
    on(s.adaptive_view, true);
    on(s.rewind, true);
    on(s.rewind_depth, 150);
    on(s.rewind_interval, 8);
    on(s.rewind_pad, 0);
    on(s.save_state_menu_pad, 2098151);
    on(s.fast_forward_pad, 105);
    on(s.fast_forward_toggle_pad, 1001);
    on(s.spu_hq, true);
    on(s.frequency, 48000);
    on(s.bios_path, Path("bios/scph1001.bin"));
    on(s.disc_path, Path("discs/game.cue"));
    on(s.disc_selected, 2);
    on(s.memcard_dir, Path("cards"));
    on(s.card1, Path("cards/a.mcd"));
    on(s.card2, Path("cards/b.mcd"));
    on(s.enable1, true);
    on(s.enable2, false);
    // The ports are indexed from 0 here, while the keys in the file count from p1. Index 0 gets
    // the keyboard and 1 to 4 get gamepad1 to gamepad4; the modes run 1, 2, 1, 2, 1 and the
    // deadzones 1000 to 1004, so values swapped between neighbouring ports show up.
    for (int p = 0; p < 5; ++p) {
        s.device.set[p] = s.pad_mode.set[p] = s.port_deadzone.set[p] = true;
        s.device.value[p] = p == 0 ? "keyboard" : "gamepad" + std::to_string(p);
        s.pad_mode.value[p] = p % 2 ? 2 : 1;
        s.port_deadzone.value[p] = 1000 + p;
    }
    on(s.deadzone, 999);  // port 1's deadzone is what the file carries
    on(s.multitap, false);
    on(s.multitap_analog, true);
    on(s.language, std::string("ja"));
    on(s.tempa_timing_mode, std::string("custom"));
    on(s.tempa_extra_early, 3);
    on(s.tempa_extra_late, 60);
    return s;
}

}  // namespace

// Having no file is a normal first start, not an error: the values are the defaults, and the flag
// checked here stays down. A caller can thus tell a default from a choice that happens to equal
// it.
TEST(UserSettings, missing_file_or_empty_path_gives_defaults) {
    karvo_test::TempDir d;
    for (const Path& p : {Path(), d / "nope.toml"}) {
        const UserSettings s = load_user_settings(p);
        EXPECT_FALSE(s.parse_failed);
        EXPECT_FALSE(s.renderer.set);
        EXPECT_EQ(s.renderer.value, 1);
        EXPECT_EQ(s.window_width.value, 1280);
        EXPECT_EQ(s.device.value[0], "keyboard");
        EXPECT_EQ(s.device.value[4], "none");
        EXPECT_EQ(s.port_deadzone.value[2], 3277);
        EXPECT_EQ(s.language.value, "en");
        EXPECT_EQ(s.rewind_pad.value, 1272);
    }
}

// The unclosed [audio header on the last line spoils the whole text. The two good keys above it
// are dropped as well, since values are taken from a document that parsed completely, not line by
// line.
TEST(UserSettings, syntax_error_sets_parse_failed_and_a_folder_read_error) {
    const UserSettings s = read("[video]\nrenderer = \"vulkan\"\nwindow_width = 1920\n[audio\n");
    EXPECT_TRUE(s.parse_failed);
    EXPECT_FALSE(s.renderer.set);
    EXPECT_FALSE(s.window_width.set);
    karvo_test::TempDir d;
    std::filesystem::create_directories(d / "settings.toml");
    // A folder is no broken text to set aside: it is named and left alone.
    const UserSettings f = load_user_settings(d / "settings.toml");
    EXPECT_FALSE(f.parse_failed);
    EXPECT_EQ(f.read_error, "cannot read " + (d / "settings.toml").string() + ": Is a directory");
}

// A name that should be a table but holds a number or an array costs that section alone. The
// [controller] table further down must still be read, and the file does not count as broken.
TEST(UserSettings, section_bound_to_a_non_table_is_skipped) {
    const UserSettings s = read("video = 3\naudio = [1]\n[controller]\nmultitap = false\n");
    EXPECT_FALSE(s.parse_failed);
    EXPECT_FALSE(s.renderer.set);
    EXPECT_TRUE(s.multitap.set);
    EXPECT_FALSE(s.multitap.value);
}

// Each row is loaded as a file of its own with one key under [video]. A refused value leaves set
// false and the default in place, as supersampling = 33 leaves 1; some keys instead bend a bad
// number to a permitted one and do count as set.
TEST(UserSettings, video_values_accepted_and_refused) {
    struct Case {
        const char* line;
        bool set;
        int32_t value;
        // A pointer to member lets one loop check different fields. It also limits the table to
        // integer settings, which is why the boolean, floating and aspect ratio keys are checked
        // separately below.
        Setting<int32_t> UserSettings::*member;
    } cases[] = {
        {"renderer = \"Vulkan\"", false, 1, &UserSettings::renderer},
        {"renderer = \"vulkan\"", true, 2, &UserSettings::renderer},
        {"internal_resolution = 1", false, 0, &UserSettings::internal_resolution},
        {"internal_resolution = \"native\"", true, 1, &UserSettings::internal_resolution},
        {"internal_resolution = \"Display\"", true, -1, &UserSettings::internal_resolution},
        {"internal_resolution = \"4K\"", true, 2160, &UserSettings::internal_resolution},
        {"internal_resolution = \"8641\"", false, 0, &UserSettings::internal_resolution},
        {"internal_resolution = 900", true, 900, &UserSettings::internal_resolution},
        {"dynamic_resolution_min = \"1080p\"", true, 1080, &UserSettings::dynamic_resolution_min},
        {"supersampling = 33", false, 1, &UserSettings::supersampling},
        {"window_width = 7680", true, 7680, &UserSettings::window_width},
        {"texture_filtering = \"xbr\"", true, 3, &UserSettings::texture_filtering},
        {"fmv_filter = \"sharp\"", true, 2, &UserSettings::fmv_filter},
        {"crt_filter = \"composite\"", true, 2, &UserSettings::crt_filter},
        {"rewind_depth = 75", true, 50, &UserSettings::rewind_depth},
        {"rewind_depth = 76", true, 100, &UserSettings::rewind_depth},
        {"rewind_depth = 0", true, 50, &UserSettings::rewind_depth},
        {"rewind_depth = 1000", true, 240, &UserSettings::rewind_depth},
        {"rewind_depth = 220", true, 200, &UserSettings::rewind_depth},
        {"rewind_depth = 175", true, 150, &UserSettings::rewind_depth},
        {"rewind_interval = 6", true, 4, &UserSettings::rewind_interval},
        {"rewind_interval = 10", true, 8, &UserSettings::rewind_interval},
        {"rewind_interval = 14", true, 15, &UserSettings::rewind_interval},
        {"rewind_interval = -3", true, 1, &UserSettings::rewind_interval},
        {"fullscreen = true", true, 1, &UserSettings::fullscreen},
        {"fullscreen = 7", true, 0, &UserSettings::fullscreen},
        {"fullscreen = -1", true, 0, &UserSettings::fullscreen},
        {"fullscreen = 2", true, 2, &UserSettings::fullscreen},
        {"fullscreen = \"2\"", false, 0, &UserSettings::fullscreen},
        {"frame_interpolation_fps = 60", false, 0, &UserSettings::frame_interpolation_fps},
        {"frame_interpolation_fps = 0", true, 0, &UserSettings::frame_interpolation_fps},
        {"frame_interpolation_fps = 120", true, 120, &UserSettings::frame_interpolation_fps},
        {"frame_interpolation_fps = 4294967386", false, 0, &UserSettings::frame_interpolation_fps},
        {"vsync = \"immediate\"", true, 0, &UserSettings::vsync},
        {"vsync = \"adaptive\"", true, -1, &UserSettings::vsync},
        {"vsync = \"VRR\"", false, 1, &UserSettings::vsync},
    };
    // Rewind depths go to the nearest permitted step and ties go down: 75 lies midway between 50
    // and 100 and gives 50, 76 gives 100, and 220 gives 200, not 240. The frame rate 4294967386 is
    // 2^32 + 90 and must be refused as a whole, not cut down to 90. Letter case counts for
    // renderer, where "Vulkan" is refused, but not for internal_resolution, where "4K" and
    // "Display" are taken.
    for (const Case& c : cases) {
        const UserSettings s = read(std::string("[video]\n") + c.line + "\n");
        EXPECT_EQ((s.*c.member).set, c.set) << c.line;
        EXPECT_EQ((s.*c.member).value, c.value) << c.line;
    }
    // Strength is clamped to the range 0 to 1, so 2 becomes 1.0 here and -0.25 becomes 0.0 in the
    // next read. The integers are accepted for floating keys, though the reverse kindness is not
    // shown to booleans.
    UserSettings s =
        read("[video]\nscanline_strength = 2\nfov_scale = 3\nantialiasing = 1\naspect_ratio = \"21:9\"\n");
    EXPECT_EQ(s.scanline_strength.value, 1.0);
    EXPECT_EQ(s.fov_scale.value, 3.0);
    EXPECT_FALSE(s.antialiasing.set);  // an integer is not a boolean
    EXPECT_EQ(s.aspect_ratio.value.width, 21);
    // The assignment replaces the whole record, so the aspect ratio flag raised by "21:9" cannot
    // linger and hide that "5:4" was refused.
    s = read("[video]\nscanline_strength = -0.25\naspect_ratio = \"5:4\"\n");
    EXPECT_EQ(s.scanline_strength.value, 0.0);
    EXPECT_FALSE(s.aspect_ratio.set);
}

// One text touches the sections outside [video], mixing good and bad values, so it also shows that
// a refused key does not stop the keys and sections after it.
TEST(UserSettings, other_sections) {
    const UserSettings s = read(
        "[audio]\nfrequency = 22050\nspu_hq = true\n[hotkeys]\nrewind_pad = 2098152\nfast_forward_pad = 0\n"
        "[launcher]\nskip_launcher = true\n[netplay]\nplayer_name = \"\"\nlobby_url = \"u\"\n[bios]\npath = "
        "\"\"\n"
        "[disc]\npath = \"d.cue\"\nselected = -4\n[memcard]\ncard1 = \"c\"\nenable2 = false\n"
        "[localization]\nlanguage = \"\"\n[tempa_timing]\nmode = \"STOCK\"\nextra_early = 61\nextra_late = "
        "60\n");
    EXPECT_FALSE(s.frequency.set);
    EXPECT_TRUE(s.spu_hq.value);
    // 2098152 is one above the largest pad value used in full_settings and is refused. The 0 for
    // fast_forward_pad is a real choice: its flag must go up.
    EXPECT_FALSE(s.rewind_pad.set);
    EXPECT_TRUE(s.fast_forward_pad.set);
    EXPECT_EQ(s.fast_forward_pad.value, 0);
    EXPECT_TRUE(s.skip_launcher.value);
    // An empty string counts as no choice for the player name, the BIOS path and the language, so
    // their flags stay down.
    EXPECT_FALSE(s.player_name.set);
    EXPECT_EQ(s.lobby_url.value, "u");
    EXPECT_FALSE(s.bios_path.set);
    EXPECT_EQ(s.disc_path.value, Path("d.cue"));
    // The file says -4, and the reader must end on disc 1 instead of passing a negative number on.
    EXPECT_EQ(s.disc_selected.value, 1);
    EXPECT_EQ(s.card1.value, Path("c"));
    EXPECT_FALSE(s.enable2.value);
    EXPECT_TRUE(s.enable2.set);
    EXPECT_FALSE(s.language.set);
    // The mode is folded to lower case before it is compared and stored, so "STOCK" gives "stock",
    // while an unknown word such as "hard" is refused. The extra times stop at 60: 61 is dropped,
    // 60 kept.
    EXPECT_EQ(s.tempa_timing_mode.value, "stock");
    EXPECT_FALSE(s.tempa_extra_early.set);
    EXPECT_EQ(s.tempa_extra_late.value, 60);
    EXPECT_FALSE(read("[tempa_timing]\nmode = \"hard\"\n").tempa_timing_mode.set);
}

// Covers how a port's own keys and the shared deadzone combine. The shared value fills the ports
// that have no valid key of their own, so the per-port keys must win whatever the filling order
// is.
TEST(UserSettings, controller_ports_and_shared_deadzone) {
    UserSettings s = read(
        "[controller]\ndeadzone = 5000\np2_deadzone = 100\np1_analog = false\np1_mode = \"analog\"\n"
        "p2_mode = \"hybrid\"\np3_mode = \"other\"\np4_analog = false\np5_device = \"pad\"\n"
        "p3_deadzone = 40000\n");
    EXPECT_EQ(s.deadzone.value, 5000);
    // Index 1 is left out because p2_deadzone gives it 100. Index 2 is in the list although
    // p3_deadzone exists: 40000 is refused, so that port falls back to the shared 5000.
    for (int p : {0, 2, 3, 4}) {
        EXPECT_TRUE(s.port_deadzone.set[p]);
        EXPECT_EQ(s.port_deadzone.value[p], 5000) << p;
    }
    EXPECT_EQ(s.port_deadzone.value[1], 100);
    // Port 1 has both keys, and p1_mode = "analog" beats p1_analog = false; without the mode key
    // the result would be 2, as for port 4 below. "hybrid" is stored as 1 too.
    EXPECT_EQ(s.pad_mode.value[0], 1);
    EXPECT_EQ(s.pad_mode.value[1], 1);
    // Unlike an unknown renderer, an unknown mode word still counts as a choice and gives 1. Port
    // 5 has neither key, so its flag stays down.
    EXPECT_TRUE(s.pad_mode.set[2]);
    EXPECT_EQ(s.pad_mode.value[2], 1);
    EXPECT_EQ(s.pad_mode.value[3], 2);
    EXPECT_FALSE(s.pad_mode.set[4]);
    EXPECT_EQ(s.device.value[4], "pad");
    EXPECT_TRUE(s.device.set[4]);
}

// With no flag raised, this pins what the writer emits for a player who has chosen nothing.
TEST(UserSettingsWriter, empty_record_matches_golden) {
    karvo_test::TempDir d;
    ASSERT_TRUE(save_user_settings(d / "settings.toml", UserSettings{}));
    EXPECT_EQ(cfgtest::read_text(d / "settings.toml"), cfgtest::read_text(golden("settings_empty.toml")));
}

TEST(UserSettingsWriter, full_record_matches_golden) {
    karvo_test::TempDir d;
    // The folder "sub" does not exist yet, so the save also has to create the parent folder before
    // it can write.
    ASSERT_TRUE(save_user_settings(d / "sub" / "settings.toml", full_settings()));
    EXPECT_EQ(cfgtest::read_text(d / "sub" / "settings.toml"),
              cfgtest::read_text(golden("settings_full.toml")));
}

// The golden test pins the text; this one checks that the reader understands that text. A key
// spelled differently in reader and writer would pass the golden comparison but fail here.
TEST(UserSettingsWriter, round_trip_keeps_flags_and_values) {
    karvo_test::TempDir d;
    const UserSettings in = full_settings();
    ASSERT_TRUE(save_user_settings(d / "settings.toml", in));
    const UserSettings out = load_user_settings(d / "settings.toml");
    ASSERT_FALSE(out.parse_failed);
    EXPECT_FALSE(out.turbo_loads.set);  // never written
    EXPECT_EQ(out.renderer.value, 2);
    EXPECT_EQ(out.internal_resolution.value, 2160);
    EXPECT_EQ(out.dynamic_resolution_min.value, 900);
    EXPECT_EQ(out.texture_filtering.value, 3);
    EXPECT_EQ(out.fmv_filter.value, 2);
    EXPECT_EQ(out.crt_filter.value, 3);
    EXPECT_DOUBLE_EQ(out.scanline_strength.value, 0.123457);
    EXPECT_EQ(out.fov_scale.value, 1.0);
    EXPECT_EQ(out.fullscreen.value, 2);
    EXPECT_EQ(out.vsync.value, -1);
    EXPECT_EQ(out.frame_interpolation_fps.value, 120);
    EXPECT_EQ(out.player_name.value, in.player_name.value);
    EXPECT_EQ(out.aspect_ratio.value.width, 16);
    EXPECT_EQ(out.rewind_depth.value, 150);
    EXPECT_EQ(out.save_state_menu_pad.value, 2098151);
    EXPECT_EQ(out.bios_path.value, Path("bios/scph1001.bin"));
    EXPECT_EQ(out.disc_selected.value, 2);
    EXPECT_FALSE(out.enable2.value);
    for (int p = 0; p < 5; ++p) {
        EXPECT_TRUE(out.device.set[p] && out.pad_mode.set[p] && out.port_deadzone.set[p]);
        EXPECT_EQ(out.device.value[p], in.device.value[p]);
        EXPECT_EQ(out.pad_mode.value[p], in.pad_mode.value[p]);
        EXPECT_EQ(out.port_deadzone.value[p], in.port_deadzone.value[p]);
    }
    // The record held 999 in deadzone, but the file carries port 1's 1000 and the reader takes the
    // shared value from there. Comparing with in.deadzone would fail.
    EXPECT_EQ(out.deadzone.value, 1000);
    EXPECT_FALSE(out.multitap.value);
    EXPECT_EQ(out.tempa_timing_mode.value, "custom");
    EXPECT_EQ(out.tempa_extra_late.value, 60);
    EXPECT_EQ(out.language.value, "ja");
}

// Checks single lines instead of a whole file: numbers turned into words, values that produce no
// line, and paths stored relative to the settings folder.
TEST(UserSettingsWriter, value_forms) {
    karvo_test::TempDir d;
    UserSettings s;
    s.texture_filtering = {true, 2};
    s.internal_resolution = {true, 0};  // writes no line
    // 8641 is beyond the range the reader takes, so no line is written for it instead of one that
    // would be refused on the next load.
    s.dynamic_resolution_min = {true, 8641};
    // The writer must not print a raw -7: it comes out as "adaptive", the word that reads back as
    // -1.
    s.vsync = {true, -7};
    s.scanline_strength = {true, 0.5};
    s.player_name = {true, ""};  // empty names are not written
    s.bios_path = {true, d / "bios" / "image.bin"};
    s.disc_path = {true, Path("/elsewhere/x.cue")};
    // Port 1 has no deadzone of its own here, so the shared 77 is what goes into the file. In
    // full_settings port 1's value took its place.
    s.port_deadzone.set[0] = false;
    s.deadzone = {true, 77};
    ASSERT_TRUE(save_user_settings(d / "settings.toml", s));
    const std::string text = cfgtest::read_text(d / "settings.toml");
    // The searches include the closing quote and newline, so a longer value cannot match. The
    // blanks that align the equals signs in the vsync and controller lines below are part of the
    // expected text as well.
    EXPECT_NE(text.find("texture_filtering = \"bilinear\"\n"), std::string::npos);
    EXPECT_EQ(text.find("internal_resolution"), std::string::npos);
    EXPECT_EQ(text.find("dynamic_resolution_min"), std::string::npos);
    EXPECT_NE(text.find("vsync             = \"adaptive\"\n"), std::string::npos);
    EXPECT_NE(text.find("scanline_strength = 0.5\n"), std::string::npos);
    // The only value for this section was the empty name, so the section header has to disappear
    // with it.
    EXPECT_EQ(text.find("[netplay]"), std::string::npos);
    EXPECT_NE(text.find("[bios]\npath = \"bios/image.bin\"\n"), std::string::npos);
    EXPECT_NE(text.find("[disc]\npath = \"/elsewhere/x.cue\"\n"), std::string::npos);
    EXPECT_NE(text.find("[controller]\ndeadzone  = 77\n"), std::string::npos);
    // Not each value survives a round trip: 2 is written as "bilinear", and that word reads back
    // as 1.
    EXPECT_EQ(load_user_settings(d / "settings.toml").texture_filtering.value, 1);
}

// What the writer makes, read back and written again, is the same file: a
// port's deadzone alone must not turn into the shared key, which would give
// every other port that deadzone on the next start.
TEST(UserSettingsWriter, written_files_read_back_to_themselves) {
    // The rows cover a deadzone for port 1 alone, which is the port the writer could mistake for
    // the shared one, then another port alone, then both kinds of key with either one first. The
    // first row also lacks a final newline.
    const char* const inputs[] = {
        "[controller]\np1_deadzone=1",
        "[controller]\np3_deadzone = 9\n",
        "[controller]\ndeadzone = 5\np2_deadzone = 100\n",
        "[controller]\np1_deadzone = 40\ndeadzone = 5\n",
    };
    for (const char* in : inputs) {
        karvo_test::TempDir d;
        cfgtest::write_text(d / "in.toml", in);
        const UserSettings first = load_user_settings(d / "in.toml");
        ASSERT_FALSE(first.parse_failed) << in;
        ASSERT_TRUE(save_user_settings(d / "once.toml", first));
        const UserSettings second = load_user_settings(d / "once.toml");
        ASSERT_TRUE(save_user_settings(d / "twice.toml", second));
        // Compares the first save with the second, not with the input, because spacing and key
        // order may change once and must then stay put.
        EXPECT_EQ(cfgtest::read_text(d / "once.toml"), cfgtest::read_text(d / "twice.toml")) << in;
        for (int p = 0; p < 5; ++p) {
            // Equal files are not enough. If p1_deadzone=1 were saved as the shared key, both
            // saves would still match, but ports 2 to 5 would now be set to 1. Comparing the flags
            // and values with the first load catches that.
            EXPECT_EQ(second.port_deadzone.set[p], first.port_deadzone.set[p]) << in << " port " << p;
            EXPECT_EQ(second.port_deadzone.value[p], first.port_deadzone.value[p]) << in << " port " << p;
        }
    }
}

TEST(UserSettingsWriter, a_linked_settings_file_replaces_the_target_and_keeps_the_link) {
    karvo_test::TempDir d;
    UserSettings s;
    s.window_width = {true, 1234};
    // Both link forms: relative (resolved in the link's folder), and a chain
    // ending in an absolute one.
    cfgtest::write_text(d / "real" / "settings.toml", "old");
    // From exe, the relative link leads to real/settings.toml only if it is resolved against the
    // folder of the link; against the working directory it would point elsewhere. The second chain
    // runs exe2/settings.toml, hop, real/settings.toml, so following one link is not enough.
    std::filesystem::create_directories(d / "exe");
    std::filesystem::create_symlink("../real/settings.toml", d / "exe" / "settings.toml");
    std::filesystem::create_symlink(d / "real" / "settings.toml", d / "hop");
    std::filesystem::create_directories(d / "exe2");
    std::filesystem::create_symlink(d / "hop", d / "exe2" / "settings.toml");
    for (const char* folder : {"exe", "exe2"}) {
        SCOPED_TRACE(folder);
        const Path link = d / folder / "settings.toml";
        // Puts the old text back on each pass, otherwise the second folder could pass on what the
        // first one had saved.
        cfgtest::write_text(d / "real" / "settings.toml", "old");
        ASSERT_TRUE(save_user_settings(link, s));
        // Renaming a new file onto the link's own path would replace the link with a plain file
        // and leave the real one stale. This check and the read of the target below catch both
        // halves of that.
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_NE(cfgtest::read_text(d / "real" / "settings.toml").find("window_width      = 1234\n"),
                  std::string::npos);
        EXPECT_EQ(load_user_settings(link).window_width.value, 1234);
    }
    // Searches the whole tree because a leftover could lie beside the link, beside hop or beside
    // the target.
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(d.path(), ec))
        EXPECT_NE(e.path().extension(), ".tmp") << "temporary left behind: " << e.path();
}

TEST(UserSettingsWriter, failed_save_reports_and_leaves_the_old_file) {
    karvo_test::TempDir d;
    // A plain file used as a folder name makes the save fail for any user, root included, so this
    // part needs no permissions.
    cfgtest::write_text(d / "file", "x");
    std::string err;
    EXPECT_FALSE(save_user_settings(d / "file" / "settings.toml", UserSettings{}, &err));  // parent is a file
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(save_user_settings_logged(d / "file" / "settings.toml", UserSettings{}));
    if (::geteuid() == 0) return;  // root ignores folder permissions
    cfgtest::write_text(d / "ro" / "settings.toml", "old");
    ::chmod((d / "ro").c_str(), 0555);
    // The result is kept and the folder made writable again before anything is checked, so that
    // the temporary folder can be removed whatever the outcome.
    const bool ok = save_user_settings(d / "ro" / "settings.toml", UserSettings{});
    ::chmod((d / "ro").c_str(), 0755);
    EXPECT_FALSE(ok);
    EXPECT_EQ(cfgtest::read_text(d / "ro" / "settings.toml"), "old");
}

// A path is shortened only when it lies inside the folder. Outside it comes back unchanged,
// without any "../" steps, and so do relative and empty paths. The folder itself gives "." and not
// an empty path, which would read as no path at all.
TEST(RelativeToFolder, inside_outside_and_equal) {
    karvo_test::TempDir d;
    std::filesystem::create_directories(d / "a" / "b");
    const Path a = d / "a";
    EXPECT_EQ(relative_to_folder(a / "b" / "c.bin", a), Path("b/c.bin"));
    EXPECT_EQ(relative_to_folder(a / "b" / "c.bin", d / "x"), a / "b" / "c.bin");
    EXPECT_EQ(relative_to_folder(Path("rel/c.bin"), a), Path("rel/c.bin"));
    EXPECT_EQ(relative_to_folder(a, a), Path("."));
    EXPECT_EQ(relative_to_folder(Path(), a), Path());
    EXPECT_EQ(relative_to_folder(a / "x", Path()), a / "x");
}

TEST(UpsertController, edits_one_line_and_keeps_the_rest) {
    karvo_test::TempDir d;
    const Path f = d / "game.toml";
    // The file text before and after one call that sets multitap_analog to true. An empty before
    // stands for a file that does not exist.
    struct Case {
        std::string before;
        std::string after;
    } cases[] = {
        {"", "\n[controller]\nmultitap_analog = true\n"},
        {"[game]\nname = \"x\"", "[game]\nname = \"x\"\n\n[controller]\nmultitap_analog = true\n"},
        {"[controller]\nmultitap_analog=false\n", "[controller]\nmultitap_analog = true\n"},
        {"[controller]\n\t multitap_analog    = false # old\n", "[controller]\nmultitap_analog = true\n"},
        {"[controller]\n# multitap_analog = false\nmultitap_analog_x = 1\n\n[video]\n",
         "[controller]\n# multitap_analog = false\nmultitap_analog_x = 1\nmultitap_analog = "
         "true\n\n[video]\n"},
        {"[controller]\n[video]\nx = 1\n", "[controller]\nmultitap_analog = true\n[video]\nx = 1\n"},
        {"[a]\r\n[controller]\r\nmultitap_analog = false\r\nmultitap_analog = false\r\n",
         "[a]\n[controller]\nmultitap_analog = true\nmultitap_analog = false\n"},
        {"[controller]\ndeadzone = 1", "[controller]\ndeadzone = 1\nmultitap_analog = true"},
        {"[ controller ]\n", "[ controller ]\n\n[controller]\nmultitap_analog = true\n"},
        {"[controller]\n\n\n[video]\n", "[controller]\nmultitap_analog = true\n\n\n[video]\n"},
    };
    // A matching line is rewritten whole, losing its indent and trailing comment, and only the
    // first of two equal keys changes. A commented key and the longer multitap_analog_x do not
    // match. A new key goes after the section's last text line, ahead of the blank lines. "[
    // controller ]" with inner blanks is not recognised, so a second section is appended. CRLF
    // endings become LF.
    for (const Case& c : cases) {
        // Clears what the previous row left, so that the empty row really starts without a file
        // and shows that the call creates one.
        std::filesystem::remove(f);
        if (!c.before.empty()) cfgtest::write_text(f, c.before);
        EXPECT_TRUE(upsert_game_toml_controller_bool(f, "multitap_analog", true));
        EXPECT_EQ(cfgtest::read_text(f), c.after) << c.before;
    }
    // A null or empty name must be turned down before it is used to search or build a line.
    EXPECT_FALSE(upsert_game_toml_controller_bool(f, "", true));
    EXPECT_FALSE(upsert_game_toml_controller_bool(f, nullptr, true));
}

// A missing file is created, as the test above shows, so the code must tell "not there" from
// "there but unreadable". Treating the second as empty text would replace the user's file with one
// section.
TEST(UpsertController, never_writes_over_an_unreadable_file) {
    karvo_test::TempDir d;
    std::filesystem::create_directories(d / "game.toml");  // exists, cannot be read as text
    std::string err;
    EXPECT_FALSE(upsert_game_toml_controller_bool(d / "game.toml", "multitap_analog", false, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(std::filesystem::is_directory(d / "game.toml"));
}

// Puts 23 keys into 11 sections for each of 13 values, so keys also turn up where they do not
// belong. A key occurs once per section, since TOML forbids duplicates and the parse would fail
// for the wrong reason.
TEST(UserSettings, any_value_type_for_any_key_is_skipped_without_throwing) {
    const char* sections[] = {"video", "audio", "hotkeys", "launcher", "netplay", "bios",
                              "disc", "memcard", "localization", "tempa_timing", "controller"};
    const char* keys[] = {"renderer", "internal_resolution", "fullscreen", "scanline_strength", "fov_scale",
                          "aspect_ratio", "rewind_depth", "frequency", "rewind_pad", "skip_launcher",
                          "player_name", "path", "selected", "dir", "enable1", "language", "mode",
                          "extra_early", "p1_device", "p1_analog", "p1_mode", "p1_deadzone", "deadzone"};
    // The awkward ones are the smallest 64-bit integer, which does not fit a 32-bit setting, and
    // nan, for which ordinary range comparisons are false.
    const char* values[] = {"1", "-9223372036854775808", "\"\"", "\"x\"", "true", "1.5", "nan", "-inf", "[]",
                            "[1, \"a\"]", "{}", "{ a = 1 }", "1979-05-27T07:32:00Z"};
    for (const char* v : values) {
        std::string text;
        for (const char* s : sections) {
            text += fmt::format("[{}]\n", s);
            for (const char* k : keys) text += fmt::format("{} = {}\n", k, v);
        }
        // Declared outside the macro so that the record assigned inside it can still be checked on
        // the next line.
        UserSettings s;
        EXPECT_NO_THROW(s = read(text)) << v;
        EXPECT_FALSE(s.parse_failed) << v;
    }
}
