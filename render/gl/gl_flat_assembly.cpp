// Untextured primitives: who draws a primitive (software copy, GPU or both),
// the vertex assembly of flat and shaded triangles and lines into the flat
// batch, and the one-pixel runs and line quads.
#include "render/gl/gl_renderer_shared.h"

namespace {

float c5(int c) {
    return float((c * 8) & 0xF8) / 255.0f;
}

// Box and dirty marks of an untextured primitive.
void geo_prologue(const float* xs, const float* ys, int n, int precise) {
    flush_tex(4391);
    flush_uploads();
    ++s_scene_prims;
    ++s_bdg_prims;
    if (s_ptrace_n < 200) ++s_ptrace_n;
    float mnx = xs[0], mxx = xs[0], mny = ys[0], mxy = ys[0];
    for (int i = 1; i < n; ++i) {
        mnx = std::min(mnx, xs[i]);
        mxx = std::max(mxx, xs[i]);
        mny = std::min(mny, ys[i]);
        mxy = std::max(mxy, ys[i]);
    }
    const int add = precise ? 1 : 0;
    mark_drawn(int(std::floor(mnx)), int(std::floor(mny)), int(std::floor(mxx)) + add, int(std::floor(mxy)) + add);
}

// The six floats of a geometry vertex (line end points and quads use these alone).
void geo_base(float* d, float x, float y, uint16_t c, float alpha) {
    d[0] = x;
    d[1] = y;
    d[2] = c5(c & 31);
    d[3] = c5((c >> 5) & 31);
    d[4] = c5((c >> 10) & 31);
    d[5] = alpha;
}

// The triangle's vertices in the native rasterizer's order (stable by y) and
// their colours, written into its three geometry vertices so that the shader
// reproduces the native per-row shading. False when it cannot be packed.
bool geo_native_shading(float* first, const int* xi, const int* yi, const uint16_t* c) {
    int o[3] = {0, 1, 2};
    if (yi[o[1]] < yi[o[0]]) std::swap(o[0], o[1]);
    if (yi[o[2]] < yi[o[1]]) std::swap(o[1], o[2]);
    if (yi[o[1]] < yi[o[0]]) std::swap(o[0], o[1]);
    for (int i = 0; i < 3; ++i)
        if (xi[i] < -16384 || xi[i] > 16383 || yi[i] < -16384 || yi[i] > 16383) return false;
    // Exact edge positions need rows below 2048 per edge.
    if (yi[o[2]] - yi[o[0]] >= 2048) return false;
    int32_t w[8];
    for (int i = 0; i < 3; ++i) {
        w[i] = int32_t(uint32_t(xi[o[i]] + 32768) | (uint32_t(yi[o[i]] + 32768) << 16));
        w[4 + i] = c[o[i]] & 0x7FFF;
    }
    w[3] = 1;
    w[7] = 0;
    for (int v = 0; v < 3; ++v) std::memcpy(first + size_t(v) * kGeoFloats + kGeoBase, w, sizeof w);
    return true;
}

void fb_prepare(int mode, int semi, int need, int state_site, int full_site, int full_limit, int depth = 0,
                int gate = 0) {
    if (s_fb_n > 0 && (s_fb_mode != mode || s_fb_semi != semi || s_fb_mask != s_mask_set || s_fb_gate != gate ||
                       s_fb_depth != depth)) {
        batch_site_note(state_site);
        flush_flat_batch_impl();
    }
    if (s_fb_n > full_limit) {
        batch_site_note(full_site);
        flush_flat_batch_impl();
    }
    (void)need;
    s_fb_mode = mode;
    s_fb_semi = semi;
    s_fb_mask = s_mask_set;
    s_fb_gate = gate;
    s_fb_depth = depth;
}

// Six geometry vertices into the flat batch (a quad as two triangles).
void fb_put_quad(const float q[36]) {
    for (int i = 0; i < 6; ++i) {
        float* d = s_fb + size_t(s_fb_n + i) * kGeoFloats;
        std::memcpy(d, q + i * kGeoBase, kGeoBase * 4);
        std::memset(d + kGeoBase, 0, (kGeoFloats - kGeoBase) * 4);
    }
    s_fb_n += 6;
}

// A rectangle of native pixels (inclusive) as a quad in the flat batch.
void fb_pixel_run(int x0, int y0, int x1, int y1, uint16_t c, float alpha, int semi, int gate = 0) {
    if (x1 < s_area_x1 || x0 > s_area_x2 || y1 < s_area_y1 || y0 > s_area_y2) return;
    fb_prepare(4, semi, 6, 4462, 4464, 8184, 0, gate);
    const float l = float(x0) - 0.5f, r = float(x1) + 0.5f, t = float(y0) - 0.5f, b = float(y1) + 0.5f;
    const float corner[6][2] = {{l, t}, {r, t}, {l, b}, {r, t}, {l, b}, {r, b}};
    for (int i = 0; i < 6; ++i) {
        geo_vertex(s_fb + size_t(s_fb_n) * kGeoFloats, corner[i][0], corner[i][1], c, alpha);
        ++s_fb_n;
    }
}

// At 1x a line is the native rasterizer's pixel sequence: runs of pixels in
// one row or column with one colour, each drawn as a quad, so that lines
// passing between pixel centres pick the same pixels and shades.
void line_pixel_runs(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int shaded, float alpha, int semi,
                     int gate) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    int err = dx + dy;
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    const int n = std::max({dx, -dy, 1});
    const int a0[3] = {c0 & 31, (c0 >> 5) & 31, (c0 >> 10) & 31};
    const int d[3] = {(c1 & 31) - a0[0], ((c1 >> 5) & 31) - a0[1], ((c1 >> 10) & 31) - a0[2]};
    int64_t acc[3] = {0, 0, 0};
    int rx0 = 0, ry0 = 0, rx1 = -1, ry1 = -1, dir = -1;  // dir: -1 one pixel, 0 row, 1 column
    uint16_t rc = 0;
    int x = x0, y = y0;
    for (;;) {
        uint16_t c = c0;
        if (shaded)
            c = uint16_t((a0[0] + acc[0] / n) | ((a0[1] + acc[1] / n) << 5) | ((a0[2] + acc[2] / n) << 10));
        const bool joins_row = dir != 1 && y == ry0 && (x == rx0 - 1 || x == rx1 + 1);
        const bool joins_col = dir != 0 && x == rx0 && (y == ry0 - 1 || y == ry1 + 1);
        if (rx1 >= rx0 && c == rc && (joins_row || joins_col)) {
            rx0 = std::min(rx0, x), rx1 = std::max(rx1, x);
            ry0 = std::min(ry0, y), ry1 = std::max(ry1, y);
            dir = joins_row ? 0 : 1;
        } else {
            if (rx1 >= rx0) fb_pixel_run(rx0, ry0, rx1, ry1, rc, alpha, semi, gate);
            rx0 = rx1 = x, ry0 = ry1 = y, rc = c, dir = -1;
        }
        if (x == x1 && y == y1) break;
        const int e2 = 2 * err;
        if (e2 >= dy) err += dy, x += sx;
        if (e2 <= dx) err += dx, y += sy;
        for (int k = 0; k < 3; ++k) acc[k] += d[k];
    }
    fb_pixel_run(rx0, ry0, rx1, ry1, rc, alpha, semi, gate);
}

}  // namespace

