// The generator's output run natively: the gen_basic guest program is
// translated at build time (karvo_gen_basic), booted on the test machine and
// run through the shared dispatcher; results are checked against
// hand-computed values and against the RAM interpreter run from the same
// start state (registers, RAM, guest cycles).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "guest/support/karvo_guest.h"
#include "include/psx_cycles_inline.h"
#include "include/psx_game_dispatch.h"
#include "include/psx_runtime.h"
#include "runtime/core/psx_icache.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/psx_bios_backend.h"
#include "support/interp_harness.h"
#include "support/test_bios.h"

#ifdef KARVO_HAVE_KARVO_GEN_BASIC

// Declared here because one test calls the translated entry function directly, with cpu.pc naming
// a block inside it, instead of going through psx_dispatch.
extern "C" void func_80010000(CPUState* c);

namespace {

// Guest address of the program's result words: out[k] lies at kOut + 4 * k, so the 48 words end
// just below 0x801800C0.
constexpr uint32_t kOut = 0x80180000u;
constexpr uint32_t kOutWords = 48;
// Word 30 lies inside the collected output, so out[30] takes part in the word-by-word comparisons
// and both runs must boot with the same request.
constexpr uint32_t kRequest = kOut + 30 * 4;  // the program's request word

// State copied out after a run. Both runs of a comparison use the same cpu object, so the first
// result has to be saved here before the second boot overwrites it.
struct RunResult {
    uint32_t gpr[32];
    uint32_t hi, lo;
    uint32_t out[kOutWords];
    uint64_t cycles;
    // Difference of the global counter across one run, not its absolute value; zero means the
    // interpreter executed nothing in that run.
    uint64_t interp_insns;
    bool done;
    uint32_t exit_code;
};

// Boots the guest program and runs it either natively or interpreted. What decides between the two
// is whether a text image is registered before the dispatch; the start state comes from the same
// boot() in both cases.
class GeneratedNative : public ::testing::Test {
protected:
    CPUState cpu{};
    GuestExe exe;
    // A member rather than a local, so the pointer handed to dirty_ram_register_text_image still
    // points at live bytes when a test dispatches again after run_native() has returned.
    std::vector<uint8_t> ref;  // reference image for the code-validity guard

    // gtest calls this after a failed ASSERT in the test body too, so the machine is released on
    // early exits as well.
    void TearDown() override { test_machine_release(); }

    // Set it before the first run so that both runs of a comparison see it. Zero skips the poke
    // altogether.
    uint32_t request = 0;  // written to the request word at every boot

    // Puts the machine, then the program, then the stack pointer, then the request in place. The
    // request goes last because it is written into the memory of the machine that the earlier
    // steps set up.
    void boot(bool icache) {
        interp_boot(&cpu, icache);
        std::string err;
        ASSERT_TRUE(interp_load_exe("gen_basic", exe, err)) << err;
        interp_install(&cpu, exe);
        cpu.gpr[29] = KARVO_GUEST_STACK_TOP;
        if (request) interp_poke(kRequest, request);
    }

    // Native: the text image is registered, so the dispatcher accepts the compiled functions.
    RunResult run_native(bool icache = false) {
        boot(icache);
        ref = exe.text;
        // The mask turns the load address into a physical one, for example 0x80010000 into
        // 0x00010000. Registration has to precede the dispatch, since the compiled functions are
        // accepted against this image.
        dirty_ram_register_text_image(exe.load & 0x1FFFFFFFu, ref.data(), (uint32_t)ref.size());
        // Read after the boot and just before the dispatch, so the difference covers this run
        // alone.
        const uint64_t insns0 = g_dirty_ram_insns_run;
        psx_dispatch(&cpu, exe.entry);
        return collect(g_dirty_ram_insns_run - insns0);
    }

    // Interpreter: no text image, so no compiled function is allowed to run.
    RunResult run_interp(bool icache = false) {
        boot(icache);
        const uint64_t insns0 = g_dirty_ram_insns_run;
        const GuestRun r = interp_run(&cpu, 1000000);
        // EXPECT and not ASSERT: a function that returns a value cannot use gtest's fatal
        // assertions. The refused pc is printed in hex.
        EXPECT_FALSE(r.refused) << std::hex << r.refused_pc;
        return collect(g_dirty_ram_insns_run - insns0);
    }

