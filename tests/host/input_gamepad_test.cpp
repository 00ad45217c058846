// Gamepad mapping, hot-plug and the per-frame pad pipeline, driven through
// SDL virtual gamepads into the emulated serial port.
#include <gtest/gtest.h>

#include <memory>

#include <SDL2/SDL.h>

#include "host/input/gamepad_mapping.h"
#include "host/input/input_config.h"
#include "host/input/mod_pad_transform.h"
#include "host/input/pad_pipeline.h"
#include "host/input/psx_net_pad.h"
#include "host/psx_keybinds.h"
#include "support/input_virtual_pad.h"
#include "runtime/devices/sio.h"

// Plugs in virtual SDL pads, lets refresh_player_devices attach one to g_players[0], and checks
// what capture_pad_slot_view or sample_pad_into_sio makes of its state. Pad words are active low:
// 0xFFFF means nothing is pressed, and a press clears its bit. Stick bytes run from 0 to 255 and
// rest at 128. Player slot, maps, claimed buttons and mod hooks are globals, so the fixture puts
// them back around each test. A player's source and mode have to be set before the capture that is
// meant to use them.
extern int32_t controller_deadzone;

namespace {

using input_test::VirtualPad;

class Gamepads : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves out the test body, but GoogleTest still runs TearDown, so TearDown
        // must cope with a SetUp that stopped at this line.
        if (!input_test::sdl_gamepads_up()) GTEST_SKIP() << "SDL cannot start gamepads";
        input_config_reset_defaults();
        reset_player();
        // The axis values in the tests are chosen around this deadzone: -3000 falls inside it,
        // 12000 and -20000 outside.
        controller_deadzone = 3277;
        g_p1_claimed_buttons = 0;
        // claimed_start_never_presses_start relies on the default binding of Return to Start.
        psx_keybinds_reset_player(1);
        sio_init();
    }
    void TearDown() override {
        // The handle must be closed before reset_player overwrites the pointer, or nothing could
        // close it any more.
        if (g_players[0].gamepad) SDL_GameControllerClose(g_players[0].gamepad);
        reset_player();
        g_mod_controller_policy[0] = {};
        g_p1_claimed_buttons = 0;
        mod_pad_transform_reset();
        // A neutral frame, all buttons released and sticks centred. It has to run after the
        // transform reset; otherwise the leftover release would show up in the next test's first
        // frame.
        DAZOrePadFrame f{44, 0, 0xFFFF, {128, 128, 128, 128}, 0, {0, 0, 0}};
        DAZOrePadOutput r;
        mod_pad_transform_run(0, &f, nullptr, &r);  // consume a pending release
        input_config_reset_defaults();
    }
    static void reset_player() { g_players[0] = PlayerInput{}; }
    // Needs a VirtualPad plugged in beforehand. The source is set first because the refresh
    // attaches a pad to a player whose source is 2.
    void use_gamepad(uint32_t mode) {
        g_players[0].source = 2;
        g_players[0].mode = mode;
        refresh_player_devices();
        ASSERT_NE(g_players[0].gamepad, nullptr);
    }
};

TEST_F(Gamepads, hot_plug_and_removal) {
    g_players[0].source = 2;
    refresh_player_devices();
    EXPECT_EQ(g_players[0].gamepad, nullptr);
    // Held by pointer so that the test can unplug this pad halfway through by destroying it.
    auto first = std::make_unique<VirtualPad>("First Pad");
    ASSERT_TRUE(first->ok());
    refresh_player_devices();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    EXPECT_EQ(g_players[0].instance, first->instance());
    // The player's device text was empty; the refresh fills in the GUID of the pad it chose.
    EXPECT_EQ(g_players[0].device, first->guid());
    EXPECT_EQ(sio_get_pad_connected(0), 1);

    // A second pad arriving does not steal the player's pad.
    VirtualPad second("Second Pad");
    ASSERT_TRUE(second.ok());
    refresh_player_devices();
    EXPECT_EQ(g_players[0].instance, first->instance());

    // Unplugging the player's pad: the refresh closes it and falls back to the other one.
    const int first_instance = first->instance();
    first.reset();
    refresh_player_devices();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    EXPECT_EQ(g_players[0].instance, second.instance());
    EXPECT_NE(g_players[0].instance, first_instance);
    // The fallback is recorded as the preferred pad too, not just used for the moment.
    EXPECT_EQ(g_players[0].preferred_instance, second.instance());
}