namespace glri {

// ---- draw split ------------------------------------------------------------

// Who draws a primitive: the software copy, the GPU, or both in order.
Split draw_split(int textured) {
    if (!s_raster_ok) return Split::SwOnly;
    depth24_upload_policy();
    if (!s_raster_ok) return Split::SwOnly;
    // A generated frame or a pass must never reach the CPU copy, whatever
    // keeps the software copy authoritative (a 24-bit picture included).
    if (s_pass_active || s_fg_drawing) return Split::GpuOnly;
    if (s_depth24_skip_up) return Split::SwThenGpu;
    if (s_cpu_auth_dual || s_hd_native_authority)
        return (textured && s_hd_native_authority) ? Split::GpuThenSw : Split::SwThenGpu;
    return Split::GpuOnly;
}

int prim_semi() {
    return s_semi_en ? s_semi_mode : -1;
}

// Dirty bookkeeping of a drawn box (inclusive, before clipping).
void mark_drawn(int bx0, int by0, int bx1, int by1) {
    ++s_raw_writes;
    int x0 = std::max(bx0, s_area_x1), y0 = std::max(by0, s_area_y1);
    int x1 = std::min(bx1, s_area_x2), y1 = std::min(by1, s_area_y2);
    const int ax0 = x0, ay0 = y0, ax1 = x1, ay1 = y1;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x1 < x0 || y1 < y0) {
        if (gl_authoritative()) s_gpu_dirty = 1;
    } else {
        rect_grow(&s_pack_dirty, x0, y0, x1, y1);
        if (s_out_scale > 1) rect_grow(&s_stencil_stale, x0, y0, x1, y1);
        if (gl_authoritative()) {
            rect_grow(&s_cpu_dirty, x0, y0, x1, y1);
            s_gpu_dirty = 1;
        }
    }
    coh_record(5, ax0, ay0, ax1, ay1);
}

