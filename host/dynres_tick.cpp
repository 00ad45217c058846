// Dynamic-resolution tick of the host frame and its debug-server entry points.
//
// Design notes: the first tick after start-up only takes baselines. Every
// later tick measures the interval since the previous one and subtracts the
// idle parts (pacer waits, interpolated presents, render passes, swaps, scale
// steps) to get the busy time. The active controller follows the render
// thread; each switch re-initialises the one that takes over at the current
// scale and holds it. A refused step leaves the controller's choice
// unapplied; the next tick samples again.
#include "host/dynres_tick.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "host/bringup.h"
#include "host/frame_cadence.h"
#include "host/host_frame.h"
#include "host/host_settings.h"
#include "host/savestate_notify.h"
#include "platform/clock.h"
#include "runtime/devices/mdec.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/overlay_capture.h"
#include "runtime/gpu/gpu.h"

// Once per host frame, measures the work done since the previous tick and feeds it to one of two
// controllers, which answers with an internal render scale. The record g_dynres holds running
// totals beside their values at the previous tick, so a tick works on differences. dynres_startup
// has to run first, because the tick returns at once while the record is not enabled. Pacer waits
// and state-load holds are posted into the record and picked up by the next tick. Both the tick
// and a forced level reach the renderer through apply_scale, whose duration the next frame-timing
// sample subtracts again.
extern "C" int psx_netplay_is_resimulating(void);

PsxDynres g_dynres;

namespace {

struct Clock {
    uint64_t now, freq;
};
// Prefers the host's counter and falls back to monotonic nanoseconds when a callback is missing or
// reports a frequency of 0. That keeps freq nonzero, which secs relies on for its division.
Clock clock_now() {
    const platform::HostClock& c = platform::host_clock();
    if (c.counter && c.frequency) {
        const uint64_t f = c.frequency(c.user);
        if (f) return {c.counter(c.user), f};
    }
    return {platform::mono_ns(), 1000000000u};
}
double secs(uint64_t ticks, uint64_t freq) {
    return double(ticks) / double(freq);
}

bool reason_is(const char* r, const char* what) {
    return r && std::strcmp(r, what) == 0;
}
// Picks out the events after which the render-thread controller also gets its descent armed;
// fast-forward, video and compile holds do not. It matches by text, so a reworded reason in
// dynres_tick must be changed here too.
bool arms_descent(const char* r) {
    return reason_is(r, "savestate load") || reason_is(r, "game entry") || reason_is(r, "window resize");
}

void trace_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace_line(const char* fmt, ...) {
    if (!g_dynres.trace) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(g_dynres.trace, fmt, ap);
    va_end(ap);
    std::fflush(g_dynres.trace);
}

// Asks the renderer rather than the controllers, since a refused step leaves their choice
// different from what is really being rendered.
int32_t renderer_level() {
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    return st.level;
}

// Applies a scale the controller chose (step 10 of the tick).
void apply_scale(int32_t scale) {
    const int32_t cur = renderer_level();
    if (scale == cur) return;
    const Clock a = clock_now();
    const int ok = gl_renderer_step_internal_scale_now(scale);
    const Clock b = clock_now();
    if (!ok) return;
    const uint64_t ticks = b.now - a.now;
    // The cost goes to the frame-timing controller even while the render-thread controller is
    // active, and the raw ticks are added up for the next tick to subtract.
    dynres_note_step_cost(&g_dynres.ft, secs(ticks, a.freq));
    g_dynres.step_cost_total += ticks;
    g_dynres.last_step[0] = cur;
    g_dynres.last_step[1] = scale;
    g_dynres.step_cost_ms = secs(ticks, a.freq) * 1000.0;
    g_dynres.step_pending_trace = true;
}

// Sets the starting point for dynres_rt_sample when the render-thread controller takes over, so
// render-thread costs and waits from before the switch do not land in its first sample.
void rt_take_baselines() {
    gl_renderer_render_thread_costs(g_dynres.rt_costs_at_last);
    RtStats rs{};
    rt_get_stats(&rs);
    g_dynres.rt_wait_ns_at_last = rs.frame_ahead_wait_ns + rs.ring_full_wait_ns;
}

// Up-blocked scales as "\"scale\":seconds" pairs, about 232 characters at most.
void up_blocked_list(char* out, size_t size, double t) {
    size_t used = 0;
    out[0] = '\0';
    const bool rt = g_dynres.rt_on;
    const int32_t lo = rt ? g_dynres.rt.floor : g_dynres.ft.floor;
    const int32_t hi = rt ? g_dynres.rt.ceiling : g_dynres.ft.ceiling;
    for (int32_t s = lo; s <= hi && used < 232; ++s) {
        const double b = rt ? dynrt_up_blocked_s(&g_dynres.rt, uint32_t(s), t)
                            : dynres_up_blocked_s(&g_dynres.ft, uint32_t(s), t);
        if (!(b > 0)) continue;
        const int n = std::snprintf(out + used, size - used, "%s\"%d\":%.1f", used ? "," : "", s, b);
        if (n < 0 || size_t(n) >= size - used) break;
        used += size_t(n);
    }
}

double until(double deadline, double t) {
    return deadline > t ? deadline - t : 0.0;
}

}  // namespace

