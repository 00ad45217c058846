// Frame interpolation schedule and flip tracker: pure planning over records
// the OpenGL renderer owns. The tracker turns the game's flips into a
// vblanks-per-frame estimate and blend phases; the schedule turns one guest
// frame window into present slots with blend weights, dropping missed slots.
#include "host/frame_interpolation.h"

#include <cmath>

namespace {

// Whole ticks: +0.5 and truncate, saturating to the u64 range.
uint64_t to_ticks(double t) {
    const double v = t + 0.5;
    // Written as a negated comparison so that NaN, which fails every comparison, also gives 0 and
    // never reaches the integer conversion, which is undefined for values out of range.
    if (!(v > 0.0)) return 0;
    // The limit is 2^64, which a double holds exactly; UINT64_MAX itself is not representable as a
    // double.
    if (v >= 18446744073709551616.0) return UINT64_MAX;
    return uint64_t(v);
}

bool bad_rate(double r) { return std::isnan(r) || std::isinf(r); }

// Shared body of both begin calls. The old record is copied, then cleared, so a refusal leaves no
// schedule behind, while a success restores the copy to carry the present cadence on.
int begin_common(FrameInterpolationSchedule* s, uint64_t now, uint64_t tps, double guest, double present,
                 double from, double to) {
    if (!s) return 0;
    const FrameInterpolationSchedule prev = *s;
    frame_interpolation_schedule_reset(s);
    // NaN needs its own test because it would pass all the range comparisons. Equal guest and
    // present rates are accepted.
    if (tps == 0 || bad_rate(guest) || bad_rate(present) || guest < 1.0 || guest > present || guest > 1000.0 ||
        present > 1000.0)
        return 0;
    const double guest_period = double(tps) / guest, present_period = double(tps) / present;
    if (guest_period < 1.0 || present_period < 1.0) return 0;

    const double P = prev.next_flip, N = double(now);
    *s = prev;
    // The new window continues from the last one's end if that lies at most one guest period ahead
    // of now and at most four behind. With a period of 20 ticks and a last end of 100, now from 80
    // to 180 gives the window 100..120; now = 181 starts afresh with 181..201.
    if (P > 0.0 && P <= N + guest_period && N <= P + 4.0 * guest_period) {
        s->window_start = P;
        s->window_end = P + guest_period;
    } else {
        s->window_start = N;
        s->window_end = N + guest_period;
        // Only a restart moves the first slot; a continued window keeps the old next_present, so
        // presents stay evenly spaced across windows.
        s->next_present = N + present_period;
    }
    s->next_flip = s->window_end;
    s->present_period = present_period;
    s->blend_from = from > 0.0 ? std::fmin(1.0, from) : 0.0;
    // Keeps blend_to at or above blend_from, so weights never run backwards; a zero, negative or
    // NaN end weight makes the blend constant.
    s->blend_to = to > 0.0 ? std::fmax(s->blend_from, std::fmin(1.0, to)) : s->blend_from;
    // Drops slots already missed but keeps the latest one. With next_present 100, a period of 10
    // and now = 137, k is 3 and the slot becomes 130.
    if (N >= s->next_present + present_period) {
        const double k = std::floor((N - s->next_present) / present_period);
        s->next_present += k * present_period;
        // Guard rounding so the slot is the last one not after now.
        while (s->next_present > N) s->next_present -= present_period;
        while (s->next_present + present_period <= N) s->next_present += present_period;
    }
    return 1;
}

}  // namespace

extern "C" {

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s) {
    if (s) *s = FrameInterpolationSchedule{};
}

int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now, uint64_t tps, double guest_rate,
                                       double present_rate) {
    return begin_common(s, now, tps, guest_rate, present_rate, 0.0, 1.0);
}

int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule* s, uint64_t now, uint64_t tps,
                                             double guest_rate, double present_rate, double blend_from,
                                             double blend_to) {
    return begin_common(s, now, tps, guest_rate, present_rate, blend_from, blend_to);
}

