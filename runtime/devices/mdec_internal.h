/* MDEC decoding steps shared by mdec.cpp and its tests: run-length decoding,
 * the reference and fast inverse DCTs, pixel conversion and the start-up
 * self-checks. Nothing outside runtime/devices/mdec.cpp and the tests uses it.
 *
 * Design notes: blocks are 64 signed 16-bit values; coefficient blocks are in
 * the transposed order the zig-zag table produces, sample blocks in row order
 * (O[y * 8 + x]) with values in -128..127. Every fast path gives bit-identical
 * results to its reference. */
#ifndef PSX_MDEC_INTERNAL_H
#define PSX_MDEC_INTERNAL_H

#include <emmintrin.h>
#include <stdint.h>

namespace mdec_internal {

// Transposed JPEG zig-zag: entry z is column * 8 + row of the z-th position.
extern const uint8_t zigzag_to_linear[64];

// Decodes one block from h[*pos..n) (caller guarantees *pos < n) into blk
// (cleared here) with quantisation table q; advances *pos. Returns 1 when an
// AC coefficient stored a non-zero value (the DC-only shortcut does not apply).
int decode_rle_block(const uint16_t* h, uint32_t n, uint32_t* pos, const uint8_t* q, int16_t* blk);

// The straightforward two-pass transform (32-bit wrapping sums): the arithmetic
// every fast path must reproduce bit for bit.
void idct_block_reference(const int16_t* blk, const int16_t* table, int16_t* out);

// The scale table rearranged for the vectorised transform.
struct IdctPrepared {
    __m128i lo[4];  // pair p: (Tt[2p][n], Tt[2p+1][n]) for n = 0..3
    __m128i hi[4];  // the same for n = 4..7
};
void idct_prepare(const int16_t* table, IdctPrepared* p);
void idct_block_sse2(const int16_t* blk, const IdctPrepared* p, int16_t* out);
// Valid only when blk[1..63] are all 0.
void idct_block_dc_only(const int16_t* blk, const int16_t* table, int16_t* out);
// The fast path as the decoder chooses it: DC-only when blk[1..63] are 0.
void idct_block_fast(const int16_t* blk, const int16_t* table, int16_t* out);

struct PixelFormat {
    uint8_t depth;       // 2 = 24-bit, 3 = 15-bit
    uint8_t signed_out;  // command bit 26
    uint8_t set_bit15;   // command bit 25
};
// One pixel from samples in -128..127; writes 3 (depth 2) or 2 bytes, returns
// the byte after them.
uint8_t* emit_rgb_pixel(uint8_t* out, int y, int cr, int cb, const PixelFormat& f);
// Eight 24-bit pixels: y8[x], chroma cr4[x / 2], cb4[x / 2]; 24 bytes out.
void mdec_encode_row24_sse2(const int16_t* y8, const int16_t* cr4, const int16_t* cb4, int signed_out,
                            uint8_t* out24);

using IdctFn = void (*)(const int16_t* blk, const int16_t* table, int16_t* out);
using Row24Fn = void (*)(const int16_t* y8, const int16_t* cr4, const int16_t* cb4, int signed_out,
                         uint8_t* out24);
// -1 when the fast path matches the reference, else the first failing block/row.
int idct_self_check(IdctFn fast);
int row24_self_check(Row24Fn fast);
// Both checks; a mismatch ends the run with a message naming the failing path.
void run_self_checks(IdctFn idct, Row24Fn row24);

}  // namespace mdec_internal

#endif
