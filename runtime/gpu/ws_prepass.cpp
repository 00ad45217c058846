// Linked-list prepass, UI census and widescreen diagnostics. Before the DMA
// controller walks a GPU ordering table, the prepass walks it in guest
// memory, records every node with a hash of its words, collects the
// axis-aligned screen-space primitives of the frontmost entries as UI items
// and groups them; while the real transfer runs every node is compared with
// the record, and any difference drops the prepass for the rest of it.
// Also the census ring, WsDebugInfo and the two JSON emitters.
//
// Design notes:
// - Guest-built lists are untrusted: 8192 nodes end the walk (a looping
//   list included), 2048 items stop collection, commands never run past
//   their node.
// - The census ring (48 MiB) exists only after gpu_ws_census_set(1).
// - The words of the nodes (in a pool allocated on first use) and of the
//   items are kept beside the prepass. Equal words hash equally, so the
//   checks during the transfer compare words and hash only on a difference;
//   a node's hash is made when first needed (a difference, a checkpoint),
//   an item's when it is kept. Without a pool slot the hash is made at once.
// - The JSON emitters never write past their buffer, always terminate it and
//   close every bracket they open; they answer the length written.
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/core/bus_deps.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_mod_memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/ws.h"
#include "runtime/gpu/ws_aspect_cone.h"
#include "runtime/gpu/ws_views.h"
#include "runtime/gpu/ws_interp_sites.h"
#include "runtime/gpu/ws_split.h"

extern "C" {
// Records a GPU linked list before its transfer and picks out the screen-space items in front.
// gpu_ws_prepass_linked_list fills P through scan_node and classify, then finish_prepass keeps the
// frontmost items, packs them to the start of the array and sets their anchors. During the
// transfer the two validators look nodes up by key, and a mismatch goes to ws_ui_prepass_drop,
// which empties the record. The sorted indexes are reused while ws_ui_prepass_gen and the count
// stay the same, so code that changes nodes or items must raise the generation. Rank 0xFFFF stands
// for none throughout.
uint16_t gp0_ot_rank = 0xFFFF;
int32_t ws_auto_ui_dense = 0;
uint16_t ws_ui_prepass_rank = 0xFFFF;
// Starts at 1 while the generations of the sorted indexes start at 0, so the first lookup has to
// build its index.
uint32_t ws_ui_prepass_gen = 1;
int32_t ws_ui_prepass_count = 0, ws_ui_prepass_node_count = 0;
// Indexed by the reason given to ws_ui_prepass_drop, which counts 1 to 5; slot 0 stays unused.
uint32_t ws_ui_stale_why[6];
uint32_t ws_ui_stale_addr = 0;
uint32_t ws_ui_reject[9];
}

namespace {

constexpr int kMaxNodes = 8192, kMaxItems = 2048;
// Must stay a power of two, because ring positions are taken with a mask of kCensusRecords - 1.
constexpr uint32_t kCensusRecords = 2097152;
// Stored for a node without words. It has to equal ws_word_hash of zero words, because the node
// validator compares the two when an empty node reaches it.
constexpr uint64_t kEmptyHash = 0x44BD2BD473CCF799ull;

// ws_ui_reject order.
enum {
    // psx_ws_ui_groups_json prints the counters by slot number, so a value inserted in the middle
    // would put counts under wrong names. The last two, kRejBacking and kRejEnclosed, count items
    // that were kept.
    kRejOpcode,
    kRejNotAxis,
    kRejDegenerate,
    kRejTooBig,
    kRejCap,
    kRejRank,
    kRejStale,
    kRejBacking,
    kRejEnclosed
};

// header is the whole first word, link address included, so a relinked node is noticed as well as
// a resized one. hash may still be pending; read it through node_hash.
struct Node {
    uint32_t key;
    uint32_t header;
    uint32_t count;
    uint64_t hash;
};

// One of the first eight items that finish_prepass discarded, held for the JSON report.
struct RankDrop {
    int32_t x, y, w, h;
    uint16_t rank;
    uint8_t opcode;
};

struct Prepass {
    Node nodes[kMaxNodes];
    WsUiItem items[kMaxItems];
    uint16_t order[kMaxNodes];
    RankDrop rankdrop[8];
    int32_t rankdrop_count;
};
Prepass P;

// Room for 65536 words in one prepass. A node that no longer fits is hashed at once, so running
// out costs time but loses no check.
constexpr uint32_t kPoolWords = 1u << 16;
uint32_t* s_pool;               // node words, allocated on the first prepass
uint32_t s_pool_used;           // words taken by the current prepass
bool s_pool_valid;              // the pool and the flags below belong to P.nodes
int32_t s_node_off[kMaxNodes];  // pool offset of a node's words, -1 = none
bool s_node_lazy[kMaxNodes];    // hash not made yet (its words are pooled)
// Twelve words hold the longest command classify keeps, a shaded textured quad. Row i belongs to
// P.items[i], so whoever moves an item must move its row too.
uint32_t s_item_words[kMaxItems][12];
bool s_item_words_valid;  // s_item_words belong to P.items
uint32_t ws_ui_prepass_order_gen;
int32_t ws_ui_prepass_order_count = -1;
// Item indices sorted by packet key, rebuilt like the node order.
uint16_t s_item_order[kMaxItems];
uint32_t s_item_order_gen;
int32_t s_item_order_count = -1;
// Built with the item order: bit (key >> 2) & 4095 of every item key, so
// that most packets (world geometry) are turned away without the search.
uint64_t s_item_key_marks[64];

#pragma pack(push, 1)
struct CensusRecord {
    uint32_t frame;
    uint32_t source;
    int16_t cam_x, cam_y;
    int16_t x, y;
    int16_t x_min, x_max;
    int16_t base_x;
    uint8_t opcode;
    uint8_t tagged;
};
#pragma pack(pop)
static_assert(sizeof(CensusRecord) == 24, "census record");

int ws_census_on = 0;
CensusRecord* ws_census;
// Counts every record ever written and is not wrapped; the low bits give the position in the ring.
uint64_t ws_census_seq;

int32_t visible_height() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.height ? (int32_t)info.height : 240;
}

int32_t sx11(uint32_t w) {
    return (int32_t)(w << 21) >> 21;
}
int32_t sy11(uint32_t w) {
    return (int32_t)(w << 5) >> 21;
}

// Ties are broken by index, which fixes the order of equal keys whatever qsort does, and makes the
// lookup return the earliest item.
int cmp_item_order(const void* a, const void* b) {
    const uint16_t ia = *(const uint16_t*)a, ib = *(const uint16_t*)b;
    const uint32_t ka = P.items[ia].key, kb = P.items[ib].key;
    if (ka != kb) return ka < kb ? -1 : 1;
    return ia < ib ? -1 : (ia > ib ? 1 : 0);
}

int cmp_order(const void* a, const void* b) {
    const uint16_t ia = *(const uint16_t*)a, ib = *(const uint16_t*)b;
    const uint32_t ka = P.nodes[ia].key, kb = P.nodes[ib].key;
    if (ka != kb) return ka < kb ? -1 : 1;
    return ia < ib ? -1 : (ia > ib ? 1 : 0);
}

