// Child processes (platform/process.h) over posix_spawn, pipes and process
// groups.
//
// Design notes:
// - Every descriptor this module opens is O_CLOEXEC; the child gets only the
//   ends that posix_spawn's file actions dup2 onto 0, 1 and 2.
// - The child starts with default signal dispositions and an empty mask, and
//   in a group of its own (its pid is the group id), so kill(-pid) ends the job.
// - A pidfd (when the kernel has pidfd_open) lets one poll() wait for output
//   and for the child's end together; without it the wait polls every 10 ms.
// - After the child ends, output still in flight is drained for a short grace
//   period; a grandchild holding the pipe open does not keep wait() going.
#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Starts a program, moves its output through per-stream buffers and reports how it ended. start()
// resolves the program, wires the pipes and spawns; from then on pump() is where output pipes are
// read, filling the buffers that take_line() and read_raw() empty. wait() combines pumping, line
// delivery and reap(), and turns the raw wait status into an ExitStatus. A mutex-guarded list
// shared by all Process objects records children from spawn until reap, which lets
// kill_live_children() signal them without access to the objects. Start comes first; input,
// reading and waiting follow, and the destructor kills and reaps a child that was never waited
// for.
extern char** environ;

namespace platform {
namespace {

constexpr int64_t kDrainGraceMs = 200;  // output drained after the child ended

// Children started and not yet reaped, so an ending program can take them
// with it (a dialog left on screen after its program went is a leak).
std::mutex s_live_mutex;
std::vector<pid_t> s_live;  // group leaders as -pid, lone children as pid

void live_add(pid_t target) {
    std::lock_guard<std::mutex> lock(s_live_mutex);
    s_live.push_back(target);
}

void live_remove(pid_t target) {
    std::lock_guard<std::mutex> lock(s_live_mutex);
    s_live.erase(std::remove(s_live.begin(), s_live.end(), target), s_live.end());
}

// Milliseconds on the monotonic clock, so setting the wall clock cannot stretch or shorten a
// deadline. 12 s and 345678901 ns give 12000 + 345 = 12345; the value is useful for differences,
// not as a date.
int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
        return int(fd);
    }
#endif
    (void)pid;
    // Reached when the system headers lack the call and also when the kernel refuses it. start()
    // does not treat -1 as a failure.
    return -1;
}

// stat follows links, so a link to a program passes. The regular-file test is needed because a
// folder usually carries the execute bit too and would pass access() alone.
bool is_executable_file(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// Copies this process's environment and applies the extra entries in order, so the last one for a
// name wins. "FOO=1" replaces FOO, a bare "FOO" removes it, and "=x" has an empty name and is
// skipped.
std::vector<std::string> build_env(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    for (const std::string& x : extra) {
        size_t eq = x.find('=');
        std::string name = x.substr(0, eq);
        if (name.empty()) continue;
        // The "=" belongs to the compared key: "FOO=" matches "FOO=1" but leaves "FOOBAR=1" alone.
        std::string key = name + "=";
        std::erase_if(env, [&](const std::string& s) { return s.compare(0, key.size(), key) == 0; });
        if (eq != std::string::npos) env.push_back(x);
    }
    return env;
}

// Ties what start() needs only up to the spawn to its scope, so its return paths share one
// clean-up. The parent's own pipe ends are deliberately not kept here, since they must outlive
// start().
struct SpawnResources {
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    bool fa_ok = false, attr_ok = false;
    // Eight slots are ample: each of the three standard streams adds at most one pipe end, and
    // /dev/null is opened once and shared. keep() does no bounds check, so further callers must
    // count against this size.
    int fds[8];  // pipe ends and /dev/null, closed in the destructor unless released
    int nfds = 0;
    ~SpawnResources() {
        if (fa_ok) posix_spawn_file_actions_destroy(&fa);
        if (attr_ok) posix_spawnattr_destroy(&attr);
        for (int i = 0; i < nfds; ++i)
            if (fds[i] >= 0) ::close(fds[i]);
    }
    // Stores the descriptor even when it is -1 from a failed open; the destructor skips negative
    // entries, and the caller tests the returned value.
    int keep(int fd) { return fds[nfds++] = fd; }
};

}  // namespace

