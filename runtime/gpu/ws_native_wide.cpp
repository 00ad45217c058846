// Native-wide fix-ups of 2D elements and backdrop coverage: HUD elements
// move out to the wide edges, full-screen backdrop quads and tagged masks
// stretch over the wide width, tagged textured strips repeat into the
// revealed columns, and the per-frame coverage record ws_bdx measures how
// well the game's own textured rectangles fill those columns (it feeds the
// 4:3 decision). Guest thread, inside GP0 execution, on packet coordinates.
//
// Design notes:
// - ws_bdx's column and band indices are clipped to its grid (at most 1024
//   columns, 32 bands); nothing indexes past them whatever the packet holds.
// - Products of guest coordinates are 64-bit.
#include <cmath>
#include <cstring>

#include "runtime/core/psx_ram_geometry.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/ws.h"
#include "runtime/gpu/ws_interp_sites.h"

extern "C" {
// Moves, stretches or repeats 2D primitives for the wide picture and measures backdrop coverage in
// ws_bdx. The functions that change or repeat coordinates do nothing unless ws_mode is 2 and 4:3
// is not being presented. For the measurement, ws_bdx_accumulate marks grid cells rectangle by
// rectangle, ws_bdx_evaluate turns the marks into percentages and a short flag, and two short
// frames close together set the veto that ws_bdx_veto_in_force reports. A zeroed record is a valid
// start, because active 0 makes the next accumulate call set up a grid.
WsBdx ws_bdx;
}

namespace {

int32_t visible_height() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.height ? (int32_t)info.height : 240;
}

// C++ division truncates toward zero, so the quotient is stepped down when there is a remainder
// and the signs differ: -1 / 8 gives 0 and becomes -1. b must not be zero and the quotient must
// fit 32 bits.
int32_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return (int32_t)q;
}

// Compares the element's centre with one and two thirds of the display width, all scaled by 6 to
// stay in integers. On a 320-wide display at 0, x 10 and w 20 give e = 120, below 640, so the
// element moves left by o. A centre exactly on a third stays in place.
int32_t thirds(int32_t x, int32_t w, int32_t o) {
    const int64_t e = 6 * ((int64_t)x - ws_disp_x()) + 3 * (int64_t)w;
    const int64_t dw = ws_disp_w();
    if (e < 2 * dw) return -o;
    if (e > 4 * dw) return o;
    return 0;
}

// Clears what one frame accumulates but leaves the eval fields, the veto and last_short_frame
// alone, because the veto is decided across frames.
void bdx_setup(uint32_t f) {
    WsBdx& b = ws_bdx;
    b.frame = (int32_t)f;
    b.active = 1;
    b.pending = 1;
    b.width = ws_disp_w();
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    b.height = info.height ? (int32_t)info.height : 240;
    b.offset = ws_nw_configured_offset();
    const int64_t total = (int64_t)b.width + 2 * (int64_t)b.offset;
    // The grid has at most 1024 columns of 8 pixels. A wider picture gets a grid of 8192 pixels
    // centred on the display, and ws_bdx_evaluate then notices that it does not reach the edges.
    if (total > 8192) {
        b.origin = (b.width - 8192) / 2;
        b.columns = 1024;
    } else {
        b.origin = -b.offset;
        // Rounds up so that the last partial column is included. Width 320 with offset 53 gives a
        // total of 426 and 54 columns, which cover -53 up to 379.
        const int64_t c = (total + 7) / 8;
        b.columns = c < 0 ? 0 : (int32_t)c;
    }
    if (b.height < 0) {
        b.band_height = 1;
        b.bands = 0;
    } else {
        // Picks the band height so that 32 bits are enough for a column: height 240 gives bands of
        // 8 lines and 30 of them.
        b.band_height = (b.height + 31) >> 5;
        if (b.band_height < 1) b.band_height = 1;
        int32_t n = (b.height + b.band_height - 1) / b.band_height;
        b.bands = n > 32 ? 32 : n;
    }
    // Reversed extremes, so that the first rectangle replaces both.
    b.min_x = 0x7FFFFFFF;
    b.max_x = (int32_t)0x80000000;
    b.rects = 0;
    memset(b.column_masks, 0, sizeof b.column_masks);
}

int popcount32(uint32_t v) {
    return __builtin_popcount(v);
}

