/*
 * Draws the inside of a netplay lobby, its room details and chat, and carries lobby state between
 * the model and the host's netplay callbacks. The rule functions near the top work on plain
 * values, and the drawing and state functions below call them: a lobby error becomes an effect
 * first and is then written to the model, and a chat line is trimmed before it is sent. Text from
 * peers is cleaned into a local or model buffer before it is drawn. The block list remembers what
 * it last sent, so it can be run repeatedly and calls the host only when there is something new.
 */
#include "launcher/screens/netplay_room.h"

#include "launcher/screens/netplay_draw.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_controls.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/emoji_text.h"
#include "launcher/screens/netplay_modals.h"
#include "launcher/screens/netplay_text.h"
#include "launcher/screens/toolkit.h"
#include "launcher/ui/vanto_moderation.h"

using namespace launcher_ui;

namespace {

using np_draw::col;
using np_draw::text_in;

// Peer text through the emoji display form (at most cap bytes), as data.
void peer_line(const float c[4], const char* raw, size_t cap) {
    // Cleaning comes first and the emoji form is built from the clean copy, so the display step
    // never sees raw peer bytes. The cap limits the displayed form, not the input, and a cap above
    // the buffer is reduced to 1024.
    char clean[1024];
    np_peer_text(raw, clean, sizeof clean);
    char shown[1024];
    emoji_display(clean, shown, cap < sizeof shown ? cap : sizeof shown);
    ImGui::PushStyleColor(ImGuiCol_Text, col(c));
    emoji_text_unformatted(shown);
    ImGui::PopStyleColor();
}

bool netplay_on(const LauncherModel* m, const VantoLauncherCNetplayCallbacks* np) {
    return m->netplay_enabled && np;
}

// Call it directly after the item it explains, because both the hover test and the id refer to the
// last item submitted. The two statics are shared by all callers: hovering an item with another id
// restarts the count, and frame times then add up until 0.4 seconds are reached, about 24 frames
// at 60 frames per second.
void wrapped_tooltip_delayed(const char* text, float wrap) {
    static ImGuiID s_id = 0;
    static float s_time = 0.0f;
    if (!ImGui::IsItemHovered()) return;
    const ImGuiID id = ImGui::GetItemID();
    if (id != s_id) {
        s_id = id;
        s_time = 0.0f;
    }
    s_time += ImGui::GetIO().DeltaTime;
    if (s_time < 0.4f) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(wrap);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// The wording leans on the labels in the LAN branch of the room panel ("LAN IP Address", "Port",
// "Public IP Address"), so a label renamed there has to be renamed here too.
const char kPortForwardHelp[] =
    "Direct IP over the internet needs UDP port forwarding on your router.\n\n"
    "1. On your router, forward the Port shown above (UDP) from the Public IP Address to this PC's LAN IP "
    "Address.\n"
    "2. Remote friends Join Direct with your Public IP and that Port.\n"
    "3. Players on your local network can keep using the LAN IP Address.\n\n"
    "Router menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open while they connect.";

// True once the list has been sent on the current connection. Seeing the connection down clears
// it, which forces a new send after a reconnect even when the list is unchanged.
bool s_was_connected = false;
std::string s_last;  // the list pushed last: holds the whole list, however long

}  // namespace

// ---- rules ----

NpRoomAddress np_split_join_code(const char* join_code) {
    NpRoomAddress r;
    const std::string code = join_code ? join_code : "";
    const size_t colon = code.rfind(':');
    if (colon == std::string::npos) {
        r.address = code;
        r.port = "7777";
    } else {
        r.address = code.substr(0, colon);
        r.port = code.substr(colon + 1);
    }
    return r;
}

// Tests run from most to least specific: the two rejected names that need a dialog, relay codes,
// the fixed table, the cooldown, then a generic line quoting the code. A code known to both the
// relay lookup and the table takes the relay text. The result holds its own string, so returning
// the local line buffer is fine.
NpErrorEffect np_error_effect(const char* code, const char* matchmaking, int32_t variant) {
    static const struct {
        const char* code;
        const char* text;
    } kStatus[] = {
        {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
        {"need_players", "Need two players before starting."},
        {"missing_endpoints", "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
        {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
        {"not_host", "Only the host can start the match."},
        {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy vanto-net-server main."},
        {"connect_timeout_ice",
         "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
        {"connect_timeout_lan",
         "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
        {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
        {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
        {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
        {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
        {"version_mismatch", "Game version does not match the lobby."},
        {"game_mismatch", "This lobby is for a different game."},
        {"peer_needs_mods",
         "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
        {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
        {"local_not_ready", "Cannot start yet: select your copy of the game first."},
        {"peer_needs_files",
         "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
        {"need_mods",
         "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
        {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
    };
    const std::string c = code ? code : "";
    if (c == "name_rejected") return {kNpErrorNamePrompt, "That name can't be used. Please pick another one."};
    if (c == "lobby_name_rejected")
        return {kNpErrorLobbyName, "That lobby name can't be used. Please rename the lobby."};
    // The relay lookup doubles as the test for a relay code: null means it is not one and the
    // search goes on. The variant matters only for this call.
    if (const char* relay = launcher_model_relay_error_text(c.c_str(), variant)) return {kNpErrorStatus, relay};
    for (const auto& e : kStatus)
        if (c == e.code) return {kNpErrorStatus, e.text};
    char line[160];
    if (c == "cooldown") {
        // The prefix takes 13 characters and its sizeof is 14, so status has 147 bytes: 146
        // characters plus the terminator. 13 + 146 + 1 is exactly the 160 of line, so snprintf
        // never cuts the text, which could split a multi-byte character.
        char status[160 - sizeof "Matchmaking: " + 1];  // the line keeps whole characters
        np_peer_text(matchmaking, status, sizeof status);
        std::snprintf(line, sizeof line, "Matchmaking: %s", status[0] ? status : "Cooldown For Declining");
        return {kNpErrorStatus, line};
    }
    // Unknown codes are cleaned like peer text before they are shown. At most 127 bytes follow the
    // 13-character prefix, which fits in line.
    char shown[128];
    np_peer_text(c.c_str(), shown, sizeof shown);
    std::snprintf(line, sizeof line, "Lobby error: %s", shown);
    return {kNpErrorStatus, line};
}

// Trims in place and returns a pointer into the caller's buffer, so the result lives only as long
// as that buffer. " hi " returns "hi" and leaves " hi" behind: trailing blanks are overwritten
// with zeros, leading ones are only stepped over. Null or all-blank text returns null, which
// callers take as nothing to send.
const char* np_chat_trim(char* text) {
    if (!text) return nullptr;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    char* start = text;
    while (blank(*start)) ++start;
    size_t n = std::strlen(start);
    while (n > 0 && blank(start[n - 1])) start[--n] = 0;
    return n ? start : nullptr;
}

// Empty pieces are dropped: "a,,b" gives "a" and "b", and a null or empty string gives an empty
// list. Spaces are kept as part of an id.
std::vector<std::string> np_split_feature_ids(const char* ids) {
    std::vector<std::string> out;
    const std::string s = ids ? ids : "";
    size_t pos = 0;
    // The last piece has no comma, so the string's end stands in for one; pos then becomes size +
    // 1 and ends the loop. The test includes equality, and a pos equal to the size merely yields
    // an empty piece that is dropped.
    while (pos <= s.size()) {
        size_t comma = s.find(',', pos);
        if (comma == std::string::npos) comma = s.size();
        if (comma > pos) out.push_back(s.substr(pos, comma - pos));
        pos = comma + 1;
    }
    return out;
}

// System lines and the player's own messages are never hidden; others go by account id, not by
// name. The account id must already be terminated, which the chat panel does before calling.
bool np_chat_hidden(const NpChatMessage& msg) {
    return !msg.system && !msg.own && vanto_moderation_is_ignored(msg.account_id);
}

// ---- screens ----

void np_copyable_readonly_input(const char* id, char* text, size_t size, const LauncherTheme* th) {
    // Darkens the three colour channels and leaves alpha alone, so 0.40 becomes 0.26. The same
    // colour is used for the normal, hovered and active frame, so the field does not react like an
    // editable one, while the read-only flag still lets its text be selected and copied. The four
    // pushes must match the count given to PopStyleColor.
    ImVec4 bg = col(th->control_bg);
    bg.x *= 0.65f;
    bg.y *= 0.65f;
    bg.z *= 0.65f;
    ImGui::PushStyleColor(ImGuiCol_Text, col(th->text_dim));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, bg);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, bg);
    ImGui::InputText(id, text, size, ImGuiInputTextFlags_ReadOnly);
    ImGui::PopStyleColor(4);
}

// A LAN room shows addresses and returns early; any other room shows the lobby server and, when
// the host reports one, the match relay. The table may be null, and then the fallback texts are
// used.
void draw_lobby_room_panel(LauncherModel* m, const LauncherTheme* th, const VantoLauncherCNetplayCallbacks* np) {
    text_in(th->link, "ROOM");
    ImGui::Spacing();
    if (m->room_is_lan) {
        const NpRoomAddress addr = np_split_join_code(m->join_code);
        char ip[96], port[96];
        std::snprintf(ip, sizeof ip, "%s", addr.address.c_str());
        std::snprintf(port, sizeof port, "%s", addr.port.c_str());
        if (!m->public_ip_fetched) {
            // The flag is set before asking, so the host is asked once and not on every frame. A
            // failure is remembered as well: "Unavailable" stays until something clears the flag.
            m->public_ip_fetched = 1;
            char got[64] = {};
            const bool ok = netplay_on(m, np) && np->public_address && np->public_address(np->user, got, sizeof got);
            if (ok) np_peer_field(got);
            std::snprintf(m->public_ip, sizeof m->public_ip, "%s", ok && got[0] ? got : "Unavailable");
        }
        const float x0 = ImGui::GetCursorPosX();
        const float avail = ImGui::GetContentRegionAvail().x;
        text_in(th->text_dim, "LAN IP Address");
        // Places the "Port" label over its field. With 400 pixels available the address field is
        // 400 - 96 - 8 = 296 wide, and after the 8-pixel gap the port field starts at 304, which
        // is also 400 - 96. The widths below must change together with this offset.
        ImGui::SameLine(x0 + avail - 96.0f);
        text_in(th->text_dim, "Port");
        ImGui::SetNextItemWidth(avail - 96.0f - 8.0f);
        np_copyable_readonly_input("##lobby_ip", ip, sizeof ip, th);
        ImGui::SameLine(0.0f, 8.0f);
        ImGui::SetNextItemWidth(96.0f);
        np_copyable_readonly_input("##lobby_port", port, sizeof port, th);
        text_in(th->text_dim, "Public IP Address");
        const float fh = ImGui::GetFrameHeight();
        ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - fh - 8.0f);
        np_copyable_readonly_input("##lobby_public_ip", m->public_ip, sizeof m->public_ip, th);
        ImGui::SameLine(0.0f, 8.0f);
        ImGui::Button("?", ImVec2(fh, fh));
        wrapped_tooltip_delayed(kPortForwardHelp, 360.0f);
        return;
    }
    char server[256];
    const char* label = np && np->lobby_server_label ? np->lobby_server_label(np->user) : nullptr;
    if (label && label[0])
        np_peer_text(label, server, sizeof server);
    else if (m->lobby_url[0])
        std::snprintf(server, sizeof server, "%s", m->lobby_url);
    else
        std::snprintf(server, sizeof server, "lobby server");
    text_in(th->text_dim, "Lobby Server");
    ImGui::SetNextItemWidth(-1.0f);
    np_copyable_readonly_input("##lobby_server", server, sizeof server, th);
    // Emptied on every draw, so a relay that is no longer reported does not linger in the model.
    m->relay_text[0] = 0;
    if (np && np->relay_info && np->relay_info(np->user, m->relay_text, sizeof m->relay_text)) {
        np_peer_field(m->relay_text);
        if (m->relay_text[0]) {
            text_in(th->text_dim, "Match Relay");
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextUnformatted(m->relay_text);
            ImGui::PopTextWrapPos();
        }
    } else {
        // The call may have written to the buffer before reporting failure, so it is cleared
        // again.
        m->relay_text[0] = 0;
    }
}

// The caller owns the edit buffer, the last serial and the refocus flag, which carry state from
// one frame to the next; each may be null, and its feature is then skipped. The id is pushed
// around everything, so several panels can use the same inner widget names.
void draw_chat_panel(LauncherModel* m, const LauncherTheme* th, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_text, const char* hint, const char* send_failure,
                     char* edit, size_t edit_size, uint32_t* last_serial, bool* refocus) {
    ImGui::PushID(id ? id : "chat");
    text_in(th->link, title ? title : "");
    ImGui::Spacing();
    // Leaves room under the log for the input row, one frame height plus 10 pixels, but never
    // makes the log shorter than 80.
    const float log_h = std::max(80.0f, ImGui::GetContentRegionAvail().y - (10.0f + ImGui::GetFrameHeight()));
    ImGui::BeginChild("##chat_log", ImVec2(0.0f, log_h), true);
    ImGui::PushTextWrapPos(0.0f);
    const int32_t count = io.count ? io.count(io.user) : 0;
    uint32_t newest = 0;
    if (count <= 0) {
        text_in(th->text_dim, empty_text ? empty_text : "");
    } else {
        for (int32_t i = 0; i < count; ++i) {
            NpChatMessage msg;
            // Fields the callback leaves unwritten then read as zero or empty. The ids are keys
            // rather than shown text, so below they are only terminated, while name and text are
            // cleaned for display.
            std::memset(&msg, 0, sizeof msg);
            if (!io.get || !io.get(io.user, i, &msg)) continue;
            np_peer_field(msg.name);
            np_peer_field(msg.text);
            msg.message_id[sizeof msg.message_id - 1] = 0;
            msg.account_id[sizeof msg.account_id - 1] = 0;
            // Taken before the hidden check, so a message from an ignored player also counts as
            // new and scrolls the log.
            newest = msg.serial;
            if (msg.system) {
                peer_line(th->text_dim, msg.text, 640);
                continue;
            }
            if (np_chat_hidden(msg)) continue;
            // The index keeps widget ids apart when two messages have the same author or text.
            ImGui::PushID(i);
            peer_line(msg.own ? th->ok : th->accent, msg.name[0] ? msg.name : "?", 128);
            if (!msg.own) np_player_menu(m, th, msg.account_id, msg.name, msg.message_id);
            ImGui::SameLine(0.0f, 6.0f);
            peer_line(th->text, msg.text, 1024);
            ImGui::PopID();
        }
    }
    // Scrolls only when the newest serial changes, so a player reading older lines is not pulled
    // down on every frame. It has to run before EndChild, since it scrolls the window being built,
    // to the spot just after the last line.
    if (last_serial && newest != *last_serial) {
        ImGui::SetScrollHereY(1.0f);
        *last_serial = newest;
    }
    ImGui::PopTextWrapPos();
    ImGui::EndChild();

    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 72.0f - 8.0f);
    // Pressing Enter makes the input lose focus, so the flag set on that frame returns the focus
    // on the next one, and the player can keep typing. The call acts on the next widget and must
    // stay directly before the input.
    if (refocus && *refocus) {
        ImGui::SetKeyboardFocusHere();
        *refocus = false;
    }
    bool send = false;
    if (edit && edit_size) {
        if (ImGui::InputTextWithHint("##chat_edit", hint ? hint : "", edit, edit_size,
                                     ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit |
                                         ImGuiInputTextFlags_CallbackAlways,
                                     emoji_input_callback)) {
            if (refocus) *refocus = true;
            send = true;
        }
    }
    ImGui::SameLine(0.0f, 8.0f);
    if (ImGui::Button(launcher_i18n_text("Send"), ImVec2(72.0f, 0.0f))) send = true;
    if (send && edit && edit_size) {
        // Blank input sends nothing and reports no error.
        if (const char* text = np_chat_trim(edit)) {
            char plain[1024];
            // The edit box holds the emoji display form; this turns it back into the plain form
            // that is sent.
            emoji_restore(text, plain);
            // A missing send callback counts as a failure. The box is emptied only when send
            // returns 0, so after a failure the player's text is still there to try again.
            const int32_t r = io.send ? io.send(io.user, plain) : -1;
            if (r != 0)
                std::snprintf(m->netplay_status, sizeof m->netplay_status, "%s", send_failure ? send_failure : "");
            else
                edit[0] = 0;
        }
    }
    ImGui::PopID();
}

// ---- netplay state ----

void np_ingest_last_error(LauncherModel* m, const VantoLauncherCNetplayCallbacks* np) {
    if (!np || !np->last_error) return;
    const char* code = np->last_error(np->user);
    if (!code || !code[0]) return;
    const std::string c = code;  // the host may reuse its buffer before we are done
    // Only the codes that use them ask the matchmaker's text or the relay variant.
    const char* status =
        c == "cooldown" && np->matchmaking_status ? np->matchmaking_status(np->user) : nullptr;
    // Looking the code up with variant 0 only tells whether it is a relay code; the real variant
    // is asked for just in that case and stays 0 otherwise.
    const int32_t variant = launcher_model_relay_error_text(c.c_str(), 0) && np->relay_error_variant
                                ? np->relay_error_variant(np->user, 0)
                                : 0;
    const NpErrorEffect e = np_error_effect(c.c_str(), status, variant);
    switch (e.target) {
        case kNpErrorNamePrompt:
            std::snprintf(m->name_prompt_error, sizeof m->name_prompt_error, "%s", e.text.c_str());
            // The rejected name is dropped from the settings so it is not offered again, and the
            // prompt opens with the reason.
            m->settings.netplay_name[0] = 0;
            m->name_prompt_open = 1;
            m->name_prompt_shown = 1;
            break;
        case kNpErrorLobbyName:
            std::snprintf(m->lobby_name_error, sizeof m->lobby_name_error, "%s", e.text.c_str());
            m->host_modal_open = 1;
            break;
        case kNpErrorStatus:
            std::snprintf(m->netplay_status, sizeof m->netplay_status, "%s", e.text.c_str());
            break;
    }
    if (np->clear_last_error) np->clear_last_error(np->user);
}

void np_push_blocks(LauncherModel* m) {
    const VantoLauncherCNetplayCallbacks* np = m->netplay;
    if (!m->netplay_enabled || !np || !np->set_blocked_list) return;
    if (!np->is_connected || !np->is_connected(np->user)) {
        s_was_connected = false;
        return;
    }
    // The first call, without a buffer, asks for the size; the second fills the list. One extra
    // byte leaves room for a terminator, and the resize then cuts the string to its real length,
    // so the comparison with the last list is not upset by trailing zeros.
    const size_t need = vanto_moderation_blocked_list(nullptr, 0);
    std::string list(need + 1, '\0');
    vanto_moderation_blocked_list(list.data(), list.size());
    list.resize(std::strlen(list.c_str()));
    // Both conditions are needed: an unchanged list is still sent once on a new connection, and a
    // changed list is sent on an existing one.
    if (s_was_connected && list == s_last) return;
    s_last = list;
    s_was_connected = true;
    np->set_blocked_list(np->user, s_last.c_str());
}

void np_push_blocks_reset_for_tests() {
    s_was_connected = false;
    s_last.clear();
}

// Walks the lobby's enabled mods, their listed features and each feature's resources, and collects
// the required files that have no valid path on this machine. An empty result also covers a
// provider or table that lacks the needed callbacks, so it does not prove that the files were
// checked.
std::vector<LobbyMissingFile> lobby_local_missing_files(const LauncherModel* m,
                                                        const VantoLauncherCNetplayCallbacks* np) {
    std::vector<LobbyMissingFile> out;
    const auto* p = static_cast<const VantoLauncherCModProvider*>(m->mod_provider);
    if (!p || !p->feature_resource_count || !p->feature_resource_get || !np || !np->lobby_mod_count ||
        !np->lobby_mod_get)
        return out;
    const int32_t mods = np->lobby_mod_count(np->user);
    for (int32_t i = 0; i < mods; ++i) {
        VantoLauncherCLobbyMod mod;
        std::memset(&mod, 0, sizeof mod);
        if (!np->lobby_mod_get(np->user, i, &mod)) continue;
        // The package id is passed back to the provider as a lookup key, so it is only terminated;
        // the package name is for display and is cleaned.
        mod.package_id[sizeof mod.package_id - 1] = 0;
        mod.feature_ids[sizeof mod.feature_ids - 1] = 0;
        np_peer_field(mod.package_name);
        if (!mod.enabled || !mod.feature_ids[0]) continue;
        for (const std::string& feature : np_split_feature_ids(mod.feature_ids)) {
            const int32_t n = p->feature_resource_count(p->ctx, mod.package_id, feature.c_str());
            for (int32_t r = 0; r < n; ++r) {
                VantoLauncherCModResource res;
                std::memset(&res, 0, sizeof res);
                if (!p->feature_resource_get(p->ctx, mod.package_id, feature.c_str(), r, &res)) continue;
                res.label[sizeof res.label - 1] = 0;
                if (!res.required || res.path_ok) continue;
                // Files are matched by label, so two mods that both need a file labelled "Game
                // ROM" give one entry, which names the first mod and feature that asked for it.
                bool seen = false;
                for (const LobbyMissingFile& f : out)
                    if (std::strcmp(f.resource.label, res.label) == 0) seen = true;
                if (seen) continue;
                out.push_back({mod.package_id, feature, mod.package_name, res});
            }
        }
    }
    return out;
}
