// The lobby over the scripted netplay table: the room snapshot (seats,
// spectators, readiness, pending files, unterminated peer names), the
// host's match start as the calls it makes, seat drops as room requests and
// status lines, the drag payload's size check, and headless frames of the
// screen, its dialogs and its footer (null table, leaving, PLAY held back
// and pressed, guests reading the host's values, hostile peer text).
#include "launcher/screens/lobby_screen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "include/vanto_launcher.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/emoji_text.h"
#include "launcher/screens/footer.h"
#include "launcher/screens/launcher_imgui.h"
#include "launcher/screens/toolkit.h"
#include "support/netplay_test_table.h"

namespace {

using karvo_test::NetplayTestTable;

// A zeroed row with a number, a name cut to its field and a latency of -1, so a test sets just the
// fields it is about. Members are ready unless the caller passes false, which keeps readiness from
// interfering in tests about something else.
LobbyMember member(int32_t number, const char* name, bool ready = true) {
    LobbyMember r{};
    r.number = number;
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.ready = ready ? 1 : 0;
    r.latency_ms = -1;
    return r;
}

// A PS1 model with a verified disc: this machine can launch.
std::unique_ptr<LauncherModel> ready_model(const NetplayTestTable* t) {
    // The model borrows the table from the NetplayTestTable, so that object has to outlive the
    // model. The tests declare it first, and reverse destruction order does the rest.
    auto m = std::make_unique<LauncherModel>();
    VantoLauncherCGameInfo gi{};
    gi.system_name = "PLAYSTATION";
    gi.system_id = "psx";
    gi.title = "Demo";
    gi.player_count = 2;
    gi.media_noun = "Disc";
    // The init comes before the assignments below, so the hand-set disc, job and view values are
    // what the test sees.
    launcher_model_init(m.get(), nullptr, &gi, nullptr);
    m->media_selected = 1;
    std::snprintf(m->media_path, sizeof m->media_path, "%s", "/discs/demo.cue");
    std::snprintf(m->media_size_label, sizeof m->media_size_label, "%s", "1.00 MB (8 Mbit)");
    m->disc_verify.verdict = 1;
    m->bios_used = 0;
    m->job_running = 0;
    // 7 is the lobby view: lobby_view_sync sets it while the user is in a room and goes back to 3
    // on leaving.
    m->view = 7;
    // A null argument leaves the model without a table, which the header test and the null-table
    // frames rely on.
    if (t) {
        m->netplay = t->table();
        m->netplay_enabled = 1;
        m->room_is_lan = 1;
    }
    return m;
}

// ---- snapshot ----------------------------------------------------------------

TEST(LobbySnapshot, places_members_and_sums_up_the_room) {
    NetplayTestTable t;
    t.is_host = 1;
    t.room_capacity = 4;
    t.spectators_allowed = 1;
    t.spectator_capacity = 9;  // capped at 4
    // A spectator's place is its number minus this one: Kai's 9 lands in place 9 - 8 = 1, while
    // Lee's 13 would need place 5 and four exist.
    t.first_spectator = 8;
    LobbyMember host = member(0, "Hana");
    host.is_host = 1;
    host.is_self = 1;
    LobbyMember late = member(2, "Ivo", false);
    LobbyMember files = member(1, "Jun");
    files.mods_known = 1;
    files.missing_files = 2;
    std::snprintf(files.missing_files_list, sizeof files.missing_files_list, "%s", "pk/music;;pk/voices;bad");
    LobbyMember watcher = member(9, "Kai");
    watcher.is_spectator = 1;
    LobbyMember stray = member(13, "Lee");  // no seat that number
    stray.is_spectator = 1;
    LobbyMember nameless = member(3, "");
    // The members are listed out of seat order, and number 42 has no seat at all, so the snapshot
    // has to place rows by number and not by list position.
    t.members = {host, late, files, watcher, stray, nameless, member(42, "Out")};

    auto m = ready_model(&t);
    LobbySnapshot s;
    // The fill makes any field that the snapshot forgets to write show up as garbage instead of
    // passing as a lucky zero.
    std::memset(&s, 0xAB, sizeof s);
    np_lobby_snapshot(m.get(), t.table(), &s);
    EXPECT_EQ(s.seat_count, 4);
    // The snapshot also writes the seat count back into the model, where it serves as the fallback
    // when the room_capacity slot is missing.
    EXPECT_EQ(m->joined_room_size, 4);
    EXPECT_EQ(s.spectator_count, 4);
    EXPECT_EQ(s.first_spectator, 8);
    EXPECT_EQ(s.is_host, 1);
    EXPECT_STREQ(s.seats[2].name, "Ivo");
    EXPECT_EQ(s.seat_present[3], 0) << "a nameless member is not present";
    EXPECT_EQ(s.spectator_present[1], 1);
    EXPECT_STREQ(s.spectators[1].name, "Kai");
    EXPECT_EQ(s.spectator_present[0] + s.spectator_present[2] + s.spectator_present[3], 0);
    // Hana, Ivo and Jun count. The nameless member, number 42 and the two spectators do not.
    EXPECT_EQ(s.seated, 3);
    EXPECT_EQ(s.not_ready_count, 1);
    EXPECT_STREQ(s.not_ready_names, "Ivo");
    // This counts members, not files: Jun lacks two files and still adds one.
    EXPECT_EQ(s.needs_files_count, 1);
    // without a provider the feature ids are the labels; the piece without "/" gives none
    EXPECT_STREQ(s.needs_files_text, "Jun (music, voices)");
    // The model has a selected, verified disc and no running job, so nothing on this machine
    // prevents a launch. Deselecting the disc flips this flag in a later test.
    EXPECT_EQ(s.cannot_launch, 0);
    EXPECT_EQ(s.link_room, 0);
}

// Peer rows are fixed-size char fields that may arrive without a terminator. The snapshot has to
// bound each read by the field size and terminate its own copies.
TEST(LobbySnapshot, peer_names_are_cut_at_their_field) {
    NetplayTestTable t;
    LobbyMember a = member(0, "");
    std::memset(a.name, 'A', sizeof a.name);  // no terminator
    std::memset(a.missing_files_list, 'x', sizeof a.missing_files_list);
    a.ready = 0;
    LobbyMember b = member(1, "");
    std::memset(b.name, 'B', sizeof b.name);
    b.ready = 0;
    t.members = {a, b};
    auto m = ready_model(&t);
    LobbySnapshot s;
    np_lobby_snapshot(m.get(), t.table(), &s);
    // One byte of the field goes to the terminator, so a completely filled name loses its last
    // character.
    EXPECT_EQ(std::strlen(s.seats[0].name), sizeof a.name - 1);
    EXPECT_EQ(s.not_ready_count, 2);
    EXPECT_LT(std::strlen(s.not_ready_names), sizeof s.not_ready_names);
    // The joined text is 63 + 2 + 63 = 128 characters, so both cut names and the separator have to
    // fit in not_ready_names along with a terminator.
    EXPECT_EQ(std::string(s.not_ready_names), std::string(63, 'A') + ", " + std::string(63, 'B'));
}

// The capacity comes from the table's slot if it is there, otherwise from joined_room_size.
// Without a table the snapshot still reports at least two seats, so the screen has rows to draw.
TEST(LobbySnapshot, seat_count_link_room_and_missing_table) {
    NetplayTestTable t;
    auto m = ready_model(&t);
    LobbySnapshot s;
    np_lobby_snapshot(m.get(), nullptr, &s);
    EXPECT_EQ(s.seated, 0);
    EXPECT_GE(s.seat_count, 2);

    t.room_capacity = 6;
    // Layout 1 asks for a link room, but the capacity has a say too: six seats qualify and three
    // do not.
    t.room_layout = 1;
    np_lobby_snapshot(m.get(), t.table(), &s);
    EXPECT_EQ(s.seat_count, 6);
    EXPECT_EQ(s.link_room, 1);
    t.room_capacity = 3;
    np_lobby_snapshot(m.get(), t.table(), &s);
    EXPECT_EQ(s.link_room, 0) << "three seats are never two consoles";

    // With the slot gone the size remembered in the model counts. 5 differs from the earlier 6 and
    // 3, so a leftover value would not pass.
    t.slots().room_capacity = nullptr;
    m->joined_room_size = 5;
    np_lobby_snapshot(m.get(), t.table(), &s);
    EXPECT_EQ(s.seat_count, 5);
    m->media_selected = 0;
    np_lobby_snapshot(m.get(), t.table(), &s);
    EXPECT_EQ(s.cannot_launch, 1);
}

// ---- match start --------------------------------------------------------------

TEST(LobbyMatchStart, settles_delay_and_prediction_from_the_highest_latency) {
    // Each row gives the highest peer latency, the stored settings and the calls they lead to. In
    // the automatic rows the prediction is the delay plus four, such as 5 and 9 or 10 and 14. A
    // stored manual delay of 14 would give 18, yet 16 is sent. A manual setting is not sent at
    // all, and without rollback no prediction goes out.
    struct Case {
        int32_t latency;
        bool rollback, manual_delay, manual_prediction;
        int32_t stored_delay;
        const char* delay_call;       // null: not sent
        const char* prediction_call;  // null: not sent
    } cases[] = {
        {50, true, false, false, 6, "set_input_delay(5)", "set_input_prediction(9)"},
        {199, true, false, false, 6, "set_input_delay(9)", "set_input_prediction(13)"},
        {200, true, false, false, 6, "set_input_delay(10)", "set_input_prediction(14)"},
        {1, false, false, false, 6, "set_input_delay(4)", nullptr},
        {66, false, false, false, 6, "set_input_delay(5)", nullptr},
        {700, false, false, false, 6, "set_input_delay(20)", nullptr},
        {200, true, true, false, 14, nullptr, "set_input_prediction(16)"},
        {200, true, true, true, 14, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        NetplayTestTable t;
        LobbyMember self = member(0, "Me");
        self.is_self = 1;
        self.latency_ms = 900;  // the own row never counts
        LobbyMember peer = member(1, "Peer");
        peer.latency_ms = c.latency;
        LobbyMember other = member(2, "Other");
        // A row with latency -1 sits beside the real one and must not affect the result.
        other.latency_ms = -1;
        t.members = {self, peer, other};
        auto m = ready_model(&t);
        m->rollback_enabled = c.rollback;
        m->manual_input_delay = c.manual_delay;
        m->manual_input_prediction = c.manual_prediction;
        m->input_delay_frames = c.stored_delay;
        lobby_match_start(m.get(), t.table());
        SCOPED_TRACE(c.latency);
        // The rollback setting goes out in each case, including those where it is off.
        EXPECT_EQ(t.count("set_rollback"), 1);
        if (c.delay_call) {
            EXPECT_EQ(t.calls_named("set_input_delay"), std::vector<std::string>{c.delay_call});
        } else {
            EXPECT_EQ(t.count("set_input_delay"), 0);
            // A manual delay stays as the user stored it: the start must neither send it nor
            // overwrite it with the automatic value.
            EXPECT_EQ(m->input_delay_frames, c.stored_delay);
        }
        if (c.prediction_call)
            EXPECT_EQ(t.calls_named("set_input_prediction"), std::vector<std::string>{c.prediction_call});
        else
            EXPECT_EQ(t.count("set_input_prediction"), 0);
        // With no missing mods the host reports ready. The refusal test sets two missing ones and
        // expects 0 here.
        EXPECT_EQ(t.calls_named("set_mods_ready"), std::vector<std::string>{"set_mods_ready(1)"});
        // find gives a call's position in the log, so this checks order: the readiness report has
        // to precede the start request.
        EXPECT_GT(t.find("start_match"), t.find("set_mods_ready"));
        EXPECT_STREQ(m->netplay_status, "Starting match\xE2\x80\xA6");
    }
}

// Three ways out of lobby_match_start: a nonzero result from start_match, a table without that
// slot, and a start whose launch record is already waiting. The first two give the user the same
// message.
TEST(LobbyMatchStart, refusal_and_immediate_launch) {
    NetplayTestTable t;
    t.members = {member(0, "A"), member(1, "B")};
    t.missing_mod_count = 2;
    t.start_match_result = 1;
    auto m = ready_model(&t);
    lobby_match_start(m.get(), t.table());
    EXPECT_EQ(t.calls_named("set_mods_ready"), std::vector<std::string>{"set_mods_ready(0)"});
    EXPECT_STREQ(m->netplay_status, "Could not start lobby (need at least two players, or server rejected start).");

    t.slots().start_match = nullptr;
    // Emptied by hand, since the second attempt expects the same text and would otherwise pass on
    // what the first one left.
    m->netplay_status[0] = 0;
    lobby_match_start(m.get(), t.table());
    EXPECT_STREQ(m->netplay_status, "Could not start lobby (need at least two players, or server rejected start).");

    NetplayTestTable ok;
    ok.members = {member(0, "A"), member(1, "B")};
    // A pending launch is collected within the same call: take_launch runs once, the model's
    // result becomes 1 and the status line ends up empty, not at the starting message.
    ok.launch_pending = 1;
    VantoLauncherCNetplayHandoff record{};
    record.requested = 1;
    ok.launch_record = record;
    auto m2 = ready_model(&ok);
    lobby_match_start(m2.get(), ok.table());
    EXPECT_EQ(ok.count("take_launch"), 1);
    EXPECT_EQ(m2->result, 1) << "the match starts at once";
    EXPECT_STREQ(m2->netplay_status, "");
}

// ---- drops ----------------------------------------------------------------------

struct DropRoom {
    // A room for drop tests, held outside the snapshot. The two views point into this object's own
    // arrays, so a copied DropRoom would still refer to the arrays of the one it came from.
    LobbyMember seats[8]{};
    uint8_t seat_present[8]{};
    LobbyMember specs[4]{};
    uint8_t spec_present[4]{};
    LobbySeatView views[2];
    DropRoom() {
        // The values are rows, presence flags, row count, first member number, spectator flag and
        // label prefix. Labels count from one, so row 3 of the seats is P4 and row 0 of the
        // spectators is S1.
        views[0] = {seats, seat_present, 4, 0, 0, "P"};
        views[1] = {specs, spec_present, 2, 8, 1, "S"};
    }
    void seat(int32_t i, const char* name, bool self = false, bool host = false) {
        seats[i] = member(i, name);
        seats[i].is_self = self;
        seats[i].is_host = host;
        seat_present[i] = 1;
    }
    void spec(int32_t i, const char* name, bool self = false, bool host = false) {
        // The 8 has to match the first number of the spectator view above, or a dragged spectator
        // would not be found at its row.
        specs[i] = member(8 + i, name);
        specs[i].is_spectator = 1;
        specs[i].is_self = self;
        specs[i].is_host = host;
        spec_present[i] = 1;
    }
};

TEST(LobbyDrop, asks_the_room_and_words_refusals) {
    // Each case drags a member number onto a row of a view. The number requested is the view's
    // first number plus the row: view 1, row 1 is 8 + 1 = 9, hence move_member(0, 9). Hosts move
    // members directly, while guests ask for an empty seat or a swap, and just for their own row.
    struct Case {
        const char* what;
        bool is_host;
        int32_t dragged;
        int32_t view, row;  // target
        // A lambda without captures converts to this plain function pointer. Null leaves the table
        // as it is.
        void (*tweak)(NetplayTestTable&);
        const char* call;    // expected request, null: none
        const char* status;  // expected netplay_status
    } cases[] = {
        {"onto itself", true, 0, 0, 0, nullptr, nullptr, ""},
        {"host moves a guest", true, 1, 0, 3, nullptr, "move_member(1, 3)", ""},
        {"host's move fails", true, 1, 0, 3, [](NetplayTestTable& t) { t.move_member_result = 1; },
         "move_member(1, 3)", "Could not move Bo to P4."},
        {"guest drags another guest", false, 1, 0, 3, nullptr, nullptr, ""},
        {"guest to an empty seat", false, 2, 0, 3, nullptr, "request_seat(3)", ""},
        {"guest refused", false, 2, 0, 3, [](NetplayTestTable& t) { t.request_seat_result = 1; },
         "request_seat(3)", "Could not move to P4 (seat refused by the host)."},
        {"guest without request_seat", false, 2, 0, 3,
         [](NetplayTestTable& t) { t.slots().request_seat = nullptr; }, nullptr,
         "Could not move to P4 (seat refused by the host)."},
        {"guest swap fails", false, 2, 0, 1, [](NetplayTestTable& t) { t.request_swap_result = 1; },
         "request_swap(1)", "Could not ask Bo to swap seats."},
        {"guest onto a taken seat without request_swap", false, 2, 0, 1,
         [](NetplayTestTable& t) { t.slots().request_swap = nullptr; }, nullptr, ""},
        {"guest seat into a taken spectator place without request_swap", false, 2, 1, 0,
         [](NetplayTestTable& t) { t.slots().request_swap = nullptr; }, nullptr, "S1 is taken."},
        {"host into the spectators without host_may_spectate", true, 0, 1, 1, nullptr, nullptr,
         "This room cannot run the match with the host in the spectator table."},
        {"host into the spectators when the room allows it", true, 0, 1, 1,
         [](NetplayTestTable& t) { t.host_may_spectate = 1; }, "move_member(0, 9)", ""},
        {"a number no table holds", true, 77, 0, 3, nullptr, nullptr, ""},
    };
    // Table, room and model are built anew for each case, so a removed slot or a status line
    // cannot carry over into the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NetplayTestTable t;
        if (c.tweak) c.tweak(t);
        DropRoom r;
        // guests: P1 host Ann, P2 Bo, P3 Cy; S1 Dee. The user is the host or Cy.
        r.seat(0, "Ann", c.is_host, true);
        r.seat(1, "Bo");
        r.seat(2, "Cy", !c.is_host);
        r.spec(0, "Dee");
        auto m = ready_model(&t);
        // Clears whatever the setup logged, so the loop below sees just what the drop does.
        t.clear_calls();
        lobby_drop_member(m.get(), t.table(), r.views[c.view], c.row, r.views, 2, c.is_host, c.dragged);
        int requests = 0;
        // Only calls that begin with move_member or request_ are compared, so a drop may read the
        // room without breaking the test. The literal stands in for a null expectation, which
        // std::string cannot be compared with.
        for (const std::string& call : t.calls())
            if (call.rfind("move_member", 0) == 0 || call.rfind("request_", 0) == 0) {
                ++requests;
                EXPECT_EQ(call, c.call ? c.call : "(none)");
            }
        EXPECT_EQ(requests, c.call ? 1 : 0);
        EXPECT_STREQ(m->netplay_status, c.status);
    }
}

// The payload must be exactly as long as an int32_t. Both shorter and longer blocks are refused,
// and a refusal leaves the output number untouched.
TEST(LobbyDrop, payload_is_read_only_at_four_bytes) {
    // Read as a little-endian int32_t, the first four bytes give 3. The nines behind them would
    // show in the result if more were read.
    const unsigned char bytes[8] = {3, 0, 0, 0, 9, 9, 9, 9};
    int32_t n = -1;
    EXPECT_TRUE(lobby_drag_payload_number(bytes, 4, &n));
    EXPECT_EQ(n, 3);
    for (int32_t size : {0, 1, 3, 5, 8, -4}) {
        n = -1;
        EXPECT_FALSE(lobby_drag_payload_number(bytes, size, &n)) << size;
        EXPECT_EQ(n, -1);
    }
    EXPECT_FALSE(lobby_drag_payload_number(nullptr, 4, &n));
}

// ---- frames -------------------------------------------------------------------

class LobbyFrames : public ::testing::Test {
protected:
    static constexpr float kW = 1100.0f, kH = 880.0f;
    // Builds an ImGui context with no window or renderer behind it. Display size and frame time
    // have to be set by hand, because no platform backend fills them in before NewFrame.
    void SetUp() override {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without a file name ImGui neither loads nor writes a layout file, so one run cannot
        // influence the next.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(kW, kH);
        io.DeltaTime = 1.0f / 60.0f;
        theme_ = launcher_theme_for_system("psx");
        launcher_ui::g_th = &theme_;
        // apply_scale is called without any font paths here. Whatever it prints to stderr is
        // captured and dropped to keep the test output readable.
        testing::internal::CaptureStderr();
        launcher_ui::apply_scale(theme_, 1.0f, nullptr, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
        // The screen keeps state outside the model, such as the settings sync flag, so it is reset
        // before and after each test.
        lobby_reset_for_tests();
    }
    void TearDown() override {
        lobby_reset_for_tests();
        launcher_ui::emoji_reset_sprites_for_tests();  // the kick glyph must not reach later atlases
        // g_th points at a member of this fixture, so the global has to be cleared before the
        // fixture goes away.
        launcher_ui::g_th = nullptr;
        ImGui::DestroyContext(ctx_);
    }
    // The lobby body and its footer in one padding-less window; the footer
    // row starts at y = kFooterTop.
    static constexpr float kFooterTop = 760.0f;
    // Draws one complete frame, body first and footer second. Nothing is presented, since Render
    // just builds the draw data, but layout, input and table calls all happen as in the launcher.
    void frame(LauncherModel& m) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kW, kH));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("lobby", nullptr, ImGuiWindowFlags_NoDecoration);
        // Popped right after Begin, so the zero padding applies to the outer window alone and the
        // children and dialogs keep the theme's padding.
        ImGui::PopStyleVar();
        ImGui::BeginChild("body", ImVec2(body_w_, kFooterTop), false);
        draw_lobby(&m, theme_);
        ImGui::EndChild();
        ImGui::SetCursorPos(ImVec2(0, kFooterTop));
        draw_lobby_footer(&m, theme_, 0.0f, kFooterTop, kW);
        ImGui::End();
        ImGui::Render();
    }
    void frames(LauncherModel& m, int n) {
        for (int i = 0; i < n; ++i) frame(m);
    }
    // Four frames: hover, press, release, pointer away. ImGui works out the hovered window from
    // the previous frame's layout, so the pointer has to arrive a frame before the button goes
    // down. Calls that the screen makes each frame are logged four times by one click.
    void click(LauncherModel& m, float x, float y) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(x, y);
        frame(m);
        io.MouseDown[0] = true;
        frame(m);
        io.MouseDown[0] = false;
        frame(m);
        io.MousePos = ImVec2(-100, -100);
        frame(m);
    }
    // Window is null until a requested popup has actually been drawn, so this reports visible
    // popups and not mere requests. The name is compared as a prefix, which tolerates an id
    // suffix.
    static bool popup_open(const char* name) {
        ImGuiContext& g = *GImGui;
        for (const ImGuiPopupData& p : g.OpenPopupStack)
            if (p.Window && std::strncmp(p.Window->Name, name, std::strlen(name)) == 0) return true;
        return false;
    }
    // The button is anchored to the right edge, so its centre is measured from there: 1100 - 105 =
    // 995 across and 760 + 23 = 783 down.
    static ImVec2 play() { return ImVec2(kW - 105.0f, kFooterTop + 23.0f); }
    // The first window whose name holds `part` (child windows carry their parents' names).
    static ImGuiWindow* window_named(const char* part) {
        // ImGui sets WasActive at NewFrame from the frame before, so a window that first appeared
        // in the latest frame is not found yet. Draw at least two frames before calling this.
        for (ImGuiWindow* w : GImGui->Windows)
            if (std::strstr(w->Name, part) && w->WasActive) return w;
        return nullptr;
    }
    // Centre of row `row` of the table drawn in the window named `part`.
    static ImVec2 row_centre(const char* part, int row, float x_offset) {
        // Walks ImGui's internal table pool, where unused entries come back as null. The table has
        // to live in the lobby_seats window, and `part` is hashed in that window to match the
        // table's own id.
        for (int i = 0; i < GImGui->Tables.GetMapSize(); ++i) {
            ImGuiTable* t = GImGui->Tables.TryGetMapData(i);
            if (!t || !t->OuterWindow || !std::strstr(t->OuterWindow->Name, "lobby_seats")) continue;
            if (std::strcmp(part, "") != 0 && t->ID != t->OuterWindow->GetID(part)) continue;
            // The header is one text line plus the cell padding above and below. Rows are 42
            // pixels high, so the centre of row 3 lies 3 * 42 + 21 = 147 pixels below the header.
            // If the row height changes, these numbers have to follow.
            const float header = ImGui::GetFontSize() + 2.0f * GImGui->Style.CellPadding.y;
            return ImVec2(t->OuterRect.Min.x + x_offset, t->OuterRect.Min.y + header + 42.0f * row + 21.0f);
        }
        // No such table. The drag test asserts a positive y, so a failed lookup stops it there.
        return ImVec2(-1, -1);
    }
    // ImGui starts a drag once the held pointer has moved past a small threshold, and it delivers
    // the payload on release. Hence the eight steps on the way, and one more frame at rest on the
    // target before the button goes up.
    void drag(LauncherModel& m, ImVec2 from, ImVec2 to) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = from;
        frame(m);
        io.MouseDown[0] = true;
        frame(m);
        for (int k = 1; k <= 8; ++k) {
            io.MousePos = ImVec2(from.x + (to.x - from.x) * k / 8.0f, from.y + (to.y - from.y) * k / 8.0f);
            frame(m);
        }
        frame(m);
        io.MouseDown[0] = false;
        frame(m);
        io.MousePos = ImVec2(-100, -100);
        frame(m);
    }
    // 0 makes the body child take the whole window width. The chat pane test sets explicit widths.
    float body_w_ = 0.0f;
    ImGuiContext* ctx_ = nullptr;
    LauncherTheme theme_{};
};

