// Monotonic host time and sleeps, behind a replaceable clock so that
// time-dependent modules can be tested without sleeping.
#pragma once
#include <cstdint>

namespace platform {

struct HostClock {
    uint64_t (*counter)(void* user);    // monotonic ticks
    uint64_t (*frequency)(void* user);  // ticks per second; 0 = unavailable
    void (*sleep_ns)(void* user, uint64_t ns);
    void* user;
};

// The clock in force: the real one unless a test installed its own.
const HostClock& host_clock();
// Installs `clock` (nullptr restores the real clock). Tests only.
void set_host_clock_for_tests(const HostClock* clock);

uint64_t mono_ns();             // real monotonic nanoseconds (CLOCK_MONOTONIC)
void sleep_ns_real(uint64_t ns);  // real sleep, resumed after signals

}  // namespace platform