std::string ExitStatus::describe() const {
    std::string s;
    if (exited)
        s = "exited with code " + std::to_string(exit_code);
    else if (signal)
        s = "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    else
        s = "did not end";
    // Appended to whichever ending was found, because a timed-out child still has one: signal 9
    // with the flag set reads "killed by signal 9 (Killed) after running out of time".
    if (timed_out) s += " after running out of time";
    return s;
}

bool find_program(std::string_view name, std::filesystem::path& out, std::string* error) {
    std::string n(name);
    if (n.empty()) {
        if (error) *error = "cannot find a program with an empty name";
        return false;
    }
    // A name with a slash is taken as a path and never searched for on PATH, as a shell does.
    if (n.find('/') != std::string::npos) {
        if (!is_executable_file(n)) {
            if (error) *error = "cannot run " + n + ": it is not an executable file";
            return false;
        }
        // The result is made absolute because the child changes to its working folder before the
        // program is executed; a relative path would then be looked up from there.
        // lexically_normal tidies the text without resolving links.
        out = std::filesystem::absolute(n).lexically_normal();
        return true;
    }
    // This is the parent's PATH. A PATH given in extra_env reaches the child but has no influence
    // on which program is found here.
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // An empty PATH entry means the current folder: "/usr/bin::/opt" tries /usr/bin, then ".",
        // then /opt.
        if (dir.empty()) dir = ".";
        std::string cand = dir + "/" + n;
        if (is_executable_file(cand)) {
            out = std::filesystem::absolute(cand).lexically_normal();
            return true;
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (error) *error = "cannot find " + n + " on PATH";
    return false;
}

// The kill must come before the blocking reap, or destruction would last as long as the child
// does. Reaping also leaves no zombie and takes the child off the live list.
Process::~Process() {
    if (pid_ > 0 && !reaped_) {
        kill_group(SIGKILL);
        reap(true);
    }
    close_all();
}

void Process::close_all() {
    for (Pipe& p : out_) {
        if (p.fd >= 0) ::close(p.fd);
        p.fd = -1;
    }
    close_stdin();
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
}

// Checks the options before acquiring anything, then builds the spawn's file actions and
// attributes, and sets the members only after the spawn succeeded. A failed start therefore leaves
// the object without a child. pid_ keeps its value after the child is reaped, so a second start on
// the same object is refused.
bool Process::start(const SpawnOptions& o, std::string* error) {
    if (pid_ > 0) {
        if (error) *error = "cannot start a process: this Process already runs one";
        return false;
    }
    if (o.argv.empty()) {
        if (error) *error = "cannot start a process without a program name";
        return false;
    }
    if (o.stdin_mode == StdioMode::ToStdout || o.stdout_mode == StdioMode::ToStdout) {
        if (error) *error = "cannot start " + o.argv[0] + ": only stderr can be merged into stdout";
        return false;
    }
    std::filesystem::path prog;
    if (!find_program(o.argv[0], prog, error)) return false;
    // Checked up front so that a bad folder gets its own sentence; otherwise the failure would
    // come out of posix_spawn as a bare error number naming the program.
    if (!o.working_dir.empty()) {
        struct stat st {};
        if (::stat(o.working_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (error)
                *error = "cannot start " + o.argv[0] + ": working folder " + o.working_dir.string() +
                         " is not a folder";
            return false;
        }
    }

    SpawnResources r;
    if (posix_spawn_file_actions_init(&r.fa) != 0 || posix_spawnattr_init(&r.attr) != 0) {
        if (error) *error = "cannot start " + o.argv[0] + ": out of memory";
        return false;
    }
    r.fa_ok = r.attr_ok = true;

    int parent_in = -1, parent_out[2] = {-1, -1};
    int null_fd = -1;
    // Opens /dev/null on first use and hands the same descriptor to later streams. It is opened
    // for reading and writing because it may serve as input and as output.
    auto need_null = [&]() -> int {
        if (null_fd < 0) null_fd = r.keep(::open("/dev/null", O_RDWR | O_CLOEXEC));
        return null_fd;
    };
    auto fail_errno = [&](const char* what) {
        if (error) *error = "cannot start " + o.argv[0] + ": " + what + ": " + std::strerror(errno);
        return false;
    };

    // stdin
    if (o.stdin_mode == StdioMode::Pipe) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return fail_errno("cannot make a pipe");
        r.keep(p[0]);
        parent_in = p[1];
        // dup2 leaves close-on-exec off on the copy, so descriptor 0 survives into the program
        // while the original pipe end closes at exec.
        posix_spawn_file_actions_adddup2(&r.fa, p[0], 0);
    } else if (o.stdin_mode == StdioMode::Null) {
        if (need_null() < 0) return fail_errno("cannot open /dev/null");
        posix_spawn_file_actions_adddup2(&r.fa, null_fd, 0);
    }
    // stdout, stderr
    const StdioMode modes[2] = {o.stdout_mode, o.stderr_mode};
    // Index 0 is stdout and 1 is stderr, here and in out_, so 1 + i is the child's descriptor
    // number. File actions run in the order they are added, hence stdout is set up before stderr
    // can be merged into it.
    for (int i = 0; i < 2; ++i) {
        if (modes[i] == StdioMode::Pipe) {
            int p[2];
            if (::pipe2(p, O_CLOEXEC) != 0) {
                if (parent_in >= 0) ::close(parent_in);
                if (parent_out[0] >= 0) ::close(parent_out[0]);
                return fail_errno("cannot make a pipe");
            }
            r.keep(p[1]);
            parent_out[i] = p[0];
            posix_spawn_file_actions_adddup2(&r.fa, p[1], 1 + i);
        } else if (modes[i] == StdioMode::Null) {
            if (need_null() < 0) return fail_errno("cannot open /dev/null");
            posix_spawn_file_actions_adddup2(&r.fa, null_fd, 1 + i);
        } else if (modes[i] == StdioMode::ToStdout) {
            posix_spawn_file_actions_adddup2(&r.fa, 1, 2);  // after stdout's own dup2
        }
    }
    if (!o.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&r.fa, o.working_dir.c_str());

    // The attribute values below take effect only for the flags set here. Resetting dispositions
    // matters because an ignored signal stays ignored across exec, and a blocked one stays
    // blocked.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t empty, all;
    sigemptyset(&empty);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&r.attr, &empty);
    posix_spawnattr_setsigdefault(&r.attr, &all);
    if (o.own_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 asks for a new group whose id is the child's own pid, which is what makes -pid a
        // valid target later.
        posix_spawnattr_setpgroup(&r.attr, 0);
    }
    posix_spawnattr_setflags(&r.attr, flags);

    std::vector<char*> argv;
    // The pointers refer to the strings in the options, and envp likewise to env, so both must
    // stay alive and unchanged until posix_spawn returns. argv[0] stays as the caller wrote it,
    // while the resolved path selects the file.
    for (const std::string& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env = build_env(o.extra_env);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, prog.c_str(), &r.fa, &r.attr, argv.data(), envp.data());
    // posix_spawn returns its error number instead of setting errno, so the text comes from rc.
    // The parent's ends are closed by hand because no member owns them yet.
    if (rc != 0) {
        if (parent_in >= 0) ::close(parent_in);
        for (int fd : parent_out)
            if (fd >= 0) ::close(fd);
        if (error) *error = "cannot start " + prog.string() + ": " + std::strerror(rc);
        return false;
    }
    pid_ = pid;
    group_ = o.own_process_group;
    reaped_ = false;
    // The sign chosen here must match the one reap() passes to live_remove(), or the entry would
    // stay on the list after the child is gone.
    live_add(group_ ? -pid : pid);
    raw_status_ = 0;
    stdin_fd_ = parent_in;
    for (int i = 0; i < 2; ++i) {
        out_[i].fd = parent_out[i];
        out_[i].buf.clear();
        // pump() reads until the pipe reports it is empty, which needs a non-blocking descriptor;
        // a blocking one would hang there. The child's end is a separate open description and
        // keeps its blocking behaviour.
        if (out_[i].fd >= 0) ::fcntl(out_[i].fd, F_SETFL, ::fcntl(out_[i].fd, F_GETFL) | O_NONBLOCK);
    }
    pidfd_ = open_pidfd(pid);
    return true;  // r's destructor closes the child's ends and /dev/null
}

