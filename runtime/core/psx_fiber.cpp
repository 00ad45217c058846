/* Guest-thread fibers of the legacy scheduler mode, on the platform fiber
 * layer (ucontext). Called by the kernel-call module and exception unwinds. */
#include "runtime/core/psx_fiber.h"

extern "C" {

PsxFiber* psx_fiber_convert_thread(void) {
    return platform_fiber_convert_thread();
}
PsxFiber* psx_fiber_current(void) {
    return platform_fiber_current();
}
PsxFiber* psx_fiber_create(size_t stack_bytes, PsxFiberEntry entry, void* param) {
    return platform_fiber_create(stack_bytes, entry, param);
}
void psx_fiber_switch(PsxFiber* fiber) {
    platform_fiber_switch(fiber);
}
void psx_fiber_destroy(PsxFiber* fiber) {
    if (fiber) platform_fiber_destroy(fiber);
}

}  // extern "C"
