// keybinds.ini: default file, reader rules, name resolution, held tests,
// setters and suppression.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <vector>
#include <sstream>

#include <SDL2/SDL.h>

#include "host/psx_keybinds.h"
#include "support/hostile_files.h"
#include "support/test_paths.h"
#include "support/test_files.h"

namespace {

using karvo_test::slurp;

// The bindings, suppression marks and mouse mask are global to the process, so the fixture resets
// the players before and after each test. Tests pass their own key array and a forced mouse mask,
// which keeps real devices out of the results.
class Keybinds : public ::testing::Test {
protected:
    void SetUp() override {
        for (int p = 1; p <= 5; ++p) psx_keybinds_reset_player(p);
        // Codes 0 to 511 are keys and 513 to 517 are the five mouse buttons, so 518 covers the
        // whole range.
        for (int c = 0; c < 518; ++c) psx_keybinds_release_control(1, c);
        std::memset(keys, 0, sizeof keys);
        psx_keybinds_set_mouse_mask_for_tests(0);
    }
    void TearDown() override {
        psx_keybinds_set_mouse_mask_for_tests(-1);
        for (int p = 1; p <= 5; ++p) psx_keybinds_reset_player(p);
    }
    void load(const std::string& text) {
        {
            // The braces close the stream, which writes the text to disk before psx_keybinds_init
            // reads it.
            std::ofstream(dir / "keybinds.ini") << text;
        }
        // The function takes the path of input.ini and looks for keybinds.ini beside it.
        psx_keybinds_init((dir / "input.ini").string().c_str());
    }
    karvo_test::TempDir dir;
    uint8_t keys[512];
};

TEST_F(Keybinds, default_file_byte_for_byte) {
    // The folder is new and empty, so this call has to write the default file.
    psx_keybinds_init((dir / "input.ini").string().c_str());
    const std::string golden = slurp(karvo_test::source_dir() / "tests/host/golden/keybinds_default.ini");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(slurp(dir / "keybinds.ini"), golden);
    // The arrows drive the d-pad and the left stick.
    keys[SDL_SCANCODE_UP] = 1;
    // Up is bit 0x0010, and a pressed button is a 0 bit. Player 3 shows that the default keys are
    // not limited to player 1.
    EXPECT_EQ(psx_keybinds_pad_word(keys, 3) & 0xFFFF, 0xFFFF & ~0x0010);
    uint8_t st[4] = {128, 128, 128, 128};
    psx_keybinds_sticks(keys, 3, st);
    EXPECT_EQ(st[1], 0);
    EXPECT_EQ(st[0], 128);
}

TEST_F(Keybinds, path_derivation) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {{nullptr, "keybinds.ini"},          {"", "keybinds.ini"},
                 {"/a/b/input.ini", "/a/b/keybinds.ini"}, {"/a/b/", "/a/b/keybinds.ini"},
                 {"/a/b", "/a/b/keybinds.ini"},      {"input.ini", "keybinds.ini"},
                 {"C:\\x\\input.ini", "C:\\x\\keybinds.ini"}};
    for (const auto& c : cases) {
        // Only the derived path matters here; load from a folder that holds a file.
        psx_keybinds_init(c.in);
        // The last part of /a/b/input.ini is replaced, while /a/b is taken as a folder. Both slash
        // styles work, and null or empty input gives a plain relative name.
        EXPECT_STREQ(psx_keybinds_path(), c.want) << (c.in ? c.in : "(null)");
    }
    // Relative paths can leave a file in the working directory. Where a backslash is an ordinary
    // character, the Windows path is one too.
    std::remove("keybinds.ini");
    std::remove("C:\\x\\keybinds.ini");
}

TEST_F(Keybinds, name_resolution_table) {
    struct Case {
        const char* name;
        // Keys resolve to their SDL scancode and mouse buttons to 512 plus the button number, so
        // Mouse1 is 513. Names ignore case, and 0 stands for both "none" and an unknown name.
        int32_t code;
    } cases[] = {{"X", 27},           {"x", 27},          {"Return", 40},      {"enter", 40},
                 {"rshift", 229},     {"Right Shift", 229}, {"lctrl", 224},     {"esc", 41},
                 {"Mouse1", 513},     {"mouse5", 517},    {"mouse6", 0},       {"LMB", 513},
                 {"mouse right", 515}, {"Mouse X2", 517}, {"none", 0},         {"", 0},
                 {"no such key", 0},  {"Backspace", 42}};
    for (const auto& c : cases) EXPECT_EQ(psx_keybinds_resolve_name(c.name), c.code) << c.name;
}

