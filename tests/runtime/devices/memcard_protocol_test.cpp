// Memory-card protocol through the port: identification, frame reads and
// writes with their checksums and end status, FLAG, bad frames and
// checksums, absent cards, aborts by DTR and by the controller.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "include/psx_cycles_inline.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "sio_fixture.h"
#include "support/test_paths.h"

using namespace sio_test;
using Bytes = std::vector<uint8_t>;

namespace {

// Six command bytes, the frame number high byte first, then zeros that clock out the answer. The
// reply has 10 bytes before the data, 128 of data, the checksum at index 138 and the end byte at
// 139, which makes 140.
Bytes read_cmd(uint16_t frame) {
    Bytes b{0x81, 0x52, 0x00, 0x00, (uint8_t)(frame >> 8), (uint8_t)frame};
    b.resize(140, 0x00);
    return b;
}

// The checksum is the XOR of both frame bytes and the data, and checksum_delta spoils it. For
// frame 5 with 128 bytes of 0x5A the data cancels out, so the sum is 0x05 and a delta of 1 sends
// 0x06. With 128 data bytes the command is 6 + 128 + 1 + 3 = 138 bytes long.
Bytes write_cmd(uint16_t frame, const Bytes& data, int checksum_delta = 0) {
    Bytes b{0x81, 0x57, 0x00, 0x00, (uint8_t)(frame >> 8), (uint8_t)frame};
    uint8_t c = (uint8_t)(frame >> 8) ^ (uint8_t)frame;
    for (uint8_t d : data) c ^= d;
    for (uint8_t d : data) b.push_back(d);
    b.push_back((uint8_t)(c + checksum_delta));
    for (int i = 0; i < 3; i++) b.push_back(0x00);
    return b;
}

Bytes file_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// One card in the first port, under the folder's default name, and none in the second, which the
// absent-card test depends on. reset_port comes first, so no state of an earlier conversation
// remains.
class MemcardProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_port();
        MemcardSlotConfig slots[2] = {{nullptr, 1}, {nullptr, 0}};
        ASSERT_EQ(memcard_init_slots(dir_.path().c_str(), slots), 1);
        card1_ = dir_ / "card1.mcd";
    }
    void TearDown() override { memcard_init_slots(nullptr, nullptr); }
    karvo_test::TempDir dir_;
    std::filesystem::path card1_;
};

TEST_F(MemcardProtocolTest, identification_after_power_on) {
    Conversation r = converse(0, {0x81, 0x53, 0, 0, 0, 0, 0, 0});
    // The second byte is the FLAG: 0x08 until a write command clears it. The first is 0xFF because
    // the card has not been addressed before 0x81 arrives.
    EXPECT_EQ(r.rx, (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
    EXPECT_EQ(r.ack, acks_but_last(8));
    EXPECT_EQ(sio_card_protocol_active(), 0);
}

TEST_F(MemcardProtocolTest, frame_reads_answer_data_checksum_and_end) {
    // The checksum covers the frame number and the data. Frame 0x40 has 128 bytes of 0xFF, which
    // cancel, leaving 0x40. Frame 0x0400 is past the last frame, 0x03FF: it still answers 0xFF
    // data and a matching checksum, 0x04 ^ 0x00 = 0x04, and only the end byte 0xFF instead of 0x47
    // tells that it failed.
    struct Case {
        uint16_t frame;
        Bytes head;  // first data bytes
        uint8_t checksum;
        uint8_t end;
    } cases[] = {
        {0x0000, {0x4D, 0x43, 0x00}, 0x00, 0x47},
        {0x0001, {0xA0, 0x00, 0x00}, 0x01, 0x47},  // directory frame XORs to 0, LSB 1 stays
        {0x0040, {0xFF, 0xFF, 0xFF}, 0x40, 0x47},
        {0x0400, {0xFF, 0xFF, 0xFF}, 0x04, 0xFF},
        {0xFFFF, {0xFF, 0xFF, 0xFF}, 0x00, 0xFF},
    };
    for (const Case& c : cases) {
        Conversation r = converse(0, read_cmd(c.frame));
        ASSERT_EQ(r.rx.size(), 140u);
        EXPECT_EQ(Bytes(r.rx.begin(), r.rx.begin() + 10),
                  (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, (uint8_t)(c.frame >> 8),
                         (uint8_t)c.frame}))
            << c.frame;
        EXPECT_EQ(Bytes(r.rx.begin() + 10, r.rx.begin() + 13), c.head) << c.frame;
        EXPECT_EQ(r.rx[138], c.checksum) << c.frame;
        EXPECT_EQ(r.rx[139], c.end) << c.frame;
        EXPECT_EQ(r.ack, acks_but_last(140)) << c.frame;
    }
    // All five reads count as done, the two with a bad frame number among them.
    EXPECT_EQ(sio_get_mc_read_done(), 5u);
}

TEST_F(MemcardProtocolTest, good_write_reaches_the_file_at_once_and_clears_flag) {
    Bytes data(128);
    // Steps of 3 modulo 256 give 128 different values, so a shifted, repeated or swapped byte
    // would show in the comparison.
    for (int i = 0; i < 128; i++) data[i] = (uint8_t)(i * 3 + 1);
    Conversation w = converse(0, write_cmd(5, data));
    ASSERT_EQ(w.rx.size(), 138u);
    // The card echoes a frame byte while the next byte is sent, so the low byte 0x05, sent at
    // index 5, comes back at index 6.
    EXPECT_EQ(Bytes(w.rx.begin(), w.rx.begin() + 7), (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x05}));
    EXPECT_EQ(Bytes(w.rx.end() - 4, w.rx.end()), (Bytes{0x00, 0x5C, 0x5D, 0x47}));
    EXPECT_EQ(w.ack, acks_but_last(138));
    // No flush was called here: completing the command writes the card back, so the image is no
    // longer dirty and the file already holds the data.
    EXPECT_EQ(memcard_is_dirty(0), 0);
    Bytes file = file_bytes(card1_);
    ASSERT_EQ(file.size(), 131072u);
    EXPECT_EQ(Bytes(file.begin() + 5 * 128, file.begin() + 6 * 128), data);

    Conversation r = converse(0, read_cmd(5));
    EXPECT_EQ(r.rx[1], 0x00) << "FLAG cleared by the write";
    EXPECT_EQ(Bytes(r.rx.begin() + 10, r.rx.begin() + 138), data);
}

