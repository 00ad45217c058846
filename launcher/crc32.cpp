/*
 * Turns null or empty input into zero before reaching the runtime checksum.
 */
#include "launcher/crc32.h"

#include "runtime/core/crc32.h"

uint32_t vantoui_crc32_compute(const void* data, size_t size) {
    if (!data || !size) return 0;
    return crc32_compute(data, size);
}
