// Test BIOS backend: hand-written native guest functions that follow the
// native guest function contract (resume switch, inline charges, block-end
// interrupt checks, pc continuation), registered through the backend registry
// and run by the shared dispatcher. Also boots a whole test machine (bus,
// clock, interrupt controller, CPU context) around it.
//
// Guest map of the test BIOS:
//   0xBFC00000 reset: vector stub at 0x80000080 (-> 0x80001000), A0/B0/C0 stubs,
//              BEV off, I_MASK = cfg.imask, SR |= IEc|IM2, then main loop (ra 0)
//   0xBFC00180 same handler at the boot exception vector (counts rom_handler_entries)
//   0x80001000 interrupt handler: logs, acknowledges I_STAT through the bus
//              (unless cfg.handler_ack is 0), RFE, jr k0
//   0x80001100 A0 target (lui form): v0 = a0 + a1 + t1
//   0x00001180 B0 target (li form):  v0 = 0xB0B0
//   0x800011C0 C0 target (lui form): v0 = 0xC0C0
//   0x80001300 callee: v0 = a0 + 1
//   0x80012000 main loop: blocks of cfg.block_cycles, t0 counts up to cfg.loop_limit
//   0xBFC00100 caller: jal 0x80001300, continuation 0xBFC00108 (v1 = v0 * 2)
//   0x80003000 thread B body: s1 = 0x2222, retargets thread A at itself, optional
//              ChangeThread back, pc 0
//   0x80004000 thread A: ChangeThread(a1 = cfg.switch_target) with ra 0x80004010
//   0x80004010 thread A resume row: logs and ends the chain
#pragma once
#include <cstdint>
#include <string>

#include "include/psx_cpu_state.h"
#include "runtime/exec/psx_bios_backend.h"

struct TestBiosConfig {
    uint32_t imask = 0x7FF;           // I_MASK the reset sets
    uint32_t block_cycles = 10;       // cycles per main-loop block
    uint32_t loop_limit = 100;        // main-loop iterations before it returns
    uint32_t handler_cycles = 4;      // cycles the handler charges
    int handler_ack = 1;              // acknowledge the pending bits
    uint32_t handler_switch_tcb = 0;  // once: the handler makes this TCB current
    int handler_change_thread = 0;    // the handler leaves through ChangeThread
    int handler_nest = 0;             // first two levels re-enable IEc, raise bit 2, check
    uint32_t switch_target = 0;       // thread A's ChangeThread target TCB
    int thread_b_switch_back = 0;     // thread B calls ChangeThread(cfg.thread_a_tcb)
    uint32_t thread_a_tcb = 0;
    void (*on_loop_block)(CPUState* cpu, uint32_t block) = nullptr;  // after each main-loop charge
};

struct TestBiosLog {
    uint32_t handler_entries;
    uint64_t handler_cycle[32];  // clock at handler entry
    uint32_t handler_istat[32];  // I_STAT read by the handler
    uint32_t handler_epc[32];
    uint32_t handler_sr[32];  // SR at handler entry (after the push)
    uint32_t handler_k0[32];  // k0 when the handler starts (vector stub target)
    uint32_t handler_gate[32];  // the quiet check's gate at handler entry
    uint32_t loop_blocks;
    uint32_t caller_resumed;
    uint32_t thread_a_resumed;
    uint32_t thread_a_s1_at_resume;
    uint32_t thread_a_k0_at_entry;
    uint32_t thread_b_runs;
    uint32_t syscall_result;
    uint64_t vblank_raises_at_handler_exit[32];  // g_vblank_raise_count when the handler leaves
    uint32_t rom_handler_entries;                // entries at 0xBFC00180
};

extern TestBiosConfig g_test_bios_cfg;
extern TestBiosLog g_test_bios_log;

const PsxBiosBackend* test_bios_backend();
const PsxBiosDispatcher* test_bios_dispatcher();

// Fresh machine: 512 KiB zero BIOS file in the test temp folder, memory_init,
// clock reset, interrupts_init, CPUState created and attached, test BIOS
// registered and activated, config and log reset, switch caches dropped.
void test_machine_boot(CPUState* cpu);
// A folder of this test process (BIOS file, crash files of death tests).
std::string test_work_dir();
// A 512 KiB BIOS file of zeros in that folder, for tests that only need RAM.
std::string test_blank_bios_file();
// Drops the pointers the machine keeps into the context (call before it goes away).
void test_machine_release();

// Kernel thread tables: PCB at 0x200, n TCBs at 0x80000300 (0xC0 apart), all
// marked in use; current = TCB 0. Returns the address of TCB i through tcb().
void test_kernel_threads(CPUState* cpu, uint32_t n);
uint32_t test_tcb(uint32_t i);
