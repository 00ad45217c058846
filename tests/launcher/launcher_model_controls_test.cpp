// Controller settings of the launcher model: sources and the pad-type rule,
// dead zones, mouse and gyro options, the skip switch, binding captures
// (map-all, assist, hotkey and camera), labels, name tables and the relay
// refusal texts.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/binds/psx_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_controls.h"
#include "support/test_paths.h"

namespace {

// The letters are in lower case, the form in which the pad sync stores an id. The last test feeds
// the same id in upper case and expects this text back.
const char kGuid[] = "030000005e0400008e02000010010000";

// The system name chooses the profile: the default yields the one with id "psx", which the fixture
// asserts. Two players are declared, yet the tests below also use player slots up to 7.
std::unique_ptr<LauncherModel> make_model(const char* system = "PLAYSTATION") {
    auto m = std::make_unique<LauncherModel>();
    VantoLauncherCGameInfo gi{};
    gi.system_name = system;
    gi.player_count = 2;
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    return m;
}

// Two pad types of the same pad: 24 buttons analog, 12 digital.
const LauncherPadMode kTwoModes[] = {{1, "Analog", 24}, {2, "Digital", 12}};

// gtest builds a new fixture for each TEST_F, so no model is shared between tests. Tests that walk
// a table call SetUp again by hand when a row needs a fresh model.
class Controls : public ::testing::Test {
protected:
    // Also called inside loops, where it replaces the model and so discards the flags, settings
    // and profile pointer of the row before. Anything a row needs, such as the offered flags, has
    // to be set after this call. The loop clears the pad fields of all eight players, so each test
    // starts without a pad assigned.
    void SetUp() override {
        m = make_model();
        ASSERT_STREQ(m->profile->id, "psx");
        for (int p = 0; p < 8; ++p) {
            m->settings.player_source[p] = 0;
            m->settings.pad_guid[p][0] = 0;
            m->player_pad_name[p][0] = 0;
        }
        m->config_player = 0;
    }
    // A copy of the active profile that lists its own pad types.
    void use_pad_type_list(int button_count = 24) {
        // Points the model at a copy, so the edits do not reach the profile that other models use.
        // A later SetUp makes a new model with the built-in profile again, so call this after
        // SetUp, not before.
        listed = *m->profile;
        listed.pad_button_count = button_count;
        listed.pad_modes = kTwoModes;
        listed.pad_mode_count = 2;
        m->profile = &listed;
    }
    std::unique_ptr<LauncherModel> m;
    // The model holds a plain pointer to this copy once use_pad_type_list has run, so a later
    // change to a field here is seen by the model at once.
    SystemProfile listed{};
};

// ---------------------------------------------------------------- sources ----

TEST_F(Controls, set_source_fills_or_clears_the_pad_fields) {
    // Both flags have to be set for the source to choose the pad type. With either one at 0 the
    // pad_mode check further down would fail.
    m->gamepads_offered = m->pad_modes_offered = 1;
    // The arguments are player, kind (0 none, 1 keyboard, 2 gamepad), pad index, name and id. A
    // null name becomes the placeholder "Gamepad" and a null id becomes an empty string.
    launcher_model_set_source(m.get(), 0, 2, 5, nullptr, nullptr);
    EXPECT_EQ(m->settings.player_source[0], 2);
    EXPECT_EQ(m->player_pad_index[0], 5);
    // The settings keep the pad number counted from one, index 5 giving 6, which leaves 0 free to
    // mean that no pad is assigned.
    EXPECT_EQ(m->settings.player_pad_number[0], 6);
    EXPECT_STREQ(m->player_pad_name[0], "Gamepad");
    EXPECT_STREQ(m->settings.pad_guid[0], "");
    EXPECT_EQ(m->settings.pad_mode[0], 1);  // a gamepad player turns analog

    // Long names and ids are cut to their fields; a name loses control bytes.
    const std::string long_name = std::string("Pad\r\n[mapping]") + std::string(80, 'n');
    const std::string long_id = std::string(50, 'a');
    launcher_model_set_source(m.get(), 3, 2, 0, long_name.c_str(), long_id.c_str());
    EXPECT_EQ(std::strlen(m->player_pad_name[3]), 63u);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. It shows that the two control bytes were removed, not replaced by another character.
    EXPECT_EQ(std::string(m->player_pad_name[3]).rfind("Pad[mapping]", 0), 0u);
    EXPECT_EQ(std::strchr(m->player_pad_name[3], '\n'), nullptr);
    // The id field holds 40 bytes, so 39 of the 50 characters stay in front of the terminator.
    EXPECT_EQ(std::string(m->settings.pad_guid[3]), std::string(39, 'a'));
    EXPECT_EQ(m->settings.player_pad_number[3], 1);

    struct Case {
        int kind;
        int source;
    } const cases[] = {{-1, 0}, {0, 0}, {1, 1}};
    for (const auto& c : cases) {
        // Each row starts from a full gamepad assignment, so that the clearing done by the next
        // call can be seen. That call passes an index, a name and an id as well, and all three
        // must be ignored because the kind is not gamepad.
        launcher_model_set_source(m.get(), 3, 2, 4, "Pad", kGuid);
        launcher_model_set_source(m.get(), 3, c.kind, 9, "Other", "ffff");
        EXPECT_EQ(m->settings.player_source[3], c.source) << c.kind;
        EXPECT_EQ(m->player_pad_index[3], 0) << c.kind;
        EXPECT_EQ(m->settings.player_pad_number[3], 0) << c.kind;
        EXPECT_STREQ(m->player_pad_name[3], "") << c.kind;
        EXPECT_STREQ(m->settings.pad_guid[3], "") << c.kind;
    }
    // An unknown kind changes nothing; out-of-range players clamp.
    launcher_model_set_source(m.get(), 3, 2, 4, "Pad", kGuid);
    // Kind 3 lies above the known range and is dropped, while -1 in the table above counts as
    // none. The two ends are therefore handled differently.
    launcher_model_set_source(m.get(), 3, 3, 0, nullptr, nullptr);
    EXPECT_EQ(m->settings.player_source[3], 2);
    // Player 12 lands on the last slot, 7, and player -4 on slot 0. A bad player number thus
    // changes a real player and is not ignored.
    launcher_model_set_source(m.get(), 12, 1, 0, nullptr, nullptr);
    EXPECT_EQ(m->settings.player_source[7], 1);
    launcher_model_set_source(m.get(), -4, 1, 0, nullptr, nullptr);
    EXPECT_EQ(m->settings.player_source[0], 1);
}

// With both capabilities offered, a keyboard gives pad type 2 and a gamepad gives 1, while none
// leaves the type alone. A profile that lists its own pad types switches the rule off, as the two
// last rows show.
TEST_F(Controls, pad_type_follows_the_source_only_with_both_capabilities) {
    struct Case {
        int gamepads, modes, kind;
        bool listed;
        int want;
    } const cases[] = {
        {1, 1, 1, false, 2},  {1, 1, 2, false, 1}, {1, 1, 0, false, 7},
        {1, 1, -1, false, 7}, {0, 1, 1, false, 7}, {1, 0, 2, false, 7},
        {0, 0, 1, false, 7},  {1, 1, 1, true, 7},  {1, 1, 2, true, 7},
    };
    for (const auto& c : cases) {
        SetUp();
        if (c.listed) use_pad_type_list();
        m->gamepads_offered = uint8_t(c.gamepads);
        m->pad_modes_offered = uint8_t(c.modes);
        // 7 is neither of the values the rule can write, so finding it afterwards proves that the
        // setter left the field untouched.
        m->settings.pad_mode[1] = 7;
        launcher_model_set_source(m.get(), 1, c.kind, 2, "Pad", kGuid);
        EXPECT_EQ(m->settings.pad_mode[1], c.want)
            << c.gamepads << c.modes << " kind " << c.kind << " listed " << c.listed;
    }
}

// Starting from none, four steps give keyboard, gamepad, none, keyboard. The pad type goes 2, 1,
// 1, 2: the step to none keeps the analog value left by the gamepad step, and the next keyboard
// step turns it digital again.
TEST_F(Controls, cycling_the_source_runs_none_keyboard_gamepad_and_the_rule) {
    m->gamepads_offered = m->pad_modes_offered = 1;
    m->settings.pad_mode[2] = 1;
    const int want_src[] = {1, 2, 0, 1};
    const int want_mode[] = {2, 1, 1, 2};
    for (int i = 0; i < 4; ++i) {
        launcher_model_cycle_player_src(m.get(), 2);
        EXPECT_EQ(m->settings.player_source[2], want_src[i]) << i;
        EXPECT_EQ(m->settings.pad_mode[2], want_mode[i]) << i;
    }
}

// Requests pass through three checks: both capabilities offered, port clamped to 0..1, and the
// value clamped to 1..2. A keyboard player is then held at digital. A player without a source is
// not held, so mode 0 on port 1 turns 2 into 1.
TEST_F(Controls, set_pad_mode_keeps_keyboards_digital_and_clamps) {
    struct Case {
        int gamepads, modes, source, port, mode, before, want_port, want;
    } const cases[] = {
        {1, 1, 1, 0, 1, 2, 0, 2},                             // a keyboard player refuses analog
        {1, 1, 1, 0, 2, 0, 0, 2},                             // and takes digital
        {1, 1, 2, 0, -3, 2, 0, 1},                            // negative means analog
        {1, 1, 2, 1, 5, 1, 1, 2},                             // clamped to 1..2
        {1, 1, 0, 1, 0, 2, 1, 1},  {1, 1, 2, 9, 2, 1, 1, 2},  // port clamps to 1
        {0, 1, 2, 0, 2, 1, 0, 1},                             // not offered: unchanged
        {1, 0, 2, 0, 2, 1, 0, 1},
    };
    for (const auto& c : cases) {
        SetUp();
        m->gamepads_offered = uint8_t(c.gamepads);
        m->pad_modes_offered = uint8_t(c.modes);
        // The source and the old value go to the port the call is expected to reach, not to the
        // one it is given. For port 9 that is port 1, whose value must change from 1 to 2.
        m->settings.player_source[c.want_port] = c.source;
        m->settings.pad_mode[c.want_port] = c.before;
        launcher_model_set_pad_mode(m.get(), c.port, c.mode);
        EXPECT_EQ(m->settings.pad_mode[c.want_port], c.want) << "port " << c.port << " mode " << c.mode;
    }
    // A profile with its own pad types takes only those values, keyboard or not.
    SetUp();
    // With a list, a value outside it is refused, not clamped: 3 leaves the field at 2, where the
    // plain profile would have clamped it. Value 1 is in the list, so even a keyboard player gets
    // analog here.
    use_pad_type_list();
    m->gamepads_offered = m->pad_modes_offered = 1;
    m->settings.player_source[0] = 1;
    m->settings.pad_mode[0] = 2;
    launcher_model_set_pad_mode(m.get(), 0, 3);
    EXPECT_EQ(m->settings.pad_mode[0], 2);
    launcher_model_set_pad_mode(m.get(), 0, 1);
    EXPECT_EQ(m->settings.pad_mode[0], 1);
}

// The count comes from the pad type entry that matches the port's pad_mode. Without a list or a
// matching entry it falls back to the count of the profile, and without a profile to 12.
TEST_F(Controls, button_count_of_a_port) {
    EXPECT_EQ(launcher_model_active_button_count(m.get(), 0), 24);
    use_pad_type_list();
    m->settings.pad_mode[0] = 1;
    m->settings.pad_mode[1] = 2;
    EXPECT_EQ(launcher_model_active_button_count(m.get(), 0), 24);
    EXPECT_EQ(launcher_model_active_button_count(m.get(), 1), 12);
    EXPECT_EQ(launcher_model_active_button_count(m.get(), 6), 12);  // port clamps to 1
    m->settings.pad_mode[1] = 9;                                    // no such entry: the profile's count
    EXPECT_EQ(launcher_model_active_button_count(m.get(), 1), 24);
    // The profile now claims 40 buttons and port 1 still has no matching entry, so the fallback is
    // used and limited to 24. The binding tables are walked with 24 buttons for each player in
    // these tests.
    listed.pad_button_count = 40;
    EXPECT_EQ(launcher_model_active_button_count(m.get(), 1), 24);
    m->profile = nullptr;
    EXPECT_EQ(launcher_model_active_button_count(m.get(), 0), 12);
}

// Both entry points keep the value within 0..100. The last row adds a delta near the lower end of
// int to 10, which gives -2147483637. That still fits in an int and is then raised to 0.
TEST_F(Controls, dead_zone_is_clamped_to_percent) {
    struct Case {
        int start, delta, set, want;  // set < -1000: use the delta
    } const cases[] = {
        {0, 0, -5, 0},
        {0, 0, 150, 100},
        {0, 0, 40, 40},
        {95, 10, -2000, 100},
        {3, -10, -2000, 0},
        {50, 5, -2000, 55},
        {10, -2147483647, -2000, 0},
    };
    for (const auto& c : cases) {
        m->settings.deadzone[4] = c.start;
        if (c.set > -1000)
            launcher_model_set_deadzone(m.get(), 4, c.set);
        else
            launcher_model_deadzone_delta(m.get(), 4, c.delta);
        EXPECT_EQ(m->settings.deadzone[4], c.want) << c.start << " " << c.delta << " " << c.set;
    }
    // The player index is clamped here as well: 20 writes to the last slot, 7.
    launcher_model_set_deadzone(m.get(), 20, 33);
    EXPECT_EQ(m->settings.deadzone[7], 33);
}

// --------------------------------------------------- mouse, gyro, skip switch ----

TEST_F(Controls, mouse_source_makes_player_one_a_keyboard_player) {
    m->gamepads_offered = m->pad_modes_offered = 1;
    // Player one begins as a gamepad player with all pad fields filled, so the checks below can
    // tell a full change of source from one that only sets the mouse flag.
    launcher_model_set_source(m.get(), 0, 2, 3, "Pad", kGuid);
    m->mouse_source_offered = 0;
    launcher_model_set_mouse_source(m.get(), 1);
    EXPECT_EQ(m->settings.player_source[0], 2);  // not offered: nothing
    EXPECT_EQ(m->settings.mouse_player, 0);

    m->mouse_source_offered = 1;
    // Turning the mouse on has the same effect on player one as choosing the keyboard: the pad
    // index, number, name and id are cleared and the pad type becomes digital. After that
    // mouse_player is 1.
    launcher_model_set_mouse_source(m.get(), 1);
    EXPECT_EQ(m->settings.player_source[0], 1);
    EXPECT_EQ(m->player_pad_index[0], 0);
    EXPECT_EQ(m->settings.player_pad_number[0], 0);
    EXPECT_STREQ(m->player_pad_name[0], "");
    EXPECT_STREQ(m->settings.pad_guid[0], "");
    EXPECT_EQ(m->settings.pad_mode[0], 2);
    EXPECT_EQ(m->settings.mouse_player, 1);
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Keyboard + Mouse");
    // Turning it off again clears only the mouse part of the label. The player stays on the
    // keyboard and does not get the earlier gamepad back.
    launcher_model_set_mouse_source(m.get(), 0);
    EXPECT_EQ(m->settings.mouse_player, 0);
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Keyboard");
}

// One input is sent to both setters to show that their ranges differ: 0.01 to 0.5 for the mouse
// and 0.25 to 4 for the gyro. So 0.7 is cut to 0.5 for the mouse but kept for the gyro, and 0.1 is
// kept for the mouse but raised to 0.25 for the gyro.
TEST_F(Controls, mouse_and_gyro_values_are_clamped) {
    struct Case {
        float in, want_mouse, want_gyro;
    } const cases[] = {
        {0.005f, 0.01f, 0.25f}, {0.7f, 0.5f, 0.7f}, {0.1f, 0.1f, 0.25f},
        {9.f, 0.5f, 4.f},       {0.3f, 0.3f, 0.3f}, {-1.f, 0.01f, 0.25f},
    };
    // The gyro setter does nothing while this flag is 0, as the end of the test shows, so it has
    // to be set before the table runs.
    m->gyro_offered = 1;
    for (const auto& c : cases) {
        launcher_model_set_mouse_sensitivity(m.get(), c.in);
        launcher_model_set_gyro_sensitivity(m.get(), c.in);
        EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, c.want_mouse) << c.in;
        EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, c.want_gyro) << c.in;
    }
    launcher_model_set_gyro_sensitivity(m.get(), NAN);  // not a number: kept
    // The 0.25 is what the last row of the table left behind. A change to that row would also
    // change this expectation and the one after the flag is cleared.
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 0.25f);
    m->gyro_offered = 0;
    launcher_model_set_gyro_sensitivity(m.get(), 2.f);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 0.25f);

    m->settings.mouse_invert_x = 0;
    m->settings.mouse_invert_y = 1;
    launcher_model_toggle_mouse_invert_x(m.get());
    launcher_model_toggle_mouse_invert_y(m.get());
    EXPECT_EQ(m->settings.mouse_invert_x, 1);
    EXPECT_EQ(m->settings.mouse_invert_y, 0);
    launcher_model_toggle_mouse_invert_x(m.get());
    EXPECT_EQ(m->settings.mouse_invert_x, 0);

    // 7 marks the entries as untouched. Button 0 takes 6, any change to button 1 would show, and
    // the negative value -5 is stored as -1 for button 2. Indexes 3 and -1 are refused.
    for (int& b : m->settings.mouse_button_bind) b = 7;
    launcher_model_set_mouse_bind(m.get(), 0, 6);
    launcher_model_set_mouse_bind(m.get(), 2, -5);
    launcher_model_set_mouse_bind(m.get(), 3, 1);  // no fourth mouse button
    launcher_model_set_mouse_bind(m.get(), -1, 1);
    EXPECT_EQ(m->settings.mouse_button_bind[0], 6);
    EXPECT_EQ(m->settings.mouse_button_bind[1], 7);
    EXPECT_EQ(m->settings.mouse_button_bind[2], -1);
}