// Table and enable flag are both needed: first the flag is set without a table, then the table is
// there with the flag off.
TEST_F(LobbyFrames, without_a_table_nothing_is_drawn_or_called) {
    auto m = ready_model(nullptr);
    m->netplay_enabled = 1;
    frames(*m, 3);
    NetplayTestTable t;
    m->netplay = t.table();
    m->netplay_enabled = 0;
    frames(*m, 2);
    EXPECT_TRUE(t.calls().empty());
}

TEST_F(LobbyFrames, a_table_of_null_slots_is_harmless) {
    NetplayTestTable t;
    VantoLauncherCNetplayCallbacks empty{};
    empty.user = &t;
    auto m = ready_model(&t);
    // Replaces the table of t with one that has no functions in it, just the user pointer. Every
    // slot has to be checked for null before it is called, in the body, the footer and the open
    // dialog alike.
    m->netplay = &empty;
    m->lobby_settings_open = 1;
    frames(*m, 4);
    click(*m, play().x, play().y);
    EXPECT_TRUE(t.calls().empty());
    EXPECT_TRUE(popup_open("Lobby Settings"));
}

TEST_F(LobbyFrames, the_launcher_frame_enters_the_lobby_and_leaves_it_from_the_footer) {
    NetplayTestTable t;
    t.in_room = 1;
    LobbyMember me = member(0, "Me");
    me.is_self = 1;
    t.members = {me};
    auto m = ready_model(&t);
    m->view = 3;
    // Runs the launcher's whole frame instead of the fixture's, so the view switch, the body and
    // the footer are tested together.
    auto ui = [&] {
        ImGui::NewFrame();
        draw_ui(m.get(), &theme_, int32_t(kW), int32_t(kH));
        ImGui::Render();
    };
    // The model starts on view 3 with the table already in a room, and a single frame has to bring
    // it to the lobby.
    ui();
    EXPECT_EQ(m->view, 7);
    t.clear_calls();
    ui();
    EXPECT_GT(t.count("member_get"), 0) << "the body and the footer read the room";
    EXPECT_EQ(t.count("leave_room"), 0);

    // "Leave Lobby" starts the footer row, left of everything else
    const ImGuiStyle& st = ImGui::GetStyle();
    // Repeats the launcher's layout: the footer takes 92 pixels below the body, after one item
    // spacing. With padding p and spacing s the footer begins at p + (880 - 2p - 92) + s = 788 - p
    // + s. A different footer height in the launcher makes the click miss.
    const float avail_h = kH - 2 * st.WindowPadding.y;
    const float footer_top = st.WindowPadding.y + (avail_h - 92.0f) + st.ItemSpacing.y;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(st.WindowPadding.x + 75.0f, footer_top + kFooterRowTop + kFooterButtonHeight / 2);
    ui();
    io.MouseDown[0] = true;
    ui();
    io.MouseDown[0] = false;
    ui();
    EXPECT_EQ(t.calls_named("leave_room"), std::vector<std::string>{"leave_room(0)"});
    EXPECT_EQ(m->view, 3);
}

