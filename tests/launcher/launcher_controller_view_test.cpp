// The controller page: pad binding texts and layout rules as tables, then
// headless frames over a real PlayStation model (a click starts the
// capture of that button, a right-click clears a key to 0, a held stick
// makes the capture wait for rest), the source list's rows (unplugged pads,
// pads another player holds) and window goldens of both PS1 tables and the
// source list.
#include "launcher/screens/binding_tables.h"
#include "launcher/screens/controller_view.h"
#include "launcher/screens/source_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/binds/psx_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_controls.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/launcher_imgui.h"
#include "launcher/screens/panels.h"
#include "launcher/screens/toolkit.h"
#include "platform/env.h"
#include "platform/sdl/psx_sdl.h"
#include "support/e2e_harness.h"
#include "support/input_virtual_pad.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

namespace {

// The tests use these strings only as keys: they are stored in a player's settings or a pad record
// and then matched whole. Three different values let one test have a held pad, an unplugged pad
// and a free pad at once.
const char kGuidA[] = "030000005e0400008e02000010010000";
const char kGuidB[] = "03000000c82d00000090000011010000";
const char kGuidC[] = "050000004c050000cc09000000810000";

// Builds a connected-pad record. The value-initialisation zeroes the fields that are not passed
// in, and the "%s" format copies the name as plain text, so a name such as "%s%n ##pad" arrives
// unchanged. Text longer than the field is cut and still terminated.
LauncherGamepadInfo pad_record(uint32_t id, const char* name, const char* guid) {
    LauncherGamepadInfo r{};
    r.id = id;
    std::snprintf(r.name, sizeof r.name, "%s", name);
    std::snprintf(r.guid, sizeof r.guid, "%s", guid);
    return r;
}

// ------------------------------------------------------ texts and layout ----

TEST(ControllerViewText, pad_binding_values_read_as_buttons_axes_and_chords) {
    // One integer carries three kinds of binding. From 1 up it is a button index plus one, so 5 is
    // button 4, "select". From 100 up, two values go to each axis, minus then plus, so 104 and 105
    // are both axis 2. From 1000 up, the rest is a bit mask of buttons: 1007 leaves 7, bits 0, 1
    // and 2, "a + b + x". A chord with no bits (1000) reads as unbound, as do 0 and negative
    // values.
    struct Case {
        int32_t value;
        const char* want;
    } cases[] = {
        {0, "(unbound)"},
        {-1, "(unbound)"},
        {1000, "(unbound)"},
        {1, "a"},
        {5, "select"},
        {8, "l3"},
        {10, "l1"},
        {11, "r1"},
        {1007, "a + b + x"},
        {105, "rightx+"},
        {104, "rightx-"},
        {101, "leftx+"},
        {1000 + (1 << 4) + (1 << 6), "select + start"},
    };
    for (const Case& c : cases) {
        char out[96];
        settings_pad_label(c.value, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.value;
    }
    // The caller's buffer bounds the copy.
    char small[5];
    // The full text is "a + b + x"; five bytes hold its first four characters and the terminator,
    // so the result ends in a space.
    settings_pad_label(1007, small, sizeof small);
    EXPECT_STREQ(small, "a + ");
    // This function takes the bare button index, not a binding value: index 9 is "l1" here, while
    // the same button is stored as 10 in the table above. An index outside the known buttons gets
    // the generic word.
    EXPECT_STREQ(settings_pad_button_label(-1), "button");
    EXPECT_STREQ(settings_pad_button_label(8), "r3");
    EXPECT_STREQ(settings_pad_button_label(9), "l1");
}

TEST(ControllerViewLayout, dead_zone_range_gyro_meter_and_table_geometry) {
    // The slider ends at 50 until the stored value passes 50, then at 100, so a stored 51 or 70
    // still lies within the slider's range.
    const int dz[][2] = {{0, 50}, {30, 50}, {50, 50}, {51, 100}, {70, 100}};
    for (const auto& c : dz) EXPECT_EQ(deadzone_slider_max(c[0]), c[1]) << c[0];

    // The output is the first number times the second times -128, held within -1536 and 1536. For
    // 100 x 4 the product would be -51200, so the limit -1536 is what comes back; the sign flips
    // for the opposite direction.
    const float gyro[][3] = {{0, 1, 0}, {1, 1, -128}, {-2, 0.5f, 128}, {100, 4, -1536}, {-100, 4, 1536}};
    for (const auto& c : gyro) EXPECT_FLOAT_EQ(gyro_meter_output(c[0], c[1]), c[2]) << c[0] << " x " << c[1];

    // A label column is the text width plus 20 with a floor of 90: 40 would give 60 and is raised
    // to 90, while 95 gives 115. The column widths below add room for one button on a pad row and
    // for two on a keyboard row.
    EXPECT_FLOAT_EQ(psx_bind_label_width(40), 90);
    EXPECT_FLOAT_EQ(psx_bind_label_width(95), 115);
    EXPECT_FLOAT_EQ(psx_bind_column_width(100, false), 256);
    EXPECT_FLOAT_EQ(psx_bind_column_width(100, true), 346);
    // The gap fills the label column up to the button, 100 - 30 = 70, but is not allowed under 20,
    // so a label of 95 in a column of 100 gets 20 and not 5.
    EXPECT_FLOAT_EQ(bind_label_gap(100, 30), 70);
    EXPECT_FLOAT_EQ(bind_label_gap(100, 95), 20);
    EXPECT_FLOAT_EQ(generic_bind_label_width(30), 70);
    EXPECT_FLOAT_EQ(generic_bind_cell_width(80, 1), 256);
    EXPECT_FLOAT_EQ(generic_bind_cell_width(80, 2), 338);
    // The column count is the room divided by the cell width, kept between 1 and 4: 600 / 256
    // gives 2, and 2000 / 256 would give 7 but stops at 4. A cell width of 0 must also give one
    // column and not a division by zero.
    const float cols[][3] = {{100, 256, 1}, {600, 256, 2}, {2000, 256, 4}, {800, 0, 1}};
    for (const auto& c : cols) EXPECT_EQ(generic_bind_columns(c[0], c[1]), int(c[2])) << c[0];
}

// The PS1 tables keep three columns while their buttons stay wide enough
// for a key name, then fold into two and one; no column runs past the room.
TEST(ControllerViewLayout, ps1_grid_folds_to_the_room_it_has) {
    // The expected widths can be worked out by hand. For 976 on the keyboard, a column gets 976 /
    // 3 - 8 = 317.3; less 111 for the label and 22 of spacing that leaves 184.3, and half of it
    // rounds down to 92 for each of the two buttons. Wider rooms stop at 112 for a key button and
    // 140 for a pad button.
    struct Case {
        float room;
        bool keyboard;
        int columns, rows;
        float button;
    } const cases[] = {
        {1200, true, 3, 8, 112},  // the full width
        {976, true, 3, 8, 92},    // a 1100-wide window: narrower buttons
        {700, true, 2, 12, 104},  // an 820-wide window
        {400, true, 1, 24, 112},
        {250, true, 1, 24, 54},   // too small for anything: still one column
        {900, false, 3, 8, 140},
        {700, false, 2, 12, 140},
        {430, false, 1, 24, 140},
    };
    for (const Case& c : cases) {
        const PsxBindGrid g = psx_bind_grid(c.room, 111, c.keyboard);
        EXPECT_EQ(g.columns, c.columns) << c.room << c.keyboard;
        EXPECT_EQ(g.rows, c.rows) << c.room << c.keyboard;
        EXPECT_FLOAT_EQ(g.button_width, c.button) << c.room << c.keyboard;
        // Each column counts with 8 more than its own width, and the sum must fit the room. The
        // 250 row is left out of this check because it covers the last-resort layout.
        if (c.room >= 400) EXPECT_LE((g.column_width + 8.0f) * float(g.columns), c.room) << c.room << c.keyboard;
    }
    // Column after column in the bind order; the last column's spare cells are empty.
    const PsxBindGrid two = psx_bind_grid(700, 111, true);
    // Reading the folded grid column by column has to give the same sequence as the 3 x 8 layout
    // read the same way. Folding then only moves the column breaks (after 12 buttons here, not
    // after 8) and does not reorder, drop or repeat a button.
    std::vector<int> seen;
    for (int c = 0; c < two.columns; ++c)
        for (int r = 0; r < two.rows; ++r) seen.push_back(psx_bind_grid_button(two, r, c));
    std::vector<int> order;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 8; ++r) order.push_back(psx_bind_cell_button(r, c));
    EXPECT_EQ(seen, order);
    // A hand-made 5 x 5 grid has 25 cells for 24 buttons. Row 4 of column 4 is index 4 * 5 + 4 =
    // 24, one past the last button 23, so it is empty. A row past the end or a negative column
    // must give -1 as well, since callers use the result as an array index.
    const PsxBindGrid five{5, 5, 100, 300};
    EXPECT_EQ(psx_bind_grid_button(five, 4, 4), -1);  // the 25th cell
    EXPECT_EQ(psx_bind_grid_button(five, 5, 0), -1);
    EXPECT_EQ(psx_bind_grid_button(five, 0, -1), -1);
}

TEST(ControllerViewLayout, ps1_rows_read_across_the_three_columns) {
    auto m = std::make_unique<LauncherModel>();
    VantoLauncherCGameInfo gi{};
    // The system name is enough for the model to pick its profile; the assertion after the init
    // guards the button names read below from that profile.
    gi.system_name = "PLAYSTATION";
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    ASSERT_STREQ(m->profile->id, "psx");
    // The rows are written as they appear on screen, while button numbers run down another order,
    // so the comparison goes through the profile's names. A change to either the cell mapping or
    // the profile's button order shows up here.
    const char* rows[8][3] = {
        {"Up", "Cross", "L1"},
        {"Down", "Circle", "L2"},
        {"Left", "Square", "R1"},
        {"Right", "Triangle", "R2"},
        {"L-Stick Up", "R-Stick Up", "Start"},
        {"L-Stick Down", "R-Stick Down", "Select"},
        {"L-Stick Left", "R-Stick Left", "L3"},
        {"L-Stick Right", "R-Stick Right", "R3"},
    };
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 3; ++c) {
            const int b = psx_bind_cell_button(r, c);
            ASSERT_GE(b, 0);
            EXPECT_STREQ(m->profile->pad_buttons[b].name, rows[r][c]) << r << "," << c;
        }
    EXPECT_EQ(psx_bind_cell_button(8, 0), -1);
    EXPECT_EQ(psx_bind_cell_button(0, 3), -1);

