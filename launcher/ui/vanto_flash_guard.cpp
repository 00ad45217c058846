// The flash guard: measures the mean of bytes 0, 1 and 2 over a 1-in-8
// sample of each frame and, when the mean moved further than the limit from
// the last output, pulls the whole frame towards that output. A single cut is
// eased over at most two frames; while brightness keeps reversing (a flicker
// window of 44 frames) every large change is limited.
//
// Design notes:
// - Channel sums are 64-bit: 32-bit sums wrap past about 134 million sampled
//   pixels.
// - `held` always holds the last output frame, packed; byte 3 of the output
//   is the current frame's.
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Only limit_row_avx2 is compiled for AVX2, through its target attribute, so the rest still runs
// on CPUs without it.
#define KARVO_GUARD_AVX2 1
#endif

#include "launcher/ui/vanto_frame_filters_internal.h"
#include "vanto_runtime_ui.h"

namespace {

// Reloaded at each reversal and counted down on frames without one.
constexpr int kFlickerWindow = 44;


// Channel means in byte units, 0 to 255, with the fraction dropped.
struct Means {
    int32_t c[3];
};

// Every fourth pixel of every second row, starting at (0, 0).
Means measure(const uint8_t* base, int64_t stride, int width, int height) {
    uint64_t sum[3] = {0, 0, 0};
    uint64_t count = 0;
    for (int64_t y = 0; y < height; y += 2) {
        const uint8_t* row = base + stride * y;
        for (int64_t x = 0; x < width; x += 4) {
            const uint8_t* p = row + x * 4;
            sum[0] += p[0];
            sum[1] += p[1];
            sum[2] += p[2];
        }
        // Matches the steps of the inner loop: width 10 samples x = 0, 4 and 8, and 9 / 4 + 1 is
        // 3.
        count += uint64_t(width - 1) / 4 + 1;
    }
    if (count == 0) count = 1;
    Means m;
    for (int i = 0; i < 3; ++i) m.c[i] = int32_t(sum[i] / count);
    return m;
}

// The stride is in bytes and may include padding; `held` rows are exactly width * 4 bytes apart.
void copy_in(uint8_t* held, const uint32_t* pixels, int stride, int width, int height) {
    for (int y = 0; y < height; ++y)
        std::memcpy(held + uint64_t(y) * uint64_t(width) * 4,
                    reinterpret_cast<const uint8_t*>(pixels) + int64_t(stride) * y, size_t(width) * 4);
}

inline int absi(int v) { return v < 0 ? -v : v; }

// out = held + (((cur - held) * f) >> 8) in bytes 0..2, byte 3 from cur; the
// result goes to both the frame and `held`.
inline uint8_t limit_byte(int c, int h, int f) { return uint8_t(h + (((c - h) * f) >> 8)); }

#if defined(KARVO_GUARD_AVX2)
// The same as the SSE2 loop below, eight pixels per step.
__attribute__((target("avx2"))) int64_t limit_row_avx2(uint8_t* cur, uint8_t* held, int64_t width, int f) {
    const __m256i zero = _mm256_setzero_si256(), fv = _mm256_set1_epi16(int16_t(f));
    const __m256i alpha = _mm256_set1_epi32(int32_t(0xFF000000u));
    int64_t x = 0;
    // Stops before a partial group and returns the first pixel not done, from which limit_row
    // carries on.
    for (; x + 8 <= width; x += 8) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + x * 4));
        const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(held + x * 4));
        __m256i out[2];
        for (int k = 0; k < 2; ++k) {
            const __m256i cw = k ? _mm256_unpackhi_epi8(c, zero) : _mm256_unpacklo_epi8(c, zero);
            const __m256i hw = k ? _mm256_unpackhi_epi8(h, zero) : _mm256_unpacklo_epi8(h, zero);
            const __m256i d = _mm256_sub_epi16(cw, hw);
            const __m256i lo = _mm256_mullo_epi16(d, fv), hi = _mm256_mulhi_epi16(d, fv);
            // Joins bits 8 to 23 of the signed product, an arithmetic shift by 8: a difference of
            // -100 with f 128 gives -12800, then -50. The sum lies between the held and current
            // bytes, so the later pack does not saturate.
            out[k] = _mm256_add_epi16(hw, _mm256_or_si256(_mm256_slli_epi16(hi, 8), _mm256_srli_epi16(lo, 8)));
        }
        __m256i o = _mm256_packus_epi16(out[0], out[1]);  // unpack and pack both stay within 128-bit lanes
        o = _mm256_or_si256(_mm256_andnot_si256(alpha, o), _mm256_and_si256(alpha, c));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cur + x * 4), o);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(held + x * 4), o);
    }
    return x;
}

