// The dispatcher's plain path (taken while no widescreen site test can
// answer) against the full instruction path (forced through the fake
// widescreen services): every guest program, and a loop that takes an
// interrupt in the middle, must leave the same registers, timing state,
// guest time, RAM and interpreter bookkeeping either way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "include/psx_cycles_inline.h"
#include "interp_fake_ws.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "support/interp_harness.h"
#include "support/test_bios.h"

namespace {

uint64_t fnv(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

struct Outcome {
    GuestRun run;
    uint64_t insns = 0, blocks = 0, now = 0, committed = 0, stores = 0;
    uint32_t code_gen = 0;
    CPUState cpu{};
    uint64_t ram = 0, exec_words = 0, exec_pages = 0, dispatch_words = 0, dirty = 0;
};

Outcome run_program(const char* name, bool full_path, bool icache) {
    Outcome o;
    CPUState cpu{};
    interp_boot(&cpu, icache);
    fake_ws_reset();
    g_fake_ws.force_live = full_path ? 1 : 0;
    GuestExe exe;
    std::string err;
    EXPECT_TRUE(interp_load_exe(name, exe, err)) << err;
    if (exe.text.empty()) return o;
    interp_install(&cpu, exe);
    const uint64_t insns0 = g_dirty_ram_insns_run, blocks0 = g_dirty_ram_blocks_run;
    const uint64_t stores0 = g_guest_store_count;
    const uint32_t gen0 = g_dirty_ram_code_gen;
    o.run = interp_run(&cpu);
    o.insns = g_dirty_ram_insns_run - insns0;
    o.blocks = g_dirty_ram_blocks_run - blocks0;
    o.stores = g_guest_store_count - stores0;
    o.now = interp_now();
    o.committed = psx_cycle_count;
    o.code_gen = g_dirty_ram_code_gen - gen0;
    o.cpu = cpu;
    o.ram = fnv(g_psx_ram, g_psx_ram_size);
    o.exec_words = fnv(g_dirty_ram_exec_pc_bitmap, sizeof g_dirty_ram_exec_pc_bitmap);
    o.exec_pages = fnv(g_dirty_ram_exec_page_bitmap, sizeof g_dirty_ram_exec_page_bitmap);
    o.dispatch_words = fnv(g_dirty_ram_dispatch_pc_bitmap, sizeof g_dirty_ram_dispatch_pc_bitmap);
    o.dirty = fnv(dirty_ram_bitmap, sizeof dirty_ram_bitmap);
    fake_ws_reset();
    return o;
}

class InterpPlainPath : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(InterpPlainPath, leaves_the_machine_as_the_full_path_does) {
    const char* name = std::get<0>(GetParam());
    const bool icache = std::get<1>(GetParam());
    const Outcome full = run_program(name, true, icache);
    const Outcome plain = run_program(name, false, icache);
    ASSERT_TRUE(full.run.done) << name;
    ASSERT_TRUE(plain.run.done) << name;
    EXPECT_EQ(plain.run.exit_code, full.run.exit_code);
    EXPECT_EQ(plain.run.dispatches, full.run.dispatches);
    EXPECT_EQ(plain.insns, full.insns);
    EXPECT_EQ(plain.blocks, full.blocks);
    EXPECT_EQ(plain.stores, full.stores);
    EXPECT_EQ(plain.now, full.now) << "guest time";
    EXPECT_EQ(plain.committed, full.committed) << "committed cycles";
    EXPECT_EQ(plain.code_gen, full.code_gen);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(plain.cpu.gpr[i], full.cpu.gpr[i]) << "r" << i;
    for (int i = 0; i < 32; ++i) EXPECT_EQ(plain.cpu.cop0[i], full.cpu.cop0[i]) << "cop0 " << i;
    EXPECT_EQ(plain.cpu.pc, full.cpu.pc);
    EXPECT_EQ(plain.cpu.hi, full.cpu.hi);
    EXPECT_EQ(plain.cpu.lo, full.cpu.lo);
    EXPECT_EQ(plain.cpu.muldiv_ready, full.cpu.muldiv_ready);
    EXPECT_EQ(0, std::memcmp(plain.cpu.load_stall, full.cpu.load_stall, sizeof full.cpu.load_stall));
    EXPECT_EQ(plain.cpu.stall_slot, full.cpu.stall_slot);
    EXPECT_EQ(plain.cpu.stalled_reg, full.cpu.stalled_reg);
    EXPECT_EQ(plain.cpu.pending_load, full.cpu.pending_load);
    EXPECT_EQ(plain.cpu.last_load_time, full.cpu.last_load_time);
    EXPECT_EQ(plain.ram, full.ram) << "RAM";
    EXPECT_EQ(plain.exec_words, full.exec_words) << "executed-word bitmap";
    EXPECT_EQ(plain.exec_pages, full.exec_pages) << "executed-page bitmap";
    EXPECT_EQ(plain.dispatch_words, full.dispatch_words);
    EXPECT_EQ(plain.dirty, full.dirty) << "dirty pages";
}

INSTANTIATE_TEST_SUITE_P(Programs, InterpPlainPath,
                         ::testing::Combine(::testing::Values("interp_isa", "interp_loop", "interp_smc",
                                                              "interp_kdelay", "interp_exc"),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_icache" : "");
                         });

uint32_t R(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sh = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sh << 6) | funct;
}
uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}