// Steps 2 on of the HUD shift, for a caller that has seen step 1 pass.
int32_t hud_shift_body(int32_t x, int32_t w) {
    int32_t anchor = 0, world = 0;
    const bool role = ws_primitive_role(&anchor, &world) != 0;
    if (ws_bg2d_arena_configured() && role && world) return 0;
    const int32_t o = ws_nw_configured_offset();
    if (o <= 0) return 0;
    // The anchor from the primitive's role comes before the explicit anchor, and both come before
    // the guess by position. Anchor 1 with o 53 gives +53, anchor -1 gives -53.
    if (role && anchor != 0) return anchor * o;
    int32_t explicit_anchor = 0;
    if (ws_explicit_hud_anchor(&explicit_anchor)) {
        const int32_t off = ws_nw_offset();
        if (off < 1) return 0;
        return explicit_anchor < 0 ? -off : (explicit_anchor > 0 ? off : 0);
    }
    const uint32_t src = gpu_ws_cmd_source() & 0x1FFFFFFFu;
    // The missing-source value must be tested unmasked, because masking turns it into 0x1FFFFFFF,
    // which looks like an ordinary address. Equal bounds make the range empty.
    const bool left_range = gpu_ws_cmd_source() != 0xFFFFFFFFu &&
                            ws_nw_left_hud_packet_lo < ws_nw_left_hud_packet_hi &&
                            src >= ws_nw_left_hud_packet_lo && src < ws_nw_left_hud_packet_hi;
    if (!left_range && !ws_nw_hud_corners) return 0;
    // With an anchor address configured, tagged primitives are not shifted by position unless
    // ws_nw_hud_tag_rects allows it.
    if (ws_anchor_addr != 0 && !ws_nw_hud_tag_rects && psx_ws_prim_is_tagged()) return 0;
    return thirds(x, w, o);
}

}  // namespace

