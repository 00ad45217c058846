// Snapshot ring: ownership, replacement, round-robin fill, eviction of the
// smallest tick, drops and the callback entry points.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "state/rbe_snap_ring.h"

namespace {

// Allocated with malloc because blobs change owner and whoever ends up with one releases it with
// free.
void* blob_of(uint32_t marker) {
    auto* p = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t)));
    *p = marker;
    return p;
}

// Gives 0xFFFFFFFF both for an absent tick and for a blob of the wrong size, so that value can't
// serve as a real marker. The ring still owns the blob after the peek.
uint32_t marker_at(const RbeSnapRing* r, uint32_t tick) {
    uint64_t size = 0;
    const void* p = rbe_snap_ring_peek(r, tick, &size);
    return p && size == sizeof(uint32_t) ? *static_cast<const uint32_t*>(p) : 0xFFFFFFFFu;
}

// Frees the ring on early exits as well, such as a failed ASSERT in the middle of a test.
struct RingDeleter {
    void operator()(RbeSnapRing* r) const { rbe_snap_ring_destroy(r); }
};
using Ring = std::unique_ptr<RbeSnapRing, RingDeleter>;

Ring make(uint32_t depth) {
    return Ring(rbe_snap_ring_create(depth));
}

// The marker equals the tick, so marker_at can later show that an entry kept its own blob. A
// failed ASSERT here leaves only this helper, and the calling test goes on.
void store(RbeSnapRing* r, uint32_t tick) {
    ASSERT_EQ(rbe_snap_ring_store(r, tick, blob_of(tick), sizeof(uint32_t)), 1);
}

// Reads the entries directly, because the tests pin down where a tick lands and not just whether
// it is held.
std::vector<uint32_t> ticks_by_index(const RbeSnapRing* r) {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < r->depth; ++i)
        v.push_back(r->entries[i].used ? r->entries[i].tick : 0xFFFFFFFFu);
    return v;
}

}  // namespace

TEST(RbeSnapRing, DepthIsDefaultedAndCapped) {
    // 0 asks for the default of 40; 512 is the largest depth, and 513 is the first request to be
    // cut down.
    const struct { uint32_t asked, got; } rows[] = {{0, 40}, {1, 1}, {512, 512}, {513, 512}, {1000, 512}};
    for (const auto& row : rows) {
        Ring r = make(row.asked);
        ASSERT_TRUE(r);
        EXPECT_EQ(rbe_snap_ring_depth(r.get()), row.got) << row.asked;
        EXPECT_EQ(rbe_snap_ring_count(r.get()), 0u);
    }
}

