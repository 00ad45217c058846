// platform/fs atomic replacement as the user's files meet it: writes
// through symbolic links (the link stays, its target gets the bytes, the
// temporary lies beside the target), a file left alone when it already holds
// the bytes, a read-only and a full folder (a private mount in a child
// process), and the removal of temporaries that interrupted writes left.
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/test_paths.h"

namespace fs = std::filesystem;
using karvo_test::TempDir;

namespace {

std::string slurp(const fs::path& p) {
    std::string s, err;
    EXPECT_TRUE(platform::read_text_file(p, s, &err)) << err;
    return s;
}

void put(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

// A process id that no process has: a child that has already been reaped.
pid_t dead_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) _exit(0);
    int st = 0;
    ::waitpid(pid, &st, 0);
    return pid;
}

// Runs `body` in a child with a mount namespace of its own, where `folder` is
// first made `how` ("ro": a read-only bind of itself; "full:<bytes>": a tmpfs
// of that size). The child's exit code is the result: 0 pass, 77 when this
// machine cannot give the child a private mount.
int in_private_mount(const fs::path& folder, const std::string& how, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) return 77;
    if (pid == 0) {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWNS) != 0) {
            // Without privilege, a user namespace gives the mount right.
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(77);
            auto put_map = [](const char* file, const std::string& text) {
                const int fd = ::open(file, O_WRONLY);
                const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
                if (fd >= 0) ::close(fd);
                return ok;
            };
            put_map("/proc/self/setgroups", "deny");
            if (!put_map("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
                !put_map("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n"))
                _exit(77);
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
        if (how == "ro") {
            if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(77);
            if (::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                _exit(77);
        } else {
            const std::string opts = "size=" + how.substr(5);
            if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, opts.c_str()) != 0) _exit(77);
        }
        _exit(body());
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 100;
}

}  // namespace

TEST(FsAtomic, a_write_through_a_link_replaces_its_target_and_keeps_the_link) {
    TempDir d;
    fs::create_directories(d / "synced");
    fs::create_directories(d / "cards");
    struct Case {
        const char* name;
        fs::path link;
        std::string link_text;  // what the link holds
        fs::path target;        // the file that must receive the bytes
        bool second_link;       // the link points at another link
    } cases[] = {
        {"absolute", d / "cards" / "a.mcd", (d / "synced" / "a.mcd").string(), d / "synced" / "a.mcd", false},
        {"relative", d / "cards" / "r.mcd", "../synced/r.mcd", d / "synced" / "r.mcd", false},
        {"a chain of two", d / "cards" / "c.mcd", "c2.mcd", d / "synced" / "c.mcd", true},
        {"dangling: the target is made", d / "cards" / "n.mcd", "../synced/new.mcd", d / "synced" / "new.mcd",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.second_link) fs::create_symlink(c.target, d / "cards" / "c2.mcd");
        if (std::string(c.name).rfind("dangling", 0) != 0) put(c.target, "old save");
        fs::create_symlink(c.link_text, c.link);
        std::string err;
        ASSERT_TRUE(platform::write_file_atomic(c.link, std::string_view("new save"), &err)) << err;
        EXPECT_TRUE(fs::is_symlink(c.link));
        EXPECT_EQ(fs::read_symlink(c.link).string(), c.link_text);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.target)));
        EXPECT_EQ(slurp(c.target), "new save");
        EXPECT_EQ(slurp(c.link), "new save");
    }
    // No temporary is left in either folder.
    for (const fs::path& dir : {d / "synced", d / "cards"})
        for (const std::string& n : names_in(dir)) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;

    // The streaming form lands in the same file.
    platform::AtomicWrite w;
    std::string err;
    ASSERT_TRUE(platform::atomic_write_begin(d / "cards" / "r.mcd", w, &err)) << err;
    EXPECT_EQ(w.target, d / "cards" / ".." / "synced" / "r.mcd");
    EXPECT_EQ(w.temp.parent_path(), w.target.parent_path());
    ASSERT_EQ(::write(w.fd, "streamed", 8), 8);
    ASSERT_TRUE(platform::atomic_write_commit(w, &err)) << err;
    EXPECT_EQ(slurp(d / "synced" / "r.mcd"), "streamed");
    EXPECT_TRUE(fs::is_symlink(d / "cards" / "r.mcd"));
}

