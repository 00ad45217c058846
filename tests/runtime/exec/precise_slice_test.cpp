// Precise slices (when a block is interpreted and where an interrupt is taken)
// and the load/store shadow trace (record, replay, mismatch kinds, reports).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "interp_fake_game.h"
#include "platform/env.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_guest_cycle_scale.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_kernel.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/psx_precise_slice.h"
#include "support/interp_harness.h"
#include "support/test_bios.h"

namespace {

void f_native(CPUState* c) {
    c->pc = 0;
}

constexpr uint32_t kBlock = 0x80010000u, kStop = 0x80010100u;

class PreciseSlice : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        interp_boot(&cpu);
        psx_precise_slice_reset_for_tests();
        g_test_bios_cfg.loop_limit = 1;
        psx_dispatch(&cpu, 0xBFC00000u);  // installs the vector stub and the handler
        g_test_bios_log = TestBiosLog{};
        const FakeGameRow rows[] = {{kStop, 8, f_native}};
        fake_game_install(rows, 1, 0x10000u, 0x20000u);
        // addiu v0, zero, 1; addiu v1, zero, 2; j kStop; nop
        interp_place(kBlock, {0x24020001u, 0x24030002u, 0x08000000u | ((kStop >> 2) & 0x3FFFFFFu), 0});
        interp_place(kStop, {0, 0});
        cpu.write_word(0x1F801070u, 0);
        cpu.write_word(0x1F801074u, 0x7FFu);
        cpu.cop0[PSX_CPU_SR] = 0x401u;
        cpu.cop0[PSX_CPU_CAUSE] = 0;
        g_psx_precise_slice = 1;
    }
    void TearDown() override {
        unsetenv("PSX_PRECISE_ALWAYS");
        unsetenv("PSX_PRECISE_MARGIN");
        unsetenv("PSX_PRECISE_SLICE");
        platform::env_reset_cache_for_tests();
        fake_game_install(nullptr, 0, 0, 0);
        psx_precise_slice_reset_for_tests();
        test_machine_release();
    }
};

TEST_F(PreciseSlice, init_reads_the_switch_as_on_exactly_when_it_begins_with_1) {
    const struct {
        const char* value;
        int want;
    } cases[] = {{"1", 1}, {"10", 1}, {"0", 0}, {"yes", 0}, {"", 0}, {nullptr, 0}};
    for (auto& c : cases) {
        if (c.value)
            setenv("PSX_PRECISE_SLICE", c.value, 1);
        else
            unsetenv("PSX_PRECISE_SLICE");
        platform::env_reset_cache_for_tests();
        psx_precise_slice_init_from_env();
        EXPECT_EQ(g_psx_precise_slice, c.want) << (c.value ? c.value : "(unset)");
    }
}

TEST_F(PreciseSlice, block_runs_natively_unless_it_reaches_the_next_event_or_is_forced) {
    const uint32_t e = cycles_to_next_event();
    ASSERT_GT(e, 20u);
    const struct {
        int slicing;
        uint32_t cycles;
        int force;
        int want;
    } cases[] = {{1, 10, 0, 0}, {1, e - 1, 0, 0}, {1, e, 0, 1}, {1, 10, 1, 1}, {0, e, 1, 0}};
    for (auto& c : cases) {
        g_psx_precise_slice = c.slicing;
        cpu.pc = 0;
        EXPECT_EQ(psx_slice_block_impl(&cpu, kBlock, c.cycles, c.force), c.want) << c.cycles;
        if (c.want) {
            EXPECT_EQ(cpu.pc, kStop);
            EXPECT_EQ(g_slice_exit_reason, 1u);
            EXPECT_EQ(cpu.gpr[3], 2u);
        }
    }
    EXPECT_EQ(g_precise_mode, 0);
    EXPECT_EQ(dirty_ram_interp_is_active(), 0);
}

TEST_F(PreciseSlice, margin_is_added_to_the_block_cycles) {
    const uint32_t e = cycles_to_next_event();
    setenv("PSX_PRECISE_MARGIN", "5", 1);
    platform::env_reset_cache_for_tests();
    EXPECT_EQ(psx_slice_block_impl(&cpu, kBlock, e - 6, 0), 0);
    EXPECT_EQ(psx_slice_block_impl(&cpu, kBlock, e - 5, 0), 1);
}

