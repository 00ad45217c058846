// Whole-file SHA-256: known digests, the 1 MiB piece boundary, and refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/core/psx_sha256.h"
#include "runtime/disc/psx_sha256_file.h"
#include "support/disc_fixture.h"
#include "support/test_paths.h"

using karvo_test::TempDir;

namespace {
std::string hex(const uint8_t* d) {
    return psx_hex_string(d, 32);
}
}  // namespace

TEST(Sha256File, digests_match_one_shot_hashing) {
    TempDir dir;
    struct Case {
        // The sizes are empty, very short, one byte under a 1 MiB piece, exactly one piece, and
        // two pieces with 77 bytes left over.
        size_t size;
    } cases[] = {{0}, {3}, {(1u << 20) - 1}, {1u << 20}, {(1u << 20) * 2 + 77}};
    for (const auto& c : cases) {
        std::vector<uint8_t> data(c.size);
        // The added i >> 9 shifts the pattern every 512 bytes, so neighbouring blocks are not all
        // alike.
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + (i >> 9));
        karvo_test::write_bytes(dir / "f.bin", data);
        uint8_t got[32], want[32];
        ASSERT_EQ(psx_sha256_file(dir / "f.bin", got), PSX_FILE_HASH_OK) << c.size;
        psx_sha256_compute(data.data(), data.size(), want);
        EXPECT_EQ(hex(got), hex(want)) << c.size;
    }
    karvo_test::write_text(dir / "empty", "");
    uint8_t d[32];
    ASSERT_EQ(psx_sha256_file(dir / "empty", d), PSX_FILE_HASH_OK);
    // The published SHA-256 of empty input, a fixed value that does not depend on the one-shot
    // function.
    EXPECT_EQ(hex(d), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256File, missing_file_or_folder_leaves_output_untouched) {
    TempDir dir;
    uint8_t out[32];
    // Any write to the output before a failure would disturb this fill.
    std::memset(out, 0xAB, sizeof out);
    EXPECT_EQ(psx_sha256_file(dir / "missing.bin", out), PSX_FILE_HASH_OPEN_FAILED);
    // A folder exists but must give the same code as a missing file.
    EXPECT_EQ(psx_sha256_file(dir.path(), out), PSX_FILE_HASH_OPEN_FAILED);
    for (uint8_t b : out) EXPECT_EQ(b, 0xAB);
}
