// Frame interpolation planning: the flip tracker learns how many host
// vblanks one game frame lasts and gives each vblank's blend position; the
// schedule turns a guest frame window into present times with blend weights.
// Pure functions over caller-owned records; driven by the OpenGL renderer.
#pragma once
#include <cstdint>

extern "C" {

struct FrameInterpolationSchedule {  // all in host performance-counter ticks
    double next_flip;       // end of the current window; 0 = nothing planned
    double next_present;    // next planned present
    double window_start;
    double window_end;      // == next_flip after a begin
    double present_period;  // ticks between presents; 0 = no schedule
    double blend_from;      // weight at window_start, 0..1
    double blend_to;        // weight at window_end, blend_from..1
};
static_assert(sizeof(FrameInterpolationSchedule) == 56, "seven doubles");

struct FrameFlipTracker {
    uint32_t vblanks_since_flip;
    uint32_t vblanks_per_frame;  // 1..4
    uint32_t flips_seen;         // saturates at 0xFFFFFFFF
};

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s);
int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now, uint64_t ticks_per_second,
                                       double guest_rate, double present_rate);
int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule* s, uint64_t now, uint64_t ticks_per_second,
                                             double guest_rate, double present_rate, double blend_from,
                                             double blend_to);
int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now, uint64_t* out_time,
                                      float* out_blend);
int frame_interpolation_schedule_due(FrameInterpolationSchedule* s, uint64_t now, double limit, uint64_t* out_time);
void frame_interpolation_schedule_consume(FrameInterpolationSchedule* s);
uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s);

void frame_flip_tracker_reset(FrameFlipTracker* t);
int frame_flip_is_new_frame(int changed_a, int changed_b, int changed_c, int32_t display_x, int32_t display_y,
                            int32_t prev_x, int32_t prev_y);
uint32_t frame_flip_tracker_vblank(FrameFlipTracker* t, int new_frame, double* blend_prev, double* blend_next);

}  // extern "C"
