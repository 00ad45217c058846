// Shaded batches at 1x whose vertices all lie on whole pixels draw with the
// lean shading program; a neighbour in the same batch with a corner off the
// surface or with sub-pixel corners sends the whole batch to the full one.
// Both must leave the same words, in this process on a private Xvfb
// (skipped when Xvfb is not installed).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gl_window_suite.h"
#include "platform/sdl/psx_sdl.h"
#include "render/gl/frame_gen_gl.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "support/xvfb_display.h"

namespace {

uint16_t g_vram[1024 * 512];

class GlShadingTwin : public karvo_gl::GlWindowSuite {
protected:
    static void SetUpTestSuite() {
        open_window("640x480x24", 600, "karvo gl shading twin test", 64, 64, psdl::kWindowOpenGL | psdl::kWindowHidden);
    }
    static void TearDownTestSuite() { close_window(); }
    void start() {
        std::memset(g_vram, 0, sizeof g_vram);
        GL_BACKEND.init(g_vram);
        GL_BACKEND.set_scale(1);
        GL_BACKEND.set_draw_area(0, 0, 1023, 511);
        GL_BACKEND.set_draw_offset(0, 0);
        GL_BACKEND.set_mask_bits(0, 0);
        GL_BACKEND.set_semi_transparency(0, 0);
        testing::internal::CaptureStdout();
        const int r = gl_renderer_init_context(win_);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_EQ(r, 1) << log;
    }
};

enum class Neighbour { none, off_surface, sub_pixel };

// The drawn words of rows 0-255, columns 0-399: shaded triangles over a
// fill, some blended or with the mask bits, each followed by the neighbour
// (below row 256) in its batch.
std::vector<uint16_t> draw_scene(Neighbour n) {
    auto tri = [n](int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
        GL_BACKEND.draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
        if (n == Neighbour::off_surface)
            GL_BACKEND.draw_gouraud_triangle(-40, 300, 0x001F, 600, 310, 0x7C00, 500, 400, 0x03E0);
        if (n == Neighbour::sub_pixel) {
            GL_BACKEND.set_precise_triangle(1, 500 << 16 | 0x4000, 300 << 16, 700 << 16, 310 << 16 | 0x8000,
                                            560 << 16, 420 << 16 | 0xC000);
            GL_BACKEND.draw_gouraud_triangle(500, 300, 0x001F, 700, 310, 0x7C00, 560, 420, 0x03E0);
        }
    };
    GL_BACKEND.fill_rect(0, 0, 400, 256, 0x2108);
    tri(4, 4, 0x001F, 150, 20, 0x03E0, 30, 110, 0x7C00);
    tri(396, 10, 0x1234, 160, 4, 0x7FFF, 170, 250, 0x0421);
    tri(0, 120, 0x7C1F, 319, 120, 0x03E0, 0, 239, 0x2D6B);
    tri(319, 120, 0x03E0, 0, 239, 0x2D6B, 319, 239, 0x001F);
    tri(200, 30, 0x7FFF, 201, 200, 0x0000, 202, 31, 0x3DEF);  // a sliver
    GL_BACKEND.set_mask_bits(1, 0);
    tri(250, 60, 0x7C00, 390, 70, 0x001F, 300, 180, 0x03E0);
    GL_BACKEND.set_mask_bits(0, 1);
    tri(240, 50, 0x0000, 380, 190, 0x7FFF, 260, 200, 0x1F1F);
    GL_BACKEND.set_mask_bits(0, 0);
    for (int mode = 0; mode < 4; ++mode) {
        GL_BACKEND.set_semi_transparency(1, mode);
        const int x = 20 + mode * 40;
        tri(x, 150, 0x7C00, x + 60, 160, 0x03FF, x + 10, 230, 0x4210);
    }
    GL_BACKEND.set_semi_transparency(0, 0);
    gl_renderer_sync_cpu();
    std::vector<uint16_t> out;
    for (int y = 0; y < 256; ++y) out.insert(out.end(), g_vram + y * 1024, g_vram + y * 1024 + 400);
    return out;
}

TEST_F(GlShadingTwin, lean_and_full_shading_leave_the_same_words_at_1x) {
    start();
    const std::vector<uint16_t> lean = draw_scene(Neighbour::none);
    gl_renderer_shutdown();
    EXPECT_NE(lean[size_t(20) * 400 + 40], 0x2108);  // the first triangle drew
    const struct {
        const char* name;
        Neighbour n;
    } cases[] = {{"corner off the surface", Neighbour::off_surface}, {"sub-pixel corners", Neighbour::sub_pixel}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        const std::vector<uint16_t> full = draw_scene(c.n);
        gl_renderer_shutdown();
        size_t differ = 0, where = 0;
        for (size_t i = 0; i < full.size(); ++i)
            if (full[i] != lean[i] && differ++ == 0) where = i;
        EXPECT_EQ(differ, 0u) << "first at (" << where % 400 << ", " << where / 400 << ")";
    }
}

// While a 24-bit picture is shown the software copy draws first; a
// generated frame drawn then must still leave the CPU copy alone.
TEST_F(GlShadingTwin, a_generated_frame_under_a_24_bit_picture_leaves_the_cpu_copy) {
    gpu_write_gp1(0x08000010u);  // 24-bit display
    ASSERT_EQ(gpu_display_is_depth24(), 1);
    start();
    GL_BACKEND.fill_rect(0, 0, 64, 64, 0x0000);
    gl_renderer_sync_cpu();
    int* drawing = glr::fg_env().fg_drawing;
    *drawing = 1;
    GL_BACKEND.draw_gouraud_triangle(4, 4, 0x001F, 60, 8, 0x03E0, 10, 60, 0x7C00);
    *drawing = 0;
    EXPECT_EQ(g_vram[20 * 1024 + 20], 0x0000) << "the generated frame reached the CPU copy";
    GL_BACKEND.draw_gouraud_triangle(4, 4, 0x001F, 60, 8, 0x03E0, 10, 60, 0x7C00);
    EXPECT_NE(g_vram[20 * 1024 + 20], 0x0000) << "a real draw reaches the software copy at once";
    gl_renderer_shutdown();
    gpu_write_gp1(0x08000000u);
}

}  // namespace
