// Tick-keyed snapshot store used by rewind (and open to other engines via
// RbeSnapOps).
#include "state/rbe_snap_ring.h"

#include <cstdlib>

namespace {

// Scans the whole array, since drops leave holes and ticks are in no order. The used test matters
// because a cleared entry also reads as tick 0. A tick is held at most once, as a store under a
// held tick replaces it.
RbeSnapEntry* find(const RbeSnapRing* r, uint32_t tick) {
    if (!r || !r->entries) return nullptr;
    for (uint32_t i = 0; i < r->depth; ++i)
        if (r->entries[i].used && r->entries[i].tick == tick) return &r->entries[i];
    return nullptr;
}

// The entry must be in use, or the count would go wrong. A null blob is fine, which
// rbe_snap_ring_take() relies on.
void drop(RbeSnapRing* r, RbeSnapEntry* e) {
    std::free(e->blob);
    *e = RbeSnapEntry{};
    if (r->count > 0) --r->count;
}

}  // namespace

extern "C" RbeSnapRing* rbe_snap_ring_create(uint32_t depth) {
    // A depth of 0 becomes 40 and 1000 becomes 512.
    if (depth == 0) depth = RBE_SNAP_RING_DEFAULT_DEPTH;
    if (depth > RBE_SNAP_RING_MAX_DEPTH) depth = RBE_SNAP_RING_MAX_DEPTH;
    auto* r = static_cast<RbeSnapRing*>(std::calloc(1, sizeof(RbeSnapRing)));
    if (!r) return nullptr;
    // Zeroed memory makes each entry start out unused.
    r->entries = static_cast<RbeSnapEntry*>(std::calloc(depth, sizeof(RbeSnapEntry)));
    if (!r->entries) {
        std::free(r);
        return nullptr;
    }
    r->depth = depth;
    return r;
}

// Keeps the array and its depth, so the ring can be filled again at once.
extern "C" void rbe_snap_ring_clear(RbeSnapRing* r) {
    if (!r || !r->entries) return;
    for (uint32_t i = 0; i < r->depth; ++i) {
        std::free(r->entries[i].blob);
        r->entries[i] = RbeSnapEntry{};
    }
    r->count = 0;
    r->cursor = 0;
}

extern "C" void rbe_snap_ring_destroy(RbeSnapRing* r) {
    if (!r) return;
    rbe_snap_ring_clear(r);
    std::free(r->entries);
    std::free(r);
}

extern "C" uint32_t rbe_snap_ring_depth(const RbeSnapRing* r) {
    return r ? r->depth : 0;
}

extern "C" uint32_t rbe_snap_ring_count(const RbeSnapRing* r) {
    return r ? r->count : 0;
}

extern "C" int rbe_snap_ring_has(const RbeSnapRing* r, uint32_t tick) {
    return find(r, tick) ? 1 : 0;
}

// On 1 the ring owns the blob, which must come from malloc or its kin; on 0 the caller still owns
// it.
extern "C" int rbe_snap_ring_store(RbeSnapRing* r, uint32_t tick, void* blob, uint64_t size) {
    if (!r || !r->entries || !blob || size == 0) return 0;
    if (RbeSnapEntry* e = find(r, tick)) {
        // Storing the pointer already held must not free it, or the entry would keep a dead blob.
        // Count and cursor stay as they are, since no slot changes hands.
        if (e->blob != blob) std::free(e->blob);
        e->blob = blob;
        e->size = size;
        return 1;
    }
    // The depth is one past the last index and stands for "no free slot found".
    uint32_t slot = r->depth;
    if (r->count < r->depth) {
        for (uint32_t k = 0; k < r->depth; ++k) {
            // Starts at the cursor and wraps: with depth 4 and cursor 3 the order is 3, 0, 1, 2.
            // Holes left by drops are thus found wherever they lie.
            const uint32_t i = (r->cursor + k) % r->depth;
            if (!r->entries[i].used) {
                slot = i;
                break;
            }
        }
        if (slot < r->depth) ++r->count;
    }
    if (slot == r->depth) {
        // Full: evict the smallest tick, the highest index among equals.
        slot = 0;
        for (uint32_t i = 1; i < r->depth; ++i)
            if (r->entries[i].tick <= r->entries[slot].tick) slot = i;
        // The count is left alone, as one entry takes another's place. The victim is chosen among
        // held ticks only, so a new tick smaller than all of them still gets in: 5 stored into a
        // full 10, 20, 30 evicts 10.
        std::free(r->entries[slot].blob);
    }
    RbeSnapEntry& e = r->entries[slot];
    e.used = 1;
    e.tick = tick;
    e.blob = blob;
    e.size = size;
    r->cursor = (slot + 1) % r->depth;
    return 1;
}

