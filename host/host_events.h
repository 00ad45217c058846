// The host frame's SDL event pump: quit, gamepad hot-plug, and the keyboard
// hotkeys (rewind, save states, CD reinsert, fast-forward toggle, FPS
// readout, scanlines, volume, fullscreen). Called once per host frame.
#pragma once
#include <cstdint>
#include <string>

#include <SDL2/SDL.h>

bool drain_host_events();
// One key-down as the pump handles it; false when netplay was left.
bool host_events_handle_key(int32_t key, int32_t scancode, uint16_t mods, bool repeat);
// Releases the local player's gamepad after its removal event.
void host_events_release_player_gamepad();

// FPS readout state, read by the frame telemetry.
extern int32_t s_fps_telemetry_enabled;  // -1 until first resolved
extern std::string s_fps_base_title;
extern uint64_t s_fps_last_time;
extern uint64_t s_fps_last_frame;
