// The textured program's filter modes on a real context (Mesa on a private
// Xvfb; skipped without Xvfb): one 15-bit texture magnified under nearest,
// bilinear, stable and edge-directed filtering, and minified with and
// without level-of-detail sampling, all as precise (3D) triangles at 2x,
// against a reviewed golden (tests/gl/golden; KARVO_UPDATE_GOLDENS=1
// rewrites it, look at it before keeping it). Each mode must change the
// picture; 2D triangles take the stable mode as nearest and never sample
// the level of detail.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gl_window_suite.h"
#include "render/gl/gpu_gl_renderer.h"
#include "support/e2e_harness.h"
#include "support/test_paths.h"

namespace {

constexpr int kScale = 2;
constexpr int kW = 256, kH = 96;  // the read-back area, native pixels
constexpr int kPageX = 512;
constexpr uint16_t kTpage15 = uint16_t((kPageX / 64) | (2 << 7));

uint16_t g_vram[1024 * 512];

uint16_t c15(int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); }

// 64 x 64 texels: 4-texel checks of yellow and blue with a red diagonal, a
// transparent column and a green ring (edges that run both ways and
// across), and one-texel checks on the right half that alias when shrunk.
constexpr int kTex = 64;
std::vector<uint16_t> texture() {
    std::vector<uint16_t> t(kTex * kTex);
    for (int y = 0; y < kTex; ++y)
        for (int x = 0; x < kTex; ++x) {
            const int check = x < 32 ? ((x >> 2) ^ (y >> 2)) & 1 : (x ^ y) & 1;
            uint16_t c = check ? c15(31, 28, 4) : c15(2, 6, 24);
            const int dx = x - 16, dy = y - 16;
            if (dx * dx + dy * dy >= 64 && dx * dx + dy * dy < 100) c = c15(4, 30, 8);
            if (x == y) c = c15(31, 0, 0);
            if (x == 23) c = 0;  // transparent
            t[size_t(y) * kTex + size_t(x)] = c;
        }
    return t;
}

struct Quad {
    int x, y, size;  // native destination square
    int u0, v0, texels;
    int filter;
    bool lod, precise;
};

void draw_quad(const Quad& q) {
    GL_BACKEND.set_texture_filter(q.filter);
    gl_renderer_set_texture_lod(q.lod ? 1 : 0, 4);
    const int x0 = q.x, y0 = q.y, x1 = q.x + q.size, y1 = q.y + q.size;
    const int u0 = q.u0, v0 = q.v0, u1 = q.u0 + q.texels, v1 = q.v0 + q.texels;
    const int tris[2][3][4] = {{{x0, y0, u0, v0}, {x1, y0, u1, v0}, {x0, y1, u0, v1}},
                               {{x1, y0, u1, v0}, {x0, y1, u0, v1}, {x1, y1, u1, v1}}};
    for (const auto& t : tris) {
        if (q.precise)
            GL_BACKEND.set_precise_triangle(1, t[0][0] << 16, t[0][1] << 16, t[1][0] << 16, t[1][1] << 16,
                                            t[2][0] << 16, t[2][1] << 16);
        GL_BACKEND.draw_textured_triangle(t[0][0], t[0][1], t[0][2], t[0][3], t[1][0], t[1][1], t[1][2], t[1][3],
                                          t[2][0], t[2][1], t[2][2], t[2][3], 0, 0, kTpage15);
    }
    gl_renderer_set_texture_lod(0, 1);
    GL_BACKEND.set_texture_filter(0);
}

// Magnified: texels 2..14 over 48 pixels (4x, 8x on the 2x surface).
Quad magnified(int slot, int filter, bool precise) { return {8 + slot * 60, 4, 48, 2, 2, 12, filter, false, precise}; }
// Minified: all 64 texels over 16 pixels (two texels a pixel on the 2x surface).
Quad minified(int slot, int filter, bool lod, bool precise) {
    return {8 + slot * 24, 64, 16, 0, 0, kTex, filter, lod, precise};
}

