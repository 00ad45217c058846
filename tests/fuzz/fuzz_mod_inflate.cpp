// libFuzzer target for the raw DEFLATE decoder, against zlib: the first two
// input bytes choose the declared output size, the rest is the stream. Where
// both decoders succeed their bytes are equal, and every stream that zlib
// writes (the input re-compressed) decodes back to its input.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mods/mod_packages.h"

using namespace KarvoV4;

namespace {

// zlib's raw inflate of the whole stream; true only when it ends with the
// final block inside the input and produced exactly `expected` bytes.
bool zlib_inflate(const uint8_t* in, size_t size, size_t expected, std::vector<uint8_t>& out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out.assign(expected + 1, 0);
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = uInt(size);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_FINISH);
    const size_t produced = z.total_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END || produced != expected) return false;
    out.resize(produced);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t expected = size_t(data[0]) | (size_t(data[1]) << 8);
    const uint8_t* stream = data + 2;
    const size_t stream_size = size - 2;
    std::vector<uint8_t> ours, theirs;
    const bool ours_ok = inflate_deflate(stream, stream_size, expected, ours);
    const bool zlib_ok = zlib_inflate(stream, stream_size, expected, theirs);
    if (ours_ok && ours.size() != expected) std::abort();
    if (ours_ok && zlib_ok && ours != theirs) std::abort();

    // Nothing zlib writes may be refused.
    for (int level : {0, 1, 9}) {
        z_stream z{};
        if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, level == 1 ? Z_FIXED : Z_DEFAULT_STRATEGY) != Z_OK) return 0;
        std::vector<uint8_t> packed(deflateBound(&z, uLong(size)) + 16);
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = uInt(size);
        z.next_out = packed.data();
        z.avail_out = uInt(packed.size());
        deflate(&z, Z_FINISH);
        packed.resize(z.total_out);
        deflateEnd(&z);
        std::vector<uint8_t> back;
        if (!inflate_deflate(packed.data(), packed.size(), size, back)) std::abort();
        if (back != std::vector<uint8_t>(data, data + size)) std::abort();
    }
    return 0;
}
