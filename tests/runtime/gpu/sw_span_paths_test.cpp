// Software rasterizer whole-span paths against the per-pixel reference: the
// same pseudo-random primitives and drawing state drawn both ways over the
// same VRAM must leave VRAM, the high-resolution buffer and the dirty rows
// identical, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/gpu/gpu_sw_renderer.h"
#include "runtime/gpu/gpu_vram_dirty.h"

namespace {

uint16_t g_vram_a[1024 * 512];

// Texel-like VRAM: about one pixel in eight is 0 (transparent), about half
// have bit 15 set (blended, mask-protected).
void fill_vram(uint32_t seed) {
    std::mt19937 rng(seed);
    for (auto& p : g_vram_a) {
        uint32_t r = rng();
        p = (r & 7) == 0 ? 0 : static_cast<uint16_t>(r >> 8);
    }
}

int coord(std::mt19937& rng, int lo, int hi) {
    return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1));
}

// Vertex coordinates: mostly on screen, sometimes far outside so that
// spans are clipped on the left and interpolants run over wide spans.
int vx(std::mt19937& rng) {
    uint32_t k = rng() % 16;
    if (k == 0) return coord(rng, -40000, 40000);
    if (k == 1) return coord(rng, -300, 0);
    return coord(rng, -20, 1040);
}
int vy(std::mt19937& rng) {
    return rng() % 16 == 0 ? coord(rng, -30000, 30000) : coord(rng, -20, 530);
}

void random_state(std::mt19937& rng) {
    sw_set_semi_transparency(rng() % 2, static_cast<int>(rng() % 4));
    sw_set_mask_bits(rng() % 3 == 0, rng() % 3 == 0);
    sw_set_texture_window(rng() % 3 == 0 ? rng() & 0xFFFFF : 0);
    int mod = static_cast<int>(rng() % 3);
    if (mod == 0)
        sw_set_color_modulation(128, 128, 128, rng() % 4 == 0);
    else
        sw_set_color_modulation(static_cast<int>(rng() & 255), static_cast<int>(rng() & 255),
                                static_cast<int>(rng() & 255), rng() % 4 == 0);
    if (rng() % 4 == 0) {
        int l = coord(rng, 0, 700), t = coord(rng, 0, 300);
        sw_set_draw_area(l, t, coord(rng, l, 1023), coord(rng, t, 511));
    } else {
        sw_set_draw_area(0, 0, 1023, 511);
    }
}

// One primitive; sizes kept moderate so the reference stays quick.
void random_primitive(std::mt19937& rng) {
    int kind = static_cast<int>(rng() % 6);
    int x0 = vx(rng), y0 = vy(rng);
    auto near = [&](int c, int r) {
        return rng() % 8 == 0 ? coord(rng, c - 4 * r, c + 4 * r) : coord(rng, c - r, c + r);
    };
    int x1 = near(x0, 60), y1 = near(y0, 60), x2 = near(x0, 60), y2 = near(y0, 60);
    auto colour = [&] { return static_cast<uint16_t>(rng()); };
    auto uvc = [&] { return rng() % 16 == 0 ? coord(rng, -600, 600) : coord(rng, 0, 255); };
    // Pages and CLUTs anywhere, including the wrap at column 1023 and
    // places the primitive draws over.
    uint16_t page = static_cast<uint16_t>(rng() & 0x1FF);
    uint16_t clut_x = static_cast<uint16_t>(rng() % 4 == 0 ? coord(rng, 1000, 1023) : (rng() & 63) * 16);
    uint16_t clut_y = static_cast<uint16_t>(rng() & 511);
    switch (kind) {
        case 0:
            sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour());
            break;
        case 1:
            sw_draw_gouraud_triangle(x0, y0, colour(), x1, y1, colour(), x2, y2, colour());
            break;
        case 2:
            sw_draw_textured_triangle(x0, y0, uvc(), uvc(), x1, y1, uvc(), uvc(), x2, y2, uvc(), uvc(),
                                      clut_x, clut_y, page);
            break;
        case 3:
            sw_draw_shaded_textured_triangle(x0, y0, uvc(), uvc(), rng(), x1, y1, uvc(), uvc(), rng(), x2, y2,
                                             uvc(), uvc(), rng(), clut_x, clut_y, page, rng() % 4 == 0);
            break;
        case 4:
            sw_draw_flat_rect(x0, y0, coord(rng, -2, 300), coord(rng, -2, 80), colour());
            break;
        default:
            sw_draw_textured_rect(x0, y0, coord(rng, -2, 300), coord(rng, -2, 80), uvc(), uvc(), clut_x,
                                  clut_y, page);
            break;
    }
}

