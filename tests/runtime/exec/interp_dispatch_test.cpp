// The fallback dispatcher's order and its run loop: native game functions
// first (phase 3), segment misses interpreted until valid native code is
// reached, the sentinel, unsupported first and later instructions, the stop
// address, the instruction guard, entry polls, calls and their contract,
// the host stack guard, span runs and the recursion guard.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>
#include <vector>

#include "include/psx_cycles_inline.h"
#include "interp_fake_game.h"
#include "platform/env.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_io.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/psx_bios_backend.h"
#include "support/interp_harness.h"
#include "support/test_bios.h"
#include "support/test_paths.h"

// C linkage has to match the definition or the name will not link. The site history test sets this
// counter to place its dispatches in chosen frames.
extern "C" uint64_t s_frame_count;

namespace {

// Encodes a register-format instruction, whose primary opcode is 0. Fields are not masked, so
// register numbers must stay below 32. For example R(0x08, 31, 0, 0) gives 0x03E00008, which is jr
// ra.
uint32_t R(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sh = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sh << 6) | funct;
}
// Encodes an immediate-format instruction. The immediate is cut to 16 bits, so negative values
// pass as two's complement: 0xFFE8 is -24. For loads and stores rs is the base register and rt the
// data register.
uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}
// Encodes j (0x02) or jal (0x03). The field holds the word index without the top four address
// bits, which the CPU takes from the address of the delay slot, so the target must lie in the same
// 256 MiB region as the jump.
uint32_t J(uint32_t op, uint32_t target) {
    return (op << 26) | ((target >> 2) & 0x3FFFFFFu);
}
constexpr uint32_t kNop = 0;
constexpr uint32_t kJrRa = 0x03E00008u;
constexpr uint32_t kText = 0x80040000u;  // fake game text [0x40000, 0x50000)
constexpr uint32_t kNative = 0x80041000u;
constexpr uint32_t kModified = 0x80042000u;
constexpr uint32_t kBreaker = 0x80043000u;
constexpr uint32_t kDirty = 0x80120000u;  // above the overlay floor

// Holds the phase that fn_native saw; SetUp stores -1, so a function that did not run is told
// apart from one that ran in phase 0.
int s_phase_seen;
uint32_t s_native_runs;

void fn_native(CPUState* c) {  // v0 = a0 + 1000, return
    s_phase_seen = g_exec_phase;
    s_native_runs++;
    c->gpr[2] = c->gpr[4] + 1000;
    c->pc = c->gpr[31];
}
// Adds 100 rather than 1, so that a wrong call breaks the run counts the tests expect.
void fn_modified(CPUState* c) {  // must never run once its words changed
    s_native_runs += 100;
    c->pc = c->gpr[31];
}
// Keeps the return address but lowers the stack pointer by 16, which breaks just the stack half of
// the call contract.
void fn_breaker(CPUState* c) {  // returns with a moved stack pointer
    c->gpr[29] -= 16;
    c->pc = c->gpr[31];
}

// Sets up a small fake game with three native functions, their guest words and a text image to
// compare those words with. interp_poke places words while leaving the page clean; a guest store
// or interp_place makes the page dirty. That difference decides in these tests whether an address
// below the overlay floor runs natively, is interpreted or is turned down.
class InterpDispatch : public ::testing::Test {
protected:
    CPUState cpu{};
    std::vector<uint8_t> image;

    void SetUp() override {
        interp_boot(&cpu);
        s_phase_seen = -1;
        s_native_runs = 0;
        // The native functions' guest words, as the generator saw them.
        interp_poke(kNative, kJrRa);
        // Sits in the delay slot of jr ra, so the guest words compute the same v0 = a0 + 1000 as
        // fn_native.
        interp_poke(kNative + 4, I(0x09, 4, 2, 1000));
        interp_poke(kModified, I(0x09, 4, 2, 5));      // addiu v0, a0, 5
        interp_poke(kModified + 4, J(0x02, kNative));  // j native
        interp_poke(kModified + 8, kNop);
        interp_poke(kBreaker, kJrRa);
        interp_poke(kBreaker + 4, kNop);
        // The image is copied after the pokes. Taken earlier, it would differ from RAM and the
        // functions would count as modified from the start.
        image.assign(g_psx_ram + 0x40000, g_psx_ram + 0x50000);
        dirty_ram_register_text_image(0x40000, image.data(), (uint32_t)image.size());
        // Each row gives the entry, the length in bytes and the host function; kModified spans
        // three words, hence 12.
        const FakeGameRow rows[] = {
            {kNative, 8, fn_native}, {kModified, 12, fn_modified}, {kBreaker, 8, fn_breaker}};
        fake_game_install(rows, 3, 0x40000, 0x50000);
    }
    void TearDown() override {
        fake_game_install(nullptr, 0, 0, 0);
        test_machine_release();
    }
};