// Writes all the bytes, or returns false after a possibly partial write. The input pipe stays
// blocking, so a full pipe holds the call until the child reads.
bool Process::write_stdin(std::string_view data, std::string* error) {
    if (stdin_fd_ < 0) {
        if (error) *error = "cannot write to the child's input: it has no input pipe";
        return false;
    }
    const char* p = data.data();
    size_t len = data.size();
    while (len > 0) {
        // MSG_NOSIGNAL does not apply to pipes; a closed reader gives EPIPE
        // only if SIGPIPE is ignored, so block it around the write.
        sigset_t pipe_set, old;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
        ssize_t n = ::write(stdin_fd_, p, len);
        // Saved at once, because the signal calls that follow may change errno.
        int err = errno;
        if (n < 0 && err == EPIPE) {
            timespec zero{0, 0};
            // The signal must be consumed while it is still blocked: restoring the mask first
            // would deliver it and could end the program. The zero timeout returns immediately
            // when none is pending, as when SIGPIPE is ignored.
            sigtimedwait(&pipe_set, nullptr, &zero);  // swallow the pending SIGPIPE
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (n < 0) {
            if (err == EINTR) continue;
            if (error) *error = std::string("cannot write to the child's input: ") + std::strerror(err);
            return false;
        }
        p += n;
        len -= size_t(n);
    }
    return true;
}

void Process::close_stdin() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
}

