/* Interrupt controller link and exception delivery. Keeps Cause IP2 in step
 * with I_STAT & I_MASK, generates the VBlank point and the SPU sample event
 * from the guest clock, and runs the block-end interrupt check, which enters
 * the guest's exception handler nested on the host stack and unwinds back when
 * the handler returns (RFE, the sentinel EPC, ChangeThread, abandonment).
 * Called by generated code, the bus, the device scheduler, dispatchers,
 * the kernel-call module and start-up.
 *
 * Design notes:
 * - s_exception_jmpbuf belongs to the innermost delivery in progress; each
 *   delivery saves the outer buffer in its own frame and restores it, so the
 *   frames unwind strictly in order. Frames between a raiser and a delivery
 *   hold no resources.
 * - Unwind codes: 1 = return from the exception (RFE, sentinel, ChangeThread),
 *   2 = the kernel abandoned the context (dispatch again, same exception).
 * - An unwind raised on another fiber than the handler's owner is parked in
 *   g_pending_exception_longjmp and completed by the owner when it resumes.
 * - Locals written after setjmp and read after a longjmp are volatile. */
#include "runtime/core/interrupts.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_server.h"
#include "include/psx_runtime.h"
#include "mods/mod_runtime_hooks.h"
#include "netplay/psx_netplay.h"
#include "netplay/psx_selfcheck.h"
#include "platform/env.h"
#include "runtime/core/dma.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_fiber.h"
#include "runtime/core/psx_guest_cycle_scale.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_kernel.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/timers.h"
#include "runtime/core/traps.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/spu.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/psx_bios_backend.h"
#include "runtime/exec/psx_precise_slice.h"
#include "runtime/gpu/gpu.h"
#include "state/event_ring.h"
#include "state/device_trace.h"
#include "state/freeze_heartbeat.h"
#include "state/psx_rewind.h"
#include "state/savestate.h"

