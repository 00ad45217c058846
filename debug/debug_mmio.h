/* MMIO access traces of the debug server: the MMIO trace ring and the MMIO
 * read-trace ring (records of guest I/O-register accesses with a CPU and
 * interrupt snapshot), the read trace's list of armed physical ranges, and
 * the commands that arm, list, dump, count and clear them. Emulation thread
 * only.
 *
 * Both rings are the core's (DEBUG_RING_MMIO_TRACE, DEBUG_RING_MMIO_RTRACE;
 * slots allocated on first use after init). While the server runs, the bus
 * hook debug_server_trace_mmio_read appends reads that fall in an armed
 * range to the read trace; nothing appends to the MMIO trace. */
#ifndef KARVO_DEBUG_MMIO_H
#define KARVO_DEBUG_MMIO_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

#define DEBUG_MMIO_TRACE_SLOTS 262144u
#define DEBUG_MMIO_RTRACE_MAX_RANGES 8

/* One I/O-register access; the wire format of both dumps. */
typedef struct MmioTraceRecord {
    uint64_t seq;    /* the record's number; slot = seq mod 262,144 */
    uint32_t addr;   /* physical register address as the bus passed it */
    uint32_t val;    /* value read or written */
    uint32_t func;   /* guest function running (g_debug_current_func_addr) */
    uint32_t pc;     /* guest PC of the latest store (g_debug_last_store_pc) */
    uint32_t cpu_pc; /* the context's pc field */
    uint32_t ra, sp; /* r31, r29 */
    uint32_t a0, a1, a2, a3;
    uint32_t sr;     /* COP0 status */
    uint32_t epc;    /* COP0 EPC */
    uint32_t i_stat; /* interrupt status at the access */
    uint32_t i_mask; /* interrupt mask at the access */
    uint32_t frame;  /* low 32 bits of s_frame_count */
    uint8_t w;       /* access width in bytes */
} MmioTraceRecord;
#ifdef __cplusplus
static_assert(sizeof(MmioTraceRecord) == 80, "MmioTraceRecord");
#endif

/* A read-trace range, physical [lo, hi), both masked to 29 bits. */
typedef struct MmioRange {
    uint32_t lo, hi;
} MmioRange;

/* Start-up (from debug_server_init, after its switches are set): the range
 * list becomes init's two defaults and the read recorder goes live. The
 * handlers also catch up on an init they were not told about. */
void debug_mmio_init(void);

/* The read trace's ranges in slot order; *count gets 0..8. */
const MmioRange* debug_mmio_rtrace_ranges(int* count);

/* Appends one record to the read trace when the server runs, no command is
 * running and phys lies in an armed range (the bus hook's slow path). */
void debug_mmio_rtrace_record(uint32_t phys, uint32_t value, uint32_t width);

/* Tests only: back to the state before any init (no ranges, recorder off). */
void debug_mmio_reset_for_tests(void);

void handle_rtrace_arm(int id, const char* line);
void handle_rtrace_ranges(int id, const char* line);
void handle_rtrace_dump(int id, const char* line);
void handle_rtrace_stats(int id, const char* line);
void handle_rtrace_clear(int id, const char* line);
void handle_mmio_dump(int id, const char* line);
void handle_mmio_clear(int id, const char* line);

#ifdef __cplusplus
}
#endif
#endif
