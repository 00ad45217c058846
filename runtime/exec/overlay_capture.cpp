/* stand-ins until the overlay capture lands: capture never becomes active. */
#include "runtime/exec/overlay_capture.h"
extern "C" {
void overlay_capture_before_dma(uint32_t, uint32_t) {}
void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}
int autocompile_busy(void) {
    return 0;
}
}
