// VRAM copies and fills on the GL surface: copies through the scratch in
// tiles and wrapped axis pieces, and fills in segments, each keeping the
// CPU copy, the history and the mask stencil in step.
#include "render/gl/gl_renderer_shared.h"

namespace {

// Copies a block whose source and destination rows do not overlap in copy
// order: the source is snapshot whole into the scratch, then drawn.
void copy_block(int sx, int sy, int dx, int dy, int w, int h) {
    const int s = s_hr_scale;
    // When the scratch cannot grow to w * s by h * s, the block is dropped before anything is
    // drawn or marked dirty.
    if (!stage_tex_grow(&s_scratch_tex, &s_scratch_fbo, &s_scratch_w, &s_scratch_h, w * s, h * s,
                        "copy/stencil scratch", &s_scratch_refused_logged))
        return;
    int xs[3][2], ys[3][2];
    // Both axes are cut at the source edge and at the destination edge, so one list of pieces
    // serves the snapshot, the draw and the dirty marks alike.
    const int nx = axis_pieces(sx, dx, w, 1024, xs), ny = axis_pieces(sy, dy, h, 512, ys);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    // The scissor also clips framebuffer blits, so a leftover rectangle would cut holes in the
    // snapshot.
    p_glDisable(GL_SCISSOR_TEST);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int ox = xs[i][0], ow = xs[i][1] - ox, oy = ys[j][0], oh = ys[j][1] - oy;
            const int px = (sx + ox) & 1023, py = (sy + oy) & 511;
            // The scratch is laid out by offset within the block, so a source that wraps lies
            // there in one unbroken piece.
            p_glBlitFramebuffer(px * s, py * s, (px + ow) * s, (py + oh) * s, ox * s, oy * s, (ox + ow) * s,
                                (oy + oh) * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    p_glViewport(0, 0, 1024 * s, 512 * s);
    p_glEnable(GL_SCISSOR_TEST);
    p_glDisable(GL_BLEND);
    p_glUseProgram(s_blit_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
    p_glUniform1i(s_uBlitSrc, 0);
    p_glUniform1i(s_uBlitMaskSet, s_mask_set);
    p_glUniform1i(s_uBlitSrcDiv, 1);
    p_glUniform1f(s_uBlitShift, s_shift_hr);
    p_glBindVertexArray(s_blit_vao);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int ox = xs[i][0], ow = xs[i][1] - ox, oy = ys[j][0], oh = ys[j][1] - oy;
            const int qx = (dx + ox) & 1023, qy = (dy + oy) & 511;
            p_glScissor(qx * s, qy * s, ow * s, oh * s);
            // Added to a fragment's position, this gives its scratch texel. With dx = 1000 the
            // piece at ox = 24 lands at qx = 0, and the offset of 24 * s leads back to scratch
            // column 24 * s.
            p_glUniform2i(s_uBlitSrcOff, (ox - qx) * s, (oy - qy) * s);
            blit_quad(float(qx), float(qy), float(qx + ow), float(qy + oh));
            blit_mask_passes(s_uBlitStpPass, s_mask_set, s_mask_check);
        }
    restore_neutral_state();
    // The bookkeeping waits until all pieces are drawn. The scratch still holds the snapshot here,
    // so the window tiles can take it as their low-resolution source.
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int ox = xs[i][0], ow = xs[i][1] - ox, oy = ys[j][0], oh = ys[j][1] - oy;
            const int qx = (dx + ox) & 1023, qy = (dy + oy) & 511;
            if (s_hiw && s_hiw_n > 0) copy_tiles((sx + ox) & 1023, (sy + oy) & 511, qx, qy, ow, oh, ox, oy, s_scratch_tex);
            rect_grow(&s_pack_dirty, qx, qy, qx + ow - 1, qy + oh - 1);
            if (gl_authoritative()) rect_grow(&s_cpu_dirty, qx, qy, qx + ow - 1, qy + oh - 1);
        }
    if (s_hiw) hist_copy(sx, sy, dx, dy, w, h);
}

// Clears one piece that does not wrap. The caller must already have bound the surface, enabled the
// scissor test and opened the colour mask, since glClear obeys both.
void fill_segment(int x, int y, int w, int h, float r, float g, float b) {
    // gpu_fill_rect passes all four of its wrap pieces, and those on an axis that does not wrap
    // have no width or height.
    if (w < 1 || h < 1) return;
    const int s = s_hr_scale;
    p_glScissor(x * s, y * s, w * s, h * s);
    // Alpha and stencil both go to 0, so the mask bit of the filled pixels and its stencil copy
    // agree. glClear ignores the stencil test, so a fill also overwrites masked pixels.
    p_glClearColor(r, g, b, 0);
    p_glClearStencil(0);
    // The stencil write mask limits glClear too, and blit_mask_passes leaves it at 1.
    p_glStencilMask(255);
    p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    const int x1 = std::min(x + w - 1, 1023), y1 = std::min(y + h - 1, 511);
    if (x1 >= x && y1 >= y) {
        rect_grow(&s_pack_dirty, x, y, x1, y1);
        if (gl_authoritative()) rect_grow(&s_cpu_dirty, x, y, x1, y1);
    }
}

}  // namespace

