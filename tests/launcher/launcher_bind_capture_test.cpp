// Capture routing: SDL events handed to the routing change the real model
// and binding stores (keybinds.ini, config.ini's [KeyMap], input.ini) the
// way the controller screens expect; gamepad cases run on SDL virtual pads.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/binds/psx_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_controls.h"
#include "launcher/screens/bind_capture.h"
#include "launcher/screens/source_list.h"
#include "support/input_virtual_pad.h"
#include "support/test_paths.h"

namespace {

// A file that is absent or cannot be opened reads as "", the same as an empty one. The tests that
// compare text before and after a capture lean on this, since a store may not have been written
// yet.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Used both for entries in the pad list and for player 1's saved GUID, so the two strings compare
// equal and the player's pad is found. The second pad in the rules test has a different one.
const char kGuid[] = "030000005e0400008e02000010010000";

// The event is zeroed first, so fields not set here are 0. Scancode and keycode are passed
// separately: bindings are checked by scancode, while repeat and mod steer how a press is treated.
SDL_Event key(SDL_Keycode sym, SDL_Scancode sc, uint16_t mod = 0, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = sc;
    e.key.keysym.mod = mod;
    return e;
}

// snprintf cuts text longer than SDL's fixed buffer and still terminates it.
SDL_Event text(const char* t) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof e.text.text, "%s", t);
    return e;
}

// Buttons use SDL's numbers from 1. A bound one is expected as 0x200 plus the number, so button 5
// gives 0x205.
SDL_Event mouse(int button, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = uint8_t(button);
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    return e;
}

// SDL puts the joystick instance id in which, not a position in the pad list, so it has to equal
// the id given to pad_info for the event to count as that pad's.
SDL_Event pad_button(uint32_t which, int button, bool down = true) {
    SDL_Event e{};
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.which = SDL_JoystickID(which);
    e.cbutton.button = uint8_t(button);
    e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    return e;
}

// The value must fit SDL's signed 16-bit range, -32768 to 32767. The tests probe both sides of the
// 20000 threshold with it.
SDL_Event pad_axis(uint32_t which, int axis, int value) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = SDL_JoystickID(which);
    e.caxis.axis = uint8_t(axis);
    e.caxis.value = int16_t(value);
    return e;
}

// An entry as the launcher's pad list holds it, filled by hand so that routing can be tested with
// no SDL device present. Each pad gets the same name, leaving id and GUID to tell them apart.
LauncherGamepadInfo pad_info(uint32_t id, const char* guid) {
    LauncherGamepadInfo g{};
    g.id = id;
    std::snprintf(g.name, sizeof g.name, "Test Pad");
    std::snprintf(g.guid, sizeof g.guid, "%s", guid);
    return g;
}

// Gives each test a fresh PS1 model for two players over stores in a temporary folder. Some tests
// call SetUp again inside a loop: that replaces the model and resets the binding state, but leaves
// the files, the pad list and pad_count as they were.
class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        // These resets take no model because they clear state held outside it. Without them,
        // bindings or a half-finished capture from an earlier case would leak into the next one.
        vui_psx_binds_reset_for_tests();
        vui_pad_binds_reset_for_tests();
        bind_capture_reset_for_tests();
        model = std::make_unique<LauncherModel>();
        VantoLauncherCGameInfo gi{};
        gi.system_name = "PLAYSTATION";
        gi.player_count = 2;
        launcher_model_init(model.get(), nullptr, &gi, nullptr);
        // The button numbers in these tests, such as 6 for Cross, hold for the PS1 profile, so a
        // model with another profile stops the test here.
        ASSERT_STREQ(model->profile->id, "psx");
        launcher_binds_load(model.get(), cfg.c_str(), kb.c_str());
    }
    void TearDown() override { bind_capture_reset_for_tests(); }
    // True means the event was used up and must go no further. During a capture that includes
    // events that bind nothing, which is why the tables expect true for ignored input as well.
    bool route(const SDL_Event& e) { return bind_capture_route(model.get(), e, pads, pad_count); }
    // Player 1 on a gamepad with the test GUID, known by SDL id `id`.
    void gamepad_player(int32_t id, const char* guid = kGuid) {
        // Source 2 is a gamepad. The GUID and the SDL id are both set, as the pad list entry is
        // matched against them. Call this after SetUp, which discards the settings along with the
        // old model.
        model->settings.player_source[0] = 2;
        std::snprintf(model->settings.pad_guid[0], sizeof model->settings.pad_guid[0], "%s", guid);
        model->player_pad_index[0] = id;
    }
    // Points into the model, so the text changes when a binding does. Tests that compare later
    // copy it into a std::string first.
    const char* pad_label(int button) const { return model->pad_labels[0][button]; }
    // Must stay above the three paths: members are initialised in the order of declaration, and
    // the paths are built from this folder.
    karvo_test::TempDir dir;
    const std::string kb = (dir / "keybinds.ini").string();
    const std::string cfg = (dir / "config.ini").string();
    const std::string pad = (dir / "input.ini").string();
    std::unique_ptr<LauncherModel> model;
    LauncherGamepadInfo pads[8] = {};
    int pad_count = 0;
};

