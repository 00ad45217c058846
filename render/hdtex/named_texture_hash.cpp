// Texture and palette hashes: XXH3-64 with seed 0, streamed over 16-bit VRAM
// words written low byte first, so the value does not depend on the host's
// byte order. A plain run, a snapshot rectangle and a VRAM rectangle of the
// same words give the same value.
#define XXH_STATIC_LINKING_ONLY  // the state lives on the stack
#include <xxhash.h>

#include "render/hdtex/named_texture_pack_internal.h"

namespace {

constexpr uint64_t kWholeVram = 0x80000;

inline void put_le(const uint16_t* src, size_t n, uint8_t* buf) {
    for (size_t i = 0; i < n; ++i) {
        buf[2 * i] = uint8_t(src[i]);
        buf[2 * i + 1] = uint8_t(src[i] >> 8);
    }
}

// Feeds rows of `w` words (w <= 1024) with the given stride.
uint64_t hash_rows(const uint16_t* base, size_t stride, uint32_t w, uint32_t h) {
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    uint8_t buf[2048];
    for (uint32_t r = 0; r < h; ++r) {
        put_le(base + size_t(r) * stride, w, buf);
        XXH3_64bits_update(&state, buf, size_t(w) * 2);
    }
    return XXH3_64bits_digest(&state);
}

}  // namespace

uint64_t named_texture_hash_words_le(const void* words, uint64_t count) {
    if (count > kWholeVram) return 0;
    if (!words && count > 0) return 0;
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    uint8_t buf[2048];
    const uint16_t* p = static_cast<const uint16_t*>(words);
    while (count > 0) {
        size_t n = count > 1024 ? 1024 : size_t(count);
        put_le(p, n, buf);
        XXH3_64bits_update(&state, buf, n * 2);
        p += n;
        count -= n;
    }
    return XXH3_64bits_digest(&state);
}

uint64_t named_texture_hash_rect(const uint16_t* vram, uint64_t vram_words, uint16_t x, uint16_t y,
                                 uint16_t w, uint16_t h) {
    if (!vram || vram_words < kWholeVram || w == 0 || h == 0) return 0;
    if (uint32_t(x) + w > 1024 || uint32_t(y) + h > 512) return 0;
    return hash_rows(vram + size_t(y) * 1024 + x, 1024, w, h);
}

namespace named_layout {

uint64_t snapshot_hash(const Source& source, Rect r) {
    if (r.h == 0 || r.w == 0) return hash_rows(nullptr, 0, 0, 0);
    return hash_rows(source.pixels.data() + size_t(r.y) * source.rect.w + r.x, source.rect.w, r.w, r.h);
}

}  // namespace named_layout
