// Idle skip: a loop that only waits is fast-forwarded exactly to the next
// event that can raise an enabled interrupt; any sign of work stops it.
#include <gtest/gtest.h>

#include <functional>

#include "bus_fixture.h"
#include "include/psx_cycles_inline.h"
#include "include/psx_runtime.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_guest_cycle_scale.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_video_timing.h"

namespace {

constexpr uint32_t kLoopPc = 0x80010000u;
constexpr uint32_t kQuantum = 20;

class IdleSkip : public ::testing::Test {
protected:
    CPUState cpu;
    void SetUp() override {
        coreb_reset_bus(false);
        coreb_reset_clock();
        coreb_init_cpu(&cpu);
        interrupts_init();
        i_mask = 0x1;  // only VBlank enabled
        g_idle_skip_enabled = 1;
        g_idle_note_suppress = 0;
        psx_idle_skip_reset_detector(psx_get_cycle_count());
        g_idle_skip_count = 0;
        g_idle_skip_cycles = 0;
    }
    void TearDown() override {
        g_idle_skip_enabled = -1;
        i_mask = 0;
        coreb_reset_clock();
    }
    // VBlank falls `away` cycles after `iterations` loop passes from now.
    void vblank_after(uint32_t iterations, uint32_t away) {
        interrupts_set_cycles_since_vblank(g_psx_vblank_cycles - away - iterations * kQuantum);
    }
    // One loop pass: the body runs, the pass costs its cycles, and the
    // interrupt check reports the loop head.
    void pass(const std::function<void(CPUState&)>& body, uint32_t cycles = kQuantum) {
        if (body) body(cpu);
        psx_advance_cycles(cycles);
        psx_idle_note_check(&cpu, kLoopPc);
    }
};

TEST_F(IdleSkip, waiting_loop_lands_exactly_on_the_vblank) {
    // Candidate, snapshot, then four identical iterations.
    vblank_after(5, 10000);
    psx_idle_note_check(&cpu, kLoopPc);
    uint64_t start = psx_get_cycle_count();
    for (int i = 0; i < 5; i++) pass(nullptr);
    EXPECT_EQ(g_idle_skip_count, 1u);
    EXPECT_EQ(g_idle_skip_cycles, 10000u);
    EXPECT_EQ(g_idle_skip_last_pc, kLoopPc);
    EXPECT_EQ(g_idle_skip_last_quantum, kQuantum);
    EXPECT_EQ(psx_get_cycle_count() - start, 5 * kQuantum + 10000);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    EXPECT_TRUE(i_stat & 1u);
}

TEST_F(IdleSkip, skip_rounds_up_to_whole_iterations) {
    struct Case {
        uint32_t away, skipped;
    } cases[] = {{10001, 10020}, {39, 40}, {21, 40}};
    for (const Case& c : cases) {
        SetUp();
        vblank_after(5, c.away);
        psx_idle_note_check(&cpu, kLoopPc);
        for (int i = 0; i < 5; i++) pass(nullptr);
        EXPECT_EQ(g_idle_skip_cycles, c.skipped) << c.away;
    }
}

TEST_F(IdleSkip, counting_register_stops_one_short_of_zero) {
    cpu.gpr[5] = 105;  // holds 100 when the skip is considered
    vblank_after(5, 10000);
    psx_idle_note_check(&cpu, kLoopPc);
    uint64_t start = psx_get_cycle_count();
    for (int i = 0; i < 5; i++) pass([](CPUState& c) { c.gpr[5]--; });
    EXPECT_EQ(g_idle_skip_count, 1u);
    EXPECT_EQ(g_idle_skip_cycles, 99u * kQuantum);
    EXPECT_EQ(cpu.gpr[5], 1u);
    EXPECT_EQ(psx_get_cycle_count() - start, 5 * kQuantum + 1980);
}

TEST_F(IdleSkip, loops_that_do_work_are_never_skipped) {
    struct Case {
        const char* what;
        std::function<void(CPUState&)> body;
        uint32_t cycles;
    } cases[] = {
        {"ram store", [](CPUState&) { psx_write_word(0x80000100u, 1); }, kQuantum},
        {"io read", [](CPUState&) { (void)psx_read_word(0x1F801070u); }, kQuantum},
        {"two registers",
         [](CPUState& c) {
             c.gpr[4]--;
             c.gpr[6]--;
         },
         kQuantum},
        {"counts up", [](CPUState& c) { c.gpr[4]++; }, kQuantum},
        {"steps by two", [](CPUState& c) { c.gpr[4] -= 2; }, kQuantum},
        {"hi changes", [](CPUState& c) { c.hi++; }, kQuantum},
        {"iteration too long", nullptr, 32769},
    };
    for (const Case& c : cases) {
        SetUp();
        cpu.gpr[4] = 1000;
        cpu.gpr[6] = 1000;
        vblank_after(0, 200000);
        psx_idle_note_check(&cpu, kLoopPc);
        for (int i = 0; i < 12; i++) pass(c.body, c.cycles);
        EXPECT_EQ(g_idle_skip_count, 0u) << c.what;
    }
}

TEST_F(IdleSkip, nothing_is_skipped_when_the_detector_must_stay_out) {
    struct Case {
        const char* what;
        std::function<void()> set, clear;
    } cases[] = {
        {"switch off", [] { g_idle_skip_enabled = 0; }, [] { g_idle_skip_enabled = 1; }},
        {"note suppressed", [] { g_idle_note_suppress = 1; }, [] { g_idle_note_suppress = 0; }},
        {"shadow recording", [] { g_ls_mode = 1; }, [] { g_ls_mode = 0; }},
    };
    for (const Case& c : cases) {
        SetUp();
        vblank_after(5, 10000);
        c.set();
        psx_idle_note_check(&cpu, kLoopPc);
        for (int i = 0; i < 5; i++) pass(nullptr);
        c.clear();
        EXPECT_EQ(g_idle_skip_count, 0u) << c.what;
    }
}

// The kernel's wait loop has its own block-end check: with the switch off it
// still jumps whole rounds, and the VBlank is seen on the same cycle as
// when every round runs through the ordinary check.
TEST_F(IdleSkip, kernel_wait_loop_skips_with_the_switch_off_and_lands_where_running_would) {
    struct Run {
        uint64_t cycles;
        uint64_t skips;
    };
    auto run = [&](bool kernel_wait, uint32_t away) {
        SetUp();
        g_idle_skip_enabled = 0;
        vblank_after(5, away);
        const uint64_t start = psx_get_cycle_count();
        for (int i = 0; i < 4000 && !(i_stat & 1u); i++) {
            psx_advance_cycles(kQuantum);
            if (kernel_wait)
                psx_check_interrupts_kernel_wait(&cpu, kLoopPc);
            else
                (psx_check_interrupts_at)(&cpu, kLoopPc);
        }
        return Run{psx_get_cycle_count() - start, g_idle_skip_count};
    };
    for (uint32_t away : {10000u, 10001u, 60000u}) {
        const Run plain = run(false, away), wait = run(true, away);
        EXPECT_TRUE(i_stat & 1u) << away;
        EXPECT_EQ(plain.skips, 0u) << away;
        EXPECT_GE(wait.skips, 1u) << away;
        EXPECT_EQ(wait.cycles, plain.cycles) << away;
    }
    EXPECT_EQ(g_idle_kernel_wait, 0);
}

// The block-end checks stay quick outside the detector's watch windows: the
// device service opens one, two notes in a row that find no waiting loop
// close it, and windows that find nothing come ever further apart.
TEST_F(IdleSkip, watch_windows_open_at_the_service_and_close_on_busy_notes) {
    auto watching = [] { return (g_psx_irq_quick.gate & PSX_IRQ_GATE_IDLE_WATCH) != 0; };
    auto service_after = [](uint64_t n) {
        psx_advance_cycles((uint32_t)n);
        psx_devices_service_to_now();
    };
    service_after(1);
    ASSERT_TRUE(watching()) << "the first service after a reset opens a window";
    uint64_t last_rest = 0;
    for (int w = 0; w < 5; w++) {
        SCOPED_TRACE(w);
        ASSERT_TRUE(watching());
        psx_idle_note_check(&cpu, kLoopPc + 8u * w);
        EXPECT_TRUE(watching()) << "one note alone keeps it open";
        psx_write_word(0x80000100u, (uint32_t)w);  // the loop stores: no waiting
        psx_idle_note_check(&cpu, kLoopPc + 8u * w);
        EXPECT_FALSE(watching());
        const uint64_t rest = g_idle_window_at - psx_get_cycle_count();
        EXPECT_GE(rest, last_rest);
        last_rest = rest;
        service_after(rest - 1);
        EXPECT_FALSE(watching()) << "not before the rest is over";
        service_after(1);
    }
    // A window that skips, past the time a window stays open: it stays
    // open, and the next opens after the shortest rest again.
    vblank_after(6, 200000);
    for (int i = 0; i < 6; i++) pass(nullptr);
    EXPECT_EQ(g_idle_skip_count, 1u);
    EXPECT_TRUE(watching()) << "a skip keeps the window open";
    psx_write_word(0x80000100u, 1);
    pass(nullptr);
    psx_write_word(0x80000100u, 2);
    pass(nullptr);
    EXPECT_FALSE(watching());
    EXPECT_LT(g_idle_window_at - psx_get_cycle_count(), last_rest);

    // With the switch off no window opens at all.
    SetUp();
    g_idle_skip_enabled = 0;
    for (int i = 0; i < 8; i++) service_after(1u << 20);
    EXPECT_FALSE(watching());
}

TEST_F(IdleSkip, horizon_shorter_than_one_iteration_is_not_skipped) {
    vblank_after(5, kQuantum);
    psx_idle_note_check(&cpu, kLoopPc);
    for (int i = 0; i < 5; i++) pass(nullptr);
    EXPECT_EQ(g_idle_skip_count, 0u);
}

TEST_F(IdleSkip, state_load_reset_forgets_the_streak) {
    vblank_after(5, 10000);
    psx_idle_note_check(&cpu, kLoopPc);
    for (int i = 0; i < 4; i++) pass(nullptr);  // streak of 3
    psx_idle_skip_reset_detector(psx_get_cycle_count());
    pass(nullptr);
    EXPECT_EQ(g_idle_skip_count, 0u);
}

TEST_F(IdleSkip, horizon_counts_only_enabled_events) {
    interrupts_set_cycles_since_vblank(g_psx_vblank_cycles - 1234);
    EXPECT_EQ(psx_idle_cycles_to_next_observable_event(), 1234u);
    interrupts_set_cycles_since_vblank(g_psx_vblank_cycles);
    EXPECT_EQ(psx_idle_cycles_to_next_observable_event(), 1u);  // 0 becomes 1
}

}  // namespace
