/* CRC-32 (reflected, polynomial 0xEDB88320): the checksum that identifies disc
 * and BIOS images, cache keys, state digests and overlay code ranges. Callable
 * from any thread and, through C linkage, from generated and overlay code. */
#ifndef KARVO_CRC32_H
#define KARVO_CRC32_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Advances a raw reflected CRC-32 register over len bytes; no inversion. */
uint32_t crc32_update(uint32_t crc, const void* data, size_t len);
/* Standard CRC-32 (zlib, PNG, IEEE 802.3): ~crc32_update(0xFFFFFFFF, ...). */
uint32_t crc32_compute(const void* data, size_t len);

#ifdef __cplusplus
}

/* The two code paths behind crc32_update, exposed so tests can pin both. */
uint32_t crc32_update_portable(uint32_t crc, const void* data, size_t len);  // slicing by 8
bool crc32_clmul_available();                                                // CPU has PCLMULQDQ and SSE4.1
// Carry-less-multiply folding; falls back to the portable path when unavailable.
uint32_t crc32_update_clmul(uint32_t crc, const void* data, size_t len);
#endif

#endif
