/* Camera views and 2D tile-layer column streaming (see ws_views.h). The
 * frame and packet views are computed for every packet; the anchor, layer
 * bracketing, host arena and stream hooks are called only by a 2D title's
 * generated code or mod content. Reads guest memory through the bus and the
 * widescreen configuration of ws.h.
 *
 * Design notes:
 * - A camera view is configured when camera, min, max and active addresses
 *   are all set, and usable when in addition the mode is 2, the picture is
 *   not presented 4:3 and the displayed width is at most 384.
 * - Sampled and layer views are used while their frame is F or F - 1.
 * - left + right + pads equal twice the native-wide offset whenever a camera
 *   or layer view applies. */
#include "runtime/gpu/ws_views.h"

#include <algorithm>

#include "runtime/core/memory.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/ws.h"
#include "runtime/gpu/ws_split.h"

namespace {

// Works out how far the picture reaches past each side of the 4:3 image and has tile streaming
// fill that area. sample() fits one view to the guest camera and level bounds, layer_view()
// adjusts it for a single layer, and the packet functions choose which view the renderer gets. The
// stream hooks turn the same view into extra 16-pixel columns; the first widened cols() or
// startcol() call in a frame also samples the camera and may refill the rings. Begin and end
// brackets share ws_view_layer with the hooks and leave packet ranges for later lookup. Setting a
// host arena turns the hooks' widening off.
constexpr uint32_t kMask29 = 0x1FFFFFFFu;

uint32_t ws_view_min_addr = 0, ws_view_max_addr = 0, ws_view_active_addr = 0;
// While the override flag is set, these two values replace the halfwords at the min and max
// addresses. The camera position and the active byte still come from guest memory.
int32_t ws_view_bounds_override = 0, ws_view_bounds_min = 0, ws_view_bounds_max = 0;
WsView ws_view{};
uint32_t ws_view_frame = 0xFFFFFFFFu;

// Ties a range of packets to the view they are drawn with. While start equals end the range
// matches no packet, which hides the view of an earlier frame until the layer is closed.
struct LayerRecord {
    uint32_t start, end; /* 29-bit packet range, end exclusive */
    uint32_t frame;
    WsView view;
};
LayerRecord ws_view_layers[8];
bool s_layer_used[8];
// Layer whose bracket is open, or -1. The stream hooks use that layer's view in place of the
// frame's.
int32_t ws_view_layer = -1;
uint32_t ws_view_independent_mask = 0;

uint32_t g_bg2d_host_base = 0, g_bg2d_host_size = 0, g_bg2d_host_generation = 0;
uint32_t g_bg2d_layer_base = 0x800971F8u;
uint32_t g_bg2d_ring_base = 0x800A21B8u;
uint32_t g_bg2d_map_size_addr = 0x800CD338u;
uint32_t g_bg2d_layer_stride_addr = 0x8008EC10u;
int32_t g_bg2d_ring_cols = 64;
int32_t g_bg2d_layer_count = 3;
int32_t g_bg2d_layer_struct_stride = 84;
int32_t g_bg2d_packet_cap = 1000;
// Column count last passed to cols(), which refill_walk() takes as the unwidened width.
int32_t g_bg2d_native_cols = 21;
int32_t g_bg2d_parent_links = 1;

int32_t g_qrv6_freshfix = 1;
uint32_t g_qrv6_refill_frame = 0xFFFFFFFFu;
int32_t g_qrv6_refill_cols = 0;
uint32_t g_qrv6_void_generation = 1;
uint32_t s_qrv6_stage_frame = 0xFFFFFFFFu;

// Accepting the previous frame lets packets built in one frame find their view when they execute
// in the next. The unsigned addition keeps this right when the counter wraps: 0xFFFFFFFF counts as
// the frame before 0.
bool recent(uint32_t frame) {
    const uint32_t f = ws_frame();
    return frame == f || frame + 1u == f;
}

bool camera_configured() {
    return ws_view_camera_addr && ws_view_min_addr && ws_view_max_addr && ws_view_active_addr;
}

bool camera_usable() {
    return camera_configured() && ws_mode == 2 && !gpu_ws_present_native_43() && ws_disp_w() <= 384;
}

// The native-wide offset while mode 2 and not vetoed, else 0.
int32_t plain_offset() {
    return ws_mode == 2 && !ws_native_scene_veto() ? ws_nw_configured_offset() : 0;
}

// Neither a host arena nor a camera view, no predicate to ask and no local
// viewport gate to read: every packet's view is the plain one, {offset,
// offset, 0, 0, 0}, whose shift and pads are 0.
bool plain_views() {
    return g_bg2d_host_size == 0 && !camera_configured() && !ws_native_scene_predicate_set() &&
           !ws_local_viewport_cfg;
}

bool widening() {
    return g_bg2d_host_size == 0 && ws_mode == 2 && !ws_present_native() && ws_disp_w() <= 384;
}

// The cast sign-extends the halfword, so scroll positions and bounds may be negative.
int16_t half_at(uint32_t addr) {
    return (int16_t)psx_read_half(addr);
}

uint32_t layer_addr(int i) {
    return g_bg2d_layer_base + (uint32_t)i * (uint32_t)g_bg2d_layer_struct_stride;
}

// Reads the camera once and stores the fitted view with the current frame number. Outside mode 2,
// under a veto or in 4:3 presentation the stored view is all zeros, and it is still stamped as
// fresh.
void sample() {
    int32_t mx, mn;
    if (ws_view_bounds_override) {
        mx = ws_view_bounds_max;
        mn = ws_view_bounds_min;
    } else {
        mx = half_at(ws_view_max_addr);
        mn = half_at(ws_view_min_addr);
    }
    const int32_t cam = half_at(ws_view_camera_addr);
    WsView v{};
    if (ws_mode == 2 && !ws_native_scene_veto() && !gpu_ws_present_native_43()) {
        const int32_t off = ws_nw_configured_offset();
        // Without a positive offset, or with the camera outside its bounds, there is nothing to
        // fit, so both sides get the same offset.
        if (off <= 0 || mx < mn || cam < mn || cam > mx) {
            v = {off, off, 0, 0, 0};
        } else {
            // What one side cannot show is given to the other, and only the rest becomes padding.
            // With offset 50 and bounds 0 to 1000, camera 20 gives left 20, right 80, shift -30.
            // With bounds 0 to 30 and camera 10 it gives left 10, right 20, pads 35 and 35, shift
            // -5.
            const int64_t m = 2 * (int64_t)off, room = (int64_t)cam - mn;
            const int64_t right = std::min<int64_t>((int64_t)mx - cam, m - std::min<int64_t>(off, room));
            const int64_t left = std::min<int64_t>(room, m - right);
            const int64_t spare = m - left - right;
            const int64_t pl = spare / 2;
            v = {(int32_t)left, (int32_t)right, (int32_t)(left + pl - off), (int32_t)pl,
                 (int32_t)(spare - pl)};
        }
        // A zero active byte discards the fitted view, even when the camera lies within its
        // bounds.
        if (psx_read_byte(ws_view_active_addr) == 0) {
            const int32_t o = plain_offset();
            v = {o, o, 0, 0, 0};
        }
    }
    ws_view = v;
    ws_view_frame = ws_frame();
}

// Starts from the frame's view, or the plain one if no recent sample exists, and refits it to the
// layer's own extent. That happens only for layers 0 to 7 with their bit set in the independent
// mask.
WsView layer_view(int layer) {
    const int32_t o = plain_offset();
    WsView v{o, o, 0, 0, 0};
    if (camera_usable() && recent(ws_view_frame)) v = ws_view;
    if (!camera_usable() || layer < 0 || layer > 7 || !(ws_view_independent_mask & (1u << layer))) return v;
    const uint32_t rec = layer_addr(layer);
    // Bit 7 set means the layer has no parent; refill_walk() reads smaller values as a parent's
    // index. A linked layer keeps the view chosen above.
    if (!(psx_read_byte(rec + 82) & 0x80u)) return v;
    const int64_t x = half_at(rec + 10);
    const int64_t first = psx_read_byte(rec + 77), last = psx_read_byte(rec + 78);
    // Bytes 77 and 78 are the first and last 256-pixel blocks, both inclusive, hence the + 1:
    // blocks 2 to 4 cover 512 up to 1280.
    const int64_t lo = first * 256, hi = (last + 1) * 256;
    const int64_t w = ws_disp_w(), off = ws_native_scene_veto() ? 0 : ws_nw_configured_offset();
    const int64_t W = w + 2 * off, span = hi - lo;
    // The layer is narrower than the wide picture, so it is centred between pads, but only when a
    // host arena exists. For one block on a 256-pixel display with offset 43, W is 342; at x = lo
    // both pads are 43 and the shift is 0.
    if (span < W) {
        if (g_bg2d_host_size == 0 || !(first < last + 1)) return v;
        const int64_t pl = (W - span) >> 1;
        v.pad_left = (int32_t)pl;
        v.pad_right = (int32_t)(W - span - pl);
        v.shift = (int32_t)(pl + (x - lo) - off);
        v.left = (int32_t)(x > lo ? x - lo : 0);
        v.right = (int32_t)(x + w < hi ? hi - x - w : 0);
        return v;
    }
    if (lo <= x && x + w <= hi) {
        // Keeps the wanted left reveal but stops it at the layer's start, then raises it if the
        // right side would pass the end. With width 320, offset 50, extent 0 to 512 and incoming
        // shift 0, x = 30 gives left 30, right 70; x = 180 gives left 88, right 12.
        const int64_t L = std::max(std::min<int64_t>((int64_t)v.shift + off, x - lo), W - (hi - x));
        v.left = (int32_t)L;
        v.right = (int32_t)(2 * off - L);
        v.shift = (int32_t)(L - off);
    }
    return v;
}

WsView current_stream_view() {
    if (ws_view_layer >= 0) return layer_view(ws_view_layer);
    WsView v;
    ws_view_current(&v);
    return v;
}

// Rounds up so that a partly revealed column is still streamed: 50 pixels need 4 columns.
int32_t left_cols(const WsView& v) {
    return v.left > 0 ? (v.left + 15) >> 4 : 0;
}

int32_t right_cols(const WsView& v) {
    return (v.right + 15) / 16;
}

int32_t stream_left(int32_t x) {
    // With no widening the guest's own value passes through unchanged, so the hook has no effect
    // on the native picture.
    if (!widening()) return x;
    const WsView v = current_stream_view();
    // Moves the start left by whole columns, 64 pixels for a reveal of 50. The unsigned
    // subtraction avoids signed overflow.
    return v.left > 0 ? (int32_t)((uint32_t)x - (uint32_t)((v.left + 15) & ~15)) : x;
}

int32_t stream_right(int32_t x) {
    if (!widening()) return x;
    return (int32_t)((uint32_t)x + (uint32_t)(right_cols(current_stream_view()) * 16));
}

void refill_walk(bool write, int* compared, int* mismatches);

void start_of_frame() {
    const uint32_t f = ws_frame();
    if (g_qrv6_refill_frame == f) return;
    // Stamped before the conditions below are tested, so a frame that fails them is not tried
    // again.
    g_qrv6_refill_frame = f;
    // Must precede the refill, because refill_walk() takes its column range from the view sampled
    // here.
    if (camera_usable()) sample();
    if (g_bg2d_host_size == 0 && g_qrv6_freshfix && ws_mode == 2 && !gpu_ws_present_native_43() &&
        ws_disp_w() <= 384 && ws_nw_offset() > 0)
        refill_walk(true, nullptr, nullptr);
}

int32_t cols(int32_t n) {
    // Stored before start_of_frame(), whose refill needs this frame's column count.
    g_bg2d_native_cols = n;
    if (!widening()) return n;
    start_of_frame();
    const WsView v = current_stream_view();
    return n + left_cols(v) + right_cols(v);
}

int32_t startcol(int32_t col, int32_t mask) {
    if (!widening()) return col & mask;
    start_of_frame();
    // The mask wraps a negative column to the ring's far end: column 2 less 4 revealed columns
    // under mask 0x3F gives 62. This works only for masks of the form 2^n - 1.
    return (col - left_cols(current_stream_view())) & mask;
}

// Extra columns need extra packets, so the configured cap replaces the caller's once either side
// reveals something.
int undercap(int32_t count, int32_t cap) {
    if (!widening()) return count < cap;
    const WsView v = current_stream_view();
    return (v.left > 0 || v.right > 0) ? count < g_bg2d_packet_cap : count < cap;
}

// One pass over the ring columns of every layer as the refill and the
// validator see them: write the map's tile entries, or compare with them.
void refill_walk(bool write, int* compared, int* mismatches) {
    if (write) g_qrv6_refill_cols = 0;
    const int32_t ring_cols = std::max(g_bg2d_ring_cols, 1);
    const int layers = std::clamp(g_bg2d_layer_count, 0, 64);
    for (int i = 0; i < layers; ++i) {
        const uint32_t rec = layer_addr(i);
        int64_t x = half_at(rec + 10), y = half_at(rec + 14);
        const uint32_t link = psx_read_byte(rec + 82);
        // A linked layer scrolls relative to its parent. Only one level is followed: the parent's
        // own link is not read.
        if (g_bg2d_parent_links && !(link & 0x80u) && (int)link < layers) {
            x += half_at(layer_addr((int)link) + 10);
            y += half_at(layer_addr((int)link) + 14);
        }
        const WsView v = layer_view(i);
        const int64_t first = psx_read_byte(rec + 77), last = psx_read_byte(rec + 78);
        // Writing covers the revealed columns on both sides as well, while comparing stays within
        // the native ones.
        const int64_t k0 = write ? -((v.left + 15) / 16) : 0;
        const int64_t k1 = write ? (int64_t)g_bg2d_native_cols + (v.right + 15) / 16 : g_bg2d_native_cols;
        // Starts one tile row above the scroll position but not above the map's top. When y is
        // below 16 that row is cut off, so one cell fewer is visited.
        const int64_t D0 = std::max<int64_t>(y - 16, 0);
        const int cells = y - 16 < 0 ? 17 : 18;
        // Each layer owns 32 rows of ring_cols halfwords, which is 64 bytes per column.
        const uint32_t ring_layer = g_bg2d_ring_base + (uint32_t)i * (uint32_t)ring_cols * 64u;
        for (int64_t k = k0; k < k1; ++k) {
            const int64_t f = x + 16 * k;
            int64_t col;
            // Left of the map the remainder would be negative, so it is wrapped by hand: x = 40
            // with k = -4 in a 64-column ring gives (2 - 4) + 64 = 62.
            if (f >= 0)
                col = (f % (16 * (int64_t)ring_cols)) / 16;
            else
                col = ((x / 16 + k) % ring_cols + ring_cols) % ring_cols;
            col &= ring_cols - 1;
            auto cell_addr = [&](int c) {
                // The ring is 512 pixels tall, so rows repeat after 32 cells.
                const uint32_t row = (uint32_t)(((D0 & 0x1FF) >> 4) + c) & 31u;
                return ring_layer + row * (uint32_t)ring_cols * 2u + (uint32_t)col * 2u;
            };
            // Nothing exists left of map position 0. The column is cleared so that tiles left
            // there by earlier scrolling do not show, and it is not counted as refilled.
            if (f < 0) {
                if (write)
                    for (int c = 0; c < cells; ++c) psx_host_write_half(cell_addr(c), 0);
                continue;
            }
            // Columns before the layer's first block keep their ring contents, yet they are
            // counted.
            if (f < first * 256) {
                if (write) ++g_qrv6_refill_cols;
                continue;
            }
            int64_t b = f >> 8;
            if (b > last) {
                // If the layer's scroll position is itself past the last block, the ring is left
                // alone. Otherwise the column wraps to the first block: with blocks 2 to 4, block
                // 5 becomes 2.
                if (x >= (last + 1) * 256) {
                    if (write) ++g_qrv6_refill_cols;
                    continue;
                }
                b = b + first - last - 1;
            }
            const uint32_t map_w = psx_read_byte(g_bg2d_map_size_addr);
            const uint32_t map = psx_read_word(0x1F800004u), data = psx_read_word(0x1F800008u);
            const uint32_t stride = psx_read_half(g_bg2d_layer_stride_addr);
            // A zero pointer or width means there is no map to read, so the column keeps its
            // contents.
            if (!map || !data || !map_w) continue;
            for (int c = 0; c < cells; ++c) {
                const int64_t D = D0 + 16 * c;
                // The map holds one byte per 256-pixel block, and each block's tile table has 16
                // by 16 halfwords, or 512 bytes. For f = 600 and D = 300, the block is column 2,
                // row 1, and the entry lies at tile row 2, column 5, byte offset 74.
                const uint32_t block =
                    psx_read_byte(map + (uint32_t)(D >> 8) * map_w + (uint32_t)i * stride + (uint32_t)b);
                const uint32_t tile_row = (uint32_t)(D >> 4) & 15u, tile_col = (uint32_t)(f >> 4) & 15u;
                const uint32_t entry = psx_read_half(data + block * 512u + (tile_row * 16u + tile_col) * 2u);
                if (write) {
                    psx_host_write_half(cell_addr(c), entry);
                } else {
                    if (compared) ++*compared;
                    if (mismatches && psx_read_half(cell_addr(c)) != entry) ++*mismatches;
                }
            }
            if (write) ++g_qrv6_refill_cols;
        }
    }
}

}  // namespace

