// CRC-32 over the reflected polynomial 0xEDB88320. The portable path slices
// 8 bytes per step through eight 256-entry tables; on CPUs with PCLMULQDQ
// long buffers are folded 64 bytes per step with carry-less multiplies and a
// Barrett reduction, which is several times faster than any table method.
//
// Design notes: the tables and the CPU check are set up exactly once, under
// std::call_once, so concurrent first callers never see half-built tables.
// Both paths compute the same raw register; callers choose inversion.
#include "runtime/core/crc32.h"

#include <immintrin.h>

#include <cstring>
#include <mutex>

namespace {

uint32_t s_table[256];      // byte-at-a-time table; equals s_table8[0]
uint32_t s_table8[8][256];  // slicing tables: [k+1][n] = [k][n] >> 8 ^ [0][[k][n] & 0xFF]
bool s_use_clmul;           // PCLMULQDQ + SSE4.1 present; written once
std::once_flag s_tables_once;

void build_tables() {
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        s_table[n] = c;
        s_table8[0][n] = c;
    }
    for (int k = 0; k < 7; ++k)
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t v = s_table8[k][n];
            s_table8[k + 1][n] = (v >> 8) ^ s_table8[0][v & 0xFF];
        }
    __builtin_cpu_init();
    s_use_clmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

inline void ensure_tables() {
    std::call_once(s_tables_once, build_tables);
}

inline uint32_t load_le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);  // x86-64 is little-endian
    return v;
}

uint32_t slice8(uint32_t crc, const uint8_t* p, size_t len) {
    while (len >= 8) {
        uint32_t lo = load_le32(p) ^ crc;
        uint32_t hi = load_le32(p + 4);
        crc = s_table8[7][lo & 0xFF] ^ s_table8[6][(lo >> 8) & 0xFF] ^ s_table8[5][(lo >> 16) & 0xFF] ^
              s_table8[4][lo >> 24] ^ s_table8[3][hi & 0xFF] ^ s_table8[2][(hi >> 8) & 0xFF] ^
              s_table8[1][(hi >> 16) & 0xFF] ^ s_table8[0][hi >> 24];
        p += 8;
        len -= 8;
    }
    while (len--) crc = s_table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

#define CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

CLMUL_TARGET inline __m128i fold16(__m128i x, __m128i k, __m128i data) {
    __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), data);
}

// len is a multiple of 16 and at least 64.
CLMUL_TARGET uint32_t clmul_blocks(uint32_t crc, const uint8_t* p, size_t len) {
    // Bit-reflected x^k mod P for fold distances of 512 and 128 bits, the
    // 64- and 32-bit tail folds, then Barrett's P' and mu'.
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124LL);
    const __m128i poly = _mm_set_epi64x(0x1f7011641LL, 0x1db710641LL);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);

    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
    p += 64;
    len -= 64;
    while (len >= 64) {
        x1 = fold16(x1, k1k2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        x2 = fold16(x2, k1k2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
        x3 = fold16(x3, k1k2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
        x4 = fold16(x4, k1k2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
        p += 64;
        len -= 64;
    }
    x1 = fold16(x1, k3k4, x2);
    x1 = fold16(x1, k3k4, x3);
    x1 = fold16(x1, k3k4, x4);
    while (len >= 16) {
        x1 = fold16(x1, k3k4, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        p += 16;
        len -= 16;
    }
    // 128 -> 64 bits (appending 32 zero bits), then 64 -> 32 by Barrett.
    __m128i t = _mm_clmulepi64_si128(k3k4, x1, 0x01);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), t);
    t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

uint32_t clmul(uint32_t crc, const uint8_t* p, size_t len) {
    // Below a few blocks the fixed reduction cost outweighs the folding.
    if (len < 128) return slice8(crc, p, len);
    size_t body = len & ~static_cast<size_t>(15);
    crc = clmul_blocks(crc, p, body);
    return slice8(crc, p + body, len - body);
}

}  // namespace

uint32_t crc32_update_portable(uint32_t crc, const void* data, size_t len) {
    if (!data || !len) return crc;
    ensure_tables();
    return slice8(crc, static_cast<const uint8_t*>(data), len);
}

bool crc32_clmul_available() {
    ensure_tables();
    return s_use_clmul;
}

uint32_t crc32_update_clmul(uint32_t crc, const void* data, size_t len) {
    if (!data || !len) return crc;
    ensure_tables();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    return s_use_clmul ? clmul(crc, p, len) : slice8(crc, p, len);
}

extern "C" uint32_t crc32_update(uint32_t crc, const void* data, size_t len) {
    // A null buffer is treated as empty rather than dereferenced.
    if (!data || !len) return crc;
    ensure_tables();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    return s_use_clmul ? clmul(crc, p, len) : slice8(crc, p, len);
}

extern "C" uint32_t crc32_compute(const void* data, size_t len) {
    return ~crc32_update(0xFFFFFFFFu, data, len);
}