TEST_F(PreciseSlice, deliverable_interrupt_at_entry_is_taken_before_the_first_instruction) {
    cpu.gpr[2] = 0x55;
    psx_irq_raise(0, 0);
    ASSERT_EQ(psx_slice_block_impl(&cpu, kBlock, 1, 0), 1);
    EXPECT_EQ(g_slice_entry_deliverable, 1);
    ASSERT_EQ(g_test_bios_log.handler_entries, 1u);
    EXPECT_EQ(g_test_bios_log.handler_epc[0], kBlock);
    EXPECT_EQ(g_slice_irq_taken, 1u);
    EXPECT_EQ(g_slice_last_committed, kBlock);
    // The block's page holds rewritten code, so the slice hands it back at once.
    EXPECT_EQ(cpu.pc, kBlock);
    EXPECT_EQ(g_slice_exit_reason, 1u);
    EXPECT_EQ(g_slice_exit_dirty, 1u);
    EXPECT_EQ(cpu.gpr[2], 0x55u);
}

TEST_F(PreciseSlice, masked_interrupt_does_not_force_a_slice) {
    psx_irq_raise(0, 0);
    cpu.cop0[PSX_CPU_SR] = 0x400u;  // IEc clear: pending but not deliverable
    EXPECT_EQ(psx_slice_block_impl(&cpu, kBlock, 1, 0), 0);
}

TEST_F(PreciseSlice, unsupported_instruction_ends_the_slice_with_reason_2) {
    interp_place(kBlock, {0x24020001u, 0xFC000000u});
    ASSERT_EQ(psx_slice_block_impl(&cpu, kBlock, 1, 1), 1);
    EXPECT_EQ(g_slice_exit_reason, 2u);
    EXPECT_EQ(cpu.pc, kBlock + 4);
}

// Code written behind the bus: the page stays clean provedeiled text.
void place_clean(uint32_t address, const std::vector<uint32_t>& words) {
    std::memcpy(memory_get_ram_ptr() + (address & 0x1FFFFFu), words.data(), 4 * words.size());
}

TEST_F(PreciseSlice, clean_text_runs_on_to_the_next_function_start) {
    constexpr uint32_t kClean = 0x80018000u, kEntry = 0x80018100u;
    const FakeGameRow rows[] = {{kEntry, 8, f_native}};
    fake_game_install(rows, 1, 0x10000u, 0x20000u);
    // addiu v0, zero, 7; b +2 (skips one word); nop; <skipped>; j kEntry; nop
    place_clean(kClean, {0x24020007u, 0x10000002u, 0, 0x24020009u, 0x08000000u | ((kEntry >> 2) & 0x3FFFFFFu), 0});
    ASSERT_EQ(dirty_ram_is_dirty(kClean), 0);
    ASSERT_EQ(psx_slice_block_impl(&cpu, kClean, 1, 1), 1);
    EXPECT_EQ(cpu.pc, kEntry);
    EXPECT_EQ(g_slice_exit_reason, 1u);
    EXPECT_EQ(g_slice_exit_dirty, 0u);
    EXPECT_EQ(g_slice_exit_dispatchable, 1u);
    EXPECT_EQ(cpu.gpr[2], 7u);
    EXPECT_EQ(g_slice_exit_iter, 2u);  // the straight-line word and the branch
}

TEST_F(PreciseSlice, a_loop_that_never_reaches_a_dispatchable_address_ends_at_the_step_limit) {
    constexpr uint32_t kLoop = 0x80018000u;
    place_clean(kLoop, {0x1000FFFFu, 0});  // b . ; nop
    ASSERT_EQ(dirty_ram_is_dirty(kLoop), 0);
    ASSERT_EQ(psx_slice_block_impl(&cpu, kLoop, 1, 1), 1);
    EXPECT_EQ(g_slice_exit_reason, 4u);
    EXPECT_EQ(g_slice_exit_iter, 200000u);
    EXPECT_EQ(g_slice_exit_want, 0u);
    EXPECT_EQ(cpu.pc, kLoop);
    char line[512];
    ASSERT_GT(psx_slice_diag_format(line, sizeof line), 0);
    EXPECT_EQ(std::string(line), "karvo runtime: [slice diag] slice_fired=1 slice_irq_taken=0 dirty_insns=" +
                                     std::to_string(g_dirty_ram_insns_run) +
                                     " exit_pc=0x80018000 reason=4 iter=200000 dispatchable=0 dirty=0 "
                                     "in_text=1 want=0\n");
}

