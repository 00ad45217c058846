// The netplay page over a small scripted netplay table: connecting and
// listing, joining (a locked row, -2, -3, a "lan:" row), a settled match
// turned into a launch or refused, the host address list, the network
// settings file, and headless ImGui frames of the mode page and the lobby
// browser with clicks on their cards and buttons.
#include "launcher/screens/netplay_page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <imgui.h>

#include "include/vanto_launcher.h"
#include "include/vanto_launcher_mods.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_udp_port.h"
#include "launcher/screens/emoji_text.h"
#include "launcher/screens/launcher_imgui.h"
#include "launcher/screens/netplay_rules.h"
#include "launcher/screens/toolkit.h"

namespace {

// The table's answers and what it was told.
struct Script {
    std::vector<NpLobbyRow> rows;
    std::vector<VantoLauncherCOnlinePlayer> online;
    std::vector<VantoLauncherCHostAddress> addresses;
    const char* local = nullptr;  // null: local_address fails
    int32_t connected = 0, connecting = 0, join_result = 0, signin = 0, signin_offered = 0;
    const char* account = "";
    bool pending = false;
    VantoLauncherCNetplayHandoff launch{};
    // seen
    int connects = 0, lists = 0, polls = 0, consumed = 0, online_gets = 0, joins = 0, switch_a = 0, switch_b = 0;
    std::vector<int32_t> scopes;
    std::string url, display_name, join_password, join_bind, join_id;
};

Script& S(void* u) {
    return *static_cast<Script*>(u);
}

VantoLauncherCNetplayCallbacks make_table(Script* s) {
    VantoLauncherCNetplayCallbacks t{};
    t.user = s;
    t.set_lobby_url = [](void* u, const char* url) { S(u).url = url; };
    t.connect = [](void* u) { ++S(u).connects; };
    t.is_connected = [](void* u) { return S(u).connected; };
    t.is_connecting = [](void* u) { return S(u).connecting; };
    t.poll = [](void* u) { ++S(u).polls; };
    t.set_display_name = [](void* u, const char* n) { S(u).display_name = n; };
    t.request_lobby_list = [](void* u) { ++S(u).lists; };
    t.set_browse_scope = [](void* u, int32_t scope) { S(u).scopes.push_back(scope); };
    t.lobby_count = [](void* u) { return int32_t(S(u).rows.size()); };
    t.lobby_get = [](void* u, int32_t i, void* out) -> int32_t {
        if (i < 0 || size_t(i) >= S(u).rows.size()) return 0;
        std::memcpy(out, &S(u).rows[size_t(i)], sizeof(NpLobbyRow));
        return 1;
    };
    t.join_lobby = [](void* u, const void* row, const char* password, const char* bind) {
        Script& s = S(u);
        ++s.joins;
        s.join_password = password;
        s.join_bind = bind;
        s.join_id = static_cast<const NpLobbyRow*>(row)->id;
        return s.join_result;
    };
    t.launch_pending = [](void* u) { return int32_t(S(u).pending); };
    t.take_launch = [](void* u, VantoLauncherCNetplayHandoff* out) -> int32_t {
        if (!S(u).pending) return 0;
        // A host with a larger record fills all of its 248 bytes.
        std::memset(out, 0x5A, 248);
        std::memcpy(out, &S(u).launch, sizeof S(u).launch);
        return 1;
    };
    t.launch_consumed = [](void* u) {
        ++S(u).consumed;
        S(u).pending = false;
    };
    t.host_address_get = [](void* u, int32_t i, VantoLauncherCHostAddress* out) -> int32_t {
        if (i < 0 || size_t(i) >= S(u).addresses.size()) return 0;
        *out = S(u).addresses[size_t(i)];
        return 1;
    };
    t.local_address = [](void* u, char* out, size_t cap) -> int32_t {
        if (!S(u).local) return 0;
        std::snprintf(out, cap, "%s", S(u).local);
        return 1;
    };
    t.online_count = [](void* u) { return int32_t(S(u).online.size()); };
    t.online_get = [](void* u, int32_t i, VantoLauncherCOnlinePlayer* out) -> int32_t {
        ++S(u).online_gets;
        if (i < 0 || size_t(i) >= S(u).online.size()) return 0;
        *out = S(u).online[size_t(i)];
        return 1;
    };
    t.signin_available = [](void* u) { return S(u).signin_offered; };
    t.signin_begin = [](void*) { return int32_t(1); };
    t.signin_state = [](void* u) { return S(u).signin; };
    t.account_name = [](void* u) { return S(u).account; };
    t.startup_switch_a = [](void* u, int32_t on) { S(u).switch_a += on; };
    t.startup_switch_b = [](void* u, int32_t on) { S(u).switch_b += on; };
    return t;
}

NpLobbyRow row(const char* id, const char* name, int32_t players, int32_t most, int32_t locked = 0) {
    NpLobbyRow r{};
    std::snprintf(r.id, sizeof r.id, "%s", id);
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.players = players;
    r.max_players = most;
    r.locked = locked;
    r.latency_ms = -1;
    return r;
}

struct ModFake {
    int32_t ok = 1;
    int commits = 0;
    std::string path;
    const char* error = "";
};

class NetplayPage : public ::testing::Test {
protected:
    void SetUp() override {
        np_reset_page_for_tests();
        launcher_udp_set_probe_address(0x7F000001);
        table_ = make_table(&script_);
        VantoLauncherCGameInfo gi{};
        gi.system_name = "PLAYSTATION";
        gi.system_id = "psx";
        gi.title = "Demo";
        gi.player_count = 2;
        gi.media_noun = "Disc";
        gi.netplay_offered = 1;
        gi.netplay = &table_;
        m_ = std::make_unique<LauncherModel>();
        launcher_model_init(m_.get(), nullptr, &gi, nullptr);
        m_->media_selected = 1;
        std::snprintf(m_->media_path, sizeof m_->media_path, "%s", "/discs/demo.cue");
        std::snprintf(m_->media_size_label, sizeof m_->media_size_label, "%s", "1.00 MB (8 Mbit)");
        m_->disc_verify.verdict = 1;
        m_->disc_verify.netplay_ok = 1;
        std::snprintf(m_->disc_verify.fingerprint, sizeof m_->disc_verify.fingerprint, "%s", "ab12");
        m_->bios_used = 0;
        m_->job_running = 0;
        m_->setup_open = 0;
    }
    void TearDown() override {
        launcher_udp_set_probe_address(0);
        np_reset_page_for_tests();
    }
    void use_mods(ModFake* fake) {
        provider_ = VantoLauncherCModProvider{};
        provider_.ctx = fake;
        provider_.commit_netplay = [](void* c, const char* path) {
            auto* f = static_cast<ModFake*>(c);
            ++f->commits;
            f->path = path ? path : "";
            return f->ok;
        };
        provider_.error = [](void* c) { return static_cast<ModFake*>(c)->error; };
        m_->mod_provider = &provider_;
    }
    Script script_;
    VantoLauncherCNetplayCallbacks table_{};
    VantoLauncherCModProvider provider_{};
    std::unique_ptr<LauncherModel> m_;
};

// ---- connecting ----

TEST_F(NetplayPage, connect_and_list_connects_once_and_says_so) {
    std::snprintf(m_->settings.netplay_name, sizeof m_->settings.netplay_name, "%s", "Ann");
    np_connect_and_list(m_.get());
    EXPECT_EQ(script_.display_name, "Ann");
    EXPECT_EQ(script_.connects, 1);
    EXPECT_EQ(script_.lists, 1);
    EXPECT_EQ(m_->netplay_page, 1);
    EXPECT_STREQ(m_->netplay_status, "Connecting to lobby server\xE2\x80\xA6");

    script_.connecting = 1;  // an attempt runs: no second connect
    np_connect_and_list(m_.get());
    EXPECT_EQ(script_.connects, 1);

    script_.connected = 1;
    m_->netplay_status[0] = '\0';
    np_connect_and_list(m_.get());
    EXPECT_EQ(script_.connects, 1);
    EXPECT_EQ(script_.lists, 3);
    EXPECT_STREQ(m_->netplay_status, "");
}

TEST_F(NetplayPage, nothing_happens_without_a_table_or_with_netplay_off) {
    for (int off = 0; off < 2; ++off) {
        if (off)
            m_->netplay_enabled = 0;
        else
            m_->netplay = nullptr;
        m_->lobby_selected = 0;
        np_connect_and_list(m_.get());
        np_join_selected(m_.get());
        np_try_launch(m_.get());
        np_refresh_host_ip(m_.get());
        EXPECT_STREQ(m_->netplay_status, "");
        EXPECT_EQ(m_->result, 0);
    }
    EXPECT_EQ(script_.connects + script_.lists + script_.joins, 0);
}

// ---- joining ----

TEST_F(NetplayPage, join_outcomes) {
    struct Case {
        const char* what;
        int32_t selected, result;
        NpLobbyRow r;
        const char* status;
        int32_t lan;
        const char* code;
    } cases[] = {
        {"nothing selected", -1, 0, row("abc", "A", 1, 2), "Select a lobby from the server list.", 0, ""},
        {"row gone", 5, 0, row("abc", "A", 1, 2), "Selected lobby is no longer available.", 0, ""},
        {"refused", 0, -1, row("abc", "A", 1, 2), "Could not join lobby.", 0, ""},
        {"full", 0, -2, row("abc", "A", 1, 2), "Could not join lobby.", 0, ""},
        {"no LAN lobby there", 0, -3, row("lan:10.0.0.9:7777", "L", 1, 2),
         "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.", 0, ""},
        {"online room", 0, 0, row("room-17", "A", 1, 4), "", 0, ""},
        {"lan room", 0, 0, row("lan:10.0.0.9:7777", "L", 1, 2), "", 1, "10.0.0.9:7777"},
    };
    for (const Case& c : cases) {
        script_.rows = {c.r};
        script_.join_result = c.result;
        m_->room_is_lan = 7;
        std::snprintf(m_->join_code, sizeof m_->join_code, "%s", "old");
        m_->netplay_status[0] = '\0';
        m_->lobby_selected = c.selected;
        np_join_selected(m_.get());
        EXPECT_STREQ(m_->netplay_status, c.status) << c.what;
        if (c.status[0] == '\0') {
            EXPECT_EQ(m_->room_is_lan, c.lan) << c.what;
            EXPECT_STREQ(m_->join_code, c.code) << c.what;
            EXPECT_EQ(m_->joined_room_size, c.r.max_players) << c.what;
            EXPECT_EQ(script_.join_password, "") << c.what;
            EXPECT_EQ(script_.join_bind.rfind("0.0.0.0:", 0), 0u) << script_.join_bind;
        }
    }
}

TEST_F(NetplayPage, a_locked_row_opens_the_password_prompt_which_joins_with_the_password) {
    script_.rows = {row("room-1", "Secret", 1, 1, 1)};
    m_->lobby_selected = 0;
    std::snprintf(m_->lobby_password, sizeof m_->lobby_password, "%s", "stale");
    np_join_selected(m_.get());
    EXPECT_EQ(script_.joins, 0);
    EXPECT_EQ(m_->lobby_password_open, 1);
    EXPECT_STREQ(m_->lobby_password, "");

    np_join_selected_with_password(m_.get(), "hunter2");
    EXPECT_EQ(script_.joins, 1);
    EXPECT_EQ(script_.join_password, "hunter2");
    EXPECT_EQ(m_->joined_room_size, 2);  // the room reported 1 seat: the game's size stands in
}

TEST_F(NetplayPage, an_unterminated_row_id_is_cut_inside_its_field) {
    NpLobbyRow r;
    std::memset(&r, 'x', sizeof r);
    std::memcpy(r.id, "lan:", 4);
    r.locked = 0;
    r.max_players = 2;
    script_.rows = {r};
    m_->lobby_selected = 0;
    np_join_selected(m_.get());
    EXPECT_EQ(script_.join_id.size(), sizeof r.id - 1);
    EXPECT_EQ(std::strlen(m_->join_code), sizeof r.id - 1 - 4);
}

// ---- launching ----

TEST_F(NetplayPage, a_settled_match_copies_our_record_and_plays) {
    ModFake mods;
    use_mods(&mods);
    script_.pending = true;
    script_.launch.requested = 1;
    script_.launch.session_id = 0xC0FFEE;
    std::snprintf(script_.launch.peer, sizeof script_.launch.peer, "%s", "10.0.0.5:7777");
    // The bytes after our record in the settings block stay as they were.
    auto* after = reinterpret_cast<unsigned char*>(&m_->settings.netplay_session) + sizeof m_->settings.netplay_session;
    const unsigned char before = *after;
    np_try_launch(m_.get());
    EXPECT_EQ(m_->result, 1);
    EXPECT_EQ(mods.commits, 1);
    EXPECT_EQ(mods.path, "/discs/demo.cue");
    EXPECT_EQ(script_.consumed, 1);
    EXPECT_EQ(m_->settings.netplay_session.session_id, 0xC0FFEEu);
    EXPECT_STREQ(m_->settings.netplay_session.peer, "10.0.0.5:7777");
    EXPECT_EQ(*after, before);
}

TEST_F(NetplayPage, refusals_keep_the_launcher_open) {
    script_.launch.requested = 1;
    // No verified disc: logged, shown, acknowledged.
    m_->media_selected = 0;
    script_.pending = true;
    testing::internal::CaptureStderr();
    np_try_launch(m_.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "netplay: launch refused: no verified Disc selected\n");
    EXPECT_STREQ(m_->netplay_status, "Cannot start: select your Disc first.");
    EXPECT_EQ(script_.consumed, 1);
    EXPECT_EQ(m_->result, 0);

    // A refused mod commit: shown, the launch stays pending.
    m_->media_selected = 1;
    ModFake mods;
    mods.ok = 0;
    mods.error = "Package \"x\" is missing.";
    use_mods(&mods);
    script_.pending = true;
    np_try_launch(m_.get());
    EXPECT_STREQ(m_->mod_status_text, "Package \"x\" is missing.");
    EXPECT_STREQ(m_->netplay_status, "Cannot start: Package \"x\" is missing.");
    EXPECT_EQ(script_.consumed, 1);
    EXPECT_TRUE(script_.pending);
    mods.error = "";
    np_try_launch(m_.get());
    EXPECT_STREQ(m_->netplay_status, "Cannot start: The mod operation failed.");
    EXPECT_EQ(m_->result, 0);

    // A record whose first field is 0 is no match.
    mods.ok = 1;
    script_.launch.requested = 0;
    np_try_launch(m_.get());
    EXPECT_EQ(m_->result, 0);
    EXPECT_EQ(mods.commits, 2);
}

// ---- host addresses ----

TEST_F(NetplayPage, host_addresses) {
    auto addr = [](const char* a, const char* l) {
        VantoLauncherCHostAddress h{};
        std::snprintf(h.address, sizeof h.address, "%s", a);
        std::snprintf(h.label, sizeof h.label, "%s", l);
        return h;
    };
    // Nothing from the host and no local address.
    np_refresh_host_ip(m_.get());
    EXPECT_STREQ(m_->host_ip_text, "Unavailable");
    EXPECT_EQ(m_->host_ip_count, 0);

    script_.local = "192.168.1.4";
    np_refresh_host_ip(m_.get());
    ASSERT_EQ(m_->host_ip_count, 1);
    EXPECT_STREQ(m_->host_ips[0].label, "Local network");
    EXPECT_STREQ(m_->host_ip_text, "192.168.1.4");

    // Duplicates and empty addresses drop out; the preferred one is kept.
    script_.addresses = {addr("10.0.0.2", "LAN"), addr("", "x"), addr("10.0.0.2", "again"), addr("8.8.4.4", "WAN")};
    std::snprintf(m_->preferred_host_ip, sizeof m_->preferred_host_ip, "%s", "8.8.4.4");
    np_refresh_host_ip(m_.get());
    ASSERT_EQ(m_->host_ip_count, 2);
    EXPECT_STREQ(m_->host_ips[0].label, "LAN");
    EXPECT_STREQ(m_->host_ip_text, "8.8.4.4");

    // A preferred address that is gone falls back to the first.
    std::snprintf(m_->preferred_host_ip, sizeof m_->preferred_host_ip, "%s", "1.1.1.1");
    np_refresh_host_ip(m_.get());
    EXPECT_STREQ(m_->host_ip_text, "10.0.0.2");
    EXPECT_STREQ(m_->preferred_host_ip, "10.0.0.2");

    // Ten addresses: eight are read.
    script_.addresses.clear();
    for (int i = 0; i < 10; ++i) script_.addresses.push_back(addr(("10.1.0." + std::to_string(i)).c_str(), "n"));
    np_refresh_host_ip(m_.get());
    EXPECT_EQ(m_->host_ip_count, 8);
}

// ---- network settings file ----

std::string read_all(const char* path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST_F(NetplayPage, settings_file_round_trip_and_values_lose_line_breaks) {
    std::snprintf(m_->lobby_url, sizeof m_->lobby_url, "%s", "wss://lobby.example/\npreferred_port=1");
    std::snprintf(m_->preferred_host_ip, sizeof m_->preferred_host_ip, "%s", "10.0.0.2");
    std::snprintf(m_->netplay_port_text, sizeof m_->netplay_port_text, "%s", "7780\r");
    ASSERT_EQ(np_save_network_settings(m_.get()), 1);
    EXPECT_EQ(read_all(kNpNetworkSettingsPath),
              "lobby_url=wss://lobby.example/preferred_port=1\npreferred_ip=10.0.0.2\npreferred_port=7780\n");
    // No temporary file is left beside it.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator("saves/netplay")) files += e.is_regular_file();
    EXPECT_EQ(files, 1);

    LauncherModel& m = *m_;
    m.lobby_url[0] = m.preferred_host_ip[0] = '\0';
    std::snprintf(m.host_ip_text, sizeof m.host_ip_text, "%s", "Detecting...");
    ASSERT_EQ(np_load_network_settings(&m), 1);
    EXPECT_STREQ(m.lobby_url, "wss://lobby.example/preferred_port=1");
    EXPECT_STREQ(m.host_ip_text, "10.0.0.2");
    EXPECT_STREQ(m.preferred_host_ip, "10.0.0.2");
    EXPECT_STREQ(m.netplay_port_text, "7780");

    // Without a preferred address the shown one is written.
    m.preferred_host_ip[0] = '\0';
    ASSERT_EQ(np_save_network_settings(&m), 1);
    EXPECT_NE(read_all(kNpNetworkSettingsPath).find("\npreferred_ip=10.0.0.2\n"), std::string::npos);
    std::filesystem::remove_all("saves");
}

TEST_F(NetplayPage, a_failed_save_is_logged_and_reported) {
    std::filesystem::remove_all("saves");
    { std::ofstream("saves") << "a file where the folder belongs"; }
    testing::internal::CaptureStderr();
    EXPECT_EQ(np_save_network_settings(m_.get()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[launcher] cannot write saves/netplay/network settings\n");
    std::filesystem::remove("saves");
}

TEST_F(NetplayPage, effective_name_prefers_a_signed_in_account) {
    std::snprintf(m_->settings.netplay_name, sizeof m_->settings.netplay_name, "%s", "Guest1");
    struct Case {
        int32_t state;
        const char* account;
        const char* want;
    } cases[] = {{2, "Disco", "Disco"}, {2, "", "Guest1"}, {1, "Disco", "Guest1"}, {3, "Disco", "Guest1"}};
    for (const Case& c : cases) {
        script_.signin = c.state;
        script_.account = c.account;
        EXPECT_STREQ(np_effective_name(m_.get()), c.want) << c.state << c.account;
    }
}

// ---- frames ----

class NetplayFrames : public NetplayPage {
protected:
    void SetUp() override {
        NetplayPage::SetUp();
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 800);
        io.DeltaTime = 1.0f / 60.0f;
        theme_ = launcher_theme_for_system("psx");
        launcher_ui::g_th = &theme_;
        testing::internal::CaptureStderr();
        launcher_ui::apply_scale(theme_, 1.0f, nullptr, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
        std::snprintf(m_->settings.netplay_name, sizeof m_->settings.netplay_name, "%s", "Ann");
    }
    void TearDown() override {
        launcher_ui::g_th = nullptr;
        ImGui::DestroyContext(ctx_);
        // Names and flags drawn here made sprites; later atlases must not hold them.
        launcher_ui::emoji_reset_sprites_for_tests();
        std::filesystem::remove_all("saves");
        NetplayPage::TearDown();
    }
    // One frame of a page alone in a padding-less window at the origin.
    template <class Draw>
    void frame(float width, Draw draw) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(width, 760));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::PopStyleVar();
        draw();
        ImGui::End();
        ImGui::Render();
    }
    void browser_frame(float width = 1200.0f) {
        frame(width, [&] { draw_netplay(m_.get(), &theme_); });
    }
    void mode_frame() {
        frame(1200.0f, [&] { draw_netplay_mode_page(m_.get(), &theme_); });
    }
    template <class Frame>
    void click(float x, float y, Frame f) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(x, y);
        f();
        io.MouseDown[0] = true;
        f();
        io.MouseDown[0] = false;
        f();
    }
    ImGuiContext* ctx_ = nullptr;
    LauncherTheme theme_{};
};

// The first card's centre: the cards start under the heading block.
ImVec2 card_centre(int which, float top) {
    return ImVec2(which == 0 ? 210.0f : 420.0f + 24.0f + 210.0f, top + 75.0f);
}

TEST_F(NetplayFrames, mode_page_cards_lead_to_the_browser_or_the_sign_in_page) {
    struct Case {
        const char* what;
        int card;
        int32_t offered, state;
        int32_t view, mode;
        const char* status;
    } cases[] = {
        {"lan", 0, 0, 0, 3, 1, ""},
        {"online as guest", 1, 0, 0, 3, 2, "Connecting to lobby server\xE2\x80\xA6"},
        {"online signed in", 1, 1, 2, 3, 2, "Connecting to lobby server\xE2\x80\xA6"},
        {"online to sign in", 1, 1, 3, 9, 0, ""},
    };
    for (const Case& c : cases) {
        np_reset_page_for_tests();
        script_.signin_offered = c.offered;
        script_.signin = c.state;
        m_->view = 8;
        m_->netplay_mode = 0;
        m_->netplay_page = 1;
        m_->netplay_status[0] = '\0';
        mode_frame();
        // The cards' top: find it from the layout of one frame.
        const float top = ImGui::GetTextLineHeightWithSpacing() * 2.0f + 18.0f;
        const ImVec2 at = card_centre(c.card, top);
        click(at.x, at.y, [&] { if (m_->view == 8) mode_frame(); });
        EXPECT_EQ(m_->view, c.view) << c.what;
        EXPECT_EQ(m_->netplay_mode, c.mode) << c.what;
        EXPECT_STREQ(m_->netplay_status, c.status) << c.what;
        if (c.view == 3) EXPECT_EQ(m_->netplay_page, 0) << c.what;
    }
    EXPECT_GT(script_.polls, 0);
}

TEST_F(NetplayFrames, a_saved_sign_in_keeps_the_online_card_disabled_for_five_seconds) {
    script_.signin_offered = 1;
    script_.signin = 1;
    m_->view = 8;
    const float top = ImGui::GetTextLineHeightWithSpacing() * 2.0f + 18.0f;
    const ImVec2 at = card_centre(1, top);
    mode_frame();
    click(at.x, at.y, [&] { mode_frame(); });
    EXPECT_EQ(m_->view, 8);  // disabled while the check is quiet
    // 5 s of frames at 1/60 s later the card works and leads to the sign-in page.
    for (int i = 0; i < 5 * 60 + 2; ++i) mode_frame();
    click(at.x, at.y, [&] { if (m_->view == 8) mode_frame(); });
    EXPECT_EQ(m_->view, 9);
}

TEST_F(NetplayFrames, first_visit_reads_the_settings_once_and_lists) {
    std::filesystem::create_directories("saves/netplay");
    { std::ofstream(kNpNetworkSettingsPath) << "lobby_url=wss://l.example\npreferred_port=7790\n"; }
    m_->netplay_mode = 1;
    m_->view = 3;
    browser_frame();
    browser_frame();
    EXPECT_EQ(script_.url, "wss://l.example");
    EXPECT_STREQ(m_->netplay_port_text, "7790");
    EXPECT_EQ(script_.switch_a, 1);
    EXPECT_EQ(script_.switch_b, 1);
    EXPECT_EQ(script_.lists, 1);
    EXPECT_EQ(script_.connects, 0);  // LAN mode never connects
    ASSERT_FALSE(script_.scopes.empty());
    EXPECT_EQ(script_.scopes.front(), 1);
    EXPECT_STREQ(m_->host_ip_text, "Unavailable");
    // Reading and picking an address wrote nothing; a user's change does.
    np_network_settings_sync(m_.get());
    EXPECT_EQ(read_all(kNpNetworkSettingsPath), "lobby_url=wss://l.example\npreferred_port=7790\n");
    std::snprintf(m_->netplay_port_text, sizeof m_->netplay_port_text, "%s", "7791");
    np_network_settings_sync(m_.get());
    EXPECT_NE(read_all(kNpNetworkSettingsPath).find("preferred_port=7791\n"), std::string::npos);

    // Leaving the page and coming back lists again.
    launcher_model_set_view(m_.get(), 0);
    launcher_model_set_view(m_.get(), 3);
    browser_frame();
    EXPECT_EQ(script_.lists, 2);
    EXPECT_EQ(script_.switch_a, 1);
}

TEST_F(NetplayFrames, an_unnamed_user_gets_the_name_prompt_once) {
    m_->settings.netplay_name[0] = '\0';
    m_->netplay_mode = 2;
    browser_frame();
    EXPECT_EQ(m_->name_prompt_open, 1);
    EXPECT_EQ(m_->name_prompt_shown, 1);
    m_->name_prompt_open = 0;
    browser_frame();
    EXPECT_EQ(m_->name_prompt_open, 0);
}

TEST_F(NetplayFrames, an_attempt_that_ends_unconnected_says_the_server_was_not_reached) {
    m_->netplay_mode = 2;
    script_.connecting = 1;
    browser_frame();
    EXPECT_STREQ(m_->netplay_status, "Connecting to lobby server\xE2\x80\xA6");
    script_.connecting = 0;
    browser_frame();
    EXPECT_STREQ(m_->netplay_status, "Could not reach lobby server.");
    script_.connected = 1;
    std::snprintf(m_->netplay_status, sizeof m_->netplay_status, "%s", "Connecting to lobby server\xE2\x80\xA6");
    browser_frame();
    EXPECT_STREQ(m_->netplay_status, "");
}

TEST_F(NetplayFrames, the_online_panel_needs_880_pixels) {
    m_->netplay_mode = 2;
    script_.connected = 1;
    VantoLauncherCOnlinePlayer p{};
    std::snprintf(p.name, sizeof p.name, "%s", "Bo");
    script_.online = {p};
    struct Case {
        float width;
        bool shown;
    } cases[] = {{879.0f, false}, {880.0f, true}};
    for (const Case& c : cases) {
        script_.online_gets = 0;
        browser_frame(c.width);
        EXPECT_EQ(script_.online_gets > 0, c.shown) << c.width;
    }
    m_->netplay_mode = 1;  // LAN shows the list alone
    script_.online_gets = 0;
    browser_frame(1200.0f);
    EXPECT_EQ(script_.online_gets, 0);
}

TEST_F(NetplayFrames, join_button_and_double_click_join_the_row) {
    m_->netplay_mode = 2;
    script_.connected = 1;
    script_.rows = {row("room-1", "First", 1, 2), row("lan:10.0.0.7:7777", "Second", 1, 2)};
    table_.online_count = nullptr;  // the list takes the whole width
    browser_frame();
    // Rows follow the heading, the spacing and the table header.
    const float line = ImGui::GetTextLineHeight();
    const ImGuiStyle& st = ImGui::GetStyle();
    const float header_bottom = (line + st.ItemSpacing.y) * 1.0f + st.ItemSpacing.y + (line + 2.0f * 3.0f);
    const float second_row_mid = header_bottom + 32.0f + 16.0f;
    // The Join column is 80 pixels wide at the right edge.
    click(1200.0f - 14.0f - 40.0f, second_row_mid, [&] { browser_frame(); });
    EXPECT_EQ(m_->lobby_selected, 1);
    EXPECT_EQ(script_.joins, 1);
    EXPECT_EQ(script_.join_id, "lan:10.0.0.7:7777");
    EXPECT_EQ(m_->room_is_lan, 1);

    // A double click on the first row's name.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(100.0f, header_bottom + 16.0f);
    browser_frame();
    for (int k = 0; k < 2; ++k) {
        io.MouseDown[0] = true;
        browser_frame();
        io.MouseDown[0] = false;
        browser_frame();
    }
    EXPECT_EQ(m_->lobby_selected, 0);
    EXPECT_EQ(script_.joins, 2);
    EXPECT_EQ(script_.join_id, "room-1");
}

TEST_F(NetplayFrames, hostile_rows_and_players_draw_without_reading_past_their_fields) {
    m_->netplay_mode = 2;
    script_.connected = 1;
    NpLobbyRow r;
    std::memset(&r, 0xFF, sizeof r);  // no terminators, broken UTF-8 everywhere
    NpLobbyRow c = row("x", "\x1B[2J\n%s%n\xEE\x80\x80\xF3\xB0\x80\x80", 1, 2);
    script_.rows = {r, c};
    VantoLauncherCOnlinePlayer p;
    std::memset(&p, 'A', sizeof p);
    p.is_self = 0;
    script_.online = {p};
    for (int i = 0; i < 3; ++i) browser_frame();
    EXPECT_GT(script_.online_gets, 0);
}

TEST_F(NetplayFrames, the_password_prompt_joins_with_what_was_typed_and_forgets_it) {
    script_.rows = {row("room-9", "Locked", 1, 2, 1)};
    m_->lobby_selected = 0;
    np_join_selected(m_.get());
    ASSERT_EQ(m_->lobby_password_open, 1);
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Enter] = 13;
    auto prompt = [&] { frame(1200.0f, [&] { draw_lobby_password_prompt(m_.get(), &theme_); }); };
    prompt();
    prompt();
    io.AddInputCharactersUTF8("s3cret");
    prompt();
    io.KeysDown[13] = true;
    prompt();
    io.KeysDown[13] = false;
    prompt();
    EXPECT_EQ(script_.joins, 1);
    EXPECT_EQ(script_.join_password, "s3cret");
    EXPECT_EQ(m_->lobby_password_open, 0);
    EXPECT_STREQ(m_->lobby_password, "");

