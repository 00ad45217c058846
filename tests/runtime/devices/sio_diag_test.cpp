// Serial-port and memory-card diagnostics: the byte trace, card command
// records, interrupt records, the hand-off log, the read summary and the
// card data-store watch.
#include <gtest/gtest.h>

#include "sio_fixture.h"
#include "support/test_paths.h"

using namespace sio_test;
using Bytes = std::vector<uint8_t>;

namespace {

// Sends card conversations through the port registers, then reads back the rings and counters they
// leave behind. Each test begins with a power-on port, a card mounted in slot 0 from a temporary
// directory, and a cleared read summary and data watch. The byte trace and the command records
// give a count and the next write position, so the newest record sits at idx - 1.
class SioDiagTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_port();
        // reset_port() detaches the card images, so the mount has to come after it.
        MemcardSlotConfig slots[2] = {{nullptr, 1}, {nullptr, 0}};
        ASSERT_EQ(memcard_init_slots(dir_.path().c_str(), slots), 1);
        card_read_summary_reset();
        card_data_writes_reset();
    }
    // Detaches the card image while dir_ still exists, since members are destroyed only after
    // TearDown().
    void TearDown() override { memcard_init_slots(nullptr, nullptr); }
    // Sends a whole 140-byte read: ten bytes of header and confirmation, 128 of data, a checksum
    // and an end byte. The frame number goes high byte first, so 0x0102 is sent as 0x01, 0x02.
    static void read_frame(uint16_t frame) {
        Bytes b{0x81, 0x52, 0x00, 0x00, (uint8_t)(frame >> 8), (uint8_t)frame};
        b.resize(140, 0);
        converse(0, b);
    }
    karvo_test::TempDir dir_;
};

TEST_F(SioDiagTest, byte_trace_records_every_exchange) {
    converse(0, {0x81, 0x53, 0x00});
    const SioTraceRecord* ring = nullptr;
    uint32_t idx = 0;
    ASSERT_EQ(sio_get_trace(&ring, &idx), 3u);
    ASSERT_NE(ring, nullptr);
    // Three bytes into an empty ring leave the next write position at 3, while seq counts from 0
    // and ends at 2.
    EXPECT_EQ(idx, 3u);
    EXPECT_EQ(ring[0].tx, 0x81);
    EXPECT_EQ(ring[0].rx, 0xFF);
    EXPECT_EQ(ring[0].dev_before, 0);
    EXPECT_EQ(ring[0].dev_after, 2);
    EXPECT_EQ(ring[1].mc_before, 1);
    EXPECT_EQ(ring[1].rx, 0x08);
    EXPECT_EQ(ring[2].seq, 2u);
}

TEST_F(SioDiagTest, completed_write_closes_its_command_record) {
    // The checksum is the XOR of both frame bytes and the data: 0x00 ^ 0x07 ^ zeros = 0x07.
    // Header, data and checksum make 135 bytes, and three more clock out the ending, with the
    // final status in rx[137].
    Bytes w{0x81, 0x57, 0x00, 0x00, 0x00, 0x07};
    w.resize(6 + 128, 0x00);
    w.push_back(0x07);
    w.resize(138, 0x00);
    converse(0, w);
    const SioCardTxn* ring = nullptr;
    uint32_t idx = 0;
    int open = 1;
    ASSERT_EQ(sio_get_card_txns(&ring, &idx, &open), 1u);
    EXPECT_EQ(open, 0);
    EXPECT_EQ(sio_get_card_txn_live(), nullptr);
    const SioCardTxn& t = ring[0];
    EXPECT_EQ(t.end_reason, 1);
    EXPECT_EQ(t.end_state, 18);
    EXPECT_EQ(t.bytes, 138);
    EXPECT_EQ(t.cmd, 0x57);
    EXPECT_EQ(t.frame, 7);
    EXPECT_EQ(t.acks, 1);
    EXPECT_EQ(t.rx[137], 0x47);
}

TEST_F(SioDiagTest, command_record_end_reasons) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool drop_dtr;
        uint8_t reason;
    } cases[] = {
        {"refused command", {0x81, 0x99}, false, 5},
        {"dtr fell", {0x81, 0x52, 0x00, 0x00}, true, 6},
    };
    uint32_t n = 0;
    for (const Case& c : cases) {
        // The port stays selected, so a refused command must close its record without help from
        // DTR falling.
        converse(0, c.bytes, true);
        if (c.drop_dtr) deselect();
        const SioCardTxn* ring = nullptr;
        uint32_t idx = 0;
        ASSERT_EQ(sio_get_card_txns(&ring, &idx, nullptr), ++n) << c.name;
        EXPECT_EQ(ring[idx - 1].end_reason, c.reason) << c.name;
        deselect();
    }
}

TEST_F(SioDiagTest, interrupt_records_follow_raises) {
    converse(0, {0x81, 0x53, 0x00});
    const SioIrqRecord* ring = nullptr;
    uint32_t idx = 0;
    ASSERT_EQ(sio_get_irq_ring(&ring, &idx), 3u);
    EXPECT_EQ(ring[0].source, 1);
    EXPECT_EQ(ring[0].delay, 170);
    EXPECT_EQ(ring[0].istat_after & 0x80, 0x80u);
    // byte_seq is already 2 in the second record, unlike the zero-based seq of the byte trace.
    EXPECT_EQ(ring[1].byte_seq, 2u);
}

