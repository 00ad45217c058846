/* OpenGL VRAM coherence and render-pass commands of the debug server: reads
 * of the renderer's VRAM target, its comparison with the CPU copy, the
 * coherence event ring, the render-pass statistics, arming pass dumps into a
 * folder of the state folder and the forced refusal switch. OpenGL state is
 * read with the render thread held. Emulation thread only. */
#ifndef KARVO_DEBUG_GL_H
#define KARVO_DEBUG_GL_H
#ifdef __cplusplus
extern "C" {
#endif

void handle_gl_fbo_peek(int id, const char* line);
void handle_gl_vram_diff(int id, const char* line);
void handle_gl_coh_ring(int id, const char* line);
void handle_render_pass_stats(int id, const char* line);
void handle_render_pass_dump(int id, const char* line);
void handle_render_pass_refuse(int id, const char* line);

#ifdef __cplusplus
}
#endif
#endif
