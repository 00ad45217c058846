// BIOS high-level emulation: the plan, the hook's installation, the B0 event
// calls on a guest EvCB table, the one-time shell skip and the call ring.
#include <gtest/gtest.h>

#include "runtime/core/psx_cycles.h"
#include "runtime/exec/bios_hle.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/psx_bios_backend.h"
#include "support/interp_harness.h"
#include "support/test_bios.h"

namespace {

constexpr uint32_t kAnchor = 0x80005000u, kShell = 0x1FC06000u, kHandler = 0x80007000u;
constexpr uint32_t kTable = 0x80008000u;
uint32_t s_handler_calls;

// Stands in for guest code. It counts the call and returns by jumping to the address in register
// 31.
void f_handler(CPUState* c) {
    c->pc = 0;
    s_handler_calls++;
    c->pc = c->gpr[31];
}
// The table holds the handler's physical address, which is 0x80007000 without its segment bits.
const PsxDispatchRow kRows[] = {{0x00007000u, f_handler}};
const PsxBiosDispatcher kDisp = {kRows, 1, nullptr, 0, 0};
void d_run(CPUState* c, uint32_t pc) {
    psx_bios_dispatch_run(&kDisp, c, pc, 0);
}
void d_call(CPUState* c, uint32_t pc, uint32_t ra) {
    psx_bios_dispatch_run(&kDisp, c, pc, ra);
}
// This image has a shell entry and an anchor, so both the shell skip and call emulation can be
// used. The plain image below has 0 for both.
const PsxBiosImage kHleImage = {0, 0, 0, kShell, kAnchor, 0x80000, 0, 0, "", "HLETEST", 0};
const PsxBiosImage kPlainImage = {0, 0, 0, 0, 0, 0x80000, 0, 0, "", "PLAIN", 0};
const PsxBiosBackend kHle = {&kHleImage, d_run, d_call, nullptr, 0, nullptr, 0};
const PsxBiosBackend kPlain = {&kPlainImage, d_run, d_call, nullptr, 0, nullptr, 0};

class BiosHle : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        // The machine is booted first because the table writes further down need guest memory. The
        // resets come before the activation so that no hook or ring record survives from another
        // test.
        test_machine_boot(&cpu);
        psx_bios_hle_reset_for_tests();
        fntrace_reset_for_tests();
        psx_bios_activate(&kHle);
        s_handler_calls = 0;
        table(4);
        cpu.gpr[31] = 0x80010000u;
        cpu.gpr[29] = 0x801FFF00u;
    }
    void TearDown() override {
        psx_bios_hle_reset_for_tests();
        fntrace_reset_for_tests();
        test_machine_release();
    }
    void table(uint32_t n) {
        // Guest address 0x120 holds the table's pointer and 0x124 its size in bytes, at 28 bytes
        // per block. The addresses used are the uncached mirror of low memory.
        cpu.write_word(0xA0000120u, kTable);
        cpu.write_word(0xA0000124u, 28 * n);
        // A status word of 0 marks a free block, so clearing the table frees all of it.
        for (uint32_t i = 0; i < 28 * n; i += 4) cpu.write_word(kTable + i, 0);
    }
    uint32_t status(uint32_t i) { return cpu.read_word(kTable + 28 * i + 4); }
    void set_evcb(uint32_t i, uint32_t cls, uint32_t st, uint32_t spec, uint32_t mode, uint32_t fn) {
        // The words in a block are class, status, spec, mode and handler, in that order. The last
        // two words of the 28 bytes are left as they are.
        const uint32_t e = kTable + 28 * i;
        cpu.write_word(e, cls);
        cpu.write_word(e + 4, st);
        cpu.write_word(e + 8, spec);
        cpu.write_word(e + 12, mode);
        cpu.write_word(e + 16, fn);
    }
    int b0(uint32_t fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        // Follows the BIOS calling convention: function number in register 9, arguments in
        // registers 4 to 7. The return value is 1 when the call was emulated and 0 when the BIOS
        // must run it. The guest's result is in register 2.
        cpu.gpr[9] = fn;
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[6] = a2;
        cpu.gpr[7] = a3;
        return bios_hle_dispatch(&cpu, 0xB0u);
    }
};

TEST(BiosHlePlan, turns_the_configuration_into_the_two_switches) {
    const struct {
        PsxBiosHlePlanRequest q;
        PsxBiosHlePlan want;
    } cases[] = {
        {{1, 0, 0, 1, 1, 1}, {1, 1, 0, 0}},  // emulation without keep-intro considers the skip
        {{1, 1, 0, 1, 1, 1}, {1, 0, 0, 0}},  // keep the intro
        {{1, 0, 0, 0, 1, 1}, {0, 1, 1, 0}},  // no anchor
        {{0, 0, 1, 0, 0, 1}, {0, 0, 0, 1}},  // fast boot without a shell entry
        {{0, 0, 1, 0, 1, 0}, {0, 0, 0, 0}},  // skip not permitted
        {{0, 0, 0, 1, 1, 1}, {0, 0, 0, 0}},
    };
    for (auto& c : cases) {
        // The request fields are emulation, keep intro, fast boot, anchor present, shell entry
        // present and skip permitted. A missing anchor turns off emulation alone, and the boot
        // skip still applies. The last row asks for neither feature, so nothing is switched on or
        // reported as unavailable.
        const PsxBiosHlePlan p = psx_bios_hle_plan(c.q);
        EXPECT_EQ(p.call_emulation, c.want.call_emulation);
        EXPECT_EQ(p.boot_skip, c.want.boot_skip);
        EXPECT_EQ(p.call_emulation_unavailable, c.want.call_emulation_unavailable);
        EXPECT_EQ(p.boot_skip_unavailable, c.want.boot_skip_unavailable);
    }
}

