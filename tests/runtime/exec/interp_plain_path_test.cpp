// The dispatcher's plain path (taken while no widescreen site test can
// answer) against the full instruction path (forced through the fake
// widescreen services): every guest program, and a loop that takes an
// interrupt in the middle, must leave the same registers, timing state,
// guest time, RAM and interpreter bookkeeping either way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "include/psx_cycles_inline.h"
#include "include/psx_runtime.h"
#include "interp_fake_ws.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/timers.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/interp_neighbours.h"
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
    uint64_t d44 = 0;  // stores the watched ring word recorded
};

Outcome run_program(const char* name, bool full_path, bool icache) {
    Outcome o;
    CPUState cpu{};
    interp_boot(&cpu, icache);
    fake_ws_reset();
    fake_ws_force_live(full_path);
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

/* The interrupt check at every taken branch of a run: its inline quiet
 * early-out against the check function alone (the early-out refused by
 * holding its gate), both on the plain path. */
struct IrqCheckOutcome {
    Outcome o;
    uint64_t entry = 0, fast_sr = 0, fast_none = 0, total = 0, evaluated = 0, delivered = 0, quick = 0;
    uint32_t ticks = 0;
};

IrqCheckOutcome run_with_quiet_check(const char* name, bool refuse_quiet) {
    IrqCheckOutcome c;
    CPUState cpu{};
    interp_boot(&cpu, false);
    fake_ws_reset();
    GuestExe exe;
    std::string err;
    EXPECT_TRUE(interp_load_exe(name, exe, err)) << err;
    if (exe.text.empty()) return c;
    interp_install(&cpu, exe);
    uint64_t e0, s0, n0, t0, v0, d0;
    psx_interrupt_check_path_diag(&e0, &s0, &n0, &t0, &v0, &d0);
    const uint64_t q0 = g_psx_irq_quick.quick, insns0 = g_dirty_ram_insns_run;
    const uint32_t k0 = psx_interrupt_fast_maintenance();
    if (refuse_quiet) g_psx_irq_quick.gate = 1;
    c.o.run = interp_run(&cpu);
    if (refuse_quiet) g_psx_irq_quick.gate = 0;
    psx_interrupt_check_path_diag(&c.entry, &c.fast_sr, &c.fast_none, &c.total, &c.evaluated, &c.delivered);
    c.entry -= e0;
    c.fast_sr -= s0;
    c.fast_none -= n0;
    c.total -= t0;
    c.evaluated -= v0;
    c.delivered -= d0;
    c.quick = g_psx_irq_quick.quick - q0;
    c.ticks = psx_interrupt_fast_maintenance() - k0;
    c.o.insns = g_dirty_ram_insns_run - insns0;
    c.o.now = interp_now();
    c.o.committed = psx_cycle_count;
    c.o.cpu = cpu;
    c.o.ram = fnv(g_psx_ram, g_psx_ram_size);
    return c;
}

TEST(InterpPlainPathIrq, quiet_branch_check_counts_and_times_as_the_check_function) {
    for (const char* name : {"interp_loop", "interp_kdelay", "interp_exc"}) {
        SCOPED_TRACE(name);
        const IrqCheckOutcome slow = run_with_quiet_check(name, true);
        const IrqCheckOutcome quiet = run_with_quiet_check(name, false);
        ASSERT_TRUE(slow.o.run.done);
        ASSERT_TRUE(quiet.o.run.done);
        EXPECT_EQ(slow.quick, 0u) << "the early-out was refused";
        EXPECT_GT(quiet.quick, 0u) << "the early-out answered";
        EXPECT_EQ(quiet.entry, slow.entry);
        EXPECT_EQ(quiet.fast_sr, slow.fast_sr);
        EXPECT_EQ(quiet.fast_none, slow.fast_none);
        EXPECT_EQ(quiet.total, slow.total);
        EXPECT_EQ(quiet.evaluated, slow.evaluated);
        EXPECT_EQ(quiet.delivered, slow.delivered);
        EXPECT_EQ(quiet.ticks, slow.ticks);
        EXPECT_EQ(quiet.o.run.exit_code, slow.o.run.exit_code);
        EXPECT_EQ(quiet.o.insns, slow.o.insns);
        EXPECT_EQ(quiet.o.now, slow.o.now) << "guest time";
        EXPECT_EQ(quiet.o.committed, slow.o.committed);
        EXPECT_EQ(quiet.o.ram, slow.o.ram);
        EXPECT_EQ(quiet.o.cpu.pc, slow.o.cpu.pc);
        for (int i = 0; i < 32; ++i) EXPECT_EQ(quiet.o.cpu.gpr[i], slow.o.cpu.gpr[i]) << "r" << i;
        for (int i = 0; i < 32; ++i) EXPECT_EQ(quiet.o.cpu.cop0[i], slow.o.cpu.cop0[i]) << "cop0 " << i;
    }
}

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
    fake_ws_force_live(full_path);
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

/* Short blocks with a timer interrupt due every so often, a divide whose
 * result the first word of a block waits for, and a load whose countdown
 * that word's step takes (so the change's window stays open over the
 * stall): a device service that a delay slot's charge reaches out of line
 * must stop the next change, and every interrupt is taken at the same
 * instruction and cycle on each path. */
struct TimerIrqOutcome {
    CPUState cpu{};
    uint64_t insns = 0, now = 0;
    uint32_t end = 0, entries = 0;
    uint32_t epc[32] = {};
    uint64_t cycle[32] = {};
};

// path: 0 the full path, 1 plain with decoded blocks, 2 plain word by word
TimerIrqOutcome run_divide_timer_loop(int path, uint32_t target) {
    TimerIrqOutcome o;
    CPUState cpu{};
    interp_boot(&cpu);
    fake_ws_reset();
    fake_ws_force_live(path == 0);
    dirty_ram_blocks_off_for_tests(path == 2);
    constexpr uint32_t kCode = 0x80120000u, kEnd = 0x80128000u;
    const std::vector<uint32_t> code = {
        I(0x0F, 0, 9, 0x1F80),   // lui t1, 0x1F80
        I(0x0D, 9, 9, 0x1100),   // ori t1, t1, 0x1100: timer 0
        I(0x09, 0, 10, target),  // addiu t2, zero, target
        I(0x2B, 9, 10, 8),       // sw t2, 8(t1): its target
        I(0x09, 0, 10, 0x58),    // addiu t2, zero, 0x58: reset and interrupt at the target, repeated
        I(0x2B, 9, 10, 4),       // sw t2, 4(t1): its mode
        I(0x09, 0, 10, 0x10),    // addiu t2, zero, 0x10
        I(0x2B, 9, 10, -0x8C),   // sw t2, -0x8C(t1): I_MASK, timer 0 only
        I(0x09, 0, 8, 120),      // addiu t0, zero, 120
        I(0x09, 0, 12, 7),       // addiu t4, zero, 7
        I(0x0F, 0, 11, 0x8013),  // lui t3, 0x8013
        R(0x1A, 8, 12, 0),       // loop: div t0, t4
        I(0x23, 11, 25, 0),      // lw t9, 0(t3): the read's step takes its countdown
        I(0x04, 0, 0, 1),        // beq zero, zero, a
        0,                       // nop
        R(0x12, 0, 0, 13),       // a: mflo t5 (stalls on the divide)
        R(0x21, 14, 13, 14),     // addu t6, t6, t5
        I(0x04, 0, 0, 1),        // beq zero, zero, b
        0,                       // nop
        I(0x09, 15, 15, 1),      // b: addiu t7, t7, 1
        I(0x04, 0, 0, 1),        // beq zero, zero, c
        0,                       // nop
        I(0x09, 8, 8, 0xFFFF),   // c: addiu t0, t0, -1
        I(0x05, 8, 0, 0xFFF3),   // bne t0, zero, loop
        0,                       // nop
        (0x02u << 26) | ((kEnd >> 2) & 0x3FFFFFFu),  // j end: the stop lies in another page
        0,                       // nop
    };
    interp_place(kCode, code);
    interp_place(kEnd, {0});
    const uint32_t end = o.end = kEnd;
    cpu.cop0[PSX_CPU_SR] = PSX_SR_BEV | 0x401u;
    const uint64_t insns0 = g_dirty_ram_insns_run;
    cpu.pc = kCode;
    for (int k = 0; k < 20000 && cpu.pc && cpu.pc != end; ++k)
        if (!dirty_ram_dispatch(&cpu, cpu.pc, end)) break;
    o.cpu = cpu;
    o.insns = g_dirty_ram_insns_run - insns0;
    o.now = interp_now();
    o.entries = g_test_bios_log.handler_entries + g_test_bios_log.rom_handler_entries;
    for (int i = 0; i < 32; ++i) {
        o.epc[i] = g_test_bios_log.handler_epc[i];
        o.cycle[i] = g_test_bios_log.handler_cycle[i];
    }
    dirty_ram_blocks_off_for_tests(0);
    fake_ws_reset();
    timers_init();  // the next tests boot no timers of their own
    test_machine_release();
    return o;
}

TEST(InterpPlainPathIrq, timer_interrupts_land_where_the_full_path_takes_them_in_short_blocks) {
    for (uint32_t target : {97u, 150u, 211u, 300u, 413u}) {
        SCOPED_TRACE(target);
        const TimerIrqOutcome full = run_divide_timer_loop(0, target);
        const TimerIrqOutcome blocks = run_divide_timer_loop(1, target);
        const TimerIrqOutcome words = run_divide_timer_loop(2, target);
        ASSERT_EQ(full.cpu.pc, full.end) << "the loop finished";
        ASSERT_GE(full.entries, 20u) << "the timer interrupted the loop";
        EXPECT_EQ(full.cpu.gpr[15], 120u);
        for (const TimerIrqOutcome* p : {&blocks, &words}) {
            SCOPED_TRACE(p == &blocks ? "decoded blocks" : "word by word");
            ASSERT_EQ(p->cpu.pc, full.cpu.pc);
            EXPECT_EQ(p->entries, full.entries);
            for (int i = 0; i < 32; ++i) {
                EXPECT_EQ(p->epc[i], full.epc[i]) << "interrupt " << i << ": instruction";
                EXPECT_EQ(p->cycle[i], full.cycle[i]) << "interrupt " << i << ": guest time";
            }
            EXPECT_EQ(p->insns, full.insns);
            EXPECT_EQ(p->now, full.now);
            for (int i = 0; i < 32; ++i) EXPECT_EQ(p->cpu.gpr[i], full.cpu.gpr[i]) << "r" << i;
        }
    }
}

/* One instruction through exec_one_plain and through exec_one_fetched from
 * the same timing state: an empty or open cycle batch at various distances
 * to the device deadline (the batch must never run past it), a native
 * nesting level, a load already in flight and a load shadow left. */
struct ChargeCase {
    const char* what;
    uint32_t batch, limit;  // open batch and its limit; 0 = none
    uint32_t to_deadline;   // cycles from the committed time to the device deadline
    int32_t defer;          // native nesting depth
    uint32_t pending;       // register of a load in flight, PSX_NO_REG = none
    uint8_t shadow = 0;     // load shadow cycles left in slot 0
};

struct ChargeOutcome {
    int r = 0;
    uint32_t next = 0, batch = 0, limit = 0;
    uint64_t committed = 0, service = 0;
    CPUState cpu{};
};

ChargeOutcome run_one(const ChargeCase& c, uint32_t word, bool plain) {
    ChargeOutcome o;
    CPUState cpu{};
    interp_boot(&cpu);
    fake_ws_reset();
    constexpr uint32_t kAt = 0x80120000u, kData = 0x80130000u;
    interp_poke(kData, 0x8001F0E4u);
    interp_poke(kData + 4, 0x00C0FFEEu);
    cpu.gpr[4] = kData;
    cpu.gpr[5] = 0x12345678u;
    cpu.gpr[6] = 3;
    std::memset(cpu.load_stall, 0, sizeof cpu.load_stall);
    cpu.stall_slot = 0;
    cpu.stalled_reg = PSX_NO_REG;
    cpu.pending_load = (uint8_t)c.pending;
    cpu.last_load_time = 5;
    cpu.load_stall[0] = c.shadow;
    psx_cyc_batch_flush();
    psx_next_service_cycle = psx_cycle_count + c.to_deadline;
    g_psx_cyc_batch = c.batch;
    g_psx_cyc_batch_limit = c.limit;
    g_psx_cyc_bb_defer = c.defer;
    uint32_t n = 0;
    g_unsupported_seen = 0;
    o.r = plain ? exec_one_plain(&cpu, kAt, word, &n) : exec_one_fetched(&cpu, kAt, word, &n);
    o.next = n;
    o.batch = g_psx_cyc_batch;
    o.limit = g_psx_cyc_batch_limit;
    o.committed = psx_cycle_count;
    o.service = psx_next_service_cycle;
    o.cpu = cpu;
    g_psx_cyc_bb_defer = 0;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    test_machine_release();
    return o;
}

TEST(InterpPlainPathCharge, cycle_batch_and_load_timing_match_the_full_path) {
    const ChargeCase cases[] = {
        {"empty batch, far deadline", 0, 0, 1000, 0, PSX_NO_REG},
        {"empty batch, deadline at 64", 0, 0, 64, 0, PSX_NO_REG},
        {"empty batch, deadline at 63", 0, 0, 63, 0, PSX_NO_REG},
        {"empty batch, deadline at 7", 0, 0, 7, 0, PSX_NO_REG},
        {"empty batch, deadline at 5", 0, 0, 5, 0, PSX_NO_REG},
        {"empty batch, deadline next", 0, 0, 1, 0, PSX_NO_REG},
        {"empty batch, deadline passed", 0, 0, 0, 0, PSX_NO_REG},
        {"open batch below its limit", 10, 64, 1000, 0, PSX_NO_REG},
        {"open batch one below its limit", 63, 64, 1000, 0, PSX_NO_REG},
        {"open batch a load below its limit", 58, 64, 1000, 0, PSX_NO_REG},
        {"open batch at the wrap", 0xFFFFFFFEu, 0xFFFFFFFFu, 1000, 0, PSX_NO_REG},
        {"native nesting, empty batch", 0, 0, 3, 1, PSX_NO_REG},
        {"native nesting, open batch", 40, 8, 3, 2, PSX_NO_REG},
        {"load in flight to another register", 0, 0, 1000, 0, 9},
        {"load in flight to the same register", 0, 0, 1000, 0, 2},
        {"load in flight, deadline at 6", 0, 0, 6, 0, 9},
        {"load shadow left", 0, 0, 1000, 0, PSX_NO_REG, 3},
        {"load shadow left, load in flight", 20, 64, 1000, 0, 9, 2},
    };
    const uint32_t words[] = {
        R(0x21, 5, 6, 2),       // addu v0, a1, a2
        R(0x00, 0, 5, 2, 4),    // sll v0, a1, 4
        I(0x23, 4, 2, 0),       // lw v0, 0(a0)
        I(0x23, 4, 2, 4),       // lw v0, 4(a0)
        I(0x21, 4, 2, 2),       // lh v0, 2(a0)
        I(0x25, 4, 2, 0),       // lhu v0, 0(a0)
        I(0x20, 4, 2, 3),       // lb v0, 3(a0)
        I(0x24, 4, 2, 1),       // lbu v0, 1(a0)
        I(0x20, 0, 2, 0x7FF0),  // lb v0, 0x7FF0(zero): base register 0
    };
    for (const ChargeCase& c : cases) {
        for (const uint32_t w : words) {
            SCOPED_TRACE(::testing::Message() << c.what << ", word 0x" << std::hex << w);
            const ChargeOutcome full = run_one(c, w, false);
            const ChargeOutcome plain = run_one(c, w, true);
            ASSERT_EQ(plain.r, full.r);
            EXPECT_EQ(plain.next, full.next);
            EXPECT_EQ(plain.committed, full.committed) << "committed cycles";
            EXPECT_EQ(plain.batch, full.batch) << "open batch";
            EXPECT_EQ(plain.limit, full.limit) << "batch limit";
            EXPECT_EQ(plain.service, full.service) << "device deadline";
            for (int i = 0; i < 32; ++i) EXPECT_EQ(plain.cpu.gpr[i], full.cpu.gpr[i]) << "r" << i;
            EXPECT_EQ(0, std::memcmp(plain.cpu.load_stall, full.cpu.load_stall, sizeof full.cpu.load_stall));
            EXPECT_EQ(plain.cpu.stall_slot, full.cpu.stall_slot);
            EXPECT_EQ(plain.cpu.stalled_reg, full.cpu.stalled_reg);
            EXPECT_EQ(plain.cpu.pending_load, full.cpu.pending_load);
            EXPECT_EQ(plain.cpu.last_load_time, full.cpu.last_load_time);
        }
    }
}

}  // namespace