TEST_F(Capture, key_capture_events_bind_clear_or_cancel) {
    struct Case {
        const char* what;
        int slot;
        SDL_Event ev;
        uint32_t code;  // expected code of Cross in that slot
        bool still_active;
    };
    // The default codes, read before any capture. Rows where the binding must survive compare with
    // these, which works because the loop removes keybinds.ini after each row and so returns to
    // the defaults.
    const uint32_t x = vui_psx_binds_get_slot(kb.c_str(), 0, 6, 0);
    const uint32_t x_alt = vui_psx_binds_get_slot(kb.c_str(), 0, 6, 1);
    // Expected codes are scancodes for keys, 0x200 plus the number for mouse buttons, and 0 for a
    // cleared slot. A fresh Backspace clears, while a repeated one is bound like an ordinary key.
    const Case cases[] = {
        {"K primary", 0, key(SDLK_k, SDL_SCANCODE_K), SDL_SCANCODE_K, false},
        {"K alternate", 1, key(SDLK_k, SDL_SCANCODE_K), SDL_SCANCODE_K, false},
        {"Backspace clears", 0, key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE), 0, false},
        {"Backspace repeat binds", 0, key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, 0, true),
         SDL_SCANCODE_BACKSPACE, false},
        {"Escape keeps", 0, key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE), x, false},
        {"mouse 1", 0, mouse(1, true), 0x201, false},
        {"mouse 5 alternate", 1, mouse(5, true), 0x205, false},
        {"mouse 6 ignored", 1, mouse(6, true), x_alt, true},
        {"mouse up ignored", 0, mouse(1, false), x, true},
        {"text ignored", 0, text("k"), x, true},
    };
    for (const Case& c : cases) {
        SetUp();
        launcher_model_begin_capture_slot(model.get(), 6, c.slot);
        EXPECT_TRUE(route(c.ev)) << c.what;
        EXPECT_EQ(vui_psx_binds_get_slot(kb.c_str(), 0, 6, c.slot), c.code) << c.what;
        EXPECT_EQ(model->capture_active != 0, c.still_active) << c.what;
        // Drops the table in memory and reads it again from the file, so the second check fails if
        // the capture changed memory without saving.
        vui_psx_binds_reset_for_tests();
        vui_psx_binds_init(kb.c_str());
        EXPECT_EQ(vui_psx_binds_get_slot(kb.c_str(), 0, 6, c.slot), c.code) << c.what << " (file)";
        // Keeps this row's binding out of the next SetUp, which loads from the same path.
        std::filesystem::remove(kb);
    }
}

TEST_F(Capture, the_bound_key_is_in_the_file_and_label_at_once) {
    launcher_model_begin_capture(model.get(), 6);
    route(key(SDLK_k, SDL_SCANCODE_K));
    EXPECT_STREQ(model->key_labels[0][6], "K");
    EXPECT_NE(slurp(kb).find("cross     = K\n"), std::string::npos) << slurp(kb);
    // Player 2's table is written for player 2 only.
    model->config_player = 1;
    // config_player chooses whose table the capture writes: 1 is the second player. Button 4 of
    // player 1 must then still show something other than J.
    launcher_model_begin_capture(model.get(), 4);
    route(key(SDLK_j, SDL_SCANCODE_J));
    EXPECT_STREQ(model->key_labels[1][4], "J");
    EXPECT_STRNE(model->key_labels[0][4], "J");
}

