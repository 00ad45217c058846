// Root counters: clock sources, target and wrap events, interrupt modes,
// register side effects, exact interrupt cycles through the scheduler and the
// snapshot round trip.
#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "include/psx_cycles_inline.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/timers.h"

namespace {

// The three address tables share one index, the counter number. The counters lie 0x10 bytes apart,
// with count at offset 0, mode at 4 and target at 8, so counter 2's target is 0x1F801120 + 8 =
// 0x1F801128.
constexpr uint32_t kCount[3] = {0x1F801100u, 0x1F801110u, 0x1F801120u};
// Mode bits as the tests use them: 0-2 sync, 3 reset on target, 4 target interrupt, 5 wrap
// interrupt, 6 repeat, 7 toggle, 8-9 clock source. Bit 10 is the request line, low while
// requesting; bits 11 and 12 record that the target or the wrap was reached.
constexpr uint32_t kMode[3] = {0x1F801104u, 0x1F801114u, 0x1F801124u};
constexpr uint32_t kTarget[3] = {0x1F801108u, 0x1F801118u, 0x1F801128u};

// Counter state indexed by counter number. frac holds the cycles already spent toward the next
// tick, and toggle is 1 after an odd number of events in toggle mode; the tests take both from
// here because no register shows the fraction.
struct Snap {
    uint16_t count[3];
    uint32_t mode[3];
    uint16_t target[3];
    uint32_t toggle[3];
    uint32_t frac[3];
};
Snap snap() {
    Snap s{};
    timers_get_snapshot(s.count, s.mode, s.target, s.toggle, s.frac);
    return s;
}

// Counter state, i_stat and the line length are globals that outlive a test. The line length is
// put back from a saved value, and the fired totals start at zero so that tests can compare
// absolute numbers.
class Timers : public ::testing::Test {
protected:
    uint32_t saved_hblank = 0;
    void SetUp() override {
        saved_hblank = g_psx_hblank_cycles;
        timers_init();
        for (auto& f : g_timer_irq_fired) f = 0;
        i_stat = 0;
    }
    void TearDown() override {
        g_psx_hblank_cycles = saved_hblank;
        timers_init();
        i_stat = 0;
    }
    // Mode first: a mode write resets the count.
    static void setup(int i, uint32_t mode, uint32_t target) {
        // A count preset has to come after this call for the same reason. The target write leaves
        // the count alone.
        timers_write(kMode[i], mode);
        timers_write(kTarget[i], target);
    }
};

TEST_F(Timers, each_clock_source_ticks_at_its_rate_and_keeps_the_remainder) {
    // Counters 0 and 1 choose their source by bit 8, so 0x300 on counter 0 is still the dot clock
    // and 0x200 the system clock. Counter 2 looks at bit 9 instead. The expected pair is quotient
    // and remainder: 17 cycles / 5 gives count 3, frac 2.
    struct Case {
        int counter;
        uint32_t mode, hblank, cycles;
        uint16_t count;
        uint32_t frac;
    } cases[] = {
        {0, 0x000, 2146, 100, 100, 0},                                        // system clock
        {0, 0x100, 2146, 4, 0, 4},                                            // dot clock: 4 cycles, no tick
        {0, 0x100, 2146, 5, 1, 0},                                            // the fifth gives one
        {0, 0x100, 2146, 17, 3, 2},    {0, 0x300, 2146, 10, 2, 0},            // bit 8 decides
        {0, 0x200, 2146, 10, 10, 0},   {1, 0x100, 2146, 2146 * 3 + 5, 3, 5},  // horizontal blank
        {1, 0x100, 0, 7, 7, 0},                                      // a line length of 0 counts as 1
        {1, 0x200, 2146, 9, 9, 0},     {2, 0x200, 2146, 17, 2, 1},   // system clock / 8
        {2, 0x300, 2146, 16, 2, 0},    {2, 0x100, 2146, 17, 17, 0},  // bit 8 alone is the system clock
    };
    for (const auto& c : cases) {
        // Starting afresh keeps one row's remainder out of the next row's count.
        timers_init();
        g_psx_hblank_cycles = c.hblank;
        timers_write(kMode[c.counter], c.mode);
        timers_advance(c.cycles);
        Snap s = snap();
        EXPECT_EQ(s.count[c.counter], c.count) << c.counter << " mode " << std::hex << c.mode;
        EXPECT_EQ(s.frac[c.counter], c.frac) << c.counter << " mode " << std::hex << c.mode;
    }
}

// Advancing one cycle at a time must equal one large advance. Four cycles leave a fraction of 4
// and the fifth completes a dot tick; 17 single cycles on the divide-by-8 source give 2 ticks with
// 1 left over. The count read in between must not disturb the fraction.
TEST_F(Timers, divided_fractions_carry_across_advances) {
    timers_write(kMode[0], 0x100);
    for (int k = 0; k < 4; ++k) timers_advance(1);
    EXPECT_EQ(timers_read(kCount[0]), 0u);
    timers_advance(1);
    EXPECT_EQ(timers_read(kCount[0]), 1u);
    timers_write(kMode[2], 0x200);
    for (int k = 0; k < 17; ++k) timers_advance(1);
    EXPECT_EQ(timers_read(kCount[2]), 2u);
    EXPECT_EQ(snap().frac[2], 1u);
}

TEST_F(Timers, repeat_reset_on_target_fires_every_target_cycles_and_mode_read_clears_reached) {
    setup(0, 0x0058, 100);
    for (int k = 1; k <= 5; ++k) {
        // One cycle short of the target must not fire. The hundredth fires and puts the count back
        // to 0 in the same step, so the period is 100 cycles, not 101.
        timers_advance(99);
        EXPECT_EQ(g_timer_irq_fired[0], (uint64_t)(k - 1));
        timers_advance(1);
        EXPECT_EQ(g_timer_irq_fired[0], (uint64_t)k);
        EXPECT_EQ(timers_read(kCount[0]), 0u);
    }
    EXPECT_TRUE(i_stat & (1u << 4));
    // The read returns bit 11 and then clears it, so the value is kept for both checks; a second
    // read already shows the bit clear.
    const uint32_t m = timers_read(kMode[0]);
    EXPECT_TRUE(m & (1u << 11));
    EXPECT_TRUE(m & (1u << 10));  // pulse: the line is back to "no request"
    EXPECT_FALSE(timers_read(kMode[0]) & (1u << 11));
}

TEST_F(Timers, one_shot_clears_its_interrupt_enables_after_the_first_event) {
    // With bit 6 clear, the first event also drops both interrupt enables, which is why mask 0x30
    // reads 0 afterwards.
    setup(1, 0x0010, 50);
    timers_advance(50);
    EXPECT_EQ(g_timer_irq_fired[1], 1u);
    EXPECT_TRUE(i_stat & (1u << 5));
    const uint32_t m = timers_read(kMode[1]);
    EXPECT_EQ(m & 0x30u, 0u);
    i_stat = 0;
    // Three full wraps bring the count back to 50 three more times. Neither the fired total nor
    // i_stat may move, since the enables are gone.
    timers_advance(0x10000u * 3);
    EXPECT_EQ(g_timer_irq_fired[1], 1u);
    EXPECT_EQ(i_stat, 0u);
}

TEST_F(Timers, toggle_mode_raises_on_every_second_event_and_flips_bit_10) {
    setup(2, 0x00D8, 10);  // toggle, repeat, target interrupt, reset on target
    // Bit 10 starts high. An odd hit pulls it low and raises the interrupt; an even hit lets it go
    // high again and raises nothing.
    for (int hit = 1; hit <= 6; ++hit) {
        i_stat = 0;
        timers_advance(10);
        const bool odd = hit % 2 == 1;
        EXPECT_EQ((i_stat >> 6) & 1u, odd ? 1u : 0u) << hit;
        EXPECT_EQ((timers_read(kMode[2]) >> 10) & 1u, odd ? 0u : 1u) << hit;
    }
    // The fired total counts events, including those that raise nothing: six hits here, but only
    // hits 1, 3 and 5 set i_stat.
    EXPECT_EQ(g_timer_irq_fired[2], 6u);
}

TEST_F(Timers, toggle_without_reset_hits_the_target_once_per_wrap) {
    // Bit 3 is clear, so the count runs on past 100 to 0xFFFF and wraps. The hits therefore come
    // at cycles 100, 100 + 0x10000 and 100 + 0x20000.
    setup(0, 0x00D0, 100);
    timers_advance(100);
    EXPECT_TRUE(i_stat & (1u << 4));
    i_stat = 0;
    timers_advance(0x10000);  // next hit: even, no interrupt
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(g_timer_irq_fired[0], 2u);
    timers_advance(0x10000);
    EXPECT_TRUE(i_stat & (1u << 4));
}

TEST_F(Timers, a_count_equal_to_its_target_reaches_it_again_after_a_full_wrap) {
    setup(0, 0x0050, 5);
    // Writing a count equal to the target is not itself a hit. The distance is a full 0x10000
    // ticks, not 0: after 0xFFFF the count is 4, and one more tick reaches 5.
    timers_write(kCount[0], 5);
    timers_advance(0xFFFF);
    EXPECT_EQ(g_timer_irq_fired[0], 0u);
    timers_advance(1);
    EXPECT_EQ(g_timer_irq_fired[0], 1u);
    EXPECT_EQ(timers_read(kCount[0]), 5u);
}

TEST_F(Timers, target_zero_with_both_interrupts_fires_target_then_overflow_on_the_wrap) {
    // A target of 0 is met when the count wraps. From 0xFFF0, 0x10 ticks reach 0x10000, so a
    // single tick produces two events and sets both bits 11 and 12.
    setup(1, 0x0070, 0);
    timers_write(kCount[1], 0xFFF0);
    timers_advance(0x10);
    EXPECT_EQ(g_timer_irq_fired[1], 2u);
    const uint32_t m = timers_read(kMode[1]);
    EXPECT_EQ(m & 0x1800u, 0x1800u);
}

TEST_F(Timers, wrap_interrupt_fires_at_0xFFFF_to_0_and_sets_bit_12) {
    setup(0, 0x0060, 0x1234);
    // From 0 it takes 0xFFFF ticks to reach the top value, which is still no event; the next tick
    // wraps. Bit 11 is set although the target interrupt is disabled, so the reached bits do not
    // depend on the enables.
    timers_advance(0xFFFF);
    EXPECT_EQ(g_timer_irq_fired[0], 0u);
    timers_advance(1);
    EXPECT_EQ(g_timer_irq_fired[0], 1u);
    const uint32_t m = timers_read(kMode[0]);
    EXPECT_TRUE(m & (1u << 12));
    EXPECT_TRUE(m & (1u << 11));  // the target was passed on the way
    EXPECT_FALSE(timers_read(kMode[0]) & 0x1800u);
}

TEST_F(Timers, mode_write_resets_count_fraction_toggle_and_sets_no_request) {
    setup(2, 0x02D8, 3);
    // That is 29 cycles at 8 per tick: 3 ticks meet the target of 3 and leave 5 cycles over. The
    // two assertions make sure there is something for the mode write to clear.
    timers_advance(8 * 3 + 5);  // one toggle hit, fraction 5
    Snap s = snap();
    ASSERT_EQ(s.toggle[2], 1u);
    ASSERT_EQ(s.frac[2], 5u);
    timers_write(kMode[2], 0xFFFFFFFFu);
    s = snap();
    EXPECT_EQ(s.count[2], 0u);
    EXPECT_EQ(s.frac[2], 0u);
    EXPECT_EQ(s.toggle[2], 0u);
    EXPECT_EQ(timers_read(kMode[2]), 0x7FFu);  // bits 11-12 are not writable
}

TEST_F(Timers, sync_mode_bits_are_stored_and_do_not_change_counting) {
    // Covers the eight values of bits 0-2 on counter 1. With the clock bits clear, 123 cycles must
    // give 123 ticks for any of them.
    for (uint32_t sync = 0; sync < 8; ++sync) {
        timers_init();
        timers_write(kMode[1], sync);
        timers_advance(123);
        EXPECT_EQ(timers_read(kCount[1]), 123u) << sync;
        EXPECT_EQ(timers_read(kMode[1]) & 7u, sync);
    }
}

TEST_F(Timers, registers_take_low_16_bits_and_ignore_other_addresses) {
    timers_write(kCount[0], 0xABCD1234u);
    timers_write(kTarget[0], 0x00015678u);
    EXPECT_EQ(timers_read(kCount[0]), 0x1234u);
    EXPECT_EQ(timers_read(kTarget[0]), 0x5678u);
    // These are the unused fourth word of two counters, an address inside a count register, and
    // the words just past and just before the block. They read 0, and the final checks show that
    // the writes did not spill into a count.
    const uint32_t others[] = {0x1F80110Cu, 0x1F801102u, 0x1F801130u, 0x1F8010FCu, 0x1F80112Cu};
    for (uint32_t a : others) {
        timers_write(a, 0xFFFF);
        EXPECT_EQ(timers_read(a), 0u) << std::hex << a;
    }
    EXPECT_EQ(timers_read(kCount[0]), 0x1234u);
    EXPECT_EQ(timers_read(kCount[2]), 0u);
}

TEST_F(Timers, cycles_to_irq_per_source_and_filter) {
    g_psx_hblank_cycles = 2146;
    // pre is how many cycles run before the question, and want is how many remain until the
    // nearest allowed interrupt. filter uses i_stat bit positions, 4 plus the counter number.
    // 0xFFFFFFFF as an answer means none is coming.
    struct Case {
        int counter;
        uint32_t mode, target, pre, filter, want;
    } cases[] = {
        {0, 0x0010, 100, 0, 0xFFFFFFFFu, 100},
        {0, 0x0110, 10, 3, 0xFFFFFFFFu, 47},            // dot clock: 10 x 5 minus fraction 3
        {1, 0x0110, 2, 0, 0xFFFFFFFFu, 2 * 2146},       // horizontal blank
        {2, 0x0210, 4, 9, 0xFFFFFFFFu, 4 * 8 - 8 - 1},  // one tick done, fraction 1
        {0, 0x0030, 0x8000, 0, 0xFFFFFFFFu, 0x8000},    // target sooner than the wrap
        {0, 0x0020, 0x8000, 0, 0xFFFFFFFFu, 0x10000},   // wrap alone
        {1, 0x0010, 100, 0, ~(1u << 5), 0xFFFFFFFFu},   // filter without bit 5
        {2, 0x0000, 100, 0, 0xFFFFFFFFu, 0xFFFFFFFFu},  // no interrupt enabled
    };
    for (const auto& c : cases) {
        timers_init();
        setup(c.counter, c.mode, c.target);
        timers_advance(c.pre);
        EXPECT_EQ(timers_cycles_to_irq(c.filter), c.want) << c.counter << " " << std::hex << c.mode;
    }
}

TEST_F(Timers, cycles_to_irq_skips_answers_beyond_32_bits) {
    g_psx_hblank_cycles = 0x10000;
    // The product is 2 to the power 32, one more than 32 bits can hold; cut to 32 bits it would be
    // 0 and look like an interrupt due at once. The second query shows that skipping this counter
    // does not hide a nearer interrupt on counter 0.
    setup(1, 0x0120, 0);  // wrap after 0x10000 lines of 0x10000 cycles
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    setup(0, 0x0010, 9);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 9u);
}

