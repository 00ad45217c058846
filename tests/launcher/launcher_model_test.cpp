// Launcher model initialisation: the console profiles, the copies of the game
// info, the corrections of stored settings, media and card state at start,
// the setup and toolchain state, the first labels, and the round trip of the
// host's settings block through the model.
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "config/config_loader.h"
#include "host/launcher_callbacks.h"
#include "host/launcher_handover.h"
#include "host/startup.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_media.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

// All tests share this one instance and start by running launcher_model_init on it again. What an
// earlier case left behind must therefore be overwritten by the init, and a field it forgot to
// reset would show up here as a failure that depends on test order.
LauncherModel& model() {
    static LauncherModel m;
    return m;
}

// The flags the game host sets for this console.
VantoLauncherCGameInfo psx_info() {
    // The braces zero each field that is not set below, so an option missing from this list counts
    // as not offered and a callback missing from it is null. Several correction cases rely on
    // that, such as the screen kind that is kept because screen_kind_offered stays 0.
    VantoLauncherCGameInfo gi{};
    gi.system_name = "PLAYSTATION";
    gi.system_id = "psx";
    gi.player_count = 2;
    gi.gamepads_offered = 1;
    gi.pad_modes_offered = 1;
    // One bit per aspect value: bit 0 stands for aspect 0, bit 1 for 16:9 and bit 2 for 21:9. With
    // 1, the stored aspect 1 is refused; the cases further down widen the mask to 3 and 7.
    gi.aspect_mask = 1;
    gi.window_size_offered = gi.renderer_offered = gi.internal_res_offered = 1;
    gi.supersampling_offered = gi.texture_filter_offered = gi.frame_interp_offered = 1;
    // deadzone_step5 puts stored dead zones on steps of five, which is why 37 comes back as 35 in
    // the corrections.
    gi.bios_used = gi.deadzone_step5 = 1;
    gi.media_noun = "Disc";
    return gi;
}

// ------------------------------------------------------------- profiles ----

TEST(LauncherProfiles, table) {
    // One row holds the expected values of one profile. The row is found by the display name and
    // not by position, so the order here need not follow the order of the profile table.
    struct Row {
        const char* id;
        const char* name;
        const char* noun;
        int32_t buttons, players, key_slots, patterns;
        uint32_t hotkeys;
        const char* first_dash_after_controller;  // third dashboard panel, or null
        int32_t settings_panels;
    } rows[] = {
        {"psx", "PLAYSTATION", "Disc", 24, 8, 2, 4, 0xEC391, "save", 5},
        {"snes", "SUPER NINTENDO", "ROM", 12, 2, 1, 4, 0xC7FF, nullptr, 3},
        {"n64", "NINTENDO 64", "ROM", 18, 4, 1, 3, 0, "tpak", 2},
        {"genesis", "SEGA GENESIS", "ROM", 12, 4, 1, 4, 0, nullptr, 2},
        {"gba", "GAME BOY ADVANCE", "ROM", 10, 1, 0, 3, 0x3F5, nullptr, 5},
        {"nes", "NINTENDO ENTERTAINMENT SYSTEM", "ROM", 8, 4, 0, 1, 0, nullptr, 3},
        {"gbc", "GAME BOY COLOR", "ROM", 8, 1, 2, 3, 0, nullptr, 2},
        {"gb", "GAME BOY", "ROM", 8, 1, 2, 3, 0, nullptr, 2},
        {"nds", "NINTENDO DS", "ROM", 12, 1, 0, 2, 0, "identity", 3},
        {"smsgg", "MASTER SYSTEM", "ROM", 12, 2, 0, 0, 0x7FF, nullptr, 3},
        {"vb", "VIRTUAL BOY", "ROM", 12, 2, 0, 0, 0x7FF, nullptr, 3},
    };
    // A profile added without a row here fails at once, before the loop could pass over it in
    // silence. The same check catches a row left behind when a profile is removed.
    ASSERT_EQ(kSystemProfileCount, int32_t(std::size(rows)));
    for (const Row& r : rows) {
        const SystemProfile* p = launcher_model_profile_by_name(r.name);
        // Stops the test when a name is not found, because the lines below read through the
        // pointer.
        ASSERT_NE(p, nullptr) << r.name;
        EXPECT_STREQ(p->id, r.id);
        EXPECT_STREQ(p->media_noun, r.noun) << r.id;
        EXPECT_EQ(p->pad_button_count, r.buttons) << r.id;
        EXPECT_EQ(p->max_players, r.players) << r.id;
        EXPECT_EQ(p->key_slots, r.key_slots) << r.id;
        EXPECT_EQ(p->media_pattern_count, r.patterns) << r.id;
        EXPECT_EQ(p->hotkey_mask, r.hotkeys) << r.id;
        EXPECT_STREQ(p->dashboard_panels[0], "game") << r.id;
        EXPECT_STREQ(p->dashboard_panels[1], "controller") << r.id;
        // A null in the row means the dashboard list ends after "game" and "controller", so the
        // third entry has to be the terminator itself.
        if (r.first_dash_after_controller)
            EXPECT_STREQ(p->dashboard_panels[2], r.first_dash_after_controller) << r.id;
        else
            EXPECT_EQ(p->dashboard_panels[2], nullptr) << r.id;
        // The panel list has no stored length. It ends at the first null, and this count reads
        // past the array if a profile leaves the terminator out.
        int32_t n = 0;
        while (p->settings_panels[n]) ++n;
        EXPECT_EQ(n, r.settings_panels) << r.id;
        EXPECT_STREQ(p->controller_panels[0], "controller_config") << r.id;
        EXPECT_EQ(p->controller_panels[1], nullptr) << r.id;
        // A button's id has to equal its position, so code that holds an id can index the table
        // with it. Inserting a button in the middle means renumbering the ones after it.
        for (int b = 0; b < p->pad_button_count; ++b) EXPECT_EQ(p->pad_buttons[b].id, b) << r.id;
        // The comparison gives 1 for psx and 0 for the other ten rows, so the flag is checked for
        // its absence as well as its presence.
        const int32_t disc = std::strcmp(r.id, "psx") == 0;
        EXPECT_EQ(p->disc_media, disc) << r.id;
    }
    const SystemProfile* psx = launcher_model_profile_by_name("PLAYSTATION");
    EXPECT_STREQ(psx->pad_buttons[6].name, "Cross");
    EXPECT_STREQ(psx->pad_buttons[23].name, "R-Stick Right");
    EXPECT_STREQ(psx->media_patterns[3], "*.chd");
    EXPECT_EQ(psx->save_devices, 2);
    EXPECT_STREQ(psx->pad_image_analog, "pad_analog.tga");
    // The map-all order visits every PlayStation button once.
    int32_t order[24];
    // Sorting a copy turns "each button once" into a simple check: after the sort, position i must
    // hold i. A button listed twice pushes another one out, and the first mismatch shows where.
    // The copy has room for 24 entries, so the bind order must have exactly that many.
    std::copy(std::begin(kPsxGamepadBindOrder), std::end(kPsxGamepadBindOrder), order);
    std::sort(order, order + 24);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(order[i], i);
    const SystemProfile* genesis = launcher_model_profile_by_name("SEGA GENESIS");
    // Asserted before pad_modes[1] is read. Its 12 buttons equal the profile's pad_button_count in
    // the table above, so the larger mode uses the whole button list.
    ASSERT_EQ(genesis->pad_mode_count, 2);
    EXPECT_STREQ(genesis->pad_modes[1].label, "6-Button");
    EXPECT_EQ(genesis->pad_modes[1].button_count, 12);
}

