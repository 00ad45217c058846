// Minimal PNG writer: signature, IHDR, one IDAT holding a zlib stream of
// stored deflate blocks (no compression, so no zlib dependency at run time),
// IEND. Called by present_diag's screenshot writer; tests decode the output.
#include "host/png_writer.h"

#include <cstdlib>
#include <cstring>

namespace {

const uint32_t* crc_table() {
    // Built on first use; a static local is initialised once, thread-safely.
    static const struct Table {
        uint32_t v[256];
        Table() {
            for (uint32_t n = 0; n < 256; ++n) {
                uint32_t c = n;
                for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                v[n] = c;
            }
        }
    } table;
    return table.v;
}

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Writes length, type, data and the CRC of type and data.
void write_chunk(FILE* f, const char type[4], const uint8_t* data, uint32_t len) {
    uint8_t head[8];
    put_be32(head, len);
    std::memcpy(head + 4, type, 4);
    fwrite(head, 1, 8, f);
    if (len) fwrite(data, 1, len, f);
    uint32_t crc = png_crc32(head + 4, 4);
    crc = png_crc32(data, len, crc);
    uint8_t tail[4];
    put_be32(tail, crc);
    fwrite(tail, 1, 4, f);
}

}  // namespace

uint32_t png_crc32(const uint8_t* data, size_t len, uint32_t crc) {
    const uint32_t* t = crc_table();
    crc = ~crc;
    for (size_t i = 0; i < len; ++i) crc = t[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t png_adler32(const uint8_t* data, size_t len) {
    uint32_t a = 1, b = 0;
    while (len) {
        size_t n = len < 5552 ? len : 5552;  // largest run without 32-bit overflow
        len -= n;
        while (n--) {
            a += *data++;
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    return (b << 16) | a;
}

extern "C" int png_write_channels(FILE* file, const uint8_t* rgb, int width, int height) {
    if (!file || !rgb || width <= 0 || height <= 0) return 0;
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    fwrite(sig, 1, 8, file);
    uint8_t ihdr[13];
    put_be32(ihdr, static_cast<uint32_t>(width));
    put_be32(ihdr + 4, static_cast<uint32_t>(height));
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 2;   // truecolour RGB
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering
    ihdr[12] = 0;  // no interlace
    write_chunk(file, "IHDR", ihdr, 13);

    const size_t row = static_cast<size_t>(width) * 3 + 1;
    const size_t raw_len = row * static_cast<size_t>(height);
    const size_t blocks = raw_len / 65535 + (raw_len % 65535 ? 1 : 0);
    const size_t z_len = 2 + blocks * 5 + raw_len + 4;
    if (z_len > 0x7FFFFFFFu) return 0;  // one PNG chunk cannot hold more
    uint8_t* raw = static_cast<uint8_t*>(std::malloc(raw_len));
    uint8_t* z = static_cast<uint8_t*>(std::malloc(z_len));
    if (!raw || !z) {
        std::free(raw);
        std::free(z);
        return 0;
    }
    for (int y = 0; y < height; ++y) {
        uint8_t* dst = raw + row * static_cast<size_t>(y);
        dst[0] = 0;  // filter: none
        std::memcpy(dst + 1, rgb + (row - 1) * static_cast<size_t>(y), row - 1);
    }
    size_t o = 0;
    z[o++] = 0x78;
    z[o++] = 0x01;
    for (size_t pos = 0; pos < raw_len;) {
        const size_t n = raw_len - pos < 65535 ? raw_len - pos : 65535;
        const bool last = pos + n == raw_len;
        z[o++] = last ? 1 : 0;
        z[o++] = static_cast<uint8_t>(n);
        z[o++] = static_cast<uint8_t>(n >> 8);
        z[o++] = static_cast<uint8_t>(~n);
        z[o++] = static_cast<uint8_t>(~n >> 8);
        std::memcpy(z + o, raw + pos, n);
        o += n;
        pos += n;
    }
    put_be32(z + o, png_adler32(raw, raw_len));
    o += 4;
    write_chunk(file, "IDAT", z, static_cast<uint32_t>(o));
    write_chunk(file, "IEND", nullptr, 0);
    std::free(raw);
    std::free(z);
    fflush(file);
    return ferror(file) ? 0 : 1;
}
