// Host frame telemetry: frame report (PSX_FRAME_REPORT_MS), runtime perf
// diagnostics and bench (PSX_RUNTIME_PERF_DIAG, _MS, PSX_BENCH_WINDOW), the
// FPS readout (PSX_FPS_TELEMETRY, with the PSX_NETPLAY_TIMING sums) and the
// stack profile. Driven by the host frame on the main thread; every switch
// is read at the first frame and costs one cached test per frame when off.
// Time comes from platform::host_clock().
#include "host/host_telemetry.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <SDL.h>

#include "host/audio_pump.h"
#include "host/bringup.h"
#include "host/frame_cadence.h"
#include "host/host_events.h"
#include "host/host_frame.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/host_switches.h"
#include "host/netplay_host.h"
#include "netplay/psx_netplay.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/overlay_capture.h"
#include "runtime/exec/overlay_loader.h"

// Measures how the host frame loop runs and reports it on stdout, stderr, the window title, the
// on-screen status line and as JSON. host_telemetry_frame runs the samplers in turn; the three
// timed ones keep a baseline and report the change since then once their interval has passed,
// while the stack sampler fills a ring. Other code feeds in running totals and present gaps
// between those calls. runtime_perf_frame_end has to close each host frame, because the next tick
// counts the time from that point as guest work.
RuntimePerf g_runtime_perf{};
// Running total in host clock ticks. Reports do not clear it; frame_report_tick subtracts the
// value it saw last time.
uint64_t g_frame_report_wait_ticks = 0;
// g_stack_prof_seq counts the samples ever written, not the ring position: the slot is the count
// modulo 512, and readers derive the oldest entry from it.
uint32_t g_stack_frame_now = 0, g_stack_used_now_kb = 0, g_stack_used_max_kb = 0, g_stack_prof_seq = 0;
StackProfSample g_stack_prof[512];

extern "C" int psx_netplay_rb_take_replay_ticks(void);

