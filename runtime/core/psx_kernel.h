/* Kernel calls (SYSCALL) and guest threads: critical sections and ChangeThread
 * natively, every other call as the guest's SYSCALL exception; thread switches
 * in the deterministic TCB mode (unwind into the run loop) or the legacy fiber
 * mode. Called by generated code, the interpreter, the run loop and the
 * interrupt check (deferred switches). */
#ifndef KARVO_PSX_KERNEL_H
#define KARVO_PSX_KERNEL_H

#include <stdint.h>

#include "psx_cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Guest kernel thread tables. */
#define PSX_KERNEL_PCB_PTR 0x108u  /* word: process control block address */
#define PSX_KERNEL_TCB_BASE 0x110u /* word: TCB table base */
#define PSX_KERNEL_TCB_SIZE 0x114u /* word: TCB table size in bytes */
#define PSX_TCB_STRIDE 0xC0u
#define PSX_TCB_IN_USE 0x4000u
#define PSX_TCB_FREE 0x1000u
#define PSX_TCB_REG(n) (0x08u + 4u * (n))
#define PSX_TCB_PC 0x88u
#define PSX_TCB_HI 0x8Cu
#define PSX_TCB_LO 0x90u
#define PSX_TCB_SR 0x94u
#define PSX_TCB_CAUSE 0x98u

int psx_syscall(CPUState* cpu, uint32_t code);
void psx_save_context_to_tcb(CPUState* cpu, uint32_t tcb, uint32_t resume_pc);
uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb);
void psx_sched_save_context(CPUState* cpu, uint32_t tcb, uint32_t resume_pc);
uint32_t psx_sched_current_tcb(CPUState* cpu);
void psx_sched_set_current_tcb(CPUState* cpu, uint32_t tcb);
int psx_hle_scheduler_enabled(void);
void psx_hle_scheduler_set_default(int enabled);
void psx_thread_fiber_entry(void* slot);
/* "HLE (deterministic TCB)" or "LLE (host fibers)". */
const char* psx_hle_scheduler_name(void);
/* Fiber stack size in bytes from PSX_FIBER_STACK_KB (default 1024 KiB, at least 256). */
uint32_t psx_fiber_stack_bytes(void);

typedef struct PsxThreadCtxRecord {
    uint32_t seq;
    uint32_t frame; /* host frame */
    uint8_t kind;   /* 0 save, 1 restore */
    uint32_t tcb;
    uint32_t resume_pc;
    uint32_t sp, ra, sr, epc;
} PsxThreadCtxRecord;
#define PSX_THREAD_CTX_RING 256u
extern PsxThreadCtxRecord g_thread_ctx_ring[PSX_THREAD_CTX_RING];
extern uint32_t g_thread_ctx_ring_seq;

/* Tests only: forget the cached mode, default and fiber slots. */
void psx_kernel_reset_for_tests(void);

#ifdef __cplusplus
}
#endif
#endif
