// CRC-keyed pack tracking and matching: the CRC itself, the wrap-around
// split, fragment subtraction, uploads cut by later writes, the index, and
// draws matched by one covering upload with the draw's palette.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "crc_fixtures.h"
#include "support/test_paths.h"

using namespace crc_test;
using hdcrc::Fragment;
using hdcrc::Rect;
using hdtex_test::Vram;
using karvo_test::TempDir;

namespace {

// The multiplication is done in size_t, and the fixed seed makes the texture and its CRC the same
// in each run.
std::vector<uint16_t> words(uint32_t w, uint32_t h, uint32_t seed) {
    std::vector<uint16_t> v(size_t(w) * h);
    std::mt19937 rng(seed);
    for (auto& x : v) x = uint16_t(rng());
    return v;
}

// The texture half of a key is this CRC over the upload's words in row order, as track_upload also
// reports it.
uint32_t crc_of(const std::vector<uint16_t>& v) {
    return hd_texture_crc32_words_le(v.data(), v.size());
}

// zlib over the words serialised low byte first: an independent oracle.
uint32_t zlib_crc(const std::vector<uint16_t>& v) {
    std::vector<uint8_t> b;
    for (uint16_t w : v) {
        b.push_back(uint8_t(w));
        b.push_back(uint8_t(w >> 8));
    }
    // Zero is zlib's starting value for a new checksum, so no earlier data enters the result.
    return uint32_t(crc32(0, b.data(), uInt(b.size())));
}

bool same(const Fragment& a, const Fragment& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h && a.sx == b.sx && a.sy == b.sy;
}

// Only used for the failure message, where it lists each rectangle with its source position.
std::string show(const std::vector<Fragment>& v) {
    std::string s;
    for (const Fragment& f : v)
        s += "(" + std::to_string(f.x) + "," + std::to_string(f.y) + "," + std::to_string(f.w) + "," +
             std::to_string(f.h) + " src " + std::to_string(f.sx) + "," + std::to_string(f.sy) + ")";
    return s;
}

// Order counts as well as content, which pins down the order in which the splitting code emits its
// pieces. The ok test in the loop condition ends it at once when the sizes differ, so want is not
// read past its end.
void expect_fragments(const std::vector<Fragment>& got, const std::vector<Fragment>& want) {
    bool ok = got.size() == want.size();
    for (size_t i = 0; ok && i < got.size(); ++i) ok = same(got[i], want[i]);
    EXPECT_TRUE(ok) << "got " << show(got) << " want " << show(want);
}

// A pack holding the given keys, VRAM beside it, and uploads that go to
// both (as the session does).
struct Scene {
    // The directory is declared before the pack, so the pack is destroyed first. VRAM is a
    // separate copy that the tests may change without the pack being told.
    TempDir t;
    Vram vram;
    Pack pack;
    explicit Scene(const std::vector<std::pair<uint32_t, uint32_t>>& keys) {
        // The files must be written before create(), since the key set is read from the directory.
        for (auto [tex, clut] : keys) write_png(t / (key_name(tex, clut) + ".png"));
        write_png(t / "DEAD-BEEF.png");  // so that a pack exists without keys of interest
        pack.reset(create(t.path()));
    }
    // Writes the pixels to VRAM row by row, then reports the same rectangle to the tracker. Both
    // sides wrap at the edges: column 30 of an upload at x 1000 lands at (1000 + 30) & 1023 = 6.
    // The returned CRC is the one the tracker computed.
    uint32_t upload(uint16_t x, uint16_t y, uint16_t w, uint16_t h, const std::vector<uint16_t>& px) {
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c) vram.at((x + c) & 1023, (y + r) & 511) = px[size_t(r) * w + c];
        uint32_t crc = 0;
        EXPECT_EQ(hd_texture_pack_track_upload(pack.get(), x, y, w, h, px.data(), px.size(), &crc), 1);
        return crc;
    }
    // Queries a draw against the current VRAM. Without an out record a local one is used, so
    // callers that only need the result can leave it off.
    int match(uint16_t xb, uint16_t yb, uint8_t depth, uint8_t u0, uint8_t u1, uint8_t v0, uint8_t v1,
              HdTextureMatch* out = nullptr, uint16_t cx = 0, uint16_t cy = 0) {
        HdTextureDrawQuery q = hdtex_test::query(vram, xb, yb, depth, u0, u1, v0, v1, cx, cy);
        HdTextureMatch m;
        return hd_texture_pack_match(pack.get(), &q, out ? out : &m);
    }
    // The reference points into the pack's upload list, so it must not be kept over a call that
    // changes that list.
    const hdcrc::Upload& only() {
        EXPECT_EQ(pack->uploads.size(), 1u);
        return pack->uploads.front();
    }
};

