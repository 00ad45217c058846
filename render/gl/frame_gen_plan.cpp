// Frame-generation planning and pacing: how many generated frames fit into a
// game frame and when each is due, the circuit breaker that stops generation
// after missed deadlines, the cost estimator with its re-measurement probes,
// the ceiling that drops on a trip and recovers slowly, and the pacing clock
// of the game's own frames. Plain functions over plain records; the render
// thread's instances sit in one FgLimits that fg_trip feeds.
#include <math.h>

#include "render/gl/frame_gen.h"
#include "render/gl/gl_rt_ring.h"

namespace {

// Decides how many generated frames to attempt from the time left in a game frame and the measured
// cost of one. fg_cost_estimate supplies that cost to compare with a budget, and fg_cost_add feeds
// measurements back, including the one that answers a probe. fg_trip reports a failure to both the
// breaker and the ceiling in the shared s_fg_limits. That record starts zeroed, and its parts are
// set up on first use through their init fields.
FgLimits s_fg_limits{};

}  // namespace

extern "C" {

// Counts a slot as reaching the frame's end from 98.5% on, so timing jitter adds no extra slot:
// 2.02 refreshes give 2 (2 / 2.02 = 0.990), but 2.04 give 3.
int fg_slots(double frame_s, double hz) {
    if (!(frame_s > 0) || !(hz > 0)) return 0;
    const double refreshes = frame_s * hz;
    for (int i = 1; i < 64; ++i)
        if (i / refreshes >= 0.985) return i;
    return 64;
}

double fg_plan_hz(double frame_s, double hz) {
    if (!(frame_s > 0) || !(hz > 0)) return hz;
    return fg_slots(frame_s, hz) / frame_s;
}

// A 50 ms frame at 60 Hz spans 3 refreshes, leaving room for 2 generated ones. With factor 1, 20
// ms busy and 8 ms cost, 30 ms would pay for 3, so the cap of 2 applies.
int fg_plan(double frame_s, double hz, double busy_s, double cost_s, double budget_factor, int max) {
    if (!(frame_s > 0) || !(hz > 0) || max <= 0) return 0;
    const double r = floor(hz * frame_s + 0.5);
    if (!(r > 1)) return 0;
    const int refreshes = r > 1e9 ? 1000000000 : (int)r;
    const double budget = frame_s * budget_factor;
    const double free_s = budget - fmax(busy_s, 0.0);
    if (!(free_s > 0)) return 0;
    // An unknown cost allows a single trial frame, provided a third of the budget is free; its
    // measurement then supplies the cost.
    if (!(cost_s > 0)) return free_s >= budget / 3 ? 1 : 0;
    const double n = floor(free_s / cost_s);
    const int cap = refreshes - 1 < max ? refreshes - 1 : max;
    if (!(n > 0)) return 0;
    return n >= cap ? cap : (int)n;
}

double fg_step_s(double frame_s, double hz, int n) {
    if (hz > 0) return 1.0 / hz;
    if (n <= 0) return fmax(frame_s, 0.0);
    if (!(frame_s > 0)) return 0;
    return frame_s / (n + 1);
}

uint64_t fg_next_due(uint64_t due, uint64_t now, uint64_t period) {
    // Slightly late calls stay on the old grid so delays don't add up: with due 1000 and period
    // 100, now 1030 gives 1100, but now 1060 starts afresh at 1160. A due of 0 means not set.
    if (due != 0 && due <= now && now - due < period / 2) return due + period;
    return now + period;
}

double fg_clock_phase(uint64_t elapsed, uint64_t offset, uint64_t period) {
    if (period == 0) return 0;
    const double p = ((double)elapsed + (double)offset) / (double)period;
    return p >= 0.985 ? 0 : p;
}

// The far past in open_until and last_until means that no hold is running and none has ended
// recently.
void fg_breaker_init(FgBreaker* b, double first_hold, double max_hold, double retrip_window) {
    b->open_until = -1e30;
    b->hold = 0;
    b->last_until = -1e30;
    b->first_hold = first_hold;
    b->max_hold = max_hold;
    b->retrip_window = retrip_window;
    b->trips = 0;
    b->reason = nullptr;
}

double fg_breaker_trip(FgBreaker* b, double now, const char* reason) {
    ++b->trips;
    // Only the pointer is kept, so the text must outlive the breaker.
    b->reason = reason;
    if (now < b->open_until) return b->open_until;
    double hold = b->first_hold;
    // A trip soon after the last hold doubles it. With 0.5, 8 and 2, trips at 0 and 1 hold for 0.5
    // and then 1 second; a trip during a hold is counted but doesn't extend it.
    if (b->hold > 0 && now - b->last_until <= b->retrip_window) hold = fmin(2 * b->hold, b->max_hold);
    b->hold = hold;
    b->open_until = b->last_until = now + hold;
    return hold;
}

int fg_breaker_open(const FgBreaker* b, double now) {
    return now >= b->open_until;
}

void fg_cost_init(FgCost* c, double interval, double max_interval) {
    *c = FgCost{};
    c->over_since = -1;
    c->interval = c->base_interval = interval;
    c->max_interval = max_interval;
}

void fg_cost_cold(FgCost* c, int n) {
    if (n > c->cold) c->cold = n;
}

double fg_cost_add(FgCost* c, double sample_s, double budget_s) {
    if (!(sample_s > 0)) return 0;
    // Cold samples are dropped whole, so they reach neither the average nor a running probe.
    if (c->cold > 0) {
        ++c->skipped;
        --c->cold;
        return 0;
    }
    ++c->samples;
    if (c->probing) {
        c->probing = 0;
        // A probe's sample replaces the average, because the old value is what kept generation
        // off. If it is still over budget, the wait for the next probe doubles up to max_interval.
        c->ema = sample_s;
        if (!(budget_s > 0)) {
            c->interval = c->base_interval;
            c->over_since = -1;
            return 0;
        }
        if (sample_s > budget_s) {
            const double doubled = 2 * c->interval;
            c->interval = fmin(doubled, c->max_interval);
            return doubled;
        }
        c->interval = c->base_interval;
        c->over_since = -1;
        return c->base_interval;
    }
    if (c->ema > 0) {
        // With clipping, an average of 2 ms takes a 20 ms sample as 8 and rises only to 3.2.
        const double s = c->clip_outliers ? fmin(sample_s, 4 * c->ema) : sample_s;
        c->ema = 0.8 * c->ema + 0.2 * s;
    } else {
        c->ema = sample_s;
    }
    if (!(budget_s > 0) || budget_s >= c->ema) c->over_since = -1;
    return 0;
}

// Returns 0 for an unknown cost, which fg_plan answers with a trial frame. Once the average has
// been over budget for a whole interval, 0 is returned on purpose to get a fresh measurement.
double fg_cost_estimate(FgCost* c, double now, double budget_s) {
    if (!(c->ema > 0)) return 0;
    if (c->probing) {
        // If no sample arrives within the interval, the probe is given up and the wait starts
        // again.
        if (now - c->probe_start < c->interval) return c->ema;
        c->probing = 0;
        c->over_since = now;
    }
    if (budget_s > 0 && c->ema > budget_s) {
        if (c->over_since < 0) {
            c->over_since = now;
            return c->ema;
        }
        if (now - c->over_since >= c->interval) {
            ++c->probes;
            c->probing = 1;
            c->over_since = c->probe_start = now;
            return 0;
        }
        return c->ema;
    }
    c->over_since = -1;
    return c->ema;
}

void fg_ceiling_init(FgCeiling* c, int maximum, double recovery) {
    c->current = c->maximum = maximum;
    c->last_step = -1e30;
    c->recovery = recovery;
}

void fg_ceiling_trip(FgCeiling* c, int n, double now) {
    if (n <= 0) return;
    // Falls to one below the count that failed, but not under 1. Even a trip that doesn't lower
    // the ceiling restarts the recovery time.
    const int v = n >= 2 ? n - 1 : 1;
    if (v < c->current) c->current = v;
    c->last_step = now;
}

int fg_ceiling_get(FgCeiling* c, double now) {
    if (c->current >= c->maximum) return c->current;
    // Regains one step per recovery period and keeps the remainder: lowered to 3 at time 10 with
    // recovery 2, it reads 5 at time 15, with last_step at 14.
    while (now - c->last_step >= c->recovery) {
        ++c->current;
        c->last_step = c->last_step < -1e29 ? now : c->last_step + c->recovery;
        if (c->current >= c->maximum) break;
    }
    return c->current;
}

int fg_pace_note(FgPace* p, double now, double step, double tolerance) {
    if (!(step > 0)) return 0;
    if (!p->started) {
        p->started = 1;
        p->due = now + step;
        return 0;
    }
    // A late frame returns 1 and restarts the schedule from now, so one delay isn't reported again
    // on the frames after it.
    if (now > p->due + tolerance) {
        p->due = now + step;
        return 1;
    }
    // Frames on time advance due by exactly one step, which keeps small jitter from shifting the
    // schedule; only one more than a step early sets it anew.
    p->due = now < p->due - step ? now + step : p->due + step;
    return 0;
}

FgLimits* fg_limits(void) {
    return &s_fg_limits;
}

void fg_limits_ensure(FgLimits* l) {
    if (!l->cost_init) {
        fg_cost_init(&l->cost, 2, 16);
        l->cost_init = 1;
    }
    if (!l->ceil_init) {
        fg_ceiling_init(&l->ceil, 15, 2);
        l->ceil_init = 1;
    }
}

double fg_trip(const char* reason) {
    FgLimits* l = &s_fg_limits;
    // 1 stands for normal and 2 for reprojection mode, while 0 in brk_init means never set up. A
    // change of mode therefore resets the breaker with that mode's times.
    const int want = (l->reproject ? 1 : 0) + 1;
    if (l->brk_init != want) {
        if (l->reproject)
            fg_breaker_init(&l->brk, 0.1, 1, 1);
        else
            fg_breaker_init(&l->brk, 0.5, 8, 2);
        l->brk_init = want;
    }
    if (reason && reason[0] == 'g')
        ++l->trip_late;
    else
        ++l->trip_bp;
    const double now = (double)rt_now_ns() / 1e9;
    const double r = fg_breaker_trip(&l->brk, now, reason);
    // Must come before the ceiling trip, or the first setup would overwrite the lowered value.
    fg_limits_ensure(l);
    fg_ceiling_trip(&l->ceil, l->pending ? l->plan_n : l->last_n, now);
    return r;
}

}  // extern "C"
