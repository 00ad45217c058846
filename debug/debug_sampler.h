/* Phase sampler: a background thread that wakes about every millisecond,
 * asks which kind of code the emulation thread runs (interpreter, native
 * overlay code, precompiled game code, GPU work) and whether a guest
 * exception handler is active, and counts the answers in 64 one-second
 * buckets plus two hot-address tables. Started only by the server's start-up.
 *
 * Design notes:
 * - The sampler is the only writer; readers (the phase commands, on the
 *   emulation thread) may see a bucket in the middle of its reset.
 * - Every counter is a relaxed atomic: no lock, no allocation, and the
 *   emulation thread is touched only through single-word reads.
 * - Bucket i holds second s when its stamp is s and i = s mod 64. */
#ifndef KARVO_DEBUG_SAMPLER_H
#define KARVO_DEBUG_SAMPLER_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

#define DEBUG_PHASE_BUCKETS 64
#define DEBUG_PHASE_HOT_SLOTS 4096
#define DEBUG_PHASE_HOT_PROBES 16

enum {
    DEBUG_PHASE_INTERP = 1, /* the RAM interpreter */
    DEBUG_PHASE_NATIVE = 2, /* native overlay code */
    DEBUG_PHASE_STATIC = 3, /* precompiled game code */
    DEBUG_PHASE_GPU = 4     /* GPU work */
};

/* What a pass asks; tests replace it. Every slot is required. */
typedef struct DebugPhaseSource {
    int (*phase)(void* user);              /* 1 to 4, other values none of these */
    uint32_t (*native_fn)(void* user);     /* native overlay function running, 0 none */
    uint32_t (*last_fn_entry)(void* user); /* last precompiled function entered, 0 none */
    int (*in_exception)(void* user);       /* nonzero inside a guest exception handler */
    void* user;
} DebugPhaseSource;

typedef struct DebugPhaseBucket {
    uint64_t sec; /* the second it holds: host milliseconds / 1,000 */
    uint32_t total, interp, native, precompiled, gpu, exc;
} DebugPhaseBucket;

typedef struct DebugPhaseTotals {
    uint64_t samples_all, interp_all;
    uint64_t native_total, native_drops; /* phase-2 samples; those with no hot entry */
    uint64_t static_total, static_drops; /* phase-3 samples; those with no hot entry */
} DebugPhaseTotals;

enum { DEBUG_PHASE_HOT_NATIVE = 0, DEBUG_PHASE_HOT_STATIC = 1 };

/* Starts the thread once ("psx-dbg-phase"); later calls do nothing. Answers
 * 1 when it runs, 0 when it could not be started. */
int debug_sampler_start(void);

/* Host milliseconds the buckets are stamped by (monotonic, from the
 * platform clock, which tests may replace). */
uint64_t debug_sampler_now_ms(void);

/* One pass without its sleep, at host millisecond `now_ms`. */
void debug_sampler_sample(uint64_t now_ms);

/* The source the passes ask; null restores the emulation's own. */
void debug_sampler_set_source(const DebugPhaseSource* source);

void debug_sampler_bucket(int index, DebugPhaseBucket* out); /* index mod 64 */
void debug_sampler_totals(DebugPhaseTotals* out);
/* Entry `index` of a hot table (DEBUG_PHASE_HOT_*): its address (0 = free) and samples. */
uint32_t debug_sampler_hot_entry(int table, int index, uint64_t* samples);

/* Tests: ends the thread (the program never does) and zeroes every counter. */
void debug_sampler_stop(void);
void debug_sampler_reset(void);

#ifdef __cplusplus
}
#endif
#endif
