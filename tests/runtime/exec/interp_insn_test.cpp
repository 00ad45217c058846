// Single instructions in the RAM interpreter, register level: encode the
// word, set registers, step once (branches run their delay slot from RAM),
// compare registers, memory, pc, the reported outcome and guest cycles.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "include/psx_cycles_inline.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_icache.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/psx_bios_backend.h"
#include "support/interp_harness.h"
#include "support/test_bios.h"

namespace {

constexpr uint32_t kGame = 0x80100000u;    // game RAM above the overlay floor (always dirty)
constexpr uint32_t kKernel = 0x80002000u;  // kernel RAM: the value-level load delay applies

// Register form: the primary opcode is 0 and funct selects the operation. R(0x21, 8, 0, 9), ADDU
// r9, r8, r0, gives 0x01004821.
uint32_t R(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sh = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sh << 6) | funct;
}
// For opcode 1 the rt field is not a register but selects the branch: 0 is BLTZ, 1 BGEZ, 0x10
// BLTZAL and 0x11 BGEZAL.
uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}
// Holds bits 2 to 27 of the target. The top four bits are lost here and come from the address of
// the delay slot when the jump runs.
uint32_t J(uint32_t op, uint32_t target) {
    return (op << 26) | ((target >> 2) & 0x3FFFFFFu);
}
constexpr uint32_t kNop = 0;

class InterpInsn : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override { interp_boot(&cpu); }
    void TearDown() override { test_machine_release(); }

    // Places words at a and runs the first one.
    int step(uint32_t a, const std::vector<uint32_t>& words, uint32_t* next = nullptr) {
        // The words go into RAM first because a branch fetches its delay slot from there.
        interp_place(a, words);
        uint32_t n = 0;
        // Cleared so that the flag afterwards describes this step and not an earlier one.
        g_unsupported_seen = 0;
        // The first word is passed in directly, so words must not be empty.
        const int r = exec_one_fetched(&cpu, a, words[0], &n);
        // The next address means something when the result is 0; after a 1 the tests read cpu.pc.
        if (next) *next = n;
        return r;
    }
    // Runs n consecutive straight-line instructions starting at a.
    void run_seq(uint32_t a, const std::vector<uint32_t>& words) {
        interp_place(a, words);
        for (size_t i = 0; i < words.size(); ++i) {
            uint32_t n;
            // The address comes from the index and the returned one is ignored, so a branch in the
            // list would not be followed. A load left pending by one call is carried into the
            // next, which is what the load-delay tests rely on.
            exec_one_fetched(&cpu, a + 4 * (uint32_t)i, words[i], &n);
        }
    }
    uint64_t now() {
        // Cycles are collected in a batch first; reading the counter without this flush would miss
        // the latest ones.
        psx_cyc_batch_flush();
        return psx_cycle_count;
    }
    // No load latency left over from earlier instructions.
    uint64_t fresh() {
        // Called right before a measured sequence. A load still in flight or a divide still
        // running from earlier steps would otherwise add waiting time or hide some. Returns the
        // starting time.
        std::memset(cpu.load_stall, 0, sizeof cpu.load_stall);
        cpu.stall_slot = 0;
        cpu.stalled_reg = PSX_NO_REG;
        cpu.pending_load = PSX_NO_REG;
        cpu.muldiv_ready = 0;
        return now();
    }
};

struct AluCase {
    const char* name;
    uint32_t word;
    uint32_t s, t;  // values of r9 (rs) and r10 (rt)
    uint32_t want;  // r8 afterwards (r11 for the HI/LO cases below)
};