extern "C" {

int32_t ws_nw_hud_shift(int32_t x, int32_t w) {
    if (ws_mode != 2 || ws_native_scene_veto() || ws_present_decision()) return 0;
    return hud_shift_body(x, w);
}

// One shift is worked out for the whole polygon and added to every vertex, so its shape is kept.
void ws_nw_hud_shift_vertices(int32_t* x, int n) {
    if (n < 1) return;
    if (ws_mode != 2 || ws_present_native()) return;
    int32_t anchor = 0;
    if (ws_explicit_hud_anchor(&anchor)) {
        const int32_t off = ws_nw_offset();
        if (off < 1 || anchor == 0) return;
        for (int k = 0; k < n; ++k) x[k] += anchor < 0 ? -off : off;
        return;
    }
    // Once an anchor address is configured, a polygon moves only by the explicit anchor handled
    // above; the guess from its bounding box is skipped.
    if (ws_anchor_addr != 0) return;
    int32_t lo = x[0], hi = x[0];
    for (int k = 1; k < n; ++k) {
        if (x[k] < lo) lo = x[k];
        if (x[k] > hi) hi = x[k];
    }
    // Step 1 of the shift passed above; asked again it answers the same
    // unless a predicate or a guest word has a say.
    const int32_t s =
        ws_present_native_repeatable() ? hud_shift_body(lo, hi - lo) : ws_nw_hud_shift(lo, hi - lo);
    for (int k = 0; k < n; ++k) x[k] += s;
}

void ws_nw_backdrop_stretch_quad(int32_t x[4], const int32_t y[4]) {
    if (!ws_nw_backdrop || ws_mode != 2 || ws_present_native() || ws_explicit_hud_anchor(nullptr)) return;
    const int32_t o = ws_nw_offset();
    if (o < 1) return;
    int32_t x0, y0, x1, y1;
    ws_quad_bounds(x, y, &x0, &y0, &x1, &y1);
    const int32_t dx = ws_disp_x(), dw = ws_disp_w();
    if (dw <= 0) return;
    // The quad has to reach within 24 pixels of both display edges and be at least 64 lines high.
    // For a display from 0 to 320 that means x0 at most 24 and x1 at least 296.
    if (!(x0 <= dx + 24 && x1 >= dx + dw - 24 && (int64_t)y1 - y0 >= 64)) return;
    // Each vertex must also lie near a corner of the bounding box, so a skewed or diamond-shaped
    // quad is left as it is.
    for (int k = 0; k < 4; ++k) {
        const bool nx = x[k] - x0 <= 24 || x1 - x[k] <= 24;
        const bool ny = y[k] - y0 <= 24 || y1 - y[k] <= 24;
        if (!nx || !ny) return;
    }
    // Scales x about the display centre by (dw + 2o) / dw. Half the divisor is added away from the
    // centre because the division truncates. With dw 320 and o 53, x 0 becomes -53 and x 320
    // becomes 373.
    const int64_t c = dx + dw / 2;
    for (int k = 0; k < 4; ++k) {
        const int64_t d = ((int64_t)x[k] - c) * ((int64_t)dw + 2 * (int64_t)o);
        const int64_t r = x[k] >= c ? dw / 2 : -(dw / 2);
        x[k] = (int32_t)(c + (d + r) / dw);
    }
}

int ws_nw_radial_mask_transform(int32_t x[4], int32_t y[4]) {
    if (ws_mode != 2 || ws_present_native() || psx_ws_x_margin() <= 0) return 0;
    if (gpu_ws_cmd_source() == 0xFFFFFFFFu) return 0;
    float k = 0.0f;
    if (!ws_radial_tag_current(&k)) return 0;
    const int32_t dw = ws_disp_w();
    const int32_t h = visible_height();
    // A scale outside 1 to 64, or one that is not finite, leaves the vertices alone, yet the
    // function still returns 1 because a tag was found. With k 1.5 and dw 320, x 0 moves to -80.
    if (dw > 0 && h >= 0 && std::isfinite(k) && k >= 1.0f && k <= 64.0f) {
        const double cx = 0.5 * dw, cy = 0.5 * h;
        for (int i = 0; i < 4; ++i) {
            x[i] = (int32_t)std::llround((x[i] - cx) * k + cx);
            y[i] = (int32_t)std::llround((y[i] - cy) * k + cy);
        }
    }
    return 1;
}

void ws_target_x_range(int32_t* left, int32_t* right) {
    int32_t area[6];
    gpu_get_draw_area(area);
    *left = area[0];
    *right = area[2];
    const int32_t o = ws_nw_offset();
    if (o <= 0) return;
    // o > 0: mode 2 without 4:3 presentation, which the wide target test
    // would ask again; when that answer cannot differ only the target is asked.
    if (!(ws_present_native_repeatable() ? ws_wide_target_when_wide(nullptr) : ws_wide_target_key(nullptr)))
        return;
    // A positive view shift extends the range on the left, a negative one on the right. The result
    // never becomes narrower than the draw area: area 0 to 319 with o 53 and shift 10 gives -63 to
    // 372.
    const int32_t s = ws_view_packet();
    const int64_t l = (int64_t)area[0] - o - (s > 0 ? s : 0);
    const int64_t r = (int64_t)area[0] + ws_disp_w() + o - (s < 0 ? s : 0) - 1;
    if (l < *left) *left = (int32_t)l;
    if (r > *right) *right = (int32_t)r;
}

void ws_repeat_textured_rect_reveal(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                                    int32_t clut_x, int32_t clut_y) {
    if (ws_mode != 2 || ws_present_native()) return;
    if (!ws_wide_target_key(nullptr)) return;
    const int32_t o = ws_nw_offset();
    if (o <= 0) return;
    const uint32_t src = gpu_ws_cmd_source();
    if (src == 0xFFFFFFFFu) return;
    int32_t area[6];
    gpu_get_draw_area(area);
    const int32_t left = area[0], right = area[2];
    const int32_t W = ws_disp_w();
    // Repeats only when the draw area is exactly as wide as the display, so a strip drawn into a
    // narrower window stays single.
    if (right < left || right - left + 1 != W) return;
    if ((src & 3) || (src & 0x1FFFFFFFu) >= g_psx_ram_size) return;
    uint32_t d32 = 0;
    if (!ws_repeat_tag_current(&d32)) return;
    const int32_t D = (int32_t)d32;
    if (D < 1 || D > 4096 || x < -8192 || x > 8192 || w < 1 || w > 256 || u + w > 256 || W <= 0 || W > 1024 ||
        left >= 1024 || o > 2048)
        return;
    // i0 is the first copy whose right edge passes the left reveal, a ceiling written as a negated
    // floor, and i1 the last that starts before the right reveal ends. With x 0, w 64, D 64, left
    // 0, W 320 and o 53 they are -1 and 5.
    const int32_t i0 = -floor_div((int64_t)o + x + w - left - 1, D);
    const int32_t i1 = floor_div((int64_t)W + left + o - x - 1, D);
    if (i1 < i0 || i1 - i0 + 1 >= 128) return;
    struct Piece {
        int32_t x, w, u;
    };
    Piece pieces[129];
    int n = 0;
    const int32_t strips[2][2] = {{left - o, left}, {left + W, left + W + o}};
    for (int32_t i = i0; i <= i1; ++i) {
        const int32_t t = x + i * D;
        for (const auto& s : strips) {
            // Trims the copy to the strip and advances u by the pixels cut off. A copy at -64 in a
            // strip that starts at -53 begins 11 texels in. Pieces are collected before any is
            // drawn, so hitting the limit leaves nothing half drawn.
            const int32_t p0 = t > s[0] ? t : s[0];
            const int32_t p1 = t + w < s[1] ? t + w : s[1];
            if (p1 <= p0) continue;
            if (n >= 128) return;  // more than 128 pieces draws nothing
            pieces[n++] = Piece{p0, p1 - p0, u + (p0 - t)};
        }
    }
    if (h == 0) return;
    int32_t tl, tr;
    ws_target_x_range(&tl, &tr);
    const int32_t top = area[1], bottom = area[3];
    const uint16_t page = (uint16_t)gpu_ws_texpage();
    for (int k = 0; k < n; ++k) {
        const Piece& p = pieces[k];
        if (p.w <= 0) continue;
        if (p.x + p.w <= tl || p.x > tr || y + h <= top || y > bottom) continue;
        gr_draw_textured_rect(p.x, y, p.w, h, p.u, v, (uint16_t)clut_x, (uint16_t)clut_y, page);
    }
}

void ws_bdx_reset(void) {
    memset(&ws_bdx, 0, sizeof ws_bdx);
}

int ws_bdx_veto_in_force(void) {
    const WsBdx& b = ws_bdx;
    // The veto lasts while ws_age of its frame is at most 6. A later short frame that does not
    // renew it moves last_short_frame away from veto_frame and ends it at once.
    return b.veto && b.veto_frame == b.last_short_frame && ws_age(b.veto_frame) <= 6 ? 1 : 0;
}

void ws_bdx_accumulate(uint8_t op) {
    if (ws_mode != 2 || ws_nw_configured_offset() < 1) return;
    WsBdx& b = ws_bdx;
    const uint32_t f = ws_frame();
    if (!b.active || (uint32_t)b.frame != f) {
        // The signed difference shows a frame counter that went backwards, as from 500 to 100. The
        // whole record is cleared then, veto included, since its frame numbers no longer compare.
        // Otherwise a pending frame is evaluated before bdx_setup wipes its marks.
        if (b.active && (int32_t)(f - (uint32_t)b.frame) < 0) {
            ws_bdx_reset();
        } else if (b.active && b.pending) {
            b.pending = 0;
            ws_bdx_evaluate();
        }
        bdx_setup(f);
    }
    if (op >= 0x60 && op <= 0x7F && (op & 4)) {
        if (psx_ws_prim_is_tagged() || psx_ws_prim_in_backdrop() || ws_bg2d_host_packet()) return;
        const uint32_t* w = gpu_ws_cmd_buf();
        int32_t rw, rh;
        switch ((op >> 3) & 3) {
            case 1:
                rw = rh = 1;
                break;
            case 2:
                rw = rh = 8;
                break;
            case 3:
                rw = rh = 16;
                break;
            default:
                rw = (int32_t)(w[3] & 0x3FF);
                rh = (int32_t)((w[3] >> 16) & 0x1FF);
        }
        // x is the low 11 bits and y the 11 bits from bit 16, both signed, so a field of 0x7FF is
        // -1.
        const int32_t x = (int32_t)(w[1] << 21) >> 21, y = (int32_t)(w[1] << 5) >> 21;
        if (rw <= 0 || rh <= 0) return;
        b.rects += 1;
        if (x < b.min_x) b.min_x = x;
        if (x + rw > b.max_x) b.max_x = x + rw;
        // Columns whose centre origin + 8j + 4 lies in [x, x + w).
        int32_t j0 = floor_div((int64_t)x - b.origin - 4 + 7, 8);
        // A column counts only if its centre is covered. With origin -53, a rectangle at -53 of
        // width 64 marks columns 0 to 7.
        int32_t j1 = floor_div((int64_t)x + rw - b.origin - 4 - 1, 8);
        if (j0 < 0) j0 = 0;
        if (j1 > b.columns - 1) j1 = b.columns - 1;
        if (j1 > 1023) j1 = 1023;
        const int32_t bh = b.band_height > 0 ? b.band_height : 1;
        // Bands k whose centre k*bh + bh/2 lies in [y, y + rh): one run of bits.
        const int32_t nb = b.bands < 32 ? b.bands : 32;
        int64_t k0 = -(int64_t)floor_div(-((int64_t)y - bh / 2), bh);
        int64_t k1 = floor_div((int64_t)y + rh - bh / 2 - 1, bh);
        if (k0 < 0) k0 = 0;
        if (k1 > nb - 1) k1 = nb - 1;
        uint32_t bits = 0;
        // The shift is done in 64 bits because a run may span all 32 bands, and shifting a 32-bit
        // value by 32 is undefined.
        if (k0 <= k1) bits = (uint32_t)((((uint64_t)1 << (k1 - k0 + 1)) - 1) << k0);
        for (int32_t j = j0; j <= j1; ++j) b.column_masks[j] |= bits;
        return;
    }
    // The first polygon or line of the frame closes the measurement. pending is cleared first, so
    // a frame is evaluated at most once; rectangles that follow still set marks but no longer
    // affect its result.
    if (op >= 0x20 && op <= 0x5F && b.pending) {
        b.pending = 0;
        ws_bdx_evaluate();
    }
}

void ws_bdx_evaluate(void) {
    WsBdx& b = ws_bdx;
    // With nothing drawn or nothing revealed, the results of the previous evaluation stay in
    // place.
    if (!b.active || b.rects <= 0 || b.offset < 1 || b.width < 1 || b.height < 1) return;
    b.eval_frame = b.frame;
    b.eval_rects = b.rects;
    b.eval_min_x = b.min_x;
    b.eval_max_x = b.max_x;
    b.reveal = b.offset;
    b.evaluations += 1;
    const int32_t cols = b.columns > 1024 ? 1024 : b.columns;
    const int32_t bands = b.bands > 32 ? 32 : b.bands;
    const uint32_t band_mask = bands >= 32 ? 0xFFFFFFFFu : ((1u << bands) - 1);
    int64_t canon = 0, c = 0;
    int32_t band_count[32] = {};
    for (int32_t j = 0; j < cols; ++j) {
        const int32_t centre = b.origin + 8 * j + 4;
        if (centre < 0 || centre >= b.width) continue;
        canon += 1;
        const uint32_t m = b.column_masks[j] & band_mask;
        c += popcount32(m);
        for (int32_t k = 0; k < bands; ++k)
            if (m & (1u << k)) band_count[k] += 1;
    }
    // The columns inside the 4:3 area must be at least 90 percent filled before the margins are
    // judged. With 40 such columns and 30 bands, 1080 of 1200 cells are needed. A frame that fails
    // keeps the short history unchanged.
    if (canon == 0 || c * 100 < 90 * canon * bands) {
        b.full = b.short_ = 0;
        b.canon_pct = b.left_pct = b.right_pct = 0;
        return;
    }
    b.canon_pct = (int32_t)(c * 100 / (canon * bands));
    b.full = 1;
    // Only bands that are 90 percent filled inside the 4:3 area are expected to continue into the
    // margins, so rows without a backdrop do not count as gaps.
    uint32_t covered = 0;
    for (int32_t k = 0; k < bands; ++k)
        if ((int64_t)band_count[k] * 100 >= 90 * canon) covered |= 1u << k;
    const int ncov = popcount32(covered);
    int64_t lc = 0, ls = 0, rc = 0, rs = 0;
    bool missing = false;
    for (int32_t j = 0; j < cols; ++j) {
        const int32_t centre = b.origin + 8 * j + 4;
        if (centre >= 0 && centre < b.width) continue;
        const uint32_t m = b.column_masks[j] & covered;
        // One uncovered cell in an expected band is enough to make the frame short; the
        // percentages do not enter that decision.
        if (m != covered) missing = true;
        if (centre < 0) {
            lc += ncov;
            ls += popcount32(m);
        } else {
            rc += ncov;
            rs += popcount32(m);
        }
    }
    b.left_pct = lc ? (int32_t)(ls * 100 / lc) : 100;
    b.right_pct = rc ? (int32_t)(rs * 100 / rc) : 100;
    const int64_t grid_right = (int64_t)b.origin + 8 * (int64_t)b.columns;
    const bool reach = b.origin <= -b.offset && grid_right >= (int64_t)b.offset + b.width;
    if (missing || !reach) {
        b.short_ = 1;
        b.short_frames += 1;
        // A lone short frame is only noted, and a second within six frames sets the veto: frames
        // 100 and 104 do, 100 and 110 do not. The test has to come before last_short_frame is
        // updated, or the distance would be 0.
        if (b.short_seen && (uint32_t)b.frame - (uint32_t)b.last_short_frame <= 6) {
            b.veto = 1;
            b.veto_frame = b.frame;
        }
        b.short_seen = 1;
        b.last_short_frame = b.frame;
    } else {
        b.short_ = 0;
    }
}

}  // extern "C"