TEST_F(Capture, hotkey_capture_waits_for_a_key_past_the_modifiers) {
    launcher_model_begin_hk_capture(model.get(), 1);
    // A modifier is swallowed but leaves the capture open, since it may be the start of a
    // combination.
    const SDL_Scancode mods[] = {SDL_SCANCODE_LCTRL, SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RALT, SDL_SCANCODE_RGUI};
    for (SDL_Scancode sc : mods) {
        EXPECT_TRUE(route(key(SDL_GetKeyFromScancode(sc), sc, KMOD_LCTRL)));
        EXPECT_EQ(model->hk_capture_active, 1) << sc;
    }
    // The prefix comes from the modifier mask of this event, not from the keys seen before it.
    // Right Alt and right GUI went by in the loop without a release, yet the label has just Ctrl
    // and Shift.
    route(key(SDLK_F5, SDL_SCANCODE_F5, KMOD_LCTRL | KMOD_LSHIFT));
    EXPECT_EQ(model->hk_capture_active, 0);
    EXPECT_STREQ(model->hotkey_labels[1], "Ctrl+Shift+F5");
    EXPECT_NE(slurp(cfg).find("Reset = Ctrl+Shift+F5"), std::string::npos) << slurp(cfg);

    // Backspace stores the word None for the hotkey instead of removing its line.
    launcher_model_begin_hk_capture(model.get(), 1);
    route(key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE));
    EXPECT_EQ(model->hk_capture_active, 0);
    EXPECT_NE(slurp(cfg).find("Reset = None"), std::string::npos) << slurp(cfg);

    launcher_model_begin_hk_capture(model.get(), 2);
    // Taken just before Escape, so the comparison shows that cancelling leaves config.ini byte for
    // byte the same.
    const std::string before = slurp(cfg);
    route(key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE));
    EXPECT_EQ(model->hk_capture_active, 0);
    EXPECT_EQ(slurp(cfg), before);
}

TEST_F(Capture, camera_capture_ends_on_a_key_and_mouse_is_ignored) {
    launcher_model_begin_camera_capture(model.get(), 3);
    // The click is used up although it binds nothing, so it cannot reach a control beneath the
    // capture.
    EXPECT_TRUE(route(mouse(1, true)));
    EXPECT_EQ(model->camera_capture_active, 1);
    EXPECT_TRUE(route(key(SDLK_q, SDL_SCANCODE_Q)));
    EXPECT_EQ(model->camera_capture_active, 0);
}

TEST_F(Capture, map_all_ignores_repeats_and_escape_keeps_what_was_bound) {
    // The player's source is not a gamepad here, so the run takes keys. map_all_step counts the
    // buttons done and capture_button is the one waiting, both following kPsxGamepadBindOrder.
    launcher_model_begin_map_all(model.get());
    const int first = kPsxGamepadBindOrder[0], second = kPsxGamepadBindOrder[1];
    route(key(SDLK_a, SDL_SCANCODE_A));
    EXPECT_EQ(model->map_all_step, 1);
    EXPECT_EQ(model->capture_button, second);
    // Holding A sends repeats. If they counted, one long press would fill the second button too,
    // and the steps after it.
    route(key(SDLK_a, SDL_SCANCODE_A, 0, true));
    EXPECT_EQ(model->map_all_step, 1);
    route(key(SDLK_b, SDL_SCANCODE_B));
    EXPECT_EQ(model->map_all_step, 2);
    // Escape ends the whole run, not just the current step. The two finished bindings were stored
    // as they were made, so they remain.
    route(key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE));
    EXPECT_EQ(model->capture_active, 0);
    EXPECT_EQ(model->map_all_active, 0);
    EXPECT_EQ(vui_psx_binds_get_slot(kb.c_str(), 0, first, 0), uint32_t(SDL_SCANCODE_A));
    EXPECT_EQ(vui_psx_binds_get_slot(kb.c_str(), 0, second, 0), uint32_t(SDL_SCANCODE_B));
}

TEST_F(Capture, map_all_runs_through_all_buttons) {
    launcher_model_begin_map_all(model.get());
    // Sends 24 different scancodes, A to X, one for each step. The keycode stays SDLK_a
    // throughout, so the checks below also show that the scancode is what gets stored.
    for (int i = 0; i < 24; ++i) route(key(SDLK_a, SDL_Scancode(SDL_SCANCODE_A + i)));
    EXPECT_EQ(model->capture_active, 0);
    EXPECT_EQ(model->map_all_active, 0);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(vui_psx_binds_get_slot(kb.c_str(), 0, kPsxGamepadBindOrder[i], 0), uint32_t(SDL_SCANCODE_A + i));
}

