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
#include <imgui_internal.h>

#include "include/vanto_launcher.h"
#include "include/vanto_launcher_mods.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_udp_port.h"
#include "launcher/screens/emoji_text.h"
#include "launcher/screens/footer.h"
#include "launcher/screens/launcher_imgui.h"
#include "launcher/screens/netplay_join.h"
#include "launcher/screens/netplay_room.h"
#include "launcher/screens/netplay_rules.h"
#include "launcher/screens/toolkit.h"
#include "support/netplay_test_table.h"

namespace {

// Fields not named here stay zero. Text longer than its field is cut and terminated by snprintf,
// so an unterminated row has to be built by hand instead.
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

// Stands behind the mod provider's ctx pointer. ok is what a commit returns (0 refuses), commits
// and path record the calls, and error is borrowed text that the fake does not own.
struct ModFake {
    int32_t ok = 1;
    int commits = 0;
    std::string path;
    const char* error = "";
};

// Gives a test a model wired to a scripted table and left in the state where a launch is accepted:
// a verified disc, no BIOS, no job, no setup window. Tests then break one condition at a time. t_
// and provider_ are declared before m_, so the model that points at them is destroyed first.
class NetplayPage : public ::testing::Test {
protected:
    void SetUp() override {
        // This takes no model, so what it resets lives outside m_ and would carry over from one
        // test to the next. It runs here and again in TearDown.
        np_reset_page_for_tests();
        // Without this a block list sent in an earlier test would count as sent, and the check for
        // exactly one set_blocked_list call would depend on test order.
        np_push_blocks_reset_for_tests();
        launcher_udp_set_probe_address(0x7F000001);
        VantoLauncherCGameInfo gi{};
        gi.system_name = "PLAYSTATION";
        gi.system_id = "psx";
        gi.title = "Demo";
        // Also the room size used when a lobby reports too few seats: a row with max_players 1 is
        // expected to give joined_room_size 2.
        gi.player_count = 2;
        gi.media_noun = "Disc";
        gi.netplay_offered = 1;
        // Some tests replace table entries through t_.slots() after the model is built and expect
        // the page to call the replacements, so both must keep using the same table.
        gi.netplay = t_.table();
        m_ = std::make_unique<LauncherModel>();
        launcher_model_init(m_.get(), nullptr, &gi, nullptr);
        // A launch is refused while this is 0, as the refusal test shows, so the disc is chosen
        // and verified up front.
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
    // The lambdas capture nothing, so they convert to the plain function pointers of the C table,
    // and the fake reaches them through ctx. The caller's ModFake is borrowed and must live as
    // long as the page may call the provider.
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
    // The last join's row id, password and bind text.
    std::string joined() const {
        // The text has the form join_lobby("id", "password", "bind address"). With no join yet it
        // is empty, so a prefix check fails cleanly instead of back() being called on an empty
        // vector.
        const auto calls = t_.calls_named("join_lobby");
        return calls.empty() ? std::string() : calls.back();
    }
    // Replaces the whole list. The order given is the row index that lobby_selected refers to.
    void rows(std::initializer_list<NpLobbyRow> list) {
        t_.rooms.clear();
        for (const NpLobbyRow& r : list) t_.add_room(r);
    }
    karvo_test::NetplayTestTable t_;
    VantoLauncherCModProvider provider_{};
    std::unique_ptr<LauncherModel> m_;
};

// ---- connecting ----

TEST_F(NetplayPage, connect_and_list_connects_once_and_says_so) {
    std::snprintf(m_->settings.netplay_name, sizeof m_->settings.netplay_name, "%s", "Ann");
    np_connect_and_list(m_.get());
    // Comparing the whole vector checks the argument and also that the name was sent exactly once.
    EXPECT_EQ(t_.calls_named("set_display_name"), std::vector<std::string>{"set_display_name(\"Ann\")"});
    EXPECT_EQ(t_.count("connect"), 1);
    EXPECT_EQ(t_.count("request_lobby_list"), 1);
    EXPECT_EQ(m_->netplay_page, 1);
    // The three escaped bytes are the UTF-8 form of the ellipsis character, so the status has to
    // match byte for byte.
    EXPECT_STREQ(m_->netplay_status, "Connecting to lobby server\xE2\x80\xA6");

    t_.connecting = 1;  // an attempt runs: no second connect
    np_connect_and_list(m_.get());
    EXPECT_EQ(t_.count("connect"), 1);

    t_.connected = 1;
    // Emptied first, so that finding it still empty below shows that an established connection
    // writes no "Connecting" text.
    m_->netplay_status[0] = '\0';
    np_connect_and_list(m_.get());
    EXPECT_EQ(t_.count("connect"), 1);
    // The list is requested on each of the three calls, whether idle, connecting or connected,
    // while connect stays at the one call made when idle.
    EXPECT_EQ(t_.count("request_lobby_list"), 3);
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
    // Counts cannot be negative, so a sum of 0 means that none of the three was called in either
    // pass.
    EXPECT_EQ(t_.count("connect") + t_.count("request_lobby_list") + t_.count("join_lobby"), 0);
}

// ---- joining ----

TEST_F(NetplayPage, join_outcomes) {
    // selected is the row index and result is what the scripted join_lobby returns. An empty
    // status marks a successful join and turns on the checks of lan, code and room size; the
    // failing cases do not read those fields.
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
        rows({c.r});
        t_.join_result = c.result;
        // 7 is neither of the expected values, so a join must write the flag for online rooms (0)
        // as well as LAN rooms (1). In the same way "old" must be replaced by an empty code or by
        // the address.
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
            const std::string want = "join_lobby(\"" + std::string(c.r.id) + "\", \"\", \"0.0.0.0:";
            EXPECT_EQ(joined().rfind(want, 0), 0u) << joined();
        }
    }
}

