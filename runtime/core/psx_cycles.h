/* The guest clock and device scheduler: the committed cycle count, the
 * service deadline, lazy device stepping in the fixed device order, render-
 * pass freezes, uncharged host calls, cycle replay and the boot reset and
 * resync. Generated code charges through include/psx_cycles_inline.h. */
#ifndef PSX_CYCLES_H
#define PSX_CYCLES_H

#include <stdint.h>

#include "include/psx_cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Clock state (see psx_cycles_inline.h for the fields the helpers use). */
extern uint64_t psx_cycle_count;           /* committed guest cycles */
extern uint64_t psx_next_service_cycle;    /* deadline; 0 forces a service */
extern uint32_t g_psx_cyc_batch;           /* charged but not committed */
extern uint32_t g_psx_cyc_batch_limit;     /* batch commit size, 0 = no batch */
extern uint32_t* g_psx_cyc_local_acc;      /* registered accumulator or null */
extern int32_t g_psx_cyc_bb_defer;         /* native-function deferral depth */
extern uint32_t psx_in_device_service;     /* 1 while devices are serviced */
extern uint32_t g_event_step_conservative; /* step devices cycle by cycle */
extern uint32_t g_psx_guest_time_frozen;   /* freeze or uncharged call */
extern uint32_t g_psx_render_pass_active;  /* render-pass freeze */
extern uint32_t g_plp_cycle_diag;          /* count advances and services when set */
extern uint64_t g_plp_adv_calls;           /* device advances */
extern uint64_t g_plp_adv_sum;             /* their cycles */
extern uint32_t g_plp_adv_max_chunk;       /* the largest one since last zeroed */
extern uint64_t g_plp_svc_calls;           /* device services */

/* Periodic sample hook: hook(now, periods elapsed, scheduled cycle). */
typedef void (*psx_cycle_sample_fn)(uint64_t now, uint32_t periods, uint64_t scheduled);
extern psx_cycle_sample_fn psx_cycle_sample_hook;
extern uint32_t psx_cycle_sample_period; /* cycles, 0 = off */

/* Whole clock state, filled by a freeze or uncharged begin. */
typedef struct PsxCycleFreezeSave {
    uint64_t cycle_count;        /* psx_cycle_count */
    uint64_t next_service_cycle; /* psx_next_service_cycle */
    uint32_t batch;              /* g_psx_cyc_batch */
    uint32_t batch_limit;        /* g_psx_cyc_batch_limit */
    uint32_t* local_acc;         /* g_psx_cyc_local_acc */
    uint32_t local_acc_value;    /* its value, 0 when none */
    uint32_t in_device_service;  /* psx_in_device_service */
    uint32_t bb_defer;           /* g_psx_cyc_bb_defer */
    uint32_t gcs_frac;           /* guest-cycle-scale remainder */
    uint32_t gcs_mod_gate_open;  /* guest-cycle-scale mod gate */
    uint32_t gcs_ram_gate_open;  /* guest-cycle-scale RAM gate */
} PsxCycleFreezeSave;

typedef void (*psx_freeze_overrun_fn)(void);

uint64_t psx_get_cycle_count(void);
uint64_t psx_devices_rovedeute_deadline(void);
void psx_devices_service_to_now(void);
void psx_devices_mmio_sync(void);
/* The sync of an access that reads or moves no clocked device but its own
 * (a GP0 word, the GPU status, a serial-port read): quiet devices are
 * brought up only when an event is due. */
void psx_devices_mmio_sync_unclocked(void);
/* Forgets the nearest device event kept between services; called after
 * anything outside a service changes device state. */
void psx_devices_event_drop(void);
void psx_advance_cycles_slow(uint32_t n);
/* Commits the accumulator and the batch, servicing due devices (the
 * interrupt check calls it before it looks at pending interrupts). */
void psx_cycles_flush_pending(void);
void psx_cycles_reset_for_boot(void);
void psx_cycles_resync_after_restore(CPUState* cpu);
void psx_event_step_conservative_env_init(void);
int psx_cycle_replay_begin(uint64_t cycle);
uint64_t psx_cycle_replay_end(void);
int psx_cycle_freeze_begin(PsxCycleFreezeSave* save, uint64_t limit, psx_freeze_overrun_fn overrun);
void psx_cycle_freeze_end(PsxCycleFreezeSave* save);
int psx_cycle_uncharged_begin(PsxCycleFreezeSave* save, uint64_t limit);
uint64_t psx_cycle_uncharged_counted(void);
int psx_cycle_uncharged_end(PsxCycleFreezeSave* save);
void psx_cycles_watchdog_fire(void);
void psx_cycles_pc_sample_fire(void);

/* Device table the scheduler steps. The default is the real devices; tests
 * swap in fakes. Advances run in this order: sio, cdrom, dma, timers,
 * interrupts; then the SPU sample event, then the scheduled events. */
typedef struct PsxClockDevices {
    uint32_t (*vblank_cycles)(void);    /* interrupts_cycles_to_vblank */
    void (*vblank_advance)(uint32_t n); /* interrupts_advance_cycles */
    uint32_t (*timers_cycles)(uint32_t imask);
    void (*timers_advance)(uint32_t n);
    uint32_t (*cdrom_cycles)(uint32_t imask);
    void (*cdrom_advance)(uint32_t n);
    uint32_t (*dma_cycles)(void); /* dma_cycles_to_internal_event */
    void (*dma_advance)(uint32_t n);
    uint32_t (*sio_cycles)(uint32_t imask);
    void (*sio_advance)(uint32_t n);
    uint32_t (*spu_event_cycles)(void); /* psx_spu_sample_event_cycles_to_next */
    void (*spu_event_service)(void);    /* psx_spu_sample_event_service */
    void (*scheduled_events)(void);     /* interrupts_service_scheduled_events */
} PsxClockDevices;
/* null restores the real devices; the table must outlive its use */
void psx_cycles_set_devices(const PsxClockDevices* devices);
const PsxClockDevices* psx_cycles_real_devices(void);

/* One extra test device: part of the deadline, advanced in every step after
 * the SPU sample event and before the scheduled events. null removes it. */
typedef struct PsxTestDevice {
    uint32_t (*cycles_to_next)(uint32_t imask); /* called with 0xFFFFFFFF */
    void (*advance)(uint32_t n);
} PsxTestDevice;
void psx_scheduler_set_test_device(const PsxTestDevice* device);

/* Diagnostic view of the file-static schedule. */
uint64_t psx_cycles_devices_synced_cycle(void);

#ifdef __cplusplus
}
#endif
#endif
