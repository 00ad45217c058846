// The host event pump: gamepad hot-plug through real SDL events, removal
// of the player's pad versus another, and the keyboard hotkeys.
#include <gtest/gtest.h>

#include <memory>

#include <SDL2/SDL.h>

#include "host/host_events.h"
#include "host/host_keymap.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/input/input_config.h"
#include "host/savestate_menu.h"
#include "support/input_virtual_pad.h"
#include "runtime/devices/sio.h"

namespace {

// Feeds key and gamepad events through SDL's own queue and checks what the pump does to the host's
// global state. A test queues events with key() or by attaching and detaching virtual pads, calls
// drain_host_events() to process what is waiting, then reads globals such as g_players[0] and
// savestate_menu_open. The queue and those globals outlive a test, so SetUp and TearDown both
// empty the one and reset the others.
class HostEvents : public ::testing::Test {
protected:
    void SetUp() override {
        if (!input_test::sdl_gamepads_up()) GTEST_SKIP() << "SDL cannot start gamepads";
        SDL_InitSubSystem(SDL_INIT_EVENTS);
        drain();
        g_players[0] = PlayerInput{};
        host_keymap_load(nullptr);
        host_osd_reset_for_tests();
        savestate_menu_open = 0;
        sio_init();
    }
    void TearDown() override {
        // TearDown runs even when SetUp skipped, so the handle may be null. It is closed before
        // the struct is overwritten, or the only copy of the handle would be lost.
        if (g_players[0].gamepad) SDL_GameControllerClose(g_players[0].gamepad);
        g_players[0] = PlayerInput{};
        savestate_menu_open = 0;
        host_keymap_reset_for_tests();
        drain();
    }
    static void drain() {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
    }
    static void key(SDL_Keycode k, SDL_Scancode sc, uint16_t mods = 0, bool repeat = false) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = k;
        e.key.keysym.scancode = sc;
        e.key.keysym.mod = mods;
        e.key.repeat = repeat ? 1 : 0;
        SDL_PushEvent(&e);
    }
};

TEST_F(HostEvents, hot_plug_through_events) {
    g_players[0].source = 2;
    auto mine = std::make_unique<input_test::VirtualPad>("Mine");
    ASSERT_TRUE(mine->ok());
    EXPECT_TRUE(drain_host_events());  // the added event opens it
    ASSERT_NE(g_players[0].gamepad, nullptr);
    EXPECT_EQ(g_players[0].instance, mine->instance());

    input_test::VirtualPad other("Other");
    ASSERT_TRUE(other.ok());
    drain_host_events();
    other.detach();  // not the player's: stays open
    drain_host_events();
    EXPECT_EQ(g_players[0].instance, mine->instance());

    // Kept aside because the pad object is gone after reset() and the last check still needs its
    // id.
    const int instance = mine->instance();
    mine.reset();
    drain_host_events();
    EXPECT_EQ(g_players[0].gamepad, nullptr);
    EXPECT_EQ(g_players[0].instance, -1);
    EXPECT_EQ(g_players[0].preferred_instance, instance);  // survives for a re-plug
}

TEST_F(HostEvents, save_state_hotkey_opens_and_closes) {
    key(SDLK_F7, SDL_SCANCODE_F7);
    EXPECT_TRUE(drain_host_events());
    EXPECT_EQ(savestate_menu_open, 1);
    EXPECT_EQ(savestate_menu_open_key, SDLK_F7);
    EXPECT_EQ(savestate_menu_ignore_toggle_release, 1);
    key(SDLK_F7, SDL_SCANCODE_F7, 0, true);  // repeats do nothing
    drain_host_events();
    EXPECT_EQ(savestate_menu_open, 1);
    key(SDLK_F7, SDL_SCANCODE_F7);
    drain_host_events();
    EXPECT_EQ(savestate_menu_open, 0);
}

TEST_F(HostEvents, rewind_wins_over_save_states_on_a_shared_key) {
    // Only Rewind is named, so SaveStateMenu keeps its default F7 and both actions match the
    // press.
    host_keymap_load_text("[KeyMap]\nRewind = F7\n");
    key(SDLK_F7, SDL_SCANCODE_F7);
    drain_host_events();
    EXPECT_EQ(savestate_menu_open, 0);
}

TEST_F(HostEvents, volume_repeats_and_scanlines) {
    host_volume_set(50);
    // One press and two repeats each add 5, so 50 becomes 65. Unlike the menu hotkey, volume acts
    // on repeats.
    key(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS);
    key(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0, true);
    key(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0, true);
    drain_host_events();
    EXPECT_EQ(host_volume_get(), 65);
    // Num Lock does not count as a modifier here, so the plain binding still matches and takes 65
    // down to 60.
    key(SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, KMOD_NUM);
    drain_host_events();
    EXPECT_EQ(host_volume_get(), 60);
    const int32_t before = g_video_scanlines;
    key(SDLK_F6, SDL_SCANCODE_F6);
    drain_host_events();
    EXPECT_EQ(g_video_scanlines, before ? 0 : 1);
    g_video_scanlines = before;
}

}  // namespace
