// The lobby screen and its per-frame room snapshot. The snapshot is rebuilt
// on every call from the netplay table; members are read into cleared
// records and their texts terminated before use. The screen keeps only the
// swap-decline deadline and the dismissed flag of the game-copy prompt.
#include "launcher/screens/lobby_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "launcher/launcher_cards.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_mod_visibility.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/builtin_picker.h"
#include "launcher/screens/lobby_rules.h"
#include "launcher/screens/netplay_page.h"
#include "launcher/screens/netplay_text.h"
#include "launcher/screens/picker_requests.h"
#include "launcher/screens/toolkit.h"

// Runs the lobby view each frame: draw_lobby polls the room, reports this machine's card and
// readiness, takes one LobbySnapshot and hands it to the seat pane, prompts and dialogs, so these
// agree on the room within a frame. lobby_view_sync is the way in and out, switching between view
// 7 and view 3 as the room appears or goes. Decisions come from the lobby_rules functions, while
// the code here gathers their facts and draws the answers. The callback table may have empty
// slots, so callbacks are tested before they are called. This flag is cleared on both entering and
// leaving a room.
bool g_lobby_settings_synced = false;

namespace {

// In ImGui::GetTime seconds. While the clock is below it, incoming swap requests are declined
// without asking; 0.0 means none are.
double s_swap_decline_until = 0.0;
// Set by "Later" and cleared when the game can launch or the room is left, so the prompt does not
// reopen on the next frame.
bool s_lobby_rom_dismissed = false;

ImVec4 col(const float c[4]) {
    return ImVec4(c[0], c[1], c[2], c[3]);
}

bool profile_is_psx(const LauncherModel* m) {
    return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0;
}

// Appends to text that is already terminated, cutting what does not fit. The buffers in the
// snapshot qualify because np_lobby_snapshot zeroes them first.
void append_bounded(char* dst, size_t cap, const char* text) {
    const size_t have = std::strlen(dst);
    if (have + 1 >= cap) return;
    std::snprintf(dst + have, cap - have, "%s", text);
}

}  // namespace

// Works on a copy because np_peer_field writes into the buffer it is given, while callers pass
// const records. strnlen keeps the read inside the field even when the peer sent no terminator.
std::string lobby_peer_text(const char* field, size_t size) {
    if (!field || size == 0) return {};
    std::string copy(field, strnlen(field, size));
    copy.push_back(0);  // np_peer_field makes the field's last byte the terminator
    // np_peer_field is told the buffer holds size bytes, so a short text has to be padded up to
    // that. "Ann" in a 64-byte field goes from 3 to 4 and then to 64 bytes before the call, and is
    // trimmed to the returned length after it.
    copy.resize(std::max(copy.size(), size));
    const size_t n = np_peer_field(copy.data(), size);
    copy.resize(n);
    return copy;
}

