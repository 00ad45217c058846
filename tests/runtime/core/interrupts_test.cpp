// Interrupt controller link and exception delivery, driven through the test
// BIOS and the scriptable fake device.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_kernel.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/exec/psx_bios_backend.h"
#include "support/fake_device.h"
#include "support/test_bios.h"

namespace {

class Interrupts : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        unsetenv("PSX_SAME_THREAD_RESTORE");
        unsetenv("PSX_SPU_SAMPLE_EVENTS");
        test_machine_boot(&cpu);
    }
    void TearDown() override {
        fake_device_remove();
        test_machine_release();
    }
    // Runs the reset vector with a one-block main loop: vectors installed,
    // BEV off, interrupts enabled, chain ended.
    void boot_vectors() {
        g_test_bios_cfg.loop_limit = 1;
        psx_dispatch(&cpu, 0xBFC00000u);
        g_test_bios_log = TestBiosLog{};
    }
};

uint32_t ip2(const CPUState& c) {
    return (c.cop0[PSX_CPU_CAUSE] >> 10) & 1u;
}

TEST_F(Interrupts, ip2_follows_stat_and_mask_and_leaves_software_bits) {
    struct Case {
        uint32_t raise_bit;
        uint32_t mask;
        uint32_t ip2;
    } cases[] = {
        {0, 0x001, 1}, {2, 0x001, 0}, {10, 0x400, 1}, {11, 0x7FF, 0}, {3, 0x7FF, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.raise_bit);
        cpu.cop0[PSX_CPU_CAUSE] = 0x300u;  // software bits set by the guest
        cpu.write_word(0x1F801070u, 0);    // acknowledge everything
        i_stat = 0;
        psx_irq_raise(k.raise_bit, 0);
        cpu.write_word(0x1F801074u, k.mask);
        EXPECT_EQ(ip2(cpu), k.ip2);
        EXPECT_EQ(cpu.cop0[PSX_CPU_CAUSE] & 0x300u, 0x300u);
        cpu.write_word(0x1F801070u, 0);  // acknowledge clears IP2 at once
        EXPECT_EQ(ip2(cpu), 0u);
    }
}