    // A grid used only when it lays out exactly the active buttons.
    static const int32_t grid[] = {4, 5, 6, 7, 0, 1, 2, 3, 14, 15, 16, 17, 10, 11, 12, 13, 8, 9};
    SystemProfile prof{};
    prof.bind_grid = grid;
    prof.bind_grid_columns = 3;
    prof.bind_grid_rows = 6;
    EXPECT_TRUE(generic_bind_grid_used(&prof, 18));
    // 3 x 6 makes 18 cells, which does not match 12 active buttons, so the grid is ignored and a
    // cell shows the button with its own number. A null profile falls back in the same way.
    EXPECT_FALSE(generic_bind_grid_used(&prof, 12));
    const int want[] = {4, 2, 10, 5, 3, 11};  // row by row
    for (int k = 0; k < 6; ++k) EXPECT_EQ(generic_bind_cell_button(&prof, 18, k), want[k]) << k;
    EXPECT_EQ(generic_bind_cell_button(&prof, 12, 5), 5);
    EXPECT_EQ(generic_bind_cell_button(nullptr, 12, 5), 5);
}

// ---------------------------------------------------------- a real model ----

class ControllerView : public ::testing::Test {
protected:
    // The binding and view modules keep state outside the model, so it is reset before each test,
    // and the key and config files live in the test's own temp folder. Every player then starts on
    // the keyboard (source 1) with no pad, and no pad counts as connected. Tests rely on this
    // starting point when they check that something did not change.
    void SetUp() override {
        vui_psx_binds_reset_for_tests();
        vui_pad_binds_reset_for_tests();
        binding_tables_reset_for_tests();
        controller_view_reset_for_tests();
        m = std::make_unique<LauncherModel>();
        VantoLauncherCGameInfo gi{};
        gi.system_name = "PLAYSTATION";
        gi.system_id = "psx";
        gi.player_count = 2;
        gi.gamepads_offered = 1;
        launcher_model_init(m.get(), nullptr, &gi, nullptr);
        ASSERT_STREQ(m->profile->id, "psx");
        launcher_binds_load(m.get(), (dir / "config.ini").string().c_str(), kb.c_str());
        for (int p = 0; p < 8; ++p) {
            m->settings.player_source[p] = 1;
            m->settings.pad_guid[p][0] = 0;
            m->player_pad_name[p][0] = 0;
            m->player_pad_index[p] = 0;
        }
        m->config_player = 0;
        g_pad_count = 0;

        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without a file name ImGui neither loads nor writes its layout file, so window positions
        // cannot carry over from one run to the next.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1400, 1000);
        // With no platform backend in these tests, the display size and the frame time have to be
        // filled in by hand; ImGui needs both before the first NewFrame.
        io.DeltaTime = 1.0f / 60.0f;
        theme_ = launcher_theme_for_system("psx");
        launcher_ui::g_th = &theme_;
        // Whatever the scaling prints to stderr is caught and dropped. The capture has to end
        // here, as GoogleTest allows only one stderr capture at a time and some tests start their
        // own.
        testing::internal::CaptureStderr();
        launcher_ui::apply_scale(theme_, 1.0f, nullptr, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
    }
    void TearDown() override {
        g_pad_count = 0;
        // The global theme pointer refers to a member of this fixture, so it is cleared before the
        // fixture goes away.
        launcher_ui::g_th = nullptr;
        ImGui::DestroyContext(ctx_);
        launcher_input_shutdown();
    }
    // Draws one whole frame with `body` inside a page that fills the display, and returns the text
    // the widgets logged. Tests search this text rather than pixels. The two stack checks fail
    // when a body pushes a colour or style without popping it, which would otherwise leak into
    // later widgets.
    std::string frame(const std::function<void()>& body) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1400, 1000));
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::LogToBuffer();
        body();
        // LogFinish empties the buffer, so the text is copied out first.
        const std::string log = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        EXPECT_EQ(GImGui->ColorStack.Size, 0);
        EXPECT_EQ(GImGui->StyleVarStack.Size, 0);
        ImGui::Render();
        return log;
    }
    // Several frames are drawn because ImGui sizes auto-fitting windows and children from the
    // previous frame's content. Only the last frame's text is returned. Call this before asking
    // for a cell's position.
    std::string view_frames(int n = 3) {
        std::string log;
        for (int i = 0; i < n; ++i) log = frame([&] { draw_controller_config_view(m.get(), &theme_); });
        return log;
    }
    // Presses and releases `button` over the point, one frame each.
    std::string click_at(ImVec2 at, int button = 0, const std::function<void()>& body = {}) {
        ImGuiIO& io = ImGui::GetIO();
        // With no body given, the controller view is drawn; a test that shows something else must
        // pass its own body, or the click would land on a different page.
        auto draw = body ? body : [&] { draw_controller_config_view(m.get(), &theme_); };
        // The pointer arrives one frame before the press, so the item is already hovered when the
        // button goes down, and ImGui buttons act on the release. The last frame is drawn with the
        // pointer far away, so the returned text shows the result of the click without any hover
        // effect.
        io.MousePos = at;
        frame(draw);
        io.MouseDown[button] = true;
        frame(draw);
        io.MouseDown[button] = false;
        frame(draw);
        io.MousePos = ImVec2(-1000, -1000);
        return frame(draw);
    }
    // The rectangle comes from the table as it was last drawn, so a frame has to be drawn first.
    // Slot 0 is the primary binding and slot 1 the alternate. When no such cell exists the check
    // fails and the centre of two zero points is returned.
    ImVec2 cell_centre(int button, int slot) {
        ImVec2 a, b;
        EXPECT_TRUE(binding_cell_rect(button, slot, &a, &b)) << button << "/" << slot;
        return ImVec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
    }
    // Where the item `label` of the child `child` answers the mouse: a
    // sweep of the child, one frame per point; (-1, -1) when nowhere.
    ImVec2 find_item(const char* child, const char* label) {
        // ImGui names a child window after its parent, a slash, the child's own name and an
        // underscore with a hash. Searching for "/name_" finds it without knowing the hash, and
        // the Active test skips windows that were not drawn in the last frame.
        const std::string part = std::string("/") + child + "_";
        ImGuiWindow* w = nullptr;
        for (ImGuiWindow* c : GImGui->Windows)
            if (c->Active && std::strstr(c->Name, part.c_str())) w = c;
        if (!w) return ImVec2(-1, -1);
        // The id is hashed from the child window's own base, so only an item submitted there
        // without an extra PushID can be found by its label.
        const ImGuiID id = w->GetID(label);
        const ImRect r = w->Rect();
        // The sweep moves 24 across and 8 down, so an item at least that large is hit by some
        // point. On success the pointer stays on the item; click_at then places it again.
        for (float y = r.Min.y + 4; y < r.Max.y; y += 8)
            for (float x = r.Min.x + 4; x < r.Max.x; x += 24) {
                ImGui::GetIO().MousePos = ImVec2(x, y);
                frame([&] { draw_controller_config_view(m.get(), &theme_); });
                if (GImGui->HoveredId == id) return ImVec2(x, y);
            }
        ImGui::GetIO().MousePos = ImVec2(-1000, -1000);
        return ImVec2(-1, -1);
    }
    // Puts player `p` (counted from 0) on a gamepad with the given GUID. The refresh must come
    // after both fields are set, because the binding labels depend on the source and the pad. No
    // pad becomes connected through this.
    void gamepad_player(int p, const char* guid) {
        m->settings.player_source[p] = 2;
        std::snprintf(m->settings.pad_guid[p], sizeof m->settings.pad_guid[p], "%s", guid);
        launcher_binds_refresh(m.get());
    }

    // The key file's path is built from the temp folder while the members are initialised, which
    // happens in the order of declaration, so `dir` has to stand before `kb`.
    karvo_test::TempDir dir;
    const std::string kb = (dir / "keybinds.ini").string();
    std::unique_ptr<LauncherModel> m;
    ImGuiContext* ctx_ = nullptr;
    LauncherTheme theme_{};
};

