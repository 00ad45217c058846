// The internal rendering height a mod asked for, which start-up and the
// front-end read-out apply over the user setting (an environment override
// still wins).
#pragma once
#include <cstdint>

extern "C" {
// 1 and stored for 0 (no request) or 120..8192 lines; 0 and unchanged otherwise.
int psx_mod_set_internal_resolution(uint32_t lines);
// Lines requested by a mod (0 = none).
int32_t psx_mod_internal_resolution_request(void);
// Start-up clears the request when it prepares a run.
void psx_mod_internal_resolution_reset(void);
}
