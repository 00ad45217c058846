// The dynamic-resolution controllers as plain functions: limits at start,
// the area model, the window decisions with their reason texts, failed steps
// undone and blocked, relapses, holds, gaps and forcing, and the render-cost
// controller's budget, queue, guest-bound, thin-window and fast-descent rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "render/gl/gl_dynres_control.h"

namespace {

// Feeds synthetic timing samples to two resolution controllers and checks the scale, counters,
// block times and reason text left in their state structs. Two small drivers each own a state and
// a fake clock, so no GPU or real time is involved and each result follows from the numbers passed
// in. Control runs from init through one sample per frame. A decision mostly appears once enough
// samples have closed a measuring window, so the tests speak in windows. Order matters within a
// test: a step starts a check, and later windows judge it and may undo it or block further steps.
constexpr double kPeriod = 1.0 / 60.0;

// Feeds whole frame-timing windows (30 frames of 1/60 s) on its own clock.
struct Ft {
    DynresState st{};
    double now = 100.0;
    explicit Ft(int32_t floor, int32_t ceiling, int32_t start, const DynresParams* p = nullptr) {
        dynres_init(&st, p, floor, ceiling, start);
    }
    // Only the reported interval grows to 1.2 periods for a late frame; the clock still advances
    // by one period. Lateness therefore changes what the controller measures, not how many frames
    // fill a window.
    int32_t frame(double load, bool late = false) {
        now += kPeriod;
        DynresSample s{kPeriod, late ? kPeriod * 1.2 : kPeriod, load * kPeriod, 0};
        return dynres_sample(&st, now, &s);
    }
    // One window at `load` with its first `late` frames late; answers the scale.
    int32_t window(double load, int late = 0) {
        // The loop ends when the controller itself counts a finished window. The cap of 40 frames
        // ends it when no window can finish, as under a hold or a forced scale; the call then
        // returns the unchanged level.
        const uint64_t w = st.windows;
        int32_t level = st.level;
        for (int i = 0; st.windows == w && i < 40; ++i) level = frame(load, i < late);
        return level;
    }
    void run(double seconds, double load) {
        // Time is spent in whole windows, so the clock can end up to about one window past the
        // requested span.
        const double end = now + seconds;
        while (now < end) window(load);
    }
};

// The same for the render-cost controller: 15 frames of 1/60 s per window,
// each with one render-thread frame unless told otherwise.
struct Rt {
    DynrtState st{};
    double now = 100.0;
    explicit Rt(int32_t floor, int32_t ceiling, int32_t start, bool descent = false) {
        DynrtParams p{};
        dynrt_default_params(&p);
        // A descent length of zero keeps the fast descent from being armed, so by default these
        // tests see steps of one scale at a time.
        if (!descent) p.descent_s = 0;
        dynrt_init(&st, &p, floor, ceiling, start);
    }
    int32_t window(double load, double bp = 0, double interval_factor = 1.0, int frames_every = 1) {
        const uint64_t w = st.windows;
        int32_t level = st.level;
        for (int i = 0; st.windows == w && i < 40; ++i) {
            now += kPeriod;
            const double interval = kPeriod * interval_factor;
            // With frames_every above 1 only some samples carry a render-thread frame, and its
            // cost is multiplied by the same factor to stand for the samples without one. At 3,
            // samples 0, 3, 6, 9 and 12 of 15 carry a frame.
            const int32_t frames = i % frames_every == 0 ? 1 : 0;
            // The fifth field is the time spent waiting on the queue, given as a share of the
            // interval. interval_factor stretches the reported interval but not the clock, so a
            // window still takes 15 samples.
            DynrtSample s{kPeriod,       interval, frames, frames ? load * kPeriod * frames_every : 0,
                          bp * interval, 0,        0};
            level = dynrt_sample(&st, now, &s);
        }
        return level;
    }
};

TEST(DynresControl, start_limits_are_clamped_to_one_through_thirty_two) {
    struct Case {
        int32_t floor, ceiling, start;
        int32_t want_floor, want_ceiling, want_level;
    } cases[] = {
        {0, 40, 50, 1, 32, 32}, {5, 3, 4, 3, 3, 3},   {2, 8, 1, 2, 8, 2},
        {-3, 0, 0, 1, 1, 1},    {1, 32, 7, 1, 32, 7},
    };
    // Both controllers must clamp alike. A floor above the ceiling gives way to it: 5, 3, 4
    // becomes 3, 3, 3. A start outside the limits moves to the nearer one: 2, 8, 1 starts at 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.floor << "," << c.ceiling << "," << c.start);
        DynresState a{};
        DynrtState b{};
        EXPECT_STREQ(dynres_init(&a, nullptr, c.floor, c.ceiling, c.start), "start");
        EXPECT_STREQ(dynrt_init(&b, nullptr, c.floor, c.ceiling, c.start), "start");
        EXPECT_EQ(a.floor, c.want_floor);
        EXPECT_EQ(a.ceiling, c.want_ceiling);
        EXPECT_EQ(a.level, c.want_level);
        EXPECT_EQ(b.floor, c.want_floor);
        EXPECT_EQ(b.ceiling, c.want_ceiling);
        EXPECT_EQ(b.level, c.want_level);
    }
}

