#pragma once
// One 4 KiB page's 128 bytes of a word bitmap (one bit per word), zeroed.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

/* Code sharing a page with data it writes zeroes these on every such store:
 * eight plain stores beat the string instruction a memset or a loop becomes. */
inline void page_bits_zero(uint32_t* p) {
#if defined(__SSE2__)
    const __m128i z = _mm_setzero_si128();
    __m128i* q = reinterpret_cast<__m128i*>(p);
    _mm_storeu_si128(q + 0, z);
    _mm_storeu_si128(q + 1, z);
    _mm_storeu_si128(q + 2, z);
    _mm_storeu_si128(q + 3, z);
    _mm_storeu_si128(q + 4, z);
    _mm_storeu_si128(q + 5, z);
    _mm_storeu_si128(q + 6, z);
    _mm_storeu_si128(q + 7, z);
#else
    std::memset(p, 0, 128);
#endif
}