// Goes through launcher_model_init instead of the lookup, to cover what the lookup alone doesn't
// show: other spellings, missing names and the fallback. Names match in upper, lower or mixed
// case. "famicom" and "Nintendo" lead to nes, and "game boy" must not swallow "GAME BOY COLOR". An
// empty name gives psx when a BIOS is used and snes otherwise, and an unknown name gives snes too.
TEST(LauncherProfiles, chosen_by_name) {
    struct Case {
        const char* name;
        bool bios_used;
        bool with_info;
        const char* id;
    } cases[] = {
        {"PLAYSTATION", false, true, "psx"},
        {"Playstation", false, true, "psx"},
        {"", true, true, "psx"},
        {nullptr, false, true, "snes"},
        {"", false, true, "snes"},
        {"Unknown box", false, true, "snes"},
        {"genesis", false, true, "genesis"},
        {"famicom", false, true, "nes"},
        {"Nintendo", false, true, "nes"},
        {"famicom disk system", false, true, "nes"},
        {"game boy", false, true, "gb"},
        {"GAME BOY COLOR", false, true, "gbc"},
        {"virtual boy", false, true, "vb"},
        {"PLAYSTATION", false, false, "snes"},
    };
    for (const Case& c : cases) {
        VantoLauncherCGameInfo gi{};
        gi.system_name = c.name;
        gi.bios_used = c.bios_used;
        // The last case passes a null info although the name says PLAYSTATION, so the profile must
        // fall back to snes without the info being read.
        launcher_model_init(&model(), nullptr, c.with_info ? &gi : nullptr, nullptr);
        ASSERT_NE(model().profile, nullptr);
        EXPECT_STREQ(model().profile->id, c.id) << (c.name ? c.name : "(null)");
    }
}

// --------------------------------------------------------- corrections ----

using Edit = std::function<void(VantoLauncherCSettings&, VantoLauncherCGameInfo&)>;
using Read = std::function<int32_t(const LauncherModel&)>;

