// Crash reports (platform/crash.h): fatal-signal handlers that write
// "karvo: fatal signal N (NAME)" and an execinfo backtrace to one descriptor
// and then re-raise the signal with its default action.
//
// Design notes: the handler only calls async-signal-safe functions (write,
// backtrace after a warm-up call made at install, backtrace_symbols_fd,
// sigaction, raise). It runs on an alternate stack so a stack overflow is
// reported too (the alternate stack belongs to the installing thread).
#include "platform/crash.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kNumSignals = sizeof(kSignals) / sizeof(kSignals[0]);

std::atomic<int> s_fd{-1};
int s_owned_fd = -1;  // opened by crash_install_handlers_to_path
bool s_installed = false;
struct sigaction s_previous[kNumSignals];
void* s_alt_stack = nullptr;
std::atomic<CrashHook> s_hook{nullptr};

void put(int fd, const char* s) {
    size_t len = std::strlen(s);
    while (len > 0) {
        ssize_t n = ::write(fd, s, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        s += n;
        len -= size_t(n);
    }
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
    }
    return "signal";
}

void handler(int sig, siginfo_t* info, void* uctx) {
    int saved_errno = errno;
    if (CrashHook hook = s_hook.load()) hook(sig, info, uctx);
    int fd = s_fd.load();
    if (fd >= 0) {
        char num[24];
        int n = 0;
        char rev[12];
        int v = sig;
        do {
            rev[n++] = char('0' + v % 10);
            v /= 10;
        } while (v > 0);
        for (int i = 0; i < n; ++i) num[i] = rev[n - 1 - i];
        num[n] = '\0';
        put(fd, "karvo: fatal signal ");
        put(fd, num);
        put(fd, " (");
        put(fd, signal_name(sig));
        put(fd, ")");
        if (info && (sig == SIGSEGV || sig == SIGBUS)) {
            char hex[2 + 16 + 1];
            uintptr_t a = reinterpret_cast<uintptr_t>(info->si_addr);
            hex[0] = '0';
            hex[1] = 'x';
            for (int i = 0; i < 16; ++i) hex[2 + i] = "0123456789abcdef"[(a >> (60 - 4 * i)) & 0xf];
            hex[18] = '\0';
            put(fd, " at address ");
            put(fd, hex);
        }
        put(fd, "\nkarvo: backtrace:\n");
        void* frames[64];
        int count = backtrace(frames, 64);
        backtrace_symbols_fd(frames, count, fd);
        ::fsync(fd);
    }
    // Die of the same signal with its default action.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    errno = saved_errno;
    raise(sig);
}

}  // namespace

bool crash_install_handlers(int fd, std::string* error) {
    if (fd < 0) {
        if (error)
            *error = "cannot install crash handlers: the report descriptor " + std::to_string(fd) +
                     " is not valid";
        return false;
    }
    // backtrace() loads libgcc on its first call, which is not safe inside a
    // signal handler: make that first call now.
    void* warm[2];
    backtrace(warm, 2);

    if (!s_alt_stack) {
        size_t sz = size_t(SIGSTKSZ) * 4 > 65536 ? size_t(SIGSTKSZ) * 4 : 65536;
        s_alt_stack = std::malloc(sz);
        if (s_alt_stack) {
            stack_t ss{};
            ss.ss_sp = s_alt_stack;
            ss.ss_size = sz;
            ss.ss_flags = 0;
            sigaltstack(&ss, nullptr);
        }
    }
    s_fd.store(fd);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < kNumSignals; ++i) {
        struct sigaction old;
        if (sigaction(kSignals[i], &sa, &old) != 0) {
            if (error)
                *error = std::string("cannot install a handler for ") + signal_name(kSignals[i]) + ": " +
                         std::strerror(errno);
            return false;
        }
        if (!s_installed) s_previous[i] = old;
    }
    s_installed = true;
    return true;
}

void crash_set_hook(CrashHook hook) {
    s_hook.store(hook);
}

bool crash_install_handlers_to_path(const char* path, std::string* error) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = std::string("cannot open crash report file ") + path + ": " + std::strerror(errno);
        return false;
    }
    if (!crash_install_handlers(fd, error)) {
        ::close(fd);
        return false;
    }
    if (s_owned_fd >= 0) ::close(s_owned_fd);
    s_owned_fd = fd;
    return true;
}

void crash_uninstall_handlers() {
    if (!s_installed) return;
    for (int i = 0; i < kNumSignals; ++i) sigaction(kSignals[i], &s_previous[i], nullptr);
    s_installed = false;
    s_fd.store(-1);
    if (s_owned_fd >= 0) ::close(s_owned_fd);
    s_owned_fd = -1;
}

}  // namespace platform
