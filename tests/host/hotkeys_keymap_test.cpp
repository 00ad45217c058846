// config.ini hotkeys: reading, modifier matching, held test, labels, and the
// gamepad shortcut codes against a virtual gamepad.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include "host/host_keymap.h"
#include "host/input/input_config.h"
#include "support/hostile_files.h"
#include "support/input_virtual_pad.h"
#include "support/test_paths.h"

// Checks how hotkey bindings are parsed, matched and labelled, and how numeric gamepad shortcut
// codes are evaluated. Hotkeys tests load a keymap from text, a path or null, then query the
// resulting table by action; the table is process-wide, so the fixture resets it after each test.
// PadShortcuts tests open a virtual pad as player 0's gamepad and ask hotkey_shortcut_down about
// it, with g_direct_shortcut_allowed and g_rewind_enabled as the switches that change its answers.
extern int32_t g_rewind_enabled;

namespace {

constexpr uint32_t kCtrl = KMOD_LCTRL, kShift = KMOD_LSHIFT, kAlt = KMOD_LALT;

class Hotkeys : public ::testing::Test {
protected:
    void TearDown() override { host_keymap_reset_for_tests(); }
    // The text is copied into the returned string before buf goes out of scope.
    std::string label(uint32_t a) {
        char buf[64];
        return host_keymap_label(a, buf, sizeof buf);
    }
};

TEST_F(Hotkeys, defaults_without_config) {
    host_keymap_load(nullptr);
    EXPECT_EQ(host_keymap_match_event(kHotkeyRewind, SDLK_F8, SDL_SCANCODE_F8, 0), 1);
    EXPECT_EQ(host_keymap_match_event(kHotkeySaveStateMenu, SDLK_F7, SDL_SCANCODE_F7, 0), 1);
    EXPECT_EQ(host_keymap_match_event(kHotkeyDisplayPerf, SDLK_f, SDL_SCANCODE_F, 0), 1);
    // Plain F and Ctrl+F belong to different actions, so an extra Ctrl must stop the first from
    // matching. The next two lines use the right-hand modifiers, which count the same as the
    // left-hand ones.
    EXPECT_EQ(host_keymap_match_event(kHotkeyDisplayPerf, SDLK_f, SDL_SCANCODE_F, kCtrl), 0);
    EXPECT_EQ(host_keymap_match_event(kHotkeyFullscreen, SDLK_f, SDL_SCANCODE_F, KMOD_RCTRL), 1);
    EXPECT_EQ(host_keymap_match_event(kHotkeyFullscreen, SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_RALT), 1);
    EXPECT_EQ(host_keymap_match_event(kHotkeyCaptureMark, SDLK_m, SDL_SCANCODE_M, kCtrl), 1);
    EXPECT_EQ(host_keymap_match_event(10, SDLK_F8, SDL_SCANCODE_F8, 0), 0);
    // Fullscreen also answers to Ctrl+F, but the label shows a single binding.
    EXPECT_EQ(label(kHotkeyFullscreen), "Alt+RETURN");
    EXPECT_EQ(label(kHotkeyVolumeUp), "KEYPAD +");
}

// A config.ini that is a FIFO, a link to /dev/zero or a folder leaves the
// default hotkeys at once, with one line naming it.
TEST_F(Hotkeys, a_config_ini_that_is_no_regular_file_leaves_the_defaults) {
    karvo_test::TempDir d;
    for (const auto& h : karvo_test::hostile_files()) {
        SCOPED_TRACE(h.label);
        const auto f = d / (std::string(h.label) + ".ini");
        karvo_test::make_hostile(f, h.kind);
        // The first load runs under a time limit because opening or reading a FIFO or an endless
        // device can block for good. Only then is the load repeated with stderr captured, to
        // compare the whole message.
        EXPECT_TRUE(karvo_test::returns_within(5000, [&] { host_keymap_load(f.c_str()); }));
        testing::internal::CaptureStderr();
        host_keymap_load(f.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "karvo: config.ini ignored, the default hotkeys apply: cannot read " + f.string() + ": " +
                      h.reason + "\n");
        EXPECT_EQ(host_keymap_match_event(kHotkeyRewind, SDLK_F8, SDL_SCANCODE_F8, 0), 1);
        EXPECT_TRUE(karvo_test::still_hostile(f, h.kind));
    }
}

TEST_F(Hotkeys, never_loaded_labels_name_f8_and_f7) {
    // With no keymap loaded, these two actions still have a label to show, while Turbo has none
    // until a load gives it its default.
    host_keymap_reset_for_tests();
    EXPECT_EQ(label(kHotkeyRewind), "F8");
    EXPECT_EQ(label(kHotkeySaveStateMenu), "F7");
    EXPECT_EQ(label(kHotkeyTurbo), "");
    EXPECT_STREQ(host_keymap_label(0, nullptr, 4), "");
}

TEST_F(Hotkeys, cleared_actions_get_no_defaults) {
    // An action that is present but names no key stays unbound, unlike one left out of the text,
    // which gets its default. The words are matched without regard to case, also inside a list.
    for (const char* v : {"", "None", "(unbound)", "nOnE, (unbound)"}) {
        host_keymap_load_text((std::string("[KeyMap]\nRewind = ") + v + "\n").c_str());
        EXPECT_EQ(host_keymap_action(kHotkeyRewind)->count, 0) << v;
        EXPECT_EQ(host_keymap_match_event(kHotkeyRewind, SDLK_F8, SDL_SCANCODE_F8, 0), 0) << v;
        EXPECT_EQ(label(kHotkeyRewind), "") << v;
    }
}

TEST_F(Hotkeys, modifier_sets_must_be_equal) {
    // Section, action and modifier names are read without regard to case. The label below comes
    // from the first binding and writes the modifiers in a uniform style.
    host_keymap_load_text("[keymap]\nrewind = Ctrl+shift+R, F8\n");
    EXPECT_EQ(host_keymap_action(kHotkeyRewind)->count, 2);
    EXPECT_EQ(host_keymap_match_event(kHotkeyRewind, SDLK_r, SDL_SCANCODE_R, kCtrl | kShift), 1);
    EXPECT_EQ(host_keymap_match_event(kHotkeyRewind, SDLK_r, SDL_SCANCODE_R, kCtrl), 0);
    EXPECT_EQ(host_keymap_match_event(kHotkeyRewind, SDLK_r, SDL_SCANCODE_R, kCtrl | kShift | kAlt), 0);
    EXPECT_EQ(host_keymap_match_event(kHotkeyRewind, SDLK_F8, SDL_SCANCODE_F8, KMOD_NUM | KMOD_CAPS), 1);
    EXPECT_EQ(label(kHotkeyRewind), "Ctrl+Shift+R");
}

TEST_F(Hotkeys, section_headers_and_repeats) {
    // A repeated action replaces the earlier one, so Rewind ends as F3 alone. The header with
    // blanks inside its brackets is not recognised and its F4 is ignored, while text after a
    // closing bracket does no harm. Comments and lines without an equals sign are skipped without
    // ending the section.
    host_keymap_load_text(
        "[KeyMap]\nRewind = F2\nRewind = F3\n"
        "[ KeyMap ]\nSaveStateMenu = F4\n"
        "[KeyMapX]\nTurbo = F5\n"
        "[KEYMAP] trailing\nScanlines = Shift+Ctrl+\n"
        "   ; comment\n\tno equals here\n"
        "VolumeUp = A, B, C, D, E\n"
        "Turbo = Nosuchkeyname, G\n");
    EXPECT_EQ(host_keymap_match(kHotkeyRewind, SDLK_F3, 0), 1);
    EXPECT_EQ(host_keymap_match(kHotkeyRewind, SDLK_F2, 0), 0);
    EXPECT_EQ(host_keymap_match(kHotkeySaveStateMenu, SDLK_F7, 0), 1);  // blanks in header: not entered
    EXPECT_EQ(host_keymap_action(kHotkeyScanlines)->cleared, 1);       // modifiers alone give no key
    EXPECT_EQ(host_keymap_action(kHotkeyVolumeUp)->count, 4);          // the fifth is dropped
    // The unknown key name is dropped and the rest of the list still counts.
    EXPECT_EQ(host_keymap_action(kHotkeyTurbo)->count, 1);
    EXPECT_EQ(host_keymap_match(kHotkeyTurbo, SDLK_g, 0), 1);
}

TEST_F(Hotkeys, held_test_uses_scancodes) {
    host_keymap_load(nullptr);
    // Sized to SDL's scancode count and indexed by scancode, like the array SDL_GetKeyboardState
    // returns.
    uint8_t ks[512] = {};
    ks[SDL_SCANCODE_TAB] = 1;
    EXPECT_EQ(host_keymap_down(kHotkeyTurbo, ks, 0), 1);
    EXPECT_EQ(host_keymap_down(kHotkeyTurbo, ks, kShift), 0);
    EXPECT_EQ(host_keymap_down(kHotkeyTurbo, nullptr, 0), 0);
}

// Punctuation keys are labelled with words, and letters come out in upper case.
TEST_F(Hotkeys, label_words) {
    struct Case {
        const char* binding;
        const char* want;
    } cases[] = {{"/", "SLASH"},  {"Ctrl+/", "Ctrl+SLASH"}, {"'", "APOS"},      {"<", "COMMA"}, {"-", "MINUS"},
                 {".", "DOT"},    {";", "SEMI"},            {"=", "EQUAL"},     {"[", "LBRK"},  {"\\", "BSLH"},
                 {"]", "RBRK"},   {"`", "GRAVE"},           {"a", "A"},         {"Alt+Shift+F1", "Alt+Shift+F1"},
                 {"Left Shift", "LEFT SHIFT"}};
    for (const auto& c : cases) {
        host_keymap_load_text((std::string("[KeyMap]\nTurbo = ") + c.binding + "\n").c_str());
        EXPECT_EQ(label(kHotkeyTurbo), c.want) << c.binding;
    }
    // Four bytes hold three characters and the terminator, so "Ctrl+F12" is cut to "Ctr".
    char small[4];
    host_keymap_load_text("[KeyMap]\nTurbo = Ctrl+F12\n");
    EXPECT_STREQ(host_keymap_label(kHotkeyTurbo, small, sizeof small), "Ctr");
}

class PadShortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        if (!input_test::sdl_gamepads_up()) GTEST_SKIP() << "SDL cannot start gamepads";
        pad = std::make_unique<input_test::VirtualPad>();
        ASSERT_TRUE(pad->ok());
        // SDL opens a controller by device index, but the virtual pad knows only its instance id,
        // so the index is searched for.
        const int n = SDL_NumJoysticks();
        for (int i = 0; i < n; ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == pad->instance()) g_players[0].gamepad = SDL_GameControllerOpen(i);
        ASSERT_NE(g_players[0].gamepad, nullptr);
        g_direct_shortcut_allowed = 0;
    }
    void TearDown() override {
        // The controller is closed while its virtual device still exists; pad.reset() comes last.
        if (g_players[0].gamepad) SDL_GameControllerClose(g_players[0].gamepad);
        g_players[0].gamepad = nullptr;
        g_direct_shortcut_allowed = 0;
        pad.reset();
    }
    std::unique_ptr<input_test::VirtualPad> pad;
};

