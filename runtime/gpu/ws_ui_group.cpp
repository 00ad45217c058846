// HUD anchoring and automatic UI in x-squash mode: screen-space elements are
// pre-squashed about an anchor point (left edge, centre, right edge of the
// displayed area, or their group's point) so that after the picture is
// stretched back they keep their shape. Elements come from explicit HUD
// anchor tags, screen tags, sprite tags and the prepass items, which this
// module also groups. Runs inside primitive decoding, on packet coordinates.
//
// Design notes:
// - Scaling rounds halves away from zero: x' = a + (d*num +/- den/2) / den.
// - Arithmetic on packet coordinates is 64-bit where a product may exceed
//   32 bits (guest values are 16-bit, scales are small, but nothing trusts it).
#include <cmath>
#include <cstdlib>
#include <vector>

#include "runtime/core/psx_mod_memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/ws.h"

extern "C" {
// Moves screen-space primitives by trying rules in order of precedence: an explicit HUD anchor
// first, then tags, then the item the prepass recorded for the packet. Vertex and rectangle entry
// points share common_front for the first two and ws_auto_ui_item for the last, and all scaling
// uses the ratio ws_xnum / ws_xden. Separately, ws_ui_group_assign fills in the anchor_x that
// those items are later scaled about. Coordinates are changed in place, so running a primitive
// through twice would squash it twice.
int32_t ws_shared_ui_copy = -1;
// Candidates count successful item lookups, transforms count whole primitives changed through an
// item. Explicit anchors and screen tags raise neither.
uint64_t ws_auto_ui_candidate_count = 0, ws_auto_ui_transform_count = 0;
}

namespace {

int32_t clamp32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return (int32_t)v;
}

int32_t visible_height() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.height ? (int32_t)info.height : 240;
}

bool scale_active() {
    return ws_xnum != ws_xden;
}

bool vetoed() {
    return ws_mode != 0 && ws_present_native();
}

// Proportional sizing factor g, or 0 when it does not apply.
double proportional_g() {
    // A result of 0 makes callers fall back to the plain horizontal squash. The factor exists only
    // when xnum / xden is below 3/4: at 9/16, s is 0.75 and g about 0.866. Scaling both axes by g
    // shrinks the element without changing its shape.
    if (!ws_auto_ui_proportional || ws_mode == 2 || ws_xden <= 0) return 0.0;
    const double s = 1.3333333333333333 * ws_xnum / ws_xden;
    if (!(s < 1.0)) return 0.0;
    const double g = std::sqrt(s);
    return g < 1.0 ? g : 0.0;
}

int32_t shared_move() {
    if (ws_shared_ui_copy < 0) return 0;
    const int32_t w = ws_disp_w();
    // Shifts from the centre of the display to the centre of one half: at width 320, copy 0 gives
    // 80 - 160 = -80 and any higher copy gives 240 - 160 = +80.
    return (ws_shared_ui_copy == 0 ? w / 4 : 3 * w / 4) - w / 2;
}

// Common front of the vertex and rectangle transforms: 1 when handled
// (explicit anchor applied, or left to another step).
int common_front(int32_t* x, int n, int32_t* w) {
    // A result of 1 means the coordinates were changed here, 2 means the primitive must be left
    // alone, and 0 lets the caller go on to automatic UI. The rectangle caller depends on telling
    // 1 from 2, because only 1 reports a change.
    int32_t anchor = 0;
    if (scale_active() && !vetoed() && ws_explicit_hud_anchor(&anchor)) {
        const int32_t a = ws_anchor_point(anchor);
        for (int k = 0; k < n; ++k) x[k] = ws_scale_about(x[k], a);
        if (w) *w = ws_scale_width(*w);
        return 1;
    }
    if (ws_mode == 2 && !ws_present_native() && ws_explicit_hud_anchor(nullptr)) return 2;
    if (psx_ws_prim_is_tagged()) return 2;
    return 0;
}

void transform_vertices(int32_t* x, int32_t* y, int n) {
    const WsUiItem* item = ws_auto_ui_item();
    if (!item) return;
    const double g = proportional_g();
    const int32_t move = shared_move();
    for (int k = 0; k < n; ++k) {
        if (g > 0.0) {
            x[k] = clamp32(item->anchor_x +
                           std::lround((double)(x[k] - item->anchor_x) * ws_xnum / ws_xden * g));
            y[k] = clamp32(item->anchor_y + std::lround((double)(y[k] - item->anchor_y) * g));
        } else {
            x[k] = ws_scale_about(x[k], item->anchor_x);
        }
        // Added after scaling, so the shift itself is not squashed. y changes only under
        // proportional sizing.
        x[k] = clamp32((int64_t)x[k] + move);
    }
    ws_auto_ui_transform_count += 1;
}

}  // namespace