TEST_F(InterpInsn, alu_and_shift_table) {
    // Register shifts use the low five bits of the amount: 36 becomes 4, so SRAV turns 0x80000000
    // into 0xF8000000, and 33 becomes 1. SLTIU first extends 0x8000 to 0xFFFF8000 and then
    // compares unsigned, so 0x7FFFFFFF is below it.
    const AluCase cases[] = {
        {"ADD 0x7FFFFFFF + 1 does not trap", R(0x20, 9, 10, 8), 0x7FFFFFFFu, 1, 0x80000000u},
        {"ADDU wraps", R(0x21, 9, 10, 8), 0xFFFFFFFFu, 2, 1},
        {"SUB 0x80000000 - 1 does not trap", R(0x22, 9, 10, 8), 0x80000000u, 1, 0x7FFFFFFFu},
        {"SUBU", R(0x23, 9, 10, 8), 3, 5, 0xFFFFFFFEu},
        {"AND", R(0x24, 9, 10, 8), 0xFF00FF00u, 0x0FF00FF0u, 0x0F000F00u},
        {"OR", R(0x25, 9, 10, 8), 0xFF000000u, 0x000000FFu, 0xFF0000FFu},
        {"XOR", R(0x26, 9, 10, 8), 0xFFFF0000u, 0xFF00FF00u, 0x00FFFF00u},
        {"NOR", R(0x27, 9, 10, 8), 0xFFFF0000u, 0x0000FF00u, 0x000000FFu},
        {"SLT signed", R(0x2A, 9, 10, 8), 0x80000000u, 0, 1},
        {"SLTU unsigned", R(0x2B, 9, 10, 8), 0x80000000u, 0, 0},
        {"SLL", R(0x00, 0, 10, 8, 31), 0, 3, 0x80000000u},
        {"SRL", R(0x02, 0, 10, 8, 31), 0, 0x80000000u, 1},
        {"SRA", R(0x03, 0, 10, 8, 31), 0, 0x80000000u, 0xFFFFFFFFu},
        {"SLLV masks the amount", R(0x04, 9, 10, 8), 33, 1, 2},
        {"SRLV", R(0x06, 9, 10, 8), 4, 0xF0u, 0x0Fu},
        {"SRAV", R(0x07, 9, 10, 8), 36, 0x80000000u, 0xF8000000u},
        {"ADDI 0x7FFFFFFF + 1 does not trap", I(0x08, 9, 8, 1), 0x7FFFFFFFu, 0, 0x80000000u},
        {"ADDIU sign-extends", I(0x09, 9, 8, 0xFFFF), 5, 0, 4},
        {"SLTI", I(0x0A, 9, 8, 0xFFFE), 0xFFFFFFFDu, 0, 1},
        {"SLTIU compares the sign-extended immediate unsigned", I(0x0B, 9, 8, 0x8000), 0x7FFFFFFFu, 0, 1},
        {"ANDI zero-extends", I(0x0C, 9, 8, 0x8001), 0xFFFFFFFFu, 0, 0x8001u},
        {"ORI", I(0x0D, 9, 8, 0x8000), 0x10000u, 0, 0x18000u},
        {"XORI", I(0x0E, 9, 8, 0xFFFF), 0x0000FFFFu, 0, 0},
        {"LUI", I(0x0F, 0, 8, 0x8001), 0, 0, 0x80010000u},
        {"SPECIAL 0x01 does nothing", R(0x01, 9, 10, 8), 1, 2, 0xAAAAAAAAu},
        {"SPECIAL 0x2C does nothing", R(0x2C, 9, 10, 8), 1, 2, 0xAAAAAAAAu},
    };
    for (const AluCase& c : cases) {
        // A filler that differs from the result of every defined operation in the table, so a
        // missing write is noticed. The two undefined function codes must leave it in place.
        cpu.gpr[8] = 0xAAAAAAAAu;
        cpu.gpr[9] = c.s;
        cpu.gpr[10] = c.t;
        uint32_t n = 0;
        EXPECT_EQ(step(kGame, {c.word}, &n), 0) << c.name;
        EXPECT_EQ(n, kGame + 4) << c.name;
        EXPECT_EQ(cpu.gpr[8], c.want) << c.name;
        EXPECT_EQ(g_unsupported_seen, 0) << c.name;
    }
}

TEST_F(InterpInsn, writes_to_register_zero_are_discarded) {
    // The sum would be 8, so a zero in register 0 shows that the write was dropped.
    cpu.gpr[9] = 7;
    step(kGame, {I(0x09, 9, 0, 1)});
    EXPECT_EQ(cpu.gpr[0], 0u);
    step(kGame, {R(0x09, 9, 0, 0)});  // JALR rd = 0 is a plain jump
    EXPECT_EQ(cpu.gpr[0], 0u);
}

TEST_F(InterpInsn, multiply_divide_table) {
    struct Case {
        const char* name;
        uint32_t funct, s, t, hi, lo;
    };
    // Division truncates toward zero and the remainder takes the sign of the dividend: -7 / 2
    // gives -3 and -1. Dividing by zero does not trap: HI gets the dividend, and signed LO becomes
    // 1 for a negative dividend and -1 otherwise. The quotient of 0x80000000 by -1 does not fit in
    // 32 bits, so LO keeps 0x80000000; the same division in host C++ would be undefined.
    const Case cases[] = {
        {"MULT signed", 0x18, 0xFFFFFFFEu, 3, 0xFFFFFFFFu, 0xFFFFFFFAu},
        {"MULTU", 0x19, 0x80000000u, 4, 2, 0},
        {"DIV", 0x1A, 0xFFFFFFF9u, 2, 0xFFFFFFFFu, 0xFFFFFFFDu},
        {"DIV by zero, dividend -5", 0x1A, 0xFFFFFFFBu, 0, 0xFFFFFFFBu, 1},
        {"DIV by zero, dividend 5", 0x1A, 5, 0, 5, 0xFFFFFFFFu},
        {"DIV 0x80000000 by -1", 0x1A, 0x80000000u, 0xFFFFFFFFu, 0, 0x80000000u},
        {"DIVU by zero", 0x1B, 0x80000000u, 0, 0x80000000u, 0xFFFFFFFFu},
        {"DIVU", 0x1B, 0xFFFFFFFFu, 16, 15, 0x0FFFFFFFu},
    };
    for (const Case& c : cases) {
        cpu.gpr[9] = c.s;
        cpu.gpr[10] = c.t;
        step(kGame, {R(c.funct, 9, 10, 0)});
        EXPECT_EQ(cpu.hi, c.hi) << c.name;
        EXPECT_EQ(cpu.lo, c.lo) << c.name;
    }
    cpu.gpr[9] = 0x1234;
    step(kGame, {R(0x11, 9, 0, 0)});   // MTHI
    step(kGame, {R(0x10, 0, 0, 11)});  // MFHI
    EXPECT_EQ(cpu.gpr[11], 0x1234u);
    step(kGame, {R(0x13, 9, 0, 0)});   // MTLO
    step(kGame, {R(0x12, 0, 0, 12)});  // MFLO
    EXPECT_EQ(cpu.gpr[12], 0x1234u);
}

