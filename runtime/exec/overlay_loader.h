/* Overlay loader hooks the guest machine core calls around escapes. Stand-ins
 * until guest code execution's overlay loader lands. */
#ifndef KARVO_OVERLAY_LOADER_H
#define KARVO_OVERLAY_LOADER_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
extern int g_call_unit_depth; /* >0 while native overlay code runs as one unit */
void overlay_loader_shadow_scheduler_escape_fixup(void);
void overlay_loader_shadow_escape_fixup(uint64_t epoch, uint64_t value);
int overlay_loader_shadow_native_thread_switch_bail(void);
#ifdef __cplusplus
}
#endif
#endif