TEST(DynresControl, defaults_seed_the_learned_values) {
    DynresState a{};
    DynrtState b{};
    // A null parameter pointer selects the defaults, which also seed the values learned later,
    // such as the area share and the step cost.
    dynres_init(&a, nullptr, 1, 4, 4);
    dynrt_init(&b, nullptr, 1, 4, 4);
    EXPECT_DOUBLE_EQ(a.scaled_share, 0.6);
    EXPECT_DOUBLE_EQ(a.step_cost_ms, 0.004);  // kept in seconds
    EXPECT_DOUBLE_EQ(a.params.window_s, 0.5);
    EXPECT_DOUBLE_EQ(a.params.step_cost_s, 0.004);
    EXPECT_DOUBLE_EQ(a.down_block_len, 30.0);
    // A negative previous load marks that no window has been measured yet, so the rule that needs
    // two busy windows cannot fire on the first.
    EXPECT_DOUBLE_EQ(a.prev_load, -1.0);
    EXPECT_DOUBLE_EQ(a.up_block_len[5], 10.0);
    EXPECT_DOUBLE_EQ(b.scaled_share, 0.8);
    EXPECT_DOUBLE_EQ(b.params.window_s, 0.25);
    EXPECT_DOUBLE_EQ(b.params.descent_target_load, 0.78);
    EXPECT_DOUBLE_EQ(b.down_block_len, 20.0);
    EXPECT_EQ(b.descent_armed, 1u);
    DynresParams p{};
    dynres_default_params(&p);
    p.area_share = 0.25;
    dynres_init(&a, &p, 1, 4, 4);
    EXPECT_DOUBLE_EQ(a.scaled_share, 0.25) << "given parameters are copied";
    // Null is accepted here and nothing is written; the calls only have to return.
    dynres_default_params(nullptr);
    dynrt_default_params(nullptr);
}

TEST(DynresControl, the_area_model_predicts_the_load_at_another_scale) {
    DynresState a{};
    dynres_init(&a, nullptr, 1, 8, 4);  // c = 0.6
    struct Case {
        double load;
        int32_t from, to;
        double want;
    } cases[] = {
        {1.0, 4, 2, 0.55}, {1.0, 2, 4, 2.8}, {0.5, 3, 3, 0.5},
        {0.7, 0, 2, 0.7},  {0.7, 2, 0, 0.7}, {0.7, -1, 2, 0.7},
    };
    // The model is load x (c x (to/from)^2 + 1 - c): only the share c grows with the pixel count.
    // From 4 to 2 that is 0.6 x 0.25 + 0.4 = 0.55. A scale of zero or below on either side returns
    // the load unchanged, which also avoids a division by zero.
    for (const Case& c : cases) {
        EXPECT_NEAR(dynres_predict(&a, c.load, c.from, c.to), c.want, 1e-12) << c.from << "->" << c.to;
    }
    DynrtState b{};
    dynrt_init(&b, nullptr, 1, 8, 4);  // c = 0.8
    EXPECT_NEAR(dynrt_predict(&b, 1.0, 4, 2), 0.4, 1e-12);
}

