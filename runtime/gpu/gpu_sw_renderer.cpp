// Software rasterizer: state, draw targets, pixel pipeline and every drawing,
// VRAM and read-out operation of the software renderer table. Called through
// the renderer front end (gpu_render) and directly by the GPU renderers that
// keep their CPU copy of VRAM with it.
//
// Design notes:
// - Every primitive is drawn into up to three targets, always in the order
//   VRAM, high-resolution buffer, current wide surface. Textures are always
//   sampled from VRAM.
// - Every VRAM address wraps (x & 1023, y & 511) or is clipped to the target;
//   input coordinates are clamped to +-kCoordLimit first so that the 32.32
//   edge arithmetic cannot overflow.
// - Precise vertices and perspective weights describe the next triangle only
//   and are cleared by it.
// - Triangles and rectangles go through the whole-span paths (SSE2) unless
//   they need perspective, filtering or read what they write; those paths
//   give exactly the pixels of the per-pixel pipeline, which stays as the
//   reference they are tested against.
#include "runtime/gpu/gpu_sw_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "render/gl/gpu_gl_renderer.h"
#include "runtime/gpu/color_expand.h"
#include "runtime/gpu/gpu_vram_dirty.h"
#include "runtime/gpu/ws_prim_tags.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr int kVramW = 1024;
constexpr int kVramH = 512;
constexpr int kCoordLimit = 1 << 24;  // far beyond any command coordinate
constexpr int kWideLimit = 1 << 16;   // largest wide surface width, VRAM pixels

// Rasterizer state (one per process).
uint16_t* g_vram = nullptr;            // 1024 x 512, row stride 1024
int g_scale = 1;                       // internal resolution 1-4
uint16_t* g_hr = nullptr;              // g_hr_w x g_hr_h, only while g_scale > 1
int g_hr_w = kVramW, g_hr_h = kVramH;  // 1024*s, 512*s
int g_clip_x1 = 0, g_clip_y1 = 0;      // drawing area, inclusive
int g_clip_x2 = kVramW - 1, g_clip_y2 = kVramH - 1;
int g_semi_trans_enabled = 0;                      // blending on
int g_semi_trans_mode = 0;                         // 0-3
int g_mask_set_bit = 0;                            // force bit 15 on written pixels
int g_mask_check_bit = 0;                          // keep pixels whose bit 15 is set
uint8_t g_tw_mask_x = 0, g_tw_mask_y = 0;          // texture window masks, units of 8 texels
uint8_t g_tw_off_x = 0, g_tw_off_y = 0;            // texture window offsets, units of 8 texels
uint8_t g_mod_r = 16, g_mod_g = 16, g_mod_b = 16;  // modulation, 16 = unchanged
int g_raw_texture = 0;                             // 1: textures unmodulated
int g_texture_filter_req = 0;                      // bilinear requested
int g_texture_filter = 0;                          // bilinear in effect
int g_faithful_authority = 0;                      // ignore precise, perspective and filter
int g_precise_valid = 0;                           // next triangle has precise vertices
int32_t g_precise_x16[3], g_precise_y16[3];        // 16.16
int g_perspective_valid = 0;                       // next triangle is perspective-correct
float g_perspective_q[3];                          // per-vertex weights
int g_perspective_triangles = 0;                   // weight sets accepted
int g_uv_lim[4] = {0, 0, 255, 255};                // bilinear clamp box u_min, v_min, u_max, v_max

// Wide surfaces.
int g_wide_w = 0;                           // surface width, VRAM pixels; 0 = off
int g_wide_off = 0;                         // columns left of the 4:3 picture
uint16_t* g_wide_surf[4] = {};              // s*g_wide_w x 512*s each
int g_wide_base[4] = {-1, -1, -1, -1};      // key of each slot, -1 when free
uint16_t* g_wide_cur = nullptr;             // current wide target or null
int g_wide_cur_base = 0;                    // key of the current target
int view_enabled = 0;                       // view window on
int view_shift = 0;                         // extra horizontal shift, VRAM pixels
int view_pad_left = 0, view_pad_right = 0;  // untouched edge columns, VRAM pixels

struct SwDrawTarget {
    uint16_t* pixels;    // first pixel
    int width;           // row stride, pixels
    int height;          // rows
    int scale;           // 1 for VRAM
    int cl, ct, cr, cb;  // inclusive clip box, target pixels (inside the target)
    bool is_vram;        // rows are marked dirty
};

int clampi(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}
int clampc(int v) {
    return clampi(v, -kCoordLimit, kCoordLimit);
}
// Float to int with truncation, safe for any value.
int f2i(float f) {
    if (!(f > -1073741824.0f)) return f != f ? 0 : -1073741824;
    if (f > 1073741824.0f) return 1073741824;
    return static_cast<int>(f);
}
uint32_t to_argb(uint16_t p) {
    return gpu_color::argb_of_555(p);
}

void mark_row(const SwDrawTarget& t, int y) {
    if (t.is_vram && g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(y);
}

// The clip box is cut to the target, so callers may pass any values.
SwDrawTarget make_target(uint16_t* px, int w, int h, int s, int64_t cl, int64_t ct, int64_t cr, int64_t cb,
                         bool is_vram) {
    SwDrawTarget t{px,
                   w,
                   h,
                   s,
                   static_cast<int>(std::clamp<int64_t>(cl, 0, w)),
                   static_cast<int>(std::clamp<int64_t>(ct, 0, h)),
                   static_cast<int>(std::clamp<int64_t>(cr, -1, w - 1)),
                   static_cast<int>(std::clamp<int64_t>(cb, -1, h - 1)),
                   is_vram};
    return t;
}
SwDrawTarget vram_target() {
    return make_target(g_vram, kVramW, kVramH, 1, g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2, true);
}
SwDrawTarget hr_target() {
    int s = g_scale;
    return make_target(g_hr, g_hr_w, g_hr_h, s, s * g_clip_x1, s * g_clip_y1, s * (g_clip_x2 + 1) - 1,
                       s * (g_clip_y2 + 1) - 1, false);
}
SwDrawTarget wide_target() {
    int64_t s = g_scale;
    return make_target(g_wide_cur, g_scale * g_wide_w, kVramH * g_scale, g_scale, s * view_pad_left,
                       s * g_clip_y1, s * (int64_t(g_wide_w) - view_pad_right) - 1, s * (g_clip_y2 + 1) - 1,
                       false);
}
// VRAM x to the column of the current wide surface (before scaling).
int wide_col(int x) {
    return clampc(static_cast<int>(std::clamp<int64_t>(int64_t(x) + view_shift + g_wide_off - g_wide_cur_base,
                                                       -kCoordLimit, kCoordLimit)));
}

// Width of the 4:3 picture inside the wide surface.
int64_t picture_w() {
    return int64_t(g_wide_w) - 2 * int64_t(g_wide_off);
}

// Backdrop stretch about the centre of the 4:3 picture.
bool stretch_applies() {
    return g_ws_bd_stretch_on && g_wide_w > 0 && picture_w() > 0 && psx_ws_prim_in_backdrop();
}
int stretch_x(int x) {
    float f = static_cast<float>(picture_w());
    float k = g_ws_bd_stretch_pct > 0 ? g_ws_bd_stretch_pct / 100.0f : static_cast<float>(g_wide_w) / f;
    float l = g_wide_cur_base + f * 0.5f;
    float xs = (x - l) * k + l;
    return clampc(f2i(xs >= 0 ? xs + 0.5f : xs - 0.5f));
}

// Per 5-bit channel blend of source f onto destination b.
uint16_t blend_px(uint16_t b, uint16_t f, int mode) {
    uint16_t out = 0;
    for (int sh = 0; sh <= 10; sh += 5) {
        int bc = (b >> sh) & 31, fc = (f >> sh) & 31, r;
        switch (mode) {
            case 0:
                r = (bc + fc) >> 1;
                break;
            case 1:
                r = std::min(31, bc + fc);
                break;
            case 2:
                r = std::max(0, bc - fc);
                break;
            default:
                r = std::min(31, bc + (fc >> 2));
                break;
        }
        out |= static_cast<uint16_t>(r << sh);
    }
    return out;
}

// Mask test, blend, mask set, write. keep: the source's own bit 15 to write.
[[gnu::always_inline]] inline bool put(uint16_t* dst, uint16_t src, bool blend, uint16_t keep) {
    uint16_t d = *dst;
    if (g_mask_check_bit && (d & 0x8000)) return false;
    uint16_t out = blend ? blend_px(d, src, g_semi_trans_mode) : static_cast<uint16_t>(src & 0x7FFF);
    out |= g_mask_set_bit ? 0x8000 : keep;
    *dst = out;
    return true;
}

[[gnu::always_inline]] inline uint16_t modulate(uint16_t t, int fr, int fg, int fb) {
    int r = std::min(31, ((t & 31) * fr) >> 4);
    int g = std::min(31, (((t >> 5) & 31) * fg) >> 4);
    int b = std::min(31, (((t >> 10) & 31) * fb) >> 4);
    return static_cast<uint16_t>(r | (g << 5) | (b << 10) | (t & 0x8000));
}

// Texture page, CLUT and window of one draw.
struct TexCtx {
    int base_x;  // page origin x, VRAM pixels (multiple of 64)
    int base_y;  // page origin y, 0 or 256
    int depth;   // 0 4-bit, 1 8-bit, 2 and 3 15-bit
    int clut_x;  // CLUT position, VRAM pixels
    int clut_y;  // CLUT row, 0-511

    TexCtx(uint16_t texpage, uint16_t cx, uint16_t cy)
        : base_x((texpage & 15) * 64),
          base_y(((texpage >> 4) & 1) * 256),
          depth((texpage >> 7) & 3),
          clut_x(cx),
          clut_y(cy & 511) {}

    [[gnu::always_inline]] uint16_t fetch(int u, int v) const {
        u &= 255;
        v &= 255;
        if (g_tw_mask_x || g_tw_mask_y) {
            u = (u & ~(g_tw_mask_x * 8)) | ((g_tw_off_x & g_tw_mask_x) * 8);
            v = (v & ~(g_tw_mask_y * 8)) | ((g_tw_off_y & g_tw_mask_y) * 8);
        }
        const uint16_t* row = g_vram + ((v + base_y) & 511) * kVramW;
        if (depth == 0) {
            int idx = (row[(base_x + u / 4) & 1023] >> ((u & 3) * 4)) & 15;
            return g_vram[clut_y * kVramW + ((clut_x + idx) & 1023)];
        }
        if (depth == 1) {
            int idx = (row[(base_x + u / 2) & 1023] >> ((u & 1) * 8)) & 255;
            return g_vram[clut_y * kVramW + ((clut_x + idx) & 1023)];
        }
        return row[(base_x + u) & 1023];
    }

    uint16_t bilinear(float uf, float vf) const {
        float fiu = std::floor(uf), fiv = std::floor(vf);
        int iu = f2i(fiu), iv = f2i(fiv);
        int fu = f2i((uf - fiu) * 256), fv = f2i((vf - fiv) * 256);
        int u0 = iu & 255, v0 = iv & 255, u1, v1, wx, wy;
        if (fu < 128)
            u1 = (u0 - 1) & 255, wx = 128 - fu;
        else
            u1 = (u0 + 1) & 255, wx = fu - 128;
        if (fv < 128)
            v1 = (v0 - 1) & 255, wy = 128 - fv;
        else
            v1 = (v0 + 1) & 255, wy = fv - 128;
        wx = std::min(wx, 128);
        wy = std::min(wy, 128);
        if (!g_tw_mask_x && !g_tw_mask_y) {
            u0 = clampi(u0, g_uv_lim[0], g_uv_lim[2]);
            u1 = clampi(u1, g_uv_lim[0], g_uv_lim[2]);
            v0 = clampi(v0, g_uv_lim[1], g_uv_lim[3]);
            v1 = clampi(v1, g_uv_lim[1], g_uv_lim[3]);
        }
        uint16_t t[4];
        t[0] = fetch(u0, v0);
        if (!t[0]) return 0;
        t[1] = fetch(u1, v0);
        t[2] = fetch(u0, v1);
        t[3] = fetch(u1, v1);
        int w[4] = {(256 - wx) * (256 - wy), wx * (256 - wy), (256 - wx) * wy, wx * wy};
        int total = 0, masked = 0, ch[3] = {0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            if (i && !t[i]) continue;
            total += w[i];
            if (t[i] & 0x8000) masked += w[i];
            for (int c = 0; c < 3; ++c) ch[c] += w[i] * ((t[i] >> (5 * c)) & 31);
        }
        uint16_t out =
            static_cast<uint16_t>((ch[0] / total) | ((ch[1] / total) << 5) | ((ch[2] / total) << 10));
        if (2 * masked >= total) out |= 0x8000;
        return out;
    }

    // Point or filtered sample; o is the filter's offset for the target's scale.
    [[gnu::always_inline]] uint16_t sample(float u, float v, float o) const {
        return g_texture_filter ? bilinear(u + o, v + o) : fetch(f2i(u) & 255, f2i(v) & 255);
    }
};

float filter_offset(int s) {
    return 0.5f / std::max(s, 1) - 1.0f / 64.0f;
}

// Textured pixel through steps 3-6 of the pipeline; false when nothing was written.
[[gnu::always_inline]] inline bool put_texel(uint16_t* dst, uint16_t t, bool raw, int fr, int fg, int fb) {
    if (!t) return false;
    // Factor 16 is the identity, so neutral modulation skips the multiplies.
    bool plain = raw || (fr == 16 && fg == 16 && fb == 16);
    uint16_t f = plain ? static_cast<uint16_t>(t & 0x7FFF) : modulate(t, fr, fg, fb);
    // The texel's bit 15 is written as the mask bit, as the GPU does.
    return put(dst, f, g_semi_trans_enabled && (t & 0x8000), t & 0x8000);
}

// ---------------------------------------------------------------- span fast paths
//
// Whole-span versions of the per-pixel pipeline above, eight pixels at a
// time. They give the same pixels as the per-pixel code, which stays as the
// reference (sw_set_reference_paths turns the fast paths off for tests):
// every float expression is evaluated in the same order in single precision,
// integer interpolation is stepped exactly, and a textured draw whose target
// rectangle could overwrite its own texels or CLUT is left to the per-pixel
// code, because a span first reads all its texels and then writes.

int g_reference_only = 0;  // 1: per-pixel paths only (tests)

#if defined(__SSE2__)
#define KARVO_SW_SPANS 1

constexpr int kChunk = 256;  // pixels per texel batch

inline __m128i ch5(__m128i x, int shift) {
    return _mm_and_si128(_mm_srli_epi16(x, shift), _mm_set1_epi16(31));
}
inline __m128i pack5(__m128i r, __m128i g, __m128i b) {
    return _mm_or_si128(r, _mm_or_si128(_mm_slli_epi16(g, 5), _mm_slli_epi16(b, 10)));
}

// blend_px of eight pixels, mode B (0-3); bit 15 of the result is 0.
template <int B>
inline __m128i blend8(__m128i d, __m128i f) {
    if constexpr (B == 0) {
        // Per-channel (b + f) >> 1 without carries between channels.
        const __m128i lo = _mm_set1_epi16(0x7FFF);
        __m128i s = _mm_add_epi16(_mm_and_si128(d, lo), _mm_and_si128(f, lo));
        s = _mm_sub_epi16(s, _mm_and_si128(_mm_xor_si128(d, f), _mm_set1_epi16(0x0421)));
        return _mm_srli_epi16(s, 1);
    } else if constexpr (B == 1) {
        // Per-channel saturating add in place: the low four bits of each
        // channel add without carries, the top bit (h) is added by xor, and
        // a carry out of a channel fills it with 31.
        const __m128i h = _mm_set1_epi16(0x4210), lo = _mm_set1_epi16(0x7FFF);
        __m128i a = _mm_and_si128(d, lo), b = _mm_and_si128(f, lo);
        __m128i low = _mm_add_epi16(_mm_andnot_si128(h, a), _mm_andnot_si128(h, b));
        __m128i x = _mm_xor_si128(a, b);
        __m128i sum = _mm_xor_si128(low, _mm_and_si128(x, h));
        __m128i carry = _mm_and_si128(_mm_or_si128(_mm_and_si128(a, b), _mm_and_si128(x, low)), h);
        return _mm_or_si128(sum, _mm_sub_epi16(_mm_slli_epi16(carry, 1), _mm_srli_epi16(carry, 4)));
    } else {
        __m128i out[3];
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            __m128i bc = ch5(d, 5 * c), fc = ch5(f, 5 * c);
            if constexpr (B == 2)
                out[c] = _mm_max_epi16(_mm_sub_epi16(bc, fc), _mm_setzero_si128());
            else
                out[c] = _mm_min_epi16(_mm_add_epi16(bc, _mm_srli_epi16(fc, 2)), _mm_set1_epi16(31));
        }
        return pack5(out[0], out[1], out[2]);
    }
}

// Per-pixel state of one span write: what to OR in and whether the mask
// bit of the destination protects it.
struct SpanOut {
    __m128i or_mask;  // 0x8000 when mask set is on
    __m128i check;    // 0x8000 when mask check is on
};
SpanOut span_out() {
    return SpanOut{_mm_set1_epi16(static_cast<short>(g_mask_set_bit ? 0x8000 : 0)),
                   _mm_set1_epi16(static_cast<short>(g_mask_check_bit ? 0x8000 : 0))};
}

// Writes eight computed pixels over d where `skip` is clear; returns the
// lanes written as a movemask (two bits per lane).
inline int merge_store(uint16_t* dst, __m128i d, __m128i out, __m128i skip) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_or_si128(_mm_andnot_si128(skip, out), _mm_and_si128(skip, d)));
    return ~_mm_movemask_epi8(skip) & 0xFFFF;
}

// Triangles no wider than this many pixels (nearly all a title draws)
// keep the eight-pixel loops that read every group before they store it,
// and so do the textured rows of this length in wider ones: on short rows a
// branch per group on whether the read can go mispredicts more often than
// the read costs, and the sixteen-pixel loops' set-up is not paid back.
constexpr int kShortRow = 64;
// In the wider triangles, unblended gouraud rows longer than this take the
// sixteen-pixel loop where the CPU has AVX2, and flat runs longer than
// kShortFlatRow (16 at least: fill16) that and the stores without reads.
constexpr int kShortGouraudRow = 32;
constexpr int kShortFlatRow = 16;

// One group of eight: untextured colours c (bit 15 already the pixel's own
// kept bit when unblended). B < 0: no blending. Lanes set in `dead` lie past
// the span and keep their value. Blind (the loops of long rows): a whole
// unblended group over an unprotected target is stored without a read.
template <int B, bool Blind = false>
inline int put8_colour(uint16_t* dst, __m128i c, const SpanOut& o, __m128i dead) {
    if constexpr (B < 0 && Blind) {
        // (check has every lane's top bit set when the mask protects pixels)
        if (_mm_movemask_epi8(_mm_or_si128(dead, o.check)) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(c, o.or_mask));
            return 0xFFFF;
        }
    }
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
    __m128i out;
    if constexpr (B < 0)
        out = c;
    else
        out = blend8<B>(d, c);
    out = _mm_or_si128(out, o.or_mask);
    __m128i skip = _mm_or_si128(_mm_srai_epi16(_mm_and_si128(d, o.check), 15), dead);
    return merge_store(dst, d, out, skip);
}

// One group of eight texels t with modulation factors f (5:5:5, 16 each
// for none). B < 0: no blending; otherwise texels with bit 15 blend.
// fc: the factors as one channel per vector (used when Modulate). Blind
// (sprites, and triangle rows longer than kShortRow): a group of eight
// transparent texels (the empty parts of a font glyph) returns before
// touching its target, and a group of opaque ones is stored as
// put8_colour's.
template <int B, bool Modulate, bool Blind = false>
inline int put8_texel_ch(uint16_t* dst, __m128i t, const __m128i fc[3], const SpanOut& o, __m128i dead) {
    const __m128i transparent = _mm_cmpeq_epi16(t, _mm_setzero_si128());
    if constexpr (Blind) {
        if (_mm_movemask_epi8(transparent) == 0xFFFF) return 0;
    }
    __m128i m;
    if constexpr (Modulate) {
        __m128i c[3];
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k)
            c[k] =
                _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(ch5(t, 5 * k), fc[k]), 4), _mm_set1_epi16(31));
        m = pack5(c[0], c[1], c[2]);
    } else {
        (void)fc;
        m = _mm_and_si128(t, _mm_set1_epi16(0x7FFF));
    }
    __m128i out = m;
    [[maybe_unused]] __m128i d;
    if constexpr (B >= 0 || !Blind) {
        d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
    }
    if constexpr (B >= 0) {
        __m128i bl = _mm_srai_epi16(t, 15);
        out = _mm_or_si128(_mm_andnot_si128(bl, m), _mm_and_si128(bl, blend8<B>(d, m)));
    }
    out = _mm_or_si128(out, _mm_or_si128(o.or_mask, _mm_and_si128(t, _mm_set1_epi16(static_cast<short>(0x8000)))));
    const __m128i gone = _mm_or_si128(transparent, dead);
    if constexpr (B < 0 && Blind) {
        // Eight opaque texels over an unprotected target: no read needed.
        if (_mm_movemask_epi8(_mm_or_si128(gone, o.check)) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
            return 0xFFFF;
        }
        d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
    }
    __m128i skip = _mm_or_si128(_mm_srai_epi16(_mm_and_si128(d, o.check), 15), gone);
    return merge_store(dst, d, out, skip);
}
template <int B, bool Modulate>
inline int put8_texel(uint16_t* dst, __m128i t, __m128i f, const SpanOut& o, __m128i dead) {
    __m128i fc[3] = {ch5(f, 0), ch5(f, 5), ch5(f, 10)};
    return put8_texel_ch<B, Modulate, true>(dst, t, fc, o, dead);
}

