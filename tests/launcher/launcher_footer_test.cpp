// The footer in a headless ImGui context: the disabled PLAY's explanation in
// its order, the enable rule over real model states, and frames with mouse
// clicks on the real buttons: PLAY sets the result (or opens the BIOS
// prompt), QUIT GAME closes a resumed game, NETPLAY exists only with a
// netplay table, and the whole frame of draw_ui carries the footer.
#include "launcher/screens/footer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "include/vanto_launcher.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/launcher_imgui.h"
#include "launcher/screens/toolkit.h"
#include "support/imgui_glyphs.h"
#include "support/netplay_test_table.h"

namespace {

// One model shared by the tests in this file that call it. References from separate calls are the
// same object, so a pointer to a test's local table must be cleared before that test ends.
LauncherModel& model() {
    static LauncherModel m;
    return m;
}

// A PS1 model whose disc is selected and verified and that needs no BIOS:
// PLAY can start it.
LauncherModel& ready_model() {
    VantoLauncherCGameInfo gi{};
    gi.system_name = "PLAYSTATION";
    gi.system_id = "psx";
    gi.title = "Demo";
    gi.player_count = 2;
    gi.media_noun = "Disc";
    LauncherModel& m = model();
    // The fields below are set after the init, which would otherwise overwrite them. Each call
    // starts the shared model afresh, which also drops the edits of an earlier case.
    launcher_model_init(&m, nullptr, &gi, nullptr);
    m.media_selected = 1;
    std::snprintf(m.media_path, sizeof m.media_path, "%s", "/discs/demo.cue");
    // A real size text counts as readable media; the tests put "--" here for a disc that cannot be
    // read.
    std::snprintf(m.media_size_label, sizeof m.media_size_label, "%s", "1.00 MB (8 Mbit)");
    m.disc_verify.verdict = 1;
    m.bios_used = 0;
    m.job_running = 0;
    m.result = 0;
    m.view = 0;
    return m;
}

TEST(FooterTooltip, first_reason_that_holds_wins) {
    // Facts with no reason to disable PLAY. Each case copies them and spoils a few, so the
    // expected text points to the reason that won.
    const FooterPlayFacts ok{"SCPH-1001", false, true, true, true, "1.00 MB", 1, 1, false, "Disc"};
    struct Case {
        const char* what;
        void (*edit)(FooterPlayFacts& f);
        const char* want;
    } cases[] = {
        {"named BIOS missing, everything else wrong too",
         [](FooterPlayFacts& f) {
             // Several reasons hold at once here: the named BIOS must win over the unaccepted
             // BIOS, the invalid media and the running job.
             f.bios_missing = true;
             f.bios_accepted = false;
             f.media_valid = false;
             f.setup_job_running = true;
         },
         "Select the SCPH-1001 first"},
        {"missing without a BIOS name falls to the required rule",
         [](FooterPlayFacts& f) {
             // Without a name there is nothing to put after "Select the", so the next rule, a BIOS
             // that is not accepted, supplies the text.
             f.bios_label = nullptr;
             f.bios_missing = true;
             f.bios_accepted = false;
         },
         "Select a valid BIOS first (or Use OpenBIOS when this build allows it)."},
        {"empty BIOS name",
         [](FooterPlayFacts& f) {
             f.bios_label = "";
             f.bios_missing = true;
             f.bios_accepted = false;
         },
         "Select a valid BIOS first (or Use OpenBIOS when this build allows it)."},
        {"no media and a job running names the media",
         [](FooterPlayFacts& f) {
             // Media comes before the job: waiting would not help as long as no disc is chosen.
             f.media_valid = false;
             f.setup_job_running = true;
         },
         "Select a valid Disc first"},
        {"unreadable media", [](FooterPlayFacts& f) { f.media_verdict = "--"; }, "Select a valid Disc first"},
        {"three dashes are a size text", [](FooterPlayFacts& f) { f.media_verdict = "---"; },
         "Select a valid Disc first"},
        {"unverified disc", [](FooterPlayFacts& f) { f.verify_state = 0; }, "Select a verified Disc first"},
        {"rejected disc", [](FooterPlayFacts& f) { f.verify_state = 3; }, "Select a verified Disc first"},
        {"warned disc with a job running",
         [](FooterPlayFacts& f) {
             // State 2 passes the verification rule, unlike 0 and 3, so the job is the reason that
             // remains.
             f.verify_state = 2;
             f.setup_job_running = true;
         },
         "Wait for the current setup job to finish"},
        {"no verification mode ignores the state",
         [](FooterPlayFacts& f) {
             // With verification off, state 3 is not looked at. The text falls through to the
             // closing one, which reads the same as the one for invalid media.
             f.verify_mode = 0;
             f.verify_state = 3;
         },
         "Select a valid Disc first"},
        {"nothing else holds", [](FooterPlayFacts&) {}, "Select a valid Disc first"},
        {"cartridge noun",
         [](FooterPlayFacts& f) {
             f.media_noun = "ROM";
             f.media_valid = false;
         },
         "Select a valid ROM first"},
    };
    for (const Case& c : cases) {
        // Working on a copy keeps one case's edits out of the next.
        FooterPlayFacts f = ok;
        c.edit(f);
        EXPECT_EQ(footer_play_tooltip(f), c.want) << c.what;
    }
}

TEST(FooterTooltip, facts_come_from_the_model) {
    LauncherModel& m = ready_model();
    // A missing noun becomes "ROM", even for this model that was set up as a disc system.
    m.media_noun = nullptr;
    m.disc_verify.verdict = 3;
    std::snprintf(m.media_size_label, sizeof m.media_size_label, "%s", "--");
    const FooterPlayFacts f = footer_play_facts(&m);
    EXPECT_STREQ(f.media_noun, "ROM");
    EXPECT_STREQ(f.media_verdict, "--");
    EXPECT_EQ(f.verify_mode, 1);
    EXPECT_EQ(f.verify_state, 3);
    // Unreadable media comes before a rejected verification, so the text asks for a valid ROM and
    // not for a verified one.
    EXPECT_EQ(footer_play_tooltip(f), "Select a valid ROM first");
}

TEST(FooterRules, enable_rule_over_model_states) {
    struct Case {
        const char* what;
        void (*edit)(LauncherModel& m);
        bool want;
    } cases[] = {
        {"ready disc", [](LauncherModel&) {}, true},
        {"no disc", [](LauncherModel& m) { m.media_selected = 0; }, false},
        {"unreadable disc", [](LauncherModel& m) { std::strcpy(m.media_size_label, "--"); }, false},
        {"rejected disc", [](LauncherModel& m) { m.disc_verify.verdict = 3; }, false},
        {"setup job running", [](LauncherModel& m) { m.job_running = 1; }, false},
        {"BIOS used, not accepted, none chosen",
         [](LauncherModel& m) {
             m.bios_used = 1;
             m.bios_accepted = 0;
             // An empty path means that no BIOS was chosen. There is nothing a press could
             // prepare, so PLAY stays off, in contrast to the case below.
             m.settings.bios_path[0] = '\0';
         },
         false},
        // A press explains the BIOS that still needs preparing.
        {"retail BIOS that needs preparing",
         [](LauncherModel& m) {
             m.bios_used = 1;
             m.bios_accepted = 0;
             m.bios_needs_prepare = 1;
             std::strcpy(m.settings.bios_path, "/bios/scph1001.bin");
         },
         true},
    };
    for (const Case& c : cases) {
        LauncherModel& m = ready_model();
        c.edit(m);
        // The rule takes two answers from the model: whether it can launch, and whether a chosen
        // BIOS blocks the start.
        EXPECT_EQ(
            footer_play_enabled(launcher_model_can_launch(&m) != 0, launcher_model_bios_blocks_play(&m) != 0),
            c.want)
            << c.what;
    }
    EXPECT_FALSE(footer_play_enabled(false, false));
    // A blocking BIOS enables the button although the game cannot start, because the press opens
    // the prompt that explains it.
    EXPECT_TRUE(footer_play_enabled(false, true));
}

TEST(FooterRules, secondary_button_main_action_and_netplay_width) {
    LauncherModel& m = ready_model();
    // An empty table is enough, since the footer's choice depends on whether the pointer is set.
    VantoLauncherCNetplayCallbacks np{};
    struct Case {
        int32_t view;
        uint8_t resume;
        bool netplay;
        // A resumed game wins: quit_game is expected on view 8 without a table and on view 0 with
        // one. Netplay needs the table and is offered on views 0 and 2, but not on 4 or 8.
        FooterSecondary want;
    } cases[] = {
        {0, 0, false, FooterSecondary::none},      {0, 0, true, FooterSecondary::netplay},
        {2, 0, true, FooterSecondary::netplay},    {4, 0, true, FooterSecondary::none},
        {8, 0, true, FooterSecondary::none},       {0, 1, true, FooterSecondary::quit_game},
        {8, 1, false, FooterSecondary::quit_game},
    };
    for (const Case& c : cases) {
        m.view = c.view;
        m.resume_mode = c.resume;
        m.netplay = c.netplay ? &np : nullptr;
        EXPECT_EQ(footer_secondary(&m), c.want) << c.view << " " << int(c.resume) << " " << c.netplay;
    }
    // The table is a local variable while the model lives on, so the pointer must not stay behind.
    m.netplay = nullptr;
    for (int32_t v : {0, 1, 2, 4, 5, 6, 9}) EXPECT_TRUE(footer_main_action_shown(v)) << v;
    for (int32_t v : {3, 7, 8}) EXPECT_FALSE(footer_main_action_shown(v)) << v;
    // The limit itself belongs to the wide layout: 708.0 is wide, 707.9 is not.
    EXPECT_FALSE(footer_netplay_wide(707.9f));
    EXPECT_TRUE(footer_netplay_wide(708.0f));
}

// ---- frames ----------------------------------------------------------------

class FooterFrames : public ::testing::Test {
protected:
    static constexpr float kW = 1000.0f, kH = 120.0f;
    void SetUp() override {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1100, 880);
        io.DeltaTime = 1.0f / 60.0f;
        theme_ = launcher_theme_for_system("psx");
        // The global points into this fixture object, so TearDown has to clear it before the
        // object goes away.
        launcher_ui::g_th = &theme_;
        testing::internal::CaptureStderr();
        launcher_ui::apply_scale(theme_, 1.0f, nullptr, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
    }
    void TearDown() override {
        launcher_ui::g_th = nullptr;
        ImGui::DestroyContext(ctx_);
    }
    // One frame of the footer alone in a padding-less window at the origin.
    void footer_frame(LauncherModel& m) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kW, kH));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("footer", nullptr, ImGuiWindowFlags_NoDecoration);
        // Begin has already read the padding at this point, so popping it here affects nothing
        // else. With no padding, window and screen coordinates agree, and the button centres below
        // need no offset.
        ImGui::PopStyleVar();
        draw_footer(&m, &theme_);
        ImGui::End();
        ImGui::Render();
    }
    // A click at (x, y): move, press, release, one frame each.
    template <class Frame>
    void click(float x, float y, Frame frame) {
        // ImGui's buttons fire on release, and only if the press began on them. The first frame
        // makes the button hovered, the second holds it, the third reports the click.
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(x, y);
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
    }
    // PLAY ends at the right edge of the window, so its centre lies half its width in from kW.
    static ImVec2 play_centre() {
        return ImVec2(kW - kFooterPlayWidth / 2, kFooterRowTop + kFooterButtonHeight / 2);
    }
    // Counted from the right edge: the whole of PLAY, the gap, then half of the secondary button.
    static ImVec2 secondary_centre() {
        return ImVec2(kW - kFooterPlayWidth - kFooterSecondaryGap - kFooterSecondaryWidth / 2,
                      kFooterRowTop + kFooterButtonHeight / 2);
    }
    ImGuiContext* ctx_ = nullptr;
    LauncherTheme theme_{};
};

