/*
 * Draws the netplay dialogs from LauncherModel and carries out their buttons through the callback
 * table in m->netplay. Apart from "Match found", which follows the table's automatch state, a
 * dialog opens while its model flag is set, its widgets edit model buffers in place, and a button
 * calls an np_ action. Success closes the dialog; failure leaves a text in an error buffer that
 * the dialog draws. Limits and toggles sit in small functions without ImGui, so drawing and
 * actions share one rule. The last lobby creation error is the one changing state kept outside the
 * model.
 */
#include "launcher/screens/netplay_modals.h"

#include "launcher/screens/netplay_draw.h"
#include "launcher/screens/netplay_join.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_cards.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_udp_port.h"
#include "launcher/screens/emoji_text.h"
#include "launcher/screens/netplay_text.h"
#include "launcher/screens/toolkit.h"
#include "launcher/ui/vanto_moderation.h"

// From the netplay page.
void np_connect_and_list(LauncherModel* m);
int np_save_network_settings(LauncherModel* m);
const char* np_effective_name(const LauncherModel* m);

using namespace launcher_ui;

// The position is what counts: np_report_send passes the index, not the id string, to the table.
// Order and length are therefore tied to the 0..6 range in np_report_reason_index and to the loop
// over seven entries in the report dialog.
const NpReportReason kReasons[7] = {
    {"harassment", "Harassment"},         {"hate_speech", "Hate speech"}, {"threats", "Threats"},
    {"sexual_content", "Sexual content"}, {"spam", "Spam"},               {"cheating_claim", "Cheating claim"},
    {"other", "Something else"},
};

namespace {

using np_draw::begin_flag_modal;
using np_draw::col;
using np_draw::text_in;
using np_draw::wrapped_in;

// Outlives a frame so the dialog can keep showing it. It is emptied while the dialog's flag is
// clear, on Cancel and after a lobby was created.
char s_host_create_status[160];  // the Host Lobby dialog's last creation error

// A name (peer text or the user's own) through the emoji display form.
void name_in(const float c[4], const char* raw, size_t cap) {
    // The raw name is cleaned first and only then turned into its display form, each step in its
    // own buffer. The cap limits the bytes of the display form and is held to that buffer's size,
    // so a larger value from a caller does no harm.
    char clean[256];
    np_peer_text(raw, clean, sizeof clean);
    char shown[256];
    emoji_display(clean, shown, cap < sizeof shown ? cap : sizeof shown);
    ImGui::PushStyleColor(ImGuiCol_Text, col(c));
    emoji_text_unformatted(shown);
    ImGui::PopStyleColor();
}

// The switch and the table are separate, and a table may be installed while netplay is off. Unlike
// table() in netplay_join.cpp, this needs a model that is not null.
bool netplay_on(const LauncherModel* m) {
    return m->netplay_enabled && m->netplay;
}

// A centred modal open while its flag is set; a width above 0 is fixed.
// Cut before a character that does not fit.
void copy(char* dst, size_t cap, const char* src) {
    // Without room there is no place even for the terminator.
    if (!cap) return;
    size_t n = src ? std::strlen(src) : 0;
    if (n > cap - 1) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character, and the loop steps back over
        // them. With cap 4 and the source "ab" plus the two bytes C3 A9, n starts at 3, src[3] is
        // A9, so n drops to 2 and "ab" is stored.
        n = cap - 1;
        while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) --n;
    }
    // memmove allows source and destination to overlap. A null source ends up as an empty string.
    std::memmove(dst, src ? src : "", n);
    dst[n] = 0;
}

// ---- Host Lobby ----

// The lobby type row; answers whether it was shown and the kind after it.
bool host_kind_row(LauncherModel* m, const LauncherTheme* th, int32_t* kind) {
    const VantoLauncherCNetplayCallbacks* np = m->netplay;
    *kind = 0;
    // Without a table that offers lobby kinds the row is left out, the kind stays 0 and room_seats
    // is not touched here.
    if (!netplay_on(m) || !np->lobby_kinds_offered || !np->lobby_kinds_offered(np->user)) return false;
    static const char* const kKinds[2] = {"Standard \xE2\x80\x94 1 console, 2 players",
                                          "RIV-Izuz \xE2\x80\x94 2 consoles, 4 players"};
    // Anything but 1 counts as 0, which keeps the value usable as an index into the two labels.
    auto current = [&] { return np->lobby_kind && np->lobby_kind(np->user) == 1 ? 1 : 0; };
    const int32_t k = current();
    text_in(th->text_dim, "Lobby Type");
    ImGui::SetNextItemWidth(220.0f);
    if (launcher_ui::begin_combo("##host_lobby_kind", kKinds[k])) {
        for (int32_t i = 0; i < 2; ++i)
            if (ImGui::Selectable(kKinds[i], i == k) && np->set_lobby_kind) np->set_lobby_kind(np->user, i);
        ImGui::EndCombo();
    }
    *kind = current();
    // The kind has been read again after the combo, so a choice made in this frame already decides
    // the note and the seats, and the table's answer counts rather than the click.
    if (*kind == 1) {
        ImGui::SameLine();
        text_in(th->text_dim, "P1/P2 on console A, P3/P4 on console B");
    }
    // Set on each frame the row is shown, so the kind overrides an earlier Max Players choice:
    // kind 1 gives 4, kind 0 gives 2. host_seats_row runs afterwards and may lower it to the
    // room's limit.
    m->room_seats = *kind == 1 ? 4 : 2;
    return true;
}