// Runs `group(dst8, lane0, dead)` over n pixels at dst, one loop for full
// and partial groups alike (short spans make its trip count hard to
// predict, so it has one exit). room: pixels from dst to the end of its row.
// A partial group that fits in the row is done in place with its lanes past
// the span dead (rewritten unchanged); at the row end it works on a copy.
template <class G>
[[gnu::always_inline]] inline bool span_groups(uint16_t* dst, int n, int room, G&& group) {
    const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    int wrote = 0;
    // Pieces of at most 16384 pixels keep the lane count in 16 bits (wide
    // surfaces at scale 4 have longer rows).
    for (int base = 0; base < n; base += 16384) {
        int end = std::min(n, base + 16384);
        __m128i last = _mm_set1_epi16(static_cast<short>(end - base - 1));  // last live lane index
        for (int k = base; k < end; k += 8) {
            __m128i dead = _mm_cmpgt_epi16(lane, last);
            last = _mm_sub_epi16(last, _mm_set1_epi16(8));
            if (__builtin_expect(k + 8 <= room, 1)) {
                wrote |= group(dst + k, k, dead);
            } else {
                int m = std::min(8, end - k);
                alignas(16) uint16_t tmp[8] = {};
                for (int j = 0; j < m; ++j) tmp[j] = dst[k + j];
                wrote |= group(tmp, k, dead);
                for (int j = 0; j < m; ++j) dst[k + j] = tmp[j];
            }
        }
    }
    return wrote != 0;
}

template <int B, bool Blind = false>
bool span_flat8(uint16_t* dst, int n, int room, uint16_t colour, const SpanOut& o) {
    __m128i c = _mm_set1_epi16(static_cast<short>(colour));
    return span_groups(dst, n, room,
                       [&](uint16_t* p, int, __m128i dead) { return put8_colour<B, Blind>(p, c, o, dead); });
}

// One gouraud channel over groups of eight: value = left + sign*trunc(mag*k/span)
// with quotient and remainder stepped by eight pixels.
struct Chan8 {
    __m128i val, rem;  // lanes k0..k0+7
    __m128i step_val;  // sign * (8*mag / span)
    __m128i step_rem;  // 8*mag % span
    __m128i sign;      // +1 or -1 per carry
};

// Quotients and remainders of mag*k by span for the four lanes k in single
// precision: exact while mag*k < 2^24 and span < 2^17, since every value is
// an integer float and a quotient at least 1/span below the next integer
// cannot round up to it.
inline void divmod4(__m128 magf, __m128i k, __m128 spanf, __m128i* q, __m128i* r) {
    __m128 a = _mm_mul_ps(magf, _mm_cvtepi32_ps(k));
    __m128 qf = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_div_ps(a, spanf)));
    *q = _mm_cvttps_epi32(qf);
    *r = _mm_cvttps_epi32(_mm_sub_ps(a, _mm_mul_ps(qf, spanf)));
}

// ceil(65536 / span) for spans 2-2047 (entry 1 is only ever applied to k = 0).
struct Recip16 {
    uint16_t m[2048];
    Recip16() {
        m[0] = m[1] = 0xFFFF;
        for (int s = 2; s < 2048; ++s) m[s] = static_cast<uint16_t>((65536 + s - 1) / s);
    }
};
const Recip16 kRecip16;

// Gouraud span up to 2047 pixels wide: every group computes its channels
// directly as left + sign*trunc(mag*k/span) in 16-bit lanes. mag*k stays
// below 2^16, so mulhi by ceil(2^16/span) gives the quotient or one more,
// and the sign of the remainder says which.
template <int B>
bool span_gouraud_short(uint16_t* dst, int n, int room, const int left[3], const int right[3], int k0,
                        int span, const SpanOut& o) {
    const __m128i k =
        _mm_add_epi16(_mm_set1_epi16(static_cast<short>(k0)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    __m128i a[3], a8[3], lv[3], sg[3];
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        int d = right[c] - left[c], mag = d < 0 ? -d : d;
        a[c] = _mm_mullo_epi16(k, _mm_set1_epi16(static_cast<short>(mag)));  // mag*k, stepped by 8*mag
        a8[c] = _mm_set1_epi16(static_cast<short>(8 * mag));
        sg[c] = _mm_set1_epi16(static_cast<short>(d < 0 ? -1 : 0));
        // left + sign*q as (q ^ sg) + (left - sg): negation is (q ^ -1) + 1.
        lv[c] = _mm_set1_epi16(static_cast<short>(left[c] - (d < 0 ? -1 : 0)));
    }
    const __m128i spanv = _mm_set1_epi16(static_cast<short>(span));
    const __m128i mv = _mm_set1_epi16(static_cast<short>(kRecip16.m[span]));
    return span_groups(dst, n, room, [&](uint16_t* p, int, __m128i dead) {
        __m128i v[3];
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            __m128i q = _mm_mulhi_epu16(a[c], mv);
            __m128i r = _mm_sub_epi16(a[c], _mm_mullo_epi16(q, spanv));
            q = _mm_add_epi16(q, _mm_cmpgt_epi16(_mm_setzero_si128(), r));
            v[c] = _mm_add_epi16(lv[c], _mm_xor_si128(q, sg[c]));
            a[c] = _mm_add_epi16(a[c], a8[c]);
        }
        return put8_colour<B>(p, pack5(v[0], v[1], v[2]), o, dead);
    });
}

// m = ceil(2^S / span) with the largest S that keeps m in 16 bits, and
// S - 16. With e = m*span - 2^S, (a*m) >> S is floor(a / span) whenever
// a*e < 2^S; a = mag*k is at most 31*(span - 1), and sh is 0xFF for the
// spans (1493 and up) where that bound fails.
struct RecipShift {
    uint16_t m[2048];
    uint8_t sh[2048];
    RecipShift() {
        m[0] = m[1] = 0;  // span 1 only has k = 0
        sh[0] = sh[1] = 0;
        for (uint64_t s = 2; s < 2048; ++s) {
            int S = 31;
            uint64_t mm = 0;
            for (; S >= 16; --S) {
                mm = ((uint64_t(1) << S) + s - 1) / s;
                if (mm <= 0xFFFF) break;
            }
            uint64_t e = mm * s - (uint64_t(1) << S);
            m[s] = static_cast<uint16_t>(mm);
            sh[s] = 31 * (s - 1) * e < (uint64_t(1) << S) ? static_cast<uint8_t>(S - 16) : 0xFF;
        }
    }
};
const RecipShift kRecipShift;

// Eight gouraud pixels from their channels v (5 bits each, lanes per pixel)
// over dst: blending works on the channels before they are packed.
template <int B, bool Blind = false>
inline int put8_channels(uint16_t* dst, const __m128i v[3], const SpanOut& o, __m128i dead) {
    if constexpr (B <= 0) {
        return put8_colour<B, Blind>(dst, pack5(v[0], v[1], v[2]), o, dead);
    } else {
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
        __m128i out[3];
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            __m128i bc = ch5(d, 5 * c);
            if constexpr (B == 1)
                out[c] = _mm_min_epi16(_mm_add_epi16(bc, v[c]), _mm_set1_epi16(31));
            else if constexpr (B == 2)
                out[c] = _mm_max_epi16(_mm_sub_epi16(bc, v[c]), _mm_setzero_si128());
            else
                out[c] = _mm_min_epi16(_mm_add_epi16(bc, _mm_srli_epi16(v[c], 2)), _mm_set1_epi16(31));
        }
        __m128i px = _mm_or_si128(pack5(out[0], out[1], out[2]), o.or_mask);
        __m128i skip = _mm_or_si128(_mm_srai_epi16(_mm_and_si128(d, o.check), 15), dead);
        return merge_store(dst, d, px, skip);
    }
}

// Gouraud span whose span has an exact kRecipShift entry: every group
// computes left + sign*floor(mag*k/span) as ((mag*k*m) >> 16) >> sh. la and
// ra hold the edge channels (r, g, b, 0) in their low four 16-bit lanes.
template <int B, bool Blind = false>
[[gnu::always_inline]] inline bool span_gouraud_row(uint16_t* dst, int n, int room, __m128i la, __m128i ra,
                                                    int k0, int span, const SpanOut& o) {
    __m128i d = _mm_sub_epi16(ra, la);
    __m128i sgv = _mm_srai_epi16(d, 15);
    __m128i magv = _mm_sub_epi16(_mm_xor_si128(d, sgv), sgv);
    // left + sign*q as (q ^ sg) + (left - sg): negation is (q ^ -1) + 1.
    __m128i lvv = _mm_sub_epi16(la, sgv);
    __m128i mag[3], sg[3], lv[3];
    mag[0] = _mm_unpacklo_epi64(_mm_shufflelo_epi16(magv, 0x00), _mm_shufflelo_epi16(magv, 0x00));
    mag[1] = _mm_unpacklo_epi64(_mm_shufflelo_epi16(magv, 0x55), _mm_shufflelo_epi16(magv, 0x55));
    mag[2] = _mm_unpacklo_epi64(_mm_shufflelo_epi16(magv, 0xAA), _mm_shufflelo_epi16(magv, 0xAA));
    sg[0] = _mm_unpacklo_epi64(_mm_shufflelo_epi16(sgv, 0x00), _mm_shufflelo_epi16(sgv, 0x00));
    sg[1] = _mm_unpacklo_epi64(_mm_shufflelo_epi16(sgv, 0x55), _mm_shufflelo_epi16(sgv, 0x55));
    sg[2] = _mm_unpacklo_epi64(_mm_shufflelo_epi16(sgv, 0xAA), _mm_shufflelo_epi16(sgv, 0xAA));
    lv[0] = _mm_unpacklo_epi64(_mm_shufflelo_epi16(lvv, 0x00), _mm_shufflelo_epi16(lvv, 0x00));
    lv[1] = _mm_unpacklo_epi64(_mm_shufflelo_epi16(lvv, 0x55), _mm_shufflelo_epi16(lvv, 0x55));
    lv[2] = _mm_unpacklo_epi64(_mm_shufflelo_epi16(lvv, 0xAA), _mm_shufflelo_epi16(lvv, 0xAA));
    __m128i k = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(k0)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    const __m128i mv = _mm_set1_epi16(static_cast<short>(kRecipShift.m[span]));
    const __m128i cnt = _mm_cvtsi32_si128(kRecipShift.sh[span]);
    return span_groups(dst, n, room, [&](uint16_t* p, int, __m128i dead) {
        __m128i v[3];
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            __m128i q = _mm_srl_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(k, mag[c]), mv), cnt);
            v[c] = _mm_add_epi16(lv[c], _mm_xor_si128(q, sg[c]));
        }
        k = _mm_add_epi16(k, _mm_set1_epi16(8));
        return put8_channels<B, Blind>(p, v, o, dead);
    });
}

// Fast gouraud span; false when the span is too wide for 16-bit stepping.
template <int B>
bool span_gouraud(uint16_t* dst, int n, int room, const int left[3], const int right[3], int k0, int span,
                  bool* wrote, const SpanOut& o) {
    if (span < 2048) {
        *wrote = span_gouraud_short<B>(dst, n, room, left, right, k0, span, o);
        return true;
    }
    if (span > 16383) return false;
    Chan8 ch[3];
    const __m128i spanm1 = _mm_set1_epi16(static_cast<short>(span - 1));
    const __m128i spanv = _mm_set1_epi16(static_cast<short>(span));
    const __m128 spanf = _mm_set1_ps(static_cast<float>(span));
    const __m128i k_lo = _mm_add_epi32(_mm_set1_epi32(k0), _mm_setr_epi32(0, 1, 2, 3));
    const __m128i k_hi = _mm_add_epi32(k_lo, _mm_set1_epi32(4));
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        int d = right[c] - left[c];
        int sign = d < 0 ? -1 : 1;
        int mag = d < 0 ? -d : d;
        __m128 magf = _mm_set1_ps(static_cast<float>(mag));
        __m128i q0, r0, q1, r1;
        divmod4(magf, k_lo, spanf, &q0, &r0);
        divmod4(magf, k_hi, spanf, &q1, &r1);
        __m128i q = _mm_packs_epi32(q0, q1);
        __m128i sg = _mm_set1_epi16(static_cast<short>(sign < 0 ? -1 : 0));
        // left + sign*q: negate q by (q ^ -1) + 1 when the sign is negative.
        ch[c].val = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(left[c])),
                                  _mm_sub_epi16(_mm_xor_si128(q, sg), sg));
        ch[c].rem = _mm_packs_epi32(r0, r1);
        int q8 = (8 * mag) / span, r8 = 8 * mag - q8 * span;
        ch[c].step_val = _mm_set1_epi16(static_cast<short>(sign * q8));
        ch[c].step_rem = _mm_set1_epi16(static_cast<short>(r8));
        ch[c].sign = _mm_set1_epi16(static_cast<short>(sign));
    }
    *wrote = span_groups(dst, n, room, [&](uint16_t* p, int, __m128i dead) {
        __m128i c = pack5(ch[0].val, ch[1].val, ch[2].val);
#pragma GCC unroll 3
        for (auto& h : ch) {
            h.rem = _mm_add_epi16(h.rem, h.step_rem);
            __m128i carry = _mm_cmpgt_epi16(h.rem, spanm1);
            h.rem = _mm_sub_epi16(h.rem, _mm_and_si128(carry, spanv));
            h.val = _mm_add_epi16(_mm_add_epi16(h.val, h.step_val), _mm_and_si128(carry, h.sign));
        }
        return put8_colour<B>(p, c, o, dead);
    });
    return true;
}

// Texture page, CLUT and window folded for batch fetching.
struct TexFast {
    const uint16_t* vram;
    const uint16_t* clut;  // CLUT entries (ClutCopy::fill), 4- and 8-bit
    int base_x, base_y, depth;
    int u_and, u_or, v_and, v_or;  // window as AND/OR on 0-255 coordinates

    TexFast() = default;
    TexFast(const TexCtx& t, const uint16_t* clut_copy)
        : vram(g_vram),
          clut(clut_copy),
          base_x(t.base_x),
          base_y(t.base_y),
          depth(t.depth),
          u_and(255 & ~(g_tw_mask_x * 8)),
          u_or((g_tw_off_x & g_tw_mask_x) * 8),
          v_and(255 & ~(g_tw_mask_y * 8)),
          v_or((g_tw_off_y & g_tw_mask_y) * 8) {}
};

// The CLUT entries of one draw on one target: VRAM itself when the table
// does not wrap at column 1023, else a copy with the wrap applied. Exact
// because the span paths only run draws that cannot write their own CLUT.
struct ClutCopy {
    uint16_t e[256];
    const uint16_t* fill(const TexCtx& t) {
        const uint16_t* row = g_vram + t.clut_y * kVramW;
        int n = t.depth == 0 ? 16 : 256;
        if (t.depth > 1 || t.clut_x + n <= kVramW) return row + (t.depth > 1 ? 0 : t.clut_x);
        for (int i = 0; i < n; ++i) e[i] = row[(t.clut_x + i) & 1023];
        return e;
    }
};

// The window and page origin as vectors, built once per span (stores of
// vectors may alias anything, so they are not re-read from the record).
struct TexAddr {
    __m128i u_and, u_or, v_and, v_or, base_x, base_y;
    int depth;
    TexAddr() = default;
    explicit TexAddr(const TexFast& tx)
        : u_and(_mm_set1_epi32(tx.u_and)),
          u_or(_mm_set1_epi32(tx.u_or)),
          v_and(_mm_set1_epi32(tx.v_and)),
          v_or(_mm_set1_epi32(tx.v_or)),
          base_x(_mm_set1_epi32(tx.base_x)),
          base_y(_mm_set1_epi32(tx.base_y)),
          depth(tx.depth) {}
};

// Texel addresses of four pixels at (u, v) (any ints; only the low 8 bits
// count): the VRAM index of the word holding each texel and the shift of
// its index within that word (4- and 8-bit).
[[gnu::always_inline]] inline void texel_addr4(const TexAddr& tx, __m128i u, __m128i v, int32_t* off,
                                               int32_t* sh) {
    u = _mm_or_si128(_mm_and_si128(u, tx.u_and), tx.u_or);
    v = _mm_or_si128(_mm_and_si128(v, tx.v_and), tx.v_or);
    __m128i row = _mm_slli_epi32(_mm_and_si128(_mm_add_epi32(v, tx.base_y), _mm_set1_epi32(511)), 10);
    __m128i col, shift;
    if (tx.depth == 0) {
        col = _mm_srli_epi32(u, 2);
        shift = _mm_slli_epi32(_mm_and_si128(u, _mm_set1_epi32(3)), 2);
    } else if (tx.depth == 1) {
        col = _mm_srli_epi32(u, 1);
        shift = _mm_slli_epi32(_mm_and_si128(u, _mm_set1_epi32(1)), 3);
    } else {
        col = u;
        shift = _mm_setzero_si128();
    }
    col = _mm_and_si128(_mm_add_epi32(col, tx.base_x), _mm_set1_epi32(1023));
    _mm_store_si128(reinterpret_cast<__m128i*>(off), _mm_or_si128(row, col));
    _mm_store_si128(reinterpret_cast<__m128i*>(sh), shift);
}

#if defined(__x86_64__)
// Eight-lane forms of the textured rows' arithmetic for CPUs with AVX2,
// chosen at run time. They evaluate the same single-precision expressions
// in the same order, so the pixels are the same as the four-lane forms'.
// Rows that use them are compiled into AVX2 copies of the row loop
// (fast_rows_wide); scalar arguments keep the interfaces free of 256-bit
// values.
#define KARVO_SW_WIDE 1
// 1 while the eight-lane rows are in use (AVX2 present and not turned off).
int g_wide_rows = -1;
bool wide_rows() {
    if (g_wide_rows < 0) g_wide_rows = __builtin_cpu_supports("avx2") ? 1 : 0;
    return g_wide_rows == 1;
}

// n (16 or more) copies of v from p, sixteen a store; the last store ends
// at the run's end, over pixels the one before wrote.
__attribute__((target("avx2"))) inline void fill16(uint16_t* p, int n, uint16_t v) {
    const __m256i w = _mm256_set1_epi16(static_cast<short>(v));
    int i = 0;
    for (; i + 16 < n; i += 16) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), w);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + n - 16), w);
}

// span_gouraud_row for unblended spans, sixteen pixels a group while whole
// groups fit in the span and the row: the same 16-bit lane arithmetic, so
// the same pixels; the rest of the span goes to the eight-lane form.
template <int B>
__attribute__((target("avx2"), flatten)) bool span_gouraud_row16(uint16_t* dst, int n, int room, __m128i la, __m128i ra,
                                                         int k0, int span, const SpanOut& o) {
    static_assert(B < 0, "blended spans read their target per channel");
    const __m128i d4 = _mm_sub_epi16(ra, la);
    const __m128i sg4 = _mm_srai_epi16(d4, 15);
    const __m128i mag4 = _mm_sub_epi16(_mm_xor_si128(d4, sg4), sg4);
    const __m128i lv4 = _mm_sub_epi16(la, sg4);
    __m256i mag[3], sg[3], lv[3];
    mag[0] = _mm256_set1_epi16(static_cast<short>(_mm_extract_epi16(mag4, 0)));
    mag[1] = _mm256_set1_epi16(static_cast<short>(_mm_extract_epi16(mag4, 1)));
    mag[2] = _mm256_set1_epi16(static_cast<short>(_mm_extract_epi16(mag4, 2)));
    sg[0] = _mm256_set1_epi16(static_cast<short>(_mm_extract_epi16(sg4, 0)));
    sg[1] = _mm256_set1_epi16(static_cast<short>(_mm_extract_epi16(sg4, 1)));
    sg[2] = _mm256_set1_epi16(static_cast<short>(_mm_extract_epi16(sg4, 2)));
    lv[0] = _mm256_set1_epi16(static_cast<short>(_mm_extract_epi16(lv4, 0)));
    lv[1] = _mm256_set1_epi16(static_cast<short>(_mm_extract_epi16(lv4, 1)));
    lv[2] = _mm256_set1_epi16(static_cast<short>(_mm_extract_epi16(lv4, 2)));
    __m256i k = _mm256_add_epi16(_mm256_set1_epi16(static_cast<short>(k0)),
                                 _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    const __m256i mv = _mm256_set1_epi16(static_cast<short>(kRecipShift.m[span]));
    const __m128i cnt = _mm_cvtsi32_si128(kRecipShift.sh[span]);
    const __m256i or_mask = _mm256_broadcastsi128_si256(o.or_mask);
    const __m256i check = _mm256_broadcastsi128_si256(o.check);
    const int whole = std::min(n, room) & ~15;
    int wrote = 0;
    auto colours = [&]() __attribute__((always_inline, target("avx2"))) {
        __m256i v[3];
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            __m256i q = _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_mullo_epi16(k, mag[c]), mv), cnt);
            v[c] = _mm256_add_epi16(lv[c], _mm256_xor_si256(q, sg[c]));
        }
        k = _mm256_add_epi16(k, _mm256_set1_epi16(16));
        return _mm256_or_si256(_mm256_or_si256(v[0], or_mask),
                               _mm256_or_si256(_mm256_slli_epi16(v[1], 5), _mm256_slli_epi16(v[2], 10)));
    };
    if (_mm_testz_si128(o.check, o.check)) {
        // Nothing protects the row: every pixel is written, none is read.
        for (int i = 0; i < whole; i += 16)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), colours());
        wrote = whole;
    } else {
        for (int i = 0; i < whole; i += 16) {
            const __m256i out = colours();
            __m256i* p = reinterpret_cast<__m256i*>(dst + i);
            const __m256i d = _mm256_loadu_si256(p);
            const __m256i skip = _mm256_srai_epi16(_mm256_and_si256(d, check), 15);
            _mm256_storeu_si256(p, _mm256_or_si256(_mm256_andnot_si256(skip, out), _mm256_and_si256(skip, d)));
            wrote |= ~_mm256_movemask_epi8(skip);
        }
    }
    if (whole < n && span_gouraud_row<B>(dst + whole, n - whole, room - whole, la, ra, k0 + whole, span, o))
        wrote = 1;
    return wrote != 0;
}