TEST_F(BiosHle, without_a_deliver_event_anchor_call_emulation_is_never_on) {
    psx_bios_activate(&kPlain);
    // Both features are requested, but this image has neither address, so no hook is installed at
    // all.
    psx_bios_hle_configure(1, 1);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (rovedeiled BIOS)");
    EXPECT_EQ(b0(0x08, 1, 2, 0x2000, 0), 0);
    psx_bios_activate(&kHle);
    psx_bios_hle_configure(0, 1);
    EXPECT_EQ(g_psx_bios_hle_hook, &bios_hle_dispatch);  // installed for the skip only
    // The hook is present for the shell skip, yet it must still pass event calls on to the BIOS.
    EXPECT_EQ(b0(0x08, 1, 2, 0x2000, 0), 0);
    psx_bios_hle_configure(1, 0);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);
}

TEST_F(BiosHle, open_event_takes_the_first_free_block_and_refuses_a_full_table) {
    psx_bios_hle_configure(1, 0);
    // Block 0 is in use, so the search has to move on to block 1.
    set_evcb(0, 9, 0x2000, 9, 0x2000, 0);
    const uint64_t t0 = interp_now();
    ASSERT_EQ(b0(0x08, 0xF0000003u, 0x20, 0x2000, 0), 1);
    // The handle is 0xF1000000 plus the block index. The new event starts with status 0x1000,
    // which means open but disabled.
    EXPECT_EQ(cpu.gpr[2], 0xF1000001u);
    EXPECT_EQ(status(1), 0x1000u);
    EXPECT_EQ(cpu.read_word(kTable + 28 + 8), 0x20u);
    // The charged time depends on the search: 46 plus 6 for the one used block that was passed.
    // With a full table it is 40 plus 6 for each of the four blocks.
    EXPECT_EQ(interp_now() - t0, 46u + 6u);
    // Blocks 0 and 1 are already taken, so filling 2 and 3 leaves no free block. The open then
    // returns 0xFFFFFFFF.
    for (uint32_t i = 2; i < 4; ++i) set_evcb(i, 1, 0x1000, 1, 0x2000, 0);
    const uint64_t t1 = interp_now();
    ASSERT_EQ(b0(0x08, 5, 5, 0x2000, 0), 1);
    EXPECT_EQ(cpu.gpr[2], 0xFFFFFFFFu);
    EXPECT_EQ(interp_now() - t1, 40u + 6u * 4);
    EXPECT_EQ(cpu.read_word(kTable + 28 * 3), 1u);  // unchanged
}

TEST_F(BiosHle, test_event_rearms_a_ready_event_once_and_enable_leaves_a_free_block_free) {
    psx_bios_hle_configure(1, 0);
    set_evcb(2, 1, 0x4000, 1, 0x2000, 0);
    const struct {
        uint32_t fn, handle, v0, status_after;
    } steps[] = {{0x0B, 0xF1000002u, 1, 0x2000}, {0x0B, 0xF1000002u, 0, 0x2000},
                 {0x0D, 0xF1000002u, 1, 0x1000}, {0x0C, 0xF1000002u, 1, 0x2000},
                 {0x09, 0xF1000002u, 1, 0},      {0x0C, 0xF1000002u, 1, 0}};
    // The steps run in order on block 2, each starting from the status the last one left. The
    // first test finds 0x4000, returns 1 and sets 0x2000, so the second returns 0. After the
    // close, enabling still returns 1 but the status stays 0.
    for (auto& s : steps) {
        ASSERT_EQ(b0(s.fn, s.handle), 1);
        EXPECT_EQ(cpu.gpr[2], s.v0) << s.fn;
        EXPECT_EQ(status(2), s.status_after) << s.fn;
    }
}

TEST_F(BiosHle, deliver_event_marks_ready_or_calls_the_handler_by_mode) {
    psx_bios_hle_configure(1, 0);
    set_evcb(0, 0xF0000003u, 0x2000, 0x20, 0x2000, 0);         // mark ready
    set_evcb(1, 0xF0000003u, 0x2000, 0x20, 0x1000, kHandler);  // call the handler
    set_evcb(2, 0xF0000003u, 0x1000, 0x20, 0x2000, 0);         // disabled
    set_evcb(3, 0xF0000003u, 0x2000, 0x40, 0x2000, 0);         // other spec
    cpu.gpr[31] = 0x80010000u;
    // A block is acted on when class and spec match and its status is 0x2000. Block 0 becomes
    // ready with 0x4000. Block 1 calls its handler and keeps its status.
    ASSERT_EQ(b0(0x07, 0xF0000003u, 0x20), 1);
    EXPECT_EQ(cpu.gpr[2], 0u);
    EXPECT_EQ(status(0), 0x4000u);
    EXPECT_EQ(status(1), 0x2000u);
    EXPECT_EQ(status(2), 0x1000u);
    EXPECT_EQ(status(3), 0x2000u);
    EXPECT_EQ(s_handler_calls, 1u);
    EXPECT_EQ(cpu.gpr[31], 0x80010000u);  // restored after the handler call
}

