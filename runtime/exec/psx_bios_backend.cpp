/* BIOS backends: the registry (seeded from the generated unit's built-in
 * array), activation, the pure-forward dispatch entries, and the one runtime
 * dispatcher every backend drives with its table (generated OpenBIOS, BIOS
 * modules and test backends all run through psx_bios_dispatch_run).
 *
 * Design notes:
 * - g_psx_dispatch_depth counts live dispatcher levels; every return path of
 *   psx_bios_dispatch_run decrements it once. Escapes (longjmp) skip that, and
 *   their targets (run loop, exception delivery) reset or restore it.
 * - g_psx_call_bail: a nested level returns at once while it is set; the level
 *   whose stop address and entry sp match resolves it; the outermost level
 *   absorbs it and continues at the guest's address.
 * - The dispatcher frame holds only plain locals: escapes unwind through it. */
#include "runtime/exec/psx_bios_backend.h"

#include "include/psx_cycles_inline.h"
#include "mods/mod_runtime_hooks.h"
#include "debug/debug_input.h"
#include "debug/debug_server.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/core/traps.h"
#include "runtime/exec/bios_hle.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/kernel_patch_ranges.h"
#include "runtime/exec/psx_segment_miss.h"
#include "state/freeze_heartbeat.h"

extern "C" {

/* The generated BIOS unit provides these; a program or test without one links. */
extern const PsxBiosBackend* const psx_bios_builtin_registry[] __attribute__((weak));
extern const uint32_t psx_bios_builtin_registry_count __attribute__((weak));

const PsxBiosBackend* psx_bios_registry[PSX_BIOS_REGISTRY_MAX];
uint32_t psx_bios_registry_count;
const PsxBiosBackend* psx_bios_active;
PsxBiosImage psx_bios_image;
const PsxKernelBody* psx_bios_kernel_bodies;
uint32_t psx_bios_kernel_body_count;
const PsxKernelPatchRange* psx_bios_kernel_patch_ranges;
uint32_t psx_bios_kernel_patch_range_count;

int32_t g_psx_dispatch_depth;
int g_psx_call_bail;
uint64_t g_psx_bail_first, g_psx_bail_resolved, g_psx_bail_flattened;
uint64_t g_dispatch_static_hits;
uint32_t g_debug_current_func_addr;

static int s_registry_seeded;

static void registry_seed(void) {
    if (s_registry_seeded) return;
    s_registry_seeded = 1;
    if (!&psx_bios_builtin_registry_count || !psx_bios_builtin_registry) return;
    uint32_t n = psx_bios_builtin_registry_count;
    for (uint32_t i = 0; i < n && psx_bios_registry_count < PSX_BIOS_REGISTRY_MAX; ++i) {
        const PsxBiosBackend* b = psx_bios_builtin_registry[i];
        if (b) psx_bios_registry[psx_bios_registry_count++] = b;
    }
}

__attribute__((constructor)) static void psx_bios_registry_ctor(void) {
    registry_seed();
}

int psx_bios_register(const PsxBiosBackend* backend) {
    registry_seed();
    if (!backend || !backend->image) return 0;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
        if (psx_bios_registry[i] == backend) return 1;
    if (psx_bios_registry_count >= PSX_BIOS_REGISTRY_MAX) return 0;
    psx_bios_registry[psx_bios_registry_count++] = backend;
    return 1;
}

const PsxBiosBackend* psx_bios_bundled(void) {
    registry_seed();
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
        if (psx_bios_registry[i]->image->builtin) return psx_bios_registry[i];
    return nullptr;
}

int psx_bios_has_selectable(void) {
    registry_seed();
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
        if (!psx_bios_registry[i]->image->builtin) return 1;
    return 0;
}

int psx_bios_activate(const PsxBiosBackend* backend) {
    registry_seed();
    if (!backend || !backend->image) return 0;
    psx_bios_image = *backend->image;
    psx_bios_kernel_bodies = backend->kernel_bodies;
    psx_bios_kernel_body_count = backend->kernel_body_count;
    psx_bios_kernel_patch_ranges = backend->patch_ranges;
    psx_bios_kernel_patch_range_count = backend->patch_range_count;
    psx_bios_active = backend;
    psx_bios_hle_configure(0, 0);
    return 1;
}

void psx_dispatch(CPUState* cpu, uint32_t pc) {
    const PsxBiosBackend* b = psx_bios_active;
    if (b && b->dispatch) b->dispatch(cpu, pc);
}

void psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_address) {
    const PsxBiosBackend* b = psx_bios_active;
    if (b && b->dispatch_call) b->dispatch_call(cpu, pc, return_address);
}

