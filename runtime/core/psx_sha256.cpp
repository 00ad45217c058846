// SHA-256 as FIPS 180-4 defines it. Whole 64-byte blocks are compressed
// straight from the caller's buffer (big-endian loads, any alignment); only a
// partial block is copied into the context. The compression is fully unrolled
// with a 16-word rolling message schedule.
#include "runtime/core/psx_sha256.h"

#include <cstring>

namespace {

// Indexed directly by round number: block() passes i up to 48 and then i + 8, so the highest index
// is 48 + 8 + 7 = 63.
const uint32_t k_round[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

const uint32_t k_initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n must stay within 1-31, since shifting a 32-bit value by 32 is undefined; the macros below pass
// constants from 2 to 25.
inline uint32_t ror(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}
// The memcpy makes any alignment legal, and the swap assumes a little-endian host: bytes 01 02 03
// 04 load as 0x04030201 and come back as 0x01020304.
inline uint32_t load_be32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

#define SHA_S0(x) (ror(x, 2) ^ ror(x, 13) ^ ror(x, 22))
#define SHA_S1(x) (ror(x, 6) ^ ror(x, 11) ^ ror(x, 25))
#define SHA_s0(x) (ror(x, 7) ^ ror(x, 18) ^ ((x) >> 3))
#define SHA_s1(x) (ror(x, 17) ^ ror(x, 19) ^ ((x) >> 10))
// Takes the bit of y where x is 1 and the bit of z where x is 0, without a NOT. With x=1100,
// y=1010, z=0110 the result is 1010.
#define SHA_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define SHA_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))

// One round; the eight working variables rotate by renaming, not by moves.
#define SHA_ROUND(a, b, c, d, e, f, g, h, k, w)                      \
    do {                                                             \
        uint32_t t1 = (h) + SHA_S1(e) + SHA_CH(e, f, g) + (k) + (w); \
        (d) += t1;                                                   \
        (h) = t1 + SHA_S0(a) + SHA_MAJ(a, b, c);                     \
    } while (0)

// w is a ring of the last 16 words. Slot i & 15 still holds word i-16, so the += supplies that
// term; word 16 adds to slot 0 from slots 14, 9 and 1. The update is destructive, so each index
// must run once and in rising order, and SHA_ROUND must evaluate its w argument only once.
#define SHA_SCHED(i) (w[(i)&15] += SHA_s1(w[((i)-2) & 15]) + w[((i)-7) & 15] + SHA_s0(w[((i)-15) & 15]))

// Eight rounds bring the renamed variables back to their starting places, so these groups can be
// chained without moves. W names the macro that supplies the word.
#define SHA_8ROUNDS(i, W)                                            \
    SHA_ROUND(a, b, c, d, e, f, g, h, k_round[(i) + 0], W((i) + 0)); \
    SHA_ROUND(h, a, b, c, d, e, f, g, k_round[(i) + 1], W((i) + 1)); \
    SHA_ROUND(g, h, a, b, c, d, e, f, k_round[(i) + 2], W((i) + 2)); \
    SHA_ROUND(f, g, h, a, b, c, d, e, k_round[(i) + 3], W((i) + 3)); \
    SHA_ROUND(e, f, g, h, a, b, c, d, k_round[(i) + 4], W((i) + 4)); \
    SHA_ROUND(d, e, f, g, h, a, b, c, k_round[(i) + 5], W((i) + 5)); \
    SHA_ROUND(c, d, e, f, g, h, a, b, k_round[(i) + 6], W((i) + 6)); \
    SHA_ROUND(b, c, d, e, f, g, h, a, k_round[(i) + 7], W((i) + 7))

// Stores the word as well as yielding it, because SHA_SCHED later reads all 16 slots.
#define SHA_WLOAD(i) (w[i] = load_be32(p + 4 * (i)))

// Compresses nblocks consecutive 64-byte blocks at p into state.
void block(uint32_t state[8], const uint8_t* p, size_t nblocks) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    uint32_t w[16];
    for (; nblocks; --nblocks, p += 64) {
        SHA_8ROUNDS(0, SHA_WLOAD);
        SHA_8ROUNDS(8, SHA_WLOAD);
        // i takes 16, 32 and 48, which covers rounds 16-63.
        for (int i = 16; i < 64; i += 16) {
            SHA_8ROUNDS(i, SHA_SCHED);
            SHA_8ROUNDS(i + 8, SHA_SCHED);
        }
        // Adds the chaining value and leaves the sum in the working variable too, so the next
        // block starts without reloading state.
        a = state[0] += a;
        b = state[1] += b;
        c = state[2] += c;
        d = state[3] += d;
        e = state[4] += e;
        f = state[5] += f;
        g = state[6] += g;
        h = state[7] += h;
    }
}

}  // namespace