TEST_F(LobbyFrames, this_machines_card_is_reported_each_frame) {
    // A card that is switched off, or was inspected and found unformatted, is reported as 0. An
    // empty path or a card not yet inspected counts as 1, because nothing is known against it.
    struct Case {
        int32_t enabled;
        const char* path;
        uint8_t inspected, valid;
        const char* want;
    } cases[] = {
        {0, "/cards/a.mcd", 1, 1, "set_p2_card(0, -1)"},
        {1, "", 0, 0, "set_p2_card(1, -1)"},
        {1, "/cards/a.mcd", 0, 0, "set_p2_card(1, -1)"},
        {1, "/cards/a.mcd", 1, 0, "set_p2_card(0, -1)"},
        {1, "/cards/a.mcd", 1, 1, "set_p2_card(1, -1)"},
    };
    for (const Case& c : cases) {
        NetplayTestTable t;
        t.in_room = 1;
        auto m = ready_model(&t);
        m->settings.memcard1_enabled = c.enabled;
        std::snprintf(m->settings.memcard1_path, sizeof m->settings.memcard1_path, "%s", c.path);
        m->memcard_inspected[0] = c.inspected;
        m->memcard_formatted[0] = c.valid;
        frame(*m);
        // Comparing with a one-element list also checks that a single frame sends the report once.
        EXPECT_EQ(t.calls_named("set_p2_card"), std::vector<std::string>{c.want}) << c.want;
    }
}

