// Test BIOS backend and test machine boot (see test_bios.h for the map).
#include "support/test_bios.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "debug/debug_server.h"
#include "include/psx_cycles_inline.h"
#include "include/psx_runtime.h"
#include "platform/env.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_kernel.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/core/traps.h"

// Runs a miniature BIOS made of native functions that work on the guest CPU state and leave the
// next guest address in pc, with 0 ending the chain. Reset leads into the main loop, and the
// checks at block ends give interrupts their chance to reach the handler. The functions take their
// behaviour from g_test_bios_cfg and record what happened in g_test_bios_log. test_machine_boot
// clears both, so a test boots first, then changes settings, then runs guest code.
TestBiosConfig g_test_bios_cfg;
TestBiosLog g_test_bios_log;

namespace {

constexpr uint32_t kHandler = 0x80001000u;

// Must be paired with fn_exit on every return path, early returns included, or the defer count
// stays raised.
inline void fn_enter() {
    g_psx_cyc_bb_defer++;
}
inline void fn_exit() {
    psx_cyc_bb_defer_end();
}
// The flush comes first so that the interrupt check sees a clock that includes this block's
// charges. `next` is the guest address where execution goes on after the block.
inline void block_end(CPUState* c, uint32_t next) {
    psx_cyc_batch_flush();
    psx_check_interrupts_at(c, next);
}

void tb_reset(CPUState* c)  // 0xBFC00000
{
    fn_enter();
    c->pc = 0;
    g_psx_last_fn_entry = 0xBFC00000u;
    // Vector stub: lui k0, 0x8000; addiu k0, k0, 0x1000; jr k0; nop
    c->write_word(0x80000080u, 0x3C1A8000u);
    // addiu sign-extends its immediate, so the low half of kHandler has to stay below 0x8000. Here
    // 0x80000000 + 0x1000 gives 0x80001000.
    c->write_word(0x80000084u, 0x275A0000u | (kHandler & 0xFFFFu));
    c->write_word(0x80000088u, 0x03400008u);
    c->write_word(0x8000008Cu, 0);
    // A0: lui t0, 0x8000; addiu t0, t0, 0x1100; jr t0; nop
    c->write_word(0x800000A0u, 0x3C088000u);
    c->write_word(0x800000A4u, 0x25081100u);
    c->write_word(0x800000A8u, 0x01000008u);
    c->write_word(0x800000ACu, 0);
    // B0: li t0, 0x1180; jr t0; nop; nop
    c->write_word(0x800000B0u, 0x24081180u);
    c->write_word(0x800000B4u, 0x01000008u);
    c->write_word(0x800000B8u, 0);
    c->write_word(0x800000BCu, 0);
    // C0: lui t0, 0x8000; addiu t0, t0, 0x11C0; jr t0; nop
    c->write_word(0x800000C0u, 0x3C088000u);
    c->write_word(0x800000C4u, 0x250811C0u);
    c->write_word(0x800000C8u, 0x01000008u);
    c->write_word(0x800000CCu, 0);
    // With BEV clear, exceptions go to the stub at 0x80000080 instead of 0xBFC00180, so the stub
    // has to be written before this.
    c->cop0[PSX_CPU_SR] &= ~PSX_SR_BEV;
    c->write_word(0x1F801074u, g_test_bios_cfg.imask);
    // Bit 0 is IEc and bit 10 is IM2, the line the interrupt controller drives. From here on a
    // block end can take an interrupt.
    c->cop0[PSX_CPU_SR] |= 0x401u;
    // The main loop saves this zero as its return address, which makes pc 0 when the loop
    // finishes.
    c->gpr[31] = 0;
    block_end(c, 0x80012000u);
    c->pc = 0x80012000u;
    fn_exit();
}

void tb_handler(CPUState* c)  // 0x80001000
{
    fn_enter();
    c->pc = 0;
    g_psx_last_fn_entry = kHandler;
    TestBiosLog& L = g_test_bios_log;
    // i is the entry number before counting, so the first entry logs into slot 0. Entries past 32
    // are still counted but no longer logged.
    uint32_t i = L.handler_entries++;
    uint32_t st = c->read_word(0x1F801070u);
    if (i < 32) {
        L.handler_cycle[i] = psx_get_cycle_count();
        L.handler_istat[i] = st;
        L.handler_epc[i] = c->cop0[PSX_CPU_EPC];
        L.handler_sr[i] = c->cop0[PSX_CPU_SR];
        L.handler_k0[i] = c->gpr[26];
        L.handler_gate[i] = g_psx_irq_quick.gate;
    }
    const uint32_t epc = c->cop0[PSX_CPU_EPC];  // kept: a nested exception overwrites EPC
    // The counter already includes this entry: entries 1 and 2 raise another interrupt, entry 3
    // does not, which bounds the nesting. It counts entries since boot, not depth.
    if (g_test_bios_cfg.handler_nest && L.handler_entries <= 2) {
        // Re-enable interrupts inside the handler and raise another one.
        c->cop0[PSX_CPU_SR] |= 1u;
        psx_irq_raise(2, 0);
        block_end(c, kHandler + 0x10u);
        c->cop0[PSX_CPU_SR] &= ~1u;
    }
    // The handler clobbers registers the interrupted code relies on.
    c->gpr[2] = 0xDEAD0002u;
    // t0 is the main loop's counter. If this value survived the return, it would exceed the
    // default limit of 100 and end the loop at once.
    c->gpr[8] = 0xDEAD0008u;
    psx_cyc_charge(g_test_bios_cfg.handler_cycles);
    psx_cyc_batch_flush();
    if (i < 32) L.vblank_raises_at_handler_exit[i] = g_vblank_raise_count;
    if (g_test_bios_cfg.handler_ack) {
        // Uses the I_STAT value read at entry, so a source that became pending later is not
        // acknowledged by this run.
        uint32_t pend = st & c->read_word(0x1F801074u);
        g_debug_last_store_pc = kHandler + 0x20;
        // Writing 0 to an I_STAT bit clears it and writing 1 leaves it alone. With I_STAT 5 and
        // I_MASK 1, pend is 1 and the write clears bit 0 but keeps bit 2.
        c->write_word(0x1F801070u, ~pend);
    }
    if (g_test_bios_cfg.handler_change_thread) {
        // ChangeThread inside the handler: return into the current thread.
        c->gpr[4] = 3;
        c->gpr[5] = 0;
        psx_syscall(c, 0);
    }
    if (g_test_bios_cfg.handler_switch_tcb) {
        // The kernel's scheduler picked another thread.
        psx_sched_set_current_tcb(c, g_test_bios_cfg.handler_switch_tcb);
        // Cleared after use, so only one handler run switches threads.
        g_test_bios_cfg.handler_switch_tcb = 0;
    }
    c->gpr[26] = epc;
    uint32_t sr = c->cop0[PSX_CPU_SR];
    // Pops the interrupt-enable stack: an SR of 0x401 became 0x404 on exception entry, and 0x404
    // turns back into 0x401 here.
    c->cop0[PSX_CPU_SR] = (sr & ~0x3Fu) | ((sr >> 2) & 0xFu);  // RFE
    psx_rfe_mark_escape();
    // Interrupts may be enabled again by now, so another one can be taken here, with the
    // interrupted address as its resume point.
    block_end(c, c->gpr[26]);
    c->pc = c->gpr[26];
    fn_exit();
}

// An entry here also counts in handler_entries and fills the same log slots, because the shared
// handler does the work.
void tb_rom_handler(CPUState* c)  // 0xBFC00180
{
    g_test_bios_log.rom_handler_entries++;
    tb_handler(c);
}

void tb_a0(CPUState* c)  // 0x80001100
{
    fn_enter();
    c->pc = 0;
    c->gpr[2] = c->gpr[4] + c->gpr[5] + c->gpr[9];
    psx_cyc_charge(2);
    block_end(c, c->gpr[31]);
    c->pc = c->gpr[31];
    fn_exit();
}

// Charges no cycles and has no block-end check, unlike tb_a0, so the call itself offers no point
// for an interrupt. tb_c0 works the same way.
void tb_b0(CPUState* c)  // 0x00001180
{
    fn_enter();
    c->pc = 0;
    c->gpr[2] = 0xB0B0u;
    c->pc = c->gpr[31];
    fn_exit();
}

void tb_c0(CPUState* c)  // 0x800011C0
{
    fn_enter();
    c->pc = 0;
    c->gpr[2] = 0xC0C0u;
    c->pc = c->gpr[31];
    fn_exit();
}

void tb_callee(CPUState* c)  // 0x80001300
{
    fn_enter();
    c->pc = 0;
    c->gpr[2] = c->gpr[4] + 1;
    psx_cyc_charge(3);
    block_end(c, c->gpr[31]);
    c->pc = c->gpr[31];
    fn_exit();
}

void tb_main_loop(CPUState* c)  // 0x80012000, blocks 0x80012000 and 0x80012010
{
    fn_enter();
    uint32_t pc = c->pc;
    c->pc = 0;
    // Any pc other than the second block's address is a fresh start. A resume skips the setup
    // because t0 and s0 already hold the count and the return address.
    if (pc != 0x80012010u) {
        g_psx_last_fn_entry = 0x80012000u;
        c->gpr[8] = 0;
        c->gpr[16] = c->gpr[31];  // keep the return address
        block_end(c, 0x80012010u);
    }
    for (;;) {
        psx_cyc_charge(g_test_bios_cfg.block_cycles);
        g_test_bios_log.loop_blocks++;
        // The hook sees the number before it is incremented: 0 to 99 with the default limit. The
        // block's cycles are charged by then, but block_end has not yet flushed them.
        if (g_test_bios_cfg.on_loop_block) g_test_bios_cfg.on_loop_block(c, c->gpr[8]);
        c->gpr[9] = 0x1234u;  // a value the handler must not leave clobbered
        // The test follows the block, so a limit of 0 still runs one block.
        if (++c->gpr[8] >= g_test_bios_cfg.loop_limit) {
            block_end(c, c->gpr[16]);
            c->pc = c->gpr[16];
            break;
        }
        block_end(c, 0x80012010u);
    }
    fn_exit();
}

void tb_caller(CPUState* c)  // 0xBFC00100, resume 0xBFC00108
{
    fn_enter();
    uint32_t pc = c->pc;
    c->pc = 0;
    if (pc == 0xBFC00108u) {
        g_test_bios_log.caller_resumed++;
        c->gpr[3] = c->gpr[2] * 2;
        c->pc = c->gpr[17];
        fn_exit();
        return;
    }
    g_psx_last_fn_entry = 0xBFC00100u;
    // The call overwrites ra, so s1 carries the caller's own return address to the continuation.
    c->gpr[17] = c->gpr[31];
    c->gpr[31] = 0xBFC00108u;
    // The callee is not called from here: pc names it, and its return through ra enters this
    // function again at 0xBFC00108. With a0 = 4, v0 becomes 5 and v1 then 10.
    c->pc = 0x80001300u;
    fn_exit();
}

void tb_caller_cont(CPUState* c)  // OpenBIOS_func_BFC00100_cont_BFC00108 style
{
    c->pc = 0xBFC00108u;
    tb_caller(c);
}

void tb_thread_b(CPUState* c)  // 0x80003000
{
    fn_enter();
    c->pc = 0;
    g_test_bios_log.thread_b_runs++;
    c->gpr[17] = 0x2222u;
    // A thread A that runs again from its entry now switches to itself.
    if (g_test_bios_cfg.thread_a_tcb) g_test_bios_cfg.switch_target = g_test_bios_cfg.thread_a_tcb;
    if (g_test_bios_cfg.thread_b_switch_back) {
        c->gpr[4] = 3;
        c->gpr[5] = g_test_bios_cfg.thread_a_tcb;
        c->gpr[31] = 0x80003010u;
        psx_syscall(c, 0);
    }
    c->pc = 0;
    fn_exit();
}

void tb_thread_a(CPUState* c)  // 0x80004000, resume 0x80004010
{
    fn_enter();
    uint32_t pc = c->pc;
    c->pc = 0;
    if (pc == 0x80004010u) {
        g_test_bios_log.thread_a_resumed++;
        // Thread A set s1 to 0x1111 and thread B sets it to 0x2222, so this value shows whether
        // A's registers came back.
        g_test_bios_log.thread_a_s1_at_resume = c->gpr[17];
        g_test_bios_log.thread_a_k0_at_entry = c->gpr[26];
        c->pc = 0;
        fn_exit();
        return;
    }
    g_psx_last_fn_entry = 0x80004000u;
    c->gpr[17] = 0x1111u;
    c->gpr[4] = 3;
    c->gpr[5] = g_test_bios_cfg.switch_target;
    c->gpr[31] = 0x80004010u;
    // Logged only if the syscall returns here. pc then follows ra to the resume row.
    g_test_bios_log.syscall_result = (uint32_t)psx_syscall(c, 0);
    c->pc = c->gpr[31];
    fn_exit();
}

// Resume rows: the dispatcher clears pc before a call, so a row for a
// continuation presets it, as the generated resume rows do.
void tb_main_loop_resume(CPUState* c) {
    c->pc = 0x80012010u;
    tb_main_loop(c);
}
void tb_thread_a_resume(CPUState* c) {
    c->pc = 0x80004010u;
    tb_thread_a(c);
}

// Keys are physical addresses, so 0x80001000 is listed as 0x00001000 and 0xBFC00180 as 0x1FC00180.
// Rows must ascend without duplicates, which test_machine_boot checks, and a continuation needs a
// row of its own.
const PsxDispatchRow k_rows[] = {
    {0x00001000u, tb_handler},     {0x00001100u, tb_a0},
    {0x00001180u, tb_b0},          {0x000011C0u, tb_c0},
    {0x00001300u, tb_callee},      {0x00003000u, tb_thread_b},
    {0x00004000u, tb_thread_a},    {0x00004010u, tb_thread_a_resume},
    {0x00012000u, tb_main_loop},   {0x00012010u, tb_main_loop_resume},
    {0x1FC00000u, tb_reset},       {0x1FC00100u, tb_caller},
    {0x1FC00108u, tb_caller_cont}, {0x1FC00180u, tb_rom_handler},
};

const PsxBiosDispatcher k_disp = {k_rows, sizeof k_rows / sizeof k_rows[0], nullptr, 0, 0};

void tb_dispatch(CPUState* c, uint32_t pc) {
    psx_bios_dispatch_run(&k_disp, c, pc, 0);
}
void tb_dispatch_call(CPUState* c, uint32_t pc, uint32_t ret) {
    psx_bios_dispatch_run(&k_disp, c, pc, ret);
}

const PsxBiosImage k_image = {0, 0, 0, 0, 0, 0x80000u, 0, 0, "", "TESTBIOS", 0};
const PsxBiosBackend k_backend = {&k_image, tb_dispatch, tb_dispatch_call, nullptr, 0, nullptr, 0};

}  // namespace

