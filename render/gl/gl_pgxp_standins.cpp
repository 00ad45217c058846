// Weak fallbacks for the OpenGL renderer's calls in the precise triangle
// setup, for a link that leaves the renderer's objects out: no feature wants
// precise vertices or depth, frame generation is off, and nothing is
// recorded. The renderer's own definitions replace them wherever they are
// linked.
#include "render/gl/gl_pgxp_standins.h"

#include "render/gl/gpu_gl_renderer.h"

extern "C" {

__attribute__((weak)) int gl_renderer_pgxp_render_wanted(void) {
    return 0;
}
__attribute__((weak)) int gl_renderer_frame_generation(void) {
    return 0;
}
__attribute__((weak)) void gl_renderer_note_wide_triangle_recovery(int) {}
__attribute__((weak)) void gl_renderer_fg_source(const uint32_t*, const uint32_t (*)[3], const uint32_t*,
                                                 const int32_t*, const int32_t*) {}

}  // extern "C"
