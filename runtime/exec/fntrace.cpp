/* Function trace and game-start detection. fntrace_record runs first on every
 * address the BIOS dispatcher dispatches; the fallback dispatcher asks
 * fntrace_maybe_mark_game_started. Neighbours not yet in the program (the mod
 * hook, boot-state capture, the instruction-log freeze flag) are referenced
 * weakly and skipped when absent. */
#include "runtime/exec/fntrace.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/traps.h"
#include "runtime/devices/cdrom.h"
#include "mods/text_xlate.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/psx_bios_backend.h"
#include "state/freeze_heartbeat.h"
#include "state/parity_trace.h"

extern "C" {

// Records what the BIOS dispatcher runs and notices when the game takes over from the BIOS.
// Control enters through fntrace_record, which feeds the mod hook, the short dispatch ring, the
// stack-domain ring, translation and parity tracing, then tests for game start, and last appends
// to the large trace if the address is armed. Each ring pairs an array with a running sequence
// number: the number modulo the ring size picks the slot, so old entries are overwritten. The
// entry address has to be set through fntrace_set_game_range before a start can be detected.
__attribute__((weak)) void mod_runtime_on_dispatch(uint32_t address);
__attribute__((weak)) void boot_state_trigger_capture(CPUState* cpu);
__attribute__((weak)) extern int g_insn_log_frozen;

FntraceDispTail g_disp_tail[FNTRACE_DISP_TAIL_N];
uint64_t g_disp_tail_seq;
FntraceSpDom g_spdom_ring[FNTRACE_SPDOM_N];
uint64_t g_spdom_seq;
FntraceEntry* g_fntrace_ring;
uint64_t g_fntrace_seq;

static int s_game_started;
static uint32_t s_game_entry_phys;
static uint32_t s_spdom_prev_sp;
static uint32_t s_arm_targets[32];
static int s_arm_count;
static int s_arm_record_all;
static int boot_all = -1;
static uint64_t s_last_flat;
static int s_frozen_local;  // used while the instruction log is not linked
static int (*s_in_text)(uint32_t) = nullptr;
static int (*s_native_ok)(uint32_t) = nullptr;

// The address of a weak variable is null when nothing defines it, so this test picks the linked
// flag or the local stand-alone one. Go through this pointer for reads and writes alike, or the
// two sides may use different flags.
int* fntrace_insn_log_frozen_flag(void) {
    return &g_insn_log_frozen ? &g_insn_log_frozen : &s_frozen_local;
}

static uint32_t frame32(void) {
    return (uint32_t)s_frame_count;
}

uint32_t parity_rw_cb(void* cpu, uint32_t address) {
    return static_cast<CPUState*>(cpu)->read_word(address);
}
uint32_t parity_host_frame(void) {
    return frame32();
}
uint64_t parity_host_cycle(void) {
    return psx_get_cycle_count();
}

// Segment bits are dropped, so 0x80010000 and 0xA0010000 name the same entry. A physical entry of
// 0 turns detection off, and each call lets the one-time start actions run again.
void fntrace_set_game_range(uint32_t entry, uint32_t) {
    s_game_entry_phys = entry & 0x1FFFFFFFu;
    s_game_started = 0;
}
int fntrace_is_game_started(void) {
    return s_game_started;
}
// Changes the flag alone. The actions of fntrace_mark_game_started are not run, and a restored 1
// keeps them from running later.
void fntrace_restore_game_started(int started) {
    s_game_started = started ? 1 : 0;
}

void fntrace_mark_game_started(CPUState* cpu) {
    if (s_game_started) return;
    // Set ahead of the actions, so a nested call made by one of them returns at once.
    s_game_started = 1;
    dirty_ram_clear_image_baseline();
    memory_clear_low_boot_scratch();
    cdrom_notify_game_started();
    if (boot_state_trigger_capture) boot_state_trigger_capture(cpu);
}

void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t address) {
    if (s_game_started || !s_game_entry_phys) return;
    int (*in_text)(uint32_t) = s_in_text ? s_in_text : psx_game_address_in_text;
    int (*native_ok)(uint32_t) = s_native_ok ? s_native_ok : psx_game_text_native_ok;
    // Reaching the entry point is enough by itself. Otherwise a text image must be registered
    // before the two text tests are asked, and both have to accept the address.
    if ((address & 0x1FFFFFFFu) == s_game_entry_phys ||
        (dirty_ram_text_image_registered() && in_text(address) && native_ok(address)))
        fntrace_mark_game_started(cpu);
}

static void fntrace_append(CPUState* cpu, uint32_t a) {
    if (!g_fntrace_ring) {
        // At 36 bytes an entry this takes 144 MiB, which is why it waits until something is really
        // traced.
        g_fntrace_ring = static_cast<FntraceEntry*>(std::calloc(FNTRACE_RING_N, sizeof(FntraceEntry)));
        if (!g_fntrace_ring) return;  // no memory: the trace stays off
    }
    FntraceEntry& e = g_fntrace_ring[g_fntrace_seq % FNTRACE_RING_N];
    e.frame = frame32();
    e.addr = a;
    e.ra = cpu->gpr[31];
    for (int i = 0; i < 4; ++i) e.a[i] = cpu->gpr[4 + i];
    e.s3 = cpu->gpr[19];
    e.sp = cpu->gpr[29];
    g_fntrace_seq++;
}

static int armed_target(uint32_t a) {
    for (int i = 0; i < s_arm_count; ++i)
        if (s_arm_targets[i] == a) return 1;
    return 0;
}