void draw_scene(uint32_t seed, int count) {
    std::mt19937 rng(seed);
    for (int i = 0; i < count; ++i) {
        random_state(rng);
        random_primitive(rng);
    }
}

struct Result {
    std::vector<uint16_t> vram, hr;
    std::vector<uint64_t> dirty;
};

// wide: whether the span paths may use eight-lane arithmetic (where the
// CPU has it).
Result run(uint32_t seed, int count, int scale, int reference, int wide = 1) {
    sw_set_wide_rows(wide);
    sw_renderer_set_scale(scale);
    fill_vram(seed * 7 + 1);
    sw_renderer_init(g_vram_a);
    sw_set_faithful_authority(0);
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    sw_set_reference_paths(reference);
    draw_scene(seed, count);
    sw_set_reference_paths(0);
    Result r;
    r.vram.assign(g_vram_a, g_vram_a + 1024 * 512);
    int w = 0, h = 0;
    const uint16_t* hr = sw_hires_buffer(&w, &h);
    if (hr && scale > 1) r.hr.assign(hr, hr + size_t(w) * h);
    const uint64_t* m = gpu_vram_dirty_mask();
    r.dirty.assign(m, m + 8);
    gpu_vram_dirty_set_tracking(0);
    sw_renderer_set_scale(1);
    sw_set_wide_rows(1);
    return r;
}

// First differing index or -1.
long first_diff(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

// One draw over VRAM filled from seed, through the span paths and the
// per-pixel reference: the first differing word or -1.
template <class Draw>
long diff_paths(uint32_t seed, Draw draw, int wide = 1) {
    std::vector<uint16_t> out[2];
    sw_set_wide_rows(wide);
    for (int ref = 0; ref < 2; ++ref) {
        fill_vram(seed);
        sw_renderer_init(g_vram_a);
        sw_set_reference_paths(ref);
        draw();
        sw_set_reference_paths(0);
        out[ref].assign(g_vram_a, g_vram_a + 1024 * 512);
    }
    sw_set_wide_rows(1);
    return first_diff(out[0], out[1]);
}

// VRAM like a font page: runs of eight and more transparent texels
// between short runs of opaque and blended ones.
void fill_vram_sparse(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 1024 * 512; i += 4) {
        const bool empty = rng() % 4 != 0;
        for (int j = 0; j < 4; ++j) g_vram_a[i + j] = empty ? 0 : static_cast<uint16_t>(rng() | 1);
    }
}

// Glyph-like textures, whose groups of eight texels are often all
// transparent, through every textured path (one-group sprite rows, wider
// sprite rows, magnified boxes, triangles of 15- and 4-bit texels), per
// blend mode, mask setting and modulation; every draw lies clear of the
// texels it reads.
TEST(SwSpanPaths, textures_with_empty_runs_match_the_reference) {
    struct State {
        int semi, mode, set, check, r, g, b;
    } states[] = {{0, 0, 0, 0, 128, 128, 128}, {0, 0, 0, 0, 200, 90, 40}, {1, 0, 0, 0, 128, 128, 128},
                  {1, 1, 1, 1, 60, 250, 130}, {0, 0, 1, 1, 90, 100, 110}};
    const uint16_t page15 = (2 << 7) | (1 << 4) | 3, page4 = (1 << 4) | 2;
    for (const auto& st : states)
        for (int wide : {0, 1}) {
            std::vector<uint16_t> out[2];
            sw_set_wide_rows(wide);
            for (int ref = 0; ref < 2; ++ref) {
                fill_vram_sparse(91);
                sw_renderer_init(g_vram_a);
                sw_set_reference_paths(ref);
                sw_set_semi_transparency(st.semi, st.mode);
                sw_set_mask_bits(st.set, st.check);
                sw_set_color_modulation(st.r, st.g, st.b, 0);
                for (int k = 0; k < 24; ++k) {
                    sw_draw_textured_rect(3 + 9 * k, 10, 8, 8, 8 * k, 4 * k, 0, 0, page15);
                    sw_draw_textured_rect(5, 30 + 9 * k, 40, 8, 3 * k, 5 * k, 0, 0, page15);
                    sw_draw_textured_rect_scaled(60 + 33 * (k % 12), 100 + 33 * (k / 12), 32, 32, 8 * k, 8,
                                                 8 * k + 8, 16, 0, 0, page15);
                }
                sw_draw_textured_triangle(60, 30, 0, 0, 500, 40, 200, 10, 90, 240, 30, 230, 0, 0, page15);
                sw_draw_shaded_textured_triangle(520, 30, 0, 0, 0x80FF40, 900, 60, 250, 20, 0x2040FF, 600, 240,
                                                 10, 250, 0x808080, 0, 500, page15, 0);
                sw_draw_textured_triangle(600, 330, 0, 0, 1000, 340, 250, 10, 630, 500, 30, 250, 0, 500, page4);
                sw_set_reference_paths(0);
                out[ref].assign(g_vram_a, g_vram_a + 1024 * 512);
            }
            sw_set_wide_rows(1);
            sw_set_semi_transparency(0, 0);
            sw_set_mask_bits(0, 0);
            sw_set_color_modulation(128, 128, 128, 0);
            const long i = first_diff(out[0], out[1]);
            EXPECT_EQ(i, -1) << "state " << (&st - states) << " wide " << wide << " pixel (" << (i & 1023) << ", "
                             << (i >> 10) << ")";
        }
}

