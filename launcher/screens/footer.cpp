/*
 * Draws the bar at the bottom of the launcher and turns its presses into changes of the
 * LauncherModel. draw_footer chooses by m->view: view 7 hands the row to draw_lobby_footer, view 3
 * gets the netplay actions, and the other views get a left part, a secondary button and the main
 * action where they apply. Presses set dialog flags, the view or the result on the model instead
 * of drawing dialogs here, and netplay presses also call the m->netplay table, whose entries may
 * be null. The rules for enabling, explaining and carrying out the main action make no ImGui calls
 * themselves, so they can run without a frame.
 */
#include "launcher/screens/footer.h"

#include <SDL2/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "include/vanto_launcher.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_carts.h"
#include "launcher/launcher_model_controls.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/emoji_text.h"
#include "launcher/screens/launch_commit.h"
#include "launcher/screens/netplay_modals.h"
#include "launcher/screens/netplay_page.h"
#include "launcher/screens/toolkit.h"
#include "launcher/screens/lobby_screen.h"

using namespace launcher_ui;

// draw_footer also clears this as soon as the main action takes the key, so one Return cannot
// count as two presses.
bool g_footer_return_pressed = false;

namespace {

ImVec4 v4(const float c[4], float alpha_scale = 1.0f) {
    return ImVec4(c[0], c[1], c[2], c[3] * alpha_scale);
}

// The format is translated before it is filled in, so a translation has to keep the single %s. A
// null value prints as nothing, and the result is cut at 255 bytes.
std::string with_text(const char* format, const char* value) {
    char buf[256];
    std::snprintf(buf, sizeof buf, launcher_i18n_text(format), value ? value : "");
    return buf;
}

// Gamepad Start has no navigation input in Dear ImGui 1.86: read the open
// controllers and report the press once.
bool pad_start_pressed() {
    // The state of the last call, kept between frames. Start held over three calls gives true,
    // false, false; it must be released before it can report again.
    static bool held = false;
    bool down = false;
    // Looks at eight devices at most. SDL reports an error as a negative count, which skips the
    // loop and reads as Start released.
    const int n = std::min(SDL_NumJoysticks(), 8);
    for (int i = 0; i < n && !down; ++i) {
        // SDL finds a controller by instance id only if it is already open; for others it gives
        // null and they are passed over. The pointer is borrowed, so nothing is closed here.
        SDL_GameController* gc = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
        if (gc && SDL_GameControllerGetButton(gc, SDL_CONTROLLER_BUTTON_START)) down = true;
    }
    const bool pressed = down && !held;
    held = down;
    return pressed;
}

// True in the frame where Cancel, Start or Backspace asks for focus on the footer's buttons. It
// stays false while text is typed, an item is active or a popup is open, because there Backspace
// edits text and Cancel closes the popup.
bool quick_focus_pressed() {
    ImGuiIO& io = ImGui::GetIO();
    if (io.WantTextInput || ImGui::IsAnyItemActive() ||
        ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
        return false;
    // The duration is exactly 0 only in the first frame of a press, so holding Cancel does not
    // pull the focus back again.
    const bool cancel =
        io.NavInputs[ImGuiNavInput_Cancel] > 0.0f && io.NavInputsDownDuration[ImGuiNavInput_Cancel] == 0.0f;
    // Read into its own variable and not inside the return expression: a short-circuited || would
    // skip the call when Cancel is also pressed, and the held state would miss this frame.
    const bool start = pad_start_pressed();
    // The false turns key repeat off, so a held Backspace counts once.
    const bool backspace = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace), false);
    return cancel || start || backspace;
}

// ---- netplay actions ----

struct AutomatchView {
    bool supported = false;
    int32_t state = 0;    // 1 queued, 2 or 3 an offer waits, else idle
    int32_t seconds = 0;  // queued for
    int32_t others = 0;   // others waiting in the queue
};

