/* Renderer switch commands of the debug server: post-process anti-aliasing,
 * FMV chroma smoothing, texture LOD and anisotropy, accurate blending, the
 * texture filter, widescreen ablation, the wide fast path, texture-window
 * batching and scanlines, the status texts of frame interpolation, frame
 * generation, the render thread and the Vulkan frame timings, and the
 * debug-key hook. Emulation thread only.
 *
 * A switch asked for is not applied inside the command: it is kept and
 * applied at the next host frame boundary (debug_renderer_frame_boundary),
 * so no frame is drawn half in each mode. The reply shows the value that
 * is then in force, normalised as the owner stores it. */
#ifndef KARVO_DEBUG_RENDERER_H
#define KARVO_DEBUG_RENDERER_H
#ifdef __cplusplus
extern "C" {
#endif

void handle_post_aa(int id, const char* line);
void handle_fmv_chroma(int id, const char* line);
void handle_texture_lod(int id, const char* line);
void handle_accurate_blending(int id, const char* line);
void handle_texture_filter(int id, const char* line);
void handle_gl_ws_ablate(int id, const char* line);
void handle_gl_wide_fast(int id, const char* line);
void handle_gl_texwin_batch(int id, const char* line);
void handle_scanline(int id, const char* line);
void handle_gl_interp(int id, const char* line);
void handle_frame_gen(int id, const char* line);
void handle_render_thread(int id, const char* line);
void handle_vk_perf(int id, const char* line);
void handle_debug_key(int id, const char* line);

/* Applies the switches asked for since the last boundary, each through its
 * owner (OpenGL setters after taking the render thread back under the
 * setting's tag). The first queued switch also registers this with the host
 * frame's hooks; calling it again in the same frame finds nothing to do. */
void debug_renderer_frame_boundary(void);
/* Registers debug_renderer_frame_boundary with the host frame's hooks (once);
 * the widescreen and geometry setters queue their switches through it too. */
void debug_renderer_queue_boundary(void);
/* 1 while some switch (renderer, widescreen or geometry) waits for the boundary. */
int debug_renderer_pending(void);
/* Tests only: forgets pending switches. */
void debug_renderer_reset_for_tests(void);

#ifdef __cplusplus
}

/* A switch a setter asked for, held until the frame boundary applies it;
 * `set` is false while none waits. */
struct DebugAskedSwitch {
    bool set = false;
    int value = 0;
    void ask(int v) {
        set = true;
        value = v;
        debug_renderer_queue_boundary();
    }
    int or_else(int now) const { return set ? value : now; }
};
#endif
#endif
