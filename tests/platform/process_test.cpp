// platform/process: argv passed verbatim, output lines pulled or called back,
// exit codes and signals, timeouts that kill the whole process group, the
// child's environment and folder, and PATH look-ups.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <time.h>

#include "support/test_paths.h"

using platform::ExitStatus;
using platform::OutputStream;
using platform::Process;
using platform::SpawnOptions;
using platform::StdioMode;

namespace {

// The monotonic clock does not jump when the system time is set, so differences are true
// durations. For example, 2 s and 345678901 ns give 2345.
int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Runs a command to its end, or for at most 5 seconds, and returns its lines in the order the
// callback got them, whichever stream they came from. Each view is copied into a string because
// the lines outlive the callback.
std::vector<std::string> run_lines(const SpawnOptions& o, ExitStatus* st = nullptr) {
    Process p;
    std::string err;
    EXPECT_TRUE(p.start(o, &err)) << err;
    std::vector<std::string> lines;
    ExitStatus s = p.wait(5000, [&](OutputStream, std::string_view l) { lines.emplace_back(l); });
    if (st) *st = s;
    return lines;
}

}  // namespace

TEST(Process, stdout_lines_and_exit_code_are_reported) {
    SpawnOptions o;
    // "three" has no newline: an unfinished last line must still be delivered when the output
    // ends.
    o.argv = {"/bin/sh", "-c", "echo one; echo two; printf 'three'; exit 3"};
    ExitStatus st;
    EXPECT_EQ(run_lines(o, &st), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_TRUE(st.exited);
    EXPECT_EQ(st.exit_code, 3);
    EXPECT_FALSE(st.timed_out);
    EXPECT_EQ(st.describe(), "exited with code 3");
}

TEST(Process, argv_with_spaces_and_quotes_is_passed_verbatim) {
    // A shell would split, expand or run most of these, and the empty one would vanish if the
    // arguments were joined into one command line.
    const std::vector<std::string> args = {"two words", "it's", "\"quoted\"", "$HOME",
                                           "a\\b",      "*",    "",           "; ls"};
    SpawnOptions o;
    // printf repeats its format for each remaining argument, so every argument comes back on a
    // line of its own in brackets, and the empty one as "[]".
    o.argv = {"printf", "[%s]\\n"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    std::vector<std::string> want;
    for (const std::string& a : args) want.push_back("[" + a + "]");
    EXPECT_EQ(run_lines(o), want);
}

TEST(Process, lines_can_be_pulled_as_they_come) {
    SpawnOptions o;
    // The shell blocks in read after its first line, which gives the test a moment when the child
    // is alive but silent.
    o.argv = {"/bin/sh", "-c", "echo first; read x; echo got $x; echo err >&2"};
    o.stdin_mode = StdioMode::Pipe;
    o.stderr_mode = StdioMode::Pipe;
    Process p;
    std::string err;
    ASSERT_TRUE(p.start(o, &err)) << err;
    std::string line;
    OutputStream s;
    ASSERT_EQ(p.read_line(line, &s, 5000), Process::ReadResult::Line);
    EXPECT_EQ(line, "first");
    EXPECT_EQ(s, OutputStream::Stdout);
    // The child now waits for input: nothing more comes.
    EXPECT_EQ(p.read_line(line, &s, 50), Process::ReadResult::Timeout);
    // read removes only the "\n", so x holds "hello" with a trailing "\r" and the echoed line ends
    // in "\r\n" again.
    ASSERT_TRUE(p.write_stdin("hello\r\n", &err)) << err;
    p.close_stdin();
    std::vector<std::pair<OutputStream, std::string>> rest;
    while (p.read_line(line, &s, 5000) == Process::ReadResult::Line) rest.emplace_back(s, line);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0], std::make_pair(OutputStream::Stdout,
                                      std::string("got hello")));  // "\r\n" ends a line as "\n" does
    EXPECT_EQ(rest[1], std::make_pair(OutputStream::Stderr, std::string("err")));
    ExitStatus st = p.wait(5000);
    EXPECT_TRUE(st.exited);
    EXPECT_EQ(st.exit_code, 0);
}