int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now, uint64_t* out_time,
                                      float* out_blend) {
    // The half tick of tolerance keeps a slot that rounding has pushed just past the window's end.
    if (!s || s->present_period <= 0.0 || s->next_present > s->window_end + 0.5) return 0;
    const double S = s->next_present;
    s->next_present += s->present_period;
    // A late slot is moved up to now and weighted for that time. For the window 100..120, slot 110
    // and now = 115 give a fraction of 0.75.
    const double T = std::fmin(s->window_end, std::fmax(double(now), S));
    const double len = s->window_end - s->window_start;
    double f = 1.0;
    if (len > 0.0) f = std::fmin(1.0, std::fmax(0.0, (T - s->window_start) / len));
    if (out_time) *out_time = to_ticks(T);
    if (out_blend) *out_blend = float(s->blend_from + (s->blend_to - s->blend_from) * f);
    return 1;
}

// Reports the slot that is due without using it up; the caller follows with
// frame_interpolation_schedule_consume, or the same slot is reported again. Missed slots are
// dropped first, but never past limit.
int frame_interpolation_schedule_due(FrameInterpolationSchedule* s, uint64_t now, double limit, uint64_t* out_time) {
    if (!s || s->present_period <= 0.0 || s->next_present <= 0.0) return 0;
    const double N = double(now);
    while (s->next_present + s->present_period <= N && s->next_present + s->present_period <= limit)
        s->next_present += s->present_period;
    if (s->next_present > N || s->next_present > limit) return 0;
    if (out_time) *out_time = to_ticks(s->next_present);
    return 1;
}

void frame_interpolation_schedule_consume(FrameInterpolationSchedule* s) {
    if (s) s->next_present += s->present_period;
}

uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s) {
    if (!s || s->window_end <= 0.0) return 0;
    return to_ticks(s->window_end);
}

void frame_flip_tracker_reset(FrameFlipTracker* t) {
    if (!t) return;
    t->vblanks_since_flip = 0;
    t->vblanks_per_frame = 1;
    t->flips_seen = 0;
}

int frame_flip_is_new_frame(int changed_a, int changed_b, int changed_c, int32_t display_x, int32_t display_y,
                            int32_t prev_x, int32_t prev_y) {
    return (changed_a || changed_b || changed_c || display_x != prev_x || display_y != prev_y) ? 1 : 0;
}

uint32_t frame_flip_tracker_vblank(FrameFlipTracker* t, int new_frame, double* blend_prev, double* blend_next) {
    double bp = 0.0, bn = 1.0;
    uint32_t phase = 0;
    if (t) {
        // A zero-filled record is accepted too; the estimate is a divisor below.
        if (t->vblanks_per_frame == 0) t->vblanks_per_frame = 1;
        const uint32_t k = t->vblanks_since_flip;
        if (new_frame) {
            // The first flip has no earlier one to measure from, so the estimate stays as it was.
            if (t->flips_seen > 0) {
                const uint32_t v = k < 1 ? 1 : (k > 4 ? 4 : k);
                t->vblanks_per_frame = v;
            }
            // Stops at the top, since wrapping to 0 would make a later flip look like the first.
            if (t->flips_seen != 0xFFFFFFFFu) t->flips_seen++;
            bn = 1.0 / t->vblanks_per_frame;
            t->vblanks_since_flip = 1;
        } else if (k == 0) {
            bn = 1.0 / t->vblanks_per_frame;
            t->vblanks_since_flip = 1;
        } else {
            const double n = t->vblanks_per_frame;
            // At two vblanks per frame the flip's vblank blends 0..0.5 and the next 0.5..1. If the
            // game then flips late, both weights stay at 1 and the newest frame is held.
            bp = std::fmin(1.0, k / n);
            bn = std::fmin(1.0, (k + 1) / n);
            if (k < 0xFFFFu) t->vblanks_since_flip = k + 1;
            phase = k;
        }
    }
    if (blend_prev) *blend_prev = bp;
    if (blend_next) *blend_next = bn;
    return phase;
}

}  // extern "C"
