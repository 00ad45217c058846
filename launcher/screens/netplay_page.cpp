/*
 * Draws the netplay mode choice, the Discord sign-in page and the lobby browser, and carries out
 * what they ask for: connecting, joining, launching and keeping the network settings file. Each
 * page polls the callback table first and reads its state afterwards, so a change shows in the
 * same frame. Choosing a mode resets netplay_page to 0, which makes draw_netplay run its entry
 * step once. A join goes through np_join_row, directly or by way of the password dialog. A pending
 * launch ends in m->result, which stops the browser's drawing. The s_ variables keep timers, the
 * saved settings text and the locked room between frames.
 */
#include "launcher/screens/netplay_page.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "include/vanto_launcher.h"
#include "include/vanto_launcher_mods.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_udp_port.h"
#include "launcher/screens/emoji_text.h"
#include "launcher/screens/netplay_draw.h"
#include "launcher/screens/netplay_modals.h"
#include "launcher/screens/netplay_room.h"
#include "launcher/screens/netplay_rules.h"
#include "launcher/screens/toolkit.h"
#include "launcher/ui/vanto_moderation.h"
#include "platform/fs.h"

using launcher_ui::emoji_display;
using launcher_ui::emoji_text_unformatted;
using launcher_ui::np_draw_country_flag;
using np_draw::col;
using np_draw::text_in;
using np_draw::wrapped_in;

// The launch record a host may fill is larger than ours: it writes into this
// many bytes and only our record's bytes are kept.
static constexpr size_t kNpLaunchRecordBytes = 248;
static_assert(sizeof(VantoLauncherCNetplayHandoff) <= kNpLaunchRecordBytes, "launch record buffer");

