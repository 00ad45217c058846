// Every test program's temporary files live in one folder of its own that goes
// when the process ends, however much of it the tests forgot: a run of the
// suite must leave nothing in $TMPDIR. A forked child that exits normally
// must leave the parent's folders alone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "support/test_bios.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

enum class End { Return, Exit, QuickExit };

struct Case {
    const char* name;
    End end;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"returns_from_main", End::Return},
    {"calls_exit", End::Exit},
    {"calls_quick_exit", End::QuickExit},
};

constexpr const char* kChildSwitch = "KARVO_SCRATCH_CHILD";

void made(const fs::path& p) { std::printf("made: %s\n", p.c_str()); }

// The child process: leaves files everywhere tests put them, prints each
// path, and ends as the case says.
// A fixture that never deletes its folder; held here so the leak checker
// does not count it.
karvo_test::TempDir* g_forgotten = nullptr;

void leave_files_and_end(End end) {
    auto* forgotten = g_forgotten = new karvo_test::TempDir;
    std::ofstream(*forgotten / "card1.mcd") << "card";
    made(forgotten->path());
    static karvo_test::TempDir kept;  // a static one, gone only with static destructors
    made(kept.path());
    const std::string gtest_file = ::testing::TempDir() + "leftover.txt";
    std::ofstream(gtest_file) << "left";
    made(gtest_file);
    made(test_blank_bios_file());
    std::ofstream("psx_crash.txt") << "crash";
    made(fs::current_path() / "psx_crash.txt");

    // A program the test starts makes its own temporary folder.
    platform::SpawnOptions o;
    o.argv = {"/bin/sh", "-c", "mktemp -d"};
    o.stdout_mode = platform::StdioMode::Pipe;
    platform::ExitStatus st;
    std::string out, why;
    ASSERT_TRUE(platform::run_process(o, 10000, st, &out, &why)) << why;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    ASSERT_TRUE(st.exited && st.exit_code == 0 && !out.empty()) << st.describe();
    made(out);

    // A forked child that makes a folder of its own and exits normally runs
    // the exit handlers and static destructors: the parent's folders stay.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        made((new karvo_test::TempDir)->path());
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fs::exists(forgotten->path() / "card1.mcd")) << "the child removed the parent's folder";
    EXPECT_TRUE(fs::exists(kept.path())) << "the child removed the parent's static folder";
    EXPECT_TRUE(fs::exists(test_blank_bios_file())) << "the child removed the parent's work folder";
    EXPECT_TRUE(fs::exists("psx_crash.txt")) << "the child removed the working folder";

    std::fflush(stdout);
    const int code = ::testing::Test::HasFailure() ? 1 : 0;
    if (end == End::Exit) std::exit(code);
    if (end == End::QuickExit) std::quick_exit(code);
}

class ScratchFolder : public ::testing::TestWithParam<Case> {};

TEST_P(ScratchFolder, is_gone_with_all_it_holds_when_the_process) {
    if (std::getenv(kChildSwitch)) {
        leave_files_and_end(GetParam().end);
        return;
    }
    karvo_test::TempDir tmp;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    platform::SpawnOptions o;
    o.argv = {platform::executable_path().string(),
              std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()};
    o.extra_env = {std::string(kChildSwitch) + "=1", "TMPDIR=" + tmp.path().string()};
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::ToStdout;
    platform::ExitStatus st;
    std::string out, why;
    ASSERT_TRUE(platform::run_process(o, 60000, st, &out, &why)) << why;
    EXPECT_TRUE(st.exited && st.exit_code == 0) << st.describe() << "\n" << out;

    std::vector<std::string> paths;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("made: ", 0) == 0) paths.push_back(line.substr(6));
    EXPECT_EQ(paths.size(), 7u) << out;
    const std::string inside = tmp.path().string() + "/";
    for (const auto& p : paths) {
        EXPECT_EQ(p.rfind(inside, 0), 0u) << p << " was made outside $TMPDIR";
        EXPECT_FALSE(fs::exists(p)) << p << " was left behind";
    }
    std::string left;
    for (const auto& e : fs::directory_iterator(tmp.path())) left += e.path().string() + "\n";
    EXPECT_EQ(left, "") << "left in $TMPDIR";
}

INSTANTIATE_TEST_SUITE_P(Ends, ScratchFolder, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Tests that drop root in a child must reach their folder to be refused by
// it, not by the folders above it, as in /tmp.
TEST(ScratchFolderAccess, others_may_pass_through_to_the_temporary_folders) {
    const fs::path root = karvo_test::scratch_root();
    ASSERT_FALSE(root.empty());
    karvo_test::TempDir d;
    EXPECT_EQ(d.path().parent_path(), root / "tmp");
    for (const fs::path& p : {root, root / "tmp"}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        EXPECT_NE(st.st_mode & S_IXOTH, 0u) << p;
        EXPECT_EQ(st.st_mode & S_IWOTH, 0u) << p;
    }
}