TEST(Process, crlf_line_ends_are_stripped) {
    SpawnOptions o;
    // The empty line between b and c is kept as an empty string, not skipped.
    o.argv = {"printf", "a\\r\\nb\\n\\nc\\r\\n"};
    EXPECT_EQ(run_lines(o), (std::vector<std::string>{"a", "b", "", "c"}));
}

TEST(Process, timeout_kills_the_whole_process_group_quickly) {
    karvo_test::TempDir d;
    SpawnOptions o;
    // The shell starts a grandchild `sleep 100` and records its pid.
    o.argv = {"/bin/sh", "-c", "sleep 100 & echo $! > " + (d / "pid").string() + "; wait"};
    Process p;
    std::string err;
    ASSERT_TRUE(p.start(o, &err)) << err;
    int64_t t0 = now_ms();
    // The shell would wait 100 seconds for its sleep, so only the 200 ms limit can end this. The
    // bounds below allow 10 ms for rounding at the low end and almost 3 seconds for a busy machine
    // at the high end.
    ExitStatus st = p.wait(200);
    int64_t elapsed = now_ms() - t0;
    EXPECT_TRUE(st.timed_out);
    EXPECT_FALSE(st.exited);
    EXPECT_EQ(st.signal, SIGKILL);
    EXPECT_LT(elapsed, 3000);
    EXPECT_GE(elapsed, 190);
    // Stays 0 if the pid file cannot be read, which the next check catches before the number is
    // used.
    pid_t grandchild = 0;
    std::ifstream(d / "pid") >> grandchild;
    ASSERT_GT(grandchild, 0);
    // The grandchild was in the group and is gone (or a zombie being reaped by init).
    bool gone = false;
    // The grandchild is not a child of this process, so waitpid cannot watch it. Its /proc entry
    // is polled instead, up to 200 times 5 ms, about one second.
    for (int i = 0; i < 200 && !gone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string pidtxt, comm, state;
        // The first three fields are the pid, the command in parentheses and the state. Splitting
        // at spaces works because the name "sleep" has none. A failed read means the process is
        // gone.
        if (!(stat >> pidtxt >> comm >> state) || state == "Z")
            gone = true;
        else {
            timespec ts{0, 5000000};
            nanosleep(&ts, nullptr);
        }
    }
    EXPECT_TRUE(gone) << "sleep 100 (pid " << grandchild << ") survived the timeout";
}

TEST(Process, child_leads_its_own_process_group) {
    SpawnOptions o;
    // $$ is the shell's own pid. Where ps is missing or fails, the fifth field of its stat file
    // gives the process group instead.
    o.argv = {"/bin/sh", "-c", "ps -o pgid= -p $$ 2>/dev/null || cut -d' ' -f5 /proc/$$/stat"};
    Process p;
    std::string err;
    ASSERT_TRUE(p.start(o, &err)) << err;
    std::string line;
    ASSERT_EQ(p.read_line(line, nullptr, 5000), Process::ReadResult::Line);
    // stoi skips the spaces ps may pad with. A group id equal to the pid means that the child is
    // the group's leader.
    EXPECT_EQ(std::stoi(line), p.pid());
    p.wait(5000);
}

TEST(Process, death_by_signal_is_reported) {
    SpawnOptions o;
    o.argv = {"/bin/sh", "-c", "kill -TERM $$"};
    ExitStatus st;
    run_lines(o, &st);
    EXPECT_FALSE(st.exited);
    EXPECT_EQ(st.signal, SIGTERM);
    EXPECT_FALSE(st.timed_out);
    // Searching for a part of the sentence leaves the rest of its wording free; SIGTERM is 15.
    EXPECT_NE(st.describe().find("killed by signal 15"), std::string::npos) << st.describe();
}

