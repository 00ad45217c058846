// Paths beside the executable: absolute rules, upward search, existing-path
// lookup and the sidecar files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "host/runtime_paths.h"
#include "host_bios_fixture.h"
#include "support/disc_fixture.h"

namespace fs = std::filesystem;

namespace {
// Checks how path text becomes a host path and how that path is kept in a sidecar file. The tests
// lay out directories and files around the fixture's `root` and `exe()`, where `exe()` lies below
// `root`, then compare results with full paths. An empty `fs::path` is the shared answer for
// nothing found or nothing stored. The sidecar tests go through the disk: text is written and read
// back as a path, or a path is written and the raw text examined.
class RuntimePaths : public host_test::HostFixture {};
}  // namespace

TEST_F(RuntimePaths, absolute_means_a_leading_slash) {
    // The first character decides: a second slash changes nothing, a drive letter does not count,
    // and an empty string is relative.
    struct Case {
        const char* p;
        bool abs;
    } cases[] = {{"/a/b", true}, {"//server/share", true}, {"a/b", false}, {"C:\\x", false}, {"", false}};
    for (const auto& c : cases) EXPECT_EQ(KarvoV4::host_path_is_absolute(c.p), c.abs) << c.p;
}

TEST_F(RuntimePaths, upward_search_and_existing_paths) {
    fs::create_directories(root / "top/assets");
    fs::create_directories(exe() / "deep/er");
    // The climb passes `exe()` and stops at `root`; the result is the directory that holds `top`,
    // not `top` itself.
    EXPECT_EQ(find_upward(exe() / "deep/er", "top"), root.path());
    EXPECT_EQ(find_upward(exe(), "no-such-thing-anywhere-xyz"), fs::path());
    // `top/assets` does not lie under `exe()`, so it is found through an ancestor and joined to
    // it.
    EXPECT_EQ(resolve_existing_runtime_path("top/assets", nullptr), root.path() / "top/assets");
    EXPECT_EQ(resolve_existing_runtime_path("deep", nullptr), exe() / "deep");
    EXPECT_EQ(resolve_existing_runtime_path("/no/such/abs/path", nullptr), fs::path());
    EXPECT_EQ(resolve_existing_runtime_path(nullptr, nullptr), fs::path());
    EXPECT_EQ(anchor_on_exe_dir(nullptr, ""), fs::path());
    // This test never creates `a/b`: anchoring joins the parts without asking whether the target
    // exists.
    EXPECT_EQ(anchor_on_exe_dir(nullptr, "a/b"), exe() / "a/b");
}

TEST_F(RuntimePaths, sidecar_files) {
    // The first line alone counts, without its CR and LF. The named discs are never created, so
    // reading a sidecar does not depend on its target.
    struct Case {
        const char* content;
        fs::path want;
    } cases[] = {
        {"games/x.cue\r\n", exe() / "games/x.cue"},
        {"first.cue\nsecond.cue\n", exe() / "first.cue"},
        {"/abs/disc.cue\n", "/abs/disc.cue"},
        {"\r\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        karvo_test::write_text(exe() / "disc.cfg", c.content);
        EXPECT_EQ(read_cached_path(nullptr, "disc.cfg"), c.want) << c.content;
    }
    fs::remove(exe() / "bios.cfg");
    EXPECT_EQ(read_cached_path(nullptr, "bios.cfg"), fs::path());
    struct W {
        fs::path p;
        const char* stored;
    } writes[] = {
        {exe() / "bios/a.bin", "bios/a.bin\n"}, {root / "sibling/a.bin", ""}, {"rel/a.bin", "rel/a.bin\n"}};
    for (const auto& w : writes) {
        write_cached_path(nullptr, "bios.cfg", w.p);
        std::ifstream in(exe() / "bios.cfg");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An empty `stored` stands for the full path plus a newline: a file outside `exe()` is
        // kept absolute.
        EXPECT_EQ(text, *w.stored ? std::string(w.stored) : w.p.string() + "\n");
    }
    EXPECT_FALSE(fs::exists(exe() / "bios.cfg.tmp"));
}

// Saving the same choice again rewrites nothing: a side file that already
// names the path, in either form (the launcher writes absolute ones, the
// game relative ones), keeps its inode and time.
TEST_F(RuntimePaths, a_sidecar_that_names_the_same_path_is_not_rewritten) {
    const std::string abs = (exe() / "demo/demo.cue").string();
    struct Case {
        const char* what;
        std::string before;
        fs::path write;
        std::string after;  // the file's text when the write is done
        bool replaced;
    } cases[] = {
        {"same text", "demo/demo.cue\n", exe() / "demo/demo.cue", "demo/demo.cue\n", false},
        {"the absolute form", abs + "\n", exe() / "demo/demo.cue", abs + "\n", false},
        {"the relative form asked", abs + "\n", "demo/demo.cue", abs + "\n", false},
        {"a roster whose first disc it is", "demo/demo.cue\ndemo/two.cue\n", exe() / "demo/demo.cue",
         "demo/demo.cue\ndemo/two.cue\n", false},
        {"none, again", "\n", fs::path(), "\n", false},
        {"another disc", "old.cue\n", exe() / "demo/demo.cue", "demo/demo.cue\n", true},
    };
    const fs::path cfg = exe() / "disc.cfg";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(cfg);
        karvo_test::write_text(cfg, c.before);
        struct stat was {};
        ASSERT_EQ(::stat(cfg.c_str(), &was), 0);
        write_cached_path(nullptr, "disc.cfg", c.write);
        struct stat now {};
        ASSERT_EQ(::stat(cfg.c_str(), &now), 0);
        std::ifstream in(cfg);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), c.after);
        // Both are needed: a file swapped in by rename has another inode, while one written in
        // place keeps its inode but gets a new time.
        const bool same = now.st_ino == was.st_ino && now.st_mtim.tv_sec == was.st_mtim.tv_sec &&
                          now.st_mtim.tv_nsec == was.st_mtim.tv_nsec;
        EXPECT_EQ(!same, c.replaced);
    }
}