TEST_F(PreciseSlice, interrupt_raised_inside_the_slice_is_taken_at_the_next_boundary) {
    constexpr uint32_t kClean = 0x80018000u, kEntry = 0x80018100u;
    const FakeGameRow rows[] = {{kEntry, 8, f_native}};
    fake_game_install(rows, 1, 0x10000u, 0x20000u);
    // VBlank is pending but masked; the guest unmasks it with its third word.
    // lui t0, 0x1F80; ori t1, zero, 1; sw t1, 0x1074(t0); addiu v0, zero, 3; j kEntry; nop
    place_clean(kClean, {0x3C081F80u, 0x34090001u, 0xAD091074u, 0x24020003u,
                         0x08000000u | ((kEntry >> 2) & 0x3FFFFFFu), 0});
    cpu.write_word(0x1F801074u, 0);
    psx_irq_raise(0, 0);
    ASSERT_EQ(psx_slice_block_impl(&cpu, kClean, 1, 1), 1);
    EXPECT_EQ(g_slice_entry_deliverable, 0);
    EXPECT_EQ(g_slice_irq_taken, 1u);
    EXPECT_EQ(g_slice_last_committed, kClean + 12);  // right after the store
    ASSERT_EQ(g_test_bios_log.handler_entries, 1u);
    EXPECT_EQ(g_test_bios_log.handler_epc[0], kClean + 12);
    EXPECT_EQ(cpu.gpr[2], 3u);
    EXPECT_EQ(cpu.pc, kEntry);
}

// Straight-line words (addiu v0, v0, 1) at a clean function of the text
// window, then a jump to the next function start.
constexpr uint32_t kCounting = 0x80018000u, kCountingEnd = 0x80018100u;
void place_counting_block(uint32_t words) {
    static const FakeGameRow rows[] = {{kCountingEnd, 8, f_native}};
    fake_game_install(rows, 1, 0x10000u, 0x20000u);
    std::vector<uint32_t> code(words, 0x24420001u);
    code.push_back(0x08000000u | ((kCountingEnd >> 2) & 0x3FFFFFFu));
    code.push_back(0);
    place_clean(kCounting, code);
}

// A handler that leaves its source pending starts the controller's cooldown,
// in which the controller takes nothing. A slice that still counted the
// source as deliverable handed its block back unrun, and the block's next
// entry sliced again at the same cycle: the machine stood still for good.
TEST_F(PreciseSlice, a_source_the_cooldown_holds_back_does_not_stop_the_block) {
    g_test_bios_cfg.handler_ack = 0;
    psx_irq_raise(0, 0);
    ASSERT_EQ(psx_slice_block_impl(&cpu, kBlock, 1, 0), 1);
    ASSERT_EQ(g_test_bios_log.handler_entries, 1u);
    ASSERT_NE(i_stat & 1u, 0u);
    ASSERT_GT(psx_irq_cooldown_until(), interp_now() + 100);
    // Entered again, as the dispatcher does: the short block runs natively.
    EXPECT_EQ(psx_slice_block_impl(&cpu, kBlock, 1, 0), 0);
    // A forced slice runs the block to its end.
    const uint64_t before = interp_now();
    cpu.gpr[3] = 0;
    ASSERT_EQ(psx_slice_block_impl(&cpu, kBlock, 1, 1), 1);
    EXPECT_EQ(cpu.pc, kStop);
    EXPECT_EQ(cpu.gpr[3], 2u);
    EXPECT_GT(interp_now(), before);
    EXPECT_EQ(g_test_bios_log.handler_entries, 1u);
    EXPECT_EQ(g_slice_irq_taken, 1u);  // only what was taken
}

