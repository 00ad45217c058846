// The player, input, hotkey and identity panels, the pad rename popup and
// the Assist Tools page: layout decisions as tables, headless frames over a
// real model (captures started from the hotkey panel, renames that reach
// input.ini cleaned), and window goldens through the SDL and OpenGL 3 back
// ends.
#include "launcher/screens/assist_tools.h"
#include "launcher/screens/player_panels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/binds/psx_binds.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_carts.h"
#include "launcher/launcher_model_controls.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/panels.h"
#include "launcher/screens/toolkit.h"
#include "platform/env.h"
#include "platform/sdl/psx_sdl.h"
#include "support/e2e_harness.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

// The one pad GUID these tests use. give_pad and the popup golden store it in the model, and the
// rename tests ask the binds layer about the same string, so the two sides must stay equal.
const char kGuid[] = "030000005e0400008e02000010010000";

// A file that cannot be opened gives an empty string, not an error. A check that some text is
// absent therefore also passes on a missing file, so pair it with a check that finds text in the
// same file.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Builds a model as a host naming "PLAYSTATION" would get it; the other fields of gi stay zero and
// the remaining pointers are null, so a test sets whatever else it needs on the result. gi ends
// with this call, while the model lives on the heap under the caller's ownership.
std::unique_ptr<LauncherModel> psx_model(int players = 4) {
    auto m = std::make_unique<LauncherModel>();
    VantoLauncherCGameInfo gi{};
    gi.system_name = "PLAYSTATION";
    gi.player_count = players;
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    return m;
}

// ---------------------------------------------------------------- tables ----

TEST(LauncherPlayerPanelsLayout, hotkey_columns_are_one_per_280_pixels_up_to_three) {
    // The widths stand on both sides of each step: 560 / 280 is 2, 839 / 280 is 2.99 and still
    // gives 2, and 840 / 280 is 3. At 1400 the quotient is 5 but the cap holds it at 3, and zero
    // or negative widths are raised to 1.
    struct Case {
        float avail;
        int cols;
    } const cases[] = {{0, 1},   {-20, 1}, {279, 1}, {559, 1},  {559.9f, 1},
                       {560, 2}, {839, 2}, {840, 3}, {1400, 3}, {5000, 3}};
    for (const Case& c : cases) EXPECT_EQ(hotkey_columns(c.avail), c.cols) << c.avail;
}