namespace {
// ctest starts one process per test, so each process's folder goes at exit;
// a death test's child exits too, and must leave the parent's files alone.
struct WorkDir {
    std::string path;
    pid_t owner = 0;
    ~WorkDir() {
        if (path.empty() || owner != getpid()) return;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};
}  // namespace

std::string test_work_dir() {
    static WorkDir dir;
    if (dir.path.empty()) {
        dir.owner = getpid();
        dir.path = ::testing::TempDir() + "/karvo-corea-" + std::to_string(dir.owner);
        mkdir(dir.path.c_str(), 0700);
    }
    return dir.path;
}

std::string test_blank_bios_file() {
    static std::string path;
    if (path.empty()) {
        path = test_work_dir() + "/test_bios.bin";
        FILE* f = fopen(path.c_str(), "wb");
        static const unsigned char zero[4096] = {};
        // 128 blocks of 4096 bytes make 524288 bytes, which is 512 KiB.
        for (int i = 0; i < 128; ++i) fwrite(zero, 1, sizeof zero, f);
        fclose(f);
    }
    return path;
}

const PsxBiosBackend* test_bios_backend() {
    return &k_backend;
}
const PsxBiosDispatcher* test_bios_dispatcher() {
    return &k_disp;
}

void test_machine_boot(CPUState* cpu) {
    for (size_t i = 1; i < sizeof k_rows / sizeof k_rows[0]; ++i)
        if (k_rows[i - 1].phys >= k_rows[i].phys)
            ADD_FAILURE() << "test BIOS table out of order at row " << i;
    platform::env_reset_cache_for_tests();
    // Settings made before the boot are lost here.
    g_test_bios_cfg = TestBiosConfig{};
    g_test_bios_log = TestBiosLog{};
    psx_bios_reset_for_tests();
    traps_reset_for_tests();
    psx_kernel_reset_for_tests();
    interrupts_reset_switches_for_tests();
    g_sched_return_tcb = 0;
    g_sched_escape = PsxSchedEscape{};
    g_return_to_lobby_req = 0;
    g_sched_top_level_resume = 0;
    // The previous test's context is gone: drop the pointers into it first.
    psx_irq_set_cause_ptr(nullptr);
    memory_set_sr_ptr(nullptr);
    debug_server_set_cpu(nullptr);
    memory_init(test_blank_bios_file().c_str());
    psx_cycles_reset_for_boot();
    psx_cycles_set_devices(nullptr);
    psx_scheduler_set_test_device(nullptr);
    interrupts_init();
    psx_cpu_state_create(cpu);
    psx_cpu_state_attach(cpu);
    debug_server_set_cpu(cpu);
    psx_bios_register(&k_backend);
    psx_bios_activate(&k_backend);
}

// TCBs lie 0xC0 bytes apart: index 2 gives 0x80000480.
uint32_t test_tcb(uint32_t i) {
    return 0x80000300u + 0xC0u * i;
}

void test_kernel_threads(CPUState* cpu, uint32_t n) {
    cpu->write_word(0x108u, 0x200u);
    cpu->write_word(0x110u, test_tcb(0));
    // The table size is in bytes, not entries: four threads give 0x300.
    cpu->write_word(0x114u, 0xC0u * n);
    for (uint32_t i = 0; i < n; ++i) cpu->write_word(test_tcb(i), PSX_TCB_IN_USE);
    cpu->write_word(0x200u, test_tcb(0));
}

// The context belongs to the test, so these pointers would dangle once it is destroyed.
void test_machine_release() {
    psx_irq_set_cause_ptr(nullptr);
    memory_set_sr_ptr(nullptr);
    debug_server_set_cpu(nullptr);
    psx_scheduler_set_test_device(nullptr);
}