TEST_F(FooterFrames, play_pressed_sets_the_result) {
    LauncherModel& m = ready_model();
    footer_frame(m);
    const ImVec2 at = play_centre();
    click(at.x, at.y, [&] { footer_frame(m); });
    EXPECT_EQ(m.result, 1);
    EXPECT_EQ(m.mod_status_text[0], '\0');
}

TEST_F(FooterFrames, play_with_a_bios_to_prepare_opens_the_prompt_and_disabled_play_does_nothing) {
    LauncherModel& m = ready_model();
    m.bios_used = 1;
    m.bios_needs_prepare = 1;
    std::strcpy(m.settings.bios_path, "/bios/scph1001.bin");
    const ImVec2 at = play_centre();
    click(at.x, at.y, [&] { footer_frame(m); });
    // The press must not start the game as well as open the prompt.
    EXPECT_EQ(m.result, 0);
    EXPECT_EQ(m.bios_play_prompt_open, 1);

    // This is the same object as m, set up anew, so the prompt and BIOS state from above are gone.
    LauncherModel& off = ready_model();
    off.media_selected = 0;
    off.codegen_available = 1;
    off.setup_open = 0;
    click(at.x, at.y, [&] { footer_frame(off); });
    EXPECT_EQ(off.result, 0);
    EXPECT_EQ(off.setup_open, 1);  // a click on the disabled PLAY opens the setup
}

