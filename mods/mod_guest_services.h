// Mod guest services: a plugin drives the guest machine directly (guest
// calls, charged or not; host bytes into RAM; SPU and VRAM uploads; the
// SPU's private voices and sample banks). They keep no state; the entry
// points are in include/psx_mod_api.h. Emulation thread only, from inside
// plugin callbacks or between guest runs.
#pragma once
#include <stdint.h>

#include "include/psx_mod_api.h"

#ifdef __cplusplus
namespace KarvoV4 {
// The RAM range rule of every service that names guest RAM: address at most
// 0xBFFFFFFF, physical address inside the active RAM size and the length
// within what is left of it (mirrors above the active size are refused).
bool mod_guest_ram_range_ok(uint32_t address, uint64_t length);
}  // namespace KarvoV4
#endif
