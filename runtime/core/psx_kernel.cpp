/* Kernel calls and guest threads. EnterCriticalSection, ExitCriticalSection
 * and ChangeThread run natively; every other SYSCALL becomes the guest's
 * SYSCALL exception. Threads are the BIOS kernel's TCBs in guest RAM; a switch
 * either saves/restores TCBs and unwinds into the run loop (deterministic
 * mode, default) or moves to the thread's own fiber (legacy mode). Called by
 * generated code, the interpreter, the run loop and the interrupt check.
 *
 * Design notes:
 * - The mode is fixed at its first query.
 * - A ChangeThread inside an exception handler always unwinds to the
 *   delivery point (reason 2); outside one, the deterministic mode unwinds to
 *   the run loop. Frames in between hold no resources.
 * - Fiber slots live for the run; a finished thread's slot is reused. */
#include "runtime/core/psx_kernel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_server.h"
#include "platform/env.h"
#include "platform/log.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_fiber.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/traps.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/psx_bios_backend.h"
#include "state/freeze_heartbeat.h"
#include "state/parity_trace.h"

extern "C" {

// Slot seq % PSX_THREAD_CTX_RING holds record seq, so once the ring is full each new record
// replaces the oldest. Kind 0 marks a save to a TCB, kind 1 a restore from one.
PsxThreadCtxRecord g_thread_ctx_ring[PSX_THREAD_CTX_RING];
uint32_t g_thread_ctx_ring_seq;

static int s_mode = -1;        /* -1 until the first query */
static int s_mode_default = 1; /* deterministic unless start-up says otherwise */
// Zero means not worked out yet; psx_fiber_stack_bytes fills it on first use.
static uint32_t s_fiber_stack_bytes;

#define FIBER_SLOTS 32
// Ties one guest thread to the host fiber that runs it. The ret_ pair is rewritten at each switch
// into the thread and tells its entry function where to go when the thread ends.
typedef struct FiberSlot {
    uint32_t tcb;        /* guest TCB address */
    PsxFiber* fiber;     /* fiber running this thread */
    PsxFiber* ret_fiber; /* fiber that switched to it */
    uint32_t ret_tcb;    /* TCB of that fiber */
    CPUState* cpu;
    uint8_t in_use;
    uint8_t owned;  /* created here, not the main fiber */
    uint8_t exited; /* the guest thread finished */
} FiberSlot;
static FiberSlot s_slots[FIBER_SLOTS];
static PsxFiber* s_main_fiber;

// The fiber now running is left alive, since its stack is the one this call executes on.
// s_main_fiber is kept as well, so the host thread is not converted a second time.
void psx_kernel_reset_for_tests(void) {
    s_mode = -1;
    s_mode_default = 1;
    s_fiber_stack_bytes = 0;
    for (auto& s : s_slots) {
        if (s.owned && s.fiber && s.fiber != psx_fiber_current()) psx_fiber_destroy(s.fiber);
        s = FiberSlot{};
    }
    g_thread_ctx_ring_seq = 0;
}

// A non-empty PSX_HLE_SCHEDULER beats the default, and only its first character counts: "0"
// selects fibers, anything else the deterministic mode. The answer is cached, because threads
// suspended under one mode cannot be resumed by the other.
int psx_hle_scheduler_enabled(void) {
    if (s_mode < 0) {
        const char* v = platform::env_get("PSX_HLE_SCHEDULER");
        s_mode = (v && *v) ? v[0] != '0' : s_mode_default != 0;
    }
    return s_mode;
}

// Takes effect only before the first psx_hle_scheduler_enabled call; after that the cached mode
// stands.
void psx_hle_scheduler_set_default(int enabled) {
    s_mode_default = enabled != 0;
}

const char* psx_hle_scheduler_name(void) {
    return psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)";
}

uint32_t psx_fiber_stack_bytes(void) {
    if (!s_fiber_stack_bytes) {
        const char* v = platform::env_get("PSX_FIBER_STACK_KB");
        // Text that is not a number gives 0 from atol and is raised to the 256 KiB floor. The 1
        // GiB ceiling keeps the byte count within 32 bits.
        long kb = (v && *v) ? atol(v) : 1024;
        if (kb < 256) kb = 256;
        if (kb > 1024L * 1024L) kb = 1024L * 1024L; /* 1 GiB is more than any guest thread needs */
        s_fiber_stack_bytes = (uint32_t)kb * 1024u;
    }
    return s_fiber_stack_bytes;
}