namespace {

// How long the Online card stays disabled while a saved sign-in is being checked. First seen at
// 3.0 s, the check holds the card until 8.0 s; after that the card can be clicked even if the
// check is still running.
constexpr float kSigninQuietSeconds = 5.0f;
constexpr double kSigninRetrySeconds = 10.0;

// Set by first_visit before it does its work, so loading the file and the calls that go with it
// happen once, until np_reset_page_for_tests clears it.
bool s_network_settings_loaded = false;
double s_signin_waiting_since = 0.0;  // frame time the sign-in wait was first seen; 0 when not waiting
double s_quiet_signin_since = -1.0;  // frame time the mode page first saw a saved sign-in checked; < 0 none
bool s_settings_known = false;       // s_saved_* hold what the file last held
std::string s_saved_text;
// The locked row the password prompt was opened for: the list may change
// while the user types, and the password belongs to this room.
NpLobbyRow s_password_row{};
// s_password_row means something only while this is true. It survives a failed join, so another
// password is tried on the same room, and is cleared by a successful join or
// np_forget_password_row.
bool s_password_row_set = false;

const VantoLauncherCNetplayCallbacks* table(const LauncherModel* m) {
    // Null when there is no model, netplay is off or no table was given. Single entries can be
    // null too, so callers test each optional callback before using it.
    return m && m->netplay_enabled ? m->netplay : nullptr;
}

void put(char* dst, size_t cap, const char* src) {
    // Cuts text that is too long and still terminates it; a null source gives an empty string. The
    // source must not overlap dst, because snprintf does not allow that.
    std::snprintf(dst, cap, "%s", src ? src : "");
}

void set_status(LauncherModel* m, const char* text) {
    put(m->netplay_status, sizeof m->netplay_status, text);
}

bool starts_with(const char* s, const char* prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// The display-size combo both netplay pages carry when the game offers sizes.
void view_selector(LauncherModel* m) {
    if (m->view_size_count <= 1 || !m->view_size_labels) return;
    // No more than 16 sizes are listed. A stored index outside the list gives a blank preview
    // instead of a read past the labels, and it stays as it is until the user picks an entry.
    const int32_t n = std::min<int32_t>(m->view_size_count, 16);
    int32_t& current = m->settings.view_size;
    const char* preview = current >= 0 && current < n && m->view_size_labels[current] ? m->view_size_labels[current] : "";
    ImGui::SetNextItemWidth(200.0f);
    if (launcher_ui::begin_combo("Your display##netplay_view", preview)) {
        for (int32_t i = 0; i < n; ++i) {
            const char* label = m->view_size_labels[i] ? m->view_size_labels[i] : "";
            ImGui::PushID(i);
            if (ImGui::Selectable(label, i == current)) current = i;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", "Only changes your view. Other players can use a different size.");
}

void go_online(LauncherModel* m) {
    m->netplay_mode = 2;
    // Page 0 means "not entered yet": the next draw_netplay connects, asks for the list and moves
    // on to page 1.
    m->netplay_page = 0;
    // The wording matters: draw_netplay recognises this message by its "Connecting" prefix when it
    // clears it or replaces it with the failure text.
    set_status(m, "Connecting to lobby server\xE2\x80\xA6");
    launcher_model_set_view(m, 3);
}

bool signin_offered(const VantoLauncherCNetplayCallbacks* np) {
    // Sign-in counts as offered when the state and begin callbacks exist as well as the server's
    // own yes. Code behind a true result may therefore call signin_state without testing it again.
    return np->signin_state && np->signin_begin && np->signin_available &&
           np->signin_available(np->user) != 0;
}

// The part of the settings that the file holds, in its text form.
std::string settings_text(const LauncherModel* m) {
    // The preferred address wins over the one on display. np_network_settings_sync compares this
    // text with the last saved one, so any setting added here is also watched for changes.
    const char* ip = m->preferred_host_ip[0] ? m->preferred_host_ip : m->host_ip_text;
    return np_network_settings_format(m->lobby_url, ip, m->netplay_port_text);
}

bool fetch_row(const VantoLauncherCNetplayCallbacks* np, int32_t index, NpLobbyRow* row) {
    // The row is zeroed before anything can fail, so a false return leaves an empty row and not
    // stale data. On success the strings are terminated here, and callers can use strcmp and the
    // label helpers directly.
    std::memset(row, 0, sizeof *row);
    if (!np || !np->lobby_get || !np->lobby_get(np->user, index, row)) return false;
    np_lobby_row_terminate(row);
    return true;
}

// ---- the browser's parts ----

void lobby_row(LauncherModel* m, const LauncherTheme* th, int32_t i, const NpLobbyRow& row, bool disc_ok) {
    ImGui::TableNextRow(0, 32.0f);
    ImGui::TableSetColumnIndex(0);
    // i is the index in the host's list, not the position on screen, so it can be stored in
    // lobby_selected and handed back to lobby_get.
    ImGui::PushID(i);
    const float row_y = ImGui::GetCursorPosY();
    // The selectable covers the whole row, and AllowItemOverlap lets the Join button drawn later
    // on top of it still take its own clicks. The height of 26 is the 32 pixel row less the 3
    // pixel cell padding above and below.
    if (ImGui::Selectable("##lobby_row", i == m->lobby_selected,
                          ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap |
                              ImGuiSelectableFlags_AllowDoubleClick,
                          ImVec2(0.0f, 32.0f - 6.0f))) {
        m->lobby_selected = i;
        // Choosing another lobby drops the previous message, and this has to come before
        // np_join_selected, which may set a new one.
        m->netplay_status[0] = '\0';
        if (ImGui::IsMouseDoubleClicked(0)) np_join_selected(m);
    }
    const float text_y = row_y + (26.0f - ImGui::GetTextLineHeight()) * 0.5f;
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::SetCursorPosY(text_y);
    np_draw_country_flag(th, row.country);
    char label[96], shown[96];
    np_lobby_label(row, label, sizeof label);
    emoji_display(label, shown, sizeof shown);
    emoji_text_unformatted(shown);

    char cell[32];
    ImGui::TableSetColumnIndex(1);
    ImGui::SetCursorPosY(text_y);
    np_count_label(row.players, row.max_players, cell, sizeof cell);
    ImGui::TextUnformatted(cell);
    ImGui::TableSetColumnIndex(2);
    ImGui::SetCursorPosY(text_y);
    if (np_spectators_label(row, cell, sizeof cell))
        text_in(th->text_dim, cell);
    else
        ImGui::TextUnformatted(cell);
    ImGui::TableSetColumnIndex(3);
    ImGui::SetCursorPosY(text_y);
    if (np_latency_label(row, cell, sizeof cell))
        text_in(th->text_dim, cell);
    else
        ImGui::TextUnformatted(cell);
    ImGui::TableSetColumnIndex(4);
    ImGui::SetCursorPosY(row_y + 1.0f);
    // Centres the 64 pixel button: with 80 pixels available it moves right by (80 - 64) * 0.5 = 8.
    // The max keeps it at the left edge when the cell is narrower than the button.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - 64.0f) * 0.5f));
    if (!disc_ok) ImGui::BeginDisabled();
    if (ImGui::Button("Join", ImVec2(64.0f, 24.0f))) {
        m->lobby_selected = i;
        m->netplay_status[0] = '\0';
        np_join_selected(m);
    }
    if (!disc_ok) ImGui::EndDisabled();
    ImGui::PopID();
}

void lobby_table(LauncherModel* m, const LauncherTheme* th) {
    const VantoLauncherCNetplayCallbacks* np = table(m);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14.0f, 3.0f));
    const ImGuiTableFlags flags =
        ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp;
    if (ImGui::BeginTable("netplay_lobby_table", 5, flags)) {
        ImGui::TableSetupColumn("Lobby", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Players", ImGuiTableColumnFlags_WidthFixed, 64.0f);
        ImGui::TableSetupColumn("Spectators", ImGuiTableColumnFlags_WidthFixed, 82.0f);
        ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 64.0f);
        ImGui::TableSetupColumn("Join", ImGuiTableColumnFlags_WidthFixed, 80.0f);
        ImGui::TableHeadersRow();
        // A missing lobby_count counts as an empty list, and the cap limits how many rows are
        // fetched each frame. A zero or negative count shows the hint below and skips the fetch
        // loop.
        const int32_t count = std::min(np->lobby_count ? np->lobby_count(np->user) : 0, kNpMaxListRows);
        if (count < 1) {
            ImGui::TableNextRow(0, 32.0f);
            ImGui::TableSetColumnIndex(0);
            // The cursor already stands below the 3 pixel cell padding, hence the - 3. With 14
            // pixel text this gives (32 - 14) * 0.5 - 3 = 6, the same offset that lobby_row uses.
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (32.0f - ImGui::GetTextLineHeight()) * 0.5f - 3.0f);
            ImGui::TextUnformatted("No lobbies yet - host one.");
        }
        // Every row is fetched (a failed fetch drops out), only the visible ones are drawn.
        static std::vector<std::pair<int32_t, NpLobbyRow>> rows;
        // The vector is static so that its storage is reused from frame to frame; clear drops the
        // old rows but keeps the capacity.
        rows.clear();
        for (int32_t i = 0; i < count; ++i) {
            NpLobbyRow row;
            // The host's index is stored beside the row, since positions shift when a fetch fails.
            // With four lobbies and index 1 failing, rows holds 0, 2 and 3, and a click on the
            // second drawn row selects lobby 2.
            if (fetch_row(np, i, &row)) rows.emplace_back(i, row);
        }
        const bool disc_ok = launcher_model_netplay_disc_ok(m) != 0;
        ImGuiListClipper clipper;
        // The clipper works out the visible range from one common row height, so it needs the
        // exact number of rows that can be drawn. That is why failed fetches are removed
        // beforehand and not skipped while drawing.
        clipper.Begin(int(rows.size()));
        while (clipper.Step())
            for (int k = clipper.DisplayStart; k < clipper.DisplayEnd; ++k)
                lobby_row(m, th, rows[size_t(k)].first, rows[size_t(k)].second, disc_ok);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

void online_row(LauncherModel* m, const LauncherTheme* th, int32_t i, const VantoLauncherCOnlinePlayer& p) {
    ImGui::TableNextRow(0, 26.0f);
    ImGui::TableSetColumnIndex(0);
    ImGui::PushID(i);
    np_draw_country_flag(th, p.country);
    char clean[64], name[96];
    np_peer_clean(p.name, sizeof p.name, clean, sizeof clean);
    // A name with nothing left after cleaning is shown as "Player", so the row still has something
    // to read and to right-click.
    emoji_display(clean[0] ? clean : "Player", name, sizeof name);
    if (p.is_self) {
        ImGui::PushStyleColor(ImGuiCol_Text, col(th->link));
        emoji_text_unformatted(name);
        ImGui::PopStyleColor();
        ImGui::SameLine(0.0f, 4.0f);
        text_in(th->text_dim, "(you)");
    } else {
        emoji_text_unformatted(name);
        // The menu attaches to the last drawn item, so this call has to come straight after the
        // name and before the "(ignored)" mark. The user's own row gets no menu.
        np_player_menu(m, th, p.account_id, clean, nullptr);
        // An ignored player stays in the list with a mark, whereas online_panel leaves a blocked
        // one out altogether.
        if (vanto_moderation_is_ignored(p.account_id)) {
            ImGui::SameLine(0.0f, 4.0f);
            text_in(th->text_dim, "(ignored)");
        }
    }
    ImGui::TableSetColumnIndex(1);
    if (p.in_lobby) {
        if (p.hosting)
            text_in(th->ok, "Hosting");
        else
            text_in(th->text, "In lobby");
        char room[64], room_shown[96];
        np_peer_clean(p.room_name, sizeof p.room_name, room, sizeof room);
        // The hover test refers to the "Hosting" or "In lobby" text just drawn; nothing that draws
        // an item may be put between the two. Without a room name there is no tooltip.
        if (room[0] && ImGui::IsItemHovered()) {
            emoji_display(room, room_shown, sizeof room_shown);
            ImGui::BeginTooltip();
            emoji_text_unformatted(room_shown);
            ImGui::EndTooltip();
        }
    } else {
        text_in(th->text_dim, "Browsing");
    }
    ImGui::PopID();
}

void online_panel(LauncherModel* m, const LauncherTheme* th) {
    const VantoLauncherCNetplayCallbacks* np = table(m);
    // online_count and online_get are called here without a null test. draw_netplay takes care of
    // that by passing the presence of both to np_online_panel_shown before it calls this panel.
    const int32_t count = np->online_count(np->user);
    text_in(th->link, "PLAYERS ONLINE");
    ImGui::SameLine();
    char n[16];
    std::snprintf(n, sizeof n, "%d", count);
    text_in(th->text_dim, n);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Players on the lobby server for this game.");
    if (count < 1) {
        text_in(th->text_dim, "Nobody else is online for this game.");
        return;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8.0f, 3.0f));
    if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Where", ImGuiTableColumnFlags_WidthFixed, 72.0f);
        static std::vector<std::pair<int32_t, VantoLauncherCOnlinePlayer>> players;
        players.clear();
        for (int32_t i = 0; i < std::min(count, kNpMaxListRows); ++i) {
            VantoLauncherCOnlinePlayer p{};
            if (!np->online_get(np->user, i, &p)) continue;
            // The callback filled fixed-size arrays, so each one is terminated before it is used
            // as a string. The account id has to be done before the moderation lookup below.
            p.name[sizeof p.name - 1] = '\0';
            p.account_id[sizeof p.account_id - 1] = '\0';
            p.country[sizeof p.country - 1] = '\0';
            p.room_name[sizeof p.room_name - 1] = '\0';
            // Blocked players are dropped while collecting, so the clipper's count matches the
            // rows drawn. The user's own entry is exempt and stays visible.
            if (!p.is_self && vanto_moderation_is_blocked(p.account_id)) continue;
            players.emplace_back(i, p);
        }
        ImGuiListClipper clipper;
        clipper.Begin(int(players.size()));
        while (clipper.Step())
            for (int k = clipper.DisplayStart; k < clipper.DisplayEnd; ++k)
                online_row(m, th, players[size_t(k)].first, players[size_t(k)].second);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

void first_visit(LauncherModel* m) {
    if (s_network_settings_loaded) return;
    // Set before the work starts and not undone if the file cannot be read, so a missing file does
    // not cause a new read in each frame. The caller has already checked that the table exists.
    s_network_settings_loaded = true;
    np_load_network_settings(m);
    const VantoLauncherCNetplayCallbacks* np = table(m);
    // The file has to be loaded first, because this hands over the server address it may have
    // replaced. An empty address is not passed on.
    if (m->lobby_url[0] && np->set_lobby_url) np->set_lobby_url(np->user, m->lobby_url);
    if (np->startup_switch_a) np->startup_switch_a(np->user, 1);
    if (np->startup_switch_b) np->startup_switch_b(np->user, 1);
    // Runs after the load so that the saved address can be matched against the machine's current
    // ones.
    np_refresh_host_ip(m);
    // Taken after the refresh, so an address picked there does not count as a change by the user
    // and the file is not rewritten just because the page was opened.
    s_saved_text = settings_text(m);
    s_settings_known = true;
}

}  // namespace

// ---- mode page ----

bool np_mode_card(const LauncherTheme* th, const char* id, const char* title, const char* description, float width,
                  bool accent) {
    constexpr float kHeight = 150.0f;
    ImGui::PushID(id);
    const ImVec2 start = ImGui::GetCursorPos();
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const ImVec2 p1(p0.x + width, p0.y + kHeight);
    // Dear ImGui does not accept an item of zero width, so a very narrow window still gets 1
    // pixel. The button draws nothing itself; its hover and focus state choose the colours painted
    // below.
    const bool clicked = ImGui::InvisibleButton("##card", ImVec2(std::max(1.0f, width), kHeight));
    const bool hot = ImGui::IsItemHovered() || ImGui::IsItemFocused();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p0, p1, ImGui::GetColorU32(col(hot ? th->surface_raised : th->panel_bg)), 10.0f);
    if (hot)
        dl->AddRect(p0, p1, ImGui::GetColorU32(col(accent ? th->accent : th->info)), 10.0f, 0, 2.0f);
    else
        dl->AddRect(p0, p1, ImGui::GetColorU32(col(th->border)), 10.0f, 0, 1.0f);
    dl->AddText(ImVec2(p0.x + 20.0f, p0.y + 18.0f), ImGui::GetColorU32(col(accent ? th->link : th->text)), title);
    // Text starts 20 pixels in and wraps at width - 48, which leaves 28 pixels on the right: a
    // card 368 wide wraps its description at 320.
    dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(p0.x + 20.0f, p0.y + 50.0f),
                ImGui::GetColorU32(col(th->text_dim)), description, nullptr, std::max(1.0f, width - 48.0f));
    // Leaves the cursor below the card, 150 + 14 = 164 pixels under its top. The mode page
    // therefore sets the position itself to place the second card beside the first.
    ImGui::SetCursorPos(ImVec2(start.x, start.y + kHeight + 14.0f));
    ImGui::PopID();
    return clicked;
}

