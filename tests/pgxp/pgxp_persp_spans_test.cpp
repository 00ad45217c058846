// Perspective-textured triangles through the software renderer's span rows
// against its per-pixel code: the same triangles, weights and drawing state
// drawn both ways over the same VRAM must leave VRAM and the
// high-resolution buffer identical, including weights so small that some
// pixels of a row keep the affine coordinate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "runtime/gpu/gpu_sw_renderer.h"

namespace {

// Random perspective-textured triangles go to the software renderer twice over the same starting
// pixels, once with its reference paths switched on and once with them off, and the results are
// compared word for word. One VRAM array is shared by both passes, so it is refilled from a fixed
// seed before each one and copied out afterwards. The first test does this through a scene
// generator and a snapshot struct, at two scales and with draws that overwrite their own textures;
// the second draws one large triangle per weight set. Renderer switches are global state, so they
// are put back after use.
uint16_t g_vram[1024 * 512];

// About one word in eight becomes 0, which the PlayStation GPU treats as a transparent texel. The
// low three bits make that choice and the stored value comes from bit 8 upward, so the two do not
// influence each other.
void fill_vram(uint32_t seed) {
    std::mt19937 rng(seed);
    for (auto& p : g_vram) {
        const uint32_t r = rng();
        p = (r & 7) == 0 ? 0 : static_cast<uint16_t>(r >> 8);
    }
}

// Both ends are included: coord(rng, -40, 700) picks among 741 values. hi must not be below lo.
int coord(std::mt19937& rng, int lo, int hi) {
    return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1));
}

// Three draws in eight give a tiny or small weight, 1e-13 being under the renderer's 1e-12 floor.
// The rest lie between 0.05 and about 4.05.
float weight(std::mt19937& rng) {
    switch (rng() % 8) {
        case 0:
            return 1e-13f;
        case 1:
            return 1e-7f;
        case 2:
            return 0.001f;
        default:
            return 0.05f + static_cast<float>(rng() % 1000) / 250.0f;
    }
}

// Textured triangles with random weights, depth, modulation, blending and
// texture window; pages and CLUTs on rows 256 and below, under the draw
// area, unless `overlap` lets the draw reach them.
void draw_scene(uint32_t seed, int count, bool overlap) {
    // Everything drawn follows from the seed, so a second call with the same arguments repeats the
    // same triangles and state.
    std::mt19937 rng(seed);
    for (int i = 0; i < count; ++i) {
        sw_set_semi_transparency(rng() % 2, static_cast<int>(rng() % 4));
        sw_set_mask_bits(rng() % 3 == 0, rng() % 3 == 0);
        sw_set_texture_window(rng() % 4 == 0 ? rng() & 0xFFFFF : 0);
        if (rng() % 3 == 0)
            sw_set_color_modulation(128, 128, 128, rng() % 2 == 0);
        else
            sw_set_color_modulation(static_cast<int>(rng() & 255), static_cast<int>(rng() & 255),
                                    static_cast<int>(rng() & 255), 0);
        // Vertices can reach row 370 (250 + 120). Stopping at row 255 keeps the texels and CLUTs
        // below intact; with overlap, later triangles sample what earlier ones drew.
        sw_set_draw_area(0, 0, 1023, overlap ? 511 : 255);
        const int x0 = coord(rng, -40, 700), y0 = coord(rng, -20, 250);
        const int x1 = x0 + coord(rng, -150, 150), y1 = y0 + coord(rng, -120, 120);
        const int x2 = x0 + coord(rng, -150, 150), y2 = y0 + coord(rng, -120, 120);
        // About one coordinate in sixteen may fall outside 0 to 255, to exercise wrapping.
        auto uvc = [&] { return rng() % 16 == 0 ? coord(rng, -600, 600) : coord(rng, 0, 255); };
        const int depth = static_cast<int>(rng() % 3);
        // Bit 4 puts the page at row 256, the low four bits choose its column in steps of 64, and
        // bits 7 and 8 hold the depth.
        const uint16_t page = static_cast<uint16_t>((depth << 7) | (1u << 4) | (rng() & 15));
        const uint16_t clut_x = static_cast<uint16_t>((rng() & 63) * 16);
        const uint16_t clut_y = static_cast<uint16_t>(overlap ? rng() & 511 : 256 + (rng() & 255));
        sw_set_perspective_triangle(1, weight(rng), weight(rng), weight(rng));
        if (rng() % 2)
            sw_draw_textured_triangle(x0, y0, uvc(), uvc(), x1, y1, uvc(), uvc(), x2, y2, uvc(), uvc(),
                                      clut_x, clut_y, page);
        else
            sw_draw_shaded_textured_triangle(x0, y0, uvc(), uvc(), rng(), x1, y1, uvc(), uvc(), rng(), x2, y2,
                                             uvc(), uvc(), rng(), clut_x, clut_y, page, rng() % 4 == 0);
    }
    sw_set_semi_transparency(0, 0);
    sw_set_mask_bits(0, 0);
    sw_set_texture_window(0);
    sw_set_color_modulation(128, 128, 128, 0);
    sw_set_draw_area(0, 0, 1023, 511);
}

