// File hashing: one 1 MiB buffer per call, so memory does not grow with the
// file. Linux offers no platform hash service the program relies on, so the
// own SHA-256 (runtime/core/psx_sha256) is the only road.
#include "runtime/disc/psx_sha256_file.h"

#include <fstream>
#include <system_error>
#include <vector>

#include "runtime/core/psx_sha256.h"

PsxFileHashResult psx_sha256_file(const std::filesystem::path& path, uint8_t out[32]) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return PSX_FILE_HASH_OPEN_FAILED;  // opens on Linux, never reads
    std::ifstream in(path, std::ios::binary);
    if (!in) return PSX_FILE_HASH_OPEN_FAILED;
    std::vector<char> buf(size_t(1) << 20, 0);
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    while (in) {
        in.read(buf.data(), std::streamsize(buf.size()));
        const std::streamsize got = in.gcount();
        if (got > 0) psx_sha256_update(&ctx, buf.data(), size_t(got));
    }
    // A clean stop is end of file without a hard error.
    if (in.bad() || !in.eof()) return PSX_FILE_HASH_READ_FAILED;
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    for (int i = 0; i < 32; ++i) out[i] = digest[i];
    return PSX_FILE_HASH_OK;
}
