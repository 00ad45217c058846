// Mod texture banks on the OpenGL renderer, in this process on a private
// Xvfb (skipped when Xvfb is not installed): a selected bank is the texture
// source of the draws that follow, its own palette or the live one in VRAM,
// bank 0 brings VRAM back, and banks are refused where they may not draw.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gl_window_suite.h"
#include "include/psx_mod_api.h"
#include "mods/mod_texture_banks.h"
#include "platform/sdl/psx_sdl.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gpu_gl_renderer.h"

namespace {

uint16_t g_vram[1024 * 512];

constexpr int kBankW = 64, kBankH = 32;
constexpr int kClutY = 20;  // palette row, inside the bank and inside the page

// Nonzero everywhere (0 would be a transparent texel), different sources
// differ in every word.
uint16_t bank_word(int x, int y) {
    if (y == kClutY) return uint16_t(0x7C00 | (x + 1));
    return uint16_t(((x * 37 + y * 101) & 0x7FFF) | 1);
}
uint16_t vram_word(int x, int y) {
    if (y == kClutY) return uint16_t(0x03E0 | ((x + 3) & 31));
    return uint16_t(((x * 53 + y * 29 + 0x1234) & 0x7FFF) | 2);
}

using Source = uint16_t (*)(int, int);

// The colour a 1:1 sprite shows at texel (u, v) of page 0.
uint16_t texel(Source words, Source palette, int depth, int u, int v) {
    if (depth == 2) return words(u, v);
    const int idx = (words(u / 4, v) >> (4 * (u & 3))) & 15;
    return palette(idx, kClutY);
}

class GlTextureBanks : public karvo_gl::GlWindowSuite {
protected:
    static void SetUpTestSuite() {
        open_window("640x480x24", 600, "karvo gl texture banks test", 64, 64,
                    psdl::kWindowOpenGL | psdl::kWindowHidden);
    }
    static void TearDownTestSuite() { close_window(); }
    void SetUp() override {
        GlWindowSuite::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        KarvoV4::mod_texture_banks_reset_for_tests();
    }
    void TearDown() override {
        gl_renderer_shutdown();
        KarvoV4::mod_texture_banks_reset_for_tests();
        pause_.reset();
    }
    void start() {
        std::memset(g_vram, 0, sizeof g_vram);
        GL_BACKEND.init(g_vram);
        GL_BACKEND.set_scale(1);
        GL_BACKEND.set_draw_area(0, 0, 1023, 511);
        GL_BACKEND.set_draw_offset(0, 0);
        GL_BACKEND.set_mask_bits(0, 0);
        GL_BACKEND.set_semi_transparency(0, 0);
        GL_BACKEND.set_texture_window(0);
        GL_BACKEND.set_color_modulation(128, 128, 128, 1);
        GL_BACKEND.set_texture_filter(0);
        testing::internal::CaptureStdout();
        const int r = gl_renderer_init_context(win_);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_EQ(r, 1) << log;
        std::vector<uint16_t> page(size_t(kBankW) * kBankH);
        for (int y = 0; y < kBankH; ++y)
            for (int x = 0; x < kBankW; ++x) page[size_t(y) * kBankW + size_t(x)] = vram_word(x, y);
        GL_BACKEND.vram_transfer_in(0, 0, kBankW, kBankH, page.data());
    }
    static void define_bank(uint16_t bank) {
        std::vector<uint16_t> px(size_t(kBankW) * kBankH);
        for (int y = 0; y < kBankH; ++y)
            for (int x = 0; x < kBankW; ++x) px[size_t(y) * kBankW + size_t(x)] = bank_word(x, y);
        ASSERT_EQ(psx_mod_define_texture_bank(bank, kBankW, kBankH, px.data()), 1);
    }
};

TEST_F(GlTextureBanks, draws_take_texels_and_palettes_from_the_selected_source) {
    start();
    define_bank(9);
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 1);
    struct Case {
        const char* name;
        int bank, live_clut, depth;
        Source words, palette;
    } cases[] = {
        {"15-bit texels from the bank", 9, 0, 2, bank_word, bank_word},
        {"15-bit texels from VRAM with bank 0", 0, 0, 2, vram_word, vram_word},
        {"4-bit texels and palette from the bank", 9, 0, 0, bank_word, bank_word},
        {"4-bit texels from the bank, palette live from VRAM", 9, 1, 0, bank_word, vram_word},
        {"4-bit texels and palette from VRAM with bank 0", 0, 0, 0, vram_word, vram_word},
        {"a live-palette bank with 15-bit texels still reads the bank", 9, 1, 2, bank_word, vram_word},
    };
    const int n = int(sizeof cases / sizeof cases[0]);
    // One after another with no read between: the batch has to break on
    // every change of source.
    for (int i = 0; i < n; ++i) {
        const Case& c = cases[i];
        const int ok = c.live_clut ? gl_renderer_select_texture_bank_live_clut(c.bank)
                                   : gl_renderer_select_texture_bank(c.bank);
        ASSERT_EQ(ok, 1) << c.name;
        GL_BACKEND.draw_textured_rect(200 + 20 * i, 300, 16, 16, 0, 0, 0, kClutY, uint16_t(c.depth << 7));
        ASSERT_EQ(gl_renderer_select_texture_bank(0), 1);
    }
    gl_renderer_sync_cpu();
    for (int i = 0; i < n; ++i) {
        const Case& c = cases[i];
        int wrong = 0;
        std::string first;
        for (int v = 0; v < 16; ++v)
            for (int u = 0; u < 16; ++u) {
                const uint16_t want = texel(c.words, c.palette, c.depth, u, v);
                const uint16_t got = g_vram[size_t(300 + v) * 1024 + size_t(200 + 20 * i + u)];
                if (got == want) continue;
                if (!wrong++) {
                    char buf[96];
                    std::snprintf(buf, sizeof buf, "texel (%d, %d): want 0x%04X, got 0x%04X", u, v, want, got);
                    first = buf;
                }
            }
        EXPECT_EQ(wrong, 0) << c.name << ": " << first;
    }
}

