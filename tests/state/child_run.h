// Runs a body in a forked child whose working folder is a given folder, with
// stderr muted, and tells how the child ended: exit paths and signal
// handlers are tested without ending the test program.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

struct ChildResult {
    bool exited = false;
    int code = -1;   // exit code when it exited
    int signal = 0;  // the signal that ended it otherwise
    int status() const { return exited ? code : 128 + signal; }
};

// A body that returns ends the child with `returned_code`.
inline ChildResult run_child(const std::filesystem::path& dir, const std::function<void()>& body,
                             int returned_code = 98) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) _exit(97);
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 2);
        body();
        _exit(returned_code);
    }
    ChildResult r;
    int st = 0;
    if (pid < 0 || ::waitpid(pid, &st, 0) != pid) return r;
    r.exited = WIFEXITED(st);
    r.code = r.exited ? WEXITSTATUS(st) : -1;
    r.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    return r;
}
