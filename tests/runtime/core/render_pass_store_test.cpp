// Render-pass store routing: stores into the mod regions during a pass are
// journaled per page and rolled back exactly, the clock comes back, and the
// stores the render-pass layer refuses are counted by class.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bus_fixture.h"
#include "include/psx_cycles_inline.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_mod_memory.h"
#include "runtime/core/render_pass_store.h"

namespace {

// Makes stores inside a hand-opened pass over two patterned mod regions, then compares bytes,
// hashes and counters with those from before. begin_pass freezes the clock and turns pass routing
// on; from then on stores change the live arrays while the mod pages they touch are journaled.
// end_pass rolls the regions back first and ends the freeze afterwards. The rollback does not
// cover RAM or scratchpad, so the test that stores to both puts the bytes back itself. The page
// counter is global and keeps growing, so tests compare differences.
class RenderPassStore : public ::testing::Test {
protected:
    PsxCycleFreezeSave save{};
    void SetUp() override {
        coreb_reset_bus(false);
        coreb_reset_clock();
        coreb_use_quiet_devices();
        // The tests write to fixed addresses, so a region placed elsewhere has to stop the test at
        // once. The sizes are 3 pages here and 512 pages for the second region.
        ASSERT_EQ(psx_mod_memory_alloc(0x3000, 4096), 0x9F000000u);
        ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(0x200000, 4096), 0x80800000u);
        // A varying pattern, so a rollback that merely cleared a page would not pass for a
        // restored one.
        for (uint32_t i = 0; i < 0x3000; i++) mod_memory[i] = (uint8_t)(i * 7);
        for (uint32_t i = 0; i < 0x200000; i++) mod_gpu_dma_memory[i] = (uint8_t)(i * 13);
        std::memset(g_render_pass_dropped_writes, 0, sizeof g_render_pass_dropped_writes);
    }
    void TearDown() override {
        // Some tests finish with their pass still open. It is closed first, while the regions
        // still have their sizes.
        if (g_psx_render_pass_active) end_pass();
        memory_set_sr_ptr(nullptr);
        mod_memory_used = 0;
        mod_gpu_dma_memory_used = 0;
        coreb_reset_clock();
    }
    void begin_pass() { ASSERT_EQ(psx_cycle_freeze_begin(&save, 0, nullptr), 1); }
    void end_pass() {
        render_pass_mod_arenas_rollback();
        psx_cycle_freeze_end(&save);
    }
};

TEST_F(RenderPassStore, stores_in_one_page_journal_it_once_and_roll_back_exactly) {
    const std::vector<uint8_t> before(mod_memory, mod_memory + 0x3000);
    const uint64_t hash_before = render_pass_mod_arenas_hash();
    const uint64_t pages0 = g_render_pass_mod_pages;
    begin_pass();
    psx_write_word(0x9F001000u, 0xAABBCCDDu);
    psx_write_half(0x9F001FFEu, 0x1234u);
    psx_write_byte(0x1F001800u, 0x56u);
    EXPECT_EQ(psx_read_word(0x9F001000u), 0xAABBCCDDu);  // applied during the pass
    // The word, the half that ends on the page's last byte and the byte written through the 0x1F
    // segment all fall in the page at 0x1000, so one page is journaled.
    EXPECT_EQ(g_render_pass_mod_pages - pages0, 1u);
    EXPECT_NE(render_pass_mod_arenas_hash(), hash_before);
    end_pass();
    EXPECT_EQ(std::memcmp(mod_memory, before.data(), before.size()), 0);
    EXPECT_EQ(render_pass_mod_arenas_hash(), hash_before);
    begin_pass();  // the bit was cleared: the next pass journals it again
    psx_write_word(0x9F001000u, 1);
    EXPECT_EQ(g_render_pass_mod_pages - pages0, 2u);
}

