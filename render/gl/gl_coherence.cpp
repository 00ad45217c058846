// Coherence between the CPU copy of VRAM and the GL surface: dirty
// rectangles, the coherence ring, the upload queue, the pack into the
// native image and the read-back, the 24-bit scan-out policy and the
// coherence functions the host calls.
#include "render/gl/gl_renderer_shared.h"

namespace {

// Both rectangles include their last column and row, so sharing one edge pixel already counts: x
// 0..15 against x 15..40 overlaps, against 16..40 it does not. A rectangle with valid at zero
// overlaps nothing, whatever its stale corners say.
int rect_overlap(const glr::Rect& r, int x0, int y0, int x1, int y1) {
    return r.valid && x0 <= r.x1 && x1 >= r.x0 && y0 <= r.y1 && y1 >= r.y0;
}

// The answer is per 16x16 tile, so it can be true because of a neighbouring pixel in the same
// tile. Columns 20..30 test bit 1 of the row, which stands for columns 16..31. Corners must
// already lie inside VRAM, since they index the tile rows directly.
bool raw_apart_any(int x0, int y0, int x1, int y1) {
    const uint64_t cols = tile_cols(x0 >> 4, x1 >> 4);
    for (int ty = y0 >> 4; ty <= y1 >> 4; ++ty)
        if (s_raw_apart[ty] & cols) return true;
    return false;
}

// Tiles wholly inside the packed rectangle hold the pack again.
void raw_apart_packed(int x0, int y0, int x1, int y1) {
    // The start rounds up and the end rounds down, so a tile that is only partly covered keeps its
    // bit. For x 5..40, tx0 is 20 >> 4 = 1 and tx1 is (41 >> 4) - 1 = 1: only the tile over
    // columns 16..31 is cleared.
    const int tx0 = (x0 + 15) >> 4, tx1 = ((x1 + 1) >> 4) - 1, ty0 = (y0 + 15) >> 4, ty1 = ((y1 + 1) >> 4) - 1;
    // A rectangle without one whole tile in either direction ends here. It also keeps tile_cols
    // from being given a negative shift count.
    if (tx1 < tx0 || ty1 < ty0) return;
    const uint64_t cols = tile_cols(tx0, tx1);
    for (int ty = ty0; ty <= ty1; ++ty) s_raw_apart[ty] &= ~cols;
}

// Copies the native image as it stands, so a dirty area has to be packed first or older pixels
// land in the CPU copy. The rectangle must be clamped to VRAM, because its corners become the
// address written to.
void read_native_into_cpu(const glr::Rect& r) {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    // Rows of the result are 1024 pixels apart, so each one lands in its own VRAM row and the
    // pixels beside the rectangle stay untouched.
    p_glPixelStorei(GL_PACK_ROW_LENGTH, 1024);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 2);
    {
        platform::DriverWait wait;  // waits for the drawing before it on a software driver
        p_glReadPixels(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                       s_vram + size_t(r.y0) * 1024 + size_t(r.x0));
    }
    p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

// The surface's pixels of a rectangle into the CPU copy, taken and
// converted as the pack takes them: the first sample of each native pixel,
// the top five bits of a channel, alpha from 128 the mask bit. One read
// (a driver call per row would cost more than the rows between).
std::vector<uint8_t> s_read_buf;

int read_surface_into_cpu(const glr::Rect& r) {
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1, S = s_hr_scale;
    // Of the last native pixel in each direction only the first sample is needed, so the read
    // stops there. At scale 4, ten native pixels need 9 * 4 + 1 = 37 samples, not 40.
    const int rw = (w - 1) * S + 1, rh = (h - 1) * S + 1;
    // The staging buffer is capped at 64 MiB. The whole of VRAM fits at scale 5 (5116 x 2556
    // samples, about 52 million bytes) but not at scale 6; then 0 is returned and ensure_cpu goes
    // through the native image instead.
    if (size_t(rw) * size_t(rh) * 4 > (size_t(64) << 20)) return 0;
    try {
        // The buffer only grows and is kept between calls, so repeated reads do not allocate. A
        // failed allocation takes the same way out as the size cap, before any GL state has
        // changed.
        if (s_read_buf.size() < size_t(rw) * size_t(rh) * 4) s_read_buf.resize(size_t(rw) * size_t(rh) * 4);
    } catch (...) {
        return 0;
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    {
        platform::DriverWait wait;
        p_glReadPixels(r.x0 * S, r.y0 * S, rw, rh, GL_RGBA, GL_UNSIGNED_BYTE, s_read_buf.data());
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // Native row y begins at sample row y * S, and the step of S picks the first sample of each
    // pixel within it; the sample rows in between are read but never used.
    for (int y = 0; y < h; ++y)
        glr::surface_to_native(s_read_buf.data() + size_t(y) * size_t(S) * size_t(rw) * 4, S, w,
                               s_vram + size_t(r.y0 + y) * 1024 + size_t(r.x0));
    return 1;
}

void invalidate_present_state() {
    for (auto& w : s_present_dirty) w = ~0ull;
    s_last_present_path = -1;
}

}  // namespace

namespace glri {

// ---- dirty rectangles and the coherence ring ---------------------------
void rect_grow(glr::Rect* r, int x0, int y0, int x1, int y1) {
    // The corners of an invalid rectangle are leftovers, so the first growth replaces them instead
    // of merging. After that the result is a bounding box: two distant areas also take in
    // everything between them.
    if (!r->valid) {
        *r = {x0, y0, x1, y1, 1};
        return;
    }
    r->x0 = std::min(r->x0, x0);
    r->y0 = std::min(r->y0, y0);
    r->x1 = std::max(r->x1, x1);
    r->y1 = std::max(r->y1, y1);
}

// The area is clipped to VRAM and then widened to 16x16 tiles, with one 64-bit word for each row
// of 64 tiles.
void present_dirty_mark(int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x1 < x0 || y1 < y0) return;
    const int b0 = x0 >> 4, b1 = x1 >> 4;
    // A full row needs its own case, since shifting a 64-bit value by 64 is undefined. For x
    // 20..50, b0 is 1 and b1 is 3, so three bits moved up by one give 0xE.
    const uint64_t bits = (b1 - b0 == 63 ? ~0ull : ((1ull << (b1 - b0 + 1)) - 1)) << b0;
    for (int j = y0 >> 4; j <= (y1 >> 4); ++j) s_present_dirty[j] |= bits;
    ++s_probe_dirty_marks;
}

void coh_record(int kind, int x0, int y0, int x1, int y1) {
    // The sequence number counts all events ever recorded and its low 16 bits pick the slot, so
    // the newest 65536 are kept and the oldest is overwritten.
    GlCohEvent& e = s_coh_ring[s_coh_seq & 0xFFFF];
    e = GlCohEvent{};
    e.frame = uint32_t(s_frame_count);
    e.kind = uint8_t(kind);
    e.x0 = int16_t(x0);
    e.y0 = int16_t(y0);
    e.x1 = int16_t(x1);
    e.y1 = int16_t(y1);
    ++s_coh_seq;
    // These kinds also mark tiles as changed for the present. The pack, the read-backs and the
    // diff record 6, 7, 10 and 11, which change nothing on the surface and so leave the tiles
    // alone.
    if (kind == 1 || kind == 2 || kind == 4 || kind == 5) present_dirty_mark(x0, y0, x1, y1);
}

// ---- upload queue ----------------------------------------------------------
void up_add(int x0, int y0, int x1, int y1) {
    // Counted before clipping and merging, so the number behind gl_renderer_raw_generation moves
    // even when the rectangle adds nothing to the queue: the pixels under an already queued area
    // may still have changed.
    ++s_raw_writes;
    // Negative corners would read before the CPU copy.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x1 < x0 || y1 < y0) return;
    const glr::Rect n = {x0, y0, x1, y1, 1};
    for (int i = 0; i < s_up_nrects; ++i) {
        glr::Rect& e = s_up_rects[i];
        // The queue holds areas, not pixels: the data is read from the CPU copy at the flush. A
        // write inside a queued rectangle therefore needs no entry of its own.
        if (n.x0 >= e.x0 && n.y0 >= e.y0 && n.x1 <= e.x1 && n.y1 <= e.y1) return;
        if (n.x0 <= e.x0 && n.y0 <= e.y0 && n.x1 >= e.x1 && n.y1 >= e.y1) {
            e = n;
            return;
        }
        // Rectangles are joined only when the union is itself a rectangle. The one-pixel margin
        // lets neighbours meet: 0..15 and 16..31 over the same rows become 0..31. The grown entry
        // is not checked against the others, so queued areas may overlap, which only costs a
        // repeated upload.
        if (n.y0 == e.y0 && n.y1 == e.y1 && n.x0 <= e.x1 + 1 && n.x1 >= e.x0 - 1) {
            e.x0 = std::min(e.x0, n.x0);
            e.x1 = std::max(e.x1, n.x1);
            return;
        }
        if (n.x0 == e.x0 && n.x1 == e.x1 && n.y0 <= e.y1 + 1 && n.y1 >= e.y0 - 1) {
            e.y0 = std::min(e.y0, n.y0);
            e.y1 = std::max(e.y1, n.y1);
            return;
        }
    }
    if (s_up_nrects < 16) {
        s_up_rects[s_up_nrects++] = n;
        return;
    }
    // Without the raster pipeline the full queue cannot be uploaded, so all sixteen entries and
    // the new one shrink to one bounding box. It may cover pixels nobody wrote, which is harmless
    // because they are taken from the same CPU copy.
    if (!s_raster_ok) {
        glr::Rect b = n;
        for (int i = 0; i < 16; ++i) {
            b.x0 = std::min(b.x0, s_up_rects[i].x0);
            b.y0 = std::min(b.y0, s_up_rects[i].y0);
            b.x1 = std::max(b.x1, s_up_rects[i].x1);
            b.y1 = std::max(b.y1, s_up_rects[i].y1);
        }
        s_up_rects[0] = b;
        s_up_nrects = 1;
        return;
    }
    // With the pipeline up, a full queue is uploaded at once. The flush empties it, so the new
    // rectangle becomes the first entry of a fresh queue.
    flush_cpu_upload();
    s_up_rects[0] = n;
    s_up_nrects = 1;
}

void up_add_transfer(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    // Transfers wrap around the edges of VRAM and split into up to four pieces. With x = 1000 and
    // w = 100, w0 is 24: one piece covers columns 1000..1023, the other 0..75. Capping the size at
    // 1024 x 512 keeps the wrapped piece from running into the first.
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const int w0 = std::min(w, 1024 - x), h0 = std::min(h, 512 - y);
    up_add(x, y, x + w0 - 1, y + h0 - 1);
    if (w > w0) up_add(0, y, w - w0 - 1, y + h0 - 1);
    if (h > h0) up_add(x, 0, x + w0 - 1, h - h0 - 1);
    if (w > w0 && h > h0) up_add(0, 0, w - w0 - 1, h - h0 - 1);
}

void flush_cpu_upload() {
    const int diag = perf_diag_on();
    if (diag) {
        ++s_rt_up_diag.flushes;
        s_rt_up_diag.rects += uint64_t(s_up_nrects);
    }
    // Drawing batched before this point must reach the surface first, or it would land on top of
    // the newer CPU pixels. This happens even when the queue turns out to be empty.
    flush_batches(2440, 2441);
    flush_queue();
    // The work goes on from a copy with the queue already emptied, so a rectangle added from here
    // on waits for the next flush and is not wiped at the end of this one.
    glr::Rect q[16];
    const int n = s_up_nrects;
    std::memcpy(q, s_up_rects, sizeof(glr::Rect) * size_t(n));
    s_up_nrects = 0;
    if (n == 0 || !s_vram) return;
    const uint64_t t0 = diag ? perf_now() : 0;
    uint64_t conv_ticks = 0;
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < n; ++i) {
        const glr::Rect& r = q[i];
        coh_record(1, r.x0, r.y0, r.x1, r.y1);
        hist_raw_written(r.x0, r.y0, r.x1, r.y1);
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        const uint64_t c0 = diag ? perf_now() : 0;
        uint8_t* o = s_conv;
        for (int y = 0; y < h; ++y) {
            const uint16_t* src = s_vram + size_t(r.y0 + y) * 1024 + size_t(r.x0);
            for (int x = 0; x < w; ++x, o += 4) {
                const uint16_t p = src[x];
                // Each five-bit channel goes into the top of its byte with the low bits zero, so
                // surface_to_native gets the same value back by taking the top five bits. Pixel
                // 0x8421 becomes 8, 8, 8 with alpha 255.
                o[0] = uint8_t((p & 31) << 3);
                o[1] = uint8_t(((p >> 5) & 31) << 3);
                o[2] = uint8_t(((p >> 10) & 31) << 3);
                o[3] = (p & 0x8000) ? 255 : 0;
            }
        }
        if (diag) {
            conv_ticks += perf_now() - c0;
            s_rt_up_diag.pixels += uint64_t(w) * uint64_t(h);
        }
        // The two uploads read different layouts: s_conv is packed tightly at the rectangle's
        // width, while the native image is fed straight from VRAM, whose rows are 1024 pixels
        // apart. The row length has to change between them.
        p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        p_glBindTexture(GL_TEXTURE_2D, s_up_tex);
        p_glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s_conv);
        p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        p_glBindTexture(GL_TEXTURE_2D, s_raw_tex);
        p_glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                          s_vram + size_t(r.y0) * 1024 + size_t(r.x0));
    }
    p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    const uint64_t t1 = diag ? perf_now() : 0;
    const int s = s_hr_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    p_glViewport(0, 0, 1024 * s, 512 * s);
    p_glEnable(GL_SCISSOR_TEST);
    p_glDisable(GL_BLEND);
    p_glUseProgram(s_blit_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s_up_tex);
    p_glUniform1i(s_uBlitSrc, 0);
    p_glUniform1i(s_uBlitMaskSet, 0);
    p_glUniform1i(s_uBlitSrcDiv, s);
    p_glUniform2i(s_uBlitSrcOff, 0, 0);
    p_glUniform1f(s_uBlitShift, s_shift_hr);
    p_glBindVertexArray(s_blit_vao);
    for (int i = 0; i < n; ++i) {
        const glr::Rect& r = q[i];
        // Surface coordinates are native ones times the scale, and the inclusive corners gain one
        // to become a size. The scissor holds every pass for this rectangle inside it.
        p_glScissor(r.x0 * s, r.y0 * s, (r.x1 - r.x0 + 1) * s, (r.y1 - r.y0 + 1) * s);
        blit_quad(float(r.x0), float(r.y0), float(r.x1 + 1), float(r.y1 + 1));
        blit_mask_passes(s_uBlitStpPass, 0, 0);
    }
    restore_neutral_state();
    if (s_hiw) {
        if (n == 1 && q[0].x0 == 0 && q[0].y0 == 0 && q[0].x1 == 1023 && q[0].y1 == 511)
            hist_base_from_surface();
        else
            for (int i = 0; i < n; ++i) hist_upload(q[i]);
    }
    if (s_hiw && s_hiw_n > 0) {
        for (int ti = 0; ti < s_hiw_n; ++ti) {
            const glr::Tile& t = s_hiw_t[ti];
            int started = 0;
            const int H = s_out_scale;
            for (int i = 0; i < n; ++i) {
                const glr::Rect& r = q[i];
                // Tile columns are half-open while the queued rectangle is inclusive, hence the +
                // 1. State is set up only when a first rectangle reaches the tile, so untouched
                // tiles cost no GL calls.
                const int a = std::max(r.x0, t.x0), b = std::min(r.x1 + 1, t.x1);
                if (a >= b) continue;
                if (!started) {
                    hiw_blit_begin(t, s_up_tex, H, t.x0, 0, 0);
                    started = 1;
                }
                p_glScissor((a - t.x0) * H, r.y0 * H, (b - a) * H, (r.y1 - r.y0 + 1) * H);
                blit_quad(float(r.x0), float(r.y0), float(r.x1 + 1), float(r.y1 + 1));
                blit_mask_passes(s_uBhStpPass, 0, 0);
            }
            if (started) restore_neutral_state();
        }
    }
    if (diag) {
        s_rt_up_diag.convert_ticks += conv_ticks;
        // The span from t0 to t1 holds both the conversion and the texture uploads, so the
        // conversion is taken out here to avoid counting it twice.
        s_rt_up_diag.upload_ticks += (t1 - t0) - conv_ticks;
        s_rt_up_diag.blit_ticks += perf_now() - t1;
    }
}

