/* Neighbours of the fallback dispatcher and interpreter that other modules
 * define (overlay loader, precise slices, traces, kernel bless, mod runtime,
 * precision geometry). Internal to dirty_ram_*: referenced weakly, so a
 * neighbour not yet in the program reads as absent (null) and is skipped. */
#ifndef KARVO_INTERP_NEIGHBOURS_H
#define KARVO_INTERP_NEIGHBOURS_H
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif
#define KARVO_WEAK __attribute__((weak))

/* kernel bless */
KARVO_WEAK void psx_kernel_bless_note_range(uint32_t address, uint32_t length);
KARVO_WEAK void psx_kernel_bless_resync_after_restore(void);
KARVO_WEAK int psx_kernel_patch_range_ends_at(uint32_t address);
/* overlay loader */
KARVO_WEAK int overlay_loader_dispatch(CPUState* cpu, uint32_t address);
KARVO_WEAK int overlay_loader_call_native(CPUState* cpu, uint32_t target);
KARVO_WEAK int overlay_loader_is_candidate(uint32_t phys);
KARVO_WEAK int overlay_fp_enabled(void);
KARVO_WEAK void overlay_regs_snap(uint32_t* snapshot34, const CPUState* cpu);
KARVO_WEAK uint32_t overlay_fp_log(uint32_t address, const uint32_t* snapshot34, const CPUState* cpu,
                                   int native);
KARVO_WEAK uint32_t psx_overlay_resident_crc_at(uint32_t phys, uint8_t* flag);
KARVO_WEAK void overlay_loader_resync_validation_after_restore(void);
void overlay_loader_note_code_write(uint32_t offset, uint32_t size);
/* precise slices, traces, segment misses */
KARVO_WEAK extern int g_precise_mode;
KARVO_WEAK void ls_func_enter(uint32_t address, CPUState* cpu);
KARVO_WEAK void ls_func_exit(uint32_t address, CPUState* cpu, int result);
KARVO_WEAK void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t address);
KARVO_WEAK uint32_t psx_segment_miss_note(uint32_t address, int (*entry_test)(uint32_t), uint32_t ra,
                                          uint32_t sp, uint32_t frame);
/* mod runtime */
KARVO_WEAK extern uint32_t g_psx_mod_function_entry_hooks;
KARVO_WEAK extern uint32_t g_psx_mod_instruction_hooks;
KARVO_WEAK int psx_mod_function_entry(CPUState* cpu, uint32_t pc);
KARVO_WEAK void psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word);
/* load acceleration */
KARVO_WEAK int psx_vsync_query_hle_try(CPUState* cpu, uint32_t address);
/* precision geometry */
KARVO_WEAK void psx_pgxp_alu(CPUState* cpu, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
KARVO_WEAK void psx_pgxp_muldiv(CPUState* cpu, uint32_t word, uint32_t hi, uint32_t lo, uint32_t rs,
                                uint32_t rt);
KARVO_WEAK void psx_pgxp_load(CPUState* cpu, uint32_t word, uint32_t address, uint32_t value);
KARVO_WEAK void psx_pgxp_store(CPUState* cpu, uint32_t word, uint32_t address, uint32_t value);
KARVO_WEAK void psx_pgxp_cop2(CPUState* cpu, uint32_t word, uint32_t value, uint32_t address);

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