// blend8 on sixteen pixels.
template <int B>
__attribute__((target("avx2"))) inline __m256i blend16(__m256i d, __m256i f) {
    const __m256i lo = _mm256_set1_epi16(0x7FFF);
    if constexpr (B == 0) {
        __m256i s = _mm256_add_epi16(_mm256_and_si256(d, lo), _mm256_and_si256(f, lo));
        s = _mm256_sub_epi16(s, _mm256_and_si256(_mm256_xor_si256(d, f), _mm256_set1_epi16(0x0421)));
        return _mm256_srli_epi16(s, 1);
    } else if constexpr (B == 1) {
        const __m256i h = _mm256_set1_epi16(0x4210);
        __m256i a = _mm256_and_si256(d, lo), b = _mm256_and_si256(f, lo);
        __m256i low = _mm256_add_epi16(_mm256_andnot_si256(h, a), _mm256_andnot_si256(h, b));
        __m256i x = _mm256_xor_si256(a, b);
        __m256i sum = _mm256_xor_si256(low, _mm256_and_si256(x, h));
        __m256i carry = _mm256_and_si256(_mm256_or_si256(_mm256_and_si256(a, b), _mm256_and_si256(x, low)), h);
        return _mm256_or_si256(sum, _mm256_sub_epi16(_mm256_slli_epi16(carry, 1), _mm256_srli_epi16(carry, 4)));
    } else {
        const __m256i m31 = _mm256_set1_epi16(31);
        __m256i out = _mm256_setzero_si256();
        for (int c = 0; c < 3; ++c) {
            __m256i bc = _mm256_and_si256(_mm256_srli_epi16(d, 5 * c), m31);
            __m256i fc = _mm256_and_si256(_mm256_srli_epi16(f, 5 * c), m31);
            __m256i r;
            if constexpr (B == 2)
                r = _mm256_max_epi16(_mm256_sub_epi16(bc, fc), _mm256_setzero_si256());
            else
                r = _mm256_min_epi16(_mm256_add_epi16(bc, _mm256_srli_epi16(fc, 2)), m31);
            out = _mm256_or_si256(out, _mm256_slli_epi16(r, 5 * c));
        }
        return out;
    }
}

// span_flat8 sixteen pixels a group while whole groups fit in the span and
// the row (the same lane arithmetic, so the same pixels), the rest eight.
template <int B>
__attribute__((target("avx2"), flatten)) bool span_flat16(uint16_t* dst, int n, int room, uint16_t colour,
                                                  const SpanOut& o) {
    const __m256i c = _mm256_set1_epi16(static_cast<short>(colour));
    const __m256i or_mask = _mm256_broadcastsi128_si256(o.or_mask);
    const __m256i check = _mm256_broadcastsi128_si256(o.check);
    int whole = std::min(n, room) & ~15;
    int wrote = 0;
    if (B < 0 && _mm_testz_si128(o.check, o.check)) {
        // Nothing protects the row and nothing is blended: no reads, and
        // the last sixteen pixels of the run are one store over pixels
        // already given the same value.
        fill16(dst, std::min(n, room), static_cast<uint16_t>(colour | _mm_extract_epi16(o.or_mask, 0)));
        whole = std::min(n, room);
        wrote = whole;
    } else {
        for (int i = 0; i < whole; i += 16) {
            __m256i* p = reinterpret_cast<__m256i*>(dst + i);
            const __m256i d = _mm256_loadu_si256(p);
            __m256i out;
            if constexpr (B < 0)
                out = c;
            else
                out = blend16<B>(d, c);
            out = _mm256_or_si256(out, or_mask);
            const __m256i skip = _mm256_srai_epi16(_mm256_and_si256(d, check), 15);
            _mm256_storeu_si256(p, _mm256_or_si256(_mm256_andnot_si256(skip, out), _mm256_and_si256(skip, d)));
            wrote |= ~_mm256_movemask_epi8(skip);
        }
    }
    if (whole < n && span_flat8<B>(dst + whole, n - whole, room - whole, colour, o)) wrote = 1;
    return wrote != 0;
}

// Eight-lane rows of the values the wide texel addressing reads: the
// draw's window and page origin (Addr8, in TriFast) and fixed masks. They
// are read from memory as operands (see coords8).
struct Addr8 {
    enum { kUAnd, kUOr, kVAnd, kVOr, kBaseX, kBaseY, kN };
    alignas(32) int32_t w[kN][8];
    void fill(const TexFast& tx) {
        const int32_t v[kN] = {tx.u_and, tx.u_or, tx.v_and, tx.v_or, tx.base_x, tx.base_y};
        for (int r = 0; r < kN; ++r)
            for (int i = 0; i < 8; ++i) w[r][i] = v[r];
    }
};
enum { kL8Lanes, kL8M511, kL8M1023, kL8M3, kL8M1, kL8Eight, kL8Twelve, kL8N };
alignas(32) const int32_t g_lane8[kL8N][8] = {{0, 1, 2, 3, 4, 5, 6, 7},
                                              {511, 511, 511, 511, 511, 511, 511, 511},
                                              {1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023},
                                              {3, 3, 3, 3, 3, 3, 3, 3},
                                              {1, 1, 1, 1, 1, 1, 1, 1},
                                              {8, 8, 8, 8, 8, 8, 8, 8},
                                              {12, 12, 12, 12, 12, 12, 12, 12}};
__attribute__((target("avx2"))) inline __m256i ld8(const int32_t* p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}
#endif

// A flat span: a long one sixteen pixels a group where the CPU has AVX2.
static_assert(kShortFlatRow >= 15, "fill16 takes runs of 16 pixels and more");
template <int B>
bool span_flat(uint16_t* dst, int n, int room, uint16_t colour, const SpanOut& o) {
    if (n <= kShortFlatRow) return span_flat8<B>(dst, n, room, colour, o);
#if KARVO_SW_WIDE
    if (wide_rows()) return span_flat16<B>(dst, n, room, colour, o);
#endif
    return span_flat8<B, true>(dst, n, room, colour, o);
}

// texel_addr4 for a depth known at compile time; Depth 2 leaves sh alone.
template <int Depth>
[[gnu::always_inline]] inline void texel_addr4d(const TexAddr& tx, __m128i u, __m128i v, int32_t* off,
                                                int32_t* sh) {
    u = _mm_or_si128(_mm_and_si128(u, tx.u_and), tx.u_or);
    v = _mm_or_si128(_mm_and_si128(v, tx.v_and), tx.v_or);
    __m128i row = _mm_slli_epi32(_mm_and_si128(_mm_add_epi32(v, tx.base_y), _mm_set1_epi32(511)), 10);
    __m128i col;
    if constexpr (Depth == 0) {
        col = _mm_srli_epi32(u, 2);
        _mm_store_si128(reinterpret_cast<__m128i*>(sh),
                        _mm_slli_epi32(_mm_and_si128(u, _mm_set1_epi32(3)), 2));
    } else if constexpr (Depth == 1) {
        col = _mm_srli_epi32(u, 1);
        _mm_store_si128(reinterpret_cast<__m128i*>(sh),
                        _mm_slli_epi32(_mm_and_si128(u, _mm_set1_epi32(1)), 3));
    } else {
        (void)sh;
        col = u;
    }
    col = _mm_and_si128(_mm_add_epi32(col, tx.base_x), _mm_set1_epi32(1023));
    _mm_store_si128(reinterpret_cast<__m128i*>(off), _mm_or_si128(row, col));
}

// One texel from its address.
template <int Depth>
[[gnu::always_inline]] inline int fetch1(const TexFast& tx, int32_t off, int32_t sh) {
    if constexpr (Depth == 0) {
        return tx.clut[(tx.vram[off] >> sh) & 15];
    } else if constexpr (Depth == 1) {
        return tx.clut[(tx.vram[off] >> sh) & 255];
    } else {
        (void)sh;
        return tx.vram[off];
    }
}

// Eight texels straight into a register (a store and reload through
// memory would stall on store forwarding). The shifts are only read for 4-
// and 8-bit texels.
template <int Depth>
[[gnu::always_inline]] inline __m128i fetch8(const TexFast& tx, const int32_t* us, const int32_t* vs) {
    auto at = [&](int i) __attribute__((always_inline)) {
        return fetch1<Depth>(tx, us[i], Depth < 2 ? vs[i] : 0);
    };
    __m128i t = _mm_cvtsi32_si128(at(0));
    t = _mm_insert_epi16(t, at(1), 1);
    t = _mm_insert_epi16(t, at(2), 2);
    t = _mm_insert_epi16(t, at(3), 3);
    t = _mm_insert_epi16(t, at(4), 4);
    t = _mm_insert_epi16(t, at(5), 5);
    t = _mm_insert_epi16(t, at(6), 6);
    return _mm_insert_epi16(t, at(7), 7);
}

// Fetches and writes n texels whose addresses are in us (word) and vs
// (shift), valid up to the next multiple of 8, with uniform factors f or
// per-pixel fbuf.
template <int Depth, int B, bool Modulate>
[[gnu::always_inline]] inline bool write_texels(const TexFast& tex, uint16_t* dst, int n, int room,
                                                const int32_t* us, const int32_t* vs, const uint16_t* fbuf,
                                                uint16_t f, const SpanOut& out) {
    // Local copies: the vector stores below could otherwise alias them.
    const TexFast tx = tex;
    const SpanOut o = out;
    __m128i fu = _mm_set1_epi16(static_cast<short>(f));
    return span_groups(
        dst, n, room, [&](uint16_t * p, int k, __m128i dead) __attribute__((always_inline)) {
            __m128i t = fetch8<Depth>(tx, us + k, vs + k);
            __m128i ff = fbuf ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(fbuf + k)) : fu;
            return put8_texel<B, Modulate>(p, t, ff, o, dead);
        });
}
// direct_rows for a sprite whose rows are one group each (at most eight
// pixels, texels inside one page row and away from VRAM's last word): the
// row loop with every per-draw value in a register (font glyphs and other
// small sprites, drawn by the hundred per frame). dead: the lanes past the
// row, col: the column of its first texel.
template <int B, bool Modulate>
[[gnu::noinline]] void narrow_rows(const SwDrawTarget& t, const TexFast& tex, int64_t Y, int64_t xs, int64_t ys,
                                   int64_t ye, int v0, int col, __m128i dead, uint16_t f, const SpanOut& out) {
    const SpanOut o = out;
    const __m128i fu = _mm_set1_epi16(static_cast<short>(f));
    const __m128i fc[3] = {ch5(fu, 0), ch5(fu, 5), ch5(fu, 10)};
    const bool marks = t.is_vram && g_psx_vram_dirty_tracking;
    const int64_t width = t.width;
    const int v_and = 255 & tex.v_and, v_or = tex.v_or, base_y = tex.base_y;
    const uint16_t* const src = tex.vram + col;
    uint16_t* dst = t.pixels + ys * width + xs;
    int vv = v0 + static_cast<int>(ys - Y);
    for (int64_t y = ys; y <= ye; ++y, ++vv, dst += width) {
        const int v = (vv & v_and) | v_or;
        const __m128i tx =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + ((v + base_y) & 511) * kVramW));
        if (put8_texel_ch<B, Modulate, true>(dst, tx, fc, o, dead) && marks)
            gpu_vram_dirty_mark_row_impl(static_cast<int>(y));
    }
}

// The rows ys..ye, columns xs..xe of a 1:1 15-bit sprite at scale 1 whose
// texture has no horizontal window (u0, v0: the texel of pixel (X, Y)).
// The texels of a row are then consecutive VRAM words between the wraps of
// u (at 256) and of the column (at 1024), at the same columns in every row,
// so they are loaded as they lie instead of through addresses.
template <int B, bool Modulate>
void direct_rows(const SwDrawTarget& t, const TexFast& tex, int64_t X, int64_t Y, int64_t xs, int64_t xe,
                 int64_t ys, int64_t ye, int u0, int v0, uint16_t f, const SpanOut& out) {
    const SpanOut o = out;
    const __m128i fu = _mm_set1_epi16(static_cast<short>(f));
    const __m128i fc[3] = {ch5(fu, 0), ch5(fu, 5), ch5(fu, 10)};
    const bool marks = t.is_vram && g_psx_vram_dirty_tracking;
    const int n = static_cast<int>(xe - xs + 1), room = static_cast<int>(t.width - xs);
    const int u = static_cast<int>((u0 + (xs - X)) & 255), col = (tex.base_x + u) & 1023;
    const bool straight = n <= 256 - u && n <= kVramW - col;
    // One group covers the row: its lanes past the span are dead.
    const bool single = straight && n <= 8 && room >= 8;
    const __m128i dead1 =
        _mm_cmpgt_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(static_cast<short>(n - 1)));
    if (single && col <= kVramW - 8) {
        narrow_rows<B, Modulate>(t, tex, Y, xs, ys, ye, v0, col, dead1, f, out);
        return;
    }
    // Texels of pixels k .. k + m - 1 of a row from src (m words in VRAM).
    auto span = [&](const uint16_t* src, uint16_t* dst, int m, int dst_room) __attribute__((always_inline)) {
        const int src_room = static_cast<int>(tex.vram + kVramW * kVramH - src);
        return span_groups(dst, m, dst_room, [&](uint16_t * p, int k, __m128i dead) __attribute__((always_inline)) {
            __m128i tx;
            if (__builtin_expect(k + 8 <= src_room, 1)) {
                tx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
            } else {  // the last words of VRAM: lanes past them are dead
                alignas(16) uint16_t tmp[8] = {};
                for (int j = 0; j < 8 && k + j < src_room; ++j) tmp[j] = src[k + j];
                tx = _mm_load_si128(reinterpret_cast<const __m128i*>(tmp));
            }
            return put8_texel_ch<B, Modulate, true>(p, tx, fc, o, dead);
        });
    };
    for (int64_t y = ys; y <= ye; ++y) {
        uint16_t* dst = t.pixels + y * t.width + xs;
        const int v = ((v0 + static_cast<int>(y - Y)) & 255 & tex.v_and) | tex.v_or;
        const uint16_t* srow = tex.vram + ((v + tex.base_y) & 511) * kVramW;
        bool wrote;
        if (single && srow + col + 8 <= tex.vram + kVramW * kVramH) {
            const __m128i tx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(srow + col));
            wrote = put8_texel_ch<B, Modulate, true>(dst, tx, fc, o, dead1) != 0;
        } else if (straight) {
            wrote = span(srow + col, dst, n, room);
        } else {
            wrote = false;
            int uu = u;
            for (int k = 0; k < n;) {
                const int c = (tex.base_x + uu) & 1023;
                const int m = std::min({n - k, 256 - uu, kVramW - c});
                wrote |= span(srow + c, dst + k, m, room - k);
                k += m;
                uu = (uu + m) & 255;
            }
        }
        if (wrote && marks) gpu_vram_dirty_mark_row_impl(static_cast<int>(y));
    }
}
using DirectRows = void (*)(const SwDrawTarget&, const TexFast&, int64_t, int64_t, int64_t, int64_t, int64_t,
                            int64_t, int, int, uint16_t, const SpanOut&);
template <bool M>
DirectRows direct_rows_for(int blend) {
    switch (blend) {
        case 0:
            return direct_rows<0, M>;
        case 1:
            return direct_rows<1, M>;
        case 2:
            return direct_rows<2, M>;
        case 3:
            return direct_rows<3, M>;
        default:
            return direct_rows<-1, M>;
    }
}
// blend: -1 when semi-transparency is off, else the mode.
DirectRows direct_rows_of(int blend, bool modulate) {
    return modulate ? direct_rows_for<true>(blend) : direct_rows_for<false>(blend);
}

using TexelWriter = bool (*)(const TexFast&, uint16_t*, int, int, const int32_t*, const int32_t*,
                             const uint16_t*, uint16_t, const SpanOut&);
template <int D, bool M>
TexelWriter texel_writer_for(int blend) {
    switch (blend) {
        case 0:
            return write_texels<D, 0, M>;
        case 1:
            return write_texels<D, 1, M>;
        case 2:
            return write_texels<D, 2, M>;
        case 3:
            return write_texels<D, 3, M>;
        default:
            return write_texels<D, -1, M>;
    }
}
template <int D>
TexelWriter texel_writer_depth(int blend, bool modulate) {
    return modulate ? texel_writer_for<D, true>(blend) : texel_writer_for<D, false>(blend);
}
// blend: -1 when semi-transparency is off, else the mode.
TexelWriter texel_writer(int depth, int blend, bool modulate) {
    if (depth == 0) return texel_writer_depth<0>(blend, modulate);
    if (depth == 1) return texel_writer_depth<1>(blend, modulate);
    return texel_writer_depth<2>(blend, modulate);
}
int current_blend() {
    return g_semi_trans_enabled ? g_semi_trans_mode : -1;
}

// Whether target rectangle rows y0..y1, columns x0..x1 of VRAM can touch the
// texels or CLUT entries a draw with this texture reads.
bool cols_overlap(int x0, int x1, int c0, int w) {
    // [c0, c0 + w) modulo 1024 against [x0, x1] (0 <= x0 <= x1 < 1024).
    int a = c0 & 1023, b = a + w - 1;
    if (b < 1024) return !(x1 < a || x0 > b);
    return x1 >= a || x0 <= b - 1024;
}
// Coordinates a..b wrapped to 0-255: one or two ranges p[i]..q[i].
int wrapped_ranges(int a, int b, int p[2], int q[2]) {
    if (b - a >= 255) {
        p[0] = 0, q[0] = 255;
        return 1;
    }
    p[0] = a & 255, q[0] = p[0] + (b - a);
    if (q[0] <= 255) return 1;
    p[1] = 0, q[1] = q[0] - 256, q[0] = 255;
    return 2;
}
// ua..ub and va..vb: the texel coordinates the draw can read before the
// window (any ints); with a window any texel of the page.
bool draw_reads_own_writes(const TexCtx& t, int x0, int y0, int x1, int y1, int ua = 0, int ub = 255,
                           int va = 0, int vb = 255) {
    if (x0 > x1 || y0 > y1) return false;
    if (g_tw_mask_x || g_tw_mask_y) ua = va = 0, ub = vb = 255;
    int ps = t.depth == 0 ? 2 : (t.depth == 1 ? 1 : 0);  // texels per word, log 2
    int up[2], uq[2], vp[2], vq[2];
    int nu = wrapped_ranges(ua, ub, up, uq), nv = wrapped_ranges(va, vb, vp, vq);
    bool rows = false, cols = false;
    for (int i = 0; i < nv; ++i) rows |= !(y1 < t.base_y + vp[i] || y0 > t.base_y + vq[i]);
    for (int i = 0; i < nu; ++i)
        cols |= cols_overlap(x0, x1, t.base_x + (up[i] >> ps), (uq[i] >> ps) - (up[i] >> ps) + 1);
    if (rows && cols) return true;
    if (t.depth <= 1 && t.clut_y >= y0 && t.clut_y <= y1 &&
        cols_overlap(x0, x1, t.clut_x, t.depth == 0 ? 16 : 256))
        return true;
    return false;
}

uint16_t mod_factors() {
    return static_cast<uint16_t>(g_mod_r | (g_mod_g << 5) | (g_mod_b << 10));
}
bool factors_neutral(uint16_t f) {
    return f == (16 | (16 << 5) | (16 << 10));
}
#endif  // __SSE2__

// ---------------------------------------------------------------- triangles

enum class TriKind { Flat, Gouraud, Textured, ShadedTextured };

struct TriVertex {
    int x, y;    // target pixels
    float u, v;  // texel coordinates
    int ci[3];   // 5-bit colour channels (gouraud, shaded textured)
    float q;     // perspective weight
};

struct TriDraw {
    TriKind kind;
    uint16_t colour;    // flat colour
    const TexCtx* tex;  // textured kinds
    bool raw;           // textured: unmodulated
    bool persp;         // perspective-correct
};

