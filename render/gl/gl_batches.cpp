// The flat and textured batches: the flush-site table, the flushers that
// draw a batch into the high-resolution surface (with its mask stencil,
// blending and far view) and a second time into the current native-wide
// surface, and the batch settings and diagnostics.
#include "render/gl/gl_renderer_shared.h"

namespace {

// ---- flush-site table -------------------------------------------------------
void site_note_in(int table, int code) {
    // The table is an open-addressed hash with linear probing. Code 3496 starts at slot 3496 & 127
    // = 40 and moves to 41 if another code holds 40. A slot whose code is 0 is free, so 0 cannot
    // serve as a site code. When 128 other codes fill the table, the loop ends and the note is
    // dropped.
    GlBatchSite* t = s_batch_sites[table];
    int slot = code & 127;
    for (int i = 0; i < 128; ++i) {
        if (t[slot].code == code) {
            ++t[slot].count;
            return;
        }
        if (t[slot].code == 0) {
            t[slot].code = code;
            t[slot].count = 1;
            return;
        }
        slot = (slot + 1) & 127;
    }
}

// ---- batches ---------------------------------------------------------------
void hr_begin() {
    // The drawing area is inclusive at both ends, hence the + 1: x from 0 to 319 at scale 2 gives
    // a scissor 640 wide. An inverted area is clamped to size 0, because glScissor rejects
    // negative sizes. An active pass changes the local copies, not the s_area_ values.
    int x1 = s_area_x1, y1 = s_area_y1, x2 = s_area_x2, y2 = s_area_y2;
    if (s_pass_active) glr::pass_clip_area(&x1, &y1, &x2, &y2);
    const int s = s_hr_scale;
    p_glEnable(GL_SCISSOR_TEST);
    p_glScissor(x1 * s, y1 * s, std::max(x2 - x1 + 1, 0) * s, std::max(y2 - y1 + 1, 0) * s);
}

// The viewport spans the whole 1024x512 surface at the current scale, so vertices keep their
// surface coordinates and the scissor alone confines the draw to the area.
void bind_hr_target() {
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    p_glViewport(0, 0, 1024 * s_hr_scale, 512 * s_hr_scale);
    hr_begin();
}

void geo_blend(int semi) {
    if (semi < 0)
        p_glDisable(GL_BLEND);
    else
        apply_psx_blend(semi);
}

// `rec` (null for native lines) carries what a deferred replay needs; with
// the wide queue on and outside window mode the batch is queued, not drawn.
template <class Draw>
void wide_batch_draw(GLuint prog, const float* v, int n, int stride, int gate, const glr::WideCmd* rec,
                     Draw&& draw) {
    // Draws the batch a second time into the current wide surface. The vertex bounds decide
    // whether it is needed at all, then which margin pieces to draw, and then whether the work is
    // queued or done now through `draw`.
    if (!g_wide_cur || s_wide_suppress || s_ws_ablate == 1 || n <= 0 || !prog) return;
    float mnx = v[0], mxx = v[0], mny = v[1], mxy = v[1];
    for (int i = 1; i < n; ++i) {
        const float* d = v + size_t(i) * size_t(stride);
        mnx = std::min(mnx, d[0]), mxx = std::max(mxx, d[0]);
        mny = std::min(mny, d[1]), mxy = std::max(mxy, d[1]);
    }
    // Ungated batches that stay in the centre are left out here. Gated batches and wide-only
    // batches go on whatever their bounds.
    if (!gate && !s_wide_only && glr::mirror_x_center_only(mnx, mxx)) return;
    glr::wide_stencil_ready();
    const float xoff = glr::wide_xoff();
    float k = 1.0f, c = 0.0f;
    glr::wide_bd_scale(gate, &k, &c);
    const float xh = float(g_wide_w) * 0.5f;
    // The bounds get the same stretch and offset as the vertices will, and are swapped if the
    // stretch reverses them. The touched rectangle is then noted with a few pixels of padding
    // around the rounded values.
    float a = glr::wide_stretch_x(mnx, k, c, xh) + xoff, b = glr::wide_stretch_x(mxx, k, c, xh) + xoff;
    if (a > b) std::swap(a, b);
    glr::wst_add(glr::wide_slot_of(uint32_t(g_wide_cur)), int(std::floor(a)) - 2, int(std::floor(mny)) - 2,
                 int(std::ceil(b)) + 3, int(std::ceil(mxy)) + 3);
    // The centre a present copies in needs no second drawing: only the
    // margins the batch meets are drawn (wide-only batches keep the whole view).
    glr::WideCmd at{};
    glr::wide_cmd_target(&at, gate);
    int px[2] = {at.sx, 0}, pw[2] = {at.sw, 0};
    // The piece count steers what follows: 0 means no margin is met and nothing is drawn, a
    // negative count means the whole target span as one piece, and 1 or 2 are the strips in px and
    // pw.
    int pieces = s_wide_only ? -1 : glr::wide_margin_pieces(at.sx, at.sw, a, b, px, pw);
    if (pieces == 0) return;
    if (pieces < 0) pieces = 1, px[0] = at.sx, pw[0] = at.sw;
    // Queueing needs a record, no window mode and no ablation: value 1 has already returned above,
    // and value 2 must reach the code below, which sets up the target but skips the draw.
    if (rec && !s_hiw && s_ws_ablate == 0 && glr::wide_queue_enabled()) {
        glr::WideCmd q = *rec;
        q.prog = prog;
        q.count = n;
        glr::wide_cmd_target(&q, gate);
        q.sx = px[0], q.sw = pw[0];
        if (pieces > 1) q.sx2 = px[1], q.sw2 = pw[1];
        if (glr::wide_queue_push(q, v, stride)) return;
        // Blending and mask tests depend on what is already on the surface, so the older queued
        // draws have to land before this one.
        flush_queue();  // out of memory: what is queued goes first, this batch now
    }
    p_glUseProgram(prog);
    const int lx = p_glGetUniformLocation(prog, "u_xoff"), lh = p_glGetUniformLocation(prog, "u_xhalf");
    const int ls = p_glGetUniformLocation(prog, "u_xscale"), lc = p_glGetUniformLocation(prog, "u_xcenter");
    glr::wide_target_begin(xoff, lx, lh);
    glr::wide_set_gate(gate);
    glr::wide_set_bd_scale(ls, lc);
    // Vertices off the surface draw through a larger view, as on the surface.
    const FarView far = gate ? FarView{} : far_view_begin(prog, v, n, stride, int(-xoff), g_wide_w, s_out_scale);
    if (s_ws_ablate != 2) {
        for (int i = 0; i < pieces; ++i) {
            // The scissor is set again only where the piece is narrower than the full span. One
            // draw call per strip repeats the whole batch, clipped differently.
            if (pieces > 1 || px[0] != at.sx || pw[0] != at.sw)
                p_glScissor(px[i] * s_out_scale, at.sy * s_out_scale, pw[i] * s_out_scale, at.sh * s_out_scale);
            draw();
        }
    }
    far_view_end(far);
    // `draw` may have switched to a point-sampling twin, and glUniform writes to the current
    // program, so `prog` is bound again before its stretch is put back to neutral.
    p_glUseProgram(prog);
    p_glUniform1f(ls, 1.0f);
    p_glUniform1f(lc, 0.0f);
    glr::wide_set_gate(0);
    glr::wide_target_end(lx, lh);
}

// Queues a flat draw for the window tiles it overlaps.
void hiw_enqueue_window_geo(const float* v, int count, int semi, int mask_set) {
    if (!s_hiw || s_hiw_n == 0 || count <= 0) return;
    if (s_area_y2 < s_area_y1) return;
    int meets = 0;
    // A tile's x1 is exclusive while the area's x2 is inclusive. With a tile from 0 to 320, an
    // area starting at 320 misses it and one starting at 319 meets it.
    for (int i = 0; i < s_hiw_n; ++i)
        if (!(s_area_x2 < s_hiw_t[i].x0 || s_area_x1 >= s_hiw_t[i].x1)) meets = 1;
    if (!meets) return;
    const int at = hiw_enqueue(2, v, count, kGeoFloats);
    if (at < 0) {
        flush_queue();
        return;
    }
    // Bit 7 marks an opaque flat record, so it cannot be confused with blend modes 0 to 3.
    // Textured records use 0xFF for the same purpose.
    s_hq[size_t(at)].blend = semi < 0 ? 0x80 : uint8_t(semi & 3);
    s_hq[size_t(at)].mask_set = uint8_t(mask_set ? 1 : 0);
}

GLuint tb_vram_texture() {
    return s_tb_bank ? s_tb_bank : s_raw_tex;
}

// With a live palette, the texels come from the bank but the colour table comes from s_raw_tex.
// Without a bank both come from s_raw_tex, whatever s_tb_live says.
GLuint tb_clut_texture() {
    return s_tb_bank ? (s_tb_live ? s_raw_tex : s_tb_bank) : s_raw_tex;
}

// Draws with a point-sampling twin (the direct one for 15-bit pages only):
// its locations stand in for the program's while the passes run.
void tex_draw_near_ex(int n, int direct, GLuint vram, GLuint clut, GLuint hd, int semi, int mask_set,
                      int mask_check, int track, int depth) {
    // Uniform locations belong to one program, yet tex_draw_passes_ex writes through these shared
    // variables. They are pointed at the twin for the duration of the draw. The order here has to
    // match both `near` and s_td_u.
    int* const locs[6] = {&s_uVram, &s_uPalette, &s_uHdTexture, &s_uSemiPass, &s_uSemiMode, &s_uMaskSet};
    const int near[6] = {s_tn_uVram,     s_tn_uPalette,  s_tn_uHdTexture,
                         s_tn_uSemiPass, s_tn_uSemiMode, s_tn_uMaskSet};
    const int* const twin = direct ? s_td_u : near;
    int saved[6];
    for (int i = 0; i < 6; ++i) {
        saved[i] = *locs[i];
        *locs[i] = twin[i];
    }
    p_glUseProgram(direct ? s_tex_direct_prog : s_tex_near_prog);
    bind_textured_resources(vram, clut, hd);
    p_glUniform1i(s_uMaskSet, mask_set);
    // The twins share the vertex stage: depth batches take them too.
    glr::depth_apply_ex(depth, 1, n);
    tex_draw_passes_ex(n, semi, mask_set, mask_check, track);
    glr::depth_restore_ex(depth, 1);
    // Without this restore, the next batch on s_tex_prog would set its uniforms at the twin's
    // locations.
    for (int i = 0; i < 6; ++i) *locs[i] = saved[i];
}

void tex_draw_near(int n, int direct) {
    tex_draw_near_ex(n, direct, tb_vram_texture(), tb_clut_texture(), s_tb_hd_tex, s_tb_semi, s_tb_mask,
                     s_mask_check, 1, s_tb_depth);
}

}  // namespace

