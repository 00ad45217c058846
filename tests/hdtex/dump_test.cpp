// Texture dumping: the stored-deflate PNG writer byte for byte, usage
// records per draw, finalization into named images, publishing that never
// replaces, sticky worker errors, checkpoints on an injected clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "hdtex_fixtures.h"
#include "render/hdtex/texture_image.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using namespace hdtex_test;
using karvo_test::TempDir;

namespace {

// PNG stores its chunk lengths, and zlib its Adler-32, with the high byte first.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// A file that cannot be opened gives an empty vector, so the failure shows up in the caller's
// comparison.
std::vector<uint8_t> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads a dump back through the decoder that also loads replacements, with a 64 MiB limit. A
// failure is recorded but does not stop the test, since ASSERT cannot be used in a function that
// returns a value. w and h may be null.
std::vector<uint8_t> decode_rgba(const std::vector<uint8_t>& png, int* w = nullptr, int* h = nullptr) {
    DecodedTextureImage img;
    std::string err;
    EXPECT_TRUE(texture_image_decode(png.data(), png.size(), 64u << 20, img, err)) << err;
    if (w) *w = img.width;
    if (h) *h = img.height;
    return img.pixels;
}

TEST(HdtexPng, OneByOneIs73Bytes) {
    const uint8_t px[4] = {10, 20, 30, 40};
    std::vector<uint8_t> b = named_layout::png_encode(px, 1, 1);
    // 8 bytes of signature, 25 of IHDR, 12 + 16 of IDAT and 12 of IEND make 73.
    ASSERT_EQ(b.size(), 73u);
    // After the signature come the IHDR length 13, width 1, height 1, bit depth 8 and colour type
    // 6, which is RGBA.
    const uint8_t head[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                            0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0};
    EXPECT_EQ(std::memcmp(b.data(), head, sizeof head), 0);
    // 2 bytes of zlib header, 5 of block header, 5 of data (a filter byte and one pixel) and 4 of
    // Adler-32 make 16.
    EXPECT_EQ(be32(b, 33), 16u);  // zlib stream length
    // The stream starts at 41, after the IDAT length at 33 and its type at 37. 78 01 is the zlib
    // header, 01 marks a final stored block, 05 00 is its length with the low byte first and FA FF
    // the complement; then come filter byte 0 and the pixel.
    const uint8_t z[] = {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 0, 10, 20, 30, 40};
    EXPECT_EQ(std::memcmp(b.data() + 41, z, sizeof z), 0);
    // Adler-32 of 00 0A 14 1E 28: a = 1 + 100 = 101, b = 1 + 11 + 31 + 61 + 101 = 205.
    EXPECT_EQ(be32(b, 53), (205u << 16) | 101u);
    // The last chunk is empty, so its CRC is constant. It starts at 61, after the Adler-32 at 53
    // and the IDAT CRC at 57.
    const uint8_t iend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    EXPECT_EQ(std::memcmp(b.data() + 61, iend, sizeof iend), 0);
    EXPECT_EQ(decode_rgba(b), std::vector<uint8_t>(px, px + 4));
}

TEST(HdtexPng, BlockBoundaries) {
    struct Case {
        // The sizes surround the 65535-byte limit of a stored block. 13107 rows of 5 bytes fill
        // one block exactly, 256 rows of 257 bytes give 65792 and spill 257 into a second, and 700
        // rows of 401 bytes give 280700, four full blocks and 18560 more.
        uint32_t w, h;
        size_t blocks;
    } cases[] = {{1, 13107, 1}, {64, 256, 2}, {100, 700, 5}};
    for (const Case& c : cases) {
        auto px = solid_rgba(c.w, c.h, c.w);
        std::vector<uint8_t> b = named_layout::png_encode(px.data(), c.w, c.h);
        // Each row carries one filter byte in front of its pixels.
        uint64_t raw = uint64_t(c.h) * (c.w * 4 + 1);
        // Zlib header, data, 5 bytes of header per block, and the Adler-32.
        uint64_t zlen = 2 + raw + 5 * c.blocks + 4;
        EXPECT_EQ(be32(b, 33), zlen);
        // 57 is everything around the stream: signature 8, IHDR 25, IDAT framing 12, IEND 12.
        EXPECT_EQ(b.size(), 57 + zlen);
        // The first block header follows the two zlib header bytes at 41. The loop then steps from
        // header to header, 5 bytes plus the block's data each time.
        size_t at = 43;
        for (size_t i = 0; i < c.blocks; ++i) {
            uint32_t n = uint32_t(std::min<uint64_t>(raw - i * 65535, 65535));
            // Only the last block may carry the final bit; a reader would stop early at any other.
            EXPECT_EQ(b[at], i + 1 == c.blocks ? 1 : 0);
            EXPECT_EQ(b[at + 1] | b[at + 2] << 8, int(n));
            EXPECT_EQ(b[at + 3] | b[at + 4] << 8, int(n ^ 0xFFFF));
            at += 5 + n;
        }
        // The 13107-row image is checked through its block headers alone and is not decoded back.
        if (c.h <= 8192) {
            EXPECT_EQ(decode_rgba(b), px) << c.w << "x" << c.h;
        }
        if (c.w == 64) {
            // A full block has length FF FF and complement 00 00. The last one holds 257 = 0x0101
            // bytes, complement 0xFEFE.
            const uint8_t first[] = {0x00, 0xFF, 0xFF, 0x00, 0x00}, last[] = {0x01, 0x01, 0x01, 0xFE, 0xFE};
            EXPECT_EQ(std::memcmp(b.data() + 43, first, 5), 0);
            EXPECT_EQ(std::memcmp(b.data() + 43 + 5 + 65535, last, 5), 0);
        }
    }
}

// An independent reader catches a mistake that the encoder and the decoder here might share.
// zlib.decompress also verifies the Adler-32. The script strips the filter byte from each row,
// compares the rest with the raw pixels, and exits with 3 on a mismatch.
TEST(HdtexPng, PythonZlibReadsTheStream) {
    TempDir t;
    auto px = solid_rgba(64, 256, 7);
    std::vector<uint8_t> b = named_layout::png_encode(px.data(), 64, 256);
    write_bytes(t / "a.png", b);
    write_bytes(t / "a.rgba", px);
    std::string cmd = "python3 -c \"import zlib,sys,struct\n"
                      "d=open(sys.argv[1],'rb').read(); n=struct.unpack('>I',d[33:37])[0]\n"
                      "raw=zlib.decompress(d[41:41+n]); w=64*4+1\n"
                      "rows=b''.join(raw[i*w+1:(i+1)*w] for i in range(256))\n"
                      "sys.exit(0 if rows==open(sys.argv[2],'rb').read() and all(raw[i*w]==0 for i in range(256)) else 3)\" " +
                      (t / "a.png").string() + " " + (t / "a.rgba").string();
    // Checked before the real command, so a machine without the interpreter skips the test instead
    // of failing it.
    if (std::system("python3 -c 'import zlib' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// A pack on a temporary root with dumping set up by config.yaml.
struct DumpPack {
    TempDir t;
    PackPtr pack;
    Vram v;
    explicit DumpPack(const std::string& yaml = "") {
        // The file has to exist before create_pack runs, since the settings are in force from
        // creation on.
        if (!yaml.empty()) write_text(t / "config.yaml", yaml);
        pack.p = create_pack(t.path());
    }
    std::vector<std::string> dumps() {
        std::vector<std::string> out;
        // With an error code, a dumps directory that does not exist yet gives an empty list
        // instead of an exception. Sorting is needed because directory order is unspecified.
        std::error_code ec;
        for (auto& e : fs::directory_iterator(t / "dumps", ec)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Returns 1 when the draw added or changed a usage record, 0 when it taught the pack nothing
    // new or was ignored, and -1 on an error.
    int32_t draw(const HdTextureDrawQuery& q, uint32_t semi = 0) {
        char err[256];
        return named_texture_pack_dump_draw(pack.get(), &q, semi, err, sizeof err);
    }
    int32_t flush(std::string* msg = nullptr) {
        // Starts as a terminated string, so msg can be read even if the call leaves the buffer
        // alone.
        char err[256] = "x";
        int32_t r = named_texture_pack_flush_dumps(pack.get(), err, sizeof err);
        if (msg) *msg = err;
        return r;
    }
};

TEST(HdtexDump, UsageRecordsPerDraw) {
    DumpPack d;
    d.v.fill(0, 0, 32, 32, 1);
    ASSERT_EQ(named_texture_pack_track_upload(d.pack.get(), 0, 0, 32, 32, d.v.data(), 0x80000), 1);
    HdTextureDrawQuery c16 = query(d.v, 0, 0, 2, 0, 15, 0, 15);
    EXPECT_EQ(d.draw(c16), 0);  // C16 dumping is off
    // Mode 0 packs four texels into a word, so u 0..31 covers 8 words of the 32-word upload.
    HdTextureDrawQuery p4 = query(d.v, 0, 0, 0, 0, 31, 0, 15, 512, 300);
    EXPECT_EQ(d.draw(p4), 1);
    EXPECT_EQ(d.draw(p4), 0);
    EXPECT_EQ(d.draw(p4, 1), 1);  // becomes semi-transparent
    EXPECT_EQ(d.draw(p4, 1), 0);
    // 64 texels are 16 words. The record for this palette grows to that width, so there is still
    // one usage.
    HdTextureDrawQuery wider = query(d.v, 0, 0, 0, 0, 63, 0, 15, 512, 300);
    EXPECT_EQ(d.draw(wider), 1);
    ASSERT_EQ(d.pack->sources[0]->usages.size(), 1u);
    EXPECT_EQ(d.pack->sources[0]->usages[0].rect.w, 16u);
    // A palette at x = 8 is not on a 16-word step; such a draw is ignored and is not an error.
    HdTextureDrawQuery bad_clut = query(d.v, 0, 0, 0, 0, 31, 0, 15, 8, 300);
    EXPECT_EQ(d.draw(bad_clut), 0);
    // Only the palette's contents change, not its position, and that is enough for a separate
    // record.
    d.v.at(512, 300) = 0x7FFF;  // another palette: a second record
    EXPECT_EQ(d.draw(p4), 1);
    EXPECT_EQ(d.pack->usage_record_count, 2u);
    NamedTexturePackInfo info;
    named_texture_pack_get_info(d.pack.get(), &info);
    EXPECT_EQ(info.pending_dump_sources, 1u);
    EXPECT_EQ(info.pending_usage_records, 2u);
    EXPECT_EQ(named_texture_pack_dump_draw(nullptr, &p4, 0, nullptr, 0), -1);
    EXPECT_EQ(named_texture_pack_dump_draw(d.pack.get(), nullptr, 0, nullptr, 0), -1);
}

TEST(HdtexDump, PaletteRecordBudget) {
    DumpPack d;
    ASSERT_EQ(named_texture_pack_track_upload(d.pack.get(), 0, 0, 32, 32, d.v.data(), 0x80000), 1);
    // The counter is put at its limit by hand. As no source holds records, finalizing cannot free
    // any and the draw has to fail.
    d.pack->usage_record_count = 8192;  // held by no source that could be finalized
    HdTextureDrawQuery p4 = query(d.v, 0, 0, 0, 0, 31, 0, 15, 512, 300);
    char err[256];
    EXPECT_EQ(named_texture_pack_dump_draw(d.pack.get(), &p4, 0, err, sizeof err), -1);
    EXPECT_STREQ(err, "palette record budget exhausted");
    EXPECT_EQ(named_texture_pack_dump_draw(d.pack.get(), &p4, 0, err, sizeof err), -1);
    // The count matched no real records, so it is put back before the pack is destroyed.
    d.pack->usage_record_count = 0;
}

TEST(HdtexDump, FinalizedNamesParseBackAndPixelsFollowThePalette) {
    DumpPack d;
    // 4-bit texels using indices 2..5 only.
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t c = 0; c < 8; ++c)
            d.v.at(c, r) = uint16_t((2 + (c + r) % 4) | (3 + (c % 3)) << 4 | 4 << 8 | 5 << 12);
    // i * 0x421 sets all three 5-bit channels to i, a grey ramp. Entry 3 is pure red with bit 15
    // set instead, so the alpha check below meets both of its opaque cases.
    for (int i = 0; i < 16; ++i) d.v.at(512 + i, 300) = uint16_t(i == 3 ? 0x8000 | 31 : i * 0x421);
    ASSERT_EQ(named_texture_pack_track_upload(d.pack.get(), 0, 0, 8, 16, d.v.data(), 0x80000), 1);
    HdTextureDrawQuery p4 = query(d.v, 0, 0, 0, 0, 31, 0, 15, 512, 300);
    ASSERT_EQ(d.draw(p4, 1), 1);
    ASSERT_EQ(d.flush(), 1);
    auto names = d.dumps();
    ASSERT_EQ(names.size(), 1u);
    NamedTextureKey k{};
    ASSERT_EQ(named_texture_parse_name(names[0].c_str(), &k), 1) << names[0];
    EXPECT_EQ(k.kind, 0);
    EXPECT_EQ(k.format, 0);
    EXPECT_EQ(k.st, 1);
    // The name carries the lowest and highest index that the texels really use, not the full
    // 0..15.
    EXPECT_EQ(k.palette_first, 2);
    EXPECT_EQ(k.palette_last, 5);
    // Four words are hashed, as many as there are indices from 2 to 5, but counted from the start
    // of the palette and not from index 2.
    EXPECT_EQ(k.palette_hash, named_texture_hash_words_le(&d.v.at(512, 300), 4));  // entries 0..3
    EXPECT_EQ(k.texture_hash, named_texture_hash_rect(d.v.data(), 0x80000, 0, 0, 8, 16));
    // 8 words of 4 texels each; the name gives the width in texels.
    EXPECT_EQ(k.width, 32);
    EXPECT_EQ(k.height, 16);
    int w = 0, h = 0;
    auto rgba = decode_rgba(read_all(d.t / "dumps" / names[0]), &w, &h);
    ASSERT_EQ(w, 32);
    ASSERT_EQ(h, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            uint16_t word = d.v.at(uint32_t(x / 4), uint32_t(y));
            // The leftmost texel sits in the lowest four bits: x = 5 reads word 1, bits 4 to 7.
            uint16_t c = d.v.at(512 + ((word >> (4 * (x % 4))) & 15), 300);
            const uint8_t* p = &rgba[size_t(y * 32 + x) * 4];
            // Scales 5 bits to 8 in integers, so 31 becomes 255 and 1 becomes 270 / 31 = 8.
            ASSERT_EQ(p[0], ((c & 31) * 255 + 15) / 31);
            ASSERT_EQ(p[2], (((c >> 10) & 31) * 255 + 15) / 31);
            // A zero word is transparent, bit 15 gives 143 and anything else is opaque. Here only
            // palette entry 3 gives 143.
            ASSERT_EQ(p[3], c == 0 ? 0 : (c & 0x8000) ? 143 : 255) << x << "," << y;
        }
    // The same texture again is not dumped twice; a matching replacement of
    // the dumped name is found for the same draw.
    ASSERT_EQ(d.draw(p4, 1), 1);
    ASSERT_EQ(d.flush(), 1);
    EXPECT_EQ(d.dumps().size(), 1u);
    // Closes the circle: the key parsed from the dump's name is registered as a replacement, and
    // matching has to compute the same key from VRAM for the same draw.
    named_layout::add_entry(*d.pack.get(), k, "x.png");
    std::vector<NamedTextureMatch> out(64);
    uint64_t n = 0;
    EXPECT_EQ(named_texture_pack_match_parts(d.pack.get(), &p4, 1, out.data(), 64, &n), 1);
    EXPECT_EQ(n, 1u);
}

// A transfer names its dumps by the whole transfer, whatever part a draw
// used: the hash of all 64 x 64 words and source size 64x64, with the used
// 16 x 16 region as offset and size.
TEST(HdtexDump, TransferDumpCarriesTheWholeTransfer) {
    DumpPack d("DumpC16Textures: true\n");
    // The words vary with x and y, so a hash over a part of the transfer differs from the hash
    // over the whole.
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) d.v.at(64 + x, y) = uint16_t((x * 37 + y * 1021) & 0x7FFF) | 1;
    ASSERT_EQ(named_texture_pack_track_upload(d.pack.get(), 64, 0, 64, 64, d.v.data(), 0x80000), 1);
    // Page x 64 plus u 16..31 is VRAM x 80..95, which lies 16 words and 8 rows into the transfer.
    ASSERT_EQ(d.draw(query(d.v, 64, 0, 2, 16, 31, 8, 23)), 1);
    ASSERT_EQ(d.flush(), 1);
    NamedTextureKey want =
        c16_key(named_texture_hash_rect(d.v.data(), 0x80000, 64, 0, 64, 64), 64, 64, 16, 8, 16, 16);
    // Guards the test itself: were the two hashes equal, the name could not tell which area was
    // hashed.
    ASSERT_NE(want.texture_hash, named_texture_hash_rect(d.v.data(), 0x80000, 80, 8, 16, 16));
    EXPECT_EQ(d.dumps(), std::vector<std::string>{stem(want) + ".png"});
    int w = 0, h = 0;
    auto rgba = decode_rgba(read_all(d.t / "dumps" / (stem(want) + ".png")), &w, &h);
    ASSERT_EQ(w, 16);
    ASSERT_EQ(h, 16);
    // The image holds just the used region, so its pixel (0, 0) comes from VRAM (80, 8).
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            uint16_t c = d.v.at(80 + x, 8 + y);
            ASSERT_EQ(rgba[(y * 16 + x) * 4], ((c & 31) * 255 + 15) / 31) << x << "," << y;
            ASSERT_EQ(rgba[(y * 16 + x) * 4 + 1], (((c >> 5) & 31) * 255 + 15) / 31) << x << "," << y;
        }
}

// Checkpoints keep the records, so each checkpoint runs over all of them
// again; the history makes the unchanged one queue its name only once, and
// a widened one queues only its new name.
TEST(HdtexDump, RepeatedCheckpointsQueueEachNameOnce) {
    DumpPack d("DumpC16Textures: true\n");
    d.v.fill(0, 0, 32, 16, 5);
    ASSERT_EQ(named_texture_pack_track_upload(d.pack.get(), 0, 0, 32, 16, d.v.data(), 0x80000), 1);
    ASSERT_EQ(d.draw(query(d.v, 0, 0, 2, 0, 15, 0, 15)), 1);
    // 64 texels at 4 bits are 16 words of the same upload, read through a palette. That is a
    // second record on the one source.
    ASSERT_EQ(d.draw(query(d.v, 0, 0, 0, 0, 63, 0, 15, 512, 300)), 1);
    // Refers into the pack's list of sources, so it must not be used after the flush below, which
    // may drop the source.
    named_layout::Source& src = *d.pack->sources[0];
    ASSERT_EQ(src.usages.size(), 2u);
    char err[256];
    ASSERT_EQ(named_texture_pack_checkpoint_dumps(d.pack.get(), err, sizeof err), 1);
    EXPECT_EQ(d.pack->dumps_queued, 2u);
    // Cleared once the source's names are queued; a later draw that changes a record sets it
    // again.
    EXPECT_EQ(src.pending, 0);
    ASSERT_EQ(src.usages.size(), 2u);
    EXPECT_EQ(d.pack->usage_record_count, 2u);

    // 32x16 makes a different name from 16x16, while the P4 record still yields its old one. The
    // total therefore rises by one, from 2 to 3.
    ASSERT_EQ(d.draw(query(d.v, 0, 0, 2, 0, 31, 0, 15)), 1);  // widens the C16 record
    EXPECT_EQ(src.pending, 1);
    ASSERT_EQ(named_texture_pack_checkpoint_dumps(d.pack.get(), err, sizeof err), 1);
    EXPECT_EQ(d.pack->dumps_queued, 3u);
    ASSERT_EQ(named_texture_pack_checkpoint_dumps(d.pack.get(), err, sizeof err), 1);  // nothing pending
    ASSERT_EQ(d.flush(), 1);  // the final pass finds every name in the history
    EXPECT_EQ(d.pack->dumps_queued, 3u);
    // Unlike a checkpoint, a flush gives up the records; the source may go with them or stay
    // behind empty.
    EXPECT_TRUE(d.pack->sources.empty() || d.pack->sources[0]->usages.empty());
    auto names = d.dumps();
    ASSERT_EQ(names.size(), 3u);
    size_t p4 = 0, c16 = 0;
    for (const std::string& n : names) {
        NamedTextureKey k{};
        ASSERT_EQ(named_texture_parse_name(n.c_str(), &k), 1) << n;
        (k.format == 0 ? p4 : c16) += 1;
    }
    EXPECT_EQ(p4, 1u);
    EXPECT_EQ(c16, 2u);  // 16x16 and then 32x16
}

TEST(HdtexDump, ThresholdsAndC16Alpha) {
    // Lowered so that an image of 4 by 1 texels passes.
    DumpPack d("DumpC16Textures: true\nDumpTextureWidthThreshold: 4\nDumpTextureHeightThreshold: 1\n");
    // One word per alpha case: black with bit 15, all zero, magenta, and the darkest red, which
    // scales to 8.
    d.v.at(100, 10) = 0x8000;
    d.v.at(101, 10) = 0;
    d.v.at(102, 10) = 0x7C1F;
    d.v.at(103, 10) = 0x1;
    ASSERT_EQ(named_texture_pack_track_upload(d.pack.get(), 100, 10, 4, 1, d.v.data(), 0x80000), 1);
    // The page starts at x = 64, so u 36..39 reaches the upload at x = 100.
    HdTextureDrawQuery q = query(d.v, 64, 0, 2, 36, 39, 10, 10);
    ASSERT_EQ(d.draw(q, 1), 1);
    ASSERT_EQ(d.flush(), 1);
    auto names = d.dumps();
    ASSERT_EQ(names.size(), 1u);
    // rfind from position 0 is a prefix test. A semi-transparent draw puts ST in front of the
    // format.
    EXPECT_EQ(names[0].rfind("texupload-STC16-", 0), 0u) << names[0];
    auto rgba = decode_rgba(read_all(d.t / "dumps" / names[0]));
    const std::vector<uint8_t> want = {0, 0, 0, 143, 0, 0, 0, 0, 255, 0, 255, 255, 8, 0, 0, 255};
    EXPECT_EQ(rgba, want);

    DumpPack forced("DumpC16Textures: true\nDumpTextureWidthThreshold: 4\nDumpTextureHeightThreshold: 1\n"
                    "DumpTextureForceAlphaChannel: true\n");
    // The same VRAM contents, so the settings alone account for the difference.
    forced.v = d.v;
    ASSERT_EQ(named_texture_pack_track_upload(forced.pack.get(), 100, 10, 4, 1, forced.v.data(), 0x80000), 1);
    HdTextureDrawQuery fq = query(forced.v, 64, 0, 2, 36, 39, 10, 10);
    ASSERT_EQ(forced.draw(fq, 1), 1);
    ASSERT_EQ(forced.flush(), 1);
    names = forced.dumps();
    ASSERT_EQ(names.size(), 1u);
    // With alpha forced, the name drops the ST mark although the draw was semi-transparent, and
    // even the zero word comes out opaque.
    EXPECT_EQ(names[0].rfind("texupload-C16-", 0), 0u);
    rgba = decode_rgba(read_all(forced.t / "dumps" / names[0]));
    for (size_t i = 3; i < rgba.size(); i += 4) EXPECT_EQ(rgba[i], 255);

    // Under the default thresholds (16 and 16): a P4 usage 3 words wide (12
    // texels) is skipped, as is one 8 rows high; 4 words by 16 rows is dumped.
    DumpPack small;
    ASSERT_EQ(named_texture_pack_track_upload(small.pack.get(), 0, 0, 3, 16, small.v.data(), 0x80000), 1);
    ASSERT_EQ(named_texture_pack_track_upload(small.pack.get(), 4, 0, 4, 8, small.v.data(), 0x80000), 1);
    ASSERT_EQ(named_texture_pack_track_upload(small.pack.get(), 8, 0, 4, 16, small.v.data(), 0x80000), 1);
    // u 0..63 covers words 0..15, so this one draw touches all three uploads and the thresholds
    // alone decide which is written.
    ASSERT_EQ(small.draw(query(small.v, 0, 0, 0, 0, 63, 0, 15, 0, 500)), 1);
    ASSERT_EQ(small.flush(), 1);
    names = small.dumps();
    ASSERT_EQ(names.size(), 1u);
    // Without a key to fill in, the parser returns 0 even for a valid name.
    ASSERT_EQ(named_texture_parse_name(names[0].c_str(), nullptr), 0);
    NamedTextureKey k{};
    ASSERT_EQ(named_texture_parse_name(names[0].c_str(), &k), 1);
    EXPECT_EQ(k.width, 16);
    EXPECT_EQ(k.height, 16);
}

TEST(HdtexDump, PageDumpsWholePages) {
    DumpPack d("DumpTexturePages: true\nDumpFullTexturePages: true\nReducePaletteRange: false\n");
    d.v.fill(128, 256, 128, 256, 11);
    // The draw uses only u 10..40 and v 5..30, yet the dump must show the whole page. 8-bit texels
    // are two to a word, so 128 words give a width of 256.
    HdTextureDrawQuery q = query(d.v, 128, 256, 1, 10, 40, 5, 30, 1008, 100);  // CLUT near the right edge
    ASSERT_EQ(d.draw(q), 1);
    // Nothing was tracked with track_upload; the draw itself creates the page source.
    ASSERT_EQ(d.pack->page_sources.size(), 1u);
    ASSERT_EQ(d.flush(), 1);
    auto names = d.dumps();
    ASSERT_EQ(names.size(), 1u);
    NamedTextureKey k{};
    ASSERT_EQ(named_texture_parse_name(names[0].c_str(), &k), 1) << names[0];
    EXPECT_EQ(k.kind, 1);
    EXPECT_EQ(k.width, 256);
    EXPECT_EQ(k.height, 256);
    // With palette reduction off, the name carries the full range, whatever indices occur.
    EXPECT_EQ(k.palette_first, 0);
    EXPECT_EQ(k.palette_last, 255);
    // VRAM is 1024 words wide, so only 16 of the 256 entries fit between x = 1008 and the edge,
    // and only those are hashed.
    EXPECT_EQ(k.palette_hash, named_texture_hash_words_le(&d.v.at(1008, 100), 16));
    EXPECT_EQ(k.texture_hash, named_texture_hash_rect(d.v.data(), 0x80000, 128, 256, 128, 256));
}

TEST(HdtexDump, ExistingTargetWinsAndTakenTemporarySticks) {
    DumpPack d("DumpC16Textures: true\n");
    d.v.fill(0, 0, 16, 16, 3);
    ASSERT_EQ(named_texture_pack_track_upload(d.pack.get(), 0, 0, 16, 16, d.v.data(), 0x80000), 1);
    HdTextureDrawQuery q = query(d.v, 0, 0, 2, 0, 15, 0, 15);
    ASSERT_EQ(d.draw(q), 1);
    // Predicts the dump's name from the hash the pack took when the upload was tracked, so that
    // the file can be put in place beforehand.
    std::string name = stem([&] {
                           NamedTextureKey k{};
                           k.texture_hash = d.pack->sources[0]->hash;
                           k.source_width = k.source_height = k.width = k.height = 16;
                           k.format = 2;
                           return k;
                       }()) +
                       ".png";
    write_text(d.t / "dumps" / name, "mine");
    // A target that already exists counts as success, and its contents stay untouched.
    ASSERT_EQ(d.flush(), 1);
    EXPECT_EQ(read_all(d.t / "dumps" / name), std::vector<uint8_t>({'m', 'i', 'n', 'e'}));
    {
        std::lock_guard<std::mutex> lock(d.pack->worker.worker_mutex);
        // The skipped job has also given its bytes back; otherwise they would keep filling the
        // queue's limit.
        EXPECT_EQ(d.pack->worker.queued_dump_bytes, 0u);
    }

    // The next temporary name is taken: that dump fails, and the error sticks.
    d.v.fill(100, 0, 16, 16, 9);
    ASSERT_EQ(named_texture_pack_track_upload(d.pack.get(), 100, 0, 16, 16, d.v.data(), 0x80000), 1);
    std::string name2 = stem([&] {
                            NamedTextureKey k{};
                            k.texture_hash = d.pack->sources.back()->hash;
                            k.source_width = k.source_height = k.width = k.height = 16;
                            k.format = 2;
                            return k;
                        }()) +
                        ".png";
    // Temporary files are numbered from a shared counter. This guess holds only if no other dump
    // is written between here and the flush.
    uint64_t next = named_layout::dump_sequence().load() + 1;
    write_text(d.t / "dumps" / (name2 + ".partial-" + std::to_string(next)), "taken");
    ASSERT_EQ(d.draw(query(d.v, 64, 0, 2, 36, 51, 0, 15)), 1);
    std::string msg;
    EXPECT_EQ(d.flush(&msg), -1);
    EXPECT_EQ(msg, "cannot create temporary texture dump PNG");
    EXPECT_FALSE(fs::exists(d.t / "dumps" / name2));
    char err[256];
    // The draw q is valid and unrelated to the failed file. It is refused with the stored message
    // until reset_dump clears the error.
    EXPECT_EQ(named_texture_pack_dump_draw(d.pack.get(), &q, 0, err, sizeof err), -1);
    EXPECT_STREQ(err, "cannot create temporary texture dump PNG");
    EXPECT_EQ(notes_of(d.pack.get()), "cannot create temporary texture dump PNG");
    named_texture_pack_reset_dump(d.pack.get());
    EXPECT_EQ(notes_of(d.pack.get()), "");
    // Recovered: drawn again, the texture is written this time.
    ASSERT_EQ(d.draw(query(d.v, 64, 0, 2, 36, 51, 0, 15)), 1);
    // The planted file is still there, so the retry has to use a later number for its temporary.
    EXPECT_EQ(d.flush(), 1);
    EXPECT_TRUE(fs::exists(d.t / "dumps" / name2));
    for (auto& n : d.dumps())  // no temporary left but the one the test made
        EXPECT_TRUE(n.find(".partial-") == std::string::npos || n == name2 + ".partial-" + std::to_string(next)) << n;
}

TEST(HdtexDump, CheckpointsFollowTheClock) {
    // Static, because a lambda without captures can then read it. It is set to 0 on its own line
    // so that a repeated run of the test starts over.
    static int64_t fake_now;
    fake_now = 0;
    // Installed before the pack is created, so the pack does not see the real clock.
    named_layout::set_clock([] { return fake_now; });
    DumpPack d("DumpC16Textures: true\n");
    d.v.fill(0, 0, 16, 16, 3);
    ASSERT_EQ(named_texture_pack_track_upload(d.pack.get(), 0, 0, 16, 16, d.v.data(), 0x80000), 1);
    HdTextureDrawQuery q = query(d.v, 0, 0, 2, 0, 15, 0, 15);
    // Every call counts, even one that adds nothing to the records, and the clock matters only at
    // each 256th call.
    for (int i = 0; i < 256; ++i) d.draw(q);
    named_layout::wait_worker_idle(*d.pack.get());
    EXPECT_TRUE(d.dumps().empty());  // the 256th call came before the checkpoint time
    fake_now = 2000000000;
    // The time has passed, but calls 257 to 511 do not look at it.
    for (int i = 0; i < 255; ++i) d.draw(q);
    named_layout::wait_worker_idle(*d.pack.get());
    EXPECT_TRUE(d.dumps().empty());
    d.draw(q);  // the 512th call, after the time: a checkpoint
    named_layout::wait_worker_idle(*d.pack.get());
    EXPECT_EQ(d.dumps().size(), 1u);
    EXPECT_EQ(d.pack->sources[0]->usages.size(), 1u);  // checkpoints keep the records
    // The next time is the clock at the checkpoint plus 1000000000: 2000000000 + 1000000000.
    EXPECT_EQ(d.pack->next_checkpoint, 3000000000);
    // The clock is shared by the whole process, so later tests need the real one back.
    named_layout::set_clock(nullptr);
}

TEST(HdtexDump, FullQueueHoldsTheProducer) {
    DumpPack d("DumpC16Textures: true\n");
    // Nine neighbouring uploads with different contents give nine names, one more than the queue
    // takes.
    for (uint32_t i = 0; i < 9; ++i) {
        d.v.fill(i * 16, 0, 16, 16, uint16_t(i * 977 + 5));
        ASSERT_EQ(named_texture_pack_track_upload(d.pack.get(), i * 16, 0, 16, 16, d.v.data(), 0x80000), 1);
    }
    // One draw over words 0..143 leaves a usage on all nine sources.
    ASSERT_EQ(d.draw(query(d.v, 0, 0, 2, 0, 143, 0, 15)), 1);
    WorkerGate gate(d.pack.get());
    std::atomic<bool> flushed{false};
    // The flush needs its own thread because it blocks while the queue is full.
    std::thread producer([&] {
        d.flush();
        flushed = true;
    });
    {
        // Bounded: the producer fills the queue to 8 jobs and then waits.
        std::unique_lock<std::mutex> lock(d.pack->worker.worker_mutex);
        // The wait gives up the mutex while it sleeps, so the producer can go on adding jobs.
        bool full = d.pack->worker.worker_cv.wait_for(lock, std::chrono::seconds(30),
                                                      [&] { return d.pack->worker.dumps.size() == 8; });
        // Not an ASSERT: returning early would destroy a thread that has not been joined, and that
        // ends the whole program.
        EXPECT_TRUE(full);
        // 8 jobs of 16 * 16 pixels at 4 bytes are 8192 bytes.
        EXPECT_EQ(d.pack->worker.queued_dump_bytes, 8u * 16 * 16 * 4);
    }
    EXPECT_FALSE(flushed);
    // Has to come before join, since the producer cannot finish until the worker takes a job.
    gate.release();
    producer.join();
    EXPECT_EQ(d.dumps().size(), 9u);
    EXPECT_EQ(d.pack->dumps_queued, 9u);
}

TEST(HdtexDump, ResetAfterAFailedFlushKeepsTheSources) {
    DumpPack d("DumpC16Textures: true\n");
    ASSERT_EQ(named_texture_pack_track_upload(d.pack.get(), 0, 0, 16, 16, d.v.data(), 0x80000), 1);
    ASSERT_EQ(d.draw(query(d.v, 0, 0, 2, 0, 15, 0, 15)), 1);
    {
        std::lock_guard<std::mutex> lock(d.pack->worker.worker_mutex);
        // Setting the error by hand makes the dump pass inside reset_tracking fail without a real
        // disk fault.
        d.pack->worker.worker_error = "cannot write texture dump PNG";
    }
    uint64_t bytes = d.pack->snapshot_bytes;
    named_texture_pack_reset_tracking(d.pack.get());
    EXPECT_TRUE(d.pack->uploads.empty());
    // The uploads are forgotten, but a source whose usage is not yet written stays, together with
    // the snapshot it would be written from.
    ASSERT_EQ(d.pack->sources.size(), 1u);
    EXPECT_EQ(d.pack->snapshot_bytes, bytes);
    EXPECT_EQ(d.pack->sources[0]->usages.size(), 1u);  // kept for a later dump
    EXPECT_EQ(d.pack->last_error, "cannot write texture dump PNG");
    named_texture_pack_reset_dump(d.pack.get());
    // Clearing the error leaves the kept source in place, so this flush writes it without a new
    // draw.
    EXPECT_EQ(d.flush(), 1);
    EXPECT_EQ(d.dumps().size(), 1u);
}

TEST(HdtexDump, DestroyWritesTheQueue) {
    TempDir t;
    write_text(t / "config.yaml", "DumpC16Textures: true\n");
    // Held as a plain pointer, because the test destroys the pack itself.
    NamedTexturePack* p = create_pack(t.path());
    Vram v;
    for (uint32_t i = 0; i < 20; ++i) {
        v.fill(i * 16, 0, 16, 16, uint16_t(i * 1000 + 1));
        ASSERT_EQ(named_texture_pack_track_upload(p, i * 16, 0, 16, 16, v.data(), 0x80000), 1);
    }
    // u 0..255 reaches x = 255, so it meets the uploads at 0, 16, ..., 240 and misses the four
    // from 256 on.
    HdTextureDrawQuery q = query(v, 0, 0, 2, 0, 255, 0, 15);
    char err[256];
    ASSERT_EQ(named_texture_pack_dump_draw(p, &q, 0, err, sizeof err), 1);
    // No flush comes first: destroy must finalize the sources itself and wait until everything is
    // written, though 16 jobs are twice what the queue holds.
    named_texture_pack_destroy(p);
    size_t n = 0;
    for (auto& e : fs::directory_iterator(t / "dumps")) {
        // A leftover temporary would end in .partial- and a number, so this also shows that each
        // file was published.
        EXPECT_EQ(e.path().extension(), ".png");
        ++n;
    }
    EXPECT_EQ(n, 16u);  // the uploads under the 256-texel box
}

}  // namespace
