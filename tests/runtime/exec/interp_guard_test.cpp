// Code-validity guard: page marks, the bounds that make RAM dirty, the text
// image with modified and diverged pages, range checks with their mismatch
// record, bless, baseline, resync, boot reset and the overlay watch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/env.h"
#include "runtime/core/memory.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "support/interp_harness.h"
#include "support/test_bios.h"

namespace {

// The tests drive the guard through CPU stores, direct writes to g_psx_ram and explicit marks,
// then read back its verdicts, page bitmaps and counters. A CPU store that changes an image byte
// leaves a modified mark, while a direct write leaves none, and several tests depend on that
// difference. Bitmaps are indexed by 4 KiB page, so page 0x21 is bit 1 of word 1. Generation
// counts are compared with a value read beforehand, since setup steps can move them too.
bool page_bit(uint32_t (*word)(uint32_t), uint32_t page) {
    return (word(page / 32) >> (page % 32)) & 1u;
}

class InterpGuard : public ::testing::Test {
protected:
    CPUState cpu{};
    // The guard works on this buffer after registration, and bless writes into it, so it must not
    // be resized or freed while the image is registered. Index 0x1004 corresponds to RAM address
    // 0x21004.
    std::vector<uint8_t> image;
    void SetUp() override { interp_boot(&cpu); }
    void TearDown() override { test_machine_release(); }

    // Text image over [0x20000, 0x30000) holding a known pattern, in RAM too.
    void install_image() {
        image.resize(0x10000);
        for (size_t i = 0; i < image.size(); ++i) image[i] = (uint8_t)(i * 7 + 3);
        // RAM is filled before registration, so live and reference bytes agree and a later
        // difference comes from the test itself.
        std::memcpy(g_psx_ram + 0x20000, image.data(), image.size());
        dirty_ram_register_text_image(0x20000, image.data(), (uint32_t)image.size());
    }
};

TEST_F(InterpGuard, no_image_entry_follows_the_page_mark) {
    EXPECT_EQ(dirty_ram_text_native_ok(0x80000), 1);
    const uint32_t gen = g_dirty_ram_code_gen;
    dirty_ram_mark_executable_range(0x80000, 4);
    EXPECT_EQ(dirty_ram_text_native_ok(0x80000), 0);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
}

TEST_F(InterpGuard, bounds_that_make_ram_dirty) {
    struct Case {
        uint32_t address;
        int dirty;
        const char* what;
    };
    // The floor is physical 0x98000, and segment bits and the RAM mirror are removed before the
    // comparison: 0x80298000 becomes 0x298000, then 0x98000 after subtracting 2 MiB.
    const Case cases[] = {
        {0x80097FFCu, 0, "below the floor, unmarked"},
        {0x80098000u, 1, "at the floor"},
        {0x801FFFFCu, 1, "top of 2 MiB"},
        {0x80298000u, 1, "mirror folds onto 0x98000"},
        {0x00098000u, 1, "KUSEG"},
        {0xA0098000u, 1, "KSEG1"},
        {0x1F800000u, 0, "scratchpad"},
        {0x1F801070u, 0, "I/O"},
        {0xBFC00000u, 0, "ROM"},
        {0x80000100u, 0, "kernel area, unmarked"},
    };
    for (const Case& c : cases) EXPECT_EQ(dirty_ram_is_dirty(c.address), c.dirty) << c.what;
    g_text_image_lo = 0x30000u;
    EXPECT_EQ(dirty_ram_is_dirty(0x80020000u), 1) << "between 64 KiB and the image start";
    EXPECT_EQ(dirty_ram_is_dirty(0x80008000u), 0) << "the first 64 KiB are not affected";
}

TEST_F(InterpGuard, force_interp_and_shell_window_switches) {
    setenv("PSX_FORCE_INTERP", "1", 1);
    // The order matters: set the variable, drop the cached environment, then reset the guard, so
    // that the reset works from the new value.
    platform::env_reset_cache_for_tests();
    dirty_ram_reset_for_tests();
    EXPECT_EQ(dirty_ram_is_dirty(0x80010000u), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x8000FFFCu), 0);
    EXPECT_EQ(dirty_ram_text_native_ok(0x10000u), 0);
    setenv("PSX_FORCE_INTERP", "0", 1);
    setenv("PSX_SHELLWIN_INTERP", "1", 1);
    platform::env_reset_cache_for_tests();
    dirty_ram_reset_for_tests();
    EXPECT_EQ(dirty_ram_is_dirty(0x80010000u), 0);
    // The shell window is half open, from 0x30000 up to but excluding 0x5B000, so the last word
    // inside it is at 0x5AFFC.
    EXPECT_EQ(dirty_ram_is_dirty(0x80030000u), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x8005AFFCu), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x8005B000u), 0);
    // The switches are process-wide, so both resets are repeated after unsetting them, or later
    // tests would inherit the forced interpretation. The checks above are EXPECTs, which let this
    // cleanup run even when one fails.
    unsetenv("PSX_FORCE_INTERP");
    unsetenv("PSX_SHELLWIN_INTERP");
    platform::env_reset_cache_for_tests();
    dirty_ram_reset_for_tests();
}

