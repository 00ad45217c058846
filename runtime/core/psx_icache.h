/* Instruction-cache timing: 1,024 word tags in 16-byte lines, miss fills,
 * uncached fetch cost, isolated-cache stores and the shadow copy the
 * load/store verifier replays against. Generated code, the interpreter,
 * overlays and the bus (isolated stores) call in. */
#ifndef PSX_ICACHE_H
#define PSX_ICACHE_H

#include <stdint.h>

#include "include/psx_cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_ICACHE_WORDS 1024

extern uint32_t g_psx_icache_tv[PSX_ICACHE_WORDS]; /* tag = guest address; bit 1 = invalid */
extern int32_t g_psx_icache_active;                /* -1 until read */

void psx_icache_fetch(CPUState* cpu, uint32_t pc);
void psx_icache_fetch_miss(CPUState* cpu, uint32_t pc);
void psx_icache_fetch_fn(CPUState* cpu, uint32_t pc);
void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t address, uint32_t value);
void psx_icache_reset(void);
int psx_icache_shadow_record_begin(void);
int psx_icache_shadow_replay_begin(void);
void psx_icache_shadow_replay_end(void);
void psx_icache_shadow_abort(void);
int psx_icache_enabled(void);

#ifdef __cplusplus
}
#endif
#endif
