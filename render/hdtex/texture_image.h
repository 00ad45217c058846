// Replacement image probe and decode: PNG and JPEG through stb_image, WebP
// through libwebp, all checked against fixed size limits from the header
// before any pixel memory is allocated. Pure functions, safe on any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TextureImageProbe {
    int32_t width;
    int32_t height;
    int32_t format;  // 0 PNG, 1 JPEG, 2 WebP
};

struct DecodedTextureImage {
    int32_t width;
    int32_t height;
    std::vector<uint8_t> pixels;  // RGBA8, rows top to bottom, stride width * 4
};

constexpr size_t kTextureImageEncodedLimit = 0x4000000;  // 64 MiB
constexpr size_t kTextureImageDecodedLimit = 0x4000000;
constexpr int32_t kTextureImageMaxSide = 8192;

bool texture_image_probe(const unsigned char* data, size_t size, size_t budget, TextureImageProbe& probe,
                         std::string& error);
bool texture_image_decode(const unsigned char* data, size_t size, size_t budget, DecodedTextureImage& image,
                          std::string& error);