// Each case starts from the same valid settings and PlayStation info, changes one thing, runs the
// init and reads one number back. Where a case has to check several fields, it packs them into
// decimal digits of that one number, for example 21 for pad types 2 and 1.
TEST(LauncherModelInit, corrections) {
    // The tables in this test are static so that the case lambdas can name them without a capture.
    // It also keeps them alive for as long as the shared model may point at them.
    static const VantoLauncherCDiscEntry kRoster[3] = {
        {1, "Disc 1", "/d1.cue"}, {2, "Disc 2", "/d2.cue"}, {3, "Disc 3", "/d3.cue"}};
    // The middle entry has a label but an empty path. The roster must end there with a count of 1,
    // although the third entry has a path again.
    static const VantoLauncherCDiscEntry kGap[3] = {
        {1, "Disc 1", "/d1.cue"}, {2, "Disc 2", ""}, {3, "Disc 3", "/d3.cue"}};
    static const char* const kLangs[2] = {"English", "Deutsch"};
    static const char* const kIr[3] = {"Native", "2x", "4x"};
    // The settings hold one of these values and not an index into the labels. 960 is listed and
    // stays, while 500 is not and becomes 240, the first entry, rather than the nearest one, 480.
    static const int32_t kIrValues[3] = {240, 480, 960};
    static const char* const kAssist[4] = {"a", "b", "c", "d"};
    static const int32_t kKeyDefaults[4] = {11, 12, 13, 14};
    static const int32_t kPadDefaults[4] = {1272, 2040, 1528, 7};
    // Wraps a reader of the settings block into a reader of the whole model. The number therefore
    // comes from the model's own corrected copy, not from the block that the test passed in.
    auto settings = [](auto f) { return [f](const LauncherModel& m) { return int32_t(f(m.settings)); }; };
    struct Case {
        const char* what;
        Edit edit;
        Read read;
        int32_t want;
    } cases[] = {
        {"player count 0 gives 2", [](auto&, auto& g) { g.player_count = 0; },
         [](const LauncherModel& m) { return m.player_count; }, 2},
        {"player count 12 gives 8 on psx", [](auto&, auto& g) { g.player_count = 12; },
         [](const LauncherModel& m) { return m.player_count; }, 8},
        {"then capped by the profile",
         [](auto&, auto& g) {
             // Two limits apply one after the other. 12 is first cut to 8, as the case before
             // shows, and the SNES profile with its max_players of 2 then cuts it to 2.
             g.player_count = 12;
             g.system_name = "SUPER NINTENDO";
         },
         [](const LauncherModel& m) { return m.player_count; }, 2},
        {"room seats at least 2", [](auto&, auto& g) { g.player_count = 1; },
         [](const LauncherModel& m) { return m.room_seats; }, 2},
        {"rewind interval 30 kept", [](auto& s, auto&) { s.rewind_interval = 30; },
         settings([](auto& s) { return s.rewind_interval; }), 30},
        {"rewind interval 7", [](auto& s, auto&) { s.rewind_interval = 7; },
         settings([](auto& s) { return s.rewind_interval; }), 15},
        {"rewind depth 75", [](auto& s, auto&) { s.rewind_depth = 75; },
         settings([](auto& s) { return s.rewind_depth; }), 50},
        {"rewind depth 150 kept", [](auto& s, auto&) { s.rewind_depth = 150; },
         settings([](auto& s) { return s.rewind_depth; }), 150},
        {"supersampling 5", [](auto& s, auto&) { s.supersampling = 5; },
         settings([](auto& s) { return s.supersampling; }), 4},
        {"supersampling 0", [](auto& s, auto&) { s.supersampling = 0; },
         settings([](auto& s) { return s.supersampling; }), 1},
        {"supersampling kept without the option",
         [](auto& s, auto& g) {
             // The supersampling limit hangs on internal_res_offered. With the option switched
             // off, the stored 5 passes through untouched, where the case before last turned the
             // same 5 into 4.
             s.supersampling = 5;
             g.internal_res_offered = 0;
         },
         settings([](auto& s) { return s.supersampling; }), 5},
        {"window width 1366", [](auto& s, auto&) { s.window_width = 1366; },
         settings([](auto& s) { return s.window_width; }), 960},
        {"window width 1600 kept", [](auto& s, auto&) { s.window_width = 1600; },
         settings([](auto& s) { return s.window_width; }), 1600},
        {"internal resolution not listed",
         [](auto& s, auto& g) {
             // Labels, values and count have to be given together, since the count covers both
             // arrays.
             g.internal_res_labels = kIr;
             g.internal_res_values = kIrValues;
             g.internal_res_count = 3;
             s.internal_resolution = 500;
         },
         settings([](auto& s) { return s.internal_resolution; }), 240},
        {"internal resolution listed",
         [](auto& s, auto& g) {
             g.internal_res_labels = kIr;
             g.internal_res_values = kIrValues;
             g.internal_res_count = 3;
             s.internal_resolution = 960;
         },
         settings([](auto& s) { return s.internal_resolution; }), 960},
        {"disc index 0 with three discs",
         [](auto& s, auto& g) {
             // The stored disc index counts from 1 and disc_selected counts from 0, so 3 becomes
             // 2. A stored 0 lands on the first disc and 9 on the last. Without a roster the
             // result is -1, whatever was stored.
             g.disc_roster = kRoster;
             g.disc_roster_count = 3;
             s.disc_index = 0;
         },
         [](const LauncherModel& m) { return m.disc_selected; }, 0},
        {"disc index 3 with three discs",
         [](auto& s, auto& g) {
             g.disc_roster = kRoster;
             g.disc_roster_count = 3;
             s.disc_index = 3;
         },
         [](const LauncherModel& m) { return m.disc_selected; }, 2},
        {"disc index 9 clamped",
         [](auto& s, auto& g) {
             g.disc_roster = kRoster;
             g.disc_roster_count = 3;
             s.disc_index = 9;
         },
         [](const LauncherModel& m) { return m.disc_selected; }, 2},
        {"no roster", [](auto& s, auto&) { s.disc_index = 2; },
         [](const LauncherModel& m) { return m.disc_selected; }, -1},
        {"roster ends at the first empty path",
         [](auto&, auto& g) {
             // The count passed is 3, the full length of the array, so the shorter result can come
             // from the empty path alone.
             g.disc_roster = kGap;
             g.disc_roster_count = 3;
         },
         [](const LauncherModel& m) { return m.disc_count; }, 1},
        {"keyboard player gets the digital pad", [](auto& s, auto&) { s.player_source[0] = 1; },
         settings([](auto& s) { return s.pad_mode[0]; }), 2},
        {"gamepad player gets the analog pad", [](auto& s, auto&) { s.player_source[0] = 2; },
         settings([](auto& s) { return s.pad_mode[0]; }), 1},
        {"a set pad type stays",
         [](auto& s, auto&) {
             // Keyboard input would choose type 2 for an unset pad. A stored type other than 0
             // counts as the user's choice and wins over that.
             s.player_source[0] = 1;
             s.pad_mode[0] = 1;
         },
         settings([](auto& s) { return s.pad_mode[0]; }), 1},
        {"fixed pad type",
         [](auto& s, auto& g) {
             // With no choice offered, the host's default replaces even a stored type: the 1 below
             // becomes 2.
             g.pad_modes_offered = 0;
             g.default_pad_mode = 2;
             s.pad_mode[0] = 1;
         },
         settings([](auto& s) { return s.pad_mode[0]; }), 2},
        {"deadzone 37", [](auto& s, auto&) { s.deadzone[0] = 37; },
         settings([](auto& s) { return s.deadzone[0]; }), 35},
        {"deadzone 80", [](auto& s, auto&) { s.deadzone[0] = 80; },
         settings([](auto& s) { return s.deadzone[0]; }), 50},
        {"card 1 removed (-1)", [](auto& s, auto&) { s.memcard1_enabled = -1; },
         settings([](auto& s) { return s.memcard1_enabled; }), 0},
        {"card 2 inserted (0)", [](auto& s, auto&) { s.memcard2_enabled = 0; },
         settings([](auto& s) { return s.memcard2_enabled; }), 1},
        {"card 1 inserted (5)", [](auto& s, auto&) { s.memcard1_enabled = 5; },
         settings([](auto& s) { return s.memcard1_enabled; }), 1},
        {"aspect 16:9 without it offered", [](auto& s, auto&) { s.display_aspect = 1; },
         settings([](auto& s) { return s.display_aspect; }), 0},
        {"aspect 21:9 with 16:9 offered",
         [](auto& s, auto& g) {
             // Mask 3 allows aspects 0 and 1. The stored 2 is not among them and drops to 1. In
             // all the refused cases here the result is the widest aspect the mask allows.
             g.aspect_mask = 3;
             s.display_aspect = 2;
         },
         settings([](auto& s) { return s.display_aspect; }), 1},
        {"aspect 7 capped to 21:9",
         [](auto& s, auto& g) {
             g.aspect_mask = 7;
             s.display_aspect = 7;
         },
         settings([](auto& s) { return s.display_aspect; }), 2},
        {"aspect 16:9 offered stays",
         [](auto& s, auto& g) {
             g.aspect_mask = 3;
             s.display_aspect = 1;
         },
         settings([](auto& s) { return s.display_aspect; }), 1},
        {"aspect -1 with 16:9 offered",
         [](auto& s, auto& g) {
             // A negative value takes the same way as one that is too large: it ends on 16:9, the
             // widest offered aspect, and not on 0.
             g.aspect_mask = 3;
             s.display_aspect = -1;
         },
         settings([](auto& s) { return s.display_aspect; }), 1},
        {"frame interpolation 100 fps", [](auto& s, auto&) { s.interp_fps = 100; },
         settings([](auto& s) { return s.interp_fps; }), 0},
        {"frame interpolation 144 kept", [](auto& s, auto&) { s.interp_fps = 144; },
         settings([](auto& s) { return s.interp_fps; }), 144},
        {"texture filter 3", [](auto& s, auto&) { s.texture_filter = 3; },
         settings([](auto& s) { return s.texture_filter; }), 1},
        {"screen kind 9 (no offer: kept)", [](auto& s, auto&) { s.screen_kind = 9; },
         settings([](auto& s) { return s.screen_kind; }), 9},
        {"screen kind 9",
         [](auto& s, auto& g) {
             // Only the offer differs from the case before, where the same 9 was kept. With the
             // option offered, 9 is cut to 3.
             g.screen_kind_offered = 1;
             s.screen_kind = 9;
         },
         settings([](auto& s) { return s.screen_kind; }), 3},
        {"language past the list",
         [](auto& s, auto& g) {
             // Two labels make 0 and 1 the valid indexes, so 5 is cut to the last one, 1.
             g.language_labels = kLangs;
             g.language_count = 2;
             s.language = 5;
         },
         settings([](auto& s) { return s.language; }), 1},
        {"assist chord action 2",
         [](auto&, auto& g) {
             // The host counts assist actions from 1 and the model from 0, so action 2 gives index
             // 1. Action 5 of 4 is not cut to the last one but gives -1, no chord at all.
             g.assist_labels = kAssist;
             g.assist_count = 4;
             g.assist_chord_action = 2;
         },
         [](const LauncherModel& m) { return m.assist_chord_index; }, 1},
        {"assist chord action past the count",
         [](auto&, auto& g) {
             g.assist_labels = kAssist;
             g.assist_count = 4;
             g.assist_chord_action = 5;
         },
         [](const LauncherModel& m) { return m.assist_chord_index; }, -1},
        {"unset assist pad filled from the defaults",
         [](auto& s, auto& g) {
             // A binding of 0 counts as unset and is filled from the host's table, while a set one
             // stays. The packed result is 7 * 1000 + 99: slot 3 took its default 7, and slot 0
             // kept 99 instead of 1272.
             g.assist_labels = kAssist;
             g.assist_count = 4;
             std::memcpy(g.assist_key_defaults, kKeyDefaults, sizeof kKeyDefaults);
             std::memcpy(g.assist_pad_defaults, kPadDefaults, sizeof kPadDefaults);
             s.assist_pads[3] = 0;
             s.assist_pads[0] = 99;
         },
         settings([](auto& s) { return s.assist_pads[3] * 1000 + s.assist_pads[0]; }), 7099},
        {"without default tables the bindings are the defaults",
         [](auto& s, auto& g) {
             // Here the host gives no default tables, so the bindings found at start become the
             // defaults. The 55 has to appear in assist_pad_defaults, not just in the settings.
             g.assist_labels = kAssist;
             g.assist_count = 4;
             s.assist_pads[2] = 55;
         },
         [](const LauncherModel& m) { return m.assist_pad_defaults[2]; }, 55},
        {"netplay hand-off cleared", [](auto& s, auto&) { s.netplay_session.requested = 1; },
         settings([](auto& s) { return s.netplay_session.requested; }), 0},
        {"fast-forward range without a minimum", [](auto&, auto&) {},
         [](const LauncherModel& m) { return m.fast_forward_speed_min * 10 + m.fast_forward_speed_max; }, 22},
        {"fast-forward speed into the host's range",
         [](auto& s, auto& g) {
             // The stored speed 12 lies above the host's maximum and is cut to 8. In the case
             // before, the host gave no range and both ends became 2.
             g.fast_forward_speed_min = 2;
             g.fast_forward_speed_max = 8;
             s.fast_forward_speed = 12;
         },
         settings([](auto& s) { return s.fast_forward_speed; }), 8},
        {"dead zone 37 gives 35 to both players", [](auto& s, auto&) { s.deadzone[0] = 37; },
         settings([](auto& s) { return s.deadzone[0] * 100 + s.deadzone[1]; }), 3535},
        {"every player's pad type: keyboard digital, gamepad analog",
         [](auto& s, auto&) {
             // Uses players 6 and 7, beyond the two that the game info announces. The choice of
             // pad type runs over the stored players and doesn't stop at player_count.
             s.player_source[5] = 1;
             s.player_source[6] = 2;
         },
         settings([](auto& s) { return s.pad_mode[5] * 10 + s.pad_mode[6]; }), 21},
        {"fixed pad type for all eight",
         [](auto& s, auto& g) {
             g.pad_modes_offered = 0;
             g.default_pad_mode = 2;
             s.pad_mode[7] = 1;
         },
         settings([](auto& s) { return s.pad_mode[0] * 10 + s.pad_mode[7]; }), 22},
        {"adaptive view off when not offered", [](auto& s, auto&) { s.adaptive_view = 5; },
         settings([](auto& s) { return s.adaptive_view; }), 0},
        {"adaptive view made a flag",
         [](auto& s, auto& g) {
             // Any non-zero value becomes 1 when the option is offered; the case before shows the
             // same 5 turned to 0 without the offer.
             s.adaptive_view = 5;
             g.adaptive_view_offered = 1;
         },
         settings([](auto& s) { return s.adaptive_view; }), 1},
        {"display layout without a list", [](auto& s, auto&) { s.display_layout = 3; },
         settings([](auto& s) { return s.display_layout; }), 0},
        {"sharp scaling only without linear filtering",
         [](auto& s, auto& g) {
             // Both settings are on at the start. Linear filtering is first made a plain 1 out of
             // 4, and sharp scaling then has to give way to it, which reads back as 1 * 10 + 0.
             g.sharp_scaling_offered = 1;
             s.linear_filtering = 4;
             s.sharp_scaling = 1;
         },
         settings([](auto& s) { return s.linear_filtering * 10 + s.sharp_scaling; }), 10},
        {"run-ahead clamped",
         [](auto& s, auto& g) {
             g.run_ahead_offered = 1;
             s.run_ahead = 9;
         },
         settings([](auto& s) { return s.run_ahead; }), 4},
        {"ROM patch kept only when offered",
         [](auto& s, auto&) {
             // psx_info does not offer ROM patches, so the flag goes to 0 even though a path is
             // stored next to it.
             s.rom_patch_enabled = 1;
             std::snprintf(s.rom_patch_path, sizeof s.rom_patch_path, "/p.ips");
         },
         settings([](auto& s) { return s.rom_patch_enabled; }), 0},
        {"mouse group reset without a sensitivity", [](auto& s, auto& g) { g.mouse_source_offered = 1; },
         settings([](auto& s) {
             // Four fields share one number, so the case fails if any one of them moves. The 0.5
             // rounds the sensitivity to the nearest hundredth; a float product just below a whole
             // number would otherwise be cut to one less.
             return s.player_source[0] * 1000 + s.mouse_invert_y * 100 + s.mouse_button_bind[1] * 10 +
                    int32_t(s.mouse_sensitivity * 100 + 0.5f);
         }),
         1126},
        {"gyro sensitivity clamped",
         [](auto& s, auto& g) {
             // 9.0 is cut to 4.0, which a float holds exactly, so this case needs no rounding
             // before the cast.
             g.gyro_offered = 1;
             s.gyro_sensitivity = 9.0f;
         },
         settings([](auto& s) { return int32_t(s.gyro_sensitivity * 100); }), 400},
        {"view size outside the list", [](auto& s, auto&) { s.view_size = 3; },
         settings([](auto& s) { return s.view_size; }), 0},
        {"defaults block taken by name",
         [](auto&, auto& g) {
             // Static because the game info keeps just the address, and launcher_model_init reads
             // it after this lambda has returned. The packed 161 shows both facts: 1 for a block
             // being available and 61 for its volume.
             static VantoLauncherCSettings d{};
             d.volume = 61;
             g.settings_defaults = &d;
         },
         [](const LauncherModel& m) { return m.defaults_available * 100 + m.settings_defaults.volume; }, 161},
    };
    for (const Case& c : cases) {
        // These four start values are ones the init accepts as they are. Zeros would be corrected
        // too, as the supersampling case shows, and would blur what a case is testing. The edit
        // runs after them, so it can overwrite any of them.
        VantoLauncherCSettings s{};
        s.rewind_depth = 50;
        s.rewind_interval = 15;
        s.window_width = 960;
        s.supersampling = 1;
        VantoLauncherCGameInfo g = psx_info();
        c.edit(s, g);
        launcher_model_init(&model(), &s, &g, nullptr);
        EXPECT_EQ(c.read(model()), c.want) << c.what;
    }
}

