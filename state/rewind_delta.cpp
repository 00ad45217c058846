// Delta layout: u32 magic, u32 page size, u64 snapshot size, u32 page
// count, then per page its u32 index and its bytes (the last page of the
// snapshot may be short). A page that lies wholly inside the base holds its
// bytes XOR the base's, so unchanged bytes are zero and pack well; pages past
// the base's end are always present and hold the snapshot's own bytes.
// Packed form: u32 magic "RWZ1", u32 0, u64 length of the delta, then the
// delta as one zlib stream.
#include "state/rewind_delta.h"

#include <zlib.h>
#include <zstd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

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

// Bytes of page `index` of a `total`-byte snapshot cut into `page`-byte pages
// (the last one may be short).
size_t page_len(size_t total, size_t index, size_t page = REWIND_DELTA_PAGE) {
    const size_t at = index * page;
    return total - at < page ? total - at : page;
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

// Pair layout: u32 magic "RWP2", u32 page size, u64 snapshot size, u64 near
// size, u64 far size, u64 plain length, u32 flags (1: made with a far
// snapshot), u32 near tag, u32 far tag, u32 0; then one zstd frame of the
// plain part: a bit per page choosing the far snapshot, a bit per page
// marking it stored, a bit per page marking a stored page as its own bytes,
// then the stored pages in order. A page that differs from its reference in
// a few words is kept XOR it; one that differs in most (newly drawn pixels)
// is kept as it is, which packs far better than its XOR with unrelated bytes.
namespace {

constexpr size_t kPairHeader = 56;
constexpr uint32_t kHasFar = 1;
constexpr int kPairLevel = 5;
constexpr size_t P2 = REWIND_PAIR_PAGE;

void put64(uint8_t* p, uint64_t v) {
    std::memcpy(p, &v, 8);
}
uint64_t get64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

size_t pair_len(size_t total, size_t index) {
    return page_len(total, index, P2);
}

// Differing 8-byte words of two full pages (bytes for a short one).
unsigned page_distance(const uint8_t* a, const uint8_t* b, size_t n) {
    unsigned d = 0;
    if (n == P2) {
        for (size_t i = 0; i < P2; i += 8) {
            uint64_t x, y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            d += x != y;
        }
        return d;
    }
    for (size_t i = 0; i < n; ++i) d += a[i] != b[i];
    return d;
}

// Rewind stores one of these every frame: the scratch space and the zstd
// contexts are kept (and stay faulted in) instead of being made each time.
struct PairScratch {
    std::vector<uint8_t> plain, packed;
    ZSTD_CCtx* cctx = nullptr;
    ZSTD_DCtx* dctx = nullptr;
    ~PairScratch() {
        ZSTD_freeCCtx(cctx);
        ZSTD_freeDCtx(dctx);
    }
};
thread_local PairScratch t_pair;

bool grow(std::vector<uint8_t>& v, size_t n) {
    if (v.size() >= n) return true;
    try {
        v.resize(n);
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace

extern "C" int rewind_pair_is_delta(const uint8_t* blob, size_t size) {
    return blob && size >= kPairHeader && get32(blob) == REWIND_PAIR_MAGIC ? 1 : 0;
}

extern "C" int rewind_pair_refs(const uint8_t* blob, size_t size, uint32_t* near_tag, uint32_t* far_tag,
                                int* has_far) {
    if (!rewind_pair_is_delta(blob, size)) return 0;
    if (near_tag) *near_tag = get32(blob + 44);
    if (far_tag) *far_tag = get32(blob + 48);
    if (has_far) *has_far = (get32(blob + 40) & kHasFar) ? 1 : 0;
    return 1;
}

extern "C" int rewind_pair_encode(const uint8_t* near_, size_t near_size, uint32_t near_tag, const uint8_t* far_,
                                  size_t far_size, uint32_t far_tag, const uint8_t* cur, size_t cur_size,
                                  uint8_t** out, size_t* out_size) {
    if (!out || !out_size) return 0;
    *out = nullptr;
    *out_size = 0;
    if ((!near_ && near_size) || (!far_ && far_size) || (!cur && cur_size) || cur_size > kMaxDelta) return 0;
    const size_t pages = (cur_size + P2 - 1) / P2, bm = (pages + 7) / 8;
    PairScratch& t = t_pair;
    if (!grow(t.plain, 3 * bm + cur_size)) return 0;
    uint8_t* refs = t.plain.data();
    uint8_t* stored = refs + bm;
    uint8_t* own = stored + bm;
    if (bm) std::memset(refs, 0, 3 * bm);  // an empty snapshot has no scratch yet (null data)
    uint8_t* w = own + bm;
    for (size_t i = 0; i < pages; ++i) {
        const size_t at = i * P2, n = pair_len(cur_size, i);
        const uint8_t bit = uint8_t(1u << (i % 8));
        const bool in_near = near_ && at + n <= near_size, in_far = far_ && at + n <= far_size;
        // A page equal to both is taken from far: the rebuild starts from far's buffer.
        if (in_far && std::memcmp(cur + at, far_ + at, n) == 0) {
            refs[i / 8] |= bit;
            continue;
        }
        if (in_near && std::memcmp(cur + at, near_ + at, n) == 0) continue;
        stored[i / 8] |= bit;
        const unsigned dn = in_near ? page_distance(cur + at, near_ + at, n) : ~0u;
        const unsigned df = in_far ? page_distance(cur + at, far_ + at, n) : ~0u;
        const bool use_far = df < dn;
        const unsigned d = use_far ? df : dn;
        const unsigned units = n == P2 ? unsigned(P2 / 8) : unsigned(n);
        if (d == ~0u || d * 4 > units) {
            own[i / 8] |= bit;
            std::memcpy(w, cur + at, n);
        } else {
            const uint8_t* ref = use_far ? far_ : near_;
            if (use_far) refs[i / 8] |= bit;
            for (size_t j = 0; j < n; ++j) w[j] = uint8_t(cur[at + j] ^ ref[at + j]);
        }
        w += n;
    }
    const size_t plain = size_t(w - refs);
    if (!t.cctx && !(t.cctx = ZSTD_createCCtx())) return 0;
    const size_t bound = ZSTD_compressBound(plain);
    if (!grow(t.packed, bound)) return 0;
    const size_t z = ZSTD_compressCCtx(t.cctx, t.packed.data(), bound, refs, plain, kPairLevel);
    if (ZSTD_isError(z)) return 0;
    auto* d = static_cast<uint8_t*>(std::malloc(kPairHeader + z));
    if (!d) return 0;
    put32(d, REWIND_PAIR_MAGIC);
    put32(d + 4, uint32_t(P2));
    put64(d + 8, cur_size);
    put64(d + 16, near_ ? near_size : 0);
    put64(d + 24, far_ ? far_size : 0);
    put64(d + 32, plain);
    put32(d + 40, far_ ? kHasFar : 0);
    put32(d + 44, near_tag);
    put32(d + 48, far_ ? far_tag : 0);
    put32(d + 52, 0);
    std::memcpy(d + kPairHeader, t.packed.data(), z);
    *out = d;
    *out_size = kPairHeader + z;
    return 1;
}

extern "C" int rewind_pair_apply(uint8_t** buf, size_t* size, const uint8_t* near_, size_t near_size,
                                 const uint8_t* delta, size_t delta_size) {
    if (!buf || !size || !rewind_pair_is_delta(delta, delta_size) || (!near_ && near_size)) return 0;
    const uint64_t total = get64(delta + 8), want_near = get64(delta + 16), want_far = get64(delta + 24);
    const uint64_t plain = get64(delta + 32);
    const uint32_t flags = get32(delta + 40);
    if (get32(delta + 4) != P2 || (flags & ~kHasFar) || get32(delta + 52) != 0 || total > kMaxDelta) return 0;
    const bool has_far = flags & kHasFar;
    if (want_near != near_size || (has_far && (want_far != *size || !*buf)) || (!has_far && want_far)) return 0;
    const size_t far_size = has_far ? *size : 0;
    const size_t pages = size_t((total + P2 - 1) / P2), bm = (pages + 7) / 8;
    if (plain < 3 * bm || plain > 3 * bm + total) return 0;
    PairScratch& t = t_pair;
    if (!grow(t.plain, size_t(plain) ? size_t(plain) : 1)) return 0;
    if (!t.dctx && !(t.dctx = ZSTD_createDCtx())) return 0;
    const uint8_t* frame = delta + kPairHeader;
    const size_t frame_len = delta_size - kPairHeader;
    if (ZSTD_getFrameContentSize(frame, frame_len) != plain) return 0;
    const size_t got = ZSTD_decompressDCtx(t.dctx, t.plain.data(), size_t(plain), frame, frame_len);
    if (ZSTD_isError(got) || got != plain) return 0;
    const uint8_t* refs = t.plain.data();
    const uint8_t* stored = refs + bm;
    const uint8_t* own = stored + bm;
    // Every page's reference must exist and the stored pages fill the rest.
    size_t data = 0;
    for (size_t i = 0; i < pages; ++i) {
        const size_t at = i * P2, n = pair_len(size_t(total), i);
        const bool far_ref = refs[i / 8] >> (i % 8) & 1u, is_stored = stored[i / 8] >> (i % 8) & 1u;
        const bool is_own = own[i / 8] >> (i % 8) & 1u;
        if (is_own && (!is_stored || far_ref)) return 0;
        if (far_ref && !(has_far && at + n <= far_size)) return 0;
        if (!far_ref && !is_own && at + n > near_size) return 0;
        if (is_stored) data += n;
    }
    // Bits past the last page stay clear.
    if (pages % 8 && ((refs[bm - 1] | stored[bm - 1] | own[bm - 1]) >> (pages % 8))) return 0;
    if (3 * bm + data != plain) return 0;
    uint8_t* b = *buf;
    if (size_t(total) != *size || !b) {
        b = static_cast<uint8_t*>(std::realloc(*buf, total ? size_t(total) : 1));
        if (!b) return 0;
        *buf = b;
    }
    *size = size_t(total);
    const uint8_t* r = own + bm;
    for (size_t i = 0; i < pages; ++i) {
        const size_t at = i * P2, n = pair_len(size_t(total), i);
        const bool far_ref = refs[i / 8] >> (i % 8) & 1u, is_stored = stored[i / 8] >> (i % 8) & 1u;
        const bool is_own = own[i / 8] >> (i % 8) & 1u;
        uint8_t* dst = b + at;
        if (!is_stored) {
            if (!far_ref) std::memcpy(dst, near_ + at, n);
            continue;
        }
        if (is_own) {
            std::memcpy(dst, r, n);
        } else if (far_ref) {
            for (size_t j = 0; j < n; ++j) dst[j] ^= r[j];
        } else {
            for (size_t j = 0; j < n; ++j) dst[j] = uint8_t(near_[at + j] ^ r[j]);
        }
        r += n;
    }
    return 1;
}
