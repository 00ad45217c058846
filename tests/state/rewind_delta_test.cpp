// Rewind's page deltas: encode then apply gives the snapshot back for every
// shape of change, and malformed deltas leave the buffer untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "state/rewind_delta.h"

namespace {

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = uint8_t(seed >> 16);
    }
    return v;
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& base, const std::vector<uint8_t>& cur) {
    uint8_t* d = nullptr;
    size_t n = 0;
    EXPECT_EQ(rewind_delta_encode(base.data(), base.size(), cur.data(), cur.size(), &d, &n), 1);
    std::vector<uint8_t> out(d, d + n);
    std::free(d);
    return out;
}

// Applies to a heap copy of base; the result (or base when refused).
std::vector<uint8_t> apply(const std::vector<uint8_t>& base, const std::vector<uint8_t>& delta, int* ok) {
    size_t size = base.size();
    auto* buf = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(buf, base.data(), size);
    *ok = rewind_delta_apply(&buf, &size, delta.data(), delta.size());
    std::vector<uint8_t> out(buf, buf + size);
    std::free(buf);
    return out;
}

constexpr size_t P = REWIND_DELTA_PAGE;

}  // namespace

TEST(RewindDelta, RoundTripsAndStoresOnlyChangedPages) {
    const std::vector<uint8_t> base = pattern(10 * P + 100, 1);
    const struct Row {
        const char* name;
        std::vector<uint8_t> cur;
        size_t bytes;  // delta size: 20-byte header, each page with its 4-byte index
    } rows[] = {
        {"unchanged", base, 20},
        {"one byte",
         [&] {
             auto v = base;
             v[3 * P + 7] ^= 1;
             return v;
         }(),
         20 + 4 + P},
        {"two far pages",
         [&] {
             auto v = base;
             v[0] ^= 1;
             v[9 * P] ^= 1;
             return v;
         }(),
         20 + 2 * (4 + P)},
        {"short last page",
         [&] {
             auto v = base;
             v.back() ^= 1;
             return v;
         }(),
         20 + 4 + 100},
        // The page the base ended inside, one more, and a short one.
        {"grown",
         [&] {
             auto v = base;
             v.resize(v.size() + 2 * P, 7);
             return v;
         }(),
         20 + 2 * (4 + P) + 4 + 100},
        {"shrunk, same bytes", std::vector<uint8_t>(base.begin(), base.begin() + 4 * P + 3), 20},
        {"all new", pattern(10 * P + 100, 2), 20 + 10 * (4 + P) + 4 + 100},
        {"empty", {}, 20},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<uint8_t> d = encode(base, r.cur);
        EXPECT_EQ(rewind_delta_is_delta(d.data(), d.size()), 1);
        EXPECT_EQ(d.size(), r.bytes);
        int ok = 0;
        EXPECT_EQ(apply(base, d, &ok), r.cur);
        EXPECT_EQ(ok, 1);
    }
    // A raw snapshot is not a delta.
    const uint8_t raw[24] = {0x42, 0x58, 0x53, 0x50};
    EXPECT_EQ(rewind_delta_is_delta(raw, sizeof raw), 0);
    EXPECT_EQ(rewind_delta_is_delta(nullptr, 0), 0);
}

TEST(RewindDelta, MalformedDeltasAreRefusedUntouched) {
    const std::vector<uint8_t> base = pattern(4 * P, 3);
    auto cur = base;
    cur[P + 1] ^= 0xFF;
    cur.resize(5 * P + 10, 9);  // grows: the pages past the base are required
    const std::vector<uint8_t> good = encode(base, cur);
    const struct Row {
        const char* name;
        std::vector<uint8_t> delta;
    } rows[] = {
        {"truncated record", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"trailing byte",
         [&] {
             auto v = good;
             v.push_back(0);
             return v;
         }()},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
        {"wrong page size",
         [&] {
             auto v = good;
             v[4] ^= 1;
             return v;
         }()},
        {"page past the end",
         [&] {
             auto v = good;
             v[20] = 0x40;
             return v;
         }()},
        {"count too high",
         [&] {
             auto v = good;
             v[16] += 1;
             return v;
         }()},
        {"missing grown page",
         [&] {
             // Drop the last record (the short page past the base) and the count.
             auto v = std::vector<uint8_t>(good.begin(), good.end() - (4 + 10));
             v[16] -= 1;
             return v;
         }()},
        {"pages out of order",
         [&] {
             auto v = good;
             // Swap the indices of the first two records (both full pages).
             uint32_t a, b;
             std::memcpy(&a, &v[20], 4);
             std::memcpy(&b, &v[20 + 4 + P], 4);
             std::memcpy(&v[20], &b, 4);
             std::memcpy(&v[20 + 4 + P], &a, 4);
             return v;
         }()},
        {"not a delta", base},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int ok = 1;
        EXPECT_EQ(apply(base, r.delta, &ok), base);
        EXPECT_EQ(ok, 0);
    }
    int ok = 0;
    EXPECT_EQ(apply(base, good, &ok), cur);
    EXPECT_EQ(ok, 1);
}