TEST_F(Capture, the_text_of_a_captured_key_is_dropped_once) {
    launcher_model_begin_capture(model.get(), 6);
    // SDL follows a printable key press with a text event. The capture ends on the press, so that
    // text would otherwise be typed into whatever has the focus. One text event is dropped, and
    // the next passes.
    EXPECT_TRUE(route(key(SDLK_k, SDL_SCANCODE_K)));
    EXPECT_EQ(model->capture_active, 0);
    EXPECT_TRUE(route(text("k")));
    EXPECT_FALSE(route(text("j")));
    // A key the capture did not take lets its own text through.
    launcher_model_begin_capture(model.get(), 6);
    // The drop is still pending after F5. The next key press has to cancel it, or the j typed
    // afterwards would be lost.
    route(key(SDLK_F5, SDL_SCANCODE_F5));  // no text follows F5
    EXPECT_FALSE(route(key(SDLK_j, SDL_SCANCODE_J)));
    EXPECT_FALSE(route(text("j")));
}

TEST_F(Capture, imgui_sees_no_mouse_during_a_capture_or_while_the_bound_button_is_held) {
    EXPECT_FALSE(bind_capture_hides_mouse(model.get()));
    launcher_model_begin_capture_slot(model.get(), 6, 1);
    EXPECT_TRUE(bind_capture_hides_mouse(model.get()));
    // Binding a mouse button ends the capture while that button is still down. The mouse stays
    // hidden until the release, so the same press does not click something in the screen
    // underneath.
    route(mouse(3, true));
    EXPECT_EQ(model->capture_active, 0);
    EXPECT_TRUE(bind_capture_hides_mouse(model.get()));
    // The release is passed on, not used up, and it ends the hiding.
    EXPECT_FALSE(route(mouse(3, false)));
    EXPECT_FALSE(bind_capture_hides_mouse(model.get()));
    // The plus sign turns each lambda into a plain function pointer. Two lambdas have different
    // types and could not share this list without it. Escape leaves no mouse button held, so
    // hiding stops at once.
    for (auto begin : {+[](LauncherModel* m) { launcher_model_begin_hk_capture(m, 0); },
                       +[](LauncherModel* m) { launcher_model_begin_camera_capture(m, 0); }}) {
        begin(model.get());
        EXPECT_TRUE(bind_capture_hides_mouse(model.get()));
        route(key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE));
        EXPECT_FALSE(bind_capture_hides_mouse(model.get()));
    }
}

TEST_F(Capture, ps1_pad_capture_rules) {
    // Id 5 is the player's pad and id 6 is a second one whose input must be ignored.
    pads[0] = pad_info(5, kGuid);
    pads[1] = pad_info(6, "03000000aaaa00000000000000000000");
    pad_count = 2;
    struct Case {
        const char* what;
        int target;
        SDL_Event ev;
        const char* label;  // null: nothing bound, the capture goes on
    };
    // D-pad directions (targets 0 and 3 here) and D-pad buttons pair up exactly: Right takes 14
    // but refuses 13. Stick targets such as 16 accept either sign of an axis from 20000 up.
    // Triangle accepts a trigger but no stick. An axis label is SDL's axis name plus the sign, so
    // axis 1 at -20000 gives lefty-.
    const Case cases[] = {
        {"Cross refuses D-pad up", 6, pad_button(5, 11), nullptr},
        {"Cross takes A", 6, pad_button(5, 0), "a"},
        {"Up refuses A", 0, pad_button(5, 0), nullptr},
        {"Up takes D-pad up", 0, pad_button(5, 11), "dpup"},
        {"Right takes D-pad right", 3, pad_button(5, 14), "dpright"},
        {"Right refuses D-pad left", 3, pad_button(5, 13), nullptr},
        {"button up ignored", 6, pad_button(5, 0, false), nullptr},
        {"19999 ignored", 16, pad_axis(5, 1, 19999), nullptr},
        {"-19999 ignored", 16, pad_axis(5, 1, -19999), nullptr},
        {"20000 binds +", 16, pad_axis(5, 1, 20000), "lefty+"},
        {"-20000 binds -", 16, pad_axis(5, 1, -20000), "lefty-"},
        {"right stick", 23, pad_axis(5, 2, 32767), "rightx+"},
        {"Triangle refuses a stick", 4, pad_axis(5, 0, 30000), nullptr},
        {"Triangle takes a trigger", 4, pad_axis(5, 4, 30000), "lefttrigger+"},
        {"other pad ignored", 6, pad_button(6, 0), nullptr},
        {"joystick event ignored", 6, [] {
             // SDL reports a pad press as a raw joystick event as well as a controller event, and
             // the raw one must not bind.
             SDL_Event e{};
             e.type = SDL_JOYBUTTONDOWN;
             e.jbutton.which = 5;
             return e;
         }(), nullptr},
        {"keys ignored", 6, key(SDLK_k, SDL_SCANCODE_K), nullptr},
    };
    for (const Case& c : cases) {
        SetUp();
        gamepad_player(5);
        launcher_model_begin_pad_capture(model.get(), c.target);
        // A copy, because the label it is compared with lives in the model and may be rewritten by
        // the capture.
        const std::string before = pad_label(c.target);
        EXPECT_TRUE(route(c.ev)) << c.what;
        if (c.label) {
            EXPECT_STREQ(pad_label(c.target), c.label) << c.what;
            EXPECT_EQ(model->capture_active, 0) << c.what;
        } else {
            EXPECT_EQ(pad_label(c.target), before) << c.what;
            EXPECT_EQ(model->capture_active, 1) << c.what;
        }
        // The next row has to start without this row's saved mapping.
        std::filesystem::remove(pad);
    }
}

