// The guest clock and device scheduler: committed cycles, the service
// deadline, catching the devices up event by event in the fixed order,
// render-pass freezes, uncharged host calls, cycle replay, the boot reset and
// the resync after a state load. Generated code charges through the inline
// helpers; the I/O dispatch syncs here before every access.
//
// Design notes:
// - Deadline invariant: outside a service, psx_next_service_cycle is at most
//   16,384 cycles past the cycle it was computed at, never past the nearest
//   device event; 0 forces a service at the next commit.
// - s_devices_synced_cycle <= psx_cycle_count outside a service; a service
//   replays the gap in steps whose end is the clock the devices see.
// - Events falling on one cycle run in one step in advance order: serial
//   port, CD-ROM, DMA, root counters, interrupt controller; then the SPU
//   sample event (then a test device), then the scheduled events.
// - GP0 words, GPU status and serial-port reads sync only when the devices
//   are not quiet or the deadline has come (s_devices_quiet): the gap they
//   leave is counted by the next service, so every event still runs at its
//   cycle.
// - While frozen no device advances; the freeze-limit check runs every
//   16,384 cycles instead, or one cycle past the budget when sooner.
#include "runtime/core/psx_cycles.h"

#include <cstdio>
#include <cstdlib>

#include "include/psx_cycles_inline.h"
#include "platform/env.h"
#include "runtime/core/bus_deps.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_guest_cycle_scale.h"
#include "runtime/core/timers.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/sio.h"

extern "C" {

uint64_t psx_cycle_count = 0;
uint64_t psx_next_service_cycle = 0;
uint32_t g_psx_cyc_batch = 0;
uint32_t g_psx_cyc_batch_limit = 0;
uint32_t* g_psx_cyc_local_acc = nullptr;
int32_t g_psx_cyc_bb_defer = 0;
uint32_t psx_in_device_service = 0;
uint32_t g_event_step_conservative = 0;
uint32_t g_psx_guest_time_frozen = 0;
uint32_t g_psx_render_pass_active = 0;
uint32_t g_plp_cycle_diag = 0;
uint64_t g_plp_adv_calls = 0;
uint64_t g_plp_adv_sum = 0;
uint32_t g_plp_adv_max_chunk = 0;
uint64_t g_plp_svc_calls = 0;
psx_cycle_sample_fn psx_cycle_sample_hook = nullptr;
uint32_t psx_cycle_sample_period = 0;

}  // extern "C"

