// PlayStation gamepad players and their pads: the per-frame sync, the
// launch preparation, names, dead zones and deleting a pad profile.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/binds/psx_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "support/test_paths.h"

namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

const char kGuidA[] = "030000005e0400008e02000010010000";
const char kGuidB[] = "03000000c82d00000090000011010000";

// The record starts zeroed and snprintf cuts both texts to their fields, so name and GUID are
// terminated whatever their length. An empty `guid` stands for a pad that reports none.
LauncherGamepadInfo pad(uint32_t id, const char* name, const char* guid) {
    LauncherGamepadInfo r{};
    r.id = id;
    std::snprintf(r.name, sizeof r.name, "%s", name);
    std::snprintf(r.guid, sizeof r.guid, "%s", guid);
    return r;
}

// Every test starts from eight keyboard players (source 1) without GUID or pad name, and turns
// some into gamepad players (source 2) before it syncs. The bind modules keep state outside the
// model, so SetUp resets them before the new model is initialised.
class PadProfiles : public ::testing::Test {
protected:
    void SetUp() override {
        vui_psx_binds_reset_for_tests();
        vui_pad_binds_reset_for_tests();
        m = std::make_unique<LauncherModel>();
        VantoLauncherCGameInfo gi{};
        gi.system_name = "PLAYSTATION";
        gi.player_count = 4;
        launcher_model_init(m.get(), nullptr, &gi, nullptr);
        m->settings.multitap = 1;  // four visible players
        for (int p = 0; p < 8; ++p) {
            m->settings.player_source[p] = 1;
            m->settings.pad_guid[p][0] = 0;
            m->player_pad_name[p][0] = 0;
        }
    }
    // Stored names and mappings are read here, so a test that needs them has to write `input.ini`
    // before this call.
    void load() { launcher_binds_load(m.get(), (dir / "config.ini").string().c_str(), kb.c_str()); }
    void gamepad(int p) { m->settings.player_source[p] = 2; }
    // Declared before `kb` and `ini`, because members are initialised in declaration order and
    // both paths are built from it.
    karvo_test::TempDir dir;
    const std::string kb = (dir / "keybinds.ini").string();
    const std::string ini = (dir / "input.ini").string();
    std::unique_ptr<LauncherModel> m;
};

TEST_F(PadProfiles, players_without_a_pad_take_the_first_free_one_or_share) {
    load();
    gamepad(0);
    gamepad(1);
    LauncherGamepadInfo one[] = {pad(7, "Xbox Controller", kGuidA)};
    launcher_binds_sync_psx_pad_sources(m.get(), one, 1);
    EXPECT_STREQ(m->settings.pad_guid[0], kGuidA);
    EXPECT_STREQ(m->settings.pad_guid[1], kGuidA);  // claimed: takes the first record all the same
    EXPECT_EQ(m->player_pad_index[0], 7);
    // `player_pad_index` holds the record's id as it is (7), while the pad number is one more: 7 +
    // 1 = 8.
    EXPECT_EQ(m->settings.player_pad_number[1], 8);
    EXPECT_STREQ(m->player_pad_name[1], "Xbox Controller");
}

TEST_F(PadProfiles, a_pad_without_guid_is_only_the_fallback) {
    load();
    gamepad(0);
    gamepad(1);
    // The record without a GUID comes first on purpose: player 1 ending on id 4 shows that the
    // search for a free pad passes over it.
    LauncherGamepadInfo pads[] = {pad(3, "No Guid", ""), pad(4, "Pad A", kGuidA)};
    launcher_binds_sync_psx_pad_sources(m.get(), pads, 2);
    EXPECT_STREQ(m->settings.pad_guid[0], kGuidA);
    EXPECT_EQ(m->player_pad_index[0], 4);
    // Player 2 finds the only GUID claimed and falls back to the first record.
    EXPECT_EQ(m->player_pad_index[1], 3);
    EXPECT_STREQ(m->player_pad_name[1], "No Guid");
    // The fallback record has no GUID to give, so player 2 has an index and a name but still no
    // stored pad.
    EXPECT_STREQ(m->settings.pad_guid[1], "");
}

TEST_F(PadProfiles, unplug_keeps_the_player_and_replug_restores_the_index) {
    load();
    gamepad(0);
    LauncherGamepadInfo first[] = {pad(5, "Pad A", kGuidA)};
    launcher_binds_sync_psx_pad_sources(m.get(), first, 1);
    ASSERT_EQ(m->player_pad_index[0], 5);
    launcher_binds_sync_psx_pad_sources(m.get(), nullptr, 0);
    // Unplugging clears the index alone. GUID and name stay with the player, and the GUID is what
    // finds the pad again later.
    EXPECT_EQ(m->player_pad_index[0], 0);
    EXPECT_STREQ(m->settings.pad_guid[0], kGuidA);
    EXPECT_STREQ(m->player_pad_name[0], "Pad A");
    // The same GUID comes back under another id, so the index has to move from 5 to 9.
    LauncherGamepadInfo again[] = {pad(9, "Pad A", kGuidA)};
    launcher_binds_sync_psx_pad_sources(m.get(), again, 1);
    EXPECT_EQ(m->player_pad_index[0], 9);
}