// The model is still on the lobby view although the table says the room is gone. Polling and the
// readiness report go on, while the members are no longer read.
TEST_F(LobbyFrames, leaving_room_shows_only_the_notice) {
    NetplayTestTable t;
    t.in_room = 0;
    auto m = ready_model(&t);
    frames(*m, 2);
    EXPECT_GT(t.count("poll"), 0);
    EXPECT_GT(t.count("set_local_ready"), 0);
    EXPECT_EQ(t.count("member_get"), 0) << "the snapshot of the body is not built";
}

TEST_F(LobbyFrames, host_alone_cannot_play_and_two_ready_players_can) {
    NetplayTestTable t;
    t.in_room = 1;
    t.is_host = 1;
    LobbyMember me = member(0, "Host");
    me.is_host = me.is_self = 1;
    t.members = {me};
    auto m = ready_model(&t);
    frames(*m, 2);
    click(*m, play().x, play().y);
    EXPECT_EQ(t.count("start_match"), 0);

    LobbyMember guest = member(1, "Guest");
    guest.latency_ms = 120;
    // The table reads this list live, so the guest shows up in the next frame without any
    // notification.
    t.members.push_back(guest);
    click(*m, play().x, play().y);
    // One click starts one match, although it spans four frames.
    EXPECT_EQ(t.count("start_match"), 1);
    // The footer's button goes through the same latency rule as lobby_match_start: the guest's 120
    // ms gives a delay of 8.
    EXPECT_EQ(t.calls_named("set_input_delay"), std::vector<std::string>{"set_input_delay(8)"});
}