// Turning the switch off takes effect at once. Turning it on only opens the question, and the
// setting stays 0 until the confirm call; cancelling closes the question and leaves it at 0.
TEST_F(Controls, skip_switch_asks_only_before_turning_on) {
    m->settings.skip_launcher = 1;
    m->skip_confirm_open = 0;
    launcher_model_request_skip_toggle(m.get());
    EXPECT_EQ(m->settings.skip_launcher, 0);
    EXPECT_EQ(m->skip_confirm_open, 0);

    launcher_model_request_skip_toggle(m.get());
    EXPECT_EQ(m->settings.skip_launcher, 0);
    EXPECT_EQ(m->skip_confirm_open, 1);
    launcher_model_skip_cancel(m.get());
    EXPECT_EQ(m->settings.skip_launcher, 0);
    EXPECT_EQ(m->skip_confirm_open, 0);

    launcher_model_request_skip_toggle(m.get());
    launcher_model_skip_confirm(m.get());
    EXPECT_EQ(m->settings.skip_launcher, 1);
    EXPECT_EQ(m->skip_confirm_open, 0);
}

// ------------------------------------------------------------------ capture ----

TEST_F(Controls, capture_starts_only_on_buttons_of_the_profile) {
    struct Case {
        bool profile;
        int button, slot;
        bool pad;
        bool starts;
        int want_slot;
    } const cases[] = {
        {false, 12, 0, false, false, 0}, {false, 11, 0, false, true, 0}, {true, 23, 1, false, true, 1},
        {true, 24, 0, false, false, 0},  {true, -1, 0, false, false, 0}, {true, 5, 2, false, true, 0},
        {true, 7, 0, true, true, 0},     {false, 12, 0, true, false, 0},
    };
    for (const auto& c : cases) {
        SetUp();
        if (!c.profile) m->profile = nullptr;
        // All competing flags are raised first. A start that succeeds must clear them, and one
        // that is refused must leave them, so that a bad button index cannot end a capture that is
        // already running.
        m->hk_capture_active = m->camera_capture_active = m->capture_assist = 1;
        m->map_all_active = 1;
        if (c.pad)
            launcher_model_begin_pad_capture(m.get(), c.button);
        else
            launcher_model_begin_capture_slot(m.get(), c.button, c.slot);
        EXPECT_EQ(m->capture_active, c.starts ? 1 : 0) << c.button;
        EXPECT_EQ(m->map_all_active, 1) << c.button;  // never touched by a start
        if (!c.starts) {
            EXPECT_EQ(m->hk_capture_active, 1) << c.button;
            continue;
        }
        EXPECT_EQ(m->capture_button, c.button);
        EXPECT_EQ(m->capture_slot, c.want_slot);
        EXPECT_EQ(m->capture_pad, c.pad ? 1 : 0);
        EXPECT_EQ(m->capture_mouse_ok, 1);
        EXPECT_EQ(m->capture_assist, 0);
        EXPECT_EQ(m->hk_capture_active, 0);
        EXPECT_EQ(m->camera_capture_active, 0);
    }
}

