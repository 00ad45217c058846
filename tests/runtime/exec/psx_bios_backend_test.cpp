// BIOS backend registry, activation, the dispatch entries and the shared
// dispatcher contract (stop addresses, call bails, vector stubs, resume rows).
#include <gtest/gtest.h>

#include "include/psx_runtime.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/exec/psx_bios_backend.h"
#include "support/test_bios.h"

namespace {

// ---- a small backend of its own for the stop and bail rules ----
uint32_t s_r_count, s_w_count;

void f_x(CPUState* c)  // 0x80005000: calls Y with a new frame and ra = the awaited address
{
    c->pc = 0;
    // The lowered sp (0x801FFEF0 in the test) distinguishes the first arrival at 0x80005200 from
    // the awaited return, which must carry the entry sp 0x801FFF00.
    c->gpr[29] -= 16;
    c->gpr[31] = 0x80005200u;
    c->pc = 0x80005100u;
}
void f_y(CPUState* c)  // 0x80005100
{
    c->pc = 0;
    c->gpr[2] = 42;
    c->pc = c->gpr[31];
}
void f_r(CPUState* c)  // 0x80005200: the awaited address, reached first from the inner frame
{
    c->pc = 0;
    s_r_count++;
    // Gives back the 16 bytes f_x took, so the next arrival at 0x80005200 has the entry sp and
    // ends the run instead of entering this function again.
    c->gpr[29] += 16;
    c->pc = 0x80005200u;
}
void f_a(CPUState* c)  // 0x80006000: host-nested call of B, which returns elsewhere
{
    c->pc = 0;
    c->gpr[31] = 0x80006010u;
    psx_dispatch_call(c, 0x80006100u, 0x80006010u);
    // A pending bail has to leave at once. Going on would set pc to 0x80009999, for which k_rows
    // has no row.
    if (g_psx_call_bail) return;
    c->pc = 0x80009999u;
}
void f_b(CPUState* c)  // 0x80006100: returns without a successor to 0x80006300
{
    // With pc left at 0 the dispatcher goes by ra. Here ra is 0x80006300 while the caller waits
    // for 0x80006010, and that difference starts the bail.
    c->pc = 0;
    c->gpr[31] = 0x80006300u;
}
void f_w(CPUState* c)  // 0x80006300
{
    c->pc = 0;
    s_w_count++;
    c->gpr[31] = 0x80008000u;
    c->pc = 0x80008000u;
}
void f_a2(CPUState* c)  // 0x80007000: middle level waits for 0x80007010
{
    c->pc = 0;
    // No bail check follows this call, because the bail raised below targets 0x80007010, the
    // address awaited right here. It ends at this level and the next line runs as after a normal
    // return.
    psx_dispatch_call(c, 0x80007100u, 0x80007010u);
    c->pc = 0x80008000u;  // the middle level returned normally: done
}
void f_b2(CPUState* c)  // 0x80007100: inner level waits for 0x80007110
{
    c->pc = 0;
    psx_dispatch_call(c, 0x80007200u, 0x80007110u);
    // The bail is for 0x80007010, not for the 0x80007110 awaited here, so this level only hands it
    // up.
    if (g_psx_call_bail) return;
    c->pc = 0x80007110u;
}
void f_c2(CPUState* c)  // 0x80007200: returns straight to the middle level's address
{
    c->pc = 0;
    c->gpr[31] = 0x80007010u;
}

// Keys are physical addresses: a call to 0x80005000 is found under 0x5000.
const PsxDispatchRow k_rows[] = {
    {0x5000, f_x}, {0x5100, f_y},  {0x5200, f_r},  {0x6000, f_a},  {0x6100, f_b},
    {0x6300, f_w}, {0x7000, f_a2}, {0x7100, f_b2}, {0x7200, f_c2},
};
const PsxBiosDispatcher k_disp = {k_rows, sizeof k_rows / sizeof k_rows[0], nullptr, 0, 0};
// Plain dispatch awaits no return and passes 0 as the stop address, whereas d_call passes the
// caller's return address.
void d_dispatch(CPUState* c, uint32_t pc) {
    psx_bios_dispatch_run(&k_disp, c, pc, 0);
}
void d_call(CPUState* c, uint32_t pc, uint32_t ret) {
    psx_bios_dispatch_run(&k_disp, c, pc, ret);
}
const PsxBiosImage k_img = {0, 0, 0, 0, 0, 0x80000, 0, 0, "", "RULES", 0};
const PsxBiosBackend k_rules = {&k_img, d_dispatch, d_call, nullptr, 0, nullptr, 0};

// Boots with the test BIOS active. Tests that need the handlers above switch to k_rules, the
// others dispatch into the test BIOS rows.
class Dispatch : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        test_machine_boot(&cpu);
        // The counters are globals and would otherwise carry over from the test before.
        s_r_count = s_w_count = 0;
    }
    void TearDown() override { test_machine_release(); }
};

