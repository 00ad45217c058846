// VRAM source tracking: captures within the snapshot budget, wrap-around
// invalidation with splits, merges, copies, reset and carrying tracking.
#include <gtest/gtest.h>

#include "hdtex_fixtures.h"

using namespace hdtex_test;
using named_layout::Rect;

namespace {

bool same(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}
// Compares in list order, so the order of records is part of what is tested, and expects the same
// split count on each. The size check must come first: it leaves this helper before an index can
// run past `uploads`, though the calling test goes on.
void expect_rects(const NamedTexturePack& p, std::vector<Rect> want, uint32_t splits) {
    ASSERT_EQ(p.uploads.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_TRUE(same(p.uploads[i].rect, want[i])) << i << ": " << p.uploads[i].rect.x << "," << p.uploads[i].rect.y
                                                      << " " << p.uploads[i].rect.w << "x" << p.uploads[i].rect.h;
        EXPECT_EQ(p.uploads[i].splits, splits);
    }
}

TEST(HdtexTracking, TrackCapturesSnapshot) {
    Vram v;
    v.fill(10, 20, 8, 4, 77);
    NamedTexturePack p;
    // 0x80000 is 1024 * 512, the number of 16-bit pixels in the whole of VRAM.
    EXPECT_EQ(named_texture_pack_track_upload(&p, 10, 20, 8, 4, v.data(), 0x80000), 1);
    ASSERT_EQ(p.sources.size(), 1u);
    const named_layout::Source& s = *p.sources[0];
    EXPECT_EQ(s.hash, named_texture_hash_rect(v.data(), 0x80000, 10, 20, 8, 4));
    // 8 * 4 pixels of 2 bytes each.
    EXPECT_EQ(p.snapshot_bytes, 64u);
    EXPECT_EQ(s.owner, &p);
    // Flipping one bit in VRAM changes a fresh hash of the rectangle but must leave the recorded
    // one alone.
    v.at(10, 20) ^= 1;  // the snapshot is a copy
    EXPECT_NE(s.hash, named_texture_hash_rect(v.data(), 0x80000, 10, 20, 8, 4));
    EXPECT_EQ(named_texture_pack_track_upload(nullptr, 0, 0, 1, 1, v.data(), 0x80000), 0);
}

// A transfer that can't be tracked may still have overwritten VRAM, so older records under it have
// to go even though the call returns 0.
TEST(HdtexTracking, RefusedTransfersStillInvalidate) {
    Vram v;
    NamedTexturePack p;
    ASSERT_EQ(named_texture_pack_track_upload(&p, 0, 0, 16, 16, v.data(), 0x80000), 1);
    uint64_t rev = p.revision;
    // Wraps past the right edge: invalidated (covering column 0..7), not tracked.
    EXPECT_EQ(named_texture_pack_track_upload(&p, 1020, 0, 12, 4, v.data(), 0x80000), 0);
    // The wrapped part covers just 8x4 of the 16x16 record, yet the whole record goes, as this
    // pack keeps its default split limit.
    EXPECT_TRUE(p.uploads.empty());
    EXPECT_EQ(p.revision, rev + 1);
    EXPECT_EQ(named_texture_pack_track_upload(&p, 0, 0, 4, 4, nullptr, 0x80000), 0);
    // One pixel less than the full VRAM, so the buffer is refused.
    EXPECT_EQ(named_texture_pack_track_upload(&p, 0, 0, 4, 4, v.data(), 0x7FFFF), 0);
    EXPECT_EQ(named_texture_pack_track_upload(&p, 0, 0, 0, 4, v.data(), 0x80000), 0);
    EXPECT_TRUE(p.uploads.empty());
    EXPECT_TRUE(p.sources.empty());  // retired once nothing refers to them
    EXPECT_EQ(p.snapshot_bytes, 0u);
}

TEST(HdtexTracking, WrapInvalidationInFourPieces) {
    Vram v;
    NamedTexturePack p;
    // One record in each corner of VRAM, plus a fifth in the middle that no wrapped piece touches.
    const Rect corners[] = {{1020, 510, 4, 2}, {0, 510, 4, 2}, {1020, 0, 4, 2}, {0, 0, 4, 2}, {500, 200, 4, 4}};
    for (const Rect& r : corners)
        ASSERT_EQ(named_texture_pack_track_upload(&p, r.x, r.y, r.w, r.h, v.data(), 0x80000), 1);
    uint64_t rev = p.revision;
    // Columns 1020 to 1027 and rows 510 to 513 wrap on both axes, giving four 4x2 pieces that each
    // hit one corner. The revision still rises by one, since it counts calls that invalidate and
    // not pieces.
    named_texture_pack_invalidate(&p, 1020, 510, 8, 4);
    EXPECT_EQ(p.revision, rev + 1);
    expect_rects(p, {{500, 200, 4, 4}}, 0);
    // Coordinates wrap modulo the VRAM size; only the low 16 bits count.
    ASSERT_EQ(named_texture_pack_track_upload(&p, 4, 4, 4, 4, v.data(), 0x80000), 1);
    // For x, the low 16 bits leave 1029, which wraps to 5; y is 517 and also wraps to 5. The pixel
    // (5, 5) lies inside the record just added.
    named_texture_pack_invalidate(&p, 0x10000 + 1024 + 5, 512 + 5, 1, 1);
    expect_rects(p, {{500, 200, 4, 4}}, 0);
    // Larger than VRAM: everything goes.
    named_texture_pack_invalidate(&p, 0, 0, 1025, 1);
    // The rectangle was only one row high, but a width of 1025 counts as all of VRAM, so the
    // record at row 200 goes too.
    EXPECT_TRUE(p.uploads.empty());
    EXPECT_TRUE(p.sources.empty());
    rev = p.revision;
    // An empty rectangle changes nothing, so the revision must stay.
    named_texture_pack_invalidate(&p, 0, 0, 0, 5);
    EXPECT_EQ(p.revision, rev);
}

TEST(HdtexTracking, SplitsUpToTheLimit) {
    Vram v;
    NamedTexturePack p;
    p.MaxVRAMWriteSplits = 2;
    ASSERT_EQ(named_texture_pack_track_upload(&p, 0, 0, 64, 64, v.data(), 0x80000), 1);
    named_texture_pack_invalidate(&p, 16, 16, 8, 8);
    // A hole leaves up to four pieces, in the order top, bottom, left, right. Top and bottom take
    // the full width, and left and right fill only the hole's rows, so none overlap: 1024 + 2560 +
    // 128 + 320 = 4096 - 64 pixels.
    expect_rects(p, {{0, 0, 64, 16}, {0, 24, 64, 40}, {0, 16, 16, 8}, {24, 16, 40, 8}}, 1);
    named_texture_pack_invalidate(&p, 0, 0, 8, 8);  // inside the first piece
    // The cut touches the piece's top and left edges, so only a bottom and a right piece remain.
    // They take their parent's place in the list: 4 - 1 + 2 = 5.
    ASSERT_EQ(p.uploads.size(), 5u);
    EXPECT_TRUE(same(p.uploads[0].rect, {0, 8, 64, 8}));
    EXPECT_EQ(p.uploads[0].splits, 2u);
    EXPECT_TRUE(same(p.uploads[1].rect, {8, 0, 56, 8}));
    // The pixel (0, 8) lies in the piece {0, 8, 64, 8}, which has already used both of its allowed
    // splits.
    named_texture_pack_invalidate(&p, 0, 8, 1, 1);  // a third cut drops the record
    EXPECT_EQ(p.uploads.size(), 4u);
    // Containing a record drops it however many splits remain.
    named_texture_pack_invalidate(&p, 0, 24, 64, 40);
    EXPECT_EQ(p.uploads.size(), 3u);
    EXPECT_EQ(p.sources.size(), 1u);  // one Source behind all pieces
}

TEST(HdtexTracking, MergesAdjacentTransfers) {
    Vram v;
    v.fill(0, 0, 64, 16, 5);
    NamedTexturePack p;
    p.MaxVRAMWriteCoalesceHeight = 8;
    ASSERT_EQ(named_texture_pack_track_upload(&p, 0, 0, 64, 8, v.data(), 0x80000), 1);
    ASSERT_EQ(named_texture_pack_track_upload(&p, 0, 8, 64, 8, v.data(), 0x80000), 1);
    expect_rects(p, {{0, 0, 64, 16}}, 0);
    ASSERT_EQ(p.sources.size(), 1u);
    // The merge leaves a single Source for the joined area, with a hash and snapshot of all 64x16
    // pixels and not of the two halves.
    EXPECT_TRUE(same(p.sources[0]->rect, {0, 0, 64, 16}));
    EXPECT_EQ(p.sources[0]->hash, named_texture_hash_rect(v.data(), 0x80000, 0, 0, 64, 16));
    EXPECT_EQ(p.snapshot_bytes, 64u * 16 * 2);

    NamedTexturePack q;
    q.MaxVRAMWriteCoalesceHeight = 8;
    ASSERT_EQ(named_texture_pack_track_upload(&q, 0, 0, 64, 8, v.data(), 0x80000), 1);
    HdTextureDrawQuery draw = query(v, 0, 0, 2, 0, 15, 0, 3);
    uint64_t n = 0;
    named_texture_pack_match_parts(&q, &draw, 0, nullptr, 0, &n);  // sampling prevents the merge
    // The same two transfers as for `p`, but now a draw has been matched in between, so the first
    // record has to stay as it was.
    ASSERT_EQ(named_texture_pack_track_upload(&q, 0, 8, 64, 8, v.data(), 0x80000), 1);
    expect_rects(q, {{0, 0, 64, 8}, {0, 8, 64, 8}}, 0);

    NamedTexturePack h;
    h.MaxVRAMWriteCoalesceWidth = 16;
    ASSERT_EQ(named_texture_pack_track_upload(&h, 0, 0, 16, 8, v.data(), 0x80000), 1);
    ASSERT_EQ(named_texture_pack_track_upload(&h, 16, 0, 16, 8, v.data(), 0x80000), 1);
    ASSERT_EQ(named_texture_pack_track_upload(&h, 32, 0, 17, 8, v.data(), 0x80000),
              1);  // wider than the limit
    // The first two joined into a record 32 wide although the limit is 16, so the limit is not on
    // the joined width. The third is one pixel too wide and stays separate.
    expect_rects(h, {{0, 0, 32, 8}, {32, 0, 17, 8}}, 0);
}

TEST(HdtexTracking, SnapshotBudget) {
    Vram v;
    NamedTexturePack p;
    p.hash_cache_budget = 0;
    // Even one pixel needs 2 bytes, so nothing fits a budget of 0 and the call reports an error.
    EXPECT_EQ(named_texture_pack_track_upload(&p, 0, 0, 1, 1, v.data(), 0x80000), 0);
    EXPECT_EQ(p.last_error, "upload snapshot exceeds bounded authoring budget");

    NamedTexturePack q;
    q.hash_cache_budget = 3 * 512;  // three 16x16 snapshots
    for (uint32_t i = 0; i < 4; ++i)
        ASSERT_EQ(named_texture_pack_track_upload(&q, i * 16, 0, 16, 16, v.data(), 0x80000), 1);
    // The oldest went first, though it was still intact in VRAM.
    expect_rects(q, {{16, 0, 16, 16}, {32, 0, 16, 16}, {48, 0, 16, 16}}, 0);
    // Each snapshot takes 16 * 16 * 2 = 512 bytes. The fourth pushes out the first, and making
    // room this way is not an error.
    EXPECT_EQ(q.snapshot_bytes, 3u * 512);
    EXPECT_TRUE(q.last_error.empty());
}

TEST(HdtexTracking, SourceCountLimitEvictsOldest) {
    Vram v;
    NamedTexturePack p;
    // Fills rows 0 to 7 with one record per pixel, 8 * 1024 = 8192 with no overlap, so none of
    // them invalidates another.
    for (uint32_t i = 0; i < 8192; ++i)
        ASSERT_EQ(named_texture_pack_track_upload(&p, i % 1024, i / 1024, 1, 1, v.data(), 0x80000), 1);
    EXPECT_EQ(p.sources.size(), 8192u);
    ASSERT_EQ(named_texture_pack_track_upload(&p, 0, 100, 1, 1, v.data(), 0x80000), 1);
    EXPECT_EQ(p.sources.size(), 8192u);
    // The record at (0, 0) was the oldest and made way for the new one, which joins at the back.
    EXPECT_TRUE(same(p.uploads.front().rect, {1, 0, 1, 1}));
    EXPECT_TRUE(same(p.uploads.back().rect, {0, 100, 1, 1}));
}

TEST(HdtexTracking, CopiesWithAndWithoutConversion) {
    Vram v;
    v.fill(96, 96, 32, 32, 9);
    NamedTexturePack p;
    p.ConvertCopiesToWrites = true;
    ASSERT_EQ(named_texture_pack_track_upload(&p, 96, 96, 32, 32, v.data(), 0x80000), 1);
    uint64_t old_hash = p.sources[0]->hash;
    // The pack does not move pixels itself. Begin is called before the copy and end after it, so
    // that end can read the finished VRAM.
    ASSERT_EQ(named_texture_pack_begin_copy(&p, 0, 0, 100, 100, 8, 8, v.data(), 0x80000), 1);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) v.at(100 + c, 100 + r) = v.at(c, r);
    uint64_t rev = p.revision;
    ASSERT_EQ(named_texture_pack_end_copy(&p, v.data(), 0x80000), 1);
    EXPECT_EQ(p.revision, rev + 1);
    // With conversion on, the 8x8 copy into the middle of the record neither drops nor splits it.
    // The Source is captured again over the full 32x32.
    expect_rects(p, {{96, 96, 32, 32}}, 0);
    ASSERT_EQ(p.sources.size(), 1u);
    EXPECT_NE(p.sources[0]->hash, old_hash);
    EXPECT_EQ(p.sources[0]->hash, named_texture_hash_rect(v.data(), 0x80000, 96, 96, 32, 32));
    EXPECT_EQ(named_texture_pack_end_copy(&p, v.data(), 0x80000), 0);  // nothing open

