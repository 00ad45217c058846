/* The top-level run loop and its escapes: thread switches and state loads
 * unwind into psx_scheduler_run, which resets host state and picks the resume
 * PC (a guest thread's TCB or a saved PC). Called by start-up once; escapes
 * are raised by the kernel-call module, the interrupt check and state loads. */
#ifndef KARVO_PSX_SCHEDULER_H
#define KARVO_PSX_SCHEDULER_H

#include <setjmp.h>
#include <stdint.h>

#include "psx_cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PSX_SCHED_ESC_NONE = 0,
    PSX_SCHED_ESC_THREAD = 1, /* resume the thread now current in the kernel tables */
    PSX_SCHED_ESC_RESUME = 2, /* resume at the PC in the record */
};

typedef struct PsxSchedEscape {
    uint32_t kind;       /* PSX_SCHED_ESC_* */
    uint32_t target_tcb; /* guest address, 0 = none */
    uint32_t resume_pc;  /* guest PC for kind 2 */
} PsxSchedEscape;

extern jmp_buf g_scheduler_jmpbuf;
extern PsxSchedEscape g_sched_escape;
extern uint32_t g_sched_return_tcb; /* thread that switched away last (deterministic mode) */
extern int g_return_to_lobby_req;
extern int g_sched_top_level_resume;

void psx_scheduler_run(CPUState* cpu);
__attribute__((noreturn)) void psx_scheduler_resume_at(uint32_t pc);
void psx_request_return_to_lobby(void);
int psx_return_to_lobby_requested(void);
void psx_clear_return_to_lobby(void);
int psx_scheduler_top_level_resume_active(void);
void psx_scheduler_top_level_resume_clear(void);
int psx_is_dispatchable(uint32_t pc);

/* Raises a thread-switch escape into the run loop (kind 1, target TCB). */
__attribute__((noreturn)) void psx_scheduler_escape_thread(uint32_t target_tcb);
/* 1 while psx_scheduler_run is on the stack (its jump buffer is armed). */
int psx_scheduler_active(void);

/* Kernel thread table helpers (fixed guest addresses 0x108, 0x110, 0x114). */
int psx_sched_tcb_valid(CPUState* cpu, uint32_t tcb);

#ifdef __cplusplus
}
#endif
#endif
