// High-resolution window mode: the tiles that draw the displayed area at
// the requested scale while VRAM stays at 1x, the queue of draws they
// replay, the history that lets a new tile start from what reached the 1x
// surface, and the high-resolution display read.
#include "render/gl/gl_renderer_shared.h"

namespace {

// Covers displayed column ranges with up to four tiles, each 512 rows high and drawn at the output
// scale. A draw goes into a shared queue with a snapshot of the state it needs, and a flush runs
// the queue once per tile, clipped to that tile's columns. In parallel the history records draws,
// fills, uploads and copies, with the pixels of uploads and copies parked in an atlas texture. A
// range without a tile gets one allocated, then filled by replaying the history, or by stretching
// the surface when that fails. Pending work must be flushed before the tile list changes.
int hist_replay(const glr::Tile& t);

// ---- high-resolution window tiles ----------------------------------------
// Columns a tile's viewport spans: a power of two, so that a vertex lands on
// the same sub-pixel of the tile as of the full surface (x / 2^k is exact);
// the tile itself is the left part of it. Just the tile where that power of
// two would pass the GPU's limit.
int tile_span(const glr::Tile& t) {
    // Example: a 320-column tile gives p = 512. A 640-column one gives 1024, which at scale 16
    // needs 16384 pixels; with a GPU limit of 8192 the result is 640 again.
    const int w = t.x1 - t.x0;
    int p = 64;
    while (p < w) p *= 2;
    if (s_gl_max_dim > 0 && int64_t(p) * s_out_scale > s_gl_max_dim) return w;
    return p;
}

// Uniforms go to the bound program, so it is bound first, and it stays bound on return; callers
// rely on that.
void set_draw_uniforms(GLuint prog, int shift_loc, float shift, int xoff_loc, float xoff, int xhalf_loc, float xhalf) {
    p_glUseProgram(prog);
    p_glUniform1f(shift_loc, shift);
    p_glUniform1f(xoff_loc, xoff);
    p_glUniform1f(xhalf_loc, xhalf);
}

// Tile flushes change uniforms of the same two programs that draw to the full surface, and
// uniforms persist in a program. This puts back offset 0 and half width 512, which stand for all
// 1024 columns.
void canonical_draw_uniforms() {
    set_draw_uniforms(s_geo_prog, s_geo_uShift, s_poly_shift_hr, s_geo_uXoff, 0.0f, s_geo_uXhalf, 512.0f);
    set_draw_uniforms(s_tex_prog, s_tex_uShift, s_shift_hr, s_tex_uXoff, 0.0f, s_tex_uXhalf, 512.0f);
    p_glUseProgram(0);
}

// Makes a tile for columns [x0, x1) and removes the tiles whose index bits are set in `replace`.
// Those go only after the new tile is filled, because the fallback fill reads them. Each failure
// returns null with the tile list untouched, so a caller can try another range.
const glr::Tile* hiw_alloc_tile(int x0, int x1, unsigned replace) {
    const int s = s_out_scale, S = std::max(s, 1);
    // Bytes per native column: 512 rows times 8 bytes (4 colour, 4 depth and stencil), times the
    // scale squared. 320 columns at 4x cost 4096 * 16 * 320 = 20 MiB.
    const uint64_t cost = 4096ull * uint64_t(S) * uint64_t(S);
    uint64_t total = cost * uint64_t(x1 - x0);
    int kept = 0;
    for (int i = 0; i < s_hiw_n; ++i)
        if (!(replace & (1u << i))) {
            total += cost * uint64_t(s_hiw_t[i].x1 - s_hiw_t[i].x0);
            ++kept;
        }
    // The tile array has four slots, so at most three tiles may stay beside the new one.
    // hist_replay saves the same four slots.
    if (kept > 3) return nullptr;
    const int w = (x1 - x0) * s, h = 512 * s;
    // Zero for the GPU limit or for the budget switches that check off.
    if (s_gl_max_dim > 0 && s_gl_max_dim < std::max(w, h)) return nullptr;
    if (s_vram_budget != 0 && s_vram_budget < total) return nullptr;
    // Old errors are cleared first so that the glGetError below speaks for this allocation alone.
    drain_gl_errors();
    glr::Tile t{x0, x1, 0, 0, 0};
    t.tex = make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    p_glGenRenderbuffers(1, &t.rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, t.rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    const int err = p_glGetError() != GL_NO_ERROR;
    // After a GL error make_fbo is not tried and t.fbo is still 0; delete_tile skips zero names,
    // so a half-built tile is freed correctly.
    if (err || !make_fbo(&t.fbo, t.tex, t.rb)) {
        delete_tile(t);
        if (!s_hiw_refused_logged) {
            std::printf("karvo: GL high-resolution window %dx%d failed to allocate; that display presents at 1x\n", w,
                        h);
            std::fflush(stdout);
            s_hiw_refused_logged = 1;
        }
        return nullptr;
    }
    const int r = s_hr_scale;
    // A replay that fails midway may leave partial drawing behind. The blit below covers the whole
    // tile, so none of that colour survives.
    if (!hist_replay(t)) {
        // Blits obey the scissor of the draw framebuffer, so it has to be off here.
        p_glDisable(GL_SCISSOR_TEST);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.fbo);
        p_glBlitFramebuffer(x0 * r, 0, x1 * r, 512 * r, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        // Existing tiles hold sharper pixels than the stretched surface, so their shared columns
        // are laid over it one to one. Tiles about to be replaced are still listed and hand on
        // their image this way.
        for (int i = 0; i < s_hiw_n; ++i) {
            const glr::Tile& o = s_hiw_t[i];
            const int a = std::max(x0, o.x0), b = std::min(x1, o.x1);
            if (a >= b) continue;
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, o.fbo);
            p_glBlitFramebuffer((a - o.x0) * s, 0, (b - o.x0) * s, 512 * s, (a - x0) * s, 0, (b - x0) * s, 512 * s,
                                GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    // Closes the gaps left by removed tiles and keeps the order of the rest. Entries move to other
    // indices, so tile pointers and index masks from before this call no longer hold.
    glr::Tile keep[4];
    int nk = 0;
    for (int i = 0; i < s_hiw_n; ++i) {
        if (replace & (1u << i))
            delete_tile(s_hiw_t[i]);
        else
            keep[nk++] = s_hiw_t[i];
    }
    for (int i = 0; i < nk; ++i) s_hiw_t[i] = keep[i];
    s_hiw_t[nk] = t;
    s_hiw_n = nk + 1;
    ++s_hiw_grows;
    // The blits above carry colour only, so the stencil is rebuilt once the colour is final.
    rebuild_target_stencil(t.fbo, w, h);
    std::printf("karvo: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", x0, x1, s, w, h,
                (unsigned long long)(cost * uint64_t(x1 - x0) / (1024 * 1024)), s_hiw_n, s_hiw_n == 1 ? "" : "s");
    std::fflush(stdout);
    return &s_hiw_t[s_hiw_n - 1];
}

// Draws are kept in window mode while the history is whole and some column
// is still without a tile.
int hist_on() {
    // The replaying flag makes this 0 during a replay, which keeps replayed operations from being
    // recorded a second time.
    if (!s_hiw || !s_hist_ok || s_hist_replaying) return 0;
    for (int i = 0; i < s_hiw_n; ++i)
        if (s_hiw_t[i].x0 == 0 && s_hiw_t[i].x1 >= 1024) {
            // A single tile over columns 0 to 1023 satisfies each later hiw_ensure, so no new tile
            // will need the history and its memory is released. This query therefore has a side
            // effect.
            hist_drop();
            return 0;
        }
    return 1;
}

// Tests (and with `mark` sets) the sampled cells under a rectangle of the
// native image: inclusive corners, columns wrap once, rows clamp.
int hist_cells(int x0, int y0, int x1, int y1, int mark) {
    // The map has one bit per 16x16 cell: 32 rows of 64 bits for 1024x512. A hit may come from a
    // neighbour in the same cell, which costs a history too early but never misses an overlap.
    y0 = std::max(y0, 0);
    y1 = std::min(y1, 511);
    if (x1 < x0 || y1 < y0) return 0;
    // The span is capped before wrapping so that a rectangle covers each column once at most.
    // Columns 1000 to 1050 become 1000 to 1023 (bits 62 and 63) and 0 to 26 (bits 0 and 1).
    const int span = std::min(x1 - x0, 1023);
    x0 &= 1023;
    x1 = x0 + span;
    int hit = 0;
    auto piece = [&](int a, int b) {
        const int b0 = a >> 4, b1 = b >> 4;
        // Columns 20 to 50 touch cells 1 to 3: (1 << 3) - 1 = 7, shifted left by 1. A full row is
        // handled apart because shifting a 64-bit value by 64 is undefined.
        const uint64_t bits = (b1 - b0 == 63 ? ~0ull : ((1ull << (b1 - b0 + 1)) - 1)) << b0;
        for (int j = y0 >> 4; j <= (y1 >> 4); ++j) {
            if (s_hist_sampled[j] & bits) hit = 1;
            if (mark) s_hist_sampled[j] |= bits;
        }
    };
    piece(x0, std::min(x1, 1023));
    if (x1 > 1023) piece(0, x1 - 1024);
    return hit;
}

// Texels of a textured batch (its pages within the sampling bounds, its palettes).
void hist_mark_sampled(const float* v, int count) {
    // Page, palette and bounds are read from the first vertex of each triangle, so they must be
    // the same for its three vertices.
    for (int i = 0; i + 2 < count; i += 3) {
        const float* d = v + size_t(i) * kTexFloats;
        const int px = int(d[8]), py = int(d[9]), cx = int(d[10]), cy = int(d[11]), depth = int(d[12]);
        // Texels per VRAM column as a shift: four at depth 0, two at depth 1, otherwise one. A
        // page of 256 texels is thus 64, 128 or 256 columns wide.
        const int sh = depth == 0 ? 2 : depth == 1 ? 1 : 0;
        if (int(d[20]) != 0) {
            hist_cells(px, py, px + (256 >> sh) - 1, py + 255, 1);
        } else {
            // One texel of margin for filtered reads.
            const int u0 = std::max(int(d[14]) - 1, 0), u1 = std::min(int(d[16]) + 1, 255);
            // Example at depth 0: bounds 32 to 63 in u widen to 31 to 64, which are columns px + 7
            // to px + 16.
            const int v0 = std::max(int(d[15]) - 1, 0), v1 = std::min(int(d[17]) + 1, 255);
            hist_cells(px + (u0 >> sh), py + v0, px + (u1 >> sh), py + v1, 1);
        }
        // Depths 0 and 1 look colours up in one row of 16 or 256 entries, so a later write to the
        // palette must also be noticed.
        if (depth < 2) hist_cells(cx, cy, cx + (depth == 0 ? 16 : 256) - 1, cy, 1);
    }
}

// Room for w x h pixels in the atlas (rows of shelves), made on first use.
int atlas_take(int w, int h, int* ax, int* ay) {
    // A refusal makes both callers drop the history, which also resets the shelf position. Single
    // rectangles are never given back; the space is reused when a history starts.
    if (w > kAtlasW || h > kAtlasH) return 0;
    if (!s_atlas_fbo) {
        drain_gl_errors();
        s_atlas_tex = make_texture(GL_RGBA8, kAtlasW, kAtlasH, GL_RGBA, GL_UNSIGNED_BYTE);
        if (p_glGetError() != GL_NO_ERROR || !make_fbo(&s_atlas_fbo, s_atlas_tex, 0)) {
            if (s_atlas_fbo) p_glDeleteFramebuffers(1, &s_atlas_fbo);
            p_glDeleteTextures(1, &s_atlas_tex);
            // Zeroed names let a later call try the creation again.
            s_atlas_fbo = s_atlas_tex = 0;
            return 0;
        }
    }
    if (!s_hist_read_fbo) p_glGenFramebuffers(1, &s_hist_read_fbo);
    // A rectangle too wide for the rest of the shelf opens a new one, below the tallest entry of
    // the current shelf.
    if (s_atlas_x + w > kAtlasW) {
        s_atlas_y += s_atlas_row;
        s_atlas_x = s_atlas_row = 0;
    }
    if (s_atlas_y + h > kAtlasH) return 0;
    *ax = s_atlas_x;
    *ay = s_atlas_y;
    s_atlas_x += w;
    s_atlas_row = std::max(s_atlas_row, h);
    return 1;
}

// Copies w x h pixels of a 1x texture into the atlas.
void atlas_put(GLuint src, int x, int y, int w, int h, int ax, int ay) {
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hist_read_fbo);
    p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, src, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_atlas_fbo);
    p_glBlitFramebuffer(x, y, x + w, y + h, ax, ay, ax + w, ay + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Detaches the source again: deleting a texture does not detach it from a framebuffer that is
    // not bound at that moment.
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hist_read_fbo);
    p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Paints a recorded upload into the tile, limited to the columns they share. Rows need no clipping
// against the tile, which spans all 512.
void hist_replay_upload(const glr::Tile& t, const HistOp& op) {
    const int H = s_out_scale;
    const int a = std::max(op.x, t.x0), b = std::min(op.x + op.w, t.x1);
    if (a >= b) return;
    // The offset leads from a tile column to its atlas column. With t.x0 = 256, op.x = 320 and
    // op.ax = 100 it is 36, so tile column 64 reads atlas column 100.
    hiw_blit_begin(t, s_atlas_tex, H, t.x0 + op.ax - op.x, op.ay - op.y, 0);
    p_glScissor((a - t.x0) * H, op.y * H, (b - a) * H, op.h * H);
    blit_quad(float(op.x), float(op.y), float(op.x + op.w), float(op.y + op.h));
    blit_mask_passes(s_uBhStpPass, 0, 0);
    restore_neutral_state();
}

// Repeats a copy piece by piece, each piece with its own wrapped origin: a destination of 1000
// with a piece at offset 24 starts at 1024 & 1023 = 0. The mask settings of the time of recording
// are put in force for the copies, then the current ones return.
void hist_replay_copy(const HistOp& op) {
    int xs[3][2], ys[3][2];
    const int nx = axis_pieces(op.sx, op.x, op.w, 1024, xs), ny = axis_pieces(op.sy, op.y, op.h, 512, ys);
    const int ms = s_mask_set, mc = s_mask_check;
    s_mask_set = op.mask_set;
    s_mask_check = op.mask_check;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int ox = xs[i][0], ow = xs[i][1] - ox, oy = ys[j][0], oh = ys[j][1] - oy;
            copy_tiles((op.sx + ox) & 1023, (op.sy + oy) & 511, (op.x + ox) & 1023, (op.y + oy) & 511, ow, oh,
                       op.ax + ox, op.ay + oy, s_atlas_tex);
        }
    s_mask_set = ms;
    s_mask_check = mc;
}

// Draws a new tile from the history instead of stretching the 1x surface;
// 0 when there is no history to draw from. The other tiles sit out.
int hist_replay(const glr::Tile& t) {
    // The draw queue must be empty on entry; hiw_ensure flushes it beforehand. Older queued draws
    // would otherwise end up in the new tile alone.
    if (!s_hiw || !s_hist_ok || s_hist_replaying) return 0;
    const int s = s_out_scale, w = (t.x1 - t.x0) * s, h = 512 * s;
    GLint depth_write = GL_TRUE;
    // glClear respects the scissor and the colour, depth and stencil masks, so all are opened
    // first. The caller's depth mask is read here to be put back after the clear.
    p_glGetIntegerv(GL_DEPTH_WRITEMASK, &depth_write);
    p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    p_glDisable(GL_SCISSOR_TEST);
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    p_glDepthMask(GL_TRUE);
    p_glStencilMask(255);
    p_glClearColor(0, 0, 0, 0);
    p_glClearStencil(0);
    p_glClearDepth(1.0);
    p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    p_glDepthMask(GLboolean(depth_write));
    // The base already contains everything drawn before the first recorded operation, so it goes
    // in first, followed by the stencil that matches it.
    if (s_hist_has_base) {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hist_base_fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.fbo);
        p_glBlitFramebuffer(t.x0, 0, t.x1, 512, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        rebuild_target_stencil(t.fbo, w, h);
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Flushes and fills draw to whatever the tile list holds. Listing just the new tile keeps the
    // others, which already show these operations, from receiving them twice.
    glr::Tile saved[4];
    const int saved_n = s_hiw_n;
    for (int i = 0; i < 4; ++i) saved[i] = s_hiw_t[i];
    s_hiw_t[0] = t;
    s_hiw_n = 1;
    s_hist_replaying = 1;
    int ok = 1;
    try {
        for (const HistOp& op : s_hist) {
            switch (op.type) {
                case 0: {
                    // The draw goes back into the normal queue. Its vertices are appended there,
                    // so first_word is moved from the history's array to the queue's.
                    HqRecord r = op.rec;
                    const size_t words = size_t(r.count) * size_t(r.kind == 1 ? kTexFloats : kGeoFloats);
                    r.first_word = s_hq_v.size();
                    s_hq_v.insert(s_hq_v.end(), s_hist_v.begin() + ptrdiff_t(op.rec.first_word),
                                  s_hist_v.begin() + ptrdiff_t(op.rec.first_word + words));
                    s_hq.push_back(r);
                    break;
                }
                case 1:
                    // Flushes the queue itself, so draws recorded before the fill are covered by
                    // it.
                    hiw_clear_rect(op.x, op.y, op.w, op.h, op.r, op.g, op.b);
                    break;
                case 2:
                    // The upload draws at once and does not flush, so earlier draws have to land
                    // first to stay beneath it.
                    flush_queue();
                    hist_replay_upload(t, op);
                    break;
                default:
                    hist_replay_copy(op);
                    break;
            }
        }
    } catch (...) {
        // Out of memory, for instance: what is still queued is thrown away, and the 0 returned
        // makes hiw_alloc_tile fill the tile from the surface.
        ok = 0;
        s_hq.clear();
        s_hq_v.clear();
    }
    // Has to run before the list is restored, or the remaining draws would go to the old tiles
    // instead of the new one.
    flush_queue();
    s_hist_replaying = 0;
    s_hiw_n = saved_n;
    for (int i = 0; i < 4; ++i) s_hiw_t[i] = saved[i];
    return ok;
}

}  // namespace

namespace glri {

// Zero names are skipped and the tile is reset, so a second call on it does nothing.
void delete_tile(glr::Tile& t) {
    if (t.fbo) p_glDeleteFramebuffers(1, &t.fbo);
    if (t.rb) p_glDeleteRenderbuffers(1, &t.rb);
    if (t.tex) p_glDeleteTextures(1, &t.tex);
    t = glr::Tile{};
}

// Returns a tile containing columns [a, b), or null when the range is empty or no tile can be
// made. The pointer leads into the tile array and goes stale when a later call changes the list.
const glr::Tile* hiw_ensure(int a, int b) {
    a = std::max(a, 0);
    b = std::min(b, 1024);
    if (a >= b) return nullptr;
    flush_queue();
    // Rounds outward to multiples of 64: 100 to 420 becomes 64 to 448. The search for an existing
    // tile still uses the exact range, so rounding alone never forces a new one.
    const int d = a & ~63, e = (b + 63) & ~63;
    const glr::Tile* got = nullptr;
    if (s_hiw_n == 0) {
        got = hiw_alloc_tile(d, e, 0);
    } else {
        for (int i = 0; i < s_hiw_n; ++i)
            if (s_hiw_t[i].x0 <= a && s_hiw_t[i].x1 >= b) return &s_hiw_t[i];
        int ux0 = d, ux1 = e, ox0 = d, ox1 = e;
        unsigned all = 0, over = 0;
        for (int i = 0; i < s_hiw_n; ++i) {
            const glr::Tile& t = s_hiw_t[i];
            all |= 1u << i;
            ux0 = std::min(ux0, t.x0);
            ux1 = std::max(ux1, t.x1);
            if (t.x0 < e && d < t.x1) {
                over |= 1u << i;
                ox0 = std::min(ox0, t.x0);
                ox1 = std::max(ox1, t.x1);
            }
        }
        // Tries one tile for everything, then a merge with the overlapping tiles, then a separate
        // tile. With tiles [0, 320) and [640, 960) and a request for 256 to 576, the ranges are
        // [0, 960), [0, 576) and [256, 576). The second try is skipped when all tiles overlap,
        // since it would repeat the first.
        got = hiw_alloc_tile(ux0, ux1, all);
        if (!got && over && over != all) got = hiw_alloc_tile(ox0, ox1, over);
        if (!got) got = hiw_alloc_tile(d, e, 0);
    }
    if (!got && !s_hiw_refused_logged) {
        std::printf("karvo: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, "
                    "%llu MiB budget); that display presents at 1x\n",
                    d, e, s_out_scale, s_hiw_n, s_hiw_n == 1 ? "" : "s", s_gl_max_dim,
                    (unsigned long long)(s_vram_budget / (1024 * 1024)));
        std::fflush(stdout);
        s_hiw_refused_logged = 1;
    }
    return got;
}

// Appends a draw record with its vertices; returns its index or -1.
int hiw_enqueue(int kind, const float* v, int count, int words) {
    // Mask check, draw area and depth mode are copied now because they may change before the
    // flush. Blend, mask_set and the textures stay zero here; the returned index gives access to
    // the record.
    try {
        HqRecord r{};
        r.kind = uint8_t(kind);
        r.first_word = s_hq_v.size();
        r.count = count;
        r.mask_check = uint8_t(s_mask_check);
        r.area_x1 = s_area_x1;
        r.area_y1 = s_area_y1;
        r.area_x2 = s_area_x2;
        r.area_y2 = s_area_y2;
        r.depth_mode = uint8_t(kind == 1 ? s_tb_depth : s_fb_depth);
        r.far = uint8_t(s_hq_far_cur);
        s_hq_v.insert(s_hq_v.end(), v, v + size_t(count) * size_t(words));
        s_hq.push_back(r);
        return int(s_hq.size()) - 1;
    } catch (...) {
        // Vertices may have been appended without a record. They do no harm, as each record names
        // its own first word.
        return -1;
    }
}

void hiw_flush_tail() {
    // The deferred wide draws, then the canonical state.
    glr::wide_queue_flush();
    canonical_draw_uniforms();
    restore_neutral_state();
    if (!s_hiw) p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Also reached when no tile exists, in which case the queued draws are simply discarded.
    s_hq.clear();
    s_hq_v.clear();
}

void hiw_flush_queue() {
    const int s = s_out_scale;
    // Going tile by tile binds each framebuffer at most once, while the records keep their order
    // within every tile.
    for (int ti = 0; ti < s_hiw_n; ++ti) {
        const glr::Tile& t = s_hiw_t[ti];
        int prepared = 0, last_kind = 0;
        for (const HqRecord& r : s_hq) {
            // Area corners are inclusive, hence the + 1. Tile [256, 576) with area columns 0 to
            // 319 leaves 256 to 319, so the scissor starts at 0 and is 64 * s wide.
            const int cx0 = std::max(t.x0, r.area_x1), cx1 = std::min(t.x1, r.area_x2 + 1);
            const int cy0 = std::max(r.area_y1, 0), cy1 = std::min(r.area_y2, 511) + 1;
            if (cx0 >= cx1 || cy0 >= cy1) continue;
            if (!prepared) {
                prepared = 1;
                p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
                // The viewport may be wider than the tile's texture, since it follows tile_span;
                // the projection below must use the same span or vertices would shift.
                p_glViewport(0, 0, tile_span(t) * s, 512 * s);
                p_glEnable(GL_SCISSOR_TEST);
                // Tile [256, 576) has span 512, so the offset is -256 and the half width 256.
                const float xh = float(tile_span(t)) / 2.0f;
                set_draw_uniforms(s_geo_prog, s_geo_uShift, s_poly_shift_hi, s_geo_uXoff, float(-t.x0), s_geo_uXhalf, xh);
                set_draw_uniforms(s_tex_prog, s_tex_uShift, s_shift_hi, s_tex_uXoff, float(-t.x0), s_tex_uXhalf, xh);
                // Lands in s_tex_prog, which the call above left bound.
                p_glUniform1i(s_uVram, 0);
                p_glActiveTexture(GL_TEXTURE0);
                last_kind = 0;
            }
            p_glScissor((cx0 - t.x0) * s, cy0 * s, (cx1 - cx0) * s, (cy1 - cy0) * s);
            const float* v = s_hq_v.data() + r.first_word;
            if (r.kind == 1) {
                // Program, vertex array and buffer are bound again only when the kind changes from
                // one drawn record to the next.
                if (last_kind != 1) {
                    p_glUseProgram(s_tex_prog);
                    p_glBindVertexArray(s_tex_vao);
                    p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
                }
                bind_textured_resources(r.vram_tex, r.palette_tex, r.hd_tex);
                p_glUniform1i(s_uMaskSet, r.mask_set);
                // 108 bytes are 27 floats per textured vertex, so this number has to follow any
                // change of the vertex layout.
                p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(r.count) * 108, v, GL_STREAM_DRAW);
                // Vertices inside VRAM but past the tile are not clipped on the surface either.
                const FarView far = r.far || !off_surface(v, r.count, kTexFloats)
                                        ? far_view_begin(s_tex_prog, v, r.count, kTexFloats, t.x0, tile_span(t), s)
                                        : FarView{};
                glr::depth_apply_ex(r.depth_mode, 1, r.count);
                // The record keeps blend in a byte, where -1 is stored as 0xFF; here it is turned
                // back into -1.
                tex_draw_passes_ex(r.count, r.blend == 0xFF ? -1 : int(r.blend), r.mask_set, r.mask_check, 0);
                glr::depth_restore_ex(r.depth_mode, 1);
                far_view_end(far);
            } else {
                if (last_kind != 2) {
                    p_glUseProgram(s_geo_prog);
                    p_glBindVertexArray(s_geo_vao);
                    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
                }
                // Any negative blend has its top bit set once stored in a byte, which means
                // drawing without blending.
                if (r.blend & 0x80)
                    p_glDisable(GL_BLEND);
                else
                    apply_psx_blend(r.blend);
                flat_stencil(r.mask_set, r.mask_check);
                p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(r.count) * kGeoFloats * 4, v, GL_STREAM_DRAW);
                const FarView far = r.far || !off_surface(v, r.count, kGeoFloats)
                                        ? far_view_begin(s_geo_prog, v, r.count, kGeoFloats, t.x0, tile_span(t), s)
                                        : FarView{};
                glr::depth_apply_ex(r.depth_mode, 0, r.count);
                p_glDrawArrays(GL_TRIANGLES, 0, r.count);
                glr::depth_restore_ex(r.depth_mode, 0);
                far_view_end(far);
            }
            last_kind = r.kind;
        }
        if (prepared) restore_neutral_state();
    }
    hiw_flush_tail();
}

// Fills a native rectangle in every tile it touches. Columns do not wrap here: whatever lies past
// a tile's edge is cut off.
void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b) {
    if (!s_hiw || s_hiw_n == 0 || w < 1 || h < 1) return;
    // Queued draws are older than the fill and must reach the tiles before it.
    flush_queue();
    const int s = s_out_scale;
    for (int i = 0; i < s_hiw_n; ++i) {
        const glr::Tile& t = s_hiw_t[i];
        const int cx0 = std::max(x, t.x0), cx1 = std::min(x + w, t.x1);
        if (cx0 >= cx1) continue;
        p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
        p_glViewport(0, 0, (t.x1 - t.x0) * s, 512 * s);
        p_glEnable(GL_SCISSOR_TEST);
        p_glScissor((cx0 - t.x0) * s, y * s, (cx1 - cx0) * s, h * s);
        p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        p_glClearColor(r, g, b, 0);
        p_glClearStencil(0);
        // The stencil is cleared along with the alpha of 0, so both agree that the filled pixels
        // carry no mask.
        p_glStencilMask(255);
        p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Sets up a blit into one tile but no scissor rectangle, although the test is enabled; the caller
// must set one before drawing, as hist_replay_upload does.
void hiw_blit_begin(const glr::Tile& t, GLuint src, int div, int offx, int offy, int mask_set) {
    const int s = s_out_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    p_glViewport(0, 0, tile_span(t) * s, 512 * s);
    p_glEnable(GL_SCISSOR_TEST);
    p_glDisable(GL_BLEND);
    p_glUseProgram(s_blit_hi_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, src);
    p_glUniform1i(s_uBhSrc, 0);
    p_glUniform1i(s_uBhMaskSet, mask_set);
    p_glUniform1i(s_uBhSrcDiv, div);
    p_glUniform2i(s_uBhSrcOff, offx, offy);
    p_glUniform1f(s_uBhShift, s_shift_hi);
    p_glUniform1f(s_uBhXoff, float(-t.x0));
    p_glUniform1f(s_uBhXhalf, float(tile_span(t)) * 0.5f);
    p_glBindVertexArray(s_blit_vao);
}

// ---- window history ------------------------------------------------------
void hist_start(int has_base) {
    s_hist.clear();
    s_hist_v.clear();
    s_atlas_x = s_atlas_y = s_atlas_row = 0;
    std::memset(s_hist_sampled, 0, sizeof s_hist_sampled);
    s_hist_has_base = has_base;
    s_hist_ok = 1;
}

// Ends recording until the next hist_start. Swapping with empty vectors returns their memory,
// which clear() would not; the textures stay until hist_release.
void hist_drop() {
    hist_start(0);
    // Must follow hist_start, which sets the flag to 1.
    s_hist_ok = 0;
    std::vector<HistOp>().swap(s_hist);
    std::vector<float>().swap(s_hist_v);
}

// The native image changed under a rectangle: recorded draws that sampled
// it could not be drawn again as they were.
void hist_raw_written(int x0, int y0, int x1, int y1) {
    // A replay samples the native image as it is then, not as it was when the draw was recorded.
    // Writes to cells that no recorded draw sampled are harmless.
    if (s_hist_ok && hist_cells(x0, y0, x1, y1, 0)) hist_drop();
}

// A batch as it reached the 1x surface. Batches from texture banks or HD
// images end the history: those textures may go before a replay.
void hist_draw(int kind, const float* v, int count, int words, int blend, int mask_set, GLuint vram, GLuint pal,
               GLuint hd, int depth_mode) {
    if (count <= 0 || !hist_on()) return;
    // Past the word cap the history is dropped as a whole, since a replay with draws missing would
    // give a wrong picture.
    if ((kind == 1 && (vram != s_raw_tex || pal != s_raw_tex || hd != 0)) ||
        s_hist_v.size() + size_t(count) * size_t(words) > kHistWordCap) {
        hist_drop();
        return;
    }
    try {
        HistOp op{};
        op.type = 0;
        HqRecord& r = op.rec;
        r.kind = uint8_t(kind);
        r.blend = uint8_t(blend);
        r.mask_set = uint8_t(mask_set);
        r.mask_check = uint8_t(s_mask_check);
        r.vram_tex = vram;
        r.palette_tex = pal;
        r.hd_tex = hd;
        r.area_x1 = s_area_x1;
        r.area_y1 = s_area_y1;
        r.area_x2 = s_area_x2;
        r.area_y2 = s_area_y2;
        r.first_word = s_hist_v.size();
        r.count = count;
        r.depth_mode = uint8_t(depth_mode);
        r.far = uint8_t(s_hq_far_cur);
        s_hist_v.insert(s_hist_v.end(), v, v + size_t(count) * size_t(words));
        s_hist.push_back(op);
    } catch (...) {
        hist_drop();
        return;
    }
    // Marked once the draw is recorded, so that a later write to these texels ends the history.
    // Flat draws sample nothing.
    if (kind == 1) hist_mark_sampled(v, count);
}

void hist_fill(int x, int y, int w, int h, float r, float g, float b) {
    if (w < 1 || h < 1 || !hist_on()) return;
    HistOp op{};
    op.type = 1;
    op.x = x, op.y = y, op.w = w, op.h = h;
    op.r = r, op.g = g, op.b = b;
    try {
        s_hist.push_back(op);
    } catch (...) {
        hist_drop();
    }
}

// An upload rectangle (inclusive), its pixels taken from the upload texture.
void hist_upload(const glr::Rect& r) {
    if (!hist_on()) return;
    // Corners are inclusive: 0 to 255 is 256 wide.
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    int ax = 0, ay = 0;
    if (!atlas_take(w, h, &ax, &ay)) {
        hist_drop();
        return;
    }
    // The pixels are copied out now because the upload texture does not keep them for a later
    // replay.
    atlas_put(s_up_tex, r.x0, r.y0, w, h, ax, ay);
    HistOp op{};
    op.type = 2;
    op.x = r.x0, op.y = r.y0, op.w = w, op.h = h;
    op.ax = ax, op.ay = ay;
    try {
        s_hist.push_back(op);
    } catch (...) {
        hist_drop();
    }
}

// A copy block, its source as the copy scratch holds it at 1x.
void hist_copy(int sx, int sy, int dx, int dy, int w, int h) {
    if (!hist_on()) return;
    int ax = 0, ay = 0;
    // The scratch has to hold exactly w x h pixels for the atlas, which is true only while the
    // surface is at 1x.
    if (s_hr_scale != 1 || !atlas_take(w, h, &ax, &ay)) {
        hist_drop();
        return;
    }
    atlas_put(s_scratch_tex, 0, 0, w, h, ax, ay);
    HistOp op{};
    op.type = 3;
    // Copies depend on the mask settings, so those are stored for hist_replay_copy; uploads are
    // replayed without them.
    op.mask_set = uint8_t(s_mask_set);
    op.mask_check = uint8_t(s_mask_check);
    op.x = dx, op.y = dy, op.w = w, op.h = h, op.sx = sx, op.sy = sy;
    op.ax = ax, op.ay = ay;
    try {
        s_hist.push_back(op);
    } catch (...) {
        hist_drop();
    }
}

// A whole upload: the history starts again from the 1x surface it left.
void hist_base_from_surface() {
    // The base is a 1024x512 image copied one to one, so the surface must be at 1x.
    if (!s_hiw || s_hr_scale != 1) return;
    if (!s_hist_base_fbo) {
        drain_gl_errors();
        s_hist_base_tex = make_texture(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
        if (p_glGetError() != GL_NO_ERROR || !make_fbo(&s_hist_base_fbo, s_hist_base_tex, 0)) {
            if (s_hist_base_fbo) p_glDeleteFramebuffers(1, &s_hist_base_fbo);
            p_glDeleteTextures(1, &s_hist_base_tex);
            s_hist_base_fbo = s_hist_base_tex = 0;
            hist_drop();
            return;
        }
    }
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hist_base_fbo);
    p_glBlitFramebuffer(0, 0, 1024, 512, 0, 0, 1024, 512, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Earlier operations are already part of the base and are discarded.
    hist_start(1);
    // Called for its side effect: with a tile over all columns the new history is dropped at once.
    hist_on();
}

// Needs the GL context that owns these objects. The zeroed names let them be made afresh on next
// use.
void hist_release() {
    if (s_hist_base_fbo) p_glDeleteFramebuffers(1, &s_hist_base_fbo);
    if (s_hist_base_tex) p_glDeleteTextures(1, &s_hist_base_tex);
    if (s_atlas_fbo) p_glDeleteFramebuffers(1, &s_atlas_fbo);
    if (s_atlas_tex) p_glDeleteTextures(1, &s_atlas_tex);
    if (s_hist_read_fbo) p_glDeleteFramebuffers(1, &s_hist_read_fbo);
    s_hist_base_fbo = s_hist_base_tex = s_atlas_fbo = s_atlas_tex = s_hist_read_fbo = 0;
    hist_drop();
}

}  // namespace glri

namespace glr {

const Tile* hiw_ensure(int x0, int x1) {
    if (!s_raster_ok || !s_hiw) return nullptr;
    // The inner function flushes the queue only, so batches still being gathered are sent on
    // before it runs.
    flush_batches(6150, 6151);
    return glri::hiw_ensure(x0, x1);
}

int hiw_tile_count() {
    return s_hiw_n;
}

}  // namespace glr

extern "C" {

// Writes w * scale by h * scale pixels, row by row from row y without flipping, and returns their
// number, or 0 on failure. Rectangles that leave the 1024x512 image are refused, not wrapped.
int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* out, int32_t capacity, int32_t* out_w,
                                   int32_t* out_h) {
    gl_renderer_render_thread_sync("read_display_hires");
    if (!s_raster_ok || !s_ctx || !out || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 || y + h > 512)
        return 0;
    const int sc = s_out_scale;
    // Capacity counts pixels, not bytes: 320x240 at 4x needs 1280 * 960 = 1228800.
    const int64_t need = int64_t(w) * sc * int64_t(h) * sc;
    if (capacity < need) return 0;
    flush_batches(6150, 6151);
    flush_uploads();
    GLuint src = s_hr_fbo;
    int rx = x * sc;
    // In window mode the surface stays at 1x, so the pixels come from a tile and x is made
    // relative to its left edge.
    if (s_hiw) {
        const glr::Tile* t = glri::hiw_ensure(x, x + w);
        flush_queue();
        if (!t || !s_hiw) return 0;
        src = t->fbo;
        rx = (x - t->x0) * sc;
        s_hiw_last_x0 = x;
        s_hiw_last_x1 = x + w;
    }
    GLint prev_read = 0, prev_pbo = 0, prev_row = 0, prev_align = 0;
    p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prev_read);
    p_glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &prev_pbo);
    p_glGetIntegerv(GL_PACK_ROW_LENGTH, &prev_row);
    p_glGetIntegerv(GL_PACK_ALIGNMENT, &prev_align);
    // With a pack buffer bound, GL would take `out` as an offset into that buffer instead of an
    // address.
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, w * sc);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // This format and type give 0xAARRGGBB words on any byte order.
    p_glReadPixels(rx, y * sc, w * sc, h * sc, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, out);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, prev_row);
    p_glPixelStorei(GL_PACK_ALIGNMENT, prev_align);
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(prev_pbo));
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(prev_read));
    // Alpha in the tiles is not opacity, fills even write 0 there, so the result is made opaque.
    for (int64_t i = 0; i < need; ++i) out[i] |= 0xFF000000u;
    if (out_w) *out_w = w * sc;
    if (out_h) *out_h = h * sc;
    return int(need);
}

}  // extern "C"