TEST_F(FooterFrames, quit_game_closes_a_resumed_game_and_play_becomes_resume) {
    LauncherModel& m = ready_model();
    m.resume_mode = 1;
    const ImVec2 at = secondary_centre();
    click(at.x, at.y, [&] { footer_frame(m); });
    EXPECT_EQ(m.result, 2);

    // The result of 2 from quitting would hide what this press does, so the model is set up again.
    // PLAY on a resumed game gives 1, the same result as a normal start.
    LauncherModel& r = ready_model();
    r.resume_mode = 1;
    const ImVec2 play = play_centre();
    click(play.x, play.y, [&] { footer_frame(r); });
    EXPECT_EQ(r.result, 1);
}

// Return on the focused PLAY: the loop's latched press, taken only while
// PLAY is enabled and holds the focus and nothing else is in use.
TEST_F(FooterFrames, return_presses_only_the_focused_enabled_play_with_nothing_else_in_use) {
    // What competes with PLAY for the key. The kNone cases ask for no focus at all, so there PLAY
    // gets it without help from the test.
    enum Other { kNone, kFocusedButton, kHeldButton, kPopup };
    struct Case {
        const char* what;
        Other other;
        bool enabled;
        int32_t want;
    } cases[] = {
        {"focused PLAY", kNone, true, 1},
        {"disabled PLAY", kNone, false, 0},
        {"focus on another button", kFocusedButton, true, 0},
        {"another item held", kHeldButton, true, 0},
        {"a popup open", kPopup, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Focus, held items and open popups live in the context, so each case gets a new one.
        // TearDown destroys the last.
        ImGui::DestroyContext(ctx_);
        SetUp();
        LauncherModel& m = ready_model();
        if (!c.enabled) m.media_selected = 0;
        int frame_no = 0;
        const auto frame = [&] {
            ImGuiIO& io = ImGui::GetIO();
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(kW, kH));
            ImGui::Begin("footer", nullptr, ImGuiWindowFlags_NoDecoration);
            // Asked for in the second frame, after PLAY has had one frame to take the focus. The
            // request goes to the next item, the other button.
            if (c.other == kFocusedButton && frame_no == 1) ImGui::SetKeyboardFocusHere();
            if (c.other != kNone && c.other != kPopup) ImGui::Button("other", ImVec2(60, 20));
            if (c.other == kHeldButton) {
                io.MousePos = ImVec2(10, 10);
                // The button is hovered for one frame before the mouse goes down. It then stays
                // down, so the item is still held when Return arrives.
                io.MouseDown[0] = frame_no >= 1;
            }
            if (c.other == kPopup && frame_no >= 1) {
                // Opening is done once, while BeginPopup has to run in each frame for the popup to
                // stay.
                if (frame_no == 1) ImGui::OpenPopup("menu");
                if (ImGui::BeginPopup("menu")) {
                    ImGui::TextUnformatted("menu");
                    ImGui::EndPopup();
                }
            }
            draw_footer(&m, &theme_);
            ImGui::End();
            ImGui::Render();
            ++frame_no;
        };
        // These frames let focus, press or popup settle. The result must still be 0, or the check
        // after Return would prove nothing.
        for (int i = 0; i < 3; ++i) frame();
        EXPECT_EQ(m.result, 0);
        // Stands in for the event loop, which sets this flag when Return goes down. It is cleared
        // by hand below so that no later frame sees it.
        g_footer_return_pressed = true;
        frame();
        EXPECT_EQ(m.result, c.want);
        g_footer_return_pressed = false;
    }
}