// Reads the table through its optional entries; a null table or entry leaves the idle defaults.
// Waiting time and the number of others are asked for only while queued, and negative answers
// become 0 so the label never shows a negative time.
AutomatchView automatch_view(const VantoLauncherCNetplayCallbacks* np) {
    AutomatchView a;
    if (!np) return a;
    a.supported = np->automatch_supported && np->automatch_supported(np->user) != 0;
    a.state = np->automatch_state ? np->automatch_state(np->user) : 0;
    if (a.state == 1) {
        a.seconds = np->automatch_seconds_queued ? std::max(0, np->automatch_seconds_queued(np->user)) : 0;
        a.others = np->automatch_others_waiting ? std::max(0, np->automatch_others_waiting(np->user)) : 0;
    }
    return a;
}

// Both offer states count alike: the automatch button stays disabled until the offer is answered.
bool offer_waits(const AutomatchView& a) {
    return a.state == 2 || a.state == 3;
}

// The reasons that disable the button come before the queue states, so a disabled button gets its
// cause as the text. The result is the untranslated text; the caller translates it.
const char* automatch_tooltip(const VantoLauncherCNetplayCallbacks* np, const AutomatchView& a) {
    if (!np) return "This build has no automatch support yet";
    if (!a.supported) return "This lobby server does not offer automatch";
    if (offer_waits(a)) return "Answer the match offer to continue";
    if (a.state == 1 && a.others > 0) return "Others are waiting in this queue - click to leave";
    if (a.state == 1) return "Nobody else is waiting yet - click to leave";
    return "Queue for a match against anyone else waiting";
}

// While queued the label carries the time as minutes and two-digit seconds: 125 seconds give 2:05.
// There is no hour part, so 3700 seconds give 61:40.
void automatch_label(const AutomatchView& a, char* out, size_t size) {
    char text[80];
    if (a.state == 1)
        std::snprintf(text, sizeof text, "\xE2\x9A\xA1 %s %d:%02d", launcher_i18n_text("Queued"),
                      a.seconds / 60, a.seconds % 60);
    else
        std::snprintf(text, sizeof text, "\xE2\x9A\xA1 %s", launcher_i18n_text("Automatch"));
    emoji_display(text, out, size);
}

// The scope is set before anything is requested, so the request runs under the page's own scope.
// The LAN side rescans; the other side asks for a connection and then for the list.
void netplay_refresh(LauncherModel* m) {
    const VantoLauncherCNetplayCallbacks* np = m->netplay;
    if (np) {
        if (np->set_browse_scope) np->set_browse_scope(np->user, m->room_is_lan ? 1 : 2);
        if (m->room_is_lan) {
            if (np->room_refresh) np->room_refresh(np->user);
        } else {
            if (np->connect) np->connect(np->user);
            if (np->request_lobby_list) np->request_lobby_list(np->user);
        }
    }
    // The selection is an index, and after a refresh the same index may stand for another lobby.
    m->lobby_selected = -1;
}

// Copies the current address into the dialog's field before the dialog opens, so editing starts
// from the value in use. A null address leaves the field empty.
void netplay_network_settings(LauncherModel* m) {
    const VantoLauncherCNetplayCallbacks* np = m->netplay;
    const char* url = np && np->lobby_url_get ? np->lobby_url_get(np->user) : nullptr;
    std::snprintf(m->lobby_url, sizeof m->lobby_url, "%s", url ? url : "");
    m->network_settings_open = 1;
}

// Prepares the host dialog and opens it last, once its fields are filled. With an unsuitable disc
// it returns before anything is changed.
void netplay_host(LauncherModel* m) {
    if (!launcher_model_netplay_disc_ok(m)) return;
    // Suggests a name only when the field is empty, so a room name entered earlier survives. For
    // the player Ada the English text gives "Ada's Lobby".
    if (m->lobby_room_name[0] == '\0' && m->player_name[0])
        std::snprintf(m->lobby_room_name, sizeof m->lobby_room_name, launcher_i18n_text("%s's Lobby"),
                      m->player_name);
    // The page decides the kind of room: mode 1 hosts on the LAN, and any other mode connects to
    // the lobby server first.
    m->host_lan = m->netplay_mode == 1;
    if (!m->host_lan) np_connect_and_list(m);
    np_refresh_host_ip(m);
    m->host_modal_open = 1;
}

