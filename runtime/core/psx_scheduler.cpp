/* The top-level run loop: dispatches the guest until its call chain ends and
 * is the one unwind target of thread switches and state loads. Start-up calls
 * psx_scheduler_run once; the kernel-call module, the interrupt check and
 * state loads raise the escapes.
 *
 * Design notes:
 * - g_scheduler_jmpbuf is armed on every pass, only while psx_scheduler_run is
 *   on the stack (s_active); raising an escape without it is a fatal error.
 * - Frames between a raiser and this loop own no resources; after an escape
 *   the loop zeroes the state those frames kept (depths, bail flag, cycle
 *   batch and accumulator, host-call depth, mod hook context). Cycles still in
 *   the batch or accumulator are dropped, not charged later.
 * - Everything the loop reads after a longjmp lives in globals. */
#include "runtime/core/psx_scheduler.h"

#include <cstdio>

#include "mods/mod_runtime_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_kernel.h"
#include "runtime/core/traps.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/psx_bios_backend.h"

extern "C" {

jmp_buf g_scheduler_jmpbuf;
PsxSchedEscape g_sched_escape;
uint32_t g_sched_return_tcb;
int g_return_to_lobby_req;
int g_sched_top_level_resume;

static int s_active;

int psx_is_dispatchable(uint32_t pc) {
    return pc != 0 && pc != PSX_EXC_SENTINEL;
}

int psx_sched_tcb_valid(CPUState* cpu, uint32_t tcb) {
    uint32_t base = cpu->read_word(PSX_KERNEL_TCB_BASE);
    uint32_t size = cpu->read_word(PSX_KERNEL_TCB_SIZE);
    if (!base || !size) return 0;
    uint32_t off = tcb - base;
    return off < size && off % PSX_TCB_STRIDE == 0;
}

int psx_scheduler_active(void) {
    return s_active;
}

static void reset_after_escape(void) {
    static const ModHookContext zero_ctx = {};
    psx_snapshot_host_call_reset();
    mod_runtime_function_entry_context_restore(&zero_ctx);
    overlay_loader_shadow_scheduler_escape_fixup();
    g_psx_call_bail = 0;
    g_psx_dispatch_depth = 0;
    psx_in_device_service = 0;
    g_call_unit_depth = 0;
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_bb_defer = 0;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
}

/* Resume selection; returns the PC to dispatch. */
static uint32_t choose_resume_pc(CPUState* cpu) {
    if (g_sched_escape.kind == PSX_SCHED_ESC_RESUME) {
        uint32_t pc = g_sched_escape.resume_pc;
        g_sched_escape.kind = PSX_SCHED_ESC_NONE;
        cpu->pc = pc;
        psx_irq_arm_compiled_resume_pc(pc);
        psx_irq_deliver_at_restored_check(cpu, pc);
        if (cpu->pc) pc = cpu->pc;
        cpu->pc = pc;
        return pc;
    }
    uint32_t cur = psx_sched_current_tcb(cpu);
    if (cur && psx_sched_tcb_valid(cpu, cur)) {
        uint32_t pc = psx_restore_context_from_tcb(cpu, cur);
        if (!psx_is_dispatchable(pc)) {
            char msg[128];
            snprintf(msg, sizeof msg, "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", cur, pc);
            trap_crash(msg);
        }
        g_sched_escape.kind = PSX_SCHED_ESC_NONE;
        cpu->pc = pc;
        return pc;
    }
    g_sched_escape.kind = PSX_SCHED_ESC_NONE;
    return cpu->pc;
}

void psx_scheduler_run(CPUState* cpu) {
    g_sched_escape.kind = PSX_SCHED_ESC_NONE;
    s_active = 1;
    for (;;) {
        if (setjmp(g_scheduler_jmpbuf)) reset_after_escape();
        uint32_t pc = choose_resume_pc(cpu);
        psx_dispatch(cpu, pc);

        /* A thread started by ChangeThread finished: its switcher resumes,
         * unless the switcher has been closed since (nothing to resume). */
        uint32_t rt = g_sched_return_tcb;
        if (rt && psx_sched_tcb_valid(cpu, rt) && rt != psx_sched_current_tcb(cpu) &&
            cpu->read_word(rt) == PSX_TCB_IN_USE) {
            g_sched_return_tcb = 0;
            uint32_t pcb = cpu->read_word(PSX_KERNEL_PCB_PTR);
            if (pcb) cpu->write_word(pcb, rt);
            g_sched_escape.kind = PSX_SCHED_ESC_THREAD;
            continue;
        }
        break;
    }
    s_active = 0;
}

__attribute__((noreturn)) static void unwind_to_loop(void) {
    if (!s_active) trap_crash("scheduler: escape raised outside the run loop");
    longjmp(g_scheduler_jmpbuf, 1);
}

void psx_scheduler_resume_at(uint32_t pc) {
    if (!psx_is_dispatchable(pc)) {
        char msg[96];
        snprintf(msg, sizeof msg, "savestate restore: non-dispatchable resume PC 0x%08X", pc);
        trap_crash(msg);
    }
    g_sched_escape.kind = PSX_SCHED_ESC_RESUME;
    g_sched_escape.target_tcb = 0;
    g_sched_escape.resume_pc = pc;
    g_sched_top_level_resume = 1;
    psx_irq_arm_compiled_resume_pc(pc);
    unwind_to_loop();
}

void psx_scheduler_escape_thread(uint32_t target_tcb) {
    g_sched_escape.kind = PSX_SCHED_ESC_THREAD;
    g_sched_escape.target_tcb = target_tcb;
    g_sched_escape.resume_pc = 0;
    unwind_to_loop();
}

void psx_request_return_to_lobby(void) {
    g_return_to_lobby_req = 1;
}
int psx_return_to_lobby_requested(void) {
    return g_return_to_lobby_req;
}
void psx_clear_return_to_lobby(void) {
    g_return_to_lobby_req = 0;
}
int psx_scheduler_top_level_resume_active(void) {
    return g_sched_top_level_resume;
}
void psx_scheduler_top_level_resume_clear(void) {
    g_sched_top_level_resume = 0;
}

}  // extern "C"