extern "C" {

// Shared by two separate counters, the quick ticks and the full checks. It is a power of two, so
// the modulo test keeps its rhythm when the 32-bit tick counter wraps.
#define POLL_CADENCE 16384u
// Bit 0 of the status register, the current interrupt enable. Hardware delivery needs this bit and
// SR_IM2 together, so SR 0x401 passes while 0x400 and 0x001 do not.
#define SR_IEC 0x1u
#define SR_IM2 0x400u
// Bit 22 of the status register. When set, exceptions use the ROM vector and the stub in RAM is
// not read.
#define SR_BEV 0x00400000u

/* ---- controller state ---- */
static uint32_t* s_cause;
// Guest cycles run since the last generated VBlank. It may exceed a whole period while a handler
// runs or a card transfer holds the VBlank, and the surplus is worked off later.
static uint32_t s_cycles_since_vblank;
// The serial port's sequence number as last seen. Together with the cycle at which it last
// changed, it tells generate_vblanks whether a card transfer is still moving.
static uint32_t s_sio_last_seq;
static uint64_t s_sio_last_cycle;
static psx_midframe_audio_pump_fn s_pump;
// Full checks made outside a handler since the last VBlank; each VBlank sets it back to zero.
static uint32_t s_dispatch_count;

/* ---- exception state ---- */
static int s_in_exception;
// Number of deliveries now on the host stack. evaluate() refuses a new one when this is above 1,
// so a handler can be interrupted once but its interrupter cannot.
static int s_nest_depth;
// Guest cycle before which no new interrupt is delivered; 0 means no cooldown.
static uint64_t s_cooldown_until;
static jmp_buf s_exception_jmpbuf;
// Goes up by one with each delivery and is handed to the overlay loader on an unwind, so the
// loader can tell which delivery the jump belongs to.
uint64_t g_exc_setjmp_epoch;
void* g_exception_owner_fiber;
int g_pending_exception_longjmp;
// How the running handler is leaving: 0 while nothing is decided, 1 after an RFE, 3 when the
// delivery was given the sentinel EPC. deliver() reads it to choose the register policy, and a
// nonzero value blocks nested delivery.
int g_exc_escape_reason;
int g_rfe_escape_pending;
uint32_t g_exception_real_epc;
uint64_t g_psx_bail_anomaly;

/* ---- resume latches ---- */
static uint32_t s_compiled_interrupt_resume_pc;
static int s_kernel_wait_check; /* this check is at the kernel's wait-loop head */
// The all-ones cycle means that no check has been made yet, so the first dispatch entry is not
// mistaken for one already checked.
PsxIrqLastCheck g_psx_irq_last_check = {~0ull, 0};
static uint32_t& s_last_interrupt_check_pc = g_psx_irq_last_check.pc;
static uint64_t& s_last_interrupt_check_cycle = g_psx_irq_last_check.cycle;

// A thread switch made by a handler but put off, because compiled code was still on the host
// stack. The two values beside it are the threads to leave and to enter; deferred_switch_execute()
// carries it out at a later check.
static int s_def_pending;
static uint32_t s_def_from, s_def_target;
// The gate's low bits are 1 for a running handler, 2 for a wanted poll and 4 for a deferred
// switch. Code that changes one of those states must call quick_gate_refresh() afterwards, or the
// early-out acts on an old state.
PsxIrqQuick g_psx_irq_quick;

/* A queued savestate or an armed rewind capture wants the host polls at
 * every check, not every 16384th: it then runs at the first safe point
 * after the frame that asked, wherever the check counters stand (a load
 * does not restore them). */
static int s_poll_wanted;

/* The early-out's gate follows the states that forbid it. */
static inline void quick_gate_refresh(void) {
    // (the idle detector's watch bit is its own)
    g_psx_irq_quick.gate =
        (g_psx_irq_quick.gate & PSX_IRQ_GATE_IDLE_WATCH) |
        (uint32_t)((s_in_exception ? 1 : 0) | (s_poll_wanted ? 2 : 0) | (s_def_pending ? 4 : 0));
}
// Depth of host calls during which a snapshot is refused. deliver() saves and restores it, since
// an unwind skips the matching end calls.
static int s_snapshot_host_call_depth;

/* ---- switches (-2 = not read yet) ---- */
static int s_sw_spu_events = -2;
static int s_sw_clear_latch = -2;
// Register restore mode 0 to 3, or -1 to let deliver() choose.
static int s_sw_same_thread = -2;
static int s_sw_defer_switch = -2;

/* ---- diagnostics ---- */
static uint64_t s_total_checks;
static uint64_t s_path_entry, s_path_fast_sr, s_path_fast_none, s_path_evaluated, s_path_delivered;
static uint64_t s_dec_deferred, s_dec_needed, s_dec_nothing, s_dec_masked, s_dec_cooldown, s_dec_nested;
static uint64_t s_exc_entries, s_reentry_blocks;
/* Guest stores made while interrupts were handled, and the store count as
 * the outermost handler began: the freeze watchdog tells the program's own
 * progress from the handlers' work that goes on while it is wedged. */
static uint64_t s_handler_stores, s_handler_entry_stores;
static uint64_t s_spu_events_pumped, s_spu_phase_mismatch;
static uint32_t s_last_eval_istat;
// Last outcome sent to the event ring; repeats are not recorded, so a long masked stretch does not
// fill the ring.
static int s_last_decision = -1;
uint64_t g_nestgate_depth, g_nestgate_rfepend, g_nestgate_escreason, g_nestgate_iec;
uint64_t g_irq_deliver_count, g_vblank_deliver_count, g_cdrom_deliver_count;
uint64_t g_vblank_raise_count, g_exc_exits_total, g_exc_cycles_total;
// Slots 0 to 10 belong to the interrupt source bits. Slot 11 takes deliveries with no enabled
// hardware source, which are the software interrupts.
uint64_t g_exc_src_deliveries[12], g_exc_src_cycles[12];
PsxIrqCtxRecord g_irqctx_ring[PSX_IRQCTX_RING];
uint64_t g_irqctx_seq;

/* ---- switches ---- */
static int sw_spu_events(void) {
    // The environment is read once and the answer kept. Only the exact text "0" turns the events
    // off; an unset variable leaves them on.
    if (s_sw_spu_events == -2) {
        const char* v = platform::env_get("PSX_SPU_SAMPLE_EVENTS");
        s_sw_spu_events = !(v && strcmp(v, "0") == 0);
    }
    return s_sw_spu_events;
}

static int sw_clear_latch(void) {
    if (s_sw_clear_latch == -2) {
        // An unset variable gives 1. Text that does not start with a number gives 0 through atoi,
        // which turns the clearing off.
        const char* v = platform::env_get("PSX_EXC_CLEAR_RESUME_LATCH");
        s_sw_clear_latch = v ? atoi(v) : 1;
    }
    return s_sw_clear_latch;
}

// Accepts a whole number from -1 to 3 and nothing after it. "2" selects mode 2, while "2x", "7"
// and an empty value all fall back to -1.
static int sw_same_thread(void) {
    if (s_sw_same_thread == -2) {
        const char* v = platform::env_get("PSX_SAME_THREAD_RESTORE");
        int mode = -1;
        if (v && *v) {
            char* end = nullptr;
            long n = strtol(v, &end, 10);
            if (end && *end == 0 && n >= -1 && n <= 3) mode = (int)n;
        }
        s_sw_same_thread = mode;
    }
    return s_sw_same_thread;
}

static int sw_defer_switch(void) {
    if (s_sw_defer_switch == -2)
        s_sw_defer_switch = platform::env_switch("PSX_DEFER_SWITCH", platform::EnvRule::OnUnlessZero, true);
    return s_sw_defer_switch;
}

// The pending device event is dropped first, because the switches read again after this can change
// when the next event falls. The pump and VBlank counter setters do the same for the same reason.
void interrupts_reset_switches_for_tests(void) {
    psx_devices_event_drop();
    s_sw_spu_events = s_sw_clear_latch = s_sw_same_thread = s_sw_defer_switch = -2;
}

/* ---- controller ---- */

void psx_irq_refresh_cause_ip2(void) {
    // Until psx_irq_set_cause_ptr() supplies the register there is nothing to update; that call
    // refreshes at once, so requests raised earlier still show up.
    if (!s_cause) return;
    // IP2 follows the level of the request: it is set while one of the eleven sources is both
    // raised and enabled, and drops when the last is acknowledged or masked. Any code that writes
    // i_stat or i_mask must therefore refresh it.
    if (i_stat & i_mask & 0x7FFu)
        *s_cause |= 0x400u;
    else
        *s_cause &= ~0x400u;
}

void psx_irq_set_cause_ptr(uint32_t* cause) {
    s_cause = cause;
    psx_irq_refresh_cause_ip2();
}

void psx_irq_raise(uint32_t bit, uint32_t source) {
    // A shift by 32 or more is undefined, so such a bit number is ignored.
    if (bit > 31) return;
    i_stat |= 1u << bit;
    psx_irq_refresh_cause_ip2();
    device_trace_note(bit, source);
}

static void note_sio_progress(void) {
    uint32_t seq = sio_get_seq();
    if (seq != s_sio_last_seq) {
        s_sio_last_seq = seq;
        s_sio_last_cycle = psx_get_cycle_count();
    }
}

// Turns accumulated guest cycles into VBlanks, one per full period. With a period of 1000 and a
// count of 2500 it raises two and leaves 500, so the phase does not drift.
static void generate_vblanks(void) {
    // No VBlank is raised inside a handler. The cycles stay in the counter and the VBlank comes at
    // the first call after the handler ends.
    if (s_in_exception) return;
    const uint32_t period = g_psx_vblank_cycles;
    // With a period of zero the loop below could not finish.
    if (!period) return;
    while (s_cycles_since_vblank >= period) {
        uint64_t now = psx_get_cycle_count();
        /* A memory-card transfer holds the VBlank while the serial port moves. */
        if (sio_card_protocol_active() && now - s_sio_last_cycle < 10ull * period) break;
        // Taken off before the callbacks run, so whatever they ask about the VBlank phase already
        // refers to the new period.
        s_cycles_since_vblank -= period;
        s_dispatch_count = 0;
        event_ring_record_aux(10, 16, (uint32_t)now);
        event_ring_record_aux(9, 16, (uint32_t)(now + period));
        i_stat |= 1u;
        psx_irq_refresh_cause_ip2();
        device_trace_note(0, 0);
        g_vblank_raise_count++;
        event_ring_record(3, 0);
        gpu_vblank_tick();
        psx_guest_cycle_scale_vblank();
        if (s_pump) s_pump();
    }
}

void interrupts_advance_cycles(uint32_t n) {
    // An unsigned sum smaller than its addend has wrapped. For example 0xFFFFFF00 plus 300 gives
    // 44, which is below 300, so the counter sticks at its maximum instead of losing the overdue
    // VBlanks.
    uint32_t s = s_cycles_since_vblank + n;
    s_cycles_since_vblank = s < n ? 0xFFFFFFFFu : s; /* a long handler must not wrap it */
    note_sio_progress();
    generate_vblanks();
}

// Same work as interrupts_advance_cycles() but adds no cycles; used when time has already been
// accounted for and only the events are due.
void interrupts_service_scheduled_events(void) {
    note_sio_progress();
    generate_vblanks();
}

// True when the serial port has moved since it was last noted. Until it is noted, the card hold
// still counts from the older movement.
int interrupts_sio_progress_unnoted(void) {
    return sio_get_seq() != s_sio_last_seq;
}

uint32_t interrupts_cycles_to_vblank(void) {
    // An overdue VBlank, held back by a handler or a card transfer, gives 0; a plain subtraction
    // would wrap to a huge distance.
    return s_cycles_since_vblank >= g_psx_vblank_cycles ? 0 : g_psx_vblank_cycles - s_cycles_since_vblank;
}

// How long an overdue VBlank may still be held by the card transfer, or 0 when nothing holds it.
// With a period of 1000 the limit is 10000 cycles of serial silence, so 4000 cycles after the last
// movement the answer is 6000.
uint32_t interrupts_vblank_card_hold_cycles(void) {
    const uint32_t period = g_psx_vblank_cycles;
    if (s_in_exception || !period || s_cycles_since_vblank < period || !sio_card_protocol_active()) return 0;
    /* The test generate_vblanks makes at every step. */
    const uint64_t since = psx_get_cycle_count() - s_sio_last_cycle;
    const uint64_t limit = 10ull * period;
    if (since >= limit) return 0;
    const uint64_t d = limit - since;
    // Clamped below 0xFFFFFFFF, the value the other distance queries use for "no event".
    return d > 0xFFFFFFF0ull ? 0xFFFFFFF0u : (uint32_t)d;
}

uint32_t interrupts_get_cycles_since_vblank(void) {
    return s_cycles_since_vblank;
}
void interrupts_set_cycles_since_vblank(uint32_t v) {
    psx_devices_event_drop();
    s_cycles_since_vblank = v;
}

// Distance to the nearest interrupt among the sources enabled in I_MASK, as the minimum of what
// each device reports. 0xFFFFFFFF means that none is coming. The SPU sample event raises no
// interrupt here and has its own query.
uint32_t cycles_to_next_event(void) {
    uint32_t m = i_mask;
    uint32_t best = 0xFFFFFFFFu;
    uint32_t c;
    if (m & 1u) {
        c = interrupts_cycles_to_vblank();
        if (c < best) best = c;
    }
    if ((c = timers_cycles_to_irq(m)) < best) best = c;
    if ((c = cdrom_cycles_to_irq(m)) < best) best = c;
    if ((c = dma_cycles_to_irq(m)) < best) best = c;
    if ((c = sio_cycles_to_irq(m)) < best) best = c;
    return best;
}

void psx_set_midframe_audio_pump(psx_midframe_audio_pump_fn pump) {
    psx_devices_event_drop();
    s_pump = pump;
}

// The event needs an installed pump, the switch on, and bit 6 of the SPU control register set.
// Both functions below use this same test, so the distance and the service agree.
static int spu_event_active(void) {
    return s_pump && sw_spu_events() && (spu_ctrl_read() & 0x40u);
}

uint32_t psx_spu_sample_event_cycles_to_next(void) {
    if (!spu_event_active()) return 0xFFFFFFFFu;
    // The result runs from 1 to the full interval and is never 0. With an interval of 100, cycle
    // 250 gives 50 and cycle 300 gives 100, the next boundary rather than the current one.
    return PSX_SPU_SAMPLE_CYCLES - (uint32_t)(psx_get_cycle_count() % PSX_SPU_SAMPLE_CYCLES);
}

// The pump runs only when the clock stands exactly on a sample boundary, so a caller that arrives
// off the boundary does nothing.
void psx_spu_sample_event_service(void) {
    if (!spu_event_active()) return;
    uint64_t now = psx_get_cycle_count();
    int at = now % PSX_SPU_SAMPLE_CYCLES == 0;
    // Compares the phase of the computed clock with that of the raw counter. A difference is only
    // counted; the computed clock decides.
    if (at != (psx_cycle_count % PSX_SPU_SAMPLE_CYCLES == 0)) s_spu_phase_mismatch++;
    if (at) {
        s_spu_events_pumped++;
        s_pump();
    }
}

// Drops what belongs to the host run: nesting, cooldown, deferred switch and resume latches.
// I_STAT, I_MASK and the VBlank counter are left alone, so a restored machine state keeps them.
static void clear_common_state(void) {
    s_dispatch_count = 0;
    s_in_exception = 0;
    s_nest_depth = 0;
    s_cooldown_until = 0;
    s_def_pending = 0;
    // Must follow the clearing of the exception and deferred-switch flags, because the gate is
    // computed from them.
    quick_gate_refresh();
    s_def_from = s_def_target = 0;
    s_compiled_interrupt_resume_pc = 0;
    s_last_interrupt_check_pc = 0;
    s_last_interrupt_check_cycle = ~0ull;
    g_exception_real_epc = 0;
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
    g_pending_exception_longjmp = 0;
    g_psx_irq_quick.ticks = 0;
    s_total_checks = 0;
    g_dirty_safe_resume_pc = 0;
}

// Start-up reset. The serial sequence is noted as it stands, so traffic before this point does not
// count as progress, and Cause is refreshed last, once both registers are zero.
void interrupts_init(void) {
    psx_devices_event_drop();
    i_stat = 0;
    i_mask = 0;
    clear_common_state();
    g_psx_dispatch_depth = 0;
    s_exc_entries = 0;
    s_reentry_blocks = 0;
    s_cycles_since_vblank = 0;
    g_vblank_raise_count = 0;
    s_sio_last_seq = sio_get_seq();
    s_sio_last_cycle = psx_get_cycle_count();
    psx_irq_refresh_cause_ip2();
}

// Closes the early-out until run_polls() finds that neither a savestate nor a rewind capture is
// waiting any more.
void psx_irq_want_poll(void) {
    s_poll_wanted = 1;
    quick_gate_refresh();
}

// Call after the machine state has been loaded. Marks taken on the old timeline are reset, since a
// cooldown deadline from a later clock could otherwise block interrupts for a long time after a
// jump back. IP2 is then rebuilt from the loaded registers.
void interrupts_resync_after_restore(void) {
    clear_common_state();
    s_sio_last_seq = sio_get_seq();
    s_sio_last_cycle = psx_get_cycle_count();
    gpu_vblank_clear_deferred_present();
    psx_irq_refresh_cause_ip2();
}

/* ---- host-call depth ---- */
void psx_snapshot_host_call_begin(void) {
    s_snapshot_host_call_depth++;
}
// Returns the depth that remains. A surplus end call stays at 0, so it cannot upset the next pair.
int psx_snapshot_host_call_end(void) {
    if (s_snapshot_host_call_depth > 0) s_snapshot_host_call_depth--;
    return s_snapshot_host_call_depth;
}
void psx_snapshot_host_call_reset(void) {
    s_snapshot_host_call_depth = 0;
}
int psx_snapshot_host_call_depth(void) {
    return s_snapshot_host_call_depth;
}
void psx_snapshot_host_call_restore(int depth) {
    s_snapshot_host_call_depth = depth;
}

/* ---- small queries ---- */
int psx_get_in_exception(void) {
    return s_in_exception;
}
uint64_t psx_exception_setjmp_epoch(void) {
    return g_exc_setjmp_epoch;
}
uint32_t psx_last_irq_check_pc(void) {
    return s_last_interrupt_check_pc;
}
uint32_t psx_compiled_irq_resume_pc(void) {
    return s_compiled_interrupt_resume_pc;
}
uint64_t psx_last_irq_check_cycle(void) {
    return s_last_interrupt_check_cycle;
}
uint64_t psx_interrupt_total_checks(void) {
    return s_total_checks;
}
uint32_t psx_interrupt_fast_maintenance(void) {
    return g_psx_irq_quick.ticks;
}
uint32_t psx_irq_resume_context_snapshot_site(void) {
    return g_cosim_dirty_pump_site;
}
uint32_t psx_irq_resume_context_snapshot_pc(void) {
    return g_dirty_safe_resume_pc;
}
uint64_t psx_irq_cooldown_until(void) {
    return s_cooldown_until;
}

// Both thread addresses are filled in even when nothing is pending, and are then 0. Either pointer
// may be null.
int psx_irq_deferred_switch_pending(uint32_t* from_tcb, uint32_t* target_tcb) {
    if (from_tcb) *from_tcb = s_def_from;
    if (target_tcb) *target_tcb = s_def_target;
    return s_def_pending;
}

// Zero and unaligned addresses are ignored, leaving the previous latch in force. The check's cycle
// is not touched, as no check has taken place.
void psx_irq_arm_compiled_resume_pc(uint32_t pc) {
    if (pc && !(pc & 3u)) {
        s_compiled_interrupt_resume_pc = pc;
        s_last_interrupt_check_pc = pc;
    }
}

// Any pointer may be null. The cooldown is reported as remaining cycles, 0 once it has passed.
void psx_get_freeze_diag(uint64_t* total_checks, uint32_t* dispatch_count, int* in_exception,
                         uint64_t* cooldown_left, uint64_t* exc_entries, uint64_t* reentry_blocks) {
    if (total_checks) *total_checks = s_total_checks;
    if (dispatch_count) *dispatch_count = s_dispatch_count;
    if (in_exception) *in_exception = s_in_exception;
    if (cooldown_left) {
        uint64_t now = psx_get_cycle_count();
        *cooldown_left = s_cooldown_until > now ? s_cooldown_until - now : 0;
    }
    if (exc_entries) *exc_entries = s_exc_entries;
    if (reentry_blocks) *reentry_blocks = s_reentry_blocks;
}

// Stores made by the program alone. Suppose 1000 stores in total, 200 of them from earlier
// handlers: the answer is 800. It stays 800 while a new handler makes 50 more, because the total
// is frozen at handler entry, and afterwards as well, since 1050 - 250 is 800.
uint64_t psx_program_store_count(void) {
    return (s_in_exception ? s_handler_entry_stores : g_guest_store_count) - s_handler_stores;
}

// These counts come from psx_interrupt_delivery_needed(), not from the checks themselves, so they
// show how its queries were answered.
void psx_interrupt_delivery_diag(uint64_t* deferred_switch, uint64_t* irq_needed, uint64_t* nothing,
                                 uint64_t* masked_sr, uint64_t* cooldown, uint64_t* nested) {
    if (deferred_switch) *deferred_switch = s_dec_deferred;
    if (irq_needed) *irq_needed = s_dec_needed;
    if (nothing) *nothing = s_dec_nothing;
    if (masked_sr) *masked_sr = s_dec_masked;
    if (cooldown) *cooldown = s_dec_cooldown;
    if (nested) *nested = s_dec_nested;
}

void psx_interrupt_check_path_diag(uint64_t* entry, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* total,
                                   uint64_t* evaluated, uint64_t* delivered) {
    // The early-out answers checks without entering psx_check_interrupts(), so its own counts are
    // added to give the real number of checks.
    if (entry) *entry = s_path_entry + g_psx_irq_quick.quick + g_psx_irq_quick.masked;
    if (fast_sr) *fast_sr = s_path_fast_sr;
    if (fast_none) *fast_none = s_path_fast_none + g_psx_irq_quick.quick;
    if (total) *total = s_total_checks;
    if (evaluated) *evaluated = s_path_evaluated;
    if (delivered) *delivered = s_path_delivered;
}

// Searches the ring from the newest record back and prints the first one that had VBlank pending,
// or nothing. With a sequence of 5 it looks at records 4, 3, 2, 1 and 0, so slots not yet written
// are not read.
void interrupts_log_last_vblank_irqctx(const char* label) {
    uint64_t seq = g_irqctx_seq;
    uint64_t n = seq < PSX_IRQCTX_RING ? seq : PSX_IRQCTX_RING;
    for (uint64_t i = 0; i < n; ++i) {
        const PsxIrqCtxRecord* r = &g_irqctx_ring[(seq - 1 - i) % PSX_IRQCTX_RING];
        if (!r->vblank_pending) continue;
        fprintf(stderr,
                "karvo: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                "epc=%08x "
                "v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                label ? label : "?", (unsigned long long)r->seq, (unsigned long long)r->cycle_entry,
                r->regs_restored, r->same_thread, r->reason_exit, r->pc_exit, r->epc_given, r->v0_exit,
                r->v0_entry, r->v1_exit, r->v1_entry);
        return;
    }
}

/* ---- unwinding ---- */

void psx_exception_unwind_now(int code) {
    // Jumps without the handler or fiber tests of unwind_to_delivery(). The caller must already be
    // on the fiber that owns the innermost delivery, and that delivery must still be running.
    longjmp(s_exception_jmpbuf, code);
}

// Common end of all checked unwinds. The overlay loader is told first, because the jump skips the
// host frames that would otherwise have tidied up after themselves.
__attribute__((noreturn)) static void unwind_to_delivery(int code) {
    if (!s_in_exception) trap_crash("exception unwind with no handler running");
    overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch, (uint64_t)code);
    // A longjmp must stay on the stack where its setjmp was made. From another fiber the code is
    // parked and the owner is resumed to make the jump itself; being switched back here would mean
    // that it did not.
    if ((void*)psx_fiber_current() != g_exception_owner_fiber && g_exception_owner_fiber) {
        g_pending_exception_longjmp = code;
        psx_fiber_switch((PsxFiber*)g_exception_owner_fiber);
        trap_crash("exception owner fiber returned without completing the unwind");
    }
    longjmp(s_exception_jmpbuf, code);
}

