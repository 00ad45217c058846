// Serial port registers, byte timing, the /ACK and interrupt 7 at exact
// cycles, buffering, gating, cancel and reset, and the synchronous pad mode.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/env.h"
#include "sio_fixture.h"

using namespace sio_test;

namespace {

// Writes the port registers directly and advances the clock in chosen steps, so that the state on
// either side of each event can be checked. A byte takes 1088 cycles to exchange, and the device's
// /ACK follows 170 cycles later, raising interrupt 7 if enabled. Each test starts from a power-on
// port with a pad connected to port 0 and no cards.
class SioPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_port();
        sio_set_pad_connected(0, 1);
    }
};

TEST_F(SioPortTest, power_on_registers) {
    EXPECT_EQ(sio_read(kStat), 0x0005u);
    EXPECT_EQ(sio_read(kData), 0xFFu);
    EXPECT_EQ(sio_read(kCtrl), 0u);
    EXPECT_EQ(sio_read(0x1F801050u), 0u);
    // 0xFFFFFFFF means that no event is due.
    EXPECT_EQ(sio_cycles_to_irq(0x80), 0xFFFFFFFFu);
}

TEST_F(SioPortTest, mode_and_baud_are_stored_and_read_back) {
    // The registers keep 16 bits, so the upper half of each written word is lost.
    sio_write(kMode, 0x1234000D);
    sio_write(kBaud, 0xABCD0088);
    EXPECT_EQ(sio_read(kMode), 0x000Du);
    EXPECT_EQ(sio_read(kBaud), 0x0088u);
    sio_write(0x1F801058u, 0xFFFF);  // no register: ignored
    EXPECT_EQ(sio_read(0x1F801058u), 0u);
}

TEST_F(SioPortTest, byte_exchange_then_ack_interrupt_at_exact_cycles) {
    select_port(0);
    sio_write(kData, 0x01);
    EXPECT_EQ(sio_peek_stat() & 0x7, 0x0);  // bits 0 and 2 drop at once
    // The query gives the distance to the port's next event, not to the interrupt itself: 1088
    // while the byte shifts, then 170 until the /ACK.
    EXPECT_EQ(sio_cycles_to_irq(0x80), 1088u);
    sio_advance(1087);
    EXPECT_EQ(sio_peek_stat() & 0x2, 0);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 1u);
    sio_advance(1);
    EXPECT_EQ(sio_peek_stat() & 0x7, 0x7);
    EXPECT_EQ(sio_peek_rx_data(), 0xFF);
    EXPECT_EQ(sio_peek_stat() & 0x80, 0);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 170u);
    sio_advance(169);
    EXPECT_EQ(i_stat & 0x80, 0u);
    sio_advance(1);
    // 0x280 joins bit 7, the /ACK level, with bit 9, the interrupt flag. Writing CTRL with bit 4
    // set clears both.
    EXPECT_EQ(sio_peek_stat() & 0x280, 0x280);
    EXPECT_EQ(i_stat & 0x80, 0x80u);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 0xFFFFFFFFu);
    EXPECT_EQ(g_sio_timing_active, 0);
    sio_write(kCtrl, kCtrlTalk | 0x10);
    EXPECT_EQ(sio_peek_stat() & 0x280, 0);
}

TEST_F(SioPortTest, one_advance_spanning_shift_and_ack_fires_both) {
    select_port(0);
    sio_write(kData, 0x01);
    // A single step of 1258 cycles crosses two events, so the advance must work through both in
    // order instead of stopping at the first. Bit 1 stays set because DATA has not been read.
    sio_advance(1088 + 170);
    EXPECT_EQ(i_stat & 0x80, 0x80u);
    EXPECT_EQ(sio_peek_stat() & 0x282, 0x282);
}

TEST_F(SioPortTest, reading_data_clears_the_received_bit) {
    select_port(0);
    sio_write(kData, 0x01);
    sio_advance(1088);
    EXPECT_EQ(sio_read(kData), 0xFFu);
    EXPECT_EQ(sio_peek_stat() & 0x2, 0);
}

TEST_F(SioPortTest, second_write_is_buffered_and_starts_when_the_first_completes) {
    select_port(0);
    sio_write(kData, 0x01);
    sio_write(kData, 0x42);
    EXPECT_EQ(sio_peek_stat() & 0x7, 0x0);
    sio_advance(1088);
    EXPECT_EQ(sio_peek_stat() & 0x7, 0x6);  // bits 1 and 2 set, bit 0 clear
    EXPECT_EQ(sio_peek_rx_data(), 0xFF);
    // The buffered byte started at cycle 1088 without waiting for the first /ACK, which falls due
    // inside this step, and ends at 2176.
    sio_advance(1088);
    EXPECT_EQ(sio_peek_stat() & 0x7, 0x7);
    EXPECT_EQ(sio_peek_rx_data(), 0x41);  // digital pad ID
    SioPaceState ps;
    sio_get_pace_state(&ps);
    EXPECT_EQ(ps.buffered, 1u);
    EXPECT_EQ(ps.promoted_total, 1u);
}