// Resets the counts but leaves the arrays as they are, so entries past the counts are stale. The
// generation is left to the caller.
void empty_prepass() {
    ws_ui_prepass_count = 0;
    ws_ui_prepass_node_count = 0;
    ws_ui_prepass_rank = 0xFFFF;
    ws_auto_ui_dense = 0;
}

bool record_node(uint32_t key, uint32_t header, uint32_t count, uint64_t hash) {
    if (ws_ui_prepass_node_count >= kMaxNodes) return false;
    P.nodes[ws_ui_prepass_node_count++] = Node{key, header, count, hash};
    ws_ui_prepass_gen += 1;
    return true;
}

uint32_t family_of(uint8_t op, const uint32_t* w, int32_t y, int32_t h) {
    const int32_t c = y + h / 2;
    const uint32_t band = c >= 0 ? (uint32_t)((c / 24) << 3) & 0xFF : 0;
    if (op >= 0x60) {
        if (c < 0) return 1;
        uint32_t f = band ^ ((w[2] >> 16) * 0x9E3779B1u);
        f ^= 2;
        return f ? f : 1;
    }
    if (!(op & 4)) return c < 0 ? 1 : (band ^ 1);
    if (c < 0) return 1;
    const bool shaded = (op & 0x10) != 0;
    // The texture page sits in the second vertex's texture word, which is word 4 of a flat polygon
    // and word 5 of a shaded one, where a colour word comes in between.
    const uint32_t clut = w[2] >> 16, page = w[shaded ? 5 : 4] >> 16;
    uint32_t f = band ^ ((page << 11) & 0xFF800u) ^ (clut * 0x9E3779B1u);
    f ^= 1;
    return f ? f : 1;
}

// State carried from node to node, since draw-area commands and the rank stay in effect until
// something changes them.
struct Walk {
    int32_t area_left, area_right;
    uint16_t rank;
    uint16_t ui_rank;
    // The displayed area and visible height, taken once for the walk when
    // asking for them reads no guest memory (no local viewport).
    bool area_fixed;
    int32_t disp_x, disp_w, height;
};

// One command of a node at guest address `addr`; 1 item made or dropped.
void classify(Walk& wk, uint8_t op, const uint32_t* w, uint32_t count, uint32_t addr) {
    // A full table stops collection, but the walk goes on, so that later nodes are still recorded
    // for the validators.
    if (ws_ui_prepass_count >= kMaxItems) {
        ws_ui_reject[kRejCap] += 1;
        return;
    }
    int32_t x = 0, y = 0, iw = 0, ih = 0;
    bool not_axis = false;
    if (op >= 0x60) {
        x = sx11(w[1]);
        y = sy11(w[1]);
        const int sz = (op >> 3) & 3;
        if (sz) {
            iw = ih = sz == 1 ? 1 : (sz == 2 ? 8 : 16);
        } else if (!(op & 4)) {
            // Oversized fields saturate here instead of wrapping: a width of 0x400 becomes 1023
            // and not 0, so it is not taken for an empty rectangle.
            iw = (w[2] & 0xFC00) ? 1023 : (int32_t)(w[2] & 0x3FF);
            ih = (w[2] >> 16) >= 512 ? 511 : (int32_t)(w[2] >> 16);
        } else {
            iw = (int32_t)(w[3] & 0x3FF);
            ih = (int32_t)((w[3] >> 16) & 0x1FF);
        }
        if (iw == 0 || ih == 0) {
            ws_ui_reject[kRejDegenerate] += 1;
            return;
        }
    } else if (op >= 0x40) {
        ws_ui_reject[kRejOpcode] += 1;
        return;
    } else {
        const bool quad = (op & 8) != 0, textured = (op & 4) != 0, shaded = (op & 0x10) != 0;
        // Words from one vertex to the next: the position, plus one for a texture word and one for
        // a colour. A flat textured quad has its positions at words 1, 3, 5 and 7, a shaded
        // textured one at 1, 4, 7 and 10.
        const int stride = (textured ? 2 : 1) + (shaded ? 1 : 0);
        const int n = quad ? 4 : 3;
        int32_t vx[4], vy[4];
        for (int k = 0; k < n; ++k) {
            vx[k] = sx11(w[1 + k * stride]);
            vy[k] = sy11(w[1 + k * stride]);
        }
        int32_t x0 = vx[0], x1 = vx[0], y0 = vy[0], y1 = vy[0];
        for (int k = 1; k < n; ++k) {
            if (vx[k] < x0) x0 = vx[k];
            if (vx[k] > x1) x1 = vx[k];
            if (vy[k] < y0) y0 = vy[k];
            if (vy[k] > y1) y1 = vy[k];
        }
        x = x0, y = y0, iw = x1 - x0, ih = y1 - y0;
        // Triangles and slanted quads still become items, marked not_axis. finish_prepass keeps
        // one only if retained items on the same rank surround it. The counter rises for quads
        // alone.
        if (!quad || !ws_axis_aligned_quad(vx, vy)) {
            not_axis = true;
            if (quad) ws_ui_reject[kRejNotAxis] += 1;
        }
    }
    const int32_t dx = wk.area_fixed ? wk.disp_x : ws_disp_x();
    const int32_t W = wk.area_fixed ? wk.disp_w : ws_disp_w();
    const int32_t V = wk.area_fixed ? wk.height : visible_height();
    // Rejects what looks like a backdrop: a primitive that spans the display to within W / 64 on
    // both sides, or is over half as wide and over a quarter as high. At 320x240 that is 5 pixels,
    // 160 and 60.
    if ((x <= dx + W / 64 && (int64_t)x + iw >= (int64_t)dx + W - W / 64) || (iw > W / 2 && ih > V / 4)) {
        ws_ui_reject[kRejTooBig] += 1;
        return;
    }
    WsUiItem& it = P.items[ws_ui_prepass_count];
    it = WsUiItem{};
    it.family = family_of(op, w, y, ih);
    it.x = x - dx;
    it.w = iw;
    it.y = y;
    it.h = ih;
    it.root = ws_ui_prepass_count;
    // The key comes from the command's own address and not the node's, so several commands in one
    // node can be found separately.
    it.key = psx_gpu_packet_key(addr);
    // Stored signed but cast back to uint16_t wherever ranks are compared, so ranks above 32767
    // keep their order.
    it.rank = (int16_t)wk.rank;
    it.y2 = y;
    it.h2 = ih;
    it.opcode = op;
    it.full_width = wk.area_right - wk.area_left + 1 >= W ? 1 : 0;
    it.not_axis = not_axis ? 1 : 0;
    it.count = count;
    it.hash = 0;  // made in finish_prepass for the items kept
    // A whole row at once (a constant-size copy): the node buffer is 12
    // words longer than any node, and the words past count are never read.
    memcpy(s_item_words[ws_ui_prepass_count], w, sizeof s_item_words[0]);
    ws_ui_prepass_count += 1;
}

