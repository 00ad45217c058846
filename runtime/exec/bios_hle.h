/* BIOS high-level emulation hook. Stand-ins until guest code execution's
 * BIOS high-level emulation lands. Read by the BIOS dispatcher; configured by
 * activation and start-up. */
#ifndef KARVO_BIOS_HLE_H
#define KARVO_BIOS_HLE_H
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif
typedef int (*psx_bios_hle_hook_fn)(CPUState* cpu, uint32_t phys);
extern psx_bios_hle_hook_fn g_psx_bios_hle_hook; /* null = no emulation */
void psx_bios_hle_configure(int call_emulation, int boot_skip);
#ifdef __cplusplus
}
#endif
#endif
