// Kernel bless: a kernel body in RAM is blessed while it equals its ROM copy
// outside the patch ranges; stores and range notes make it compare again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/env.h"
#include "runtime/core/memory.h"
#include "runtime/exec/kernel_patch_ranges.h"
#include "runtime/exec/psx_bios_backend.h"
#include "support/test_bios.h"

namespace {

constexpr uint32_t kLo = 0x500, kHi = 0x600, kRomOff = 0x1000;

const PsxBiosImage kImage = {kLo, kHi, kRomOff, 0, 0, 0x80000, 0, 0, "", "KBTEST", 0};
// Sorted by entry; 0x548 is a second entry into the body at 0x540.
const PsxKernelBody kBodies[] = {
    {0x500, 0x500, 0x540}, {0x540, 0x540, 0x580}, {0x548, 0x540, 0x580}, {0x580, 0x580, 0x600}};
const PsxKernelPatchRange kRanges[] = {{0x550, 0x560}};
const PsxBiosBackend kBackend = {&kImage, nullptr, nullptr, kBodies, 4, kRanges, 1};

class KernelBless : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override { boot(); }
    void TearDown() override {
        unsetenv("PSX_KERNEL_BLESS");
        unsetenv("PSX_KERNEL_PATCH_RANGES");
        platform::env_reset_cache_for_tests();
        test_machine_release();
    }
    void boot(const PsxBiosBackend* b = &kBackend) {
        test_machine_boot(&cpu);  // memory_init performs the boot reset
        // The same pattern in the ROM copy source and in the kernel window.
        uint8_t* rom = const_cast<uint8_t*>(memory_get_bios_rom_ptr());
        for (uint32_t i = 0; i < kHi - kLo; ++i) {
            rom[kRomOff + i] = (uint8_t)(i * 7 + 1);
            memory_get_ram_ptr()[kLo + i] = (uint8_t)(i * 7 + 1);
        }
        psx_bios_activate(b);
    }
    uint64_t stat(int i) {
        uint64_t s[8];
        psx_kernel_bless_stats(s);
        return s[i];
    }
};

TEST_F(KernelBless, queries_answer_only_for_entry_rows_inside_the_window) {
    struct {
        uint32_t address;
        int want;
    } cases[] = {{0x500, 1}, {0x540, 1}, {0x548, 1}, {0x580, 1},
                 {0x504, 0}, {kHi, 0},   {0x400, 0}, {0x1FC00000, 0}};
    for (auto& c : cases)
        EXPECT_EQ(psx_kernel_bless_dispatchable(c.address), c.want) << std::hex << c.address;
    EXPECT_EQ(stat(0), 4u);
    EXPECT_EQ(stat(1), 4u);  // four rows verified and blessed
    EXPECT_EQ(stat(6), 1u);
}

TEST_F(KernelBless, a_changed_word_outside_the_patch_ranges_rejects_the_body) {
    memory_get_ram_ptr()[0x510] ^= 0xFF;  // behind the bus: no verdict to forget yet
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 1);
    EXPECT_EQ(kbless_mismatches, 1u);
    EXPECT_EQ(stat(2), 1u);
}

TEST_F(KernelBless, store_into_a_patch_range_clears_the_verdict_and_blesses_again) {
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x540), 1);
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x548), 1);
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    const uint64_t verifies = kbless_verifies;
    psx_write_word(0x80000550u, 0xDEADBEEFu);
    EXPECT_EQ(kbless_invalidations, 2u);  // rows 0x540 and 0x548 share the body; 0x500 untouched
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 1);
    EXPECT_EQ(kbless_verifies, verifies + 1);
    EXPECT_GE(kbless_patch_skips, 1u);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    EXPECT_EQ(kbless_verifies, verifies + 1);  // still blessed without comparing
}

TEST_F(KernelBless, without_patch_ranges_a_patched_body_stays_rejected_until_ram_changes) {
    setenv("PSX_KERNEL_PATCH_RANGES", "0", 1);
    platform::env_reset_cache_for_tests();
    boot();
    const uint64_t verifies = kbless_verifies;
    psx_write_word(0x80000550u, 0x12345678u);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 0);
    EXPECT_EQ(stat(6), 0u);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 0);
    EXPECT_EQ(kbless_verifies, verifies + 1);  // the rejection is cached
    // Restoring the ROM bytes through the bus clears the verdict: blessed again.
    uint32_t rom_word;
    std::memcpy(&rom_word, memory_get_bios_rom_ptr() + kRomOff + 0x50, 4);
    psx_write_word(0x80000550u, rom_word);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 1);
}

