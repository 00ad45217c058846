// Kernel calls and guest threads: critical sections, ChangeThread in both
// scheduler modes, SYSCALL exceptions and the TCB save/restore layout.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/core/interrupts.h"
#include "runtime/core/psx_kernel.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/traps.h"
#include "runtime/exec/psx_bios_backend.h"
#include "support/test_bios.h"

namespace {

// Runs kernel calls and thread switches against a small test BIOS and reads the outcome from the
// CPU context, the TCBs in guest memory and the BIOS's own log. Tests call psx_syscall directly
// when the call returns to its caller, and go through psx_scheduler_run when the switch has to
// leave the running guest code. A test sets up the thread table and the BIOS configuration before
// it starts the run, since the run picks its thread from the current TCB. The fatal cases exit in
// a child process and leave their message in psx_crash.txt, which crash_text reads back whole in
// the parent.
std::string crash_text() {
    std::ifstream f("psx_crash.txt");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Boots a new test machine for each test with both environment switches unset, so values from the
// shell or an earlier test don't choose the scheduler mode or the stack size. A test that changes
// a switch boots again afterwards, because the new value is picked up from there.
class Kernel : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        unsetenv("PSX_HLE_SCHEDULER");
        unsetenv("PSX_FIBER_STACK_KB");
        test_machine_boot(&cpu);
    }
    void TearDown() override {
        unsetenv("PSX_HLE_SCHEDULER");
        unsetenv("PSX_FIBER_STACK_KB");
        test_machine_release();
    }
    // Thread A (TCB 0) runs 0x80004000 and switches to thread B (TCB 1, 0x80003000).
    void two_threads() {
        test_kernel_threads(&cpu, 3);
        cpu.write_word(test_tcb(0) + PSX_TCB_PC, 0x80004000u);
        cpu.write_word(test_tcb(1) + PSX_TCB_PC, 0x80003000u);
        cpu.write_word(test_tcb(0) + PSX_TCB_SR, 0x4u);  // pushed IEc
        // Tells the test BIOS which TCB thread A passes to ChangeThread.
        g_test_bios_cfg.switch_target = test_tcb(1);
        g_test_bios_cfg.thread_a_tcb = test_tcb(0);
    }
};

// Call 1 clears the interrupt enable in bit 0, leaves bit 10 alone and reports in v0 whether
// interrupts were on. Call 2 sets bits 0 and 10 and leaves v0 as it was.
TEST_F(Kernel, critical_sections_touch_only_their_status_bits) {
    struct Case {
        uint32_t a0, sr_before, sr_after, v0;
    } cases[] = {
        {1, 0x00000401u, 0x00000400u, 1},
        {1, 0x00000400u, 0x00000400u, 0},
        {2, 0x00000000u, 0x00000401u, 0xAAAA},
        {2, 0x0000FF00u, 0x0000FF01u | 0x400u, 0xAAAA},
    };
    for (const Case& k : cases) {
        cpu.gpr[4] = k.a0;
        // A marker that neither result of call 1 can equal, so an untouched v0 can be told from a
        // written one.
        cpu.gpr[2] = 0xAAAA;
        cpu.cop0[PSX_CPU_SR] = k.sr_before;
        cpu.pc = 0x80001234u;
        EXPECT_EQ(psx_syscall(&cpu, 0), 0);
        EXPECT_EQ(cpu.cop0[PSX_CPU_SR], k.sr_after);
        EXPECT_EQ(cpu.gpr[2], k.v0);
        // A result of 0 with the PC cleared means the call was finished in place and no other
        // guest address has to be dispatched. The reason code tells this case (3) from a
        // ChangeThread that changes nothing (1).
        EXPECT_EQ(cpu.pc, 0u);
        EXPECT_EQ(g_pc0_reason, 3);
    }
}

TEST_F(Kernel, change_thread_to_the_running_thread_switches_nothing) {
    test_kernel_threads(&cpu, 2);
    cpu.gpr[4] = 3;
    cpu.gpr[5] = test_tcb(0);
    cpu.pc = 0x80001000u;
    EXPECT_EQ(psx_syscall(&cpu, 0), 0);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 1);
    EXPECT_EQ(psx_sched_current_tcb(&cpu), test_tcb(0));
}