namespace glri {

// ---- copies and fills --------------------------------------------------------
// Copies one piece that wraps neither in the source nor in the destination
// into the window tiles (the 1x surface is done by copy_block).
void copy_tiles(int sx, int sy, int dx, int dy, int w, int h, int scratch_x, int scratch_y, GLuint lo_src) {
    if (s_hiw && s_hiw_n > 0) {
        flush_queue();
        // Adding d to a destination column gives its source column.
        const int H = s_out_scale, d = sx - dx;
        // F and E bound the destination columns that at least one tile covers; if no tile is
        // touched, F stays above E and nothing is drawn.
        int F = 1 << 30, E = -1;
        for (int i = 0; i < s_hiw_n && i < 4; ++i) {
            const int a = std::max(dx, s_hiw_t[i].x0), b = std::min(dx + w, s_hiw_t[i].x1);
            if (a < b) {
                F = std::min(F, a);
                E = std::max(E, b);
            }
        }
        if (F < E) {
            // A chunk is at most as wide as the scratch texture may be at H times the size: a
            // limit of 4096 with H = 8 gives 512 columns.
            int c = s_gl_max_dim > 0 ? s_gl_max_dim / H : E - F;
            c = std::max(c, 1);
            std::vector<std::pair<int, int>> chunks;
            for (int k = F; k < E; k += c) chunks.push_back({k, std::min(k + c, E)});
            // Chunks are read and written in turn, so a copy to the right must start at its right
            // end. With sx = 0, dx = 100 and chunks of 256, writing columns 100 to 355 first would
            // destroy columns 256 to 355, which the next chunk reads.
            if (d < 0) std::reverse(chunks.begin(), chunks.end());
            // Indexed by destination column: 1 where the high-resolution scratch holds the source,
            // 0 where only lo_src does.
            uint8_t hi_src[1024];
            for (auto [K, L] : chunks) {
                std::memset(hi_src + K, 0, size_t(L - K));
                int first = 1, have = 1;
                for (int i = 0; i < s_hiw_n && i < 4 && have; ++i) {
                    const glr::Tile& t = s_hiw_t[i];
                    // N and O bound the source columns this tile can supply for the chunk.
                    const int N = std::max(K + d, t.x0), O = std::min(L + d, t.x1);
                    if (N >= O) continue;
                    if (first) {
                        first = 0;
                        if (!s_hiw_scratch_fbo ||
                            !stage_tex_grow(&s_hiw_scratch_tex, &s_hiw_scratch_fbo, &s_hiw_scratch_w,
                                            &s_hiw_scratch_h, (L - K) * H, h * H, "high-resolution copy scratch",
                                            &s_hiw_scratch_refused_logged)) {
                            // Nothing is marked in hi_src yet, so the whole chunk falls back to
                            // lo_src.
                            have = 0;
                            break;
                        }
                        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hiw_scratch_fbo);
                        p_glDisable(GL_SCISSOR_TEST);
                    }
                    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
                    p_glBlitFramebuffer((N - t.x0) * H, sy * H, (O - t.x0) * H, (sy + h) * H, (N - d - K) * H, 0,
                                        (O - d - K) * H, h * H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
                    std::memset(hi_src + (N - d), 1, size_t(O - N));
                }
                p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
                p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
                for (int i = 0; i < s_hiw_n && i < 4; ++i) {
                    const glr::Tile& t = s_hiw_t[i];
                    const int k0 = std::max(K, t.x0), e0 = std::min(L, t.x1);
                    if (k0 >= e0) continue;
                    // Each tile is drawn one source at a time, so the blit is set up at most once
                    // per source, and every run of equal columns gets its own quad.
                    for (int val = 0; val <= 1; ++val) {
                        int started = 0;
                        for (int x = k0; x < e0;) {
                            if (hi_src[x] != val) {
                                ++x;
                                continue;
                            }
                            int xe = x;
                            while (xe < e0 && hi_src[xe] == val) ++xe;
                            if (!started) {
                                if (val == 0)
                                    hiw_blit_begin(t, lo_src, H, t.x0 - dx + scratch_x, -dy + scratch_y, s_mask_set);
                                else
                                    hiw_blit_begin(t, s_hiw_scratch_tex, 1, H * (t.x0 - K), -H * dy, s_mask_set);
                                started = 1;
                            }
                            // The scissor is relative to the tile, while the quad below stays in
                            // VRAM pixels.
                            p_glScissor(H * (x - t.x0), H * dy, H * (xe - x), H * h);
                            blit_quad(float(x), float(dy), float(xe), float(dy + h));
                            blit_mask_passes(s_uBhStpPass, s_mask_set, s_mask_check);
                            x = xe;
                        }
                        if (started) restore_neutral_state();
                    }
                }
            }
        }
    }
}

// Pieces of one axis: runs of [0, n) that wrap neither at the source nor at
// the destination edge (size = 1024 or 512).
int axis_pieces(int s0, int d0, int n, int size, int out[3][2]) {
    // Expects s0 and d0 in [0, size) and n no larger than size, so each edge is crossed at most
    // once and three pieces suffice.
    int cuts[4] = {0, n, n, n}, nc = 2;
    // A run ending exactly at the edge needs no cut. With s0 = 1000, d0 = 1020, n = 100 and size
    // 1024 the cuts are 24 and 4, giving [0, 4), [4, 24) and [24, 100).
    if (s0 + n > size) cuts[nc++] = size - s0;
    if (d0 + n > size) cuts[nc++] = size - d0;
    std::sort(cuts, cuts + nc);
    int k = 0;
    // Equal cuts, as when source and destination wrap at the same offset, would make an empty
    // piece and are skipped.
    for (int i = 0; i + 1 < nc; ++i)
        if (cuts[i + 1] > cuts[i]) {
            out[k][0] = cuts[i];
            out[k][1] = cuts[i + 1];
            ++k;
        }
    return k;
}

// The guest's VRAM copy: coordinates wrap at the VRAM edges like the
// console's, and rows are copied in order, so a copy that moves down over
// its own source repeats the rows it has already written.
void gpu_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (w < 1 || h < 1) return;
    ++s_raw_writes;
    // Earlier draws and uploads must reach the surface first, or the copy would read old pixels
    // and be overdrawn by them later.
    flush_batches(4940, 4941);
    flush_uploads();
    sx &= 1023;
    sy &= 511;
    dx &= 1023;
    dy &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    // The distance downwards, modulo the VRAM height. For sy = 10, dy = 14, h = 10 the band is 4:
    // blocks of 4, 4 and 2 rows, the second reading rows 14 to 17 that the first has just written.
    const int band = (dy - sy) & 511;
    if (band > 0 && band < h)
        for (int n = 0; n < h; n += band) copy_block(sx, (sy + n) & 511, dx, (dy + n) & 511, w, std::min(band, h - n));
    else
        copy_block(sx, sy, dx, dy, w, h);
    if (gl_authoritative()) s_gpu_dirty = 1;
    coh_record(3, sx, sy, sx + w - 1, sy + h - 1);
    coh_record(4, dx, dy, dx + w - 1, dy + h - 1);
}

