// The bindings facade: labels built from the stores, the PlayStation
// setters, the hotkey labels read from config.ini and the hotkey writer,
// checked against the game's own [KeyMap] reader.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_keymap.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/binds/psx_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/screens/player_panels.h"
#include "support/test_paths.h"

namespace {

// Reads in binary so that CR LF and spacing compare exactly as stored. A file that can't be opened
// gives an empty string, so a caller can't tell a missing file from an empty one.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces the whole file. The stream is a temporary that closes at the end of the statement, so
// the text is on disk before the next line loads it.
void spit(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Serves both as a section name in input.ini and as a player's stored GUID. Its last eight
// characters reappear in the generated pad name expected below.
const char kGuid[] = "030000005e0400008e02000010010000";

class Facade : public ::testing::Test {
protected:
    // The two stores outlive a single test, so they are reset before the model is built; otherwise
    // bindings from an earlier test would show up in the labels.
    void SetUp() override {
        vui_psx_binds_reset_for_tests();
        vui_pad_binds_reset_for_tests();
        model = std::make_unique<LauncherModel>();
        VantoLauncherCGameInfo gi{};
        gi.system_name = "PLAYSTATION";
        gi.player_count = 2;
        launcher_model_init(model.get(), nullptr, &gi, nullptr);
        // Button numbers and expected labels in the tests hold for the psx profile only. A fatal
        // failure here keeps the test body from running.
        ASSERT_STREQ(model->profile->id, "psx");
    }
    // Only config.ini and keybinds.ini are passed. The pad file's path is worked out by the load
    // itself, as input.ini in the same directory.
    void load() { launcher_binds_load(model.get(), cfg.c_str(), kb.c_str()); }
    // Must stay declared above the three paths: members initialise in declaration order, and each
    // path is built from this directory.
    karvo_test::TempDir dir;
    const std::string kb = (dir / "keybinds.ini").string();
    const std::string cfg = (dir / "config.ini").string();
    const std::string pad = (dir / "input.ini").string();
    std::unique_ptr<LauncherModel> model;
};

TEST_F(Facade, load_builds_the_labels_of_eight_players) {
    spit(kb, "[player1]\ncross = X, Mouse1\ncircle = None\n[player2]\ntriangle = Keypad 7\n");
    // The GUID and the source have to be in the settings before load(), which picks each player's
    // pad section while it builds the labels. Index 1 is the second player, [player2] in the file.
    std::snprintf(model->settings.pad_guid[1], 40, "%s", kGuid);
    model->settings.player_source[1] = 2;
    // Two layers: [mapping] applies to everyone, and the GUID section overrides it for that pad.
    // So button 6 reads "x" for player index 1 but stays "a" for index 0, while "lefty-" still
    // reaches index 7.
    spit(pad, std::string("[mapping]\nls_up = lefty-\n[mapping.") + kGuid + "]\ncross = x\n");
    load();
    EXPECT_STREQ(launcher_binds_psx_pad_path(), pad.c_str());
    struct Want {
        // Points at one player's row of 24 labels of 32 characters, which lets the key, alternate
        // and pad tables share a single list of cases.
        const char (*table)[24][32];
        int player, button;
        const char* text;
    };
    // Buttons not named in the file keep their defaults, such as "Return" at 14 for the first
    // player. Pad buttons 6 and 7 of index 1 both read "x": an override does not take the input
    // away from the other button.
    const Want want[] = {
        {model->key_labels, 0, 6, "X"},          {model->alt_key_labels, 0, 6, "Mouse1"},
        {model->key_labels, 0, 5, "(unbound)"},  {model->alt_key_labels, 0, 5, "(unbound)"},
        {model->key_labels, 0, 14, "Return"},    {model->key_labels, 1, 4, "Keypad 7"},
        {model->key_labels, 5, 0, "(unbound)"},  {model->key_labels, 7, 6, "(unbound)"},
        {model->pad_labels, 0, 6, "a"},          {model->pad_labels, 1, 6, "x"},
        {model->pad_labels, 1, 7, "x"},          {model->pad_labels, 7, 16, "lefty-"},
    };
    for (const auto& w : want) EXPECT_STREQ(w.table[w.player][w.button], w.text) << w.player << "/" << w.button;
    // The pad's name pass gave the gamepad player a generated name.
    EXPECT_STREQ(model->player_pad_name[1], "Controller \xE2\x80\xA6" "10010000");
}

TEST_F(Facade, hotkey_labels_come_from_the_keymap_section) {
    struct Case {
        const char* what;
        const char* file;
        int hotkey;
        const char* label;
    };
    // An absent key falls back to the default, even an empty one, while a key present with an
    // empty value, None or (unbound) gives "(unbound)".
    const Case cases[] = {
        {"default when not listed", "", 0, "Alt+Return"},
        {"empty default stays empty", "", 5, ""},
        {"value read", "[KeyMap]\nReset = Ctrl+T\n", 1, "Ctrl+T"},
        {"section and key in any case", "[keymap]\n  rEsEt   =  F2  # old\n", 1, "F2"},
        {"None with a comment", "[KeyMap]\nPause = None # off\n", 2, "(unbound)"},
        {"empty value", "[KeyMap]\nPause =\n", 2, "(unbound)"},
        {"(unbound) value", "[KeyMap]\nPause = (UNBOUND)\n", 2, "(unbound)"},
        {"blanks inside the brackets", "[ KeyMap ]\nReset = F3\n", 1, "Ctrl+R"},
        {"later line wins, CR LF", "[KeyMap]\r\nTurbo = F1\r\nTurbo = F4\r\n", 4, "F4"},
        {"other section", "[Video]\nReset = F3\n", 1, "Ctrl+R"},
        {"longer key does not match", "[KeyMap]\nResets = F3\n", 1, "Ctrl+R"},
    };
    // All cases run on one model, so load() must also undo the previous labels: hotkey 1 reads
    // "F2" after the fourth case and has to return to "Ctrl+R" for the bracket case.
    for (const auto& c : cases) {
        spit(cfg, c.file);
        load();
        EXPECT_STREQ(model->hotkey_labels[c.hotkey], c.label) << c.what;
    }
}

TEST_F(Facade, hotkey_writer_text_file_and_label) {
    load();
    // config.ini does not exist yet, so this call creates both file and section. Left and right
    // modifiers fold into one name, written in the order Ctrl, Alt, Shift whichever side was held.
    launcher_binds_set_hotkey(model.get(), 1, SDLK_F5, KMOD_LCTRL | KMOD_RSHIFT);
    EXPECT_STREQ(model->hotkey_labels[1], "Ctrl+Shift+F5");
    EXPECT_EQ(slurp(cfg), "[KeyMap]\nReset = Ctrl+Shift+F5\n");
    // Key 0 unbinds and the modifier is dropped. The file says None while the label says
    // "(unbound)".
    launcher_binds_set_hotkey(model.get(), 2, 0, KMOD_LCTRL);
    EXPECT_STREQ(model->hotkey_labels[2], "(unbound)");
    EXPECT_EQ(slurp(cfg), "[KeyMap]\nReset = Ctrl+Shift+F5\nPause = None\n");
    launcher_binds_set_hotkey(model.get(), 0, SDLK_RETURN, KMOD_RALT | KMOD_LCTRL | KMOD_LSHIFT);
    EXPECT_STREQ(model->hotkey_labels[0], "Ctrl+Alt+Shift+Return");
    launcher_binds_set_hotkey(model.get(), kLauncherHotkeyCount, SDLK_a, 0);  // out of range: nothing
    EXPECT_EQ(slurp(cfg), "[KeyMap]\nReset = Ctrl+Shift+F5\nPause = None\nFullscreen = Ctrl+Alt+Shift+Return\n");
    load();  // and read back
    EXPECT_STREQ(model->hotkey_labels[1], "Ctrl+Shift+F5");
    EXPECT_STREQ(model->hotkey_labels[2], "(unbound)");
}

TEST_F(Facade, every_shared_hotkey_matches_its_key_in_the_game) {
    load();
    struct Case {
        int hotkey;
        uint32_t action;
        SDL_Keycode key;
        uint16_t mods;
    };
    const Case cases[] = {
        {0, kHotkeyFullscreen, SDLK_F11, KMOD_LALT},
        {4, kHotkeyTurbo, SDLK_SPACE, 0},
        {7, kHotkeyVolumeUp, SDLK_KP_PLUS, KMOD_LCTRL},
        {8, kHotkeyVolumeDown, SDLK_KP_MINUS, KMOD_RCTRL | KMOD_LSHIFT},
        {9, kHotkeyDisplayPerf, SDLK_F3, KMOD_RSHIFT},
        {14, kHotkeyRewind, SDLK_BACKSPACE, KMOD_LALT | KMOD_LSHIFT},
        {15, kHotkeySaveStateMenu, SDLK_F7, KMOD_LCTRL | KMOD_LALT},
        {17, kHotkeyTurboToggle, SDLK_RIGHTBRACKET, 0},
        {18, kHotkeyScanlines, SDLK_F10, 0},
        {19, kHotkeyCaptureMark, SDLK_m, KMOD_LALT},
    };
    // All hotkeys are written before the game reads the file, so the check also covers them
    // sitting together in one section.
    for (const auto& c : cases) launcher_binds_set_hotkey(model.get(), c.hotkey, c.key, c.mods);
    host_keymap_reset_for_tests();
    testing::internal::CaptureStderr();
    host_keymap_load(cfg.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("unknown key"), std::string::npos) << err;
    for (const auto& c : cases) {
        // The game's matcher takes both keycode and scancode, so the scancode is derived from the
        // same key to form a consistent event.
        const int32_t sc = int32_t(SDL_GetScancodeFromKey(c.key));
        EXPECT_EQ(host_keymap_match_event(c.action, c.key, sc, c.mods), 1) << model->hotkey_labels[c.hotkey];
        // Flips Shift and leaves the rest: Alt+F11 becomes Alt+Shift+F11, and Ctrl+Shift with
        // keypad minus loses its Shift. Clearing the combined KMOD_SHIFT mask removes either side.
        const uint32_t other = (c.mods & KMOD_SHIFT) ? (c.mods & ~KMOD_SHIFT) : (c.mods | KMOD_LSHIFT);
        EXPECT_EQ(host_keymap_match_event(c.action, c.key, sc, other), 0)
            << model->hotkey_labels[c.hotkey] << " needs its exact modifiers";
    }
    host_keymap_reset_for_tests();
}

// Every hotkey the game takes is on the PlayStation hotkey list, under the
// game's own config.ini name, and the list shows the game's default key.
TEST_F(Facade, the_hotkey_list_offers_every_hotkey_of_the_game_with_its_default) {
    const uint32_t shown = hotkey_shown_mask(model.get());
    // Which game action a list entry's config.ini key drives: the one that
    // "None" leaves without keys.
    auto action_of = [](int h) {
        host_keymap_load_text((std::string("[KeyMap]\n") + kHotkeyKey[h] + " = None\n").c_str());
        int found = -1;
        for (uint32_t a = 0; a < kHotkeyActionCount; ++a)
            if (host_keymap_action(a)->cleared) found = int(a);
        return found;
    };
    std::vector<bool> offered(kHotkeyActionCount, false);
    for (int h = 0; h < kLauncherHotkeyCount; ++h) {
        // One bit per list entry in a 32-bit mask, so the shift holds only while the list has at
        // most 32 entries.
        if (!(shown & (1u << h))) continue;
        const int a = action_of(h);
        if (a < 0) continue;  // a launcher-side hotkey
        offered[size_t(a)] = true;
        // The shown default, read as the game reads config.ini, is the game's first default key.
        host_keymap_load_text("");
        // Copied by value, because the next load rewrites the table this binding comes from.
        const HostKeyBinding want = host_keymap_action(uint32_t(a))->bindings[0];
        testing::internal::CaptureStderr();
        host_keymap_load_text((std::string("[KeyMap]\n") + kHotkeyKey[h] + " = " + kHotkeyDef[h] + "\n").c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "") << kHotkeyKey[h];
        const HostKeyAction* got = host_keymap_action(uint32_t(a));
        // Fatal on purpose: with no binding parsed, bindings[0] below would hold nothing to
        // compare.
        ASSERT_GE(got->count, 1) << kHotkeyKey[h] << " = " << kHotkeyDef[h];
        EXPECT_EQ(got->bindings[0].key, want.key) << kHotkeyKey[h] << " = " << kHotkeyDef[h];
        EXPECT_EQ(got->bindings[0].mods, want.mods) << kHotkeyKey[h] << " = " << kHotkeyDef[h];
    }
    // The reverse direction: the loop above checks what the list offers, this one catches a game
    // action that no shown entry drives.
    for (uint32_t a = 0; a < kHotkeyActionCount; ++a)
        EXPECT_TRUE(offered[a]) << "game hotkey " << a << " is not on the list";
    host_keymap_reset_for_tests();
}

TEST_F(Facade, key_setters_write_the_file_and_both_labels) {
    load();
    // Setters count players from 1 while the label tables count from 0. Slot 1 is the alternate,
    // and code 513 reads back as Mouse1.
    launcher_binds_set_button_slot(model.get(), 1, 6, 1, 513);
    EXPECT_STREQ(model->alt_key_labels[0][6], "Mouse1");
    // The leading newline ties the match to the start of a line, and the padding before the equals
    // sign is part of the written format.
    EXPECT_NE(slurp(kb).find("\ncross     = X, Mouse1\n"), std::string::npos);
    launcher_binds_set_button(model.get(), 1, 6, 513);  // the primary takes it: the alternate clears
    EXPECT_STREQ(model->key_labels[0][6], "Mouse1");
    EXPECT_STREQ(model->alt_key_labels[0][6], "(unbound)");
    launcher_binds_set_button(model.get(), 1, 6, 0);
    EXPECT_STREQ(model->key_labels[0][6], "(unbound)");
    EXPECT_NE(slurp(kb).find("\ncross     = None\n"), std::string::npos);
    // Valid players are 1 to 8 and buttons 0 to 23, so each of these calls is one past the end.
    launcher_binds_set_button(model.get(), 9, 6, 4);  // out of range
    launcher_binds_set_button(model.get(), 1, 24, 4);
    launcher_binds_reset_player(model.get(), 1);
    EXPECT_STREQ(model->key_labels[0][6], "X");
}

TEST_F(Facade, a_failed_store_write_is_reported_to_the_caller) {
    load();
    launcher_binds_set_button(model.get(), 1, 6, 5);
    EXPECT_EQ(launcher_binds_last_write_ok(), 1);
    std::filesystem::remove(kb);
    // A directory in the file's place makes the write fail without relying on file permissions,
    // which a privileged user could bypass.
    std::filesystem::create_directory(kb);  // no longer a readable file
    testing::internal::CaptureStderr();
    // The first 6 is the button, the last is the scancode of C, hence the label expected below.
    launcher_binds_set_button(model.get(), 1, 6, 6);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(launcher_binds_last_write_ok(), 0);
    EXPECT_NE(err.find("[launcher] cannot write " + kb + ": "), std::string::npos) << err;
    EXPECT_STREQ(model->key_labels[0][6], "C");  // the binding holds in memory
}

TEST_F(Facade, pad_setters_need_a_guid) {
    load();
    // The player is on a gamepad but has no GUID, so there is no section to store a mapping under;
    // both file and label must stay as they were.
    model->settings.player_source[0] = 2;
    const std::string before = slurp(pad);
    launcher_binds_set_pad_button(model.get(), 1, 6, 1, SDL_CONTROLLER_BUTTON_B, 0);
    EXPECT_EQ(slurp(pad), before);
    EXPECT_STREQ(model->pad_labels[0][6], "a");

    std::snprintf(model->settings.pad_guid[0], 40, "%s", kGuid);
    // Set before the setter runs, since the write also records this name under [gamepads] beside
    // the GUID.
    std::snprintf(model->player_pad_name[0], 64, "%s", "Couch Pad");
    launcher_binds_set_pad_button(model.get(), 1, 6, 1, SDL_CONTROLLER_BUTTON_B, 0);
    EXPECT_STREQ(model->pad_labels[0][6], "b");
    const std::string text = slurp(pad);
    EXPECT_NE(text.find(std::string("[gamepads]\n") + kGuid + " = Couch Pad\n"), std::string::npos) << text;
    // The same call that restored the keyboard keys earlier also puts the pad mapping back, from
    // "b" to "a".
    launcher_binds_reset_player(model.get(), 1);
    EXPECT_STREQ(model->pad_labels[0][6], "a");
}

}  // namespace