TEST(RbeSnapRing, NullRingAndBadBlobsAnswerZero) {
    uint64_t size = 7;
    EXPECT_EQ(rbe_snap_ring_depth(nullptr), 0u);
    EXPECT_EQ(rbe_snap_ring_count(nullptr), 0u);
    EXPECT_EQ(rbe_snap_ring_has(nullptr, 1), 0);
    EXPECT_EQ(rbe_snap_ring_peek(nullptr, 1, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(rbe_snap_ring_drop_tick(nullptr, 1), 0);
    EXPECT_EQ(rbe_snap_ring_drop_after(nullptr, 1), 0u);
    EXPECT_EQ(rbe_snap_ring_oldest_tick(nullptr), 0u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(nullptr), 0u);
    rbe_snap_ring_clear(nullptr);
    rbe_snap_ring_destroy(nullptr);

    // Refused blobs stay with the caller.
    Ring r = make(3);
    void* b = blob_of(1);
    EXPECT_EQ(rbe_snap_ring_store(nullptr, 1, b, 4), 0);
    EXPECT_EQ(rbe_snap_ring_store(r.get(), 1, b, 0), 0);
    EXPECT_EQ(rbe_snap_ring_store(r.get(), 1, nullptr, 4), 0);
    EXPECT_EQ(rbe_snap_ring_count(r.get()), 0u);
    // This read and the free below are valid only if none of the three refused stores took or
    // released the blob.
    EXPECT_EQ(*static_cast<uint32_t*>(b), 1u);
    std::free(b);
    // An empty ring answers 0, just as a null ring does. Tick 0 can also be stored, so the count
    // is what tells the cases apart.
    EXPECT_EQ(rbe_snap_ring_oldest_tick(r.get()), 0u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(r.get()), 0u);
}

TEST(RbeSnapRing, SameTickReplacesItsBlob) {
    Ring r = make(4);
    // Markers 100 and 200 differ from the tick, so the check can tell the new blob from the old
    // one.
    ASSERT_EQ(rbe_snap_ring_store(r.get(), 7, blob_of(100), 4), 1);
    ASSERT_EQ(rbe_snap_ring_store(r.get(), 7, blob_of(200), 4), 1);
    EXPECT_EQ(rbe_snap_ring_count(r.get()), 1u);
    EXPECT_EQ(marker_at(r.get(), 7), 200u);
    // Storing the blob it already holds must not free it.
    uint64_t size = 0;
    // The cast is needed because peek returns a const pointer while store takes ownership of a
    // mutable one.
    void* held = const_cast<void*>(rbe_snap_ring_peek(r.get(), 7, &size));
    ASSERT_EQ(rbe_snap_ring_store(r.get(), 7, held, size), 1);
    EXPECT_EQ(marker_at(r.get(), 7), 200u);
}

// Each row: ticks stored in order, then the ticks the ring holds by entry
// index (0xFFFFFFFF = free), its count, oldest and newest.
TEST(RbeSnapRing, FillEvictAndDropTable) {
    // Doubles as the free mark from ticks_by_index, so no row may store this tick.
    constexpr uint32_t F = 0xFFFFFFFFu;
    struct Op {
        char kind;  // 's' store, 'd' drop tick, 'a' drop after
        uint32_t tick;
        // A store or a single drop gives 1 or 0; drop after gives the number of entries removed.
        // It removes strictly newer ticks: after 20, with 10 to 40 held, it drops 30 and 40 and
        // returns 2.
        uint32_t result;
    };
    // In "scan starts at cursor", ticks 1 to 3 fill entries 0 to 2. Dropping 1 frees entry 0, yet
    // 4 goes to entry 3, where the cursor stands, and only 5 wraps round to entry 0. In "unsigned
    // comparison", 0x80000000 must count as newer than 3; as a signed number it would be negative
    // and survive the drop.
    const struct Row {
        const char* name;
        uint32_t depth;
        std::vector<Op> ops;
        std::vector<uint32_t> held;
        uint32_t oldest, newest;
    } rows[] = {
        {"fills round robin", 3, {{'s', 10, 1}, {'s', 20, 1}, {'s', 30, 1}}, {10, 20, 30}, 10, 30},
        {"full evicts smallest",
         3,
         {{'s', 10, 1}, {'s', 20, 1}, {'s', 30, 1}, {'s', 40, 1}},
         {40, 20, 30},
         20,
         40},
        {"older tick still stored, evicts smallest held",
         3,
         {{'s', 10, 1}, {'s', 20, 1}, {'s', 30, 1}, {'s', 40, 1}, {'s', 5, 1}},
         {40, 5, 30},
         5,
         40},
        {"drop after frees newer",
         4,
         {{'s', 10, 1}, {'s', 20, 1}, {'s', 30, 1}, {'s', 40, 1}, {'a', 20, 2}},
         {10, 20, F, F},
         10,
         20},
        {"dropped entry refilled by wrapping scan",
         3,
         {{'s', 10, 1}, {'s', 20, 1}, {'s', 30, 1}, {'d', 20, 1}, {'s', 50, 1}},
         {10, 50, 30},
         10,
         50},
        {"scan starts at cursor",
         4,
         {{'s', 1, 1}, {'s', 2, 1}, {'s', 3, 1}, {'d', 1, 1}, {'s', 4, 1}, {'s', 5, 1}},
         {5, 2, 3, 4},
         2,
         5},
        {"drop of an absent tick", 2, {{'s', 1, 1}, {'d', 9, 0}, {'a', 1, 0}}, {1, F}, 1, 1},
        {"unsigned comparison", 2, {{'s', 0x80000000u, 1}, {'s', 3, 1}, {'a', 3, 1}}, {F, 3}, 3, 3},
        {"tick 0 is evicted first", 2, {{'s', 0, 1}, {'s', 9, 1}, {'s', 4, 1}}, {4, 9}, 4, 9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ring r = make(row.depth);
        for (const Op& op : row.ops) {
            uint32_t got = 0;
            if (op.kind == 's') got = uint32_t(rbe_snap_ring_store(r.get(), op.tick, blob_of(op.tick), 4));
            if (op.kind == 'd') got = uint32_t(rbe_snap_ring_drop_tick(r.get(), op.tick));
            if (op.kind == 'a') got = rbe_snap_ring_drop_after(r.get(), op.tick);
            EXPECT_EQ(got, op.result) << op.kind << op.tick;
        }
        // Vector equality compares lengths too, so held must list one value per entry, free ones
        // included.
        EXPECT_EQ(ticks_by_index(r.get()), row.held);
        uint32_t used = 0;
        for (uint32_t t : row.held) {
            if (t == F) continue;
            ++used;
            EXPECT_EQ(rbe_snap_ring_has(r.get(), t), 1);
            // Catches an eviction or refill that updates the tick but leaves another entry's blob
            // behind.
            EXPECT_EQ(marker_at(r.get(), t), t);
        }
        EXPECT_EQ(rbe_snap_ring_count(r.get()), used);
        EXPECT_EQ(rbe_snap_ring_oldest_tick(r.get()), row.oldest);
        EXPECT_EQ(rbe_snap_ring_newest_tick(r.get()), row.newest);
    }
}

// Taking a tick hands its blob over: the entry is gone, the blob is the
// caller's to free, a second take and an absent tick give null.
TEST(RbeSnapRing, TakeHandsTheBlobOver) {
    Ring r = make(4);
    for (uint32_t t : {10u, 20u, 30u}) store(r.get(), t);
    // Starts at 99 so that both the real size and the later 0 for an absent tick are seen to be
    // written.
    uint64_t size = 99;
    void* b = rbe_snap_ring_take(r.get(), 20, &size);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(size, sizeof(uint32_t));
    EXPECT_EQ(*static_cast<uint32_t*>(b), 20u);
    // The ring is destroyed at the end of the test, so it must have let go of this pointer or the
    // blob would be freed twice.
    std::free(b);
    EXPECT_EQ(rbe_snap_ring_has(r.get(), 20), 0);
    EXPECT_EQ(rbe_snap_ring_count(r.get()), 2u);
    EXPECT_EQ(marker_at(r.get(), 10), 10u);
    EXPECT_EQ(marker_at(r.get(), 30), 30u);
    EXPECT_EQ(rbe_snap_ring_take(r.get(), 20, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(rbe_snap_ring_take(nullptr, 10, nullptr), nullptr);
    store(r.get(), 40);
    EXPECT_EQ(rbe_snap_ring_count(r.get()), 3u) << "the taken entry's place is free again";
}

TEST(RbeSnapRing, ClearEmptiesAndResetsCursor) {
    Ring r = make(3);
    store(r.get(), 1);
    store(r.get(), 2);
    rbe_snap_ring_clear(r.get());
    EXPECT_EQ(rbe_snap_ring_count(r.get()), 0u);
    EXPECT_EQ(r->cursor, 0u);
    EXPECT_EQ(rbe_snap_ring_has(r.get(), 1), 0);
    store(r.get(), 9);
    // Two stores had moved the cursor to entry 2. Landing in entry 0 shows that clear reset it,
    // since a plain emptying would have put 9 in entry 2.
    EXPECT_EQ(r->entries[0].tick, 9u);
}

namespace {

// Stands in for the callbacks' user object. The defaults describe a successful save, and the
// loaded fields record what the ring passed to the load callback.
struct Engine {
    int save_result = 1;
    bool give_blob = true;
    uint64_t give_size = 4;
    uint32_t loaded_tick = 0;
    uint32_t loaded_marker = 0;
    // Neither 0 nor 1, so the test can see that the ring passes on the callback's own result.
    int load_result = 5;
};

// The marker is the tick plus 1000, so tick 3 yields 1003 and can't be mistaken for a blob made by
// store.
int engine_save(void* u, uint32_t tick, void** out, uint64_t* size) {
    auto* e = static_cast<Engine*>(u);
    *out = e->give_blob ? blob_of(tick + 1000) : nullptr;
    *size = e->give_size;
    if (!e->save_result && *out) {
        std::free(*out);  // a failing engine keeps and frees its own memory
        *out = nullptr;
    }
    return e->save_result;
}

// Only reads the blob, which stays with the ring. With any size other than 4 it records 0 instead
// of reading through the pointer.
int engine_load(void* u, uint32_t tick, const void* blob, uint64_t size) {
    auto* e = static_cast<Engine*>(u);
    e->loaded_tick = tick;
    e->loaded_marker = size == 4 ? *static_cast<const uint32_t*>(blob) : 0;
    return e->load_result;
}

}  // namespace

TEST(RbeSnapRing, SaveAndLoadThroughCallbacks) {
    Engine e;
    // All three tables point at the same Engine, so later changes to e alter what the next
    // callback does.
    RbeSnapOps ops{&e, engine_save, engine_load};
    RbeSnapOps no_save{&e, nullptr, engine_load};
    RbeSnapOps no_load{&e, engine_save, nullptr};
    Ring r = make(4);

    EXPECT_EQ(rbe_snap_ring_save(r.get(), 1, nullptr), 0);
    EXPECT_EQ(rbe_snap_ring_save(r.get(), 1, &no_save), 0);
    EXPECT_EQ(rbe_snap_ring_load(r.get(), 1, &ops), 0);  // nothing stored

    EXPECT_EQ(rbe_snap_ring_save(r.get(), 3, &ops), 1);
    EXPECT_EQ(marker_at(r.get(), 3), 1003u);

    // Each row spoils just one of the three conditions a save needs: a nonzero result, a blob and
    // a size above zero.
    const struct {
        const char* name;
        int result;
        bool blob;
        uint64_t size;
    } refused[] = {{"callback fails", 0, true, 4}, {"null blob", 1, false, 4}, {"empty blob", 1, true, 0}};
    for (const auto& row : refused) {
        e.save_result = row.result;
        e.give_blob = row.blob;
        e.give_size = row.size;
        EXPECT_EQ(rbe_snap_ring_save(r.get(), 8, &ops), 0) << row.name;
        EXPECT_EQ(rbe_snap_ring_has(r.get(), 8), 0) << row.name;
    }
    // The refused saves must also leave the earlier snapshot of tick 3 in place.
    EXPECT_EQ(rbe_snap_ring_count(r.get()), 1u);

    // Tick 3 is held by now, so these two refusals come from the missing table or callback and not
    // from an absent tick.
    EXPECT_EQ(rbe_snap_ring_load(r.get(), 3, nullptr), 0);
    EXPECT_EQ(rbe_snap_ring_load(r.get(), 3, &no_load), 0);
    EXPECT_EQ(rbe_snap_ring_load(r.get(), 3, &ops), 5);
    EXPECT_EQ(e.loaded_tick, 3u);
    EXPECT_EQ(e.loaded_marker, 1003u);
}