// Drives map-all as the event loop does: store, then advance; returns the
// button order the captures asked for.
std::vector<int> run_map_all(LauncherModel* m, int stop_after, bool pad) {
    std::vector<int> order;
    launcher_model_begin_map_all(m);
    for (int i = 0; i < 24 && m->capture_active; ++i) {
        order.push_back(m->capture_button);
        EXPECT_EQ(m->capture_pad, pad ? 1 : 0) << i;
        // The first step can take a pad button straight away, and the wait flag is raised only
        // from the second pad step on. Keyboard steps do not raise it at all.
        EXPECT_EQ(m->map_all_wait_rest, pad && i > 0 ? 1 : 0) << i;
        EXPECT_EQ(m->map_all_step, i);
        // Each step stores its own number, 100 for the first and 123 for the last, so the callers
        // can check which step wrote which button.
        if (pad)
            launcher_model_set_captured_pad(m, 100 + i);
        else
            launcher_model_set_captured_key(m, 100 + i);
        if (i + 1 == stop_after) {
            launcher_model_cancel_capture(m);  // Escape
            break;
        }
        launcher_model_map_all_advance(m);
    }
    return order;
}

TEST_F(Controls, map_all_walks_the_bind_order_and_ends_by_itself) {
    // The order is spelled out a second time as plain numbers. The other checks compare against
    // the shared table, so they alone would not notice an edit to that table.
    const std::vector<int> want(std::begin(kPsxGamepadBindOrder), std::end(kPsxGamepadBindOrder));
    const std::vector<int> literal = {0,  1,  2,  3,  16, 17, 18, 19, 6,  5,  7,  4,
                                      20, 21, 22, 23, 8,  9,  10, 11, 14, 15, 12, 13};
    ASSERT_EQ(want, literal);
    struct Case {
        int source;
        const char* guid;
        bool pad;
    } const cases[] = {{1, "", false}, {2, "", false}, {2, kGuid, true}, {0, "", false}};
    // Map-all asks for pad buttons only if the player has both the gamepad source and a pad id. A
    // gamepad player with an empty id and a player without a source both get keyboard steps.
    for (const auto& c : cases) {
        SetUp();
        m->config_player = 1;
        m->settings.player_source[1] = c.source;
        std::snprintf(m->settings.pad_guid[1], 40, "%s", c.guid);
        EXPECT_EQ(run_map_all(m.get(), -1, c.pad), want) << c.source << c.guid;
        EXPECT_EQ(m->map_all_active, 0);
        EXPECT_EQ(m->capture_active, 0);
        EXPECT_EQ(m->capture_pad, 0);
        EXPECT_EQ(m->map_all_wait_rest, 0);
        EXPECT_EQ(m->map_all_step, 0);
        // Step i must have written to button want[i], not to button i. Step 4, for example, stores
        // 104 in button 16. Row 1 of the table is read because config_player is 1.
        for (int i = 0; i < 24; ++i)
            EXPECT_EQ((c.pad ? m->settings.pad_bind : m->settings.key_bind)[1][want[i]], 100 + i) << i;
        // Once the run has ended, an extra advance must not open a new capture.
        launcher_model_map_all_advance(m.get());  // after the end: nothing
        EXPECT_EQ(m->capture_active, 0);
    }
}