extern "C" void psx_sha256_init(PsxSha256Ctx* ctx) {
    if (!ctx) return;
    std::memcpy(ctx->state, k_initial, sizeof k_initial);
    ctx->total = 0;
    std::memset(ctx->buf, 0, sizeof ctx->buf);
    ctx->buf_len = 0;
}

extern "C" void psx_sha256_update(PsxSha256Ctx* ctx, const void* data, size_t len) {
    // A null buffer counts as empty; a count past the buffer (a context that was
    // never initialised) is reset rather than trusted as a write offset.
    if (!ctx || !data || !len) return;
    if (ctx->buf_len > 63) ctx->buf_len = 0;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    ctx->total += len;
    // A partial block must be completed before whole blocks are read from the input. With 60 bytes
    // held and 200 arriving, 4 fill the buffer, three blocks are compressed directly and the last
    // 4 bytes are kept.
    if (ctx->buf_len) {
        size_t take = 64 - ctx->buf_len;
        if (take > len) take = len;
        std::memcpy(ctx->buf + ctx->buf_len, p, take);
        ctx->buf_len += take;
        p += take;
        len -= take;
        if (ctx->buf_len < 64) return;
        block(ctx->state, ctx->buf, 1);
        ctx->buf_len = 0;
    }
    if (len >= 64) {
        block(ctx->state, p, len / 64);
        p += len & ~static_cast<size_t>(63);
        len &= 63;
    }
    // The buffer is empty whenever this point is reached, so the tail goes to its start.
    if (len) {
        std::memcpy(ctx->buf, p, len);
        ctx->buf_len = len;
    }
}

extern "C" void psx_sha256_final(PsxSha256Ctx* ctx, uint8_t out[32]) {
    if (!ctx || !out) return;
    if (ctx->buf_len > 63) ctx->buf_len = 0;
    size_t n = ctx->buf_len;
    uint64_t bits = ctx->total * 8;
    ctx->buf[n++] = 0x80;
    // The last 8 bytes of the final block hold the length. With 55 bytes held, n is 56 and one
    // block is enough; with 56 held, n is 57 and the padding spills into a second block.
    if (n > 56) {
        std::memset(ctx->buf + n, 0, 64 - n);
        block(ctx->state, ctx->buf, 1);
        n = 0;
    }
    std::memset(ctx->buf + n, 0, 56 - n);
    // The bit count is written most significant byte first.
    for (int i = 0; i < 8; ++i) ctx->buf[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    block(ctx->state, ctx->buf, 1);
    ctx->buf_len = 0;
    for (int i = 0; i < 8; ++i) {
        uint32_t s = ctx->state[i];
        out[4 * i + 0] = static_cast<uint8_t>(s >> 24);
        out[4 * i + 1] = static_cast<uint8_t>(s >> 16);
        out[4 * i + 2] = static_cast<uint8_t>(s >> 8);
        out[4 * i + 3] = static_cast<uint8_t>(s);
    }
}

// A null data pointer gives the digest of the empty message, because the update step ignores it.
extern "C" void psx_sha256_compute(const void* data, size_t len, uint8_t out[32]) {
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, data, len);
    psx_sha256_final(&ctx, out);
}

// out needs 2n + 1 bytes. The high nibble comes first, so 0xA5 becomes "a5"; n of 0 writes just
// the NUL.
extern "C" void psx_hex_lower(const uint8_t* bytes, size_t n, char* out) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * n] = 0;
}