TEST_F(Timers, snapshot_round_trip_restores_state_without_raising) {
    setup(0, 0x0158, 40);
    setup(2, 0x02D0, 7);
    // The numbers leave fields worth restoring: counter 0 makes 66 ticks with 3 cycles over and
    // stands at 26 after one reset at 40, while counter 2 makes 41 ticks with 5 over and has
    // toggled once.
    timers_advance(333);
    const Snap a = snap();
    const uint64_t fired = g_timer_irq_fired[0];
    timers_init();
    i_stat = 0;
    // Restoring a state that already had events must not replay them, hence i_stat is cleared just
    // before and checked just after.
    timers_set_snapshot(a.count, a.mode, a.target, a.toggle, a.frac);
    EXPECT_EQ(i_stat, 0u);
    const Snap b = snap();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(b.count[i], a.count[i]);
        EXPECT_EQ(b.mode[i], a.mode[i]);
        EXPECT_EQ(b.target[i], a.target[i]);
        EXPECT_EQ(b.toggle[i], a.toggle[i]);
        EXPECT_EQ(b.frac[i], a.frac[i]);
    }
    // Both machines go on alike.
    timers_advance(1000);
    const Snap c = snap();
    // Going back to the same snapshot and running the same 1000 cycles must end on the same
    // counts, so nothing that affects counting may live outside the saved fields.
    timers_set_snapshot(a.count, a.mode, a.target, a.toggle, a.frac);
    timers_advance(1000);
    const Snap d = snap();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.count[i], d.count[i]);
    EXPECT_GT(g_timer_irq_fired[0], fired);
}