void psx_exception_longjmp(void) {
    debug_server_log_restore_event(2, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, 1);
    unwind_to_delivery(1);
}

// Returns 0 when no handler is running, so the caller carries on normally. Otherwise it does not
// return, and deliver() dispatches again at cpu->pc, which must already hold the new context.
int psx_restore_state_escape(void) {
    if (!s_in_exception) return 0;
    debug_server_log_restore_event(1, debug_cpu_ptr ? debug_cpu_ptr->pc : 0, 2);
    unwind_to_delivery(2);
}

int psx_rfe_mark_escape(void) {
    if (s_in_exception) {
        g_rfe_escape_pending = 1;
        // Reason 3 is kept, so that the sentinel EPC is still known until psx_rfe_escape_check()
        // settles how the handler left.
        if (g_exc_escape_reason != 3) g_exc_escape_reason = 1;
    }
    return s_in_exception;
}

// Completes an RFE noted earlier once the guest PC points at a real address. At the sentinel
// nothing is done here, and on a fiber other than the owner the mark stays set for a later call.
void psx_rfe_escape_check(CPUState* cpu) {
    if (!g_rfe_escape_pending || !s_in_exception || cpu->pc == PSX_EXC_SENTINEL) return;
    if ((void*)psx_fiber_current() != g_exception_owner_fiber) return;
    g_rfe_escape_pending = 0;
    // The handler has gone to a real address, so this is now an ordinary RFE. Left at 3, deliver()
    // would put back the interrupted registers regardless of thread.
    if (g_exc_escape_reason == 3) g_exc_escape_reason = 1;
    unwind_to_delivery(1);
}

