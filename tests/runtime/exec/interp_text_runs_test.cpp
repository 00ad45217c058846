// The title's text where the code-validity guard can accept no native
// function (no reference image, or one elsewhere in RAM): the dispatcher
// then runs it in decoded blocks as it runs other RAM code, and it must end
// exactly as on the full instruction path (registers, clock, RAM, executed
// words), never running a native function. Where the image covers the page
// the word-by-word road still hands over at the function's entry.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "include/psx_cycles_inline.h"
#include "interp_fake_game.h"
#include "interp_fake_ws.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/interp_neighbours.h"
#include "support/interp_harness.h"
#include "support/test_bios.h"

namespace {

uint32_t R(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sh = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sh << 6) | funct;
}
uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}
uint32_t J(uint32_t op, uint32_t target) {
    return (op << 26) | ((target >> 2) & 0x3FFFFFFu);
}

constexpr uint32_t kCode = 0x80044000u;  // in the fake title's text [0x40000, 0x50000)
constexpr uint32_t kSub = kCode + 0x100;
constexpr uint32_t kEnd = 0x80128000u;
constexpr uint32_t kData = 0x80130000u;

uint32_t s_native_runs;
void fn_native(CPUState* c) {
    s_native_runs++;
    c->pc = 0;
}

uint64_t fnv(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

struct Outcome {
    CPUState cpu{};
    uint64_t now = 0, insns = 0, ram = 0, exec_words = 0;
    uint32_t native_runs = 0;
};

// image: 0 none, 1 over another part of RAM, 2 over the whole text
Outcome run_text(int image, bool full_path) {
    Outcome o;
    CPUState cpu{};
    interp_boot(&cpu);
    fake_ws_reset();
    fake_ws_force_live(full_path);
    // The entry row sits on a straight-line word of the loop, so each round
    // runs into it; its function counts a native run.
    const uint32_t entry = kCode + 4 * 7;
    const std::vector<uint32_t> code = {
        I(0x09, 0, 8, 300),           // addiu t0, zero, 300
        I(0x0F, 0, 11, kData >> 16),  // lui t3, hi(data)
        I(0x23, 11, 9, 0),            // loop: lw t1, 0(t3)
        R(0x21, 10, 8, 10),           // addu t2, t2, t0
        I(0x2B, 11, 10, 4),           // sw t2, 4(t3)
        J(0x03, kSub),                // jal sub
        R(0x00, 9, 12, 12, 2),        // sll t4, t1, 2 (delay slot)
        I(0x09, 8, 8, 0xFFFF),        // entry: addiu t0, t0, -1
        R(0x2A, 12, 8, 13),           // slt t5, t4, t0
        I(0x29, 11, 13, 8),           // sh t5, 8(t3)
        I(0x05, 8, 0, 0xFFF6),        // bne t0, zero, loop
        I(0x09, 14, 14, 1),           // addiu t6, t6, 1 (delay slot)
        J(0x02, kEnd),                // j end
        0,
    };
    const std::vector<uint32_t> sub = {
        I(0x09, 2, 2, 3),    // addiu v0, v0, 3
        R(0x08, 31, 0, 0),   // jr ra
        I(0x20, 11, 15, 1),  // lb t7, 1(t3) (delay slot)
    };
    interp_place(kCode, code);
    interp_place(kSub, sub);
    interp_place(kEnd, {0});
    interp_poke(kData, 0x01020304u);
    std::vector<uint8_t> ref;
    if (image) {
        const uint32_t lo = image == 1 ? 0x60000u : 0x40000u;
        ref.assign(g_psx_ram + lo, g_psx_ram + lo + 0x10000u);
        dirty_ram_register_text_image(lo, ref.data(), (uint32_t)ref.size());
    }
    const FakeGameRow rows[] = {{entry, 16, fn_native}};
    fake_game_install(rows, 1, 0x40000u, 0x50000u);
    s_native_runs = 0;
    const uint64_t insns0 = g_dirty_ram_insns_run;
    cpu.pc = kCode;
    for (int k = 0; k < 100000 && cpu.pc && cpu.pc != kEnd; ++k)
        if (!dirty_ram_dispatch(&cpu, cpu.pc, kEnd)) break;
    psx_cyc_batch_flush();
    o.cpu = cpu;
    o.now = interp_now();
    o.insns = g_dirty_ram_insns_run - insns0;
    o.ram = fnv(g_psx_ram + (kData & 0x1FFFFFu), 64);
    o.exec_words = fnv(g_dirty_ram_exec_pc_bitmap, sizeof g_dirty_ram_exec_pc_bitmap);
    o.native_runs = s_native_runs;
    fake_game_install(nullptr, 0, 0, 0);
    dirty_ram_guard_reset_for_tests();
    fake_ws_reset();
    test_machine_release();
    return o;
}

TEST(InterpTextRuns, text_the_guard_refuses_runs_as_on_the_full_path) {
    for (int image : {0, 1}) {
        SCOPED_TRACE(image ? "image elsewhere" : "no image");
        const Outcome full = run_text(image, true);
        const Outcome runs = run_text(image, false);
        ASSERT_EQ(full.cpu.pc, kEnd) << "the loop finished";
        EXPECT_EQ(full.native_runs, 0u);
        EXPECT_EQ(runs.native_runs, 0u);
        EXPECT_EQ(runs.cpu.pc, full.cpu.pc);
        EXPECT_EQ(runs.now, full.now);
        EXPECT_EQ(runs.insns, full.insns);
        EXPECT_EQ(runs.ram, full.ram);
        EXPECT_EQ(runs.exec_words, full.exec_words);
        for (int i = 0; i < 32; ++i) EXPECT_EQ(runs.cpu.gpr[i], full.cpu.gpr[i]) << "r" << i;
        EXPECT_EQ(runs.cpu.hi, full.cpu.hi);
        EXPECT_EQ(runs.cpu.lo, full.cpu.lo);
        EXPECT_EQ(0, std::memcmp(runs.cpu.load_stall, full.cpu.load_stall, sizeof full.cpu.load_stall));
        EXPECT_EQ(runs.cpu.pending_load, full.cpu.pending_load);
    }
}

TEST(InterpTextRuns, an_image_over_the_page_still_hands_over_at_the_entry) {
    const Outcome o = run_text(2, false);
    EXPECT_EQ(o.native_runs, 1u) << "the straight-line word before the entry hands over";
    EXPECT_EQ(o.cpu.pc, 0u) << "the native function ended the dispatch";
}

}  // namespace
