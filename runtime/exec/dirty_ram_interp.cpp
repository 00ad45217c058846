/* Fallback dispatcher: decides what runs at a guest address that the BIOS
 * dispatcher's table cannot serve (native game function, overlay library,
 * mod hook, then the RAM interpreter, driven instruction by instruction until
 * control can return to native code); the span runner and the guarded way
 * from interpreted code into native game code. Called by the BIOS
 * dispatcher, the interpreter, mods' span runs and diagnostics.
 *
 * Design notes:
 * - Call-bail levels: every level returns at once while g_psx_call_bail is
 *   set; the BIOS dispatcher level whose stop address and sp match clears it.
 * - g_dirty_interp_active and g_exec_phase are saved on entry and restored on
 *   every return; the phase is 3 around native calls.
 * - The interpreter load slot is applied whenever a run stops, so native code
 *   never sees a pending value.
 * - g_dirty_safe_resume_pc is non-zero only during a pump.
 * - Stretches of plain instructions run in exec_plain_run, which continues
 *   only where this loop would just count and go on; which variant (with
 *   the precision notices, with the widescreen sites) is asked once per run.
 *   Whatever a variant declines runs here through exec_one_fetched. */
#include <pthread.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_server.h"
#include "include/psx_runtime.h"
#include "mods/text_xlate.h"
#include "platform/env.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/core/traps.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/interp_neighbours.h"
#include "runtime/exec/kernel_patch_ranges.h"
#include "runtime/exec/psx_bios_backend.h"
#include "runtime/gpu/pgxp.h"
#include "runtime/gpu/ws_cull_sites.h"
#include "runtime/gpu/ws_interp_sites.h"

extern "C" {
extern uint64_t s_frame_count;
extern uint64_t psx_cycle_count;

int g_dirty_interp_active;
uint32_t g_dirty_safe_resume_pc;
uint32_t g_cosim_dirty_pump_site;
int g_exec_phase;
// Counts native game calls begun by run_native_game and not yet returned; it rises and falls
// around each one, so it gives their nesting.
int g_mixed_depth;
/* Native code may be resumed mid-function here, so overlay dispatch also
 * looks candidates up by the range that covers an address. */
int g_psx_cps_mode = 1;
// Address where the last interpreted run stopped. A dispatch to this address continues that run,
// so it is not counted as a new entry in the slot table; the entry poll clears the value before
// the next run.
uint32_t g_dirty_interp_chain_target;
// Value of g_dirty_ram_insns_run at the latest pump. The difference between the two is the number
// of interpreted instructions since interrupts were last polled, carried across dispatches.
uint64_t s_last_dirty_irq_pump_insns;
// Physical bounds of the span being run, end exclusive. Equal values mean that no span is active.
uint32_t s_span_lo, s_span_hi;

uint64_t g_dirty_ram_insns_run, g_dirty_ram_blocks_run, g_dirty_ram_native_handoffs;
uint64_t g_dirty_ram_guard_yields, g_dirty_window_dispatches, g_dirty_pump_count;
uint64_t g_dirty_pump_max_gap_insns, g_async_rfe_fire_count, g_sentinel_reach_dirty;
uint64_t g_pczero_count, g_dirty_ram_unsupported_midblock;
// Set by the first dispatch that ends with pc 0. The g_pczero_ details below belong to that first
// case, while g_pczero_count goes on counting.
int g_pczero_latched;
uint32_t g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_dirty_safe;
uint32_t g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn;
const char* g_dirty_ram_last_unsupported_reason = "";
uint32_t g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra;
uint32_t g_dirty_ram_last_unsupported_entry_sp;
uint64_t g_dirty_ram_last_unsupported_insns;
int g_dirty_ram_refused_unsupported;
DirtyRamPcSlot* g_dirty_ram_pc_table;
// A cur_frame of 0xFFFFFFFF means that no hit has been seen yet, which keeps history_hit from
// storing an empty frame.
DirtyRamSiteHistory g_site_dd954 = {{}, 0, 0, 0xFFFFFFFFu, 0};
DirtyRamSiteHistory g_site_dd264 = {{}, 0, 0, 0xFFFFFFFFu, 0};
DirtyRamSiteHistory g_site_interp = {{}, 0, 0, 0xFFFFFFFFu, 0};
DirtyRamFlowLogRecord g_dirty_ram_flow_log;
uint64_t g_dirty_ram_flow_log_seq;
DirtyRamInsnLogRecord g_dirty_ram_insn_log;
uint64_t g_dirty_ram_insn_log_seq;
uint32_t g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count;
int g_insn_log_frozen;
uint32_t g_insn_freeze_on_target, g_insn_gate_lo, g_insn_gate_hi;
int g_freeze_snap_valid;
uint32_t g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb;
uint32_t g_freeze_snap_gpr[32];
}

