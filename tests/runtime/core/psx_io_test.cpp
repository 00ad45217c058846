// I/O port dispatch: I_STAT acknowledge, I_MASK writes and their log, lane
// handling of the bus-held registers, open-bus and silent ranges.
#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "coreb_fakes.h"
#include "runtime/core/bus_deps.h"
#include "runtime/core/psx_mod_memory.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/exec/psx_bios_backend.h"

namespace {

// Drives the memory-mapped I/O range through the same byte, half and word calls that guest code
// uses, then checks the register value together with the counters the access should have moved.
// The counters and the I_MASK log outlive a single access, so the tests take a value first and
// compare the difference afterwards. The fixture resets the clock before it installs the quiet
// devices and resets the bus, and it resets the clock again at the end because several tests write
// the cycle counter directly. Tests that change other globals, such as the render-pass flag or the
// BIOS CRC, put them back themselves.
class IoTest : public ::testing::Test {
protected:
    void SetUp() override {
        coreb_reset_clock();
        coreb_use_quiet_devices();
        coreb_reset_bus(false);
    }
    void TearDown() override { coreb_reset_clock(); }
};

// A written 0 clears a pending bit and a written 1 keeps it, while bits outside the written lane
// count as 1. A byte 0x00 at 0x1F801071 covers bits 8-15 only, so 0x7FF becomes 0x0FF.
TEST_F(IoTest, istat_acknowledge_clears_written_zero_bits_in_the_lane) {
    struct Case {
        uint32_t addr;
        int width;
        uint32_t value;
        uint32_t before;
        uint32_t after;
        // Expected rise of the VBlank counter. It moves only when bit 0 goes from 1 to 0: byte
        // 0xFE counts one from 0x7FF and none from 0x7FE, where the bit was already clear.
        uint64_t vblank_acks;
    } cases[] = {
        {0x1F801070u, 4, 0x00000000u, 0x7FFu, 0x000u, 1}, {0x1F801070u, 1, 0xFEu, 0x7FFu, 0x7FEu, 1},
        {0x1F801070u, 1, 0xFEu, 0x7FEu, 0x7FEu, 0},       {0x1F801071u, 1, 0x00u, 0x7FFu, 0x0FFu, 0},
        {0x1F801072u, 2, 0x0000u, 0x7FFu, 0x7FFu, 0},     {0x1F801070u, 2, 0xFFFBu, 0x7FFu, 0x7FBu, 0},
        {0x1F801073u, 2, 0x0000u, 0x7FFu, 0x7FFu, 0},
    };
    for (const Case& c : cases) {
        // Set directly rather than through the bus, since a bus write can only clear bits here.
        i_stat = c.before;
        uint64_t acks = g_vblank_ack_count;
        if (c.width == 4)
            psx_write_word(c.addr, c.value);
        else if (c.width == 2)
            psx_write_half(c.addr, c.value);
        else
            psx_write_byte(c.addr, c.value);
        EXPECT_EQ(i_stat, c.after) << std::hex << c.addr << " w" << c.width;
        EXPECT_EQ(g_vblank_ack_count - acks, c.vblank_acks) << std::hex << c.addr;
    }
}

TEST_F(IoTest, imask_writes_keep_eleven_bits_and_their_lane) {
    psx_write_word(0x1F801074u, 0xFFFFFFFFu);
    EXPECT_EQ(psx_read_word(0x1F801074u), 0x7FFu);
    psx_write_word(0x1F801074u, 0x0Fu);
    int idx = 0, total = 0;
    // The byte lands in bits 8-15 and the eleven-bit limit cuts it to 0x700. The low lane keeps
    // 0x0F, which gives 0x70F.
    psx_write_byte(0x1F801075u, 0xFFu);
    EXPECT_EQ(i_mask, 0x70Fu);
    const ImaskTraceRecord* ring = memory_get_imask_trace(&idx, &total);
    // The index points at the slot to be written next, so the newest record is one behind it.
    // Adding the ring size before subtracting keeps the result from going negative when the index
    // is 0.
    const ImaskTraceRecord& r = ring[(idx + PSX_IMASK_TRACE_SIZE - 1) % PSX_IMASK_TRACE_SIZE];
    // The log holds the width in bits, not bytes.
    EXPECT_EQ(r.width, 8);
    EXPECT_EQ(r.old_mask, 0x0Fu);
    EXPECT_EQ(r.new_mask, 0x70Fu);
    EXPECT_EQ(psx_read_half(0x1F801074u), 0x70Fu);
    EXPECT_EQ(psx_read_byte(0x1F801075u), 0x07u);
    EXPECT_EQ(psx_read_half(0x1F801076u), 0u);
    psx_write_half(0x1F801076u, 0xFFFFu);  // bits 16-31 lie outside the mask
    EXPECT_EQ(i_mask, 0x70Fu);
    // Both out pointers may be null for a caller that wants only the ring.
    memory_get_imask_trace(nullptr, nullptr);
}

// The bit 7 counters follow changes of the bit, not writes. The second write of 0x80 is still
// logged, so the total rises by 2 while the set count rises by 1.
TEST_F(IoTest, enabling_bit7_twice_counts_one_bit7_on) {
    psx_write_word(0x1F801074u, 0);
    uint32_t on = memory_get_imask_bit7_set_count();
    uint32_t off = memory_get_imask_bit7_clear_count();
    int idx0 = 0, total0 = 0;
    memory_get_imask_trace(&idx0, &total0);
    psx_write_word(0x1F801074u, 0x80);
    psx_write_word(0x1F801074u, 0x80);
    int idx = 0, total = 0;
    const ImaskTraceRecord* ring = memory_get_imask_trace(&idx, &total);
    EXPECT_EQ(total, total0 + 2);
    EXPECT_EQ(memory_get_imask_bit7_set_count(), on + 1);
    const ImaskTraceRecord& second = ring[(idx + PSX_IMASK_TRACE_SIZE - 1) % PSX_IMASK_TRACE_SIZE];
    EXPECT_EQ(second.bit7_on, 0);
    EXPECT_EQ(second.bit7_off, 0);
    EXPECT_EQ(second.width, 32);
    psx_write_word(0x1F801074u, 0);
    EXPECT_EQ(memory_get_imask_bit7_clear_count(), off + 1);
}

// One access and the open-bus counts it should add. A row with 0 in both counts is either a silent
// address or one that a register answers.
struct OpenCase {
    uint32_t addr;
    int width;
    bool write;
    int reads;   // open-bus reads counted
    int writes;  // open-bus writes counted
};

// Whether an address is open depends on the width as well: at 0x1F802000 a word read is silent,
// but a half read is counted as open bus. Each access adds one to the general MMIO count in either
// case.
TEST_F(IoTest, open_bus_and_silent_ranges_by_width) {
    const OpenCase cases[] = {
        {0x1F801100u, 1, false, 1, 0},                                 // root counters: no byte reads
        {0x1F801810u, 1, false, 1, 0},                                 // GPU
        {0x1F801814u, 2, false, 1, 0}, {0x1F801C00u, 1, false, 1, 0},  // SPU
        {0x1F801C00u, 1, true, 0, 1},  {0x1F801800u, 2, true, 0, 1},   // CD-ROM half write
        {0x1F801800u, 2, false, 1, 0}, {0x1F801050u, 1, false, 1, 0},
        {0x1F801064u, 4, false, 1, 0}, {0x1F801078u, 4, true, 0, 1},
        {0x1F801130u, 4, false, 1, 0}, {0x1F801061u, 4, true, 0, 1},
        {0x1F80103Du, 4, false, 1, 0}, {0x1F802000u, 4, false, 0, 0},  // silent
        {0x1F802000u, 1, true, 0, 0},  {0x1F802004u, 4, true, 0, 0},
        {0x1F802000u, 2, false, 1, 0}, {0x1F802000u, 2, true, 0, 1},
        {0x1F803000u, 4, false, 1, 0}, {0x1F801004u, 4, false, 0, 0},  // memory control answers
    };
    for (const OpenCase& c : cases) {
        uint64_t r = g_io_openbus_reads, w = g_io_openbus_writes, n = g_mmio_access_count;
        uint32_t v = 0;
        if (c.write) {
            if (c.width == 4)
                psx_write_word(c.addr, 0x12345678u);
            else if (c.width == 2)
                psx_write_half(c.addr, 0x1234u);
            else
                psx_write_byte(c.addr, 0x12u);
        } else {
            v = c.width == 4   ? psx_read_word(c.addr)
                : c.width == 2 ? psx_read_half(c.addr)
                               : psx_read_byte(c.addr);
            // Open, silent and answered reads in the table all give 0. The memory control row does
            // so because no row writes that register.
            EXPECT_EQ(v, 0u) << std::hex << c.addr;
        }
        EXPECT_EQ(g_io_openbus_reads - r, (uint64_t)c.reads) << std::hex << c.addr << " w" << c.width;
        EXPECT_EQ(g_io_openbus_writes - w, (uint64_t)c.writes) << std::hex << c.addr << " w" << c.width;
        EXPECT_EQ(g_mmio_access_count - n, 1u);
    }
}

TEST_F(IoTest, memory_control_and_ram_size_keep_their_lanes) {
    psx_write_word(0x1F801008u, 0x11223344u);
    EXPECT_EQ(psx_read_half(0x1F80100Au), 0x1122u);
    EXPECT_EQ(psx_read_byte(0x1F801009u), 0x33u);
    // Starting from 0x11223344, the top byte gives 0xAA223344 and the low half then gives
    // 0xAA22BBCC. A write that replaced the whole register would lose the 0x22.
    psx_write_byte(0x1F80100Bu, 0xAAu);
    psx_write_half(0x1F801008u, 0xBBCCu);
    EXPECT_EQ(psx_read_word(0x1F801008u), 0xAA22BBCCu);
    psx_write_word(0x1F801060u, 0x00000B88u);
    psx_write_byte(0x1F801062u, 0x01u);
    EXPECT_EQ(psx_read_word(0x1F801060u), 0x00010B88u);
    EXPECT_EQ(psx_read_half(0x1F801062u), 0x0001u);
}

// The last argument is the width in bytes, and the value is cut to it before the write. 0x103 with
// width 1 leaves 0x03, where a word write would leave 0x103.
TEST_F(IoTest, render_pass_device_writes_route_by_width) {
    render_pass_mmio_write(0x1F801074u, 0xFFFFFFFFu, 4);
    EXPECT_EQ(i_mask, 0x7FFu);
    render_pass_mmio_write(0x1F801074u, 0x12340000u, 2);
    EXPECT_EQ(i_mask, 0u);
    render_pass_mmio_write(0x1F801074u, 0x103u, 1);
    EXPECT_EQ(i_mask, 0x03u);
}

TEST_F(IoTest, every_io_access_brings_the_devices_to_now) {
    // Moves the clock without running the devices, so the sync seen afterwards can only come from
    // the I/O access.
    psx_cycle_count = 777;
    // All ones acknowledge nothing, which leaves the sync as the effect under test.
    psx_write_word(0x1F801070u, 0xFFFFFFFFu);
    EXPECT_EQ(psx_cycles_devices_synced_cycle(), 777u);
    psx_cycle_count = 900;
    (void)psx_read_word(0x1F801070u);
    EXPECT_EQ(psx_cycles_devices_synced_cycle(), 900u);
}

// When the last store came from the known BIOS instruction, the source is the RAM word just below
// the pointer in a0; otherwise it is the GP0 port address 0x1F801810. With a0 = 0x80012344 the
// answer is 0x00012340.
TEST_F(IoTest, gp0_source_follows_the_scph1001_buffer_write) {
    CPUState cpu;
    coreb_init_cpu(&cpu);
    cpu.gpr[4] = 0x80012344u;
    psx_write_word(0x80050B1Cu, coreb_bios_word(0x38B1C));
    CPUState* saved_cpu = debug_cpu_ptr;
    uint32_t saved_pc = g_debug_last_store_pc;
    debug_cpu_ptr = &cpu;
    g_debug_last_store_pc = 0x80050B1Cu;
    struct Case {
        uint32_t crc;
        uint32_t a0;
        uint32_t gpu_dma_used;
        uint32_t source;
    } cases[] = {
        {0x37157331u, 0x80012344u, 0, 0x00012340u}, {0x12345678u, 0x80012344u, 0, 0x1F801810u},
        {0x37157331u, 0x80A12344u, 0, 0x00012340u},  // folded into 2 MiB
        {0x37157331u, 0x80800008u, 8, 0x00800004u},  // inside the mod GPU-DMA region
        {0x37157331u, 0x80800008u, 7, 0x00000004u},  // not 4 bytes to spare
    };
    // The backend module defines the active image's CRC, so the image itself carries it.
    const uint32_t saved_crc = psx_bios_image.crc32;
    for (const Case& c : cases) {
        g_coreb_fakes.bios_crc = c.crc;
        psx_bios_image.crc32 = c.crc;
        cpu.gpr[4] = c.a0;
        mod_gpu_dma_memory_used = c.gpu_dma_used;
        EXPECT_EQ(psx_io_gp0_source(), c.source) << std::hex << c.a0;
    }
    // One instruction past the known store, so the port address comes back even though the CRC and
    // a0 still fit.
    g_debug_last_store_pc = 0x80050B20u;
    EXPECT_EQ(psx_io_gp0_source(), 0x1F801810u);
    // The context is a local of this test, so the global pointer must not outlive it.
    debug_cpu_ptr = saved_cpu;
    g_debug_last_store_pc = saved_pc;
    mod_gpu_dma_memory_used = 0;
    psx_bios_image.crc32 = saved_crc;
}

TEST_F(IoTest, refused_render_pass_read_returns_zero_without_a_sync) {
    // Written before the pass begins, so that the read of I_MASK during the pass has a known value
    // to return.
    psx_write_word(0x1F801074u, 0x7FFu);
    psx_cycle_count = 5000;
    uint64_t accesses = g_mmio_access_count;
    g_psx_render_pass_active = 1;
    // The CD-ROM is not checkpointed, so a pass may not read it.
    EXPECT_EQ(psx_read_word(0x1F801800u), 0u);
    EXPECT_EQ(g_mmio_access_count, accesses);
    EXPECT_LT(psx_cycles_devices_synced_cycle(), 5000u);
    // I_MASK stays readable during a pass and is counted as a normal access, so the refusal
    // depends on the address and not on the pass alone.
    EXPECT_EQ(psx_read_word(0x1F801074u), 0x7FFu);
    EXPECT_EQ(g_mmio_access_count, accesses + 1);
    // The flag is global and would make later tests refuse device reads.
    g_psx_render_pass_active = 0;
}

}  // namespace