// A fraction must stay below the divider of the source chosen by the restored mode. The excess is
// dropped, not turned into ticks: 12 becomes 2 for divider 5, 99 becomes 0 for divider 1 and 9
// becomes 1 for divider 8. A toggle of 7 comes back as 1.
TEST_F(Timers, snapshot_restore_folds_a_damaged_fraction_below_its_divider) {
    const uint16_t count[3] = {0, 0, 0}, target[3] = {0, 0, 0};
    const uint32_t mode[3] = {0x100, 0, 0x200}, toggle[3] = {0, 7, 0}, frac[3] = {12, 99, 9};
    timers_set_snapshot(count, mode, target, toggle, frac);
    const Snap s = snap();
    EXPECT_EQ(s.frac[0], 2u);
    EXPECT_EQ(s.frac[1], 0u);
    EXPECT_EQ(s.frac[2], 1u);
    EXPECT_EQ(s.toggle[1], 1u);
}

TEST_F(Timers, debug_view_skips_null_pointers_and_bad_indexes) {
    setup(1, 0x0058, 10);
    // 25 cycles against a target of 10 with reset give two events and a count of 5. The mode is
    // compared under mask 0x3FF because the hits change the status bits from 10 up.
    timers_advance(25);
    uint16_t count = 0xEEEE, target = 0;
    uint32_t mode = 0;
    uint64_t fired = 0;
    timers_get_debug(1, &count, &target, &mode, &fired);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(target, 10u);
    EXPECT_EQ(mode & 0x3FFu, 0x58u);
    EXPECT_EQ(fired, 2u);
    timers_get_debug(1, nullptr, nullptr, nullptr, nullptr);
    count = 0xEEEE;
    // Index 3 is one past the last counter. The output must keep its marker value, which shows
    // that nothing was written.
    timers_get_debug(3, &count, nullptr, nullptr, nullptr);
    EXPECT_EQ(count, 0xEEEEu);
}

