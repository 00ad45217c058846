// The guest bus: decode and mirrors, regions, cache control, isolated cache,
// BIOS loading, unaligned accesses, hook layers and host-side bounds.
#include <gtest/gtest.h>

#include <cstring>

#include "bus_fixture.h"
#include "coreb_fakes.h"
#include "runtime/core/bus_deps.h"
#include "runtime/core/dma.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_mod_memory.h"
#include "runtime/core/render_pass_store.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/psx_precise_slice.h"

namespace {

// Drives the guest bus through its public load and store calls and checks the result in RAM,
// scratchpad, ROM, cache control and the hook counters. Each test starts from a reset clock and a
// 2 MB bus, and the teardown resets the bus again because some tests switch to 8 MB mode or load
// another BIOS. Much of the state is global: mode flags, the status register pointer and running
// counters. Tests therefore switch a mode on only around the accesses under test, and compare most
// counters as differences from a value taken at the start.
class BusTest : public ::testing::Test {
protected:
    void SetUp() override {
        coreb_reset_clock();
        coreb_reset_bus(false);
    }
    void TearDown() override { coreb_reset_bus(false); }
};

struct MirrorCase {
    bool ram_8mb;
    uint32_t write_addr;
    uint32_t read_addr;
    bool same_storage;
};

TEST_F(BusTest, ram_window_mirrors_in_2mb_mode_and_not_in_8mb_mode) {
    // In 2 MB mode the segment bits are stripped and the rest folds modulo 0x200000, so 0xA0200010
    // becomes 0x00200010 and then offset 0x10, and 0x807FFFFC lands on 0x1FFFFC. In 8 MB mode
    // 0x00600010 and 0x00200010 are storage of their own, and only the segment aliases still
    // match.
    const MirrorCase cases[] = {
        {false, 0x80000010u, 0xA0200010u, true}, {false, 0x80000010u, 0x00600010u, true},
        {false, 0x00000010u, 0x80400010u, true}, {false, 0x001FFFFCu, 0x807FFFFCu, true},
        {true, 0x80000010u, 0x00600010u, false}, {true, 0x80000010u, 0xA0000010u, true},
        {true, 0x80600010u, 0x00600010u, true},  {true, 0x80000010u, 0x00200010u, false},
    };
    for (const MirrorCase& c : cases) {
        // The reset has to run for each case: it selects the RAM size and clears the RAM, so a 0
        // read back proves that the two addresses are separate.
        coreb_reset_bus(c.ram_8mb);
        EXPECT_EQ(memory_get_ram_bytes(), c.ram_8mb ? 0x800000u : 0x200000u);
        EXPECT_EQ(psx_ram_8mb_active(), c.ram_8mb ? 1 : 0);
        psx_write_word(c.write_addr, 0xDEADBEEFu);
        EXPECT_EQ(psx_read_word(c.read_addr), c.same_storage ? 0xDEADBEEFu : 0u)
            << std::hex << c.write_addr << " -> " << c.read_addr << " 8mb=" << c.ram_8mb;
    }
}

struct ReadCase {
    uint32_t addr;
    int width;
    uint32_t expect;
};

TEST_F(BusTest, unmapped_and_unallocated_regions_read_their_fill) {
    // Empty space has two fills: the range from 0x1F000000 to 0x1F7FFFFC gives all ones, cut to
    // the access width, while the other holes give 0. The last case reads the second byte of the
    // little-endian BIOS word at 0x100, hence the shift by 8.
    const ReadCase cases[] = {
        {0x1F000000u, 4, 0xFFFFFFFFu},
        {0x1F000000u, 1, 0xFFu},
        {0x9F000010u, 2, 0xFFFFu},
        {0x1F7FFFFCu, 4, 0xFFFFFFFFu},
        {0x01000000u, 4, 0u},
        {0x00800000u, 4, 0u},
        {0x1F800400u, 4, 0u},
        {0x1F804000u, 4, 0u},
        {0x1FC80000u, 4, 0u},
        {0xBFC00000u, 4, coreb_bios_word(0)},
        {0x1FC7FFFCu, 4, coreb_bios_word(0x7FFFC)},
        {0xBFC00101u, 1, (coreb_bios_word(0x100) >> 8) & 0xFF},
    };
    for (const ReadCase& c : cases) {
        uint32_t v = c.width == 4   ? psx_read_word(c.addr)
                     : c.width == 2 ? psx_read_half(c.addr)
                                    : psx_read_byte(c.addr);
        EXPECT_EQ(v, c.expect) << std::hex << c.addr << " width " << c.width;
    }
}

TEST_F(BusTest, mod_regions_answer_only_inside_their_allocated_part) {
    // The used sizes are set directly, without the allocator. With 8 bytes in use, a word at
    // offset 4 covers bytes 4 to 7 and fits, while one at offset 8 does not.
    mod_memory_used = 8;
    mod_gpu_dma_memory_used = 4;
    psx_write_word(0x9F000004u, 0x11223344u);
    EXPECT_EQ(psx_read_word(0x1F000004u), 0x11223344u);
    psx_write_word(0x9F000008u, 0x55667788u);  // past the used size: dropped
    EXPECT_EQ(psx_read_word(0x9F000008u), 0xFFFFFFFFu);
    EXPECT_EQ(psx_read_byte(0x1F000007u), 0x11u);
    EXPECT_EQ(psx_read_half(0x1F000007u), 0xFFFFu);  // the half would cross the used size
    psx_write_word(0x80800000u, 0xCAFEF00Du);
    EXPECT_EQ(psx_read_word(0x00800000u), 0xCAFEF00Du);
    // Beyond its used size the GPU-DMA region reads 0, unlike the other mod region, which reads
    // all ones.
    EXPECT_EQ(psx_read_word(0x00800004u), 0u);
}

TEST_F(BusTest, cache_control_takes_word_accesses_only) {
    uint64_t ignored = g_kseg2_ignored_writes;
    psx_write_word(0xFFFE0130u, 0x1E988u);
    EXPECT_EQ(psx_read_word(0xFFFE0130u), 0x1E988u);
    // A half store to the register's own address leaves the value alone and is counted as ignored.
    psx_write_half(0xFFFE0130u, 0x1234u);
    EXPECT_EQ(memory_get_cache_ctrl(), 0x1E988u);
    EXPECT_EQ(g_kseg2_ignored_writes, ignored + 1);
    uint64_t reads = g_kseg2_ignored_reads;
    EXPECT_EQ(psx_read_half(0xFFFE0130u), 0u);
    // The word after the register is not decoded either, so it counts together with the half load
    // above: two ignored reads.
    EXPECT_EQ(psx_read_word(0xFFFE0134u), 0u);
    EXPECT_EQ(g_kseg2_ignored_reads, reads + 2);
}

TEST_F(BusTest, rom_stores_are_dropped) {
    // One store goes through the uncached alias and one through the cached alias, so both paths
    // into ROM are covered.
    psx_write_word(0xBFC00000u, 0u);
    psx_write_byte(0x9FC00010u, 0u);
    EXPECT_EQ(psx_read_word(0xBFC00000u), coreb_bios_word(0));
    EXPECT_EQ(psx_read_word(0x1FC00010u), coreb_bios_word(0x10));
}

TEST_F(BusTest, isolated_cache_stores_bypass_ram) {
    uint32_t sr = 0x10000;
    // The bus keeps the pointer and looks at the status register through it, so later assignments
    // to the local take effect at once. Bit 16 (0x10000) isolates the cache. The pointer must be
    // cleared before the local goes out of scope.
    memory_set_sr_ptr(&sr);
    EXPECT_EQ(memory_get_sr(), 0x10000u);
    uint8_t* spad = memory_get_scratchpad_ptr();

    psx_write_word_raw(0xFFFE0130u, 0x80);  // isolated: even cache control goes to the cache
    sr = 0;
    // Isolation has to be off for this store to reach the cache control register; the same store
    // under isolation would go to the cache.
    psx_write_word(0xFFFE0130u, 0x80);
    sr = 0x10000;
    psx_write_word(0x00001234u, 0xA1B2C3D4u);
    // The isolated store lands in the scratchpad buffer at 0x1234 & 0x3FF = 0x234, low byte first:
    // 0xD4 at 0x234 up to 0xA1 at 0x237. RAM at 0x1234 stays 0.
    EXPECT_EQ(spad[0x234], 0xD4);
    EXPECT_EQ(spad[0x237], 0xA1);
    sr = 0;
    EXPECT_EQ(psx_read_word(0x00001234u), 0u);

    // Wiped so that the 0xD4 left by the first store cannot be mistaken for a store made under the
    // next cache control value, 0x81, which must leave the scratchpad untouched.
    std::memset(spad, 0, PSX_SCRATCHPAD_BYTES);
    psx_write_word(0xFFFE0130u, 0x81);
    sr = 0x10000;
    psx_write_word(0x00001234u, 0x11111111u);
    EXPECT_EQ(spad[0x234], 0);
    psx_host_write_word(0x00001234u, 0x22222222u);  // host stores never isolate
    sr = 0;
    EXPECT_EQ(psx_read_word(0x00001234u), 0x22222222u);
    EXPECT_EQ(memory_get_cache_ctrl(), 0x81u);
    memory_set_sr_ptr(nullptr);
    EXPECT_EQ(memory_get_sr(), 0u);
}

TEST_F(BusTest, isolated_cache_store_invalidates_the_icache_line) {
    psx_icache_reset();
    CPUState cpu;
    coreb_init_cpu(&cpu);
    psx_icache_fetch(&cpu, 0x80000010u);
    // The tag array has one entry per instruction word, so address 0x10 is entry 0x10 / 4 = 4 and
    // its line spans entries 4 to 7.
    ASSERT_EQ(g_psx_icache_tv[4], 0x80000010u);
    // Cache control must be written before isolation is switched on, or the value would end up in
    // the cache.
    psx_write_word(0xFFFE0130u, 0x804);
    uint32_t sr = 0x10000;
    memory_set_sr_ptr(&sr);
    psx_write_word(0x00000010u, 0x5u);  // tag test mode: words 0 and 2 valid
    memory_set_sr_ptr(nullptr);
    // The stored 5 is binary 101. Words 0 and 2 have their bit set and keep a plain address, 0x10
    // and 0x18. Words 1 and 3 are marked invalid by bit 1: 0x14 becomes 0x16 and 0x1C becomes
    // 0x1E.
    EXPECT_EQ(g_psx_icache_tv[4], 0x10u);
    EXPECT_EQ(g_psx_icache_tv[5], 0x16u);
    EXPECT_EQ(g_psx_icache_tv[6], 0x18u);
    EXPECT_EQ(g_psx_icache_tv[7], 0x1Eu);
    EXPECT_EQ(psx_read_word(0x10u), 0u);
}

TEST_F(BusTest, bios_files_of_at_least_512k_load_and_sum) {
    // One byte more than the 0x80000 that count: the surplus is accepted but enters neither the
    // ROM window nor the checksum.
    std::string longer = coreb_write_bios("coreb_bios_long.bin", 0x80001);
    memory_init(longer.c_str());
    uint32_t sum = 0;
    // The checksum is the sum of all 32-bit words, wrapping modulo 2^32.
    for (uint32_t off = 0; off < 0x80000; off += 4) sum += coreb_bios_word(off);
    EXPECT_EQ(memory_get_bios_checksum(), sum);
    EXPECT_EQ(psx_read_word(0xBFC7FFFCu), coreb_bios_word(0x7FFFC));
}

TEST_F(BusTest, memory_init_resets_ram_scratchpad_and_io_registers) {
    psx_write_word(0x80000100u, 1);
    psx_write_word(0x1F800010u, 2);
    psx_write_word(0x1F801060u, 0xB88u);
    coreb_reset_bus(false);
    EXPECT_EQ(psx_read_word(0x80000100u), 0u);
    EXPECT_EQ(psx_read_word(0x1F800010u), 0u);
    EXPECT_EQ(psx_read_word(0x1F801060u), 0u);
}

using BusDeathTest = BusTest;

// The file is one byte short of the limit: 0x7FFFF = 524287. Each load runs in a child process, so
// the exit does not end the test run and the parent keeps its bus. GoogleTest runs suites named
// DeathTest ahead of the others.
TEST_F(BusDeathTest, short_or_missing_bios_file_ends_the_run) {
    // In this style the child starts the test binary afresh instead of continuing from a fork,
    // which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string shorter = coreb_write_bios("coreb_bios_short.bin", 0x7FFFF);
    EXPECT_EXIT(memory_init(shorter.c_str()), ::testing::ExitedWithCode(1),
                "FATAL: BIOS file .*coreb_bios_short.bin is 524287 bytes \\(expected 524288\\)");
    std::string missing = ::testing::TempDir() + "/coreb_no_such_bios.bin";
    EXPECT_EXIT(memory_init(missing.c_str()), ::testing::ExitedWithCode(1),
                "FATAL: cannot open BIOS file: .*coreb_no_such_bios.bin");
}

TEST_F(BusTest, unaligned_loads_merge_by_address_low_bits) {
    CPUState cpu;
    coreb_init_cpu(&cpu);
    psx_write_word(0x80000100u, 0x44332211u);
    const uint32_t old = 0xAABBCCDDu;
    // For k = 1, lwl puts the bytes at offsets 0 and 1 into the top half and keeps the low half of
    // the old value: 0x2211CCDD. With the same k, lwr puts offsets 1 to 3 into the low three bytes
    // and keeps the old top byte: 0xAA443322.
    const uint32_t lwl[4] = {0x11BBCCDDu, 0x2211CCDDu, 0x332211DDu, 0x44332211u};
    const uint32_t lwr[4] = {0x44332211u, 0xAA443322u, 0xAABB4433u, 0xAABBCC44u};
    for (uint32_t k = 0; k < 4; k++) {
        EXPECT_EQ(psx_lwl(&cpu, 0x80000100u + k, old, 2, 1u << 4), lwl[k]) << k;
        EXPECT_EQ(psx_lwr(&cpu, 0x80000100u + k, old, 2, 1u << 4), lwr[k]) << k;
    }
}

TEST_F(BusTest, unaligned_stores_merge_by_address_low_bits) {
    CPUState cpu;
    coreb_init_cpu(&cpu);
    const uint32_t value = 0xAABBCCDDu;
    // These mirror the loads. For k = 1, swl writes the register's top two bytes to offsets 1 and
    // 0, giving 0x4433AABB, and swr writes its low three bytes to offsets 1 to 3, giving
    // 0xBBCCDD11.
    const uint32_t swl[4] = {0x443322AAu, 0x4433AABBu, 0x44AABBCCu, 0xAABBCCDDu};
    const uint32_t swr[4] = {0xAABBCCDDu, 0xBBCCDD11u, 0xCCDD2211u, 0xDD332211u};
    for (uint32_t k = 0; k < 4; k++) {
        psx_write_word(0x80000200u, 0x44332211u);
        psx_swl(&cpu, 0x80000200u + k, value);
        EXPECT_EQ(psx_read_word(0x80000200u), swl[k]) << k;
        // The word is restored between the two stores, since swr keeps the bytes below its address
        // and would otherwise merge with the result of swl.
        psx_write_word(0x80000200u, 0x44332211u);
        psx_swr(&cpu, 0x80000200u + k, value);
        EXPECT_EQ(psx_read_word(0x80000200u), swr[k]) << k;
    }
}

TEST_F(BusTest, replay_mode_stores_change_nothing_in_ram) {
    psx_write_word(0x80000300u, 7);
    // Mode 2 drops stores of either width before they reach RAM. The mode returns to 0 first, so
    // the final load takes the ordinary path.
    g_ls_mode = 2;
    psx_write_word(0x80000300u, 9);
    psx_write_byte(0x80000300u, 9);
    g_ls_mode = 0;
    EXPECT_EQ(psx_read_word(0x80000300u), 7u);
}

// The data-shard and shadow hooks count their calls themselves.
static void ds_calls(uint64_t& r, uint64_t& w, uint64_t& d) {
    ds_hook_calls_for_tests(&r, &w, &d);
}

TEST_F(BusTest, data_shard_recording_skips_byte_stores) {
    uint64_t r0, w0, d0, r, w, d;
    ds_calls(r0, w0, d0);
    g_ds_recording = 1;
    psx_write_byte(0x80000400u, 0x5A);
    ds_calls(r, w, d);
    // The byte store is not reported, though the last check of this test shows that it did reach
    // RAM.
    EXPECT_EQ(w - w0, 0u);
    psx_write_half(0x80000402u, 0x1234);
    psx_write_word(0x80000404u, 1);
    ds_calls(r, w, d);
    EXPECT_EQ(w - w0, 2u);
    (void)psx_read_byte(0x80000400u);
    (void)psx_read_word(0x80000400u);
    ds_calls(r, w, d);
    // A byte load and a word load together add only one read report.
    EXPECT_EQ(r - r0, 1u);
    // A nonzero depth marks the store as made by a DMA transfer, which has a counter of its own.
    g_dma_exec_depth = 1;
    psx_write_word(0x80000408u, 1);
    g_dma_exec_depth = 0;
    ds_calls(r, w, d);
    EXPECT_EQ(d - d0, 1u);
    g_ds_recording = 0;
    EXPECT_EQ(psx_read_word(0x80000400u) & 0xFF, 0x5Au);
}

TEST_F(BusTest, record_mode_reports_each_access_once) {
    uint64_t r0, w0, r, w;
    ls_hook_calls_for_tests(&r0, &w0);
    g_ls_mode = 1;
    psx_write_word(0x80000500u, 3);
    (void)psx_read_word(0x80000500u);
    // Suppression silences only the report: the store still reaches RAM, so the count stays at 1
    // while the word ends up as 4.
    g_ls_suppress_record = 1;
    psx_write_word(0x80000500u, 4);
    g_ls_suppress_record = 0;
    g_ls_mode = 0;
    ls_hook_calls_for_tests(&r, &w);
    EXPECT_EQ(w - w0, 1u);
    EXPECT_EQ(r - r0, 1u);
    EXPECT_EQ(psx_read_word(0x80000500u), 4u);
}

TEST_F(BusTest, render_pass_stores_reach_the_live_ram_and_devices_are_classified) {
    psx_write_word(0x80000600u, 1);
    // The counter is indexed by device class, and entry 0 collects the SPU stores.
    const uint64_t spu = g_render_pass_dropped_writes[0];
    g_psx_render_pass_active = 1;
    psx_write_word(0x80000600u, 2);  // the transaction's restore undoes it
    psx_write_half(0x1F801DA6u, 1);  // SPU: dropped and counted
    g_psx_render_pass_active = 0;
    EXPECT_EQ(psx_read_word(0x80000600u), 2u);
    EXPECT_EQ(g_render_pass_dropped_writes[0], spu + 1);
}

TEST_F(BusTest, raw_stores_count_and_mark_kernel_pages) {
    uint64_t stores = g_guest_store_count;
    uint32_t gen = g_dirty_ram_code_gen;
    // Cleared so that page 1 counts as newly marked. Pages are 4 KiB: 0x1000 sets bit 1, giving
    // the bitmap value 2. The generation moves only when a bit goes from 0 to 1, while the store
    // count rises for all three stores.
    dirty_ram_bitmap[0] = 0;
    psx_write_word(0x80001000u, 1);  // page 1
    psx_write_word(0x80001004u, 1);  // same page: no new generation
    psx_write_word(0x80010000u, 1);  // above the kernel area
    EXPECT_EQ(g_guest_store_count, stores + 3);
    EXPECT_EQ(dirty_ram_bitmap[0], 2u);
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
}

TEST_F(BusTest, rewritten_exec_pages_drop_their_interpreter_bits) {
    // A 4 KiB page holds 1024 instructions, so it takes 32 bitmap words, and page 3 starts at word
    // 3 * 32. The byte store at 0x3010 belongs to word 0 of that group, yet words 5 and 31 must be
    // cleared too: the whole page is dropped, and page 4 is kept.
    g_dirty_ram_exec_page_bitmap[0] = 1u << 3;
    g_dirty_ram_exec_pc_bitmap[3 * 32 + 5] = 0xFFu;
    // a dispatch sets an entry's segment bit with its dispatch bit
    g_dirty_ram_dispatch_pc_bitmap[3 * 32 + 31] = 1u << 7;
    g_dirty_ram_dispatch_seg_bitmap[2][3 * 32 + 31] = 1u << 7;
    g_dirty_ram_exec_pc_bitmap[4 * 32] = 1;
    psx_write_byte(0x80003010u, 1);
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[0], 0u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[3 * 32 + 5], 0u);
    EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[3 * 32 + 31], 0u);
    EXPECT_EQ(g_dirty_ram_dispatch_seg_bitmap[2][3 * 32 + 31], 0u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[4 * 32], 1u);
    // Set by hand in a global bitmap, so it is removed by hand to keep it from later tests.
    g_dirty_ram_exec_pc_bitmap[4 * 32] = 0;
}