    // Gathers the results of whichever run has just ended; insns is the caller's counter
    // difference.
    RunResult collect(uint64_t insns) {
        RunResult r{};
        std::memcpy(r.gpr, cpu.gpr, sizeof r.gpr);
        r.hi = cpu.hi;
        r.lo = cpu.lo;
        for (uint32_t i = 0; i < kOutWords; ++i) r.out[i] = interp_peek(kOut + 4 * i);
        // Flushed before the clock is read, so that cycles still held in the batch are part of
        // r.cycles.
        psx_cyc_batch_flush();
        r.cycles = interp_now();
        r.interp_insns = insns;
        // The program reports through a mailbox at fixed offsets from its load address. The exit
        // code is meaningful once the done word holds the magic value, which is why the tests
        // check done first.
        r.done = interp_peek(KARVO_GUEST_LOAD_ADDRESS + KARVO_GUEST_DONE_OFFSET) == KARVO_GUEST_DONE_MAGIC;
        r.exit_code = interp_peek(KARVO_GUEST_LOAD_ADDRESS + KARVO_GUEST_EXIT_CODE_OFFSET);
        return r;
    }
};

// Host model of the switch behind out[1]; a change to one side needs the same change on the other.
// For example pick(0, 100) is 101, pick(4, 104) is 97, and k = 8 reaches the default, 0xFFFF.
unsigned pick(unsigned k, unsigned x) {
    switch (k) {
        case 0: return x + 1;
        case 1: return x * 3;
        case 2: return x ^ 0x55;
        case 3: return x << 4;
        case 4: return x - 7;
        case 5: return x | 0x100;
        case 6: return x >> 1;
        case 7: return ~x;
        default: return 0xFFFF;
    }
}

// Completion, exit code and instruction count are checked together: a program that finished with
// the interpreter's help would still pass the first two.
TEST_F(GeneratedNative, program_runs_to_completion_natively_without_the_interpreter) {
    const RunResult r = run_native();
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.exit_code, 0x600Du);
    EXPECT_EQ(r.interp_insns, 0u) << "every instruction should have run as native code";
    EXPECT_EQ(cpu.pc, 0u) << "the chain ends with an empty continuation";
}