/* ---- the check ---- */

static inline uint32_t resume_latch_pc(void) {
    // The interpreter's resume address, when set, wins over the one from compiled code.
    return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_interrupt_resume_pc;
}

static void record_last_check(void) {
    s_last_interrupt_check_pc = resume_latch_pc();
    s_last_interrupt_check_cycle = psx_get_cycle_count();
}

static void run_polls(CPUState* cpu, uint32_t pc) {
    savestate_poll(cpu, pc);
    psx_netplay_poll_snap(cpu, pc);
    psx_selfcheck_poll(cpu, pc);
    psx_rewind_poll(cpu, pc);
    // Asked again after the polls have run, so the request flag falls as soon as the waiting work
    // is done and the early-out opens again.
    const int wanted = savestate_pending() || psx_rewind_wants_poll();
    if (wanted != s_poll_wanted) {
        s_poll_wanted = wanted;
        quick_gate_refresh();
    }
}

// The cheap path still keeps the host alive. It polls in full every 16384th tick, or at once when
// a poll is wanted, and otherwise only answers a waiting debugger. It records no check, so the
// polls get the compiled resume address.
static void fast_tick(CPUState* cpu) {
    if (++g_psx_irq_quick.ticks % POLL_CADENCE == 0) {
        run_polls(cpu, s_compiled_interrupt_resume_pc);
        debug_server_poll();
    } else {
        if (s_poll_wanted) run_polls(cpu, s_compiled_interrupt_resume_pc);
        debug_server_poll_if_waiting();
    }
}