// PLAY is held back twice for different reasons, first by a guest who is not ready and then by a
// ready guest who lacks a mod. The total of one start at the end shows that neither earlier click
// was remembered.
TEST_F(LobbyFrames, guest_not_ready_holds_play_until_ready) {
    NetplayTestTable t;
    t.in_room = 1;
    t.is_host = 1;
    LobbyMember me = member(0, "Host");
    me.is_host = me.is_self = 1;
    LobbyMember guest = member(1, "Guest", false);
    t.members = {me, guest};
    auto m = ready_model(&t);
    click(*m, play().x, play().y);
    EXPECT_EQ(t.count("start_match"), 0);
    t.members[1].ready = 1;
    t.members[1].mods_known = 1;
    t.members[1].missing_mods = 1;
    click(*m, play().x, play().y);
    EXPECT_EQ(t.count("start_match"), 0);
    t.members[1].missing_mods = 0;
    click(*m, play().x, play().y);
    EXPECT_EQ(t.count("start_match"), 1);
}

TEST_F(LobbyFrames, leave_lobby_clears_the_room_and_returns_to_the_netplay_page) {
    NetplayTestTable t;
    t.in_room = 1;
    auto m = ready_model(&t);
    m->lobby_mods_open = 1;  // no provider: no dialog, the flag is still cleared
    // These fields get nonzero values beforehand, so the checks below prove that leaving resets
    // them.
    m->joined_room_size = 4;
    m->netplay_page = 3;
    frames(*m, 2);
    // The fixture draws the footer from x = 0, so unlike in the launcher's own frame no window
    // padding is added to the 75.
    click(*m, 75.0f, kFooterTop + 23.0f);
    EXPECT_EQ(t.calls_named("leave_room"), std::vector<std::string>{"leave_room(0)"});
    EXPECT_EQ(m->view, 3);
    EXPECT_EQ(m->room_is_lan, 0);
    EXPECT_EQ(m->joined_room_size, 0);
    EXPECT_EQ(m->netplay_page, 0);
    EXPECT_EQ(m->lobby_mods_open, 0);
}

TEST_F(LobbyFrames, footer_buttons_open_the_dialogs) {
    struct Provider {
        static int32_t count(void*) { return 0; }
    };
    VantoLauncherCModProvider p{};
    p.feature_count = &Provider::count;
    NetplayTestTable t;
    t.in_room = 1;
    t.is_host = 1;
    auto m = ready_model(&t);
    frames(*m, 2);
    // Marks the settings as already read. The 11 can then reach the model just if the footer
    // button clears this flag.
    g_lobby_settings_synced = true;
    t.input_delay = 11;
    // The button starts at x = 160 and 65 is half its width. The Mods button below is hit the same
    // way from x = 300.
    click(*m, 160.0f + 65.0f, kFooterTop + 23.0f);
    EXPECT_EQ(m->lobby_settings_open, 1);
    EXPECT_EQ(m->input_delay_frames, 11) << "the host's dialog read the room again";
    EXPECT_TRUE(popup_open("Lobby Settings"));
    // The dialog follows the model's flag: clearing it from outside closes the popup as well.
    m->lobby_settings_open = 0;
    frames(*m, 2);
    EXPECT_FALSE(popup_open("Lobby Settings"));

    click(*m, 300.0f + 65.0f, kFooterTop + 23.0f);
    EXPECT_EQ(m->lobby_mods_open, 0) << "no Mods button without a provider";
    m->mod_provider = &p;
    frames(*m, 2);
    click(*m, 300.0f + 65.0f, kFooterTop + 23.0f);
    EXPECT_EQ(m->lobby_mods_open, 1);
    EXPECT_TRUE(popup_open("Lobby Mods"));
}

// A guest's dialog mirrors the room in each frame, so a change by the host appears while it is
// open. Values are clamped on the way in: a delay of 25 becomes 20 and a prediction of 1 becomes
// 2.
TEST_F(LobbyFrames, guests_read_the_hosts_values_clamped_every_frame) {
    NetplayTestTable t;
    t.in_room = 1;
    t.is_host = 0;
    t.input_delay = 25;
    t.input_prediction = 1;
    t.rollback = 0;
    auto m = ready_model(&t);
    m->lobby_settings_open = 1;
    frames(*m, 3);
    EXPECT_EQ(m->input_delay_frames, 20);
    EXPECT_EQ(m->input_prediction_frames, 2);
    EXPECT_EQ(m->rollback_enabled, 0);
    t.input_delay = 7;
    frame(*m);
    EXPECT_EQ(m->input_delay_frames, 7);
    EXPECT_TRUE(popup_open("Lobby Settings"));
    ImGuiWindow* w = window_named("Lobby Settings");
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Size.x, 520.0f);
}