TEST(LauncherPlayerPanelsLayout, tabs_share_the_width_and_never_pass_120) {
    // The expected widths fit a 4 pixel gap between tabs, with the rest split evenly and then
    // capped. For 200 and 2 tabs that is (200 - 4) / 2 = 98, and for 500 and 8 tabs (500 - 28) / 8
    // = 59. For 1000 and 8 tabs it comes to 121.5, so the cap gives 120.
    struct Case {
        float avail;
        int count;
        float width;
    } const cases[] = {
        {600, 2, 120}, {200, 2, 98}, {600, 4, 120}, {400, 4, 97}, {1000, 8, 120}, {500, 8, 59}, {100, 1, 100},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(player_tab_width(c.avail, c.count), c.width) << c.count;
    // A selected tab past the players falls back to player 1.
    EXPECT_EQ(player_tab_clamp(3, 4), 3);
    // Tab indices count from zero. Index 3 with two players goes to 0, not to the nearest tab 1,
    // and a negative index ends there too.
    EXPECT_EQ(player_tab_clamp(3, 2), 0);
    EXPECT_EQ(player_tab_clamp(-1, 2), 0);
    // The card shares the width with a pak card only from 600 + gap.
    EXPECT_FLOAT_EQ(player_card_width(611, 12, true), 611);
    // At 612 the gap of 12 is taken off and the rest halved: (612 - 12) / 2 = 300. One pixel less
    // keeps the full width, as does a false last argument at any of the widths tried here.
    EXPECT_FLOAT_EQ(player_card_width(612, 12, true), 300);
    EXPECT_FLOAT_EQ(player_card_width(900, 12, false), 900);
}

TEST(LauncherPlayerPanelsLayout, the_playstation_profile_lists_the_hotkeys_of_its_mask) {
    auto m = psx_model();
    // The set bits of 0xEC391 are 0, 4, 7, 8, 9, 14, 15, 17, 18 and 19, which are the ten names of
    // the first case in order. A change of the profile's mask stops the test here, before the name
    // lists fail in a less obvious way.
    ASSERT_EQ(m->profile->hotkey_mask, 0xEC391u);
    struct Case {
        bool open_launcher, solar;
        std::vector<std::string> names;
    } const cases[] = {
        {false,
         false,
         {"Fullscreen", "Fast-forward", "Volume up", "Volume down", "FPS readout", "Rewind",
          "Save states menu", "Fast-forward toggle", "Scanlines", "Capture mark"}},
        {true,
         false,
         {"Fullscreen", "Fast-forward", "Volume up", "Volume down", "FPS readout", "Rewind",
          "Save states menu", "Open launcher", "Fast-forward toggle", "Scanlines", "Capture mark"}},
        {false,
         true,
         {"Fullscreen", "Fast-forward", "Volume up", "Volume down", "FPS readout", "Solar level up",
          "Solar level down", "Resume live solar", "Rewind", "Save states menu", "Fast-forward toggle",
          "Scanlines", "Capture mark"}},
    };
    // One model serves all the cases, so both flags are written on each pass. The offered hotkeys
    // slot in by bit position: "Open launcher" is bit 16, between "Save states menu" at 15 and
    // "Fast-forward toggle" at 17, and the solar ones fall between bits 9 and 14.
    for (const Case& c : cases) {
        m->open_launcher_offered = c.open_launcher;
        m->solar_offered = c.solar;
        std::vector<std::string> got;
        const uint32_t mask = hotkey_shown_mask(m.get());
        for (int i = 0; i < kLauncherHotkeyCount; ++i)
            if (mask & (1u << i)) got.push_back(launcher_hotkey_name(i));
        EXPECT_EQ(got, c.names) << c.open_launcher << c.solar;
    }
    // A model that never went through launcher_model_init still gets a usable list: 0x7FF is bits
    // 0 to 10, the first eleven hotkeys.
    LauncherModel bare{};
    EXPECT_EQ(hotkey_shown_mask(&bare), 0x7FFu);
}

TEST(LauncherPlayerPanelsLayout, hotkey_buttons_read_the_capture_the_label_or_unbound) {
    auto m = psx_model();
    std::snprintf(m->hotkey_labels[4], 32, "%s", "Tab");
    m->hotkey_labels[7][0] = 0;
    EXPECT_STREQ(hotkey_button_text(m.get(), 4), "Tab");
    EXPECT_STREQ(hotkey_button_text(m.get(), 7), "(unbound)");
    // Hotkey 4 has the label "Tab" at this point, so this shows that a running capture wins over a
    // stored label.
    launcher_model_begin_hk_capture(m.get(), 4);
    EXPECT_STREQ(hotkey_button_text(m.get(), 4), "[ press... ]");
    // The default binding of hotkey 0 is not fixed by this test, so the expected text is worked
    // out from the model. What matters is that a capture on hotkey 4 leaves the other buttons'
    // texts alone.
    EXPECT_STREQ(hotkey_button_text(m.get(), 0), m->hotkey_labels[0][0] ? m->hotkey_labels[0] : "(unbound)");
    // kLauncherHotkeyCount is one past the last index; it must read as unbound and not as whatever
    // lies behind the label array.
    EXPECT_STREQ(hotkey_button_text(m.get(), kLauncherHotkeyCount), "(unbound)");
}

TEST(LauncherPlayerPanelsLayout, pad_art_and_pad_types_follow_the_source_and_the_profile) {
    auto m = psx_model();
    const SystemProfile* ps = m->profile;
    ASSERT_NE(ps->pad_image_analog, nullptr);
    // The profile is copied before it is changed, because the model only points at it and other
    // models may share it. bare loses its analog picture, and listed gains its own table of pad
    // types.
    SystemProfile bare = *ps;
    bare.pad_image_analog = nullptr;
    // listed keeps a pointer to this array, so the array has to outlive every use of listed below.
    const LauncherPadMode listed_modes[] = {{1, "Analog", 24}, {2, "Digital", 12}, {5, "Mouse", 4}};
    SystemProfile listed = *ps;
    listed.pad_modes = listed_modes;
    listed.pad_mode_count = 3;
    // Source 1 is the keyboard and 2 a gamepad. A null profile or one without an analog picture
    // gives generic art whatever the mode. With the default types a keyboard is drawn digital even
    // in mode 1, but a profile that lists its own types lets mode 1 show the analog pad for a
    // keyboard as well.
    struct Case {
        const SystemProfile* profile;
        int source, mode;
        PadArt art;
    } const cases[] = {
        {nullptr, 2, 1, PadArt::generic}, {&bare, 2, 2, PadArt::generic},   {ps, 1, 1, PadArt::digital},
        {ps, 2, 1, PadArt::analog},       {ps, 2, 2, PadArt::digital},      {ps, 0, 1, PadArt::analog},
        {&listed, 1, 1, PadArt::analog},  {&listed, 1, 2, PadArt::digital},
    };
    for (const Case& c : cases)
        EXPECT_EQ(player_pad_art(c.profile, c.source, c.mode), c.art) << c.source << c.mode;

    // The function fills this array and returns how many entries it wrote, so only that many may
    // be read. Without a table in the profile there are two built-in entries; with one, the
    // profile's own labels are used, here three.
    PadModeButton modes[8];
    ASSERT_EQ(player_pad_modes(ps, modes), 2);
    EXPECT_EQ(modes[0].value, 1);
    EXPECT_STREQ(modes[0].label, "Analog");
    EXPECT_EQ(modes[1].value, 2);
    EXPECT_STREQ(modes[1].label, "D-Pad");
    ASSERT_EQ(player_pad_modes(&listed, modes), 3);
    EXPECT_STREQ(modes[2].label, "Mouse");
    // A keyboard player with the default types cannot choose "Analog".
    EXPECT_TRUE(player_pad_mode_disabled(ps, 1, 1));
    EXPECT_FALSE(player_pad_mode_disabled(ps, 1, 2));
    EXPECT_FALSE(player_pad_mode_disabled(ps, 2, 1));
    // The keyboard limit belongs to the default types. Once the profile lists its own, the same
    // source and mode are allowed.
    EXPECT_FALSE(player_pad_mode_disabled(&listed, 1, 1));
    // The buttons share the width less a 4 pixel gap between neighbours: (300 - 4) / 2 = 148, and
    // (300 - 8) / 3 = 97.33.
    EXPECT_FLOAT_EQ(player_pad_mode_width(300, 2), 148);
    EXPECT_FLOAT_EQ(player_pad_mode_width(300, 3), 97.333336f);
}

// A netplay table that answers from fixed data.
struct FakeNet {
    // take is what take_launch returns, while requested and slot are what it writes into the
    // handoff record. refreshed counts the calls of room_refresh, so a test can tell whether the
    // room was asked again.
    int take = 0, requested = 0, slot = 0;
    std::vector<VantoLauncherCRoomMember> members;
    const char* default_name = "";
    int refreshed = 0;
};
// The callbacks are plain C function pointers, and a lambda that captures cannot convert to one.
// They reach the test's data through this global, which must be set before the table is used.
FakeNet* g_net = nullptr;

TEST(LauncherPlayerPanelsLayout, the_netplay_seat_comes_from_the_launch_record_or_the_room) {
    auto m = psx_model();
    EXPECT_EQ(player_netplay_seat(m.get()), 1);  // this host passes no table
    VantoLauncherCNetplayCallbacks np{};
    FakeNet net;
    g_net = &net;
    int user = 0;
    // The table needs a user pointer that is not null to count as present, which the last seat
    // check of this test relies on. The callbacks ignore its value, so the address of a local will
    // do.
    np.user = &user;
    np.room_refresh = [](void*) -> int32_t { return ++g_net->refreshed; };
    np.default_player_name = [](void*) -> const char* { return g_net->default_name; };
    np.room_member_count = [](void*) -> int32_t { return int32_t(g_net->members.size()); };
    np.room_member_get = [](void*, int32_t i, VantoLauncherCRoomMember* out) -> int32_t {
        *out = g_net->members[size_t(i)];
        return 1;
    };
    m->netplay = &np;

    std::snprintf(m->settings.netplay_name, sizeof m->settings.netplay_name, "%s", "ana");
    // Each member is a slot and a name. Slots count from zero and seats from one, so "ana" in slot
    // 3 sits in seat 4.
    net.members = {{-1, "bo"}, {3, "ana"}};
    EXPECT_EQ(player_netplay_seat(m.get()), 4);
    // A slot of -1 means no seat was given, so the position in the list is used: "ana" is at index
    // 1 and gets seat 2.
    net.members = {{-1, "bo"}, {-1, "ana"}};
    EXPECT_EQ(player_netplay_seat(m.get()), 2);  // no seat: the index
    net.members = {{0, "bo"}};
    EXPECT_EQ(player_netplay_seat(m.get()), 1);
    // The counter runs over all the calls so far, so a value of 1 also shows that the two lookups
    // which found the name did not refresh the room.
    EXPECT_EQ(net.refreshed, 1);  // not found: the room is asked again
    // With no name in the settings the lookup uses default_player_name, here "bo". That member has
    // slot 2, hence seat 3, though its index in the list is 1.
    m->settings.netplay_name[0] = 0;
    net.default_name = "bo";
    net.members = {{5, "ana"}, {2, "bo"}};
    EXPECT_EQ(player_netplay_seat(m.get()), 3);

    // m->netplay points at np, so a callback added here takes effect without handing the table
    // over again. Until now take_launch was null, and the seat came from the room alone.
    np.take_launch = [](void*, VantoLauncherCNetplayHandoff* out) -> int32_t {
        out->requested = g_net->requested;
        out->slot = g_net->slot;
        return g_net->take;
    };
    net.take = 1;
    net.requested = 1;
    net.slot = 2;
    EXPECT_EQ(player_netplay_seat(m.get()), 3);
    // The room would still answer seat 3 for "bo", so a result of 1 shows that a launch record
    // which was taken decides alone, even when its slot is negative.
    net.slot = -1;
    EXPECT_EQ(player_netplay_seat(m.get()), 1);
    // Without a user pointer the table is not used at all: the record would give seat 5 and the
    // room seat 3, yet the answer is 1.
    np.user = nullptr;
    net.slot = 4;
    EXPECT_EQ(player_netplay_seat(m.get()), 1);
    // np and net are locals destroyed before m, so both pointers to them are cleared while their
    // targets still exist.
    m->netplay = nullptr;
    g_net = nullptr;
}

TEST(LauncherPlayerPanelsLayout, assist_texts_prefix_single_playstation_buttons_with_select) {
    auto m = psx_model();
    m->assist_count = 3;
    m->assist_offered = 1;
    // A single button is stored as its index plus one, which leaves 0 free to mean unbound.
    m->settings.assist_pads[0] = 9;     // button 8
    m->settings.assist_pads[1] = 1003;  // chord of buttons 0 and 1
    m->settings.assist_pads[2] = 0;
    m->settings.assist_keys[0] = SDL_SCANCODE_F2;
    m->settings.assist_keys[1] = 0;
    char text[128];
    assist_tools_pad_text(m.get(), 0, text, sizeof text);
    // rfind with position 0 can match only at the start, so this is a test for the prefix. The
    // next check makes sure a button name follows it.
    EXPECT_EQ(std::string(text).rfind("select + ", 0), 0u) << text;
    EXPECT_GT(std::strlen(text), std::strlen("select + "));
    assist_tools_pad_text(m.get(), 1, text, sizeof text);
    EXPECT_EQ(std::string(text).find("select"), std::string::npos) << text;
    EXPECT_NE(std::string(text).find(" + "), std::string::npos) << text;
    assist_tools_pad_text(m.get(), 2, text, sizeof text);
    EXPECT_STREQ(text, "(unbound)");
    assist_tools_key_text(m.get(), 0, text, sizeof text);
    EXPECT_STREQ(text, "F2");
    assist_tools_key_text(m.get(), 1, text, sizeof text);
    EXPECT_STREQ(text, "(unbound)");
    // The last argument chooses the half of the row that listens: 1 for the pad button, 0 for the
    // key. The second call further down moves the capture to the key without a cancel in between.
    launcher_model_begin_assist_capture(m.get(), 1, 1);
    assist_tools_pad_text(m.get(), 1, text, sizeof text);
    EXPECT_STREQ(text, "[ press a button... ]");
    assist_tools_key_text(m.get(), 1, text, sizeof text);
    EXPECT_STREQ(text, "(unbound)");  // the key is not the one listening
    launcher_model_begin_assist_capture(m.get(), 1, 0);
    assist_tools_key_text(m.get(), 1, text, sizeof text);
    EXPECT_STREQ(text, "[ press a key... ]");

    EXPECT_EQ(std::string(assist_tools_note(m.get())).rfind("This optional host mode", 0), 0u);
    m->assist_page_text = "Host text";
    EXPECT_STREQ(assist_tools_note(m.get()), "Host text");
    // Equal limits leave nothing to choose, so the speed setting is hidden; it appears once the
    // maximum is above the minimum.
    m->fast_forward_speed_min = m->fast_forward_speed_max = 4;
    EXPECT_FALSE(assist_tools_speed_shown(m.get()));
    m->fast_forward_speed_max = 8;
    EXPECT_TRUE(assist_tools_speed_shown(m.get()));
    // The reason depends on the source. Player 1 set to a gamepad, with none connected in this
    // model, is told so, while a keyboard player is told to change the input source.
    m->settings.player_source[0] = 2;
    EXPECT_STREQ(assist_tools_hidden_text(m.get()),
                 "Controller shortcuts hidden: Player 1's gamepad is not connected.");
    m->settings.player_source[0] = 1;
    EXPECT_STREQ(assist_tools_hidden_text(m.get()),
                 "Controller shortcuts hidden: set Player 1's input source to a gamepad.");
}

// ------------------------------------------------------- headless frames ----

class PlayerPanelFrame : public ::testing::Test {
protected:
    // The binds, the rename popup and the selected tab live outside the model, so they would carry
    // over from one test to the next. They are reset here and again in TearDown. No platform or
    // render back end is attached, so the test itself supplies the display size, the frame time
    // and the Enter key that ImGui expects from one.
    void SetUp() override {
        vui_psx_binds_reset_for_tests();
        vui_pad_binds_reset_for_tests();
        player_rename_reset_for_tests();
        player_panel_select_tab(0);
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // A null name stops ImGui from loading window positions from imgui.ini or writing them
        // there, which would make layouts depend on earlier runs.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1200, 800);
        io.DeltaTime = 1.0f / 60.0f;
        io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
        theme_ = launcher_theme_for_system("psx");
        launcher_ui::g_th = &theme_;
        testing::internal::CaptureStderr();
        launcher_ui::apply_scale(theme_, 1.0f, nullptr, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
        m = psx_model();
        // Neither file exists yet, so each test starts from the default bindings. Later saves land
        // in this temporary folder, including input.ini, which is not named here but is written
        // beside these two.
        launcher_binds_load(m.get(), (dir_ / "config.ini").string().c_str(),
                            (dir_ / "keybinds.ini").string().c_str());
    }
    void TearDown() override {
        // The popup and tab state is cleared while the context still exists. m and dir_ are
        // destroyed after this, with the fixture, and m goes first, so the folder outlives the
        // model that saves into it.
        player_rename_reset_for_tests();
        player_panel_select_tab(0);
        launcher_ui::g_th = nullptr;
        ImGui::DestroyContext(ctx_);
        vui_psx_binds_reset_for_tests();
        vui_pad_binds_reset_for_tests();
    }
    // One frame of `body` in a `w`-wide page window; returns the texts drawn.
    std::string frame(float w, const std::function<void()>& body) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(w, 800));
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        // From here ImGui also writes the text it draws into its log buffer, which is how tests
        // read what a panel shows. LogFinish empties that buffer, so the text is copied out before
        // it.
        ImGui::LogToBuffer();
        body();
        const std::string log = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        // A panel that pushes a style colour or variable without popping it would restyle whatever
        // is drawn next; a stack that is not empty here reports it in any test that draws a frame.
        EXPECT_EQ(GImGui->ColorStack.Size, 0);
        EXPECT_EQ(GImGui->StyleVarStack.Size, 0);
        ImGui::Render();
        return log;
    }
    // Active is true only for windows drawn in the latest frame, so this tells open from closed.
    // ImGui names a child window "parent/child_" followed by its id in hex, so part may match a
    // parent or a child; a pattern such as "/pc_" picks out the child named pc. The first match is
    // returned.
    static ImGuiWindow* window_named(const char* part) {
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->Active && std::strstr(w->Name, part)) return w;
        return nullptr;
    }
    // Moves the pointer over the window and clicks each item it hovers, once
    // each, until `done` holds; `undo` runs after a click that did not do it.
    bool click_until(
        const char* window_part, const std::function<void()>& draw, const std::function<bool()>& done,
        const std::function<void()>& undo = [] {}) {
        // The window must have been drawn in the latest frame, which is why callers draw before
        // they call this. Its place and size are read once and not followed if it moves during the
        // scan.
        ImGuiWindow* w = window_named(window_part);
        if (!w) return false;
        const ImVec2 pos = w->Pos, size = w->Size;
        ImGuiIO& io = ImGui::GetIO();
        std::vector<ImGuiID> tried;
        bool ok = false;
        // The pointer moves 12 pixels across and 4 down at a time, so an item smaller than that
        // could be missed. done is tested only after a click: if it already holds at the start,
        // the first new item clicked ends the scan with true.
        for (float y = pos.y + 2; y < pos.y + size.y && !ok; y += 4)
            for (float x = pos.x + 2; x < pos.x + size.x && !ok; x += 12) {
                io.MousePos = ImVec2(x, y);
                draw();
                const ImGuiID id = GImGui->HoveredId;
                // HoveredId is the item under the pointer in the frame just drawn, or 0 over empty
                // space. An id that was tried is skipped, since a wide button is met at many
                // points and would be clicked again and again.
                if (!id || std::find(tried.begin(), tried.end(), id) != tried.end()) continue;
                tried.push_back(id);
                // An ImGui button fires when the mouse is let go over the item it was pressed on,
                // so the press and the release each need a frame of their own before done is
                // asked.
                io.MouseDown[0] = true;
                draw();
                io.MouseDown[0] = false;
                draw();
                ok = done();
                if (!ok) undo();
            }
        // The pointer is parked far outside and one more frame drawn, so that no hover effect or
        // tooltip shows up in the frames the caller checks next.
        io.MousePos = ImVec2(-1000, -1000);
        draw();
        return ok;
    }
    // The hotkey table drawn in the last frame.
    static ImGuiTable* hotkey_table() {
        // ImGui keeps tables from earlier frames in its pool, so a table counts only if it was
        // active in the current frame. Without that test an old one could be returned with an old
        // column count.
        for (int i = 0; i < GImGui->Tables.GetMapSize(); ++i) {
            ImGuiTable* t = GImGui->Tables.TryGetMapData(i);
            if (t && t->OuterWindow && std::strstr(t->OuterWindow->Name, "hotkeys") &&
                t->LastFrameActive == GImGui->FrameCount)
                return t;
        }
        return nullptr;
    }

    karvo_test::TempDir dir_;
    ImGuiContext* ctx_ = nullptr;
    LauncherTheme theme_{};
    std::unique_ptr<LauncherModel> m;
};

