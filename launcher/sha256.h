// SHA-256 (FIPS 180-4) for cartridge checksums. The runtime's implementation
// does the work; these are its launcher names.
#pragma once
#include <cstddef>
#include <cstdint>

// Digest of size bytes, big-endian as the standard writes it. A null buffer
// hashes as no bytes.
void vantoui_sha256_compute(const void* data, size_t size, uint8_t digest[32]);
// One compression step: folds the 64-byte block into the eight state words.
void sha256_block(uint32_t state[8], const uint8_t block[64]);
