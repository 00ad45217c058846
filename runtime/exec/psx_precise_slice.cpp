/* Precise slices and the load/store shadow verifier.
 *
 * Design notes:
 * - A slice never nests (g_precise_mode guards it); while it runs the
 *   interpreter treats calls as plain jumps, so the slice owns the whole path
 *   to the next dispatchable address. An escape to the run loop from inside
 *   one (a thread switch or a state load at a delivery) ends it there.
 * - An interrupt counts as deliverable only when the controller would take
 *   it: not while guest time is frozen or a cooldown holds its source back.
 *   A slice that counted on a refused delivery would hand its block back
 *   unrun, and the block's next entry would slice again at the same cycle.
 * - Inside a slice charges commit as they fall due (the native block that
 *   asked defers its own to its end), so a device event in the middle of
 *   the block raises its interrupt at its own instruction boundary.
 * - The shadow owner admits one recording or one replay at a time; only the
 *   first mismatch of a replay is kept.
 * - The function and block checkers record only through ls_at_leader, which
 *   no generated code calls today; without it their enters and exits only
 *   keep the skip counters. A replay runs the interpreter on a copy of the
 *   context taken at the recording's start, with the trace in replay mode. */
#include "runtime/exec/psx_precise_slice.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/env.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/psx_bios_backend.h"
#include "state/freeze_heartbeat.h"

extern "C" {

// Zero makes psx_slice_block_impl return 0 at once, so native blocks run as usual.
int g_psx_precise_slice;
// Holds 1 from the start of a slice to its end. An escape out of a slice skips the code that
// clears it, which is why psx_precise_slice_reset_after_escape exists.
int g_precise_mode;
uint64_t g_slice_fired, g_slice_irq_taken;
int g_slice_entry_deliverable;
uint32_t g_slice_last_first_pc, g_slice_last_block, g_slice_last_first_insn;
uint32_t g_slice_last_istat, g_slice_last_imask, g_slice_last_sr, g_slice_last_committed;
// Exit reasons: 1 an address that slice_exit_here accepts, 2 an unsupported instruction, 3
// g_psx_call_bail, 4 the step limit.
uint32_t g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_want, g_slice_exit_pc,
    g_slice_exit_dispatchable;
uint32_t g_slice_exit_dirty, g_slice_exit_in_text;

// 0 off, 1 recording, 2 replaying. Both hooks branch on it, and it is shared by the shadow owner
// and the two checkers, so each of them tests that it is free before starting.
int g_ls_mode;
int g_ls_replay_active;
int g_ls_suppress_record;
int g_ls_dirty_observe;

}  // extern "C"

