// Rewind's page deltas: encode then apply gives the snapshot back for every
// shape of change, and malformed deltas leave the buffer untouched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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
