/* Debug server: a local TCP command server whose requests run on the
 * emulation thread at its poll points. Only --debug-port starts it; in every
 * other run there is no socket, no thread and no ring, and the poll returns
 * at once. A client on 127.0.0.1 sends one request line and reads the reply
 * until the server closes the connection. */
#ifndef KARVO_DEBUG_SERVER_H
#define KARVO_DEBUG_SERVER_H
#include <stdint.h>
#include "debug/debug_hooks.h"
#ifdef __cplusplus
extern "C" {
#endif

#define DEBUG_SERVER_DEFAULT_PORT 4370
#define DEBUG_SERVER_LINE_MAX 8191 /* request bytes kept; longer lines are cut */

/* Sets the server up on 127.0.0.1:port (a positive port replaces the
 * default): environment switches, listening socket, phase sampler, I/O
 * thread "psx-dbg-io" and trace rings. Failures are printed and kept for
 * debug_server_get_status. Called again it keeps its socket, thread and
 * allocations and resets the counters. */
void debug_server_init(int port);
/* Emulation thread: runs the pending request, if any. */
void debug_server_poll(void);
/* Nonzero from a request's arrival until the poll takes it or the client
 * gives up on it. Emulation-thread points between two guest steps (interrupt
 * checks, the host frame's steps) read it with a plain load and poll only
 * while it is set, so a request need not wait for the cadence poll. */
extern int g_debug_request_waiting;
/* The same, but only for requests of the read-only kinds (see
 * debug_server_park_begin): the guest's block-end checks read it, so such a
 * request is served within the guest's next block. */
extern int g_debug_request_quick;
static inline void debug_server_poll_if_waiting(void) {
    if (__builtin_expect(__atomic_load_n(&g_debug_request_waiting, __ATOMIC_RELAXED) != 0, 0)) debug_server_poll();
}
/* Emulation thread, around a call that waits on the graphics driver and
 * changes nothing the read-only commands read (a present, a swap, a
 * read-back): requests of those kinds that come meanwhile run on the I/O
 * thread instead of waiting for the call. End waits for such a request to
 * finish. Calls from other threads are ignored; brackets nest (the outer
 * one counts). */
void debug_server_park_begin(void);
void debug_server_park_end(void);
/* 1 inside a handler the I/O thread runs for a parked emulation thread. */
int debug_server_running_parked(void);
/* Stops the I/O thread and closes the listener; safe without init. */
void debug_server_shutdown(void);
/* Each pointer optional: running = 1 while the listener exists. */
void debug_server_get_status(int* running, int* port, int* listen_error);
int debug_server_is_connected(void); /* always 0: connections are the I/O thread's */
/* 1 while the I/O thread serves; the host frame then records every frame. */
int debug_server_active(void);
/* Emulation thread, while it would otherwise sleep (the frame pacer): serves
 * requests as they arrive for about ms milliseconds. Returns at once when the
 * server does not run. */
void debug_server_serve_for_ms(uint32_t ms);
/* The same for us microseconds, of which the last spin_tail_us are spent
 * polling in a spin instead of sleeping: for a caller that would spin them
 * anyway to meet its deadline precisely. */
void debug_server_serve_for_us(uint64_t us, uint32_t spin_tail_us);
/* Commands the poll has run since the last init. */
uint64_t debug_server_commands_run(void);

/* What the environment switches of init armed, for the families that own
 * those features. Zeroed (with the "none" values below) on every init. */
typedef struct DebugInitSwitches {
    uint32_t generation;    /* inits so far: families clear their watchpoints and
                               snapshot regions when it moves */
    int pad_type;           /* cold-boot pad type 0..2, -1 = none */
    int pad_override_armed; /* buttons 0xFFFF held, no frame limit, sticks 0x80 */
    int64_t record_frame;   /* frame whose RAM reads are recorded, -1 = none */
    int read_watch_set;     /* PSX_READ_WATCH gave a range */
    uint32_t read_watch_lo; /* [lo, hi) of RAM offsets */
    uint32_t read_watch_hi;
    int pc_probe_set; /* the probe list was rebuilt from the environment */
    int pc_probe_armed;
    int pc_probe_count;           /* 0..16 */
    uint32_t pc_probe_sample_max; /* 48 when set from the environment */
    uint32_t pc_probe[16];        /* physical addresses */
    int cyc_watch_armed;
    uint32_t cyc_watch_anchor; /* as given */
    uint32_t cyc_watch_anchor_phys;
    uint32_t cyc_watch_end; /* 0 = point mode */
    uint32_t cyc_watch_end_phys;
    uint32_t cyc_watch_max_hits; /* 1..1,024, 16 by default */
    int fn_filter_active;
    uint32_t fn_filter_lo;      /* 0 when inactive */
    uint32_t fn_filter_hi;      /* 0xFFFFFFFF when inactive */
    int wtrace_boot_env_ranges; /* ranges accepted from PSX_WTRACE_BOOT_RANGES ("env_ranges") */
    uint32_t wtrace_boot_lo[8]; /* as given (compare them masked) */
    uint32_t wtrace_boot_hi[8];
    int wtrace_boot_range_count;  /* 1 + the accepted ranges */
    int wtrace_trans_range_count; /* 1 + the accepted ranges */
    char wtrace_env_error[96];    /* refusal text of PSX_WTRACE_BOOT_RANGES, "" when accepted or unset */
    int mmio_rtrace_count;        /* 2 */
    uint32_t mmio_rtrace_lo[2];   /* physical, [lo, hi) */
    uint32_t mmio_rtrace_hi[2];
} DebugInitSwitches;
const DebugInitSwitches* debug_server_init_switches(void);
/* The guest addresses of PC-probe preset which (1..5; any other number
 * gives preset 1, as PSX_TQ_INTRO_PROBE does) and their count. */
const uint32_t* debug_server_probe_preset(int which, int* count);

/* Trace rings of init that belong to later command families. A ring's slots
 * are allocated zero-filled on first use after init (pages never written
 * cost nothing); head and seq are reset on every init. */
typedef enum DebugRingId {
    DEBUG_RING_WTRACE_BOOT,  /* 262,144 records */
    DEBUG_RING_WTRACE_TRANS, /* 1,048,576 */
    DEBUG_RING_FN_EXIT,      /* 262,144 */
    DEBUG_RING_CALL_FOCUS,   /* 1,048,576 */
    DEBUG_RING_EVCB,         /* 4,096 */
    DEBUG_RING_MMIO_TRACE,   /* 262,144 */
    DEBUG_RING_GP1_TRACE,    /* 524,288 */
    DEBUG_RING_MMIO_RTRACE,  /* 262,144 */
    DEBUG_RING_COUNT
} DebugRingId;
typedef struct DebugRing {
    void* slots;           /* capacity x record_bytes; null until first use after init */
    uint64_t capacity;     /* records */
    uint32_t record_bytes; /* fixed by the first use */
    int set_up;            /* init has run */
    uint64_t head;         /* slot of the next record */
    uint64_t seq;          /* records ever written */
} DebugRing;
/* The ring's record (never null; slots may be). */
DebugRing* debug_ring(DebugRingId id);
/* Its slots for records of record_bytes; null before init, when the
 * allocation fails, or when record_bytes differs from the first use's. */
void* debug_ring_slots(DebugRingId id, uint32_t record_bytes);

/* Tests only: how long the I/O thread waits for the emulation thread before
 * the busy reply (30,000 ms unless set; 0 restores that). */
void debug_server_set_busy_wait_for_tests(uint32_t ms);
/* Tests only: the send buffer of connections accepted from now on (0: the
 * kernel's own sizing), so a reply that a client does not read stalls
 * after a known number of bytes. */
void debug_server_set_send_buffer_for_tests(int bytes);

#ifdef __cplusplus
}
#endif
#endif