TEST_F(Keybinds, reader_rules) {
    load("[Player1]\ncross = B\n"
         "[player2]\n"
         "Cross = X, Mouse1\n"
         "start = enter\n"
         "select = rshift\n"
         "circle = mouse right\n"
         "this line has no equals sign\n"
         "bogus = Q\n"
         "[player9]\ncross = C\n"
         "[player3]\ncross = X, Mouse1\ncross = X\n"
         "[player4]\ncross = nosuchkey\n");
    // Still the default X. It also shows that the section for player 9 did not end up in player 1,
    // since C would be 6.
    EXPECT_EQ(psx_keybinds_get_button(1, 4), 27);  // capitalised header ignored
    EXPECT_EQ(psx_keybinds_get_button(2, 4), 27);
    EXPECT_EQ(psx_keybinds_get_button_alt(2, 4), 513);
    EXPECT_EQ(psx_keybinds_get_button(2, 14), 40);
    EXPECT_EQ(psx_keybinds_get_button(2, 15), 229);
    EXPECT_EQ(psx_keybinds_get_button(2, 5), 515);
    EXPECT_EQ(psx_keybinds_get_button_alt(3, 4), 0);  // a line without alternate clears it
    // A name that resolves to nothing unbinds the row; the default does not come back.
    EXPECT_EQ(psx_keybinds_get_button(4, 4), 0);
    psx_keybinds_set_mouse_mask_for_tests(1);  // left button
    // Bit 0x4000 is Cross. The left button presses it for player 2 through the alternate, but not
    // for player 3, whose second line removed it.
    EXPECT_EQ(psx_keybinds_pad_word(keys, 2) & 0x4000, 0);
    EXPECT_EQ(psx_keybinds_pad_word(keys, 3) & 0x4000, 0x4000);
}

TEST_F(Keybinds, all_primaries_unbound_restores_defaults) {
    std::string t = "[player1]\n";
    // Unbinds the primary of all 24 rows by their file names. A player left with no primary at all
    // gets the defaults back, here X for Cross and Up for row 0.
    for (int r = 0; r < 24; ++r) t += std::string(psx_keybinds_button_name(r)) + " = None\n";
    load(t);
    EXPECT_EQ(psx_keybinds_get_button(1, 4), 27);
    EXPECT_EQ(psx_keybinds_get_button(1, 0), 82);
}

TEST_F(Keybinds, long_line_is_dropped_without_binding) {
    // The overlong line must not disturb the one after it, so square = C is checked as well.
    std::string t = "[player1]\ncross = " + std::string(300, 'Z') + "\nsquare = C\n";
    t += "circle = " + std::string(250, ' ') + "Q, " + std::string(40, ' ') + "W\n";
    load(t);
    EXPECT_EQ(psx_keybinds_get_button(1, 6), 6);   // C
    EXPECT_EQ(psx_keybinds_get_button(1, 4), 0);   // the long value names no key
}

TEST_F(Keybinds, setters_keep_one_slot_per_code) {
    // 22 is S, the default for Circle. A code may sit in one slot per player, so each setter first
    // removes it from the others.
    psx_keybinds_set_button(1, 4, 22);  // S onto cross takes it off circle
    EXPECT_EQ(psx_keybinds_get_button(1, 5), 0);
    psx_keybinds_set_button_alt(1, 6, 22);  // and onto square's alternate takes it off cross
    EXPECT_EQ(psx_keybinds_get_button(1, 4), 0);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 6), 22);
    psx_keybinds_set_button(1, 6, 22);  // primary of the same row clears its own alternate
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 6), 0);
    EXPECT_EQ(psx_keybinds_get_button(1, 6), 22);
    EXPECT_EQ(psx_keybinds_get_button(2, 5), 22);  // other players untouched
    psx_keybinds_set_button_alt(9, 3, 44);          // a bad player writes player 1
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 3), 44);
    EXPECT_EQ(psx_keybinds_get_button_alt(9, 3), 44);
    // Reading a primary for a bad player gives 0 and not player 1's Right key, unlike the
    // alternate above.
    EXPECT_EQ(psx_keybinds_get_button(9, 3), 0);
    EXPECT_STREQ(psx_keybinds_button_label(4), "Cross (X)");
    // Valid rows are 0 to 23, so 24 is the first one past the end.
    EXPECT_STREQ(psx_keybinds_button_name(24), "?");
    EXPECT_EQ(psx_keybinds_button_count(), 24);
}

