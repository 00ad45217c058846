// The joining and server dialogs over the scripted netplay table: "Join
// Lobby" and "Join Direct" with every answer of the join operation,
// "Join Direct"'s enable rule, "Network Settings" Save and Cancel, the
// footer buttons that open them and the header's player-name button. Each
// runs in headless ImGui frames and presses buttons where their labels
// were drawn.
#include "launcher/screens/netplay_join.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "include/vanto_launcher.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_udp_port.h"
#include "launcher/screens/emoji_text.h"
#include "launcher/screens/footer.h"
#include "launcher/screens/frame_parts.h"
#include "launcher/screens/launcher_imgui.h"
#include "launcher/screens/netplay_modals.h"
#include "launcher/screens/netplay_page.h"
#include "launcher/screens/netplay_room.h"
#include "launcher/screens/netplay_rules.h"
#include "launcher/screens/toolkit.h"
#include "support/imgui_glyphs.h"
#include "support/netplay_test_table.h"

namespace {

// Each row gets the same name, "Room", so the tests tell rooms apart by id. The zeroed struct
// leaves every field not set here empty, and snprintf cuts an overlong id to the array instead of
// writing past it.
NpLobbyRow row(const char* id, int32_t players, int32_t most, int32_t locked) {
    NpLobbyRow r{};
    std::snprintf(r.id, sizeof r.id, "%s", id);
    std::snprintf(r.name, sizeof r.name, "%s", "Room");
    r.players = players;
    r.max_players = most;
    r.locked = locked;
    r.latency_ms = -1;
    return r;
}

TEST(NetplayJoinRules, JoinDirectNeedsAHostAndAPortFrom1To65535) {
    // The bounds are tried on both sides: 1 and 65535 pass, 0 and 65536 do not. "08080" passes
    // because a leading zero does not change the number, 8080, while "80a" is refused for the
    // letter after its digits.
    const struct {
        const char* host;
        const char* port;
        bool want;
    } cases[] = {
        {"10.0.0.2", "7777", true}, {"10.0.0.2", "65535", true}, {"10.0.0.2", "1", true},
        {"10.0.0.2", "08080", true}, {"", "7777", false},        {nullptr, "7777", false},
        {"10.0.0.2", "0", false},   {"10.0.0.2", "65536", false}, {"10.0.0.2", "80a", false},
        {"10.0.0.2", "", false},    {"10.0.0.2", nullptr, false}, {"10.0.0.2", "-1", false},
    };
    // A null host or port is printed as the word "null", since streaming a null char pointer is
    // undefined.
    for (const auto& c : cases)
        EXPECT_EQ(np_direct_join_enabled(c.host, c.port), c.want)
            << (c.host ? c.host : "null") << " " << (c.port ? c.port : "null");
}

// Runs the real header, footer, sign-in page and dialogs against a scripted table. gtest builds a
// new fixture for each test, so the model, the ImGui context and the table's call log start over.
// The page, dialog, probe-address and sprite state live outside the fixture and have to be reset
// by hand.
class NetplayJoinFrames : public ::testing::Test {
protected:
    void SetUp() override {
        np_reset_page_for_tests();
        np_modals_reset_for_tests();
        np_push_blocks_reset_for_tests();
        // 0x7F000001 is 127.0.0.1. The setting outlives the fixture, so TearDown puts 0 back.
        launcher_udp_set_probe_address(0x7F000001);
        VantoLauncherCGameInfo gi{};
        gi.system_name = "PLAYSTATION";
        gi.system_id = "psx";
        gi.title = "Demo";
        gi.player_count = 2;
        gi.media_noun = "Disc";
        gi.netplay_offered = 1;
        gi.netplay = t_.table();
        // The model keeps the table it gets through gi, so t_ must stay alive as long as the model
        // does.
        m_ = std::make_unique<LauncherModel>();
        launcher_model_init(m_.get(), nullptr, &gi, nullptr);
        // These two are set after launcher_model_init so that whatever it chose for them does not
        // stand in the tests.
        m_->job_running = 0;
        m_->setup_open = 0;
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without an ini file ImGui neither reads nor writes window positions, so no test sees a
        // layout saved by another.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1100, 880);
        // ImGui's clock moves by this step alone, which makes 60 calls of frame() one second
        // whatever the real time is. The sign-in test counts its ten seconds this way.
        io.DeltaTime = 1.0f / 60.0f;
        theme_ = launcher_theme_for_system("psx");
        launcher_ui::g_th = &theme_;
        // No fonts are passed, and whatever apply_scale prints to stderr is captured and dropped
        // to keep it out of the test output.
        testing::internal::CaptureStderr();
        launcher_ui::apply_scale(theme_, 1.0f, nullptr, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
    }
    void TearDown() override {
        // g_th points at the fixture's own theme_, so it must be cleared before the fixture goes
        // away.
        launcher_ui::g_th = nullptr;
        ImGui::DestroyContext(ctx_);
        launcher_ui::emoji_reset_sprites_for_tests();
        // The path is relative, so this removes the whole "saves" directory under the directory
        // the tests run in. Settings written by one test would otherwise be there for the next.
        std::filesystem::remove_all("saves");
        launcher_udp_set_probe_address(0);
        np_reset_page_for_tests();
        np_modals_reset_for_tests();
    }
    // One frame: the header, the sign-in page on view 9, the footer and the
    // netplay dialogs.
    void frame() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1000, 800));
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        draw_launcher_header(m_.get(), &theme_);
        // Views other than 9 get no page body here. A test that sets view 3 or 8 sees the header,
        // the footer and the dialogs.
        if (m_->view == 9) draw_signin_page(m_.get(), &theme_);
        draw_footer(m_.get(), &theme_);
        // The dialogs are drawn between Begin and End of the page window, because ImGui ties a
        // popup's id to the window that opens it.
        draw_netplay_modals(m_.get(), &theme_);
        ImGui::End();
        // Render completes the draw lists. drawn() reads them afterwards, and they hold until the
        // next frame is begun.
        ImGui::Render();
    }
    static karvo_test::DrawnGlyphs drawn(const char* window) {
        ImGuiWindow* w = ImGui::FindWindowByName(window);
        // ImGui keeps a window object after the window closes, so finding it by name is not
        // enough. Active tells whether the last frame drew it, and a closed dialog gives an empty
        // result.
        return w && w->Active ? karvo_test::drawn_glyphs(w->DrawList) : karvo_test::DrawnGlyphs{};
    }
    static bool open(const char* title) {
        ImGuiWindow* w = ImGui::FindWindowByName(title);
        return w && w->Active;
    }
    // A click on the last place `words` was drawn in `window` (a button
    // comes after the title that may share its words).
    void click(const char* window, const char* words) {
        frame();  // a status line that just appeared moves the buttons
        frame();
        const karvo_test::DrawnGlyphs g = drawn(window);
        std::string want = words;
        // Spaces draw no glyphs, so the drawn text has none and the wanted words must lose theirs:
        // "Join Direct" is looked up as "JoinDirect".
        want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
        const size_t i = g.text.rfind(want);
        // A failed ASSERT leaves this helper but not the test that called it, so the checks after
        // the click still run and may fail as well.
        ASSERT_NE(i, std::string::npos) << words << " not drawn in " << window << ": " << g.text;
        ImGuiIO& io = ImGui::GetIO();
        // The small offset moves the pointer from the glyph's corner onto the button. The next
        // frame lets ImGui see the hover before the press, and press and release get a frame each
        // because a button acts on the release.
        io.MousePos = ImVec2(g.at[i].x + 3.0f, g.at[i].y + 5.0f);
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
    }
    // Gives the latest logged call. Tests that join several times in a loop thus check the current
    // round, and an empty string means that nothing was joined.
    std::string joined() const {
        const auto calls = t_.calls_named("join_lobby");
        return calls.empty() ? std::string() : calls.back();
    }
    // Needs a room at index 0, which its callers add as a locked one so that the password dialog
    // opens. View, mode and selection are set each time because the test may have left them
    // changed.
    void open_join_lobby() {
        m_->view = 3;
        m_->netplay_mode = 2;
        m_->lobby_selected = 0;
        np_join_selected(m_.get());
        ASSERT_EQ(m_->lobby_password_open, 1);
        frame();
        frame();
        ASSERT_TRUE(open("Join Lobby"));
    }

    // Members are destroyed in reverse order, so the model goes before the table it points to.
    // Keep t_ declared ahead of m_.
    karvo_test::NetplayTestTable t_;
    std::unique_ptr<LauncherModel> m_;
    ImGuiContext* ctx_ = nullptr;
    LauncherTheme theme_{};
};

