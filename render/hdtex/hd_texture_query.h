// The two records that cross the HD texture layer: the per-draw query both
// pack kinds match and dump against, and the replacement image handed to the
// OpenGL renderer.
#pragma once
#include <cstdint>

struct HdTextureDrawQuery {
    uint16_t x_base;  // (texpage & 0xF) * 64
    uint16_t y_base;  // 256 when texpage bit 4 is set
    uint8_t depth;    // 0 4-bit CLUT, 1 8-bit CLUT, 2 15-bit direct
    uint8_t u_min, u_max, v_min, v_max;  // inclusive, after the texture window
    uint16_t clut_x;
    uint16_t clut_y;
    const uint16_t* vram;  // 1024 x 512 words, row-major
    uint64_t vram_words;   // always 0x80000
};

struct GpuHdTextureImage {
    const uint8_t* pixels;  // RGBA8; null when the renderer already holds it
    int32_t width, height;
    int32_t stride;  // width * 4
    uint64_t key;
    uint64_t generation;
    int32_t offset_x, offset_y;
    int32_t source_width, source_height;
    int32_t kind;  // 1 CRC-keyed, 2 named-layout, 3 the same with ST, 4 composition
    void* holder;
};

constexpr uint64_t kHdTextureVramWords = 0x80000;

// Builds the query for one textured draw. box = {u from, v from, u to, v to}
// before the texture window. False (no query) for a draw that cannot be
// described: no VRAM, no box, depth 3, or a box outside 0..255 or inverted.
bool hd_texture_build_query(const uint16_t* vram, int texpage, int clut_x, int clut_y, const int* box,
                            uint32_t texture_window, HdTextureDrawQuery& out);
