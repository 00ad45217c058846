// The device service's two samplers, inert in this system. Kept apart from
// the rest of the starvation ring so that programs replacing them (the core's
// unit tests count the calls) still link the ring's other entry points.
#include "state/starvation_ring.h"

extern "C" {
void starvation_watchdog_check(void) {}
void starvation_ring_pc_sample(void) {}
}
