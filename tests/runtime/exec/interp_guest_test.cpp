// Guest programs run from their entry in the RAM interpreter: every
// instruction class, a CPU-bound loop, self-modifying code, a routine copied
// into kernel RAM and the COP0 no-ops, checked against hand-computed results.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "include/psx_cycles_inline.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "guest/interp_loop/interp_loop.h"
#include "support/interp_harness.h"

namespace {

// Runs whole guest programs in the interpreter and compares the words they leave in RAM, and their
// exit code, with expected values. A test loads a program by name, runs it with interp_run and
// first asserts that it was not refused and did finish, because the result slots mean nothing
// otherwise. Programs store results as consecutive words from kOut, which out() reads by index:
// slot 61 is at 0x801800F4. Interpreter state that lives outside the CPU, such as counters and
// page bitmaps, is read through globals after the run.
constexpr uint32_t kOut = 0x80180000u;

class InterpGuest : public ::testing::Test {
protected:
    CPUState cpu{};
    // Kept after loading because the self-modifying test needs the program's text and load address
    // again.
    GuestExe exe;

    // The machine is booted before the program is installed into it. ASSERT_TRUE needs a function
    // returning void, so the helper reports failure through gtest and not through a result.
    void load(const char* name) {
        interp_boot(&cpu);
        std::string err;
        ASSERT_TRUE(interp_load_exe(name, exe, err)) << err;
        interp_install(&cpu, exe);
    }
    uint32_t out(uint32_t slot) { return interp_peek(kOut + 4 * slot); }
};

TEST_F(InterpGuest, isa_program_computes_every_instruction_class) {
    load("interp_isa");
    const GuestRun r = interp_run(&cpu);
    ASSERT_FALSE(r.refused) << std::hex << r.refused_pc;
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.exit_code, 0x600Du);
    struct Case {
        uint32_t slot, want;
        const char* what;
    };
    // Slots 39 to 41, 43 and 44 are absent because they hold code addresses, which are compared
    // with one another below. Pairs read as one result: slots 24 and 25 form 0xFFFFFFFFFFFFFFEB,
    // which is -21, and slots 26 and 27 form 0xFFFFFFFE00000001, the square of 0xFFFFFFFF.
    const Case cases[] = {
        {0, 0x80000000u, "ADD overflow does not trap"},
        {1, 0x80000000u, "ADDI overflow does not trap"},
        {2, 0x7FFFFFFFu, "SUB overflow does not trap"},
        {3, 5u, "ADDIU"},
        {4, 8u, "SUBU"},
        {5, 0x00F000F0u, "AND"},
        {6, 0xFFF0FFF0u, "OR"},
        {7, 0xFF00FF00u, "XOR"},
        {8, 0x000F000Fu, "NOR"},
        {9, 1u, "SLT signed"},
        {10, 0u, "SLTU unsigned"},
        {11, 1u, "SLTI"},
        {12, 1u, "SLTIU sign-extends then compares unsigned"},
        {13, 0x5608u, "ANDI zero-extends"},
        {14, 0x1234F67Fu, "ORI"},
        {15, 0x1234A987u, "XORI"},
        {16, 0xBEEF0000u, "LUI"},
        {17, 0u, "register 0 stays zero"},
        {18, 0x10u, "SLL"},
        {19, 0x08000000u, "SRL"},
        {20, 0xF8000000u, "SRA"},
        {21, 0x10u, "SLLV uses rs & 31"},
        {22, 0x08000000u, "SRLV"},
        {23, 0xF8000000u, "SRAV"},
        {24, 0xFFFFFFFFu, "MULT hi"},
        {25, 0xFFFFFFEBu, "MULT lo"},
        {26, 0xFFFFFFFEu, "MULTU hi"},
        {27, 1u, "MULTU lo"},
        {28, 0xFFFFFFFDu, "DIV quotient"},
        {29, 1u, "DIV remainder"},
        {30, 1u, "DIV by zero, negative dividend: LO 1"},
        {31, 0xFFFFFFFBu, "DIV by zero: HI dividend"},
        {32, 0xFFFFFFFFu, "DIVU by zero: LO all ones"},
        {33, 5u, "DIVU by zero: HI dividend"},
        {34, 0x80000000u, "DIV 0x80000000 / -1: LO"},
        {35, 0u, "DIV 0x80000000 / -1: HI"},
        {36, 0x1111u, "MTHI/MFHI"},
        {37, 0x2222u, "MTLO/MFLO"},
        {38, 7u, "branches taken and not taken with their delay slots"},
        {42, 7u, "J, JALR and JR with their delay slots"},
        {45, 1u, "LB"},
        {46, 0xFFFFFF80u, "LB sign-extends"},
        {47, 0x80u, "LBU"},
        {48, 0xFFFF80FFu, "LH sign-extends"},
        {49, 0x80FFu, "LHU"},
        {50, 0xCDEFAB01u, "SB and SH into a word"},
        {51, 0x55443322u, "LWL/LWR unaligned word"},
        {52, 0x2211EEEEu, "LWL merges the high bytes"},
        {53, 0xEEEE4433u, "LWR merges the low bytes"},
        {54, 0xC3D4A1B2u, "SWL/SWR partial stores"},
        {55, 0x11223344u, "SWL at 3 and SWR at 0 store whole words"},
        {56, 0x5A5Au, "game RAM: a loaded register is visible to the next instruction"},
        {57, 1u, "SYSCALL 1 answers the old IEc"},
        {58, 0u, "SYSCALL 1 clears IEc"},
        {59, 0x401u, "SYSCALL 2 sets IEc and IM2"},
        {60, 42u, "JAL callee interpreted in the same run"},
        {61, 100u, "JALR ra callee"},
    };
    // EXPECT lets the remaining slots be checked after a mismatch, so one run shows which
    // instruction classes are affected.
    for (const Case& c : cases) EXPECT_EQ(out(c.slot), c.want) << c.what << " (slot " << c.slot << ")";
    // Link values depend on where the program sits, so they are checked by distance. Both branches
    // link their own address plus 8, so links 16 bytes apart mean branches four instructions
    // apart.
    EXPECT_EQ(out(39), out(41)) << "BLTZAL links A + 8 even when not taken";
    EXPECT_EQ(out(40), out(41) + 16) << "BGEZAL links A + 8";
    EXPECT_EQ(out(43), out(44) + 16) << "JALR writes A + 8 to rd";
}

