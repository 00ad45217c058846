// Traps, unknown dispatch with the trampoline recogniser, and the bail ledger.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/core/interrupts.h"
#include "runtime/core/traps.h"
#include "support/test_bios.h"

namespace {

// Plants hand-encoded MIPS words and register values in the emulated machine, calls the runtime's
// trap entry points directly, and checks where they leave cpu.pc, g_pc0_reason, the counters and
// the bail ledger. The fixture boots the machine for each test; a test that changes the fail-fast
// variable boots again afterwards. Fatal traps end the process, so they run inside death tests,
// whose child writes psx_crash.txt into the work directory. The parent reads that file after
// EXPECT_EXIT returns; a missing file reads as an empty string and so fails the comparison.
std::string crash_text() {
    std::ifstream f("psx_crash.txt");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class Traps : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
        test_machine_boot(&cpu);
    }
    void TearDown() override {
        unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
        test_machine_release();
    }
    void put(uint32_t addr, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            cpu.write_word(addr, w);
            addr += 4;
        }
    }
};

TEST_F(Traps, silent_chain_ends_for_zero_and_e10_in_any_segment) {
    // The last three are one physical address seen through three segments: 0xA0000E10 & 0x1FFFFFFF
    // gives 0x00000E10. Both results are reset each round, so nothing carries over from the target
    // before; of these four, only zero sets reason 4.
    for (uint32_t t : {0u, 0x00000E10u, 0x80000E10u, 0xA0000E10u}) {
        cpu.pc = 0x1234;
        g_pc0_reason = 0;
        psx_unknown_dispatch(&cpu, t, t & 0x1FFFFFFFu);
        EXPECT_EQ(cpu.pc, 0u) << std::hex << t;
        EXPECT_EQ(g_pc0_reason, t == 0 ? 4 : 0) << std::hex << t;
    }
}

TEST_F(Traps, trampolines_are_followed_without_native_code) {
    // The j word has target field 0x4000, shifted left twice to 0x10000, under the top four
    // address bits of 0x80020000. addiu sign-extends its immediate, so 0x80010000 + 0xFFFF8234
    // wraps to 0x80008234, while ori zero-extends the same 0x8234 and gives 0x80018234.
    struct Case {
        const char* name;
        std::initializer_list<uint32_t> words;
        uint32_t want_pc;
    } cases[] = {
        {"j", {0x08004000u}, 0x80010000u},   // j 0x00010000 (segment kept)
        {"jr", {0x03E00008u}, 0x80055550u},  // jr ra
        {"li+jr",
         {0x24191234u, 0x03200008u, 0x24050007u},
         0x00001234u},  // addiu t9,0,0x1234; jr t9; addiu a1,0,7
        {"lui+addiu+jr", {0x3C088001u, 0x25081234u, 0x01000008u}, 0x80011234u},
        {"lui+addiu(neg)+jr", {0x3C088001u, 0x25088234u, 0x01000008u}, 0x80008234u},
        {"lui+ori+jr", {0x3C088001u, 0x35088234u, 0x01000008u}, 0x80018234u},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Case lengths differ, so the previous words are wiped first; zero is a MIPS nop and also
        // fills the delay slot where a case lists none.
        put(0x80020000u, {0, 0, 0, 0, 0, 0, 0});
        put(0x80020000u, k.words);
        cpu.gpr[31] = 0x80055550u;
        cpu.gpr[5] = 0;
        psx_unknown_dispatch(&cpu, 0x80020000u, 0x00020000u);
        EXPECT_EQ(cpu.pc, k.want_pc);
    }
    // The last case loads no a1 and the loop cleared it, so the 7 checked below can come only from
    // the next call.
    EXPECT_EQ(cpu.gpr[5], 0u);
    put(0x80020000u, {0x24191234u, 0x03200008u, 0x24050007u});
    psx_unknown_dispatch(&cpu, 0x80020000u, 0x00020000u);
    EXPECT_EQ(cpu.gpr[5], 7u);  // the delay-slot constant is loaded
}

TEST_F(Traps, jump_table_trampoline_selects_by_the_index_register) {
    // lui t0,0x8003; addiu t0,t0,0x0100; sll t1,a0,2; addu t0,t0,t1; lw t0,0(t0); nop; jr t0
    put(0x80020000u, {0x3C088003u, 0x25080100u, 0x00044880u, 0x01094021u, 0x8D080000u, 0, 0x01000008u});
    // The index is scaled by four: a0 = 2 reads the word at 0x80030100 + 8 and lands on
    // 0x80040200.
    put(0x80030100u, {0x80040000u, 0x80040100u, 0x80040200u});
    for (uint32_t i = 0; i < 3; ++i) {
        cpu.gpr[4] = i;
        psx_unknown_dispatch(&cpu, 0x80020000u, 0x00020000u);
        EXPECT_EQ(cpu.pc, 0x80040000u + 0x100u * i);
    }
}