// Moves the current and previous mode/interrupt pairs up one place, as exception entry does,
// leaving interrupts off in kernel mode. For example, 0x401 becomes 0x404; the oldest pair is
// lost.
static inline uint32_t sr_push(uint32_t sr) {
    return (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
}
// Undoes sr_push for the two newer pairs, so 0x404 becomes 0x401; bits 4 and 5 end up clear.
static inline uint32_t sr_pop(uint32_t sr) {
    return (sr & ~0x3Fu) | ((sr >> 2) & 0xFu);
}

__attribute__((noreturn)) static void sentinel_fatal(uint32_t tcb, const char* where) {
    char msg[160];
    snprintf(msg, sizeof msg, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
             PSX_EXC_SENTINEL, tcb, where);
    trap_crash(msg);
}

// Follows two pointers: the fixed kernel word gives the PCB, whose first word is the current TCB.
// Returns 0 while there is no PCB, so callers must handle 0.
uint32_t psx_sched_current_tcb(CPUState* cpu) {
    uint32_t pcb = cpu->read_word(PSX_KERNEL_PCB_PTR);
    return pcb ? cpu->read_word(pcb) : 0;
}

void psx_sched_set_current_tcb(CPUState* cpu, uint32_t tcb) {
    uint32_t pcb = cpu->read_word(PSX_KERNEL_PCB_PTR);
    if (pcb) cpu->write_word(pcb, tcb);
}

static void ring_add(CPUState* cpu, uint8_t kind, uint32_t tcb, uint32_t pc) {
    uint32_t seq = g_thread_ctx_ring_seq++;
    PsxThreadCtxRecord* r = &g_thread_ctx_ring[seq % PSX_THREAD_CTX_RING];
    r->seq = seq;
    r->frame = (uint32_t)s_frame_count;
    r->kind = kind;
    r->tcb = tcb;
    r->resume_pc = pc;
    r->sp = cpu->gpr[29];
    r->ra = cpu->gpr[31];
    r->sr = cpu->cop0[PSX_CPU_SR];
    r->epc = cpu->cop0[PSX_CPU_EPC];
}

// Checks the sentinel before the first write, so a bad resume PC leaves the TCB as it was.
// Register 0 is constant and register 26 is skipped, since a restore overwrites it with the resume
// PC.
void psx_save_context_to_tcb(CPUState* cpu, uint32_t tcb, uint32_t resume_pc) {
    if (resume_pc == PSX_EXC_SENTINEL) sentinel_fatal(tcb, "save_context_to_tcb");
    for (uint32_t n = 1; n < 32; ++n)
        if (n != 26) cpu->write_word(tcb + PSX_TCB_REG(n), cpu->gpr[n]);
    cpu->write_word(tcb + PSX_TCB_PC, resume_pc);
    cpu->write_word(tcb + PSX_TCB_HI, cpu->hi);
    cpu->write_word(tcb + PSX_TCB_LO, cpu->lo);
    // Stored in pushed form, as if an exception had saved it, because both ways of loading a TCB
    // pop the value.
    cpu->write_word(tcb + PSX_TCB_SR, sr_push(cpu->cop0[PSX_CPU_SR]));
    cpu->write_word(tcb + PSX_TCB_CAUSE, cpu->cop0[PSX_CPU_CAUSE]);
    ring_add(cpu, 0, tcb, resume_pc);
    debug_server_log_thread_event(1, cpu, tcb, 0, resume_pc);
}

void psx_sched_save_context(CPUState* cpu, uint32_t tcb, uint32_t resume_pc) {
    psx_save_context_to_tcb(cpu, tcb, resume_pc);
}

// Returns the resume PC without setting cpu->pc; acting on it is up to the caller.
uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb) {
    uint32_t pc = cpu->read_word(tcb + PSX_TCB_PC);
    if (pc == PSX_EXC_SENTINEL) sentinel_fatal(tcb, "restore_context_from_tcb");
    for (uint32_t n = 1; n < 32; ++n)
        if (n != 26) cpu->gpr[n] = cpu->read_word(tcb + PSX_TCB_REG(n));
    cpu->hi = cpu->read_word(tcb + PSX_TCB_HI);
    cpu->lo = cpu->read_word(tcb + PSX_TCB_LO);
    cpu->cop0[PSX_CPU_SR] = sr_pop(cpu->read_word(tcb + PSX_TCB_SR));
    cpu->cop0[PSX_CPU_CAUSE] = cpu->read_word(tcb + PSX_TCB_CAUSE);
    // The CAUSE just loaded dates from the save, so its interrupt-pending bit has to be brought
    // into line with the present interrupt state.
    psx_irq_refresh_cause_ip2();
    cpu->gpr[26] = pc; /* as the kernel's exception return leaves it */
    ring_add(cpu, 1, tcb, pc);
    debug_server_log_thread_event(2, cpu, tcb, 0, pc);
    return pc;
}