TEST_F(InterpGuest, cpu_bound_loop_matches_the_host_computation) {
    load("interp_loop");
    // The counter is a running total, so the run is measured as a difference.
    const uint64_t insns0 = g_dirty_ram_insns_run;
    const GuestRun r = interp_run(&cpu);
    ASSERT_FALSE(r.refused) << std::hex << r.refused_pc;
    ASSERT_TRUE(r.done);
    // The host computes the same checksum for the same round count, so no expected constant has to
    // be kept in step with the guest program.
    EXPECT_EQ(r.exit_code, interp_loop_checksum(INTERP_LOOP_ROUNDS));
    EXPECT_GT(g_dirty_ram_insns_run - insns0, 100000u);
}

TEST_F(InterpGuest, self_modifying_code_runs_the_rewritten_word) {
    load("interp_smc");
    // The executable's own image is the reference text, as start-up installs it.
    std::vector<uint8_t> image = exe.text;
    // Registered before the run, while the text still holds the original words, so the guest's
    // rewrite shows up as a difference from it. The mask drops the segment bits: 0x80010000
    // becomes 0x00010000.
    dirty_ram_register_text_image(exe.load & 0x1FFFFFFFu, image.data(), (uint32_t)image.size());
    const GuestRun r = interp_run(&cpu);
    ASSERT_FALSE(r.refused) << std::hex << r.refused_pc;
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.exit_code, 11u * 1000u + 110u);
    // Slot 0 holds the address of the rewritten code. If the guest had left it 0, the next
    // assertion stops the test before a wrong page is looked up.
    const uint32_t code = out(0) & 0x1FFFFFFFu;
    ASSERT_GE(code, exe.load & 0x1FFFFFFFu);
    // The bitmaps hold one bit per 4 KB page, 32 pages to a word. Physical address 0x00010000 is
    // page 16, so word 0, bit 16.
    const uint32_t page = code >> 12;
    EXPECT_TRUE(dirty_ram_text_modified_bitmap_word(page / 32) & (1u << (page % 32)))
        << "the rewrite marks the text page modified";
    EXPECT_EQ(dirty_ram_text_native_ok(code), 0) << "native code of the rewritten words must not run";
    EXPECT_TRUE(dirty_ram_text_diverged_bitmap_word(page / 32) & (1u << (page % 32)));
    // The exact count means the rewritten words must stay inside one page; spreading them over two
    // would change it.
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);
}