TEST_F(ControllerView, panel_draws_the_source_row_and_the_keyboard_table) {
    std::string log;
    // This test draws through the panel's entry point, while the other tests call the view
    // directly, so the route from the panel to the view is covered here.
    for (int i = 0; i < 3; ++i) log = frame([&] { panel_controller_config_draw(m.get(), &theme_); });
    for (const char* want :
         {"CONTROLLER - PLAYER 1", "Input source", "Rename Gamepad", "Delete Gamepad", "Deadzone",
          "KEYBOARD BINDINGS - PLAYER 1", "Cross", "Map All Bindings", "Reset to Defaults", "Save Profile"})
        EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
    EXPECT_EQ(log.find("GAMEPAD BINDINGS"), std::string::npos);
    EXPECT_EQ(log.find("MOTION"), std::string::npos);
    // Player 2 with the gyro offered has no motion section; player 1 does.
    m->gyro_offered = 1;
    m->config_player = 1;
    log = view_frames();
    EXPECT_NE(log.find("CONTROLLER - PLAYER 2"), std::string::npos);
    EXPECT_EQ(log.find("MOTION"), std::string::npos);
    m->config_player = 0;
    log = view_frames();
    EXPECT_NE(log.find("No gyro controller detected"), std::string::npos) << log;
}

