// The host side of a netplay session: the lockstep admission barrier at the
// end of each host frame, the orderly end of a session, the local viewport,
// the session's renderer and start-up's netplay steps. No session ever
// starts in this build, so these run only where a caller's guard lets them.
#pragma once

#include <cstdint>

#include "host/input/psx_net_pad.h"

extern "C" {
// Blocks until the session admits the next simulation tick or ends.
// pad_word: a pad word (active low) to use as the local input, or -1 to
// sample the local pad.
void netplay_barrier_admit(int pad_word);
// Ends the session for a reason code. From a lobby launch it returns after
// asking the run loop to go back to the lobby; otherwise the process exits,
// with 0 when the player closed the window or pressed Escape, else with 1.
void netplay_soft_exit(const char* reason);
// Makes the software rasterizer the owner of VRAM for a session and picks
// the present path: OpenGL presents over it (dual raster), Vulkan gives way
// to the software window. A failed software present path is retried on the
// next call.
void psx_frontend_netplay_force_sw_gpu(void);
}

// The session's renderer lock, cleared when a run goes back to the lobby.
extern int32_t s_netplay_sw_gpu_locked;     // the session's renderer is set
extern int32_t s_netplay_gl_present;        // OpenGL presents over software VRAM
extern int32_t s_netplay_sim_native_scale;  // the simulation runs at scale 1

// The split local viewport and its display aspect from the [netplay]
// settings; session_on false (or no split, or aspect setting 0) switches it off.
void apply_netplay_local_viewport_aspect(bool session_on);

// What psx_frontend_netplay_force_sw_gpu does with the renderer it finds.
enum class NetplaySwGpuPlan {
    keep_dual,          // already dual raster: re-apply OpenGL at the video scale
    native_scale_only,  // already set: only force the simulation to scale 1
    dual_raster,        // software owns VRAM at 1x, OpenGL presents
    software,           // software rasterizer and the SDL software present path
};
struct NetplaySwGpuState {
    bool locked;       // s_netplay_sw_gpu_locked
    bool gl_active;    // an OpenGL context is live
    bool gl_present;   // s_netplay_gl_present
    bool gl_dual;      // the OpenGL renderer's dual CPU authority is on
    bool fbo_present;  // OpenGL presents from its framebuffer
    bool sw_objects;   // SDL renderer, texture and staging buffer exist
};
NetplaySwGpuPlan netplay_sw_gpu_plan(const NetplaySwGpuState& s);

// Start-up's profile checks: the renderer setting a profile refuses (before
// the renderer starts) and the retained texture banks it needs (before the
// first frame). Each returns the exit code of main, or -1 to go on.
int netplay_check_renderer_allowed(bool netplay, int renderer);
int netplay_check_texture_banks(bool netplay, bool banks_available);

// The lockstep admission before the first guest frame. Does nothing without
// an active session; answers true when the run must go back to the lobby.
bool netplay_admit_first_frame();
// Whether the run goes back to the lobby. after_admission: asked right after
// the first admission, where a return request wins on any launch; around
// the run only a lobby launch goes back.
bool netplay_run_goes_to_lobby(bool after_admission, bool return_requested, bool from_lobby);
// Takes the session, devices and window down, brings the user's own mod
// selections back and leaves the lobby. Returns main's exit code (0).
int netplay_return_to_lobby();

extern bool g_netplay_from_lobby;               // the session came from the lobby hand-over
extern const char* g_netplay_exit_reason_text;  // user text of the last soft exit, or null

// Admission timing under PSX_NETPLAY_TIMING (on when set, non-empty and not
// starting with '0'), summed for the FPS telemetry's netplay timing line.
extern int32_t s_np_timing_enabled;  // the cached switch, -1 until read
extern uint64_t s_np_guest_ticks;    // performance-counter ticks from one admission to the next barrier
extern uint64_t s_np_admit_ticks;    // ticks spent inside the barrier until it admitted
extern uint64_t s_np_timing_frames;  // frames counted in s_np_guest_ticks
bool netplay_timing_enabled();
// Clears the sums and forgets the last admission.
void netplay_timing_reset();

// What the barrier's local capture needs beyond the host's input state.
struct NetplayLocalCapture {
    int pad_word;        // -1: sample the local pad
    bool headless;       // no window, so no live pad
    bool negotiation;    // content negotiation: a headless peer still stages a released pad word
    bool transform;      // a title profile claims the input of this seat (slot 0, no spectator)
    bool host_triggers;  // the local input player is 0 or less: the gamepad's triggers reach the transform
};
// The local pad the barrier stages: sampled as the host frame samples it, or
// typed from a pad word; then the title profile's transform, normalised.
PsxNetPad netplay_capture_local_pad(const NetplayLocalCapture& in);

// The exit code of a soft exit outside the lobby for a reason code.
int netplay_soft_exit_code(const char* reason);
// The admit stall limit for a PSX_NET_ADMIT_STALL_MS value (null: unset).
unsigned netplay_admit_stall_limit_ms(const char* value);

#include <cstdint>
#include <string>

#include "netplay/psx_netplay.h"

extern PsxNetplayConfig g_netplay_config;   // start-up's launch request, filled once
extern bool g_netplay_content_negotiation;  // the title's [netplay] content_negotiation

// Defaults, then the environment, then the command line's netplay options.
void netplay_config_fill(PsxNetplayConfig* cfg, int argc, char** argv);
// Folds the guest cycle scale into the last 8 digits of the fingerprint
// (a placeholder stands in for one that is not 64 digits long), so peers
// with different scales present different fingerprints.
void netplay_fold_cycle_scale(char (&plan_fp)[65], uint32_t scale);
// The disc checks, the pre-start adjustments and the start. Returns the
// exit code of main, or -1 to go on with the run (also after a failed start
// from the lobby, which has asked the run to go back to the lobby).
int netplay_start_step(PsxNetplayConfig* cfg, const std::string& disc_path, const std::string& serial,
                       uint32_t disc_crc, bool has_disc_crc);
