/* The OpenGL renderer's part of the precise triangle setup: frame-generation
 * sources and the render-wanted query. */
#ifndef KARVO_RENDER_GL_GL_PGXP_STANDINS_H
#define KARVO_RENDER_GL_GL_PGXP_STANDINS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero while frame generation is on. */
int gl_renderer_frame_generation(void);
/* The source data of the triangle about to be drawn. */
void gl_renderer_fg_source(const uint32_t sources[3], const uint32_t references[3][3], const uint32_t finals[3],
                           const int32_t x[3], const int32_t y[3]);

#ifdef __cplusplus
}
#endif
#endif
