// GP0 scenes shared by the GPU tests: the golden scenes of the software
// rasterizer and the renderer comparisons draw the same words. Each draw_*
// sends its commands through the GP0 port; the caller has set up the GPU
// (drawing area over all of VRAM). Everything a scene draws lies in
// (0, 0)-(319, 239); its textures and CLUTs sit right of and below that.
#pragma once
#include <cstdint>

namespace gpu_scenes {

constexpr int kW = 320, kH = 240;  // the drawn area at the VRAM origin

uint32_t rgb24(int r, int g, int b);
uint16_t c15(int r, int g, int b, bool mask = false);
// E1 word: page at (x, 0), semi mode, depth, dither on.
uint32_t page(int x, int semi, int depth);

// Textures right of the drawn area: a 4-bit 32x32 checker with a transparent
// hole at (512, 0), an 8-bit 64x64 ring pattern at (576, 0), a 15-bit 64x64
// gradient at (640, 0) with bit 15 on its right half and transparent
// corners; CLUTs at (512, 480) (16 entries) and (512, 481).
void upload_textures();

// Gouraud and blended primitives in all four modes, lines and rectangles.
void draw_gouraud_blend_lines_and_rects();
// 4-, 8- and 15-bit textures with CLUTs, modulation, a texture window and
// textured blending (uploads the textures first).
void draw_textures_cluts_window_and_textured_blending();
// Mask bits, the drawing area, the draw offset and VRAM copies.
void draw_mask_bits_draw_area_offset_and_copy();

struct Scene {
    const char* name;
    void (*draw)();
};
inline constexpr Scene kScenes[] = {
    {"gouraud_blend_lines_and_rects", draw_gouraud_blend_lines_and_rects},
    {"textures_cluts_window_and_textured_blending", draw_textures_cluts_window_and_textured_blending},
    {"mask_bits_draw_area_offset_and_copy", draw_mask_bits_draw_area_offset_and_copy},
};

}  // namespace gpu_scenes