TEST_F(InterpInsn, branches_evaluate_before_the_delay_slot_and_run_it) {
    struct Case {
        const char* name;
        uint32_t word;
        uint32_t s, t;
        bool taken;
    };
    const Case cases[] = {
        {"BEQ equal", I(0x04, 9, 10, 4), 3, 3, true},
        {"BEQ unequal", I(0x04, 9, 10, 4), 3, 4, false},
        {"BNE", I(0x05, 9, 10, 4), 3, 4, true},
        {"BLEZ zero", I(0x06, 9, 0, 4), 0, 0, true},
        {"BLEZ positive", I(0x06, 9, 0, 4), 1, 0, false},
        {"BGTZ negative", I(0x07, 9, 0, 4), 0x80000000u, 0, false},
        {"BLTZ", I(0x01, 9, 0, 4), 0xFFFFFFFFu, 0, true},
        {"BGEZ zero", I(0x01, 9, 1, 4), 0, 0, true},
        {"BLTZAL not taken", I(0x01, 9, 0x10, 4), 0, 0, false},
        {"BGEZAL", I(0x01, 9, 0x11, 4), 0, 0, true},
    };
    for (const Case& c : cases) {
        cpu.gpr[9] = c.s;
        cpu.gpr[10] = c.t;
        // Cleared so that a link value found afterwards was written by this branch.
        cpu.gpr[31] = 0;
        // The delay slot overwrites rs: the condition must already be taken.
        const int r = step(kGame, {c.word, I(0x09, 0, 9, 0x77)});
        // The result is 1 for untaken branches too, because the delay slot has already run and
        // execution must go on after it.
        EXPECT_EQ(r, 1) << c.name;
        // The offset of 4 words counts from the delay slot, so a taken branch lands at 0x80100014
        // and an untaken one at 0x80100008.
        EXPECT_EQ(cpu.pc, c.taken ? kGame + 4 + 16 : kGame + 8) << c.name;
        EXPECT_EQ(cpu.gpr[9], 0x77u) << c.name << ": delay slot ran";
        // Opcode 1 with bit 4 of the rt field set is a linking branch. The return address is
        // expected whether or not the branch is taken, as the BLTZAL case shows.
        if ((c.word >> 26) == 1 && ((c.word >> 16) & 0x10u)) {
            EXPECT_EQ(cpu.gpr[31], kGame + 8) << c.name;
        }
    }
}

TEST_F(InterpInsn, jumps_set_pc_and_links) {
    // The encoded target has lost its 0x8 segment, so the result shows where the top four bits
    // come from.
    EXPECT_EQ(step(kGame, {J(0x02, 0x00123450u), kNop}), 1);
    EXPECT_EQ(cpu.pc, 0x80123450u) << "J keeps the segment of A + 4";
    cpu.gpr[9] = 0x80104000u;
    EXPECT_EQ(step(kGame, {R(0x08, 9, 0, 0), kNop}), 1);
    EXPECT_EQ(cpu.pc, 0x80104000u);
    cpu.gpr[9] = 0x80104000u;
    EXPECT_EQ(step(kGame, {R(0x09, 9, 0, 12), kNop}), 1);
    EXPECT_EQ(cpu.pc, 0x80104000u);
    EXPECT_EQ(cpu.gpr[12], kGame + 8) << "JALR links into rd";
}

TEST_F(InterpInsn, jal_into_dirty_ram_is_interpreted_in_the_same_run) {
    interp_place(0x80104000u, {R(0x08, 31, 0, 0), kNop});
    EXPECT_EQ(step(kGame, {J(0x03, 0x80104000u), kNop}), 1);
    // The callee is a JR through register 31, which would have moved pc to kGame + 8. Finding pc
    // at the callee shows that this step ends before it runs.
    EXPECT_EQ(cpu.pc, 0x80104000u);
    EXPECT_EQ(cpu.gpr[31], kGame + 8);
}