TEST(Process, environment_and_working_folder_apply) {
    karvo_test::TempDir d;
    // Set in the parent first, so that "unset" in the child proves a removal and not just a
    // variable that never existed.
    setenv("KARVO_TEST_PROC_REMOVED", "still here", 1);
    SpawnOptions o;
    // The form with "-unset" prints that word only when the variable is not set at all; an empty
    // value would print an empty line.
    o.argv = {"/bin/sh", "-c",
              "pwd; echo \"$KARVO_TEST_PROC_ADDED\"; echo \"${KARVO_TEST_PROC_REMOVED-unset}\""};
    o.working_dir = d.path();
    // An entry with "=" sets a variable and a bare name removes it. Only the first "=" separates,
    // so the added value is "a b=c".
    o.extra_env = {"KARVO_TEST_PROC_ADDED=a b=c", "KARVO_TEST_PROC_REMOVED"};
    // The folder may be reached through a symlink, so the expected line uses its resolved path.
    std::filesystem::path real = std::filesystem::canonical(d.path());
    EXPECT_EQ(run_lines(o), (std::vector<std::string>{real.string(), "a b=c", "unset"}));
    unsetenv("KARVO_TEST_PROC_REMOVED");
}

TEST(Process, stderr_can_merge_into_stdout_and_streams_can_be_null) {
    SpawnOptions o;
    o.argv = {"/bin/sh", "-c", "echo out; echo err >&2; cat"};
    // Both streams share one pipe, so the lines arrive in the order they were written.
    o.stderr_mode = StdioMode::ToStdout;
    o.stdin_mode = StdioMode::Null;  // cat sees end of input at once
    EXPECT_EQ(run_lines(o), (std::vector<std::string>{"out", "err"}));

    // stderr still follows stdout, so neither line comes back, yet the exit must be reported.
    o.stdout_mode = StdioMode::Null;
    ExitStatus st;
    EXPECT_TRUE(run_lines(o, &st).empty());
    EXPECT_TRUE(st.exited);
}

TEST(Process, unstartable_programs_are_refused_with_a_sentence) {
    karvo_test::TempDir d;
    // A file created this way has no execute bits, so the "#!" line does not make it runnable.
    std::ofstream(d / "not-exec") << "#!/bin/sh\n";
    struct Case {
        std::vector<std::string> argv;
        std::filesystem::path dir;
        const char* needle;
    };
    // In turn: no argv at all, a bare name looked up on PATH, a path to a file without execute
    // permission, and a good program with a bad working folder.
    const Case cases[] = {
        {{}, {}, "without a program name"},
        {{"karvo-no-such-program-xyz"}, {}, "cannot find karvo-no-such-program-xyz on PATH"},
        {{(d / "not-exec").string()}, {}, "is not an executable file"},
        {{"/bin/true"}, d / "missing-folder", "is not a folder"},
    };
    for (const Case& c : cases) {
        SpawnOptions o;
        o.argv = c.argv;
        o.working_dir = c.dir;
        Process p;
        std::string err;
        EXPECT_FALSE(p.start(o, &err));
        EXPECT_NE(err.find(c.needle), std::string::npos) << err;
        EXPECT_FALSE(p.started());
    }
}

TEST(Process, run_process_collects_output) {
    SpawnOptions o;
    o.argv = {"/bin/echo", "hello world"};
    ExitStatus st;
    std::string out, err;
    ASSERT_TRUE(platform::run_process(o, 5000, st, &out, &err)) << err;
    // The collected text keeps its newline, unlike the lines handed to a callback.
    EXPECT_EQ(out, "hello world\n");
    EXPECT_TRUE(st.exited);
    EXPECT_EQ(st.exit_code, 0);
}

TEST(Process, destroying_a_running_process_kills_it) {
    // Declared outside the block because it is needed after the Process is destroyed.
    pid_t pid;
    {
        SpawnOptions o;
        o.argv = {"sleep", "100"};
        Process p;
        ASSERT_TRUE(p.start(o, nullptr));
        pid = p.pid();
    }
    // Signal 0 only asks whether the pid exists. A killed child that nobody has waited for would
    // still answer, so the destructor has to reap it as well.
    EXPECT_NE(::kill(pid, 0), 0);  // reaped: the pid no longer exists
}

