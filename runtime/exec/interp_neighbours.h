/* Neighbours of the fallback dispatcher and interpreter that other modules
 * define (overlay loader, precise slices, traces, kernel bless, mod runtime,
 * precision geometry), plus what the dirty_ram_* files share. */
#ifndef KARVO_INTERP_NEIGHBOURS_H
#define KARVO_INTERP_NEIGHBOURS_H
#include <stdint.h>
#include "mods/mod_runtime_hooks.h"
#include "psx_cpu_state.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/kernel_patch_ranges.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/psx_precise_slice.h"
#include "runtime/exec/psx_segment_miss.h"
#include "runtime/gpu/pgxp.h"
#ifdef __cplusplus
extern "C" {
#endif

/* shared between the dirty_ram_* files */
extern uint64_t s_last_dirty_irq_pump_insns;
extern uint32_t s_span_lo, s_span_hi;
void dirty_ram_guard_reset_for_tests(void);
void interp_hook_sites_reset_for_tests(void);
/* Interpreter hook-site steps (interp_hook_sites.cpp). */
void interp_clamp_apply(CPUState* cpu, uint32_t address, uint32_t word);
int interp_ws_backdrop(CPUState* cpu, uint32_t address, uint32_t word);
int interp_ws_bltz_auto(uint32_t address);

#ifdef __cplusplus
}
#endif
#endif