TEST_F(Capture, pad_capture_writes_the_pads_mapping_and_clears_with_backspace) {
    pads[0] = pad_info(0, kGuid);  // SDL's first pad is id 0: found by GUID
    pad_count = 1;
    gamepad_player(0);
    launcher_model_begin_pad_capture(model.get(), 6);
    // SDL button 2 is X, so Cross on the console pad is now played with X on this one.
    route(pad_button(0, 2));
    EXPECT_STREQ(pad_label(6), "x");
    const std::string file = slurp(pad);
    // Mappings are kept per pad GUID. The search for cross starts at this section, so a match in
    // an earlier section does not count.
    const size_t section = file.find(std::string("[mapping.") + kGuid + "]");
    ASSERT_NE(section, std::string::npos) << file;
    EXPECT_NE(file.find("cross", section), std::string::npos) << file;
    launcher_model_begin_pad_capture(model.get(), 6);
    // A key still reaches a pad capture when it is Backspace, which removes the X binding. Other
    // keys are ignored, as the rules table has it.
    route(key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE));
    EXPECT_EQ(model->capture_active, 0);
    EXPECT_STRNE(pad_label(6), "x");
}

TEST_F(Capture, a_ps1_player_without_a_pad_ignores_every_gamepad) {
    pads[0] = pad_info(5, kGuid);
    pad_count = 1;
    const std::string before = pad_label(6);
    // Source 2 is a gamepad, but with an empty GUID it names no pad. The connected pad must not be
    // taken as a substitute, whether it sends a button or a full trigger pull.
    for (int source : {0, 1, 2}) {
        model->settings.player_source[0] = source;
        model->settings.pad_guid[0][0] = 0;
        model->player_pad_index[0] = 0;
        // The capture from the previous pass is still open, and beginning again restarts it under
        // the new source.
        launcher_model_begin_pad_capture(model.get(), 6);
        route(pad_button(5, 0));
        route(pad_axis(5, 4, 32767));
        EXPECT_EQ(model->capture_active, 1) << source;
        EXPECT_EQ(pad_label(6), before);
    }
}