namespace {

// Counts passes of the slice loop, so a delivery that goes round again uses one up as well as an
// instruction.
constexpr uint32_t k_slice_step_limit = 200000;
// -1 means the environment has not been read yet; the first query that gets past the guards fills
// in this and the margin.
int s_slice_always = -1;
int s_slice_margin = -1;

// One buffer serves the shadow recording and both checkers. Starting any recording overwrites the
// trace of the last one.
LsTraceEntry* s_ls_trace;  // LS_TRACE_MAX entries, allocated on first record
// Entries recorded, and the replay's cursor into them. A replay has used the whole trace when the
// two are equal.
uint32_t s_ls_trace_n, s_ls_trace_idx;
// Set when an entry was lost, either to a full buffer or to a failed allocation; it stays set
// until the next recording begins.
int s_ls_overflow;
int s_ls_shadow_owner;  // 0 none, 1 recording, 2 replaying
// s_ls_replay_done means the replay asked for an operation after the trace ran out. It does not
// mark a replay that finished well.
int s_ls_unreplayable, s_ls_shadow_saw_exception, s_ls_replay_done;
int s_ls_mismatch;
// Kinds: 1 a read that does not fit the trace entry, 2 a write that does not fit it, 3 a write
// that fits but carries another value.
uint32_t s_ls_m_kind, s_ls_m_pc, s_ls_m_addr, s_ls_m_exp, s_ls_m_act;
uint32_t s_ls_cur_pc;
uint64_t s_hook_reads, s_hook_writes;

// Function checker.
uint32_t s_lsf_frame_lo, s_lsf_frame_hi;
// When set, a finished segment is counted as checked without being replayed.
int s_lsf_record_only;
// Active runs from ls_func_enter to ls_func_exit. Recording starts later, when ls_at_leader sees
// the entry address.
int s_lsf_active, s_lsf_recording, s_lsf_saw_irq;
uint32_t s_lsf_entry, s_lsf_dispatch_entry, s_lsf_frame;
CPUState s_lsf_R0;  // context at the start of the recording
// Expected values come from the interpreter's replay, actual ones from the native run that was
// recorded.
struct FuncDiv {
    uint32_t found, kind, frame, entry, pc, address, expected, actual, reg;
    uint64_t checked, skip_irq, skip_overflow, skip_unhandled, skip_conflict, skip_disabled;
    uint32_t trace_ops, replay_ops, steps;
} s_lsf_div;
// Block checker.
uint32_t s_ls_frame_lo, s_ls_frame_hi;
int s_ls_record_only;
uint32_t s_ls_block;
struct BlockDiv {
    uint32_t found, kind, frame, block, pc, address, expected, actual, reg;
    uint64_t checked;
} s_ls_div;
int s_ls_block_recording;

// Indexed by the kind number func_check stores, so the order must follow the numbers assigned
// there.
const char* const k_func_kinds[] = {"none",
                                    "gpr",
                                    "hi",
                                    "lo",
                                    "pc",
                                    "write-val",
                                    "read-addr",
                                    "write-addr",
                                    "trace-exhausted",
                                    "trace-leftover",
                                    "path-cap",
                                    "unsupported"};
// Indexed by the kind number block_check stores. Entries 1 to 3 also match the results of
// regs_differ, which are stored unchanged.
const char* const k_block_kinds[] = {"none",
                                     "reg",
                                     "hi",
                                     "lo",
                                     "write-val",
                                     "read-addr",
                                     "write-addr",
                                     "trace-exhausted",
                                     "compiled-extra-ops",
                                     "path-cap"};

// Reads an instruction word, copying RAM and BIOS ROM straight from host memory. Those copies do
// not pass through ls_read_hook, so a fetch during a replay does not use up a trace entry.
uint32_t fetch_word(uint32_t a) {
    const uint32_t phys = a & 0x1FFFFFFFu;
    uint32_t w = 0;
    // True for the low 8 MB of each segment: 0x80010000 has none of these bits and reads RAM
    // offset 0x10000. The RAM mask folds mirrors, and the last mask aligns the word.
    if ((a & 0x1F800000u) == 0) {
        std::memcpy(&w, memory_get_ram_ptr() + (phys & g_psx_ram_mask & ~3u), 4);
    } else if (phys >= 0x1FC00000u && phys < 0x1FC00000u + PSX_BIOS_ROM_BYTES) {
        // 0xBFC00000 becomes physical 0x1FC00000 and so reads ROM offset 0.
        std::memcpy(&w, memory_get_bios_rom_ptr() + ((phys - 0x1FC00000u) & ~3u), 4);
    } else {
        w = psx_read_word_raw(a);
    }
    return w;
}

// Two sources count: the interrupt controller's status under its mask, and the software interrupt
// bits 8 and 9 of Cause where the status register enables them.
bool irq_pending(const CPUState* cpu) {
    const uint32_t sr = cpu->cop0[PSX_CPU_SR];
    return (i_stat & i_mask) != 0 || (cpu->cop0[PSX_CPU_CAUSE] & sr & 0x300u) != 0;
}

// Pending and let through by the status register.
bool irq_unmasked(const CPUState* cpu) {
    const uint32_t sr = cpu->cop0[PSX_CPU_SR];
    const bool sw = (cpu->cop0[PSX_CPU_CAUSE] & sr & 0x300u) != 0;
    // Bit 0 of the status register is the global enable and bit 10 admits the controller's line. A
    // software interrupt has its own enable bits, so it passes without bit 10.
    return irq_pending(cpu) && (sr & 1u) && ((sr & 0x400u) || sw);
}

// Guest cycles until the controller's cooldown ends; 0 when none runs.
uint64_t cooldown_left() {
    const uint64_t until = psx_irq_cooldown_until();
    const uint64_t now = psx_get_cycle_count();
    // Both values are unsigned, so the comparison keeps a cooldown already past from wrapping to a
    // huge count. Until 1000 at cycle 940 gives 60; at cycle 1000 it gives 0.
    return until > now ? until - now : 0;
}

bool irq_deliverable(const CPUState* cpu) {
    return irq_unmasked(cpu) && !g_psx_guest_time_frozen && !cooldown_left();
}

// Tells whether the slice may hand over at this address: outside the game's text, in dirty RAM, or
// at a function entry. An address in the middle of a clean function is none of these, so the slice
// has to go on.
bool slice_exit_here(uint32_t a) {
    return !psx_game_address_in_text(a) || dirty_ram_is_dirty(a) || psx_game_is_function_entry(a);
}

// Site 7: deliver at the exact boundary *p and move *p to the address to go
// on at. False when the check took nothing and left execution at *p.
bool slice_deliver(CPUState* cpu, uint32_t* p) {
    const uint32_t at = *p;
    const uint32_t saved_pc = g_dirty_safe_resume_pc;
    const uint32_t saved_site = g_cosim_dirty_pump_site;
    const uint32_t istat = i_stat, imask = i_mask, sr = cpu->cop0[PSX_CPU_SR];
    // The check's outcome is read from this counter: a change across the call means an interrupt
    // was taken.
    const uint64_t delivered = g_irq_deliver_count;
    // The resume address must name this boundary while the check runs. The old value goes back
    // afterwards, because an outer interpreter level may still depend on it.
    g_dirty_safe_resume_pc = at;
    g_cosim_dirty_pump_site = 7;
    cpu->pc = at;
    psx_check_interrupts(cpu);
    g_dirty_safe_resume_pc = saved_pc;
    g_cosim_dirty_pump_site = saved_site;
    g_psx_cyc_bb_defer = 0;  // a handler left by an unwind may not have closed its levels
    const bool took = g_irq_deliver_count != delivered;
    if (took) {
        g_slice_irq_taken++;
        g_slice_last_istat = istat;
        g_slice_last_imask = imask;
        g_slice_last_sr = sr;
        g_slice_last_committed = at;
    }
    // A zero pc names no new address, so *p stays as it was. If an interrupt was taken, the slice
    // goes on at the same boundary.
    if (!cpu->pc) {
        if (took) g_async_rfe_fire_count++;
        return took;
    }
    *p = cpu->pc;
    // A changed pc counts as progress even when the delivery counter did not move, so the caller
    // does not run the old address.
    return took || *p != at;
}

// Latches the first difference, with the pc from s_ls_cur_pc, so that must be set before the
// instruction runs. Later differences are mostly consequences of the first and are dropped.
void ls_mismatch(uint32_t kind, uint32_t address, uint32_t expected, uint32_t actual) {
    if (s_ls_mismatch) return;
    s_ls_mismatch = 1;
    s_ls_m_kind = kind;
    s_ls_m_pc = s_ls_cur_pc;
    s_ls_m_addr = address;
    s_ls_m_exp = expected;
    s_ls_m_act = actual;
}

void ls_append(uint8_t kind, uint32_t address, uint32_t size, uint32_t value) {
    // The recorded program carries on undisturbed; only the recording is given up.
    if (s_ls_trace_n >= LS_TRACE_MAX) {
        s_ls_overflow = 1;
        return;
    }
    if (!s_ls_trace) {
        // The nothrow form turns a failed allocation into an overflow instead of an exception in
        // the middle of guest execution.
        s_ls_trace = new (std::nothrow) LsTraceEntry[LS_TRACE_MAX];
        if (!s_ls_trace) {
            s_ls_overflow = 1;  // no room: the recording cannot be used
            return;
        }
    }
    s_ls_trace[s_ls_trace_n++] = LsTraceEntry{kind, (uint8_t)size, address, value};
}

bool frame_in(uint32_t lo, uint32_t hi) {
    const uint32_t f = (uint32_t)s_frame_count;
    // Both ends belong to the window: 10 to 12 takes in three frames, and a first frame above the
    // last takes in none.
    return f >= lo && f <= hi;
}

}  // namespace