    NamedTexturePack q;
    ASSERT_EQ(named_texture_pack_track_upload(&q, 96, 96, 32, 32, v.data(), 0x80000), 1);
    ASSERT_EQ(named_texture_pack_begin_copy(&q, 0, 0, 100, 100, 8, 8, v.data(), 0x80000), 1);
    ASSERT_EQ(named_texture_pack_end_copy(&q, v.data(), 0x80000), 1);
    EXPECT_TRUE(q.uploads.empty());  // without conversion the destination is only invalidated

    ASSERT_EQ(named_texture_pack_track_upload(&q, 200, 200, 8, 8, v.data(), 0x80000), 1);
    // Source columns 1020 to 1027 pass the right edge, so the copy is refused. The destination is
    // still treated as overwritten, and no copy is left open for end to close.
    EXPECT_EQ(named_texture_pack_begin_copy(&q, 1020, 0, 200, 200, 8, 8, v.data(), 0x80000), 0);
    EXPECT_TRUE(q.uploads.empty());
    rev = q.revision;
    EXPECT_EQ(named_texture_pack_end_copy(&q, v.data(), 0x80000), 0);
    EXPECT_EQ(q.revision, rev);
    EXPECT_EQ(named_texture_pack_begin_copy(nullptr, 0, 0, 0, 0, 1, 1, v.data(), 0x80000), 0);
}

