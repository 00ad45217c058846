// Software drawing for the save-state menu and rewind panel images: clipped
// rectangles, the host's 8x8 font and the gamepad button hints, into
// 0xAARRGGBB buffers.
#pragma once
#include <cstdint>

namespace overlay_draw {

struct Image {
    uint32_t* px;
    int w, h;
    void put(int x, int y, uint32_t c) const {
        if (x >= 0 && y >= 0 && x < w && y < h) px[y * w + x] = c;
    }
};

void fill(const Image& im, int x, int y, int w, int h, uint32_t c);
// A frame of the given thickness around the box (x, y, w, h), inside it.
void frame(const Image& im, int x, int y, int w, int h, int thick, uint32_t c);
// Only set bits are written; lower case uses the capitals, anything else
// outside space..Z is drawn as "?". Each character advances 8 * scale.
void text(const Image& im, int x, int y, const char* s, uint32_t c, int scale = 1);
void dpad(const Image& im, int x, int y);
void circle(const Image& im, int cx, int cy, uint32_t background);
void block2(const Image& im, int x, int y, uint32_t c);
// A 128 x 96 thumbnail scaled to w x h by nearest neighbour, alpha forced.
void thumb(const Image& im, int x, int y, int w, int h, const uint32_t* src);

constexpr uint32_t kDpad = 0xFFD7DCE6u;
constexpr uint32_t kCross = 0xFF5FA8FFu;
constexpr uint32_t kSquare = 0xFFFF7EB6u;
constexpr uint32_t kCircle = 0xFFFF6B6Bu;

}  // namespace overlay_draw