// With settings, info and disc all null, each value below has to come from the model itself. As
// the model is shared, this also shows that titles, lists and counts of earlier inits do not
// linger.
TEST(LauncherModelInit, defaults_without_game_info) {
    LauncherModel& m = model();
    launcher_model_init(&m, nullptr, nullptr, nullptr);
    EXPECT_STREQ(m.title, "Unknown Game");
    EXPECT_STREQ(m.subtitle, "");
    EXPECT_STREQ(m.media_noun, "ROM");
    EXPECT_STREQ(m.boxart_path, "assets/img/boxart.tga");
    EXPECT_STREQ(m.profile->id, "snes");
    EXPECT_EQ(m.player_count, 2);
    EXPECT_EQ(m.assist_chord_index, -1);
    EXPECT_EQ(m.disc_selected, -1);
    EXPECT_EQ(m.view, 0);
    EXPECT_EQ(m.result, 0);
    EXPECT_EQ(m.job_progress, -1.0f);
    EXPECT_EQ(m.toolchain_step_ok, 1);
    EXPECT_EQ(m.toolchain_download, 0);  // this build has no release address to download from
    EXPECT_EQ(m.toolchain_ready, 1);
    EXPECT_EQ(m.lobby_selected, -1);
    EXPECT_EQ(m.input_delay_frames, 6);
    EXPECT_EQ(m.input_prediction_frames, 10);
    EXPECT_EQ(m.rollback_enabled, 1);
    EXPECT_STREQ(m.netplay_port_text, "7777");
    EXPECT_STREQ(m.relay_port_text, "7777");
    EXPECT_STREQ(m.host_ip_text, "Detecting...");
    EXPECT_STREQ(m.relay_host, "127.0.0.1");
    EXPECT_EQ(m.netplay_enabled, 0);
    EXPECT_STREQ(m.media_label, "(none)");
    EXPECT_EQ(m.media_selected, 0);
}

