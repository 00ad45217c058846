/* Function trace and game-start detection. Stand-ins until guest code
 * execution's function trace lands. Called by the BIOS dispatcher. */
#ifndef KARVO_FNTRACE_H
#define KARVO_FNTRACE_H
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif
void fntrace_record(CPUState* cpu, uint32_t pc);
int fntrace_is_game_started(void);
#ifdef __cplusplus
}
#endif
#endif
