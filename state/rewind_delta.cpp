// Delta layout: u32 magic, u32 page size, u64 snapshot size, u32 page
// count, then per page its u32 index and its bytes (the last page of the
// snapshot may be short). A page that lies wholly inside the base holds its
// bytes XOR the base's, so unchanged bytes are zero and pack well; pages past
// the base's end are always present and hold the snapshot's own bytes.
// Packed form: u32 magic "RWZ1", u32 0, u64 length of the delta, then the
// delta as one zlib stream.
#include "state/rewind_delta.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kHeader = 20;
constexpr uint32_t kPackedMagic = 0x315A5752u; /* "RWZ1" */
constexpr size_t kPackedHeader = 16;
// A delta never outgrows its snapshot by more than its page records; rewind
// snapshots stay far below this.
constexpr uint64_t kMaxDelta = 256ull << 20;

void put32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
uint32_t get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

size_t page_len(size_t total, size_t index) {
    const size_t at = index * REWIND_DELTA_PAGE;
    return total - at < REWIND_DELTA_PAGE ? total - at : REWIND_DELTA_PAGE;
}

}  // namespace

extern "C" int rewind_delta_is_delta(const uint8_t* blob, size_t size) {
    if (!blob) return 0;
    if (size >= kHeader && get32(blob) == REWIND_DELTA_MAGIC) return 1;
    return size >= kPackedHeader && get32(blob) == kPackedMagic ? 1 : 0;
}

extern "C" int rewind_delta_pack(uint8_t** blob, size_t* size) {
    if (!blob || !*blob || !size || *size < kHeader || get32(*blob) != REWIND_DELTA_MAGIC) return 0;
    if (*size > kMaxDelta) return 0;
    const uLong bound = compressBound(uLong(*size));
    auto* z = static_cast<uint8_t*>(std::malloc(kPackedHeader + bound));
    if (!z) return 0;
    uLongf zlen = bound;
    if (compress2(z + kPackedHeader, &zlen, *blob, uLong(*size), 1) != Z_OK || kPackedHeader + zlen >= *size) {
        std::free(z);
        return 0;
    }
    put32(z, kPackedMagic);
    put32(z + 4, 0);
    const uint64_t raw = *size;
    std::memcpy(z + 8, &raw, 8);
    if (void* shrunk = std::realloc(z, kPackedHeader + zlen)) z = static_cast<uint8_t*>(shrunk);
    std::free(*blob);
    *blob = z;
    *size = kPackedHeader + zlen;
    return 1;
}

extern "C" int rewind_delta_encode(const uint8_t* base, size_t base_size, const uint8_t* cur, size_t cur_size,
                                   uint8_t** out, size_t* out_size) {
    if (!out || !out_size) return 0;
    *out = nullptr;
    *out_size = 0;
    if ((!base && base_size) || (!cur && cur_size)) return 0;
    const size_t pages = (cur_size + REWIND_DELTA_PAGE - 1) / REWIND_DELTA_PAGE;
    if (pages > 0xFFFFFFFFu) return 0;
    // Two passes: size first, so the buffer is allocated once at its length.
    size_t need = kHeader, changed = 0;
    for (size_t i = 0; i < pages; ++i) {
        const size_t at = i * REWIND_DELTA_PAGE, n = page_len(cur_size, i);
        if (at + n <= base_size && std::memcmp(base + at, cur + at, n) == 0) continue;
        need += 4 + n;
        ++changed;
    }
    auto* d = static_cast<uint8_t*>(std::malloc(need));
    if (!d) return 0;
    put32(d, REWIND_DELTA_MAGIC);
    put32(d + 4, REWIND_DELTA_PAGE);
    const uint64_t total = cur_size;
    std::memcpy(d + 8, &total, 8);
    put32(d + 16, uint32_t(changed));
    uint8_t* w = d + kHeader;
    for (size_t i = 0; i < pages; ++i) {
        const size_t at = i * REWIND_DELTA_PAGE, n = page_len(cur_size, i);
        if (at + n <= base_size && std::memcmp(base + at, cur + at, n) == 0) continue;
        put32(w, uint32_t(i));
        if (at + n <= base_size) {
            for (size_t j = 0; j < n; ++j) w[4 + j] = uint8_t(cur[at + j] ^ base[at + j]);
        } else {
            std::memcpy(w + 4, cur + at, n);
        }
        w += 4 + n;
    }
    *out = d;
    *out_size = need;
    return 1;
}