TEST(PadNavigation, a_pad_button_outside_a_capture_arms_and_captures_jobs_and_mapping_switch_it_off) {
    // The model is made on the heap, with its capture fields at zero: nothing is being captured.
    const auto idle = std::make_unique<LauncherModel>();
    LauncherModel& m = *idle;
    SDL_Event ev{};
    for (Uint32 type : {Uint32(SDL_JOYBUTTONDOWN), Uint32(SDL_CONTROLLERBUTTONDOWN)}) {
        ev.type = type;
        EXPECT_TRUE(launcher_pad_nav_arms(ev, &m)) << type;
    }
    for (Uint32 type : {Uint32(SDL_JOYBUTTONUP), Uint32(SDL_CONTROLLERAXISMOTION), Uint32(SDL_KEYDOWN),
                        Uint32(SDL_MOUSEBUTTONDOWN)}) {
        ev.type = type;
        EXPECT_FALSE(launcher_pad_nav_arms(ev, &m)) << type;
    }
    struct Case {
        const char* what;
        // A pointer to a member picks which capture field to switch on, so one loop covers the
        // three kinds.
        int32_t LauncherModel::*capture;  // null: none
        bool job, armed;
        // -1 stands for no automatic mapping; 0 already counts as one in progress.
        int32_t automap;
        bool want;
    } cases[] = {
        {"armed, idle", nullptr, false, true, -1, true},
        {"not armed yet", nullptr, false, false, -1, false},
        {"a job runs", nullptr, true, true, -1, false},
        {"automatic mapping", nullptr, false, true, 0, false},
        {"key or pad capture", &LauncherModel::capture_active, false, true, -1, false},
        {"hotkey capture", &LauncherModel::hk_capture_active, false, true, -1, false},
        {"camera capture", &LauncherModel::camera_capture_active, false, true, -1, false},
    };
    for (const Case& c : cases) {
        const auto cm = std::make_unique<LauncherModel>();
        if (c.capture) (*cm).*c.capture = 1;
        EXPECT_EQ(launcher_pad_nav_enabled(cm.get(), c.job, c.armed, c.automap), c.want) << c.what;
        ev.type = SDL_CONTROLLERBUTTONDOWN;
        // Arming depends on the captures alone. With a job or an automatic mapping running the
        // button still arms, though navigation itself is off until that ends.
        EXPECT_EQ(launcher_pad_nav_arms(ev, cm.get()), c.capture == nullptr) << c.what;
    }
}