TEST_F(InterpInsn, loads_and_stores_table) {
    // Memory is little-endian: byte 3 of 0x8081FF7F is 0x80 and the halfword at 2 is 0x8081. Both
    // have the top bit set, so signed and unsigned loads give different results.
    interp_poke(0x80110000u, 0x8081FF7Fu);
    interp_poke(0x80110004u, 0x44332211u);
    struct Case {
        const char* name;
        uint32_t word;
        uint32_t want;
    };
    const Case cases[] = {
        {"LB", I(0x20, 9, 8, 3), 0xFFFFFF80u},
        {"LBU", I(0x24, 9, 8, 3), 0x80u},
        {"LH", I(0x21, 9, 8, 2), 0xFFFF8081u},
        {"LHU", I(0x25, 9, 8, 2), 0x8081u},
        {"LW", I(0x23, 9, 8, 4), 0x44332211u},
        {"LWL at 1 merges two bytes", I(0x22, 9, 8, 5), 0x2211CCCCu},
        {"LWR at 1 merges three bytes", I(0x26, 9, 8, 5), 0xCC443322u},
    };
    for (const Case& c : cases) {
        cpu.gpr[9] = 0x80110000u;
        // The filler shows which bytes the partial loads leave alone. LWL at 5 puts bytes 0x11 and
        // 0x22 at the top and keeps 0xCCCC; LWR at 5 puts 0x22, 0x33 and 0x44 at the bottom and
        // keeps one 0xCC.
        cpu.gpr[8] = 0xCCCCCCCCu;
        step(kGame, {c.word});
        EXPECT_EQ(cpu.gpr[8], c.want) << c.name;
    }
    cpu.gpr[9] = 0x80110010u;
    cpu.gpr[10] = 0xA1B2C3D4u;
    // The next stores build on one another, so their order matters. SB puts the low byte 0xD4 at
    // offset 1, giving 0xA1B2D4D4, and SH then puts 0xC3D4 in the upper half, giving 0xC3D4D4D4.
    step(kGame, {I(0x2B, 9, 10, 0)});
    EXPECT_EQ(interp_peek(0x80110010u), 0xA1B2C3D4u);
    EXPECT_EQ(g_debug_last_store_pc, kGame) << "every store records its pc";
    step(kGame, {I(0x28, 9, 10, 1)});
    EXPECT_EQ(interp_peek(0x80110010u), 0xA1B2D4D4u);
    step(kGame, {I(0x29, 9, 10, 2)});
    EXPECT_EQ(interp_peek(0x80110010u), 0xC3D4D4D4u);
    // Starts from zero so that the bytes SWL leaves alone are visible before SWR fills them.
    interp_poke(0x80110020u, 0);
    cpu.gpr[9] = 0x80110020u;
    step(kGame, {I(0x2A, 9, 10, 1)});  // SWL at 1: the two high bytes into bytes 0..1
    EXPECT_EQ(interp_peek(0x80110020u), 0x0000A1B2u);
    step(kGame, {I(0x2E, 9, 10, 2)});  // SWR at 2: the two low bytes into bytes 2..3
    EXPECT_EQ(interp_peek(0x80110020u), 0xC3D4A1B2u);
}

TEST_F(InterpInsn, kernel_load_is_delayed_by_one_instruction) {
    interp_poke(0x80003000u, 0x2222u);
    cpu.gpr[9] = 0x80003000u;
    cpu.gpr[8] = 0x1111u;
    // The two ADDUs copy register 8 one and two instructions after the load, so each keeps what it
    // saw at that moment.
    run_seq(kKernel, {I(0x23, 9, 8, 0), R(0x21, 8, 0, 10), R(0x21, 8, 0, 11)});
    EXPECT_EQ(cpu.gpr[10], 0x1111u) << "second instruction sees the old value";
    EXPECT_EQ(cpu.gpr[11], 0x2222u) << "third sees the loaded value";
}

TEST_F(InterpInsn, game_ram_load_is_visible_at_once) {
    interp_poke(0x80113000u, 0x2222u);
    cpu.gpr[9] = 0x80113000u;
    cpu.gpr[8] = 0x1111u;
    // The same load and copy as in the kernel test; the code address is what makes the copy see
    // the new value.
    run_seq(kGame, {I(0x23, 9, 8, 0), R(0x21, 8, 0, 10)});
    EXPECT_EQ(cpu.gpr[10], 0x2222u);
}

TEST_F(InterpInsn, kernel_load_then_lwl_merges_into_the_loaded_value) {
    interp_poke(0x80003000u, 0x11223344u);
    interp_poke(0x80003004u, 0xAABBCCDDu);
    cpu.gpr[9] = 0x80003000u;
    cpu.gpr[8] = 0;
    // LW t0, 0; LWL t0, 5 (two high bytes from the word at 4)
    run_seq(kKernel, {I(0x23, 9, 8, 0), I(0x22, 9, 8, 5), kNop, kNop});
    // LWL keeps the low half of its target, and here that target is still waiting in the delay
    // slot. It must merge into the pending 0x11223344 and not into the old 0: bytes 0xDD and 0xCC
    // go on top of 0x3344. Merging into the register would give 0xCCDD0000.
    EXPECT_EQ(cpu.gpr[8], 0xCCDD3344u);
}