TEST_F(PadProfiles, without_pads_a_known_pad_is_taken_with_a_generated_name) {
    // The pad is known only through its own mapping section. No `[gamepads]` entry names it, so
    // the name has to be generated from the GUID.
    spit(ini, std::string("[mapping]\nls_up = lefty-\n[mapping.") + kGuidB + "]\ndeadzone = 20\n");
    load();
    gamepad(0);
    launcher_binds_sync_psx_pad_sources(m.get(), nullptr, 0);
    EXPECT_STREQ(m->settings.pad_guid[0], kGuidB);
    // The name is an ellipsis and the last eight characters of the GUID. The literal is split
    // after `\xA6` because a hex escape takes in every hex digit that follows it, and the name
    // goes on with digits.
    EXPECT_STREQ(m->player_pad_name[0], "Controller \xE2\x80\xA6" "11010000");
    EXPECT_EQ(m->player_pad_index[0], 0);
    // A second player finds it claimed and stays waiting.
    gamepad(1);
    launcher_binds_sync_psx_pad_sources(m.get(), nullptr, 0);
    EXPECT_STREQ(m->settings.pad_guid[1], "");
}

TEST_F(PadProfiles, a_user_name_beats_the_sdl_name) {
    load();
    gamepad(0);
    std::snprintf(m->settings.pad_guid[0], 40, "%s", kGuidA);
    // The player is counted from 1 here but from 0 in the settings arrays, so 1 renames
    // `player_pad_name[0]`. The line break is dropped from the stored name.
    launcher_binds_rename_psx_gamepad(m.get(), 1, "Couch\nPad");
    EXPECT_STREQ(m->player_pad_name[0], "CouchPad");
    LauncherGamepadInfo pads[] = {pad(2, "Xbox Controller", kGuidA)};
    launcher_binds_sync_psx_pad_sources(m.get(), pads, 1);
    EXPECT_STREQ(m->player_pad_name[0], "CouchPad");
    EXPECT_EQ(launcher_binds_psx_name_is_custom(kGuidA), 1);
    EXPECT_EQ(launcher_binds_psx_name_is_custom(""), 0);
}

TEST_F(PadProfiles, the_sync_writes_only_when_a_name_changes) {
    load();
    gamepad(0);
    gamepad(1);
    LauncherGamepadInfo pads[] = {pad(1, "Pad A", kGuidA), pad(2, "Pad B", kGuidB)};
    launcher_binds_sync_psx_pad_sources(m.get(), pads, 2);
    // Replacing the file after the names are stored makes any later write visible: 100 syncs with
    // unchanged names must leave exactly this text.
    spit(ini, "; sentinel\n");
    for (int frame = 0; frame < 100; ++frame) launcher_binds_sync_psx_pad_sources(m.get(), pads, 2);
    EXPECT_EQ(slurp(ini), "; sentinel\n");
    std::snprintf(pads[1].name, sizeof pads[1].name, "%s", "Pad B v2");
    launcher_binds_sync_psx_pad_sources(m.get(), pads, 2);
    const std::string text = slurp(ini);
    // `rfind` from position 0 matches only at the start, so this checks that the write keeps the
    // existing text and puts the section behind it.
    EXPECT_EQ(text.rfind("; sentinel\n[gamepads]\n", 0), 0u) << text;
    EXPECT_NE(text.find(std::string(kGuidB) + " = Pad B v2\n"), std::string::npos) << text;
    // A name with a line break is stored and shown without it, and written once.
    std::snprintf(pads[1].name, sizeof pads[1].name, "%s", "Pad\r\nB\x07 3");
    // Carriage return, line feed and the control byte 0x07 are dropped, while the space stays: the
    // name becomes "PadB 3".
    launcher_binds_sync_psx_pad_sources(m.get(), pads, 2);
    EXPECT_STREQ(m->player_pad_name[1], "PadB 3");
    EXPECT_NE(slurp(ini).find(std::string(kGuidB) + " = PadB 3\n"), std::string::npos);
    EXPECT_EQ(launcher_binds_last_write_ok(), 1);
    spit(ini, "; sentinel\n");
    // The pad goes on reporting the raw name with its control characters. Comparing that with the
    // stored "PadB 3" would find a change in every frame and write the file each time.
    for (int frame = 0; frame < 10; ++frame) launcher_binds_sync_psx_pad_sources(m.get(), pads, 2);
    EXPECT_EQ(slurp(ini), "; sentinel\n");
}

