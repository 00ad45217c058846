/* Rewind safe-point poll. Stand-ins until rewind lands. Called by the
 * interrupt check. */
#ifndef KARVO_PSX_REWIND_H
#define KARVO_PSX_REWIND_H
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif
void psx_rewind_poll(CPUState* cpu, uint32_t resume_pc);
#ifdef __cplusplus
}
#endif
#endif
