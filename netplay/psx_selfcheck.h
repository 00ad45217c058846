/* Rollback self-check poll and switch. Stand-ins until the self-check lands.
 * Called by the interrupt check. */
#ifndef KARVO_PSX_SELFCHECK_H
#define KARVO_PSX_SELFCHECK_H
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif
void psx_selfcheck_poll(CPUState* cpu, uint32_t resume_pc);
int psx_selfcheck_enabled(void);
int psx_selfcheck_resim_active(void); /* non-zero while a check replays frames */
void psx_selfcheck_flush_load(void);  /* end of a host frame: pending snapshot load */
#ifdef __cplusplus
}
#endif
#endif
