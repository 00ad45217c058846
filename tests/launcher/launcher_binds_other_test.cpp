// The cartridge profiles' binding files and their facade rows: the bytes of
// new files, round trips through reload, the line rules of each reader and
// writer, the guarded writes, and the SNES order and controller profiles
// kept in config.ini.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "launcher/binds/genesis_n64_store.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/other_binds.h"
#include "launcher/binds/other_keyboard_store.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/binds/psx_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "support/test_paths.h"

namespace {

// Binary mode keeps carriage returns visible, so the byte comparisons can tell CR LF from LF. A
// path that can't be opened gives an empty string instead of an error, so a wrong path shows up as
// a failed comparison.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the next store call reads it. Old content is replaced.
void spit(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Stands in for a restart of the launcher. The stores hold their values in memory for the whole
// process, so a round trip has to call this between the write and the read; without it the read
// would just return what memory still holds.
void reset_stores() {
    other_keyboard_stores_reset_for_tests();
    genesis_n64_stores_reset_for_tests();
    vui_psx_binds_reset_for_tests();
    vui_pad_binds_reset_for_tests();
}

// Expected lines for one player, with the key names padded to eight columns. Their order is also
// the store's button index: a is 0, l is 4, start is 6 and r3 is 15, so 16 is the first index out
// of range. Both players share the block because their defaults are equal.
const char kTwoPlayerBlock[] =
    "a       = X\n"
    "b       = Z\n"
    "x       = S\n"
    "y       = A\n"
    "l       = C\n"
    "r       = V\n"
    "start   = Return\n"
    "select  = Right Shift\n"
    "up      = Up\n"
    "down    = Down\n"
    "left    = Left\n"
    "right   = Right\n"
    "l2      = Q\n"
    "r2      = E\n"
    "l3      = None\n"
    "r3      = None\n";

// The raw string starts right after its parenthesis and ends with one blank line. The test appends
// "[player1]" directly to it, so adding or trimming a blank line here changes the expected bytes.
const char kTwoPlayerHeader[] = R"(# Controller Keybinds
# Edit values to customize. Restart the game to apply.
# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,
# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,
# Backspace, Escape, Backslash. Use "None" to leave a button unbound.
#
# l2/r2/l3/r3 are only used by systems with a deeper button set than
# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.
#
# Both players default to the same keys. Only a player whose Input
# source is Keyboard reads them, so this is not a conflict unless you
# put BOTH players on the keyboard -- rebind one if you do.

)";

// Complete text of a newly created NES file, down to the blank line at its end. In a raw string
// the lone backslash is literal, so "select = \" really binds the backslash key and doesn't join
// the next line.
const char kNesNewFile[] = R"(# NES Controller Keybinds
# Edit key names to customize. Use SDL key names.
# Common keys: Z, X, Tab, Return, Up, Down, Left, Right
# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift

[player1]
a = Z
b = X
select = \
start = Return
up = Up
down = Down
left = Left
right = Right

[player2]
a = K
b = L
select = Right Shift
start = \
up = W
down = S
left = A
right = D

[zapper]
# Mouse as the Zapper light gun (default on for Zapper games):
# left click = trigger, mouse position = aim.  Set false to disable.
mouse = true
# Show a crosshair at the aim point (and hide the OS cursor).
crosshair = true

[camera]
# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.
look_up = Keypad 8
look_down = Keypad 2
look_left = Keypad 4
look_right = Keypad 6
roll_left = Keypad 7
roll_right = Keypad 9
zoom_in = Keypad +
zoom_out = Keypad -
sprite_smaller = Keypad 1
sprite_larger = Keypad 3
reset = Keypad 5
toggle = Keypad 0

# Gamepad bindings (SDL game-controller button names).
# Values may list multiple buttons separated by commas, e.g. "a, b".
# Valid names: a b x y back start guide leftshoulder rightshoulder
#   leftstick rightstick dpup dpdown dpleft dpright (use "none" to unbind).
# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.
# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).

[gamepad1]
a = a,b
b = x,y
select = back
start = start
up = dpup
down = dpdown
left = dpleft
right = dpright
deadzone = 16000
analog = true

[gamepad2]
a = a,b
b = x,y
select = back
start = start
up = dpup
down = dpdown
left = dpleft
right = dpright
deadzone = 16000
analog = true

)";

// The three value forms of the format line come back in the tests as kind numbers: key is 1,
// button is 2, axis+ is 3, axis- is 4 and none is 0.
const char kN64Header[] =
    "# N64 runtime input bindings - managed by the launcher's\n"
    "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
    "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
    "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";

// The whole file of the default bindings, with the keyboard's A on key 4.
const char kN64Defaults[] =
    "kb.A.0=key:4\n"
    "kb.B.0=key:29\n"
    "kb.Z.0=key:225\n"
    "kb.Z.1=key:44\n"
    "kb.START.0=key:40\n"
    "kb.START.1=key:88\n"
    "kb.DPAD_UP.0=key:82\n"
    "kb.DPAD_DOWN.0=key:81\n"
    "kb.DPAD_LEFT.0=key:80\n"
    "kb.DPAD_RIGHT.0=key:79\n"
    "kb.L.0=key:20\n"
    "kb.R.0=key:8\n"
    "kb.C_UP.0=key:12\n"
    "kb.C_DOWN.0=key:14\n"
    "kb.C_LEFT.0=key:13\n"
    "kb.C_RIGHT.0=key:15\n"
    "kb.STICK_UP.0=key:26\n"
    "kb.STICK_DOWN.0=key:22\n"
    "kb.STICK_LEFT.0=key:4\n"
    "kb.STICK_RIGHT.0=key:7\n"
    "pad.A.0=button:0\n"
    "pad.B.0=button:1\n"
    "pad.Z.0=axis+:4\n"
    "pad.Z.1=axis+:5\n"
    "pad.START.0=button:6\n"
    "pad.DPAD_UP.0=button:11\n"
    "pad.DPAD_DOWN.0=button:12\n"
    "pad.DPAD_LEFT.0=button:13\n"
    "pad.DPAD_RIGHT.0=button:14\n"
    "pad.L.0=button:9\n"
    "pad.R.0=button:10\n"
    "pad.C_UP.0=axis-:3\n"
    "pad.C_DOWN.0=axis+:3\n"
    "pad.C_LEFT.0=axis-:2\n"
    "pad.C_RIGHT.0=axis+:2\n"
    "pad.STICK_UP.0=axis-:1\n"
    "pad.STICK_DOWN.0=axis+:1\n"
    "pad.STICK_LEFT.0=axis-:0\n"
    "pad.STICK_RIGHT.0=axis+:0\n";