void fntrace_record(CPUState* cpu, uint32_t a) {
    if (mod_runtime_on_dispatch) mod_runtime_on_dispatch(a);
    const uint64_t cyc = psx_get_cycle_count();
    FntraceDispTail& t = g_disp_tail[g_disp_tail_seq % FNTRACE_DISP_TAIL_N];
    t = FntraceDispTail{cyc, a, cpu->gpr[31], cpu->gpr[29]};
    g_disp_tail_seq++;

    const uint32_t sp = cpu->gpr[29];
    // True when the upper 16 bits differ, that is when the stack pointer enters another 64 KB
    // block. Even a 4-byte step from 0x80010000 to 0x8000FFFC counts. The first block seen is only
    // remembered, as there is no previous one to report.
    if ((s_spdom_prev_sp ^ sp) > 0xFFFFu) {
        if (s_spdom_prev_sp) {
            // Peeks, not bus reads: a diagnostic must not enter shadow or shard traces.
            uint32_t pcb = 0, thread = 0;
            if (psx_peek_word(0x80000108u, &pcb) && pcb && psx_peek_word(pcb, &thread)) thread &= 0x1FFFFFFFu;
            FntraceSpDom& d = g_spdom_ring[g_spdom_seq % FNTRACE_SPDOM_N];
            d = FntraceSpDom{g_spdom_seq, cyc, s_spdom_prev_sp, sp, a, cpu->gpr[31], thread, frame32()};
            g_spdom_seq++;
        }
        s_spdom_prev_sp = sp;
    }

    text_xlate_on_dispatch(cpu, a);
    if (parity_trace_is_armed()) parity_trace_record(0, a, cpu->gpr[31], cpu->gpr[29], a, parity_rw_cb, cpu);
    // Compares with the counter seen at the last dispatch, so several bails in between give one
    // record.
    if (g_psx_bail_flattened != s_last_flat) {
        s_last_flat = g_psx_bail_flattened;
        psx_bail_record(g_debug_current_func_addr, cpu->gpr[29], a, cpu->gpr[31]);
    }
    fntrace_maybe_mark_game_started(cpu, a);

    int* frozen = fntrace_insn_log_frozen_flag();
    const int was_frozen = *frozen;
    // Matches physical addresses 0 to 0x3F in any segment. The old flag value was saved first, so
    // the dispatch that causes the freeze can still reach the trace and only later ones are held
    // back.
    if ((a & 0x1FFFFFC0u) == 0) *frozen = 1;

    if (boot_all < 0)
        boot_all = platform::env_switch("PSX_FNTRACE_ALL", platform::EnvRule::OnUnlessZeroOrEmpty, false);
    if ((boot_all || s_arm_record_all || armed_target(a)) && !was_frozen) fntrace_append(cpu, a);
}

void fntrace_arm(uint32_t value) {
    if (value == 0) {
        s_arm_count = 0;
        s_arm_record_all = 0;
        return;
    }
    if (value == 0xFFFFFFFFu) {
        s_arm_record_all = 1;
        return;
    }
    // Duplicates and targets beyond 32 are dropped silently. Targets match on the full address, so
    // 0x80010000 does not cover 0x00010000.
    if (armed_target(value) || s_arm_count >= 32) return;
    s_arm_targets[s_arm_count++] = value;
}
void fntrace_arm_clear(void) {
    fntrace_arm(0);
}
int fntrace_arm_count(void) {
    return s_arm_count;
}
uint32_t fntrace_arm_get(int index) {
    return (index >= 0 && index < s_arm_count) ? s_arm_targets[index] : 0;
}
// Only the count goes back to 0; the ring stays allocated and keeps its old entries until they are
// overwritten.
void fntrace_clear(void) {
    g_fntrace_seq = 0;
}

static bool is_sep(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ';';
}

void fntrace_arm_from_env(const char* name) {
    const char* s = name ? platform::env_get(name) : nullptr;
    if (!s) return;
    while (*s) {
        if (is_sep(*s)) {
            ++s;
            continue;
        }
        // Setting bit 0x20 folds case. A string that ends early fails at its terminator, so
        // nothing past the end is read.
        if ((s[0] | 0x20) == 'a' && (s[1] | 0x20) == 'l' && (s[2] | 0x20) == 'l') {
            if (s[3] == 0 || is_sep(s[3])) {
                s_arm_record_all = 1;
                s += 3;
                continue;
            }
        }
        char* end = nullptr;
        unsigned long long v = std::strtoull(s, &end, 0);
        if (end != s && (*end == 0 || is_sep(*end))) {
            // Items act in order with the special values of fntrace_arm: "0x80010000,0" ends with
            // nothing armed, and "-1" truncates to 0xFFFFFFFF and traces all.
            fntrace_arm((uint32_t)v);
            s = end;
            continue;
        }
        while (*s && !is_sep(*s)) ++s;  // not a number: skip the item
    }
}

void fntrace_reset_for_tests(void) {
    s_game_started = 0;
    s_game_entry_phys = 0;
    s_spdom_prev_sp = 0;
    s_arm_count = 0;
    s_arm_record_all = 0;
    boot_all = -1;
    // Takes the present counter rather than 0, so the next dispatch does not report earlier bails.
    s_last_flat = g_psx_bail_flattened;
    *fntrace_insn_log_frozen_flag() = 0;
    s_in_text = s_native_ok = nullptr;
    g_disp_tail_seq = g_spdom_seq = g_fntrace_seq = 0;
}

void fntrace_set_text_tests_for_tests(int (*in_text)(uint32_t), int (*native_ok)(uint32_t)) {
    s_in_text = in_text;
    s_native_ok = native_ok;
}

}  // extern "C"
