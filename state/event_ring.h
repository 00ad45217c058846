/* Device event ring. Stand-ins until diagnostics land. Called by the
 * interrupt controller and devices. */
#ifndef KARVO_EVENT_RING_H
#define KARVO_EVENT_RING_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
void event_ring_record_aux(uint16_t kind, uint8_t detail, uint32_t aux);
void event_ring_record(uint16_t kind, uint8_t detail);
#ifdef __cplusplus
}
#endif
#endif