void scan_node(Walk& wk, const uint32_t* words, uint32_t n, uint32_t node_addr) {
    uint32_t i = 0;
    while (i < n) {
        const uint8_t op = (uint8_t)(words[i] >> 24);
        const int32_t size = gpu_gp0_command_word_count(op);
        // Stops at a command of unknown length or one that would run past the node, and at image
        // uploads (0xA0 to 0xBF), whose following words are pixels and not commands.
        if (size < 1 || i + (uint32_t)size > n || (op >= 0xA0 && op <= 0xBF)) return;
        const uint32_t* w = words + i;
        if (op == 0xE3) wk.area_left = (int32_t)(w[0] & 0x3FF);
        if (op == 0xE4) wk.area_right = (int32_t)(w[0] & 0x3FF);
        // The rank is 0xFFFF until the first empty node has been passed, so primitives before it
        // are not collected. ui_rank ends as the highest rank that held a drawing command.
        if (op >= 0x20 && op <= 0x7F && wk.rank != 0xFFFF) {
            if (wk.ui_rank == 0xFFFF || wk.rank > wk.ui_rank) wk.ui_rank = wk.rank;
            // The command's guest address: 4 bytes for the node header and 4 for each word before
            // it.
            classify(wk, op, w, (uint32_t)size, node_addr + 4 + 4 * i);
        }
        i += (uint32_t)size;
    }
}

bool encloses(const WsUiItem& o, const WsUiItem& in) {
    return o.x <= in.x && (int64_t)o.x + o.w >= (int64_t)in.x + in.w && o.y <= in.y &&
           (int64_t)o.y + o.h >= (int64_t)in.y + in.h;
}

// Lines between two items, 0 when they touch or overlap. An item at y 10 with height 8 and one at
// y 20 are 2 apart.
int64_t vgap(const WsUiItem& a, const WsUiItem& b) {
    if ((int64_t)a.y + a.h <= b.y) return (int64_t)b.y - ((int64_t)a.y + a.h);
    if ((int64_t)b.y + b.h <= a.y) return (int64_t)a.y - ((int64_t)b.y + b.h);
    return 0;
}

// Touching sides do not count as overlap: x 0 with w 10 and x 10 give false.
bool hoverlap(const WsUiItem& a, const WsUiItem& b) {
    return a.x < (int64_t)b.x + b.w && b.x < (int64_t)a.x + a.w;
}