// Asked once at start-up; running the AVX2 loop on a CPU without it would raise an illegal
// instruction.
const bool s_have_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// The loops share x, each starting where the one before stopped. They must compute identical
// results, or the seam between them would show and output would depend on the CPU.
void limit_row(uint8_t* cur, uint8_t* held, int64_t width, int f) {
    int64_t x = 0;
#if defined(KARVO_GUARD_AVX2)
    if (s_have_avx2) x = limit_row_avx2(cur, held, width, f);
#endif
#if defined(__SSE2__)
    // Sixteen-bit lanes: the 17-bit product (cur - held) * f is rebuilt from
    // its low and high halves, shifted right by 8 (arithmetic).
    const __m128i zero = _mm_setzero_si128(), fv = _mm_set1_epi16(int16_t(f));
    const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    auto half = [&](__m128i c, __m128i h) {
        const __m128i d = _mm_sub_epi16(c, h);
        const __m128i lo = _mm_mullo_epi16(d, fv), hi = _mm_mulhi_epi16(d, fv);
        return _mm_add_epi16(h, _mm_or_si128(_mm_slli_epi16(hi, 8), _mm_srli_epi16(lo, 8)));
    };
    for (; x + 4 <= width; x += 4) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + x * 4));
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(held + x * 4));
        const __m128i lo = half(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(h, zero));
        const __m128i hi = half(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(h, zero));
        __m128i o = _mm_packus_epi16(lo, hi);
        // Byte 3 of each pixel is taken from the current frame, not from the blend.
        o = _mm_or_si128(_mm_andnot_si128(alpha, o), _mm_and_si128(alpha, c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + x * 4), o);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(held + x * 4), o);
    }
#endif
    // Finishes the last 0 to 3 pixels after SSE2, or the whole row in builds without it.
    for (; x < width; ++x) {
        uint8_t* c = cur + x * 4;
        uint8_t* h = held + x * 4;
        for (int i = 0; i < 3; ++i) h[i] = c[i] = limit_byte(c[i], h[i], f);
        h[3] = c[3];
    }
}

// Keeps the buffer, the limit and the statistics. The stored means need no clearing, because the
// next frame overwrites them while valid is 0.
void reset_motion(VantoFlashGuard* g) {
    g->valid = 0;
    g->limited_run = 0;
    g->direction = 0;
    g->flicker_frames = 0;
}

void decay(VantoFlashGuard* g) {
    if (g->flicker_frames > 0) g->flicker_frames -= 1;
}

}  // namespace

