// The netplay room pieces: error intake, room address, chat rules and
// frames, the blocked-list push and the lobby's missing files, driven by the
// scripted netplay table.
#include "launcher/screens/netplay_room.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/emoji_text.h"
#include "launcher/screens/toolkit.h"
#include "launcher/ui/vanto_moderation.h"
#include "support/imgui_glyphs.h"
#include "support/netplay_test_table.h"
#include "support/test_files.h"
#include "support/test_paths.h"

using karvo_test::NetplayTestTable;

namespace {

// The model keeps the raw pointer that t.table() returns, so the table must outlive the model. The
// tests get this by declaring the table first, which makes it the later of the two to be
// destroyed.
std::unique_ptr<LauncherModel> netplay_model(NetplayTestTable& t) {
    auto m = std::make_unique<LauncherModel>();
    m->netplay_enabled = 1;
    m->netplay = t.table();
    return m;
}

// ---- error intake ----

TEST(NetplayErrorIntake, EveryCodeLandsWhereItBelongs) {
    // Expected for the table's default relay variant. The next test sets relay_error_variant to 1
    // and expects another sentence for the same code.
    const std::string relay_lan =
        "Couldn't start through the host. A guest can't reach your port, or no public endpoint was found. "
        "Check port forwarding/UPnP and remove any spectators.";
    // One row per code: target picks which of the three branches below checks the model, and text
    // is the exact string that branch expects.
    struct Case {
        const char* code;
        NpErrorTarget target;
        std::string text;
    };
    const Case cases[] = {
        {"name_rejected", kNpErrorNamePrompt, "That name can't be used. Please pick another one."},
        {"lobby_name_rejected", kNpErrorLobbyName, "That lobby name can't be used. Please rename the lobby."},
        {"password_invalid", kNpErrorStatus,
         "That password can't be used. Use a shorter one without control characters."},
        {"need_players", kNpErrorStatus, "Need two players before starting."},
        {"missing_endpoints", kNpErrorStatus,
         "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
        {"relay_unavailable", kNpErrorStatus, relay_lan},
        {"host_slot_fixed", kNpErrorStatus, "Host stays in seat 1. Rearrange guests among the other seats."},
        {"not_host", kNpErrorStatus, "Only the host can start the match."},
        {"not_all_ready", kNpErrorStatus,
         "Lobby server is outdated (ready gate). Retry Play, or redeploy vanto-net-server main."},
        {"connect_timeout_ice", kNpErrorStatus,
         "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
        {"connect_timeout_lan", kNpErrorStatus,
         "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
        {"peer_disconnected", kNpErrorStatus, "The other player stopped responding. Rejoin to retry."},
        {"transport_unavailable", kNpErrorStatus,
         "Online transport could not start. This build must include ICE/NAT traversal."},
        {"netplay_start_failed", kNpErrorStatus, "Netplay could not start. Check the log and retry."},
        {"disc_mismatch", kNpErrorStatus,
         "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
        {"version_mismatch", kNpErrorStatus, "Game version does not match the lobby."},
        {"game_mismatch", kNpErrorStatus, "This lobby is for a different game."},
        {"peer_needs_mods", kNpErrorStatus,
         "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
        {"peer_not_ready", kNpErrorStatus, "Cannot start yet: a player has not selected their copy of the game."},
        {"local_not_ready", kNpErrorStatus, "Cannot start yet: select your copy of the game first."},
        {"peer_needs_files", kNpErrorStatus,
         "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
        {"need_mods", kNpErrorStatus,
         "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
        {"mod_offer_too_large", kNpErrorStatus,
         "Too many mods installed to announce to the lobby. Remove some and try again."},
        {"cooldown", kNpErrorStatus, "Matchmaking: Cooldown For Declining"},
        {"Need_Players", kNpErrorStatus, "Lobby error: Need_Players"},  // exact match only
    };
    // A fresh table and model for each code keep call counts at zero and stop a prompt or modal
    // opened by one code from showing up in the next case.
    for (const Case& c : cases) {
        NetplayTestTable t;
        auto m = netplay_model(t);
        // A stored name is needed to tell the cases apart: name_rejected must empty it, while the
        // codes that go to the status line must leave "Alice" in place.
        std::snprintf(m->settings.netplay_name, sizeof m->settings.netplay_name, "Alice");
        t.errors.push_back(c.code);
        np_ingest_last_error(m.get(), t.table());
        EXPECT_EQ(t.count("clear_last_error"), 1) << c.code;
        // The comparison yields 0 or 1, which is also the expected call count: the matchmaking
        // status is asked for once on "cooldown" and not at all on other codes. The relay variant
        // check below works the same way.
        EXPECT_EQ(t.count("matchmaking_status"), std::string(c.code) == "cooldown") << c.code;
        EXPECT_EQ(t.count("relay_error_variant"), std::string(c.code) == "relay_unavailable") << c.code;
        EXPECT_TRUE(t.errors.empty()) << c.code;
        switch (c.target) {
            // A rejected name is reported inside the reopened name prompt, so the status line has
            // to stay empty; otherwise the user would see the same error twice.
            case kNpErrorNamePrompt:
                EXPECT_EQ(std::string(m->name_prompt_error), c.text);
                EXPECT_STREQ(m->settings.netplay_name, "");
                EXPECT_TRUE(m->name_prompt_open && m->name_prompt_shown);
                EXPECT_STREQ(m->netplay_status, "");
                break;
            case kNpErrorLobbyName:
                EXPECT_EQ(std::string(m->lobby_name_error), c.text);
                EXPECT_TRUE(m->host_modal_open);
                EXPECT_STREQ(m->netplay_status, "");
                break;
            case kNpErrorStatus:
                EXPECT_EQ(std::string(m->netplay_status), c.text) << c.code;
                EXPECT_STREQ(m->settings.netplay_name, "Alice") << c.code;
                EXPECT_FALSE(m->name_prompt_open || m->host_modal_open) << c.code;
                break;
        }
    }
}

TEST(NetplayErrorIntake, RelayVariantCooldownTextAndPeerCodesAreRead) {
    NetplayTestTable t;
    auto m = netplay_model(t);
    t.relay_error_variant = 1;
    t.errors.push_back("relay_unavailable");
    np_ingest_last_error(m.get(), t.table());
    // rfind with start position 0 can match nowhere but at the front, so a result of 0 means
    // "starts with". The rest of the sentence is left open.
    EXPECT_EQ(std::string(m->netplay_status).rfind("Couldn't start through the host. A guest has no connection", 0),
              0u);

    // The text after "Matchmaking: " comes from the table's status slot, not from the error code,
    // so changing the status changes the message for the same "cooldown" code.
    t.matchmaking_status = "Back in 30s";
    t.errors.push_back("cooldown");
    np_ingest_last_error(m.get(), t.table());
    EXPECT_STREQ(m->netplay_status, "Matchmaking: Back in 30s");

    // A code from the server is text to show, never a format or a line break.
    t.errors.push_back("odd\n%s%n\x1b");
    // The newline and the escape byte are dropped rather than replaced by blanks, while the
    // percent signs stay as plain characters: the nine bytes pushed above come out as the seven of
    // "odd%s%n".
    np_ingest_last_error(m.get(), t.table());
    EXPECT_STREQ(m->netplay_status, "Lobby error: odd%s%n");
}

TEST(NetplayErrorIntake, NoCodeOrNoSlotChangesNothing) {
    NetplayTestTable t;
    auto m = netplay_model(t);
    std::snprintf(m->netplay_status, sizeof m->netplay_status, "kept");
    np_ingest_last_error(m.get(), t.table());
    // An empty code counts as no error, just like an empty queue: nothing is shown and
    // clear_last_error is not called for it.
    t.errors.push_back("");
    np_ingest_last_error(m.get(), t.table());
    EXPECT_EQ(t.count("clear_last_error"), 0);
    EXPECT_STREQ(m->netplay_status, "kept");
    t.slots().last_error = nullptr;
    // assign replaces whatever the queue still holds, so a real code is pending when the slot is
    // missing. The status must stay "kept" because the code cannot be read, not because there is
    // none.
    t.errors.assign(1, "not_host");
    np_ingest_last_error(m.get(), t.table());
    np_ingest_last_error(m.get(), nullptr);
    EXPECT_STREQ(m->netplay_status, "kept");
}

// ---- rules ----

TEST(NetplayRoomRules, JoinCodeSplitsAtTheLastColon) {
    // Two edge cases differ: a code without a colon gets the default port 7777, but "host:" has a
    // colon with nothing after it and yields an empty port, not the default. A null code acts like
    // an empty one.
    const struct {
        const char* code;
        const char* address;
        const char* port;
    } cases[] = {
        {"192.168.1.4:7000", "192.168.1.4", "7000"}, {"192.168.1.4", "192.168.1.4", "7777"},
        {"", "", "7777"},                           {nullptr, "", "7777"},
        {"a:b:9", "a:b", "9"},                      {"host:", "host", ""},
    };
    for (const auto& c : cases) {
        const NpRoomAddress a = np_split_join_code(c.code);
        EXPECT_EQ(a.address, c.address) << (c.code ? c.code : "null");
        EXPECT_EQ(a.port, c.port) << (c.code ? c.code : "null");
    }
}

TEST(NetplayRoomRules, ChatTextIsTrimmedAndBlankTextIsNotSent) {
    const struct {
        const char* in;
        const char* want;  // null: nothing to send
    } cases[] = {{"  hi there \t", "hi there"}, {"hi", "hi"}, {"   ", nullptr}, {"", nullptr}, {"\t\n", nullptr}};
    for (const auto& c : cases) {
        // np_chat_trim needs a writable buffer, so the literal is copied first. The result is
        // compared as a pointer for blank input, because null, not an empty string, is the signal
        // that nothing should be sent.
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s", c.in);
        const char* got = np_chat_trim(buf);
        if (c.want)
            EXPECT_STREQ(got, c.want) << c.in;
        else
            EXPECT_EQ(got, nullptr) << c.in;
    }
}

// Doubled, leading and trailing commas produce no entry: "a,,b," gives two ids, and "," gives an
// empty list rather than a list holding one empty string.
TEST(NetplayRoomRules, FeatureIdsNeverYieldAnEmptyId) {
    const struct {
        const char* in;
        std::vector<std::string> want;
    } cases[] = {{"a,b", {"a", "b"}}, {"a,,b,", {"a", "b"}}, {",", {}}, {"", {}}, {nullptr, {}}, {"one", {"one"}}};
    for (const auto& c : cases) EXPECT_EQ(np_split_feature_ids(c.in), c.want) << (c.in ? c.in : "null");
}

// ---- moderation-backed pieces ----

class NetplayModeration : public testing::Test {
protected:
    // The moderation list and the record of what was last pushed live outside the model, so they
    // would leak from one test to the next. Loading from a new temporary directory and resetting
    // the push record gives each test the same start.
    void SetUp() override {
        vanto_moderation_load(dir_.path().c_str());
        np_push_blocks_reset_for_tests();
    }
    void TearDown() override { np_push_blocks_reset_for_tests(); }
    karvo_test::TempDir dir_;
};

TEST_F(NetplayModeration, BlockedListIsPushedOncePerConnectionAndOnChange) {
    NetplayTestTable t;
    auto m = netplay_model(t);
    // The levels used in these tests are 2 for blocked, 1 for ignored and 0 to lift either one.
    vanto_moderation_set("b1", "Bee", 2);
    np_push_blocks(m.get());  // not connected yet
    EXPECT_EQ(t.count("set_blocked_list"), 0);
    t.connected = 1;
    // Three calls stand for three frames on one connection. The first pushes and the other two
    // find the list unchanged.
    for (int i = 0; i < 3; ++i) np_push_blocks(m.get());
    EXPECT_EQ(t.calls_named("set_blocked_list"), std::vector<std::string>{"set_blocked_list(\"b1\")"});
    vanto_moderation_set("i1", "Eye", 1);  // ignoring is not the matchmaker's business
    np_push_blocks(m.get());
    EXPECT_EQ(t.count("set_blocked_list"), 1);
    // A change sends the complete list again, ids joined by semicolons, and not just the added id:
    // the second push is "b1;b2".
    vanto_moderation_set("b2", "Bee Two", 2);
    np_push_blocks(m.get());
    np_push_blocks(m.get());
    EXPECT_EQ(t.count("set_blocked_list"), 2);
    EXPECT_EQ(t.calls_named("set_blocked_list").back(), "set_blocked_list(\"b1;b2\")");
    t.connected = 0;
    // This call sends nothing, but it lets np_push_blocks see the connection drop. That is what
    // makes the next connected call push the unchanged list again and raises the count from 2 to
    // 3.
    np_push_blocks(m.get());
    t.connected = 1;
    np_push_blocks(m.get());
    np_push_blocks(m.get());
    EXPECT_EQ(t.count("set_blocked_list"), 3);  // again after the reconnection, same list
    EXPECT_EQ(t.calls_named("set_blocked_list").back(), "set_blocked_list(\"b1;b2\")");
}

TEST_F(NetplayModeration, WithoutNetplayOrTheSlotsNothingIsPushed) {
    NetplayTestTable t;
    auto m = netplay_model(t);
    t.connected = 1;
    m->netplay_enabled = 0;
    np_push_blocks(m.get());
    m->netplay_enabled = 1;
    // With netplay enabled again, the missing is_connected slot is now the sole obstacle: a
    // connection that cannot be queried is treated as no connection.
    t.slots().is_connected = nullptr;
    np_push_blocks(m.get());
    EXPECT_EQ(t.count("set_blocked_list"), 0);
    m->netplay = nullptr;
    // Nothing is checked after this call; the test passes if it returns with no table to read
    // from.
    np_push_blocks(m.get());
}

TEST_F(NetplayModeration, AFullBlockedListIsPushedWhole) {
    NetplayTestTable t;
    auto m = netplay_model(t);
    t.connected = 1;
    std::string want, file = "[blocked]\n";
    for (int i = 0; i < VANTO_MODERATION_MAX_ENTRIES; ++i) {
        char id[40];
        // Zero-padding to 39 digits fills the 40-byte buffer exactly, terminator included, and
        // makes every id unique and equally long, so the list reaches its greatest length for ids
        // of this size.
        std::snprintf(id, sizeof id, "%039d", i);
        file += std::string(id) + " = x\n";
        // Builds the expected argument alongside the file, in file order, with a separator before
        // every id but the first.
        want += (i ? ";" : "") + std::string(id);
    }
    karvo_test::spit(dir_.path() / "moderation.ini", file);
    // SetUp has already loaded the directory while it was empty, so the list must be loaded again
    // to pick up the file just written. The count check then proves that no entry was dropped on
    // the way in.
    vanto_moderation_load(dir_.path().c_str());
    ASSERT_EQ(vanto_moderation_count(), VANTO_MODERATION_MAX_ENTRIES);
    // N ids of 39 digits with N - 1 separators take 40N - 1 characters, so this bound holds from
    // 263 entries on (10519). If the entry limit were lowered below that, the test would stop here
    // instead of passing on a list too short to matter.
    ASSERT_GT(want.size(), 10496u);
    np_push_blocks(m.get());
    ASSERT_EQ(t.count("set_blocked_list"), 1);
    EXPECT_EQ(t.calls_named("set_blocked_list")[0], "set_blocked_list(\"" + want + "\")");
}

// ---- missing lobby files ----

struct FakeProvider {
    // One file that a mod feature asks for. The flat vector of these stands in for the provider's
    // per-feature lists, which the two callbacks below filter out by package and feature.
    struct Res {
        std::string package, feature, label;
        uint32_t required, path_ok;
    };
    std::vector<Res> resources;
    std::vector<std::string> asked;  // "package/feature"

    // The callbacks are lambdas without captures, as plain C function pointers require, and reach
    // the fake through ctx. The FakeProvider must therefore stay alive and must not move while the
    // returned table is in use. Slots not set here stay null.
    VantoLauncherCModProvider table() {
        VantoLauncherCModProvider p{};
        p.ctx = this;
        p.feature_resource_count = [](void* c, const char* pkg, const char* feat) -> int32_t {
            auto* f = static_cast<FakeProvider*>(c);
            // Logging the count query is enough to show which features were looked at, including
            // those that turn out to have no resources.
            f->asked.push_back(std::string(pkg) + "/" + feat);
            int32_t n = 0;
            for (const Res& r : f->resources) n += r.package == pkg && r.feature == feat;
            return n;
        };
        p.feature_resource_get = [](void* c, const char* pkg, const char* feat, int32_t index,
                                    VantoLauncherCModResource* out) -> int32_t {
            auto* f = static_cast<FakeProvider*>(c);
            int32_t k = 0;
            for (const Res& r : f->resources) {
                if (r.package != pkg || r.feature != feat) continue;
                // index counts matches within one feature, not positions in the vector. For
                // pkgA/f2 and index 1, "Other game ROM" is match 0 and is passed over, and "Chosen
                // already" is match 1 and is returned. An index past the last match falls through
                // to 0.
                if (k++ != index) continue;
                std::snprintf(out->label, sizeof out->label, "%s", r.label.c_str());
                out->required = r.required;
                out->path_ok = r.path_ok;
                return 1;
            }
            return 0;
        };
        return p;
    }
};

// features is the raw comma-separated text as a lobby would carry it, so stray commas can be
// passed in on purpose.
VantoLauncherCLobbyMod lobby_mod(const char* id, const char* name, int32_t enabled, const char* features) {
    VantoLauncherCLobbyMod mod{};
    std::snprintf(mod.package_id, sizeof mod.package_id, "%s", id);
    std::snprintf(mod.package_name, sizeof mod.package_name, "%s", name);
    mod.enabled = enabled;
    std::snprintf(mod.feature_ids, sizeof mod.feature_ids, "%s", features);
    return mod;
}

TEST(NetplayMissingFiles, RequiredUnchosenFilesOncePerLabelInDiscoveryOrder) {
    NetplayTestTable t;
    auto m = netplay_model(t);
    FakeProvider fake;
    // Each row but two is left out for a different reason: not required, label already listed,
    // path already chosen, or mod switched off. What remains is the first "Other game ROM" and
    // "Second game BIOS".
    fake.resources = {
        {"pkgA", "f1", "Other game ROM", 1, 0}, {"pkgA", "f1", "Optional art", 0, 0},
        {"pkgA", "f2", "Other game ROM", 1, 0},  // same label: one file
        {"pkgA", "f2", "Chosen already", 1, 1},  {"pkgB", "g", "Skipped: mod off", 1, 0},
        {"pkgC", "h", "Second game BIOS", 1, 0},
    };
    const VantoLauncherCModProvider provider = fake.table();
    m->mod_provider = &provider;
    // The lobby order A, B, D, C decides the result order, so pkgC comes second. The line break in
    // "Pack A\n" must be gone from the result.
    t.lobby_mods = {lobby_mod("pkgA", "Pack A\n", 1, "f1,,f2,"), lobby_mod("pkgB", "Pack B", 0, "g"),
                    lobby_mod("pkgD", "No features", 1, ""), lobby_mod("pkgC", "Pack C", 1, "h")};
    const std::vector<LobbyMissingFile> files = lobby_local_missing_files(m.get(), t.table());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].package_id, "pkgA");
    EXPECT_EQ(files[0].feature_id, "f1");
    EXPECT_EQ(files[0].package_name, "Pack A");
    EXPECT_STREQ(files[0].resource.label, "Other game ROM");
    EXPECT_EQ(files[1].package_id, "pkgC");
    EXPECT_STREQ(files[1].resource.label, "Second game BIOS");
    // The exact query log shows that the disabled pkgB is never asked about, that pkgD without
    // features causes no query, and that the stray commas of "f1,,f2," do not turn into a query
    // with an empty feature id.
    EXPECT_EQ(fake.asked, (std::vector<std::string>{"pkgA/f1", "pkgA/f2", "pkgC/h"}));

    t.slots().lobby_mod_get = nullptr;
    EXPECT_TRUE(lobby_local_missing_files(m.get(), t.table()).empty());
    m->mod_provider = nullptr;
    EXPECT_TRUE(lobby_local_missing_files(m.get(), t.table()).empty());
}

// ---- frames ----

NpChatMessage chat(const char* name, const char* account, const char* text, uint32_t serial, int32_t own = 0,
                   int32_t system = 0) {
    NpChatMessage msg{};
    std::snprintf(msg.name, sizeof msg.name, "%s", name);
    std::snprintf(msg.account_id, sizeof msg.account_id, "%s", account);
    // The id is derived from the serial, for example "m7" for 7, so it is never empty and differs
    // between lines with different serials.
    std::snprintf(msg.message_id, sizeof msg.message_id, "m%u", serial);
    std::snprintf(msg.text, sizeof msg.text, "%s", text);
    msg.serial = serial;
    msg.own = own;
    msg.system = system;
    return msg;
}

// Runs the real panels in an ImGui context with no window or renderer behind it. The text field,
// last serial and refocus flag are members because the panel is handed the same storage on every
// frame and keeps its state there.
class NetplayRoomFrames : public NetplayModeration {
protected:
    void SetUp() override {
        NetplayModeration::SetUp();
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without a file name ImGui neither restores window layouts from an earlier run nor writes
        // one to disk.
        io.IniFilename = nullptr;
        // There is no platform backend to fill these in, and NewFrame needs a valid display size
        // and a positive time step.
        io.DisplaySize = ImVec2(800, 600);
        io.DeltaTime = 1.0f / 60.0f;
        theme_ = launcher_theme_for_system("psx");
        // The global points into this fixture, so TearDown has to clear it before theme_ is
        // destroyed.
        launcher_ui::g_th = &theme_;
        // Anything apply_scale prints to stderr is captured and dropped, which keeps it out of the
        // test output.
        testing::internal::CaptureStderr();
        launcher_ui::apply_scale(theme_, 1.0f, nullptr, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
        m_ = netplay_model(t_);
        m_->netplay_mode = 2;
    }
    void TearDown() override {
        launcher_ui::g_th = nullptr;
        ImGui::DestroyContext(ctx_);
        NetplayModeration::TearDown();
    }
    ChatPanelIo io() {
        // Read from the table on every frame, so a slot changed in the middle of a test takes
        // effect on the next one.
        const VantoLauncherCNetplayCallbacks* np = t_.table();
        return ChatPanelIo{np->user, np->server_chat_send, np->server_chat_count, np->server_chat_get};
    }
    // One frame of the chat panel in a 400 by 300 window; returns the Send
    // button's centre.
    ImVec2 chat_frame() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("chat", nullptr, ImGuiWindowFlags_NoDecoration);
        draw_chat_panel(m_.get(), &theme_, io(), "server_chat", "CHAT", "No messages yet.", "Say hello",
                        "Message not sent.", edit_, sizeof edit_, &serial_, &refocus_);
        // The item rectangle belongs to the last widget submitted, so this relies on
        // draw_chat_panel ending with the Send button. A widget added after it would move the
        // clicks elsewhere.
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        const ImVec2 send((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
        ImGui::End();
        ImGui::Render();
        return send;
    }
    ImGuiWindow* log_window() {
        // ImGui builds a child window's full name from its parent and an id, so the log is found
        // by the part that is known. Before the first frame there is no such window and the result
        // is null.
        for (ImGuiWindow* w : ctx_->Windows)
            if (std::strstr(w->Name, "##chat_log")) return w;
        return nullptr;
    }
    void click(ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        // ImGui samples the mouse in NewFrame and a button fires on release, so hovering, pressing
        // and releasing need a frame each. Setting and clearing the button between two frames
        // would go unnoticed.
        io.MousePos = at;
        chat_frame();
        io.MouseDown[0] = true;
        chat_frame();
        io.MouseDown[0] = false;
        chat_frame();
    }
    ImGuiContext* ctx_ = nullptr;
    LauncherTheme theme_{};
    NetplayTestTable t_;
    // Declared after t_, so the model is destroyed before the table it points to.
    std::unique_ptr<LauncherModel> m_;
    char edit_[256] = {};
    uint32_t serial_ = 0;
    bool refocus_ = false;
};

TEST_F(NetplayRoomFrames, AnIgnoredPlayersLinesAreHiddenButOwnLinesStay) {
    t_.add_server_chat(chat("Troll", "acc-troll", "first", 1));
    t_.add_server_chat(chat("Me", "acc-troll", "own line, same account", 2, 1));
    t_.add_server_chat(chat("", "", "Server restarts soon", 3, 0, 1));
    chat_frame();
    // ImGui works out a window's content size at the start of a frame from what the previous frame
    // drew, so two frames are needed before the height reflects the current lines.
    chat_frame();
    const float all = log_window()->ContentSize.y;
    vanto_moderation_set("acc-troll", "Troll", 1);
    chat_frame();
    chat_frame();
    const float line = ImGui::GetTextLineHeightWithSpacing();
    // Exactly one line disappears. The own line shares the ignored account id, so hiding by
    // account alone would remove two.
    EXPECT_NEAR(log_window()->ContentSize.y, all - line, 1.0f);
    vanto_moderation_set("acc-troll", "Troll", 0);
    // With the first line erased, only the own and the system line are left. The height must again
    // be one line below the full log; a hidden own line would make it two.
    t_.server_chat.erase(t_.server_chat.begin(), t_.server_chat.begin() + 1);
    vanto_moderation_set("acc-troll", "Troll", 1);
    chat_frame();
    chat_frame();
    EXPECT_NEAR(log_window()->ContentSize.y, all - line, 1.0f);  // the own line still shows
}

TEST_F(NetplayRoomFrames, ANewLineScrollsToTheBottomOnce) {
    // Forty lines are more than the 300-pixel window can hold, so there is something to scroll;
    // the ScrollMax check below confirms it.
    for (uint32_t i = 1; i <= 40; ++i) t_.add_server_chat(chat("Bob", "acc-bob", "hello", i));
    chat_frame();
    chat_frame();
    EXPECT_EQ(serial_, 40u);
    ImGuiWindow* log = log_window();
    ASSERT_NE(log, nullptr);
    ASSERT_GT(log->ScrollMax.y, 0.0f);
    EXPECT_FLOAT_EQ(log->Scroll.y, log->ScrollMax.y);
    log->Scroll.y = 0.0f;  // the user scrolled up to read
    chat_frame();
    chat_frame();
    EXPECT_FLOAT_EQ(log_window()->Scroll.y, 0.0f);
    // Serial 41 is above the last one the panel recorded, and that is what sends the log back to
    // the bottom. The frames before it had no new serial and left the scroll position alone.
    t_.add_server_chat(chat("Bob", "acc-bob", "new", 41));
    chat_frame();
    chat_frame();
    EXPECT_EQ(serial_, 41u);
    EXPECT_FLOAT_EQ(log_window()->Scroll.y, log_window()->ScrollMax.y);
}

TEST_F(NetplayRoomFrames, SendTrimsRefusesBlanksAndKeepsRefusedText) {
    const ImVec2 send = chat_frame();
    std::snprintf(edit_, sizeof edit_, "   ");
    click(send);
    EXPECT_EQ(t_.count("server_chat_send"), 0);
    EXPECT_EQ(std::string(edit_).find_first_not_of(' '), std::string::npos);  // stays in the field

    std::snprintf(edit_, sizeof edit_, "  hi all  ");
    // A nonzero result means the message was refused, so the panel keeps the text and sets the
    // status line; 0 means accepted and empties the field.
    t_.server_chat_send_result = 1;
    click(send);
    EXPECT_EQ(t_.calls_named("server_chat_send"), std::vector<std::string>{"server_chat_send(\"hi all\")"});
    EXPECT_STREQ(edit_, "  hi all");  // trailing blanks cut in place, the text kept
    EXPECT_STREQ(m_->netplay_status, "Message not sent.");

    t_.server_chat_send_result = 0;
    // No retyping is needed: the text kept after the refusal is sent by the second click.
    click(send);
    EXPECT_EQ(t_.count("server_chat_send"), 2);
    EXPECT_STREQ(edit_, "");
}

TEST_F(NetplayRoomFrames, PeerTextNeverBreaksTheFrame) {
    NpChatMessage evil{};
    // Filling the struct also overwrites its numbers, so own, system and serial are set again
    // below. The serial would otherwise be 0x41414141 and hide the 8 that the test waits for.
    std::memset(&evil, 'A', sizeof evil);  // no terminator anywhere
    evil.own = 0;
    evil.system = 0;
    evil.serial = 7;
    t_.add_server_chat(evil);
    // Format specifiers in both name and text, line breaks, a terminal escape sequence and a
    // private-use character. The final serial of 8 shows that the panel got through this line as
    // well as the unterminated one.
    t_.add_server_chat(chat("%s%s%n", "acc", "%n%n\n\x1b[2J\xEE\x80\x80", 8));
    chat_frame();
    chat_frame();
    EXPECT_EQ(serial_, 8u);
}

TEST_F(NetplayRoomFrames, RoomPanelFetchesThePublicAddressOnceAndRereadsTheRelay) {
    auto room_frame = [&] {
        ImGui::NewFrame();
        ImGui::Begin("room");
        draw_lobby_room_panel(m_.get(), &theme_, t_.table());
        ImGui::End();
        ImGui::Render();
    };
    m_->room_is_lan = 1;
    std::snprintf(m_->join_code, sizeof m_->join_code, "192.168.1.4");
    // An empty answer is shown as "Unavailable" but still counts as fetched, so the second frame
    // does not ask again.
    t_.public_address = std::string("");
    room_frame();
    room_frame();
    EXPECT_EQ(t_.count("public_address"), 1);
    EXPECT_STREQ(m_->public_ip, "Unavailable");
    // Clearing the flag is what allows another fetch; a changed address in the table would not be
    // noticed without it.
    m_->public_ip_fetched = 0;
    t_.public_address = std::string("203.0.113.9\n");
    room_frame();
    EXPECT_STREQ(m_->public_ip, "203.0.113.9");
    m_->public_ip_fetched = 0;
    // With netplay disabled the panel falls back to "Unavailable" without calling the table, so
    // the count stays at 2.
    m_->netplay_enabled = 0;
    room_frame();
    EXPECT_STREQ(m_->public_ip, "Unavailable");
    EXPECT_EQ(t_.count("public_address"), 2);

    m_->netplay_enabled = 1;
    m_->room_is_lan = 0;
    t_.relay_info = std::string("relay eu-1");
    room_frame();
    EXPECT_STREQ(m_->relay_text, "relay eu-1");
    // The relay text is read again on each frame, so once the information is gone the old text
    // must be cleared and not left standing.
    t_.relay_info.reset();
    room_frame();
    EXPECT_STREQ(m_->relay_text, "");
    EXPECT_EQ(t_.count("relay_info"), 2);
    for (int32_t lan : {0, 1}) {  // no table at all
        m_->room_is_lan = lan;
        m_->public_ip_fetched = 0;
        // The frame is written out here because room_frame always passes the real table. The
        // cleared flag makes the LAN pass try to fetch an address with no table to ask.
        ImGui::NewFrame();
        ImGui::Begin("room");
        draw_lobby_room_panel(m_.get(), &theme_, nullptr);
        ImGui::End();
        ImGui::Render();
    }
    EXPECT_STREQ(m_->public_ip, "Unavailable");
}

TEST_F(NetplayRoomFrames, RightClickingANameOffersTheModerationActions) {
    t_.add_server_chat(chat("Troll", "acc-troll", "hello", 1));
    t_.add_server_chat(chat("Me", "acc-me", "mine", 2, 1));
    chat_frame();
    chat_frame();
    ImGuiIO& io = ImGui::GetIO();
    // Moves, presses and releases in separate frames; the extra frame at the end gives a popup
    // opened by the release time to be drawn, so its glyphs can be read.
    auto press = [&](int button, ImVec2 at) {
        io.MousePos = at;
        chat_frame();
        io.MouseDown[button] = true;
        chat_frame();
        io.MouseDown[button] = false;
        chat_frame();
        chat_frame();
    };
    auto open_menu = [&] {
        // The click position comes from the glyphs drawn in the last frame, so the name must
        // already be on screen. A negative x means it was not found.
        const ImVec2 name = karvo_test::drawn_glyphs(log_window()->DrawList).where("Troll");
        ASSERT_GE(name.x, 0.0f);
        press(1, name);
    };
    auto menu = [&]() -> karvo_test::DrawnGlyphs {
        // A popup can be on the stack before its window exists, so both are checked; with no popup
        // the result is empty text, in which no label is found.
        if (ctx_->OpenPopupStack.empty() || !ctx_->OpenPopupStack.back().Window) return {};
        return karvo_test::drawn_glyphs(ctx_->OpenPopupStack.back().Window->DrawList);
    };
    open_menu();
    const karvo_test::DrawnGlyphs shown = menu();
    // Blanks draw no glyphs, so the menu labels are matched without their spaces.
    for (const char* want : {"Troll", "IgnorePlayer", "BlockPlayer", "ReportMessage...", "Moderationlist..."})
        EXPECT_NE(shown.text.find(want), std::string::npos) << want << " in " << shown.text;

    press(0, shown.where("BlockPlayer"));
    EXPECT_EQ(vanto_moderation_level("acc-troll"), 2);
    char label[64] = {};
    // Asks for the label of entry 0 alone. It must be the name shown in the chat, stored together
    // with the account id when the player was blocked.
    ASSERT_EQ(vanto_moderation_get(0, nullptr, 0, label, sizeof label, nullptr), 1);
    EXPECT_STREQ(label, "Troll");

    // A blocked player's line is gone, so the name can no longer be clicked;
    // the user's own line never carries the menu.
    EXPECT_EQ(karvo_test::drawn_glyphs(log_window()->DrawList).text.find("Troll"), std::string::npos);
    press(1, karvo_test::drawn_glyphs(log_window()->DrawList).where("Me"));
    EXPECT_TRUE(ctx_->OpenPopupStack.empty());

    // Outside the online mode there is no menu at all.
    vanto_moderation_set("acc-troll", nullptr, 0);
    m_->netplay_mode = 1;
    // The last drawn frame still had the player's line hidden. It must be drawn once more after
    // the block is lifted, or open_menu would find no name to click.
    chat_frame();
    open_menu();
    EXPECT_TRUE(ctx_->OpenPopupStack.empty());

    // Without a message id or the report slot there is nothing to report.
    m_->netplay_mode = 2;
    t_.slots().report_messages = nullptr;
    open_menu();
    // Losing the report slot removes that one entry; the menu itself still opens and still offers
    // to block.
    EXPECT_EQ(menu().text.find("ReportMessage"), std::string::npos);
    EXPECT_NE(menu().text.find("BlockPlayer"), std::string::npos);
}

}  // namespace