TEST_F(NetplayPage, a_locked_row_opens_the_password_prompt_which_joins_with_the_password) {
    rows({row("room-1", "Secret", 1, 1, 1)});
    m_->lobby_selected = 0;
    // Text left from an earlier prompt must be wiped when a new one opens, or it would be offered
    // for a different room.
    std::snprintf(m_->lobby_password, sizeof m_->lobby_password, "%s", "stale");
    np_join_selected(m_.get());
    EXPECT_EQ(t_.count("join_lobby"), 0);
    EXPECT_EQ(m_->lobby_password_open, 1);
    EXPECT_STREQ(m_->lobby_password, "");

    // The list changes while the password is typed: the prompt's room is joined.
    rows({row("room-2", "Other", 1, 4)});
    np_join_selected_with_password(m_.get(), "hunter2");
    EXPECT_EQ(t_.count("join_lobby"), 1);
    // "join_lobby(" is 11 characters long, so a match at 11 means that the room id is the first
    // argument and the password the second.
    EXPECT_EQ(joined().find("\"room-1\", \"hunter2\", "), 11u) << joined();
    EXPECT_EQ(m_->joined_room_size, 2);  // the room reported 1 seat: the game's size stands in
}

TEST_F(NetplayPage, an_unterminated_row_id_is_cut_inside_its_field) {
    NpLobbyRow r;
    // No byte of the row is zero after this, so the id has no terminator. The integers are filled
    // with 'x' bytes too, which is why locked and max_players are set again below.
    std::memset(&r, 'x', sizeof r);
    std::memcpy(r.id, "lan:", 4);
    r.locked = 0;
    r.max_players = 2;
    rows({r});
    m_->lobby_selected = 0;
    np_join_selected(m_.get());
    // An id field of N bytes may yield N - 1 characters, and "lan:" takes 4 of them, which leaves
    // N - 5 times 'x'. With N = 64 that would be 59. A longer run would mean that the neighbouring
    // field was read.
    EXPECT_EQ(joined().rfind("join_lobby(\"lan:" + std::string(sizeof r.id - 5, 'x') + "\"", 0), 0u) << joined();
    EXPECT_EQ(std::strlen(m_->join_code), sizeof r.id - 1 - 4);
}

// ---- launching ----

TEST_F(NetplayPage, a_settled_match_copies_our_record_and_plays) {
    ModFake mods;
    use_mods(&mods);
    // A host with a larger record fills all of its 248 bytes.
    t_.slots().take_launch = [](void* u, VantoLauncherCNetplayHandoff* out) -> int32_t {
        auto* t = static_cast<karvo_test::NetplayTestTable*>(u);
        // The write is 248 bytes whatever the size of our record, so the page must offer a buffer
        // at least that large. The real record then overwrites the start and leaves 0x5A behind
        // it.
        std::memset(out, 0x5A, 248);
        *out = *t->launch_record;
        return 1;
    };
    VantoLauncherCNetplayHandoff rec{};
    rec.requested = 1;
    rec.session_id = 0xC0FFEE;
    std::snprintf(rec.peer, sizeof rec.peer, "%s", "10.0.0.5:7777");
    t_.launch_pending = 1;
    t_.launch_record = rec;
    // The bytes after our record in the settings block stay as they were.
    auto* after = reinterpret_cast<unsigned char*>(&m_->settings.netplay_session) + sizeof m_->settings.netplay_session;
    // Handing the settings field itself to take_launch, or copying all 248 bytes into it, would
    // turn this byte into 0x5A.
    const unsigned char before = *after;
    np_try_launch(m_.get());
    EXPECT_EQ(m_->result, 1);
    EXPECT_EQ(mods.commits, 1);
    EXPECT_EQ(mods.path, "/discs/demo.cue");
    // The launch is acknowledged once it has been accepted. A refused mod commit, by contrast,
    // makes no such call.
    EXPECT_EQ(t_.count("launch_consumed"), 1);
    EXPECT_EQ(m_->settings.netplay_session.session_id, 0xC0FFEEu);
    EXPECT_STREQ(m_->settings.netplay_session.peer, "10.0.0.5:7777");
    EXPECT_EQ(*after, before);
}

