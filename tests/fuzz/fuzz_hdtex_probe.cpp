// libFuzzer target for the replacement image probe and decoder: any input
// is refused with a message or decodes to exactly width * height * 4 bytes
// with the probe's size.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "render/hdtex/texture_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t budget = 1u << 22;  // keeps the fuzzer's memory small
    TextureImageProbe probe;
    std::string error;
    bool probed = texture_image_probe(data, size, budget, probe, error);
    if (!probed && error.empty()) std::abort();
    DecodedTextureImage image;
    bool decoded = texture_image_decode(data, size, budget, image, error);
    if (decoded && !probed) std::abort();
    if (decoded) {
        if (image.width != probe.width || image.height != probe.height) std::abort();
        if (image.pixels.size() != size_t(image.width) * size_t(image.height) * 4) std::abort();
    } else if (error.empty() || !image.pixels.empty()) {
        std::abort();
    }
    return 0;
}
