#include "launcher/sha256.h"

#include <cstring>

#include "runtime/core/psx_sha256.h"

void vantoui_sha256_compute(const void* data, size_t size, uint8_t digest[32]) {
    if (!digest) return;
    psx_sha256_compute(data, data ? size : 0, digest);
}

void sha256_block(uint32_t state[8], const uint8_t block[64]) {
    if (!state || !block) return;
    // An empty context compresses a whole block straight from the caller's
    // bytes, so feeding exactly 64 bytes is exactly one compression.
    PsxSha256Ctx ctx;
    std::memcpy(ctx.state, state, sizeof ctx.state);
    ctx.total = 0;
    ctx.buf_len = 0;
    psx_sha256_update(&ctx, block, 64);
    std::memcpy(state, ctx.state, sizeof ctx.state);
}