/* Code that rewrites words of its own stretch before they run (a later
 * instruction, a branch's delay slot, a loop's own body): the decoded path
 * must run the new words and leave the machine as the word-by-word plain
 * path and the full path leave it. */
struct SelfWriteCase {
    const char* name;
    std::vector<uint32_t> words;  // placed at kSelfWriteAt
    uint32_t stop_word;           // the dispatch's stop address, as a word index
    uint32_t v0, v1;              // registers 2 and 3 afterwards
    uint32_t mirror = 0;          // run this far above where the words are placed
};

constexpr uint32_t kSelfWriteAt = 0x80100000u;  // game RAM above the overlay floor

uint32_t sw_i(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}
uint32_t sw_r(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd) {
    return (rs << 21) | (rt << 16) | (rd << 11) | funct;
}

// path: 0 the full path, 1 plain with decoded blocks, 2 plain word by word
Outcome run_self_write(const SelfWriteCase& c, int path) {
    Outcome o;
    CPUState cpu{};
    interp_boot(&cpu, false);
    fake_ws_reset();
    fake_ws_force_live(path == 0);
    dirty_ram_blocks_off_for_tests(path == 2);
    interp_place(kSelfWriteAt, c.words);
    const uint32_t stop = kSelfWriteAt + c.mirror + 4 * c.stop_word;
    const uint64_t insns0 = g_dirty_ram_insns_run, stores0 = g_guest_store_count, d44 = g_d44_seq;
    cpu.pc = kSelfWriteAt + c.mirror;
    for (int k = 0; k < 100 && cpu.pc && cpu.pc != stop; ++k)
        if (!dirty_ram_dispatch(&cpu, cpu.pc, stop)) break;
    o.run.done = cpu.pc == stop;
    o.insns = g_dirty_ram_insns_run - insns0;
    o.stores = g_guest_store_count - stores0;
    o.d44 = g_d44_seq - d44;
    o.now = interp_now();
    o.cpu = cpu;
    o.ram = fnv(g_psx_ram, g_psx_ram_size);
    o.exec_words = fnv(g_dirty_ram_exec_pc_bitmap, sizeof g_dirty_ram_exec_pc_bitmap);
    o.exec_pages = fnv(g_dirty_ram_exec_page_bitmap, sizeof g_dirty_ram_exec_page_bitmap);
    o.dispatch_words = fnv(g_dirty_ram_dispatch_pc_bitmap, sizeof g_dirty_ram_dispatch_pc_bitmap);
    dirty_ram_blocks_off_for_tests(0);
    fake_ws_reset();
    return o;
}