TEST_F(Controls, escape_in_map_all_keeps_the_bindings_made) {
    // 7 marks the bindings that existed before the run. Five steps overwrite buttons 0, 1, 2, 3
    // and 16 with 100 to 104, and the other 19 buttons must still hold 7.
    for (int b = 0; b < 24; ++b) m->settings.key_bind[0][b] = 7;
    m->settings.player_source[0] = 1;
    // The cancel comes after the fifth store and before the advance, so five bindings are kept.
    // The same cancel also ends map-all itself, not just the current capture.
    const auto order = run_map_all(m.get(), 5, false);
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(m->map_all_active, 0);
    EXPECT_EQ(m->capture_active, 0);
    EXPECT_EQ(m->map_all_step, 0);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(m->settings.key_bind[0][kPsxGamepadBindOrder[i]], i < 5 ? 100 + i : 7) << i;
}

// For another profile the begin call returns without starting anything. Both map-all calls also
// accept a null model.
TEST_F(Controls, map_all_is_for_the_playstation_profile_only) {
    auto snes = make_model("SUPER NINTENDO");
    ASSERT_STRNE(snes->profile->id, "psx");
    launcher_model_begin_map_all(snes.get());
    EXPECT_EQ(snes->map_all_active, 0);
    EXPECT_EQ(snes->capture_active, 0);
    launcher_model_begin_map_all(nullptr);
    launcher_model_map_all_advance(nullptr);
}