TEST_F(GlTextureBanks, texels_past_the_bank_read_as_transparent) {
    start();
    std::vector<uint16_t> px(8 * 8, 0x7FFF);
    ASSERT_EQ(psx_mod_define_texture_bank(4, 8, 8, px.data()), 1);
    GL_BACKEND.fill_rect(400, 300, 32, 32, 0x001F);
    ASSERT_EQ(gl_renderer_select_texture_bank(4), 1);
    GL_BACKEND.draw_textured_rect(400, 300, 16, 16, 0, 0, 0, 0, uint16_t(2 << 7));
    gl_renderer_select_texture_bank(0);
    gl_renderer_sync_cpu();
    EXPECT_EQ(g_vram[300 * 1024 + 400], 0x7FFF);           // inside the bank
    EXPECT_EQ(g_vram[307 * 1024 + 407], 0x7FFF);
    EXPECT_EQ(g_vram[300 * 1024 + 408], 0x001F);           // past its width: left as it was
    EXPECT_EQ(g_vram[308 * 1024 + 400], 0x001F);           // past its height
}

TEST_F(GlTextureBanks, banks_are_refused_without_texels_and_under_hd_native_authority) {
    start();
    define_bank(9);
    EXPECT_EQ(gl_renderer_select_texture_bank(77), 0);  // never defined
    EXPECT_EQ(gl_renderer_select_texture_bank_live_clut(77), 0);
    EXPECT_EQ(gl_renderer_select_texture_bank(0x10000 | 9), 1);  // the low 16 bits name the bank
    EXPECT_EQ(gl_renderer_select_texture_bank(0x10000), 1);      // bank 0 deselects
    gl_renderer_set_hd_texture_mode(1);
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 0);
    EXPECT_EQ(gl_renderer_select_texture_bank(9), 0);
    EXPECT_EQ(gl_renderer_select_texture_bank(0), 1);
    gl_renderer_set_hd_texture_mode(0);
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 1);
    EXPECT_EQ(gl_renderer_select_texture_bank(9), 1);
    gl_renderer_select_texture_bank(0);
    gl_renderer_set_cpu_auth_dual(1);  // dual raster outside a netplay session that asks for banks
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 0);
    EXPECT_EQ(gl_renderer_select_texture_bank(9), 0);
    gl_renderer_set_cpu_auth_dual(0);
}

}  // namespace
