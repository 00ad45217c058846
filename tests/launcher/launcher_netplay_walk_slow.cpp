// The netplay screens walked end to end as a game host runs them:
// vanto_launcher_run_window with the real window and screen loop under Xvfb
// (software GL), the scripted netplay table filled with lobbies, players
// online, emoji chat, a queued error and an automatch offer, and a UI script
// that clicks through the mode page, the browser, the player-name prompt,
// the player menu and the report dialog, the automatch offer, a join, the
// guest's lobby, the host dialog, the host's lobby and its settings, and
// PLAY. The table answers each step the way a lobby server would (joining
// puts us in the room, PLAY settles a match). Screenshots are checked
// against reviewed goldens; the run must end in play with the launch record
// handed to the host, and the blocked list must reach the server once per
// connection. Skipped without Xvfb.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <stb_image.h>

#include "launcher/launcher_shell.h"
#include "launcher/launcher_udp_port.h"
#include "launcher/launcher_window_run.h"
#include "launcher/screens/launcher_imgui.h"
#include "launcher/screens/lobby_screen.h"
#include "launcher/screens/netplay_modals.h"
#include "launcher/screens/netplay_page.h"
#include "launcher/screens/netplay_room.h"
#include "launcher/screens/netplay_rules.h"
#include "platform/env.h"
#include "support/e2e_harness.h"
#include "support/netplay_test_table.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"
#include "vanto_launcher.h"

namespace fs = std::filesystem;

namespace {

karvo_e2e::Frame read_png(const fs::path& path) {
    karvo_e2e::Frame f;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                              int(bytes.size()), &w, &h, &n, 3);
    if (px) {
        f.width = uint32_t(w);
        f.height = uint32_t(h);
        f.rgb.assign(px, px + size_t(w) * size_t(h) * 3);
    }
    stbi_image_free(px);
    return f;
}

template <size_t N>
void put(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text);
}

NpLobbyRow room(const char* id, const char* name, int32_t players, int32_t max, int32_t latency,
                const char* country, int32_t locked = 0) {
    NpLobbyRow r{};
    put(r.id, id);
    put(r.name, name);
    r.players = players;
    r.max_players = max;
    r.latency_ms = latency;
    put(r.country, country);
    r.locked = locked;
    return r;
}

VantoLauncherCOnlinePlayer online(const char* name, const char* id, const char* country, int32_t in_lobby,
                                  int32_t hosting, int32_t self = 0) {
    VantoLauncherCOnlinePlayer p{};
    put(p.name, name);
    put(p.account_id, id);
    put(p.country, country);
    p.in_lobby = in_lobby;
    p.hosting = hosting;
    p.is_self = self;
    return p;
}

NpChatMessage chat(const char* name, const char* account, const char* message_id, const char* text,
                   uint32_t serial, int32_t own = 0) {
    NpChatMessage c{};
    put(c.name, name);
    put(c.account_id, account);
    put(c.message_id, message_id);
    put(c.text, text);
    c.serial = serial;
    c.own = own;
    return c;
}

LobbyMember member(int32_t number, const char* name, const char* id, int32_t latency, int32_t host,
                   int32_t self) {
    LobbyMember r{};
    r.number = number;
    put(r.name, name);
    put(r.player_id, id);
    r.ready = 1;
    r.is_host = host;
    r.latency_ms = latency;
    r.is_self = self;
    put(r.country, "se");
    return r;
}

// A disc the host recognises and clears for netplay.
int32_t verify_disc(const char*, VantoLauncherCDiscVerify* out) {
    put(out->serial, "SLUS-00001");
    put(out->region, "NTSC-U");
    out->identified = 1;
    out->verdict = 1;
    out->netplay_ok = 1;
    out->track_count = 1;
    put(out->fingerprint, "5e1f00d5");
    return 1;
}

// The lobby server behind the scripted table: the slots the walk moves
// through change the table's answers the way a server's replies would.
struct Server {
    karvo_test::NetplayTestTable t;
    VantoLauncherCNetplayCallbacks base{};  // the table's own slots
    int connections = 0;                    // times the connection came up
    int polls_to_connect = 0;
};
Server* s_server = nullptr;

