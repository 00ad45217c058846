// Frame interpolation: the present schedule of one guest frame window and
// the flip tracker's vblanks-per-frame learning.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/frame_interpolation.h"

namespace {

// At this rate a 30 Hz guest frame lasts 333333.33 ticks and a 60 Hz present slot 166666.67, so
// most expected times below involve a fraction that has to be rounded.
constexpr uint64_t kHz = 10000000;  // 10 MHz performance counter

struct Slot {
    uint64_t time;
    float blend;
};
// Takes slots at a fixed now until the schedule reports none left. The cap of 100 keeps a schedule
// that never runs out from hanging the test.
std::vector<Slot> drain(FrameInterpolationSchedule& s, uint64_t now) {
    std::vector<Slot> v;
    Slot x{};
    while (v.size() < 100 && frame_interpolation_schedule_next(&s, now, &x.time, &x.blend)) v.push_back(x);
    return v;
}

// Two 60 Hz slots fit in one 30 Hz window, at one half and at the end. Times are handed out
// rounded to the nearest tick: 166666.67 becomes 166667 and 333333.33 becomes 333333.
TEST(FrameInterpSchedule, thirty_on_sixty_gives_two_presents_per_window) {
    FrameInterpolationSchedule s;
    frame_interpolation_schedule_reset(&s);
    const uint64_t N = 1000000;
    ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, N, kHz, 30, 60, 0, 1), 1);
    EXPECT_NEAR(s.present_period, 166666.667, 1e-3);
    EXPECT_NEAR(s.window_end - s.window_start, 333333.333, 1e-3);
    const std::vector<Slot> v = drain(s, N);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].time, N + 166667);
    EXPECT_FLOAT_EQ(v[0].blend, 0.5f);
    EXPECT_EQ(v[1].time, N + 333333);
    EXPECT_FLOAT_EQ(v[1].blend, 1.0f);
    EXPECT_EQ(frame_interpolation_schedule_end(&s), N + 333333);
    // The next window continues at the previous end.
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, N + 333333, kHz, 30, 60), 1);
    // The window starts at the exact previous end, N + 333333.33, and not at the whole tick passed
    // as now. Keeping the fraction stops rounding errors from adding up over many windows; the
    // slots then fall on N + 500000 and N + 666666.67.
    EXPECT_EQ(s.window_start, N + 1000000.0 / 3);
    const std::vector<Slot> w = drain(s, N + 333333);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].time, N + 500000);
    EXPECT_EQ(w[1].time, N + 666667);
}

// Each row first begins a valid window, so the refused call has to erase a live schedule and not
// merely leave an empty one alone. In the last row, 500 ticks per second at 600 presents gives a
// period of 0.83 ticks, too short to schedule.
TEST(FrameInterpSchedule, bad_input_clears_the_schedule) {
    struct Case {
        const char* what;
        uint64_t tps;
        double guest, present;
    } cases[] = {
        {"guest above present", kHz, 61, 60},  {"guest 0.5 Hz", kHz, 0.5, 60},
        {"present 1001 Hz", kHz, 30, 1001},    {"0 ticks per second", 0, 30, 60},
        {"NaN guest", kHz, NAN, 60},           {"infinite present", kHz, 30, INFINITY},
        {"present period below a tick", 500, 30, 600},
    };
    for (const Case& c : cases) {
        FrameInterpolationSchedule s;
        frame_interpolation_schedule_reset(&s);
        ASSERT_EQ(frame_interpolation_schedule_begin(&s, 5000, kHz, 30, 60), 1);
        EXPECT_EQ(frame_interpolation_schedule_begin(&s, 6000, c.tps, c.guest, c.present), 0) << c.what;
        uint64_t t = 0;
        float b = 0;
        EXPECT_EQ(frame_interpolation_schedule_next(&s, 6000, &t, &b), 0) << c.what;
        // The limit is far in the future, so a result of 0 can only come from the cleared schedule
        // and not from the limit.
        EXPECT_EQ(frame_interpolation_schedule_due(&s, 6000, 1e18, &t), 0) << c.what;
        EXPECT_EQ(frame_interpolation_schedule_end(&s), 0u) << c.what;
        EXPECT_EQ(s.next_flip, 0.0) << c.what;
    }
}

