// The dynamic-resolution controllers: each host frame the host's tick hands
// one sample to the controller of the current renderer mode and applies the
// scale it answers. Both work in windows of samples, step one scale down
// under load (or several, from the area model) and one up after sustained
// headroom, check every step two windows later and block steps that failed.
//
// Design notes:
// - Pure functions over the caller's records: no globals, no allocation.
// - `level` stays within `floor`..`ceiling` (1..32) after every call; the
//   per-scale arrays are read only through at(), which answers a free,
//   empty slot for an index outside 0..32.
// - No decision is taken while a step check is pending or an undo is due;
//   every step starts a check.
// - Deadlines only move later through holds; "never" is -1e9.
#include "render/gl/gl_dynres_control.h"

#include <cmath>

namespace {

// Stands for "never" in every deadline and timestamp here: now minus it is huge, so spacing and
// relapse tests read it as long past. It is only ever assigned, not computed, which keeps the
// exact comparison with descent_until valid.
constexpr double kNever = -1e9;
// Slack for sums of many small periods. Thirty periods of 1/60 s may add up to slightly less than
// 0.5, and without the slack the window would need a thirty-first sample.
constexpr double kEps = 1e-9;

int32_t clamp_scale(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}
// NaN fails both comparisons and comes out unchanged, so learn_share still tests its result with
// isfinite.
double clamp(double v, double lo, double hi) {
    return v < lo ? lo : v > hi ? hi : v;
}
double nonneg(double v) {
    return v > 0 ? v : 0.0;  // NaN counts as 0 too
}

double at(const double* a, int32_t scale) {
    return scale >= 0 && scale < DYNRES_SCALES ? a[scale] : 0.0;
}
// An index outside the table is dropped silently, the counterpart of at() answering 0.
void put(double* a, int32_t scale, double v) {
    if (scale >= 0 && scale < DYNRES_SCALES) a[scale] = v;
}

// Cost model: the share c of the load follows the pixel area, the rest stays fixed. With c = 0.6,
// going from scale 4 to 3 turns a load of 1.0 into 0.6 * 0.5625 + 0.4 = 0.7375. A scale of zero or
// less gives the load back unchanged and avoids the division.
double predict(double c, double load, int32_t from, int32_t to) {
    if (from <= 0 || to <= 0) return load;
    const double r = double(to) / double(from);
    return load * (c * r * r + 1.0 - c);
}

// What both states share, set up the same way.
template <class S, class P>
void init_common(S* st, const P& p, int32_t floor, int32_t ceiling, int32_t start) {
    st->params = p;
    st->scaled_share = p.area_share;
    st->down_block_len = p.down_block_s;
    // Starting from kNever means the first down step waits for no spacing and the first failure
    // gets the basic block length.
    st->last_undo = kNever;
    st->last_down = kNever;
    for (int i = 0; i < DYNRES_SCALES; ++i) {
        st->up_time[i] = kNever;
        st->up_blocked[i] = 0;
        st->up_block_len[i] = p.up_block_s;
    }
    // The order matters: the ceiling is limited first, the floor against it, the level against
    // both. A floor of 5 with a ceiling of 3 therefore becomes 3, and floor <= level <= ceiling
    // holds from the start.
    st->ceiling = clamp_scale(ceiling, 1, 32);
    st->floor = clamp_scale(floor, 1, st->ceiling);
    st->level = clamp_scale(start, st->floor, st->ceiling);
    st->last_reason = "start";
}

// Keeps the pointer, not a copy of the text, so the reason has to outlive the state; the callers
// here pass string literals.
template <class S>
void set_reason(S* st, double now, const char* why) {
    st->last_reason = why;
    st->last_reason_t = now;
}

// A scale left within relapse_s of stepping up into it stays blocked for a
// while, longer each time.
template <class S>
void note_relapse(S* st, double now) {
    // Reads the scale being left, so callers run this before they change the level.
    const int32_t l = st->level;
    if (now - at(st->up_time, l) < st->params.relapse_s) {
        const double len = at(st->up_block_len, l);
        put(st->up_blocked, l, now + len);
        // With the default parameters the blocks run 10, 20, 40, 80 and then 160 seconds.
        put(st->up_block_len, l, std::fmin(st->params.up_block_max_s, 2.0 * len));
        ++st->relapses;
        // Forgetting the step-up time makes one step up count as at most one relapse.
        put(st->up_time, l, kNever);
    }
}

// A scale kept long enough gets its first block length back.
template <class S>
void decay_block(S* st, double now) {
    const int32_t l = st->level;
    // A scale with no recorded step up holds kNever here, which counts as kept long enough.
    if (now - at(st->up_time, l) >= st->params.up_block_reset_s) {
        put(st->up_time, l, kNever);
        put(st->up_block_len, l, st->params.up_block_s);
    }
}

// Records the level as the scale being left and the last closed window's load as the reference, so
// it must run before the level changes. Starting a check overwrites the previous one.
template <class S>
void start_check(S* st, int down, int32_t target, double predicted, double bp_before) {
    DynresStepCheck& c = st->check;
    c.pending = 1;
    c.before = st->level;
    c.target = target;
    c.windows = 0;
    c.down = down ? 1u : 0u;
    c.load_before = st->load;
    c.predicted = predicted;
    c.bp_before = bp_before;
}

// A step that worked teaches how much of the cost follows the area.
template <class S>
void learn_share(S* st) {
    const DynresStepCheck& c = st->check;
    // Refuses loads too small to give a meaningful ratio (NaN fails this test too) and steps
    // between equal scales, where r * r - 1 below would be zero.
    if (!(c.load_before > 0.05) || c.target == c.before || c.before <= 0) return;
    const double r = double(c.target) / double(c.before);
    // Solves predict() for its share. If a step from 4 to 3 took the load from 1.0 to 0.7, that is
    // -0.3 / -0.4375, about 0.69. At a rate of 0.3 a share of 0.6 then moves to about 0.63. The
    // formula works for steps up as well, since both differences change sign.
    const double ratio = clamp((st->load / c.load_before - 1.0) / (r * r - 1.0), 0.1, 0.95);
    if (std::isfinite(ratio)) st->scaled_share += (ratio - st->scaled_share) * st->params.area_share_rate;
}

// Only a down step can be too weak. With a predicted fall from 1.0 to 0.7375 and a factor of 0.3,
// a measured fall below about 0.079 fails.
bool step_too_weak(const DynresStepCheck& c, double load, double factor) {
    const double predicted_fall = c.load_before - c.predicted;
    const double fall = c.load_before - load;
    return c.down && predicted_fall > 0 && fall < predicted_fall * factor;
}

// Undo after a failure: the block length starts over after a quiet spell,
// then doubles up to its maximum.
template <class S>
void block_down_steps(S* st, double now) {
    if (now - st->last_undo > st->params.down_block_reset_s) st->down_block_len = st->params.down_block_s;
    st->down_blocked_until = now + st->down_block_len;
    st->down_block_len = std::fmin(st->params.down_block_max_s, 2.0 * st->down_block_len);
    st->last_undo = now;
}

// Can only extend a hold: a shorter request during a longer one changes nothing, and a negative or
// NaN length counts as zero.
template <class S>
void hold_until(S* st, double now, double seconds) {
    const double until = now + nonneg(seconds);
    if (until > st->hold_until) st->hold_until = until;
}

bool finite_sample(double a, double b) {
    return std::isfinite(a) && std::isfinite(b);
}

// ---- frame-timing controller -----------------------------------------------

void ft_window_reset(DynresState* st) {
    if (st->win_samples) ++st->held_windows;
    st->win_periods = st->win_busy = st->win_intervals = 0;
    st->win_samples = st->win_late = 0;
    st->prev_load = -1;
    st->headroom_s = 0;
    st->up_ready = 0;
    st->check.pending = 0;
}

void ft_clear_headroom(DynresState* st) {
    st->headroom_s = 0;
    st->up_ready = 0;
}

// Steps 9 to 14 once a window has closed; `periods` is its period sum.
int32_t ft_window_closed(DynresState* st, double now, double periods) {
    const DynresParams& p = st->params;
    DynresStepCheck& c = st->check;
    bool decide = true;
    if (c.pending) {
        ++c.windows;
        // The first window after a step is not judged. A step up happens in the middle of a
        // window, so that window can mix samples from both scales.
        if (c.windows < 2) {
            decide = false;
        } else {
            c.pending = 0;
            if (step_too_weak(c, st->load, p.weak_step_factor)) {
                block_down_steps(st, now);
                // The undo is only scheduled here. Until it is due, the undo_target test further
                // down keeps other steps from being decided.
                st->undo_target = c.before;
                st->undo_due = now + p.undo_delay_s;
                set_reason(st, now, "down step did not lower the load (not resolution-bound)");
            } else {
                learn_share(st);
            }
        }
    }
    if (st->undo_target != 0 && now >= st->undo_due - kEps) {  // windows land on the due time
        const int32_t target = clamp_scale(st->undo_target, st->floor, st->ceiling);
        st->undo_target = 0;
        if (target != st->level) {
            st->level = target;
            ++st->undos;
            // The previous load belongs to another scale; -1 keeps the two-window test from
            // comparing across the change.
            st->prev_load = -1;
            set_reason(st, now, "undo");
            st->last_up = 1;
            ft_clear_headroom(st);
            st->last_change = now;
            return target;
        }
    }
    decay_block(st, now);
    if (!decide) return st->level;

    const double prev = st->prev_load;
    st->prev_load = st->load;
    if (c.pending || st->undo_target != 0) return st->level;

    // A negative frame count would turn into a huge unsigned number that late could not reach, so
    // it is taken as 0, meaning the load alone decides.
    const bool late_busy =
        st->load >= p.busy_load && st->late >= uint32_t(p.busy_late_frames > 0 ? p.busy_late_frames : 0);
    const bool sustained = st->load > p.sustained_load && prev > p.sustained_load;
    if (late_busy || sustained) {
        ft_clear_headroom(st);
        if (st->level <= st->floor || now < st->down_blocked_until) return st->level;
        // Soon after a down step another one needs many late frames: by default, six in one window
        // within the first two seconds.
        if (now - st->last_down < p.down_spacing_s &&
            st->late < uint32_t(p.urgent_late_frames > 0 ? p.urgent_late_frames : 0))
            return st->level;
        // Takes the highest scale predicted to meet the target, or the floor if none does. At
        // scale 4 with load 1.5 and share 0.6, scale 3 predicts 1.11, scale 2 predicts 0.825 and
        // scale 1 predicts 0.66, so a target of 0.8 leads to 1.
        int32_t target = st->floor;
        for (int32_t i = st->level - 1; i >= st->floor; --i)
            if (predict(st->scaled_share, st->load, st->level, i) <= p.down_target_load) {
                target = i;
                break;
            }
        // The relapse note and the check both read the old level, so they come before the
        // assignment.
        note_relapse(st, now);
        start_check(st, 1, target, predict(st->scaled_share, st->load, st->level, target), 0);
        st->level = target;
        ++st->downs;
        st->last_up = 0;
        st->prev_load = -1;
        set_reason(st, now, late_busy ? "busy with late frames" : "busy for two windows");
        st->last_change = st->last_down = now;
        return target;
    }

    if (st->level >= st->ceiling) {
        ft_clear_headroom(st);
        return st->level;
    }
    // One late frame or too high a prediction restarts the headroom from zero. With a share of 0.6
    // the step from 3 to 4 costs a factor of 1.47, so a limit of 0.75 needs a load of at most
    // about 0.51.
    if (st->late > 0 || predict(st->scaled_share, st->load, st->level, st->level + 1) > p.up_target_load)
        st->headroom_s = 0;
    else
        st->headroom_s += periods;
    const double wait = st->last_up ? p.up_after_up_s : p.up_after_down_s;
    // Only marks the step as permitted; dynres_sample takes it on a later frame. The flag is
    // worked out afresh here, so a window without headroom withdraws it.
    st->up_ready = st->headroom_s >= p.up_headroom_s - kEps && now - st->last_change >= wait &&
                   now >= at(st->up_blocked, st->level + 1);
    return st->level;
}

// ---- render-cost controller ------------------------------------------------

void rt_window_reset(DynrtState* st) {
    if (st->win_samples) ++st->held_windows;
    st->win_periods = st->win_intervals = st->win_costs = st->win_waits = st->win_fg_costs = 0;
    st->win_samples = st->win_frames = 0;
    st->over_count = 0;
    st->headroom_s = 0;
    st->check.pending = 0;
}

// Called when a window is not over budget or is guest-bound. A descent that has already stepped
// ends there, while an unused one stays armed until its time runs out.
void rt_disarm_if_used(DynrtState* st) {
    if (st->descent_used) st->descent_armed = 0;
}

// The down step of the decision rule; `why` is its reason, `search` whether
// an armed fast descent may go further than one scale.
int32_t rt_step_down(DynrtState* st, double now, const char* why, bool search) {
    int32_t target = st->level - 1;
    if (st->descent_armed && search && st->floor < st->level - 1) {
        target = dynrt_descent_target(st, st->load, st->level);
        if (target < st->level - 1) {
            ++st->fast_downs;
            why = "fast descent (predicted from area)";
        }
    }
    // Set by a one-scale step too, so any down step taken while armed uses the descent.
    if (st->descent_armed) st->descent_used = 1;
    target = clamp_scale(target, st->floor, st->ceiling);
    note_relapse(st, now);
    start_check(st, 1, target, predict(st->scaled_share, st->load, st->level, target), st->bp_share);
    st->level = target;
    ++st->downs;
    st->over_count = 0;
    st->last_step = st->last_down = now;
    set_reason(st, now, why);
    return target;
}

// Adds up headroom and takes the step up at once when a window closes, unlike the frame-timing
// controller, which waits for a suitable frame.
int32_t rt_headroom(DynrtState* st, double now, double periods) {
    const DynrtParams& p = st->params;
    if (st->level >= st->ceiling) {
        st->headroom_s = 0;
        return st->level;
    }
    // With a share of 0.8, going from scale 2 to 3 doubles the cost (0.8 * 2.25 + 0.2), so an up
    // target of 0.7 needs a load of at most 0.35.
    const double up = predict(st->scaled_share, st->load, st->level, st->level + 1);
    if (st->bp_share < p.idle_share && up <= p.up_target_load)
        st->headroom_s += periods;
    else
        st->headroom_s = 0;
    if (st->headroom_s >= p.up_headroom_s - kEps && now - st->last_step >= p.up_after_step_s &&
        now >= at(st->up_blocked, st->level + 1)) {
        // Once there is room to go up, the fast descent is over; later down steps move one scale
        // at a time until it is armed again.
        st->descent_armed = 0;
        start_check(st, 0, st->level + 1, up, st->bp_share);
        put(st->up_time, st->level + 1, now);
        ++st->level;
        ++st->ups;
        st->headroom_s = 0;
        st->last_step = now;
        set_reason(st, now, "headroom");
    }
    return st->level;
}

}  // namespace