// Order matters: the old trace is closed before the record is overwritten, since its handle would
// be lost otherwise, and a level is forced only after both controllers are initialised. Both start
// at the ceiling.
void dynres_startup(int32_t floor, int32_t ceiling, int32_t force_level, const char* trace_path) {
    dynres_shutdown();
    g_dynres = PsxDynres{};
    dynres_init(&g_dynres.ft, nullptr, floor, ceiling, ceiling);
    dynrt_init(&g_dynres.rt, nullptr, floor, ceiling, ceiling);
    // Reads the bounds back from the controller instead of using the arguments. With equal bounds
    // there is nothing to choose, so the tick stays off unless a level is forced.
    g_dynres.enabled = g_dynres.ft.floor < g_dynres.ft.ceiling || force_level > 0;
    if (force_level > 0) {
        dynres_force(&g_dynres.ft, force_level);
        dynrt_force(&g_dynres.rt, force_level);
    }
    if (trace_path && *trace_path) {
        g_dynres.trace = std::fopen(trace_path, "w");
        if (g_dynres.trace) {
            std::fputs("t_s,level,load,late,vblank_hz,decision\n", g_dynres.trace);
            std::fflush(g_dynres.trace);
        }
    }
    const Clock c = clock_now();
    g_dynres.trace_start = secs(c.now, c.freq);
    dynres_reset_for_boot();
}

void dynres_reset_for_boot(void) {
    SavestatePresentHooks hooks{};
    hooks.dynres_load_disturbance = dynres_note_load_disturbance;
    savestate_notify_register_present_hooks(&hooks);
}

// Overwrites rather than adds: of two loads before one tick, the later one's hold counts.
void dynres_note_load_disturbance(double seconds) {
    g_dynres.pending_load_hold = seconds;
}

void dynres_add_pacer_wait(uint64_t ticks) {
    g_dynres.pacer_wait_total += ticks;
}

void dynres_shutdown(void) {
    if (g_dynres.trace) std::fclose(g_dynres.trace);
    g_dynres.trace = nullptr;
}