// The two refusals differ in what happens to the pending launch: a missing disc acknowledges it
// and so drops it, while a failed mod commit leaves it pending, so that a later call can try
// again.
TEST_F(NetplayPage, refusals_keep_the_launcher_open) {
    VantoLauncherCNetplayHandoff rec{};
    rec.requested = 1;
    // No verified disc: logged, shown, acknowledged.
    m_->media_selected = 0;
    t_.launch_pending = 1;
    t_.launch_record = rec;
    testing::internal::CaptureStderr();
    np_try_launch(m_.get());
    // The word "Disc" comes from the media_noun set in SetUp. Comparing the whole capture also
    // shows that nothing else was logged.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "netplay: launch refused: no verified Disc selected\n");
    EXPECT_STREQ(m_->netplay_status, "Cannot start: select your Disc first.");
    EXPECT_EQ(t_.count("launch_consumed"), 1);
    EXPECT_EQ(m_->result, 0);

    // A refused mod commit: shown, the launch stays pending.
    m_->media_selected = 1;
    ModFake mods;
    mods.ok = 0;
    mods.error = "Package \"x\" is missing.";
    use_mods(&mods);
    t_.launch_pending = 1;
    t_.launch_record = rec;
    np_try_launch(m_.get());
    EXPECT_STREQ(m_->mod_status_text, "Package \"x\" is missing.");
    EXPECT_STREQ(m_->netplay_status, "Cannot start: Package \"x\" is missing.");
    // Still the one call from the missing disc above, so the failed commit did not acknowledge
    // anything.
    EXPECT_EQ(t_.count("launch_consumed"), 1);
    EXPECT_EQ(t_.launch_pending, 1);
    // With no text from the provider a general message takes its place, so the status does not end
    // after "Cannot start:".
    mods.error = "";
    np_try_launch(m_.get());
    EXPECT_STREQ(m_->netplay_status, "Cannot start: The mod operation failed.");
    EXPECT_EQ(m_->result, 0);

    // A record whose first field is 0 is no match.
    mods.ok = 1;
    // The commit would now succeed and the disc is selected, so requested is what holds this
    // launch back.
    rec.requested = 0;
    t_.launch_record = rec;
    np_try_launch(m_.get());
    EXPECT_EQ(m_->result, 0);
    // The two refused attempts made one commit each. The count staying at 2 shows that an empty
    // record is dropped before the mods are touched.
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

    // With an empty list from the host, the local address becomes the single entry and gets a
    // label of its own.
    t_.local_address = "192.168.1.4";
    np_refresh_host_ip(m_.get());
    ASSERT_EQ(m_->host_ip_count, 1);
    EXPECT_STREQ(m_->host_ips[0].label, "Local network");
    EXPECT_STREQ(m_->host_ip_text, "192.168.1.4");

    // Duplicates and empty addresses drop out; the preferred one is kept.
    t_.host_addresses = {addr("10.0.0.2", "LAN"), addr("", "x"), addr("10.0.0.2", "again"), addr("8.8.4.4", "WAN")};
    // Of the four entries the second is empty and the third repeats the first, so two remain. The
    // first label, "LAN", wins over "again", and the preferred address is now at index 1.
    std::snprintf(m_->preferred_host_ip, sizeof m_->preferred_host_ip, "%s", "8.8.4.4");
    np_refresh_host_ip(m_.get());
    ASSERT_EQ(m_->host_ip_count, 2);
    EXPECT_STREQ(m_->host_ips[0].label, "LAN");
    EXPECT_STREQ(m_->host_ip_text, "8.8.4.4");

    // A preferred address that is gone falls back to the first.
    std::snprintf(m_->preferred_host_ip, sizeof m_->preferred_host_ip, "%s", "1.1.1.1");
    np_refresh_host_ip(m_.get());
    EXPECT_STREQ(m_->host_ip_text, "10.0.0.2");
    // The fallback also overwrites the stored preference, so the address shown and the one
    // remembered stay the same.
    EXPECT_STREQ(m_->preferred_host_ip, "10.0.0.2");

    // Ten addresses: eight are read.
    t_.host_addresses.clear();
    for (int i = 0; i < 10; ++i) t_.host_addresses.push_back(addr(("10.1.0." + std::to_string(i)).c_str(), "n"));
    np_refresh_host_ip(m_.get());
    EXPECT_EQ(m_->host_ip_count, 8);
}