extern "C" {

uint32_t ws_view_camera_addr = 0;

// Drops everything derived from the former addresses, including the bounds override, so an
// override has to be set after the anchor.
void gpu_ws_set_view_anchor(uint32_t camera, uint32_t min, uint32_t max, uint32_t active) {
    ws_view_camera_addr = camera;
    ws_view_min_addr = min;
    ws_view_max_addr = max;
    ws_view_active_addr = active;
    ws_view_bounds_override = 0;
    ws_view_frame = 0xFFFFFFFFu;
    ws_view = WsView{};
    gr_wide_set_view(0, 0, 0, 0);
}

// Returns whether the override is in force; a max below min turns it off, though both values are
// stored.
int gpu_ws_set_view_bounds_override(int enable, int min, int max) {
    ws_view_bounds_min = min;
    ws_view_bounds_max = max;
    ws_view_bounds_override = enable && max >= min;
    return ws_view_bounds_override;
}

void ws_view_current(WsView* out) {
    if (!out) return;
    if (camera_usable() && recent(ws_view_frame)) {
        *out = ws_view;
        return;
    }
    if (!ws_native_scene_predicate_set() && !ws_local_viewport_cfg) {  // both answers equal
        const int32_t o = plain_offset();
        *out = {o, o, 0, 0, 0};
        return;
    }
    *out = {plain_offset(), plain_offset(), 0, 0, 0};
}

// Returns the slot address of the executing packet if it lies in the host arena, else 0. The
// command word sits 4 bytes into a 32-byte slot: with base 0x100000, source 0x80100024 gives slot
// 0x100020.
int ws_bg2d_host_packet(void) {
    if (g_bg2d_host_size == 0) return 0;
    const uint32_t src = gpu_ws_cmd_source();
    if (src == 0xFFFFFFFFu) return 0;
    const uint32_t slot = (src & kMask29) - 4u;
    const uint32_t o = slot - g_bg2d_host_base;
    // The slot has to begin on a 32-byte step and fit whole. Testing it against the base is needed
    // because the unsigned difference wraps for lower addresses.
    if (slot < g_bg2d_host_base || (o & 31u) || g_bg2d_host_size < 32 || o > g_bg2d_host_size - 32) return 0;
    const uint32_t tag = psx_read_word(slot + 28) & 0x7FFFFFFFu;
    return tag == 0x51524247u || tag == 0x51524248u ? (int)slot : 0;
}

void ws_view_packet_view(WsView* out) {
    if (!out) return;
    // A host packet carries its own view and takes precedence over layer ranges and the frame's
    // view.
    if (const uint32_t slot = (uint32_t)ws_bg2d_host_packet()) {
        const uint32_t tag = psx_read_word(slot + 28) & 0x7FFFFFFFu;
        const uint32_t raw = psx_read_word(slot + 16);
        // The two tags differ in how the shift is stored: one uses the full word, the other only
        // its signed low half.
        const int64_t x = tag == 0x51524248u ? (int64_t)(int16_t)raw : (int64_t)(int32_t)raw;
        const int64_t pl = (int32_t)psx_read_word(slot + 20), pr = (int32_t)psx_read_word(slot + 24);
        const int64_t off = ws_mode == 2 && !gpu_ws_present_native_43() ? ws_nw_configured_offset() : 0;
        // Inverts the formula in sample(), shift = left + pad - offset. With offset 50, shift -30
        // and no pads this gives left 20 and right 80.
        const int64_t left = off + x - pl;
        // The slot's words can hold extreme values, so the sums are made in 64 bits and clamped
        // instead of wrapping.
        auto c32 = [](int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); };
        *out = {c32(left), c32(2 * off - left - pl - pr), c32(x), c32(pl), c32(pr)};
        return;
    }
    if (camera_usable()) {
        const uint32_t src = gpu_ws_cmd_source();
        if (src != 0xFFFFFFFFu) {
            const uint32_t a = src & kMask29;
            // The first matching range wins if ranges overlap, so a lower layer index has
            // priority.
            for (int i = 0; i < 8; ++i) {
                const LayerRecord& l = ws_view_layers[i];
                if (s_layer_used[i] && recent(l.frame) && l.start <= a && a < l.end) {
                    *out = l.view;
                    return;
                }
            }
        }
    }
    ws_view_current(out);
}