void np_lobby_snapshot(LauncherModel* m, const VantoLauncherCNetplayCallbacks* cb, LobbySnapshot* out) {
    // Zeroing comes before the null test, so a caller without a model still gets an empty room.
    // Later steps rely on it too: counts start at 0 and texts start empty for append_bounded.
    std::memset(out, 0, sizeof *out);
    if (!m) return;
    void* u = cb ? cb->user : nullptr;
    out->is_host = cb && cb->is_host && cb->is_host(u) ? 1 : 0;
    const int32_t n = cb && cb->room_member_count ? cb->room_member_count(u) : 0;

    const bool has_capacity = cb && cb->room_capacity;
    const int32_t capacity = has_capacity ? cb->room_capacity(u) : 0;
    // The model is asked for its maximum only when neither a capacity above 1 nor a stored size
    // exists; otherwise lobby_seat_count would not read the value, and 0 stands in.
    const int32_t max_players = has_capacity && capacity > 1 ? 0
                                : m->joined_room_size >= 1
                                    ? 0
                                    : launcher_model_netplay_room_max_players(m, m->room_is_lan);
    const LobbySeatCount sc = lobby_seat_count(has_capacity, capacity, m->joined_room_size, max_players);
    // Written back to the model, so the last reported capacity still sizes the room if a later
    // call reports none. lobby_view_sync clears it when the room goes.
    m->joined_room_size = sc.room_size;
    out->seat_count = sc.seats;

    if (cb && cb->spectators_allowed && cb->spectators_allowed(u)) {
        const int32_t cap = cb->spectator_capacity ? cb->spectator_capacity(u) : 0;
        // The clamp bounds the loops over the spectators, whatever the callback reports.
        out->spectator_count = std::clamp(cap, 0, 4);
        out->first_spectator = cb->first_spectator ? cb->first_spectator(u) : 0;
        // Spectators are numbered on from the players, so a first number below 1 leaves no place
        // for a player, and the spectator table is dropped.
        if (out->first_spectator < 1) out->spectator_count = 0;
    }

    for (int32_t i = 0; cb && cb->member_get && i < n; ++i) {
        LobbyMember r{};
        // A failed read skips that member alone. The record is fresh on each pass, so nothing of
        // the previous member can leak into it.
        if (!cb->member_get(u, i, &r)) continue;
        r.name[sizeof r.name - 1] = 0;
        r.player_id[sizeof r.player_id - 1] = 0;
        r.country[sizeof r.country - 1] = 0;
        r.missing_files_list[sizeof r.missing_files_list - 1] = 0;
        if (r.is_spectator) {
            // Member numbers run across both tables: with first_spectator 4, number 5 lands in
            // place 1. The subtraction is done in 64 bits so that an extreme number from a peer
            // cannot overflow before the range test.
            const int64_t place = static_cast<int64_t>(r.number) - out->first_spectator;
            if (place >= 0 && place < out->spectator_count) {
                out->spectators[place] = r;
                // A record without a name counts as an empty place. If two records carry the same
                // number, the later one replaces the earlier.
                out->spectator_present[place] = r.name[0] ? 1 : 0;
            }
        } else if (r.number >= 0 && r.number < 8) {
            out->seats[r.number] = r;
            out->seat_present[r.number] = r.name[0] ? 1 : 0;
        }
    }

    // Runs to seat_count and not to 8, so a member stored beyond the room's seats is neither
    // counted nor able to hold the start.
    for (int32_t s = 0; s < out->seat_count; ++s) {
        if (!out->seat_present[s]) continue;
        ++out->seated;
        const LobbyMember& mb = out->seats[s];
        // The host counts as seated but is never waited for. The host's own gaps reach PLAY
        // through cannot_launch and local_missing_count instead.
        if (mb.is_host) continue;
        const std::string name = lobby_peer_text(mb.name);
        // One member can land in both lists: with all mods present, a file missing and ready
        // unset, this test and the next both hold.
        if (lobby_member_needs_files(mb.mods_known, mb.is_self, mb.missing_mods, mb.missing_files)) {
            char entry[256];
            std::snprintf(entry, sizeof entry, "%s%s (%s)", out->needs_files_count ? ", " : "", name.c_str(),
                          lobby_files_labels(m, mb.missing_files_list).c_str());
            append_bounded(out->needs_files_text, sizeof out->needs_files_text, entry);
            ++out->needs_files_count;
        }
        if (lobby_member_not_ready(mb.ready, mb.mods_known, mb.missing_mods)) {
            // The separator goes in ahead of each name but the first, so the count must be raised
            // only after the name is added.
            if (out->not_ready_count) append_bounded(out->not_ready_names, sizeof out->not_ready_names, ", ");
            append_bounded(out->not_ready_names, sizeof out->not_ready_names, name.c_str());
            ++out->not_ready_count;
        }
    }

    // This machine's missing files come from its own plan and not from its member record, which is
    // why lobby_member_needs_files leaves out the user's own seat.
    const std::vector<LobbyMissingFile> local = lobby_plan_missing_files(m, cb);
    out->local_missing_count = static_cast<int32_t>(local.size());
    for (size_t i = 0; i < local.size(); ++i) {
        if (i) append_bounded(out->local_missing_text, sizeof out->local_missing_text, ", ");
        append_bounded(out->local_missing_text, sizeof out->local_missing_text, local[i].resource.label);
    }

    out->cannot_launch = launcher_model_can_launch(m) ? 0 : 1;
    const bool has_layout = cb && cb->room_layout;
    const bool has_link = cb && cb->is_link_room;
    // Smaller rooms keep the zero from the memset, and their layout callbacks are not called.
    if (out->seat_count > 3)
        out->link_room = lobby_link_room(out->seat_count, has_layout, has_layout ? cb->room_layout(u) : 0, has_link,
                                         has_link ? cb->is_link_room(u) : 0)
                             ? 1
                             : 0;
}