TEST_F(Interrupts, bits_above_ten_count_as_pending_for_the_fast_path_only) {
    i_stat = 1u << 11;
    i_mask = 0xFFFFFFFFu;
    psx_irq_refresh_cause_ip2();
    EXPECT_EQ(ip2(cpu), 0u);
    cpu.cop0[PSX_CPU_SR] = 0;  // masked
    uint64_t fast_sr0 = 0, fast_sr1 = 0;
    psx_interrupt_check_path_diag(nullptr, &fast_sr0, nullptr, nullptr, nullptr, nullptr);
    psx_check_interrupts_at(&cpu, 0x80012010u);
    psx_interrupt_check_path_diag(nullptr, &fast_sr1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(fast_sr1, fast_sr0 + 1);
}

TEST_F(Interrupts, fake_device_interrupts_are_taken_at_the_first_block_end_after_them) {
    g_test_bios_cfg.block_cycles = 10;
    g_test_bios_cfg.loop_limit = 40;
    g_test_bios_cfg.handler_cycles = 4;
    g_test_bios_cfg.imask = 1u << 3;
    const FakeDeviceEvent ev[] = {{95, 3}, {250, 3}};
    fake_device_install(ev, 2);
    psx_scheduler_run(&cpu);
    ASSERT_EQ(fake_device_raised(), 2u);
    EXPECT_EQ(fake_device_raised_cycle(0), 95u);
    ASSERT_EQ(g_test_bios_log.handler_entries, 2u);
    // Blocks end at 10, 20, ...: the first delivery is at 100; the handler's
    // 4 cycles shift later block ends to 104 + 10k, so the second is at 254.
    EXPECT_EQ(g_test_bios_log.handler_cycle[0], 100u);
    EXPECT_EQ(g_test_bios_log.handler_cycle[1], 254u);
    EXPECT_EQ(g_test_bios_log.handler_istat[0] & 0x8u, 0x8u);
    EXPECT_EQ(g_test_bios_log.handler_epc[0], 0x80012010u);
    // SR pushed: IEc moved to IEp, current interrupts off inside the handler.
    EXPECT_EQ(g_test_bios_log.handler_sr[0] & 0x3Fu, 0x04u);
    // The vector stub's target register holds the handler address.
    EXPECT_EQ(g_test_bios_log.handler_k0[0], 0x80001000u);
    // Registers restored after each return to EPC: the loop ran to its end.
    EXPECT_EQ(g_test_bios_log.loop_blocks, 40u);
    EXPECT_EQ(cpu.cop0[PSX_CPU_SR] & 0x3Fu, 0x01u);
    EXPECT_EQ(i_stat & 0x8u, 0u);
}

TEST_F(Interrupts, delivery_needs_iec_and_im2_but_software_interrupts_need_only_iec) {
    boot_vectors();
    struct Case {
        uint32_t sr;       // low SR bits besides the software mask
        uint32_t cause;    // software bits in Cause
        int hw;            // raise a hardware interrupt
        uint32_t entries;  // expected handler entries
    } cases[] = {
        {0x401, 0x000, 1, 1}, {0x001, 0x000, 1, 0}, {0x400, 0x000, 1, 0},
        {0x101, 0x100, 1, 1}, {0x101, 0x100, 0, 1}, {0x100, 0x100, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sr);
        g_test_bios_log = TestBiosLog{};
        cpu.write_word(0x1F801070u, 0);
        cpu.write_word(0x1F801074u, 0x7FFu);
        if (k.hw) psx_irq_raise(2, 0);
        cpu.cop0[PSX_CPU_SR] = k.sr;
        cpu.cop0[PSX_CPU_CAUSE] = k.cause;
        g_test_bios_cfg.handler_ack = 1;
        psx_check_interrupts_at(&cpu, 0x80012010u);
        EXPECT_EQ(g_test_bios_log.handler_entries, k.entries);
        // let any cooldown run out before the next case
        psx_advance_cycles_slow(0x3000);
        cpu.cop0[PSX_CPU_CAUSE] = 0;
    }
}

TEST_F(Interrupts, boot_vector_handler_is_used_while_bev_is_set) {
    boot_vectors();
    cpu.gpr[26] = 0;
    cpu.cop0[PSX_CPU_SR] = 0x00400401u;
    psx_irq_raise(0, 0);
    psx_check_interrupts_at(&cpu, 0x80012010u);
    EXPECT_EQ(g_test_bios_log.rom_handler_entries, 1u);
    EXPECT_EQ(g_test_bios_log.handler_k0[0], 0u);  // no stub ran
}

TEST_F(Interrupts, no_resume_pc_gives_the_sentinel_epc_and_restores_registers) {
    boot_vectors();
    cpu.write_word(PSX_EXC_SENTINEL, 0xFFFFFFFFu);
    cpu.gpr[2] = 0x11112222u;
    cpu.gpr[8] = 0x33334444u;
    cpu.cop0[PSX_CPU_SR] = 0x401u;
    psx_irq_raise(0, 0);
    psx_check_interrupts(&cpu);  // no compiled resume PC
    ASSERT_EQ(g_test_bios_log.handler_entries, 1u);
    EXPECT_EQ(g_test_bios_log.handler_epc[0], PSX_EXC_SENTINEL);
    EXPECT_EQ(cpu.read_word(PSX_EXC_SENTINEL), 0u);
    EXPECT_EQ(cpu.gpr[2], 0x11112222u);
    EXPECT_EQ(cpu.gpr[8], 0x33334444u);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(Interrupts, cooldown_after_a_handler_depends_on_what_it_acknowledged) {
    struct Case {
        uint32_t bits;  // raised before delivery
        int ack;        // handler acknowledges
        uint64_t cooldown;
    } cases[] = {
        {1u << 2, 0, 0x2000},           // left exactly as found, still pending
        {1u << 2, 1, 0x80},             // acknowledged
        {(1u << 7) | (1u << 2), 1, 0},  // serial port acknowledged
    };
    boot_vectors();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.bits);
        g_test_bios_log = TestBiosLog{};
        psx_advance_cycles_slow(0x3000);
        cpu.write_word(0x1F801070u, 0);
        cpu.write_word(0x1F801074u, 0x7FFu);
        i_stat |= k.bits;
        psx_irq_refresh_cause_ip2();
        cpu.cop0[PSX_CPU_SR] = 0x401u;
        g_test_bios_cfg.handler_ack = k.ack;
        psx_check_interrupts_at(&cpu, 0x80012010u);
        ASSERT_EQ(g_test_bios_log.handler_entries, 1u);
        uint64_t until = psx_irq_cooldown_until();
        uint64_t now = psx_get_cycle_count();
        EXPECT_EQ(until ? until - now : 0, k.cooldown);
        // Within the cooldown nothing is delivered again.
        if (k.cooldown) {
            i_stat |= 1u << 2;
            psx_irq_refresh_cause_ip2();
            psx_check_interrupts_at(&cpu, 0x80012010u);
            EXPECT_EQ(g_test_bios_log.handler_entries, 1u);
        }
    }
}

