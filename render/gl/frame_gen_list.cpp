// Frame-generation capture lists: the recorded commands of one guest frame
// with their offsets, the raw triangles that become FgPrim records at
// rotation, the memory of displayed buffers that decides which list a draw
// belongs to, flip detection and the choice of the next list to record.
// Used by the render thread's executor and frame-generation driver.
//
// Design notes:
// - Buffers only grow (by doubling) and are reused across frames; a growth
//   that fails leaves the list as it was, so the caller executes the command
//   without recording it.
// - Offsets are 32-bit: a list never holds more than 4 GiB of commands.
#include <stdlib.h>
#include <string.h>

#include "render/gl/frame_gen.h"

namespace {

// Stores the commands of a frame back to back in one byte buffer with an offset for each, and
// turns collected triangles into primitives relative to a display rectangle. fg_list_open empties
// a list but keeps its memory, fg_list_append fills it, and fg_raw_to_prims has to follow the last
// append because it sizes prim_index by the command count. FgDisplayMemory holds up to four
// displayed rectangles, against which fg_display_route decides whether a draw stays, reopens or
// rotates. FgFlips counts vblanks between changes of the displayed position.
bool grow_bytes(FgList* l, uint64_t need) {
    if (need <= l->cmd_cap) return true;
    if (need > 0xFFFFFFFFull) return false;
    uint64_t cap = l->cmd_cap;
    if (cap == 0) {
        cap = 1u << 20;
        while (cap < need) cap <<= 1;
    } else {
        while (cap < need) cap <<= 1;
    }
    uint8_t* p = static_cast<uint8_t*>(realloc(l->cmd, cap));
    if (!p) return false;
    l->cmd = p;
    l->cmd_cap = cap;
    return true;
}

bool grow_offsets(FgList* l) {
    if (l->count < l->offsets_cap) return true;
    if (l->offsets_cap > UINT32_MAX / 2) return false;
    const uint32_t cap = l->offsets_cap ? l->offsets_cap * 2 : 8192;
    uint32_t* p = static_cast<uint32_t*>(realloc(l->offsets, sizeof(uint32_t) * (size_t)cap));
    if (!p) return false;
    l->offsets = p;
    l->offsets_cap = cap;
    return true;
}

// A rectangle at x 0 with width 640 ends at 639, so an area starting at 640 misses it. The 64-bit
// sums keep x + w from overflowing, and an empty rectangle overlaps nothing.
bool overlaps(const int32_t a[4], const int32_t rect[4]) {
    // Draw areas are inclusive; the rectangle is x, y, w, h.
    const int64_t rx1 = (int64_t)rect[0] + rect[2] - 1, ry1 = (int64_t)rect[1] + rect[3] - 1;
    return rect[2] > 0 && rect[3] > 0 && a[0] <= rx1 && a[2] >= rect[0] && a[1] <= ry1 && a[3] >= rect[1];
}

}  // namespace