// A new window joins the previous end while now lies between one guest period before it and four
// periods after it, both ends included. Outside that range the window restarts at now, so a long
// stall is not followed by a run of stale windows.
TEST(FrameInterpSchedule, window_continues_or_restarts) {
    const double gp = kHz / 30.0;
    struct Case {
        const char* what;
        double now_after_end;  // now - previous window end, in guest periods
        bool continues;
    } cases[] = {
        {"on time", 0.0, true},
        {"early by one period", -1.0, true},
        {"early by more than a period", -1.5, false},
        {"four periods late", 4.0, true},
        {"more than four periods late", 4.01, false},
    };
    for (const Case& c : cases) {
        FrameInterpolationSchedule s;
        frame_interpolation_schedule_reset(&s);
        const uint64_t N0 = 50000000;
        ASSERT_EQ(frame_interpolation_schedule_begin(&s, N0, kHz, 30, 60), 1);
        const double end = s.window_end;
        // The cast drops the fraction, so even the "on time" row passes a now slightly before the
        // end: 50333333 against 50333333.33.
        const uint64_t now = uint64_t(end + c.now_after_end * gp);
        ASSERT_EQ(frame_interpolation_schedule_begin(&s, now, kHz, 30, 60), 1);
        EXPECT_EQ(s.window_start, c.continues ? end : double(now)) << c.what;
        EXPECT_EQ(s.next_flip, s.window_end) << c.what;
        // The first present is never planned later than the window's first slot, unless now is
        // already past that slot.
        EXPECT_LE(s.next_present, std::fmax(double(now), s.window_start + s.present_period) + 1e-6) << c.what;
    }
}

// The start is clamped to 0..1 first, then the end is clamped to between that start and 1. The
// phase can therefore stand still but not run backwards: 0.6 to 0.3 becomes 0.6 to 0.6.
TEST(FrameInterpSchedule, blend_phase_is_clamped) {
    struct Case {
        double from, to, want_from, want_to;
    } cases[] = {{0.25, 0.75, 0.25, 0.75}, {-1, 0.5, 0, 0.5}, {0.5, 2, 0.5, 1}, {0.6, 0.3, 0.6, 0.6},
                 {0.4, 0, 0.4, 0.4},       {1.5, 1.5, 1, 1}};
    for (const Case& c : cases) {
        FrameInterpolationSchedule s;
        frame_interpolation_schedule_reset(&s);
        ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, 1000, kHz, 30, 60, c.from, c.to), 1);
        EXPECT_EQ(s.blend_from, c.want_from) << c.from << " " << c.to;
        EXPECT_EQ(s.blend_to, c.want_to) << c.from << " " << c.to;
    }
}

TEST(FrameInterpSchedule, late_next_clamps_to_now_and_window_end) {
    FrameInterpolationSchedule s;
    frame_interpolation_schedule_reset(&s);
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 0 + 1, kHz, 30, 120), 1);  // four slots
    uint64_t t;
    float b;
    // A late slot is moved up to now and its blend is recomputed for that moment: 199999 /
    // 333333.33 is about 0.6, where the planned slot would have had 0.25.
    ASSERT_EQ(frame_interpolation_schedule_next(&s, 200000, &t, &b), 1);  // slot 1 at ~83334, late
    EXPECT_EQ(t, 200000u);
    EXPECT_NEAR(b, (200000.0 - 1) / 333333.333, 1e-6);
    // The window ends at 1 + 333333.33, so a now of 900000 is cut back to 333334 with a full blend
    // of 1.
    ASSERT_EQ(frame_interpolation_schedule_next(&s, 900000, &t, &b), 1);  // past the window end
    EXPECT_EQ(t, 333334u);
    EXPECT_EQ(b, 1.0f);
}

