// The panel registry and the pages built from it, in a headless ImGui
// context: the table's order, lookups and availability rules, the
// dashboard's 819/820 switch and its tall right column for four players,
// the settings page's two-column edge and the place of its hotkeys panel,
// and the setup-progress modal's texts.
#include "launcher/screens/panel_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/dashboard.h"
#include "launcher/screens/launcher_imgui.h"
#include "launcher/screens/setup_progress.h"
#include "launcher/screens/toolkit.h"

namespace {

// A function-local static, so callers of model() and psx_model() share one object. A later
// psx_model() call changes the model behind a reference taken earlier.
LauncherModel& model() {
    static LauncherModel m;
    return m;
}

// Value initialisation leaves the fields not set here at zero or null; only the player count
// varies between callers.
VantoLauncherCGameInfo psx_info(int32_t players) {
    VantoLauncherCGameInfo gi{};
    gi.system_name = "PLAYSTATION";
    gi.system_id = "psx";
    gi.title = "Demo";
    gi.player_count = players;
    gi.gamepads_offered = 1;
    gi.bios_used = 1;
    gi.media_noun = "Disc";
    return gi;
}

// Runs launcher_model_init again over the shared model, which is how a test gets a fresh starting
// state. The strings behind gi are literals, so they outlive this local struct.
LauncherModel& psx_model(int32_t players = 2) {
    VantoLauncherCGameInfo gi = psx_info(players);
    launcher_model_init(&model(), nullptr, &gi, nullptr);
    return model();
}

// Checks the table in both directions: a row too many stops at the ASSERT_LT inside the loop, a
// row too few fails the count after it.
TEST(LauncherRegistry, rows_in_order_with_pages_and_columns) {
    struct Row {
        const char* id;
        int32_t page, column;
        bool has_rule;
    } want[] = {
        {"game", 0, 0, false},  {"controller", 0, 1, false}, {"identity", 0, 1, true},
        {"save", 0, 2, true},   {"tpak", 0, 1, true},        {"video", 1, 0, false},
        {"audio", 1, 1, false}, {"input", 1, 1, true},       {"system", 1, 1, true},
        {"solar", 1, 1, true},  {"hotkeys", 1, 2, false},    {"controller_config", 2, 2, false},
    };
    const LauncherPanelDesc* rows = launcher_panels_all();
    // The accessor must hand out the table itself rather than a copy, because the lookups below
    // are compared by row address.
    ASSERT_EQ(rows, kPanelRegistry);
    size_t i = 0;
    // The table ends at a row whose id is null. The index lives outside the loop so that it can be
    // checked afterwards and used to inspect that end row.
    for (; rows[i].id; ++i) {
        // Must come before want[i] is read: an ASSERT leaves the test, so a thirteenth row cannot
        // index past the twelve expected ones.
        ASSERT_LT(i, std::size(want));
        EXPECT_STREQ(rows[i].id, want[i].id);
        EXPECT_EQ(rows[i].page, want[i].page) << want[i].id;
        EXPECT_EQ(rows[i].column, want[i].column) << want[i].id;
        EXPECT_EQ(rows[i].available != nullptr, want[i].has_rule) << want[i].id;
        EXPECT_NE(rows[i].draw, nullptr) << want[i].id;
        // Comparing addresses also catches a duplicated id, since the lookup can return only one
        // of the two rows.
        EXPECT_EQ(launcher_panel_find(want[i].id), &rows[i]);
    }
    EXPECT_EQ(i, std::size(want));
    // After the loop i is the index of the end row, which must carry no page number and no draw
    // function.
    EXPECT_EQ(rows[i].page, 0);
    EXPECT_EQ(rows[i].draw, nullptr);
    EXPECT_STREQ(launcher_backend_name(), "Dear ImGui");
}

// The near misses show that an id must match whole and in the same case: one has a capital, one a
// trailing space, one an extra letter. The empty string must not match the end row either.
TEST(LauncherRegistry, unknown_ids_find_nothing) {
    for (const char* id : {"missing", "", "Game", "game ", "controller_configs"})
        EXPECT_EQ(launcher_panel_find(id), nullptr) << id;
    EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
    // A null row counts as unavailable, so the result of a failed lookup can be passed on without
    // a check.
    EXPECT_EQ(launcher_panel_available(nullptr, &psx_model()), 0);
}

TEST(LauncherRegistry, availability_follows_each_rule) {
    struct Case {
        const char* what;
        const char* id;
        // The lambdas capture nothing, so they convert to this plain function pointer. Each
        // receives the model and a private profile copy.
        void (*edit)(LauncherModel& m, SystemProfile& p);
        int want;
    } cases[] = {
        {"game is always there", "game", [](LauncherModel&, SystemProfile&) {}, 1},
        {"identity off", "identity", [](LauncherModel& m, SystemProfile&) { m.identity_offered = 0; }, 0},
        {"identity on", "identity", [](LauncherModel& m, SystemProfile&) { m.identity_offered = 1; }, 1},
        {"two save devices", "save",
         [](LauncherModel& m, SystemProfile& p) {
             // Two devices are enough even with sram off. With one device the next two cases show
             // sram deciding, and with none or three the panel stays hidden.
             p.save_devices = 2;
             m.sram_offered = 0;
         },
         1},
        {"one device without sram", "save",
         [](LauncherModel& m, SystemProfile& p) {
             p.save_devices = 1;
             m.sram_offered = 0;
         },
         0},
        {"one device with sram", "save",
         [](LauncherModel& m, SystemProfile& p) {
             p.save_devices = 1;
             m.sram_offered = 1;
         },
         1},
        {"no save device", "save",
         [](LauncherModel& m, SystemProfile& p) {
             // Sram is switched on here so that the 0 can come only from the device count.
             p.save_devices = 0;
             m.sram_offered = 1;
         },
         0},
        {"three save devices", "save", [](LauncherModel&, SystemProfile& p) { p.save_devices = 3; }, 0},
        {"no profile", "save", [](LauncherModel& m, SystemProfile&) { m.profile = nullptr; }, 0},
        {"pak not offered", "tpak",
         [](LauncherModel& m, SystemProfile&) {
             // The port count and the second port match the passing case further down, which
             // leaves the offered flag as the reason for the 0.
             m.pak_offered = 0;
             m.pak_port_count = 2;
             m.settings.tpak_state[1] = 1;
         },
         0},
        {"pak offered, every port empty", "tpak",
         [](LauncherModel& m, SystemProfile&) {
             m.pak_offered = 1;
             m.pak_port_count = 2;
             m.settings.tpak_state[0] = m.settings.tpak_state[1] = -1;
         },
         0},
        {"transfer pak on the second port", "tpak",
         [](LauncherModel& m, SystemProfile&) {
             m.pak_offered = 1;
             m.pak_port_count = 2;
             // The first port is empty and the second holds the pak, so a search that gave up at
             // port 0 would fail.
             m.settings.tpak_state[0] = -1;
             m.settings.tpak_state[1] = 1;
         },
         1},
        {"transfer pak beyond the ports", "tpak",
         [](LauncherModel& m, SystemProfile&) {
             m.pak_offered = 1;
             // Same port states as the case before, but with one port only index 0 counts. The
             // value left at index 1 must be ignored.
             m.pak_port_count = 1;
             m.settings.tpak_state[0] = -1;
             m.settings.tpak_state[1] = 1;
         },
         0},
        {"two players: no input panel", "input", [](LauncherModel&, SystemProfile&) {}, 0},
        {"four players: input panel", "input", [](LauncherModel& m, SystemProfile&) { m.player_count = 4; },
         1},
        {"solar off", "solar", [](LauncherModel& m, SystemProfile&) { m.solar_offered = 0; }, 0},
        {"solar on", "solar", [](LauncherModel& m, SystemProfile&) { m.solar_offered = 1; }, 1},
    };
    for (const Case& c : cases) {
        // Initialising again for each case keeps one edit from leaking into the next; "no
        // profile", for one, leaves the pointer null.
        LauncherModel& m = psx_model();
        ASSERT_NE(m.profile, nullptr);
        // The cases change save_devices, so they work on a copy and leave the profile the model
        // first pointed at untouched. The copy lives for one iteration, so the model has to pass
        // through psx_model() again before its profile is used.
        SystemProfile p = *m.profile;
        m.profile = &p;
        c.edit(m, p);
        EXPECT_EQ(launcher_panel_available(launcher_panel_find(c.id), &m), c.want) << c.what;
    }
}

TEST(LauncherRegistry, composed_panels_need_the_list_the_row_and_its_rule) {
    LauncherModel& m = psx_model();
    // The list is closed by a null pointer. "nosuch" is listed but has no registry row, so being
    // listed is not enough on its own.
    const char* const list[] = {"game", "identity", "nosuch", nullptr};
    m.identity_offered = 1;
    EXPECT_EQ(find_composed(list, "game", &m), launcher_panel_find("game"));
    EXPECT_EQ(find_composed(list, "identity", &m), launcher_panel_find("identity"));
    m.identity_offered = 0;
    EXPECT_EQ(find_composed(list, "identity", &m), nullptr);    // listed, not offered
    EXPECT_EQ(find_composed(list, "controller", &m), nullptr);  // offered, not listed
    EXPECT_EQ(find_composed(list, "nosuch", &m), nullptr);      // listed, no row
    EXPECT_EQ(find_composed(nullptr, "game", &m), nullptr);
    EXPECT_EQ(find_composed(list, nullptr, &m), nullptr);
}

// ---- pages in a headless context ---------------------------------------------

class Pages : public ::testing::Test {
protected:
    // The order matters: GetIO needs a current context, and g_th must point at a filled theme
    // before pages are drawn with it.
    void SetUp() override {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // A null name stops ImGui from reading or writing its settings file, so window positions
        // saved by an earlier run cannot affect the layout.
        io.IniFilename = nullptr;
        // Separate from the page windows, which are smaller. Modal centring is checked against
        // this width.
        io.DisplaySize = ImVec2(1400, 1000);
        io.DeltaTime = 1.0f / 60.0f;
        theme_ = launcher_theme_for_system("psx");
        launcher_ui::g_th = &theme_;
        // Whatever apply_scale prints to stderr is captured and dropped. The capture has to be
        // closed by GetCapturedStderr, because googletest allows only one at a time.
        testing::internal::CaptureStderr();
        launcher_ui::apply_scale(theme_, 1.0f, nullptr, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
    }
    void TearDown() override {
        // The global points into this fixture, so it is cleared before the fixture's theme goes
        // away.
        launcher_ui::g_th = nullptr;
        ImGui::DestroyContext(ctx_);
    }
    // Frames of one padding-less window of `width` by `height` at the origin.
    template <class F>
    void frames(int n, float width, float height, F body) {
        for (int i = 0; i < n; ++i) {
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(width, height));
            // Begin reads the padding, so it is pushed before and popped right after. The body
            // then draws with the theme's own padding while its content starts at the window's
            // edge.
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::PopStyleVar();
            body();
            ImGui::End();
            ImGui::Render();
        }
    }
    // A child of "page" (at any depth) drawn in the last frame, by its id.
    static ImGuiWindow* child(const char* id) {
        // ImGui names a child window by its parent's name, a slash, the id, an underscore and a
        // hash, for example "page/dash_l_1A2B3C4D". The search text for "dash_l" is therefore
        // "/dash_l_".
        const std::string tail = std::string("/") + id + "_";
        for (ImGuiWindow* w : GImGui->Windows) {
            const std::string name = w->Name;
            const size_t at = name.rfind(tail);
            // ImGui keeps windows from earlier frames in its list, so Active is what limits the
            // search to the last one. The prefix test keeps to descendants of "page", and the
            // final find rejects windows nested inside the match.
            if (w->Active && name.rfind("page/", 0) == 0 && at != std::string::npos &&
                name.find('/', at + tail.size()) == std::string::npos)
                return w;
        }
        return nullptr;
    }
    ImGuiContext* ctx_ = nullptr;
    LauncherTheme theme_{};
};

TEST_F(Pages, the_dashboard_stacks_up_to_819_and_splits_at_820) {
    LauncherModel& m = psx_model();
    // The window stays 1100 wide in both halves of the test. Only the width argument moves from
    // 819 to 820, so the switch must follow the argument and not the window.
    frames(2, 1100, 880, [&] { draw_dashboard(&m, &theme_, 819); });
    EXPECT_EQ(child("dash_l"), nullptr);
    EXPECT_EQ(child("dash_r"), nullptr);
    EXPECT_FLOAT_EQ(g_game_visible_h, 880.0f);
    frames(2, 1100, 880, [&] { draw_dashboard(&m, &theme_, 820); });
    ImGuiWindow* l = child("dash_l");
    ImGuiWindow* r = child("dash_r");
    ASSERT_NE(l, nullptr);
    ASSERT_NE(r, nullptr);
    // The left column is fixed at 400 and the right one starts one gap after it, level with its
    // top.
    EXPECT_FLOAT_EQ(l->Size.x, 400.0f);
    EXPECT_FLOAT_EQ(r->Pos.x, 400.0f + theme_.spacing_m);
    EXPECT_FLOAT_EQ(r->Pos.y, l->Pos.y);
    EXPECT_EQ(child("dash_ctrl"), nullptr);  // two players: no scrolling controller column
    EXPECT_FALSE(g_game_fill_h);
    EXPECT_FALSE(g_save_fill_h);
}

TEST_F(Pages, four_players_scroll_the_controllers_above_the_save_panel) {
    LauncherModel& m = psx_model(4);
    // Four players need both the model's player count and the multitap setting; the second half
    // turns the setting off and the scrolling column disappears.
    m.settings.multitap = 1;
    frames(3, 1100, 880, [&] { draw_dashboard(&m, &theme_, 1100); });
    ImGuiWindow* r = child("dash_r");
    ImGuiWindow* ctrl = child("dash_ctrl");
    ASSERT_NE(r, nullptr);
    ASSERT_NE(ctrl, nullptr);
    EXPECT_FLOAT_EQ(r->Size.y, 880.0f);
    // The save panel keeps 300 at the bottom and one gap above it, so the controllers scroll in
    // what remains: 580 minus the gap.
    EXPECT_FLOAT_EQ(ctrl->Size.y, 880.0f - 300.0f - theme_.spacing_m);
    EXPECT_FLOAT_EQ(ctrl->Size.x, r->Size.x);
    // Without the multitap only two players show and the column is short.
    m.settings.multitap = 0;
    // The old controller window still exists inside ImGui after this, but it is no longer
    // submitted, so child() does not report it.
    frames(2, 1100, 880, [&] { draw_dashboard(&m, &theme_, 1100); });
    EXPECT_EQ(child("dash_ctrl"), nullptr);
}

TEST_F(Pages, the_settings_page_splits_only_when_half_the_width_meets_the_need) {
    LauncherModel& m = psx_model(4);  // four players: the input panel shows too
    // CalcTextSize needs a current font, which ImGui sets in NewFrame, so an empty frame runs
    // before the measuring below.
    frames(1, 1100, 880, [] {});
    const float gap = theme_.spacing_m;
    const float need = settings_column_need(ImGui::CalcTextSize("Affine background smoothing").x, gap);
    // The edge is two columns plus the gap. With a need of 400 and a gap of 20, 820 leaves exactly
    // 400 for each column and splits, while 819 leaves 399.5 and stacks.
    EXPECT_FALSE(settings_two_columns(2 * need + gap - 1, gap, need));
    EXPECT_TRUE(settings_two_columns(2 * need + gap, gap, need));

    struct Case {
        float width;
        bool two;
    } cases[] = {{2 * need + gap - 1, false}, {2 * need + gap, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        // Draws the real page at the same two widths, so the page and the helper function must
        // agree on the edge.
        frames(3, c.width, 2000, [&] { draw_settings(&m, &theme_); });
        EXPECT_EQ(g_settings_two_col, c.two);
        ImGuiWindow* l = child("set_l");
        ImGuiWindow* r = child("set_r");
        ASSERT_NE(l, nullptr);
        ASSERT_NE(r, nullptr);
        if (c.two) {
            EXPECT_FLOAT_EQ(r->Pos.x, l->Pos.x + l->Size.x + gap);
            EXPECT_FLOAT_EQ(r->Pos.y, l->Pos.y);
        } else {
            EXPECT_FLOAT_EQ(r->Pos.x, l->Pos.x);  // audio below the video panel
            EXPECT_FLOAT_EQ(r->Pos.y, l->Pos.y + l->Size.y + gap);
        }
        // The right-column panels follow the audio panel, hotkeys among them.
        ImGuiWindow* in = child("set_r_input");
        ImGuiWindow* hk = child("set_r_hotkeys");
        ASSERT_NE(in, nullptr);
        ASSERT_NE(hk, nullptr);
        EXPECT_FLOAT_EQ(in->Pos.x, r->Pos.x);
        EXPECT_FLOAT_EQ(in->Pos.y, r->Pos.y + r->Size.y + gap);
        EXPECT_FLOAT_EQ(hk->Pos.x, r->Pos.x);
        // Only the order is checked, not an exact distance, because the registry has the system
        // and solar rows between input and hotkeys and their rules decide whether they take up
        // space.
        EXPECT_GT(hk->Pos.y, in->Pos.y);
    }
}

// Out-of-range values are not treated alike. A window scale of -3 reads as "1x", yet 7 gives an
// empty string, and a fullscreen value of -1 is empty as well.
TEST(LauncherSettingRows, previews_follow_the_stored_values) {
    struct Case {
        const char* (*preview)(int32_t);
        int32_t value;
        const char* want;
    } cases[] = {
        {fullscreen_preview, 0, "Off"},     {fullscreen_preview, 2, "Exclusive"},
        {fullscreen_preview, 3, ""},        {fullscreen_preview, -1, ""},
        {window_scale_preview, -3, "1x"},   {window_scale_preview, 1, "1x"},
        {window_scale_preview, 6, "6x"},    {window_scale_preview, 7, ""},
        {run_ahead_preview, 0, "Off"},      {run_ahead_preview, 1, "1 frame"},
        {run_ahead_preview, 4, "4 frames"}, {run_ahead_preview, 5, ""},
    };
    for (const Case& c : cases) EXPECT_STREQ(c.preview(c.value), c.want) << c.value;
}

TEST_F(Pages, the_page_switch_draws_the_model_view_and_the_running_job_modal) {
    LauncherModel& m = psx_model();
    // Calls draw_ui directly between NewFrame and Render, without the "page" window that frames()
    // would put around it.
    auto frame = [&] {
        ImGui::NewFrame();
        draw_ui(&m, &theme_, 1400, 1000);
        ImGui::Render();
    };
    struct Case {
        int32_t view;
        int32_t job_running;
        bool dashboard, settings, modal;
    } cases[] = {
        {0, 0, true, false, false},
        {1, 0, false, true, false},
        {2, 0, false, false, false},
        {1, 1, false, true, true},
    };
    for (const Case& c : cases) {
        // Packs both inputs into one number for the failure message: view 1 with a running job
        // shows as 11.
        SCOPED_TRACE(c.view * 10 + c.job_running);
        m.view = c.view;
        m.job_running = c.job_running;
        // These globals keep their value when their page is not drawn. Resetting them for each
        // case makes a changed value proof that this case drew the page.
        g_game_visible_h = -1.0f;
        g_settings_two_col = false;
        frame();
        frame();
        EXPECT_EQ(g_game_visible_h > 0.0f, c.dashboard);  // the footer takes the bottom rows
        EXPECT_EQ(g_settings_two_col, c.settings);  // 1400 wide: two columns
        // ImGui finds a window by name even after it has stopped being drawn, so the Active flag
        // has to be checked along with the pointer.
        ImGuiWindow* modal = ImGui::FindWindowByName("Setup progress");
        EXPECT_EQ(modal != nullptr && modal->Active, c.modal);
    }
}

// ---- setup progress ------------------------------------------------------------

TEST_F(Pages, setup_progress_titles_and_bar_values) {
    LauncherModel& m = psx_model();
    struct Case {
        const char* job_title;
        const char* generate_label;
        const char* want;
    } cases[] = {
        {"Preparing BIOS", "Generate", "Preparing BIOS"},
        {"", "Generate from disc", "Generate from disc"},
        {"", "", "Setup"},
        {"", nullptr, "Setup"},
    };
    // The job title wins, then the generate label, then the fixed word "Setup". An empty label and
    // a null one give the same result.
    for (const Case& c : cases) {
        std::snprintf(m.job_title, sizeof m.job_title, "%s", c.job_title);
        m.generate_label = c.generate_label;
        EXPECT_STREQ(setup_progress_title(&m), c.want);
    }
    // A negative progress hands the bar over to the spinner value. From zero up, as with 0.75
    // below, the progress is used and the spinner, still 0.25, is ignored.
    m.job_progress = -1.0f;
    m.job_spinner = 0.25f;
    EXPECT_FLOAT_EQ(setup_progress_value(&m), 0.25f);
    m.job_progress = 0.75f;
    EXPECT_FLOAT_EQ(setup_progress_value(&m), 0.75f);
}

TEST_F(Pages, setup_progress_keeps_the_status_to_two_lines) {
    frames(1, 600, 400, [] {});
    const float wrap = 300.0f;
    const float h = 2.0f * ImGui::GetTextLineHeight() + 1.0f;
    auto height = [&](const std::string& s) {
        return ImGui::CalcTextSize(s.c_str(), nullptr, false, wrap).y;
    };
    const std::string ellipsis = "\xE2\x80\xA6";
    // Grown by measured height rather than a fixed length, so it passes four and a half lines
    // whatever the font's size.
    std::string five;
    while (height(five) < 4.5f * ImGui::GetTextLineHeight()) five += "compiling module number seven ";

    struct Case {
        const char* what;
        std::string status;
        // The two flags are independent: a long warning is cut and still marked as a warning, and
        // an ordinary long text is cut without the mark.
        bool whole, warn;
    } cases[] = {
        {"empty", "", true, false},
        {"short", "Reading the disc", true, false},
        {"five lines", five, false, false},
        {"warning that fits", "WARNING: the toolchain is old", true, true},
        {"warning too long", "WARNING " + five, false, true},
        {"do not close", "Copying. Do not close the window", true, true},
        {"shouting", "DO NOT unplug", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SetupStatusLine st = setup_progress_status(c.status.c_str(), wrap, h);
        EXPECT_EQ(st.warn, c.warn);
        EXPECT_LE(height(st.text), h);
        if (c.status.empty())
            EXPECT_EQ(st.text, "Working" + ellipsis);
        else if (c.whole)
            EXPECT_EQ(st.text, c.status);
        else {
            ASSERT_GT(st.text.size(), ellipsis.size());
            // The ellipsis is one character but three bytes in UTF-8, hence the 3 here and in the
            // prefix below.
            EXPECT_EQ(st.text.substr(st.text.size() - 3), ellipsis);
            const std::string prefix = st.text.substr(0, st.text.size() - 3);
            // What stands before the ellipsis must be an unchanged beginning of the status. The
            // check after it shows the cut is as late as possible; the texts are plain ASCII, so
            // one more byte is one more character.
            EXPECT_EQ(c.status.compare(0, prefix.size(), prefix), 0);
            // One more character would not fit.
            EXPECT_GT(height(c.status.substr(0, prefix.size() + 1) + ellipsis), h);
        }
    }
}

TEST(LauncherSetupProgress, shortening_never_splits_a_character) {
    // "ab" then a three-byte character; a budget of 4 bytes before the
    // ellipsis falls inside it, so the cut moves back to its start.
    const std::string text =
        "ab\xE2\x82\xAC"
        "cdef";
    // Stands in for the pixel measurement with a byte limit passed through the user pointer, so
    // this test needs no font or ImGui context.
    auto fits = [](const char* candidate, void* user) {
        return std::strlen(candidate) <= *static_cast<size_t*>(user);
    };
    const struct {
        size_t budget;
        std::string want;
    } cases[] = {
        {3 + 3, "ab\xE2\x80\xA6"},              // "ab" + ellipsis
        {4 + 3, "ab\xE2\x80\xA6"},              // the cut would split the character
        {5 + 3, "ab\xE2\x82\xAC\xE2\x80\xA6"},  // the whole character
        {0, "\xE2\x80\xA6"},                    // nothing fits: the ellipsis alone
    };
    for (const auto& c : cases) {
        // The cases are const and the callback takes a plain void pointer, so the budget is copied
        // into a writable local.
        size_t budget = c.budget;
        EXPECT_EQ(setup_progress_shorten(text.c_str(), fits, &budget), c.want) << c.budget;
    }
    const std::string long_text(600, 'x');
    size_t all = 10000;
    // All 600 bytes would fit the budget of 10000, yet the result is 259 long: 256 bytes of text
    // and the three-byte ellipsis. The text is capped whatever the callback accepts.
    EXPECT_EQ(setup_progress_shorten(long_text.c_str(), fits, &all).size(), 259u);
}

TEST_F(Pages, the_progress_modal_is_480_wide_and_its_bar_does_not_move) {
    LauncherModel& m = psx_model();
    m.job_running = 1;
    m.job_progress = -1.0f;
    std::vector<float> heights;
    // One status fits on a line and the other needs cutting, which are the two situations in which
    // the modal's height could differ.
    for (const char* status : {"One line",
                               "a very long status that goes on and on and on, past the edge of the "
                               "modal and then further still, for five lines or more of text, "
                               "which the modal must cut down to two lines with an ellipsis"}) {
        std::snprintf(m.job_text, sizeof m.job_text, "%s", status);
        frames(3, 1100, 880, [&] { draw_setup_progress_modal(&m, &theme_); });
        ImGuiWindow* w = ImGui::FindWindowByName("Setup progress");
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->Active);
        EXPECT_FLOAT_EQ(w->Size.x, 480.0f);
        // The modal is centred on the 1400-wide display, not on the 1100-wide page behind it, so
        // its left edge is at 460.
        EXPECT_FLOAT_EQ(w->Pos.x, (1400.0f - 480.0f) / 2.0f);
        heights.push_back(w->Size.y);
    }
    // Equal heights mean a one-line status takes as much room as a shortened one, so the modal
    // does not resize as messages change.
    EXPECT_FLOAT_EQ(heights[0], heights[1]);
}

}  // namespace