// Works in a fixed order: seed with rank U, add backing items from the next rank below, add
// enclosed slanted parts, pack the kept items, then group and anchor them. The later steps use the
// packed indices, so nothing may be kept after the packing.
void finish_prepass(uint16_t U) {
    const int n = ws_ui_prepass_count;
    if (n == 0) return;
    if (U == 0xFFFF) {
        ws_ui_reject[kRejRank] = (uint32_t)n;
        ws_ui_prepass_count = 0;
        return;
    }
    ws_ui_prepass_rank = U;
    const int32_t W = ws_disp_w();
    const int32_t V = visible_height();
    const int32_t vq = V ? V / 4 : 60;
    static uint8_t keep[kMaxItems];
    static int32_t kept_list[kMaxItems];  // retained indices, for the pair tests below
    int32_t nkept = 0;
    memset(keep, 0, sizeof keep);
    int32_t prank = -1;
    for (int i = 0; i < n; ++i) {
        const WsUiItem& it = P.items[i];
        // The seeds are the axis-aligned items on the frontmost rank. The backing and enclosure
        // tests below measure against this list.
        if ((uint16_t)it.rank == U && !it.not_axis) {
            keep[i] = 1;
            kept_list[nkept++] = i;
        }
        // Finds the highest rank below U that has an axis-aligned item. Ranks further back are
        // never considered as backing.
        if (!it.not_axis && (uint16_t)it.rank < U && (uint16_t)it.rank > prank) prank = (uint16_t)it.rank;
    }
    if (prank >= 0) {
        // Rows spanned by the retained items: a candidate 5 or more lines
        // away from all of them is neither near one nor encloses one.
        int64_t rows_lo = INT64_MAX, rows_hi = INT64_MIN;
        auto span_rows = [&](const WsUiItem& r) {
            if (r.y < rows_lo) rows_lo = r.y;
            if ((int64_t)r.y + r.h > rows_hi) rows_hi = (int64_t)r.y + r.h;
        };
        for (int32_t k = 0; k < nkept; ++k) span_rows(P.items[kept_list[k]]);
        bool added = true;
        // Repeats because an item just kept may be the neighbour that lets another qualify. It
        // ends because every further pass needs at least one new item from a finite table.
        while (added) {
            added = false;
            for (int i = 0; i < n; ++i) {
                const WsUiItem& c = P.items[i];
                if (keep[i] || c.not_axis || (uint16_t)c.rank != (uint16_t)prank) continue;
                if ((int64_t)c.y + c.h + 5 <= rows_lo || (int64_t)c.y >= rows_hi + 5) continue;
                const uint8_t op = c.opcode;
                // Untextured quads and variable-size rectangles can be panels behind text. A panel
                // wider than a quarter of the display must enclose a retained item; a narrower one
                // may also qualify by being small and near, which is the sole way for other
                // primitives.
                const bool panel =
                    (op >= 0x28 && op <= 0x2B) || (op >= 0x38 && op <= 0x3B) || (op >= 0x60 && op <= 0x63);
                const bool small = c.w <= W / 4 && c.h <= vq;
                bool take = false;
                for (int32_t k = 0; k < nkept && !take; ++k) {
                    const int j = kept_list[k];
                    const WsUiItem& r = P.items[j];
                    const bool near = hoverlap(c, r) && vgap(c, r) < 5;
                    if (panel && c.w > W / 4)
                        take = encloses(c, r);
                    else if (panel)
                        take = encloses(c, r) || (small && near);
                    else
                        take = small && near;
                }
                if (take) {
                    keep[i] = 1;
                    kept_list[nkept++] = i;
                    span_rows(c);
                    ws_ui_reject[kRejBacking] += 1;
                    added = true;
                }
            }
        }
    }
    for (int i = 0; i < n; ++i) {
        const WsUiItem& c = P.items[i];
        // A slanted part of rank U is kept when the combined box of the retained items it overlaps
        // contains it. With no overlap the box stays reversed and the test fails. Parts kept here
        // are not added to kept_list, so they cannot vouch for others.
        if (!c.not_axis || (uint16_t)c.rank != U) continue;
        int64_t x0 = INT64_MAX, x1 = INT64_MIN, y0 = INT64_MAX, y1 = INT64_MIN;
        for (int32_t k = 0; k < nkept; ++k) {
            const WsUiItem& r = P.items[kept_list[k]];
            if (r.not_axis || !hoverlap(c, r) || vgap(c, r) > 0) continue;
            if (r.x < x0) x0 = r.x;
            if ((int64_t)r.x + r.w > x1) x1 = (int64_t)r.x + r.w;
            if (r.y < y0) y0 = r.y;
            if ((int64_t)r.y + r.h > y1) y1 = (int64_t)r.y + r.h;
        }
        if (x0 <= c.x && (int64_t)c.x + c.w <= x1 && y0 <= c.y && (int64_t)c.y + c.h <= y1) {
            keep[i] = 1;
            ws_ui_reject[kRejEnclosed] += 1;
        }
    }
    int kept = 0, dropped = 0;
    P.rankdrop_count = 0;
    for (int i = 0; i < n; ++i) {
        if (keep[i]) {
            // Packing in place works because kept never exceeds i, so no item is overwritten
            // before it has been read. The word row moves along with its item.
            if (kept != i) {
                P.items[kept] = P.items[i];
                memcpy(s_item_words[kept], s_item_words[i], sizeof s_item_words[0]);
            }
            // The old root index is meaningless after packing, so each item starts again as its
            // own group.
            P.items[kept].root = kept;
            P.items[kept].hash = ws_word_hash(s_item_words[kept], P.items[kept].count);
            ++kept;
            continue;
        }
        if (P.rankdrop_count < 8) {
            const WsUiItem& d = P.items[i];
            P.rankdrop[P.rankdrop_count++] = RankDrop{d.x, d.y, d.w, d.h, (uint16_t)d.rank, d.opcode};
        }
        ++dropped;
    }
    ws_ui_reject[kRejRank] = (uint32_t)dropped;
    ws_ui_prepass_count = kept;
    s_item_words_valid = true;
    // Dense needs at least 32 kept items and no configured game mode. With a native local viewport
    // and a split seen, it is also off while the viewport gate passes.
    if (kept < 32) {
        ws_auto_ui_dense = 0;
        if (kept == 0) return;
    } else if (ws_gte_game_mode_cfg) {
        ws_auto_ui_dense = 0;
    } else if (!ws_local_viewport_configured()) {
        ws_auto_ui_dense = 1;
    } else if (ws_local_viewport_native_cfg() && ws_split_seen()) {
        ws_auto_ui_dense = ws_local_viewport_gate_passes() ? 0 : 1;
    } else {
        ws_auto_ui_dense = 1;
    }
    // Has to run before the loops below, which read each item's root and anchor_x as the grouping
    // left them.
    ws_ui_group_assign(P.items, kept, W, ws_auto_ui_dense, ws_auto_ui_in_place);
    const int32_t dx = ws_disp_x();
    static int32_t top[kMaxItems], bottom[kMaxItems];
    for (int i = 0; i < kept; ++i) top[i] = INT32_MAX, bottom[i] = INT32_MIN;
    for (int i = 0; i < kept; ++i) {
        const int r = P.items[i].root;
        // Collects the vertical extent of each group in the slot of its root item; the other slots
        // keep their reversed extremes.
        if (P.items[i].y < top[r]) top[r] = P.items[i].y;
        if (P.items[i].y + P.items[i].h > bottom[r]) bottom[r] = P.items[i].y + P.items[i].h;
    }
    const int32_t half_v = V ? V / 2 : 120;
    const bool split_shared =
        ws_local_viewport_configured() && ws_mode != 2 && ws_split_seen() && ws_local_viewport_gate_passes();
    static int32_t gmin[kMaxItems], gmax[kMaxItems];
    static uint8_t gfull[kMaxItems];
    // Collects each group's horizontal extent the same way, and clears gfull for a group as soon
    // as one member was drawn under a draw area narrower than the display.
    if (split_shared) {
        for (int i = 0; i < kept; ++i) gmin[i] = INT32_MAX, gmax[i] = INT32_MIN, gfull[i] = 1;
        for (int i = 0; i < kept; ++i) {
            const int r = P.items[i].root;
            if (P.items[i].x < gmin[r]) gmin[r] = P.items[i].x;
            if (P.items[i].x + P.items[i].w > gmax[r]) gmax[r] = P.items[i].x + P.items[i].w;
            if (!P.items[i].full_width) gfull[r] = 0;
        }
    }
    for (int i = 0; i < kept; ++i) {
        WsUiItem& it = P.items[i];
        const int r = it.root;
        // A group whose middle is above half height is anchored by its top edge, any other by its
        // bottom. With 240 lines, rows 10 to 30 anchor at 10 and rows 200 to 230 at 230.
        it.anchor_y = ((int64_t)top[r] + bottom[r]) / 2 < half_v ? top[r] : bottom[r];
        // Item positions were stored relative to the display, so its left edge is added back to
        // return to packet coordinates.
        it.anchor_x = dx + it.anchor_x;
        // A group that crosses the middle of a split screen belongs to both halves. At width 320 a
        // group from 100 to 220 crosses 160, so its members up to 160 wide and 60 high are
        // anchored at the centre.
        if (split_shared && gmin[r] < W / 2 && W / 2 < gmax[r] && it.w <= W / 2 && it.h <= (V ? V / 4 : 60) &&
            gfull[r]) {
            it.shared = 1;
            it.anchor_x = dx + W / 2;
        }
    }
}

// The node's word hash, made from its pooled words when still pending.
uint64_t node_hash(const Node* nd) {
    // The index is taken from the pointer, so nd must point into P.nodes.
    const int32_t i = (int32_t)(nd - P.nodes);
    if (s_pool_valid && s_node_lazy[i]) {
        P.nodes[i].hash = ws_word_hash(s_pool + s_node_off[i], P.nodes[i].count);
        s_node_lazy[i] = false;
    }
    return P.nodes[i].hash;
}

// Records a node with words: its words go to the pool when they fit, else
// its hash is made now.
void record_words_node(uint32_t key, uint32_t header, const uint32_t* words, uint32_t n) {
    // Read before record_node raises the count, because the offset and flag below belong to the
    // slot it is about to fill.
    const int32_t i = ws_ui_prepass_node_count;
    if (s_pool && s_pool_valid && s_pool_used + n <= kPoolWords) {
        // The 0 is only a placeholder for the hash. s_node_lazy marks it as such, and node_hash
        // replaces it when it is first asked for.
        if (!record_node(key, header, n, 0)) return;
        memcpy(s_pool + s_pool_used, words, sizeof(uint32_t) * n);
        s_node_off[i] = (int32_t)s_pool_used;
        s_node_lazy[i] = true;
        s_pool_used += n;
        return;
    }
    if (!record_node(key, header, n, ws_word_hash(words, n))) return;
    s_node_off[i] = -1;
    s_node_lazy[i] = false;
}

void record_empty_node(uint32_t key, uint32_t header) {
    const int32_t i = ws_ui_prepass_node_count;
    if (!record_node(key, header, 0, kEmptyHash)) return;
    s_node_off[i] = -1;
    s_node_lazy[i] = false;
}