TEST_F(PadProfiles, launch_preparation_assigns_and_saves_every_gamepad_player) {
    load();
    gamepad(0);
    gamepad(1);
    gamepad(5);  // not visible, still prepared
    // Dead zones are stored within 0 to 100: the -5 is saved as 0, and the 150 shows up as 100 in
    // the second half of the test.
    m->settings.deadzone[0] = 150;
    m->settings.deadzone[1] = -5;
    m->settings.deadzone[5] = 42;
    LauncherGamepadInfo pads[] = {pad(1, "Pad A", kGuidA), pad(2, "Pad B", kGuidB)};
    launcher_binds_prepare_psx_launch(m.get(), pads, 2);
    EXPECT_STREQ(m->settings.pad_guid[0], kGuidA);
    EXPECT_STREQ(m->settings.pad_guid[1], kGuidB);
    EXPECT_STREQ(m->settings.pad_guid[5], kGuidA);  // both taken: the first record
    // Players 1 and 6 share this GUID and one stored dead zone, so the 42 of player 6 replaces
    // what player 1 saved before.
    EXPECT_EQ(vui_psx_pad_binds_deadzone(ini.c_str(), kGuidA), 42);  // player 6 saved last
    EXPECT_EQ(vui_psx_pad_binds_deadzone(ini.c_str(), kGuidB), 0);
    const std::string text = slurp(ini);
    EXPECT_NE(text.find(std::string("[gamepads]\n") + kGuidA + " = Pad A\n" + kGuidB + " = Pad B\n"),
              std::string::npos)
        << text;
    // Without pads a player keeps its GUID and gets its generated name saved.
    vui_pad_binds_reset_for_tests();
    // With the file gone and the bind state reset, the names and dead zones read below can only
    // come from the second preparation.
    std::filesystem::remove(ini);
    // As a keyboard player, player 6 no longer saves over the shared pad, so the 150 of player 1
    // is what remains, stored as 100.
    m->settings.player_source[5] = 1;
    m->player_pad_name[1][0] = 0;
    launcher_binds_prepare_psx_launch(m.get(), nullptr, 0);
    char name[64];
    vui_psx_pad_binds_name(ini.c_str(), kGuidB, name, sizeof name);
    EXPECT_STREQ(name, "Controller \xE2\x80\xA6" "11010000");
    EXPECT_EQ(vui_psx_pad_binds_deadzone(ini.c_str(), kGuidA), 100);
}

TEST_F(PadProfiles, deleting_a_shared_pad_turns_its_players_to_the_keyboard) {
    load();
    // Players 1 and 3 share one pad and player 2 has the other, so a deletion has to reach two
    // players and leave the one between them.
    for (int p : {0, 2}) {
        gamepad(p);
        std::snprintf(m->settings.pad_guid[p], 40, "%s", kGuidA);
    }
    gamepad(1);
    std::snprintf(m->settings.pad_guid[1], 40, "%s", kGuidB);
    launcher_binds_save_psx_gamepad(m.get(), 1);
    launcher_binds_save_psx_gamepad(m.get(), 2);
    ASSERT_EQ(launcher_binds_psx_known_count(), 2);
    // Counted from 1: player 3 is `pad_guid[2]`. The profile goes by GUID, so player 1 loses the
    // pad too, though only player 3 was named.
    launcher_binds_delete_psx_gamepad(m.get(), 3);
    EXPECT_EQ(m->settings.player_source[0], 1);
    EXPECT_EQ(m->settings.player_source[2], 1);
    EXPECT_STREQ(m->settings.pad_guid[0], "");
    EXPECT_EQ(m->settings.player_source[1], 2);
    EXPECT_EQ(launcher_binds_psx_known_count(), 1);
    char id[40], name[64];
    ASSERT_EQ(launcher_binds_psx_known_at(0, id, sizeof id, name, sizeof name), 1);
    EXPECT_STREQ(id, kGuidB);
}

TEST_F(PadProfiles, apply_takes_the_stored_name_and_dead_zone) {
    spit(ini, std::string("[gamepads]\n") + kGuidA + " = Stored\n[mapping]\nls_up = lefty-\n[mapping." + kGuidA +
                  "]\ndeadzone = 35\n");
    load();
    gamepad(3);
    std::snprintf(m->settings.pad_guid[3], 40, "%s", kGuidA);
    // Unlike rename, save and delete, this call counts players from 0, so 3 is the fourth player.
    launcher_binds_apply_psx_pad_profile(m.get(), 3);
    EXPECT_STREQ(m->player_pad_name[3], "Stored");
    EXPECT_EQ(m->settings.deadzone[3], 35);
    m->settings.deadzone[7] = 77;
    std::snprintf(m->settings.pad_guid[7], 40, "%s", kGuidA);  // a GUID, but a keyboard player
    launcher_binds_apply_psx_pad_profile(m.get(), 99);         // clamped to player 8: nothing
    EXPECT_EQ(m->settings.deadzone[7], 77);
}

TEST(PadProfileNames, generated_names) {
    struct Case {
        const char* id;
        const char* want;
    };
    // From eight characters on, the name is an ellipsis and the last eight, even when nothing is
    // cut off ("abcdefgh"). Three characters are shown whole, and an empty id leaves the bare
    // word.
    const Case cases[] = {{"", "Controller"}, {"abc", "Controller abc"}, {"abcdefgh", "Controller \xE2\x80\xA6" "abcdefgh"},
                          {kGuidA, "Controller \xE2\x80\xA6" "10010000"}};
    for (const auto& c : cases) {
        char out[64];
        launcher_binds_generated_pad_name(c.id, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.id;
    }
}

}  // namespace