void install_server(Server& s) {
    s_server = &s;
    s.base = s.t.slots();
    VantoLauncherCNetplayCallbacks& t = s.t.slots();
    // A connection comes up two polls after it was asked for, as a real
    // server's would some frames later.
    t.connect = [](void* u) {
        s_server->base.connect(u);
        if (s_server->t.connected || s_server->t.connecting) return;
        s_server->t.connecting = 1;
        s_server->polls_to_connect = 2;
    };
    t.poll = [](void* u) {
        s_server->base.poll(u);
        if (!s_server->t.connecting || --s_server->polls_to_connect > 0) return;
        s_server->t.connecting = 0;
        s_server->t.connected = 1;
        ++s_server->connections;
    };
    t.join_lobby = [](void* u, const void* row, const char* password, const char* bind) -> int32_t {
        const int32_t r = s_server->base.join_lobby(u, row, password, bind);
        if (r != 0) return r;
        karvo_test::NetplayTestTable& tt = s_server->t;
        tt.in_room = 1;
        tt.is_host = 0;
        tt.members = {member(0, "Mika \xF0\x9F\x8E\xAE", "acct-mika", 38, 1, 0),
                      member(1, "Walker", "acct-self", 0, 0, 1)};
        return 0;
    };
    // Leaving the guest's room the server drops the session; the browser
    // connects again.
    t.leave_room = [](void* u, int32_t flags) {
        s_server->base.leave_room(u, flags);
        s_server->t.in_room = 0;
        s_server->t.members.clear();
        s_server->t.connected = 0;
    };
    t.create_lobby = [](void* u, const char* name, const char* endpoint, const char* password,
                        const VantoLauncherCSettings* settings, int32_t lan, int32_t seats) -> int32_t {
        const int32_t r = s_server->base.create_lobby(u, name, endpoint, password, settings, lan, seats);
        if (r != 0) return r;
        karvo_test::NetplayTestTable& tt = s_server->t;
        tt.in_room = 1;
        tt.is_host = 1;
        tt.members = {member(0, "Walker", "acct-self", 0, 1, 1),
                      member(1, "Jun \xF0\x9F\x94\xA5", "acct-jun", 61, 0, 0)};
        return 0;
    };
    t.automatch_join = [](void* u, const char* queue) -> int32_t {
        const int32_t r = s_server->base.automatch_join(u, queue);
        VantoLauncherCAutomatchMatch match{};
        put(match.opponent, "Rin \xF0\x9F\x8C\xB8");
        put(match.handle, "rin");
        put(match.country, "jp");
        put(match.queue, "Ranked 1v1");
        match.latency_ms = 72;
        match.seconds_left = 12;
        s_server->t.automatch_match = match;
        s_server->t.automatch_state = 2;
        return r;
    };
    t.automatch_respond = [](void* u, int32_t accept) {
        s_server->base.automatch_respond(u, accept);
        s_server->t.automatch_state = 0;
        s_server->t.automatch_match.reset();
    };
    // The host's start settles the match at once.
    t.start_match = [](void* u, const VantoLauncherCSettings* settings) -> int32_t {
        const int32_t r = s_server->base.start_match(u, settings);
        if (r != 0) return r;
        VantoLauncherCNetplayHandoff h{};
        h.requested = 1;
        h.slot = 0;
        h.session_id = 90210;
        h.input_player = 0;
        h.delay = 3;
        h.slot_count = 2;
        h.seat[0] = 0;
        h.seat[1] = 1;
        put(h.peer, "203.0.113.7:7777");
        h.lobby_handoff = 1;
        s_server->t.launch_record = h;
        s_server->t.launch_pending = 1;
        return 0;
    };
}

