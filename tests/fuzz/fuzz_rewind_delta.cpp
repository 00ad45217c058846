// libFuzzer target for rewind's snapshot forms. The input is split into a
// reference snapshot and a second part that is both applied as a delta
// (malformed ones must be refused with the buffer unchanged) and encoded as
// a snapshot against the reference (decoding it must give it back exactly),
// in the single-base form and in the pair form, with and without `far`.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "state/rewind_delta.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint8_t* heap_copy(const Bytes& b) {
    uint8_t* p = static_cast<uint8_t*>(std::malloc(b.size() ? b.size() : 1));
    if (!p) std::abort();
    if (!b.empty()) std::memcpy(p, b.data(), b.size());
    return p;
}

bool same(const uint8_t* p, size_t n, const Bytes& b) {
    return n == b.size() && (n == 0 || std::memcmp(p, b.data(), n) == 0);
}

// Applies `delta` to a copy of `start`; a refusal must leave it untouched.
template <typename Apply>
void apply_untrusted(const Bytes& start, const Bytes& delta, Apply&& apply) {
    uint8_t* buf = heap_copy(start);
    size_t size = start.size();
    if (!apply(&buf, &size, delta.data(), delta.size()) && !same(buf, size, start)) std::abort();
    std::free(buf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const size_t ref_len = std::min<size_t>((size_t(data[0]) << 8 | data[1]) * 16, size - 2);
    const Bytes ref(data + 2, data + 2 + ref_len);
    const Bytes rest(data + 2 + ref_len, data + size);

    // Untrusted deltas.
    apply_untrusted(ref, rest, [](uint8_t** b, size_t* n, const uint8_t* d, size_t dn) {
        return rewind_delta_apply(b, n, d, dn);
    });
    apply_untrusted(ref, rest, [&](uint8_t** b, size_t* n, const uint8_t* d, size_t dn) {
        return rewind_pair_apply(b, n, ref.data(), ref.size(), d, dn);
    });
    apply_untrusted(Bytes(), rest, [&](uint8_t** b, size_t* n, const uint8_t* d, size_t dn) {
        return rewind_pair_apply(b, n, ref.data(), ref.size(), d, dn);
    });
    uint32_t nt = 0, ft = 0;
    int has_far = 0;
    rewind_pair_refs(rest.data(), rest.size(), &nt, &ft, &has_far);

    // Round trips: `rest` as a snapshot against `ref`.
    uint8_t* enc = nullptr;
    size_t enc_size = 0;
    if (rewind_delta_encode(ref.data(), ref.size(), rest.data(), rest.size(), &enc, &enc_size)) {
        if (!rewind_delta_is_delta(enc, enc_size)) std::abort();
        rewind_delta_pack(&enc, &enc_size);
        uint8_t* buf = heap_copy(ref);
        size_t n = ref.size();
        if (!rewind_delta_apply(&buf, &n, enc, enc_size) || !same(buf, n, rest)) std::abort();
        std::free(buf);
        std::free(enc);
    }
    for (int with_far = 0; with_far < (ref.empty() ? 1 : 2); ++with_far) {
        // far: the reference reversed, so pages match near, far or neither.
        const Bytes far(ref.rbegin(), ref.rend());
        if (!rewind_pair_encode(ref.data(), ref.size(), 7, with_far ? far.data() : nullptr,
                                with_far ? far.size() : 0, 9, rest.data(), rest.size(), &enc, &enc_size))
            continue;
        if (!rewind_pair_is_delta(enc, enc_size)) std::abort();
        if (!rewind_pair_refs(enc, enc_size, &nt, &ft, &has_far) || nt != 7 || has_far != with_far ||
            (with_far && ft != 9))
            std::abort();
        uint8_t* buf = heap_copy(with_far ? far : Bytes());
        size_t n = with_far ? far.size() : 0;
        if (!rewind_pair_apply(&buf, &n, ref.data(), ref.size(), enc, enc_size) || !same(buf, n, rest))
            std::abort();
        std::free(buf);
        std::free(enc);
    }
    return 0;
}