namespace {

std::vector<uint32_t> s_present_gap_log;  // ms, emptied by each FPS line

uint64_t counter() {
    const platform::HostClock& c = platform::host_clock();
    return c.counter(c.user);
}
// A clock that reports 0 is treated as 1 tick per second, so the divisions by this value below
// cannot divide by zero.
uint64_t frequency() {
    const platform::HostClock& c = platform::host_clock();
    const uint64_t f = c.frequency(c.user);
    return f ? f : 1;
}
// Multiplies before dividing to keep the part below a second, then truncates: 2500 ticks at
// 1000000 per second give 2 ms.
uint64_t ms_of(uint64_t ticks, uint64_t freq) {
    return ticks * 1000 / freq;
}

// Totals as they stood at the previous report. All of them must move forward together, or the next
// report would divide a count by the wrong stretch of time.
struct FrameReport {
    int interval_ms = -1;  // -1 not read yet, 0 off
    uint64_t first_ms = 0, last_ms = 0, last_frames = 0, last_pc = 0, last_wait = 0;
    uint64_t last_q_ns = 0, last_busy_ns = 0, last_gen = 0, last_real = 0;
} s_fr;

// The audio totals sit beside the snapshot because they come from psx_audio_out_stats, not from
// runtime_perf_snapshot. While have_last is false there is no base, so nothing is printed.
struct PerfDiagBase {
    bool have_last = false;
    RuntimePerfSnapshot last{};
    uint64_t last_underruns = 0, last_overflows = 0;
} s_pd;

void frame_report_tick() {
    FrameReport& r = s_fr;
    const uint64_t pc = counter(), freq = frequency(), now_ms = ms_of(pc, freq);
    // The first call only reads the switch and sets the baselines, so the first report comes a
    // full interval later. Text without a leading number, zero and negative values all turn the
    // report off.
    if (r.interval_ms < 0) {
        const char* v = platform::env_get("PSX_FRAME_REPORT_MS");
        const long n = (v && *v) ? std::strtol(v, nullptr, 10) : 0;
        // long can be wider than int, so the value is capped before the cast; a huge setting
        // becomes a very long interval instead of wrapping.
        r.interval_ms = n > 0 ? static_cast<int>(std::min<long>(n, 0x7FFFFFFF)) : 0;
        r.first_ms = r.last_ms = now_ms;
        r.last_frames = s_frame_count;
        r.last_pc = pc;
        if (r.interval_ms) {
            std::printf("karvo: frame report every %d ms\n", r.interval_ms);
            std::fflush(stdout);
        }
        return;
    }
    if (!r.interval_ms || now_ms - r.last_ms < static_cast<uint64_t>(r.interval_ms)) return;
    // Seconds come from the raw counter rather than the truncated milliseconds, which keeps the
    // rates below exact for short intervals.
    const double s = static_cast<double>(pc - r.last_pc) / static_cast<double>(freq);
    // The GL render thread is not built yet: its wait and busy totals stay 0.
    const uint64_t blocked_ns = 0, busy_ns = 0;
    const bool rt_running = false;
    uint64_t gen = 0, real = 0;
    gl_renderer_frame_gen_counts(&gen, &real);
    const int dynres = 0;
    const double load = 0.0;
    double emu_busy = 0, render_busy = 0, gen_fps = 0, real_fps = 0;
    if (s > 0) {
        // Time spent waiting is what the emulation thread did not use: 0.4 s waited in a 1 s
        // interval gives emu_busy 60%. The wait total must be counted in ticks of the same host
        // clock.
        const double waited =
            static_cast<double>(g_frame_report_wait_ticks - r.last_wait) / static_cast<double>(freq) +
            static_cast<double>(blocked_ns - r.last_q_ns) * 1e-9;
        emu_busy = (1.0 - waited / s) * 100.0;
        render_busy = rt_running ? static_cast<double>(busy_ns - r.last_busy_ns) * 100.0 * 1e-9 / s : 0.0;
        gen_fps = static_cast<double>(gen - r.last_gen) / s;
        real_fps = static_cast<double>(real - r.last_real) / s;
    }
    const uint64_t since_last = now_ms - r.last_ms, since_first = now_ms - r.first_ms;
    const double fps =
        since_last ? static_cast<double>(s_frame_count - r.last_frames) / (since_last / 1000.0) : 0.0;
    const double avg = since_first ? static_cast<double>(s_frame_count) / (since_first / 1000.0) : 0.0;
    std::printf(
        "karvo: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% "
        "dynres=%d "
        "load=%.2f gen_fps=%.1f real_fps=%.1f\n",
        (unsigned long long)s_frame_count, (unsigned long long)since_first, fps, avg, emu_busy, render_busy,
        dynres, load, gen_fps, real_fps);
    std::fflush(stdout);
    // The baseline moves to the present time, not to the previous time plus the interval. After a
    // long stall there is therefore one report covering the whole gap, not a burst of overdue
    // ones.
    r.last_ms = now_ms;
    r.last_frames = s_frame_count;
    r.last_pc = pc;
    r.last_wait = g_frame_report_wait_ticks;
    r.last_q_ns = blocked_ns;
    r.last_busy_ns = busy_ns;
    r.last_gen = gen;
    r.last_real = real;
}

// Valid only after perf_diag_init has set freq, which it does only when the diagnostics are
// enabled.
double tms(uint64_t ticks) {
    return static_cast<double>(ticks) * 1000.0 / static_cast<double>(g_runtime_perf.freq);
}

void perf_diag_init() {
    RuntimePerf& p = g_runtime_perf;
    // Set before the switch is tested, so the environment is read once even when the diagnostics
    // stay off.
    p.inited = true;
    p.interval_ms = 5000;
    p.enabled = platform::env_switch("PSX_RUNTIME_PERF_DIAG", platform::EnvRule::OnUnlessZeroOrEmpty, false);
    if (!p.enabled) return;
    p.freq = frequency();
    // The parsers write their outputs only on success, so a bad value leaves the 5000 ms default
    // in place and the run continues with a warning.
    if (const char* v = platform::env_get("PSX_RUNTIME_PERF_DIAG_MS"))
        if (!runtime_perf_parse_interval(v, &p.interval_ms))
            std::fprintf(stderr, "karvo: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", v);
    if (const char* v = platform::env_get("PSX_BENCH_WINDOW")) {
        if (runtime_perf_parse_bench(v, &p.bench_start, &p.bench_end))
            p.bench_on = true;
        else
            std::fprintf(stderr,
                         "karvo: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end "
                         "> start)\n",
                         v);
    }
    std::printf("karvo: runtime perf diagnostics enabled: interval=%u ms", p.interval_ms);
    if (p.bench_on)
        std::printf(", bench=%llu:%llu", (unsigned long long)p.bench_start, (unsigned long long)p.bench_end);
    std::printf("\n");
    std::fflush(stdout);
}

// Takes at most two kinds of snapshot: one pair for the bench window and one per interval for the
// cadence line. Both work on differences, so the running totals are never cleared and the two do
// not disturb each other's totals.
void perf_diag_tick() {
    RuntimePerf& p = g_runtime_perf;
    if (!p.inited) perf_diag_init();
    if (!p.enabled) return;
    const uint64_t now = counter();
    // Guest work is the gap between the end of the last host frame and this tick. It is added
    // before any snapshot is taken, so the snapshot includes the frame that just ran. A frame_end
    // of 0 means no host frame has been closed yet.
    if (p.frame_end && p.frame_end < now) p.guest_ticks += now - p.frame_end;
    if (p.bench_on && !p.bench_done) {
        // Both ends are matched by equality, so the tick has to run at exactly those frame counts.
        // With 100:700 the first snapshot is taken at frame 100 and the second at 700, which
        // covers 600 frames. The window runs once.
        if (!p.bench_started && s_frame_count == p.bench_start) {
            runtime_perf_snapshot(&p.bench_snap, now);
            p.bench_started = true;
        } else if (p.bench_started && s_frame_count == p.bench_end) {
            RuntimePerfSnapshot e{};
            runtime_perf_snapshot(&e, now);
            const RuntimePerfSnapshot& a = p.bench_snap;
            std::printf(
                "[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f "
                "autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
                "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
                "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
                "capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
                (unsigned long long)p.bench_start, (unsigned long long)p.bench_end,
                (unsigned long long)(e.frames - a.frames), tms(e.time - a.time),
                tms(e.guest_ticks - a.guest_ticks), tms(e.pacer_ticks - a.pacer_ticks),
                tms(e.autocapture_ticks - a.autocapture_ticks),
                tms(e.provider_poll_ticks - a.provider_poll_ticks),
                (unsigned long long)(e.dirty_insns - a.dirty_insns),
                (unsigned long long)(e.dirty_dispatches - a.dirty_dispatches),
                (unsigned long long)(e.overlay_native - a.overlay_native),
                (unsigned long long)(e.overlay_interp - a.overlay_interp), e.overlay_loads - a.overlay_loads,
                e.overlay_invalidations - a.overlay_invalidations,
                e.overlay_unregistered - a.overlay_unregistered,
                (unsigned long long)(e.overlay_stale - a.overlay_stale),
                e.overlay_revalidations - a.overlay_revalidations, e.capture_triggers - a.capture_triggers,
                static_cast<int>(e.capture_overlays - a.capture_overlays),
                (unsigned long long)e.capture_last_dispatch_delta);
            std::fflush(stdout);
            p.bench_done = true;
        }
    }
    // Without a base snapshot this falls through at once, stores one and prints nothing; the first
    // line follows an interval later.
    if (s_pd.have_last && ms_of(now - s_pd.last.time, p.freq) < p.interval_ms) return;
    RuntimePerfSnapshot snap{};
    runtime_perf_snapshot(&snap, now);
    double fill_ms = 0, target_ms = 0, corr = 0;
    uint64_t underruns = 0, overflows = 0;
    int legacy = 0, rate = 0;
    psx_audio_out_stats(&fill_ms, &target_ms, &underruns, &overflows, &corr, &legacy, &rate);
    if (s_pd.have_last) {
        // Most counters are printed as the change since this base. The hot native owner and its
        // activations, the first divergence and the last dispatch delta are printed as read, as
        // are the audio fill and correction.
        const RuntimePerfSnapshot& a = s_pd.last;
        const double e = static_cast<double>(snap.time - a.time) / static_cast<double>(p.freq);
        // Both helpers give 0 when no time has passed. 300 frames over 5 s give 60.00 Hz.
        auto per_s = [&](uint64_t d) { return e > 0 ? static_cast<double>(d) / e : 0.0; };
        // Milliseconds of work per second of wall time, so 1000 would mean the work filled the
        // whole interval.
        auto ms_s = [&](uint64_t d) { return e > 0 ? tms(d) / e : 0.0; };
        // SPU sample counts, GL upload diagnostics and overlay load timing have
        // no source yet: they read 0.
        std::printf(
            "karvo: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, "
            "overflows=+%llu, corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f "
            "draw=%.1f ms/s; work guest=%.1f pacer=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f "
            "insn/s %.0f dispatch/s; overlay native=+%llu interp=+%llu hot_native_owner=0x%08X/"
            "activations>=+%llu shadow=+%llu div=+%llu first_div=0x%08X loads=+%u revalidations=+%u "
            "load_wall=%.1f ms max=%.1f last=%.1f ms; capture triggers=+%u overlays=+%d "
            "last_dispatch_delta=%llu\n",
            per_s(snap.frames - a.frames), 0.0, fill_ms,
            (unsigned long long)(underruns - s_pd.last_underruns),
            (unsigned long long)(overflows - s_pd.last_overflows), corr, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
            ms_s(snap.guest_ticks - a.guest_ticks), ms_s(snap.pacer_ticks - a.pacer_ticks),
            ms_s(snap.autocapture_ticks - a.autocapture_ticks),
            ms_s(snap.provider_poll_ticks - a.provider_poll_ticks), per_s(snap.dirty_insns - a.dirty_insns),
            per_s(snap.dirty_dispatches - a.dirty_dispatches),
            (unsigned long long)(snap.overlay_native - a.overlay_native),
            (unsigned long long)(snap.overlay_interp - a.overlay_interp), snap.hot_native_addr,
            (unsigned long long)snap.hot_native_activations,
            (unsigned long long)(snap.shadow_calls - a.shadow_calls),
            (unsigned long long)(snap.shadow_divergences - a.shadow_divergences), snap.first_divergence,
            snap.overlay_loads - a.overlay_loads, snap.overlay_revalidations - a.overlay_revalidations, 0.0,
            0.0, 0.0, snap.capture_triggers - a.capture_triggers,
            static_cast<int>(snap.capture_overlays - a.capture_overlays),
            (unsigned long long)snap.capture_last_dispatch_delta);
        std::fflush(stdout);
    }
    // Snapshot and audio totals are replaced together, on the first pass too, so the next line
    // compares values taken at the same moment.
    s_pd.have_last = true;
    s_pd.last = snap;
    s_pd.last_underruns = underruns;
    s_pd.last_overflows = overflows;
}

void fps_telemetry_tick() {
    // A negative value means the switch has not been read yet; afterwards it holds 0 or 1 and the
    // environment is not consulted again.
    if (s_fps_telemetry_enabled < 0)
        s_fps_telemetry_enabled =
            platform::env_switch("PSX_FPS_TELEMETRY", platform::EnvRule::OnUnlessZeroOrEmpty, false) ? 1 : 0;
    if (!s_fps_telemetry_enabled || psx_netplay_in_load_barrier()) return;
    const uint64_t now = counter(), freq = frequency();
    // Zero marks a window that has not started. This pass records the start and keeps the original
    // window title, since later titles are built from it; reading the title back each time would
    // stack one readout on another.
    if (!s_fps_last_time) {
        s_fps_last_time = now;
        s_fps_last_frame = s_frame_count;
        if (sdl_window && s_fps_base_title.empty()) s_fps_base_title = SDL_GetWindowTitle(sdl_window);
        return;
    }
    // freq ticks are one second, so a line covers at least that long; the rates divide by the real
    // length, not by 1.
    if (now - s_fps_last_time < freq) return;
    const double secs = static_cast<double>(now - s_fps_last_time) / static_cast<double>(freq);
    const double game = static_cast<double>(s_frame_count - s_fps_last_frame) / secs;
    // Speed is relative to the video standard's field rate: 50 frames per second read 1.00x on PAL
    // and 0.83x otherwise.
    const double speed = game / (psx_video_timing_is_pal() ? 50.0 : 59.94);
    if (!g_headless) {
        double display = 0;
        // A display rate exists only with interpolation on the OpenGL renderer. A configured rate
        // of 1 or more wins, then the known refresh rate; 0 makes the text helpers leave the
        // display part out.
        if (g_frame_interpolation && g_video_renderer == 1)
            display = g_frame_interpolation_fps >= 1 ? g_frame_interpolation_fps
                                                     : (g_host_refresh_hz > 0 ? g_host_refresh_hz : 0);
        if (sdl_window)
            SDL_SetWindowTitle(sdl_window, fps_title_text(s_fps_base_title, game, speed, display).c_str());
        host_osd_set_status(fps_status_text(game, speed, display).c_str());
    }
    std::string line;
    if (netplay_timing_enabled() && s_np_timing_frames > 0) {
        // The replay count is a signed int; clamping it at 0 keeps a negative value from turning
        // into a huge unsigned one.
        const FpsNetplayTiming t{s_np_guest_ticks, s_np_admit_ticks,
                                 static_cast<uint64_t>(std::max(psx_netplay_rb_take_replay_ticks(), 0)),
                                 s_np_timing_frames, freq};
        line = fps_line_text(game, speed, s_frame_count, &t, std::move(s_present_gap_log));
        // A moved-from vector is valid but its content is unspecified, so it is cleared explicitly
        // before new gaps are logged.
        s_present_gap_log.clear();
        // The last admission stays: the next barrier still times the guest run up to it.
        s_np_guest_ticks = s_np_admit_ticks = s_np_timing_frames = 0;
    } else {
        line = fps_line_text(game, speed, s_frame_count, nullptr, {});
    }
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    s_fps_last_time = now;
    s_fps_last_frame = s_frame_count;
}

// Highest address of the calling thread's stack, looked up once per thread and then cached.
// pthread_attr_getstack returns the lowest address, hence the added size. It stays 0 if either
// lookup fails, and stack_profile_sample then records 0 KB.
uintptr_t thread_stack_base() {
    thread_local uintptr_t base = [] {
        pthread_attr_t attr;
        uintptr_t b = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) b = reinterpret_cast<uintptr_t>(addr) + size;
            // Only reached when pthread_getattr_np succeeded, since only then is there an
            // initialised attribute object to release.
            pthread_attr_destroy(&attr);
        }
        return b;
    }();
    return base;
}

}  // namespace

