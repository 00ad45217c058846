/* BIOS high-level emulation: the B0 event calls on the guest's EvCB table,
 * the one-time shell skip and the BIOS-call ring. Everything else runs the
 * compiled BIOS. Installed into the BIOS dispatcher by psx_bios_hle_configure.
 *
 * Design notes:
 * - Guest kernel data is touched only through the context's bus functions.
 * - A handled call leaves v0 set; the dispatcher continues at ra. */
#include "runtime/exec/bios_hle.h"

#include "include/psx_cycles_inline.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/psx_bios_backend.h"

namespace {
// Both words are read through the guest bus. The second holds the table's size in bytes, so 448
// means 448 / 28 = 16 entries.
constexpr uint32_t k_evcb_ptr = 0xA0000120u, k_evcb_size = 0xA0000124u;
constexpr uint32_t k_evcb_bytes = 28;
// An entry goes from free to disabled when opened, then enabled. A delivery in ready mode makes it
// ready, and a successful TestEvent returns it to enabled.
constexpr uint32_t k_st_free = 0, k_st_disabled = 0x1000, k_st_enabled = 0x2000, k_st_ready = 0x4000;
constexpr uint32_t k_mode_call = 0x1000, k_mode_ready = 0x2000;

int s_call_emulation, s_boot_skip, s_shell_skipped;
PsxHleCallRecord s_ring[PSX_HLE_RING];
// Counts records ever stored, not the fill level. The newest is at (s_seq - 1) % PSX_HLE_RING.
uint64_t s_seq;

uint32_t current_tcb(CPUState* cpu) {
    uint32_t pcb = cpu->read_word(0xA0000108u);
    // The mask strips the segment bits, so 0x80001000 is checked as 0x1000. A null or out-of-RAM
    // pointer yields 0 instead of a stray read.
    if (!pcb || (pcb & 0x1FFFFFFFu) >= g_psx_ram_size) return 0;
    return cpu->read_word(pcb);
}

void record(CPUState* cpu, uint32_t vector, uint32_t fn, uint32_t result, uint8_t kind) {
    const uint32_t tcb = current_tcb(cpu);
    const uint8_t in_exc = psx_get_in_exception() ? 1 : 0;
    const uint64_t now = psx_get_cycle_count();
    const uint32_t* r = cpu->gpr;
    // Looks back at most eight records, and no further than exist, so s_seq - k can't wrap below
    // zero early on.
    const uint64_t back = s_seq < 8 ? s_seq : 8;
    for (uint64_t k = 1; k <= back; ++k) {
        PsxHleCallRecord& e = s_ring[(s_seq - k) % PSX_HLE_RING];
        if (e.vector == vector && e.function == fn && e.a[0] == r[4] && e.a[1] == r[5] && e.a[2] == r[6] &&
            e.a[3] == r[7] && e.ra == r[31] && e.result == result && e.kind == kind && e.in_exc == in_exc &&
            e.tcb == tcb) {
            // An identical recent call is folded into its old record, which keeps its place and
            // first cycle. A guest polling one event therefore doesn't flush the ring.
            e.repeat++;
            e.cycle_last = now;
            return;
        }
    }
    s_ring[s_seq % PSX_HLE_RING] = PsxHleCallRecord{
        s_seq, now, now, vector, fn, {r[4], r[5], r[6], r[7]}, r[31], result, 1, tcb, kind, in_exc};
    s_seq++;
}

// One B0 event call; false leaves it to the BIOS.
bool event_call(CPUState* cpu, uint32_t fn) {
    const uint32_t table = cpu->read_word(k_evcb_ptr);
    if (!table) return false;
    const uint32_t count = cpu->read_word(k_evcb_size) / k_evcb_bytes;
    if (count == 0 || count > 4096) return false;
    uint32_t* r = cpu->gpr;
    // Only the low 16 bits of a handle are the index: 0xF1000003 gives table + 3 * 28.
    auto at = [&](uint32_t handle) { return table + (handle & 0xFFFFu) * k_evcb_bytes; };
    // A handle beyond the table would touch guest memory outside it: the BIOS decides.
    if ((fn == 0x09 || fn == 0x0B || fn == 0x0C || fn == 0x0D) && (r[4] & 0xFFFFu) >= count) return false;
    switch (fn) {
        case 0x07: {  // DeliverEvent
            // Copied before the loop because a handler run below may overwrite the argument
            // registers while later entries still need comparing.
            const uint32_t cls = r[4], spec = r[5];
            const uint32_t anchor = psx_bios_image.deliver_event_anchor;
            // Doesn't stop at the first match, since several entries may share class and spec.
            // State is reread per entry, so a handler's changes to later entries count.
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t e = table + i * k_evcb_bytes;
                if (cpu->read_word(e + 4) != k_st_enabled || cpu->read_word(e) != cls ||
                    cpu->read_word(e + 8) != spec)
                    continue;
                const uint32_t mode = cpu->read_word(e + 12);
                const uint32_t handler = cpu->read_word(e + 16);
                if (mode == k_mode_ready) {
                    cpu->write_word(e + 4, k_st_ready);
                } else if (mode == k_mode_call && handler && anchor) {
                    // The handler runs as a nested guest call returning to the anchor. Without
                    // restoring ra, the dispatcher would continue at the anchor instead of the
                    // caller.
                    const uint32_t saved_ra = r[31];
                    const int saved_phase = g_exec_phase;
                    r[31] = anchor;
                    g_exec_phase = 3;
                    psx_dispatch_call(cpu, handler, anchor);
                    r[31] = saved_ra;
                    g_exec_phase = saved_phase;
                }
            }
            r[2] = 0;
            // Charged by table size, matches or not: 16 entries cost 36 + 192 = 228.
            psx_cyc_charge(36 + 12 * count);
            return true;
        }
        case 0x08: {  // OpenEvent
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t e = table + i * k_evcb_bytes;
                if (cpu->read_word(e + 4) != k_st_free) continue;
                cpu->write_word(e, r[4]);
                cpu->write_word(e + 8, r[5]);
                cpu->write_word(e + 12, r[6]);
                cpu->write_word(e + 16, r[7]);
                // New events start disabled and receive no delivery until EnableEvent.
                cpu->write_word(e + 4, k_st_disabled);
                r[2] = 0xF1000000u + i;
                psx_cyc_charge(46 + 6 * i);
                return true;
            }
            // A full table is still a handled call: the guest gets -1 and the BIOS isn't asked
            // again.
            r[2] = 0xFFFFFFFFu;
            psx_cyc_charge(40 + 6 * count);
            return true;
        }
        case 0x09:  // CloseEvent
            // Freeing the state is enough, because OpenEvent rewrites the other fields it uses on
            // reuse.
            cpu->write_word(at(r[4]) + 4, k_st_free);
            r[2] = 1;
            psx_cyc_charge(36);
            return true;
        case 0x0B: {  // TestEvent
            const uint32_t e = at(r[4]);
            if (cpu->read_word(e + 4) == k_st_ready) {
                // Testing consumes the delivery, so a second test returns 0 until the event is
                // delivered again.
                cpu->write_word(e + 4, k_st_enabled);
                r[2] = 1;
            } else {
                r[2] = 0;
            }
            psx_cyc_charge(40);
            return true;
        }
        case 0x0C:    // EnableEvent
        case 0x0D: {  // DisableEvent
            const uint32_t e = at(r[4]);
            // A free entry stays free, so a stale handle can't revive it, though v0 is still 1. On
            // a ready entry, either call discards the pending delivery.
            if (cpu->read_word(e + 4) != 0) cpu->write_word(e + 4, fn == 0x0C ? k_st_enabled : k_st_disabled);
            r[2] = 1;
            psx_cyc_charge(40);
            return true;
        }
        default:
            return false;
    }
}
}  // namespace