extern "C" {

void psx_precise_slice_init_from_env(void) {
    g_psx_precise_slice =
        platform::env_switch("PSX_PRECISE_SLICE", platform::EnvRule::OnIfOne, false) ? 1 : 0;
}

// Returns 0 with the context untouched when the caller should run its native block. Returns 1 when
// guest code was interpreted instead; the caller must then go on at cpu->pc, whichever reason
// ended the slice.
int psx_slice_block_impl(CPUState* cpu, uint32_t block_pc, uint32_t block_cycles, int force) {
    // Checked before anything else, so a block reached from inside a slice or an exception handler
    // is never sliced.
    if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception()) return 0;
    if (s_slice_always < 0)
        s_slice_always = platform::env_switch("PSX_PRECISE_ALWAYS", platform::EnvRule::OnIfOne, false);
    if (s_slice_margin < 0) {
        int64_t m = platform::env_int("PSX_PRECISE_MARGIN", 0);
        // A negative or oversized margin falls back to 0 rather than being clamped to a limit.
        s_slice_margin = (m < 0 || m > 0x7FFFFFFF) ? 0 : (int)m;
    }
    uint32_t e = cycles_to_next_event();
    // A source the cooldown holds back becomes deliverable when it ends.
    const bool unmasked = irq_unmasked(cpu) && !g_psx_guest_time_frozen;
    const uint64_t left = unmasked ? cooldown_left() : 0;
    // The end of the cooldown counts as an event. With 500 cycles to the next event and 40 of
    // cooldown left, e becomes 40, and a block of 60 cycles is sliced.
    if (left && left < e) e = (uint32_t)left;
    // Added in 64 bits because a 32-bit sum could wrap and look short: 0xFFFFFFF0 plus 0x20 would
    // become 0x10.
    const uint64_t need64 = (uint64_t)block_cycles + (uint32_t)s_slice_margin;
    const bool deliverable = unmasked && !left;  // irq_deliverable(cpu), already in hand
    // Reaching the event exactly is enough. With e at 100 and no margin, a block of 100 cycles is
    // sliced and one of 99 runs natively, unless another condition holds.
    const bool slice =
        need64 > 0xFFFFFFFFull || deliverable || s_slice_always || (uint32_t)need64 >= e || force == 1;
    if (!slice) return 0;

    g_slice_fired++;
    g_slice_entry_deliverable = deliverable ? 1 : 0;
    cpu->pc = block_pc;
    const int saved_phase = g_exec_phase;
    const int saved_active = g_dirty_interp_active;
    g_precise_mode = 1;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    g_slice_last_first_pc = block_pc;
    g_slice_last_block = block_pc;
    g_slice_last_first_insn = fetch_word(block_pc);
    g_slice_exit_reason = g_slice_exit_iter = g_slice_exit_want = g_slice_exit_pc = 0;
    g_slice_exit_dispatchable = g_slice_exit_dirty = g_slice_exit_in_text = 0;
    // Pending charges are committed before deferral is switched off, so the slice starts from an
    // up-to-date cycle count.
    psx_cycles_flush_pending();
    const int32_t saved_defer = g_psx_cyc_bb_defer;
    g_psx_cyc_bb_defer = 0;

    uint32_t p = block_pc;
    uint32_t steps = 0;
    uint32_t reason = 0;
    // Lets one instruction run after each delivery before the next check. A source that stays
    // pending therefore cannot hold the slice at one address for ever.
    bool just_delivered = false;
    bool checked = false;  // the check at P took nothing: P runs as if none were pending
    while (!reason) {
        if (steps >= k_slice_step_limit) {
            reason = 4;
            break;
        }
        // Covers an interrupt that can be taken before the instruction at p, above all before the
        // first one of the block.
        if (!just_delivered && !checked && irq_deliverable(cpu)) {
            if (slice_deliver(cpu, &p)) {
                // Tested before running anything more, because the delivery may have moved p to an
                // address the dispatcher can take.
                if (slice_exit_here(p)) {
                    reason = 1;
                    break;
                }
                steps++;
                just_delivered = true;
                continue;
            }
        }
        // The refusal held for this boundary only; the next one is checked afresh.
        checked = false;
        const uint32_t w = fetch_word(p);
        uint32_t n = p + 4;
        // Cleared first, so that after the call the flag speaks for this instruction alone.
        g_unsupported_seen = 0;
        cpu->pc = 0;  // the interpreter reports a transfer through pc
        const int transfer = exec_one_fetched(cpu, p, w, &n);
        // Leaves before p moves on, so the exit address is the unsupported instruction itself.
        if (g_unsupported_seen) {
            reason = 2;
            break;
        }
        g_dirty_ram_insns_run++;
        const uint32_t next = transfer ? cpu->pc : n;
        // This is the instruction run straight after a delivery. It gets no interrupt check behind
        // it, but control falls through to the exit test even when it did not transfer.
        if (just_delivered) {
            just_delivered = false;
            p = next;
            cpu->pc = p;
            if (g_psx_call_bail) {
                reason = 3;
                break;
            }
        } else if (irq_deliverable(cpu)) {
            p = next;
            const bool moved = slice_deliver(cpu, &p);
            // slice_deliver can return with cpu->pc at zero and the real address in p, so pc is
            // written again.
            cpu->pc = p;
            if (g_psx_call_bail) {
                reason = 3;
                break;
            }
            if (moved) {
                just_delivered = true;
            } else {
                // Keeps the top of the loop from repeating, at the same address, the check that
                // was just refused.
                checked = true;
                if (!transfer) {
                    steps++;
                    continue;
                }
            }
        } else {
            p = next;
            cpu->pc = p;
            if (g_psx_call_bail) {
                reason = 3;
                break;
            }
            // Straight-line code skips the exit test, so a slice can run across a function entry
            // by falling into it. It ends once a transfer lands on an address that can be
            // dispatched.
            if (!transfer) {
                steps++;
                continue;
            }
        }
        if (slice_exit_here(p)) {
            reason = 1;
            break;
        }
        steps++;
    }

    g_psx_cyc_bb_defer = saved_defer;
    dirty_ram_ld_delay_flush(cpu);  // native code takes over: no load left in flight
    // Needed for an unsupported instruction above all, since pc was zeroed before it ran.
    cpu->pc = p;
    const bool in_text = psx_game_address_in_text(p) != 0;
    const bool dirty = dirty_ram_is_dirty(p) != 0;
    g_slice_exit_reason = reason;
    g_slice_exit_iter = steps;
    g_slice_exit_want = reason == 1 ? 1 : 0;
    g_slice_exit_pc = p;
    // The same test as slice_exit_here, made for every exit reason. A slice stopped by the step
    // limit may still stand at a dispatchable address.
    g_slice_exit_dispatchable = (!in_text || dirty || psx_game_is_function_entry(p)) ? 1 : 0;
    g_slice_exit_dirty = dirty ? 1 : 0;
    g_slice_exit_in_text = in_text ? 1 : 0;
    g_precise_mode = 0;
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return 1;
}