// Base for tests that talk to the stores directly. The stores outlive a single test, so they are
// cleared on both sides of it; otherwise values loaded from one test's folder could answer a query
// in the next.
class OtherStores : public ::testing::Test {
protected:
    void SetUp() override { reset_stores(); }
    void TearDown() override { reset_stores(); }
    // Returns the string by value. A call such as at("k").c_str() is therefore valid until the end
    // of the full statement, which is enough for passing a path but not for keeping the pointer.
    std::string at(const char* name) const { return (dir / name).string(); }
    // Being a member, the folder is destroyed after TearDown has run, so the stores are already
    // cleared by then.
    karvo_test::TempDir dir;
};

// ---- two-player keybinds.ini ----

TEST_F(OtherStores, two_player_file_is_created_beside_the_given_path) {
    testing::internal::CaptureStdout();
    // No game.rom exists in the folder. The argument just supplies a directory, and keybinds.ini
    // is placed in it.
    vantoui_keybinds_init(at("game.rom").c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(vantoui_keybinds_path()), at("keybinds.ini"));
    EXPECT_EQ(slurp(at("keybinds.ini")), std::string(kTwoPlayerHeader) + "[player1]\n" + kTwoPlayerBlock +
                                             "\n[player2]\n" + kTwoPlayerBlock + "\n");
    EXPECT_NE(out.find("[Keybinds] Wrote " + at("keybinds.ini")), std::string::npos) << out;
}

// Section names are matched with their case, key names without it: "[Player1]" is skipped while
// "B" in [player2] is taken. An empty value unbinds the button, which differs from a missing line,
// where the default stays.
TEST_F(OtherStores, two_player_file_reads_back_and_ignores_other_sections) {
    spit(at("keybinds.ini"), "[Player1]\na = Q\n[player2]\nB = lshift\nx =\n; note\nbogus = Z\n");
    testing::internal::CaptureStdout();
    vantoui_keybinds_init(at("x.cfg").c_str());
    // 27 is the scancode of X, the default for a. Had the section been accepted, the answer would
    // be 20, for Q.
    EXPECT_EQ(vantoui_keybinds_get_button(1, 0), 27u);  // "Player1" is not player1
    EXPECT_EQ(vantoui_keybinds_get_button(2, 1), 225u);
    EXPECT_EQ(vantoui_keybinds_get_button(2, 2), 0u);
    vantoui_keybinds_set_button(1, 0, 20);
    vantoui_keybinds_set_button(1, 16, 5);  // out of range, ignored
    // Saving and resetting before the second init proves that the values come from the file. The
    // unbound x matters most: it must be written in a form the reader takes as unbound, or the
    // default S would return.
    vantoui_keybinds_save();
    reset_stores();
    vantoui_keybinds_init(at("x.cfg").c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(vantoui_keybinds_get_button(1, 0), 20u);
    EXPECT_EQ(vantoui_keybinds_get_button(2, 1), 225u);
    EXPECT_EQ(vantoui_keybinds_get_button(2, 2), 0u);
    // An index past the last button yields a printable placeholder, so callers can show the result
    // without a null check.
    EXPECT_STREQ(vantoui_keybinds_button_name(16), "?");
}

TEST_F(OtherStores, two_player_held_mask_follows_the_snes_pad) {
    testing::internal::CaptureStdout();
    vantoui_keybinds_init(at("k").c_str());
    testing::internal::GetCapturedStdout();
    uint8_t state[SDL_NUM_SCANCODES] = {};
    // The array is indexed by scancode, as SDL's keyboard state is. With the default keys 27 is X,
    // 82 is Up and 20 is Q.
    state[27] = state[82] = state[20] = 1;  // a, up, l2 (not reported)
    // The two bits add up to 0x088. The comparison is exact, so a further bit reported for l2
    // would fail it.
    EXPECT_EQ(vantoui_keybinds_read_player(state, 1), 0x008u | 0x080u);
    EXPECT_EQ(vantoui_keybinds_read_player(nullptr, 1), 0u);
}

TEST_F(OtherStores, unreadable_two_player_file_is_never_overwritten_with_defaults) {
    // A directory in place of the file is a portable way to get a path that exists but can't be
    // read as a file, without changing permissions.
    std::filesystem::create_directory(at("keybinds.ini"));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    vantoui_keybinds_init(at("game.rom").c_str());
    // The change must still reach memory although nothing can be stored. Save then refuses and
    // reports the path on stderr instead of replacing what is there.
    vantoui_keybinds_set_button(1, 0, 20);
    vantoui_keybinds_save();
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::filesystem::is_directory(at("keybinds.ini")));
    EXPECT_EQ(vantoui_keybinds_get_button(1, 0), 20u);
    EXPECT_NE(err.find("[launcher] cannot write " + at("keybinds.ini")), std::string::npos) << err;
}

TEST_F(OtherStores, failed_write_is_logged_and_keeps_the_values) {
    // The parent folder doesn't exist, so opening the file for writing fails. The path is kept in
    // a variable because the later get has to name the same file to reach the same values.
    const std::string bad = (dir / "missing-folder" / "input.cfg").string();
    testing::internal::CaptureStderr();
    vui_n64_binds_set(bad.c_str(), 0, 0, 0, 1, 4);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[launcher] cannot write " + bad), std::string::npos) << err;
    uint32_t kind = 0;
    int32_t value = 0;
    vui_n64_binds_get(bad.c_str(), 0, 0, 0, &kind, &value);
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(value, 4);
}