int32_t ws_view_packet(void) {
    if (plain_views()) return 0;
    WsView v;
    ws_view_packet_view(&v);
    return v.shift;
}

void ws_view_prework(void) {
    if (ws_mode != 2 || ws_present_native()) return;
    // A view that neither shifts nor pads draws as no view at all; leaving it
    // off lets a renderer copy the unchanged 4:3 centre instead of drawing it.
    if (plain_views()) {
        gr_wide_set_view(0, 0, 0, 0);
        return;
    }
    WsView v;
    ws_view_packet_view(&v);
    const int on = v.shift != 0 || v.pad_left != 0 || v.pad_right != 0;
    gr_wide_set_view(on, v.shift, v.pad_left, v.pad_right);
}

int ws_bg2d_arena_configured(void) {
    return g_bg2d_host_size != 0;
}

uint32_t ws_bg2d_generations(void) {
    return g_bg2d_host_generation;
}

void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, int ring_cols, int layer_count,
                           int layer_struct_stride, int packet_cap) {
    g_bg2d_layer_base = layer_base;
    g_bg2d_ring_base = ring_base;
    g_bg2d_map_size_addr = map_size_addr;
    g_bg2d_layer_stride_addr = layer_stride_addr;
    // The ring index is masked with ring_cols - 1: keep it a power of two.
    g_bg2d_ring_cols = ring_cols > 0 && (ring_cols & (ring_cols - 1)) == 0 ? ring_cols : 64;
    g_bg2d_layer_count = std::clamp(layer_count, 0, 64);
    g_bg2d_layer_struct_stride = layer_struct_stride;
    g_bg2d_packet_cap = packet_cap;
}

