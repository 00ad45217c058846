/* Precise slices and the load/store shadow verifier. Stand-ins until guest
 * code execution's precise slices land. Called by generated code, the bus and
 * exception delivery. */
#ifndef KARVO_PSX_PRECISE_SLICE_H
#define KARVO_PSX_PRECISE_SLICE_H
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif
extern int g_psx_precise_slice;  /* 1 = precise slices on */
extern int g_ls_mode;            /* 0 off, 1 record, 2 replay */
extern int g_ls_replay_active;   /* a shadow replay runs */
extern int g_ls_suppress_record; /* nesting of accesses not to record */
int psx_slice_block_impl(CPUState* cpu, uint32_t block_pc, uint32_t block_cycles, int force);
void ls_note_exception_entry(void);
#ifdef __cplusplus
}
#endif
#endif