TEST(DynresControl, a_busy_window_steps_down_to_the_predicted_target) {
    struct Case {
        const char* name;
        double previous;  // load of the window before, < 0 for none
        double load;
        int late;
        int32_t want;
        const char* reason;
    } cases[] = {
        // 0.95 x (0.6 x 9/16 + 0.4) = 0.70 at scale 3.
        {"late frames", -1, 0.95, 2, 3, "busy with late frames"},
        {"one late frame, quiet before", 0.5, 0.95, 1, 4, "start"},
        {"one late frame after a busy window", 0.93, 0.95, 1, 3, "busy for two windows"},
        {"two windows just at the line", 0.92, 0.92, 0, 4, "start"},
        // 2.0 predicts above 0.8 at every scale: the floor.
        {"far over at every scale", -1, 2.0, 3, 1, "busy with late frames"},
        {"busy below the late-frame load", -1, 0.85, 4, 4, "start"},
    };
    // Two late frames at 0.95 are enough for a step at once, while a single one needs the window
    // before to have been busy too. A load of exactly 0.92 does not count as busy, and late frames
    // at 0.85 are ignored because the load does not explain them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ft f(1, 4, 4);
        if (c.previous >= 0) {
            EXPECT_EQ(f.window(c.previous), 4);
        }
        EXPECT_EQ(f.window(c.load, c.late), c.want);
        EXPECT_STREQ(f.st.last_reason, c.reason);
        EXPECT_EQ(f.st.downs, c.want < 4 ? 1u : 0u);
        // A down step leaves a pending check, which later windows use to compare the measured load
        // with the predicted one.
        if (c.want < 4) {
            EXPECT_EQ(f.st.check.pending, 1u);
            EXPECT_DOUBLE_EQ(f.st.last_reason_t, f.now);
        }
    }
}

TEST(DynresControl, down_steps_wait_for_their_spacing_unless_urgent) {
    struct Case {
        int late;
        int32_t want;
    } cases[] = {{2, 3}, {6, 2}};
    // The window under test closes 1.5 s after the first down step. Two late frames of thirty do
    // not override the 2 s spacing, six do.
    for (const Case& c : cases) {
        Ft f(1, 4, 4);
        ASSERT_EQ(f.window(0.95, 2), 3);
        f.window(0.5);
        f.window(0.5);  // the check: the load fell
        // Still within 2 s of the down step: only an urgent window steps again.
        EXPECT_EQ(f.window(0.95, c.late), c.want) << c.late << " late frames";
    }
}

TEST(DynresControl, a_down_step_that_did_not_help_is_undone_and_blocks_down_steps) {
    Ft f(1, 4, 4);
    // The step predicts a fall of 0.25, and the check asks for at least 0.3 of that, 0.075. The
    // loads of 0.90 that follow fall by only 0.05, so the step counts as failed.
    ASSERT_EQ(f.window(0.95, 2), 3);  // predicted 0.70
    EXPECT_EQ(f.window(0.90), 3);     // first window after: nothing decided
    EXPECT_EQ(f.window(0.90), 3);     // fell 0.05, below 0.3 x 0.25
    EXPECT_STREQ(f.st.last_reason, "down step did not lower the load (not resolution-bound)");
    // The block on down steps starts when the check fails, not when the step is undone a second
    // later.
    EXPECT_NEAR(f.st.down_blocked_until - f.now, 30.0, 1e-9);
    const double failed_at = f.now;
    EXPECT_EQ(f.window(0.90), 3);  // half a second later: not yet
    EXPECT_EQ(f.window(0.90), 4);  // one second later: undone
    EXPECT_STREQ(f.st.last_reason, "undo");
    EXPECT_EQ(f.st.undos, 1u);
    EXPECT_NEAR(f.now - failed_at, 1.0, 1e-9);
    // Busy windows during the block change nothing.
    EXPECT_EQ(f.window(0.95, 3), 4);
    // The undo has its own counter and does not count as another down step; the blocked busy
    // window adds none either.
    EXPECT_EQ(f.st.downs, 1u);
    // After the block the same failure blocks twice as long.
    f.now = failed_at + 31.0;
    // The clock now stands one second past the 30 s block. The jump is not taken for a gap,
    // because gaps are judged from the interval in the sample and that stays at one period.
    ASSERT_EQ(f.window(0.95, 2), 3);
    f.window(0.90);
    f.window(0.90);
    EXPECT_NEAR(f.st.down_blocked_until - f.now, 60.0, 1e-9);
    // Long after the last undo the block starts at its first length again.
    f.run(1.5, 0.9);
    ASSERT_EQ(f.st.level, 4);
    // The jump of 400 s puts the last undo far enough back for the doubled block length to be
    // dropped, so the next failure blocks for 30 s instead of 120 s.
    f.now += 400.0;
    ASSERT_EQ(f.window(0.95, 2), 3);
    f.window(0.90);
    f.window(0.90);
    EXPECT_NEAR(f.st.down_blocked_until - f.now, 30.0, 1e-9);
}

