#include "platform/driver_wait.h"

#include <atomic>

namespace platform {
namespace {

// Set once at start-up; atomics because the render thread waits too.
std::atomic<DriverWaitHook> s_begin{nullptr};
std::atomic<DriverWaitHook> s_end{nullptr};

}  // namespace

void set_driver_wait_hooks(DriverWaitHook begin, DriverWaitHook end) {
    if (!begin || !end) begin = end = nullptr;
    s_begin.store(begin);
    s_end.store(end);
}

void driver_wait_begin() {
    if (DriverWaitHook f = s_begin.load(std::memory_order_relaxed)) f();
}

void driver_wait_end() {
    if (DriverWaitHook f = s_end.load(std::memory_order_relaxed)) f();
}

}  // namespace platform