// Scheduler: real root counters, every other device quiet.
uint64_t s_first_irq_cycle;
// The i_stat bit to watch, 4 plus the counter number; set it before cycles run.
uint32_t s_watch_bit;
// Notes the clock at the first advance that finds the watched bit set; 0 stands for "not seen
// yet", so later calls leave the first value alone. The result is exact only if the scheduler
// stops the devices on the event cycle instead of stepping over it.
void watch_advance(uint32_t) {
    if (!s_first_irq_cycle && (i_stat & (1u << s_watch_bit))) s_first_irq_cycle = psx_get_cycle_count();
}
// The watcher asks for no deadline, so it cannot cause the stops it is meant to observe.
uint32_t watch_none(uint32_t) {
    return 0xFFFFFFFFu;
}

// Runs the counters behind the real scheduler with other deadlines out of the way. The scheduler
// is handed the address of the devices member, so the table has to stay alive while it is
// installed.
class TimersClock : public Timers {
protected:
    PsxClockDevices devices{};
    PsxTestDevice watch{watch_none, watch_advance};
    void SetUp() override {
        Timers::SetUp();
        coreb_reset_clock();
        // Starting from a copy of the real table keeps the counters' own entries; the assignments
        // below replace the other sources with ones that report no event and do nothing.
        devices = *psx_cycles_real_devices();
        devices.vblank_cycles = [] { return 0xFFFFFFFFu; };
        devices.vblank_advance = [](uint32_t) {};
        devices.cdrom_cycles = [](uint32_t) { return 0xFFFFFFFFu; };
        devices.cdrom_advance = [](uint32_t) {};
        devices.sio_cycles = [](uint32_t) { return 0xFFFFFFFFu; };
        devices.sio_advance = [](uint32_t) {};
        devices.spu_event_cycles = [] { return 0xFFFFFFFFu; };
        devices.spu_event_service = [] {};
        devices.scheduled_events = [] {};
        devices.dma_cycles = [] { return 0xFFFFFFFFu; };
        devices.dma_advance = [](uint32_t) {};
        psx_cycles_set_devices(&devices);
        psx_scheduler_set_test_device(&watch);
        s_first_irq_cycle = 0;
    }
    void TearDown() override {
        // The clock is reset first, while the device table and the watcher still exist.
        coreb_reset_clock();
        Timers::TearDown();
    }
};