/* Loads the whole register file and resume PC of a TCB (ChangeThread's view). */
static void reload_from_tcb(CPUState* cpu, uint32_t tcb) {
    // Unlike psx_restore_context_from_tcb, this also loads register 26, sets cpu->pc, leaves CAUSE
    // alone and adds no ring record.
    for (uint32_t n = 1; n < 32; ++n) cpu->gpr[n] = cpu->read_word(tcb + PSX_TCB_REG(n));
    cpu->hi = cpu->read_word(tcb + PSX_TCB_HI);
    cpu->lo = cpu->read_word(tcb + PSX_TCB_LO);
    cpu->pc = cpu->read_word(tcb + PSX_TCB_PC);
    cpu->cop0[PSX_CPU_SR] = sr_pop(cpu->read_word(tcb + PSX_TCB_SR));
}

/* Invalid arguments: return into the current thread as the kernel would. */
static int change_thread_fallback(CPUState* cpu) {
    uint32_t cur = psx_sched_current_tcb(cpu);
    if (cur) {
        reload_from_tcb(cpu, cur);
    } else {
        // With no current TCB there is nothing to reload, so this acts as a plain exception
        // return: pop SR and continue at EPC.
        cpu->cop0[PSX_CPU_SR] = sr_pop(cpu->cop0[PSX_CPU_SR]);
        cpu->pc = cpu->cop0[PSX_CPU_EPC];
    }
    return 1;
}

static inline void log_thread(int kind, CPUState* cpu, uint32_t a, uint32_t b) {
    debug_server_log_thread_event(kind, cpu, a, b, cpu->pc);
}

/* Validation shared by both modes: 0 = go on, else the syscall result in *out. */
static int change_thread_validate(CPUState* cpu, uint32_t cur, uint32_t target, int* out) {
    if (!psx_sched_tcb_valid(cpu, cur) || !psx_sched_tcb_valid(cpu, target)) {
        log_thread(4, cpu, cur, target);
        *out = change_thread_fallback(cpu);
        return 1;
    }
    // Switching to oneself needs no save or reload. A zero PC with a reason code and result 0
    // tells the caller that the call simply completed.
    if (target == cur) {
        log_thread(5, cpu, cur, target);
        g_pc0_reason = 1;
        cpu->pc = 0;
        *out = 0;
        return 1;
    }
    return 0;
}

// On success this does not return: the closing escape unwinds to the run loop, which continues
// with the target's TCB. Everything the outgoing thread needs must therefore be in guest RAM by
// then.
static int change_thread_deterministic(CPUState* cpu, uint32_t target) {
    uint32_t cur = psx_sched_current_tcb(cpu);
    log_thread(3, cpu, cur, target);
    int out;
    if (change_thread_validate(cpu, cur, target, &out)) return out;
    if (cpu->read_word(target) != PSX_TCB_IN_USE) {
        log_thread(7, cpu, cur, target);
        return change_thread_fallback(cpu);
    }
    // Has to come before the first TCB write, so that a run which bails out here leaves guest
    // thread state unchanged.
    if (overlay_loader_shadow_native_thread_switch_bail()) return 1;
    // The resume PC is the return address register, so the thread later continues as if its
    // ChangeThread call had returned. A thread whose TCB is no longer in use has nothing worth
    // saving.
    if (cpu->read_word(cur) == PSX_TCB_IN_USE) psx_save_context_to_tcb(cpu, cur, cpu->gpr[31]);
    psx_sched_set_current_tcb(cpu, target);
    g_sched_return_tcb = cur;
    log_thread(8, cpu, cur, target);
    if (parity_trace_is_armed())
        parity_trace_record(3, cpu->pc, cpu->gpr[31], cpu->gpr[29], target, traps_parity_rw, cpu);
    psx_scheduler_escape_thread(target);
}

// Finds the slot of a TCB, or else clears a free one. The free slot is not yet claimed: the caller
// must set in_use before the next lookup, or the same slot is handed out again. Returns null when
// all 32 are taken.
static FiberSlot* slot_for(uint32_t tcb) {
    for (auto& s : s_slots)
        if (s.in_use && s.tcb == tcb) return &s;
    for (auto& s : s_slots)
        if (!s.in_use) {
            s = FiberSlot{};
            return &s;
        }
    return nullptr;
}

