// Mod memory regions: bump allocation and its refusals, how the bus answers
// inside and outside the allocated part, the GPU-DMA address rules and the
// snapshot section with its layout cookie.
#include <gtest/gtest.h>

#include <vector>

#include "bus_fixture.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_mod_memory.h"

namespace {

// Checks the two mod memory regions from allocation through bus access and address folding to
// snapshots. Both allocators only move a used size forward, and that size decides what the bus
// answers, which DMA addresses stay in the region, and how long a snapshot is. The used sizes are
// globals, so the teardown sets them back to 0 and each test allocates from the start of a region.
// Snapshot and cookie tests depend on the order of allocations, because a snapshot loads only into
// the layout it was taken from.
class ModMemory : public ::testing::Test {
protected:
    void SetUp() override { coreb_reset_bus(false); }
    void TearDown() override {
        mod_memory_used = 0;
        mod_gpu_dma_memory_used = 0;
    }
};

TEST_F(ModMemory, allocations_bump_and_align) {
    EXPECT_EQ(psx_mod_memory_alloc(16, 0), 0x9F000000u);
    // The first block ends at 0x10, and rounding up to 64 gives 0x40. Adding 16 bytes makes the
    // used size 0x50, so the gap left by alignment counts as used.
    EXPECT_EQ(psx_mod_memory_alloc(16, 64), 0x9F000040u);
    EXPECT_EQ(mod_memory_used, 0x50u);
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(8, 1), 0x80800000u);
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(4, 4096), 0x80801000u);
    EXPECT_EQ(mod_gpu_dma_memory_used, 0x1004u);
}

TEST_F(ModMemory, refused_allocations_change_nothing) {
    // A used size other than 0 lets the loop notice a refusal that resets or moves it.
    ASSERT_NE(psx_mod_memory_alloc(0x100, 16), 0u);
    struct Case {
        uint32_t length, alignment;
    } cases[] = {{0, 4},         {16, 3},          {16, 8192},         {16, 0x80000000u},
                 {0x100000u, 4}, {0xFFFFFFFFu, 1}, {0xFFFFFF00u, 4096}};
    for (const Case& c : cases) {
        EXPECT_EQ(psx_mod_memory_alloc(c.length, c.alignment), 0u) << c.length << "/" << c.alignment;
        EXPECT_EQ(mod_memory_used, 0x100u) << c.length << "/" << c.alignment;
    }
}

TEST_F(ModMemory, whole_region_fits_once) {
    struct Case {
        uint32_t (*alloc)(uint32_t, uint32_t);
        uint32_t capacity, base;
    } cases[] = {{psx_mod_memory_alloc, PSX_MOD_MEMORY_BYTES, 0x9F000000u},
                 {psx_mod_gpu_dma_memory_alloc, PSX_MOD_GPU_DMA_BYTES, 0x80800000u}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.alloc(c.capacity, 0), c.base);
        // A region filled to its exact capacity must refuse even one more byte.
        EXPECT_EQ(c.alloc(1, 0), 0u);
    }
}

TEST_F(ModMemory, allocation_zeroes_what_it_hands_out) {
    // Stale bytes are planted inside the ranges about to be handed out, at 0x20 of 0x40 and 0x10
    // of 0x20.
    mod_memory[0x20] = 0xAA;
    mod_gpu_dma_memory[0x10] = 0xBB;
    psx_mod_memory_alloc(0x40, 4);
    psx_mod_gpu_dma_memory_alloc(0x20, 4);
    EXPECT_EQ(mod_memory[0x20], 0u);
    EXPECT_EQ(mod_gpu_dma_memory[0x10], 0u);
}

TEST_F(ModMemory, bus_answers_only_the_allocated_part) {
    psx_mod_memory_alloc(8, 4);
    psx_mod_gpu_dma_memory_alloc(8, 4);
    psx_write_word(0x9F000004u, 0x11223344u);
    psx_write_word(0x80800004u, 0x55667788u);
    psx_write_word(0x9F000008u, 0xDEADBEEFu);  // past used: ignored
    psx_write_word(0x80800008u, 0xDEADBEEFu);
    struct Case {
        uint32_t addr, width, value;
    } cases[] = {
        {0x9F000004u, 4, 0x11223344u}, {0x1F000006u, 2, 0x1122u},     {0xBF000007u, 1, 0x11u},
        {0x80800004u, 4, 0x55667788u}, {0x00800005u, 1, 0x77u},       {0xA0800006u, 2, 0x5566u},
        {0x9F000008u, 4, 0xFFFFFFFFu}, {0x9F000006u, 4, 0xFFFFFFFFu},  // open bus beyond used
        {0x80800008u, 4, 0u},          {0x80800006u, 4, 0u},
    };
    for (const Case& c : cases) {
        uint32_t v = c.width == 4   ? psx_read_word(c.addr)
                     : c.width == 2 ? psx_read_half(c.addr)
                                    : psx_read_byte(c.addr);
        EXPECT_EQ(v, c.value) << std::hex << c.addr;
    }
}

