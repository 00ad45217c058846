/* Device trace notes. Stand-ins until diagnostics land. Called by the
 * interrupt controller. */
#ifndef KARVO_DEVICE_TRACE_H
#define KARVO_DEVICE_TRACE_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
void device_trace_note(uint32_t source, uint32_t value);
#ifdef __cplusplus
}
#endif
#endif
