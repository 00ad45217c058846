// Inner pieces shared by the render-pass GL files (render_pass.cpp, the
// stereo pairs, the dumps and the mod entry points) and their tests.
#pragma once
#include <GL/glcorearb.h>

#include <cstdint>

#include "include/psx_render_pass.h"
#include "render/gl/gl_entry_points.h"
#include "runtime/core/render_transaction.h"

#define RP_GL_ENTRY_POINTS(X)                      \
    GLR_SURFACE_ENTRY_POINTS(X)                    \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer) \
    X(PFNGLREADPIXELSPROC, glReadPixels)           \
    X(PFNGLPIXELSTOREIPROC, glPixelStorei)         \
    X(PFNGLGETERRORPROC, glGetError)               \
    X(PFNGLGETINTEGERVPROC, glGetIntegerv)         \
    X(PFNGLISENABLEDPROC, glIsEnabled)             \
    X(PFNGLENABLEPROC, glEnable)                   \
    X(PFNGLDISABLEPROC, glDisable)

namespace rp {

struct Gl {
#define RP_DECLARE(type, name) type name = nullptr;
    RP_GL_ENTRY_POINTS(RP_DECLARE)
#undef RP_DECLARE
    bool ok = false;
};
extern Gl gl;
bool gl_ready();   // loads the table while a context exists
void gl_forget();  // the context went away

constexpr int kGenImages = 17;

struct Image {
    uint32_t tex = 0, rb = 0, fbo = 0;
    int w = 0, h = 0;
};

// One generation slot: the phase images of one guest-frame interval.
struct Generation {
    int32_t valid, promoted;
    uint64_t order, guest_cycle;
    int32_t crop[4], rect[4];
    int32_t capture_w, capture_h, wide;
    uint32_t count;
    uint32_t phases[kGenImages];  // 1/65536 of a guest frame, ascending
    int32_t period, flip_shown;
    double start, clock_period;
};

using BeginDiag = RenderPassGlBeginDiag;

struct Counters {
    uint64_t allocs = 0;  // pass images made
    uint64_t leaks = 0;   // writes refused outside the rectangle
    uint64_t local_commits = 0;
};

BeginDiag& begin_diag();
Counters& counters();
void drain_errors();
uint32_t take_error();  // the first pending error; the rest are drained

// A colour image (with a depth-stencil renderbuffer when rb is given); 1 when complete.
int make_color_fbo(uint32_t* tex, uint32_t* rb, uint32_t* fbo, int* cur_w, int* cur_h, int w, int h,
                   uint32_t internal, uint32_t format, uint32_t type);
void blit(uint32_t read_fbo, uint32_t draw_fbo, int sx, int sy, int dx, int dy, int w, int h, uint32_t mask);
void free_image(Image& im);
// RGBA bytes of a framebuffer rectangle in GL row order; 1 when read.
int read_rgba(uint32_t fbo, int x, int y, int w, int h, uint8_t* out);

int status_pass();
int status_local_view();
int status_stereo(int on_render_thread);
int transaction_begin(int kind, uint32_t x, uint32_t y, uint32_t w, uint32_t h, int generation, int period,
                      int reuse);
void transaction_restore_ex(int commit);
int refuse_write(const char* name, int x, int y, int w, int h);
void capture_into(uint32_t fbo);  // the pass rectangle at scale into fbo at (0, 0)
// A generation's view into fbo at (0, 0): its wide surface's rows or its crop.
void capture_view(uint32_t fbo, const Generation& g);
int gen_reserve(int slot, int n, int w, int h);
Generation* generation(int slot);
const Image* generation_image(int slot, int i);

int pass_is_active();
int pass_kind();
int pass_x();
int pass_y();
int pass_w();
int pass_h();
int pass_scale();
uint32_t pass_surface_fbo();
void flush_pipeline();

// Stereo pairs (render_pass_stereo.cpp).
void stereo_note_rect(int x, int y, int w, int h);
void stereo_release();
// The pair procedure's own state (render_pass_mod.cpp), cleared with the session.
void mod_session_reset();

// Cost model (render_pass.cpp) as the planner reads it.
uint64_t take_pass_ticks();                // pass ticks since the last call
double pass_cost_estimate(int w, int h);   // 0 unless the model is for this size
int pass_cost_needs_rewarm(int w, int h);  // counts the re-warm when it answers 1
void plan_reset_for_tests();
void dump_generation(int slot);

// Generation presents (render_pass_present.cpp).
struct PresentCounters {
    uint64_t presents = 0, blends = 0, expired = 0, late = 0, early = 0;
};
PresentCounters& present_counters();
void mirror_generation(int slot);  // the presenter's record of the slot follows the pass side's
int gen_present(uint64_t now);     // 1 when a generated picture was presented
// Presents due before the schedule's flip plus one frame; how many were shown.
int service_presents(uint64_t now, double frame_ticks);

// Frees every pass image (GL shutdown, tests).
void release_all();
// Tests: the environment switches are read again.
void reset_switches_for_tests();
// Tests: the native-wide rows are not put back (a broken restore for the verification).
void break_wide_restore_for_tests(int on);

// Dump prefixes: 1 when usable (shorter than 400 bytes, no ".." component).
int dump_prefix_ok(const char* prefix);

}  // namespace rp