// Asking what is due must not use the slot up: the same question gives the same answer until
// consume is called. Missed slots are skipped, so 3.5 periods after the first slot the answer is
// the slot at 3 periods.
TEST(FrameInterpSchedule, due_drops_missed_slots_without_consuming) {
    FrameInterpolationSchedule s;
    frame_interpolation_schedule_reset(&s);
    const uint64_t N = 1000;
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, N, kHz, 30, 240), 1);  // period 41666.7
    const double p = s.present_period, first = s.next_present;
    // The first slot lies one period after the start and the eighth on the window end, which is
    // first + 7p. One more period puts the limit at first + 8p, the latest slot that may be
    // reported.
    const double limit = s.window_end + p;
    struct Case {
        uint64_t now;
        int due;
        double slot;  // expected slot time when due
    } cases[] = {
        {N + 100, 0, 0},
        {uint64_t(first + 3.5 * p), 1, first + 3 * p},
        {uint64_t(first + 3.5 * p), 1, first + 3 * p},  // same slot again
        {uint64_t(first + 100 * p), 1, first + 8 * p},  // limited by window end + one period
    };
    for (const Case& c : cases) {
        uint64_t t = 0;
        EXPECT_EQ(frame_interpolation_schedule_due(&s, c.now, limit, &t), c.due) << c.now;
        if (c.due) {
            EXPECT_EQ(t, uint64_t(c.slot + 0.5)) << c.now;
        }
    }
    frame_interpolation_schedule_consume(&s);
    uint64_t t = 0;
    // Consuming moves on to first + 9p, which lies beyond the limit, so nothing is due however
    // late now is.
    EXPECT_EQ(frame_interpolation_schedule_due(&s, uint64_t(first + 100 * p), limit, &t), 0) << "consumed";
}

TEST(FrameInterpSchedule, begin_catches_up_to_the_last_slot_not_after_now) {
    FrameInterpolationSchedule s;
    frame_interpolation_schedule_reset(&s);
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1000, kHz, 30, 60), 1);
    const double np = s.next_present, p = s.present_period;
    // A continuing window begun 2.5 present periods after the planned slot.
    const uint64_t now = uint64_t(np + 2.5 * p);
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, now, kHz, 30, 60), 1);
    EXPECT_NEAR(s.next_present, np + 2 * p, 1e-6);
}

TEST(FrameInterpSchedule, null_records_are_accepted) {
    uint64_t t = 0;
    float b = 0;
    frame_interpolation_schedule_reset(nullptr);
    EXPECT_EQ(frame_interpolation_schedule_begin(nullptr, 0, kHz, 30, 60), 0);
    EXPECT_EQ(frame_interpolation_schedule_next(nullptr, 0, &t, &b), 0);
    EXPECT_EQ(frame_interpolation_schedule_due(nullptr, 0, 0, &t), 0);
    frame_interpolation_schedule_consume(nullptr);
    EXPECT_EQ(frame_interpolation_schedule_end(nullptr), 0u);
    double bp = -1, bn = -1;
    // Without a tracker the outputs are still written, as one whole-frame step from 0 to 1, so a
    // caller can use them unconditionally.
    EXPECT_EQ(frame_flip_tracker_vblank(nullptr, 1, &bp, &bn), 0u);
    EXPECT_EQ(bp, 0.0);
    EXPECT_EQ(bn, 1.0);
    FrameInterpolationSchedule s;
    frame_interpolation_schedule_reset(&s);
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 0, kHz, 30, 60), 1);
    // The output pointers may be null too; the slot is still reported as available.
    EXPECT_EQ(frame_interpolation_schedule_next(&s, 0, nullptr, nullptr), 1);
}