int gpu_ws_bg2d_set_parent_links(int on) {
    g_bg2d_parent_links = on != 0;
    return g_bg2d_parent_links;
}

// Size 0 is what marks the arena as off, so a size under 32 or a base off a 32-byte boundary
// stores 0.
uint32_t gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size) {
    g_bg2d_host_base = base & kMask29;
    if (size < 32) {
        g_bg2d_host_size = 0;
        return g_bg2d_host_base;
    }
    g_bg2d_host_size = (g_bg2d_host_base & 31u) == 0 ? size : 0;
    return 0;
}

void gpu_ws_bg2d_begin_view_layer(int index, uint32_t start, uint32_t mask) {
    // Layer 0 opens a new pass over the layers, so the generation advances once per pass, even
    // when no camera view is usable.
    if (g_bg2d_host_size && index == 0) ++g_bg2d_host_generation;
    if (!camera_configured() || !camera_usable()) return;
    // Sampled again for each layer, so a camera moved between layers is picked up.
    sample();
    if (index < 0 || index > 7) return;
    ws_view_layer = index;
    ws_view_independent_mask = mask;
    LayerRecord& l = ws_view_layers[index];
    // The empty range keeps packets from matching this record before its view is known.
    l.start = l.end = start & kMask29;
    l.frame = ws_frame();
    s_layer_used[index] = true;
}

