/* A fixed-capacity store of snapshot blobs keyed by a 32-bit tick. The ring
 * owns what it holds (released with free); when full it evicts the smallest
 * tick. Every function accepts a null ring and then answers 0 or null. */
#ifndef KARVO_RBE_SNAP_RING_H
#define KARVO_RBE_SNAP_RING_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

typedef struct RbeSnapEntry {
    uint32_t used;
    uint32_t tick;
    void* blob;
    uint64_t size;
} RbeSnapEntry;

typedef struct RbeSnapRing {
    RbeSnapEntry* entries;
    uint32_t depth;
    uint32_t count;
    uint32_t cursor;
} RbeSnapRing;

/* Lets another engine produce and consume blobs. A produced blob is heap
 * memory the ring takes over. */
typedef struct RbeSnapOps {
    void* user;
    int (*save)(void* user, uint32_t tick, void** out_blob, uint64_t* out_size);
    int (*load)(void* user, uint32_t tick, const void* blob, uint64_t size);
} RbeSnapOps;

#define RBE_SNAP_RING_DEFAULT_DEPTH 40u
#define RBE_SNAP_RING_MAX_DEPTH 512u

RbeSnapRing* rbe_snap_ring_create(uint32_t depth);
void rbe_snap_ring_destroy(RbeSnapRing* ring);
void rbe_snap_ring_clear(RbeSnapRing* ring);
uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_count(const RbeSnapRing* ring);
int rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick);
int rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, void* blob, uint64_t size);
const void* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, uint64_t* out_size);
int rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const RbeSnapOps* ops);
int rbe_snap_ring_load(RbeSnapRing* ring, uint32_t tick, const RbeSnapOps* ops);
int rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick);
/* Drops a tick's entry and hands its blob to the caller (who frees it);
 * null when the tick is not held. */
void* rbe_snap_ring_take(RbeSnapRing* ring, uint32_t tick, uint64_t* out_size);
uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick);
uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring);

#ifdef __cplusplus
}
#endif
#endif