TEST(DynresControl, headroom_steps_up_on_an_idle_frame_and_teaches_the_area_share) {
    Ft f(1, 4, 2);
    // 0.3 x (0.6 x 9/4 + 0.4) = 0.525 at scale 3: headroom.
    int windows = 0;
    // The sixth window makes the step ready, and it is taken on a frame inside the seventh, which
    // the count therefore includes. At load 0.3 a frame leaves about 11.7 ms free, more than the 4
    // ms step cost.
    while (f.st.level == 2 && windows < 20) {
        f.window(0.3);
        ++windows;
    }
    EXPECT_EQ(f.st.level, 3);
    EXPECT_EQ(windows, 7) << "six windows of headroom, then the next idle frame";
    EXPECT_STREQ(f.st.last_reason, "headroom");
    EXPECT_EQ(f.st.ups, 1u);
    EXPECT_EQ(f.st.check.down, 0u);
    // The load grew as the area would have it (c = 1 clamps to 0.95).
    f.window(0.3 * 2.25);
    f.window(0.3 * 2.25);
    EXPECT_EQ(f.st.check.pending, 0u);
    // Growth by the full 9/4 means a measured share of 1, clamped to 0.95. The estimate moves 0.3
    // of the way there: 0.6 + 0.35 x 0.3 = 0.705.
    EXPECT_NEAR(f.st.scaled_share, 0.6 + (0.95 - 0.6) * 0.3, 1e-9);
    // A frame without room for the step's cost waits.
    Ft g(1, 4, 2);
    while (!g.st.up_ready) g.window(0.3);
    EXPECT_EQ(g.frame(0.9), 2) << "a room of 1.7 ms is below the 4 ms step cost";
    // Readiness survives the frame that was too full, so the next idle frame takes the step
    // without gathering headroom again.
    EXPECT_EQ(g.frame(0.3), 3);
}

TEST(DynresControl, no_headroom_with_late_frames_at_the_ceiling_or_too_soon_after_a_down_step) {
    Ft late(1, 4, 2);
    for (int i = 0; i < 10; ++i) late.window(0.3, 1);
    EXPECT_EQ(late.st.level, 2);
    // One late frame per window resets the gathered headroom even though the load alone would
    // allow the step.
    EXPECT_EQ(late.st.headroom_s, 0.0);
    Ft top(1, 4, 4);
    for (int i = 0; i < 10; ++i) top.window(0.1);
    EXPECT_EQ(top.st.level, 4);
    EXPECT_EQ(top.st.up_ready, 0u);
    // After a down step an up step waits 5 s.
    Ft f(1, 4, 4);
    ASSERT_EQ(f.window(0.95, 2), 3);
    const double down_at = f.now;
    while (f.st.level == 3 && f.now - down_at < 20) f.window(0.2);
    // Headroom at load 0.2 would be ready after about three seconds, so it is the spacing after
    // the down step that sets the time here.
    EXPECT_EQ(f.st.level, 4);
    EXPECT_GE(f.now - down_at, 5.0);
}

TEST(DynresControl, leaving_a_scale_soon_after_stepping_up_into_it_blocks_it_longer_each_time) {
    Ft f(2, 3, 2);
    // Each relapse doubles the block, from 10 s up to a limit of 160 s, which is why the last
    // value repeats.
    const double want[] = {10, 20, 40, 80, 160, 160};
    for (double block : want) {
        SCOPED_TRACE(block);
        while (f.st.level == 2) f.window(0.3);
        // The up step happens on a frame inside a window, so its recorded time is earlier than the
        // clock once the window has closed. The run that follows subtracts the time already spent.
        const double up_at = f.st.up_time[3];
        f.run(5.0 - (f.now - up_at), 0.3);
        ASSERT_EQ(f.window(0.95, 2), 2);
        EXPECT_NEAR(dynres_up_blocked_s(&f.st, 3, f.now), block, 1e-9);
        EXPECT_NEAR(dynres_up_blocked_s(&f.st, 3, f.now + 4.0), block - 4.0, 1e-9);
    }
    EXPECT_EQ(f.st.relapses, 6u);
    // Scales past the 32 supported must answer zero rather than index the per-scale table,
    // including the largest unsigned value. Scale 2 is in range but was never blocked.
    EXPECT_EQ(dynres_up_blocked_s(&f.st, 33, f.now), 0.0);
    EXPECT_EQ(dynres_up_blocked_s(&f.st, UINT32_MAX, f.now), 0.0);
    EXPECT_EQ(dynres_up_blocked_s(&f.st, 2, f.now), 0.0);
    // Kept a minute, the scale gets its first block length back.
    while (f.st.level == 2) f.window(0.3);
    // Staying at scale 3 for over a minute resets its block length from 160 s to 10 s; a shorter
    // stay such as the 5 s above does not.
    f.run(61.0, 0.3);
    EXPECT_DOUBLE_EQ(f.st.up_block_len[3], 10.0);
}