void clear_triangle_inputs() {
    s_pc_valid = 0;
    s_pq_valid = 0;
    s_projected_uv_valid = 0;
    s_pz_valid = 0;
}

void geo_vertex(float* d, float x, float y, uint16_t c, float alpha) {
    geo_base(d, x, y, c, alpha);
    std::memset(d + kGeoBase, 0, (kGeoFloats - kGeoBase) * 4);
}

void gpu_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int shaded) {
    const int semi = prim_semi();
    // Above 1x the line's quad reaches into the neighbouring pixels' samples:
    // the dirty box grows by one so the readback covers them.
    const float g = s_out_scale > 1 ? 1.0f : 0.0f;
    const float xs[2] = {float(std::min(x0, x1)) - g, float(std::max(x0, x1)) + g};
    const float ys[2] = {float(std::min(y0, y1)) - g, float(std::max(y0, y1)) + g};
    geo_prologue(xs, ys, 2, 0);
    // A line over the backdrop band is stretched with the backdrop on the wide surface.
    const float ex[2] = {float(x0), float(x1)};
    const int gate = s_wide_only ? 0 : glr::bd_prim_gate(ex, 2);
    float v[12];
    const float a = s_mask_set ? 1.0f : 0.0f;
    geo_base(v, float(x0), float(y0), c0, a);
    geo_base(v + kGeoBase, float(x1), float(y1), c1, a);
    if (s_out_scale > 1) {
        fb_prepare(4, semi, 6, 4462, 4464, 8184, 0, gate);
        if (s_hiw) {
            s_fbl[s_fbl_n].at = s_fb_n;
            std::memcpy(s_fbl[s_fbl_n].v, v, sizeof v);
            ++s_fbl_n;
        }
        float q[36];
        glr::line_to_quad(v, q);
        fb_put_quad(q);
        return;
    }
    line_pixel_runs(x0, y0, c0, x1, y1, c1, shaded, a, semi, gate);
}