void draw_netplay_mode_page(LauncherModel* m, const LauncherTheme* th) {
    if (!m || !th) return;
    const VantoLauncherCNetplayCallbacks* np = table(m);
    if (!np) return;
    if (np->poll) np->poll(np->user);
    view_selector(m);
    text_in(th->link, "NETPLAY");
    wrapped_in(th->text_dim, std::min(760.0f, ImGui::GetContentRegionAvail().x),
               "How do you want to play? You can change this any time by coming back here.");
    ImGui::Dummy(ImVec2(0.0f, 18.0f));

    const float card_w = np_mode_card_width(ImGui::GetContentRegionAvail().x);
    const ImVec2 top = ImGui::GetCursorPos();
    bool chosen = false;
    if (np_mode_card(th, "lan", "LAN / Direct IP",
                     "Play with someone on your network, or connect straight to an address they give you. No "
                     "account, no lobby server.",
                     card_w, false)) {
        m->netplay_mode = 1;
        m->netplay_page = 0;
        m->netplay_status[0] = '\0';
        launcher_model_set_view(m, 3);
        chosen = true;
    }

    const bool offered = signin_offered(np);
    const int32_t state = offered ? np->signin_state(np->user) : 0;
    const double now = ImGui::GetTime();
    bool quiet = false;
    if (offered && state == 1) {
        // The start time is kept from the first frame that sees state 1. Leaving that state sets
        // it back to -1, so a later check gets its full five seconds again.
        if (s_quiet_signin_since < 0.0) s_quiet_signin_since = now;
        quiet = now - s_quiet_signin_since < kSigninQuietSeconds;
    } else {
        s_quiet_signin_since = -1.0;
    }
    const char* online_text =
        !offered ? "Find players on the lobby server. This server does not offer sign-in, so you will play as a guest."
        : quiet  ? "Checking your saved sign-in\xE2\x80\xA6"
                 : "Find players on the lobby server. Sign in with Discord so your name is yours across sessions.";
    ImGui::SetCursorPos(ImVec2(top.x + card_w + 24.0f, top.y));
    if (quiet) ImGui::BeginDisabled();
    const bool online = np_mode_card(th, "online", "Online Netplay", online_text, card_w, true);
    if (quiet) ImGui::EndDisabled();
    // Both cards are evaluated in the same frame, and a click on the LAN card takes precedence
    // here, so that its mode and view are not overwritten.
    if (online && !chosen) {
        // The state is read again at the click. Without sign-in the first test already decides, so
        // a null signin_state is not called; a user who is already signed in skips the sign-in
        // page.
        if (!offered || np->signin_state(np->user) == 2)
            go_online(m);
        else
            launcher_model_set_view(m, 9);
    }

    ImGui::SetCursorPos(ImVec2(top.x, top.y + 190.0f));
    if (!offered) return;
    if (state == 2) {
        text_in(th->text_dim, "Signed in as");
        ImGui::SameLine(0.0f, 6.0f);
        char shown[128];
        const char* name = np->account_name ? np->account_name(np->user) : nullptr;
        char clean[128];
        np_peer_clean(name, sizeof clean, clean, sizeof clean);
        emoji_display(clean, shown, sizeof shown);
        ImGui::PushStyleColor(ImGuiCol_Text, col(th->ok));
        emoji_text_unformatted(shown);
        ImGui::PopStyleColor();
    } else if (state == 1) {
        text_in(th->text_dim, quiet ? "Checking your saved sign-in\xE2\x80\xA6"
                                         : "Still checking your saved sign-in \xE2\x80\x94 you can continue as a guest.");
    } else if (state == 3) {
        char error[160], line[200];
        np_peer_clean(np->signin_error ? np->signin_error(np->user) : nullptr, sizeof error, error, sizeof error);
        // The line has room for the longest case: 13 bytes of "Not signed in", 5 for the spaced
        // dash, 159 of error text and the terminator make 178 of 200. Without an error text the
        // dash is left out.
        std::snprintf(line, sizeof line, "Not signed in%s%s", error[0] ? " \xE2\x80\x94 " : "", error);
        wrapped_in(th->warn, std::min(760.0f, ImGui::GetContentRegionAvail().x), line);
    }
}