TEST_F(MemcardProtocolTest, bad_writes_store_nothing) {
    // The first case has a valid frame but a wrong checksum and ends with 0x4E. The second has a
    // correct checksum but a frame past the end and ends with 0xFF.
    struct Case {
        const char* name;
        uint16_t frame;
        int checksum_delta;
        uint8_t status;
    } cases[] = {
        {"wrong checksum", 5, 1, 0x4E},
        {"frame 1024", 0x0400, 0, 0xFF},
    };
    for (const Case& c : cases) {
        Bytes before = file_bytes(card1_);
        Conversation w = converse(0, write_cmd(c.frame, Bytes(128, 0x5A), c.checksum_delta));
        EXPECT_EQ(w.rx.back(), c.status) << c.name;
        EXPECT_EQ(file_bytes(card1_), before) << c.name;
        uint8_t frame[128];
        // The image in memory is checked as well as the file, since bytes stored there without a
        // write-back would not show in the file. A stored frame 5 would begin with 0x5A.
        ASSERT_EQ(memcard_read_sector(0, 5, frame), 0);
        EXPECT_EQ(frame[0], 0xA0) << c.name << ": directory frame 5 still free";
        EXPECT_EQ(memcard_is_dirty(0), 0) << c.name;
        Conversation id = converse(0, {0x81, 0x53, 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(id.rx[1], 0x00) << c.name << ": FLAG cleared whatever the status";
    }
}

TEST_F(MemcardProtocolTest, absent_card_never_acknowledges) {
    // The fixture disabled this port. With no card to drive the line, the bytes read as 0xFF.
    Conversation r = converse(1, {0x81, 0x53, 0x00});
    EXPECT_EQ(r.rx, (Bytes{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(r.ack, (std::vector<bool>{false, false, false}));
}

TEST_F(MemcardProtocolTest, unknown_command_ends_without_ack) {
    Conversation r = converse(0, {0x81, 0x99, 0x00});
    EXPECT_EQ(r.rx, (Bytes{0xFF, 0xFF, 0xFF}));
    // The address 0x81 is acknowledged and the unknown command is not. Its reply is 0xFF as well,
    // where a known command gets the FLAG.
    EXPECT_EQ(r.ack, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(sio_card_protocol_active(), 0);
}

TEST_F(MemcardProtocolTest, two_commands_in_one_conversation) {
    // The second 0x81 follows with the port still selected, so the end of the first command alone
    // must make the card ready for a new address. The FLAG is still 0x08, as identification does
    // not clear it.
    Bytes both{0x81, 0x53, 0, 0, 0, 0, 0, 0, 0x81, 0x53, 0, 0, 0, 0, 0, 0};
    Conversation r = converse(0, both);
    EXPECT_EQ(Bytes(r.rx.begin() + 8, r.rx.end()), (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
}

TEST_F(MemcardProtocolTest, dtr_drop_mid_read_restarts_cleanly) {
    Bytes partial = read_cmd(0);
    // Twenty bytes end the read after ten bytes of data. The last argument of converse keeps the
    // port selected, so the command stays active until deselect.
    partial.resize(20);
    converse(0, partial, true);
    EXPECT_EQ(sio_card_protocol_active(), 1);
    deselect();
    EXPECT_EQ(sio_card_protocol_active(), 0);
    Conversation r = converse(0, read_cmd(0));
    EXPECT_EQ(r.rx[1], 0x08) << "FLAG unchanged";
    EXPECT_EQ(r.rx[139], 0x47);
}

TEST_F(MemcardProtocolTest, pad_takes_the_bus_after_a_finished_card_command) {
    sio_set_pad_connected(0, 1);
    converse(0, {0x81, 0x52, 0x00, 0x00, 0x00}, true);
    // The five bytes above and these 135 make up the 140 of a whole read, so the card has finished
    // while the port is still selected.
    Bytes rest(135, 0x00);
    for (uint8_t b : rest) exchange(b);
    Exchange e = exchange(0x01);
    EXPECT_EQ(e.rx, 0xFF);
    EXPECT_TRUE(e.ack) << "the pad takes the bus after the card command ended";
    deselect();
}

TEST_F(MemcardProtocolTest, card_command_holds_the_present_while_bytes_flow) {
    // The cycle counter is global and moved by hand below, so it is put back at the end.
    const uint64_t saved_clock = psx_cycle_count;
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    converse(0, {0x81, 0x52, 0x00}, true);
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    // The hold lasts while fewer than 5644800 cycles have passed since the last byte: it is still
    // on at 5644799 and off at 5644800.
    psx_cycle_count += 5644799;  // ten frames less one cycle without a byte
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    psx_cycle_count += 1;
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    exchange(0x00);
    EXPECT_EQ(sio_hold_present_for_card(), 1) << "a new byte renews the hold";
    // Deselecting ends the hold at once, without waiting for the cycles to run out.
    deselect();
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    psx_cycle_count = saved_clock;
}

// A due VBlank that a card transfer holds back rises on the cycle the hold
// runs out, whether the scheduler takes the devices there a cycle at a
// time or in longer steps, and whatever the commits look like.
TEST_F(MemcardProtocolTest, a_held_vblank_rises_on_the_cycle_single_steps_give_it) {
    const uint32_t saved_period = g_psx_vblank_cycles;
    constexpr uint32_t kPeriod = 20000;
    for (const uint32_t chunk : {1u, 7u, 300u}) {
        // Entry 0 is the run with normal steps and entry 1 the one with g_event_step_conservative
        // set, which serves as the reference.
        uint64_t rose[2] = {0, 0};
        for (int single = 0; single < 2; single++) {
            psx_cycles_set_devices(nullptr);
            psx_scheduler_set_test_device(nullptr);
            // Both runs must start from the same clock and the same distance to the VBlank, or
            // their cycles could not be compared.
            psx_cycles_reset_for_boot();
            g_event_step_conservative = (uint32_t)single;
            g_psx_vblank_cycles = kPeriod;
            interrupts_set_cycles_since_vblank(0);
            converse(0, {0x81, 0x52, 0x00}, true);  // the card still talking
            ASSERT_EQ(sio_card_protocol_active(), 1);
            // Cleared after the conversation, so bit 0 can only come from the cycles advanced
            // below.
            i_stat = 0;
            // The bound of 20 periods, 400000 cycles, ends the loop if the VBlank never rises. The
            // entry then stays 0 and the checks fail.
            while (!rose[single] && psx_get_cycle_count() < 20ull * kPeriod) {
                psx_advance_cycles(chunk);
                // The time noted is the end of the step in which the bit rose, so with a chunk of
                // 300 it is no exact cycle. Results are therefore compared only between runs with
                // the same chunk.
                if (i_stat & 1u) rose[single] = psx_get_cycle_count();
            }
            deselect();
        }
        g_event_step_conservative = 0;
        EXPECT_GT(rose[1], (uint64_t)kPeriod) << "chunk " << chunk << ": the VBlank was held";
        EXPECT_EQ(rose[0], rose[1]) << "chunk " << chunk;
    }
    g_psx_vblank_cycles = saved_period;
    psx_cycles_reset_for_boot();
}

}  // namespace

namespace {

// Both ports hold a card here, and a pad shares the first port with its card, as the tests of
// parked commands need.
class MemcardTwoPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_port();
        ASSERT_EQ(memcard_init_slots(dir_.path().c_str(), nullptr), 2);
        sio_set_pad_connected(0, 1);
    }
    void TearDown() override { memcard_init_slots(nullptr, nullptr); }
    Bytes snapshot() {
        // The buffer takes its size from sio_snapshot_bytes before the state is written into it.
        Bytes b(sio_snapshot_bytes());
        sio_snapshot_write(b.data());
        return b;
    }
    // Stores the value low byte first. Small states therefore fit in the byte at the offset
    // itself, which is what the tests read back.
    static void put32(Bytes& b, size_t off, uint32_t v) {
        for (int i = 0; i < 4; i++) b[off + i] = (uint8_t)(v >> (8 * i));
    }
    karvo_test::TempDir dir_;
};

TEST_F(MemcardTwoPortTest, port2_write_reaches_card2_only) {
    Bytes card1 = file_bytes(dir_ / "card1.mcd");
    Conversation w = converse(1, write_cmd(70, Bytes(128, 0x66)));
    EXPECT_EQ(w.rx.back(), 0x47);
    EXPECT_EQ(file_bytes(dir_ / "card1.mcd"), card1);
    Bytes card2 = file_bytes(dir_ / "card2.mcd");
    EXPECT_EQ(Bytes(card2.begin() + 70 * 128, card2.begin() + 71 * 128), Bytes(128, 0x66));
    Conversation id1 = converse(0, {0x81, 0x53, 0, 0, 0, 0, 0, 0});
    // The write through the second port cleared only that card's FLAG.
    EXPECT_EQ(id1.rx[1], 0x08) << "port 1 keeps its own FLAG";
}

TEST_F(MemcardTwoPortTest, saved_command_of_a_port_resumes_there_and_not_elsewhere) {
    // A port 1 record in the middle of a read (waiting for the frame MSB)
    // with no device selected, as a snapshot can hold it.
    Bytes b = snapshot();
    // These offsets follow the snapshot's layout, so a change to that layout must be carried over
    // here.
    put32(b, 181, 4);   // port 1 record: state 4
    b[181 + 4] = 0x52;  // its command
    put32(b, 38, 0);    // last card command on port 1
    ASSERT_EQ(sio_snapshot_read(b.data(), (uint32_t)b.size()), 1);
    EXPECT_EQ(sio_card_protocol_active(), 1);

    select_port(1);
    Exchange stray = exchange(0x00);
    EXPECT_EQ(stray.rx, 0xFF);
    EXPECT_FALSE(stray.ack) << "a byte for the other port gets no answer";

    // The same snapshot is loaded again, so the resumed read starts from the saved state whatever
    // the stray byte did.
    ASSERT_EQ(sio_snapshot_read(b.data(), (uint32_t)b.size()), 1);
    select_port(0);
    Exchange msb = exchange(0x00);
    EXPECT_EQ(msb.rx, 0x00);
    EXPECT_TRUE(msb.ack);
    // The high byte of the frame is byte 5 of the 140 in a read, so 135 are left.
    Bytes rest{0x00};
    rest.resize(135, 0x00);  // the LSB, then 134 bytes to the end byte
    Exchange last{};
    for (uint8_t x : rest) last = exchange(x);
    EXPECT_EQ(last.rx, 0x47);
    EXPECT_EQ(sio_card_protocol_active(), 1) << "the port record stays until DTR falls";
    deselect();
    EXPECT_EQ(sio_card_protocol_active(), 0);
}

TEST_F(MemcardTwoPortTest, pad_selection_parks_a_command_in_progress) {
    converse(0, {0x81, 0x52, 0x00}, true);
    Bytes b = snapshot();
    // Takes the selection away while the card is still in the middle of its command, so that the
    // next byte may address the pad.
    put32(b, 467, 0);  // no device selected
    ASSERT_EQ(sio_snapshot_read(b.data(), (uint32_t)b.size()), 1);
    Exchange e = exchange(0x01);
    EXPECT_TRUE(e.ack) << "the pad answers";
    Bytes after = snapshot();
    EXPECT_EQ(after[34], 0) << "card state 0";
    // The command has moved out of the active card state into the port's record, with its state 3
    // intact, and sio_card_protocol_active still counts it.
    EXPECT_EQ(after[181], 3) << "the command is parked in port 1's record";
    EXPECT_EQ(sio_card_protocol_active(), 1);
    deselect();
}

}  // namespace