TEST_F(InterpInsn, kernel_load_replaces_a_result_written_by_the_next_instruction) {
    interp_poke(0x80003000u, 0x2222u);
    cpu.gpr[9] = 0x80003000u;
    run_seq(kKernel, {I(0x23, 9, 8, 0), I(0x09, 0, 8, 0x5555), kNop});
    EXPECT_EQ(cpu.gpr[8], 0x2222u);
}

TEST_F(InterpInsn, load_slot_flush_discard_save_restore) {
    interp_poke(0x80003000u, 0x2222u);
    cpu.gpr[9] = 0x80003000u;
    cpu.gpr[8] = 0x1111u;
    // A single step leaves the value pending, since no second instruction has run to let it land.
    run_seq(kKernel, {I(0x23, 9, 8, 0)});
    EXPECT_EQ(cpu.gpr[8], 0x1111u);
    DirtyRamLdDelay saved{};
    dirty_ram_ld_delay_save(&saved);
    EXPECT_EQ(saved.reg, 8u);
    EXPECT_EQ(saved.value, 0x2222u);
    EXPECT_EQ(saved.armed, 1u);
    dirty_ram_ld_delay_discard();
    // A flush writes a pending value at once. After the discard there is none, so the register
    // keeps 0x1111.
    dirty_ram_ld_delay_flush(&cpu);
    EXPECT_EQ(cpu.gpr[8], 0x1111u) << "a discarded value never lands";
    // Restoring arms the slot again with the saved register and value, and the next flush then
    // delivers it.
    dirty_ram_ld_delay_restore(&saved);
    dirty_ram_ld_delay_flush(&cpu);
    EXPECT_EQ(cpu.gpr[8], 0x2222u);
    EXPECT_EQ(dirty_ram_ld_delay_pending(), 0);
    // Null is accepted by both calls; coming back without a crash is the whole check.
    dirty_ram_ld_delay_save(nullptr);
    dirty_ram_ld_delay_restore(nullptr);
}

// base goes into register 9, bad is the address expected in BadVaddr (COP0 register 8), and code
// is the exception code: 4 for loads and jump targets, 5 for stores.
struct AdeCase {
    const char* name;
    uint32_t word;
    uint32_t base;
    bool bev;
    uint32_t bad, code;
};

TEST_F(InterpInsn, address_errors_enter_the_exception_vector) {
    // For JR and JALR the base is itself the bad target. The error is raised at the jump, so EPC
    // names the jump and not the misaligned destination.
    const AdeCase cases[] = {
        {"LW odd, BEV set", I(0x23, 9, 8, 1), 0x80110000u, true, 0x80110001u, 4},
        {"LH odd, BEV clear", I(0x21, 9, 8, 3), 0x80110000u, false, 0x80110003u, 4},
        {"SW misaligned", I(0x2B, 9, 8, 2), 0x80110000u, false, 0x80110002u, 5},
        {"SH odd", I(0x29, 9, 8, 1), 0x80110000u, true, 0x80110001u, 5},
        {"JR misaligned", R(0x08, 9, 0, 0), 0x80104002u, false, 0x80104002u, 4},
        {"JALR misaligned", R(0x09, 9, 0, 31), 0x80104001u, false, 0x80104001u, 4},
    };
    for (const AdeCase& c : cases) {
        cpu.gpr[9] = c.base;
        cpu.gpr[31] = 0x1234u;
        // The low bits 000101 are pushed left by two and become 010100, the 0x14 expected below.
        // BEV picks the vector: ROM at 0xBFC00180 when set, RAM at 0x80000080 when clear.
        cpu.cop0[PSX_CPU_SR] = (c.bev ? PSX_SR_BEV : 0) | 0x5u;  // IEc, KUc... pushed below
        cpu.cop0[PSX_CPU_CAUSE] = 0x80000000u | 0x7Cu;           // BD and an old code are replaced
        // A known pattern at the target, so a store that went through despite the error would
        // show.
        interp_poke(0x80110000u, 0x55555555u);
        const int r = step(kGame, {c.word, I(0x09, 0, 12, 0x99)});
        cpu.gpr[12] = 0;
        EXPECT_EQ(r, 1) << c.name;
        EXPECT_EQ(cpu.pc, c.bev ? 0xBFC00180u : 0x80000080u) << c.name;
        EXPECT_EQ(cpu.cop0[PSX_CPU_EPC], kGame) << c.name;
        EXPECT_EQ(cpu.cop0[8], c.bad) << c.name;
        EXPECT_EQ(cpu.cop0[PSX_CPU_CAUSE], c.code << 2) << c.name;
        EXPECT_EQ(cpu.cop0[PSX_CPU_SR] & 0x3Fu, 0x14u) << c.name << ": the mode stack is pushed";
        EXPECT_EQ(cpu.gpr[31], 0x1234u) << c.name << ": nothing was linked";
        EXPECT_EQ(interp_peek(0x80110000u), 0x55555555u) << c.name << ": nothing was stored";
    }
}