// ---- sign-in page ----

void draw_signin_page(LauncherModel* m, const LauncherTheme* th) {
    if (!m || !th) return;
    const VantoLauncherCNetplayCallbacks* np = table(m);
    if (!np) return;
    if (np->poll) np->poll(np->user);
    const int32_t state = np->signin_state ? np->signin_state(np->user) : 0;
    // This is how the page moves on by itself: the poll above can bring in the finished sign-in,
    // and the browser view is chosen before anything is drawn. The wait timer is cleared for the
    // next sign-in.
    if (state == 2) {
        s_signin_waiting_since = 0.0;
        go_online(m);
        return;
    }
    text_in(th->link, "SIGN IN");
    wrapped_in(th->text, 640.0f,
               "Signing in with Discord gives you a name that is yours across sessions and devices, on this "
               "server and any other that uses it.");
    wrapped_in(th->text_dim, 640.0f,
               "Online play on this server needs an account. LAN and Direct IP do not \xE2\x80\x94 go back "
               "and pick those to play without signing in.");
    ImGui::Dummy(ImVec2(0.0f, 16.0f));
    const double now = ImGui::GetTime();
    if (state == 1) {
        // Zero stands for "not waiting", so a wait that begins at frame time 0 is stored as 1e-6
        // instead. A wait first seen at 20 s offers the retry button from 30 s on.
        if (s_signin_waiting_since <= 0.0) s_signin_waiting_since = std::max(now, 1e-6);
        text_in(th->link, "Waiting for Discord\xE2\x80\xA6");
        wrapped_in(th->text, 640.0f,
                   "Finish signing in on the page that opened in your browser. This screen will move on by "
                   "itself.");
        if (now - s_signin_waiting_since >= kSigninRetrySeconds) {
            wrapped_in(th->text, 640.0f,
                       "Still waiting. If the browser never opened, or you closed the page, start again:");
            if (ImGui::Button("Retry Discord Sign In", ImVec2(240.0f, 36.0f))) {
                if (np->signin_begin) np->signin_begin(np->user);
                // Restarts the ten seconds, which hides the button again: a retry at 30 s brings
                // it back at 40 s if the state is still waiting.
                s_signin_waiting_since = std::max(now, 1e-6);
            }
        }
    } else {
        s_signin_waiting_since = 0.0;
        // The button comes first in the condition so that it is drawn even when signin_begin is
        // missing; a click then does nothing.
        if (ImGui::Button("Sign in with Discord", ImVec2(240.0f, 40.0f)) && np->signin_begin)
            np->signin_begin(np->user);
        if (state == 3) {
            char error[160];
            np_peer_clean(np->signin_error ? np->signin_error(np->user) : nullptr, sizeof error, error, sizeof error);
            if (error[0]) wrapped_in(th->warn, 640.0f, error);
        }
    }
    ImGui::Dummy(ImVec2(0.0f, 20.0f));
    if (ImGui::Button("Back", ImVec2(120.0f, 34.0f))) launcher_model_set_view(m, 8);
}