TEST_F(InterpDispatch, valid_native_game_function_runs_natively_in_phase_3) {
    const uint64_t insns = g_dirty_ram_insns_run;
    cpu.gpr[4] = 1;
    cpu.gpr[31] = 0x80120000u;
    // Starts from a phase other than 3, so that both the switch and the restoring can be seen.
    g_exec_phase = 0;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kNative, 0), 1);
    EXPECT_EQ(s_phase_seen, 3);
    EXPECT_EQ(cpu.gpr[2], 1001u);
    EXPECT_EQ(cpu.pc, 0x80120000u);
    EXPECT_EQ(g_dirty_ram_insns_run, insns) << "never reached the interpreter";
    EXPECT_EQ(g_exec_phase, 0) << "the caller's phase is restored";
    EXPECT_EQ(g_dirty_interp_active, 0);
}

TEST_F(InterpDispatch, modified_function_is_interpreted_until_valid_native_code) {
    // A store through the CPU dirties the page and makes the word differ from the text image,
    // which rules fn_modified out. The interpreter then computes 1 + 7 = 8, follows the jump and
    // stops at kNative without calling it. It takes the second dispatch below to run that
    // function.
    cpu.write_word(kModified, I(0x09, 4, 2, 7));  // the game rewrote its first word
    cpu.gpr[4] = 1;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kModified, 0), 1);
    EXPECT_EQ(cpu.gpr[2], 8u) << "the rewritten word ran";
    EXPECT_EQ(cpu.pc, kNative) << "the run stops at the valid native function's clean page";
    EXPECT_EQ(s_native_runs, 0u);
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kNative, 0), 1);
    EXPECT_EQ(s_native_runs, 1u);
    EXPECT_EQ(cpu.gpr[2], 1001u);
}

TEST_F(InterpDispatch, text_entry_hands_off_when_the_next_word_is_a_valid_function) {
    // Straight-line interpreted text that runs into a valid function's entry.
    const uint32_t a = kNative - 8;
    // The two words end right below kNative, so the run falls through into it. Here the same
    // dispatch goes on into the native function, and a0 = 5 gives 1005.
    cpu.write_word(a, I(0x09, 0, 4, 5));  // addiu a0, zero, 5 (a rewritten word)
    cpu.write_word(a + 4, kNop);
    cpu.gpr[31] = 0x80120000u;
    const uint64_t handoffs = g_dirty_ram_native_handoffs;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, a, 0), 1);
    EXPECT_EQ(s_native_runs, 1u);
    EXPECT_EQ(cpu.gpr[2], 1005u);
    EXPECT_EQ(g_dirty_ram_native_handoffs, handoffs + 1);
}

TEST_F(InterpDispatch, exception_sentinel_never_reaches_the_interpreter) {
    const uint64_t insns = g_dirty_ram_insns_run, seen = g_sentinel_reach_dirty;
    // A leftover pc that is not 0, so that the dispatcher's clearing of it shows.
    cpu.pc = 0x1234;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80000048u, 0), 1);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_sentinel_reach_dirty, seen + 1);
    EXPECT_EQ(g_dirty_ram_insns_run, insns);
}

TEST_F(InterpDispatch, unsupported_first_instruction_is_not_handled) {
    // Refusing with 0 leaves the choice to the caller, which can tell this from other refusals by
    // the flag checked below.
    interp_place(kDirty, {0xFFFFFFFFu});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kDirty, 0), 0);
    EXPECT_EQ(g_dirty_interp_active, 0);
    EXPECT_EQ(g_dirty_ram_refused_unsupported, 1) << "the caller learns why";
    interp_place(kDirty, {kJrRa, kNop});
    // A return address of 0 makes the jr ra end the run with pc 0.
    cpu.gpr[31] = 0;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kDirty, 0), 1);
    EXPECT_EQ(g_dirty_ram_refused_unsupported, 0) << "every dispatch clears it";
}

