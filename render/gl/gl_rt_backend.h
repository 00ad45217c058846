/* Render-thread recording backend: GL_RT_BACKEND, the operation table the
 * front end uses while the render thread owns the GL context. Each slot
 * either records its command into the ring (gl_rt_format.h) or, when
 * recording is not possible, does what the direct GL table does; queries the
 * guest path makes often are answered from a producer-side mirror. Off by
 * default: until recording begins every slot executes directly. */
#ifndef KARVO_RENDER_GL_GL_RT_BACKEND_H
#define KARVO_RENDER_GL_GL_RT_BACKEND_H

#include <stdint.h>

#include "gpu_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the recorder asks of the rest of the renderer; null entries answer 0. */
typedef struct RtBackendEnv {
    const GpuBackend* direct;            /* executes when not recording: GL_BACKEND */
    int (*depth24)(void);                /* 1 while the display is in 24-bit mode */
    void (*ws_environment)(int out[3]);  /* flat backdrop 0/1, netplay viewport width, full composite 0/1 */
    int (*prim_backdrop)(void);          /* backdrop class 0..2 of the packet now executing */
    int (*prim_tagged)(void);            /* 1 when that packet is tagged */
    int (*stretch_on)(void);             /* backdrop stretch switch */
    int (*phase_mode)(void);             /* backdrop phase mode */
    int (*raster_ok)(void);              /* GL pipeline ready */
    int (*max_dim)(void);                /* GPU size limit, 0 = none */
    int (*alloc_scale)(void);            /* dynamic-resolution ceiling, 0 = off */
    int (*ws_ablate)(void);              /* widescreen ablation level */
    int (*hd_native_authority)(void);
    void (*on_take_back)(void);          /* after the context came back: work on the public VRAM */
    void (*on_init)(uint16_t* vram);     /* slot 1 ran with recording on: vram is the new public VRAM */
    uint16_t* (*public_vram)(void);      /* the emulator thread's VRAM copy; a recorded upload writes it too */
} RtBackendEnv;

/* The producer's copy of the state it recorded. */
typedef struct RtMirror {
    int32_t base[4];  /* native-wide surface keys, -1 = free */
    int32_t wide_off;
    int32_t wide_w;   /* 0 = native-wide off */
    int32_t cur;      /* 1 while a native-wide target is bound */
    int32_t scale;    /* internal scale the render thread will be at */
    int32_t area[4];  /* draw area left, top, right, bottom */
} RtMirror;

extern const GpuBackend GL_RT_BACKEND;

/* Starts and ends recording over a running ring (rt_start): the mirror is
 * taken as given and the widescreen environment cache is reset. */
void rth_begin_recording(const RtBackendEnv* env, const RtMirror* mirror);
void rth_end_recording(void);
int rth_recording(void);
void rth_get_mirror(RtMirror* out);
void rth_set_mirror(const RtMirror* mirror); /* the snapshot taken when the context is handed back */

/* 1 when a slot called now records: on, not the render thread, not held and
 * the record mode allows it. */
int rth_should_record(void);
/* 0 on a 24-bit display (the context is taken back, "depth24"); otherwise
 * sends the widescreen environment when it changed and answers 1. */
int rth_record_mode(void);
/* Record flags of a drawing command from the widescreen state now. */
int rth_draw_flags(void);

/* Takes the context back for a synchronous caller; no-op when not recording,
 * on the render thread or already held. */
void gl_renderer_render_thread_sync(const char* reason);
/* The render thread's JSON members; the would-be length (callers clamp). */
int gl_renderer_render_thread_json(char* buf, uint64_t size);
/* Present records written and presents dropped for falling behind. */
void rth_present_counts(uint64_t* presents, uint64_t* stale);
void rth_count_present(int stale); /* a present recorded (0) or dropped behind (1) */
int rth_upload_open(void); /* the flag slot 42 stores */

#ifdef __cplusplus
}
#endif

#endif