TEST_F(TimersClock, interrupts_land_on_their_exact_cycle_for_any_charge_pattern) {
    g_psx_hblank_cycles = 2146;
    struct Case {
        int counter;
        uint32_t mode, target;
        uint64_t cycle;
    } cases[] = {
        {0, 0x0018, 1000, 1000},   {0, 0x0118, 300, 1500},  // dot clock
        {1, 0x0118, 3, 3 * 2146},                           // horizontal blank
        {2, 0x0218, 777, 777 * 8},                          // system clock / 8
        {2, 0x0020, 0, 0x10000},                            // wrap
    };
    // Charges are repeated in threes, from single cycles to steps of 5000 that jump far past a
    // deadline such as 1000. The recorded cycle must be the same for all of them.
    const uint32_t patterns[][3] = {{1, 1, 1}, {7, 64, 3}, {100, 1000, 13}, {5000, 1, 2}};
    for (const auto& c : cases) {
        for (const auto& p : patterns) {
            // The table and the watcher are installed again after this reset, before the counter
            // is programmed.
            coreb_reset_clock();
            psx_cycles_set_devices(&devices);
            psx_scheduler_set_test_device(&watch);
            timers_init();
            i_stat = 0;
            s_first_irq_cycle = 0;
            s_watch_bit = 4 + (uint32_t)c.counter;
            setup(c.counter, c.mode, c.target);
            uint32_t k = 0;
            // Running 20000 cycles beyond the expected one lets a late interrupt be recorded with
            // its wrong cycle instead of being missed.
            while (psx_get_cycle_count() < c.cycle + 20000) {
                psx_cyc_charge(p[k % 3]);
                // Flushing only on every fifth charge lets several charges pile up, so a deadline
                // can fall in the middle of a batch.
                if (k % 5 == 0) psx_cyc_batch_flush();
                k++;
            }
            // Brings the devices up to the last charges before the result is read.
            psx_devices_mmio_sync();
            EXPECT_EQ(s_first_irq_cycle, c.cycle) << c.counter << " pattern " << p[0];
        }
    }
}

