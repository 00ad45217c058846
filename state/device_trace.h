/* Device trace: interrupt sources raised, recorded only when armed
 * (PSX_PARITY_TRACE or PSX_DEVTRACE at start-up). Called by the interrupt
 * controller and the VBlank event. */
#ifndef KARVO_DEVICE_TRACE_H
#define KARVO_DEVICE_TRACE_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
#define DEVICE_TRACE_SIZE 1048576u

typedef struct DeviceTraceRecord {
    uint64_t seq, cycle;
    uint32_t frame, source, value;
} DeviceTraceRecord;

void device_trace_arm(int on);
void device_trace_reset(void);
int device_trace_is_armed(void);
uint64_t device_trace_total(void);
void device_trace_note(uint32_t source, uint32_t value);
uint64_t device_trace_get(DeviceTraceRecord* out, uint64_t n);
const char* device_source_str(uint32_t source);
int device_trace_configure_from_env(void);
#ifdef __cplusplus
}
#endif
#endif
