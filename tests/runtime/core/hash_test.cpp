// CRC-32 and SHA-256: known vectors, piecewise feeding, both CRC code paths
// against zlib, and concurrent first use of the CRC tables.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/core/crc32.h"
#include "runtime/core/psx_sha256.h"

namespace {

using CrcFn = uint32_t (*)(uint32_t, const void*, size_t);

// Pairs a CRC routine with the label its failures print. All entries share the raw register
// convention: the caller supplies the starting register, and no inversion happens on entry or
// exit.
struct CrcPath {
    const char* name;
    CrcFn fn;
};

// Tests loop over this table, so a new entry is covered by each of them at once. They call the
// clmul entry without asking crc32_clmul_available(), so it has to give correct results on hosts
// lacking the instruction too.
const CrcPath k_paths[] = {
    {"dispatch", crc32_update},
    {"portable", crc32_update_portable},
    {"clmul", crc32_update_clmul},
};

// The mt19937 sequence is fixed by the C++ standard, so a given seed yields the same bytes on
// every run and a failure can be reproduced. Each byte is the low 8 bits of one 32-bit draw.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Independent reference value. It is the finished CRC, with the final inversion applied, so a raw
// register must be complemented before comparing.
uint32_t zlib_crc(const uint8_t* p, size_t n) {
    uLong c = crc32(0L, Z_NULL, 0);
    // zlib takes at most UINT_MAX per call; our buffers are far smaller.
    return static_cast<uint32_t>(crc32(c, p, static_cast<uInt>(n)));
}

std::string hex(const uint8_t* d, size_t n) {
    return psx_hex_string(d, n);
}

std::string sha_hex(const void* p, size_t n) {
    uint8_t out[32];
    psx_sha256_compute(p, n, out);
    return hex(out, 32);
}

// Hashes msg in chunks of piece bytes, the last one possibly shorter. piece must be nonzero or the
// loop would not advance. An empty msg skips the loop, so final runs straight after init.
std::string sha_hex_pieces(const std::string& msg, size_t piece) {
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    for (size_t i = 0; i < msg.size(); i += piece)
        psx_sha256_update(&ctx, msg.data() + i, std::min(piece, msg.size() - i));
    uint8_t out[32];
    psx_sha256_final(&ctx, out);
    return hex(out, 32);
}

// The empty string gives 0 because the register starts at 0xFFFFFFFF, takes in nothing and is
// inverted at the end.
TEST(Crc32, ComputeMatchesStandardCheckValues) {
    struct Case {
        const char* text;
        uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"123456789", 0xCBF43926u},
        {"a", 0xE8B7BE43u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& c : cases) EXPECT_EQ(crc32_compute(c.text, std::strlen(c.text)), c.crc) << c.text;
}

TEST(Crc32, UpdateWithNoBytesReturnsItsInputOnEveryPath) {
    const uint8_t byte = 0x5A;
    for (const auto& path : k_paths)
        for (uint32_t reg : {0u, 0xFFFFFFFFu, 0xDEADBEEFu}) {
            EXPECT_EQ(path.fn(reg, &byte, 0), reg) << path.name;
            // With a zero length the pointer must not matter, so null gives the same result as a
            // real address.
            EXPECT_EQ(path.fn(reg, nullptr, 0), reg) << path.name;
        }
}

TEST(Crc32, NullBufferWithLengthIsTreatedAsEmpty) {
    for (const auto& path : k_paths) EXPECT_EQ(path.fn(0x12345678u, nullptr, 4096), 0x12345678u) << path.name;
    // compute adds the inversions around the ignored buffer: ~0xFFFFFFFF is 0, the CRC of no data.
    EXPECT_EQ(crc32_compute(nullptr, 100), 0u);
}

TEST(Crc32, FeedingInPiecesGivesTheSameRegisterAsOneCall) {
    auto data = random_bytes(5000, 1);
    for (const auto& path : k_paths) {
        uint32_t whole = path.fn(0xFFFFFFFFu, data.data(), data.size());
        // 5000 is not a multiple of most of these sizes, so the last call is usually short: with
        // 129, 38 full pieces cover 4902 bytes and 98 remain.
        for (size_t piece : {1, 7, 8, 9, 63, 129}) {
            uint32_t reg = 0xFFFFFFFFu;
            for (size_t i = 0; i < data.size(); i += piece)
                reg = path.fn(reg, data.data() + i, std::min(piece, data.size() - i));
            EXPECT_EQ(reg, whole) << path.name << " piece " << piece;
        }
    }
}

TEST(Crc32, EveryPathMatchesZlibOverLengthsAndMisalignments) {
    // The 64 spare bytes leave room for the worst case, offset 15 plus length (1 << 20) + 13,
    // which ends 28 bytes past 1 << 20.
    auto data = random_bytes((1 << 20) + 64, 2);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (size_t n : {511, 512, 513, 1023, 4095, 4096, 4097, 65537, (1 << 20) + 13}) lengths.push_back(n);
    for (const auto& path : k_paths)
        for (size_t off = 0; off < 16; ++off)
            for (size_t n : lengths) {
                if (off + n > data.size()) continue;
                const uint8_t* p = data.data() + off;
                // ASSERT ends the test at the first mismatch; EXPECT could print thousands of
                // failures from these nested loops.
                ASSERT_EQ(~path.fn(0xFFFFFFFFu, p, n), zlib_crc(p, n))
                    << path.name << " offset " << off << " length " << n;
            }
}

TEST(Crc32, EveryPathContinuesFromAnArbitraryRegister) {
    // zlib's crc32(c, ...) is the raw register started at ~c and inverted.
    auto data = random_bytes(3000, 3);
    for (const auto& path : k_paths)
        for (uint32_t reg : {0u, 0x01234567u, 0xFFFFFFFEu})
            for (size_t n : {5, 64, 200, 3000}) {
                // zlib inverts its argument on entry, so passing ~reg starts it at reg; the outer
                // ~ undoes its inversion on exit. For reg 0, zlib receives 0xFFFFFFFF and works
                // from 0.
                uint32_t expect = ~static_cast<uint32_t>(crc32(~reg, data.data(), static_cast<uInt>(n)));
                EXPECT_EQ(path.fn(reg, data.data(), n), expect) << path.name << " n " << n;
            }
}

TEST(Crc32, FoldingPathIsAvailableOnThisHostOrSkipped) {
    // GTEST_SKIP returns from the test, so the comparison below runs only where the instruction
    // exists.
    if (!crc32_clmul_available()) GTEST_SKIP() << "no PCLMULQDQ: only the portable path runs";
    auto data = random_bytes(1 << 16, 4);
    EXPECT_EQ(crc32_update_clmul(0xFFFFFFFFu, data.data(), data.size()),
              crc32_update_portable(0xFFFFFFFFu, data.data(), data.size()));
}

TEST(Crc32, ConcurrentFirstCallsAllSeeCompleteTables) {
    // Each ctest case runs in a fresh process, so these are the first calls.
    auto data = random_bytes(1 << 18, 5);
    // Expected values come from zlib because calling the project's own CRC here would build its
    // tables before the threads start.
    const uint32_t expect = zlib_crc(data.data(), data.size());
    const uint32_t small_expect = zlib_crc(data.data(), 37);
    constexpr int k_threads = 8;
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            // Spin until all eight threads have arrived, so that their first CRC calls overlap as
            // closely as possible.
            while (ready.load() < k_threads) {
            }
            // Half start with the byte table, half with the slicing tables.
            if (t & 1) {
                // Threads only count mismatches; the single check happens on the main thread after
                // the joins.
                if (crc32_compute(data.data(), 37) != small_expect) wrong.fetch_add(1);
            } else if (crc32_update_portable(0xFFFFFFFFu, data.data(), data.size()) != ~expect) {
                wrong.fetch_add(1);
            }
            // Every thread then runs the full buffer through compute, whichever call it made
            // first.
            if (crc32_compute(data.data(), data.size()) != expect) wrong.fetch_add(1);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Sha256, MatchesFips180Vectors) {
    struct Case {
        std::string msg;
        const char* digest;
    } cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
         "mnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // Padding boundaries: one block, just too long for one block, two blocks.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
    };
    // Padding adds at least 9 bytes, a 0x80 marker and an 8-byte length: 55 + 9 = 64 fills one
    // block, while 56 + 9 = 65 spills into a second.
    for (const auto& c : cases) {
        const std::string label = "length " + std::to_string(c.msg.size());
        EXPECT_EQ(sha_hex(c.msg.data(), c.msg.size()), c.digest) << label;
        // Sizes around the 64-byte block leave the context partly filled between calls. With 63,
        // the second update completes a block using one byte and buffers the rest.
        for (size_t piece : {1, 63, 64, 65})
            EXPECT_EQ(sha_hex_pieces(c.msg, piece), c.digest) << label << " piece " << piece;
    }
}

