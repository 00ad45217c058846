// What the render-pass GL side (render_pass.cpp) reads and switches in the
// renderer's pipeline; gl_renderer_env.cpp hands it over in pass_env().
#pragma once
#include <cstdint>

#include "render/gl/gl_internal.h"

namespace glr {

struct PassEnv {
    int has_ctx;
    int *raster_ok, *hr_scale, *out_scale, *hiw, *cpu_auth_dual, *hd_native_authority, *pass_active;
    uint32_t *hr_tex, *hr_fbo, *raw_tex, *raw_fbo;
    uint16_t** vram;  // the CPU copy, rows of 1024 pixels
    Rect *cpu_dirty, *pack_dirty, *stencil_stale;
    int *gpu_dirty, *stencil_valid, *last_present_path;
    uint64_t* present_dirty;  // 32 rows of 64 cells
    uint64_t* dirty_marks;
    void (*flush_all)();  // both batches, the window queue and the CPU uploads
};
PassEnv pass_env();
// While a pass runs, narrows an inclusive VRAM draw area to the pass
// rectangle (rows only for the native-wide surfaces, whose backup holds
// whole rows): the restore can only put back what the backup holds.
void pass_clip_area(int* x1, int* y1, int* x2, int* y2);
void pass_clip_rows(int* y1, int* y2);
// Frees every render-pass image (context current); render_pass.cpp.
void pass_release();

}  // namespace glr