TEST_F(Gamepads, unknown_device_text_takes_the_first_pad) {
    VirtualPad pad;
    ASSERT_TRUE(pad.ok());
    g_players[0].source = 2;
    // A GUID that the plugged-in pad does not have. The refresh takes that pad anyway and
    // overwrites the text with its real GUID.
    std::snprintf(g_players[0].device, sizeof g_players[0].device, "%s", "03000000deadbeef0000000000000000");
    refresh_player_devices();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    EXPECT_EQ(g_players[0].device, pad.guid());
}

TEST_F(Gamepads, wheels_are_presented_as_jogcon) {
    // A wheel is recognised by its name alone, in any letter case.
    EXPECT_TRUE(psx_controller_name_is_wheel("Logitech DRIVING Force GT"));
    EXPECT_TRUE(psx_controller_name_is_wheel("MOZA R5"));
    EXPECT_FALSE(psx_controller_name_is_wheel("Xbox Controller"));
    EXPECT_FALSE(psx_controller_name_is_wheel(""));
    VirtualPad wheel("Logitech Driving Force Pro");
    ASSERT_TRUE(wheel.ok());
    use_gamepad(2);
    EXPECT_TRUE(g_players[0].wheel);
    PsxNetPad out;
    ASSERT_EQ(capture_pad_slot_view(0, &out, false, false), 1);
    // Type and mode are numbered differently. Mode 2 normally comes out as type 0, as the keyboard
    // test shows, so the 2 here is due to the wheel flag and not a copy of the mode.
    EXPECT_EQ(out.type, 2);
}

TEST_F(Gamepads, digital_map_drives_dpad_from_left_stick) {
    VirtualPad pad;
    ASSERT_TRUE(pad.ok());
    use_gamepad(2);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -20000);
    // Negative y is up, and -20000 lies beyond the deadzone of 3277. The third argument, false
    // here, selects the digital map, in which the left stick also presses the D-pad.
    EXPECT_EQ(controller_pad_buttons(controller_map, g_players[0].gamepad, false, 0, 0), 0xFFFF & ~kPadUp);
    // Analog map: the stick never changes the word.
    EXPECT_EQ(controller_pad_buttons(controller_map, g_players[0].gamepad, true, 0, 0), 0xFFFF);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -3000);  // inside the deadzone
    EXPECT_EQ(controller_pad_buttons(controller_map, g_players[0].gamepad, false, 0, 0), 0xFFFF);
    // Without a pad the answer is the released word, so callers need no check of their own.
    EXPECT_EQ(controller_pad_buttons(controller_map, nullptr, false, 0, 0), 0xFFFF);
}

TEST_F(Gamepads, claimed_start_never_presses_start) {
    VirtualPad pad;
    ASSERT_TRUE(pad.ok());
    use_gamepad(1);
    pad.button(SDL_CONTROLLER_BUTTON_START, true);
    // The mask has one bit for each SDL button number. A claimed button is withheld from the game
    // although the pad reports it as held.
    g_p1_claimed_buttons = 1u << SDL_CONTROLLER_BUTTON_START;
    PsxNetPad out;
    ASSERT_EQ(capture_pad_slot_view(0, &out, false, false), 1);
    EXPECT_EQ(out.buttons & kPadStart, kPadStart);
    uint8_t keys[512] = {};
    keys[SDL_SCANCODE_RETURN] = 1;
    // The claim covers only the pad: Return still clears the Start bit in the keyboard word.
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1) & kPadStart, 0);  // the keyboard still can
}

TEST_F(Gamepads, triggers_and_mapped_rows) {
    VirtualPad pad;
    ASSERT_TRUE(pad.ok());
    use_gamepad(1);
    pad.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    EXPECT_EQ(controller_pad_buttons(controller_map, g_players[0].gamepad, true, 0, 0), 0xFFFF & ~kPadL2);
    // L2 on the negative half of the trigger is never reached.
    for (auto& r : controller_map)
        if (std::string(r.name) == "l2") r.sources = parse_source_list("lefttrigger-");
    // The trigger is still fully pressed at 32767, but the row now asks for the negative half, so
    // L2 reads as released.
    EXPECT_EQ(controller_pad_buttons(controller_map, g_players[0].gamepad, true, 0, 0), 0xFFFF);
    for (auto& r : controller_map)
        if (std::string(r.name) == "cross") r.sources = parse_source_list("a, b");
    pad.button(SDL_CONTROLLER_BUTTON_B, true);
    // Cross now lists b while circle keeps its own b, so one button clears both bits. A row is
    // pressed when one of its sources is, and a source may serve several rows.
    EXPECT_EQ(controller_pad_buttons(controller_map, g_players[0].gamepad, true, 0, 0), 0xFFFF & ~kPadCross & ~kPadCircle);
}

