// libFuzzer target for the ROM patcher: the first two bytes give the source
// length (taken from the bytes after them), the rest is the patch. Every
// handed-over image is checked at both ends and freed; a refusal must hand
// nothing over.
#include <cstdint>
#include <cstdlib>

#include "launcher/ips_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t source_size = size_t(data[0]) | size_t(data[1]) << 8;
    data += 2, size -= 2;
    if (source_size > size) source_size = size;
    const uint8_t* source = source_size ? data : nullptr;
    const uint8_t* patch = data + source_size;
    const size_t patch_size = size - source_size;
    uint8_t* out = nullptr;
    size_t out_size = 0;
    if (rom_patch_apply(source, source_size, patch_size ? patch : nullptr, patch_size, &out, &out_size)) {
        if (!out) std::abort();
        // The ends of the image: a buffer shorter than its size shows up
        // under the sanitizer.
        if (out_size) {
            volatile uint8_t sink = out[0];
            sink = out[out_size - 1];
            (void)sink;
        }
        std::free(out);
    } else if (out) {
        std::abort();
    }
    return 0;
}
