// Bezel artwork: the image the bezel mod selected, read beside the program,
// decoded to RGBA and handed to the OpenGL presenter, which draws it in the
// window's margins around the picture. Bring-up loads it once the context
// is live; main thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct BezelImage {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;  // rows top to bottom, width * 4 bytes each
};

// Reads and decodes a PNG or JPEG of at most 64 MiB and 8192 pixels a side;
// false with the reason, one sentence, in `why`.
bool bezel_artwork_decode(const std::filesystem::path& file, BezelImage& out, std::string& why);

// With a selected path (relative paths are taken beside the program):
// loads it into the live OpenGL presenter and prints "bezel artwork WxH
// from PATH", or "bezel artwork not loaded: REASON". Returns 1 loaded, 0 not
// loaded, -1 when no artwork is selected (nothing printed).
int load_bezel_artwork(const std::string& path, const std::filesystem::path& program_dir, bool gl_live);