TEST_F(InterpGuard, store_of_the_same_value_leaves_the_page_unmarked) {
    install_image();
    uint32_t w;
    std::memcpy(&w, image.data() + 0x1000, 4);
    cpu.write_word(0x80021000u, w);
    EXPECT_FALSE(page_bit(dirty_ram_text_modified_bitmap_word, 0x21));
    cpu.write_word(0x80021000u, w ^ 1u);
    EXPECT_TRUE(page_bit(dirty_ram_text_modified_bitmap_word, 0x21));
    // The entry check of that page now compares and refuses for good.
    EXPECT_EQ(dirty_ram_text_native_ok(0x21000u), 0);
    EXPECT_TRUE(page_bit(dirty_ram_text_diverged_bitmap_word, 0x21));
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);
    const uint64_t blocked = dirty_ram_text_native_blocked();
    // The bytes at 0x21800 still equal the image, but they share page 0x21 with the changed word
    // at 0x21000, so the diverged mark alone causes this refusal. It still counts as blocked.
    EXPECT_EQ(dirty_ram_text_native_ok(0x21800u), 0) << "diverged page refuses without comparing";
    EXPECT_EQ(dirty_ram_text_native_blocked(), blocked + 1);
}

TEST_F(InterpGuard, modified_page_whose_bytes_match_again_is_accepted) {
    install_image();
    // XOR with 0xFF guarantees a different byte, and the next store puts the original back. No
    // entry check may run between the two: it would mark the page diverged, and matching bytes
    // would then no longer help.
    cpu.write_byte(0x80021004u, image[0x1004] ^ 0xFFu);
    cpu.write_byte(0x80021004u, image[0x1004]);
    EXPECT_TRUE(page_bit(dirty_ram_text_modified_bitmap_word, 0x21));
    EXPECT_EQ(dirty_ram_text_native_ok(0x21000u), 1);
}

TEST_F(InterpGuard, bless_lets_the_rewritten_page_run_again) {
    install_image();
    const uint8_t patch[4] = {1, 2, 3, 4};
    for (int i = 0; i < 4; ++i) cpu.write_byte(0x80022010u + i, patch[i]);
    // This check is also setup: it makes the page diverged, which gives bless a mark to clear.
    // Without it, the diverged expectation below would pass even if bless did nothing.
    EXPECT_EQ(dirty_ram_text_native_ok(0x22000u), 0);
    dirty_ram_text_bless(0x80022010u, patch, 4);
    EXPECT_FALSE(page_bit(dirty_ram_text_diverged_bitmap_word, 0x22));
    EXPECT_TRUE(page_bit(dirty_ram_text_modified_bitmap_word, 0x22)) << "modified marks stay";
    EXPECT_EQ(dirty_ram_text_native_ok(0x22000u), 1);
    EXPECT_EQ(image[0x2010], 1u) << "the image follows the blessed bytes";
}

TEST_F(InterpGuard, ranges_on_unmarked_pages_are_accepted_without_comparing) {
    install_image();
    g_psx_ram[0x23000] ^= 0xFFu;  // differs from the image, but no store marked it
    const uint32_t pairs[] = {0x80023000u, 64};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(pairs, 1), 1);
}