// Players share the two ports of the pad type list: player 0 uses port 0 with 24 buttons, and
// players 1, 3 and 7 all use port 1 with 12. So button 15 is stored for player 0 but dropped for
// player 3, whose last usable button is 11.
TEST_F(Controls, stores_respect_the_refined_count_of_the_configured_port) {
    use_pad_type_list();
    m->settings.pad_mode[0] = 1;  // 24 buttons
    m->settings.pad_mode[1] = 2;  // 12 buttons
    struct Case {
        int player, button;
        bool pad, stored;
    } const cases[] = {
        {0, 15, false, true}, {0, 23, true, true},  {3, 15, false, false},
        {3, 11, false, true}, {1, 12, true, false}, {7, 0, true, true},
    };
    for (const auto& c : cases) {
        m->config_player = c.player;
        auto& table = c.pad ? m->settings.pad_bind : m->settings.key_bind;
        // -9 is a value no store in this test writes, so a dropped store can be told from one that
        // went through.
        table[c.player][c.button] = -9;
        if (c.pad)
            launcher_model_begin_pad_capture(m.get(), c.button);
        else
            launcher_model_begin_capture(m.get(), c.button);
        ASSERT_EQ(m->capture_active, 1);  // the start uses the unrefined 24
        // The other kind of store is ignored.
        if (c.pad)
            launcher_model_set_captured_key(m.get(), 44);
        else
            launcher_model_set_captured_pad(m.get(), 44);
        EXPECT_EQ(table[c.player][c.button], -9);
        if (c.pad)
            launcher_model_set_captured_pad(m.get(), 44);
        else
            launcher_model_set_captured_key(m.get(), 44);
        EXPECT_EQ(table[c.player][c.button], c.stored ? 44 : -9) << c.player << "/" << c.button;
        EXPECT_EQ(m->capture_active, 1);  // a store never ends the capture
        // Because a store leaves the capture open, the row has to close it before the next one
        // begins with another player and button.
        launcher_model_cancel_capture(m.get());
    }
    // Nothing is stored without a capture.
    m->config_player = 0;
    // The last cancel ended the capture, so the key 55 has nowhere to go and the old value 1
    // stays.
    m->settings.key_bind[0][2] = 1;
    launcher_model_set_captured_key(m.get(), 55);
    EXPECT_EQ(m->settings.key_bind[0][2], 1);
}

TEST_F(Controls, assist_capture_stores_into_the_assist_tables) {
    m->assist_count = 3;
    m->assist_chord_index = 1;
    for (int i = 0; i < 8; ++i) m->settings.assist_keys[i] = m->settings.assist_pads[i] = -9;
    // Valid actions run from 0 to assist_count - 1, so with a count of 3 both 3 and -1 are refused
    // and no capture opens.
    launcher_model_begin_assist_capture(m.get(), 3, 0);
    launcher_model_begin_assist_capture(m.get(), -1, 0);
    EXPECT_EQ(m->capture_active, 0);

    m->hk_capture_active = 1;
    // The last argument chooses the kind of input, 1 for pad and 0 for keyboard. The action takes
    // the place of the button index, and the slot is 0.
    launcher_model_begin_assist_capture(m.get(), 2, 1);
    EXPECT_EQ(m->capture_active, 1);
    EXPECT_EQ(m->capture_assist, 1);
    EXPECT_EQ(m->capture_pad, 1);
    EXPECT_EQ(m->capture_button, 2);
    EXPECT_EQ(m->capture_slot, 0);
    EXPECT_EQ(m->hk_capture_active, 0);
    launcher_model_set_captured_key(m.get(), 4);
    EXPECT_EQ(m->settings.assist_keys[2], -9);
    // The value is stored as it comes, 1048 here. The chord form is worked out beforehand by a
    // separate function, tested below, and the store does not check it.
    launcher_model_set_captured_pad(m.get(), 1000 + 0x30);
    EXPECT_EQ(m->settings.assist_pads[2], 1000 + 0x30);
    // The action number 2 is also a valid button number. This shows that the store went to the
    // assist table and left the player's own binding for button 2 alone.
    EXPECT_EQ(m->settings.pad_bind[0][2], 0);
    launcher_model_cancel_capture(m.get());
    EXPECT_EQ(m->capture_assist, 0);

    launcher_model_begin_assist_capture(m.get(), 0, 0);
    launcher_model_set_captured_key(m.get(), SDL_SCANCODE_F);
    EXPECT_EQ(m->settings.assist_keys[0], int(SDL_SCANCODE_F));
    // The count is lowered while the capture is still open, so the store has to test the action
    // again and cannot rely on the check made at the start.
    m->assist_count = 0;  // an action beyond the count is never stored
    launcher_model_set_captured_key(m.get(), 9);
    EXPECT_EQ(m->settings.assist_keys[0], int(SDL_SCANCODE_F));
}