TEST(CrcTracking, CrcIsZlibsOverLittleEndianWords) {
    // Covers a single word, a pair whose byte order matters, and longer runs of 1000 and 4096
    // words.
    for (const std::vector<uint16_t>& v : {std::vector<uint16_t>{0}, std::vector<uint16_t>{0x1234, 0xABCD},
                                           words(1000, 1, 5), words(64, 64, 6)})
        EXPECT_EQ(crc_of(v), zlib_crc(v));
    uint16_t w = 1;
    // Null data or a zero count gives 0 rather than an error.
    EXPECT_EQ(hd_texture_crc32_words_le(nullptr, 4), 0u);
    EXPECT_EQ(hd_texture_crc32_words_le(&w, 0), 0u);
}

TEST(CrcTracking, WrapAroundSplit) {
    struct Case {
        uint32_t x, y, w, h;
        std::vector<Fragment> want;
    };
    // Each axis wraps at most once, giving up to four pieces in the order top left, top right,
    // bottom left, bottom right. For (1000, 500, 100, 20) the cuts are 24 + 76 columns and 12 + 8
    // rows. Positions are reduced first, 2053 to 5 and 515 to 3, while a zero size or one above
    // 1024 by 512 gives no piece at all.
    const Case cases[] = {
        {1000, 10, 100, 20, {{1000, 10, 24, 20, 0, 0}, {0, 10, 76, 20, 24, 0}}},
        {1000,
         500,
         100,
         20,
         {{1000, 500, 24, 12, 0, 0},
          {0, 500, 76, 12, 24, 0},
          {1000, 0, 24, 8, 0, 12},
          {0, 0, 76, 8, 24, 12}}},
        {10, 490, 5, 30, {{10, 490, 5, 22, 0, 0}, {10, 0, 5, 8, 0, 22}}},
        {2048 + 5, 512 + 3, 4, 4, {{5, 3, 4, 4, 0, 0}}},
        {0, 0, 1024, 512, {{0, 0, 1024, 512, 0, 0}}},
        {0, 0, 0, 4, {}},
        {0, 0, 1025, 4, {}},
        {0, 0, 4, 513, {}},
    };
    for (const Case& c : cases) {
        // Four is the upper bound, two parts in x times two in y.
        Fragment out[4];
        size_t n = hdcrc::physical_fragments(c.x, c.y, c.w, c.h, out);
        expect_fragments(std::vector<Fragment>(out, out + n), c.want);
    }
}

TEST(CrcTracking, UploadAcrossTheRightEdgeSpansTheWholeWidth) {
    Scene s({});
    auto px = words(100, 20, 1);
    uint32_t crc = s.upload(1000, 10, 100, 20, px);
    EXPECT_EQ(crc, crc_of(px));
    const hdcrc::Upload& u = s.only();
    expect_fragments(u.fragments, {{1000, 10, 24, 20, 0, 0}, {0, 10, 76, 20, 24, 0}});
    // The bounds are one rectangle around both pieces. Since one touches x 1023 and the other x 0,
    // it spans the full width although columns 76..999 are not covered.
    EXPECT_EQ(u.x, 0u);
    EXPECT_EQ(u.y, 10u);
    EXPECT_EQ(u.w, 1024u);
    EXPECT_EQ(u.h, 20u);
    EXPECT_EQ(u.id, 1u);
    // Cells are 32 words wide, 1024 / 32 = 32 to a row, and are numbered row by row, so index 32
    // is the first cell of the second row.
    EXPECT_EQ(u.cells.size(), 32u);  // every column of cell row 0
    for (uint32_t col = 0; col < 32; ++col) EXPECT_EQ(s.pack->cells[col], std::vector<uint64_t>{1});
    EXPECT_TRUE(s.pack->cells[32].empty());
}