namespace {

// The card this machine brings: none without a slot-1 card, else what the
// last inspection said, else assumed good.
int32_t local_card_state(const LauncherModel* m) {
    if (!m->settings.memcard1_enabled) return 0;
    if (m->settings.memcard1_path[0] && m->memcard_inspected[0]) return m->memcard_formatted[0] ? 1 : 0;
    return 1;
}

// Sets up six columns, matching the count seat_table gives BeginTable; the two have to change
// together. The "##" keeps the first header blank while still giving the column an ID.
void table_columns(bool spectators) {
    ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32.0f);
    ImGui::TableSetupColumn("Slot", ImGuiTableColumnFlags_WidthFixed, 40.0f);
    ImGui::TableSetupColumn(spectators ? "Spectator" : "Player", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 100.0f);
    ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 72.0f);
    ImGui::TableSetupColumn("Kick", ImGuiTableColumnFlags_WidthFixed, 56.0f);
    ImGui::TableHeadersRow();
}

constexpr ImGuiTableFlags kTableFlags =
    ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp;

// Draws rows from up to but not including to, so one view can be split over two tables. Each row
// still gets the full list of views, not just the slice it is drawn in.
void seat_table(LauncherModel* m, const LauncherTheme& th, const VantoLauncherCNetplayCallbacks* cb, const char* id,
                const LobbySeatView& view, int32_t from, int32_t to, const LobbySeatView* views, int32_t view_count,
                bool is_host, float line_h) {
    // EndTable may be called only after BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable(id, 6, kTableFlags)) return;
    table_columns(view.spectators != 0);
    for (int32_t r = from; r < to; ++r) draw_lobby_seat_row(m, th, cb, view, r, views, view_count, is_host, line_h);
    ImGui::EndTable();
}

