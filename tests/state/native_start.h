// The program's start-up forked from this test program, whose linked title
// unit runs the demo natively. The child leads its own process group (so a
// Ctrl+C reaches all of it), writes stdout and stderr into one pipe and
// starts in the given folder; the caller reads the pipe and stops it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/startup.h"

struct NativeChild {
    pid_t pid = -1;  // -1 when it did not start
    int out = -1;    // read end of the child's stdout and stderr
};

// `child_setup` runs in the child just before the start-up (environment,
// signal handlers, frame hooks).
inline NativeChild native_start(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                const std::function<void()>& child_setup) {
    NativeChild c;
    int out[2];
    if (::pipe(out) != 0) {
        ADD_FAILURE() << "no pipe";
        return c;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        ::close(out[1]);
        if (::chdir(dir.c_str()) != 0) _exit(97);
        child_setup();
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int code = karvo_main(int(args.size()), argv.data());
        std::fflush(nullptr);
        _exit(code);
    }
    ::close(out[1]);
    if (pid > 0) ::setpgid(pid, pid);  // either side may run first
    if (pid < 0) {
        ::close(out[0]);
        ADD_FAILURE() << "no fork";
        return c;
    }
    c.pid = pid;
    c.out = out[0];
    return c;
}

// Waits up to 10 s for the child to end, then kills its group; closes the
// pipe. True when it ended within the wait.
inline bool native_reap(const NativeChild& c) {
    int st = 0;
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
        ended = ::waitpid(c.pid, &st, WNOHANG) == c.pid;
        if (!ended) ::usleep(100 * 1000);
    }
    if (!ended) {
        ::kill(-c.pid, SIGKILL);
        ::waitpid(c.pid, &st, 0);
    }
    ::close(c.out);
    return ended;
}