TEST(PadNavigation, the_cursor_stays_shown_for_values_beginning_with_1) {
    for (const char* on : {"1", "10", "1yes"}) EXPECT_TRUE(launcher_nav_cursor_always(on)) << on;
    // The first character decides, so a leading space is enough to fail. The cast gives the null
    // the same type as the strings, without which the list's type could not be deduced.
    for (const char* off : {"0", "", " 1", "yes", "true", static_cast<const char*>(nullptr)})
        EXPECT_FALSE(launcher_nav_cursor_always(off)) << (off ? off : "(null)");
}

TEST(PadNavigation, return_and_keypad_enter_count_once_per_press) {
    struct Case {
        Uint32 type;
        SDL_Keycode sym;
        // SDL sets this for the repeated key-down events of a held key, so holding Return does not
        // press PLAY again and again.
        Uint8 repeat;
        bool want;
    } cases[] = {
        {SDL_KEYDOWN, SDLK_RETURN, 0, true},  {SDL_KEYDOWN, SDLK_KP_ENTER, 0, true},
        {SDL_KEYDOWN, SDLK_RETURN, 1, false}, {SDL_KEYUP, SDLK_RETURN, 0, false},
        {SDL_KEYDOWN, SDLK_SPACE, 0, false},
    };
    for (const Case& c : cases) {
        SDL_Event ev{};
        ev.type = c.type;
        ev.key.keysym.sym = c.sym;
        ev.key.repeat = c.repeat;
        EXPECT_EQ(launcher_return_press(ev), c.want) << c.sym << " " << int(c.repeat);
    }
}