TEST_F(RenderPassStore, pages_counted_per_distinct_page_written) {
    // Five mirrored addresses come down to two pages, the first of either region. The last row
    // starts exactly at the end of both, 0x3000 and 0x200000 bytes in, where nothing is journaled.
    struct Case {
        const char* what;
        std::vector<uint32_t> addrs;
        uint64_t pages;
    } cases[] = {
        {"one page twice", {0x9F000000u, 0x9F000FFCu}, 1},
        {"both regions", {0x9F002000u, 0x80800000u, 0x80801000u}, 3},
        {"mirror segments share pages", {0x9F000010u, 0x1F000020u, 0xBF000030u, 0x00800040u, 0xA0800050u}, 2},
        {"outside the allocated part", {0x9F003000u, 0x80A00000u}, 0},
    };
    for (const Case& c : cases) {
        const uint64_t pages0 = g_render_pass_mod_pages;
        begin_pass();
        for (uint32_t a : c.addrs) psx_write_word(a, 0x01010101u);
        EXPECT_EQ(g_render_pass_mod_pages - pages0, c.pages) << c.what;
        // Closing the pass for each row lets a page that was already written count as new in the
        // next row.
        end_pass();
    }
}

TEST_F(RenderPassStore, straddling_store_journals_both_pages) {
    const std::vector<uint8_t> before(mod_memory, mod_memory + 0x3000);
    const uint64_t pages0 = g_render_pass_mod_pages;
    begin_pass();
    // Called directly because the word is misaligned: two bytes fall before 0x1000 and two after.
    // The result -1 means the store was applied, where a refusal gives its class number.
    EXPECT_EQ(render_pass_store(0x9F000FFEu, 0xA1B2C3D4u, 4), -1);
    // Low byte first, the value lands as D4 C3 in the first page and B2 A1 in the second.
    EXPECT_EQ(mod_memory[0xFFE], 0xD4u);
    EXPECT_EQ(mod_memory[0x1001], 0xA1u);
    EXPECT_EQ(g_render_pass_mod_pages - pages0, 2u);
    end_pass();
    EXPECT_EQ(std::memcmp(mod_memory, before.data(), before.size()), 0);
}

TEST_F(RenderPassStore, journal_grows_past_its_first_capacity_and_rolls_back_every_page) {
    const std::vector<uint8_t> before(mod_gpu_dma_memory, mod_gpu_dma_memory + 0x200000);
    const uint64_t pages0 = g_render_pass_mod_pages;
    begin_pass();
    // Writes one word into each of the region's 512 pages at a shifting offset; page 3, for
    // instance, is written at 0x300C. Both place and value differ from page to page.
    for (uint32_t p = 0; p < 512; p++)
        psx_write_word(0x80800000u + p * 4096 + (p % 1024) * 4, 0xFFFFFFFFu ^ p);
    EXPECT_EQ(g_render_pass_mod_pages - pages0, 512u);
    end_pass();
    EXPECT_EQ(std::memcmp(mod_gpu_dma_memory, before.data(), before.size()), 0);
}

TEST_F(RenderPassStore, clock_returns_to_its_value_before_the_pass) {
    psx_advance_cycles(1000);
    const uint64_t at = psx_get_cycle_count();
    begin_pass();
    psx_advance_cycles(5000);
    psx_write_word(0x9F000000u, 5);
    psx_advance_cycles(70000);
    EXPECT_GT(psx_get_cycle_count(), at);
    end_pass();
    // The 75000 cycles advanced inside the pass must be gone, while the 1000 from before it stay.
    EXPECT_EQ(psx_get_cycle_count(), at);
    EXPECT_EQ(g_psx_render_pass_active, 0u);
}

TEST_F(RenderPassStore, snapshot_read_inside_a_pass_is_undone_by_the_rollback) {
    std::vector<uint8_t> snap(psx_mod_memory_snapshot_bytes());
    psx_mod_memory_snapshot_write(snap.data());
    // The first 16 bytes stay as written and the rest is replaced, so a successful read visibly
    // changes the region: byte 5 held 5 * 7 = 0x23 and becomes 0xEE.
    std::memset(snap.data() + 16, 0xEE, snap.size() - 16);
    const uint64_t hash_before = render_pass_mod_arenas_hash();
    begin_pass();
    ASSERT_EQ(psx_mod_memory_snapshot_read(snap.data(), (uint32_t)snap.size()), 1);
    EXPECT_EQ(mod_memory[5], 0xEEu);
    end_pass();
    EXPECT_EQ(render_pass_mod_arenas_hash(), hash_before);
}

