/* Inline cycle charging for native guest code, the interpreter and the load
 * acceleration: every unit that includes this gets identical private copies
 * of the charge, step, commit, flush and timed RAM load helpers. The slow
 * paths and the clock state live in runtime/core/psx_cycles.cpp.
 *
 * Design notes:
 * - Guest time = psx_cycle_count + g_psx_cyc_batch + *g_psx_cyc_local_acc.
 * - An open batch never runs past the deadline unless a native function is
 *   running (g_psx_cyc_bb_defer > 0); block ends flush it.
 * - Every 32-bit sum is tested for overflow; the older part commits first.
 * Valid C17 and C++. */
#ifndef PSX_CYCLES_INLINE_H
#define PSX_CYCLES_INLINE_H

#include <stdint.h>
#include <string.h>

#include "psx_cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

extern uint64_t psx_cycle_count;
extern uint64_t psx_next_service_cycle;
extern uint32_t g_psx_cyc_batch;
extern uint32_t g_psx_cyc_batch_limit;
extern uint32_t* g_psx_cyc_local_acc;
extern int32_t g_psx_cyc_bb_defer;
extern uint32_t psx_in_device_service;
extern uint32_t g_event_step_conservative;
extern uint32_t g_psx_gcs_recip_q16; /* 16.16 cycle scale, 0x10000 = 1:1 */
extern uint32_t g_psx_gcs_frac;      /* scaled-charge remainder, low 16 bits */
extern int g_ls_mode;                /* shadow verifier: 0 off, 1 record, 2 replay */
extern int g_ls_replay_active;       /* a shadow replay runs */
extern int g_ds_recording;           /* data-shard capture records */
extern int g_psx_load_delay;         /* -1 until read, then 0/1 */
extern uint8_t* g_psx_ram;
extern uint32_t g_psx_ram_mask;

void psx_devices_service_to_now(void);
void psx_advance_cycles_slow(uint32_t n);
int psx_load_delay_enabled(void);
uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t src_mask);
uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t src_mask);

static inline void psx_cyc_commit_raw_(uint32_t n) {
    psx_cycle_count += n;
    if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
}

/* Commit n cycles together with the open batch. */
static inline void psx_advance_cycles(uint32_t n) {
    uint32_t b = g_psx_cyc_batch;
    if (b) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        uint32_t s = b + n;
        if (s < b)
            psx_cyc_commit_raw_(b); /* the sum would wrap: batch first */
        else
            n = s;
    }
    if (!n) return;
    if (g_ls_replay_active || g_event_step_conservative) {
        psx_advance_cycles_slow(n);
        return;
    }
    psx_cyc_commit_raw_(n);
}

static inline void psx_cyc_charge_any_(uint32_t n);

/* Charge n guest cycles: scaled, batched, or into the registered accumulator.
 * Inside a native function at 1:1 with nothing else set up, the open batch
 * just grows (as the general case below would do it). */
static inline __attribute__((always_inline)) void psx_cyc_charge(uint32_t n) {
    if (g_psx_cyc_bb_defer > 0 && g_psx_gcs_recip_q16 == 0x10000u && !g_psx_cyc_local_acc &&
        !(g_ls_replay_active | g_event_step_conservative | psx_in_device_service)) {
        const uint32_t s = g_psx_cyc_batch + n;
        if (s >= n) {
            g_psx_cyc_batch = s;
            return;
        }
    }
    psx_cyc_charge_any_(n);
}

static inline void psx_cyc_charge_any_(uint32_t n) {
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        uint64_t t = (uint64_t)n * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
        g_psx_gcs_frac = (uint32_t)(t & 0xFFFFu);
        if (t >> 16) psx_advance_cycles((uint32_t)(t >> 16));
        return;
    }
    if (g_ls_replay_active || g_event_step_conservative) {
        psx_advance_cycles(n);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += n;
        return;
    }
    uint32_t* acc = g_psx_cyc_local_acc;
    if (acc) {
        uint32_t old = *acc;
        uint32_t s = old + n;
        if (s >= old && s <= 0x0FFFFFFFu) {
            *acc = s;
        } else {
            *acc = 0;
            g_psx_cyc_local_acc = 0;
            psx_advance_cycles(old);
            g_psx_cyc_local_acc = acc;
            *acc = n;
        }
        return;
    }
    uint32_t b = g_psx_cyc_batch;
    uint32_t s = b + n;
    if (s < b) {
        psx_advance_cycles(n);
        return;
    }
    if (g_psx_cyc_bb_defer > 0) {
        g_psx_cyc_batch = s;
        return;
    }
    if (b) {
        if (s >= g_psx_cyc_batch_limit)
            psx_advance_cycles(n);
        else
            g_psx_cyc_batch = s;
        return;
    }
    if (psx_cycle_count >= psx_next_service_cycle) {
        g_psx_cyc_batch_limit = 1;
        psx_advance_cycles(n);
        return;
    }
    uint64_t d = psx_next_service_cycle - psx_cycle_count;
    if (d >= 64) {
        g_psx_cyc_batch_limit = 64;
        g_psx_cyc_batch = s;
        return;
    }
    g_psx_cyc_batch_limit = (uint32_t)d;
    if (s >= d)
        psx_advance_cycles(n);
    else
        g_psx_cyc_batch = s;
}