void psx_bios_reset_for_tests(void) {
    for (auto& r : psx_bios_registry) r = nullptr;
    psx_bios_registry_count = 0;
    s_registry_seeded = 0;
    psx_bios_active = nullptr;
    psx_bios_image = PsxBiosImage{};
    psx_bios_kernel_bodies = nullptr;
    psx_bios_kernel_body_count = 0;
    psx_bios_kernel_patch_ranges = nullptr;
    psx_bios_kernel_patch_range_count = 0;
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
    g_psx_bail_first = g_psx_bail_resolved = g_psx_bail_flattened = 0;
    g_dispatch_static_hits = 0;
    g_debug_current_func_addr = 0;
}

/* ---- the shared dispatcher ---- */

uint32_t psx_bios_openbios_table_key(uint32_t phys) {
    if (phys < 0x00800000u) {
        uint32_t ram = phys & (g_psx_ram_size ? g_psx_ram_size - 1u : 0x1FFFFFu);
        if (ram >= 0x30000u && ram <= 0x43D43u && dirty_ram_text_native_ok(ram)) return ram + 0x1FBDA500u;
        return phys;
    }
    if (phys >= 0x1FC1E4D4u && phys <= 0x1FC22B73u) return phys - 0x1FC1DFD4u;
    return phys;
}

/* The last answers of the table search, direct-mapped by key. A memo holds
 * the row index of a hit, or for a miss the row the key would sort before;
 * it is trusted only after the rows it names still say so, so a table edited
 * in place or swapped is searched again. */
namespace {
struct LookupMemo {
    const PsxDispatchRow* table;
    uint32_t count, key, row;
    bool hit;
};
constexpr uint32_t kLookupMemoSlots = 256;
LookupMemo s_lookup_memo[kLookupMemoSlots];

inline bool memo_holds(const LookupMemo& m, const PsxBiosDispatcher* d, uint32_t key) {
    if (m.table != d->table || m.count != d->count || m.key != key || !m.table) return false;
    if (m.hit) return m.row < m.count && m.table[m.row].phys == key;
    // A miss: the neighbours of the insertion point bracket the key.
    if (m.row > m.count) return false;
    if (m.row > 0 && m.table[m.row - 1].phys >= key) return false;
    return m.row == m.count || m.table[m.row].phys > key;
}
}  // namespace