extern "C" {

void dynres_default_params(DynresParams* out) {
    if (!out) return;
    DynresParams p{};
    p.window_s = 0.5;
    p.late_factor = 1.1;
    p.gap_factor = 4.0;
    p.gap_hold_s = 1.0;
    p.busy_load = 0.9;
    p.busy_late_frames = 2;
    p.sustained_load = 0.92;
    p.down_target_load = 0.8;
    p.down_spacing_s = 2.0;
    p.urgent_late_frames = 6;
    p.weak_step_factor = 0.3;
    p.undo_delay_s = 1.0;
    p.down_block_s = 30.0;
    p.down_block_max_s = 480.0;
    p.down_block_reset_s = 300.0;
    // Kept below down_target_load and busy_load, so a step up that costs what was predicted does
    // not itself call for a step down.
    p.up_target_load = 0.75;
    p.up_headroom_s = 3.0;
    p.up_after_up_s = 3.0;
    p.up_after_down_s = 5.0;
    p.relapse_s = 10.0;
    p.up_block_s = 10.0;
    p.up_block_max_s = 160.0;
    p.up_block_reset_s = 60.0;
    p.area_share = 0.6;
    p.area_share_rate = 0.3;
    p.step_cost_s = 0.004;
    *out = p;
}

const char* dynres_init(DynresState* st, const DynresParams* params, int32_t floor, int32_t ceiling,
                        int32_t start) {
    if (!st) return "start";
    DynresParams p{};
    if (params)
        p = *params;
    else
        dynres_default_params(&p);
    *st = DynresState{};
    // Has to follow the zeroing of the whole state, which would otherwise wipe out what it sets.
    init_common(st, p, floor, ceiling, start);
    st->step_cost_ms = p.step_cost_s;
    st->last_change = kNever;
    st->prev_load = -1;
    return st->last_reason;
}

int32_t dynres_sample(DynresState* st, double now, const DynresSample* s) {
    if (!st) return 0;
    const DynresParams& p = st->params;
    st->window_done = 0;
    if (st->forced || !s || !(s->period > 0)) return st->level;
    // A skipped or non-finite sample discards the whole partial window, because the windows must
    // cover unbroken running.
    if (s->skip || !finite_sample(s->interval, s->busy)) {
        ft_window_reset(st);
        return st->level;
    }
    if (now < st->hold_until) {
        if (st->win_samples) ft_window_reset(st);
        return st->level;
    }
    // An interval this long is treated as an interruption, not as load. At 60 Hz and a factor of 4
    // the limit is about 67 ms; measuring resumes after the hold.
    if (s->interval > s->period * p.gap_factor) {
        hold_until(st, now, p.gap_hold_s);
        ft_window_reset(st);
        set_reason(st, now, "gap");
        return st->level;
    }
    const double busy = nonneg(s->busy);
    // The step up waits for a frame with room to pay for it.
    if (st->up_ready && s->period - busy >= st->step_cost_ms && st->level < st->ceiling) {
        start_check(st, 0, st->level + 1, predict(st->scaled_share, st->load, st->level, st->level + 1), 0);
        ++st->level;
        put(st->up_time, st->level, now);
        ++st->ups;
        st->last_up = 1;
        ft_clear_headroom(st);
        st->prev_load = -1;
        set_reason(st, now, "headroom");
        st->last_change = now;
        return st->level;
    }
    st->win_periods += s->period;
    st->win_busy += busy;
    st->win_intervals += s->interval;
    ++st->win_samples;
    if (s->interval > s->period * p.late_factor) ++st->win_late;
    // The window's length is counted in nominal periods, not elapsed time, so late frames do not
    // shorten it: 0.5 s at 60 Hz is 30 samples.
    if (st->win_periods < p.window_s - kEps) return st->level;

    // Copied before the sums are cleared, because the closing step adds it to the headroom.
    const double periods = st->win_periods;
    st->load = st->win_busy / periods;
    st->late = st->win_late;
    st->vblank_hz = st->win_intervals > 0 ? double(st->win_samples) / st->win_intervals : 0.0;
    ++st->windows;
    st->window_done = 1;
    st->win_periods = st->win_busy = st->win_intervals = 0;
    st->win_samples = st->win_late = 0;
    return ft_window_closed(st, now, periods);
}

void dynres_hold(DynresState* st, double now, double seconds) {
    if (!st) return;
    hold_until(st, now, seconds);
    ft_window_reset(st);
}

// A positive scale is limited to the floor and ceiling and pins the level, with samples ignored.
// Zero or less releases it, and control resumes from the level it was pinned at.
int32_t dynres_force(DynresState* st, int32_t scale) {
    if (!st) return 0;
    if (scale > 0) {
        st->forced = st->level = clamp_scale(scale, st->floor, st->ceiling);
        st->last_reason = "forced";
        // The window reset below leaves a scheduled undo in place; left set, it would move the
        // level after the force is released.
        st->undo_target = 0;
    } else {
        st->forced = 0;
        st->last_reason = "force released";
    }
    ft_window_reset(st);
    return st->level;
}

// Moves the running cost 30% of the way to the new measurement and returns the value before the
// update: 0.004 with a measured 0.010 becomes 0.0058 and returns 0.004. Zero, negative or
// non-finite times are ignored and return 0.
double dynres_note_step_cost(DynresState* st, double seconds) {
    if (!st || !(seconds > 0) || !std::isfinite(seconds)) return 0;
    const double before = st->step_cost_ms;
    st->step_cost_ms += (seconds - st->step_cost_ms) * 0.3;
    return before;
}

// Without a state the share is 0, so the load comes back unchanged.
double dynres_predict(const DynresState* st, double load, int32_t from, int32_t to) {
    return predict(st ? st->scaled_share : 0.0, load, from, to);
}

double dynres_up_blocked_s(const DynresState* st, uint32_t scale, double now) {
    if (!st || scale > 32) return 0;
    return nonneg(st->up_blocked[scale] - now);
}

void dynrt_default_params(DynrtParams* out) {
    if (!out) return;
    DynrtParams p{};
    p.window_s = 0.25;
    // Leaves 15% of the period free: a window counts as over budget from a load of 0.85.
    p.reserve = 0.15;
    p.over_windows = 2;
    p.interval_load = 1.0;
    p.queue_share = 0.05;
    p.idle_share = 0.01;
    p.guest_interval_factor = 1.03;
    p.guest_cost_factor = 0.9;
    p.up_target_load = 0.7;
    p.up_headroom_s = 3.0;
    p.up_after_step_s = 2.0;
    p.weak_step_factor = 0.3;
    p.down_block_s = 20.0;
    p.down_block_max_s = 320.0;
    p.down_block_reset_s = 300.0;
    p.strike_s = 2.0;
    p.relapse_s = 10.0;
    p.up_block_s = 10.0;
    p.up_block_max_s = 160.0;
    p.up_block_reset_s = 60.0;
    p.area_share = 0.8;
    p.area_share_rate = 0.3;
    p.gap_factor = 4.0;
    p.gap_hold_s = 1.0;
    p.thin_ratio = 0.5;
    p.descent_s = 6.0;
    p.descent_target_load = 0.78;
    *out = p;
}

const char* dynrt_init(DynrtState* st, const DynrtParams* params, int32_t floor, int32_t ceiling,
                       int32_t start) {
    if (!st) return "start";
    DynrtParams p{};
    if (params)
        p = *params;
    else
        dynrt_default_params(&p);
    *st = DynrtState{};
    init_common(st, p, floor, ceiling, start);
    st->last_step = kNever;
    st->descent_armed = p.descent_s > 0 ? 1 : 0;
    st->descent_until = kNever;
    return st->last_reason;
}

int32_t dynrt_sample(DynrtState* st, double now, const DynrtSample* s) {
    if (!st) return 0;
    const DynrtParams& p = st->params;
    if (st->forced || !s || !(s->period > 0)) return st->level;
    if (s->skip || !finite_sample(s->interval, s->wait)) {
        rt_window_reset(st);
        return st->level;
    }
    if (now < st->hold_until) {
        if (st->win_samples) rt_window_reset(st);
        return st->level;
    }
    // Time spent waiting is taken off first, so a long interval caused by waiting is still
    // measured and shows up in bp_share instead of being dropped as a gap.
    if (s->interval - nonneg(s->wait) > s->period * p.gap_factor) {
        hold_until(st, now, p.gap_hold_s);
        rt_window_reset(st);
        set_reason(st, now, "gap");
        return st->level;
    }
    st->win_periods += s->period;
    st->win_intervals += s->interval;
    ++st->win_samples;
    if (s->frames > 0 && s->cost >= 0 && std::isfinite(s->cost)) {
        st->win_frames += uint32_t(s->frames);
        st->win_costs += s->cost;
        const double fg = nonneg(s->frame_generation_cost);
        // Capped at the frame's whole cost, so load_no_fg cannot become negative.
        st->win_fg_costs += fg < s->cost ? fg : s->cost;
    }
    if (s->wait > 0) st->win_waits += s->wait;
    if (st->win_periods < p.window_s - kEps) return st->level;

    // Close the window.
    const double periods = st->win_periods, intervals = st->win_intervals;
    const double costs = st->win_costs, waits = st->win_waits, fg_costs = st->win_fg_costs;
    const uint32_t samples = st->win_samples, frames = st->win_frames;
    ++st->windows;
    st->win_periods = st->win_intervals = st->win_costs = st->win_waits = st->win_fg_costs = 0;
    st->win_samples = st->win_frames = 0;
    // Too few frames make the cost per frame unreliable. With 15 samples and a ratio of 0.5, seven
    // frames are too few and eight are enough. The test for zero also guards the divisions below.
    if (frames == 0 || p.thin_ratio * double(samples) > double(frames)) {
        ++st->thin_windows;
        st->over_count = 0;
        st->headroom_s = 0;
        st->check.pending = 0;
        return st->level;
    }
    const double P = periods / double(samples);
    const double per_frame = costs / double(frames);
    // The cost of one rendered frame against one period, not the total cost over the window; 12 ms
    // at 60 Hz gives 0.72 however many frames were rendered.
    st->load = per_frame / P;
    st->load_no_fg = ((costs - fg_costs) / double(frames)) / P;
    st->bp_share = intervals > 0 ? waits / intervals : 0.0;
    st->guest_hz = intervals > 0 ? double(samples) / intervals : 0.0;

    // The fast descent lasts descent_s from the first measured window.
    if (st->descent_armed) {
        if (st->descent_until == kNever)
            st->descent_until = now + p.descent_s;
        else if (now > st->descent_until)
            st->descent_armed = 0;
    }

    const double mean_interval = intervals / double(samples);
    // True when samples arrive late without waiting and rendering does not account for the delay.
    // With a period of 16.7 ms, an interval of 20 ms and a cost of 17 ms, 18 > 17 holds, so no
    // down step follows although the load is 1.02.
    st->guest_bound = st->bp_share < p.idle_share && mean_interval > P * p.guest_interval_factor &&
                      mean_interval * p.guest_cost_factor > per_frame;
    if (st->guest_bound) ++st->guest_bound_windows;

    DynresStepCheck& c = st->check;
    if (c.pending) {
        ++c.windows;
        if (c.windows < 2) {
            decay_block(st, now);
            return st->level;
        }
        c.pending = 0;
        // A step that emptied the queue has succeeded even if the cost per frame hardly fell.
        const bool cleared_queue = c.bp_before >= p.queue_share && st->bp_share < p.idle_share;
        if (step_too_weak(c, st->load, p.weak_step_factor) && !cleared_queue) {
            st->descent_armed = 0;
            if (!st->strike) {
                st->strike = 1;
                st->strike_scale = c.before;
                st->strike_t = now;
                set_reason(st, now, "down step removed less than predicted (one strike)");
            } else {
                // Two in a row: back to the higher start and no down steps for a while.
                st->strike = 0;
                // Steps from 5 to 4 and then 4 to 3 that both fail lead back to 5, where the first
                // one began.
                const int32_t a = c.before > st->strike_scale ? c.before : st->strike_scale;
                const int32_t target = clamp_scale(a, st->floor, st->ceiling);
                block_down_steps(st, now);
                if (target != st->level) {
                    ++st->undos;
                    st->level = target;
                    st->last_step = now;
                }
                st->headroom_s = 0;
                st->over_count = 0;
                set_reason(st, now, "two down steps did not lower the cost: undone, down steps blocked");
                return target;
            }
        } else {
            // Checks of steps up come through here too; they teach the share but do not clear a
            // strike.
            if (c.down) st->strike = 0;
            learn_share(st);
        }
    }

    if (st->strike && now - st->strike_t > p.strike_s) st->strike = 0;
    decay_block(st, now);

    if (st->guest_bound) {
        st->over = 0;
        st->over_count = 0;
        rt_disarm_if_used(st);
        set_reason(st, now, "guest-bound (no step)");
        return rt_headroom(st, now, periods);
    }
    const bool behind = st->bp_share >= p.queue_share;
    if (st->load >= 1.0 - p.reserve || behind) {
        st->over = 1;
        st->headroom_s = 0;
        ++st->over_count;
        const bool enough = st->over_count >= uint32_t(p.over_windows > 0 ? p.over_windows : 0);
        if (st->level <= st->floor) {
            set_reason(st, now, "over budget at the floor");
            return st->level;
        }
        // The over-budget count was raised before this test, so a step can follow in the first
        // overloaded window after the block ends.
        if (now < st->down_blocked_until) return st->level;
        // A full queue causes a step in its first window, but a fast descent may skip scales only
        // if the cost also exceeds the interval or the overload has lasted long enough.
        if (behind)
            return rt_step_down(st, now, "queue full (render thread behind)",
                                st->load >= p.interval_load || enough);
        if (st->load >= p.interval_load) return rt_step_down(st, now, "render cost over the interval", true);
        if (enough) return rt_step_down(st, now, "render cost over budget", true);
        return st->level;
    }
    st->over = 0;
    st->over_count = 0;
    rt_disarm_if_used(st);
    return rt_headroom(st, now, periods);
}

void dynrt_hold(DynrtState* st, double now, double seconds) {
    if (!st) return;
    hold_until(st, now, seconds);
    rt_window_reset(st);
}

// Works like dynres_force, but has no scheduled undo to clear, since this controller undoes a step
// as soon as its check fails.
int32_t dynrt_force(DynrtState* st, int32_t scale) {
    if (!st) return 0;
    if (scale > 0) {
        st->forced = st->level = clamp_scale(scale, st->floor, st->ceiling);
        st->last_reason = "forced";
    } else {
        st->forced = 0;
        st->last_reason = "force released";
    }
    rt_window_reset(st);
    return st->level;
}

double dynrt_predict(const DynrtState* st, double load, int32_t from, int32_t to) {
    return predict(st ? st->scaled_share : 0.0, load, from, to);
}

double dynrt_up_blocked_s(const DynrtState* st, uint32_t scale, double now) {
    if (!st || scale > 32) return 0;
    return nonneg(st->up_blocked[scale] - now);
}

// Allows a fresh fast descent; its time starts with the next measured window, not with this call.
// A descent_s of zero or less turns the feature off.
void dynrt_arm_descent(DynrtState* st) {
    if (!st || !(st->params.descent_s > 0)) return;
    st->descent_armed = 1;
    st->descent_used = 0;
    st->descent_until = kNever;
}

// Assumes the whole cost follows the area, so it ignores the learned share. From scale 4 with load
// 1.5, scale 3 gives 0.84 and scale 2 gives 0.375, so a target of 0.78 picks 2. The floor is the
// answer when nothing above it fits, and the result is not above the starting scale.
int32_t dynrt_descent_target(const DynrtState* st, double load, int32_t from) {
    if (!st) return from;
    const double f2 = double(from) * double(from);
    for (int32_t i = from - 1; i > st->floor; --i)
        if (double(i) * double(i) * load / f2 <= st->params.descent_target_load) return i;
    return st->floor < from ? st->floor : from;
}

}  // extern "C"