extern "C" {
/* What the transaction core calls (see RenderPassGlOps). */
int gl_renderer_pass_unavailable(void);
int gl_renderer_stereo_unavailable(void);
int gl_renderer_local_view_unavailable(void);
int gl_renderer_pass_begin(uint32_t x, uint32_t y, uint32_t w, uint32_t h, int generation, int period,
                           int reuse);
int gl_renderer_local_view_begin(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
int gl_renderer_stereo_begin(uint32_t x, uint32_t y, uint32_t w, uint32_t h, int reuse);
void gl_renderer_pass_begin_diag(void* out);
void gl_renderer_pass_end(uint32_t phase, int commit);
int gl_renderer_local_view_end(int commit);
void gl_renderer_pass_note_cost(uint64_t ticks);
uint32_t gl_renderer_pass_leaks(void);
int gl_renderer_pass_verify_vram(void);
void gl_renderer_pass_service_presents(void);

/* Diagnostics and switches of the GL side beyond what the core calls. */
int gl_renderer_pass_ready(void);
int gl_renderer_pass_force_refuse(int on);
uint64_t gl_renderer_pass_journaled(void);
uint64_t gl_renderer_pass_backups_reused(void);
int gl_renderer_pass_image_textures(uint64_t* bytes);
int gl_renderer_pass_refuse_write(const char* kind, int x, int y, int w, int h);
void gl_renderer_pass_dump_arm(const char* prefix, int n);

void gl_renderer_stereo_stage_reset(void);
void gl_renderer_stereo_reset(void);
int gl_renderer_stereo_set_presentation(uint32_t mode);
int gl_renderer_stereo_end(int eye, int commit);
int gl_renderer_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t view[2][3]);
#pragma pack(push, 4)
typedef struct GlStereoDiag {
    uint64_t pair_id, guest_cycle, presents;
    uint32_t valid, staged_mask, mode, width, height;
} GlStereoDiag;
#pragma pack(pop)
static_assert(sizeof(GlStereoDiag) == 44, "GlStereoDiag");
void gl_renderer_stereo_diag(void* out); /* 44 bytes */
/* One record of gl_renderer_stereo_capture_records. */
typedef struct GlStereoCaptureRecord {
    uint64_t pair_id, guest_cycle;
    uint32_t w, h;
    int32_t view[2][3];
} GlStereoCaptureRecord;
static_assert(sizeof(GlStereoCaptureRecord) == 48, "GlStereoCaptureRecord");
/* What gl_renderer_pass_plan_diag copies: the planner's last step. */
typedef struct GlPassPlanDiag {
    uint64_t plans, frame, zero_credit_refusals;
    double idle_ms, present_ms, prior_pass_ms, present_reserve_ms, spare_ms, frame_ms, cost_ms, budget_ms;
    uint32_t wanted, planned;
} GlPassPlanDiag;
static_assert(sizeof(GlPassPlanDiag) == 96, "GlPassPlanDiag");
void gl_renderer_stereo_dump_arm(const char* prefix, int n);
int gl_renderer_stereo_capture_records(void* out, uint32_t n);
/* The published pair (1) or none (0, ids 0), for the OpenXR frame end. */
int gl_renderer_stereo_current_pair(uint64_t* pair_id, uint64_t* guest_cycle);
/* The current pair's eye into a texture of w x h, flipped for a swapchain; 1 on success. */
int gl_renderer_stereo_copy_eye(int eye, uint32_t dst_tex, int w, int h);
/* RGBA rows (top row first) of the current pair's eye; pixels written, 0 when none. */
int gl_renderer_stereo_eye_pixels(int eye, uint8_t* out, uint64_t capacity, int32_t* w, int32_t* h);
}