TEST(SwSpanPaths, random_primitives_match_the_per_pixel_reference_in_vram) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        Result ref = run(seed, 300, 1, 1);
        for (int wide : {0, 1}) {
            Result fast = run(seed, 300, 1, 0, wide);
            long i = first_diff(fast.vram, ref.vram);
            EXPECT_EQ(i, -1) << "seed " << seed << " wide " << wide << " pixel (" << (i & 1023) << ", "
                             << (i >> 10) << ")";
            EXPECT_EQ(fast.dirty, ref.dirty) << "seed " << seed << " wide " << wide;
        }
    }
}

TEST(SwSpanPaths, random_primitives_match_the_reference_in_the_high_resolution_buffer) {
    for (int scale : {2, 3}) {
        Result fast = run(9, 100, scale, 0), ref = run(9, 100, scale, 1);
        EXPECT_EQ(first_diff(fast.vram, ref.vram), -1) << "scale " << scale;
        long i = first_diff(fast.hr, ref.hr);
        EXPECT_EQ(i, -1) << "scale " << scale << " pixel (" << (i % (1024 * scale)) << ", "
                         << (i / (1024 * scale)) << ")";
    }
}

// Scaled boxes (stretched and shrunk, mirrored texel boxes, every depth,
// pages and CLUTs anywhere, some over the box itself) through the row path
// and the per-pixel code, at 1x and 2x.
TEST(SwSpanPaths, random_scaled_rectangles_match_the_reference) {
    auto scene = [](uint32_t seed) {
        std::mt19937 rng(seed);
        for (int i = 0; i < 120; ++i) {
            random_state(rng);
            const int x = vx(rng), y = vy(rng), w = coord(rng, -2, 400), h = coord(rng, -2, 120);
            const int u0 = coord(rng, -40, 300), v0 = coord(rng, -40, 300);
            const int u1 = u0 + coord(rng, -120, 260), v1 = v0 + coord(rng, -120, 260);
            const uint16_t page = static_cast<uint16_t>(rng() & 0x1FF);
            const uint16_t clut_x = static_cast<uint16_t>((rng() & 63) * 16), clut_y = static_cast<uint16_t>(rng() & 511);
            sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page);
        }
    };
    for (int scale : {1, 2}) {
        for (uint32_t seed : {11u, 12u, 13u}) {
            Result out[2];
            for (int ref = 0; ref < 2; ++ref) {
                sw_renderer_set_scale(scale);
                fill_vram(seed);
                sw_renderer_init(g_vram_a);
                sw_set_faithful_authority(0);
                gpu_vram_dirty_set_tracking(1);
                gpu_vram_dirty_clear();
                sw_set_reference_paths(ref);
                scene(seed);
                sw_set_reference_paths(0);
                out[ref].vram.assign(g_vram_a, g_vram_a + 1024 * 512);
                int hw = 0, hh = 0;
                const uint16_t* hr = sw_hires_buffer(&hw, &hh);
                if (hr && scale > 1) out[ref].hr.assign(hr, hr + size_t(hw) * hh);
                const uint64_t* m = gpu_vram_dirty_mask();
                out[ref].dirty.assign(m, m + 8);
                gpu_vram_dirty_set_tracking(0);
                sw_renderer_set_scale(1);
            }
            long i = first_diff(out[0].vram, out[1].vram);
            EXPECT_EQ(i, -1) << "scale " << scale << " seed " << seed << " pixel (" << (i & 1023) << ", " << (i >> 10)
                             << ")";
            EXPECT_EQ(first_diff(out[0].hr, out[1].hr), -1) << "scale " << scale << " seed " << seed;
            EXPECT_EQ(out[0].dirty, out[1].dirty) << "scale " << scale << " seed " << seed;
        }
    }
}