TEST(LauncherModelInit, game_info_copies_and_labels) {
    VantoLauncherCGameInfo g = psx_info();
    g.title = "Demo";
    g.subtitle = "NTSC-U";
    VantoLauncherCSettings s{};
    // The name travels two ways: as it stands into player_name, and with "'s Lobby" added into the
    // name of the room.
    std::snprintf(s.netplay_name, sizeof s.netplay_name, "Ana");
    LauncherModel& m = model();
    launcher_model_init(&m, &s, &g, nullptr);
    EXPECT_STREQ(m.title, "Demo");
    EXPECT_STREQ(m.subtitle, "NTSC-U");
    EXPECT_STREQ(m.media_noun, "Disc");
    EXPECT_EQ(m.bios_used, 1);
    EXPECT_EQ(m.gamepads_offered, 1);
    EXPECT_EQ(m.window_size_offered, 1);
    EXPECT_EQ(m.screen_kind_offered, 0);
    EXPECT_EQ(m.deadzone_step5, 1);
    EXPECT_STREQ(m.player_name, "Ana");
    EXPECT_STREQ(m.lobby_room_name, "Ana's Lobby");
    // The block passed in holds no bindings. The first row still gets named keys in places 0 to 11
    // of its start, seen here at both ends, while places 12 and 23 are shown as unbound.
    EXPECT_STREQ(m.key_labels[0][0], "Up");
    EXPECT_STREQ(m.key_labels[0][11], "Select");
    EXPECT_STREQ(m.key_labels[0][12], "(unbound)");
    EXPECT_STREQ(m.key_labels[0][23], "(unbound)");
    EXPECT_STREQ(m.key_labels[1][0], "(unbound)");
    EXPECT_STREQ(m.pad_labels[0][5], "(unbound)");
    EXPECT_STREQ(m.pad_labels[1][23], "(unbound)");
    // An empty text differs from "(unbound)": the third row is not filled in at all, whereas the
    // second has labels that say nothing is bound.
    EXPECT_STREQ(m.key_labels[2][0], "");
    EXPECT_STREQ(m.hotkey_labels[0], "");
}

// ------------------------------------------------- media and cards at start ----

TEST(LauncherModelInit, media_and_cards) {
    // Disc images and cards live in this directory. The remembered disc near the end is the
    // exception and needs its own clean-up.
    karvo_test::TempDir dir;
    const fs::path disc = dir / "Game (Disc 1).cue";
    std::ofstream(disc) << "FILE \"game.bin\" BINARY\n";
    const fs::path card = dir / "card1.mcd";
    // Makes a real, empty card for the host's inspector to read. If this fails, the card checks
    // below mean nothing, so the test stops.
    ASSERT_EQ(vantoui_memcard_format_file(card.c_str()), 0);
    VantoLauncherCGameInfo g = psx_info();
    g.memcard_inspect_fn = ae_memcard_inspect;
    VantoLauncherCSettings s{};
    std::snprintf(s.memcard1_path, sizeof s.memcard1_path, "%s", card.c_str());
    // This path is set but no file is made for it, which separates "card missing" from "no path
    // given".
    std::snprintf(s.memcard2_path, sizeof s.memcard2_path, "%s", (dir / "none.mcd").c_str());
    LauncherModel& m = model();
    launcher_model_init(&m, &s, &g, disc.c_str());
    EXPECT_EQ(std::string(m.media_path), disc.string());
    EXPECT_EQ(m.media_selected, 1);
    EXPECT_STREQ(m.media_label, "Game (Disc 1).cue");
    // The size is that of the cue sheet itself, 23 bytes, and not of the game.bin it names, which
    // does not exist here. That rounds to 0.00 MB. The label "--" is kept for an empty or missing
    // file.
    EXPECT_STREQ(m.media_size_label, "0.00 MB (0 Mbit)");
    EXPECT_EQ(m.memcard_inspected[0], 1);
    EXPECT_EQ(m.memcard_formatted[0], 1);
    EXPECT_EQ(m.memcard_blocks_used[0], 0);
    // A missing file is still an answer from the host: an unformatted card.
    EXPECT_EQ(m.memcard_inspected[1], 1);
    EXPECT_EQ(m.memcard_formatted[1], 0);

    // Sizes past 2 GiB are shown whole; sparse files keep the test cheap.
    const struct {
        // The label counts in units of 1048576 bytes and eight times that in Mbit: 734003200 bytes
        // make 700 MB and 5600 Mbit. The second size is written with ull because 3 << 30 does not
        // fit a 32-bit int, the kind of overflow this case is there to catch in the label.
        uintmax_t bytes;
        const char* label;
    } sizes[] = {{734003200, "700.00 MB (5600 Mbit)"}, {3ull << 30, "3072.00 MB (24576 Mbit)"}, {0, "--"}};
    for (const auto& z : sizes) {
        const fs::path image = dir / "image.bin";
        // Opening the stream creates the file or empties the one from the round before, and
        // closing it at once leaves a plain file for resize_file to stretch without writing data.
        std::ofstream(image).close();
        fs::resize_file(image, z.bytes);
        launcher_model_init(&m, &s, &g, image.c_str());
        EXPECT_STREQ(m.media_size_label, z.label) << z.bytes;
        EXPECT_STREQ(m.media_label, "image.bin");
    }

    // A proposed disc that does not open stays selected when nothing is remembered.
    const std::string missing = (dir / "gone.cue").string();
    // Expects no disc.cfg in the working directory, or the remembered disc would take the place of
    // the missing one.
    launcher_model_init(&m, &s, &g, missing.c_str());
    EXPECT_EQ(std::string(m.media_path), missing);
    EXPECT_STREQ(m.media_size_label, "--");
    // ...and gives way to the remembered one.
    std::ofstream("disc.cfg") << disc.string() << "\n";
    // Same call as above. The new disc.cfg, read from the working directory and not from the
    // temporary one, is the sole difference, so it alone explains the other result.
    launcher_model_init(&m, &s, &g, missing.c_str());
    EXPECT_EQ(std::string(m.media_path), disc.string());
    // Removed by hand because it lies outside the temporary directory. Left in place, it would
    // hand a disc to later tests that start without one and expect "(none)". The checks above are
    // EXPECTs, so a failed one does not skip this line.
    fs::remove("disc.cfg");
}

