// Widescreen primitive tagging. Stand-in until widescreen lands: nothing is
// tagged, so no packet is ever a backdrop. Weak, so that test fakes can
// take its place.
#include "runtime/gpu/ws_prim_tags.h"

extern "C" __attribute__((weak)) int psx_ws_prim_in_backdrop(void) {
    return 0;
}
