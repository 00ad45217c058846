/* Profiling commands of the debug server: phase shares over the last
 * seconds and the hottest addresses per phase (from the phase sampler), the
 * guest-cycle profile (header, CSV file, aggregation by one field), the
 * starvation ring and, through the hooks module, the call-stack profile.
 * Emulation thread only; the sampler's counters are read as it writes them. */
#ifndef KARVO_DEBUG_PROFILE_H
#define KARVO_DEBUG_PROFILE_H
#include <stdint.h>

#include "state/guest_cycle_profile.h"
#ifdef __cplusplus
extern "C" {
#endif

#define DEBUG_STARV_MATCH_MAX 2048u
#define DEBUG_GCP_AGG_SLOTS 16384u
#define DEBUG_GCP_AGG_PROBES 64u

/* One starvation record as starv_ring prints it (what starvation_ring_get fills). */
typedef struct DebugStarvRecord {
    uint64_t seq, cyc, us;
    uint32_t func, store_pc;
    uint8_t kind, in_exc;
} DebugStarvRecord;

/* Where the guest-cycle profile and the starvation ring are read from; null
 * restores the runtime's own stores (tests fill their own). */
typedef struct DebugGcpSource {
    uint32_t (*period)(void);
    uint64_t (*total)(void);
    uint64_t (*capacity)(void);
    int (*get)(uint64_t seq, GcpSample* out);
    int (*write_csv)(const char* path, uint32_t first_frame, uint32_t last_frame, uint64_t* rows,
                     uint64_t* weight);
} DebugGcpSource;
void debug_profile_set_gcp_source(const DebugGcpSource* source);

typedef struct DebugStarvSource {
    uint64_t (*total)(void);
    int (*get)(uint64_t seq, void* out); /* fills a DebugStarvRecord */
} DebugStarvSource;
void debug_profile_set_starv_source(const DebugStarvSource* source);

void handle_phase_profile(int id, const char* line);
void handle_phase_hot(int id, const char* line);
void handle_gcp_ring(int id, const char* line);
void handle_starv_ring(int id, const char* line);
/* ce_profile is answered by handle_ce_profile in debug/debug_hooks.h. */

#ifdef __cplusplus
}
#endif
#endif