extern "C" {

int32_t ws_scale_about(int32_t x, int32_t a) {
    const int64_t d = (int64_t)x - a;
    // The bias takes the sign of d because C++ division truncates towards zero. With 3/4, x 10
    // about 160 gives (-450 - 2) / 4 = -113, hence 47; the exact value is 47.5.
    const int64_t r = d >= 0 ? ws_xden / 2 : -(ws_xden / 2);
    return clamp32(a + (d * ws_xnum + r) / (ws_xden ? ws_xden : 1));
}

int32_t ws_scale_width(int32_t w) {
    const int64_t v = ((int64_t)w * ws_xnum + ws_xden / 2) / (ws_xden ? ws_xden : 1);
    // The minimum of 1 keeps a narrow element from vanishing, and also turns zero or negative
    // widths into 1.
    return v < 1 ? 1 : clamp32(v);
}

int32_t ws_anchor_point(int32_t anchor) {
    const int32_t x = ws_disp_x(), w = ws_disp_w();
    return anchor < 0 ? x : (anchor > 0 ? x + w : x + w / 2);
}

void ws_quad_bounds(const int32_t x[4], const int32_t y[4], int32_t* x0, int32_t* y0, int32_t* x1,
                    int32_t* y1) {
    *x0 = *x1 = x[0];
    *y0 = *y1 = y[0];
    for (int k = 1; k < 4; ++k) {
        if (x[k] < *x0) *x0 = x[k];
        if (x[k] > *x1) *x1 = x[k];
        if (y[k] < *y0) *y0 = y[k];
        if (y[k] > *y1) *y1 = y[k];
    }
}

int ws_axis_aligned_quad(const int32_t x[4], const int32_t y[4]) {
    int32_t x0, y0, x1, y1;
    ws_quad_bounds(x, y, &x0, &y0, &x1, &y1);
    if (x1 <= x0 || y1 <= y0) return 0;
    int corners = 0;
    for (int k = 0; k < 4; ++k) {
        if ((x[k] != x0 && x[k] != x1) || (y[k] != y0 && y[k] != y1)) return 0;
        // Each vertex sets the bit of the corner it occupies, so all four corners are needed but
        // their order is free. A quad with two vertices on one corner misses a bit and fails.
        corners |= 1 << ((x[k] == x1 ? 1 : 0) | (y[k] == y1 ? 2 : 0));
    }
    return corners == 0xF ? 1 : 0;
}

const WsUiItem* ws_auto_ui_item(void) {
    if (!ws_auto_ui_squash || !scale_active()) return nullptr;
    if (vetoed()) return nullptr;
    const uint32_t src = gpu_ws_cmd_source();
    // Items are keyed by where the packet came from; the value 0xFFFFFFFF yields no item.
    if (src == 0xFFFFFFFFu) return nullptr;
    const uint32_t key = psx_gpu_packet_key(src);
    const WsUiItem* item = ws_ui_prepass_find_item(key);
    if (!item) return nullptr;
    // The key alone is not enough, since the words at one source can differ from those the item
    // was made for. On a mismatch the key is dropped and the primitive keeps its coordinates.
    if (ws_ui_prepass_item_matches(item, gpu_ws_cmd_buf(), (uint32_t)gpu_ws_cmd_words())) {
        ws_auto_ui_candidate_count += 1;
        return item;
    }
    ws_ui_prepass_drop(1, key);
    return nullptr;
}

void ws_auto_ui_transform_part(int32_t x[3], int32_t y[3]) {
    if (common_front(x, 3, nullptr)) return;
    transform_vertices(x, y, 3);
}

void ws_auto_ui_transform_quad(int32_t x[4], int32_t y[4]) {
    if (common_front(x, 4, nullptr)) return;
    if (ws_axis_aligned_quad(x, y)) {
        int32_t x0, y0, x1, y1;
        ws_quad_bounds(x, y, &x0, &y0, &x1, &y1);
        const int32_t dx = ws_disp_x(), dw = ws_disp_w(), v = visible_height();
        // Full-screen quads such as fades or backdrops must go on covering the picture, so they
        // are not squashed. Explicit anchors were handled above and bypass this test.
        if (x0 <= dx && x1 >= dx + dw && y0 <= 0 && y1 >= v) return;
        // Large panels are left too, but both limits must be exceeded: on 320x240 that is wider
        // than 160 and taller than 60, so a 300x20 bar still goes on.
        if (x1 - x0 > dw / 2 && y1 - y0 > v / 4) return;
    }
    transform_vertices(x, y, 4);
}

int ws_auto_ui_transform_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    const int front = common_front(x, 1, w);
    if (front == 1) return 1;
    if (front) return 0;
    const int32_t dx = ws_disp_x(), dw = ws_disp_w(), v = visible_height();
    if (*x <= dx && *x + *w >= dx + dw && *y <= 0 && *y + *h >= v) return 0;
    if (*w > dw / 2 && *h > v / 4) return 0;
    const WsUiItem* item = ws_auto_ui_item();
    if (!item) return 0;
    const double g = proportional_g();
    const int32_t move = shared_move();
    if (g > 0.0) {
        const double k = (double)ws_xnum / ws_xden * g;
        // Both edges are scaled and the width taken from their difference, so neighbours with the
        // same anchor still meet. With k 0.5, offsets 3 and 6 become 2 and 3, giving width 1, and
        // a neighbour starting at 6 also lands on 3.
        const long f = std::lround((double)(*x - item->anchor_x) * k);
        const long gg = std::lround((double)(*x + *w - item->anchor_x) * k);
        const long i = std::lround((double)(*y - item->anchor_y) * g);
        const long j = std::lround((double)(*y + *h - item->anchor_y) * g);
        *x = clamp32((int64_t)item->anchor_x + f + move);
        *w = gg - f < 1 ? 1 : clamp32(gg - f);
        *y = clamp32((int64_t)item->anchor_y + i);
        *h = j - i < 1 ? 1 : clamp32(j - i);
    } else {
        *x = clamp32((int64_t)ws_scale_about(*x, item->anchor_x) + move);
        *w = ws_scale_width(*w);
    }
    ws_auto_ui_transform_count += 1;
    return 1;
}

