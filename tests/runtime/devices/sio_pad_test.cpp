// Controller protocol through the port: poll replies of the four models,
// configuration mode, model switch and lock, motor mapping and values, the
// legacy answer set and the host's model changes.
#include <gtest/gtest.h>

#include "sio_fixture.h"

using namespace sio_test;
using Bytes = std::vector<uint8_t>;

namespace {

// Talks to the pad in port 0 as a game would and compares the answer bytes, the /ACK pattern and
// the pad state read through the host-side getters. Models are numbered 0 digital, 1 analog, 2
// steering and 3 twist. Each talk() call is one complete selection, and configuration mode, the
// lock and the motor map carry over from one call to the next, so the order of calls within a test
// matters.
class SioPadTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_port();
        sio_set_pad_connected(0, 1);
    }
    static Conversation talk(const Bytes& b) { return converse(0, b); }
};

TEST_F(SioPadTest, poll_replies_per_model) {
    struct Case {
        const char* name;
        int model;
        Bytes sent;
        Bytes answer;
    } cases[] = {
        {"digital", 0, {0x01, 0x42, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0x5A, 0xFE, 0xFF}},
        {"analog",
         1,
         {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0},
         {0xFF, 0x73, 0x5A, 0xFE, 0xFF, 0x30, 0x40, 0x10, 0x20}},
        {"twist",
         3,
         {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0},
         {0xFF, 0x23, 0x5A, 0xFE, 0xFF, 0x10, 0x11, 0x22, 0x33}},
    };
    for (const Case& c : cases) {
        // The analog reply sends the last two stick values before the first two: 0x10, 0x20, 0x30,
        // 0x40 come back as 0x30, 0x40, 0x10, 0x20. The twist reply uses only the first of them,
        // followed by its three own values.
        sio_set_pad_type(0, c.model, 0x10, 0x20, 0x30, 0x40);
        // Buttons are active low and go out low byte first, so 0xFFFE is answered as 0xFE, 0xFF.
        sio_set_pad_state_slot(0, 0xFFFE);
        sio_set_pad_negcon(0, 0x11, 0x22, 0x33);
        Conversation r = talk(c.sent);
        EXPECT_EQ(r.rx, c.answer) << c.name;
        // The device acknowledges each byte that has a successor in the reply, so the missing /ACK
        // marks the last one.
        EXPECT_EQ(r.ack, acks_but_last(c.sent.size())) << c.name;
    }
}