// A kernel wait loop entered again and again by the dispatcher while the
// handler leaves its source pending. Each entry must let guest time run on,
// natively or sliced, so the next VBlank arrives and the held-back source is
// taken again once each cooldown ends. When a slice counted on a delivery the
// controller refused, it handed the loop back unrun and the clock stood still.
TEST_F(PreciseSlice, a_dispatch_loop_with_a_held_back_source_reaches_the_next_vblank) {
    constexpr uint32_t kWait = 0x80006000u;  // outside the game text, as the kernel is
    // addiu v0, v0, 1; j kWait; nop
    interp_place(kWait, {0x24420001u, 0x08000000u | ((kWait >> 2) & 0x3FFFFFFu), 0});
    // Each row's VBlank lies past more than one cooldown (0x2000 cycles).
    const struct {
        uint32_t block_cycles;
        uint32_t away;  // guest cycles to the VBlank
    } rows[] = {{3, 20000}, {64, 30000}, {500, 60000}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.block_cycles);
        g_test_bios_log = TestBiosLog{};
        g_test_bios_cfg.handler_ack = 0;
        psx_advance_cycles_slow(0x4000);  // past the last row's cooldown
        cpu.write_word(0x1F801070u, 0);
        interrupts_set_cycles_since_vblank(g_psx_vblank_cycles - row.away);
        psx_devices_rovedeute_deadline();
        psx_irq_raise(0, 0);
        const uint64_t start = interp_now(), vblanks = g_vblank_raise_count;
        uint32_t native = 0, sliced = 0;
        for (uint32_t round = 0; round < 200000 && g_vblank_raise_count == vblanks; round++) {
            const uint64_t before = interp_now();
            if (psx_slice_block_impl(&cpu, kWait, row.block_cycles, 0)) {
                // Back in the loop (or right after a word a delivery followed).
                ASSERT_GE(cpu.pc, kWait);
                ASSERT_LE(cpu.pc, kWait + 8);
                ASSERT_GT(interp_now(), before) << "a slice that moved no time, round " << round;
                sliced++;
                continue;
            }
            psx_advance_cycles_slow(row.block_cycles);  // the native block
            native++;
        }
        EXPECT_GT(g_vblank_raise_count, vblanks);
        EXPECT_GE(interp_now() - start, row.away);
        EXPECT_GT(native, 0u);
        EXPECT_GT(sliced, 0u);
        EXPECT_GE(g_test_bios_log.handler_entries, 2u);  // taken again after a cooldown
        EXPECT_EQ(g_precise_mode, 0);
    }
}

// The cooldown's end is an event like a device's: a block that runs past it
// is sliced, and the source is taken at the boundary where the cooldown ends.
TEST_F(PreciseSlice, a_held_back_source_is_taken_where_the_cooldown_ends) {
    place_counting_block(8);
    g_test_bios_cfg.handler_ack = 0;
    psx_irq_raise(0, 0);
    ASSERT_EQ(psx_slice_block_impl(&cpu, kBlock, 1, 0), 1);
    const uint64_t until = psx_irq_cooldown_until();
    psx_advance_cycles_slow(static_cast<uint32_t>(until - interp_now() - 3));
    ASSERT_EQ(interp_now(), until - 3);
    EXPECT_EQ(psx_slice_block_impl(&cpu, kCounting, 2, 0), 0);  // ends before it
    cpu.gpr[2] = 0;
    ASSERT_EQ(psx_slice_block_impl(&cpu, kCounting, 10, 0), 1);
    EXPECT_EQ(g_slice_entry_deliverable, 0);
    ASSERT_EQ(g_test_bios_log.handler_entries, 2u);
    EXPECT_EQ(g_test_bios_log.handler_epc[1], kCounting + 12);  // after three one-cycle words
    EXPECT_EQ(g_test_bios_log.handler_cycle[1], until);
    EXPECT_EQ(cpu.gpr[2], 8u);
    EXPECT_EQ(cpu.pc, kCountingEnd);
}

// Generated code asks for a slice from inside its native function, where
// charges wait in the batch for the block's end. Inside the slice they must
// reach the clock as they fall due, or a device event in the middle of the
// block raises its interrupt only after the slice, as if nothing sliced.
TEST_F(PreciseSlice, an_event_inside_a_sliced_native_block_is_taken_at_its_own_boundary) {
    const struct {
        uint32_t scale;
        uint32_t away;   // guest cycles to the VBlank
        uint32_t words;  // straight-line words of the block
    } rows[] = {{1, 5, 12}, {3, 5, 24}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.scale);
        place_counting_block(row.words);
        psx_guest_cycle_scale_set(row.scale);
        g_test_bios_log = TestBiosLog{};
        g_slice_irq_taken = 0;
        psx_advance_cycles_slow(0x2000);  // past the last row's cooldown
        cpu.write_word(0x1F801070u, 0);
        interrupts_set_cycles_since_vblank(g_psx_vblank_cycles - row.away);
        psx_devices_rovedeute_deadline();
        const uint64_t due = interp_now() + row.away;
        cpu.gpr[2] = 0;
        g_psx_cyc_bb_defer = 1;  // inside the native function
        ASSERT_EQ(psx_slice_block_impl(&cpu, kCounting, row.words, 0), 1);
        EXPECT_EQ(g_psx_cyc_bb_defer, 1);
        g_psx_cyc_bb_defer = 0;
        EXPECT_EQ(g_slice_irq_taken, 1u);
        ASSERT_EQ(g_test_bios_log.handler_entries, 1u);
        EXPECT_EQ(g_test_bios_log.handler_cycle[0], due);
        // Taken inside the block, as soon as the clock reached the event.
        const uint32_t epc = g_test_bios_log.handler_epc[0];
        EXPECT_GT(epc, kCounting);
        EXPECT_LT(epc, kCounting + 4 * row.words);
        if (row.scale == 1) {
            EXPECT_EQ(epc, kCounting + 4 * row.away);
        }
        EXPECT_EQ(cpu.gpr[2], row.words);
        EXPECT_EQ(cpu.pc, kCountingEnd);
    }
    psx_guest_cycle_scale_set(1);
}

