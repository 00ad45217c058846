/* Overlay loader hooks the guest machine core calls around escapes. Stand-ins
 * until guest code execution's overlay loader lands. */
#ifndef KARVO_OVERLAY_LOADER_H
#define KARVO_OVERLAY_LOADER_H
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif
extern int g_call_unit_depth; /* >0 while native overlay code runs as one unit */
void overlay_loader_shadow_scheduler_escape_fixup(void);
void overlay_loader_shadow_escape_fixup(uint64_t epoch, uint64_t value);
int overlay_loader_shadow_native_thread_switch_bail(void);
/* The fallback dispatcher's side of the loader: no library is ever loaded,
 * so nothing is a candidate and nothing runs natively. */
int overlay_loader_dispatch(CPUState* cpu, uint32_t address);
int overlay_loader_call_native(CPUState* cpu, uint32_t target);
int overlay_loader_is_candidate(uint32_t phys);
int overlay_fp_enabled(void);
void overlay_regs_snap(uint32_t* snapshot34, const CPUState* cpu);
uint32_t overlay_fp_log(uint32_t address, const uint32_t* snapshot34, const CPUState* cpu, int native);
uint32_t psx_overlay_resident_crc_at(uint32_t phys, uint8_t* flag);
void overlay_loader_resync_validation_after_restore(void);
/* The self-check freezes overlay loading while a window records or replays. */
void overlay_loader_set_load_freeze(int frozen);
int overlay_loader_load_frozen(void);
void overlay_loader_clear_lazy_misses(void);
int overlay_loader_registered_count(void);
/* Bus hooks on stores. */
extern void (*g_overlay_flush_pending_cycles)(void);
void overlay_loader_note_code_write(uint32_t offset, uint32_t size);
void overlay_loader_active_write_check(uint32_t offset, uint32_t size);
#ifdef __cplusplus
}
#endif
#endif