void gpu_ws_bg2d_end_view_layer(int index, uint32_t end) {
    if (!camera_configured() || !camera_usable() || index < 0 || index > 7) return;
    LayerRecord& l = ws_view_layers[index];
    l.end = end & kMask29;
    // Computed on closing, from the layer's scroll position at that moment, and kept for packets
    // that execute later.
    l.view = layer_view(index);
    ws_view_layer = -1;
}

// Returns the display width on success. On 0 the output is left untouched.
int gpu_ws_bg2d_get_view(int index, WsView* out) {
    if (!out || ws_mode != 2 || ws_present_native() || ws_disp_w() > 384) return 0;
    *out = layer_view(index);
    return ws_disp_w();
}

int32_t psx_ws_bg2d_stream_left(int32_t x) {
    return stream_left(x);
}
int32_t psx_ws_bg2d_startx(int32_t x) {
    return stream_left(x);
}
int32_t psx_ws_qrv6_bg_stream_left(int32_t x) {
    return stream_left(x);
}
int32_t psx_ws_qrv6_bg_startx(int32_t x) {
    return stream_left(x);
}
int32_t psx_ws_bg2d_stream_right(int32_t x) {
    return stream_right(x);
}
int32_t psx_ws_qrv6_bg_stream_right(int32_t x) {
    return stream_right(x);
}
int32_t psx_ws_bg2d_cols(int32_t n) {
    return cols(n);
}
int32_t psx_ws_qrv6_bg_cols(int32_t n) {
    return cols(n);
}
int32_t psx_ws_bg2d_startcol(int32_t col, int32_t mask) {
    return startcol(col, mask);
}
int32_t psx_ws_qrv6_bg_startcol(int32_t col) {
    return startcol(col, 0x3F);
}
int psx_ws_bg2d_undercap(int32_t count, int32_t cap) {
    return undercap(count, cap);
}
int psx_ws_qrv6_bg_undercap(int32_t count) {
    return undercap(count, 1000);
}

