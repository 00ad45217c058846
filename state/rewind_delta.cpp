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

// Pair layout (all little-endian): u32 magic "RWP3", u32 page size, u64
// snapshot size, u64 near size, u64 far size, u32 flags, u32 near tag, u32
// far tag, u32 0, u64 length of the map frame, u64 stored bytes, u64 left and
// u64 right offset of the sample pairs in near, u64 their count, u64 offset
// and u64 length of the sample range; then two zstd frames. The map frame
// holds a bit per page choosing the far snapshot and a bit per page marking
// it stored. The data frame holds the stored pages in order, as they are
// (pages inside the sample range as their differences from a line through
// the two samples before), compressed against a prefix both ends build alike:
// the sample pairs, then every stored page's far and near counterparts (in
// the same form). A page that moved a little or kept most of its bytes is
// found there; the pairs put a game's CD audio where the older snapshot's
// queue of it can be matched.
namespace {

constexpr size_t kPairHeader = 104;
constexpr uint32_t kHasFar = 1, kPageRefs = 2, kPairs = 4, kSamples = 8;
constexpr uint32_t kKnownFlags = kHasFar | kPageRefs | kPairs | kSamples;
constexpr int kPairLevel = 5;
constexpr size_t P2 = REWIND_PAIR_PAGE;
// Stored pages past this many bytes (a new scene) are packed without their
// counterparts: the prefix would cost more than it finds.
constexpr size_t kMaxPageRefs = 1u << 20;
constexpr uint64_t kMaxPairs = 1u << 16;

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

bool eq_page(const uint8_t* a, const uint8_t* b) {
    uint64_t d = 0;
    for (size_t i = 0; i < P2; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        d |= x ^ y;
    }
    return d == 0;
}

// 16-bit samples of a page (n bytes) as their differences from the line
// through the two before (the first two from 0 and the first).
void samples_to_residue(const uint8_t* in, uint8_t* out, size_t n) {
    uint16_t a = 0, b = 0;  // the samples two and one before
    for (size_t i = 0; i + 1 < n; i += 2) {
        const uint16_t s = uint16_t(in[i] | in[i + 1] << 8);
        const uint16_t pred = i == 0 ? 0 : i == 2 ? b : uint16_t(2 * b - a);
        const uint16_t r = uint16_t(s - pred);
        out[i] = uint8_t(r);
        out[i + 1] = uint8_t(r >> 8);
        a = b;
        b = s;
    }
    if (n & 1) out[n - 1] = in[n - 1];
}
void residue_to_samples(const uint8_t* in, uint8_t* out, size_t n) {
    uint16_t a = 0, b = 0;
    for (size_t i = 0; i + 1 < n; i += 2) {
        const uint16_t pred = i == 0 ? 0 : i == 2 ? b : uint16_t(2 * b - a);
        const uint16_t s = uint16_t(uint16_t(in[i] | in[i + 1] << 8) + pred);
        out[i] = uint8_t(s);
        out[i + 1] = uint8_t(s >> 8);
        a = b;
        b = s;
    }
    if (n & 1) out[n - 1] = in[n - 1];
}

struct PairForm {
    uint64_t total, near_size, far_size;
    uint32_t flags;
    uint64_t pairs_left, pairs_right, pairs;
    uint64_t samples_at, samples_len;
    bool in_samples(size_t at, size_t n) const {
        return (flags & kSamples) && n == P2 && at >= samples_at && at - samples_at + n <= samples_len;
    }
};

// Rewind stores one of these every frame: the scratch space and the zstd
// contexts are kept (and stay faulted in) instead of being made each time.
struct PairScratch {
    std::vector<uint8_t> map, data, prefix, packed;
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

// The prefix of the data frame into t.prefix; false when out of memory.
// stored: the map's stored bits; far_ may be null.
bool build_prefix(PairScratch& t, const PairForm& f, const uint8_t* near_, const uint8_t* far_,
                  const uint8_t* stored, size_t pages, size_t stored_bytes, size_t* len) {
    const size_t pairs_bytes = (f.flags & kPairs) ? size_t(f.pairs) * 8 : 0;
    const size_t refs_bytes = (f.flags & kPageRefs) ? 2 * stored_bytes : 0;
    *len = pairs_bytes + refs_bytes;
    if (!*len) return true;
    if (!grow(t.prefix, *len)) return false;
    uint8_t* w = t.prefix.data();
    // Twice over, so that the frames after any point of the captured ring
    // follow on.
    for (uint64_t k = 0; k < 2 * f.pairs && pairs_bytes; ++k) {
        const uint64_t j = k % f.pairs;
        std::memcpy(w, near_ + f.pairs_left + 2 * j, 2);
        std::memcpy(w + 2, near_ + f.pairs_right + 2 * j, 2);
        w += 4;
    }
    if (!refs_bytes) return true;
    uint8_t* fw = w;
    uint8_t* nw = w + stored_bytes;
    for (size_t i = 0; i < pages; ++i) {
        if (!(stored[i / 8] >> (i % 8) & 1u)) continue;
        const size_t at = i * P2, n = pair_len(size_t(f.total), i);
        auto put = [&](uint8_t* dst, const uint8_t* src, uint64_t src_size) {
            if (src && at + n <= src_size)
                std::memcpy(dst, src + at, n);
            else
                std::memset(dst, 0, n);
            if (f.in_samples(at, n)) samples_to_residue(dst, dst, n);
        };
        put(fw, far_, f.far_size);
        put(nw, near_, f.near_size);
        fw += n;
        nw += n;
    }
    return true;
}

// src (n bytes) as one zstd frame appended to t.packed at *at, against the
// prefix when there is one.
bool pack_frame(PairScratch& t, const uint8_t* src, size_t n, const uint8_t* prefix, size_t prefix_len,
                size_t* at) {
    if (!t.cctx && !(t.cctx = ZSTD_createCCtx())) return false;
    const size_t bound = ZSTD_compressBound(n);
    if (!grow(t.packed, *at + bound)) return false;
    ZSTD_CCtx_reset(t.cctx, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(t.cctx, ZSTD_c_compressionLevel, kPairLevel);
    ZSTD_CCtx_setParameter(t.cctx, ZSTD_c_contentSizeFlag, 1);
    if (prefix_len) {
        // A window over the prefix and the frame both.
        int log = 10;
        while (log < 27 && (size_t(1) << log) < prefix_len + n) ++log;
        ZSTD_CCtx_setParameter(t.cctx, ZSTD_c_windowLog, log);
        if (ZSTD_isError(ZSTD_CCtx_refPrefix(t.cctx, prefix, prefix_len))) return false;
    }
    const size_t z = ZSTD_compress2(t.cctx, t.packed.data() + *at, bound, src, n);
    if (ZSTD_isError(z)) return false;
    *at += z;
    return true;
}

bool unpack_frame(PairScratch& t, const uint8_t* frame, size_t frame_len, uint8_t* dst, size_t n,
                  const uint8_t* prefix, size_t prefix_len) {
    if (!t.dctx && !(t.dctx = ZSTD_createDCtx())) return false;
    if (ZSTD_getFrameContentSize(frame, frame_len) != n ||
        ZSTD_findFrameCompressedSize(frame, frame_len) != frame_len)
        return false;
    ZSTD_DCtx_reset(t.dctx, ZSTD_reset_session_and_parameters);
    ZSTD_DCtx_setParameter(t.dctx, ZSTD_d_windowLogMax, 27);
    if (prefix_len && ZSTD_isError(ZSTD_DCtx_refPrefix(t.dctx, prefix, prefix_len))) return false;
    const size_t got = ZSTD_decompressDCtx(t.dctx, dst, n ? n : 1, frame, frame_len);
    return !ZSTD_isError(got) && got == n;
}

}  // namespace

extern "C" int rewind_pair_is_delta(const uint8_t* blob, size_t size) {
    return blob && size >= kPairHeader && get32(blob) == REWIND_PAIR_MAGIC ? 1 : 0;
}

extern "C" int rewind_pair_refs(const uint8_t* blob, size_t size, uint32_t* near_tag, uint32_t* far_tag,
                                int* has_far) {
    if (!rewind_pair_is_delta(blob, size)) return 0;
    if (near_tag) *near_tag = get32(blob + 36);
    if (far_tag) *far_tag = get32(blob + 40);
    if (has_far) *has_far = (get32(blob + 32) & kHasFar) ? 1 : 0;
    return 1;
}

extern "C" int rewind_pair_encode(const uint8_t* near_, size_t near_size, uint32_t near_tag, const uint8_t* far_,
                                  size_t far_size, uint32_t far_tag, const uint8_t* cur, size_t cur_size,
                                  uint8_t** out, size_t* out_size) {
    return rewind_pair_encode_hinted(near_, near_size, near_tag, far_, far_size, far_tag, cur, cur_size,
                                     nullptr, out, out_size);
}

extern "C" int rewind_pair_encode_hinted(const uint8_t* near_, size_t near_size, uint32_t near_tag,
                                         const uint8_t* far_, size_t far_size, uint32_t far_tag,
                                         const uint8_t* cur, size_t cur_size, const RewindPairHints* hints,
                                         uint8_t** out, size_t* out_size) {
    if (!out || !out_size) return 0;
    *out = nullptr;
    *out_size = 0;
    if ((!near_ && near_size) || (!far_ && far_size) || (!cur && cur_size) || cur_size > kMaxDelta) return 0;
    PairForm f{cur_size, near_ ? near_size : 0, far_ ? far_size : 0, far_ ? kHasFar : 0u, 0, 0, 0, 0, 0};
    // Hints that do not fit the snapshots are left out.
    if (hints && hints->pairs && hints->pairs <= kMaxPairs && hints->pairs_left <= f.near_size &&
        hints->pairs_right <= f.near_size && 2 * hints->pairs <= f.near_size - hints->pairs_left &&
        2 * hints->pairs <= f.near_size - hints->pairs_right) {
        f.flags |= kPairs;
        f.pairs_left = hints->pairs_left;
        f.pairs_right = hints->pairs_right;
        f.pairs = hints->pairs;
    }
    if (hints && hints->samples_len && hints->samples_at <= cur_size &&
        hints->samples_len <= cur_size - hints->samples_at) {
        f.flags |= kSamples;
        f.samples_at = hints->samples_at;
        f.samples_len = hints->samples_len;
    }
    const size_t pages = (cur_size + P2 - 1) / P2, bm = (pages + 7) / 8;
    PairScratch& t = t_pair;
    if (!grow(t.map, bm ? 2 * bm : 1) || !grow(t.data, cur_size ? cur_size : 1)) return 0;
    uint8_t* refs = t.map.data();
    uint8_t* stored = refs + bm;
    if (bm) std::memset(refs, 0, 2 * bm);  // an empty snapshot has no scratch yet (null data)
    uint8_t* w = t.data.data();
    for (size_t i = 0; i < pages;) {
        const size_t at = i * P2;
        // A run of 64 pages equal to far (most of a snapshot) in one compare.
        if (i % 64 == 0 && at + 64 * P2 <= cur_size && far_ && at + 64 * P2 <= far_size &&
            std::memcmp(cur + at, far_ + at, 64 * P2) == 0) {
            std::memset(refs + i / 8, 0xFF, 8);
            i += 64;
            continue;
        }
        const size_t n = pair_len(cur_size, i);
        const uint8_t bit = uint8_t(1u << (i % 8));
        const bool in_near = near_ && at + n <= near_size, in_far = far_ && at + n <= far_size;
        const bool full = n == P2;
        // A page equal to both is taken from far: the rebuild starts from far's buffer.
        if (in_far && (full ? eq_page(cur + at, far_ + at) : std::memcmp(cur + at, far_ + at, n) == 0)) {
            refs[i / 8] |= bit;
        } else if (!(in_near &&
                     (full ? eq_page(cur + at, near_ + at) : std::memcmp(cur + at, near_ + at, n) == 0))) {
            stored[i / 8] |= bit;
            if (f.in_samples(at, n))
                samples_to_residue(cur + at, w, n);
            else
                std::memcpy(w, cur + at, n);
            w += n;
        }
        ++i;
    }
    const size_t data = size_t(w - t.data.data());
    if (data && data <= kMaxPageRefs) f.flags |= kPageRefs;
    size_t prefix_len = 0;
    if (!build_prefix(t, f, near_, far_, stored, pages, data, &prefix_len)) return 0;
    size_t packed = 0;
    if (!pack_frame(t, refs, 2 * bm, nullptr, 0, &packed)) return 0;
    const size_t map_len = packed;
    if (!pack_frame(t, t.data.data(), data, t.prefix.data(), prefix_len, &packed)) return 0;
    auto* d = static_cast<uint8_t*>(std::malloc(kPairHeader + packed));
    if (!d) return 0;
    put32(d, REWIND_PAIR_MAGIC);
    put32(d + 4, uint32_t(P2));
    put64(d + 8, cur_size);
    put64(d + 16, f.near_size);
    put64(d + 24, f.far_size);
    put32(d + 32, f.flags);
    put32(d + 36, near_tag);
    put32(d + 40, far_ ? far_tag : 0);
    put32(d + 44, 0);
    put64(d + 48, map_len);
    put64(d + 56, data);
    put64(d + 64, f.pairs_left);
    put64(d + 72, f.pairs_right);
    put64(d + 80, f.pairs);
    put64(d + 88, f.samples_at);
    put64(d + 96, f.samples_len);
    std::memcpy(d + kPairHeader, t.packed.data(), packed);
    *out = d;
    *out_size = kPairHeader + packed;
    return 1;
}

extern "C" int rewind_pair_apply(uint8_t** buf, size_t* size, const uint8_t* near_, size_t near_size,
                                 const uint8_t* delta, size_t delta_size) {
    if (!buf || !size || !rewind_pair_is_delta(delta, delta_size) || (!near_ && near_size)) return 0;
    PairForm f{get64(delta + 8),  get64(delta + 16), get64(delta + 24), get32(delta + 32), get64(delta + 64),
               get64(delta + 72), get64(delta + 80), get64(delta + 88), get64(delta + 96)};
    const uint64_t map_len = get64(delta + 48), stored_bytes = get64(delta + 56);
    if (get32(delta + 4) != P2 || (f.flags & ~kKnownFlags) || get32(delta + 44) != 0 || f.total > kMaxDelta)
        return 0;
    const bool has_far = f.flags & kHasFar;
    if (f.near_size != near_size || (has_far && (f.far_size != *size || !*buf)) || (!has_far && f.far_size))
        return 0;
    if (f.flags & kPairs) {
        if (!f.pairs || f.pairs > kMaxPairs || f.pairs_left > near_size || f.pairs_right > near_size ||
            2 * f.pairs > near_size - f.pairs_left || 2 * f.pairs > near_size - f.pairs_right)
            return 0;
    } else if (f.pairs_left || f.pairs_right || f.pairs) {
        return 0;
    }
    if (f.flags & kSamples) {
        if (!f.samples_len || f.samples_at > f.total || f.samples_len > f.total - f.samples_at) return 0;
    } else if (f.samples_at || f.samples_len) {
        return 0;
    }
    if (map_len > delta_size - kPairHeader || stored_bytes > f.total) return 0;
    if (bool(f.flags & kPageRefs) != (stored_bytes && stored_bytes <= kMaxPageRefs)) return 0;
    const size_t far_size = has_far ? *size : 0;
    const size_t total = size_t(f.total), pages = (total + P2 - 1) / P2, bm = (pages + 7) / 8;
    PairScratch& t = t_pair;
    if (!grow(t.map, bm ? 2 * bm : 1) || !grow(t.data, size_t(stored_bytes) ? size_t(stored_bytes) : 1))
        return 0;
    const uint8_t* map_frame = delta + kPairHeader;
    if (!unpack_frame(t, map_frame, size_t(map_len), t.map.data(), 2 * bm, nullptr, 0)) return 0;
    const uint8_t* refs = t.map.data();
    const uint8_t* stored = refs + bm;
    // Every page's reference must exist and the stored pages fill the rest.
    size_t data = 0;
    for (size_t i = 0; i < pages; ++i) {
        const size_t at = i * P2, n = pair_len(total, i);
        const bool far_ref = refs[i / 8] >> (i % 8) & 1u, is_stored = stored[i / 8] >> (i % 8) & 1u;
        if (is_stored && far_ref) return 0;
        if (far_ref && !(has_far && at + n <= far_size)) return 0;
        if (!far_ref && !is_stored && at + n > near_size) return 0;
        if (is_stored) data += n;
    }
    // Bits past the last page stay clear.
    if (pages % 8 && ((refs[bm - 1] | stored[bm - 1]) >> (pages % 8))) return 0;
    if (data != stored_bytes) return 0;
    size_t prefix_len = 0;
    if (!build_prefix(t, f, near_, has_far ? *buf : nullptr, stored, pages, data, &prefix_len)) return 0;
    if (!unpack_frame(t, map_frame + map_len, delta_size - kPairHeader - size_t(map_len), t.data.data(), data,
                      t.prefix.data(), prefix_len))
        return 0;
    uint8_t* b = *buf;
    if (total != *size || !b) {
        b = static_cast<uint8_t*>(std::realloc(*buf, total ? total : 1));
        if (!b) return 0;
        *buf = b;
    }
    *size = total;
    const uint8_t* r = t.data.data();
    for (size_t i = 0; i < pages; ++i) {
        const size_t at = i * P2, n = pair_len(total, i);
        const bool far_ref = refs[i / 8] >> (i % 8) & 1u, is_stored = stored[i / 8] >> (i % 8) & 1u;
        uint8_t* dst = b + at;
        if (!is_stored) {
            if (!far_ref) std::memcpy(dst, near_ + at, n);
            continue;
        }
        if (f.in_samples(at, n))
            residue_to_samples(r, dst, n);
        else
            std::memcpy(dst, r, n);
        r += n;
    }
    return 1;
}