extern "C" {

psx_bios_hle_hook_fn g_psx_bios_hle_hook;

void psx_bios_hle_configure(int call_emulation, int boot_skip) {
    const bool shell = psx_bios_image.shell_entry != 0;
    // Emulation needs the anchor and the skip needs a shell entry. Lacking the anchor, the hook
    // may still be installed for the skip alone, and B0 calls are then just recorded.
    if (call_emulation && psx_bios_image.deliver_event_anchor) {
        s_call_emulation = 1;
        g_psx_bios_hle_hook = bios_hle_dispatch;
        s_boot_skip = (boot_skip && shell) ? 1 : 0;
    } else {
        s_call_emulation = 0;
        s_boot_skip = (boot_skip && shell) ? 1 : 0;
        g_psx_bios_hle_hook = s_boot_skip ? bios_hle_dispatch : nullptr;
    }
    // Configuring again rearms the skip but keeps the ring.
    s_shell_skipped = 0;
}

int bios_hle_dispatch(CPUState* cpu, uint32_t phys) {
    if (phys == 0xA0u || phys == 0xC0u) {
        record(cpu, phys, cpu->gpr[9], 0, 0);
        return 0;
    }
    if (phys == 0xB0u) {
        const uint32_t fn = cpu->gpr[9];
        if (s_call_emulation && event_call(cpu, fn)) {
            // Recorded after the call so that v0 holds the result; calls left to the BIOS are
            // logged with result 0.
            record(cpu, 0xB0u, fn, cpu->gpr[2], 1);
            return 1;
        }
        record(cpu, 0xB0u, fn, 0, 0);
        return 0;
    }
    const uint32_t shell = psx_bios_image.shell_entry;
    if (shell && phys == shell) {
        // Works once per configure and only before the game starts; a later shell entry runs the
        // BIOS code.
        if (s_boot_skip && !s_shell_skipped && !fntrace_is_game_started()) {
            s_shell_skipped = 1;
            cpu->gpr[2] = 0;
            record(cpu, shell, 0, 0, 2);
            return 1;
        }
    }
    return 0;
}

int psx_bios_hle_boot_skip_enabled(void) {
    return s_boot_skip;
}
int psx_bios_hle_boot_turbo_active(void) {
    // Stays true after the skip is used, until the game starts.
    return s_boot_skip && !fntrace_is_game_started();
}
const char* psx_bios_hle_backend_name(void) {
    return s_call_emulation ? "HLE (LLE fallback)" : "LLE (rovedeiled BIOS)";
}
uint64_t psx_hle_ring_seq(void) {
    return s_seq;
}
const PsxHleCallRecord* psx_hle_ring_entry(uint64_t n) {
    // With s_seq at PSX_HLE_RING + 5, records 0 to 4 are overwritten and 5 is the oldest returned.
    // The pointer refers to the live slot, which later calls reuse.
    if (n >= s_seq || s_seq - n > PSX_HLE_RING) return nullptr;
    return &s_ring[n % PSX_HLE_RING];
}

void psx_bios_hle_reset_for_tests(void) {
    // Old slots needn't be cleared: at zero, lookups return null.
    s_seq = 0;
    s_call_emulation = s_boot_skip = s_shell_skipped = 0;
    g_psx_bios_hle_hook = nullptr;
}

}  // extern "C"