namespace {
int apply_plain(uint8_t** buf, size_t* size, const uint8_t* delta, size_t delta_size);
}

extern "C" int rewind_delta_apply(uint8_t** buf, size_t* size, const uint8_t* delta, size_t delta_size) {
    if (!buf || !size || !rewind_delta_is_delta(delta, delta_size)) return 0;
    if (get32(delta) != kPackedMagic) return apply_plain(buf, size, delta, delta_size);
    uint64_t raw;
    std::memcpy(&raw, delta + 8, 8);
    if (get32(delta + 4) != 0 || raw < kHeader || raw > kMaxDelta) return 0;
    auto* plain = static_cast<uint8_t*>(std::malloc(size_t(raw)));
    if (!plain) return 0;
    uLongf out = uLongf(raw);
    const int ok = uncompress(plain, &out, delta + kPackedHeader, uLong(delta_size - kPackedHeader)) == Z_OK &&
                   out == raw && get32(plain) == REWIND_DELTA_MAGIC && apply_plain(buf, size, plain, size_t(raw));
    std::free(plain);
    return ok;
}

namespace {

int apply_plain(uint8_t** buf, size_t* size, const uint8_t* delta, size_t delta_size) {
    if (delta_size < kHeader || get32(delta) != REWIND_DELTA_MAGIC) return 0;
    if (get32(delta + 4) != REWIND_DELTA_PAGE) return 0;
    uint64_t total;
    std::memcpy(&total, delta + 8, 8);
    const uint32_t changed = get32(delta + 16);
    if (total > SIZE_MAX / 2) return 0;
    // Validate every record before touching the buffer: indices rising,
    // inside the snapshot, and every page past the base's end present.
    const size_t base_size = *size;
    const size_t pages = size_t((total + REWIND_DELTA_PAGE - 1) / REWIND_DELTA_PAGE);
    const size_t first_needed = base_size < total ? base_size / REWIND_DELTA_PAGE : pages;
    size_t at = kHeader, needed_seen = 0;
    int64_t last = -1;
    for (uint32_t k = 0; k < changed; ++k) {
        if (delta_size - at < 4) return 0;
        const size_t i = get32(delta + at);
        if (i >= pages || int64_t(i) <= last) return 0;
        last = int64_t(i);
        if (i >= first_needed) ++needed_seen;
        at += 4 + page_len(size_t(total), i);
        if (at > delta_size) return 0;
    }
    if (at != delta_size || needed_seen != pages - first_needed) return 0;
    uint8_t* b = *buf;
    if (size_t(total) != *size) {
        b = static_cast<uint8_t*>(std::realloc(*buf, total ? size_t(total) : 1));
        if (!b) return 0;
        *buf = b;
    }
    *size = size_t(total);
    at = kHeader;
    for (uint32_t k = 0; k < changed; ++k) {
        const size_t i = get32(delta + at), n = page_len(size_t(total), i);
        uint8_t* dst = b + i * REWIND_DELTA_PAGE;
        if (i * REWIND_DELTA_PAGE + n <= base_size) {
            for (size_t j = 0; j < n; ++j) dst[j] ^= delta[at + 4 + j];
        } else {
            std::memcpy(dst, delta + at + 4, n);
        }
        at += 4 + n;
    }
    return 1;
}

}  // namespace