TEST_F(ControllerView, clicking_a_key_slot_starts_its_capture_and_right_click_clears_to_zero) {
    view_frames();
    struct Case {
        // Button numbers follow the profile's order, in which 6 is Cross, 14 is Start and 0 is Up.
        // The middle case uses slot 1, whose prompt also offers mouse buttons.
        int button, slot;
        const char* status;
    } cases[] = {
        {6, 0, "Map a key to Cross (Esc cancels, Backspace unbinds)"},
        {14, 1, "Map an alternate key / mouse button to Start (Esc cancels, Backspace unbinds)"},
        {0, 0, "Map a key to Up (Esc cancels, Backspace unbinds)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string log = click_at(cell_centre(c.button, c.slot));
        EXPECT_EQ(m->capture_active, 1);
        EXPECT_EQ(m->capture_pad, 0);
        EXPECT_EQ(m->capture_button, c.button);
        EXPECT_EQ(m->capture_slot, c.slot);
        EXPECT_NE(log.find("[ press... ]"), std::string::npos);
        EXPECT_NE(log.find(c.status), std::string::npos) << log;
        // The capture is ended before the next case, so that each click starts a fresh one and the
        // checks cannot pass on state left by the case before.
        launcher_model_cancel_capture(m.get());
    }

    // Cross has a default key; a right-click stores 0, as Backspace does.
    ASSERT_NE(vui_psx_binds_get_slot(kb.c_str(), 0, 6, 0), 0u);
    view_frames(1);
    // The second argument is the mouse button, 1 for right. It must clear the slot without
    // starting a capture, and both the file and the label on screen must follow.
    click_at(cell_centre(6, 0), 1);
    EXPECT_EQ(m->capture_active, 0);
    EXPECT_EQ(vui_psx_binds_get_slot(kb.c_str(), 0, 6, 0), 0u);
    EXPECT_STREQ(m->key_labels[0][6], "(unbound)");
    EXPECT_NE(launcher_binds_keybinds_path(), nullptr);
}

TEST_F(ControllerView, a_key_on_two_buttons_is_marked_and_names_the_other) {
    // The setter counts players from 1, while the query functions and key_labels count from 0, so
    // player 1 here is index 0 in the checks below. The first number after the player is the
    // button, the next the slot.
    launcher_binds_set_button_slot(m.get(), 1, 6, 0, SDL_SCANCODE_K);  // Cross primary
    launcher_binds_set_button_slot(m.get(), 1, 5, 1, SDL_SCANCODE_K);  // Circle alternate
    EXPECT_TRUE(psx_key_label_duplicated(m.get(), 0, "K"));
    EXPECT_FALSE(psx_key_label_duplicated(m.get(), 0, m->key_labels[0][8]));  // L1 alone on its key
    // Many slots share the text "(unbound)", so comparing labels alone would mark them all; it has
    // to be excluded as a special case.
    EXPECT_FALSE(psx_key_label_duplicated(m.get(), 0, "(unbound)"));
    EXPECT_EQ(psx_key_also_bound(m.get(), 0, 6, 0), "Circle");
    EXPECT_EQ(psx_key_also_bound(m.get(), 0, 5, 1), "Cross");
    // A third button on the key: named in button order.
    launcher_binds_set_button_slot(m.get(), 1, 4, 0, SDL_SCANCODE_K);  // Triangle primary
    // The asking button is left out and the rest follow by button number: 4 is Triangle, 5 Circle,
    // 6 Cross. Primary and alternate slots count alike, as Circle holds K only in its alternate.
    EXPECT_EQ(psx_key_also_bound(m.get(), 0, 6, 0), "Triangle, Circle");
    EXPECT_EQ(psx_key_also_bound(m.get(), 0, 4, 0), "Circle, Cross");
    // Every button on one key: the list is cut at 160 bytes.
    for (int b = 0; b < 24; ++b) launcher_binds_set_button_slot(m.get(), 1, b, 0, SDL_SCANCODE_K);
    EXPECT_LE(psx_key_also_bound(m.get(), 0, 0, 0).size(), 160u);
    // Searching backwards from position 0 can only match at the start, so this checks that the
    // list begins with these names. Up, the asking button, is not in front of them.
    EXPECT_EQ(psx_key_also_bound(m.get(), 0, 0, 0).rfind("Down, Left", 0), 0u);
}

// The default map puts each arrow key on its d-pad direction and on the same
// left-stick direction: one binding, not a conflict. The key on any other
// button, or on the other stick direction, is one.
TEST_F(ControllerView, the_default_arrow_keys_on_pad_and_stick_are_no_conflict) {
    launcher_binds_reset_player(m.get(), 1);
    for (int b = 0; b < 24; ++b) {
        // Both slots of all 24 buttons are checked after a reset, so any unintended clash in the
        // default map fails here with the label named in the trace.
        SCOPED_TRACE(m->key_labels[0][b]);
        EXPECT_FALSE(psx_key_label_duplicated(m.get(), 0, m->key_labels[0][b]));
        EXPECT_FALSE(psx_key_label_duplicated(m.get(), 0, m->alt_key_labels[0][b]));
    }
    const std::string up = m->key_labels[0][0];
    // Button 0 is d-pad Up and 16 is L-Stick Up. The exemption below is only exercised while both
    // really hold the same key, hence the assertion.
    ASSERT_EQ(up, m->key_labels[0][16]) << "the arrow drives both by default";
    EXPECT_EQ(psx_key_also_bound(m.get(), 0, 0, 0), "");
    EXPECT_EQ(psx_key_also_bound(m.get(), 0, 16, 0), "");
    struct Case {
        const char* name;
        int button;
        const char* also;  // what d-pad Up then names
    } cases[] = {
        {"on Cross too", 6, "Cross"},
        {"on the stick's Down", 17, "L-Stick Down"},
        {"on the right stick's Up", 20, "R-Stick Up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the defaults, or the extra arrow key from the case before would
        // appear in the list too. The key goes into the alternate slot, so the button's default
        // primary key stays in place.
        launcher_binds_reset_player(m.get(), 1);
        launcher_binds_set_button_slot(m.get(), 1, c.button, 1, SDL_SCANCODE_UP);
        EXPECT_TRUE(psx_key_label_duplicated(m.get(), 0, up.c_str()));
        // L-Stick Up holds the same key in all these cases and is still not named: a real conflict
        // reports just the offending button, not the paired direction.
        EXPECT_EQ(psx_key_also_bound(m.get(), 0, 0, 0), c.also);
    }
}

TEST_F(ControllerView, the_gamepad_table_starts_pad_captures) {
    // The player has a gamepad as source although none is connected, which shows that the pad
    // table can be viewed and edited with the pad unplugged.
    gamepad_player(0, kGuidA);
    std::string log = view_frames();
    EXPECT_NE(log.find("GAMEPAD BINDINGS - PLAYER 1"), std::string::npos) << log;
    EXPECT_EQ(log.find("KEYBOARD BINDINGS"), std::string::npos);
    log = click_at(cell_centre(6, 0));
    EXPECT_EQ(m->capture_active, 1);
    EXPECT_EQ(m->capture_pad, 1);
    EXPECT_EQ(m->capture_button, 6);
    EXPECT_EQ(m->map_all_wait_rest, 0);  // no pad connected: nothing to wait for
    EXPECT_NE(log.find("[ press a button... ]"), std::string::npos);
    EXPECT_NE(log.find("Map an input to Cross (Esc cancels, Backspace unbinds)"), std::string::npos) << log;
    launcher_model_cancel_capture(m.get());
}

TEST_F(ControllerView, saved_only_after_the_file_was_written) {
    gamepad_player(0, kGuidA);
    view_frames();
    ImVec2 save{};
    // The save button sits right of "Reset to Defaults"; find it by its label.
    std::string log = view_frames(1);
    ASSERT_NE(log.find("Save Profile"), std::string::npos);
    const ImGuiWindow* binds = nullptr;
    for (ImGuiWindow* w : GImGui->Windows)
        if (w->Active && std::strstr(w->Name, "/cfg_binds_")) binds = w;
    ASSERT_NE(binds, nullptr);
    // Right-aligned 120 wide at the content edge of the section, on the row below the table.
    ImVec2 a, b;
    ASSERT_TRUE(binding_cell_rect(13, 0, &a, &b));  // last row of the third column
    // The x is half of the button's 120 width in from the right edge. The y goes from the bottom
    // of the last cell over the spacing to the middle of the next row. A change to that row's
    // layout or order moves the button and this point has to follow.
    save = ImVec2(binds->WorkRect.Max.x - 60,
                  b.y + ImGui::GetStyle().ItemSpacing.y + ImGui::GetFrameHeight() * 0.5f);
    log = click_at(save);
    EXPECT_NE(log.find("Input Profile Saved!"), std::string::npos) << log;
    EXPECT_EQ(launcher_binds_last_write_ok(), 1);
    EXPECT_EQ(log.find("could not be written"), std::string::npos);

    // A pad file that cannot be replaced (a folder in its place): a warning instead.
    const std::filesystem::path pad_file = launcher_binds_psx_pad_path();
    // The next lines delete whatever is at this path, so the test first insists that it lies
    // inside its own temp folder.
    ASSERT_EQ(pad_file.string().rfind(dir.path().string(), 0), 0u) << pad_file;
    std::filesystem::remove(pad_file);
    // The folder has a child, so it is not empty and cannot be replaced by a file or removed by a
    // plain delete; the write has to fail whichever way it is done.
    std::filesystem::create_directories(pad_file / "blocked");
    // The failing write reports on stderr; capturing it keeps the test output quiet and lets the
    // message itself be checked further down.
    testing::internal::CaptureStderr();
    log = click_at(save);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(launcher_binds_last_write_ok(), 0) << err;
    EXPECT_EQ(log.find("Input Profile Saved!"), std::string::npos) << log;
    EXPECT_NE(log.find("The input profile could not be written."), std::string::npos) << log;
    EXPECT_NE(err.find("[launcher] cannot write"), std::string::npos) << err;
    std::filesystem::remove_all(pad_file);
}

// The other consoles' generic table: an auto map captures every button in
// turn, one per frame once the previous capture ended, and then stops.
TEST_F(ControllerView, auto_map_walks_every_button_and_returns_to_its_start_button) {
    VantoLauncherCGameInfo gi{};
    gi.system_name = "SEGA GENESIS";
    gi.player_count = 2;
    // The fixture's model is initialised a second time for another system, so the bindings are
    // loaded again for the new profile, and the source and player are set again after that.
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    ASSERT_STREQ(m->profile->id, "genesis");
    launcher_binds_load(m.get(), (dir / "config.ini").string().c_str(), kb.c_str());
    m->settings.player_source[0] = 1;
    m->config_player = 0;
    const int count = launcher_model_active_button_count(m.get(), 0);
    ASSERT_GT(count, 0);
    std::string log = view_frames();
    EXPECT_NE(log.find("KEYBOARD BINDINGS - PLAYER 1"), std::string::npos) << log;
    ASSERT_NE(log.find("Auto Map All"), std::string::npos);

    // "Auto Map All" is the first button under the table.
    const ImGuiWindow* binds = nullptr;
    for (ImGuiWindow* w : GImGui->Windows)
        if (w->Active && std::strstr(w->Name, "/cfg_binds_")) binds = w;
    ASSERT_NE(binds, nullptr);
    // The table may have several columns, so the last button need not be the lowest cell. The
    // largest bottom edge over all buttons gives the row on which the controls start.
    float bottom = 0;
    for (int b = 0; b < count; ++b) {
        ImVec2 a, z;
        ASSERT_TRUE(binding_cell_rect(b, 0, &a, &z)) << b;
        bottom = std::max(bottom, z.y);
    }
    log = click_at(ImVec2(binds->WorkRect.Min.x + 20,
                          bottom + ImGui::GetStyle().ItemSpacing.y + ImGui::GetFrameHeight() * 0.5f));
    // The starting value -2 is neither a player nor the -1 reported when no auto map runs, so a
    // function that leaves the outputs untouched cannot pass the check.
    int player = -2, index = -2;
    binding_tables_automap_state(&player, &index);
    EXPECT_EQ(player, 0);
    std::vector<int> captured;
    // The loop ends when the index goes negative; the step limit of the button count plus 3 keeps
    // an auto map that does not stop from hanging the test. The size check after the loop catches
    // runs that are too short or too long.
    for (int step = 0; step < count + 3 && index >= 0; ++step) {
        if (m->capture_active) {
            captured.push_back(m->capture_button);
            EXPECT_NE(
                log.find("Auto Map " + std::to_string(index) + "/" + std::to_string(count) + " - press "),
                std::string::npos)
                << log;
            EXPECT_NE(log.find("Cancel Auto Map"), std::string::npos);
            // Cancelling ends this capture as a bound key would, and the next drawn frame then
            // starts the capture of the following button. Without it the auto map would wait on
            // the same button.
            launcher_model_cancel_capture(m.get());  // the window loop bound a key
        }
        log = view_frames(1);
        binding_tables_automap_state(&player, &index);
    }
    ASSERT_EQ(int(captured.size()), count);
    for (int b = 0; b < count; ++b) EXPECT_EQ(captured[b], b);
    EXPECT_EQ(player, -1);
    EXPECT_EQ(m->capture_active, 0);
    log = view_frames(1);
    EXPECT_NE(log.find("Auto Map All"), std::string::npos);
    EXPECT_EQ(log.find("Cancel Auto Map"), std::string::npos);
}

TEST_F(ControllerView, rename_gamepad_opens_with_the_pad_name_and_renames_on_ok) {
    gamepad_player(0, kGuidA);
    // The name contains "%s" on purpose: it has to pass through the field, the popup and the file
    // as plain text and must not be used as a format.
    std::snprintf(m->player_pad_name[0], sizeof m->player_pad_name[0], "%s", "Pad %s One");
    view_frames();
    const ImVec2 rename = find_item("cfg_src", "Rename Gamepad");
    ASSERT_GE(rename.x, 0);
    click_at(rename);
    view_frames(2);
    // ImGui keeps a modal popup as a window under its own title, so it can be looked up by name.
    // Two frames are drawn first, as the popup opens after the click.
    ImGuiWindow* popup = ImGui::FindWindowByName("Rename Gamepad");
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->Active);
    // OK, untouched, renames the pad to the name the field started with.
    const ImGuiID ok = popup->GetID("OK");
    ImVec2 at(-1, -1);
    // The same sweep as in find_item, but over the popup, which is a window of its own and not a
    // child. The break leaves only the inner loop; the test on at.x in the outer condition stops
    // the rest.
    for (float y = popup->Rect().Min.y + 4; y < popup->Rect().Max.y && at.x < 0; y += 6)
        for (float x = popup->Rect().Min.x + 4; x < popup->Rect().Max.x; x += 20) {
            ImGui::GetIO().MousePos = ImVec2(x, y);
            frame([&] { draw_controller_config_view(m.get(), &theme_); });
            if (GImGui->HoveredId == ok) {
                at = ImVec2(x, y);
                break;
            }
        }
    ASSERT_GE(at.x, 0);
    click_at(at);
    view_frames(2);
    EXPECT_FALSE(popup->Active);
    // The name is read back from the pad file by GUID, so this proves that OK stored the rename
    // and did not just close the popup.
    char name[64] = {};
    vui_psx_pad_binds_name(launcher_binds_psx_pad_path(), kGuidA, name, sizeof name);
    EXPECT_STREQ(name, "Pad %s One");
}

TEST_F(ControllerView, the_shortcut_table_offers_a_controller_column_only_with_player_ones_pad) {
    // The rows show which key decides. With a stored id of 0 the pad is matched by GUID; with any
    // other id only the id counts. So GUID B with id 3 matches pad A's record, while the right
    // GUID with id 9 does not.
    LauncherGamepadInfo pads[] = {pad_record(3, "Pad A", kGuidA)};
    struct Case {
        int source;
        const char* guid;
        int32_t index;
        int count;
        bool want;
    } cases[] = {
        {1, "", 0, 1, false},      // keyboard
        {2, kGuidA, 0, 0, false},  // no pad connected
        {2, kGuidA, 0, 1, true},   // by GUID
        {2, kGuidB, 0, 1, false},  // another pad
        {2, kGuidB, 3, 1, true},   // by SDL id
        {2, kGuidA, 9, 1, false},  // the stored id is not connected
    };
    for (const Case& c : cases) {
        m->settings.player_source[0] = c.source;
        std::snprintf(m->settings.pad_guid[0], sizeof m->settings.pad_guid[0], "%s", c.guid);
        m->player_pad_index[0] = c.index;
        EXPECT_EQ(assist_pad_column_available_with(m.get(), pads, c.count), c.want)
            << c.source << " " << c.guid << " " << c.index << " " << c.count;
    }
    // Without a model there is no player 1 to judge by, and the column is offered.
    EXPECT_TRUE(assist_pad_column_available_with(nullptr, pads, 1));

    char text[128];
    // A single button or axis is shown together with select, so 1 reads "select + a". A chord from
    // 1000 up is complete by itself and gets no prefix, and 0 stays unbound with no select in
    // front.
    const int32_t values[] = {1, 105, 1007, 0};
    const char* want[] = {"select + a", "select + rightx+", "a + b + x", "(unbound)"};
    for (int i = 0; i < 4; ++i) {
        assist_pad_text(m.get(), values[i], text, sizeof text);
        EXPECT_STREQ(text, want[i]) << values[i];
    }

    // Drawn: the section with its note when player 1 has no pad.
    static const char* const labels[] = {"Save state", "Load state"};
    m->assist_labels = labels;
    m->assist_count = 2;
    m->settings.player_source[0] = 1;
    std::string log = view_frames();
    EXPECT_NE(log.find("HOST SHORTCUTS"), std::string::npos) << log;
    EXPECT_NE(log.find("Save state"), std::string::npos);
    EXPECT_NE(log.find("Controller shortcuts hidden: set Player 1's input source to a gamepad."),
              std::string::npos);
    // The player is on a gamepad but the list of connected pads is empty, so the note changes from
    // choosing a source to connecting the pad.
    m->settings.player_source[0] = 2;
    log = view_frames();
    EXPECT_NE(log.find("Controller shortcuts hidden: Player 1's gamepad is not connected."),
              std::string::npos);
    m->assist_labels = nullptr;
    m->assist_count = 0;
}

// ---------------------------------------------------------- source list ----

TEST_F(ControllerView, unplugged_pads_stay_listed_and_taken_pads_are_disabled) {
    // Pad B was configured before and is unplugged now; pad A is connected
    // and player 1 holds it; a pad without an id is never listed.
    gamepad_player(0, kGuidA);
    vui_psx_pad_binds_remember(launcher_binds_psx_pad_path(), kGuidB, "Old Pad", 20);
    LauncherGamepadInfo pads[] = {pad_record(3, "Pad A", kGuidA), pad_record(4, "Nameless", "")};
    SourceCandidate list[kSourceCandidateMax];
    // Remembered pads that are not connected come first. Pad A is listed once, and its number is
    // the id from its record, 3, not its place in the list.
    const int n = source_candidates(m.get(), 1, pads, 2, list, kSourceCandidateMax);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(list[0].guid, kGuidB);
    EXPECT_FALSE(list[0].connected);
    EXPECT_STREQ(list[1].guid, kGuidA);
    EXPECT_TRUE(list[1].connected);
    EXPECT_EQ(list[1].number, 3);
    char caption[96];
    source_caption(list[0], caption, sizeof caption);
    EXPECT_STREQ(caption, "Old Pad (disconnected)");
    // The same GUID gives two answers: player 2 (index 1) finds it held by another, while player
    // 1, who holds it, must not be locked out of their own pad.
    EXPECT_TRUE(source_taken_by_other(m.get(), 1, kGuidA));
    EXPECT_FALSE(source_taken_by_other(m.get(), 0, kGuidA));

    // Player 2's rows: None, Keyboard, Old Pad (disconnected), Pad A (disabled).
    auto rows = [&] { draw_source_selectables_with(m.get(), 1, pads, 2); };
    std::string log = frame(rows);
    EXPECT_NE(log.find("Old Pad (disconnected)"), std::string::npos) << log;
    EXPECT_NE(log.find("Pad A"), std::string::npos);
    EXPECT_EQ(log.find("Nameless"), std::string::npos);
    const ImGuiStyle& st = ImGui::GetStyle();
    const float line = ImGui::GetTextLineHeight() + st.ItemSpacing.y;
    // Each row is one text line plus the item spacing high, below the window's top padding. The
    // point lies at 0.4 of row `i`, inside the text and clear of the gap to the next row.
    auto row_at = [&](int i) { return ImVec2(100, st.WindowPadding.y + line * float(i) + line * 0.4f); };
    // Row 3 is Pad A, which player 1 holds. Player 2 must stay on the keyboard, the source 1 set
    // by the fixture; the next click, on a free row, shows that the row positions are right.
    click_at(row_at(3), 0, rows);  // taken: nothing changes
    EXPECT_EQ(m->settings.player_source[1], 1);
    click_at(row_at(2), 0, rows);  // the unplugged pad can still be chosen
    EXPECT_EQ(m->settings.player_source[1], 2);
    // Choosing a pad stores three things together: source 2, the pad's GUID and its name. The name
    // has to come from the remembered record, as no connected pad can supply it.
    EXPECT_STREQ(m->settings.pad_guid[1], kGuidB);
    EXPECT_STREQ(m->player_pad_name[1], "Old Pad");
    click_at(row_at(0), 0, rows);
    EXPECT_EQ(m->settings.player_source[1], 0);
}

TEST_F(ControllerView, source_rows_for_the_mouse_the_empty_list_and_the_cap) {
    m->mouse_source_offered = 1;
    std::string log = frame([&] { draw_source_selectables_with(m.get(), 0, nullptr, 0); });
    EXPECT_NE(log.find("Keyboard + Mouse"), std::string::npos) << log;
    EXPECT_NE(log.find("(no gamepad connected)"), std::string::npos);
    // The mouse is still offered in the model, but only player 1 gets the combined row; player 2's
    // list must leave it out.
    log = frame([&] { draw_source_selectables_with(m.get(), 1, nullptr, 0); });
    EXPECT_EQ(log.find("Keyboard + Mouse"), std::string::npos);

    // Names that would be formats or ids are shown as they are; an empty or
    // "Gamepad" name reads "Controller".
    LauncherGamepadInfo pads[] = {pad_record(1, "%s%n ##pad", kGuidA), pad_record(2, "Gamepad", kGuidB),
                                  pad_record(3, "", kGuidC)};
    log = frame([&] { draw_source_selectables_with(m.get(), 0, pads, 3); });
    // ImGui hides the part of a label from "##" on and a printf-style call would act on "%n", so
    // finding the whole name in the log shows that it is drawn as plain text.
    EXPECT_NE(log.find("%s%n ##pad"), std::string::npos) << log;
    SourceCandidate list[kSourceCandidateMax];
    ASSERT_EQ(source_candidates(m.get(), 0, pads, 3, list, kSourceCandidateMax), 3);
    EXPECT_STREQ(list[1].name, "Controller");
    EXPECT_STREQ(list[2].name, "Controller");

    // More than 32 distinct pads (the remembered ones, then a long pad
    // list): the first 32 only, remembered pads first.
    for (int i = 0; i < 40; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "0300000000000000000000000000%04d", i);
        vui_psx_pad_binds_remember(launcher_binds_psx_pad_path(), id, "Known", 20);
    }
    const int known = launcher_binds_psx_known_count();
    // The store keeps fewer than the 40 pads it was given. These bounds make sure that both kinds
    // of pad appear in the capped list, which the index checks below need.
    ASSERT_GT(known, 0);
    ASSERT_LT(known, 32);
    LauncherGamepadInfo many[40];
    for (int i = 0; i < 40; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "0500000000000000000000000000%04d", i);
        many[i] = pad_record(uint32_t(10 + i), "Live", id);
    }
    ASSERT_EQ(source_candidates(m.get(), 0, many, 40, list, kSourceCandidateMax), 32);
    EXPECT_STREQ(list[0].name, "Known");
    EXPECT_FALSE(list[0].connected);
    // The remembered pads fill the places before `known`, and the live ones follow in their own
    // order. If `known` were 20, place 20 would hold live pad 0 and place 31 live pad 11.
    EXPECT_STREQ(list[known].guid, many[0].guid);
    EXPECT_STREQ(list[31].guid, many[31 - known].guid);
}