void seat_pane(LauncherModel* m, const LauncherTheme& th, const VantoLauncherCNetplayCallbacks* cb,
               const LobbySnapshot& snap) {
    void* u = cb->user;
    const bool is_host = snap.is_host != 0;
    const float line_h = ImGui::GetTextLineHeight();
    ImGui::TextColored(col(th.highlight), "PLAYERS");
    ImGui::SameLine();
    ImGui::TextColored(col(th.text_dim), "  %d / %d seated", snap.seated, snap.seat_count);
    if (m->netplay_status[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, col(th.warn));
        ImGui::PushTextWrapPos(0.0f);
        // Passing the end keeps the read inside the array if the status is unterminated, and a
        // percent sign in it is printed as it is.
        ImGui::TextUnformatted(m->netplay_status, m->netplay_status + strnlen(m->netplay_status, sizeof m->netplay_status));
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }

    // The views point into the snapshot and are good only as long as it is. The second is filled
    // only when there are spectator places, and view_count tells the rows whether it may be read.
    LobbySeatView views[2];
    views[0] = {snap.seats, snap.seat_present, snap.seat_count, 0, 0, "P"};
    int32_t view_count = 1;
    if (snap.spectator_count > 0) {
        views[1] = {snap.spectators, snap.spectator_present, snap.spectator_count, snap.first_spectator, 1, "S"};
        view_count = 2;
    }

    if (snap.link_room) {
        ImGui::TextColored(col(th.accent), "RIV-Izuz lobby");
        ImGui::SameLine(0, 0);
        ImGui::TextColored(col(th.text_dim), " \xE2\x80\x94 two linked consoles, 2 players each");
        ImGui::TextUnformatted("Console A \xE2\x80\x94 Players 1 & 2");
        // Both console tables are slices of the same players view, so a row keeps its room-wide
        // index: Console B starts at index 2, which is Player 3.
        seat_table(m, th, cb, "lobby_players_a", views[0], 0, 2, views, view_count, is_host, line_h);
        ImGui::Spacing();
        ImGui::TextUnformatted("Console B \xE2\x80\x94 Players 3 & 4");
        seat_table(m, th, cb, "lobby_players_b", views[0], 2, std::min(snap.seat_count, 4), views, view_count,
                   is_host, line_h);
        if (snap.seat_count < 3 || (!snap.seat_present[2] && (snap.seat_count == 3 || !snap.seat_present[3])))
            ImGui::TextColored(col(th.text_dim),
                               "Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race.");
    } else {
        if (snap.spectator_count > 0) ImGui::TextColored(col(th.text_dim), "Players");
        seat_table(m, th, cb, "lobby_players", views[0], 0, snap.seat_count, views, view_count, is_host, line_h);
    }

    const bool psx = profile_is_psx(m);
    if (snap.seat_count > 1 && snap.seat_present[1] && cb->set_p2_card && psx) {
        const LobbyMember& p2 = snap.seats[1];
        // A missing p2_card_allowed slot counts as permission, so only a callback that answers 0
        // hides the line.
        if (p2.card_capable && p2.has_card && p2.card_offered && (!cb->p2_card_allowed || cb->p2_card_allowed(u)))
            ImGui::TextColored(col(th.text_dim),
                               "P2 (%s) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this match.",
                               lobby_peer_text(p2.name).c_str());
    }

    if (snap.spectator_count > 0) {
        ImGui::TextColored(col(th.text_dim), "Spectators");
        seat_table(m, th, cb, "lobby_spectators", views[1], 0, snap.spectator_count, views, view_count, is_host,
                   line_h);
        bool host_watching = false;
        // The presence flag is tested as well, because the host mark of a record without a name
        // must not count.
        for (int32_t i = 0; i < snap.spectator_count; ++i)
            host_watching = host_watching || (snap.spectator_present[i] && snap.spectators[i].is_host);
        if (host_watching) {
            ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_dim));
            ImGui::TextWrapped("%s", is_host ? "You are hosting from the spectator table: you keep save states and "
                                               "the host controls; your controller is not in the game."
                                             : "The host is spectating and still runs the match.");
            ImGui::PopStyleColor();
        }
    }

    if (psx) {
        // Eight entries suffice because lobby_seat_count never returns more seats. Empty seats are
        // skipped and the rest packed, since lobby_bios_notice treats each entry as a real member.
        // Spectators are not passed, so a host who is watching leaves it without a host and no
        // notice is shown.
        LobbyBiosSeat seats[8];
        int32_t k = 0;
        for (int32_t s = 0; s < snap.seat_count; ++s) {
            if (!snap.seat_present[s]) continue;
            const LobbyMember& mb = snap.seats[s];
            seats[k++] = {mb.is_host != 0, mb.bios_reported != 0, mb.has_bios != 0, mb.open_bios != 0};
        }
        const LobbyBiosNotice notice = lobby_bios_notice(seats, k);
        if (notice.text) {
            ImGui::Spacing();
            ImGui::PushStyleColor(ImGuiCol_Text, col(notice.warn ? th.warn : th.ok));
            ImGui::TextWrapped("%s", notice.text);
            ImGui::PopStyleColor();
        }
    }

    if (cb->swap_state) {
        // State 1 is waiting and -1 is declined, which stays on screen until the user presses OK.
        // State 2 is cleared at once without a text.
        const int32_t st = cb->swap_state(u);
        if (st == 1) {
            ImGui::TextColored(col(th.text_dim), "Waiting for the other player to accept the seat swap\xE2\x80\xA6");
        } else if (st == -1) {
            ImGui::TextColored(col(th.warn), "That player kept their seat.");
            ImGui::SameLine();
            // The button comes first in the test so that it is drawn even when clear_swap_state is
            // missing.
            if (ImGui::SmallButton("OK##swapres") && cb->clear_swap_state) cb->clear_swap_state(u);
        } else if (st == 2 && cb->clear_swap_state) {
            cb->clear_swap_state(u);
        }
    }
    const double now = ImGui::GetTime();
    // The cast drops the fraction, so one is added to round up: 29.4 s left reads 30 and 0.2 s
    // reads 1, never 0.
    if (now < s_swap_decline_until)
        ImGui::TextColored(col(th.text_dim), "Declining seat requests for another %d s.",
                           static_cast<int>(s_swap_decline_until - now) + 1);
    if (is_host && (cb->move_member || cb->kick_member))
        ImGui::TextColored(col(th.text_dim), "%s",
                           snap.spectator_count > 0
                               ? "Drag a row to move a player; drag between the tables to move somebody in or out "
                                 "of play."
                               : "Drag a row to move a player to another seat.");
}