// A sprite and a triangle drawn over their own texture page and CLUT read
// what they have already written; the span paths must hand those to the
// per-pixel code.
TEST(SwSpanPaths, draws_over_their_own_texels_and_clut_match_the_reference) {
    struct Case {
        const char* what;
        void (*draw)();
    } cases[] = {
        {"sprite over its page, 15-bit", [] { sw_draw_textured_rect(0, 0, 64, 8, 1, 0, 0, 0, 2 << 7); }},
        {"sprite over its CLUT, 4-bit", [] { sw_draw_textured_rect(0, 100, 40, 4, 0, 0, 8, 101, 4); }},
        {"triangle over its page, 8-bit",
         [] { sw_draw_textured_triangle(0, 0, 3, 0, 120, 0, 200, 1, 0, 40, 5, 90, 0, 300, 1 << 7); }},
        {"semi sprite over its page",
         [] {
             sw_set_semi_transparency(1, 0);
             sw_draw_textured_rect(5, 3, 200, 6, 0, 1, 0, 0, 2 << 7);
         }},
    };
    for (const auto& c : cases) EXPECT_EQ(diff_paths(77, c.draw), -1) << c.what;
}

// Triangles whose rows read the texel `shift` columns beside each pixel in
// the same VRAM row, per depth (the 15-bit page at 832 wraps to columns
// 0-63; u can run past 255), with and without a window and blending: the
// per-pixel code reads texels to the left after overwriting them, so a draw
// whose texel range meets what it writes must be left to it.
TEST(SwSpanPaths, triangles_reading_texels_beside_their_own_pixels_match_the_reference) {
    struct Case {
        const char* what;
        uint16_t page;
        int u_per_px, u_at_0;  // u = u_per_px * (x + shift) + u_at_0
        int x0, x1;            // columns drawn
    } cases[] = {
        {"4-bit", 0, 4, 0, 8, 60},
        {"8-bit", 1 << 7, 2, 0, 8, 120},
        {"15-bit, wrapped page", (2 << 7) | 13, 1, 192, 8, 60},
        {"15-bit, u across 256", (2 << 7) | 1, 1, 192, 40, 100},
    };
    for (const auto& c : cases)
        for (int window = 0; window < 2; ++window)
            for (int semi = 0; semi < 2; ++semi)
                for (int shift : {-70, -8, -3, -1, 0, 1, 4, 70}) {
                    int ua = c.u_per_px * (c.x0 + shift) + c.u_at_0;
                    int ub = c.u_per_px * (c.x1 + shift) + c.u_at_0;
                    long i = diff_paths(41, [&] {
                        sw_set_texture_window(window ? 0x1F : 0);
                        sw_set_semi_transparency(semi, 1);
                        sw_draw_textured_triangle(c.x0, 0, ua, 0, c.x1, 0, ub, 0, c.x0, 24, ua, 24, 0, 480,
                                                  c.page);
                        sw_set_semi_transparency(0, 0);
                        sw_set_texture_window(0);
                    });
                    EXPECT_EQ(i, -1) << c.what << " window " << window << " semi " << semi << " shift "
                                     << shift << " pixel (" << (i & 1023) << ", " << (i >> 10) << ")";
                }
}

// Gouraud rows of every width from about 2100 pixels down to 1, with
// channels running across their full range both ways, per blend mode and
// mask setting: row widths cross every change of interpolation method.
TEST(SwSpanPaths, gouraud_rows_of_every_width_match_the_reference) {
    struct Case {
        int semi, mode, set, check;
    } cases[] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 1}, {1, 2, 1, 0}, {1, 3, 0, 0}, {0, 0, 1, 1}};
    for (const auto& c : cases) {
        long i = diff_paths(31, [&] {
            sw_set_semi_transparency(c.semi, c.mode);
            sw_set_mask_bits(c.set, c.check);
            sw_draw_gouraud_triangle(-1100, 0, 0x001F, 1000, 0, 0x7C00, -50, 520, 0x03E0);
            sw_draw_gouraud_triangle(1023, 3, 0x7FFF, -1090, 5, 0x0000, 900, 511, 0x7C1F);
            sw_set_semi_transparency(0, 0);
            sw_set_mask_bits(0, 0);
        });
        EXPECT_EQ(i, -1) << "semi " << c.semi << " mode " << c.mode << " set " << c.set << " check "
                         << c.check << " pixel (" << (i & 1023) << ", " << (i >> 10) << ")";
    }
}

