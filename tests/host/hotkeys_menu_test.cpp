// Save-state menu passes (keys, pad chord, stepping with given times) and
// the load input guard.
#include <gtest/gtest.h>

#include <memory>

#include <SDL2/SDL.h>

#include "host/host_keymap.h"
#include "host/host_settings.h"
#include "host/input/input_config.h"
#include "host/input/pad_pipeline.h"
#include "host/savestate_menu.h"
#include "support/input_virtual_pad.h"

namespace {

// Steps the open save-state menu one pass at a time and checks the slot and open flag after each
// pass. SetUp leaves the menu open at slot 0 with no opening key; tests queue key events or set
// virtual pad buttons, then call savestate_menu_pass with a time they choose, so stepping needs no
// real waiting. The load guard is separate: it compares two global deadlines with SDL's clock and
// looks at the buttons held.
class Menu : public ::testing::Test {
protected:
    void SetUp() override {
        if (!input_test::sdl_gamepads_up()) GTEST_SKIP() << "SDL cannot start gamepads";
        SDL_InitSubSystem(SDL_INIT_EVENTS);
        flush();
        g_players[0] = PlayerInput{};
        host_keymap_load(nullptr);
        savestate_menu_open = 1;
        savestate_menu_slot = 0;
        savestate_menu_open_key = 0;
        savestate_menu_ignore_toggle_release = 0;
    }
    void TearDown() override {
        // Close the controller first, then clear the player, and only then remove the virtual
        // device. The flush after that discards the events the removal queued.
        if (g_players[0].gamepad) SDL_GameControllerClose(g_players[0].gamepad);
        g_players[0] = PlayerInput{};
        pad.reset();
        flush();
        savestate_menu_open = 0;
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
        host_keymap_reset_for_tests();
    }
    static void flush() {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
    }
    static void key(uint32_t type, SDL_Keycode k, uint16_t mods = 0) {
        SDL_Event e{};
        e.type = type;
        e.key.keysym.sym = k;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(k);
        e.key.keysym.mod = mods;
        SDL_PushEvent(&e);
    }
    void attach_pad() {
        pad = std::make_unique<input_test::VirtualPad>();
        ASSERT_TRUE(pad->ok());
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == pad->instance()) g_players[0].gamepad = SDL_GameControllerOpen(i);
        ASSERT_NE(g_players[0].gamepad, nullptr);
        // Drops the events queued by attaching the pad, so a pass sees only what the test sends.
        flush();
    }
    std::unique_ptr<input_test::VirtualPad> pad;
};

TEST_F(Menu, opening_key_does_nothing_until_released) {
    savestate_menu_open_key = SDLK_F7;
    key(SDL_KEYDOWN, SDLK_F7);
    savestate_menu_pass(0);
    EXPECT_EQ(savestate_menu_open, 1);
    // Release and new press are queued together: one pass handles them in order, so the release
    // frees the key and the press closes the menu.
    key(SDL_KEYUP, SDLK_F7);
    key(SDL_KEYDOWN, SDLK_F7);
    savestate_menu_pass(0);
    EXPECT_EQ(savestate_menu_open, 0);
}

TEST_F(Menu, slot_keys) {
    struct Case {
        SDL_Keycode k;
        // The slot carries over from case to case. Slots run from 0 to 11, so Right after slot 11
        // wraps to 0 and Left then goes back to 11.
        int slot;
    } cases[] = {{SDLK_3, 2}, {SDLK_0, 9}, {SDLK_MINUS, 10}, {SDLK_EQUALS, 11}, {SDLK_RIGHT, 0},
                 {SDLK_LEFT, 11}, {SDLK_1, 0}, {SDLK_UP, 11}, {SDLK_DOWN, 0}};
    for (const auto& c : cases) {
        key(SDL_KEYDOWN, c.k);
        savestate_menu_pass(0);
        EXPECT_EQ(savestate_menu_slot, c.slot) << SDL_GetKeyName(c.k);
    }
    EXPECT_EQ(savestate_menu_open, 1);
}

