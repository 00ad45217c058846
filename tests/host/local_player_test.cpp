// The local player's record at start-up: the controller kind picks the
// device, an unset pad type follows the device (digital for the keyboard),
// and the dead zone takes the configured and the player's values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/input/input_config.h"
#include "host/local_player.h"

namespace {

struct KindCase {
    const char* kind;
    uint32_t source;
    const char* device;
};

TEST(LocalPlayer, controller_kind_picks_source_and_device) {
    const KindCase cases[] = {
        {"", 0, ""},
        {"none", 0, ""},
        {"  NONE ", 0, ""},
        {"keyboard", 1, ""},
        {"Keyboard", 1, ""},
        {"auto", 2, ""},
        {"gamepad", 2, ""},
        {"controller", 2, ""},
        {" 030000005e0400008e02000014010000 ", 2, "030000005e0400008e02000014010000"},
        {"a name far longer than the device field holds, cut there", 2,
         "a name far longer than the device field"},
    };
    for (const KindCase& c : cases) {
        PlayerInput p;
        std::strcpy(p.device, "stale");
        p.source = local_player_source(c.kind, p.device, sizeof p.device);
        EXPECT_EQ(p.source, c.source) << '"' << c.kind << '"';
        EXPECT_EQ(std::string(p.device), c.device) << '"' << c.kind << '"';
    }
}

struct ModeCase {
    uint32_t source;
    int32_t configured;
    bool set;
    int32_t mode;
};

TEST(LocalPlayer, unset_pad_type_follows_the_device) {
    const ModeCase cases[] = {
        {1, 1, false, 2},  // keyboard, nothing chosen: digital
        {2, 1, false, 1},  // gamepad, nothing chosen: analog
        {0, 1, false, 1},
        {1, 1, true, 1},   // a chosen analog pad stays analog on the keyboard
        {2, 2, true, 2},
        {1, 0, true, 2},   // a chosen value that is no pad type counts as unset
    };
    for (const ModeCase& c : cases)
        EXPECT_EQ(local_player_pad_mode(c.source, c.configured, c.set), c.mode)
            << "source " << c.source << " configured " << c.configured << " set " << c.set;
}

TEST(LocalPlayer, configure_fills_the_record_the_pad_pipeline_reads) {
    PlayerInput p;
    p.instance = 7;  // the open device is not this function's
    local_player_configure(p, "keyboard", 1, false, -1, -1);
    EXPECT_EQ(p.source, 1u);
    EXPECT_EQ(p.mode, 2u);
    EXPECT_EQ(p.deadzone, 3277);
    EXPECT_EQ(p.instance, 7);

    local_player_configure(p, "gamepad", 2, true, 40000, -1);
    EXPECT_EQ(p.source, 2u);
    EXPECT_EQ(p.mode, 2u);
    EXPECT_EQ(p.deadzone, 32767);

    local_player_configure(p, "none", 1, false, 1000, 5000);
    EXPECT_EQ(p.source, 0u);
    EXPECT_EQ(p.deadzone, 5000);
    local_player_configure(p, "none", 1, false, 1000, -1);
    EXPECT_EQ(p.deadzone, 1000);
    local_player_configure(p, "none", 1, false, -5, 99999);
    EXPECT_EQ(p.deadzone, 32767);
}

}  // namespace