// Gouraud quads shaded only from top to bottom (each row one colour at both
// ends, as a title's backdrop), from 1 to 2100 pixels wide, and a triangle
// whose rows' ends differ, per blend mode and mask setting, with four- and
// eight-lane arithmetic.
TEST(SwSpanPaths, gouraud_rows_with_one_colour_at_both_ends_match_the_reference) {
    struct Case {
        int semi, mode, set, check;
    } cases[] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 1}, {1, 2, 1, 0}, {1, 3, 0, 0}, {0, 0, 1, 1}};
    const int widths[] = {1, 2, 7, 8, 9, 15, 16, 17, 47, 48, 49, 320, 1030, 2100};
    for (const auto& c : cases)
        for (int wide : {0, 1}) {
            long i = diff_paths(
                37,
                [&] {
                    sw_set_semi_transparency(c.semi, c.mode);
                    sw_set_mask_bits(c.set, c.check);
                    int y = 0;
                    for (int w : widths) {
                        const int x = w > 1000 ? -40 : 3;
                        const uint16_t top = static_cast<uint16_t>(0x7C1F ^ (w * 0x0421)), bottom = 0x03E0;
                        sw_draw_gouraud_triangle(x, y, top, x + w, y, top, x, y + 30, bottom);
                        sw_draw_gouraud_triangle(x + w, y, top, x, y + 30, bottom, x + w, y + 30, bottom);
                        y += 34;
                    }
                    // Ends that differ, closer row by row.
                    sw_draw_gouraud_triangle(5, y, 0x001F, 200, y, 0x7C00, 5, y + 20, 0x03E0);
                    sw_set_semi_transparency(0, 0);
                    sw_set_mask_bits(0, 0);
                },
                wide);
            EXPECT_EQ(i, -1) << "semi " << c.semi << " mode " << c.mode << " set " << c.set << " check "
                             << c.check << " wide " << wide << " pixel (" << (i & 1023) << ", " << (i >> 10)
                             << ")";
        }
}

// Triangles of every size class, each with rows from its full width down to
// a pixel: those 64 pixels wide or less take the eight-pixel loops that read
// every group, wider ones choose a loop per row (flat runs past 16 pixels,
// gouraud rows past 32 and textured rows past 64 take the sixteen-pixel
// loops and the stores without reads), so the widths sit on both sides of
// each of those lengths. Per kind, blend mode and mask setting (mask check
// off is where the stores skip their reads), with four- and eight-lane
// arithmetic, against the per-pixel reference.
TEST(SwSpanPaths, triangles_of_every_size_class_match_the_reference) {
    struct Kind {
        const char* what;
        int kind;       // 0 flat, 1 gouraud, 2 textured, 3 shaded textured
        uint16_t page;  // at column 768, clear of every pixel drawn
        int r, g, b;    // uniform modulation
    } kinds[] = {{"flat", 0, 0, 128, 128, 128},
                 {"gouraud", 1, 0, 128, 128, 128},
                 {"4-bit", 2, 12, 128, 128, 128},
                 {"8-bit tinted", 2, (1 << 7) | 12, 200, 90, 40},
                 {"15-bit", 2, (2 << 7) | 12, 128, 128, 128},
                 {"15-bit tinted", 2, (2 << 7) | 12, 60, 250, 130},
                 {"shaded 4-bit", 3, 12, 128, 128, 128}};
    struct State {
        int semi, mode, set, check;
    } states[] = {{0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0, 0, 1, 1},
                  {1, 0, 0, 0}, {1, 1, 0, 1}, {1, 2, 1, 0}, {1, 3, 0, 0}};
    const int widths[] = {7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 66, 100, 128, 129, 300, 640};
    for (const auto& k : kinds)
        for (const auto& s : states)
            for (int wide : {0, 1}) {
                long i = diff_paths(
                    97,
                    [&] {
                        sw_set_semi_transparency(s.semi, s.mode);
                        sw_set_mask_bits(s.set, s.check);
                        sw_set_color_modulation(k.r, k.g, k.b, 0);
                        int x = 2, y = 2;
                        for (int w : widths) {
                            const int h = std::min(2 * w, 100);
                            if (x + w > 700) x = 2, y += h + 4;
                            const int x1 = x + w, x2 = x + w / 3, y2 = y + h;
                            const uint16_t c = static_cast<uint16_t>(w * 0x0843);
                            if (k.kind == 0)
                                sw_draw_flat_triangle(x, y, x1, y, x2, y2, c);
                            else if (k.kind == 1)
                                sw_draw_gouraud_triangle(x, y, 0x001F, x1, y, c, x2, y2, 0x7C00);
                            else if (k.kind == 2)
                                sw_draw_textured_triangle(x, y, 3, 10, x1, y, 250, 40, x2, y2, 90, 240, 0,
                                                          500, k.page);
                            else
                                sw_draw_shaded_textured_triangle(x, y, 3, 10, 0x10F0FF, x1, y, 250, 40,
                                                                 0x00FF08, x2, y2, 90, 240, 0xF81020, 0, 500,
                                                                 k.page, 0);
                            x += w + 4;
                        }
                        sw_set_semi_transparency(0, 0);
                        sw_set_mask_bits(0, 0);
                        sw_set_color_modulation(128, 128, 128, 0);
                    },
                    wide);
                EXPECT_EQ(i, -1) << k.what << " semi " << s.semi << " mode " << s.mode << " set " << s.set
                                 << " check " << s.check << " wide " << wide << " pixel (" << (i & 1023)
                                 << ", " << (i >> 10) << ")";
            }
}