    // Without the table the prompt closes itself.
    m_->lobby_password_open = 1;
    m_->netplay = nullptr;
    prompt();
    EXPECT_EQ(m_->lobby_password_open, 0);
}

TEST_F(NetplayFrames, a_pending_launch_is_taken_on_the_browser_frame) {
    m_->netplay_mode = 1;
    script_.pending = true;
    script_.launch.requested = 1;
    browser_frame();
    EXPECT_EQ(m_->result, 1);
    EXPECT_EQ(script_.consumed, 1);
}

TEST_F(NetplayFrames, draw_ui_draws_both_pages_and_is_harmless_without_a_table) {
    for (int32_t view : {8, 3}) {
        m_->view = view;
        m_->netplay_mode = 2;
        frame(1200.0f, [&] { draw_ui(m_.get(), &theme_, 1200, 760); });
    }
    EXPECT_GT(script_.polls, 0);
    EXPECT_GT(script_.lists, 0);

    m_->netplay = nullptr;
    m_->netplay_enabled = 0;
    const int polls = script_.polls;
    for (int32_t view : {8, 3}) {
        m_->view = view;
        frame(1200.0f, [&] { draw_ui(m_.get(), &theme_, 1200, 760); });
    }
    EXPECT_EQ(script_.polls, polls);
    EXPECT_FALSE(std::filesystem::exists("saves"));
}

}  // namespace