// For the code that catches an escape. Without it g_precise_mode would stay 1 and
// psx_slice_block_impl would refuse every later block. Does nothing when no slice was running.
void psx_precise_slice_reset_after_escape(void) {
    if (!g_precise_mode) return;
    g_precise_mode = 0;
    g_dirty_interp_active = 0;  // the escape left every level that interpreted
}

// Returns what snprintf returns: the length the whole line needs, which can be cap or more when
// the text was cut.
int psx_slice_diag_format(char* buf, size_t cap) {
    return std::snprintf(buf, cap,
                         "karvo runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu "
                         "exit_pc=0x%08X reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
                         (unsigned long long)g_slice_fired, (unsigned long long)g_slice_irq_taken,
                         (unsigned long long)g_dirty_ram_insns_run, g_slice_exit_pc, g_slice_exit_reason,
                         g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty,
                         g_slice_exit_in_text, g_slice_exit_want);
}

/* ---- shadow trace ---- */

void ls_suppress_begin(void);
void ls_suppress_end(void);

// A depth rather than a flag, so pairs can nest.
void ls_suppress_begin(void) {
    g_ls_suppress_record++;
}
void ls_suppress_end(void) {
    // An end without a begin leaves the depth at 0 instead of making it negative.
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;
}
void ls_set_current_pc(uint32_t pc) {
    s_ls_cur_pc = pc;
}

// Claims the shared trace for the shadow owner. Returns 0 and changes nothing while any other
// recording, replay or function segment is open.
int ls_shadow_record_begin(void) {
    if (s_ls_shadow_owner || g_ls_mode || g_ls_replay_active || s_lsf_active || s_ls_block_recording)
        return 0;
    s_ls_shadow_owner = 1;
    g_ls_mode = 1;
    s_ls_trace_n = s_ls_trace_idx = 0;
    s_ls_overflow = s_ls_unreplayable = s_ls_shadow_saw_exception = s_ls_replay_done = 0;
    s_ls_mismatch = 0;
    return 1;
}

// Returns 1 only for a trace that can be replayed. An exception during the recording is reported
// but does not lower the result, so the caller has to judge it. Outputs stay unwritten when no
// shadow recording was open.
int ls_shadow_record_end(uint32_t* entries, int* saw_exception) {
    if (s_ls_shadow_owner != 1) return 0;
    g_ls_mode = 0;
    s_ls_shadow_owner = 0;
    if (entries) *entries = s_ls_trace_n;
    if (saw_exception) *saw_exception = s_ls_shadow_saw_exception;
    return (!s_ls_overflow && !s_ls_unreplayable) ? 1 : 0;
}