// Textured rows of every width from about 1500 pixels down to 1 (more than
// one texel batch, odd groups of four), per depth, modulation and blending,
// with four and eight lanes; u and v run past 255 and below 0, and the
// factors of the shaded draws cross the clamp at 31 nowhere but step often.
TEST(SwSpanPaths, textured_rows_of_every_width_match_the_reference) {
    struct Case {
        const char* what;
        int kind;  // 0 raw, 1 uniform factors, 2 vertex colours, 3 vertex colours raw
        int semi;
    } cases[] = {{"raw", 0, 0},    {"uniform", 1, 0},        {"uniform blended", 1, 1},
                 {"shaded", 2, 0}, {"shaded blended", 2, 1}, {"shaded raw", 3, 0}};
    // Pages and CLUT below the rows drawn (0-250), so that no draw reads its
    // own pixels.
    const uint16_t pages[] = {1 << 4, (1 << 7) | (1 << 4) | 2, (2 << 7) | (1 << 4) | 5};
    for (const auto& c : cases)
        for (int depth = 0; depth < 3; ++depth)
            for (int wide : {0, 1}) {
                long i = diff_paths(
                    57,
                    [&] {
                        sw_set_semi_transparency(c.semi, 0);
                        sw_set_color_modulation(c.kind == 1 ? 200 : 128, c.kind == 1 ? 90 : 128,
                                                c.kind == 1 ? 40 : 128, c.kind == 0);
                        if (c.kind >= 2) {
                            sw_draw_shaded_textured_triangle(-500, 0, -40, 300, 0x10F0FF, 1000, 2, 700, -90,
                                                             0x00FF08, 60, 250, 3, 5, 0xF81020, 0, 500,
                                                             pages[depth], c.kind == 3);
                        } else {
                            sw_draw_textured_triangle(-500, 0, -40, 300, 1000, 2, 700, -90, 60, 250, 3, 5, 0,
                                                      500, pages[depth]);
                        }
                        sw_set_semi_transparency(0, 0);
                        sw_set_color_modulation(128, 128, 128, 0);
                    },
                    wide);
                EXPECT_EQ(i, -1) << c.what << " depth " << depth << " wide " << wide << " pixel ("
                                 << (i & 1023) << ", " << (i >> 10) << ")";
            }
}