TEST_F(NetplayJoinFrames, JoinLobbyAnswersEachResultAndClosesOnlyWhenJoined) {
    // 7 stands for a code without a message of its own and must end in the same general line as
    // -1.
    const struct {
        int32_t result;
        const char* status;  // empty: joined
    } cases[] = {
        {-2, "Incorrect password."},
        {-3, "No LAN/Direct IP lobby at that address."},
        {-1, "Could not join lobby."},
        {7, "Could not join lobby."},
        {0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        // The list is rebuilt each round so that the room is again the one at index 0.
        t_.rooms.clear();
        t_.add_room(row("room-1", 1, 3, 1));
        t_.join_result = c.result;
        open_join_lobby();
        // The characters wait in ImGui's queue and reach the field in the first frame that click()
        // draws. The field starts empty because the end of the previous round checked that the
        // password was wiped; otherwise the second round would send "pwpw".
        ImGui::GetIO().AddInputCharactersUTF8("pw");  // the field has the keyboard as it opens
        click("Join Lobby", "Join");
        EXPECT_NE(joined().find("(\"room-1\", \"pw\", \"0.0.0.0:"), std::string::npos) << joined();
        EXPECT_STREQ(m_->netplay_status, c.status);
        // A refused join leaves the dialog up, so this branch has to cancel it before the next
        // case can open it afresh.
        if (c.status[0]) {
            EXPECT_EQ(m_->lobby_password_open, 1);  // stays for another try
            frame();
            EXPECT_TRUE(drawn("Join Lobby").shows(c.status)) << drawn("Join Lobby").text;
            click("Join Lobby", "Cancel");
        } else {
            // "room-1" has no "lan:" prefix, so it counts as an online room and has no address to
            // show as a join code. The size 3 comes from the row's max_players.
            EXPECT_EQ(m_->room_is_lan, 0);
            EXPECT_STREQ(m_->join_code, "");
            EXPECT_EQ(m_->joined_room_size, 3);
        }
        // Joining and cancelling must both end here, with the flag down and no password left in
        // the model.
        EXPECT_EQ(m_->lobby_password_open, 0);
        EXPECT_STREQ(m_->lobby_password, "");
        // The flag is already down, but the window counts as open until a frame has been drawn
        // without it.
        frame();
        EXPECT_FALSE(open("Join Lobby"));
    }
}

TEST_F(NetplayJoinFrames, JoinLobbyResolvesTheRoomItWasOpenedForWhereverTheListMovedIt) {
    t_.add_room(row("lan:10.0.0.9:7777", 1, 1, 1));
    open_join_lobby();
    // The list changes under the open dialog. The chosen room moves from index 0 to 1, while index
    // 0 now holds a room nobody picked.
    t_.rooms.clear();
    t_.add_room(row("room-new", 1, 4, 0));
    t_.add_room(row("lan:10.0.0.9:7777", 1, 1, 1));
    click("Join Lobby", "Join");
    // The 1 shows that the room was looked up again by its id. Going by the old index would have
    // resolved 0 and joined "room-new".
    EXPECT_EQ(t_.calls_named("resolve_join_target"), std::vector<std::string>{"resolve_join_target(1)"});
    // rfind with position 0 compares the start of the string, so a result of 0 means "begins
    // with". The endpoint after it is left open.
    EXPECT_EQ(joined().rfind("join_lobby(\"lan:10.0.0.9:7777\", \"\", ", 0), 0u) << joined();
    EXPECT_EQ(m_->room_is_lan, 1);
    // The join code is the row's id without its "lan:" prefix.
    EXPECT_STREQ(m_->join_code, "10.0.0.9:7777");
    // One seat reported: the game's LAN room size stands in.
    EXPECT_EQ(m_->joined_room_size, launcher_model_netplay_room_max_players(m_.get(), 1));

    // A target that no longer resolves is not joined.
    t_.clear_calls();
    // From here the table answers that the target cannot be resolved. The dialog must then stop
    // before join_lobby, say why and stay open.
    t_.resolve_join_result = 0;
    t_.rooms.clear();
    t_.add_room(row("room-2", 1, 2, 1));
    open_join_lobby();
    click("Join Lobby", "Join");
    EXPECT_EQ(t_.count("join_lobby"), 0);
    EXPECT_STREQ(m_->netplay_status, "Selected lobby is no longer available.");
    EXPECT_EQ(m_->lobby_password_open, 1);
}

TEST_F(NetplayJoinFrames, TheFooterOpensJoinDirectOnTheLanPageWhichAnswersEachResult) {
    m_->view = 3;
    // Mode 1 is the LAN page, where the footer offers "Join Direct". The tests of the online list
    // use mode 2.
    m_->netplay_mode = 1;
    frame();
    click("page", "Join Direct");
    EXPECT_EQ(m_->join_direct_open, 1);
    frame();
    ASSERT_TRUE(open("Join Direct"));

    // Success comes last because it closes the dialog, while the three refusals leave it open for
    // the next round. 4 has no message of its own and gets the general one.
    const struct {
        int32_t result;
        const char* status;
    } cases[] = {
        {-2, "Incorrect password."},
        {-3, "No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, and the "
             "firewall allows the game port."},
        {4, "Could not join (lobby full, already started, or game/version mismatch)."},
        {0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        t_.join_result = c.result;
        // The three fields are written again each round so that no case depends on what the
        // previous answer left in them.
        std::snprintf(m_->direct_host, sizeof m_->direct_host, "%s", "192.168.1.20");
        std::snprintf(m_->direct_port, sizeof m_->direct_port, "%s", "08080");
        std::snprintf(m_->direct_password, sizeof m_->direct_password, "%s", "pw");
        click("Join Direct", "Join Direct");
        // The typed "08080" arrives as 8080, so the port is sent as a number and not as the text
        // that was typed. The id is built as "lan:", host, ":" and port.
        EXPECT_EQ(joined().rfind("join_lobby(\"lan:192.168.1.20:8080\", \"pw\", \"0.0.0.0:", 0), 0u) << joined();
        EXPECT_STREQ(m_->netplay_status, c.status);
        EXPECT_EQ(m_->join_direct_open, c.status[0] ? 1 : 0);
    }
    EXPECT_EQ(m_->room_is_lan, 1);
    EXPECT_STREQ(m_->join_code, "192.168.1.20:8080");
    // A typed address has no list row to read a size from, so the game's own LAN room size is
    // used.
    EXPECT_EQ(m_->joined_room_size, launcher_model_netplay_room_max_players(m_.get(), 1));
    EXPECT_STREQ(m_->direct_password, "");
    frame();
    EXPECT_FALSE(open("Join Direct"));
}

TEST_F(NetplayJoinFrames, JoinDirectStaysDisabledForABadFormAndRefusesAnAddressItWouldCut) {
    // The flag alone opens the dialog here, without going through the footer.
    m_->join_direct_open = 1;
    frame();
    frame();
    const struct {
        const char* host;
        const char* port;
    } bad[] = {{"", "7777"}, {"10.0.0.2", "0"}, {"10.0.0.2", "65536"}, {"10.0.0.2", "80a"}, {"10.0.0.2", ""}};
    // The button is drawn even when disabled, so click() finds it and really presses it. That no
    // join is logged then proves the disabling and not a missed click.
    for (const auto& b : bad) {
        std::snprintf(m_->direct_host, sizeof m_->direct_host, "%s", b.host);
        std::snprintf(m_->direct_port, sizeof m_->direct_port, "%s", b.port);
        click("Join Direct", "Join Direct");
        EXPECT_EQ(t_.count("join_lobby"), 0) << b.host << ":" << b.port;
        EXPECT_EQ(m_->join_direct_open, 1);
    }
    // 30 characters fit the row's id with "lan:", ":7777" and the end; 31 would be cut.
    std::snprintf(m_->direct_host, sizeof m_->direct_host, "%s", std::string(31, 'h').c_str());
    std::snprintf(m_->direct_port, sizeof m_->direct_port, "%s", "7777");
    click("Join Direct", "Join Direct");
    // The form itself is valid, so the button works and the refusal comes from the join step. A
    // cut id would name a different address than the one typed.
    EXPECT_EQ(t_.count("join_lobby"), 0);
    EXPECT_STREQ(m_->netplay_status, "That host address is too long to join.");
    // "lan:" takes 4 bytes, the host 30, ":7777" 5 and the terminator 1, which makes 40 and just
    // fits.
    std::snprintf(m_->direct_host, sizeof m_->direct_host, "%s", std::string(30, 'h').c_str());
    click("Join Direct", "Join Direct");
    EXPECT_EQ(joined().rfind("join_lobby(\"lan:" + std::string(30, 'h') + ":7777\"", 0), 0u) << joined();

    // The port field takes digits alone.
    m_->join_direct_open = 1;
    // The join above closed the dialog, so it was opened again, and the port is emptied to leave
    // just what the test types.
    m_->direct_port[0] = '\0';
    frame();
    frame();
    // A click inside the field, left of its label, gives it the keyboard.
    const karvo_test::DrawnGlyphs g = drawn("Join Direct");
    // ImGui draws a field's label to the right of the field, and the last "Port" drawn is taken as
    // that label. 30 pixels to its left is inside the box.
    const size_t label = g.text.rfind("Port");
    ASSERT_NE(label, std::string::npos) << g.text;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(g.at[label].x - 30.0f, g.at[label].y + 5.0f);
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    ImGui::GetIO().AddInputCharactersUTF8("80a8");
    frame();
    frame();
    // The letter is dropped as it is typed and the digits around it stay, so "80a8" leaves "808".
    EXPECT_STREQ(m_->direct_port, "808");
}

TEST_F(NetplayJoinFrames, NetworkSettingsSavesAndReconnectsOrCancelsToTheTablesUrl) {
    m_->view = 3;
    m_->netplay_mode = 2;
    // Set before the dialog opens, because opening copies the table's URL into the model's edit
    // buffer.
    t_.lobby_url = "wss://old.example";
    frame();
    click("page", "Network");
    ASSERT_EQ(m_->network_settings_open, 1);
    EXPECT_STREQ(m_->lobby_url, "wss://old.example");
    frame();
    ASSERT_TRUE(open("Network Settings"));

    // Cancel puts back what the table uses.
    std::snprintf(m_->lobby_url, sizeof m_->lobby_url, "%s", "wss://typed.example");
    // Clears the log so that the count below covers the Cancel press alone.
    t_.clear_calls();
    click("Network Settings", "Cancel");
    EXPECT_STREQ(m_->lobby_url, "wss://old.example");
    EXPECT_EQ(t_.count("set_lobby_url"), 0);
    EXPECT_EQ(m_->network_settings_open, 0);
    // Cancelling must not write the settings file. This relies on no file being there from before,
    // which is why TearDown removes the saves.
    EXPECT_FALSE(std::filesystem::exists(kNpNetworkSettingsPath));

    // Save is disabled while the URL is empty.
    m_->network_settings_open = 1;
    m_->lobby_url[0] = '\0';
    frame();
    frame();
    click("Network Settings", "Save");
    EXPECT_EQ(t_.count("set_lobby_url"), 0);
    // A disabled Save neither sends the URL nor closes the dialog, so the test can go on in the
    // same one.
    EXPECT_EQ(m_->network_settings_open, 1);

    std::snprintf(m_->lobby_url, sizeof m_->lobby_url, "%s", "wss://new.example");
    t_.clear_calls();
    click("Network Settings", "Save");
    // find() gives a position in the call log, and a negative number when the call is absent.
    const int set = t_.find("set_lobby_url");
    ASSERT_GE(set, 0);
    EXPECT_EQ(t_.calls()[size_t(set)], "set_lobby_url(\"wss://new.example\")");
    // The search starts at the URL call, so a greater position proves that the call happened and
    // that it came later. Connecting first would still go to the old server.
    EXPECT_GT(t_.find("connect", set), set);
    EXPECT_GT(t_.find("request_lobby_list", set), set);
    EXPECT_EQ(m_->network_settings_open, 0);
    std::ifstream in(kNpNetworkSettingsPath);
    std::stringstream text;
    text << in.rdbuf();
    // A file that could not be opened reads as empty text, so a missing file fails here too.
    EXPECT_NE(text.str().find("wss://new.example"), std::string::npos) << text.str();
    frame();
    EXPECT_FALSE(open("Network Settings"));
}

TEST_F(NetplayJoinFrames, TheHeaderNameButtonOpensTheNameDialogWithTheNameOthersSee) {
    // State 2 is signed in: the account's name then wins over the stored one, and an account
    // without a name falls back to it. Views 0 and 1 show no button even with a name stored.
    const struct {
        int view;
        const char* stored;
        int32_t signin_state;
        const char* account;
        const char* label;  // null: no button
        const char* preload;
    } cases[] = {
        {8, "", 0, "", "Set player name", ""},
        {3, "Ann", 0, "", "Ann", "Ann"},
        {8, "Ann", 2, "Zed", "Zed", "Zed"},
        {8, "Ann", 2, "", "Ann", "Ann"},  // an account without a name
        {0, "Ann", 0, "", nullptr, ""},
        {1, "Ann", 0, "", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.view) + " " + c.stored + " " + c.account);
        m_->view = c.view;
        m_->netplay_mode = 2;
        std::snprintf(m_->settings.netplay_name, sizeof m_->settings.netplay_name, "%s", c.stored);
        t_.signin_state = c.signin_state;
        t_.signin_available = 1;
        t_.account_name = c.account;
        // The dialog from an earlier round must be gone, or it would cover the header and the
        // check after the click would pass by itself.
        m_->name_prompt_open = 0;
        m_->player_name[0] = '\0';
        frame();
        frame();
        if (!c.label) {
            // Both texts the button could carry are looked for, the invitation and the stored
            // name.
            EXPECT_FALSE(drawn("page").shows("Set player name"));
            EXPECT_FALSE(drawn("page").shows("Ann"));
            continue;
        }
        // Ten characters are enough to find the button: "Set player name" is looked up as "Set
        // player". Shorter names are used whole.
        click("page", std::string(c.label).substr(0, 10).c_str());
        EXPECT_EQ(m_->name_prompt_open, 1);
        EXPECT_STREQ(m_->player_name, c.preload);
        m_->name_prompt_open = 0;
        frame();
    }
}

TEST_F(NetplayJoinFrames, TheSignInPageMovesOnOnceSignedInAndOffersARetryAfterTenSecondsOfWaiting) {
    t_.signin_available = 1;
    m_->view = 9;
    t_.signin_state = 0;
    frame();
    click("page", "Sign in with Discord");
    EXPECT_EQ(t_.count("signin_begin"), 1);
    EXPECT_GT(t_.count("poll"), 0);

    // A failed sign-in says why, cleaned of control characters.
    t_.signin_state = 3;
    t_.signin_error = "Denied\nby user";
    frame();
    EXPECT_TRUE(drawn("page").shows("Deniedby user")) << drawn("page").text;

    t_.signin_state = 1;
    t_.clear_calls();
    frame();
    EXPECT_TRUE(drawn("page").shows("Waiting for Discord")) << drawn("page").text;
    // 9 * 60 frames are 9 seconds on ImGui's clock, still under the limit. The 2 * 60 after the
    // check bring it to about 11, past it.
    for (int i = 0; i < 9 * 60; ++i) frame();
    EXPECT_FALSE(drawn("page").shows("Retry Discord Sign In"));
    for (int i = 0; i < 2 * 60; ++i) frame();
    ASSERT_TRUE(drawn("page").shows("Retry Discord")) << drawn("page").text;
    click("page", "Retry Discord");
    // The log was cleared when the wait began, so this one call is the retry's and not the first
    // sign-in's.
    EXPECT_EQ(t_.count("signin_begin"), 1);
    frame();
    EXPECT_FALSE(drawn("page").shows("Retry Discord"));  // the wait clock starts again

    click("page", "Back");
    EXPECT_EQ(m_->view, 8);

    m_->view = 9;
    // Signed in now, so drawing the page is enough to move to the online lobby list, view 3 in
    // mode 2, with no click.
    t_.signin_state = 2;
    frame();
    EXPECT_EQ(m_->view, 3);
    EXPECT_EQ(m_->netplay_mode, 2);
    // The three escaped bytes are the UTF-8 form of the single ellipsis character.
    EXPECT_STREQ(m_->netplay_status, "Connecting to lobby server\xE2\x80\xA6");
}

TEST_F(NetplayJoinFrames, AUrlBeingTypedInNetworkSettingsIsNotSavedUntilSave) {
    m_->view = 3;
    m_->netplay_mode = 2;
    std::snprintf(m_->settings.netplay_name, sizeof m_->settings.netplay_name, "%s", "Ann");
    // Draws the complete interface through draw_ui, unlike frame(), which calls a few parts of it.
    // The automatic save of changed settings is seen in these whole frames.
    auto whole = [&] {
        ImGui::NewFrame();
        draw_ui(m_.get(), &theme_, 1100, 880);
        ImGui::Render();
    };
    // Reads the file anew at each call. Before the first save there may be no file, which reads as
    // empty text.
    auto file = [] {
        std::ifstream in(kNpNetworkSettingsPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    whole();
    whole();
    m_->network_settings_open = 1;
    std::snprintf(m_->lobby_url, sizeof m_->lobby_url, "%s", "wss://half");
    // Several frames pass with the half-typed URL in the model, so a save made on any of them
    // would show in the file.
    for (int i = 0; i < 3; ++i) whole();
    EXPECT_EQ(file().find("wss://half"), std::string::npos) << file();
    // Outside the dialog a changed setting is saved as before.
    m_->network_settings_open = 0;
    for (int i = 0; i < 3; ++i) whole();
    EXPECT_NE(file().find("wss://half"), std::string::npos) << file();
}

}  // namespace