TEST_F(SioDiagTest, read_summary_keeps_the_first_32_reads) {
    // The 33rd read finds the summary full: it still counts in sio_get_mc_read_done() but leaves
    // the 32 earlier records untouched.
    for (int i = 0; i < 33; i++) read_frame((uint16_t)i);
    const CardReadSummaryRecord* ring = nullptr;
    EXPECT_EQ(card_read_summary_get(&ring), 32u);
    EXPECT_EQ(ring[0].frame, 0);
    EXPECT_EQ(ring[0].data[0], 'M');
    EXPECT_EQ(ring[0].data_idx, 128);
    EXPECT_EQ(ring[31].frame, 31);
    EXPECT_EQ(ring[31].seq, 31u);
    EXPECT_EQ(sio_get_mc_read_done(), 33u);
    card_read_summary_reset();
    EXPECT_EQ(card_read_summary_get(nullptr), 0u);
}

TEST_F(SioDiagTest, data_watch_catches_the_first_store_of_a_read_byte) {
    Bytes head{0x81, 0x52, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0};  // through data[0]
    converse(0, head, true);                                        // the helper reads DATA after each byte
    EXPECT_EQ(card_data_writes_check(0x100, 0x1234, 4), 0) << "low byte differs";
    // The mismatch above left the watch armed, so this store of 'M' (0x4D) is the one recorded.
    // Its data_idx is 1 because the card has already moved past byte 0.
    EXPECT_EQ(card_data_writes_check(0x200, 0x4D, 1), 1);
    EXPECT_EQ(card_data_writes_check(0x201, 0x4D, 1), 0) << "disarmed after the first";
    const CardDataWriteRecord* ring = nullptr;
    uint64_t total = 0;
    uint32_t h = 0;
    ASSERT_EQ(card_data_writes_get(&ring, &total, &h), 1u);
    EXPECT_EQ(ring[0].address, 0x200u);
    EXPECT_EQ(ring[0].state, 10);
    EXPECT_EQ(ring[0].data_idx, 1);
    EXPECT_EQ(ring[0].size, 1);
    deselect();
}

TEST_F(SioDiagTest, data_watch_ring_wraps_at_4096) {
    for (int i = 0; i < 5000; i++) {
        // A match disarms the watch, so it is armed again for each store. After 5000 stores the
        // head stands at 5000 - 4096 = 904.
        card_data_writes_arm(0x11, 10, 0, 0);
        card_data_writes_check((uint32_t)i, 0x11, 1);
    }
    uint64_t total = 0;
    uint32_t head = 0;
    EXPECT_EQ(card_data_writes_get(nullptr, &total, &head), 4096u);
    EXPECT_EQ(total, 5000u);
    EXPECT_EQ(head, 5000u % 4096u);
}

TEST_F(SioDiagTest, handoff_log_arms_on_card_selection_and_logs_mask_changes) {
    EXPECT_EQ(sio_card_handoff_cap(), 256u);
    // No card has been selected yet, so this mask change must leave the log empty.
    sio_card_handoff_on_imask(0, 0x80);
    uint32_t idx = 0, count = 0;
    sio_get_card_handoff(&idx, &count);
    EXPECT_EQ(count, 0u);
    converse(0, {0x81, 0x53});
    EXPECT_EQ(sio_card_handoff_armed(), 1);
    sio_card_handoff_on_imask(0x80, 0x00);
    const SioCardHandoff* log = sio_get_card_handoff(&idx, &count);
    ASSERT_GE(count, 3u);
    EXPECT_EQ(log[0].kind, 5);  // the card /ACK interrupt of 0x81
    EXPECT_EQ(log[1].kind, 4);  // 0x53 written while armed
    EXPECT_EQ(log[1].byte, 0x53);
    EXPECT_EQ(log[count - 1].kind, 3);
}

TEST_F(SioDiagTest, counters_and_freeze_view) {
    converse(0, {0x81, 0x52, 0x00}, true);
    EXPECT_EQ(sio_get_mc_probe_count(), 1u);
    EXPECT_EQ(sio_get_mc_ack_count(), 1u);
    EXPECT_EQ(sio_get_mc_cmd_count(), 1u);
    EXPECT_EQ(sio_get_mc_read_count(), 1u);
    EXPECT_EQ(sio_get_mc_max_state(), 3u);
    // Each start value differs from the expected one, so an output left unwritten fails the test.
    int pending = 1, countdown = 1, card = 0;
    uint16_t stat = 0, ctrl = 0;
    sio_get_freeze_diag(&pending, &countdown, &stat, &ctrl, &card);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(card, 1);
    EXPECT_EQ(ctrl & ~0x10, 0x1003);
    sio_write(kCtrl, 0x0040);  // reset aborts the command
    EXPECT_EQ(sio_get_mc_abort_count(), 1u);
    EXPECT_EQ(sio_get_mc_abort_state(), 3u);
    // The buffer starts uninitialised, so the call itself has to write all 80 bytes.
    uint8_t zeros[80];
    sio_get_burst_stats(zeros);
    EXPECT_EQ(Bytes(zeros, zeros + 80), Bytes(80, 0));
}

}  // namespace