TEST_F(SioPortTest, third_write_while_busy_is_dropped_and_counted) {
    select_port(0);
    sio_write(kData, 0x01);
    sio_write(kData, 0x42);
    sio_write(kData, 0x00);
    SioPaceState ps;
    sio_get_pace_state(&ps);
    EXPECT_EQ(ps.dropped, 1u);
    // 3664 cycles would be enough for three bytes, so a count of two shows that the third was
    // discarded and not merely late.
    sio_advance(3 * 1088 + 400);
    EXPECT_EQ(sio_get_seq(), 2u);
}

TEST_F(SioPortTest, stat_shows_ack_for_exactly_two_reads) {
    select_port(0);
    sio_write(kData, 0x01);
    sio_advance(1088 + 170);
    // No time passes between these reads; it is the reading of STAT that uses up the /ACK level.
    EXPECT_EQ(sio_read(kStat) & 0x80, 0x80u);
    EXPECT_EQ(sio_read(kStat) & 0x80, 0x80u);
    EXPECT_EQ(sio_read(kStat) & 0x80, 0u);
}

// The interrupt enable is looked at when the /ACK arrives, not when the byte is written, so
// setting it in the 170-cycle gap is early enough.
TEST_F(SioPortTest, ack_interrupt_enable_set_before_the_ack_still_raises) {
    sio_write(kCtrl, 0x0003);  // no /ACK interrupt enable at the write
    sio_write(kData, 0x01);
    sio_advance(1088);
    sio_write(kCtrl, 0x1003);
    sio_advance(170);
    EXPECT_EQ(i_stat & 0x80, 0x80u);
}

TEST_F(SioPortTest, ack_without_interrupt_enable_sets_bit7_only) {
    sio_write(kCtrl, 0x0003);
    sio_write(kData, 0x01);
    sio_advance(1088 + 170);
    EXPECT_EQ(sio_peek_stat() & 0x280, 0x080);
    EXPECT_EQ(i_stat & 0x80, 0u);
}

TEST_F(SioPortTest, deadline_query_follows_the_mask) {
    select_port(0);
    sio_write(kData, 0x01);
    // The argument is an interrupt mask. Without bit 7 the port has nothing to report, even with a
    // byte on its way.
    EXPECT_EQ(sio_cycles_to_irq(0x00), 0xFFFFFFFFu);
    EXPECT_EQ(sio_cycles_to_irq(0x7F), 0xFFFFFFFFu);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 1088u);
}

TEST_F(SioPortTest, data_write_with_txen_clear_is_not_sent) {
    // CTRL 0x0002 sets DTR but not TXEN. The write is counted both as a write and as gated, and no
    // transfer starts.
    sio_write(kCtrl, 0x0002);
    sio_write(kData, 0x01);
    EXPECT_EQ(sio_get_tx_gated(), 1u);
    EXPECT_EQ(sio_get_tx_writes(), 1u);
    EXPECT_EQ(g_sio_timing_active, 0);
    EXPECT_EQ(sio_peek_stat(), 0x0005);
}

TEST_F(SioPortTest, txen_falling_cancels_the_transfer) {
    select_port(0);
    sio_write(kData, 0x01);
    sio_write(kData, 0x42);
    // Only TXEN drops here; DTR stays set. Both the shifting and the buffered byte must go, and
    // 5000 cycles is well past the 2346 they would have needed with the last /ACK.
    sio_write(kCtrl, 0x1002);
    EXPECT_EQ(g_sio_timing_active, 0);
    EXPECT_EQ(sio_peek_stat() & 0x5, 0x5);
    sio_advance(5000);
    EXPECT_EQ(sio_get_seq(), 0u);
    EXPECT_EQ(i_stat, 0u);
}

TEST_F(SioPortTest, ctrl_reset_returns_the_port_to_power_on) {
    select_port(0);
    sio_write(kMode, 0x0D);
    sio_write(kData, 0x01);
    sio_advance(1088);
    // The byte is done but its /ACK is still 170 cycles away, so the reset has to cancel that
    // pending event too. The reset bit is not stored: CTRL reads back 0.
    sio_write(kCtrl, 0x0040);
    EXPECT_EQ(sio_read(kCtrl), 0u);
    EXPECT_EQ(sio_read(kMode), 0u);
    EXPECT_EQ(sio_peek_stat(), 0x0005);
    EXPECT_EQ(g_sio_timing_active, 0);
    sio_advance(1000);
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(sio_get_pad_connected(0), 1);  // inputs and model survive
}

