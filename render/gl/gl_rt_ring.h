/* Render-thread command ring: one producer (the emulator thread) writes
 * records into a byte ring, one render thread that owns the GL context runs
 * them in order. Generic: it knows nothing of GL or of the record contents;
 * callbacks run a record, make the context current or release it, and run an
 * optional idle tick. Also frame accounting with a frames-in-flight limit,
 * taking the context back for synchronous work, and statistics. */
#ifndef KARVO_RENDER_GL_GL_RT_RING_H
#define KARVO_RENDER_GL_GL_RT_RING_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RtRecordHeader {
    uint32_t size;          /* header + payload, a multiple of 16 */
    uint16_t opcode;        /* 0 = padding or frame-end marker */
    int16_t flags;          /* 0x8000 (negative) on a frame-end marker */
    uint32_t payload_bytes; /* as requested, not rounded */
    uint32_t seq;           /* records and markers only; padding takes none */
} RtRecordHeader;

typedef struct RenderThreadConfig {
    uint64_t ring_bytes;                                       /* power of two, >= 1 MiB */
    int32_t max_frames_in_flight;                              /* <= 0 is taken as 1 */
    void (*exec)(void* user, const RtRecordHeader* header, const void* payload); /* required */
    void (*ctx)(void* user, int on);                           /* required; 1 current here, 0 release */
    void* user;
    uint64_t (*tick)(void* user, uint64_t now_ns);             /* next deadline ns, 0 none; may be null */
} RenderThreadConfig;

typedef struct RenderThreadStats {
    uint64_t records;            /* committed */
    uint64_t bytes;              /* committed, rounded sizes (no padding) */
    uint64_t frames_produced;
    uint64_t frames_consumed;
    uint64_t acquires;
    uint64_t releases;
    uint64_t oversize;           /* refused records */
    uint64_t frame_ahead_waits;
    uint64_t ring_full_waits;
    uint64_t frame_ahead_wait_ns;
    uint64_t ring_full_wait_ns;
    uint64_t acquire_ns;
    uint64_t render_busy_ns;
    uint64_t render_idle_ns;
    uint64_t ring_high_water;    /* largest bytes in flight seen at a commit */
    int32_t max_frames_in_flight;
    int32_t running;
    int32_t held;
} RenderThreadStats;

typedef struct RtAcquireEvent {
    uint64_t frames_produced; /* at the acquisition */
    uint64_t wait_ns;         /* drain included */
    const char* reason;       /* "?" when none was given */
} RtAcquireEvent;

int rt_start(const RenderThreadConfig* config); /* 1 running; 0 refused or failed */
/* Joins the render thread and frees the ring; the caller ends with the context
 * current. Records made while held run here, in order, after the join. */
void rt_stop(void);
int rt_running(void);
int rt_on_render_thread(void);
int rt_held(void);

/* Producer only. Null when not running, a record is open, the low 16 bits of
 * the opcode are 0, or the record would exceed half the ring. */
void* rt_cmd_begin(int opcode, int flags, unsigned payload_bytes);
void rt_cmd_commit(void);
void rt_frame_end(void);
void rt_drain(void);
void rt_acquire(const char* reason);
void rt_release(void);

void rt_tick_at(uint64_t ns); /* render thread only: brings the tick deadline forward */
int64_t rt_frames_ahead(void);
uint64_t rt_now_ns(void);
/* Replaces the clock behind rt_now_ns (null restores the host clock). */
void rt_set_clock_for_tests(uint64_t (*now_ns)(void* user), void* user);

void rt_get_stats(RenderThreadStats* out);
int rt_acquire_events(RtAcquireEvent* out, int n); /* newest first; number copied */
uint64_t rt_render_idle_ns(void);
uint64_t rt_backpressure_events(void);

/* The largest payload a ring of this size takes in one record. */
uint64_t rt_max_payload(uint64_t ring_bytes);

#ifdef __cplusplus
}
#endif

#endif
