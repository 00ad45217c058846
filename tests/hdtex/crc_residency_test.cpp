// The tracking stream and the residency chunk of the CRC-keyed pack: the
// exact bytes, a round trip into a re-created pack, every rule of the
// reader (one broken field at a time, tracking untouched after a refusal),
// the writer's limits, and the chunk's VRAM and pack fingerprints.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>

#include "crc_fixtures.h"
#include "support/test_paths.h"

using namespace crc_test;
using hdcrc::Fragment;
using hdtex_test::Vram;
using karvo_test::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;

// The stream written by hand, field by field, as the format lays it out.
struct Stream {
    Bytes b;
    // Low byte first, and bits above the sixteenth are dropped: 0x1234 goes out as 34 12.
    void u16(uint32_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    // Two u16 halves, low half first, so 0x01020304 becomes 04 03 02 01; u64 builds on this in the
    // same way.
    void u32(uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void u64(uint64_t v) {
        u32(uint32_t(v));
        u32(uint32_t(v >> 32));
    }
    // Writes 24 bytes: magic at 0, version at 4, next id at 8, upload count at 16 and a zero word
    // at 20. The count is taken as given, not checked against the records that follow, and
    // returning the stream lets the records be chained on.
    Stream& header(uint64_t next_id, uint32_t count) {
        b.insert(b.end(), {'H', 'D', 'T', '1'});
        u32(1);
        u64(next_id);
        u32(count);
        u32(0);
        return *this;
    }
    // A record is 20 fixed bytes plus 12 per fragment. Inside it the CRC is at 8, the width at 12,
    // the height at 14, the fragment count at 16 and the first fragment at 20; the edits in the
    // reader test rely on these offsets.
    Stream& upload(uint64_t id, uint32_t crc, uint16_t w, uint16_t h, const std::vector<Fragment>& frags) {
        u64(id);
        u32(crc);
        u16(w);
        u16(h);
        u32(uint32_t(frags.size()));
        for (const Fragment& f : frags)
            for (uint32_t v : {f.x, f.y, f.w, f.h, f.sx, f.sy}) u16(v);
        return *this;
    }
};

// Two uploads; the second record starts at byte 24 + 20 + 24 = 68.
Bytes base_stream() {
    // Must stay valid as it stands: the next id 10 is above the largest id 7, and the fragments
    // lie inside their uploads and do not overlap. The whole stream is 68 + 20 + 12 = 100 bytes.
    Stream s;
    s.header(10, 2)
        .upload(3, 0x11111111, 16, 16, {{0, 0, 8, 16, 0, 0}, {8, 0, 8, 16, 8, 0}})
        .upload(7, 0x22222222, 32, 8, {{100, 100, 32, 8, 0, 0}});
    return s.b;
}

// Overwrites two bytes in place and never grows the vector, so at + 1 must already be inside it.
void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// An empty result means that the writer refused; it cannot be mistaken for a stream, because even
// a stream without uploads has its 24-byte header. The writer's buffer belongs to the caller and
// is released with free once copied.
Bytes saved(const HdTexturePack* p) {
    void* data = nullptr;
    size_t size = 0;
    if (!hd_texture_pack_tracking_state_save(p, &data, &size)) return {};
    Bytes out(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    std::free(data);
    return out;
}

// Same contract as saved(), for the chunk. The 0x80000 is the VRAM size in 16-bit words, 1024 *
// 512.
Bytes chunk_of(const HdTexturePack* p, const Vram& v) {
    void* data = nullptr;
    size_t size = 0;
    if (!hd_texture_pack_residency_save(p, v.data(), 0x80000, &data, &size)) return {};
    Bytes out(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    std::free(data);
    return out;
}

// The output of mt19937 is fixed by the standard, so a seed gives the same texture, and the same
// CRC, on every platform.
std::vector<uint16_t> words(uint32_t n, uint32_t seed) {
    std::vector<uint16_t> v(n);
    std::mt19937 rng(seed);
    for (auto& x : v) x = uint16_t(rng());
    return v;
}

// A pack whose keys are the CRCs of three textures, with VRAM and a few
// uploads tracked: one wrapping at the right edge, one cut in its middle.
struct Tracked {
    // Members are destroyed in reverse order, so the pack goes before the directory its PNGs came
    // from. The constructor body runs after a, b and c are filled, which it needs for their CRCs.
    TempDir t;
    Vram vram;
    Pack pack;
    std::vector<uint16_t> a = words(100 * 20, 1), b = words(64 * 64, 2), c = words(16 * 16, 3);
    Tracked() {
        // The PNGs have to be there before create() reads the directory. The palette half of each
        // key is 0, which is what 16-bit draws look up.
        for (const auto* px : {&a, &b, &c})
            write_png(t / (key_name(hd_texture_crc32_words_le(px->data(), px->size()), 0) + ".png"));
        pack.reset(create(t.path()));
        // The pixels of a, b and c are never copied into this VRAM, yet the 16-bit draws below
        // match: they are decided by the tracked uploads and not by the VRAM words.
        vram.fill(0, 0, 1024, 512, 7);
        track(pack.get());
    }
    // On a new pack the uploads get ids 1, 2 and 3. The first has 1024 - 1000 = 24 columns at the
    // right edge and 76 more from x 0 on.
    void track(HdTexturePack* p) {
        hd_texture_pack_track_upload(p, 1000, 10, 100, 20, a.data(), a.size(), nullptr);
        hd_texture_pack_track_upload(p, 128, 256, 64, 64, b.data(), b.size(), nullptr);
        hd_texture_pack_track_upload(p, 512, 0, 16, 16, c.data(), c.size(), nullptr);
        // Relative to b at (128, 256) this removes columns 16..31 of rows 16..31, which leaves
        // four pieces around a hole.
        hd_texture_pack_invalidate(p, 144, 272, 16, 16);
    }
    // Result, upload id and origin of a fixed set of 16-bit draws.
    std::vector<std::array<int, 4>> matches(const HdTexturePack* p) {
        // Each row is page x, page y, u0, u1, v0, v1. At 16 bits one texel is one word, so {960,
        // 0, 40, 63, 10, 29} reads x 1000..1023, y 10..29, exactly the right-hand piece of a. The
        // last row starts at y 30, just below a.
        const uint16_t draws[][6] = {
            {960, 0, 40, 63, 10, 29},    // a, left of the edge
            {0, 0, 0, 63, 10, 29},       // a, wrapped part
            {128, 256, 0, 15, 0, 15},    // b, above the cut
            {512, 0, 0, 15, 0, 15},      // c
            {128, 256, 10, 20, 10, 20},  // b, over the cut
            {128, 256, 40, 60, 20, 30},  // b, right of the cut
            {0, 0, 0, 63, 30, 40},       // nothing there
        };
        std::vector<std::array<int, 4>> out;
        for (const auto& d : draws) {
            HdTextureDrawQuery q = hdtex_test::query(vram, d[0], d[1], 2, uint8_t(d[2]), uint8_t(d[3]),
                                                     uint8_t(d[4]), uint8_t(d[5]));
            HdTextureMatch m;
            int r = hd_texture_pack_match(p, &q, &m);
            // The id and origin are recorded for misses as well, so two packs compare equal only
            // if they agree on those too.
            out.push_back({r, int(m.upload_id), m.origin_x, m.origin_y});
        }
        return out;
    }
};

TEST(CrcResidency, EmptyTrackingIsAFortyByteChunk) {
    TempDir t;
    write_png(t / "1-2.png");
    Pack p(create(t.path()));
    Vram v;
    v.fill(0, 0, 1024, 512, 3);
    hd_texture_pack_reset_tracking(p.get());
    // Eight different bytes, so that swapped halves or a wrong byte order would show in the
    // comparison.
    p->next_upload_id = 0x0102030405060708ull;
    Bytes chunk = chunk_of(p.get(), v);
    Stream want;
    // The chunk is a 16-byte prefix (magic, version 2, CRC of the whole VRAM, identity of the
    // pack) followed by a complete tracking stream. With no uploads that is 16 + 24 = 40 bytes.
    want.b = {'P', 'H', 'D', 'R'};
    want.u32(2);
    want.u32(hd_texture_crc32_words_le(v.data(), 0x80000));
    want.u32(hd_texture_pack_identity(p.get()));
    want.header(0x0102030405060708ull, 0);
    EXPECT_EQ(chunk.size(), 40u);
    EXPECT_EQ(chunk, want.b);

    Bytes null_stream = saved(nullptr);  // a null pack: header only, next id 1
    Stream header;
    header.header(1, 0);
    EXPECT_EQ(null_stream, header.b);
}

TEST(CrcResidency, StreamBytesFollowTheUploadList) {
    TempDir t;
    write_png(t / "1-2.png");
    Pack p(create(t.path()));
    auto px = words(100 * 20, 4);
    uint32_t crc = 0;
    ASSERT_EQ(hd_texture_pack_track_upload(p.get(), 1000, 10, 100, 20, px.data(), px.size(), &crc), 1);
    // The upload takes id 1, so the header carries next id 2. It is split after 1024 - 1000 = 24
    // columns, hence the second fragment is 100 - 24 = 76 wide and its source starts at column 24.
    Stream want;
    want.header(2, 1).upload(1, crc, 100, 20, {{1000, 10, 24, 20, 0, 0}, {0, 10, 76, 20, 24, 0}});
    EXPECT_EQ(saved(p.get()), want.b);
}

TEST(CrcResidency, StreamCarriesTrackingIntoARecreatedPack) {
    Tracked s;
    Bytes stream = saved(s.pack.get());
    ASSERT_FALSE(stream.empty());
    Pack fresh(create(s.t.path()));
    ASSERT_EQ(hd_texture_pack_tracking_state_load(fresh.get(), stream.data(), stream.size()), 1);
    ASSERT_EQ(fresh->uploads.size(), s.pack->uploads.size());
    for (size_t i = 0; i < fresh->uploads.size(); ++i) {
        // The bounds x and w are not part of the stream, so equal values here show that the loader
        // works them out again from the fragments.
        const hdcrc::Upload &x = fresh->uploads[i], &y = s.pack->uploads[i];
        EXPECT_EQ(x.id, y.id);
        EXPECT_EQ(x.crc, y.crc);
        EXPECT_EQ(x.x, y.x);
        EXPECT_EQ(x.w, y.w);
        EXPECT_EQ(x.fragments.size(), y.fragments.size());
    }
    EXPECT_EQ(fresh->next_upload_id, s.pack->next_upload_id);
    auto before = s.matches(s.pack.get()), after = s.matches(fresh.get());
    EXPECT_EQ(after, before);
    std::vector<int> results;
    for (const auto& m : before) results.push_back(m[0]);
    // The two zeros are the draw over the cut and the one below a.
    EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 1, 0, 1, 0}));
    // The wrapped part of a starts at its column 24, and y 10 is its row 0, so the origin is (24,
    // 0) in the upload's own texels.
    EXPECT_EQ(before[1], (std::array<int, 4>{1, 1, 24, 0}));
    // Saving again has to give identical bytes, which covers the fields not compared one by one
    // above.
    EXPECT_EQ(saved(fresh.get()), stream);
    // Tracking goes on from the carried id.
    uint32_t crc;
    // A 2 by 2 upload needs just the first four words of c.
    ASSERT_EQ(hd_texture_pack_track_upload(fresh.get(), 0, 300, 2, 2, s.c.data(), 4, &crc), 1);
    EXPECT_EQ(fresh->uploads.back().id, s.pack->next_upload_id);
}

TEST(CrcResidency, ReaderRefusesEachBrokenRule) {
    const size_t second = 68;  // the second upload record
    struct Case {
        const char* what;
        std::function<void(Bytes&)> edit;
    };
    // Offsets below 24 hit the header. The first upload's fragments start at 24 + 20 = 44 and 44 +
    // 12 = 56; in the second upload, second + 20 to second + 30 are x, y, w, h, source x and
    // source y. The values sit just past a limit: y 505 plus height 8 is 513 of 512 rows, and
    // source x 8 plus width 9 is 17 of 16 columns. Ids are edited through their low half, as the
    // high half is zero here.
    const Case cases[] = {
        {"null-sized", [](Bytes& b) { b.clear(); }},
        {"short header", [](Bytes& b) { b.resize(23); }},
        {"magic", [](Bytes& b) { b[3] = '2'; }},
        {"version 2", [](Bytes& b) { put32(b, 4, 2); }},
        {"version 0", [](Bytes& b) { put32(b, 4, 0); }},
        {"reserved u16 at 6", [](Bytes& b) { put16(b, 6, 1); }},
        {"next id 0", [](Bytes& b) { put32(b, 8, 0); }},
        {"next id equal to the largest id", [](Bytes& b) { put32(b, 8, 7); }},
        {"count one too high", [](Bytes& b) { put32(b, 16, 3); }},
        {"count one too low", [](Bytes& b) { put32(b, 16, 1); }},
        {"reserved u16 at 18", [](Bytes& b) { put16(b, 18, 1); }},
        {"reserved at 20", [](Bytes& b) { b[23] = 1; }},
        {"one byte appended", [](Bytes& b) { b.push_back(0); }},
        {"one byte missing", [](Bytes& b) { b.pop_back(); }},
        {"above 8 MiB", [](Bytes& b) { b.resize((8u << 20) + 1); }},
        {"id 0", [&](Bytes& b) { put32(b, second, 0); }},
        {"duplicate id", [&](Bytes& b) { put32(b, second, 3); }},
        {"width 0", [&](Bytes& b) { put16(b, second + 12, 0); }},
        {"width 1025", [&](Bytes& b) { put16(b, second + 12, 1025); }},
        {"height 513", [&](Bytes& b) { put16(b, second + 14, 513); }},
        {"fragment count 0", [&](Bytes& b) { put32(b, second + 16, 0); }},
        {"fragment count past the end", [&](Bytes& b) { put32(b, second + 16, 2); }},
        {"fragment count above the total limit", [&](Bytes& b) { put32(b, second + 16, 262144); }},
        {"overlapping fragments", [](Bytes& b) { put16(b, 24 + 20 + 12, 7); }},
        {"source x equal to the width", [](Bytes& b) { put16(b, 24 + 20 + 8, 16); }},
        {"fragment wider than the upload's rest", [](Bytes& b) { put16(b, 24 + 20 + 12 + 4, 9); }},
        {"fragment x 1024", [&](Bytes& b) { put16(b, second + 20, 1024); }},
        {"fragment past the right edge", [&](Bytes& b) { put16(b, second + 20, 1000); }},
        {"fragment past the bottom", [&](Bytes& b) { put16(b, second + 22, 505); }},
        {"fragment width 0", [&](Bytes& b) { put16(b, second + 24, 0); }},
        {"fragment height 0", [&](Bytes& b) { put16(b, second + 26, 0); }},
        {"source y leaves too few rows", [&](Bytes& b) { put16(b, second + 30, 1); }},
    };
    // The pack holds uploads of its own, so a load that cleared or replaced them before refusing
    // would be noticed.
    Tracked s;
    Bytes before = saved(s.pack.get());
    // The unedited stream passes, so each refusal below comes from the one edit.
    ASSERT_EQ(hd_texture_pack_tracking_state_check(base_stream().data(), base_stream().size()), 1);
    for (const Case& c : cases) {
        Bytes b = base_stream();
        c.edit(b);
        // data() of an empty vector need not be null, so null is passed explicitly for the cleared
        // case.
        const unsigned char* data = b.empty() ? nullptr : b.data();
        EXPECT_EQ(hd_texture_pack_tracking_state_check(data, b.size()), 0) << c.what;
        // Without a pack, load only validates: it gives 0 here, and 1 for a good stream in the
        // next test.
        EXPECT_EQ(hd_texture_pack_tracking_state_load(nullptr, data, b.size()), 0) << c.what;
        EXPECT_EQ(hd_texture_pack_tracking_state_load(s.pack.get(), data, b.size()), 0) << c.what;
        EXPECT_EQ(saved(s.pack.get()), before) << c.what;
    }
    // A plausible size does not make up for null data.
    EXPECT_EQ(hd_texture_pack_tracking_state_check(nullptr, 24), 0);
}

TEST(CrcResidency, ReaderAcceptsWhatTrackingCouldHoldInAnyOrder) {
    Stream s;  // ids out of order, fragments that touch, uploads that overlap each other
    s.header(8, 3)
        .upload(7, 1, 8, 8, {{0, 0, 4, 8, 0, 0}, {4, 0, 4, 8, 4, 0}})
        .upload(2, 1, 8, 8, {{0, 0, 8, 8, 0, 0}})
        .upload(5, 2, 1024, 512, {{0, 0, 1024, 512, 0, 0}});
    EXPECT_EQ(hd_texture_pack_tracking_state_check(s.b.data(), s.b.size()), 1);
    EXPECT_EQ(hd_texture_pack_tracking_state_load(nullptr, s.b.data(), s.b.size()), 1);
    Tracked t;
    // Loading replaces the old tracking rather than adding to it: the pack already had three
    // uploads and still has three.
    ASSERT_EQ(hd_texture_pack_tracking_state_load(t.pack.get(), s.b.data(), s.b.size()), 1);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(t.pack.get()), 3u);
    EXPECT_EQ(t.pack->next_upload_id, 8u);
    EXPECT_EQ(saved(t.pack.get()), s.b);  // the list keeps the stream's order
    // The tracked area is the bounding box over the uploads, and the 1024 by 512 one stretches it
    // to all of VRAM.
    EXPECT_EQ(t.pack->tracked.w, 1024u);
    EXPECT_EQ(t.pack->tracked.h, 512u);
}