TEST(DynresControl, gaps_skips_and_holds_discard_the_window) {
    struct Case {
        const char* name;
        double interval;
        uint32_t skip;
        bool gap;
    } cases[] = {
        {"4.2 periods is a gap", 0.07, 0, true},
        {"3.6 periods is not", 0.06, 0, false},
        {"a skipped sample", 0.0166, 1, false},
        {"a NaN interval", std::nan(""), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ft f(1, 4, 4);
        for (int i = 0; i < 10; ++i) f.frame(0.5);
        // The clock moves by the same 0.07 s in each case, so only the sample's own fields decide
        // the outcome. An interval of 3.6 periods keeps the window and one of 4.2 throws it away.
        f.now += 0.07;
        DynresSample s{0.0166, c.interval, 0.008, c.skip};
        dynres_sample(&f.st, f.now, &s);
        const bool discarded = f.st.win_samples == 0;
        EXPECT_EQ(discarded, c.gap || c.skip || std::isnan(c.interval));
        if (c.gap) {
            EXPECT_STREQ(f.st.last_reason, "gap");
            EXPECT_NEAR(f.st.hold_until, f.now + 1.0, 1e-12);
        }
        EXPECT_EQ(f.st.held_windows, discarded ? 1u : 0u);
    }
    // Holds only move later, and while one runs nothing is measured.
    Ft f(1, 4, 4);
    dynres_hold(&f.st, 10.0, 5.0);
    // This hold would end at 12, before the 15 already set, and so has no effect; a negative
    // length is likewise ignored.
    dynres_hold(&f.st, 11.0, 1.0);
    EXPECT_DOUBLE_EQ(f.st.hold_until, 15.0);
    dynres_hold(&f.st, 12.0, -3.0);
    EXPECT_DOUBLE_EQ(f.st.hold_until, 15.0);
    f.now = 10.0;
    // 200 frames take about 3.3 s from 10, so the clock stays short of the hold's end at 15
    // throughout, and loads that would otherwise force a step are not measured.
    for (int i = 0; i < 200; ++i) f.frame(2.0, true);
    EXPECT_EQ(f.st.windows, 0u);
    EXPECT_EQ(f.st.level, 4);
    // A null sample or a period that is not positive changes nothing.
    EXPECT_EQ(dynres_sample(&f.st, 20.0, nullptr), 4);
    DynresSample bad{0.0, 1.0, 1.0, 0};
    EXPECT_EQ(dynres_sample(&f.st, 20.0, &bad), 4);
    EXPECT_EQ(f.st.win_samples, 0u);
}

TEST(DynresControl, a_forced_scale_wins_until_released) {
    Ft f(2, 6, 6);
    struct Case {
        int32_t scale, want_level, want_forced;
        const char* reason;
    } cases[] = {{9, 6, 6, "forced"},
                 {1, 2, 2, "forced"},
                 {4, 4, 4, "forced"},
                 {0, 4, 0, "force released"},
                 {-1, 4, 0, "force released"}};
    // A forced scale is still clamped to the limits, and the clamped value is what gets stored: 9
    // becomes 6. Zero or a negative value releases it, and the level stays where it was.
    for (const Case& c : cases) {
        EXPECT_EQ(dynres_force(&f.st, c.scale), c.want_level) << c.scale;
        EXPECT_EQ(f.st.forced, c.want_forced);
        EXPECT_STREQ(f.st.last_reason, c.reason);
    }
    dynres_force(&f.st, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(f.window(2.0, 10), 5);
    EXPECT_EQ(f.st.windows, 0u) << "a forced controller does not measure";
    Rt r(1, 8, 8);
    EXPECT_EQ(dynrt_force(&r.st, 3), 3);
    EXPECT_EQ(r.window(3.0, 0.5), 3);
    EXPECT_EQ(dynrt_force(&r.st, 0), 3);
    EXPECT_STREQ(r.st.last_reason, "force released");
}

TEST(DynresControl, the_step_cost_estimate_follows_measured_steps) {
    DynresState a{};
    dynres_init(&a, nullptr, 1, 4, 4);
    struct Case {
        double seconds, returned, estimate;
    } cases[] = {
        {0.014, 0.004, 0.007},      {0.0, 0.0, 0.007},     {-1.0, 0.0, 0.007},
        {std::nan(""), 0.0, 0.007}, {0.007, 0.007, 0.007},
    };
    // The call returns the estimate from before the update, which then moves 0.3 of the way: 0.004
    // + 0.3 x (0.014 - 0.004) = 0.007. Zero, negative and NaN times return 0 and leave the
    // estimate alone.
    for (const Case& c : cases) {
        EXPECT_NEAR(dynres_note_step_cost(&a, c.seconds), c.returned, 1e-12) << c.seconds;
        EXPECT_NEAR(a.step_cost_ms, c.estimate, 1e-12) << c.seconds;
    }
}

TEST(DynrtControl, budget_queue_and_interval_rules_step_down_with_their_reasons) {
    struct Case {
        const char* name;
        double load, bp;
        int windows_to_step;
        const char* reason;
    } cases[] = {
        {"queue full", 0.5, 0.06, 1, "queue full (render thread behind)"},
        {"over budget", 0.9, 0.0, 2, "render cost over budget"},
        {"over the interval", 1.1, 0.0, 1, "render cost over the interval"},
        {"under budget", 0.8, 0.0, 0, "start"},
        {"some backpressure, not behind", 0.5, 0.04, 0, "start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rt r(1, 8, 6);
        int steps_at = 0;
        // Records the first window that stepped, with 0 for none within three. A full queue or a
        // cost above the interval acts after one window, while a cost merely over budget needs two
        // in a row.
        for (int w = 1; w <= 3 && !steps_at; ++w)
            if (r.window(c.load, c.bp) == 5) steps_at = w;
        EXPECT_EQ(steps_at, c.windows_to_step);
        EXPECT_STREQ(r.st.last_reason, c.reason);
        if (steps_at) {
            EXPECT_EQ(r.st.downs, 1u);
            // The step clears the count of windows over budget, but the over flag still describes
            // the window that caused it.
            EXPECT_EQ(r.st.over_count, 0u);
            EXPECT_EQ(r.st.over, 1u);
        }
    }
}

TEST(DynrtControl, at_the_floor_or_while_down_steps_are_blocked_nothing_steps) {
    Rt r(3, 8, 3);
    EXPECT_EQ(r.window(1.5), 3);
    EXPECT_STREQ(r.st.last_reason, "over budget at the floor");
    Rt b(1, 8, 6);
    b.st.down_blocked_until = b.now + 10.0;
    EXPECT_EQ(b.window(1.5), 6);
    EXPECT_EQ(b.window(0.5, 0.2), 6);
    // Blocking stops the step, not the measuring: the window is still marked as over.
    EXPECT_EQ(b.st.over, 1u);
}

TEST(DynrtControl, an_armed_fast_descent_jumps_to_the_scale_the_area_predicts) {
    // 8 at load 2.0: 7 gives 1.53, 6 gives 1.125, 5 gives 0.781, 4 gives 0.5.
    Rt r(1, 8, 8, true);
    ASSERT_EQ(r.st.descent_armed, 1u);
    // The descent scales the whole load by the area ratio instead of using the 0.8 share. Scale 5
    // gives 0.781, just above the 0.78 target, so 4 is chosen.
    EXPECT_EQ(r.window(2.0), 4);
    EXPECT_STREQ(r.st.last_reason, "fast descent (predicted from area)");
    EXPECT_EQ(r.st.fast_downs, 1u);
    EXPECT_EQ(r.st.descent_used, 1u);
    // Disarmed: one scale at a time.
    Rt one(1, 8, 8, false);
    EXPECT_EQ(one.window(2.0), 7);
    EXPECT_STREQ(one.st.last_reason, "render cost over the interval");
    // The queue rule searches only once the load or the count calls for it.
    Rt q(1, 8, 8, true);
    EXPECT_EQ(q.window(0.5, 0.2), 7);
    EXPECT_STREQ(q.st.last_reason, "queue full (render thread behind)");
    EXPECT_EQ(q.st.fast_downs, 0u);
}

TEST(DynrtControl, the_descent_target_is_the_highest_scale_that_fits) {
    DynrtState s{};
    dynrt_init(&s, nullptr, 1, 8, 8);
    struct Case {
        int32_t floor;
        double load;
        int32_t from, want;
    } cases[] = {{1, 2.0, 8, 4}, {5, 2.0, 8, 5}, {1, 100.0, 8, 1},
                 {1, 0.5, 8, 7}, {1, 1.0, 1, 1}, {3, 1.0, 2, 2}};
    // The search starts one scale below the current one, so 0.5 at 8 answers 7 although 8 already
    // fits. It ends at the floor when nothing fits, and a start at or below the floor is returned
    // as it is.
    for (const Case& c : cases) {
        s.floor = c.floor;
        EXPECT_EQ(dynrt_descent_target(&s, c.load, c.from), c.want)
            << c.floor << " " << c.load << " " << c.from;
    }
}

TEST(DynrtControl, the_descent_is_armed_only_with_a_positive_length_and_expires) {
    Rt off(1, 8, 8, false);
    EXPECT_EQ(off.st.descent_armed, 0u);
    dynrt_arm_descent(&off.st);
    EXPECT_EQ(off.st.descent_armed, 0u);
    Rt on(1, 8, 8, true);
    on.st.descent_armed = 0;
    dynrt_arm_descent(&on.st);
    EXPECT_EQ(on.st.descent_armed, 1u);
    on.window(0.5);  // the first measured window starts its 6 s
    // Used as an upper bound: the deadline lies no more than 6 s from the clock, and the next
    // check puts it more than 5.9 s ahead.
    EXPECT_NEAR(on.st.descent_until, on.now, 6.0 + 1e-9);
    EXPECT_GT(on.st.descent_until, on.now + 5.9);
    while (on.st.descent_armed && on.now < 200) on.window(0.5);
    EXPECT_GT(on.now, on.st.descent_until);
    // Expiry is noticed when a window closes, so disarming can lag the deadline by up to one
    // window of 0.25 s.
    EXPECT_LT(on.now, on.st.descent_until + 0.3);
    EXPECT_EQ(on.window(2.0), 7) << "expired: one scale";
}

TEST(DynrtControl, thin_and_guest_bound_windows_decide_nothing) {
    Rt thin(1, 8, 6);
    // A frame in every third sample gives 5 of 15, too few to trust the cost, so a load of 3.0
    // causes no step. The window still counts as measured.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(thin.window(3.0, 0, 1.0, 3), 6);
    EXPECT_EQ(thin.st.thin_windows, 4u);
    EXPECT_EQ(thin.st.windows, 4u);
    EXPECT_EQ(thin.st.downs, 0u);
    // Every second frame is not thin (half of the samples).
    Rt half(1, 8, 6);
    EXPECT_EQ(half.window(1.5, 0, 1.0, 2), 5);
    // The guest runs slower than the period while the renderer idles.
    Rt guest(1, 8, 6);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(guest.window(0.3, 0, 1.2), 6);
    EXPECT_STREQ(guest.st.last_reason, "guest-bound (no step)");
    EXPECT_EQ(guest.st.guest_bound, 1u);
    EXPECT_EQ(guest.st.guest_bound_windows, 4u);
    // An interval of 1.2 periods at 60 Hz is 50 frames per second. A lower scale cannot help here,
    // since the renderer is busy for only 0.3 of the period.
    EXPECT_NEAR(guest.st.guest_hz, 50.0, 1e-9);
    EXPECT_EQ(guest.st.over, 0u);
}

TEST(DynrtControl, two_failed_down_steps_are_undone_to_the_higher_start) {
    Rt r(1, 8, 6);
    ASSERT_EQ(r.window(1.1), 5);  // predicted 1.1 x (0.8 x 25/36 + 0.2) = 0.83
    EXPECT_EQ(r.window(1.08), 5);
    // The check fails once: a strike, and the window still steps again.
    EXPECT_EQ(r.window(1.08), 4);
    EXPECT_EQ(r.st.strike, 1u);
    // The strike remembers 6, where the first failed step began, so a second failure can go back
    // past both steps instead of only to 5.
    EXPECT_EQ(r.st.strike_scale, 6);
    EXPECT_STREQ(r.st.last_reason, "render cost over the interval");
    EXPECT_EQ(r.window(1.07), 4);
    // The second window after the second step settles its check, and the undo follows in the same
    // call. The other controller waits a second before undoing.
    EXPECT_EQ(r.window(1.07), 6);
    EXPECT_STREQ(r.st.last_reason, "two down steps did not lower the cost: undone, down steps blocked");
    EXPECT_EQ(r.st.undos, 1u);
    EXPECT_EQ(r.st.strike, 0u);
    EXPECT_NEAR(r.st.down_blocked_until - r.now, 20.0, 1e-9);
    EXPECT_EQ(r.window(1.5), 6) << "down steps are blocked";
    // A step that cleared the queue is not a failure, however little the cost fell.
    Rt q(1, 8, 6);
    // This step was caused by the queue, with the load at 0.5 before and after. Judged by load it
    // would be a strike, so the check must also accept a queue that has emptied.
    ASSERT_EQ(q.window(0.5, 0.1), 5);
    q.window(0.5);
    q.window(0.5);
    EXPECT_EQ(q.st.strike, 0u);
    EXPECT_EQ(q.st.check.pending, 0u);
}

TEST(DynrtControl, a_strike_is_forgotten_after_two_seconds) {
    Rt r(1, 8, 6);
    r.window(0.9);
    ASSERT_EQ(r.window(0.9), 5);  // predicted 0.68
    r.window(0.88);
    EXPECT_EQ(r.window(0.88), 5);  // fell 0.02: a strike, over budget once, no step yet
    EXPECT_STREQ(r.st.last_reason, "down step removed less than predicted (one strike)");
    ASSERT_EQ(r.st.strike, 1u);
    // Eight windows of 0.25 s are exactly two seconds and the strike still stands; it takes the
    // ninth window to clear it.
    for (int i = 0; i < 8; ++i) r.window(0.5);
    EXPECT_EQ(r.st.strike, 1u) << "two seconds";
    r.window(0.5);
    EXPECT_EQ(r.st.strike, 0u);
}

TEST(DynrtControl, headroom_steps_up_after_three_seconds_and_disarms_the_descent) {
    Rt r(1, 4, 2, true);
    int windows = 0;
    while (r.st.level == 2 && windows < 40) {
        r.window(0.3);  // 0.3 x (0.8 x 9/4 + 0.2) = 0.6 at scale 3
        ++windows;
    }
    EXPECT_EQ(r.st.level, 3);
    // Twelve windows of 0.25 s make the three seconds. The step comes as the last window closes,
    // without waiting for an idle frame, so its recorded time equals the clock.
    EXPECT_EQ(windows, 12);
    EXPECT_STREQ(r.st.last_reason, "headroom");
    EXPECT_EQ(r.st.descent_armed, 0u);
    EXPECT_DOUBLE_EQ(r.st.up_time[3], r.now);
    // Backpressure or a high prediction keeps the headroom at zero.
    Rt bp(1, 4, 2);
    // Twenty windows are five seconds, longer than the headroom needs. A wait share of 0.02 is too
    // small to cause a down step but still holds the up step back.
    for (int i = 0; i < 20; ++i) bp.window(0.3, 0.02);
    EXPECT_EQ(bp.st.level, 2);
    Rt high(1, 4, 2);
    // At 0.4 the prediction for scale 3 is 0.4 x (0.8 x 9/4 + 0.2) = 0.8, too high to step up.
    for (int i = 0; i < 20; ++i) high.window(0.4);
    EXPECT_EQ(high.st.level, 2);
}

TEST(DynrtControl, gaps_count_the_interval_less_the_wait) {
    Rt r(1, 8, 6);
    r.window(0.5);
    r.now += 0.1;
    DynrtSample waited{kPeriod, 0.1, 1, 0.01, 0.09, 0, 0};  // 0.01 s without the wait
    dynrt_sample(&r.st, r.now, &waited);
    // The sample is kept as the first of a new window, since the wait explains 0.09 of its 0.1 s.
    // The same interval without a wait is six periods long and counts as a gap.
    EXPECT_EQ(r.st.win_samples, 1u);
    DynrtSample gap{kPeriod, 0.1, 1, 0.01, 0.0, 0, 0};
    dynrt_sample(&r.st, r.now, &gap);
    EXPECT_EQ(r.st.win_samples, 0u);
    EXPECT_STREQ(r.st.last_reason, "gap");
    EXPECT_NEAR(r.st.hold_until, r.now + 1.0, 1e-12);
}

TEST(DynrtControl, frame_generation_cost_is_kept_apart_within_the_cost) {
    Rt r(1, 8, 4);
    for (int i = 0; i < 15; ++i) {
        r.now += kPeriod;
        // Half the cost is frame generation; a share larger than the cost counts as all of it.
        DynrtSample s{kPeriod, kPeriod, 1, 0.5 * kPeriod, 0, 0, i == 0 ? 1.0 : 0.25 * kPeriod};
        dynrt_sample(&r.st, r.now, &s);
    }
    ASSERT_EQ(r.st.windows, 1u);
    EXPECT_NEAR(r.st.load, 0.5, 1e-9);
    // In periods, the total cost is 7.5, less 14 shares of 0.25 and one capped at its sample's
    // whole 0.5. That leaves 3.5 over 15 samples, about 0.233; without the cap the first sample
    // would push the result below zero.
    EXPECT_NEAR(r.st.load_no_fg, (0.5 * 15 - 0.25 * 14 - 0.5) / 15.0, 1e-9);
}

}  // namespace
