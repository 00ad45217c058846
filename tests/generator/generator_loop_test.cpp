// The RAM interpreter's guest test programs, each translated with its own
// dispatch table (karvo_gen_<p>_table, kernel naming), run through the shared
// dispatcher against the interpreter from the same start state: registers,
// all of RAM and guest time must agree, with and without the instruction
// cache. interp_loop is the benchmark's CPU-bound loop (sieve, multiply,
// divide); interp_smc calls code it writes into its data; interp_kdelay
// copies a routine into kernel RAM; interp_cop0 runs the COP0 encodings that
// do nothing, which the generated code must run as no-ops too. Code outside
// the program's text (data, kernel RAM) is interpreted in both runs. (interp_exc is left out: the
// interpreter delivers address errors to the guest, while generated code
// ends the run at the first misaligned access.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "guest/interp_loop/interp_loop.h"
#include "guest/support/karvo_guest.h"
#include "include/psx_cycles_inline.h"
#include "include/psx_runtime.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/psx_bios_backend.h"
#include "support/interp_harness.h"
#include "support/machine_capture.h"
#include "support/test_bios.h"

#if defined(KARVO_HAVE_KARVO_GEN_LOOP_TABLE) && defined(KARVO_HAVE_KARVO_GEN_SMC_TABLE) && \
    defined(KARVO_HAVE_KARVO_GEN_KDELAY_TABLE) && defined(KARVO_HAVE_KARVO_GEN_COP0_TABLE)

#define KG_TABLE(p)                                                          \
    extern "C" const PsxDispatchRow karvo_gen_##p##_table_dispatch_table[]; \
    extern "C" const uint32_t karvo_gen_##p##_table_dispatch_count;
KG_TABLE(loop)
KG_TABLE(smc)
KG_TABLE(kdelay)
KG_TABLE(cop0)

namespace {

struct Program {
    const char* name;
    const PsxDispatchRow* table;
    const uint32_t* count;
    bool all_native;  // every instruction lies in the translated text
};

const Program kPrograms[] = {
    {"interp_loop", karvo_gen_loop_table_dispatch_table, &karvo_gen_loop_table_dispatch_count, true},
    {"interp_smc", karvo_gen_smc_table_dispatch_table, &karvo_gen_smc_table_dispatch_count, false},
    {"interp_kdelay", karvo_gen_kdelay_table_dispatch_table, &karvo_gen_kdelay_table_dispatch_count, false},
    {"interp_cop0", karvo_gen_cop0_table_dispatch_table, &karvo_gen_cop0_table_dispatch_count, true},
};

struct GuestResult {
    uint32_t gpr[32];
    uint32_t hi, lo;
    std::vector<uint8_t> ram;
    uint64_t cycles;
    uint64_t interp_insns;
    bool done;
    uint32_t exit_code;
};

class GeneratedGuest : public ::testing::TestWithParam<std::tuple<int, bool>> {
protected:
    CPUState cpu{};
    const Program& prog() const { return kPrograms[std::get<0>(GetParam())]; }
    void TearDown() override { test_machine_release(); }

    void boot() {
        interp_boot(&cpu, std::get<1>(GetParam()));
        GuestExe exe;
        std::string err;
        ASSERT_TRUE(interp_load_exe(prog().name, exe, err)) << err;
        interp_install(&cpu, exe);
        cpu.gpr[31] = 0;  // main's return through the loader's ra ends the chain
    }
    GuestResult collect(uint64_t insns0) {
        GuestResult r{};
        machine_capture::capture(cpu, insns0, r);
        r.done = interp_peek(KARVO_GUEST_LOAD_ADDRESS + KARVO_GUEST_DONE_OFFSET) == KARVO_GUEST_DONE_MAGIC;
        r.exit_code = interp_peek(KARVO_GUEST_LOAD_ADDRESS + KARVO_GUEST_EXIT_CODE_OFFSET);
        return r;
    }
    GuestResult run_native() {
        boot();
        const PsxBiosDispatcher d = {prog().table, *prog().count, nullptr, 0, 0};
        const uint64_t i0 = g_dirty_ram_insns_run;
        psx_bios_dispatch_run(&d, &cpu, cpu.pc, 0);
        return collect(i0);
    }
    GuestResult run_interp() {
        boot();
        const uint64_t i0 = g_dirty_ram_insns_run;
        const GuestRun g = interp_run(&cpu, 100000);
        EXPECT_FALSE(g.refused) << std::hex << g.refused_pc;
        return collect(i0);
    }
};

TEST_P(GeneratedGuest, native_run_equals_interpreter_run) {
    const GuestResult n = run_native();
    const GuestResult i = run_interp();
    ASSERT_TRUE(n.done);
    ASSERT_TRUE(i.done);
    if (prog().all_native) {
        EXPECT_EQ(n.interp_insns, 0u) << "the whole program ran as native code";
    }
    EXPECT_LT(n.interp_insns, i.interp_insns) << "the program's text ran as native code";
    EXPECT_GT(i.interp_insns, 20u) << "the reference run really interpreted";
    EXPECT_EQ(n.exit_code, i.exit_code);
    machine_capture::expect_same(n, i);
}

TEST(GeneratedGuestLoop, result_matches_the_host_compiled_loop) {
    CPUState cpu{};
    interp_boot(&cpu, false);
    GuestExe exe;
    std::string err;
    ASSERT_TRUE(interp_load_exe("interp_loop", exe, err)) << err;
    interp_install(&cpu, exe);
    cpu.gpr[31] = 0;
    const PsxBiosDispatcher d = {karvo_gen_loop_table_dispatch_table, karvo_gen_loop_table_dispatch_count,
                                 nullptr, 0, 0};
    psx_bios_dispatch_run(&d, &cpu, cpu.pc, 0);
    EXPECT_EQ(interp_peek(KARVO_GUEST_LOAD_ADDRESS + KARVO_GUEST_EXIT_CODE_OFFSET),
              interp_loop_checksum(INTERP_LOOP_ROUNDS));
    test_machine_release();
}

std::string name_of(const ::testing::TestParamInfo<std::tuple<int, bool>>& p) {
    return std::string(kPrograms[std::get<0>(p.param)].name + 7) + (std::get<1>(p.param) ? "_icache" : "");
}

INSTANTIATE_TEST_SUITE_P(Programs, GeneratedGuest,
                         ::testing::Combine(::testing::Range(0, (int)(sizeof kPrograms / sizeof kPrograms[0])),
                                            ::testing::Bool()),
                         name_of);

}  // namespace

#else
TEST(GeneratedGuest, DISABLED_needs_the_generated_units) {}
#endif
