// Kernel-RAM code translated with BIOS naming (karvo_gen_kdelay, from a
// hand-assembled EXE at 0x80001000): there a load's value lands one
// instruction late, as in the interpreter. Run natively through the shared
// dispatcher with the unit's table and compared with the interpreter.
#include <gtest/gtest.h>

#include <string>

#include "include/psx_cycles_inline.h"
#include "include/psx_runtime.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/psx_bios_backend.h"
#include "support/interp_harness.h"
#include "support/test_bios.h"

#ifdef KARVO_HAVE_KARVO_GEN_KDELAY

// Runs one guest program as native code and in the interpreter, and checks the output words,
// registers and cycle count it leaves. Both paths go through boot, which sets up the machine and
// the same register values again, so the two runs can share the fixture's cpu. Each path notes the
// interpreter's instruction counter after boot, and collect turns it into a difference for that
// run alone. One test pins the results to fixed values, the other compares the two paths.
extern "C" const PsxDispatchRow karvo_gen_kdelay_dispatch_table[];
extern "C" const uint32_t karvo_gen_kdelay_dispatch_count;

namespace {

constexpr uint32_t kEntry = 0x80001000u, kData = 0x80001100u, kOut = 0x80180000u;

// Holds copies, so the first run's results survive the boot of the second.
struct KRun {
    uint32_t out[8];
    uint32_t gpr[32];
    uint64_t cycles;
    uint64_t interp_insns;
};

class GeneratedKernelCode : public ::testing::Test {
protected:
    CPUState cpu{};
    void TearDown() override { test_machine_release(); }

    void boot() {
        interp_boot(&cpu, false);
        GuestExe exe;
        std::string err;
        ASSERT_TRUE(interp_load_exe("gen_kdelay", exe, err)) << err;
        interp_install(&cpu, exe);
        cpu.gpr[4] = kData;
        cpu.gpr[5] = kOut;
        // These seeds are the old values a delayed load must still show: 0x1111 is expected in
        // out[0] and 0x7777 in out[2].
        cpu.gpr[8] = 0x1111u;
        cpu.gpr[11] = 0x7777u;
        cpu.gpr[13] = 0xAAAAAAAAu;
        cpu.gpr[14] = 1;
        // A return through register 31 then leads to address 0, which ends the loop in run_interp.
        cpu.gpr[31] = 0;
        cpu.pc = 0;
    }
    KRun collect(uint64_t insns0) {
        KRun r{};
        for (int i = 0; i < 8; ++i) r.out[i] = interp_peek(kOut + 4 * i);
        for (int i = 0; i < 32; ++i) r.gpr[i] = cpu.gpr[i];
        // Flushed before the clock is read, so that batched cycles are part of the total.
        psx_cyc_batch_flush();
        r.cycles = interp_now();
        r.interp_insns = g_dirty_ram_insns_run - insns0;
        return r;
    }
    KRun run_native() {
        boot();
        const PsxBiosDispatcher d = {karvo_gen_kdelay_dispatch_table, karvo_gen_kdelay_dispatch_count, nullptr, 0,
                                     0};
        const uint64_t i0 = g_dirty_ram_insns_run;
        psx_bios_dispatch_run(&d, &cpu, kEntry, 0);
        return collect(i0);
    }
    // Each dispatch leaves the next address in cpu.pc. The loop stops at address 0, at a refused
    // dispatch or after 100 dispatches, so a program that never returns cannot hang the test.
    KRun run_interp() {
        boot();
        const uint64_t i0 = g_dirty_ram_insns_run;
        uint32_t pc = kEntry;
        for (int n = 0; n < 100 && pc; ++n) {
            if (!dirty_ram_dispatch(&cpu, pc, 0)) break;
            pc = cpu.pc;
        }
        return collect(i0);
    }
};

TEST_F(GeneratedKernelCode, loads_land_one_instruction_late) {
    const KRun r = run_native();
    EXPECT_EQ(r.interp_insns, 0u) << "ran as native code";
    EXPECT_EQ(r.out[0], 0x1111u) << "the instruction after LW sees the old value";
    EXPECT_EQ(r.out[1], 0x2222u) << "the one after that sees the loaded value";
    EXPECT_EQ(r.out[2], 0x7777u) << "two loads of one register: the next instruction still sees the old value";
    EXPECT_EQ(r.out[7], 0x4444u) << "the second load wins";
    // The top byte AA is still that of the seed 0xAAAAAAAA in register 13; in out[3] it has become
    // 55.
    EXPECT_EQ(r.out[4], 0xAA443322u) << "LWL sees the LWR result at once; its own result lands late";
    EXPECT_EQ(r.out[3], 0x55443322u) << "the merged unaligned word";
    EXPECT_EQ(r.out[5], 0u) << "a branch reads the old value, its delay slot the loaded one";
    EXPECT_EQ(r.out[6], 0x55u) << "the old value (1) made the branch fall through";
    EXPECT_EQ(r.gpr[2], 0x6666u) << "a load in the return's delay slot is in place afterwards";
    EXPECT_EQ(cpu.pc, 0u);
}

TEST_F(GeneratedKernelCode, native_run_equals_interpreter_run) {
    const KRun n = run_native();
    const KRun i = run_interp();
    // Without this, a reference run that interpreted next to nothing could still agree with the
    // native one.
    EXPECT_GT(i.interp_insns, 20u);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(n.out[k], i.out[k]) << "out " << k;
    // Starts at 1 because register 0 is fixed at zero on MIPS.
    for (int k = 1; k < 32; ++k) EXPECT_EQ(n.gpr[k], i.gpr[k]) << "r" << k;
    EXPECT_EQ(n.cycles, i.cycles);
}

}  // namespace

#else
// GoogleTest reports a DISABLED_ test without running it, so a build lacking the generated unit
// still shows the gap.
TEST(GeneratedKernelCode, DISABLED_needs_the_generated_unit) {}
#endif
