/* Freeze-report writers: the freeze dump asks for eight trace rings, and
 * each writer prints one JSON array of the newest records, oldest first, to
 * the open file ("[]" when the ring was never allocated or holds nothing).
 * Also the storage of the rings they read that no other debug module owns:
 * the write traces, the function-entry ring and the thread and restore
 * traces. The server's start-up allocates the heap rings; the trace families
 * fill them.
 *
 * Design notes:
 * - Readers take no lock: the dump may run on the heartbeat thread while the
 *   emulation thread is stuck mid-write. The sequence-matched writers drop
 *   a slot whose stored number is not the one asked for.
 * - Each record is one formatted write to the file; no intermediate buffer. */
#ifndef KARVO_DEBUG_FREEZE_H
#define KARVO_DEBUG_FREEZE_H
#include <stdint.h>
#include <stdio.h>
#ifdef __cplusplus
extern "C" {
#endif

#define DEBUG_WTRACE_SLOTS 262144u
#define DEBUG_WTRACE_ALL_SLOTS 4194304u
#define DEBUG_FN_ENTRY_SLOTS 262144u
#define DEBUG_THREAD_TRACE_SLOTS 65536u
#define DEBUG_RESTORE_TRACE_SLOTS 65536u

/* One guest store seen by the main (and boot) write trace. */
typedef struct WtraceRecord {
    uint64_t seq;
    uint32_t addr;      /* physical */
    uint32_t old_value; /* word before the store */
    uint32_t new_value; /* value stored */
    uint32_t ra, func, pc, cpu_pc, sp;
    uint32_t v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3, s4, s5;
    uint32_t frame;
    uint8_t w;     /* access width in bytes */
    int8_t dma_ch; /* DMA channel of a DMA store, else -1 */
} WtraceRecord;

typedef struct WtraceAllRecord {
    uint64_t seq;
    uint32_t addr, new_value, pc, ra, frame;
    uint8_t w;
} WtraceAllRecord;

typedef struct FnEntryRecord {
    uint64_t seq, exit_seq;
    uint32_t func, ra, a0, a1, a2, a3, t1, s0, s1, s2, s3, depth, frame;
} FnEntryRecord;

typedef struct ThreadTraceRecord {
    uint64_t seq;
    uint32_t kind; /* thread-event kind, named by debug_thread_kind_name */
    uint32_t current_tcb, target_tcb, current_state, target_state, current_ptr, target_pc;
    uint32_t func, store_pc, ra, sp, a0, a1, a2, a3, s0, s1, s2, s3, sr, epc;
    uint32_t saved_a0, saved_a1, saved_a2, saved_a3, saved_s0, saved_s1, saved_s2, saved_s3;
    uint32_t saved_sp, saved_ra, saved_pc, saved_sr;
    uint32_t task_ptr, task_state, task_mode, task_submode;
    uint32_t istat, imask, frame;
    uint8_t in_exc;
} ThreadTraceRecord;

typedef struct RestoreTraceRecord {
    uint64_t seq;
    uint32_t kind; /* 1 restore_escape, 2 rfe_escape, 3 restore_resume, 4 rfe_resume */
    uint32_t jmp, target, cpu_pc, func, store_pc, byte_seq, ra, sp;
    uint32_t v0, v1, a0, a1, a2, a3, s0, s1, sr, epc, istat, imask, frame;
    uint8_t in_exc;
} RestoreTraceRecord;

/* The interpreter's latest dirty-block record, a one-record log. */
typedef struct DirtyBlockLogRecord {
    uint64_t seq;
    uint32_t target, ra, a0, a1, a2, a3, t0, t1, sp, frame;
} DirtyBlockLogRecord;
extern DirtyBlockLogRecord g_dirty_ram_block_log;
extern uint64_t g_dirty_ram_block_log_seq; /* records ever written */

/* Ring state shared by the debug server's modules. Heap rings are null until
 * the start-up allocates them; head is the slot the next record goes to. */
extern WtraceRecord* s_wtrace;
extern uint64_t s_wtrace_seq;
extern uint32_t s_wtrace_head;
extern WtraceAllRecord* s_wtrace_all;
extern uint64_t s_wtrace_all_seq;
extern uint32_t s_wtrace_all_head;
extern FnEntryRecord* s_fn_entry; /* slot = seq mod 262,144 */
extern uint64_t s_fn_entry_seq;
extern ThreadTraceRecord s_thread_trace[DEBUG_THREAD_TRACE_SLOTS];
extern uint64_t s_thread_trace_seq;
extern RestoreTraceRecord s_restore_trace[DEBUG_RESTORE_TRACE_SLOTS];
extern uint64_t s_restore_trace_seq;

/* Start-up: allocates the three heap rings zero-filled when missing (pages
 * never written cost nothing) and resets their heads and counts. Answers 0
 * when an allocation failed (that ring stays null). */
int debug_freeze_rings_setup(void);

const char* debug_thread_kind_name(uint32_t kind);
const char* debug_restore_kind_name(uint32_t kind);

/* The writers, in the freeze dump's order. A null file writes nothing. */
void debug_server_freeze_dump_wtrace_all_json(FILE* file, unsigned max);
void debug_server_freeze_dump_wtrace_json(FILE* file, unsigned max);
void debug_server_freeze_dump_frame_history_json(FILE* file, unsigned max);
void debug_server_freeze_dump_sio_pc_json(FILE* file, unsigned max);
void debug_server_freeze_dump_thread_trace_json(FILE* file, unsigned max);
void debug_server_freeze_dump_restore_trace_json(FILE* file, unsigned max);
void debug_server_freeze_dump_fn_entry_json(FILE* file, unsigned max);
void debug_server_freeze_dump_dirty_block_json(FILE* file, unsigned max);

#ifdef __cplusplus
}
#endif
#endif