// Attributes carried along an edge and across a row.
struct Attr {
    float f[5];  // u, v, q, u*q, v*q (textured kinds)
    int ci[3];   // 5-bit channels (gouraud)
};
enum { A_U, A_V, A_Q, A_UQ, A_VQ };

// One triangle edge, stepped in 32.32 fixed point.
struct Edge {
    int xs, ys, ye;      // start x, start and end row, target pixels
    int64_t step;        // x change per row, 32.32
    const TriVertex* s;  // start vertex (attributes)
    const TriVertex* e;  // end vertex

    Edge(const TriVertex& a, const TriVertex& b) : xs(a.x), ys(a.y), ye(b.y), step(0), s(&a), e(&b) {
        int64_t dy = b.y - a.y, dx = b.x - a.x;
        if (dy > 0) {
            int64_t bias = dx > 0 ? dy - 1 : (dx < 0 ? -(dy - 1) : 0);
            step = (dx * (int64_t(1) << 32) + bias) / dy;
        }
    }
    int x_at(int y) const { return static_cast<int>(fx_at(y) >> 32); }
    // x at row y in 32.32 (x_at before the shift); stepping it by `step` per
    // row gives the same values.
    int64_t fx_at(int y) const {
        return int64_t(xs) * (int64_t(1) << 32) + 0xFFFFF800LL + step * int64_t(y - ys);
    }
    void attr_at(int y, const TriDraw& d, Attr& a) const {
        float t = ye != ys ? static_cast<float>(y - ys) / static_cast<float>(ye - ys) : 0.0f;
        if (d.kind == TriKind::Gouraud) {
            for (int c = 0; c < 3; ++c) a.ci[c] = s->ci[c] + f2i(static_cast<float>(e->ci[c] - s->ci[c]) * t);
            return;
        }
        if (d.kind == TriKind::Flat) return;
        a.f[A_U] = s->u + (e->u - s->u) * t;
        a.f[A_V] = s->v + (e->v - s->v) * t;
        if (d.persp) {
            a.f[A_Q] = s->q + (e->q - s->q) * t;
            float suq = s->u * s->q, svq = s->v * s->q;
            a.f[A_UQ] = suq + (e->u * e->q - suq) * t;
            a.f[A_VQ] = svq + (e->v * e->q - svq) * t;
        }
    }
};

// Shaded textured colours need three more floats than Attr::f holds for
// texturing; they travel in a separate record.
struct ColF {
    float c[3];
};
void colf_at(const Edge& e, int y, ColF& out) {
    float t = e.ye != e.ys ? static_cast<float>(y - e.ys) / static_cast<float>(e.ye - e.ys) : 0.0f;
    for (int c = 0; c < 3; ++c) {
        float sc = static_cast<float>(e.s->ci[c]);
        out.c[c] = sc + (static_cast<float>(e.e->ci[c]) - sc) * t;
    }
}

// One gouraud channel across a row: left + trunc(d * k / span) for k = k0,
// k0 + 1, ..., stepped exactly as quotient and remainder of |d| * k.
struct ChanStep {
    int base;    // left edge value, 5 bits
    int sign;    // sign of right - left
    int q, r;    // quotient and remainder of |d| * k by span
    int dq, dr;  // quotient and remainder of |d| by span (per pixel step)
    ChanStep(int left, int right, int k0, int span) : base(left), q(0), r(0) {
        int d = right - left;
        sign = d < 0 ? -1 : 1;
        unsigned mag = static_cast<unsigned>(d < 0 ? -d : d);
        if (k0) {
            int64_t p0 = int64_t(mag) * k0;
            q = static_cast<int>(p0 / span);
            r = static_cast<int>(p0 % span);
        }
        dq = static_cast<int>(mag / static_cast<unsigned>(span));
        dr = static_cast<int>(mag % static_cast<unsigned>(span));
    }
    int value() const { return clampi(base + sign * q, 0, 31); }
    void next(int span) {
        q += dq;
        r += dr;
        int carry = r >= span;  // branch-free: the carry is data-dependent
        q += carry;
        r -= span & -carry;
    }
};

// One row of a triangle through the per-pixel pipeline (the reference the
// span paths are held to); true when a pixel was written. Out of line, as
// is TriFast::fill_block, so that the flattened eight-lane row loops do not
// each get a copy.
[[gnu::noinline]] bool ref_row(const TriDraw& d, uint16_t* row, int y, int xl, int xr, int xs, int xe,
                               const Edge* le, const Edge* re, float o) {
    bool wrote = false;
    if (d.kind == TriKind::Flat) {
        bool bl = g_semi_trans_enabled;
        uint16_t keep = bl ? 0 : (d.colour & 0x8000);
        for (int x = xs; x <= xe; ++x) wrote |= put(row + x, d.colour, bl, keep);
    } else if (d.kind == TriKind::Gouraud) {
        Attr la, ra;
        le->attr_at(y, d, la);
        re->attr_at(y, d, ra);
        int span = xr - xl;
        ChanStep cr(la.ci[0], ra.ci[0], xs - xl, span), cg(la.ci[1], ra.ci[1], xs - xl, span),
            cb(la.ci[2], ra.ci[2], xs - xl, span);
        bool bl = g_semi_trans_enabled;
        for (int x = xs; x <= xe; ++x) {
            uint16_t c = static_cast<uint16_t>(cr.value() | (cg.value() << 5) | (cb.value() << 10));
            cr.next(span);
            cg.next(span);
            cb.next(span);
            wrote |= put(row + x, c, bl, 0);
        }
    } else {
        Attr la, ra;
        le->attr_at(y, d, la);
        re->attr_at(y, d, ra);
        ColF lc{}, rc{};
        bool shaded = d.kind == TriKind::ShadedTextured;
        if (shaded) {
            colf_at(*le, y, lc);
            colf_at(*re, y, rc);
        }
        float span = static_cast<float>(std::max(xr - xl, 1));
        for (int x = xs; x <= xe; ++x) {
            float fx = static_cast<float>(x - xl);
            float u = la.f[A_U] + (ra.f[A_U] - la.f[A_U]) * fx / span;
            float v = la.f[A_V] + (ra.f[A_V] - la.f[A_V]) * fx / span;
            if (d.persp) {
                float q = la.f[A_Q] + (ra.f[A_Q] - la.f[A_Q]) * fx / span;
                if (q > 1e-12f) {
                    u = (la.f[A_UQ] + (ra.f[A_UQ] - la.f[A_UQ]) * fx / span) / q;
                    v = (la.f[A_VQ] + (ra.f[A_VQ] - la.f[A_VQ]) * fx / span) / q;
                }
            }
            uint16_t tx = d.tex->sample(u, v, o);
            int fr = g_mod_r, fg = g_mod_g, fb = g_mod_b;
            if (shaded) {
                fr = clampi(f2i(lc.c[0] + (rc.c[0] - lc.c[0]) * fx / span), 0, 31);
                fg = clampi(f2i(lc.c[1] + (rc.c[1] - lc.c[1]) * fx / span), 0, 31);
                fb = clampi(f2i(lc.c[2] + (rc.c[2] - lc.c[2]) * fx / span), 0, 31);
            }
            wrote |= put_texel(row + x, tx, d.raw, fr, fg, fb);
        }
    }
    return wrote;
}

#if KARVO_SW_SPANS
// How textured pixels are modulated: not at all (raw or neutral factors),
// by the draw's factors, or by interpolated vertex colours.
enum class TexMod { Plain, Uniform, PerPixel };
struct TriFast;
using RowsFn = void (*)(TriFast&, const SwDrawTarget&, int, int, int, float);
RowsFn pick_flat_rows(int blend, bool long_rows);
RowsFn pick_gouraud_rows(int blend, bool long_rows);
RowsFn pick_tex_rows(int depth, int blend, TexMod mod, bool wide, bool persp, bool long_rows);

// Fast rows of one triangle on one target; `on` is false when the draw needs
// the per-pixel code (filtering, or a texture it may overwrite).
struct TriFast {
    bool on = false;
    const TriDraw& d;
    SpanOut so;
    int blend;
    uint16_t factors = 0;  // uniform modulation, 5:5:5
    TexFast tex;
    TexAddr addr;
    ClutCopy clut;
#if KARVO_SW_WIDE
    Addr8 a8;
#endif

    // Gouraud: the channel values of the three edges for rows blk_y.. of a
    // block, computed four rows at a time exactly as Edge::attr_at does.
    static constexpr int kRows = 64;
    const Edge *lng, *top, *bot;
    int y_last;                           // last row drawn
    int blk_y = -2 * kRows;               // first row of the cached block (rows are >= 0)
    alignas(16) int16_t ev[3][kRows][4];  // [edge: long, top, bottom][row][channel, 0]
    // textured: [edge][u, v, colour 0-2, then with perspective q, u*q, v*q][row]
    alignas(16) float evf[3][8][kRows];
    // Perspective: every pixel's q lies far above 1e-12 and every u and v
    // far inside the range the conversion takes (see persp_bounds).
    bool persp_bounded = false;

    TriFast(const SwDrawTarget& t, const TriDraw& draw, const TriVertex& A, const TriVertex& B,
            const TriVertex& C, int y0, int y1, const Edge* l, const Edge* tp, const Edge* bt)
        : d(draw), so(span_out()), blend(current_blend()), lng(l), top(tp), bot(bt), y_last(y1) {
        if (g_reference_only || y0 > y1) return;
        // A triangle no wider than kShortRow has no row longer than that.
        const bool long_rows = std::max({A.x, B.x, C.x}) - std::min({A.x, B.x, C.x}) > kShortRow;
        if (d.kind == TriKind::Flat || d.kind == TriKind::Gouraud) {
            rows = d.kind == TriKind::Flat ? pick_flat_rows(blend, long_rows)
                                           : pick_gouraud_rows(blend, long_rows);
            on = true;
            return;
        }
        if (g_texture_filter) return;
        // Far-out texel coordinates would need the saturating conversion
        // (the perspective rows saturate as f2i does).
        if (!d.persp)
            for (const TriVertex* q : {&A, &B, &C})
                if (!(std::fabs(q->u) <= 1048576.0f && std::fabs(q->v) <= 1048576.0f)) return;
        if (t.is_vram && d.persp) {
            // a perspective pixel may read any texel of the page
            int mn = std::min({A.x, B.x, C.x}) - 2, mx = std::max({A.x, B.x, C.x}) + 2;
            if (draw_reads_own_writes(*d.tex, std::max({mn, t.cl, 0}), y0, std::min(mx, t.cr), y1)) return;
        } else if (t.is_vram) {
            int mn = std::min({A.x, B.x, C.x}) - 2, mx = std::max({A.x, B.x, C.x}) + 2;
            // Every u and v of the draw lies between the vertex values up to
            // a few float steps, so a margin of two texels covers them.
            int ua = f2i(std::min({A.u, B.u, C.u})) - 2, ub = f2i(std::max({A.u, B.u, C.u})) + 2;
            int va = f2i(std::min({A.v, B.v, C.v})) - 2, vb = f2i(std::max({A.v, B.v, C.v})) + 2;
            if (draw_reads_own_writes(*d.tex, std::max({mn, t.cl, 0}), y0, std::min(mx, t.cr), y1, ua, ub, va,
                                      vb))
                return;
        }
        if (d.persp) persp_bounded = persp_bounds(A, B, C);
        tex = TexFast(*d.tex, clut.fill(*d.tex));
        addr = TexAddr(tex);
        bool wide = false;  // eight-lane rows, which read a8
#if KARVO_SW_WIDE
        wide = wide_rows();
        if (wide) a8.fill(tex);
#endif
        bool shaded = d.kind == TriKind::ShadedTextured;
        factors = mod_factors();
        TexMod mod = d.raw ? TexMod::Plain
                           : (shaded ? TexMod::PerPixel
                                     : (factors_neutral(factors) ? TexMod::Plain : TexMod::Uniform));
        rows = pick_tex_rows(tex.depth, blend, mod, wide, d.persp, long_rows);
        on = true;
    }

    // A pixel's q, u*q and v*q are interpolated along the edges and across
    // the row, each step a convex combination up to a few float roundings
    // of the largest magnitude involved (together far below 2^-18 of it).
    // So q stays above the smallest weight less 2^-18 of the largest, and
    // |u| below the largest |u*q| over that, by a margin.
    static bool persp_bounds(const TriVertex& A, const TriVertex& B, const TriVertex& C) {
        const float qmin = std::min({A.q, B.q, C.q}), qmax = std::max({A.q, B.q, C.q});
        const float low = qmin - qmax * 0x1p-18f;
        const float mu = std::max({std::fabs(A.u * A.q), std::fabs(B.u * B.q), std::fabs(C.u * C.q)});
        const float mv = std::max({std::fabs(A.v * A.q), std::fabs(B.v * B.q), std::fabs(C.v * C.q)});
        // false for any NaN or infinity
        return low > 1e-11f && mu <= low * 0x1p28f && mv <= low * 0x1p28f;
    }

    // Rows yb + j0 .. yb + n - 1 of edge e (j0 and n multiples of 4).
    static void edge_block(const Edge& e, int yb, int j0, int n, int16_t out[kRows][4]) {
        bool flat = e.ye == e.ys;  // never used for a row; keep the division finite
        const __m128 den = _mm_set1_ps(flat ? 1.0f : static_cast<float>(e.ye - e.ys));
        __m128i dy = _mm_add_epi32(_mm_set1_epi32(yb + j0 - e.ys), _mm_setr_epi32(0, 1, 2, 3));
        __m128 dc[3];
        __m128i sc[3];
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            dc[c] = _mm_set1_ps(static_cast<float>(e.e->ci[c] - e.s->ci[c]));
            sc[c] = _mm_set1_epi32(e.s->ci[c]);
        }
        for (int j = j0; j < n; j += 4) {
            __m128 tt = _mm_div_ps(_mm_cvtepi32_ps(dy), den);
            __m128i ch[3];
#pragma GCC unroll 3
            for (int c = 0; c < 3; ++c) ch[c] = _mm_add_epi32(sc[c], _mm_cvttps_epi32(_mm_mul_ps(dc[c], tt)));
            // Four rows of (r, g, b, 0) in 16 bits, one row per 64 bits.
            __m128i rg = _mm_packs_epi32(ch[0], ch[1]), b0 = _mm_packs_epi32(ch[2], _mm_setzero_si128());
            __m128i rb = _mm_unpacklo_epi16(rg, b0), g0 = _mm_unpackhi_epi16(rg, _mm_setzero_si128());
            _mm_store_si128(reinterpret_cast<__m128i*>(out[j]), _mm_unpacklo_epi16(rb, g0));
            _mm_store_si128(reinterpret_cast<__m128i*>(out[j + 2]), _mm_unpackhi_epi16(rb, g0));
            dy = _mm_add_epi32(dy, _mm_set1_epi32(4));
        }
    }
    // Textured edges: u, v (and q, u*q, v*q) as Edge::attr_at and the
    // colours as colf_at.
    static void edge_block_tex(const Edge& e, int yb, int j0, int n, bool shaded, bool persp,
                               float out[8][kRows]) {
        bool flat = e.ye == e.ys;
        const __m128 den = _mm_set1_ps(flat ? 1.0f : static_cast<float>(e.ye - e.ys));
        __m128i dy = _mm_add_epi32(_mm_set1_epi32(yb + j0 - e.ys), _mm_setr_epi32(0, 1, 2, 3));
        __m128 sv[8], dv[8];
        bool use[8] = {true, true, shaded, shaded, shaded, persp, persp, persp};
        sv[0] = _mm_set1_ps(e.s->u), dv[0] = _mm_set1_ps(e.e->u - e.s->u);
        sv[1] = _mm_set1_ps(e.s->v), dv[1] = _mm_set1_ps(e.e->v - e.s->v);
#pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            float sc = static_cast<float>(e.s->ci[c]);
            sv[2 + c] = _mm_set1_ps(sc), dv[2 + c] = _mm_set1_ps(static_cast<float>(e.e->ci[c]) - sc);
        }
        const float suq = e.s->u * e.s->q, svq = e.s->v * e.s->q;
        sv[5] = _mm_set1_ps(e.s->q), dv[5] = _mm_set1_ps(e.e->q - e.s->q);
        sv[6] = _mm_set1_ps(suq), dv[6] = _mm_set1_ps(e.e->u * e.e->q - suq);
        sv[7] = _mm_set1_ps(svq), dv[7] = _mm_set1_ps(e.e->v * e.e->q - svq);
        for (int j = j0; j < n; j += 4) {
            __m128 tt = _mm_div_ps(_mm_cvtepi32_ps(dy), den);
#pragma GCC unroll 8
            for (int a = 0; a < 8; ++a)
                if (use[a]) _mm_store_ps(out[a] + j, _mm_add_ps(sv[a], _mm_mul_ps(dv[a], tt)));
            dy = _mm_add_epi32(dy, _mm_set1_epi32(4));
        }
    }
    [[gnu::noinline]] void fill_block(int y) {
        blk_y = y;
        int n = std::min(kRows, y_last - y + 1);
        n = (n + 3) & ~3;
        const Edge* es[3] = {lng, top, bot};
        // The top edge serves rows above the middle vertex, the bottom edge
        // the rest: each is computed for its own rows of the block only.
        int from[3] = {0, 0, (std::clamp(bot->ys - y, 0, n) & ~3)};
        int to[3] = {n, (std::clamp(top->ye - y, 0, n) + 3) & ~3, n};
        for (int e = 0; e < 3; ++e) {
            if (from[e] >= to[e]) continue;
            if (d.kind == TriKind::Gouraud)
                edge_block(*es[e], y, from[e], to[e], ev[e]);
            else
                edge_block_tex(*es[e], y, from[e], to[e], d.kind == TriKind::ShadedTextured, d.persp, evf[e]);
        }
    }

    // The row loop of this draw, specialised (fast_rows below).
    void (*rows)(TriFast&, const SwDrawTarget&, int, int, int, float) = nullptr;
};

// Every row of one triangle on one target, the row rules as in
// raster_triangle; R::row draws a span and returns false to leave a row to
// the reference (gouraud spans too wide for 16-bit stepping).
template <class R>
void fast_rows(TriFast& f, const SwDrawTarget& t, int by, int y0, int y1, float o) {
    const Edge &lng = *f.lng, &top = *f.top, &bot = *f.bot;
    // Per-triangle values of the row code, kept here so that the rows'
    // stores (which may alias anything) do not make them reloaded per row.
    typename R::Tri st(f);
    const bool marks = t.is_vram && g_psx_vram_dirty_tracking;
    uint16_t* const pixels = t.pixels;
    const int width = t.width, cl = std::max(t.cl, 0), cr = t.cr;
    int64_t fa = lng.fx_at(y0);
    const int64_t sa = lng.step;
    // The short edge: the top one above the middle vertex, then the bottom
    // one (ri is its row in TriFast::ev / evf).
    const Edge* sh = y0 < by ? &top : &bot;
    int si = y0 < by ? 1 : 2;
    int64_t fb = sh->fx_at(y0), sb = sh->step;
    for (int y = y0; y <= y1; ++y, fa += sa, fb += sb) {
        if (__builtin_expect(y == by, 0)) sh = &bot, si = 2, fb = bot.fx_at(y), sb = bot.step;
        int xa = static_cast<int>(fa >> 32), xb = static_cast<int>(fb >> 32);
        const Edge* le = &lng;
        const Edge* re = sh;
        int li = 0, ri = si;
        if (xb < xa) {
            std::swap(xa, xb);
            std::swap(le, re);
            std::swap(li, ri);
        }
        int xl = xa, xr = xb;
        if (xl >= xr) continue;
        int xs = std::max(xl, cl), xe = std::min(xr - 1, cr);
        if (xs > xe) continue;
        uint16_t* row = pixels + int64_t(y) * width;
        bool wrote = false;
        if (!R::row(f, st, row, width, y, xl, xr, xs, xe, li, ri, &wrote))
            wrote = ref_row(f.d, row, y, xl, xr, xs, xe, le, re, o);
        if (wrote && marks) gpu_vram_dirty_mark_row_impl(y);
    }
}

// Row kinds with nothing to keep per triangle.
struct NoTri {
    explicit NoTri(const TriFast&) {}
};

// Long (FlatRow, GouraudRow): the row loop of a triangle wider than
// kShortRow, whose rows choose their loops by their length; the rows of a
// narrower triangle all take the eight-pixel loops.
template <int B, bool Long>
struct FlatRow {
    using Tri = NoTri;
    [[gnu::always_inline]] static bool row(TriFast& f, Tri&, uint16_t* row, int width, int, int, int, int xs,
                                           int xe, int, int, bool* wrote) {
        if constexpr (Long)
            *wrote = span_flat<B>(row + xs, xe - xs + 1, width - xs, f.d.colour, f.so);
        else
            *wrote = span_flat8<B>(row + xs, xe - xs + 1, width - xs, f.d.colour, f.so);
        return true;
    }
};