TEST_F(BiosHle, implausible_tables_and_other_functions_go_to_the_bios) {
    psx_bios_hle_configure(1, 0);
    EXPECT_EQ(b0(0x0A, 0xF1000000u), 0);  // WaitEvent
    // This looks like a ready event. Without the bounds check, a handle of index 4 would find it
    // and change it, so the word is read again after both calls.
    cpu.write_word(kTable + 28 * 4 + 4, 0x4000);  // just past the table
    EXPECT_EQ(b0(0x0B, 0xF1000004u), 0);           // a handle beyond the table
    EXPECT_EQ(b0(0x09, 0xF1000004u), 0);
    EXPECT_EQ(cpu.read_word(kTable + 28 * 4 + 4), 0x4000u);
    table(0);
    EXPECT_EQ(b0(0x0B, 0xF1000000u), 0);
    // A size of 4097 blocks is treated as implausible, so the call goes to the BIOS instead of
    // working on guest memory.
    cpu.write_word(0xA0000124u, 28 * 4097);
    EXPECT_EQ(b0(0x0B, 0xF1000000u), 0);
    cpu.write_word(0xA0000120u, 0);
    EXPECT_EQ(b0(0x0B, 0xF1000000u), 0);
    const PsxHleCallRecord* r = psx_hle_ring_entry(psx_hle_ring_seq() - 1);
    ASSERT_NE(r, nullptr);
    // Kind 0 records a call that was left to the BIOS. Kind 1 is an emulated call and kind 2 a
    // shell skip, as later tests show.
    EXPECT_EQ(r->kind, 0u);
    EXPECT_EQ(r->vector, 0xB0u);
}

TEST_F(BiosHle, shell_is_skipped_once_per_configuration_and_never_after_the_game_started) {
    psx_bios_hle_configure(0, 1);
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 1);
    EXPECT_EQ(bios_hle_dispatch(&cpu, kShell), 1);
    EXPECT_EQ(cpu.gpr[2], 0u);
    // The skip was used up by the first dispatch, so a second entry into the shell runs normally
    // until the next configure call.
    EXPECT_EQ(bios_hle_dispatch(&cpu, kShell), 0);
    psx_bios_hle_configure(0, 1);
    fntrace_restore_game_started(1);
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0);
    EXPECT_EQ(bios_hle_dispatch(&cpu, kShell), 0);
    fntrace_restore_game_started(0);
    // The refusal while the game counted as started did not use up the skip, so it works once the
    // flag is cleared.
    EXPECT_EQ(bios_hle_dispatch(&cpu, kShell), 1);
    const PsxHleCallRecord* r = psx_hle_ring_entry(psx_hle_ring_seq() - 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, 2u);
    EXPECT_EQ(r->vector, kShell);
}

TEST_F(BiosHle, repeated_identical_calls_share_one_ring_record) {
    psx_bios_hle_configure(1, 0);
    for (int i = 0; i < 50; ++i) b0(0x0B, 0xF1000001u);
    // Sequence numbers count records and not calls, so 50 equal calls advance the number by one
    // and are kept in the repeat field.
    EXPECT_EQ(psx_hle_ring_seq(), 1u);
    const PsxHleCallRecord* r = psx_hle_ring_entry(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->repeat, 50u);
    EXPECT_EQ(r->kind, 1u);
    EXPECT_EQ(psx_hle_ring_entry(1), nullptr);
    cpu.gpr[9] = 0x3F;
    // This vector is not emulated, but the call is still recorded, with its function number, as a
    // new record.
    EXPECT_EQ(bios_hle_dispatch(&cpu, 0xA0u), 0);
    EXPECT_EQ(psx_hle_ring_seq(), 2u);
    EXPECT_EQ(psx_hle_ring_entry(1)->function, 0x3Fu);
}

TEST_F(BiosHle, ring_keeps_the_last_16384_records) {
    psx_bios_hle_configure(1, 0);
    for (uint32_t i = 0; i < PSX_HLE_RING + 5; ++i) {
        // A different function number each time keeps the calls from being merged into one record.
        cpu.gpr[9] = i;
        bios_hle_dispatch(&cpu, 0xC0u);
    }
    // The numbers run from 0 to PSX_HLE_RING + 4. The last five records overwrote 0 to 4, so 5 is
    // the oldest one that can still be read.
    EXPECT_EQ(psx_hle_ring_entry(4), nullptr);
    ASSERT_NE(psx_hle_ring_entry(5), nullptr);
    EXPECT_EQ(psx_hle_ring_entry(5)->function, 5u);
}

}  // namespace