// Packed deltas: the zlib form of a delta applies as the delta does, is kept
// only when smaller, and a damaged one is refused with the buffer untouched.
TEST(RewindDelta, PackedDeltasApplyAsTheDeltaAndRefuseDamage) {
    const std::vector<uint8_t> base = pattern(64 * P, 4);
    auto sparse = base;  // a few bytes in many pages: the XOR form is mostly zero
    for (size_t i = 0; i < 40; ++i) sparse[i * P + 5] ^= uint8_t(i + 1);
    sparse.resize(sparse.size() + 3 * P + 9, 0x22);
    const struct Row {
        const char* name;
        std::vector<uint8_t> cur;
        bool packs;  // must pack to under a quarter
    } rows[] = {
        {"sparse changes and growth", sparse, true},
        {"all new bytes", pattern(64 * P, 5), false},
        {"unchanged: too small to gain", base, false},
        {"shrunk", std::vector<uint8_t>(sparse.begin(), sparse.begin() + 10 * P + 1), true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<uint8_t> plain = encode(base, r.cur);
        uint8_t* d = static_cast<uint8_t*>(std::malloc(plain.size()));
        std::memcpy(d, plain.data(), plain.size());
        size_t n = plain.size();
        const int did = rewind_delta_pack(&d, &n);
        const std::vector<uint8_t> packed(d, d + n);
        std::free(d);
        if (r.packs) {
            EXPECT_EQ(did, 1);
            EXPECT_LT(packed.size(), plain.size() / 4);
        } else {
            // Kept plain unless packing gained (noise-like pages gain little).
            EXPECT_EQ(did ? packed.size() < plain.size() : packed == plain, true);
        }
        EXPECT_EQ(rewind_delta_is_delta(packed.data(), packed.size()), 1);
        int ok = 0;
        EXPECT_EQ(apply(base, packed, &ok), r.cur);
        EXPECT_EQ(ok, 1);
    }
    std::vector<uint8_t> packed = encode(base, sparse);
    {
        uint8_t* d = static_cast<uint8_t*>(std::malloc(packed.size()));
        std::memcpy(d, packed.data(), packed.size());
        size_t n = packed.size();
        ASSERT_EQ(rewind_delta_pack(&d, &n), 1);
        packed.assign(d, d + n);
        std::free(d);
    }
    const struct Bad {
        const char* name;
        std::vector<uint8_t> delta;
    } bad[] = {
        {"cut stream", std::vector<uint8_t>(packed.begin(), packed.end() - 3)},
        {"wrong length",
         [&] {
             auto v = packed;
             v[8] += 1;
             return v;
         }()},
        {"huge length",
         [&] {
             auto v = packed;
             v[15] = 0x7F;
             return v;
         }()},
        {"flipped stream byte",
         [&] {
             auto v = packed;
             v[v.size() / 2] ^= 0x5A;
             return v;
         }()},
        {"header only", std::vector<uint8_t>(packed.begin(), packed.begin() + 16)},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        int ok = 1;
        EXPECT_EQ(apply(base, b.delta, &ok), base);
        EXPECT_EQ(ok, 0);
    }
    // Packing takes only plain deltas.
    uint8_t* d = static_cast<uint8_t*>(std::malloc(packed.size()));
    std::memcpy(d, packed.data(), packed.size());
    size_t n = packed.size();
    EXPECT_EQ(rewind_delta_pack(&d, &n), 0);
    EXPECT_EQ(n, packed.size());
    std::free(d);
}

namespace {

constexpr size_t Q = REWIND_PAIR_PAGE;

struct Pair {
    std::vector<uint8_t> near_, far_;
    bool with_far = true;
};

std::vector<uint8_t> pair_encode(const Pair& p, const std::vector<uint8_t>& cur,
                                 const RewindPairHints* hints = nullptr) {
    uint8_t* d = nullptr;
    size_t n = 0;
    EXPECT_EQ(
        rewind_pair_encode_hinted(p.near_.data(), p.near_.size(), 7, p.with_far ? p.far_.data() : nullptr,
                                  p.with_far ? p.far_.size() : 0, 9, cur.data(), cur.size(), hints, &d, &n),
        1);
    std::vector<uint8_t> out(d, d + n);
    std::free(d);
    return out;
}

// Applies to a heap copy of the far snapshot (empty without one); the result,
// or that copy when refused.
std::vector<uint8_t> pair_apply(const Pair& p, const std::vector<uint8_t>& delta, int* ok,
                                const std::vector<uint8_t>* near_override = nullptr) {
    const std::vector<uint8_t> start = p.with_far ? p.far_ : std::vector<uint8_t>{};
    size_t size = start.size();
    auto* buf = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(buf, start.data(), size);
    const std::vector<uint8_t>& nr = near_override ? *near_override : p.near_;
    *ok = rewind_pair_apply(&buf, &size, nr.data(), nr.size(), delta.data(), delta.size());
    std::vector<uint8_t> out(buf, buf + size);
    std::free(buf);
    return out;
}

std::vector<uint8_t> with(std::vector<uint8_t> v, size_t at, size_t n, uint32_t seed) {
    const std::vector<uint8_t> fresh = pattern(n, seed);
    std::copy(fresh.begin(), fresh.end(), v.begin() + long(at));
    return v;
}

}  // namespace

TEST(RewindPair, RoundTripsEveryShapeAgainstBothReferences) {
    const std::vector<uint8_t> a = pattern(40 * Q + 20, 11);  // the frame two captures on
    const std::vector<uint8_t> b = with(a, 8 * Q, 16 * Q, 12);  // the next one: the other buffer drawn
    const Pair pair{b, a};
    const struct Row {
        const char* name;
        Pair refs;
        std::vector<uint8_t> cur;
        size_t max_bytes;  // a bound on the delta's size, 0 = any
    } rows[] = {
        {"equal to near", pair, b, 200},
        {"equal to far", pair, a, 200},
        {"far's buffer with one near page", pair, with(a, 30 * Q, Q, 3), 300},
        {"one byte off far",
         pair,
         [&] {
             auto v = a;
             v[9 * Q + 5] ^= 0x40;
             return v;
         }(),
         300},
        {"a page newly drawn", pair, with(a, 3 * Q, Q, 4), 0},
        {"all new", Pair{b, a}, pattern(40 * Q + 20, 5), 0},
        {"short last page changed",
         pair,
         [&] {
             auto v = b;
             v.back() ^= 1;
             return v;
         }(),
         300},
        {"grown past both", pair,
         [&] {
             auto v = a;
             v.resize(v.size() + 3 * Q + 9, 0x33);
             return v;
         }(),
         0},
        {"shrunk", pair, std::vector<uint8_t>(a.begin(), a.begin() + 5 * Q + 1), 300},
        {"far shorter than near", Pair{b, std::vector<uint8_t>(a.begin(), a.begin() + 10 * Q)}, a, 0},
        {"near shorter than far", Pair{std::vector<uint8_t>(b.begin(), b.begin() + 3 * Q), a}, b, 0},
        {"no far", Pair{b, {}, false}, with(b, 2 * Q, 2 * Q, 6), 0},
        {"no far, equal", Pair{b, {}, false}, b, 200},
        {"empty", pair, {}, 200},
        {"empty near, no far", Pair{{}, {}, false}, pattern(3 * Q + 1, 8), 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<uint8_t> d = pair_encode(r.refs, r.cur);
        EXPECT_EQ(rewind_pair_is_delta(d.data(), d.size()), 1);
        EXPECT_EQ(rewind_delta_is_delta(d.data(), d.size()), 0);
        if (r.max_bytes) {
            EXPECT_LE(d.size(), r.max_bytes);
        }
        uint32_t nt = 0, ft = 0;
        int has_far = -1;
        ASSERT_EQ(rewind_pair_refs(d.data(), d.size(), &nt, &ft, &has_far), 1);
        EXPECT_EQ(nt, 7u);
        EXPECT_EQ(has_far, r.refs.with_far ? 1 : 0);
        EXPECT_EQ(ft, r.refs.with_far ? 9u : 0u);
        int ok = 0;
        EXPECT_EQ(pair_apply(r.refs, d, &ok), r.cur);
        EXPECT_EQ(ok, 1);
    }
    // A raw snapshot or an old delta is not a pair delta.
    const uint8_t raw[64] = {0x42, 0x58, 0x53, 0x50};
    EXPECT_EQ(rewind_pair_is_delta(raw, sizeof raw), 0);
    EXPECT_EQ(rewind_pair_refs(raw, sizeof raw, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(rewind_pair_is_delta(nullptr, 0), 0);
}

// The encoder's scratch is per thread and starts empty: an empty snapshot as a
// thread's first one must not hand memset its null buffer.
TEST(RewindPair, AnEmptySnapshotIsAThreadsFirstEncodeCleanly) {
    const Pair refs{pattern(2 * Q, 31), {}, false};
    std::vector<uint8_t> d;
    std::thread([&] { d = pair_encode(refs, {}); }).join();
    int ok = 0;
    EXPECT_EQ(pair_apply(refs, d, &ok), std::vector<uint8_t>{});
    EXPECT_EQ(ok, 1);
}

namespace {

// Two runs of n 16-bit samples (left, right) written at l and r of v.
void put_samples(std::vector<uint8_t>& v, size_t l, size_t r, const std::vector<int16_t>& left,
                 const std::vector<int16_t>& right) {
    std::memcpy(v.data() + l, left.data(), 2 * left.size());
    std::memcpy(v.data() + r, right.data(), 2 * right.size());
}

std::vector<int16_t> tone(size_t n, double step, double phase) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = int16_t(9000 * std::sin(phase + step * double(i)));
    return s;
}

}  // namespace

// Snapshots laid out as a game's: near's sound memory holds the last 256
// captured CD samples per side (a ring whose oldest sample sits at 100), the
// older snapshot holds them (and earlier ones) as its queue of stereo frames,
// and a run of 16-bit samples changes throughout. With the hints the delta
// is smaller, and every form gives the snapshot back exactly, also when the
// ranges cut pages, run to the short last page or do not fit.
TEST(RewindPair, LayoutHintsShrinkDeltasAndRoundTrip) {
    constexpr size_t kN = 256, kL = 4 * Q, kR = kL + 2 * kN, kQueue = 20 * Q + 4, kSamples = 40 * Q + 6;
    const std::vector<int16_t> left = tone(600, 0.05, 0.3), right = tone(600, 0.07, 1.1);
    std::vector<uint8_t> far_ = pattern(60 * Q + 30, 41), near_ = far_, cur = far_;
    // Near's capture ring: samples 300..555 of the stream, the oldest at 100.
    std::vector<int16_t> ring_l(kN), ring_r(kN);
    for (size_t i = 0; i < kN; ++i) {
        const size_t k = 300 + (i + kN - 100) % kN;
        ring_l[i] = left[k];
        ring_r[i] = right[k];
    }
    put_samples(near_, kL, kR, ring_l, ring_r);
    // The older snapshot's queue: frames 200..599 of the stream, interleaved.
    for (size_t k = 200; k < 600; ++k) {
        std::memcpy(cur.data() + kQueue + 4 * (k - 200), &left[k], 2);
        std::memcpy(cur.data() + kQueue + 4 * (k - 200) + 2, &right[k], 2);
    }
    // A run of samples of its own in each snapshot.
    const std::vector<int16_t> run_cur = tone(9 * Q, 0.02, 0.5);
    std::memcpy(cur.data() + kSamples, run_cur.data(), 2 * run_cur.size());
    const Pair refs{near_, far_};
    const RewindPairHints good{kL, kR, kN, kSamples, 2 * run_cur.size()};
    const std::vector<uint8_t> plain = pair_encode(refs, cur);
    const std::vector<uint8_t> hinted = pair_encode(refs, cur, &good);
    EXPECT_LT(hinted.size() * 10, plain.size() * 8)
        << "plain " << plain.size() << " hinted " << hinted.size();
    const struct Row {
        const char* name;
        RewindPairHints hints;
    } rows[] = {
        {"none", {}},
        {"both", good},
        {"pairs only", {kL, kR, kN, 0, 0}},
        {"samples only, cutting pages", {0, 0, 0, kSamples + 3, 5 * Q + 1}},
        {"samples to the short last page", {0, 0, 0, 50 * Q, cur.size() - 50 * Q}},
        {"pairs past near (left out)", {kL, near_.size() - 4, kN, 0, 0}},
        {"samples past the snapshot (left out)", {0, 0, 0, kSamples, cur.size()}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<uint8_t> d = pair_encode(refs, cur, &r.hints);
        int ok = 0;
        EXPECT_EQ(pair_apply(refs, d, &ok), cur);
        EXPECT_EQ(ok, 1);
    }
}

TEST(RewindPair, WrongReferencesAndDamageAreRefusedUntouched) {
    const std::vector<uint8_t> a = pattern(20 * Q + 3, 21);
    const std::vector<uint8_t> b = with(a, 4 * Q, 6 * Q, 22);
    const Pair pair{b, a};
    const std::vector<uint8_t> cur = with(with(a, 12 * Q, 2 * Q, 23), 2 * Q + 7, 3, 24);
    const std::vector<uint8_t> d = pair_encode(pair, cur);
    const std::vector<uint8_t> short_near(b.begin(), b.end() - 1);
    struct Bad {
        const char* name;
        Pair refs;
        std::vector<uint8_t> delta;
        const std::vector<uint8_t>* near_ = nullptr;
    };
    auto poked = [&](size_t at, uint8_t x) {
        auto v = d;
        v[at] ^= x;
        return v;
    };
    // The delta with a header field set (u64 at `at`, and flag bits or'ed in).
    auto set = [&](size_t at, uint64_t value, uint32_t flags) {
        auto v = d;
        std::memcpy(v.data() + at, &value, 8);
        uint32_t f;
        std::memcpy(&f, v.data() + 32, 4);
        f |= flags;
        std::memcpy(v.data() + 32, &f, 4);
        return v;
    };
    const Bad bad[] = {
        {"near of another size", pair, d, &short_near},
        {"far of another size", Pair{b, std::vector<uint8_t>(a.begin(), a.end() - 1)}, d},
        {"no far given", Pair{b, {}, false}, d},
        {"cut frame", pair, std::vector<uint8_t>(d.begin(), d.end() - 2)},
        {"header only", pair, std::vector<uint8_t>(d.begin(), d.begin() + 104)},
        {"other page size", pair, poked(4, 0x01)},
        {"snapshot size grown", pair, poked(10, 0x01)},
        {"map frame length", pair, poked(48, 0x01)},
        {"stored bytes", pair, poked(56, 0x40)},
        {"unknown flag", pair, poked(32, 0x10)},
        {"reserved word", pair, poked(44, 0x01)},
        {"sample pairs without their flag", pair, set(80, 16, 0)},
        {"sample pairs past near", pair, set(80, b.size(), 4)},
        {"sample range without its flag", pair, set(96, 64, 0)},
        {"sample range past the snapshot", pair, set(96, cur.size() + 1, 8)},
        {"flipped map byte", pair, poked(104 + 6, 0x5A)},
        {"flipped frame byte", pair, poked(d.size() - 5, 0x5A)},
    };
    for (const Bad& x : bad) {
        SCOPED_TRACE(x.name);
        int ok = 1;
        const std::vector<uint8_t> start = x.refs.with_far ? x.refs.far_ : std::vector<uint8_t>{};
        EXPECT_EQ(pair_apply(x.refs, x.delta, &ok, x.near_), start);
        EXPECT_EQ(ok, 0);
    }
}