TEST_F(Kernel, change_thread_to_a_tcb_not_in_use_reloads_the_current_thread) {
    test_kernel_threads(&cpu, 2);
    // The first word of a TCB holds its state, so this closes the target while its address stays
    // valid.
    cpu.write_word(test_tcb(1), PSX_TCB_FREE);
    cpu.write_word(test_tcb(0) + PSX_TCB_REG(17), 0x17171717u);
    cpu.write_word(test_tcb(0) + PSX_TCB_PC, 0x80005550u);
    cpu.write_word(test_tcb(0) + PSX_TCB_SR, 0x0000040Cu);
    cpu.gpr[4] = 3;
    cpu.gpr[5] = test_tcb(1);
    // The result 1 says that the PC now holds an address to continue at, here the one stored in
    // the current thread's own TCB.
    EXPECT_EQ(psx_syscall(&cpu, 0), 1);
    EXPECT_EQ(cpu.gpr[17], 0x17171717u);
    EXPECT_EQ(cpu.pc, 0x80005550u);
    // The restore pops the interrupt stack: the low six bits 0x0C move down by two and become
    // 0x03, so 0x40C turns into 0x403.
    EXPECT_EQ(cpu.cop0[PSX_CPU_SR], 0x00000403u);
    EXPECT_EQ(psx_sched_current_tcb(&cpu), test_tcb(0));
}

// Thread A switches to B and is continued once B ends. Both scheduler modes must give the same
// result: "1" selects the TCB scheduler and "0" the host fibers.
TEST_F(Kernel, switched_away_thread_resumes_at_its_return_address_with_its_registers) {
    for (const char* mode : {"1", "0"}) {
        SCOPED_TRACE(mode);
        setenv("PSX_HLE_SCHEDULER", mode, 1);
        // Boots inside the loop so that the mode takes effect and the run counts, each expected to
        // be 1, start again.
        test_machine_boot(&cpu);
        two_threads();
        psx_scheduler_run(&cpu);
        EXPECT_EQ(g_test_bios_log.thread_b_runs, 1u);
        EXPECT_EQ(g_test_bios_log.thread_a_resumed, 1u);
        EXPECT_EQ(g_test_bios_log.thread_a_s1_at_resume, 0x1111u);  // not thread B's 0x2222
        EXPECT_EQ(psx_sched_current_tcb(&cpu), test_tcb(0));
        // The stored PC lies past A's entry at 0x80004000, so A continues after its call and
        // doesn't start over.
        EXPECT_EQ(cpu.read_word(test_tcb(0) + PSX_TCB_PC), 0x80004010u);
    }
}

TEST_F(Kernel, a_switcher_closed_since_its_switch_is_not_resumed_when_the_chain_ends) {
    test_kernel_threads(&cpu, 2);
    cpu.write_word(test_tcb(0) + PSX_TCB_PC, 0x80012000u);  // the test BIOS's loop
    cpu.write_word(test_tcb(1) + PSX_TCB_PC, 0x80003000u);
    cpu.write_word(test_tcb(1), PSX_TCB_FREE);  // CloseThread after it switched away
    // Names TCB 1 as the thread to go back to once the chain ends. Its state must be checked again
    // at that point, since the thread may have been closed in the meantime.
    g_sched_return_tcb = test_tcb(1);
    g_test_bios_cfg.loop_limit = 3;
    psx_scheduler_run(&cpu);
    EXPECT_EQ(g_test_bios_log.loop_blocks, 3u);  // one chain, nothing resumed after it
    EXPECT_EQ(g_test_bios_log.thread_b_runs, 0u);
    EXPECT_EQ(psx_sched_current_tcb(&cpu), test_tcb(0));
    // A global that would otherwise send a later run back to this thread.
    g_sched_return_tcb = 0;
}

TEST_F(Kernel, deterministic_k0_holds_the_resume_pc_after_a_restore) {
    two_threads();
    psx_scheduler_run(&cpu);
    // k0 has no saved value of its own; the restore loads it with the resume PC, and thread A
    // records what it sees there.
    EXPECT_EQ(g_test_bios_log.thread_a_k0_at_entry, 0x80004010u);
}