TEST(CrcTracking, SubtractionKeepsSourcesInStep) {
    // Covers x 10..19 and y 10..19, with source coordinates far from the position so that the two
    // cannot be confused.
    const Fragment f{10, 10, 10, 10, 100, 200};
    Fragment out[4];
    // The hole is x 13..16, y 12..14. The pieces come out as above, below, left and right, where
    // above and below keep the full width and the sides only have the hole's rows. The right one
    // starts at 17, seven columns in, so its source is 107.
    size_t n = hdcrc::subtract_fragment(f, Rect{13, 12, 4, 3}, out);
    expect_fragments(std::vector<Fragment>(out, out + n), {{10, 10, 10, 2, 100, 200},
                                                           {10, 15, 10, 5, 100, 205},
                                                           {10, 12, 3, 3, 100, 202},
                                                           {17, 12, 3, 3, 107, 202}});
    for (size_t i = 0; i < n; ++i) {  // each piece still maps VRAM to the same upload words
        EXPECT_EQ(out[i].x - f.x + f.sx, out[i].sx);
        EXPECT_EQ(out[i].y - f.y + f.sy, out[i].sy);
    }
    n = hdcrc::subtract_fragment(f, Rect{20, 10, 5, 5}, out);  // touching is not overlapping
    expect_fragments(std::vector<Fragment>(out, out + n), {f});
    // A rectangle that covers the fragment entirely leaves nothing.
    EXPECT_EQ(hdcrc::subtract_fragment(f, Rect{0, 0, 100, 100}, out), 0u);
    n = hdcrc::subtract_fragment(f, Rect{0, 15, 100, 100}, out);  // the lower half
    expect_fragments(std::vector<Fragment>(out, out + n), {{10, 10, 10, 5, 100, 200}});
}

TEST(CrcTracking, TrackUploadRefusesBadArguments) {
    Scene s({});
    // 2050 words are enough for 1025 by 2 and for 2 by 513, so those cases are refused for their
    // size and not for missing pixels.
    std::vector<uint16_t> px(1025 * 2, 1);
    struct Case {
        HdTexturePack* pack;
        const uint16_t* pixels;
        size_t count;
        uint16_t w, h;
    };
    const Case cases[] = {
        {nullptr, px.data(), px.size(), 2, 2},      {s.pack.get(), nullptr, px.size(), 2, 2},
        {s.pack.get(), px.data(), px.size(), 0, 2}, {s.pack.get(), px.data(), px.size(), 1025, 2},
        {s.pack.get(), px.data(), px.size(), 2, 0}, {s.pack.get(), px.data(), px.size(), 2, 513},
        {s.pack.get(), px.data(), 3, 2, 2},
    };
    for (const Case& c : cases) {
        // Starts non-zero so that the test sees the CRC being cleared on refusal.
        uint32_t crc = 77;
        EXPECT_EQ(hd_texture_pack_track_upload(c.pack, 0, 0, c.w, c.h, c.pixels, c.count, &crc), 0);
        EXPECT_EQ(crc, 0u);
    }
    // A refused call neither adds an upload nor uses up an id.
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(s.pack.get()), 0u);
    EXPECT_EQ(s.pack->next_upload_id, 1u);
    uint32_t crc = 0;
    // Exactly w * h words suffice, and the CRC covers just those four even though px is longer.
    // The null in the next call shows that the CRC output is optional.
    EXPECT_EQ(hd_texture_pack_track_upload(s.pack.get(), 0, 0, 2, 2, px.data(), 4, &crc), 1);
    EXPECT_EQ(crc, crc_of(std::vector<uint16_t>(4, 1)));
    EXPECT_EQ(hd_texture_pack_track_upload(s.pack.get(), 4, 0, 2, 2, px.data(), 4, nullptr), 1);
}

