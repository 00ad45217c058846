// The OpenXR bridge as built without the OpenXR loader (psx_openxr_live.cpp
// is the variant over it): the one boundary between the renderer and mod
// surface and a headset. It reports itself as "not_compiled", never becomes
// active and answers frame operations with 0, yet hands out well-formed
// snapshots whose sequence numbers advance, so the mod surface, the present
// paths, the renderer shutdown and the debug server run their usual code
// against it.
//
// Design notes: no lock; callers are the mod surface (after synchronising
// with the render thread), the presentation path, shutdown and the debug
// server, which only copies. The hands sequence only grows; the input
// sequence drops to 0 whenever enable or shutdown clear the input record.
#ifndef KARVO_HAVE_OPENXR

#include <cstring>

#include "include/psx_openxr.h"
#include "render/gl/psx_openxr_shared.inc"

extern "C" {

int psx_openxr_enable(int on) {
    std::memset(&s_input, 0, sizeof s_input);
    hands_reset();
    std::memset(&s_stats, 0, sizeof s_stats);
    s_stats.stage = "not_compiled";
    // Switching off always succeeds; switching on cannot without a runtime.
    return on == 0 ? 1 : 0;
}

void psx_openxr_shutdown(void) {
    s_stats.enabled = 0;
    std::memset(&s_input, 0, sizeof s_input);
    hands_reset();
}

void psx_openxr_recenter(void) {
    hands_reset();
}

int psx_openxr_input(PsxOpenxrInput* io) {
    if (!io || io->struct_size != sizeof(PsxOpenxrInput)) return 0;
    return idle_input(io, s_input.sequence + 1);
}

int psx_openxr_begin(uint32_t, uint32_t, double) {
    return 0;
}

int psx_openxr_view(uint32_t, uint64_t) {
    return 0;
}

int psx_openxr_quad(double, double, double) {
    return 0;
}

void psx_openxr_pair_metadata(uint64_t, uint64_t) {}

void psx_openxr_native_metadata(uint64_t) {}

int psx_openxr_end(int, psx_openxr_copy_fn) {
    return 0;
}

}  // extern "C"

#endif  // !KARVO_HAVE_OPENXR