// Leaves the queue while queued; otherwise picks a queue when there are
// several, else queues at once.
void netplay_automatch(LauncherModel* m, const AutomatchView& a) {
    // Acts on the state the label was drawn from, not on a new reading, so the press does what the
    // button said.
    const VantoLauncherCNetplayCallbacks* np = m->netplay;
    if (!np) return;
    if (a.state == 1) {
        if (np->automatch_leave) np->automatch_leave(np->user);
        return;
    }
    if (np->automatch_queue_count && np->automatch_queue_count(np->user) > 1) {
        m->automatch_picker_open = 1;
        return;
    }
    np_automatch_queue(m, "");
}

void draw_netplay_actions(LauncherModel* m, float row_y) {
    const VantoLauncherCNetplayCallbacks* np = m->netplay;
    // Read once per frame, so label, enabling, tooltip and press handling all work from the same
    // state.
    const AutomatchView am = automatch_view(np);
    char am_label[80];
    automatch_label(am, am_label, sizeof am_label);
    const bool lan = m->netplay_mode == 1;  // the LAN / Direct IP page
    const bool am_enabled = am.supported && !offer_waits(am);
    const float x0 = ImGui::GetCursorPosX();
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosY(row_y);
    // The three left buttons end at 500 and the right one starts 190 before the edge. At the
    // smallest wide width, 708, it starts at 518, which leaves 18 units between them. Changing a
    // button width means checking kFooterNetplayWideMin too.
    if (footer_netplay_wide(width)) {
        if (neon_cta("##np_host", launcher_i18n_text("Host Lobby"), ImVec2(190, kFooterButtonHeight), true,
                     false))
            netplay_host(m);
        // SameLine measures from the window's left edge, not from the previous button, which is
        // why x0 is added.
        ImGui::SameLine(x0 + 200.0f);
        if (ImGui::Button(launcher_i18n_text("Network Settings"), ImVec2(170, kFooterButtonHeight)))
            netplay_network_settings(m);
        ImGui::SameLine(x0 + 380.0f);
        if (ImGui::Button(launcher_i18n_text("Refresh"), ImVec2(120, kFooterButtonHeight)))
            netplay_refresh(m);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", launcher_i18n_text("Reload server lobbies and rescan LAN/Direct IP"));
        ImGui::SameLine(x0 + width - 190.0f);
        if (lan) {
            if (ImGui::Button(launcher_i18n_text("Join Direct"), ImVec2(190, kFooterButtonHeight)))
                m->join_direct_open = 1;
        } else {
            if (neon_cta("##np_automatch", am_label, ImVec2(190, kFooterButtonHeight), am_enabled, false))
                netplay_automatch(m, am);
            // A disabled item normally reports no hover; the flag lets the tooltip explain why the
            // button is off.
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                ImGui::SetTooltip("%s", launcher_i18n_text(automatch_tooltip(np, am)));
            if (am.state == 1) {
                char waiting[32];
                std::snprintf(waiting, sizeof waiting, launcher_i18n_text("%d waiting"), am.others);
                const float tw = ImGui::CalcTextSize(waiting).x;
                // Centres the count under the 190 wide button, whose middle lies 95 from the right
                // edge. A text 40 wide starts 115 from that edge, 2 units below the button.
                ImGui::SetCursorPos(ImVec2(x0 + width - 95.0f - tw * 0.5f, row_y + kFooterButtonHeight + 2.0f));
                ImGui::TextUnformatted(waiting);
            }
        }
        return;
    }
    // Too narrow for the row: the same actions move into a popup menu, with the same LAN or
    // automatch choice as its last entry.
    if (ImGui::Button(launcher_i18n_text("Actions##np_footer"), ImVec2(160, kFooterButtonHeight)))
        ImGui::OpenPopup("##netplay_footer_menu");
    if (ImGui::BeginPopup("##netplay_footer_menu")) {
        ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168));
        if (ImGui::Selectable(launcher_i18n_text("Host Lobby"))) netplay_host(m);
        if (ImGui::Selectable(launcher_i18n_text("Network Settings"))) netplay_network_settings(m);
        if (ImGui::Selectable(launcher_i18n_text("Refresh"))) netplay_refresh(m);
        if (lan) {
            if (ImGui::Selectable(launcher_i18n_text("Join Direct"))) m->join_direct_open = 1;
        } else if (ImGui::Selectable(am_label, false, am_enabled ? 0 : ImGuiSelectableFlags_Disabled)) {
            netplay_automatch(m, am);
        }
        ImGui::EndChild();
        ImGui::EndPopup();
    }
}

}  // namespace

