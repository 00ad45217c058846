// DMA controller: registers and DICR rules, the four timing models, the
// ordering-table clear, GPU block and list transfers, the list walker on its
// own, the CD-DMA log, transfer timing on the guest clock, and the 253-byte
// snapshot with refusal of broken records.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bus_fixture.h"
#include "include/psx_cycles_inline.h"
#include "runtime/core/dma.h"
#include "runtime/core/dma_gpu_ll.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_mod_memory.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"
#include "runtime/devices/cdrom_test_support.h"

namespace {

// Drives the DMA controller through its registers and checks RAM, I_STAT, the debug records and
// the guest clock. The Dma fixture keeps the real DMA entries on the clock and quiets the others,
// so elapsed cycles come from the transfer. DmaList prepares channels 2 and 6 for linked lists,
// DmaCd puts a real sector in front of channel 3, and the DmaGpuLl tests run the list walker alone
// against FakeList. A transfer test enables the channel in DPCR first and writes CHCR last,
// because that write starts the transfer.
constexpr uint32_t kDpcr = 0x1F8010F0u, kDicr = 0x1F8010F4u;
// Each channel has a block of 16 bytes: channel 2 has MADR at 0x1F8010A0, BCR at 0x1F8010A4 and
// CHCR at 0x1F8010A8.
constexpr uint32_t madr(int ch) {
    return 0x1F801080u + 16u * ch;
}
constexpr uint32_t bcr(int ch) {
    return 0x1F801084u + 16u * ch;
}
constexpr uint32_t chcr(int ch) {
    return 0x1F801088u + 16u * ch;
}
// The enable is the top bit of the channel's four DPCR bits: channel 2 gives bit 11 (0x800),
// channel 6 gives bit 27.
constexpr uint32_t enable(int ch) {
    return 1u << (4 * ch + 3);
}
constexpr uint32_t kIrqDma = 1u << 3;

uint32_t ram(uint32_t a) {
    return psx_read_word(a);
}
void poke(uint32_t a, uint32_t v) {
    psx_write_word(a, v);
}

// Real DMA on the clock, every other device quiet; the watch device notes
// the cycle the DMA interrupt first shows in I_STAT.
uint64_t s_irq_cycle;
// Zero in s_irq_cycle means not seen yet. Only the first sighting is kept, so later steps with the
// bit still set do not move the recorded cycle.
void watch_advance(uint32_t) {
    if (!s_irq_cycle && (i_stat & kIrqDma)) s_irq_cycle = psx_get_cycle_count();
}
// Reports no event, so the watch adds no deadline of its own that would change the scheduler's
// steps.
uint32_t watch_none(uint32_t) {
    return 0xFFFFFFFFu;
}

class Dma : public ::testing::Test {
protected:
    // Both are handed to the scheduler by address. TearDown detaches them through
    // coreb_reset_clock while the fixture still exists.
    PsxClockDevices devices{};
    PsxTestDevice watch{watch_none, watch_advance};
    void SetUp() override {
        coreb_reset_clock();
        coreb_reset_bus(false);
        // A copy of the real table, so the DMA entries stay real and its deadlines still steer the
        // scheduler while the entries below are replaced.
        devices = *psx_cycles_real_devices();
        devices.vblank_cycles = [] { return 0xFFFFFFFFu; };
        devices.vblank_advance = [](uint32_t) {};
        devices.timers_cycles = [](uint32_t) { return 0xFFFFFFFFu; };
        devices.timers_advance = [](uint32_t) {};
        devices.cdrom_cycles = [](uint32_t) { return 0xFFFFFFFFu; };
        devices.cdrom_advance = [](uint32_t) {};
        devices.sio_cycles = [](uint32_t) { return 0xFFFFFFFFu; };
        devices.sio_advance = [](uint32_t) {};
        devices.spu_event_cycles = [] { return 0xFFFFFFFFu; };
        devices.spu_event_service = [] {};
        devices.scheduled_events = [] {};
        psx_cycles_set_devices(&devices);
        psx_scheduler_set_test_device(&watch);
        s_irq_cycle = 0;
        dma_init();
        i_stat = 0;
        i_mask = 0;
    }
    void TearDown() override {
        // Cleared here too, because a failed ASSERT can leave a test between setting one of these
        // flags and clearing it.
        g_psx_render_pass_active = 0;
        psx_in_device_service = 0;
        dma_init();
        coreb_reset_clock();
        i_stat = 0;
    }
    // Commits n cycles through the scheduler.
    static void run(uint32_t n) {
        psx_advance_cycles(n);
        // Brings the devices level with the clock, so a dma_read straight after the call sees n
        // cycles of progress.
        psx_devices_mmio_sync();
    }
    static uint64_t now() { return psx_get_cycle_count(); }
};

// ---- registers and DICR ----

TEST_F(Dma, reset_state_and_every_channel_disabled_until_enabled) {
    EXPECT_EQ(dma_read(kDpcr), 0x07654321u);
    EXPECT_EQ(dma_read(kDicr), 0u);
    for (int ch = 0; ch < 7; ++ch) EXPECT_EQ(dma_read(chcr(ch)), 0u);
    poke(0x100, 0xDEADBEEFu);
    dma_write(madr(6), 0x100);
    dma_write(bcr(6), 1);
    // The reset DPCR is 0x07654321: its bits 24-27 hold 7, so bit 27, the enable of channel 6, is
    // clear and the start is only stored.
    dma_write(chcr(6), 0x11000002u);
    EXPECT_EQ(ram(0x100), 0xDEADBEEFu);         // nothing ran
    EXPECT_EQ(dma_read(chcr(6)), 0x11000002u);  // bit 24 and the trigger stay set
}

TEST_F(Dma, channel_registers_store_as_written_and_other_addresses_are_open) {
    dma_write(madr(3), 0xFFFFFFFFu);
    dma_write(bcr(3), 0x12345678u);
    // Bit 24 is left out, so the write only stores.
    dma_write(chcr(3), 0x00000700u);
    EXPECT_EQ(dma_read(madr(3)), 0xFFFFFFFFu);
    EXPECT_EQ(dma_read(bcr(3)), 0x12345678u);
    EXPECT_EQ(dma_read(chcr(3)), 0x00000700u);
    EXPECT_EQ(dma_read(madr(3) + 0xC), 0u);
    const uint64_t r0 = g_io_openbus_reads, w0 = g_io_openbus_writes;
    EXPECT_EQ(dma_read(0x1F8010F8u), 0u);
    EXPECT_EQ(dma_read(0x1F8010FCu), 0u);
    dma_write(0x1F8010F8u, 1);
    EXPECT_EQ(g_io_openbus_reads, r0 + 2);
    EXPECT_EQ(g_io_openbus_writes, w0 + 1);
    dma_write(kDpcr, 0x0FFFFFFFu);
    EXPECT_EQ(dma_get_dpcr(), 0x0FFFFFFFu);
}

// An immediate channel-5 transfer of one word, used to set channel flags.
void complete_channel5() {
    dma_write(madr(5), 0x1000);
    dma_write(bcr(5), 1);
    dma_write(chcr(5), 0x01000000u);
}

TEST_F(Dma, completion_sets_the_flag_and_raises_once_until_acknowledged) {
    dma_write(kDpcr, enable(5));
    dma_write(kDicr, 0x00A00000u);  // master enable, channel 5
    EXPECT_EQ(i_stat, 0u);
    complete_channel5();
    // Channel n has its enable at bit 16 + n and its flag at bit 24 + n, so channel 5 uses bits 21
    // and 29. Bit 23 is the master enable, and bit 31 reads as 1 while an enabled flag stands.
    EXPECT_EQ(dma_read(kDicr), 0x80A00000u | (1u << 29));
    EXPECT_EQ(i_stat, kIrqDma);
    i_stat = 0;
    complete_channel5();
    EXPECT_EQ(i_stat, 0u);          // the flag was still set: no new edge
    // Writing 1 to bit 29 clears the flag. The enables are repeated because they take the written
    // value. With bit 31 low again, the next completion makes a new rising edge and raises I_STAT.
    dma_write(kDicr, 0x20A00000u);  // acknowledge
    EXPECT_EQ(dma_read(kDicr), 0x00A00000u);
    complete_channel5();
    EXPECT_EQ(i_stat, kIrqDma);
}

TEST_F(Dma, dicr_write_rules) {
    struct Case {
        const char* what;
        // 0 starts without a flag, 1 with the flag of channel 2 set and its enables on, 2 with the
        // same flag but the master enable switched off again.
        uint32_t before_flags;  // channel flags set first (through completions)
        uint32_t write;
        uint32_t read;
        // I_STAT is cleared just before the write under test, so this covers only an edge caused
        // by that write. In the last case bit 31 was already high, so nothing is raised.
        bool raises;
    } cases[] = {
        {"enable without a flag raises nothing", 0, 0x00840000u, 0x00840000u, false},
        {"write 1 clears the flag and keeps enables", 1, 0x04840000u, 0x00840000u, false},
        {"enables always take the written value", 1, 0x04000000u, 0x00000000u, false},
        {"force bit raises and reads with bit 31", 0, 0x00008000u, 0x80008000u, true},
        {"bits 7-14 and 31 are not writable", 0, 0x80007F80u, 0x00000000u, false},
        {"master on with a flag still set raises", 2, 0x00840000u, 0x84840000u, true},
        {"writing 0 to a flag keeps it", 1, 0x00840000u, 0x84840000u, false},
    };
    for (const auto& c : cases) {
        dma_init();
        i_stat = 0;
        dma_write(kDpcr, enable(2));
        if (c.before_flags) {
            dma_write(kDicr, 0x00840000u);
            dma_write(madr(2), 0x1000);
            dma_write(bcr(2), 0x00010001u);
            // Has to be set while CHCR is written: the block then completes inside the write and
            // sets flag 26, with no clock to run.
            g_psx_render_pass_active = 1;  // completes at once
            dma_write(chcr(2), 0x01000201u);
            g_psx_render_pass_active = 0;
            ASSERT_EQ(dma_read(kDicr) & 0x7F000000u, 0x04000000u) << c.what;
            // Zeros in the flag bits keep the flags, so this drops only bit 23. Bit 31 falls with
            // it, and turning the master on again gives the rising edge that the sixth case
            // expects.
            if (c.before_flags == 2) dma_write(kDicr, 0x00040000u);  // master off, flag kept
            i_stat = 0;
        }
        dma_write(kDicr, c.write);
        EXPECT_EQ(dma_read(kDicr), c.read) << c.what;
        EXPECT_EQ(i_stat == kIrqDma, c.raises) << c.what;
    }
}

TEST_F(Dma, a_flag_is_never_set_while_its_enable_or_the_master_is_off) {
    // In order: no enable, channel 5 alone (bit 21), the master alone (bit 23), and the master
    // with channel 6 (bit 22). None of them pairs the master with bit 21.
    const uint32_t dicrs[] = {0x00000000u, 0x00200000u, 0x00800000u, 0x00C00000u};
    for (uint32_t d : dicrs) {
        dma_init();
        i_stat = 0;
        dma_write(kDpcr, enable(5));
        dma_write(kDicr, d);
        complete_channel5();
        EXPECT_EQ(dma_read(kDicr) & 0x7F000000u, 0u) << std::hex << d;
        EXPECT_EQ(i_stat, 0u);
    }
}

TEST_F(Dma, masked_dicr_writes_acknowledge_only_flags_in_the_written_lanes) {
    dma_write(kDpcr, enable(5));
    dma_write(kDicr, 0x00A00000u);
    complete_channel5();
    ASSERT_EQ(dma_read(kDicr) & 0x7F000000u, 0x20000000u);
    // The mask leaves out byte 3, so flag 29 must survive. If the old register were merged in and
    // written back whole, the 1 read from the flag would count as an acknowledge.
    dma_write_masked(kDicr, 0x00008000u & 0xFFFFu, 0x0000FFFFu);  // low half: force on
    EXPECT_EQ(dma_read(kDicr), 0x80A08000u | 0x20000000u);
    dma_write_masked(kDicr, 0x00000000u, 0x0000FFFFu);
    EXPECT_EQ(dma_read(kDicr) & 0x7F000000u, 0x20000000u);
    // The mask covers byte 3 alone, so the flag is acknowledged while the enables in byte 2 keep
    // their value without being repeated.
    dma_write_masked(kDicr, 0x20000000u, 0xFF000000u);  // byte 3 acknowledges
    EXPECT_EQ(dma_read(kDicr), 0x00A00000u);
}

TEST_F(Dma, masked_chcr_write_that_misses_bit_24_does_not_start) {
    dma_write(kDpcr, enable(6));
    poke(0x200, 0x11111111u);
    dma_write(madr(6), 0x200);
    dma_write(bcr(6), 1);
    dma_write_masked(chcr(6), 0x00000002u, 0x000000FFu);
    // Bit 24 lies in byte 3, so byte 2 cannot carry it: the masked value is 0 and the channel
    // stays idle.
    dma_write_masked(chcr(6), 0x01000000u & 0x00FF0000u, 0x00FF0000u);
    EXPECT_EQ(ram(0x200), 0x11111111u);
    // The 0x02 stored earlier in byte 0 is kept and the start bit now arrives. With a count of 1,
    // only the end marker is written, at MADR itself.
    dma_write_masked(chcr(6), 0x01000000u, 0xFF000000u);
    EXPECT_EQ(ram(0x200), 0x00FFFFFFu);
    EXPECT_EQ(dma_read(chcr(6)), 0x00000002u);
}

// ---- immediate channels ----

TEST_F(Dma, ordering_table_clear_writes_backward_links_and_an_end_marker) {
    struct Case {
        uint32_t madr, bs;
        // Address and value pairs. Each word holds the address of the word 4 below it, and the
        // lowest holds 0xFFFFFF. In the wrapping case the word at 0 links to 0 - 4 in 24 bits,
        // 0xFFFFFC, while the next word is stored at that address folded into RAM, 0x1FFFFC: the
        // link itself is not folded.
        std::vector<std::pair<uint32_t, uint32_t>> words;
    } cases[] = {
        {0x000FFFFCu,
         4,
         {{0x0FFFFC, 0x0FFFF8}, {0x0FFFF8, 0x0FFFF4}, {0x0FFFF4, 0x0FFFF0}, {0x0FFFF0, 0xFFFFFF}}},
        {0x80000008u, 3, {{0x8, 0x4}, {0x4, 0x0}, {0x0, 0xFFFFFF}}},
        // wraps inside the 2 MiB RAM
        {0x00000004u, 3, {{0x4, 0x0}, {0x0, 0xFFFFFC}, {0x1FFFFC, 0xFFFFFF}}},
    };
    for (const auto& c : cases) {
        dma_init();
        dma_write(kDpcr, enable(6));
        dma_write(madr(6), c.madr);
        dma_write(bcr(6), c.bs);
        dma_write(chcr(6), 0x11000002u);
        for (const auto& [a, v] : c.words) EXPECT_EQ(ram(a), v) << std::hex << a;
        EXPECT_EQ(dma_read(madr(6)), c.madr);  // left unchanged
        EXPECT_EQ(dma_read(chcr(6)), 0x00000002u);
    }
}

TEST_F(Dma, channel5_reads_or_zeroes_and_completes_at_once) {
    for (uint32_t a = 0x300; a < 0x310; a += 4) poke(a, 0xAAAAAAAAu);
    dma_write(kDpcr, enable(5));
    dma_write(madr(5), 0x300);
    dma_write(bcr(5), 4);
    dma_write(chcr(5), 0x01000000u);  // to RAM: zeros
    for (uint32_t a = 0x300; a < 0x310; a += 4) EXPECT_EQ(ram(a), 0u);
    // Four words move MADR on by 16 bytes, from 0x300 to 0x310.
    EXPECT_EQ(dma_read(madr(5)), 0x310u);
    EXPECT_EQ(dma_read(chcr(5)), 0u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
}

TEST_F(Dma, gpu_block_sends_every_word_at_once_and_stays_busy_one_cycle_per_word) {
    for (uint32_t a = 0x1000; a < 0x1100; a += 4) poke(a, 0);  // GP0 no-ops
    dma_write(kDpcr, enable(2));
    dma_write(kDicr, 0x00840000u);
    dma_write(madr(2), 0x1000);
    // BA is 4 in the upper half and BS 0x10 in the lower: 4 x 16 = 64 words or 0x100 bytes, so
    // MADR ends at 0x1100 and the channel stays busy for 64 cycles.
    dma_write(bcr(2), 0x00040010u);
    const uint64_t gp0 = gpu_get_gp0_count();
    const uint64_t t0 = now();
    dma_write(chcr(2), 0x01000201u);
    EXPECT_EQ(gpu_get_gp0_count() - gp0, 64u);
    EXPECT_EQ(dma_read(madr(2)), 0x1100u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 64u);
    // The words have already gone out; only the busy bit and the interrupt still wait, so one
    // cycle short of 64 bit 24 must still be set.
    run(63);
    EXPECT_TRUE(dma_read(chcr(2)) & (1u << 24));
    run(1);
    EXPECT_FALSE(dma_read(chcr(2)) & (1u << 24));
    EXPECT_EQ(s_irq_cycle, t0 + 64);
}

TEST_F(Dma, a_transfer_started_through_the_bus_interrupts_the_cpu_on_its_cycle) {
    run(20000);  // the scheduler now holds a far deadline
    psx_write_word(kDpcr, enable(2));
    psx_write_word(kDicr, 0x00840000u);
    psx_write_word(madr(2), 0x1000);
    psx_write_word(bcr(2), 0x00040010u);
    const uint64_t t0 = now();
    // The start has to make the scheduler work out a nearer deadline, or the interrupt would wait
    // for the far one. No sync follows, so psx_advance_cycles alone must deliver it at cycle 64.
    psx_write_word(chcr(2), 0x01000201u);
    psx_advance_cycles(63);
    EXPECT_EQ(i_stat & kIrqDma, 0u);
    psx_advance_cycles(1);
    EXPECT_EQ(i_stat & kIrqDma, kIrqDma);
    EXPECT_EQ(now(), t0 + 64);
}

TEST_F(Dma, gpu_block_completes_at_once_during_a_render_pass_or_with_no_words) {
    dma_write(kDpcr, enable(2));
    dma_write(madr(2), 0x1000);
    dma_write(bcr(2), 0x00040010u);
    g_psx_render_pass_active = 1;
    dma_write(chcr(2), 0x01000201u);
    g_psx_render_pass_active = 0;
    // The start bit is gone as soon as the write returns, with no cycle run.
    EXPECT_EQ(dma_read(chcr(2)), 0x00000201u);
    dma_write(bcr(2), 0x00000010u);  // BA 0 in block mode moves nothing
    const uint64_t gp0 = gpu_get_gp0_count();
    dma_write(chcr(2), 0x01000201u);
    EXPECT_EQ(gpu_get_gp0_count(), gp0);
    EXPECT_EQ(dma_read(chcr(2)), 0x00000201u);
}

TEST_F(Dma, transfers_wrap_inside_ram) {
    for (uint32_t a = 0x1FFFF8; a < 0x200000; a += 4) poke(a, 0);
    dma_write(kDpcr, enable(2) | enable(5));
    // Four words from 0x1FFFF8 use 0x1FFFF8, 0x1FFFFC, 0x0 and 0x4, so MADR ends at 0x8, folded
    // and without the 0x80000000 segment bits.
    dma_write(madr(2), 0x801FFFF8u);
    dma_write(bcr(2), 4);
    const uint64_t gp0 = gpu_get_gp0_count();
    dma_write(chcr(2), 0x01000001u);
    EXPECT_EQ(gpu_get_gp0_count() - gp0, 4u);
    EXPECT_EQ(dma_read(madr(2)), 0x8u);
    poke(0x1FFFFC, 0x5555u);
    poke(0x0, 0x5555u);
    // Three words downwards use 0x4, 0x0 and 0x1FFFFC, so MADR ends one step further down at
    // 0x1FFFF8.
    dma_write(madr(5), 0x4);
    dma_write(bcr(5), 3);
    dma_write(chcr(5), 0x01000002u);  // backward, to RAM
    EXPECT_EQ(ram(0x0), 0u);
    EXPECT_EQ(ram(0x1FFFFC), 0u);
    EXPECT_EQ(dma_read(madr(5)), 0x1FFFF8u);
}

TEST_F(Dma, spu_transfer_moves_all_words_and_completes_48_cycles_per_word_later) {
    spu_init();
    for (uint32_t i = 0; i < 0x100; ++i) poke(0x2000 + 4 * i, 0xA5000000u | i);
    // The register counts in units of 8 bytes: 0x100 x 8 = 0x800.
    spu_write(0x1F801DA6u, 0x0100);  // SPU transfer address 0x800
    dma_write(kDpcr, enable(4));
    dma_write(kDicr, 0x00900000u);
    dma_write(madr(4), 0x2000);
    // One block of 0x100 words is 0x400 bytes, so MADR ends at 0x2400, and 0x100 x 48 = 12288
    // cycles pass before the completion.
    dma_write(bcr(4), 0x00010100u);
    const uint64_t t0 = now();
    dma_write(chcr(4), 0x01000201u);
    EXPECT_EQ(dma_read(madr(4)), 0x2400u);
    uint32_t w;
    // Word 0x42 was poked as 0xA5000042, so finding it at this offset checks both the target
    // address and the word order.
    std::memcpy(&w, spu_get_ram() + 0x800 + 4 * 0x42, 4);
    EXPECT_EQ(w, 0xA5000042u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 48u * 0x100);
    run(48u * 0x100 - 1);
    EXPECT_TRUE(dma_read(chcr(4)) & (1u << 24));
    run(1);
    EXPECT_EQ(s_irq_cycle, t0 + 12288);
    EXPECT_EQ(dma_read(chcr(4)), 0x00000201u);
}

TEST_F(Dma, gpu_to_ram_moves_words_only_in_block_mode) {
    struct Case {
        uint32_t chcr, bcr;
        uint32_t madr_after;
        bool delayed;
    } cases[] = {
        {0x01000200u, 0x00020004u, 0x1020, true},   // block mode: BS x BA words from GPUREAD
        {0x01000000u, 0x00000004u, 0x1000, false},  // other modes complete at once
        {0x01000400u, 0x00000004u, 0x1000, false},
    };
    for (const auto& c : cases) {
        dma_init();
        for (uint32_t a = 0x1000; a < 0x1040; a += 4) poke(a, 0xCCCCCCCCu);
        dma_write(kDpcr, enable(2));
        dma_write(madr(2), 0x1000);
        dma_write(bcr(2), c.bcr);
        dma_write(chcr(2), c.chcr);
        EXPECT_EQ(dma_read(madr(2)), c.madr_after) << std::hex << c.chcr;
        EXPECT_EQ((dma_read(chcr(2)) >> 24) & 1u, c.delayed ? 1u : 0u) << std::hex << c.chcr;
        // RAM was filled with 0xCCCCCCCC, so a changed first word shows that data from the GPU
        // arrived. Block mode moves 2 x 4 = 8 words, 0x20 bytes, so 0x1020 is the first address
        // that must keep the fill.
        EXPECT_EQ(ram(0x1000) != 0xCCCCCCCCu, c.delayed);
        EXPECT_EQ(ram(0x1020), 0xCCCCCCCCu);
        if (c.delayed) {
            EXPECT_EQ(dma_cycles_to_internal_event(), 8u);
        }
    }
}

TEST_F(Dma, spu_transfer_completes_at_once_during_a_render_pass) {
    spu_init();
    dma_write(kDpcr, enable(4));
    dma_write(madr(4), 0x2000);
    dma_write(bcr(4), 0x10);
    g_psx_render_pass_active = 1;
    dma_write(chcr(4), 0x01000001u);
    g_psx_render_pass_active = 0;
    EXPECT_EQ(dma_read(chcr(4)), 0x00000001u);
    // MADR still moves by the full 0x10 words, 0x40 bytes: the pass shortens the wait, not the
    // transfer.
    EXPECT_EQ(dma_read(madr(4)), 0x2040u);
}

TEST_F(Dma, debug_state_shows_running_channels) {
    dma_write(kDpcr, enable(2) | enable(3));
    dma_write(madr(2), 0x1000);
    dma_write(bcr(2), 12);
    dma_write(chcr(2), 0x01000001u);
    dma_write(madr(3), 0x5000);
    dma_write(bcr(3), 7);
    dma_write(chcr(3), 0x01000000u);
    run(2);
    DmaDebugState st;
    dma_debug_get_state(&st);
    EXPECT_EQ(st.dpcr, enable(2) | enable(3));
    EXPECT_EQ(st.ch[2].in_progress, 1u);
    // For a delayed completion, credit holds the cycles left: 12 words less the 2 cycles run gives
    // 10. MADR is already at its end, 0x1000 + 48, because the words went out at the start.
    EXPECT_EQ(st.ch[2].credit, 10u);  // countdown
    EXPECT_EQ(st.ch[2].madr, 0x1030u);
    EXPECT_EQ(st.ch[3].in_progress, 1u);
    // No sector is waiting, so the two cycles moved nothing and all 7 words remain.
    EXPECT_EQ(st.ch[3].remaining, 7u);
    EXPECT_EQ(st.ch[5].in_progress, 0u);
}

TEST_F(Dma, cancel_clears_a_delayed_completion_without_flag_or_interrupt) {
    dma_write(kDpcr, enable(2));
    dma_write(kDicr, 0x00840000u);
    dma_write(madr(2), 0x1000);
    dma_write(bcr(2), 8);
    dma_write(chcr(2), 0x01000001u);
    ASSERT_EQ(dma_cycles_to_internal_event(), 8u);
    // The same CHCR without bit 24 cancels. The countdown has to go as well, or flag 26 and the
    // interrupt would still appear when the 8 cycles are over.
    dma_write(chcr(2), 0x00000001u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
    run(100);
    EXPECT_EQ(dma_read(kDicr), 0x00840000u);
    EXPECT_EQ(i_stat, 0u);
}

// ---- paced channels ----

TEST_F(Dma, mdec_in_moves_one_word_per_cycle_while_the_mdec_accepts) {
    mdec_init();
    // Quantisation tables: command word and 32 parameter words.
    poke(0x3000, 0x40000001u);
    for (uint32_t i = 1; i <= 32; ++i) poke(0x3000 + 4 * i, 0x01010101u);
    dma_write(kDpcr, enable(0));
    dma_write(kDicr, 0x00810000u);
    dma_write(madr(0), 0x3000);
    // One command word and 32 parameters. BA stays 0, yet on this channel block mode still moves
    // the BS words; the GPU channel moves none in that case.
    dma_write(bcr(0), 33);
    const uint64_t t0 = now();
    dma_write(chcr(0), 0x01000201u);
    EXPECT_EQ(dma_read(madr(0)), 0x3000u);  // paced: nothing moved yet
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    run(10);
    EXPECT_EQ(dma_read(madr(0)), 0x3028u);
    // 10 + 22 cycles have moved 32 of the 33 words, so the channel is still busy; the next cycle
    // moves the last word and completes.
    run(22);
    EXPECT_TRUE(dma_read(chcr(0)) & (1u << 24));
    run(1);
    EXPECT_FALSE(dma_read(chcr(0)) & (1u << 24));
    EXPECT_EQ(s_irq_cycle, t0 + 33);
    MdecDebugState st;
    mdec_debug_get_state(&st);
    EXPECT_EQ(st.dma_in_words, 33u);
}

TEST_F(Dma, mdec_out_moves_one_word_per_14_cycles_of_credit) {
    mdec_init();
    mdec_write(0x1F801824u, 0x60000000u);  // data in and out enabled
    // One monochrome block: 64 bytes of output.
    mdec_write(0x1F801820u, 0x20000001u);
    mdec_write(0x1F801820u, 0xFE000000u);
    // The output block has to be ready before the start, because the checks below count 14 cycles
    // per word from cycle 0.
    ASSERT_TRUE(mdec_dma_read_ready());
    dma_write(kDpcr, enable(1));
    dma_write(madr(1), 0x4000);
    dma_write(bcr(1), 16);
    dma_write(chcr(1), 0x01000200u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 14u);
    run(13);
    EXPECT_EQ(dma_read(madr(1)), 0x4000u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    run(1);
    EXPECT_EQ(dma_read(madr(1)), 0x4004u);
    // 13 + 1 cycles gave the first word; 196 more make 210 cycles and 15 words. The 16th word
    // arrives at cycle 224 and ends the transfer.
    run(14 * 14);
    EXPECT_EQ(dma_read(madr(1)), 0x4000u + 4 * 15);
    run(14);
    EXPECT_FALSE(dma_read(chcr(1)) & (1u << 24));
    EXPECT_EQ(dma_read(madr(1)), 0x4040u);
}

TEST_F(Dma, mdec_in_stepping_backward_feeds_word_by_word) {
    mdec_init();
    // Command at the top, parameters below it: the channel walks down.
    poke(0x3080, 0x40000000u);  // luminance table only: 16 parameter words
    // Laid out downwards because bit 1 of CHCR makes the channel step by -4: the command at 0x3080
    // goes first, then 0x307C, and so on for 17 words.
    for (uint32_t i = 1; i <= 16; ++i) poke(0x3080 - 4 * i, 0x02020202u);
    dma_write(kDpcr, enable(0));
    dma_write(madr(0), 0x3080);
    dma_write(bcr(0), 17);
    dma_write(chcr(0), 0x01000203u);
    run(5);
    EXPECT_EQ(dma_read(madr(0)), 0x3080u - 4 * 5);
    run(12);
    EXPECT_EQ(dma_read(chcr(0)), 0x00000203u);
    EXPECT_EQ(dma_read(madr(0)), 0x3080u - 4 * 17);
}

TEST_F(Dma, mdec_wrong_direction_completes_at_the_next_step) {
    mdec_init();
    dma_write(kDpcr, enable(0));
    dma_write(madr(0), 0x3000);
    dma_write(bcr(0), 4);
    dma_write(chcr(0), 0x01000200u);  // channel 0 to RAM
    // The wrong direction is noticed by the step and not by the CHCR write, so an event one cycle
    // away is needed although no word can move.
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    run(1);
    EXPECT_EQ(dma_read(chcr(0)), 0x00000200u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
}

TEST_F(Dma, cdrom_transfer_waits_for_data_and_asks_for_no_service_meanwhile) {
    dma_write(kDpcr, enable(3));
    dma_write(madr(3), 0x5000);
    dma_write(bcr(3), 0);  // BS 0: the controller's sector size
    dma_write(chcr(3), 0x11000000u);
    EXPECT_EQ(dma_cdrom_transfer_active(), 1);
    // With no sector waiting there is no cycle to predict. A deadline here would make the
    // scheduler stop again and again for a channel that cannot move.
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
    run(1000);
    EXPECT_EQ(dma_read(madr(3)), 0x5000u);
    DmaDebugState st;
    dma_debug_get_state(&st);
    EXPECT_EQ(st.ch[3].in_progress, 1u);
    EXPECT_EQ(st.ch[3].remaining, (uint32_t)cdrom_dma_sector_word_count());
    dma_write(chcr(3), 0);  // cancel closes the history entry
    EXPECT_EQ(dma_cdrom_transfer_active(), 0);
    const DmaCdromHistoryEntry* ring = nullptr;
    ASSERT_EQ(dma_debug_get_cdrom_history(&ring), 1u);
    EXPECT_EQ(ring[0].completed, 0u);
    EXPECT_EQ(ring[0].start_addr, 0x5000u);
}

TEST_F(Dma, cdrom_start_from_ram_only_clears_the_busy_bit) {
    dma_write(kDpcr, enable(3));
    dma_write(kDicr, 0x00880000u);
    // Bit 0 asks for RAM to device, which this channel does not do. Bits 24 and 28 are dropped
    // without a completion, so even with its DICR enables on it sets no flag and raises nothing.
    dma_write(chcr(3), 0x11000001u);
    EXPECT_EQ(dma_read(chcr(3)), 0x00000001u);
    EXPECT_EQ(dma_read(kDicr), 0x00880000u);
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(dma_cdrom_transfer_active(), 0);
}

TEST_F(Dma, cdrom_record_facing_the_wrong_way_asks_for_no_service) {
    dma_write(kDpcr, enable(3));
    dma_write(madr(3), 0x5000);
    dma_write(bcr(3), 4);
    dma_write(chcr(3), 0x01000000u);
    // Byte 0 does not hold bit 24, so this write neither cancels nor restarts. It leaves a busy
    // channel whose direction bit now points the wrong way, and such a channel must ask for no
    // deadline.
    dma_write_masked(chcr(3), 0x00000001u, 0x000000FFu);  // direction flips, still busy
    EXPECT_EQ(dma_cdrom_transfer_active(), 0);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
}

TEST_F(Dma, irq_estimates_follow_i_mask_and_dicr) {
    dma_write(kDpcr, enable(2));
    dma_write(madr(2), 0x1000);
    dma_write(bcr(2), 20);
    dma_write(chcr(2), 0x01000001u);
    // The deliverable estimate needs both the DICR enables and the mask argument to let the
    // interrupt through. dma_cycles_to_irq looks at the mask but not at DICR, so it already gives
    // 20, one cycle per word.
    EXPECT_EQ(dma_cycles_to_deliverable_irq(kIrqDma), 0xFFFFFFFFu);  // DICR off
    EXPECT_EQ(dma_cycles_to_irq(kIrqDma), 20u);
    EXPECT_EQ(dma_cycles_to_irq(~kIrqDma), 0xFFFFFFFFu);
    dma_write(kDicr, 0x00840000u);
    EXPECT_EQ(dma_cycles_to_deliverable_irq(kIrqDma), 20u);
    EXPECT_EQ(dma_cycles_to_deliverable_irq(~kIrqDma), 0xFFFFFFFFu);
}

// A sector waiting in the real CD-ROM controller, moved by channel 3.
class DmaCd : public cdtest::Cd {
protected:
    void SetUp() override {
        coreb_reset_bus(false);
        cdtest::Cd::SetUp();
        dma_init();
        mount(40);
        cmd(0x0E, {0x80});
        // Takes the answer to the first command, so the two answers read below belong to the later
        // ones.
        next();
        setloc_lba(7);
        cmd(0x06);
        // The answers must come in this order: 3 acknowledges the command, 1 says that data is
        // ready. want_data may follow only then, so that channel 3 finds the sector waiting.
        ASSERT_EQ(next().first, 3);
        ASSERT_EQ(next().first, 1);  // the sector is ready
        want_data(true);
        i_stat = 0;
    }
    void TearDown() override {
        dma_init();
        cdtest::Cd::TearDown();
        i_stat = 0;
    }
};

TEST_F(DmaCd, sector_moves_one_word_per_cycle_and_is_logged_at_completion) {
    ASSERT_EQ(cdrom_dma_sector_word_count(), 512);
    // The log and history totals are not assumed to be zero, so the checks below compare
    // differences.
    const uint32_t log0 = cd_dma_log_get_total();
    const uint64_t hist0 = dma_debug_get_cdrom_history(nullptr);
    dma_write(kDpcr, enable(3));
    dma_write(kDicr, 0x00880000u);
    dma_write(madr(3), 0x80020000u);
    dma_write(bcr(3), 0);
    dma_write(chcr(3), 0x11000000u);
    EXPECT_EQ(dma_cdrom_transfer_active(), 1);
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    // Cycles go straight to the controller here. 10 words reach 0x20028, 501 more make 511 of 512,
    // and the last one completes the transfer.
    dma_advance(10);
    EXPECT_EQ(dma_read(madr(3)), 0x20028u);
    dma_advance(501);
    EXPECT_TRUE(dma_read(chcr(3)) & (1u << 24));
    EXPECT_EQ(i_stat & kIrqDma, 0u);
    dma_advance(1);
    EXPECT_EQ(dma_read(chcr(3)), 0u);
    EXPECT_EQ(i_stat & kIrqDma, kIrqDma);
    EXPECT_EQ(dma_read(kDicr) & 0x7F000000u, 0x08000000u);
    EXPECT_EQ(dma_cdrom_transfer_active(), 0);
    // In a raw Mode 2 Form 1 sector the 2048 data bytes follow 12 bytes of sync, 4 of header and 8
    // of subheader, hence the 24.
    EXPECT_EQ(std::memcmp(memory_get_ram_ptr() + 0x20000, fx.sector(7) + 24, 2048), 0);
    ASSERT_EQ(cd_dma_log_get_total(), log0 + 1);
    int32_t tag = 0;
    uint32_t addr = 0, len = 0;
    cd_dma_log_get_entry(log0, &tag, &addr, &len);
    EXPECT_EQ(tag, cdrom_get_setloc_lba());
    EXPECT_EQ(addr, 0x20000u);
    EXPECT_EQ(len, 2048u);
    const DmaCdromHistoryEntry* ring = nullptr;
    ASSERT_EQ(dma_debug_get_cdrom_history(&ring), hist0 + 1);
    // The count before the transfer is the new entry's number, and the remainder by the ring size
    // gives its slot.
    const DmaCdromHistoryEntry& e = ring[hist0 % DMA_CDROM_HISTORY_RING];
    EXPECT_EQ(e.completed, 1u);
    EXPECT_EQ(e.moved, 512u);
    EXPECT_EQ(e.end_addr, 0x20800u);
    uint32_t first;
    std::memcpy(&first, fx.sector(7) + 24, 4);
    EXPECT_EQ(e.first_words[0], first);
}

TEST_F(DmaCd, credit_is_spent_only_while_data_is_ready) {
    dma_write(kDpcr, enable(3));
    dma_write(madr(3), 0x30000);
    dma_write(bcr(3), 0x200);
    dma_write(chcr(3), 0x11000000u);
    want_data(false);  // the controller holds its data back
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
    // These cycles must be lost. If they were saved as credit, the 4 cycles below would move up to
    // 304 words instead of 4 and MADR would pass 0x30010.
    dma_advance(300);
    EXPECT_EQ(dma_read(madr(3)), 0x30000u);
    want_data(true);
    dma_advance(4);
    EXPECT_EQ(dma_read(madr(3)), 0x30010u);  // no credit saved up meanwhile
}

// ---- host CD writes and the CD-DMA log ----

TEST_F(Dma, host_cdrom_write_refuses_bad_ranges) {
    uint8_t bytes[16] = {};
    struct Case {
        uint32_t addr, len;
        bool with_bytes;
        // Unlike a channel transfer, a host write does not wrap: 0x1FFFF8 + 16 passes the end of
        // RAM at 0x200000 and is refused, while 0x801FFFF0 folds to 0x1FFFF0 and ends exactly
        // there. A length of 0 succeeds even without bytes.
        int want;
    } cases[] = {
        {0x1002, 16, true, 0},       // misaligned address
        {0x1000, 6, true, 0},        // misaligned length
        {0x1000, 16, false, 0},      // no bytes
        {0x1FFFF8, 16, true, 0},     // past the end of RAM
        {0x1000, 0, false, 1},       // nothing to do
        {0x801FFFF0u, 16, true, 1},  // fits exactly
    };
    for (const auto& c : cases)
        EXPECT_EQ(dma_host_cdrom_write(c.addr, c.with_bytes ? bytes : nullptr, c.len, 5), c.want)
            << std::hex << c.addr;
}

TEST_F(Dma, host_cdrom_write_stores_words_and_logs_outside_the_kernel_buffer) {
    const uint32_t total0 = cd_dma_log_get_total();
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    dma_write(kDicr, 0x00880000u);
    ASSERT_EQ(dma_host_cdrom_write(0x80010000u, bytes, 8, 1234), 1);
    EXPECT_EQ(ram(0x10000), 0x04030201u);
    EXPECT_EQ(ram(0x10004), 0x08070605u);
    ASSERT_EQ(cd_dma_log_get_total(), total0 + 1);
    int32_t tag = 0;
    uint32_t addr = 0, len = 0;
    EXPECT_EQ(cd_dma_log_get_entry(total0, &tag, &addr, &len), 1u);
    EXPECT_EQ(tag, 1234);
    EXPECT_EQ(addr, 0x10000u);
    EXPECT_EQ(len, 8u);
    ASSERT_EQ(dma_host_cdrom_write(0x1C0000u, bytes, 8, 99), 1);  // kernel buffer: not logged
    ASSERT_EQ(dma_host_cdrom_write(0x20000u, bytes, 8, -1), 1);   // no tag: not logged
    EXPECT_EQ(cd_dma_log_get_total(), total0 + 1);
    EXPECT_EQ(cd_dma_log_get_entry(total0 + 1, &tag, &addr, &len), 0u);
    // For an entry not yet written the call returns 0 and sets the tag to -1 rather than leaving
    // 1234 in it.
    EXPECT_EQ(tag, -1);
    // The enables of channel 3 are on, so a flag would show here if the host write counted as a
    // completed transfer. The channel marker and the depth show that it left no DMA context open.
    EXPECT_EQ(dma_read(kDicr), 0x00880000u);
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(g_dma_cur_ch, -1);
    EXPECT_EQ(g_dma_exec_depth, 0);
}

// ---- the list walker on its own ----

struct Emitted {
    uint32_t addr, word;
    uint64_t cycle;
};
// Plays both RAM and GPU for the walker. begun records each node with its word count, emitted each
// word with the clock at that moment. aborted stays -1 until the completion callback has run, and
// forward is the answer given when a node begins.
struct FakeList {
    std::vector<uint32_t> mem = std::vector<uint32_t>(4096, 0);
    std::vector<Emitted> emitted;
    std::vector<std::pair<uint32_t, uint32_t>> begun;
    uint64_t clock = 0;
    int completes = 0, aborted = -1, forward = 1;
    // The index wraps at 4096 words, so any address reaches an element: 0x4000 lands on word 0.
    uint32_t& at(uint32_t a) { return mem[(a / 4) % mem.size()]; }
};
// The entries are positional. The user pointer of each call is the FakeList, and the first entry
// keeps addresses word-aligned and within its 16 KiB. The third entry is optional and left null.
const DmaGpuLlOps kFakeOps = {
    [](void*, uint32_t a) { return a & 0x3FFCu; },
    [](void* u, uint32_t a) { return static_cast<FakeList*>(u)->at(a); },
    nullptr,
    [](void* u, uint32_t node, uint32_t count) {
        auto* f = static_cast<FakeList*>(u);
        f->begun.push_back({node, count});
        return f->forward;
    },
    [](void* u, uint32_t a, uint32_t w) {
        auto* f = static_cast<FakeList*>(u);
        f->emitted.push_back({a, w, f->clock});
    },
    [](void* u, int aborted) {
        auto* f = static_cast<FakeList*>(u);
        f->completes++;
        f->aborted = aborted;
    },
};
// Advances one cycle at a time, noting the clock for emitted words.
uint64_t walk_cycle_by_cycle(DmaGpuLinkedList* w, FakeList* f, uint64_t limit) {
    // The limit ends the loop for a list that does not finish. The clock moves before the walker,
    // so the first step is cycle 1; steps larger than one cycle would stamp several words with the
    // same clock.
    while (w->active && f->clock < limit) {
        f->clock++;
        dma_gpu_ll_advance(w, 1, &kFakeOps, f);
    }
    return f->clock;
}

TEST(DmaGpuLl, one_node_with_three_words_sends_them_on_the_cycles_after_its_header) {
    FakeList f;
    const uint32_t a = 0x100;
    // The top byte of a header is its word count and the low 24 bits are the next address: three
    // words here, then the end marker.
    f.at(a) = 0x03FFFFFFu;
    f.at(a + 4) = 0x11;
    f.at(a + 8) = 0x22;
    f.at(a + 12) = 0x33;
    DmaGpuLinkedList w;
    dma_gpu_ll_start(&w, a, DMA_GPU_LL_NODE_LIMIT);
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&w), 1u);
    const uint64_t end = walk_cycle_by_cycle(&w, &f, 100);
    ASSERT_EQ(f.begun.size(), 1u);
    EXPECT_EQ(f.begun[0], std::make_pair(a, 3u));
    ASSERT_EQ(f.emitted.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(f.emitted[i].addr, a + 4 + 4 * i);
        EXPECT_EQ(f.emitted[i].word, 0x11u * (i + 1));
        EXPECT_EQ(f.emitted[i].cycle, 2u + i);
    }
    // The header takes cycle 1 and the words take cycles 2, 3 and 4. The walker's own word count
    // includes the header, hence 4 as well.
    EXPECT_EQ(end, 4u);
    EXPECT_EQ(f.completes, 1);
    EXPECT_EQ(f.aborted, 0);
    EXPECT_EQ(w.words, 4u);
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&w), 0xFFFFFFFFu);
}

TEST(DmaGpuLl, ordering_table_of_256_empty_nodes_costs_256_cycles_and_ranks_255) {
    FakeList f;
    // Entry 0 ends the list and each other entry points 4 bytes lower, so the walk has to start at
    // entry 255.
    for (uint32_t i = 0; i < 256; ++i) f.at(0x1000 + 4 * i) = i == 0 ? 0x00FFFFFFu : 0x1000 + 4 * (i - 1);
    DmaGpuLinkedList w;
    dma_gpu_ll_start(&w, 0x1000 + 4 * 255, DMA_GPU_LL_NODE_LIMIT);
    dma_gpu_ll_advance(&w, 255, &kFakeOps, &f);
    EXPECT_TRUE(w.active);
    dma_gpu_ll_advance(&w, 1, &kFakeOps, &f);
    EXPECT_FALSE(w.active);
    // 256 nodes are joined by 255 links, while the node count and the cycles come to 256.
    EXPECT_EQ(w.rank, 255);
    EXPECT_EQ(w.nodes, 256u);
    EXPECT_EQ(f.completes, 1);
}

TEST(DmaGpuLl, same_result_for_any_split_of_the_cycles) {
    const uint32_t splits[] = {1, 2, 3, 7, 1000};
    for (uint32_t s : splits) {
        FakeList f;
        f.at(0x0) = 0x02000010u;   // two words, then node 0x10
        f.at(0x10) = 0x01000020u;  // one word, then node 0x20
        f.at(0x20) = 0x00FFFFFFu;
        DmaGpuLinkedList w;
        dma_gpu_ll_start(&w, 0x0, DMA_GPU_LL_NODE_LIMIT);
        uint64_t used = 0;
        while (w.active) {
            used += s;
            dma_gpu_ll_advance(&w, s, &kFakeOps, &f);
        }
        // (2 + 1) + (1 + 1) + 1 cycles
        EXPECT_GE(used, 6u) << s;
        // The list needs 6 cycles, so a coarse step may overshoot by less than one step: steps of
        // 3 use 6, steps of 7 use 7 and steps of 1000 use 1000.
        EXPECT_LT(used, 6u + s) << s;
        EXPECT_EQ(f.emitted.size(), 3u) << s;
        // Three headers and three data words.
        EXPECT_EQ(w.words, 6u);
    }
}

TEST(DmaGpuLl, a_looping_list_stops_at_its_node_limit) {
    FakeList f;
    f.at(0x40) = 0x00000040u;  // points at itself
    DmaGpuLinkedList w;
    dma_gpu_ll_start(&w, 0x40, 1000);
    // With this many cycles a node pointing at itself would be walked billions of times; the limit
    // of 1000 nodes ends it, and both the walker and the completion callback report the abort.
    dma_gpu_ll_advance(&w, 0xFFFFFFFFu, &kFakeOps, &f);
    EXPECT_FALSE(w.active);
    EXPECT_EQ(w.nodes, 1000u);
    EXPECT_EQ(w.aborted, 1);
    EXPECT_EQ(f.aborted, 1);
    EXPECT_EQ(w.node, 0x40u);
}

TEST(DmaGpuLl, begin_answering_zero_skips_the_words_but_still_costs_them) {
    FakeList f;
    f.forward = 0;
    f.at(0) = 0x02FFFFFFu;
    DmaGpuLinkedList w;
    dma_gpu_ll_start(&w, 0, DMA_GPU_LL_NODE_LIMIT);
    // The header and two words cost 3 cycles although nothing is sent, so after 2 cycles the walk
    // must still be active. The timing does not depend on the answer.
    dma_gpu_ll_advance(&w, 2, &kFakeOps, &f);
    EXPECT_TRUE(w.active);
    dma_gpu_ll_advance(&w, 1, &kFakeOps, &f);
    EXPECT_FALSE(w.active);
    EXPECT_TRUE(f.emitted.empty());
    EXPECT_EQ(w.words, 3u);
}

TEST(DmaGpuLl, missing_operations_and_bad_phases) {
    FakeList f;
    f.at(0) = 0x01FFFFFFu;
    DmaGpuLinkedList w;
    dma_gpu_ll_start(&w, 0, 10);
    DmaGpuLlOps no_read = kFakeOps;
    no_read.read_word = nullptr;
    dma_gpu_ll_advance(&w, 5, &no_read, &f);
    dma_gpu_ll_advance(&w, 5, nullptr, &f);
    dma_gpu_ll_advance(&w, 0, &kFakeOps, &f);
    // None of the three calls above may move the walker: one has no read operation, one has no
    // table and one brings no cycles. The header's single cycle is still owed.
    EXPECT_TRUE(w.active);
    EXPECT_EQ(w.wait, 1u);
    // read_word is the only operation the walker cannot do without; with the other five null the
    // list still runs to its end.
    DmaGpuLlOps only_read = {nullptr, kFakeOps.read_word, nullptr, nullptr, nullptr, nullptr};
    dma_gpu_ll_advance(&w, 100, &only_read, &f);
    EXPECT_FALSE(w.active);
    dma_gpu_ll_start(&w, 0, 10);
    // An unknown phase stops the walk as aborted instead of letting it run on. Cancelling
    // afterwards puts phase and rank back to 0.
    w.phase = 7;
    dma_gpu_ll_advance(&w, 1, &kFakeOps, &f);
    EXPECT_FALSE(w.active);
    EXPECT_EQ(w.aborted, 1);
    dma_gpu_ll_cancel(&w);
    EXPECT_EQ(w.phase, 0);
    EXPECT_EQ(w.rank, 0);
}

// ---- the list walk through the controller ----

class DmaList : public Dma {
protected:
    void SetUp() override {
        Dma::SetUp();
        dma_write(kDpcr, enable(2) | enable(6));
        dma_write(kDicr, 0x00840000u);
    }
    // BCR is 0 because the node headers give the lengths. In normal use the CHCR write returns
    // only when the list has ended, and the clock has moved by then. With psx_in_device_service
    // set it returns at once with the walk active, which is how tests get hold of a walk in the
    // middle.
    static void start_list(uint32_t addr) {
        dma_write(madr(2), addr);
        dma_write(bcr(2), 0);
        dma_write(chcr(2), 0x01000401u);
    }
};

TEST_F(DmaList, walk_holds_the_store_until_the_list_ends) {
    poke(0x100, 0x03000200u);  // three no-ops, then node 0x200
    poke(0x104, 0);
    poke(0x108, 0);
    poke(0x10C, 0);
    poke(0x200, 0x00FFFFFFu);
    DmaGpuOtStats st0;
    dma_debug_get_gpu_ot_stats(&st0);
    DmaGpuHoldStats hs0;
    dma_debug_get_gpu_hold(&hs0);
    const uint64_t gp0 = gpu_get_gp0_count();
    const uint64_t t0 = now();
    start_list(0x100);
    EXPECT_EQ(now() - t0, 5u);  // 3 + 1 cycles for the node, 1 for the end node
    EXPECT_EQ(gpu_get_gp0_count() - gp0, 3u);
    EXPECT_EQ(dma_gpu_linked_list_active(), 0);
    // MADR follows the links, so it ends at the marker from the last header and not at the last
    // node's address.
    EXPECT_EQ(dma_read(madr(2)), 0x00FFFFFFu);
    EXPECT_EQ(dma_read(chcr(2)), 0x00000401u);
    EXPECT_EQ(s_irq_cycle, t0 + 5);
    DmaGpuOtStats st;
    dma_debug_get_gpu_ot_stats(&st);
    EXPECT_EQ(st.starts - st0.starts, 1u);  // statistics live for the whole run
    EXPECT_EQ(st.completes - st0.completes, 1u);
    EXPECT_EQ(st.last_nodes, 2u);
    EXPECT_EQ(st.last_words, 5u);
    DmaGpuHoldStats hs;
    const DmaGpuHoldRecord* holds = dma_debug_get_gpu_hold(&hs);
    ASSERT_NE(holds, nullptr);
    EXPECT_EQ(hs.seq - hs0.seq, 1u);
    EXPECT_EQ(hs.total_cycles - hs0.total_cycles, 5u);
    // The sequence number before the start is the new record's own number, so the remainder by the
    // ring size finds its slot.
    const DmaGpuHoldRecord& h = holds[hs0.seq % DMA_HOLD_RING];
    EXPECT_EQ(h.cycles, 5u);
    EXPECT_EQ(h.words, 5u);
    EXPECT_EQ(h.start_cycle, t0);
    EXPECT_EQ(h.still_active, 0);
}

TEST_F(DmaList, ordering_table_cleared_by_channel6_walks_in_256_cycles) {
    // Channel 6 fills downwards from the highest entry, and the list starts at that same entry,
    // 0x103FC. Each of the 256 empty nodes then costs one cycle.
    dma_write(madr(6), 0x10000 + 4 * 255);
    dma_write(bcr(6), 256);
    dma_write(chcr(6), 0x11000002u);
    const uint64_t t0 = now();
    start_list(0x10000 + 4 * 255);
    EXPECT_EQ(now() - t0, 256u);
    EXPECT_EQ(dma_read(madr(2)), 0x00FFFFFFu);
}

TEST_F(DmaList, a_looping_list_aborts_at_the_node_limit_and_completes_normally) {
    poke(0x400, 0x00000400u);
    g_psx_render_pass_active = 1;  // the walk runs to its end at once
    start_list(0x400);
    g_psx_render_pass_active = 0;
    EXPECT_EQ(dma_gpu_linked_list_active(), 0);
    EXPECT_EQ(dma_read(madr(2)), 0x400u);
    // An abort is still reported as a completion, with flag 26 and the interrupt, so a program
    // waiting for the channel is not left hanging.
    EXPECT_EQ(dma_read(kDicr) & 0x7F000000u, 0x04000000u);
    EXPECT_EQ(i_stat, kIrqDma);
    DmaGpuOtStats st;
    dma_debug_get_gpu_ot_stats(&st);
    EXPECT_EQ(st.last_nodes, DMA_GPU_LL_NODE_LIMIT);
}

TEST_F(DmaList, start_during_a_walk_is_dropped_and_cancel_stops_it_quietly) {
    poke(0x100, 0x08FFFFFFu);
    for (uint32_t a = 0x104; a <= 0x120; a += 4) poke(a, 0);
    DmaGpuOtStats st0;
    dma_debug_get_gpu_ot_stats(&st0);
    psx_in_device_service = 1;  // nested start: not held
    start_list(0x100);
    psx_in_device_service = 0;
    ASSERT_EQ(dma_gpu_linked_list_active(), 1);
    // Three cycles take the header and two of the eight words, so the second start and the cancel
    // both meet a walk in the middle of a node.
    run(3);
    start_list(0x100);
    DmaGpuOtStats st;
    dma_debug_get_gpu_ot_stats(&st);
    EXPECT_EQ(st.starts - st0.starts, 1u);
    EXPECT_EQ(st.starts_dropped - st0.starts_dropped, 1u);
    EXPECT_EQ(dma_gpu_linked_list_active(), 1);
    EXPECT_EQ(dma_read(chcr(2)), 0x01000401u);  // two reads: counted in the walk
    // Clearing bit 24 ends the walk without a completion: the enables are on, yet neither the flag
    // nor the interrupt appears, and MADR still names the node being walked.
    dma_write(chcr(2), 0x00000401u);
    EXPECT_EQ(dma_gpu_linked_list_active(), 0);
    EXPECT_EQ(dma_read(madr(2)), 0x100u);
    EXPECT_EQ(dma_read(kDicr), 0x00840000u);
    EXPECT_EQ(i_stat, 0u);
    dma_debug_get_gpu_ot_stats(&st);
    EXPECT_EQ(st.cancels - st0.cancels, 1u);
    EXPECT_EQ(st.cancel_count - st0.cancel_count, 1u);
    EXPECT_EQ(st.cancel_ring[st0.cancel_count % 8].chcr2_reads, 1u);
    EXPECT_EQ(st.cancel_ring[st0.cancel_count % 8].nodes, 1u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
}

TEST_F(DmaList, walk_with_the_channel_disabled_in_dpcr_stops_the_hold) {
    poke(0x100, 0x00FFFFFFu);
    psx_in_device_service = 1;
    start_list(0x100);
    psx_in_device_service = 0;
    // Clearing the enable pauses the walk without ending it: no event is due and 10 cycles change
    // nothing. Once enabled again it goes on, and the end node needs a single cycle.
    dma_write(kDpcr, 0);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
    run(10);
    EXPECT_EQ(dma_gpu_linked_list_active(), 1);
    dma_write(kDpcr, enable(2));
    run(1);
    EXPECT_EQ(dma_gpu_linked_list_active(), 0);
}

TEST_F(Dma, list_addresses_fold_into_ram_unless_inside_the_allocated_gpu_dma_region) {
    struct Case {
        // used is the allocated size in bytes from 0x800000. With 32, addresses up to 0x80001F are
        // kept, and 0x800020 folds into 2 MiB as 0x000020.
        uint32_t used, addr, want;
    } cases[] = {
        {0, 0x800010u, 0x000010u},                               // nothing allocated
        {32, 0x800010u, 0x800010u},                              // inside the allocation
        {32, 0x80001Cu, 0x80001Cu}, {32, 0x800020u, 0x000020u},  // just past it
        {0, 0xFFFFFFu, 0x1FFFFCu},                               // aligned, then folded
    };
    for (const auto& c : cases) {
        mod_gpu_dma_memory_used = c.used;
        EXPECT_EQ(psx_mod_gpu_dma_resolve_address(c.addr), c.want) << std::hex << c.addr;
    }
    mod_gpu_dma_memory_used = 0;
}

// ---- trace ----

TEST_F(Dma, trace_records_starts_completions_and_dicr_writes) {
    dma_write(kDpcr, enable(5));
    dma_write(kDicr, 0x00A00000u);
    complete_channel5();
    const DmaTraceRecord* ring = nullptr;
    // One record each for the DICR write, the start and the completion; the DPCR, MADR and BCR
    // writes leave none.
    ASSERT_EQ(dma_debug_get_trace(&ring), 3u);
    EXPECT_EQ(ring[0].kind, 0x57u);
    EXPECT_EQ(ring[0].channel, 0xFFFFFFFFu);
    EXPECT_EQ(ring[0].reg_addr, kDicr);
    EXPECT_EQ(ring[1].kind, 0x53u);
    EXPECT_EQ(ring[1].words, 1u);
    EXPECT_EQ(ring[2].kind, 0x43u);
    EXPECT_EQ(ring[2].dicr_before, 0x00A00000u);
    // The completion adds flag 29 and, with both enables on, bit 31 to 0x00A00000.
    EXPECT_EQ(ring[2].dicr_after, 0xA0A00000u);
    EXPECT_EQ(ring[2].istat_after & kIrqDma, kIrqDma);
    dma_debug_clear_trace();
    EXPECT_EQ(dma_debug_get_trace(&ring), 0u);
}

// ---- snapshot ----

std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> b((size_t)dma_snapshot_bytes());
    dma_snapshot_write(b.data());
    return b;
}

TEST_F(DmaList, snapshot_round_trip_mid_walk_resumes_alike) {
    ASSERT_EQ(dma_snapshot_bytes(), 253);
    poke(0x100, 0x04000200u);
    for (uint32_t a = 0x104; a <= 0x110; a += 4) poke(a, 0);
    poke(0x200, 0x00FFFFFFu);
    dma_write(kDpcr, enable(2) | enable(4));
    dma_write(madr(4), 0x3000);
    dma_write(bcr(4), 0x00010004u);
    // 4 words x 48 cycles = 192, so this completion is still pending when the snapshot is taken
    // two cycles after the list starts.
    dma_write(chcr(4), 0x01000201u);  // delayed completion pending
    psx_in_device_service = 1;
    start_list(0x100);
    psx_in_device_service = 0;
    // The header and one of its four words are done. Three words and the end node remain, which
    // the run of 4 cycles after the restore finishes.
    run(2);
    const std::vector<uint8_t> a = snapshot();
    dma_init();
    // Shows that dma_init really changed the state, so the equality below is the work of the
    // restore.
    EXPECT_NE(snapshot(), a);
    ASSERT_EQ(dma_snapshot_read(a.data(), 253), 1);
    EXPECT_EQ(snapshot(), a);
    EXPECT_EQ(dma_gpu_linked_list_active(), 1);
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    run(4);
    EXPECT_EQ(dma_gpu_linked_list_active(), 0);
    EXPECT_EQ(dma_read(madr(2)), 0x00FFFFFFu);
    // Layout: DPCR at 84, DICR (bit 31 not computed) at 88.
    uint32_t dpcr_field, dicr_field;
    std::memcpy(&dpcr_field, &a[84], 4);
    std::memcpy(&dicr_field, &a[88], 4);
    EXPECT_EQ(dpcr_field, enable(2) | enable(4));
    EXPECT_EQ(dicr_field, 0x00840000u);
    EXPECT_EQ(a[146], 1);          // walker active
    // Each channel has a 9-byte record from offset 190 on, and seven of them end exactly at 253.
    EXPECT_EQ(a[190 + 9 * 4], 1);  // channel 4 delayed completion pending
}

TEST_F(Dma, snapshot_refuses_broken_records_and_changes_nothing) {
    dma_write(kDpcr, enable(2));
    dma_write(madr(3), 0x1234);
    const std::vector<uint8_t> good = snapshot();
    struct Case {
        const char* what;
        int size;
        // The walker's 32-bit fields start at 150. In the last case 150 + 3 x 4 + 1 is the second
        // byte of field 3, so a 1 there makes the count 256, more than the 8-bit count of a header
        // can hold.
        int offset;  // byte to damage, -1 none
        uint8_t value;
        bool null_buf;
    } cases[] = {
        {"too short", 252, -1, 0, false},
        {"too long", 254, -1, 0, false},
        {"null buffer", 253, -1, 0, true},
        {"walker phase above 3", 253, 147, 4, false},
        {"walker done above count", 253, 150 + 4 * 4, 9, false},
        {"CD-ROM words remaining above total", 253, 128 + 6, 5, false},
        {"walker count wider than a header", 253, 150 + 3 * 4 + 1, 1, false},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bad(good);
        // Padded so that the case with size 254 still lies inside the vector.
        bad.resize(256, 0);
        // 7 channels x 3 registers x 4 bytes = 84. With other values here, a reader that stored
        // the registers before checking the rest would fail the comparison with good.
        std::memset(bad.data(), 0x5A, 84);  // different channel registers
        if (c.offset >= 0) bad[(size_t)c.offset] = c.value;
        EXPECT_EQ(dma_snapshot_read(c.null_buf ? nullptr : bad.data(), c.size), 0) << c.what;
        EXPECT_EQ(snapshot(), good) << c.what;
    }
}

TEST_F(Dma, snapshot_refuses_an_active_walk_beyond_the_node_budget) {
    std::vector<uint8_t> b = snapshot();
    b[146] = 1;  // active
    b[147] = 1;  // header phase
    // Pairs of node_limit and nodes: the first has a limit above the controller's own, the second
    // more nodes than its limit. Accepting either would let a restored walk pass the bound that
    // ends looping lists.
    const uint32_t limits[][2] = {{0xFFFFFFFFu, 0}, {DMA_GPU_LL_NODE_LIMIT, DMA_GPU_LL_NODE_LIMIT + 1}};
    for (const auto& l : limits) {
        std::memcpy(&b[150 + 7 * 4], &l[0], 4);  // node_limit
        std::memcpy(&b[150 + 6 * 4], &l[1], 4);  // nodes
        EXPECT_EQ(dma_snapshot_read(b.data(), 253), 0) << l[0];
        EXPECT_EQ(dma_gpu_linked_list_active(), 0);
    }
    // The same record with an ordinary limit and 3 nodes is accepted, so the refusals above come
    // from these two fields alone.
    const uint32_t ok[2] = {DMA_GPU_LL_NODE_LIMIT, 3};
    std::memcpy(&b[150 + 7 * 4], &ok[0], 4);
    std::memcpy(&b[150 + 6 * 4], &ok[1], 4);
    EXPECT_EQ(dma_snapshot_read(b.data(), 253), 1);
    EXPECT_EQ(dma_gpu_linked_list_active(), 1);
}

TEST_F(Dma, snapshot_of_an_idle_controller_restores_into_a_busy_one) {
    const std::vector<uint8_t> idle = snapshot();
    poke(0x100, 0x08FFFFFFu);
    dma_write(kDpcr, enable(2));
    psx_in_device_service = 1;
    dma_write(madr(2), 0x100);
    dma_write(chcr(2), 0x01000401u);
    psx_in_device_service = 0;
    ASSERT_EQ(dma_gpu_linked_list_active(), 1);
    // The restore has to replace the walker as well as the registers; otherwise the active walk
    // would go on under the idle controller's settings.
    ASSERT_EQ(dma_snapshot_read(idle.data(), 253), 1);
    EXPECT_EQ(dma_gpu_linked_list_active(), 0);
    EXPECT_EQ(dma_read(kDpcr), 0x07654321u);
}

// ---- fatal length ----

TEST_F(Dma, insane_block_length_ends_the_run) {
    dma_write(kDpcr, enable(4));
    // 2048 x 257 = 526336 words, against 524288 for 0x80000.
    dma_write(bcr(4), 0x01010800u);  // 0x800 x 0x101 words, just above 0x80000
    // The write runs in the death test's child process, so the exit with code 1 ends that child
    // and not the test run.
    EXPECT_EXIT(dma_write(chcr(4), 0x01000201u), ::testing::ExitedWithCode(1), "");
}

}  // namespace