// An instruction nothing can run ends the run with a crash report and exit
// code 1, never with pc 0 (which reads as the program having finished):
// later in a run, and as the first word a dispatcher hands over (from
// outside the game text and inside it once the game runs).
TEST_F(InterpDispatch, unsupported_instruction_ends_the_run_with_a_crash_report) {
    // The crash report goes to the current directory, so each case runs inside a temporary one.
    karvo_test::TempDir dir;
    const std::string report_dir = (dir / "crash").string();
    // In each row, pc and word are what the report must name. They point at the bad instruction
    // itself, not at the entry, so the rows with a leading nop expect kDirty + 4.
    const struct {
        const char* name;
        uint32_t entry;
        std::vector<uint32_t> words;
        bool through_dispatcher;
        uint32_t pc, word;
        const char* reason;
    } cases[] = {
        {"second word", kDirty, {kNop, 0x44000000u}, false, kDirty + 4, 0x44000000u, "primary opcode"},
        {"second word, dispatched", kDirty, {kNop, 0xFC000000u}, true, kDirty + 4, 0xFC000000u, "primary opcode"},
        {"first word, dispatched", kDirty, {I(0x01, 9, 2, 4)}, true, kDirty, I(0x01, 9, 2, 4), "REGIMM rt"},
        {"first word in game text", kText + 0x800, {0x48200000u}, true, kText + 0x800, 0x48200000u, "COP2 op"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        interp_place(c.entry, c.words);
        // Set in the parent before the child process starts, and taken back after the check so
        // that the next case begins without it.
        if (c.entry == kText + 0x800) fntrace_restore_game_started(1);
        // The text matched against stderr is a regular expression, so its parentheses are escaped.
        // The file is compared as plain text further down and needs no escapes.
        char want[160];
        std::snprintf(want, sizeof want, "UNSUPPORTED INSTRUCTION @ PC=0x%08X: word 0x%08X \\(%s\\)", c.pc, c.word,
                      c.reason);
        std::filesystem::create_directories(report_dir);
        // Runs in the child process of EXPECT_EXIT. Changing the directory and exiting leave the
        // parent untouched, but the report file remains on disk for it to read.
        const auto run = [&] {
            std::filesystem::current_path(report_dir);
            cpu.gpr[31] = 0;
            if (c.through_dispatcher) {
                // A dispatcher without any functions of its own sends the address on to the
                // fallback.
                const PsxBiosDispatcher none = {nullptr, 0, nullptr, 0, 0};
                psx_bios_dispatch_run(&none, &cpu, c.entry, 0);
            } else {
                dirty_ram_dispatch(&cpu, c.entry, 0);
            }
            // Reached only if the run survives the bad instruction. Exit code 0 and this text then
            // fail the expectation.
            std::fprintf(stderr, "the run went on\n");
            std::exit(0);
        };
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), want);
        fntrace_restore_game_started(0);
        std::ifstream in(std::filesystem::path(report_dir) / "psx_crash.txt");
        const std::string report(std::istreambuf_iterator<char>(in), {});
        char head[96];
        std::snprintf(head, sizeof head, "UNSUPPORTED INSTRUCTION @ PC=0x%08X: word 0x%08X (", c.pc, c.word);
        EXPECT_EQ(report.rfind(head, 0), 0u) << report;
        // Removed so that the next case cannot pass on the report of this one.
        std::filesystem::remove_all(report_dir);
    }
}

TEST_F(InterpDispatch, clean_ram_outside_text_below_the_floor_is_not_handled) {
    interp_poke(0x80060000u, kNop);  // clean page, no text there
    // Without the fake game no text range is left, and 0x60000 lies below the overlay floor, so
    // nothing allows interpretation here.
    fake_game_install(nullptr, 0, 0, 0);
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80060000u, 0), 0);
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0xBFC00000u, 0), 0) << "ROM is never interpreted";
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x1F800000u, 0), 0) << "nor the scratchpad";
}

TEST_F(InterpDispatch, stop_address_ends_the_run) {
    interp_place(kDirty, {I(0x09, 0, 8, 1), I(0x09, 8, 8, 1), I(0x09, 8, 8, 1), kNop});
    // The run stops before the word at the stop address: two of the three additions are made and
    // t0 stays at 2.
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kDirty, kDirty + 8), 1);
    EXPECT_EQ(cpu.pc, kDirty + 8);
    EXPECT_EQ(cpu.gpr[8], 2u);
}