void side_pane(LauncherModel* m, const LauncherTheme& th, const VantoLauncherCNetplayCallbacks* cb) {
    // The panel needs all three callbacks; with any one missing the user gets the plain text below
    // instead.
    if (cb->chat_count && cb->chat_send && cb->chat_get) {
        const ChatPanelIo io{cb->user, cb->chat_send, cb->chat_count, cb->chat_get};
        // The model keeps the flag as an integer and the panel takes a bool pointer, so it is
        // copied in here and the panel's answer is copied back after the call.
        bool refocus = m->lobby_chat_refocus != 0;
        draw_chat_panel(m, &th, io, "lobby_chat", "CHAT", "Say hello \xE2\x80\x94 everyone in the room sees this.",
                        "Message the lobby\xE2\x80\xA6", "Chat is not available in this room.", m->lobby_chat_input,
                        sizeof m->lobby_chat_input, &m->lobby_chat_serial, &refocus);
        m->lobby_chat_refocus = refocus ? 1 : 0;
        return;
    }
    ImGui::TextColored(col(th.highlight), "CHAT");
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.text_dim));
    ImGui::TextWrapped("%s", "This build does not have lobby chat.");
    ImGui::PopStyleColor();
}

// Takes in a swap request and draws the question. It runs each frame even without a request, since
// a popup already open must be submitted again to stay on screen.
void swap_request(const LauncherTheme& th, const VantoLauncherCNetplayCallbacks* cb, const LobbySnapshot& snap) {
    void* u = cb->user;
    const char* title = "Swap seats?";
    // Kept between frames because the popup outlives the callback's answer: it goes on showing the
    // last name and seat in a frame where incoming_swap reports nothing.
    static std::string s_name;
    static int32_t s_seat = -1;
    if (cb->incoming_swap) {
        char name[64] = {};
        int32_t seat = -1;
        if (cb->incoming_swap(u, name, sizeof name, &seat)) {
            // Within the 30 seconds after "Keep my seat" a new request is answered with 0 here and
            // never reaches the popup.
            if (ImGui::GetTime() < s_swap_decline_until) {
                if (cb->answer_swap) cb->answer_swap(u, 0);
            } else {
                s_name = lobby_peer_text(name);
                s_seat = seat;
                // The same request may be reported frame after frame, so the popup is opened only
                // when it is not open already.
                if (!ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
            }
        }
    }
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::Text("%s wants to swap seats with you.", s_name.empty() ? "Another player" : s_name.c_str());
    if (s_seat >= 0) {
        // Seats share one numbering, with spectators starting at first_spectator. With that at 4,
        // seat 1 reads P2 and seat 5 reads S2, from 5 + 1 - 4.
        if (snap.spectator_count <= 0 || s_seat < snap.first_spectator)
            ImGui::TextColored(col(th.text_dim), "They are in P%d; you would move there.", s_seat + 1);
        else
            ImGui::TextColored(col(th.text_dim),
                               "They are watching from S%d; you would move there and they would take your seat.",
                               s_seat + 1 - snap.first_spectator);
    }
    if (ImGui::Button("Swap", ImVec2(120, 0))) {
        if (cb->answer_swap) cb->answer_swap(u, 1);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Keep my seat", ImVec2(140, 0))) {
        if (cb->answer_swap) cb->answer_swap(u, 0);
        // Starts the quiet period that both the automatic decline above and the countdown in
        // seat_pane read.
        s_swap_decline_until = ImGui::GetTime() + 30.0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Asks for the game copy while the model cannot launch. The dismissed flag, an open picker or the
// popup itself each keep it from being opened again.
void game_copy_prompt(LauncherModel* m, const LobbySnapshot& snap) {
    const char* title = "Game ROM needed";
    const char* noun = m->media_noun && m->media_noun[0] ? m->media_noun : "ROM";
    // Being able to launch forgets an earlier "Later", so losing the copy afterwards brings the
    // prompt back.
    if (!snap.cannot_launch) {
        s_lobby_rom_dismissed = false;
    } else if (!s_lobby_rom_dismissed && !g_picker.open && !ImGui::IsPopupOpen(title)) {
        ImGui::OpenPopup(title);
    }
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // The copy can turn up while the prompt is showing, and then it closes itself. EndPopup is
    // still due on this path because BeginPopupModal returned true.
    if (!snap.cannot_launch) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    // The window sizes itself to its contents and so offers no fixed edge to wrap at. TextWrapped
    // respects a wrap position that is already pushed, which holds the text to 520 pixels.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520.0f);
    ImGui::TextWrapped("Every player runs the match from their own copy of %s. Select your %s so the match can start.",
                       m->title && m->title[0] ? m->title : "this game", noun);
    ImGui::PopTextWrapPos();
    char label[96];
    std::snprintf(label, sizeof label, "Select %s\xE2\x80\xA6", noun);
    if (ImGui::Button(label, ImVec2(180, 0))) lobby_pick_game_rom(m);
    ImGui::SameLine();
    if (ImGui::Button("Later", ImVec2(120, 0))) {
        s_lobby_rom_dismissed = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace

// Puts back the state that lasts between frames, so one test cannot affect the next. The name and
// seat held inside swap_request are not touched.
void lobby_reset_for_tests() {
    s_swap_decline_until = 0.0;
    s_lobby_rom_dismissed = false;
    g_lobby_settings_synced = false;
    lobby_mod_files_reset_for_tests();
}

bool lobby_rom_prompt_dismissed() {
    return s_lobby_rom_dismissed;
}

void lobby_rom_prompt_forget() {
    s_lobby_rom_dismissed = false;
}

// Names the first enabled and listed mod and counts the others: three of them read "Mods: A +2
// more". Without a model or provider the plain title is returned.
std::string lobby_header_text(const LauncherModel* m) {
    const auto* p = m ? static_cast<const VantoLauncherCModProvider*>(m->mod_provider) : nullptr;
    if (!p) return "LOBBY";
    int32_t on = 0;
    std::string first;
    // With either callback missing the count is 0, and the text is the same as with no mod
    // enabled.
    const int32_t n = p->feature_count && p->feature_get ? p->feature_count(p->ctx) : 0;
    for (int32_t i = 0; i < n; ++i) {
        VantoLauncherCModFeature f{};
        // Features that cannot be read, are off or are not listed are passed over before counting,
        // so the "+N more" figure covers listed ones only.
        if (!p->feature_get(p->ctx, i, &f) || !f.enabled || !launcher_mod_feature_listed(p, &f)) continue;
        f.name[sizeof f.name - 1] = 0;
        if (on++ == 0) first = f.name;
    }
    if (on == 0) return "Mods: vanilla match";
    if (on == 1) return "Mods: " + first;
    return "Mods: " + first + " +" + std::to_string(on - 1) + " more";
}

// Compares the room state with the current view and acts only when they differ, so calling it
// again without a change does nothing.
void lobby_view_sync(LauncherModel* m) {
    if (!m || !m->netplay_enabled || !m->netplay) return;
    const VantoLauncherCNetplayCallbacks* cb = m->netplay;
    // Without an in_room callback the model's LAN flag stands in for it. draw_lobby uses the same
    // test, and the two must agree or the view and its contents would part.
    const bool in_room = cb->in_room ? cb->in_room(cb->user) != 0 : m->room_is_lan != 0;
    if (in_room && m->view != 7) {
        g_lobby_settings_synced = false;
        launcher_model_set_view(m, 7);
    } else if (!in_room && m->view == 7) {
        // A room that went away closes what Leave Lobby closes, so no dialog
        // of it opens again in the next room.
        lobby_rom_prompt_forget();
        m->lobby_settings_open = 0;
        m->lobby_mods_open = 0;
        // A size left over here would be taken as the stored size by lobby_seat_count and give the
        // next room the wrong number of seats until it reported its own.
        m->joined_room_size = 0;
        m->room_is_lan = 0;
        m->netplay_page = 0;
        g_lobby_settings_synced = false;
        launcher_model_set_view(m, 3);
    }
}

// Draws one frame of the room. The order matters: polling and reporting come first, then the room
// test, the snapshot, the panes and last the popups.
void draw_lobby(LauncherModel* m, const LauncherTheme& th) {
    if (!m || !m->netplay_enabled || !m->netplay) return;
    const VantoLauncherCNetplayCallbacks* cb = m->netplay;
    void* u = cb->user;

    // Polled before anything is read, so that the error text, the launch test and the snapshot
    // below follow the poll.
    if (cb->poll) cb->poll(u);
    np_ingest_last_error(m, cb);
    // Sent again each frame, as is the ready flag below, so a change of card or game copy reaches
    // the room without a separate notification.
    if (cb->set_p2_card && profile_is_psx(m)) cb->set_p2_card(u, local_card_state(m), -1);
    if (cb->set_local_ready) cb->set_local_ready(u, launcher_model_can_launch(m) ? 1 : 0);
    if (cb->launch_pending && cb->launch_pending(u)) np_try_launch(m);

    // Tested after the poll, which may be where the room's end is noticed. Only a line of text is
    // drawn then; the change of view is left to lobby_view_sync.
    const bool in_room = cb->in_room ? cb->in_room(u) != 0 : m->room_is_lan != 0;
    if (!in_room) {
        ImGui::TextColored(col(th.text_dim), "Leaving lobby\xE2\x80\xA6");
        return;
    }

    LobbySnapshot snap;
    np_lobby_snapshot(m, cb, &snap);
    const float w = ImGui::GetContentRegionAvail().x;
    // The wide layout uses up the width exactly: w - 400 for the seats, a gap of 20 and 380 for
    // the side pane. At 920 the seats get 520.
    const bool wide = w >= 920.0f;

    // Makes both child panes transparent, so the matching pop has to wait until the second one has
    // ended.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    if (wide) {
        ImGui::BeginChild("lobby_seats", ImVec2(w - 400.0f, 0.0f), false);
        seat_pane(m, th, cb, snap);
        ImGui::EndChild();
    } else {
        ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
        launcher_ui::begin_auto_child("lobby_seats", 0.0f);
        seat_pane(m, th, cb, snap);
        launcher_ui::end_auto_child();
        ImGui::PopStyleVar();
    }
    if (wide) {
        ImGui::SameLine(0.0f, 20.0f);
    } else {
        ImGui::Dummy(ImVec2(0.0f, 12.0f));
    }
    // When narrow, the pane sits below the seats at full width with a height of 320; when wide, a
    // height of 0 takes what is left.
    ImGui::BeginChild("lobby_side", ImVec2(wide ? 380.0f : 0.0f, wide ? 0.0f : 320.0f), false);
    side_pane(m, th, cb);
    ImGui::EndChild();
    ImGui::PopStyleColor();

    // The dialogs and prompts are drawn after both panes have ended, so they belong to the outer
    // window and not to a child.
    draw_lobby_settings_dialog(m, th, cb, snap.is_host != 0);
    swap_request(th, cb, snap);
    game_copy_prompt(m, snap);
    draw_lobby_mods_dialog(m, th, cb, snap.is_host != 0);
    // Read after the mods dialog has run, so a change it makes to the flag counts in this frame.
    // While that dialog is open the mod-file prompt is held back.
    if (m->lobby_mods_open) return;
    // The game copy comes first: until this machine can launch, game_copy_prompt has the screen
    // and the files are not asked for.
    if (!snap.cannot_launch) draw_lobby_mod_files_popup(m, th, cb, snap.is_host != 0);
}