TEST_F(PlayerPanelFrame, the_hotkey_table_has_one_two_or_three_columns_at_559_560_and_840) {
    // The page and the panel both pad their content on each side.
    const float pad = ImGui::GetStyle().WindowPadding.x * 4.0f;
    struct Case {
        float avail;
        int cols;
    } const cases[] = {{559, 1}, {560, 2}, {839, 2}, {840, 3}};
    for (const Case& c : cases) {
        std::string log;
        // ImGui sizes some windows and tables from what they held in the frame before, so the
        // first frame lets the layout settle and the second one is checked.
        for (int i = 0; i < 2; ++i) log = frame(c.avail + pad, [&] { panel_hotkeys_draw(m.get(), &theme_); });
        const ImGuiTable* t = hotkey_table();
        ASSERT_NE(t, nullptr) << c.avail;
        EXPECT_EQ(t->ColumnsCount, c.cols) << c.avail;
        for (const char* name : {"Fullscreen", "Fast-forward toggle", "Save states menu", "FPS readout"})
            EXPECT_NE(log.find(name), std::string::npos) << name;
        EXPECT_EQ(log.find("Reset"), std::string::npos) << log;
        EXPECT_EQ(log.find("Open launcher"), std::string::npos);
    }
}

TEST_F(PlayerPanelFrame, a_hotkey_button_starts_its_capture_and_shows_the_bound_keys_next_frame) {
    const auto draw = [&] { frame(700, [&] { panel_hotkeys_draw(m.get(), &theme_); }); };
    draw();
    draw();
    // Save states menu is hotkey 15; other buttons start their own capture.
    std::vector<int> started;
    // Every other button that starts a capture is noted and its capture cancelled, so that one
    // never blocks or hides the next. The wanted one is left running for the checks below.
    ASSERT_TRUE(click_until(
        "hotkeys", draw, [&] { return m->hk_capture_active && m->hk_capture_index == 15; },
        [&] {
            if (m->hk_capture_active) started.push_back(m->hk_capture_index);
            launcher_model_cancel_hk_capture(m.get());
        }));
    // A button must start the capture of a hotkey that is on show; a mix-up between table cell and
    // hotkey index could give a number outside the mask.
    for (int i : started) EXPECT_TRUE(hotkey_shown_mask(m.get()) & (1u << i)) << i;
    EXPECT_TRUE(m->hk_capture_active);
    EXPECT_EQ(m->hk_capture_index, 15);
    const std::string during = frame(700, [&] { panel_hotkeys_draw(m.get(), &theme_); });
    EXPECT_NE(during.find("[ press... ]"), std::string::npos);

    // The window's loop completes the capture.
    launcher_binds_set_hotkey(m.get(), 15, SDLK_F5, KMOD_LCTRL | KMOD_LSHIFT);
    // Setting the hotkey does not end the capture by itself here. While it runs, the button would
    // go on showing "[ press... ]" in place of the new keys.
    launcher_model_cancel_hk_capture(m.get());
    const std::string after = frame(700, [&] { panel_hotkeys_draw(m.get(), &theme_); });
    EXPECT_NE(after.find("Ctrl+Shift+F5"), std::string::npos) << after;
    EXPECT_EQ(after.find("[ press... ]"), std::string::npos);
    // No save is called in this test, so the binding must have been written to disk by
    // launcher_binds_set_hotkey itself.
    EXPECT_NE(slurp(dir_ / "config.ini").find("SaveStateMenu"), std::string::npos);
}