TEST_F(GeneratedNative, results_match_hand_computed_values) {
    const RunResult r = run_native();
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.out[0], 610u) << "recursive fib(15)";
    unsigned acc = 0;
    // Multiplying by 31 before each addition makes the order of the cases count. The first steps
    // give 101, then 101 * 31 + 303 = 3434; later steps wrap modulo 2^32, as guest arithmetic
    // does. k runs to 8 to include the default case.
    for (unsigned k = 0; k < 9; k++) acc = acc * 31u + pick(k, 100 + k);
    EXPECT_EQ(r.out[1], acc) << "switch through a jump table, default case included";
    // 0u - 7u wraps to 0xFFFFFFF9, and adding 46 wraps back to 39.
    EXPECT_EQ(r.out[2], 10u + 36u + (0u - 7u)) << "calls through a function table";
    // bytes 4 + halves 2000 + 255 + 64536
    EXPECT_EQ(r.out[3], (unsigned)(4 + 2000 + 255 + 64536)) << "signed and unsigned byte/half loads";
    // Both C++ and DIV truncate toward zero: -77 / 5 is -15 with remainder -2, compared here as
    // 0xFFFFFFF1 and 0xFFFFFFFE.
    EXPECT_EQ(r.out[4], (unsigned)(-77 / 5)) << "DIV quotient";
    EXPECT_EQ(r.out[5], (unsigned)(-77 % 5)) << "DIV remainder";
    // The ull suffixes make the host multiply in 64 bits; with 32-bit operands the high word
    // checked next would be lost.
    const unsigned long long p = 0x12345678ull * 0x9ABCDEF0ull;
    EXPECT_EQ(r.out[6], (unsigned)(p >> 32)) << "MULTU hi";
    EXPECT_EQ(r.out[7], (unsigned)p) << "MULTU lo";
    EXPECT_EQ(r.out[8], 0x5107u) << "value set in the return's delay slot";
    EXPECT_EQ(r.out[9], 144u + 1000u) << "JALR with its argument set in the delay slot";
    EXPECT_EQ(r.out[10], 1u) << "kernel calls: Enter (IEc 0), Exit, Enter (IEc 1)";
    // The parts are 102 from bytes, 9660 from halves, and 255 + 64536, together 74553.
    EXPECT_EQ(r.out[11], (unsigned)((4 - 2 + 100) + (2000 + 3000 + 0x1234) + 255 + 64536))
        << "stores of bytes and halves read back";
    // The first function adds 100 to its argument and the next one adds 1, so 5 becomes 105 and
    // then 106.
    EXPECT_EQ(r.out[12], 106u) << "a function that runs into the next one";
    EXPECT_EQ(r.out[13], 6u);
    // Delay-slot cases (gen_delay_slots writes from OUT + 16).
    EXPECT_EQ(r.out[16], 40u) << "loop branch reads its register before the slot decrements it";
    EXPECT_EQ(r.out[17], 0xFFFFFFFFu);
    EXPECT_EQ(r.out[18], 41u) << "load used by the next instruction";
    EXPECT_EQ(r.out[19], 7u) << "delay slot runs on the taken path";
    EXPECT_EQ(r.out[20], 12u) << "delay slot runs on the not-taken path";
    EXPECT_NE(r.out[21], 0u) << "BLTZAL not taken still links";
    // The exact link depends on where the code was placed, so only the upper half is compared: any
    // address from 0x80010000 to 0x8001FFFF passes.
    EXPECT_EQ(r.out[22] & 0xFFFF0000u, 0x80010000u) << "the link is a text address";
    // Memory is little-endian, so this word is the bytes 22 33 44 55 in ascending address order.
    EXPECT_EQ(r.out[26], 0x55443322u) << "LWL/LWR unaligned word";
    EXPECT_EQ(r.out[27], 0xA1B2C3D4u) << "SWL/SWR unaligned word";
    EXPECT_EQ(r.out[32], 1000u + 15u) << "entry branching over a second entry into the shared loop";
    EXPECT_EQ(r.out[33], 2000u + 55u) << "the second entry, inside the first one's body";
    EXPECT_EQ(r.out[34], 3000u + 10u) << "an entry that branches back into the shared loop";
}

// Enters a function through its second address, without the program's own call. The earlier full
// run is needed first: it registers the text image and leaves the alias address in output word 35.
TEST_F(GeneratedNative, alias_entries_name_themselves_and_run_the_shared_body) {
    run_native();
    const uint32_t b = interp_peek(kOut + 35 * 4);
    ASSERT_EQ(psx_game_is_function_entry(b), 1);
    ASSERT_EQ(psx_game_text_native_ok(b), 1);
    // Register 4 is the argument a0 and register 31 the return address ra. The code at ra does not
    // run here; the address just has to show up in pc afterwards.
    cpu.gpr[4] = 3;
    cpu.gpr[31] = 0x80012340u;
    cpu.pc = 0;
    // Cleared so that the check below proves this very call recorded its entry.
    g_psx_last_fn_entry = 0;
    const uint64_t insns0 = g_dirty_ram_insns_run;
    // Calls the compiled-code lookup directly. It returns 1 when it ran the function, so no
    // fallback to the interpreter can hide a missing row.
    ASSERT_EQ(psx_dispatch_game_compiled(&cpu, b), 1);
    EXPECT_EQ(g_dirty_ram_insns_run, insns0) << "ran natively";
    EXPECT_EQ(g_psx_last_fn_entry, b) << "the alias entry names its own address";
    EXPECT_EQ(cpu.gpr[2], 2000u + 21u) << "started at the alias entry's block";
    EXPECT_EQ(cpu.pc, 0x80012340u);
}