void fill(Server& s) {
    karvo_test::NetplayTestTable& t = s.t;
    t.add_room(room("room-1", "Friday Fights \xF0\x9F\x8E\xAE\xF0\x9F\x94\xA5", 1, 2, 38, "se"));
    t.add_room(room("room-2", "Casual \xE2\x98\x95 no rush", 1, 2, 120, "de", 1));
    t.add_room(room("room-3", "Speedrun practice", 2, 2, -1, "us"));
    t.online = {online("Walker", "acct-self", "se", 0, 0, 1),
                online("Mika \xF0\x9F\x8E\xAE", "acct-mika", "se", 1, 1),
                online("Ana", "acct-ana", "br", 0, 0),
                online("Rin \xF0\x9F\x8C\xB8", "acct-rin", "jp", 1, 0)};
    t.add_server_chat(
        chat("Mika \xF0\x9F\x8E\xAE", "acct-mika", "msg-1", "Anyone up for a round? \xF0\x9F\x8E\xAE", 1));
    t.add_server_chat(chat("Ana", "acct-ana", "msg-2", "gg last night \xF0\x9F\x91\x8F\xF0\x9F\x8F\xBD", 2));
    t.add_server_chat(chat("Rin \xF0\x9F\x8C\xB8", "acct-rin", "msg-3",
                           "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5 joining soon", 3));
    t.add_room_chat(chat("Mika \xF0\x9F\x8E\xAE", "acct-mika", "msg-4", "welcome! \xF0\x9F\x91\x8B", 4));
    t.add_room_chat(chat("Walker", "acct-self", "msg-5", "thanks \xF0\x9F\x98\x84 ready when you are", 5, 1));
    t.errors = {"game_mismatch"};
    VantoLauncherCAutomatchQueue q{};
    put(q.id, "ranked");
    put(q.label, "Ranked 1v1");
    t.automatch_queues = {q};
    t.automatch_supported = 1;
    VantoLauncherCHostAddress a{};
    put(a.address, "192.168.1.20");
    put(a.label, "Local network");
    t.host_addresses = {a};
    t.room_max_players = 2;
}

class NetplayWalk : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!karvo_test::XvfbDisplay::installed()) return;
        xvfb_ = new karvo_test::XvfbDisplay;
        std::string why;
        if (!xvfb_->start(&why, "1280x1024x24", 600)) {
            ADD_FAILURE() << why;
            delete xvfb_;
            xvfb_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }

    void SetUp() override {
        if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(xvfb_, nullptr);
        ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        launcher_run_set_seams(&launcher_run_real_seams());
        launcher_udp_set_probe_address(0x7F000001);
        np_reset_page_for_tests();
        np_push_blocks_reset_for_tests();
        np_modals_reset_for_tests();
        lobby_reset_for_tests();
        config_ = (dir_ / "config.ini").string();
        keybinds_ = (dir_ / "keybinds.ini").string();
        disc_ = (dir_ / "walk.bin").string();
        std::ofstream(disc_, std::ios::binary) << std::string(4096, '\x5a');
        fill(server_);
        install_server(server_);
    }
    void TearDown() override {
        ::unsetenv("VAV_SCRIPT");
        platform::env_reset_cache_for_tests();
        launcher_run_set_seams(nullptr);
        launcher_udp_set_probe_address(0);
        s_server = nullptr;
    }

    int32_t run(const std::string& script) {
        VantoLauncherCGameInfo gi{};
        gi.system_name = "PLAYSTATION";
        gi.system_id = "psx";
        gi.title = "Netplay Walk";
        gi.player_count = 2;
        gi.netplay_offered = 1;
        gi.netplay = server_.t.table();
        gi.disc_verify_fn = verify_disc;
        gi.config_path = config_.c_str();
        gi.keybinds_path = keybinds_.c_str();
        ::setenv("VAV_SCRIPT", script.c_str(), 1);
        platform::env_reset_cache_for_tests();
        char out[1024] = {};
        testing::internal::CaptureStderr();
        int32_t result;
        {
            karvo_test::X11LeakPause pause;
            result =
                vanto_launcher_run_window("Karvo", &settings_, &gi, nullptr, disc_.c_str(), out, sizeof out);
        }
        log_ = testing::internal::GetCapturedStderr();
        out_ = out;
        return result;
    }
    std::string shot(const char* name) const { return (dir_ / (std::string(name) + ".png")).string(); }
    std::string check(const char* name) const {
        return karvo_e2e::check_golden(read_png(shot(name)),
                                       karvo_test::source_dir() / "tests/launcher/golden", name,
                                       karvo_test::binary_dir() / "golden_failures");
    }

    static karvo_test::XvfbDisplay* xvfb_;
    karvo_test::TempDir dir_;
    Server server_;
    VantoLauncherCSettings settings_{};
    std::string config_, keybinds_, disc_, log_, out_;
};

karvo_test::XvfbDisplay* NetplayWalk::xvfb_ = nullptr;

