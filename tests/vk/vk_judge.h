// The rule the Vulkan pictures are held to against software's, in 15-bit
// words: equal, or one step per 5-bit channel with the same mask bit; more
// only on edge words (3x3 neighbourhood not uniform in either picture, the
// neighbourhood wrapping at the picture's edges like VRAM), in at most 2 %
// of the compared words.
#ifndef KARVO_TESTS_VK_VK_JUDGE_H
#define KARVO_TESTS_VK_VK_JUDGE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vk_judge {

inline uint16_t at(const std::vector<uint16_t>& v, int w, int h, int x, int y) {
    return v[size_t((y % h + h) % h) * size_t(w) + size_t((x % w + w) % w)];
}

inline bool edge_pixel(const std::vector<uint16_t>& want, const std::vector<uint16_t>& got, int w, int h,
                       int x, int y) {
    for (const std::vector<uint16_t>* v : {&want, &got}) {
        const uint16_t c = at(*v, w, h, x, y);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (at(*v, w, h, x + dx, y + dy) != c) return true;
    }
    return false;
}

// Empty when `got` (w x h words) is within what the drawing allows, else a
// sentence. `exact` allows no difference at all; `compared` is the count the
// 2 % is taken of.
inline std::string judge(const std::vector<uint16_t>& want, const std::vector<uint16_t>& got, int w, int h,
                         bool exact, int compared) {
    const size_t n = size_t(w) * size_t(h);
    if (w < 1 || h < 1 || want.size() != n || got.size() != n) return "a picture is missing";
    int differ = 0, far = 0, inner = 0;
    std::string first_far, first, first_inner;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint16_t a = want[size_t(y) * w + x], b = got[size_t(y) * w + x];
            if (a == b) continue;
            char buf[96];
            std::snprintf(buf, sizeof buf, "(%d, %d): want 0x%04X, got 0x%04X", x, y, a, b);
            if (!differ++) first = buf;
            int step = 0;
            for (int c = 0; c < 3; ++c)
                step = std::max(step, std::abs(((a >> (5 * c)) & 31) - ((b >> (5 * c)) & 31)));
            if (step <= 1 && !((a ^ b) & 0x8000)) continue;
            if (!edge_pixel(want, got, w, h, x, y)) {
                if (!inner++) first_inner = buf;
                continue;
            }
            if (!far++) first_far = buf;
        }
    if (inner)
        return std::to_string(inner) +
               " words inside uniform areas differ by more than one step, the first at " + first_inner;
    if (exact && differ) return std::to_string(differ) + " words differ, the first at " + first;
    if (far * 50 > compared)
        return std::to_string(far) + " edge words differ by more than one step, the first at " + first_far;
    return "";
}

}  // namespace vk_judge

#endif
