// Planning and pacing arithmetic: slots, plans, steps, deadlines, the
// breaker, the cost estimator, the ceiling, the pacing clock and the trip
// routine on an injected render-thread clock.
#include <gtest/gtest.h>

#include <cmath>

#include "render/gl/frame_gen.h"
#include "render/gl/gl_rt_ring.h"

namespace {

// Pins down the arithmetic that decides how many extra frames fit between two game frames and when
// they are shown. Slots, plan, step, due time and phase are checked as plain functions of their
// arguments. The breaker, cost estimator, ceiling and pacing clock keep state between calls, so
// their tests are sequences in which the order and the times passed in matter. The last test runs
// fg_trip, which ties breaker and ceiling together through the shared limits; it takes its time
// from the render-thread clock, so a fake clock is installed first and removed at the end.
TEST(FrameGenPlan, slots_and_planning_rate) {
    struct Case {
        double frame_s, hz;
        int slots;
    } cases[] = {
        {1.0 / 60, 60, 1}, {1.0 / 60, 120, 2}, {1.0 / 60, 144, 3}, {1, 1000, 64},
        {0, 60, 0},        {1.0 / 60, 0, 0},   {-1, 60, 0},        {2.0 / 60, 60, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame_s << " " << c.hz);
        EXPECT_EQ(fg_slots(c.frame_s, c.hz), c.slots);
    }
    // The planning rate is slots per game frame, not the display rate: 144 Hz gives 2.4 refreshes
    // per frame, rounded up to 3 slots, and 3 * 60 = 180.
    EXPECT_NEAR(fg_plan_hz(1.0 / 60, 144), 180.0, 1e-9);
    EXPECT_NEAR(fg_plan_hz(1, 1000), 64.0, 1e-12);
    // Without a usable frame time or refresh rate the given rate comes back unchanged, even a
    // negative one.
    EXPECT_EQ(fg_plan_hz(0, 75), 75.0);
    EXPECT_EQ(fg_plan_hz(1.0 / 60, -1), -1.0);
}

TEST(FrameGenPlan, plan_counts_what_fits_and_never_more_than_refreshes_or_max) {
    const double f = 1.0 / 30;  // a 30 fps game
    // The 0.85 share leaves about 28.3 ms of the 33.3 ms frame. Busy time comes off first and the
    // rest is divided by the cost: with 10 ms busy and 8 ms per frame, 18.3 / 8 gives 2. One
    // refresh belongs to the real frame, so 120 Hz leaves room for 3. A cost of 0 means unknown
    // and allows a single frame if a third of the budget is free.
    const double budget = f * 0.85;
    struct Case {
        const char* name;
        double frame_s, hz, busy, cost;
        int max, n;
    } cases[] = {
        {"one refresh per frame", 1.0 / 60, 60, 0, 0.001, 15, 0},
        {"no frame time", 0, 60, 0, 0.001, 15, 0},
        {"no ceiling", f, 120, 0, 0.001, 0, 0},
        {"busy fills the budget", f, 120, budget, 0.001, 15, 0},
        {"unknown cost, a third free", f, 120, budget * 2 / 3 - 1e-9, 0, 15, 1},
        {"unknown cost, less than a third free", f, 120, budget * 2 / 3 + 1e-6, 0, 15, 0},
        {"cheap frames capped by refreshes", f, 120, 0, 0.0001, 15, 3},
        {"cheap frames capped by max", f, 240, 0, 0.0001, 2, 2},
        {"expensive frames", f, 240, 0.01, 0.008, 15, 2},
        {"negative busy counts as none", f, 240, -5, 0.01, 15, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fg_plan(c.frame_s, c.hz, c.busy, c.cost, 0.85, c.max), c.n);
    }
}

TEST(FrameGenPlan, step_between_presented_frames) {
    // With no refresh rate the frame time is shared evenly: two generated frames plus the real one
    // make three steps of 1/180 s.
    EXPECT_DOUBLE_EQ(fg_step_s(1.0 / 60, 0, 2), 1.0 / 180);
    EXPECT_DOUBLE_EQ(fg_step_s(-1, 0, 0), 0);
    EXPECT_DOUBLE_EQ(fg_step_s(0.05, 0, 0), 0.05);
    EXPECT_DOUBLE_EQ(fg_step_s(-1, 0, 3), 0);
    // With a known rate the step here is one refresh, 1/144 s, rather than the even share of 1/120
    // s.
    EXPECT_DOUBLE_EQ(fg_step_s(1.0 / 30, 144, 3), 1.0 / 144);
}

// A frame late by less than half a period is scheduled from its old due time, so small delays do
// not add up. In the other cases the next due time is counted from now.
TEST(FrameGenPlan, next_due_keeps_cadence_or_resynchronises) {
    const uint64_t p = 1000;
    struct Case {
        uint64_t due, now, next;
    } cases[] = {
        {0, 5000, 6000},     // never set
        {7000, 5000, 6000},  // in the future
        {5000, 5000, 6000},  // exactly on time
        {5000, 5499, 6000},  // late by less than half
        {5000, 5500, 6500},  // missed by exactly half: resync
        {5000, 9000, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.due << " " << c.now);
        EXPECT_EQ(fg_next_due(c.due, c.now, p), c.next);
    }
}

TEST(FrameGenPlan, clock_phase_wraps_near_one) {
    // A phase of 0.99 counts as the start of the next period, while 0.98 below is left alone.
    EXPECT_DOUBLE_EQ(fg_clock_phase(99, 0, 100), 0.0);
    EXPECT_DOUBLE_EQ(fg_clock_phase(90, 8, 100), 0.98);
    EXPECT_DOUBLE_EQ(fg_clock_phase(10, 15, 100), 0.25);
    EXPECT_DOUBLE_EQ(fg_clock_phase(10, 15, 0), 0.0);
}

TEST(FrameGenPlan, breaker_doubles_holds_on_quick_retrips) {
    FgBreaker b;
    // First hold 0.5 s, longest hold 8 s, and a 2 s window after a hold ends in which another trip
    // doubles the hold.
    fg_breaker_init(&b, 0.5, 8, 2);
    EXPECT_EQ(fg_breaker_open(&b, 0), 1);
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 10.0, "guest late"), 0.5);  // holds to 10.5
    EXPECT_EQ(fg_breaker_open(&b, 10.4), 0);
    EXPECT_EQ(fg_breaker_open(&b, 10.5), 1);
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 10.2, "queue backed up"), 10.5);  // while holding: counts only
    EXPECT_EQ(b.trips, 2u);
    EXPECT_STREQ(b.reason, "queue backed up");
    // The window runs from the end of the last hold, not from the last trip. The trip at 14.5
    // shows it: 2.5 s after the trip at 12.0, but 1.5 s after the hold ended at 13.0, so it still
    // doubles.
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 12.0, "guest late"), 1.0);  // 1.5 s after 10.5 -> 13.0
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 14.5, "guest late"), 2.0);  // 1.5 s after 13.0 -> 16.5
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 19.5, "guest late"), 0.5);  // 3 s after: starts again
    EXPECT_EQ(b.trips, 5u);
    // The cap.
    fg_breaker_init(&b, 0.5, 1.5, 2);
    fg_breaker_trip(&b, 0, "g");
    fg_breaker_trip(&b, 1, "g");
    // Holds run to 0.5 and then 2.0, so this trip would double 1.0 to 2.0 and is cut to the 1.5
    // limit.
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 3, "g"), 1.5);
}

