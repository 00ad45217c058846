// Remembered answers of the code-validity guard, the BIOS table lookup and
// kernel bless: each must follow every change that could alter the answer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/kernel_patch_ranges.h"
#include "runtime/exec/psx_bios_backend.h"
#include "support/interp_harness.h"
#include "support/test_bios.h"

namespace {

uint64_t mismatches() {
    uint64_t n = 0;
    dirty_ram_text_exact_mismatch_stats(&n, nullptr);
    return n;
}

// Keeps a 64 KB text image at 0x20000 identical to RAM, with page 0x24 marked dirty. SetUp ends
// with one accepted check, so every test begins with an answer already remembered and shows
// whether a change makes the guard forget it.
class GuardMemo : public ::testing::Test {
protected:
    CPUState cpu{};
    std::vector<uint8_t> image;
    void SetUp() override {
        interp_boot(&cpu);
        image.resize(0x10000);
        for (size_t i = 0; i < image.size(); ++i) image[i] = (uint8_t)(i * 5 + 1);
        std::memcpy(g_psx_ram + 0x20000, image.data(), image.size());
        dirty_ram_register_text_image(0x20000, image.data(), (uint32_t)image.size());
        // The page is dirty, so every check compares RAM with the image.
        dirty_ram_mark_executable_range(0x24000, 4);
        ASSERT_EQ(dirty_ram_text_native_ok_ranges(kPairs, 1), 1);
    }
    void TearDown() override { test_machine_release(); }
    // Pairs of start address and length: this one covers 0x24100 up to but not including 0x24180,
    // which is image offset 0x4100 onwards.
    static constexpr uint32_t kPairs[2] = {0x80024100u, 0x80};
};

TEST_F(GuardMemo, bus_store_into_verified_text_refuses_the_next_check) {
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(kPairs, 1), 1) << "unchanged text is accepted again";
    const uint64_t before = mismatches();
    // The XOR guarantees a different byte: the image holds 0x41 at offset 0x4140, so 0x50 is
    // stored.
    cpu.write_byte(0x80024140u, image[0x4140] ^ 0x11u);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(kPairs, 1), 0);
    EXPECT_EQ(mismatches(), before + 1) << "the comparison ran and recorded the mismatch";
    cpu.write_byte(0x80024140u, image[0x4140]);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(kPairs, 1), 1) << "restored text is accepted";
}

// The answer depends on the bytes, not on whether a store happened. Rewriting the image's own
// value, or changing a byte of the same page beyond 0x24180, must not refuse the range.
TEST_F(GuardMemo, store_of_the_image_value_keeps_the_answer) {
    cpu.write_byte(0x80024140u, image[0x4140]);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(kPairs, 1), 1);
    // A store elsewhere on the page (outside the range) changes nothing inside it.
    cpu.write_byte(0x80024F00u, image[0x4F00] ^ 0xFFu);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(kPairs, 1), 1);
}

// RAM replaced around the bus, then each event that owns such a change.
TEST_F(GuardMemo, events_that_replace_ram_or_image_forget_verified_ranges) {
    struct Case {
        const char* what;
        void (*event)(std::vector<uint8_t>&);
        int want;
    };
    const Case cases[] = {
        {"restore resync", [](std::vector<uint8_t>&) { overlay_watch_invalidate_after_ram_restore(); }, 0},
        {"bitmap load",
         [](std::vector<uint8_t>&) {
             uint32_t words[64] = {};
             // The bitmap has one bit per 4 KB page. Page 0x24 is 36, so this sets bit 4 of word 1
             // and keeps the checked page dirty after the load.
             words[0x24 / 32] = 1u << (0x24 % 32);
             dirty_ram_set_bitmap_words(words, 64);
         },
         0},
        {"marked range", [](std::vector<uint8_t>&) { dirty_ram_mark_executable_range(0x60000, 4); }, 0},
        {"new image",
         [](std::vector<uint8_t>& im) {
             dirty_ram_register_text_image(0x20000, im.data(), (uint32_t)im.size());
             dirty_ram_mark_executable_range(0x24000, 4);
         },
         0},
    };
    for (const Case& c : cases) {
        // Rebuilds the machine for each case, so RAM matches the image again and the range is
        // freshly accepted.
        TearDown();
        SetUp();
        // A direct write to g_psx_ram is invisible to the guard, so the next check still gives the
        // remembered 1. Code that changes RAM this way must follow it with one of the events
        // above, or stale text stays accepted.
        g_psx_ram[0x24150] ^= 0x22u;  // behind the bus
        EXPECT_EQ(dirty_ram_text_native_ok_ranges(kPairs, 1), 1) << c.what << ": nothing said RAM changed";
        c.event(image);
        EXPECT_EQ(dirty_ram_text_native_ok_ranges(kPairs, 1), c.want) << c.what;
    }
}