// Gathers the facts as plain values. The strings are borrowed from the model, so use the result
// before the model changes them.
FooterPlayFacts footer_play_facts(const LauncherModel* m) {
    FooterPlayFacts f{};
    f.bios_label = m->bios_required_name;
    f.bios_missing = launcher_model_bios_missing(m) != 0;
    f.bios_required = m->bios_used != 0;
    f.bios_accepted = m->bios_accepted != 0;
    f.media_valid = m->media_selected != 0;
    f.media_verdict = m->media_size_label;
    // Only a profile with disc media asks for a verdict; without a profile the verdict is ignored.
    f.verify_mode = m->profile && m->profile->disc_media ? 1 : 0;
    f.verify_state = m->disc_verify.verdict;
    f.setup_job_running = m->job_running != 0;
    f.media_noun = m->media_noun && m->media_noun[0] ? m->media_noun : "ROM";
    return f;
}

// Tests run from the BIOS to the media to a running job, so with both BIOS and disc missing the
// player is told about the BIOS first.
std::string footer_play_tooltip(const FooterPlayFacts& f) {
    if (f.bios_label && f.bios_label[0] && f.bios_missing)
        return with_text("Select the %s first", f.bios_label);
    if (f.bios_required && !f.bios_accepted)
        return launcher_i18n_text("Select a valid BIOS first (or Use OpenBIOS when this build allows it).");
    // A file can be selected and still be unreadable; the "--" label then counts as no valid
    // media.
    if (!f.media_valid || (f.media_verdict && std::strcmp(f.media_verdict, "--") == 0))
        return with_text("Select a valid %s first", f.media_noun);
    // No verdict yet (0) and rejected (3) stop here; accepted (1) and warning (2) go on to the
    // next test.
    if (f.verify_mode == 1 && (f.verify_state == 0 || f.verify_state == 3))
        return with_text("Select a verified %s first", f.media_noun);
    if (f.setup_job_running) return launcher_i18n_text("Wait for the current setup job to finish");
    // Reached when the action is disabled for a reason these facts do not hold.
    return with_text("Select a valid %s first", f.media_noun);
}

bool footer_play_enabled(bool can_launch, bool bios_blocks_play) {
    return can_launch || bios_blocks_play;
}

// Resuming wins over netplay, so a resumed game offers QUIT GAME even with a netplay table.
// NETPLAY appears on views 0 to 2 only.
FooterSecondary footer_secondary(const LauncherModel* m) {
    if (m->resume_mode) return FooterSecondary::quit_game;
    if (m->netplay && m->view >= 0 && m->view <= 2) return FooterSecondary::netplay;
    return FooterSecondary::none;
}

bool footer_main_action_shown(int32_t view) {
    return view != 3 && view != 7 && view != 8;
}

bool footer_netplay_wide(float width) {
    return width >= kFooterNetplayWideMin;
}

// The BIOS test comes first, so a blocked press opens the prompt and no ROM patch is prepared. If
// preparing the patch fails while a patch is offered and enabled, the press leads to view 4, the
// Mods page; otherwise it ends without effect.
void footer_play_pressed(LauncherModel* m) {
    if (launcher_model_bios_blocks_play(m)) {
        launcher_model_bios_play_prompt(m);
    } else if (launcher_model_prepare_rom_patch(m)) {
        if (s_launch_commit) {
            launch_commit_play(s_launch_commit, m);
        } else {
            // Outside the loop (tests) a job of its own; it never starts a worker here.
            LauncherModCommitJob job;
            launch_commit_play(&job, m);
        }
    } else if (m->rom_patch_offered && m->settings.rom_patch_enabled) {
        launcher_model_set_view(m, 4);
    }
}

