// Phase sampler: per-second buckets, the two hot-address tables with their
// bounded probing, and the thread's 1 ms passes on the platform clock, all
// on a fake phase source.
#include "debug/debug_sampler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/fake_clock.h"

namespace {

// What the fake emulation answers; the sampler reads it from its thread.
struct FakeEmu {
    std::atomic<int> phase{0};
    std::atomic<uint32_t> native{0};
    std::atomic<uint32_t> last_fn{0};
    std::atomic<int> in_exc{0};
};
FakeEmu g_emu;

const DebugPhaseSource kFake = {
    [](void* u) { return static_cast<FakeEmu*>(u)->phase.load(); },
    [](void* u) { return static_cast<FakeEmu*>(u)->native.load(); },
    [](void* u) { return static_cast<FakeEmu*>(u)->last_fn.load(); },
    [](void* u) { return static_cast<FakeEmu*>(u)->in_exc.load(); },
    &g_emu,
};

void answer(int phase, uint32_t native = 0, uint32_t last_fn = 0, int in_exc = 0) {
    g_emu.phase = phase;
    g_emu.native = native;
    g_emu.last_fn = last_fn;
    g_emu.in_exc = in_exc;
}

DebugPhaseBucket bucket(int i) {
    DebugPhaseBucket b;
    debug_sampler_bucket(i, &b);
    return b;
}

DebugPhaseTotals totals() {
    DebugPhaseTotals t;
    debug_sampler_totals(&t);
    return t;
}

// Samples of `a` in a hot table, 0 when it holds no entry for it.
uint64_t hot_samples(int table, uint32_t a) {
    for (int i = 0; i < DEBUG_PHASE_HOT_SLOTS; ++i) {
        uint64_t n = 0;
        if (debug_sampler_hot_entry(table, i, &n) == a) return n;
    }
    return 0;
}

class PhaseSampler : public ::testing::Test {
protected:
    void SetUp() override {
        debug_sampler_stop();  // a server started elsewhere in this program
        debug_sampler_reset();
        debug_sampler_set_source(&kFake);
        answer(0);
    }
    void TearDown() override {
        debug_sampler_stop();
        debug_sampler_set_source(nullptr);
        debug_sampler_reset();
    }
};

}  // namespace

TEST_F(PhaseSampler, each_phase_counts_in_its_bucket_and_totals) {
    const struct {
        int phase;
        int exc;
        uint32_t total, interp, native, precompiled, gpu, excs;
    } cases[] = {
        {1, 0, 1, 1, 0, 0, 0, 0}, {2, 0, 1, 0, 1, 0, 0, 0}, {3, 1, 1, 0, 0, 1, 0, 1},
        {4, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 0, 0, 0},  // none of the four: the total only
        {7, 1, 1, 0, 0, 0, 0, 1},                            // and the exception count when a handler runs
    };
    uint64_t sec = 1000;
    for (const auto& c : cases) {
        answer(c.phase, 0, 0, c.exc);
        debug_sampler_sample(sec * 1000 + 250);
        const DebugPhaseBucket b = bucket(int(sec % 64));
        EXPECT_EQ(b.sec, sec);
        EXPECT_EQ(b.total, c.total) << c.phase;
        EXPECT_EQ(b.interp, c.interp) << c.phase;
        EXPECT_EQ(b.native, c.native) << c.phase;
        EXPECT_EQ(b.precompiled, c.precompiled) << c.phase;
        EXPECT_EQ(b.gpu, c.gpu) << c.phase;
        EXPECT_EQ(b.exc, c.excs) << c.phase;
        ++sec;
    }
    const DebugPhaseTotals t = totals();
    EXPECT_EQ(t.samples_all, 6u);
    EXPECT_EQ(t.interp_all, 1u);
    EXPECT_EQ(t.native_total, 1u);
    EXPECT_EQ(t.static_total, 1u);
    EXPECT_EQ(t.native_drops, 0u) << "a native sample without an address is no drop";
    EXPECT_EQ(hot_samples(DEBUG_PHASE_HOT_NATIVE, 0), 0u);
}

TEST_F(PhaseSampler, a_bucket_restarts_when_its_second_comes_round_again) {
    answer(1);
    for (int i = 0; i < 5; ++i) debug_sampler_sample(10000 + uint64_t(i) * 100);  // second 10
    EXPECT_EQ(bucket(10).total, 5u);
    debug_sampler_sample(10999);
    EXPECT_EQ(bucket(10).total, 6u) << "still second 10";

    answer(4);
    debug_sampler_sample((10 + 64) * 1000);  // same bucket, 64 seconds later
    const DebugPhaseBucket b = bucket(10);
    EXPECT_EQ(b.sec, 74u);
    EXPECT_EQ(b.total, 1u);
    EXPECT_EQ(b.interp, 0u);
    EXPECT_EQ(b.gpu, 1u);
    EXPECT_EQ(bucket(11).total, 0u) << "a second without samples leaves its bucket alone";
    EXPECT_EQ(totals().samples_all, 7u);
}