TEST_F(Kernel, change_thread_from_a_thread_not_in_use_switches_without_saving) {
    two_threads();
    cpu.write_word(test_tcb(0), PSX_TCB_FREE);
    // A mark in the TCB's slot for s1. A context save during the switch would write the live
    // register over it.
    cpu.write_word(test_tcb(0) + PSX_TCB_REG(17), 0xABCDu);
    cpu.pc = 0x80004000u;
    cpu.gpr[4] = 3;
    cpu.gpr[5] = test_tcb(1);
    cpu.gpr[17] = 0x9999u;
    // Not inside the run loop: an escape would be fatal, so only the save is
    // checked through a run that starts in thread A's code.
    cpu.write_word(0x200u, test_tcb(0));
    psx_scheduler_run(&cpu);
    EXPECT_EQ(cpu.read_word(test_tcb(0) + PSX_TCB_REG(17)), 0xABCDu);
    EXPECT_EQ(g_test_bios_log.thread_b_runs, 1u);
}

TEST_F(Kernel, tcb_save_and_restore_use_the_kernel_layout) {
    test_kernel_threads(&cpu, 1);
    // Gives each register its own value, 0x1000 plus its number, so a slot that is off by one
    // shows up: r31 must read back as 0x101F.
    for (uint32_t n = 1; n < 32; ++n) cpu.gpr[n] = 0x1000u + n;
    cpu.hi = 0xAAAAu;
    cpu.lo = 0xBBBBu;
    cpu.cop0[PSX_CPU_SR] = 0x00000401u;
    cpu.cop0[PSX_CPU_CAUSE] = 0x00000020u;
    const uint32_t t = test_tcb(0);
    cpu.write_word(t + PSX_TCB_REG(26), 0xFEEDu);
    psx_save_context_to_tcb(&cpu, t, 0x80012340u);
    EXPECT_EQ(cpu.read_word(t + PSX_TCB_REG(1)), 0x1001u);
    EXPECT_EQ(cpu.read_word(t + PSX_TCB_REG(31)), 0x101Fu);
    EXPECT_EQ(cpu.read_word(t + PSX_TCB_REG(26)), 0xFEEDu);  // k0 not saved
    EXPECT_EQ(cpu.read_word(t + PSX_TCB_PC), 0x80012340u);
    EXPECT_EQ(cpu.read_word(t + PSX_TCB_HI), 0xAAAAu);
    EXPECT_EQ(cpu.read_word(t + PSX_TCB_LO), 0xBBBBu);
    // The save pushes the interrupt stack by two bits, so 0x401 is stored as 0x404, and the
    // restore below pops it back to 0x401.
    EXPECT_EQ(cpu.read_word(t + PSX_TCB_SR), 0x00000404u);  // pushed
    EXPECT_EQ(cpu.read_word(t + PSX_TCB_CAUSE), 0x00000020u);

    CPUState other{};
    // The copy brings along the memory access functions that the restore needs. The registers and
    // SR are then zeroed so that the values checked must come from the TCB.
    other = cpu;
    for (uint32_t n = 1; n < 32; ++n) other.gpr[n] = 0;
    other.cop0[PSX_CPU_SR] = 0;
    EXPECT_EQ(psx_restore_context_from_tcb(&other, t), 0x80012340u);
    EXPECT_EQ(other.gpr[5], 0x1005u);
    EXPECT_EQ(other.gpr[26], 0x80012340u);  // k0 = resume PC
    EXPECT_EQ(other.cop0[PSX_CPU_SR], 0x00000401u);
    EXPECT_EQ(other.hi, 0xAAAAu);
    // The ring logs saves as kind 0 and restores as kind 1, in the order they happened.
    EXPECT_EQ(g_thread_ctx_ring[0].kind, 0);
    EXPECT_EQ(g_thread_ctx_ring[1].kind, 1);
    EXPECT_EQ(g_thread_ctx_ring[1].resume_pc, 0x80012340u);
}