// Returns the new width, or 0 when the sprite is unchanged; the width helpers never yield less
// than 1, so 0 is unambiguous. The height changes only under proportional sizing.
int32_t ws_sprt_fixed_transform(int32_t* x, int32_t* y, int32_t w, int32_t* h) {
    if (!scale_active() || vetoed()) return 0;
    int32_t nw = w, anchor = 0;
    if (gpu_ws_cmd_source() != 0xFFFFFFFFu) {
        if (!ws_present_native() && ws_explicit_hud_anchor(nullptr)) {
            return ws_auto_ui_transform_rect(x, y, &nw, h) ? nw : 0;
        }
        if (ws_tagged_anchor(&anchor)) {
            *x = ws_scale_about(*x, anchor);
            return ws_scale_width(w);
        }
    }
    if (ws_auto_ui_transform_rect(x, y, &nw, h)) return nw;
    if (!ws_hud_sprt) return 0;
    const int32_t dx = ws_disp_x(), dw = ws_disp_w();
    // e is six times the sprite's centre, so thirds of the display compare without fractions. At
    // width 320, x 16 and w 64 give 288, below 640, so the left edge is used; x 240 gives 1632,
    // above 1280, so the right edge is used.
    const int64_t e = 6 * ((int64_t)*x - dx) + 3 * (int64_t)w;
    const int32_t a = e < 2 * (int64_t)dw ? dx : (e <= 4 * (int64_t)dw ? dx + dw / 2 : dx + dw);
    *x = ws_scale_about(*x, a);
    return ws_scale_width(w);
}

void ws_screen_transform_quad(int32_t x[4]) {
    const WsTag* t = ws_screen_tag();
    if (!t) return;
    // An empty range selects a plain squash about the tag's anchor. Otherwise the range is
    // stretched, and span below is at least 1, so the division is valid.
    if (t->x0 >= t->x1) {
        for (int k = 0; k < 4; ++k) x[k] = ws_scale_about(x[k], t->anchor);
        return;
    }
    // Each end of the range is scaled about its own point and the vertices are interpolated
    // between the results. With 3/4, range 0..320 and points 0 and 320, both ends stay put and the
    // full width is kept; with both points at 160 the range becomes 40..280 and x 80 maps to 100.
    const int64_t l = ws_scale_about(t->x0, t->stretch_anchor);
    const int64_t r = ws_scale_about(t->x1, t->stretch_value);
    const int64_t span = (int64_t)t->x1 - t->x0;
    for (int k = 0; k < 4; ++k) {
        const int64_t p = ((int64_t)x[k] - t->x0) * (r - l);
        const int64_t q = p >= 0 ? span / 2 : -(span / 2);
        x[k] = clamp32(l + (p + q) / span);
    }
}