TEST_F(FooterFrames, netplay_button_only_with_a_netplay_table) {
    LauncherModel& m = ready_model();
    const ImVec2 at = secondary_centre();
    click(at.x, at.y, [&] { footer_frame(m); });
    EXPECT_EQ(m.view, 0);  // nothing there without a table

    VantoLauncherCNetplayCallbacks np{};
    m.netplay = &np;
    click(at.x, at.y, [&] { footer_frame(m); });
    // The press changes the view and leaves the result alone, so the launcher stays open.
    EXPECT_EQ(m.view, 8);
    EXPECT_EQ(m.result, 0);
    // The netplay mode page has no main action.
    const ImVec2 play = play_centre();
    // The spot where PLAY was is clicked again: on view 8 nothing may react there.
    click(play.x, play.y, [&] { footer_frame(m); });
    EXPECT_EQ(m.result, 0);
    m.netplay = nullptr;
}

// The automatch button on the browser's footer: leaves the queue while
// queued, opens the queue picker when the server offers several, queues at
// once for one, and is inert without server support or while an offer waits.
TEST_F(FooterFrames, automatch_press_follows_the_queue_state) {
    struct Case {
        const char* name;
        int32_t supported, state, queues;
        // How often each call must reach the table after one click. With two queues the picker
        // opens and joining waits for the choice.
        int joins, leaves;
        uint8_t picker;
    };
    const Case cases[] = {
        {"unsupported", 0, 0, 1, 0, 0, 0},     {"idle, one queue", 1, 0, 1, 1, 0, 0},
        {"idle, two queues", 1, 0, 2, 0, 0, 1}, {"queued", 1, 1, 2, 0, 1, 0},
        {"offer waits", 1, 2, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // A new table for each case, so the call counts start at zero.
        karvo_test::NetplayTestTable t;
        t.automatch_supported = c.supported;
        t.automatch_state = c.state;
        // 65 seconds must be shown as 1:05, which checks both the minutes and the leading zero.
        t.automatch_seconds_queued = 65;
        t.automatch_others_waiting = 3;
        t.automatch_queues.resize(size_t(c.queues));
        LauncherModel& m = ready_model();
        m.netplay = t.table();
        m.netplay_enabled = 1;
        // The view with the server browser. It is one of those without PLAY, and the automatch
        // button takes the right end of the row.
        m.view = 3;
        m.room_is_lan = 0;
        m.automatch_picker_open = 0;
        click(kW - 95.0f, kFooterRowTop + kFooterButtonHeight / 2, [&] { footer_frame(m); });
        EXPECT_EQ(t.count("automatch_join"), c.joins) << c.name;
        EXPECT_EQ(t.count("automatch_leave"), c.leaves) << c.name;
        EXPECT_EQ(m.automatch_picker_open, c.picker) << c.name;
        const ImGuiWindow* w = ImGui::FindWindowByName("footer");
        ASSERT_NE(w, nullptr);
        // Reads the text back from what the window drew in the click's last frame.
        const karvo_test::DrawnGlyphs drawn = karvo_test::drawn_glyphs(w->DrawList);
        // Time and others waiting come from the server's queue.
        EXPECT_EQ(drawn.shows("Queued 1:05"), c.state == 1) << c.name << ": " << drawn.text;
        // The count is set in all cases but must appear only while queued, not when idle or with
        // an offer waiting.
        EXPECT_EQ(drawn.shows("3 waiting"), c.state == 1) << c.name << ": " << drawn.text;
        m.netplay = nullptr;
    }
}

TEST_F(FooterFrames, the_skip_switch_asks_before_switching_on) {
    LauncherModel& m = ready_model();
    m.settings.skip_launcher = 0;
    m.skip_confirm_open = 0;
    const float y = kFooterRowTop + kFooterButtonHeight / 2;
    // The switch is a square at the left edge with the frame height as its side, so half that
    // height hits its middle.
    click(ImGui::GetFrameHeight() / 2, y, [&] { footer_frame(m); });
    EXPECT_EQ(m.skip_confirm_open, 1);
    // The setting stays off until the question is answered; the click alone must not change it.
    EXPECT_EQ(m.settings.skip_launcher, 0);
}

TEST_F(FooterFrames, backspace_moves_focus_to_the_next_button_but_not_while_typing) {
    ImGuiIO& io = ImGui::GetIO();
    // ImGui reads keys through this map as indexes into KeysDown. The number is free to choose as
    // long as both places use the same one.
    io.KeyMap[ImGuiKey_Backspace] = 42;
    // Press and release take a frame each. The extra frame at the end lets a focus request from
    // the press take effect.
    const auto press_backspace = [&](auto frame) {
        io.KeysDown[42] = true;
        frame();
        io.KeysDown[42] = false;
        frame();
        frame();
    };
    struct Case {
        uint8_t resume;
        // With resume the focus lands on QUIT GAME, the button before PLAY. Without it and without
        // netplay, PLAY is the one button there.
        const char* want;  // the focused button's id
    } cases[] = {{0, "##play"}, {1, "QUIT GAME"}};
    for (const Case& c : cases) {
        LauncherModel& m = ready_model();
        m.resume_mode = c.resume;
        footer_frame(m);
        // Focus is removed first, so that what is found afterwards comes from the key and not from
        // the earlier frame.
        ImGui::FocusWindow(nullptr);
        GImGui->NavId = 0;
        press_backspace([&] { footer_frame(m); });
        ImGuiWindow* w = ImGui::FindWindowByName("footer");
        ASSERT_NE(w, nullptr);
        // ImGui ids are hashes that depend on the window, so the expected one has to be computed
        // by the footer window itself.
        EXPECT_EQ(GImGui->NavId, w->GetID(c.want)) << c.want;
    }

    // A text field being typed in keeps the focus.
    LauncherModel& m = ready_model();
    static char text[32] = "abc";
    const auto typing_frame = [&] {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kW, kH + 40));
        ImGui::Begin("footer", nullptr, ImGuiWindowFlags_NoDecoration);
        // Asks until the field is active and then stops, because a request in each frame would
        // keep moving the focus back and hide what Backspace does.
        if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##name", text, sizeof text);
        draw_footer(&m, &theme_);
        ImGui::End();
        ImGui::Render();
    };
    for (int i = 0; i < 3; ++i) typing_frame();
    // Makes sure that the field really takes text; otherwise an unmoved focus would say nothing
    // about typing.
    ASSERT_TRUE(io.WantTextInput);
    press_backspace(typing_frame);
    EXPECT_TRUE(io.WantTextInput);
    ImGuiWindow* w = ImGui::FindWindowByName("footer");
    EXPECT_NE(GImGui->NavId, w->GetID("##play"));
    EXPECT_STRNE(text, "abc");  // the key went to the field (focusing selected all of it)
    io.KeyMap[ImGuiKey_Backspace] = -1;
}

TEST_F(FooterFrames, draw_ui_carries_the_footer_under_the_body) {
    LauncherModel& m = ready_model();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1100, 880);
    auto frame = [&] {
        ImGui::NewFrame();
        // Here the footer sits inside the full layout, so the click has to be worked out from the
        // window style instead of the fixed centres above.
        draw_ui(&m, &theme_, 1100, 880);
        ImGui::Render();
    };
    frame();
    const ImGuiStyle& st = ImGui::GetStyle();
    const float avail_h = 880.0f - 2 * st.WindowPadding.y;
    // The footer takes the last 92 pixels of the available height and starts one item spacing
    // below the body. With a padding of 20 and a spacing of 8, for example, avail_h is 840 and the
    // top is 20 + 748 + 8 = 776.
    const float footer_top = st.WindowPadding.y + (avail_h - 92.0f) + st.ItemSpacing.y;
    // PLAY ends at the window's right padding, so its centre is half a button further in.
    const float x = 1100.0f - st.WindowPadding.x - kFooterPlayWidth / 2;
    click(x, footer_top + kFooterRowTop + kFooterButtonHeight / 2, frame);
    EXPECT_EQ(m.result, 1);
}

}  // namespace
