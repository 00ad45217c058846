/* Timed loads and the load delay: the slow paths of LW/LH/LB, the timing-only
 * word load and LWC2. Generated code's inline RAM loads fall back here; the
 * interpreter, overlays, load acceleration and LWL/LWR use them directly. */
#ifndef PSX_LOADS_H
#define PSX_LOADS_H

#include <stdint.h>

#include "include/psx_cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int g_psx_load_delay; /* -1 until PSX_LOAD_DELAY is read */

int psx_load_delay_enabled(void);
uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t src_mask);
uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t src_mask);
uint32_t(psx_cyc_load_byte)(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t src_mask);
void psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t src_mask);
uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t addr);

/* Access time in cycles of a load of width bytes (1, 2, 4; 0 = LWC2). */
uint32_t psx_load_access_time(uint32_t addr, uint32_t width);
/* Tests only: re-read PSX_LOAD_DELAY, PSX_MMIO_WAIT and PSX_POLL_PROOF. */
void psx_loads_reset_switches_for_tests(void);

#ifdef __cplusplus
}
#endif
#endif