// ---- network settings file ----

std::string read_all(const char* path) {
    // Binary mode keeps line endings as written, which the exact comparisons rely on. A file that
    // cannot be opened gives an empty string.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST_F(NetplayPage, settings_file_round_trip_and_values_lose_line_breaks) {
    // Written as it stands, the line break would put a second preferred_port line in the file.
    // With the break removed, the rest stays part of the URL, and the port below loses its
    // carriage return.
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
    // Cleared so that the checks below pass only if loading fills them. The port text still holds
    // "7780\r", so reading back "7780" shows that it was overwritten too.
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
    // The leading line break ties the match to the start of a line.
    EXPECT_NE(read_all(kNpNetworkSettingsPath).find("\npreferred_ip=10.0.0.2\n"), std::string::npos);
    // The settings path is relative to the working directory, and this fixture's TearDown deletes
    // no files, so the test has to clean up for those that follow.
    std::filesystem::remove_all("saves");
}

TEST_F(NetplayPage, a_failed_save_is_logged_and_reported) {
    // Clears the name so that a plain file can take it, which makes creating the folder below it
    // fail. The stream sits in its own braces and is therefore closed before the save runs.
    std::filesystem::remove_all("saves");
    { std::ofstream("saves") << "a file where the folder belongs"; }
    testing::internal::CaptureStderr();
    EXPECT_EQ(np_save_network_settings(m_.get()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[launcher] cannot write saves/netplay/network settings\n");
    std::filesystem::remove("saves");
}

// The account name wins only in state 2 and only when it is not empty. States 1 and 3 fall back to
// the typed name even though an account name is present.
TEST_F(NetplayPage, effective_name_prefers_a_signed_in_account) {
    std::snprintf(m_->settings.netplay_name, sizeof m_->settings.netplay_name, "%s", "Guest1");
    struct Case {
        int32_t state;
        const char* account;
        const char* want;
    } cases[] = {{2, "Disco", "Disco"}, {2, "", "Guest1"}, {1, "Disco", "Guest1"}, {3, "Disco", "Guest1"}};
    for (const Case& c : cases) {
        t_.signin_state = c.state;
        t_.account_name = c.account;
        EXPECT_STREQ(np_effective_name(m_.get()), c.want) << c.state << c.account;
    }
}

// ---- frames ----

class NetplayFrames : public NetplayPage {
protected:
    void SetUp() override {
        // The base must run first, since the name set at the end is written into the model that it
        // creates.
        NetplayPage::SetUp();
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Keeps ImGui from reading or writing a layout file, which would let one run affect the
        // next.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 800);
        // ImGui's clock advances by this step per frame, so tests measure time in frames: 60 of
        // them are one second.
        io.DeltaTime = 1.0f / 60.0f;
        theme_ = launcher_theme_for_system("psx");
        launcher_ui::g_th = &theme_;
        // Swallows whatever apply_scale prints when it is given no fonts or paths. The capture has
        // to end here because googletest allows one stderr capture at a time.
        testing::internal::CaptureStderr();
        launcher_ui::apply_scale(theme_, 1.0f, nullptr, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
        // An empty name would open the name prompt on the first online frame; the test of that
        // prompt clears it again.
        std::snprintf(m_->settings.netplay_name, sizeof m_->settings.netplay_name, "%s", "Ann");
    }
    void TearDown() override {
        // g_th points at a member of this fixture, so it is cleared before the fixture goes away.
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
        // Begin reads the padding, so the style is pushed before it and popped right after, which
        // leaves the padding of windows opened by draw unchanged. Without title bar or padding,
        // content starts at 0,0 and click positions can be worked out from the layout.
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
        // Hover, press and release get a frame each, because an ImGui button normally fires on
        // release over the item that was pressed. The mouse stays at this point afterwards.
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
    // On a 1200 wide page the cards are 420 wide with a gap of 24, so the centres lie at x = 210
    // and x = 654. Half of the 150 height gives the 75.
    return ImVec2(which == 0 ? 210.0f : 420.0f + 24.0f + 210.0f, top + 75.0f);
}

TEST_F(NetplayFrames, mode_page_cards_lead_to_the_browser_or_the_sign_in_page) {
    // offered and state drive the sign-in entries of the table; view and mode are what the click
    // must lead to. A guest and a signed-in user (state 2) reach the browser and start connecting,
    // while state 3 goes to view 9 with the mode unchanged.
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
        t_.signin_available = c.offered;
        t_.signin_state = c.state;
        m_->view = 8;
        m_->netplay_mode = 0;
        // Starts at 1 so that the 0 expected on reaching the browser proves the click reset it,
        // which makes the next browser frame count as a first visit.
        m_->netplay_page = 1;
        m_->netplay_status[0] = '\0';
        mode_frame();
        // The cards' top: find it from the layout of one frame.
        const float top = ImGui::GetTextLineHeightWithSpacing() * 2.0f + 18.0f;
        const ImVec2 at = card_centre(c.card, top);
        // The click may change the view before its three frames are over, so the mode page is not
        // drawn again once it has been left.
        click(at.x, at.y, [&] { if (m_->view == 8) mode_frame(); });
        EXPECT_EQ(m_->view, c.view) << c.what;
        EXPECT_EQ(m_->netplay_mode, c.mode) << c.what;
        EXPECT_STREQ(m_->netplay_status, c.status) << c.what;
        if (c.view == 3) EXPECT_EQ(m_->netplay_page, 0) << c.what;
    }
    EXPECT_GT(t_.count("poll"), 0);
}

TEST_F(NetplayFrames, a_mode_card_is_150_high_leaves_the_cursor_14_below_and_reports_its_click) {
    float after = 0.0f;
    bool clicked = false;
    auto card = [&] {
        frame(1200.0f, [&] {
            // Places the card at x 10 to 310 and y 20 to 170. The clicks below are derived from
            // these edges.
            ImGui::SetCursorPos(ImVec2(10.0f, 20.0f));
            // Collected with |= because the click is reported in one of the three frames and a
            // later false must not erase it.
            clicked |= np_mode_card(&theme_, "c", "Title", "A description long enough to wrap inside the card.",
                                    300.0f, true);
            after = ImGui::GetCursorPosY();
        });
    };
    card();
    EXPECT_FLOAT_EQ(after, 20.0f + 150.0f + 14.0f);
    EXPECT_FALSE(clicked);
    // x = 309 and y = 169 is the last whole pixel inside the bottom right corner, so the full card
    // area has to react.
    click(10.0f + 299.0f, 20.0f + 149.0f, card);
    EXPECT_TRUE(clicked);
    clicked = false;
    click(10.0f + 301.0f, 20.0f + 75.0f, card);  // beside it
    EXPECT_FALSE(clicked);
}

TEST_F(NetplayFrames, the_display_combo_sets_the_view_size_when_the_game_offers_sizes) {
    // Static because the model keeps a bare pointer to the labels while frames are drawn.
    static const char* const kSizes[] = {"Small", "Medium", "Large"};
    m_->view_size_labels = kSizes;
    m_->view_size_count = 3;
    m_->settings.view_size = 0;
    m_->view = 8;
    const ImGuiStyle& st = ImGui::GetStyle();
    // The height of a framed ImGui field: one line of text plus the frame padding above and below.
    // Half of it hits the middle of the combo at the top of the page.
    const float combo_h = ImGui::GetFontSize() + st.FramePadding.y * 2.0f;
    click(100.0f, combo_h * 0.5f, [&] { mode_frame(); });
    // The list opens under the field, one line per size: aim at the last line
    // once it has been placed and sized.
    mode_frame();
    mode_frame();
    // ImGui names a combo's popup after its nesting depth, so 00 is a combo opened outside any
    // other popup.
    ImGuiWindow* list = ImGui::FindWindowByName("##Combo_00");
    ASSERT_NE(list, nullptr);
    // Counts up from the bottom edge: past the padding, then half a text line to the middle of the
    // last entry, which is index 2.
    const float third = list->Pos.y + list->Size.y - list->WindowPadding.y - ImGui::GetTextLineHeight() * 0.5f;
    click(60.0f, third, [&] { mode_frame(); });
    EXPECT_EQ(m_->settings.view_size, 2);

    // One size (or none) is no choice: no combo, and the cards stay where they were.
    m_->view_size_count = 1;
    m_->settings.view_size = 0;
    click(100.0f, combo_h * 0.5f, [&] { mode_frame(); });
    // Clicks where the last size was listed before. With no combo there the size must stay 0.
    click(60.0f, third, [&] { mode_frame(); });
    EXPECT_EQ(m_->settings.view_size, 0);
}

TEST_F(NetplayFrames, a_saved_sign_in_keeps_the_online_card_disabled_for_five_seconds) {
    // Sign-in is offered and state 1 does not change during the test, so time alone unlocks the
    // card. The loop below runs 302 frames, about 5.03 s, just past the limit.
    t_.signin_available = 1;
    t_.signin_state = 1;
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
    // The second frame shows that reading the settings, the startup calls and the list request
    // belong to the visit and are not repeated per frame.
    browser_frame();
    EXPECT_EQ(t_.lobby_url.value_or(""), "wss://l.example");
    EXPECT_STREQ(m_->netplay_port_text, "7790");
    EXPECT_EQ(t_.count("startup_switch_a"), 1);
    EXPECT_EQ(t_.count("startup_switch_b"), 1);
    EXPECT_EQ(t_.count("request_lobby_list"), 1);
    EXPECT_EQ(t_.count("connect"), 0);  // LAN mode never connects
    ASSERT_FALSE(t_.calls_named("set_browse_scope").empty());
    EXPECT_EQ(t_.calls_named("set_browse_scope").front(), "set_browse_scope(1)");
    // The scripted table has neither host addresses nor a local one here, so detection ran and
    // found nothing.
    EXPECT_STREQ(m_->host_ip_text, "Unavailable");
    // Reading and picking an address wrote nothing; a user's change does.
    np_network_settings_sync(m_.get());
    // Any rewrite would show, because saving also puts out a preferred_ip line, which this file
    // lacks.
    EXPECT_EQ(read_all(kNpNetworkSettingsPath), "lobby_url=wss://l.example\npreferred_port=7790\n");
    std::snprintf(m_->netplay_port_text, sizeof m_->netplay_port_text, "%s", "7791");
    np_network_settings_sync(m_.get());
    EXPECT_NE(read_all(kNpNetworkSettingsPath).find("preferred_port=7791\n"), std::string::npos);

    // Leaving the page and coming back lists again.
    launcher_model_set_view(m_.get(), 0);
    launcher_model_set_view(m_.get(), 3);
    browser_frame();
    // The list is requested per visit, while the startup switches stay at the single call from the
    // first one.
    EXPECT_EQ(t_.count("request_lobby_list"), 2);
    EXPECT_EQ(t_.count("startup_switch_a"), 1);
}

TEST_F(NetplayFrames, an_unnamed_user_gets_the_name_prompt_once) {
    m_->settings.netplay_name[0] = '\0';
    m_->netplay_mode = 2;
    browser_frame();
    EXPECT_EQ(m_->name_prompt_open, 1);
    EXPECT_EQ(m_->name_prompt_shown, 1);
    // Closes the prompt as a user would without entering a name. The shown flag must then keep the
    // next frame from opening it again although the name is still empty.
    m_->name_prompt_open = 0;
    browser_frame();
    EXPECT_EQ(m_->name_prompt_open, 0);
}

TEST_F(NetplayFrames, an_attempt_that_ends_unconnected_says_the_server_was_not_reached) {
    m_->netplay_mode = 2;
    t_.connecting = 1;
    browser_frame();
    EXPECT_STREQ(m_->netplay_status, "Connecting to lobby server\xE2\x80\xA6");
    // The page has to notice the change from connecting to not connecting between two frames; a
    // connection that was made would end in the other branch, tested below.
    t_.connecting = 0;
    browser_frame();
    EXPECT_STREQ(m_->netplay_status, "Could not reach lobby server.");
    t_.connected = 1;
    // Puts the old text back by hand, so that the next frame has a stale message to remove once
    // connected.
    std::snprintf(m_->netplay_status, sizeof m_->netplay_status, "%s", "Connecting to lobby server\xE2\x80\xA6");
    browser_frame();
    EXPECT_STREQ(m_->netplay_status, "");
}

TEST_F(NetplayFrames, the_online_panel_needs_880_pixels) {
    m_->netplay_mode = 2;
    t_.connected = 1;
    VantoLauncherCOnlinePlayer p{};
    std::snprintf(p.name, sizeof p.name, "%s", "Bo");
    // The panel needs a player to read, as online_get is the call that shows whether it was drawn.
    t_.online = {p};
    struct Case {
        float width;
        bool shown;
    } cases[] = {{879.0f, false}, {880.0f, true}};
    for (const Case& c : cases) {
        t_.clear_calls();
        browser_frame(c.width);
        EXPECT_EQ(t_.count("online_get") > 0, c.shown) << c.width;
    }
    m_->netplay_mode = 1;  // LAN shows the list alone
    t_.clear_calls();
    browser_frame(1200.0f);
    EXPECT_EQ(t_.count("online_get"), 0);
}

TEST_F(NetplayFrames, join_button_and_double_click_join_the_row) {
    m_->netplay_mode = 2;
    t_.connected = 1;
    rows({row("room-1", "First", 1, 2), row("lan:10.0.0.7:7777", "Second", 1, 2)});
    t_.slots().online_count = nullptr;  // the list takes the whole width
    browser_frame();
    // Rows follow the heading, the spacing and the table header.
    const float line = ImGui::GetTextLineHeight();
    const ImGuiStyle& st = ImGui::GetStyle();
    // Adds up what lies above the rows: the heading line with its spacing, one more spacing, and a
    // table header of one line with 3 pixels above and below.
    const float header_bottom = (line + st.ItemSpacing.y) * 1.0f + st.ItemSpacing.y + (line + 2.0f * 3.0f);
    // Rows are 32 high, so the second one is centred at 32 + 16 = 48 below the header.
    const float second_row_mid = header_bottom + 32.0f + 16.0f;
    // The Join column is 80 pixels wide at the right edge.
    click(1200.0f - 14.0f - 40.0f, second_row_mid, [&] { browser_frame(); });
    // One click both selects the row and joins it, although nothing was selected before.
    EXPECT_EQ(m_->lobby_selected, 1);
    EXPECT_EQ(t_.count("join_lobby"), 1);
    EXPECT_EQ(joined().rfind("join_lobby(\"lan:10.0.0.7:7777\"", 0), 0u);
    EXPECT_EQ(m_->room_is_lan, 1);

    // A double click on the first row's name.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(100.0f, header_bottom + 16.0f);
    browser_frame();
    // Two clicks take four frames, about 0.07 s, which is well within ImGui's default double-click
    // time, and the mouse does not move between them.
    for (int k = 0; k < 2; ++k) {
        io.MouseDown[0] = true;
        browser_frame();
        io.MouseDown[0] = false;
        browser_frame();
    }
    EXPECT_EQ(m_->lobby_selected, 0);
    EXPECT_EQ(t_.count("join_lobby"), 2);
    EXPECT_EQ(joined().rfind("join_lobby(\"room-1\"", 0), 0u);
}

TEST_F(NetplayFrames, hostile_rows_and_players_draw_without_reading_past_their_fields) {
    m_->netplay_mode = 2;
    t_.connected = 1;
    NpLobbyRow r;
    // The integers become -1 as well, so player counts and latency are out of range along with the
    // text.
    std::memset(&r, 0xFF, sizeof r);  // no terminators, broken UTF-8 everywhere
    // An escape sequence, a line break, printf conversions and two private-use characters. The
    // name must be drawn as plain text: used as a format string, %s and %n would read arguments
    // that do not exist.
    NpLobbyRow c = row("x", "\x1B[2J\n%s%n\xEE\x80\x80\xF3\xB0\x80\x80", 1, 2);
    rows({r, c});
    VantoLauncherCOnlinePlayer p;
    std::memset(&p, 'A', sizeof p);
    p.is_self = 0;
    t_.online = {p};
    // Getting through the frames is the main check. The count after it shows that the player panel
    // was drawn and did not simply stay hidden.
    for (int i = 0; i < 3; ++i) browser_frame();
    EXPECT_GT(t_.count("online_get"), 0);
}

TEST_F(NetplayFrames, the_password_prompt_joins_with_what_was_typed_and_forgets_it) {
    rows({row("room-9", "Locked", 1, 2, 1)});
    m_->lobby_selected = 0;
    np_join_selected(m_.get());
    ASSERT_EQ(m_->lobby_password_open, 1);
    ImGuiIO& io = ImGui::GetIO();
    // Maps Enter to slot 13 of KeysDown, which the test sets and clears below, as there is no
    // platform backend to do it.
    io.KeyMap[ImGuiKey_Enter] = 13;
    auto prompt = [&] { frame(1200.0f, [&] { draw_join_lobby_modal(m_.get(), &theme_); }); };
    // Two frames let the popup open and its field take the keyboard focus; text sent earlier would
    // have nowhere to go.
    prompt();
    prompt();
    // The characters are queued and reach the field in the next frame, so that frame has to run
    // before Enter is pressed.
    io.AddInputCharactersUTF8("s3cret");
    prompt();
    io.KeysDown[13] = true;
    prompt();
    io.KeysDown[13] = false;
    prompt();
    EXPECT_EQ(t_.count("join_lobby"), 1);
    EXPECT_NE(joined().find(", \"s3cret\", "), std::string::npos) << joined();
    EXPECT_EQ(m_->lobby_password_open, 0);
    // The typed password is wiped from the model once it has been used.
    EXPECT_STREQ(m_->lobby_password, "");

    // Without the table the prompt closes itself.
    m_->lobby_password_open = 1;
    m_->netplay = nullptr;
    prompt();
    EXPECT_EQ(m_->lobby_password_open, 0);
}

TEST_F(NetplayFrames, online_and_connected_the_page_shows_the_server_chat_takes_errors_and_pushes_blocks_once) {
    m_->netplay_mode = 2;
    t_.connected = 1;
    t_.errors.push_back("cooldown");
    t_.matchmaking_status = "Back in 30s";
    for (int i = 0; i < 3; ++i) browser_frame();
    EXPECT_GT(t_.count("server_chat_count"), 0);
    // The error is taken in the first of the three frames and cleared, so the later frames find
    // nothing to report. For "cooldown" the status shows the server's matchmaking text.
    EXPECT_EQ(t_.count("clear_last_error"), 1);
    EXPECT_STREQ(m_->netplay_status, "Matchmaking: Back in 30s");
    // Three connected frames send the block list once, counted from the reset in SetUp.
    EXPECT_EQ(t_.count("set_blocked_list"), 1);

    // Not connected, or on LAN / Direct IP: no server chat.
    struct Case {
        int32_t mode, connected;
    } cases[] = {{2, 0}, {1, 1}};
    for (const Case& c : cases) {
        m_->netplay_mode = c.mode;
        t_.connected = c.connected;
        t_.clear_calls();
        browser_frame();
        EXPECT_EQ(t_.count("server_chat_count"), 0) << c.mode << c.connected;
    }
}

TEST_F(NetplayFrames, a_server_claiming_endless_rows_is_read_only_so_far) {
    m_->netplay_mode = 2;
    t_.connected = 1;
    // The largest int32_t value. A loop that trusted it would run for two billion rows in a single
    // frame.
    t_.slots().lobby_count = [](void*) { return int32_t(0x7FFFFFFF); };
    t_.slots().online_count = [](void*) { return int32_t(0x7FFFFFFF); };
    rows({row("room-1", "Only", 1, 2)});
    t_.online = {VantoLauncherCOnlinePlayer{}};
    // The first frame also does the work of a first visit, so the calls are cleared and a second
    // frame alone is counted.
    browser_frame();
    t_.clear_calls();
    browser_frame();
    // An exact match means that the limit holds and that a row is fetched once per frame.
    EXPECT_EQ(t_.count("lobby_get"), kNpMaxListRows);
    EXPECT_EQ(t_.count("online_get"), kNpMaxListRows);
}

TEST_F(NetplayFrames, host_lobby_in_the_footer_connects_online_and_lists_the_host_addresses) {
    VantoLauncherCHostAddress a{};
    std::snprintf(a.address, sizeof a.address, "%s", "10.0.0.3");
    t_.host_addresses = {a};
    struct Case {
        int32_t mode;
        // Hosting online needs the lobby server, so mode 2 connects once; mode 1 hosts on the LAN
        // and makes no connection.
        int connects;
    } cases[] = {{2, 1}, {1, 0}};
    for (const Case& c : cases) {
        m_->view = 3;
        m_->netplay_mode = c.mode;
        m_->host_modal_open = 0;
        t_.clear_calls();
        auto footer = [&] { frame(1000.0f, [&] { draw_footer(m_.get(), &theme_); }); };
        // x = 95 falls inside the Host Lobby button, and y is the middle of the footer's button
        // row.
        click(95.0f, kFooterRowTop + kFooterButtonHeight / 2, footer);
        EXPECT_EQ(m_->host_modal_open, 1) << c.mode;
        EXPECT_EQ(m_->host_lan, c.mode == 1) << c.mode;
        EXPECT_EQ(t_.count("connect"), c.connects) << c.mode;
        EXPECT_STREQ(m_->host_ip_text, "10.0.0.3") << c.mode;
    }
}

TEST_F(NetplayFrames, a_pending_launch_is_taken_on_the_browser_frame) {
    m_->netplay_mode = 1;
    VantoLauncherCNetplayHandoff rec{};
    rec.requested = 1;
    t_.launch_pending = 1;
    t_.launch_record = rec;
    // No mod provider is set here, so the launch goes through without a commit. One frame of the
    // page is enough to take it.
    browser_frame();
    EXPECT_EQ(m_->result, 1);
    EXPECT_EQ(t_.count("launch_consumed"), 1);
}

TEST_F(NetplayFrames, draw_ui_draws_both_pages_and_is_harmless_without_a_table) {
    for (int32_t view : {8, 3}) {
        m_->view = view;
        m_->netplay_mode = 2;
        frame(1200.0f, [&] { draw_ui(m_.get(), &theme_, 1200, 760); });
    }
    EXPECT_GT(t_.count("poll"), 0);
    // The list request comes from the browser page, so both views were really reached through
    // draw_ui.
    EXPECT_GT(t_.count("request_lobby_list"), 0);

    m_->netplay = nullptr;
    m_->netplay_enabled = 0;
    const int polls = t_.count("poll");
    for (int32_t view : {8, 3}) {
        m_->view = view;
        frame(1200.0f, [&] { draw_ui(m_.get(), &theme_, 1200, 760); });
    }
    // An unchanged count shows that neither page touched the table once netplay was gone.
    EXPECT_EQ(t_.count("poll"), polls);
    // Drawing the pages, with the table or without, must not create the settings folder, as no
    // setting was changed.
    EXPECT_FALSE(std::filesystem::exists("saves"));
}

}  // namespace