TEST_F(Menu, load_of_an_empty_slot_keeps_the_menu_open) {
    savestate_menu_slot = 4;
    key(SDL_KEYDOWN, SDLK_l);
    key(SDL_KEYDOWN, SDLK_RETURN, KMOD_LSHIFT);
    savestate_menu_pass(0);
    EXPECT_EQ(savestate_menu_open, 1);
    key(SDL_KEYDOWN, SDLK_ESCAPE);
    savestate_menu_pass(0);
    EXPECT_EQ(savestate_menu_open, 0);
}

TEST_F(Menu, pad_chord_must_be_released_before_it_closes) {
    attach_pad();
    const int32_t saved = g_hotkey_pad_save_state_menu;
    g_hotkey_pad_save_state_menu = 2040;  // Back + right shoulder
    // Set as if the chord had just opened the menu, so its being held must not count as a request
    // to close.
    savestate_menu_ignore_toggle_release = 1;
    pad->button(SDL_CONTROLLER_BUTTON_BACK, true);
    pad->button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
    savestate_menu_pass(0);
    savestate_menu_pass(0);
    EXPECT_EQ(savestate_menu_open, 1);
    pad->button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, false);
    // Letting go of one button breaks the chord and clears the flag, even though Back stays down.
    // Pressing it again then closes the menu.
    savestate_menu_pass(0);
    EXPECT_EQ(savestate_menu_ignore_toggle_release, 0);
    pad->button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
    savestate_menu_pass(0);
    EXPECT_EQ(savestate_menu_open, 0);
    g_hotkey_pad_save_state_menu = saved;
}

TEST_F(Menu, dpad_steps_every_160_ms_and_right_wins) {
    attach_pad();
    savestate_menu_slot = 10;
    pad->button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    // The first pass steps at once, and the next step is due at 1000 + 160 = 1160, so 1159 is
    // still too early.
    savestate_menu_pass(1000);
    EXPECT_EQ(savestate_menu_slot, 11);
    savestate_menu_pass(1159);
    EXPECT_EQ(savestate_menu_slot, 11);
    savestate_menu_pass(1160);
    EXPECT_EQ(savestate_menu_slot, 0);  // wraps
    pad->button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    savestate_menu_pass(1200);
    EXPECT_EQ(savestate_menu_slot, 0);  // still right, not yet due
    // Due again at 1160 + 160. With both directions held, right takes slot 0 to 1; left would have
    // wrapped to 11.
    savestate_menu_pass(1320);
    EXPECT_EQ(savestate_menu_slot, 1);
    pad->button(SDL_CONTROLLER_BUTTON_B, true);  // cancel closes
    savestate_menu_pass(1330);
    EXPECT_EQ(savestate_menu_open, 0);
}

TEST_F(Menu, load_guard_deadlines) {
    const uint32_t now = SDL_GetTicks();
    // The margins are long enough that real time passing during the test cannot reach either
    // deadline.
    g_savestate_input_guard_min_until = now + 100000;
    g_savestate_input_guard_max_until = now + 200000;
    EXPECT_EQ(pad_ext_guard_active(nullptr), 1);  // before the minimum: always held
    g_savestate_input_guard_min_until = now - 1;
    EXPECT_EQ(pad_ext_guard_active(nullptr), 0);  // past it with nothing held: cleared
    EXPECT_EQ(g_savestate_input_guard_max_until, 0u);
    attach_pad();
    pad->button(SDL_CONTROLLER_BUTTON_A, true);
    // Both deadlines are set again because the guard zeroes them when it clears. Between minimum
    // and maximum it lasts only while a confirm button is down.
    g_savestate_input_guard_min_until = now - 1;
    g_savestate_input_guard_max_until = now + 200000;
    EXPECT_EQ(pad_ext_guard_active(nullptr), 1);  // Cross still held
    // With the maximum past, the guard clears although the button is still held, so a stuck button
    // cannot block input for good.
    g_savestate_input_guard_max_until = now - 1;
    EXPECT_EQ(pad_ext_guard_active(nullptr), 0);  // never past the maximum
    EXPECT_EQ(g_savestate_input_guard_min_until, 0u);
}

}  // namespace