TEST(FrameGenPlan, cost_estimate_follows_samples_with_clipping) {
    struct Case {
        int clip;
        double ema;
    } cases[] = {{1, 0.0016}, {0, 0.0028}};
    // A new sample moves the average by a fifth of the difference. Clipping first limits the 0.010
    // sample to four times the average, 0.004, giving 0.001 + 0.2 * 0.003 = 0.0016; unclipped it
    // is 0.001 + 0.2 * 0.009 = 0.0028.
    for (const Case& c : cases) {
        FgCost k;
        fg_cost_init(&k, 2, 16);
        k.clip_outliers = c.clip;
        fg_cost_add(&k, 0.001, 1.0);
        EXPECT_DOUBLE_EQ(k.ema, 0.001);
        fg_cost_add(&k, 0.010, 1.0);
        EXPECT_NEAR(k.ema, c.ema, 1e-12);
        EXPECT_EQ(k.samples, 2u);
    }
}

TEST(FrameGenPlan, cold_samples_are_skipped) {
    FgCost k;
    fg_cost_init(&k, 2, 16);
    fg_cost_add(&k, 0.002, 1);
    fg_cost_cold(&k, 3);
    fg_cost_cold(&k, 1);  // never lowers
    // Skipped samples leave both the average and the sample count alone, so the next real one
    // still blends with 0.002: 0.002 + 0.2 * 0.002 = 0.0024.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fg_cost_add(&k, 0.5, 1), 0.0);
    EXPECT_EQ(k.skipped, 3u);
    EXPECT_DOUBLE_EQ(k.ema, 0.002);
    fg_cost_add(&k, 0.004, 1);
    EXPECT_NEAR(k.ema, 0.0024, 1e-12);
    // A zero duration is no measurement and is not counted.
    EXPECT_EQ(fg_cost_add(&k, 0, 1), 0.0);
    EXPECT_EQ(k.samples, 2u);
}