// One untextured triangle into the flat batch; `precise_ok` lets the
// per-triangle precision inputs apply (not for rectangle halves).
void gpu_triangle(const int* xi, const int* yi, const uint16_t* c, int precise_ok) {
    const int semi = prim_semi();
    const int pc = precise_ok && s_pc_valid;
    float xs[3], ys[3];
    for (int i = 0; i < 3; ++i) {
        xs[i] = pc ? s_pc_x[i] : float(xi[i]);
        ys[i] = pc ? s_pc_y[i] : float(yi[i]);
    }
    // A grown triangle marks its grown box dirty.
    const int dmode = precise_ok ? glr::pgxp_tri_depth_mode(semi) : 0;
    float bx[3] = {xs[0], xs[1], xs[2]}, by[3] = {ys[0], ys[1], ys[2]}, bary[9];
    const int grown = dmode == 1 && s_pgxp_seam && glr::seam_expand(bx, by, glr::pgxp_seam_width(), bary);
    geo_prologue(grown ? bx : xs, grown ? by : ys, 3, pc);
    if (dmode == 1) glr::depth_before_tri();
    fb_prepare(4, semi, 3, 4556, 4558, 8187, dmode, s_wide_only ? 0 : glr::bd_prim_gate(xs, 3));
    const int pz = precise_ok && s_pc_valid && s_pz_valid;
    float* first = s_fb + size_t(s_fb_n) * kGeoFloats;
    float z[3] = {s_pz[0], s_pz[1], s_pz[2]};
    for (int i = 0; i < 3; ++i) geo_vertex(first + size_t(i) * kGeoFloats, xs[i], ys[i], c[i], 0.0f);
    if (grown) {
        const float inv[3] = {1.0f / z[0], 1.0f / z[1], 1.0f / z[2]};
        glr::seam_attr(bary, first + 2, kGeoFloats, s_pgxp_cpersp ? inv : nullptr);
        glr::seam_sz(bary, z);
        for (int i = 0; i < 3; ++i) {
            first[i * kGeoFloats] = bx[i];
            first[i * kGeoFloats + 1] = by[i];
        }
    }
    for (int i = 0; i < 3; ++i) {
        float a = s_mask_set ? 1.0f : 0.0f;
        if (pz && z[i] > 0) a += 2.0f * (z[i] + (s_pgxp_cpersp ? 65536.0f : 0.0f));
        first[i * kGeoFloats + 5] = a;
    }
    s_fb_n += 3;
    if (precise_ok) glr::pgxp_tri_log_line('G', dmode, semi, pz, first, first + 1, z, kGeoFloats);
    if (off_surface(first, 3, kGeoFloats)) s_fb_far = 1;
    // Flat colours interpolate exactly; only shading needs the native rule.
    if ((((c[0] ^ c[1]) | (c[1] ^ c[2])) & 0x7FFF) && geo_native_shading(first, xi, yi, c)) {
        s_fb_shaded = 1;
        for (int i = 0; i < 3; ++i)
            if (first[i * kGeoFloats] != float(xi[i]) || first[i * kGeoFloats + 1] != float(yi[i])) s_fb_offgrid = 1;
    }
    if (precise_ok) clear_triangle_inputs();
}

}  // namespace glri

namespace glr {

void line_to_quad(const float in[12], float out[36]) {
    const float x0 = in[0], y0 = in[1], x1 = in[6], y1 = in[7];
    const float c = x0 + 0.5f, b = x1 + 0.5f;
    float e = y0 + 0.5f;
    const float dx = b - c, dy = y1 + 0.5f - e;
    float o, g, m, l;
    if (std::fabs(dx) >= std::fabs(dy)) {
        o = dx < 0 ? -0.5f : 0.5f;
        g = dx != 0 ? dy * o / dx : 0.0f;
        e -= g;
        m = 0.0f;
        l = 0.5f;
    } else {
        g = dy < 0 ? -0.5f : 0.5f;
        e -= g;
        o = dx * g / dy;
        m = 0.5f;
        l = 0.0f;
    }
    const float E = y1 + 0.5f + g;
    const float pos[6][2] = {{c - o - m, e - l}, {b + o - m, E - l}, {c - o + m, e + l},
                             {b + o - m, E - l}, {c - o + m, e + l}, {b + o + m, E + l}};
    const int end[6] = {0, 1, 0, 1, 0, 1};
    for (int i = 0; i < 6; ++i) {
        const float* src = in + end[i] * 6;
        float* d = out + i * 6;
        d[0] = pos[i][0];
        d[1] = pos[i][1];
        d[2] = src[2];
        d[3] = src[3];
        d[4] = src[4];
        d[5] = src[5];
    }
}

}  // namespace glr