TEST_F(Kernel, syscall_exception_runs_the_vector_with_epc_and_code_8) {
    psx_dispatch(&cpu, 0xBFC00000u);  // vectors; the main loop ran to its end
    // Drops what the boot code logged, so the handler count covers this system call only.
    g_test_bios_log = TestBiosLog{};
    cpu.gpr[4] = 0x40;
    cpu.pc = 0x80004010u;  // the handler returns to EPC, a row that ends the chain
    cpu.cop0[PSX_CPU_SR] = 0x401u;
    EXPECT_EQ(psx_syscall(&cpu, 0), 1);
    EXPECT_EQ(g_test_bios_log.handler_entries, 1u);
    EXPECT_EQ(g_test_bios_log.handler_epc[0], 0x80004010u);
    // The exception code sits in bits 2-6 of CAUSE, so code 8 reads as 0x20.
    EXPECT_EQ(cpu.cop0[PSX_CPU_CAUSE] & 0x7Cu, 0x20u);
}

// The value is in KiB with a floor of 256, so "100" gives 256 KiB. An empty string counts as unset
// and gives 1024 KiB.
TEST_F(Kernel, fiber_stack_size_follows_the_switch) {
    struct Case {
        const char* value;
        uint32_t bytes;
    } cases[] = {
        {nullptr, 1024u * 1024u}, {"", 1024u * 1024u}, {"100", 256u * 1024u}, {"2048", 2048u * 1024u}};
    for (const Case& k : cases) {
        if (k.value)
            setenv("PSX_FIBER_STACK_KB", k.value, 1);
        else
            unsetenv("PSX_FIBER_STACK_KB");
        test_machine_boot(&cpu);
        EXPECT_EQ(psx_fiber_stack_bytes(), k.bytes) << (k.value ? k.value : "unset");
    }
}

// A non-empty variable wins over the default: "0" turns the TCB scheduler off and other text, even
// "yes", turns it on. An empty one leaves the choice to the default.
TEST_F(Kernel, scheduler_mode_follows_env_then_default) {
    struct Case {
        const char* env;
        int def;
        int want;
    } cases[] = {{nullptr, 1, 1}, {nullptr, 0, 0}, {"", 0, 0}, {"0", 1, 0}, {"1", 0, 1}, {"yes", 0, 1}};
    for (const Case& k : cases) {
        if (k.env)
            setenv("PSX_HLE_SCHEDULER", k.env, 1);
        else
            unsetenv("PSX_HLE_SCHEDULER");
        test_machine_boot(&cpu);
        psx_hle_scheduler_set_default(k.def);
        EXPECT_EQ(psx_hle_scheduler_enabled(), k.want);
        EXPECT_STREQ(psx_hle_scheduler_name(), k.want ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    }
}

// EXPECT_EXIT runs its statement in a child process, so the guest state of the parent survives the
// exit. The child shares the working directory, which is why each test changes to the work
// directory first and then finds the crash file there.
class KernelDeath : public Kernel {};

TEST_F(KernelDeath, unknown_syscall_without_handler_stops_the_run) {
    ASSERT_EQ(chdir(test_work_dir().c_str()), 0);
    cpu.gpr[4] = 0x55;
    cpu.pc = 0x80001234u;
    EXPECT_EXIT(psx_syscall(&cpu, 0), ::testing::ExitedWithCode(1), "");
    // The call number is printed in decimal, so 0x55 appears as 85.
    EXPECT_EQ(crash_text(), "SYSCALL 85 with no handler @ PC=0x80001234\n");
}

// The sentinel is refused both when a TCB is saved and when it is restored, and the message ends
// with the function that caught it.
TEST_F(KernelDeath, sentinel_resume_pc_in_a_tcb_is_fatal) {
    ASSERT_EQ(chdir(test_work_dir().c_str()), 0);
    test_kernel_threads(&cpu, 1);
    EXPECT_EXIT(psx_save_context_to_tcb(&cpu, test_tcb(0), PSX_EXC_SENTINEL), ::testing::ExitedWithCode(1),
                "");
    EXPECT_EQ(
        crash_text(),
        "fatal: exception sentinel 0x80000048 persisted in TCB 0x80000300 resume PC (save_context_to_tcb)\n");
    // Stored straight into guest memory, past the check in the save, so that the restore has to
    // catch it alone.
    cpu.write_word(test_tcb(0) + PSX_TCB_PC, PSX_EXC_SENTINEL);
    EXPECT_EXIT(psx_restore_context_from_tcb(&cpu, test_tcb(0)), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(crash_text(),
              "fatal: exception sentinel 0x80000048 persisted in TCB 0x80000300 resume PC "
              "(restore_context_from_tcb)\n");
}

}  // namespace