// Turns growing counters into one sample: it takes the difference to the stored baselines,
// converts it, then moves the baselines. It must therefore see each reading once, as a second call
// with the same readings yields zero frames and zero cost.
DynrtSample dynres_rt_sample(PsxDynres& d, double period, double interval, const uint64_t costs[6],
                             uint64_t wait_ns, uint64_t fg_generated, uint64_t fg_measured,
                             uint64_t fg_cost_ns, bool h) {
    // The counters only grow; a reset renderer (fewer than before) starts a new baseline.
    auto delta = [](uint64_t now, uint64_t was) { return now >= was ? now - was : 0; };
    const uint64_t frames = delta(costs[0], d.rt_costs_at_last[0]);
    const double cost_s = double(delta(costs[1], d.rt_costs_at_last[1])) / 1e9;
    const double wait_s = double(delta(wait_ns, d.rt_wait_ns_at_last)) / 1e9;
    d.cpu_sum += double(delta(costs[2], d.rt_costs_at_last[2])) / 1e6;
    d.cpu_n += frames;
    d.gpu_sum += double(delta(costs[3], d.rt_costs_at_last[3])) / 1e6;
    d.gpu_n += delta(costs[4], d.rt_costs_at_last[4]);
    std::memcpy(d.rt_costs_at_last, costs, sizeof d.rt_costs_at_last);
    d.rt_wait_ns_at_last = wait_ns;
    // A generated frame costs what the measured ones cost on average lately.
    const uint64_t generated = delta(fg_generated, d.fg_generated_at_last);
    const uint64_t measured = delta(fg_measured, d.fg_measured_at_last);
    // Without a new measurement the previous average stays in use, and a division by zero is
    // avoided. With 2 measured frames costing 3,000,000 ns together, one frame counts as 0.0015 s.
    if (measured > 0)
        d.fg_cost_per_frame = double(delta(fg_cost_ns, d.fg_cost_ns_at_last)) / 1e9 / double(measured);
    d.fg_cost_accum += double(generated) * d.fg_cost_per_frame;
    d.fg_generated_at_last = fg_generated;
    d.fg_measured_at_last = fg_measured;
    d.fg_cost_ns_at_last = fg_cost_ns;
    double fg_used = 0;
    // Generated work is charged to a sample that has real frames. If one tick generates 2 frames
    // at 0.0015 s with no frame measured, 0.003 s waits in the accumulator; the next tick with 1
    // measured frame and 1 more generated is charged 0.0045 s. A skipped tick throws the sum away
    // instead, so held time does not leak into a later sample.
    if (h) {
        d.fg_cost_accum = 0;
    } else if (frames > 0) {
        fg_used = d.fg_cost_accum;
        d.fg_cost_accum = 0;
    }
    DynrtSample smp{};
    smp.period = period;
    smp.interval = interval;
    smp.frames = frames > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(frames);
    smp.cost = cost_s + fg_used;
    smp.wait = wait_s;
    smp.skip = h ? 1 : 0;
    smp.frame_generation_cost = fg_used;
    return smp;
}