TEST_F(ModMemory, gpu_dma_addresses_resolve_into_the_region_or_fold_into_ram) {
    // With nothing allocated the region does not exist for DMA, so even its first addresses fold
    // into the 2 MB of RAM.
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x800010u), 0x000010u);
    psx_mod_gpu_dma_memory_alloc(32, 4);
    struct Case {
        uint32_t address, resolved, key;
    } cases[] = {
        {0x800010u, 0x800010u, 0x800010u},   {0x80001Fu, 0x80001Cu, 0x80001Cu},
        {0x800020u, 0x000020u, 0x000020u},  // past used: folds into RAM
        {0x80800013u, 0x800010u, 0x800010u}, {0x80200100u, 0x000100u, 0x000100u},
        {0xA0600104u, 0x000104u, 0x000104u},  // RAM mirrors share one key
        {0x1F000000u, 0x000000u, 0x000000u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(psx_mod_gpu_dma_resolve_address(c.address), c.resolved) << std::hex << c.address;
        EXPECT_EQ(psx_gpu_packet_key(c.address), c.key) << std::hex << c.address;
    }
}

TEST_F(ModMemory, containment_checks_the_whole_range) {
    psx_mod_gpu_dma_memory_alloc(32, 4);
    struct Case {
        uint32_t address, length;
        int inside;
    } cases[] = {
        {0x80800000u, 32, 1},          {0x00800010u, 16, 1}, {0x80800010u, 17, 0},
        {0x80800000u, 0, 0},           {0x807FFFFCu, 8, 0},  {0x80800000u, 0xFFFFFFFFu, 0},
        {0x80800008u, 0xFFFFFFF8u, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_mod_gpu_dma_memory_contains(c.address, c.length), c.inside) << std::hex << c.address;
}

TEST_F(ModMemory, snapshot_round_trip_restores_both_parts) {
    EXPECT_EQ(psx_mod_memory_snapshot_bytes(), 0u);
    psx_mod_memory_alloc(64, 4);
    psx_mod_gpu_dma_memory_alloc(8, 4);
    psx_write_word(0x9F000000u, 0x01020304u);
    psx_write_word(0x80800004u, 0x0A0B0C0Du);
    std::vector<uint8_t> snap(psx_mod_memory_snapshot_bytes());
    // A 16-byte header, then only the used bytes of each region.
    ASSERT_EQ(snap.size(), 16u + 64 + 8);
    psx_mod_memory_snapshot_write(snap.data());
    // The header holds four little-endian words: the format, a region size, and the two used
    // sizes. That puts the 0x80 of 0x800000 into byte 6.
    EXPECT_EQ(snap[0], 1u);
    EXPECT_EQ(snap[6], 0x80u);  // 0x800000
    EXPECT_EQ(snap[8], 64u);
    EXPECT_EQ(snap[12], 8u);
    psx_write_word(0x9F000000u, 0);
    psx_write_word(0x80800004u, 0);
    ASSERT_EQ(psx_mod_memory_snapshot_read(snap.data(), (uint32_t)snap.size()), 1);
    EXPECT_EQ(psx_read_word(0x9F000000u), 0x01020304u);
    EXPECT_EQ(psx_read_word(0x80800004u), 0x0A0B0C0Du);
}

TEST_F(ModMemory, snapshot_of_another_layout_is_refused) {
    psx_mod_memory_alloc(64, 4);
    std::vector<uint8_t> snap(psx_mod_memory_snapshot_bytes());
    ASSERT_EQ(snap.size(), 80u);
    psx_mod_memory_snapshot_write(snap.data());
    std::vector<uint8_t> bad_format = snap;
    bad_format[0] = 2;
    std::vector<uint8_t> bad_size = snap;
    // Changes the lowest byte of the region size, making it 0x800001.
    bad_size[4] = 1;
    struct Case {
        const char* what;
        const uint8_t* data;
        uint32_t length;
    } cases[] = {
        {"null", nullptr, 80},
        {"short", snap.data(), 79},
        {"long", snap.data(), 81},
        {"header only", snap.data(), 15},
        {"format", bad_format.data(), 80},
        {"region size", bad_size.data(), 80},
    };
    for (const Case& c : cases) EXPECT_EQ(psx_mod_memory_snapshot_validate(c.data, c.length), 0) << c.what;
    mod_memory[0] = 0x77;
    // The new block covers offsets 64 to 127 and zeroes only those, so the 0x77 at offset 0
    // survives. The snapshot still describes 64 used bytes and must be refused before it copies
    // anything, or offset 0 would go back to 0.
    psx_mod_memory_alloc(64, 4);  // a = 128 now
    EXPECT_EQ(psx_mod_memory_snapshot_read(snap.data(), 80), 0);
    EXPECT_EQ(mod_memory[0], 0x77u);
}

TEST_F(ModMemory, layout_cookie_follows_the_used_sizes) {
    EXPECT_EQ(psx_mod_memory_layout_cookie(), 0u);
    psx_mod_memory_alloc(64, 4);
    const uint32_t c1 = psx_mod_memory_layout_cookie();
    // The cookie mixes the used sizes, so an allocation in either region has to change it, and an
    // empty layout gives 0.
    EXPECT_EQ(c1, 0u ^ (64u * 16777619u) ^ 0x4D4F4402u);
    psx_mod_gpu_dma_memory_alloc(4, 4);
    const uint32_t c2 = psx_mod_memory_layout_cookie();
    EXPECT_NE(c2, c1);
    psx_mod_memory_alloc(4, 4);
    EXPECT_NE(psx_mod_memory_layout_cookie(), c2);
}

}  // namespace
