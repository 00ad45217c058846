// The netplay dialogs: the rules behind their buttons as tables, lobby
// creation, the name save and the report against the scripted table, and
// headless frames for what the dialogs show.
#include "launcher/screens/netplay_modals.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_udp_port.h"
#include "launcher/screens/toolkit.h"
#include "launcher/ui/vanto_moderation.h"
#include "support/imgui_glyphs.h"
#include "support/netplay_test_table.h"
#include "support/test_paths.h"

using karvo_test::NetplayTestTable;

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// Fills the model by hand without launcher_model_init, so fields not set here keep the values
// LauncherModel gives them. The model takes its table from t, so t must outlive it. The delay of 6
// and the two seats come back in the calls the tests expect.
std::unique_ptr<LauncherModel> netplay_model(NetplayTestTable& t) {
    auto m = std::make_unique<LauncherModel>();
    m->netplay_enabled = 1;
    m->netplay = t.table();
    m->player_count = 2;
    m->input_delay_frames = 6;
    m->input_prediction_frames = 10;
    m->rollback_enabled = 1;
    m->room_seats = 2;
    return m;
}

// Holds 127.0.0.1:port (0 = any free port); fd -1 when someone else has it.
struct HeldPort {
    int fd = -1;
    int port = 0;
    explicit HeldPort(int want) {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(want));
        a.sin_addr.s_addr = htonl(kLoopback);
        // Covers both failures, no socket and a busy port. A socket that could not be bound is
        // closed at once, and fd -1 tells the caller that nothing is held.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (fd >= 0) ::close(fd);
            fd = -1;
            // Keeps the wanted number even though the port is not held.
            port = want;
            return;
        }
        // With 0 the system picks the port during bind, so the real number has to be read back
        // from the socket.
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    // Closing the socket frees the port, so a port is held exactly as long as its object lives.
    ~HeldPort() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor a second time, perhaps after it had been given to
    // something else.
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
};

// A port nobody held a moment ago.
int unused_port() {
    // The socket closes as the function returns, so the caller gets a free port, yet another
    // program can take it before it is used. -1 means that none could be bound.
    HeldPort p(0);
    return p.fd >= 0 ? p.port : -1;
}

// ---- rules ----