TEST_F(TimersClock, a_counter_programmed_through_the_bus_interrupts_the_cpu_on_its_cycle) {
    coreb_reset_bus(false);
    psx_advance_cycles(20000);  // the scheduler now holds a far deadline
    const uint64_t t0 = psx_get_cycle_count();
    // The target can go first here, since the mode write resets the count but keeps the target.
    // Both writes must also pull in the far deadline, or the interrupt at 500 would come late.
    psx_write_word(kTarget[0], 500);
    psx_write_word(kMode[0], 0x0018);
    psx_advance_cycles(499);
    EXPECT_FALSE(i_stat & (1u << 4));
    psx_advance_cycles(1);
    EXPECT_TRUE(i_stat & (1u << 4));
    // The clock standing at t0 + 500 also shows that the two bus writes charged no cycles.
    EXPECT_EQ(psx_get_cycle_count(), t0 + 500);
}

}  // namespace

namespace {

// Every real device behind the scheduler, so that it keeps the nearest
// device event from one service to the next.
class TimersKeptEvent : public Timers {
protected:
    void SetUp() override {
        Timers::SetUp();
        coreb_reset_clock();
        coreb_reset_bus(false);
    }
    void TearDown() override {
        coreb_reset_clock();
        Timers::TearDown();
    }
    // Cycles, one at a time, until counter 0 interrupts (or a limit).
    static uint64_t run_to_irq(uint64_t limit, int access) {
        // limit is an absolute cycle, and a result of 0 means it was reached without an interrupt.
        // i_stat is tested before the access of the same step, so an interrupt that only an access
        // would bring up shows as a later cycle. The caller must clear bit 4 first, or the run
        // ends after one cycle.
        for (uint32_t k = 1; psx_get_cycle_count() < limit; ++k) {
            psx_advance_cycles(1);
            if (i_stat & (1u << 4)) return psx_get_cycle_count();
            if (access == 1 && k % 37 == 0) psx_write_word(0x1F801810u, 0);
            if (access == 2 && k % 41 == 0) (void)psx_read_word(0x1F801814u);
        }
        return 0;
    }
};

TEST_F(TimersKeptEvent, gpu_words_keep_the_event_and_a_nearer_target_moves_it) {
    enum Rewrite { kNoRewrite, kBus, kDirect };
    struct Case {
        const char* what;
        int access;  // between the cycles: 0 none, 1 GP0 words, 2 GPU status reads
        uint32_t target;
        Rewrite rewrite;  // the target brought to 1200 at 1000 cycles
        uint64_t irq_at;  // cycles after programming
    } cases[] = {
        {"no accesses", 0, 500, kNoRewrite, 500},
        {"GP0 words", 1, 500, kNoRewrite, 500},
        {"GPU status reads", 2, 500, kNoRewrite, 500},
        {"nearer target through the bus", 1, 5000, kBus, 1200},
        {"nearer target by a direct write", 2, 5000, kDirect, 1200},
    };
    for (const Case& c : cases) {
        coreb_reset_clock();
        timers_init();
        i_stat = 0;
        psx_advance_cycles(20000);  // the scheduler holds a far deadline
        const uint64_t t0 = psx_get_cycle_count();
        psx_write_word(kTarget[0], c.target);
        psx_write_word(kMode[0], 0x0018);
        uint64_t at = 0;
        if (c.rewrite != kNoRewrite) {
            // The first stretch must end without an interrupt. The count then stands at 1000, so
            // the new target of 1200 is 200 cycles away while the scheduler still holds the event
            // for 5000.
            EXPECT_EQ(run_to_irq(t0 + 1000, c.access), 0u) << c.what;
            if (c.rewrite == kBus) {
                psx_write_word(kTarget[0], 1200);
            } else {
                // The status reads may have left the counters behind the clock. Without this step
                // the new target would be applied to an old count.
                psx_devices_mmio_sync();  // as every caller outside the bus does
                timers_write(kTarget[0], 1200);
            }
        }
        at = run_to_irq(t0 + 20000, c.access);
        EXPECT_EQ(at, t0 + c.irq_at) << c.what;
    }
}

// Accesses that do not depend on the counters may leave the devices at an earlier cycle, while a
// counter read has to bring them up to return a current count. The serial mode write brings them
// up as well.
TEST_F(TimersKeptEvent, short_of_the_deadline_gpu_and_serial_accesses_leave_the_devices_behind) {
    struct Case {
        const char* what;
        uint32_t addr;
        bool write;
        bool left_behind;  // the devices stay at the cycle of the access before
    } cases[] = {
        {"GP0 word", 0x1F801810u, true, true},
        {"GPU status read", 0x1F801814u, false, true},
        {"serial status read", 0x1F801044u, false, true},
        {"interrupt status read", 0x1F801070u, false, true},
        {"counter read", kCount[1], false, false},
        {"serial mode write", 0x1F801048u, true, false},
    };
    for (const Case& c : cases) {
        coreb_reset_clock();
        timers_init();
        i_stat = 0;
        psx_advance_cycles(20000);  // the scheduler holds a far deadline
        const uint64_t t0 = psx_get_cycle_count();
        psx_write_word(kTarget[0], 3000);
        psx_write_word(kMode[0], 0x0018);
        const auto access = [&c] {
            if (c.write)
                psx_write_word(c.addr, 0);
            else
                (void)psx_read_word(c.addr);
        };
        // The first access after a register write brings the devices up.
        psx_advance_cycles(10);
        access();
        EXPECT_EQ(psx_cycles_devices_synced_cycle(), t0 + 10) << c.what;
        psx_advance_cycles(10);
        access();
        // The second access comes 10 cycles later with the deadline at 3000 still far off. Devices
        // left behind remain at t0 + 10; otherwise they stand at t0 + 20.
        EXPECT_EQ(psx_cycles_devices_synced_cycle(), c.left_behind ? t0 + 10 : t0 + 20) << c.what;
        // Behind or not, the counter interrupts on its cycle.
        uint64_t at = 0;
        // The loop starts at t0 + 20, so the hit is due at k = 2980. Further accesses go on every
        // 29 cycles to check that falling behind repeatedly does not shift it; at stays 0 if no
        // interrupt comes.
        for (uint32_t k = 1; !at && psx_get_cycle_count() < t0 + 20000; ++k) {
            psx_advance_cycles(1);
            if (i_stat & (1u << 4)) at = psx_get_cycle_count();
            if (k % 29 == 0) access();
        }
        EXPECT_EQ(at, t0 + 3000) << c.what;
        EXPECT_EQ(snap().count[0], 0u) << c.what;  // reset on its target
    }
}

}  // namespace
