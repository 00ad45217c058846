/* Input overrides, savestate requests, turbo, the dirty break and the
 * capture mark of the debug server. The commands store pad overrides (a held
 * word per port, a pad type, sticks, triggers, a host layer and a scripted
 * route of pad words); while the server runs the host frame's local input
 * reads them through the query functions below once a frame and applies them
 * to the pads (host/input/pad_pipeline), and turbo skips the frame pacer's
 * wait. Emulation thread only. */
#ifndef KARVO_DEBUG_INPUT_H
#define KARVO_DEBUG_INPUT_H
#include <stdint.h>

#include "debug/debug_probes.h"
#include "debug/debug_server.h"
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif

#define DEBUG_INPUT_ROUTE_STEPS 4096u

/* Host queries. Pad words are active low (0xFFFF = nothing pressed). */
/* Port 1: the route's current step while it plays, else the held word; -1 = none.
 * Each read takes one frame of a limited hold or route step. */
int debug_server_get_input_override(void);
/* Port 2: the held word or -1; a limited hold loses one frame per read. */
int debug_server_get_input_override_port2(void);
/* 1 with the four stick bytes (lx, ly, rx, ry) while the stick override is on. */
int debug_server_get_axis_override(uint8_t out[4]);
/* 1 with both trigger values (0..255) while the trigger override is on. */
int debug_server_get_trigger_override(int* lt, int* rt);
/* 1 with the host layer's values while it is on; every pointer optional. */
int debug_server_get_host_pad(uint16_t* buttons, uint8_t axes[4], uint8_t* lt, uint8_t* rt);
int debug_server_get_pad_type_override(void); /* -1 automatic, else 0..2 */
int debug_server_turbo_enabled(void);

/* 1 while the dirty break is armed. The dispatcher calls
 * debug_server_dirty_break_maybe_pause only while this or the cycle watch's
 * flag is set (debug_dispatch_watch_armed). */
extern int s_dirty_break_active;
static inline int debug_dispatch_watch_armed(void) {
    return s_dirty_break_active | s_cyc_watch_armed;
}
/* One dispatched address: feeds the cycle watch, then checks the dirty
 * break; 1 when the break fired now (one-shot; nothing is paused). */
int debug_server_dirty_break_maybe_pause(uint32_t address, CPUState* cpu);

/* Places a capture mark unless one is in force; always 1. */
int debug_server_capture_mark(void);
int debug_server_capture_frozen(void);

/* Server init: applies the cold-boot pad switch (held 0xFFFF, the pad type,
 * centred sticks) when it was armed. */
void debug_input_init(void);
void debug_input_apply_switches(const DebugInitSwitches* switches);
/* Tests only: every override, the route, turbo, the dirty break and the
 * capture mark back to their start values. */
void debug_input_reset_for_tests(void);

void handle_set_input(int id, const char* line);
void handle_press(int id, const char* line);
void handle_clear_input(int id, const char* line);
void handle_pad_status(int id, const char* line);
void handle_input_route_clear(int id, const char* line);
void handle_input_route_append(int id, const char* line);
void handle_input_route_start(int id, const char* line);
void handle_input_route_stop(int id, const char* line);
void handle_input_route_status(int id, const char* line);
void handle_savestate(int id, const char* line);
void handle_savestate_status(int id, const char* line);
void handle_snapshot_status(int id, const char* line);
void handle_rewind_status(int id, const char* line);
void handle_turbo(int id, const char* line);
void handle_turbo_state(int id, const char* line);
void handle_dirty_break_range(int id, const char* line);
void handle_dirty_break_clear(int id, const char* line);
void handle_dirty_break_state(int id, const char* line);
void handle_capture_mark(int id, const char* line);

#ifdef __cplusplus
}
#endif
#endif