TEST_F(Traps, unrecognised_target_with_fail_fast_off_ends_the_chain) {
    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    test_machine_boot(&cpu);
    // Decoded as MIPS the first word is a beq, which begins none of the trampoline shapes used
    // above.
    put(0x80020000u, {0x12345678u, 0, 0});
    cpu.pc = 0x55;
    psx_unknown_dispatch(&cpu, 0x80020000u, 0x00020000u);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 4);
}

TEST_F(Traps, sentinel_outside_a_handler_is_counted_and_then_handled_as_a_target) {
    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    test_machine_boot(&cpu);
    cpu.write_word(PSX_EXC_SENTINEL, 0);
    // One call has to do both: count the stray sentinel, then take the ordinary unknown-target
    // path, which ends with pc zero.
    psx_unknown_dispatch(&cpu, PSX_EXC_SENTINEL, PSX_EXC_SENTINEL & 0x1FFFFFFFu);
    EXPECT_EQ(g_sentinel_reach_traps, 1u);
    EXPECT_EQ(cpu.pc, 0u);
}

TEST_F(Traps, equal_bails_share_a_slot_and_overflowing_keys_count_on_the_home_slot) {
    psx_bail_record(0x80010000u, 0x801FFF00u, 0x80020000u, 0x801FFE00u);
    psx_bail_record(0x80010000u, 0x801FFF00u, 0x80020000u, 0x801FFE00u);
    uint32_t ra = 0, wild = 0, unique = 0;
    uint64_t count = 0;
    psx_bail_ledger_top(&ra, &wild, nullptr, nullptr, &count, &unique);
    EXPECT_EQ(ra, 0x80010000u);
    EXPECT_EQ(wild, 0x80020000u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(unique, 1u);
    EXPECT_EQ(g_bail_first_site_ra, 0x80010000u);

    // Seventeen more keys with one home slot: sixteen fill the probe window,
    // the seventeenth is counted on the home slot (first in it: the key above
    // only if it shares that home, so pick a home away from it).
    traps_reset_for_tests();
    // Has to agree with the ledger's own hash, or the keys would spread out and unique would
    // exceed 16. With this wild_pc the target slot is 0, and because the multiplier is odd, a
    // multiple of 4 returns to slot 0 every 0x400 bytes: the keys run 0x80000000, 0x80000400, up
    // to 0x80004000.
    auto home = [](uint32_t r, uint32_t w) { return ((r * 0x9E3779B1u) ^ (w * 0x9E37u)) & 0x3FFu; };
    const uint32_t wild_pc = 0x80020000u;
    const uint32_t target = home(0x80000000u, wild_pc);
    uint32_t keys[17];
    uint32_t found = 0;
    for (uint32_t r = 0x80000000u; found < 17; r += 4)
        if (home(r, wild_pc) == target) keys[found++] = r;
    for (uint32_t i = 0; i < 17; ++i) psx_bail_record(keys[i], 0, wild_pc, 0);
    psx_bail_ledger_top(&ra, nullptr, nullptr, nullptr, &count, &unique);
    EXPECT_EQ(unique, 16u);
    // The seventeenth key is not stored, but its hit raises keys[0] to 2 while the other fifteen
    // stay at 1, which makes it the top entry.
    EXPECT_EQ(ra, keys[0]);  // the home slot holds the first key, now counted twice
    EXPECT_EQ(count, 2u);
}

TEST_F(Traps, empty_ledger_reports_zeros) {
    // Starting from 1 shows that each output is really written; the all-null call at the end
    // passes by returning.
    uint32_t ra = 1, wild = 1, ssp = 1, gsp = 1, unique = 1;
    uint64_t count = 1;
    psx_bail_ledger_top(&ra, &wild, &ssp, &gsp, &count, &unique);
    EXPECT_EQ(ra | wild | ssp | gsp | unique, 0u);
    EXPECT_EQ(count, 0u);
    psx_bail_ledger_top(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

class TrapsDeath : public Traps {
protected:
    void SetUp() override {
        Traps::SetUp();
        // The report is opened by relative name, so the directory has to change before the child
        // process starts.
        ASSERT_EQ(chdir(test_work_dir().c_str()), 0);
    }
};

TEST_F(TrapsDeath, fatal_reports_write_one_line_and_exit_1) {
    cpu.pc = 0x80012344u;
    // The break report prints the address passed in, 0x80012340, and not cpu.pc; the overflow
    // report has only cpu.pc to go by. Both comparisons are for the whole file, so the second
    // report must replace the first.
    EXPECT_EXIT(psx_break(&cpu, 0x12, 0x80012340u), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(crash_text(), "BREAK @ PC=0x80012340, code=0x00012\n");
    EXPECT_EXIT(psx_arith_overflow(&cpu), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(crash_text(), "OVERFLOW @ PC=0x80012344\n");
}

TEST_F(TrapsDeath, misaligned_access_report_lists_the_callback_table_and_hit_one) {
    // Each entry holds its own index in the low digits, so a swapped or skipped table word shows
    // up in the text.
    for (uint32_t n = 0; n <= 10; ++n) cpu.write_word(0x800DFEE0u + 4u * n, 0xC0DE0000u + n);
    cpu.write_word(0x800DFF0Cu, 0x0000FFFFu);
    cpu.gpr[31] = 0x31;
    cpu.gpr[2] = 0x2;
    cpu.gpr[4] = 0x4;
    cpu.gpr[25] = 0x25;
    cpu.gpr[16] = 0x16;
    cpu.gpr[17] = 0x17;
    cpu.gpr[18] = 0x18;
    EXPECT_EXIT(psx_unaligned_access(&cpu, 0x80010002u, 0x80012340u), ::testing::ExitedWithCode(1), "");
    std::string want =
        "ADEL: addr=0x80010002 PC=0x80012340 ra=0x00000031 v0=0x00000002 a0=0x00000004 t9=0x00000025 (hit "
        "#1)\n"
        "  Callback table at 0x800DFEE0:";
    char buf[32];
    for (int n = 0; n <= 10; ++n) {
        snprintf(buf, sizeof buf, " [%d]=0x%08X", n, 0xC0DE0000u + n);
        want += buf;
    }
    // [11] is the mask word itself, 0x800DFF0C = 0x800DFEE0 + 44
    want += "\n  Mask=0x0000FFFF s0=0x00000016 s1=0x00000017 s2=0x00000018\n";
    EXPECT_EQ(crash_text(), want);
}

TEST_F(TrapsDeath, misaligned_target_is_fatal_even_with_fail_fast_off) {
    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    test_machine_boot(&cpu);
    // Plants the misaligned value once in RAM, so the scan for it has one hit while the scan for
    // its aligned form, 0x80020000, finds nothing.
    cpu.write_word(0x80000100u, 0x80020002u);
    EXPECT_EXIT(psx_unknown_dispatch(&cpu, 0x80020002u, 0x00020002u), ::testing::ExitedWithCode(1),
                "DISPATCH FATAL: misaligned target 0x80020002");
    std::string t = crash_text();
    EXPECT_EQ(t.rfind("DISPATCH FATAL: misaligned target 0x80020002\n  aligned form: 0x80020000\n", 0), 0u);
    // The failing call itself is not listed in the dispatch history.
    EXPECT_NE(t.find("\n  dispatch_tail (last 0 of 0):\n"), std::string::npos);
    EXPECT_NE(t.find("\n  RAM scan for 0x80020002:\n    RAM[0x80000100] = 0x80020002\n"), std::string::npos);
    EXPECT_NE(t.find("\n  RAM scan for 0x80020000:\n    (not found in live PSX RAM)\n"), std::string::npos);
}

TEST_F(TrapsDeath, fail_fast_unknown_dispatch_names_the_target) {
    cpu.gpr[31] = 0x80001111u;
    cpu.gpr[4] = 0xA0;
    cpu.gpr[5] = 0xA1;
    EXPECT_EXIT(psx_unknown_dispatch(&cpu, 0x80020000u, 0x00020000u), ::testing::ExitedWithCode(1), "");
    // The three escaped bytes are a UTF-8 em dash. rfind from position 0 tests only the start of
    // the file, leaving the rest of the report free to vary.
    EXPECT_EQ(crash_text().rfind("FAIL-FAST unknown dispatch: addr=0x80020000 phys=0x00020000 ra=0x80001111 "
                                 "a0=0x000000A0 a1=0x000000A1 \xE2\x80\x94 see psx_last_run_report.json\n",
                                 0),
              0u);
}

}  // namespace
