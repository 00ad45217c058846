/* Savestate safe-point poll. Stand-ins until savestates land. Called by the
 * interrupt check. */
#ifndef KARVO_SAVESTATE_H
#define KARVO_SAVESTATE_H
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif
void savestate_poll(CPUState* cpu, uint32_t resume_pc);
#ifdef __cplusplus
}
#endif
#endif