TEST_F(GuardMemo, bless_of_new_bytes_makes_the_range_compare_again) {
    const uint8_t patch[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    // Blessing updates the expected bytes only. RAM still holds the old ones, so the range is
    // refused until the loop below stores the patch there too.
    dirty_ram_text_bless(0x80024110u, patch, 4);  // the image moves, RAM does not
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(kPairs, 1), 0);
    for (uint32_t i = 0; i < 4; ++i) cpu.write_byte(0x80024110u + i, patch[i]);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(kPairs, 1), 1);
}

TEST_F(GuardMemo, accepted_unmarked_range_is_compared_once_a_mark_appears) {
    const uint32_t clean[] = {0x80026000u, 0x40};
    g_psx_ram[0x26010] ^= 0x33u;  // differs, but the page is unmarked
    // An unmarked page is accepted without comparing, so this 1 says nothing about the bytes. It
    // must not outlive the mark set below, which makes the difference count.
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(clean, 1), 1);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(clean, 1), 1);
    dirty_ram_mark_executable_range(0x26000, 4);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(clean, 1), 0);

    const uint32_t other[] = {0x80027000u, 0x40};
    g_psx_ram[0x27010] ^= 0x33u;
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(other, 1), 1);
    g_overlay_region_floor = 0x27000u;  // the bound now covers the range
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(other, 1), 0);
    // The bound is a global that outlives the test object, so it is put back by hand. EXPECT does
    // not leave the test, so this runs even after a failed check.
    g_overlay_region_floor = 0x98000u;
}

// The array address alone cannot identify a remembered answer, because the caller may refill the
// array. The image covers 0x20000 to 0x2FFFF, so 0x30000 is the first address outside it.
TEST_F(GuardMemo, same_pairs_address_with_other_contents_is_checked_afresh) {
    uint32_t pairs[2] = {0x80024100u, 0x80};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(pairs, 1), 1);
    pairs[0] = 0x80030000u;  // outside the image
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(pairs, 1), 0);
}

// While the render-pass flag is set a remembered answer may not be used, since writes then go
// straight to RAM with no event to announce them. The same kind of direct write goes unnoticed in
// the events test, where the flag is clear.
TEST_F(GuardMemo, render_pass_writes_are_compared_every_time) {
    g_psx_render_pass_active = 1;
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(kPairs, 1), 1);
    g_psx_ram[0x24120] ^= 0x44u;  // the render-pass layer writes RAM directly
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(kPairs, 1), 0);
    g_psx_ram[0x24120] ^= 0x44u;  // and rolls it back
    g_psx_render_pass_active = 0;
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(kPairs, 1), 1);
}

// ---- BIOS table lookup ----

void fn_a(CPUState*) {}
void fn_b(CPUState*) {}
void fn_c(CPUState*) {}

// A remembered lookup, hit or miss, has to be checked against the table as it is now. The rows are
// edited in place with no notice to the lookup.
TEST(BiosLookupMemo, table_edits_and_swaps_are_seen) {
    PsxDispatchRow rows[] = {{0x1000, fn_a}, {0x2000, fn_b}, {0x3000, fn_c}};
    PsxBiosDispatcher d{rows, 3, nullptr, 0, 0};
    EXPECT_EQ(psx_bios_dispatch_lookup(&d, 0x2000), &fn_b);
    EXPECT_EQ(psx_bios_dispatch_lookup(&d, 0x2800), nullptr);

    rows[1].fn = fn_c;  // same key, new function
    EXPECT_EQ(psx_bios_dispatch_lookup(&d, 0x2000), &fn_c);
    // 0x2800 still lies between its neighbours 0x1000 and 0x3000, so the keys stay in ascending
    // order.
    rows[1].phys = 0x2800;  // the row moves to another key
    EXPECT_EQ(psx_bios_dispatch_lookup(&d, 0x2000), nullptr);
    EXPECT_EQ(psx_bios_dispatch_lookup(&d, 0x2800), &fn_c) << "a remembered miss sees the new row";

    const PsxDispatchRow other[] = {{0x2000, fn_a}};
    PsxBiosDispatcher e{other, 1, nullptr, 0, 0};
    EXPECT_EQ(psx_bios_dispatch_lookup(&e, 0x2000), &fn_a) << "another table";
    EXPECT_EQ(psx_bios_dispatch_lookup(&e, 0x2800), nullptr);
    // Row 1 still holds 0x2800 in memory but is now past the end, so a remembered row index must
    // be tested against count.
    d.count = 1;  // the table shrinks
    EXPECT_EQ(psx_bios_dispatch_lookup(&d, 0x2800), nullptr);
    EXPECT_EQ(psx_bios_dispatch_lookup(&d, 0x1000), &fn_a);
    PsxBiosDispatcher empty{nullptr, 0, nullptr, 0, 0};
    EXPECT_EQ(psx_bios_dispatch_lookup(&empty, 0x1000), nullptr);
}

