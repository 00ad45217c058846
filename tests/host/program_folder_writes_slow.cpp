// The real program in a program folder as a user has it (karvo, its BIOS,
// the demo disc and the bundled mods) meeting the folder's writes: a second
// start with unchanged mods leaves state.toml alone; the same folder made
// read-only, or on a full disk, still plays the demo with the card of the
// demo's user-data folder beside it (titles/<title>/user) and names each
// write it cannot make with the system's reason; a folder read-only from the
// first start keeps the title's data in the user's data folder instead; a
// memory card kept elsewhere through a link stays a link and its target gets
// the saves; temporaries that interrupted writes left are gone after the
// next start. Read-only and full folders are real mounts in a private mount
// namespace (unshare), which also holds for root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/program_copy.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The boot counter the demo keeps in its save on the card in slot 1.
int counter_on_card(const fs::path& card) {
    const Bytes b = bytes_of(card);
    if (b.size() != 131072 || std::string(reinterpret_cast<const char*>(b.data()) + 66 * 128, 4) != "KRVO")
        return -1;
    const uint8_t* d = b.data() + 66 * 128 + 4;
    return d[0] | d[1] << 8 | d[2] << 16 | d[3] << 24;
}

// Every file and folder under `dir` with its size and modification time.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        out.push_back(fs::relative(e.path(), dir).string() + " " + std::to_string(st.st_size) + " " +
                      std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
    }
    std::sort(out.begin(), out.end());
    return out;
}

pid_t dead_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) _exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

struct Boot {
    std::vector<std::string> tty, err;
    platform::ExitStatus status;
    bool shown = false;  // the demo drew its first frame
    std::string err_text() const {
        std::string s;
        for (const std::string& l : err) s += l + "\n";
        return s;
    }
    size_t count(const std::string& line) const { return size_t(std::count(err.begin(), err.end(), line)); }
};

// The user's folder as the program would see it at each start.
class ProgramFolder : public ::testing::Test {
protected:
    karvo_test::TempDir dir;
    fs::path prog;

    // The demo's user-data folder beside the program, and the one in the
    // user's data folder (HOME is the test's folder).
    fs::path user() const {
        return karvo_test::title_user_folder(prog / "titles", prog / "demo" / "demo.cue");
    }
    fs::path home_user() const {
        return karvo_test::title_user_folder(dir / ".local/share/karvo/titles", prog / "demo" / "demo.cue");
    }

    void SetUp() override {
        if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
        prog = dir / "prog";
        fs::create_directories(prog);
        karvo_test::copy_program(prog);
        karvo_test::copy_demo_disc(prog);
        fs::copy(karvo_test::binary_dir() / "mods", prog / "mods", fs::copy_options::recursive);
    }