TEST(NetplayHostRules, CreateLobbyNeedsAPortAnAddressAndTheDisc) {
    // The whole text must be a number from 1 to 65535: a leading space, a letter in the middle and
    // a number too large for 32 bits are all refused. "Unavailable" and "Detecting..." can stand
    // where the address belongs and must not count as one.
    const struct {
        const char* port;
        const char* ip;
        bool disc;
        bool want;
    } cases[] = {
        {"7777", "10.0.0.5", true, true},      {"65535", "10.0.0.5", true, true},
        {"1", "10.0.0.5", true, true},         {"0", "10.0.0.5", true, false},
        {"65536", "10.0.0.5", true, false},    {"77a7", "10.0.0.5", true, false},
        {"", "10.0.0.5", true, false},         {" 7777", "10.0.0.5", true, false},
        {"-1", "10.0.0.5", true, false},       {"99999999999", "10.0.0.5", true, false},
        {"7777", "", true, false},             {"7777", "Unavailable", true, false},
        {"7777", "Detecting...", true, false}, {"7777", "10.0.0.5", false, false},
        {nullptr, "10.0.0.5", true, false},    {"7777", nullptr, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(np_host_create_enabled(c.port, c.ip, c.disc), c.want)
            << (c.port ? c.port : "null") << " " << (c.ip ? c.ip : "null") << " " << c.disc;
}

TEST(NetplayHostRules, SeatsStayWithinTwoToEightAndTheRoom) {
    // The upper end is the smaller of the room's size and 8, the lower end is 2. So 9 seats become
    // 4 in a room for 4 and 8 in a room for 12, and -5 becomes 2.
    const struct {
        int32_t seats, room_max, want;
    } cases[] = {{0, 4, 2}, {3, 4, 3}, {9, 4, 4}, {9, 12, 8}, {3, 2, 2}, {-5, 8, 2}, {6, 8, 6}};
    for (const auto& c : cases)
        EXPECT_EQ(np_host_clamp_seats(c.seats, c.room_max), c.want) << c.seats << " " << c.room_max;
    EXPECT_EQ(np_host_seat_limit(2), 2);  // the list ends at 2: three players cannot be chosen
    EXPECT_EQ(np_host_seat_limit(12), 8);
}

TEST(NetplayModalRules, CountdownWarnsFromFiveSeconds) {
    // Five itself already warns, and so does zero.
    const struct {
        int32_t seconds;
        bool warn;
    } cases[] = {{30, false}, {6, false}, {5, true}, {1, true}, {0, true}};
    for (const auto& c : cases) EXPECT_EQ(np_countdown_warns(c.seconds), c.warn) << c.seconds;
}

TEST(NetplayModalRules, AStoredReasonOutOfTheTableIsTheFirst) {
    // Valid positions run from 0 to 6, so 7 is the first one past the end. Out-of-range values go
    // to 0 and not to the nearest end: 9 does not become 6.
    const struct {
        int32_t stored, want;
    } cases[] = {{0, 0}, {6, 6}, {7, 0}, {9, 0}, {-1, 0}};
    for (const auto& c : cases) EXPECT_EQ(np_report_reason_index(c.stored), c.want) << c.stored;
    // The result indexes kReasons directly, which is why it must be in range for whatever number
    // was stored.
    EXPECT_STREQ(kReasons[np_report_reason_index(9)].label, "Harassment");
    EXPECT_STREQ(kReasons[6].code, "other");
}

TEST(NetplayModalRules, RenameMovesOnlyADefaultRoomName) {
    // A room name counts as default when it is empty or exactly the old name followed by "'s
    // Lobby". One extra character, as in "Ann's Lobby!", makes it the player's own and it stays.
    // With an empty old name the default is "'s Lobby" alone.
    const struct {
        const char* room;
        const char* old_name;
        const char* new_name;
        const char* want;
    } cases[] = {
        {"Ann's Lobby", "Ann", "Bea", "Bea's Lobby"},
        {"", "Ann", "Bea", "Bea's Lobby"},
        {"Friday night", "Ann", "Bea", "Friday night"},
        {"Ann's Lobby!", "Ann", "Bea", "Ann's Lobby!"},
        {"'s Lobby", "", "Bea", "Bea's Lobby"},
    };
    for (const auto& c : cases) {
        char out[96];
        np_room_name_after_rename(c.room, c.old_name, c.new_name, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.room;
    }
}

TEST(NetplayModalRules, PlayerMenuLevels) {
    // level: Ignore offered, after Ignore, after Block
    const struct {
        // 0 is neither, 1 is ignored and 2 is blocked. Ignore switches between 0 and 1, and Block
        // goes to 2 from either. Leaving 2 leads to 0, so an ignore set before the block does not
        // come back.
        int32_t level;
        bool ignore_enabled;
        int32_t after_ignore, after_block;
    } cases[] = {{0, true, 1, 2}, {1, true, 0, 2}, {2, false, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(np_ignore_enabled(c.level), c.ignore_enabled) << c.level;
        EXPECT_EQ(np_ignore_toggled(c.level), c.after_ignore) << c.level;
        EXPECT_EQ(np_block_toggled(c.level), c.after_block) << c.level;
    }
}

// ---- creating a lobby ----

class NetplayHostCreate : public testing::Test {
protected:
    void SetUp() override {
        // The dialog must probe the same address that HeldPort binds, or a held port would look
        // free to it.
        launcher_udp_set_probe_address(kLoopback);
        np_modals_reset_for_tests();
        m_ = netplay_model(t_);
        // Starts each test with a form that is ready to create a room. Tests then spoil the one
        // part they are about.
        std::snprintf(m_->host_ip_text, sizeof m_->host_ip_text, "10.0.0.5");
        std::snprintf(m_->lobby_room_name, sizeof m_->lobby_room_name, "Ann's Lobby");
        std::snprintf(m_->room_password, sizeof m_->room_password, "pw");
    }
    void TearDown() override {
        launcher_udp_set_probe_address(0);
        np_modals_reset_for_tests();
    }
    void port(int p) { std::snprintf(m_->netplay_port_text, sizeof m_->netplay_port_text, "%d", p); }
    NetplayTestTable t_;
    std::unique_ptr<LauncherModel> m_;
};

TEST_F(NetplayHostCreate, AnOnlineHostMovesToTheNextFreePortAndRemembersTheRoom) {
    // Keeps a port busy for the whole test, so the typed one cannot be used and the host has to
    // move on.
    HeldPort held(0);
    ASSERT_GE(held.fd, 0);
    port(held.port);
    t_.connected = 1;
    // More seats than the game has. The room must be created with 2, and the model must be
    // corrected to match.
    m_->room_seats = 9;
    ASSERT_TRUE(np_host_create(m_.get()));
    const std::vector<std::string> creates = t_.calls_named("create_lobby");
    ASSERT_EQ(creates.size(), 1u);
    // Which port was free is not known beforehand, so the test reads it from the join code and
    // expects the same number everywhere else.
    const int moved = launcher_endpoint_port(m_->join_code);
    EXPECT_GT(moved, held.port);
    // The search covers the typed port and the 31 after it, 32 in all.
    EXPECT_LE(moved, held.port + 31);
    EXPECT_EQ(creates[0], "create_lobby(\"Ann's Lobby\", \"10.0.0.5:" + std::to_string(moved) +
                              "\", \"pw\", \"settings\", 0, 2)");
    EXPECT_EQ(std::string(m_->netplay_port_text), std::to_string(moved));
    // The address that worked is remembered for the next time.
    EXPECT_STREQ(m_->preferred_host_ip, "10.0.0.5");
    EXPECT_EQ(m_->room_seats, 2);
    EXPECT_EQ(m_->joined_room_size, 2);
    EXPECT_EQ(m_->room_is_lan, 0);  // connected to the lobby server
    EXPECT_STREQ(np_host_create_status(), "");
    // the room settings go first
    const int created = t_.find("create_lobby");
    // Each setting must be sent before the room exists. The two checks are both needed, because an
    // absent call gives a negative position that would pass as "earlier".
    for (const char* name : {"set_rollback", "set_input_prediction", "set_input_delay"}) {
        const int at = t_.find(name);
        EXPECT_GE(at, 0) << name;
        EXPECT_LT(at, created) << name;
    }
    // The 6 is the input delay that netplay_model put in the model.
    EXPECT_EQ(t_.calls_named("set_input_delay")[0], "set_input_delay(6)");
}

TEST_F(NetplayHostCreate, AnOnlineHostWithoutTheServerIsARoomByAddress) {
    port(7777);
    t_.connected = 0;
    // A table may leave this function out. A null slot must count as not connected and must not be
    // called.
    t_.slots().is_connected = nullptr;
    m_->lobby_room_name[0] = 0;
    m_->host_ip_text[0] = 0;
    // an empty address is refused by the button; creating still has a fallback
    ASSERT_TRUE(np_host_create(m_.get()));
    // Both empty fields are replaced, the name by "Netplay Lobby" and the address by 127.0.0.1.
    // The port after the colon is left out of the comparison.
    EXPECT_EQ(t_.calls_named("create_lobby")[0].rfind("create_lobby(\"Netplay Lobby\", \"127.0.0.1:", 0), 0u);
    EXPECT_EQ(m_->room_is_lan, 1);
}

TEST_F(NetplayHostCreate, EveryRefusalEndsAsOneLine) {
    HeldPort held(0);
    ASSERT_GE(held.fd, 0);
    const std::string p = std::to_string(held.port);
    const std::string in_use = "Port " + p + " is already in use. Choose a different port for this LAN lobby.";

    // A LAN host keeps its port: a busy one is refused without trying others.
    m_->host_lan = 1;
    // The port held above is typed as it is, and for a LAN host this must end before create_lobby
    // is called.
    port(held.port);
    EXPECT_FALSE(np_host_create(m_.get()));
    EXPECT_EQ(std::string(np_host_create_status()), in_use);
    EXPECT_EQ(t_.count("create_lobby"), 0);

    // create_lobby answering -4 names the port problem of the host's kind.
    const int free_port = unused_port();
    ASSERT_GT(free_port, 0);
    // This port can be bound, so the launcher's own probe passes and the refusal comes from the
    // scripted answer.
    port(free_port);
    const std::string fp = std::to_string(free_port);
    t_.create_lobby_result = -4;
    EXPECT_FALSE(np_host_create(m_.get()));
    EXPECT_EQ(std::string(np_host_create_status()),
              "Port " + fp + " is already in use. Choose a different port for this LAN lobby.");
    m_->host_lan = 0;
    // The text is written again before each try, since an online host replaces it with the port it
    // moved to. The same answer, -4, now names a range of ports because this kind of host tries
    // several.
    port(free_port);
    EXPECT_FALSE(np_host_create(m_.get()));
    EXPECT_EQ(std::string(np_host_create_status()), "No free UDP port near " + fp + ". Try again.");

    // A code without a line of its own ends in the general message.
    t_.create_lobby_result = 7;
    port(free_port);
    EXPECT_FALSE(np_host_create(m_.get()));
    EXPECT_STREQ(np_host_create_status(), "Could not create lobby.");

    // A rejected lobby name stops before anything is asked of the network.
    t_.clear_calls();
    // The rejection has its own field, lobby_name_error, and does not go through
    // np_host_create_status.
    t_.name_rejected = 1;
    EXPECT_FALSE(np_host_create(m_.get()));
    EXPECT_STREQ(m_->lobby_name_error, "That lobby name can't be used. Please rename the lobby.");
    EXPECT_EQ(t_.count("create_lobby"), 0);
    EXPECT_EQ(t_.count("connect"), 0);
}

TEST_F(NetplayHostCreate, AnOnlineHostWhoseNext32PortsAreTakenIsRefused) {
    // All 32 must be ours: a port another test holds for a moment could be
    // free again by the time the dialog probes it.
    std::vector<std::unique_ptr<HeldPort>> held;
    // 65504 to 65535 are exactly the 32 ports the search may try, and the last of them is also the
    // highest port there is.
    for (int p = 65504; p <= 65535; ++p) {
        held.push_back(std::make_unique<HeldPort>(p));
        // Waits up to 2000 times 5 ms, about 10 seconds, for a port that is briefly taken. A
        // failed HeldPort owns no socket, so replacing it cannot get in the way of its successor.
        for (int tries = 0; held.back()->fd < 0 && tries < 2000; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            held.back() = std::make_unique<HeldPort>(p);
        }
        // A port that stays busy says nothing about the launcher, so the test is skipped and not
        // failed.
        if (held.back()->fd < 0) GTEST_SKIP() << "port " << p << " stays taken by another program";
    }
    port(65504);
    EXPECT_FALSE(np_host_create(m_.get()));
    EXPECT_STREQ(np_host_create_status(), "No free UDP port near 65504. Try again.");
    EXPECT_EQ(t_.count("create_lobby"), 0);
}

// ---- the player name ----

class NetplayPlayerName : public testing::Test {
protected:
    void SetUp() override {
        // Points the moderation store at a new temporary directory, because its lists are not part
        // of the model and would carry over from elsewhere.
        vanto_moderation_load(dir_.path().c_str());
        m_ = netplay_model(t_);
        // The name before the change. Whether a room name is a default one is judged against it.
        std::snprintf(m_->settings.netplay_name, sizeof m_->settings.netplay_name, "Ann");
    }
    void name(const char* n) { std::snprintf(m_->player_name, sizeof m_->player_name, "%s", n); }
    karvo_test::TempDir dir_;
    NetplayTestTable t_;
    std::unique_ptr<LauncherModel> m_;
};

TEST_F(NetplayPlayerName, SavingRenamesADefaultRoomAndTellsTheServer) {
    const struct {
        const char* room_before;
        const char* room_after;
    } cases[] = {{"Ann's Lobby", "Bea's Lobby"}, {"", "Bea's Lobby"}, {"Friday night", "Friday night"}};
    for (const auto& c : cases) {
        // Saving turned the stored name into "Bea", so it is put back each round. Otherwise "Ann's
        // Lobby" would no longer match the old name and would be kept.
        std::snprintf(m_->settings.netplay_name, sizeof m_->settings.netplay_name, "Ann");
        std::snprintf(m_->lobby_room_name, sizeof m_->lobby_room_name, "%s", c.room_before);
        name("Bea");
        t_.clear_calls();
        EXPECT_TRUE(np_player_name_save(m_.get())) << c.room_before;
        EXPECT_STREQ(m_->settings.netplay_name, "Bea");
        EXPECT_STREQ(m_->lobby_room_name, c.room_after) << c.room_before;
        // Comparing the whole list also proves that the server is told once and not twice.
        EXPECT_EQ(t_.calls_named("set_display_name"), std::vector<std::string>{"set_display_name(\"Bea\")"});
    }
}

TEST_F(NetplayPlayerName, ARejectedNameKeepsTheDialogOpenAndTheOldName) {
    // The scripted table now rejects names. The error goes next to the field, and neither the
    // settings nor the server may see the new name.
    t_.name_rejected = 1;
    name("Bad");
    EXPECT_FALSE(np_player_name_save(m_.get()));
    EXPECT_STREQ(m_->name_prompt_error, "That name can't be used. Please pick another one.");
    EXPECT_STREQ(m_->settings.netplay_name, "Ann");
    EXPECT_EQ(t_.count("set_display_name"), 0);
}

TEST_F(NetplayPlayerName, ASignedInNameGoesToTheAccount) {
    // State 2 is signed in, so the save goes to the account first. Its refusal, 1, must stop
    // everything after it, and 0 lets the name through to the server.
    t_.signin_state = 2;
    t_.account_name = "Acct";
    name("Bea");
    t_.set_account_name_result = 1;
    EXPECT_FALSE(np_player_name_save(m_.get()));
    EXPECT_STREQ(m_->name_prompt_error, "That name can't be used. Please pick another one.");
    EXPECT_EQ(t_.count("set_display_name"), 0);
    t_.set_account_name_result = 0;
    EXPECT_TRUE(np_player_name_save(m_.get()));
    EXPECT_EQ(t_.calls_named("set_display_name"), std::vector<std::string>{"set_display_name(\"Bea\")"});
    EXPECT_STREQ(m_->settings.netplay_name, "Ann");  // the local name is the guest name
}

// ---- the report ----

TEST(NetplayReport, SendsOneMessageWithTheReasonAndNote) {
    NetplayTestTable t;
    auto m = netplay_model(t);
    std::snprintf(m->report_message_id, sizeof m->report_message_id, "msg-9");
    std::snprintf(m->report_note, sizeof m->report_note, "spam links");
    m->report_reason = 4;
    // Any answer but 0 is tested here as a failure: the dialog gets an error line and the caller
    // is told not to close.
    t.report_result = 1;
    EXPECT_FALSE(np_report_send(m.get()));
    EXPECT_STREQ(m->report_error, "Could not send the report. Are you still connected?");
    t.report_result = 0;
    EXPECT_TRUE(np_report_send(m.get()));
    EXPECT_STREQ(m->netplay_status, "Report sent to the moderation queue.");
    // The refused attempt is in the log too, so the last entry is the one to read. It holds the
    // list of ids, their count 1, the reason's position 4 and the note.
    EXPECT_EQ(t.calls_named("report_messages").back(), "report_messages([\"msg-9\"], 1, 4, \"spam links\")");
    // Without a message id there is nothing to report. The count stays at the two earlier
    // attempts, so the table was not asked.
    m->report_message_id[0] = 0;
    EXPECT_FALSE(np_report_send(m.get()));
    EXPECT_EQ(t.count("report_messages"), 2);
}

// ---- frames ----

class NetplayModalFrames : public testing::Test {
protected:
    // The theme and the scale have to be in place before the first frame, as the dialogs draw with
    // them. The scaling's stderr output is dropped.
    void SetUp() override {
        vanto_moderation_load(dir_.path().c_str());
        np_modals_reset_for_tests();
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1100, 880);
        io.DeltaTime = 1.0f / 60.0f;
        theme_ = launcher_theme_for_system("psx");
        launcher_ui::g_th = &theme_;
        testing::internal::CaptureStderr();
        launcher_ui::apply_scale(theme_, 1.0f, nullptr, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
        m_ = netplay_model(t_);
        m_->netplay_mode = 2;
    }
    void TearDown() override {
        launcher_ui::g_th = nullptr;
        ImGui::DestroyContext(ctx_);
        np_modals_reset_for_tests();
    }
    // One frame of all netplay dialogs; returns the glyphs the open dialogs
    // drew, in drawing order, without spaces (spaces draw nothing).
    std::string frame() {
        // The dialogs get a plain page window to be opened from. Neither header nor footer is
        // drawn, so the tests open dialogs through model flags or the table's state.
        ImGui::NewFrame();
        ImGui::Begin("page");
        draw_netplay_modals(m_.get(), &theme_);
        ImGui::End();
        ImGui::Render();
        std::string text;
        // The list is fixed, so a dialog with a title not named here can be open without showing
        // in the result.
        for (const char* title : {"Player Name", "Host Lobby", "Automatch", "Match found", "Ignored & Blocked",
                                  "Report Message"}) {
            ImGuiWindow* w = ImGui::FindWindowByName(title);
            // The bar closes each dialog's text, so a search cannot match across the end of one
            // and the start of the next.
            if (w && w->Active) text += karvo_test::drawn_glyphs(w->DrawList).text + "|";
        }
        return text;
    }
    static bool shows(const std::string& drawn, const char* text) {
        // Callers can write the words as they read on screen. The spaces are removed here to match
        // the drawn text.
        std::string want = text;
        want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
        return drawn.find(want) != std::string::npos;
    }
    // The glyphs of one dialog as this frame drew them.
    static karvo_test::DrawnGlyphs dialog(const char* title) {
        ImGuiWindow* w = ImGui::FindWindowByName(title);
        return w && w->Active ? karvo_test::drawn_glyphs(w->DrawList) : karvo_test::DrawnGlyphs{};
    }
    // A left click on the first character of `words` in a dialog.
    void click(const char* title, const char* words) {
        const ImVec2 at = dialog(title).where(words);
        // A negative position means that the words were not found. No frame is drawn before the
        // look-up, so the caller must have drawn the dialog already.
        ASSERT_GE(at.x, 0.0f) << words << " not drawn in " << title << ": " << dialog(title).text;
        ImGuiIO& io = ImGui::GetIO();
        // The pointer is moved a frame before the press so that ImGui knows what it is over. The
        // button acts on the release, which needs a frame of its own.
        io.MousePos = at;
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
    }
    bool window_has_colour(const char* window, const float c[4]) {
        ImGuiWindow* w = ImGui::FindWindowByName(window);
        if (!w || !w->Active) return false;
        // Colours are compared in the packed form that vertices carry, so the match is exact. Any
        // vertex of the window counts, text or shape, and the same colour at another opacity does
        // not.
        const ImU32 want = ImGui::ColorConvertFloat4ToU32(ImVec4(c[0], c[1], c[2], c[3]));
        for (const ImDrawVert& v : w->DrawList->VtxBuffer)
            if (v.col == want) return true;
        return false;
    }
    karvo_test::TempDir dir_;
    ImGuiContext* ctx_ = nullptr;
    LauncherTheme theme_{};
    NetplayTestTable t_;
    std::unique_ptr<LauncherModel> m_;
};

TEST_F(NetplayModalFrames, NothingOpensWithoutAFlagOrATable) {
    EXPECT_EQ(frame(), "");
    // The table is taken away and netplay turned off together, and then a flag asks for a dialog
    // that needs both.
    m_->netplay = nullptr;
    m_->netplay_enabled = 0;
    m_->automatch_picker_open = 1;
    frame();
    // With AnyPopupId ImGui ignores the title, so this holds when no popup whatever is open at
    // this level.
    EXPECT_FALSE(ImGui::IsPopupOpen("Automatch", ImGuiPopupFlags_AnyPopupId));
    // the dialogs a flag opens stay harmless without a table
    m_->host_modal_open = m_->name_prompt_open = m_->report_open = m_->moderation_list_open = 1;
    // There is nothing to compare here: the test passes if drawing these dialogs without a table
    // does not crash.
    for (int i = 0; i < 3; ++i) frame();
}

TEST_F(NetplayModalFrames, ATwoPlayerGameOffersNoThirdSeat) {
    m_->host_modal_open = 1;
    // The first frame opens the dialog and the second draws it at its measured size, so the text
    // is taken from the second.
    frame();
    const std::string text = frame();
    EXPECT_TRUE(shows(text, "(this game is 2-player)")) << text;
    EXPECT_EQ(m_->room_seats, 2);
    m_->host_modal_open = 0;
    frame();
    // An empty string means that none of the listed dialogs is being drawn any more.
    EXPECT_EQ(frame(), "");
}

TEST_F(NetplayModalFrames, TheAutoDeclineCountdownTurnsToTheWarningColourAtFive) {
    // If the theme used the same colour for warnings and for text, the colour checks below would
    // prove nothing.
    ASSERT_NE(ImGui::ColorConvertFloat4ToU32(ImVec4(theme_.warn[0], theme_.warn[1], theme_.warn[2], theme_.warn[3])),
              ImGui::ColorConvertFloat4ToU32(ImVec4(theme_.text[0], theme_.text[1], theme_.text[2], theme_.text[3])));
    VantoLauncherCAutomatchMatch match{};
    std::snprintf(match.opponent, sizeof match.opponent, "Rival");
    // -1 is an unmeasured latency, which the dialog must put into words and not show as a number.
    match.latency_ms = -1;
    match.seconds_left = 6;
    t_.automatch_match = match;
    // State 2 is a match that has been found. The dialog opens from the table's state, with no
    // flag set in the model.
    t_.automatch_state = 2;
    frame();
    std::string text = frame();
    EXPECT_TRUE(shows(text, "Auto-declines in 6s")) << text;
    EXPECT_TRUE(shows(text, "Estimated latency: unknown"));
    EXPECT_FALSE(window_has_colour("Match found", theme_.warn));
    match.seconds_left = 5;
    // The table holds its own copy of the match, so changing the local one has no effect until it
    // is assigned again.
    t_.automatch_match = match;
    text = frame();
    EXPECT_TRUE(shows(text, "Auto-declines in 5s"));
    EXPECT_TRUE(window_has_colour("Match found", theme_.warn));
    EXPECT_TRUE(m_->automatch_found_opened);
    // The match is gone on the table's side, and the dialog has to close and clear its opened flag
    // without a click.
    t_.automatch_state = 0;
    frame();
    frame();
    EXPECT_FALSE(m_->automatch_found_opened);
    EXPECT_FALSE(ImGui::IsPopupOpen("Match found", ImGuiPopupFlags_AnyPopupId));
}

TEST_F(NetplayModalFrames, AStoredReasonOfNineShowsAsHarassment) {
    std::snprintf(m_->report_message_id, sizeof m_->report_message_id, "msg-1");
    std::snprintf(m_->report_name, sizeof m_->report_name, "Troll");
    m_->report_reason = 9;
    m_->report_open = 1;
    frame();
    const std::string text = frame();
    EXPECT_TRUE(shows(text, "Harassment")) << text;
    // The stored number itself is corrected, so what is sent later agrees with what the dialog
    // shows.
    EXPECT_EQ(m_->report_reason, 0);
}

TEST_F(NetplayModalFrames, AutomatchPickerListsQueuesOrSaysThereAreNone) {
    m_->automatch_picker_open = 1;
    frame();
    // The temporary state here is a table without queues, where the dialog must say so and not
    // show an empty list.
    EXPECT_TRUE(shows(frame(), "This server has no automatch queues."));
    // The label stays empty because of the zeroed struct, and that is the case under test.
    VantoLauncherCAutomatchQueue q{};
    std::snprintf(q.id, sizeof q.id, "ranked");
    std::snprintf(q.description, sizeof q.description, "Best of three");
    q.release = "1.2";
    t_.automatch_queues.push_back(q);
    const std::string text = frame();
    EXPECT_TRUE(shows(text, "ranked")) << text;  // the id stands in for an empty label
    EXPECT_TRUE(shows(text, "Release 1.2")) << text;
}

TEST_F(NetplayModalFrames, TheModerationListShowsLabelsAndStates) {
    m_->moderation_list_open = 1;
    frame();
    // Holds because SetUp loaded the lists from an empty temporary directory.
    EXPECT_TRUE(shows(frame(), "Nobody is ignored or blocked."));
    vanto_moderation_set("a1", "Ann", 1);
    // Level 2 is a block, and the empty name must be replaced by "(unknown)" so that the row can
    // still be recognised and removed.
    vanto_moderation_set("b1", "", 2);
    const std::string text = frame();
    for (const char* want : {"Ann", "Ignored", "(unknown)", "Blocked", "Remove"})
        EXPECT_TRUE(shows(text, want)) << want << "\n" << text;
}

TEST_F(NetplayModalFrames, CancellingWithoutANameLeavesTheNetplayPages) {
    m_->view = 8;
    // No name is stored in this fixture, so cancelling leaves the player without one, and the
    // netplay pages cannot be kept.
    m_->name_prompt_open = m_->name_prompt_shown = 1;
    frame();
    frame();
    click("Player Name", "Save");  // disabled while the field is empty
    EXPECT_TRUE(m_->name_prompt_open);
    click("Player Name", "Cancel");
    EXPECT_FALSE(m_->name_prompt_open || m_->name_prompt_shown);
    // View 0 is outside the netplay pages.
    EXPECT_EQ(m_->view, 0);

    // with a name to fall back on the field gets it back and the page stays
    m_->view = 8;
    // From here a stored name exists, so Cancel must drop the half-typed text and go back to it.
    std::snprintf(m_->settings.netplay_name, sizeof m_->settings.netplay_name, "Ann");
    std::snprintf(m_->player_name, sizeof m_->player_name, "half-typed");
    m_->name_prompt_open = 1;
    frame();
    frame();
    click("Player Name", "Cancel");
    EXPECT_STREQ(m_->player_name, "Ann");
    EXPECT_FALSE(m_->name_prompt_open);
    EXPECT_EQ(m_->view, 8);
}

TEST_F(NetplayModalFrames, CreateLobbyRunsOnlyForAUsablePort) {
    // Probes the loopback address, the one unused_port() tests its port on.
    launcher_udp_set_probe_address(kLoopback);
    std::snprintf(m_->host_ip_text, sizeof m_->host_ip_text, "10.0.0.5");
    std::snprintf(m_->lobby_room_name, sizeof m_->lobby_room_name, "Room");
    m_->host_modal_open = 1;
    for (const char* bad : {"0", "65536", "7a77"}) {
        std::snprintf(m_->netplay_port_text, sizeof m_->netplay_port_text, "%s", bad);
        frame();
        // click() looks at what is already drawn, so the dialog needs its frames before each
        // press.
        frame();
        click("Host Lobby", "Create Lobby");
        EXPECT_EQ(t_.count("create_lobby"), 0) << bad;
        // The disabled button must leave the dialog open, and the next bad port is typed into the
        // same one.
        EXPECT_TRUE(m_->host_modal_open) << bad;
    }
    // an online host moves on from a port that became busy, so any free one does
    std::snprintf(m_->netplay_port_text, sizeof m_->netplay_port_text, "%d", unused_port());
    frame();
    click("Host Lobby", "Create Lobby");
    // Put back ahead of the ASSERT, which would leave the test at once. This fixture's TearDown
    // does not reset the probe address.
    launcher_udp_set_probe_address(0);
    ASSERT_EQ(t_.count("create_lobby"), 1);
    EXPECT_FALSE(m_->host_modal_open);
    // The flag is down after the click, and one more frame shows that the window is gone with it.
    frame();
    EXPECT_EQ(dialog("Host Lobby").text, "");
}

}  // namespace