TEST_F(InterpDispatch, clean_page_outside_text_hands_back_to_native_code) {
    // The run falls through from a dirty page onto a clean one below the floor.
    interp_place(0x8005FFF8u, {I(0x09, 0, 8, 3), kNop});
    // Two words fill the end of the page; the next address, 0x80060000, starts a clean one.
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x8005FFF8u, 0), 1);
    EXPECT_EQ(cpu.pc, 0x80060000u);
    EXPECT_EQ(cpu.gpr[8], 3u);
    // Poking puts real code there but keeps the page clean, so the refusal depends on the page
    // state and not on the contents.
    interp_poke(0x80060000u, I(0x09, 0, 8, 4));
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80060000u, 0), 0) << "the clean page itself is not interpreted";
}

TEST_F(InterpDispatch, instruction_guard_yields_after_a_million_instructions) {
    // loop: addiu t0, t0, 1; beq zero, zero, loop; nop
    interp_place(kDirty, {I(0x09, 8, 8, 1), I(0x04, 0, 0, 0xFFFE), kNop});
    // The branch offset 0xFFFE is -2 words from the delay slot at kDirty + 8, which leads back to
    // kDirty.
    const uint64_t yields = g_dirty_ram_guard_yields;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kDirty, 0), 1);
    EXPECT_EQ(g_dirty_ram_guard_yields, yields + 1);
    // Each pass counts the addition and the branch but not the delay slot, so 1,000,000 counted
    // instructions make 500,000 passes.
    EXPECT_EQ(cpu.gpr[8], 500000u) << "1,000,000 instructions, delay slots apart";
    EXPECT_EQ(cpu.pc, kDirty) << "pc at the next instruction";
    EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "instruction guard");
}

TEST_F(InterpDispatch, pending_interrupt_is_taken_at_the_entry_poll) {
    interp_place(kDirty, {I(0x09, 0, 8, 9), kNop, kNop, kNop});
    cpu.write_word(0x1F801074u, 1);  // I_MASK: VBlank
    psx_irq_raise(0, 0);
    // 0x401 sets the global interrupt enable (bit 0) and the mask bit of the hardware interrupt
    // line (bit 10). BEV selects the exception vectors in ROM. Without either enable bit the
    // raised interrupt would stay pending.
    cpu.cop0[PSX_CPU_SR] = PSX_SR_BEV | 0x401u;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kDirty, kDirty + 8), 1);
    ASSERT_GE(g_test_bios_log.handler_entries, 1u);
    EXPECT_EQ(g_test_bios_log.handler_epc[0], kDirty) << "delivered before the first instruction";
    EXPECT_EQ(cpu.gpr[8], 9u) << "the code ran after the handler";
}

TEST_F(InterpDispatch, entry_statistics_and_bitmaps) {
    interp_place(kDirty, {kNop, kNop});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kDirty, kDirty + 4), 1);
    const uint32_t phys = kDirty & 0x1FFFFFFFu;
    // The bitmaps hold one bit per instruction word, and a 32-bit entry covers 128 bytes. For
    // physical address 0x120000 that is entry 0x2400, bit 0.
    const uint32_t bit = 1u << ((phys >> 2) & 31);
    EXPECT_TRUE(g_dirty_ram_dispatch_pc_bitmap[phys >> 7] & bit);
    EXPECT_TRUE(g_dirty_ram_dispatch_seg_bitmap[1][phys >> 7] & bit) << "KSEG0 plane";
    // The KUSEG plane must stay clear: the same physical word counts separately for each segment
    // it was entered through.
    EXPECT_FALSE(g_dirty_ram_dispatch_seg_bitmap[0][phys >> 7] & bit);
    ASSERT_NE(g_dirty_ram_pc_table, nullptr);
    const DirtyRamPcSlot* slot = nullptr;
    // Searches the whole table, so the test does not depend on where a slot is placed.
    for (uint32_t i = 0; i < DIRTY_RAM_PC_SLOTS && !slot; ++i)
        if (g_dirty_ram_pc_table[i].addr == phys) slot = &g_dirty_ram_pc_table[i];
    ASSERT_NE(slot, nullptr);
    EXPECT_GE(slot->dispatches, 1u);
    EXPECT_GE(slot->insns, 1u);
}

