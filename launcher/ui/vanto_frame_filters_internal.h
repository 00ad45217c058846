// Argument checks and packed-frame helpers shared by the frame blend and the
// flash guard. Sizes are computed in 64 bits: a frame whose packed size does
// not fit the address space is refused, never wrapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace vanto_ui {

// Pixel count of an acceptable frame, or 0 when the frame is refused.
inline uint64_t frame_pixels(const void* pixels, int width, int height, int stride) {
    if (!pixels || width <= 0 || height <= 0) return 0;
    if (int64_t(stride) < int64_t(width) * 4) return 0;
    const uint64_t n = uint64_t(width) * uint64_t(height);
    if (n > uint64_t(PTRDIFF_MAX) / 4) return 0;
    return n;
}

// Grows a packed buffer of 4-byte pixels to at least `want`; false (buffer
// unchanged) when memory runs out.
inline bool grow_pixels(void** buf, uint64_t* capacity, uint64_t want) {
    if (*buf && *capacity >= want) return true;
    void* p = std::realloc(*buf, size_t(want) * 4);
    if (!p) return false;
    *buf = p;
    *capacity = want;
    return true;
}

inline uint32_t* row_of(uint32_t* pixels, int stride, int y) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + int64_t(stride) * y);
}

}  // namespace vanto_ui
