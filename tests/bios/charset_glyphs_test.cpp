// The charset tool: the code lists of the ROM's sets fill exactly the space
// between their documented places, and the glyphs it draws from the CJK
// font are blank where there is no ink (the full-width space, codes without
// a character) and real shapes elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>

#include "charset_glyphs.h"

namespace {

using namespace karvo::charset;

class CharsetGlyphs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        font_ = Rasterizer::open(KARVO_CHARSET_FONT, &error).release();
        ASSERT_NE(font_, nullptr) << error;
    }
    static void TearDownTestSuite() {
        delete font_;
        font_ = nullptr;
    }
    static const Rasterizer* font_;
};
const Rasterizer* CharsetGlyphs::font_ = nullptr;

template <class G>
int pixels(const G& g) {
    int n = 0;
    for (uint8_t b : g) n += std::popcount(b);
    return n;
}

// Pixels set in row y of a 16x15 glyph.
int row_pixels(const WideGlyph& g, int y) {
    int n = 0;
    for (int x = 0; x < kWideWidth; x++) n += pixel(g, x, y);
    return n;
}

TEST(CharsetCodes, each_set_fills_the_rom_up_to_the_next_one) {
    const auto c2 = charset2_codes(), c3 = charset3_codes();
    const auto c4 = charset4_codes();
    ASSERT_EQ(c2.size(), 524u);
    ASSERT_EQ(c3.size(), 2965u);
    ASSERT_EQ(c4.size(), 95u);
    EXPECT_EQ(c2.front(), 0x8140);
    EXPECT_EQ(c2.back(), 0x84BE);
    EXPECT_EQ(c3.front(), 0x889F);
    EXPECT_EQ(c3.back(), 0x9872);
    EXPECT_EQ(kCharset2 + c2.size() * kWideBytes, kCharset3);
    EXPECT_EQ(kCharset3 + c3.size() * kWideBytes, kCharset4);
    EXPECT_EQ(kCharset4 + c4.size() * kNarrowBytes, 0x7FE6Fu);
    // Shift-JIS order, no code twice, no trail byte 7Fh.
    for (const auto* list : {&c2, &c3})
        for (size_t i = 0; i < list->size(); i++) {
            EXPECT_NE((*list)[i] & 0xFF, 0x7F) << std::hex << (*list)[i];
            if (i) EXPECT_LT((*list)[i - 1], (*list)[i]) << std::hex << (*list)[i];
        }
    // Charset 2 skips the undefined cells, such as 81ADh (JIS row 2 after its
    // first run) and 8240h (row 3 before the digits).
    for (uint16_t absent : {0x81AD, 0x8240, 0x82F2, 0x8397, 0x8461})
        EXPECT_EQ(std::count(c2.begin(), c2.end(), absent), 0) << std::hex << absent;
}

TEST_F(CharsetGlyphs, blank_codes_draw_nothing_and_characters_draw_ink) {
    struct Case {
        uint16_t code;
        const char* what;
        int min_pixels, max_pixels;
    };
    const Case cases[] = {
        {0x8140, "full-width space", 0, 0},
        {0x8240, "undefined cell of JIS row 3", 0, 0},
        {0x84BF, "undefined cell of JIS row 8", 0, 0},
        {0x82A0, "hiragana a", 15, 80},
        {0x824F, "full-width digit 0", 8, 60},
        {0x889F, "kanji a (sub-)", 40, 140},
        {0x9872, "last level 1 kanji", 20, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WideGlyph g = font_->wide(c.code);
        const int n = pixels(g);
        EXPECT_GE(n, c.min_pixels);
        EXPECT_LE(n, c.max_pixels);
    }
    // The kanji 889Fh has its long top and bottom strokes: a near-full row in
    // the upper and in the lower third.
    const WideGlyph a = font_->wide(0x889F);
    int top = 0, bottom = 0;
    for (int y = 0; y < 5; y++) top = std::max(top, row_pixels(a, y));
    for (int y = 10; y < kHeight; y++) bottom = std::max(bottom, row_pixels(a, y));
    EXPECT_GE(top, 10);
    EXPECT_GE(bottom, 10);
    EXPECT_NE(font_->wide(0x889F), font_->wide(0x88A0));
}

TEST_F(CharsetGlyphs, half_width_set_has_the_yen_sign_and_blank_ends) {
    EXPECT_EQ(pixels(font_->narrow(0x20)), 0);
    EXPECT_EQ(pixels(font_->narrow(0x7F)), 0);
    for (uint8_t c : {0x21, 0x41, 0x5C, 0x7A, 0x7E}) EXPECT_GT(pixels(font_->narrow(c)), 0) << int(c);
    EXPECT_NE(font_->narrow(0x41), font_->narrow(0x42));
}

TEST_F(CharsetGlyphs, rom_block_holds_every_glyph_at_its_place_and_zeros_after) {
    const std::vector<uint8_t> block = rom_block(*font_);
    ASSERT_EQ(block.size(), kBlockEnd - kBlockStart);
    auto at = [&](uint32_t rom) { return block.begin() + (rom - kBlockStart); };
    const WideGlyph a = font_->wide(0x82A0);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), at(kCharset2 + 210 * kWideBytes)));
    const WideGlyph k = font_->wide(0x9872);
    EXPECT_TRUE(std::equal(k.begin(), k.end(), at(kCharset4 - kWideBytes)));
    const NarrowGlyph big_a = font_->narrow(0x41);
    EXPECT_TRUE(std::equal(big_a.begin(), big_a.end(), at(kCharset4 + (0x41 - 0x21) * kNarrowBytes)));
    EXPECT_TRUE(std::all_of(at(0x7FE6F), block.end(), [](uint8_t b) { return b == 0; }));
}

TEST(CharsetFont, a_missing_font_is_one_sentence) {
    std::string error;
    EXPECT_EQ(Rasterizer::open("/nonexistent/font.ttc", &error), nullptr);
    EXPECT_EQ(error, "cannot read the font /nonexistent/font.ttc");
}

}  // namespace