TEST_F(RenderPassStore, refused_stores_are_counted_by_class) {
    struct Case {
        uint32_t addr, value, size;
        int cls;
    } cases[] = {
        {0x1F801C00u, 1, 2, 0},            // SPU
        {0x1F801801u, 1, 1, 1},            // CD-ROM
        {0x1F801104u, 1, 4, 2},            // root counter
        {0x1F801080u, 1, 4, 3},            // DMA channel 0 address
        {0x1F801814u, 0x08000000u, 4, 4},  // GP1 display mode
        {0x1F100000u, 1, 4, 5},            // beyond mod memory's allocated part
        {0x9F003000u, 1, 4, 5},            // just past mod memory's used size
    };
    begin_pass();
    for (const Case& c : cases) {
        // Taken anew for each row because class 5 is hit twice.
        const uint64_t n = g_render_pass_dropped_writes[c.cls];
        EXPECT_EQ(render_pass_store(c.addr, c.value, c.size), c.cls) << std::hex << c.addr;
        EXPECT_EQ(g_render_pass_dropped_writes[c.cls] - n, 1u) << std::hex << c.addr;
    }
}

TEST_F(RenderPassStore, ram_and_scratchpad_stores_are_applied_to_the_live_arrays) {
    uint8_t* ram = memory_get_ram_ptr();
    uint8_t* sp = memory_get_scratchpad_ptr();
    uint8_t ram_before[4], sp_before[2];
    std::memcpy(ram_before, ram + 0x1000, 4);
    std::memcpy(sp_before, sp + 0x20, 2);
    begin_pass();
    EXPECT_EQ(render_pass_store(0x80001000u, 0xCAFEBABEu, 4), -1);
    EXPECT_EQ(render_pass_store(0x1F800020u, 0x1234u, 2), -1);
    // The lowest byte goes to the lowest address, so 0xCAFEBABE starts with BE and ends with CA.
    EXPECT_EQ(ram[0x1000], 0xBEu);
    EXPECT_EQ(ram[0x1003], 0xCAu);
    EXPECT_EQ(sp[0x20], 0x34u);
    EXPECT_EQ(sp[0x21], 0x12u);
    end_pass();
    std::memcpy(ram + 0x1000, ram_before, 4);  // the transaction's restore, done by hand here
    std::memcpy(sp + 0x20, sp_before, 2);
}

TEST_F(RenderPassStore, isolated_cache_store_reaches_the_scratchpad_when_enabled) {
    psx_write_word(0xFFFE0130u, 0x80u);
    uint32_t sr = 0x10000u;
    memory_set_sr_ptr(&sr);
    uint8_t* sp = memory_get_scratchpad_ptr();
    sp[0x10] = 0;
    begin_pass();
    // Address 0x410 wraps within the 1 KiB scratchpad to offset 0x10, where the byte was cleared
    // beforehand.
    render_pass_store(0x00000410u, 0x000000A5u, 4);
    EXPECT_EQ(sp[0x10], 0xA5u);
    end_pass();
    // The pointer refers to a local and the control word is global, so both are undone before the
    // test ends.
    memory_set_sr_ptr(nullptr);
    psx_write_word(0xFFFE0130u, 0);
}

TEST_F(RenderPassStore, hash_of_empty_regions_is_the_offset_basis) {
    // With both sizes at 0 no byte enters the hash, which leaves its starting value.
    mod_memory_used = 0;
    mod_gpu_dma_memory_used = 0;
    EXPECT_EQ(render_pass_mod_arenas_hash(), 0x14650FB0739D0383ull);
}

}  // namespace