struct IrqOutcome {
    CPUState cpu{};
    uint64_t insns = 0, now = 0, dispatches = 0;
    uint32_t entries = 0, epc0 = 0, out0 = 0, out1 = 0;
    uint64_t cycle0 = 0;
};

/* A loop of loads, stores, ALU work and branches on one page; halfway it
 * unmasks the VBlank interrupt already raised, so the handler runs at the
 * next pump inside the run. */
IrqOutcome run_irq_loop(bool full_path) {
    IrqOutcome o;
    CPUState cpu{};
    interp_boot(&cpu);
    fake_ws_reset();
    g_fake_ws.force_live = full_path ? 1 : 0;
    constexpr uint32_t kCode = 0x80120000u, kData = 0x80130000u;
    const std::vector<uint32_t> code = {
        I(0x0F, 0, 9, 0x1F80),       // lui t1, 0x1F80
        I(0x0D, 9, 9, 0x1074),       // ori t1, t1, 0x1074: I_MASK
        I(0x09, 0, 8, 200),          // addiu t0, zero, 200
        I(0x09, 0, 10, 1),           // addiu t2, zero, 1
        I(0x0F, 0, 13, 0x8013),      // lui t5, 0x8013
        R(0x21, 0, 0, 11),           // addu t3, zero, zero
        R(0x21, 11, 8, 11),          // loop: addu t3, t3, t0
        R(0x00, 0, 8, 12, 2),        // sll t4, t0, 2
        I(0x2B, 13, 12, 0),          // sw t4, 0(t5)
        I(0x23, 13, 14, 0),          // lw t6, 0(t5)
        R(0x21, 11, 14, 11),         // addu t3, t3, t6
        I(0x09, 0, 15, 100),         // addiu t7, zero, 100
        I(0x05, 8, 15, 2),           // bne t0, t7, skip
        0,                           // nop
        I(0x2B, 9, 10, 0),           // sw t2, 0(t1): unmask VBlank
        I(0x09, 8, 8, 0xFFFF),       // skip: addiu t0, t0, -1
        I(0x05, 8, 0, 0xFFF5),       // bne t0, zero, loop
        I(0x2B, 13, 11, 4),          // sw t3, 4(t5)
        0,                           // end
    };
    interp_place(kCode, code);
    const uint32_t end = kCode + 4 * (uint32_t)(code.size() - 1);
    psx_irq_raise(0, 0);
    cpu.cop0[PSX_CPU_SR] = PSX_SR_BEV | 0x401u;
    const uint64_t insns0 = g_dirty_ram_insns_run;
    cpu.pc = kCode;
    while (cpu.pc && cpu.pc != end && o.dispatches < 1000) {
        o.dispatches++;
        if (!dirty_ram_dispatch(&cpu, cpu.pc, end)) break;
    }
    o.cpu = cpu;
    o.insns = g_dirty_ram_insns_run - insns0;
    o.now = interp_now();
    o.entries = g_test_bios_log.handler_entries + g_test_bios_log.rom_handler_entries;
    o.epc0 = g_test_bios_log.handler_epc[0];
    o.cycle0 = g_test_bios_log.handler_cycle[0];
    o.out0 = interp_peek(kData);
    o.out1 = interp_peek(kData + 4);
    fake_ws_reset();
    test_machine_release();
    return o;
}

TEST(InterpPlainPathIrq, interrupt_taken_inside_a_run_lands_where_the_full_path_takes_it) {
    const IrqOutcome full = run_irq_loop(true);
    const IrqOutcome plain = run_irq_loop(false);
    ASSERT_EQ(full.cpu.pc, plain.cpu.pc);
    EXPECT_GE(full.entries, 1u) << "the handler ran";
    EXPECT_EQ(plain.entries, full.entries);
    EXPECT_GE(full.epc0, 0x80120018u) << "delivered inside the loop";
    EXPECT_LT(full.epc0, 0x80120048u);
    EXPECT_EQ(plain.epc0, full.epc0) << "same instruction boundary";
    EXPECT_EQ(plain.cycle0, full.cycle0) << "same guest time at handler entry";
    EXPECT_EQ(plain.insns, full.insns);
    EXPECT_EQ(plain.dispatches, full.dispatches);
    EXPECT_EQ(plain.now, full.now);
    EXPECT_EQ(plain.out0, full.out0);
    EXPECT_EQ(plain.out1, full.out1);
    EXPECT_EQ(full.out1, 20100u + 4u * 20100u) << "sum of t0 and 4 t0 over 200 iterations";
    for (int i = 0; i < 32; ++i) EXPECT_EQ(plain.cpu.gpr[i], full.cpu.gpr[i]) << "r" << i;
    for (int i = 0; i < 32; ++i) EXPECT_EQ(plain.cpu.cop0[i], full.cpu.cop0[i]) << "cop0 " << i;
    EXPECT_EQ(0, std::memcmp(plain.cpu.load_stall, full.cpu.load_stall, sizeof full.cpu.load_stall));
    EXPECT_EQ(plain.cpu.pending_load, full.cpu.pending_load);
}

}  // namespace
