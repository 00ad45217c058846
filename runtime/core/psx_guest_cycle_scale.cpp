// Guest cycle scale: the configured scale, the mod gate and the RAM
// conditions decide the multiplier the clock applies to CPU charges.
// Idle skip: the interrupt check reports each resume PC; a loop that only
// waits is fast-forwarded to the next event that could end the wait.
//
// Design notes:
// - A skip never passes the nearest event that can raise an enabled
//   interrupt, never exceeds kIdleMaxSkip, and never lets a counting
//   register reach 0.
// - The snapshot is renewed on every same-PC note, so each comparison
//   covers exactly one loop iteration.
// - Iterations are measured in 1/65536 cycles (the clock and the scaled
//   charges' remainder), so under a guest cycle scale a skip advances the
//   clock and the remainder exactly as the skipped iterations would; at
//   scale 1 the remainder stays 0 and this is whole cycles.
// - The block-end checks take their quick early-out unless the detector
//   watches: it opens a watch window from the device service (every check
//   runs in full and is noted) and closes it once two notes in a row found
//   no waiting loop. The rest between windows doubles while they find
//   nothing and drops back after a skip, so code that never waits pays for
//   a few full checks a frame, not for one at every block end. A skip is
//   exact whichever checks are noted, so the windows change no result.
#include "runtime/core/psx_guest_cycle_scale.h"

#include <algorithm>

#include "include/psx_cycles_inline.h"
#include "include/psx_runtime.h"
#include "netplay/psx_selfcheck.h"
#include "platform/env.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/timers.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/sio.h"
#include "runtime/exec/psx_bios_backend.h"
#include "runtime/exec/psx_precise_slice.h"

extern "C" int psx_netplay_active(void);  // netplay facade

extern "C" {

uint32_t g_psx_gcs_recip_q16 = 0x10000;
uint32_t g_psx_gcs_frac = 0;
int32_t g_idle_skip_enabled = -1;
int g_idle_note_suppress = 0;
int g_idle_kernel_wait = 0;
uint64_t g_idle_skip_count = 0;
uint64_t g_idle_skip_cycles = 0;
uint32_t g_idle_skip_last_pc = 0;
uint32_t g_idle_skip_last_quantum = 0;
uint64_t g_idle_window_at = 0;

}  // extern "C"