TEST(FsAtomic, a_link_loop_is_refused_with_a_sentence_and_nothing_is_written) {
    TempDir d;
    fs::create_symlink("b", d / "a");
    fs::create_symlink("a", d / "b");
    std::string err;
    EXPECT_FALSE(platform::write_file_atomic(d / "a", std::string_view("x"), &err));
    EXPECT_EQ(err, "cannot follow the links of " + (d / "a").string() + ": " + std::strerror(ELOOP));
    EXPECT_EQ(names_in(d.path()), (std::vector<std::string>{"a", "b"}));
}

TEST(FsAtomic, a_replaced_file_keeps_its_permissions_and_an_abandoned_write_leaves_nothing) {
    TempDir d;
    put(d / "card1.mcd", "old");
    ::chmod((d / "card1.mcd").c_str(), 0600);
    std::string err;
    ASSERT_TRUE(platform::write_file_atomic(d / "card1.mcd", std::string_view("new"), &err)) << err;
    EXPECT_EQ(stat_of(d / "card1.mcd").st_mode & 07777, 0600u);

    platform::AtomicWrite w;
    ASSERT_TRUE(platform::atomic_write_begin(d / "card1.mcd", w, &err)) << err;
    ASSERT_EQ(::write(w.fd, "half", 4), 4);
    platform::atomic_write_abandon(w);
    EXPECT_EQ(slurp(d / "card1.mcd"), "new");
    EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"card1.mcd"});
}

TEST(FsAtomic, an_unchanged_file_is_not_written_again) {
    TempDir d;
    const fs::path f = d / "state.toml";
    put(f, "format_version = 2\n");
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), past, 0), 0);
    const struct stat before = stat_of(f);

    struct Case {
        const char* name;
        std::string text;
        bool written;
    } cases[] = {
        {"same bytes", "format_version = 2\n", false},
        {"one byte more", "format_version = 2\n\n", true},
        {"shorter", "format_version = 2", true},
        {"back to the first", "format_version = 2\n", true},
        {"and again the same", "format_version = 2\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool written = !c.written;
        std::string err;
        ASSERT_TRUE(platform::write_file_if_changed(f, c.text, &err, &written)) << err;
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(slurp(f), c.text);
        if (std::string(c.name) == "same bytes") {
            const struct stat after = stat_of(f);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        }
    }
    // A missing file is written.
    bool written = false;
    std::string err;
    ASSERT_TRUE(platform::write_file_if_changed(d / "new.toml", std::string_view(""), &err, &written)) << err;
    EXPECT_TRUE(written);
    EXPECT_TRUE(fs::is_regular_file(d / "new.toml"));
}

// A read-only mount refuses even root, so the check is real as any user.
TEST(FsAtomic, a_read_only_folder_keeps_the_file_and_names_it_with_the_reason) {
    TempDir d;
    const fs::path folder = d / "program";
    fs::create_directories(folder);
    put(folder / "real.mcd", "old");
    fs::create_symlink("real.mcd", folder / "card1.mcd");
    const int rc = in_private_mount(folder, "ro", [&] {
        std::string err;
        // Unchanged: nothing to write, so no error.
        if (!platform::write_file_if_changed(folder / "card1.mcd", std::string_view("old"), &err)) return 1;
        if (platform::write_file_atomic(folder / "card1.mcd", std::string_view("new"), &err)) return 2;
        const std::string want = "cannot create a temporary file for " + (folder / "real.mcd").string() +
                                 ": " + std::strerror(EROFS);
        return err == want ? 0 : 3;
    });
    if (rc == 77) GTEST_SKIP() << "no private mount on this machine";
    EXPECT_EQ(rc, 0) << "1 = unchanged write failed, 2 = write succeeded, 3 = wrong sentence";
    EXPECT_EQ(slurp(folder / "real.mcd"), "old");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"card1.mcd", "real.mcd"}));
}

TEST(FsAtomic, a_full_folder_keeps_the_old_file_and_leaves_no_temporary) {
    TempDir d;
    const fs::path folder = d / "full";
    fs::create_directories(folder);
    const int rc = in_private_mount(folder, "full:64k", [&] {
        std::string err;
        if (!platform::write_file_atomic(folder / "settings.toml", std::string(1000, 'o'), &err)) return 1;
        // Fill what is left, then try to replace the file with a larger one.
        {
            std::ofstream fill(folder / "filler", std::ios::binary);
            const std::string block(4096, 'f');
            for (int i = 0; i < 64 && fill; ++i) fill << block;
        }
        if (platform::write_file_atomic(folder / "settings.toml", std::string(32768, 'n'), &err)) return 2;
        const std::string want =
            "cannot write " + (folder / "settings.toml").string() + ": " + std::strerror(ENOSPC);
        if (err != want) return 3;
        std::string now;
        if (!platform::read_text_file(folder / "settings.toml", now, &err) || now != std::string(1000, 'o'))
            return 4;
        for (auto& e : fs::directory_iterator(folder))
            if (e.path().filename() != "settings.toml" && e.path().filename() != "filler") return 5;
        return 0;
    });
    if (rc == 77) GTEST_SKIP() << "no private mount on this machine";
    EXPECT_EQ(rc, 0)
        << "1 = first write failed, 2 = write succeeded, 3 = wrong sentence, 4 = old file changed, "
           "5 = a temporary was left";
}

