// OpenGL renderer. Stand-in until the OpenGL renderer lands: it offers no
// table, so the front end falls back to software; the backdrop-stretch
// switches keep their initial values (read by the software rasterizer).
#include "render/gl/gpu_gl_renderer.h"

extern "C" {

int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;

const GpuBackend* gl_backend_get(void) {
    return nullptr;
}

}  // extern "C"
