// Video standard switching, host sleeps and the frame pacer, all over a fake
// host clock whose counter moves on a little at every read and jumps forward
// by exactly the slept time, so nothing here sleeps for real.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/clock.h"
#include "runtime/core/frame_pacing.h"
#include "runtime/core/host_time.h"
#include "runtime/core/psx_video_timing.h"

namespace {

struct TestClock {
    uint64_t ticks = 0;            // current counter value
    uint64_t freq = 1000000;       // ticks per second (1 tick = 1 us by default)
    uint64_t step = 0;             // ticks added after every counter read
    uint64_t reads = 0;            // counter reads so far
    std::vector<uint64_t> sleeps;  // requested sleeps, ns

    platform::HostClock table() {
        return {[](void* u) {
                    auto* c = static_cast<TestClock*>(u);
                    ++c->reads;
                    uint64_t v = c->ticks;
                    c->ticks += c->step;
                    return v;
                },
                [](void* u) { return static_cast<TestClock*>(u)->freq; },
                [](void* u, uint64_t ns) {
                    auto* c = static_cast<TestClock*>(u);
                    c->sleeps.push_back(ns);
                    c->ticks +=
                        static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * c->freq / 1000000000u);
                },
                this};
    }
};

class HostTiming : public ::testing::Test {
protected:
    void SetUp() override { install(); }
    void TearDown() override { platform::set_host_clock_for_tests(nullptr); }
    void install() {
        hc = clock.table();
        platform::set_host_clock_for_tests(&hc);
    }
    TestClock clock;
    platform::HostClock hc{};
};

constexpr double k_period_ms = 16.0;
constexpr uint64_t k_period = 16000;  // ticks at 1 MHz