// Replays whatever recording last filled the buffer, so nothing else may record between
// ls_shadow_record_end and this call.
int ls_shadow_replay_begin(void) {
    if (s_ls_shadow_owner || g_ls_mode || g_ls_replay_active || s_lsf_active || s_ls_block_recording)
        return 0;
    if (s_ls_overflow || s_ls_unreplayable) return 0;
    s_ls_shadow_owner = 2;
    g_ls_replay_active = 1;
    g_ls_mode = 2;
    s_ls_trace_idx = 0;
    s_ls_replay_done = 0;
    s_ls_mismatch = 0;
    // Cleared so that a replay without a mismatch reports zeros rather than the details of an
    // earlier one.
    s_ls_m_kind = s_ls_m_pc = s_ls_m_addr = s_ls_m_exp = s_ls_m_act = 0;
    return 1;
}

int ls_shadow_replay_end(uint32_t* position, uint32_t* kind, uint32_t* pc, uint32_t* address,
                         uint32_t* expected, uint32_t* actual) {
    if (s_ls_shadow_owner != 2) return 0;
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    s_ls_shadow_owner = 0;
    if (position) *position = s_ls_trace_idx;
    if (kind) *kind = s_ls_mismatch ? s_ls_m_kind : 0;
    if (pc) *pc = s_ls_m_pc;
    if (address) *address = s_ls_m_addr;
    if (expected) *expected = s_ls_m_exp;
    if (actual) *actual = s_ls_m_act;
    // Success needs the whole trace used with no mismatch and no overrun. If 4 of 5 entries were
    // used, the result is 0 with kind 0 and position 4, so kind alone does not prove a match.
    return (!s_ls_mismatch && !s_ls_replay_done && s_ls_trace_idx == s_ls_trace_n) ? 1 : 0;
}

// Gives up whichever phase is open and reports nothing. It clears the mode and the ownership even
// if the caller does not know which phase it was in.
void ls_shadow_abort(void) {
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    s_ls_shadow_owner = 0;
    s_ls_shadow_saw_exception = 0;
}

void ls_shadow_record_unreplayable(void) {
    if (g_ls_mode == 1) s_ls_unreplayable = 1;
}

void ls_note_exception_entry(void) {
    // The shadow recording only passes this on to its caller, whereas the function checker
    // discards the segment.
    if (g_ls_mode == 1) s_ls_shadow_saw_exception = 1;
    if (s_lsf_active) s_lsf_saw_irq = 1;
}

// In a replay the recorded value replaces the one passed in, so the interpreter sees the inputs
// the native run saw even if memory or a device has changed since.
uint32_t ls_read_hook(uint32_t address, uint32_t size, uint32_t value) {
    s_hook_reads++;
    if (g_ls_mode == 1) {
        ls_append(0, address, size, value);
        return value;
    }
    if (g_ls_mode != 2) return value;
    if (s_ls_trace_idx >= s_ls_trace_n) {
        s_ls_replay_done = 1;
        return 0;
    }
    const LsTraceEntry& e = s_ls_trace[s_ls_trace_idx];
    // Kind, size and address must all agree. Addresses are compared as passed, segment bits
    // included, so 0x80010000 and 0x00010000 differ.
    if (e.kind == 0 && e.size == size && e.address == address) {
        s_ls_trace_idx++;
        return e.value;
    }
    // The cursor stays where it is, so the next operation is held against the same entry.
    ls_mismatch(1, address, address, e.address);
    return 0;
}

void ls_write_hook(uint32_t address, uint32_t size, uint32_t value) {
    s_hook_writes++;
    if (g_ls_mode == 1) {
        ls_append(1, address, size, value);
        return;
    }
    if (g_ls_mode != 2) return;
    if (s_ls_trace_idx >= s_ls_trace_n) {
        s_ls_replay_done = 1;
        return;
    }
    const LsTraceEntry& e = s_ls_trace[s_ls_trace_idx];
    if (e.kind == 1 && e.size == size && e.address == address) {
        s_ls_trace_idx++;
        // The entry is used up even when the value differs. If the trace holds 5 and the replay
        // writes 7, the mismatch says expected 7 and actual 5.
        if (e.value != value) ls_mismatch(3, address, value, e.value);
        return;
    }
    ls_mismatch(2, address, address, e.address);
}

/* ---- function and block checkers ---- */

void ls_func_enter(uint32_t address, CPUState* cpu) {
    // A window of 0 to 0 turns the checker off, and a divergence already found stops it, so the
    // first finding is preserved.
    if (!(s_lsf_frame_lo | s_lsf_frame_hi) || s_lsf_div.found || !cpu) return;
    // One segment at a time: a function entered while another is being checked is counted as a
    // conflict, and the outer segment goes on.
    if (g_ls_replay_active || g_ls_mode || s_lsf_active) {
        s_lsf_div.skip_conflict++;
        return;
    }
    if (psx_get_in_exception()) {
        s_lsf_div.skip_irq++;
        return;
    }
    if (!frame_in(s_lsf_frame_lo, s_lsf_frame_hi)) {
        s_lsf_div.skip_disabled++;
        return;
    }
    const uint32_t phys = address & 0x1FFFFFFFu;
    // Only RAM from physical 0x10000 upward is checked. 0x8000FFFF is passed over without touching
    // a skip counter; 0x80010000 opens a segment.
    if (phys > 0xFFFFu && phys < g_psx_ram_size) {
        s_lsf_active = 1;
        s_lsf_recording = 0;
        s_lsf_saw_irq = 0;
        s_lsf_entry = address;
        s_lsf_dispatch_entry = address;
        s_lsf_frame = (uint32_t)s_frame_count;
    }
}

}  // extern "C"