extern "C" {

// The zeroed struct has no buffer and no valid frame, so the first apply allocates and seeds it.
// Returns null when memory runs out.
VantoFlashGuard* vanto_flash_guard_create(void) {
    auto* g = static_cast<VantoFlashGuard*>(std::calloc(1, sizeof(VantoFlashGuard)));
    if (g) g->limit = 12;
    return g;
}

void vanto_flash_guard_destroy(VantoFlashGuard* guard) {
    if (!guard) return;
    std::free(guard->held);
    std::free(guard);
}

// At 0 the guard is off and apply leaves the frame alone; at 255 nothing is limited either, since
// means cannot differ by more than 255.
void vanto_flash_guard_set_limit(VantoFlashGuard* guard, int limit) {
    if (guard) guard->limit = limit < 0 ? 0 : (limit > 255 ? 255 : limit);
}

int vanto_flash_guard_get_limit(const VantoFlashGuard* guard) { return guard ? guard->limit : 0; }

// The next frame then passes unchanged and becomes the new reference.
void vanto_flash_guard_reset(VantoFlashGuard* guard) {
    if (guard) reset_motion(guard);
}

// Returns 1 when the pixels were changed in place, 0 when they were left as they came, including
// on bad arguments or failed allocation.
int vanto_flash_guard_apply(VantoFlashGuard* guard, uint32_t* pixels, int width, int height, int stride) {
    const uint64_t n = vanto_ui::frame_pixels(pixels, width, height, stride);
    if (!guard || n == 0 || guard->limit <= 0) return 0;
    VantoFlashGuard* g = guard;
    if (!g->held || g->width != width || g->height != height) {
        // Growing works on a copy of the pointer, and the new size is recorded only after success.
        void* buf = g->held;
        if (!vanto_ui::grow_pixels(&buf, &g->capacity, n)) return 0;
        g->held = static_cast<uint8_t*>(buf);
        g->width = width;
        g->height = height;
        // Rows packed for the old size do not line up with the new one, so the old frame cannot
        // serve as a reference.
        reset_motion(g);
    }
    g->frames += 1;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(pixels);
    const Means in = measure(base, stride, width, height);

    if (!g->valid) {
        decay(g);
        for (int i = 0; i < 3; ++i) g->prev_mean[i] = g->held_mean[i] = in.c[i];
        copy_in(g->held, pixels, stride, width, height);
        g->valid = 1;
        g->limited_run = 0;
        return 0;
    }

    // m is the largest change of a channel and s the signed sum, which gives the direction:
    // changes of 20, -5 and 3 make m 20 and s 18, brighter.
    int m = 0, s = 0;
    for (int i = 0; i < 3; ++i) {
        const int d = in.c[i] - g->prev_mean[i];
        if (absi(d) > m) m = absi(d);
        s += d;
    }
    if (m > g->max_delta) g->max_delta = m;
    // Small or balanced changes leave the direction as it was, so a reversal is still noticed
    // after quiet frames in between.
    if (s == 0 || m < g->limit) {
        decay(g);
    } else {
        const int t = s > 0 ? 1 : -1;
        if (g->direction != 0 && g->direction != t) {
            // Reversals inside an open window extend it but count as the same event.
            if (g->flicker_frames == 0) g->flicker_events += 1;
            g->flicker_frames = kFlickerWindow;
        } else {
            decay(g);
        }
        g->direction = t;
    }
    // Holds the input mean, not the output, so the guard's own easing is not mistaken for motion.
    for (int i = 0; i < 3; ++i) g->prev_mean[i] = in.c[i];

    // Measured against the last output, so easing goes on after a cut even though the input has
    // settled.
    int v = 0;
    for (int i = 0; i < 3; ++i)
        if (absi(in.c[i] - g->held_mean[i]) > v) v = absi(in.c[i] - g->held_mean[i]);

    // Without flicker, the third frame in a row passes through and ends the easing; with it,
    // limiting has no such end.
    if (v > g->limit && (g->limited_run < 2 || g->flicker_frames > 0)) {
        // The share of the change to let through, in 256ths. With limit 12 and v 100, f is 30, and
        // a byte 100 away moves by 3000 >> 8 = 11.
        int f = g->limit * 256 / v;
        f = f < 1 ? 1 : (f > 255 ? 255 : f);
        for (int y = 0; y < height; ++y)
            limit_row(reinterpret_cast<uint8_t*>(vanto_ui::row_of(pixels, stride, y)),
                      g->held + uint64_t(y) * uint64_t(width) * 4, width, f);
        // Measured again because the per-byte rounding makes the real mean differ from a computed
        // one.
        const Means out = measure(base, stride, width, height);
        for (int i = 0; i < 3; ++i) g->held_mean[i] = out.c[i];
        g->limited_run += 1;
        g->limited_frames += 1;
        return 1;
    }
    // Ending the run gives the next cut its own two eased frames.
    g->limited_run = 0;
    copy_in(g->held, pixels, stride, width, height);
    for (int i = 0; i < 3; ++i) g->held_mean[i] = in.c[i];
    return 0;
}

void vanto_flash_guard_get_stats(const VantoFlashGuard* guard, VantoFlashGuardStats* out) {
    if (!out) return;
    // Zeroed before the guard is checked, so a null guard reports all zeros.
    std::memset(out, 0, sizeof *out);
    if (!guard) return;
    out->frames = guard->frames;
    out->limited_frames = guard->limited_frames;
    out->flicker_events = guard->flicker_events;
    // The largest input change seen, including changes too small to be limited.
    out->max_delta = guard->max_delta;
    out->flicker_active = guard->flicker_frames > 0 ? 1 : 0;
}

}  // extern "C"