// Looks up 1,366 present keys, each followed by the absent key two bytes higher, so hits and
// misses compete for the same memory. The second pass repeats them after the first has filled it,
// when a slot may hold another key's answer.
TEST(BiosLookupMemo, keys_sharing_a_slot_each_get_their_own_answer) {
    std::vector<PsxDispatchRow> rows;
    for (uint32_t i = 0; i < 4096; ++i) rows.push_back({0x10000u + 4 * i, (i & 1) ? fn_a : fn_b});
    PsxBiosDispatcher d{rows.data(), (uint32_t)rows.size(), nullptr, 0, 0};
    for (int pass = 0; pass < 2; ++pass)
        for (uint32_t i = 0; i < 4096; i += 3) {
            const uint32_t k = 0x10000u + 4 * i;
            ASSERT_EQ(psx_bios_dispatch_lookup(&d, k), (i & 1) ? &fn_a : &fn_b) << std::hex << k;
            ASSERT_EQ(psx_bios_dispatch_lookup(&d, k + 2), nullptr) << std::hex << k + 2;
        }
}

// ---- kernel bless body rows ----

constexpr uint32_t kLo = 0x500, kHi = 0x600, kRomOff = 0x1000;
const PsxBiosImage kImage = {kLo, kHi, kRomOff, 0, 0, 0x80000, 0, 0, "", "KBMEMO", 0};
// Each row gives an entry address, then the start and end of its body. Not const, because a test
// edits an entry in place.
PsxKernelBody s_bodies[] = {{0x500, 0x500, 0x540}, {0x540, 0x540, 0x580}, {0x580, 0x580, 0x600}};
const PsxKernelBody kOtherBodies[] = {{0x520, 0x500, 0x540}, {0x580, 0x580, 0x600}};
const PsxBiosBackend kBackend = {&kImage, nullptr, nullptr, s_bodies, 3, nullptr, 0};
// Shares the image with kBackend, so the body table is the only difference when the two are
// swapped. Its entry 0x520 lies inside its body rather than at the start.
const PsxBiosBackend kOther = {&kImage, nullptr, nullptr, kOtherBodies, 2, nullptr, 0};

class BlessMemo : public ::testing::Test {
protected:
    CPUState cpu{};
    void boot(const PsxBiosBackend* b) {
        test_machine_boot(&cpu);
        // The ROM source and the RAM copy get the same bytes, so every body starts out unchanged
        // and a refusal comes from the table or from a later store.
        uint8_t* rom = const_cast<uint8_t*>(memory_get_bios_rom_ptr());
        for (uint32_t i = 0; i < kHi - kLo; ++i) {
            rom[kRomOff + i] = (uint8_t)(i * 3 + 2);
            memory_get_ram_ptr()[kLo + i] = (uint8_t)(i * 3 + 2);
        }
        // Activation comes last because test_machine_boot leaves its own backend active.
        psx_bios_activate(b);
    }
    void TearDown() override { test_machine_release(); }
};

TEST_F(BlessMemo, entry_rows_follow_table_swaps_and_edits) {
    boot(&kBackend);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x520), 0);
    boot(&kOther);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 0) << "not an entry of the new table";
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x520), 1);
    boot(&kBackend);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 1);
    s_bodies[1].entry = 0x544;  // edited in place: the remembered row no longer holds it
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 0);
    // Undoes the edit, since s_bodies is shared with the other tests, and shows that the entry is
    // accepted again.
    s_bodies[1].entry = 0x540;
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x540), 1);
}

TEST_F(BlessMemo, a_store_still_rejects_a_remembered_body) {
    boot(&kBackend);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x580), 1);
    // RAM holds 0xB2 at 0x590 (0x90 * 3 + 2, cut to a byte), so 0xEE is a real change. It lies in
    // the body 0x580 to 0x600, and only that body is refused while the one at 0x500 stays
    // dispatchable.
    cpu.write_byte(0x80000590u, 0xEEu);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x580), 0);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
}

}  // namespace
