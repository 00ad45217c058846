// The program's own minimal PNG writer: 8-bit RGB, one IDAT of stored
// (uncompressed) deflate blocks. Used by the screenshot exchange
// (present_diag) for the software presenter and the OpenGL swap.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" {
// 1 when the whole file was written without a stream error, else 0.
// `rgb` holds width * height * 3 bytes, rows top to bottom.
int png_write_channels(FILE* file, const uint8_t* rgb, int width, int height);
}

// PNG CRC-32 (reflected 0xEDB88320, inverted in and out); `crc` chains calls.
uint32_t png_crc32(const uint8_t* data, size_t len, uint32_t crc = 0);
// Adler-32 of `data`, sums reduced every 5552 bytes.
uint32_t png_adler32(const uint8_t* data, size_t len);