// Silence reads as 0xFF without /ACK, starting at the selection byte. This holds for a port where
// no pad was connected and for one whose pad was pulled.
TEST_F(SioPadTest, unplugged_or_port2_pad_never_answers) {
    Conversation r = converse(1, {0x01, 0x42, 0x00});
    EXPECT_EQ(r.rx, (Bytes{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(r.ack, (std::vector<bool>{false, false, false}));
    sio_set_pad_connected(0, 0);
    r = talk({0x01, 0x42, 0x00});
    EXPECT_EQ(r.rx, (Bytes{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(r.ack, (std::vector<bool>{false, false, false}));
}

TEST_F(SioPadTest, byte_after_the_reply_gets_no_answer) {
    // A digital reply is five bytes long, so the sixth byte falls outside it.
    Conversation r = talk({0x01, 0x42, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(r.rx.back(), 0xFF);
    EXPECT_FALSE(r.ack.back());
}

TEST_F(SioPadTest, config_mode_switches_model_and_locks_it) {
    // The fourth byte of 0x43 decides the direction: 1 enters configuration mode and 0 leaves it.
    // The pad is still digital here, hence the five-byte form.
    talk({0x01, 0x43, 0x00, 0x01, 0x00});  // enter
    EXPECT_EQ(sio_get_pad_in_config(), 1);
    Conversation poll = talk({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    // In configuration mode even a digital pad gives ID 0xF3 and a nine-byte reply.
    EXPECT_EQ(poll.rx[1], 0xF3);
    EXPECT_EQ(poll.rx.size(), 9u);
    EXPECT_EQ(poll.ack, acks_but_last(9));
    // The fourth byte of 0x44 picks the model (1 is analog) and the fifth the lock: 3 sets it and
    // 2 releases it.
    talk({0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});  // analog, locked
    EXPECT_EQ(sio_get_pad_analog(0), 1);
    EXPECT_EQ(sio_get_pad_mode_locked(0), 1);

    sio_request_pad_type(0, 0);
    // A host request is applied at a selection, so this short poll exists to give it the chance,
    // and the model must still not change.
    talk({0x01, 0x42, 0x00});
    EXPECT_EQ(sio_get_pad_analog(0), 1) << "held while in configuration mode";
    talk({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});  // leave
    EXPECT_EQ(sio_get_pad_in_config(), 0);
    talk({0x01, 0x42, 0x00});
    EXPECT_EQ(sio_get_pad_analog(0), 1) << "held while locked";

    talk({0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
    talk({0x01, 0x44, 0x00, 0x01, 0x02, 0, 0, 0, 0});  // unlock
    talk({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
    EXPECT_EQ(sio_get_pad_mode_locked(0), 0);
    // With both the lock and configuration mode gone, the request takes effect at the next
    // selection, before the ID is sent: the same poll already answers 0x41.
    sio_request_pad_type(0, 0);
    Conversation after = talk({0x01, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    EXPECT_EQ(after.rx[1], 0x41);
}

TEST_F(SioPadTest, twist_request_passes_the_lock) {
    sio_set_pad_type(0, 1, 0x80, 0x80, 0x80, 0x80);
    talk({0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
    talk({0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});
    talk({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
    // A request for model 0 is held by the lock, but one for model 3 goes through and clears the
    // lock as well.
    sio_request_pad_type(0, 3);
    talk({0x01, 0x42, 0x00});
    EXPECT_EQ(sio_get_pad_analog(0), 3);
    EXPECT_EQ(sio_get_pad_mode_locked(0), 0);
}

// Table of configuration replies. The sent bytes leave out the 0x01 selection, and the reply
// leaves out the answer to it. In the jogcon rows p0 is the fourth byte on the wire, early enough
// to choose the answers from the sixth byte on: for 0x46 these are 01 01 01 14 with p0 = 1 and 01
// 02 00 0A with p0 = 0.
TEST_F(SioPadTest, config_commands_reply_bytes) {
    struct Case {
        const char* name;
        int model;
        Bytes sent;
        Bytes reply;  // answer bytes after the selection byte
    } cases[] = {
        {"45 analog", 1, {0x45, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x03, 0x01, 0x01, 0x02, 0x01, 0x00}},
        {"45 digital", 0, {0x45, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x03, 0x00, 0x01, 0x02, 0x01, 0x00}},
        {"45 jogcon", 2, {0x45, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00}},
        {"46", 1, {0x46, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}},
        {"46 jogcon p0=1", 2, {0x46, 0, 1, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x01, 0x01, 0x14}},
        {"46 jogcon p0=0", 2, {0x46, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}},
        {"47", 1, {0x47, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}},
        {"47 jogcon p0=1", 2, {0x47, 0, 1, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"4C", 1, {0x4C, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}},
        {"4C jogcon p0=0", 2, {0x4C, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}},
        {"4C jogcon p0=1", 2, {0x4C, 0, 1, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}},
        {"4F", 1, {0x4F, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        sio_set_pad_type(0, c.model, 0x80, 0x80, 0x80, 0x80);
        // The commands in the table need configuration mode. It outlasts the deselect, so each
        // case enters it here and leaves it at the end.
        talk({0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
        Bytes sent{0x01};
        for (uint8_t b : c.sent) sent.push_back(b);
        Conversation r = talk(sent);
        Bytes reply(r.rx.begin() + 1, r.rx.end());
        EXPECT_EQ(reply, c.reply) << c.name;
        EXPECT_EQ(r.ack, acks_but_last(sent.size())) << c.name;
        talk({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
    }
}

TEST_F(SioPadTest, unanswered_commands_end_the_conversation) {
    struct Case {
        const char* name;
        bool config;
        uint8_t cmd;
    } cases[] = {
        {"40 in config", true, 0x40},       {"4E in config", true, 0x4E},
        {"45 outside config", false, 0x45}, {"4D outside config", false, 0x4D},
        {"44 outside config", false, 0x44},
    };
    for (const Case& c : cases) {
        sio_set_pad_type(0, 1, 0x80, 0x80, 0x80, 0x80);
        if (c.config) talk({0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
        // The pad accepts its selection byte, then drops out at the command: the ID position reads
        // 0xFF and no further /ACK comes.
        Conversation r = talk({0x01, c.cmd, 0x00});
        EXPECT_EQ(r.rx, (Bytes{0xFF, 0xFF, 0xFF})) << c.name;
        EXPECT_EQ(r.ack, (std::vector<bool>{true, false, false})) << c.name;
        if (c.config) talk({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
    }
}

TEST_F(SioPadTest, motor_map_routes_poll_bytes_to_the_motors) {
    sio_set_pad_type(0, 1, 0x80, 0x80, 0x80, 0x80);
    talk({0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
    // Command 0x4D returns the old map while taking in the new one, so the first call shows six
    // unmapped 0xFF entries. The new map gives the first poll parameter to the small motor (0x00)
    // and the second to the large one (0x01).
    Conversation m = talk({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(Bytes(m.rx.begin() + 3, m.rx.end()), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    talk({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
    // Following the map, 0x40 reaches the small motor and 0x80 the large one.
    talk({0x01, 0x42, 0x00, 0x40, 0x80, 0, 0, 0, 0});
    uint8_t small = 0, large = 0;
    EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0x40);
    EXPECT_EQ(small, 0x40);
    EXPECT_EQ(large, 0x80);
    // The map reads back in configuration mode.
    talk({0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
    // Sending the same map again reads it back, because the reply holds the entries stored before
    // this command.
    m = talk({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(Bytes(m.rx.begin() + 3, m.rx.end()), (Bytes{0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(sio_get_pad_rumble(1, &small, &large), 0);
    // The value 0x80 left over from port 0 must be overwritten with 0 for the other port.
    EXPECT_EQ(large, 0);
    sio_set_pad_connected(0, 0);
    EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0);
}

TEST_F(SioPadTest, steering_pad_reports_position_and_direction) {
    // The steering position is the first stick value less the centre 0x80, as 16 bits low byte
    // first: 0x90 gives 0x0010, sent as 10 00, and 0x70 gives -0x10, sent as F0 FF. The byte after
    // it is the direction, 1 in the first poll and 2 in the second.
    sio_set_pad_type(0, 2, 0x90, 0x80, 0x80, 0x80);
    Conversation a = talk({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(a.rx[1], 0xE3);
    EXPECT_EQ(Bytes(a.rx.begin() + 5, a.rx.begin() + 9), (Bytes{0x10, 0x00, 0x01, 0x00}));
    sio_set_pad_sticks(0, 0x70, 0x80, 0x80, 0x80);
    Conversation b = talk({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(Bytes(b.rx.begin() + 5, b.rx.begin() + 9), (Bytes{0xF0, 0xFF, 0x02, 0x00}));
}

TEST_F(SioPadTest, steering_pad_force_feedback_command_from_mapped_poll_byte) {
    sio_set_pad_type(0, 2, 0x80, 0x80, 0x80, 0x80);
    talk({0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
    talk({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    talk({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
    talk({0x01, 0x42, 0x00, 0x3C, 0x99, 0, 0, 0, 0});
    uint8_t small = 0xEE, large = 0;
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small, 0) << "the small motor entry drives the force-feedback command instead";
    EXPECT_EQ(large, 0x99);
    // This poll carries 0 at the mapped position, yet its reply still reports the command taken
    // from 0x3C in the poll before. The low four bits are 0 because the wheel is at its centre.
    Conversation r = talk({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(r.rx[7], 0x30);  // command 3 in the high four bits
}

TEST_F(SioPadTest, twist_pad_answers_only_the_poll) {
    sio_set_pad_type(0, 3, 0x80, 0x80, 0x80, 0x80);
    Conversation r = talk({0x01, 0x43, 0x00, 0x00});
    // Unlike a refused command on the analog pad, the twist pad still sends its ID 0x23, but it
    // withholds the /ACK and so ends the conversation there.
    EXPECT_EQ(r.rx, (Bytes{0xFF, 0x23, 0xFF, 0xFF}));
    EXPECT_EQ(r.ack, (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(sio_get_pad_in_config(), 0);
}

// With the legacy set the pad answers 0x43, 0x45 and 0x4D with configuration-style replies while
// staying in normal mode. 0x4D answers zeros instead of the previous map but still stores the new
// one, and 0x44 gets no answer, so the model stays digital.
TEST_F(SioPadTest, legacy_answer_set_never_enters_config) {
    sio_set_legacy_cfg(1);
    Conversation r = talk({0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
    EXPECT_EQ(r.rx[1], 0xF3);
    EXPECT_EQ(sio_get_pad_in_config(), 0);
    r = talk({0x01, 0x45, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(Bytes(r.rx.begin() + 1, r.rx.end()), (Bytes{0xF3, 0x5A, 0x03, 0x00, 0x01, 0x02, 0x01, 0x00}));
    r = talk({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(Bytes(r.rx.begin() + 1, r.rx.end()), (Bytes{0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
    uint8_t map[6];
    sio_get_pad_rumble_map(map);
    EXPECT_EQ(Bytes(map, map + 6), (Bytes{0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
    r = talk({0x01, 0x44, 0x00, 0x01, 0x03});
    EXPECT_EQ(r.rx[1], 0xFF);
    EXPECT_EQ(sio_get_pad_analog(0), 0);
}

TEST_F(SioPadTest, host_model_changes) {
    // Model 7 is out of range and becomes 0, while the stick values given with it are kept.
    sio_set_pad_type(0, 7, 1, 2, 3, 4);
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    uint8_t st[4];
    sio_get_pad_sticks(0, st);
    EXPECT_EQ(Bytes(st, st + 4), (Bytes{1, 2, 3, 4}));
    sio_get_pad_sticks(1, st);
    EXPECT_EQ(Bytes(st, st + 4), (Bytes{0x80, 0x80, 0x80, 0x80}));
    // sio_set_pad_type() and sio_set_pad_analog() act at once, whereas sio_request_pad_type()
    // waits for a selection.
    sio_set_pad_type(0, 2, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(sio_get_pad_analog_device(), 2);
    sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(sio_get_pad_analog(0), 1);
    EXPECT_EQ(sio_get_pad_analog_device(), 1);
    sio_request_pad_type(0, 9);  // becomes 0, applied at the next selection
    EXPECT_EQ(sio_get_pad_analog(0), 1);
    talk({0x01, 0x42, 0x00});
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    sio_set_pad_state_slot(1, 0x1234);
    // Buttons written for port 1 neither leak into port 0 nor show up in port 1: both read as all
    // released.
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);
}

TEST_F(SioPadTest, config_capable_off_leaves_config_and_stops_motors) {
    sio_set_pad_type(0, 1, 0x80, 0x80, 0x80, 0x80);
    talk({0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
    talk({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    talk({0x01, 0x42, 0x00, 0x40, 0x80, 0, 0, 0, 0});
    // Taking the capability away must undo what it allowed: configuration mode ends, both motors
    // read 0, and a later 0x43 goes unanswered.
    sio_set_pad_config_capable(0, 0);
    EXPECT_EQ(sio_get_pad_in_config(), 0);
    uint8_t small = 1, large = 1;
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small | large, 0);
    Conversation r = talk({0x01, 0x43, 0x00});
    EXPECT_EQ(r.rx[1], 0xFF);
}

TEST_F(SioPadTest, netplay_canonical_state) {
    // Model, sticks, buttons and connection are all moved off their neutral values first, so each
    // check below proves that the call resets that item.
    sio_set_pad_type(0, 3, 1, 2, 3, 4);
    sio_set_pad_state_slot(0, 0x1234);
    sio_set_pad_connected(0, 0);
    sio_netplay_canonicalize_session_pads();
    EXPECT_EQ(sio_get_pad_connected(0), 1);
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    EXPECT_EQ(sio_get_pad_buttons(), 0xFFFF);
    uint8_t st[4];
    sio_get_pad_sticks(0, st);
    EXPECT_EQ(Bytes(st, st + 4), (Bytes{0x80, 0x80, 0x80, 0x80}));
}

}  // namespace