// Runs at most once per frame, however often the guest calls it. The void generation advances even
// with a host arena, but the margins are then not cleared.
void psx_ws_qrv6_bg_stage_init(void) {
    if (!ws_clear_reveal || ws_mode != 2) return;
    const uint32_t f = ws_frame();
    if (s_qrv6_stage_frame == f) return;
    s_qrv6_stage_frame = f;
    ++g_qrv6_void_generation;
    if (g_bg2d_host_size) return;
    uint32_t bases[4] = {};
    const int n = std::clamp((int)gpu_ws_fb_bases(bases), 0, 4);
    for (int i = 0; i < n; ++i) gr_wide_clear_margins((int)bases[i], 0, 512, 0, 3);
}

int32_t psx_ws_qrv6_bg_bufbase(int32_t x) {
    return x;
}

// Refills on demand, outside the once-per-frame guard, so it can run several times in a frame. It
// does not sample the camera first.
void psx_ws_qrv6_bg_refill_all(void) {
    if (g_bg2d_host_size || !g_qrv6_freshfix || ws_mode != 2 || ws_present_native() || ws_disp_w() > 384 ||
        ws_nw_configured_offset() <= 0)
        return;
    refill_walk(true, nullptr, nullptr);
}

int gpu_ws_qrv6_set_freshfix(int on) {
    g_qrv6_freshfix = on != 0;
    return g_qrv6_freshfix;
}
int gpu_ws_qrv6_freshfix_get(void) {
    return g_qrv6_freshfix;
}
int gpu_ws_qrv6_refill_cols(void) {
    return g_qrv6_refill_cols;
}

// Returns the number of ring cells compared. Columns outside the map or the layer's blocks are
// skipped, so 0 can mean that nothing was comparable.
int gpu_ws_qrv6_validate(int* mismatches) {
    int compared = 0, bad = 0;
    refill_walk(false, &compared, &bad);
    if (mismatches) *mismatches = bad;
    return compared;
}

void ws_bg_phase_note(uint8_t op) {
    const uint32_t f = ws_frame();
    // The first opcode of a new frame clears the flag. Once set, it holds for the rest of that
    // frame.
    if ((uint32_t)s_bg_phase_frame != f) {
        s_bg_phase_frame = (int32_t)f;
        s_bg_phase_over = 0;
    }
    if (op >= 0x30 && op <= 0x3F) {
        s_bg_phase_over = 1;
        ws_last_3d_stamp = (int32_t)f;
    }
}

}  // extern "C"
