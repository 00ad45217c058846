// Exclusive creation and no-replace publishing (platform/fs), the two file
// operations texture dumps are written with.
#include <gtest/gtest.h>

#include "hdtex_fixtures.h"
#include "platform/fs.h"
#include "support/test_paths.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using namespace hdtex_test;
using karvo_test::TempDir;

namespace {

using karvo_test::slurp;

// Checks the file operations behind dump writing and then the query built for a draw. A file is
// first created under a name that must be free and later moved to its final name, and neither step
// may overwrite what is there. Publishing answers 1 when the file has moved, 0 when the target
// exists and -1 on an error. The query test turns texture page, palette position, box and window
// into VRAM coordinates and texel bounds.
TEST(HdtexPublish, ExclusiveCreationRefusesAnyExistingName) {
    TempDir t;
    std::string err;
    FILE* f = platform::create_file_exclusive(t / "a", &err);
    ASSERT_NE(f, nullptr) << err;
    std::fputs("one", f);
    std::fclose(f);
    EXPECT_EQ(platform::create_file_exclusive(t / "a", &err), nullptr);
    EXPECT_NE(err.find("cannot create"), std::string::npos);
    EXPECT_EQ(slurp(t / "a"), "one");
    fs::create_symlink(t / "missing", t / "link");  // even a dangling link is not followed
    EXPECT_EQ(platform::create_file_exclusive(t / "link", &err), nullptr);
    EXPECT_FALSE(fs::exists(t / "missing"));
    EXPECT_EQ(platform::create_file_exclusive(t / "no" / "dir", nullptr), nullptr);
}

TEST(HdtexPublish, NeverReplaces) {
    TempDir t;
    write_text(t / "tmp1", "new");
    write_text(t / "target", "old");
    std::string err;
    EXPECT_EQ(platform::publish_file_no_replace(t / "tmp1", t / "target", &err), 0);
    EXPECT_EQ(slurp(t / "target"), "old");
    // A refused publish leaves the source in place, so the caller still has to remove it.
    EXPECT_TRUE(fs::exists(t / "tmp1"));
    EXPECT_EQ(platform::publish_file_no_replace(t / "tmp1", t / "fresh", &err), 1) << err;
    EXPECT_EQ(slurp(t / "fresh"), "new");
    EXPECT_FALSE(fs::exists(t / "tmp1"));
    fs::create_directory(t / "dir");
    write_text(t / "tmp2", "x");
    EXPECT_EQ(platform::publish_file_no_replace(t / "tmp2", t / "dir", &err), 0);  // any kind of file wins
    // A missing source is an error with a message, unlike the 0 for a target that is taken.
    EXPECT_EQ(platform::publish_file_no_replace(t / "gone", t / "other", &err), -1);
    EXPECT_FALSE(err.empty());
}

TEST(HdtexQuery, BuildsTheWindowedBox) {
    Vram v;
    HdTextureDrawQuery q;
    int box[4] = {8, 16, 40, 47};
    // The low four bits of the page word are 15, and 15 * 64 gives x 960. Bit 4 selects y 256, and
    // bits 7 and 8 hold the depth.
    ASSERT_TRUE(hd_texture_build_query(v.data(), 0x1F | (1 << 7), 32, 480, box, 0, q));
    EXPECT_EQ(q.x_base, 960);
    EXPECT_EQ(q.y_base, 256);
    EXPECT_EQ(q.depth, 1);
    EXPECT_EQ(q.u_min, 8);
    EXPECT_EQ(q.u_max, 40);
    EXPECT_EQ(q.v_max, 47);
    EXPECT_EQ(q.clut_x, 32);
    EXPECT_EQ(q.vram_words, 0x80000u);
    // Mask x 3 (24 texels), offset x 1: u keeps bits outside the mask and takes 8 inside.
    uint32_t window = 3 | (1u << 10);
    ASSERT_TRUE(hd_texture_build_query(v.data(), 0, 0, 0, box, window, q));
    // Mapping only the two ends of the box would not be enough: 40 stays 40, while 39 inside the
    // box becomes 47.
    EXPECT_EQ(q.u_min, 8);
    EXPECT_EQ(q.u_max, 47);  // 39 -> (39 & ~24) | 8 = 47, the largest mapped value
    // Texels 0 to 7 move up to 8 to 15 and the others stay, so the lower bound rises to 8.
    int narrow[4] = {0, 0, 15, 0};
    ASSERT_TRUE(hd_texture_build_query(v.data(), 0, 0, 0, narrow, 1 | (1u << 10), q));  // mask 8, offset 8
    EXPECT_EQ(q.u_min, 8);
    EXPECT_EQ(q.u_max, 15);
    // In turn: past 255, below zero, and the end before the start in u and then in v.
    int bad[][4] = {{0, 0, 256, 0}, {-1, 0, 3, 0}, {5, 0, 4, 0}, {0, 5, 0, 4}};
    for (auto& b : bad) EXPECT_FALSE(hd_texture_build_query(v.data(), 0, 0, 0, b, 0, q));
    EXPECT_FALSE(hd_texture_build_query(v.data(), 3 << 7, 0, 0, box, 0, q));
    EXPECT_FALSE(hd_texture_build_query(nullptr, 0, 0, 0, box, 0, q));
    EXPECT_FALSE(hd_texture_build_query(v.data(), 0, 0, 0, nullptr, 0, q));
}

}  // namespace