// A plain action stores the button plus one, so button 4 gives 5 and 0 means no button. The chord
// action stores 1000 plus a bit for the button: button 4 gives 1000 + 16 = 1016 and button 10
// gives 2024. Buttons outside 0..31 give 0 in both forms.
TEST_F(Controls, assist_pad_values_and_the_chord_rule) {
    m->assist_chord_index = 1;
    struct Case {
        int action, button;
        int32_t want;
    } const cases[] = {
        {0, 0, 1},     {0, 4, 5},  {0, 31, 32}, {1, 0, 1001}, {1, 4, 1016},
        {1, 10, 2024}, {0, 32, 0}, {1, 32, 0},  {0, -1, 0},   {1, 31, int32_t(1000u + 0x80000000u)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), c.action, c.button), c.want)
            << c.action << "/" << c.button;
    // With a chord index of -1, or with no model at all, no action is a chord, so action 1 falls
    // back to the plain form and button 4 gives 5.
    m->assist_chord_index = -1;
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), 1, 4), 5);
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(nullptr, 1, 4), 5);
}

// At most one of the three captures is open at a time, since starting one closes the others. A
// start with a bad index, 20 for hotkeys or 12 for camera actions, leaves the running capture and
// its index as they were.
TEST_F(Controls, hotkey_camera_and_key_captures_exclude_each_other) {
    launcher_model_begin_capture(m.get(), 3);
    launcher_model_begin_hk_capture(m.get(), 19);
    EXPECT_EQ(m->capture_active, 0);
    EXPECT_EQ(m->hk_capture_active, 1);
    EXPECT_EQ(m->hk_capture_index, 19);
    launcher_model_begin_hk_capture(m.get(), 20);  // no such hotkey
    EXPECT_EQ(m->hk_capture_index, 19);

    launcher_model_begin_pad_capture(m.get(), 3);
    launcher_model_begin_camera_capture(m.get(), 11);
    EXPECT_EQ(m->capture_active, 0);
    EXPECT_EQ(m->capture_pad, 0);
    EXPECT_EQ(m->hk_capture_active, 0);
    EXPECT_EQ(m->camera_capture_active, 1);
    EXPECT_EQ(m->camera_capture_action, 11);
    launcher_model_begin_camera_capture(m.get(), 12);
    EXPECT_EQ(m->camera_capture_action, 11);

    launcher_model_begin_hk_capture(m.get(), 4);
    EXPECT_EQ(m->camera_capture_active, 0);
    launcher_model_cancel_capture(m.get());  // leaves the hotkey capture
    EXPECT_EQ(m->hk_capture_active, 1);
    launcher_model_cancel_hk_capture(m.get());
    EXPECT_EQ(m->hk_capture_active, 0);
    // Cancelling is not shared the way starting is: each kind has its own cancel call, and the one
    // for button captures leaves an open camera capture running as well.
    launcher_model_begin_camera_capture(m.get(), 2);
    launcher_model_cancel_capture(m.get());
    EXPECT_EQ(m->camera_capture_active, 1);
    launcher_model_cancel_camera_capture(m.get());
    EXPECT_EQ(m->camera_capture_active, 0);

    // A null model is accepted.
    launcher_model_begin_assist_capture(nullptr, 0, 0);
    launcher_model_begin_camera_capture(nullptr, 0);
    launcher_model_set_captured_key(nullptr, 1);
    launcher_model_set_captured_pad(nullptr, 1);
    launcher_model_cancel_capture(nullptr);
    launcher_model_reset_player_bindings(nullptr, 0);
    launcher_model_reset_assist_bindings(nullptr);
}

TEST_F(Controls, resets_copy_the_defaults) {
    for (int b = 0; b < 24; ++b) {
        m->settings_defaults.key_bind[2][b] = 200 + b;
        m->settings_defaults.pad_bind[2][b] = 300 + b;
        m->settings.key_bind[2][b] = m->settings.pad_bind[2][b] = -1;
        m->settings.key_bind[1][b] = -1;
    }
    // A reset copies only when assist is offered and defaults are available. The two refused rows
    // come first, because the row that copies would overwrite the -1 they check for.
    struct Case {
        int assist, defaults;
        bool copied;
    } const cases[] = {{0, 1, false}, {1, 0, false}, {1, 1, true}};
    for (const auto& c : cases) {
        m->assist_offered = uint8_t(c.assist);
        m->defaults_available = c.defaults;
        launcher_model_reset_player_bindings(m.get(), 2);
        // The last key of player 2 becomes 200 + 23 = 223 and the first pad button 300 + 0, which
        // checks both ends of the tables.
        EXPECT_EQ(m->settings.key_bind[2][23], c.copied ? 223 : -1);
        EXPECT_EQ(m->settings.pad_bind[2][0], c.copied ? 300 : -1);
    }
    EXPECT_EQ(m->settings.key_bind[1][0], -1);  // other players untouched
    // Assist bindings have defaults of their own in the model, outside settings_defaults. The two
    // flags left by the last row are both 1 at this point.
    for (int i = 0; i < 8; ++i) {
        m->assist_key_defaults[i] = 10 + i;
        m->assist_pad_defaults[i] = 20 + i;
        m->settings.assist_keys[i] = m->settings.assist_pads[i] = 0;
    }
    launcher_model_reset_assist_bindings(m.get());
    EXPECT_EQ(m->settings.assist_keys[7], 17);
    EXPECT_EQ(m->settings.assist_pads[0], 20);
}

