// A picture for the present tests of every renderer: one-pixel strokes of
// glyph-like boxes (white in the renderers' colour basis) over black, and a
// band of colour ramps below, so a window sampled half a pixel off or
// stretched by one pixel shows at every edge.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/e2e_harness.h"
#include "support/test_paths.h"

namespace karvo_test {

constexpr int kPresentPictureW = 320, kPresentPictureH = 240;

inline std::vector<uint32_t> present_map_picture() {
    std::vector<uint32_t> px(size_t(kPresentPictureW) * kPresentPictureH, 0xFF000000u);
    for (int y = 0; y < kPresentPictureH; ++y)
        for (int x = 0; x < kPresentPictureW; ++x) {
            uint32_t& p = px[size_t(y) * kPresentPictureW + x];
            if (y < 160) {
                const int cx = x % 8, cy = y % 10;
                const bool stroke = (cx == 1 && cy < 7) || (cy == 3 && cx < 5) || (cx == 4 && cy > 3 && cy < 7);
                if (stroke) p = 0xFFF8F8F8u;
            } else {
                const uint32_t r = uint32_t(x % 32) << 3, g = uint32_t((y - 160) % 32) << 3,
                               b = uint32_t((x / 32 + y) % 32) << 3;
                p = 0xFF000000u | r << 16 | g << 8 | b;
            }
        }
    return px;
}

// The present goldens every renderer's window is held to
// (tests/gl/golden/present_map_<name>.png; KARVO_UPDATE_GOLDENS=1 writes
// the one the run shows, look at it before keeping it). Empty when the
// window (0xRRGGBB rows) matches exactly, else one sentence.
inline std::string check_present_map(const std::vector<uint32_t>& win, int w, int h, const std::string& name) {
    karvo_e2e::Frame f;
    f.width = uint32_t(w);
    f.height = uint32_t(h);
    f.rgb.resize(size_t(w) * h * 3);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        f.rgb[i * 3] = uint8_t(win[i] >> 16);
        f.rgb[i * 3 + 1] = uint8_t(win[i] >> 8);
        f.rgb[i * 3 + 2] = uint8_t(win[i]);
    }
    return karvo_e2e::check_golden(f, source_dir() / "tests/gl/golden", "present_map_" + name,
                                   binary_dir() / "golden_failures");
}

}  // namespace karvo_test