TEST(CrcResidency, WriterRefusesTrackingBeyondTheLimits) {
    Tracked s;
    auto px = words(16, 9);
    hd_texture_pack_reset_tracking(s.pack.get());
    // One upload more than the limit of 8192. The 4 by 4 tiles, 256 to a row, never overlap, so
    // none replaces another; the last lands at (0, 128).
    for (uint32_t i = 0; i < 8193; ++i)
        ASSERT_EQ(hd_texture_pack_track_upload(s.pack.get(), uint16_t((i % 256) * 4), uint16_t((i / 256) * 4),
                                               4, 4, px.data(), px.size(), nullptr),
                  1);
    ASSERT_EQ(hd_texture_pack_tracking_upload_count(s.pack.get()), 8193u);
    // Both outputs start with non-zero values so that the reset on refusal can be seen. The
    // pointer to s is only a marker and is never freed.
    void* data = &s;
    size_t size = 5;
    EXPECT_EQ(hd_texture_pack_tracking_state_save(s.pack.get(), &data, &size), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(chunk_of(s.pack.get(), s.vram).empty());
    // Removes the tile at (0, 0) entirely, which brings the count to exactly 8192, the largest
    // that is written. Each tile is a single fragment, hence 20 + 12 bytes per upload.
    hd_texture_pack_invalidate(s.pack.get(), 0, 0, 4, 4);
    EXPECT_EQ(saved(s.pack.get()).size(), 24u + 20u * 8192 + 12u * 8192);

    // 262,145 fragments in one upload (held directly: tracking would take
    // a long way round to cut that many).
    hd_texture_pack_reset_tracking(s.pack.get());
    // The list is edited without rebuilding the index, which is enough here because only the
    // writer looks at it afterwards.
    hdcrc::Upload big;
    big.id = 1;
    big.width = 1024;
    big.height = 512;
    // Single-word fragments fill rows 0..255, which makes 256 * 1024 = 262144, and one more lies
    // at (0, 256). Position and source are equal, so the geometry is valid and only the number is
    // too high.
    for (uint32_t i = 0; i < 262145; ++i)
        big.fragments.push_back(Fragment{i % 1024, i / 1024, 1, 1, i % 1024, i / 1024});
    s.pack->uploads.push_back(big);
    s.pack->next_upload_id = 2;
    EXPECT_TRUE(saved(s.pack.get()).empty());
    s.pack->uploads.back().fragments.pop_back();
    EXPECT_EQ(saved(s.pack.get()).size(), 24u + 20u + 12u * 262144);
    s.pack->next_upload_id = 1;  // the id must stay below the next id
    EXPECT_TRUE(saved(s.pack.get()).empty());

    EXPECT_EQ(hd_texture_pack_tracking_state_save(s.pack.get(), nullptr, &size), 0);
    EXPECT_EQ(hd_texture_pack_tracking_state_save(s.pack.get(), &data, nullptr), 0);
}

TEST(CrcResidency, ChunkBelongsToOneVramAndOneKeySet) {
    Tracked s;
    Bytes chunk = chunk_of(s.pack.get(), s.vram);
    // 40 bytes is a chunk without uploads, so anything longer carries at least one.
    ASSERT_GT(chunk.size(), 40u);
    auto want = s.matches(s.pack.get());

    Pack same(create(s.t.path()));  // re-created with the same keys
    ASSERT_EQ(hd_texture_pack_residency_load(same.get(), s.vram.data(), 0x80000, chunk.data(), chunk.size()),
              1);
    EXPECT_EQ(s.matches(same.get()), want);

    // Tries a load that must fail and checks that the upload count of the target stays as it was.
    // Without a given pack it creates one from the directory at the time of the call, so it has to
    // run before another PNG is added if the refusal is to come from the altered input.
    auto refused = [&](const Bytes& c, const Vram& v, HdTexturePack* p, size_t words = 0x80000) {
        Pack fresh(create(s.t.path()));
        HdTexturePack* target = p ? p : fresh.get();
        size_t before = hd_texture_pack_tracking_upload_count(target);
        int r =
            hd_texture_pack_residency_load(target, v.data(), words, c.empty() ? nullptr : c.data(), c.size());
        EXPECT_EQ(hd_texture_pack_tracking_upload_count(target), before);
        return r == 0;
    };
    // One flipped bit in the very last word, 511 * 1024 + 1023 = 524287, is enough, so the
    // fingerprint has to cover VRAM to its end.
    Vram changed = s.vram;
    changed.at(1023, 511) ^= 1;
    EXPECT_TRUE(refused(chunk, changed, nullptr));
    for (uint32_t version : {1u, 3u}) {
        Bytes c = chunk;
        put32(c, 4, version);
        EXPECT_TRUE(refused(c, s.vram, nullptr)) << version;
    }
    Bytes magic = chunk;
    magic[0] = 'X';
    EXPECT_TRUE(refused(magic, s.vram, nullptr));
    // 15 bytes is one short of the prefix; the next case has a whole prefix but a tracking stream
    // that lacks its last byte.
    EXPECT_TRUE(refused(Bytes(chunk.begin(), chunk.begin() + 15), s.vram, nullptr));
    EXPECT_TRUE(refused(Bytes(chunk.begin(), chunk.end() - 1), s.vram, nullptr));
    EXPECT_TRUE(refused(Bytes(), s.vram, nullptr));
    // One word less than the full 0x80000 is refused even though the pointer is good.
    EXPECT_TRUE(refused(chunk, s.vram, nullptr, 0x7FFFF));

    write_png(s.t / "ABC-0.png");  // the pack gained a PNG: another identity
    Pack grown(create(s.t.path()));
    EXPECT_TRUE(refused(chunk, s.vram, grown.get()));
    EXPECT_EQ(hd_texture_pack_residency_load(nullptr, s.vram.data(), 0x80000, chunk.data(), chunk.size()), 0);
    EXPECT_EQ(hd_texture_pack_residency_load(same.get(), nullptr, 0x80000, chunk.data(), chunk.size()), 0);

    // As in the writer test, the marker values have to be cleared to null and 0 on refusal.
    void* data = &s;
    size_t size = 9;
    EXPECT_EQ(hd_texture_pack_residency_save(nullptr, s.vram.data(), 0x80000, &data, &size), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(hd_texture_pack_residency_save(s.pack.get(), nullptr, 0x80000, &data, &size), 0);
    EXPECT_EQ(hd_texture_pack_residency_save(s.pack.get(), s.vram.data(), 0x7FFFF, &data, &size), 0);
}

}  // namespace
