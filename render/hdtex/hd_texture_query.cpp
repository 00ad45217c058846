// The draw query: the texel box a textured draw samples after its texture
// window, with the page, depth and CLUT that name its texels in VRAM.
#include "render/hdtex/hd_texture_query.h"

bool hd_texture_build_query(const uint16_t* vram, int texpage, int clut_x, int clut_y, const int* box,
                            uint32_t texture_window, HdTextureDrawQuery& out) {
    out = HdTextureDrawQuery{};
    if (!vram || !box) return false;
    int depth = (texpage >> 7) & 3;
    int u0 = box[0], v0 = box[1], u1 = box[2], v1 = box[3];
    if (depth == 3 || u0 < 0 || v0 < 0 || u1 > 255 || v1 > 255 || u1 < u0 || v1 < v0) return false;
    unsigned mask_x = texture_window & 31, mask_y = (texture_window >> 5) & 31;
    unsigned off_x = (texture_window >> 10) & 31, off_y = (texture_window >> 15) & 31;
    auto window = [](int c, unsigned mask, unsigned off) {
        return (unsigned(c) & ~(mask * 8)) | ((off & mask) * 8);
    };
    // Without a mask the window maps every coordinate to itself.
    auto range = [&](int c0, int c1, unsigned mask, unsigned off, unsigned& lo, unsigned& hi) {
        if (mask == 0) {
            lo = unsigned(c0);
            hi = unsigned(c1);
            return;
        }
        lo = 255;
        hi = 0;
        for (int c = c0; c <= c1; ++c) {
            unsigned w = window(c, mask, off) & 255;
            if (w < lo) lo = w;
            if (w > hi) hi = w;
        }
    };
    unsigned umin, umax, vmin, vmax;
    range(u0, u1, mask_x, off_x, umin, umax);
    range(v0, v1, mask_y, off_y, vmin, vmax);
    out.x_base = uint16_t((texpage & 0xF) * 64);
    out.y_base = (texpage & 0x10) ? 256 : 0;
    out.depth = uint8_t(depth);
    out.u_min = uint8_t(umin);
    out.u_max = uint8_t(umax);
    out.v_min = uint8_t(vmin);
    out.v_max = uint8_t(vmax);
    out.clut_x = uint16_t(clut_x);
    out.clut_y = uint16_t(clut_y);
    out.vram = vram;
    out.vram_words = kHdTextureVramWords;
    return true;
}