extern "C" {

// Capacities and buffers stay as they are. prim_index also keeps its old entries until
// fg_raw_to_prims refills it.
void fg_list_open(FgList* l) {
    l->cmd_used = 0;
    l->count = 0;
    fg_prims_reset(&l->prims);
    memset(l->raster, 0, sizeof l->raster);
    l->valid = 0;
    l->wide_present = 0;
    memset(l->rect, 0, sizeof l->rect);
    l->wide_width = l->wide_offset = 0;
    l->out_scale = 0;
    l->present_flags[0] = l->present_flags[1] = 0;
}

void fg_list_free(FgList* l) {
    free(l->cmd);
    free(l->offsets);
    free(l->prim_index);
    fg_prims_free(&l->prims);
    memset(l, 0, sizeof *l);
}

int fg_list_append(FgList* l, uint16_t opcode, int16_t flags, const void* payload, uint32_t bytes) {
    if (bytes && !payload) return 0;
    // Padding to four bytes keeps the next header aligned: a 5-byte payload takes 8, so the
    // command takes 16 with its header.
    const uint64_t padded = ((uint64_t)bytes + 3) & ~3ull;
    const uint64_t need = l->cmd_used + 8 + padded;
    // Room in both buffers is secured before anything is written, so if the second growth fails,
    // count and cmd_used are unchanged and only spare capacity was gained.
    if (!grow_bytes(l, need) || !grow_offsets(l)) return 0;
    uint8_t* at = l->cmd + l->cmd_used;
    const uint32_t head[2] = {((uint32_t)(uint16_t)flags << 16) | opcode, bytes};
    memcpy(at, head, 8);
    if (bytes) memcpy(at + 8, payload, bytes);
    if (padded > bytes) memset(at + 8 + bytes, 0, padded - bytes);
    l->offsets[l->count++] = (uint32_t)l->cmd_used;
    l->cmd_used = need;
    return 1;
}

// The payload pointer leads into l->cmd, so an append that reallocates the buffer invalidates it.
// bytes is the length without padding, and an output the caller doesn't want may be null.
int fg_list_command(const FgList* l, uint32_t i, uint16_t* opcode, int16_t* flags, const uint8_t** payload,
                    uint32_t* bytes) {
    if (i >= l->count) return 0;
    uint32_t head[2];
    memcpy(head, l->cmd + l->offsets[i], 8);
    if (opcode) *opcode = (uint16_t)(head[0] & 0xFFFF);
    if (flags) *flags = (int16_t)(head[0] >> 16);
    if (payload) *payload = l->cmd + l->offsets[i] + 8;
    if (bytes) *bytes = head[1];
    return 1;
}

int fg_raw_add(FgRawTris* r, const FgRawTri* tri) {
    if (r->count == r->capacity) {
        if (r->capacity > UINT32_MAX / 2) return 0;
        const uint32_t cap = r->capacity ? r->capacity * 2 : 4096;
        FgRawTri* p = static_cast<FgRawTri*>(realloc(r->items, sizeof(FgRawTri) * (size_t)cap));
        if (!p) return 0;
        r->items = p;
        r->capacity = cap;
    }
    r->items[r->count++] = *tri;
    return 1;
}

void fg_raw_free(FgRawTris* r) {
    free(r->items);
    r->items = nullptr;
    r->count = r->capacity = 0;
}

// Returns 0 when memory runs out; prims may then hold only part of the triangles.
int fg_raw_to_prims(const FgRawTris* r, const int32_t rect[4], FgList* l) {
    fg_prims_reset(&l->prims);
    if (l->count > l->prim_index_cap) {
        int32_t* p = static_cast<int32_t*>(realloc(l->prim_index, sizeof(int32_t) * (size_t)l->count));
        if (!p) return 0;
        l->prim_index = p;
        l->prim_index_cap = l->count;
    }
    for (uint32_t i = 0; i < l->count; ++i) l->prim_index[i] = -1;
    for (uint32_t i = 0; i < r->count; ++i) {
        const FgRawTri& t = r->items[i];
        if (!overlaps(t.area, rect)) continue;
        // Areas are taken relative to the rectangle's origin, so the same draw gets the same key
        // in buffers at different positions: x 650 in a rectangle at 640 becomes 10. A start left
        // of the rectangle wraps as unsigned for the hash and is read back as signed for p.area.
        const uint32_t area[4] = {(uint32_t)(t.area[0] - rect[0]), (uint32_t)(t.area[1] - rect[1]),
                                  (uint32_t)(t.area[2] - rect[0]), (uint32_t)(t.area[3] - rect[1])};
        FgPrim p{};
        p.rec = t.cmd;
        p.key = fg_hash(t.key, area, 4);
        p.view = fg_hash(0x811C9DC5u, area, 4);
        for (int k = 0; k < 4; ++k) p.area[k] = (float)(int32_t)area[k];
        for (int k = 0; k < 3; ++k) {
            p.src_id[k] = t.src_id[k];
            p.x[k] = t.x[k] - (float)rect[0];
            p.y[k] = t.y[k] - (float)rect[1];
            memcpy(p.src_pos[k], t.src_pos[k], sizeof p.src_pos[k]);
            p.h[k] = t.h[k];
        }
        if (!fg_prims_add(&l->prims, &p)) return 0;
        // When several triangles come from one command, the last one added wins.
        if (t.cmd < l->count) l->prim_index[t.cmd] = (int32_t)(l->prims.count - 1);
    }
    return 1;
}

void fg_display_enter(FgDisplayMemory* m, const int32_t rect[4]) {
    for (int i = 0; i < m->count; ++i) {
        if (memcmp(m->rect[i], rect, sizeof m->rect[i]) == 0) return;
        // The same origin with another size replaces the entry in place, so its index, and with it
        // current, stays valid.
        if (m->rect[i][0] == rect[0] && m->rect[i][1] == rect[1]) {
            memcpy(m->rect[i], rect, sizeof m->rect[i]);
            return;
        }
    }
    // Dropping the oldest entry shifts the others down by one, so current would name the wrong
    // rectangle. It is cleared, and the next draw that hits a known rectangle yields
    // FG_ROUTE_REOPEN.
    if (m->count == 4) {
        memmove(m->rect[0], m->rect[1], sizeof m->rect[0] * 3);
        m->count = 3;
        m->current = -1;
    }
    memcpy(m->rect[m->count++], rect, sizeof m->rect[0]);
}

int fg_display_find(const FgDisplayMemory* m, int32_t x, int32_t y) {
    for (int i = 0; i < m->count; ++i) {
        const int32_t* r = m->rect[i];
        if (x >= r[0] && (int64_t)x < (int64_t)r[0] + r[2] && y >= r[1] && (int64_t)y < (int64_t)r[1] + r[3])
            return i;
    }
    return -1;
}

int fg_display_route(FgDisplayMemory* m, int32_t x, int32_t y) {
    const int i = fg_display_find(m, x, y);
    if (i < 0 || i == m->current) return FG_ROUTE_STAY;
    const int had = m->current;
    m->current = i;
    return had < 0 ? FG_ROUTE_REOPEN : FG_ROUTE_ROTATE;
}

void fg_flips_reset(FgFlips* f) {
    memset(f, 0, sizeof *f);
    f->per_flip = 1;
}

int fg_flips_note(FgFlips* f, int32_t x, int32_t y) {
    // Expects one call per vblank. Positions A, A, B give per_flip 2 at B, since B is the second
    // call after the flip to A; the first flip has no predecessor and reports 1.
    ++f->vblanks;
    if (f->have_last && f->last_x == x && f->last_y == y) return 0;
    f->per_flip = !f->have_last ? 1 : f->vblanks < 1 ? 1 : f->vblanks > 4 ? 4 : f->vblanks;
    f->vblanks = 0;
    f->have_last = 1;
    f->last_x = x;
    f->last_y = y;
    return 1;
}

// With a plan pending, its lists pa and pb are avoided as well. If that rules out all four,
// end_plan is set and a list of the pending plan is returned, so the caller has to end that plan
// before recording over it.
int fg_next_record_list(int newer, int older, int pending, int pa, int pb, int* end_plan) {
    if (end_plan) *end_plan = 0;
    for (int i = 0; i < 4; ++i)
        if (i != newer && i != older && (!pending || (i != pa && i != pb))) return i;
    if (end_plan) *end_plan = 1;
    for (int i = 0; i < 4; ++i)
        if (i != newer && i != older) return i;
    return 0;
}

}  // extern "C"
