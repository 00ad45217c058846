// Crash reports (platform/crash.h): on SIGSEGV, SIGBUS, SIGILL, SIGFPE or
// SIGABRT, write the signal and a backtrace to a chosen descriptor, then die
// of the same signal with its default action. Later work extends the report.
#pragma once
#include <string>

namespace platform {

// Reports go to `fd` (kept open by the caller). Replaces earlier handlers.
bool crash_install_handlers(int fd, std::string* error);
// Reports are appended to the file at `path`, opened now.
bool crash_install_handlers_to_path(const char* path, std::string* error);
// Restores the handlers that were in force before the first install.
void crash_uninstall_handlers();

// Called first by the fatal-signal handler, on its alternate stack, with the
// handler's arguments; it must only do async-signal-safe work.
using CrashHook = void (*)(int sig, void* siginfo, void* ucontext);
void crash_set_hook(CrashHook hook);

}  // namespace platform
