// The launcher's gamepad polling on SDL virtual pads: the eight-record
// cap, the at-rest threshold, the button mask, closing unplugged pads and
// the gyro seam (virtual pads have no sensors, so a fake stands in).
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_input.h"
#include "support/input_virtual_pad.h"

namespace {

// The shared virtual pads, named and numbered so each has its own GUID.
class Pad : public input_test::VirtualPad {
public:
    // The numbers used in this file (0 to 8, 20, 30, 35, 40 and 41) are distinct between tests, so
    // a mapping added for one pad's GUID does not touch another test's pad. The built name is a
    // temporary that lives until the base constructor returns.
    explicit Pad(int n) : VirtualPad(("Launcher Test Pad " + std::to_string(n)).c_str(), 0x7700 + n) {}
    uint32_t id() const { return uint32_t(instance()); }
};

class LauncherInput : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp makes GoogleTest pass over the test body but still run TearDown, so the
        // shutdown there must also work when nothing was polled.
        if (!input_test::sdl_gamepads_up()) GTEST_SKIP() << "SDL cannot start its joystick subsystems here";
    }
    // Pads are locals of the test bodies, so they are already unplugged when this runs; it drops
    // what the launcher still holds before the next test.
    void TearDown() override { launcher_input_shutdown(); }
};

TEST_F(LauncherInput, nine_pads_fill_eight_records) {
    std::vector<std::unique_ptr<Pad>> pads;
    for (int i = 0; i < 9; ++i) {
        pads.push_back(std::make_unique<Pad>(i));
        ASSERT_TRUE(pads.back()->ok()) << SDL_GetError();
    }
    // There is room for nine records, so the result of 8 comes from the launcher's own cap and not
    // from the array size.
    LauncherGamepadInfo rec[9];
    ASSERT_EQ(launcher_input_poll(rec, 9, 0), 8);
    for (int i = 0; i < 8; ++i) {
        // Records follow the order in which the pads were plugged in.
        EXPECT_EQ(rec[i].id, pads[i]->id());
        EXPECT_EQ(rec[i].guid, pads[i]->guid());
        EXPECT_EQ(std::string(rec[i].name), "Launcher Test Pad " + std::to_string(i));
    }
    // The ninth is not opened: its buttons read as nothing held.
    pads[8]->button(0, true);
    EXPECT_EQ(launcher_input_gamepad_button_mask(pads[8]->id()), 0u);
    // A pad the launcher has not opened counts as at rest, even with a button held.
    EXPECT_EQ(launcher_input_gamepad_at_rest(pads[8]->id()), 1);
    EXPECT_EQ(launcher_input_poll(rec, 0, 0), 0);
    EXPECT_EQ(launcher_input_poll(nullptr, 4, 0), 0);
}

TEST_F(LauncherInput, at_rest_threshold_and_button_mask) {
    Pad p(20);
    ASSERT_TRUE(p.ok());
    LauncherGamepadInfo rec[8];
    ASSERT_EQ(launcher_input_poll(rec, 8, 0), 1);
    struct Case {
        int axis, value, rest;
    };
    // The limit is the same in both directions: 7999 and -7999 are at rest, 8000 and -8000 are
    // not.
    const Case cases[] = {{0, 7999, 1}, {0, 8000, 0}, {0, -7999, 1}, {0, -8000, 0}, {5, 8000, 0}, {3, 0, 1}};
    for (const auto& c : cases) {
        p.axis(c.axis, c.value);
        EXPECT_EQ(launcher_input_gamepad_at_rest(p.id()), c.rest) << c.axis << "=" << c.value;
        // Back to zero, so the next case measures its own axis alone.
        p.axis(c.axis, 0);
    }
    p.button(SDL_CONTROLLER_BUTTON_A, true);
    p.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    // Button n sets bit n: A is 0 and DPAD_RIGHT is 14, which gives 0x4001.
    EXPECT_EQ(launcher_input_gamepad_button_mask(p.id()),
              (1u << SDL_CONTROLLER_BUTTON_A) | (1u << SDL_CONTROLLER_BUTTON_DPAD_RIGHT));
    // The axes are all back at zero, so the held buttons alone break the rest state.
    EXPECT_EQ(launcher_input_gamepad_at_rest(p.id()), 0);
    p.button(SDL_CONTROLLER_BUTTON_A, false);
    p.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
    EXPECT_EQ(launcher_input_gamepad_at_rest(p.id()), 1);
}