TEST(HdtexTracking, MemosFollowInvalidation) {
    Vram v;
    NamedTexturePack p;
    // A hash memo is dropped when its own rectangle is hit. A match memo depends on its texture
    // page and also on its CLUT row.
    p.hash_cache.push_back({0, 0, 8, 8, 1, v.data()});
    p.hash_cache.push_back({512, 0, 8, 8, 2, v.data()});
    named_layout::MatchCache near, far, clut;
    near.query = query(v, 0, 0, 0, 0, 3, 0, 3);
    far.query = query(v, 640, 256, 2, 0, 3, 0, 3);
    clut.query = query(v, 640, 0, 1, 0, 3, 0, 3, 300, 500);  // CLUT row 500, 256 entries from 300
    p.match_caches = {near, far, clut};
    // The palette covers columns 300 to 555 of row 500, so x 550 hits it and drops `clut`,
    // although its texture page starts at x 640.
    named_texture_pack_invalidate(&p, 550, 500, 2, 1);
    ASSERT_EQ(p.match_caches.size(), 2u);
    EXPECT_EQ(p.match_caches[0].query.x_base, 0);
    EXPECT_EQ(p.match_caches[1].query.x_base, 640);
    // A 4-bit page is 64 VRAM columns wide and 256 rows high, so (60, 200) falls within it.
    named_texture_pack_invalidate(&p, 60, 200, 2, 2);  // inside the 4-bit page at x 0
    ASSERT_EQ(p.match_caches.size(), 1u);
    EXPECT_EQ(p.hash_cache.size(), 2u);
    // The pixel (7, 7) is the last one in the first 8x8 hash memo, so the rectangle's far corner
    // counts.
    named_texture_pack_invalidate(&p, 7, 7, 1, 1);
    ASSERT_EQ(p.hash_cache.size(), 1u);
    EXPECT_EQ(p.hash_cache[0].hash, 2u);
}

