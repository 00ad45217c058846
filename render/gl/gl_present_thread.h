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
#endif