TEST_F(Capture, assist_capture_values_never_touch_player_bindings) {
    model->assist_offered = 1;
    model->assist_count = 3;
    model->assist_chord_index = 2;
    pads[0] = pad_info(9, kGuid);
    pad_count = 1;
    struct Case {
        const char* what;
        int action, pad;
        SDL_Event ev;
        int32_t value;  // -1: nothing stored, capture goes on
    };
    // Keys are stored as scancodes. A pad button is stored as its number plus 1 (3 gives 4), which
    // leaves 0 for cleared. The chord action stores 1000 plus a bit mask, so button 3 gives 1000 +
    // 8. The axis rows fit 100 + 2 * axis, plus 1 for the positive side: axis 2 up is 105, axis 5
    // down is 110.
    const Case cases[] = {
        {"key", 0, 0, key(SDLK_k, SDL_SCANCODE_K), SDL_SCANCODE_K},
        {"key backspace", 0, 0, key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE), 0},
        {"mouse ignored", 0, 0, mouse(1, true), -1},
        {"button", 1, 1, pad_button(9, 3), 4},
        {"chord action button", 2, 1, pad_button(9, 3), 1000 + 8},
        {"back ignored", 1, 1, pad_button(9, SDL_CONTROLLER_BUTTON_BACK), -1},
        {"any pad counts", 1, 1, pad_button(77, 1), 2},
        {"axis 19999", 1, 1, pad_axis(9, 2, 19999), -1},
        {"axis +", 1, 1, pad_axis(9, 2, 20000), 105},
        {"axis -", 1, 1, pad_axis(9, 5, -20000), 110},
        {"pad backspace", 1, 1, key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE), 0},
    };
    for (const Case& c : cases) {
        SetUp();
        // SetUp has just made a new model, so the assist settings go in again. Action 2 is the
        // chord action, as the table assumes.
        model->assist_offered = 1;
        model->assist_count = 3;
        model->assist_chord_index = 2;
        // -7 is a marker that no row stores. Finding it afterwards means the capture wrote
        // nothing.
        model->settings.assist_keys[c.action] = -7;
        model->settings.assist_pads[c.action] = -7;
        const std::string kb_before = slurp(kb), pad_before = slurp(pad);
        char labels[24][32];
        // Copies 24 labels of 32 bytes, so the model's row for a player must be at least that
        // large.
        std::memcpy(labels, model->key_labels[0], sizeof labels);
        launcher_model_begin_assist_capture(model.get(), c.action, c.pad);
        route(c.ev);
        // Looks in the list the capture was meant for, keys or pads.
        const int32_t got = (c.pad ? model->settings.assist_pads : model->settings.assist_keys)[c.action];
        EXPECT_EQ(got, c.value < 0 ? -7 : c.value) << c.what;
        EXPECT_EQ(model->capture_active != 0, c.value < 0) << c.what;
        EXPECT_EQ(slurp(kb), kb_before) << c.what;
        EXPECT_EQ(slurp(pad), pad_before) << c.what;
        EXPECT_EQ(std::memcmp(labels, model->key_labels[0], sizeof labels), 0) << c.what;
    }
}

TEST_F(Capture, assist_capture_without_assist_bindings_ends_without_a_write) {
    model->assist_offered = 0;
    model->assist_count = 2;
    gamepad_player(5);
    pads[0] = pad_info(5, kGuid);
    pad_count = 1;
    // Button 0 has the same number as assist action 0. If a capture fell through to the player's
    // own bindings, this is the slot it would change.
    const uint32_t cross = vui_psx_binds_get_slot(kb.c_str(), 0, 0, 0);
    model->settings.assist_keys[0] = model->settings.assist_pads[0] = -7;
    const std::string pad_label_before = pad_label(0);
    launcher_model_begin_assist_capture(model.get(), 0, 0);
    route(key(SDLK_k, SDL_SCANCODE_K));
    EXPECT_EQ(model->capture_active, 0);
    EXPECT_EQ(vui_psx_binds_get_slot(kb.c_str(), 0, 0, 0), cross);
    launcher_model_begin_assist_capture(model.get(), 0, 1);
    // SDL button 11 is D-pad up, which PS1 button 0 accepts. A leak into the player's pad mapping
    // would therefore show in the label.
    route(pad_button(5, 11));
    EXPECT_EQ(model->capture_active, 0);
    EXPECT_EQ(pad_label(0), pad_label_before);
    EXPECT_EQ(model->settings.assist_keys[0], -7);
    EXPECT_EQ(model->settings.assist_pads[0], -7);
}

// ---- on SDL virtual pads -----------------------------------------------------

