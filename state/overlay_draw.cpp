/*
 * Draws rectangles, text, button hints and thumbnails straight into the pixel buffer of an Image.
 * Every pixel goes through Image::put, directly or by way of fill, and put drops what lies
 * outside, so shapes may hang over an edge.
 */
#include "state/overlay_draw.h"

#include "host/host_osd.h"

namespace overlay_draw {

void fill(const Image& im, int x, int y, int w, int h, uint32_t c) {
    for (int yy = y; yy < y + h; ++yy)
        for (int xx = x; xx < x + w; ++xx) im.put(xx, yy, c);
}

void frame(const Image& im, int x, int y, int w, int h, int thick, uint32_t c) {
    fill(im, x, y, w, thick, c);
    fill(im, x, y + h - thick, w, thick, c);
    // The sides leave out the rows already covered by the bars: with h 10 and thick 2 they fill
    // rows 2 to 7.
    fill(im, x, y + thick, thick, h - 2 * thick, c);
    fill(im, x + w - thick, y + thick, thick, h - 2 * thick, c);
}

void text(const Image& im, int x, int y, const char* s, uint32_t c, int scale) {
    if (!s) return;
    for (; *s; ++s, x += 8 * scale) {
        unsigned ch = static_cast<unsigned char>(*s);
        if (ch >= 'a' && ch <= 'z') ch -= 'a' - 'A';
        if (ch < 0x20 || ch > 0x5A) ch = '?';
        const uint8_t* g = host_osd_font8x8_glyph(ch);
        if (!g) continue;
        // Bit 0 of a glyph row is its leftmost pixel.
        for (int r = 0; r < 8; ++r)
            for (int b = 0; b < 8; ++b)
                if (g[r] >> b & 1) fill(im, x + b * scale, y + r * scale, scale, scale, c);
    }
}

void dpad(const Image& im, int x, int y) {
    fill(im, x + 5, y, 5, 15, kDpad);
    fill(im, x, y + 5, 15, 5, kDpad);
}

void circle(const Image& im, int cx, int cy, uint32_t background) {
    for (int dy = -8; dy <= 8; ++dy)
        for (int dx = -8; dx <= 8; ++dx) {
            // Squared distances: up to 25 is the hole, up to 64 the ring; (3,4) gives 25 and is
            // background, (6,6) gives 72 and stays untouched.
            const int d = dx * dx + dy * dy;
            if (d <= 25)
                im.put(cx + dx, cy + dy, background);
            else if (d <= 64)
                im.put(cx + dx, cy + dy, kCircle);
        }
}

void block2(const Image& im, int x, int y, uint32_t c) {
    fill(im, x, y, 2, 2, c);
}

void thumb(const Image& im, int x, int y, int w, int h, const uint32_t* src) {
    if (!src || w <= 0 || h <= 0) return;
    for (int yy = 0; yy < h; ++yy) {
        const int sy = yy * 96 / h;
        for (int xx = 0; xx < w; ++xx) im.put(x + xx, y + yy, src[sy * 128 + xx * 128 / w] | 0xFF000000u);
    }
}

}  // namespace overlay_draw
