// Machine bring-up: BIOS activation, renderer and scale, devices, disc
// mount check and identity, memory cards, the headless or windowed front
// end, audio and the frame hook; then the CPU context and the run. Also the
// orderly host shutdown that every quit path calls.
#pragma once
#include <cstdint>
#include <filesystem>

#include "platform/sdl/psx_sdl.h"

struct StartupRecord;
struct CPUState;

extern SDL_Window* sdl_window;
extern SDL_Renderer* sdl_renderer;
extern SDL_Texture* sdl_texture;
extern SDL_Window* s_headless_gl_window;
extern int32_t g_audio_host_rate;
extern int32_t g_gl_active;
extern int32_t g_vk_active;

// Destroys the window, hidden GL window, SDL renderer and texture, leaving
// the pointers null; the renderers must already be shut down.
void destroy_host_windows();

// From the resolved BIOS to the end of the run; returns main's exit code.
int bringup_and_run(StartupRecord& r, const std::filesystem::path& bios);

// Window width for the window-width setting W, the aspect N:D and the usable
// display bounds (w, h; has_bounds false when unknown); height is D*width/N.
int32_t window_width_for(int32_t W, int32_t N, int32_t D, bool has_bounds, int32_t w, int32_t h);

// Stops and joins the host's threads (audio device, freeze heartbeat) and
// flushes the cards; safe to call more than once and from any quit path.
void shutdown_runtime();

// CPU context, run and exit trace (the last stretch of bring-up).
int run_guest(StartupRecord& r);
// One function-trace record as the exit trace prints it.
struct ExitTraceRecord {
    uint32_t frame, target, ra, sp, a0, a1;
};
using ExitTraceReader = bool (*)(uint64_t seq, ExitTraceRecord* out);
// Writes psx_cps_exit_trace.json at `path`; false when it cannot be opened.
bool write_exit_trace(const std::filesystem::path& path, const CPUState& cpu, uint64_t trace_seq,
                      ExitTraceReader reader);
// The function trace's record at a ring index (false when it holds none).
bool fntrace_exit_record(uint64_t index, ExitTraceRecord* out);
// The exit trace of a run: the function trace's own counter and ring.
bool write_run_exit_trace(const std::filesystem::path& path, const CPUState& cpu);
