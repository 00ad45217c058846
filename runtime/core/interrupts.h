/* Interrupt controller link and exception delivery: I_STAT/I_MASK -> Cause IP2,
 * the VBlank point, the SPU sample event, the block-end interrupt check and the
 * nested guest exception handler run. Called by generated code (block ends),
 * the bus (register writes), the device scheduler, dispatchers and start-up. */
#ifndef KARVO_INTERRUPTS_H
#define KARVO_INTERRUPTS_H

#include <stdint.h>

#include "psx_cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_EXC_SENTINEL 0x80000048u
#define PSX_SPU_SAMPLE_CYCLES 768u

/* Controller and clock. */
void psx_irq_set_cause_ptr(uint32_t* cause);
void psx_irq_refresh_cause_ip2(void);
void psx_irq_raise(uint32_t bit, uint32_t source);
void interrupts_advance_cycles(uint32_t n);
void interrupts_service_scheduled_events(void);
/* Whether the serial port moved since the last service noted it (the next
 * service stamps the cycle of that progress). */
int interrupts_sio_progress_unnoted(void);
uint32_t interrupts_cycles_to_vblank(void);
/* A due VBlank that a memory-card transfer holds back: the cycles until it
 * is raised if the port makes no more progress (at least 1); 0 when none is
 * held that way. */
uint32_t interrupts_vblank_card_hold_cycles(void);
uint32_t interrupts_get_cycles_since_vblank(void);
void interrupts_set_cycles_since_vblank(uint32_t v);
uint32_t cycles_to_next_event(void); /* 0xFFFFFFFF = none */
typedef void (*psx_midframe_audio_pump_fn)(void);
void psx_set_midframe_audio_pump(psx_midframe_audio_pump_fn pump);
uint32_t psx_spu_sample_event_cycles_to_next(void); /* 0xFFFFFFFF = off */
void psx_spu_sample_event_service(void);
void interrupts_init(void);
void interrupts_resync_after_restore(void);
/* Host polls at every interrupt check until nothing is queued (savestate
 * requests, armed rewind captures call it). */
void psx_irq_want_poll(void);

/* Interrupt check and exceptions. */
void psx_check_interrupts(CPUState* cpu);
void(psx_check_interrupts_at)(CPUState* cpu, uint32_t next_pc);
void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t pc);
int psx_interrupts_checked_at_current_cycle(uint32_t pc);
/* What that test compares: guest time and PC of the last recorded check. */
typedef struct PsxIrqLastCheck {
    uint64_t cycle;
    uint32_t pc;
} PsxIrqLastCheck;
extern PsxIrqLastCheck g_psx_irq_last_check;
int psx_interrupt_delivery_needed(CPUState* cpu);
int psx_rfe_mark_escape(void);
void psx_rfe_escape_check(CPUState* cpu);
__attribute__((noreturn)) void psx_exception_longjmp(void);
int psx_restore_state_escape(void);
void psx_irq_arm_compiled_resume_pc(uint32_t pc);
/* After a state load, at its resume PC: what remained of the interrupt check
 * whose poll took the state, i.e. the delivery of an interrupt pending and
 * enabled then (no polls). Without it the resumed code would run once more
 * before the delivery, a shift that a guest cycle scale other than 1 turns
 * into a different timeline. */
void psx_irq_deliver_at_restored_check(CPUState* cpu, uint32_t pc);
int psx_get_in_exception(void);
uint64_t psx_exception_setjmp_epoch(void);
void psx_snapshot_host_call_begin(void);
int psx_snapshot_host_call_end(void);
void psx_snapshot_host_call_reset(void);
int psx_snapshot_host_call_depth(void);
void psx_snapshot_host_call_restore(int depth);
int psx_irq_resume_context_snapshot_safe_at(uint32_t pc);
uint32_t psx_irq_resume_context_snapshot_site(void);
uint32_t psx_irq_resume_context_snapshot_pc(void);