// ---- lobby browser ----

void draw_netplay(LauncherModel* m, const LauncherTheme* th) {
    if (!m || !th) return;
    const VantoLauncherCNetplayCallbacks* np = table(m);
    if (!np) return;
    first_visit(m);
    const char* own = np_effective_name(m);
    // Opens the name prompt by itself once while no name is known. name_prompt_shown keeps it from
    // coming back in the next frame when the user closes it without entering one.
    if (!own[0] && !m->name_prompt_open && !m->name_prompt_shown) {
        m->name_prompt_shown = 1;
        put(m->player_name, sizeof m->player_name, own);
        m->name_prompt_error[0] = '\0';
        m->name_prompt_open = 1;
    }
    // The entry step for a newly chosen mode. LAN sets its browse scope and asks for the list
    // without connecting, while online goes through np_connect_and_list. Both leave page 1 behind,
    // so this does not repeat, and the old selection is dropped because it was an index into
    // another list.
    if (m->netplay_page == 0) {
        if (m->netplay_mode == 1) {
            if (np->set_browse_scope) np->set_browse_scope(np->user, 1);
            if (np->request_lobby_list) np->request_lobby_list(np->user);
            m->netplay_page = 1;
            m->netplay_status[0] = '\0';
        } else {
            np_connect_and_list(m);
        }
        m->lobby_selected = -1;
    }
    // The order matters: polling brings in new events, then the last error is taken over, then a
    // pending launch is handled. The connection state read below is thus the current one.
    if (np->poll) np->poll(np->user);
    np_ingest_last_error(m, np);
    if (np->launch_pending && np->launch_pending(np->user)) np_try_launch(m);
    // np_try_launch may just have set the result. The launcher is then done with this page, so the
    // rest of the frame is not drawn.
    if (m->result != 0) return;

    const bool connected = np->is_connected && np->is_connected(np->user);
    if (connected) {
        if (np->is_connecting) np->is_connecting(np->user);
        if (starts_with(m->netplay_status, "Connecting")) m->netplay_status[0] = '\0';
    } else if (!np->is_connecting || !np->is_connecting(np->user)) {
        if (m->netplay_page && starts_with(m->netplay_status, "Connecting"))
            set_status(m, "Could not reach lobby server.");
    }

    view_selector(m);
    const bool lan = m->netplay_mode == 1;
    const float avail_w = ImGui::GetContentRegionAvail().x;
    const bool online = !lan && np_online_panel_shown(np->online_count && np->online_get, avail_w);
    const bool chat = !lan && np->server_chat_send && np->server_chat_count && np->server_chat_get && connected;
    // Zero makes the child window fill the remaining space, which suits LAN because it has neither
    // the players panel nor the chat.
    const float list_h = lan ? 0.0f
                             : np_lobby_list_height(ImGui::GetContentRegionAvail().y, chat, ImGui::GetStyle().ItemSpacing.y);
    const float list_w = lan ? 0.0f : np_lobby_list_width(avail_w, online);

    if (ImGui::BeginChild("netplay_lobbies", ImVec2(online ? list_w : 0.0f, list_h), false,
                          ImGuiWindowFlags_NoBackground)) {
        text_in(th->link, "LOBBIES");
        if (m->netplay_status[0]) text_in(th->warn, m->netplay_status);
        ImGui::Spacing();
        np_push_blocks(m);
        // The scope is set again in each frame before lobby_table counts and fetches, so the list
        // matches the mode on display: 1 for LAN, 2 for online.
        if (np->set_browse_scope) np->set_browse_scope(np->user, lan ? 1 : 2);
        lobby_table(m, th);
    }
    ImGui::EndChild();
    if (online) {
        ImGui::SameLine(0.0f, 20.0f);
        if (ImGui::BeginChild("netplay_online", ImVec2(kNpOnlinePanelWidth, list_h), false)) online_panel(m, th);
        ImGui::EndChild();
    }
    if (chat) {
        if (ImGui::BeginChild("netplay_server_chat", ImVec2(0.0f, kNpServerChatHeight), false)) {
            const ChatPanelIo io{np->user, np->server_chat_send, np->server_chat_count, np->server_chat_get};
            // The model keeps this flag as an integer but the panel takes a bool pointer, so it is
            // copied out and written back after the call.
            bool refocus = m->server_chat_refocus != 0;
            draw_chat_panel(m, th, io, "server_chat", "SERVER CHAT",
                            "Everyone online for this game sees this \xE2\x80\x94 no history, only what is said while "
                            "you are here.",
                            "Message everyone playing this game\xE2\x80\xA6", "Server chat is not available right now.",
                            m->server_chat_input, sizeof m->server_chat_input, &m->server_chat_serial, &refocus);
            m->server_chat_refocus = refocus ? 1 : 0;
        }
        ImGui::EndChild();
    }
}

