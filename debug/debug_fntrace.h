/* Function-trace and dispatch commands of the debug server: the dispatcher's
 * armed function trace, dispatch tail and stack-domain ring, the server's
 * own function entry and exit rings with their address filter and
 * call-stack counters, the dispatch statistics, the segment-alias misses and
 * the unknown-dispatch log. Emulation thread only.
 *
 * The entry ring is debug_freeze's s_fn_entry; the exit ring is the core's
 * DEBUG_RING_FN_EXIT (slots allocated on first use after init). Nothing in
 * the runtime appends to either yet; tests fill them through the pushes. */
#ifndef KARVO_DEBUG_FNTRACE_H
#define KARVO_DEBUG_FNTRACE_H
#include <stdint.h>
#include "debug/debug_freeze.h"
#ifdef __cplusplus
extern "C" {
#endif

#define DEBUG_FN_EXIT_SLOTS 262144u
#define DEBUG_DISPATCH_UNIQUE_SLOTS 4096u

/* One function return as the exit ring keeps it. */
typedef struct FnExitRecord {
    uint64_t seq, entry_seq;
    uint32_t func, v0, v1, depth, frame;
} FnExitRecord;

/* The call-stack counters fn_stats reports and fn_clear zeroes. */
typedef struct DebugFnCallCounters {
    int stack_top;
    uint64_t unmatched_returns, stack_overflows, tail_calls;
    uint64_t direct_seen, direct_no_cpu, direct_filtered;
} DebugFnCallCounters;

/* The entry and exit address filter; fn_filter and PSX_FN_FILTER set it. */
typedef struct DebugFnFilter {
    uint32_t lo, hi;
    int active;
} DebugFnFilter;

/* Start-up: zeroes the call-stack counters and takes the filter from the
 * init switches (PSX_FN_FILTER). The handlers also do this on their own the
 * first time they run after an init, so calling it is optional. */
void debug_fntrace_init(void);

/* Current state (after the init catch-up above). */
DebugFnCallCounters* debug_fn_call_counters(void);
const DebugFnFilter* debug_fn_filter(void);

/* Appends a record to the entry or exit ring, its seq set here; 0 when the
 * ring does not exist (before init) or could not be allocated. */
int debug_fn_entry_push(const FnEntryRecord* record);
int debug_fn_exit_push(const FnExitRecord* record);

/* The dispatch-address table that dispatch_check probes. Nothing in the
 * runtime adds to it yet. Answers 0 for address 0 or a full table. */
int debug_dispatch_address_add(uint32_t addr);
void debug_dispatch_address_clear(void);

void handle_fntrace_arm(int id, const char* line);
void handle_fntrace_arm_clear(int id, const char* line);
void handle_fntrace_armed(int id, const char* line);
void handle_fntrace_clear(int id, const char* line);
void handle_fntrace_dump(int id, const char* line);
void handle_fn_filter(int id, const char* line);
void handle_fn_disable(int id, const char* line);
void handle_fn_clear(int id, const char* line);
void handle_fn_stats(int id, const char* line);
void handle_fn_entry_dump(int id, const char* line);
void handle_fn_exit_dump(int id, const char* line);
void handle_fn_entry_tail(int id, const char* line);
void handle_disp_ring(int id, const char* line);
void handle_sp_ring(int id, const char* line);
void handle_dispatch_stats(int id, const char* line);
void handle_dispatch_check(int id, const char* line);
void handle_dispatch_tail(int id, const char* line);
void handle_segment_misses(int id, const char* line);
void handle_unknown_dispatch_log(int id, const char* line);

#ifdef __cplusplus
}
#endif
#endif
