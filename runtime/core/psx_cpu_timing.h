/* Multiply/divide and GTE timing: ready cycles in CPUState and the stalls of
 * the instructions that read results. Generated code, the interpreter and
 * overlays call these around MULT/DIV, MFHI/MFLO and the COP2 transfers. */
#ifndef PSX_CPU_TIMING_H
#define PSX_CPU_TIMING_H

#include <stdint.h>

#include "include/psx_cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_DIV_LATENCY 37u

uint32_t psx_mult_latency_s(uint32_t rs);
uint32_t psx_mult_latency_u(uint32_t rs);
void psx_muldiv_set(CPUState* cpu, uint32_t latency);
void psx_muldiv_stall(CPUState* cpu);
uint32_t psx_gte_cmd_latency(uint32_t command);
void psx_gte_set(CPUState* cpu, uint32_t latency);
void psx_gte_stall(CPUState* cpu);
void psx_gte_read(CPUState* cpu, uint32_t rt);

#ifdef __cplusplus
}
#endif
#endif