TEST_F(InterpDispatch, jal_to_a_valid_native_function_returns_to_the_next_instruction) {
    interp_place(kDirty, {J(0x03, kNative), I(0x09, 0, 4, 41)});
    // The call contract compares the stack pointer before and after the call, so it starts from a
    // sensible value.
    cpu.gpr[29] = 0x801FFF00u;
    uint32_t n = 0;
    // One call executes the jal, its delay slot and the whole callee. Result 0 means go on at n,
    // while 1, as in the next test, means that a bail is under way.
    EXPECT_EQ(exec_one_fetched(&cpu, kDirty, J(0x03, kNative), &n), 0);
    EXPECT_EQ(n, kDirty + 8);
    EXPECT_EQ(cpu.pc, 0u);
    // The delay slot loads a0 with 41, so the native function returns 41 + 1000.
    EXPECT_EQ(cpu.gpr[2], 1041u) << "the delay slot ran before the call";
}

TEST_F(InterpDispatch, callee_that_moves_the_stack_raises_the_call_bail) {
    interp_place(kDirty, {J(0x03, kBreaker), kNop});
    cpu.gpr[29] = 0x801FFF00u;
    // These counters run on across tests, so only the difference is checked.
    const uint64_t first = g_psx_bail_first;
    uint32_t n = 0;
    EXPECT_EQ(exec_one_fetched(&cpu, kDirty, J(0x03, kBreaker), &n), 1);
    EXPECT_EQ(g_psx_call_bail, 1);
    EXPECT_EQ(g_psx_bail_first, first + 1);
    EXPECT_EQ(cpu.pc, kDirty + 8) << "resume at register 31";
    // Left set, the flag would look like an unfinished unwind to the next test.
    g_psx_call_bail = 0;
}

TEST_F(InterpDispatch, call_contract_cases) {
    cpu.gpr[29] = 0x100;
    cpu.gpr[31] = 0x80120008u;
    g_psx_call_bail = 0;
    // The arguments after the CPU are the return address and the stack pointer the caller expects
    // back. Both match here.
    EXPECT_EQ(psx_call_contract(&cpu, 0x80120008u, 0x100), 0) << "honoured";
    cpu.gpr[31] = 0x80999990u;
    EXPECT_EQ(psx_call_contract(&cpu, 0x80120008u, 0x100), 1) << "broken";
    EXPECT_EQ(g_psx_call_bail, 1);
    EXPECT_EQ(cpu.pc, 0x80999990u);
    const uint64_t resolved = g_psx_bail_resolved;
    // The bail from the broken call is still set, and register 31 is still wrong. It is pc, now
    // equal to the expected return address with the stack in place, that shows the unwind has
    // arrived at this call.
    cpu.pc = 0x80120008u;
    EXPECT_EQ(psx_call_contract(&cpu, 0x80120008u, 0x100), 0) << "the bail reached its owner";
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_bail_resolved, resolved + 1);
}

TEST_F(InterpDispatch, jalr_to_kernel_code_is_a_nested_dispatch) {
    // The test BIOS serves 0x80001300 natively: v0 = a0 + 1.
    interp_place(kDirty, {R(0x09, 25, 0, 31), I(0x09, 0, 4, 6)});
    // The register of the jalr is t9. The delay slot sets a0 to 6 before the BIOS function runs,
    // so v0 becomes 7.
    cpu.gpr[25] = 0x80001300u;
    cpu.gpr[29] = 0x801FFF00u;
    uint32_t n = 0;
    EXPECT_EQ(exec_one_fetched(&cpu, kDirty, R(0x09, 25, 0, 31), &n), 0);
    EXPECT_EQ(n, kDirty + 8);
    EXPECT_EQ(cpu.gpr[2], 7u);
    EXPECT_EQ(g_exec_phase, 0) << "phase restored after the nested call";
}

