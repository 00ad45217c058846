// Two-frame blending: each frame becomes the bytewise mean of itself and the
// previous frame, which is kept packed. The holding variant blends every
// frame with one remembered frame and never replaces it.
#include <cstdlib>
#include <cstring>

#include "launcher/ui/vanto_frame_filters_internal.h"
#include "vanto_runtime_ui.h"

namespace {

using u32x8 = uint32_t __attribute__((vector_size(32)));

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KARVO_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KARVO_WIDE_CLONES
#endif

// (a + b) / 2 in each byte, the fraction dropped.
inline uint32_t byte_mean(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

// Blends one row with `hist`; with `keep` the unblended row replaces it.
// Eight pixels per step; on x86-64 an AVX2 clone is picked at load time.
KARVO_WIDE_CLONES void blend_row(uint32_t* row, uint32_t* hist, int width, bool keep) {
    int x = 0;
    const u32x8 mask = {0x7F7F7F7Fu, 0x7F7F7F7Fu, 0x7F7F7F7Fu, 0x7F7F7F7Fu,
                        0x7F7F7F7Fu, 0x7F7F7F7Fu, 0x7F7F7F7Fu, 0x7F7F7F7Fu};
    for (; x + 8 <= width; x += 8) {
        u32x8 a, b;
        std::memcpy(&a, row + x, 32);
        std::memcpy(&b, hist + x, 32);
        const u32x8 m = (a & b) + (((a ^ b) >> 1) & mask);
        std::memcpy(row + x, &m, 32);
        if (keep) std::memcpy(hist + x, &a, 32);
    }
    for (; x < width; ++x) {
        uint32_t a;  // a stride need not keep rows 4-byte aligned
        std::memcpy(&a, row + x, 4);
        const uint32_t m = byte_mean(a, hist[x]);
        std::memcpy(row + x, &m, 4);
        if (keep) hist[x] = a;
    }
}

// Size bookkeeping of both apply calls; false when growing failed.
bool fit(VantoFrameBlend* b, uint64_t n, int width, int height) {
    if (b->history && b->width == width && b->height == height) return true;
    void* buf = b->history;
    if (!vanto_ui::grow_pixels(&buf, &b->capacity, n)) return false;
    b->history = static_cast<uint32_t*>(buf);
    b->width = width;
    b->height = height;
    b->valid = 0;
    return true;
}

}  // namespace

extern "C" {

VantoFrameBlend* vanto_frame_blend_create(void) {
    return static_cast<VantoFrameBlend*>(std::calloc(1, sizeof(VantoFrameBlend)));
}

void vanto_frame_blend_destroy(VantoFrameBlend* blend) {
    if (!blend) return;
    std::free(blend->history);
    std::free(blend);
}

void vanto_frame_blend_reset(VantoFrameBlend* blend) {
    if (blend) blend->valid = 0;
}

int vanto_frame_blend_apply(VantoFrameBlend* blend, uint32_t* pixels, int width, int height, int stride) {
    const uint64_t n = vanto_ui::frame_pixels(pixels, width, height, stride);
    if (!blend || n == 0 || !fit(blend, n, width, height)) return 0;
    if (blend->valid) {
        for (int y = 0; y < height; ++y)
            blend_row(vanto_ui::row_of(pixels, stride, y), blend->history + uint64_t(y) * uint64_t(width), width,
                      true);
        return 1;
    }
    for (int y = 0; y < height; ++y)
        std::memcpy(blend->history + uint64_t(y) * uint64_t(width), vanto_ui::row_of(pixels, stride, y),
                    size_t(width) * 4);
    blend->valid = 1;
    return 0;
}

int vanto_frame_blend_apply_holding(VantoFrameBlend* blend, uint32_t* pixels, int width, int height, int stride) {
    const uint64_t n = vanto_ui::frame_pixels(pixels, width, height, stride);
    if (!blend || n == 0) return 0;
    if (!blend->history || blend->width != width || blend->height != height) {
        fit(blend, n, width, height);
        return 0;
    }
    if (!blend->valid) return 0;
    for (int y = 0; y < height; ++y)
        blend_row(vanto_ui::row_of(pixels, stride, y), blend->history + uint64_t(y) * uint64_t(width), width,
                  false);
    return 1;
}

}  // extern "C"