// ------------------------------------------------------- window goldens ----

class ControllerViewWindow : public ControllerView {
protected:
    // Starts one virtual display and one window for all tests of this suite. The environment
    // variables and the cache reset must come before the window opens, as they choose the display,
    // the video driver and software rendering. If a step fails, `platform_` stays null and each
    // test stops in SetUp.
    static void SetUpTestSuite() {
        if (!karvo_test::XvfbDisplay::installed()) return;
        xvfb_ = new karvo_test::XvfbDisplay;
        std::string why;
        if (!xvfb_->start(&why, "1600x1024x24", 300)) {
            ADD_FAILURE() << why;
            return;
        }
        ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        platform::env_reset_cache_for_tests();
        karvo_test::X11LeakPause pause;
        platform_ = new LauncherPlatform{};
        testing::internal::CaptureStderr();
        const bool opened = launcher_platform_open(platform_, "controller", kW, kH);
        testing::internal::GetCapturedStderr();
        if (!opened) {
            ADD_FAILURE() << "the test window did not open";
            delete platform_;
            platform_ = nullptr;
            return;
        }
        // An X11 window gets its final size some time after it is created, so events are pumped
        // for up to 100 x 5 ms. If the size still differs, the check in SetUp fails rather than
        // the golden comparison.
        for (int i = 0; i < 100 && (platform_->pixel_width != kW || platform_->pixel_height != kH); ++i) {
            SDL_PumpEvents();
            SDL_Delay(5);
            launcher_platform_refresh_metrics(platform_);
        }
    }
    // The window is closed before the display server is stopped, since closing it still talks to
    // the server.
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
        // The base class creates the ImGui context that both backends attach to, so it has to run
        // before their start.
        ControllerView::SetUp();
        {
            karvo_test::X11LeakPause pause;
            ASSERT_TRUE(ImGui_ImplSDL2_InitForOpenGL(platform_->window, platform_->context));
            ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
        }
        // Set only once both backends have started, so that TearDown does not shut down something
        // that was not started.
        backends_ = true;
        // Events left over from opening the window are dropped before the first frame.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    // GoogleTest calls TearDown even when SetUp skipped or failed, so each part checks that its
    // counterpart ran. The backends go first because they live in the ImGui context that the base
    // class destroys.
    void TearDown() override {
        if (backends_) {
            karvo_test::X11LeakPause pause;
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplSDL2_Shutdown();
        }
        if (ctx_) ControllerView::TearDown();
    }
    // Looks up an OpenGL function by name and casts it to the type given by the caller, which must
    // match the real signature as nothing checks it. The window's context has to be current.
    template <class T>
    static T gl(const char* name) {
        return reinterpret_cast<T>(psdl::GL_GetProcAddress(name));
    }
    void frames(int w, int h, const std::function<void()>& body, int n = 3) {
        for (int i = 0; i < n; ++i) {
            SDL_Event e;
            // The queue is emptied without passing the events to ImGui, so stray input or focus
            // changes cannot alter the picture.
            while (SDL_PollEvent(&e)) {
            }
            {
                karvo_test::X11LeakPause pause;
                ImGui_ImplOpenGL3_NewFrame();
            }
            ImGui_ImplSDL2_NewFrame();
            ImGuiIO& io = ImGui::GetIO();
            // The SDL backend has just written its own display size, scale and mouse position.
            // These lines override them, so they must stand after its NewFrame and before ImGui's.
            io.DisplaySize = ImVec2(float(kW), float(kH));
            io.DisplayFramebufferScale = ImVec2(1, 1);
            io.MousePos = ImVec2(-1000, -1000);
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            // Only the page takes the size `w` x `h`; the display and viewport stay at the full
            // window size, and the rest shows the background colour.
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
            // The buffers are not swapped afterwards, so the finished picture is still there for
            // capture() to read.
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        }
    }
    // Reads the top-left `w` x `h` pixels of the window as tightly packed RGB, the same corner in
    // which frames() places the page. The size must not exceed kW x kH.
    static karvo_e2e::Frame capture(int w, int h) {
        karvo_e2e::Frame f;
        f.width = uint32_t(w);
        f.height = uint32_t(h);
        f.rgb.resize(size_t(w) * size_t(h) * 3);
        std::vector<uint8_t> rows(f.rgb.size());
        gl<void (*)(unsigned, int)>("glPixelStorei")(0x0D05 /* GL_PACK_ALIGNMENT */, 1);
        // OpenGL counts rows from the bottom, so the top `h` rows start at kH - h: for a height of
        // 420 that is row 140.
        gl<void (*)(int, int, int, int, unsigned, unsigned, void*)>("glReadPixels")(
            0, kH - h, w, h, 0x1907 /* GL_RGB */, 0x1401 /* GL_UNSIGNED_BYTE */, rows.data());
        // The rows arrive bottom first and are turned over: with a height of 420, picture row 0 is
        // taken from row 419 of the buffer.
        for (int y = 0; y < h; ++y)
            std::memcpy(&f.rgb[size_t(y) * w * 3], &rows[size_t(h - 1 - y) * w * 3], size_t(w) * 3);
        return f;
    }
    // An empty result means that the picture matches its golden; otherwise the text tells what
    // went wrong, which is why the tests compare with "".
    static std::string check(const karvo_e2e::Frame& f, const std::string& name) {
        return karvo_e2e::check_golden(f, karvo_test::source_dir() / "tests/launcher/golden", name,
                                       karvo_test::binary_dir() / "golden_failures");
    }