extern "C" void dynres_tick(void) {
    PsxDynres& d = g_dynres;
    if (!d.enabled || !g_gl_active) return;

    // 1. Baselines only at the first tick.
    const Clock c = clock_now();
    const double t = secs(c.now, c.freq);
    GlHostLedger ledger{};
    gl_renderer_host_ledger(&ledger);
    if (d.last_stamp == 0) {
        // 0 means no tick yet, so a counter that really reads 0 is stored as 1 to keep the
        // baseline from being taken twice.
        d.last_stamp = c.now ? c.now : 1;
        d.pacer_at_last = d.pacer_wait_total;
        d.ledger_at_last = ledger;
        return;
    }

    // 2. The interval and its idle parts.
    const double interval = secs(c.now - d.last_stamp, c.freq);
    const double period = g_frame_period_ms / 1000.0;
    const double pacer = secs(d.pacer_wait_total - d.pacer_at_last, c.freq);
    // Several swaps in one interval are interpolated pairs: all but one of
    // them are waiting, and only the remaining one may count as work.
    const GlHostLedger& was = d.ledger_at_last;
    const double interp = secs(ledger.idle_ticks - was.idle_ticks, c.freq);
    const double pass = secs(ledger.pass_ticks - was.pass_ticks, c.freq);
    const double all_swaps = secs(ledger.swap_ticks - was.swap_ticks, c.freq);
    const uint64_t pairs = ledger.swaps - was.swaps;
    // With 3 swaps taking 6 ms together, 4 ms count as pair waiting and 2 ms remain as the real
    // swap. One swap or none leaves the share at 0 and avoids dividing by zero.
    const double pair_share = pairs > 1 ? all_swaps * double(pairs - 1) / double(pairs) : 0.0;
    const double swap = all_swaps - pair_share;
    // Steps applied since the last tick, including one from psx_dynres_force, ran inside this
    // interval; clearing the total keeps them from being subtracted twice.
    const double step_cost = secs(d.step_cost_total, c.freq);
    d.step_cost_total = 0;
    d.last_stamp = c.now;
    d.pacer_at_last = d.pacer_wait_total;
    d.ledger_at_last = ledger;

    // 3. The step line once the first interval after a step is known.
    if (d.step_pending_trace) {
        d.step_pending_trace = false;
        d.interval_after_step = interval * 1000.0;
        trace_line("%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", t - d.trace_start, d.last_step[1],
                   d.last_step[0], d.last_step[1], d.step_cost_ms, d.interval_after_step);
    }

    // 4. Why the controller should hold: later rules replace earlier ones.
    const char* reason = nullptr;
    double E = 0;
    // E is the hold in seconds, h marks a tick whose sample is to be skipped, and s lets the
    // render-thread controller shorten the hold to half a second.
    bool h = false, s = false;
    const bool started = fntrace_is_game_started() != 0;
    // Boot skips samples without asking for a hold. The first started tick then finds game_started
    // still false and reports game entry, once per start.
    if (!started) {
        reason = "boot", h = true;
    } else if (!d.game_started) {
        reason = "game entry", E = 5, s = true;
    }
    d.game_started = started;
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    // Replaces a game-entry hold of 5 s by 1 s, but h keeps samples skipped for as long as the
    // condition lasts, and the hold is renewed on every such tick.
    if (di.disabled || di.depth24 || mdec_recently_active(2)) {
        reason = "FMV or no display", E = 1, h = true;
    } else if (s_presentation_fast_forward) {
        reason = "fast-forward", E = 1, h = true;
    }
    const bool resim = psx_netplay_is_resimulating() != 0;
    if (autocompile_busy()) {
        reason = resim ? "resim" : "overlay compile", E = 1, h = true;
    } else if (resim) {
        reason = "resim", E = 1, h = true;
    }
    int pw = 0, ph = 0;
    if (sdl_window) psdl::GetWindowSizeInPixels(sdl_window, &pw, &ph);
    // Both old dimensions must be positive, so the first size seen after start-up is not taken for
    // a resize, nor is the return from a zero size.
    if ((pw != d.win_w || ph != d.win_h) && d.win_w > 0 && d.win_h > 0) {
        reason = "window resize", E = 1, s = true;
    }
    d.win_w = pw;
    d.win_h = ph;
    if (d.pending_load_hold > 0) {
        const double a = d.pending_load_hold;
        if (a > E) s = true;  // otherwise the replaced reason's value stays
        // Takes the longer hold: a load asking for 3 s during a 1 s resize hold gives 3 s, while
        // one asking for 0.5 s leaves 1 s.
        reason = "savestate load", E = std::max(E, a);
        d.pending_load_hold = 0;
    }
    if (h || !reason) s = false;

    // 5. Controller switch.
    const bool rt_active = gl_renderer_render_thread_active() != 0;
    int32_t scale = 0;
    bool rt_path = rt_active;
    if (rt_active != d.rt_on) {
        d.rt_on = rt_active;
        double I = std::max(1.0, E);
        const int32_t cur = renderer_level();
        if (!rt_active) {
            gl_renderer_render_thread_measure(0);
            const int32_t forced = d.ft.forced;
            // Forced level and parameters are copied out first, because the state they live in is
            // about to be initialised again; the forced level is then put back.
            const DynresParams p = d.ft.params;
            dynres_init(&d.ft, &p, d.ft.floor, d.ft.ceiling, cur);
            if (forced) dynres_force(&d.ft, forced);
            dynres_hold(&d.ft, t, I);
            d.reason = reason ? reason : "render thread stopped";
        } else {
            gl_renderer_render_thread_measure(1);
            const int32_t forced = d.rt.forced;
            const DynrtParams p = d.rt.params;
            dynrt_init(&d.rt, &p, d.ft.floor, d.ft.ceiling, cur);
            if (forced) dynrt_force(&d.rt, forced);
            rt_take_baselines();
            if (s) I = 0.5;
            if (reason) {
                if (arms_descent(reason)) dynrt_arm_descent(&d.rt);
                d.reason = reason;
            } else {
                d.reason = "render thread started";
            }
            dynrt_hold(&d.rt, t, I);
        }
    } else if (rt_active) {
        // 6. No switch, render thread running.
        const double I = (E > 0.5 && s) ? 0.5 : E;
        if (reason) {
            if (arms_descent(reason)) dynrt_arm_descent(&d.rt);
            if (I > 0) dynrt_hold(&d.rt, t, I);
            d.reason = reason;
        } else {
            if (I > 0) dynrt_hold(&d.rt, t, I);
            if (t >= d.rt.hold_until) d.reason = "";
        }
    }

    if (!rt_path) {
        // 7. Frame-timing sample.
        if (E > 0) dynres_hold(&d.ft, t, E);
        if (reason)
            d.reason = reason;
        else if (t >= d.ft.hold_until)
            d.reason = "";
        const bool late = interval > period * d.ft.params.late_factor;
        // In a late interval without a render pass, the swap time is taken as work. For 20 ms with
        // a 3 ms pacer wait and a 2 ms swap, busy is 17 ms if late and 15 ms if not.
        const bool swap_is_work = late && pass == 0;
        DynresSample smp{};
        smp.period = period;
        smp.interval = interval;
        smp.busy = interval - pacer - interp - pass - pair_share - step_cost - (swap_is_work ? 0.0 : swap);
        smp.skip = h ? 1 : 0;
        scale = dynres_sample(&d.ft, t, &smp);
        // A changed window count means the sample closed a window, so the trace gets a line per
        // window rather than per tick. The decision column is filled only if the controller
        // decided in this very tick.
        if (d.ft.windows != d.trace_mark) {
            d.trace_mark = d.ft.windows;
            trace_line("%.3f,%d,%.3f,%d,%.2f,%s\n", t - d.trace_start, scale, d.ft.load, int(d.ft.late),
                       d.ft.vblank_hz, d.ft.last_reason_t == t && d.ft.last_reason ? d.ft.last_reason : "");
        }
    } else {
        // 8. Render-thread sample.
        uint64_t costs[6] = {};
        gl_renderer_render_thread_costs(costs);
        RtStats rs{};
        rt_get_stats(&rs);
        uint64_t fg_generated = 0, fg_measured = 0, fg_cost_ns = 0;
        gl_renderer_frame_gen_costs(&fg_generated, &fg_measured, &fg_cost_ns);
        const DynrtSample smp =
            dynres_rt_sample(d, period, interval, costs, rs.frame_ahead_wait_ns + rs.ring_full_wait_ns,
                             fg_generated, fg_measured, fg_cost_ns, h);
        const int32_t before = d.rt.level;
        scale = dynrt_sample(&d.rt, t, &smp);
        // 9. Frame generation follows the controller's pressure.
        if (scale < before)
            gl_renderer_frame_gen_hold(0, 0.25);
        else if (d.rt.over_count > 0 && d.rt.load >= 1.0 - d.rt.params.reserve)
            gl_renderer_frame_gen_hold(1, 0.1);
        if (d.rt.windows != d.rt_trace_mark) {
            d.rt_trace_mark = d.rt.windows;
            // Averages close with the controller's window: 48 ms over 16 frames gives 3.0 ms. They
            // are computed without a trace too, because the status output shows them, and a window
            // without frames gives 0.
            d.cpu_ms = d.cpu_n ? d.cpu_sum / double(d.cpu_n) : 0.0;
            d.gpu_ms = d.gpu_n ? d.gpu_sum / double(d.gpu_n) : 0.0;
            d.cpu_sum = d.gpu_sum = 0;
            d.cpu_n = d.gpu_n = 0;
            if (d.trace && !d.rt_header_written) {
                trace_line(
                    "# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n");
                d.rt_header_written = true;
            }
            trace_line("%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", t - d.trace_start, scale, d.rt.load,
                       d.rt.bp_share, d.rt.guest_hz, d.cpu_ms, d.gpu_ms, int(d.rt.guest_bound),
                       d.rt.last_reason_t == t && d.rt.last_reason ? d.rt.last_reason : "");
        }
    }

    // 10. Apply.
    apply_scale(scale);
}

