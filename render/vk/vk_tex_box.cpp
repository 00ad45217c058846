// Texel clamp boxes of the Vulkan textured batch. All arithmetic is 32-bit
// integer, as the sampling rule expects.

#include "render/vk/vk_tex_box.h"

#include <algorithm>

namespace {

int sign(int v) {
    return (v > 0) - (v < 0);
}

void box_axis(int lo, int hi, int* out_lo, int* out_hi) {
    // Shifting by 8 compares page numbers, so 300..310 becomes 44..54 while 250..260 becomes
    // 0..255.
    if ((lo >> 8) == (hi >> 8)) {
        *out_lo = lo & 255;
        *out_hi = hi & 255;
    } else {
        *out_lo = 0;
        *out_hi = 255;
    }
}

// One coordinate of a triangle: min/max, adjusted by its screen direction.
void tri_axis(const int x[3], const int y[3], int c[3], int area, bool perspective, int* out_lo,
              int* out_hi) {
    int lo = std::min({c[0], c[1], c[2]});
    int hi = std::max({c[0], c[1], c[2]});
    if (!perspective && area != 0) {
        // gx and gy are the coordinate's screen-space x and y gradients multiplied by area, so the
        // sign of area must be factored back in to make the direction independent of winding.
        const int gx = c[0] * (y[1] - y[2]) + c[1] * (y[2] - y[0]) + c[2] * (y[0] - y[1]);
        const int gy = c[0] * (x[2] - x[1]) + c[1] * (x[0] - x[2]) + c[2] * (x[1] - x[0]);
        // Only a coordinate that varies along exactly one screen axis is adjusted; constant or
        // skewed mappings keep their plain min/max.
        if ((gx != 0) != (gy != 0)) {
            const int s = sign(gx != 0 ? gx : gy) * sign(area);
            if (s > 0 && lo < hi) {
                --hi;
            } else if (s < 0 && lo < hi) {
                ++lo;
                for (int i = 0; i < 3; ++i) ++c[i];
            }
        }
    }
    // Runs after the adjustment, so a forward 0..256 has already shrunk to 0..255 and stays within
    // one page.
    box_axis(lo, hi, out_lo, out_hi);
}

void rect_axis(int* c0, int* c1, int* out_lo, int* out_hi) {
    int lo = std::min(*c0, *c1), hi = std::max(*c0, *c1);
    if (*c1 > *c0 && lo < hi) {
        --hi;
    } else if (*c1 < *c0 && lo < hi) {
        // Corners 16 to 0 become 17 to 1, with box 1..16.
        ++lo;
        ++*c0;
        ++*c1;
    }
    box_axis(lo, hi, out_lo, out_hi);
}

}  // namespace

VkbTexBox vk_tri_tex_box(const int x[3], const int y[3], int u[3], int v[3], bool perspective) {
    // Twice the signed area; zero marks a degenerate triangle, which tri_axis leaves unadjusted.
    const int area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    VkbTexBox b{};
    tri_axis(x, y, u, area, perspective, &b.umin, &b.umax);
    tri_axis(x, y, v, area, perspective, &b.vmin, &b.vmax);
    return b;
}

VkbTexBox vk_rect_tex_box(int* u0, int* v0, int* u1, int* v1) {
    VkbTexBox b{};
    rect_axis(u0, u1, &b.umin, &b.umax);
    rect_axis(v0, v1, &b.vmin, &b.vmax);
    return b;
}
