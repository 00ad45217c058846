// The launcher frame follows the room the netplay table reports: entering
// one opens the lobby on the next frame, losing it returns to the browser
// with the lobby's dialogs closed; a table without `in_room` is followed
// through the model's own flag, and without a table nothing moves.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_udp_port.h"
#include "launcher/screens/emoji_text.h"
#include "launcher/screens/launcher_imgui.h"
#include "launcher/screens/lobby_screen.h"
#include "launcher/screens/netplay_page.h"
#include "launcher/screens/netplay_room.h"
#include "launcher/screens/toolkit.h"
#include "support/netplay_test_table.h"

namespace {

// Drives the launcher's drawing code with no window: SetUp fills a model around a test netplay
// table and makes an ImGui context, and each test changes table slots or model fields, calls
// frame() and reads where the model's view went. View 3 is the browser and 7 the lobby. The view
// moves inside draw_ui, so a frame() has to come between setting a state and expecting its effect.
// Page, lobby and theme state is global, which is why it is reset around each test.
class LobbyViewSync : public ::testing::Test {
protected:
    void SetUp() override {
        np_reset_page_for_tests();
        np_push_blocks_reset_for_tests();
        lobby_reset_for_tests();
        launcher_udp_set_probe_address(0x7F000001);
        VantoLauncherCGameInfo gi{};
        gi.system_name = "PLAYSTATION";
        gi.system_id = "psx";
        gi.title = "Demo";
        gi.player_count = 2;
        gi.netplay_offered = 1;
        gi.netplay = t_.table();
        m_ = std::make_unique<LauncherModel>();
        launcher_model_init(m_.get(), nullptr, &gi, nullptr);
        std::snprintf(m_->settings.netplay_name, sizeof m_->settings.netplay_name, "%s", "Ann");
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // No ini file, so window positions saved by one run cannot change the next.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1100, 880);
        io.DeltaTime = 1.0f / 60.0f;
        theme_ = launcher_theme_for_system("psx");
        launcher_ui::g_th = &theme_;
        // Keeps what apply_scale prints to stderr out of the test log; gtest allows one such
        // capture at a time, so it ends right after the call.
        testing::internal::CaptureStderr();
        launcher_ui::apply_scale(theme_, 1.0f, nullptr, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
    }
    void TearDown() override {
        launcher_ui::g_th = nullptr;
        ImGui::DestroyContext(ctx_);
        launcher_ui::emoji_reset_sprites_for_tests();
        std::filesystem::remove_all("saves");
        launcher_udp_set_probe_address(0);
        np_reset_page_for_tests();
        lobby_reset_for_tests();
    }
    void frame() {
        ImGui::NewFrame();
        draw_ui(m_.get(), &theme_, 1100, 880);
        ImGui::Render();
    }

    karvo_test::NetplayTestTable t_;
    std::unique_ptr<LauncherModel> m_;
    ImGuiContext* ctx_ = nullptr;
    LauncherTheme theme_{};
};

TEST_F(LobbyViewSync, entering_a_room_opens_the_lobby_and_losing_it_returns_to_the_browser) {
    m_->view = 3;
    m_->netplay_mode = 2;
    t_.connected = 1;
    frame();
    EXPECT_EQ(m_->view, 3);

    t_.in_room = 1;
    t_.members = {LobbyMember{}};
    // Set by hand so that the check below shows entering a room clears it, instead of finding it
    // false from the start.
    g_lobby_settings_synced = true;
    frame();
    EXPECT_EQ(m_->view, 7);
    EXPECT_FALSE(g_lobby_settings_synced);
    frame();
    EXPECT_EQ(m_->view, 7);

    // The host closed the room while its settings dialog was open.
    m_->lobby_settings_open = 1;
    m_->lobby_mods_open = 1;
    // The model's own flag still says the room is open while the table says 0: the table wins, and
    // flag and room size are cleared along with the view.
    m_->netplay_in_room = 1;
    m_->joined_room_size = 2;
    t_.in_room = 0;
    frame();
    EXPECT_EQ(m_->view, 3);
    EXPECT_EQ(m_->lobby_settings_open, 0);
    EXPECT_EQ(m_->lobby_mods_open, 0);
    EXPECT_EQ(m_->netplay_in_room, 0);
    EXPECT_EQ(m_->joined_room_size, 0);
}

TEST_F(LobbyViewSync, without_the_in_room_slot_the_model_flag_counts) {
    t_.slots().in_room = nullptr;
    m_->view = 3;
    m_->netplay_mode = 1;
    m_->netplay_in_room = 1;  // a LAN join sets it
    frame();
    EXPECT_EQ(m_->view, 7);
    m_->netplay_in_room = 0;
    frame();
    EXPECT_EQ(m_->view, 3);
}

TEST_F(LobbyViewSync, without_a_table_the_views_stay) {
    // Both moves of the test above are tried again, view 3 with the flag set and view 7 with it
    // clear; with no table neither happens.
    m_->netplay = nullptr;
    m_->netplay_enabled = 0;
    m_->netplay_in_room = 1;
    m_->view = 3;
    frame();
    EXPECT_EQ(m_->view, 3);
    m_->view = 7;
    m_->netplay_in_room = 0;
    frame();
    EXPECT_EQ(m_->view, 7);
}

}  // namespace