TEST_F(HostTiming, FirstPacerCallRebasesOnePeriodAheadWithoutWaiting) {
    clock.ticks = 5000;
    uint64_t deadline = 0;
    frame_pacer_wait(&deadline, k_period_ms);
    EXPECT_EQ(deadline, 5000 + k_period);
    EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(HostTiming, LatePacerCatchesUpUnderTwelvePeriodsAndRebasesBeyond) {
    struct Case {
        uint64_t late_ticks;
        bool rebases;
    } cases[] = {
        {0, false},  // exactly at the deadline
        {1, false},
        {5 * k_period, false},
        {12 * k_period - 1, false},
        {12 * k_period, true},  // "at least 12 periods" re-bases
        {20 * k_period, true},
    };
    for (const auto& c : cases) {
        const uint64_t start = 100000;
        uint64_t deadline = start;
        clock.ticks = start + c.late_ticks;
        clock.sleeps.clear();
        frame_pacer_wait(&deadline, k_period_ms);
        uint64_t expect = c.rebases ? start + c.late_ticks + k_period : start + k_period;
        EXPECT_EQ(deadline, expect) << "late by " << c.late_ticks;
        EXPECT_TRUE(clock.sleeps.empty()) << "late by " << c.late_ticks;
    }
}

TEST_F(HostTiming, PacerSleepsWholeMillisecondsOneShortThenSpinsToTheDeadline) {
    clock.step = 10;  // 10 us pass per counter read, so the spin terminates
    uint64_t deadline = 17000;
    clock.ticks = 2000;  // 15 ms before the deadline
    frame_pacer_wait(&deadline, k_period_ms);
    ASSERT_EQ(clock.sleeps.size(), 1u);
    EXPECT_EQ(clock.sleeps[0], 14u * 1000000u);  // 15 ms left: sleeps 14
    EXPECT_GE(clock.ticks, 17000u);
    EXPECT_LE(clock.ticks, 17000u + 2 * clock.step);  // met to counter precision
    EXPECT_EQ(deadline, 17000 + k_period);
}

TEST_F(HostTiming, PacerSleepsAtMostOnePeriodPerStepWhenTheDeadlineIsFarther) {
    // A deadline two periods ahead (the period just shrank): each sleep is
    // bounded by one period, and the wait still ends at the deadline.
    clock.step = 10;
    uint64_t deadline = 2000 + 2 * k_period;
    clock.ticks = 2000;
    frame_pacer_wait(&deadline, k_period_ms);
    ASSERT_GE(clock.sleeps.size(), 2u);
    EXPECT_EQ(clock.sleeps[0], 15u * 1000000u);
    EXPECT_GE(clock.ticks, 2000 + 2 * k_period);
    EXPECT_EQ(deadline, 2000 + 3 * k_period);
}

TEST_F(HostTiming, RemainingWaitOfOneMillisecondOrLessIsSpunNotSlept) {
    for (uint64_t left : {1000u, 1999u, 500u, 1u}) {  // 1999 us truncates to 1 ms
        clock.step = 7;
        clock.sleeps.clear();
        uint64_t deadline = 50000;
        clock.ticks = deadline - left;
        frame_pacer_wait(&deadline, k_period_ms);
        EXPECT_TRUE(clock.sleeps.empty()) << left << " us left";
        EXPECT_GE(clock.ticks, 50000u) << left << " us left";
        EXPECT_EQ(deadline, 50000 + k_period);
    }
}

TEST_F(HostTiming, PacerWithFrequencyZeroNeverSleeps) {
    clock.freq = 0;
    clock.step = 1;
    clock.ticks = 1000;
    uint64_t deadline = 0;
    for (int i = 0; i < 5; ++i) frame_pacer_wait(&deadline, k_period_ms);
    deadline = clock.ticks + 1000;
    frame_pacer_wait(&deadline, k_period_ms);
    EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(HostTiming, PacerRefusesUnusablePeriodsAndStaleDeadlinesWithoutWaiting) {
    clock.step = 1;
    for (double bad : {std::nan(""), -16.0, 0.0}) {
        clock.ticks = 9000;
        uint64_t deadline = 20000;
        frame_pacer_wait(&deadline, bad);
        EXPECT_EQ(deadline, 9000u) << bad;  // re-based with a zero period
    }
    // A deadline 13 periods in the future would stall the host frame.
    clock.ticks = 1000;
    uint64_t deadline = 1000 + 13 * k_period;
    frame_pacer_wait(&deadline, k_period_ms);
    EXPECT_EQ(deadline, 1000 + k_period);  // re-based on the time read
    EXPECT_TRUE(clock.sleeps.empty());
    frame_pacer_wait(nullptr, k_period_ms);
}

TEST_F(HostTiming, SleepMsClampsToOneMillionMillisecondsAndZeroReturnsAtOnce) {
    struct Case {
        uint32_t ms;
        std::vector<uint64_t> sleeps_ns;
    } cases[] = {
        {0, {}},
        {1, {1000000ull}},
        {1000000, {1000000ull * 1000000ull}},
        {1000001, {1000000ull * 1000000ull}},
        {5000000, {1000000ull * 1000000ull}},
    };
    for (const auto& c : cases) {
        clock.sleeps.clear();
        psx_host_sleep_ms(c.ms);
        EXPECT_EQ(clock.sleeps, c.sleeps_ns) << c.ms << " ms";
    }
}

TEST_F(HostTiming, SleepMicrosPassesMicrosecondsAndZeroReturnsAtOnce) {
    psx_host_sleep_micros(0);
    EXPECT_TRUE(clock.sleeps.empty());
    psx_host_sleep_micros(250);
    psx_host_sleep_micros(0xFFFFFFFFu);
    EXPECT_EQ(clock.sleeps, (std::vector<uint64_t>{250000ull, 0xFFFFFFFFull * 1000ull}));
}

TEST_F(HostTiming, MonoMsScalesTheCounterWithoutOverflow) {
    struct Case {
        uint64_t freq, ticks, ms;
    } cases[] = {
        {1000000, 1234567, 1234},
        {1000000000, 5000000000ull, 5000},
        {1000000000, 1ull << 62, (1ull << 62) / 1000000u},  // x 1000 would overflow 64 bits
        {3, 10, 3333},
    };
    for (const auto& c : cases) {
        clock.freq = c.freq;
        clock.ticks = c.ticks;
        EXPECT_EQ(psx_host_mono_ms(), c.ms) << c.freq << " Hz";
    }
}

TEST_F(HostTiming, MonoMsFallsBackToTheRealClockWithoutAFrequency) {
    clock.freq = 0;
    uint64_t a = psx_host_mono_ms();
    uint64_t b = psx_host_mono_ms();
    EXPECT_GT(a, 0u);
    EXPECT_GE(b, a);
}

TEST(VideoTiming, SettingPalTwiceChangesOnceAndNtscRestoresTheTable) {
    psx_video_timing_set_pal(0);
    const uint32_t gen = psx_video_timing_generation();
    EXPECT_EQ(psx_video_timing_set_pal(1), 1);
    EXPECT_EQ(psx_video_timing_set_pal(1), 0);
    EXPECT_EQ(psx_video_timing_generation(), gen + 1);
    EXPECT_EQ(psx_video_timing_is_pal(), 1);
    EXPECT_EQ(g_psx_vblank_cycles, 677376u);
    EXPECT_EQ(g_psx_hblank_cycles, 2157u);
    EXPECT_EQ(g_psx_lines_per_frame, 314u);
    EXPECT_EQ(psx_video_timing_set_pal(7), 0);  // any non-zero value means PAL

    EXPECT_EQ(psx_video_timing_set_pal(0), 1);
    EXPECT_EQ(psx_video_timing_generation(), gen + 2);
    EXPECT_EQ(psx_video_timing_is_pal(), 0);
    EXPECT_EQ(g_psx_vblank_cycles, 564480u);
    EXPECT_EQ(g_psx_hblank_cycles, 2146u);
    EXPECT_EQ(g_psx_lines_per_frame, 263u);
}

TEST(VideoTiming, PowerOnStandardIsNtsc) {
    if (psx_video_timing_generation() != 0) GTEST_SKIP() << "standard already switched in this process";
    EXPECT_EQ(psx_video_timing_is_pal(), 0);
    EXPECT_EQ(g_psx_vblank_cycles, 0x89D00u);
    EXPECT_EQ(g_psx_hblank_cycles, 2146u);
    EXPECT_EQ(g_psx_lines_per_frame, 263u);
}

}  // namespace
