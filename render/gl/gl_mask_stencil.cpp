// Mask stencils: the staging surfaces' growth, the rebuild of stencil bit 0
// from the mask bit of a target (whole or in chunks) and the chunk and
// native-wide rebuild plans the tests reach.
#include "render/gl/gl_renderer_shared.h"

namespace glri {

// ---- staging growth and mask stencils ----------------------------------
// Grows a staging texture to at least w x h (never shrinks). Refuses sizes
// above the GPU limit or a failed allocation, keeping the old size.
int stage_tex_grow(GLuint* tex, GLuint* fbo, int* cw, int* ch, int w, int h, const char* label, int* logged) {
    if (*fbo && *cw >= w && *ch >= h) return 1;
    const int nw = std::max(*cw, w), nh = std::max(*ch, h);
    auto refuse = [&]() {
        if (!*logged) {
            std::printf("karvo: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", label, nw, nh, s_gl_max_dim,
                        *cw, *ch);
            std::fflush(stdout);
            *logged = 1;
        }
        return 0;
    };
    if (s_gl_max_dim > 0 && (nw > s_gl_max_dim || nh > s_gl_max_dim)) return refuse();
    drain_gl_errors();
    GLuint t = make_texture(GL_RGBA8, nw, nh, GL_RGBA, GL_UNSIGNED_BYTE);
    GLuint f = 0;
    if (p_glGetError() != GL_NO_ERROR || !make_fbo(&f, t, 0)) {
        if (f) p_glDeleteFramebuffers(1, &f);
        p_glDeleteTextures(1, &t);
        return refuse();
    }
    if (*fbo) p_glDeleteFramebuffers(1, fbo);
    if (*tex) p_glDeleteTextures(1, tex);
    *tex = t;
    *fbo = f;
    *cw = nw;
    *ch = nh;
    return 1;
}

// Rebuilds stencil bit 0 of a target from its colour alpha, through the
// copy scratch in pieces as large as the scratch.
void rebuild_target_stencil(GLuint fbo, int tw, int th) {
    if (!s_scratch_fbo || s_scratch_w <= 0 || s_scratch_h <= 0) return;
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glDisable(GL_SCISSOR_TEST);
    p_glStencilMask(255);
    p_glClearStencil(0);
    p_glClear(GL_STENCIL_BUFFER_BIT);
    for (int y = 0; y < th; y += s_scratch_h) {
        for (int x = 0; x < tw; x += s_scratch_w) {
            const int w = std::min(s_scratch_w, tw - x), h = std::min(s_scratch_h, th - y);
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
            p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
            p_glDisable(GL_SCISSOR_TEST);
            p_glBlitFramebuffer(x, y, x + w, y + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            p_glViewport(0, 0, tw, th);
            p_glEnable(GL_SCISSOR_TEST);
            p_glScissor(x, y, w, h);
            p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            p_glEnable(GL_STENCIL_TEST);
            p_glStencilMask(1);
            p_glStencilFunc(GL_ALWAYS, 1, 1);
            p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
            p_glUseProgram(s_stencil_prog);
            p_glActiveTexture(GL_TEXTURE0);
            p_glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
            p_glUniform1i(s_uStencilSrc, 0);
            p_glUniform2i(s_uStencilOff, x, y);
            p_glBindVertexArray(s_empty_vao);
            p_glDrawArrays(GL_TRIANGLES, 0, 3);
        }
    }
    restore_neutral_state();
}

// The same for a rectangle of a target, in chunks of at most 2048 x 2048 so
// that the scratch stays small.
void rebuild_target_stencil_tiled(GLuint fbo, int tw, int th, int x, int y, int w, int h) {
    glr::StencilChunk ch[64];
    int n = glr::stencil_chunks(tw, th, x, y, w, h, ch, 64);
    if (n <= 0) return;
    if (!stage_tex_grow(&s_scratch_tex, &s_scratch_fbo, &s_scratch_w, &s_scratch_h, ch[0].w, ch[0].h,
                        "copy/stencil scratch", &s_scratch_refused_logged))
        return;
    for (int i = 0; i < n; ++i) {
        const glr::StencilChunk& c = ch[i];
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
        p_glDisable(GL_SCISSOR_TEST);
        p_glBlitFramebuffer(c.x, c.y, c.x + c.w, c.y + c.h, 0, 0, c.w, c.h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        p_glViewport(0, 0, tw, th);
        p_glEnable(GL_SCISSOR_TEST);
        p_glScissor(c.x, c.y, c.w, c.h);
        p_glStencilMask(1);
        p_glClearStencil(0);
        p_glClear(GL_STENCIL_BUFFER_BIT);
        p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        p_glEnable(GL_STENCIL_TEST);
        p_glStencilFunc(GL_ALWAYS, 1, 1);
        p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        p_glUseProgram(s_stencil_prog);
        p_glActiveTexture(GL_TEXTURE0);
        p_glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
        p_glUniform1i(s_uStencilSrc, 0);
        p_glUniform2i(s_uStencilOff, c.x, c.y);
        p_glBindVertexArray(s_empty_vao);
        p_glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    p_glUniform2i(s_uStencilOff, 0, 0);
    restore_neutral_state();
}

// Stencil bit 0 of every target from its alpha. At 1x whole targets; above,
// only the rectangle that draws may have left behind (the draw path grows
// it), on the surface and on the window tiles it meets. Native-wide
// surfaces join here (whole at 1x, their touched rectangles above).
void rebuild_mask_stencils() {
    flush_queue();
    const int r = s_hr_scale, S = s_out_scale;
    if (S < 2) {
        rebuild_target_stencil(s_hr_fbo, 1024 * r, 512 * r);
        for (int i = 0; i < s_hiw_n; ++i)
            rebuild_target_stencil(s_hiw_t[i].fbo, (s_hiw_t[i].x1 - s_hiw_t[i].x0) * S, 512 * S);
    } else if (s_stencil_stale.valid) {
        const glr::Rect st = s_stencil_stale;
        rebuild_target_stencil_tiled(s_hr_fbo, 1024 * r, 512 * r, st.x0 * r, st.y0 * r, (st.x1 - st.x0 + 1) * r,
                                     (st.y1 - st.y0 + 1) * r);
        if (s_hiw)
            for (int i = 0; i < s_hiw_n; ++i) {
                const glr::Tile& t = s_hiw_t[i];
                const int a = std::max(st.x0, t.x0), b = std::min(st.x1 + 1, t.x1);
                if (a < b)
                    rebuild_target_stencil_tiled(t.fbo, (t.x1 - t.x0) * S, 512 * S, (a - t.x0) * S, st.y0 * S,
                                                 (b - a) * S, (st.y1 - st.y0 + 1) * S);
            }
    }
    if (S >= 2 || g_wide_w > 0) glr::wide_rebuild_mask_stencils(S < 2);
    s_stencil_valid = 1;
    s_stencil_stale.valid = 0;
}

}  // namespace glri

namespace glr {

int stencil_chunks(int tw, int th, int x, int y, int w, int h, StencilChunk* out, int cap) {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, tw), y1 = std::min(y + h, th);
    if (x0 >= x1 || y0 >= y1) return 0;
    const int cw = std::min(x1 - x0, 2048), chh = std::min(y1 - y0, 2048);
    int n = 0;
    for (int cy = y0; cy < y1; cy += chh)
        for (int cx = x0; cx < x1; cx += cw) {
            if (n >= cap) return n;
            out[n++] = StencilChunk{cx, cy, std::min(cw, x1 - cx), std::min(chh, y1 - cy)};
        }
    return n;
}

WideStencilPlan wst_plan(int x0, int x1, int w, int m, int margins_only) {
    WideStencilPlan p{};
    p.keep_x0 = p.keep_x1 = 0;
    if (x0 >= x1) return p;
    if (margins_only && m > 0 && m < w - m) {
        if (x0 < std::min(m, x1)) p.part[p.parts++] = {x0, std::min(m, x1)};
        if (std::max(x0, w - m) < x1) p.part[p.parts++] = {std::max(x0, w - m), x1};
        if (m < x1 && x0 < w - m) {
            p.deferred = 1;
            p.keep_x0 = std::max(x0, m);
            p.keep_x1 = std::min(x1, w - m);
        }
        return p;
    }
    p.part[p.parts++] = {x0, x1};
    return p;
}

int scratch_grow(int w, int h) {
    return stage_tex_grow(&s_scratch_tex, &s_scratch_fbo, &s_scratch_w, &s_scratch_h, w, h, "copy/stencil scratch",
                          &s_scratch_refused_logged);
}

void scratch_size(int* w, int* h) {
    *w = s_scratch_w;
    *h = s_scratch_h;
}

}  // namespace glr