static inline void psx_cyc_clear_regs_(CPUState* cpu, uint32_t mask) {
    while (mask) {
        cpu->load_stall[__builtin_ctz(mask)] = 0;
        mask &= mask - 1;
    }
}

/* One non-load instruction: consume the load shadow or charge a cycle, then
 * retire the load in flight. mask = registers the instruction names. */
static inline void psx_cyc_step(CPUState* cpu, uint32_t mask) {
    uint8_t s = cpu->stall_slot;
    if (cpu->load_stall[s])
        cpu->load_stall[s]--;
    else
        psx_cyc_charge(1);
    psx_cyc_clear_regs_(cpu, mask & ~1u);
    uint8_t p = cpu->pending_load;
    cpu->load_stall[p] = (uint8_t)cpu->last_load_time;
    cpu->stall_slot = (uint8_t)(s | (p & 31));
    cpu->stalled_reg = p;
    cpu->pending_load = PSX_NO_REG;
}

/* Commit the accumulator and the batch (before every block-end check). */
static inline void psx_cyc_batch_flush(void) {
    uint32_t* acc = g_psx_cyc_local_acc;
    if (acc && *acc) {
        uint32_t v = *acc;
        *acc = 0;
        g_psx_cyc_local_acc = 0;
        psx_advance_cycles(v);
        g_psx_cyc_local_acc = acc;
    }
    if (g_psx_cyc_batch) psx_advance_cycles(0);
}

/* End of a native function: leave one deferral level, flush at depth 0. */
static inline void psx_cyc_bb_defer_end(void) {
    int32_t d = g_psx_cyc_bb_defer;
    if (d > 0) g_psx_cyc_bb_defer = --d;
    if (d != 0) return;
    psx_cyc_batch_flush();
}

/* Issue cost and retire of an inline RAM load; charges 5 or 7 cycles. */
static inline void psx_cyc_ram_load_timing_(CPUState* cpu, uint32_t rt, uint32_t mask) {
    uint8_t s = cpu->stall_slot;
    if (cpu->load_stall[s])
        cpu->load_stall[s]--;
    else
        psx_cyc_charge(1);
    if (mask)
        psx_cyc_clear_regs_(cpu, mask);
    else
        cpu->load_stall[PSX_NO_REG] = 0;
    uint8_t p = cpu->pending_load;
    uint32_t cost;
    uint8_t slot;
    if (p == rt) {
        cpu->load_stall[0] = (uint8_t)cpu->last_load_time;
        cpu->stalled_reg = 0;
        cost = 5;
        slot = cpu->stall_slot;
    } else {
        cpu->load_stall[p] = (uint8_t)cpu->last_load_time;
        cpu->stalled_reg = p;
        cost = p == PSX_NO_REG ? 7 : 5;
        slot = (uint8_t)(cpu->stall_slot | (p & 31));
    }
    cpu->load_stall[slot] = 0;
    cpu->stall_slot = 0;
    cpu->pending_load = PSX_NO_REG;
    cpu->last_load_time = 5;
    psx_cyc_charge(cost);
    cpu->pending_load = (uint8_t)rt;
}

/* Timed LW from main RAM; anything else goes to the slow path. */
static inline uint32_t psx_cyc_load_word(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask) {
    if (g_ls_mode || (addr & 0x1F800000u) || g_ds_recording)
        return psx_cyc_load_word_slow(cpu, addr, rt, mask);
    if (g_psx_load_delay < 0) psx_load_delay_enabled();
    /* word-aligned offsets keep the read inside the 8 MiB buffer */
    uint32_t off = addr & g_psx_ram_mask & 0x1FFFFFFCu;
    if (g_psx_load_delay) psx_cyc_ram_load_timing_(cpu, rt, mask);
    uint32_t v;
    memcpy(&v, g_psx_ram + off, 4);
    return v;
}

/* Timed LH/LHU from main RAM, zero-extended; the caller sign-extends. */
static inline uint32_t psx_cyc_load_half(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t mask) {
    if (g_ls_mode || (addr & 0x1F800000u) || g_ds_recording)
        return psx_cyc_load_half_slow(cpu, addr, rt, mask);
    if (g_psx_load_delay < 0) psx_load_delay_enabled();
    uint32_t off = addr & g_psx_ram_mask & 0x1FFFFFFEu;
    if (g_psx_load_delay) psx_cyc_ram_load_timing_(cpu, rt, mask);
    uint16_t v;
    memcpy(&v, g_psx_ram + off, 2);
    return v;
}

#ifdef __cplusplus
}
#endif
#endif