// Sorts an index on the first lookup after a change and then does a binary search for the lowest
// entry with the key. If a key was recorded twice, the node recorded first is returned.
const Node* find_node(uint32_t key) {
    const int32_t n = ws_ui_prepass_node_count;
    if (ws_ui_prepass_order_gen != ws_ui_prepass_gen || ws_ui_prepass_order_count != n) {
        for (int32_t i = 0; i < n; ++i) P.order[i] = (uint16_t)i;
        qsort(P.order, (size_t)n, sizeof P.order[0], cmp_order);
        ws_ui_prepass_order_gen = ws_ui_prepass_gen;
        ws_ui_prepass_order_count = n;
    }
    int32_t lo = 0, hi = n;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (P.nodes[P.order[mid]].key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < n && P.nodes[P.order[lo]].key == key ? &P.nodes[P.order[lo]] : nullptr;
}

// Bounded appends into a caller's buffer: never past size, always terminated.
struct Out {
    char* buf;
    size_t size;
    size_t used;
    bool full;
    // Once a piece does not fit, full stays set and later pieces are ignored, so the text never
    // has a hole in the middle.
    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (full || size == 0) return;
        va_list ap;
        va_start(ap, fmt);
        const int n = vsnprintf(buf + used, size - used, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length it needed. A length equal to the space left is already too
        // long, because the terminator needs a byte.
        if (n < 0 || (size_t)n >= size - used) {
            buf[used] = 0;  // drop the cut piece
            full = true;
            return;
        }
        used += (size_t)n;
    }
    size_t left() const { return size > used ? size - used : 0; }
};

// Refuses separators, control characters, "." and "..", so a dump name cannot lead out of the
// chosen directory. The limit of 199 bytes leaves room for the temporary suffix.
bool plain_file_name(const char* name) {
    if (!name || !*name) return false;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\' || (unsigned char)*p < 0x20) return false;
    return strlen(name) < 200;
}

}  // namespace

extern "C" {

int ws_ui_prepass_item_matches(const WsUiItem* item, const uint32_t* words, uint32_t count) {
    if (!item || item->count != count) return 0;
    // The index is meaningful only for an item that lies inside P.items. If the stored words are
    // not valid, as after a checkpoint restore, or differ, the hashes decide.
    const ptrdiff_t i = item - P.items;
    if (s_item_words_valid && i >= 0 && i < ws_ui_prepass_count && count <= 12 &&
        memcmp(s_item_words[i], words, sizeof(uint32_t) * count) == 0)
        return 1;
    return item->hash == ws_word_hash(words, count) ? 1 : 0;
}

// Also zeroes the candidate and transform counters, which ws_ui_prepass_drop leaves running.
void ws_ui_prepass_reset(void) {
    ws_ui_prepass_count = 0;
    ws_ui_prepass_node_count = 0;
    ws_auto_ui_dense = 0;
    ws_ui_prepass_gen += 1;
    ws_ui_prepass_rank = 0xFFFF;
    ws_auto_ui_candidate_count = 0;
    ws_auto_ui_transform_count = 0;
}

// The validators pass 2 for a node that was not recorded, 3 for a changed header, 4 for a changed
// word count and 5 for changed words. With the item count at 0 afterwards, they return at once for
// the rest of the list.
void ws_ui_prepass_drop(int reason, uint32_t key) {
    ws_ui_prepass_gen += 1;
    if (reason >= 1 && reason <= 5) ws_ui_stale_why[reason] += 1;
    ws_ui_reject[kRejStale] += 1;
    ws_ui_stale_addr = key;
    empty_prepass();
}

const WsUiItem* ws_ui_prepass_find_item(uint32_t key) {
    const int32_t n = ws_ui_prepass_count;
    if (n <= 0) return nullptr;
    if (s_item_order_gen != ws_ui_prepass_gen || s_item_order_count != n) {
        for (int32_t i = 0; i < n; ++i) s_item_order[i] = (uint16_t)i;
        qsort(s_item_order, (size_t)n, sizeof s_item_order[0], cmp_item_order);
        s_item_order_gen = ws_ui_prepass_gen;
        s_item_order_count = n;
        memset(s_item_key_marks, 0, sizeof s_item_key_marks);
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t b = (P.items[i].key >> 2) & 4095;
            s_item_key_marks[b >> 6] |= 1ull << (b & 63);
        }
    }
    // Keys a multiple of 16384 apart share a mark, so a set bit only means the search is worth
    // doing, while a clear bit proves that the key is absent.
    const uint32_t b = (key >> 2) & 4095;
    if (!(s_item_key_marks[b >> 6] >> (b & 63) & 1)) return nullptr;
    int32_t lo = 0, hi = n;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (P.items[s_item_order[mid]].key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < n && P.items[s_item_order[lo]].key == key ? &P.items[s_item_order[lo]] : nullptr;
}

// The pointer leads straight into the live table: entries past the count are stale, and the next
// prepass overwrites the rest.
const WsUiItem* ws_ui_prepass_items(int32_t* count) {
    if (count) *count = ws_ui_prepass_count;
    return P.items;
}

void gpu_ws_begin_linked_list(void) {
    gp0_ot_rank = 0xFFFF;
}
void gpu_ws_end_linked_list(void) {
    gp0_ot_rank = 0xFFFF;
}
void gpu_ws_restore_linked_list_rank(int32_t rank) {
    gp0_ot_rank = (uint16_t)rank;
}
void gpu_ws_note_linked_list_node(uint32_t word_count) {
    // The rank wraps from 0xFFFF to 0 at the first empty node, exactly as wk.rank does in the
    // prepass, so the ranks of both walks agree.
    if (word_count == 0) gp0_ot_rank = (uint16_t)(gp0_ot_rank + 1);
}

// The old record is cleared before the test for whether a prepass is wanted, so that a list walked
// with the feature off cannot match items from an earlier one.
void gpu_ws_prepass_linked_list(uint32_t first_node_address) {
    ws_ui_prepass_gen += 1;
    ws_ui_prepass_count = 0;
    ws_ui_prepass_node_count = 0;
    ws_auto_ui_dense = 0;
    P.rankdrop_count = 0;
    memset(ws_ui_reject, 0, sizeof ws_ui_reject);
    ws_ui_prepass_rank = 0xFFFF;
    s_item_words_valid = false;
    s_pool_used = 0;
    s_pool_valid = true;
    if (!ws_auto_ui_squash || ws_xnum == ws_xden || gpu_ws_present_native_43() != 0) return;
    // If the allocation fails, s_pool stays null, nodes are hashed as they are recorded, and the
    // next prepass tries again.
    if (!s_pool) s_pool = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * kPoolWords));
    int32_t area[6];
    gpu_get_draw_area(area);
    Walk wk{area[0], area[2], 0xFFFF, 0xFFFF, false, 0, 0, 0};
    if (!ws_local_viewport_cfg) {
        wk.area_fixed = true;
        wk.disp_x = ws_disp_x();
        wk.disp_w = ws_disp_w();
        wk.height = visible_height();
    }
    uint32_t node = psx_mod_gpu_dma_resolve_address(first_node_address & 0xFFFFFF);
    uint32_t words[256 + 12] = {};  // the slack lets classify copy whole item rows
    for (;;) {
        // A list this long gives up its whole record, items included, because nodes beyond the
        // limit could not be checked. The zero item count makes the validators skip the transfer.
        if (ws_ui_prepass_node_count >= kMaxNodes) {
            ws_ui_reject[kRejCap] += 1;
            ws_ui_prepass_count = 0;
            ws_ui_prepass_node_count = 0;
            ws_ui_prepass_gen += 1;
            return;
        }
        const uint32_t header = psx_read_word(node);
        const uint32_t n = header >> 24;
        const uint32_t key = psx_gpu_packet_key(node);
        if (n > 0) {
            // n comes from the top byte of the header, so it is at most 255 and fits the buffer.
            for (uint32_t i = 0; i < n; ++i) words[i] = psx_read_word(node + 4 + 4 * i);
            record_words_node(key, header, words, n);
            scan_node(wk, words, n, node);
        } else {
            record_empty_node(key, header);
            // An empty node separates ordering-table entries, so the rank rises after it and
            // higher ranks are drawn later.
            wk.rank = (uint16_t)(wk.rank + 1);
        }
        if ((header & 0xFFFFFF) == 0xFFFFFF) break;
        node = psx_mod_gpu_dma_resolve_address(header & 0xFFFFFF);
    }
    finish_prepass(wk.ui_rank);
}