// Accepts a whole decimal number and clamps it to 250..600000, so "100" gives 250. Empty text,
// trailing characters and out-of-range numbers return false and leave *ms untouched.
bool runtime_perf_parse_interval(const char* text, uint32_t* ms) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno || *end) return false;  // the whole text must be the number
    *ms = static_cast<uint32_t>(std::clamp<long long>(v, 250, 600000));
    return true;
}

bool runtime_perf_parse_bench(const char* text, uint64_t* start, uint64_t* end) {
    // The digit check is needed because strtoull also accepts leading spaces and a sign, and would
    // turn "-1" into a huge start frame. The same check guards the end value.
    if (!text || !(*text >= '0' && *text <= '9')) return false;
    char* p = nullptr;
    errno = 0;
    const unsigned long long a = std::strtoull(text, &p, 10);
    // The character after the colon is read only once the colon is confirmed, so the test never
    // reads past the end of the text.
    if (errno || *p != ':' || !(p[1] >= '0' && p[1] <= '9')) return false;
    char* q = nullptr;
    const unsigned long long b = std::strtoull(p + 1, &q, 10);
    // "100:700" passes; "0:5", "5:5" and "5:9x" fail. Neither output is written unless both
    // numbers are good.
    if (errno || *q || a < 1 || b <= a) return false;
    *start = a;
    *end = b;
    return true;
}