// ---- pack and readback -------------------------------------------------------
void pack_flush() {
    flush_queue();
    // The valid flag is not tested here, so a caller must know that the rectangle holds something.
    // It is taken and cleared up front, and the event is recorded with the corners as they were
    // before clipping.
    const glr::Rect r = s_pack_dirty;
    s_pack_dirty.valid = 0;
    coh_record(6, r.x0, r.y0, r.x1, r.y1);
    const int x0 = std::max(r.x0, 0), y0 = std::max(r.y0, 0), x1 = std::min(r.x1, 1023), y1 = std::min(r.y1, 511);
    if (x1 < x0 || y1 < y0) return;
    hist_raw_written(x0, y0, x1, y1);
    // When the native pixels are the authority, the CPU copy is the source: the native image is
    // refreshed from it and the surface is not sampled at all.
    if (s_hd_native_authority) {
        if (!s_vram) return;
        p_glActiveTexture(GL_TEXTURE0);
        p_glBindTexture(GL_TEXTURE_2D, s_raw_tex);
        p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        p_glTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, x1 - x0 + 1, y1 - y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                          s_vram + size_t(y0) * 1024 + size_t(x0));
        p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        p_glBindTexture(GL_TEXTURE_2D, 0);
        return;
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
    p_glViewport(0, 0, 1024, 512);
    p_glEnable(GL_SCISSOR_TEST);
    // The triangle is drawn for the whole 1024 x 512 viewport; the scissor is what limits the pack
    // to the dirty rectangle and keeps the rest of the native image.
    p_glScissor(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    p_glDisable(GL_BLEND);
    p_glDisable(GL_STENCIL_TEST);
    p_glUseProgram(s_pack_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s_hr_tex);
    p_glUniform1i(s_uPackHr, 0);
    p_glUniform1i(s_uPackScale, s_hr_scale);
    p_glBindVertexArray(s_empty_vao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Bits tx0..tx1 of a tile row.
uint64_t tile_cols(int tx0, int tx1) {
    return tx1 - tx0 >= 63 ? ~0ull : ((2ull << (tx1 - tx0)) - 1) << tx0;
}

// Textures and palettes are sampled from the native image, so drawing that exists only on the
// surface must be packed before a draw reads it. Nothing is flushed unless the page or the palette
// overlaps the dirty rectangle.
void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y) {
    int hit = 0;
    // A negative page_x leaves out the page test, and only the palette is checked.
    if (page_x >= 0) {
        // The width is in 16-bit VRAM columns: 256 texels at four bits fill 64, at eight bits 128,
        // and at sixteen bits 256. Only the first two depths use a palette, of 16 or 256 entries
        // in one row.
        const int w = depth == 0 ? 64 : depth == 1 ? 128 : 256;
        const int py0 = page_y ? page_y : 0, py1 = page_y ? 511 : 255;
        if (rect_overlap(s_pack_dirty, page_x, py0, page_x + w - 1, py1)) {
            flush_batches(3104, 3105);
            hit = 1;
        }
    }
    if (!hit && depth < 2) {
        const int c = depth == 0 ? 16 : 256;
        if (rect_overlap(s_pack_dirty, clut_x, clut_y, clut_x + c - 1, clut_y)) {
            flush_batches(3111, 3112);
            hit = 1;
        }
    }
    if (!hit) return;
    // The flag was set when the overlap was found, but the batch flush ran in between, so it is
    // tested again. During s_fg_drawing the rectangle stays dirty and the pack is left for later.
    if (s_raster_ok && s_pack_dirty.valid && !s_fg_drawing) pack_flush();
}

void ensure_cpu() {
    if (!s_raster_ok || !s_gpu_dirty) return;
    // In these modes the CPU copy must not be overwritten from the surface, so the pending
    // read-back is dropped instead of carried out.
    if (s_cpu_auth_dual || s_hd_native_authority || s_depth24_skip_up || psx_netplay_active()) {
        s_gpu_dirty = 0;
        s_cpu_dirty.valid = 0;
        return;
    }
    // Batched draws, then queued uploads, then the draw queue are sent off before the read, so
    // that the pixels fetched include all of them.
    flush_batches(3142, 3143);
    flush_uploads();
    flush_queue();
    // The surface is read and converted here, which spares the pack's pass
    // (on a software GL a second submission to wait for, dearer than the
    // read); the native image is packed when something samples or reads it.
    glr::Rect r = s_cpu_dirty.valid ? s_cpu_dirty : glr::Rect{0, 0, 1023, 511, 1};
    r.x0 = std::max(r.x0, 0);
    r.y0 = std::max(r.y0, 0);
    r.x1 = std::min(r.x1, 1023);
    r.y1 = std::min(r.y1, 511);
    if (s_vram && r.x1 >= r.x0 && r.y1 >= r.y0) {
        // Without memory for the read the pack serves it as before.
        if (!read_surface_into_cpu(r)) {
            if (s_pack_dirty.valid && !s_fg_drawing) pack_flush();
            read_native_into_cpu(r);
        }
    }
    s_gpu_dirty = 0;
    s_cpu_dirty.valid = 0;
    coh_record(7, r.x0, r.y0, r.x1, r.y1);
}

void depth24_mark_scanout_band() {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const int x0 = int(d.display_x & 1023), y0 = int(d.display_y & 511);
    // A 24-bit pixel takes three bytes, which is one and a half VRAM columns, rounded up: a width
    // of 320 covers 480 columns and 321 covers 482. At least eight columns and one row are marked.
    const int x1 = std::min(x0 + std::max(int((d.width * 3 + 1) / 2), 8) - 1, 1023);
    const int y1 = std::min(y0 + std::max(int(d.height), 1) - 1, 511);
    if (x1 >= x0 && y1 >= y0) rect_grow(&s_d24_skip_fb, x0, y0, x1, y1);
}

void depth24_upload_policy() {
    if (gpu_display_is_depth24()) {
        if (!s_depth24_skip_up) {
            // This has to come before the flag is set: with s_depth24_skip_up on, ensure_cpu drops
            // the pending surface pixels without reading them.
            ensure_cpu();
            s_up_nrects = 0;
            s_d24_skip_fb.valid = 0;
        }
        s_depth24_skip_up = 1;
        return;
    }
    if (!s_depth24_skip_up) return;
    s_depth24_skip_up = 0;
    // On leaving 24-bit scan-out the collected band is zeroed on the surface, in the other
    // high-resolution copies and in the native image, so its old contents do not show up as 15-bit
    // colour.
    if (s_raster_ok && s_d24_skip_fb.valid) {
        flush_batches(5407, 5408);
        flush_queue();
        glr::Rect b = s_d24_skip_fb;
        b.x0 = std::max(b.x0, 0);
        b.y0 = std::max(b.y0, 0);
        b.x1 = std::min(b.x1, 1023);
        b.y1 = std::min(b.y1, 511);
        if (b.x1 >= b.x0 && b.y1 >= b.y0) {
            const int s = s_hr_scale, w = b.x1 - b.x0 + 1, h = b.y1 - b.y0 + 1;
            p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
            p_glEnable(GL_SCISSOR_TEST);
            p_glScissor(b.x0 * s, b.y0 * s, w * s, h * s);
            // A clear obeys the colour and stencil write masks as well as the scissor, so both
            // masks are opened first; a mask left by earlier drawing would keep old pixels or mask
            // bits alive.
            p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            p_glStencilMask(255);
            p_glClearColor(0, 0, 0, 0);
            p_glClearStencil(0);
            p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            hiw_clear_rect(b.x0, b.y0, w, h, 0, 0, 0);
            hist_fill(b.x0, b.y0, w, h, 0, 0, 0);
            hist_raw_written(b.x0, b.y0, b.x1, b.y1);
            ++s_raw_writes;
            if (s_raw_fbo) {
                p_glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
                p_glViewport(0, 0, 1024, 512);
                p_glEnable(GL_SCISSOR_TEST);
                p_glScissor(b.x0, b.y0, w, h);
                // The native image has an unsigned integer format, which the ordinary clear colour
                // does not apply to, so it is cleared with an integer value.
                const GLuint zero[4] = {0, 0, 0, 0};
                p_glClearBufferuiv(GL_COLOR, 0, zero);
            }
            p_glDisable(GL_SCISSOR_TEST);
            p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
            rect_grow(&s_pack_dirty, b.x0, b.y0, b.x1, b.y1);
            // The CPU copy was not cleared above. Where GL is the authority, the band is marked so
            // that the next ensure_cpu brings the zeros over.
            if (gl_authoritative()) {
                rect_grow(&s_cpu_dirty, b.x0, b.y0, b.x1, b.y1);
                s_gpu_dirty = 1;
            }
            present_dirty_mark(b.x0, b.y0, b.x1, b.y1);
        } else if (gl_authoritative()) {
            s_gpu_dirty = 1;
        }
        s_d24_skip_fb.valid = 0;
        // Uploads go after the clear, otherwise pixels the CPU has queued inside the band would be
        // wiped again.
        flush_uploads();
    } else if (s_raster_ok) {
        flush_uploads();
    }
    gpu_depth24_upload_span_reset();
    invalidate_present_state();
}

}  // namespace glri

namespace glr {

// A pixel's bytes R, G, B, A are one little-endian word: each channel's top
// five bits shift into place and alpha's top bit is the mask bit, so a
// whole row converts eight pixels a step (it runs every frame at the read).
void surface_to_native(const uint8_t* src, int step, int n, uint16_t* dst) {
    int x = 0;
#ifdef __SSE2__
    // Eight pixels at a time work only when they lie side by side. At a larger step the samples
    // are spread out, and the plain loop below does the whole row.
    if (step == 1) {
        const __m128i r5 = _mm_set1_epi32(0x1F), g5 = _mm_set1_epi32(0x3E0), b5 = _mm_set1_epi32(0x7C00);
        const __m128i m1 = _mm_set1_epi32(0x8000), bias = _mm_set1_epi16(int16_t(-0x8000));
        const auto conv = [&](__m128i v) {
            const __m128i c = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 3), r5),
                                                        _mm_and_si128(_mm_srli_epi32(v, 6), g5)),
                                           _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 9), b5),
                                                        _mm_and_si128(_mm_srli_epi32(v, 16), m1)));
            return _mm_sub_epi32(c, m1);  // into the signed range the pack keeps
        };
        for (; x + 8 <= n; x += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t(x) * 4));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t(x) * 4 + 16));
            // The signed pack clamps anything above 0x7FFF, so conv lowers each value by 0x8000
            // and the bias restores it with wraparound: 0x883F goes through as 0x083F and comes
            // back as 0x883F.
            const __m128i p = _mm_add_epi16(_mm_packs_epi32(conv(a), conv(b)), bias);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), p);
        }
    }