TEST_F(InterpGuard, range_refusals_and_the_mismatch_record) {
    install_image();
    const uint32_t zero_len[] = {0x80023000u, 0};
    uint64_t blocked = dirty_ram_text_native_blocked();
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(zero_len, 1), 0);
    EXPECT_EQ(dirty_ram_text_native_blocked(), blocked + 1);
    const uint32_t outside[] = {0x80030000u, 4};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(outside, 1), 0);
    // This range starts inside the image but ends at 0x30010, 16 bytes past its end, so a valid
    // start address is not enough.
    const uint32_t past_end[] = {0x8002FFF0u, 0x20};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(past_end, 1), 0);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(nullptr, 1), 0);

    cpu.write_byte(0x80024013u, image[0x4013] ^ 0x5Au);
    // The first range lies on unmarked page 0x23 and passes, so the refusal has to come from the
    // second. The changed byte is at offset 0x13 of that range: its reference value is 0x88 and
    // its live value 0xD2.
    const uint32_t pairs[] = {0x80023FF0u, 8, 0x80024000u, 0x40};
    uint64_t count = 0;
    dirty_ram_text_exact_mismatch_stats(&count, nullptr);
    blocked = dirty_ram_text_native_blocked();
    EXPECT_EQ(dirty_ram_text_native_ok_ranges_from(pairs, 2, 0), 0);
    DirtyRamMismatch last{};
    uint64_t count2 = 0;
    dirty_ram_text_exact_mismatch_stats(&count2, &last);
    EXPECT_EQ(count2, count + 1);
    EXPECT_EQ(dirty_ram_text_native_blocked(), blocked + 1);
    EXPECT_EQ(last.range_lo, 0x80024000u);
    EXPECT_EQ(last.range_len, 0x40u);
    // The recorded mismatch is a physical address, whereas range_lo keeps the KSEG0 form in which
    // the caller passed it.
    EXPECT_EQ(last.mismatch, 0x24013u);
    EXPECT_EQ(last.live, (uint32_t)(image[0x4013] ^ 0x5Au));
    EXPECT_EQ(last.ref, (uint32_t)image[0x4013]);
    EXPECT_FALSE(page_bit(dirty_ram_text_diverged_bitmap_word, 0x24)) << "range checks mark nothing diverged";
}

// With no image there is nothing to compare a range with, so it is refused even on an unmarked
// page. The single-address check differs: it then falls back to the page mark.
TEST_F(InterpGuard, no_image_no_ranges) {
    const uint32_t pairs[] = {0x80023000u, 4};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(pairs, 1), 0);
    EXPECT_EQ(dirty_ram_text_image_registered(), 0);
}

TEST_F(InterpGuard, marking_nothing_changes_nothing) {
    const uint32_t gen = g_dirty_ram_code_gen;
    dirty_ram_mark_executable_range(0x50000, 0);
    dirty_ram_mark_executable_range(0x900000, 16);  // beyond 2 MiB
    EXPECT_EQ(g_dirty_ram_code_gen, gen);
    EXPECT_EQ(dirty_ram_get_bitmap_word(0x50 / 32), 0u);
    // In 32 bits the end would wrap to 0x1FEFFF, below the start. Clamping still marks page 0x1FF,
    // which is bit 31 of word 15.
    dirty_ram_mark_executable_range(0x1FF000u, 0xFFFFFFFFu);  // wraps: clamped to the last page
    EXPECT_TRUE(dirty_ram_get_bitmap_word(15) & 0x80000000u);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
}

TEST_F(InterpGuard, baseline_clears_the_executable_pages) {
    // This marks pages 0x08 to 0x107, spanning both limits of the baseline. Clearing runs from
    // g_text_image_lo, page 0x10 here, through page 0x97, so the checks probe both sides of each
    // limit.
    dirty_ram_mark_executable_range(0x8000, 0x100000);
    g_text_image_lo = 0x10000u;
    dirty_ram_clear_image_baseline();
    EXPECT_TRUE(dirty_ram_get_bitmap_word(0) & (1u << 8)) << "kernel pages keep their marks";
    EXPECT_FALSE(dirty_ram_get_bitmap_word(0) & (1u << 16));
    EXPECT_FALSE(dirty_ram_get_bitmap_word(0x97 / 32) & (1u << (0x97 % 32)));
    EXPECT_TRUE(dirty_ram_get_bitmap_word(0x98 / 32) & (1u << (0x98 % 32))) << "overlay pages keep theirs";
}

