// Host frame telemetry: the periodic frame report, runtime performance
// diagnostics with the bench window, the FPS readout in the window title and
// status line, and the stack-depth profile. The host frame drives them; the
// debug server and the crash report read runtime_perf_snapshot and
// stack_profile_json.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {

struct RuntimePerfSnapshot {
    uint64_t time;    // performance counter
    uint64_t frames;  // s_frame_count
    uint64_t guest_ticks, pacer_ticks, autocapture_ticks, provider_poll_ticks;
    uint64_t dirty_insns;       // g_dirty_ram_insns_run
    uint64_t dirty_dispatches;  // g_dirty_window_dispatches
    uint32_t overlay_loads, overlay_invalidations, overlay_unregistered;
    uint64_t overlay_native, overlay_interp, overlay_stale;
    uint32_t overlay_revalidations;
    uint32_t hot_native_addr;  // hottest native overlay entry
    uint64_t hot_native_activations;
    uint64_t shadow_calls, shadow_divergences;
    uint32_t first_divergence;  // guest address
    uint32_t capture_triggers;
    uint64_t capture_last_dispatch_delta;
    uint32_t capture_overlays;
};

struct RuntimePerf {
    bool inited, enabled;
    uint32_t interval_ms;  // default 5000, 250..600000
    uint64_t freq;         // performance frequency, at least 1
    uint64_t frame_end;    // counter at the end of the previous host frame; 0 = unset
    uint64_t guest_ticks, pacer_ticks, autocapture_ticks, provider_poll_ticks;
    bool bench_on, bench_started, bench_done;
    uint64_t bench_start, bench_end;  // host frame numbers
    RuntimePerfSnapshot bench_snap;
};
extern RuntimePerf g_runtime_perf;
extern uint64_t g_frame_report_wait_ticks;  // pacer ticks, added by the host frame

extern uint32_t g_stack_frame_now, g_stack_used_now_kb, g_stack_used_max_kb, g_stack_prof_seq;
struct StackProfSample {
    uint32_t frame, kb;
};
extern StackProfSample g_stack_prof[512];

void runtime_perf_snapshot(RuntimePerfSnapshot* out, uint64_t now);
int stack_profile_json(char* buf, int size);

}  // extern "C"

// Host frame step 3: the four measurements. `frame_local` is the address of
// a local of the frame body (for the stack sample).
void host_telemetry_frame(const void* frame_local);
// Host frame step 28: the frame-end stamp of the guest-work total.
void runtime_perf_frame_end();
// Timed work of the frame (step 4) and the pacer, in counter ticks.
void runtime_perf_add_autocapture(uint64_t ticks);
void runtime_perf_add_provider_poll(uint64_t ticks);
void runtime_perf_add_pacer(uint64_t ticks);

// Parsers of the switches; false (with the value untouched) when refused.
bool runtime_perf_parse_interval(const char* text, uint32_t* ms);  // clamps to 250..600000
bool runtime_perf_parse_bench(const char* text, uint64_t* start, uint64_t* end);
// The FPS readout's title and status texts for one measurement.
std::string fps_title_text(const std::string& base, double game, double speed, double display);
std::string fps_status_text(double game, double speed, double display);
// The netplay timing the FPS line carries for the timed frames since the
// last line.
struct FpsNetplayTiming {
    uint64_t guest_ticks, admit_ticks;  // performance-counter ticks
    uint64_t replay_ticks;              // simulation ticks resimulated
    uint64_t frames;                    // timed frames, at least 1
    uint64_t freq;                      // performance frequency, at least 1
};
// The FPS line for standard error; timing null gives the plain line. gaps:
// milliseconds between presents, in any order.
std::string fps_line_text(double game, double speed, uint64_t frames, const FpsNetplayTiming* timing,
                          std::vector<uint32_t> gaps);
// Logs the gap since the previous present for the next FPS line (at most
// 128 are kept until then).
void fps_note_present_gap(uint32_t ms);
// The stack sample itself; `stack_base` is the thread's highest stack address.
void stack_profile_sample(uint32_t frame, uintptr_t stack_base, uintptr_t local);

// Tests only: forget switches, baselines and samples.
void host_telemetry_reset_for_tests();