int ws_screen_transform_rect(int32_t* x, int32_t* w) {
    const WsTag* t = ws_screen_tag();
    if (!t) return 0;
    if (t->x0 >= t->x1) {
        *x = ws_scale_about(*x, t->anchor);
        *w = ws_scale_width(*w);
        return 1;
    }
    // The two edges are passed as a quad, repeated to fill four vertices, so rectangles and
    // polygons under one tag land on the same columns.
    int32_t e[4] = {*x, *x + *w, *x, *x + *w};
    ws_screen_transform_quad(e);
    *x = e[0];
    *w = e[1] - e[0] < 1 ? 1 : e[1] - e[0];
    return 1;
}

int32_t ws_ui_anchor_for_bounds(int32_t x, int32_t w, int32_t width) {
    const int64_t e = 6 * (int64_t)x + 3 * (int64_t)w;
    // Picks by the centre's third, and exact boundaries go to the middle: at width 320 and x 0, w
    // 213 gives 639 and anchor 0, while w 214 gives 642 and anchor 160.
    if (e < 2 * (int64_t)width) return 0;
    if (e > 4 * (int64_t)width) return width;
    return width / 2;
}

// Gives every item of a connected group one anchor_x, so the gaps inside the group scale with its
// members. root receives the index of the group's representative item; anchor_y is not touched.
void ws_ui_group_assign(WsUiItem* items, int count, int32_t width, int dense, int in_place) {
    if (count <= 0 || width <= 0 || !items) return;
    auto anchor_of = [&](int64_t lo, int64_t hi) -> int32_t {
        // In place, a group shrinks about its own centre instead of being pulled to an edge or the
        // middle of the display.
        if (in_place) return clamp32(lo + (hi - lo) / 2);
        const int64_t e = 3 * lo + 3 * hi;
        if (e < 2 * (int64_t)width) return 0;
        if (e > 4 * (int64_t)width) return width;
        return width / 2;
    };
    // Dense sets skip grouping: each item is its own root with the display centre as anchor,
    // whatever in_place says.
    if (dense) {
        for (int i = 0; i < count; ++i) {
            items[i].anchor_x = width / 2;
            items[i].root = i;
        }
        return;
    }
    std::vector<int> parent;
    try {
        parent.resize((size_t)count);
    } catch (...) {
        // If the parent table can't be allocated, each item is anchored by its own bounds, as a
        // group of one.
        for (int i = 0; i < count; ++i) {
            items[i].anchor_x = anchor_of(items[i].x, (int64_t)items[i].x + items[i].w);
            items[i].root = i;
        }
        return;
    }
    for (int i = 0; i < count; ++i) parent[(size_t)i] = i;
    auto find = [&](int i) {
        int r = i;
        while (parent[(size_t)r] != r) r = parent[(size_t)r];
        // Path compression: every node passed is pointed straight at the root, which keeps later
        // lookups short in the pairwise loop.
        while (parent[(size_t)i] != r) {
            const int next = parent[(size_t)i];
            parent[(size_t)i] = r;
            i = next;
        }
        return r;
    };
    auto gap = [](int64_t a0, int64_t a1, int64_t b0, int64_t b1) -> int64_t {
        if (a1 <= b0) return b0 - a1;
        if (b1 <= a0) return a0 - b1;
        return 0;
    };
    for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count; ++j) {
            const WsUiItem& a = items[i];
            const WsUiItem& b = items[j];
            const int64_t hg = gap(a.x, (int64_t)a.x + a.w, b.x, (int64_t)b.x + b.w);
            const int64_t vg = gap(a.y, (int64_t)a.y + a.h, b.y, (int64_t)b.y + b.h);
            // Items join when at most 24 apart horizontally and either of one family, at any
            // vertical distance, or at most 4 apart vertically. Links chain: spans 0..20, 40..60
            // and 80..100 of one family form one group, although the outer two are 60 apart.
            if (hg <= 24 && (a.family == b.family || vg <= 4)) {
                const int ri = find(i), rj = find(j);
                if (ri != rj) parent[(size_t)rj] = ri;
            }
        }
    // Only the slots of roots are filled. The bounds need a second pass because roots can still
    // change until the last pair has been joined.
    std::vector<int64_t> lo((size_t)count, INT64_MAX), hi((size_t)count, INT64_MIN);
    for (int i = 0; i < count; ++i) {
        const int r = find(i);
        if (items[i].x < lo[(size_t)r]) lo[(size_t)r] = items[i].x;
        if ((int64_t)items[i].x + items[i].w > hi[(size_t)r])
            hi[(size_t)r] = (int64_t)items[i].x + items[i].w;
    }
    for (int i = 0; i < count; ++i) {
        const int r = find(i);
        items[i].anchor_x = anchor_of(lo[(size_t)r], hi[(size_t)r]);
        items[i].root = r;
    }
}

}  // extern "C"
