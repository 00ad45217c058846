// Save-state menu and rewind panel loops that block inside the host frame,
// slot submit, and the input guard that keeps the confirming key or button
// from the game for 90..700 ms. Called by the host frame, the host events,
// the pad pipeline and the mouse policy.
#include "host/savestate_menu.h"

#include <cstdio>
#include <cstdlib>

#include <SDL2/SDL.h>

#include "host/bringup.h"
#include "host/host_events.h"
#include "host/host_keymap.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/input/gamepad_mapping.h"
#include "host/input/input_config.h"
#include "host/input/local_mouse_sdl.h"
#include "host/psx_keybinds.h"
#include "platform/sdl/psx_sdl.h"
#include "render/gl/gpu_gl_renderer.h"
#include "state/crash_trace.h"
#include "state/freeze_heartbeat.h"
#include "state/psx_rewind.h"
#include "state/savestate.h"
#include "state/starvation_ring.h"

// Runs two modal loops that poll SDL, step their panel, present a held picture and sleep until the
// panel closes. Menu input arrives by two routes, key events and a controller sampled once per
// pass, and both end in the same slot, close and submit helpers. The globals here are shared with
// the rest of the host: whoever opens the menu sets them, and a loop ends once savestate_menu_open
// reads 0. A submit only files a request, and an accepted one closes the menu. Leaving either loop
// arms the input guard, whose two deadlines are cleared when everything is seen released.
uint32_t g_savestate_input_guard_min_until = 0;
uint32_t g_savestate_input_guard_max_until = 0;
int32_t savestate_menu_open = 0;
// Zero-based, 0..11; select_slot keeps it in range, and messages show it plus one.
int32_t savestate_menu_slot = 0;
// Keycode whose press is ignored until its release has been seen; 0 means no such key.
int32_t savestate_menu_open_key = 0;
int32_t savestate_menu_ignore_toggle_release = 0;

void savestate_input_guard_arm() {
    const uint32_t now = SDL_GetTicks();
    // 0 means "not armed", so a deadline that wraps onto 0 moves by one tick.
    g_savestate_input_guard_min_until = (now + 90) ? now + 90 : 1;
    g_savestate_input_guard_max_until = (now + 700) ? now + 700 : 1;
}

// Reports whether a confirming input is still down: the fixed keys first, then player 1's keyboard
// pad, then the buttons of each connected controller. It does not compare the deadlines with the
// clock; that is left to the caller. It does have a side effect: once nothing is held it clears
// both deadlines, so the guard ends even before the 90 ms are over.
bool savestate_input_guard_active() {
    const uint8_t* ks = psx_keybinds_sdl_state();
    bool held = ks[SDL_SCANCODE_RETURN] || ks[SDL_SCANCODE_KP_ENTER] || ks[SDL_SCANCODE_SPACE] || ks[SDL_SCANCODE_L];
    // The pad word is active-low: 0xFFFF means all released, and a held button clears its bit, as
    // in 0xBFFF. The mask drops the bits above the 16 buttons.
    if (!held) held = (psx_keybinds_pad_word(ks, 1) & 0xFFFF) != 0xFFFF;
    if (!held) {
        const int n = SDL_NumJoysticks();
        for (int i = 0; i < n && !held; ++i) {
            if (!SDL_IsGameController(i)) continue;
            // SDL reads buttons through an open handle, so an already open one is looked up by
            // instance id first and a new one is opened only when there is none. A controller that
            // cannot be opened is skipped.
            SDL_GameController* pad = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
            if (!pad) pad = SDL_GameControllerOpen(i);
            if (!pad) continue;
            for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && !held; ++b)
                held = SDL_GameControllerGetButton(pad, SDL_GameControllerButton(b)) != 0;
        }
    }
    if (!held) g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    return held;
}

extern bool g_headless;

extern "C" {
int psx_netplay_active(void);
int psx_mod_netplay_savestates_supported(void);
int psx_netplay_is_host(void);
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
void vk_renderer_present_blank(void);
}

