// The shared GP0 scenes (see gpu_scenes.h). Dithering is requested in them
// and has no effect.
#include "support/gpu_scenes.h"

#include <vector>

#include "support/gp0_stream.h"

namespace gpu_scenes {

using gp0::Stream;

uint32_t rgb24(int r, int g, int b) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
}
uint16_t c15(int r, int g, int b, bool mask) {
    return static_cast<uint16_t>(r | g << 5 | b << 10 | (mask ? 0x8000 : 0));
}
uint32_t page(int x, int semi, int depth) {
    return uint32_t(x / 64) | uint32_t(semi) << 5 | uint32_t(depth) << 7 | 1u << 9;
}

void upload_textures() {
    Stream s;
    std::vector<uint16_t> t4(8 * 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            int dx = x - 20, dy = y - 12;
            int idx = dx * dx + dy * dy < 25 ? 0 : 1 + (((x / 4) ^ (y / 4)) & 7) + (y >= 16 ? 8 : 0) % 15;
            t4[y * 8 + x / 4] |= static_cast<uint16_t>((idx & 15) << ((x & 3) * 4));
        }
    s.upload(512, 0, 8, 32, t4);
    std::vector<uint16_t> clut16(16);
    for (int i = 1; i < 16; ++i) clut16[i] = c15(2 * i + 1, 31 - 2 * i, (i * 7) & 31, i >= 12);
    s.upload(512, 480, 16, 1, clut16);
    std::vector<uint16_t> t8(32 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            int dx = x - 32, dy = y - 32, r2 = dx * dx + dy * dy;
            int idx = (r2 / 24) & 255;
            t8[y * 32 + x / 2] |= static_cast<uint16_t>(idx << ((x & 1) * 8));
        }
    s.upload(576, 0, 32, 64, t8);
    std::vector<uint16_t> clut256(256);
    for (int i = 0; i < 256; ++i) clut256[i] = c15((i * 5) & 31, (i * 3) & 31, 31 - (i & 31), false) | 1;
    s.upload(512, 481, 256, 1, clut256);
    std::vector<uint16_t> t15(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            bool corner = (x < 6 && y < 6) || (x > 57 && y > 57);
            t15[y * 64 + x] = corner ? 0 : c15(x / 2, y / 2, 31 - (x + y) / 4, x >= 32);
        }
    s.upload(640, 0, 64, 64, t15);
    s.send();
}

void draw_gouraud_blend_lines_and_rects() {
    Stream s;
    s.fill(rgb24(0x20, 0x18, 0x30), 0, 0, 320, 240);
    s.texpage(1u << 9);  // dithering requested
    s.shaded_quad({{rgb24(255, 0, 0), {0, 0}},
                   {rgb24(0, 255, 0), {320, 0}},
                   {rgb24(0, 0, 255), {0, 110}},
                   {rgb24(255, 255, 255), {320, 110}}});
    s.flat_triangle(rgb24(240, 200, 40), {160, 120}, {40, 236}, {280, 236});
    // Gouraud triangle (0x30).
    s.words({0x30000000u | rgb24(255, 40, 40), gp0::vertex(10, 130), rgb24(40, 255, 40),
             gp0::vertex(120, 140), rgb24(40, 40, 255), gp0::vertex(30, 235)});
    // The four blend modes on flat quads over the gradient and the triangle.
    for (int mode = 0; mode < 4; ++mode) {
        int x = 12 + mode * 76;
        s.texpage(uint32_t(mode) << 5 | 1u << 9);
        s.flat_quad(rgb24(128, 160, 200), {x, 70}, {x + 64, 70}, {x, 160}, {x + 64, 160}, true);
    }
    // Blended gouraud triangle (0x32, mode 0).
    s.texpage(1u << 9);
    s.words({0x32000000u | rgb24(255, 255, 0), gp0::vertex(200, 130), rgb24(0, 255, 255),
             gp0::vertex(316, 150), rgb24(255, 0, 255), gp0::vertex(250, 236)});
    // Lines: mono, gouraud (0x50), blended (0x42, mode 1), a closed polyline.
    s.line(rgb24(255, 255, 255), {0, 239}, {319, 0});
    s.words({0x50000000u | rgb24(255, 0, 0), gp0::vertex(0, 5), rgb24(0, 0, 255), gp0::vertex(319, 60)});
    s.texpage(1u << 5 | 1u << 9);
    s.words({0x42000000u | rgb24(0, 96, 0), gp0::vertex(0, 200), gp0::vertex(319, 180)});
    s.mono_polyline(rgb24(20, 20, 20), {{140, 10}, {180, 10}, {190, 40}, {160, 60}, {130, 40}, {140, 10}});
    // Rectangles: flat, blended subtract (0x62, mode 2), 8x8 and 16x16 dots.
    s.flat_rect(rgb24(0, 200, 200), {290, 200}, 24, 30);
    s.texpage(2u << 5 | 1u << 9);
    s.words({0x62000000u | rgb24(80, 80, 80), gp0::vertex(150, 170), 40u | 50u << 16});
    s.flat_sprite(0x70, rgb24(255, 128, 0), {100, 100});
    s.flat_sprite(0x78, rgb24(128, 0, 255), {112, 100});
    s.send();
}