void host_seats_row(LauncherModel* m, const LauncherTheme* th, bool kind_row, int32_t kind) {
    const VantoLauncherCNetplayCallbacks* np = m->netplay;
    // h is the limit for the kind of room being set up, o the limit for an online room. The two
    // are compared below to explain a smaller LAN room.
    const int32_t h = launcher_model_netplay_room_max_players(m, m->host_lan ? 1 : 0);
    const int32_t o = launcher_model_netplay_room_max_players(m, 0);
    const int32_t limit = np_host_seat_limit(h);
    // There is nothing to choose when the lobby type sets the seats or when the limit leaves two
    // seats at most.
    const bool disabled = kind_row || h < 3;
    // Clamped before drawing, because the limit may have dropped since the seats were picked: 8
    // seats with a limit of 4 become 4.
    m->room_seats = np_host_clamp_seats(m->room_seats, h);
    text_in(th->text_dim, "Max Players");
    ImGui::SetNextItemWidth(140.0f);
    ImGui::BeginDisabled(disabled);
    char preview[16];
    std::snprintf(preview, sizeof preview, "%d", m->room_seats);
    if (launcher_ui::begin_combo("##host_max_players", preview)) {
        for (int32_t n = 2; n <= limit; ++n) {
            char label[16];
            std::snprintf(label, sizeof label, "%d", n);
            if (ImGui::Selectable(label, n == m->room_seats)) {
                m->room_seats = n;
                if (np && np->set_room_seats) {
                    // The table may answer a seat change with a rollback setting: 0 turns rollback
                    // off, a positive value turns it on, and a negative one leaves the model's
                    // choice alone.
                    const int32_t r = np->set_room_seats(np->user, n);
                    if (r >= 0) m->rollback_enabled = r != 0;
                }
            }
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    char note[96];
    // Tested before the disabled case so the more useful reason wins. With a LAN limit of 2 and an
    // online limit of 4 the user reads that LAN rooms are 2-player and that 4 can play online, not
    // that the game is 2-player.
    if (m->host_lan && limit < o && !kind_row) {
        ImGui::SameLine();
        std::snprintf(note, sizeof note, "(LAN / Direct IP rooms are %d-player)", limit);
        text_in(th->text_dim, note);
        std::snprintf(note, sizeof note, "Host online for up to %d players.", o);
        text_in(th->text_dim, note);
    } else if (disabled) {
        ImGui::SameLine();
        text_in(th->text_dim, kind_row ? (kind == 1 ? "(set by lobby type)" : "(one console seats 2)")
                                       : "(this game is 2-player)");
    }
}

void host_address_table(LauncherModel* m, const LauncherTheme* th) {
    if (!ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) return;
    ImGui::TableSetupColumn("Advertised IP Address", ImGuiTableColumnFlags_WidthFixed, 300.0f);
    ImGui::TableSetupColumn("Port", ImGuiTableColumnFlags_WidthFixed, 120.0f);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    text_in(th->text_dim, "Advertised IP Address");
    ImGui::TableSetColumnIndex(1);
    text_in(th->text_dim, "Port");
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::SetNextItemWidth(-1.0f);
    // Held to 0..8 before it bounds the walks over host_ips below.
    const int32_t count = m->host_ip_count < 0 ? 0 : m->host_ip_count > 8 ? 8 : m->host_ip_count;
    // With fewer than two addresses there is nothing to pick. The read-only field shows
    // host_ip_text, which may hold a word such as "Detecting..." that np_host_create_enabled
    // refuses as an address.
    if (count < 2) {
        ImGui::InputText("##host_ip", m->host_ip_text, sizeof m->host_ip_text, ImGuiInputTextFlags_ReadOnly);
    } else {
        auto label_of = [&](int32_t i, char* out, size_t cap) {
            const LauncherHostIp& e = m->host_ips[i];
            if (e.label[0])
                std::snprintf(out, cap, "%s (%s)", e.label, e.address);
            else
                std::snprintf(out, cap, "%s", e.address);
        };
        int32_t sel = 0;
        for (int32_t i = 0; i < count; ++i)
            if (std::strcmp(m->host_ips[i].address, m->host_ip_text) == 0) {
                sel = i;
                break;
            }
        char preview[160];
        label_of(sel, preview, sizeof preview);
        if (launcher_ui::begin_combo("##host_ip", preview)) {
            for (int32_t i = 0; i < count; ++i) {
                char label[160];
                label_of(i, label, sizeof label);
                // Two entries can have the same label; the index keeps their ImGui ids apart.
                ImGui::PushID(i);
                if (ImGui::Selectable(label, i == sel)) {
                    // host_ip_text is what np_host_create puts in the endpoint, preferred_host_ip
                    // is the remembered choice. The save follows at once, so a later Cancel does
                    // not undo the pick.
                    copy(m->host_ip_text, sizeof m->host_ip_text, m->host_ips[i].address);
                    copy(m->preferred_host_ip, sizeof m->preferred_host_ip, m->host_ips[i].address);
                    np_save_network_settings(m);
                }
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    }
    ImGui::TableSetColumnIndex(1);
    ImGui::SetNextItemWidth(-1.0f);
    // The decimal filter still lets signs and a dot through. np_host_port_valid turns those down,
    // which greys Create Lobby.
    ImGui::InputText("##host_port", m->netplay_port_text, sizeof m->netplay_port_text,
                     ImGuiInputTextFlags_CharsDecimal);
    // Waits until the field is left after an edit, so half-typed ports are not saved.
    if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(m);
    ImGui::EndTable();
}

}  // namespace

// Works in a fixed order: name check, server connection for an online room, port check, settings
// to the table, create_lobby, and then the model's record of the room. A refused name is reported
// in lobby_name_error beside the name field, later failures in s_host_create_status. When netplay
// is off or the table has no create_lobby, it returns false without a text.
bool np_host_create(LauncherModel* m) {
    const VantoLauncherCNetplayCallbacks* np = m->netplay;
    const bool lan = m->host_lan != 0;
    // An empty name skips this test because a default name takes its place further down.
    if (netplay_on(m) && np->name_rejected && m->lobby_room_name[0] &&
        np->name_rejected(np->user, m->lobby_room_name)) {
        copy(m->lobby_name_error, sizeof m->lobby_name_error,
             "That lobby name can't be used. Please rename the lobby.");
        return false;
    }
    if (!netplay_on(m) || !np->create_lobby) return false;
    // An online room needs the lobby server, so the connection is asked for before the room is
    // made; a LAN room does without it.
    if (!lan) np_connect_and_list(m);
    // The dialog does not allow an empty port, so the default serves callers that come past its
    // button.
    const char* port_text = m->netplay_port_text[0] ? m->netplay_port_text : "7777";
    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "%s:%s", m->host_ip_text[0] ? m->host_ip_text : "127.0.0.1",
                  port_text);
    const int port = launcher_endpoint_port(endpoint);
    char no_free[160], in_use[160];
    std::snprintf(no_free, sizeof no_free, "No free UDP port near %s. Try again.", port_text);
    std::snprintf(in_use, sizeof in_use, "Port %s is already in use. Choose a different port for this LAN lobby.",
                  port_text);
    // An online room may move to another port, while a LAN room insists on the typed one, since
    // guests enter it by hand in "Join Direct". Say 7777 is taken and the search yields 7778: the
    // online endpoint is rewritten to end in ":7778", the LAN attempt stops with "Port 7777 is
    // already in use".
    if (!lan) {
        const int free_port = launcher_udp_find_free_port(port, 32);
        if (free_port <= 0 || (free_port != port && launcher_endpoint_set_port(endpoint, sizeof endpoint, free_port) != 0)) {
            copy(s_host_create_status, sizeof s_host_create_status, no_free);
            return false;
        }
    } else if (!launcher_udp_port_available(port)) {
        copy(s_host_create_status, sizeof s_host_create_status, in_use);
        return false;
    }
    const char* name = m->lobby_room_name[0] ? m->lobby_room_name : "Netplay Lobby";
    // Repeated here because a caller may arrive without the dialog having drawn, and so clamped,
    // the seats row.
    m->room_seats = np_host_clamp_seats(m->room_seats, launcher_model_netplay_room_max_players(m, lan ? 1 : 0));
    // These settings reach the table ahead of create_lobby. Each slot is optional, and a missing
    // one is passed over.
    if (np->set_rollback) np->set_rollback(np->user, m->rollback_enabled ? 1 : 0);
    if (np->set_input_prediction) np->set_input_prediction(np->user, m->input_prediction_frames);
    if (np->set_input_delay) np->set_input_delay(np->user, m->input_delay_frames);
    const int32_t r = np->create_lobby(np->user, name, endpoint, m->room_password, &m->settings, lan ? 1 : 0,
                                       m->room_seats);
    // Code -4 gets the same text as a failed port test above, which covers a port that was taken
    // after that test. Other nonzero codes share one general text.
    if (r == -4) {
        copy(s_host_create_status, sizeof s_host_create_status, lan ? in_use : no_free);
        return false;
    }
    if (r != 0) {
        copy(s_host_create_status, sizeof s_host_create_status, "Could not create lobby.");
        return false;
    }
    // The endpoint may carry a different port than the one typed, so the field is refilled from
    // it: an ending of ":7778" leaves "7778". Searching from the right skips colons in the host
    // part.
    const char* colon = std::strrchr(endpoint, ':');
    copy(m->netplay_port_text, sizeof m->netplay_port_text, colon ? colon + 1 : "");
    copy(m->join_code, sizeof m->join_code, endpoint);
    copy(m->preferred_host_ip, sizeof m->preferred_host_ip, m->host_ip_text);
    // Comes after the port and the preferred address were updated, so the values that worked are
    // the ones saved.
    np_save_network_settings(m);
    m->joined_room_size = m->room_seats;
    s_host_create_status[0] = 0;
    // An online request still counts as a LAN room when the table is not connected, or has no
    // is_connected slot to say so.
    m->room_is_lan = lan ? 1 : (!np->is_connected || !np->is_connected(np->user)) ? 1 : 0;
    return true;
}

// Hands out the live buffer: the text changes with the next attempt, so copy it to keep it. Empty
// means no error to show.
const char* np_host_create_status() {
    return s_host_create_status;
}

namespace {

// ---- Player Name ----

bool signed_in(const LauncherModel* m) {
    // State 2 is the signed-in one. A table without signin_state counts as signed out, which sends
    // np_player_name_save down the guest path.
    const VantoLauncherCNetplayCallbacks* np = m->netplay;
    return netplay_on(m) && np->signin_state && np->signin_state(np->user) == 2;
}

// Draws the account part above the name field and picks that field's label. The label is set
// before the first return, so the caller has one on every path; it changes only when signed in,
// where the field names the account instead of a local guest. A table that offers no sign-in gets
// no account part at all.
void signin_block(LauncherModel* m, const LauncherTheme* th, const char** label) {
    const VantoLauncherCNetplayCallbacks* np = m->netplay;
    *label = "Player name";
    if (!netplay_on(m) || !np->signin_state || !np->signin_available || !np->signin_available(np->user)) return;
    const int32_t state = np->signin_state(np->user);
    if (state == 2) {
        text_in(th->text_dim, "Signed in as");
        ImGui::SameLine(0.0f, 6.0f);
        const char* account = np->account_name ? np->account_name(np->user) : nullptr;
        name_in(th->ok, account && account[0] ? account : "Signed in", 128);
        const char* handle = np->account_handle ? np->account_handle(np->user) : nullptr;
        if (handle && handle[0]) {
            char clean[64], line[80];
            np_peer_text(handle, clean, sizeof clean);
            std::snprintf(line, sizeof line, "@%s", clean);
            ImGui::SameLine();
            text_in(th->text_dim, line);
        }
        if (ImGui::Button("Sign out", ImVec2(120.0f, 0.0f))) {
            if (np->sign_out) np->sign_out(np->user);
            // An error from the signed-in path would make no sense after signing out.
            m->name_prompt_error[0] = 0;
        }
        ImGui::Separator();
        *label = "Display name (other players see this)";
        return;
    }
    // While the browser step is pending no button is drawn, so a second sign-in cannot be started
    // from here.
    if (state == 1) {
        text_in(th->link, "Waiting for Discord\xE2\x80\xA6");
        wrapped_in(th->text_dim, 360.0f,
                   "Finish signing in on the page that opened in your browser, then come back here.");
        return;
    }
    wrapped_in(th->text_dim, 360.0f,
               "Sign in with Discord so your name is yours across sessions. Optional \xE2\x80\x94 you can play as "
               "a guest.");
    if (ImGui::Button("Sign in with Discord", ImVec2(200.0f, 0.0f))) {
        // 0 means the sign-in was started. A missing slot is treated as a failure with 1, so the
        // click still gets an answer.
        const int32_t r = np->signin_begin ? np->signin_begin(np->user) : 1;
        if (r != 0) {
            const char* err = np->signin_error ? np->signin_error(np->user) : nullptr;
            char clean[128];
            np_peer_text(err, clean, sizeof clean);
            copy(m->name_prompt_error, sizeof m->name_prompt_error, clean[0] ? clean : "Could not start the sign-in.");
        } else {
            m->name_prompt_error[0] = 0;
        }
    }
    // This text is read from the table on each frame, so typing in the name field does not clear
    // it, unlike name_prompt_error.
    if (state == 3) {
        const char* err = np->signin_error ? np->signin_error(np->user) : nullptr;
        char clean[160];
        np_peer_text(err, clean, sizeof clean);
        if (clean[0]) wrapped_in(th->warn, 360.0f, clean);
    }
}

}  // namespace

// Takes one of two paths once the name is accepted. Signed in, the name goes to the account and
// settings.netplay_name stays as it was; as a guest, it is stored in the settings and a default
// lobby name follows it. False leaves a text in name_prompt_error and keeps the dialog open.
bool np_player_name_save(LauncherModel* m) {
    const VantoLauncherCNetplayCallbacks* np = m->netplay;
    char name[1024];
    // The field holds emoji in their display form, so the name is turned back before it is checked
    // or stored.
    emoji_restore(m->player_name, name);
    // Cut to what netplay_name can hold before the checks, so the name that is judged is the name
    // that is kept.
    name[sizeof m->settings.netplay_name - 1] = 0;
    const char* kRejected = "That name can't be used. Please pick another one.";
    if (netplay_on(m) && np->name_rejected && np->name_rejected(np->user, name)) {
        copy(m->name_prompt_error, sizeof m->name_prompt_error, kRejected);
        return false;
    }
    if (signed_in(m)) {
        // The account can refuse a name that name_rejected let through. The display name is set
        // only after this step, so a refusal leaves it unchanged.
        if (np->set_account_name && np->set_account_name(np->user, name) != 0) {
            copy(m->name_prompt_error, sizeof m->name_prompt_error, kRejected);
            return false;
        }
        if (np->set_display_name) np->set_display_name(np->user, name);
        return true;
    }
    // Kept before the overwrite, because np_room_name_after_rename needs the old name to recognise
    // a lobby name that was never customised.
    char old_name[64];
    copy(old_name, sizeof old_name, m->settings.netplay_name);
    copy(m->settings.netplay_name, sizeof m->settings.netplay_name, name);
    // A separate buffer is needed: snprintf must not write into the string it is reading.
    char room[96];
    np_room_name_after_rename(m->lobby_room_name, old_name, np_effective_name(m), room, sizeof room);
    copy(m->lobby_room_name, sizeof m->lobby_room_name, room);
    if (netplay_on(m) && np->set_display_name) np->set_display_name(np->user, m->settings.netplay_name);
    return true;
}

// ---- rules ----

bool np_host_port_valid(const char* text) {
    if (!text || !text[0]) return false;
    long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
        // Leaving here keeps v from overflowing on long input. "65536" fails at its fifth digit,
        // "00080" passes as 80, and "0" falls to the last test.
        if (v > 65535) return false;
    }
    return v >= 1;
}

// The address field can hold these two words in place of an address. They are compared letter for
// letter, so a change of wording where they are written must be made here too.
bool np_host_create_enabled(const char* port_text, const char* host_ip, bool disc_ok) {
    return np_host_port_valid(port_text) && host_ip && host_ip[0] && std::strcmp(host_ip, "Unavailable") != 0 &&
           std::strcmp(host_ip, "Detecting...") != 0 && disc_ok;
}

// Top entry of the seat combo: a room limit of 12 gives 8, a limit of 4 gives 4. There is no lower
// bound; host_seats_row greys the combo below 3.
int32_t np_host_seat_limit(int32_t room_max) {
    return room_max < 8 ? room_max : 8;
}

// First into 2..8, then down to the room's limit: 0 becomes 2, 12 becomes 8, and 12 with a limit
// of 4 becomes 4. A limit below 2 is ignored, so the result is at least 2.
int32_t np_host_clamp_seats(int32_t seats, int32_t room_max) {
    seats = seats < 2 ? 2 : seats > 8 ? 8 : seats;
    if (room_max >= 2 && seats > room_max) seats = room_max;
    return seats;
}

// Moderation levels are 0 for none, 1 for ignored and 2 for blocked. Blocking includes ignoring,
// so the ignore entry is greyed at level 2.
bool np_ignore_enabled(int32_t level) {
    return level != 2;
}

int32_t np_ignore_toggled(int32_t level) {
    return level != 0 ? 0 : 1;
}

// Blocking replaces ignoring, and unblocking does not bring it back: 1 goes to 2, and 2 goes to 0.
int32_t np_block_toggled(int32_t level) {
    return level == 2 ? 0 : 2;
}

// A count that has run below zero still warns.
bool np_countdown_warns(int32_t seconds_left) {
    return seconds_left <= 5;
}

// Out-of-range values such as -1 or 7 fall back to 0, which keeps the result a valid index into
// kReasons.
int32_t np_report_reason_index(int32_t stored) {
    return stored < 0 || stored > 6 ? 0 : stored;
}

// Replaces a lobby name only when it is empty or still the default made from the old name.
// Renaming from Fox to Owl turns "Fox's Lobby" into "Owl's Lobby" and leaves "Friday games" alone.
void np_room_name_after_rename(const char* room_name, const char* old_name, const char* new_name, char* out,
                               size_t cap) {
    char old_default[160];
    std::snprintf(old_default, sizeof old_default, "%s's Lobby", old_name ? old_name : "");
    const char* room = room_name ? room_name : "";
    if (!room[0] || std::strcmp(room, old_default) == 0)
        std::snprintf(out, cap, "%s's Lobby", new_name ? new_name : "");
    else
        std::snprintf(out, cap, "%s", room);
}

// ---- dialogs ----

void draw_netplay_host_modal(LauncherModel* m, const LauncherTheme* th) {
    // Stands before the early return so it also runs while the dialog is closed. An old error is
    // gone by the next opening, whoever cleared the flag.
    if (!m->host_modal_open) s_host_create_status[0] = 0;
    if (!begin_flag_modal("Host Lobby", m->host_modal_open != 0, 520.0f)) return;
    text_in(th->text_dim, "Lobby name");
    ImGui::SetNextItemWidth(430.0f);
    // True means the name was edited in this frame, so the complaint about the earlier text no
    // longer applies.
    if (ImGui::InputText("##host_lobby_name", m->lobby_room_name, sizeof m->lobby_room_name))
        m->lobby_name_error[0] = 0;
    else if (m->lobby_name_error[0])
        wrapped_in(th->warn, 430.0f, m->lobby_name_error);
    int32_t kind = 0;
    // Drawn ahead of the seats row, because it sets the seat count which that row then clamps and
    // shows.
    const bool kind_row = host_kind_row(m, th, &kind);
    host_seats_row(m, th, kind_row, kind);
    const VantoLauncherCNetplayCallbacks* np = m->netplay;
    // Offered for online rooms alone. The setting lives in the table and is read again on each
    // frame, so a click takes effect at once and Cancel does not take it back.
    if (!m->host_lan && np && np->spectators_allowed && np->set_spectators_allowed) {
        bool on = np->spectators_allowed(np->user) != 0;
        if (ImGui::Checkbox("Allow Spectators", &on)) np->set_spectators_allowed(np->user, on ? 1 : 0);
        ImGui::SameLine();
        char line[64];
        std::snprintf(line, sizeof line, "up to %d, on top of the players", 4);
        text_in(th->text_dim, line);
    }
    host_address_table(m, th);
    text_in(th->text_dim, "Password (optional)");
    ImGui::SetNextItemWidth(430.0f);
    ImGui::InputText("##host_password", m->room_password, sizeof m->room_password, ImGuiInputTextFlags_Password);
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) {
        m->host_modal_open = 0;
        s_host_create_status[0] = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    const bool disc_ok = launcher_model_netplay_disc_ok(m) != 0;
    const bool enabled = np_host_create_enabled(m->netplay_port_text, m->host_ip_text, disc_ok);
    ImGui::BeginDisabled(!enabled);
    const bool create = ImGui::Button("Create Lobby", ImVec2(150.0f, 0.0f));
    ImGui::EndDisabled();
    // The hover test refers to the last item drawn, so it must directly follow the Create button.
    // The flag is needed because a greyed item otherwise reports no hover.
    if (!disc_ok && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", m->disc_verify.note[0] ? m->disc_verify.note
                                                       : "Mount the supported .cue dump for netplay.");
    if (create && enabled && np_host_create(m)) {
        m->host_modal_open = 0;
        ImGui::CloseCurrentPopup();
    }
    // Drawn after the attempt, so a new failure shows in the same frame.
    if (s_host_create_status[0]) wrapped_in(th->warn, 500.0f, s_host_create_status);
    ImGui::EndPopup();
}

// Joining with 0 as the answer clears the old status. Otherwise the table's own explanation is
// cleaned and shown, with a general text when it has none. A null queue id is sent as an empty
// one.
void np_automatch_queue(LauncherModel* m, const char* queue_id) {
    const VantoLauncherCNetplayCallbacks* np = m->netplay;
    if (!np || !np->automatch_join) return;
    if (np->automatch_join(np->user, queue_id ? queue_id : "") == 0) {
        m->netplay_status[0] = 0;
        return;
    }
    const char* status = np->matchmaking_status ? np->matchmaking_status(np->user) : nullptr;
    char clean[160];
    np_peer_text(status, clean, sizeof clean);
    copy(m->netplay_status, sizeof m->netplay_status, clean[0] ? clean : "Could not join the automatch queue.");
}

// Handles two dialogs. The queue picker follows a model flag; "Match found" follows the table's
// automatch state and so can appear without the user having opened anything.
void draw_netplay_automatch_modal(LauncherModel* m, const LauncherTheme* th) {
    if (!netplay_on(m)) return;
    const VantoLauncherCNetplayCallbacks* np = m->netplay;
    if (begin_flag_modal("Automatch", m->automatch_picker_open != 0)) {
        wrapped_in(th->text, 420.0f,
                   "Pick a queue. The server owns these settings for the whole match -- both players agreed to "
                   "them by queueing here, so neither side can change them once a pair is found.");
        const int32_t n = np->automatch_queue_count ? np->automatch_queue_count(np->user) : 0;
        if (n > 0) {
            // A click clears the flag, which ends the loop so no more queues are drawn in the
            // closing picker.
            for (int32_t i = 0; i < n && m->automatch_picker_open; ++i) {
                VantoLauncherCAutomatchQueue q;
                std::memset(&q, 0, sizeof q);
                // A queue that cannot be read is left out; the rest are still listed.
                if (!np->automatch_queue_get || !np->automatch_queue_get(np->user, i, &q)) continue;
                // Makes sure the id ends inside its buffer before it is used as a string.
                q.id[sizeof q.id - 1] = 0;
                np_peer_field(q.label);
                np_peer_field(q.description);
                ImGui::PushID(i);
                if (ImGui::Button(q.label[0] ? q.label : q.id, ImVec2(280.0f, 34.0f))) {
                    // The picker closes whether or not the join worked; a failure is left in
                    // netplay_status.
                    np_automatch_queue(m, q.id);
                    m->automatch_picker_open = 0;
                    ImGui::CloseCurrentPopup();
                }
                if (q.description[0]) wrapped_in(th->text_dim, 420.0f, q.description);
                char release[64];
                np_peer_text(q.release, release, sizeof release);
                if (release[0]) {
                    char line[80];
                    std::snprintf(line, sizeof line, "Release %s", release);
                    text_in(th->text_dim, line);
                }
                ImGui::PopID();
            }
        } else {
            text_in(th->warn, "This server has no automatch queues.");
        }
        if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) {
            m->automatch_picker_open = 0;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }

    // State 2 waits for this player's answer, state 3 for the other player's.
    const int32_t state = np->automatch_state ? np->automatch_state(np->user) : 0;
    const bool offered = state == 2 || state == 3;
    // The latch makes OpenPopup run once per offer. It is released as soon as the state leaves 2
    // and 3, so the next match opens the dialog again.
    if (offered && !m->automatch_found_opened) {
        m->automatch_found_opened = 1;
        ImGui::OpenPopup("Match found");
    }
    if (!offered) m->automatch_found_opened = 0;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                            ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal("Match found", nullptr,
                                ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
        return;
    // When the offer is gone the dialog closes itself. That has to happen between Begin and End,
    // because CloseCurrentPopup acts on the popup being drawn.
    if (!offered) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    VantoLauncherCAutomatchMatch match;
    std::memset(&match, 0, sizeof match);
    const bool have = np->automatch_match_get && np->automatch_match_get(np->user, &match);
    // Stays empty when no match details could be read; the waiting line then says "the other
    // player".
    char opponent[64] = {};
    if (have) {
        np_peer_field(match.opponent);
        np_peer_field(match.handle);
        np_peer_field(match.country);
        np_peer_field(match.queue);
        copy(opponent, sizeof opponent, match.opponent);
        np_draw_country_flag(th, match.country);
        name_in(th->text, match.opponent[0] ? match.opponent : "Opponent", 128);
        char line[128];
        if (match.handle[0]) {
            std::snprintf(line, sizeof line, "@%s", match.handle);
            text_in(th->text_dim, line);
        }
        if (match.queue[0]) {
            std::snprintf(line, sizeof line, "Queue: %s", match.queue);
            text_in(th->text_dim, line);
        }
        // A negative latency stands for a missing estimate.
        if (match.latency_ms < 0)
            std::snprintf(line, sizeof line, "Estimated latency: unknown");
        else
            std::snprintf(line, sizeof line, "Estimated latency: ~%d ms", match.latency_ms);
        text_in(th->text_dim, line);
    } else {
        ImGui::TextUnformatted("An opponent is ready.");
    }
    if (state == 3) {
        char who[160], line[200];
        char shown[160];
        emoji_display(opponent[0] ? opponent : "the other player", shown, sizeof shown);
        copy(who, sizeof who, shown);
        std::snprintf(line, sizeof line, "Waiting for %s to accept...", who);
        ImGui::PushStyleColor(ImGuiCol_Text, col(th->link));
        emoji_text_unformatted(line);
        ImGui::PopStyleColor();
        text_in(th->text_dim, "If they decline you go back to the front of the queue, not the back.");
    } else if (have) {
        // The countdown belongs to state 2, where this player still has to answer. At 6 seconds it
        // has the normal colour, from 5 down the warning colour.
        char line[64];
        std::snprintf(line, sizeof line, "Auto-declines in %ds", match.seconds_left);
        text_in(np_countdown_warns(match.seconds_left) ? th->warn : th->text, line);
    }
    if (state == 2) {
        // The button stands left of the && so it is drawn even when the table cannot take an
        // answer. Nothing is closed here: the state change that follows an answer decides whether
        // the dialog waits or goes.
        if (ImGui::Button("Accept", ImVec2(140.0f, 34.0f)) && np->automatch_respond)
            np->automatch_respond(np->user, 1);
        ImGui::SameLine();
        if (ImGui::Button("Decline", ImVec2(140.0f, 34.0f)) && np->automatch_respond)
            np->automatch_respond(np->user, 0);
        text_in(th->text_dim, "Declining or letting this lapse puts you on a short queue cooldown.");
    }
    ImGui::EndPopup();
}

void draw_netplay_player_modal(LauncherModel* m, const LauncherTheme* th) {
    // Has to be worked out before begin_flag_modal, which opens the popup and would make this
    // false. The name is thus converted to its display form once per opening, not over the user's
    // typing.
    const bool opening = m->name_prompt_open && !ImGui::IsPopupOpen("Player Name");
    if (opening) {
        const std::string shown = emoji_glyph_form(m->player_name);
        copy(m->player_name, sizeof m->player_name, shown.c_str());
    }
    if (!begin_flag_modal("Player Name", m->name_prompt_open != 0)) return;
    const char* label = "Player name";
    signin_block(m, th, &label);
    text_in(th->text_dim, label);
    ImGui::SetNextItemWidth(320.0f);
    const bool enter = ImGui::InputText("##player_name", m->player_name, sizeof m->player_name,
                                        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit |
                                            ImGuiInputTextFlags_CallbackAlways,
                                        emoji_input_callback);
    // With EnterReturnsTrue the field's result speaks of Enter, so edits have to be asked for
    // separately.
    if (ImGui::IsItemEdited()) m->name_prompt_error[0] = 0;
    if (m->name_prompt_error[0]) wrapped_in(th->warn, 320.0f, m->name_prompt_error);
    bool close = false;
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) {
        // The field edits player_name in place, so Cancel must restore the name in use. With no
        // name to go back to, the field is emptied, the mark that the prompt was shown is cleared
        // and the launcher goes to view 0.
        const char* effective = np_effective_name(m);
        if (effective && effective[0]) {
            const std::string shown = emoji_glyph_form(effective);
            copy(m->player_name, sizeof m->player_name, shown.c_str());
        } else {
            m->player_name[0] = 0;
            m->name_prompt_shown = 0;
            launcher_model_set_view(m, 0);
        }
        close = true;
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(m->player_name[0] == 0);
    const bool save = ImGui::Button("Save", ImVec2(120.0f, 0.0f));
    ImGui::EndDisabled();
    // Enter works while Save is greyed, so the empty name is tested again. A refused name keeps
    // the dialog open with its error.
    if ((save || enter) && m->player_name[0] && np_player_name_save(m)) close = true;
    if (close) {
        m->name_prompt_open = 0;
        m->name_prompt_error[0] = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Right-click menu for a player's name, available in netplay_mode 2. It attaches to the item drawn
// just before the call, and its popup id is fixed, so a list has to give each row its own ImGui id
// or the rows would share one menu.
void np_player_menu(LauncherModel* m, const LauncherTheme* th, const char* account_id, const char* name,
                    const char* message_id) {
    if (m->netplay_mode != 2) return;
    if (!ImGui::BeginPopupContextItem("##player_menu")) return;
    char clean[96];
    np_peer_text(name, clean, sizeof clean);
    name_in(th->text_dim, clean[0] ? clean : "Player", 96);
    ImGui::Separator();
    const char* id = account_id ? account_id : "";
    // Ignoring and blocking are stored by account id, so without one there is nothing to store
    // them under.
    if (!id[0]) {
        text_in(th->text_dim, "Signed-out players cannot be ignored:");
        text_in(th->text_dim, "there is no account to remember.");
    } else {
        // The level decides ticks, greying and the next value. At level 2 "Ignore Player" is
        // ticked but greyed, since the block covers it. The cleaned name is passed along as the
        // label for the moderation list.
        const int32_t level = vanto_moderation_level(id);
        if (ImGui::MenuItem("Ignore Player", nullptr, level != 0, np_ignore_enabled(level)))
            vanto_moderation_set(id, clean, np_ignore_toggled(level));
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", level == 2 ? "Already blocked, which includes this"
                                               : "Hide their chat. They can still be in your lobby.");
        if (ImGui::MenuItem("Block Player", nullptr, level == 2))
            vanto_moderation_set(id, clean, np_block_toggled(level));
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", "Hide their chat, hide them from the lists, and ask the matchmaker not to pair you.");
    }
    const VantoLauncherCNetplayCallbacks* np = m->netplay;
    if (netplay_on(m) && message_id && message_id[0] && np->report_messages) {
        ImGui::Separator();
        if (ImGui::MenuItem("Report Message...")) {
            // Id and name are copied into the model because the report dialog is drawn later, when
            // the caller's strings may be gone. Reason, note and error start fresh for each
            // report.
            copy(m->report_message_id, sizeof m->report_message_id, message_id);
            copy(m->report_name, sizeof m->report_name, clean[0] ? clean : "Player");
            m->report_reason = 0;
            m->report_note[0] = 0;
            m->report_error[0] = 0;
            m->report_open = 1;
        }
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", "Send this line to the server's moderation queue. The server records what IT "
                                    "relayed, not text from here.");
    }
    ImGui::Separator();
    // Only the flag is set; the list opens from draw_moderation_list_modal, outside this menu,
    // which closes on the click.
    if (ImGui::MenuItem("Moderation list...")) m->moderation_list_open = 1;
    ImGui::EndPopup();
}

// Sends the id of one message with the reason index and the note, not the message text. A failed
// call keeps the dialog open through report_error; success is reported in netplay_status, since
// the dialog closes.
bool np_report_send(LauncherModel* m) {
    const VantoLauncherCNetplayCallbacks* np = m->netplay;
    if (!netplay_on(m) || !np->report_messages || !m->report_message_id[0]) return false;
    const char* ids[1] = {m->report_message_id};
    m->report_reason = np_report_reason_index(m->report_reason);
    if (np->report_messages(np->user, ids, 1, m->report_reason, m->report_note) != 0) {
        copy(m->report_error, sizeof m->report_error, "Could not send the report. Are you still connected?");
        return false;
    }
    copy(m->netplay_status, sizeof m->netplay_status, "Report sent to the moderation queue.");
    return true;
}

void draw_netplay_report_modal(LauncherModel* m, const LauncherTheme* th) {
    if (!begin_flag_modal("Report Message", m->report_open != 0, 520.0f)) return;
    text_in(th->text_dim, "Reporting a message from");
    ImGui::SameLine(0.0f, 5.0f);
    name_in(th->text, m->report_name, 128);
    // Brought into range before it picks the preview label below.
    m->report_reason = np_report_reason_index(m->report_reason);
    ImGui::TextUnformatted("Reason");
    ImGui::SetNextItemWidth(260.0f);
    if (launcher_ui::begin_combo("##report_reason", kReasons[m->report_reason].label)) {
        for (int32_t i = 0; i < 7; ++i)
            if (ImGui::Selectable(kReasons[i].label, i == m->report_reason)) m->report_reason = i;
        ImGui::EndCombo();
    }
    ImGui::TextUnformatted("Anything to add (optional)");
    ImGui::SetNextItemWidth(460.0f);
    ImGui::InputTextWithHint("##report_note", "What happened, in a sentence", m->report_note, sizeof m->report_note);
    wrapped_in(th->text_dim, 460.0f,
               "The server already has the message and records its own copy, along with a little of the "
               "conversation around it. Nothing is sent from here except the reason and your note.");
    if (m->report_error[0]) wrapped_in(th->warn, 460.0f, m->report_error);
    bool close = false;
    if (ImGui::Button("Cancel", ImVec2(120.0f, 0.0f))) close = true;
    ImGui::SameLine();
    const VantoLauncherCNetplayCallbacks* np = m->netplay;
    // The same conditions np_report_send tests, used here to grey the button.
    const bool can_send = netplay_on(m) && np->report_messages && m->report_message_id[0];
    ImGui::BeginDisabled(!can_send);
    const bool send = ImGui::Button("Send Report", ImVec2(150.0f, 0.0f));
    ImGui::EndDisabled();
    if (send && can_send && np_report_send(m)) close = true;
    if (close) {
        m->report_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_moderation_list_modal(LauncherModel* m, const LauncherTheme* th) {
    if (!begin_flag_modal("Ignored & Blocked", m->moderation_list_open != 0, 520.0f)) return;
    const int32_t count = vanto_moderation_count();
    if (count <= 0) {
        text_in(th->text_dim, "Nobody is ignored or blocked.");
        text_in(th->text_dim, "Right-click a player's name to add one.");
    } else {
        // The dialog is 520 wide: the line wraps and the table gets a width,
        // or both would shrink to nothing in the auto-sized window.
        const float width = ImGui::GetContentRegionAvail().x;
        wrapped_in(th->text, width,
                   "Names are only labels -- the list follows the account, so renaming does not escape it.");
        if (ImGui::BeginTable("##mod_list", 3, ImGuiTableFlags_SizingFixedFit, ImVec2(width, 0.0f))) {
            // An auto-sized window turns stretch columns into fitted ones.
            const float pad = ImGui::GetStyle().CellPadding.x * 2.0f * 3.0f;
            // The name column takes what the two 90-wide columns and the padding leave. With a
            // width of 504 and a horizontal cell padding of 4, pad is 24 and the column gets 504 -
            // 180 - 24 = 300. It does not go below 90.
            ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthFixed, std::max(90.0f, width - 180.0f - pad));
            ImGui::TableSetupColumn("State", ImGuiTableColumnFlags_WidthFixed, 90.0f);
            ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90.0f);
            ImGui::TableHeadersRow();
            for (int32_t i = 0; i < count; ++i) {
                char id[40], label[64];
                int32_t level = 0;
                if (!vanto_moderation_get(i, id, sizeof id, label, sizeof label, &level)) continue;
                // Tells the "Remove" buttons of the rows apart, which all have the same label.
                ImGui::PushID(i);
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                name_in(th->text, label[0] ? label : "(unknown)", 128);
                ImGui::TableSetColumnIndex(1);
                text_in(level == 2 ? th->warn : th->text_dim, level == 2 ? "Blocked" : "Ignored");
                ImGui::TableSetColumnIndex(2);
                const bool remove = ImGui::Button("Remove", ImVec2(84.0f, 0.0f));
                // Popped before the break below can leave the loop, so the id stack stays
                // balanced.
                ImGui::PopID();
                if (remove) {
                    // Level 0 takes the entry out of the list, so the indexes and count read
                    // before no longer fit.
                    vanto_moderation_set(id, nullptr, 0);
                    break;  // the rows moved
                }
            }
            ImGui::EndTable();
        }
    }
    if (ImGui::Button("Close", ImVec2(120.0f, 0.0f))) {
        m->moderation_list_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Meant to run each frame even when no dialog is open: the flags are read inside, the host dialog
// drops its old error while closed, and the automatch part releases its latch when an offer ends.
void draw_netplay_modals(LauncherModel* m, const LauncherTheme* th) {
    draw_netplay_player_modal(m, th);
    draw_network_settings_modal(m, th);
    draw_netplay_host_modal(m, th);
    draw_join_lobby_modal(m, th);
    draw_join_direct_modal(m, th);
    draw_netplay_automatch_modal(m, th);
    draw_moderation_list_modal(m, th);
    draw_netplay_report_modal(m, th);
}

// Keeps a creation error from one test out of the next, as this buffer does not go away with the
// model.
void np_modals_reset_for_tests() {
    s_host_create_status[0] = 0;
}
