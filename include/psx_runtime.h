/* Runtime entry points and globals that generated native guest code calls and
 * reads (the native guest function contract). The guest machine core defines
 * them; generated units, overlay libraries and BIOS modules include this. */
#ifndef PSX_RUNTIME_H
#define PSX_RUNTIME_H

#include <stdint.h>

#include "psx_cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Globals of the contract; main thread only. */
extern uint32_t g_psx_last_fn_entry;    /* guest entry of the native function entered last */
extern uint32_t g_debug_last_store_pc;  /* guest PC of the most recent store */
extern int32_t g_psx_cyc_bb_defer;      /* native-function nesting depth, >= 0 */
extern int g_psx_precise_slice;         /* 1 = precise slices on */
extern uint8_t* g_psx_ram;              /* main RAM, 8 MiB buffer */
extern uint32_t g_psx_ram_mask;         /* 0x1FFFFF (2 MiB) or 0x7FFFFF (8 MiB) */
extern uint64_t psx_cycle_count;        /* committed guest time, CPU cycles */
extern uint64_t psx_next_service_cycle; /* device deadline, CPU cycles; 0 = service at next commit */

/* Instruction fetch timing at block starts and cache-line crossings. */
void psx_icache_fetch(CPUState* cpu, uint32_t pc);
/* 1 when the block was interpreted and cpu->pc holds the continuation. */
int psx_slice_block_impl(CPUState* cpu, uint32_t block_pc, uint32_t block_cycles, int force);
/* Block-end interrupt check with the guest PC that runs next. */
void psx_check_interrupts_at(CPUState* cpu, uint32_t next_pc);

/* Device servicing once the deadline is reached. */
void psx_devices_service_to_now(void);
void psx_advance_cycles_slow(uint32_t n);

/* Timed loads and the load delay. */
int psx_load_delay_enabled(void);
uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t src_mask);
uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t src_mask);
uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t src_mask);
uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t addr);

/* Multiply/divide and GTE timing. */
void psx_muldiv_set(CPUState* cpu, uint32_t latency);
void psx_muldiv_stall(CPUState* cpu);
uint32_t psx_mult_latency_s(uint32_t rs);
uint32_t psx_mult_latency_u(uint32_t rs);
void psx_gte_stall(CPUState* cpu);
void psx_gte_read(CPUState* cpu, uint32_t rt);

/* GTE commands and register moves. */
void gte_execute(CPUState* cpu, uint32_t command);
uint32_t gte_read_data(CPUState* cpu, uint32_t reg);
void gte_write_data(CPUState* cpu, uint32_t reg, uint32_t value);
uint32_t gte_read_ctrl(CPUState* cpu, uint32_t reg);
void gte_write_ctrl(CPUState* cpu, uint32_t reg, uint32_t value);
/* SWC2 notice to the precision shadow, after the store. */
void gte_precision_store_word(uint32_t address, uint32_t gte_reg);

/* 1 when the compiled game function at address may still run natively. */
int psx_game_text_native_ok(uint32_t address);

/* SYSCALL: 0 = completed, continue; 1 = control transferred, return. */
int psx_syscall(CPUState* cpu, uint32_t code);
/* Traps: the first three report and end the run; unknown dispatch may continue. */
__attribute__((noreturn)) void psx_break(CPUState* cpu, uint32_t code, uint32_t pc);
__attribute__((noreturn)) void psx_arith_overflow(CPUState* cpu);
__attribute__((noreturn)) void psx_unaligned_access(CPUState* cpu, uint32_t address, uint32_t pc);
void psx_unknown_dispatch(CPUState* cpu, uint32_t target, uint32_t phys_target);

/* Exception return (after the RFE status pop) and context abandonment. */
int psx_rfe_mark_escape(void);
int psx_restore_state_escape(void);

#ifdef __cplusplus
}
#endif

#endif