class InterpSelfWrite : public ::testing::TestWithParam<SelfWriteCase> {};

TEST_P(InterpSelfWrite, runs_the_rewritten_words_as_the_word_by_word_paths_do) {
    const SelfWriteCase& c = GetParam();
    const Outcome full = run_self_write(c, 0), blocks = run_self_write(c, 1), words = run_self_write(c, 2);
    ASSERT_TRUE(full.run.done);
    ASSERT_TRUE(blocks.run.done);
    ASSERT_TRUE(words.run.done);
    EXPECT_EQ(blocks.cpu.gpr[2], c.v0);
    EXPECT_EQ(blocks.cpu.gpr[3], c.v1);
    for (const Outcome* p : {&full, &words}) {
        for (int i = 0; i < 32; ++i) EXPECT_EQ(blocks.cpu.gpr[i], p->cpu.gpr[i]) << "r" << i;
        EXPECT_EQ(blocks.insns, p->insns);
        EXPECT_EQ(blocks.now, p->now) << "guest time";
        EXPECT_EQ(0, std::memcmp(blocks.cpu.load_stall, p->cpu.load_stall, sizeof p->cpu.load_stall));
        EXPECT_EQ(blocks.cpu.stall_slot, p->cpu.stall_slot);
        EXPECT_EQ(blocks.cpu.pending_load, p->cpu.pending_load);
        EXPECT_EQ(blocks.ram, p->ram) << "RAM";
        EXPECT_EQ(blocks.exec_words, p->exec_words) << "executed-word bitmap";
        EXPECT_EQ(blocks.exec_pages, p->exec_pages) << "executed-page bitmap";
        EXPECT_EQ(blocks.dispatch_words, p->dispatch_words) << "dispatch bitmap";
        EXPECT_EQ(blocks.stores, p->stores) << "stores counted";
        EXPECT_EQ(blocks.d44, p->d44) << "watched ring word's records";
    }
}