static inline void ls_suppress_end(void) {
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;
}

// Asks whether a check made now would have work to do, without changing anything but counters. A
// deferred switch counts before the mask tests because it needs no interrupt. Software interrupts
// are not considered.
int psx_interrupt_delivery_needed(CPUState* cpu) {
    if (g_psx_guest_time_frozen) return 0;
    if (s_def_pending) {
        s_dec_deferred++;
        return 1;
    }
    if (!(i_stat & i_mask)) {
        s_dec_nothing++;
        return 0;
    }
    uint32_t sr = cpu->cop0[PSX_CPU_SR];
    if ((sr & (SR_IEC | SR_IM2)) != (SR_IEC | SR_IM2)) {
        s_dec_masked++;
        return 0;
    }
    if (s_cooldown_until && psx_get_cycle_count() < s_cooldown_until) {
        s_dec_cooldown++;
        return 0;
    }
    if (s_in_exception && (s_nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason)) {
        s_dec_nested++;
        return 0;
    }
    s_dec_needed++;
    return 1;
}

static uint32_t current_tcb(CPUState* cpu) {
    return psx_sched_current_tcb(cpu);
}

// Carries out a thread switch that deliver() put off. It either drops the request, leaves it
// pending for a later check, or saves the current thread and leaves for the target.
static void deferred_switch_execute(CPUState* cpu) {
    if (!s_def_pending || !psx_hle_scheduler_enabled()) return;
    uint32_t cur = current_tcb(cpu);
    // The thread to be left is no longer the current one, so the request is out of date. Saving
    // now would write this context into the wrong thread.
    if (!s_def_from || !s_def_target || cur != s_def_from) {
        debug_server_log_thread_event(0x21, cpu, s_def_from, s_def_target, s_last_interrupt_check_pc);
        s_def_pending = 0;
        quick_gate_refresh();
        s_def_from = s_def_target = 0;
        return;
    }
    uint32_t lp = s_last_interrupt_check_pc;
    // The last check address becomes the thread's resume point, so it must be one that can be
    // dispatched. If not, or in the interpreter's pump, the request stays pending.
    if (!lp || (lp & 3u) || !psx_is_dispatchable(lp) || g_cosim_dirty_pump_site) return;
    if (overlay_loader_shadow_native_thread_switch_bail()) return;
    // Copied first, because the latches are cleared before the escape, which may not come back
    // here.
    uint32_t from = s_def_from, target = s_def_target;
    s_def_pending = 0;
    quick_gate_refresh();
    s_def_from = s_def_target = 0;
    psx_sched_save_context(cpu, from, lp);
    psx_sched_set_current_tcb(cpu, target);
    debug_server_log_thread_event(0x20, cpu, from, target, lp);
    s_compiled_interrupt_resume_pc = 0;
    g_dirty_interp_active = 0;
    // full_path() raised the suppression and its caller would lower it, but the escape skips that
    // caller.
    ls_suppress_end();
    psx_scheduler_escape_thread(target);
}

static int epc_candidate_valid(uint32_t pc) {
    if (!pc || (pc & 3u) || !psx_is_dispatchable(pc)) return 0;
    uint32_t phys = pc & 0x1FFFFFFFu;
    // Physical addresses are compared, so all mirrors count. 0x80010000 becomes 0x00010000 in RAM,
    // and 0xBFC00180 becomes 0x1FC00180 in the 512 KiB ROM window.
    return phys < g_psx_ram_size || (phys >= 0x1FC00000u && phys <= 0x1FC7FFFFu);
}

// Reads guest RAM directly, so a diagnostic read has no bus side effects. The address is masked
// into RAM and aligned down; without RAM the result is 0.
static uint32_t ram_word(uint32_t addr) {
    if (!g_psx_ram) return 0;
    uint32_t w;
    memcpy(&w, g_psx_ram + ((addr & 0x1FFFFFFFu) & g_psx_ram_mask & ~3u), 4);
    return w;
}

// The interrupted program's general registers with HI and LO. PC and the COP0 registers are not
// part of it and are handled separately.
typedef struct ExcRegs {
    uint32_t gpr[32];
    uint32_t hi, lo;
} ExcRegs;

static void regs_restore(CPUState* cpu, const ExcRegs* r) {
    memcpy(cpu->gpr, r->gpr, sizeof r->gpr);
    // Register 0 must read as zero in MIPS code, whatever the snapshot held.
    cpu->gpr[0] = 0;
    cpu->hi = r->hi;
    cpu->lo = r->lo;
}

static void decision(int code) {
    // The codes are 0 delivered, 1 blocked by a running handler, 2 in cooldown, 3 interrupts
    // disabled, 4 hardware request masked by IM2.
    if (code != s_last_decision) {
        s_last_decision = code;
        event_ring_record(2, (uint8_t)code);
    }
}