// ---- actions ----

void np_connect_and_list(LauncherModel* m) {
    const VantoLauncherCNetplayCallbacks* np = table(m);
    if (!np) return;
    if (np->set_display_name && m->settings.netplay_name[0]) {
        // One byte longer than the setting and zero-filled, so a stored name that uses its whole
        // array without a terminator still reaches the callback terminated.
        char name[sizeof m->settings.netplay_name + 1] = {};
        std::memcpy(name, m->settings.netplay_name, sizeof m->settings.netplay_name);
        np->set_display_name(np->user, name);
    }
    // With a live connection the list is simply asked for again and no "Connecting" status is set,
    // since nothing would be waited for.
    if (np->is_connected && np->is_connected(np->user)) {
        if (np->is_connecting) np->is_connecting(np->user);
        if (np->request_lobby_list) np->request_lobby_list(np->user);
        m->netplay_page = 1;
        return;
    }
    const bool connecting = np->is_connecting && np->is_connecting(np->user);
    // An attempt that is already running is not started a second time. The list request below is
    // made in either case, before the connection is up.
    if (!connecting && np->connect) np->connect(np->user);
    if (np->request_lobby_list) np->request_lobby_list(np->user);
    m->netplay_page = 1;
    set_status(m, "Connecting to lobby server\xE2\x80\xA6");
}

void np_join_selected(LauncherModel* m) {
    const VantoLauncherCNetplayCallbacks* np = table(m);
    if (!np) return;
    if (m->lobby_selected < 0) {
        set_status(m, "Select a lobby from the server list.");
        return;
    }
    NpLobbyRow row;
    // The selection is just an index, and the list may have become shorter since the click, so the
    // row is fetched again now.
    if (!fetch_row(np, m->lobby_selected, &row)) {
        set_status(m, "Selected lobby is no longer available.");
        return;
    }
    // A locked room is not joined here. The password field is wiped, the dialog is opened and a
    // copy of the row is kept; the join follows from np_join_selected_with_password.
    if (row.locked) {
        std::memset(m->lobby_password, 0, sizeof m->lobby_password);
        m->netplay_status[0] = '\0';
        m->lobby_password_open = 1;
        s_password_row = row;
        s_password_row_set = true;
        return;
    }
    static const NpJoinTexts kPageTexts = {
        "Could not join lobby.",
        "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.",
        "Could not join lobby.",
    };
    np_join_row(m, row, "", kPageTexts);
}