void gpu_ws_validate_linked_list_header(uint32_t node_address, uint32_t header) {
    // Without items there is nothing a changed list could invalidate, so the lookup is saved.
    if (ws_ui_prepass_count == 0) return;
    const uint32_t key = psx_gpu_packet_key(psx_mod_gpu_dma_resolve_address(node_address & 0xFFFFFF));
    const Node* nd = find_node(key);
    if (nd && nd->header == header) return;
    ws_ui_prepass_drop(nd ? 3 : 2, key);
}

void gpu_ws_validate_linked_list_node(uint32_t node_address, uint32_t word_count) {
    if (ws_ui_prepass_count == 0) return;
    const uint32_t addr = psx_mod_gpu_dma_resolve_address(node_address & 0xFFFFFF);
    const uint32_t key = psx_gpu_packet_key(addr);
    const Node* nd = find_node(key);
    if (!nd) return ws_ui_prepass_drop(2, key);
    if (nd->count != word_count) return ws_ui_prepass_drop(4, key);
    uint32_t words[256];
    const uint32_t n = word_count > 255 ? 255 : word_count;
    for (uint32_t i = 0; i < n; ++i) words[i] = psx_read_word(addr + 4 + 4 * i);
    const int32_t i = (int32_t)(nd - P.nodes);
    // The word comparison needs a pooled copy and is not tried when the offset is -1 or the pool
    // no longer belongs to the nodes. A failed comparison goes on to the hashes, which make the
    // final decision.
    if (s_pool_valid && s_node_off[i] >= 0 && n == nd->count &&
        memcmp(words, s_pool + s_node_off[i], sizeof(uint32_t) * n) == 0)
        return;
    if (ws_word_hash(words, n) != node_hash(nd)) ws_ui_prepass_drop(5, key);
}

// ---- census ---------------------------------------------------------------

int gpu_ws_census_set(int on) {
    ws_census_on = on != 0;
    // The ring is allocated once and kept when the census is switched off, so that it can still be
    // dumped afterwards. The return value tells whether recording is really on.
    if (ws_census_on && !ws_census) {
        ws_census = static_cast<CensusRecord*>(calloc(kCensusRecords, sizeof(CensusRecord)));
        if (!ws_census) {
            ws_census_on = 0;
            fprintf(stderr, "karvo: widescreen census off: its %u-record ring could not be allocated\n",
                    (unsigned)kCensusRecords);
        }
    }
    return ws_census_on;
}

uint64_t gpu_ws_census_seq(void) {
    return ws_census_seq;
}

void ws_census_record(uint8_t op) {
    if (!ws_census_on || !ws_census || op < 0x20 || op > 0x7F) return;
    const uint32_t* w = gpu_ws_cmd_buf();
    // A full ring overwrites its oldest record.
    CensusRecord& r = ws_census[ws_census_seq & (kCensusRecords - 1)];
    r.frame = ws_frame();
    r.source = gpu_ws_cmd_source();
    r.cam_x = (int16_t)psx_read_half(0x1F800176u);
    r.cam_y = (int16_t)psx_read_half(0x1F800186u);
    r.x = (int16_t)sx11(w[1]);
    r.y = (int16_t)sy11(w[1]);
    // Only polygons widen this range below; a line or rectangle keeps xmin and xmax equal to its
    // first x.
    r.x_min = r.x_max = r.x;
    if (op < 0x40) {
        const int stride = ((op & 4) ? 2 : 1) + ((op & 0x10) ? 1 : 0);
        const int n = (op & 8) ? 4 : 3;
        for (int k = 1; k < n; ++k) {
            const int16_t x = (int16_t)sx11(w[1 + k * stride]);
            if (x < r.x_min) r.x_min = x;
            if (x > r.x_max) r.x_max = x;
        }
    }
    int32_t area[6];
    gpu_get_draw_area(area);
    r.base_x = (int16_t)area[0];
    r.opcode = op;
    r.tagged = (uint8_t)(ws_mode != 0 && r.source != 0xFFFFFFFFu ? psx_ws_prim_is_tagged() : 0);
    ws_census_seq += 1;
}

int64_t gpu_ws_census_dump(uint32_t from_frame, uint32_t to_frame, const char* name) {
    return gpu_ws_census_dump_in(nullptr, from_frame, to_frame, name);
}

// Returns the number of rows written, 0 when the ring was never allocated, and -1 when the name is
// refused or writing fails.
int64_t gpu_ws_census_dump_in(const char* dir, uint32_t from_frame, uint32_t to_frame, const char* plain) {
    if (!ws_census) return 0;
    if (!plain_file_name(plain)) {
        fprintf(stderr, "karvo: widescreen census dump refused: \"%s\" is not a plain file name\n",
                plain ? plain : "");
        return -1;
    }
    char name[4096];
    if (dir && *dir) {
        if ((size_t)snprintf(name, sizeof name, "%s/%s", dir, plain) >= sizeof name - 32) return -1;
    } else {
        snprintf(name, sizeof name, "%s", plain);
    }
    char tmp[4096 + 32];
    // The rows go to a temporary name and are renamed at the end, so a reader of the final name
    // never sees half a dump. The process id keeps two processes from sharing the temporary file.
    snprintf(tmp, sizeof tmp, "%s.tmp%ld", name, (long)getpid());
    FILE* f = fopen(tmp, "wb");
    if (!f) {
        fprintf(stderr, "karvo: widescreen census dump: cannot create %s: %s\n", tmp, strerror(errno));
        return -1;
    }
    bool ok = fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", f) >= 0;
    const uint64_t n = ws_census_seq < kCensusRecords ? ws_census_seq : kCensusRecords;
    int64_t rows = 0;
    // Starts at the oldest record still held. After 3000000 records that is number 902848, as the
    // earlier ones have been overwritten.
    for (uint64_t i = ws_census_seq - n; ok && i < ws_census_seq; ++i) {
        const CensusRecord& r = ws_census[i & (kCensusRecords - 1)];
        if (r.frame < from_frame || r.frame > to_frame) continue;
        ok = fprintf(f, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", (unsigned)r.frame, (unsigned)r.source,
                     r.cam_x, r.cam_y, r.x, r.y, r.x_min, r.x_max, r.base_x, (unsigned)r.opcode,
                     (unsigned)r.tagged) > 0;
        ++rows;
    }
    ok = ok && fflush(f) == 0 && fsync(fileno(f)) == 0;
    // fclose stands on the left so that the file is closed even when an earlier step has failed.
    ok = (fclose(f) == 0) && ok;
    if (!ok || rename(tmp, name) != 0) {
        fprintf(stderr, "karvo: widescreen census dump: cannot write %s: %s\n", name, strerror(errno));
        unlink(tmp);
        return -1;
    }
    return rows;
}