// An estimate above budget would stop generation, and with it the samples that could correct it.
// After the interval the estimator therefore answers 0 once, which fg_plan treats as unknown cost
// and may allow one trial frame.
TEST(FrameGenPlan, expensive_estimate_probes_with_doubling_intervals) {
    FgCost k;
    fg_cost_init(&k, 2, 16);
    const double budget = 0.005;
    fg_cost_add(&k, 0.010, budget);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&k, 100.0, budget), 0.010);  // first seen above
    EXPECT_DOUBLE_EQ(k.over_since, 100.0);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&k, 101.9, budget), 0.010);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&k, 102.0, budget), 0.0);  // probe
    EXPECT_EQ(k.probes, 1u);
    EXPECT_EQ(k.probing, 1);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&k, 103.0, budget), 0.010);  // probe still runs
    // The probe's sample is still too expensive: 4 s.
    EXPECT_DOUBLE_EQ(fg_cost_add(&k, 0.012, budget), 4.0);
    // A probe's sample replaces the average outright; blending would have given 0.0104.
    EXPECT_DOUBLE_EQ(k.ema, 0.012);
    EXPECT_DOUBLE_EQ(k.interval, 4.0);
    // Keep probing expensively: 8, 16, then capped at 16 (the result is the uncapped double).
    for (double expect : {8.0, 16.0, 32.0}) {
        // Arms the probe by hand instead of waiting out the interval through fg_cost_estimate.
        k.probing = 1;
        k.probe_start = 0;
        EXPECT_DOUBLE_EQ(fg_cost_add(&k, 0.012, budget), expect);
    }
    EXPECT_DOUBLE_EQ(k.interval, 16.0);
    // A cheap probe resets the interval and the over-budget clock.
    k.probing = 1;
    EXPECT_DOUBLE_EQ(fg_cost_add(&k, 0.001, budget), 2.0);
    EXPECT_DOUBLE_EQ(k.interval, 2.0);
    EXPECT_DOUBLE_EQ(k.over_since, -1.0);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&k, 200, budget), 0.001);
}

TEST(FrameGenPlan, probe_times_out_without_a_sample) {
    FgCost k;
    fg_cost_init(&k, 2, 16);
    fg_cost_add(&k, 0.010, 0.005);
    fg_cost_estimate(&k, 0, 0.005);
    EXPECT_EQ(fg_cost_estimate(&k, 2, 0.005), 0.0);
    // The probe began at 2 and no sample came, so 2.5 s later it is given up. The wait restarts
    // from 4.5 with the interval still 2 s, which puts the next probe at 6.5.
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&k, 4.5, 0.005), 0.010);  // timed out; over since 4.5
    EXPECT_EQ(k.probing, 0);
    EXPECT_DOUBLE_EQ(k.over_since, 4.5);
    EXPECT_EQ(fg_cost_estimate(&k, 6.5, 0.005), 0.0);
    EXPECT_EQ(k.probes, 2u);
}