TEST_F(Interrupts, vblank_due_inside_a_handler_is_raised_after_it_returns) {
    boot_vectors();
    g_test_bios_cfg.handler_cycles = 200;
    interrupts_set_cycles_since_vblank(g_psx_vblank_cycles - 50);
    cpu.write_word(0x1F801074u, 0x7FFu);
    cpu.cop0[PSX_CPU_SR] = 0x401u;
    uint64_t raised0 = g_vblank_raise_count;
    psx_irq_raise(2, 0);
    psx_check_interrupts_at(&cpu, 0x80012010u);
    ASSERT_EQ(g_test_bios_log.handler_entries, 1u);
    EXPECT_EQ(g_test_bios_log.vblank_raises_at_handler_exit[0], raised0);
    // the next service after the handler generates it
    psx_advance_cycles_slow(1);
    psx_devices_service_to_now();
    psx_check_interrupts_at(&cpu, 0x80012010u);
    EXPECT_EQ(g_vblank_raise_count, raised0 + 1);
    EXPECT_EQ(i_stat & 1u, 1u);
}

TEST_F(Interrupts, dispatch_entry_check_runs_once_per_cycle_and_pc) {
    boot_vectors();
    cpu.cop0[PSX_CPU_SR] = 0x100u;  // software interrupt pending but IEc off: full path
    cpu.cop0[PSX_CPU_CAUSE] = 0x100u;
    uint64_t t0 = psx_interrupt_total_checks();
    psx_check_interrupts_dispatch_entry(&cpu, 0x80012340u);
    psx_check_interrupts_dispatch_entry(&cpu, 0xA0012340u);  // same PC, other segment
    EXPECT_EQ(psx_interrupt_total_checks(), t0 + 1);
    EXPECT_TRUE(psx_interrupts_checked_at_current_cycle(0x00012340u));
    psx_check_interrupts_dispatch_entry(&cpu, 0x80012344u);
    EXPECT_EQ(psx_interrupt_total_checks(), t0 + 2);
}

TEST_F(Interrupts, delivery_needed_answers_each_gate) {
    struct Case {
        uint32_t istat, imask, sr;
        int want;
    } cases[] = {
        {0x1, 0x1, 0x401, 1}, {0x0, 0x1, 0x401, 0}, {0x1, 0x0, 0x401, 0},
        {0x1, 0x1, 0x001, 0}, {0x1, 0x1, 0x400, 0},
    };
    for (const Case& k : cases) {
        i_stat = k.istat;
        i_mask = k.imask;
        cpu.cop0[PSX_CPU_SR] = k.sr;
        EXPECT_EQ(psx_interrupt_delivery_needed(&cpu), k.want) << k.istat << " " << k.imask << " " << k.sr;
    }
}

TEST_F(Interrupts, spu_sample_event_is_off_without_a_pump_or_spu_enable) {
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
    psx_set_midframe_audio_pump([] {});
    // the SPU stand-in reports control bit 6 clear
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
    psx_set_midframe_audio_pump(nullptr);
}

