// Register file, transfers (manual and DMA), the sound-RAM interrupt and the
// lazy rendering clock.
#include <gtest/gtest.h>

#include "spu_test_util.h"

using namespace spu_test;

namespace {

// Writes SPU registers and sound RAM through the bus-level calls and checks what reads, interrupts
// and the debug counters show afterwards. Rendering is lazy: samples are produced when a register
// access or spu_catch_up() finds enough elapsed cycles, so a case that never advances the clock
// sees pure register behaviour. Manual writes and DMA share one transfer address, which moves on
// with each access and has to be set again before data is read back. Addresses held in registers
// count 8-byte units, so 0x0100 means byte 0x800.
class SpuRegisters : public SpuTest {};

TEST_F(SpuRegisters, stored_registers_read_back) {
    struct Case {
        uint32_t addr;
        uint16_t value;
    } cases[] = {
        {vreg(0, 0x4), 0x3FFF}, {vreg(7, 0x6), 0x1234}, {vreg(23, 0x8), 0xBEEF}, {vreg(9, 0xA), 0x8421},
        {vreg(4, 0xE), 0x0200}, {0x1F801D84, 0x7000},   {0x1F801D88, 0},         {0x1F801D90, 0xAAAA},
        {0x1F801D94, 0x5555},   {0x1F801D98, 0x00F0},   {0x1F801DA0, 0x1111},    {0x1F801DA2, 0xF000},
        {0x1F801DA4, 0x0123},   {0x1F801DA6, 0x0456},   {0x1F801DAC, 0x0004},    {0x1F801DB0, 0x8000},
        {0x1F801DB4, 0x1234},   {0x1F801DBC, 0x4321},   {0x1F801DC0, 0x00E3},    {0x1F801DFE, 0x8000},
    };
    for (const Case& c : cases) {
        w(c.addr, c.value);
        EXPECT_EQ(r(c.addr), c.value) << std::hex << c.addr;
    }
}

TEST_F(SpuRegisters, addresses_outside_the_block_read_zero_and_ignore_writes) {
    // The current-volume window holds 24 voices of 4 bytes, so 0x1F801E60 is the first address
    // behind it; 0x1F801BFE lies just below the register block.
    for (uint32_t a : {0x1F801E60u, 0x1F801E80u, 0x1F801F00u, 0x1F801FFEu, 0x1F801BFEu}) {
        w(a, 0x1234);
        EXPECT_EQ(spu_read(a), 0u) << std::hex << a;
    }
    w(0x1F801E00, 0x1234);  // current-volume window is read-only
    EXPECT_EQ(r(0x1F801E00), 0);
    // The write to the window must not reach voice 0's own volume register either.
    EXPECT_EQ(r(vreg(0, 0)), 0);
}

TEST_F(SpuRegisters, a_32_bit_write_uses_the_low_half) {
    w(vreg(1, 0x4), 0xABCD1234u);
    EXPECT_EQ(spu_read(vreg(1, 0x4)), 0x1234u);
}

TEST_F(SpuRegisters, fixed_and_sweep_volumes) {
    // A fixed volume is stored doubled as a signed level: 0x4000 becomes 0x8000, and 0x1000
    // becomes 0x2000.
    w(vreg(2, 0x0), 0x4000);  // -32768
    EXPECT_EQ(r(vreg(2, 0x0)), 0x4000);
    // Each voice has 4 bytes in the window, so voice 2 starts at offset 8.
    EXPECT_EQ(r(0x1F801E00 + 8), 0x8000);
    w(vreg(2, 0x0), 0x1000);
    w(vreg(2, 0x0), 0x807F);  // sweep: the level stays 0x2000 until rendered
    EXPECT_EQ(r(vreg(2, 0x0)), 0x2000);
    EXPECT_EQ(r(0x1F801E00 + 8), 0x2000);
    // The main volume follows the same rule: 0x0800 gives level 0x1000, and a sweep written over
    // it reads back as that level, not as the written word.
    w(kMainL, 0x0800);
    w(kMainL, 0xC07F);
    EXPECT_EQ(r(kMainL), 0x1000);
    EXPECT_EQ(r(0x1F801DB8), 0x1000);
}

TEST_F(SpuRegisters, endx_and_status_are_composed) {
    w(kEndxLo, 0xFFFF);
    EXPECT_EQ(r(kEndxLo), 0);
    // Status repeats the low six control bits. Bit 7 joins them when bits 4 and 5 are both set,
    // but not for bit 4 alone.
    w(kCtrl, 0x8000 | 0x3F);
    EXPECT_EQ(r(kStat), 0x3F | 0x80);
    w(kCtrl, 0x0010);
    EXPECT_EQ(r(kStat), 0x10);
}

TEST_F(SpuRegisters, manual_transfer_wraps_at_the_end_of_sound_ram) {
    // 0xFFFF * 8 is 0x7FFF8, so four halfwords fill the last 8 bytes, low byte first, and the
    // fifth lands at address 0.
    w(kXferAddr, 0xFFFF);
    for (uint16_t v : {0x1100, 0x3322, 0x5544, 0x7766}) w(kXferData, v);
    const uint8_t* ram = spu_get_ram_ptr();
    for (int i = 0; i < 8; i++) EXPECT_EQ(ram[0x7FFF8 + i], uint8_t(i * 0x11)) << i;
    w(kXferData, 0xBBAA);
    EXPECT_EQ(ram[0], 0xAA);
    EXPECT_EQ(ram[1], 0xBB);
}

TEST_F(SpuRegisters, dma_writes_and_reads_sound_ram) {
    w(kXferAddr, 0x0020);
    spu_dma_write(0x44332211u);
    spu_dma_write(0x88776655u);
    EXPECT_EQ(ram16(0x100), 0x2211);
    EXPECT_EQ(ram16(0x106), int16_t(0x8877));
    // The two writes moved the address on to 0x108, so it goes back to 0x100 before reading.
    w(kXferAddr, 0x0020);
    EXPECT_EQ(spu_dma_read(), 0x44332211u);
    EXPECT_EQ(spu_dma_read(), 0x88776655u);
    EXPECT_EQ(spu_dma_ready(), 1);
}

TEST_F(SpuRegisters, dma_word_past_the_end_is_dropped_and_the_address_wraps) {
    w(kXferAddr, 0xFFFF);
    for (int i = 0; i < 3; i++) w(kXferData, 0x1111);  // now at 0x7FFFE
    // Only 2 bytes are left here, and a 4-byte word is dropped whole instead of being split. The
    // address still advances: 0x7FFFE + 4 wraps to 2.
    spu_dma_write(0xDDCCBBAAu);
    EXPECT_EQ(spu_get_ram_ptr()[0x7FFFE], 0);
    EXPECT_EQ(spu_get_ram_ptr()[0], 0);
    spu_dma_write(0x04030201u);  // lands at 2
    EXPECT_EQ(spu_get_ram_ptr()[2], 1);
    w(kXferAddr, 0xFFFF);
    for (int i = 0; i < 3; i++) w(kXferData, 0x2222);
    // A read that would cross the end gives 0 in the same way.
    EXPECT_EQ(spu_dma_read(), 0u);
}

TEST_F(SpuRegisters, interrupt_fires_once_until_acknowledged) {
    w(kXferAddr, 0x0100);
    w(kCtrl, 0x0040);
    EXPECT_EQ(i_stat & 0x200, 0u);
    // Setting the interrupt address is itself a check: it now equals the transfer address, so the
    // interrupt fires without any transfer.
    w(kIrqAddr, 0x0100);
    EXPECT_EQ(i_stat & 0x200, 0x200u);
    EXPECT_EQ(r(kStat) & 0x40, 0x40);
    // Clearing i_stat does not release the latch in the status register; only dropping control bit
    // 6 does, further down.
    i_stat = 0;
    w(kXferData, 0);  // matches again at 0x800: latched, nothing
    EXPECT_EQ(i_stat, 0u);
    w(kCtrl, 0x0000);
    EXPECT_EQ(r(kStat) & 0x40, 0);
    w(kXferAddr, 0x0100);
    w(kCtrl, 0x0040);  // the control write itself checks 2 bytes at 0x800
    EXPECT_EQ(i_stat & 0x200, 0x200u);
    SpuEvent e[1];
    ASSERT_EQ(spu_event_get(e, 1), 1u);
    EXPECT_EQ(e[0].kind, 5);
    EXPECT_EQ(e[0].voice, 0xFF);
    EXPECT_EQ(e[0].value, 0x800u);
}

TEST_F(SpuRegisters, interrupt_checks_need_the_enable_bit_and_cover_dma_words) {
    w(kIrqAddr, 0x0102);
    w(kXferAddr, 0x0100);
    // Six words cover 0x800 to 0x817, which includes the interrupt address 0x810.
    for (int i = 0; i < 6; i++) spu_dma_write(0);  // through unit 0x102, disabled
    EXPECT_EQ(i_stat, 0u);
    w(kXferAddr, 0x0100);
    w(kCtrl, 0x0040);
    // Four words end at 0x80F, one byte short of the interrupt address.
    for (int i = 0; i < 4; i++) spu_dma_write(0);  // units 0x100 and 0x101
    EXPECT_EQ(i_stat, 0u);
    spu_dma_write(0);  // 0x810: unit 0x102
    EXPECT_EQ(i_stat & 0x200, 0x200u);
}

TEST_F(SpuRegisters, voice_fetch_raises_the_interrupt) {
    put(0x2000, flat_block(0x0C, 0x02, 0));
    voice_setup(0, 0x2000);
    // The address lies in the second half of the 16-byte block, so the check has to cover more
    // than the block's first bytes. Key-on alone raises nothing; the fetch for the first rendered
    // sample does.
    w(kIrqAddr, 0x2008 / 8);
    w(kCtrl, 0x8040);
    w(kKonLo, 1);
    EXPECT_EQ(i_stat, 0u);
    run(1);
    EXPECT_EQ(i_stat & 0x200, 0x200u);
}

TEST_F(SpuRegisters, the_clock_renders_one_sample_per_768_cycles) {
    SpuDebugInfo d;
    psx_cycle_count += 767;
    // Reading any register brings rendering up to date, which makes the read more than a lookup.
    r(kCtrl);
    spu_debug_info(&d);
    EXPECT_EQ(d.render_frames, 0u);
    psx_cycle_count += 1;
    r(kCtrl);
    spu_debug_info(&d);
    EXPECT_EQ(d.render_frames, 1u);
    // 700 cycles are left over after 5000 samples; with the 68 added below they make exactly one
    // more.
    psx_cycle_count += 768 * 5000 + 700;
    spu_catch_up();
    spu_debug_info(&d);
    EXPECT_EQ(d.render_frames, 5001u);
    psx_cycle_count += 68;  // the 700 owed cycles carry over
    spu_catch_up();
    spu_debug_info(&d);
    EXPECT_EQ(d.render_frames, 5002u);
}

TEST_F(SpuRegisters, a_clock_running_backwards_reanchors_without_rendering) {
    // The lower value becomes the new starting point, so a full 768 cycles must pass from there
    // before a sample is due.
    psx_cycle_count -= 10000;
    spu_catch_up();
    psx_cycle_count += 767;
    spu_catch_up();
    SpuDebugInfo d;
    spu_debug_info(&d);
    EXPECT_EQ(d.render_frames, 0u);
    psx_cycle_count += 1;
    spu_catch_up();
    spu_debug_info(&d);
    EXPECT_EQ(d.render_frames, 1u);
}

TEST_F(SpuRegisters, key_latches_and_voices_16_to_23) {
    w(vreg(20, 0x6), 0x0200);
    // Only bits for 24 voices count: 0xFF10 in the upper half leaves 0x100000, voice 20. The
    // register itself reads back unmasked.
    w(kKonHi, 0xFF10);
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.kon_latch, 0xFF100000u & 0xFFFFFF);
    EXPECT_EQ(g.active_mask, 1u << 20);
    w(0x1F801D8E, 0x0010);
    SpuVoiceState v;
    spu_get_voice_state(20, &v);
    // Key-off moves the voice to the release phase. No sample has been rendered, so the address is
    // still the start, 0x200 * 8.
    EXPECT_EQ(v.env_phase, 3);
    EXPECT_EQ(v.current_addr, 0x1000u);
    EXPECT_EQ(r(kKonHi), 0xFF10);
}

TEST_F(SpuRegisters, key_off_of_an_inactive_voice_does_nothing) {
    w(kKoffLo, 0xFFFF);
    EXPECT_EQ(spu_event_total(), 0u);
}

TEST_F(SpuRegisters, reverb_start_register_sets_the_current_address) {
    // One write moves both the base and the running address to 0xF000 * 8.
    w(0x1F801DA2, 0xF000);
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.rev_cur, 0x78000u);
    EXPECT_EQ(g.reverb_base, 0x78000u);
}

TEST_F(SpuRegisters, ram_peek_stops_at_the_end) {
    uint8_t buf[64];
    // 0x80000 - 0x7FFF0 leaves 16 bytes, so the count is cut to that. A start at the end or a null
    // buffer copies nothing.
    EXPECT_EQ(spu_ram_peek(0x7FFF0, buf, 64), 16u);
    EXPECT_EQ(spu_ram_peek(0x80000, buf, 64), 0u);
    EXPECT_EQ(spu_ram_peek(0, nullptr, 64), 0u);
    EXPECT_EQ(spu_get_ram_bytes(), 524288u);
    EXPECT_EQ(spu_get_ram(), spu_get_ram_ptr());
}

}  // namespace
