/*
 * Turns what the user typed into a join or a new server connection. The draw functions run each
 * frame, let ImGui edit buffers inside LauncherModel in place, and call the np_ functions when a
 * button or Enter fires. A dialog closes on success or cancel and stays open on failure, so the
 * typed text can be corrected. Because the edits land in the model at once, closing also has to
 * put back or wipe what must not stay there.
 */
#include "launcher/screens/netplay_join.h"

#include "launcher/screens/netplay_draw.h"

#include <imgui.h>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "include/vanto_launcher.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/netplay_modals.h"
#include "launcher/screens/netplay_page.h"
#include "launcher/screens/netplay_rules.h"

namespace {

// Null while netplay is switched off even if a table is installed, so one test covers a null
// model, the switch and an absent table.
const VantoLauncherCNetplayCallbacks* table(const LauncherModel* m) {
    return m && m->netplay_enabled ? m->netplay : nullptr;
}

using np_draw::begin_flag_modal;
using np_draw::col;
using np_draw::text_in;
using np_draw::wrapped_in;

// The port field takes digits alone.
int digits_only(ImGuiInputTextCallbackData* data) {
    // For a character filter, 0 keeps the typed character and 1 drops it.
    return data->EventChar >= '0' && data->EventChar <= '9' ? 0 : 1;
}

void status_line(const LauncherModel* m, const LauncherTheme* th) {
    if (m->netplay_status[0]) wrapped_in(th->warn, 420.0f, m->netplay_status);
}

}  // namespace

// Uses the same port rule as the Host Lobby dialog: "0", "65536" and "80a" fail in both.
bool np_direct_join_enabled(const char* host, const char* port) {
    return host && host[0] && np_host_port_valid(port);
}

bool np_join_direct(LauncherModel* m) {
    // Repeats the test that greys the button, for callers that come without the dialog. It also
    // means the strtoul below sees digits naming 1..65535 and cannot overflow.
    if (!table(m) || !np_direct_join_enabled(m->direct_host, m->direct_port)) return false;
    // Leading zeros go: "08080" is port 8080.
    const unsigned long port = std::strtoul(m->direct_port, nullptr, 10);
    // This row does not come from the lobby list: the id is the one field filled in, and it
    // carries the address.
    NpLobbyRow row{};
    const int n = std::snprintf(row.id, sizeof row.id, "lan:%s:%lu", m->direct_host, port);
    // snprintf returns the length the whole text needs, so a result equal to the buffer size
    // already means a lost character.
    if (n < 0 || size_t(n) >= sizeof row.id) {
        // A cut address would reach some other host.
        std::snprintf(m->netplay_status, sizeof m->netplay_status, "%s", "That host address is too long to join.");
        return false;
    }
    static const NpJoinTexts kDirectTexts = {
        "Incorrect password.",
        "No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, and the "
        "firewall allows the game port.",
        "Could not join (lobby full, already started, or game/version mismatch).",
    };
    if (!np_join_row(m, row, m->direct_password, kDirectTexts)) return false;
    // The 1 asks for the LAN limit, the same argument np_host_create passes for a LAN room.
    m->joined_room_size = launcher_model_netplay_room_max_players(m, 1);
    return true;
}

bool np_network_settings_save(LauncherModel* m) {
    const VantoLauncherCNetplayCallbacks* np = table(m);
    if (!np || !m->lobby_url[0]) return false;
    // The table gets the address before the reconnect below. A table without this slot still gets
    // the save and the reconnect.
    if (np->set_lobby_url) np->set_lobby_url(np->user, m->lobby_url);
    np_save_network_settings(m);
    np_connect_and_list(m);
    return true;
}

// Needed because the text field edits lobby_url directly: cancelling has to overwrite the typing
// with the table's value.
void np_network_settings_cancel(LauncherModel* m) {
    const VantoLauncherCNetplayCallbacks* np = table(m);
    const char* url = np && np->lobby_url_get ? np->lobby_url_get(np->user) : nullptr;
    std::snprintf(m->lobby_url, sizeof m->lobby_url, "%s", url ? url : "");
}