// The request makes the program rewrite one of its own functions while running. Words 36 and 37
// hold that function's result before and after the rewrite.
TEST_F(GeneratedNative, rewritten_function_is_left_to_the_interpreter_and_the_runs_agree) {
    request = 0x5EC0u;
    const RunResult n = run_native();
    ASSERT_TRUE(n.done);
    EXPECT_EQ(n.out[36], 11u) << "the function as translated";
    EXPECT_EQ(n.out[37], 110u) << "the rewritten word took effect";
    EXPECT_GT(n.interp_insns, 0u) << "the validity guard sent the rewritten function to the interpreter";
    // The upper bound matters as much as the lower one: if the guard had rejected more than the
    // short rewritten function, the count would pass 8.
    EXPECT_LT(n.interp_insns, 8u) << "only the rewritten function was interpreted";
    const RunResult i = run_interp();
    ASSERT_TRUE(i.done);
    // Starts at 1 because register 0 is hardwired to zero on MIPS.
    for (int k = 1; k < 32; ++k) EXPECT_EQ(n.gpr[k], i.gpr[k]) << "r" << k;
    for (uint32_t k = 0; k < kOutWords; ++k) EXPECT_EQ(n.out[k], i.out[k]) << "out " << k;
    EXPECT_EQ(n.cycles, i.cycles) << "same guest time";
}

// Compares registers, hi, lo, output words and guest cycles of two runs from the same start state.
TEST_F(GeneratedNative, native_run_equals_interpreter_run) {
    const RunResult n = run_native();
    const RunResult i = run_interp();
    ASSERT_TRUE(n.done);
    ASSERT_TRUE(i.done);
    // Without this check the comparison could pass by comparing native code with itself.
    EXPECT_GT(i.interp_insns, 1000u) << "the reference run really interpreted";
    for (int k = 1; k < 32; ++k) EXPECT_EQ(n.gpr[k], i.gpr[k]) << "r" << k;
    EXPECT_EQ(n.hi, i.hi);
    EXPECT_EQ(n.lo, i.lo);
    for (uint32_t k = 0; k < kOutWords; ++k) EXPECT_EQ(n.out[k], i.out[k]) << "out " << k;
    EXPECT_EQ(n.cycles, i.cycles) << "same guest time";
}

// The same pair of runs, booted with the instruction cache on. Fetch timing changes the cycle
// count, so the cycles are the point here, and the output words confirm that both runs did the
// same work.
TEST_F(GeneratedNative, native_run_equals_interpreter_run_with_the_instruction_cache) {
    const RunResult n = run_native(true);
    const RunResult i = run_interp(true);
    ASSERT_TRUE(n.done);
    ASSERT_TRUE(i.done);
    for (uint32_t k = 0; k < kOutWords; ++k) EXPECT_EQ(n.out[k], i.out[k]) << "out " << k;
    EXPECT_EQ(n.cycles, i.cycles) << "same guest time with instruction fetch timing";
}

TEST_F(GeneratedNative, resume_rows_enter_the_owning_function_at_the_continuation) {
    boot(false);
    ref = exe.text;
    dirty_ram_register_text_image(exe.load & 0x1FFFFFFFu, ref.data(), (uint32_t)ref.size());
    // The entry jumps to 0x80010010 (gen_start); that block is a resume point of the entry function.
    EXPECT_EQ(psx_game_is_function_entry(0x80010000u), 1);
    EXPECT_EQ(psx_game_text_native_ok(0x80010010u), 1);
    EXPECT_EQ(psx_game_text_native_ok(0x80010002u), 0) << "misaligned";
    EXPECT_EQ(psx_game_text_native_ok(0x80010008u), 0) << "mailbox data has no row";
    // Together with the check above: the address is inside the text range and still has no native
    // row, so the two lookups answer different questions.
    EXPECT_EQ(psx_game_address_in_text(0x80010008u), 1);
    EXPECT_EQ(psx_game_address_in_text(0x80000000u), 0);
    // Resuming at the stack set-up block with sp preset runs from there: gp is set by
    // the skipped block only, so it stays at the poisoned value.
    cpu.gpr[28] = 0xDEADBEEFu;
    cpu.gpr[29] = KARVO_GUEST_STACK_TOP;
    // A pc inside the function selects the block to start from.
    cpu.pc = 0x80010028u;
    // A marker value that a fresh entry would overwrite with the function's own address.
    g_psx_last_fn_entry = 0x12345678u;
    func_80010000(&cpu);
    EXPECT_EQ(cpu.gpr[28], 0xDEADBEEFu) << "the blocks before the resume point did not run";
    EXPECT_EQ(g_psx_last_fn_entry, 0x12345678u) << "a resume is not a fresh entry";
    EXPECT_NE(cpu.pc, 0u) << "the call to main leaves pc naming the callee";
}