TEST(CrcTracking, UploadOverAnotherReplacesIt) {
    auto a = words(16, 16, 1), b = words(16, 16, 2);
    // Both textures have a replacement, so if a were still tracked the draw could match it.
    Scene s({{crc_of(a), 0}, {crc_of(b), 0}});
    s.upload(64, 0, 16, 16, a);
    s.upload(64, 0, 16, 16, b);
    // The second upload covers the first completely, which drops id 1 from the list, while the new
    // one still gets id 2.
    const hdcrc::Upload& u = s.only();
    EXPECT_EQ(u.id, 2u);
    EXPECT_EQ(u.crc, crc_of(b));
    HdTextureMatch m;
    ASSERT_EQ(s.match(64, 0, 2, 0, 15, 0, 15, &m), 1);
    EXPECT_EQ(m.upload_id, 2u);
    EXPECT_EQ(m.texture_crc, crc_of(b));
}

TEST(CrcTracking, OverwrittenMiddleLeavesFourPiecesThatStillMatch) {
    auto px = words(64, 64, 3);
    Scene s({{crc_of(px), 0}});
    s.upload(128, 0, 64, 64, px);
    // In the upload's own texels this overwrites columns 16..31 of rows 16..31.
    hd_texture_pack_invalidate(s.pack.get(), 144, 16, 16, 16);
    expect_fragments(s.only().fragments, {{128, 0, 64, 16, 0, 0},
                                          {128, 32, 64, 32, 0, 32},
                                          {128, 16, 16, 16, 0, 16},
                                          {160, 16, 32, 16, 32, 16}});
    struct Case {
        uint8_t u0, u1, v0, v1;
        int result;
        uint16_t ox, oy;
    };
    // Coverage may be put together from several pieces of one upload: columns 0..15 of rows 16..63
    // need the left piece for rows 16..31 and the lower one for 32..63. A single overwritten
    // texel, as in the last case, is enough to refuse.
    const Case cases[] = {
        {40, 50, 20, 25, 1, 40, 20},  // inside the right piece
        {0, 63, 0, 10, 1, 0, 0},      // inside the upper piece
        {0, 15, 16, 63, 1, 0, 16},    // left and lower pieces together
        {10, 20, 10, 20, 0, 0, 0},    // touches the overwritten square
        {16, 16, 16, 16, 0, 0, 0},
    };
    for (const Case& c : cases) {
        HdTextureMatch m;
        EXPECT_EQ(s.match(128, 0, 2, c.u0, c.u1, c.v0, c.v1, &m), c.result) << int(c.u0) << "," << int(c.v0);
        // On a miss the origin is expected to be 0, so the record is filled in then too.
        EXPECT_EQ(m.origin_x, c.ox);
        EXPECT_EQ(m.origin_y, c.oy);
        if (c.result == 1) {
            // The size is that of the whole upload, not of the remaining piece, so the origin can
            // be related to the full replacement image.
            EXPECT_EQ(m.upload_width, 64);
            EXPECT_EQ(m.upload_height, 64);
            EXPECT_STREQ(m.name, "");
            EXPECT_EQ(std::string(m.path), (s.t / (key_name(crc_of(px), 0) + ".png")).string());
        } else {
            EXPECT_EQ(m.path, nullptr);
        }
    }
}

TEST(CrcTracking, DrawOverTwoUploadsDoesNotMatch) {
    auto a = words(32, 32, 1), b = words(32, 32, 2);
    Scene s({{crc_of(a), 0}, {crc_of(b), 0}});
    s.upload(0, 0, 32, 32, a);
    s.upload(32, 0, 32, 32, b);
    // u 16..47 takes 16 columns from each upload. Every word is tracked, but neither upload covers
    // the draw alone; the next two draws stay inside one upload and match.
    EXPECT_EQ(s.match(0, 0, 2, 16, 47, 0, 31), 0);
    EXPECT_EQ(s.match(0, 0, 2, 0, 31, 0, 31), 1);
    EXPECT_EQ(s.match(0, 0, 2, 32, 63, 0, 31), 1);
}

TEST(CrcTracking, SameTextureInTwoPlacesMatchesEachUpload) {
    auto px = words(32, 32, 4);
    // One key serves both uploads, so only the id in the match tells which place was drawn from.
    Scene s({{crc_of(px), 0}});
    s.upload(0, 0, 32, 32, px);
    s.upload(512, 256, 32, 32, px);
    HdTextureMatch m;
    ASSERT_EQ(s.match(0, 0, 2, 0, 31, 0, 31, &m), 1);
    EXPECT_EQ(m.upload_id, 1u);
    ASSERT_EQ(s.match(512, 256, 2, 0, 31, 0, 31, &m), 1);
    EXPECT_EQ(m.upload_id, 2u);
}