TEST(Process, find_program_returns_an_absolute_path) {
    std::filesystem::path p;
    std::string err;
    ASSERT_TRUE(platform::find_program("sh", p, &err)) << err;
    EXPECT_TRUE(p.is_absolute());
    EXPECT_EQ(p.filename(), "sh");
    // A name with a slash is not searched for and comes back as given, even where /bin/sh is a
    // symlink.
    ASSERT_TRUE(platform::find_program("/bin/sh", p, &err)) << err;
    EXPECT_EQ(p, "/bin/sh");
    EXPECT_FALSE(platform::find_program("karvo-no-such-program-xyz", p, &err));
    EXPECT_EQ(err, "cannot find karvo-no-such-program-xyz on PATH");
    EXPECT_FALSE(platform::find_program("", p, &err));
}

TEST(Process, no_descriptors_leak_from_starts_and_failures) {
    // The iterator's own descriptor on the folder is counted too, but equally in both counts, so
    // it cancels out.
    auto count_fds = [] {
        int n = 0;
        for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
            (void)e;
            ++n;
        }
        return n;
    };
    const int before = count_fds();
    // Each round covers a start that succeeds and one that is refused. Both Process objects are
    // gone by the end of the round, so their pipes must be closed by the final count.
    for (int i = 0; i < 5; ++i) {
        SpawnOptions o;
        o.argv = {"/bin/sh", "-c", "echo x; echo y >&2"};
        o.stdin_mode = StdioMode::Pipe;
        o.stderr_mode = StdioMode::Pipe;
        run_lines(o);
        o.argv = {"karvo-no-such-program-xyz"};
        Process p;
        EXPECT_FALSE(p.start(o, nullptr));
    }
    EXPECT_EQ(count_fds(), before);
}

// The children an ending program takes with it: those started here, as
// their group, until reaped, and any other child of this process (one a
// library forked itself); nothing else.
TEST(Process, live_children_are_those_started_and_not_reaped_and_other_own_children) {
    auto has = [](const std::vector<pid_t>& v, pid_t p) { return std::find(v.begin(), v.end(), p) != v.end(); };
    SpawnOptions grouped;
    grouped.argv = {"sleep", "30"};
    grouped.stdout_mode = StdioMode::Null;
    SpawnOptions lone = grouped;
    // Without a group of its own the child stays in the test's group, so it has to be listed by
    // its plain pid. A negative number, as kill() takes it, stands for a whole group.
    lone.own_process_group = false;
    Process a, b;
    ASSERT_TRUE(a.start(grouped, nullptr));
    ASSERT_TRUE(b.start(lone, nullptr));
    const pid_t forked = ::fork();
    if (forked == 0) {
        ::pause();
        // If pause ever returned, the child would otherwise carry on as a second copy of the test
        // run.
        _exit(0);
    }
    ASSERT_GT(forked, 0);
    std::vector<pid_t> live = platform::live_children();
    EXPECT_TRUE(has(live, -a.pid()));  // the group
    EXPECT_TRUE(has(live, b.pid()));
    EXPECT_TRUE(has(live, forked));
    // If the list held this process or its parent, the SIGTERM sent below would hit the test run
    // itself.
    EXPECT_FALSE(has(live, ::getpid()));
    EXPECT_FALSE(has(live, ::getppid()));

    platform::kill_live_children(SIGTERM);
    int st = 0;
    // No Process object owns this child, so the test reaps it by hand. Until then it would remain
    // a child of this process, even though dead.
    EXPECT_EQ(::waitpid(forked, &st, 0), forked);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM);
    EXPECT_EQ(a.wait(5000).signal, SIGTERM);
    EXPECT_EQ(b.wait(5000).signal, SIGTERM);
    live = platform::live_children();
    EXPECT_FALSE(has(live, -a.pid()));  // reaped: no longer a target
    EXPECT_FALSE(has(live, b.pid()));
    EXPECT_FALSE(has(live, forked));
}