// The stop address alone does not end a call, sp must match too. f_x lowers sp and goes to f_y,
// which jumps to 0x80005200 with sp 16 too low, so f_r runs once. f_r restores sp and names the
// same address again, and now the call returns.
TEST_F(Dispatch, awaited_address_reached_from_another_frame_keeps_running) {
    psx_bios_activate(&k_rules);
    cpu.gpr[29] = 0x801FFF00u;
    psx_dispatch_call(&cpu, 0x80005000u, 0x80005200u);
    EXPECT_EQ(s_r_count, 1u);  // the inner arrival ran it, the outer one returned
    EXPECT_EQ(cpu.gpr[2], 42u);
    EXPECT_EQ(cpu.gpr[29], 0x801FFF00u);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(Dispatch, scratchpad_stack_switch_counts_as_the_awaited_return_when_ra_matches) {
    psx_bios_activate(&k_rules);
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = 0x80005200u;
    // Y returns to ra = stop with sp on the scratchpad.
    cpu.gpr[29] = 0x1F8003F0u;
    psx_dispatch_call(&cpu, 0x80005100u, 0x80005200u);
    EXPECT_EQ(s_r_count, 0u);  // sp equals the entry sp: awaited at once
    cpu.gpr[29] = 0x801FFF00u;
    // now switch stacks inside: entry on RAM, return on the scratchpad
    static const PsxDispatchRow rows2[] = {
        {0x5100,
         [](CPUState* c) {
             c->pc = 0;
             // Entry sp was 0x801FFF00, so the sp comparison fails on return. The stop is still
             // accepted because ra equals it and sp has moved to the scratchpad; otherwise f_r
             // would run and raise s_r_count.
             c->gpr[29] = 0x1F800200u;
             c->pc = c->gpr[31];
         }},
        {0x5200, f_r},
    };
    static const PsxBiosDispatcher d2 = {rows2, 2, nullptr, 0, 0};
    psx_bios_dispatch_run(&d2, &cpu, 0x80005100u, 0x80005200u);
    EXPECT_EQ(s_r_count, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

// f_a waits for 0x80006010 but f_b returns to 0x80006300, which no level awaits. The nested call
// raises the bail, f_a returns early, and the outermost level continues at 0x80006300 itself. f_w
// then reaches the awaited 0x80008000. That counts as one flattened bail and none resolved.
TEST_F(Dispatch, return_to_the_callers_caller_unwinds_nested_levels_and_outermost_absorbs) {
    psx_bios_activate(&k_rules);
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = 0x80008000u;
    psx_dispatch_call(&cpu, 0x80006000u, 0x80008000u);
    EXPECT_EQ(s_w_count, 1u);
    EXPECT_EQ(g_psx_bail_first, 1u);
    EXPECT_EQ(g_psx_bail_flattened, 1u);
    EXPECT_EQ(g_psx_bail_resolved, 0u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

// Three levels wait for 0x80008000, 0x80007010 and 0x80007110. f_c2 returns to 0x80007010, so the
// innermost level bails, f_b2 passes it on, and the call made by f_a2 resolves it before the
// outermost level is involved.
TEST_F(Dispatch, bail_is_resolved_by_the_level_that_waits_for_the_address) {
    psx_bios_activate(&k_rules);
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = 0x80008000u;
    psx_dispatch_call(&cpu, 0x80007000u, 0x80008000u);
    EXPECT_EQ(g_psx_bail_first, 1u);
    EXPECT_EQ(g_psx_bail_resolved, 1u);
    EXPECT_EQ(g_psx_bail_flattened, 0u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(Dispatch, kernel_call_vector_stubs_are_emulated_in_place) {
    psx_dispatch(&cpu, 0xBFC00000u);  // writes the A0/B0/C0 stubs
    // The three vectors are reached through different segments (KUSEG, KSEG0, KSEG1), so the stub
    // check has to work on the physical address. The t0 column is the jump target that the stub
    // leaves in register 8.
    struct Case {
        uint32_t vec, t0, v0;
    } cases[] = {{0xA0, 0x80001100u, 7u + 8u + 0x3Fu},
                 {0x800000B0u, 0x00001180u, 0xB0B0u},
                 {0xA00000C0u, 0x800011C0u, 0xC0C0u}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.vec);
        cpu.gpr[4] = 7;
        cpu.gpr[5] = 8;
        // Register 9 (t1) carries the function number. The A0 target adds it to both arguments: 7
        // + 8 + 0x3F = 0x4E.
        cpu.gpr[9] = 0x3F;
        cpu.gpr[31] = 0x80009990u;
        uint64_t c0 = psx_get_cycle_count();
        // The hit counter runs on across cases, so only its difference is meaningful.
        uint64_t hits = g_dispatch_static_hits;
        psx_dispatch_call(&cpu, k.vec, 0x80009990u);
        EXPECT_EQ(cpu.gpr[8], k.t0);
        EXPECT_EQ(cpu.gpr[2], k.v0);
        EXPECT_GE(psx_get_cycle_count() - c0, 4u);    // the stub's four instructions
        EXPECT_EQ(g_dispatch_static_hits, hits + 1);  // only the target ran from the table
    }
}

TEST_F(Dispatch, call_returns_through_the_continuation_row) {
    cpu.gpr[4] = 5;
    cpu.gpr[31] = 0x80009990u;
    psx_dispatch_call(&cpu, 0xBFC00100u, 0x80009990u);
    EXPECT_EQ(g_test_bios_log.caller_resumed, 1u);
    EXPECT_EQ(cpu.gpr[2], 6u);
    EXPECT_EQ(cpu.gpr[3], 12u);
    // The last function recorded is the continuation, by its physical address, 8 bytes after the
    // called entry 0x1FC00100.
    EXPECT_EQ(g_debug_current_func_addr, 0x1FC00108u);
}

// Both entries must return without touching the CPU, which the odd pc value 0x1234 makes visible.
TEST_F(Dispatch, no_active_backend_runs_nothing) {
    psx_bios_reset_for_tests();
    cpu.pc = 0x1234;
    psx_dispatch(&cpu, 0xBFC00000u);
    psx_dispatch_call(&cpu, 0xBFC00000u, 0x80000000u);
    EXPECT_EQ(cpu.pc, 0x1234u);
    EXPECT_EQ(g_test_bios_log.loop_blocks, 0u);
}

// Shell addresses in RAM map to their ROM source, kernel addresses in ROM to their RAM copy, and
// the rest stay as they are. For example 0x43D43 - 0x30000 + 0x1FC0A500 = 0x1FC1E243. Both ranges
// exclude their end, so 0x43D44 and 0x1FC22B74 map to themselves.
TEST_F(Dispatch, builtin_table_key_maps_shell_and_kernel_copies) {
    struct Case {
        uint32_t phys, key;
    } cases[] = {
        {0x00030000u, 0x1FC0A500u}, {0x00043D43u, 0x1FC1E243u}, {0x00043D44u, 0x00043D44u},
        {0x00230000u, 0x1FC0A500u},  // a RAM mirror of the shell copy
        {0x1FC1E4D4u, 0x00000500u}, {0x1FC22B73u, 0x00004B9Fu}, {0x1FC22B74u, 0x1FC22B74u},
        {0x1FC00000u, 0x1FC00000u}, {0x0002FFFCu, 0x0002FFFCu},
    };
    for (const Case& k : cases) EXPECT_EQ(psx_bios_openbios_table_key(k.phys), k.key) << std::hex << k.phys;
}

// ---- registry ----
const PsxBiosImage k_builtin_img = {0, 0, 0, 0, 0, 0x80000, 0, 0, "", "OPENBIOS", 1};
const PsxBiosImage k_user_img = {0, 0, 0, 0, 0, 0x80000, 0, 0, "", "USER", 0};
const PsxBiosBackend k_builtin = {&k_builtin_img, nullptr, nullptr, nullptr, 0, nullptr, 0};
const PsxBiosBackend k_no_image = {nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0};
// Static storage, since the registry hands back the registered pointers themselves. Entries are
// told apart by address, so seven backends sharing one image still take seven places.
PsxBiosBackend k_users[8];

TEST(BiosRegistry, register_refuses_null_imageless_and_full_and_keeps_one_copy) {
    psx_bios_reset_for_tests();
    EXPECT_EQ(psx_bios_register(nullptr), 0);
    EXPECT_EQ(psx_bios_register(&k_no_image), 0);
    EXPECT_EQ(psx_bios_register(&k_builtin), 1);
    // Registering the same backend again reports success but adds no entry.
    EXPECT_EQ(psx_bios_register(&k_builtin), 1);
    EXPECT_EQ(psx_bios_registry_count, 1u);
    EXPECT_EQ(psx_bios_bundled(), &k_builtin);
    EXPECT_EQ(psx_bios_has_selectable(), 0);
    for (int i = 0; i < 7; ++i) {
        k_users[i] = PsxBiosBackend{&k_user_img, nullptr, nullptr, nullptr, 0, nullptr, 0};
        EXPECT_EQ(psx_bios_register(&k_users[i]), 1);
    }
    EXPECT_EQ(psx_bios_has_selectable(), 1);
    // The builtin and seven users already fill the eight places, so this one is refused and the
    // count stays at 8.
    k_users[7] = PsxBiosBackend{&k_user_img, nullptr, nullptr, nullptr, 0, nullptr, 0};
    EXPECT_EQ(psx_bios_register(&k_users[7]), 0);
    EXPECT_EQ(psx_bios_registry_count, 8u);
    psx_bios_reset_for_tests();
}

TEST(BiosRegistry, activation_publishes_the_image_and_tables_and_refuses_bad_backends) {
    psx_bios_reset_for_tests();
    static const PsxKernelPatchRange ranges[] = {{0x27B4, 0x27E4}, {0x281C, 0x282C}, {0x357C, 0x358C}};
    static const PsxKernelBody bodies[] = {{0x500, 0x500, 0x540}};
    static const PsxBiosImage img = {0x500,  0x4BA0, 0x1E4D4, 0x30000,    0, 0x80000,
                                     0x1234, 0x5678, "ab",    "OPENBIOS", 1};
    static const PsxBiosBackend b = {&img, nullptr, nullptr, bodies, 1, ranges, 3};
    EXPECT_EQ(psx_bios_activate(nullptr), 0);
    EXPECT_EQ(psx_bios_active, nullptr);
    EXPECT_EQ(psx_bios_activate(&b), 1);
    // A refused activation must leave the previous backend in force, as the next check shows.
    EXPECT_EQ(psx_bios_activate(&k_no_image), 0);
    EXPECT_EQ(psx_bios_active, &b);
    EXPECT_EQ(psx_bios_image.shell_entry, 0x30000u);
    EXPECT_EQ(psx_bios_image.crc32, 0x1234u);
    EXPECT_NE(&psx_bios_image, &img);  // a copy
    EXPECT_EQ(psx_bios_kernel_patch_range_count, 3u);
    // Unlike the image, the patch ranges are published by pointer, so a backend's table has to
    // outlive its activation.
    EXPECT_EQ(psx_bios_kernel_patch_ranges, ranges);
    EXPECT_EQ(psx_bios_kernel_body_count, 1u);
    psx_bios_reset_for_tests();
}

}  // namespace