void Process::kill_group(int sig) {
    if (pid_ <= 0 || reaped_) {
        // The leader is gone, but members of its group may live on.
        if (pid_ > 0 && group_) ::kill(-pid_, sig);
        return;
    }
    if (group_) {
        // If the group cannot be signalled, control falls through to the child's own pid.
        if (::kill(-pid_, sig) == 0) return;
    }
    ::kill(pid_, sig);
}

// True once the child has ended, including on repeated calls; false when there is no child or,
// without blocking, while it still runs. After the first success the stored status is used and
// waitpid is not called again, since the pid may by then belong to another process.
bool Process::reap(bool block) {
    if (reaped_) return true;
    if (pid_ <= 0) return false;
    for (;;) {
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, block ? 0 : WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            raw_status_ = st;
            live_remove(group_ ? -pid_ : pid_);
            return true;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {  // ECHILD: someone else reaped it; report it as ended
            live_remove(group_ ? -pid_ : pid_);
            reaped_ = true;
            // A raw status of 0 decodes as a normal exit, so wait() reports exit code 0 in this
            // case.
            raw_status_ = 0;
            return true;
        }
        return false;
    }
}

// Waits up to timeout_ms (negative: without limit) and moves everything available into the
// buffers. False means both output pipes are closed; true does not promise new data, since a
// timeout or an interrupted poll also returns it. Callers therefore recheck their buffers and
// deadlines.
bool Process::pump(int64_t timeout_ms) {
    pollfd fds[3];
    int idx[3];
    int n = 0;
    for (int i = 0; i < 2; ++i)
        if (out_[i].fd >= 0) {
            fds[n] = {out_[i].fd, POLLIN, 0};
            // Records which stream a poll slot belongs to: with stdout closed, stderr sits in slot
            // 0 but is still stream 1.
            idx[n++] = i;
        }
    if (n == 0) return false;
    int to = timeout_ms < 0 ? -1 : int(timeout_ms > INT_MAX ? INT_MAX : timeout_ms);
    int rc = ::poll(fds, nfds_t(n), to);
    if (rc <= 0) return true;
    for (int k = 0; k < n; ++k) {
        // A hang-up can arrive with data still in the pipe, so it leads to reading as well; the
        // descriptor is closed only when read reports the end or an error.
        if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        Pipe& p = out_[idx[k]];
        char buf[65536];
        for (;;) {
            ssize_t r = ::read(p.fd, buf, sizeof(buf));
            if (r > 0) {
                p.buf.append(buf, size_t(r));
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            ::close(p.fd);  // EOF or error
            p.fd = -1;
            break;
        }
    }
    return true;
}

// Takes one line from the buffers, trying stdout before stderr, so the order between the two
// streams is not kept. The bool tells an empty line from no line at all.
bool Process::take_line(std::string& line, OutputStream* stream, bool at_end) {
    for (int i = 0; i < 2; ++i) {
        Pipe& p = out_[i];
        size_t nl = p.buf.find('\n');
        if (nl == std::string::npos) {
            // Text without a newline is held back while more may come. Once the pipe is closed or
            // the caller says at_end, the remainder counts as a last line.
            if (!(at_end || p.fd < 0) || p.buf.empty()) continue;
            nl = p.buf.size();
        }
        line.assign(p.buf, 0, nl);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Drops the newline too, if there is one: "ab\r\ncd" has it at 3, gives "ab" and erases 4
        // characters, leaving "cd". A final "cd" has nl equal to the size 2, so exactly 2 are
        // erased.
        p.buf.erase(0, nl < p.buf.size() ? nl + 1 : nl);
        if (stream) *stream = i == 0 ? OutputStream::Stdout : OutputStream::Stderr;
        return true;
    }
    return false;
}

// The loop shared by read_line() and read_raw(), which differ in what take accepts from the
// buffers. The deadline is fixed once, so many small reads cannot extend the total wait.
Process::ReadResult Process::pull(int64_t timeout_ms, const std::function<bool()>& take) {
    const int64_t deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
    for (;;) {
        // Buffers are tried before the end and timeout tests, so text that arrived before the
        // pipes closed is handed out before End is reported.
        if (take()) return ReadResult::Line;
        if (out_[0].fd < 0 && out_[1].fd < 0) return ReadResult::End;
        int64_t left = deadline < 0 ? -1 : deadline - now_ms();
        if (deadline >= 0 && left <= 0) return ReadResult::Timeout;
        pump(left);
    }
}

Process::ReadResult Process::read_line(std::string& line, OutputStream* stream, int64_t timeout_ms) {
    return pull(timeout_ms, [&] { return take_line(line, stream, false); });
}

// Hands over one stream's whole buffer as it is, without line splitting and without telling which
// stream it was. Success is reported as ReadResult::Line here too.
Process::ReadResult Process::read_raw(std::string& data, int64_t timeout_ms) {
    data.clear();
    return pull(timeout_ms, [&] {
        for (Pipe& p : out_)
            if (!p.buf.empty()) {
                data.swap(p.buf);  // data was cleared: the pipe's buffer ends up empty
                return true;
            }
        return false;
    });
}

// Runs until the child ends or the time is up, delivering lines meanwhile; a negative timeout
// waits without limit. Output is read even without a callback, because a child blocked on a full
// pipe would never end.
ExitStatus Process::wait(int64_t timeout_ms, const LineCallback& on_line) {
    ExitStatus st;
    if (pid_ <= 0) return st;
    const int64_t deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
    auto deliver = [&](bool at_end) {
        std::string line;
        OutputStream s;
        while (take_line(line, &s, at_end))
            if (on_line) on_line(s, line);
    };
    bool timed_out = false;
    // The child is checked before the deadline, so one that has already ended is not reported as
    // timed out, even with a timeout of 0.
    while (!reap(false)) {
        int64_t left = deadline < 0 ? -1 : deadline - now_ms();
        if (deadline >= 0 && left <= 0) {
            timed_out = true;
            break;
        }
        bool pipes_open = out_[0].fd >= 0 || out_[1].fd >= 0;
        if (pipes_open && pidfd_ < 0) {
            // The wait is cut to what is left: with 4 ms to go it is 4, with 500 ms or no limit it
            // is 10.
            pump(left < 0 || left > 10 ? 10 : left);  // no pidfd: poll the child every 10 ms
        } else if (pipes_open) {
            // Wait for output or for the child's end, whichever comes first.
            pollfd fds[3];
            int n = 0;
            fds[n++] = {pidfd_, POLLIN, 0};
            for (Pipe& p : out_)
                if (p.fd >= 0) fds[n++] = {p.fd, POLLIN, 0};
            int to = left < 0 ? -1 : int(left > INT_MAX ? INT_MAX : left);
            // When only the pidfd woke the poll, pump(0) finds nothing and returns at once, and
            // the next reap(false) sees the end.
            if (::poll(fds, nfds_t(n), to) > 0) pump(0);
        } else if (pidfd_ >= 0) {
            pollfd fd = {pidfd_, POLLIN, 0};
            int to = left < 0 ? -1 : int(left > INT_MAX ? INT_MAX : left);
            ::poll(&fd, 1, to);
        } else {
            struct timespec ts = {0, 10 * 1000000};
            nanosleep(&ts, nullptr);
        }
        deliver(false);
    }
    if (timed_out) {
        kill_group(SIGKILL);
        // SIGKILL cannot be caught or ignored, so a blocking reap is used; it supplies the status
        // decoded below.
        reap(true);
    }
    // Output still in flight after the end, within a short grace period.
    const int64_t drain_until = now_ms() + kDrainGraceMs;
    while (out_[0].fd >= 0 || out_[1].fd >= 0) {
        int64_t left = drain_until - now_ms();
        if (left <= 0) break;
        pump(left);
        deliver(false);
    }
    for (Pipe& p : out_) {
        if (p.fd >= 0) ::close(p.fd);
        p.fd = -1;
    }
    // The pipes are closed by now, so an unfinished last line is delivered instead of staying in
    // the buffer.
    deliver(true);
    if (group_ && timed_out) ::kill(-pid_, SIGKILL);  // stragglers that left the leader

    st.timed_out = timed_out;
    if (WIFEXITED(raw_status_)) {
        st.exited = true;
        st.exit_code = WEXITSTATUS(raw_status_);
    } else if (WIFSIGNALED(raw_status_)) {
        st.signal = WTERMSIG(raw_status_);
    }
    return st;
}

// Returns targets for kill(): negative numbers for groups, positive ones for single processes. The
// /proc scan finds direct children however they were started, so a group leader from start() can
// appear both as -pid and as pid.
std::vector<pid_t> live_children() {
    std::vector<pid_t> targets;
    {
        // The lock covers just the copy; start() and reap() in other threads are not held up by
        // the /proc scan.
        std::lock_guard<std::mutex> lock(s_live_mutex);
        targets = s_live;
    }
    // Children started some other way (a library's own dialog helper) are
    // found by their parent: this process.
    const pid_t self = ::getpid();
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            // Keeps the purely numeric names, which are the processes; "self" or "meminfo"
            // converts to 0 and is skipped.
            if (pid <= 0 || *end != '\0' || pid == self) continue;
            char path[64], text[512];
            std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
            const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
            // A process can end between the folder listing and this open, so a failure only skips
            // the entry.
            if (fd < 0) continue;
            const ssize_t n = ::read(fd, text, sizeof text - 1);
            ::close(fd);
            if (n <= 0) continue;
            text[n] = '\0';
            // "pid (comm) state ppid ...": the name may hold spaces and ')'.
            const char* close = std::strrchr(text, ')');
            char state = 0;
            long ppid = 0;
            // For "42 (a) b) S 7 42" the last ")" is the one after b, so the scan reads state S
            // and parent 7.
            if (close && std::sscanf(close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self)
                targets.push_back(pid_t(pid));
        }
        ::closedir(proc);
    }
    return targets;
}

void kill_live_children(int sig) {
    for (pid_t t : live_children()) ::kill(t, sig);
}

// Starts, waits and collects both output streams into one text. False means the program could not
// be started, and then output is left untouched; a non-zero exit or a timeout still returns true
// and shows in status.
bool run_process(const SpawnOptions& options, int64_t timeout_ms, ExitStatus& status, std::string* output,
                 std::string* error) {
    Process p;
    if (!p.start(options, error)) return false;
    // An input pipe is closed unused, so a child that reads its input sees the end at once instead
    // of waiting for data.
    p.close_stdin();
    std::string collected;
    status = p.wait(timeout_ms, [&](OutputStream, std::string_view line) {
        collected.append(line);
        // Puts back the newline that line splitting removed, so a last line that had none gains
        // one, and "\r\n" endings become "\n".
        collected.push_back('\n');
    });
    if (output) *output = std::move(collected);
    return true;
}

}  // namespace platform
