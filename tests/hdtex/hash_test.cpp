// Texture hashing: XXH3-64 over little-endian words. Expected values were
// taken with `xxhsum -H3` over the same bytes written to files.
#include <gtest/gtest.h>

#include "hdtex_fixtures.h"

using namespace hdtex_test;

namespace {

// Checks the word, rectangle and snapshot hash functions against fixed values and against each
// other. A generated pattern is hashed flat, then laid out in VRAM or in a snapshot and hashed
// again, so a wrong stride or byte order shows up as a different number.
std::vector<uint16_t> words(size_t n, uint32_t mul, uint32_t add) {
    std::vector<uint16_t> w(n);
    for (size_t i = 0; i < n; ++i) w[i] = uint16_t(i * mul + add);
    return w;
}

TEST(HdtexHash, MatchesReferenceTool) {
    uint16_t one = 0x1234;  // enters as the bytes 34 12
    EXPECT_EQ(named_texture_hash_words_le(&one, 1), 0xb5fada9396afc87bull);
    auto b8 = words(64, 0x9E37, 0x1234);
    EXPECT_EQ(named_texture_hash_words_le(b8.data(), 64), 0x8be85af3805a4808ull);
    auto crossing = words(1029, 7, 3);  // more than one 1,024-word chunk
    EXPECT_EQ(named_texture_hash_words_le(crossing.data(), 1029), 0x9b6b29fd20b16293ull);
    std::vector<uint16_t> vram(0x80000);
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 31 + (i >> 10));
    EXPECT_EQ(named_texture_hash_words_le(vram.data(), 0x80000), 0x48cadfbcf09ca2bfull);
    // One word more than VRAM holds is refused with 0. The vector has no such word, so the count
    // has to be rejected before anything is read.
    EXPECT_EQ(named_texture_hash_words_le(vram.data(), 0x80001), 0u);
}

TEST(HdtexHash, EmptyAndNullInputs) {
    const uint64_t empty = 0x2d06800538d394c2ull;
    uint16_t w = 7;
    EXPECT_EQ(named_texture_hash_words_le(nullptr, 0), empty);
    EXPECT_EQ(named_texture_hash_words_le(&w, 0), empty);
    // A null pointer with a count gives 0, unlike the empty input above, which has a real hash.
    EXPECT_EQ(named_texture_hash_words_le(nullptr, 5), 0u);
}

TEST(HdtexHash, ThreeEntryPointsAgree) {
    Vram v;
    auto b8 = words(64, 0x9E37, 0x1234);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) v.at(300 + c, 100 + r) = b8[r * 8 + c];
    uint64_t flat = named_texture_hash_words_le(b8.data(), 64);
    EXPECT_EQ(named_texture_hash_rect(v.data(), 0x80000, 300, 100, 8, 8), flat);

    named_layout::Source s;
    s.rect = {0, 0, 20, 12};
    s.pixels.assign(20 * 12, 0);
    // Row 1, column 2 of the block lands at index 4 * 20 + 7 = 87, so the part's rows are not
    // contiguous.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) s.pixels[(r + 3) * 20 + c + 5] = b8[r * 8 + c];
    EXPECT_EQ(named_layout::snapshot_hash(s, {5, 3, 8, 8}), flat);
    s.hash = named_texture_hash_words_le(s.pixels.data(), s.pixels.size());
    EXPECT_EQ(named_layout::snapshot_hash(s, {0, 0, 20, 12}), s.hash);
    // A snapshot part of no height hashes as empty input, while the VRAM rectangle call returns 0
    // for it.
    EXPECT_EQ(named_layout::snapshot_hash(s, {0, 0, 20, 0}), 0x2d06800538d394c2ull);
}

TEST(HdtexHash, RectRefusals) {
    Vram v;
    struct Case {
        const uint16_t* vram;
        uint64_t words;
        uint16_t x, y, w, h;
    } cases[] = {
        {nullptr, 0x80000, 0, 0, 4, 4}, {v.data(), 0x7FFFF, 0, 0, 4, 4}, {v.data(), 0x80000, 0, 0, 0, 4},
        {v.data(), 0x80000, 0, 0, 4, 0}, {v.data(), 0x80000, 1000, 0, 32, 4}, {v.data(), 0x80000, 0, 500, 4, 13},
    };
    // The last two cases cross the edges: 1000 + 32 = 1032 columns and 500 + 13 = 513 rows.
    for (const Case& c : cases) EXPECT_EQ(named_texture_hash_rect(c.vram, c.words, c.x, c.y, c.w, c.h), 0u);
    // 992 + 32 = 1024 and 512 rows touch both edges exactly, which is still allowed.
    EXPECT_NE(named_texture_hash_rect(v.data(), 0x80000, 992, 0, 32, 512), 0u);
}

}  // namespace