// ---------------------------------------------------- setup and toolchain ----

int32_t g_ready = 0, g_update = 0;
// The callback gets no user pointer, so the answer for the current case has to pass through a
// global. The same goes for the return value of update below.
int32_t ready() {
    return g_ready;
}
// Fills in both versions whether or not it reports an update. The return value alone therefore
// decides update_available, and the differing texts "1.0" and "1.1" must not.
int32_t update(char* local, size_t ln, char* remote, size_t rn) {
    std::snprintf(local, ln, "1.0");
    std::snprintf(remote, rn, "1.1");
    return g_update;
}
// Returns a literal, so the text outlives the call. It should reach job_text only when the
// toolchain is not ready.
const char* note() {
    return "Repair the toolchain.";
}
// Present so that the host counts as able to install a toolchain. The test checks the state after
// the init and doesn't look at whether this ran.
int32_t ensure(int32_t, const char*, char*, size_t, VantoLauncherProgressFn, void*) {
    return 1;
}

// Covers how four inputs combine: whether the host can rebuild, whether the toolchain is ready,
// whether it has an update, and whether setup is asked for or no disc is chosen. A rebuilding host
// opens the wizard for either of the last two. step_ok drops to 0 only if the wizard is open and
// the toolchain is missing or outdated; with the wizard closed the same state leaves it at 1.
TEST(LauncherModelInit, setup_and_toolchain_state) {
    karvo_test::TempDir dir;
    const fs::path disc = dir / "game.cue";
    std::ofstream(disc) << "FILE \"game.bin\" BINARY\n";
    struct Case {
        const char* what;
        int32_t codegen, ready, update, setup_required;
        bool with_disc;
        uint8_t setup_open, toolchain_ready, update_available;
        int32_t step_ok;
        const char* job_text;
    } cases[] = {
        {"no rebuild host", 0, 0, 0, 0, false, 0, 1, 0, 1, ""},
        {"no disc opens the wizard", 1, 1, 0, 0, false, 1, 1, 0, 1, ""},
        {"the host asks for setup", 1, 1, 0, 1, true, 1, 1, 0, 1, ""},
        {"ready, no update, disc chosen", 1, 1, 0, 0, true, 0, 1, 0, 1, ""},
        {"an update in the open wizard", 1, 1, 1, 1, true, 1, 1, 1, 0, ""},
        {"an update with the wizard closed", 1, 1, 1, 0, true, 0, 1, 1, 1, ""},
        {"not ready", 1, 0, 0, 0, true, 0, 0, 0, 1, "Repair the toolchain."},
        {"not ready in the open wizard", 1, 0, 0, 1, true, 1, 0, 0, 0, "Repair the toolchain."},
    };
    for (const Case& c : cases) {
        VantoLauncherCGameInfo g = psx_info();
        g.bios_used = 0;  // no BIOS rules here
        g.codegen_available = c.codegen;
        g.setup_required = c.setup_required;
        g.toolchain_ensure_fn = ensure;
        g.toolchain_ready_fn = ready;
        g.toolchain_update_fn = update;
        g.toolchain_offered = 1;
        g.toolchain_note_fn = note;
        // Set before the init, which calls ready and update while it works out the state checked
        // below.
        g_ready = c.ready;
        g_update = c.update;
        LauncherModel& m = model();
        launcher_model_init(&m, nullptr, &g, c.with_disc ? disc.c_str() : nullptr);
        EXPECT_EQ(m.setup_open, c.setup_open) << c.what;
        EXPECT_EQ(m.toolchain_ready, c.toolchain_ready) << c.what;
        EXPECT_EQ(m.toolchain_update_available, c.update_available) << c.what;
        EXPECT_EQ(m.toolchain_step_ok, c.step_ok) << c.what;
        EXPECT_STREQ(m.job_text, c.job_text) << c.what;
        // Versions are checked just for the cases where the host rebuilds and reports ready. The
        // other rows make no promise about these texts.
        if (c.codegen && c.ready) {
            EXPECT_STREQ(m.toolchain_installed_version, "1.0") << c.what;
            EXPECT_STREQ(m.toolchain_latest_version, "1.1") << c.what;
        }
    }
}

// Judges by whether the path is empty and opens no file, so the tests can use made-up paths. An
// empty path stands for the built-in BIOS and is accepted; any other one needs preparing.
// Returning 1 marks the verdict as given, which the test reads as bios_known.
int32_t bios_verdict(const char* path, VantoLauncherCBiosVerify* out) {
    out->ok = path[0] == '\0';
    out->mismatch = 0;
    out->needs_prepare = path[0] != '\0';
    std::snprintf(out->message, sizeof out->message, "%s", path[0] ? "Needs preparing." : "OpenBIOS.");
    return 1;
}

// Runs the init twice on the same info, first with a path and then without. The second verdict
// must replace the first one completely, including the message.
TEST(LauncherModelInit, bios_status_at_start) {
    VantoLauncherCGameInfo g = psx_info();
    g.bios_verify_fn = bios_verdict;
    g.codegen_available = 1;
    VantoLauncherCSettings s{};
    std::snprintf(s.bios_path, sizeof s.bios_path, "/bios/scph.bin");
    LauncherModel& m = model();
    launcher_model_init(&m, &s, &g, nullptr);
    EXPECT_EQ(m.bios_accepted, 0);
    EXPECT_EQ(m.bios_needs_prepare, 1);
    EXPECT_EQ(m.bios_known, 1);
    EXPECT_STREQ(m.bios_status, "Needs preparing.");
    s.bios_path[0] = '\0';
    launcher_model_init(&m, &s, &g, nullptr);
    EXPECT_EQ(m.bios_accepted, 1);
    EXPECT_EQ(m.bios_openbios, 0);  // the built-in default is still a BIOS choice
    EXPECT_STREQ(m.bios_status, "OpenBIOS.");
}