// ---- diagnostics ----------------------------------------------------------

void gpu_ws_get_debug(WsDebugInfo* out) {
    if (!out) return;
    WsDebugInfo d;
    memset(&d, 0, sizeof d);
    const bool scale = ws_xnum != ws_xden;
    d.configured = scale;
    d.active = scale && (ws_mode == 0 || (!ws_native_scene_veto() && !ws_present_decision()));
    d.game_mode = ws_game_mode_gate();
    d.present_native_43 = gpu_ws_present_native_43();
    d.x_margin = psx_ws_x_margin();
    d.activation_margin = d.x_margin >= 1 ? psx_ws_activation_margin() : 0;
    d.squash_num = ws_xnum;
    d.squash_den = ws_xden;
    d.mode = ws_mode;
    // Both margins together: an offset of 53 gives 106.
    d.nw_extra = ws_mode == 2 && !ws_present_native() ? 2 * ws_nw_configured_offset() : 0;
    WsView v{};
    ws_view_current(&v);
    d.view_anchor = ws_view_camera_addr != 0 && ws_mode == 2 && !ws_present_native() && ws_disp_w() <= 384;
    d.view_left = v.left;
    d.view_right = v.right;
    d.view_shift = v.shift;
    d.view_padding_left = v.pad_left;
    d.view_padding_right = v.pad_right;
    gpu_ws_aspect_cone_counters(d.aspect_cone);
    gpu_ws_angle_counters(&d.terrain_angle_counts[0], &d.terrain_angle_counts[1], &d.terrain_angle_max[0],
                          &d.terrain_angle_max[1]);
    d.cur_frame = s_frame_count;
    d.bg2d_generations = ws_bg2d_generations();
    d.last_tag_frame = ws_last_tag_stamp;
    d.last_3d_frame = ws_last_3d_stamp;
    d.gte_verts = ws_gte_prev_verts;
    d.last_world3d_frame = ws_sust_world3d_stamp;
    d.ovh_prims = ws_ovh_prev;
    d.last_ovh_frame = ws_sust_ovh_stamp;
    d.auto_ui_configured = ws_auto_ui_squash;
    d.auto_ui_in_place = ws_auto_ui_in_place;
    d.auto_ui_dense = ws_auto_ui_dense;
    d.auto_ui_ot_rank = ws_ui_prepass_rank == 0xFFFF ? -1 : ws_ui_prepass_rank;
    d.auto_ui_candidates = ws_auto_ui_candidate_count;
    d.auto_ui_transforms = ws_auto_ui_transform_count;
    d.veto = ws_bdx_veto_in_force();
    const WsBdx& b = ws_bdx;
    d.bd_eval_frame = b.eval_frame;
    d.bd_rects = b.eval_rects;
    d.bd_last_short = b.last_short_frame;
    d.bd_full = b.full;
    d.bd_short = b.short_;
    d.bd_x_min = b.eval_rects ? b.eval_min_x : 0;
    d.bd_x_max = b.eval_rects ? b.eval_max_x : 0;
    d.bd_reveal = b.reveal;
    d.bd_canon_pct = b.canon_pct;
    d.bd_left_pct = b.left_pct;
    d.bd_right_pct = b.right_pct;
    d.bd_evaluations = b.evaluations;
    d.bd_short_frames = b.short_frames;
    *out = d;
}

// Writes a member, "ws":{...}, without an enclosing object, so the caller has to supply the outer
// braces.
size_t gpu_ws_debug_json(const WsDebugInfo* i, char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    if (!i) return 0;
    Out o{buffer, size, 0, false};
    o.put(
        "\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
        "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"view_anchor\":%d,"
        "\"view_left\":%d,\"view_right\":%d,\"view_shift\":%d,\"view_padding\":[%d,%d],"
        "\"bg2d_generations\":%u,\"cur_frame\":%llu,\"last_tag_frame\":%d,\"last_3d_frame\":%d,"
        "\"gte_verts\":%d,\"last_world3d_frame\":%d,\"ovh_prims\":%d,\"last_ovh_frame\":%d,",
        i->configured, i->active, i->game_mode, i->present_native_43, i->x_margin, i->activation_margin,
        i->squash_num, i->squash_den, i->mode, i->nw_extra, i->view_anchor, i->view_left, i->view_right,
        i->view_shift, i->view_padding_left, i->view_padding_right, (unsigned)i->bg2d_generations,
        (unsigned long long)i->cur_frame, i->last_tag_frame, i->last_3d_frame, i->gte_verts,
        i->last_world3d_frame, i->ovh_prims, i->last_ovh_frame);
    o.put(
        "\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,\"ot_rank\":%d,\"candidates\":%llu,"
        "\"transforms\":%llu},",
        i->auto_ui_configured, i->auto_ui_in_place, i->auto_ui_dense, i->auto_ui_ot_rank,
        (unsigned long long)i->auto_ui_candidates, (unsigned long long)i->auto_ui_transforms);
    o.put("\"aspect_cone\":[");
    for (int k = 0; k < 9; ++k) o.put("%s%llu", k ? "," : "", (unsigned long long)i->aspect_cone[k]);
    o.put("],\"terrain_angle\":[%llu,%llu,%d,%d],", (unsigned long long)i->terrain_angle_counts[0],
          (unsigned long long)i->terrain_angle_counts[1], i->terrain_angle_max[0], i->terrain_angle_max[1]);
    o.put(
        "\"backdrop\":{\"veto\":%d,\"eval_frame\":%d,\"rects\":%d,\"full\":%d,\"short\":%d,\"x\":[%d,%d],"
        "\"reveal\":%d,\"canon_pct\":%d,\"left_pct\":%d,\"right_pct\":%d,\"last_short\":%d,"
        "\"evaluations\":%llu,\"short_frames\":%llu}}",
        i->veto, i->bd_eval_frame, i->bd_rects, i->bd_full, i->bd_short, i->bd_x_min, i->bd_x_max,
        i->bd_reveal, i->bd_canon_pct, i->bd_left_pct, i->bd_right_pct, i->bd_last_short,
        (unsigned long long)i->bd_evaluations, (unsigned long long)i->bd_short_frames);
    if (o.full) {
        // Cut short: an empty object is the well-formed answer that fits.
        if (size > 7) {
            // Copies 8 bytes, the 7 characters and their terminator, over whatever had been
            // written; the returned length leaves the terminator out.
            memcpy(buffer, "\"ws\":{}", 8);
            return 7;
        }
        buffer[0] = 0;
        return 0;
    }
    return o.used;
}

