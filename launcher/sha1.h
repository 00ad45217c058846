// SHA-1 (FIPS 180-4) for the cartridge checksums that game lists publish.
// Whole blocks are compressed straight from the caller's buffer; only the
// final padding is copied.
#pragma once
#include <cstddef>
#include <cstdint>

// Digest of size bytes, big-endian. A null buffer hashes as no bytes.
void vantoui_sha1_compute(const void* data, size_t size, uint8_t digest[20]);
// One compression step: folds the 64-byte block into the five state words.
void sha1_block(uint32_t state[5], const uint8_t block[64]);
// 40 lower-case hexadecimal digits and a NUL.
void vantoui_sha1_hex(const uint8_t digest[20], char text[41]);

// The portable compression behind sha1_block, for tests on CPUs whose SHA
// extensions would otherwise always be taken.
void sha1_blocks_portable(uint32_t state[5], const uint8_t* blocks, size_t count);
