// OpenGL renderer. Stand-in until the OpenGL renderer lands: it offers no
// table, so the front end falls back to software; the backdrop-stretch
// switches keep their initial values (read by the software rasterizer).
#include "render/gl/gpu_gl_renderer.h"

extern "C" {

int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;

void psx_projection_reset_session(void) {}
int gl_renderer_select_texture_bank(int) {
    return 0;
}
int gl_renderer_texture_banks_supported(void) {
    return 0;
}
void gl_renderer_set_interpolation_suspended(int) {}
void gl_renderer_present_hold_last(void) {}
void gl_renderer_set_scanlines(int, double) {}
void gl_renderer_restage_vram_after_savestate(void) {}
void gl_renderer_invalidate_present(void) {}
void gl_renderer_present_probe_reset(void) {}
void gl_renderer_present_probe_take(uint64_t* skipped, uint64_t* swaps, uint64_t* dirty_marks, int* forced) {
    if (skipped) *skipped = 0;
    if (swaps) *swaps = 0;
    if (dirty_marks) *dirty_marks = 0;
    if (forced) *forced = 0;
}
void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real) {
    if (generated) *generated = 0;
    if (real) *real = 0;
}

const GpuBackend* gl_backend_get(void) {
    return nullptr;
}

}  // extern "C"