bool np_join_row(LauncherModel* m, const NpLobbyRow& row, const char* password, const NpJoinTexts& texts) {
    const VantoLauncherCNetplayCallbacks* np = table(m);
    if (!np) return false;
    if (!np->join_lobby) {
        set_status(m, texts.failed);
        return false;
    }
    char bind[64] = {};
    // The local UDP port has to be settled before joining, because its bind text is an argument of
    // join_lobby. If no port is found, the lobby is not contacted.
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
        set_status(m, "No free UDP port near 7778. Try again.");
        return false;
    }
    const int32_t r = np->join_lobby(np->user, &row, password ? password : "", bind);
    if (r != 0) {
        // join_lobby reports 0 for success, -2 for a wrong password and -3 for no lobby; other
        // values get the general text. The caller supplies the wording, as the page and the
        // password dialog phrase these cases differently.
        set_status(m, r == -2 ? texts.wrong_password : r == -3 ? texts.no_lobby : texts.failed);
        return false;
    }
    // Room fields change only after a successful join, so a failure leaves the model's previous
    // room data intact. For a LAN room the code is the id without its 4 character prefix:
    // "lan:ABCD" gives "ABCD".
    if (starts_with(row.id, "lan:")) {
        m->room_is_lan = 1;
        put(m->join_code, sizeof m->join_code, row.id + 4);
    } else {
        m->room_is_lan = 0;
        m->join_code[0] = '\0';
    }
    // A maximum of 0 or 1 is not taken as a room size, and the model's limit is used instead. That
    // limit depends on room_is_lan, which therefore has to be set first.
    m->joined_room_size =
        row.max_players > 1 ? row.max_players : launcher_model_netplay_room_max_players(m, m->room_is_lan);
    m->netplay_status[0] = '\0';
    return true;
}

bool np_join_selected_with_password(LauncherModel* m, const char* password) {
    const VantoLauncherCNetplayCallbacks* np = table(m);
    if (!np) return false;
    // The room the dialog was opened for, found again by its id: the list
    // may have changed while the password was typed.
    NpLobbyRow row;
    bool have = false;
    int32_t index = -1;
    // The kept row decides which room is meant, and the current list only tells where it is now: a
    // room at index 2 when the dialog opened may be found at 5. If it is no longer listed, index
    // stays -1 and the kept copy itself is used for the join.
    if (s_password_row_set) {
        row = s_password_row;
        have = true;
        const int32_t count = np->lobby_count ? std::min(np->lobby_count(np->user), kNpMaxListRows) : 0;
        for (int32_t i = 0; i < count && index < 0; ++i) {
            NpLobbyRow listed;
            if (fetch_row(np, i, &listed) && std::strcmp(listed.id, row.id) == 0) index = i;
        }
    } else if (m->lobby_selected >= 0) {
        index = m->lobby_selected;
    }
    // When the host can resolve a listed room, its answer replaces the kept copy, and its refusal
    // ends the join even though a copy exists.
    if (index >= 0 && np->resolve_join_target) {
        NpLobbyRow target{};
        have = np->resolve_join_target(np->user, index, &target) != 0;
        if (have) {
            np_lobby_row_terminate(&target);
            row = target;
        }
    } else if (!have && index >= 0) {
        have = fetch_row(np, index, &row);
    }
    if (!have) {
        set_status(m, "Selected lobby is no longer available.");
        return false;
    }
    static const NpJoinTexts kDialogTexts = {
        "Incorrect password.",
        "No LAN/Direct IP lobby at that address.",
        "Could not join lobby.",
    };
    // A failed join returns with the kept row still set, so the user can correct the password for
    // the same room.
    if (!np_join_row(m, row, password, kDialogTexts)) return false;
    s_password_row_set = false;
    return true;
}

void np_forget_password_row() {
    s_password_row_set = false;
}

void np_try_launch(LauncherModel* m) {
    const VantoLauncherCNetplayCallbacks* np = table(m);
    if (!np || !np->take_launch) return;
    // Zeroed, so a field that the host leaves unwritten reads as 0, and aligned so that the bytes
    // can be viewed as our record type.
    alignas(VantoLauncherCNetplayHandoff) unsigned char record[kNpLaunchRecordBytes] = {};
    auto* handoff = reinterpret_cast<VantoLauncherCNetplayHandoff*>(record);
    // No launch taken, or a record that does not request one, is not an error: the status line
    // stays as it was.
    if (!np->take_launch(np->user, handoff) || handoff->requested == 0) return;
    // A launch needs a selected game image that passed its checks. The refusal is shown to the
    // user, and the host is told that the request was consumed, so it does not remain open.
    if (!launcher_model_can_launch(m)) {
        const char* noun = m->media_noun && m->media_noun[0] ? m->media_noun : "ROM";
        std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", noun);
        std::snprintf(m->netplay_status, sizeof m->netplay_status, "Cannot start: select your %s first.", noun);
        if (np->launch_consumed) np->launch_consumed(np->user);
        return;
    }
    const auto* provider = static_cast<const VantoLauncherCModProvider*>(m->mod_provider);
    // Comes after the launch check because it uses the path of the selected image. Without a
    // provider or this callback there is nothing to commit and the launch goes ahead.
    if (provider && provider->commit_netplay &&
        !provider->commit_netplay(provider->ctx, launcher_model_rom_path(m))) {
        const char* error = provider->error ? provider->error(provider->ctx) : nullptr;
        put(m->mod_status_text, sizeof m->mod_status_text, error && *error ? error : "The mod operation failed.");
        std::snprintf(m->netplay_status, sizeof m->netplay_status, "Cannot start: %s", m->mod_status_text);
        return;
    }
    // Copies just the bytes of our own record out of the larger buffer. The session must be in the
    // settings before result is set, because draw_netplay stops as soon as it sees that.
    std::memcpy(&m->settings.netplay_session, record, sizeof m->settings.netplay_session);
    if (np->launch_consumed) np->launch_consumed(np->user);
    m->result = 1;
}