// ------------------------------------------------------------------- labels ----

TEST_F(Controls, formatted_labels) {
    struct Case {
        int scale;
        const char* want;
    } const cases[] = {{0, "1x"}, {-3, "1x"}, {1, "1x"}, {3, "3x"}, {12, "12x"}, {1234567, "1234567"}};
    for (const auto& c : cases) {
        m->settings.window_scale = c.scale;
        EXPECT_STREQ(launcher_model_scale_label(m.get()), c.want) << c.scale;  // cut to its 8-byte buffer
    }
    m->settings.audio_freq = 44100;
    EXPECT_STREQ(launcher_model_freq_label(m.get()), "44100 Hz");
    m->settings.audio_freq = 48000;
    EXPECT_STREQ(launcher_model_freq_label(m.get()), "48000 Hz");
}

// The mouse is named only for player 0, and only when it is both offered and switched on. For a
// gamepad player a real name wins. An empty name or the placeholder "Gamepad" gives way to the id,
// and without an id the label is "Gamepad".
TEST_F(Controls, source_labels) {
    struct Case {
        int player, source;
        const char* name;
        const char* guid;
        int mouse_offered, mouse_player;
        const char* want;
    } const cases[] = {
        {0, 0, "", "", 0, 0, "None"},
        {0, 1, "", "", 0, 1, "Keyboard"},
        {0, 1, "", "", 1, 1, "Keyboard + Mouse"},
        {0, 1, "", "", 1, 0, "Keyboard"},
        {1, 1, "", "", 1, 1, "Keyboard"},
        {1, 2, "Gamepad", "", 0, 0, "Gamepad"},
        {1, 2, "Gamepad", kGuid, 0, 0, kGuid},
        {1, 2, "", kGuid, 0, 0, kGuid},
        {1, 2, "", "", 0, 0, "Gamepad"},
        {1, 2, "Xbox Controller", kGuid, 0, 0, "Xbox Controller"},
    };
    for (const auto& c : cases) {
        m->settings.player_source[c.player] = c.source;
        std::snprintf(m->player_pad_name[c.player], 64, "%s", c.name);
        std::snprintf(m->settings.pad_guid[c.player], 40, "%s", c.guid);
        m->mouse_source_offered = uint8_t(c.mouse_offered);
        m->settings.mouse_player = c.mouse_player;
        EXPECT_STREQ(launcher_model_player_src_label(m.get(), c.player), c.want)
            << c.player << c.source << c.name;
    }
}

TEST(ControlNames, tables_and_out_of_range) {
    const char* const buttons[] = {"Up", "Down", "Left", "Right", "A",     "B",
                                   "X",  "Y",    "L",    "R",     "Start", "Select"};
    // The order is the hotkey index that the capture calls use: twenty names, 0 to 19, which
    // matches the limit checked in the capture test above.
    const char* const hotkeys[] = {"Fullscreen",
                                   "Reset",
                                   "Pause",
                                   "Pause (dimmed)",
                                   "Fast-forward",
                                   "Window bigger",
                                   "Window smaller",
                                   "Volume up",
                                   "Volume down",
                                   "FPS readout",
                                   "Toggle renderer",
                                   "Solar level up",
                                   "Solar level down",
                                   "Resume live solar",
                                   "Rewind",
                                   "Save states menu",
                                   "Open launcher",
                                   "Fast-forward toggle",
                                   "Scanlines",
                                   "Capture mark"};
    const char* const views[] = {"Dashboard", "Settings",     "Controller", "Netplay",
                                 "Mods",      "Assist Tools", "Credits",    "Lobby"};
    // The three name functions share one signature, so a single loop checks every entry, then the
    // first index past the end, a negative index and a very large one. These last three must give
    // "?".
    struct Table {
        const char* (*fn)(int);
        const char* const* names;
        int count;
    } const tables[] = {{launcher_button_name, buttons, 12},
                        {launcher_hotkey_name, hotkeys, 20},
                        {launcher_view_name, views, 8}};
    for (const auto& t : tables) {
        for (int i = 0; i < t.count; ++i) EXPECT_STREQ(t.fn(i), t.names[i]) << i;
        EXPECT_STREQ(t.fn(t.count), "?");
        EXPECT_STREQ(t.fn(-1), "?");
        EXPECT_STREQ(t.fn(1 << 30), "?");
    }
}

// For "relay_unavailable" the flag chooses the text: zero speaks of the port, and any other value
// tried, -7 included, of the missing connection. Codes are compared exactly, so another letter
// case or a trailing space gives a null result, as do an empty and a null code.
TEST(ControlNames, relay_refusal_texts) {
    struct Case {
        const char* code;
        int flag;
        const char* want;
    } const cases[] = {
        {"ice_not_connected", 0,
         "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show "
         "connected, "
         "remove anyone stuck, and press Play again. Spectators can't join a match carried by the host."},
        {"host_relay_unproven", 1,
         "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to "
         "show "
         "connected, then press Play again."},
        {"host_relay_spectators", 0,
         "A match carried by the host can't include spectators. Remove them and press Play again."},
        {"relay_unavailable", 1,
         "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to show "
         "connected and remove any spectators."},
        {"relay_unavailable", 0,
         "Couldn't start through the host. A guest can't reach your port, or no public endpoint was found. "
         "Check "
         "port forwarding/UPnP and remove any spectators."},
        {"relay_unavailable", -7,
         "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to show "
         "connected and remove any spectators."},
        {"", 0, nullptr},
        {nullptr, 1, nullptr},
        {"Relay_Unavailable", 0, nullptr},
        {"ice_not_connected ", 0, nullptr},
    };
    for (const auto& c : cases) {
        const char* got = launcher_model_relay_error_text(c.code, c.flag);
        // Null results get their own branch because the code may be null too, and a null character
        // pointer must not be sent to a stream. "(null)" is printed in its place.
        if (!c.want)
            EXPECT_EQ(got, nullptr) << (c.code ? c.code : "(null)");
        else
            EXPECT_STREQ(got, c.want) << c.code << c.flag;
    }
}