// The phase counts vblanks since the last flip. With n vblanks per frame, the blend runs from
// phase / n to (phase + 1) / n, each capped at 1; at n = 2, phase 1 gives 0.5 to 1. A flip sets n
// to the distance from the previous flip, so a flip two vblanks after the last gives 2, and six
// gives the maximum of 4.
TEST(FrameFlipTracker, learns_vblanks_per_frame) {
    // One vblank: the flip flag passed in, then the expected return value, the two blend ends, and
    // the learned frame length after the call.
    struct Step {
        int flip;
        uint32_t phase;
        double prev, next;
        uint32_t per_frame;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"first flip after reset does not learn",
         {{1, 0, 0, 1, 1}, {0, 1, 1, 1, 1}, {1, 0, 0, 0.5, 2}}},
        {"flips every second vblank",
         {{1, 0, 0, 1, 1}, {0, 1, 1, 1, 1}, {1, 0, 0, 0.5, 2}, {0, 1, 0.5, 1, 2}, {1, 0, 0, 0.5, 2}, {0, 1, 0.5, 1, 2}}},
        {"every sixth vblank clamps to 4",
         {{1, 0, 0, 1, 1}, {0, 1, 1, 1, 1}, {0, 2, 1, 1, 1}, {0, 3, 1, 1, 1}, {0, 4, 1, 1, 1}, {0, 5, 1, 1, 1},
          {1, 0, 0, 0.25, 4}, {0, 1, 0.25, 0.5, 4}, {0, 2, 0.5, 0.75, 4}, {0, 3, 0.75, 1, 4}, {0, 4, 1, 1, 4},
          {0, 5, 1, 1, 4}}},
        {"vblank right after reset", {{0, 0, 0, 1, 1}, {0, 1, 1, 1, 1}}},
    };
    for (const Case& c : cases) {
        // The tracker carries its learned length from step to step, so each case needs a fresh one
        // while its steps must share it.
        FrameFlipTracker t;
        frame_flip_tracker_reset(&t);
        int i = 0;
        for (const Step& s : c.steps) {
            double bp = -1, bn = -1;
            EXPECT_EQ(frame_flip_tracker_vblank(&t, s.flip, &bp, &bn), s.phase) << c.what << " step " << i;
            EXPECT_DOUBLE_EQ(bp, s.prev) << c.what << " step " << i;
            EXPECT_DOUBLE_EQ(bn, s.next) << c.what << " step " << i;
            EXPECT_EQ(t.vblanks_per_frame, s.per_frame) << c.what << " step " << i;
            i++;
        }
    }
}

// Starts both counters at their maximum. The vblank count must stay at 0xFFFF, because wrapping to
// 0 would look like a flip that had just happened. The flip that follows still learns from that
// huge distance and clamps it to 4.
TEST(FrameFlipTracker, counters_saturate) {
    FrameFlipTracker t{0xFFFF, 0, 0xFFFFFFFFu};
    double bp, bn;
    EXPECT_EQ(frame_flip_tracker_vblank(&t, 0, &bp, &bn), 0xFFFFu);
    EXPECT_EQ(t.vblanks_since_flip, 0xFFFFu);
    EXPECT_EQ(t.vblanks_per_frame, 1u) << "0 is taken as 1";
    frame_flip_tracker_vblank(&t, 1, &bp, &bn);
    EXPECT_EQ(t.flips_seen, 0xFFFFFFFFu);
    EXPECT_EQ(t.vblanks_per_frame, 4u);
}

// The first or third flag alone marks a new frame, even at an unchanged position. With the flags
// clear, a change in either coordinate is enough, while equal non-zero coordinates (7, 9) are not.
TEST(FrameFlipTracker, new_frame_test) {
    struct Case {
        int a, b, c, x, y, px, py, want;
    } cases[] = {{0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 1}, {0, 0, 1, 5, 5, 5, 5, 1},
                 {0, 0, 0, 320, 0, 0, 0, 1}, {0, 0, 0, 0, 240, 0, 0, 1}, {0, 0, 0, 7, 9, 7, 9, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(frame_flip_is_new_frame(c.a, c.b, c.c, c.x, c.y, c.px, c.py), c.want);
}

}  // namespace