void np_refresh_host_ip(LauncherModel* m) {
    const VantoLauncherCNetplayCallbacks* np = table(m);
    if (!np) return;
    m->host_ip_count = 0;
    const int32_t cap = int32_t(sizeof m->host_ips / sizeof m->host_ips[0]);
    // i counts the addresses asked for, not those kept, and skipped ones only lower host_ip_count.
    // The write below thus stays inside host_ips.
    for (int32_t i = 0; np->host_address_get && i < cap; ++i) {
        VantoLauncherCHostAddress a{};
        if (!np->host_address_get(np->user, i, &a)) break;
        a.address[sizeof a.address - 1] = '\0';
        a.label[sizeof a.label - 1] = '\0';
        if (!a.address[0]) continue;
        bool seen = false;
        for (int32_t k = 0; k < m->host_ip_count && !seen; ++k)
            seen = std::strcmp(m->host_ips[k].address, a.address) == 0;
        // The same address may be reported more than once; the first entry stays, together with
        // its label.
        if (seen) continue;
        LauncherHostIp& e = m->host_ips[m->host_ip_count++];
        put(e.address, sizeof e.address, a.address);
        put(e.label, sizeof e.label, a.label);
    }
    // The single local address is a fallback for a host that cannot list addresses or listed none
    // that could be used.
    if (m->host_ip_count == 0) {
        if (!np->local_address) {
            put(m->host_ip_text, sizeof m->host_ip_text, "Unavailable");
            return;
        }
        char local[64] = {};
        if (np->local_address(np->user, local, sizeof local)) {
            local[sizeof local - 1] = '\0';
            if (local[0]) {
                LauncherHostIp& e = m->host_ips[m->host_ip_count++];
                put(e.address, sizeof e.address, local);
                put(e.label, sizeof e.label, "Local network");
            }
        }
    }
    if (m->host_ip_count == 0) {
        // Only the displayed text changes here. preferred_host_ip keeps its value, so a later
        // refresh can pick that address again once it is back.
        put(m->host_ip_text, sizeof m->host_ip_text, "Unavailable");
        return;
    }
    // The preferred address is looked for first, or the displayed one if there is none. With A and
    // B in the list, a wish for B picks index 1 and a wish for C falls back to index 0, which then
    // becomes the new preference.
    const char* want = m->preferred_host_ip[0] ? m->preferred_host_ip : m->host_ip_text;
    int32_t pick = 0;
    for (int32_t k = 0; k < m->host_ip_count; ++k)
        if (std::strcmp(m->host_ips[k].address, want) == 0) {
            pick = k;
            break;
        }
    char chosen[64];
    put(chosen, sizeof chosen, m->host_ips[pick].address);
    put(m->host_ip_text, sizeof m->host_ip_text, chosen);
    put(m->preferred_host_ip, sizeof m->preferred_host_ip, chosen);
}

int np_load_network_settings(LauncherModel* m) {
    std::string text;
    if (!m || !platform::read_text_file(kNpNetworkSettingsPath, text, nullptr)) return 0;
    const NpNetworkSettings s = np_network_settings_parse(text);
    // Values that are missing or empty in the file leave the model's present ones untouched, so a
    // file with just a port changes just the port. The result is 1 once the file was read,
    // whatever it held.
    if (!s.lobby_url.empty()) put(m->lobby_url, sizeof m->lobby_url, s.lobby_url.c_str());
    if (!s.preferred_ip.empty()) {
        put(m->host_ip_text, sizeof m->host_ip_text, s.preferred_ip.c_str());
        put(m->preferred_host_ip, sizeof m->preferred_host_ip, s.preferred_ip.c_str());
    }
    if (!s.preferred_port.empty()) put(m->netplay_port_text, sizeof m->netplay_port_text, s.preferred_port.c_str());
    return 1;
}

int np_save_network_settings(LauncherModel* m) {
    if (!m) return 0;
    std::error_code ec;
    // create_directory makes one level at a time, so the parent comes first. Its errors are not
    // looked at, because a folder that is really missing shows up as a failed write below.
    std::filesystem::create_directory("saves", ec);
    std::filesystem::create_directory("saves/netplay", ec);
    const std::string text = settings_text(m);
    if (!platform::write_file_atomic(kNpNetworkSettingsPath, text, nullptr)) {
        std::fprintf(stderr, "[launcher] cannot write %s\n", kNpNetworkSettingsPath);
        return 0;
    }
    // Remembered only after the write succeeded, so that s_saved_text matches the file and
    // np_network_settings_sync has nothing more to do.
    s_saved_text = text;
    s_settings_known = true;
    return 1;
}

void np_network_settings_sync(LauncherModel* m) {
    // Until first_visit or a save has recorded a text, there is nothing to compare with. Stopping
    // here keeps the model's starting values from overwriting a file that has not been read yet.
    if (!m || !table(m) || !s_settings_known) return;
    if (settings_text(m) == s_saved_text) return;
    // A failed write is logged once per change, not every frame.
    if (!np_save_network_settings(m)) s_saved_text = settings_text(m);
}

const char* np_effective_name(const LauncherModel* m) {
    if (!m) return "";
    const VantoLauncherCNetplayCallbacks* np = table(m);
    // A signed-in account's name takes precedence over the local one; an empty or null account
    // name falls back to the setting. The pointer belongs to the host or the model, so a caller
    // that needs the name for longer should copy it.
    if (np && np->signin_state && np->account_name && np->signin_state(np->user) == 2) {
        const char* name = np->account_name(np->user);
        if (name && name[0]) return name;
    }
    return m->settings.netplay_name;
}

// Puts the page back to its state at program start, so the next draw_netplay loads the settings
// again. The kept row itself needs no clearing, since it is not read while its flag is false.
void np_reset_page_for_tests() {
    s_password_row_set = false;
    s_network_settings_loaded = false;
    s_quiet_signin_since = -1.0;
    s_signin_waiting_since = 0.0;
    s_settings_known = false;
    s_saved_text.clear();
}