template <int B, bool Long>
struct GouraudRow {
    using Tri = NoTri;
    [[gnu::always_inline]] static bool row(TriFast& f, Tri&, uint16_t* row, int width, int y, int xl, int xr,
                                           int xs, int xe, int li, int ri, bool* wrote) {
        if (y < f.blk_y || y >= f.blk_y + TriFast::kRows) f.fill_block(y);
        int i = y - f.blk_y;
        int span = xr - xl;
        const int n = xe - xs + 1;
        const bool long_row = Long && n > kShortGouraudRow;
        if constexpr (Long) {
            // Both ends of the row the same colour (a backdrop shaded only
            // from top to bottom): every pixel is that colour, a flat span.
            uint64_t lc, rc;
            std::memcpy(&lc, f.ev[li][i], sizeof lc);
            std::memcpy(&rc, f.ev[ri][i], sizeof rc);
            if (lc == rc) {
                const uint16_t c =
                    static_cast<uint16_t>(f.ev[li][i][0] | (f.ev[li][i][1] << 5) | (f.ev[li][i][2] << 10));
                *wrote = span_flat<B>(row + xs, n, width - xs, c, f.so);
                return true;
            }
        }
        if (__builtin_expect(span < 2048 && kRecipShift.sh[span] != 0xFF, 1)) {
            __m128i la = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(f.ev[li][i]));
            __m128i ra = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(f.ev[ri][i]));
            if (!long_row) {
                *wrote = span_gouraud_row<B>(row + xs, n, width - xs, la, ra, xs - xl, span, f.so);
                return true;
            }
#if KARVO_SW_WIDE
            if constexpr (B < 0) {
                if (wide_rows()) {
                    *wrote = span_gouraud_row16<B>(row + xs, n, width - xs, la, ra, xs - xl, span, f.so);
                    return true;
                }
            }
#endif
            *wrote = span_gouraud_row<B, true>(row + xs, n, width - xs, la, ra, xs - xl, span, f.so);
            return true;
        }
        int la[3], ra[3];
        for (int c = 0; c < 3; ++c) la[c] = f.ev[li][i][c], ra[c] = f.ev[ri][i][c];
        return span_gouraud<B>(row + xs, xe - xs + 1, width - xs, la, ra, xs - xl, span, wrote, f.so);
    }
};

// Perspective texel coordinates as the per-pixel code computes them: u*q,
// v*q and q interpolated across the row as u is, u = u*q / q where q is
// above 1e-12 and the affine u elsewhere. Lanes whose conversion f2i would
// saturate (NaN or |u| >= 2^30, which give 0 after the & 255) are set to 0,
// so that the truncating conversion gives the same low bits.
struct PerspRow {
    float lu, du, lv, dv, lq, dq, luq, duq, lvq, dvq, span;
};
[[gnu::always_inline]] inline __m128 sat_coord4(__m128 c) {
    const __m128 mag = _mm_andnot_ps(_mm_set1_ps(-0.0f), c);
    return _mm_and_ps(c, _mm_cmplt_ps(mag, _mm_set1_ps(1073741824.0f)));
}
[[gnu::always_inline]] inline void persp_uv4(const PerspRow& p, __m128 fx, __m128i* ui, __m128i* vi) {
    const __m128 sp = _mm_set1_ps(p.span);
    __m128 q = _mm_add_ps(_mm_set1_ps(p.lq), _mm_div_ps(_mm_mul_ps(_mm_set1_ps(p.dq), fx), sp));
    __m128 uq = _mm_add_ps(_mm_set1_ps(p.luq), _mm_div_ps(_mm_mul_ps(_mm_set1_ps(p.duq), fx), sp));
    __m128 vq = _mm_add_ps(_mm_set1_ps(p.lvq), _mm_div_ps(_mm_mul_ps(_mm_set1_ps(p.dvq), fx), sp));
    __m128 u = _mm_div_ps(uq, q), v = _mm_div_ps(vq, q);
    const __m128 ok = _mm_cmpgt_ps(q, _mm_set1_ps(1e-12f));
    if (__builtin_expect(_mm_movemask_ps(ok) != 15, 0)) {
        __m128 ua = _mm_add_ps(_mm_set1_ps(p.lu), _mm_div_ps(_mm_mul_ps(_mm_set1_ps(p.du), fx), sp));
        __m128 va = _mm_add_ps(_mm_set1_ps(p.lv), _mm_div_ps(_mm_mul_ps(_mm_set1_ps(p.dv), fx), sp));
        u = _mm_or_ps(_mm_and_ps(ok, u), _mm_andnot_ps(ok, ua));
        v = _mm_or_ps(_mm_and_ps(ok, v), _mm_andnot_ps(ok, va));
    }
    *ui = _mm_cvttps_epi32(sat_coord4(u));
    *vi = _mm_cvttps_epi32(sat_coord4(v));
}

#if KARVO_SW_WIDE
// Texel addresses (as texel_addr4d) of the eight lanes u, v into entries
// j .. j + 7 of off and sh (4-bit: nibble multipliers, 16-bit, in sh).
template <int Depth>
__attribute__((target("avx2"))) inline void addr8(const Addr8& a, __m256i u, __m256i v, int j, int32_t* off,
                                                  int32_t* sh) {
    // The tables through pointers the compiler cannot follow, so that
    // their rows are read as operands here instead of being held in
    // registers across the row loop (spilled and rebuilt at every row).
    const int32_t(*w)[8] = a.w;
    const int32_t(*g)[8] = g_lane8;
    asm("" : "+r"(w), "+r"(g));
    u = _mm256_or_si256(_mm256_and_si256(u, ld8(w[Addr8::kUAnd])), ld8(w[Addr8::kUOr]));
    v = _mm256_or_si256(_mm256_and_si256(v, ld8(w[Addr8::kVAnd])), ld8(w[Addr8::kVOr]));
    __m256i row =
        _mm256_slli_epi32(_mm256_and_si256(_mm256_add_epi32(v, ld8(w[Addr8::kBaseY])), ld8(g[kL8M511])), 10);
    __m256i col;
    if constexpr (Depth == 0) {
        // The multiplier that moves the texel's nibble to the top of its
        // word, 2^(12 - 4 * (u & 3)), as 16-bit lanes (see nibbles8).
        col = _mm256_srli_epi32(u, 2);
        __m256i m = _mm256_sllv_epi32(
            ld8(g[kL8M1]),
            _mm256_sub_epi32(ld8(g[kL8Twelve]), _mm256_slli_epi32(_mm256_and_si256(u, ld8(g[kL8M3])), 2)));
        _mm_store_si128(reinterpret_cast<__m128i*>(reinterpret_cast<int16_t*>(sh) + j),
                        _mm_packus_epi32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1)));
    } else if constexpr (Depth == 1) {
        col = _mm256_srli_epi32(u, 1);
        _mm256_store_si256(reinterpret_cast<__m256i*>(sh + j),
                           _mm256_slli_epi32(_mm256_and_si256(u, ld8(g[kL8M1])), 3));
    } else {
        col = u;
    }
    col = _mm256_and_si256(_mm256_add_epi32(col, ld8(w[Addr8::kBaseX])), ld8(g[kL8M1023]));
    _mm256_store_si256(reinterpret_cast<__m256i*>(off + j), _mm256_or_si256(row, col));
}

// Texel addresses of lanes k .. k + n - 1, n rounded up to a multiple of 8,
// of the row u = lu + du * k / span, v likewise, into entries j0 .. of off
// and sh.
template <int Depth>
__attribute__((target("avx2"))) inline void coords8(const Addr8& a, float lu, float du, float lv, float dv,
                                                    float span, int k, int j0, int n, int32_t* off,
                                                    int32_t* sh) {
    const __m256 sp = _mm256_set1_ps(span), du8 = _mm256_set1_ps(du), dv8 = _mm256_set1_ps(dv);
    const __m256 lu8 = _mm256_set1_ps(lu), lv8 = _mm256_set1_ps(lv);
    __m256i kk = _mm256_add_epi32(_mm256_set1_epi32(k), ld8(g_lane8[kL8Lanes]));
    for (int j = j0; j < j0 + n; j += 8) {
        const int32_t(*g)[8] = g_lane8;
        asm("" : "+r"(g));
        __m256 fx = _mm256_cvtepi32_ps(kk);
        kk = _mm256_add_epi32(kk, ld8(g[kL8Eight]));
        __m256i u = _mm256_cvttps_epi32(_mm256_add_ps(lu8, _mm256_div_ps(_mm256_mul_ps(du8, fx), sp)));
        __m256i v = _mm256_cvttps_epi32(_mm256_add_ps(lv8, _mm256_div_ps(_mm256_mul_ps(dv8, fx), sp)));
        addr8<Depth>(a, u, v, j, off, sh);
    }
}

__attribute__((target("avx2"))) inline __m256 sat_coord8(__m256 c) {
    const __m256 mag = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), c);
    return _mm256_and_ps(c, _mm256_cmp_ps(mag, _mm256_set1_ps(1073741824.0f), _CMP_LT_OQ));
}

// coords8 for perspective rows (persp_uv4 on eight lanes). Bounded (the
// triangle's persp_bounded): no pixel of a row has q at or below 1e-12 or
// a coordinate that would saturate, so the tests for them are left out;
// lanes past the span may then get any address in VRAM, as they may anyway.
template <int Depth, bool Bounded>
__attribute__((target("avx2"))) inline void coords8_persp_rows(const Addr8& a, const PerspRow& p, int k,
                                                               int j0, int n, int32_t* off, int32_t* sh) {
    const __m256 sp = _mm256_set1_ps(p.span);
    const __m256 lq = _mm256_set1_ps(p.lq), dq = _mm256_set1_ps(p.dq);
    const __m256 luq = _mm256_set1_ps(p.luq), duq = _mm256_set1_ps(p.duq);
    const __m256 lvq = _mm256_set1_ps(p.lvq), dvq = _mm256_set1_ps(p.dvq);
    const __m256 tiny = _mm256_set1_ps(1e-12f);
    __m256i kk = _mm256_add_epi32(_mm256_set1_epi32(k), ld8(g_lane8[kL8Lanes]));
    for (int j = j0; j < j0 + n; j += 8) {
        __m256 fx = _mm256_cvtepi32_ps(kk);
        kk = _mm256_add_epi32(kk, _mm256_set1_epi32(8));
        __m256 q = _mm256_add_ps(lq, _mm256_div_ps(_mm256_mul_ps(dq, fx), sp));
        __m256 uq = _mm256_add_ps(luq, _mm256_div_ps(_mm256_mul_ps(duq, fx), sp));
        __m256 vq = _mm256_add_ps(lvq, _mm256_div_ps(_mm256_mul_ps(dvq, fx), sp));
        __m256 u = _mm256_div_ps(uq, q), v = _mm256_div_ps(vq, q);
        if constexpr (Bounded) {
            addr8<Depth>(a, _mm256_cvttps_epi32(u), _mm256_cvttps_epi32(v), j, off, sh);
            continue;
        }
        const __m256 ok = _mm256_cmp_ps(q, tiny, _CMP_GT_OQ);
        if (__builtin_expect(_mm256_movemask_ps(ok) != 0xFF, 0)) {
            __m256 ua = _mm256_add_ps(_mm256_set1_ps(p.lu),
                                      _mm256_div_ps(_mm256_mul_ps(_mm256_set1_ps(p.du), fx), sp));
            __m256 va = _mm256_add_ps(_mm256_set1_ps(p.lv),
                                      _mm256_div_ps(_mm256_mul_ps(_mm256_set1_ps(p.dv), fx), sp));
            u = _mm256_blendv_ps(ua, u, ok);
            v = _mm256_blendv_ps(va, v, ok);
        }
        addr8<Depth>(a, _mm256_cvttps_epi32(sat_coord8(u)), _mm256_cvttps_epi32(sat_coord8(v)), j, off, sh);
    }
}
template <int Depth>
__attribute__((target("avx2"))) inline void coords8_persp(const Addr8& a, const PerspRow& p, bool bounded,
                                                          int k, int j0, int n, int32_t* off, int32_t* sh) {
    if (bounded)
        coords8_persp_rows<Depth, true>(a, p, k, j0, n, off, sh);
    else
        coords8_persp_rows<Depth, false>(a, p, k, j0, n, off, sh);
}

// 4-bit texels of eight lanes without CLUT loads: the VRAM words are
// gathered, each lane's nibble is moved to the top of its word by the
// multiplier coords8 stored (m16) and shifted down, and the sixteen CLUT
// entries are looked up in registers (their low and high bytes as two byte
// tables, lo and hi).
__attribute__((target("avx2"))) inline __m128i nibbles8(const TexFast& tx, const int32_t* off,
                                                        const int16_t* m16, __m128i lo, __m128i hi) {
    __m128i w = fetch8<2>(tx, off, off);  // the words themselves, as 15-bit texels are fetched
    __m128i n = _mm_srli_epi16(_mm_mullo_epi16(w, _mm_load_si128(reinterpret_cast<const __m128i*>(m16))), 12);
    __m128i ix = _mm_or_si128(n, _mm_slli_epi16(n, 8));  // the nibble in both bytes
    const __m128i low = _mm_set1_epi16(0x00FF);
    return _mm_or_si128(_mm_and_si128(_mm_shuffle_epi8(lo, ix), low),
                        _mm_andnot_si128(low, _mm_shuffle_epi8(hi, ix)));
}

// The shaded factors of lanes k .. k + 7 (as the four-lane rows compute
// them): channel c is trunc(l[c] + (d[c] * k) / span).
__attribute__((target("avx2"))) inline void shade8(const float l[3], const float d[3], float span, int k,
                                                   __m128i fc[3]) {
    const __m256 sp = _mm256_set1_ps(span);
    __m256 fx = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(k), ld8(g_lane8[kL8Lanes])));
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        __m256 q = _mm256_div_ps(_mm256_mul_ps(_mm256_set1_ps(d[c]), fx), sp);
        __m256i a = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_set1_ps(l[c]), q));
        __m128i p = _mm_packs_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
        fc[c] = p;
    }
}

#endif

// Textured rows: u, v and (shaded) colour factors exactly as the per-pixel
// code computes them, left + (right - left) * fx / span in single precision,
// truncated. The factors need no clamp to 0-31 here: the edge colours lie
// in 0-31, and since every rounding step is monotonic a factor of a pixel
// of the row lies between its two edge values to within a few units in the
// last place, which truncate to the same 0-31 (lanes past the span are
// never written). Plain and uniformly modulated
// rows compute each group's addresses just before its texels; shaded and
// blended rows, with more work per group, compute a chunk's addresses first
// so that the texel loads do not wait on the divisions.
// Perspective rows (Pe) compute u, v as persp_uv4 does, a chunk's addresses
// first.
// Long: the row loop of a triangle wider than kShortRow, whose unblended
// rows past that length take put8_texel_ch's Blind groups.
template <int Depth, int B, TexMod M, bool Wide = false, bool Pe = false, bool Long = false>
struct TexRow {
    static constexpr bool kSplit = M == TexMod::PerPixel || B >= 0 || Pe;
    struct Tri {
        TexFast tx;
        TexAddr ad;
        SpanOut o;
        __m128i fc[3];             // uniform factors, one channel per vector
        __m128i clut_lo, clut_hi;  // 4-bit eight-lane rows: CLUT low and high bytes
        explicit Tri(const TriFast& f) : tx(f.tex), ad(f.addr), o(f.so) {
            __m128i fu = _mm_set1_epi16(static_cast<short>(f.factors));
            fc[0] = ch5(fu, 0), fc[1] = ch5(fu, 5), fc[2] = ch5(fu, 10);
            if constexpr (Wide && Depth == 0) {
                __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tx.clut));
                __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tx.clut + 8));
                const __m128i low = _mm_set1_epi16(0x00FF);
                clut_lo = _mm_packus_epi16(_mm_and_si128(c0, low), _mm_and_si128(c1, low));
                clut_hi = _mm_packus_epi16(_mm_srli_epi16(c0, 8), _mm_srli_epi16(c1, 8));
            }
        }
    };
    [[gnu::always_inline]] static bool row(TriFast& f, Tri& st, uint16_t* row, int width, int y, int xl,
                                           int xr, int xs, int xe, int li, int ri, bool* wrote) {
        if constexpr (Long) {
            if (xe - xs + 1 > kShortRow)
                return draw<true>(f, st, row, width, y, xl, xr, xs, xe, li, ri, wrote);
        }
        return draw<false>(f, st, row, width, y, xl, xr, xs, xe, li, ri, wrote);
    }
    // Blind: put8_texel_ch's.
    template <bool Blind>
    [[gnu::always_inline]] static bool draw(TriFast& f, Tri& st, uint16_t* row, int width, int y, int xl,
                                            int xr, int xs, int xe, int li, int ri, bool* wrote) {
        if (y < f.blk_y || y >= f.blk_y + TriFast::kRows) f.fill_block(y);
        int i = y - f.blk_y;
        const float(*lf)[TriFast::kRows] = f.evf[li];
        const float(*rf)[TriFast::kRows] = f.evf[ri];
        float lu = lf[0][i], lv = lf[1][i], ru = rf[0][i], rv = rf[1][i];
        const float spf = static_cast<float>(std::max(xr - xl, 1));
        [[maybe_unused]] PerspRow pr;
        if constexpr (Pe)
            pr = PerspRow{lu,       ru - lu,
                          lv,       rv - lv,
                          lf[5][i], rf[5][i] - lf[5][i],
                          lf[6][i], rf[6][i] - lf[6][i],
                          lf[7][i], rf[7][i] - lf[7][i],
                          spf};
        const __m128 sp = _mm_set1_ps(spf);
        const __m128 du = _mm_set1_ps(ru - lu), dv = _mm_set1_ps(rv - lv);
        const __m128 lu4 = _mm_set1_ps(lu), lv4 = _mm_set1_ps(lv);
        __m128 cl[3], cd[3];
        [[maybe_unused]] float cls[3], cds[3];
        if constexpr (M == TexMod::PerPixel) {
#pragma GCC unroll 3
            for (int c = 0; c < 3; ++c) {
                cls[c] = lf[2 + c][i];
                cds[c] = rf[2 + c][i] - lf[2 + c][i];
                cl[c] = _mm_set1_ps(cls[c]);
                cd[c] = _mm_set1_ps(cds[c]);
            }
        }
        const TexFast& tx = st.tx;
        const TexAddr& ad = st.ad;
        const SpanOut& o = st.o;
        __m128i fc[3] = {st.fc[0], st.fc[1], st.fc[2]};
        // Lanes past the span get addresses too (in VRAM like every address);
        // their texels are never used.
        alignas(32) int32_t off[kChunk + 8], sh[kChunk + 8];
        // One chunk of m pixels from x0.
        auto chunk = [&](int x0, int m) __attribute__((always_inline)) {
            const __m128i k0 = _mm_add_epi32(_mm_set1_epi32(x0 - xl), _mm_setr_epi32(0, 1, 2, 3));
            __m128i k = k0;
            if constexpr (kSplit && Wide && Pe) {
                coords8_persp<Depth>(f.a8, pr, f.persp_bounded, x0 - xl, 0, m, off, sh);
            } else if constexpr (kSplit && Wide) {
                coords8<Depth>(f.a8, lu, ru - lu, lv, rv - lv, spf, x0 - xl, 0, m, off, sh);
            } else if constexpr (kSplit) {
                int m4 = (m + 3) & ~3;
                for (int j = 0; j < m4; j += 4) {
                    __m128 fx = _mm_cvtepi32_ps(k);
                    k = _mm_add_epi32(k, _mm_set1_epi32(4));
                    if constexpr (Pe) {
                        __m128i ui, vi;
                        persp_uv4(pr, fx, &ui, &vi);
                        texel_addr4d<Depth>(ad, ui, vi, off + j, sh + j);
                    } else {
                        __m128 u = _mm_add_ps(lu4, _mm_div_ps(_mm_mul_ps(du, fx), sp));
                        __m128 v = _mm_add_ps(lv4, _mm_div_ps(_mm_mul_ps(dv, fx), sp));
                        texel_addr4d<Depth>(ad, _mm_cvttps_epi32(u), _mm_cvttps_epi32(v), off + j, sh + j);
                    }
                }
                if (m4 & 4) {  // a last group with four live lanes: the dead ones read word 0
                    _mm_store_si128(reinterpret_cast<__m128i*>(off + m4), _mm_setzero_si128());
                    _mm_store_si128(reinterpret_cast<__m128i*>(sh + m4), _mm_setzero_si128());
                }
                k = k0;
            }
            auto group = [&](uint16_t * p, int j, __m128i dead) __attribute__((always_inline)) {
                if constexpr (Wide) {
                    if constexpr (!kSplit)
                        coords8<Depth>(f.a8, lu, ru - lu, lv, rv - lv, spf, x0 - xl + j, j, 8, off, sh);
                    if constexpr (M == TexMod::PerPixel) shade8(cls, cds, spf, x0 - xl + j, fc);
                    __m128i t;
                    if constexpr (Depth == 0)
                        t = nibbles8(tx, off + j, reinterpret_cast<const int16_t*>(sh) + j, st.clut_lo,
                                     st.clut_hi);
                    else
                        t = fetch8<Depth>(tx, off + j, sh + j);
                    return put8_texel_ch<B, M != TexMod::Plain, Blind>(p, t, fc, o, dead);
                }
                __m128 fx0 = _mm_cvtepi32_ps(k);
                __m128 fx1 = _mm_cvtepi32_ps(_mm_add_epi32(k, _mm_set1_epi32(4)));
                k = _mm_add_epi32(k, _mm_set1_epi32(8));
                if constexpr (!kSplit) {
                    __m128 u0 = _mm_add_ps(lu4, _mm_div_ps(_mm_mul_ps(du, fx0), sp));
                    __m128 v0 = _mm_add_ps(lv4, _mm_div_ps(_mm_mul_ps(dv, fx0), sp));
                    __m128 u1 = _mm_add_ps(lu4, _mm_div_ps(_mm_mul_ps(du, fx1), sp));
                    __m128 v1 = _mm_add_ps(lv4, _mm_div_ps(_mm_mul_ps(dv, fx1), sp));
                    texel_addr4d<Depth>(ad, _mm_cvttps_epi32(u0), _mm_cvttps_epi32(v0), off + j, sh + j);
                    texel_addr4d<Depth>(ad, _mm_cvttps_epi32(u1), _mm_cvttps_epi32(v1), off + j + 4,
                                        sh + j + 4);
                }
                if constexpr (M == TexMod::PerPixel) {
#pragma GCC unroll 3
                    for (int c = 0; c < 3; ++c) {
                        __m128 q0 = _mm_div_ps(_mm_mul_ps(cd[c], fx0), sp);
                        __m128 q1 = _mm_div_ps(_mm_mul_ps(cd[c], fx1), sp);
                        __m128i a = _mm_cvttps_epi32(_mm_add_ps(cl[c], q0));
                        __m128i b = _mm_cvttps_epi32(_mm_add_ps(cl[c], q1));
                        fc[c] = _mm_packs_epi32(a, b);
                    }
                }
                __m128i t = fetch8<Depth>(tx, off + j, sh + j);
                return put8_texel_ch<B, M != TexMod::Plain, Blind>(p, t, fc, o, dead);
            };
            return span_groups(row + x0, m, width - x0, group);
        };
        // Rows up to a chunk long (nearly all) take the path without the
        // chunk loop.
        int n = xe - xs + 1;
        if (__builtin_expect(n <= kChunk, 1)) {
            *wrote = chunk(xs, n);
        } else {
            bool any = false;
            for (int x0 = xs; x0 <= xe; x0 += kChunk) any |= chunk(x0, std::min(kChunk, xe - x0 + 1));
            *wrote = any;
        }
        return true;
    }
};