TEST_F(Gamepads, sticks_analog_or_emulated) {
    VirtualPad pad;
    ASSERT_TRUE(pad.ok());
    use_gamepad(1);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    pad.axis(SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    uint8_t st[4];
    pad_sticks_for(g_players[0], st);
    // Full right maps to 255 and full up to 0, while the axes left alone stay at 128. The order is
    // left x, left y, right x, right y.
    EXPECT_EQ(st[0], 255);
    EXPECT_EQ(st[1], 128);
    EXPECT_EQ(st[2], 128);
    EXPECT_EQ(st[3], 0);
    // Two sources on ls_up make the whole left stick digital.
    for (auto& r : controller_map)
        if (std::string(r.name) == "ls_up") r.sources = parse_source_list("lefty-, dpup");
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 12000);
    pad_sticks_for(g_players[0], st);
    // 12000 is little more than a third of the way and would stay well below 255 in analog use. In
    // digital use, passing the deadzone is enough for full deflection.
    EXPECT_EQ(st[0], 255);
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    pad_sticks_for(g_players[0], st);
    // LEFTY is untouched, so the D-pad button alone, as the second source of ls_up, pushes the
    // stick fully up.
    EXPECT_EQ(st[1], 0);
}

TEST_F(Gamepads, pipeline_writes_the_serial_port) {
    VirtualPad pad;
    ASSERT_TRUE(pad.ok());
    use_gamepad(1);
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    sample_pad_into_sio();
    // The stick is fully left, yet only cross is cleared: in mode 1 it does not press the D-pad as
    // well.
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF & ~kPadCross);
    uint8_t st[4];
    sio_get_pad_sticks(0, st);
    EXPECT_EQ(st[0], 0);
    EXPECT_EQ(st[1], 128);

    // The pad vanishes: the capture still answers released and centred.
    pad.detach();
    PsxNetPad out;
    // No refresh has run since the unplugging, so the player still holds the old handle. The
    // capture must still report a connected, neutral pad instead of keeping the last state, in
    // which A was held.
    ASSERT_EQ(capture_pad_slot_view(0, &out, false, false), 1);
    EXPECT_EQ(out.flag, 1);
    EXPECT_EQ(out.buttons, 0xFFFF);
    EXPECT_EQ(out.axis[0], 128);
}

TEST_F(Gamepads, guard_writes_released_but_keeps_the_model) {
    VirtualPad pad;
    ASSERT_TRUE(pad.ok());
    use_gamepad(1);
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    PsxNetPad out;
    // The third argument is the guard. A is held but must read as released, while type stays 1, so
    // the game does not see the controller change its model.
    ASSERT_EQ(capture_pad_slot_view(0, &out, true, false), 1);
    EXPECT_EQ(out.buttons, 0xFFFF);
    EXPECT_EQ(out.type, 1);
    EXPECT_EQ(out.axis[0], 128);
}

TEST_F(Gamepads, no_source_writes_nothing) {
    g_players[0].source = 0;
    // An arbitrary marker: a write of a neutral pad would replace it with 0xFFFF.
    sio_set_pad_state_slot(0, 0x1234);
    sample_pad_into_sio();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0x1234);
}

uint32_t s_policy_answer = 1;
// Answers with s_policy_answer, which lets a test change the reply between two captures. Players
// are counted from 1 here, so slot 0 arrives as player 1.
uint32_t policy(const DAZOreControllerQuery* q) {
    EXPECT_EQ(q->struct_size, 48u);
    EXPECT_EQ(q->player, 1u);
    return s_policy_answer;
}

