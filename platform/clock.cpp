// Monotonic host time (platform/clock.h): the real clock is CLOCK_MONOTONIC in
// nanoseconds; tests swap in their own HostClock (tests/support/fake_clock.h)
// so that pacers and timeouts run without real sleeps.
#include "platform/clock.h"

#include <atomic>
#include <cerrno>
#include <time.h>

namespace platform {
namespace {

uint64_t real_counter(void*) {
    return mono_ns();
}
uint64_t real_frequency(void*) {
    return 1000000000ull;
}
void real_sleep(void*, uint64_t ns) {
    sleep_ns_real(ns);
}

const HostClock s_real_clock = {real_counter, real_frequency, real_sleep, nullptr};
std::atomic<const HostClock*> s_active{&s_real_clock};  // never null

}  // namespace

const HostClock& host_clock() {
    return *s_active.load(std::memory_order_acquire);
}

void set_host_clock_for_tests(const HostClock* clock) {
    s_active.store(clock ? clock : &s_real_clock, std::memory_order_release);
}

uint64_t mono_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

void sleep_ns_real(uint64_t ns) {
    if (ns == 0) return;
    // An absolute deadline: a signal that interrupts the sleep does not
    // shorten or lengthen it.
    uint64_t deadline = mono_ns() + ns;
    timespec ts;
    ts.tv_sec = time_t(deadline / 1000000000ull);
    ts.tv_nsec = long(deadline % 1000000000ull);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

}  // namespace platform