// Native stores into the guarded text: new bytes are noted as changed text,
// bytes equal to the reference are not (and go in line).
TEST_F(GeneratedNative, native_stores_into_the_guarded_text_note_only_changed_bytes) {
    // The guarded range is widened past the program to the end of its output words. With kOut at
    // physical 0x180000 and 48 words, end is 0x1800C0.
    const uint32_t lo = KARVO_GUEST_LOAD_ADDRESS & 0x1FFFFFFFu;
    const uint32_t end = (kOut & 0x1FFFFFFFu) + 4 * kOutWords;
    const uint32_t out_page = (kOut & 0x1FFFFFFFu) >> 12;
    // Copies guest memory from lo to end, word by word, through the 0x80000000 segment. Each step
    // writes four bytes, so the range length has to be a multiple of four.
    auto snapshot = [&] {
        std::vector<uint8_t> v(end - lo);
        for (uint32_t a = 0; a < v.size(); a += 4) {
            const uint32_t w = interp_peek(0x80000000u | (lo + a));
            std::memcpy(&v[a], &w, 4);
        }
        return v;
    };
    // The bitmap has one bit per 4 KB page. Page 0x180 is 384, so its bit is bit 0 of bitmap word
    // 12.
    auto out_page_modified = [&] { return (dirty_ram_text_modified_bitmap_word(out_page >> 5) >> (out_page & 31)) & 1u; };
    struct Case {
        const char* name;
        bool reference_is_the_result;  // else the state at boot
        uint32_t modified;
    };
    // Memory after the first case, which the second case uses as its reference. The cases
    // therefore have to run in this order.
    std::vector<uint8_t> result;
    for (const Case& k : {Case{"results differ from the reference", false, 1u},
                          Case{"results equal the reference", true, 0u}}) {
        SCOPED_TRACE(k.name);
        boot(false);
        ASSERT_EQ(exe.load & 0x1FFFFFFFu, lo);
        ref = k.reference_is_the_result ? result : snapshot();
        ASSERT_EQ(ref.size(), end - lo);
        if (k.reference_is_the_result) {
            // Code and data as booted, the output words as the first run left them.
            const std::vector<uint8_t> booted = snapshot();
            // Only the output words keep the first run's values. Everything below them must match
            // the booted program, because the code is validated against this reference.
            std::memcpy(ref.data(), booted.data(), (kOut & 0x1FFFFFFFu) - lo);
        }
        dirty_ram_register_text_image(lo, ref.data(), (uint32_t)ref.size());
        const uint64_t insns0 = g_dirty_ram_insns_run;
        psx_dispatch(&cpu, exe.entry);
        const RunResult r = collect(g_dirty_ram_insns_run - insns0);
        ASSERT_TRUE(r.done);
        EXPECT_EQ(r.interp_insns, 0u) << "the code stays valid and native";
        EXPECT_EQ(r.out[0], 610u);
        EXPECT_EQ(out_page_modified(), k.modified);
        // Taken after the run, so it contains the finished output words.
        if (!k.reference_is_the_result) result = snapshot();
    }
}

TEST_F(GeneratedNative, modified_code_is_refused_by_the_dispatch_unit) {
    boot(false);
    ref = exe.text;
    dirty_ram_register_text_image(exe.load & 0x1FFFFFFFu, ref.data(), (uint32_t)ref.size());
    // Rewrite one word of the entry function through the bus (a guest store).
    const uint32_t a = 0x80010020u;
    const uint32_t w = interp_peek(a);
    cpu.write_word(a, w);  // same value: still valid
    EXPECT_EQ(psx_game_text_native_ok(0x80010000u), 1);
    // Flipping a single bit is enough to make the word differ from the reference.
    cpu.write_word(a, w ^ 1u);
    // The changed word is 0x20 bytes into the function, yet the entry address is refused: validity
    // covers the body, not just the first instruction.
    EXPECT_EQ(psx_game_text_native_ok(0x80010000u), 0);
    // Zero means nothing was run and the caller has to execute the address another way.
    EXPECT_EQ(psx_dispatch_game_compiled(&cpu, 0x80010000u), 0);
}