// A gamepad player 1 with a GUID and a pad name.
void give_pad(LauncherModel* m, int p, const char* name) {
    // Renaming needs both a gamepad source and a GUID: player_rename_allowed refuses a keyboard
    // player, and also a gamepad player whose GUID is empty.
    m->settings.player_source[p] = 2;
    std::snprintf(m->settings.pad_guid[p], sizeof m->settings.pad_guid[p], "%s", kGuid);
    std::snprintf(m->player_pad_name[p], sizeof m->player_pad_name[p], "%s", name);
}

TEST_F(PlayerPanelFrame, the_rename_popup_stores_the_name_without_control_bytes) {
    give_pad(m.get(), 0, "Xbox Controller");
    ASSERT_TRUE(player_rename_allowed(m.get(), 0));
    player_rename_open(m.get(), 0);
    EXPECT_STREQ(player_rename_buffer(), "Xbox Controller");
    const auto draw = [&] { frame(900, [&] { draw_player_rename_popup(m.get(), &theme_); }); };
    draw();
    draw();
    ASSERT_NE(window_named("Rename Gamepad"), nullptr);
    // A name that would open a section of its own if written raw.
    const char* raw = "Mine\r\n[mapping]\nup = b0";
    std::snprintf(player_rename_buffer(), 64, "%s", raw);
    ImGui::ClearActiveID();  // the field gives up its own copy of the text
    // Cancel closes without renaming; the popup opens again after it.
    ASSERT_TRUE(click_until(
        "Rename Gamepad", draw, [&] { return std::strcmp(m->player_pad_name[0], "Xbox Controller") != 0; },
        [&] {
            // Opening the popup loads the player's current pad name into the buffer, as checked
            // above, so the test text has to be written again after each reopening, or the scan
            // would save the old name.
            if (!player_rename_is_open()) player_rename_open(m.get(), 0);
            std::snprintf(player_rename_buffer(), 64, "%s", raw);
            ImGui::ClearActiveID();
        }));
    EXPECT_FALSE(player_rename_is_open());
    // The carriage return and both line feeds are dropped, while the spaces, brackets and equals
    // sign stay. The name remains one line, so it cannot start a section or a key of its own in
    // input.ini.
    EXPECT_STREQ(m->player_pad_name[0], "Mine[mapping]up = b0");
    const std::string ini = slurp(dir_ / "input.ini");
    EXPECT_NE(ini.find("Mine[mapping]up = b0"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("\nup = b0"), std::string::npos) << ini;
    EXPECT_EQ(ini.find('\r'), std::string::npos);
    EXPECT_EQ(launcher_binds_psx_name_is_custom(kGuid), 1);
    // A window counts as gone only once a frame has been drawn without it, hence this extra frame.
    draw();
    EXPECT_EQ(window_named("Rename Gamepad"), nullptr);
}

TEST_F(PlayerPanelFrame, the_rename_popup_needs_a_name_and_cancel_keeps_the_old_one) {
    give_pad(m.get(), 1, "Pad B");
    player_rename_open(m.get(), 1);
    // Opening put "Pad B" into the buffer, so the name is emptied afterwards, not before.
    player_rename_buffer()[0] = 0;
    const auto draw = [&] { frame(900, [&] { draw_player_rename_popup(m.get(), &theme_); }); };
    draw();
    draw();
    ASSERT_NE(window_named("Rename Gamepad"), nullptr);
    // With the field empty only Cancel closes it.
    std::vector<std::string> logs;
    const auto draw_logged = [&] {
        logs.push_back(frame(900, [&] { draw_player_rename_popup(m.get(), &theme_); }));
    };
    // No undo step is needed: the scan simply goes on past the items that leave the popup open and
    // stops at the first one that closes it.
    ASSERT_TRUE(click_until("Rename Gamepad", draw_logged, [&] { return !player_rename_is_open(); }));
    EXPECT_STREQ(m->player_pad_name[1], "Pad B");
    EXPECT_FALSE(fs::exists(dir_ / "input.ini") &&
                 slurp(dir_ / "input.ini").find("Pad B") != std::string::npos &&
                 launcher_binds_psx_name_is_custom(kGuid));
    EXPECT_EQ(launcher_binds_psx_name_is_custom(kGuid), 0);
    // A keyboard player has no pad to rename.
    m->settings.player_source[2] = 1;
    EXPECT_FALSE(player_rename_allowed(m.get(), 2));
    m->settings.player_source[1] = 2;
    // The source is a gamepad again here, so the refusal comes from the empty GUID alone.
    m->settings.pad_guid[1][0] = 0;
    EXPECT_FALSE(player_rename_allowed(m.get(), 1));
}

TEST_F(PlayerPanelFrame, a_rename_that_cannot_be_written_keeps_the_popup_with_a_warning) {
    give_pad(m.get(), 0, "Pad A");
    const fs::path folder = dir_ / "gone";
    // The folder has to exist while the binds are loaded and be gone when the name is saved, so it
    // is made here and removed after the load. SetUp had already loaded from dir_, hence the reset
    // in between.
    fs::create_directories(folder);
    vui_pad_binds_reset_for_tests();
    launcher_binds_load(m.get(), (folder / "config.ini").c_str(), (folder / "keybinds.ini").c_str());
    fs::remove_all(folder);  // the pad file's folder is gone: the write fails
    player_rename_open(m.get(), 0);
    std::snprintf(player_rename_buffer(), 64, "%s", "Renamed");
    const auto draw = [&] { return frame(900, [&] { draw_player_rename_popup(m.get(), &theme_); }); };
    draw();
    draw();
    // The capture starts before the clicks, since the failed write prints its message during one
    // of them. It is read back before the checks so that a failure can show the text.
    testing::internal::CaptureStderr();
    const bool warned = click_until(
        "Rename Gamepad", [&] { draw(); }, [&] { return !player_rename_warning().empty(); },
        [&] {
            if (player_rename_is_open()) return;
            player_rename_open(m.get(), 0);  // Cancel was hit
            std::snprintf(player_rename_buffer(), 64, "%s", "Renamed");
        });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(warned) << err;
    EXPECT_TRUE(player_rename_is_open());
    // The warning and the line on stderr both name input.ini with its full path, though the test
    // passed only the paths of the other two files: the pad file is looked for beside them.
    EXPECT_EQ(player_rename_warning(), "The name could not be saved to " + (folder / "input.ini").string());
    EXPECT_NE(err.find("[launcher] cannot write " + (folder / "input.ini").string()), std::string::npos)
        << err;
}

TEST_F(PlayerPanelFrame, the_controller_panel_falls_back_to_player_one_when_players_go) {
    m->settings.multitap = 1;
    ASSERT_EQ(player_panel_count(m.get()), 4);
    // Player 4 gets the keyboard and the others no source. The card's text then tells which player
    // is shown: "connected" for player 4, "not assigned" for player 1.
    for (int p = 0; p < 4; ++p) m->settings.player_source[p] = p == 3 ? 1 : 0;
    const auto draw = [&] { return frame(700, [&] { panel_controller_draw(m.get(), &theme_); }); };
    std::string log = draw();
    for (const char* tab : {"PLAYER 1", "PLAYER 2", "PLAYER 3", "PLAYER 4"})
        EXPECT_NE(log.find(tab), std::string::npos) << tab;
    ASSERT_TRUE(click_until(
        "page", [&] { log = draw(); }, [&] { return player_panel_selected_tab() == 3; }));
    // The click changes the selected tab, and the frame after it shows that player's card, so one
    // more is drawn before looking for the window.
    draw();
    EXPECT_NE(window_named("player3"), nullptr);
    EXPECT_NE(draw().find("connected"), std::string::npos);

    m->settings.multitap = 0;  // two players now
    log = draw();
    // Index 3 is past the two players left, and drawing the panel must correct the stored
    // selection, not just show another card. Otherwise turning the multitap on again would jump
    // back to player 4.
    EXPECT_EQ(player_panel_selected_tab(), 0);
    EXPECT_NE(window_named("player0"), nullptr);
    EXPECT_EQ(window_named("player3"), nullptr);
    EXPECT_NE(log.find("not assigned"), std::string::npos);
    EXPECT_EQ(log.find("PLAYER 3"), std::string::npos);

    // One player: no tabs at all, only the card's title.
    auto one = psx_model(1);
    log = frame(700, [&] { panel_controller_draw(one.get(), &theme_); });
    EXPECT_EQ(log.find("PLAYER 2"), std::string::npos);
    EXPECT_NE(window_named("player0"), nullptr);
}

TEST_F(PlayerPanelFrame, a_pak_port_card_shares_the_row_with_its_pak_card_when_wide) {
    m->pak_port_count = 2;
    m->settings.tpak_state[0] = 1;  // a Transfer Pak, which has a card
    ASSERT_EQ(launcher_model_pak_ports(m.get()), 2);
    // Only the page's own padding is added here, one on each side, as the cards take the whole
    // content width of the page.
    const float pad = ImGui::GetStyle().WindowPadding.x * 2.0f;
    const float gap = theme_.spacing_m;
    struct Case {
        float avail;
        bool beside;
    } const cases[] = {{600 + gap - 1, false}, {600 + gap, true}, {900, true}};
    for (const Case& c : cases) {
        for (int i = 0; i < 2; ++i) frame(c.avail + pad, [&] { panel_controller_draw(m.get(), &theme_); });
        const ImGuiWindow* card = window_named("/pc_");
        const ImGuiWindow* pak = window_named("/pk0_");
        ASSERT_NE(card, nullptr) << c.avail;
        ASSERT_NE(pak, nullptr) << c.avail;
        EXPECT_FLOAT_EQ(card->Size.x, player_card_width(c.avail, gap, true)) << c.avail;
        // Side by side means the same top edge and a larger x. When the cards are stacked both
        // comparisons must be false, so one expected value serves for both lines.
        EXPECT_EQ(pak->Pos.y == card->Pos.y, c.beside) << c.avail;
        EXPECT_EQ(pak->Pos.x > card->Pos.x, c.beside) << c.avail;
    }
    // Without a pak in the port the card stands alone, at its pak-port width.
    m->settings.tpak_state[0] = -1;
    for (int i = 0; i < 2; ++i) frame(900 + pad, [&] { panel_controller_draw(m.get(), &theme_); });
    EXPECT_EQ(window_named("/pk0_"), nullptr);
    // A port past the pak ports has no pak row at all.
    m->settings.multitap = 1;
    // With no pak ports the shared layout does not apply, so the card takes the full 900 and not
    // the half width it gets beside a pak card.
    m->pak_port_count = 0;
    for (int i = 0; i < 2; ++i) frame(900 + pad, [&] { panel_controller_draw(m.get(), &theme_); });
    ASSERT_NE(window_named("/pc_"), nullptr);
    EXPECT_FLOAT_EQ(window_named("/pc_")->Size.x, 900);
}

TEST_F(PlayerPanelFrame, a_pad_name_is_drawn_as_it_stands) {
    // %s and %n would be taken as conversions if the name were used as a format string, and the
    // log would not show them as they are written here.
    give_pad(m.get(), 0, "Pad %s%n 100%");
    const std::string log = frame(700, [&] { draw_player_panel(m.get(), &theme_, 0, 400); });
    EXPECT_NE(log.find(launcher_model_player_src_label(m.get(), 0)), std::string::npos) << log;
    EXPECT_NE(log.find("Pad %s%n 100%"), std::string::npos) << log;
    EXPECT_NE(log.find("connected"), std::string::npos);
}

TEST_F(PlayerPanelFrame, a_keyboard_player_cannot_pick_the_analog_pad) {
    m->gamepads_offered = m->pad_modes_offered = 1;
    m->settings.player_source[0] = 1;
    m->settings.pad_mode[0] = 2;
    const auto draw = [&] { frame(700, [&] { draw_player_panel(m.get(), &theme_, 0, 400); }); };
    draw();
    draw();
    // Clicking everything but Configure and the source combo leaves the type alone.
    click_until(
        "player0", draw, [&] { return m->settings.pad_mode[0] != 2; },
        [&] {
            m->view = 0;
            ImGui::CloseCurrentPopup();
        });
    EXPECT_EQ(m->settings.pad_mode[0], 2);
    // A gamepad player can.
    m->settings.player_source[0] = 2;
    // The same scan must change the type once the source is a gamepad. This shows that the scan
    // reaches the Analog button, so the unchanged type above comes from the button being disabled
    // and not from clicks that missed it.
    ASSERT_TRUE(click_until(
        "player0", draw, [&] { return m->settings.pad_mode[0] == 1; }, [&] { m->view = 0; }));
}

TEST_F(PlayerPanelFrame, input_options_toggle_the_multitap) {
    ASSERT_TRUE(launcher_model_multitap_available(m.get()));
    m->settings.multitap = 0;
    const auto draw = [&] { return frame(600, [&] { panel_input_draw(m.get(), &theme_); }); };
    draw();
    std::string log = draw();
    EXPECT_NE(log.find("Multitap"), std::string::npos);
    ASSERT_TRUE(click_until(
        "input", [&] { log = draw(); }, [&] { return launcher_model_multitap_enabled(m.get()); }));
    EXPECT_EQ(player_panel_count(m.get()), 4);
}

TEST_F(PlayerPanelFrame, the_identity_field_edits_the_console_name_in_place) {
    m->identity_text = "Shown to lobby members.";
    std::snprintf(m->settings.console_name, sizeof m->settings.console_name, "%s", "%s%n");
    const std::string log = frame(600, [&] { panel_identity_draw(m.get(), &theme_); });
    EXPECT_NE(log.find("Shown to lobby members."), std::string::npos);
    EXPECT_STREQ(m->settings.console_name, "%s%n");  // drawn as data
}

TEST_F(PlayerPanelFrame, assist_tools_show_the_slider_and_rows_only_when_offered) {
    static const char* const kLabels[] = {"Infinite health", "Skip cutscene"};
    // The slider depends on the speed range alone and stays in the last case, where no shortcuts
    // are offered. The rows need both the offer and labels, while the reset button needs only the
    // offer.
    struct Case {
        int speed_min, speed_max;
        bool offered, labels;
        bool slider, table, reset;
    } const cases[] = {
        {2, 2, true, true, false, true, true},
        {2, 8, true, true, true, true, true},
        {2, 8, true, false, true, false, true},
        {2, 8, false, true, true, false, false},
    };
    for (const Case& c : cases) {
        m->fast_forward_speed_min = c.speed_min;
        m->fast_forward_speed_max = c.speed_max;
        m->assist_offered = c.offered;
        m->assist_labels = c.labels ? kLabels : nullptr;
        m->assist_count = c.labels ? 2 : 0;
        const std::string log = frame(900, [&] { draw_assist_tools(m.get(), &theme_); });
        EXPECT_EQ(log.find("FAST-FORWARD SPEED") != std::string::npos, c.slider) << c.speed_max;
        EXPECT_EQ(log.find("Infinite health") != std::string::npos, c.table) << log;
        EXPECT_EQ(log.find("Reset Host Shortcuts") != std::string::npos, c.reset) << log;
    }
    // The switch writes the settings block directly.
    m->settings.assist_enabled = 0;
    const auto draw = [&] { frame(900, [&] { draw_assist_tools(m.get(), &theme_); }); };
    // The last case leaves assist_offered off, so the clicks below also show that the switch works
    // when the host offers no shortcuts.
    draw();
    draw();
    ASSERT_TRUE(click_until("assist_tools_page", draw, [&] { return m->settings.assist_enabled == 1; }));
}

TEST_F(PlayerPanelFrame, an_assist_key_button_starts_the_capture_of_its_action) {
    static const char* const kLabels[] = {"Infinite health", "Skip cutscene"};
    m->assist_offered = 1;
    m->assist_labels = kLabels;
    m->assist_count = 2;
    // Equal limits hide the speed slider, so the scan has no slider to drag on its way to the key
    // buttons.
    m->fast_forward_speed_min = m->fast_forward_speed_max = 0;
    // The row already has a key, so the listening text has to win over "F3" while the capture
    // runs.
    m->settings.assist_keys[1] = SDL_SCANCODE_F3;
    const auto draw = [&] { return frame(900, [&] { draw_assist_tools(m.get(), &theme_); }); };
    draw();
    draw();
    std::string log;
    ASSERT_TRUE(click_until(
        "assist_tools_page", [&] { log = draw(); },
        [&] { return m->capture_active && m->capture_assist && m->capture_button == 1 && !m->capture_pad; },
        [&] { launcher_model_cancel_capture(m.get()); }));
    log = draw();
    EXPECT_NE(log.find("[ press a key... ]"), std::string::npos);
    EXPECT_NE(log.find("Listening... (Esc cancels, Backspace unbinds)"), std::string::npos);
    // Without player 1's pad the controller column is hidden with its reason.
    EXPECT_NE(log.find("Controller shortcuts hidden: set Player 1's input source to a gamepad."),
              std::string::npos);
}

// ------------------------------------------------------- window goldens ----

class PlayerPanelWindow : public ::testing::Test {
protected:
    // Starts one display and one window for the whole suite. Without Xvfb both pointers stay null
    // and SetUp skips each test. If the display or the window fails, the failure is recorded and
    // platform_ stays null, so SetUp stops each test before it touches the window.
    static void SetUpTestSuite() {
        if (!karvo_test::XvfbDisplay::installed()) return;
        xvfb_ = new karvo_test::XvfbDisplay;
        std::string why;
        if (!xvfb_->start(&why, "1280x1024x24", 300)) {
            ADD_FAILURE() << why;
            return;
        }
        ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        // The platform layer caches environment values, so the cache is dropped after the
        // variables are set and before the window opens. A cached value from an earlier test could
        // otherwise hide them.
        platform::env_reset_cache_for_tests();
        karvo_test::X11LeakPause pause;
        platform_ = new LauncherPlatform{};
        testing::internal::CaptureStderr();
        const bool opened = launcher_platform_open(platform_, "player panels", kW, kH);
        testing::internal::GetCapturedStderr();
        if (!opened) {
            ADD_FAILURE() << "the test window did not open";
            // Cleared as well as deleted, because TearDownTestSuite closes the window whenever the
            // pointer is not null, and SetUp tests the same pointer.
            delete platform_;
            platform_ = nullptr;
            return;
        }
        // The window gets its size some time after it opens, through X events, so they are pumped
        // for up to 100 rounds of 5 ms. The loop ends quietly if the time runs out; SetUp then
        // checks both width and height.
        for (int i = 0; i < 100 && platform_->pixel_height != kH; ++i) {
            SDL_PumpEvents();
            SDL_Delay(5);
            launcher_platform_refresh_metrics(platform_);
        }
    }
    // The window is closed before its display is stopped, since closing it still talks to the X
    // server.
    static void TearDownTestSuite() {
        if (platform_) launcher_platform_close(platform_);
        delete platform_;
        platform_ = nullptr;
        delete xvfb_;
        xvfb_ = nullptr;
    }
    void SetUp() override {
        if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(platform_, nullptr);
        ASSERT_EQ(platform_->pixel_width, kW);
        ASSERT_EQ(platform_->pixel_height, kH);
        // The goldens hold text drawn in this font, so without it the picture could not match and
        // the test is skipped.
        if (!fs::exists(kFont)) GTEST_SKIP() << kFont << " is not installed";
        vui_psx_binds_reset_for_tests();
        vui_pad_binds_reset_for_tests();
        player_rename_reset_for_tests();
        ctx_ = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        {
            karvo_test::X11LeakPause pause;
            ASSERT_TRUE(ImGui_ImplSDL2_InitForOpenGL(platform_->window, platform_->context));
            ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
        }
        // Set only after both back ends started, so that TearDown does not shut down something
        // that never came up.
        backends_ = true;
        theme_ = launcher_theme_for_system("psx");
        launcher_ui::g_th = &theme_;
        testing::internal::CaptureStderr();
        launcher_ui::apply_scale(theme_, 1.0f, kFont, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
        m = psx_model();
        launcher_binds_load(m.get(), (dir_ / "config.ini").string().c_str(),
                            (dir_ / "keybinds.ini").string().c_str());
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override {
        player_rename_reset_for_tests();
        launcher_ui::g_th = nullptr;
        // googletest runs TearDown even when SetUp skipped or failed, so the back ends and the
        // context may not exist. The back ends go first because they keep their state in the
        // current ImGui context.
        if (backends_) {
            karvo_test::X11LeakPause pause;
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplSDL2_Shutdown();
        }
        if (ctx_) ImGui::DestroyContext(ctx_);
        vui_psx_binds_reset_for_tests();
        vui_pad_binds_reset_for_tests();
    }
    template <class T>
    static T gl(const char* name) {
        // T must be the exact signature of the named GL function, as the cast checks nothing. The
        // GL context has to be current, and the name is looked up on each call.
        return reinterpret_cast<T>(psdl::GL_GetProcAddress(name));
    }
    void frames(int w, int h, const std::function<void()>& body, int n = 3) {
        for (int i = 0; i < n; ++i) {
            SDL_Event e;
            // Events are drained but not passed to ImGui, so stray input from the display cannot
            // change a picture.
            while (SDL_PollEvent(&e)) {
            }
            {
                karvo_test::X11LeakPause pause;
                ImGui_ImplOpenGL3_NewFrame();
            }
            ImGui_ImplSDL2_NewFrame();
            ImGuiIO& io = ImGui::GetIO();
            // The SDL back end has just filled these fields from the real window, mouse and clock.
            // They are replaced here, between its NewFrame and ImGui's own, so that the page has
            // the size asked for, nothing is hovered and each frame lasts the same time.
            io.DisplaySize = ImVec2(float(w), float(h));
            io.DisplayFramebufferScale = ImVec2(1, 1);
            io.MousePos = ImVec2(-1000, -1000);
            io.DeltaTime = 1.0f / 60.0f;
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(float(w), float(h)));
            ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
            body();
            ImGui::End();
            ImGui::Render();
            karvo_test::X11LeakPause pause;
            gl<void (*)(int, int, int, int)>("glViewport")(0, 0, kW, kH);
            gl<void (*)(float, float, float, float)>("glClearColor")(theme_.window_bg[0], theme_.window_bg[1],
                                                                     theme_.window_bg[2], 1.0f);
            gl<void (*)(unsigned)>("glClear")(0x4000);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        }
    }
    // The OpenGL back end draws into a viewport of the page's size at the origin, and GL counts
    // from the bottom left. A page smaller than the window thus fills the lower left corner, which
    // is why the read starts at 0, 0. It must follow frames() directly, as it reads what was last
    // drawn.
    static karvo_e2e::Frame capture(int w, int h) {
        karvo_e2e::Frame f;
        f.width = uint32_t(w);
        f.height = uint32_t(h);
        f.rgb.resize(size_t(w) * size_t(h) * 3);
        std::vector<uint8_t> rows(f.rgb.size());
        // By default GL pads each row to a multiple of 4 bytes. With an alignment of 1 the rows
        // are packed tightly, as the buffer of w * h * 3 bytes expects; a width of 701, for
        // example, has rows of 2103 bytes that would otherwise take 2104.
        gl<void (*)(unsigned, int)>("glPixelStorei")(0x0D05 /* GL_PACK_ALIGNMENT */, 1);
        gl<void (*)(int, int, int, int, unsigned, unsigned, void*)>("glReadPixels")(
            0, 0, w, h, 0x1907 /* GL_RGB */, 0x1401 /* GL_UNSIGNED_BYTE */, rows.data());
        // GL returns the bottom row first and the golden has the top row first, so the rows are
        // copied in reverse: with h = 300, row 0 comes from row 299.
        for (int y = 0; y < h; ++y)
            std::memcpy(&f.rgb[size_t(y) * w * 3], &rows[size_t(h - 1 - y) * w * 3], size_t(w) * 3);
        return f;
    }
    // Returns an empty string when the picture matches and a message otherwise, so tests compare
    // with "" and the message appears in the failure.
    static std::string check(const karvo_e2e::Frame& f, const std::string& name) {
        return karvo_e2e::check_golden(f, karvo_test::source_dir() / "tests/launcher/golden", name,
                                       karvo_test::binary_dir() / "golden_failures");
    }

    // The page sizes given to frames() and capture() must fit within this window, since pixels
    // outside it are not defined when read back.
    static constexpr int kW = 720, kH = 600;
    static constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    static karvo_test::XvfbDisplay* xvfb_;
    static LauncherPlatform* platform_;

    karvo_test::TempDir dir_;
    ImGuiContext* ctx_ = nullptr;
    bool backends_ = false;
    LauncherTheme theme_{};
    std::unique_ptr<LauncherModel> m;
};

karvo_test::XvfbDisplay* PlayerPanelWindow::xvfb_ = nullptr;
LauncherPlatform* PlayerPanelWindow::platform_ = nullptr;

TEST_F(PlayerPanelWindow, hotkey_panel_with_a_capture_running) {
    // Hotkey 15 gets a long label and hotkey 4 a running capture, so one picture covers both kinds
    // of button text and the width each needs.
    launcher_binds_set_hotkey(m.get(), 15, SDLK_F5, KMOD_LCTRL | KMOD_LSHIFT);
    launcher_model_begin_hk_capture(m.get(), 4);
    frames(700, 300, [&] { panel_hotkeys_draw(m.get(), &theme_); });
    EXPECT_EQ(check(capture(700, 300), "launcher_hotkey_panel"), "");
}

TEST_F(PlayerPanelWindow, assist_tools_page_with_host_shortcuts) {
    static const char* const kLabels[] = {"Infinite health", "Skip cutscene", "Slow motion"};
    m->assist_offered = 1;
    m->assist_labels = kLabels;
    m->assist_count = 3;
    m->fast_forward_speed_min = 2;
    m->fast_forward_speed_max = 8;
    m->settings.fast_forward_speed = 4;
    m->settings.assist_enabled = 1;
    m->settings.assist_keys[0] = SDL_SCANCODE_F1;
    m->settings.assist_keys[1] = SDL_SCANCODE_F2;
    m->settings.assist_keys[2] = 0;
    // Row 2 has no key, so the listening text takes the place of "(unbound)" there, while rows 0
    // and 1 show their bound keys in the same picture.
    launcher_model_begin_assist_capture(m.get(), 2, 0);
    frames(700, 600, [&] { draw_assist_tools(m.get(), &theme_); });
    EXPECT_EQ(check(capture(700, 600), "launcher_assist_tools"), "");
}

TEST_F(PlayerPanelWindow, rename_popup_over_the_page) {
    m->settings.player_source[0] = 2;
    std::snprintf(m->settings.pad_guid[0], sizeof m->settings.pad_guid[0], "%s", kGuid);
    std::snprintf(m->player_pad_name[0], sizeof m->player_pad_name[0], "%s", "Xbox 360 Controller");
    player_rename_open(m.get(), 0);
    // One frame more than the default is drawn, as the popup opens inside a frame and ImGui needs
    // further ones to size and place it.
    frames(
        600, 240, [&] { draw_player_rename_popup(m.get(), &theme_); }, 4);
    EXPECT_EQ(check(capture(600, 240), "launcher_rename_gamepad_popup"), "");
}

}  // namespace