TEST_F(InterpGuard, registration_refuses_degenerate_images) {
    uint8_t b[4] = {};
    dirty_ram_register_text_image(0x20000, nullptr, 4);
    dirty_ram_register_text_image(0x20000, b, 0);
    dirty_ram_register_text_image(0x200000, b, 4);
    EXPECT_EQ(dirty_ram_text_image_registered(), 0);
    // Only 4 bytes fit below 2 MiB, which is exactly what b holds, although the length given is
    // 4096.
    dirty_ram_register_text_image(0x1FFFFC, b, 4096);  // clipped to the RAM size
    EXPECT_EQ(dirty_ram_text_image_registered(), 1);
    const uint32_t pairs[] = {0x801FFFFCu, 8};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(pairs, 1), 0) << "the clipped image ends at 2 MiB";
}

TEST_F(InterpGuard, boot_reset_keeps_the_image_and_counts_a_generation) {
    install_image();
    // The next steps give the reset something to clear: the store marks page 0x21 modified, the
    // check makes it diverged and counts a refusal, and the explicit mark sets page 0x60, bit 0 of
    // word 3. The generation is read after them because marking raises it as well.
    cpu.write_word(0x80021000u, 0xFFFFFFFFu);
    dirty_ram_text_native_ok(0x21000u);
    dirty_ram_mark_executable_range(0x60000, 4);
    g_dirty_ram_exec_page_bitmap[0] = 1;
    const uint32_t gen = g_dirty_ram_code_gen;
    dirty_ram_reset_for_boot();
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    EXPECT_EQ(dirty_ram_get_bitmap_word(3), 0u);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1), 0u);
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 0u);
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[0], 0u);
    EXPECT_EQ(dirty_ram_text_image_registered(), 1);
    EXPECT_GE(dirty_ram_text_native_blocked(), 1u) << "the refusal count survives";
}

TEST_F(InterpGuard, bitmap_load_and_getters) {
    // Four times the needed size: 2 MiB is 512 pages, or 16 words of 32 bits. The surplus shows
    // that the load stops at word 15.
    std::vector<uint32_t> words(64, 0xFFFFFFFFu);
    const uint32_t gen = g_dirty_ram_code_gen;
    dirty_ram_set_bitmap_words(words.data(), 64);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
    EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 16u) << "2 MiB";
    EXPECT_EQ(dirty_ram_get_bitmap_word(15), 0xFFFFFFFFu);
    EXPECT_EQ(dirty_ram_get_bitmap_word(16), 0u) << "only the meaningful words are copied";
    EXPECT_EQ(dirty_ram_get_bitmap_word(64), 0u);
    EXPECT_EQ(dirty_ram_get_bitmap(), 0xFFFFFFFFu);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(64), 0u);
}

TEST_F(InterpGuard, resync_after_restore_marks_differing_pages_modified) {
    install_image();
    // Direct writes imitate a RAM restore, which bypasses the store path and leaves no marks. The
    // second one hits the last byte of the image, so the resync comparison must reach the very
    // end.
    g_psx_ram[0x25000] ^= 1u;
    g_psx_ram[0x2FFFF] ^= 1u;
    overlay_watch_set_range(0x25000, 4);
    const uint32_t gen_before = overlay_page_gen[0x25];
    overlay_watch_invalidate_after_ram_restore();
    EXPECT_TRUE(page_bit(dirty_ram_text_modified_bitmap_word, 0x25));
    EXPECT_TRUE(page_bit(dirty_ram_text_modified_bitmap_word, 0x2F));
    EXPECT_FALSE(page_bit(dirty_ram_text_modified_bitmap_word, 0x26));
    EXPECT_EQ(overlay_page_gen[0x25], gen_before + 1);
    EXPECT_EQ(dirty_ram_text_native_ok(0x25000u), 0);
}

TEST_F(InterpGuard, overlay_watch_generations_count_stores) {
    overlay_watch_set_range(0x70FFC, 8);  // two pages
    // The sum covers pages 0x70 and 0x71, because the 8 bytes straddle 0x71000. One store to each
    // page therefore raises it by 2.
    const uint32_t sum = overlay_watch_pagegen_sum(0x70FFC, 8);
    cpu.write_word(0x80070FFCu, 1);
    cpu.write_word(0x80071000u, 2);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x70FFC, 8), sum + 2);
    overlay_watch_clear_range(0x71000, 4);
    cpu.write_word(0x80071000u, 3);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x70FFC, 8), sum + 2) << "an unwatched page does not count";
    EXPECT_EQ(overlay_watch_pagegen_sum(0x70FFC, 0), 0u);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x300000, 4), 0u);
}

}  // namespace