TEST(Sha256, MisalignedInputGivesTheSameDigest) {
    auto data = random_bytes(4096 + 8, 6);
    const std::string aligned = sha_hex(data.data(), 4096);
    for (size_t off = 1; off < 8; ++off) {
        // Sized so the message ends exactly at the vector's last element, with off unused bytes in
        // front.
        std::vector<uint8_t> shifted(4096 + off);
        std::memcpy(shifted.data() + off, data.data(), 4096);
        EXPECT_EQ(sha_hex(shifted.data() + off, 4096), aligned) << "offset " << off;
    }
}

TEST(Sha256, NullBufferAndCorruptCountAreHandledSafely) {
    const char* empty_digest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    // The claimed 1000 bytes must not enter the message length either, since the padding encodes
    // it and the digest would differ from the empty one.
    psx_sha256_update(&ctx, nullptr, 1000);
    uint8_t out[32];
    psx_sha256_final(&ctx, out);
    EXPECT_EQ(hex(out, 32), empty_digest);

    // A count beyond the 64-byte buffer must never become a write offset.
    psx_sha256_init(&ctx);
    // Overwrites the count directly after init. The digest expected below is that of plain "abc",
    // so the bad count has to be treated as an empty buffer.
    ctx.buf_len = 1u << 20;
    psx_sha256_update(&ctx, "abc", 3);
    psx_sha256_final(&ctx, out);
    EXPECT_EQ(hex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // Null contexts have no result to compare; this part passes if the calls return without
    // crashing.
    psx_sha256_init(nullptr);
    psx_sha256_update(nullptr, "x", 1);
    psx_sha256_final(nullptr, out);
}

}  // namespace