namespace glri {

// Flat flushes are counted in table 1 and textured ones in table 0, the same numbering
// gl_renderer_batch_sites takes.
void batch_site_note(int code) {
    site_note_in(1, code);
}

void tex_site_note(int code) {
    site_note_in(0, code);
}

// The site is noted only when the batch holds vertices, so the counts show flushes that had
// something to draw, not calls.
void flush_flat(int code) {
    if (s_fb_n > 0) {
        batch_site_note(code);
        flush_flat_batch_impl();
    }
}

void flush_tex(int code) {
    if (s_tb_n > 0) {
        tex_site_note(code);
        flush_tex_batch_impl();
    }
}

// The flat batch always goes out before the textured one. The two codes are separate because each
// lands in its own site table.
void flush_batches(int flat_code, int tex_code) {
    flush_flat(flat_code);
    flush_tex(tex_code);
}

// Deferred wide draws can be pending while s_hq is empty, so an empty s_hq alone does not mean
// there is nothing to flush. Only window mode with at least one tile takes the full queue path.
void flush_queue() {
    if (s_hq.empty()) {
        if (glr::wide_queue_size() > 0) hiw_flush_tail();
        return;
    }
    if (s_hiw && s_hiw_n > 0)
        hiw_flush_queue();
    else
        hiw_flush_tail();
}

void flush_uploads() {
    if (s_raster_ok && s_up_nrects > 0) flush_cpu_upload();
}

// Enlarges the view when vertices fall outside the surface, while keeping each surface pixel where
// it was. `base` is the x coordinate of the target's left edge and `span` its width. If no larger
// view is set up, the result has no program and far_view_end does nothing with it.
FarView far_view_begin(GLuint prog, const float* v, int n, int stride, int base, int span, int S) {
    FarView f;
    if (n <= 0 || !prog) return f;
    if (S <= 0) S = s_hr_scale;
    float x0 = v[0], x1 = v[0], y0 = v[1], y1 = v[1];
    for (int i = 1; i < n; ++i) {
        const float* d = v + size_t(i) * size_t(stride);
        x0 = std::min(x0, d[0]), x1 = std::max(x1, d[0]);
        y0 = std::min(y0, d[1]), y1 = std::max(y1, d[1]);
    }
    x0 -= float(base);
    x1 -= float(base);
    if (x0 >= 0 && y0 >= 0 && x1 <= float(span) && y1 <= 512) return f;
    // Written as a negated test so that NaN bounds fail it as well. It also keeps the integer
    // conversions and the doubling loops below within range.
    if (!(x0 > -65536 && y0 > -65536 && x1 < 65536 && y1 < 65536)) return f;
    // X0 and Y0 are the room needed left of and above the surface; P and Q are power-of-two sizes
    // that hold it all. With base 0, span 1024, x from -10 to 900 and y from 0 to 600: X0 = 11, Y0
    // = 0, P grows to 2048 (1035 needed) and Q to 1024 (602 needed).
    const int X0 = x0 < 0 ? int(std::ceil(-x0)) + 1 : 0, Y0 = y0 < 0 ? int(std::ceil(-y0)) + 1 : 0;
    int P = 64, Q = 512;
    while (P < std::max(span, int(std::ceil(x1)) + 2) + X0) P *= 2;
    while (Q < std::max(512, int(std::ceil(y1)) + 2) + Y0) Q *= 2;
    // The products are taken in 64 bits so that they cannot overflow before the comparison. A view
    // over the limit is refused, and a limit of 0 or less turns the check off.
    if (s_gl_max_dim > 0 && (int64_t(P) * S > s_gl_max_dim || int64_t(Q) * S > s_gl_max_dim)) return f;
    p_glUseProgram(prog);
    p_glUniform1f(p_glGetUniformLocation(prog, "u_xoff"), float(X0 - base));
    p_glUniform1f(p_glGetUniformLocation(prog, "u_xhalf"), float(P / 2));
    p_glUniform1f(p_glGetUniformLocation(prog, "u_yoff"), float(Y0));
    p_glUniform1f(p_glGetUniformLocation(prog, "u_yextra"), float(Q / 2 - 256));
    // The viewport starts X0 and Y0 pixels before the target, which cancels the offsets given to
    // the shader: with X0 = 11, x = 0 is moved to 11 and lands on pixel 0 again.
    p_glViewport(-X0 * S, -Y0 * S, P * S, Q * S);
    f.prog = prog;
    f.base = base;
    f.span = span;
    f.S = S;
    return f;
}

// Coordinates of exactly 1024 or 512 still count as on the surface, since they are the far edges.
// The negated test makes a NaN coordinate count as off it.
int off_surface(const float* v, int n, int stride) {
    for (int i = 0; i < n; ++i) {
        const float* d = v + size_t(i) * size_t(stride);
        if (!(d[0] >= 0 && d[1] >= 0 && d[0] <= 1024 && d[1] <= 512)) return 1;
    }
    return 0;
}

void far_view_end(const FarView& f) {
    if (!f.prog) return;
    // The draw may have left another program bound, so it is remembered here and put back after
    // the uniforms of f.prog are reset. The viewport returns to the plain span by 512 view.
    GLint cur = 0;
    p_glGetIntegerv(GL_CURRENT_PROGRAM, &cur);
    p_glUseProgram(f.prog);
    p_glUniform1f(p_glGetUniformLocation(f.prog, "u_xoff"), float(-f.base));
    p_glUniform1f(p_glGetUniformLocation(f.prog, "u_xhalf"), float(f.span) * 0.5f);
    p_glUniform1f(p_glGetUniformLocation(f.prog, "u_yoff"), 0.0f);
    p_glUniform1f(p_glGetUniformLocation(f.prog, "u_yextra"), 0.0f);
    p_glUseProgram(GLuint(cur));
    p_glViewport(0, 0, f.span * f.S, 512 * f.S);
}

// Stencil bit 0 stands for the pixel's mask bit. With the check on, the reference must be 0 for
// the comparison, so GL_REPLACE could only store 0. GL_INVERT raises the bit instead, as a passing
// pixel is known to hold 0. With the check off, mask_set itself is written.
void flat_stencil(int mask_set, int mask_check) {
    p_glEnable(GL_STENCIL_TEST);
    p_glStencilMask(1);
    if (mask_check) {
        p_glStencilFunc(GL_EQUAL, 0, 1);
        p_glStencilOp(GL_KEEP, GL_KEEP, mask_set ? GL_INVERT : GL_KEEP);
    } else {
        p_glStencilFunc(GL_ALWAYS, mask_set, 1);
        p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

void flush_flat_batch_impl() {
    // The batch state is copied and the counters are cleared before any drawing, so a flush
    // reached from inside finds an empty batch and returns. The vertices stay in s_fb and are read
    // until the end, so nothing may be appended meanwhile.
    const int n = s_fb_n, nl = s_fbl_n;
    const int mode = s_fb_mode, semi = s_fb_semi, mask = s_fb_mask;
    const int shaded = s_fb_shaded, depth = s_fb_depth, far_tri = s_fb_far, gate = s_fb_gate;
    const int offgrid = s_fb_offgrid;
    s_fb_far = 0;
    s_fb_offgrid = 0;
    s_fb_n = 0;
    s_fbl_n = 0;
    s_fb_shaded = 0;
    if (n <= 0) return;
    // Batches other than mode 4 get no record and so cannot join the wide queue. What is already
    // queued is drawn first to keep the order.
    if (mode != 4 && !s_hiw && (!s_hq.empty() || glr::wide_queue_size() > 0)) hiw_flush_tail();
    glr::WideCmd wrec{};
    wrec.kind = 2;
    wrec.semi = int8_t(semi < 0 ? -1 : semi);
    wrec.mask_set = uint8_t(mask ? 1 : 0);
    wrec.mask_check = uint8_t(s_mask_check ? 1 : 0);
    wrec.depth = uint8_t(depth);
    // A wide-only batch leaves the high-resolution surface untouched and passes gate 0. It uploads
    // its vertices inside the draw, as there has been no earlier upload to share.
    if (s_wide_only) {
        const GLuint geo = s_geo_flat_prog ? s_geo_flat_prog : s_geo_prog;
        wide_batch_draw(geo, s_fb, n, kGeoFloats, 0, mode == 4 ? &wrec : nullptr, [&] {
            geo_blend(semi);
            flat_stencil(mask, s_mask_check);
            p_glBindVertexArray(s_geo_vao);
            p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
            p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(n) * kGeoFloats * 4, s_fb, GL_STREAM_DRAW);
            glr::depth_apply_ex(depth, 0, n);
            p_glDrawArrays(GL_TRIANGLES, 0, n);
            glr::depth_restore_ex(depth, 0);
        });
        restore_draw_state();
        return;
    }
    bind_hr_target();
    geo_blend(semi);
    flat_stencil(mask, s_mask_check);
    const int S = s_hr_scale;
    if (mode != 4) p_glLineWidth(float(S));
    // Depth batches set the depth bias on the full program. At 1x a shaded
    // batch with every vertex on a whole pixel samples native pixels alone
    // (the wide surface may stretch it: it keeps the full program).
    const GLuint geo = !shaded && !depth && s_geo_flat_prog ? s_geo_flat_prog : s_geo_prog;
    const GLuint geo_hr =
        shaded && !depth && !far_tri && !offgrid && S == 1 && s_geo_native_prog ? s_geo_native_prog : geo;
    p_glUseProgram(geo_hr);
    // The far view may be set up on `geo` although geo_hr is bound, because far_tri rules out the
    // native program and the two are then the same.
    const FarView far = far_tri ? far_view_begin(geo, s_fb, n, kGeoFloats) : FarView{};
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    if (nl == 0) {
        p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(n) * kGeoFloats * 4, s_fb, GL_STREAM_DRAW);
        glr::depth_apply_ex(depth, 0, n);
        p_glDrawArrays(mode == 4 ? GL_TRIANGLES : GL_LINES, 0, n);
        glr::depth_restore_ex(depth, 0);
    } else {
        // Window mode: the 1x surface gets native lines, the tiles the quads.
        std::vector<float> all(size_t(n + 2 * nl) * kGeoFloats, 0.0f);
        std::memcpy(all.data(), s_fb, size_t(n) * kGeoFloats * 4);
        // Each native line adds two endpoints after the n batch vertices. Only the first kGeoBase
        // floats of an endpoint are copied; the rest of its stride stays zero.
        for (int i = 0; i < nl; ++i)
            for (int e = 0; e < 2; ++e)
                std::memcpy(&all[size_t(n + 2 * i + e) * kGeoFloats], s_fbl[i].v + 6 * e, kGeoBase * 4);
        p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(all.size() * 4), all.data(), GL_STREAM_DRAW);
        p_glLineWidth(float(S));
        int t = 0, i = 0;
        // Walks the batch in submission order, replacing each six-vertex quad by its line and
        // joining adjacent quads into one call. With n = 18 and lines at 6 and 12, it draws
        // triangles 0 to 5, then four line vertices from 18 on, and ends with t = 18.
        while (i < nl) {
            int j = i;
            while (j + 1 < nl && s_fbl[j + 1].at == s_fbl[j].at + 6) ++j;
            if (s_fbl[i].at > t) p_glDrawArrays(GL_TRIANGLES, t, s_fbl[i].at - t);
            p_glDrawArrays(GL_LINES, n + 2 * i, 2 * (j - i + 1));
            t = s_fbl[j].at + 6;
            i = j + 1;
        }
        if (t < n) p_glDrawArrays(GL_TRIANGLES, t, n - t);
    }
    // The larger view is undone before the wide draw, which works out its own from the wide
    // surface's width and scale.
    far_view_end(far);
    // Depth-tested batches test and write the wide surface's own depth.
    wide_batch_draw(geo, s_fb, n, kGeoFloats, gate, mode == 4 ? &wrec : nullptr, [&] {
        geo_blend(semi);
        flat_stencil(mask, s_mask_check);
        if (mode != 4) p_glLineWidth(float(s_out_scale));
        p_glBindVertexArray(s_geo_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
        // Native lines are for the 1x surface. Here their quads are drawn as part of the first n
        // vertices, so such a batch counts as triangles.
        const int tris = mode == 4 || nl > 0;
        if (tris) glr::depth_apply_ex(depth, 0, n);
        p_glDrawArrays(tris ? GL_TRIANGLES : GL_LINES, 0, n);
        if (tris) glr::depth_restore_ex(depth, 0);
    });
    // The far flag is raised just for the queue and history calls below and cleared afterwards, so
    // that it does not carry over to a later batch.
    s_hq_far_cur = far_tri;
    if (mode == 4) hiw_enqueue_window_geo(s_fb, n, semi, mask);
    if (mode == 4 && s_hiw)
        hist_draw(2, s_fb, n, kGeoFloats, semi < 0 ? 0x80 : (semi & 3), mask ? 1 : 0, 0, 0, 0, depth);
    s_hq_far_cur = 0;
    restore_draw_state();
}

void tex_draw_passes_ex(int n, int key, int mask_set, int mask_check, int track) {
    // Chooses the passes by key: negative is opaque, 0 to 3 take an unblended and a blended pass,
    // and 4 is a single dual-source draw. The caller must have bound the program, textures and
    // vertices, and s_uSemiPass and s_uSemiMode must be that program's locations.
    p_glUniform1i(s_uSemiMode, key < 0 ? 0 : key);
    p_glStencilMask(1);
    const GLenum mop = mask_set ? GL_INVERT : GL_KEEP;
    if (key < 0) {
        p_glDisable(GL_BLEND);
        p_glEnable(GL_STENCIL_TEST);
        if (mask_check) {
            p_glUniform1i(s_uSemiPass, 0);
            p_glStencilFunc(GL_EQUAL, 0, 1);
            p_glStencilOp(GL_KEEP, GL_KEEP, mop);
            p_glDrawArrays(GL_TRIANGLES, 0, n);
            // The second draw changes the stencil alone. The first could not raise the bit for
            // selected fragments only, as its stencil operation is the same for the whole draw.
            // Colour writes must be switched back on, or later draws would leave no pixels.
            p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            p_glUniform1i(s_uSemiPass, 2);
            p_glStencilFunc(GL_EQUAL, 0, 1);
            p_glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
            p_glDrawArrays(GL_TRIANGLES, 0, n);
            p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        } else {
            p_glUniform1i(s_uSemiPass, 0);
            p_glStencilFunc(GL_ALWAYS, mask_set, 1);
            p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
            p_glDrawArrays(GL_TRIANGLES, 0, n);
            // Without mask_set this single draw stores 0 wherever it lands, and no second pass
            // raises the bit, so the stencil is marked as no longer valid. Callers pass track 0 to
            // leave that flag alone.
            if (!mask_set && track) s_stencil_valid = 0;
        }
        return;
    }
    if (key <= 3) {
        p_glEnable(GL_STENCIL_TEST);
        p_glDisable(GL_BLEND);
        // Both passes cover the whole batch, so the unblended part of a later triangle is drawn
        // before the blended part of an earlier one. Triangles that overlap therefore depend on
        // must_split to be drawn alone.
        p_glUniform1i(s_uSemiPass, 1);
        if (mask_check) {
            p_glStencilFunc(GL_EQUAL, 0, 1);
            p_glStencilOp(GL_KEEP, GL_KEEP, mop);
        } else {
            p_glStencilFunc(GL_ALWAYS, mask_set, 1);
            p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        }
        p_glDrawArrays(GL_TRIANGLES, 0, n);
        apply_psx_blend(key);
        p_glUniform1i(s_uSemiPass, 2);
        if (mask_check) {
            p_glStencilFunc(GL_EQUAL, 0, 1);
            p_glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
        } else {
            // The blended pass stores 1 even when mask_set is 0, unlike the pass before it. With
            // the mask check on, GL_INVERT has the same effect on pixels that hold 0.
            p_glStencilFunc(GL_ALWAYS, 1, 1);
            p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        }
        p_glDrawArrays(GL_TRIANGLES, 0, n);
        p_glDisable(GL_BLEND);
        return;
    }
    p_glEnable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    // The colour becomes source + destination * second-output alpha. A source of 0.25 over 0.5
    // gives 0.75 with factor 1 and 0.25 with factor 0. The factor varies per fragment, so
    // differing blends fit in one draw in triangle order. Subtraction does not fit, as the
    // equation only adds.
    p_glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
    p_glUniform1i(s_uSemiPass, 0);
    if (mask_set) {
        p_glEnable(GL_STENCIL_TEST);
        p_glStencilFunc(GL_ALWAYS, 1, 1);
        p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    } else {
        // mask_check plays no part on this path, because gl_batch_policy_lle gives key 4 only when
        // the check is off. With the stencil test off nothing updates the bits, hence the cleared
        // flag.
        p_glDisable(GL_STENCIL_TEST);
        if (track) s_stencil_valid = 0;
    }
    p_glDrawArrays(GL_TRIANGLES, 0, n);
    p_glDisable(GL_BLEND);
}

void flush_tex_batch_impl() {
    const int n = s_tb_n;
    // An HD texture rules out the point-sampling twins, and the direct twin is considered only
    // when the near one qualifies. Both flags must be read before they go back to 1 for the next
    // batch.
    const int near = s_tb_near && s_tex_near_prog && !s_tb_hd_tex;
    const int direct = near && s_tb_direct && s_tex_direct_prog;
    const GLuint near_prog = direct ? s_tex_direct_prog : s_tex_near_prog;
    const int far_tri = s_tb_far, gate = s_tb_gate;
    s_tb_far = 0;
    s_tb_n = 0;
    s_tb_near = 1;
    s_tb_direct = 1;
    if (n <= 0) return;
    ++s_batch_total;
    bind_hr_target();
    p_glBindVertexArray(s_tex_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(n) * 108, s_tb, GL_STREAM_DRAW);
    const GLuint prog = near ? near_prog : s_tex_prog;
    // The larger view is set on the very program the passes will use, since its offsets are
    // uniforms of that program.
    const FarView far = far_tri ? far_view_begin(prog, s_tb, n, kTexFloats) : FarView{};
    if (near) {
        tex_draw_near(n, direct);
    } else {
        p_glUseProgram(s_tex_prog);
        bind_textured_resources(tb_vram_texture(), tb_clut_texture(), s_tb_hd_tex);
        p_glUniform1i(s_uMaskSet, s_tb_mask);
        glr::depth_apply_ex(s_tb_depth, 1, n);
        tex_draw_passes_ex(n, s_tb_semi, s_tb_mask, s_mask_check, 1);
        glr::depth_restore_ex(s_tb_depth, 1);
    }
    far_view_end(far);
    // A queued draw runs after the s_tb_ state has moved on, so the record takes the textures,
    // blend key, mask and depth settings as they are now.
    glr::WideCmd wrec{};
    wrec.kind = 1;
    wrec.semi = int8_t(s_tb_semi < 0 ? -1 : s_tb_semi);
    wrec.mask_set = uint8_t(s_tb_mask ? 1 : 0);
    wrec.mask_check = uint8_t(s_mask_check ? 1 : 0);
    wrec.depth = uint8_t(s_tb_depth);
    wrec.near = uint8_t(near ? 1 : 0);
    wrec.direct = uint8_t(direct ? 1 : 0);
    wrec.vram_tex = tb_vram_texture();
    wrec.palette_tex = tb_clut_texture();
    wrec.hd_tex = s_tb_hd_tex;
    wide_batch_draw(prog, s_tb, n, kTexFloats, gate, &wrec, [&] {
        p_glBindVertexArray(s_tex_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
        if (near) {
            tex_draw_near(n, direct);
        } else {
            bind_textured_resources(tb_vram_texture(), tb_clut_texture(), s_tb_hd_tex);
            p_glUniform1i(s_uMaskSet, s_tb_mask);
            glr::depth_apply_ex(s_tb_depth, 1, n);
            tex_draw_passes_ex(n, s_tb_semi, s_tb_mask, s_mask_check, 0);
            glr::depth_restore_ex(s_tb_depth, 1);
        }
    });
    s_hq_far_cur = far_tri;
    if (s_hiw && s_hiw_n > 0 && s_area_y2 >= s_area_y1) {
        int meets = 0;
        for (int i = 0; i < s_hiw_n; ++i)
            if (!(s_area_x2 < s_hiw_t[i].x0 || s_area_x1 >= s_hiw_t[i].x1)) meets = 1;
        if (meets) {
            const int at = hiw_enqueue(1, s_tb, n, kTexFloats);
            if (at >= 0) {
                HqRecord& r = s_hq[size_t(at)];
                r.blend = uint8_t(s_tb_semi < 0 ? 0xFF : s_tb_semi);
                r.mask_set = uint8_t(s_tb_mask);
                r.vram_tex = tb_vram_texture();
                r.palette_tex = tb_clut_texture();
                r.hd_tex = s_tb_hd_tex;
            } else {
                flush_queue();
            }
        }
    }
    if (s_hiw)
        hist_draw(1, s_tb, n, kTexFloats, s_tb_semi < 0 ? 0xFF : s_tb_semi, s_tb_mask, tb_vram_texture(),
                  tb_clut_texture(), s_tb_hd_tex, s_tb_depth);
    s_hq_far_cur = 0;
    restore_draw_state();
    p_glActiveTexture(GL_TEXTURE0);
}

}  // namespace glri

namespace glr {

// One deferred wide draw, with its surface bound, viewport and scissor set
// (gl_native_wide.cpp): the batch's own passes as the draw made now runs them.
void wide_cmd_draw(const WideCmd& c, const float* v) {
    const GLuint prog = c.prog;
    const int n = c.count;
    const int stride = c.kind == 1 ? kTexFloats : kGeoFloats;
    // The offsets and stretch come from the record, not from the current wide state, which may
    // have changed since the draw was queued.
    p_glUseProgram(prog);
    const int lx = p_glGetUniformLocation(prog, "u_xoff"), lh = p_glGetUniformLocation(prog, "u_xhalf");
    const int ls = p_glGetUniformLocation(prog, "u_xscale"), lc = p_glGetUniformLocation(prog, "u_xcenter");
    p_glUniform1f(lx, c.xoff);
    p_glUniform1f(lh, float(g_wide_w) * 0.5f);
    p_glUniform1f(ls, c.xscale);
    p_glUniform1f(lc, c.xcenter);
    const FarView far =
        c.gate ? FarView{} : far_view_begin(prog, v, n, stride, int(-c.xoff), g_wide_w, s_out_scale);
    if (c.kind == 1) {
        p_glBindVertexArray(s_tex_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
        p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(n) * 108, v, GL_STREAM_DRAW);
        if (c.near) {
            // Passing track as 0 keeps s_stencil_valid out of it.
            tex_draw_near_ex(n, c.direct, c.vram_tex, c.palette_tex, c.hd_tex, c.semi, c.mask_set, c.mask_check,
                             0, c.depth);
        } else {
            bind_textured_resources(c.vram_tex, c.palette_tex, c.hd_tex);
            p_glUniform1i(s_uMaskSet, c.mask_set);
            depth_apply_ex(c.depth, 1, n);
            tex_draw_passes_ex(n, c.semi, c.mask_set, c.mask_check, 0);
            depth_restore_ex(c.depth, 1);
        }
    } else {
        geo_blend(c.semi);
        flat_stencil(c.mask_set, c.mask_check);
        p_glBindVertexArray(s_geo_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
        p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(n) * kGeoFloats * 4, v, GL_STREAM_DRAW);
        depth_apply_ex(c.depth, 0, n);
        // Triangles are right for any flat record here, as flush_flat_batch_impl supplies one only
        // for mode 4.
        p_glDrawArrays(GL_TRIANGLES, 0, n);
        depth_restore_ex(c.depth, 0);
    }
    far_view_end(far);
    // A twin may be current by now, so `prog` is bound again before its uniforms return to
    // neutral: no stretch, no offset and a half width of 512, half of the 1024-wide surface.
    p_glUseProgram(prog);
    p_glUniform1f(ls, 1.0f);
    p_glUniform1f(lc, 0.0f);
    p_glUniform1f(lx, 0.0f);
    p_glUniform1f(lh, 512.0f);
    p_glDisable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    p_glDisable(GL_STENCIL_TEST);
}

void site_note(int table, int code) {
    site_note_in(table ? 1 : 0, code);
}

void sites_reset() {
    // Clears the codes along with the counts, which frees the slots for other sites too.
    std::memset(s_batch_sites, 0, sizeof s_batch_sites);
}

}  // namespace glr

extern "C" {

int gl_renderer_set_texture_window_batching(int on) {
    s_twin_batching = on != 0;
    return s_twin_batching;
}

int gl_renderer_get_texture_window_batching(void) {
    return s_twin_batching;
}

uint64_t gl_renderer_batch_diag(GlBatchDiag* out) {
    // `out` may be null when just the total is wanted.
    if (out) {
        out->total = s_batch_total;
        for (int i = 0; i < 8; ++i) out->reasons[i] = s_batch_reason[i];
    }
    return s_batch_total;
}

// Copies the used slots in table order, not by count, and returns how many were written, at most
// `capacity`. Either output array may be null. Any nonzero `table` selects the flat sites.
int gl_renderer_batch_sites(int table, int32_t* codes, uint64_t* counts, int capacity) {
    if (capacity < 1) return 0;
    const GlBatchSite* t = s_batch_sites[table ? 1 : 0];
    int n = 0;
    for (int i = 0; i < 128 && n < capacity; ++i) {
        if (!t[i].code) continue;
        if (codes) codes[n] = t[i].code;
        if (counts) counts[n] = t[i].count;
        ++n;
    }
    return n;
}

}  // extern "C"
