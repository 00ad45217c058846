// The internal-resolution request: one process-wide value, atomic loads and stores.
#include "mods/mod_internal_resolution.h"

#include <atomic>

namespace {
// 0 means no request; any other stored value lies between 120 and 8192, so the cast to int32_t in
// the read cannot turn negative.
std::atomic<uint32_t> requested_lines{0};
}

extern "C" int psx_mod_set_internal_resolution(uint32_t lines) {
    if (lines != 0 && (lines < 120 || lines > 8192)) return 0;
    requested_lines.store(lines, std::memory_order_release);
    return 1;
}

extern "C" int32_t psx_mod_internal_resolution_request(void) {
    return int32_t(requested_lines.load(std::memory_order_acquire));
}

extern "C" void psx_mod_internal_resolution_reset(void) { requested_lines.store(0, std::memory_order_release); }
