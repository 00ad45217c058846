// Replacement image probe and decode: signatures, the 13 messages, limits
// read from the header, and pixels from each of the three formats.
#include <gtest/gtest.h>

#include <cstring>
#include <malloc.h>
#include <stb_image_write.h>
#include <zlib.h>

#include "hdtex_fixtures.h"
#include "render/hdtex/texture_image.h"
#include "render/hdtex/texture_image_internal.h"

using namespace hdtex_test;

namespace {

using Bytes = std::vector<uint8_t>;

// Most significant byte first, the order PNG uses for lengths, sizes and checksums: 4 is appended
// as 00 00 00 04.
void put32(Bytes& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
// A PNG chunk is length, type, data and CRC. The length counts the data alone, while the CRC
// covers type and data, so those two are first joined in `body`. Callers can pass broken data and
// still get a chunk that is well formed around it.
void chunk(Bytes& b, const char* type, const Bytes& data) {
    put32(b, uint32_t(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    b.insert(b.end(), body.begin(), body.end());
    put32(b, uint32_t(crc32(0, body.data(), uInt(body.size()))));
}
// A zlib-compressed RGBA PNG; `idat` replaces the image data when given.
Bytes zpng(uint32_t w, uint32_t h, const Bytes* rgba, const Bytes* idat = nullptr) {
    // The PNG signature. These 8 bytes and the IHDR chunk of 4 + 4 + 13 + 4 = 25 put the IDAT
    // length field at offset 33, which matters to tests that patch bytes by index.
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    put32(ihdr, w);
    put32(ihdr, h);
    // Bit depth 8 and colour type 6 (RGBA), then the standard compression and filter methods and
    // no interlacing.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk(b, "IHDR", ihdr);
    // Given data goes in as it is, neither compressed nor checked against w and h, so a header can
    // promise a huge picture without one being built.
    if (idat) {
        chunk(b, "IDAT", *idat);
    } else {
        Bytes raw;
        raw.reserve(size_t(h) * (w * 4 + 1));
        for (uint32_t y = 0; y < h; ++y) {
            // Each PNG row starts with a filter byte, and 0 means the pixels follow unfiltered. A
            // 5x3 image gives 3 * (5 * 4 + 1) = 63 raw bytes.
            raw.push_back(0);
            if (rgba)
                raw.insert(raw.end(), rgba->begin() + size_t(y) * w * 4, rgba->begin() + size_t(y + 1) * w * 4);
            else
                raw.resize(raw.size() + size_t(w) * 4, 0);
        }
        // compressBound gives the worst-case size for the buffer. compress2 then overwrites n with
        // the real length, and the resize cuts off the unused tail, which would otherwise become
        // part of the chunk.
        uLongf n = compressBound(uLong(raw.size()));
        Bytes z(n);
        compress2(z.data(), &n, raw.data(), uLong(raw.size()), 1);
        z.resize(n);
        chunk(b, "IDAT", z);
    }
    chunk(b, "IEND", {});
    return b;
}

// Encodes a flat image with every channel at 200. stb_image_write hands its output over through a
// callback that may run many times, so each piece is appended to `out`.
Bytes jpeg_of(int w, int h) {
    Bytes rgb(size_t(w) * h * 3, 200), out;
    stbi_write_jpg_to_func([](void* ctx, void* data, int size) {
        auto* o = static_cast<Bytes*>(ctx);
        o->insert(o->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    }, &out, w, h, 3, rgb.data(), 95);
    return out;
}

// Two 3x3 frames, written by img2webp (libwebp's animation encoder).
const Bytes kAnimatedWebp = {
    0x52, 0x49, 0x46, 0x46, 0x84, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50, 0x56, 0x50, 0x38, 0x58, 0x0a, 0x00,
    0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x00, 0x41, 0x4e, 0x49, 0x4d, 0x06, 0x00,
    0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x41, 0x4e, 0x4d, 0x46, 0x28, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x00, 0x64, 0x00, 0x00, 0x02, 0x56, 0x50, 0x38, 0x4c,
    0x0f, 0x00, 0x00, 0x00, 0x2f, 0x03, 0xc0, 0x00, 0x00, 0x07, 0x10, 0xfd, 0x8f, 0xfe, 0x07, 0x22, 0xa2, 0xff,
    0x01, 0x00, 0x41, 0x4e, 0x4d, 0x46, 0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00,
    0x00, 0x03, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x56, 0x50, 0x38, 0x4c, 0x0f, 0x00, 0x00, 0x00, 0x2f, 0x03,
    0xc0, 0x00, 0x00, 0x07, 0xd0, 0xff, 0x88, 0xfe, 0x07, 0x22, 0xa2, 0xff, 0x01, 0x00};

constexpr size_t k64M = 64u << 20;

// Runs each bad input through both the probe and the decoder. When the header or a limit is at
// fault both must give the same message; with a readable header and a bad payload only the decoder
// refuses.
TEST(HdtexImage, RefusalMessages) {
    Bytes png4 = zpng(4, 4, nullptr);
    Bytes bad_png_header = png4;
    // Offset 12 is the 8 signature bytes plus the 4-byte chunk length.
    bad_png_header[12] = 'X';  // IHDR type broken
    Bytes bad_png_payload = png4;
    Bytes junk = {1, 2, 3, 4, 5};
    // The IDAT chunk has a correct length and CRC, so the fault shows only when the five bytes are
    // inflated.
    bad_png_payload = zpng(4, 4, nullptr, &junk);
    Bytes jpg = jpeg_of(8, 8);
    // The half that is kept still holds the frame size, so the probe accepts it and the decoder
    // meets the cut.
    Bytes bad_jpg_payload(jpg.begin(), jpg.begin() + ptrdiff_t(jpg.size() / 2));
    Bytes webp = webp_lossless(solid_rgba(4, 4, 1), 4, 4);
    Bytes bad_webp_header = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P', 'X', 'X', 'X', 'X'};
    Bytes bad_webp_payload = webp;
    // The first 30 bytes stay as they were, enough for the probe to read the size; what follows is
    // scrambled.
    for (size_t i = 30; i < bad_webp_payload.size(); ++i) bad_webp_payload[i] ^= 0x5A;
    // One byte short of the 12 needed to see both RIFF and WEBP, so this counts as an unknown
    // format and not as a malformed WebP.
    Bytes riff11 = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B'};
    Bytes lying = png4;  // the IDAT claims far more bytes than the file holds
    // Offsets 33 to 36 are the big-endian IDAT length, which becomes 0xFFFFFF00.
    lying[33] = 0xFF;
    lying[34] = 0xFF;
    lying[35] = 0xFF;
    lying[36] = 0x00;
    // A Huffman table segment longer than the file (found by fuzzing: the
    // system's stb_image overran its tables on it).
    Bytes dht = {0xFF, 0xD8};
    // JPEG lets extra 0xFF bytes precede a marker, so this run ends in the marker FF C4. The
    // length field after it, 0x8950, claims 35152 bytes in a file of 68.
    dht.insert(dht.end(), 29, 0xFF);
    dht.insert(dht.end(), {0xC4, 0x89, 0x50, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x2b, 0x4e, 0x4e, 0x47, 0xff, 0xff, 0xff, 0xee,
                           0xff, 0x39, 0xff, 0xe3, 0xe3, 0x25, 0xe3, 0xe3, 0xe3, 0xe3, 0xe3, 0xec, 0x2b, 0x4e, 0x4e,
                           0x47, 0xff, 0xff});
    // The segment length 0x13 is 19: two length bytes, the table id and the 16 counts, with no
    // symbols after them.
    Bytes dht_many = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x13, 0x00};  // 16 lengths of 17 codes: 272 > 256
    dht_many.insert(dht_many.end(), 16, 17);
    dht_many.insert(dht_many.end(), {0xFF, 0xD9});
    // One pixel past the side limit. The image data is junk, so a size message from the decoder
    // shows that the limit is checked before the payload.
    Bytes png_wide = zpng(8193, 1, nullptr, &junk);
    Bytes png_zero = zpng(0, 4, nullptr, &junk);
    struct Case {
        const char* what;
        Bytes data;
        // A 4x4 image needs 64 bytes of RGBA, so 63 is the largest budget that must fail for it. A
        // budget of 0 allows nothing; it does not mean unlimited.
        size_t budget;
        // True when the probe must succeed and `message` is expected from the decoder alone.
        bool decode_only;
        const char* message;
    } cases[] = {
        {"1 byte", {0x89}, k64M, false, "texture image must be PNG, JPEG, or WebP"},
        {"FF D8", {0xFF, 0xD8}, k64M, false, "malformed JPEG texture image header"},
        {"11-byte RIFF", riff11, k64M, false, "texture image must be PNG, JPEG, or WebP"},
        {"bad PNG header", bad_png_header, k64M, false, "malformed PNG texture image header"},
        {"JPEG table past the end", dht, k64M, false, "malformed JPEG texture image header"},
        {"JPEG table of 272 codes", dht_many, k64M, false, "malformed JPEG texture image header"},
        {"bad WebP header", bad_webp_header, k64M, false, "malformed WebP texture image header"},
        {"animated WebP", kAnimatedWebp, k64M, false, "animated WebP texture images are unsupported"},
        {"8193 wide", png_wide, k64M, false, "texture image dimensions exceed 8192 pixels per side"},
        {"0 wide", png_zero, k64M, false, "malformed PNG texture image header"},
        {"budget 0", png4, 0, false, "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
        {"budget 63 bytes", png4, 63, false, "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
        {"bad PNG payload", bad_png_payload, k64M, true, "malformed PNG/JPEG texture image payload"},
        {"oversized PNG chunk", lying, k64M, true, "malformed PNG/JPEG texture image payload"},
        {"bad JPEG payload", bad_jpg_payload, k64M, true, "malformed PNG/JPEG texture image payload"},
        {"bad WebP payload", bad_webp_payload, k64M, true, "malformed WebP texture image payload"},
    };
    for (const Case& c : cases) {
        // The sevens and the stale text make it visible that a refused probe resets its output and
        // replaces the message.
        TextureImageProbe probe{7, 7, 7};
        std::string error = "stale";
        bool ok = texture_image_probe(c.data.data(), c.data.size(), c.budget, probe, error);
        if (c.decode_only) {
            EXPECT_TRUE(ok) << c.what << ": " << error;
        } else {
            EXPECT_FALSE(ok) << c.what;
            EXPECT_EQ(error, c.message) << c.what;
            EXPECT_EQ(probe.width, 0);
            EXPECT_EQ(probe.format, 0);
        }
        DecodedTextureImage image;
        // One row of three RGBA pixels, 12 bytes, as if left by an earlier decode. A failure has
        // to clear it, or a caller could take the old picture for the new one.
        image.width = 3;
        image.pixels.assign(12, 1);
        EXPECT_FALSE(texture_image_decode(c.data.data(), c.data.size(), c.budget, image, error)) << c.what;
        EXPECT_EQ(error, c.message) << c.what;
        EXPECT_EQ(image.width, 0);
        EXPECT_TRUE(image.pixels.empty());
    }
    std::string error;
    TextureImageProbe probe{};
    // A null pointer with a size and a valid pointer with size 0 are both reported as empty.
    EXPECT_FALSE(texture_image_probe(nullptr, 10, k64M, probe, error));
    EXPECT_EQ(error, "texture image is empty");
    uint8_t one = 0;
    EXPECT_FALSE(texture_image_probe(&one, 0, k64M, probe, error));
    EXPECT_EQ(error, "texture image is empty");
    // Only the size is looked at: a pointer to one byte with a huge size is never read.
    EXPECT_FALSE(texture_image_probe(&one, k64M + 1, k64M, probe, error));
    EXPECT_EQ(error, "texture image exceeds 64 MiB encoded limit");
}

// Heap bytes in use, mapped blocks included.
size_t heap_in_use() {
    // glibc counts directly mapped blocks in hblkhd and not in uordblks. A large image buffer can
    // be served either way, so the leak check needs the sum.
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// The fault stays set after the decode call, so the destructor clears it on leaving the scope.
// Left in place it would reach later decodes too.
struct FaultScope {
    explicit FaultScope(TextureImageFault fault) { texture_image_set_fault(fault); }
    ~FaultScope() { texture_image_set_fault(TextureImageFault::kNone); }
};

// The two refusals no real file reaches, through the decoder's test hook.
// At 256x256 the buffer stb_image hands back is 256 KiB: kept, it shows.
TEST(HdtexImage, RefusesFailedAllocationAndChangedDimensions) {
    Bytes png = zpng(256, 256, nullptr);
    Bytes jpg = jpeg_of(256, 256);
    Bytes webp = webp_lossless(solid_rgba(256, 256, 1), 256, 256);
    struct Case {
        const char* what;
        const Bytes& data;
        TextureImageFault fault;
        const char* message;
    } cases[] = {
        {"PNG allocation", png, TextureImageFault::kAllocation, "texture image allocation failed"},
        {"JPEG allocation", jpg, TextureImageFault::kAllocation, "texture image allocation failed"},
        {"WebP allocation", webp, TextureImageFault::kAllocation, "texture image allocation failed"},
        {"PNG dimensions", png, TextureImageFault::kDimensionsChanged, "texture dimensions changed during decode"},
        {"JPEG dimensions", jpg, TextureImageFault::kDimensionsChanged, "texture dimensions changed during decode"},
    };
    for (const Case& c : cases) {
        DecodedTextureImage image;
        image.width = 3;
        image.height = 3;
        image.pixels.assign(36, 1);
        std::string error = "stale";
        size_t before = heap_in_use();
        {
            // The inner block clears the fault before the heap is measured and before the same
            // bytes are decoded again.
            FaultScope scope(c.fault);
            EXPECT_FALSE(texture_image_decode(c.data.data(), c.data.size(), k64M, image, error)) << c.what;
        }
        size_t after = heap_in_use();
        EXPECT_EQ(error, c.message) << c.what;
        EXPECT_EQ(image.width, 0) << c.what;
        EXPECT_EQ(image.height, 0) << c.what;
        EXPECT_TRUE(image.pixels.empty()) << c.what;
        // A kept buffer of 256 * 256 * 4 = 262144 bytes is four times the 65536 allowed here,
        // while small allocations such as the error text stay below that margin.
        EXPECT_LT(after, before + (64u << 10)) << c.what << ": decoder memory kept";
        // The hook put back, the same bytes decode.
        ASSERT_TRUE(texture_image_decode(c.data.data(), c.data.size(), k64M, image, error)) << c.what << ": " << error;
        EXPECT_EQ(image.pixels.size(), size_t(256) * 256 * 4) << c.what;
    }
}

TEST(HdtexImage, DecodesEachFormatToRgba) {
    Bytes rgba = solid_rgba(5, 3, 9);
    Bytes png = zpng(5, 3, &rgba);
    Bytes webp = webp_lossless(rgba, 5, 3);
    Bytes jpg = jpeg_of(6, 2);
    struct Case {
        Bytes data;
        // Format is the code the probe reports: 0 for PNG, 1 for JPEG, 2 for WebP.
        int w, h, format;
        // PNG and lossless WebP must give back the input bytes. JPEG is lossy, so only its size
        // and alpha are checked.
        bool exact;
    } cases[] = {{png, 5, 3, 0, true}, {webp, 5, 3, 2, true}, {jpg, 6, 2, 1, false}};
    for (const Case& c : cases) {
        TextureImageProbe probe{};
        std::string error;
        ASSERT_TRUE(texture_image_probe(c.data.data(), c.data.size(), k64M, probe, error)) << error;
        EXPECT_EQ(probe.width, c.w);
        EXPECT_EQ(probe.height, c.h);
        EXPECT_EQ(probe.format, c.format);
        DecodedTextureImage image;
        ASSERT_TRUE(texture_image_decode(c.data.data(), c.data.size(), k64M, image, error)) << error;
        EXPECT_EQ(image.width, c.w);
        EXPECT_EQ(image.height, c.h);
        ASSERT_EQ(image.pixels.size(), size_t(c.w) * c.h * 4);
        // JPEG carries no alpha, so the decoder has to fill in 255. Alpha is the last byte of each
        // pixel, at indexes 3, 7, 11 and so on.
        if (c.exact) EXPECT_EQ(image.pixels, rgba);
        else
            for (size_t i = 3; i < image.pixels.size(); i += 4) EXPECT_EQ(image.pixels[i], 255);
    }
    // The pack's own dump writer is read back by stb_image too.
    Bytes own = png_of(rgba, 5, 3);
    DecodedTextureImage image;
    std::string error;
    // The budget of 60 is exactly 5 * 3 * 4: a budget equal to the need is enough.
    ASSERT_TRUE(texture_image_decode(own.data(), own.size(), 60, image, error)) << error;
    EXPECT_EQ(image.pixels, rgba);
}

TEST(HdtexImage, SideAndBudgetLimits) {
    Bytes junk = {1, 2, 3};
    // A side of 8192 is still allowed, but 8192 * 8192 * 4 is 256 MiB, four times the cap.
    Bytes huge = zpng(8192, 8192, nullptr, &junk);  // header only: refused before decoding
    TextureImageProbe probe{};
    std::string error;
    EXPECT_FALSE(texture_image_probe(huge.data(), huge.size(), k64M, probe, error));
    EXPECT_EQ(error, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
    // A caller's larger budget does not lift the 64 MiB ceiling.
    EXPECT_FALSE(texture_image_probe(huge.data(), huge.size(), SIZE_MAX, probe, error));
    EXPECT_EQ(error, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");

    Bytes big = zpng(4096, 4096, nullptr);  // exactly 64 MiB of RGBA
    EXPECT_TRUE(texture_image_probe(big.data(), big.size(), SIZE_MAX, probe, error)) << error;
    // One byte too few is refused, while the decode below succeeds with the exact amount.
    EXPECT_FALSE(texture_image_probe(big.data(), big.size(), k64M - 1, probe, error));
    DecodedTextureImage image;
    ASSERT_TRUE(texture_image_decode(big.data(), big.size(), k64M, image, error)) << error;
    EXPECT_EQ(image.pixels.size(), k64M);
}

}  // namespace