namespace {

struct GcsRamCond {
    uint32_t address;  // physical
    uint32_t width;    // 1, 2 or 4 bytes
    uint32_t mask;     // limited to the width
    uint32_t value;    // already masked
};

uint32_t s_psx_gcs_cfg = 1;
uint32_t s_psx_gcs_live = 1;
uint32_t s_psx_gcs_gated = 0;
uint32_t s_psx_gcs_open = 0;
GcsRamCond s_psx_gcs_ram[8];
uint32_t s_psx_gcs_ram_n = 0;
uint32_t s_psx_gcs_ram_open = 0;
psx_gcs_ram_reader_fn s_psx_gcs_ram_read = nullptr;

uint32_t recip_for(uint32_t n) {
    if (n <= 1) return 0x10000;
    if (n > 64) n = 64;
    return (n / 2 + 0x10000) / n;
}

uint32_t effective_scale() {
    if (s_psx_gcs_gated && !s_psx_gcs_open) return 1;
    if (s_psx_gcs_ram_n && !s_psx_gcs_ram_open) return 1;
    return s_psx_gcs_cfg;
}

// ---- idle skip ----

constexpr int32_t kProgressNone = -1;
constexpr int32_t kProgressUnknown = -2;
constexpr uint32_t kIdleMinStreak = 4;
constexpr uint32_t kIdleMaxStreak = 1000000;
constexpr uint32_t kIdleMaxQuantum = 32768;  // guest cycles per iteration
constexpr uint64_t kIdleMaxSkip = 1200000;   // guest cycles per skip
constexpr uint32_t kIrqSpu = 1u << 9;

uint32_t s_idle_pc = 0;         // candidate loop PC, 0 = none
uint32_t s_idle_have_snap = 0;  // registers below are valid
uint32_t s_idle_gpr[32];        // r1-r31 at the snapshot (index 0 unused)
uint32_t s_idle_hi = 0;
uint32_t s_idle_lo = 0;
uint64_t s_idle_last_cycle = 0;                  // guest cycles at the snapshot
uint32_t s_idle_last_frac = 0;                   // scaled-charge remainder at the snapshot
uint64_t s_idle_quantum16 = 0;                   // 1/65536 cycles per iteration
uint64_t s_idle_last_stores = 0;                 // g_guest_store_count at the snapshot
uint64_t s_idle_last_mmio = 0;                   // g_mmio_access_count at the snapshot
uint32_t s_idle_quantum = 0;                     // guest cycles per iteration
int32_t s_idle_progress_reg = kProgressUnknown;  // -1 none, -2 undetermined
int32_t s_idle_progress_delta = 0;               // -1 with a counter, else 0
uint32_t s_idle_streak = 0;                      // identical iterations in a row

// Watch windows (cycles).
constexpr uint64_t kWindowRestMin = 8192;            // after a window with a skip
constexpr uint64_t kWindowRestMax = 65536;           // after windows that found nothing
constexpr uint64_t kWindowOpenMax = 65536;           // a window's longest stay after its last skip
constexpr uint64_t kWindowSwitchRecheck = 1u << 20;  // the switch off: asked again this much later
constexpr uint32_t kWindowNotesMax = 256;            // notes after the last skip before a window gives up
uint64_t s_window_rest = kWindowRestMin;
uint32_t s_window_fails = 0;  // notes in a row that found no waiting loop
uint32_t s_window_notes = 0;  // notes since the window opened or last skipped
bool s_window_skipped = false;

bool window_open() {
    return (g_psx_irq_quick.gate & PSX_IRQ_GATE_IDLE_WATCH) != 0;
}

void window_close(uint64_t now) {
    g_psx_irq_quick.gate &= ~PSX_IRQ_GATE_IDLE_WATCH;
    s_window_rest = s_window_skipped ? kWindowRestMin : std::min(s_window_rest * 2, kWindowRestMax);
    g_idle_window_at = now + s_window_rest;
}

void window_start(uint64_t now) {
    g_psx_irq_quick.gate |= PSX_IRQ_GATE_IDLE_WATCH;
    s_window_fails = 0;
    s_window_notes = 0;
    s_window_skipped = false;
    g_idle_window_at = now + kWindowOpenMax;
}

// A note inside a window: whether it found a waiting loop going on.
void window_note(bool progress, uint64_t now) {
    s_window_fails = progress ? 0 : s_window_fails + 1;
    if (s_window_fails >= 2 || ++s_window_notes > kWindowNotesMax) window_close(now);
}

int idle_switch() {
    if (g_idle_skip_enabled < 0)
        g_idle_skip_enabled =
            platform::env_switch("PSX_IDLE_SKIP", platform::EnvRule::OnIfOne, false) ? 1 : 0;
    return g_idle_skip_enabled;
}

void idle_note_counts() {
    s_idle_last_cycle = psx_get_cycle_count();
    s_idle_last_frac = g_psx_gcs_frac & 0xFFFFu;
    s_idle_last_stores = g_guest_store_count;
    s_idle_last_mmio = g_mmio_access_count;
}

void idle_restart(uint32_t pc) {
    s_idle_pc = pc;
    s_idle_streak = 0;
    s_idle_quantum = 0;
    s_idle_quantum16 = 0;
    s_idle_progress_reg = kProgressUnknown;
    s_idle_progress_delta = 0;
    s_idle_have_snap = 0;
    idle_note_counts();
}

void idle_snapshot(const CPUState* cpu) {
    for (int r = 1; r < 32; r++) s_idle_gpr[r] = cpu->gpr[r];
    s_idle_hi = cpu->hi;
    s_idle_lo = cpu->lo;
    s_idle_have_snap = 1;
    idle_note_counts();
}

// Only events that can raise an enabled interrupt end a wait; cycles from now.
uint32_t idle_horizon() {
    const uint32_t m = i_mask;
    uint32_t e = interrupts_cycles_to_vblank();
    uint32_t c;
    if ((c = timers_cycles_to_irq(m)) < e) e = c;
    if ((c = cdrom_cycles_to_irq(m)) < e) e = c;
    if ((c = dma_cycles_to_deliverable_irq(m)) < e) e = c;
    if ((c = sio_cycles_to_irq(m)) < e) e = c;
    if ((m & kIrqSpu) && (c = psx_spu_sample_event_cycles_to_next()) < e) e = c;
    // Devices answer from the cycle they were last stepped to; the clock
    // may be ahead of it (never past their next event) until the deadline.
    const uint64_t now = psx_get_cycle_count();
    const uint64_t synced = psx_cycles_devices_synced_cycle();
    if (e != 0xFFFFFFFFu && now > synced) e = now - synced >= e ? 0 : e - (uint32_t)(now - synced);
    return e ? e : 1;
}

bool idle_judge_iteration(const CPUState* cpu) {
    int changed = 0;
    int reg = -1;
    for (int r = 1; r < 32; r++) {
        if (cpu->gpr[r] != s_idle_gpr[r]) {
            changed++;
            reg = r;
        }
    }
    const uint32_t dt = (uint32_t)(psx_get_cycle_count() - s_idle_last_cycle);
    const int64_t dt16 = ((int64_t)dt << 16) + (int64_t)(g_psx_gcs_frac & 0xFFFFu) - (int64_t)s_idle_last_frac;
    int32_t preg = kProgressUnknown;
    int32_t delta = 0;
    bool valid = cpu->hi == s_idle_hi && cpu->lo == s_idle_lo && dt16 >= 1 &&
                 dt16 <= (int64_t)kIdleMaxQuantum << 16;
    if (valid && changed == 0) {
        preg = kProgressNone;
    } else if (valid && changed == 1 && cpu->gpr[reg] == s_idle_gpr[reg] - 1u) {
        preg = reg;
        delta = -1;
    } else {
        valid = false;
    }
    if (!valid) {
        s_idle_streak = 0;
        s_idle_quantum = 0;
        s_idle_quantum16 = 0;
        s_idle_progress_delta = 0;
        s_idle_progress_reg = kProgressUnknown;
        return false;
    }
    if (s_idle_streak && (uint64_t)dt16 == s_idle_quantum16 && preg == s_idle_progress_reg &&
        delta == s_idle_progress_delta) {
        if (s_idle_streak < kIdleMaxStreak) s_idle_streak++;
        return true;
    }
    s_idle_streak = 1;
    s_idle_quantum = dt;
    s_idle_quantum16 = (uint64_t)dt16;
    s_idle_progress_reg = preg;
    s_idle_progress_delta = delta;
    return true;
}

// 64-bit arithmetic in 1/65536 cycles: the horizon may be near 2^32 cycles.
// k iterations from now end at the first iteration boundary at or past the
// horizon, where the loop would have seen the event.
bool idle_try_skip(CPUState* cpu) {
    const uint64_t q = s_idle_quantum16;
    const uint64_t f = g_psx_gcs_frac & 0xFFFFu;
    const uint64_t e = ((uint64_t)idle_horizon() << 16) - f;
    if (q == 0 || q >= e) return false;
    uint64_t k = (q + e - 1) / q;
    const int32_t r = s_idle_progress_reg;
    if (r > 0) {
        const uint32_t v = cpu->gpr[r];
        if (v <= 1) return false;
        if (k > v - 1u) k = v - 1u;
        if (k == 0) return false;
    }
    const uint64_t t = f + k * q;
    const uint64_t skip = t >> 16;
    if (skip > kIdleMaxSkip) return false;
    if (r > 0) cpu->gpr[r] -= (uint32_t)k;
    g_psx_gcs_frac = (uint32_t)(t & 0xFFFFu);
    g_idle_skip_count++;
    g_idle_skip_cycles += skip;
    g_idle_skip_last_pc = s_idle_pc;
    g_idle_skip_last_quantum = s_idle_quantum;
    psx_advance_cycles((uint32_t)skip);
    s_idle_streak = 0;
    idle_snapshot(cpu);
    return true;
}

}  // namespace