// The host edits these values, so reading the room each frame would undo the edit.
// g_lobby_settings_synced records that the read for this opening is done: 5 survives further
// frames although the room says 12, until the flag is cleared.
TEST_F(LobbyFrames, the_host_reads_the_room_once_per_opening) {
    NetplayTestTable t;
    t.in_room = 1;
    t.is_host = 1;
    t.input_delay = 9;
    auto m = ready_model(&t);
    m->lobby_settings_open = 1;
    frames(*m, 2);
    EXPECT_EQ(m->input_delay_frames, 9);
    t.input_delay = 12;
    m->input_delay_frames = 5;  // the host's own edit
    frames(*m, 2);
    EXPECT_EQ(m->input_delay_frames, 5);
    g_lobby_settings_synced = false;  // the footer button reopens it
    frame(*m);
    EXPECT_EQ(m->input_delay_frames, 12);
}

// Text from other members can hold format specifiers, control bytes, broken UTF-8 or no
// terminator. It has to pass through drawing and the snapshot as plain data, never as a format
// string.
TEST_F(LobbyFrames, hostile_peer_text_is_drawn_as_data) {
    NetplayTestTable t;
    t.in_room = 1;
    t.is_host = 1;
    t.spectators_allowed = 1;
    t.spectator_capacity = 2;
    t.first_spectator = 8;
    LobbyMember me = member(0, "Host");
    me.is_host = me.is_self = 1;
    LobbyMember evil = member(1, "");
    std::memset(evil.name, 0, sizeof evil.name);
    // The name mixes format specifiers, a newline, an escape sequence and a private-use character,
    // U+E000. It is itself written through "%s", so the specifiers arrive unchanged.
    std::snprintf(evil.name, sizeof evil.name, "%s", "%s%n%x\n\x1b[2J\xEE\x80\x80");
    std::memset(evil.player_id, '%', sizeof evil.player_id);
    std::memset(evil.country, 'Z', sizeof evil.country);
    std::memset(evil.missing_files_list, '%', sizeof evil.missing_files_list);
    evil.mods_known = 1;
    evil.missing_files = 1;
    LobbyMember watcher = member(8, "");
    std::memset(watcher.name, 0xFF, sizeof watcher.name);
    watcher.is_spectator = 1;
    t.members = {me, evil, watcher};
    t.incoming_swap = std::make_pair(std::string("%n%n%n"), 9);
    LobbyPlanEntry e{};
    // Fills the whole entry, numbers included, and leaves its text fields without a terminator.
    // The two flags that decide how the entry is shown are then set properly.
    std::memset(&e, '%', sizeof e);
    e.installed_here = 0;
    e.built_in = 1;
    t.plan = {e};
    t.missing_mod_count = 1;
    auto m = ready_model(&t);
    frames(*m, 3);
    EXPECT_TRUE(popup_open("Swap seats?"));
    LobbySnapshot s;
    np_lobby_snapshot(m.get(), t.table(), &s);
    // The newline, the escape byte and the private-use character are removed. The printable rest
    // stays, including the percent signs and the "[2J" that followed the escape byte.
    EXPECT_EQ(lobby_peer_text(s.seats[1].name), "%s%n%x[2J");
    EXPECT_EQ(lobby_peer_text(s.spectators[0].name), "") << "broken UTF-8 is dropped";
    // The summary is built from the filtered name as well, so it begins with that text and the
    // opening bracket of the file list.
    EXPECT_EQ(std::string(s.needs_files_text).find("%s%n%x[2J ("), 0u);
}

TEST_F(LobbyFrames, mod_files_prompt_opens_when_the_list_grows) {
    // A provider whose two plan features each require one file with no path.
    struct Provider {
        static int32_t count(void*, const char*, const char*) { return 1; }
        // Leaves the path untouched. A required resource without a path is what
        // lobby_plan_missing_files reports.
        static int32_t get(void*, const char* package, const char* feature, int32_t, VantoLauncherCModResource* r) {
            std::snprintf(r->id, sizeof r->id, "%s_file", feature);
            std::snprintf(r->label, sizeof r->label, "%s label", feature);
            std::snprintf(r->status, sizeof r->status, "%s", "Not selected");
            r->required = 1;
            (void)package;
            return 1;
        }
    };
    VantoLauncherCModProvider p{};
    p.feature_resource_count = &Provider::count;
    p.feature_resource_get = &Provider::get;
    NetplayTestTable t;
    t.in_room = 1;
    LobbyPlanEntry e{};
    std::snprintf(e.package_id, sizeof e.package_id, "%s", "pk");
    std::snprintf(e.name, sizeof e.name, "%s", "Pack");
    std::snprintf(e.feature_ids, sizeof e.feature_ids, "%s", "music");
    e.installed_here = 1;
    t.plan = {e};
    auto m = ready_model(&t);
    m->mod_provider = &p;
    frames(*m, 2);
    EXPECT_TRUE(lobby_mod_files_prompt_open());
    EXPECT_TRUE(popup_open("Mod files needed"));

    std::vector<LobbyMissingFile> files = lobby_plan_missing_files(m.get(), t.table());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].package_name, "Pack");
    EXPECT_STREQ(files[0].resource.label, "music label");
    // With a provider the resource labels replace the feature ids. The repeated pk/music appears
    // once, while the blank piece and the one without a slash add nothing.
    EXPECT_EQ(lobby_files_labels(m.get(), "pk/music;;pk/music;pk/voices;novalue"), "music label, voices label");

    // Once nothing is missing the prompt has to close by itself, without a click from the user.
    t.plan.clear();
    frames(*m, 2);
    EXPECT_FALSE(lobby_mod_files_prompt_open());
    EXPECT_FALSE(popup_open("Mod files needed"));
}

// Draws the guest's dialog with a two-entry plan and no download_all slot. Drawing may ask for
// entries and progress but must not start a download.
TEST_F(LobbyFrames, guest_mods_dialog_offers_downloads) {
    struct Provider {
        static int32_t count(void*) { return 0; }
    };
    VantoLauncherCModProvider p{};
    p.package_count = &Provider::count;
    NetplayTestTable t;
    t.in_room = 1;
    LobbyPlanEntry a{}, b{};
    std::snprintf(a.package_id, sizeof a.package_id, "%s", "pa");
    std::snprintf(a.name, sizeof a.name, "%s", "Alpha");
    std::snprintf(b.package_id, sizeof b.package_id, "%s", "pb");
    std::snprintf(b.name, sizeof b.name, "%s", "Beta");
    std::snprintf(b.host_features, sizeof b.host_features, "%s", "one\ntwo");
    t.plan = {a, b};
    t.missing_mod_count = 2;
    t.slots().download_all = nullptr;
    auto m = ready_model(&t);
    m->mod_provider = &p;
    m->lobby_mods_open = 1;
    frames(*m, 3);
    EXPECT_TRUE(popup_open("Lobby Mods"));
    EXPECT_GT(t.count("plan_get"), 0);
    EXPECT_GT(t.count("entry_progress"), 0);
    EXPECT_EQ(t.count("download_one"), 0);
}