namespace {

// Limits for one replay. They end a replay whose path never reaches its stopping point.
constexpr uint32_t k_func_steps = 250000, k_block_steps = 512;

struct ReplayResult {
    uint32_t steps;
    int unsupported; /* an unsupported instruction ended it */
    int capped;      /* the step limit ended it */
};

// Runs guest code on a copy of the context with the trace in replay mode.
// stop_pc: run until pc reaches it with the trace consumed (0 = block mode:
// stop at a control transfer or when the next address is block_next).
ReplayResult replay_run(CPUState* c, uint32_t start, uint32_t stop_pc, uint32_t block_next, uint32_t limit) {
    DirtyRamLdDelay ld;
    // The interpreter keeps its delayed load in global state. The live one is set aside and
    // emptied, so the replay neither sees it nor loses it.
    dirty_ram_ld_delay_save(&ld);
    dirty_ram_ld_delay_discard();
    // These globals describe the live run; they are saved here and put back at the end, so a
    // replay does not show in them.
    const int saved_unsup = g_unsupported_seen;
    const uint32_t saved_upc = g_unsupported_pc, saved_uinsn = g_unsupported_insn;
    const char* saved_ureason = g_unsupported_reason;
    const uint32_t saved_store_pc = g_debug_last_store_pc, saved_func = g_debug_current_func_addr;
    g_ls_mode = 2;
    g_ls_replay_active = 1;
    s_ls_trace_idx = 0;
    s_ls_replay_done = 0;
    s_ls_mismatch = 0;
    ReplayResult r{0, 0, 0};
    uint32_t p = start;
    c->pc = 0;
    for (;;) {
        // Reaching stop_pc is not enough while trace entries remain, because a loop may pass
        // through that address several times before the segment really ends.
        if (stop_pc && p == stop_pc && s_ls_trace_idx >= s_ls_trace_n) break;
        if (r.steps >= limit) {
            r.capped = 1;
            break;
        }
        s_ls_cur_pc = p;
        uint32_t n = p + 4;
        g_unsupported_seen = 0;
        const int transfer = exec_one_fetched(c, p, fetch_word(p), &n);
        r.steps++;
        if (g_unsupported_seen) {
            r.unsupported = 1;
            break;
        }
        p = transfer ? c->pc : n;
        c->pc = 0;
        // In block mode a taken transfer ends the block, and so does falling through to the next
        // leader.
        if (!stop_pc && (transfer || p == block_next)) break;
    }
    // Lands a load still in flight in its register before the comparison. This must come before
    // the restore below, which brings back the live run's delayed load.
    dirty_ram_ld_delay_flush(c);
    c->pc = p;
    // The trace cursor and the mismatch record are left as they are, because the checkers read
    // them after the return.
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    g_unsupported_seen = saved_unsup;
    g_unsupported_pc = saved_upc;
    g_unsupported_insn = saved_uinsn;
    g_unsupported_reason = saved_ureason;
    g_debug_last_store_pc = saved_store_pc;
    g_debug_current_func_addr = saved_func;
    dirty_ram_ld_delay_restore(&ld);
    return r;
}

// First register difference: 1-32 general (index+1 in reg), 33 hi, 34 lo.
int regs_differ(const CPUState& interp, const CPUState& native, uint32_t* reg, uint32_t* exp, uint32_t* act) {
    // Register 0 is hardwired to zero and is skipped. A general register gives 1 with its number
    // in *reg: a difference in gpr[5] returns 1 with *reg 5.
    for (uint32_t i = 1; i < 32; ++i)
        if (interp.gpr[i] != native.gpr[i]) {
            *reg = i, *exp = interp.gpr[i], *act = native.gpr[i];
            return 1;
        }
    // The comma expression fills the outputs and returns its last value: 2 for hi here, 3 for lo
    // below.
    if (interp.hi != native.hi) return *reg = 0, *exp = interp.hi, *act = native.hi, 2;
    if (interp.lo != native.lo) return *reg = 0, *exp = interp.lo, *act = native.lo, 3;
    return 0;
}

void func_check(const CPUState* native) {
    CPUState c = s_lsf_R0;
    // A zero pc stands for a plain return, whose target is in register 31.
    const uint32_t final_pc = native->pc ? native->pc : native->gpr[31];
    const ReplayResult r = replay_run(&c, s_lsf_entry, final_pc, 0, k_func_steps);
    FuncDiv& d = s_lsf_div;
    d.checked++;
    d.trace_ops = s_ls_trace_n;
    d.replay_ops = s_ls_trace_idx;
    d.steps = r.steps;
    uint32_t kind = 0, reg = 0, exp = 0, act = 0, addr = 0, pc = c.pc;
    // The causes are tried from the most direct to the most derived. A wrong load or store usually
    // spoils registers as well, so the registers are compared last but for the pc.
    if (s_ls_mismatch) {
        // Turns the hooks' kinds into this checker's table: 1 becomes read-addr, 2 write-addr and
        // 3 write-val.
        kind = s_ls_m_kind == 1 ? 6 : s_ls_m_kind == 2 ? 7 : 5;
        addr = s_ls_m_addr, exp = s_ls_m_exp, act = s_ls_m_act, pc = s_ls_m_pc;
    } else if (r.unsupported) {
        kind = 11;
    } else if (s_ls_replay_done) {
        kind = 8;
    } else if (r.capped) {
        // Out of steps with entries left is trace-leftover; out of steps with the trace used up is
        // path-cap, because stop_pc was never reached.
        kind = s_ls_trace_idx < s_ls_trace_n ? 9 : 10;
    } else if (int k = regs_differ(c, *native, &reg, &exp, &act)) {
        kind = k == 1 ? 1 : k == 2 ? 2 : 3;
    } else if (c.pc != final_pc) {
        kind = 4, exp = c.pc, act = final_pc;
    }
    if (!kind) return;
    d.found = 1;
    d.kind = kind;
    d.frame = s_lsf_frame;
    d.entry = s_lsf_entry;
    d.pc = pc;
    d.address = addr;
    d.expected = exp;
    d.actual = act;
    d.reg = reg;
}

// Context at the leader that opened the current block, the starting point for its replay.
CPUState s_ls_R0;
uint32_t s_ls_block_frame;

void block_check(const CPUState* native, uint32_t next_leader) {
    CPUState c = s_ls_R0;
    replay_run(&c, s_ls_block | 0x80000000u, 0, next_leader, k_block_steps);
    BlockDiv& d = s_ls_div;
    d.checked++;
    // Blocks go on being counted after a divergence, but the first one found is kept.
    if (d.found) return;
    uint32_t kind = 0, reg = 0, exp = 0, act = 0, addr = 0, pc = c.pc;
    if (s_ls_mismatch) {
        kind = s_ls_m_kind == 1 ? 5 : s_ls_m_kind == 2 ? 6 : 4;
        addr = s_ls_m_addr, exp = s_ls_m_exp, act = s_ls_m_act, pc = s_ls_m_pc;
    } else if (s_ls_replay_done) {
        kind = 7;
    } else if (s_ls_trace_idx < s_ls_trace_n) {
        // The native block made more loads or stores than the interpreter did on the same path.
        kind = 8;
    } else if (int k = regs_differ(c, *native, &reg, &exp, &act)) {
        kind = (uint32_t)k;
    }
    if (!kind) return;
    // The running count is passed back in, because the whole record is replaced.
    d = BlockDiv{1, kind, s_ls_block_frame, s_ls_block, pc, addr, exp, act, reg, d.checked};
}

}  // namespace

