// Presentation of the guest display on the program's own SDL presenter: the
// blank picture, the CPU-staged picture (15-bit read-out or 24-bit staging),
// native 4:3 centring and scaling, and the slow-present vsync guard. Called by
// the host frame (last step) and by the savestate layer (ensure_sw_sdl_present).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "include/gpu_display_info.h"
#include "platform/sdl/psx_sdl.h"

extern "C" {

extern uint32_t* sdl_pixel_buf;  // staging pixels 0xFFRRGGBB
extern size_t sdl_pixel_buf_capacity;
extern int sdl_texture_width;
extern int sdl_texture_height;
extern int g_logical_w;
extern int g_present_slow_count;
extern int g_video_depth24_trailing_margin;
extern int32_t g_smooth_60fps;  // 30-to-60 smoothing on the software presenter


int ensure_sdl_pixel_buf_capacity(size_t count);
int ensure_sdl_present_texture(int w, int h);
int ensure_sw_sdl_present(void);
void depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* buf, int width);

}  // extern "C"

// Where a picture goes in the logical presentation (width logical_w, height
// k*480): a native 4:3 picture is k*640 wide and centred; a short one is
// scaled to twice its lines per k and centred vertically.
SDL_Rect sw_present_dest_rect(bool native43, int shown_h, int k, int logical_w);

// The blank path: one black picture for the first disabled frame only.
// Answers 1 when it drew.
int sw_present_blank(void);

// Uploads w*h staged pixels and presents them (native43 / depth24 choose the
// rectangle and the filter). 0 when presented, -1 when the presenter is missing.
int sw_present_picture(const uint32_t* pixels, int w, int h, bool native43, bool depth24, int shown_h);

// Presentation of one host frame: reads the display, blanks or stages it and
// presents. Answers 1 when the frame reached presentation.
int host_present_frame(void);

// PSX_FRAME_BLEND: each pixel becomes the average of the new and the previous
// picture when both have n pixels (at most 327,680); the new one is kept.
void frame_blend_apply(uint32_t* pixels, size_t n);

// History of the 30-to-60 smoothing filter.
struct Smooth60State {
    std::vector<uint32_t> prev;  // previous picture
    uint64_t hash = 0;           // its sampled FNV-1a hash
    uint32_t width = 0, height = 0;
    bool valid = false;
    bool last_was_repeat = false;  // the last picture repeated the one before
    bool announced = false;        // the activation line was printed
};
extern Smooth60State g_smooth_60_state;

// Smooths 30 fps content to 60 in place: the first new picture after a
// repeat is blended with the previous one unless it is a hard cut. When not
// allowed (or switched off) the history is dropped.
void smooth_60_present(uint32_t* pixels, int w, int h, bool allowed);
void smooth_60_reset(void);

// The presenter's resets after a state load and after a rollback snapshot
// load (registered with the savestate notifications at boot).
void present_sw_on_state_loaded(int depth24_now);
void present_sw_on_rb_snap_loaded(int movie, int prev_movie);
int present_sw_cutover_blank_for_tests(void);

// One present took `ms`; the third one above 250 ms gives vsync up.
void sw_note_present_duration(double ms);

// Forces one present after a state load (clears the blank-shown flag).
void present_force_after_load(void);

// Per-boot reset of the 24-bit cut-over, blank-frame and blend state.
void present_sw_reset_for_boot(void);

// Forgets the staging buffer, texture sizes and per-run flags. Tests only.
void present_sw_reset_for_tests(void);
