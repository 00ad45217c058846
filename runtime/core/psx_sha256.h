/* SHA-256 (FIPS 180-4) over a caller-owned context, for disc images, mod
 * packages, archives and derived files. No global state; any thread may call,
 * one caller per context at a time. C linkage for generated and overlay code. */
#ifndef KARVO_PSX_SHA256_H
#define KARVO_PSX_SHA256_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxSha256Ctx {
    uint32_t state[8]; /* working hash H0..H7 */
    uint64_t total;    /* bytes fed so far */
    uint8_t buf[64];   /* bytes not yet compressed */
    uint64_t buf_len;  /* bytes held in buf, 0-63 */
} PsxSha256Ctx;

#ifdef __cplusplus
static_assert(offsetof(PsxSha256Ctx, total) == 32, "PsxSha256Ctx.total");
static_assert(offsetof(PsxSha256Ctx, buf) == 40, "PsxSha256Ctx.buf");
static_assert(offsetof(PsxSha256Ctx, buf_len) == 104, "PsxSha256Ctx.buf_len");
static_assert(sizeof(PsxSha256Ctx) == 112, "PsxSha256Ctx size");
#else
_Static_assert(offsetof(PsxSha256Ctx, total) == 32, "PsxSha256Ctx.total");
_Static_assert(offsetof(PsxSha256Ctx, buf) == 40, "PsxSha256Ctx.buf");
_Static_assert(offsetof(PsxSha256Ctx, buf_len) == 104, "PsxSha256Ctx.buf_len");
_Static_assert(sizeof(PsxSha256Ctx) == 112, "PsxSha256Ctx size");
#endif

void psx_sha256_init(PsxSha256Ctx* ctx);
void psx_sha256_update(PsxSha256Ctx* ctx, const void* data, size_t len);
/* Pads and writes the digest; the context must be initialised again before reuse. */
void psx_sha256_final(PsxSha256Ctx* ctx, uint8_t out[32]);
void psx_sha256_compute(const void* data, size_t len, uint8_t out[32]);
/* Lower-case hex of `n` bytes into `out` (2n characters and a NUL). */
void psx_hex_lower(const uint8_t* bytes, size_t n, char* out);

#ifdef __cplusplus
}
#include <string>
/* The same as a string: digests and fingerprints are shown this way. */
inline std::string psx_hex_string(const uint8_t* bytes, size_t n) {
    std::string s(2 * n, '0');
    psx_hex_lower(bytes, n, s.data());
    return s;
}
#endif

#endif