#endif
    // Takes the up to seven pixels left by the wide loop, or the whole row when that did not run.
    // The step counts pixels, not bytes.
    for (; x < n; ++x) {
        uint32_t v;
        std::memcpy(&v, src + size_t(x) * size_t(step) * 4, 4);
        // Bytes F8 08 10 FF form the word 0xFF1008F8, which gives red 31, green 1, blue 2 and the
        // mask bit: 0x883F.
        dst[x] = uint16_t((v >> 3 & 0x1F) | (v >> 6 & 0x3E0) | (v >> 9 & 0x7C00) | (v >> 16 & 0x8000));
    }
}

void up_add(int x0, int y0, int x1, int y1) {
    glri::up_add(x0, y0, x1, y1);
}

void up_add_transfer(int x, int y, int w, int h) {
    glri::up_add_transfer(x, y, w, h);
}

int up_count() {
    return s_up_nrects;
}

Rect up_rect(int i) {
    return (i >= 0 && i < s_up_nrects) ? s_up_rects[i] : Rect{};
}

void up_clear() {
    // The areas are forgotten without an upload, so the textures keep their older pixels there
    // until something queues them again.
    s_up_nrects = 0;
}

}  // namespace glr

extern "C" {

// ---- coherence interface -------------------------------------------------
void gl_renderer_sync_cpu(void) {
    gl_renderer_render_thread_sync("sync_cpu");
    ensure_cpu();
}

void gl_renderer_restage_vram_after_savestate(void) {
    // The loaded VRAM is in the public copy: the render thread's must not overwrite it.
    rth_sync_keep_public("restage_vram_after_savestate");
    // Tracking of replaced textures went with the old VRAM: rebuild it from the new.
    gpu_hd_textures_restage();
    if (!s_raster_ok || !s_vram) return;
    s_up_nrects = 0;
    s_depth24_skip_up = 0;
    up_add(0, 0, 1023, 511);
    // The upload goes with the next draw, read or present, as any queued
    // one does, not inside the load's stop; with the render thread on it
    // goes now, while the public copy is the source.
    if (rth_recording()) flush_cpu_upload();
    if (gpu_display_is_depth24()) {
        // The flag is set directly. Entering through depth24_upload_policy would empty the queue
        // and lose the full upload added just above.
        s_depth24_skip_up = 1;
        depth24_mark_scanout_band();
    }
    // The upload rewrites the native image and the surface from the CPU copy.
    s_pack_dirty.valid = 0;
    if (s_cpu_auth_dual || s_hd_native_authority) {
        s_gpu_dirty = 0;
        s_cpu_dirty.valid = 0;
    }
}

void gl_renderer_set_cpu_auth_dual(int on) {
    gl_renderer_render_thread_sync("set_cpu_auth_dual");
    s_cpu_auth_dual = on != 0;
    // The flag decides how gl_renderer_fbo_peek refreshes the native image, so a change counts as
    // a new raw generation.
    ++s_raw_writes;
    if (s_cpu_auth_dual) {
        s_gpu_dirty = 0;
        s_cpu_dirty.valid = 0;
    }
}

int gl_renderer_cpu_auth_dual(void) {
    return s_cpu_auth_dual;
}

void gl_renderer_flush_cpu_uploads(void) {
    gl_renderer_render_thread_sync("flush_cpu_uploads");
    if (!s_raster_ok) return;
    flush_batches(6632, 6633);
    flush_uploads();
}

int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out) {
    gl_renderer_render_thread_sync("fbo_peek");
    if (!s_raster_ok || !s_ctx || !out || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 1024 || y + h > 512)
        return 0;
    // Driver work from here on: the flushes, the pack and the read wait on it.
    platform::DriverWait wait;
    flush_batches(6632, 6633);
    flush_uploads();
    flush_queue();
    const int x1 = x + w - 1, y1 = y + h - 1;
    // In these cases the native image may differ from what a pack would produce even where nothing
    // is marked dirty, so the requested area is packed regardless. Only tiles wholly inside it
    // then lose their s_raw_apart bit.
    if (s_hd_native_authority || s_cpu_auth_dual || s_hiw || raw_apart_any(x, y, x1, y1)) {
        rect_grow(&s_pack_dirty, x, y, x1, y1);
        if (!s_fg_drawing) {
            pack_flush();
            raw_apart_packed(x, y, x1, y1);
        }
    } else if (!s_fg_drawing && rect_overlap(s_pack_dirty, x, y, x1, y1)) {
        // Repeated peeks of a clean rectangle skip the pack and its wait.
        pack_flush();
    }
    coh_record(10, x, y, x1, y1);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 2);
    // A row length of zero makes the result tightly packed, so the buffer needs exactly w * h
    // pixels.
    p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    p_glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return 1;
}

