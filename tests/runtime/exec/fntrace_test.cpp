// Function trace: the dispatch and stack-domain rings, the armed
// function-entry trace with its freeze flag, and game-start detection.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/env.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/core/traps.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/psx_bios_backend.h"
#include "runtime/exec/psx_segment_miss.h"
#include "support/test_bios.h"

namespace {

// Masks off the segment bits, so 0x80018000 and 0x00018000 both lie inside the range from 0x10000
// up to but not including 0x20000.
int s_in_text(uint32_t a) {
    return (a & 0x1FFFFFFFu) >= 0x10000u && (a & 0x1FFFFFFFu) < 0x20000u;
}
// Answers for the native code check and reports valid code at every address. Its twin below
// reports the opposite, so a test can pick the outcome without any real generated code.
int s_native_ok(uint32_t) {
    return 1;
}
int s_native_bad(uint32_t) {
    return 0;
}

// Resets the trace before and after each test, because the rings, the armed targets and the
// game-started flag are global. The tests act through dispatch(), which records one function
// entry, and then read the rings and counters.
class Fntrace : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        test_machine_boot(&cpu);
        fntrace_reset_for_tests();
    }
    void TearDown() override {
        unsetenv("PSX_FNTRACE_ALL");
        unsetenv("KARVO_TEST_FNTRACE_ARM");
        platform::env_reset_cache_for_tests();
        fntrace_reset_for_tests();
        // One test registers a text image, and another checks that none is registered; without
        // this reset the outcome would depend on their order.
        dirty_ram_reset_for_tests();
        test_machine_release();
    }
    void dispatch(uint32_t a, uint32_t sp = 0x801FFF00u) {
        // The stack-domain check compares this register with its value at the previous dispatch.
        cpu.gpr[29] = sp;
        fntrace_record(&cpu, a);
    }
};

TEST_F(Fntrace, stack_domain_entries_appear_only_when_the_stack_leaves_its_64k_domain) {
    dispatch(0x80010000u, 0x801FFF00u);  // first domain: nothing to compare with
    // 0x801FFF00 and 0x801FFE00 share the upper half 0x801F, so this is no change of domain.
    // 0x800E0000 below is one.
    dispatch(0x80010004u, 0x801FFE00u);
    EXPECT_EQ(g_spdom_seq, 0u);
    // Builds the pointer chain the trace follows to name the current thread: 0x108 leads to 0x200,
    // which holds 0x80000300. The entry keeps it without segment bits, as 0x300.
    cpu.write_word(0x108u, 0x200u);
    cpu.write_word(0x200u, 0x80000300u);
    dispatch(0x80010008u, 0x800E0000u);
    ASSERT_EQ(g_spdom_seq, 1u);
    EXPECT_EQ(g_spdom_ring[0].prev_sp, 0x801FFF00u);
    EXPECT_EQ(g_spdom_ring[0].new_sp, 0x800E0000u);
    EXPECT_EQ(g_spdom_ring[0].addr, 0x80010008u);
    EXPECT_EQ(g_spdom_ring[0].thread, 0x300u);
    // The dispatch ring takes all three entries, whereas the stack-domain ring took one.
    EXPECT_EQ(g_disp_tail_seq, 3u);
    EXPECT_EQ(g_disp_tail[2].sp, 0x800E0000u);
}

TEST_F(Fntrace, armed_targets_are_traced_and_the_first_64_bytes_freeze_the_trace) {
    fntrace_arm(0x80010000u);
    fntrace_arm(0x80010000u);  // already present
    EXPECT_EQ(fntrace_arm_count(), 1);
    cpu.gpr[4] = 0xA0;
    dispatch(0x80010000u);
    dispatch(0x80010004u);  // not armed
    ASSERT_EQ(g_fntrace_seq, 1u);
    EXPECT_EQ(g_fntrace_ring[0].addr, 0x80010000u);
    EXPECT_EQ(g_fntrace_ring[0].a[0], 0xA0u);
    fntrace_arm(0xFFFFFFFFu);  // trace all
    dispatch(0x00000000u);     // sets the freeze flag, recorded because it was clear
    EXPECT_EQ(*fntrace_insn_log_frozen_flag(), 1);
    EXPECT_EQ(g_fntrace_seq, 2u);
    dispatch(0x80010000u);
    // Also within the first 64 bytes, but the flag is already set, so this entry is not recorded.
    dispatch(0x80000020u);
    EXPECT_EQ(g_fntrace_seq, 2u);  // frozen until the flag is cleared
    *fntrace_insn_log_frozen_flag() = 0;
    dispatch(0x80010000u);
    EXPECT_EQ(g_fntrace_seq, 3u);
}

TEST_F(Fntrace, at_most_32_targets_are_armed) {
    // Asks for 40 targets. The first 32 are kept, so slot 31 holds the one for i = 32, and reading
    // slot 32 gives 0.
    for (uint32_t i = 1; i <= 40; ++i) fntrace_arm(0x80020000u + 4 * i);
    EXPECT_EQ(fntrace_arm_count(), 32);
    EXPECT_EQ(fntrace_arm_get(31), 0x80020000u + 4 * 32);
    EXPECT_EQ(fntrace_arm_get(32), 0u);
    fntrace_arm_clear();
    EXPECT_EQ(fntrace_arm_count(), 0);
}