class CapturePad : public Capture {
protected:
    // Skipping leaves the body out, but TearDown still runs, with no model made. It therefore must
    // not use the model.
    void SetUp() override {
        if (!input_test::sdl_gamepads_up()) GTEST_SKIP() << "SDL cannot start its joystick subsystems here";
        Capture::SetUp();
    }
    void TearDown() override {
        // Shuts the input layer down after each test, so the next one does not start with this
        // test's pad list.
        launcher_input_shutdown();
        Capture::TearDown();
    }
    // One launcher frame's pad work: refresh the list, route SDL's queue, run the checks.
    void frame() {
        // The list comes first so that events are matched against the pads present now. The
        // held-state checks come last, after the queue is empty, so they see the capture as the
        // events left it. The limit of 8 is the size of pads.
        pad_count = launcher_input_poll(pads, 8, 0);
        SDL_Event e;
        while (SDL_PollEvent(&e)) route(e);
        bind_capture_frame(model.get(), pads, pad_count);
    }
};

TEST_F(CapturePad, map_all_waits_for_the_pad_to_rest_between_buttons) {
    input_test::VirtualPad vp("Capture Test Pad", 0x7a01);
    ASSERT_TRUE(vp.ok()) << SDL_GetError();
    frame();
    ASSERT_EQ(pad_count, 1);
    gamepad_player(int32_t(pads[0].id), vp.guid().c_str());
    launcher_model_begin_map_all(model.get());
    ASSERT_EQ(model->capture_pad, 1);
    // The presses and labels below are written for this order, so a changed order stops the test
    // here.
    ASSERT_EQ(kPsxGamepadBindOrder[0], 0);  // Up, then Down
    ASSERT_EQ(kPsxGamepadBindOrder[1], 1);
    vp.button(11, true);
    frame();
    EXPECT_EQ(model->map_all_step, 1);
    EXPECT_EQ(model->map_all_wait_rest, 1);
    EXPECT_STREQ(pad_label(0), "dpup");
    // Up still held: Down binds nothing until the pad rests.
    vp.button(12, true);
    frame();
    EXPECT_EQ(model->map_all_step, 1);
    // Rest means nothing is held, so both buttons go up. That clears the wait but does not advance
    // the step; Down needs a new press.
    vp.button(11, false);
    vp.button(12, false);
    frame();
    EXPECT_EQ(model->map_all_wait_rest, 0);
    EXPECT_EQ(model->map_all_step, 1);
    vp.button(12, true);
    frame();
    EXPECT_EQ(model->map_all_step, 2);
    EXPECT_STREQ(pad_label(1), "dpdown");
}

TEST_F(CapturePad, a_held_dpad_direction_binds_without_an_event) {
    input_test::VirtualPad vp("Capture Test Pad", 0x7a02);
    ASSERT_TRUE(vp.ok()) << SDL_GetError();
    frame();
    gamepad_player(int32_t(pads[0].id), vp.guid().c_str());
    vp.button(12, true);  // D-pad down
    // Removes the press from the queue, leaving just the held state of the pad.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    launcher_model_begin_pad_capture(model.get(), 1);
    // Called directly instead of through frame(), so no event is routed and the direction can be
    // found just by looking at what is held.
    bind_capture_frame(model.get(), pads, pad_count);
    EXPECT_EQ(model->capture_active, 0);
    EXPECT_STREQ(pad_label(1), "dpdown");
}

TEST_F(CapturePad, assist_chord_is_the_held_mask_plus_1000) {
    input_test::VirtualPad vp("Capture Test Pad", 0x7a03);
    ASSERT_TRUE(vp.ok()) << SDL_GetError();
    frame();
    model->assist_offered = 1;
    model->assist_count = 2;
    // No action has index -1, so the mask stored below comes from holding Back with another
    // button, not from the chord action's own rule.
    model->assist_chord_index = -1;
    launcher_model_begin_assist_capture(model.get(), 1, 1);
    vp.button(SDL_CONTROLLER_BUTTON_BACK, true);  // Back alone is not taken
    frame();
    EXPECT_EQ(model->capture_active, 1);
    vp.button(SDL_CONTROLLER_BUTTON_START, true);
    frame();
    EXPECT_EQ(model->capture_active, 0);
    // Back is SDL button 4 and Start is 6, so the value is 1000 + 16 + 64 = 1080.
    EXPECT_EQ(model->settings.assist_pads[1],
              1000 + (1 << SDL_CONTROLLER_BUTTON_BACK) + (1 << SDL_CONTROLLER_BUTTON_START));
}