extern "C" void psx_dynres_summary(int* enabled, int* level, int* floor, int* ceiling) {
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    if (enabled) *enabled = g_dynres.enabled ? 1 : 0;
    if (level) *level = st.level;
    if (floor) *floor = g_dynres.enabled ? g_dynres.ft.floor : 0;
    if (ceiling) *ceiling = st.ceiling;
}

// Forces the controller in charge and applies the answer at once, without waiting for a tick.
// Returns -1 when disabled; otherwise the controller's scale, even if the renderer refused the
// step.
extern "C" int psx_dynres_force(int level) {
    if (!g_dynres.enabled) return -1;
    const int32_t scale =
        g_dynres.rt_on ? dynrt_force(&g_dynres.rt, level) : dynres_force(&g_dynres.ft, level);
    apply_scale(scale);
    return scale;
}

// Writes a list of members without the enclosing braces. The layout depends on the active
// controller, and only the render-thread one carries a mode member. The text is cut to fit size.
extern "C" void psx_dynres_status_json(char* buf, size_t size) {
    if (!buf || size == 0) return;
    const PsxDynres& d = g_dynres;
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    const Clock c = clock_now();
    const double t = secs(c.now, c.freq);
    char blocked[256];
    up_blocked_list(blocked, sizeof blocked, t);
    const char* hold = d.reason ? d.reason : "";
    using ull = unsigned long long;
    if (d.rt_on) {
        const DynrtState& r = d.rt;
        uint64_t costs[6] = {};
        gl_renderer_render_thread_costs(costs);
        std::snprintf(
            buf, size,
            "\"mode\":\"render_thread\",\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,"
            "\"level\":%d,"
            "\"internal_lines\":%d,\"forced\":%d,\"load\":%.3f,\"budget\":%.3f,\"bp_share\":%.3f,\"guest_"
            "hz\":%.2f,"
            "\"cpu_ms\":%.3f,\"gpu_ms\":%.3f,\"guest_bound\":%d,\"over\":%d,\"scaled_share\":%.3f,\"hold\":"
            "\"%s\","
            "\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%"
            "llu,"
            "\"windows\":%llu,\"held_windows\":%llu,\"guest_bound_windows\":%llu,\"thin_windows\":%llu,"
            "\"steps\":%llu,\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,\"frames_measured\":%llu,"
            "\"gpu_frames\":%llu,\"frames_dropped\":%llu,\"down_blocked_s\":%.1f,\"up_blocked\":{%s},"
            "\"fast_downs\":%llu,\"descent_armed\":%d",
            d.enabled ? 1 : 0, g_video_dynres, st.ceiling, r.floor, st.level, st.level * g_video_ref_lines,
            r.forced, r.load, 1.0 - r.params.reserve, r.bp_share, r.guest_hz, d.cpu_ms, d.gpu_ms,
            int(r.guest_bound), int(r.over), r.scaled_share, hold, until(r.hold_until, t),
            r.last_reason ? r.last_reason : "", ull(r.downs), ull(r.ups), ull(r.undos), ull(r.relapses),
            ull(r.windows), ull(r.held_windows), ull(r.guest_bound_windows), ull(r.thin_windows),
            ull(st.steps), st.last_from, st.last_to, st.last_ms, ull(costs[0]), ull(costs[4]), ull(costs[5]),
            until(r.down_blocked_until, t), blocked, ull(r.fast_downs), int(r.descent_armed));
        return;
    }
    const DynresState& f = d.ft;
    std::snprintf(
        buf, size,
        "\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,\"internal_lines\":%d,"
        "\"forced\":%d,\"load\":%.3f,\"late\":%d,\"vblank_hz\":%.2f,\"scaled_share\":%.3f,\"hold\":\"%s\","
        "\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,"
        "\"windows\":%llu,\"held_windows\":%llu,\"steps\":%llu,\"deferred\":%llu,\"last_from\":%d,\"last_"
        "to\":%d,"
        "\"last_ms\":%.3f,\"last_interval_ms\":%.3f,\"last_prep_ms\":%.3f,\"last_seed_ms\":%.3f,"
        "\"last_rects_ms\":%.3f,\"last_wide_ms\":%.3f,\"hr_reallocs\":%llu,\"wide_reallocs\":%llu,"
        "\"step_cost_ms\":%.3f,\"down_blocked_s\":%.1f,\"up_blocked\":{%s}",
        d.enabled ? 1 : 0, g_video_dynres, st.ceiling, f.floor, st.level, st.level * g_video_ref_lines,
        f.forced, f.load, int(f.late), f.vblank_hz, f.scaled_share, hold, until(f.hold_until, t),
        f.last_reason ? f.last_reason : "", ull(f.downs), ull(f.ups), ull(f.undos), ull(f.relapses),
        ull(f.windows), ull(f.held_windows), ull(st.steps), ull(st.deferred), st.last_from, st.last_to,
        st.last_ms, d.interval_after_step, st.last_prep_ms, st.last_seed_ms, st.last_rects_ms,
        st.last_wide_ms, ull(st.hr_reallocs), ull(st.wide_reallocs), f.step_cost_ms * 1000.0,
        until(f.down_blocked_until, t), blocked);
}
