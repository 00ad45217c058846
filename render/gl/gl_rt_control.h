/* Render-thread control: starts and stops the render thread of the OpenGL
 * renderer, hands the GL context back to it at each frame boundary, decides
 * whether drawing may run there at all, keeps the private and public CPU
 * copies of VRAM apart, and records presents. Called by the host frame, the
 * renderer's own entry points and the debug server. */
#ifndef KARVO_RENDER_GL_GL_RT_CONTROL_H
#define KARVO_RENDER_GL_GL_RT_CONTROL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int gl_renderer_render_thread_start(int frames_ahead); /* 1 when on afterwards */
void gl_renderer_render_thread_stop(void);
int gl_renderer_render_thread_active(void);
void gl_renderer_render_thread_frame_boundary(void);

int gl_rth_eligible(void);
void gl_rth_ctx(void* user, int on);

/* Records a present (op 31 with 6 argument words, op 32 with 4): 1 when
 * recorded; 0 when nothing records now, or after taking the context back
 * ("present_oversize") for a record the ring refused: the caller then
 * presents directly. */
int rth_record_present(int opcode, int nargs, const int32_t* args);

/* Takes the context back like gl_renderer_render_thread_sync but leaves the
 * public VRAM as it is (a savestate load has just written it). */
void rth_sync_keep_public(const char* reason);

/* Ring size of the next start (tests: a small ring); 0 restores 32 MiB. */
void rth_set_ring_bytes_for_tests(uint64_t bytes);

#ifdef __cplusplus
}
#endif

#endif