TEST_F(BusTest, watched_word_stores_append_to_the_ring) {
    uint64_t seq = g_d44_seq;
    psx_write_word(0x80079D44u, 5);
    psx_write_word(0x80079D44u, 6);
    // Starting from sequence s, the two stores fill slots s and s + 1 modulo the ring size. The
    // second record carries the value it replaced, 5.
    const PsxD44Record& r = g_d44_ring[(seq + 1) % PSX_D44_RING_SIZE];
    EXPECT_EQ(g_d44_seq, seq + 2);
    EXPECT_EQ(r.seq, seq + 1);
    EXPECT_EQ(r.value, 6u);
    EXPECT_EQ(r.prev, 5u);
}

TEST_F(BusTest, accesses_crossing_a_buffer_end_wrap_inside_it) {
    // With 8 MB the last RAM byte is 0x7FFFFF; in 2 MB mode the same address would fold to
    // 0x1FFFFF.
    coreb_reset_bus(true);
    uint8_t* ram = memory_get_ram_ptr();
    ram[0] = 0x11;
    ram[1] = 0x22;
    ram[0x7FFFFE] = 0x33;
    ram[0x7FFFFF] = 0x44;
    // The load takes 0x33 and 0x44 from the end, then 0x11 and 0x22 from the start. The store
    // below puts 0xD0 in the last byte and the other three at offsets 0 to 2.
    EXPECT_EQ(psx_read_word_raw(0x807FFFFEu), 0x22114433u);
    psx_write_word_raw(0x807FFFFFu, 0xA0B0C0D0u);
    EXPECT_EQ(ram[0x7FFFFF], 0xD0);
    EXPECT_EQ(ram[2], 0xA0);
    uint8_t* spad = memory_get_scratchpad_ptr();
    psx_write_word_raw(0x1F8003FEu, 0x01020304u);
    EXPECT_EQ(spad[0x3FF], 0x03);
    EXPECT_EQ(spad[0], 0x02);
    EXPECT_EQ(psx_read_word_raw(0x1F8003FEu), 0x01020304u);
    uint32_t w = psx_read_word_raw(0x1FC7FFFEu);
    // ROM wraps as well: the low half comes from the last BIOS word and the high half from the
    // first.
    EXPECT_EQ(w & 0xFFFF, coreb_bios_word(0x7FFFC) >> 16);
    EXPECT_EQ(w >> 16, coreb_bios_word(0) & 0xFFFF);
}