// Delivers one interrupt from start to finish: sets up the exception registers, runs the guest
// handler nested on the host stack, then puts the outer host state back. On a normal return the
// guest continues at the PC left in cpu->pc; if the handler changed threads, the switch is either
// deferred or made by an escape.
static void deliver(CPUState* cpu) {
    const uint64_t entry_cycle = psx_get_cycle_count();
    const uint32_t istat_entry = i_stat;
    const uint32_t pending_entry = i_stat & i_mask;
    uint32_t cand = resume_latch_pc();
    // At the scheduler's top level the guest PC itself is a resume address, so it serves when
    // neither latch is set.
    if (!cand && psx_scheduler_top_level_resume_active()) cand = cpu->pc;

    /* 1. trace and counters */
    event_ring_record_aux(1, 0, cand);
    g_irq_deliver_count++;
    if (pending_entry & 1u) g_vblank_deliver_count++;
    if (pending_entry & 4u) g_cdrom_deliver_count++;
    const uint64_t seq = g_irqctx_seq++;
    PsxIrqCtxRecord* rec = &g_irqctx_ring[seq % PSX_IRQCTX_RING];
    memset(rec, 0, sizeof *rec);
    rec->seq = seq;
    rec->cycle_entry = entry_cycle;
    rec->frame = (uint32_t)s_frame_count;
    rec->i_stat_entry = istat_entry;
    rec->i_mask_entry = i_mask;
    rec->sr_entry = cpu->cop0[PSX_CPU_SR];
    rec->word_80079d44 = ram_word(0x80079D44u);
    rec->cdrom_dma_active = (uint32_t)dma_cdrom_transfer_active();
    rec->vblank_pending = pending_entry & 1u;
    rec->dma_exec_depth = (uint32_t)g_dma_exec_depth;
    rec->resume_candidate = cand;
    rec->v0_entry = cpu->gpr[2];
    rec->v1_entry = cpu->gpr[3];
    rec->ra_entry = cpu->gpr[31];
    rec->sp_entry = cpu->gpr[29];
    rec->resume_site = g_cosim_dirty_pump_site;
    ls_note_exception_entry();

    /* 2-4. enter, Cause, SR push */
    const int prev_in_exception = s_in_exception;
    // Only the outermost delivery marks the store count. Stores of a nested handler fall inside
    // the same span and must not be counted twice.
    if (!prev_in_exception) s_handler_entry_stores = g_guest_store_count;
    s_in_exception = 1;
    quick_gate_refresh();
    s_nest_depth++;
    s_exc_entries++;
    // Clears the exception code field, bits 2 to 6. Code 0 means an interrupt, which is how the
    // guest handler tells it from a system call or a fault.
    cpu->cop0[PSX_CPU_CAUSE] &= ~0x7Cu;
    psx_irq_refresh_cause_ip2();
    g_rfe_escape_pending = 0;
    const uint32_t sr_entry = cpu->cop0[PSX_CPU_SR];
    // Pushes the three-level mode and enable stack, as the processor does on an exception. SR
    // 0x401 becomes 0x404: interrupts are off now and the old enable waits one level up.
    cpu->cop0[PSX_CPU_SR] = (sr_entry & ~0x3Fu) | ((sr_entry << 2) & 0x3Cu);

    /* 5. EPC */
    if (epc_candidate_valid(cand)) {
        cpu->cop0[PSX_CPU_EPC] = cand;
        g_exception_real_epc = cand;
        g_exc_escape_reason = 0;
    } else {
        // Without a usable resume address the guest gets the sentinel instead. The word there is
        // set to 0, a MIPS no-op, so a handler that inspects the instruction at EPC finds a
        // harmless one.
        cpu->cop0[PSX_CPU_EPC] = PSX_EXC_SENTINEL;
        g_exception_real_epc = PSX_EXC_SENTINEL;
        psx_host_write_word(PSX_EXC_SENTINEL, 0);
        g_exc_escape_reason = 3;
    }
    const uint32_t epc = g_exception_real_epc;
    rec->epc_given = epc;

    /* 6. snapshot */
    ExcRegs snap;
    // Taken before the vector stub's effect below changes a register, so the copy is exactly what
    // the interrupted code had.
    memcpy(snap.gpr, cpu->gpr, sizeof snap.gpr);
    snap.hi = cpu->hi;
    snap.lo = cpu->lo;
    const uint32_t t0 = current_tcb(cpu);

    /* 7. handler address from the vector stub (lui r, hi; addiu r, r, lo) */
    uint32_t handler;
    if (cpu->cop0[PSX_CPU_SR] & SR_BEV) {
        handler = 0xBFC00180u;
    } else {
        uint32_t w0 = cpu->read_word(0x80000080u);
        uint32_t w1 = cpu->read_word(0x80000084u);
        // The low half is signed, as in addiu. High 0x8001 with low 0xF000 gives 0x80010000 -
        // 0x1000 = 0x8000F000.
        handler = ((w0 & 0xFFFFu) << 16) + (uint32_t)(int32_t)(int16_t)(w1 & 0xFFFFu);
        uint32_t rt = (w1 >> 16) & 31u;
        // The stub is decoded rather than run, so its target register is loaded here as the stub
        // would have left it.
        if (rt) cpu->gpr[rt] = handler;
    }

    /* 8. save the outer context */
    void* const saved_owner = g_exception_owner_fiber;
    // A parked unwind belongs to the outer delivery. It is set aside so that this handler cannot
    // take it for its own.
    const int saved_pending = g_pending_exception_longjmp;
    g_exception_owner_fiber = (void*)psx_fiber_current();
    g_pending_exception_longjmp = 0;
    if (g_psx_call_bail) {
        g_psx_call_bail = 0;
        g_psx_bail_anomaly++;
    }
    const int saved_interp_active = g_dirty_interp_active;
    g_dirty_interp_active = 0;
    const int clear_latch = sw_clear_latch() != 0;
    const uint32_t saved_latch = g_dirty_safe_resume_pc;
    // resume_latch_pc() prefers this latch, so if it stayed set, a check inside the handler could
    // take the interrupted code's address as its own resume point.
    if (clear_latch) g_dirty_safe_resume_pc = 0;
    jmp_buf saved_jmp;
    // The setjmp below overwrites the shared buffer. Without this copy a nested delivery would
    // leave the outer one with a jump into a frame that has gone.
    memcpy(saved_jmp, s_exception_jmpbuf, sizeof(jmp_buf));
    const int saved_phase = g_exec_phase;
    g_exec_phase = 3;
    const int32_t saved_depth = g_psx_dispatch_depth;
    g_psx_dispatch_depth = 0;
    ModHookContext saved_mod;
    mod_runtime_function_entry_context_save(&saved_mod);
    const int saved_host_depth = s_snapshot_host_call_depth;
    g_exc_setjmp_epoch++;

    /* 9. run the handler */
    volatile uint32_t run_pc = handler;
    volatile uint32_t abandonments = 0;
    // Ends when the handler returns normally or unwinds with code 1. Code 2 goes round again
    // within the same delivery, with a new setjmp and the PC that the kernel chose.
    for (;;) {
        int code = setjmp(s_exception_jmpbuf);
        if (code == 0) {
            psx_dispatch(cpu, run_pc);
            break;
        }
        // The jump skipped the handler's host frames, so the state those frames would have put
        // back is reset by hand before going on.
        mod_runtime_function_entry_context_restore(&saved_mod);
        s_snapshot_host_call_depth = saved_host_depth;
        g_psx_dispatch_depth = 0;
        if (code == 2) {
            abandonments = abandonments + 1;
            debug_server_log_restore_event(3, cpu->pc, 2);
            run_pc = cpu->pc;
            continue;
        }
        debug_server_log_restore_event(4, cpu->pc, 1);
        break;
    }

    /* 10. restore the outer context */
    g_exception_owner_fiber = saved_owner;
    g_pending_exception_longjmp = saved_pending;
    g_dirty_interp_active = saved_interp_active;
    if (clear_latch) g_dirty_safe_resume_pc = saved_latch;
    memcpy(s_exception_jmpbuf, saved_jmp, sizeof(jmp_buf));
    g_exec_phase = saved_phase;
    g_psx_dispatch_depth = saved_depth;
    mod_runtime_function_entry_context_restore(&saved_mod);
    s_snapshot_host_call_depth = saved_host_depth;

    /* 11. register restore policy */
    const int reason = g_exc_escape_reason;
    const uint32_t t1 = current_tcb(cpu);
    const int same = t0 != 0 && t0 == t1;
    // The segment bits are ignored, so a return to 0x00010000 matches an EPC of 0x80010000.
    const int returned = (cpu->pc & 0x1FFFFFFFu) == (epc & 0x1FFFFFFFu);
    int mode = sw_same_thread();
    // With no mode chosen, self-checking runs use mode 3 and others mode 1.
    if (mode == -1) mode = psx_selfcheck_enabled() ? 3 : 1;
    int restore;
    // Decides whether the interrupted registers replace those left by the handler. Every mode
    // restores them after a sentinel return. Mode 1 also does so when the guest came back to EPC,
    // mode 2 wants the same thread as well, and mode 3 goes by the escape reason and thread
    // instead of the address.
    switch (mode) {
        case 0:
            restore = reason == 3;
            break;
        case 2:
            restore = reason == 3 || (returned && same);
            break;
        case 3:
            restore = ((reason == 1 || reason == 2) && same) || reason == 3;
            break;
        default:
            restore = reason == 3 || (returned && epc != 0);
            break;
    }
    // The sentinel is not a place to continue. At the scheduler's top level the PC comes from the
    // compiled latch or else the last check; elsewhere it is set to 0.
    if (epc == PSX_EXC_SENTINEL && (reason == 1 || reason == 2) && same) {
        if (psx_scheduler_top_level_resume_active()) {
            if (s_compiled_interrupt_resume_pc)
                cpu->pc = s_compiled_interrupt_resume_pc;
            else if (s_last_interrupt_check_pc)
                cpu->pc = s_last_interrupt_check_pc;
        } else {
            cpu->pc = 0;
        }
    }
    if (restore) regs_restore(cpu, &snap);
    const uint64_t exit_cycle = psx_get_cycle_count();
    rec->pc_exit = cpu->pc;
    rec->reason_exit = (uint32_t)reason;
    rec->same_thread = (uint32_t)same;
    rec->regs_restored = (uint32_t)restore;
    rec->v0_exit = cpu->gpr[2];
    rec->v1_exit = cpu->gpr[3];
    rec->ra_exit = cpu->gpr[31];
    rec->abandonments = abandonments;
    rec->cycle_exit = exit_cycle;
    g_exc_exits_total++;
    const uint64_t spent = exit_cycle - entry_cycle;
    g_exc_cycles_total += spent;
    // The full time is charged to each source that was pending. With sources 0 and 2 pending and
    // 300 cycles spent, both slots gain 300, so the slots can add up to more than the total.
    if (pending_entry & 0x7FFu) {
        for (int n = 0; n <= 10; ++n)
            if (pending_entry & (1u << n)) {
                g_exc_src_deliveries[n]++;
                g_exc_src_cycles[n] += spent;
            }
    } else {
        g_exc_src_deliveries[11]++;
        g_exc_src_cycles[11] += spent;
    }

    /* 12-13. leave */
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = 0;
    uint32_t sr = cpu->cop0[PSX_CPU_SR];
    // Interrupts still off means that no RFE has popped the enable stack, so it is popped here:
    // 0x404 becomes 0x401. If they are already on, a second pop would lose a level.
    if (!(sr & SR_IEC)) cpu->cop0[PSX_CPU_SR] = (sr & ~0x3Fu) | ((sr >> 2) & 0xFu);
    if (!prev_in_exception) s_handler_stores += g_guest_store_count - s_handler_entry_stores;
    s_in_exception = prev_in_exception;
    quick_gate_refresh();
    if (s_nest_depth > 0) s_nest_depth--;

    /* 14. cooldown */
    const uint64_t now = psx_get_cycle_count();
    // Sources acknowledged by the handler. If I_STAT did not change and a request is still
    // pending, the next delivery waits 8192 cycles, so the program gets some time. If source 7 was
    // acknowledged or is raised, there is no wait; otherwise it is 128 cycles. Entry 0x01 and exit
    // 0x00, for example, gives 128.
    const uint32_t acked = istat_entry & ~i_stat;
    if ((i_stat & i_mask) && i_stat == istat_entry)
        s_cooldown_until = now + 0x2000u;
    else if ((acked | i_stat) & 0x80u)
        s_cooldown_until = 0;
    else
        s_cooldown_until = now + 0x80u;

    /* 15. */
    ls_suppress_end();
    // A thread change made in a nested handler is left to the outermost delivery, which compares
    // the threads across its whole span.
    if (prev_in_exception) return;

    /* 16. thread switched by the handler (deterministic mode) */
    if (!psx_hle_scheduler_enabled() || !t0 || !t1 || t0 == t1 || cpu->read_word(t1) != PSX_TCB_IN_USE)
        return;
    if (overlay_loader_shadow_native_thread_switch_bail()) return;
    // Compiled code that is still on the host stack would be cut off by an immediate escape. If
    // EPC lies above the first 64 KiB and can be dispatched, the interrupted thread is put back in
    // full and runs on until a check can switch it.
    if (sw_defer_switch() && (epc & 0x1FFF0000u) && (g_call_unit_depth || g_psx_dispatch_depth) &&
        !(epc & 3u) && psx_is_dispatchable(epc)) {
        regs_restore(cpu, &snap);
        // The entry value is used rather than the popped one, because the handler may have loaded
        // the status of the new thread.
        cpu->cop0[PSX_CPU_SR] = sr_entry;
        cpu->pc = epc;
        psx_sched_set_current_tcb(cpu, t0);
        s_def_pending = 1;
        quick_gate_refresh();
        s_def_from = t0;
        s_def_target = t1;
        s_compiled_interrupt_resume_pc = 0;
        debug_server_log_thread_event(0x1F, cpu, t0, t1, epc);
        return;
    }
    debug_server_log_thread_event(0x1E, cpu, t0, t1, epc);
    s_compiled_interrupt_resume_pc = 0;
    g_dirty_interp_active = 0;
    psx_scheduler_escape_thread(t1);
}