TEST_F(InterpGuest, kernel_ram_routine_keeps_the_load_delay) {
    load("interp_kdelay");
    const GuestRun r = interp_run(&cpu);
    ASSERT_FALSE(r.refused) << std::hex << r.refused_pc;
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.exit_code, 0x4Bu);
    EXPECT_EQ(out(0), 0x1111u) << "the instruction after LW sees the old value";
    EXPECT_EQ(out(1), 0x2222u) << "the one after that sees the loaded value";
    EXPECT_EQ(out(2), 0x2222u) << "the loaded value is in place after the return";
    // Page 8 covers physical 0x8000 to 0x8FFF, where the routine was copied.
    EXPECT_TRUE(dirty_ram_bitmap[0] & (1u << 8)) << "the copy marked kernel page 8 dirty";
}

TEST_F(InterpGuest, address_errors_reach_the_guests_own_vector) {
    load("interp_exc");
    const GuestRun r = interp_run(&cpu);
    ASSERT_FALSE(r.refused) << std::hex << r.refused_pc;
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.exit_code, 0xE0u);
    EXPECT_EQ(out(0), 0x1111u) << "the faulting load wrote nothing";
    // The guest stores the address of its own LW in slot 1, so EPC can be checked without knowing
    // the program's layout.
    EXPECT_EQ(out(2), out(1)) << "EPC = the LW";
    EXPECT_EQ(out(3), 0x80170001u) << "BadVaddr";
    // 0x7C selects the exception code in bits 2 to 6 of Cause; the other bits, such as pending
    // interrupts, are ignored.
    EXPECT_EQ(out(4) & 0x7Cu, 4u << 2) << "AdEL";
    EXPECT_EQ(out(6), out(5)) << "EPC = the SH";
    EXPECT_EQ(out(7), 0x80170003u);
    EXPECT_EQ(out(8) & 0x7Cu, 5u << 2) << "AdES";
    // The six low SR bits are three mode pairs. An exception shifts them left by two and RFE
    // shifts them back, so 0x01 becomes 0x04 and then 0x01 again; an unbalanced pair would leave
    // another value.
    EXPECT_EQ(out(9) & 0x3Fu, 1u) << "each RFE popped what the exception pushed";
}

TEST_F(InterpGuest, undefined_cop0_operations_run_as_no_ops) {
    load("interp_cop0");
    const uint64_t aborts = g_dirty_ram_aborts;
    const GuestRun r = interp_run(&cpu);
    ASSERT_FALSE(r.refused) << std::hex << r.refused_pc;
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.exit_code, 0xC0u);
    EXPECT_EQ(out(5), 0x600Du) << "ran past every one of them";
    EXPECT_EQ(out(1), out(0)) << "SR unchanged: no exception was taken";
    EXPECT_EQ(out(2), 0x1234u);
    EXPECT_EQ(out(3), 0x5678u) << "the rs-5 form wrote no register";
    EXPECT_EQ(out(4), 0x9ABCu);
    // An instruction reported as unsupported raises this counter, so an equal value shows that
    // none was.
    EXPECT_EQ(g_dirty_ram_aborts, aborts);
}

}  // namespace