TEST_F(Interrupts, restore_policy_modes_follow_the_table) {
    // Handler returns to EPC on no thread (T0 = T1 = 0): mode 1 restores,
    // modes 0, 2 and 3 keep the handler's registers.
    struct Case {
        const char* mode;
        int restored;
    } cases[] = {{"-1", 1}, {"0", 0}, {"1", 1}, {"2", 0}, {"3", 0}, {"7", 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        setenv("PSX_SAME_THREAD_RESTORE", k.mode, 1);
        test_machine_boot(&cpu);
        boot_vectors();
        cpu.gpr[2] = 0x5555u;
        cpu.cop0[PSX_CPU_SR] = 0x401u;
        psx_irq_raise(0, 0);
        psx_check_interrupts_at(&cpu, 0x80012010u);
        ASSERT_EQ(g_test_bios_log.handler_entries, 1u);
        EXPECT_EQ(cpu.gpr[2] == 0x5555u, k.restored != 0);
    }
    unsetenv("PSX_SAME_THREAD_RESTORE");
}

}  // namespace

namespace {

TEST_F(Interrupts, second_level_handler_is_never_interrupted) {
    boot_vectors();
    g_test_bios_cfg.handler_nest = 1;
    g_test_bios_cfg.handler_ack = 0;
    cpu.write_word(0x1F801074u, 0x7FFu);
    cpu.cop0[PSX_CPU_SR] = 0x401u;
    cpu.gpr[8] = 0x777u;
    uint64_t blocks0 = 0, blocks1 = 0;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &blocks0);
    psx_irq_raise(0, 0);
    psx_check_interrupts_at(&cpu, 0x80012010u);
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &blocks1);
    EXPECT_EQ(g_test_bios_log.handler_entries, 2u);  // outer and one nested level
    EXPECT_EQ(g_test_bios_log.handler_epc[1], 0x80001010u);
    EXPECT_GE(blocks1, blocks0 + 1);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(cpu.gpr[8], 0x777u);  // outer return to EPC restored the registers
    EXPECT_EQ(cpu.cop0[PSX_CPU_SR] & 0x3Fu, 0x01u);
}

}  // namespace

namespace {

class HandlerSwitch : public Interrupts {
protected:
    void run_with_switch(const char* defer) {
        setenv("PSX_DEFER_SWITCH", defer, 1);
        test_machine_boot(&cpu);
        test_kernel_threads(&cpu, 2);
        cpu.write_word(test_tcb(0) + PSX_TCB_PC, 0xBFC00000u);  // thread 0 boots the machine
        cpu.write_word(test_tcb(1) + PSX_TCB_PC, 0x80003000u);
        g_test_bios_cfg.block_cycles = 10;
        g_test_bios_cfg.loop_limit = 50;
        g_test_bios_cfg.imask = 1u << 3;
        g_test_bios_cfg.handler_switch_tcb = test_tcb(1);
        const FakeDeviceEvent ev[] = {{95, 3}};
        fake_device_install(ev, 1);
        psx_scheduler_run(&cpu);
        unsetenv("PSX_DEFER_SWITCH");
    }
};

TEST_F(HandlerSwitch, deferred_switch_waits_for_the_next_safe_check) {
    run_with_switch("1");
    EXPECT_EQ(g_test_bios_log.handler_entries, 1u);
    EXPECT_EQ(g_test_bios_log.thread_b_runs, 1u);
    // Thread 0 went on after the handler and was saved at the next block end.
    EXPECT_EQ(cpu.read_word(test_tcb(0) + PSX_TCB_PC), 0x80012010u);
    EXPECT_EQ(cpu.read_word(test_tcb(0) + PSX_TCB_REG(8)), 11u);  // blocks done by then
    EXPECT_EQ(psx_irq_deferred_switch_pending(nullptr, nullptr), 0);
    EXPECT_EQ(psx_sched_current_tcb(&cpu), test_tcb(1));
}

TEST_F(HandlerSwitch, immediate_switch_unwinds_right_after_the_handler) {
    run_with_switch("0");
    EXPECT_EQ(g_test_bios_log.handler_entries, 1u);
    EXPECT_EQ(g_test_bios_log.thread_b_runs, 1u);
    EXPECT_EQ(g_test_bios_log.loop_blocks, 10u);  // nothing ran after the delivery
    // The runtime did not save thread 0 (its kernel handler would have).
    EXPECT_EQ(cpu.read_word(test_tcb(0) + PSX_TCB_PC), 0xBFC00000u);
}

}  // namespace