size_t psx_ws_ui_groups_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    Out o{buffer, size, 0, false};
    const int32_t n = ws_ui_prepass_count;
    const bool active = ws_auto_ui_squash && ws_xnum != ws_xden;
    o.put(
        "\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,"
        "\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
        "\"stale\":%u},\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\",\"backing_panels\":%u,"
        "\"enclosed_parts\":%u,\"n\":%u,",
        active ? 1 : 0, ws_auto_ui_squash, ws_auto_ui_dense,
        ws_ui_prepass_rank == 0xFFFF ? -1 : ws_ui_prepass_rank, ws_disp_x(), ws_disp_w(), 24, ws_ui_reject[0],
        ws_ui_reject[1], ws_ui_reject[2], ws_ui_reject[3], ws_ui_reject[4], ws_ui_reject[5], ws_ui_reject[6],
        ws_ui_stale_why[1], ws_ui_stale_why[2], ws_ui_stale_why[3], ws_ui_stale_why[4], ws_ui_stale_why[5],
        (unsigned)ws_ui_stale_addr, ws_ui_reject[7], ws_ui_reject[8], (unsigned)n);
    // This first part is all or nothing: if it does not fit, the answer is an empty string of
    // length 0.
    if (o.full) {
        buffer[0] = 0;
        return 0;
    }
    // Elements are added only while their worst case and the closing "]]"
    // still fit, so the text stays well-formed.
    o.put("\"rank_dropped\":[");
    for (int32_t k = 0; k < P.rankdrop_count && k < 8 && o.left() >= 120; ++k) {
        const RankDrop& r = P.rankdrop[k];
        o.put("%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", k ? "," : "",
              (unsigned)r.opcode, (unsigned)r.rank, r.x, r.w, r.y, r.h);
    }
    o.put("],\"items\":[");
    // The loop may stop early in a small buffer, but "n" above still gives the full count, so a
    // reader can tell that items were left out.
    for (int32_t k = 0; k < n && o.left() >= 220; ++k) {
        const WsUiItem& it = P.items[k];
        const int32_t c = it.y + it.h / 2;
        const unsigned band = c < 0 ? 0u : (unsigned)((c / 24) & 0x1F);
        // The output names differ from the fields: "key" carries the family number, "src" the
        // packet key, and "family" just 1 for polygons and 2 for rectangles.
        o.put(
            "%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,"
            "\"band\":%u,\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
            k ? "," : "", (unsigned)k, (unsigned)it.opcode, (unsigned)it.family, (unsigned)it.root, it.x,
            it.w, it.y, it.h, band, it.opcode < 0x60 ? 1u : 2u, it.anchor_x, (unsigned)it.key);
    }
    o.put("]");
    if (o.full) {
        buffer[0] = 0;
        return 0;
    }
    return o.used;
}

// ---- render-pass checkpoint -------------------------------------------------

}  // extern "C"

namespace {

struct PrepassCounts {
    int32_t items, nodes, dense;
    uint16_t rank, ot_rank;
    uint32_t gen;
};
uint8_t* s_ws_pass;  // allocated on the first checkpoint
size_t s_ws_pass_len;
bool s_ws_pass_valid;

size_t pass_bytes() {
    // Reserves the full size of both tables whatever their counts, so each part has a fixed
    // offset. Save and restore must step through the parts in the same order and by the same
    // sizes.
    return ws_tags_checkpoint_bytes() + ws_present_checkpoint_bytes() + sizeof(PrepassCounts) +
           sizeof P.items + sizeof P.nodes + sizeof ws_bdx;
}

}  // namespace

extern "C" {

int ws_checkpoint_save(void) {
    // Pending hashes must be made before the nodes are copied. The word pool is not part of the
    // checkpoint, so a restored node has nothing but its hash to be checked against.
    for (int32_t i = 0; i < ws_ui_prepass_node_count; ++i) node_hash(&P.nodes[i]);
    const size_t n = pass_bytes();
    if (!s_ws_pass) {
        // Allocated once at the size of the first save, which relies on the two checkpoint_bytes
        // functions giving the same answer each time. A failed allocation returns 0 and the next
        // save tries again.
        s_ws_pass = static_cast<uint8_t*>(malloc(n));
        if (!s_ws_pass) return 0;
        s_ws_pass_len = n;
    }
    uint8_t* p = s_ws_pass;
    ws_tags_checkpoint_save(p);
    p += ws_tags_checkpoint_bytes();
    ws_present_checkpoint_save(p);
    p += ws_present_checkpoint_bytes();
    const PrepassCounts c{ws_ui_prepass_count, ws_ui_prepass_node_count, ws_auto_ui_dense, ws_ui_prepass_rank,
                          gp0_ot_rank,         ws_ui_prepass_gen};
    memcpy(p, &c, sizeof c);
    p += sizeof c;
    // Copies just the entries in use, yet steps over the whole table to keep the offsets fixed.
    memcpy(p, P.items, sizeof(WsUiItem) * (size_t)ws_ui_prepass_count);
    p += sizeof P.items;
    memcpy(p, P.nodes, sizeof(Node) * (size_t)ws_ui_prepass_node_count);
    p += sizeof P.nodes;
    memcpy(p, &ws_bdx, sizeof ws_bdx);
    s_ws_pass_valid = true;
    return 1;
}

// Works once per save: the valid flag is cleared at the end, so a second call does nothing. The
// reject counters and the list of rank drops are not in the checkpoint and keep their present
// values.
void ws_checkpoint_restore(void) {
    if (!s_ws_pass_valid) return;
    const uint8_t* p = s_ws_pass;
    ws_tags_checkpoint_restore(p);
    p += ws_tags_checkpoint_bytes();
    ws_present_checkpoint_restore(p);
    p += ws_present_checkpoint_bytes();
    PrepassCounts c;
    memcpy(&c, p, sizeof c);
    p += sizeof c;
    // These counts set the sizes of the copies below, so one outside its table becomes 0.
    ws_ui_prepass_count = c.items < 0 || c.items > kMaxItems ? 0 : c.items;
    ws_ui_prepass_node_count = c.nodes < 0 || c.nodes > kMaxNodes ? 0 : c.nodes;
    ws_auto_ui_dense = c.dense;
    ws_ui_prepass_rank = c.rank;
    gp0_ot_rank = c.ot_rank;
    ws_ui_prepass_gen = c.gen + 1;  // the sorted index is rebuilt
    s_pool_valid = false;           // the restored records carry their hashes
    s_item_words_valid = false;
    memcpy(P.items, p, sizeof(WsUiItem) * (size_t)ws_ui_prepass_count);
    p += sizeof P.items;
    memcpy(P.nodes, p, sizeof(Node) * (size_t)ws_ui_prepass_node_count);
    p += sizeof P.nodes;
    memcpy(&ws_bdx, p, sizeof ws_bdx);
    s_ws_pass_valid = false;
}

}  // extern "C"