void draw_footer(LauncherModel* m, const LauncherTheme* th) {
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The corners go clockwise from the top left, so left, right, right, left makes the line fade
    // horizontally.
    const ImU32 left = ImGui::GetColorU32(v4(th->border, 0.2f));
    const ImU32 right = ImGui::GetColorU32(v4(th->link, 0.7f));
    dl->AddRectFilledMultiColor(top, ImVec2(top.x + width, top.y + 1.5f), left, right, right, left);

    const float x0 = ImGui::GetCursorPosX();
    const float row_y = ImGui::GetCursorPosY() + kFooterRowTop;
    // Kept for the whole call: the NETPLAY button below changes m->view, and the rest of the bar
    // is still drawn for the view it began with.
    const int32_t view = m->view;
    if (view == 7) {
        draw_lobby_footer(m, *th, x0, row_y, width);
        return;
    }
    if (view == 3) {
        draw_netplay_actions(m, row_y);
        return;
    }
    if (view == 0) {
        const float h = ImGui::GetFrameHeight();
        // Centres the checkbox on the button row: a frame height of 24 puts it 11 units down in
        // the 46 high row.
        ImGui::SetCursorPos(ImVec2(x0, row_y + (kFooterButtonHeight - h) * 0.5f));
        // The checkbox edits a copy. The setting itself is left to the model's request, so the box
        // follows the model again in the next frame.
        bool skip = m->settings.skip_launcher != 0;
        if (ImGui::Checkbox(launcher_i18n_text("Skip launcher on boot"), &skip))
            launcher_model_request_skip_toggle(m);
    } else if (view == 1 && launcher_model_can_restore_defaults(m)) {
        ImGui::SetCursorPos(ImVec2(x0, row_y + 6.0f));
        if (ImGui::Button(launcher_i18n_text("Restore Defaults"), ImVec2(150, 34)))
            launcher_model_request_restore_defaults(m);
    }

    // Focus goes to the next item submitted: the secondary button if there is one, else the main
    // action. The call must therefore stay ahead of both.
    if (quick_focus_pressed()) ImGui::SetKeyboardFocusHere();
    // Both buttons are placed from the right edge: with a width of 1000 the main action starts at
    // 790 and the secondary one at 608.
    const float play_x = x0 + width - kFooterPlayWidth;
    const FooterSecondary second = footer_secondary(m);
    if (second != FooterSecondary::none) {
        ImGui::SetCursorPos(ImVec2(play_x - kFooterSecondaryGap - kFooterSecondaryWidth, row_y));
        const char* label = second == FooterSecondary::quit_game ? "QUIT GAME" : "NETPLAY";
        if (ImGui::Button(launcher_i18n_text(label), ImVec2(kFooterSecondaryWidth, kFooterButtonHeight))) {
            if (second == FooterSecondary::quit_game)
                m->result = 2;
            else
                launcher_model_set_view(m, 8);
        }
    }
    // Views 3 and 7 have already returned above, so here this stops view 8.
    if (!footer_main_action_shown(view)) return;

    ImGui::SetCursorPos(ImVec2(play_x, row_y));
    const bool enabled =
        footer_play_enabled(launcher_model_can_launch(m) != 0, launcher_model_bios_blocks_play(m) != 0);
    const char* label = launcher_i18n_text(m->resume_mode ? "RESUME" : "PLAY");
    bool pressed = neon_cta("##play", label, ImVec2(kFooterPlayWidth, kFooterButtonHeight), enabled, false);
    // Applies to the item just submitted, so nothing may be drawn between the button and this
    // call. The focus test below depends on the same order.
    ImGui::SetItemDefaultFocus();
    // Return counts only if the button did not already report a press in this frame, so
    // footer_play_pressed runs at most once.
    if (!pressed && g_footer_return_pressed && enabled && ImGui::IsItemFocused() &&
        !ImGui::IsAnyItemActive() &&
        !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) {
        g_footer_return_pressed = false;
        pressed = true;
    }
    if (pressed) {
        footer_play_pressed(m);
    } else if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::SetTooltip("%s", footer_play_tooltip(footer_play_facts(m)).c_str());
        // A disabled button reports no press, so the raw mouse click is read while it is hovered;
        // where code generation is available, it opens the setup dialog.
        if (ImGui::IsMouseClicked(0) && m->codegen_available) m->setup_open = 1;
    }
}
