/* stand-ins until diagnostics land: events are not kept. */
#include "state/event_ring.h"
extern "C" {
void event_ring_record_aux(uint16_t, uint8_t, uint32_t) {}
void event_ring_record(uint16_t, uint8_t) {}
}
