// Display cadence of the host frame: the pacing period from the guest video
// standard and the panel rate, when vsync may own the cadence, fast forward
// and load acceleration. Called by the host frame, bring-up, the hotkeys and
// the savestate layer; main thread only.
#pragma once
#include <cstdint>

extern "C" {

extern double g_guest_frame_period_ms;  // 1000/59.94 NTSC, 20 PAL, 0 uncapped
extern double g_frame_period_ms;        // period handed to the pacer
extern int g_video_timing_generation_seen;
extern bool g_mod_native_vblank_rate;
extern double g_host_refresh_hz;  // 0 unknown; written with release ordering
extern double g_host_refresh_max_hz;
extern int g_host_refresh_display_idx;
extern uint64_t g_host_refresh_last_probe_ms;
extern bool g_netplay_vsync_forced_off;
extern bool g_present_vsync_disabled;
extern uint64_t s_frame_pacer;
extern bool g_manual_turbo_latched;
extern int g_turbo_load_wall_multiplier;
extern int g_turbo_load_release_frames;
extern uint64_t g_turbo_loads_frames;

void sync_guest_cadence_to_video_standard(void);
void refresh_host_display_cadence(int force, int now);
void apply_present_cadence(void);
// With the interpolation setting on and OpenGL live: blended presents at the
// current host and guest rates.
void apply_frame_interpolation(void);
int present_vsync_owns_cadence(void);
int psx_present_vsync_owns_cadence(void);
int present_effective_swap_interval(void);
void fast_forward_toggle_flip(void);

}  // extern "C"

// Fast-forward speed of a PSX_FAST_FORWARD_SPEED text: -1 unlimited, 2..16.
int fast_forward_speed_from_text(const char* text);
// The speed read once per run.
int manual_fast_forward_multiplier();
// The launcher's Assist Tools switch: rewind, the save-state menu and
// fast-forward answer their shortcuts only while it is on.
extern bool g_assist_shortcuts_on;
// The speed chosen in the launcher, for the rest of the run (2..16).
void set_manual_fast_forward_multiplier(int speed);

// One fast-forward frame while fast forward is held: paces at period/speed
// and answers true when this frame continues to presentation.
bool fast_forward_frame(bool held);

// Load detection of one frame; answers whether the frame is accelerated
// (before the BIOS boot turbo is added).
bool load_acceleration_decide(bool loading, bool allowed);
// Consecutive loading frames so far.
uint32_t load_acceleration_run();
// One accelerated frame: counts it, paces at the wall multiplier, and
// answers true when this frame continues to presentation.
bool load_acceleration_frame();

// The mod-owned speeds around a plan's plugin activation: the reset puts
// load acceleration off with the mod request unset (the audio sink back to
// its configured value) and forgets a mod's disc speed; the apply turns the
// load acceleration the activated plugins asked for (wall multiplier 0
// uncapped, else 1..1024) into the host's settings and logs it. Start-up
// calls the reset before the plugins run and the apply after; bring-up
// reads the disc speed.
void mod_owned_speed_reset();
void mod_load_acceleration_apply();

// Per-boot reset of the pacer deadline and the skip counters.
void frame_cadence_reset_for_boot();
// Back to the start state, the cached speed forgotten. Tests only.
void frame_cadence_reset_for_tests();