TEST_F(Gamepads, presentation_policy_decides_the_mode) {
    VirtualPad pad;
    ASSERT_TRUE(pad.ok());
    use_gamepad(1);
    g_mod_controller_policy[0].callback = policy;
    s_policy_answer = 2;
    PsxNetPad out;
    capture_pad_slot_view(0, &out, false, false);
    // The policy's 2 overrules the requested mode 1 and gives type 0. Below, the invalid 3 falls
    // back to the request, which gives type 1.
    EXPECT_EQ(out.type, 0);
    s_policy_answer = 3;  // invalid: logged, the requested mode applies
    testing::internal::CaptureStderr();
    capture_pad_slot_view(0, &out, false, false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("karvo: mod controller policy returned invalid mode 3 (player 1)"), std::string::npos);
    EXPECT_EQ(out.type, 1);
}

// Sets only the first axis and leaves the others alone; the test then expects 128 on the second,
// so the output must be neutral before the callback runs.
int negcon_transform(const DAZOrePadFrame*, DAZOrePadOutput* o) {
    o->type = 3;
    o->axis[0] = 200;
    o->extra[0] = 11;  // I
    o->extra[1] = 22;  // II
    o->extra[2] = 33;  // L
    return 1;
}

TEST_F(Gamepads, negcon_transform_reaches_the_serial_port) {
    VirtualPad pad;
    ASSERT_TRUE(pad.ok());
    use_gamepad(1);
    DAZOrePadTransform d{24, 0x0A, 3, 0, negcon_transform};
    // The transform must be registered before the sample below, and 1 means it was accepted.
    // TearDown removes it again.
    ASSERT_EQ(psx_mod_set_pad_transform(0, &d), 1);
    sample_pad_into_sio();
    uint8_t st[4], nc[3];
    sio_get_pad_sticks(0, st);
    sio_get_pad_negcon(0, nc);
    EXPECT_EQ(st[0], 200);
    EXPECT_EQ(st[1], 128);
    // The three extra bytes reach the port through their own channel, beside the stick bytes and
    // in the order the callback wrote them.
    EXPECT_EQ(nc[0], 11);
    EXPECT_EQ(nc[1], 22);
    EXPECT_EQ(nc[2], 33);
}

TEST_F(Gamepads, keyboard_player_without_gamepad) {
    g_players[0].source = 1;
    g_players[0].mode = 2;
    PsxNetPad out;
    ASSERT_EQ(capture_pad_slot_view(0, &out, false, false), 1);
    // Mode 2 comes out as type 0. No refresh is needed, since a keyboard player has no device to
    // attach.
    EXPECT_EQ(out.type, 0);
    EXPECT_EQ(out.flag, 1);
    // A return of 0 means the slot has no pad to present; slot 1 is not set up here.
    EXPECT_EQ(capture_pad_slot_view(1, &out, false, false), 0);
}

}  // namespace

namespace {

TEST_F(Gamepads, dev_input_lets_every_pad_drive_pad_one) {
    input_test::VirtualPad a("Dev A"), b("Dev B");
    ASSERT_TRUE(a.ok() && b.ok());
    setenv("PSX_DEV_INPUT", "  TRUE ", 1);
    // The setting is read from the environment again only after this reset, so it follows each
    // change of the variable. Blanks and letter case in the value do not matter.
    dev_any_input_reset_for_tests();
    EXPECT_TRUE(dev_any_input_enabled());
    // With source 0 the capture normally gives nothing, as the check after switching off shows.
    // Here the development setting alone makes pad one answer.
    g_players[0].source = 0;
    a.button(SDL_CONTROLLER_BUTTON_A, true);
    b.button(SDL_CONTROLLER_BUTTON_Y, true);
    b.axis(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    PsxNetPad out;
    ASSERT_EQ(capture_pad_slot_view(0, &out, false, false), 1);
    // Presses from both pads are merged into one word: A on the first clears cross and Y on the
    // second clears triangle. The right stick comes from the second pad.
    EXPECT_EQ(out.buttons, 0xFFFF & ~kPadCross & ~kPadTriangle);
    EXPECT_EQ(out.type, 1);
    EXPECT_EQ(out.axis[2], 255);
    setenv("PSX_DEV_INPUT", "0", 1);
    dev_any_input_reset_for_tests();
    EXPECT_FALSE(dev_any_input_enabled());
    EXPECT_EQ(capture_pad_slot_view(0, &out, false, false), 0);
    // The environment belongs to the whole process, so the variable is removed and the stored
    // answer dropped for later tests.
    unsetenv("PSX_DEV_INPUT");
    dev_any_input_reset_for_tests();
}

}  // namespace
