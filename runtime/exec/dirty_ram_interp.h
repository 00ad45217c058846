/* Fallback dispatcher, code-validity guard and interpreter state. Stand-ins
 * until guest code execution's interpreter lands. Called by the BIOS
 * dispatcher, exception delivery and the run loop. */
#ifndef KARVO_DIRTY_RAM_INTERP_H
#define KARVO_DIRTY_RAM_INTERP_H
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif
extern int g_dirty_interp_active;        /* 1 while the fallback dispatcher runs */
extern uint32_t g_dirty_safe_resume_pc;  /* interpreter resume latch, 0 = none */
extern uint32_t g_cosim_dirty_pump_site; /* its site kind, 0 = none */
extern int g_exec_phase;                 /* 1 interp, 2 overlay, 3 game native, 4 GPU */
int dirty_ram_dispatch(CPUState* cpu, uint32_t pc, uint32_t stop);
int dirty_ram_text_native_ok(uint32_t phys);
int dirty_ram_interp_is_active(void);
/* Generated game dispatch unit (weak here: absent without a title unit). */
int psx_game_address_in_text(uint32_t pc);
int psx_game_text_native_ok(uint32_t address);
#ifdef __cplusplus
}
#endif
#endif
