/* Creation of the one CPU context and the globals of the native guest function
 * contract. Start-up creates the context through psx_cpu_state_create; generated
 * code writes the contract globals. */
#ifndef KARVO_PSX_CPU_H
#define KARVO_PSX_CPU_H

#include <stdint.h>

#include "psx_cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_RESET_VECTOR 0xBFC00000u
#define PSX_SR_BEV 0x00400000u

extern uint32_t g_psx_last_fn_entry;
extern uint32_t g_debug_last_store_pc;

/* Zeroes the record, pending_load 32, resets the instruction cache, installs
 * the six bus functions, pc = reset vector, SR = BEV. */
void psx_cpu_state_create(CPUState* cpu);
/* Hands &SR to the bus and &Cause to the interrupt controller and logs the start PC. */
void psx_cpu_state_attach(CPUState* cpu);

#ifdef __cplusplus
}
#endif
#endif