TEST(HdtexTracking, ResetAndCarry) {
    Vram v;
    v.fill(0, 0, 64, 64, 3);
    NamedTexturePack a, b;
    a.root = b.root = "/same";
    ASSERT_EQ(named_texture_pack_track_upload(&a, 0, 0, 32, 32, v.data(), 0x80000), 1);
    ASSERT_EQ(named_texture_pack_track_upload(&a, 32, 0, 16, 16, v.data(), 0x80000), 1);
    // Destination first, then source. `b` gets Source objects of its own with `owner` set to
    // itself, so neither pack depends on the other's lifetime.
    ASSERT_EQ(named_texture_pack_copy_tracking(&b, &a), 1);
    ASSERT_EQ(b.sources.size(), 2u);
    EXPECT_NE(b.sources[0].get(), a.sources[0].get());
    EXPECT_EQ(b.sources[0]->owner, &b);
    EXPECT_EQ(b.sources[0]->hash, a.sources[0]->hash);
    EXPECT_EQ(b.snapshot_bytes, a.snapshot_bytes);
    EXPECT_EQ(b.dump_history, a.dump_history);
    EXPECT_EQ(a.sources[0]->owner, &a);  // src unchanged
    // Copying a pack onto itself succeeds and must not clear it first.
    EXPECT_EQ(named_texture_pack_copy_tracking(&a, &a), 1);
    EXPECT_EQ(named_texture_pack_copy_tracking(nullptr, &a), 0);

    NamedTexturePack small;
    small.hash_cache_budget = 100;
    ASSERT_EQ(named_texture_pack_track_upload(&small, 500, 500, 2, 2, v.data(), 0x80000), 1);
    uint64_t rev = small.revision;
    // The two records in `a` hold (32 * 32 + 16 * 16) * 2 = 2560 bytes, against a budget of 100. A
    // refused carry must leave the destination's own records and revision untouched.
    EXPECT_EQ(named_texture_pack_copy_tracking(&small, &a), 0);
    expect_rects(small, {{500, 500, 2, 2}}, 0);
    EXPECT_EQ(small.revision, rev);

    rev = b.revision;
    named_texture_pack_reset_tracking(&b);
    EXPECT_TRUE(b.uploads.empty());
    EXPECT_TRUE(b.sources.empty());
    EXPECT_EQ(b.snapshot_bytes, 0u);
    // A reset counts as one change, however many records it drops.
    EXPECT_EQ(b.revision, rev + 1);
    named_texture_pack_reset_tracking(nullptr);
}

}  // namespace