TEST_F(InterpInsn, address_error_in_a_delay_slot_names_the_branch) {
    // One past a word boundary, so the LW in the delay slot faults.
    cpu.gpr[9] = 0x80110001u;
    cpu.cop0[PSX_CPU_SR] = 0;
    const int r = step(kGame, {J(0x02, 0x80104000u), I(0x23, 9, 8, 0)});
    EXPECT_EQ(r, 1);
    EXPECT_EQ(cpu.pc, 0x80000080u) << "the branch does not overwrite the vector";
    // EPC is the branch and not the slot, so that returning from the exception runs both again.
    EXPECT_EQ(cpu.cop0[PSX_CPU_EPC], kGame);
    EXPECT_EQ(cpu.cop0[PSX_CPU_CAUSE], 0x80000000u | (4u << 2)) << "BD set";
}

TEST_F(InterpInsn, unsupported_instructions_are_reported_not_run) {
    struct Case {
        const char* name;
        uint32_t word;
        const char* reason;
    };
    const Case cases[] = {
        {"COP1", 0x44000000u, "primary opcode"},
        {"LWC1", I(0x31, 9, 8, 0), "primary opcode"},
        {"undefined primary 0x3F", 0xFC000000u, "primary opcode"},
        {"REGIMM rt 2", I(0x01, 9, 2, 4), "REGIMM rt"},
        {"COP2 rs 1", (0x12u << 26) | (1u << 21) | (8u << 16), "COP2 op"},
    };
    for (const Case& c : cases) {
        // Read again for each case, because every reported word raises the running count by one.
        const uint64_t aborts = g_dirty_ram_aborts;
        cpu.gpr[8] = 0xABCDu;
        EXPECT_EQ(step(kGame, {c.word}), 1) << c.name;
        EXPECT_EQ(g_unsupported_seen, 1) << c.name;
        EXPECT_EQ(g_unsupported_pc, kGame) << c.name;
        EXPECT_EQ(g_unsupported_insn, c.word) << c.name;
        EXPECT_STREQ(g_unsupported_reason, c.reason) << c.name;
        EXPECT_EQ(g_dirty_ram_aborts, aborts + 1) << c.name;
        // Register 8 is the rt operand of the LWC1 and COP2 words, so running one as a load or
        // move could change it.
        EXPECT_EQ(cpu.gpr[8], 0xABCDu) << c.name;
    }
}

