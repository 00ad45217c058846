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
#include "runtime/gpu/gpu_sw_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "render/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu_vram_dirty.h"
#include "runtime/gpu/ws_prim_tags.h"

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
    uint32_t r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
    r = (r << 3) | (r >> 2);
    g = (g << 3) | (g >> 2);
    b = (b << 3) | (b >> 2);
    return 0xFF000000u | (r << 16) | (g << 8) | b;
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
    return put(dst, f, g_semi_trans_enabled && (t & 0x8000), 0);
}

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
    int x_at(int y) const {
        int64_t v = int64_t(xs) * (int64_t(1) << 32) + 0xFFFFF800LL + step * int64_t(y - ys);
        return static_cast<int>(v >> 32);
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

void raster_triangle(const SwDrawTarget& t, TriVertex v0, TriVertex v1, TriVertex v2, const TriDraw& d) {
    // Stable order by y (three compare-and-swaps keep equal ys in input order).
    TriVertex* p[3] = {&v0, &v1, &v2};
    if (p[1]->y < p[0]->y) std::swap(p[0], p[1]);
    if (p[2]->y < p[1]->y) std::swap(p[1], p[2]);
    if (p[1]->y < p[0]->y) std::swap(p[0], p[1]);
    const TriVertex &A = *p[0], &B = *p[1], &C = *p[2];
    if (A.y == C.y) return;
    Edge lng(A, C), top(A, B), bot(B, C);
    int y0 = std::max(A.y, t.ct), y1 = std::min(C.y - 1, t.cb);
    float o = filter_offset(t.scale);
    for (int y = y0; y <= y1; ++y) {
        const Edge& sh = y < B.y ? top : bot;
        int xa = lng.x_at(y), xb = sh.x_at(y);
        const Edge* le = &lng;
        const Edge* re = &sh;
        if (xb < xa) {
            std::swap(xa, xb);
            std::swap(le, re);
        }
        int xl = xa, xr = xb;
        if (xl >= xr) continue;
        int xs = std::max({xl, t.cl, 0}), xe = std::min(xr - 1, t.cr);
        if (xs > xe) continue;
        uint16_t* row = t.pixels + int64_t(y) * t.width;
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
        if (wrote) mark_row(t, y);
    }
}

// N(P): nearest integer of P / 65536, halves away from zero.
int precise_round(int64_t p) {
    return p >= 0 ? static_cast<int>((p + 32768) >> 16) : -static_cast<int>((32768 - p) >> 16);
}

// Draws one triangle into every target, then consumes the per-triangle data.
void draw_triangle(TriVertex v[3], const TriDraw& d) {
    for (int i = 0; i < 3; ++i) {
        v[i].x = clampc(v[i].x);
        v[i].y = clampc(v[i].y);
    }
    raster_triangle(vram_target(), v[0], v[1], v[2], d);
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

// Rectangle (X, Y, W, H) in target pixels through the pixel pipeline.
void raster_rect(const SwDrawTarget& t, int64_t X, int64_t Y, int64_t W, int64_t H, const RectDraw& d) {
    if (W <= 0 || H <= 0) return;
    int64_t ys = std::max<int64_t>(Y, t.ct), ye = std::min<int64_t>(Y + H - 1, t.cb);
    int64_t xs = std::max<int64_t>({X, t.cl, 0}), xe = std::min<int64_t>(X + W - 1, t.cr);
    if (xs > xe || ys > ye) return;
    int s = t.scale;
    float o = filter_offset(s);
    bool bl = g_semi_trans_enabled;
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

void sw_fill_rect(int x, int y, int w, int h, uint16_t value) {
    if (!g_vram) return;
    int x0 = x & 1023, y0 = y & 511;
    if (w > 0 && h > 0) {
        // Wider than VRAM rewrites the same pixels: clamping is exact.
        int cw = std::min(w, kVramW), ch = std::min(h, kVramH);
        for (int i = 0; i < ch; ++i) {
            uint16_t* row = g_vram + ((y0 + i) & 511) * kVramW;
            for (int j = 0; j < cw; ++j) row[(x0 + j) & 1023] = value;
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