TEST_F(GeneratedNative, fall_through_calls_the_next_function_directly_while_its_code_is_valid) {
    run_native();
    const uint32_t a = interp_peek(kOut + 14 * 4), b = interp_peek(kOut + 15 * 4);
    // The first function is one instruction long and has no return of its own; execution simply
    // continues at b.
    ASSERT_EQ(b, a + 4);
    cpu.gpr[4] = 5;
    cpu.gpr[31] = 0x80012340u;
    cpu.pc = 0;
    ASSERT_EQ(psx_dispatch_game_compiled(&cpu, a), 1);
    EXPECT_EQ(cpu.gpr[2], 106u) << "the next function ran inside the same native call";
    EXPECT_EQ(cpu.pc, 0x80012340u) << "its return names ra";
}

TEST_F(GeneratedNative, fall_through_into_modified_code_returns_with_pc_at_the_next_function) {
    run_native();
    const uint32_t a = interp_peek(kOut + 14 * 4), b = interp_peek(kOut + 15 * 4);
    const uint32_t slot = interp_peek(b + 4);  // addiu v0, a0, 1
    // Keeps opcode and registers and replaces the 16-bit immediate 1 by 2.
    cpu.write_word(b + 4, (slot & 0xFFFF0000u) | 2u);
    EXPECT_EQ(psx_game_text_native_ok(b), 0);
    // Cleared to tell the outcomes apart: the old translation would leave 106 here and the changed
    // instruction 107, while 0 shows that neither ran.
    cpu.gpr[2] = 0;
    cpu.gpr[4] = 5;
    cpu.gpr[31] = 0x80012340u;
    cpu.pc = 0;
    ASSERT_EQ(psx_dispatch_game_compiled(&cpu, a), 1);
    EXPECT_EQ(cpu.pc, b) << "handed back to the dispatcher";
    EXPECT_EQ(cpu.gpr[4], 105u) << "the first function's own instruction ran";
    EXPECT_EQ(cpu.gpr[2], 0u) << "the modified function did not run natively";
}

TEST_F(GeneratedNative, interrupt_at_a_block_end_resumes_the_native_function_there) {
    // Does not use boot(): the test BIOS has to run its reset first, so that exception vectors and
    // interrupt masks exist before the program is loaded.
    interp_boot(&cpu, false);
    g_test_bios_cfg.loop_limit = 1;
    psx_dispatch(&cpu, 0xBFC00000u);  // the test BIOS reset: vectors, I_MASK, SR IEc|IM2
    // 0x401 is bit 0 (IEc) plus bit 10 (IM2). With either one clear the timer interrupt would not
    // be taken.
    ASSERT_EQ(cpu.cop0[PSX_CPU_SR] & 0x401u, 0x401u);
    std::string err;
    ASSERT_TRUE(interp_load_exe("gen_basic", exe, err)) << err;
    interp_install(&cpu, exe);
    cpu.gpr[29] = KARVO_GUEST_STACK_TOP;
    // The reset code has already run on this cpu, so ra is cleared to give the program an empty
    // continuation.
    cpu.gpr[31] = 0;
    ref = exe.text;
    dirty_ram_register_text_image(exe.load & 0x1FFFFFFFu, ref.data(), (uint32_t)ref.size());
    // Root counter 0: one interrupt 3,000 cycles from now, in the middle of the program.
    cpu.write_word(0x1F801108u, 3000);
    // The target is written first, because writing the mode register restarts the counter. Bit 3
    // resets the counter at the target, bit 4 raises the interrupt there, and with bit 6 clear it
    // fires once.
    cpu.write_word(0x1F801104u, 0x0018u);
    const uint32_t entries0 = g_test_bios_log.handler_entries;
    const uint64_t insns0 = g_dirty_ram_insns_run;
    psx_dispatch(&cpu, exe.entry);
    const RunResult r = collect(g_dirty_ram_insns_run - insns0);
    ASSERT_EQ(g_test_bios_log.handler_entries - entries0, 1u);
    // entries0 was the log length before the run, so it is also the index of the first new entry.
    const uint32_t epc = g_test_bios_log.handler_epc[entries0];
    EXPECT_EQ(epc & 0xFFFFF000u, 0x80010000u) << std::hex << epc << ": taken inside the program's text";
    EXPECT_EQ(psx_game_is_function_entry(epc), 1) << "every block start has a row";
    EXPECT_EQ(r.interp_insns, 0u) << "resumed natively through the resume row";
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.out[0], 610u);
    EXPECT_EQ(r.out[12], 106u);
}

