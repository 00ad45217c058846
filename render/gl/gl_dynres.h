// Dynamic resolution (gl_dynres.cpp) and what it reads and calls in the
// renderer (gl_renderer_env.cpp fills DynEnv). Only the renderer's files and
// tests/gl include this.
#pragma once
#include <cstdint>

#include "render/gl/gl_internal.h"

namespace glr {

struct DynEnv {
    int has_ctx;
    int *raster_ok, *hr_scale, *out_scale, *hr_alloc, *alloc_scale, *hiw, *gl_max_dim, *cpu_auth_dual;
    int *mask_check, *stencil_valid, *pass_active, *fg_drawing;
    uint32_t *hr_tex, *hr_rb, *hr_fbo, *scratch_tex, *scratch_fbo;
    int *scratch_w, *scratch_h, *scratch_logged;
    Rect *stencil_stale, *pack_dirty;
    uint64_t* present_dirty;  // 32 rows
    int area_x1, area_y1, area_x2, area_y2;
    uint32_t empty_vao;
    void (*flush_flat)(int code);
    void (*flush_tex)(int code);
    void (*flush_uploads)();
    void (*flush_queue)();
    void (*pack_flush)();
    int (*stage_tex_grow)(uint32_t* tex, uint32_t* fbo, int* cw, int* ch, int w, int h, const char* label,
                          int* logged);
    void (*rebuild_mask_stencils)();
    void (*set_scale_uniforms)(int scale);  // shifts and u_shift of the draw programs
    uint32_t (*build_program)(const char* vs, const char* fs);
    int (*make_fbo)(uint32_t* fbo, uint32_t colour, uint32_t depth_stencil);
    void (*bind_fb)(unsigned target, uint32_t fb);  // the renderer's (redirected) bind
};
DynEnv dyn_env();

// Dynamic resolution itself.
int dyn_resources();
int dyn_apply(int req);
// The display a render-thread scale step was recorded with (disabled, x, y,
// width, visible height), published while the step runs; null withdraws it.
// On the render thread a step reads it instead of the GPU's live display.
void dyn_rth_display_set(const int32_t* disp);
// 1 (the default): a step keeps the surface it leaves when the two scales
// are within a factor of two and takes it back on the return, seeds around
// the first carried rectangle and draws the rectangles back from the old
// surface; 0: the step as first built (a new surface every time, copies by
// blits, a seed over everything, integer-dividing programs).
void dyn_set_step_reuse(int on);
void dyn_release();       // context current; programs and staging target
void dyn_reset();         // context set-up: nothing built, nothing pending
int dyn_on();
int* dyn_pending();
// The present path applies a pending level after its swap.
void dyn_present_done();
// Ledger writers (only while dynamic resolution is on).
void dyn_ledger_add_idle(uint64_t ticks);
void dyn_ledger_add_pass(uint64_t ticks);
void dyn_ledger_add_present(uint64_t ticks);
void dyn_ledger_add_swap(uint64_t ticks);
// Present and pass costs for their callers: take a mark when one starts and
// end it when it is done; the swap ticks counted in between are left out.
struct LedgerMark {
    uint64_t t0, swap0;
};
uint64_t dyn_ledger_ticks();  // the clock the ledger is kept in
LedgerMark dyn_ledger_mark();
void dyn_ledger_present_end(const LedgerMark& m);
void dyn_ledger_pass_end(const LedgerMark& m);
// 1x surface allocation as context set-up uses it: nonzero on success.
int hr_alloc_surface(int scale, uint32_t* tex, uint32_t* rb, uint32_t* fbo);

}  // namespace glr