TEST(FsAtomic, stale_temporaries_of_the_files_are_removed_and_nothing_else) {
    TempDir d;
    fs::create_directories(d / "cards");
    fs::create_directories(d / "synced");
    fs::create_directories(d / "other");
    put(d / "cards" / "card1.mcd", "card");
    put(d / "synced" / "real2.mcd", "card");
    fs::create_symlink("../synced/real2.mcd", d / "cards" / "card2.mcd");

    const std::string dead = std::to_string(dead_pid());
    const std::string me = std::to_string(::getpid());
    // A live process of another program, and a live copy of this one.
    const pid_t other = ::fork();
    if (other == 0) {
        ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    const pid_t twin = ::fork();
    if (twin == 0) {
        ::pause();
        _exit(0);
    }
    usleep(100000);  // the first one has become sleep

    struct Case {
        fs::path file;
        bool removed;
        bool folder = false;  // planted as a folder, not a file
        bool link = false;    // planted as a symbolic link
    } cases[] = {
        {d / "cards" / ("card1.mcd." + dead + ".3.tmp"), true},
        {d / "cards" / ("card1.mcd." + dead + ".tmp"), true},  // the older form
        {d / "cards" / ("card1.mcd." + std::to_string(other) + ".0.tmp"), true},
        {d / "synced" / ("real2.mcd." + dead + ".7.tmp"), true},  // beside the link's target
        {d / "cards" / ("card2.mcd." + dead + ".1.tmp"), true},   // beside the link itself
        {d / "cards" / ("card1.mcd." + me + ".0.tmp"), false},    // this process: a write in progress
        {d / "cards" / ("card1.mcd." + std::to_string(twin) + ".0.tmp"), false},
        {d / "cards" / ("card1.mcd." + dead + ".4.tmp"), false, true},
        {d / "cards" / ("card1.mcd." + dead + ".5.tmp"), false, false, true},
        {d / "cards" / ("card3.mcd." + dead + ".1.tmp"), false},  // not one of the files
        {d / "other" / ("card1.mcd." + dead + ".1.tmp"), false},  // not beside the file
        {d / "cards" / ("card1.mcd.x.1.tmp"), false},
        {d / "cards" / ("card1.mcd." + dead + ".1.tmpx"), false},
        {d / "cards" / ("card1.mcd." + dead + ".1.2.tmp"), false},
        {d / "cards" / ("card1.mcd." + dead + "..tmp"), false},
        {d / "cards" / ("card1.mcd.0.1.tmp"), false},
        {d / "cards" / ("card1.mcd" + dead + ".1.tmp"), false},
        {d / "cards" / ("xcard1.mcd." + dead + ".1.tmp"), false},
    };
    for (const Case& c : cases) {
        if (c.folder)
            fs::create_directory(c.file);
        else if (c.link)
            fs::create_symlink("card1.mcd", c.file);
        else
            put(c.file, "partial");
    }
    const size_t removed = platform::remove_stale_temporaries(
        std::vector<fs::path>{d / "cards" / "card1.mcd", d / "cards" / "card2.mcd"});
    ::kill(other, SIGKILL);
    ::kill(twin, SIGKILL);
    ::waitpid(other, nullptr, 0);
    ::waitpid(twin, nullptr, 0);

    size_t want = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        want += c.removed;
        std::error_code ec;
        EXPECT_EQ(!fs::exists(fs::symlink_status(c.file, ec)), c.removed);
    }
    EXPECT_EQ(removed, want);
    EXPECT_EQ(slurp(d / "cards" / "card1.mcd"), "card");
    EXPECT_EQ(slurp(d / "synced" / "real2.mcd"), "card");
    EXPECT_TRUE(fs::is_symlink(d / "cards" / "card2.mcd"));
}
