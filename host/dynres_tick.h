// The dynamic-resolution tick: once per host frame, with the OpenGL
// renderer, it measures how much of the last frame interval was work,
// decides whether the controller must hold and why, feeds one sample to the
// active controller (frame timing, or render-thread cost while the render
// thread runs), applies the scale it returns and writes the optional CSV
// trace. Also the read-out and control entry points of the debug server.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "render/gl/gpu_gl_renderer.h"

// The one dynamic-resolution record (zeroed at start-up).
struct PsxDynres {
    bool enabled;                 // the ceiling is above the floor, or a level is forced
    DynresState ft;               // frame-timing controller
    uint64_t last_stamp;          // counter ticks at the previous tick, 0 before the first
    uint64_t pacer_at_last;       // pacer-wait total at the previous tick
    GlHostLedger ledger_at_last;  // the renderer's time ledger at the previous tick
    uint64_t pacer_wait_total;    // ticks spent in the frame pacer (added by the host frame)
    uint64_t step_cost_total;     // ticks spent applying scale steps since the last tick
    int32_t win_w, win_h;         // last drawable size of the window
    bool game_started;            // at the previous tick
    double pending_load_hold;     // seconds of hold asked for by a state load
    const char* reason;           // current hold or decision text
    uint64_t trace_mark;          // controller window count at the last trace line
    int32_t last_step[2];         // scale before and after the last applied step
    double step_cost_ms;          // of the last applied step
    double interval_after_step;   // ms, first interval after the last step
    bool step_pending_trace;
    FILE* trace;         // PSX_DYNRES_TRACE, or none
    double trace_start;  // seconds (counter) when tracing started
    bool rt_on;          // the render-thread controller was active at the previous tick
    DynrtState rt;       // render-thread cost controller
    uint64_t rt_costs_at_last[6];
    uint64_t rt_wait_ns_at_last;    // frame-ahead plus ring-full wait
    uint64_t fg_generated_at_last;  // generated frames counted at the last cost read
    uint64_t fg_measured_at_last;   // generated frames whose cost was measured, then
    uint64_t fg_cost_ns_at_last;    // their summed cost, then
    double fg_cost_per_frame;       // seconds per generated frame
    double fg_cost_accum;           // seconds since the last sample
    uint64_t rt_trace_mark;
    bool rt_header_written;
    double cpu_ms, gpu_ms;    // last window averages
    double cpu_sum, gpu_sum;  // ms, this window
    uint64_t cpu_n, gpu_n;
};
extern PsxDynres g_dynres;

extern "C" {

void dynres_tick(void);
void psx_dynres_summary(int* enabled, int* level, int* floor, int* ceiling);
int psx_dynres_force(int level);
void psx_dynres_status_json(char* buf, size_t size);

}  // extern "C"

// Start-up: zero the record, initialise both controllers with the floor and
// ceiling, apply a forced level (0 none), open the trace at `trace_path`
// (null or empty: none) and register the state-load disturbance.
void dynres_startup(int32_t floor, int32_t ceiling, int32_t force_level, const char* trace_path);
// Per-boot: registers the state-load disturbance with the savestate notifications.
void dynres_reset_for_boot(void);
// A state load asks for `seconds` of hold, consumed by the next tick.
void dynres_note_load_disturbance(double seconds);
// The host frame's pacer waits, in counter ticks.
void dynres_add_pacer_wait(uint64_t ticks);
// Closes the trace. Shutdown and tests.
void dynres_shutdown(void);
// The render-thread sample of one tick from the renderer's readings:
// the six cost counters in their order (frames measured, total cost ns, CPU
// ns, GPU ns, GPU-timed frames, dropped), the main-thread wait total in ns,
// and frame generation's generated count, measured count and summed cost in
// ns. Moves the baselines and window sums of `d`; `h` marks an unmeasured tick.
DynrtSample dynres_rt_sample(PsxDynres& d, double period, double interval, const uint64_t costs[6],
                             uint64_t wait_ns, uint64_t fg_generated, uint64_t fg_measured,
                             uint64_t fg_cost_ns, bool h);