TEST(CrcTracking, FourBitDrawWrappingInUSamplesBothEnds) {
    // u 8..3 wraps: texels 8..255 (words 2..63) and 0..3 (word 0), not word 1.
    auto px = words(64, 10, 5);
    Vram v;
    v.fill(0, 500, 16, 1, 9);
    // Depth 0 hashes the 16 words of the palette at (0, 500), which makes the second half of the
    // key.
    uint32_t clut = hd_texture_hash_clut(v.data(), 0x80000, 0, 500, 0);
    Scene s({{crc_of(px), clut}});
    // VRAM is replaced before the upload is written into it; the other way round the texture would
    // be lost. The upload takes rows 0..9 and leaves the palette in row 500 alone.
    s.vram = v;
    s.upload(0, 0, 64, 10, px);
    HdTextureMatch m;
    // At four texels per word, word 1 holds texels 4..7, which the wrapped range leaves out, so
    // losing it must not matter.
    hd_texture_pack_invalidate(s.pack.get(), 1, 0, 1, 10);
    ASSERT_EQ(s.match(0, 0, 0, 8, 3, 0, 9, &m, 0, 500), 1);
    EXPECT_EQ(m.origin_x, 2);  // u min 8 is word 2
    EXPECT_EQ(m.clut_crc, clut);
    // Word 0 of row 9 holds texels 0..3, which the wrapped draw needs. The draw of 8..255 does not
    // touch it and goes on matching.
    hd_texture_pack_invalidate(s.pack.get(), 0, 9, 1, 1);
    EXPECT_EQ(s.match(0, 0, 0, 8, 3, 0, 9, nullptr, 0, 500), 0);
    EXPECT_EQ(s.match(0, 0, 0, 8, 255, 0, 9, nullptr, 0, 500), 1);
}

TEST(CrcTracking, VWrapSamplesTopAndBottomRows) {
    auto px = words(16, 256, 6);
    Scene s({{crc_of(px), 0}});
    s.upload(64, 256, 16, 256, px);
    HdTextureMatch m;
    // v 250..5 wraps within the page and reads rows 250..255 and 0..5.
    ASSERT_EQ(s.match(64, 256, 2, 0, 15, 250, 5, &m), 1);
    // The origin is the row where the range starts, not the smallest row read, which would be 0.
    EXPECT_EQ(m.origin_y, 250);
    hd_texture_pack_invalidate(s.pack.get(), 64, 256 + 100, 16, 1);  // a row the draw skips
    EXPECT_EQ(s.match(64, 256, 2, 0, 15, 250, 5), 1);
    // Row 5 is the last one read after the wrap, and one lost word in it ends the match.
    hd_texture_pack_invalidate(s.pack.get(), 64, 256 + 5, 1, 1);
    EXPECT_EQ(s.match(64, 256, 2, 0, 15, 250, 5), 0);
}

TEST(CrcTracking, SixteenBitDrawsIgnoreThePalette) {
    auto px = words(8, 8, 7);
    Scene s({{crc_of(px), 0}});
    s.upload(0, 0, 8, 8, px);
    // A palette position with real data is passed along, yet the key keeps 0 as its palette half
    // and the draw still matches.
    s.vram.fill(0, 300, 256, 1, 3);
    HdTextureMatch m;
    ASSERT_EQ(s.match(0, 0, 2, 0, 7, 0, 7, &m, 0, 300), 1);
    EXPECT_EQ(m.clut_crc, 0u);
}

