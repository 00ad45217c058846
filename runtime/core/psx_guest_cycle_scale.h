/* Guest cycle scale (CPU cycles count 1/n on the guest clock) with its mod
 * gate and RAM conditions, and the idle-skip detector. The clock's charge
 * paths read the multiplier; start-up, mods and the VBlank configure it. */
#ifndef PSX_GUEST_CYCLE_SCALE_H
#define PSX_GUEST_CYCLE_SCALE_H

#include <stdint.h>

#include "include/psx_cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

extern uint32_t g_psx_gcs_recip_q16; /* 16.16 multiplier, 0x10000 = 1:1 */
extern uint32_t g_psx_gcs_frac;      /* remainder of scaled charges, low 16 bits */
extern int32_t g_idle_skip_enabled;  /* -1 until read */
extern int g_idle_note_suppress;
/* 1 while the check at the kernel's wait-loop head notes it: the detector
 * works there even with the switch off, since skipping rounds that change
 * nothing but time keeps guest timing exact. */
extern int g_idle_kernel_wait;
/* Block-end check of generated code entering that loop head. */
void psx_check_interrupts_kernel_wait(CPUState* cpu, uint32_t next_pc);
extern uint64_t g_idle_skip_count;        /* skips taken */
extern uint64_t g_idle_skip_cycles;       /* guest cycles skipped */
extern uint32_t g_idle_skip_last_pc;      /* loop PC of the last skip */
extern uint32_t g_idle_skip_last_quantum; /* its cycles per iteration */

typedef struct PsxGcsSnapshot {
    uint32_t frac;          /* fractional remainder */
    uint32_t mod_gate_open; /* mod gate */
    uint32_t ram_gate_open; /* all RAM conditions held */
} PsxGcsSnapshot;

typedef uint32_t (*psx_gcs_ram_reader_fn)(uint32_t address, uint32_t width);

void psx_guest_cycle_scale_set(uint32_t n);
void psx_guest_cycle_scale_set_gated(int gated);
void psx_mod_set_guest_cycle_scale_gate(int open);
uint32_t psx_guest_cycle_scale_gate_open(int open);
void psx_guest_cycle_scale_set_ram_reader(psx_gcs_ram_reader_fn reader);
int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t width, uint32_t mask, uint32_t value);
void psx_guest_cycle_scale_ram_gate_clear(void);
void psx_guest_cycle_scale_vblank(void);
void psx_guest_cycle_scale_snapshot(PsxGcsSnapshot* out);
void psx_guest_cycle_scale_restore(const PsxGcsSnapshot* in);
uint32_t psx_guest_cycle_scale_config(void);
uint32_t psx_guest_cycle_scale(void);
uint32_t psx_mod_guest_cycle_scale(void);
/* Re-derives the scale in force from the configuration and both gates. */
void psx_guest_cycle_scale_rederive(void);

int psx_idle_skip_is_enabled(void);
/* The switch alone (PSX_IDLE_SKIP until set), without the netplay and
 * self-check gates: 0 or 1. */
int psx_idle_skip_switch(void);
void psx_idle_note_check(CPUState* cpu, uint32_t pc);
uint32_t psx_idle_cycles_to_next_observable_event(void);
/* State load: candidate dropped, last cycle = the restored clock. */
void psx_idle_skip_reset_detector(uint64_t cycle);
/* The next cycle at which the device service opens or closes the
 * detector's watch window (psx_idle_window_tick). */
extern uint64_t g_idle_window_at;
void psx_idle_window_tick(void);

#ifdef __cplusplus
}
#endif
#endif