namespace {

constexpr uint32_t kNoEvent = 0xFFFFFFFFu;
constexpr uint64_t kMaxDeadline = 0x4000;

uint64_t s_devices_synced_cycle = 0;
uint64_t s_freeze_start = 0;
uint64_t s_freeze_limit = 0;
psx_freeze_overrun_fn s_freeze_overrun = nullptr;
uint32_t s_uncharged_active = 0;
uint32_t s_uncharged_thawed = 0;
uint32_t s_cycle_replay_active = 0;
uint64_t s_cycle_replay_live = 0;
uint32_t s_cycle_replay_batch = 0;
uint32_t s_cycle_replay_batch_limit = 0;
uint32_t* s_cycle_replay_acc = nullptr;
uint64_t s_next_watchdog = 0;
uint64_t s_next_pc_sample = 0;
uint64_t s_next_cycle_sample = 0;

const PsxClockDevices k_real_devices = {
    interrupts_cycles_to_vblank,
    interrupts_advance_cycles,
    timers_cycles_to_irq,
    timers_advance,
    cdrom_cycles_to_irq,
    cdrom_advance,
    dma_cycles_to_internal_event,
    dma_advance,
    sio_cycles_to_irq,
    sio_advance,
    psx_spu_sample_event_cycles_to_next,
    psx_spu_sample_event_service,
    interrupts_service_scheduled_events,
};
const PsxClockDevices* s_dev = &k_real_devices;
const PsxTestDevice* s_test_dev = nullptr;

inline uint32_t min_u32(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

// The devices whose next event only comes nearer as time passes, short of
// it: the VBlank, the root counters and the SPU sample event (their counts
// and phases move with the clock alone). The CD-ROM, DMA and serial port can
// start work at any step (a queued command once the guest acknowledged, a
// CD audio sector), so they are asked after every step.
constexpr uint64_t kNoEventAt = ~0ull;
uint64_t s_steady_at = 0;  // nearest event of the steady devices, absolute
bool s_steady_known = false;

inline uint64_t at_from(uint64_t now, uint32_t d) {
    return d == kNoEvent ? kNoEventAt : now + d;
}
inline uint32_t ahead_of(uint64_t at, uint64_t now) {
    return at == kNoEventAt ? kNoEvent : (uint32_t)(at - now);
}
// Whether a kept absolute cycle still answers as a poll would.
inline bool usable(uint64_t at, uint64_t now) {
    return at >= now && (at == kNoEventAt || at - now < kNoEvent);
}

uint32_t poll_steady() {
    uint32_t d = s_dev->vblank_cycles();
    d = min_u32(d, s_dev->timers_cycles(kNoEvent));
    return min_u32(d, s_dev->spu_event_cycles());
}

uint32_t poll_busy() {
    uint32_t d = s_dev->cdrom_cycles(kNoEvent);
    d = min_u32(d, s_dev->dma_cycles());
    d = min_u32(d, s_dev->sio_cycles(kNoEvent));
    if (s_test_dev && s_test_dev->cycles_to_next) d = min_u32(d, s_test_dev->cycles_to_next(kNoEvent));
    return d;
}

uint32_t poll_next_event() {
    const uint64_t now = psx_cycle_count;
    // A VBlank held past its time (a memory-card transfer, an exception
    // handler) answers 0 until it is raised: nothing comes sooner, so the
    // other devices need not be asked at each of the single-cycle steps it
    // makes.
    if (s_dev == &k_real_devices && !s_test_dev && !s_dev->vblank_cycles()) return 0;
    uint32_t steady;
    if (s_steady_known && s_dev == &k_real_devices && !s_test_dev && usable(s_steady_at, now)) {
        steady = ahead_of(s_steady_at, now);
    } else {
        steady = poll_steady();
        s_steady_at = at_from(now, steady);
        s_steady_known = true;
    }
    return min_u32(steady, poll_busy());
}

// The nearest device event as an absolute cycle, from the poll that ends a
// service to the start of the next: every device counts down to its events,
// so unless something touched a device in between (a register access other
// than GP0 words and the GPU status, a load, a host frame outside the
// service: psx_devices_event_drop) the event stays where it was and the
// devices are not asked twice for it.
uint64_t s_event_at = 0;
bool s_event_known = false;
int s_event_check = -1;  // PSX_EVENT_CACHE_CHECK: poll anyway and compare

bool event_check() {
    if (s_event_check < 0)
        s_event_check = platform::env_switch("PSX_EVENT_CACHE_CHECK", platform::EnvRule::OnIfOne, false) ? 1 : 0;
    return s_event_check == 1;
}

// Whether the devices were last left by a step that reached no event, with
// nothing but time touching them since: they then only count down until the
// next event, and an access that reads or moves no clocked device can leave
// them behind (psx_devices_mmio_sync_unclocked). A register access, a load
// or a host frame may leave work for the next step however short (a queued
// CD-ROM command runs at the first step after the guest acknowledged), so
// the first service after one still steps them at the access.
bool s_devices_quiet = false;

// A memory-card transfer holding a due VBlank: the VBlank answers 0, and
// the devices were once stepped a cycle at a time through the hold, with a
// service at every commit. The same steps come out of longer ones while
// nothing acts in between: after a step that reached no device event, the
// hold's end or a CD audio sector (s_hold_quiet), with nothing else
// touching the devices since, they only count down to the nearest of those.
// The deadline may then lie there too (s_hold_far); anything that touches a
// device pulls it back to the next commit, as the hold had it.
bool s_hold_quiet = false;
bool s_hold_far = false;

// Anything but time touched the devices: every kept event goes.
inline void forget_events() {
    s_event_known = false;
    s_steady_known = false;
    s_devices_quiet = false;
    s_hold_quiet = false;
}

inline void hold_pull() {
    if (!s_hold_far || psx_in_device_service || g_psx_guest_time_frozen) return;
    s_hold_far = false;
    if (psx_next_service_cycle > psx_cycle_count + 1) psx_next_service_cycle = psx_cycle_count + 1;
}

// The card hold's cycles to its end, 0 when there is none (or no real
// devices to reason about).
inline uint32_t card_hold() {
    if (s_dev != &k_real_devices || s_test_dev || g_event_step_conservative) return 0;
    return interrupts_vblank_card_hold_cycles();
}

// Whether the devices may be left to count down through a card hold.
inline bool hold_mergeable() {
    return s_hold_quiet && !interrupts_sio_progress_unnoted() && !cdrom_data_read_active() &&
           !cdrom_fmv_stream_pending() && !g_psx_cyc_batch && !(g_psx_cyc_local_acc && *g_psx_cyc_local_acc);
}

// The nearest event of every device but the VBlank; 0 counts as 1.
uint32_t poll_others() {
    uint32_t d = s_dev->timers_cycles(kNoEvent);
    d = min_u32(d, s_dev->spu_event_cycles());
    d = min_u32(d, poll_busy());
    return d ? d : 1;
}

// How far the devices may go in one step through a card hold `hold` cycles
// from its end: at most to the nearest thing that acts.
uint32_t hold_reach(uint32_t hold, uint32_t* to_event, uint32_t* to_sector) {
    *to_event = min_u32(poll_others(), hold);
    *to_sector = cdrom_cdda_cycles_to_sector();
    if (!hold_mergeable()) return 1;
    const uint32_t r = min_u32(*to_event, *to_sector);
    return r ? r : 1;
}

uint32_t next_event() {
    const uint64_t now = psx_cycle_count;
    // Fakes and test devices need not count down: they are asked every time.
    if (s_event_known && s_dev == &k_real_devices && !s_test_dev && usable(s_event_at, now)) {
        const uint32_t d = ahead_of(s_event_at, now);
        if (event_check()) {
            const uint32_t polled = min_u32(poll_steady(), poll_busy());
            if (polled != d) {
                std::fprintf(stderr,
                             "karvo: kept device event %u cycles ahead at cycle %llu, devices say %u (vblank %u, "
                             "timers %u, cdrom %u, dma %u, sio %u, spu %u)\n",
                             d, (unsigned long long)now, polled, s_dev->vblank_cycles(), s_dev->timers_cycles(kNoEvent),
                             s_dev->cdrom_cycles(kNoEvent), s_dev->dma_cycles(), s_dev->sio_cycles(kNoEvent),
                             s_dev->spu_event_cycles());
                std::abort();
            }
        }
        return d;
    }
    const uint32_t d = poll_next_event();
    s_event_at = at_from(now, d);
    s_event_known = true;
    return d;
}

// The clock moves to the end of the step before the devices advance.
void step_devices(uint32_t n, bool scheduled) {
    if (g_plp_cycle_diag) {
        ++g_plp_adv_calls;
        g_plp_adv_sum += n;
        if (n > g_plp_adv_max_chunk) g_plp_adv_max_chunk = n;
    }
    psx_cycle_count += n;
    s_dev->sio_advance(n);
    s_dev->cdrom_advance(n);
    s_dev->dma_advance(n);
    s_dev->timers_advance(n);
    s_dev->vblank_advance(n);
    s_dev->spu_event_service();
    if (s_test_dev && s_test_dev->advance) s_test_dev->advance(n);
    if (scheduled) s_dev->scheduled_events();
}

// Frozen time meets a check every 16,384 cycles, and just past the budget
// when that comes sooner, so an over-budget call notices it promptly.
void set_frozen_deadline() {
    uint64_t d = kMaxDeadline;
    uint64_t used = psx_cycle_count - s_freeze_start;
    if (s_freeze_limit && used <= s_freeze_limit && s_freeze_limit - used + 1 < d)
        d = s_freeze_limit - used + 1;
    psx_next_service_cycle = psx_cycle_count + d;
}

void freeze_limit_check() {
    set_frozen_deadline();
    if (!s_freeze_limit || psx_cycle_count - s_freeze_start <= s_freeze_limit) return;
    if (s_uncharged_active) {
        g_psx_guest_time_frozen = 0;
        s_freeze_limit = 0;
        s_uncharged_thawed = 1;
        psx_next_service_cycle = 0;
        return;
    }
    if (s_freeze_overrun) {
        psx_freeze_overrun_fn f = s_freeze_overrun;
        s_freeze_overrun = nullptr;
        f();
    }
}

uint64_t set_deadline() {
    uint64_t now = psx_cycle_count;
    uint64_t d = next_event();
    s_hold_far = false;
    if (d == 0) {
        const uint32_t hold = card_hold();
        if (hold) {
            uint32_t to_event, to_sector;
            d = hold_reach(hold, &to_event, &to_sector);
            s_hold_far = d > 1;
        }
    }
    if (d == 0) d = 1;
    if (d > kMaxDeadline) d = kMaxDeadline;
    if (psx_cycle_sample_period && s_next_cycle_sample > now && s_next_cycle_sample - now < d)
        d = s_next_cycle_sample - now;
    psx_next_service_cycle = now + d;
    return psx_next_service_cycle;
}

void service_proper() {
    if (g_plp_cycle_diag) g_plp_svc_calls++;
    uint64_t now = psx_cycle_count;
    psx_in_device_service = 1;
    bool quiet = false;
    if (s_devices_synced_cycle < now) {
        psx_cycle_count = s_devices_synced_cycle;
        const uint64_t raised = g_vblank_raise_count;
        s_dev->scheduled_events();
        if (raised != g_vblank_raise_count) forget_events();
        while (psx_cycle_count < now) {
            // A gap beyond 32 bits is walked in 0xFFFFFFFF-cycle chunks.
            uint64_t gap = now - psx_cycle_count;
            uint32_t rem = gap > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)gap;
            uint32_t ev = next_event();
            if (ev == 0) {
                const uint32_t hold = card_hold();
                if (hold) {
                    uint32_t to_event, to_sector;
                    const uint32_t n = min_u32(hold_reach(hold, &to_event, &to_sector), rem);
                    s_event_known = false;
                    s_steady_known = false;
                    quiet = false;
                    if (n < to_event) {
                        step_devices(n, true);
                        // A sector taken at the step's end is work done.
                        s_hold_quiet = n < to_sector;
                    } else {
                        if (n > 1) step_devices(n - 1, true);
                        step_devices(1, true);
                        s_hold_quiet = false;
                    }
                    s_event_known = false;
                    s_steady_known = false;
                    continue;
                }
                ev = 1;
            }
            uint32_t n = min_u32(ev, rem);
            // A step may move events even short of one (a queued command
            // runs once the guest has acknowledged the last): the devices
            // are asked again after every step.
            s_event_known = false;
            if (rem < ev) {
                step_devices(n, true);
                quiet = true;
            } else {
                quiet = false;
                // The step reaches an event: what a device does there may
                // move any device's next event.
                forget_events();
                if (n == 1) {
                    step_devices(n, true);
                } else {
                    step_devices(n - 1, false);
                    step_devices(1, true);
                }
                forget_events();
            }
            s_event_known = false;
        }
        s_devices_synced_cycle = now;
    }
    uint32_t p = psx_cycle_sample_period;
    if (p && psx_cycle_sample_hook) {
        // Sample points are the multiples of the period, so the clock alone
        // places them: a state load moves the clock, and a point kept from
        // before it would pull services in where the uninterrupted run has
        // none (devices that act at services, not at events, would then act
        // at other cycles).
        uint64_t next = s_next_cycle_sample;
        if (next == 0 || next % p != 0 || next > now + p) {
            s_next_cycle_sample = (now / p + 1) * p;
        } else if (now >= next) {
            uint64_t k = (now - next) / p + 1;
            s_next_cycle_sample = next + k * p;
            psx_cycle_sample_hook(now, k > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)k, next);
        }
    }
    set_deadline();
    // A CD-ROM read may wait on its consumer (the guest or the DMA) and
    // start counting again at a step that reaches no event: it keeps the
    // devices awake.
    s_devices_quiet = (quiet || s_hold_far) && s_dev == &k_real_devices && !s_test_dev &&
                      !cdrom_data_read_active() && !cdrom_fmv_stream_pending();
    psx_in_device_service = 0;
    if (now >= s_next_watchdog) {
        s_next_watchdog = now + 0x10000;
        starvation_watchdog_check();
    }
    if (now >= s_next_pc_sample) {
        s_next_pc_sample = now + 0x100000;
        starvation_ring_pc_sample();
    }
    if (now >= g_idle_window_at) psx_idle_window_tick();
}