extern "C" {

void psx_guest_cycle_scale_rederive(void) {
    uint32_t eff = effective_scale();
    if (eff == s_psx_gcs_live) return;
    s_psx_gcs_live = eff;
    g_psx_gcs_recip_q16 = recip_for(eff);
    g_psx_gcs_frac = 0;
}

void psx_guest_cycle_scale_set(uint32_t n) {
    s_psx_gcs_cfg = n == 0 ? 1 : (n > 64 ? 64 : n);
    psx_guest_cycle_scale_rederive();
}

void psx_guest_cycle_scale_set_gated(int gated) {
    s_psx_gcs_gated = gated != 0;
    psx_guest_cycle_scale_rederive();
}

void psx_mod_set_guest_cycle_scale_gate(int open) {
    s_psx_gcs_open = open != 0;
    psx_guest_cycle_scale_rederive();
}

uint32_t psx_guest_cycle_scale_gate_open(int open) {
    psx_mod_set_guest_cycle_scale_gate(open);
    return g_psx_gcs_recip_q16;
}

void psx_guest_cycle_scale_set_ram_reader(psx_gcs_ram_reader_fn reader) {
    s_psx_gcs_ram_read = reader;
}

int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t width, uint32_t mask, uint32_t value) {
    uint32_t phys = address & 0x1FFFFFFFu;
    if (s_psx_gcs_ram_n >= 8 || (width != 1 && width != 2 && width != 4) || phys % width != 0 ||
        (address & 0x1F800000u) != 0)
        return 0;
    s_psx_gcs_ram_open = 0;
    if (width == 1)
        mask &= 0xFF;
    else if (width == 2)
        mask &= 0xFFFF;
    s_psx_gcs_ram[s_psx_gcs_ram_n++] = GcsRamCond{phys, width, mask, value & mask};
    psx_guest_cycle_scale_rederive();
    return 1;
}

void psx_guest_cycle_scale_ram_gate_clear(void) {
    s_psx_gcs_ram_n = 0;
    s_psx_gcs_ram_open = 0;
    psx_guest_cycle_scale_rederive();
}