// 1:1 15-bit sprites, whose rows load their texels as they lie in VRAM,
// across every break of such a run: u past 255, the column past 1023 (page
// at 960), the last words of VRAM (texel row 511), clipped on the left, and
// a vertical window (a horizontal one takes the address path); each per
// blend mode, mask setting and modulation, at every width 1-40.
TEST(SwSpanPaths, straight_sprite_rows_match_the_reference) {
    struct Case {
        const char* what;
        uint16_t page;
        int u, v, x, window;
    } cases[] = {
        {"inside the page", (2 << 7) | (1 << 4) | 3, 10, 20, 5, 0},
        {"u across 256", (2 << 7) | (1 << 4) | 3, 240, 7, 0, 0},
        {"column across 1023", (2 << 7) | (1 << 4) | 15, 50, 9, 3, 0},
        {"u and column across", (2 << 7) | (1 << 4) | 15, 250, 30, 7, 0},
        {"last words of VRAM", (2 << 7) | (1 << 4) | 15, 43, 253, 1, 0},
        {"clipped on the left", (2 << 7) | (1 << 4) | 15, 30, 100, -13, 0},
        {"vertical window", (2 << 7) | (1 << 4) | 6, 20, 200, 2, (0x1C << 5) | (0x09 << 15)},
        {"horizontal window", (2 << 7) | (1 << 4) | 6, 20, 200, 2, 0x1C | (0x09 << 10)},
    };
    struct State {
        int semi, mode, set, check, r, g, b, raw;
    } states[] = {{0, 0, 0, 0, 128, 128, 128, 0}, {0, 0, 0, 0, 200, 90, 40, 0}, {0, 0, 0, 0, 200, 90, 40, 1},
                  {1, 0, 0, 0, 128, 128, 128, 0}, {1, 1, 0, 1, 255, 10, 128, 0}, {1, 2, 1, 0, 128, 128, 128, 0},
                  {1, 3, 1, 1, 60, 250, 130, 0},  {0, 0, 1, 1, 128, 128, 128, 1}};
    // Width w is drawn at rows 4w .. 4w + 2.
    for (const auto& c : cases)
        for (const auto& s : states) {
            long i = diff_paths(63, [&] {
                sw_set_texture_window(static_cast<uint32_t>(c.window));
                sw_set_semi_transparency(s.semi, s.mode);
                sw_set_mask_bits(s.set, s.check);
                sw_set_color_modulation(s.r, s.g, s.b, s.raw);
                for (int w = 1; w <= 40; ++w) sw_draw_textured_rect(c.x, 4 * w, w, 3, c.u, c.v, 0, 0, c.page);
                sw_set_texture_window(0);
                sw_set_semi_transparency(0, 0);
                sw_set_mask_bits(0, 0);
                sw_set_color_modulation(128, 128, 128, 0);
            });
            EXPECT_EQ(i, -1) << c.what << " state " << (&s - states) << " pixel (" << (i & 1023) << ", "
                             << (i >> 10) << ")";
        }
}

// Scaled 15-bit boxes magnified (as a title's zoomed sprites are), about
// 1:1 (a little shrunk at the widest) and mirrored, whose groups of eight pixels read few enough texels to
// be shuffled from one load, across u past 255, the column past 1023 and
// the last words of VRAM, each with and without modulation and blending,
// on targets as wide as the box and far wider than its texels.
TEST(SwSpanPaths, magnified_scaled_boxes_match_the_reference) {
    struct Case {
        const char* what;
        uint16_t page;
        int u0, v0, du, dv;  // texel box (u0, v0) .. (u0 + du, v0 + dv)
    } cases[] = {
        {"4x, inside the page", (2 << 7) | (1 << 4) | 3, 88, 32, 8, 8},
        {"3x, u across 256", (2 << 7) | (1 << 4) | 3, 250, 7, 12, 5},
        {"2x, column across 1023", (2 << 7) | (1 << 4) | 15, 58, 9, 11, 20},
        {"1:1, column across 1023", (2 << 7) | (1 << 4) | 15, 50, 9, 40, 3},
        {"about 1:1, inside the page", (2 << 7) | (1 << 4) | 3, 10, 20, 40, 3},
        {"mirrored, 5x", (2 << 7) | (1 << 4) | 6, 40, 60, -7, -9},
        {"last words of VRAM", (2 << 7) | (1 << 4) | 15, 58, 250, 5, 5},
    };
    struct State {
        int semi, mode, r, g, b;
    } states[] = {{0, 0, 128, 128, 128}, {0, 0, 200, 90, 40}, {1, 0, 128, 128, 128}, {1, 2, 60, 250, 130}};
    for (const auto& c : cases)
        for (const auto& s : states) {
            long i = diff_paths(71, [&] {
                sw_set_semi_transparency(s.semi, s.mode);
                sw_set_color_modulation(s.r, s.g, s.b, 0);
                for (int w = 1; w <= 45; w += 4)
                    sw_draw_textured_rect_scaled(w - 20, 4 * w, w, 6, c.u0, c.v0, c.u0 + c.du, c.v0 + c.dv, 0,
                                                 0, c.page);
                sw_set_semi_transparency(0, 0);
                sw_set_color_modulation(128, 128, 128, 0);
            });
            EXPECT_EQ(i, -1) << c.what << " state " << (&s - states) << " pixel (" << (i & 1023) << ", "
                             << (i >> 10) << ")";
        }
}

