/* Present thread: takes the window swap off the rendering thread. The
 * producer draws into the current slot, submits it with a payload (a fence
 * for OpenGL) and goes on in the next free slot while this thread shows the
 * submitted slots in order. Generic: three callbacks do the work. */
#ifndef KARVO_RENDER_GL_GL_PRESENT_THREAD_H
#define KARVO_RENDER_GL_GL_PRESENT_THREAD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PresentThreadConfig {
    int32_t slots;                                           /* 2..4 */
    int (*init)(void* user, int on);                         /* on 1 first (nonzero = ok), on 0 last */
    uint64_t (*present)(void* user, int slot, uint64_t payload);
    void (*dispose)(void* user, uint64_t result);            /* may be null */
    void* user;
} PresentThreadConfig;

typedef struct PresentThreadStats {
    uint64_t submits, presents, waits, wait_ns, present_ns_total, present_ns_max;
    int32_t slots, queue_high;
} PresentThreadStats;

int pt_start(const PresentThreadConfig* config); /* 1 running; 0 refused or init failed */
void pt_stop(void);                              /* presents the queue, disposes leftovers, init(0), joins */
int pt_running(void);
int pt_current(void);                            /* -1 when not running */
int pt_submit(uint64_t payload, uint64_t* result, uint64_t* wait_ns); /* next slot, -1 when not running */
void pt_drain(void);
void pt_get_stats(PresentThreadStats* out);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
struct SDL_Window;
namespace glp {
/* The OpenGL side: slot framebuffers on the rendering context, the present
 * thread's own context sharing their textures, and fences both ways.
 * Runs on the thread that owns the rendering context. */
/* Starts the present thread with `present_ctx` (shared with `main_ctx`,
 * which stays current on the caller); 1 running, 0 refused or failed. */
int pt_gl_begin(SDL_Window* win, void* main_ctx, void* present_ctx, int slots, int swap_interval);
void pt_end(void); /* stops it, frees the slots, main context current again */
int pt_gl_on(void);
unsigned pt_target_fbo(void);               /* the current slot's framebuffer; 0 when not running */
void gl_present_swap(void);                 /* the window swap, or the hand-off of the current slot */
void pt_gl_set_swap_interval(int interval); /* applied by the present thread before its next swap */
/* The real-frame keep: while the switch is set, a present keeps its finished
 * frame (window size) instead of swapping; 1 once a frame was kept. */
bool fg_keep_real_frame(void);
void fg_set_capture_real(int on);
int fg_real_frame(unsigned* fbo, int* w, int* h);
/* The kept frame was shown: the image stays for the next plan (remade only
 * when the window size changes). */
void fg_real_shown(void);
void fg_real_release(void); /* frees the image; context current */
/* Tests: a slot's size and how often it was made. */
void pt_slot_info(int slot, int* w, int* h, unsigned* gen);
}  // namespace glp
#endif
#endif