TEST_F(PhaseSampler, hot_tables_count_addresses_and_drop_the_seventeenth_collision) {
    // Addresses whose hash lands on the same start entry: A/4 differing by a
    // multiple of 4,096 times the inverse of the multiplier is too rare, so
    // use A/4 = k * 2^12 * m: with the multiplier odd, (k * 2^12) * 0x9E3779B1
    // keeps its low 12 bits zero for every k.
    answer(2);
    for (uint32_t k = 1; k <= 17; ++k) {
        g_emu.native = (k << 12) * 4;
        debug_sampler_sample(5000);
        debug_sampler_sample(5000);
    }
    DebugPhaseTotals t = totals();
    EXPECT_EQ(t.native_total, 34u);
    EXPECT_EQ(t.native_drops, 2u) << "the 17th address found none of its 16 entries";
    for (uint32_t k = 1; k <= 16; ++k) EXPECT_EQ(hot_samples(DEBUG_PHASE_HOT_NATIVE, (k << 12) * 4), 2u) << k;
    EXPECT_EQ(hot_samples(DEBUG_PHASE_HOT_NATIVE, (17u << 12) * 4), 0u);

    // Phase 3 counts the last entered game function in the other table.
    answer(3, 0x80099990u, 0x80012340u);
    debug_sampler_sample(5000);
    answer(3, 0, 0);
    debug_sampler_sample(5000);
    t = totals();
    EXPECT_EQ(t.static_total, 2u);
    EXPECT_EQ(t.static_drops, 0u);
    EXPECT_EQ(hot_samples(DEBUG_PHASE_HOT_STATIC, 0x80012340u), 1u);
    EXPECT_EQ(hot_samples(DEBUG_PHASE_HOT_STATIC, 0x80099990u), 0u) << "the native address is not asked";
    EXPECT_EQ(hot_samples(DEBUG_PHASE_HOT_NATIVE, 0x80012340u), 0u);
}

TEST_F(PhaseSampler, thread_samples_once_per_millisecond_sleep_of_the_clock) {
    karvo_test::FakeClock clock(1000000000ull, 3000000000ull);  // second 3
    // Each fake sleep lets real time pass too, so the thread does not spin.
    clock.on_sleep([](uint64_t) { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
    clock.install();
    answer(1, 0, 0, 1);
    ASSERT_EQ(debug_sampler_start(), 1);
    EXPECT_EQ(debug_sampler_start(), 1) << "a second start keeps the one thread";
    for (int i = 0; i < 20000 && totals().samples_all < 50; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    debug_sampler_stop();
    clock.uninstall();

    const DebugPhaseTotals t = totals();
    ASSERT_GE(t.samples_all, 50u);
    EXPECT_EQ(t.interp_all, t.samples_all);
    uint64_t in_buckets = 0, excs = 0;
    for (int i = 0; i < DEBUG_PHASE_BUCKETS; ++i) {
        const DebugPhaseBucket b = bucket(i);
        if (!b.total) continue;
        EXPECT_GE(b.sec, 3u);
        EXPECT_EQ(b.sec % 64, uint64_t(i));
        in_buckets += b.total;
        excs += b.exc;
    }
    EXPECT_EQ(in_buckets, t.samples_all) << "fewer than 64 fake seconds passed";
    EXPECT_EQ(excs, t.samples_all);
    const auto sleeps = clock.sleeps();
    ASSERT_FALSE(sleeps.empty());
    for (uint64_t ns : sleeps) EXPECT_EQ(ns, 1000000u);
    EXPECT_EQ(sleeps.size(), t.samples_all) << "one sample per sleep";
}

TEST(PhaseSamplerClock, milliseconds_come_from_the_platform_clock) {
    karvo_test::FakeClock clock(1000, 0);  // millisecond ticks
    clock.install();
    clock.advance_ticks(123456);
    EXPECT_EQ(debug_sampler_now_ms(), 123456u);
    clock.set_frequency(3);  // a coarse clock still converts exactly
    EXPECT_EQ(debug_sampler_now_ms(), 123456u * 1000 / 3);
    clock.set_frequency(0);
    EXPECT_EQ(debug_sampler_now_ms(), 0u);
    clock.uninstall();
}