// A thread switch (or a state load) at a delivery inside a slice unwinds to
// the run loop. The slice ends there: later blocks slice again, and the
// interpreter makes calls again instead of treating them as plain jumps.
TEST_F(PreciseSlice, an_escape_to_the_run_loop_ends_the_slice) {
    setenv("PSX_DEFER_SWITCH", "0", 1);
    platform::env_reset_cache_for_tests();
    interrupts_reset_switches_for_tests();
    test_machine_boot(&cpu);
    dirty_ram_reset_for_tests();
    psx_precise_slice_reset_for_tests();
    g_psx_precise_slice = 1;
    test_kernel_threads(&cpu, 2);
    cpu.write_word(test_tcb(0) + PSX_TCB_PC, 0xBFC00000u);
    cpu.write_word(test_tcb(1) + PSX_TCB_PC, 0x80003000u);
    interp_place(kBlock, {0x24020001u, 0x24030002u, 0x08000000u | ((kStop >> 2) & 0x3FFFFFFu), 0});
    g_test_bios_cfg.loop_limit = 10;
    g_test_bios_cfg.handler_switch_tcb = test_tcb(1);
    static int s_sliced;
    s_sliced = 0;
    g_test_bios_cfg.on_loop_block = [](CPUState* c, uint32_t block) {
        if (block != 3) return;
        psx_irq_raise(0, 0);
        s_sliced = psx_slice_block_impl(c, kBlock, 1, 0);  // delivers; the handler switches threads
    };
    psx_scheduler_run(&cpu);
    unsetenv("PSX_DEFER_SWITCH");
    ASSERT_EQ(g_test_bios_log.handler_entries, 1u);
    ASSERT_EQ(g_test_bios_log.thread_b_runs, 1u);
    EXPECT_EQ(s_sliced, 0);  // the slice never returned
    EXPECT_EQ(g_precise_mode, 0);
    EXPECT_EQ(dirty_ram_interp_is_active(), 0);
    EXPECT_EQ(psx_slice_block_impl(&cpu, kBlock, 1, 1), 1);
    EXPECT_EQ(g_slice_fired, 2u);
}

class ShadowTrace : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        test_machine_boot(&cpu);
        psx_precise_slice_reset_for_tests();
    }
    void TearDown() override {
        ls_shadow_abort();
        psx_precise_slice_reset_for_tests();
        test_machine_release();
    }
};