// A base title too long for the buffer is cut by snprintf, and the readout at the end is lost
// first.
std::string fps_title_text(const std::string& base, double game, double speed, double display) {
    char buf[256];
    if (display > 0)
        std::snprintf(buf, sizeof buf, "%s [Game %.0f fps %.2fx | Display %.0f fps]", base.c_str(), game,
                      speed, display);
    else
        std::snprintf(buf, sizeof buf, "%s [Game %.0f fps %.2fx]", base.c_str(), game, speed);
    return buf;
}

std::string fps_status_text(double game, double speed, double display) {
    char buf[96];
    if (display > 0)
        std::snprintf(buf, sizeof buf, "Game %.0f FPS  %.2fx | Display %.0f FPS", game, speed, display);
    else
        std::snprintf(buf, sizeof buf, "Game %.0f FPS  %.2fx", game, speed);
    return buf;
}

// Without timing, or with zero frames in it, only the short form is built, which also keeps the
// per-frame divisions below from dividing by zero. gaps is taken by value because it gets sorted.
std::string fps_line_text(double game, double speed, uint64_t frames, const FpsNetplayTiming* timing,
                          std::vector<uint32_t> gaps) {
    char buf[256];
    if (!timing || !timing->frames) {
        std::snprintf(buf, sizeof buf, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", game, speed,
                      (unsigned long long)frames);
        return buf;
    }
    uint32_t p95 = 0, max = 0;
    if (!gaps.empty()) {
        std::sort(gaps.begin(), gaps.end());
        max = gaps.back();
        // Index of the 95th percentile in the sorted list, rounded down: 20 gaps give 19 * 95 /
        // 100 = 18, the second largest. Starting from size - 1 keeps the index in range even for a
        // single gap.
        p95 = gaps[(gaps.size() - 1) * 95 / 100];
    }
    // guest and admit are clock ticks averaged to milliseconds per frame. replay is a count set
    // against the frames: 3 replay ticks in 60 frames read 5%.
    const double n = static_cast<double>(timing->frames);
    const double freq = static_cast<double>(timing->freq ? timing->freq : 1);
    std::snprintf(
        buf, sizeof buf,
        "[FPS] game: %.1f fps (%.2fx) | frames: %llu | guest=%.2f ms/f admit=%.2f ms/f replay=%.0f%% "
        "present_gap_p95=%u ms max=%u ms (n=%llu)\n",
        game, speed, (unsigned long long)frames, static_cast<double>(timing->guest_ticks) * 1000.0 / freq / n,
        static_cast<double>(timing->admit_ticks) * 1000.0 / freq / n,
        static_cast<double>(timing->replay_ticks) * 100.0 / n, p95, max, (unsigned long long)timing->frames);
    return buf;
}