// Flat rows of every width 1-80 and some far wider, across the right edge
// of VRAM too, per blend mode and mask setting, with four- and eight-lane
// arithmetic (sixteen pixels a group where the CPU has AVX2).
TEST(SwSpanPaths, flat_rows_of_every_width_match_the_reference) {
    struct Case {
        int semi, mode, set, check;
        uint16_t colour;
    } cases[] = {{0, 0, 0, 0, 0x7C1F}, {0, 0, 0, 0, 0x83E0}, {1, 0, 0, 0, 0x7FFF}, {1, 1, 0, 1, 0x4210},
                 {1, 2, 1, 0, 0x1CE7}, {1, 3, 1, 1, 0x7FFF}, {0, 0, 1, 1, 0x0421}};
    for (const auto& c : cases)
        for (int wide : {0, 1}) {
            long i = diff_paths(
                83,
                [&] {
                    sw_set_semi_transparency(c.semi, c.mode);
                    sw_set_mask_bits(c.set, c.check);
                    for (int w = 1; w <= 80; ++w) sw_draw_flat_rect(w, 3 * w, w, 2, c.colour);
                    sw_draw_flat_rect(5, 130, 700, 3, c.colour);
                    sw_draw_flat_rect(1000 - 7, 140, 60, 3, c.colour);
                    sw_draw_flat_triangle(-30, 150, 1100, 160, 300, 260, c.colour);
                    sw_set_semi_transparency(0, 0);
                    sw_set_mask_bits(0, 0);
                },
                wide);
            EXPECT_EQ(i, -1) << "semi " << c.semi << " mode " << c.mode << " set " << c.set << " check "
                             << c.check << " wide " << wide << " pixel (" << (i & 1023) << ", " << (i >> 10)
                             << ")";
        }
}

// A flat rectangle over the whole of a wide surface at scale 4: rows of
// 36000 pixels, more lanes than a 16-bit count holds.
TEST(SwSpanPaths, rows_longer_than_32767_pixels_match_the_reference) {
    constexpr int kRow = 4 * 9000;
    std::vector<uint16_t> out[2];
    for (int ref = 0; ref < 2; ++ref) {
        sw_renderer_set_scale(4);
        fill_vram(3);
        sw_renderer_init(g_vram_a);
        sw_wide_configure(9000, 0);
        sw_wide_set_target(0);
        sw_set_reference_paths(ref);
        sw_set_semi_transparency(1, 1);
        sw_draw_flat_rect(0, 10, 9000, 3, 0x0421);
        sw_set_semi_transparency(0, 0);
        sw_draw_flat_rect(0, 20, 9000, 2, 0x7C1F);
        sw_set_reference_paths(0);
        int key = -1;
        const uint16_t* w = sw_wide_current(&key);
        ASSERT_NE(w, nullptr);
        out[ref].assign(w + size_t(kRow) * 40, w + size_t(kRow) * 88);
        EXPECT_EQ(out[ref][size_t(kRow) * (80 - 40) + kRow - 1], 0x7C1F);  // row 80, the last column
        sw_wide_configure(0, 0);
        sw_renderer_set_scale(1);
    }
    EXPECT_EQ(first_diff(out[0], out[1]), -1);
}

// VRAM copies (whole rows when nothing wraps or is protected) against a
// per-pixel model: each source row read before it is written, rows top to
// bottom, mask check and mask set per pixel.
TEST(SwSpanPaths, random_copies_match_a_per_pixel_model) {
    std::mt19937 rng(21);
    std::vector<uint16_t> model(1024 * 512);
    fill_vram(5);
    sw_renderer_init(g_vram_a);
    model.assign(g_vram_a, g_vram_a + 1024 * 512);
    for (int i = 0; i < 200; ++i) {
        int sx = coord(rng, 0, 1100), sy = coord(rng, 0, 600), dx = coord(rng, 0, 1100),
            dy = coord(rng, 0, 600);
        if (rng() % 2) dx = sx + coord(rng, -3, 3), dy = sy + coord(rng, -2, 2);  // overlapping
        int w = coord(rng, 1, 300), h = coord(rng, 1, 40);
        bool set = rng() % 3 == 0, check = rng() % 3 == 0;
        sw_set_mask_bits(set, check);
        sw_copy_rect(sx, sy, dx, dy, w, h);
        for (int n = 0; n < h; ++n) {
            uint16_t row[1024];
            for (int k = 0; k < w; ++k) row[k] = model[((sy + n) & 511) * 1024 + ((sx + k) & 1023)];
            for (int k = 0; k < w; ++k) {
                uint16_t& d = model[((dy + n) & 511) * 1024 + ((dx + k) & 1023)];
                if (check && (d & 0x8000)) continue;
                d = set ? static_cast<uint16_t>(row[k] | 0x8000) : row[k];
            }
        }
        if (i % 10 != 9) continue;
        std::vector<uint16_t> got(g_vram_a, g_vram_a + 1024 * 512);
        ASSERT_EQ(first_diff(got, model), -1) << "copies up to " << i;
    }
    sw_set_mask_bits(0, 0);
}

}  // namespace