TEST_F(LauncherInput, an_unplugged_pad_is_closed_by_the_next_poll) {
    auto p = std::make_unique<Pad>(30);
    ASSERT_TRUE(p->ok());
    LauncherGamepadInfo rec[8];
    ASSERT_EQ(launcher_input_poll(rec, 8, 0), 1);
    p->button(SDL_CONTROLLER_BUTTON_B, true);
    // Copied now, because the pad object is gone when the closed id is queried.
    const uint32_t id = p->id();
    // A nonzero mask here proves that the pad was open, which gives the zero after the unplug its
    // meaning.
    EXPECT_NE(launcher_input_gamepad_button_mask(id), 0u);
    p.reset();
    EXPECT_EQ(launcher_input_poll(rec, 8, 0), 0);
    EXPECT_EQ(launcher_input_gamepad_button_mask(id), 0u);
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);
}

TEST_F(LauncherInput, name_and_guid_are_read_when_the_pad_is_opened) {
    auto p = std::make_unique<Pad>(35);
    ASSERT_TRUE(p->ok());
    LauncherGamepadInfo rec[8];
    ASSERT_EQ(launcher_input_poll(rec, 8, 0), 1);
    const std::string guid = rec[0].guid;
    EXPECT_EQ(guid, p->guid());
    // A new mapping name while the pad stays open is not looked up again...
    const std::string renamed = guid + ",Renamed Pad,a:b0,b:b1,x:b2,y:b3,dpup:b11,dpdown:b12,";
    // SDL returns 1 for an added mapping, 0 for an updated one and -1 on failure, so both good
    // results pass.
    ASSERT_GE(SDL_GameControllerAddMapping(renamed.c_str()), 0) << SDL_GetError();
    // SDL itself already answers with the new name, so the old name in the records below must be
    // the one kept from opening.
    ASSERT_STREQ(SDL_GameControllerNameForIndex(0), "Renamed Pad");
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(launcher_input_poll(rec, 8, 0), 1);
        EXPECT_STREQ(rec[0].name, "Launcher Test Pad 35");
        EXPECT_EQ(rec[0].guid, guid);
    }
    // ...but a pad plugged in again is read afresh.
    p.reset();
    // This poll between unplugging and plugging in again lets the launcher close the old pad.
    EXPECT_EQ(launcher_input_poll(rec, 8, 0), 0);
    Pad again(35);
    ASSERT_TRUE(again.ok());
    const std::string fresh = guid + ",Fresh Pad,a:b0,b:b1,x:b2,y:b3,dpup:b11,dpdown:b12,";
    SDL_GameControllerAddMapping(fresh.c_str());
    ASSERT_EQ(launcher_input_poll(rec, 8, 0), 1);
    EXPECT_STREQ(rec[0].name, "Fresh Pad");
    EXPECT_EQ(rec[0].id, again.id());
}

struct FakeGyro {
    // Static, since the callbacks are plain function pointers. `enabled` is the net count of gyros
    // switched on; the other two count the calls in each direction.
    static int enabled, enables, disables;
    static int has(void*) { return 1; }
    static int set(void*, int on) {
        (on ? enables : disables)++;
        enabled += on ? 1 : -1;
        return 0;
    }
    static int read(void*, float* xyz) {
        xyz[0] = 0.1f;
        xyz[1] = 0.2f;
        xyz[2] = 1.5f;
        return 0;
    }
};
int FakeGyro::enabled = 0, FakeGyro::enables = 0, FakeGyro::disables = 0;

TEST_F(LauncherInput, gyro_is_read_while_asked_for_and_switched_off_after) {
    const LauncherGyroOps ops = {FakeGyro::has, FakeGyro::set, FakeGyro::read};
    // Installed before the first poll, so both pads are opened with the fake in place.
    launcher_input_set_gyro_ops(&ops);
    Pad a(40), b(41);
    ASSERT_TRUE(a.ok() && b.ok());
    LauncherGamepadInfo rec[8];
    ASSERT_EQ(launcher_input_poll(rec, 8, 1), 2);
    EXPECT_EQ(rec[0].gyro_valid, 1);
    EXPECT_FLOAT_EQ(rec[1].gyro_z, 1.5f);
    // A second poll that still asks for the gyro must not switch it on again.
    ASSERT_EQ(launcher_input_poll(rec, 8, 1), 2);
    EXPECT_EQ(FakeGyro::enables, 2);  // once per pad
    ASSERT_EQ(launcher_input_poll(rec, 8, 0), 2);
    EXPECT_EQ(rec[0].gyro_valid, 0);
    EXPECT_EQ(FakeGyro::enabled, 0);
    EXPECT_EQ(FakeGyro::disables, 2);
    // Closes the pads while the fake is still installed. TearDown then shuts down a second time,
    // which has to be harmless.
    launcher_input_shutdown();
    launcher_input_set_gyro_ops(nullptr);
}

}  // namespace
