// platform/crash: a fatal signal writes its name and a backtrace to the
// chosen file and the process still dies of that signal. Each case runs in a
// forked child so the test program itself survives.
#include "platform/crash.h"

#include <gtest/gtest.h>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fs.h"
#include "support/test_paths.h"

namespace {

// SIGSEGV comes from a real bad store and SIGABRT from abort(); the remaining signals are simply
// raised. noinline keeps this function as a call frame of its own.
__attribute__((noinline)) void crash_with(int sig) {
    if (sig == SIGSEGV) {
        // volatile stops the compiler from reasoning about the constant address or dropping the
        // store. Address 8 lies in the unmapped first page, and the report must show it as the
        // fault address.
        volatile uintptr_t addr = 8;
        *reinterpret_cast<volatile int*>(addr) = 1;
    }
    if (sig == SIGABRT) std::abort();
    raise(sig);
}

}  // namespace

TEST(Crash, fatal_signal_writes_backtrace_and_dies_of_it) {
    struct Case {
        int sig;
        const char* name;
    };
    const Case cases[] = {{SIGSEGV, "SIGSEGV"},
                          {SIGABRT, "SIGABRT"},
                          {SIGBUS, "SIGBUS"},
                          {SIGILL, "SIGILL"},
                          {SIGFPE, "SIGFPE"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        karvo_test::TempDir d;
        std::filesystem::path report = d / "crash.txt";
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string err;
            // Codes 99 (install failed) and 98 (the signal did not kill the child) are normal
            // exits, so the WIFSIGNALED check in the parent catches both. _exit skips the exit
            // handlers and buffered output inherited from the parent.
            if (!platform::crash_install_handlers_to_path(report.c_str(), &err)) _exit(99);
            crash_with(c.sig);
            _exit(98);
        }
        int st = 0;
        // Waiting for the child's death also ensures that it has finished writing the report
        // before the file is read.
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        // The raw status is printed on failure; an exit code of 99 shows up as 99 * 256 = 25344.
        ASSERT_TRUE(WIFSIGNALED(st)) << "status " << st;
        EXPECT_EQ(WTERMSIG(st), c.sig);
        std::string text, err;
        ASSERT_TRUE(platform::read_text_file(report, text, &err)) << err;
        // For the first case the text must contain "karvo: fatal signal 11 (SIGSEGV)".
        EXPECT_NE(
            text.find(std::string("karvo: fatal signal ") + std::to_string(c.sig) + " (" + c.name + ")"),
            std::string::npos)
            << text;
        EXPECT_NE(text.find("karvo: backtrace:\n"), std::string::npos) << text;
        EXPECT_NE(text.find("test_platform"), std::string::npos) << text;  // frames of this program
        // Only this case has a fault address known in advance; the others do not come from a bad
        // memory access.
        if (c.sig == SIGSEGV) {
            EXPECT_NE(text.find("at address 0x0000000000000008"), std::string::npos) << text;
        }
    }
}

TEST(Crash, install_refuses_a_bad_descriptor_or_path) {
    std::string err;
    EXPECT_FALSE(platform::crash_install_handlers(-1, &err));
    EXPECT_NE(err.find("not valid"), std::string::npos);
    EXPECT_FALSE(platform::crash_install_handlers_to_path("/nonexistent/dir/crash.txt", &err));
    // The whole sentence is compared, so it must hold both the path and the system's reason.
    EXPECT_EQ(err, "cannot open crash report file /nonexistent/dir/crash.txt: No such file or directory");
}

TEST(Crash, uninstall_restores_previous_handlers) {
    struct sigaction before;
    // With a null new action, sigaction only reads the current one and changes nothing.
    sigaction(SIGSEGV, nullptr, &before);
    ASSERT_TRUE(platform::crash_install_handlers(2, nullptr));
    struct sigaction during;
    sigaction(SIGSEGV, nullptr, &during);
    // On Linux sa_handler and sa_sigaction share storage, so comparing this one field works
    // whichever kind of handler was set before.
    EXPECT_NE(reinterpret_cast<void*>(during.sa_sigaction), reinterpret_cast<void*>(before.sa_sigaction));
    platform::crash_uninstall_handlers();
    struct sigaction after;
    sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ(reinterpret_cast<void*>(after.sa_sigaction), reinterpret_cast<void*>(before.sa_sigaction));
}