void conservative_advance(uint32_t n) {
    forget_events();
    uint32_t was = psx_in_device_service;
    psx_in_device_service = 1;  // device callbacks that charge only add
    s_dev->scheduled_events();
    for (;;) {
        while (g_event_step_conservative && n > 1) {
            step_devices(1, true);
            n--;
        }
        uint32_t v = s_dev->vblank_cycles();
        if (v > 0 && v < n) {
            step_devices(v, true);
            n -= v;
            continue;
        }
        break;
    }
    step_devices(n, true);
    forget_events();
    psx_next_service_cycle = 0;
    s_devices_synced_cycle = psx_cycle_count;
    psx_in_device_service = was;
}

void save_clock(PsxCycleFreezeSave* save) {
    save->cycle_count = psx_cycle_count;
    save->next_service_cycle = psx_next_service_cycle;
    save->batch = g_psx_cyc_batch;
    save->batch_limit = g_psx_cyc_batch_limit;
    save->local_acc = g_psx_cyc_local_acc;
    save->local_acc_value = g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0;
    save->in_device_service = psx_in_device_service;
    save->bb_defer = (uint32_t)g_psx_cyc_bb_defer;
    PsxGcsSnapshot g;
    psx_guest_cycle_scale_snapshot(&g);
    save->gcs_frac = g.frac;
    save->gcs_mod_gate_open = g.mod_gate_open;
    save->gcs_ram_gate_open = g.ram_gate_open;
}

