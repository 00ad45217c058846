// Host side of the save-state menu and rewind panel: the blocking loops,
// slot submit, and the input guard that keeps a confirming key or button
// from reaching the game. Called by the host frame, host events and input.
#pragma once
#include <cstdint>

extern uint32_t g_savestate_input_guard_min_until;
extern uint32_t g_savestate_input_guard_max_until;
extern int32_t savestate_menu_open;
extern int32_t savestate_menu_slot;
extern int32_t savestate_menu_open_key;
extern int32_t savestate_menu_ignore_toggle_release;

bool savestate_input_guard_active();
void savestate_input_guard_arm();  // now + 90 ms .. now + 700 ms
void savestate_menu_host_pause_loop();
void rewind_host_pause_loop();
void savestate_menu_submit(int save);
void rewind_pause_present();
void rewind_poll_nav(uint32_t now_ms);
// One pass of the menu loop without present or sleep (the loop and tests).
void savestate_menu_pass(uint32_t now_ms);
// One pass of the rewind loop's events (the loop and tests).
void rewind_events_pass();