TEST(CrcTracking, PaletteRunningPastTheRightEdgeWrapsInItsRow) {
    Vram v;
    v.fill(0, 300, 1024, 1, 11);
    std::vector<uint16_t> pal8, pal4;
    // The expected palette is collected word by word with the same wrap: 900 + 255 = 1155 lands at
    // x 131, and 1023 + 15 = 1038 at x 14, both still in row 300.
    for (uint32_t i = 0; i < 256; ++i) pal8.push_back(v.at((900 + i) & 1023, 300));
    for (uint32_t i = 0; i < 16; ++i) pal4.push_back(v.at((1023 + i) & 1023, 300));
    EXPECT_EQ(hd_texture_hash_clut(v.data(), 0x80000, 900, 300, 1), zlib_crc(pal8));
    // The row wraps too, as 300 + 512 is row 300 again.
    EXPECT_EQ(hd_texture_hash_clut(v.data(), 0x80000, 1023, 300 + 512, 0), zlib_crc(pal4));
    // Direct 16-bit colour has no palette and hashes to 0; VRAM that is a word short or null gives
    // 0 as well.
    EXPECT_EQ(hd_texture_hash_clut(v.data(), 0x80000, 900, 300, 2), 0u);
    EXPECT_EQ(hd_texture_hash_clut(v.data(), 0x7FFFF, 900, 300, 1), 0u);
    EXPECT_EQ(hd_texture_hash_clut(nullptr, 0x80000, 900, 300, 1), 0u);

    auto px = words(32, 32, 8);
    // For each palette, inside is the last x it reads after wrapping and outside is the one right
    // after it.
    for (auto [cx, depth, inside, outside] :
         {std::tuple<uint16_t, uint8_t, uint32_t, uint32_t>{900, 1, 131, 132}, {1023, 0, 14, 15}}) {
        Scene s({{crc_of(px), hd_texture_hash_clut(v.data(), 0x80000, cx, 300, depth)}});
        s.vram = v;
        s.upload(0, 0, 32, 32, px);
        // u 0..63 is 32 words at 8 bits and 16 words at 4 bits, so both draws fit in the
        // 32-word-wide upload.
        EXPECT_EQ(s.match(0, 0, depth, 0, 63, 0, 31, nullptr, cx, 300), 1) << cx;
        // This change stays in place for the next one, so the final miss is caused by the word
        // inside the palette.
        s.vram.at(outside, 300) ^= 1;
        EXPECT_EQ(s.match(0, 0, depth, 0, 63, 0, 31, nullptr, cx, 300), 1) << cx;
        s.vram.at(inside, 300) ^= 1;
        EXPECT_EQ(s.match(0, 0, depth, 0, 63, 0, 31, nullptr, cx, 300), 0) << cx;
    }
}

TEST(CrcTracking, AmbiguousEntryGivesTwo) {
    auto px = words(8, 8, 9);
    Scene s({{crc_of(px), 0}});
    char longer[40];
    // A second file name for the same key, the CRC in unpadded lower-case hex and palette 0,
    // leaves the entry with two candidates.
    std::snprintf(longer, sizeof longer, "%x-0.png", crc_of(px));
    write_png(s.t / longer);
    // Scene's constructor has already built a pack, which does not know the second file, so it is
    // created again.
    s.pack.reset(create(s.t.path()));
    s.upload(0, 0, 8, 8, px);
    // Each field starts with a non-default value so that leftovers in the record would be seen.
    HdTextureMatch m{1, 1, "x", "y", 1, 1, 1, 1, 1};
    EXPECT_EQ(s.match(0, 0, 2, 0, 7, 0, 7, &m), 2);
    EXPECT_EQ(m.path, nullptr);
    EXPECT_EQ(m.upload_id, 0u);
}

TEST(CrcTracking, TwoCoveringUploadsGiveTwo) {
    // Tracking never overlaps uploads, but a loaded stream may: both cover.
    auto px = words(8, 8, 10);
    Scene s({{crc_of(px), 0}});
    s.upload(0, 0, 8, 8, px);
    // Copied by value on purpose: push_back may move the list's storage and leave a reference into
    // it dangling.
    hdcrc::Upload copy = s.only();
    copy.id = 5;
    s.pack->uploads.push_back(copy);
    // Keeps the next id above the largest id in the list, the rule the tracking stream also
    // enforces.
    s.pack->next_upload_id = 6;
    // The list was changed by hand, so the index has to be rebuilt before matching can find the
    // copy.
    hdcrc::upload_index_rebuild(*s.pack.get());
    EXPECT_EQ(s.match(0, 0, 2, 0, 7, 0, 7), 2);
}

