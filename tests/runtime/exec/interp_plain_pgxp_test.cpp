// The dispatcher's plain path while precision geometry watches (its hooks
// called from the plain instructions) against the full instruction path
// (forced through the fake widescreen services): every guest program must
// leave the same machine and the same shadow, register for register and
// memory word for memory word, with CPU mode on and off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "include/psx_runtime.h"
#include "interp_fake_ws.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/gpu/pgxp.h"
#include "support/interp_harness.h"
#include "support/pgxp_shadow.h"
#include "support/test_bios.h"

namespace {

using pgxp_shadow::Shadow;
using pgxp_shadow::shadow;

// Everything one run leaves behind, copied out by value so that it outlives the globals, which the
// next run overwrites. Two of these are compared field by field.
struct Outcome {
    GuestRun run;
    uint64_t insns = 0, now = 0, stores = 0;
    CPUState cpu{};
    std::vector<uint8_t> ram;
    std::vector<Shadow> regs, gte, mem;
    std::vector<double> scalars;
    std::vector<PGXPStoreTrace> traces;
    int precise_words = 0;  // current memory words with a valid half
};

// Boots the machine, runs one guest program with the geometry shadow on, and captures the result
// before teardown. full_path alone selects the dispatcher's path; all other setup is identical, so
// any difference between two outcomes with the same name and cpu_mode comes from the path.
Outcome run_program(const char* name, bool full_path, bool cpu_mode) {
    Outcome o;
    CPUState cpu{};
    interp_boot(&cpu);
    fake_ws_reset();
    fake_ws_force_live(full_path);
    pgxp_set_enabled(1);
    pgxp_set_cpu_mode(cpu_mode);
    // The shadow is global and survives between runs, so entries from the previous program must
    // stop being current before this one starts.
    pgxp_invalidate_all();
    // With the hooks not live, the comparison would say nothing about them.
    EXPECT_TRUE(psx_pgxp_interp_hooks_live());
    GuestExe exe;
    std::string err;
    EXPECT_TRUE(interp_load_exe(name, exe, err)) << err;
    if (exe.text.empty()) return o;
    interp_install(&cpu, exe);
    void* ring = nullptr;
    uint32_t capacity = 0;
    // The store sequence and the instruction counter below run on across programs, so both are
    // sampled here and reported as differences.
    const uint64_t seq0 = pgxp_store_ring(&ring, &capacity);
    const uint64_t insns0 = g_dirty_ram_insns_run;
    o.run = interp_run(&cpu);
    o.insns = g_dirty_ram_insns_run - insns0;
    o.now = interp_now();
    o.cpu = cpu;
    o.ram.assign(g_psx_ram, g_psx_ram + g_psx_ram_size);
    pgxp_shadow::collect_registers(o.regs, o.scalars, o.gte);
    // Index i of mem is the RAM word at byte offset i * 4 until RAM ends; the 256 scratchpad words
    // follow. A failure message's word index decodes the same way.
    for (uint32_t a = 0; a < g_psx_ram_size; a += 4) {
        o.mem.push_back(shadow(0, 0x80000000u + a));
        // One valid half is enough, but the entry must also be current: a stale entry can still
        // carry valid flags. Scratchpad words are not counted.
        if (o.mem.back().cur && (o.mem.back().flags & (PGXP_X_VALID | PGXP_Y_VALID))) o.precise_words++;
    }
    for (uint32_t a = 0; a < 1024; a += 4) o.mem.push_back(shadow(0, 0x1F800000u + a));
    const uint64_t seq1 = pgxp_store_ring(&ring, &capacity);
    o.stores = seq1 - seq0;
    // Copies at most the last 4096 stores, oldest first. With seq0 = 100 and seq1 = 5100, s starts
    // at 1004. The mask maps a sequence number to its slot only if capacity is a power of two.
    if (ring && capacity)
        for (uint64_t s = seq1 - std::min<uint64_t>(seq1 - seq0, 4096); s < seq1; ++s)
            o.traces.push_back(static_cast<const PGXPStoreTrace*>(ring)[s & (capacity - 1)]);
    pgxp_set_cpu_mode(0);
    pgxp_set_enabled(0);
    fake_ws_reset();
    test_machine_release();
    return o;
}

// The parameters are the guest program's name and whether CPU mode is on.
class InterpPlainPgxp : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(InterpPlainPgxp, hooked_plain_path_leaves_machine_and_shadow_as_the_full_path) {
    const char* name = std::get<0>(GetParam());
    const bool cpu_mode = std::get<1>(GetParam());
    // Both runs share the same global machine, so they go one after the other, each from its own
    // boot.
    const Outcome full = run_program(name, true, cpu_mode);
    const Outcome plain = run_program(name, false, cpu_mode);
    // A run that did not finish stops the test here, since its state would be cut off at an
    // arbitrary point.
    ASSERT_TRUE(full.run.done) << name;
    ASSERT_TRUE(plain.run.done) << name;
    EXPECT_EQ(plain.run.exit_code, full.run.exit_code);
    EXPECT_EQ(plain.insns, full.insns);
    EXPECT_EQ(plain.now, full.now) << "guest time";
    EXPECT_EQ(plain.cpu.pc, full.cpu.pc);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(plain.cpu.gpr[i], full.cpu.gpr[i]) << "r" << i;
    EXPECT_EQ(plain.cpu.hi, full.cpu.hi);
    EXPECT_EQ(plain.cpu.lo, full.cpu.lo);
    // Compared as a bool so that a mismatch does not print the whole RAM contents.
    EXPECT_TRUE(plain.ram == full.ram) << "RAM";
    // regs and scalars are parallel: entry i of both belongs to the same register.
    for (size_t i = 0; i < full.regs.size(); ++i) {
        EXPECT_TRUE(plain.regs[i] == full.regs[i]) << "register shadow " << i;
        // Exact equality on doubles, with no tolerance: both paths must arrive at the identical
        // value.
        EXPECT_EQ(plain.scalars[i], full.scalars[i]) << "register scalar " << i;
    }
    for (size_t i = 0; i < full.gte.size(); ++i)
        EXPECT_TRUE(plain.gte[i] == full.gte[i]) << "GTE shadow " << i;
    size_t bad = 0;
    // bad counts every mismatch, but only the first five are reported by index. Eight differing
    // words give five messages, and the check below then shows 8.
    for (size_t i = 0; i < full.mem.size(); ++i)
        if (!(plain.mem[i] == full.mem[i]) && bad++ < 5) ADD_FAILURE() << "memory shadow word " << i;
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(plain.precise_words, full.precise_words);
    // This total covers all stores, including those beyond the 4096 whose traces are kept.
    EXPECT_EQ(plain.stores, full.stores) << "store traces";
    // Must be an ASSERT, because the loop indexes both vectors by the length of one.
    ASSERT_EQ(plain.traces.size(), full.traces.size());
    // (a stale source's flags are whatever an earlier run left)
    for (size_t i = 0; i < full.traces.size(); ++i) {
        const PGXPStoreTrace &p = plain.traces[i], &f = full.traces[i];
        // source_current must always match; source_flags count only when the full path's source
        // was current. The coordinates are compared exactly.
        EXPECT_TRUE(p.address == f.address && p.value == f.value && p.opcode == f.opcode &&
                    p.source_reg == f.source_reg && p.source_current == f.source_current &&
                    (!f.source_current || p.source_flags == f.source_flags) && p.slot_flags == f.slot_flags &&
                    p.x == f.x && p.y == f.y)
            << "store trace " << i << ": address " << std::hex << p.address << "/" << f.address << " value "
            << p.value << "/" << f.value << " op " << int(p.opcode) << "/" << int(f.opcode) << " reg "
            << int(p.source_reg) << "/" << int(f.source_reg) << " current " << int(p.source_current) << "/"
            << int(f.source_current) << " flags " << p.source_flags << "/" << f.source_flags << " slot "
            << p.slot_flags << "/" << f.slot_flags << " x " << p.x << "/" << f.x << " y " << p.y << "/"
            << f.y;
    }
}

// The loop moves pointers and values with precise halves through stores
// into memory: the shadow comparison is not between two empty shadows.
TEST(InterpPlainPgxpShadow, the_loop_leaves_precise_words_and_store_traces) {
    // Plain path with CPU mode on.
    const Outcome plain = run_program("interp_loop", false, true);
    ASSERT_TRUE(plain.run.done);
    EXPECT_GT(plain.precise_words, 0);
    EXPECT_GT(plain.stores, 0u);
}

// Five programs times two modes gives ten cases, each running its program twice.
INSTANTIATE_TEST_SUITE_P(Programs, InterpPlainPgxp,
                         ::testing::Combine(::testing::Values("interp_isa", "interp_loop", "interp_smc",
                                                              "interp_kdelay", "interp_exc"),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             // Test names must be unique, so the mode goes into the suffix:
                             // interp_loop and interp_loop_cpu_mode.
                             return std::string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_cpu_mode" : "");
                         });

}  // namespace