// --------------------------------------------------------- round trip ----

std::string saved_text(const KarvoV4::UserSettings& u, const fs::path& p) {
    // An EXPECT and not an ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(KarvoV4::save_user_settings(p, u));
    // Binary mode keeps line endings as written, so two files compare equal only if their bytes
    // do.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Offset of the first byte where two blocks differ; -1 when they match.
long first_difference(const VantoLauncherCSettings& a, const VantoLauncherCSettings& b) {
    // Compares raw bytes, so a field added to the block later is covered without a change here.
    // The offset returned on a mismatch leads to the field through the layout of the struct.
    const auto* x = reinterpret_cast<const unsigned char*>(&a);
    const auto* y = reinterpret_cast<const unsigned char*>(&b);
    for (size_t i = 0; i < sizeof a; ++i)
        if (x[i] != y[i]) return long(i);
    return -1;
}

// Opening the launcher and closing it without an edit must change nothing. The first half compares
// the block going in with the block coming out; the second half saves the user's settings before
// and after reading the block back and compares the files. Known, wanted differences are checked
// and then evened out, so that whatever remains is an error.
TEST(LauncherModelRoundTrip, host_block_unchanged_without_edits) {
    karvo_test::TempDir dir;
    struct Case {
        const char* what;
        std::function<void(StartupRecord&)> edit;
    } cases[] = {
        {"host defaults", [](StartupRecord&) {}},
        {"card 2 removed, gamepad, four players",
         [](StartupRecord& r) {
             r.enable2 = false;
             r.controller_kind = "gamepad";
             r.players = 4;
         }},
        {"keyboard with a digital pad",
         [](StartupRecord& r) {
             r.controller_kind = "keyboard";
             // The two fields go together: pad_mode_set marks the type as chosen, which is what
             // tells it from a type the launcher is free to pick.
             r.pad_mode = 2;
             r.pad_mode_set = true;
         }},
        {"gamepad with a chosen digital pad",
         [](StartupRecord& r) {
             r.controller_kind = "gamepad";
             r.pad_mode = 2;
             r.pad_mode_set = true;
         }},
    };
    for (const Case& c : cases) {
        StartupRecord r;
        r.memcard_dir = dir.path();
        c.edit(r);
        VantoLauncherCSettings shown{};
        // The order matters: the defaults below are built from this block as well as from the
        // record, so it has to be filled first.
        fill_launcher_block(r, shown);
        VantoLauncherCGameInfo g;
        fill_launcher_game_info(r, g);
        VantoLauncherCSettings defaults;
        fill_launcher_defaults(r, shown, defaults);
        // The info keeps the address of the local block, which stays alive until the end of this
        // round.
        g.settings_defaults = &defaults;
        LauncherModel& m = model();
        launcher_model_init(&m, &shown, &g, nullptr);
        VantoLauncherCSettings back{};
        launcher_model_commit(&m, &back);
        // The launcher keeps cards as 0/1 where the host writes 1/-1.
        EXPECT_EQ(back.memcard1_enabled > 0, shown.memcard1_enabled > 0) << c.what;
        EXPECT_EQ(back.memcard2_enabled > 0, shown.memcard2_enabled > 0) << c.what;
        back.memcard1_enabled = shown.memcard1_enabled;
        back.memcard2_enabled = shown.memcard2_enabled;
        // An unset pad type comes back as the launcher chose it: digital for
        // the keyboard player, analog for every other.
        for (int i = 0; i < 8; ++i) {
            // A type the host did set has to survive as it is. It is left alone here and checked
            // by the byte comparison.
            if (shown.pad_mode[i] != 0) continue;
            // The conditional covers the whole test in front of it: type 2 is expected for the
            // first player on the keyboard, and type 1 in all other cases. The line after puts the
            // 0 back, to match the block that went in.
            EXPECT_EQ(back.pad_mode[i], i == 0 && shown.player_source[0] == 1 ? 2 : 1) << c.what << " player " << i;
            back.pad_mode[i] = 0;
        }
        EXPECT_EQ(first_difference(back, shown), -1) << c.what;

        KarvoV4::UserSettings copy = r.user_file;
        const std::string before = saved_text(copy, dir / "before.toml");
        // Commits a second time because the block was evened out above. The host has to read back
        // what the launcher really hands over, with cards as 0 or 1 and pad types filled in.
        launcher_model_commit(&m, &back);
        // Gets both blocks, the one shown and the one returned, so it can tell an edit from a mere
        // difference in notation. With no edits the copy must stay as it was, down to the saved
        // text.
        read_back_launcher_block(shown, back, r, copy);
        EXPECT_EQ(saved_text(copy, dir / "after.toml"), before) << c.what;
    }
}

// "Restore defaults" in a real run: the host's defaults block, offered with
// the real game description, undoes the user's edits but keeps the files.
TEST(LauncherModelRoundTrip, restore_defaults_from_the_host_block) {
    karvo_test::TempDir dir;
    StartupRecord r;
    r.memcard_dir = dir.path();
    VantoLauncherCSettings shown{};
    fill_launcher_block(r, shown);
    // Set before the defaults are built, since those take the shown block as input. The checks at
    // the end need a BIOS path that isn't empty to prove that restoring keeps it.
    std::snprintf(shown.bios_path, sizeof shown.bios_path, "%s", (dir / "scph.bin").c_str());
    VantoLauncherCGameInfo g;
    fill_launcher_game_info(r, g);
    VantoLauncherCSettings defaults;
    fill_launcher_defaults(r, shown, defaults);
    g.settings_defaults = &defaults;
    LauncherModel& m = model();
    launcher_model_init(&m, &shown, &g, nullptr);
    // Without a defaults block in the model the steps below would prove nothing, so the test stops
    // here.
    ASSERT_EQ(launcher_model_can_restore_defaults(&m), 1);

    // Moves settings of several groups away from their start values through the same calls that
    // the pages use, so restoring has something to undo.
    launcher_model_set_fullscreen(&m, 2);
    launcher_model_cycle_window_size(&m);
    launcher_model_cycle_vsync(&m);
    launcher_model_toggle_rewind_enabled(&m);
    launcher_model_cycle_rewind_depth(&m);
    launcher_model_toggle_scanlines(&m);
    launcher_model_cycle_fmv_filter(&m);
    launcher_model_cycle_deadzone_pct(&m);
    // Restoring takes two steps: the request opens the confirmation, and the second call applies
    // the defaults and closes it again. The last row of the table checks the closing.
    launcher_model_request_restore_defaults(&m);
    launcher_model_restore_defaults(&m);

    // A freshly built UserSettings carries the host's own defaults. Expected values come from it
    // where possible, so changing a default there needs no change here.
    const KarvoV4::UserSettings u;
    const VantoLauncherCSettings& s = m.settings;
    // Most rows compare directly, but two convert. The movie filter is stored one higher in the
    // launcher's block than in the user's file. The dead zone turns from axis units into percent,
    // and 16383, half the divisor, rounds to the nearest: 8000 would give 816383 / 32767, which is
    // 24.
    const struct {
        const char* name;
        int64_t got, want;
    } rows[] = {
        {"fullscreen", s.fullscreen, u.fullscreen.value},
        {"window width", s.window_width, u.window_width.value},
        {"vsync", s.vsync, 1},
        {"rewind", s.rewind_enabled, u.rewind.value},
        {"rewind depth", s.rewind_depth, u.rewind_depth.value},
        {"scanlines", s.scanlines, u.scanlines.value},
        {"movie filter", s.fmv_filter, u.fmv_filter.value + 1},
        {"dead zone", s.deadzone[0], (u.deadzone.value * 100 + 16383) / 32767},
        {"renderer", s.renderer, u.renderer.value},
        {"confirmation closed", m.restore_confirm_open, 0},
    };
    for (const auto& row : rows) EXPECT_EQ(row.got, row.want) << row.name;
    EXPECT_STREQ(s.renderer_id, "opengl");
    EXPECT_STREQ(s.bios_path, shown.bios_path);  // the files stay
    EXPECT_STREQ(s.memcard1_path, shown.memcard1_path);
    EXPECT_STREQ(s.memcard2_path, shown.memcard2_path);

    // Without a defaults block there is nothing to restore.
    g.settings_defaults = nullptr;
    // Same settings and info as before, with the block taken out. The flag from the first init
    // must not survive in the shared model.
    launcher_model_init(&m, &shown, &g, nullptr);
    EXPECT_EQ(launcher_model_can_restore_defaults(&m), 0);
}

}  // namespace