void psx_guest_cycle_scale_vblank(void) {
    if (!s_psx_gcs_ram_n || !s_psx_gcs_ram_read) return;
    uint32_t open = 1;
    for (uint32_t i = 0; i < s_psx_gcs_ram_n; i++) {
        const GcsRamCond& c = s_psx_gcs_ram[i];
        if ((s_psx_gcs_ram_read(c.address, c.width) & c.mask) != c.value) {
            open = 0;
            break;
        }
    }
    if (open != s_psx_gcs_ram_open) {
        s_psx_gcs_ram_open = open;
        psx_guest_cycle_scale_rederive();
    }
}

void psx_guest_cycle_scale_snapshot(PsxGcsSnapshot* out) {
    if (!out) return;
    out->frac = g_psx_gcs_frac;
    out->mod_gate_open = s_psx_gcs_open;
    out->ram_gate_open = s_psx_gcs_ram_open;
}

void psx_guest_cycle_scale_restore(const PsxGcsSnapshot* in) {
    if (!in) return;
    s_psx_gcs_open = in->mod_gate_open != 0;
    s_psx_gcs_ram_open = in->ram_gate_open != 0;
    psx_guest_cycle_scale_rederive();
    g_psx_gcs_frac = s_psx_gcs_live != 1 ? (in->frac & 0xFFFF) : 0;
}

uint32_t psx_guest_cycle_scale_config(void) {
    return s_psx_gcs_cfg;
}
uint32_t psx_guest_cycle_scale(void) {
    return s_psx_gcs_live;
}
uint32_t psx_mod_guest_cycle_scale(void) {
    return s_psx_gcs_live;
}

int psx_idle_skip_is_enabled(void) {
    if (psx_netplay_active() || psx_selfcheck_enabled()) return 0;
    return idle_switch();
}

int psx_idle_skip_switch(void) {
    return idle_switch();
}

uint32_t psx_idle_cycles_to_next_observable_event(void) {
    return idle_horizon();
}

void psx_idle_note_check(CPUState* cpu, uint32_t pc) {
    if (g_ls_mode == 2 || g_ls_replay_active || psx_netplay_active() || psx_selfcheck_enabled() ||
        !(g_idle_kernel_wait || idle_switch()) || g_idle_note_suppress)
        return;
    if (!cpu || pc == 0 || psx_get_in_exception() || g_precise_mode || g_psx_call_bail || g_ls_mode) {
        s_idle_pc = 0;
        s_idle_streak = 0;
        s_idle_have_snap = 0;
        return;
    }
    // The kernel's wait loop is noted at its own check, window or not.
    const bool in_window = window_open() && !g_idle_kernel_wait;
    bool progress = false;
    if (pc != s_idle_pc) {
        idle_restart(pc);
    } else {
        const bool counts_same =
            g_guest_store_count == s_idle_last_stores && g_mmio_access_count == s_idle_last_mmio;
        if (!s_idle_have_snap) {
            if (counts_same) {
                idle_snapshot(cpu);
                s_idle_streak = 0;
                s_idle_quantum = 0;
                s_idle_progress_reg = kProgressUnknown;
                progress = true;
            } else {
                idle_restart(pc);
            }
        } else if (!counts_same) {
            idle_restart(pc);
        } else {
            progress = idle_judge_iteration(cpu);
            idle_snapshot(cpu);
            if (s_idle_streak >= kIdleMinStreak) {
                // (the skip's own device service leaves the window open)
                const uint64_t at = g_idle_window_at;
                if (in_window) g_idle_window_at = ~0ull;
                const bool skipped = idle_try_skip(cpu);
                if (in_window) {
                    g_idle_window_at = skipped ? psx_get_cycle_count() + kWindowOpenMax : at;
                    if (skipped) {
                        s_window_skipped = true;
                        s_window_notes = 0;
                    }
                }
            }
        }
    }
    if (in_window && window_open()) window_note(progress, psx_get_cycle_count());
}

void psx_idle_window_tick(void) {
    const uint64_t now = psx_get_cycle_count();
    if (window_open()) {
        window_close(now);
    } else if (psx_idle_skip_is_enabled()) {
        window_start(now);
    } else {
        g_idle_window_at = now + kWindowSwitchRecheck;
    }
}

void psx_idle_skip_reset_detector(uint64_t cycle) {
    s_idle_pc = 0;
    s_idle_streak = 0;
    s_idle_have_snap = 0;
    s_idle_progress_reg = kProgressUnknown;
    s_idle_last_cycle = cycle;
    g_psx_irq_quick.gate &= ~PSX_IRQ_GATE_IDLE_WATCH;
    s_window_rest = kWindowRestMin;
    g_idle_window_at = cycle;
}

}  // extern "C"