TEST_F(LobbyFrames, dragging_a_row_onto_another_moves_the_member) {
    NetplayTestTable t;
    t.in_room = 1;
    t.is_host = 1;
    t.room_capacity = 4;
    LobbyMember me = member(0, "Host");
    me.is_host = me.is_self = 1;
    t.members = {me, member(1, "Guest")};
    auto m = ready_model(&t);
    frames(*m, 3);
    // The drag begins near the left edge of row 1, the guest's row, and ends on the empty row 3.
    // Rows and member numbers agree here, hence move_member(1, 3).
    const ImVec2 from = row_centre("lobby_players", 1, 14.0f), to = row_centre("lobby_players", 3, 200.0f);
    ASSERT_GT(from.y, 0.0f);
    t.clear_calls();
    drag(*m, from, to);
    EXPECT_EQ(t.calls_named("move_member"), std::vector<std::string>{"move_member(1, 3)"});

    // the guest's machine: somebody else's row does not drag
    t.is_host = 0;
    // Now no row belongs to this user and the user is not the host, so the same pointer path must
    // not even begin a drag.
    t.members[0].is_self = 0;
    frames(*m, 2);
    t.clear_calls();
    drag(*m, from, to);
    EXPECT_EQ(t.count("move_member"), 0);
    EXPECT_EQ(t.count("request_seat"), 0);
}

// At 920 pixels the width divides into 520 for the seats, a gap of 20 and 380 for the side pane.
// One pixel less and the pane moves below the seats, at the same left edge and 320 high.
TEST_F(LobbyFrames, chat_pane_sits_beside_the_seats_from_920_pixels) {
    NetplayTestTable t;
    t.in_room = 1;
    auto m = ready_model(&t);
    struct Case {
        float width;
        bool beside;
    } cases[] = {{919.0f, false}, {920.0f, true}};
    for (const Case& c : cases) {
        body_w_ = c.width;
        // Several frames let the new width settle, and they give window_named the finished
        // previous frame it needs.
        frames(*m, 3);
        ImGuiWindow* seats = window_named("lobby_seats");
        ImGuiWindow* side = window_named("lobby_side");
        ASSERT_NE(seats, nullptr);
        ASSERT_NE(side, nullptr);
        if (c.beside) {
            EXPECT_FLOAT_EQ(seats->Size.x, c.width - 400.0f);
            EXPECT_FLOAT_EQ(side->Pos.x, seats->Pos.x + seats->Size.x + 20.0f);
            EXPECT_FLOAT_EQ(side->Size.x, 380.0f);
        } else {
            EXPECT_FLOAT_EQ(side->Pos.x, seats->Pos.x);
            EXPECT_GE(side->Pos.y, seats->Pos.y + seats->Size.y + 12.0f);
            EXPECT_FLOAT_EQ(side->Size.y, 320.0f);
        }
    }
}

TEST_F(LobbyFrames, keeping_the_seat_declines_requests_for_thirty_seconds) {
    NetplayTestTable t;
    t.in_room = 1;
    t.spectators_allowed = 1;
    t.spectator_capacity = 2;
    t.first_spectator = 8;
    // 9 is the asking member's number, which is spectator place 9 - 8 = 1 in this room.
    t.incoming_swap = std::make_pair(std::string("Mia"), 9);
    auto m = ready_model(&t);
    frames(*m, 3);
    ASSERT_TRUE(popup_open("Swap seats?"));
    EXPECT_EQ(t.count("answer_swap"), 0);
    ImGuiWindow* w = window_named("Swap seats?");
    ASSERT_NE(w, nullptr);
    const ImGuiStyle& st = ImGui::GetStyle();
    // The second button of the dialog's bottom row: past the padding, the 120 pixels of the first
    // button and one spacing, then 70 more to its middle.
    const ImVec2 keep(w->Pos.x + st.WindowPadding.x + 120.0f + st.ItemSpacing.x + 70.0f,
                      w->Pos.y + w->Size.y - st.WindowPadding.y - ImGui::GetFrameHeight() * 0.5f);
    click(*m, keep.x, keep.y);
    EXPECT_EQ(t.calls_named("answer_swap"), std::vector<std::string>{"answer_swap(0)"});
    EXPECT_FALSE(popup_open("Swap seats?"));
    // a new request within the 30 s: answered at once, no dialog
    t.clear_calls();
    t.incoming_swap = std::make_pair(std::string("Mia"), 9);
    // Just a few frames have passed since the refusal, far from thirty seconds. The refusal is
    // sent once over these three frames, not once per frame.
    frames(*m, 3);
    EXPECT_EQ(t.calls_named("answer_swap"), std::vector<std::string>{"answer_swap(0)"});
    EXPECT_FALSE(popup_open("Swap seats?"));
}

// A provider with one feature whose switch answers `enable_result`.
struct OneFeature {
    // Provider callbacks are plain function pointers, so the answer and the last request are kept
    // in statics. They survive from test to test, which is why a test sets both before it clicks.
    static int32_t enable_result;
    static std::string last_enable;
    static int32_t count(void*) { return 1; }
    static int32_t get(void*, int32_t i, VantoLauncherCModFeature* f) {
        if (i != 0) return 0;
        std::snprintf(f->package_id, sizeof f->package_id, "%s", "pk");
        std::snprintf(f->id, sizeof f->id, "%s", "turbo");
        std::snprintf(f->name, sizeof f->name, "%s", "Turbo");
        return 1;
    }
    static int32_t enable(void*, const char* package, const char* feature, int32_t on) {
        // Records package, feature and switch position in one string, for example pk/turbo=1, so
        // one comparison covers all three.
        last_enable = std::string(package) + "/" + feature + "=" + std::to_string(on);
        return enable_result;
    }
    static const char* error(void*) { return ""; }
};
int32_t OneFeature::enable_result = 1;
std::string OneFeature::last_enable;

TEST_F(LobbyFrames, host_switches_a_feature_for_the_room) {
    VantoLauncherCModProvider p{};
    p.feature_count = &OneFeature::count;
    p.feature_get = &OneFeature::get;
    p.feature_enable = &OneFeature::enable;
    p.error = &OneFeature::error;
    NetplayTestTable t;
    t.in_room = 1;
    t.is_host = 1;
    auto m = ready_model(&t);
    m->mod_provider = &p;
    m->lobby_mods_open = 1;
    frames(*m, 3);
    ImGuiWindow* list = window_named("lobby_mod_list");
    ASSERT_NE(list, nullptr);
    // The checkbox is the first item in the list and as wide as it is high, so its centre is half
    // a frame height in from the padding on both axes.
    const ImVec2 box(list->Pos.x + list->WindowPadding.x + ImGui::GetFrameHeight() * 0.5f,
                     list->Pos.y + list->WindowPadding.y + ImGui::GetFrameHeight() * 0.5f);
    OneFeature::enable_result = 1;
    OneFeature::last_enable.clear();
    click(*m, box.x, box.y);
    EXPECT_EQ(OneFeature::last_enable, "pk/turbo=1");
    // The room is told about a change only after the provider has accepted it. The refused click
    // below leaves the count at one and puts a message in the dialog instead.
    EXPECT_EQ(t.count("mods_changed"), 1);
    EXPECT_STREQ(m->mod_status_text, "");

    OneFeature::enable_result = 0;
    click(*m, box.x, box.y);
    EXPECT_EQ(t.count("mods_changed"), 1);
    EXPECT_STREQ(m->mod_status_text, "The mod operation failed.");
}

