// Routing of raw SDL input to a running binding capture. While a key,
// pad, assist, hotkey or camera capture runs, the launcher loop hands every
// event here instead of to Dear ImGui; once per frame it also runs the pad
// checks that catch presses SDL reported no event for. UI thread only.
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>

struct LauncherModel;
struct LauncherGamepadInfo;

// A stick or trigger counts only at or beyond this distance from centre.
inline constexpr int kCaptureAxisThreshold = 20000;

// A key, pad, hotkey or camera capture is running.
bool bind_capture_active(const LauncherModel* m);

// Returns true when the event was taken and must not reach Dear ImGui:
// every event while a capture runs, and the text event that follows a
// key a capture took. `pads` is the frame's connected-pad list.
bool bind_capture_route(LauncherModel* m, const SDL_Event& ev, const LauncherGamepadInfo* pads, int count);

// The per-frame pad checks of a running pad capture, after the pad list
// was refreshed.
void bind_capture_frame(LauncherModel* m, const LauncherGamepadInfo* pads, int count);

// Dear ImGui must see no mouse button: a capture runs, or the mouse button
// that just became a binding is still held. Its backend polls SDL's mouse
// state, so the loop clears the buttons after the backend's frame start.
bool bind_capture_hides_mouse(const LauncherModel* m);

// Gamepad navigation must stay off: a capture runs, or the pad whose input
// just became a binding has not come to rest.
bool bind_capture_blocks_pad_nav(const LauncherModel* m);

// Tests: forget the pending text drop and the held mouse buttons.
void bind_capture_reset_for_tests();