TEST_F(SioPortTest, deselect_drops_the_conversation) {
    select_port(0);
    exchange(0x01);
    // Dropping DTR forgets that the pad was selected, so after the new select 0x42 counts as a
    // first byte.
    deselect();
    select_port(0);
    // a poll command without selection byte gets no answer
    Exchange e = exchange(0x42);
    EXPECT_EQ(e.rx, 0xFF);
    EXPECT_FALSE(e.ack);
}

TEST_F(SioPortTest, tick_walks_time_like_advance) {
    select_port(0);
    sio_write(kData, 0x01);
    EXPECT_EQ(sio_tick(1088), 0);
    EXPECT_EQ(sio_peek_stat() & 0x2, 0x2);
}

// Runs the port with pad answers available at the DATA write. The variable is set and the
// environment cache emptied before the base SetUp() calls sio_init(). TearDown() undoes this in
// the same order and initialises the port again, so later tests in the process run with normal
// pacing.
class SioSyncTest : public SioPortTest {
protected:
    void SetUp() override {
        setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
        platform::env_reset_cache_for_tests();
        SioPortTest::SetUp();
    }
    void TearDown() override {
        unsetenv("PSX_SIO_PAD_SYNC_RX");
        platform::env_reset_cache_for_tests();
        sio_init();
    }
};

TEST_F(SioSyncTest, pad_bytes_answer_at_once_and_interrupt_after_1258) {
    select_port(0);
    sio_write(kData, 0x01);
    EXPECT_EQ(sio_peek_rx_data(), 0xFF);
    EXPECT_EQ(sio_get_seq(), 1u);
    // Only the answer comes early. The interrupt keeps its normal time, 1088 + 170 = 1258 cycles
    // after the write, now as a single event.
    EXPECT_EQ(sio_cycles_to_irq(0x80), 1258u);
    sio_advance(1257);
    EXPECT_EQ(i_stat & 0x80, 0u);
    sio_advance(1);
    EXPECT_EQ(i_stat & 0x80, 0x80u);
    sio_write(kCtrl, kCtrlTalk | 0x10);
    sio_write(kData, 0x42);
    EXPECT_EQ(sio_peek_rx_data(), 0x41);
    SioArmAudit audit[3];
    sio_get_card_arm_audit(audit);
    EXPECT_EQ(audit[1].exchanges, 1u);  // the 0x42 went to the active pad
    EXPECT_EQ(audit[2].exchanges, 1u);  // the selection byte found nobody yet
}

// The synchronous mode covers pads only: after a card selection byte nothing has been exchanged
// yet, and the normal 1088 cycles apply.
TEST_F(SioSyncTest, card_bytes_stay_paced) {
    select_port(0);
    sio_write(kData, 0x81);
    EXPECT_EQ(sio_get_seq(), 0u);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 1088u);
}

}  // namespace

namespace {

// The bus skips its event polls on what the port reports: a read or access
// tick must say "moved" exactly when the port's next event moved, in every
// phase of an exchange and across the debug-poll access.
TEST_F(SioPortTest, noting_reads_report_exactly_when_the_next_event_moves) {
    struct Phase {
        const char* name;
        uint32_t advance;  // cycles after the byte write
    } phases[] = {{"idle", 0}, {"shifting", 100}, {"ack pending", SIO_BYTE_CYCLES + 10}};
    const uint32_t regs[] = {kData, kStat, kMode, kCtrl, kBaud};
    for (const Phase& ph : phases) {
        reset_port();
        sio_set_pad_connected(0, 1);
        // The idle phase writes no byte at all. The others stop 988 cycles before the end of the
        // shift and 160 cycles before the /ACK.
        if (ph.advance) {
            select_port(0);
            sio_write(kData, 0x01);
            sio_advance(ph.advance);
        }
        // Accesses go round in sixes, the five registers and then a plain tick, so each kind is
        // met about 183 times in each phase.
        for (int i = 0; i < 1100; i++) {
            const uint32_t before = sio_cycles_to_irq(0xFFFFFFFFu);
            // Starting at -1 makes a call that leaves the flag unwritten fail, since only 0 and 1
            // are accepted.
            int moved = -1;
            if (i % 6 == 5)
                sio_tick_noting(&moved);
            else
                sio_read_noting(regs[i % 6], &moved);
            const uint32_t after = sio_cycles_to_irq(0xFFFFFFFFu);
            ASSERT_EQ(moved, before != after ? 1 : 0) << ph.name << " access " << i;
        }
    }
}

}  // namespace