#if KARVO_SW_WIDE
// The row loop of the eight-lane rows, everything inlined into one AVX2
// function.
template <class R>
__attribute__((target("avx2"), flatten)) void fast_rows_wide(TriFast& f, const SwDrawTarget& t, int by,
                                                             int y0, int y1, float o) {
    fast_rows<R>(f, t, by, y0, y1, o);
}
template <class R>
struct WideLoop {
    static constexpr RowsFn fn = fast_rows_wide<R>;
};
#endif
template <class R>
struct PlainLoop {
    static constexpr RowsFn fn = fast_rows<R>;
};

// The row loop for blend mode `blend` (-1 none) of row kind K, run by L.
template <template <int> class K, template <class> class L = PlainLoop>
RowsFn pick_rows(int blend) {
    switch (blend) {
        case 0:
            return L<K<0>>::fn;
        case 1:
            return L<K<1>>::fn;
        case 2:
            return L<K<2>>::fn;
        case 3:
            return L<K<3>>::fn;
        default:
            return L<K<-1>>::fn;
    }
}
template <int D, TexMod M, bool W, bool Pe>
struct TexRowOf {
    template <int B>
    using T = TexRow<D, B, M, W, Pe>;
};
// The row loop of four-lane (W false) or eight-lane rows.
template <bool W>
struct Loops {
    template <class R>
    using L = PlainLoop<R>;
};
#if KARVO_SW_WIDE
template <>
struct Loops<true> {
    template <class R>
    using L = WideLoop<R>;
};
#endif
template <int D, bool W, bool Pe>
RowsFn pick_tex_rows_dwp(int blend, TexMod mod, bool long_rows) {
    if (long_rows && blend < 0) {
        if (mod == TexMod::Plain) return Loops<W>::template L<TexRow<D, -1, TexMod::Plain, W, Pe, true>>::fn;
        if (mod == TexMod::Uniform)
            return Loops<W>::template L<TexRow<D, -1, TexMod::Uniform, W, Pe, true>>::fn;
        return Loops<W>::template L<TexRow<D, -1, TexMod::PerPixel, W, Pe, true>>::fn;
    }
    if (mod == TexMod::Plain)
        return pick_rows<TexRowOf<D, TexMod::Plain, W, Pe>::template T, Loops<W>::template L>(blend);
    if (mod == TexMod::Uniform)
        return pick_rows<TexRowOf<D, TexMod::Uniform, W, Pe>::template T, Loops<W>::template L>(blend);
    return pick_rows<TexRowOf<D, TexMod::PerPixel, W, Pe>::template T, Loops<W>::template L>(blend);
}
template <int D, bool W>
RowsFn pick_tex_rows_dw(int blend, TexMod mod, bool persp, bool long_rows) {
    return persp ? pick_tex_rows_dwp<D, W, true>(blend, mod, long_rows)
                 : pick_tex_rows_dwp<D, W, false>(blend, mod, long_rows);
}
template <int D>
RowsFn pick_tex_rows_d(int blend, TexMod mod, bool wide, bool persp, bool long_rows) {
#if KARVO_SW_WIDE
    if (wide) return pick_tex_rows_dw<D, true>(blend, mod, persp, long_rows);
#endif
    (void)wide;
    return pick_tex_rows_dw<D, false>(blend, mod, persp, long_rows);
}
template <bool Long>
struct FlatRowOf {
    template <int B>
    using T = FlatRow<B, Long>;
};
template <bool Long>
struct GouraudRowOf {
    template <int B>
    using T = GouraudRow<B, Long>;
};
RowsFn pick_flat_rows(int blend, bool long_rows) {
    return long_rows ? pick_rows<FlatRowOf<true>::T>(blend) : pick_rows<FlatRowOf<false>::T>(blend);
}
RowsFn pick_gouraud_rows(int blend, bool long_rows) {
    return long_rows ? pick_rows<GouraudRowOf<true>::T>(blend) : pick_rows<GouraudRowOf<false>::T>(blend);
}
RowsFn pick_tex_rows(int depth, int blend, TexMod mod, bool wide, bool persp, bool long_rows) {
    if (depth == 0) return pick_tex_rows_d<0>(blend, mod, wide, persp, long_rows);
    if (depth == 1) return pick_tex_rows_d<1>(blend, mod, wide, persp, long_rows);
    return pick_tex_rows_d<2>(blend, mod, wide, persp, long_rows);
}
#endif

// Stable order by y (three compare-and-swaps keep equal ys in input order).
[[gnu::always_inline]] inline void sort_by_y(TriVertex* p[3]) {
    if (p[1]->y < p[0]->y) std::swap(p[0], p[1]);
    if (p[2]->y < p[1]->y) std::swap(p[1], p[2]);
    if (p[1]->y < p[0]->y) std::swap(p[0], p[1]);
}

// Every row of a y-sorted triangle on target t with something to draw:
// f(y, xl, xr, xs, xe, left edge, right edge), the row's whole span [xl, xr)
// and its clipped pixels [xs, xe].
template <class F>
[[gnu::always_inline]] inline void triangle_rows(const SwDrawTarget& t, const TriVertex& B, const Edge& lng, const Edge& top, const Edge& bot,
                   int y0, int y1, F f) {
    for (int y = y0; y <= y1; ++y) {
        const Edge& sh = y < B.y ? top : bot;
        int xa = lng.x_at(y), xb = sh.x_at(y);
        const Edge* le = &lng;
        const Edge* re = &sh;
        if (xb < xa) {
            std::swap(xa, xb);
            std::swap(le, re);
        }
        if (xa >= xb) continue;
        const int xs = std::max({xa, t.cl, 0}), xe = std::min(xb - 1, t.cr);
        if (xs <= xe) f(y, xa, xb, xs, xe, le, re);
    }
}

// Sorts and clips the triangle for target t, then hands f its vertices by y,
// edges and row range; f is not called when no row is left.
template <class F>
[[gnu::always_inline]] inline void triangle_setup(const SwDrawTarget& t, TriVertex& v0, TriVertex& v1, TriVertex& v2, F f) {
    TriVertex* p[3] = {&v0, &v1, &v2};
    sort_by_y(p);
    const TriVertex &A = *p[0], &B = *p[1], &C = *p[2];
    if (A.y == C.y) return;
    // Edges never leave the vertices' x range, so a triangle wholly left or
    // right of the clip box (the margin of a wide frame, seen from VRAM) has
    // no pixel here.
    if (std::max({A.x, B.x, C.x}) < t.cl || std::min({A.x, B.x, C.x}) > t.cr) return;
    Edge lng(A, C), top(A, B), bot(B, C);
    const int y0 = std::max(A.y, t.ct), y1 = std::min(C.y - 1, t.cb);
    if (y0 > y1) return;
    f(A, B, C, lng, top, bot, y0, y1);
}

void raster_triangle(const SwDrawTarget& t, TriVertex v0, TriVertex v1, TriVertex v2, const TriDraw& d) {
    triangle_setup(t, v0, v1, v2,
                   [&](const TriVertex& A, const TriVertex& B, const TriVertex& C, Edge& lng, Edge& top, Edge& bot,
                       int y0, int y1) {
                       float o = filter_offset(t.scale);
#if KARVO_SW_SPANS
                       TriFast fast(t, d, A, B, C, y0, y1, &lng, &top, &bot);
                       if (fast.on) {
                           fast.rows(fast, t, B.y, y0, y1, o);
                           return;
                       }
#else
                       (void)A, (void)C;
#endif
                       triangle_rows(t, B, lng, top, bot, y0, y1,
                                     [&](int y, int xl, int xr, int xs, int xe, const Edge* le, const Edge* re) {
                                         uint16_t* row = t.pixels + int64_t(y) * t.width;
                                         if (ref_row(d, row, y, xl, xr, xs, xe, le, re, o)) mark_row(t, y);
                                     });
                   });
}

// N(P): nearest integer of P / 65536, halves away from zero.
int precise_round(int64_t p) {
    return p >= 0 ? static_cast<int>((p + 32768) >> 16) : -static_cast<int>((32768 - p) >> 16);
}

int g_wide_mirror = 1;              // untextured triangles may reach the wide surface by copy
uint64_t g_wide_mirror_copies = 0;  // how often they did

// A box of VRAM pixels and the same-sized box of the current wide surface
// (columns moved by dx), inclusive bounds.
struct MirrorBox {
    int x0, y0, x1, y1, dx;
    bool blind;  // the draw's pixels do not depend on what lies under them
};

// True when the pixels the untextured triangle can write lie wholly inside
// the VRAM clip box and, moved to its wide column, inside the wide clip box,
// and either the draw is opaque and unmasked or the two targets hold the
// same pixels there. The rasterizer has no dither and no absolute-position
// term, so both draws would then write the same pixels: the wide copy can
// be taken from VRAM after one draw. Right and bottom edges are exclusive,
// so the last column and row of the vertices' bounding box are never
// written and need not agree.
bool wide_mirror_box(const TriVertex v[3], const TriDraw& d, MirrorBox* b) {
    if (!g_wide_cur || !g_wide_mirror || g_scale != 1 || g_precise_valid || d.tex) return false;
    const int x0 = std::min({v[0].x, v[1].x, v[2].x}), x1 = std::max({v[0].x, v[1].x, v[2].x}) - 1;
    const int y0 = std::min({v[0].y, v[1].y, v[2].y}), y1 = std::max({v[0].y, v[1].y, v[2].y}) - 1;
    if (x0 < std::max(g_clip_x1, 0) || x1 > std::min(g_clip_x2, kVramW - 1) || y0 < std::max(g_clip_y1, 0) ||
        y1 > std::min(g_clip_y2, kVramH - 1))
        return false;
    const int64_t dx = int64_t(view_shift) + g_wide_off - g_wide_cur_base;
    const int64_t right = std::min<int64_t>(int64_t(g_wide_w) - view_pad_right, g_wide_w) - 1;
    if (x0 + dx < std::max(view_pad_left, 0) || x1 + dx > right) return false;
    if (stretch_applies()) return false;
    // Opaque without the mask test, every pixel of the draw's spans is
    // written with a value of the triangle alone: copying exactly those
    // spans gives what a second draw would, whatever the surfaces hold.
    if (!g_semi_trans_enabled && !g_mask_check_bit) {
        *b = {x0, y0, x1, y1, static_cast<int>(dx), true};
        return true;
    }
    const int W = g_wide_w, n = x1 - x0 + 1;
    for (int y = y0; y <= y1; ++y)
        if (std::memcmp(g_vram + int64_t(y) * kVramW + x0, g_wide_cur + int64_t(y) * W + x0 + dx,
                        size_t(n) * sizeof(uint16_t)))
            return false;
    *b = {x0, y0, x1, y1, static_cast<int>(dx), false};
    return true;
}

// The blind kind: exactly the spans the draw wrote on VRAM target t.
void wide_mirror_spans(const MirrorBox& b, const SwDrawTarget& t, TriVertex v0, TriVertex v1, TriVertex v2) {
    const int W = g_wide_w;
    ++g_wide_mirror_copies;
    triangle_setup(t, v0, v1, v2,
                   [&](const TriVertex&, const TriVertex& B, const TriVertex&, Edge& lng, Edge& top, Edge& bot,
                       int y0, int y1) {
                       triangle_rows(t, B, lng, top, bot, y0, y1,
                                     [&](int y, int, int, int xs, int xe, const Edge*, const Edge*) {
                                         std::memcpy(g_wide_cur + int64_t(y) * W + xs + b.dx,
                                                     g_vram + int64_t(y) * kVramW + xs,
                                                     size_t(xe - xs + 1) * sizeof(uint16_t));
                                     });
                   });
}

void wide_mirror_copy(const MirrorBox& b) {
    const int W = g_wide_w, n = b.x1 - b.x0 + 1;
    ++g_wide_mirror_copies;
    for (int y = b.y0; y <= b.y1; ++y)
        std::memcpy(g_wide_cur + int64_t(y) * W + b.x0 + b.dx, g_vram + int64_t(y) * kVramW + b.x0,
                    size_t(n) * sizeof(uint16_t));
}

// Draws one triangle into every target, then consumes the per-triangle data.
void draw_triangle(TriVertex v[3], const TriDraw& d) {
    for (int i = 0; i < 3; ++i) {
        v[i].x = clampc(v[i].x);
        v[i].y = clampc(v[i].y);
    }
    // Judged before the draw changes VRAM.
    MirrorBox mb;
    const bool mirror = wide_mirror_box(v, d, &mb);
    const SwDrawTarget vt = vram_target();
    raster_triangle(vt, v[0], v[1], v[2], d);
    if (mirror) {
        if (mb.blind)
            wide_mirror_spans(mb, vt, v[0], v[1], v[2]);
        else
            wide_mirror_copy(mb);
        return;
    }
    int s = g_scale;
    bool precise = g_precise_valid != 0;
    if (g_hr) {
        TriVertex h[3] = {v[0], v[1], v[2]};
        for (int i = 0; i < 3; ++i) {
            h[i].x = precise ? precise_round(int64_t(s) * g_precise_x16[i]) : s * v[i].x;
            h[i].y = precise ? precise_round(int64_t(s) * g_precise_y16[i]) : s * v[i].y;
        }
        raster_triangle(hr_target(), h[0], h[1], h[2], d);
    }
    if (g_wide_cur) {
        TriVertex w[3] = {v[0], v[1], v[2]};
        bool st = !precise && stretch_applies();
        for (int i = 0; i < 3; ++i) {
            if (precise) {
                w[i].x = s * wide_col(0) + precise_round(int64_t(s) * g_precise_x16[i]);
                w[i].y = precise_round(int64_t(s) * g_precise_y16[i]);
            } else {
                w[i].x = s * wide_col(st ? stretch_x(v[i].x) : v[i].x);
                w[i].y = s * v[i].y;
            }
        }
        raster_triangle(wide_target(), w[0], w[1], w[2], d);
    }
}

void end_triangle() {
    g_precise_valid = 0;
    g_perspective_valid = 0;
}

bool zero_area(int x0, int y0, int x1, int y1, int x2, int y2) {
    return int64_t(x1 - x0) * (y2 - y0) == int64_t(x2 - x0) * (y1 - y0);
}

void set_colour5(TriVertex& v, uint16_t c) {
    v.ci[0] = c & 31;
    v.ci[1] = (c >> 5) & 31;
    v.ci[2] = (c >> 10) & 31;
}
void set_colour24(TriVertex& v, uint32_t c) {
    v.ci[0] = (c >> 3) & 31;
    v.ci[1] = (c >> 11) & 31;
    v.ci[2] = (c >> 19) & 31;
}

void textured_triangle(TriVertex v[3], const TexCtx& tex, bool raw, bool shaded) {
    int xs[3] = {v[0].x, v[1].x, v[2].x}, ys[3] = {v[0].y, v[1].y, v[2].y};
    if (zero_area(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2])) return end_triangle();
    if (g_texture_filter) {
        int us[3] = {f2i(v[0].u), f2i(v[1].u), f2i(v[2].u)}, vs[3] = {f2i(v[0].v), f2i(v[1].v), f2i(v[2].v)};
        sw_tri_uv_limits(xs, ys, us, vs, g_perspective_valid, g_uv_lim);
    }
    bool persp = g_perspective_valid != 0;
    for (int i = 0; i < 3; ++i) v[i].q = persp ? g_perspective_q[i] : 1.0f;
    TriDraw d{shaded ? TriKind::ShadedTextured : TriKind::Textured, 0, &tex, raw, persp};
    draw_triangle(v, d);
    end_triangle();
}

// ---------------------------------------------------------------- rectangles

enum class RectKind { Flat, Textured, Scaled };

struct RectDraw {
    RectKind kind;
    uint16_t colour;     // flat
    const TexCtx* tex;   // textured kinds
    int u0, v0, u1, v1;  // texel origin (1:1) or box (scaled)
};

#if KARVO_SW_SPANS
constexpr int64_t kScaledCols = 4096;  // widest scaled box the row path takes
#if KARVO_SW_WIDE
// The texels of a scaled 15-bit box's groups of eight pixels, when each
// group reads texels from eight consecutive VRAM words (a box magnified or
// kept about 1:1): per group the first word and the byte shuffle that puts
// each pixel's texel in its lane. Lanes past the row take word 0.
struct ScaledGroups {
    int32_t c0[kScaledCols / 8 + 1];
    alignas(16) uint8_t ctl[kScaledCols / 8 + 1][16];
    // cols: the n texel u of the row (0-255); false when a group's texels
    // lie further apart.
    bool fill(const int32_t* cols, int n, const TexFast& tex) {
        for (int gi = 0; gi * 8 < n; ++gi) {
            const int m = std::min(8, n - gi * 8);
            int c[8], lo = 1023, hi = 0;
            for (int j = 0; j < m; ++j) {
                c[j] = (tex.base_x + ((cols[gi * 8 + j] & tex.u_and) | tex.u_or)) & 1023;
                lo = std::min(lo, c[j]);
                hi = std::max(hi, c[j]);
            }
            if (hi - lo > 7) return false;
            c0[gi] = lo;
            for (int j = 0; j < 8; ++j) {
                const int w = j < m ? c[j] - lo : 0;
                ctl[gi][2 * j] = static_cast<uint8_t>(2 * w);
                ctl[gi][2 * j + 1] = static_cast<uint8_t>(2 * w + 1);
            }
        }
        return true;
    }
};