class GlTextureFilter : public karvo_gl::GlWindowSuite {
protected:
    static void SetUpTestSuite() {
        open_window("640x480x24", 600, "karvo gl texture filter test", 64, 64,
                    psdl::kWindowOpenGL | psdl::kWindowHidden);
    }
    static void TearDownTestSuite() { close_window(); }
    // The quads drawn on a fresh 2x pipeline; the full-size picture of the area.
    std::vector<uint32_t> draw(const std::vector<Quad>& quads) {
        std::memset(g_vram, 0, sizeof g_vram);
        GL_BACKEND.init(g_vram);
        GL_BACKEND.set_scale(kScale);
        GL_BACKEND.set_draw_area(0, 0, 1023, 511);
        GL_BACKEND.set_draw_offset(0, 0);
        GL_BACKEND.set_mask_bits(0, 0);
        GL_BACKEND.set_semi_transparency(0, 0);
        GL_BACKEND.set_texture_window(0);
        GL_BACKEND.set_color_modulation(128, 128, 128, 1);
        GL_BACKEND.set_texture_filter(0);
        testing::internal::CaptureStdout();
        const int ok = gl_renderer_init_context(win_);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, 1) << log;
        const std::vector<uint16_t> tex = texture();
        GL_BACKEND.vram_transfer_in(kPageX, 0, kTex, kTex, tex.data());
        GL_BACKEND.fill_rect(0, 0, kW, kH, c15(12, 12, 12));
        for (const Quad& q : quads) draw_quad(q);
        std::vector<uint32_t> pic(size_t(kW * kScale) * size_t(kH * kScale));
        int32_t w = 0, h = 0;
        EXPECT_EQ(gl_renderer_read_display_hires(0, 0, kW, kH, pic.data(), int32_t(pic.size()), &w, &h),
                  int(pic.size()));
        EXPECT_EQ(w, kW * kScale);
        EXPECT_EQ(h, kH * kScale);
        gl_renderer_shutdown();
        return pic;
    }
    // The full-size pixels of a quad's square, row by row.
    static std::vector<uint32_t> block(const std::vector<uint32_t>& pic, const Quad& q) {
        std::vector<uint32_t> out;
        for (int y = q.y * kScale; y < (q.y + q.size) * kScale; ++y)
            for (int x = q.x * kScale; x < (q.x + q.size) * kScale; ++x) out.push_back(pic[size_t(y) * kW * kScale + size_t(x)]);
        return out;
    }
    std::unique_ptr<karvo_test::X11LeakPause> pause_;
};

TEST_F(GlTextureFilter, every_filter_mode_and_lod_sampling_match_the_golden_and_differ) {
    const std::vector<Quad> quads = {
        magnified(0, 0, true),        magnified(1, 1, true),        magnified(2, 2, true),
        magnified(3, 3, true),        minified(0, 0, false, true),  minified(1, 0, true, true),
        minified(2, 1, false, true),  minified(3, 1, true, true),   minified(4, 2, true, true),
    };
    const std::vector<uint32_t> pic = draw(quads);
    karvo_e2e::Frame f;
    f.width = kW * kScale;
    f.height = kH * kScale;
    f.rgb.resize(pic.size() * 3);
    for (size_t i = 0; i < pic.size(); ++i) {
        f.rgb[i * 3 + 0] = uint8_t(pic[i] >> 16);
        f.rgb[i * 3 + 1] = uint8_t(pic[i] >> 8);
        f.rgb[i * 3 + 2] = uint8_t(pic[i]);
    }
    EXPECT_EQ(karvo_e2e::check_golden(f, karvo_test::source_dir() / "tests/gl/golden", "texture_filter_modes_2x",
                                      karvo_test::binary_dir() / "golden_failures"),
              "");
    // Each magnified mode draws its own picture.
    std::vector<std::vector<uint32_t>> mag;
    for (int i = 0; i < 4; ++i) mag.push_back(block(pic, quads[size_t(i)]));
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b) EXPECT_NE(mag[size_t(a)], mag[size_t(b)]) << "modes " << a << " and " << b;
    // Level-of-detail sampling changes the minified pictures.
    EXPECT_NE(block(pic, quads[4]), block(pic, quads[5])) << "nearest, LOD off and on";
    EXPECT_NE(block(pic, quads[6]), block(pic, quads[7])) << "bilinear, LOD off and on";
}

// A 2D triangle draws the stable mode as nearest and ignores LOD sampling:
// the same squares as precise triangles of mode 0 without LOD.
TEST_F(GlTextureFilter, flat_triangles_take_stable_as_nearest_and_skip_lod) {
    const std::vector<uint32_t> precise = draw({magnified(0, 0, true), minified(0, 0, false, true)});
    const std::vector<uint32_t> flat = draw({magnified(0, 2, false), minified(0, 0, true, false)});
    EXPECT_EQ(block(precise, magnified(0, 0, true)), block(flat, magnified(0, 2, false)));
    EXPECT_EQ(block(precise, minified(0, 0, false, true)), block(flat, minified(0, 0, true, false)));
    // The edge-directed mode still applies in 2D.
    const std::vector<uint32_t> edge = draw({magnified(0, 3, false)});
    EXPECT_NE(block(precise, magnified(0, 0, true)), block(edge, magnified(0, 3, false)));
}

}  // namespace