// Positions are in the 1100 x 880 window the launcher opens without a
// window file. Every step is a fixed number of fixed-clock frames, so the
// walk lands on the same pixels however loaded the machine is.
TEST_F(NetplayWalk, mode_page_browser_dialogs_lobbies_and_play) {
    const std::vector<std::pair<std::string, const char*>> steps = {
        {"settle;wait:3;click:769,818;wait:3", "netplay_walk_mode_page"},  // NETPLAY
        // Online Netplay: the browser asks for a name first.
        {"click:677,255;wait:5", "netplay_walk_browser_name"},
        {"click:550,449;wait:2;text:Walker;wait:3;click:585,491;wait:3;rclick:62,617;wait:3",
         "netplay_walk_player_menu"},  // Save, then a right click on Ana's chat line
        {"click:168,744;wait:3", "netplay_walk_report"},
        {"click:543,456;wait:2;text:spam links;wait:2;click:524,578;wait:3;click:980,818;wait:4",
         "netplay_walk_automatch_offer"},  // Send Report, then Automatch
        // Decline, Join the first lobby (queueing cleared the error line above
        // the list): the guest's lobby.
        {"click:450,509;wait:3;click:716,177;wait:5", "netplay_walk_guest_lobby"},
        // Room Info and Close, Leave Lobby, Host Lobby.
        {"click:248,818;wait:4;click:373,600;wait:3;click:99,818;wait:5;click:118,818;wait:4",
         "netplay_walk_host_dialog"},
        {"click:524,614;wait:5", "netplay_walk_host_lobby"},  // Create Lobby
        {"click:248,818;wait:4", "netplay_walk_lobby_settings"},
    };
    std::string script;
    for (const auto& [moves, name] : steps) script += moves + ";shot:" + shot(name) + ";";
    script += "click:374,600;wait:3;click:971,818;wait:5;quit";  // Close, PLAY

    ASSERT_EQ(run(script), kLauncherRunPlay) << log_;
    for (const auto& [moves, name] : steps) EXPECT_EQ(check(name), "") << name;

    // The match the table settled is what the host gets back.
    const VantoLauncherCNetplayHandoff& got = settings_.netplay_session;
    EXPECT_EQ(got.requested, 1);
    EXPECT_EQ(got.session_id, 90210u);
    EXPECT_EQ(got.slot, 0);
    EXPECT_EQ(got.delay, 3);
    EXPECT_EQ(got.slot_count, 2);
    EXPECT_EQ(got.seat[1], 1);
    EXPECT_STREQ(got.peer, "203.0.113.7:7777");
    EXPECT_EQ(got.lobby_handoff, 1);
    EXPECT_EQ(out_, disc_);
    karvo_test::NetplayTestTable& t = server_.t;
    EXPECT_EQ(t.count("start_match"), 1);
    EXPECT_EQ(t.count("launch_consumed"), 1);

    // The blocked list reaches the server once as each connection comes up
    // (the guest's leave dropped the first), not once a frame.
    EXPECT_EQ(server_.connections, 2);
    EXPECT_EQ(t.count("set_blocked_list"), 2);
    const int first = t.find("connect");
    const int push = t.find("set_blocked_list");
    const int again = t.find("connect", t.find("leave_room"));
    ASSERT_GE(first, 0);
    ASSERT_GE(again, 0);
    EXPECT_GT(push, first);
    EXPECT_LT(push, again);
    EXPECT_GT(t.find("set_blocked_list", push + 1), again);

    // What each dialog sent.
    EXPECT_EQ(t.calls_named("report_messages"),
              std::vector<std::string>{"report_messages([\"msg-2\"], 1, 0, \"spam links\")"});
    EXPECT_EQ(t.calls_named("automatch_respond"), std::vector<std::string>{"automatch_respond(0)"});
    const std::vector<std::string> joins = t.calls_named("join_lobby");
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].rfind("join_lobby(\"room-1\", \"\", ", 0), 0u) << joins[0];
    const std::vector<std::string> created = t.calls_named("create_lobby");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].rfind("create_lobby(\"Walker's Lobby\", \"192.168.1.20:", 0), 0u) << created[0];
    EXPECT_STREQ(settings_.netplay_name, "Walker");
    EXPECT_EQ(t.count("leave_room"), 1);
}

}  // namespace