namespace {

DirtyRamSpanFailure s_span_failure;
int s_recursion_limit = -1;
int s_recursion_tripped;
int s_entry_poll = -1;
int s_general_only;  // tests: no plain path
int s_mixed_owner = -1;
int64_t s_mixed_stack_bytes = -1;
uint32_t s_entry_counter;

// Upper limit of instructions for one dispatch. Reaching it is no error: the run stops with pc at
// the next instruction and reports success, so the guest can be dispatched again from there.
constexpr uint32_t kGuardInsns = 1000000u;
constexpr uint32_t kSentinel = 0x80000048u;

inline uint32_t ram_size() {
    uint32_t s = g_psx_ram_size;
    return s > 0x800000u ? 0x800000u : s;
}
// Folds RAM mirrors to one offset, but only below physical 0x800000; other addresses keep their
// value and fail the later size tests. With 2 MiB of RAM, 0x80210000 gives 0x10000, while
// 0x1F801070 stays as it is.
inline uint32_t ram_offset(uint32_t a) {
    uint32_t p = a & 0x1FFFFFFFu;
    if ((a & 0x1F800000u) == 0) p &= g_psx_ram_mask;
    return p;
}
// Masks the address into RAM and drops the low two bits without a range check, so an address
// outside RAM would read some unrelated word. Callers have to test the region first.
inline uint32_t fetch_word(uint32_t a) {
    uint32_t w;
    std::memcpy(&w, g_psx_ram + (a & g_psx_ram_mask & ~3u), 4);
    return w;
}

// Read once from the environment and kept. Unset or empty gives 256; other values are clamped to
// 32..1000000, so text that is not a number parses as 0 and gives 32.
int recursion_limit() {
    if (s_recursion_limit < 0) {
        const char* v = platform::env_get("PSX_RECURSION_LIMIT");
        int64_t n = 256;
        if (v && *v) n = std::strtoll(v, nullptr, 10);
        if (n < 32) n = 32;
        if (n > 1000000) n = 1000000;
        s_recursion_limit = (int)n;
    }
    return s_recursion_limit;
}
bool entry_poll_on() {
    if (s_entry_poll < 0)
        s_entry_poll =
            platform::env_switch("PSX_DIRTY_ENTRY_POLL", platform::EnvRule::OnUnlessZero, true) ? 1 : 0;
    return s_entry_poll != 0;
}
bool mixed_owner_on() {
    if (s_mixed_owner < 0)
        s_mixed_owner =
            platform::env_switch("PSX_MIXED_OWNER", platform::EnvRule::OnUnlessZero, true) ? 1 : 0;
    return s_mixed_owner != 0;
}
// Limit in bytes for interp_enter_compiled: 700 KiB by default, which is 716800. The value is
// clamped in KiB before the multiplication, so the product cannot overflow; a setting of 0 gives
// 65536 bytes.
int64_t mixed_stack_limit() {
    if (s_mixed_stack_bytes < 0) {
        const char* v = platform::env_get("PSX_MIXED_STACK_KB");
        int64_t kb = 700;
        if (v && *v) kb = std::strtoll(v, nullptr, 10);
        if (kb < 64) kb = 64;
        if (kb > (int64_t)1 << 30) kb = (int64_t)1 << 30;
        s_mixed_stack_bytes = kb * 1024;
    }
    return s_mixed_stack_bytes;
}

// Host stack in use on this thread; 0 when the frame is on another stack (a fiber).
int64_t host_stack_in_use() {
    // The bounds differ per thread, so each thread asks for its own once and keeps them.
    static thread_local uintptr_t s_lo = 0, s_hi = 0;
    if (!s_hi) {
        pthread_attr_t at;
        if (pthread_getattr_np(pthread_self(), &at) == 0) {
            void* base = nullptr;
            size_t size = 0;
            pthread_attr_getstack(&at, &base, &size);
            pthread_attr_destroy(&at);
            s_lo = (uintptr_t)base;
            s_hi = s_lo + size;
        }
        // When the query failed, a range of 0 to 1 holds no real frame: the function then returns
        // 0 and the query is not repeated.
        if (!s_hi) s_hi = 1;
    }
    const uintptr_t here = (uintptr_t)__builtin_frame_address(0);
    if (here < s_lo || here >= s_hi) return 0;
    // The stack grows downwards, so the part in use reaches from this frame up to the top.
    return (int64_t)(s_hi - here);
}

// Counts hits per frame and files a frame's total only when a hit arrives in another frame. Hits
// in frames 10, 10 and 12 leave {10, 2 hits} in the ring and frame 12 current with 1. Frames
// without hits leave no entry, and the stored cycle is that of the hit that closed the entry.
void history_hit(DirtyRamSiteHistory* h) {
    const uint32_t frame = (uint32_t)s_frame_count;
    if (h->cur_frame == frame) {
        h->cur_count++;
    } else {
        if (h->cur_frame != 0xFFFFFFFFu) {
            auto& e = h->ring[h->runs % 32];
            e.frame = h->cur_frame;
            e.hits = h->cur_count;
            e.cycle = psx_cycle_count;
            h->runs++;
        }
        h->cur_frame = frame;
        h->cur_count = 1;
    }
    if (h->cur_count > h->max_hits) h->max_hits = h->cur_count;
}

// Finds or claims the statistics slot of an address by hashing and probing up to 128 neighbours.
// Slots are not released here, so a probe may stop at the first free one. The result is null when
// the table cannot be allocated or all 128 places are taken; callers must test it.
DirtyRamPcSlot* pc_slot(uint32_t phys) {
    if (!g_dirty_ram_pc_table) {
        g_dirty_ram_pc_table = (DirtyRamPcSlot*)std::calloc(DIRTY_RAM_PC_SLOTS, sizeof(DirtyRamPcSlot));
        if (!g_dirty_ram_pc_table) return nullptr;
    }
    const uint32_t first = phys * 0x9E3779B1u;
    for (uint32_t k = 0; k < 128; k++) {
        DirtyRamPcSlot* s = &g_dirty_ram_pc_table[(first + k) & (DIRTY_RAM_PC_SLOTS - 1)];
        if (s->addr == phys) return s;
        if (s->addr == 0) {
            s->addr = phys;
            return s;
        }
    }
    return nullptr;
}

// One bit per instruction word, enough for 8 MiB. Offset 0x98084 is word 0x26021, so bit 1 of
// entry 0x1301; offsets beyond the bitmap are ignored.
inline void bitmap_set(uint32_t* bm, uint32_t phys) {
    const uint32_t wi = phys >> 2;
    if (wi < 65536u * 32u) bm[wi >> 5] |= 1u << (wi & 31);
}

// Compares physical addresses, so the same place reached through another segment counts as equal:
// 0x80010000 matches 0x00010000.
inline bool same29(uint32_t a, uint32_t b) {
    return (a & 0x1FFFFFFFu) == (b & 0x1FFFFFFFu);
}

// Runs the native function with the phase set to 3 and puts the caller's phase back afterwards. A
// result of 0 means that nothing native took the address, and callers then go on to the next way
// of running it.
int run_native_game(CPUState* cpu, uint32_t a) {
    g_mixed_depth++;
    ls_func_enter(a, cpu);
    const int saved = g_exec_phase;
    g_exec_phase = 3;
    const int r = psx_dispatch_game_compiled(cpu, a);
    g_exec_phase = saved;
    ls_func_exit(a, cpu, r);
    g_mixed_depth--;
    return r;
}

inline bool mod_entry_hooks() {
    return g_psx_mod_function_entry_hooks != 0;
}

// JAL, or JALR (with any link register).
inline bool word_is_call(uint32_t w) {
    return (w >> 26) == 3u || ((w >> 26) == 0u && (w & 63u) == 9u);
}

}  // namespace