// Counterpart of the overflow test: the request selects an addition that fits, and its sum arrives
// in output word 29.
TEST_F(GeneratedNative, add_without_overflow_does_not_trap) {
    boot(false);
    interp_poke(kOut + 30 * 4, 0x0F11u);
    ref = exe.text;
    dirty_ram_register_text_image(exe.load & 0x1FFFFFFFu, ref.data(), (uint32_t)ref.size());
    psx_dispatch(&cpu, exe.entry);
    EXPECT_EQ(interp_peek(kOut + 29 * 4), 0x2000u);
}

// Runs that end the process. EXPECT_EXIT executes them in a child process, so nothing they change
// in memory reaches the test; the exit code and the crash file on disk are what can be checked.
class GeneratedNativeDeath : public GeneratedNative {
protected:
    // The crash file has a relative name, so parent and child need the same working directory.
    void SetUp() override { ASSERT_EQ(chdir(test_work_dir().c_str()), 0); }
    // Returns if the program does not trap, and EXPECT_EXIT then reports a failure because the
    // statement did not exit.
    void run_with_trap(uint32_t trap) {
        boot(false);
        interp_poke(kRequest, trap);
        ref = exe.text;
        dirty_ram_register_text_image(exe.load & 0x1FFFFFFFu, ref.data(), (uint32_t)ref.size());
        psx_dispatch(&cpu, exe.entry);
    }
    void interpret_with_trap(uint32_t trap) {
        // Stored in the fixture because run_interp() boots by itself, and that boot would not see
        // an earlier poke.
        request = trap;
        run_interp();
    }
    // Gives an empty string when the file does not exist.
    static std::string crash_text() {
        std::ifstream f("psx_crash.txt");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

TEST_F(GeneratedNativeDeath, break_reports_its_code_and_pc) {
    EXPECT_EXIT(run_with_trap(0xB4EAu), ::testing::ExitedWithCode(1), "");
    // regex_match has to cover the whole text, so extra lines fail too. The low four digits of the
    // PC stay open because they depend on code placement.
    EXPECT_TRUE(std::regex_match(crash_text(), std::regex("BREAK @ PC=0x8001[0-9A-F]{4}, code=0x01234\n")))
        << crash_text();
}

// (The RAM interpreter runs ADD as ADDU, so only BREAK is compared.)
TEST_F(GeneratedNativeDeath, break_reports_what_the_interpreter_reports) {
    std::remove("psx_crash.txt");
    EXPECT_EXIT(run_with_trap(0xB4EAu), ::testing::ExitedWithCode(1), "");
    const std::string native = crash_text();
    // Removed again between the runs; otherwise a second run that wrote nothing would leave the
    // native report to be compared with itself.
    std::remove("psx_crash.txt");
    EXPECT_EXIT(interpret_with_trap(0xB4EAu), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(native, crash_text());
    EXPECT_FALSE(native.empty());
}

TEST_F(GeneratedNativeDeath, add_overflow_traps_at_the_instruction) {
    EXPECT_EXIT(run_with_trap(0x0F10u), ::testing::ExitedWithCode(1), "");
    EXPECT_TRUE(std::regex_match(crash_text(), std::regex("OVERFLOW @ PC=0x8001[0-9A-F]{4}\n"))) << crash_text();
}

}  // namespace

#else
// Keeps a visible entry in the test list when the generated program is not built in; the DISABLED_
// prefix stops gtest from running it.
TEST(GeneratedNative, DISABLED_needs_the_generated_unit) {}
#endif
