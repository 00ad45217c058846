/* OpenGL renderer: the operation-table getter and the backdrop-stretch
 * switches that the software rasterizer reads.
 * Stand-in until the OpenGL renderer lands: only these names. */
#ifndef KARVO_RENDER_GL_GPU_GL_RENDERER_H
#define KARVO_RENDER_GL_GPU_GL_RENDERER_H

#include "gpu_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

const GpuBackend* gl_backend_get(void);
extern int g_ws_bd_stretch_on;  /* non-zero: backdrop primitives stretch on wide surfaces; initial 1 */
extern int g_ws_bd_stretch_pct; /* > 0: stretch factor in percent; 0: surface width / picture width */

#ifdef __cplusplus
}
#endif
#endif