    // Starts the demo (with `mount` a shell line run first, in a mount
    // namespace of the program's own), waits for its first frame, then stops
    // it the way Ctrl+C does.
    Boot boot(const std::string& mount = {}, const std::vector<std::string>& extra = {}) {
        const fs::path program = prog / "karvo";
        std::vector<std::string> run = {program.string(), "--headless", "--no-launcher", "--disc",
                                        (prog / "demo" / "demo.cue").string()};
        run.insert(run.end(), extra.begin(), extra.end());
        platform::SpawnOptions o;
        if (mount.empty()) {
            o.argv = run;
        } else {
            std::string line = "set -e; mount --make-rprivate /; " + mount + "; exec";
            for (const std::string& a : run) line += " '" + a + "'";
            // Root needs no user namespace; anyone else maps to root in one.
            o.argv = {"unshare", ::geteuid() == 0 ? "-m" : "-rm", "sh", "-c", line};
        }
        o.working_dir = dir.path();
        o.stdout_mode = platform::StdioMode::Pipe;
        o.stderr_mode = platform::StdioMode::Pipe;
        o.extra_env = {"PSX_HEADLESS",     "PSX_NO_LAUNCHER",       "PSX_EXIT_HALT",
                       "APPIMAGE",         "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                       "KARVO_TITLES_DIR", "XDG_DATA_HOME",         "HOME=" + dir.path().string()};
        Boot b;
        platform::Process p;
        std::string error;
        if (!p.start(o, &error)) {
            ADD_FAILURE() << error;
            return b;
        }
        std::string line;
        platform::OutputStream stream;
        while (p.read_line(line, &stream, 60000) == platform::Process::ReadResult::Line) {
            if (stream == platform::OutputStream::Stderr) b.err.push_back(line);
            if (line.rfind("tty: ", 0) == 0) b.tty.push_back(line.substr(5));
            if (line == "tty: demo: first frame shown") {
                b.shown = true;
                break;
            }
        }
        p.kill_group(SIGINT);
        b.status = p.wait(20000, [&](platform::OutputStream st, std::string_view l) {
            if (st == platform::OutputStream::Stderr) b.err.emplace_back(l);
        });
        return b;
    }

    // Whether this machine lets the test give the program a private mount.
    static bool can_mount() {
        platform::ExitStatus st;
        platform::SpawnOptions o;
        o.argv = {"unshare", ::geteuid() == 0 ? "-m" : "-rm", "sh", "-c",
                  "mount --make-rprivate / && mount -t tmpfs tmpfs /mnt"};
        o.stdout_mode = platform::StdioMode::Null;
        o.stderr_mode = platform::StdioMode::Null;
        return platform::run_process(o, 20000, st, nullptr, nullptr) && st.exited && st.exit_code == 0;
    }

    std::string read_only() const {
        return "mount --bind '" + prog.string() + "' '" + prog.string() + "'; mount -o remount,bind,ro '" +
               prog.string() + "'";
    }
};

TEST_F(ProgramFolder, unchanged_mods_leave_state_toml_alone_and_a_read_only_folder_still_plays) {
    const Boot first = boot();
    ASSERT_TRUE(first.shown) << first.err_text();
    const fs::path state = prog / "mods" / "state.toml";
    ASSERT_TRUE(fs::is_regular_file(state)) << "the bundled texture pack's folder is recorded";
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, state.c_str(), past, 0), 0);
    struct stat before {};
    ASSERT_EQ(::stat(state.c_str(), &before), 0);

    const Boot second = boot();
    ASSERT_TRUE(second.shown) << second.err_text();
    struct stat after {};
    ASSERT_EQ(::stat(state.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << "a second start rewrote state.toml";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(counter_on_card(user() / "card1.mcd"), 2);

    if (!can_mount()) GTEST_SKIP() << "no private mount on this machine";
    const std::vector<std::string> files = listing(prog);
    const Bytes card = bytes_of(user() / "card1.mcd");
    const Boot ro = boot(read_only());
    ASSERT_TRUE(ro.shown) << ro.err_text();
    EXPECT_TRUE(ro.status.exited && ro.status.exit_code == 0) << ro.status.describe() << "\n"
                                                              << ro.err_text();
    // The game loaded the card (2) and counted this boot; only the save failed.
    EXPECT_NE(std::find(ro.tty.begin(), ro.tty.end(), "demo: memory card counter = 3"), ro.tty.end());
    const std::string card_line = "karvo: memory card 1: cannot create a temporary file for " +
                                  (user() / "card1.mcd").string() + ": " + std::strerror(EROFS);
    EXPECT_GE(ro.count(card_line), 1u) << ro.err_text();
    EXPECT_LE(ro.count(card_line), 2u) << "once while playing, once more at exit\n" << ro.err_text();
    EXPECT_EQ(bytes_of(user() / "card1.mcd"), card);
    EXPECT_EQ(listing(prog), files) << "nothing in the folder changed";
    EXPECT_FALSE(fs::exists(home_user())) << "the title did not start over in the user's data folder";
}

TEST_F(ProgramFolder, a_read_only_folder_never_started_before_still_plays) {
    if (!can_mount()) GTEST_SKIP() << "no private mount on this machine";
    const std::vector<std::string> files = listing(prog);
    const Boot ro = boot(read_only());
    ASSERT_TRUE(ro.shown) << ro.err_text();
    EXPECT_TRUE(ro.status.exited && ro.status.exit_code == 0) << ro.status.describe() << "\n"
                                                              << ro.err_text();
    // Nothing of the title is beside the program yet: its data goes to the
    // user's data folder, where the demo makes its card and counts the boot.
    EXPECT_NE(std::find(ro.tty.begin(), ro.tty.end(), "demo: memory card counter = 1"), ro.tty.end())
        << ro.err_text();
    EXPECT_EQ(counter_on_card(home_user() / "card1.mcd"), 1);
    EXPECT_EQ(listing(prog), files);
}

TEST_F(ProgramFolder, a_full_disk_still_plays_and_keeps_the_saved_card) {
    const Boot first = boot();
    ASSERT_TRUE(first.shown) << first.err_text();
    const fs::path card = user() / "card1.mcd";
    ASSERT_EQ(counter_on_card(card), 1);
    if (!can_mount()) GTEST_SKIP() << "no private mount on this machine";
    // The folder moves onto a small file system that is then filled up.
    const fs::path staged = dir / "staged";
    fs::rename(prog, staged);
    fs::create_directories(prog);
    uintmax_t size = 0;
    for (const auto& e : fs::recursive_directory_iterator(staged))
        if (e.is_regular_file()) size += e.file_size();
    const std::string mount = "mount -t tmpfs -o size=" + std::to_string(size / 1024 + 4096) + "k tmpfs '" +
                              prog.string() + "'; cp -a '" + staged.string() + "/.' '" + prog.string() +
                              "/'; dd if=/dev/zero of='" + prog.string() +
                              "/filler' bs=64k 2>/dev/null || true";
    const Boot full = boot(mount);
    ASSERT_TRUE(full.shown) << full.err_text();
    EXPECT_TRUE(full.status.exited && full.status.exit_code == 0) << full.status.describe() << "\n"
                                                                  << full.err_text();
    EXPECT_NE(std::find(full.tty.begin(), full.tty.end(), "demo: memory card counter = 2"), full.tty.end());
    EXPECT_GE(
        full.count("karvo: memory card 1: cannot write " + card.string() + ": " + std::strerror(ENOSPC)), 1u)
        << full.err_text();
    EXPECT_FALSE(fs::exists(home_user())) << "the title did not start over in the user's data folder";
}

TEST_F(ProgramFolder, a_card_kept_elsewhere_through_a_link_stays_a_link_and_gets_the_saves) {
    fs::create_directories(dir / "cards");
    fs::create_directories(dir / "synced");
    fs::create_symlink("../synced/card1.mcd", dir / "cards" / "card1.mcd");  // dangling: a new card
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        const Boot b = boot({}, {"--memcard-dir", (dir / "cards").string()});
        ASSERT_TRUE(b.shown) << b.err_text();
        EXPECT_NE(std::find(b.tty.begin(), b.tty.end(), "demo: memory card counter = " + std::to_string(n)),
                  b.tty.end());
        EXPECT_TRUE(fs::is_symlink(dir / "cards" / "card1.mcd"));
        EXPECT_EQ(fs::read_symlink(dir / "cards" / "card1.mcd"), "../synced/card1.mcd");
        EXPECT_EQ(counter_on_card(dir / "synced" / "card1.mcd"), n);
    }
    std::vector<std::string> synced;
    for (const auto& e : fs::directory_iterator(dir / "synced"))
        synced.push_back(e.path().filename().string());
    EXPECT_EQ(synced, std::vector<std::string>{"card1.mcd"}) << "no temporary left beside the target";
}

