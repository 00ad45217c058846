// The project's PNG writer: decoded by stb_image to the same pixels, every
// chunk's CRC checked, and the stored-block layout of the zlib stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/png_writer.h"
#include "stb_image.h"

namespace {

// Fills w x h RGB pixels with bytes that depend on their position. The product alone would repeat
// every 256 bytes, so the i / 7 term is added to make data shifted by a whole period differ too;
// byte 7 is 917 + 1 = 918, kept as 150.
std::vector<uint8_t> pattern(int w, int h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 131 + i / 7) & 0xFF);
    return px;
}

// Runs the writer on a memory stream and returns the bytes it produced; its own answer goes to
// *result, so callers can also test refusals.
std::vector<uint8_t> encode(const std::vector<uint8_t>& rgb, int w, int h, int* result) {
    char* mem = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&mem, &len);
    *result = png_write_channels(f, rgb.data(), w, h);
    // Closing comes before the copy: mem and len are only certain to describe the output after a
    // flush or close. The buffer then belongs to the caller, hence the free.
    std::fclose(f);
    std::vector<uint8_t> out(mem, mem + len);
    std::free(mem);
    return out;
}

// Reads a big-endian 32-bit value. The casts come before the shifts because a plain byte promotes
// to int, and 0x80 or more shifted by 24 does not fit in one.
uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
    bool crc_ok;
};

// Splits a PNG after its 8-byte signature. Each chunk adds 12 bytes to its data (length, type,
// CRC), so a 13-byte IHDR at 8 puts the next chunk at 33. The CRC covers type and data but not the
// length.
std::vector<Chunk> chunks(const std::vector<uint8_t>& png) {
    std::vector<Chunk> out;
    size_t o = 8;
    while (o + 12 <= png.size()) {
        const uint32_t len = be32(&png[o]);
        Chunk c;
        c.type.assign(reinterpret_cast<const char*>(&png[o + 4]), 4);
        c.data.assign(png.begin() + o + 8, png.begin() + o + 8 + len);
        c.crc_ok = png_crc32(&png[o + 4], 4 + len) == be32(&png[o + 8 + len]);
        out.push_back(std::move(c));
        o += 12 + len;
    }
    // Leftover bytes too few to form a chunk end the loop early and show up here.
    EXPECT_EQ(o, png.size());
    return out;
}

TEST(PngWriter, decodes_to_the_same_pixels_with_valid_chunk_crcs) {
    const struct { int w, h; } cases[] = {{1, 1}, {3, 2}, {17, 9}, {100, 300}, {640, 480}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const auto rgb = pattern(c.w, c.h);
        int ok = 0;
        const auto png = encode(rgb, c.w, c.h, &ok);
        ASSERT_EQ(ok, 1);
        const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        ASSERT_EQ(0, std::memcmp(png.data(), sig, 8));
        const auto cs = chunks(png);
        ASSERT_EQ(cs.size(), 3u);
        EXPECT_EQ(cs[0].type, "IHDR");
        EXPECT_EQ(cs[1].type, "IDAT");
        EXPECT_EQ(cs[2].type, "IEND");
        for (const auto& ch : cs) EXPECT_TRUE(ch.crc_ok) << ch.type;
        ASSERT_EQ(cs[0].data.size(), 13u);
        EXPECT_EQ(be32(&cs[0].data[0]), uint32_t(c.w));
        EXPECT_EQ(be32(&cs[0].data[4]), uint32_t(c.h));
        EXPECT_EQ(cs[0].data[8], 8);
        EXPECT_EQ(cs[0].data[9], 2);

        int w = 0, h = 0, n = 0;
        uint8_t* dec = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &n, 3);
        ASSERT_NE(dec, nullptr) << stbi_failure_reason();
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        // n is the channel count stored in the file, not the 3 requested, so this rules out an
        // alpha channel that the decoder dropped.
        EXPECT_EQ(n, 3);
        EXPECT_EQ(0, std::memcmp(dec, rgb.data(), rgb.size()));
        stbi_image_free(dec);
    }
}

// Walks the stored deflate blocks of an IDAT and answers their lengths.
std::vector<uint32_t> stored_blocks(const std::vector<uint8_t>& z, bool* adler_ok) {
    std::vector<uint32_t> lens;
    std::vector<uint8_t> raw;
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], 0x01);
    size_t o = 2;
    for (;;) {
        const uint8_t final_flag = z[o];
        // Stored-block lengths are little-endian, unlike the PNG fields: 24765 is 0x60BD, stored
        // as BD 60, and its complement follows as 42 9F.
        const uint32_t len = z[o + 1] | (z[o + 2] << 8);
        const uint32_t nlen = z[o + 3] | (z[o + 4] << 8);
        EXPECT_EQ(len ^ 0xFFFFu, nlen);
        raw.insert(raw.end(), z.begin() + o + 5, z.begin() + o + 5 + len);
        lens.push_back(len);
        o += 5 + len;
        if (final_flag == 1) break;
        EXPECT_EQ(final_flag, 0);
    }
    // Only the four big-endian Adler-32 bytes may follow the final block; that sum covers the
    // unpacked bytes, without block headers.
    EXPECT_EQ(o + 4, z.size());
    *adler_ok = png_adler32(raw.data(), raw.size()) == be32(&z[o]);
    return lens;
}

TEST(PngWriter, raw_image_is_split_into_stored_blocks_of_at_most_65535_bytes) {
    // Raw size is h * (1 + 3 * w), one filter byte per row: 21845 x 1 gives 65536, one byte more
    // than a block holds.
    const struct {
        int w, h;
        std::vector<uint32_t> blocks;
    } cases[] = {
        {1, 1, {4}},                 // filter byte and one pixel
        {100, 300, {65535, 24765}},  // 90,300 raw bytes
        {21845, 1, {65535, 1}},      // one full block and the last byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        int ok = 0;
        const auto png = encode(pattern(c.w, c.h), c.w, c.h, &ok);
        ASSERT_EQ(ok, 1);
        const auto cs = chunks(png);
        bool adler_ok = false;
        EXPECT_EQ(stored_blocks(cs[1].data, &adler_ok), c.blocks);
        EXPECT_TRUE(adler_ok);
    }
}

TEST(PngWriter, checksums_match_their_reference_values) {
    const std::string digits = "123456789";
    EXPECT_EQ(png_crc32(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()), 0xCBF43926u);
    const std::string wiki = "Wikipedia";
    EXPECT_EQ(png_adler32(reinterpret_cast<const uint8_t*>(wiki.data()), wiki.size()), 0x11E60398u);
    // Past one 5552-byte reduction run the sums must still be exact.
    std::vector<uint8_t> ff(20000, 0xFF);
    // Reference sums reduced after each byte, so they cannot overflow. 0xFF makes them grow
    // fastest, and 20000 bytes span three full runs plus 3344 bytes.
    uint64_t a = 1, b = 0;
    for (uint8_t v : ff) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(png_adler32(ff.data(), ff.size()), uint32_t((b << 16) | a));
}

TEST(PngWriter, stream_errors_and_bad_arguments_answer_zero) {
    const auto rgb = pattern(4, 4);
    // Opening /dev/full succeeds and writes fail for lack of space. This tiny image fits in the
    // stdio buffer, so the error appears only when the writer flushes before answering.
    FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(png_write_channels(full, rgb.data(), 4, 4), 0);
    std::fclose(full);
    // Starts at 1 so that the 0 below must come from the writer.
    int ok = 1;
    encode(rgb, 0, 4, &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(png_write_channels(nullptr, rgb.data(), 4, 4), 0);
}

}  // namespace
