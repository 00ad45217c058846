// CRC-32 for cartridge images and patches: the zlib/PNG checksum (reflected
// polynomial 0xEDB88320, initial value and final inversion 0xFFFFFFFF). The
// runtime's folding implementation does the work; this is its launcher name.
#pragma once
#include <cstddef>
#include <cstdint>

// 0 for size 0 or a null buffer.
uint32_t vantoui_crc32_compute(const void* data, size_t size);