struct Frame {
    std::vector<uint16_t> vram, hr;
    int before = 0, after = 0;  // perspective weight sets accepted
};

Frame draw(uint32_t seed, int count, int scale, bool reference, bool wide, bool overlap) {
    sw_set_wide_rows(wide);
    sw_renderer_set_scale(scale);
    // The test recomputes this same seed to get the starting picture back, so both places must
    // change together.
    fill_vram(seed * 3 + 1);
    sw_renderer_init(g_vram);
    sw_set_faithful_authority(0);
    sw_set_reference_paths(reference);
    Frame f;
    f.before = sw_perspective_triangle_count();
    draw_scene(seed, count, overlap);
    f.after = sw_perspective_triangle_count();
    sw_set_reference_paths(0);
    f.vram.assign(g_vram, g_vram + 1024 * 512);
    int w = 0, h = 0;
    const uint16_t* hr = sw_hires_buffer(&w, &h);
    // At scale 1 this stays empty, and two empty buffers compare as equal.
    if (hr && scale > 1) f.hr.assign(hr, hr + size_t(w) * h);
    sw_renderer_set_scale(1);
    sw_set_wide_rows(1);
    return f;
}

// Returns -1 for identical buffers. If one is only a prefix of the other, the shorter length is
// returned, so a missing buffer against a full one gives 0 and not a match.
long first_diff(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

TEST(PgxpPerspectiveSpans, span_rows_match_the_per_pixel_code) {
    struct Case {
        const char* what;
        int scale;
        bool overlap;
    } cases[] = {{"1x", 1, false},
                 {"2x with its high-resolution buffer", 2, false},
                 {"1x, drawing over its own texels and CLUTs", 1, true}};
    for (const Case& c : cases)
        for (uint32_t seed : {11u, 12u}) {
            const Frame ref = draw(seed, 150, c.scale, true, true, c.overlap);
            ASSERT_EQ(ref.after - ref.before, 150) << "every triangle took its weights";
            fill_vram(seed * 3 + 1);
            // Without this check, two passes that drew nothing would agree and the test would
            // pass.
            ASSERT_NE(first_diff(ref.vram, std::vector<uint16_t>(g_vram, g_vram + 1024 * 512)), -1)
                << "the triangles drew";
            for (bool wide : {false, true}) {
                SCOPED_TRACE(::testing::Message() << c.what << ", seed " << seed << ", wide " << wide);
                const Frame fast = draw(seed, 150, c.scale, false, wide, c.overlap);
                const long v = first_diff(fast.vram, ref.vram);
                // The index splits into column and row of a 1024-wide picture: 5000 is (904, 4).
                EXPECT_EQ(v, -1) << "VRAM pixel (" << (v & 1023) << ", " << (v >> 10) << ")";
                EXPECT_EQ(first_diff(fast.hr, ref.hr), -1) << "high-resolution buffer";
            }
        }
}

// Weights at and near the 1e-12 floor: pixels whose interpolated weight is
// not above it take the affine coordinate, the rest divide, within one row.
TEST(PgxpPerspectiveSpans, weights_near_the_floor_match_the_per_pixel_code) {
    // The set of three 1e-13 weights keeps the whole triangle under the floor, the last set runs
    // from about the floor to twice it, and 1, 0.5, 0.25 never comes near it.
    const float weights[][3] = {{1.0f, 1e-13f, 0.5f},    {1e-13f, 1.0f, 1.0f}, {1e-13f, 1e-13f, 1e-13f},
                                {2.0f, 1e-7f, 3.0f},     {1.0f, 0.5f, 0.25f},  {4.0f, 0.01f, 0.02f},
                                {1e-12f, 2e-12f, 1e-12f}};
    for (const auto& q : weights)
        for (int depth = 0; depth < 3; ++depth)
            for (bool wide : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "weights " << q[0] << " " << q[1] << " " << q[2]
                                                  << ", depth " << depth << ", wide " << wide);
                std::vector<uint16_t> out[2];
                const int before = sw_perspective_triangle_count();
                for (int ref = 0; ref < 2; ++ref) {
                    sw_set_wide_rows(wide);
                    // The previous pass drew into this array, so both need the fill to start
                    // alike.
                    fill_vram(5);
                    sw_renderer_init(g_vram);
                    sw_set_reference_paths(ref);
                    sw_set_perspective_triangle(1, q[0], q[1], q[2]);
                    // The triangle spans rows 10 to 240, clear of its page at row 256 and its CLUT
                    // at row 300, so it never changes its own source.
                    sw_draw_textured_triangle(10, 10, 0, 0, 500, 40, 255, 10, 60, 240, 30, 255, 0, 300,
                                              static_cast<uint16_t>((depth << 7) | (1u << 4) | 9));
                    sw_set_reference_paths(0);
                    out[ref].assign(g_vram, g_vram + 1024 * 512);
                }
                sw_set_wide_rows(1);
                EXPECT_EQ(sw_perspective_triangle_count() - before, 2) << "both draws took the weights";
                const long v = first_diff(out[0], out[1]);
                EXPECT_EQ(v, -1) << "pixel (" << (v & 1023) << ", " << (v >> 10) << ")";
            }
}

}  // namespace