TEST_F(LobbyFrames, guest_download_arrow_reports_a_running_download) {
    struct Provider {
        static int32_t count(void*) { return 0; }
    };
    VantoLauncherCModProvider p{};
    p.package_count = &Provider::count;
    NetplayTestTable t;
    t.in_room = 1;
    LobbyPlanEntry a{};
    std::snprintf(a.package_id, sizeof a.package_id, "%s", "pa");
    std::snprintf(a.name, sizeof a.name, "%s", "Alpha");
    std::snprintf(a.version, sizeof a.version, "%s", "1.0");
    t.plan = {a};
    t.missing_mod_count = 1;
    // -2 is the answer for a download already in progress. It gets its own wording with the name
    // of the wanted mod, so the user knows what to fetch next.
    t.download_one_result = -2;
    auto m = ready_model(&t);
    m->mod_provider = &p;
    m->lobby_mods_open = 1;
    frames(*m, 3);
    ImGuiWindow* list = window_named("lobby_plan_list");
    ASSERT_NE(list, nullptr);
    // The arrow is a square, one text line plus four pixels a side, set against the right edge of
    // the list's content. Its centre is therefore half a side in from that edge.
    const float side = ImGui::GetTextLineHeight() + 4.0f;
    const ImVec2 arrow(list->ContentRegionRect.Max.x - side * 0.5f,
                       list->Pos.y + list->WindowPadding.y + side * 0.5f);
    click(*m, arrow.x, arrow.y);
    EXPECT_EQ(t.calls_named("download_one"), std::vector<std::string>{"download_one(0)"});
    EXPECT_STREQ(m->mod_status_text, "Already downloading \xE2\x80\x94 let it finish, then get Alpha.");

    // The arrow stays in place when downloads are unavailable, so the same click has to land on it
    // without any request going out.
    t.can_download = 0;
    t.clear_calls();
    frames(*m, 2);
    click(*m, arrow.x, arrow.y);
    EXPECT_EQ(t.count("download_one"), 0) << "an inert arrow without downloads";
}

// Features of a test provider: {name, enabled, hidden}.
struct HeaderFeatures {
    // The callbacks have no user data here, so the list is static. The test swaps it for each case
    // and empties it at the end.
    static std::vector<std::tuple<const char*, bool, bool>> list;
    static int32_t count(void*) { return int32_t(list.size()); }
    static int32_t get(void*, int32_t i, VantoLauncherCModFeature* f) {
        if (i < 0 || i >= int32_t(list.size())) return 0;
        std::snprintf(f->name, sizeof f->name, "%s", std::get<0>(list[i]));
        f->enabled = std::get<1>(list[i]);
        f->hidden = std::get<2>(list[i]);
        return 1;
    }
};
std::vector<std::tuple<const char*, bool, bool>> HeaderFeatures::list;

TEST(LobbyView, header_names_the_rooms_mods) {
    auto m = ready_model(nullptr);
    m->mod_provider = nullptr;
    EXPECT_EQ(lobby_header_text(m.get()), "LOBBY");
    VantoLauncherCModProvider p{};
    m->mod_provider = &p;
    EXPECT_EQ(lobby_header_text(m.get()), "Mods: vanilla match") << "no feature slots";
    p.feature_count = &HeaderFeatures::count;
    p.feature_get = &HeaderFeatures::get;
    // The first enabled feature is named and the others are counted. In the last case Hidden, Fog
    // and Sky make "+3 more", so an enabled feature counts here even when it is marked hidden.
    struct Case {
        std::vector<std::tuple<const char*, bool, bool>> features;
        const char* want;
    } cases[] = {
        {{}, "Mods: vanilla match"},
        {{{"Off", false, false}}, "Mods: vanilla match"},
        {{{"Off", false, false}, {"Turbo", true, false}}, "Mods: Turbo"},
        {{{"Turbo", true, false}, {"Hidden", true, true}, {"Fog", true, false}, {"Sky", true, false}},
         "Mods: Turbo +3 more"},
    };
    for (const Case& c : cases) {
        HeaderFeatures::list = c.features;
        EXPECT_EQ(lobby_header_text(m.get()), c.want);
    }
    HeaderFeatures::list.clear();
}

TEST(LobbySettings, connection_type_preview) {
    NetplayTestTable t;
    // The pairs are id and name, and the ids have gaps. The lookup must go by id: 5 finds Relay
    // although the list has two entries, and 4 matches neither.
    t.connection_types = {{3, "Direct"}, {5, "Relay"}};
    t.connection_type = 5;
    EXPECT_EQ(lobby_connection_type_preview(t.table()), "Relay");
    t.connection_type = 4;
    EXPECT_EQ(lobby_connection_type_preview(t.table()), "Unsupported connection type");
    t.connection_types.clear();
    EXPECT_EQ(lobby_connection_type_preview(t.table()), "Unsupported connection type");
    EXPECT_EQ(lobby_connection_type_preview(nullptr), "Unsupported connection type");
}

// Entering and leaving are decided by comparing the room state with the current view, so
// lobby_view_sync can run each frame. It changes something when the two disagree and otherwise
// leaves the view alone.
TEST(LobbyView, follows_the_room_in_and_out) {
    NetplayTestTable t;
    auto m = ready_model(&t);
    m->view = 3;
    t.in_room = 1;
    // Set beforehand to show that entering a room clears it, so the settings dialog reads the new
    // room's values when it opens.
    g_lobby_settings_synced = true;
    lobby_view_sync(m.get());
    EXPECT_EQ(m->view, 7);
    EXPECT_FALSE(g_lobby_settings_synced);
    // A second call while in the room must not disturb the view.
    lobby_view_sync(m.get());
    EXPECT_EQ(m->view, 7);
    t.in_room = 0;
    // These stand for what a room leaves behind. They are all nonzero, so the checks after the
    // sync show a real reset.
    m->netplay_page = 2;
    m->lobby_settings_open = 1;
    m->lobby_mods_open = 1;
    m->joined_room_size = 4;
    lobby_view_sync(m.get());
    EXPECT_EQ(m->view, 3);
    EXPECT_EQ(m->netplay_page, 0);
    EXPECT_EQ(m->room_is_lan, 0);
    EXPECT_EQ(m->lobby_settings_open, 0) << "a closed room's dialogs stay closed in the next room";
    EXPECT_EQ(m->lobby_mods_open, 0);
    EXPECT_EQ(m->joined_room_size, 0);
    m->view = 0;
    lobby_view_sync(m.get());
    EXPECT_EQ(m->view, 0) << "out of a room the other views stay";

    // without the in_room slot the model's flag says
    t.slots().in_room = nullptr;
    // Without the slot, room_is_lan decides whether the user is in a room. It has to be set again
    // here, because leaving cleared it.
    m->room_is_lan = 1;
    lobby_view_sync(m.get());
    EXPECT_EQ(m->view, 7);
    // and without a table nothing moves
    m->netplay = nullptr;
    // View 0 with room_is_lan still set would switch to the lobby if the flag alone were enough.
    // The missing table has to win.
    m->view = 0;
    lobby_view_sync(m.get());
    EXPECT_EQ(m->view, 0);
}

}  // namespace