void draw_network_settings_modal(LauncherModel* m, const LauncherTheme* th) {
    // Clearing the flag first lets begin_flag_modal close a dialog that is already on screen when
    // netplay goes away.
    if (!table(m)) m->network_settings_open = 0;
    if (!begin_flag_modal("Network Settings", m->network_settings_open != 0, 520.0f)) return;
    text_in(th->text_dim, "Lobby server URL");
    ImGui::SetNextItemWidth(440.0f);
    const bool enter = ImGui::InputText("##lobby_server_url", m->lobby_url, sizeof m->lobby_url,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
    bool close = false;
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) {
        np_network_settings_cancel(m);
        close = true;
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(m->lobby_url[0] == 0);
    const bool save = ImGui::Button("Save", ImVec2(120.0f, 0.0f));
    ImGui::EndDisabled();
    // Cancel wins over a save in the same frame. Enter still fires while Save is greyed, so the
    // empty URL is refused inside np_network_settings_save and the dialog stays open.
    if (!close && (save || enter) && np_network_settings_save(m)) close = true;
    if (close) {
        m->network_settings_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_join_lobby_modal(LauncherModel* m, const LauncherTheme* th) {
    if (!table(m)) m->lobby_password_open = 0;
    if (!begin_flag_modal("Join Lobby", m->lobby_password_open != 0)) return;
    ImGui::SetNextItemWidth(320.0f);
    // Focus goes to the next widget, so this stands before the field, and on the first frame
    // alone, or focus would be pulled back constantly.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    const bool enter = ImGui::InputText("Password", m->lobby_password, sizeof m->lobby_password,
                                        ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue);
    status_line(m, th);
    bool close = false;
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) close = true;
    ImGui::SameLine();
    // The button stands left of the || so it is still drawn on the frame Enter fires.
    if ((ImGui::Button("Join", ImVec2(120.0f, 0.0f)) || enter) && !close &&
        np_join_selected_with_password(m, m->lobby_password))
        close = true;
    // Cancel and success both wipe the typed password; a failed join keeps it for another try.
    if (close) {
        np_forget_password_row();
        m->lobby_password_open = 0;
        std::memset(m->lobby_password, 0, sizeof m->lobby_password);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_join_direct_modal(LauncherModel* m, const LauncherTheme* th) {
    if (!table(m)) m->join_direct_open = 0;
    if (!begin_flag_modal("Join Direct", m->join_direct_open != 0)) return;
    wrapped_in(th->text, 460.0f,
               "LAN lobbies appear in the list by themselves: hosts announce them on your network by UDP broadcast. "
               "To join by address, the host creates the lobby for LAN and Direct IP only and keeps the waiting "
               "room open. Enter the host's LAN address, or their public address with the UDP port forwarded to "
               "the host. Online lobbies are joined from the server list.");
    ImGui::SetNextItemWidth(280.0f);
    ImGui::InputText("Host IP", m->direct_host, sizeof m->direct_host);
    ImGui::SetNextItemWidth(160.0f);
    ImGui::InputText("Port", m->direct_port, sizeof m->direct_port, ImGuiInputTextFlags_CallbackCharFilter,
                     digits_only);
    ImGui::SetNextItemWidth(280.0f);
    ImGui::InputText("Password (optional)", m->direct_password, sizeof m->direct_password,
                     ImGuiInputTextFlags_Password);
    status_line(m, th);
    bool close = false;
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) close = true;
    ImGui::SameLine();
    ImGui::BeginDisabled(!np_direct_join_enabled(m->direct_host, m->direct_port));
    const bool join = ImGui::Button("Join Direct", ImVec2(140.0f, 0.0f));
    ImGui::EndDisabled();
    if (join && !close && np_join_direct(m)) close = true;
    if (close) {
        m->join_direct_open = 0;
        // Host and port stay for the next opening; the password does not.
        std::memset(m->direct_password, 0, sizeof m->direct_password);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
