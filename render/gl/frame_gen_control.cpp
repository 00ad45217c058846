// Frame-generation control at a real present, the parts without GL: the
// check of the list pair, the flip timing, the plan decision with its
// no-plan outcomes, the share of a guest frame left to the real frame, the
// planning hold after a dynamic-resolution event, the rate configuration and
// the statistics text the debug server reads. The render thread's driver
// calls these with its own state.
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "render/gl/frame_gen.h"

// Decides at a real present whether frames may be generated, how many, and which of the two lists
// is moved. fg_pair_check accepts the lists, fg_timing turns the flip period into slots and a
// budget, fg_plan_decide weighs these against breaker, hold and ceiling, and fg_fit_pair solves
// the camera for a given frame count. Lasting state lives in the FgLimits and FgHold passed in.
// The factor 0.85 of the flip period recurs in fg_timing, fg_plan_decide and fg_real_share and
// must stay equal in all three, or budget and plan disagree.
static_assert(sizeof(FgMark) == 16, "three marks make the 48 bytes per primitive");
// The fields add up to 4 + 4 + 12 + 12 + 12 + 36 + 12 + 16 bytes, so this also fails if padding
// creeps in.
static_assert(sizeof(FgRawTri) == 108, "raw triangle records are 108 bytes");

namespace {

// A rate of 1 Hz or less, or NaN, counts as unknown and becomes 59.94, so the divisions by this
// result cannot meet zero.
double guest_rate(double hz) {
    return hz > 1 ? hz : 59.94;
}

// brk_init stores the method plus one, so 0 matches neither method and the first call sets the
// breaker up; a later change of method sets it up again. Reprojection holds start at 0.1 s and
// stop growing at 1 s, redraw holds run from 0.5 s to 8 s.
void ensure_breaker(FgLimits* l) {
    const int want = (l->reproject ? 1 : 0) + 1;
    if (l->brk_init == want) return;
    if (l->reproject)
        fg_breaker_init(&l->brk, 0.1, 1, 1);
    else
        fg_breaker_init(&l->brk, 0.5, 8, 2);
    l->brk_init = want;
}

void put(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// One call adds at most 255 bytes and silently cuts the rest, so the statistics are written in
// several short calls. Free text goes through put_text, which has no such limit.
void put(std::string& out, const char* fmt, ...) {
    char tmp[256];
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(tmp, sizeof tmp, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have had, so a cut text must be clamped to
    // what tmp really holds.
    if (n > 0) out.append(tmp, (size_t)n < sizeof tmp ? (size_t)n : sizeof tmp - 1);
}

// A reason text as a JSON string body; reasons are ours, but a quote or a
// control byte must still not break the document.
void put_text(std::string& out, const char* s) {
    out += '"';
    for (const char* p = s ? s : ""; *p; ++p) {
        const unsigned char c = (unsigned char)*p;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            put(out, "\\u%04x", c);
        } else {
            out += (char)c;
        }
    }
    out += '"';
}

}  // namespace

extern "C" {

int fg_pair_check(const FgList* older, const FgList* newer, char* why, size_t why_size) {
    // An empty text is the verdict "usable": each failing branch writes something, and the return
    // value tests just the first byte.
    char text[160] = "";
    // Validity is tested first because the later branches read fields of both lists, which may be
    // null here.
    if (!older || !older->valid) {
        snprintf(text, sizeof text, "older list invalid");
    } else if (!newer || !newer->valid) {
        snprintf(text, sizeof text, "newer list invalid");
    } else if (older->rect[2] != newer->rect[2] || older->rect[3] != newer->rect[3]) {
        // A differing position alone is accepted, as the two lists may record different display
        // buffers. The long message with both sizes is kept for a buffer that changed size in
        // place.
        if (older->rect[0] == newer->rect[0] && older->rect[1] == newer->rect[1])
            snprintf(text, sizeof text, "display size changed %dx%d@%d,%d -> %dx%d@%d,%d", older->rect[2],
                     older->rect[3], older->rect[0], older->rect[1], newer->rect[2], newer->rect[3],
                     newer->rect[0], newer->rect[1]);
        else
            snprintf(text, sizeof text, "display size changed");
    } else if (older->wide_width != newer->wide_width) {
        snprintf(text, sizeof text, "wide width changed");
    } else if (older->out_scale <= 0) {
        snprintf(text, sizeof text, "no scale");
    }
    if (why && why_size) snprintf(why, why_size, "%s", text);
    return text[0] == 0;
}

void fg_timing(int flip_vblanks, double guest_hz, double refresh_hz, double real_cpu_s, double swap_s,
               FgTiming* out) {
    // Two vertical blanks at 59.94 Hz give a flip period of about 33.37 ms.
    out->flip_s = flip_vblanks / guest_rate(guest_hz);
    out->slots = fg_slots(out->flip_s, refresh_hz);
    // real_cpu_s is charged once per vertical blank, not once per flip: 5 ms over two blanks plus
    // a 1 ms swap makes 11 ms busy.
    out->busy_s = flip_vblanks * real_cpu_s + swap_s;
    // Continuing that case, 28.36 - 11 - 1 leaves about 16.4 ms. The second swap belongs to a
    // generated frame, since the cost estimate it is compared with excludes the swap. The budget
    // can go negative.
    out->budget_s = 0.85 * out->flip_s - out->busy_s - swap_s;
}

int fg_plan_decide(FgLimits* l, const FgPlanInput* in, int* n_out) {
    // Both set-up calls must come before anything below reads the breaker, estimator or ceiling.
    fg_limits_ensure(l);
    ensure_breaker(l);
    l->cost.clip_outliers = l->reproject ? 1 : 0;
    int n = 0;
    if (in->forced) {
        // Forced mode fills each slot but the one of the real frame, at least one: 4 slots give 3
        // frames, 1 slot still gives 1. It bypasses breaker, hold, lateness and ceiling.
        n = in->timing.slots - 1 < 1 ? 1 : in->timing.slots - 1;
        *n_out = n;
        l->last_n = n;
        return FG_PLAN_RUN;
    }
    // Despite its name, a nonzero result means that planning is permitted; zero means the breaker
    // is holding.
    const int permit = fg_breaker_open(&l->brk, in->now_s);
    if (permit && in->hold_passed && !in->behind) {
        const FgTiming& t = in->timing;
        const double cost = fg_cost_estimate(&l->cost, in->now_s, t.budget_s);
        const int ceiling = fg_ceiling_get(&l->ceil, in->now_s);
        // An unknown cost stays 0, the estimator's mark for "no sample yet", instead of turning
        // into the bare swap time.
        const double per = cost > 0 ? cost + in->swap_s : 0;
        n = fg_plan(t.flip_s, fg_plan_hz(t.flip_s, in->refresh_hz), t.busy_s, per, 0.85, ceiling);
    }
    *n_out = n;
    // last_n is also set to 0 when nothing is planned, so it describes this present and not the
    // last successful plan.
    l->last_n = n;
    if (n > 0) return FG_PLAN_RUN;
    // Several causes can hold at once; the order here picks the one reported: breaker, then
    // lateness, then hold. No room remains when all gates were open but fg_plan found no frame.
    if (!permit) return FG_PLAN_NP_BREAKER;
    if (in->behind) return FG_PLAN_NP_STALE;
    if (!in->hold_passed) return FG_PLAN_NP_HELD;
    return FG_PLAN_NP_NO_ROOM;
}

int fg_fit_pair(const FgPrimList* older, const FgPrimList* newer, int reproject, int n, FgCamFit* fit,
                FgMark* marks, float* x, float* y, int* source_older) {
    // fit and marks are rewritten by each fg_cam_fit call, so after a second attempt nothing of
    // the first remains. The arrays must fit the larger list because either one can end up as the
    // list to place.
    FgCamParams p;
    fg_cam_defaults(&p);
    int src_older = 0, ok;
    if (reproject) {
        p.min_inlier_frac = 0.3f;
        p.keep_partial = 1;
        p.freeze_small_views = 1;
        ok = fg_cam_fit(older, newer, &p, fit, marks);
    } else {
        ok = fg_cam_fit(newer, older, &p, fit, marks);
        if (ok) {
            // The view with the most distinct source vertices speaks for the whole picture; on a
            // tie the earlier view wins.
            uint32_t best = 0;
            for (uint32_t v = 1; v < fit->view_count; ++v)
                if (fit->views[v].gathered > fit->views[best].gathered) best = v;
            src_older = fit->view_count && fit->views[best].t[2] > 0;
        }
        // Reached when the newer-to-older fit failed or its main view does not move forward.
        if (!src_older) ok = fg_cam_fit(older, newer, &p, fit, marks);
    }
    if (source_older) *source_older = src_older;
    if (!ok) return 0;
    const FgPrimList* placed = src_older ? older : newer;
    // The test uses the first step of the plan: n = 3 places at 0.25, and n of 0 or less places at
    // 1. It also fills x and y and sets fit->clamped.
    fg_cam_place(placed, fit, marks, 1.0 / ((n > 0 ? n : 0) + 1), x, y, nullptr);
    if (fit->clamped) {
        fit->ok = 0;
        fit->reason = "camera passes through geometry";
        for (uint32_t i = 0; i < 3 * placed->count; ++i) marks[i].kind = FG_MARK_UNCHANGED;
        return 0;
    }
    return 1;
}

double fg_real_share(int flip_vblanks, double guest_hz, double refresh_hz, double cost_s, double swap_s) {
    const double p = flip_vblanks / guest_rate(guest_hz);
    // One blank per flip leaves no gap to fill, so the real frame keeps the whole period.
    if (!(p > 0) || !(refresh_hz > 0) || flip_vblanks <= 1) return 1.0;
    const int slots = fg_slots(p, refresh_hz);
    if (!(cost_s > 0) || slots <= 1) return 1.0;
    const double c = cost_s + swap_s;
    // With a 33.37 ms period, 4 slots and 3 + 1 ms per generated frame, (28.36 - 12) / 33.37 gives
    // a share of about 0.49.
    const double share = (0.85 * p - c * (slots - 1)) / p;
    // At 8 ms per generated frame the same case gives 0.13 and is raised to 0.35. The negated test
    // sends NaN to the floor too.
    if (!(share >= 0.35)) return 0.35;
    return share > 1.0 ? 1.0 : share;
}

void fg_hold_note(FgHold* h, int enabled, int reproject, int kind, double seconds, double now_s) {
    if (!enabled) return;
    // Kind 1, over budget, does not hold reprojection at all; other kinds hold it for at most 0.05
    // s.
    if (kind == 1 && reproject) return;
    const char* reason = kind == 1 ? "dynres over budget" : "dynres stepped down";
    double d = seconds > 0 ? seconds : 0.1;
    if (reproject && kind != 1 && d > 0.05) d = 0.05;
    // The reason is replaced even when the deadline stays. The deadline can just move later: with
    // a hold until 10.3, a 0.1 s event at 10.0 leaves 10.3.
    h->reason = reason;
    if (now_s + d > h->until_s) h->until_s = now_s + d;
}

void fg_configure(double refresh_hz, double guest_hz, double* refresh_out, double* guest_out) {
    // The refresh rate is stored as given, zero included, whereas a guest rate of 1 or less leaves
    // the caller's earlier value in place.
    if (refresh_out) *refresh_out = refresh_hz;
    if (guest_out && guest_hz > 1) *guest_out = guest_hz;
}

int fg_stats_json(const FgStats* s, const FgCamFit* fit, FgLimits* l, char* buf, int size) {
    fg_limits_ensure(l);
    // Stands in for a null fit, so all camera figures then read as zero.
    static const FgCamFit k_none{};
    const FgCamFit& f = fit ? *fit : k_none;
    const FgCamView& v0 = f.views[0];
    // Seconds left of the breaker's hold. It is 0 before the first set-up, when open_until means
    // nothing.
    const double breaker_s =
        l->brk_init && !fg_breaker_open(&l->brk, s->now_s) ? l->brk.open_until - s->now_s : 0.0;
    // A view that was never solved has no rotation, not a half turn.
    const double qn = v0.q[0] * v0.q[0] + v0.q[1] * v0.q[1] + v0.q[2] * v0.q[2] + v0.q[3] * v0.q[3];
    // Half the angle is acos(w), so w = 0.99985 reads as about 2 degrees. fmin guards acos against
    // a w that rounding pushed above 1.
    const double angle = qn > 0 ? 2.0 * acos(fmin(fabs(v0.q[0]), 1.0)) * 57.29578 : 0.0;
    const double shift = sqrt(v0.t[0] * v0.t[0] + v0.t[1] * v0.t[1] + v0.t[2] * v0.t[2]);
    std::string o;
    o.reserve(2048);
    put(o, "\"enabled\":%d,\"active\":%d,\"forced\":%d,", s->enabled, s->active, s->forced);
    put(o,
        "\"generated\":%llu,\"real\":%llu,\"flips\":%llu,\"dups\":%llu,\"flushed\":%llu,\"not_planned\":%"
        "llu,",
        s->generated, s->real, s->flips, s->dups, s->flushed, s->not_planned);
    put(o, "\"last_n\":%d,\"slots\":%d,\"flip_vblanks\":%d,\"refresh_hz\":%.1f,", s->last_n, s->slots,
        s->flip_vblanks, s->refresh_hz);
    put(o,
        "\"real_ms\":%.3f,\"gen_ms\":%.3f,\"gen_cpu_ms\":%.3f,\"gen_gpu_ms\":%.3f,\"swap_ms\":%.3f,\"match_"
        "ms\":%.3f,",
        s->real_s * 1000.0, l->cost.ema * 1000.0, s->gen_cpu_ms, s->gen_gpu_ms, s->swap_s * 1000.0,
        s->match_ms);
    put(o, "\"prims\":%u,\"views\":%u,\"pairs\":%u,\"inliers\":%u,\"src_triangles\":%u,", f.prim_count,
        f.view_count, v0.pairs, v0.inliers, s->src_triangles);
    put(o, "\"breaker_s\":%.2f,\"trips\":%u,\"last_trip\":", breaker_s, l->brk.trips);
    put_text(o, l->brk.reason);
    put(o, ",\"held_s\":%.2f,\"last_hold\":", s->held_s);
    put_text(o, s->last_hold);
    put(o, ",\"swaps\":%llu,", s->swaps);
    put(o, "\"gen_samples\":%u,\"gen_cold\":%u,\"gen_probes\":%u,", l->cost.samples, l->cost.skipped,
        l->cost.probes);
    put(o, "\"ignored_late\":%llu,\"ignored_bp\":%llu,", s->ignored_late, s->ignored_bp);
    put(o, "\"real_cpu_ms\":%.3f,\"real_gpu_ms\":%.3f,", s->real_s * 1000.0, s->real_gpu_s * 1000.0);
    put(o, "\"ceiling\":%d,\"trips_late\":%u,\"trips_backed_up\":%u,\"trips_behind\":%u,", l->ceil.current,
        l->trip_late, l->trip_bp, l->trip_behind);
    put(o, "\"place_camera\":%u,\"place_object\":%u,\"place_neighbour\":%u,\"place_unchanged\":%u,",
        f.n_camera, f.n_object, f.n_neighbour, f.n_unchanged);
    put(o, "\"cam_angle_deg\":%.3f,\"cam_shift\":%.1f,", angle, shift);
    put(o, "\"clamped\":%u,\"guessed\":%u,\"verdict_ok\":%d,", f.clamped, f.guessed, f.ok);
    put(o, "\"rejected\":%llu,\"reject_why\":", s->rejected);
    put_text(o, s->reject_why);
    put(o, ",\"noplan_why\":");
    put_text(o, s->noplan_why);
    // The array has three entries and the first is a constant 0, so readers find the depth pass
    // second and the warp pass third.
    put(o, ",\"rp_ms\":[%.3f,%.3f,%.3f],", 0.0, s->rp_ms[0], s->rp_ms[1]);
    put(o, "\"rp_zn\":%u,\"reprojected\":%llu,\"reproject_fallback\":%llu,\"reproject\":%d,", s->rp_zn,
        s->reprojected, s->reproject_fallback, s->reproject);
    put(o, "\"np\":[%llu,%llu,%llu,%llu],", s->np[0], s->np[1], s->np[2], s->np[3]);
    put(o, "\"end_ahead\":%llu,\"end_bp\":%llu,\"end_phase\":%llu", s->end_ahead, s->end_bp, s->end_phase);
    // The text is cut to fit buf but the full length is returned, so a result of size or more
    // means truncation. A null buf just measures.
    if (buf && size > 0) snprintf(buf, (size_t)size, "%s", o.c_str());
    return (int)o.size();
}

}  // extern "C"