// ------------------------------------------------------------ capture latency ----

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The key that completes a capture is bound, written and labelled before
// the call that received it returns: no later frame is needed.
TEST(CaptureLatency, binding_file_and_label_are_set_by_the_call_that_got_the_key) {
    // The binding modules keep state of their own outside the model, so it is cleared first.
    // Otherwise bindings left by an earlier test in the same process could show up in the file.
    vui_psx_binds_reset_for_tests();
    vui_pad_binds_reset_for_tests();
    karvo_test::TempDir dir;
    const std::string kb = (dir / "keybinds.ini").string();
    auto m = make_model();
    // The load has to come before any binding is set. It tells the module which files to use, and
    // the later set calls pass no path.
    launcher_binds_load(m.get(), (dir / "config.ini").string().c_str(), kb.c_str());

    // Player binding: the loop hands the scancode to the facade.
    m->config_player = 0;
    launcher_model_begin_capture_slot(m.get(), 6, 1);
    ASSERT_EQ(m->capture_active, 1);
    // The facade counts players from one, while config_player and the label tables count from
    // zero, hence the + 1. Slot 1 is the second binding, so the label appears in alt_key_labels
    // and the file lists it after the "X" of the first slot.
    launcher_binds_set_button_slot(m.get(), m->config_player + 1, m->capture_button, m->capture_slot, 513);
    EXPECT_STREQ(m->alt_key_labels[0][6], "Mouse1");
    EXPECT_NE(slurp(kb).find("\ncross     = X, Mouse1\n"), std::string::npos);
    launcher_model_cancel_capture(m.get());

    // Map-all: each step's key is in the file before the next step starts.
    m->settings.player_source[0] = 1;
    launcher_model_begin_map_all(m.get());
    // The first map-all step asks for button 0, so "W" must show up in the first label and on the
    // "up" line. The search text stops after the W and leaves open what follows on that line.
    launcher_binds_set_button_slot(m.get(), 1, m->capture_button, m->capture_slot, SDL_SCANCODE_W);
    EXPECT_STREQ(m->key_labels[0][0], "W");
    EXPECT_NE(slurp(kb).find("\nup        = W"), std::string::npos);
    launcher_model_map_all_advance(m.get());
    EXPECT_EQ(m->capture_button, 1);
    launcher_model_cancel_capture(m.get());

    // Assist binding: stored into the settings block by the same call.
    m->assist_count = 2;
    launcher_model_begin_assist_capture(m.get(), 1, 0);
    // Assist keys go through the model's store and not through the facade, so this part checks the
    // settings value and not the file.
    launcher_model_set_captured_key(m.get(), SDL_SCANCODE_G);
    EXPECT_EQ(m->settings.assist_keys[1], int(SDL_SCANCODE_G));
}

// The pad sync and pad deletion take and drop pads through the model's
// source setter, so the pad-type rule follows them.
TEST(PadSources, sync_and_delete_go_through_the_source_setter) {
    vui_psx_binds_reset_for_tests();
    vui_pad_binds_reset_for_tests();
    karvo_test::TempDir dir;
    auto m = make_model();
    launcher_binds_load(m.get(), (dir / "config.ini").string().c_str(),
                        (dir / "keybinds.ini").string().c_str());
    m->gamepads_offered = m->pad_modes_offered = 1;
    // Everyone but player one is set to keyboard, so player one is the only player waiting for a
    // gamepad. The id is empty and the pad type digital, so that the changes made by the sync can
    // be seen.
    for (int p = 0; p < 8; ++p) m->settings.player_source[p] = 1;
    m->settings.player_source[0] = 2;
    m->settings.pad_guid[0][0] = 0;
    m->settings.pad_mode[0] = 2;
    LauncherGamepadInfo pad{};
    // The id of the pad serves as its index, so 3 ends up as pad number 4 in the settings.
    pad.id = 3;
    std::snprintf(pad.name, sizeof pad.name, "%s", "Pad\nOne");
    std::snprintf(pad.guid, sizeof pad.guid, "%s", "030000005E0400008E02000010010000");
    // The name loses its line feed on the way, just as in the setter test, and the pad type turns
    // from 2 to 1. The setter's cleaning and its pad-type rule thus apply to pads found by the
    // sync too.
    launcher_binds_sync_psx_pad_sources(m.get(), &pad, 1);
    EXPECT_STREQ(m->settings.pad_guid[0], kGuid);  // stored as the pad file keys it
    EXPECT_STREQ(m->player_pad_name[0], "PadOne");
    EXPECT_EQ(m->settings.player_pad_number[0], 4);
    EXPECT_EQ(m->settings.pad_mode[0], 1);

    // The player is counted from one here, so 1 means index 0. After the deletion the player falls
    // back to the keyboard and not to none, and the rule therefore sets the pad type to digital
    // again.
    launcher_binds_delete_psx_gamepad(m.get(), 1);
    EXPECT_EQ(m->settings.player_source[0], 1);
    EXPECT_STREQ(m->settings.pad_guid[0], "");
    EXPECT_EQ(m->settings.player_pad_number[0], 0);
    EXPECT_EQ(m->settings.pad_mode[0], 2);
}

}  // namespace
