// platform/fs: whole-file reads, atomic replacement (and what it leaves when
// it fails), canonical paths and the executable's folder.
#include "platform/fs.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_paths.h"

namespace fs = std::filesystem;
using karvo_test::TempDir;

namespace {

// A failed read is recorded with its sentence but does not stop the test: the caller still gets
// whatever is in s and its own comparison runs too.
std::string slurp(const fs::path& p) {
    std::string s, err;
    EXPECT_TRUE(platform::read_text_file(p, s, &err)) << err;
    return s;
}

// Lists the bare names of every entry in dir. A directory iterator gives no fixed order, so the
// names are sorted before a test compares them with a literal list. An entry left behind by a
// write shows up as an extra name.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(Fs, read_file_returns_every_byte) {
    TempDir d;
    // The length is given because a plain char pointer would end at the NUL after 'a'. The five
    // bytes are a, NUL, b, newline and c, so the whole payload is 200005 bytes.
    std::string payload("a\0b\nc", 5);
    payload += std::string(200000, 'x');
    std::string err;
    ASSERT_TRUE(platform::write_file_atomic(d / "f.bin", payload, &err)) << err;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(platform::read_file(d / "f.bin", bytes, &err)) << err;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), payload);
}

TEST(Fs, read_of_missing_file_is_one_sentence_naming_the_path) {
    TempDir d;
    std::string s, err;
    EXPECT_FALSE(platform::read_text_file(d / "missing", s, &err));
    EXPECT_EQ(err, "cannot open " + (d / "missing").string() + ": No such file or directory");
    std::vector<uint8_t> b;
    // A folder exists, so the sentence says "cannot read" where a missing path gives "cannot
    // open".
    EXPECT_FALSE(platform::read_file(d.path(), b, &err));
    EXPECT_EQ(err, "cannot read " + d.path().string() + ": Is a directory");
}

TEST(Fs, atomic_write_replaces_and_leaves_no_temporary) {
    TempDir d;
    std::string err;
    ASSERT_TRUE(platform::write_file_atomic(d / "t.txt", std::string_view("old"), &err)) << err;
    ASSERT_TRUE(platform::write_file_atomic(d / "t.txt", std::string_view("new contents"), &err)) << err;
    EXPECT_EQ(slurp(d / "t.txt"), "new contents");
    // The form with a length of 0 must still replace the file: the earlier contents give way to an
    // empty file, not to a skipped write.
    ASSERT_TRUE(platform::write_file_atomic(d / "t.txt", "", 0, &err)) << err;
    EXPECT_EQ(slurp(d / "t.txt"), "");
    EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"t.txt"});
}

TEST(Fs, atomic_write_onto_a_directory_fails_and_leaves_it) {
    TempDir d;
    fs::create_directory(d / "dir");
    // The unnamed stream is destroyed at the end of the statement, so "keep" is on disk before the
    // write is tried. It also makes the folder non-empty.
    std::ofstream(d / "dir" / "inside") << "keep";
    std::string err;
    EXPECT_FALSE(platform::write_file_atomic(d / "dir", std::string_view("x"), &err));
    // Just the path is looked for, which leaves the wording of the reason free.
    EXPECT_NE(err.find((d / "dir").string()), std::string::npos) << err;
    EXPECT_TRUE(fs::is_directory(d / "dir"));
    EXPECT_EQ(slurp(d / "dir" / "inside"), "keep");
    EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"dir"});
}

TEST(Fs, atomic_write_into_missing_folder_fails_with_sentence) {
    TempDir d;
    std::string err;
    EXPECT_FALSE(platform::write_file_atomic(d / "no" / "f", std::string_view("x"), &err));
    EXPECT_NE(err.find("No such file or directory"), std::string::npos) << err;
}