namespace {

TEST_F(Interrupts, change_thread_inside_a_handler_returns_into_the_current_thread) {
    boot_vectors();
    test_kernel_threads(&cpu, 1);
    const uint32_t t = test_tcb(0);
    cpu.write_word(t + PSX_TCB_PC, 0x80007770u);
    cpu.write_word(t + PSX_TCB_REG(8), 0x8888u);
    cpu.write_word(t + PSX_TCB_SR, 0x0000040Cu);
    g_test_bios_cfg.handler_change_thread = 1;
    cpu.gpr[8] = 0x1u;
    cpu.cop0[PSX_CPU_SR] = 0x401u;
    psx_irq_raise(0, 0);
    psx_check_interrupts_at(&cpu, 0x80012010u);
    ASSERT_EQ(g_test_bios_log.handler_entries, 1u);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(cpu.pc, 0x80007770u);  // the thread's resume PC, not EPC
    EXPECT_EQ(cpu.gpr[8], 0x8888u);  // loaded from the TCB, not restored
    EXPECT_EQ(cpu.cop0[PSX_CPU_SR] & 0x3Fu, 0x03u);
    EXPECT_EQ(g_exc_escape_reason, 0);
}

}  // namespace

namespace {

TEST_F(Interrupts, host_call_depth_never_goes_below_zero) {
    psx_snapshot_host_call_reset();
    psx_snapshot_host_call_begin();
    psx_snapshot_host_call_begin();
    EXPECT_EQ(psx_snapshot_host_call_depth(), 2);
    EXPECT_EQ(psx_snapshot_host_call_end(), 1);
    EXPECT_EQ(psx_snapshot_host_call_end(), 0);
    EXPECT_EQ(psx_snapshot_host_call_end(), 0);
    psx_snapshot_host_call_restore(5);
    EXPECT_EQ(psx_snapshot_host_call_depth(), 5);
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(0x80012010u), 0);  // host call in progress
    psx_snapshot_host_call_reset();
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(0x80012010u), 1);  // no interpreter site
}

TEST_F(Interrupts, arming_the_compiled_resume_pc_takes_only_aligned_nonzero_pcs) {
    for (uint32_t pc : {0u, 0x80012002u}) psx_irq_arm_compiled_resume_pc(pc);
    EXPECT_EQ(psx_compiled_irq_resume_pc(), 0u);
    psx_irq_arm_compiled_resume_pc(0x80012010u);
    EXPECT_EQ(psx_compiled_irq_resume_pc(), 0x80012010u);
    EXPECT_EQ(psx_last_irq_check_pc(), 0x80012010u);
}

TEST_F(Interrupts, last_vblank_context_line_names_the_newest_vblank_delivery) {
    boot_vectors();
    cpu.write_word(0x1F801074u, 0x7FFu);
    cpu.cop0[PSX_CPU_SR] = 0x401u;
    psx_irq_raise(0, 0);
    psx_check_interrupts_at(&cpu, 0x80012010u);
    ASSERT_EQ(g_test_bios_log.handler_entries, 1u);
    const uint64_t seq = g_irqctx_seq - 1;
    ::testing::internal::CaptureStderr();
    interrupts_log_last_vblank_irqctx(nullptr);
    std::string line = ::testing::internal::GetCapturedStderr();
    char want[96];
    snprintf(want, sizeof want, "karvo: rb irqctx ? vb seq=%llu ", (unsigned long long)seq);
    EXPECT_EQ(line.rfind(want, 0), 0u) << line;
    EXPECT_NE(line.find(" restored=1 same_thr=0 reason=1 exit_pc=80012010 epc=80012010 "), std::string::npos)
        << line;
}

}  // namespace