// The rows of a scaled 15-bit box through its ScaledGroups: the texel row
// as the address path picks it, then a load and a shuffle per group.
template <int B, bool Modulate>
__attribute__((target("avx2"))) void scaled_rows(const SwDrawTarget& t, const TexFast& tex,
                                                          const ScaledGroups& g, const RectDraw& d, int64_t Y,
                                                          int64_t H, int64_t xs, int64_t xe, int64_t ys,
                                                          int64_t ye, uint16_t f, const SpanOut& out) {
    const SpanOut o = out;
    const __m128i fu = _mm_set1_epi16(static_cast<short>(f));
    const __m128i fc[3] = {ch5(fu, 0), ch5(fu, 5), ch5(fu, 10)};
    const int n = static_cast<int>(xe - xs + 1), room = static_cast<int>(t.width - xs);
    const uint16_t* const end = tex.vram + kVramW * kVramH;
    const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    // v0 + trunc(k * dv / H) for k = y - Y (k >= 0), stepped as the
    // quotient and remainder of k * |dv| by H.
    const int64_t dv = int64_t(d.v1) - d.v0, mag = dv < 0 ? -dv : dv;
    int64_t q = (ys - Y) * mag / H, r = (ys - Y) * mag % H;
    const int64_t dq = mag / H, dr = mag % H;
    for (int64_t y = ys; y <= ye; ++y) {
        int v = static_cast<int>((d.v0 + (dv < 0 ? -q : q)) & 255);
        v = (v & tex.v_and) | tex.v_or;
        q += dq;
        r += dr;
        if (r >= H) r -= H, ++q;
        const uint16_t* srow = tex.vram + ((v + tex.base_y) & 511) * kVramW;
        // The groups as span_groups runs them (n is below 16384), written
        // out: the shuffle may not sit in a lambda of this AVX2 function.
        uint16_t* dst = t.pixels + y * t.width + xs;
        __m128i last = _mm_set1_epi16(static_cast<short>(n - 1));
        int wrote = 0;
        for (int k = 0; k < n; k += 8) {
            const __m128i dead = _mm_cmpgt_epi16(lane, last);
            last = _mm_sub_epi16(last, _mm_set1_epi16(8));
            const int gi = k >> 3;
            const uint16_t* src = srow + g.c0[gi];
            __m128i tx;
            if (__builtin_expect(src + 8 <= end, 1)) {
                tx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
            } else {  // the last words of VRAM: only those the group reads
                alignas(16) uint16_t tmp[8] = {};
                for (int j = 0; src + j < end; ++j) tmp[j] = src[j];
                tx = _mm_load_si128(reinterpret_cast<const __m128i*>(tmp));
            }
            tx = _mm_shuffle_epi8(tx, _mm_load_si128(reinterpret_cast<const __m128i*>(g.ctl[gi])));
            if (__builtin_expect(k + 8 <= room, 1)) {
                wrote |= put8_texel_ch<B, Modulate, true>(dst + k, tx, fc, o, dead);
            } else {
                const int m = std::min(8, n - k);
                alignas(16) uint16_t tmp[8] = {};
                for (int j = 0; j < m; ++j) tmp[j] = dst[k + j];
                wrote |= put8_texel_ch<B, Modulate, true>(tmp, tx, fc, o, dead);
                for (int j = 0; j < m; ++j) dst[k + j] = tmp[j];
            }
        }
        if (wrote) mark_row(t, static_cast<int>(y));
    }
}
using ScaledRows = void (*)(const SwDrawTarget&, const TexFast&, const ScaledGroups&, const RectDraw&, int64_t,
                            int64_t, int64_t, int64_t, int64_t, int64_t, uint16_t, const SpanOut&);
template <bool M>
ScaledRows scaled_rows_for(int blend) {
    switch (blend) {
        case 0:
            return scaled_rows<0, M>;
        case 1:
            return scaled_rows<1, M>;
        case 2:
            return scaled_rows<2, M>;
        case 3:
            return scaled_rows<3, M>;
        default:
            return scaled_rows<-1, M>;
    }
}
ScaledRows scaled_rows_of(int blend, bool modulate) {
    return modulate ? scaled_rows_for<true>(blend) : scaled_rows_for<false>(blend);
}
#endif
// Flat, 1:1 textured and scaled rectangles by whole rows; false leaves the
// rectangle to the per-pixel code (filtering, very wide scaled boxes, or a
// sprite that may overwrite its own texels or CLUT).
bool rect_fast(const SwDrawTarget& t, int64_t X, int64_t Y, int64_t W, int64_t H, int64_t xs, int64_t xe, int64_t ys,
               int64_t ye, const RectDraw& d) {
    SpanOut so = span_out();
    int blend = current_blend();
    int n = static_cast<int>(xe - xs + 1), room = static_cast<int>(t.width - xs);
    if (d.kind == RectKind::Flat) {
        for (int64_t y = ys; y <= ye; ++y) {
            uint16_t* p = t.pixels + y * t.width + xs;
            bool wrote;
            switch (blend) {
                case 0:
                    wrote = span_flat<0>(p, n, room, d.colour, so);
                    break;
                case 1:
                    wrote = span_flat<1>(p, n, room, d.colour, so);
                    break;
                case 2:
                    wrote = span_flat<2>(p, n, room, d.colour, so);
                    break;
                case 3:
                    wrote = span_flat<3>(p, n, room, d.colour, so);
                    break;
                default:
                    wrote = span_flat<-1>(p, n, room, d.colour, so);
                    break;
            }
            if (wrote) mark_row(t, static_cast<int>(y));
        }
        return true;
    }
    const bool scaled = d.kind == RectKind::Scaled;
    if ((d.kind != RectKind::Textured && !scaled) || g_texture_filter) return false;
    if (scaled && xe - xs >= kScaledCols) return false;
    if (t.is_vram && draw_reads_own_writes(*d.tex, static_cast<int>(xs), static_cast<int>(ys),
                                           static_cast<int>(xe), static_cast<int>(ye)))
        return false;
    // A scaled box samples the same texel column at every row: the columns
    // once per draw, not a division per pixel.
    alignas(16) int32_t cols[kScaledCols + 8];
    if (scaled) {
        // u0 + trunc(k * du / W) for k = xs - X, ... (k >= 0), stepped as
        // the quotient and remainder of k * |du| by W.
        const int64_t n = xe - xs + 1, du = int64_t(d.u1) - d.u0, mag = du < 0 ? -du : du, k0 = xs - X;
        int64_t q = k0 * mag / W, r = k0 * mag % W;
        const int64_t dq = mag / W, dr = mag % W;
        for (int64_t i = 0; i < n; ++i) {
            cols[i] = static_cast<int32_t>((d.u0 + (du < 0 ? -q : q)) & 255);
            q += dq;
            r += dr;
            if (r >= W) r -= W, ++q;
        }
        for (int64_t i = n; i < n + 8; ++i) cols[i] = 0;
    }
    ClutCopy clut;
    TexFast tex(*d.tex, clut.fill(*d.tex));
    uint16_t factors = mod_factors();
    const bool modulate = !g_raw_texture && !factors_neutral(factors);
    int s = t.scale;
    if (!scaled && s == 1 && tex.depth >= 2 && tex.u_and == 255 && tex.u_or == 0) {
        direct_rows_of(blend, modulate)(t, tex, X, Y, xs, xe, ys, ye, d.u0, d.v0, factors, so);
        return true;
    }
#if KARVO_SW_WIDE
    if (scaled && tex.depth >= 2 && wide_rows()) {
        ScaledGroups g;
        if (g.fill(cols, static_cast<int>(xe - xs + 1), tex)) {
            scaled_rows_of(blend, modulate)(t, tex, g, d, Y, H, xs, xe, ys, ye, factors, so);
            return true;
        }
    }
#endif
    TexelWriter writer = texel_writer(tex.depth, blend, modulate);
    const TexAddr ta(tex);
    alignas(16) int32_t us[kChunk + 8], vs[kChunk + 8];
    for (int64_t y = ys; y <= ye; ++y) {
        uint16_t* row = t.pixels + y * t.width;
        int v = scaled ? static_cast<int>((d.v0 + (y - Y) * (d.v1 - d.v0) / H) & 255)
                       : static_cast<int>((d.v0 + (y - Y) / s) & 255);
        bool wrote = false;
        for (int64_t x0 = xs; x0 <= xe; x0 += kChunk) {
            int m = static_cast<int>(std::min<int64_t>(kChunk, xe - x0 + 1));
            int64_t k = x0 - X;
            int u = static_cast<int>((d.u0 + k / s) & 255), r = static_cast<int>(k % s);
            int m8 = (m + 7) & ~7;
            if (scaled) {
                const int32_t* cu = cols + (x0 - xs);
                for (int j = 0; j < m8; j += 4)
                    texel_addr4(ta, _mm_loadu_si128(reinterpret_cast<const __m128i*>(cu + j)), _mm_set1_epi32(v),
                                us + j, vs + j);
            } else if (s == 1) {
                __m128i uv = _mm_add_epi32(_mm_set1_epi32(u), _mm_setr_epi32(0, 1, 2, 3));
                for (int j = 0; j < m8; j += 4) {
                    texel_addr4(ta, uv, _mm_set1_epi32(v), us + j, vs + j);
                    uv = _mm_add_epi32(uv, _mm_set1_epi32(4));
                }
            } else {
                alignas(16) int32_t uu[4];
                for (int j = 0; j < m8; j += 4) {
                    for (int i = 0; i < 4; ++i) {
                        uu[i] = u;
                        if (++r == s) r = 0, ++u;
                    }
                    texel_addr4(ta, _mm_load_si128(reinterpret_cast<const __m128i*>(uu)), _mm_set1_epi32(v),
                                us + j, vs + j);
                }
            }
            wrote |= writer(tex, row + x0, m, static_cast<int>(t.width - x0), us, vs, nullptr, factors, so);
        }
        if (wrote) mark_row(t, static_cast<int>(y));
    }
    return true;
}
#endif

// Rectangle (X, Y, W, H) in target pixels through the pixel pipeline.
void raster_rect(const SwDrawTarget& t, int64_t X, int64_t Y, int64_t W, int64_t H, const RectDraw& d) {
    if (W <= 0 || H <= 0) return;
    int64_t ys = std::max<int64_t>(Y, t.ct), ye = std::min<int64_t>(Y + H - 1, t.cb);
    int64_t xs = std::max<int64_t>({X, t.cl, 0}), xe = std::min<int64_t>(X + W - 1, t.cr);
    if (xs > xe || ys > ye) return;
#if KARVO_SW_SPANS
    if (!g_reference_only && rect_fast(t, X, Y, W, H, xs, xe, ys, ye, d)) return;
#endif
    int s = t.scale;
    float o = filter_offset(s);
    bool bl = g_semi_trans_enabled;
    // A scaled box without filtering samples the same texel column at every
    // row: the columns are worked out once, not with a division per pixel.
    if (d.kind == RectKind::Scaled && !g_texture_filter && xe - xs < 4096) {
        uint8_t col[4096];
        for (int64_t x = xs; x <= xe; ++x) col[x - xs] = static_cast<uint8_t>((d.u0 + (x - X) * (d.u1 - d.u0) / W) & 255);
        for (int64_t y = ys; y <= ye; ++y) {
            uint16_t* row = t.pixels + y * t.width;
            const int v = static_cast<int>((d.v0 + (y - Y) * (d.v1 - d.v0) / H) & 255);
            bool wrote = false;
            for (int64_t x = xs; x <= xe; ++x)
                wrote |= put_texel(row + x, d.tex->fetch(col[x - xs], v), g_raw_texture, g_mod_r, g_mod_g, g_mod_b);
            if (wrote) mark_row(t, static_cast<int>(y));
        }
        return;
    }
    for (int64_t y = ys; y <= ye; ++y) {
        uint16_t* row = t.pixels + y * t.width;
        int64_t i = y - Y;
        bool wrote = false;
        for (int64_t x = xs; x <= xe; ++x) {
            int64_t k = x - X;
            if (d.kind == RectKind::Flat) {
                wrote |= put(row + x, d.colour, bl, bl ? 0 : (d.colour & 0x8000));
                continue;
            }
            uint16_t tx;
            if (d.kind == RectKind::Textured) {
                if (g_texture_filter)
                    tx = d.tex->bilinear(d.u0 + static_cast<float>(k) / s + o,
                                         d.v0 + static_cast<float>(i) / s + o);
                else
                    tx = d.tex->fetch(static_cast<int>((d.u0 + k / s) & 255),
                                      static_cast<int>((d.v0 + i / s) & 255));
            } else {
                if (g_texture_filter)
                    tx = d.tex->bilinear(static_cast<float>(d.u1 - d.u0) * k / W + d.u0 + o,
                                         static_cast<float>(d.v1 - d.v0) * i / H + d.v0 + o);
                else
                    tx = d.tex->fetch(static_cast<int>((d.u0 + k * (d.u1 - d.u0) / W) & 255),
                                      static_cast<int>((d.v0 + i * (d.v1 - d.v0) / H) & 255));
            }
            wrote |= put_texel(row + x, tx, g_raw_texture, g_mod_r, g_mod_g, g_mod_b);
        }
        if (wrote) mark_row(t, static_cast<int>(y));
    }
}

// ---------------------------------------------------------------- lines

void plot_line_point(int x, int y, uint16_t c, bool gouraud) {
    bool bl = g_semi_trans_enabled;
    uint16_t keep = (gouraud || bl) ? 0 : (c & 0x8000);
    if (x >= g_clip_x1 && x <= g_clip_x2 && y >= g_clip_y1 && y <= g_clip_y2) {
        if (put(g_vram + y * kVramW + x, c, bl, keep) && g_psx_vram_dirty_tracking)
            gpu_vram_dirty_mark_row_impl(y);
    }
    int s = g_scale;
    auto block = [&](const SwDrawTarget& t, int64_t bx, int64_t by) {
        for (int b = 0; b < s; ++b) {
            int64_t py = by + b;
            if (py < t.ct || py > t.cb) continue;
            for (int a = 0; a < s; ++a) {
                int64_t px = bx + a;
                if (px < t.cl || px > t.cr) continue;
                put(t.pixels + py * t.width + px, c, bl, keep);
            }
        }
    };
    if (g_hr) block(hr_target(), int64_t(s) * x, int64_t(s) * y);
    if (g_wide_cur) block(wide_target(), int64_t(s) * wide_col(x), int64_t(s) * y);
}

void draw_line_impl(int x0, int y0, int x1, int y1, uint16_t c0, uint16_t c1, bool gouraud) {
    x0 = clampc(x0), y0 = clampc(y0), x1 = clampc(x1), y1 = clampc(y1);
    int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    int err = dx + dy, sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int n = std::max({dx, -dy, 1});
    int a0[3] = {c0 & 31, (c0 >> 5) & 31, (c0 >> 10) & 31};
    int d[3] = {(c1 & 31) - a0[0], ((c1 >> 5) & 31) - a0[1], ((c1 >> 10) & 31) - a0[2]};
    int64_t acc[3] = {0, 0, 0};
    int x = x0, y = y0;
    for (;;) {
        uint16_t c = c0;
        if (gouraud)
            c = static_cast<uint16_t>((a0[0] + acc[0] / n) | ((a0[1] + acc[1] / n) << 5) |
                                      ((a0[2] + acc[2] / n) << 10));
        plot_line_point(x, y, c, gouraud);
        if (x == x1 && y == y1) break;
        int e2 = 2 * err;
        if (e2 >= dy) err += dy, x += sx;
        if (e2 <= dx) err += dx, y += sy;
        for (int k = 0; k < 3; ++k) acc[k] += d[k];
    }
}

// ---------------------------------------------------------------- wide surfaces

void free_wide_surfaces() {
    for (int i = 0; i < 4; ++i) {
        std::free(g_wide_surf[i]);
        g_wide_surf[i] = nullptr;
        g_wide_base[i] = -1;
    }
    g_wide_cur = nullptr;
}

uint16_t* wide_lookup(int key, bool allocate) {
    if (g_wide_w <= 0) return nullptr;
    for (int i = 0; i < 4; ++i)
        if (g_wide_surf[i] && g_wide_base[i] == key) return g_wide_surf[i];
    if (!allocate || g_wide_w > kWideLimit) return nullptr;
    for (int i = 0; i < 4; ++i) {
        if (g_wide_surf[i]) continue;
        size_t n = size_t(g_scale) * size_t(g_wide_w) * size_t(kVramH) * size_t(g_scale);
        auto* p = static_cast<uint16_t*>(std::calloc(n, sizeof(uint16_t)));
        if (!p) return nullptr;
        g_wide_surf[i] = p;
        g_wide_base[i] = key;
        return p;
    }
    return nullptr;
}

// Rows of sw_wide_clear in surface pixels; columns [c0, c1).
void wide_fill(uint16_t* surf, int y, int h, int c0, int c1, uint16_t colour) {
    int s = g_scale, W = s * g_wide_w;
    int64_t r0 = std::max<int64_t>(int64_t(s) * y, 0),
            r1 = std::min<int64_t>(int64_t(s) * (int64_t(y) + h), kVramH * s);
    c0 = std::max(c0, 0);
    c1 = std::min(c1, W);
    for (int64_t r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c) surf[r * W + c] = colour;
}

void convert_row(uint32_t* out, const uint16_t* src, int n) {
    for (int i = 0; i < n; ++i) out[i] = to_argb(src[i]);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- state

void sw_renderer_init(uint16_t* vram) {
    g_vram = vram;
    g_clip_x1 = g_clip_y1 = 0;
    g_clip_x2 = kVramW - 1;
    g_clip_y2 = kVramH - 1;
    g_semi_trans_enabled = g_semi_trans_mode = 0;
    g_mask_set_bit = g_mask_check_bit = 0;
    g_tw_mask_x = g_tw_mask_y = g_tw_off_x = g_tw_off_y = 0;
    g_mod_r = g_mod_g = g_mod_b = 16;
    g_raw_texture = 0;
    g_texture_filter_req = g_texture_filter = 0;
    g_precise_valid = g_perspective_valid = 0;
    g_uv_lim[0] = g_uv_lim[1] = 0;
    g_uv_lim[2] = g_uv_lim[3] = 255;
}

void sw_renderer_rebind_vram(uint16_t* vram) {
    g_vram = vram;
}

void sw_renderer_set_scale(int s) {
    std::free(g_hr);
    g_hr = nullptr;
    free_wide_surfaces();
    g_scale = clampi(s, 1, 4);
    g_hr_w = kVramW;
    g_hr_h = kVramH;
    if (g_scale > 1) {
        g_hr = static_cast<uint16_t*>(
            std::calloc(size_t(kVramW) * g_scale * kVramH * g_scale, sizeof(uint16_t)));
        if (g_hr) {
            g_hr_w = kVramW * g_scale;
            g_hr_h = kVramH * g_scale;
        } else {
            g_scale = 1;
        }
    }
}

int sw_renderer_scale(void) {
    return g_scale;
}

void sw_set_reference_paths(int on) {
    g_reference_only = on != 0;
}

void sw_set_wide_rows(int on) {
#if KARVO_SW_WIDE
    g_wide_rows = on && __builtin_cpu_supports("avx2") ? 1 : 0;
#else
    (void)on;
#endif
}

void sw_set_wide_mirror(int on) {
    g_wide_mirror = on != 0;
}

uint64_t sw_wide_mirror_copies(void) {
    return g_wide_mirror_copies;
}

void sw_set_faithful_authority(int on) {
    g_faithful_authority = on != 0;
    if (g_faithful_authority) {
        g_precise_valid = g_perspective_valid = 0;
        g_texture_filter = 0;
    } else {
        g_texture_filter = g_texture_filter_req;
    }
}

int sw_faithful_authority(void) {
    return g_faithful_authority;
}

void sw_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2) {
    g_precise_x16[0] = x0, g_precise_y16[0] = y0;
    g_precise_x16[1] = x1, g_precise_y16[1] = y1;
    g_precise_x16[2] = x2, g_precise_y16[2] = y2;
    g_precise_valid = valid && !g_faithful_authority;
}

void sw_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    g_perspective_q[0] = q0, g_perspective_q[1] = q1, g_perspective_q[2] = q2;
    if (valid && q0 > 0 && q1 > 0 && q2 > 0) {
        g_perspective_triangles += 1;
        g_perspective_valid = !g_faithful_authority;
    } else {
        g_perspective_valid = 0;
    }
}

int sw_perspective_triangle_count(void) {
    return g_perspective_triangles;
}

void sw_last_perspective_weights(float q[3]) {
    if (q) std::memcpy(q, g_perspective_q, sizeof g_perspective_q);
}

void sw_set_texture_filter(int enable) {
    g_texture_filter_req = enable != 0;
    g_texture_filter = g_texture_filter_req && !g_faithful_authority;
}

int sw_texture_filter(void) {
    return g_texture_filter;
}

void sw_set_semi_transparency(int enabled, int mode) {
    g_semi_trans_enabled = enabled;
    g_semi_trans_mode = mode & 3;
}

void sw_set_mask_bits(int set, int check) {
    g_mask_set_bit = set;
    g_mask_check_bit = check;
}

void sw_set_texture_window(uint32_t word) {
    g_tw_mask_x = word & 31;
    g_tw_mask_y = (word >> 5) & 31;
    g_tw_off_x = (word >> 10) & 31;
    g_tw_off_y = (word >> 15) & 31;
}

void sw_set_color_modulation(int r, int g, int b, int raw) {
    g_mod_r = static_cast<uint8_t>((r >> 3) & 31);
    g_mod_g = static_cast<uint8_t>((g >> 3) & 31);
    g_mod_b = static_cast<uint8_t>((b >> 3) & 31);
    g_raw_texture = raw;
}

void sw_set_draw_area(int left, int top, int right, int bottom) {
    g_clip_x1 = clampi(left, 0, kVramW - 1);
    g_clip_y1 = clampi(top, 0, kVramH - 1);
    g_clip_x2 = clampi(right, 0, kVramW - 1);
    g_clip_y2 = clampi(bottom, 0, kVramH - 1);
}

void sw_get_draw_area(int* left, int* top, int* right, int* bottom) {
    if (left) *left = g_clip_x1;
    if (top) *top = g_clip_y1;
    if (right) *right = g_clip_x2;
    if (bottom) *bottom = g_clip_y2;
}

void sw_set_draw_offset(int, int) {}

// ---------------------------------------------------------------- sampled ranges

static void page_rule(int lo, int hi, int* out_lo, int* out_hi) {
    if ((lo >> 8) == (hi >> 8)) {
        *out_lo = lo & 255;
        *out_hi = hi & 255;
    } else {
        *out_lo = 0;
        *out_hi = 255;
    }
}