/* Step 6: decide and deliver. */
static void evaluate(CPUState* cpu) {
    s_path_evaluated++;
    if (i_stat != s_last_eval_istat) {
        s_last_eval_istat = i_stat;
        event_ring_record(4, 0);
    }
    const uint32_t sr = cpu->cop0[PSX_CPU_SR];
    // Hardware requests still need IM2, tested at the end. Software requests are Cause bits 8 and
    // 9 already combined with their own mask bits, so they need only the global enable.
    const uint32_t hw = i_stat & i_mask & 0x7FFu;
    const uint32_t sw = sr & cpu->cop0[PSX_CPU_CAUSE] & 0x300u;
    if (!hw && !sw) return;
    const uint64_t now = psx_get_cycle_count();
    if (s_in_exception) {
        // All four gates are tested without stopping at the first, so each counter shows how often
        // its own condition held.
        int blocked = 0;
        if (s_nest_depth > 1) {
            g_nestgate_depth++;
            blocked = 1;
        }
        if (g_rfe_escape_pending) {
            g_nestgate_rfepend++;
            blocked = 1;
        }
        if (g_exc_escape_reason) {
            g_nestgate_escreason++;
            blocked = 1;
        }
        if (!(sr & SR_IEC)) {
            g_nestgate_iec++;
            blocked = 1;
        }
        if (blocked) {
            s_reentry_blocks++;
            decision(1);
            return;
        }
        if (s_cooldown_until && now < s_cooldown_until) return;
    } else {
        if (s_cooldown_until) {
            if (now < s_cooldown_until) {
                decision(2);
                return;
            }
            s_cooldown_until = 0;
        }
        if (!(sr & SR_IEC)) {
            decision(3);
            return;
        }
    }
    // Reaching the last line means that hardware alone is pending and IM2 masks it.
    if ((hw && (sr & SR_IM2)) || sw) {
        decision(0);
        s_path_delivered++;
        deliver(cpu);
        return;
    }
    decision(4);
}