TEST(CrcTracking, MatchRefusesWhatItCannotRead) {
    Scene s({{1, 0}});
    Vram v;
    HdTextureDrawQuery ok = hdtex_test::query(v, 0, 0, 2, 0, 7, 0, 7);
    // Copies of a good query with one field changed in each, so every -1 has a single cause.
    HdTextureDrawQuery deep = ok, no_vram = ok, small = ok;
    deep.depth = 3;
    no_vram.vram = nullptr;
    small.vram_words = 0x7FFFF;
    HdTextureMatch m;
    // -1 means the query could not be evaluated, as opposed to 0 for a draw that was evaluated and
    // found nothing.
    EXPECT_EQ(hd_texture_pack_match(nullptr, &ok, &m), -1);
    EXPECT_EQ(hd_texture_pack_match(s.pack.get(), nullptr, &m), -1);
    EXPECT_EQ(hd_texture_pack_match(s.pack.get(), &deep, &m), -1);
    EXPECT_EQ(hd_texture_pack_match(s.pack.get(), &no_vram, &m), -1);
    EXPECT_EQ(hd_texture_pack_match(s.pack.get(), &small, &m), -1);
    // A missing out record is not an error. The result is 0 because nothing has been tracked yet.
    EXPECT_EQ(hd_texture_pack_match(s.pack.get(), &ok, nullptr), 0);
}

TEST(CrcTracking, MatchDrawReadsTheTexpageWord) {
    auto px = words(16, 16, 11);
    Scene s({{crc_of(px), 0}});
    s.upload(128, 256, 16, 16, px);  // page 2 of the lower half
    HdTextureMatch m;
    // The low bits give the page column, 2 * 64 = 128; 0x10 selects y 256; bits 7 and 8 hold the
    // depth, here 2 for 16 bits.
    uint16_t texpage = 2 | 0x10 | (2 << 7);
    ASSERT_EQ(
        hd_texture_pack_match_draw(s.pack.get(), texpage, 0, 0, 0, 15, 0, 15, s.vram.data(), 0x80000, &m), 1);
    EXPECT_EQ(m.upload_id, 1u);
    // Without 0x10 the same draw looks at y 0, where nothing was uploaded.
    EXPECT_EQ(hd_texture_pack_match_draw(s.pack.get(), 2 | (2 << 7), 0, 0, 0, 15, 0, 15, s.vram.data(),
                                         0x80000, &m),
              0);
    // A stale id, to see that the refusal below clears the record.
    m.upload_id = 9;
    // Setting both depth bits gives depth 3, which is refused like the direct query with that
    // depth.
    EXPECT_EQ(hd_texture_pack_match_draw(s.pack.get(), texpage | (3 << 7), 0, 0, 0, 15, 0, 15, s.vram.data(),
                                         0x80000, &m),
              -1);
    EXPECT_EQ(m.upload_id, 0u);
}

TEST(CrcTracking, InvalidationCutsAcrossTheEdgeAndDropsEmptiedUploads) {
    auto a = words(8, 8, 12), b = words(8, 8, 13);
    Scene s({});
    s.upload(0, 0, 8, 8, a);
    s.upload(100, 100, 8, 8, b);
    // Sizes of zero or beyond 1024 by 512 are ignored altogether rather than clamped, so both
    // uploads stay whole.
    for (auto [w, h] : {std::pair<uint16_t, uint16_t>{0, 8}, {1025, 8}, {8, 0}, {8, 513}})
        hd_texture_pack_invalidate(s.pack.get(), 0, 0, w, h);
    hd_texture_pack_invalidate(nullptr, 0, 0, 8, 8);
    ASSERT_EQ(s.pack->uploads.size(), 2u);
    expect_fragments(s.pack->uploads[0].fragments, {{0, 0, 8, 8, 0, 0}});

    // 1020 + 8 = 1028, so four columns fall past the edge and hit x 0..3. What is left of a is
    // columns 4..7, with its source moved along to 4.
    hd_texture_pack_invalidate(s.pack.get(), 1020, 0, 8, 8);  // wraps onto x 0..3
    expect_fragments(s.pack->uploads[0].fragments, {{4, 0, 4, 8, 4, 0}});
    // x 96..111 and y 96..111 enclose the 8 by 8 upload at (100, 100), which loses its last
    // fragment and is removed.
    hd_texture_pack_invalidate(s.pack.get(), 96, 96, 16, 16);
    ASSERT_EQ(hd_texture_pack_tracking_upload_count(s.pack.get()), 1u);
    EXPECT_EQ(s.pack->uploads[0].id, 1u);
    // index_ids maps an upload id to its position in the list. The dropped id has to vanish from
    // it and from the cells, or a lookup would lead to an upload that no longer exists.
    EXPECT_EQ(s.pack->index_ids.count(2), 0u);
    EXPECT_EQ(s.pack->index_ids.at(1), 0u);
    for (const auto& cell : s.pack->cells)
        for (uint64_t id : cell) EXPECT_EQ(id, 1u);

    hd_texture_pack_reset_tracking(s.pack.get());
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(s.pack.get()), 0u);
    // An empty tracked area has width 0.
    EXPECT_EQ(s.pack->tracked.w, 0u);
    s.upload(0, 0, 8, 8, a);
    EXPECT_EQ(s.only().id, 3u);  // ids are never reused
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(nullptr), 0u);
}

