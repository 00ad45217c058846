/* Precise slices and the load/store shadow verifier. Slices interpret a
 * generated block instruction by instruction when an interrupt could become
 * deliverable inside it; the shadow trace records one run's bus traffic and
 * replays it against another. Called by generated code, the bus, exception
 * delivery, the fallback dispatcher, overlay shadow checks and the debugger. */
#ifndef KARVO_PSX_PRECISE_SLICE_H
#define KARVO_PSX_PRECISE_SLICE_H
#include <stddef.h>
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif

/* ---- precise slices ---- */
extern int g_psx_precise_slice; /* 1 = precise slices on */
extern int g_precise_mode;      /* 1 while a slice runs */
extern uint64_t g_slice_fired, g_slice_irq_taken;
extern int g_slice_entry_deliverable;
extern uint32_t g_slice_last_first_pc, g_slice_last_block, g_slice_last_first_insn;
extern uint32_t g_slice_last_istat, g_slice_last_imask, g_slice_last_sr, g_slice_last_committed;
extern uint32_t g_slice_exit_reason; /* 1 dispatchable, 2 unsupported, 3 call bail, 4 step limit */
extern uint32_t g_slice_exit_iter, g_slice_exit_want, g_slice_exit_pc, g_slice_exit_dispatchable;
extern uint32_t g_slice_exit_dirty, g_slice_exit_in_text;

void psx_precise_slice_init_from_env(void);
int psx_slice_block_impl(CPUState* cpu, uint32_t block_pc, uint32_t block_cycles, int force);
/* The run loop after an escape: a slice the escape left is over. */
void psx_precise_slice_reset_after_escape(void);
/* The end-of-run line "karvo runtime: [slice diag] ..." with the counters
 * above; returns its length (snprintf rules). */
int psx_slice_diag_format(char* buf, size_t cap);

/* ---- shadow trace ---- */
extern int g_ls_mode;            /* 0 off, 1 record, 2 replay */
extern int g_ls_replay_active;   /* a shadow replay runs */
extern int g_ls_suppress_record; /* nesting of accesses not to record */
extern int g_ls_dirty_observe;   /* block checker stays off while set */
#define LS_TRACE_MAX 65536u

typedef struct LsTraceEntry {
    uint8_t kind;     /* 0 read, 1 write */
    uint8_t size;     /* bytes */
    uint32_t address; /* guest address */
    uint32_t value;
} LsTraceEntry;

/* ls_suppress_begin / ls_suppress_end (defined in the module) are not declared
 * here: exception delivery keeps a file-local helper of the same name. */
int ls_shadow_record_begin(void);
int ls_shadow_record_end(uint32_t* entries, int* saw_exception);
int ls_shadow_replay_begin(void);
int ls_shadow_replay_end(uint32_t* position, uint32_t* kind, uint32_t* pc, uint32_t* address,
                         uint32_t* expected, uint32_t* actual);
void ls_shadow_abort(void);
void ls_shadow_record_unreplayable(void);
void ls_note_exception_entry(void);
uint32_t ls_read_hook(uint32_t address, uint32_t size, uint32_t value);
void ls_write_hook(uint32_t address, uint32_t size, uint32_t value);
void ls_set_current_pc(uint32_t pc); /* interpreter address shown with a mismatch */

/* function and block checkers */
void ls_func_enter(uint32_t address, CPUState* cpu);
void ls_func_exit(uint32_t address, CPUState* cpu, int result);
void ls_at_leader(CPUState* cpu, uint32_t address);
void ls_set_window(uint32_t first_frame, uint32_t last_frame);
void ls_func_set_window(uint32_t first_frame, uint32_t last_frame);
void ls_set_record_only(int flag);
void ls_func_set_record_only(int flag);
size_t ls_get_diverge_json(char* buf, size_t cap);
size_t ls_get_func_json(char* buf, size_t cap);

/* Tests only: everything back to the start-up state, switch caches dropped;
 * and the number of hook calls seen (reads, writes) since then. */
void psx_precise_slice_reset_for_tests(void);
void ls_hook_calls_for_tests(uint64_t* reads, uint64_t* writes);

#ifdef __cplusplus
}
#endif
#endif
