// The lobby's footer row (leave, settings, mods, PLAY with its reasons) and
// the host's match start: rollback, input delay and prediction settled from
// the room's latencies unless the user fixed them, the mods flag, then the
// room is asked to start.
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/lobby_rules.h"
#include "launcher/screens/lobby_screen.h"
#include "launcher/screens/netplay_page.h"
#include "launcher/screens/picker_requests.h"
#include "launcher/screens/toolkit.h"

namespace {

// Shared by the row's buttons and by the centring of the waiting text, so one change keeps them
// aligned.
constexpr float kH = 46.0f;

ImVec4 col(const float c[4]) {
    return ImVec4(c[0], c[1], c[2], c[3]);
}

// Cuts long text to the buffer. `text` must not be null.
void put_status(LauncherModel* m, const char* text) {
    std::snprintf(m->netplay_status, sizeof m->netplay_status, "%s", text);
}

// Works on the item drawn just before it, also when that item is disabled.
void hover_text(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) launcher_ui::tooltip_delayed(text);
}

}  // namespace

// Settles the match values in dependency order: rollback, then delay, then prediction, then the
// mods flag, and asks the room to start last. The values are sent before start_match, so the start
// request follows them.
void lobby_match_start(LauncherModel* m, const VantoLauncherCNetplayCallbacks* cb) {
    void* u = cb->user;
    const bool rollback = m->rollback_enabled != 0;
    if (cb->set_rollback) cb->set_rollback(u, rollback ? 1 : 0);

    // Starting from 0 means that an empty room, or latencies that are zero or negative, give 0 as
    // input to the automatic delay.
    int32_t highest = 0;
    const int32_t n = cb->room_member_count ? cb->room_member_count(u) : 0;
    for (int32_t i = 0; cb->member_get && i < n; ++i) {
        LobbyMember r{};
        // The user's own entry is left out, as only the distance to the others matters. With
        // others at 40 and 90 ms, highest becomes 90.
        if (!cb->member_get(u, i, &r) || r.is_self) continue;
        if (r.latency_ms > highest) highest = r.latency_ms;
    }
    // A manual delay is left as it stands; the settings dialog already sent it when it was edited.
    if (!m->manual_input_delay && cb->set_input_delay) {
        m->input_delay_frames = lobby_auto_input_delay(highest, rollback);
        cb->set_input_delay(u, m->input_delay_frames);
    }
    // Works from the delay settled just above, manual or automatic, so it must stay after that
    // step.
    if (rollback && !m->manual_input_prediction && cb->set_input_prediction) {
        m->input_prediction_frames = lobby_auto_prediction(m->input_delay_frames);
        cb->set_input_prediction(u, m->input_prediction_frames);
    }
    // Reads as (no counter, or none missing) ? 1 : 0, because ?: binds more loosely than || and
    // ==. A room without the counter is reported as ready.
    if (cb->set_mods_ready) cb->set_mods_ready(u, !cb->missing_mod_count || cb->missing_mod_count(u) == 0 ? 1 : 0);
    // Zero means success. A missing callback is handled as a refusal, so the user still gets a
    // message.
    if (!cb->start_match || cb->start_match(u, &m->settings) != 0) {
        put_status(m, "Could not start lobby (need at least two players, or server rejected start).");
        return;
    }
    // Removes the message of an earlier failed attempt before going on.
    m->netplay_status[0] = 0;
    // If the launch is already due it is tried at once; otherwise the status tells the user that
    // the start is under way.
    if (cb->launch_pending && cb->launch_pending(u))
        np_try_launch(m);
    else
        put_status(m, "Starting match\xE2\x80\xA6");
}

void draw_lobby_footer(LauncherModel* m, const LauncherTheme& th, float x, float y, float width) {
    if (!m || !m->netplay_enabled || !m->netplay) return;
    const VantoLauncherCNetplayCallbacks* cb = m->netplay;
    const bool is_host = cb->is_host && cb->is_host(cb->user);

    ImGui::SetCursorPos(ImVec2(x, y));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.2f, 0.24f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    // The click is stored so that the four colours are popped before the early return below, which
    // would otherwise leave ImGui's style stack unbalanced.
    const bool leave = ImGui::Button("Leave Lobby", ImVec2(150.0f, kH));
    ImGui::PopStyleColor(4);
    if (leave) {
        // Clears the state tied to this room, including both dialog flags, so that no dialog
        // reappears in the next lobby.
        lobby_rom_prompt_forget();
        m->room_is_lan = 0;
        m->lobby_settings_open = 0;
        m->lobby_mods_open = 0;
        m->joined_room_size = 0;
        if (cb->leave_room) cb->leave_room(cb->user, 0);
        launcher_model_set_view(m, 3);
        m->netplay_page = 0;
        // The rest of the row describes a room that has just been left, so it isn't drawn in this
        // frame.
        return;
    }

    ImGui::SetCursorPos(ImVec2(x + 160.0f, y));
    if (ImGui::Button(is_host ? "Settings" : "Room Info", ImVec2(130.0f, kH))) {
        // Makes the dialog read the room's values again on opening; without it a host would see
        // those from the previous time.
        g_lobby_settings_synced = false;
        m->lobby_settings_open = 1;
    }
    hover_text(is_host ? "Room address, match settings, and the mod plan"
                       : "Room address and the settings the host chose");

    // The mods dialog draws nothing without a provider, so the button is left out too.
    if (m->mod_provider) {
        ImGui::SetCursorPos(ImVec2(x + 300.0f, y));
        if (ImGui::Button(is_host ? "Mods" : "View Mods", ImVec2(130.0f, kH))) m->lobby_mods_open = 1;
        hover_text(is_host ? "Pick the mods everyone in this lobby will run"
                           : "See the mods the host has enabled for this lobby");
    }

    LobbySnapshot snap;
    // Taken after the leave check, and used for the PLAY decision and for the guest's choice of
    // button or text.
    np_lobby_snapshot(m, cb, &snap);
    ImGui::SetCursorPos(ImVec2(x + width - 210.0f, y));
    if (is_host) {
        const LobbyPlayFacts facts{snap.seated, snap.cannot_launch != 0, snap.local_missing_count,
                                   snap.not_ready_count, snap.needs_files_count};
        // A null result means that PLAY is allowed; otherwise it is the reason shown in the
        // tooltip.
        const char* why = lobby_play_blocked_reason(facts);
        // The start is tied to the reason as well as to the button's enabled state, so a blocked
        // match isn't started whatever the button returns.
        if (launcher_ui::neon_cta("##lobby_play", "PLAY", ImVec2(210.0f, kH), why == nullptr, true) && !why)
            lobby_match_start(m, cb);
        if (why && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", why);
    } else if (snap.cannot_launch) {
        // A long media noun is cut to fit the buffer; a null or empty one becomes "ROM".
        char label[96];
        std::snprintf(label, sizeof label, "Select %s\xE2\x80\xA6",
                      m->media_noun && m->media_noun[0] ? m->media_noun : "ROM");
        if (launcher_ui::neon_cta("##lobby_select_rom", label, ImVec2(210.0f, kH), true, true))
            lobby_pick_game_rom(m);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("The match cannot start until you select your copy of the game.");
    } else {
        // Centres the text on the buttons beside it: with a 16-pixel line it starts (46 - 16) *
        // 0.5 = 15 pixels below y.
        ImGui::SetCursorPos(ImVec2(x + width - 210.0f, y + (kH - ImGui::GetTextLineHeight()) * 0.5f));
        ImGui::TextColored(col(th.text_dim), "Waiting for the host to start\xE2\x80\xA6");
    }
}