void fps_note_present_gap(uint32_t ms) {
    // Gaps past the first 128 are dropped until a line with netplay timing empties the log, which
    // bounds its size when no such line is printed.
    if (s_present_gap_log.size() < 128) s_present_gap_log.push_back(ms);
}

void stack_profile_sample(uint32_t frame, uintptr_t stack_base, uintptr_t local) {
    // The stack grows downwards, so use is base minus the local's address, in whole KB. A base of
    // 0 or an address above the base counts as 0 rather than wrapping.
    const uint32_t used = local < stack_base ? static_cast<uint32_t>((stack_base - local) >> 10) : 0;
    g_stack_frame_now = frame;
    g_stack_used_now_kb = used;
    if (used > g_stack_used_max_kb) g_stack_used_max_kb = used;
    // One sample in 128 frames goes into the ring, so 512 entries span 65536 frames. The maximum
    // above is updated on each call and also catches peaks between samples.
    if (frame % 128 == 0) {
        g_stack_prof[g_stack_prof_seq % 512] = {frame, used};
        ++g_stack_prof_seq;
    }
}

// Writes the ring as JSON, oldest sample first. Samples that no longer fit are left out, yet the
// text is still closed properly. A result of size or more means the output was cut.
extern "C" int stack_profile_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    const uint32_t seq = g_stack_prof_seq;
    const uint32_t count = seq < 512 ? seq : 512;
    int n =
        std::snprintf(buf, static_cast<size_t>(size),
                      "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
                      g_stack_frame_now, g_stack_used_now_kb, g_stack_used_max_kb, 128u, count);
    if (n < 0) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        // A sample takes at most 33 characters with its comma, so 48 free bytes hold one sample,
        // the closing "]}" and the terminator.
        if (n >= size || size - n < 48) break;  // keep room for the closing text
        // Once the ring has wrapped, the oldest entry is the next to be overwritten: with seq 600
        // and count 512, reading starts at 88 and ends at 599, modulo 512.
        const StackProfSample& e = g_stack_prof[(seq - count + i) % 512];
        const int w = std::snprintf(buf + n, static_cast<size_t>(size - n), "%s{\"f\":%u,\"kb\":%u}",
                                    i ? "," : "", e.frame, e.kb);
        if (w < 0) break;
        n += w;
    }
    if (n < size)
        n += std::snprintf(buf + n, static_cast<size_t>(size - n), "]}");
    else
        n += 2;
    return n;
}