TEST_F(PadShortcuts, codes) {
    EXPECT_FALSE(hotkey_shortcut_down(2, 0));
    pad->button(SDL_CONTROLLER_BUTTON_BACK, true);
    // Codes from 1000 up carry a button mask: 1016 - 1000 = 16 = 1 << 4, and Back is SDL button 4.
    // The bare 1000 below has an empty mask and never counts as pressed.
    EXPECT_TRUE(hotkey_shortcut_down(2, 1016));  // a single Back bit
    EXPECT_FALSE(hotkey_shortcut_down(2, 1000));
    EXPECT_FALSE(hotkey_shortcut_down(2, -5));
    pad->button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
    // 2040 - 1000 = 1040 = 1024 + 16, that is bits 10 and 4. A small code is a button number plus
    // one combined with Back, so 11 means button 10.
    EXPECT_TRUE(hotkey_shortcut_down(1, 2040));  // Back + right shoulder
    EXPECT_TRUE(hotkey_shortcut_down(1, 11));    // Back + button 10
    EXPECT_FALSE(hotkey_shortcut_down(1, 30));   // 27..99 name no button
    pad->axis(SDL_CONTROLLER_AXIS_LEFTX, 20000);
    // Axis codes start at 100 with two per axis, negative direction first. Six axes use up 100 to
    // 111, which leaves 112 without one.
    EXPECT_TRUE(hotkey_shortcut_down(2, 101));   // Back + left stick right
    EXPECT_FALSE(hotkey_shortcut_down(2, 100));  // ... not left
    pad->axis(SDL_CONTROLLER_AXIS_LEFTX, -20000);
    EXPECT_TRUE(hotkey_shortcut_down(2, 100));
    EXPECT_FALSE(hotkey_shortcut_down(2, 112));  // no such axis
    EXPECT_FALSE(hotkey_shortcut_down(2, 1000 + (1 << 26)));
    pad->button(SDL_CONTROLLER_BUTTON_BACK, false);
    EXPECT_FALSE(hotkey_shortcut_down(1, 11));
    EXPECT_FALSE(hotkey_shortcut_down(1, 1000 + (1 << 10)));  // single button needs Back
    // The mask has one bit per action, so this frees action 1 alone from needing Back.
    g_direct_shortcut_allowed = 1u << 1;
    EXPECT_TRUE(hotkey_shortcut_down(1, 1000 + (1 << 10)));   // unless direct
    pad->button(SDL_CONTROLLER_BUTTON_A, true);
    // Action 2 has no direct bit, yet right shoulder plus A (1024 + 1) works with Back up. The
    // line after asks for B instead of A, which is not held.
    EXPECT_TRUE(hotkey_shortcut_down(2, 1000 + (1 << 10) + 1));  // chords need no Back
    EXPECT_FALSE(hotkey_shortcut_down(2, 1000 + (1 << 10) + 2));
}

TEST_F(PadShortcuts, rewind_direct_needs_rewind_enabled) {
    const int32_t saved = g_rewind_enabled;
    g_direct_shortcut_allowed = 1u;
    pad->button(SDL_CONTROLLER_BUTTON_RIGHTSTICK, true);
    g_rewind_enabled = 0;
    // Bit 8 is the right stick button. For action 0 the direct bit is not enough: the same held
    // button counts only once rewind is enabled.
    EXPECT_FALSE(hotkey_shortcut_down(0, 1000 + (1 << 8)));
    g_rewind_enabled = 1;
    EXPECT_TRUE(hotkey_shortcut_down(0, 1000 + (1 << 8)));
    g_rewind_enabled = saved;
}

}  // namespace