// The thorough part of a check, before evaluate(). Inside a handler it leaves out VBlanks, host
// polls and the deferred switch, which must wait for the interrupted program's level. It raises
// the suppression count, and the caller must lower it after evaluate().
static void full_path(CPUState* cpu, int inside) {
    record_last_check();
    g_ls_suppress_record++;
    if (++s_total_checks % POLL_CADENCE == 0)
        debug_server_poll();
    else
        debug_server_poll_if_waiting();
    note_sio_progress();
    if (!inside) generate_vblanks();
    if (!(i_stat & i_mask)) psx_idle_note_check(cpu, s_last_interrupt_check_pc);
    if (!inside) {
        run_polls(cpu, s_last_interrupt_check_pc);
        deferred_switch_execute(cpu);
        s_dispatch_count++;
    }
}

// Entry point of the block-end check. It picks the cheapest path that fits: a tick when nothing
// can be delivered, a direct evaluation when an enabled request is pending, and the full path for
// deferred switches and for software interrupts with no hardware request.
void psx_check_interrupts(CPUState* cpu) {
    if (g_psx_guest_time_frozen) return;
    // Taken before anything that may leave by longjmp.
    const int kernel_wait = s_kernel_wait_check;
    // Cleared at once, so a jump out of this check cannot leave the mark on an unrelated one.
    s_kernel_wait_check = 0;
    // Cycles not yet booked are accounted for first, since they may bring a device to the point of
    // raising the request tested below.
    psx_cycles_flush_pending();
    s_path_entry++;
    const uint32_t sr = cpu->cop0[PSX_CPU_SR];
    if (s_in_exception) {
        if (!(sr & SR_IEC)) return;
        full_path(cpu, 1);
        evaluate(cpu);
        ls_suppress_end();
        return;
    }
    uint32_t pending = i_stat & i_mask;
    const int allowed = (sr & (SR_IEC | SR_IM2)) == (SR_IEC | SR_IM2);
    /* An enabled software interrupt is not masked by IM2, so it never takes
     * the masked fast path. */
    if (pending && !allowed && !s_def_pending && !(sr & cpu->cop0[PSX_CPU_CAUSE] & 0x300u)) {
        s_path_fast_sr++;
        fast_tick(cpu);
        return;
    }
    if (!pending && !(sr & cpu->cop0[PSX_CPU_CAUSE] & 0x300u) && !s_def_pending) {
        if (kernel_wait || psx_idle_skip_is_enabled()) {
            record_last_check();
            g_idle_kernel_wait = kernel_wait;
            psx_idle_note_check(cpu, s_last_interrupt_check_pc);
            g_idle_kernel_wait = 0;
            // Read again, because the idle handling may have let guest time move on and a request
            // appear.
            pending = i_stat & i_mask;
        }
        if (!pending) {
            s_path_fast_none++;
            fast_tick(cpu);
            return;
        }
    }
    // A request is already waiting, so VBlank generation and serial bookkeeping are skipped and
    // the decision is made directly.
    if (pending && !s_def_pending) {
        record_last_check();
        g_ls_suppress_record++;
        if (++s_total_checks % POLL_CADENCE == 0) {
            run_polls(cpu, s_last_interrupt_check_pc);
            debug_server_poll();
        } else {
            if (s_poll_wanted) run_polls(cpu, s_last_interrupt_check_pc);
            debug_server_poll_if_waiting();
        }
        evaluate(cpu);
        ls_suppress_end();
        return;
    }
    full_path(cpu, 0);
    evaluate(cpu);
    ls_suppress_end();
}

// A check at the kernel's wait loop. The latch holds next_pc during the check, so a delivery
// resumes there, and the old value is put back on a normal return.
void psx_check_interrupts_kernel_wait(CPUState* cpu, uint32_t next_pc) {
    if (g_psx_guest_time_frozen) return;
    psx_cyc_batch_flush();
    const uint32_t prev = s_compiled_interrupt_resume_pc;
    s_compiled_interrupt_resume_pc = next_pc;
    s_kernel_wait_check = 1;
    psx_check_interrupts(cpu);
    s_compiled_interrupt_resume_pc = prev;
}

// The parentheses keep a function-like macro of the same name from expanding here, so this defines
// a real function.
void(psx_check_interrupts_at)(CPUState* cpu, uint32_t next_pc) {
    if (psx_check_interrupts_quiet_(cpu)) return;
    const uint32_t prev = s_compiled_interrupt_resume_pc;
    s_compiled_interrupt_resume_pc = next_pc;
    psx_check_interrupts(cpu);
    s_compiled_interrupt_resume_pc = prev;
}

// Repeats only the decision of a check at which a state was saved. No polls, VBlanks or deferred
// switch run, and nothing happens inside a handler or without an enabled request.
void psx_irq_deliver_at_restored_check(CPUState* cpu, uint32_t pc) {
    if (g_psx_guest_time_frozen || s_in_exception) return;
    if (!(i_stat & i_mask) && !(cpu->cop0[PSX_CPU_SR] & cpu->cop0[PSX_CPU_CAUSE] & 0x300u)) return;
    const uint32_t prev = s_compiled_interrupt_resume_pc;
    s_compiled_interrupt_resume_pc = pc;
    cpu->pc = pc;
    record_last_check();
    g_ls_suppress_record++;
    evaluate(cpu);
    ls_suppress_end();
    s_compiled_interrupt_resume_pc = prev;
}

// True when the last check was at this address and guest time has not moved since. Segment bits
// are ignored, so 0x80012340 and 0xA0012340 count as the same place.
int psx_interrupts_checked_at_current_cycle(uint32_t pc) {
    return s_last_interrupt_check_cycle == psx_get_cycle_count() &&
           (s_last_interrupt_check_pc & 0x1FFFFFFFu) == (pc & 0x1FFFFFFFu);
}

// A block may end with a check and the dispatcher then enter the same address; this avoids
// checking twice at one moment.
void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t pc) {
    if (psx_interrupts_checked_at_current_cycle(pc)) return;
    psx_check_interrupts_at(cpu, pc);
}

// Tells whether a snapshot taken here could be resumed at pc. A host call or mod entry in progress
// rules it out. Outside the interpreter's pump that is enough; within it, the site must be 1 to 4
// or 6, no handler or compiled call may be active, and pc must match the interpreter's resume
// address.
int psx_irq_resume_context_snapshot_safe_at(uint32_t pc) {
    if (psx_mod_function_entry_active() || s_snapshot_host_call_depth) return 0;
    if (!g_cosim_dirty_pump_site) return 1;
    uint32_t site = g_cosim_dirty_pump_site;
    return g_psx_dispatch_depth <= 1 && pc && !(pc & 3u) && !s_in_exception && !g_call_unit_depth &&
           g_dirty_safe_resume_pc && (g_dirty_safe_resume_pc & 0x1FFFFFFFu) == (pc & 0x1FFFFFFFu) &&
           ((site >= 1 && site <= 4) || site == 6);
}

}  // extern "C"