// Copies the current totals without printing. The caller passes now so that the snapshot time is
// the same reading it used for the guest time; a second clock read here would put the two slightly
// apart.
extern "C" void runtime_perf_snapshot(RuntimePerfSnapshot* out, uint64_t now) {
    if (!out) return;
    *out = {};
    out->time = now;
    out->frames = s_frame_count;
    out->guest_ticks = g_runtime_perf.guest_ticks;
    out->pacer_ticks = g_runtime_perf.pacer_ticks;
    out->autocapture_ticks = g_runtime_perf.autocapture_ticks;
    out->provider_poll_ticks = g_runtime_perf.provider_poll_ticks;
    out->dirty_insns = g_dirty_ram_insns_run;
    out->dirty_dispatches = g_dirty_window_dispatches;
    const OverlayLoaderCounters* c = overlay_loader_counters();
    out->overlay_loads = static_cast<uint32_t>(overlay_loader_loaded_path_count());
    // The 32-bit copies are meant to be subtracted from each other; unsigned subtraction still
    // gives the right change if a counter wraps once between two snapshots.
    out->overlay_invalidations = static_cast<uint32_t>(c->invalidations);
    out->overlay_unregistered = static_cast<uint32_t>(c->no_manifest);
    out->overlay_native = c->disp_native;
    out->overlay_interp = c->disp_interp;
    out->overlay_stale = c->stale_blocked;
    out->overlay_revalidations = static_cast<uint32_t>(c->revalidations);
    overlay_loader_take_hot_native(&out->hot_native_addr, &out->hot_native_activations);
    overlay_loader_get_shadow_summary(&out->shadow_calls, &out->shadow_divergences, &out->first_divergence);
    overlay_autocapture_get_status(nullptr, &out->capture_triggers, &out->capture_last_dispatch_delta);
    out->capture_overlays = overlay_capture_count();
}