namespace {

// Button levels from the previous pass, so that holding a button acts once and not on each 8 ms
// pass. dir is -1, 0 or 1, and last_step is the tick of the last slot move. The state outlives a
// single opening of the menu.
struct PadNav {
    int toggle = 0, load = 0, save = 0, cancel = 0;
    int dir = 0;
    uint32_t last_step = 0;
} s_nav;

// Callers rely on this never returning: they have no return after it and would go on handling
// events in a runtime that is already shut down.
[[noreturn]] void quit_from_menu() {
    // A signal's origin stays; a window close names itself.
    if (!psx_crash_trace_soft_exit_pending()) psx_crash_trace_set_exit_origin("sdl_window_close");
    shutdown_runtime();
    std::exit(0);
}

void select_slot(int slot) {
    // C++ remainders keep the sign, so the extra +12 makes steps below zero wrap: -1 gives -1,
    // then 11, and 12 gives 0.
    savestate_menu_slot = ((slot % 12) + 12) % 12;
    psx_savestate_menu_set_state(savestate_menu_open, savestate_menu_slot);
}

void close_menu() {
    savestate_menu_open = 0;
    psx_savestate_menu_set_state(0, savestate_menu_slot);
    host_osd_push("Save states closed", 800);
}

// Order matters here: digits, minus and equals are tested before the menu hotkey, so a hotkey
// bound to one of them picks a slot inside the menu instead of closing it.
void handle_key(const SDL_KeyboardEvent& k) {
    const int32_t key = k.keysym.sym;
    // The key that opened the menu may still be down; without this test its own hotkey match below
    // could close the menu again.
    if (k.repeat || key == savestate_menu_open_key) return;
    // SDL's digit keycodes are consecutive, so 1..9 map to slots 0..8; 0, minus and equals
    // continue with 9, 10 and 11.
    if (key >= SDLK_1 && key <= SDLK_9) return select_slot(key - SDLK_1);
    if (key == SDLK_0) return select_slot(9);
    if (key == SDLK_MINUS) return select_slot(10);
    if (key == SDLK_EQUALS) return select_slot(11);
    if (host_keymap_match_event(kHotkeySaveStateMenu, key, k.keysym.scancode, k.keysym.mod) || key == SDLK_ESCAPE ||
        key == SDLK_BACKSPACE)
        return close_menu();
    if (key == SDLK_LEFT || key == SDLK_UP) return select_slot(savestate_menu_slot - 1);
    if (key == SDLK_RIGHT || key == SDLK_DOWN) return select_slot(savestate_menu_slot + 1);
    if (key == SDLK_s) return savestate_menu_submit(1);
    if (key == SDLK_l) return savestate_menu_submit(0);
    // Plain Return or Space loads; with Shift held it saves.
    if (key == SDLK_RETURN || key == SDLK_SPACE) return savestate_menu_submit((k.keysym.mod & KMOD_SHIFT) ? 1 : 0);
}

// Pairs with loop_end. The heartbeat is paused because the host frame stays blocked for as long as
// the player keeps the panel open.
void loop_start() {
    psx_local_mouse_begin(sdl_window, false);
    psx_local_mouse_reset();
    freeze_heartbeat_set_paused(1);
}

// The key or button that closed the panel is probably still down at this point, which is why the
// guard is armed last.
void loop_end() {
    freeze_heartbeat_set_paused(0);
    psx_local_mouse_reset();
    savestate_input_guard_arm();
}

// True means the event was a device change and is used up; the caller then skips its key handling.
bool gamepad_event(const SDL_Event& e) {
    if (e.type == SDL_CONTROLLERDEVICEREMOVED) {
        host_events_release_player_gamepad();  // no instance check inside the menus
        return true;
    }
    if (e.type == SDL_CONTROLLERDEVICEADDED) {
        refresh_player_devices();
        return true;
    }
    return false;
}

}  // namespace