TEST_F(Fntrace, arm_from_env_parses_lists_of_numbers_and_all) {
    // A 0 in the list disarms whatever came before it, "all" included. Unknown words are skipped
    // without ending the list, so "junk" still lets 16 in. The word "all" matches in either case
    // but only as a whole: "alloy" is junk.
    struct {
        const char* text;
        int count;
        uint32_t first;
        bool all;  // checked by dispatching an unarmed address
    } cases[] = {
        {"all, 0x80012345;0", 0, 0, false},
        {"0x80012345 ,\t0200;junk 16", 3, 0x80012345u, false},
        {"ALL", 0, 0, true},
        {"alloy 0x10", 1, 0x10u, false},
    };
    for (auto& c : cases) {
        fntrace_reset_for_tests();
        setenv("KARVO_TEST_FNTRACE_ARM", c.text, 1);
        platform::env_reset_cache_for_tests();
        fntrace_arm_from_env("KARVO_TEST_FNTRACE_ARM");
        EXPECT_EQ(fntrace_arm_count(), c.count) << c.text;
        EXPECT_EQ(fntrace_arm_get(0), c.first) << c.text;
        dispatch(0x80030000u);
        EXPECT_EQ(g_fntrace_seq, c.all ? 1u : 0u) << c.text;
    }
    EXPECT_EQ(fntrace_arm_get(1), 0u);
}

TEST_F(Fntrace, fntrace_all_switch_traces_every_dispatch) {
    setenv("PSX_FNTRACE_ALL", "1", 1);
    platform::env_reset_cache_for_tests();
    dispatch(0x80030000u);
    dispatch(0x80030004u);
    EXPECT_EQ(g_fntrace_seq, 2u);
    fntrace_clear();
    EXPECT_EQ(g_fntrace_seq, 0u);
}

TEST_F(Fntrace, the_registered_entry_starts_the_game_even_with_invalid_native_code) {
    // With native code reported as invalid, only the registered entry can start the game here.
    fntrace_set_text_tests_for_tests(s_in_text, s_native_bad);
    dispatch(0x80018000u);
    EXPECT_EQ(fntrace_is_game_started(), 0);  // no entry registered yet
    fntrace_set_game_range(0x80018000u, 0);
    // Inside the text but not the entry, so nothing starts.
    dispatch(0x80010000u);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    dispatch(0x00018000u);  // physical match
    EXPECT_EQ(fntrace_is_game_started(), 1);
    // Setting the range again, even to the same entry, clears the started flag.
    fntrace_set_game_range(0x80018000u, 0);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    fntrace_restore_game_started(1);
    EXPECT_EQ(fntrace_is_game_started(), 1);
}

TEST_F(Fntrace, a_valid_game_function_starts_the_game_only_with_a_registered_text_image) {
    fntrace_set_text_tests_for_tests(s_in_text, s_native_ok);
    fntrace_set_game_range(0x80018000u, 0);
    ASSERT_EQ(dirty_ram_text_image_registered(), 0);
    // The address is in the text and its code counts as valid; the missing text image is what
    // holds the start back.
    fntrace_maybe_mark_game_started(&cpu, 0x80010000u);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    static uint8_t image[0x100];
    dirty_ram_register_text_image(0x10000u, image, sizeof image);
    ASSERT_EQ(dirty_ram_text_image_registered(), 1);
    fntrace_maybe_mark_game_started(&cpu, 0x80030000u);  // outside the text
    EXPECT_EQ(fntrace_is_game_started(), 0);
    fntrace_maybe_mark_game_started(&cpu, 0x80010000u);
    EXPECT_EQ(fntrace_is_game_started(), 1);
}

TEST_F(Fntrace, a_flattened_bail_is_entered_in_the_bail_ledger_once) {
    uint64_t before = 0;
    // The ledger keeps counting across tests, so the check below compares with this value instead
    // of with 1.
    psx_bail_ledger_top(nullptr, nullptr, nullptr, nullptr, &before, nullptr);
    g_debug_current_func_addr = 0x80015000u;
    // The next dispatch notices that this counter has moved and writes one entry: the current
    // function becomes the site and the dispatched address the wild target.
    g_psx_bail_flattened++;
    cpu.gpr[31] = 0x80016000u;
    dispatch(0x80017000u);
    dispatch(0x80017004u);  // unchanged since: nothing more
    uint32_t site = 0, wild = 0;
    uint64_t count = 0;
    psx_bail_ledger_top(&site, &wild, nullptr, nullptr, &count, nullptr);
    EXPECT_EQ(count, before + 1);
    EXPECT_EQ(site, 0x80015000u);
    EXPECT_EQ(wild, 0x80017000u);
}

TEST_F(Fntrace, the_bios_dispatcher_feeds_the_dispatch_ring_and_records_segment_misses) {
    psx_segment_miss_reset();
    cpu.gpr[31] = 0;
    cpu.gpr[4] = 1;
    // The ring keeps the address as it was dispatched, while the segment miss record names its
    // KSEG0 home, 0x80001300.
    psx_dispatch(&cpu, 0x00001300u);  // the test BIOS callee through its KUSEG alias
    ASSERT_GE(g_disp_tail_seq, 1u);
    EXPECT_EQ(g_disp_tail[0].addr, 0x00001300u);
    ASSERT_EQ(psx_segment_miss_total(), 1u);
    PsxSegmentMissRecord r;
    psx_segment_miss_get(&r, 0);
    EXPECT_EQ(r.home, 0x80001300u);
    EXPECT_EQ(r.kind, 1u);
}

}  // namespace