void gpu_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    if (w < 1 || h < 1) return;
    ++s_raw_writes;
    flush_batches(4903, 4904);
    flush_uploads();
    // The accurate scale maps 31 to 248 / 255, the five bits shifted up to a byte; the other maps
    // 31 to 1.0. Bit 15 of the colour is not used.
    const float k = s_accurate_blend ? 8.0f / 255.0f : 1.0f / 31.0f;
    const float r = float(colour & 31) * k, g = float((colour >> 5) & 31) * k, b = float((colour >> 10) & 31) * k;
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    // With x = 1000 and w = 100, w0 is 24 and the other 76 columns continue at x = 0.
    const int w0 = std::min(w, 1024 - x), h0 = std::min(h, 512 - y);
    struct Piece {
        int x, y, w, h;
    } pieces[4] = {{x, y, w0, h0}, {0, y, w - w0, h0}, {x, 0, w0, h - h0}, {0, 0, w - w0, h - h0}};
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    p_glViewport(0, 0, 1024 * s_hr_scale, 512 * s_hr_scale);
    p_glEnable(GL_SCISSOR_TEST);
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    for (const Piece& p : pieces) fill_segment(p.x, p.y, p.w, p.h, r, g, b);
    if (s_hiw && s_hiw_n > 0)
        for (const Piece& p : pieces) hiw_clear_rect(p.x, p.y, p.w, p.h, r, g, b);
    if (s_hiw)
        for (const Piece& p : pieces) hist_fill(p.x, p.y, p.w, p.h, r, g, b);
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (gl_authoritative()) s_gpu_dirty = 1;
    GlCohEvent& e = s_coh_ring[s_coh_seq & 0xFFFF];
    // The ring reuses its 65536 entries, so the old event is wiped before the new fields are set.
    e = GlCohEvent{};
    e.frame = uint32_t(s_frame_count);
    e.kind = 2;
    e.x0 = int16_t(x);
    e.y0 = int16_t(y);
    // The event keeps the unwrapped end, which may pass 1023; the present marks below use the
    // wrapped pieces instead.
    e.x1 = int16_t(x + w - 1);
    e.y1 = int16_t(y + h - 1);
    ++s_coh_seq;
    for (const Piece& p : pieces)
        if (p.w > 0 && p.h > 0) present_dirty_mark(p.x, p.y, p.x + p.w - 1, p.y + p.h - 1);
}

}  // namespace glri
