// A HostClock for tests: time stands still until the code under test sleeps
// through the clock or the test advances it, and every sleep is recorded.
// Shared by every module whose behaviour depends on time (the frame pacer,
// timeouts, the scheduler's idle waits).
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace karvo_test {

class FakeClock {
public:
    // `frequency` ticks per second (1e9 = nanosecond ticks, as the real clock).
    explicit FakeClock(uint64_t frequency = 1000000000ull, uint64_t start_ticks = 0);
    ~FakeClock();  // uninstalls itself when installed
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    // Makes this the platform's host clock / restores the real one.
    void install();
    void uninstall();
    const platform::HostClock& host_clock() const { return table_; }

    uint64_t ticks() const;
    uint64_t now_ns() const;  // ticks converted to nanoseconds
    void advance_ticks(uint64_t ticks);
    void advance_ns(uint64_t ns);
    void set_frequency(uint64_t frequency);  // 0 makes the clock report "unavailable"

    // Every sleep_ns request, in order; the clock advanced by each.
    std::vector<uint64_t> sleeps() const;
    uint64_t total_slept_ns() const;
    void clear_sleeps();
    // Runs after each sleep has advanced the clock (outside the clock's lock),
    // for tests that change the world while the code under test "sleeps".
    void on_sleep(std::function<void(uint64_t ns)> hook);

private:
    static uint64_t counter_cb(void* self);
    static uint64_t frequency_cb(void* self);
    static void sleep_cb(void* self, uint64_t ns);
    uint64_t ns_to_ticks(uint64_t ns) const;

    mutable std::mutex mutex_;
    uint64_t ticks_;                      // current counter value
    uint64_t frequency_;                  // ticks per second
    std::vector<uint64_t> sleeps_;        // requested sleeps, ns
    std::function<void(uint64_t)> hook_;  // see on_sleep
    platform::HostClock table_;           // the table handed to the platform
    bool installed_ = false;
};

}  // namespace karvo_test
