// Idle skip through the interpreter's own roads: with the switch on the
// block-end checks keep their quick early-out outside the detector's watch
// windows, a loop that only counts down is still found and skipped, and
// every interrupt lands on the same instruction and cycle as with the
// switch off.
#include <gtest/gtest.h>

#include <vector>

#include "include/psx_cycles_inline.h"
#include "include/psx_runtime.h"
#include "interp_fake_ws.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_guest_cycle_scale.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/interp_neighbours.h"
#include "support/interp_harness.h"
#include "support/test_bios.h"

namespace {

uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}

constexpr uint32_t kCode = 0x80120000u, kEnd = 0x80128000u;
constexpr uint32_t kRounds = 400000;  // about two VBlanks of three-cycle rounds

struct Outcome {
    CPUState cpu{};
    uint64_t now = 0, skips = 0, quick = 0;
    uint32_t entries = 0;
    uint32_t epc[32] = {};
    uint64_t cycle[32] = {};
};

// road: 0 the full instruction path, 1 decoded blocks, 2 word by word
Outcome run_loop(const std::vector<uint32_t>& body, int road, bool idle_skip) {
    Outcome o;
    CPUState cpu{};
    interp_boot(&cpu);
    fake_ws_reset();
    fake_ws_force_live(road == 0);
    dirty_ram_blocks_off_for_tests(road == 2);
    std::vector<uint32_t> code = {
        I(0x0F, 0, 8, kRounds >> 16),      // lui t0, hi(rounds)
        I(0x0D, 8, 8, kRounds & 0xFFFFu),  // ori t0, t0, lo(rounds)
        I(0x0F, 0, 11, 0x8013),            // lui t3, 0x8013
    };
    const uint32_t loop = (uint32_t)code.size();
    code.insert(code.end(), body.begin(), body.end());
    code.push_back(I(0x05, 8, 0, (uint32_t)(loop - code.size() - 1)));  // bne t0, zero, loop
    code.push_back(0);                                                  // nop
    code.push_back((0x02u << 26) | ((kEnd >> 2) & 0x3FFFFFFu));         // j end
    code.push_back(0);
    interp_place(kCode, code);
    interp_place(kEnd, {0});
    i_stat = 0;
    i_mask = 1;  // VBlank only
    cpu.cop0[PSX_CPU_SR] = PSX_SR_BEV | 0x401u;
    g_idle_skip_enabled = idle_skip ? 1 : 0;
    psx_idle_skip_reset_detector(psx_get_cycle_count());
    const uint64_t skips0 = g_idle_skip_count, quick0 = g_psx_irq_quick.quick;
    cpu.pc = kCode;
    for (int k = 0; k < 1000000 && cpu.pc && cpu.pc != kEnd; ++k)
        if (!dirty_ram_dispatch(&cpu, cpu.pc, kEnd)) break;
    o.cpu = cpu;
    o.now = interp_now();
    o.skips = g_idle_skip_count - skips0;
    o.quick = g_psx_irq_quick.quick - quick0;
    o.entries = g_test_bios_log.handler_entries + g_test_bios_log.rom_handler_entries;
    for (int i = 0; i < 32; ++i) {
        o.epc[i] = g_test_bios_log.handler_epc[i];
        o.cycle[i] = g_test_bios_log.handler_cycle[i];
    }
    g_idle_skip_enabled = -1;
    i_mask = 0;
    dirty_ram_blocks_off_for_tests(0);
    fake_ws_reset();
    test_machine_release();
    return o;
}

TEST(InterpIdleSkip, switch_on_finds_the_waiting_loop_and_changes_no_interrupt) {
    struct Case {
        const char* what;
        std::vector<uint32_t> body;
        bool waits;  // only counts down: the detector may skip it
    } cases[] = {
        {"counting down", {I(0x09, 8, 8, 0xFFFF)}, true},                             // addiu t0, t0, -1
        {"storing as it counts", {I(0x09, 8, 8, 0xFFFF), I(0x2B, 11, 8, 0)}, false},  // sw t0, 0(t3)
        {"two registers", {I(0x09, 8, 8, 0xFFFF), I(0x09, 9, 9, 1)}, false},          // addiu t1, t1, 1
    };
    for (const Case& c : cases) {
        for (int road = 0; road < 3; ++road) {
            SCOPED_TRACE(std::string(c.what) + (road == 0   ? ", full path"
                                                : road == 1 ? ", blocks"
                                                            : ", words"));
            const Outcome off = run_loop(c.body, road, false);
            const Outcome on = run_loop(c.body, road, true);
            ASSERT_EQ(off.cpu.pc, kEnd) << "the loop finished";
            ASSERT_GE(off.entries, 2u) << "VBlanks interrupted the loop";
            ASSERT_EQ(on.cpu.pc, off.cpu.pc);
            EXPECT_EQ(off.skips, 0u);
            if (c.waits) {
                EXPECT_GE(on.skips, 1u) << "a watch window found the loop";
            } else {
                EXPECT_EQ(on.skips, 0u);
            }
            EXPECT_EQ(on.entries, off.entries);
            for (uint32_t i = 0; i < off.entries && i < 32; ++i) {
                EXPECT_EQ(on.epc[i], off.epc[i]) << "interrupt " << i << ": instruction";
                EXPECT_EQ(on.cycle[i], off.cycle[i]) << "interrupt " << i << ": guest time";
            }
            EXPECT_EQ(on.now, off.now);
            for (int i = 0; i < 32; ++i) EXPECT_EQ(on.cpu.gpr[i], off.cpu.gpr[i]) << "r" << i;
            // Outside the windows the checks stay quick: a loop that works
            // pays for a few full checks, not one a round.
            if (!c.waits) {
                EXPECT_GE(on.quick + 256, off.quick);
            }
        }
    }
}

}  // namespace
