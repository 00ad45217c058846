// The soft-exit watcher: a thread that polls the flag the signal handler
// raises and, when the main thread does not end the program in time, ends
// it from here.
//
// Design notes:
// - Nothing here runs in a signal handler, so flushing the cards and writing
//   the report may allocate and take locks.
// - Once the main thread is ending the program (a frame begun after the
//   signal sees the flag; or exit() has begun), it owns the ending: the
//   watcher then only waits for it, up to a hard limit, and writes nothing.
// - Children (zenity pickers, build jobs) are ended only once this process
//   is gone, so a main thread woken by a dead dialog cannot go on.
#include "host/soft_exit.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "host/host_frame.h"
#include "platform/process.h"
#include "runtime/devices/memcard.h"
#include "state/crash_trace.h"

namespace {

constexpr int64_t kPollMs = 20;
constexpr int64_t kPlayingGraceMs = 1000;
// Past this the process ends whoever holds the ending; the run must stop
// within two seconds of the signal.
constexpr int64_t kHardLimitMs = 1700;

std::atomic<bool> s_main_exiting{false};

void note_main_exiting() {
    s_main_exiting.store(true);
}

[[noreturn]] void end_now(bool write) {
    if (write) {
        memcard_flush_all();
        psx_crash_trace_dump("atexit", nullptr);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // The children go once this process has gone, so that no thread of it
    // can wake to a dead dialog and go on (a picker's end reads as "cancel").
    // A helper forked for it waits for the pipe to close with this process.
    const std::vector<pid_t> children = platform::live_children();
    int fds[2];
    if (!children.empty() && pipe2(fds, O_CLOEXEC) == 0) {
        const pid_t helper = fork();
        if (helper == 0) {
            // Only what is safe after fork() in a threaded process.
            for (int fd = 0; fd < 3; ++fd) close(fd);
            close(fds[1]);
            char c;
            while (read(fds[0], &c, 1) < 0 && errno == EINTR) {
            }
            for (pid_t t : children) kill(t, SIGTERM);
            _exit(0);
        }
        if (helper > 0) _exit(0);
    }
    for (pid_t t : children) kill(t, SIGTERM);
    _exit(0);
}

uint64_t host_frames() {
    return __atomic_load_n(&s_frame_count, __ATOMIC_RELAXED);
}

void watch() {
    using clock = std::chrono::steady_clock;
    while (!psx_crash_trace_soft_exit_pending())
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    const auto raised = clock::now();
    const uint64_t frames = host_frames();
    const auto grace = std::chrono::milliseconds(soft_exit_grace_ms(frames));
    // A frame begun after the flag went up sees it and ends the program
    // itself; a frame loop that does not come round has stalled.
    bool main_ends = false;
    while (clock::now() - raised < grace && !(main_ends = s_main_exiting.load() || host_frames() != frames))
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    if (!main_ends) end_now(true);
    while (clock::now() - raised < std::chrono::milliseconds(kHardLimitMs))
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    end_now(false);
}

}  // namespace

int64_t soft_exit_grace_ms(uint64_t host_frames) {
    return host_frames == 0 ? 0 : kPlayingGraceMs;
}

void soft_exit_watch_start() {
    static std::atomic<bool> s_started{false};
    if (s_started.exchange(true)) return;
    // Registered after the exit hooks of start-up's earlier phases, so it
    // runs before them: the watcher stops writing as soon as exit begins.
    std::atexit(note_main_exiting);
    try {
        std::thread(watch).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the signal handler's own alarm still ends the run.
    }
}