/* Poll with a resume address: the guest resumes at cpu->pc afterwards (x
 * unless the poll delivered an interrupt). */
void dirty_ram_pump_at(CPUState* cpu, uint32_t x, uint32_t site) {
    // Pumps can nest when a handler is itself interpreted, so the outer resume address and site
    // are kept and put back.
    const uint32_t saved_pc = g_dirty_safe_resume_pc;
    const uint32_t saved_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = x;
    g_cosim_dirty_pump_site = site;
    // Taken before the poll, so instructions interpreted inside a handler count towards the next
    // gap.
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    cpu->pc = x;
    // Cheapest test first: nothing is done if this cycle was already checked, then the quiet check
    // may settle it, and only then does the full check run, which can deliver an interrupt and
    // change pc.
    if (!psx_interrupts_checked_at_current_cycle(x) && !psx_check_interrupts_quiet_(cpu))
        psx_check_interrupts(cpu);
    g_dirty_safe_resume_pc = saved_pc;
    g_cosim_dirty_pump_site = saved_site;
}

extern "C" {

// Looks only at the opcode and, for opcodes 0 and 1, at the function or rt field. 0x27BDFFE8 has
// opcode 9 and passes, 0xFFFFFFFF has 0x3F and fails; a zero word passes too, being a NOP. Passing
// does not prove that the word is code.
int dirty_ram_word_looks_decodable(uint32_t w) {
    const uint32_t op = w >> 26;
    if (op == 0) {
        const uint32_t f = w & 63u;
        return f == 0x00 || (f >= 0x02 && f <= 0x04) || (f >= 0x06 && f <= 0x09) || f == 0x0C || f == 0x0D ||
               (f >= 0x10 && f <= 0x13) || (f >= 0x18 && f <= 0x1B) || (f >= 0x20 && f <= 0x27) ||
               f == 0x2A || f == 0x2B;
    }
    if (op == 1) {
        const uint32_t rt = (w >> 16) & 31u;
        return rt == 0 || rt == 1 || rt == 0x10 || rt == 0x11;
    }
    return (op >= 0x02 && op <= 0x10) || op == 0x12 || (op >= 0x20 && op <= 0x26) ||
           (op >= 0x28 && op <= 0x2B) || op == 0x2E || op == 0x30 || op == 0x32 || op == 0x38 || op == 0x3A;
}

// Tries to go from interpreted code into the native function at this address. 0 means that the
// caller keeps interpreting; 1 means that it must leave its loop, either because the function ran
// or because a bail was started.
int interp_enter_compiled(CPUState* cpu, uint32_t a) {
    if (a == 0x8001A954u) history_hit(&g_site_interp);
    if (!psx_game_text_native_ok(a)) return 0;
    if (mixed_owner_on() && host_stack_in_use() > mixed_stack_limit()) {
        // The host stack is too deep for another nested native call. With pc at the target and the
        // bail flag set, the levels above return and free their frames, and the function has not
        // run yet; returning 1 here therefore does not mean that it did.
        cpu->pc = a;
        g_psx_call_bail = 1;
        return 1;
    }
    return run_native_game(cpu, a);
}

// Tries the owners of an address in a fixed order and ends with the interpreter. 1 means handled,
// with cpu->pc saying where the guest goes on; 0 means that the address was not served here and
// the caller must find another way. A stop of 0 means no stop address. Exits with 1 pass through
// pc_zero_check, so the statistics and the exit pump apply to native runs as well.
int dirty_ram_dispatch(CPUState* cpu, uint32_t a0, uint32_t stop) {
    g_dirty_ram_refused_unsupported = 0;
    // 1. recursion guard
    if (g_psx_dispatch_depth > recursion_limit() && !s_recursion_tripped) {
        // Set before the report so that the guard fires only once, even if reporting dispatches
        // again. With the default limit it first trips at depth 257.
        s_recursion_tripped = 1;
        // Also written to psx_crash.txt, as every fatal guest condition is.
        trap_crash(
            "dispatch recursion guard tripped \xE2\x80\x94 runaway self-call (see dispatch_depth + "
            "dirty_block cycle "
            "for the recursing PC)");
    }
    // 2. game start
    fntrace_maybe_mark_game_started(cpu, a0);
    // 3. flags
    const int saved_active = g_dirty_interp_active;
    const int saved_phase = g_exec_phase;
    if (a0 == 0x8001A954u) history_hit(&g_site_dd954);
    if (a0 == 0x80046264u) history_hit(&g_site_dd264);
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    // The two differ for mirrored addresses: phys keeps the mirror bits and is the key for
    // candidates, slots and spans, while off is the folded position in RAM used for fetches, pages
    // and bitmaps.
    const uint32_t phys = a0 & 0x1FFFFFFFu;
    const uint32_t off = ram_offset(a0);

    bool text_entry = false;
    bool logged_candidate = false;
    uint32_t fp_snap[34];
    DirtyRamPcSlot* slot = nullptr;
    uint64_t run_insns = 0;
    bool chaining = false;
    bool forced = false;

    // Leaves with 0 and the caller's flags restored. It skips the pc check and exit pump, since
    // nothing was run that they should account for.
    auto not_handled = [&]() {
        g_dirty_interp_active = saved_active;
        g_exec_phase = saved_phase;
        return 0;
    };

    // 4. forced interpretation inside a span
    if (s_span_hi > s_span_lo && phys >= s_span_lo && phys < s_span_hi && a0 != kSentinel) {
        // Inside a span the jump passes over native functions, overlays, mod hooks and slot
        // statistics, so the interpreter sees each instruction. slot stays null and text_entry
        // false, which also keeps the run from trying native game functions on its way.
        forced = true;
        chaining = off > 0xFFFFu;
        goto entry_poll;
    }
    // 5. exception sentinel
    if (a0 == kSentinel) {
        g_sentinel_reach_dirty++;
        if (!psx_get_in_exception()) g_sentinel_reach_traps++;
        cpu->pc = 0;
        if (psx_get_in_exception()) {
            // The unwind skips our return: leave the flags as a return would.
            g_dirty_interp_active = saved_active;
            g_exec_phase = saved_phase;
            psx_exception_longjmp();
        }
        // No asynchronous return address is ever pending outside a handler here.
        goto pc_zero_check;
    }
    // 6. native game function
    if (psx_game_text_native_ok(a0) && run_native_game(cpu, a0)) goto pc_zero_check;
    // 7. segment miss
    if (psx_game_address_in_text(a0)) {
        // Reached when the address is game text but the guard or the native dispatcher declined
        // it. text_entry makes the run below look for a place to return to native code, and
        // exempts clean text from the refusal in step 9.
        psx_segment_miss_note(a0, psx_game_is_function_entry, cpu->gpr[31], cpu->gpr[29],
                              (uint32_t)s_frame_count);
        text_entry = true;
    }
    // 8. native overlay
    {
        // Three cases follow: clean code between 64 KiB and the overlay floor is dispatched
        // without logging, a known candidate is dispatched with its registers logged, and the rest
        // is simply offered to the loader.
        const bool fp = overlay_fp_enabled() != 0;
        const bool clean = !dirty_ram_is_dirty(a0);
        if (fp && (a0 & 0x1FFF0000u) && phys < g_overlay_region_floor && clean) {
            if (overlay_loader_dispatch(cpu, a0)) goto pc_zero_check;
        } else if (fp && overlay_loader_is_candidate(phys)) {
            // Registers are saved before the attempt because native code changes them. The log
            // entry ends in 1 after a native run, or in 0 at step 14 if the interpreter had to do
            // it.
            overlay_regs_snap(fp_snap, cpu);
            // The order of the tests matters: the counter moves only for the chosen address, so
            // the log freezes on exactly the nth arrival there.
            if (g_insn_freeze_addr != 0 && g_insn_freeze_addr == phys &&
                ++g_insn_freeze_count == g_insn_freeze_nth)
                g_insn_log_frozen = 1;
            if (overlay_loader_dispatch(cpu, a0)) {
                overlay_fp_log(phys, fp_snap, cpu, 1);
                goto pc_zero_check;
            }
            logged_candidate = true;
        } else if (overlay_loader_dispatch(cpu, a0)) {
            goto pc_zero_check;
        }
        // 9. first execution of clean RAM
        if (clean && !text_entry) {
            // Clean memory below the overlay floor or beyond RAM is not for the interpreter, and
            // the caller gets it back.
            if (off >= ram_size() || off < g_overlay_region_floor) return not_handled();
            const uint32_t w = fetch_word(off);
            if (w == 0xFFFFFFFFu || w == 0xFFFFFFFDu || !dirty_ram_word_looks_decodable(w))
                return not_handled();
            dirty_ram_mark_executable_range(off, 4);
        }
    }
    // 10. statistics and hooks
    if (!((a0 & 0x1FFF0000u) && phys < 0x98000u && !dirty_ram_is_dirty(a0))) g_dirty_window_dispatches++;
    g_unsupported_seen = 0;
    // Only code above the first 64 KiB may follow jumps inside one run. Kernel code stops at each
    // control transfer, so the caller's dispatcher sees every target.
    chaining = off > 0xFFFFu;
    if (mod_entry_hooks() && psx_mod_function_entry(cpu, a0)) goto pc_zero_check;
    if (off < ram_size()) {
        slot = pc_slot(phys);
        if (slot) slot->dispatches++;
        // the segment bit only with the dispatch bit: a page's forget looks
        // at the segment planes only where the dispatch plane has a bit
        bitmap_set(g_dirty_ram_dispatch_pc_bitmap, off);
        // The top three address bits name the segment: 0x80010000 gives 4 and 0xA0010000 gives 5.
        // Other segments set only the dispatch bit.
        const uint32_t seg = a0 >> 29;
        if (seg == 0)
            bitmap_set(g_dirty_ram_dispatch_seg_bitmap[0], off);
        else if (seg == 4)
            bitmap_set(g_dirty_ram_dispatch_seg_bitmap[1], off);
        else if (seg == 5)
            bitmap_set(g_dirty_ram_dispatch_seg_bitmap[2], off);
        // A run that merely continues after a stop is a dispatch but not an entry, so it leaves
        // the entry count, the overlay checksum and the last return address alone.
        if (slot && a0 != g_dirty_interp_chain_target) {
            slot->entries++;
            uint8_t flag = 0;
            slot->overlay_crc = psx_overlay_resident_crc_at(phys, &flag);
            slot->overlay_flag = flag;
            slot->last_ra = cpu->gpr[31];
        }
    }

entry_poll:
    // The interpreter fetches only from main RAM.
    if ((a0 & 0x1F800000u) != 0 || off >= ram_size()) return not_handled();
    // 11. entry poll
    {
        // Cleared after the comparison above has used it; left in place, a later real call to the
        // same address would be taken for a continuation.
        g_dirty_interp_chain_target = 0;
        bool poll = false;
        if (entry_poll_on()) {
            const uint32_t sr = cpu->cop0[PSX_CPU_SR];
            // Bit 0 of SR enables interrupts and bit 10 unmasks the hardware line, hence 0x401. If
            // a source is pending and deliverable the poll happens now; otherwise only on every
            // 64th entry counted here, which keeps short runs cheap without starving the poll.
            if ((i_stat & i_mask) && !psx_get_in_exception() && (sr & 0x401u) == 0x401u)
                poll = true;
            else
                poll = (++s_entry_counter % 64u) == 0;
        }
        if (poll) {
            cpu->pc = a0;
            psx_check_interrupts_at(cpu, a0);
            // A pc of 0 after the poll means no new destination, so the entry address stands.
            if (cpu->pc == 0) cpu->pc = a0;
            // The interrupt left the guest somewhere else. Nothing at a0 was executed, so the
            // dispatch ends with that pc and still reports success.
            if (!same29(cpu->pc, a0)) {
                g_dirty_ram_blocks_run++;
                g_dirty_interp_chain_target = cpu->pc;
                dirty_ram_ld_delay_flush(cpu);
                goto pc_zero_check;
            }
        }
        // A bail started during the poll must unwind first; pc keeps the entry address so that it
        // is not lost.
        if (g_psx_call_bail) {
            cpu->pc = a0;
            goto pc_zero_check;
        }
    }
    // 12. run loop
    {
        uint32_t a = a0;
        // Page number and validity of the code being run are cached here, because asking the guard
        // for every instruction would be slow. Both must change together whenever the address
        // moves to another page.
        uint32_t cur_page = off >> 12;
        bool cur_dirty = dirty_ram_is_dirty(a0) != 0;
        (void)forced;
        // Live precision hooks only watch, so the plain path runs them
        // itself; with widescreen sites it leaves their instructions here.
        const bool plain = !s_general_only;
        const bool hooks = psx_pgxp_interp_hooks_live() != 0;
        const int ws = psx_ws_interp_site_kinds();
        // The title's text hands over to native code at any function entry
        // the guard accepts, which the word-by-word steps below test; in a
        // page where it can accept none a run may take the title's code too
        // (the answer holds for the page while the dispatch runs).
        uint32_t runs_page = ~0u;
        // An answer is valid only for runs_page; the starting value ~0 matches no real page, so
        // the first use asks the guard.
        bool runs_ok = false;
        const auto runs_here = [&]() {
            if (!text_entry) return true;
            if (cur_page != runs_page) {
                runs_page = cur_page;
                runs_ok = dirty_ram_text_native_none_in(cur_page << 12, (cur_page + 1) << 12) != 0;
            }
            return runs_ok;
        };
        for (;;) {
            uint32_t w = 0, n = a + 4;
            g_unsupported_seen = 0;
            int r = -1;
            bool tried = false;
            if (plain && cur_dirty && runs_here()) {
                // The run gets the current address, page, stop address and instruction count, so
                // it can end where this loop would have to act. Its results replace the loop's own
                // values.
                DirtyRamPlainRun pr{a,         0,           a + 4, stop, cur_page, chaining ? 1 : 0,
                                    run_insns, kGuardInsns, ws};
                r = ws      ? exec_plain_run_ws(cpu, &pr, hooks)
                    : hooks ? exec_plain_run_pgxp(cpu, &pr)
                            : exec_plain_run(cpu, &pr);
                // These describe the instruction at which the run ended. The steps below then
                // treat it as if it had been executed singly; with a negative result it has not
                // been executed yet and is fetched again here.
                run_insns = pr.run_insns;
                a = pr.address;
                w = pr.word;
                n = pr.next;
                tried = true;
                if (r == 2) break;
            }
            if (r < 0) {
                w = fetch_word(a);
                n = a + 4;
                // The single plain step is tried only if no run was: after a run declined this
                // word, it goes directly to the general interpreter. From here 0 means straight on
                // to n, and another non-negative result means that control moved to cpu->pc.
                if (plain && !tried)
                    r = ws      ? exec_one_plain_ws(cpu, a, w, &n, hooks, ws)
                        : hooks ? exec_one_plain_pgxp(cpu, a, w, &n)
                                : exec_one_plain(cpu, a, w, &n);
                if (r < 0) r = exec_one_fetched(cpu, a, w, &n);
            }
            if (g_unsupported_seen) {
                // The very first word cannot be run, so no guest state has advanced and the
                // address can be refused. The flag tells the caller that the reason was an
                // unsupported instruction.
                if (run_insns == 0) {
                    dirty_ram_ld_delay_flush(cpu);
                    g_dirty_ram_refused_unsupported = 1;
                    return not_handled();
                }
                // Instructions have already taken effect, so a refusal would make the caller start
                // over at a0 and repeat them. The place is recorded and reported instead.
                g_dirty_ram_last_unsupported_pc = g_unsupported_pc;
                g_dirty_ram_last_unsupported_insn = g_unsupported_insn;
                g_dirty_ram_last_unsupported_reason = g_unsupported_reason;
                g_dirty_ram_last_unsupported_entry = a0;
                g_dirty_ram_last_unsupported_entry_ra = cpu->gpr[31];
                g_dirty_ram_last_unsupported_entry_sp = cpu->gpr[29];
                g_dirty_ram_last_unsupported_insns = run_insns;
                g_dirty_ram_unsupported_midblock++;
                // No other path can run this word: ending the dispatch with
                // pc 0 would look like the program returning for good.
                dirty_ram_ld_delay_flush(cpu);
                psx_unsupported_instruction(cpu, g_unsupported_pc, g_unsupported_insn, g_unsupported_reason);
            }
            g_dirty_ram_insns_run++;
            run_insns++;
            // 12.4 MTC0 that raised a software interrupt
            if ((w & 0xFFE00000u) == 0x40800000u && (((w >> 11) & 31u) == 12 || ((w >> 11) & 31u) == 13)) {
                // MTC0 to SR or CAUSE can make a software interrupt deliverable at once. With SR
                // 0x101 and CAUSE 0x100 the pending bit 0x100 is unmasked and bit 0 enables
                // interrupts, so it is taken here and not at the next poll.
                const uint32_t sr = cpu->cop0[PSX_CPU_SR];
                if ((cpu->cop0[PSX_CPU_CAUSE] & sr & 0x300u) && (sr & 1u)) {
                    // The handler must return behind the finished instruction: to n in straight
                    // code, or to the branch target if the MTC0 ended in a transfer.
                    const uint32_t resume = r ? (cpu->pc ? cpu->pc : a + 4) : n;
                    const uint32_t saved = g_dirty_safe_resume_pc;
                    g_dirty_safe_resume_pc = resume;
                    cpu->pc = resume;
                    dirty_ram_ld_delay_flush(cpu);
                    psx_check_interrupts(cpu);
                    g_dirty_safe_resume_pc = saved;
                    if (!cpu->pc) cpu->pc = resume;
                    if (!same29(cpu->pc, resume) || g_psx_call_bail) break;
                    // In straight code the loop goes on from n and pc holds no destination, so it
                    // is cleared again. After a transfer it is kept, since the next step reads the
                    // target from it.
                    if (!r) {
                        cpu->pc = 0;
                    }
                }
            }
            if (r) {
                // 12.5 control transfer
                if (g_psx_call_bail) break;
                if (g_rfe_escape_pending) {
                    // The handler's last load lands before the unwind, as it would on the console.
                    dirty_ram_ld_delay_flush(cpu);
                    psx_rfe_escape_check(cpu);
                }
                // The target is kept because the pump and the native attempts below overwrite pc,
                // and it has to be put back when they decline.
                const uint32_t t = cpu->pc;
                // A jump to 0 has no guest destination; the run ends and the pc check records it.
                if (t == 0) break;
                dirty_ram_pump_at(cpu, t, 1);
                if (g_psx_call_bail) break;
                // A zero pc after the pump means that the handler came back without a destination,
                // so the run goes on at the target. Any other address is a real change of flow and
                // ends the run there.
                if (cpu->pc == 0) {
                    g_async_rfe_fire_count++;
                    cpu->pc = t;
                } else if (!same29(cpu->pc, t)) {
                    break;
                }
                // The stop address is compared in full, segment included, unlike the check after
                // the pump, which ignores the segment.
                if (!chaining || t == stop) break;
                // The run follows jumps only within RAM above 64 KiB. A jump to the kernel or to
                // ROM ends it with pc at the target, for the dispatcher to serve.
                const uint32_t toff = ram_offset(t);
                if ((t & 0x1F800000u) != 0 || toff < 0x10000u || toff >= ram_size()) break;
                // Only a page change needs a new validity query.
                if (!(cur_dirty && (toff >> 12) == cur_page) && !dirty_ram_is_dirty(t)) break;
                if (overlay_loader_is_candidate(t & 0x1FFFFFFFu)) {
                    // pc is cleared so that a destination left there by the native code can be
                    // told from the old target. If the loader declines, the target is restored and
                    // interpretation goes on.
                    cpu->pc = 0;
                    if (overlay_loader_dispatch(cpu, t)) {
                        g_dirty_ram_native_handoffs++;
                        break;
                    }
                    cpu->pc = t;
                }
                if (text_entry) {
                    cpu->pc = 0;
                    if (interp_enter_compiled(cpu, t)) {
                        g_dirty_ram_native_handoffs++;
                        break;
                    }
                    cpu->pc = t;
                }
                if (mod_entry_hooks() && psx_mod_function_entry(cpu, t)) break;
                // A call entered here passed no dispatch: translation sees it
                // as it sees every dispatched call target.
                if (g_text_xlate_watch_calls && word_is_call(w)) text_xlate_on_dispatch(cpu, t);
                cpu->pc = 0;
                // Keeps the debug server answering during long loops. It is tested only at
                // transfers, and served when the count there is a multiple of 4096.
                if ((run_insns & 4095u) == 0) debug_server_poll();
                // The tests above have just shown that the target page may be interpreted, so the
                // cache is updated without another query.
                cur_page = toff >> 12;
                cur_dirty = true;
                a = t;
            } else {
                // 12.6 straight-line instruction
                if (text_entry && psx_game_text_native_ok_full(n)) {
                    // Execution has run straight into an address where native code is acceptable.
                    // The pending load must land first, as native code reads the register file
                    // directly.
                    cpu->pc = 0;
                    dirty_ram_ld_delay_flush(cpu);
                    if (interp_enter_compiled(cpu, n)) {
                        g_dirty_ram_native_handoffs++;
                        break;
                    }
                }
                // Reaching the stop address without a jump ends the run too, after one last poll;
                // a pc cleared by that poll is set back to the stop address.
                if (stop && n == stop) {
                    dirty_ram_pump_at(cpu, n, 2);
                    if (cpu->pc == 0) cpu->pc = n;
                    break;
                }
                const uint32_t noff = ram_offset(n);
                // Straight code ran off the end of RAM, where fetch_word would wrap round and read
                // a wrong word.
                if ((n & 0x1F800000u) != 0 || noff >= ram_size()) {
                    cpu->pc = n;
                    break;
                }
                // Behind the last word of a patched kernel range the native kernel may take over
                // again. A pending load forbids it, because the next instruction must still see
                // the old register value; the run then goes on interpreting.
                if (noff < 0x10000u && !dirty_ram_ld_delay_pending() &&
                    psx_kernel_patch_range_ends_at(n & 0x1FFFFFFFu) &&
                    psx_kernel_bless_dispatchable(n & 0x1FFFFFFFu)) {
                    cpu->pc = n;
                    g_dirty_ram_native_handoffs++;
                    break;
                }
                // Asked on a page change, for example when n reaches 0x99000 from page 0x98, and
                // for every instruction while the page is clean, since in clean text a native
                // entry may come at any address.
                if ((noff >> 12) != cur_page || !cur_dirty) {
                    cur_page = noff >> 12;
                    cur_dirty = dirty_ram_is_dirty(n) != 0;
                    // Clean code outside the game's text goes back to the dispatcher. Clean game
                    // text goes back only if the guard accepts this address; otherwise no native
                    // code can take it and interpretation continues.
                    if (!cur_dirty && (!psx_game_address_in_text(n) || psx_game_text_native_ok(n))) {
                        dirty_ram_ld_delay_flush(cpu);
                        dirty_ram_pump_at(cpu, n, 3);
                        if (cpu->pc == 0) cpu->pc = n;
                        g_dirty_ram_native_handoffs++;
                        break;
                    }
                }
                a = n;
            }
            // 12.7 instruction guard
            if (run_insns >= kGuardInsns) {
                // a already points to the next instruction to run, so stopping here loses and
                // repeats nothing.
                cpu->pc = a;
                g_dirty_ram_last_unsupported_pc = a;
                g_dirty_ram_last_unsupported_insn = fetch_word(a);
                g_dirty_ram_last_unsupported_reason = "instruction guard";
                g_dirty_ram_guard_yields++;
                // Transfers pump as they go, so this matters for long stretches without one. 4096
                // instructions since the last poll are enough.
                if (g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns > 4095u) {
                    dirty_ram_ld_delay_flush(cpu);
                    dirty_ram_pump_at(cpu, a, 4);
                    if (cpu->pc == 0) cpu->pc = a;
                }
                break;
            }
        }
        // 13. stopping a run
        g_dirty_ram_blocks_run++;
        if (slot) slot->insns += run_insns;
        // Stored before the run is left, so that a dispatch to this address is recognised as its
        // continuation.
        g_dirty_interp_chain_target = cpu->pc;
        dirty_ram_ld_delay_flush(cpu);
    }
    // 14. logged candidate
    if (logged_candidate) overlay_fp_log(phys, fp_snap, cpu, 0);

pc_zero_check:
    // 15.
    if (cpu->pc == 0) {
        g_pczero_count++;
        if (!g_pczero_latched) {
            g_pczero_latched = 1;
            g_pczero_addr = a0;
            g_pczero_ra = cpu->gpr[31];
            g_pczero_in_exc = (uint32_t)psx_get_in_exception();
            g_pczero_dirty_safe = g_dirty_safe_resume_pc;
        }
    }
    // 16. exit pump
    {
        // Native routes arrive here as well but interpret nothing themselves, so the gap may stem
        // from earlier dispatches that were too short to pump.
        const uint64_t gap = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
        if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
        // A gap of 4096 is the first to pump. During a bail no interrupt may be started, because
        // the levels above are only unwinding.
        if (gap > 4095u && !g_psx_call_bail) {
            g_dirty_pump_count++;
            const uint32_t before = cpu->pc;
            dirty_ram_pump_at(cpu, before, 6);
            // A handler that ends with pc 0 would hide where the guest was, so the earlier address
            // is put back. If pc was 0 already, it stays 0.
            if (cpu->pc == 0 && before != 0) {
                g_async_rfe_fire_count++;
                cpu->pc = before;
            }
        }
    }
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return 1;
}

// Interprets from b until pc equals e exactly, and lets calls out of the span run through the
// normal dispatcher. 1 means that e was reached; 0 leaves a record for
// dirty_ram_span_last_failure. Guest effects up to a failure are not undone.
int dirty_ram_run_span(CPUState* cpu, uint32_t b, uint32_t e, uint64_t budget) {
    DirtyRamSpanFailure f{};
    const uint64_t insns0 = g_dirty_ram_insns_run;
    // Refused before anything is touched: no CPU state, unaligned bounds, a span already active,
    // an empty or reversed range, or bounds in different segments. 0x80010000 to 0xA0010100 fails
    // the last test, as their XOR is at least 0x20000000.
    if (!cpu || (b & 3u) || (e & 3u) || s_span_hi > s_span_lo || (b & 0x1FFFFFFFu) >= (e & 0x1FFFFFFFu) ||
        (b ^ e) >= 0x20000000u) {
        f.reason = 6;
        f.address = b;
        f.span_lo = b & 0x1FFFFFFFu;
        f.span_hi = e & 0x1FFFFFFFu;
        s_span_failure = f;
        return 0;
    }
    // From here on dirty_ram_dispatch forces interpretation for addresses in the span, so the
    // bounds must be cleared on the way out, whatever the outcome.
    s_span_lo = b & 0x1FFFFFFFu;
    s_span_hi = e & 0x1FFFFFFFu;
    auto inside = [&](uint32_t x) {
        const uint32_t p = x & 0x1FFFFFFFu;
        return p >= s_span_lo && p < s_span_hi;
    };
    cpu->pc = b;
    uint32_t reason = 0, returned = 0;
    uint32_t a = b, ra = 0;
    for (;;) {
        a = cpu->pc;
        ra = cpu->gpr[31];
        if (a == e) break;
        if (a == 0) {
            reason = 1;
            break;
        }
        if (g_psx_call_bail) {
            reason = 3;
            break;
        }
        if (!inside(a)) {
            // Leaving the span is allowed only by a call. The call instruction sits 8 bytes before
            // the return address, with its delay slot between: for ra 0x80100010 the word at
            // 0x80100008 must lie in the span and be JAL or JALR. The return address may equal e,
            // when the call ends the span.
            if (!inside(ra - 8) || !(inside(ra) || ra == e)) {
                reason = 2;
                break;
            }
            const uint32_t cw = fetch_word(ra - 8);
            if ((cw >> 26) != 3 && !((cw >> 26) == 0 && (cw & 63u) == 9)) {
                reason = 2;
                break;
            }
            cpu->pc = 0;
            psx_dispatch_call(cpu, a, ra);
            if (g_psx_call_bail) {
                reason = 3;
                break;
            }
            // The callee may report its return as ra or as 0. Any other address means that it went
            // elsewhere, and continuing at ra would skip that.
            if (cpu->pc != ra && cpu->pc != 0) {
                reason = 7;
                returned = cpu->pc;
                break;
            }
            cpu->pc = ra;
            continue;
        }
        // Tested only between dispatches, so one dispatch can overrun the budget. Interpreted
        // instructions of callees count as well, since the counter is global.
        if (g_dirty_ram_insns_run - insns0 > budget) {
            reason = 4;
            break;
        }
        if (!dirty_ram_dispatch(cpu, a, e)) {
            reason = 5;
            break;
        }
        if (cpu->pc == 0 && !reason) {
            // a dispatch that stopped at the end address leaves pc there
        }
    }
    // Done on success and failure alike: bounds left set would force later dispatches into the
    // interpreter and make the next span be refused.
    s_span_lo = s_span_hi = 0;
    dirty_ram_ld_delay_flush(cpu);
    // Only a failure writes the record, so after a success it still describes the last failed
    // span.
    if (reason) {
        f.reason = reason;
        f.address = a;
        f.span_lo = b & 0x1FFFFFFFu;
        f.span_hi = e & 0x1FFFFFFFu;
        f.ra = ra;
        f.returned = returned;
        f.insns = g_dirty_ram_insns_run - insns0;
        s_span_failure = f;
        return 0;
    }
    return 1;
}

void dirty_ram_span_get(uint32_t* lo, uint32_t* hi) {
    if (lo) *lo = s_span_lo;
    if (hi) *hi = s_span_hi;
}
// Stores the physical bounds unchecked; equal values switch forced interpretation off. Together
// with dirty_ram_span_get it lets a caller set a span aside and put it back.
void dirty_ram_span_set(uint32_t lo, uint32_t hi) {
    s_span_lo = lo;
    s_span_hi = hi;
}
void dirty_ram_span_last_failure(void* out32) {
    // The record is copied out as 32 raw bytes, so its size is part of the interface.
    static_assert(sizeof(DirtyRamSpanFailure) == 32, "span failure record");
    if (out32) std::memcpy(out32, &s_span_failure, sizeof s_span_failure);
}

int dirty_ram_interp_is_active(void) {
    return g_dirty_interp_active;
}
int psx_exec_phase(void) {
    return g_exec_phase;
}

// Starts both poll timers afresh after a restore: the next counted poll comes 64 counted entries
// later, and the pump gap begins at 0 instead of including instructions from before.
void dirty_ram_irq_ambient_resync_after_restore(void) {
    s_entry_counter = 0;
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
}

// Appends one history to the text at len and returns the new length. The output ends with a comma,
// so it is a piece for an enclosing object and not a complete document.
static size_t json_history(char* buf, size_t cap, size_t len, const char* name,
                           const DirtyRamSiteHistory* h) {
    auto add = [&](const char* fmt, auto... args) {
        if (len >= cap) return;
        const int n = std::snprintf(buf + len, cap - len, fmt, args...);
        // snprintf returns the length it wanted, which may exceed the room left. Limiting len to
        // cap - 1 keeps cap - len from wrapping and the text terminated.
        if (n > 0) len = (size_t)n < cap - len ? len + (size_t)n : cap - 1;
    };
    add("  \"%s\": {\"max_per_frame\": %u, \"cur_frame\": %u, \"cur_count\": %u, \"history\": [", name,
        h->max_hits, h->cur_frame, h->cur_count);
    const uint64_t count = h->runs < 32 ? h->runs : 32;
    for (uint64_t i = 0; i < count; i++) {
        // Stops early while there should still be room for a whole entry, so that a small buffer
        // does not cut one in half.
        if (cap - len < 96) break;
        // Oldest entry first. After 40 stored frames the ring holds numbers 8 to 39, so output
        // starts at index 8 and wraps to 0 after index 31.
        const auto& e = h->ring[(h->runs - count + i) % 32];
        add("%s{\"f\": %u, \"n\": %u, \"cyc\": %" PRIu64 "}", i ? ", " : "", e.frame, e.hits, e.cycle);
    }
    add("]},\n");
    return len;
}

size_t dirty_ram_re954_json(char* buf, size_t cap) {
    if (!buf || cap == 0) return 0;
    buf[0] = 0;
    size_t len = 0;
    len = json_history(buf, cap, len, "reentry_interp_8001A954", &g_site_interp);
    len = json_history(buf, cap, len, "dispatch_8001A954", &g_site_dd954);
    len = json_history(buf, cap, len, "dispatch_80046264", &g_site_dd264);
    return len;
}

void dirty_ram_reset_for_tests(void) {
    dirty_ram_guard_reset_for_tests();
    interp_hook_sites_reset_for_tests();
    dirty_ram_ld_delay_discard();
    // -1 makes the next use read the environment again, so a test can change these settings.
    s_recursion_limit = -1;
    s_recursion_tripped = 0;
    s_entry_poll = -1;
    s_general_only = 0;
    dirty_ram_blocks_off_for_tests(0);
    s_mixed_owner = -1;
    s_mixed_stack_bytes = -1;
    s_entry_counter = 0;
    s_span_lo = s_span_hi = 0;
    // The instruction counter itself is not reset, so the pump mark has to follow it to make the
    // gap 0.
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    g_dirty_interp_chain_target = 0;
    g_unsupported_seen = 0;
}

void dirty_ram_force_general_path_for_tests(int on) {
    s_general_only = on != 0;
}

/* Without a generated title unit no address is game text and no native game
 * function exists; a title unit's strong definitions replace these. */
__attribute__((weak)) int psx_game_address_in_text(uint32_t) {
    return 0;
}
__attribute__((weak)) int psx_game_text_native_ok(uint32_t) {
    return 0;
}
__attribute__((weak)) int psx_game_text_native_ok_full(uint32_t) {
    return 0;
}
// Returning 0 makes run_native_game report that nothing ran, so dispatch falls through to overlays
// and the interpreter.
__attribute__((weak)) int psx_dispatch_game_compiled(CPUState*, uint32_t) {
    return 0;
}
__attribute__((weak)) int psx_game_is_function_entry(uint32_t) {
    return 0;
}

}  // extern "C"
