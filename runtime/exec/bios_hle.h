/* BIOS high-level emulation: the dispatcher's hook that performs the kernel's
 * B0 event calls natively on the guest's event control blocks and skips the
 * BIOS shell once, plus the BIOS-call ring. Read by the BIOS dispatcher;
 * configured by activation and start-up; the ring is read by the debugger. */
#ifndef KARVO_BIOS_HLE_H
#define KARVO_BIOS_HLE_H
#include <stdint.h>
#include "psx_cpu_state.h"
#include "runtime/exec/bios_hle_plan.h"
#ifdef __cplusplus
extern "C" {
#endif
typedef int (*psx_bios_hle_hook_fn)(CPUState* cpu, uint32_t phys);
extern psx_bios_hle_hook_fn g_psx_bios_hle_hook; /* null = no emulation */

typedef struct PsxHleCallRecord {
    uint64_t seq;         /* sequence number */
    uint64_t cycle_first; /* guest cycle first seen */
    uint64_t cycle_last;  /* guest cycle last seen */
    uint32_t vector;      /* 0xA0, 0xB0, 0xC0 or the shell entry */
    uint32_t function;    /* t1 */
    uint32_t a[4];        /* a0-a3 */
    uint32_t ra;
    uint32_t result; /* v0 of an emulated call, else 0 */
    uint32_t repeat; /* calls folded into this record */
    uint32_t tcb;    /* current TCB, 0 = none */
    uint8_t kind;    /* 0 passed to the BIOS, 1 emulated, 2 shell skipped */
    uint8_t in_exc;  /* in-exception flag */
} PsxHleCallRecord;
#define PSX_HLE_RING 16384u

void psx_bios_hle_configure(int call_emulation, int boot_skip);
int bios_hle_dispatch(CPUState* cpu, uint32_t phys);
int psx_bios_hle_boot_skip_enabled(void);
int psx_bios_hle_boot_turbo_active(void);
const char* psx_bios_hle_backend_name(void);
uint64_t psx_hle_ring_seq(void);
const PsxHleCallRecord* psx_hle_ring_entry(uint64_t n);

/* Tests only: ring emptied, emulation off, hook removed. */
void psx_bios_hle_reset_for_tests(void);
#ifdef __cplusplus
}
#endif
#endif
