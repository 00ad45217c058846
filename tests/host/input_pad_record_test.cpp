// Pad record canonical form, stick conversion and the serial-port writer.
#include <gtest/gtest.h>

#include "host/input/psx_net_pad.h"
#include "runtime/devices/sio.h"

namespace {

TEST(InputStick, conversion_table) {
    struct Case {
        // Stick position, deadzone and anti-deadzone, on a scale where 32767 is full travel. 16384
        // is half of that, so with no deadzone it lands halfway between 128 and 255, at 192.
        int x, y, dz, adz;
        uint8_t ox, oy;
    } cases[] = {
        {32767, 0, 3277, 0, 255, 128},      // full right
        {-32768, 0, 3277, 0, 0, 128},       // full left
        {0, -32768, 3277, 0, 128, 0},       // full up
        {0, 32767, 3277, 0, 128, 255},      // full down
        {3000, 0, 3277, 0, 128, 128},       // inside the deadzone
        {3277, 0, 3277, 0, 128, 128},       // on the edge counts as inside
        {32767, 32767, 32767, 0, 128, 128}, // deadzone 32767 disables the stick
        {-5000, 9000, 40000, 0, 128, 128},
        {16384, 0, 0, 0, 192, 128},         // no deadzone: linear
        {16384, 0, -100, 0, 192, 128},      // negative deadzone behaves as 0
        {100, 0, 0, 40000, 255, 128},       // anti-deadzone clamps to 32767: any motion is full
        {0, -100, 0, 40000, 128, 0},
        {3278, 0, 3277, 16384, 192, 128},   // just past the deadzone starts at the anti-deadzone
    };
    for (const auto& c : cases) {
        // Starts away from every expected result, so a call that writes nothing fails.
        uint8_t ox = 1, oy = 1;
        psx_stick_to_dualshock(c.x, c.y, c.dz, c.adz, &ox, &oy);
        EXPECT_EQ(ox, c.ox) << c.x << "," << c.y << " dz " << c.dz << " adz " << c.adz;
        EXPECT_EQ(oy, c.oy) << c.x << "," << c.y << " dz " << c.dz << " adz " << c.adz;
    }
}

TEST(InputStick, diagonal_is_normalised_radially) {
    uint8_t ox, oy;
    // The raw length is about 46340 and is cut to 32767. Each axis then gets 0.707 of full travel,
    // near 90 steps from the centre.
    psx_stick_to_dualshock(32767, 32767, 0, 0, &ox, &oy);
    // Magnitude is capped at full travel, so a corner is about 0.707 on each axis.
    EXPECT_NEAR(ox, 128 + 90, 1);
    EXPECT_NEAR(oy, 128 + 90, 1);
}

TEST(InputPadRecord, normalise_table) {
    struct Case {
        // Values from 105 to 151, within 23 of the centre, snap to 128, while 104 and 152 stay.
        // Type 0 has no sticks, so all axes are centred. For type 3 only the twist in axis 0
        // snaps; the others are pressures without a centre. The unknown type 9 becomes 0, and the
        // flag ends as 1 in each row.
        PsxNetPad in;
        PsxNetPad out;
    } cases[] = {
        {{0x1234, {110, 151, 152, 104}, 1, 0}, {0x1234, {128, 128, 152, 104}, 1, 1}},
        {{0xFFFF, {0, 255, 105, 151}, 2, 0}, {0xFFFF, {0, 255, 128, 128}, 2, 1}},
        {{0xFFFF, {10, 20, 30, 40}, 0, 0}, {0xFFFF, {128, 128, 128, 128}, 0, 1}},
        {{0xFFFF, {110, 120, 130, 140}, 3, 0}, {0xFFFF, {128, 120, 130, 140}, 3, 1}},
        {{0xFFFF, {1, 2, 3, 4}, 9, 1}, {0xFFFF, {128, 128, 128, 128}, 0, 1}},
    };
    // Taken by value because the function rewrites the record in place.
    for (auto c : cases) {
        psx_netplay_normalize_pad(&c.in);
        EXPECT_EQ(c.in.buttons, c.out.buttons);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(c.in.axis[i], c.out.axis[i]) << i;
        EXPECT_EQ(c.in.type, c.out.type);
        EXPECT_EQ(c.in.flag, c.out.flag);
    }
    psx_netplay_normalize_pad(nullptr);  // ignored
}

TEST(InputPadRecord, writer_negcon_and_analog) {
    sio_init();
    sio_set_pad_connected(0, 1);
    PsxNetPad neg{0xBFFF, {200, 10, 20, 30}, 3, 1};  // twist, L, I, II
    psx_pad_apply_to_sio(0, &neg);
    uint8_t st[4], nc[3];
    sio_get_pad_sticks(0, st);
    sio_get_pad_negcon(0, nc);
    // The twist goes out as the first stick byte and the other three are centred. The pressures
    // are stored as I, II, L, so axes 2, 3 and 1 of the record.
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFFF);
    EXPECT_EQ(st[0], 200);
    EXPECT_EQ(st[1], 0x80);
    EXPECT_EQ(st[2], 0x80);
    EXPECT_EQ(st[3], 0x80);
    EXPECT_EQ(nc[0], 20);  // I
    EXPECT_EQ(nc[1], 30);  // II
    EXPECT_EQ(nc[2], 10);  // L

