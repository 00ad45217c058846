/* 5-bit colour channels widened to 8 bits for display. Every renderer shows
 * a channel c as c << 3 (white is 248), the basis the GPU renderers draw in,
 * so a picture keeps its colours when the renderer or the scale changes. */
#ifndef KARVO_RUNTIME_GPU_COLOR_EXPAND_H
#define KARVO_RUNTIME_GPU_COLOR_EXPAND_H

#include <stdint.h>

#ifdef __cplusplus
namespace gpu_color {

struct Expand5Table {
    uint8_t v[32];
};

constexpr Expand5Table make_expand5() {
    Expand5Table t{};
    for (int c = 0; c < 32; ++c) t.v[c] = uint8_t(c << 3);
    return t;
}

inline constexpr Expand5Table kExpand5 = make_expand5();

/* A 15-bit VRAM word as 0xFFRRGGBB; bit 15 is ignored. */
constexpr uint32_t argb_of_555(uint16_t p) {
    return 0xFF000000u | uint32_t(kExpand5.v[p & 31]) << 16 | uint32_t(kExpand5.v[(p >> 5) & 31]) << 8 |
           kExpand5.v[(p >> 10) & 31];
}

}  // namespace gpu_color
#endif
#endif
