// Textured primitives: texture-coordinate limits, the texture window and
// the vertex assembly of textured triangles and rectangles into the
// textured batch.
#include "render/gl/gl_renderer_shared.h"

namespace {

// Finds the 8-bit texel range of one texture axis and may shift the coordinates in c. A / D and B
// / D are the coordinate's gradients along screen x and y, so only their signs are needed. With
// persp set or a zero area the plain minimum and maximum stand.
void tri_axis_limits(const int* xs, const int* ys, int* c, int persp, int* lo, int* hi) {
    int cmin = std::min({c[0], c[1], c[2]}), cmax = std::max({c[0], c[1], c[2]});
    const long D = long(xs[1] - xs[0]) * (ys[2] - ys[0]) - long(xs[2] - xs[0]) * (ys[1] - ys[0]);
    if (!persp && D != 0) {
        const long A = long(c[0]) * (ys[1] - ys[2]) + long(c[1]) * (ys[2] - ys[0]) + long(c[2]) * (ys[0] - ys[1]);
        const long B = long(c[0]) * (xs[2] - xs[1]) + long(c[1]) * (xs[0] - xs[2]) + long(c[2]) * (xs[1] - xs[0]);
        // g stays 0 when the coordinate changes along both screen axes, so only axis-aligned
        // mappings are trimmed.
        long g = 0;
        if (B == 0)
            g = A;
        else if (A == 0)
            g = B;
        // Dividing by D would flip the sign for the opposite winding, so the sign is flipped here
        // instead. Coordinates 0 to 16 running rightwards give limits 0..15; running leftwards
        // they give 1..16, and the vertices move up to 1 and 17.
        const long og = D > 0 ? g : -g;
        if (og > 0 && cmin < cmax) --cmax;
        if (og < 0 && cmin < cmax) ++cmin;
        if (og < 0)
            for (int i = 0; i < 3; ++i) ++c[i];
    }
    // Limits hold only eight bits. A range such as 250..260 crosses a 256-texel boundary and would
    // wrap to 250..4, so it opens to the full 0..255.
    if ((cmin >> 8) == (cmax >> 8)) {
        *lo = cmin & 255;
        *hi = cmax & 255;
    } else {
        *lo = 0;
        *hi = 255;
    }
}

int texture_window_word() {
    // Each field has five bits, so a value above 31 would spill into its neighbour. The 20-bit
    // result also fits a float exactly, which the per-vertex copy relies on.
    return s_tw_mask_x | (s_tw_mask_y << 5) | (s_tw_off_x << 10) | (s_tw_off_y << 15);
}

// Texel range of one rectangle axis; may shift the coordinates by one.
void rect_axis(int cs, int ce, int* lo, int* hi, int* c0, int* c1) {
    // Here ce is one past the last texel: 0 to 16 gives 0..15, while the mirrored 16 to 0 gives
    // 1..16 with end coordinates 17 and 1.
    int A = std::min(cs, ce), B = std::max(cs, ce);
    if (ce > cs && A < B) --B;
    if (ce < cs && A < B) ++A;
    if ((A >> 8) == (B >> 8)) {
        *lo = A & 255;
        *hi = B & 255;
    } else {
        *lo = 0;
        *hi = 255;
    }
    *c0 = cs;
    *c1 = ce;
    if (ce < cs) {
        ++*c0;
        ++*c1;
    }
}

}  // namespace

