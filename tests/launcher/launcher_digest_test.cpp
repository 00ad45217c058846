// The launcher's CRC-32, SHA-1 and SHA-256: published vectors, every short
// length and a 64 MiB buffer against zlib and Python's hashlib, and files
// against sha1sum and sha256sum.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/crc32.h"
#include "launcher/launcher_media.h"
#include "launcher/sha1.h"
#include "launcher/sha256.h"
#include "support/test_paths.h"

namespace {

using karvo_test::TempDir;

// Checks the launcher's digest functions by bringing their results into lowercase hex and
// comparing them with fixed texts or with what outside tools print. The data for the tool
// comparisons comes from a generator that repeats the same bytes for the same size and seed; it is
// hashed in memory and also written to a temporary file that the tool reads. Tests that need
// python3 or the coreutils programs skip themselves when those are absent. The tests share no
// state, so their order does not matter.
std::string hex(const uint8_t* d, size_t n) {
    static const char k[] = "0123456789abcdef";
    std::string s;
    // The high half of the byte goes first: 0xA9 gives 'a', then '9'.
    for (size_t i = 0; i < n; ++i) s += k[d[i] >> 4], s += k[d[i] & 15];
    return s;
}

std::string sha1_of(const void* p, size_t n) {
    uint8_t d[20];
    vantoui_sha1_compute(p, n, d);
    return hex(d, 20);
}

std::string sha256_of(const void* p, size_t n) {
    uint8_t d[32];
    vantoui_sha256_compute(p, n, d);
    return hex(d, 32);
}

// Deterministic bytes that are not periodic at any block size.
std::vector<uint8_t> noise(size_t n, uint64_t seed) {
    std::vector<uint8_t> v(n);
    uint64_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        // An xorshift step: a zero state would stay zero for good, so the seed must not be 0. The
        // file test passes size + 1 for that reason, which gives seed 1 for size 0.
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        v[i] = uint8_t(x >> 24);
    }
    return v;
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& b) {
    // The unnamed stream is closed at the end of this statement, so the bytes are on file before a
    // tool opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Returns what the command writes to standard output. A pipe that does not open gives an empty
// string and the exit status is not reported, so callers notice a failed tool by its missing text.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

bool have(const char* tool) {
    // `command -v` is a shell builtin that exits with 0 when the tool is found, so the tool itself
    // is not run.
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(LauncherDigest, PublishedVectors) {
    // 1000000 bytes are exactly 15625 blocks of 64, so the padding needs a block of its own.
    const std::string million(1000000, 'a');
    // 56 bytes: with the 0x80 byte and the 8 length bytes that makes 65, one too many for a single
    // block, so the padding spills into a second.
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    struct Case {
        std::string text, sha1, sha256;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {two_blocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // Cut to 16 characters so that a failure does not print a million letters.
        SCOPED_TRACE(c.text.substr(0, 16));
        EXPECT_EQ(sha1_of(c.text.data(), c.text.size()), c.sha1);
        EXPECT_EQ(sha256_of(c.text.data(), c.text.size()), c.sha256);
    }
    EXPECT_EQ(vantoui_crc32_compute("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(vantoui_crc32_compute("", 0), 0u);
    EXPECT_EQ(vantoui_crc32_compute(nullptr, 0), 0u);
    // A null pointer counts as empty input even with a length: the CRC stays 0 here, and the two
    // SHA results below equal those of the empty text in cases[0].
    EXPECT_EQ(vantoui_crc32_compute(nullptr, 5), 0u);
    EXPECT_EQ(sha1_of(nullptr, 7), cases[0].sha1);
    EXPECT_EQ(sha256_of(nullptr, 7), cases[0].sha256);
}

// The compression steps alone, on the single padded block of "abc".
TEST(LauncherDigest, BlockStepsOnOnePaddedBlock) {
    // The message, then the 0x80 end mark; the rest of the array is zero.
    uint8_t block[64] = {'a', 'b', 'c', 0x80};
    // The length field counts bits and is big-endian, so 3 bytes = 24 bits sit in the last byte
    // alone.
    block[63] = 24;
    // The standard starting state. As one block is the whole message, the state after the step is
    // already the digest, in 32-bit words.
    uint32_t s1[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    uint32_t p1[5];
    std::memcpy(p1, s1, sizeof p1);
    sha1_block(s1, block);
    sha1_blocks_portable(p1, block, 1);
    const uint32_t want1[5] = {0xa9993e36u, 0x4706816au, 0xba3e2571u, 0x7850c26cu, 0x9cd0d89du};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s1[i], want1[i]) << i;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p1[i], want1[i]) << i;

    uint32_t s256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    sha256_block(s256, block);
    const uint32_t want256[8] = {0xba7816bf, 0x8f01cfea, 0x414140de, 0x5dae2223,
                                 0xb00361a3, 0x96177a9c, 0xb410ff61, 0xf20015ad};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(s256[i], want256[i]) << i;
}

// The portable SHA-1 step agrees with the one the CPU takes over many blocks.
TEST(LauncherDigest, PortableSha1StepMatchesDispatchedOne) {
    // 257 blocks, 16448 bytes. The starting state 1 to 5 is arbitrary, since the two results are
    // compared only with each other.
    const std::vector<uint8_t> data = noise(64 * 257, 3);
    uint32_t a[5] = {1, 2, 3, 4, 5}, b[5] = {1, 2, 3, 4, 5};
    // One block per call here against one call with the block count below, so the passing on of
    // state from block to block is compared as well.
    for (size_t i = 0; i < data.size(); i += 64) sha1_block(a, data.data() + i);
    sha1_blocks_portable(b, data.data(), data.size() / 64);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i], b[i]) << i;
}

TEST(LauncherDigest, Sha1HexIsFortyLowercaseDigits) {
    char text[48];
    // The filler shows how far the function writes: digits at 0 to 39, the terminator at 40, and
    // index 41 must still be '#'.
    std::memset(text, '#', sizeof text);
    uint8_t d[20];
    vantoui_sha1_compute("", 0, d);
    vantoui_sha1_hex(d, text);
    EXPECT_STREQ(text, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(text[41], '#');
    // The 15 bytes not listed are zero: five bytes give "abcdef00ff" and the rest 30 zeros, so
    // leading zeros within a byte must be kept.
    const uint8_t high[20] = {0xAB, 0xCD, 0xEF, 0x00, 0xFF};
    vantoui_sha1_hex(high, text);
    EXPECT_STREQ(text, "abcdef00ff000000000000000000000000000000");
    // The media module's text form is this one.
    char media[41];
    launcher_sha1_hex("abc", 3, media);
    EXPECT_STREQ(media, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// Every prefix 0..300 and the whole 64 MiB against zlib and hashlib.
TEST(LauncherDigest, LengthsAndLargeBufferMatchZlibAndHashlib) {
    if (!have("python3")) GTEST_SKIP() << "no python3";
    TempDir t;
    const std::vector<uint8_t> data = noise(size_t(64) << 20, 0x9E3779B97F4A7C15ull);
    const std::string path = (t / "data.bin").string();
    write_bytes(path, data);
    const std::string script =
        "import hashlib,sys,zlib\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "for n in list(range(301))+[len(d)]:\n"
        " b=d[:n]; print(n,'%08x'%zlib.crc32(b),hashlib.sha1(b).hexdigest(),hashlib.sha256(b).hexdigest())\n";
    const std::string py = (t / "ref.py").string();
    std::ofstream(py) << script;
    std::istringstream lines(run("python3 " + py + " " + path));
    int rows = 0;
    size_t n;
    std::string crc, s1, s256;
    while (lines >> n >> crc >> s1 >> s256) {
        SCOPED_TRACE(n);
        // Stops the test before a bad row could make the calls below read past the buffer.
        ASSERT_LE(n, data.size());
        char mine[9];
        std::snprintf(mine, sizeof mine, "%08x", vantoui_crc32_compute(data.data(), n));
        EXPECT_EQ(mine, crc);
        // For n = 0 zlib gets Z_NULL, for which it returns its starting value 0.
        EXPECT_EQ(vantoui_crc32_compute(data.data(), n), uint32_t(crc32_z(0, n ? data.data() : Z_NULL, n)));
        EXPECT_EQ(sha1_of(data.data(), n), s1);
        EXPECT_EQ(sha256_of(data.data(), n), s256);
        ++rows;
    }
    // 301 prefixes, 0 to 300, plus the whole buffer make 302. The loop ends at the first row that
    // does not parse, so this count is what catches empty or cut output.
    EXPECT_EQ(rows, 302) << "python3 gave no reference digests";
}

TEST(LauncherDigest, FilesMatchSha1sumAndSha256sum) {
    if (!have("sha1sum") || !have("sha256sum")) GTEST_SKIP() << "no coreutils";
    TempDir t;
    // 55 is the longest message whose padding still fits its block (55 + 1 + 8 = 64), 64 fills a
    // block and pushes the padding into the next, and the last size ends 17 bytes into a block.
    for (size_t size : {size_t(0), size_t(55), size_t(64), size_t(1) << 20, (size_t(3) << 20) + 17}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> data = noise(size, size + 1);
        const std::string path = (t / ("f" + std::to_string(size) + ".rom")).string();
        write_bytes(path, data);
        // The tools print the digest and then the file name, so only the first 40 characters, or
        // 64 for SHA-256, are compared.
        EXPECT_EQ(run("sha1sum " + path).substr(0, 40), sha1_of(data.data(), data.size()));
        EXPECT_EQ(run("sha256sum " + path).substr(0, 64), sha256_of(data.data(), data.size()));
    }
}

}  // namespace
