// Draw matching: tracked uploads and page hashes, palettes, de-duplication
// with the ST preference, ranking, budgets and the answer memo.
#include <gtest/gtest.h>

#include "hdtex_fixtures.h"

using namespace hdtex_test;

namespace {

// Tests which replacement entries a draw finds and what the pack remembers about the answer. The
// fixture tracks one 16 x 16 upload at (64, 0) and keeps its hash, from which the tests build keys
// that fit. Entries are added straight to the pack, so their paths need no files. A result of 1
// means parts were found, 0 none, 2 an ambiguous answer, and -1 a refused call or an exceeded
// limit.
struct Fixture {
    Vram v;
    NamedTexturePack pack;
    uint64_t hash = 0;
    Fixture() {
        v.fill(64, 0, 16, 16, 100);
        EXPECT_EQ(named_texture_pack_track_upload(&pack, 64, 0, 16, 16, v.data(), 0x80000), 1);
        // Read back from the newest source, so the keys fit whatever fill() wrote.
        hash = pack.sources.back()->hash;
    }
    void add(const NamedTextureKey& k, const std::string& path = "p.png") {
        named_layout::add_entry(pack, k, path);
    }
    int32_t match(const HdTextureDrawQuery& q, std::vector<NamedTextureMatch>& out, uint32_t semi = 0) {
        // Cleared on each call, so parts of an earlier answer cannot pass for new ones.
        out.assign(64, NamedTextureMatch{});
        // A deliberately wrong start value: a call that returned without setting the count would
        // leave 99 parts behind.
        uint64_t n = 99;
        int32_t r = named_texture_pack_match_parts(&pack, &q, semi, out.data(), 64, &n);
        out.resize(n);
        return r;
    }
};

TEST(HdtexMatch, UploadEntryCoversDraw) {
    Fixture f;
    f.add(c16_key(f.hash, 16, 16, 0, 0, 16, 16), "whole.png");
    std::vector<NamedTextureMatch> out;
    HdTextureDrawQuery q = query(f.v, 64, 0, 2, 0, 15, 0, 15);
    ASSERT_EQ(f.match(q, out), 1);
    ASSERT_EQ(out.size(), 1u);
    // Entry numbers start at 1, in the order of adding.
    EXPECT_EQ(out[0].entry, 1u);
    EXPECT_STREQ(out[0].path, "whole.png");
    EXPECT_EQ(out[0].origin_x, 0);
    EXPECT_EQ(out[0].visible_width, 16);
    EXPECT_EQ(out[0].visible_height, 16);
    EXPECT_TRUE(f.pack.sources.back()->sampled);

    // A draw on the page left of it sees the region at origin 64.
    HdTextureDrawQuery left = query(f.v, 0, 0, 2, 60, 70, 2, 3);
    ASSERT_EQ(f.match(left, out), 1);
    EXPECT_EQ(out[0].origin_x, 64);
    EXPECT_EQ(out[0].visible_x, 64);
    // The draw covers u 60 to 70 but the region starts at 64, which leaves 64 to 70, or 7 texels.
    EXPECT_EQ(out[0].visible_width, 7);
    EXPECT_EQ(out[0].visible_y, 2);
    EXPECT_EQ(out[0].visible_height, 2);

    // After the upload is overwritten nothing matches.
    named_texture_pack_invalidate(&f.pack, 64, 0, 1, 1);
    // One overwritten word is enough to drop the whole upload. The same query was answered before,
    // so its memo has to go too.
    EXPECT_EQ(f.match(q, out), 0);
}

TEST(HdtexMatch, RefusedQueriesMakeNoMemo) {
    Fixture f;
    // The u range is reversed, from 5 down to 4.
    HdTextureDrawQuery q = query(f.v, 64, 0, 2, 5, 4, 0, 1);
    std::vector<NamedTextureMatch> out;
    EXPECT_EQ(f.match(q, out), 0);
    // An 8-bit page is 128 words wide, so at 960 it would reach 1088, past the 1,024 words of a
    // row.
    q = query(f.v, 960, 0, 1, 0, 1, 0, 1);
    EXPECT_EQ(f.match(q, out), 0);
    EXPECT_TRUE(f.pack.match_caches.empty());
    uint64_t n = 5;
    EXPECT_EQ(named_texture_pack_match_parts(&f.pack, &q, 0, nullptr, 0, nullptr), -1);
    // Even with a null pack the count is set to 0, as the next check shows.
    EXPECT_EQ(named_texture_pack_match_parts(nullptr, &q, 0, nullptr, 0, &n), -1);
    EXPECT_EQ(n, 0u);
    // A null output is refused when a capacity is given; with capacity 0 it is a valid way to ask.
    EXPECT_EQ(named_texture_pack_match_parts(&f.pack, &q, 0, nullptr, 3, &n), -1);
}

TEST(HdtexMatch, MemoAnswersRepeatsAndChecksCapacity) {
    Fixture f;
    f.add(c16_key(f.hash, 16, 16, 0, 0, 16, 16));
    HdTextureDrawQuery q = query(f.v, 64, 0, 2, 0, 15, 0, 15);
    std::vector<NamedTextureMatch> out;
    ASSERT_EQ(f.match(q, out), 1);
    EXPECT_EQ(f.pack.match_caches.size(), 1u);
    f.pack.uploads.clear();  // a memo hit does not search again
    ASSERT_EQ(f.match(q, out), 1);
    EXPECT_EQ(out.size(), 1u);
    NamedTextureMatch one;
    uint64_t n = 0;
    // The capacity is checked on a memo hit as well: one part does not fit into 0 places.
    EXPECT_EQ(named_texture_pack_match_parts(&f.pack, &q, 0, &one, 0, &n), -1);
    EXPECT_EQ(f.match(q, out, 1), 0);  // semi is part of the memo key
    for (int i = 0; i < 300; ++i) {
        // 300 distinct draws, such as u 50 to 210 and v 1 to 3 for i = 250. None finds anything,
        // but empty answers are stored too, so the memo fills to its limit of 256.
        HdTextureDrawQuery other = query(f.v, 128, 0, 2, uint8_t(i % 200), 210, uint8_t(i / 200), 3);
        f.match(other, out);
    }
    EXPECT_EQ(f.pack.match_caches.size(), 256u);
}

// Answers come back from the memo exactly as an oldest-first scan finds
// them, through front evictions and through memo filtering by invalidation.
// Clearing the uploads afterwards makes every search answer 0, so a 1 can
// only come from the memo.
TEST(HdtexMatch, MemoHitsFollowEvictionAndFiltering) {
    Fixture f;
    f.add(c16_key(f.hash, 16, 16, 0, 0, 16, 16));
    auto shape = [&](int i) {
        // Every i below 300 gives a different box inside the upload. For i = 299 it is u 3 to 13
        // and v 5 to 15.
        return query(f.v, 64, 0, 2, uint8_t(i % 8), uint8_t(15 - i / 128), uint8_t(i / 8 % 16), 15);
    };
    std::vector<NamedTextureMatch> out;
    // 300 answers go into 256 places, so shapes 0 to 43 are pushed out and 44 is the oldest left.
    for (int i = 0; i < 300; ++i) ASSERT_EQ(f.match(shape(i), out), 1) << i;
    f.pack.uploads.clear();
    // Asked from newest to oldest, so if hits renewed an entry's age, 299 would become the oldest.
    // The checks below need 44 to be the oldest still.
    for (int i = 299; i >= 44; --i) {
        ASSERT_EQ(f.match(shape(i), out), 1) << i;
        ASSERT_EQ(out.size(), 1u);
    }
    EXPECT_EQ(f.match(shape(43), out), 0);  // evicted; its new answer evicts 44
    EXPECT_EQ(f.match(shape(44), out), 0);  // and 44's evicts 45
    EXPECT_EQ(f.match(shape(46), out), 1);
    EXPECT_EQ(f.match(shape(43), out), 0);
    EXPECT_EQ(f.pack.match_caches.size(), 256u);

    // Half the memo on the page at 640, dropped by a write there.
    Fixture g;
    g.add(c16_key(g.hash, 16, 16, 0, 0, 16, 16));
    auto mixed = [&](int i) {
        return i % 2 ? query(g.v, 64, 0, 2, uint8_t(i / 2 % 16), 15, uint8_t(i / 32), 15)
                     : query(g.v, 640, 0, 2, uint8_t(i / 2), 200, 0, 1);
    };
    // Fills the memo exactly, with 128 answers for each page and no eviction.
    for (int i = 0; i < 256; ++i) g.match(mixed(i), out);
    // The page at 64 ends at 320, so a write at 640 leaves its answers alone.
    named_texture_pack_invalidate(&g.pack, 640, 0, 1, 1);
    ASSERT_EQ(g.pack.match_caches.size(), 128u);
    g.pack.uploads.clear();
    // The surviving entries have moved up in the memo, and each must still be found under its own
    // query.
    for (int i = 1; i < 256; i += 2) EXPECT_EQ(g.match(mixed(i), out), 1) << i;
    for (int i = 0; i < 256; i += 2) {
        EXPECT_EQ(g.match(mixed(i), out), 0);
        // For i = 0 the size is 129, and for i = 254 it is 129 + 127 = 256, full again.
        EXPECT_EQ(g.pack.match_caches.size(), 129u + size_t(i / 2));  // a miss: answered again and stored
    }
    // The odd shapes are now older than the stored-again even ones, so mixed(1) is first to go and
    // mixed(3) remains.
    EXPECT_EQ(g.match(query(g.v, 64, 0, 2, 0, 0, 0, 0), out), 0);  // evicts mixed(1)
    EXPECT_EQ(g.match(mixed(3), out), 1);
    EXPECT_EQ(g.match(mixed(1), out), 0);
}

TEST(HdtexMatch, StPreferenceAndRanking) {
    Fixture f;
    NamedTextureKey plain = c16_key(f.hash, 16, 16, 0, 0, 16, 16);
    NamedTextureKey st = plain;
    st.st = 1;
    f.add(plain, "plain.png");
    f.add(st, "st.png");
    f.add(c16_key(f.hash, 16, 16, 0, 0, 8, 8), "small.png");
    // A page key is compared with the hash of a rectangle inside the draw's page instead of with a
    // tracked upload.
    NamedTextureKey page{};
    page.kind = 1;
    page.format = 2;
    page.source_width = 256;
    page.source_height = 256;
    page.offset_x = 0;
    page.offset_y = 0;
    page.width = 16;
    page.height = 16;
    // At 15 bits a texel is one word, so the 16 x 16 texel part is hashed as 16 x 16 words at the
    // page origin.
    page.texture_hash = named_texture_hash_rect(f.v.data(), 0x80000, 64, 0, 16, 16);
    f.add(page, "page.png");
    HdTextureDrawQuery q = query(f.v, 64, 0, 2, 0, 15, 0, 15);
    std::vector<NamedTextureMatch> out;
    ASSERT_EQ(f.match(q, out, 0), 1);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_STREQ(out[0].path, "page.png");
    // plain.png and st.png differ only in the st flag, so one of them is kept, the one that agrees
    // with semi. The larger part ranks before small.png.
    EXPECT_STREQ(out[1].path, "plain.png");
    EXPECT_STREQ(out[2].path, "small.png");
    ASSERT_EQ(f.match(q, out, 1), 1);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_STREQ(out[1].path, "st.png");
    // Both searches needed the same page rectangle, which takes a single place in the cache.
    EXPECT_EQ(f.pack.hash_cache.size(), 1u);

    NamedTextureMatch single;
    EXPECT_EQ(named_texture_pack_match_draw(&f.pack, &q, 0, &single), 2);  // two parts cover the whole box
    EXPECT_EQ(named_texture_pack_match_draw(&f.pack, &q, 0, nullptr), -1);
    HdTextureDrawQuery corner = query(f.v, 64, 0, 2, 0, 3, 0, 3);
    EXPECT_EQ(named_texture_pack_match(&f.pack, &corner, &single), 2);
}

// Entries 2 and 3 share a key, which spoils the whole answer: entry 1 fits by itself but is not
// returned either.
TEST(HdtexMatch, DuplicateNameIsAmbiguous) {
    Fixture f;
    f.add(c16_key(f.hash, 16, 16, 0, 0, 16, 16));
    f.add(c16_key(f.hash, 16, 16, 0, 0, 8, 8));
    f.add(c16_key(f.hash, 16, 16, 0, 0, 8, 8));  // a second file of the same name
    HdTextureDrawQuery q = query(f.v, 64, 0, 2, 0, 15, 0, 15);
    std::vector<NamedTextureMatch> out;
    EXPECT_EQ(f.match(q, out), 2);
    EXPECT_TRUE(out.empty());
    // An ambiguous entry cannot be decoded, even when asked for by number.
    EXPECT_EQ(named_texture_pack_request_decode(&f.pack, 2), -1);
}

TEST(HdtexMatch, TooManyPartsAndBudget) {
    Vram v;
    NamedTexturePack p;
    ASSERT_EQ(named_texture_pack_track_upload(&p, 0, 0, 128, 1, v.data(), 0x80000), 1);
    uint64_t h = p.sources[0]->hash;
    // 65 parts of one texel, at offsets 0 to 64, all lie inside the draw, one more than the 64
    // places given.
    for (uint16_t i = 0; i < 65; ++i) named_layout::add_entry(p, c16_key(h, 128, 1, i, 0, 1, 1), "x");
    HdTextureDrawQuery q = query(v, 0, 0, 2, 0, 127, 0, 0);
    uint64_t n = 0;
    std::vector<NamedTextureMatch> out(64);
    EXPECT_EQ(named_texture_pack_match_parts(&p, &q, 0, out.data(), 64, &n), -1);
    EXPECT_EQ(p.notes_count, 0u);  // too many parts is no budget

    NamedTexturePack b;
    ASSERT_EQ(named_texture_pack_track_upload(&b, 0, 0, 4, 4, v.data(), 0x80000), 1);
    uint64_t hb = b.sources[0]->hash;
    // 1024 * 5 = 5120 keys share the upload's hash but claim different source sizes, which is more
    // than one search may examine.
    for (uint16_t sw = 1; sw <= 1024; ++sw)
        for (uint16_t sh = 1; sh <= 5; ++sh) named_layout::add_entry(b, c16_key(hb, sw, sh, 0, 0, 1, 1), "x");
    HdTextureDrawQuery qb = query(v, 0, 0, 2, 0, 3, 0, 3);
    EXPECT_EQ(named_texture_pack_match_parts(&b, &qb, 0, out.data(), 64, &n), -1);
    // A slightly different box, so the memo cannot answer and the budget is exceeded a second
    // time. The note must still be counted once.
    HdTextureDrawQuery qb2 = query(v, 0, 0, 2, 0, 2, 0, 3);
    EXPECT_EQ(named_texture_pack_match_parts(&b, &qb2, 0, out.data(), 64, &n), -1);
    EXPECT_EQ(notes_of(&b), "page candidate geometry/hash budget exceeded");
    EXPECT_EQ(b.notes_count, 1u);
}

TEST(HdtexMatch, PalettesFromVram) {
    Vram v;
    v.fill(0, 0, 16, 16, 3);  // 4-bit texels: a 64 x 16 region
    for (int i = 0; i < 16; ++i) v.at(256 + i, 480) = uint16_t(0x1000 + i * 3);
    NamedTexturePack p;
    ASSERT_EQ(named_texture_pack_track_upload(&p, 0, 0, 16, 16, v.data(), 0x80000), 1);
    uint64_t h = p.sources[0]->hash;
    const uint16_t* clut = &v.at(256, 480);
    NamedTextureKey full{};
    full.texture_hash = h;
    full.palette_hash = named_texture_hash_words_le(clut, 16);
    // The source width is in VRAM words and the part width in texels: 16 words of 4-bit texels are
    // 64 texels.
    full.source_width = 16;
    full.source_height = 16;
    full.width = 64;
    full.height = 16;
    full.palette_last = 15;
    NamedTextureKey partial = full;
    partial.palette_first = 4;
    partial.palette_last = 7;
    partial.palette_hash = named_texture_hash_words_le(clut, 4);  // from CLUT x, not from entry 4
    named_layout::add_entry(p, full, "full");
    named_layout::add_entry(p, partial, "partial");
    std::vector<NamedTextureMatch> out(64);
    uint64_t n = 0;
    HdTextureDrawQuery q = query(v, 0, 0, 0, 0, 63, 0, 15, 256, 480);
    ASSERT_EQ(named_texture_pack_match_parts(&p, &q, 0, out.data(), 64, &n), 1);
    EXPECT_EQ(n, 2u);
    // The palette starts at x = 8, which is not a multiple of 16, so the paletted entries find
    // nothing.
    HdTextureDrawQuery misaligned = query(v, 0, 0, 0, 0, 63, 0, 15, 8, 480);
    EXPECT_EQ(named_texture_pack_match_parts(&p, &misaligned, 0, out.data(), 64, &n), 0);
}

TEST(HdtexMatch, HashCacheCapacity) {
    Vram v;
    NamedTexturePack p;
    p.hash_cache_entries = 2;
    for (uint16_t i = 0; i < 3; ++i) {
        NamedTextureKey k{};
        k.kind = 1;
        k.format = 2;
        k.source_width = k.source_height = 256;
        k.offset_x = uint16_t(i * 16);
        k.width = k.height = 16;
        // A hash the blank VRAM does not produce, so the three different rectangles are all hashed
        // and none matches.
        k.texture_hash = 1;
        named_layout::add_entry(p, k, "x");
    }
    HdTextureDrawQuery q = query(v, 0, 0, 2, 0, 63, 0, 15);
    uint64_t n = 0;
    EXPECT_EQ(named_texture_pack_match_parts(&p, &q, 0, nullptr, 0, &n), 0);
    // Three hashes were needed but the limit is two, so the cache must not grow past it.
    EXPECT_EQ(p.hash_cache.size(), 2u);
    p.hash_cache_entries = 0;
    p.hash_cache.clear();
    // Without this the repeated query would be answered from the memo, and the empty cache would
    // prove nothing.
    p.match_caches.clear();
    // With no room for entries the hashes are still computed and compared, but none is kept.
    EXPECT_EQ(named_texture_pack_match_parts(&p, &q, 0, nullptr, 0, &n), 0);
    EXPECT_TRUE(p.hash_cache.empty());
}

}  // namespace
