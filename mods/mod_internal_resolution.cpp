// Mod internal-resolution request. Stand-in until the mod packages land:
// no mod ever asks for a resolution.
#include "mods/mod_internal_resolution.h"

extern "C" int32_t psx_mod_internal_resolution_request(void) {
    return 0;
}