    PsxNetPad an{0xFFFE, {1, 2, 3, 4}, 1, 1};
    psx_pad_apply_to_sio(0, &an);
    sio_get_pad_sticks(0, st);
    sio_get_pad_negcon(0, nc);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFE);
    EXPECT_EQ(st[0], 1);
    EXPECT_EQ(st[3], 4);
    // Switching to analog must clear the pressures, or the 20 from the record before would remain.
    EXPECT_EQ(nc[0], 0);

    // Other slots and null records leave the pad alone.
    PsxNetPad other{0x0000, {9, 9, 9, 9}, 1, 1};
    psx_pad_apply_to_sio(1, &other);
    psx_pad_apply_to_sio(0, nullptr);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFE);
}

}  // namespace

#include <cstdlib>

#include "host/input/input_config.h"
#include "host/input/pad_pipeline.h"

namespace {

TEST(InputHoldPads, held_word_replaces_the_sampled_buttons) {
    sio_init();
    // One hex word per port, with 0 bits for pressed buttons.
    setenv("PSX_HOLD_PADS", "BFFF,FFF7", 1);
    // The variable is read once and remembered, so a new value counts only after this reset.
    env_pad_hold_reset_for_tests();
    testing::internal::CaptureStdout();
    env_pad_hold_apply();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("karvo: PSX_HOLD_PADS 2 port(s)"), std::string::npos);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFFF);
    // Plays the part of a fresh pad sample with everything pressed, which the next apply must
    // overwrite.
    sio_set_pad_state_slot(0, 0x0000);
    env_pad_hold_apply();  // read once, applied every call
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xBFFF);
    // Not a hex word, so no hold is active and the sampled 0x1234 below has to survive.
    setenv("PSX_HOLD_PADS", "zz", 1);
    env_pad_hold_reset_for_tests();
    sio_set_pad_state_slot(0, 0x1234);
    env_pad_hold_apply();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0x1234);
    unsetenv("PSX_HOLD_PADS");
    // Comes after unsetenv, so that a later read finds no hold instead of the old value.
    env_pad_hold_reset_for_tests();
}

TEST(InputOverride, masher_word_drives_analog_sticks) {
    sio_init();
    sio_set_pad_connected(0, 1);
    g_players[0] = PlayerInput{};
    g_players[0].source = 2;
    g_players[0].mode = 1;
    // Clearing a bit presses the button. In mode 1 the d-pad also moves the left stick: Right
    // gives x 255 and Up gives y 0.
    apply_input_override_to_sio(0xFFFF & ~kPadRight & ~kPadUp);
    uint8_t st[4];
    sio_get_pad_sticks(0, st);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF & ~kPadRight & ~kPadUp);
    EXPECT_EQ(st[0], 255);
    EXPECT_EQ(st[1], 0);
    g_players[0].mode = 2;
    apply_input_override_to_sio(0xFFFF & ~kPadLeft);
    sio_get_pad_sticks(0, st);
    // In mode 2 the d-pad does not move the stick. Left would have given 0, and the 255 from the
    // call before must be gone as well.
    EXPECT_EQ(st[0], 0x80);
    // The player table is global, so it goes back to its defaults for other tests.
    g_players[0] = PlayerInput{};
}

}  // namespace