TEST_F(ShadowTrace, replay_answers_reads_from_the_trace_and_consumes_it_exactly) {
    psx_write_word(0x80000100u, 0x11111111u);
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    EXPECT_EQ(ls_shadow_record_begin(), 0);  // one owner at a time
    EXPECT_EQ(psx_read_word(0x80000100u), 0x11111111u);
    psx_write_word(0x80000104u, 0x22u);
    uint32_t n = 0;
    int exc = 1;
    ASSERT_EQ(ls_shadow_record_end(&n, &exc), 1);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(exc, 0);
    psx_write_word(0x80000100u, 0x99u);  // RAM changed: the replay still sees the recorded value
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    EXPECT_EQ(g_ls_replay_active, 1);
    EXPECT_EQ(psx_read_word(0x80000100u), 0x11111111u);
    psx_write_word(0x80000104u, 0x22u);
    uint32_t pos = 0, kind = 9;
    EXPECT_EQ(ls_shadow_replay_end(&pos, &kind, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(pos, 2u);
    EXPECT_EQ(kind, 0u);
    EXPECT_EQ(psx_read_word(0x80000104u), 0x22u);
}

TEST_F(ShadowTrace, replay_mismatches_report_their_kind_and_only_the_first_counts) {
    const struct {
        int second_is_write;
        uint32_t second_address, second_value;
        uint32_t kind, expected, actual;
    } cases[] = {
        {1, 0x80000104u, 0x33u, 3, 0x33u, 0x22u},              // write of another value
        {1, 0x80000108u, 0x22u, 2, 0x80000108u, 0x80000104u},  // write elsewhere
        {0, 0x80000104u, 0, 1, 0x80000104u, 0x80000104u},      // a read where a write was recorded
    };
    for (auto& c : cases) {
        ASSERT_EQ(ls_shadow_record_begin(), 1);
        (void)psx_read_word(0x80000100u);
        psx_write_word(0x80000104u, 0x22u);
        ASSERT_EQ(ls_shadow_record_end(nullptr, nullptr), 1);
        ASSERT_EQ(ls_shadow_replay_begin(), 1);
        (void)psx_read_word(0x80000100u);
        if (c.second_is_write)
            psx_write_word(c.second_address, c.second_value);
        else
            (void)psx_read_word(c.second_address);
        psx_write_word(0x80000200u, 1);  // a later mismatch changes nothing
        uint32_t kind = 0, exp = 0, act = 0;
        EXPECT_EQ(ls_shadow_replay_end(nullptr, &kind, nullptr, nullptr, &exp, &act), 0);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(exp, c.expected);
        EXPECT_EQ(act, c.actual);
    }
}

TEST_F(ShadowTrace, replay_past_the_end_reads_zero_and_fails) {
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    ASSERT_EQ(ls_shadow_record_end(nullptr, nullptr), 1);
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    psx_write_word(0x80000100u, 5);
    EXPECT_EQ(psx_read_word(0x80000100u), 0u);
    EXPECT_EQ(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(ShadowTrace, recording_65536_accesses_succeeds_and_one_more_overflows) {
    for (int extra = 0; extra < 2; ++extra) {
        ASSERT_EQ(ls_shadow_record_begin(), 1);
        for (uint32_t i = 0; i < LS_TRACE_MAX + extra; ++i) ls_read_hook(0x80000000u + 4 * (i & 0xFF), 4, i);
        uint32_t n = 0;
        EXPECT_EQ(ls_shadow_record_end(&n, nullptr), extra ? 0 : 1);
        EXPECT_EQ(n, LS_TRACE_MAX);
        EXPECT_EQ(ls_shadow_replay_begin(), extra ? 0 : 1);
        ls_shadow_abort();
    }
}

TEST_F(ShadowTrace, unreplayable_access_and_exception_entry_are_reported_by_the_recording) {
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    ls_note_exception_entry();
    ls_shadow_record_unreplayable();
    int exc = 0;
    EXPECT_EQ(ls_shadow_record_end(nullptr, &exc), 0);
    EXPECT_EQ(exc, 1);
    EXPECT_EQ(ls_shadow_replay_begin(), 0);
}

TEST_F(ShadowTrace, function_checker_counts_skips_and_reports_json) {
    ls_func_enter(0x80010000u, &cpu);  // no window: nothing
    ls_func_set_window(0, 0xFFFFFFFFu);
    ls_func_enter(0x80010000u, &cpu);
    ls_func_exit(0x80010000u, &cpu, 1);  // nothing was recorded
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    ls_func_enter(0x80010000u, &cpu);  // a mode is active: conflict
    ls_shadow_abort();
    char buf[2048];
    const size_t n = ls_get_func_json(buf, sizeof buf);
    const std::string j(buf, n);
    EXPECT_NE(j.find("\"kind\":\"none\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"skipped_unhandled\":1"), std::string::npos) << j;
    EXPECT_NE(j.find("\"skipped_conflict\":1"), std::string::npos) << j;
    EXPECT_EQ(j.substr(j.size() - 2), "]}");
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    ls_read_hook(0x80000100u, 4, 0xABCDu);
    ASSERT_EQ(ls_shadow_record_end(nullptr, nullptr), 1);
    const std::string b(buf, ls_get_diverge_json(buf, sizeof buf));
    EXPECT_NE(b.find("\"trace\":[\"R4:80000100=0000ABCD\"]}"), std::string::npos) << b;
    EXPECT_LT(ls_get_diverge_json(buf, 40), 40u);
}

// lui t0, 0x8004; lw v0, 0(t0); nop; addiu v0, v0, 1; sw v0, 4(t0); jr ra; nop
const std::vector<uint32_t> kFunc = {0x3C088004u, 0x8D020000u, 0, 0x24420001u, 0xAD020004u, 0x03E00008u, 0};
constexpr uint32_t kFuncAt = 0x80010000u, kFuncRa = 0x80010800u;

// The same function as native code, optionally wrong in one place.
void native_func(CPUState* c, int wrong_write, int wrong_reg) {
    c->gpr[8] = 0x80040000u;
    c->gpr[2] = c->read_word(0x80040000u) + 1;
    c->write_word(0x80040004u, c->gpr[2] + (wrong_write ? 1 : 0));
    c->gpr[2] += wrong_reg ? 1 : 0;
    c->pc = c->gpr[31];
}

class ShadowCheckers : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        interp_boot(&cpu);
        psx_precise_slice_reset_for_tests();
        interp_place(kFuncAt, kFunc);
        interp_poke(0x80040000u, 41);
        cpu.gpr[31] = kFuncRa;
        cpu.gpr[29] = 0x801FFF00u;
    }
    void TearDown() override {
        psx_precise_slice_reset_for_tests();
        test_machine_release();
    }
    std::string json(size_t (*fn)(char*, size_t)) {
        char buf[4096];
        return std::string(buf, fn(buf, sizeof buf));
    }
};

TEST_F(ShadowCheckers, function_checker_replays_the_recording_in_the_interpreter) {
    const struct {
        int wrong_write, wrong_reg;
        const char* kind;
    } cases[] = {{0, 0, "none"}, {1, 0, "write-val"}, {0, 1, "gpr"}};
    for (auto& c : cases) {
        psx_precise_slice_reset_for_tests();
        ls_func_set_window(0, 0xFFFFFFFFu);
        cpu.gpr[2] = 0;
        cpu.gpr[31] = kFuncRa;
        cpu.pc = 0;
        ls_func_enter(kFuncAt, &cpu);
        ls_at_leader(&cpu, kFuncAt);
        ASSERT_EQ(g_ls_mode, 1);
        native_func(&cpu, c.wrong_write, c.wrong_reg);
        ls_func_exit(kFuncAt, &cpu, 1);
        EXPECT_EQ(g_ls_mode, 0);
        EXPECT_EQ(g_ls_replay_active, 0);
        const std::string j = json(ls_get_func_json);
        EXPECT_NE(j.find(std::string("\"kind\":\"") + c.kind + "\""), std::string::npos) << j;
        EXPECT_NE(j.find("\"segments_checked\":1,"), std::string::npos) << j;
        EXPECT_NE(j.find("\"trace_ops\":2,\"replay_ops\":2,"), std::string::npos) << j;
        EXPECT_NE(j.find("\"R4:80040000=00000029\""), std::string::npos) << j;
    }
    // The replay ran on a copy: the context keeps the native result.
    EXPECT_EQ(cpu.gpr[2], 43u);
}

TEST_F(ShadowCheckers, block_checker_compares_each_block_at_the_next_leader) {
    const struct {
        int wrong_write;
        const char* kind;
        const char* found;
    } cases[] = {{0, "none", "\"found\":0"}, {1, "write-val", "\"found\":1"}};
    for (auto& c : cases) {
        psx_precise_slice_reset_for_tests();
        ls_set_window(0, 0xFFFFFFFFu);
        cpu.gpr[2] = 0;
        ls_at_leader(&cpu, kFuncAt);
        ASSERT_EQ(g_ls_mode, 1);
        native_func(&cpu, c.wrong_write, 0);
        cpu.pc = 0;
        ls_at_leader(&cpu, kFuncAt + 20);  // the jr ra block
        ls_set_window(0, 0);
        ls_at_leader(&cpu, kFuncAt + 20);  // outside the window: the new recording is dropped
        EXPECT_EQ(g_ls_mode, 0);
        const std::string j = json(ls_get_diverge_json);
        EXPECT_NE(j.find(std::string("\"kind\":\"") + c.kind + "\""), std::string::npos) << j;
        EXPECT_NE(j.find(c.found), std::string::npos) << j;
        EXPECT_NE(j.find("\"blocks_checked\":1,"), std::string::npos) << j;
    }
}

}  // namespace