    static constexpr int kW = 1300, kH = 560;
    static karvo_test::XvfbDisplay* xvfb_;
    static LauncherPlatform* platform_;
    bool backends_ = false;
};

karvo_test::XvfbDisplay* ControllerViewWindow::xvfb_ = nullptr;
LauncherPlatform* ControllerViewWindow::platform_ = nullptr;

TEST_F(ControllerViewWindow, both_ps1_tables) {
    // The keyboard table with a key on two buttons (marked) and a capture running.
    launcher_binds_set_button_slot(m.get(), 1, 5, 1, SDL_SCANCODE_X);
    // The running capture on the primary slot of Start puts the prompt in that cell, so marked,
    // normal and waiting cells share one picture.
    launcher_model_begin_capture_slot(m.get(), 14, 0);
    frames(kW, kH, [&] { draw_binding_tables(m.get(), &theme_); });
    EXPECT_EQ(check(capture(kW, 420), "launcher_controller_keyboard_table"), "");
    // The keyboard capture must be over before the pad capture of the second picture begins.
    launcher_model_cancel_capture(m.get());

    gamepad_player(0, kGuidA);
    launcher_model_begin_pad_capture(m.get(), 6);
    frames(kW, kH, [&] { draw_binding_tables(m.get(), &theme_); });
    EXPECT_EQ(check(capture(kW, 420), "launcher_controller_gamepad_table"), "");
    launcher_model_cancel_capture(m.get());
}

