// Replacement image probe and decode. The encoded bytes are untrusted: the
// signature, the header's size and the decoded-size budget are all checked
// before any decoder allocates pixel memory.
#include "render/hdtex/texture_image.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include <webp/decode.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include "platform/stb_image_quiet.h"
#include "render/hdtex/texture_image_internal.h"

namespace {

enum Format { kPng = 0, kJpeg = 1, kWebp = 2 };

bool jpeg_tables_fit(const unsigned char* data, size_t size);

std::atomic<TextureImageFault> s_fault{TextureImageFault::kNone};

bool faulted(TextureImageFault fault) {
    return s_fault.load(std::memory_order_relaxed) == fault;
}

// The output allocation; null `from` means zero-filled.
void assign_pixels(std::vector<uint8_t>& pixels, const uint8_t* from, size_t bytes) {
    if (faulted(TextureImageFault::kAllocation)) throw std::bad_alloc();
    if (from) pixels.assign(from, from + bytes);
    else pixels.assign(bytes, 0);
}

struct Header {
    int width = 0, height = 0, format = 0;
};

bool fail(std::string& error, const char* message) {
    error = message;
    return false;
}

bool read_header(const unsigned char* data, size_t size, size_t budget, Header& h, std::string& error) {
    if (!data || size == 0) return fail(error, "texture image is empty");
    if (size > kTextureImageEncodedLimit) return fail(error, "texture image exceeds 64 MiB encoded limit");
    static const unsigned char png_sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (size >= 8 && std::memcmp(data, png_sig, 8) == 0) {
        int comp = 0;
        if (!stbi_info_from_memory(data, int(size), &h.width, &h.height, &comp))
            return fail(error, "malformed PNG texture image header");
        h.format = kPng;
    } else if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
        int comp = 0;
        if (!jpeg_tables_fit(data, size) || !stbi_info_from_memory(data, int(size), &h.width, &h.height, &comp))
            return fail(error, "malformed JPEG texture image header");
        h.format = kJpeg;
    } else if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK)
            return fail(error, "malformed WebP texture image header");
        if (features.has_animation) return fail(error, "animated WebP texture images are unsupported");
        h.width = features.width;
        h.height = features.height;
        h.format = kWebp;
    } else {
        return fail(error, "texture image must be PNG, JPEG, or WebP");
    }
    if (h.width < 1 || h.width > kTextureImageMaxSide || h.height < 1 || h.height > kTextureImageMaxSide)
        return fail(error, "texture image dimensions exceed 8192 pixels per side");
    uint64_t bytes = uint64_t(h.width) * uint64_t(h.height) * 4;
    uint64_t limit = budget < kTextureImageDecodedLimit ? budget : kTextureImageDecodedLimit;
    if (bytes > limit) return fail(error, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
    return true;
}

// stb_image grows its IDAT buffer to whatever lengths the chunks claim (up
// to 2 GiB for a corrupt file): every chunk must fit in the bytes present.
bool png_chunks_fit(const unsigned char* data, size_t size) {
    size_t pos = 8;
    while (pos + 12 <= size) {
        uint32_t len = uint32_t(data[pos]) << 24 | uint32_t(data[pos + 1]) << 16 | uint32_t(data[pos + 2]) << 8 |
                       data[pos + 3];
        if (len > size - pos - 12) return false;
        bool end = std::memcmp(data + pos + 4, "IEND", 4) == 0;
        pos += 12 + size_t(len);
        if (end) return true;
    }
    return pos == size;
}

// This stb_image writes past its Huffman tables when a DHT segment declares
// more than 256 codes, already while reading the header: every DHT segment
// is checked first, including those between the scans of a progressive file.
bool jpeg_tables_fit(const unsigned char* data, size_t size) {
    size_t pos = 2;
    while (pos + 1 < size) {
        if (data[pos] != 0xFF) return false;
        unsigned marker = data[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xD9) return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            pos += 2;
            continue;
        }
        // stb_image reads zeros past the end of the data; so does this.
        auto at = [&](size_t i) -> unsigned { return i < size ? data[i] : 0u; };
        size_t len = size_t(at(pos + 2)) << 8 | at(pos + 3);
        size_t end = pos + 2 + len;
        if (marker == 0xC4) {
            // As stb_image does: a table starts wherever bytes of the segment
            // remain, and reads on past its end if it must.
            for (size_t off = pos + 4; off < end;) {
                size_t n = 0;
                for (size_t i = 1; i <= 16; ++i) n += at(off + i);
                if (n > 256) return false;
                off += 17 + n;
                if (off >= size) break;
            }
        }
        if (len < 2 || end >= size) return true;  // stb_image refuses or ends here itself
        pos = end;
        if (marker == 0xDA) {
            // Entropy-coded data runs to the next marker that is not a stuffed
            // zero or a restart.
            while (pos + 1 < size &&
                   !(data[pos] == 0xFF && data[pos + 1] != 0 && !(data[pos + 1] >= 0xD0 && data[pos + 1] <= 0xD7)))
                ++pos;
        }
    }
    return true;  // ends early: stb_image reports the truncation itself
}

}  // namespace

void texture_image_set_fault(TextureImageFault fault) {
    s_fault.store(fault, std::memory_order_relaxed);
}

bool texture_image_probe(const unsigned char* data, size_t size, size_t budget, TextureImageProbe& probe,
                         std::string& error) {
    probe = TextureImageProbe{};
    error.clear();
    Header h;
    if (!read_header(data, size, budget, h, error)) return false;
    probe.width = h.width;
    probe.height = h.height;
    probe.format = h.format;
    return true;
}

bool texture_image_decode(const unsigned char* data, size_t size, size_t budget, DecodedTextureImage& image,
                          std::string& error) {
    image.width = 0;
    image.height = 0;
    std::vector<uint8_t>().swap(image.pixels);
    error.clear();
    Header h;
    if (!read_header(data, size, budget, h, error)) return false;
    size_t bytes = size_t(h.width) * size_t(h.height) * 4;
    std::vector<uint8_t> pixels;
    try {
        if (h.format == kWebp) {
            assign_pixels(pixels, nullptr, bytes);
            if (!WebPDecodeRGBAInto(data, size, pixels.data(), bytes, h.width * 4))
                return fail(error, "malformed WebP texture image payload");
        } else {
            if (h.format == kPng && !png_chunks_fit(data, size))
                return fail(error, "malformed PNG/JPEG texture image payload");
            int w = 0, hh = 0, comp = 0;
            stbi_uc* decoded = stbi_load_from_memory(data, int(size), &w, &hh, &comp, 4);
            if (!decoded) return fail(error, "malformed PNG/JPEG texture image payload");
            if (faulted(TextureImageFault::kDimensionsChanged)) ++w;
            if (w != h.width || hh != h.height) {
                stbi_image_free(decoded);
                return fail(error, "texture dimensions changed during decode");
            }
            try {
                assign_pixels(pixels, decoded, bytes);
            } catch (...) {
                stbi_image_free(decoded);
                throw;
            }
            stbi_image_free(decoded);
        }
    } catch (const std::bad_alloc&) {
        return fail(error, "texture image allocation failed");
    }
    image.width = h.width;
    image.height = h.height;
    image.pixels = std::move(pixels);
    return true;
}