extern "C" {

void ls_func_exit(uint32_t address, CPUState* cpu, int result) {
    if (!s_lsf_active) return;
    s_lsf_active = 0;
    const int recorded = s_lsf_recording;
    s_lsf_recording = 0;
    // Switches the mode off only when it is this checker's own recording, never under a shadow
    // owner.
    if (recorded && g_ls_mode == 1 && !s_ls_shadow_owner) g_ls_mode = 0;
    // Every exit of an active segment adds to exactly one counter. The order decides which: a
    // segment that saw an interrupt and also overflowed counts as an interrupt skip.
    if (address != s_lsf_entry) {
        s_lsf_div.skip_conflict++;
    } else if (!recorded || !result || !cpu) {
        s_lsf_div.skip_unhandled++;
    } else if (s_lsf_saw_irq) {
        s_lsf_div.skip_irq++;
    } else if (s_ls_overflow) {
        s_lsf_div.skip_overflow++;
    } else if (s_lsf_record_only) {
        s_lsf_div.checked++;
    } else {
        func_check(cpu);
    }
}

void ls_at_leader(CPUState* cpu, uint32_t address) {
    if (!cpu) return;
    // Function checker: the entry's first leader starts its recording.
    if (s_lsf_active && !s_lsf_recording && address == s_lsf_entry && !g_ls_mode && !s_ls_shadow_owner) {
        // Copied at the entry leader so that the replay starts from the same registers as the
        // recorded native code.
        s_lsf_R0 = *cpu;
        s_ls_trace_n = s_ls_trace_idx = 0;
        s_ls_overflow = s_ls_unreplayable = s_ls_replay_done = s_ls_mismatch = 0;
        g_ls_mode = 1;
        s_lsf_recording = 1;
        return;
    }
    // The block checker stands aside here, since an open function segment or shadow owner may be
    // using the trace.
    if (s_lsf_active || s_ls_shadow_owner) return;
    const uint32_t v = address & 0x1FFFFFFFu;
    if (!(s_ls_frame_lo | s_ls_frame_hi) || !frame_in(s_ls_frame_lo, s_ls_frame_hi)) {
        if (s_ls_block_recording) g_ls_mode = 0;
        s_ls_block_recording = 0;  // outside the window: drop an open recording
        return;
    }
    // A leader closes the previous block and may open the next. Closing comes first, because
    // opening resets the trace that the check still needs.
    if (s_ls_block_recording) {
        s_ls_block_recording = 0;
        g_ls_mode = 0;
        if (s_ls_record_only || s_ls_overflow)
            s_ls_div.checked++;
        else
            block_check(cpu, address);
    }
    // Refuses to open a block outside RAM from 0x10000 upward, or while the trace is in use. The
    // previous block has already been closed by then.
    if (g_ls_dirty_observe || v < 0x10000u || v >= g_psx_ram_size || g_ls_mode || g_ls_replay_active) return;
    s_ls_R0 = *cpu;
    s_ls_block = address;
    s_ls_block_frame = (uint32_t)s_frame_count;
    s_ls_trace_n = s_ls_trace_idx = 0;
    s_ls_overflow = s_ls_unreplayable = s_ls_replay_done = s_ls_mismatch = 0;
    g_ls_mode = 1;
    s_ls_block_recording = 1;
}

// Both frames are included. 0 and 0 mean off, so frame 0 cannot be chosen on its own.
void ls_set_window(uint32_t first_frame, uint32_t last_frame) {
    s_ls_frame_lo = first_frame;
    s_ls_frame_hi = last_frame;
}
void ls_func_set_window(uint32_t first_frame, uint32_t last_frame) {
    s_lsf_frame_lo = first_frame;
    s_lsf_frame_hi = last_frame;
}
void ls_set_record_only(int flag) {
    s_ls_record_only = flag ? 1 : 0;
}
void ls_func_set_record_only(int flag) {
    s_lsf_record_only = flag ? 1 : 0;
}

}  // extern "C"

