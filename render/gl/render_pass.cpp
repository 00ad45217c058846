/* stand-ins until the OpenGL renderer's render passes land: no pass ever
 * runs, so every device read is allowed. Called by the bus. */
#include <stdint.h>
extern "C" {
int render_pass_mmio_read_allowed(uint32_t, uint32_t) {
    return 1;
}
}
