// Child processes (platform/process.h): the stand-in for CreateProcess with
// pipes and job objects. A child is started from an argv vector with
// posix_spawn (never through a shell), in its own process group so the whole
// job can be killed, with pipes, the parent's streams or /dev/null on its
// standard streams. Output comes line by line, pulled or through a callback.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform {

enum class StdioMode {
    Inherit,   // the parent's stream
    Null,      // /dev/null
    Pipe,      // a pipe to this process
    ToStdout,  // stderr only: the same destination as stdout (merged lines)
};

enum class OutputStream { Stdout, Stderr };

struct SpawnOptions {
    std::vector<std::string> argv;       // argv[0]: a path, or a name looked up on this process's PATH
    std::filesystem::path working_dir;   // empty = the parent's
    std::vector<std::string> extra_env;  // "NAME=value" adds or replaces; "NAME" alone removes
    StdioMode stdin_mode = StdioMode::Null;
    StdioMode stdout_mode = StdioMode::Pipe;
    StdioMode stderr_mode = StdioMode::Inherit;
    bool own_process_group = true;  // the child leads a new group (job semantics)
};

struct ExitStatus {
    bool exited = false;           // ended through exit(); exit_code is valid
    int exit_code = -1;            // 0..255 when exited
    int signal = 0;                // the signal that ended it, 0 = none
    bool timed_out = false;        // wait() ran out of time and killed the group
    std::string describe() const;  // "exited with code 3", "killed by signal 9 (Killed)", ...
};

class Process {
public:
    enum class ReadResult { Line, Timeout, End };
    using LineCallback = std::function<void(OutputStream, std::string_view)>;

    Process() = default;
    ~Process();  // a child still running is killed with its group and reaped
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts the child; false plus a sentence when it cannot be started
    // (program not found, not executable, bad working folder, ...).
    bool start(const SpawnOptions& options, std::string* error);
    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // Stdin pipe (stdin_mode == Pipe).
    bool write_stdin(std::string_view data, std::string* error);
    void close_stdin();

    // Pulls the next complete line (without its "\n" or "\r\n") from the
    // piped streams; a last unterminated line comes before End. timeout_ms < 0
    // waits without limit. End: every pipe has closed.
    ReadResult read_line(std::string& line, OutputStream* stream, int64_t timeout_ms);

    // Pulls the bytes that have arrived on the piped streams exactly as
    // written (stdout's first, no line splitting), for readers that keep
    // their own line rules. End: every pipe has closed and nothing is left.
    // Not to be mixed with read_line on the same child.
    ReadResult read_raw(std::string& data, int64_t timeout_ms);

    // Waits for the child to end, passing each output line to `on_line`
    // (lines not read so far included). timeout_ms < 0 waits without limit;
    // when the time runs out the whole process group is killed (SIGKILL) and
    // the status says timed_out.
    ExitStatus wait(int64_t timeout_ms, const LineCallback& on_line = {});

    // Sends `sig` to the child's group (or the child alone without a group).
    void kill_group(int sig);

private:
    struct Pipe {
        int fd = -1;      // read end, non-blocking; -1 once closed
        std::string buf;  // bytes not yet split into lines
    };
    // Reads what is ready from the pipes, waiting up to timeout_ms for
    // something; false when no pipe is open any more.
    bool pump(int64_t timeout_ms);
    // Pumps until `take` finds something (Line), every pipe has closed (End)
    // or the time runs out (Timeout).
    ReadResult pull(int64_t timeout_ms, const std::function<bool()>& take);
    bool take_line(std::string& line, OutputStream* stream, bool at_end);
    bool reap(bool block);
    void close_all();

    pid_t pid_ = -1;       // child pid; -1 = none
    bool group_ = false;   // the child leads its own group
    bool reaped_ = false;  // waitpid has collected it
    int raw_status_ = 0;   // waitpid status once reaped
    int pidfd_ = -1;       // readable when the child ends (-1: not available)
    int stdin_fd_ = -1;    // write end of the stdin pipe
    Pipe out_[2];          // stdout, stderr
};

// Runs a child to the end, collecting its piped stdout (and stderr when
// merged) into `output`. False only when it could not be started.
bool run_process(const SpawnOptions& options, int64_t timeout_ms, ExitStatus& status, std::string* output,
                 std::string* error);

// The children a program that ends at once takes with it (its dialogs and
// jobs): every child started here and not yet reaped, as -pid when it leads
// its own group, and every other process whose parent this process is.
std::vector<pid_t> live_children();
// Sends `sig` to each of them.
void kill_live_children(int sig);

// The absolute path of `name` found on PATH (or `name` itself when it holds a
// '/'); the file must be a regular executable file.
bool find_program(std::string_view name, std::filesystem::path& out, std::string* error);

}  // namespace platform