/* Exception state shared with the kernel-call module. */
extern int g_exc_escape_reason;  /* 0 none, 1 RFE, 2 ChangeThread, 3 sentinel EPC */
extern int g_rfe_escape_pending; /* an RFE ran; the unwind is due */
extern uint32_t g_exception_real_epc;
extern uint64_t g_exc_setjmp_epoch;
extern void* g_exception_owner_fiber;   /* PsxFiber of the handler's owner */
extern int g_pending_exception_longjmp; /* unwind code waiting on the owner fiber */
extern uint64_t g_psx_bail_anomaly;
/* Carries out an unwind to the delivery point with code (1 or 2) on this fiber. */
__attribute__((noreturn)) void psx_exception_unwind_now(int code);

/* Diagnostics. */
uint32_t psx_last_irq_check_pc(void);
uint32_t psx_compiled_irq_resume_pc(void);
uint64_t psx_last_irq_check_cycle(void);
uint64_t psx_interrupt_total_checks(void);
uint32_t psx_interrupt_fast_maintenance(void);
void psx_get_freeze_diag(uint64_t* total_checks, uint32_t* dispatch_count, int* in_exception,
                         uint64_t* cooldown_left, uint64_t* exc_entries, uint64_t* reentry_blocks);
/* Guest stores made outside interrupt handling: the program's own work,
 * which a program wedged in a wait no longer does. Read loosely by the
 * freeze watchdog's thread. */
uint64_t psx_program_store_count(void);
void psx_interrupt_delivery_diag(uint64_t* deferred_switch, uint64_t* irq_needed, uint64_t* nothing,
                                 uint64_t* masked_sr, uint64_t* cooldown, uint64_t* nested);
void psx_interrupt_check_path_diag(uint64_t* entry, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* total,
                                   uint64_t* evaluated, uint64_t* delivered);
void interrupts_log_last_vblank_irqctx(const char* label);

typedef struct PsxIrqCtxRecord {
    uint64_t seq;
    uint64_t cycle_entry; /* guest cycles */
    uint32_t frame;       /* host frame */
    uint32_t i_stat_entry;
    uint32_t i_mask_entry;
    uint32_t sr_entry;
    uint32_t word_80079d44;
    uint32_t cdrom_dma_active;
    uint32_t vblank_pending; /* bit 0 of I_STAT & I_MASK */
    uint32_t dma_exec_depth;
    uint32_t resume_candidate;
    uint32_t epc_given;
    uint32_t pc_exit;
    uint32_t reason_exit;
    uint32_t same_thread;
    uint32_t regs_restored;
    uint32_t v0_exit, v0_entry;
    uint32_t v1_exit, v1_entry;
    uint32_t ra_exit, ra_entry;
    uint32_t abandonments; /* code-2 unwinds during the handler */
    uint32_t sp_entry;
    uint32_t resume_site;
    uint64_t cycle_exit; /* guest cycles */
} PsxIrqCtxRecord;
#define PSX_IRQCTX_RING 4096u
extern PsxIrqCtxRecord g_irqctx_ring[PSX_IRQCTX_RING];
extern uint64_t g_irqctx_seq;
extern uint64_t g_irq_deliver_count, g_vblank_deliver_count, g_cdrom_deliver_count;
extern uint64_t g_vblank_raise_count, g_exc_exits_total, g_exc_cycles_total;
extern uint64_t g_exc_src_deliveries[12], g_exc_src_cycles[12];
extern uint64_t g_nestgate_depth, g_nestgate_rfepend, g_nestgate_escreason, g_nestgate_iec;

/* Tests: deferred-switch state and cooldown end. */
int psx_irq_deferred_switch_pending(uint32_t* from_tcb, uint32_t* target_tcb);
uint64_t psx_irq_cooldown_until(void);
void interrupts_reset_switches_for_tests(void);

#ifdef __cplusplus
}
#endif
#endif
