// SHA-256 of a whole file (disc images of hundreds of megabytes), streamed in
// 1 MiB pieces through the program's own SHA-256. The mod runtime uses it to
// fingerprint a disc image it hashes as a plain file.
#pragma once
#include <cstdint>
#include <filesystem>

enum PsxFileHashResult : int {
    PSX_FILE_HASH_OK = 0,
    PSX_FILE_HASH_OPEN_FAILED = 1,  // the file could not be opened
    PSX_FILE_HASH_READ_FAILED = 2,  // a read failed
};

// `out` receives the digest only on success.
PsxFileHashResult psx_sha256_file(const std::filesystem::path& path, uint8_t out[32]);
