// Window icon: the search order beside the program, the cached answer, and
// decoding of untrusted PNG files (expansion to RGBA, size caps).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <stb_image_write.h>

#include "host/psx_window_icon.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

// Every sample byte is 0x80, so a decoded pixel has a known value. The row stride is w * comp
// because the rows are packed without padding. A failed ASSERT here returns from this helper only,
// and the calling test goes on.
void write_png(const fs::path& p, int w, int h, int comp) {
    fs::create_directories(p.parent_path());
    std::vector<uint8_t> px(size_t(w) * size_t(h) * size_t(comp), 0x80);
    ASSERT_TRUE(stbi_write_png(p.c_str(), w, h, comp, px.data(), w * comp));
}

class WindowIcon : public ::testing::Test {
protected:
    // The reset points the search at this test's own bin folder. TearDown resets again with an
    // empty path, so a later test does not inherit an answer inside a deleted folder.
    void SetUp() override { psx_window_icon_reset_for_tests(dir.path() / "bin"); }
    void TearDown() override { psx_window_icon_reset_for_tests({}); }
    karvo_test::TempDir dir;
};

TEST_F(WindowIcon, assets_folder_wins_and_answer_is_cached) {
    write_png(dir / "bin/karvo.png", 2, 2, 4);
    write_png(dir / "bin/assets/karvo.png", 2, 2, 4);
    EXPECT_EQ(fs::path(psx_window_icon_path(nullptr)), dir / "bin/assets/karvo.png");
    fs::remove(dir / "bin/assets/karvo.png");
    // The file is gone and the argument differs, yet the first path comes back, so this answer
    // comes from neither the disk nor the argument.
    EXPECT_EQ(fs::path(psx_window_icon_path("/elsewhere/app")), dir / "bin/assets/karvo.png");
}

TEST_F(WindowIcon, folder_named_like_the_icon_is_skipped) {
    fs::create_directories(dir / "bin/assets/karvo.png");
    write_png(dir / "assets/karvo.png", 1, 1, 3);  // one level up
    // fs::path compares element by element without resolving "..", so the expected path must be
    // spelled with "bin/..".
    EXPECT_EQ(fs::path(psx_window_icon_path(nullptr)), dir / "bin/../assets/karvo.png");
}

TEST_F(WindowIcon, nothing_beside_the_program_gives_empty) {
    fs::create_directories(dir / "bin");
    EXPECT_STREQ(psx_window_icon_path(nullptr), "");
}

TEST(WindowIconDecode, grayscale_expands_to_rgba_and_caps_hold) {
    karvo_test::TempDir dir;
    write_png(dir / "g.png", 3, 2, 1);
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    ASSERT_TRUE(psx_window_icon_decode(dir / "g.png", rgba, &w, &h));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    // 3 x 2 pixels at 4 bytes each make 24.
    ASSERT_EQ(rgba.size(), 24u);
    EXPECT_EQ(rgba[0], 0x80);
    EXPECT_EQ(rgba[3], 0xFF);  // opaque alpha added

    write_png(dir / "big.png", kIconMaxSide + 1, 1, 1);
    EXPECT_FALSE(psx_window_icon_decode(dir / "big.png", rgba, &w, &h));

    std::ofstream(dir / "junk.png", std::ios::binary) << "\x89PNG\r\n\x1a\n not really";
    EXPECT_FALSE(psx_window_icon_decode(dir / "junk.png", rgba, &w, &h));
    std::ofstream(dir / "empty.png", std::ios::binary);
    EXPECT_FALSE(psx_window_icon_decode(dir / "empty.png", rgba, &w, &h));
    {
        std::ofstream huge(dir / "huge.png", std::ios::binary);
        // Seeking to the cap and writing one byte makes the file one byte larger than the cap. The
        // inner scope closes the stream, so the full size is on disk before the decoder looks.
        huge.seekp(std::streamoff(kIconMaxFileBytes));
        huge.put('\0');
    }
    EXPECT_FALSE(psx_window_icon_decode(dir / "huge.png", rgba, &w, &h));
}

}  // namespace
