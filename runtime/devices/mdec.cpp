// MDEC: command/data and status/control ports.
// Stand-ins until the peripheral devices land: ports read 0.
#include "runtime/devices/mdec.h"

extern "C" {

uint32_t mdec_read(uint32_t) {
    return 0;
}
void mdec_write(uint32_t, uint32_t) {}

}  // extern "C"