TEST_F(BusTest, peek_reads_only_ram_scratchpad_and_rom) {
    psx_write_word(0x80000040u, 0x12345678u);
    psx_write_word(0x1F8003FCu, 0x9ABCDEF0u);
    // The refused cases are a misaligned RAM address, cache control, an I/O register and the mod
    // region. A refusal returns 0, and the value is checked only on success.
    struct PeekCase {
        uint32_t addr;
        int ok;
        uint32_t value;
    } cases[] = {
        {0x00000040u, 1, 0x12345678u}, {0xA0200040u, 1, 0x12345678u},
        {0x1F8003FCu, 1, 0x9ABCDEF0u}, {0xBFC7FFFCu, 1, coreb_bios_word(0x7FFFC)},
        {0x80000042u, 0, 0},           {0xFFFE0130u, 0, 0},
        {0x1F801070u, 0, 0},           {0x1F000000u, 0, 0},
    };
    for (const PeekCase& c : cases) {
        uint32_t v = 0;
        EXPECT_EQ(psx_peek_word(c.addr, &v), c.ok) << std::hex << c.addr;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << std::hex << c.addr;
        }
    }
    // The result pointer may be null, which turns the call into a plain test of the address.
    EXPECT_EQ(psx_peek_word(0x80000040u, nullptr), 1);
}

TEST_F(BusTest, clear_low_boot_scratch_zeroes_sixteen_bytes) {
    // Five words are filled, one more than gets cleared, so the word at 0x10 shows that clearing
    // stops after offset 0xF.
    for (uint32_t a = 0; a < 20; a += 4) psx_write_word(0x80000000u + a, 0xFFFFFFFFu);
    memory_clear_low_boot_scratch();
    EXPECT_EQ(psx_read_word(0x8000000Cu), 0u);
    EXPECT_EQ(psx_read_word(0x80000010u), 0xFFFFFFFFu);
}

}  // namespace