TEST_F(InterpInsn, undefined_cop0_operations_do_nothing) {
    const struct {
        const char* name;
        uint32_t word;
    } cases[] = {
        {"COP0 command 0 with every rs bit", 0x43E00000u},
        {"COP0 command 0", 0x42000000u},
        {"TLBR", 0x42000001u},
        {"TLBP", 0x42000008u},
        {"rs 1, register 12", 0x40286000u},
        {"rs 8 (conditional form)", 0x41000004u},
        {"rs 5", 0x40A86000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Distinct values make a stray write visible wherever it lands; register 0 must stay 0.
        for (uint32_t i = 0; i < 32; ++i) cpu.gpr[i] = i ? 0x1000u + i : 0;
        for (uint32_t i = 0; i < 32; ++i) cpu.cop0[i] = 0x2000u + i;
        cpu.cop0[PSX_CPU_SR] = 0x00000401u;  // kernel mode, COP0 usable, interrupts masked
        cpu.cop0[PSX_CPU_CAUSE] = 0;
        // Copied after SR and Cause are set, so it is the exact state before the step.
        CPUState before = cpu;
        const uint64_t aborts = g_dirty_ram_aborts;
        uint32_t next = 0;
        EXPECT_EQ(step(kGame, {c.word}, &next), 0);
        EXPECT_EQ(next, kGame + 4);
        EXPECT_EQ(g_unsupported_seen, 0);
        EXPECT_EQ(g_dirty_ram_aborts, aborts);
        EXPECT_EQ(std::memcmp(cpu.gpr, before.gpr, sizeof cpu.gpr), 0);
        // The rs 1 and rs 5 words name COP0 register 12. Treating the rs 5 word as a move to COP0
        // would put 0x1008 into SR and fail here.
        EXPECT_EQ(std::memcmp(cpu.cop0, before.cop0, sizeof cpu.cop0), 0);
    }
}

TEST_F(InterpInsn, branch_in_a_delay_slot_is_reported_and_the_outer_branch_completes) {
    // The inner jump is reported with its own address and not followed, so pc ends at the outer
    // target 0x80104000 and not at 0x80108000.
    const int r = step(kGame, {J(0x02, 0x80104000u), J(0x02, 0x80108000u)});
    EXPECT_EQ(r, 1);
    EXPECT_EQ(cpu.pc, 0x80104000u);
    EXPECT_STREQ(g_unsupported_reason, "control-transfer in delay slot");
    EXPECT_EQ(g_unsupported_pc, kGame + 4);
}

TEST_F(InterpInsn, cop0_moves_and_rfe) {
    cpu.cop0[12] = 0x12345678u;
    // In COP0 moves rs selects the direction, 0 from COP0 and 4 to it; rt is the general register
    // and the field at bit 11 the COP0 one.
    EXPECT_EQ(step(kGame, {(0x10u << 26) | (0u << 21) | (8u << 16) | (12u << 11)}), 0);
    EXPECT_EQ(cpu.gpr[8], 0x12345678u) << "MFC0";
    EXPECT_EQ(cpu.pending_load, 8u) << "MFC0 result is a delayed load for the timing model";
    cpu.gpr[8] = 0xFFFFFFFFu;
    cpu.cop0[13] = 0;
    // SR is cleared so that the software interrupt bits set in Cause by the next write cannot
    // trigger an interrupt.
    cpu.cop0[12] = 0;
    step(kGame, {(0x10u << 26) | (4u << 21) | (8u << 16) | (13u << 11)});
    EXPECT_EQ(cpu.cop0[13], 0x300u) << "MTC0 to Cause writes bits 8 and 9 only";
    cpu.gpr[8] = 0xCAFEu;
    step(kGame, {(0x10u << 26) | (4u << 21) | (8u << 16) | (3u << 11)});
    EXPECT_EQ(cpu.cop0[3], 0xCAFEu);
    // The low six bits are 110100. RFE copies 1101 into bits 0 to 3 and leaves bits 4 and 5 as
    // they were, giving 111101, which is 0x3D.
    cpu.cop0[12] = 0xFFFF0034u;
    step(kGame, {0x42000010u});  // RFE
    EXPECT_EQ(cpu.cop0[12], 0xFFFF003Du) << "bits 0-3 take bits 2-5";
}

TEST_F(InterpInsn, mtc0_software_interrupt_is_delivered_before_the_next_instruction) {
    cpu.cop0[12] = PSX_SR_BEV | 0x101u;  // IEc and IM0; the ROM vector serves it
    cpu.gpr[8] = 0x100u;
    // Serves as the baseline count and as the index of the first entry logged after this point.
    const uint32_t before = g_test_bios_log.handler_entries;
    step(kGame, {(0x10u << 26) | (4u << 21) | (8u << 16) | (13u << 11)});
    EXPECT_GT(g_test_bios_log.handler_entries, before);
    EXPECT_GT(g_test_bios_log.rom_handler_entries, 0u);
    // The MTC0 has completed, so EPC names the instruction after it; returning must not run the
    // move again.
    EXPECT_EQ(g_test_bios_log.handler_epc[before], kGame + 4);
}

TEST_F(InterpInsn, syscall_critical_sections_continue_at_the_next_instruction) {
    cpu.cop0[12] = 1;
    // Register 4 selects the call. Call 1 returns the old interrupt enable bit in register 2 and
    // clears it in SR, and it counts as straight-line code: the result is 0 and no vector is
    // entered.
    cpu.gpr[4] = 1;
    uint32_t n = 0;
    EXPECT_EQ(step(kGame, {0x0000000Cu}, &n), 0);
    EXPECT_EQ(n, kGame + 4);
    EXPECT_EQ(cpu.gpr[2], 1u);
    EXPECT_EQ(cpu.cop0[12] & 1u, 0u);
}

TEST_F(InterpInsn, executed_words_are_recorded) {
    const uint32_t phys = kGame & 0x1FFFFFFFu;
    step(kGame, {kNop});
    // One bit per instruction word: phys >> 7 picks the group of 32 words and (phys >> 2) & 31 the
    // bit. For 0x00100000 that is entry 0x2000, bit 0. The page bitmap does the same with 4 KB
    // pages: entry 8, bit 0.
    EXPECT_TRUE(g_dirty_ram_exec_pc_bitmap[phys >> 7] & (1u << ((phys >> 2) & 31)));
    EXPECT_TRUE(g_dirty_ram_exec_page_bitmap[phys >> 17] & (1u << ((phys >> 12) & 31)));
    // A store into the page clears the page's executed words (the bus).
    cpu.write_word(kGame + 0x100, 1);
    // The store hit a different word, 0x100 bytes further on, so the record is dropped for the
    // page and not just for the address written.
    EXPECT_FALSE(g_dirty_ram_exec_pc_bitmap[phys >> 7] & (1u << ((phys >> 2) & 31)));
}

TEST_F(InterpInsn, cycles_straight_line_and_loads) {
    // Icache timing off: one cycle per instruction, a lone RAM load 1 + 7,
    // and the instructions after it hide in its latency unless they read it.
    interp_poke(0x80110000u, 5);
    cpu.gpr[9] = 0x80110000u;
    uint64_t c0 = fresh();
    // Register 3 is written but never read and the sources stay fixed, so no instruction waits for
    // another.
    run_seq(kGame, {R(0x21, 1, 2, 3), R(0x21, 1, 2, 3), R(0x21, 1, 2, 3)});
    EXPECT_EQ(now() - c0, 3u);
    c0 = fresh();
    run_seq(kGame,
            {R(0x21, 1, 2, 3), I(0x23, 9, 8, 0), R(0x21, 1, 2, 3), R(0x21, 1, 2, 3), R(0x21, 1, 2, 3)});
    // Without overlap the sequence would take 1 + 8 + 3 = 12 cycles. The expected 10 means that
    // two of the three instructions after the load are hidden.
    EXPECT_EQ(now() - c0, 1u + 8u + 1u);
    c0 = fresh();
    // The fourth instruction now reads register 8, so only the one before it stays hidden and the
    // total rises to 11.
    run_seq(kGame,
            {R(0x21, 1, 2, 3), I(0x23, 9, 8, 0), R(0x21, 1, 2, 3), R(0x21, 8, 2, 3), R(0x21, 1, 2, 3)});
    EXPECT_EQ(now() - c0, 1u + 8u + 1u + 1u) << "reading the loaded register ends the overlap";
}

TEST_F(InterpInsn, cycles_divide_busy_unit) {
    cpu.gpr[9] = 100;
    cpu.gpr[10] = 7;
    uint64_t c0 = fresh();
    run_seq(kGame, {R(0x1A, 9, 10, 0), R(0x12, 0, 0, 8)});
    // The divide and the MFLO would take two cycles alone; reading LO early has to wait for the
    // unit.
    EXPECT_EQ(now() - c0, 38u) << "MFLO waits out the 37-cycle divide";
    EXPECT_EQ(cpu.gpr[8], 14u);
    std::vector<uint32_t> seq{R(0x1A, 9, 10, 0)};
    // Forty one-cycle instructions outlast the divide, so LO is ready when MFLO reads it and the
    // 42 instructions cost one cycle each.
    for (int i = 0; i < 40; ++i) seq.push_back(R(0x21, 1, 2, 3));
    seq.push_back(R(0x12, 0, 0, 8));
    c0 = fresh();
    run_seq(kGame, seq);
    EXPECT_EQ(now() - c0, 42u) << "independent work hides the divide";
}

TEST_F(InterpInsn, instruction_cache_miss_charges_the_line_fill) {
    // Empties the cache so that the first fetch must miss. A line holds four instructions, so the
    // fifth NOP starts a second line and misses again.
    psx_icache_reset();
    g_psx_icache_active = 1;
    const uint64_t c0 = fresh();
    run_seq(kGame, {kNop, kNop, kNop, kNop, kNop});
    // Two line fills (7 cycles at the start of a line) plus one cycle each.
    EXPECT_EQ(now() - c0, 7u + 7u + 5u);
}

// Returns the whole crash report from the working directory, or an empty string when there is no
// such file, which then fails the comparison.
std::string crash_text() {
    std::ifstream f("psx_crash.txt");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

using InterpInsnDeathTest = InterpInsn;

TEST_F(InterpInsnDeathTest, jal_into_an_undecodable_word_goes_through_the_dispatcher) {
    // 0xFFFFFFFF is not code: the call is dispatched, the interpreter cannot
    // run the callee's first word and the run ends with its report.
    std::remove("psx_crash.txt");
    interp_place(0x80104000u, {0xFFFFFFFFu});
    // The statement runs in a child process, so its changes to registers and RAM are not seen
    // here. The report file is what carries the details back, and it was removed beforehand so
    // that an old one cannot satisfy the check.
    EXPECT_DEATH(step(kGame, {J(0x03, 0x80104000u), kNop}), "UNSUPPORTED INSTRUCTION");
    // rfind with position 0 tests whether the report begins with this text. ra is kGame + 8, so
    // the JAL had linked before the callee was tried.
    EXPECT_EQ(crash_text().rfind("UNSUPPORTED INSTRUCTION @ PC=0x80104000: word 0xFFFFFFFF (primary opcode)\n"
                                 "  ra=0x80100008 ",
                                 0),
              0u)
        << crash_text();
}

TEST_F(InterpInsnDeathTest, break_goes_to_the_trap) {
    std::remove("psx_crash.txt");
    // The BREAK code occupies the bits from 6 upward, so 0x1234 is shifted into place and must
    // come back as 0x01234 in the report.
    EXPECT_DEATH(step(kGame, {(0x1234u << 6) | 0x0Du}), "");
    EXPECT_NE(crash_text().find("BREAK @ PC=0x80100000, code=0x01234"), std::string::npos) << crash_text();
}

}  // namespace
