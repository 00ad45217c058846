// CPU context creation and the run loop with its escapes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "include/psx_runtime.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_kernel.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/exec/psx_bios_backend.h"
#include "support/test_bios.h"

namespace {

// Runs guest code from the test BIOS through psx_scheduler_run and checks where the run starts,
// how an escape restarts it and which resume addresses stop it. A run resumes the current TCB when
// the thread table in guest memory accepts it, and otherwise starts at the reset vector. The
// number of loop blocks the BIOS logs shows which way was taken. Fatal stops happen in a child
// process, and the parent compares the text left in psx_crash.txt.
std::string crash_text() {
    std::ifstream f("psx_crash.txt");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class RunLoop : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override { test_machine_boot(&cpu); }
    void TearDown() override { test_machine_release(); }
};

TEST_F(RunLoop, fresh_context_is_zero_with_reset_pc_bev_and_no_pending_load) {
    CPUState c;
    // Fills the context with a pattern first, so a field that the creation forgets to set shows up
    // as 0xAB bytes.
    memset(&c, 0xAB, sizeof c);
    psx_cpu_state_create(&c);
    for (uint32_t r : c.gpr) EXPECT_EQ(r, 0u);
    EXPECT_EQ(c.pc, 0xBFC00000u);
    EXPECT_EQ(c.cop0[PSX_CPU_SR], 0x00400000u);
    EXPECT_EQ(c.cop0[PSX_CPU_CAUSE], 0u);
    // One past the last register number, which means that no load is pending.
    EXPECT_EQ(c.pending_load, 32u);
    EXPECT_EQ(c.hi | c.lo | c.last_load_time, 0u);
    EXPECT_EQ(c.muldiv_ready | c.gte_ready, 0u);
    EXPECT_EQ(c.read_word, &psx_read_word);
    EXPECT_EQ(c.write_word, &psx_write_word);
    EXPECT_EQ(c.read_half, &psx_read_half);
    EXPECT_EQ(c.write_half, &psx_write_half);
    EXPECT_EQ(c.read_byte, &psx_read_byte);
    EXPECT_EQ(c.write_byte, &psx_write_byte);
}

TEST_F(RunLoop, boot_with_no_thread_table_dispatches_the_reset_vector) {
    g_test_bios_cfg.loop_limit = 7;
    psx_scheduler_run(&cpu);
    EXPECT_EQ(g_test_bios_log.loop_blocks, 7u);
    EXPECT_EQ(g_psx_last_fn_entry, 0x80012000u);
    // Dispatch depth and cycle batching are global, so the run must have unwound both when it
    // returns.
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

TEST_F(RunLoop, thread_table_not_set_up_resumes_at_the_context_pc) {
    // PCB and a current TCB exist but base/size are 0.
    cpu.write_word(0x108u, 0x200u);
    cpu.write_word(0x200u, 0x80000300u);
    // A PC that could be run, so the test would land in thread A's code if the TCB were taken
    // despite the empty table.
    cpu.write_word(0x80000300u + PSX_TCB_PC, 0x80004000u);
    g_test_bios_cfg.loop_limit = 3;
    psx_scheduler_run(&cpu);
    EXPECT_EQ(g_test_bios_log.loop_blocks, 3u);  // the reset vector ran
}

TEST_F(RunLoop, current_tcb_off_the_stride_is_ignored) {
    test_kernel_threads(&cpu, 2);
    // Half of the 0xC0-byte stride past TCB 0: inside the table but not at the start of an entry.
    cpu.write_word(0x200u, test_tcb(0) + 0x60u);
    g_test_bios_cfg.loop_limit = 2;
    psx_scheduler_run(&cpu);
    EXPECT_EQ(g_test_bios_log.loop_blocks, 2u);
}

TEST_F(RunLoop, tcb_validity_checks_base_size_and_stride) {
    test_kernel_threads(&cpu, 2);
    struct Case {
        uint32_t tcb;
        int valid;
    } cases[] = {
        {test_tcb(0), 1}, {test_tcb(1), 1}, {test_tcb(2), 0}, {test_tcb(0) + 4, 0}, {test_tcb(0) - 0xC0, 0}};
    for (const Case& k : cases) EXPECT_EQ(psx_sched_tcb_valid(&cpu, k.tcb), k.valid) << std::hex << k.tcb;
}

TEST_F(RunLoop, resume_at_restarts_the_guest_and_drops_batched_cycles) {
    g_test_bios_cfg.block_cycles = 10;
    g_test_bios_cfg.loop_limit = 6;
    // Static so that the callback can use it without a capture, and set to 0 below because a
    // static keeps its value when the test is repeated.
    static int s_resumes;
    s_resumes = 0;
    g_test_bios_cfg.on_loop_block = [](CPUState*, uint32_t block) {
        // The count moves only at block 2, reached once before the escape and once after it, which
        // gives 2. Only the first visit escapes, or the run would restart forever.
        if (block == 2 && s_resumes++ == 0)
            psx_scheduler_resume_at(0x80012000u);  // 10 cycles of this block are still batched
    };
    psx_scheduler_run(&cpu);
    EXPECT_EQ(s_resumes, 2);
    EXPECT_EQ(psx_scheduler_top_level_resume_active(), 1);
    // 3 blocks before the escape (the third one's 10 cycles dropped), then 6.
    EXPECT_EQ(g_test_bios_log.loop_blocks, 3u + 6u);
    // Two full blocks of 10 cycles count before the escape and six after it. The 10 cycles of the
    // interrupted block were never added, so the sum is 80 and not 90.
    EXPECT_EQ(psx_cycle_count, 20u + 60u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    // The mark stays set after the run has ended and has to be cleared explicitly.
    psx_scheduler_top_level_resume_clear();
    EXPECT_EQ(psx_scheduler_top_level_resume_active(), 0);
}

// The request doesn't cut the run short: all 4 blocks are executed, and the flag stays up until it
// is cleared.
TEST_F(RunLoop, return_to_lobby_request_only_sets_the_flag) {
    EXPECT_EQ(psx_return_to_lobby_requested(), 0);
    psx_request_return_to_lobby();
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    g_test_bios_cfg.loop_limit = 4;
    psx_scheduler_run(&cpu);
    EXPECT_EQ(g_test_bios_log.loop_blocks, 4u);
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    psx_clear_return_to_lobby();
    EXPECT_EQ(psx_return_to_lobby_requested(), 0);
}

// The sentinel is compared as a full address, so 0x00000048 passes although it names the same RAM
// location as 0x80000048.
TEST_F(RunLoop, dispatchable_excludes_zero_and_the_sentinel) {
    EXPECT_EQ(psx_is_dispatchable(0), 0);
    EXPECT_EQ(psx_is_dispatchable(0x80000048u), 0);
    EXPECT_EQ(psx_is_dispatchable(0x00000048u), 1);
    EXPECT_EQ(psx_is_dispatchable(0xBFC00000u), 1);
}

class RunLoopDeath : public RunLoop {
protected:
    void SetUp() override {
        // The base version must be called here, since this override replaces it and the machine
        // would not be booted.
        RunLoop::SetUp();
        ASSERT_EQ(chdir(test_work_dir().c_str()), 0);
    }
};

// The PC is checked before the question of whether a run is active: both calls happen outside the
// run loop, yet the message is about the PC.
TEST_F(RunLoopDeath, savestate_resume_at_a_non_dispatchable_pc_stops_the_run) {
    for (uint32_t pc : {0u, 0x80000048u}) {
        EXPECT_EXIT(psx_scheduler_resume_at(pc), ::testing::ExitedWithCode(1), "");
        char want[96];
        snprintf(want, sizeof want, "savestate restore: non-dispatchable resume PC 0x%08X\n", pc);
        EXPECT_EQ(crash_text(), want);
    }
}

// The TCB itself is valid, so there is no fallback to the reset vector; its resume PC of 0 stops
// the run.
TEST_F(RunLoopDeath, tcb_with_zero_resume_pc_is_fatal) {
    test_kernel_threads(&cpu, 1);
    EXPECT_EXIT(psx_scheduler_run(&cpu), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(crash_text(), "scheduler: TCB 0x80000300 has non-dispatchable resume PC 0x00000000\n");
}

TEST_F(RunLoopDeath, escape_outside_the_run_loop_is_refused) {
    // This PC is dispatchable, so the call gets past the PC check and fails because there is no
    // run loop to escape to.
    EXPECT_EXIT(psx_scheduler_resume_at(0x80012000u), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(crash_text(), "scheduler: escape raised outside the run loop\n");
}

}  // namespace