TEST(FrameGenPlan, ceiling_drops_on_a_trip_and_recovers_one_per_interval) {
    FgCeiling c;
    fg_ceiling_init(&c, 15, 2);
    fg_ceiling_trip(&c, 0, 1.0);  // nothing
    EXPECT_EQ(fg_ceiling_get(&c, 1.0), 15);
    // The new ceiling is one below the tripping count, but not under 1, so a trip at 1 stays at 1.
    fg_ceiling_trip(&c, 1, 10.0);
    EXPECT_EQ(c.current, 1);
    EXPECT_EQ(fg_ceiling_get(&c, 11.9), 1);
    EXPECT_EQ(fg_ceiling_get(&c, 12.0), 2);
    // Recovery is worked out from elapsed time, not from the number of calls: 27.9 s after the
    // trip is 13 whole intervals, so 1 + 13 = 14.
    EXPECT_EQ(fg_ceiling_get(&c, 37.9), 14);
    EXPECT_EQ(fg_ceiling_get(&c, 38.0), 15);
    EXPECT_EQ(fg_ceiling_get(&c, 100.0), 15);
    fg_ceiling_trip(&c, 6, 50.0);
    EXPECT_EQ(c.current, 5);
    fg_ceiling_trip(&c, 9, 50.0);  // never raises
    EXPECT_EQ(c.current, 5);
}

TEST(FrameGenPlan, pace_note_flags_late_game_frames) {
    FgPace p{};
    const double step = 1.0 / 60, tol = 2.0 / 60;
    // A step of zero is ignored and does not start the clock.
    EXPECT_EQ(fg_pace_note(&p, 1.0, 0, tol), 0);
    EXPECT_EQ(p.started, 0);
    EXPECT_EQ(fg_pace_note(&p, 1.0, step, tol), 0);
    EXPECT_DOUBLE_EQ(p.due, 1.0 + step);
    EXPECT_EQ(fg_pace_note(&p, 1.0 + step, step, tol), 0);  // on time: due advances by a step
    EXPECT_DOUBLE_EQ(p.due, 1.0 + 2 * step);
    // Late means past the due time by more than the tolerance of two steps. The due time then
    // restarts from now, so one late frame does not make the following ones late too.
    EXPECT_EQ(fg_pace_note(&p, 1.0 + 2 * step + tol + 0.001, step, tol), 1);  // late
    EXPECT_DOUBLE_EQ(p.due, 1.0 + 2 * step + tol + 0.001 + step);
    const double due = p.due;
    EXPECT_EQ(fg_pace_note(&p, due - 3 * step, step, tol), 0);  // ran ahead: resync
    EXPECT_DOUBLE_EQ(p.due, due - 2 * step);
}

// Nanoseconds, read by fg_trip through test_clock.
uint64_t s_test_now = 0;
uint64_t test_clock(void*) {
    return s_test_now;
}

TEST(FrameGenPlan, trip_routine_sets_up_per_method_and_counts_by_reason) {
    rt_set_clock_for_tests(test_clock, nullptr);
    FgLimits* l = fg_limits();
    *l = FgLimits{};
    s_test_now = 10'000'000'000ull;  // 10 s
    l->last_n = 4;
    EXPECT_DOUBLE_EQ(fg_trip("guest late"), 0.5);  // redraw: first hold 0.5
    EXPECT_EQ(l->trip_late, 1u);
    EXPECT_EQ(l->ceil.current, 3);
    EXPECT_EQ(l->ceil.maximum, 15);
    // With a plan pending, the ceiling is taken from plan_n, giving 2 - 1 = 1; last_n is still 4
    // and would have given 3.
    l->pending = 1;
    l->plan_n = 2;
    s_test_now = 11'000'000'000ull;
    EXPECT_DOUBLE_EQ(fg_trip("queue backed up"), 1.0);
    EXPECT_EQ(l->trip_bp, 1u);
    EXPECT_EQ(l->ceil.current, 1);
    l->reproject = 1;  // method change sets the breaker up again
    s_test_now = 30'000'000'000ull;
    EXPECT_DOUBLE_EQ(fg_trip("guest late"), 0.1);
    // The count of 1 proves the breaker was set up afresh. The short hold alone would not, since
    // 19 quiet seconds also restart the holds.
    EXPECT_EQ(l->brk.trips, 1u);
    EXPECT_EQ(l->brk_init, 2);
    EXPECT_EQ(l->cost_init, 1);
    EXPECT_DOUBLE_EQ(l->cost.base_interval, 2.0);
    // The clock and the limits are shared by the whole process, so both are put back for later
    // tests. The checks above are all EXPECTs, which do not return early, so this is reached even
    // after a failure.
    rt_set_clock_for_tests(nullptr, nullptr);
    *l = FgLimits{};
}

}  // namespace