TEST_F(CapturePad, pad_navigation_waits_until_the_binding_press_is_released) {
    input_test::VirtualPad vp("Capture Test Pad", 0x7a06);
    ASSERT_TRUE(vp.ok()) << SDL_GetError();
    frame();
    gamepad_player(int32_t(pads[0].id), vp.guid().c_str());
    EXPECT_FALSE(bind_capture_blocks_pad_nav(model.get()));
    launcher_model_begin_pad_capture(model.get(), 6);
    EXPECT_TRUE(bind_capture_blocks_pad_nav(model.get()));
    vp.button(SDL_CONTROLLER_BUTTON_A, true);  // A would also activate the focused cell
    frame();
    EXPECT_EQ(model->capture_active, 0);
    EXPECT_TRUE(bind_capture_blocks_pad_nav(model.get()));
    // A second frame with no new input: the block depends on A being held, not on a fixed delay of
    // one frame.
    frame();
    EXPECT_TRUE(bind_capture_blocks_pad_nav(model.get()));
    vp.button(SDL_CONTROLLER_BUTTON_A, false);
    frame();
    EXPECT_FALSE(bind_capture_blocks_pad_nav(model.get()));
}

TEST_F(CapturePad, a_pad_taken_bound_unplugged_and_saved_for_play) {
    auto vp = std::make_unique<input_test::VirtualPad>("Capture Pad", 0x7a04);
    ASSERT_TRUE(vp->ok()) << SDL_GetError();
    frame();
    ASSERT_EQ(pad_count, 1);
    const std::string guid = vp->guid();
    // Player 1 takes the pad from the source list.
    SourceCandidate rows[kSourceCandidateMax];
    // One pad is connected, so one row is expected, and it must carry that pad's GUID.
    ASSERT_EQ(source_candidates(model.get(), 0, pads, pad_count, rows, kSourceCandidateMax), 1);
    EXPECT_EQ(rows[0].guid, guid);
    launcher_model_set_source(model.get(), 0, 2, rows[0].number, rows[0].name, rows[0].guid);
    frame();
    EXPECT_STREQ(model->player_pad_name[0], "Capture Pad");

    launcher_model_begin_pad_capture(model.get(), 6);
    // Press and release go in separate frames, so the capture sees the button down before it comes
    // up.
    vp->button(SDL_CONTROLLER_BUTTON_B, true);
    frame();
    vp->button(SDL_CONTROLLER_BUTTON_B, false);
    frame();
    EXPECT_EQ(model->capture_active, 0);
    EXPECT_STREQ(pad_label(6), "b");
    const std::string file = slurp(pad);
    const size_t section = file.find("[mapping." + guid + "]");
    ASSERT_NE(section, std::string::npos) << file;
    const size_t cross = file.find("cross", section);
    ASSERT_NE(cross, std::string::npos) << file;
    // Takes the text from cross to the end of its line and looks at the last character, so the
    // spacing around the equals sign does not matter.
    EXPECT_EQ(file.substr(cross, file.find('\n', cross) - cross).back(), 'b') << file;

    // Destroying the virtual pad unplugs it. The player's settings still name it, so the source
    // list keeps a row for it, marked as disconnected.
    vp.reset();
    frame();
    ASSERT_EQ(pad_count, 0);
    const int n = source_candidates(model.get(), 0, pads, pad_count, rows, kSourceCandidateMax);
    ASSERT_EQ(n, 1);
    char caption[96];
    source_caption(rows[0], caption, sizeof caption);
    EXPECT_STREQ(caption, "Capture Pad (disconnected)");
    // With the pad gone a capture for the player ignores every other pad.
    input_test::VirtualPad other("Other Pad", 0x7a05);
    ASSERT_TRUE(other.ok());
    frame();
    launcher_model_begin_pad_capture(model.get(), 5);
    other.button(SDL_CONTROLLER_BUTTON_A, true);
    frame();
    EXPECT_EQ(model->capture_active, 1);
    // Closes the capture that is still waiting, so the launch step starts with none open.
    launcher_model_cancel_capture(model.get());

    // Play keeps the player on the pad and saves its profile.
    std::filesystem::remove(pad);
    launcher_binds_prepare_psx_launch(model.get(), pads, pad_count);
    const std::string saved = slurp(pad);
    EXPECT_NE(saved.find(guid), std::string::npos) << saved;
    EXPECT_NE(saved.find("Capture Pad"), std::string::npos) << saved;
    EXPECT_STREQ(model->settings.pad_guid[0], guid.c_str());
}

}  // namespace
