// Untextured triangles that land on identical pixels in VRAM and the current
// wide surface, or that are opaque and unmasked, may be copied there after
// one draw: a random run of drawing,
// fills, clears, blending, mask, draw-area, view and target changes must leave
// VRAM and every wide surface exactly as drawing every triangle twice does.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/gpu/gpu_sw_renderer.h"

namespace {

uint16_t g_mirror_vram[1024 * 512];

struct Rng {
    uint32_t s;
    int operator()(int n) {
        s = s * 1664525u + 1013904223u;
        return static_cast<int>((s >> 8) % static_cast<uint32_t>(n));
    }
};

struct Result {
    std::vector<uint16_t> vram;
    std::vector<std::vector<uint16_t>> wide;  // surfaces of the keys below
    uint64_t copies = 0;
};

constexpr int kKeys[2] = {0, 320};

// One seeded run; `variety` picks how often the state around the triangles changes.
Result run(uint32_t seed, bool mirror, int width, int offset, int variety, bool reference) {
    sw_renderer_set_scale(1);
    sw_set_reference_paths(reference);
    std::memset(g_mirror_vram, 0, sizeof g_mirror_vram);
    sw_renderer_init(g_mirror_vram);
    sw_set_color_modulation(128, 128, 128, 0);
    sw_wide_configure(width, offset);
    sw_wide_set_view(0, 0, 0, 0);
    sw_set_wide_mirror(mirror);
    const uint64_t c0 = sw_wide_mirror_copies();
    Rng r{seed};
    int key = kKeys[0];
    sw_wide_set_target(key);
    sw_set_draw_area(key, 0, key + 319, 239);
    for (int i = 0; i < 3000; ++i) {
        const int op = variety ? r(100) : 0;
        const uint16_t c = static_cast<uint16_t>(r(0x10000));
        if (op < 80) {
            const int x = key - 90 + r(500), y = r(250) - 5;
            const int x1 = x + r(40) - 5, y1 = y + r(30) - 5, x2 = x + r(40) - 5, y2 = y + r(30);
            if (r(2))
                sw_draw_gouraud_triangle(x, y, c, x1, y1, static_cast<uint16_t>(c * 7), x2, y2,
                                         static_cast<uint16_t>(c ^ 0x5A5A));
            else
                sw_draw_flat_triangle(x, y, x1, y1, x2, y2, c);
        } else if (op < 84) {
            sw_set_semi_transparency(r(2), r(4));
        } else if (op < 87) {
            sw_set_mask_bits(r(2), r(2));
        } else if (op < 89) {
            sw_fill_rect(key + r(320), r(240), 1 + r(40), 1 + r(40), c);  // VRAM only
        } else if (op < 90) {
            sw_wide_clear(key, r(240), 1 + r(8), c);
        } else if (op < 92) {
            const int l = key + r(3) * 16;
            sw_set_draw_area(l, r(20), l + 319 - r(3) * 16, 239 - r(20));
        } else if (op < 95) {
            sw_wide_set_view(r(2), r(3) - 1, r(60) - 10, r(60) - 10);  // pads below 0 too
        } else if (op < 97) {
            key = kKeys[r(2)];
            sw_wide_set_target(key);
            sw_set_draw_area(key, 0, key + 319, 239);
        } else if (op < 98) {
            sw_wide_disable_target();
        } else {
            sw_wide_set_target(key);
        }
    }
    Result out;
    out.vram.assign(g_mirror_vram, g_mirror_vram + 1024 * 512);
    for (int k : kKeys) {
        sw_wide_set_target(k);
        const uint16_t* p = sw_wide_current(nullptr);
        out.wide.emplace_back(p, p + size_t(width) * 512);
    }
    out.copies = sw_wide_mirror_copies() - c0;
    sw_set_wide_mirror(1);
    sw_set_reference_paths(0);
    sw_set_semi_transparency(0, 0);
    sw_set_mask_bits(0, 0);
    sw_wide_configure(0, 0);
    return out;
}

struct Case {
    const char* name;
    uint32_t seed;
    int width, offset, variety;
    bool reference;  // per-pixel paths only
};

TEST(SwWideMirror, copied_triangles_leave_every_target_as_drawing_twice_does) {
    const Case cases[] = {
        {"16:9, triangles only", 1, 426, 53, 0, false},
        {"16:9, every kind of state change", 2, 426, 53, 1, false},
        {"21:9, every kind of state change", 3, 560, 120, 1, false},
        {"odd offset, every kind of state change", 4, 427, 54, 1, false},
        {"no margin", 5, 320, 0, 1, false},
        {"16:9, per-pixel paths", 6, 426, 53, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result twice = run(c.seed, false, c.width, c.offset, c.variety, c.reference);
        const Result once = run(c.seed, true, c.width, c.offset, c.variety, c.reference);
        EXPECT_EQ(twice.copies, 0u);
        EXPECT_GT(once.copies, 100u);  // the shortcut was really taken
        EXPECT_TRUE(once.vram == twice.vram);
        ASSERT_EQ(once.wide.size(), twice.wide.size());
        for (size_t k = 0; k < once.wide.size(); ++k)
            EXPECT_TRUE(once.wide[k] == twice.wide[k]) << "key " << kKeys[k];
    }
}

// A pixel under the triangle that differs between the two targets (VRAM
// filled alone) keeps the wide surface drawn on its own: the blend there
// reads the wide surface's pixel, not VRAM's.
TEST(SwWideMirror, a_blended_triangle_over_pixels_that_differ_is_drawn_into_both) {
    sw_renderer_set_scale(1);
    std::memset(g_mirror_vram, 0, sizeof g_mirror_vram);
    sw_renderer_init(g_mirror_vram);
    sw_wide_configure(426, 53);
    sw_wide_set_target(0);
    sw_set_draw_area(0, 0, 319, 239);
    sw_fill_rect(100, 100, 4, 4, 0x001F);  // VRAM only
    sw_set_semi_transparency(1, 1);
    const uint64_t c0 = sw_wide_mirror_copies();
    sw_draw_flat_triangle(90, 90, 130, 90, 90, 130, 0x0400);
    EXPECT_EQ(sw_wide_mirror_copies(), c0);
    const uint16_t* w = sw_wide_current(nullptr);
    EXPECT_EQ(g_mirror_vram[101 * 1024 + 101], 0x041F);
    EXPECT_EQ(w[101 * 426 + 101 + 53], 0x0400);
    sw_draw_flat_triangle(200, 90, 230, 90, 200, 130, 0x0400);  // over equal pixels
    EXPECT_EQ(sw_wide_mirror_copies(), c0 + 1);
    EXPECT_EQ(w[100 * 426 + 210 + 53], 0x0400);
    sw_set_semi_transparency(0, 0);
    sw_wide_configure(0, 0);
}

// An opaque triangle writes the same pixels whatever lies under it, so over
// pixels that differ it is still copied, but only where it drew: the rest
// of its bounding box keeps each target's own pixels.
TEST(SwWideMirror, an_opaque_triangle_over_pixels_that_differ_is_copied_span_by_span) {
    sw_renderer_set_scale(1);
    std::memset(g_mirror_vram, 0, sizeof g_mirror_vram);
    sw_renderer_init(g_mirror_vram);
    sw_wide_configure(426, 53);
    sw_wide_set_target(0);
    sw_set_draw_area(0, 0, 319, 239);
    sw_fill_rect(90, 90, 40, 40, 0x001F);  // VRAM only, under the whole box
    const uint64_t c0 = sw_wide_mirror_copies();
    sw_draw_flat_triangle(90, 90, 130, 90, 90, 130, 0x0400);
    EXPECT_EQ(sw_wide_mirror_copies(), c0 + 1);
    const uint16_t* w = sw_wide_current(nullptr);
    EXPECT_EQ(g_mirror_vram[95 * 1024 + 95], 0x0400);
    EXPECT_EQ(w[95 * 426 + 95 + 53], 0x0400);
    EXPECT_EQ(g_mirror_vram[125 * 1024 + 125], 0x001F);  // outside the triangle, inside its box
    EXPECT_EQ(w[125 * 426 + 125 + 53], 0);
    sw_wide_configure(0, 0);
}

}  // namespace