int gl_renderer_cpu_copy_exact(void) {
    // Nothing for a read-back to fetch and no upload policy to change:
    // a VRAM read would only read the CPU copy.
    if (rth_recording()) return 0;
    // Without the pipeline nothing is drawn on a surface, so the CPU copy is the only one and is
    // exact.
    if (!s_raster_ok) return 1;
    return !s_gpu_dirty && (s_depth24_skip_up != 0) == (gpu_display_is_depth24() != 0) ? 1 : 0;
}

uint64_t gl_renderer_raw_generation(void) {
    // A render thread draws meanwhile; without a pipeline nothing is read.
    if (!s_raster_ok || !s_ctx || rth_recording()) return 0;
    return s_raw_writes;
}

// On the deferred path the buffer must stay alive and unread until the render thread has filled
// it. Bad arguments fall through to the direct peek, which rejects them with 0.
int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* out) {
    // Recorded, the buffer is filled when the render thread reaches the peek.
    if (out && x >= 0 && y >= 0 && w > 0 && h > 0 && x <= 1024 - w && y <= 512 - h && rth_should_record())
        return rtr_deferred_peek(x, y, w, h, out);
    return gl_renderer_fbo_peek(x, y, w, h, out);
}

int gl_renderer_vram_diff(uint32_t* count, GlDiffRect* rect, GlDiffSample samples[8], int32_t values[8]) {
    gl_renderer_render_thread_sync("vram_diff");
    if (!s_raster_ok || !s_ctx || !s_vram) return 0;
    std::vector<uint16_t> gpu;
    try {
        gpu.resize(1024 * 512);
    } catch (...) {
        return 0;
    }
    flush_batches(6632, 6633);
    flush_uploads();
    // Marking everything dirty forces a full pack, so the comparison covers the surface's current
    // pixels and not an older native image.
    s_pack_dirty = {0, 0, 1023, 511, 1};
    if (!s_fg_drawing) pack_flush();
    coh_record(11, 0, 0, 1023, 511);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 2);
    p_glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, gpu.data());
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    uint32_t n = 0;
    GlDiffRect r = {1024, 512, -1, -1};
    int ns = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const uint16_t c = s_vram[y * 1024 + x], g = gpu[size_t(y) * 1024 + size_t(x)];
            if (c == g) continue;
            // Every 977th difference is sampled, starting with the first, so the eight samples
            // spread over a large mismatch: they are differences 0, 977 and so on up to 6839.
            if (n % 977 == 0 && ns < 8) {
                if (samples) samples[ns] = {x, y};
                // The CPU pixel is in the upper half and the native one in the lower: 0x7FFF
                // against 0x001F is stored as 0x7FFF001F.
                if (values) values[ns] = int32_t((uint32_t(c) << 16) | g);
                ++ns;
            }
            ++n;
            r.min_x = std::min(r.min_x, x);
            r.min_y = std::min(r.min_y, y);
            r.max_x = std::max(r.max_x, x);
            r.max_y = std::max(r.max_y, y);
        }
    if (count) *count = n;
    if (rect) *rect = r;
    // Zero is kept for failure, so the result is one more than the number of samples: 1 means both
    // copies agree, and 9 is the largest value. With no difference the rectangle keeps its
    // starting corners, minimum above maximum.
    return ns + 1;
}

