// drain_host_events: every pending SDL event goes to the mouse policy first,
// then quit, gamepad hot-plug and the keyboard hotkeys of config.ini act on
// it. Runs on the main thread inside the host frame.
#include "host/host_events.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/bringup.h"
#include "host/frame_cadence.h"
#include "host/host_keymap.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/input/gamepad_mapping.h"
#include "host/input/local_mouse_sdl.h"
#include "host/savestate_menu.h"
#include "host/window_modes.h"
#include "platform/sdl/psx_sdl.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/devices/cdrom.h"
#include "state/crash_trace.h"
#include "state/psx_rewind.h"
#include "state/savestate.h"

extern "C" {
// Polled afresh for each Escape press and window close. While it is nonzero, both leave the
// session through netplay_soft_exit and return false, and the process keeps running.
int psx_netplay_active(void);
void netplay_soft_exit(const char* origin);
void fast_forward_toggle_flip(void);
}

int32_t s_fps_telemetry_enabled = -1;
std::string s_fps_base_title;
uint64_t s_fps_last_time = 0;
uint64_t s_fps_last_frame = 0;

namespace {

// Does not return. The soft-exit path in drain_host_events repeats the shutdown and exit by hand,
// because going through here would replace the signal's origin with "sdl_window_close".
void quit_now() {
    psx_crash_trace_set_exit_origin("sdl_window_close");
    shutdown_runtime();
    std::exit(0);
}

// The variable is consulted only while the state is still -1. With "1" the first toggle turns the
// readout off, with "0" or an empty value it turns it on; later toggles just flip 0 and 1.
void toggle_fps_readout() {
    if (s_fps_telemetry_enabled < 0) {
        const char* v = std::getenv("PSX_FPS_TELEMETRY");
        // Unset: the first toggle simply turns it on; set: it inverts the variable's state.
        s_fps_telemetry_enabled = v ? ((v[0] && v[0] != '0') ? 0 : 1) : 1;
    } else {
        s_fps_telemetry_enabled = s_fps_telemetry_enabled ? 0 : 1;
    }
    // Time and frame count are cleared as a pair, so neither is left over from before the toggle.
    s_fps_last_time = 0;
    s_fps_last_frame = 0;
    if (!s_fps_telemetry_enabled) {
        // The saved title has to go back to the window before the clear below wipes it.
        if (sdl_window && !s_fps_base_title.empty()) SDL_SetWindowTitle(sdl_window, s_fps_base_title.c_str());
        host_osd_set_status(nullptr);
    }
    s_fps_base_title.clear();
    host_osd_push(s_fps_telemetry_enabled ? "FPS readout on" : "FPS readout off", 1500);
}

// The window-mode record knows the borderless mode, which SDL's flags do not show.
bool window_fullscreen() { return sdl_window && s_window_fullscreen.mode != 0; }

}  // namespace

// Also usable with no pad open: the rumble state is still cleared and the devices refreshed. The
// refresh comes last, when the slot is already empty.
void host_events_release_player_gamepad() {
    PlayerInput& p = g_players[0];
    if (p.gamepad) {
        // The motors must be stopped while the handle is still open; after the close it can no
        // longer be used.
        if (p.rumble_sent || p.rumble_small || p.rumble_large) psdl::RumbleGamepad(p.gamepad, 0, 0, 0);
        psdl::CloseGamepad(p.gamepad);
        p.gamepad = nullptr;
        p.instance = -1;
    }
    p.rumble_small = p.rumble_large = 0;
    p.rumble_sent = false;
    refresh_player_devices();
}

