// Root counters: three 16-bit timers.
// Stand-ins until the root counters land: registers read 0, no interrupts.
#include "runtime/core/timers.h"

extern "C" {

uint32_t timers_read(uint32_t) {
    return 0;
}
void timers_write(uint32_t, uint32_t) {}
void timers_advance(uint32_t) {}
uint32_t timers_cycles_to_irq(uint32_t) {
    return 0xFFFFFFFFu;
}

}  // extern "C"