void sw_rect_uv_limits(int u0, int v0, int u1, int v1, int out[4]) {
    int c0[2] = {u0, v0}, c1[2] = {u1, v1};
    for (int a = 0; a < 2; ++a) {
        int lo = std::min(c0[a], c1[a]), hi = std::max(c0[a], c1[a]);
        if (c1[a] - c0[a] > 0 && lo < hi)
            hi -= 1;
        else if (c1[a] - c0[a] < 0 && lo < hi)
            lo += 1;
        page_rule(lo, hi, &out[a], &out[a + 2]);
    }
}

void sw_tri_uv_limits(const int x[3], const int y[3], const int u[3], const int v[3], int perspective,
                      int out[4]) {
    const int* c[2] = {u, v};
    int64_t D = int64_t(x[1] - x[0]) * (y[2] - y[0]) - int64_t(x[2] - x[0]) * (y[1] - y[0]);
    for (int a = 0; a < 2; ++a) {
        const int* C = c[a];
        int mn = std::min({C[0], C[1], C[2]}), mx = std::max({C[0], C[1], C[2]});
        if (!perspective && D != 0) {
            int64_t nx =
                int64_t(C[0]) * (y[1] - y[2]) + int64_t(C[1]) * (y[2] - y[0]) + int64_t(C[2]) * (y[0] - y[1]);
            int64_t ny =
                int64_t(C[0]) * (x[2] - x[1]) + int64_t(C[1]) * (x[0] - x[2]) + int64_t(C[2]) * (x[1] - x[0]);
            int g = 0;
            int sd = D > 0 ? 1 : -1;
            if ((nx != 0) != (ny != 0)) g = (nx != 0 ? (nx > 0 ? 1 : -1) : (ny > 0 ? 1 : -1)) * sd;
            if (g > 0 && mn < mx) mx -= 1;
            if (g < 0 && mn < mx) mn += 1;
        }
        page_rule(mn, mx, &out[a], &out[a + 2]);
    }
}

// ---------------------------------------------------------------- triangles

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour15) {
    TriVertex v[3] = {};
    v[0].x = x0, v[0].y = y0, v[1].x = x1, v[1].y = y1, v[2].x = x2, v[2].y = y2;
    TriDraw d{TriKind::Flat, colour15, nullptr, false, false};
    draw_triangle(v, d);
    end_triangle();
}

void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                              uint16_t c2) {
    TriVertex v[3] = {};
    v[0].x = x0, v[0].y = y0, v[1].x = x1, v[1].y = y1, v[2].x = x2, v[2].y = y2;
    set_colour5(v[0], c0);
    set_colour5(v[1], c1);
    set_colour5(v[2], c2);
    TriDraw d{TriKind::Gouraud, 0, nullptr, false, false};
    draw_triangle(v, d);
    end_triangle();
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                               int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    TriVertex v[3] = {};
    v[0].x = x0, v[0].y = y0, v[0].u = static_cast<float>(u0), v[0].v = static_cast<float>(v0);
    v[1].x = x1, v[1].y = y1, v[1].u = static_cast<float>(u1), v[1].v = static_cast<float>(v1);
    v[2].x = x2, v[2].y = y2, v[2].u = static_cast<float>(u2), v[2].v = static_cast<float>(v2);
    TexCtx tex(texpage, clut_x, clut_y);
    textured_triangle(v, tex, g_raw_texture != 0, false);
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                      int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                      uint16_t clut_x, uint16_t clut_y, uint16_t texpage, int raw) {
    TriVertex v[3] = {};
    v[0].x = x0, v[0].y = y0, v[0].u = static_cast<float>(u0), v[0].v = static_cast<float>(v0);
    v[1].x = x1, v[1].y = y1, v[1].u = static_cast<float>(u1), v[1].v = static_cast<float>(v1);
    v[2].x = x2, v[2].y = y2, v[2].u = static_cast<float>(u2), v[2].v = static_cast<float>(v2);
    set_colour24(v[0], c0);
    set_colour24(v[1], c1);
    set_colour24(v[2], c2);
    TexCtx tex(texpage, clut_x, clut_y);
    textured_triangle(v, tex, raw != 0, true);
}

// ---------------------------------------------------------------- rectangles

void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour15) {
    x = clampc(x), y = clampc(y), w = clampc(w), h = clampc(h);
    RectDraw d{RectKind::Flat, colour15, nullptr, 0, 0, 0, 0};
    raster_rect(vram_target(), x, y, w, h, d);
    int s = g_scale;
    if (g_hr) raster_rect(hr_target(), int64_t(s) * x, int64_t(s) * y, int64_t(s) * w, int64_t(s) * h, d);
    if (g_wide_cur) {
        int64_t f = picture_w(), b = g_wide_cur_base;
        SwDrawTarget t = wide_target();
        if (x <= b && f > 0 && int64_t(x) + w - b >= f) {
            raster_rect(t, 0, int64_t(s) * y, int64_t(s) * g_wide_w, int64_t(s) * h, d);
        } else if (stretch_applies()) {
            int xl = stretch_x(x), xr = stretch_x(x + w);
            raster_rect(t, int64_t(s) * wide_col(xl), int64_t(s) * y, int64_t(s) * (xr - xl), int64_t(s) * h,
                        d);
        } else {
            raster_rect(t, int64_t(s) * wide_col(x), int64_t(s) * y, int64_t(s) * w, int64_t(s) * h, d);
        }
    }
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage) {
    x = clampc(x), y = clampc(y), w = clampc(w), h = clampc(h), u = clampc(u), v = clampc(v);
    if (g_texture_filter) sw_rect_uv_limits(u, v, u + w, v + h, g_uv_lim);
    TexCtx tex(texpage, clut_x, clut_y);
    RectDraw d{RectKind::Textured, 0, &tex, u, v, 0, 0};
    raster_rect(vram_target(), x, y, w, h, d);
    int s = g_scale;
    if (g_hr) raster_rect(hr_target(), int64_t(s) * x, int64_t(s) * y, int64_t(s) * w, int64_t(s) * h, d);
    if (g_wide_cur) {
        SwDrawTarget t = wide_target();
        if (stretch_applies()) {
            int xl = stretch_x(x), xr = stretch_x(x + w);
            RectDraw sd{RectKind::Scaled, 0, &tex, u, v, u + w, v + h};
            if (s * (xr - xl) > 0 && s * h > 0)
                raster_rect(t, int64_t(s) * wide_col(xl), int64_t(s) * y, int64_t(s) * (xr - xl),
                            int64_t(s) * h, sd);
        } else {
            raster_rect(t, int64_t(s) * wide_col(x), int64_t(s) * y, int64_t(s) * w, int64_t(s) * h, d);
        }
    }
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage) {
    if (w < 1 || h < 1) return;
    x = clampc(x), y = clampc(y), w = clampc(w), h = clampc(h);
    u0 = clampc(u0), v0 = clampc(v0), u1 = clampc(u1), v1 = clampc(v1);
    if (g_texture_filter) sw_rect_uv_limits(u0, v0, u1, v1, g_uv_lim);
    TexCtx tex(texpage, clut_x, clut_y);
    RectDraw d{RectKind::Scaled, 0, &tex, u0, v0, u1, v1};
    raster_rect(vram_target(), x, y, w, h, d);
    int s = g_scale;
    if (g_hr) raster_rect(hr_target(), int64_t(s) * x, int64_t(s) * y, int64_t(s) * w, int64_t(s) * h, d);
    if (g_wide_cur) {
        int wx = x, ww = w;
        if (stretch_applies()) {
            wx = stretch_x(x);
            ww = stretch_x(x + w) - wx;
        }
        if (s * ww >= 1 && s * h >= 1)
            raster_rect(wide_target(), int64_t(s) * wide_col(wx), int64_t(s) * y, int64_t(s) * ww,
                        int64_t(s) * h, d);
    }
}

// ---------------------------------------------------------------- lines

void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour15) {
    draw_line_impl(x0, y0, x1, y1, colour15, colour15, false);
}

void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    draw_line_impl(x0, y0, x1, y1, c0, c1, true);
}

// ---------------------------------------------------------------- fills, copies, transfers

// n copies of v from p, eight at a store (sixteen where the CPU has AVX2).
static void fill_pixels(uint16_t* p, int n, uint16_t v) {
    int i = 0;
#if KARVO_SW_WIDE
    if (n >= 16 && wide_rows()) return fill16(p, n, v);
#endif
#if defined(__SSE2__)
    const __m128i w = _mm_set1_epi16(static_cast<short>(v));
    for (; i + 8 <= n; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), w);
#endif
    for (; i < n; ++i) p[i] = v;
}

void sw_fill_rect(int x, int y, int w, int h, uint16_t value) {
    if (!g_vram) return;
    int x0 = x & 1023, y0 = y & 511;
    if (w > 0 && h > 0) {
        // Wider than VRAM rewrites the same pixels: clamping is exact.
        int cw = std::min(w, kVramW), ch = std::min(h, kVramH);
        // Rows that do not wrap are one straight run each.
        const int run = std::min(cw, kVramW - x0);
        for (int i = 0; i < ch; ++i) {
            uint16_t* row = g_vram + ((y0 + i) & 511) * kVramW;
            fill_pixels(row + x0, run, value);
            if (run < cw) fill_pixels(row, cw - run, value);
        }
        if (g_hr) {
            int s = g_scale;
            for (int r = s * y0; r < s * (y0 + ch); ++r) {
                uint16_t* row = g_hr + int64_t(r % g_hr_h) * g_hr_w;
                for (int c = s * x0; c < s * (x0 + cw); ++c) row[c % g_hr_w] = value;
            }
        }
    }
    gpu_vram_dirty_mark_rect(x0, y0, w, h);
}

void sw_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
    if (!g_vram || w <= 0 || h <= 0) return;
    // The row buffer holds 1024 pixels: wider or taller copies are cut to VRAM size.
    w = std::min(w, kVramW);
    h = std::min(h, kVramH);
    int s = g_scale;
    uint16_t* block = nullptr;
    if (g_hr) block = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * size_t(s) * s * w));
    uint16_t row[kVramW];
    int sx0 = src_x & 1023, dx0 = dst_x & 1023;
    if (!g_hr && !g_mask_check_bit && sx0 + w <= kVramW && dx0 + w <= kVramW) {
        // Neither side wraps and nothing is protected: whole rows through the buffer.
        for (int n = 0; n < h; ++n) {
            int sy = ((src_y & 511) + n) & 511, dy = ((dst_y & 511) + n) & 511;
            std::memcpy(row, g_vram + sy * kVramW + sx0, sizeof(uint16_t) * w);
            uint16_t* drow = g_vram + dy * kVramW + dx0;
            if (g_mask_set_bit)
                for (int i = 0; i < w; ++i) drow[i] = static_cast<uint16_t>(row[i] | 0x8000);
            else
                std::memcpy(drow, row, sizeof(uint16_t) * w);
            if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(dy);
        }
        return;
    }
    for (int n = 0; n < h; ++n) {
        int sy = ((src_y & 511) + n) & 511, dy = ((dst_y & 511) + n) & 511;
        for (int i = 0; i < w; ++i) row[i] = g_vram[sy * kVramW + (((src_x & 1023) + i) & 1023)];
        if (block) {
            for (int b = 0; b < s; ++b) {
                const uint16_t* hrow = g_hr + int64_t((s * sy + b) % g_hr_h) * g_hr_w;
                for (int i = 0; i < w; ++i)
                    for (int a = 0; a < s; ++a)
                        block[(size_t(b) * w + i) * s + a] =
                            hrow[(s * (((src_x & 1023) + i) & 1023) + a) % g_hr_w];
            }
        }
        uint16_t* drow = g_vram + dy * kVramW;
        for (int i = 0; i < w; ++i) {
            int dx = ((dst_x & 1023) + i) & 1023;
            if (!(g_mask_check_bit && (drow[dx] & 0x8000)))
                drow[dx] = g_mask_set_bit ? static_cast<uint16_t>(row[i] | 0x8000) : row[i];
            if (block) {
                for (int b = 0; b < s; ++b) {
                    uint16_t* hrow = g_hr + int64_t((s * dy + b) % g_hr_h) * g_hr_w;
                    for (int a = 0; a < s; ++a) {
                        uint16_t& p = hrow[(s * dx + a) % g_hr_w];
                        if (g_mask_check_bit && (p & 0x8000)) continue;
                        uint16_t sp = block[(size_t(b) * w + i) * s + a];
                        p = g_mask_set_bit ? static_cast<uint16_t>(sp | 0x8000) : sp;
                    }
                }
            }
        }
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(dy);
    }
    std::free(block);
}

void sw_vram_write(int x, int y, uint16_t pixel) {
    if (!g_vram) return;
    int vx = x & 1023, vy = y & 511;
    g_vram[vy * kVramW + vx] = pixel;
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(vy);
    if (g_hr) {
        int s = g_scale;
        for (int b = 0; b < s; ++b)
            for (int a = 0; a < s; ++a) g_hr[int64_t(s * vy + b) * g_hr_w + s * vx + a] = pixel;
    }
}

uint16_t sw_vram_read(int x, int y) {
    return g_vram ? g_vram[(y & 511) * kVramW + (x & 1023)] : 0;
}

void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    if (!src || !g_vram || w <= 0 || h <= 0) return;
    int s = g_scale;
    if (x == 0 && y == 0 && w == kVramW && h == kVramH) {
        std::memcpy(g_vram, src, sizeof(uint16_t) * kVramW * kVramH);
        gpu_vram_dirty_mark_all();
        if (g_hr && s > 1) {
            for (int vy = 0; vy < kVramH; ++vy) {
                uint16_t* first = g_hr + int64_t(s * vy) * g_hr_w;
                const uint16_t* vrow = g_vram + vy * kVramW;
                for (int vx = 0; vx < kVramW; ++vx)
                    for (int a = 0; a < s; ++a) first[s * vx + a] = vrow[vx];
                for (int b = 1; b < s; ++b)
                    std::memcpy(first + int64_t(b) * g_hr_w, first, sizeof(uint16_t) * g_hr_w);
            }
        }
        return;
    }
    int vx = x & 1023, vy = y & 511;
    if (int64_t(vx) + w <= kVramW && int64_t(vy) + h <= kVramH && !g_hr) {
        for (int i = 0; i < h; ++i)
            std::memcpy(g_vram + (vy + i) * kVramW + vx, src + int64_t(i) * w, sizeof(uint16_t) * w);
        gpu_vram_dirty_mark_rect(vx, vy, w, h);
        return;
    }
    for (int i = 0; i < h; ++i) {
        int ry = ((y & 511) + i) & 511;
        for (int j = 0; j < w; ++j) {
            int rx = ((x & 1023) + j) & 1023;
            uint16_t p = src[int64_t(i) * w + j];
            g_vram[ry * kVramW + rx] = p;
            if (g_hr) {
                for (int b = 0; b < s; ++b) {
                    uint16_t* hrow = g_hr + int64_t((s * ry + b) % g_hr_h) * g_hr_w;
                    for (int a = 0; a < s; ++a) hrow[(s * rx + a) % g_hr_w] = p;
                }
            }
        }
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(ry);
    }
}

void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    if (!dst || !g_vram || w <= 0 || h <= 0) return;
    if (x == 0 && y == 0 && w == kVramW && h == kVramH) {
        std::memcpy(dst, g_vram, sizeof(uint16_t) * kVramW * kVramH);
        return;
    }
    int vx = x & 1023, vy = y & 511;
    if (int64_t(vx) + w <= kVramW && int64_t(vy) + h <= kVramH) {
        for (int i = 0; i < h; ++i)
            std::memcpy(dst + int64_t(i) * w, g_vram + (vy + i) * kVramW + vx, sizeof(uint16_t) * w);
        return;
    }
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j)
            dst[int64_t(i) * w + j] = g_vram[(((y & 511) + i) & 511) * kVramW + (((x & 1023) + j) & 1023)];
}

// ---------------------------------------------------------------- read-out and wide surfaces

int sw_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
    if (!out || !g_vram || w <= 0 || h <= 0 || int64_t(w) * h > INT32_MAX) return 0;
    for (int i = 0; i < h; ++i) {
        auto* orow = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + int64_t(i) * pitch);
        const uint16_t* vrow = g_vram + (((y & 511) + i) & 511) * kVramW;
        int vx = x & 1023;
        if (int64_t(vx) + w <= kVramW) {
            convert_row(orow, vrow + vx, w);
        } else {
            for (int j = 0; j < w; ++j) orow[j] = to_argb(vrow[((x & 1023) + j) & 1023]);
        }
    }
    return w * h;
}

int sw_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
    if (!g_hr || g_scale <= 1) return sw_render_display(out, pitch, x, y, w, h);
    int s = g_scale;
    if (!out || w <= 0 || h <= 0 || int64_t(w) * s * h * s > INT32_MAX) return 0;
    int ow = w * s, oh = h * s;
    // s*y modulo 512*s is s*(y & 511), likewise for x: no overflow for any y.
    int r0 = s * (y & 511), c0 = s * (x & 1023);
    for (int i = 0; i < oh; ++i) {
        auto* orow = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + int64_t(i) * pitch);
        const uint16_t* hrow = g_hr + int64_t((r0 + i) % g_hr_h) * g_hr_w;
        for (int j = 0; j < ow; ++j) orow[j] = to_argb(hrow[(c0 + j) % g_hr_w]);
    }
    return ow * oh;
}

void sw_wide_configure(int width, int offset) {
    if (width <= 0) {
        free_wide_surfaces();
        g_wide_w = g_wide_off = 0;
        return;
    }
    if (width == g_wide_w) {
        g_wide_off = clampc(offset);
        return;
    }
    free_wide_surfaces();
    g_wide_w = width;
    g_wide_off = clampc(offset);
}

void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    view_enabled = enabled;
    view_shift = enabled ? clampc(shift) : 0;
    view_pad_left = enabled ? clampc(pad_left) : 0;
    view_pad_right = enabled ? clampc(pad_right) : 0;
}

void sw_wide_set_target(int key) {
    g_wide_cur = wide_lookup(key, true);
    g_wide_cur_base = key;
}

void sw_wide_disable_target(void) {
    g_wide_cur = nullptr;
}

void sw_wide_clear(int key, int y, int h, uint16_t colour15) {
    uint16_t* surf = wide_lookup(key, true);
    if (surf) wide_fill(surf, y, h, 0, g_scale * g_wide_w, colour15);
}

void sw_wide_clear_margins(int key, int y, int h, uint16_t colour15, int flags) {
    uint16_t* surf = wide_lookup(key, true);
    if (!surf) return;
    int M = g_scale * g_wide_off, W = g_scale * g_wide_w;
    if (M <= 0 || 2 * M >= W) return;
    if (flags & 1) wide_fill(surf, y, h, 0, M, colour15);
    if (flags & 2) wide_fill(surf, y, h, W - M, W, colour15);
}

int sw_render_wide_display(uint32_t* out, int pitch, int key, int y, int h) {
    uint16_t* surf = wide_lookup(key, false);
    if (!surf || !out || g_wide_w <= 0 || h <= 0) return 0;
    int s = g_scale, W = s * g_wide_w, H = kVramH * s;
    if (int64_t(W) * h * s > INT32_MAX) return 0;  // no caller holds such a buffer
    for (int i = 0; i < h * s; ++i) {
        auto* orow = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + int64_t(i) * pitch);
        int r = static_cast<int>(std::clamp<int64_t>(int64_t(s) * y + i, 0, H - 1));
        convert_row(orow, surf + int64_t(r) * W, W);
    }
    return W * h * s;
}

int sw_wide_dump_full(uint32_t* out, int capacity, int* out_width, int* out_height, int key) {
    uint16_t* surf = wide_lookup(key, false);
    if (!surf || !out || g_wide_w <= 0) return 0;
    int W = g_scale * g_wide_w, H = kVramH * g_scale;
    if (int64_t(capacity) < int64_t(W) * H) return 0;
    convert_row(out, surf, W * H);
    if (out_width) *out_width = W;
    if (out_height) *out_height = H;
    return W * H;
}

int sw_wide_width(void) {
    return g_wide_w;
}

void sw_wide_emit_tile(int top, int x, int y, int u, int v, uint16_t clut_x, uint16_t clut_y,
                       uint16_t texpage, uint32_t colour24, int semi, int mode, int raw) {
    g_mod_r = (colour24 >> 3) & 31;
    g_mod_g = (colour24 >> 11) & 31;
    g_mod_b = (colour24 >> 19) & 31;
    g_raw_texture = raw;
    sw_set_semi_transparency(semi, mode);
    if (!g_wide_cur) return;
    int s = g_scale;
    SwDrawTarget t = make_target(g_wide_cur, s * g_wide_w, kVramH * s, s, 0, int64_t(s) * top,
                                 s * g_wide_w - 1, int64_t(s) * (int64_t(top) + 240) - 1, false);
    TexCtx tex(texpage, clut_x, clut_y);
    RectDraw d{RectKind::Textured, 0, &tex, u, v, 0, 0};
    raster_rect(t, int64_t(s) * wide_col(clampc(x)), int64_t(s) * clampc(y), 16 * s, 16 * s, d);
}

const uint16_t* sw_wide_current(int* key) {
    if (key) *key = g_wide_cur_base;
    return g_wide_cur;
}

const uint16_t* sw_hires_buffer(int* width, int* height) {
    if (width) *width = g_hr_w;
    if (height) *height = g_hr_h;
    return g_hr;
}

}  // extern "C"