// ------------------------------------------------------ a disc picked later ----

namespace {

// The callback is a plain function pointer, so what it saw is recorded here for the tests to read.
// Tests reset the count before the call they want to measure.
int32_t g_chosen_calls = 0;
std::string g_chosen_path;

// The host's answer for a picked disc: its title and region, and the native
// build offer when `offer` is set; 0 (nothing known) when `known` is not.
template <bool known, bool offer>
int32_t chosen_answer(void*, const char* path, VantoLauncherCGameInfo* out) {
    // Counted before the early return, so a host that knows nothing still shows up as having been
    // asked.
    ++g_chosen_calls;
    g_chosen_path = path;
    // Leaves the output block untouched. The model must go by the returned 0 and keep its own
    // title.
    if (!known) return 0;
    out->title = "Picked Title";
    out->subtitle = "NTSC-J";
    out->codegen_available = 1;
    if (offer) {
        out->generate_offered = 1;
        // Lambdas without a capture convert to the plain function pointers the info needs. They
        // report success and do nothing; the test needs them to be present, not to run.
        out->prepare_generate_fn = [](const char*, char*, size_t, char*, size_t, VantoLauncherProgressFn,
                                      void*) -> int32_t { return 1; };
        out->rebuild_fn = [](const char*, char*, size_t, char*, size_t, VantoLauncherProgressFn, void*) -> int32_t {
            return 1;
        };
        out->generate_button = "Generate picked";
        out->toolchain_offered = 1;
    }
    return 1;
}

}  // namespace

// Follows one picked disc through the host's answer. The title and subtitle are taken over
// whenever the host knows the disc. The offer of a native build is taken over only if the start
// had none, and it counts as late when setup was already open at that moment.
TEST(LauncherModelMediaChosen, the_hosts_word_on_a_picked_disc) {
    struct Row {
        const char* what;
        VantoLauncherMediaChosenFn fn;
        bool start_offered;  // the start already offered a native build
        bool setup_open;
        const char* title;
        const char* subtitle;
        bool offered, late;
        // Null means the row makes no statement about the button text, so it is not compared.
        const char* button;
    };
    // In the last row the title changes while the button stays "Generate start": an offer made at
    // the start is not replaced, and so it is not late either.
    const Row rows[] = {
        {"no host callback", nullptr, false, true, "Unknown Game", "", false, false, nullptr},
        {"host knows nothing", chosen_answer<false, false>, false, true, "Unknown Game", "", false, false, nullptr},
        {"title, no offer", chosen_answer<true, false>, false, true, "Picked Title", "NTSC-J", false, false, nullptr},
        {"offer in the open setup", chosen_answer<true, true>, false, true, "Picked Title", "NTSC-J", true, true,
         "Generate picked"},
        {"offer from the game card", chosen_answer<true, true>, false, false, "Picked Title", "NTSC-J", true, false,
         "Generate picked"},
        {"the start's offer stays", chosen_answer<true, true>, true, true, "Picked Title", "NTSC-J", true, false,
         "Generate start"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        VantoLauncherCGameInfo gi = psx_info();
        gi.codegen_available = 1;
        gi.media_chosen_fn = r.fn;
        if (r.start_offered) {
            gi.generate_offered = 1;
            gi.generate_button = "Generate start";
        }
        LauncherModel& m = model();
        launcher_model_init(&m, nullptr, &gi, nullptr);
        // Set after the init, because a rebuilding host without a disc opens the wizard by itself,
        // and the game card row needs it closed. The path and the selected flag are then written
        // by hand in place of a file dialog; the file need not exist, as the callback just records
        // the path.
        m.setup_open = r.setup_open ? 1 : 0;
        std::snprintf(m.media_path, sizeof m.media_path, "%s", "/discs/picked.cue");
        m.media_selected = 1;
        // Cleared right before the call, so the count covers launcher_model_media_chosen and
        // nothing earlier.
        g_chosen_calls = 0;
        launcher_model_media_chosen(&m);
        EXPECT_EQ(g_chosen_calls, r.fn ? 1 : 0);
        if (r.fn) {
            EXPECT_EQ(g_chosen_path, "/discs/picked.cue");
        }
        EXPECT_STREQ(m.title, r.title);
        EXPECT_STREQ(m.subtitle, r.subtitle);
        EXPECT_EQ(m.generate_offered != 0, r.offered);
        EXPECT_EQ(m.codegen_offer_late != 0, r.late);
        if (r.button) {
            EXPECT_STREQ(m.generate_button, r.button);
        }
        // A setup open when the offer came keeps its own page: no confirm page.
        if (r.late) {
            // The confirm page is for an offer known from the start. If it came up here, the
            // user's open setup page would change under them.
            EXPECT_EQ(launcher_model_setup_media_confirm_only(&m), 0);
        }
    }
}

// The callback is present and would give a full answer, so the count of 0 and the unchanged title
// can only come from no disc being selected.
TEST(LauncherModelMediaChosen, nothing_is_asked_without_a_disc) {
    VantoLauncherCGameInfo gi = psx_info();
    gi.codegen_available = 1;
    gi.media_chosen_fn = chosen_answer<true, true>;
    LauncherModel& m = model();
    launcher_model_init(&m, nullptr, &gi, nullptr);
    g_chosen_calls = 0;
    launcher_model_media_chosen(&m);
    EXPECT_EQ(g_chosen_calls, 0);
    EXPECT_STREQ(m.title, "Unknown Game");
}
