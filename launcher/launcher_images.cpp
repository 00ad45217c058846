// Launcher pictures: PNG and TGA files into RGBA memory and GL textures, with
// an optional colour key. Files are untrusted: the size of the file and the
// image header are checked before the decoder allocates pixels.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#include "platform/stb_image_quiet.h"
#include "platform/fs.h"

#include "launcher/launcher_gl.h"
#include "launcher/launcher_platform.h"

namespace {

// Two sides at this limit give 8192 * 8192 * 4 = 268435456 bytes of RGBA, which still fits a
// 32-bit int.
constexpr int kMaxSide = 8192;
// 67108864 bytes, so a file within the limit keeps its size through the int casts made for the
// decoder.
constexpr long kMaxFileBytes = 64L << 20;

bool read_file(const char* path, std::vector<unsigned char>& out) {
    return platform::read_file_limited(path, uint64_t(kMaxFileBytes), out, nullptr) && !out.empty();
}

// A negative tolerance turns the colour key off, because the key function returns at once for it.
// Without pixels, a GL table or a texture name the result keeps id 0.
LauncherTexture load_impl(const char* path, int tolerance) {
    LauncherTexture t{0, 0, 0};
    int w = 0, h = 0;
    unsigned char* px = launcher_image_load_rgba(path, &w, &h);
    if (!px) return t;
    launcher_image_apply_colorkey(px, w, h, tolerance);
    const LauncherGl* gl = launcher_gl();
    if (gl) {
        unsigned int id = 0;
        gl->GenTextures(1, &id);
        if (id) {
            gl->BindTexture(GL_TEXTURE_2D, id);
            gl->PixelStorei(GL_UNPACK_ALIGNMENT, 1);
            // One level is uploaded and no mipmaps, so the minifying filter must be one that needs
            // none; GL's default would leave the texture incomplete.
            gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            gl->TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
            gl->BindTexture(GL_TEXTURE_2D, 0);
            t = LauncherTexture{id, w, h};
        }
    }
    launcher_image_free(px);
    return t;
}

}  // namespace

unsigned char* launcher_image_load_rgba(const char* path, int* width, int* height) {
    if (width) *width = 0;
    if (height) *height = 0;
    if (!path || !*path) return nullptr;
    std::vector<unsigned char> bytes;
    if (!read_file(path, bytes)) return nullptr;
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &comp)) return nullptr;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return nullptr;
    // The last argument asks for four channels whatever the file holds; comp receives the file's
    // own count and is not used.
    stbi_uc* px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &comp, 4);
    if (!px) return nullptr;
    // The decoder wrote w and h again, so the limits are applied to its values too, and here the
    // pixels must be released.
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
        stbi_image_free(px);
        return nullptr;
    }
    if (width) *width = w;
    if (height) *height = h;
    return px;
}

void launcher_image_free(unsigned char* pixels) {
    if (pixels) stbi_image_free(pixels);
}

// The top left pixel gives the key, and a pixel's distance is its largest difference in red, green
// or blue. With key (255,0,255) and tolerance 8, (250,6,255) has distance 6 and gets alpha 0,
// while (240,0,255) has distance 15 and keeps its alpha.
void launcher_image_apply_colorkey(unsigned char* rgba, int width, int height, int tolerance) {
    if (!rgba || width <= 0 || height <= 0 || tolerance < 0) return;
    const int key[3] = {rgba[0], rgba[1], rgba[2]};
    const size_t n = size_t(width) * size_t(height);
    for (size_t i = 0; i < n; ++i) {
        unsigned char* p = rgba + i * 4;
        int d = 0;
        for (int c = 0; c < 3; ++c) {
            const int e = std::abs(int(p[c]) - key[c]);
            if (e > d) d = e;
        }
        if (d <= tolerance) p[3] = 0;
    }
}

LauncherTexture launcher_texture_load(const char* path) {
    return load_impl(path, -1);
}

LauncherTexture launcher_texture_load_colorkey(const char* path, int tolerance) {
    // A negative value would switch the key off, so it becomes 0, which clears exact matches.
    return load_impl(path, tolerance < 0 ? 0 : tolerance);
}

void launcher_texture_free(LauncherTexture* texture) {
    if (!texture || !texture->id) return;
    if (const LauncherGl* gl = launcher_gl()) gl->DeleteTextures(1, &texture->id);
    // With id at 0 a second call for the same texture does nothing.
    texture->id = 0;
}