// The folder is made read-only. Root ignores permissions, so when the test
// runs as root the write happens in a child that drops to "nobody" first.
TEST(Fs, atomic_write_in_unwritable_folder_keeps_old_content) {
    TempDir d;
    fs::path folder = d / "ro";
    fs::create_directory(folder);
    std::string err;
    // This has to happen while the folder is still writable. The modes set next let any user reach
    // the folder and write to t.txt itself, so only the folder's 0555 stands in the way of a
    // replacement.
    ASSERT_TRUE(platform::write_file_atomic(folder / "t.txt", std::string_view("old"), &err)) << err;
    ::chmod(d.path().c_str(), 0755);
    ::chmod((folder / "t.txt").c_str(), 0666);
    ::chmod(folder.c_str(), 0555);

    // The outcome is a number because it may run in a forked child, where a failed EXPECT would
    // never reach the parent's results. The exit status carries it across.
    auto attempt = [&]() -> int {  // 0 = refused with a sentence as expected
        std::string e;
        bool ok = platform::write_file_atomic(folder / "t.txt", std::string_view("new"), &e);
        if (ok) return 1;
        if (e.find("Permission denied") == std::string::npos) return 2;
        return 0;
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(attempt(), 0);
    } else {
        // Dropping root cannot be undone, so it is confined to a child and the test process keeps
        // its rights.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The group goes first: once setuid has given up root, setgid to another group would
            // be refused.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
            // _exit skips exit handlers and the flushing of stdio buffers copied from the parent,
            // so no test output appears twice.
            _exit(attempt());
        }
        int st = 0;
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 0) << "1 = write succeeded, 2 = wrong sentence, 3 = cannot drop root";
    }
    // The folder is still 0555 here, which is enough to read and list it. Write permission comes
    // back afterwards because removing t.txt needs it.
    EXPECT_EQ(slurp(folder / "t.txt"), "old");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"t.txt"});
    ::chmod(folder.c_str(), 0755);
}

TEST(Fs, canonical_path_resolves_symlinks_and_dot_dot) {
    TempDir d;
    fs::path real_root;
    std::string err;
    // The temporary folder may itself lie behind a symlink, so the expected paths are built on its
    // resolved form and not on d.path().
    ASSERT_TRUE(platform::canonical_path(d.path(), real_root, &err)) << err;
    fs::create_directories(d / "a" / "b");
    std::ofstream(d / "a" / "b" / "f") << "x";
    fs::create_directory_symlink(d / "a" / "b", d / "link");
    fs::create_symlink("../a/b/f", d / "a" / "rel");  // relative link, resolved from a/

    struct Case {
        fs::path in;
        fs::path want;
    };
    // In the third case link leads to a/b, ".." goes up to a, and b leads down to a/b again.
    // Cancelling "link/.." as text would give b directly under the root, which does not exist.
    const Case cases[] = {
        {d / "link" / "f", real_root / "a" / "b" / "f"},
        {d / "a" / "b" / ".." / "b" / "." / "f", real_root / "a" / "b" / "f"},
        {d / "link" / ".." / "b", real_root / "a" / "b"},  // ".." after a link leaves the link's target
        {d / "a" / "rel", real_root / "a" / "b" / "f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.string());
        fs::path out;
        ASSERT_TRUE(platform::canonical_path(c.in, out, &err)) << err;
        EXPECT_EQ(out, c.want);
    }
    fs::path out;
    EXPECT_FALSE(platform::canonical_path(d / "nope", out, &err));
    EXPECT_EQ(err, "cannot resolve " + (d / "nope").string() + ": No such file or directory");
}

TEST(Fs, executable_dir_is_the_test_binary_folder) {
    fs::path exe = platform::executable_path();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(exe.is_absolute());
    // This ties the test to the binary's name: building it into another executable makes it fail.
    EXPECT_EQ(exe.filename(), "test_platform");
    EXPECT_EQ(platform::executable_dir(), exe.parent_path());
    // equivalent() compares the files behind the two paths, so a different spelling of the build
    // folder still matches.
    EXPECT_TRUE(fs::equivalent(platform::executable_dir(), karvo_test::binary_dir() / "tests"));
}