TEST_F(Keybinds, sticks_right_and_down_win) {
    keys[SDL_SCANCODE_LEFT] = keys[SDL_SCANCODE_RIGHT] = 1;
    keys[SDL_SCANCODE_UP] = keys[SDL_SCANCODE_DOWN] = 1;
    // The last two bytes start at odd values to show that unbound right-stick directions are not
    // written.
    uint8_t st[4] = {128, 128, 7, 9};
    psx_keybinds_sticks(keys, 1, st);
    EXPECT_EQ(st[0], 255);
    EXPECT_EQ(st[1], 255);
    EXPECT_EQ(st[2], 7);  // untouched bytes keep the caller's value
    EXPECT_EQ(st[3], 9);
    // -1 means no word at all, for a missing key array or a player outside 1 to 5. It differs from
    // every 16-bit word.
    EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), -1);
    EXPECT_EQ(psx_keybinds_pad_word(keys, 6), -1);
    EXPECT_NE(psx_keybinds_dpad_active(keys, 1), 0);
}

TEST_F(Keybinds, suppression_lasts_until_release) {
    psx_keybinds_set_button(1, 14, 41);  // Escape on Start
    keys[41] = 1;
    psx_keybinds_suppress_control(1, 41);
    // The key is down, yet bit 0x0008 stays 1, so Start reads as not pressed.
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1) & 0x0008, 0x0008);
    uint8_t host[512];
    // The copy for the host's own shortcuts hides the key too, otherwise the same Escape press
    // would act there.
    psx_keybinds_host_keys(keys, host);
    EXPECT_EQ(host[41], 0);
    keys[41] = 0;
    // Reading the word is what notices the release, so this call has to run while the key is up.
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1) & 0x0008, 0x0008);  // release seen: mark cleared
    EXPECT_EQ(psx_keybinds_control_suppressed(1, 41), 0);
    keys[41] = 1;
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1) & 0x0008, 0);
    psx_keybinds_host_keys(keys, host);
    EXPECT_EQ(host[41], 1);
    psx_keybinds_suppress_control(1, 600);  // out of range ignored
    EXPECT_EQ(psx_keybinds_control_suppressed(1, 600), 0);
}

TEST_F(Keybinds, save_writes_alternates) {
    psx_keybinds_init((dir / "input.ini").string().c_str());
    psx_keybinds_set_button_alt(1, 4, 513);
    psx_keybinds_save();
    const std::string text = slurp(dir / "keybinds.ini");
    // Names are padded to one column, and the alternate follows the primary after a comma.
    EXPECT_NE(text.find("[player1]\nup        = Up\ndown      = Down\nleft      = Left\nright     = Right\n"
                        "cross     = X, Mouse1\n"),
              std::string::npos);
}

// keybinds.ini that cannot be read (a FIFO, a link to /dev/zero, a folder, a
// file over 1 MiB) is never replaced by the default file: one line names it,
// and the bindings stay as they were. An endless stream ends the read at the
// limit instead of spinning.
TEST_F(Keybinds, a_file_that_cannot_be_read_is_named_and_never_replaced) {
    for (const karvo_test::UnreadableFile& c : karvo_test::unreadable_settings_files()) {
        SCOPED_TRACE(c.label);
        karvo_test::TempDir d;
        const auto file = d / "keybinds.ini";
        c.make(file);
        const std::string input = (d / "input.ini").string();
        // Runs under a time limit, since opening a FIFO or reading an endless stream could
        // otherwise hang the whole test run.
        EXPECT_TRUE(karvo_test::returns_within(5000, [&] { psx_keybinds_init(input.c_str()); }));
        // Differs from the default, so a reload of the defaults by the second call would be
        // noticed.
        psx_keybinds_set_button(2, 4, 6);  // cross = C, a binding of this session
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        psx_keybinds_init(input.c_str());
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "karvo: keybinds.ini ignored, the key bindings stay as they are: cannot read " +
                           file.string() + ": " + c.reason + "\n");
        EXPECT_EQ(out, "");  // neither "Wrote" nor "Loaded"
        EXPECT_EQ(psx_keybinds_get_button(2, 4), 6);
        EXPECT_TRUE(c.kept(file));
        // TearDown runs only after the loop, so the binding is undone here for the next kind of
        // file.
        psx_keybinds_reset_player(2);
    }
}

TEST_F(Keybinds, a_nul_ends_its_line_and_the_next_line_still_counts) {
    // The length is given because a plain C string would end at the NUL. 39 counts the full text:
    // 10 for the header, 9 for the binding, 1 for the NUL, 8 for the garbage line and 11 for the
    // last line.
    load(std::string("[player1]\ncross = C\0garbage\nsquare = V\n", 39));
    EXPECT_EQ(psx_keybinds_get_button(1, 4), 6);   // C
    EXPECT_EQ(psx_keybinds_get_button(1, 6), 25);  // V
}

}  // namespace