// Works on the selected slot whether or not the menu is open. Each refusal shows a notice and
// leaves the menu as it was, so the player can choose another slot.
void savestate_menu_submit(int save) {
    const int s = savestate_menu_slot;
    if (savestate_title_blocked() || !psx_mod_netplay_savestates_supported()) {
        host_osd_push("Save states are unavailable in this game mode", 1800);
        return;
    }
    const bool netplay = psx_netplay_active() != 0;
    const bool host = netplay && psx_netplay_is_host();
    int accepted = 0;
    if (netplay && !host) {
        host_osd_push("Save states are host-only in netplay", 1500);
        return;
    }
    if (save) {
        accepted = netplay ? psx_netplay_request_save(s) : savestate_request_save(s);
    } else {
        // Checked only for loads; a save may target an empty slot.
        if (!savestate_slot_exists(s)) {
            char msg[64];
            std::snprintf(msg, sizeof msg, "Slot %d is empty", s + 1);
            host_osd_push(msg, 1200);
            return;
        }
        // Done before the request, so the guard already covers the confirming input when the load
        // takes effect. It stays armed even if the request is refused.
        psx_local_mouse_reset();
        savestate_input_guard_arm();
        accepted = netplay ? psx_netplay_request_load(s) : savestate_request_load(s);
    }
    // Closes without the "Save states closed" notice that close_menu shows.
    if (accepted && savestate_menu_open) {
        savestate_menu_open = 0;
        psx_savestate_menu_set_state(0, savestate_menu_slot);
    }
}

