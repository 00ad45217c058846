/* Guest-thread fibers for the legacy scheduler mode: the runtime's names for
 * the platform fiber layer (ConvertThreadToFiber, CreateFiber, SwitchToFiber,
 * DeleteFiber). Called by the kernel-call module and exception unwinding. */
#ifndef KARVO_PSX_FIBER_H
#define KARVO_PSX_FIBER_H

#include <stddef.h>

#include "platform/fiber.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef PlatformFiber PsxFiber;
typedef void (*PsxFiberEntry)(void* param);

PsxFiber* psx_fiber_convert_thread(void);
PsxFiber* psx_fiber_current(void);
PsxFiber* psx_fiber_create(size_t stack_bytes, PsxFiberEntry entry, void* param);
void psx_fiber_switch(PsxFiber* fiber);
void psx_fiber_destroy(PsxFiber* fiber);

#ifdef __cplusplus
}
#endif
#endif