namespace {

// Appends formatted text to a fixed buffer. n stays below cap, so the text is always terminated
// and later puts after a cut add nothing.
struct Out {
    char* buf;
    size_t cap, n;
    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};
void Out::put(const char* fmt, ...) {
    if (n >= cap) return;
    va_list ap;
    va_start(ap, fmt);
    int k = std::vsnprintf(buf + n, cap - n, fmt, ap);
    va_end(ap);
    if (k < 0) return;
    // On a cut, n stops at the terminator. With cap 16, n 10 and a text of 9, only 5 characters
    // fit and n becomes 15.
    n += (size_t)k < cap - n ? (size_t)k : cap - n - 1;
}

void put_trace(Out& o) {
    o.put("\"div_idx\":%u,\"trace\":[", s_ls_trace_idx);
    // At most 48 entries are printed, from the start of the trace; div_idx may therefore point
    // beyond those shown.
    const uint32_t n = s_ls_trace_n < 48 ? s_ls_trace_n : 48;
    for (uint32_t i = 0; i < n && s_ls_trace; ++i) {
        // An entry takes about 25 characters, so stopping with fewer than 48 left keeps room for
        // the closing brackets.
        if (o.cap - o.n < 48) break;
        const LsTraceEntry& e = s_ls_trace[i];
        // A four-byte store of 5 prints as "W4:80010000=00000005".
        o.put("%s\"%c%u:%08X=%08X\"", i ? "," : "", e.kind ? 'W' : 'R', (unsigned)e.size, e.address, e.value);
    }
    o.put("]}");
}

}  // namespace

extern "C" {

size_t ls_get_diverge_json(char* buf, size_t cap) {
    if (!buf || !cap) return 0;
    buf[0] = 0;
    Out o{buf, cap, 0};
    const BlockDiv& d = s_ls_div;
    o.put(
        "{\"found\":%u,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%"
        "08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%u,\"blocks_checked\":%llu,"
        "\"window\":[%u,%u],",
        d.found, k_block_kinds[d.kind < 10 ? d.kind : 0], d.frame, d.block, d.pc, d.address, d.expected,
        d.actual, d.reg, (unsigned long long)d.checked, s_ls_frame_lo, s_ls_frame_hi);
    // Closes the object opened above. It prints the shared trace as it stands now, which a later
    // recording may have replaced since the divergence was found.
    put_trace(o);
    return o.n;
}

size_t ls_get_func_json(char* buf, size_t cap) {
    if (!buf || !cap) return 0;
    buf[0] = 0;
    Out o{buf, cap, 0};
    const FuncDiv& d = s_lsf_div;
    o.put(
        "{\"found\":%u,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%"
        "08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%u,\"segments_checked\":%llu,"
        "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
        "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,",
        d.found, k_func_kinds[d.kind < 12 ? d.kind : 0], d.frame, d.entry, d.pc, d.address, d.expected,
        d.actual, d.reg, (unsigned long long)d.checked, (unsigned long long)d.skip_irq,
        (unsigned long long)d.skip_overflow, (unsigned long long)d.skip_unhandled,
        (unsigned long long)d.skip_conflict, (unsigned long long)d.skip_disabled, s_lsf_frame_lo,
        s_lsf_frame_hi, d.trace_ops, d.replay_ops, d.steps);
    put_trace(o);
    return o.n;
}

// Puts the environment values back to -1 so a test can change the variables and have them read
// again. The trace buffer and the record-only flags are kept.
void psx_precise_slice_reset_for_tests(void) {
    g_psx_precise_slice = 0;
    g_precise_mode = 0;
    s_slice_always = s_slice_margin = -1;
    g_slice_fired = g_slice_irq_taken = 0;
    g_ls_mode = g_ls_replay_active = g_ls_suppress_record = g_ls_dirty_observe = 0;
    s_ls_trace_n = s_ls_trace_idx = 0;
    s_ls_overflow = s_ls_shadow_owner = s_ls_unreplayable = s_ls_shadow_saw_exception = s_ls_replay_done = 0;
    s_ls_mismatch = 0;
    s_lsf_frame_lo = s_lsf_frame_hi = s_ls_frame_lo = s_ls_frame_hi = 0;
    s_lsf_active = s_lsf_recording = s_ls_block_recording = 0;
    s_lsf_div = FuncDiv{};
    s_ls_div = BlockDiv{};
    s_hook_reads = s_hook_writes = 0;
}

// The hooks count every call before looking at the mode, so these totals grow even when nothing is
// recording.
void ls_hook_calls_for_tests(uint64_t* reads, uint64_t* writes) {
    if (reads) *reads = s_hook_reads;
    if (writes) *writes = s_hook_writes;
}

}  // extern "C"