static int change_thread_fibers(CPUState* cpu, uint32_t target) {
    uint32_t cur = psx_sched_current_tcb(cpu);
    ds_note_thread_switch();
    log_thread(3, cpu, cur, target);
    int out;
    if (change_thread_validate(cpu, cur, target, &out)) return out;
    if (overlay_loader_shadow_native_thread_switch_bail()) return 1;
    // The host thread becomes a fiber only at the first switch, since a fiber can be left only
    // from within another.
    if (!s_main_fiber) {
        s_main_fiber = psx_fiber_convert_thread();
        if (!s_main_fiber) trap_crash("psx_fiber_convert_thread failed");
    }
    PsxFiber* running = psx_fiber_current();
    FiberSlot* cs = slot_for(cur);
    if (!cs) trap_crash("BIOS thread fiber table full");
    cs->fiber = running;
    cs->tcb = cur;
    cs->cpu = cpu;
    cs->in_use = 1;
    // The main fiber is marked as not owned, which keeps it from being destroyed when its slot is
    // reused.
    cs->owned = running != s_main_fiber;
    int saved_cur = 0;
    uint32_t cur_status = cpu->read_word(cur);
    if (cur_status == PSX_TCB_IN_USE) {
        psx_save_context_to_tcb(cpu, cur, cpu->gpr[31]);
        saved_cur = 1;
    } else if (cur_status == PSX_TCB_FREE) {
        // A freed TCB means the thread ended itself, so a later thread at the same address gets a
        // new fiber instead of this old stack.
        cs->exited = 1;
    }
    log_thread(6, cpu, cur, target);

    // Tested after the save here, so the fallback reloads the context just written and continues
    // at the caller's return address.
    if (cpu->read_word(target) != PSX_TCB_IN_USE) {
        log_thread(7, cpu, cur, target);
        return change_thread_fallback(cpu);
    }
    FiberSlot* ts = slot_for(target);
    if (!ts) trap_crash("BIOS thread fiber table full");
    // A live fiber is resumed where it stopped. An exited one is replaced, and its stack is freed
    // here because a fiber cannot free the stack it runs on.
    if (!ts->fiber || ts->exited) {
        if (ts->fiber && ts->owned && ts->fiber != running) psx_fiber_destroy(ts->fiber);
        *ts = FiberSlot{};
        ts->tcb = target;
        ts->cpu = cpu;
        ts->in_use = 1;
        ts->owned = 1;
        // The entry function receives the slot itself and reads tcb and cpu from it, so both are
        // set first. Slots are static, so the pointer stays valid.
        ts->fiber = psx_fiber_create(psx_fiber_stack_bytes(), psx_thread_fiber_entry, ts);
        if (!ts->fiber) trap_crash("psx_fiber_create failed for BIOS thread");
    }
    ts->ret_tcb = cur;
    ts->ret_fiber = cs->fiber;
    psx_sched_set_current_tcb(cpu, target);
    psx_restore_context_from_tcb(cpu, target);
    log_thread(8, cpu, cur, target);
    psx_fiber_switch(ts->fiber);

    /* Some thread switched back to this fiber. */
    if (saved_cur) {
        // cur is a local on this fiber's stack, so it still names the thread that was suspended
        // here, whichever thread ran in between. The shared CPUState must be refilled from its
        // TCB.
        psx_sched_set_current_tcb(cpu, cur);
        psx_restore_context_from_tcb(cpu, cur);
    }
    // An exception unwind requested on another fiber waits until its owner runs again, since a
    // jump may only target a live frame on its own stack. The request is cleared first so that it
    // is taken once.
    if (g_pending_exception_longjmp && g_exception_owner_fiber == (void*)psx_fiber_current()) {
        int code = g_pending_exception_longjmp;
        g_pending_exception_longjmp = 0;
        overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch, (uint64_t)code);
        psx_exception_unwind_now(code);
    }
    log_thread(9, cpu, cur, target);
    g_pc0_reason = 2;
    cpu->pc = 0;
    return 0;
}

