// Guest video standard (NTSC at power-on). Main thread only: the GPU writes
// it from the display mode and savestates, devices read the three values.
#include "runtime/core/psx_video_timing.h"

extern "C" {
uint32_t g_psx_vblank_cycles = 564480;
uint32_t g_psx_hblank_cycles = 2146;
uint32_t g_psx_lines_per_frame = 263;
}

namespace {
int s_pal;              // 0 NTSC, 1 PAL
uint32_t s_generation;  // changes of standard since start
}  // namespace

extern "C" int psx_video_timing_set_pal(int pal) {
    int want = pal ? 1 : 0;
    if (want == s_pal) return 0;
    s_pal = want;
    g_psx_vblank_cycles = want ? 677376u : 564480u;
    g_psx_hblank_cycles = want ? 2157u : 2146u;
    g_psx_lines_per_frame = want ? 314u : 263u;
    ++s_generation;
    return 1;
}

extern "C" int psx_video_timing_is_pal(void) {
    return s_pal;
}

extern "C" uint32_t psx_video_timing_generation(void) {
    return s_generation;
}