TEST_F(ProgramFolder, temporaries_that_interrupted_writes_left_are_gone_after_the_next_start) {
    const Boot first = boot();
    ASSERT_TRUE(first.shown) << first.err_text();
    const std::string dead = std::to_string(dead_pid());
    const std::vector<fs::path> stale = {
        user() / ("card1.mcd." + dead + ".4.tmp"),
        user() / ("card2.mcd." + dead + ".0.tmp"),
        user() / ("settings.toml." + dead + ".2.tmp"),
        user() / "mods" / ("state.toml." + dead + ".tmp"),
        user() / "mods" / ("state.toml." + dead + ".1.tmp"),
    };
    const std::vector<fs::path> kept = {
        user() / ("notes.txt." + dead + ".0.tmp"),  // no file of this program
        prog / ("card1.mcd." + dead + ".0.tmp"),    // not beside the card
        prog / "demo" / ("card1.mcd." + dead + ".0.tmp"),
        user() / ("card1.mcd.backup." + dead + ".tmp"),
    };
    for (const fs::path& p : stale) std::ofstream(p) << "partial";
    for (const fs::path& p : kept) std::ofstream(p) << "keep";
    for (const fs::path& p : stale) ASSERT_TRUE(fs::exists(p)) << p;
    const Bytes card = bytes_of(user() / "card1.mcd");

    const Boot second = boot();
    ASSERT_TRUE(second.shown) << second.err_text();
    for (const fs::path& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
    for (const fs::path& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_EQ(counter_on_card(user() / "card1.mcd"), 2);
    EXPECT_NE(bytes_of(user() / "card1.mcd"), card);
}

}  // namespace