TEST_F(ControllerViewWindow, the_source_list) {
    gamepad_player(0, kGuidA);
    vui_psx_pad_binds_remember(launcher_binds_psx_pad_path(), kGuidB, "Old Pad", 20);
    LauncherGamepadInfo pads[] = {pad_record(3, "Pad A", kGuidA), pad_record(5, "Arcade Stick", kGuidC)};
    // Drawn for player 2, the list shows every kind of pad row: one unplugged, one held by player
    // 1 and one free.
    frames(360, 180, [&] { draw_source_selectables_with(m.get(), 1, pads, 2); });
    EXPECT_EQ(check(capture(360, 180), "launcher_controller_source_list"), "");
}

// SDL's joystick start-up runs in a child process: the window tests' SDL
// shutdown would otherwise leave later pad tests with a stopped subsystem.
// The child's exit code names the first check that failed (77: no SDL).
class ControllerViewPad : public ControllerView {
protected:
    // Returns a code and does not rely on assertions, because a failure recorded in the child
    // process would not reach the parent's test result. Each check has its own number; 0 means
    // that all of them passed.
    int held_stick_scenario() {
        if (!input_test::sdl_gamepads_up()) return 77;
        input_test::VirtualPad pad("Controller View Pad", 0x7a01);
        if (!pad.ok()) return 2;
        // The virtual pad goes through the normal poll, so its GUID and id are the ones SDL
        // reports, and the player is set up from that record below.
        g_pad_count = launcher_input_poll(g_pads, kLauncherMaxPads, 0);
        if (g_pad_count != 1) return 3;
        gamepad_player(0, g_pads[0].guid);
        m->player_pad_index[0] = int32_t(g_pads[0].id);
        // The stick is pushed well out of its centre before the click, so a capture that started
        // at once would bind the stick instead of the button meant by the user.
        pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 20000);
        view_frames();
        ImVec2 a, b;
        if (!binding_cell_rect(5, 0, &a, &b)) return 4;
        const ImVec2 circle((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
        std::string log = click_at(circle);
        if (m->capture_button != 5 || m->capture_pad != 1) return 5;
        if (m->map_all_wait_rest != 1) return 6;
        if (log.find("[ release button... ]") == std::string::npos) return 7;
        if (log.find("Release Button (Esc cancels, Backspace unbinds)") == std::string::npos) return 8;
        launcher_model_cancel_capture(m.get());
        // The wait flag is set back by hand, so the check after the second click sees only what
        // that click did.
        m->map_all_wait_rest = 0;
        // At rest the capture starts at once.
        pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
        click_at(circle);
        if (m->capture_active != 1 || m->map_all_wait_rest != 0) return 9;
        launcher_model_cancel_capture(m.get());
        return 0;
    }
};

TEST_F(ControllerViewPad, a_held_stick_makes_a_gamepad_cell_wait_for_rest) {
    // Output still in the stdio buffers would be copied by the fork and could then be printed
    // twice, so they are flushed first.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // `_exit` ends the child without running destructors or exit handlers, so the temp folder and
    // GoogleTest's own closing work are left to the parent.
    if (pid == 0) ::_exit(held_stick_scenario());
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code, so a crash is told apart from a failed check
    // before the code is read.
    ASSERT_TRUE(WIFEXITED(status)) << "the pad scenario did not exit";
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "SDL cannot start its joystick subsystems here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "first failed check of the pad scenario";
}

}  // namespace
