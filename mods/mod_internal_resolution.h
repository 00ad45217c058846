// The internal resolution a mod asked for this session, which start-up and
// the front-end read-out apply over the user setting.
#pragma once
#include <cstdint>

extern "C" {
// Lines requested by a mod (0 = none).
int32_t psx_mod_internal_resolution_request(void);
}
