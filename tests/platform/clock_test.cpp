// platform/clock: the real monotonic clock, swapping in a test clock, and the
// shared FakeClock (tests/support) that other modules' tests use.
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <thread>

#include "support/fake_clock.h"

using karvo_test::FakeClock;

TEST(Clock, real_clock_is_monotonic_nanoseconds) {
    const platform::HostClock& c = platform::host_clock();
    // One tick is one nanosecond here, so the counter differences below can be compared directly
    // with the sleep time.
    EXPECT_EQ(c.frequency(c.user), 1000000000u);
    uint64_t a = c.counter(c.user);
    platform::sleep_ns_real(2000000);  // 2 ms
    uint64_t b = c.counter(c.user);
    // The lower bound is the full 2 ms because a sleep must not end early. The upper bound of 2 s
    // leaves room for a busy machine.
    EXPECT_GE(b - a, 2000000u);
    EXPECT_LT(b - a, 2000000000u);
    // The subtraction is unsigned, so a mono_ns() value earlier than b would wrap to a huge number
    // and fail. The line thus checks that both readings share one time base and are in order.
    EXPECT_LE(platform::mono_ns() - b, 1000000000u);
}

TEST(Clock, real_sleep_zero_returns_at_once) {
    uint64_t a = platform::mono_ns();
    platform::sleep_ns_real(0);
    EXPECT_LT(platform::mono_ns() - a, 50000000u);
}

TEST(Clock, fake_clock_moves_only_when_slept_or_advanced) {
    FakeClock fake(1000000000ull, 500);
    fake.install();
    const platform::HostClock& c = platform::host_clock();
    // Comparing addresses shows that install() makes host_clock() hand out the fake's own object.
    EXPECT_EQ(&c, &fake.host_clock());
    EXPECT_EQ(c.counter(c.user), 500u);
    EXPECT_EQ(c.counter(c.user), 500u);
    c.sleep_ns(c.user, 16666667);
    // At 1 GHz the 16666667 ns slept are as many ticks, so the counter goes from 500 to 16667167.
    EXPECT_EQ(c.counter(c.user), 500u + 16666667u);
    fake.advance_ns(1000);
    EXPECT_EQ(fake.ticks(), 500u + 16666667u + 1000u);
    c.sleep_ns(c.user, 5);
    // advance_ns(1000) moved the clock but is not listed as a sleep, so the total is 16666667 + 5
    // = 16666672.
    EXPECT_EQ(fake.sleeps(), (std::vector<uint64_t>{16666667, 5}));
    EXPECT_EQ(fake.total_slept_ns(), 16666672u);
    fake.clear_sleeps();
    EXPECT_TRUE(fake.sleeps().empty());
    fake.uninstall();
    // host_clock() is called again because c still refers to the fake's clock.
    EXPECT_NE(&platform::host_clock(), &fake.host_clock());
    EXPECT_EQ(platform::host_clock().frequency(platform::host_clock().user), 1000000000u);
}

TEST(Clock, fake_clock_converts_at_its_frequency) {
    FakeClock fake(1000);  // millisecond ticks
    fake.install();
    const platform::HostClock& c = platform::host_clock();
    EXPECT_EQ(c.frequency(c.user), 1000u);
    c.sleep_ns(c.user, 250000000);  // 250 ms
    // 250000000 ns at 1000 ticks per second is 250 ticks.
    EXPECT_EQ(c.counter(c.user), 250u);
    EXPECT_EQ(fake.now_ns(), 250000000u);
    fake.set_frequency(0);
    EXPECT_EQ(c.frequency(c.user), 0u);
}

TEST(Clock, fake_clock_hook_runs_after_each_sleep) {
    FakeClock fake;
    fake.install();
    std::vector<uint64_t> seen;
    // The hook runs once the clock has moved: 10 + 10 = 20, then 30 + 20 = 50. Running before the
    // move would give 10 and 30. It also calls back into the fake, so ticks() must not wait for a
    // lock held around the hook.
    fake.on_sleep([&](uint64_t ns) { seen.push_back(fake.ticks() + ns); });
    platform::host_clock().sleep_ns(platform::host_clock().user, 10);
    platform::host_clock().sleep_ns(platform::host_clock().user, 20);
    EXPECT_EQ(seen, (std::vector<uint64_t>{20, 50}));
}

TEST(Clock, destroying_an_installed_fake_restores_the_real_clock) {
    {
        FakeClock fake;
        fake.install();
    }
    // The clock is fetched after the block ends, since a reference taken inside could point into
    // the destroyed fake.
    const platform::HostClock& c = platform::host_clock();
    uint64_t a = c.counter(c.user);
    EXPECT_GT(a, 0u);
    EXPECT_EQ(c.frequency(c.user), 1000000000u);
}

TEST(Clock, fake_clock_is_safe_across_threads) {
    FakeClock fake;
    fake.install();
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([] {
            for (int i = 0; i < 1000; ++i) platform::host_clock().sleep_ns(platform::host_clock().user, 1);
        });
    // All threads must finish before the totals are read and before the fake is destroyed. A lost
    // update would leave fewer than 4 x 1000 ticks or list entries.
    for (auto& t : ts) t.join();
    EXPECT_EQ(fake.ticks(), 4000u);
    EXPECT_EQ(fake.sleeps().size(), 4000u);
}