void gl_renderer_diag(int32_t* gpu_dirty, GlUploadQueueDiag* uploads, GlPackDiag* pack) {
    if (gpu_dirty) *gpu_dirty = s_gpu_dirty;
    if (uploads) {
        *uploads = GlUploadQueueDiag{};
        uploads->count = s_up_nrects;
        if (s_up_nrects > 0) {
            // The starting corners lie far outside VRAM, so the first queued rectangle replaces
            // them all. An empty queue skips this and never reports them.
            uploads->x0 = uploads->y0 = 1 << 30;
            uploads->x1 = uploads->y1 = -(1 << 30);
            for (int i = 0; i < s_up_nrects; ++i) {
                uploads->x0 = std::min(uploads->x0, s_up_rects[i].x0);
                uploads->y0 = std::min(uploads->y0, s_up_rects[i].y0);
                uploads->x1 = std::max(uploads->x1, s_up_rects[i].x1);
                uploads->y1 = std::max(uploads->y1, s_up_rects[i].y1);
            }
        }
    }
    if (pack) *pack = {s_pack_dirty.valid, s_pack_dirty.x0, s_pack_dirty.y0, s_pack_dirty.x1, s_pack_dirty.y1};
}

uint64_t gl_renderer_coh_total(void) {
    return s_coh_seq;
}

int gl_renderer_coh_get(uint64_t seq, GlCohEvent* out) {
    // An event can be fetched until 65536 newer ones have taken over its slot. With 70000
    // recorded, sequence numbers 4464 to 69999 are still there.
    if (seq >= s_coh_seq || s_coh_seq - seq > 65536) return 0;
    if (out) *out = s_coh_ring[seq & 0xFFFF];
    return 1;
}

int gl_renderer_present_rect_dirty(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return 0;
    // The area is clipped to VRAM and then tested by tile, so a change just outside it but in the
    // same 16x16 tile also answers 1.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0), x1 = std::min(x + w - 1, 1023), y1 = std::min(y + h - 1, 511);
    for (int j = y0 >> 4; j <= (y1 >> 4) && x1 >= x0; ++j)
        for (int i = x0 >> 4; i <= (x1 >> 4); ++i)
            if (s_present_dirty[j] & (1ull << i)) return 1;
    return 0;
}

void gl_renderer_present_dirty_clear(void) {
    // Marks add up until this call, so it belongs after the changed tiles have been dealt with.
    for (auto& w : s_present_dirty) w = 0;
}

}  // extern "C"