// Kernel-RAM code calling kernel-RAM code, as a printf built from separate
// files does: top -> P -> V -> L (a strlen), each call a nested dispatcher
// level, each kernel block a dispatch of its own. V resumes on the load of
// its spilled width, reads it two instructions later in a branch delay slot
// and pads; blocks start on loads (copy, P's resume).
TEST_F(InterpDispatch, nested_kernel_calls_resume_on_a_load_and_pad_to_the_spilled_width) {
    constexpr uint32_t P = 0x80005000u, V = 0x80005100u, L = 0x80005200u;
    constexpr uint32_t kStr = 0x80060000u, kOut = 0x80190000u;
    constexpr uint32_t sp = 29, ra = 31, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a3 = 7, t0 = 8, t1 = 9, t2 = 10;
    constexpr uint32_t s3 = 19, s4 = 20, s7 = 23;
    // Encodes a branch at address "at" that leads to "to", counted in words from the delay slot.
    // From V + 0x20 to pad at V + 0x30 the offset is (0x30 - 0x20 - 4) / 4 = 3. A backward branch
    // wraps around as unsigned and I() keeps the low 16 bits, so V + 0x44 to loop gives 0xFFFC, or
    // -4.
    const auto br = [](uint32_t op, uint32_t rs, uint32_t rt, uint32_t at, uint32_t to) {
        return I(op, rs, rt, (to - at - 4) >> 2);
    };
    interp_place(P, {I(0x09, sp, sp, 0xFFE8), I(0x2B, sp, ra, 20), J(0x03, V), kNop,  // jal V
                     I(0x23, sp, ra, 20), R(0x21, 0, 0, v0), R(0x08, ra, 0, 0), I(0x09, sp, sp, 24)});
    // These labels are byte offsets into the word list below. Adding or removing an instruction
    // there means moving each label behind it.
    const uint32_t pad = V + 0x30, loop = V + 0x38, copy = V + 0x4C, done = V + 0x68;
    // Takes the string in a0, the width in a1 and the output pointer in t1; a nonzero s3 switches
    // padding off. The length from L arrives in v0 and the loop raises it to the width, writing
    // one space each time. For "ab" and width 5 it goes 3, 4, 5, which is three spaces. Then copy
    // moves the string up to its terminator, which is not written.
    interp_place(V, {
        I(0x09, sp, sp, 0xFFD8), I(0x2B, sp, ra, 36), I(0x2B, sp, s4, 28), R(0x21, a0, 0, s4),
        I(0x2B, sp, a1, 32),                          // spill the width
        J(0x03, L), R(0x21, s4, 0, a0),               // jal L; move a0, s4
        I(0x23, sp, a3, 32),                          // resume: lw a3, 32(sp)
        br(0x04, s3, 0, V + 0x20, pad),               // beqz s3, pad
        R(0x2A, v0, a3, v1),                          //   slt v1, v0, a3
        br(0x04, 0, 0, V + 0x28, copy), kNop,         // b copy
        br(0x04, v1, 0, pad, copy), I(0x09, 0, t0, 0x20),            // pad: beqz v1, copy; li t0, ' '
        I(0x09, v0, v0, 1), I(0x28, t1, t0, 0),                      // loop: v0++; sb t0, 0(t1)
        R(0x2A, v0, a3, t2),                                         // slt t2, v0, a3 (a wrong
        br(0x05, t2, 0, V + 0x44, loop), I(0x09, t1, t1, 1),         // entry cannot livelock)
        I(0x20, s4, v1, 0), kNop,                                    // copy: lb v1, 0(s4)
        br(0x04, v1, 0, V + 0x54, done), I(0x09, s4, s4, 1),         // beqz v1, done; s4++
        I(0x28, t1, v1, 0), br(0x04, 0, 0, V + 0x60, copy), I(0x09, t1, t1, 1),
        I(0x23, sp, ra, 36), I(0x23, sp, s4, 28), R(0x08, ra, 0, 0), I(0x09, sp, sp, 40),  // done
    });
    // Counts in v0 until the byte at a0 + v0 is 0. The nop after the load is needed because the
    // next instruction would still see the old t2. The increment sits in the delay slot of the
    // branch back.
    interp_place(L, {R(0x21, 0, 0, v0), R(0x21, a0, v0, t2), I(0x20, t2, t2, 0), kNop,
                     br(0x04, t2, 0, L + 0x10, L + 0x20), kNop, br(0x04, 0, 0, L + 0x18, L + 4),
                     I(0x09, v0, v0, 1), R(0x08, ra, 0, 0), kNop});
    interp_place(kDirty, {J(0x03, P), kNop, R(0x08, s7, 0, 0), kNop});  // jal P; jr s7 (0: the end)
    // A nonzero left field turns padding off, and a width smaller than the string does not cut it:
    // "karvo" with width 3 comes out whole.
    const struct {
        const char* str;
        uint32_t width, left;
        const char* want;
    } cases[] = {
        {"ab", 5, 0, "   ab"}, {"ab", 0, 0, "ab"},    {"karvo", 3, 0, "karvo"},
        {"", 2, 0, "  "},     {"ab", 2, 0, "ab"},     {"ab", 5, 1, "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.str) + "/" + std::to_string(c.width) + "/" + std::to_string(c.left));
        std::memcpy(g_psx_ram + (kStr & 0x1FFFFFu), c.str, std::strlen(c.str) + 1);
        // Nothing in the guest code ends the output with a zero byte, so the cleared buffer has to
        // supply it for the string comparison.
        std::memset(g_psx_ram + (kOut & 0x1FFFFFu), 0, 16);
        cpu.gpr[a0] = kStr;
        cpu.gpr[a1] = c.width;
        cpu.gpr[a3] = 0x7777u;  // stale: only the reload may count
        cpu.gpr[s3] = c.left;
        cpu.gpr[t1] = kOut;
        cpu.gpr[s7] = 0;
        cpu.gpr[sp] = 0x801FFF00u;
        const uint64_t bails = g_psx_bail_first;
        cpu.pc = kDirty;
        // A dispatch may stop at any block boundary, so the test goes on from pc as a host loop
        // would until pc is 0. The cap of 1000 turns an endless run into a failed check instead of
        // a hang.
        for (int n = 0; n < 1000 && cpu.pc; n++) ASSERT_EQ(dirty_ram_dispatch(&cpu, cpu.pc, 0), 1);
        EXPECT_EQ(cpu.pc, 0u);
        EXPECT_STREQ((const char*)g_psx_ram + (kOut & 0x1FFFFFu), c.want);
        // Every case checks that the width came back from the stack and replaced the stale value.
        EXPECT_EQ(cpu.gpr[a3], c.width);
        EXPECT_EQ(cpu.gpr[v0], 0u) << "P's own result";
        EXPECT_EQ(cpu.gpr[sp], 0x801FFF00u);
        EXPECT_EQ(g_psx_dispatch_depth, 0);
        EXPECT_EQ(g_psx_call_bail, 0);
        EXPECT_EQ(g_psx_bail_first, bails) << "every call kept its contract";
        // A load still waiting for its delay slot here would write its register into the next run.
        EXPECT_FALSE(dirty_ram_ld_delay_pending());
    }
}

// Uses up host stack with at least 16 KiB per level before it enters the native function. Depth 8
// makes nine frames, at least 144 KiB. The volatile array and its use after the call keep the
// compiler from dropping the frame or turning the recursion into a loop.
__attribute__((noinline)) int deep_enter(CPUState* cpu, int depth) {
    volatile char pad[16384];
    pad[0] = (char)depth;
    int r = depth > 0 ? deep_enter(cpu, depth - 1) : interp_enter_compiled(cpu, kNative);
    pad[1] = (char)r;  // keeps the frame alive across the call
    return r + pad[1] * 0;
}

TEST_F(InterpDispatch, host_stack_guard_bails_deep_native_entries) {
    setenv("PSX_MIXED_STACK_KB", "10", 1);  // raised to 64 KiB
    platform::env_reset_cache_for_tests();
    // The reset makes the new limit take effect but also drops the text image, so the image has to
    // be registered again afterwards. Without it kNative would not count as valid.
    dirty_ram_reset_for_tests();
    dirty_ram_register_text_image(0x40000, image.data(), (uint32_t)image.size());
    cpu.gpr[31] = 0x80120000u;
    // Both entries return 1, so the return value does not tell them apart; the bail flag and the
    // run count do.
    EXPECT_EQ(interp_enter_compiled(&cpu, kNative), 1);
    EXPECT_EQ(g_psx_call_bail, 0) << "a shallow stack runs natively";
    EXPECT_EQ(s_native_runs, 1u);
    EXPECT_EQ(deep_enter(&cpu, 8), 1);
    EXPECT_EQ(g_psx_call_bail, 1) << "over 64 KiB in use";
    // The function did not start, so pc names it and it can be entered again once the stack has
    // unwound.
    EXPECT_EQ(cpu.pc, kNative);
    EXPECT_EQ(s_native_runs, 1u);
    g_psx_call_bail = 0;
    unsetenv("PSX_MIXED_STACK_KB");
    platform::env_reset_cache_for_tests();
    dirty_ram_reset_for_tests();
}

TEST_F(InterpDispatch, span_run_continues_after_a_call_out_of_the_window) {
    // a0 = 4; jal 0x80001300 (test BIOS: v0 = a0 + 1); nop; v1 = v0 + v0; end
    interp_place(kDirty, {I(0x09, 0, 4, 4), J(0x03, 0x80001300u), kNop, R(0x21, 2, 2, 3), kNop});
    // The window ends before kDirty + 16. The jal leaves it, but the callee returns into it and
    // the run goes on: a0 = 4, v0 = 5, v1 = 10.
    EXPECT_EQ(dirty_ram_run_span(&cpu, kDirty, kDirty + 16, 1000), 1);
    EXPECT_EQ(cpu.gpr[3], 10u);
    // Filled with 1 so that the zeros below show the window was really cleared after the run.
    uint32_t lo = 1, hi = 1;
    dirty_ram_span_get(&lo, &hi);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 0u);
}