// True means "keep draining", not "key used": unmatched keys return it too. The tests run in order
// and the first match wins, so when two actions share a key the earlier one takes it.
bool host_events_handle_key(int32_t key, int32_t scancode, uint16_t mods, bool repeat) {
    // Fixed in code, not read from config.ini. Unlike the table's hotkeys it tolerates extra
    // modifiers, so Ctrl+Shift+C counts as well.
    const bool ctrl_c = key == SDLK_c && (mods & KMOD_CTRL);
    auto cd_reinsert = [] {
        std::printf("[DEBUG] Forzando reinserción de CD...\n");
        debug_force_cd_reinsert();
        host_osd_push("CD reinsert", 1500);
    };
    if (key == SDLK_ESCAPE && psx_netplay_active()) {
        netplay_soft_exit("netplay_escape");
        return false;
    }
    // Toggles act on the first key-down only; auto-repeat of a held key would otherwise flip them
    // back and forth.
    if (!repeat) {
        if (g_assist_shortcuts_on && host_keymap_match_event(kHotkeyRewind, key, scancode, mods)) {
            psx_local_mouse_reset();
            psx_rewind_toggle();
            return true;
        }
        if (g_assist_shortcuts_on && host_keymap_match_event(kHotkeySaveStateMenu, key, scancode, mods)) {
            psx_local_mouse_reset();
            // While rewind is open the menu key is swallowed, so the two blocking screens are not
            // opened on top of each other.
            if (psx_rewind_is_open()) return true;
            if (savestate_menu_open) {
                savestate_menu_open = 0;
                psx_savestate_menu_set_state(0, savestate_menu_slot);
                host_osd_push("Save states closed", 800);
            } else {
                // Only marks the menu as open. The host frame enters the pause loop after the
                // queue is drained, so a second press in the same drain closes the menu before it
                // ever runs. The pad chord sets the same fields, with 0 as the key.
                savestate_menu_open_key = key;
                savestate_menu_open = 1;
                savestate_menu_ignore_toggle_release = 1;
                psx_savestate_menu_set_state(1, savestate_menu_slot);
            }
            return true;
        }
        if (ctrl_c) {
            cd_reinsert();
            return true;
        }
        if (g_assist_shortcuts_on && host_keymap_match_event(kHotkeyTurboToggle, key, scancode, mods)) {
            fast_forward_toggle_flip();
            return true;
        }
        if (host_keymap_match_event(kHotkeyCaptureMark, key, scancode, mods)) {
            host_osd_push("Capture mark needs a debug-tools build", 2000);
            return true;
        }
        if (host_keymap_match_event(kHotkeyDisplayPerf, key, scancode, mods)) {
            toggle_fps_readout();
            return true;
        }
        if (host_keymap_match_event(kHotkeyScanlines, key, scancode, mods)) {
            g_video_scanlines = g_video_scanlines ? 0 : 1;
            gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
            char msg[32];
            std::snprintf(msg, sizeof msg, "Scanlines %s", g_video_scanlines ? "on" : "off");
            host_osd_push(msg, 1200);
            return true;
        }
    } else if (ctrl_c) {
        // Holding Ctrl+C forces a new reinsert with every auto-repeat event.
        cd_reinsert();
        return true;
    }
    // Outside the repeat guard on purpose of holding: each auto-repeat event moves the volume by
    // another 5.
    if (host_keymap_match_event(kHotkeyVolumeUp, key, scancode, mods)) host_volume_adjust(5);
    else if (host_keymap_match_event(kHotkeyVolumeDown, key, scancode, mods)) host_volume_adjust(-5);
    else if (!repeat && host_keymap_match_event(kHotkeyFullscreen, key, scancode, mods)) {
        const char* msg;
        int failed;
        if (window_fullscreen()) {
            failed = psx_window_fullscreen_set(sdl_window, &s_window_fullscreen, 0);
            msg = "Windowed";
        } else {
            // Uses the configured mode when there is one: g_fullscreen 2 requests mode 2, while 0
            // (start windowed) falls back to mode 1.
            failed = psx_window_fullscreen_set(sdl_window, &s_window_fullscreen, g_fullscreen ? g_fullscreen : 1);
            msg = "Fullscreen";
        }
        host_osd_push(failed ? "Fullscreen change failed" : msg, 1500);
    }
    return true;
}

// False when netplay was left; the rest of the queue then stays unread and the host frame ends
// early. Besides the normal call, the low-latency path drains a second time after pacing.
bool drain_host_events() {
    // SIGINT/SIGTERM/SIGHUP: the same shutdown as a window close, with the
    // signal's origin kept for the run report.
    if (psx_crash_trace_soft_exit_pending()) {
        shutdown_runtime();
        std::exit(0);
    }
    SDL_Event e;
    while (psdl::PollEvent(&e)) {
        // An event the mouse code consumes does not reach the switch below.
        if (psx_local_mouse_event(&e)) continue;
        switch (e.type) {
        case SDL_QUIT:
            if (psx_netplay_active()) {
                netplay_soft_exit("sdl_window_close");
                return false;
            }
            quit_now();
            break;
        case SDL_CONTROLLERDEVICEADDED: refresh_player_devices(); break;
        case SDL_CONTROLLERDEVICEREMOVED:
            // For a removal SDL puts the instance id in `which`, for an addition a device index,
            // so only the removal can be compared here. An empty slot holds -1 and matches no pad.
            if (e.cdevice.which == g_players[0].instance) host_events_release_player_gamepad();
            break;
        case SDL_KEYDOWN:
            if (!host_events_handle_key(e.key.keysym.sym, e.key.keysym.scancode, e.key.keysym.mod, e.key.repeat != 0))
                return false;
            break;
        default: break;
        }
    }
    return true;
}
