// Folder links: the URL text rules for Windows and POSIX forms, the folder
// check with its sentences, and the opener that only ever sees checked
// folders.
#include "launcher/screens/directory_links.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

// Follows a folder through three functions: one turns path text into a file URL, one checks the
// folder and gives either that URL or a sentence, and one hands the URL of a checked folder to an
// opener. The later tests build their expected URLs with the first function, so a fault in the
// text rules shows up in them too. The opener is a setting for the whole process, so the test that
// replaces it puts null back at the end.
TEST(DirectoryLinks, path_urls_follow_the_text_rules) {
    struct Case {
        const char* folder;
        const char* want;
    } cases[] = {
        {"C:\\Games\\My Mods", "file:///C:/Games/My%20Mods"},
        {"C:\\Games\\My Mods\\", "file:///C:/Games/My%20Mods/"},
        {"\\\\server\\share\\dir", "file://server/share/dir"},
        {"//server/share/dir", "file://server/share/dir"},
        {"/srv/x", "file:///srv/x"},
        {"/opt/caf\xc3\xa9", "file:///opt/caf%C3%A9"},
        {"/a/./b/../c", "file:///a/c"},
        {"/a b/#?%&+", "file:///a%20b/%23%3F%25%26%2B"},
        {"C:/x:y", "file:///C:/x%3Ay"},
        {"a:b", "file:///a%3Ab"},
        {"", "file:///"},
    };
    // These folders need not exist. The colon of a drive stays when a slash or backslash follows,
    // while others are encoded: "C:/x:y" ends in "C:/x%3Ay" and "a:b" in "a%3Ab".
    for (const Case& c : cases) EXPECT_EQ(launcher_directory_path_url(c.folder), c.want) << c.folder;
}

TEST(DirectoryLinks, only_an_existing_directory_gives_a_url) {
    karvo_test::TempDir dir;
    fs::create_directories(dir / "caf\xc3\xa9 mods");
    fs::create_directories(dir / "back\\slash");
    std::ofstream(dir / "file.txt") << "x";
    // The expected URLs start from the absolute form, so they hold even if the temporary folder is
    // given as a relative path.
    const std::string base = launcher_directory_path_url(fs::absolute(dir.path()));
    struct Case {
        std::string folder;
        bool ok;
        std::string url_or_error;
    } cases[] = {
        {(dir / "caf\xc3\xa9 mods").string(), true, base + "/caf%C3%A9%20mods"},
        // A real name keeps its backslash: encoded, not turned into a separator.
        {(dir / "back\\slash").string(), true, base + "/back%5Cslash"},
        {(dir / "caf\xc3\xa9 mods" / ".." / "caf\xc3\xa9 mods").string(), true, base + "/caf%C3%A9%20mods"},
        {(dir / "missing").string(), false, "The selected folder does not exist."},
        {(dir / "file.txt").string(), false, "The selected folder does not exist."},
        {(dir / "file.txt" / "below").string(), false, "The selected folder does not exist."},
        {"", false, "No folder selected."},
    };
    for (const Case& c : cases) {
        // Both strings start with old text, so the call must fill one and also empty the other.
        std::string url = "stale", error = "stale";
        EXPECT_EQ(launcher_directory_url(c.folder.c_str(), url, error), c.ok) << c.folder;
        EXPECT_EQ(c.ok ? url : error, c.url_or_error) << c.folder;
        EXPECT_EQ(c.ok ? error : url, "") << c.folder;
    }
    std::string url = "stale", error;
    // A null folder is answered like an empty one.
    EXPECT_FALSE(launcher_directory_url(nullptr, url, error));
    EXPECT_EQ(url, "");
    EXPECT_EQ(error, "No folder selected.");
}

TEST(DirectoryLinks, a_relative_folder_is_taken_from_the_working_folder) {
    karvo_test::TempDir dir;
    fs::create_directories(dir / "rel");
    // The path is relative to the current folder of the process, so the expected URL holds as long
    // as that folder does not change before the call.
    const fs::path rel = fs::relative(dir / "rel", fs::current_path());
    std::string url, error;
    ASSERT_TRUE(launcher_directory_url(rel.string().c_str(), url, error)) << error;
    EXPECT_EQ(url, launcher_directory_path_url(fs::absolute(dir / "rel")));
}

TEST(DirectoryLinks, text_that_is_not_utf8_is_an_invalid_path) {
    std::string url = "stale", error;
    // In order: a byte that UTF-8 never uses, an overlong form of '/', an encoded surrogate
    // (U+D800), and a three-byte character cut after two.
    for (const char* bad : {"/tmp/\xff", "/tmp/\xc0\xaf", "/tmp/\xed\xa0\x80", "/tmp/\xe2\x82"}) {
        EXPECT_FALSE(launcher_directory_url(bad, url, error));
        EXPECT_EQ(url, "");
        // rfind with position 0 matches at the start only; the wording after the prefix is left
        // open.
        EXPECT_EQ(error.rfind("Invalid folder path: ", 0), 0u) << error;
    }
}

TEST(DirectoryLinks, a_folder_whose_status_cannot_be_read_gives_the_system_message) {
    std::string url = "stale", error;
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    karvo_test::TempDir dir;
    fs::create_directories(dir / "locked" / "inner");
    // Without search permission on the parent, the status of `inner` cannot be read, which is a
    // different answer from "does not exist".
    ASSERT_EQ(chmod((dir / "locked").c_str(), 0), 0);
    EXPECT_FALSE(launcher_directory_url((dir / "locked" / "inner").c_str(), url, error));
    // The permission returns before the checks, so the temporary folder can be removed whatever
    // they find.
    chmod((dir / "locked").c_str(), 0755);
    EXPECT_EQ(error, std::make_error_code(std::errc::permission_denied).message());
    EXPECT_EQ(url, "");
}

// Filled by an opener that captures nothing and so needs a global to record into.
std::vector<std::string> g_urls;

TEST(DirectoryLinks, the_opener_sees_only_checked_folders_and_its_failure_is_reported) {
    karvo_test::TempDir dir;
    g_urls.clear();
    launcher_set_url_opener([](const char* url, std::string&) {
        g_urls.push_back(url);
        return true;
    });
    std::string error;
    EXPECT_TRUE(launcher_open_directory(dir.path().c_str(), error));
    EXPECT_FALSE(launcher_open_directory((dir / "gone").c_str(), error));
    EXPECT_EQ(error, "The selected folder does not exist.");
    // Exactly one URL after two calls: the missing folder never reached the opener.
    EXPECT_EQ(g_urls, (std::vector<std::string>{launcher_directory_path_url(fs::absolute(dir.path()))}));

    launcher_set_url_opener([](const char*, std::string& e) {
        e = "No file browser is installed.";
        return false;
    });
    EXPECT_FALSE(launcher_open_directory(dir.path().c_str(), error));
    // The opener's own sentence comes through unchanged.
    EXPECT_EQ(error, "No file browser is installed.");
    launcher_set_url_opener(nullptr);
}

}  // namespace
