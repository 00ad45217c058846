// File hashing: one 1 MiB buffer per call, so memory does not grow with the
// file. Linux offers no platform hash service the program relies on, so the
// own SHA-256 (runtime/core/psx_sha256) is the only road. Only a regular file
// is hashed: a FIFO would block the open and a device would never end.
#include "runtime/disc/psx_sha256_file.h"

#include <vector>

#include "platform/fs.h"
#include "runtime/core/psx_sha256.h"

PsxFileHashResult psx_sha256_file(const std::filesystem::path& path, uint8_t out[32]) {
    platform::RegularFile in;
    if (!in.open(path, nullptr)) return PSX_FILE_HASH_OPEN_FAILED;
    std::vector<char> buf(size_t(1) << 20, 0);
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    uint64_t at = 0;
    int64_t got = 0;
    while ((got = in.read_at(at, buf.data(), buf.size())) > 0) {
        psx_sha256_update(&ctx, buf.data(), size_t(got));
        at += uint64_t(got);
    }
    if (got < 0) return PSX_FILE_HASH_READ_FAILED;
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    for (int i = 0; i < 32; ++i) out[i] = digest[i];
    return PSX_FILE_HASH_OK;
}