void begin_frozen(PsxCycleFreezeSave* save, uint64_t limit) {
    save_clock(save);
    s_freeze_start = psx_cycle_count;
    s_freeze_limit = limit;
    set_frozen_deadline();
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_in_device_service = 0;
    g_psx_guest_time_frozen = 1;
}

void restore_pending(const PsxCycleFreezeSave* save) {
    g_psx_cyc_batch = save->batch;
    g_psx_cyc_batch_limit = save->batch_limit;
    g_psx_cyc_local_acc = save->local_acc;
    if (save->local_acc) *save->local_acc = save->local_acc_value;
    psx_in_device_service = save->in_device_service;
    g_psx_cyc_bb_defer = (int32_t)save->bb_defer;
}

}  // namespace

extern "C" {

uint64_t psx_get_cycle_count(void) {
    return psx_cycle_count + g_psx_cyc_batch + (g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0);
}

uint64_t psx_devices_rovedeute_deadline(void) {
    // Called from outside after a device changed: the devices are asked.
    forget_events();
    return set_deadline();
}

void psx_devices_event_drop(void) {
    forget_events();
    hold_pull();
}

void psx_devices_service_to_now(void) {
    if (g_psx_guest_time_frozen) {
        freeze_limit_check();
        return;
    }
    if (psx_in_device_service) return;
    service_proper();
}

void psx_devices_mmio_sync(void) {
    psx_cyc_batch_flush();
    if (g_psx_guest_time_frozen) {
        freeze_limit_check();
        return;
    }
    if (s_devices_synced_cycle == psx_cycle_count) {
        set_deadline();
        return;
    }
    if (!psx_in_device_service) service_proper();
}

void psx_devices_mmio_sync_unclocked(void) {
    psx_cyc_batch_flush();
    // Short of the deadline no device event falls before now: quiet devices
    // would only count down, and the next service counts the whole gap in
    // one step. A service also stamps serial-port progress made by a
    // register access, so one is still owed while that is unnoted.
    // CD audio takes its sectors at the step that finds them due, which must
    // stay the step of this access once one is.
    if (s_devices_quiet && !g_psx_guest_time_frozen && !psx_in_device_service &&
        psx_cycle_count < psx_next_service_cycle && !interrupts_sio_progress_unnoted() &&
        psx_cycle_count - s_devices_synced_cycle < cdrom_cdda_cycles_to_sector())
        return;
    psx_devices_mmio_sync();
}

void psx_advance_cycles_slow(uint32_t n) {
    if (g_ls_replay_active) {
        if (s_cycle_replay_active) psx_cycle_count += n;
        return;
    }
    if (!n) return;
    if (g_psx_guest_time_frozen) {
        psx_cycle_count += n;
        if (psx_cycle_count >= psx_next_service_cycle) freeze_limit_check();
        return;
    }
    if (g_event_step_conservative) {
        if (psx_in_device_service)
            psx_cycle_count += n;
        else
            conservative_advance(n);
        return;
    }
    psx_cycle_count += n;
    if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) service_proper();
}