// Repeated draws are answered from memory while nothing changes; every kind
// of change to the tracking, and the draw's own palette, still counts.
TEST(CrcTracking, RepeatedDrawsFollowEveryTrackingChange) {
    auto px = words(32, 32, 14);
    Vram v;
    v.fill(0, 300, 256, 1, 21);
    // The key is made from the 16-entry palette only, while 256 words are filled so that the 8-bit
    // draw finds other data at the same place.
    const uint32_t clut4 = hd_texture_hash_clut(v.data(), 0x80000, 0, 300, 0);
    Scene s({{crc_of(px), clut4}});
    s.vram = v;
    s.upload(0, 0, 32, 32, px);
    // u 0..63 needs 16 words at depth 0 and 32 at depth 1, so the upload covers both and only the
    // palette decides.
    auto draw = [&](uint8_t depth, HdTextureMatch* m = nullptr) {
        return s.match(0, 0, depth, 0, 63, 0, 31, m, 0, 300);
    };
    // The first draw is worked out in full; the next identical one may be answered from memory.
    ASSERT_EQ(draw(0), 1);
    HdTextureMatch m;
    ASSERT_EQ(draw(0, &m), 1);  // the repeat fills the whole record
    EXPECT_EQ(m.upload_id, 1u);
    EXPECT_EQ(m.clut_crc, clut4);
    EXPECT_EQ(m.upload_width, 32);
    EXPECT_EQ(std::string(m.path), (s.t / (key_name(crc_of(px), clut4) + ".png")).string());
    EXPECT_EQ(draw(1), 0) << "the 8-bit palette at the same place is another key";
    // A miss for the other depth must not displace or spoil the answer for this one.
    EXPECT_EQ(draw(0), 1);

    // Each step from here on changes the tracking and then repeats the same draw, so an answer
    // remembered from before the change would give the wrong result or id.
    hd_texture_pack_reset_tracking(s.pack.get());
    EXPECT_EQ(draw(0), 0);
    s.upload(0, 0, 32, 32, px);
    ASSERT_EQ(draw(0, &m), 1);
    // The same pixels at the same place get a new id, so a remembered record with id 1 would be
    // caught.
    EXPECT_EQ(m.upload_id, 2u);

    void* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(hd_texture_pack_tracking_state_save(s.pack.get(), &data, &size), 1);
    std::vector<uint8_t> stream(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    std::free(data);
    // One word at (5, 7) is texels 20..23 of row 7 for a 4-bit draw, well inside what it samples.
    hd_texture_pack_invalidate(s.pack.get(), 5, 7, 1, 1);
    EXPECT_EQ(draw(0), 0);
    // Brings back the state before the cut, id included, so the remembered miss has to give way to
    // a match.
    ASSERT_EQ(hd_texture_pack_tracking_state_load(s.pack.get(), stream.data(), stream.size()), 1);
    ASSERT_EQ(draw(0, &m), 1);
    EXPECT_EQ(m.upload_id, 2u);

    s.vram.at(3, 300) ^= 1;  // the palette changes, the tracking does not
    EXPECT_EQ(draw(0), 0);
    // Undoing the flip restores the palette's CRC and with it the match, without any call to the
    // tracker.
    s.vram.at(3, 300) ^= 1;
    EXPECT_EQ(draw(0), 1);
}

}  // namespace