TEST_F(KernelBless, switch_off_disables_every_answer) {
    setenv("PSX_KERNEL_BLESS", "0", 1);
    platform::env_reset_cache_for_tests();
    boot();
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0);
    EXPECT_EQ(kbless_enabled, 0);
}

TEST_F(KernelBless, note_range_forgets_all_verdicts_only_when_it_touches_the_window) {
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x580), 1);
    struct {
        uint32_t address, length;
        uint64_t forgotten;
    } cases[] = {{0x5F0, 0, 0}, {0x400, 0x100, 0}, {kHi, 0x10, 0}, {0x4FF, 2, 2}, {0xFFFFFF00u, 0x1000, 0}};
    for (auto& c : cases) {
        ASSERT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
        ASSERT_EQ(psx_kernel_bless_dispatchable(0x580), 1);
        const uint64_t before = kbless_invalidations;
        psx_kernel_bless_note_range(c.address, c.length);
        EXPECT_EQ(kbless_invalidations - before, c.forgotten) << std::hex << c.address;
    }
    psx_kernel_bless_resync_after_restore();
    EXPECT_EQ(stat(1), 0u);
}

TEST_F(KernelBless, more_than_4096_bodies_turn_kernel_bless_off) {
    static std::vector<PsxKernelBody> many;
    many.clear();
    for (uint32_t i = 0; i < 4097; ++i) many.push_back({0x500, 0x500, 0x504});
    static PsxBiosBackend big;
    big = kBackend;
    big.kernel_bodies = many.data();
    big.kernel_body_count = 4097;
    boot(&big);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0);
    EXPECT_EQ(kbless_enabled, 0);
}

TEST_F(KernelBless, patch_range_end_is_reported_for_the_ranges_in_use) {
    EXPECT_EQ(psx_kernel_patch_range_ends_at(0x560), 1);
    EXPECT_EQ(psx_kernel_patch_range_ends_at(0x550), 0);
}

TEST(KernelPatchCmp, compares_around_each_range_and_counts_skips) {
    uint8_t ram[64] = {}, rom[64] = {};
    const PsxKernelPatchRange r[] = {{8, 12}, {20, 24}, {40, 48}};
    struct {
        uint32_t diff_at;  // 64 = none
        uint32_t start, end;
        int want;
        uint64_t skips;
    } cases[] = {{64, 0, 32, 0, 2}, {9, 0, 32, 0, 2},   {13, 0, 32, 1, 1},  {7, 0, 32, 1, 0},
                 {30, 0, 20, 0, 1}, {41, 40, 44, 0, 1}, {44, 40, 44, 0, 1}, {50, 0, 64, 1, 3}};
    for (auto& c : cases) {
        std::memset(ram, 0, sizeof ram);
        if (c.diff_at < 64) ram[c.diff_at] = 1;
        uint64_t skips = 0;
        EXPECT_EQ(psx_kernel_patch_cmp(r, 3, ram, rom, 0, 0, c.start, c.end, &skips), c.want) << c.diff_at;
        EXPECT_EQ(skips, c.skips) << c.diff_at;
    }
    EXPECT_EQ(psx_kernel_patch_ends_at(r, 3, 24), 1);
    EXPECT_EQ(psx_kernel_patch_ends_at(r, 3, 20), 0);
}

TEST(KernelBlessDeathTest, window_beyond_the_rom_is_fatal) {
    static const PsxBiosImage bad = {0x500, 0x600, 0x7FFF0, 0, 0, 0x80000, 0, 0, "", "BAD", 0};
    static const PsxBiosBackend be = {&bad, nullptr, nullptr, kBodies, 4, kRanges, 1};
    EXPECT_EXIT(
        {
            CPUState c{};
            test_machine_boot(&c);
            psx_bios_activate(&be);
            psx_kernel_bless_dispatchable(0x500);
        },
        ::testing::ExitedWithCode(1), "kbless window \\[0x7FFF0,\\+0x100\\) exceeds the 524288-byte ROM");
}

}  // namespace