void savestate_menu_pass(uint32_t now) {
    if (psx_crash_trace_soft_exit_pending()) quit_from_menu();
    SDL_Event e;
    while (psdl::PollEvent(&e)) {
        psx_local_mouse_event(&e);  // offered, but the menu handles everything itself
        if (e.type == SDL_QUIT) quit_from_menu();
        if (gamepad_event(e)) continue;
        // The release is noted even if an earlier event in this pass closed the menu, while later
        // key presses are drained and dropped.
        if (e.type == SDL_KEYUP && e.key.keysym.sym == savestate_menu_open_key) savestate_menu_open_key = 0;
        else if (e.type == SDL_KEYDOWN && savestate_menu_open) handle_key(e.key);
    }
    // Read after the queue is drained, because a device event handled above can change player 1's
    // controller.
    SDL_GameController* pad = g_players[0].gamepad;
    if (!pad) {
        // With no controller the remembered levels are cleared, so a newly connected one starts
        // out as released.
        s_nav.toggle = s_nav.load = s_nav.save = s_nav.cancel = 0;
        savestate_menu_ignore_toggle_release = 0;
        return;
    }
    auto btn = [&](SDL_GameControllerButton b) { return SDL_GameControllerGetButton(pad, b) != 0; };
    const int lx = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
    const bool left = btn(SDL_CONTROLLER_BUTTON_DPAD_LEFT) || lx < -16000 || btn(SDL_CONTROLLER_BUTTON_DPAD_UP);
    const bool right = btn(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || lx > 16000 || btn(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    const int load = btn(SDL_CONTROLLER_BUTTON_A), save = btn(SDL_CONTROLLER_BUTTON_X),
              cancel = btn(SDL_CONTROLLER_BUTTON_B);
    const int toggle = g_hotkey_pad_save_state_menu != 0 && hotkey_shortcut_down(1, g_hotkey_pad_save_state_menu);
    // The shortcut that opened the menu may still be held; it must be seen released once before it
    // can close the menu.
    if (savestate_menu_ignore_toggle_release) {
        if (!toggle) savestate_menu_ignore_toggle_release = 0;
    } else if (toggle && !s_nav.toggle && !s_nav.cancel && savestate_menu_open) {
        close_menu();
    }
    // The open flag is tested again at each step because the one before may have closed the menu:
    // with A and X pressed in the same pass, an accepted load keeps the save from being submitted.
    if (savestate_menu_open && load && !s_nav.load) savestate_menu_submit(0);
    if (savestate_menu_open && save && !s_nav.save) savestate_menu_submit(1);
    if (savestate_menu_open && cancel && !s_nav.cancel) close_menu();
    s_nav.toggle = toggle, s_nav.load = load, s_nav.save = save, s_nav.cancel = cancel;
    if (!savestate_menu_open) return;
    const int dir = right ? 1 : left ? -1 : 0;
    // A new direction steps at once, and a held one repeats after at least 160 ms. The unsigned
    // difference survives the tick counter's wrap: from 0xFFFFFFF0 to 0x90 is 160.
    if (dir == 0) {
        s_nav.dir = 0;
    } else if (dir != s_nav.dir || now - s_nav.last_step > 159) {
        s_nav.dir = dir;
        s_nav.last_step = now;
        select_slot(savestate_menu_slot + dir);
    }
}

void savestate_menu_host_pause_loop() {
    loop_start();
    while (savestate_menu_open) {
        savestate_menu_pass(SDL_GetTicks());
        rewind_pause_present();
        starvation_watchdog_heartbeat();
        psdl::Delay(8);
    }
    loop_end();
}

// Only the toggle hotkey is taken from events; rewind_poll_nav samples the rest. Key repeats are
// skipped, or holding the hotkey would flip the panel again and again.
void rewind_events_pass() {
    if (psx_crash_trace_soft_exit_pending()) quit_from_menu();
    SDL_Event e;
    while (psdl::PollEvent(&e)) {
        psx_local_mouse_event(&e);
        if (e.type == SDL_QUIT) quit_from_menu();
        if (gamepad_event(e)) continue;
        if (e.type == SDL_KEYDOWN && !e.key.repeat &&
            host_keymap_match_event(kHotkeyRewind, e.key.keysym.sym, e.key.keysym.scancode, e.key.keysym.mod))
            psx_rewind_toggle();
    }
}

void rewind_host_pause_loop() {
    loop_start();
    while (psx_rewind_is_open()) {
        // A headless run has no events to poll and nothing to present, but it still navigates and
        // feeds the watchdog.
        if (g_headless) {
            rewind_poll_nav(SDL_GetTicks());
            starvation_watchdog_heartbeat();
            psdl::Delay(1);
            continue;
        }
        // Events come first because SDL refreshes its key and button state while pumping them, so
        // the sampling below sees this pass's input.
        rewind_events_pass();
        rewind_poll_nav(SDL_GetTicks());
        rewind_pause_present();
        starvation_watchdog_heartbeat();
        psdl::Delay(8);
    }
    loop_end();
}

// Merges keyboard, mapped pad word and raw controller into four held levels. It keeps no edges or
// repeat timing itself; the levels go on together with the time.
void rewind_poll_nav(uint32_t now) {
    const uint8_t* ks = psx_keybinds_sdl_state();
    bool left = ks[80], right = ks[79], accept = ks[40] || ks[44], cancel = ks[41] || ks[42];
    const PlayerInput& p = g_players[0];
    // -1 stands for no pad word. As the bits are active-low, it would also read as nothing
    // pressed.
    int32_t word = -1;
    if (p.source == 1) word = psx_keybinds_pad_word(ks, 1);
    else if (p.source == 2 && p.gamepad)
        word = controller_pad_buttons(p.device[0] ? controller_map_for(p) : controller_map, p.gamepad, p.mode == 1,
                                      p.deadzone, g_p1_claimed_buttons);
    if (word != -1) {
        left = left || !(word & 0x0080);
        right = right || !(word & 0x0020);
        accept = accept || !(word & 0x4000);
        // Any one of the three bits being clear cancels: 0xDFFF & 0x2005 is 0x0005, which differs
        // from 0x2005.
        cancel = cancel || (word & 0x2005) != 0x2005;
    }
    // Read whatever the player's source is, so the d-pad, stick and face buttons work here under
    // any button mapping.
    if (SDL_GameController* pad = p.gamepad) {
        auto btn = [&](SDL_GameControllerButton b) { return SDL_GameControllerGetButton(pad, b) != 0; };
        const int lx = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
        left = left || btn(SDL_CONTROLLER_BUTTON_DPAD_LEFT) || lx < -16000;
        right = right || btn(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || lx > 16000;
        accept = accept || btn(SDL_CONTROLLER_BUTTON_A);
        cancel = cancel || btn(SDL_CONTROLLER_BUTTON_B) || btn(SDL_CONTROLLER_BUTTON_BACK) ||
                 btn(SDL_CONTROLLER_BUTTON_RIGHTSTICK);
    }
    psx_rewind_nav_held(left, right, accept, cancel, now);
}

void rewind_pause_present() {
    // Ticked before the renderer is chosen, so the panel advances even when no branch below draws.
    psx_rewind_present_tick(SDL_GetTicks());
    if (g_video_renderer == 1 && g_gl_active) {  // an OpenGL request that fell back presents through software
        gl_renderer_set_interpolation_suspended(1);
        gl_renderer_present_hold_last();
    } else if (g_video_renderer == 2) {
        vk_renderer_present_blank();
    } else if (sdl_renderer) {
        // The held game frame belongs to the presenter; here only black and the overlays.
        SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
        SDL_RenderClear(sdl_renderer);
        host_osd_draw_sdl(sdl_renderer);
        SDL_RenderPresent(sdl_renderer);
    }
}