// frame_local must be the address of a local variable of the caller on this same thread, since it
// is measured against this thread's stack base.
void host_telemetry_frame(const void* frame_local) {
    frame_report_tick();
    perf_diag_tick();
    fps_telemetry_tick();
    stack_profile_sample(static_cast<uint32_t>(s_frame_count), thread_stack_base(),
                         reinterpret_cast<uintptr_t>(frame_local));
}

void runtime_perf_frame_end() {
    // Skipped when the diagnostics are off, which saves a clock read per frame. frame_end then
    // stays 0 and no guest time is counted.
    if (g_runtime_perf.enabled) g_runtime_perf.frame_end = counter();
}
// This and the next two add to running totals in host clock ticks; another unit would be scaled
// wrongly by tms.
void runtime_perf_add_autocapture(uint64_t ticks) {
    g_runtime_perf.autocapture_ticks += ticks;
}
void runtime_perf_add_provider_poll(uint64_t ticks) {
    g_runtime_perf.provider_poll_ticks += ticks;
}
void runtime_perf_add_pacer(uint64_t ticks) {
    g_runtime_perf.pacer_ticks += ticks;
}

void host_telemetry_reset_for_tests() {
    // Restores interval_ms to -1, so the next frame reads the environment switch again and takes
    // new baselines.
    s_fr = FrameReport{};
    s_pd = PerfDiagBase{};
    g_runtime_perf = RuntimePerf{};
    g_frame_report_wait_ticks = 0;
    g_stack_frame_now = g_stack_used_now_kb = g_stack_used_max_kb = g_stack_prof_seq = 0;
    std::memset(g_stack_prof, 0, sizeof g_stack_prof);
    s_present_gap_log.clear();
}