// t0 = the code's address, t1 = the new word, t2 and t3 counters
const SelfWriteCase kSelfWriteCases[] = {
    {"later_word",
     {sw_i(0x0F, 0, 8, 0x8010), sw_i(0x0F, 0, 9, 0x2402), sw_i(0x0D, 9, 9, 7), sw_i(0x2B, 8, 9, 20),
      sw_i(0x09, 0, 10, 5), sw_i(0x09, 0, 2, 1), sw_r(0x21, 2, 10, 3)},
     7, 7, 12},
    {"delay_slot",
     {sw_i(0x0F, 0, 8, 0x8010), sw_i(0x0F, 0, 9, 0x2402), sw_i(0x0D, 9, 9, 9), sw_i(0x2B, 8, 9, 24),
      sw_i(0x09, 0, 10, 5), sw_i(0x04, 0, 0, 2), sw_i(0x09, 0, 2, 1), sw_i(0x09, 0, 2, 2),
      sw_r(0x21, 2, 10, 3)},
     9, 9, 14},
    {"loop_body",
     {sw_i(0x0F, 0, 8, 0x8010), sw_i(0x09, 0, 11, 4), sw_i(0x0F, 0, 9, 0x2402), sw_i(0x0D, 9, 9, 0x30),
      sw_i(0x09, 11, 11, 0xFFFF), sw_i(0x09, 0, 2, 1), sw_r(0x21, 3, 2, 3), sw_i(0x2B, 8, 9, 20),
      sw_i(0x05, 11, 0, 0xFFFB), 0},
     10, 0x30, 1 + 3 * 0x30},
    // a block rewrites a word of the block its branch goes on to, which ran
    // (unchanged) on the earlier passes; every pass stores, the last two the
    // new word (t5 the old word, t2 old ^ new)
    {"next_block",
     {sw_i(0x0F, 0, 8, 0x8010), sw_i(0x09, 0, 11, 4), sw_i(0x0F, 0, 13, 0x2402), sw_i(0x0D, 13, 13, 1),
      sw_i(0x09, 0, 10, 0x31), sw_i(0x09, 11, 11, 0xFFFF), sw_i(0x0A, 11, 12, 2), sw_r(0x23, 0, 12, 14),
      sw_r(0x24, 14, 10, 15), sw_r(0x26, 15, 13, 15), sw_i(0x2B, 8, 15, 56), sw_i(0x04, 0, 0, 1), 0, 0,
      sw_i(0x09, 0, 2, 1), sw_r(0x21, 3, 2, 3), sw_i(0x05, 11, 0, 0xFFF4), 0},
     18, 0x30, 2 + 2 * 0x30},
    // a loop round its own block rewrites its first word after running it,
    // with a new word on every pass (t1 the word, t3 the passes)
    {"own_loop_ran_word",
     {sw_i(0x0F, 0, 8, 0x8010), sw_i(0x09, 0, 11, 4), sw_i(0x0F, 0, 9, 0x2402), sw_i(0x0D, 9, 9, 0x30),
      sw_i(0x09, 0, 2, 1), sw_r(0x21, 3, 2, 3), sw_i(0x09, 9, 9, 1), sw_i(0x2B, 8, 9, 16),
      sw_i(0x09, 11, 11, 0xFFFF), sw_i(0x05, 11, 0, 0xFFFA), 0},
     11, 0x33, 1 + 0x31 + 0x32 + 0x33},
    // a loop stores into its own page past its code on every pass, which
    // forgets the page's executed words but rewrites no decoded word
    {"data_in_code_page",
     {sw_i(0x0F, 0, 8, 0x8010), sw_i(0x09, 0, 11, 5), sw_i(0x09, 2, 2, 1), sw_i(0x2B, 8, 2, 64),
      sw_r(0x21, 3, 2, 3), sw_i(0x09, 11, 11, 0xFFFF), sw_i(0x05, 11, 0, 0xFFFB), 0},
     8, 5, 15},
    // the dispatch's stop inside a straight stretch the decoder takes whole
    {"stop_inside_a_block",
     {sw_i(0x09, 0, 2, 1), sw_i(0x09, 2, 2, 2), sw_i(0x09, 0, 3, 5), sw_i(0x09, 3, 3, 4), 0}, 2, 3, 0},
    // stores that end a block's run: a loop's delay slot and the last word
    // of a straight block (a word the decoder does not take follows), both
    // into the code's own page
    {"store_ends_a_block",
     {sw_i(0x0F, 0, 8, 0x8010), sw_i(0x09, 0, 11, 3), sw_i(0x09, 2, 2, 1), sw_i(0x09, 11, 11, 0xFFFF),
      sw_i(0x05, 11, 0, 0xFFFD), sw_i(0x2B, 8, 2, 64), sw_i(0x2B, 8, 2, 68), sw_i(0x22, 8, 12, 71),
      sw_i(0x23, 8, 3, 68), 0},
     10, 3, 3},
    // a loop whose step group has a store that goes out of line (timer 0's
    // mode, which restarts its count at the store's cycle) before the
    // group's last words; the count read after them shows the cycle the
    // store saw (t3 the passes, t2 the words after the store)
    {"out_of_line_store_in_group",
     {sw_i(0x09, 0, 11, 3), sw_i(0x0F, 0, 8, 0x1F80), sw_i(0x0D, 8, 8, 0x1104), sw_i(0x2B, 8, 0, 0),
      sw_i(0x09, 0, 10, 1), sw_i(0x09, 10, 10, 1), sw_i(0x09, 10, 10, 1), sw_i(0x09, 10, 10, 1),
      sw_i(0x23, 8, 2, 0xFFFC), 0, sw_r(0x21, 2, 10, 3), sw_i(0x09, 11, 11, 0xFFFF), sw_i(0x05, 11, 0, 0xFFF4), 0},
     14, 10, 14},
    // the same with a halfword store to the mode and halfword and byte loads
    // of the count, each out of line after steps taken in line: a load sees
    // the cycle the steps before it reached (v0 and v1 the counts read by
    // halfword on the last pass, a byte load between them)
    {"out_of_line_half_and_byte_after_steps",
     {sw_i(0x09, 0, 11, 3), sw_i(0x0F, 0, 8, 0x1F80), sw_i(0x0D, 8, 8, 0x1104), sw_i(0x29, 8, 0, 0),
      sw_i(0x09, 0, 10, 1), sw_i(0x09, 10, 10, 1), sw_i(0x09, 10, 10, 1), sw_i(0x25, 8, 2, 0xFFFC),
      sw_i(0x09, 10, 10, 1), sw_i(0x24, 8, 12, 0xFFFC), sw_i(0x09, 10, 10, 1), sw_i(0x25, 8, 3, 0xFFFC),
      sw_i(0x09, 11, 11, 0xFFFF), sw_i(0x05, 11, 0, 0xFFF5), 0},
     15, 9, 21},
    // a function called from three places returns to more blocks than a
    // block keeps as its last ones, on passes that store nothing; before the
    // last pass a caller's word after its call is rewritten (t3 the passes
    // left, v1 the calls); the stop is on the next page
    {"return_to_three_callers",
     {sw_i(0x0F, 0, 8, 0x8010), sw_i(0x0F, 0, 9, 0x2442), sw_i(0x0D, 9, 9, 0x10), sw_i(0x09, 0, 11, 4),
      sw_i(0x09, 0, 12, 1), sw_i(0x01, 0, 0x11, 15), 0, sw_i(0x09, 10, 10, 1), sw_i(0x01, 0, 0x11, 12), 0,
      sw_i(0x09, 10, 10, 1), sw_i(0x01, 0, 0x11, 9), sw_i(0x09, 11, 11, 0xFFFF), sw_i(0x09, 2, 2, 1),
      sw_i(0x05, 11, 12, 2), 0, sw_i(0x2B, 8, 9, 52), sw_i(0x05, 11, 0, 0xFFF3), 0,
      (0x02u << 26) | (((kSelfWriteAt + 0x1000u) >> 2) & 0x3FFFFFFu), 0, sw_r(0x08, 31, 0, 0),
      sw_i(0x09, 3, 3, 1)},
     0x400, 3 + 0x10, 12},
    // computations into register 0 (after a load they wait for, in a step
    // group, in a delay slot) leave it 0 for the words that read it
    {"register_0_written",
     {sw_i(0x0F, 0, 8, 0x8010), sw_i(0x23, 8, 9, 0), sw_r(0x21, 9, 9, 0), sw_r(0x00, 0, 9, 0) | (3u << 6),
      sw_i(0x0D, 9, 0, 0xFF), sw_i(0x0F, 0, 0, 0x1234), sw_i(0x09, 0, 2, 7), sw_r(0x2A, 2, 9, 0),
      sw_r(0x25, 2, 9, 0), sw_r(0x21, 0, 2, 3), sw_i(0x04, 0, 0, 1), sw_i(0x09, 2, 0, 1), sw_r(0x21, 3, 0, 3), 0},
     14, 7, 7},
    // two stores of one pass forget the page's executed words, each before
    // words that mark themselves again
    {"two_forgets_in_a_block",
     {sw_i(0x0F, 0, 8, 0x8010), sw_i(0x09, 0, 11, 4), sw_i(0x09, 2, 2, 1), sw_i(0x2B, 8, 2, 64),
      sw_r(0x21, 3, 2, 3), sw_i(0x2B, 8, 3, 68), sw_i(0x09, 11, 11, 0xFFFF), sw_i(0x05, 11, 0, 0xFFFA), 0},
     9, 4, 10},
    // code run from a mirror of RAM above its size, which has no executed
    // words, storing into (and rewriting) the words it runs through their
    // own addresses
    {"data_in_code_page_from_a_mirror",
     {sw_i(0x0F, 0, 8, 0x8010), sw_i(0x09, 0, 11, 5), sw_i(0x09, 2, 2, 1), sw_i(0x2B, 8, 2, 64),
      sw_r(0x21, 3, 2, 3), sw_i(0x09, 11, 11, 0xFFFF), sw_i(0x05, 11, 0, 0xFFFB), 0},
     8, 5, 15, 0x200000u},
    {"loop_body_from_a_mirror",
     {sw_i(0x0F, 0, 8, 0x8010), sw_i(0x09, 0, 11, 4), sw_i(0x0F, 0, 9, 0x2402), sw_i(0x0D, 9, 9, 0x30),
      sw_i(0x09, 11, 11, 0xFFFF), sw_i(0x09, 0, 2, 1), sw_r(0x21, 3, 2, 3), sw_i(0x2B, 8, 9, 20),
      sw_i(0x05, 11, 0, 0xFFFB), 0},
     10, 0x30, 1 + 3 * 0x30, 0x200000u},
    // a loop stores into the page of the watched ring word, then the word
    // itself, which the bus records on every pass (t1 the passes)
    {"watched_word_after_its_page",
     {sw_i(0x0F, 0, 8, 0x8008), sw_i(0x09, 0, 11, 3), sw_i(0x09, 9, 9, 1), sw_i(0x2B, 8, 9, 0x9D40),
      sw_i(0x2B, 8, 9, 0x9D44), sw_i(0x09, 11, 11, 0xFFFF), sw_i(0x05, 11, 0, 0xFFFB), 0,
      sw_i(0x23, 8, 2, 0x9D44), sw_i(0x23, 8, 3, 0x9D40), 0},
     11, 3, 3},
    {"register_0_written_in_a_loop",
     {sw_i(0x09, 0, 11, 4), sw_r(0x21, 11, 11, 0), sw_i(0x09, 2, 2, 1), sw_i(0x0D, 11, 0, 0x55),
      sw_r(0x21, 3, 0, 3), sw_i(0x09, 11, 11, 0xFFFF), sw_i(0x05, 11, 0, 0xFFFA), sw_i(0x0D, 11, 0, 0x77), 0},
     9, 4, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, InterpSelfWrite, ::testing::ValuesIn(kSelfWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

/* Loads whose countdowns the following words consume, clear by naming the
 * register, or outlast, in loops the decoded path goes round at once, run
 * twice: the second pass from countdowns left by other code. The decoded
 * path must leave the clock and every countdown as the full path and the
 * word-by-word path. */
struct CountdownCase {
    const char* name;
    std::vector<uint32_t> words;  // placed at kSelfWriteAt; the stop is after the last
};

// The countdowns a run starts from: those a boot leaves, some left over
// with no load in flight, and a load in flight.
enum class CountdownStart { boot, left_over, in_flight };

Outcome run_countdowns(const CountdownCase& c, CountdownStart start, int path) {
    Outcome o;
    CPUState cpu{};
    interp_boot(&cpu, false);
    fake_ws_reset();
    fake_ws_force_live(path == 0);
    dirty_ram_blocks_off_for_tests(path == 2);
    interp_place(kSelfWriteAt, c.words);
    interp_poke(0x80100800u, 0x01020304u);
    interp_poke(0x80100804u, 0xFFFFFF85u);
    const uint32_t stop = kSelfWriteAt + 4 * (uint32_t)c.words.size();
    const uint64_t insns0 = g_dirty_ram_insns_run;
    const auto run_to_stop = [&]() {
        cpu.pc = kSelfWriteAt;
        for (int k = 0; k < 200 && cpu.pc && cpu.pc != stop; ++k)
            if (!dirty_ram_dispatch(&cpu, cpu.pc, stop)) break;
        return cpu.pc == stop;
    };
    // a first pass, so that the second one finds its words run before
    const bool first = run_to_stop();
    if (start == CountdownStart::left_over) {
        cpu.load_stall[0] = 2;
        cpu.load_stall[9] = 3;
        cpu.load_stall[10] = 0;
        cpu.load_stall[13] = 4;
        cpu.load_stall[PSX_NO_REG] = 0;
        cpu.stall_slot = 10;
        cpu.stalled_reg = 10;
        cpu.last_load_time = 4;
    } else if (start == CountdownStart::in_flight) {
        cpu.pending_load = 11;
        cpu.last_load_time = 5;
        cpu.stall_slot = 0;
    }
    // and a cycle batch that code left open, so that the first group can
    // be taken
    if (start != CountdownStart::boot && !g_psx_cyc_batch && psx_next_service_cycle > psx_cycle_count + 64) {
        g_psx_cyc_batch = 1;
        g_psx_cyc_batch_limit = 64;
    }
    o.run.done = run_to_stop() && first;
    o.insns = g_dirty_ram_insns_run - insns0;
    o.now = interp_now();
    o.committed = psx_cycle_count;
    o.cpu = cpu;
    o.ram = fnv(g_psx_ram, g_psx_ram_size);
    o.exec_words = fnv(g_dirty_ram_exec_pc_bitmap, sizeof g_dirty_ram_exec_pc_bitmap);
    dirty_ram_blocks_off_for_tests(0);
    fake_ws_reset();
    return o;
}

class InterpCountdowns : public ::testing::TestWithParam<std::tuple<CountdownCase, CountdownStart>> {};

TEST_P(InterpCountdowns, leave_the_clock_and_countdowns_as_the_word_by_word_paths_do) {
    const CountdownCase& c = std::get<0>(GetParam());
    const CountdownStart start = std::get<1>(GetParam());
    const Outcome full = run_countdowns(c, start, 0), blocks = run_countdowns(c, start, 1),
                  words = run_countdowns(c, start, 2);
    ASSERT_TRUE(full.run.done);
    ASSERT_TRUE(blocks.run.done);
    ASSERT_TRUE(words.run.done);
    for (const Outcome* p : {&full, &words}) {
        for (int i = 0; i < 32; ++i) EXPECT_EQ(blocks.cpu.gpr[i], p->cpu.gpr[i]) << "r" << i;
        EXPECT_EQ(blocks.cpu.hi, p->cpu.hi);
        EXPECT_EQ(blocks.cpu.lo, p->cpu.lo);
        EXPECT_EQ(blocks.insns, p->insns);
        EXPECT_EQ(blocks.now, p->now) << "guest time";
        EXPECT_EQ(blocks.committed, p->committed) << "committed cycles";
        EXPECT_EQ(blocks.cpu.muldiv_ready, p->cpu.muldiv_ready);
        for (int i = 0; i < 33; ++i) EXPECT_EQ(blocks.cpu.load_stall[i], p->cpu.load_stall[i]) << "countdown " << i;
        EXPECT_EQ(blocks.cpu.stall_slot, p->cpu.stall_slot);
        EXPECT_EQ(blocks.cpu.stalled_reg, p->cpu.stalled_reg);
        EXPECT_EQ(blocks.cpu.pending_load, p->cpu.pending_load);
        EXPECT_EQ(blocks.cpu.last_load_time, p->cpu.last_load_time);
        EXPECT_EQ(blocks.ram, p->ram) << "RAM";
        EXPECT_EQ(blocks.exec_words, p->exec_words) << "executed-word bitmap";
    }
}

// t0 = the code's address (data at +0x800), t3 the passes left; each loop
// starts with a step group that names nothing loaded
const CountdownCase kCountdownCases[] = {
    // the loaded register named two words after the load
    {"named_in_the_shadow",
     {sw_i(0x0F, 0, 8, 0x8010), sw_i(0x09, 0, 11, 6), sw_i(0x09, 12, 12, 1), sw_i(0x09, 12, 12, 1),
      sw_i(0x23, 8, 9, 0x800), sw_i(0x09, 10, 10, 1), sw_i(0x09, 12, 12, 1), sw_r(0x21, 2, 9, 2),
      sw_i(0x09, 11, 11, 0xFFFF), sw_i(0x05, 11, 0, 0xFFF8), sw_i(0x09, 3, 3, 1), 0}},
    // named only after its countdown ran out, seven words on
    {"shadow_runs_out",
     {sw_i(0x0F, 0, 8, 0x8010), sw_i(0x09, 0, 11, 5), sw_i(0x09, 12, 12, 1), sw_i(0x09, 12, 12, 1),
      sw_i(0x23, 8, 9, 0x800), sw_i(0x09, 10, 10, 1), sw_i(0x09, 10, 10, 1), sw_i(0x09, 10, 10, 1),
      sw_i(0x09, 10, 10, 1), sw_i(0x09, 10, 10, 1), sw_i(0x09, 10, 10, 1), sw_i(0x09, 10, 10, 1),
      sw_r(0x21, 2, 9, 2), sw_i(0x09, 11, 11, 0xFFFF), sw_i(0x05, 11, 0, 0xFFF3), 0}},
    // a load's shadow that outlasts the group after it, then a multiply
    // and the wait for its result
    {"shadow_outlasts_its_group",
     {sw_i(0x0F, 0, 8, 0x8010), sw_i(0x09, 0, 11, 4), sw_i(0x09, 0, 13, 7), sw_i(0x09, 12, 12, 1),
      sw_i(0x09, 12, 12, 1), sw_i(0x23, 8, 9, 0x800), sw_i(0x09, 10, 10, 1), sw_i(0x09, 10, 10, 1),
      sw_r(0x18, 13, 11, 0), sw_r(0x12, 0, 0, 2), sw_r(0x21, 3, 9, 3), sw_i(0x09, 11, 11, 0xFFFF),
      sw_i(0x05, 11, 0, 0xFFF6), 0}},
    // loads back to back: the same register, another one, register 0, and
    // bytes (signed and not) into one register
    {"loads_back_to_back",
     {sw_i(0x0F, 0, 8, 0x8010), sw_i(0x09, 0, 11, 4), sw_i(0x09, 12, 12, 1), sw_i(0x09, 12, 12, 1),
      sw_i(0x23, 8, 9, 0x800), sw_i(0x23, 8, 9, 0x804), sw_i(0x23, 8, 10, 0x800), sw_i(0x23, 8, 0, 0x804),
      sw_i(0x09, 12, 12, 1), sw_r(0x21, 9, 10, 2), sw_i(0x09, 12, 12, 1), sw_i(0x09, 12, 12, 1),
      sw_i(0x24, 8, 13, 0x801), sw_i(0x20, 8, 13, 0x804), sw_r(0x21, 3, 13, 3), sw_i(0x09, 11, 11, 0xFFFF),
      sw_i(0x05, 11, 0, 0xFFF1), sw_i(0x09, 12, 12, 2), 0}},
    // a multiply's result waited for in a load's shadow, then a step group
    // with stores (into the code's page) right after a load
    {"muldiv_and_stores_after_a_load",
     {sw_i(0x0F, 0, 8, 0x8010), sw_i(0x09, 0, 11, 4), sw_i(0x09, 0, 13, 7), sw_i(0x09, 12, 12, 1),
      sw_i(0x09, 12, 12, 1), sw_r(0x18, 13, 11, 0), sw_i(0x23, 8, 9, 0x800), sw_r(0x12, 0, 0, 2),
      sw_i(0x2B, 8, 9, 0x900), sw_i(0x09, 12, 12, 1), sw_i(0x2B, 8, 12, 0x904), sw_i(0x09, 10, 10, 1),
      sw_r(0x21, 3, 9, 3), sw_i(0x09, 11, 11, 0xFFFF), sw_i(0x05, 11, 0, 0xFFF4), 0}},
    // a loop whose delay slot loads, so that the next block starts in the
    // load's shadow, and a step group that names nothing loaded
    {"load_in_a_delay_slot",
     {sw_i(0x0F, 0, 8, 0x8010), sw_i(0x09, 0, 11, 5), sw_i(0x09, 10, 10, 1), sw_i(0x09, 12, 12, 3),
      sw_i(0x09, 11, 11, 0xFFFF), sw_i(0x05, 11, 0, 0xFFFC), sw_i(0x23, 8, 9, 0x800), sw_i(0x09, 12, 12, 1),
      sw_i(0x09, 12, 12, 1), sw_r(0x21, 2, 9, 2), sw_i(0x09, 3, 3, 1), 0}},
    // registers 9 and 10 (their left-over countdowns) named in a group, with
    // no load in the loop
    {"left_over_countdowns_named",
     {sw_i(0x09, 0, 11, 3), sw_i(0x09, 12, 12, 1), sw_i(0x09, 12, 12, 1), sw_r(0x21, 9, 10, 2),
      sw_i(0x09, 12, 12, 1), sw_i(0x09, 11, 11, 0xFFFF), sw_i(0x05, 11, 0, 0xFFFA), sw_r(0x21, 11, 0, 3), 0}},
    // registers 9 and 13 named by a multiply after a group that names
    // neither, in a loop
    {"left_over_named_by_a_multiply",
     {sw_i(0x09, 0, 11, 3), sw_i(0x09, 12, 12, 1), sw_i(0x09, 12, 12, 1), sw_r(0x18, 9, 13, 0),
      sw_r(0x12, 0, 0, 2), sw_i(0x09, 11, 11, 0xFFFF), sw_i(0x05, 11, 0, 0xFFFA), sw_r(0x21, 12, 0, 3), 0}},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, InterpCountdowns,
    ::testing::Combine(::testing::ValuesIn(kCountdownCases),
                       ::testing::Values(CountdownStart::boot, CountdownStart::left_over,
                                         CountdownStart::in_flight)),
    [](const auto& info) {
        const CountdownStart s = std::get<1>(info.param);
        return std::string(std::get<0>(info.param).name) +
               (s == CountdownStart::boot ? "" : s == CountdownStart::left_over ? "_left_over" : "_in_flight");
    });