namespace glri {

// ---- textured primitives ---------------------------------------------------

void gpu_textured_triangle(const int* xs, const int* ys, const int* us_in, const int* vs_in, const float* colours,
                           uint16_t texpage, uint16_t clut_x, uint16_t clut_y, int raw, int semi,
                           const UvLimits* limits) {
    // Local copies, because tri_axis_limits may shift them. A caller that passes limits has
    // already done its own shifting.
    int us[3] = {us_in[0], us_in[1], us_in[2]}, vs[3] = {vs_in[0], vs_in[1], vs_in[2]};
    int filter;
    if (s_selected_bank_tex) {
        filter = 0;
    } else {
        int is3d = s_pc_valid || s_pq_valid;
        if (limits) is3d = is3d && s_projected_uv_valid;
        // Draws not counted as 3D swap filter 2 for 0 and never get the 16 that marks level of
        // detail.
        filter = is3d ? s_tex_filter + (s_tex_lod ? 16 : 0) : (s_tex_filter == 2 ? 0 : s_tex_filter);
    }
    ++s_scene_prims_tex;
    // For example, texpage 0x115 gives page_x 320, page_y 256 and depth 2. Depth 3 is handled as
    // 2.
    const int page_x = (texpage & 15) * 64, page_y = ((texpage >> 4) & 1) * 256;
    int depth = (texpage >> 7) & 3;
    if (depth == 3) depth = 2;
    UvLimits lim;
    if (limits) {
        lim = *limits;
    } else {
        tri_axis_limits(xs, ys, us, s_pq_valid, &lim.u_min, &lim.u_max);
        tri_axis_limits(xs, ys, vs, s_pq_valid, &lim.v_min, &lim.v_max);
    }
    // Queued uploads must land before this draw can sample them. The pack follows for the same
    // reason, and a bank texture needs it only when its palette is live.
    flush_uploads();
    if (s_pack_dirty.valid) {
        if (!s_selected_bank_tex)
            flush_pack_if_sampling(page_x, page_y, depth, clut_x, clut_y);
        else if (s_selected_bank_live_clut)
            flush_pack_if_sampling(-1, page_y, depth, clut_x, clut_y);
    }
    GpuHdTextureImage hd_img{};
    glr::HdDraw hd{};
    // The lookup fills hd_img, which must stay held until the release at the end of the function.
    if (s_hd_native_authority && !s_selected_bank_tex) {
        const int32_t bounds[4] = {lim.u_min, lim.v_min, lim.u_max, lim.v_max};
        hd = glr::hd_draw_lookup(texpage, clut_x, clut_y, bounds, uint32_t(texture_window_word()), semi,
                                 s_gl_max_dim, &hd_img);
    }
    const int pc = s_pc_valid;
    float px[3], py[3];
    for (int i = 0; i < 3; ++i) {
        px[i] = pc ? s_pc_x[i] : float(xs[i]);
        py[i] = pc ? s_pc_y[i] : float(ys[i]);
    }
    ++s_scene_prims;
    // A grown triangle marks its grown box dirty.
    const int depth_mode = glr::pgxp_tri_depth_mode(semi);
    float bx[3] = {px[0], px[1], px[2]}, by[3] = {py[0], py[1], py[2]}, bary[9];
    // On success bx and by hold the grown corners and bary three weights per corner, expressing it
    // through the original vertices. The attributes are rebuilt from these weights further down.
    const int grown =
        depth_mode == 1 && s_pgxp_seam && glr::seam_expand(bx, by, glr::pgxp_seam_width(), bary);
    {
        const float mnx = std::min({bx[0], bx[1], bx[2]}), mxx = std::max({bx[0], bx[1], bx[2]});
        const float mny = std::min({by[0], by[1], by[2]}), mxy = std::max({by[0], by[1], by[2]});
        // Precise positions can have fractions, so a right edge at 10.5 marks up to 11; whole
        // coordinates need no extra pixel.
        const int add = pc ? 1 : 0;
        mark_drawn(int(std::floor(mnx)), int(std::floor(mny)), int(std::floor(mxx)) + add,
                   int(std::floor(mxy)) + add);
    }
    // Flat primitives queued earlier go out first, which keeps the drawing order across the two
    // batches.
    flush_flat(4684);
    const int gate = glr::bd_prim_gate(px, 3);
    const GlBatchKey k =
        gl_batch_policy_lle(semi, s_mask_check, mod_texture_bank_batchable(s_selected_bank_tex != 0, s_mask_check,
                                                                            uint32_t(semi)));
    const int twin = texture_window_word();
    if (depth_mode == 1) glr::depth_before_tri();
    const GLuint hd_tex = hd.texture;
    if (s_tb_n > 0) {
        // State shared by the batch must match, and the first mismatch found is the one counted.
        // Filter and texture window also travel with the vertices, so they split a batch only
        // under the conditions tested here.
        int reason = -1;
        if (s_tb_bank != s_selected_bank_tex || s_tb_live != s_selected_bank_live_clut || s_tb_hd_tex != hd_tex ||
            k.must_split)
            reason = 0;
        else if (s_tb_semi != k.key)
            reason = 1;
        else if (s_tb_mask != s_mask_set)
            reason = 2;
        else if (s_mask_check && s_tb_filter != filter)
            reason = 3;
        else if (s_tb_gate != gate)
            reason = 4;
        else if (s_tb_twin != twin && !(!s_mask_check && s_twin_batching))
            reason = 5;
        else if (s_tb_depth != depth_mode)
            reason = 7;
        if (reason >= 0) {
            ++s_batch_reason[reason];
            tex_site_note(4714);
            flush_tex_batch_impl();
        }
    }
    // Room for three more vertices: at 8187 one triangle still fits and makes 8190, and the next
    // one flushes first.
    if (s_tb_n > 8187) {
        ++s_batch_reason[6];
        tex_site_note(4716);
        flush_tex_batch_impl();
    }
    // The first triangle sets the state that later ones are compared with, so a new split
    // condition needs its field stored here too.
    if (s_tb_n == 0) {
        s_tb_semi = k.key;
        s_tb_mask = s_mask_set;
        s_tb_filter = filter;
        s_tb_gate = gate;
        s_tb_twin = twin;
        s_tb_depth = depth_mode;
        s_tb_bank = s_selected_bank_tex;
        s_tb_live = s_selected_bank_live_clut;
        s_tb_hd_tex = hd_tex;
    }
    const int pz = pc && s_pz_valid;
    float* first = s_tb + size_t(s_tb_n) * kTexFloats;
    for (int i = 0; i < 3; ++i) {
        float* d = s_tb + size_t(s_tb_n + i) * kTexFloats;
        d[0] = px[i];
        d[1] = py[i];
        d[2] = s_projected_uv_valid ? s_projected_u[i] : float(us[i]);
        d[3] = s_projected_uv_valid ? s_projected_v[i] : float(vs[i]);
        // Modulation uses the colour's top five bits, as the console does.
        for (int k = 0; k < 3; ++k)
            d[4 + k] = float(int(colours[i * 3 + k] * 255.0f + 0.5f) & 0xF8) / 255.0f;
        d[7] = 1.0f;
        // Depth is stored negated, which keeps it apart from the plain 1.0 of vertices without
        // one. A depth of 100 becomes -100, or -65636 with s_pgxp_cpersp.
        if (pz && s_pz[i] > 0) d[7] = -(s_pz[i] + (s_pgxp_cpersp ? 65536.0f : 0.0f));
        d[8] = float(page_x);
        d[9] = float(page_y);
        d[10] = float(clut_x);
        d[11] = float(clut_y);
        d[12] = float(depth);
        d[13] = float(raw ? 1 : 0);
        // All three vertices carry the same limits, so interpolation leaves them constant over the
        // triangle.
        d[14] = float(lim.u_min);
        d[15] = float(lim.v_min);
        d[16] = float(lim.u_max);
        d[17] = float(lim.v_max);
        d[18] = float(semi + 1);
        d[19] = s_pq_valid ? s_pq[i] : 0.0f;
        d[20] = float(twin);
        for (int k = 0; k < 4; ++k) d[21 + k] = hd_tex ? hd.source[k] : 0.0f;
        d[25] = hd_tex ? float(hd.mode) : 0.0f;
        d[26] = float(filter);
    }
    float z[3] = {s_pz[0], s_pz[1], s_pz[2]};
    if (grown) {
        // Copies are taken first, because the loop below overwrites these slots while later
        // corners still need the original values.
        const float q[3] = {first[19], first[kTexFloats + 19], first[2 * kTexFloats + 19]};
        const float inv[3] = {1.0f / z[0], 1.0f / z[1], 1.0f / z[2]};
        const float uv[3][2] = {{first[2], first[3]},
                                {first[kTexFloats + 2], first[kTexFloats + 3]},
                                {first[2 * kTexFloats + 2], first[2 * kTexFloats + 3]}};
        glr::seam_attr(bary, first + 4, kTexFloats, s_pgxp_cpersp ? (s_pq_valid ? q : inv) : nullptr);
        // Grown corners lie outside the triangle, so weights can be negative. With weights 1.1,
        // -0.1, 0, q of 1, 0.5 and u of 0, 100, the result is -5 / 1.05, about -4.76, where the
        // affine sum gives -10.
        for (int v = 0; v < 3; ++v) {
            const float* l = bary + v * 3;
            float* d = first + v * kTexFloats;
            float u = 0.0f, w = 0.0f, qs = 0.0f, uq = 0.0f, wq = 0.0f;
            for (int j = 0; j < 3; ++j) {
                u += l[j] * uv[j][0];
                w += l[j] * uv[j][1];
                if (s_pq_valid) {
                    qs += l[j] * q[j];
                    uq += l[j] * q[j] * uv[j][0];
                    wq += l[j] * q[j] * uv[j][1];
                }
            }
            // A sum near zero would blow up the division, so the affine result stays in that case.
            if (s_pq_valid && qs > 1e-12f) {
                u = uq / qs;
                w = wq / qs;
            }
            d[2] = u;
            d[3] = w;
            if (s_pq_valid && qs > 1e-9f) d[19] = qs;
            d[0] = bx[v];
            d[1] = by[v];
        }
        glr::seam_sz(bary, z);
        for (int i = 0; i < 3; ++i)
            if (pz && z[i] > 0) first[i * kTexFloats + 7] = -(z[i] + (s_pgxp_cpersp ? 65536.0f : 0.0f));
    }
    glr::pgxp_tri_log_line('T', depth_mode, semi, pz, first, first + 1, z, kTexFloats);
    if (off_surface(first, 3, kTexFloats)) s_tb_far = 1;
    // These flags are only cleared here, so one filtered or paletted triangle decides for the
    // whole batch.
    if (filter != 0) s_tb_near = 0;
    if (depth != 2) s_tb_direct = 0;
    s_tb_n += 3;
    // Such a triangle flushed the batch before it and now flushes itself, so it is drawn alone.
    if (k.must_split) {
        tex_site_note(4773);
        flush_tex_batch_impl();
    }
    gpu_hd_textures_release_image(&hd_img);
}

void gpu_textured_rect(int x, int y, int w, int h, int us, int vs, int ue, int ve, uint16_t clut_x, uint16_t clut_y,
                       uint16_t texpage, int semi) {
    UvLimits lim;
    int U0, U1, V0, V1;
    // Limits are worked out once for the whole rectangle, so both triangles clamp to the same
    // texels along their shared diagonal.
    rect_axis(us, ue, &lim.u_min, &lim.u_max, &U0, &U1);
    rect_axis(vs, ve, &lim.v_min, &lim.v_max, &V0, &V1);
    const float r = float(s_mod_r) / 255.0f, g = float(s_mod_g) / 255.0f, b = float(s_mod_b) / 255.0f;
    const float col[9] = {r, g, b, r, g, b, r, g, b};
    // Rectangles carry no precision inputs of their own.
    const int spc = s_pc_valid, spq = s_pq_valid, spz = s_pz_valid, spu = s_projected_uv_valid;
    // Left set, these flags would make the triangle path take positions, depths and coordinates of
    // an earlier primitive. They are put back after the second half.
    s_pc_valid = s_pq_valid = s_pz_valid = s_projected_uv_valid = 0;
    const int x1[3] = {x, x + w, x}, y1[3] = {y, y, y + h}, u1[3] = {U0, U1, U0}, v1[3] = {V0, V0, V1};
    gpu_textured_triangle(x1, y1, u1, v1, col, texpage, clut_x, clut_y, s_mod_raw, semi, &lim);
    const int x2[3] = {x + w, x, x + w}, y2[3] = {y, y + h, y + h}, u2[3] = {U1, U0, U1}, v2[3] = {V0, V1, V1};
    gpu_textured_triangle(x2, y2, u2, v2, col, texpage, clut_x, clut_y, s_mod_raw, semi, &lim);
    s_pc_valid = spc;
    s_pq_valid = spq;
    s_pz_valid = spz;
    s_projected_uv_valid = spu;
}

}  // namespace glri