TEST_F(InterpDispatch, span_run_fails_on_a_jump_out_of_the_window) {
    interp_place(kDirty, {J(0x02, 0x80001300u), kNop, kNop});
    // A plain jump has no return to wait for, unlike the call in the previous test, so leaving the
    // window ends the span as a failure. The record names the target and not the jump.
    EXPECT_EQ(dirty_ram_run_span(&cpu, kDirty, kDirty + 8, 1000), 0);
    DirtyRamSpanFailure f{};
    dirty_ram_span_last_failure(&f);
    EXPECT_EQ(f.reason, 2u);
    EXPECT_EQ(f.address, 0x80001300u);
    EXPECT_EQ(dirty_ram_run_span(&cpu, kDirty + 2, kDirty + 8, 1000), 0);
    dirty_ram_span_last_failure(&f);
    EXPECT_EQ(f.reason, 6u) << "unaligned start";
}

TEST_F(InterpDispatch, site_history_json) {
    interp_place(0x8001A954u, {kNop});
    s_frame_count = 5;
    // Clears the shared history, so dispatches of this address by earlier tests cannot add to the
    // counts.
    g_site_dd954 = DirtyRamSiteHistory{{}, 0, 0, 0xFFFFFFFFu, 0};
    dirty_ram_dispatch(&cpu, 0x8001A954u, 0x8001A958u);
    dirty_ram_dispatch(&cpu, 0x8001A954u, 0x8001A958u);
    // Moving to frame 6 closes frame 5 with its two dispatches. It becomes a history entry and the
    // maximum, while the current count starts again at 1.
    s_frame_count = 6;
    dirty_ram_dispatch(&cpu, 0x8001A954u, 0x8001A958u);
    char buf[4096];
    const size_t n = dirty_ram_re954_json(buf, sizeof buf);
    const std::string s(buf, n);
    const size_t a = s.find("\"reentry_interp_8001A954\""), b = s.find("\"dispatch_8001A954\""),
                 c = s.find("\"dispatch_80046264\"");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    // The three sections have to appear in this order, not merely be present.
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_NE(s.find("\"dispatch_8001A954\": {\"max_per_frame\": 2, \"cur_frame\": 6, \"cur_count\": 1, "
                     "\"history\": [{\"f\": 5, \"n\": 2, \"cyc\": "),
              std::string::npos)
        << s;
    s_frame_count = 0;
}