TEST_F(OtherStores, unreadable_files_are_left_alone_by_every_store) {
    // One row per store. The captureless lambdas convert to a plain function pointer, which lets
    // setters with different parameters share one loop. Where logs is false the message isn't
    // checked, just that the directory survives.
    struct Case {
        const char* name;
        void (*change)(const char* path);
        bool logs;
    };
    const Case cases[] = {
        {"nes.ini", [](const char* f) { vui_nes_binds_set(f, 0, 0, 4); }, false},
        {"prefs.ini", [](const char* f) { vui_gb_binds_set_slot(f, 0, 0, 4); }, true},
        {"settings.ini", [](const char* f) { vui_genesis_binds_set_key(f, 0, 0, 4); }, true},
        {"input.cfg", [](const char* f) { vui_n64_binds_set(f, 0, 0, 0, 1, 4); }, true},
    };
    for (const Case& c : cases) {
        // Each store starts empty here, but there is no reset after the last row. The N64 check
        // below the loop depends on that, since it reads the value still held in memory.
        reset_stores();
        const std::string f = at(c.name);
        std::filesystem::create_directory(f);  // exists, cannot be read as a file
        testing::internal::CaptureStderr();
        c.change(f.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(std::filesystem::is_directory(f)) << c.name;
        if (c.logs) {
            EXPECT_NE(err.find("[launcher] cannot write " + f), std::string::npos) << c.name << err;
        }
    }
    // The values still change in memory.
    uint32_t kind = 0;
    int32_t value = 0;
    // The default for this slot is 27, so 4 can only come from the set call made in the loop. The
    // path must be the one used there.
    vui_n64_binds_get(at("input.cfg").c_str(), 0, 0, 0, &kind, &value);
    EXPECT_EQ(value, 4);
}

// ---- NES keybinds.ini ----

TEST_F(OtherStores, new_nes_file_matches_byte_for_byte) {
    // Init alone creates the file when there is none; no set or save call is needed.
    vui_nes_binds_init(at("keybinds.ini").c_str());
    EXPECT_EQ(slurp(at("keybinds.ini")), kNesNewFile);
}

// Player numbers are zero-based here, so 3 is [player4]. Button indexes follow the launcher's rows
// and not the order of lines in the file: 0 is up and 4 is a.
TEST_F(OtherStores, nes_edits_single_lines_and_reads_players_three_and_four) {
    const std::string f = at("keybinds.ini");
    spit(f, "[player4]\nup = Q\n[zapper]\nmouse = YES\ncrosshair = on\n[gamepad1]\na = a,b\n");
    vui_nes_binds_init(f.c_str());
    EXPECT_EQ(vui_nes_binds_get(f.c_str(), 3, 0), 20u);
    // The file has no [player3] section, and the answer is 0. Players three and four thus start
    // unbound, without a set of default keys.
    EXPECT_EQ(vui_nes_binds_get(f.c_str(), 2, 0), 0u);
    // Both start at -1, a value the getter doesn't return here, so an output it failed to write
    // would be noticed.
    int mouse = -1, crosshair = -1;
    vui_nes_zapper_get(f.c_str(), &mouse, &crosshair);
    EXPECT_EQ(mouse, 1);
    // "YES" counts as true whatever its case, but "on" isn't accepted as a true word and reads as
    // 0.
    EXPECT_EQ(crosshair, 0);
    // Read after init on purpose: loading an older file may already add to it, and the lines that
    // follow check what was added and what was kept.
    const std::string text = slurp(f);
    // The camera section it lacked is added with the default names.
    EXPECT_NE(text.find("[camera]\nlook_up = Keypad 8\nlook_down = Keypad 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("toggle = Keypad 0\n"), std::string::npos);
    EXPECT_NE(text.find("[gamepad1]\na = a,b\n"), std::string::npos);
    vui_nes_binds_set(f.c_str(), 2, 4, 29);
    // Index 11 is the last camera key, toggle, and scancode 4 is A. The call after it swaps both
    // zapper flags, so each one has to survive the reload with a new value.
    vui_nes_camera_bind_set(f.c_str(), 11, 4);
    vui_nes_zapper_set(f.c_str(), 0, 1);
    reset_stores();
    vui_nes_binds_init(f.c_str());
    EXPECT_EQ(vui_nes_binds_get(f.c_str(), 2, 4), 29u);
    EXPECT_EQ(vui_nes_camera_bind_get(f.c_str(), 11), 4u);
    vui_nes_zapper_get(f.c_str(), &mouse, &crosshair);
    EXPECT_EQ(mouse, 0);
    EXPECT_EQ(crosshair, 1);
    // Setting one button for a player without a section creates that section. Scancode 29 is
    // written by its name, Z.
    EXPECT_NE(slurp(f).find("[player3]\na = Z\n"), std::string::npos);
}

// ---- Game Boy runtime_prefs.ini ----

TEST_F(OtherStores, game_boy_dedupe_keeps_the_users_choice) {
    // Each row names the slot that keeps the key and the slot that loses it. Actions are numbered
    // up, down, left, right, a, b, start, select, so a is 4 and select is 7.
    struct Case {
        const char* file;
        int kept_action, kept_slot, cleared_action, cleared_slot;
        uint32_t code;
    };
    // The three rules apply in this order. A key from the file beats a default, as in row one,
    // where a takes 82 and up loses it. Between two keys from the file, slot 0 beats slot 1:
    // select.0 wins over a.1 although select has the higher number. On equal slots the lower
    // action wins.
    const Case cases[] = {
        {"keyboard.a.0=key:82\n", 4, 0, 0, 0, 82},                         // a over up's default
        {"keyboard.a.1=key:5\nkeyboard.select.0=key:5\n", 7, 0, 4, 1, 5},  // slot 0 first
        {"keyboard.b.0=key:6\nkeyboard.a.0=key:6\n", 4, 0, 5, 0, 6},       // lower action
    };
    for (const Case& c : cases) {
        // All rows reuse one path, so without the reset the store could answer from the previous
        // row's text.
        reset_stores();
        const std::string f = at("runtime_prefs.ini");
        spit(f, c.file);
        vui_gb_binds_init(f.c_str());
        EXPECT_EQ(vui_gb_binds_get_slot(f.c_str(), c.kept_action, c.kept_slot), c.code) << c.file;
        EXPECT_EQ(vui_gb_binds_get_slot(f.c_str(), c.cleared_action, c.cleared_slot), 0u) << c.file;
        // Duplicates are resolved in memory. The file still holds the conflicting lines until
        // something is set.
        EXPECT_EQ(slurp(f), c.file);  // loading never writes
    }
}

// The writer owns just its keyboard lines. A line it recognises is rewritten where it stands, in
// its plain form without indentation or blanks around the equals sign; the missing ones follow
// after the last line, and foreign lines keep their text and place with LF endings.
TEST_F(OtherStores, game_boy_writes_its_lines_in_place_and_keeps_the_rest) {
    const std::string f = at("runtime_prefs.ini");
    spit(f, "# prefs\r\nscale=3\r\n  keyboard.up.0 = key:82\n\nvolume=7\n");
    vui_gb_binds_init(f.c_str());
    vui_gb_binds_set_slot(f.c_str(), 0, 1, 0);
    // Valid scancodes lie below SDL_NUM_SCANCODES, which is 512. The set is dropped and a keeps
    // its default 29, Z.
    vui_gb_binds_set_slot(f.c_str(), 4, 0, 600);  // too large, nothing
    EXPECT_EQ(vui_gb_binds_get_slot(f.c_str(), 0, 1), 0u);
    EXPECT_EQ(vui_gb_binds_get_slot(f.c_str(), 4, 0), 29u);
    std::string want = "# prefs\nscale=3\nkeyboard.up.0=key:82\n\nvolume=7\n";
    const char* names[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
    // Default scancodes per action, slot 0 then slot 1. The first cell is empty because
    // keyboard.up.0 is already in the text above, and its neighbour is none because the test
    // cleared it.
    const char* values[8][2] = {{"", "none"},        {"key:81", "key:22"}, {"key:80", "key:4"},
                                {"key:79", "key:7"}, {"key:29", "key:13"}, {"key:27", "key:14"},
                                {"key:40", "none"},  {"key:42", "key:229"}};
    // Skips action 0 slot 0 alone, which leaves fifteen lines to append in action order, both
    // slots of one action next to each other.
    for (int a = 0; a < 8; ++a)
        for (int s = 0; s < 2; ++s)
            if (a || s)
                want += std::string("keyboard.") + names[a] + "." + char('0' + s) + "=" + values[a][s] + "\n";
    EXPECT_EQ(slurp(f), want);
    // A key moves: it leaves every other slot.
    vui_gb_binds_set(f.c_str(), 4, 82);
    // 82 was in up's slot 0 and slot 1 was cleared earlier, so up is now wholly unbound. After the
    // reload it must stay so; without a written none, the default 82 would come back.
    EXPECT_EQ(vui_gb_binds_get(f.c_str(), 0), 0u);
    reset_stores();
    vui_gb_binds_init(f.c_str());
    EXPECT_EQ(vui_gb_binds_get(f.c_str(), 4), 82u);
    EXPECT_EQ(vui_gb_binds_get(f.c_str(), 0), 0u);
}

// ---- Genesis settings.ini ----

TEST_F(OtherStores, genesis_pad_values_are_read_by_their_prefix) {
    // Expected decoding of one pad value: kind 0 is unbound, 1 a button, 2 an axis. The sign is
    // used for axes and is 0 otherwise.
    struct Case {
        const char* value;
        int32_t kind, index, sign;
    };
    // An axis without a suffix is positive and ":-" makes it negative. A word with no known
    // prefix, such as trigger, ends as unbound and doesn't fall back to a default.
    const Case cases[] = {{"axis:5", 2, 5, 1},
                          {"axis:2:-", 2, 2, -1},
                          {"button:7", 1, 7, 0},
                          {"none", 0, 0, 0},
                          {"trigger", 0, 0, 0}};
    for (const Case& c : cases) {
        reset_stores();
        const std::string f = at("settings.ini");
        // The key line has two blanks before a negative number. It must arrive as -7, so the
        // reader skips the blanks and keeps the sign.
        spit(f, std::string("[input.p1]\npad.Start = ") + c.value + "\nkey.A =  -7\n");
        vui_genesis_binds_init(f.c_str());
        // The odd start values force the getter to write all three outputs, also for an unbound
        // button, where each must become 0.
        int32_t kind = -9, index = -9, sign = -9;
        vui_genesis_binds_get_pad(f.c_str(), 0, 7, &kind, &index, &sign);
        EXPECT_EQ(kind, c.kind) << c.value;
        EXPECT_EQ(index, c.index) << c.value;
        EXPECT_EQ(sign, c.sign) << c.value;
        EXPECT_EQ(vui_genesis_binds_get_key(f.c_str(), 0, 4), -7);
    }
}

// Full set of player 2 lines in the order the writer uses, twelve keys and then twelve pad inputs.
// Just the key for A varies, as the tests change it; its default is 17, N.
std::string genesis_p2_lines(int a_key) {
    return "key.Up = 12\nkey.Down = 14\nkey.Left = 13\nkey.Right = 15\nkey.A = " + std::to_string(a_key) +
           "\nkey.B = 16\nkey.C = 54\nkey.Start = 229\nkey.X = 24\nkey.Y = 18\nkey.Z = 19\nkey.Mode = 56\n"
           "pad.Up = button:11\npad.Down = button:12\npad.Left = button:13\npad.Right = button:14\n"
           "pad.A = button:1\npad.B = button:0\npad.C = button:2\npad.Start = button:6\npad.X = button:3\n"
           "pad.Y = button:9\npad.Z = button:10\npad.Mode = button:4\n";
}

TEST_F(OtherStores, genesis_appends_a_missing_section_and_keeps_the_rest) {
    const std::string f = at("settings.ini");
    spit(f, "[video]\r\nscale = 2\r\n[input.p1]\nkey.A = 9\n");
    // No init comes first, so the set call has to load the existing file itself. Otherwise the
    // [video] lines and player 1's key would be missing from the result.
    vui_genesis_binds_set_key(f.c_str(), 1, 4, 30);
    // The new section is complete although one key was set, and a blank line separates it from the
    // text before. Player 1's short section isn't filled up, because the write concerns player 2.
    EXPECT_EQ(slurp(f), "[video]\nscale = 2\n[input.p1]\nkey.A = 9\n\n[input.p2]\n" + genesis_p2_lines(30));
    reset_stores();
    EXPECT_EQ(vui_genesis_binds_get_key(f.c_str(), 1, 4), 30);
    EXPECT_EQ(vui_genesis_binds_get_key(f.c_str(), 0, 4), 9);
}

TEST_F(OtherStores, genesis_inserts_missing_lines_after_the_last_one_of_the_section) {
    const std::string f = at("settings.ini");
    // The blank line and [audio] after the section are the point here: new lines must go directly
    // after key.Up, before the blank, or they would end up in the wrong section.
    spit(f, "[input.p2]\nkey.Up = 12\n\n[audio]\nrate = 48000\n");
    // Any negative sign is reduced to the "-" suffix, so -3 is written as "axis:5:-".
    vui_genesis_binds_set_pad(f.c_str(), 1, 7, 2, 5, -3);
    std::string lines = genesis_p2_lines(17);
    // 20 is the length of "pad.Start = button:6", so the replacement leaves the newline after it
    // in place.
    lines.replace(lines.find("pad.Start = button:6"), 20, "pad.Start = axis:5:-");
    EXPECT_EQ(slurp(f), "[input.p2]\n" + lines + "\n[audio]\nrate = 48000\n");
}

// ---- N64 input.cfg ----

TEST_F(OtherStores, n64_file_lists_the_slots_in_order_after_its_header) {
    const std::string f = at("input.cfg");
    // Changes A from 27 to 4, which also makes the store write the file. STICK_LEFT has key 4 as
    // well and keeps it: unlike the Game Boy store, this one lets two inputs share a key.
    vui_n64_binds_set(f.c_str(), 0, 0, 0, 1, 4);
    EXPECT_EQ(slurp(f), std::string(kN64Header) + kN64Defaults);
}

// Input numbers follow the order of the file: A is 0, B is 1, Z is 2, L is 8 and R is 9.
TEST_F(OtherStores, n64_reader_rules) {
    const std::string f = at("input.cfg");
    // A slot 0 line empties the other slots of its input before it is stored. Z therefore loses
    // both the default Space and the 6 read one line earlier, and ends with 7 alone. Rejected
    // lines leave the default in force, as for A, which stays at 27.
    spit(f, std::string(kN64Header) +
                "kb.Z.1=key:6\n"  // before its slot 0: cleared by the next line
                "kb.Z.0=key:7\n"
                "kb.A.0= key:9\n"   // blank after '=': skipped
                "kb.B.0 =key:10\n"  // blank before '=': taken
                "kb.L.2=key:11\n"   // slot out of range
                "joy.R.0=key:12\n"  // unknown device
                "pad.A.0=joybtn:3\n"
                "pad.B.0=none\n");
    struct Want {
        int device, input, slot;
        uint32_t kind;
        int32_t value;
    };
    // An unbound slot is reported as kind 0 with value -1. The joybtn line shows a further kind,
    // 5, which the file header doesn't list.
    const Want want[] = {{0, 2, 0, 1, 7},  {0, 2, 1, 0, -1}, {0, 0, 0, 1, 27}, {0, 1, 0, 1, 10},
                         {0, 8, 0, 1, 20}, {0, 9, 0, 1, 8},  {1, 0, 0, 5, 3},  {1, 1, 0, 0, -1}};
    for (const Want& w : want) {
        // 99 is neither an expected kind nor an expected value, so an output left untouched fails
        // the row.
        uint32_t kind = 99;
        int32_t value = 99;
        vui_n64_binds_get(f.c_str(), w.device, w.input, w.slot, &kind, &value);
        EXPECT_EQ(kind, w.kind) << w.device << " " << w.input << " " << w.slot;
        EXPECT_EQ(value, w.value) << w.device << " " << w.input << " " << w.slot;
    }
}

// Slot 0 and slot 1 are stored as unbound in different ways. A missing slot 0 line would bring the
// default back, so "none" has to be written for it.
TEST_F(OtherStores, n64_unbound_slots_survive_a_reload) {
    const std::string f = at("input.cfg");
    vui_n64_binds_set(f.c_str(), 0, 2, 1, 0, -1);  // Z slot 1 (default Space)
    vui_n64_binds_set(f.c_str(), 1, 0, 0, 0, -1);  // pad A slot 0 (default button 0)
    const std::string text = slurp(f);
    EXPECT_NE(text.find("\npad.A.0=none\npad.B.0=button:1\n"), std::string::npos) << text;
    // Slot 1 can be left out, because reading kb.Z.0 clears it anyway. The two rules belong
    // together: if the reader stopped clearing, Space would return after a reload.
    EXPECT_EQ(text.find("kb.Z.1="), std::string::npos);
    reset_stores();
    uint32_t kind = 9;
    int32_t value = 9;
    vui_n64_binds_get(f.c_str(), 0, 2, 1, &kind, &value);
    EXPECT_EQ(kind, 0u);
    vui_n64_binds_get(f.c_str(), 1, 0, 0, &kind, &value);
    EXPECT_EQ(kind, 0u);
    EXPECT_EQ(value, -1);
    vui_n64_binds_get(f.c_str(), 0, 2, 0, &kind, &value);
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(value, 225);
}

TEST_F(OtherStores, n64_labels) {
    struct Case {
        uint32_t kind;
        int32_t value;
        const char* text;
    };
    // Numbers outside the name tables still get a usable text: button 20 becomes "Button" and axis
    // 9 becomes "Axis+". Kind 0 and unknown kinds give an em dash, spelled here as its three UTF-8
    // bytes.
    const Case cases[] = {{3, 4, "LT"},          {2, 20, "Button"}, {2, 13, "D-Pad Left"},
                          {4, 1, "L-Stick Up"},  {3, 9, "Axis+"},   {5, 2, "Btn 2"},
                          {7, 1, "Axis 1-"},     {1, 4, "A"},       {0, -1, "\xE2\x80\x94"},
                          {9, 0, "\xE2\x80\x94"}};
    for (const Case& c : cases) {
        char out[32];
        vui_n64_binds_label(c.kind, c.value, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.kind << " " << c.value;
    }
    // Room for two characters and the terminator, so the longer label is cut to "L-" and still
    // ends properly.
    char tiny[3];
    vui_n64_binds_label(4, 0, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "L-");
}

// ---- facade rows ----

class OtherFacade : public OtherStores {
protected:
    // Builds a model once and lets each test choose its system later through use(). The system
    // name given here merely yields a valid profile to start from.
    void SetUp() override {
        OtherStores::SetUp();
        model = std::make_unique<LauncherModel>();
        // Zero-initialised, so the fields not set below are null or 0.
        VantoLauncherCGameInfo gi{};
        gi.system_name = "PLAYSTATION";
        gi.player_count = 2;
        launcher_model_init(model.get(), nullptr, &gi, nullptr);
        // A copy, because use() changes the id and must not alter the profile the model was given.
        // The copy is connected to the model when use() runs.
        profile = *model->profile;
        // The two-player store of these rows lives in the working folder.
        old_cwd = std::filesystem::current_path();
        // Tests that pass no keybinds path make the two-player store use keybinds.ini in the
        // current directory. Without the change of directory they would read and write wherever
        // the test program was started.
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override {
        // Done before the temporary folder is destroyed, so the process doesn't stay in a
        // directory that is about to go, and the next test starts from a usable one.
        std::filesystem::current_path(old_cwd);
        OtherStores::TearDown();
    }
    // Loads the bindings for one system as the launcher would. Only the pointer to id is stored,
    // so it must outlive the test's use of the model; the callers pass literals. Standard output
    // is captured to keep the stores' messages out of the test log.
    void use(const char* id, const char* keybinds) {
        profile.id = id;
        model->profile = &profile;
        testing::internal::CaptureStdout();
        launcher_binds_load(model.get(), cfg.c_str(), keybinds ? at(keybinds).c_str() : nullptr);
        testing::internal::GetCapturedStdout();
    }
    // The index p is zero-based, while the facade calls take players from 1. Source 2 selects a
    // gamepad, and the GUID is cut to 39 characters plus the terminator.
    void gamepad(int p, const char* guid) {
        model->settings.player_source[p] = 2;
        std::snprintf(model->settings.pad_guid[p], 40, "%s", guid);
    }
    std::unique_ptr<LauncherModel> model;
    SystemProfile profile{};
    std::filesystem::path old_cwd;
    // Initialised from the base class's folder, which is already built when the members of this
    // class are.
    const std::string cfg = at("config.ini");
};

TEST_F(OtherFacade, snes_button_a_takes_the_seventh_token) {
    use("snes", nullptr);
    // Arguments are player, launcher row, kind, index and sign. Row 4 is A, but config.ini lists
    // select and start before the face buttons, so A is the seventh token. SDL button 1 is B,
    // hence the B in that place and the default A after it.
    launcher_binds_set_pad_button(model.get(), 1, 4, 1, 1, 0);
    EXPECT_NE(slurp(cfg).find(
                  "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"),
              std::string::npos)
        << slurp(cfg);
    EXPECT_STREQ(model->pad_labels[0][4], "B");
    EXPECT_STREQ(model->pad_labels[0][0], "D-Pad Up");
    // Some inputs have no name in this format. They must leave the file byte for byte as it was,
    // so it is compared as a whole with a copy taken before.
    const std::string before = slurp(cfg);
    launcher_binds_set_pad_button(model.get(), 1, 5, 2, 4, -1);  // negative half of axis 4
    launcher_binds_set_pad_button(model.get(), 1, 5, 1, 15, 0);  // no token for button 15
    EXPECT_EQ(slurp(cfg), before);
    // Y now appears twice in the list. The order line may hold one pad button for two SNES
    // buttons, and the earlier holder isn't cleared.
    launcher_binds_set_pad_button(model.get(), 1, 4, 1, 3, 0);  // A onto the pad's Y
    EXPECT_NE(slurp(cfg).find(
                  "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, Y, A, Y, X, Lb, Rb\n"),
              std::string::npos);
    EXPECT_STREQ(model->pad_labels[0][4], "Y");
    // Axis 5 is the right trigger and its positive half has the token R2. Player 2 has a separate
    // key, ControlsP2, and row 9 is the last token of the list.
    launcher_binds_set_pad_button(model.get(), 2, 9, 2, 5, 1);  // R takes R2 for player 2
    EXPECT_NE(slurp(cfg).find(
                  "ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, R2"),
              std::string::npos);
    EXPECT_STREQ(model->pad_labels[1][9], "R2");
}

TEST_F(OtherFacade, snes_short_controls_line_keeps_the_remaining_defaults) {
    // The section name is in lower case, the third token is empty, and a remark follows the list.
    // Five tokens are given, so the other seven come from the defaults.
    spit(cfg, "[gamepadmap]\nControlsP2 = X\nControls = A, b, , L1, Guide # mine\n");
    use("snes", nullptr);
    char tokens[12][48];
    other_binds_snes_order(0, tokens);
    // The empty token is kept as empty and doesn't pull the later ones forward. Tokens keep the
    // spelling of the file, as "b" shows, and the remark is cut off.
    const char* want[12] = {"A", "b", "", "L1", "Guide", "Start", "B", "A", "Y", "X", "Lb", "Rb"};
    for (int t = 0; t < 12; ++t) EXPECT_STREQ(tokens[t], want[t]) << t;
    EXPECT_STREQ(model->pad_labels[0][0], "A");
    EXPECT_STREQ(model->pad_labels[0][2], "(unbound)");
    EXPECT_STREQ(model->pad_labels[0][3], "L1");
    // Row 11 reads the fifth token, index 4. Rows and tokens have different orders, so an
    // untranslated row would show Rb here.
    EXPECT_STREQ(model->pad_labels[0][11], "Guide");
    EXPECT_STREQ(model->key_labels[0][4], "X");  // UI A onto the store's a
    EXPECT_STREQ(model->key_labels[0][0], "Up");
}

TEST_F(OtherFacade, snes_profiles_save_apply_rename_and_delete) {
    const char guid[] = "03000000aabbccdd";
    gamepad(0, guid);
    spit(cfg, std::string("[Controller.") + guid + "]\n; old\nControls = A, B\nName = Pad One\n");
    use("snes", nullptr);
    // 55 is neither the default nor in the file. Reading 10 afterwards proves that a profile
    // without a dead zone sets the default instead of leaving the old value.
    model->settings.deadzone[0] = 55;
    launcher_binds_apply_snes_pad_profile(model.get(), 1);
    EXPECT_EQ(model->settings.deadzone[0], 10);  // no Deadzone key
    EXPECT_STREQ(model->player_pad_name[0], "Pad One");
    // Applying copies the profile's list as it stands, two tokens long, into a [GamepadMap]
    // section that the file didn't have.
    EXPECT_NE(slurp(cfg).find("[GamepadMap]\nControls = A, B\n"), std::string::npos) << slurp(cfg);
    EXPECT_EQ(launcher_binds_snes_profile_exists(model.get(), 1), 1);

    // The name goes into a line-based file, so control characters are dropped; a line break would
    // otherwise start a new line there. Brackets inside a line do no harm and stay.
    launcher_binds_rename_snes_gamepad(model.get(), 1, "Left\r\n[Pad]\x01");
    EXPECT_STREQ(model->player_pad_name[0], "Left[Pad]");
    EXPECT_NE(slurp(cfg).find("Name = Left[Pad]\nNameCustom = 1\n"), std::string::npos) << slurp(cfg);

    // Above the range, and stored as 100. Saving also completes the two-token list to twelve, so
    // A, B is followed by the defaults from DpadLeft on.
    model->settings.deadzone[0] = 250;
    launcher_binds_save_snes_gamepad(model.get(), 1);
    std::string text = slurp(cfg);
    EXPECT_NE(text.find("Controls = A, B, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Deadzone = 100\n"), std::string::npos) << text;

    // Deleting empties the keys but leaves the section and its comment line in the file. A profile
    // counts as existing by its values, which is why the check at the end gives 0 although the
    // header is still there.
    launcher_binds_delete_snes_gamepad(model.get(), 1);
    text = slurp(cfg);
    EXPECT_NE(text.find(std::string("[Controller.") + guid +
                        "]\n; old\nControls = \nName = \nNameCustom = 0\nDeadzone = \n"),
              std::string::npos)
        << text;
    EXPECT_EQ(launcher_binds_snes_profile_exists(model.get(), 1), 0);
}

// Both players want a gamepad but have no GUID yet. Each gets the next connected pad that has one
// and isn't taken.
TEST_F(OtherFacade, snes_hydrate_gives_each_player_a_different_pad) {
    gamepad(0, "");
    gamepad(1, "");
    spit(cfg, "[Controller.bbbb]\nName = Saved B\nDeadzone = 30\n");
    use("snes", nullptr);
    LauncherGamepadInfo pads[3] = {};
    // Has no GUID, so it can't be tied to a profile and is passed over, although it comes first.
    pads[0] = {5, "No Id", "", 0, 0};
    pads[1] = {6, "First", "aaaa", 0, 0};
    // The upper-case GUID must find the lower-case section [Controller.bbbb], and the saved name
    // there wins over the one reported with the pad.
    pads[2] = {7, "Second\n", "BBBB", 0, 0};
    launcher_binds_hydrate_snes_pad_names(model.get(), pads, 3);
    EXPECT_STREQ(model->settings.pad_guid[0], "aaaa");
    EXPECT_STREQ(model->settings.pad_guid[1], "bbbb");
    EXPECT_STREQ(model->player_pad_name[0], "First");
    // 6 is the first number of the chosen pad's entry, so the player refers to the right device
    // and not to a position in the array.
    EXPECT_EQ(model->player_pad_index[0], 6);
    EXPECT_STREQ(model->player_pad_name[1], "Saved B");
    EXPECT_EQ(model->settings.deadzone[1], 30);
    EXPECT_EQ(model->settings.deadzone[0], 10);
}

TEST_F(OtherFacade, default_store_rows_for_other_ids) {
    use("gba", nullptr);
    // Row 6 must be translated to store index 4. Start sits at store index 6, so the check for 40,
    // Return, further down would catch a row used without translation.
    launcher_binds_set_button(model.get(), 1, 6, 20);   // UI L onto the store's l
    launcher_binds_set_button(model.get(), 1, 10, 21);  // beyond gba's ten
    launcher_binds_set_button(model.get(), 3, 0, 21);   // no player 3
    EXPECT_EQ(vantoui_keybinds_get_button(1, 4), 20u);
    EXPECT_EQ(vantoui_keybinds_get_button(1, 6), 40u);
    EXPECT_STREQ(model->key_labels[0][6], "Q");
    EXPECT_NE(slurp(at("keybinds.ini"))
                  .find("[player1]\na       = X\nb       = Z\nx       = S\ny       = A\nl       = Q\n"),
              std::string::npos);
    launcher_binds_reset_player(model.get(), 1);
    EXPECT_STREQ(model->key_labels[0][6], "C");
}

TEST_F(OtherFacade, game_boy_has_player_one_only) {
    use("gbc", "runtime_prefs.ini");
    // A marker text that a relabelling would overwrite. It has to survive the set, the reset and
    // the refresh for a player this system doesn't have.
    std::snprintf(model->key_labels[1][0], 32, "%s", "mark");
    launcher_binds_set_button_slot(model.get(), 2, 0, 0, 20);
    launcher_binds_reset_player(model.get(), 2);
    launcher_binds_refresh(model.get());
    EXPECT_STREQ(model->key_labels[1][0], "mark");
    // Neither the load nor the ignored calls may create the file; it appears with the first real
    // change.
    EXPECT_FALSE(std::filesystem::exists(at("runtime_prefs.ini")));
    // Slot 1 is shown in the alternative labels, so the main label of the same row stays at Up.
    launcher_binds_set_button_slot(model.get(), 1, 0, 1, 20);
    EXPECT_STREQ(model->alt_key_labels[0][0], "Q");
    EXPECT_STREQ(model->key_labels[0][0], "Up");
    EXPECT_NE(slurp(at("runtime_prefs.ini")).find("keyboard.up.1=key:20\n"), std::string::npos);
}

TEST_F(OtherFacade, n64_key_binds_relabel_all_players) {
    use("n64", "input.cfg");
    // The file has one keyboard map, not one per player. A change made for player 3 therefore has
    // to appear in the labels of all eight.
    launcher_binds_set_button(model.get(), 3, 0, 4);
    for (int p = 0; p < 8; ++p) EXPECT_STREQ(model->key_labels[p][0], "A") << p;
    launcher_binds_set_field(model.get(), 2, 1, 0, 1, 5);  // a key: device 0 whatever the source
    EXPECT_STREQ(model->key_labels[7][1], "B");
    gamepad(0, "0300000012345678");
    // A pad input goes to the shared pad line in input.cfg. The profiles keyed by GUID live in
    // input.ini, in the same folder.
    launcher_binds_set_pad_button(model.get(), 1, 2, 2, 5, 1);
    const std::string text = slurp(at("input.cfg"));
    EXPECT_NE(text.find("kb.A.0=key:4\nkb.B.0=key:5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("pad.Z.0=axis+:5\n"), std::string::npos) << text;
    EXPECT_TRUE(std::filesystem::exists(at("input.ini")));
    EXPECT_STREQ(other_binds_n64_pad_path(), at("input.ini").c_str());
    // Without a GUID there is no pad to store the input for, so the call leaves input.cfg
    // unchanged.
    launcher_binds_set_pad_button(model.get(), 2, 2, 1, 0, 0);  // player 2 has no GUID
    EXPECT_EQ(slurp(at("input.cfg")), text);
}

TEST_F(OtherFacade, nes_rows_and_the_assist_rule) {
    use("nes", "keybinds.ini");
    EXPECT_EQ(model->zapper_mouse, 1);
    EXPECT_STREQ(model->camera_labels[0], "Keypad 8");
    EXPECT_STREQ(model->key_labels[1][4], "K");
    launcher_binds_set_camera(model.get(), 11, 4);
    EXPECT_STREQ(model->camera_labels[11], "A");
    // Takes no model, so the file is checked instead. The "# Show" in the expected text proves
    // that the line was changed in place, with the comment after it untouched.
    launcher_binds_set_zapper(0, 0);
    EXPECT_NE(slurp(at("keybinds.ini")).find("mouse = false\n# Show"), std::string::npos);
    launcher_binds_reset_camera(model.get());
    EXPECT_STREQ(model->camera_labels[11], "Keypad 0");

    // Starts the second half from nothing: the stores are cleared and the file is deleted, so a
    // file found at the end could only have been made by the calls below.
    reset_stores();
    std::remove(at("keybinds.ini").c_str());
    // With the assist offered, the zapper flags don't come from keybinds.ini. The settings -1 and
    // 0 turn into 0 and 1, so they aren't copied across unchanged.
    model->assist_offered = 1;
    model->settings.zapper_mouse = -1;
    model->settings.zapper_crosshair = 0;
    std::snprintf(model->camera_labels[3], 32, "%s", "mark");
    use("nes", "keybinds.ini");
    EXPECT_EQ(model->zapper_mouse, 0);
    EXPECT_EQ(model->zapper_crosshair, 1);
    // In this mode neither the camera call nor the button call may touch the file, and the marker
    // shows that the camera labels aren't refreshed either.
    launcher_binds_set_camera(model.get(), 3, 4);
    launcher_binds_set_button(model.get(), 1, 0, 4);
    EXPECT_STREQ(model->camera_labels[3], "mark");
    EXPECT_FALSE(std::filesystem::exists(at("keybinds.ini")));
}

TEST_F(OtherFacade, genesis_rows_label_keys_and_pad_inputs) {
    use("genesis", "settings.ini");
    // Player 2's default for up is scancode 12, I.
    EXPECT_STREQ(model->key_labels[1][0], "I");
    EXPECT_STREQ(model->pad_labels[0][4], "b");
    // The label is SDL's axis name followed by the sign of the chosen half.
    launcher_binds_set_pad_button(model.get(), 1, 7, 2, 5, -1);
    EXPECT_STREQ(model->pad_labels[0][7], "righttrigger-");
    launcher_binds_set_pad_button(model.get(), 1, 7, 0, 0, 0);
    EXPECT_STREQ(model->pad_labels[0][7], "(unbound)");
    launcher_binds_set_button(model.get(), 2, 4, 4);
    EXPECT_STREQ(model->key_labels[1][4], "A");
    launcher_binds_reset_player(model.get(), 2);
    EXPECT_STREQ(model->key_labels[1][4], "N");
    launcher_binds_set_button(model.get(), 3, 4, 4);  // only two players
    EXPECT_EQ(slurp(at("settings.ini")).find("[input.p3]"), std::string::npos);
}

}  // namespace

namespace {

// Two players share one GUID, so what is done to the pad through player 1 must also reach player
// 3.
TEST_F(OtherFacade, n64_pad_profiles_save_rename_and_delete) {
    const char guid[] = "0300000011223344556677889900aabb";
    use("n64", "input.cfg");
    gamepad(0, guid);
    gamepad(2, guid);
    // Above the range; the profile stores 100.
    model->settings.deadzone[0] = 140;
    launcher_binds_save_n64_gamepad(model.get(), 1);
    const char* pads = other_binds_n64_pad_path();
    char generated[64];
    launcher_binds_generated_pad_name(guid, generated, sizeof generated);
    // No name was known for the pad when it was saved, so the one generated from its GUID is
    // shown.
    EXPECT_STREQ(model->player_pad_name[0], generated);
    ASSERT_EQ(vui_n64_pad_binds_known_count(pads), 1);
    EXPECT_EQ(vui_n64_pad_binds_deadzone(pads, guid), 100);

    // The tab and the line break are removed before the name is stored, and the name is marked as
    // custom.
    launcher_binds_rename_n64_gamepad(model.get(), 1, "My\tPad\n");
    EXPECT_STREQ(model->player_pad_name[0], "MyPad");
    EXPECT_EQ(vui_n64_pad_binds_name_is_custom(pads, guid), 1);
    EXPECT_EQ(slurp(pads).find("My\t"), std::string::npos);

    // Both players that used the pad lose their GUID and go to source 1. A player left on a
    // deleted profile would point to a pad the store no longer knows.
    launcher_binds_delete_n64_gamepad(model.get(), 1);
    for (int p : {0, 2}) {
        EXPECT_EQ(model->settings.player_source[p], 1) << p;
        EXPECT_STREQ(model->settings.pad_guid[p], "") << p;
    }
    EXPECT_EQ(vui_n64_pad_binds_known_count(pads), 0);
}

}  // namespace