psx_native_fn psx_bios_dispatch_lookup(const PsxBiosDispatcher* d, uint32_t key) {
    LookupMemo& m = s_lookup_memo[(key ^ (key >> 8) ^ (key >> 16)) & (kLookupMemoSlots - 1)];
    if (memo_holds(m, d, key)) return m.hit ? m.table[m.row].fn : nullptr;
    uint32_t lo = 0, hi = d->count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        uint32_t k = d->table[mid].phys;
        if (k == key) {
            m = LookupMemo{d->table, d->count, key, mid, true};
            return d->table[mid].fn;
        }
        if (k < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    m = LookupMemo{d->table, d->count, key, lo, false};
    return nullptr;
}

static inline int in_scratchpad(uint32_t a) {
    return a >= 0x1F800000u && a <= 0x1F8003FFu;
}

/* A0/B0/C0 vectors holding the kernel's four-instruction jump stub. */
static int emulate_vector_stub(CPUState* cpu, uint32_t pc) {
    uint32_t w0 = cpu->read_word(pc), w1 = cpu->read_word(pc + 4);
    uint32_t w2 = cpu->read_word(pc + 8), w3 = cpu->read_word(pc + 12);
    uint32_t target;
    uint32_t t0_mask = 1u << 8;
    if ((w0 >> 16) == 0x2408u && w1 == 0x01000008u && w2 == 0 && w3 == 0) {
        target = (uint32_t)(int32_t)(int16_t)(w0 & 0xFFFFu);
        psx_icache_fetch(cpu, pc);
        psx_cyc_step(cpu, 0);
        psx_cyc_step(cpu, t0_mask);
        psx_cyc_step(cpu, 0);
        psx_cyc_step(cpu, 0);
    } else if ((w0 >> 16) == 0x3C08u && (w1 >> 16) == 0x2508u && w2 == 0x01000008u && w3 == 0) {
        target = ((w0 & 0xFFFFu) << 16) + (uint32_t)(int32_t)(int16_t)(w1 & 0xFFFFu);
        psx_icache_fetch(cpu, pc);
        psx_cyc_step(cpu, 0);
        psx_cyc_step(cpu, t0_mask);
        psx_cyc_step(cpu, t0_mask);
        psx_cyc_step(cpu, 0);
    } else {
        return 0;
    }
    cpu->gpr[8] = target;
    cpu->pc = target;
    return 1;
}

/* Neither native code nor the interpreter took pc. A word the interpreter
 * cannot run ends the run here: leaving pc 0 would end it as if the program
 * had finished. */
static void dispatch_unhandled(CPUState* cpu, uint32_t pc, uint32_t phys) {
    if (g_dirty_ram_refused_unsupported)
        psx_unsupported_instruction(cpu, g_unsupported_pc, g_unsupported_insn, g_unsupported_reason);
    psx_unknown_dispatch(cpu, pc, phys);
}

static void dispatch_step(const PsxBiosDispatcher* d, CPUState* cpu, uint32_t pc, uint32_t stop) {
    /* Only a debug client arms these (dirty break, cycle watch). */
    if (__builtin_expect(debug_dispatch_watch_armed(), 0)) debug_server_dirty_break_maybe_pause(pc, cpu);
    fntrace_record(cpu, pc);
    cpu->pc = 0;
    uint32_t phys = pc & 0x1FFFFFFFu;
    if (g_psx_mod_guest_functions && psx_mod_dispatch_guest_function(cpu, pc)) return;
    if (g_psx_bios_hle_hook && g_psx_bios_hle_hook(cpu, phys)) {
        cpu->pc = cpu->gpr[31];
        return;
    }
    if ((phys == 0xA0u || phys == 0xB0u || phys == 0xC0u) && emulate_vector_stub(cpu, pc)) return;
    if (fntrace_is_game_started() && psx_game_address_in_text(pc)) {
        if (!dirty_ram_dispatch(cpu, pc, stop)) dispatch_unhandled(cpu, pc, phys);
        return;
    }
    uint32_t key = d->table_key ? d->table_key(phys) : phys;
    psx_native_fn fn = psx_bios_dispatch_lookup(d, key);
    if (fn && phys >= d->bless_lo && phys < d->bless_hi && !psx_kernel_bless_dispatchable(phys)) fn = nullptr;
    if (!fn) {
        if (!dirty_ram_dispatch(cpu, pc, stop)) dispatch_unhandled(cpu, pc, phys);
        return;
    }
    g_debug_current_func_addr = key;
    debug_server_trace_dispatch(phys);
    uint32_t home = key >= 0x1FC00000u ? 0xA0000000u : 0x80000000u;
    if ((pc & 0xE0000000u) != home)
        psx_segment_miss_record_kind(pc, home | key, cpu->gpr[31], cpu->gpr[29], (uint32_t)s_frame_count, 1);
    fn(cpu);
    g_dispatch_static_hits++;
}

void psx_bios_dispatch_run(const PsxBiosDispatcher* d, CPUState* cpu, uint32_t pc, uint32_t stop) {
    /* A level entered while a bail unwinds runs nothing: the owner resolves it. */
    if (g_psx_call_bail) return;
    const int outermost = g_psx_dispatch_depth == 0;
    g_psx_dispatch_depth++;
    const uint32_t entry_sp = cpu->gpr[29];
    for (;;) {
        dispatch_step(d, cpu, pc, stop);
        psx_rfe_escape_check(cpu);

        if (g_psx_call_bail) {
            if (stop && cpu->pc == stop && cpu->gpr[29] == entry_sp) {
                g_psx_call_bail = 0;
                g_psx_bail_resolved++;
                goto awaited;
            }
            if (!outermost) goto leave;
            g_psx_call_bail = 0;
            g_psx_bail_flattened++;
        }

        if (cpu->pc) {
            uint32_t next = cpu->pc;
            if (stop && next == stop) {
                uint32_t sp = cpu->gpr[29];
                if (sp == entry_sp || (in_scratchpad(sp) != in_scratchpad(entry_sp) && cpu->gpr[31] == stop))
                    goto awaited;
            }
            pc = next;
            continue;
        }
        if (!stop) {
            g_psx_dispatch_depth--;
            if (outermost) psx_check_interrupts(cpu);
            return;
        }
        /* Returned without naming a successor: it went back to ra. */
        pc = cpu->gpr[31];
        if (cpu->gpr[29] == entry_sp && pc == stop) goto awaited;
        if (!pc) {
            /* Nowhere to go back to: end the chain instead of spinning on 0. */
            g_psx_dispatch_depth--;
            if (outermost) psx_check_interrupts(cpu);
            return;
        }
        g_psx_call_bail = 1;
        cpu->pc = pc;
        g_psx_bail_first++;
        if (!outermost) goto leave;
        g_psx_call_bail = 0;
        g_psx_bail_flattened++;
    }

awaited:
    g_psx_dispatch_depth--;
    cpu->pc = 0;
    if (outermost) {
        psx_check_interrupts_at(cpu, stop);
        if (cpu->pc == stop) cpu->pc = 0;
    }
    return;
leave:
    g_psx_dispatch_depth--;
}

}  // extern "C"

extern "C" {
/* CRC-32 of the active image (the bus reads it for its title checks). */
uint32_t psx_bios_image_crc32(void) {
    return psx_bios_image.crc32;
}
}