using InterpDispatchDeathTest = InterpDispatch;

TEST_F(InterpDispatchDeathTest, recursion_limit_below_32_is_raised_to_32) {
    setenv("PSX_RECURSION_LIMIT", "5", 1);
    platform::env_reset_cache_for_tests();
    // The limit is kept after its first use, so the reset is needed for the new environment value
    // to be read.
    dirty_ram_reset_for_tests();
    interp_place(kDirty, {kNop, kNop});
    // Sets the depth by hand instead of nesting 32 real dispatches.
    g_psx_dispatch_depth = 32;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kDirty, kDirty + 4), 1) << "depth 32 is within the limit";
    g_psx_dispatch_depth = 33;
    // The child process writes its report into the same directory, so an old file has to go first
    // or its text could pass for the new one.
    std::remove("psx_crash.txt");
    EXPECT_DEATH(dirty_ram_dispatch(&cpu, kDirty, kDirty + 4), "");
    std::ifstream f("psx_crash.txt");
    std::string line;
    std::getline(f, line);
    EXPECT_NE(line.find("dispatch recursion guard tripped"), std::string::npos) << line;
    // The depth is global and was raised by hand, so no returning call brings it down again.
    g_psx_dispatch_depth = 0;
    unsetenv("PSX_RECURSION_LIMIT");
    platform::env_reset_cache_for_tests();
    dirty_ram_reset_for_tests();
}

}  // namespace
