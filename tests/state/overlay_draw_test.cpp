// The menu and panel text and hint primitives.
#include <gtest/gtest.h>

#include <vector>

#include "host/host_osd.h"
#include "state/overlay_draw.h"

namespace {

std::vector<uint32_t> draw(const char* s, int x, int y, int scale = 1, int w = 64, int h = 24) {
    std::vector<uint32_t> px(size_t(w * h), 0);
    overlay_draw::text({px.data(), w, h}, x, y, s, 0xFFFFFFFFu, scale);
    return px;
}

}  // namespace

TEST(OverlayDraw, TextCharactersMapAsTheFontAllows) {
    const struct {
        const char* a;
        const char* b;
    } same[] = {{"abc xyz", "ABC XYZ"}, {"~", "?"},       {"\x7F", "?"},
                {"\x01", "?"},          {"[{|}", "????"}, {"\xC3\xA9", "??"}};
    for (const auto& r : same) EXPECT_EQ(draw(r.a, 1, 1), draw(r.b, 1, 1)) << r.a;
    EXPECT_NE(draw("Z", 1, 1), draw("?", 1, 1));  // inside space..Z: its own glyph
    EXPECT_NE(draw(" ", 1, 1), draw("?", 1, 1));
}

TEST(OverlayDraw, GlyphBitsAndScale) {
    const uint8_t* g = host_osd_font8x8_glyph('A');
    ASSERT_NE(g, nullptr);
    const std::vector<uint32_t> one = draw("A", 3, 2), two = draw("A", 3, 2, 2);
    for (int r = 0; r < 8; ++r)
        for (int b = 0; b < 8; ++b) {
            const uint32_t want = (g[r] >> b & 1) ? 0xFFFFFFFFu : 0u;
            EXPECT_EQ(one[size_t((2 + r) * 64 + 3 + b)], want);
            for (int d = 0; d < 4; ++d)
                EXPECT_EQ(two[size_t((2 + 2 * r + d / 2) * 64 + 3 + 2 * b + d % 2)], want);
        }
    // Only set bits are written: a background survives.
    std::vector<uint32_t> px(64 * 24, 0x12345678u);
    overlay_draw::text({px.data(), 64, 24}, 0, 0, " ", 0xFFFFFFFFu);
    for (uint32_t p : px) ASSERT_EQ(p, 0x12345678u);
}

TEST(OverlayDraw, TextIsClippedNotWrapped) {
    // "MMMM" from x 58 in a 64-wide image: the first character fits, the
    // rest is cut at the edge and nothing lands at the start of a row.
    const std::vector<uint32_t> px = draw("MMMM", 58, 4);
    const std::vector<uint32_t> lone = draw("M", 58, 4);
    EXPECT_EQ(px, lone);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 58; ++x) ASSERT_EQ(px[size_t(y * 64 + x)], 0u);
    EXPECT_EQ(draw("M", -4, -4, 1).size(), size_t(64 * 24));  // off the top-left: no fault
}

TEST(OverlayDraw, HintShapes) {
    std::vector<uint32_t> px(40 * 40, 0);
    const overlay_draw::Image im{px.data(), 40, 40};
    overlay_draw::dpad(im, 2, 2);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 15; ++x) {
            const bool on = (x >= 5 && x <= 9) || (y >= 5 && y <= 9);
            ASSERT_EQ(px[size_t((2 + y) * 40 + 2 + x)], on ? overlay_draw::kDpad : 0u) << x << "," << y;
        }
    std::fill(px.begin(), px.end(), 0u);
    overlay_draw::circle(im, 20, 20, 0xFF000001u);
    for (int dy = -9; dy <= 9; ++dy)
        for (int dx = -9; dx <= 9; ++dx) {
            const int d = dx * dx + dy * dy;
            const uint32_t want = d <= 25 ? 0xFF000001u : d <= 64 ? overlay_draw::kCircle : 0u;
            ASSERT_EQ(px[size_t((20 + dy) * 40 + 20 + dx)], want) << dx << "," << dy;
        }
}