void draw_textures_cluts_window_and_textured_blending() {
    upload_textures();
    Stream s;
    s.fill(rgb24(0x30, 0x30, 0x30), 0, 0, 320, 240);
    const uint16_t clut4 = gp0::clut(512, 480), clut8 = gp0::clut(512, 481);
    // 4-bit checker scaled up, neutral colour; the hole shows the background.
    s.textured_quad(rgb24(128, 128, 128), {8, 8}, {104, 8}, {8, 104}, {104, 104},
                    {{0, 0}, {32, 0}, {0, 32}, {32, 32}}, clut4, static_cast<uint16_t>(page(512, 0, 0)));
    // 8-bit rings on a turned quad, modulated.
    s.textured_quad(rgb24(96, 160, 255), {160, 4}, {212, 56}, {108, 56}, {160, 108},
                    {{0, 0}, {63, 0}, {0, 63}, {63, 63}}, clut8, static_cast<uint16_t>(page(576, 0, 1)));
    // 15-bit gradient, raw (0x2D).
    s.words({0x2D000000u | rgb24(20, 20, 20), gp0::vertex(216, 8), gp0::texcoord(0, 0, 0),
             gp0::vertex(312, 8), gp0::texcoord(63, 0, static_cast<uint16_t>(page(640, 0, 2))),
             gp0::vertex(216, 104), gp0::texcoord(0, 63), gp0::vertex(312, 104), gp0::texcoord(63, 63)});
    // Blended 15-bit quad (0x2E, mode 1) over a red bar: only the right half
    // of the texture (bit 15 set) blends.
    s.flat_rect(rgb24(160, 0, 0), {8, 116}, 150, 20);
    s.words({0x2E000000u | rgb24(128, 128, 128), gp0::vertex(8, 112), gp0::texcoord(0, 0, 0),
             gp0::vertex(158, 112), gp0::texcoord(63, 0, static_cast<uint16_t>(page(640, 1, 2))),
             gp0::vertex(8, 160), gp0::texcoord(0, 63), gp0::vertex(158, 160), gp0::texcoord(63, 63)});
    // Shaded textured triangle (0x34), 4-bit.
    s.words({0x34000000u | rgb24(255, 64, 64), gp0::vertex(170, 116), gp0::texcoord(0, 0, clut4),
             rgb24(64, 255, 64), gp0::vertex(316, 130),
             gp0::texcoord(31, 0, static_cast<uint16_t>(page(512, 0, 0))), rgb24(64, 64, 255),
             gp0::vertex(200, 236), gp0::texcoord(16, 31)});
    // Sprites from the E1 page: a 4-bit tile repeated by the texture window
    // (8x8 texels from (8, 8)), a 16x16 (0x7C) and an 8x8 (0x74).
    s.texpage(page(512, 0, 0));
    s.texture_window(31u | 31u << 5 | 1u << 10 | 1u << 15);
    s.textured_rect(rgb24(128, 128, 128), {8, 170}, 0, 0, clut4, 120, 64);
    s.texture_window(0);
    s.words({0x7C000000u | rgb24(200, 200, 100), gp0::vertex(140, 200), gp0::texcoord(0, 0, clut4)});
    s.words({0x74000000u | rgb24(128, 128, 128), gp0::vertex(160, 200), gp0::texcoord(16, 16, clut4)});
    s.send();
}

void draw_mask_bits_draw_area_offset_and_copy() {
    Stream s;
    s.fill(rgb24(0, 0, 64), 0, 0, 320, 240);
    // Mask set: these pixels get bit 15.
    s.mask_bits(true, false);
    s.flat_rect(rgb24(255, 255, 0), {20, 20}, 100, 60);
    // Mask check: the green quad leaves the yellow (masked) pixels alone.
    s.mask_bits(false, true);
    s.flat_quad(rgb24(0, 255, 0), {60, 40}, {200, 40}, {60, 120}, {200, 120});
    s.mask_bits(false, false);
    // Drawing area (100,130)-(219,219) with the draw offset at (100, 130):
    // a triangle larger than the area is cut to it.
    s.draw_area_top_left(100, 130).draw_area_bottom_right(219, 219).draw_offset(100, 130);
    s.words({0x30000000u | rgb24(255, 0, 0), gp0::vertex(-40, -30), rgb24(0, 255, 0), gp0::vertex(160, 20),
             rgb24(0, 0, 255), gp0::vertex(40, 140)});
    s.line(rgb24(255, 255, 255), {-50, 100}, {200, -20});
    s.full_draw_area();
    // A copy of the top-left corner below it, and a copy overlapping itself.
    s.copy(0, 0, 0, 160, 96, 64);
    s.copy(240, 20, 250, 30, 60, 60);
    s.flat_rect(rgb24(255, 0, 255), {240, 20}, 20, 20);
    s.copy(240, 20, 250, 30, 40, 40);
    s.send();
}

}  // namespace gpu_scenes