// The blob stays the ring's; the pointer is good only until that tick is replaced, evicted,
// dropped or cleared.
extern "C" const void* rbe_snap_ring_peek(const RbeSnapRing* r, uint32_t tick, uint64_t* out_size) {
    const RbeSnapEntry* e = find(r, tick);
    if (out_size) *out_size = e ? e->size : 0;
    return e ? e->blob : nullptr;
}

extern "C" int rbe_snap_ring_save(RbeSnapRing* r, uint32_t tick, const RbeSnapOps* ops) {
    if (!r || !ops || !ops->save) return 0;
    void* blob = nullptr;
    uint64_t size = 0;
    // When the callback gives 0, anything it put in blob is ignored and not freed here.
    if (!ops->save(ops->user, tick, &blob, &size)) return 0;
    // A successful callback handed the blob over: an empty one is freed
    // here, since nothing else would.
    if (!rbe_snap_ring_store(r, tick, blob, size)) {
        std::free(blob);
        return 0;
    }
    return 1;
}

extern "C" int rbe_snap_ring_load(RbeSnapRing* r, uint32_t tick, const RbeSnapOps* ops) {
    if (!r || !ops || !ops->load || !r->entries) return 0;
    const RbeSnapEntry* e = find(r, tick);
    if (!e || !e->blob) return 0;
    // The callback only borrows the blob, and its result is passed on unchanged.
    return ops->load(ops->user, tick, e->blob, e->size);
}

extern "C" int rbe_snap_ring_drop_tick(RbeSnapRing* r, uint32_t tick) {
    RbeSnapEntry* e = find(r, tick);
    if (!e) return 0;
    drop(r, e);
    return 1;
}

extern "C" void* rbe_snap_ring_take(RbeSnapRing* r, uint32_t tick, uint64_t* out_size) {
    if (out_size) *out_size = 0;
    RbeSnapEntry* e = find(r, tick);
    if (!e) return nullptr;
    void* blob = e->blob;
    if (out_size) *out_size = e->size;
    // Detached before the drop, which would otherwise free the blob being handed out. The size is
    // read earlier because the drop also resets the entry.
    e->blob = nullptr;
    drop(r, e);
    return blob;
}

// Strictly later ticks go and the given one stays: from 10, 20, 30, a call with 20 removes 30 and
// gives 1. Ticks compare as plain unsigned numbers, with no allowance for wrapping.
extern "C" uint32_t rbe_snap_ring_drop_after(RbeSnapRing* r, uint32_t tick) {
    if (!r || !r->entries) return 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i < r->depth; ++i) {
        if (r->entries[i].used && r->entries[i].tick > tick) {
            drop(r, &r->entries[i]);
            ++n;
        }
    }
    return n;
}

extern "C" uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* r) {
    if (!r || !r->entries) return 0;
    // Needed because t starts at 0 and no tick is below that. A result of 0 can mean an empty ring
    // or a held tick 0; the count tells them apart.
    bool any = false;
    uint32_t t = 0;
    for (uint32_t i = 0; i < r->depth; ++i)
        if (r->entries[i].used && (!any || r->entries[i].tick < t)) t = r->entries[i].tick, any = true;
    return t;
}

extern "C" uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* r) {
    if (!r || !r->entries) return 0;
    // Starting from 0 needs no flag here, since a lone tick 0 gives the same answer.
    uint32_t t = 0;
    for (uint32_t i = 0; i < r->depth; ++i)
        if (r->entries[i].used && r->entries[i].tick > t) t = r->entries[i].tick;
    return t;
}