void psx_cycles_flush_pending(void) {
    psx_cyc_batch_flush();
}

void psx_cycles_reset_for_boot(void) {
    forget_events();
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    psx_cycle_count = 0;
    s_devices_synced_cycle = 0;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    s_next_watchdog = 0;
    s_next_pc_sample = 0;
    s_next_cycle_sample = 0;
}

void psx_cycles_resync_after_restore(CPUState* cpu) {
    forget_events();
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    s_devices_synced_cycle = psx_cycle_count;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    psx_idle_skip_reset_detector(psx_cycle_count);
    if (cpu && !g_boot_state_cpu_timing_restored) {
        cpu->muldiv_ready = psx_cycle_count;
        cpu->gte_ready = psx_cycle_count;
        for (int i = 0; i < 33; i++) cpu->load_stall[i] = 0;
        cpu->stall_slot = 0;
        cpu->stalled_reg = PSX_NO_REG;
        cpu->pending_load = PSX_NO_REG;
        cpu->last_load_time = 0;
    }
    g_boot_state_cpu_timing_restored = 0;
    dirty_ram_ld_delay_discard();
    dirty_ram_irq_ambient_resync_after_restore();
}

void psx_event_step_conservative_env_init(void) {
    if (platform::env_switch("PSX_EVENT_STEP_CONSERVATIVE", platform::EnvRule::OnIfOne, false))
        g_event_step_conservative = 1;
}