// Runs the guest thread until its dispatch returns, then hands control to the fiber that last
// switched here. A fiber function must not fall off its end, hence the closing crash.
void psx_thread_fiber_entry(void* param) {
    FiberSlot* slot = (FiberSlot*)param;
    CPUState* cpu = slot->cpu;
    debug_server_log_thread_event(10, cpu, slot->tcb, 0, cpu->pc);
    psx_sched_set_current_tcb(cpu, slot->tcb);
    uint32_t pc = psx_restore_context_from_tcb(cpu, slot->tcb);
    if (pc == PSX_EXC_SENTINEL) sentinel_fatal(slot->tcb, "thread_fiber_entry dispatch");
    g_pc0_reason = 0;
    // A resume PC of 0 runs nothing, and the thread counts as finished at once.
    if (pc) psx_dispatch(cpu, pc);
    debug_server_log_thread_event(psx_get_in_exception() ? 0x1A : 0x0D, cpu, slot->tcb, 0, cpu->pc);
    debug_server_log_thread_event(0x0B, cpu, slot->tcb, 0, cpu->pc);
    // Set before switching away, so the next switch to this TCB builds a new fiber instead of
    // resuming past the end of this one.
    slot->exited = 1;
    if (slot->ret_fiber) {
        if (psx_sched_tcb_valid(cpu, slot->ret_tcb)) {
            psx_sched_set_current_tcb(cpu, slot->ret_tcb);
            psx_restore_context_from_tcb(cpu, slot->ret_tcb);
        }
        debug_server_log_thread_event(0x0C, cpu, slot->tcb, slot->ret_tcb, cpu->pc);
        psx_fiber_switch(slot->ret_fiber);
    }
    trap_crash("BIOS thread fiber returned with no scheduler target");
}

static int change_thread(CPUState* cpu, uint32_t target) {
    const int in_exc = psx_get_in_exception();
    debug_server_log_thread_event(in_exc ? 0x18 : 0x14, cpu, psx_sched_current_tcb(cpu), target, cpu->pc);
    if (in_exc) {
        uint32_t cur = psx_sched_current_tcb(cpu);
        if (!cur) {
            cpu->cop0[PSX_CPU_SR] = sr_pop(cpu->cop0[PSX_CPU_SR]);
            cpu->pc = cpu->cop0[PSX_CPU_EPC];
            return 1;
        }
        // Inside a handler the target argument is only logged. What gets loaded is the TCB the PCB
        // points to now, so a handler selects the next thread by changing that pointer.
        reload_from_tcb(cpu, cur);
        g_exc_escape_reason = 2;
        g_rfe_escape_pending = 0;
        psx_exception_longjmp();
    }
    return psx_hle_scheduler_enabled() ? change_thread_deterministic(cpu, target)
                                       : change_thread_fibers(cpu, target);
}

// The call number is in register 4. Calls 1 and 2 finish here, reporting completion with PC 0,
// reason 3 and result 0.
int psx_syscall(CPUState* cpu, uint32_t) {
    const uint32_t fn = cpu->gpr[4];
    uint32_t* sr = &cpu->cop0[PSX_CPU_SR];
    switch (fn) {
        case 1:
            // Returns the old interrupt-enable bit before clearing it: SR 0x401 gives 1 and leaves
            // 0x400.
            cpu->gpr[2] = *sr & 1u;
            *sr &= ~1u;
            cpu->pc = 0;
            g_pc0_reason = 3;
            return 0;
        // 0x401 sets the global interrupt enable and the mask bit of the hardware interrupt line;
        // both are needed for device interrupts to arrive.
        case 2:
            *sr |= 0x401u;
            cpu->pc = 0;
            g_pc0_reason = 3;
            return 0;
        case 3:
            return change_thread(cpu, cpu->gpr[5]);
        default:
            break;
    }
    // A zero word at the RAM vector means the kernel has not installed its handler, so dispatching
    // there would run empty memory.
    if (cpu->read_word(0x80000080u) == 0) {
        char msg[96];
        snprintf(msg, sizeof msg, "SYSCALL %u with no handler @ PC=0x%08X", fn, cpu->pc);
        trap_crash(msg);
    }
    cpu->cop0[PSX_CPU_EPC] = cpu->pc;
    // Exception code 8, SYSCALL, sits in bits 2 to 6, giving 0x20; the pending-interrupt bits are
    // kept.
    cpu->cop0[PSX_CPU_CAUSE] = (cpu->cop0[PSX_CPU_CAUSE] & ~0x7Cu) | 0x20u;
    *sr = sr_push(*sr);
    // SR bit 22 selects the boot ROM vector over the RAM one. sr_push leaves that bit alone, so
    // testing it after the push is sound.
    psx_dispatch(cpu, (*sr & 0x00400000u) ? 0xBFC00180u : 0x80000080u);
    return 1;
}

}  // extern "C"
