/* Traps that end the run with a one-line report in psx_crash.txt (BREAK,
 * overflow, misaligned access, an instruction nothing can execute), jumps
 * to addresses without native code (the trampoline recogniser, the exception
 * sentinel, the fail-fast report) and the
 * bail ledger. Called by generated code, the BIOS dispatcher, the fallback
 * dispatcher and the interpreter.
 *
 * Design notes:
 * - Every report is built in a fixed buffer with bounded formatting; nothing
 *   here allocates, since psx_unknown_dispatch can unwind (sentinel).
 * - The bail ledger is open addressing over 1,024 slots with a 16-slot probe;
 *   a key that finds no slot is counted on its home slot. */
#include "runtime/core/traps.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "debug/debug_server.h"
#include "platform/env.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "state/crash_trace.h"
#include "state/freeze_heartbeat.h"
#include "state/run_files.h"

extern "C" {

// Turns guest states that native code cannot continue from into either a crash report or a new pc.
// The fatal entry points format a message and end in trap_crash, which does not return.
// psx_unknown_dispatch is the recovering path: it sorts special targets first, then tries to
// decode a small trampoline from guest memory, and records and reports a target only when both
// fail. The bail ledger is separate from the traps: psx_bail_record counts bails per site and wild
// pc, and psx_bail_ledger_top reads back the most frequent one. The ledger, the first-bail values
// and the cached switch are process-wide state that lasts until traps_reset_for_tests.
uint64_t g_sentinel_reach_traps;
int g_pc0_reason;
uint32_t g_bail_first_wild_pc, g_bail_first_site_ra, g_bail_first_site_sp;
uint32_t g_bail_first_guest_sp, g_bail_first_frame, g_bail_first_in_exc;

// The key is the pair site_ra and wild_pc. The stack pointers and the frame belong to the first
// bail with that key and are not refreshed by later hits; only count changes.
typedef struct BailSlot {
    uint32_t site_ra;
    uint32_t wild_pc;
    uint32_t site_sp;
    uint32_t guest_sp;
    uint64_t count;
    uint32_t frame; /* host frame when first seen */
    uint8_t used;
} BailSlot;

// Must stay a power of two, because the hash and the probe wrap with a mask of BAIL_SLOTS - 1.
#define BAIL_SLOTS 1024u
#define BAIL_PROBE 16u
static BailSlot s_bail[BAIL_SLOTS];
static uint32_t s_bail_unique;
static int s_bail_first_latched;
static int s_fail_fast = -1; /* -1 until read */

// Putting s_fail_fast back to -1 makes the next unknown dispatch read the environment again, so a
// test can change the switch between cases.
void traps_reset_for_tests(void) {
    memset(s_bail, 0, sizeof s_bail);
    s_bail_unique = 0;
    s_bail_first_latched = 0;
    g_bail_first_wild_pc = g_bail_first_site_ra = g_bail_first_site_sp = 0;
    g_bail_first_guest_sp = g_bail_first_frame = g_bail_first_in_exc = 0;
    g_sentinel_reach_traps = 0;
    g_pc0_reason = 0;
    s_fail_fast = -1;
}

// The file is written and closed before the halt because psx_fatal_halt does not come back. Mode
// "w" replaces an earlier report. If no path can be built or the file cannot be opened, the run
// still halts with the message.
void trap_crash(const char* message) {
    char path[4096];
    FILE* f = psx_run_file_path("psx_crash.txt", path, sizeof path) ? fopen(path, "w") : nullptr;
    if (f) {
        fputs(message, f);
        fputs("\n", f);
        fclose(f);
    }
    psx_fatal_halt(message);
}

/* Appends formatted text; stops quietly once the buffer is full. */
static void buf_add(char* buf, size_t cap, size_t* len, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
// vsnprintf returns the length the full text would have had, so the advance is clamped to what
// fits and *len stays on the terminating zero. With cap 1024, *len 1000 and a 50-character text,
// 23 characters are kept and *len becomes 1023; the next call then returns at once.
static void buf_add(char* buf, size_t cap, size_t* len, const char* fmt, ...) {
    if (*len + 1 >= cap) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + *len, cap - *len, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    *len += (size_t)n < cap - *len ? (size_t)n : cap - *len - 1;
}

void psx_break(CPUState*, uint32_t code, uint32_t pc) {
    char msg[128];
    snprintf(msg, sizeof msg, "BREAK @ PC=0x%08X, code=0x%05X", pc, code);
    trap_crash(msg);
}

void psx_arith_overflow(CPUState* cpu) {
    char msg[64];
    snprintf(msg, sizeof msg, "OVERFLOW @ PC=0x%08X", cpu->pc);
    trap_crash(msg);
}

// Besides the registers, the report shows guest memory at fixed addresses: eleven words from
// 0x800DFEE0 to 0x800DFF08, and the mask word right behind them at 0x800DFF0C. The reads go
// through cpu->read_word, so the CPU state must have its memory callbacks set.
void psx_unaligned_access(CPUState* cpu, uint32_t address, uint32_t pc) {
    char buf[1024];
    size_t len = 0;
    buf[0] = 0;
    /* The first misaligned access ends the run, so this is always hit 1. */
    buf_add(buf, sizeof buf, &len,
            "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
            "  Callback table at 0x800DFEE0:",
            address, pc, cpu->gpr[31], cpu->gpr[2], cpu->gpr[4], cpu->gpr[25], 1);
    for (int n = 0; n <= 10; ++n)
        buf_add(buf, sizeof buf, &len, " [%d]=0x%08X", n, cpu->read_word(0x800DFEE0u + 4u * (uint32_t)n));
    buf_add(buf, sizeof buf, &len, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X",
            cpu->read_word(0x800DFF0Cu), cpu->gpr[16], cpu->gpr[17], cpu->gpr[18]);
    trap_crash(buf);
}

void psx_unsupported_instruction(CPUState* cpu, uint32_t pc, uint32_t word, const char* reason) {
    char msg[384];
    snprintf(msg, sizeof msg,
             "UNSUPPORTED INSTRUCTION @ PC=0x%08X: word 0x%08X (%s)\n  ra=0x%08X sp=0x%08X SR=0x%08X "
             "Cause=0x%08X EPC=0x%08X",
             pc, word, reason && reason[0] ? reason : "unknown", cpu->gpr[31], cpu->gpr[29],
             cpu->cop0[PSX_CPU_SR], cpu->cop0[PSX_CPU_CAUSE], cpu->cop0[PSX_CPU_EPC]);
    // stderr gets the text and is flushed first, since trap_crash does not return.
    fputs(msg, stderr);
    fputs("\n", stderr);
    fflush(stderr);
    trap_crash(msg);
}

// Lists aligned RAM words equal to value, which helps to find the table or variable a bad target
// came from. It stops after 16 matches and limits the range to the buffer size, so a larger
// g_psx_ram_size cannot lead past the buffer. Offsets are printed as 0x80000000-based addresses.
static void ram_scan(char* buf, size_t cap, size_t* len, uint32_t value) {
    buf_add(buf, cap, len, "\n  RAM scan for 0x%08X:\n", value);
    int found = 0;
    uint32_t bytes = g_psx_ram_size;
    if (bytes > PSX_RAM_BUFFER_BYTES) bytes = PSX_RAM_BUFFER_BYTES;
    if (g_psx_ram) {
        for (uint32_t off = 0; off + 4 <= bytes && found < 16; off += 4) {
            uint32_t w;
            memcpy(&w, g_psx_ram + off, 4);
            if (w == value) {
                buf_add(buf, cap, len, "    RAM[0x%08X] = 0x%08X\n", 0x80000000u + off, w);
                ++found;
            }
        }
    }
    if (!found) buf_add(buf, cap, len, "    (not found in live PSX RAM)\n");
}

__attribute__((noreturn)) static void misaligned_target_fatal(CPUState* cpu, uint32_t target, uint32_t phys) {
    static char buf[16384];
    size_t len = 0;
    buf[0] = 0;
    buf_add(buf, sizeof buf, &len,
            "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
            "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n"
            "  $a0:          0x%08X\n  $a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n"
            "  COP0_EPC:     0x%08X\n  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
            target, target & ~3u, phys, cpu->pc, cpu->gpr[31], cpu->gpr[25], cpu->gpr[2], cpu->gpr[4],
            cpu->gpr[5], cpu->gpr[6], cpu->gpr[7], cpu->cop0[PSX_CPU_EPC], cpu->cop0[PSX_CPU_SR],
            cpu->cop0[PSX_CPU_CAUSE]);
    uint64_t seq = crash_trace_dispatch_seq_get();
    // The tail runs from oldest to newest. With seq 40, n is 32 and the loop asks for entries 8 to
    // 39; with seq 5 it asks for 0 to 4.
    int n = seq < 32 ? (int)seq : 32;
    buf_add(buf, sizeof buf, &len, "\n  dispatch_tail (last %d of %llu):\n", n, (unsigned long long)seq);
    for (int i = 0; i < n; ++i)
        buf_add(buf, sizeof buf, &len, "    [%3d] 0x%08X\n", i,
                crash_trace_dispatch_ring_get((uint16_t)(seq - (uint64_t)n + (uint64_t)i)));
    // Both forms are searched, because the pointer in RAM may hold the low bits or may have gained
    // them on the way.
    ram_scan(buf, sizeof buf, &len, target);
    ram_scan(buf, sizeof buf, &len, target & ~3u);
    fputs(buf, stderr);
    fflush(stderr);
    trap_crash(buf);
}

// Reads the switch once and keeps the answer, so a later change of the environment has no effect
// on the run.
static int fail_fast_enabled(void) {
    if (s_fail_fast < 0)
        s_fail_fast =
            platform::env_switch("PSX_FAIL_FAST_UNKNOWN_DISPATCH", platform::EnvRule::OnUnlessZero, true);
    return s_fail_fast;
}

static inline uint32_t op_of(uint32_t w) {
    return w >> 26;
}
static inline uint32_t rs_of(uint32_t w) {
    return (w >> 21) & 31u;
}
static inline uint32_t rt_of(uint32_t w) {
    return (w >> 16) & 31u;
}
static inline uint32_t rd_of(uint32_t w) {
    return (w >> 11) & 31u;
}
// Sign-extends a 16-bit immediate: 0xFFF8 becomes 0xFFFFFFF8, while 0x00A0 stays 0xA0.
static inline uint32_t sext16(uint32_t w) {
    return (uint32_t)(int32_t)(int16_t)(w & 0xFFFFu);
}
static inline int is_jr(uint32_t w, uint32_t rs) {
    return op_of(w) == 0 && (w & 0x3Fu) == 8 && rs_of(w) == rs;
}

/* The tiny trampolines the generator leaves without native code. 1 = pc set. */
static int follow_trampoline(CPUState* cpu, uint32_t target) {
    uint32_t w0 = cpu->read_word(target);
    uint32_t w1 = cpu->read_word(target + 4);
    uint32_t w2 = cpu->read_word(target + 8);
    // A plain J keeps the top four address bits of the target and replaces the rest. At 0x80010000
    // the word 0x08008000 has index 0x8000, so pc becomes 0x80020000.
    if (op_of(w0) == 2) {
        cpu->pc = (target & 0xF0000000u) | ((w0 & 0x03FFFFFFu) << 2);
        return 1;
    }
    if (op_of(w0) == 0 && (w0 & 0x3Fu) == 8) {
        cpu->pc = cpu->gpr[rs_of(w0)];
        return 1;
    }
    // This is the usual shape of a BIOS call: load a small vector address, jump to it, and load
    // the function number in the delay slot. For 0x240A00A0, 0x01400008, 0x2409003D, pc becomes
    // 0xA0 and register 9 becomes 0x3D. The delay slot runs before the jump lands, so its load has
    // to be applied here too.
    if (op_of(w0) == 9 && rs_of(w0) == 0 && rt_of(w0) != 0 && is_jr(w1, rt_of(w0))) {
        cpu->pc = sext16(w0);
        if (op_of(w2) == 9 && rs_of(w2) == 0 && rt_of(w2) != 0) cpu->gpr[rt_of(w2)] = sext16(w2);
        return 1;
    }
    // LUI plus a low half. ADDIU sign-extends the half and ORI does not: with 0x8001 and 0x8000
    // the first gives 0x80008000, the second 0x80018000. Any other second word means this is no
    // known trampoline.
    if (op_of(w0) == 0x0F && rt_of(w0) != 0) {
        uint32_t r = rt_of(w0);
        uint32_t base;
        if (op_of(w1) == 9 && rs_of(w1) == r && rt_of(w1) == r)
            base = ((w0 & 0xFFFFu) << 16) + sext16(w1);
        else if (op_of(w1) == 0x0D && rs_of(w1) == r && rt_of(w1) == r)
            base = ((w0 & 0xFFFFu) << 16) | (w1 & 0xFFFFu);
        else
            return 0;
        if (is_jr(w2, r)) {
            cpu->pc = base;
            return 1;
        }
        /* sll rd, ri, 2; addu/add r, r, rd; lw r, off(r); [nop;] jr r */
        if (op_of(w2) == 0 && (w2 & 0x3Fu) == 0 && ((w2 >> 6) & 31u) == 2 && rs_of(w2) == 0) {
            uint32_t rd = rd_of(w2), ri = rt_of(w2);
            uint32_t w3 = cpu->read_word(target + 12);
            uint32_t fn3 = w3 & 0x3Fu;
            // The two addends may come in either order, but the sum must land in r, the register
            // that the load and the jump use next.
            int add_ok = op_of(w3) == 0 && (fn3 == 0x21 || fn3 == 0x20) && rd_of(w3) == r &&
                         ((rs_of(w3) == r && rt_of(w3) == rd) || (rs_of(w3) == rd && rt_of(w3) == r));
            if (!add_ok) return 0;
            uint32_t w4 = cpu->read_word(target + 16);
            if (op_of(w4) != 0x23 || rs_of(w4) != r || rt_of(w4) != r) return 0;
            uint32_t w5 = cpu->read_word(target + 20);
            // One zero word, a NOP filling the load delay slot, may stand between the load and the
            // jump.
            if (w5 == 0) w5 = cpu->read_word(target + 24);
            if (!is_jr(w5, r)) return 0;
            // The index register selects a word of the jump table: base 0x80020000 and index 3
            // read the new pc from 0x8002000C.
            cpu->pc = cpu->read_word(base + 4u * cpu->gpr[ri]);
            return 1;
        }
    }
    return 0;
}

// The order of the tests matters: special targets are settled before any guest word at the target
// is read. On return the caller continues from cpu->pc, where 0 means there is nothing to continue
// with.
void psx_unknown_dispatch(CPUState* cpu, uint32_t target, uint32_t phys_target) {
    if (target == 0) {
        g_pc0_reason = 4;
        cpu->pc = 0;
        return;
    }
    // Inside an exception, reaching the sentinel means the handler is done: pc is cleared first,
    // because the longjmp leaves this function. Outside one, the hit is only counted and the
    // target goes on through the tests below.
    if (target == PSX_EXC_SENTINEL) {
        if (psx_get_in_exception()) {
            cpu->pc = 0;
            psx_exception_longjmp();
        }
        g_sentinel_reach_traps++;
    }
    if (phys_target == 0xE10u) {
        cpu->pc = 0;
        return;
    }
    // Has to come before follow_trampoline, which reads whole words starting at the target.
    if (target & 3u) misaligned_target_fatal(cpu, target, phys_target);
    if (follow_trampoline(cpu, target)) return;
    // Recorded before the switch is looked at, so the miss is logged whether the run stops or goes
    // on.
    psx_unknown_dispatch_record(target, phys_target, cpu->gpr[31], cpu->gpr[4], cpu->gpr[5]);
    if (fail_fast_enabled()) {
        char msg[768];
        psx_crash_trace_dump("fail_fast_unknown_dispatch", nullptr);
        snprintf(
            msg, sizeof msg,
            "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X \xE2\x80\x94 "
            "see "
            "psx_last_run_report.json\n(rovedeiler discovery gap: if addr is BIOS ROM, seed it \xE2\x80\x94 "
            "rovedeiler/seeds/ \xE2\x80\x94 and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log "
            "instead)\n",
            target, phys_target, cpu->gpr[31], cpu->gpr[4], cpu->gpr[5]);
        trap_crash(msg);
    }
    // With fail-fast off, the run ends up in the same state as after a null target: pc 0 with
    // reason 4.
    g_pc0_reason = 4;
    cpu->pc = 0;
}

void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp) {
    // The first bail is kept apart from the table, so its values survive however many others
    // follow.
    if (!s_bail_first_latched) {
        s_bail_first_latched = 1;
        g_bail_first_site_ra = site_ra;
        g_bail_first_site_sp = site_sp;
        g_bail_first_wild_pc = wild_pc;
        g_bail_first_guest_sp = guest_sp;
        g_bail_first_frame = (uint32_t)s_frame_count;
        g_bail_first_in_exc = (uint32_t)psx_get_in_exception();
    }
    // Only the low 10 bits of the mixed key pick the home slot. From home slot 1020 the probe
    // visits 1020 to 1023 and then 0 to 11.
    uint32_t h = ((site_ra * 0x9E3779B1u) ^ (wild_pc * 0x9E37u)) & (BAIL_SLOTS - 1u);
    for (uint32_t i = 0; i < BAIL_PROBE; ++i) {
        BailSlot* s = &s_bail[(h + i) & (BAIL_SLOTS - 1u)];
        if (s->used && s->site_ra == site_ra && s->wild_pc == wild_pc) {
            s->count++;
            return;
        }
        // Slots are never freed singly, so an empty slot proves the key is not further along the
        // probe and can be entered here.
        if (!s->used) {
            s->used = 1;
            s->site_ra = site_ra;
            s->wild_pc = wild_pc;
            s->site_sp = site_sp;
            s->guest_sp = guest_sp;
            s->count = 1;
            s->frame = (uint32_t)s_frame_count;
            s_bail_unique++;
            return;
        }
    }
    s_bail[h].count++;
}

// Scans the whole table for the highest count; on a tie the lower slot wins. Each output pointer
// may be null, and an empty ledger gives zeros.
void psx_bail_ledger_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp,
                         uint64_t* count, uint32_t* unique) {
    const BailSlot* best = nullptr;
    for (uint32_t i = 0; i < BAIL_SLOTS; ++i)
        if (s_bail[i].used && (!best || s_bail[i].count > best->count)) best = &s_bail[i];
    if (site_ra) *site_ra = best ? best->site_ra : 0;
    if (wild_pc) *wild_pc = best ? best->wild_pc : 0;
    if (site_sp) *site_sp = best ? best->site_sp : 0;
    if (guest_sp) *guest_sp = best ? best->guest_sp : 0;
    if (count) *count = best ? best->count : 0;
    if (unique) *unique = best ? s_bail_unique : 0;
}

// A null user pointer reads as 0.
uint32_t traps_parity_rw(void* user, uint32_t address) {
    CPUState* cpu = (CPUState*)user;
    return cpu ? cpu->read_word(address) : 0;
}

}  // extern "C"