int psx_cycle_replay_begin(uint64_t cycle) {
    forget_events();
    if (!g_ls_replay_active || s_cycle_replay_active) return 0;
    // The live clock's open batch and accumulator stay with the live clock:
    // cycle is the whole guest time, and a replay flush must not take them.
    s_cycle_replay_live = psx_cycle_count;
    s_cycle_replay_batch = g_psx_cyc_batch;
    s_cycle_replay_batch_limit = g_psx_cyc_batch_limit;
    s_cycle_replay_acc = g_psx_cyc_local_acc;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_cycle_count = cycle;
    s_cycle_replay_active = 1;
    return 1;
}

uint64_t psx_cycle_replay_end(void) {
    forget_events();
    if (!s_cycle_replay_active) return psx_cycle_count;
    const uint64_t reached = psx_get_cycle_count();
    s_cycle_replay_active = 0;
    psx_cycle_count = s_cycle_replay_live;
    g_psx_cyc_batch = s_cycle_replay_batch;
    g_psx_cyc_batch_limit = s_cycle_replay_batch_limit;
    g_psx_cyc_local_acc = s_cycle_replay_acc;
    hold_pull();
    return reached;
}

int psx_cycle_freeze_begin(PsxCycleFreezeSave* save, uint64_t limit, psx_freeze_overrun_fn overrun) {
    forget_events();
    if (!save || g_psx_guest_time_frozen) return 0;
    begin_frozen(save, limit);
    s_freeze_overrun = overrun;
    g_psx_render_pass_active = 1;
    return 1;
}

void psx_cycle_freeze_end(PsxCycleFreezeSave* save) {
    forget_events();
    g_psx_render_pass_active = 0;
    g_psx_guest_time_frozen = 0;
    s_freeze_overrun = nullptr;
    s_freeze_limit = 0;
    if (!save) return;
    psx_cycle_count = save->cycle_count;
    psx_next_service_cycle = save->next_service_cycle;
    restore_pending(save);
    PsxGcsSnapshot g{save->gcs_frac, save->gcs_mod_gate_open, save->gcs_ram_gate_open};
    psx_guest_cycle_scale_restore(&g);
    hold_pull();
}

int psx_cycle_uncharged_begin(PsxCycleFreezeSave* save, uint64_t limit) {
    forget_events();
    if (!save || g_psx_guest_time_frozen) return 0;
    begin_frozen(save, limit);
    s_freeze_overrun = nullptr;
    s_uncharged_active = 1;
    s_uncharged_thawed = 0;
    return 1;
}

uint64_t psx_cycle_uncharged_counted(void) {
    if (!s_uncharged_active) return 0;
    return psx_cycle_count + g_psx_cyc_batch - s_freeze_start;
}

int psx_cycle_uncharged_end(PsxCycleFreezeSave* save) {
    forget_events();
    uint32_t thawed = s_uncharged_thawed;
    g_psx_guest_time_frozen = 0;
    s_uncharged_active = 0;
    s_uncharged_thawed = 0;
    s_freeze_limit = 0;
    if (!save) return 0;
    if (!thawed) {
        psx_cycle_count = save->cycle_count;
        psx_next_service_cycle = save->next_service_cycle;
    }
    restore_pending(save);
    hold_pull();
    return thawed ? 0 : 1;
}

void psx_cycles_watchdog_fire(void) {
    starvation_watchdog_check();
}
void psx_cycles_pc_sample_fire(void) {
    starvation_ring_pc_sample();
}

void psx_cycles_set_devices(const PsxClockDevices* devices) {
    forget_events();
    s_dev = devices ? devices : &k_real_devices;
}
const PsxClockDevices* psx_cycles_real_devices(void) {
    return &k_real_devices;
}
void psx_scheduler_set_test_device(const PsxTestDevice* device) {
    forget_events();
    s_test_dev = device;
}
uint64_t psx_cycles_devices_synced_cycle(void) {
    return s_devices_synced_cycle;
}

}  // extern "C"
