// Bezel artwork loading. The file is the user's: its size is checked
// before it is read, and the decoder checks the header before it allocates.
#include "host/bezel_artwork.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "host/runtime_paths.h"
#include "render/gl/gpu_gl_renderer.h"
#include "render/hdtex/texture_image.h"

namespace fs = std::filesystem;

// Takes the path of the selected artwork to pixels held by the OpenGL renderer. load_bezel_artwork
// resolves the path, bezel_artwork_decode reads the whole file into memory and decodes it, and the
// renderer is handed the result. A failure on the way fills one reason string, which the loader
// prints before returning 0. The output image is emptied first and filled only after a successful
// decode, so a failed call leaves no half-made picture.
bool bezel_artwork_decode(const fs::path& file, BezelImage& out, std::string& why) {
    out = BezelImage{};
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        why = file.string() + " is not a readable file";
        return false;
    }
    const uintmax_t size = fs::file_size(file, ec);
    // ec is tested first because a failed file_size returns the largest uintmax_t, which would
    // otherwise be reported as a file over the limit.
    if (ec || size == 0 || size > kTextureImageEncodedLimit) {
        why = file.string() + (ec ? " cannot be sized: " + ec.message()
                                  : size == 0 ? std::string(" is empty") : std::string(" is larger than 64 MiB"));
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) {
        why = file.string() + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    // A file that shrank after it was sized gives a short read and is refused, so the decoder
    // never gets the zeros left at the buffer's end.
    const bool read = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    if (!read) {
        why = file.string() + " could not be read to its end";
        return false;
    }
    DecodedTextureImage img{};
    std::string error;
    if (!texture_image_decode(bytes.data(), bytes.size(), kTextureImageDecodedLimit, img, error)) {
        why = file.string() + ": " + error;
        return false;
    }
    out.width = img.width;
    out.height = img.height;
    out.rgba = std::move(img.pixels);
    return true;
}

int load_bezel_artwork(const std::string& path, const fs::path& program_dir, bool gl_live) {
    if (path.empty()) return -1;
    const fs::path file = KarvoV4::host_resolve(program_dir, fs::path(path));
    std::string why;
    BezelImage img;
    // Tested before decoding, so no file is read when nothing could draw it.
    if (!gl_live) {
        why = "it is drawn by the OpenGL renderer, which is not running";
    } else if (bezel_artwork_decode(file, img, why)) {
        if (gl_renderer_set_bezel(img.rgba.data(), img.width, img.height) == 1 && gl_renderer_has_bezel()) {
            std::printf("karvo: bezel artwork %dx%d from %s\n", img.width, img.height, file.string().c_str());
            return 1;
        }
        why = "the OpenGL renderer refused the " + std::to_string(img.width) + "x" + std::to_string(img.height) +
              " image " + file.string();
    }
    std::printf("karvo: bezel artwork not loaded: %s\n", why.c_str());
    return 0;
}
