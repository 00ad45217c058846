// The lobby's two dialogs: "Lobby Settings" (the room panel and the match
// settings, edited by the host, read-only for guests) and "Lobby Mods" (the
// host's feature switches; a guest's view of the host's plan, with
// downloads). Plan entries come from the host and are cleaned before use.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "launcher/launcher_cards.h"
#include "launcher/launcher_mod_visibility.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/builtin_picker.h"
#include "launcher/screens/lobby_rules.h"
#include "launcher/screens/lobby_screen.h"
#include "launcher/screens/mod_options.h"
#include "launcher/screens/mod_resources.h"
#include "launcher/screens/toolkit.h"

namespace {

// alpha_scale multiplies the colour's own alpha and leaves RGB alone, so a theme alpha of 1.0 with
// a scale of 0.14 gives the faint hover fill used behind the download arrow.
ImVec4 col(const float c[4], float alpha_scale = 1.0f) {
    return ImVec4(c[0], c[1], c[2], c[3] * alpha_scale);
}

// Draws a square button whose click result is dropped, because the text appears on hover. In `id`,
// ImGui shows the part before "##" and hashes the whole string, so two "?" buttons in one window
// stay distinct.
void help_button(const char* id, const char* text) {
    const float s = ImGui::GetFrameHeight();
    ImGui::Button(id, ImVec2(s, s));
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(360.0f);
        ImGui::TextUnformatted(text);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

// Applies to the item submitted just before the call. AllowWhenDisabled keeps the tip readable on
// greyed-out controls, which is where a guest or a locked setting needs the explanation.
void wrapped_tooltip(const char* text) {
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(360.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// The "Off" case described here is carried out by lobby_match_start, which takes the highest
// latency among the other members and sends the resulting delay to the room.
const char kDelayTip[] =
    "Off (default): at match start the host sets input delay from the highest peer latency in the lobby.\n\n"
    "On: use the frame value to the right for every player.";
// The literal is cut before digits such as "59" and "50" because a hex escape takes in as many hex
// digits as follow it; joined up, "\xA7" and "59" would become one escape. The numbers are display
// text only. The delay itself comes from lobby_auto_input_delay, so a change there has to be
// repeated here. By the delay-sync formula as printed, 60 ms gives ceil(1.8) + 3 = 5 frames.
const char kDelayHelp[] =
    "Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from max peer RTT "
    "(\xC2\xA7" "59/\xC2\xA7" "60 WAN-aware):\n  0\xE2\x80\x93" "50 ms \xE2\x86\x92 4, 50\xE2\x80\x93" "80 \xE2\x86\x92 5, "
    "80\xE2\x80\x93" "120 \xE2\x86\x92 7,\n  120\xE2\x80\x93" "160 \xE2\x86\x92 8, 160\xE2\x80\x93" "200 \xE2\x86\x92 9, "
    "200+ \xE2\x86\x92 10.\nForced TURN floors at 6 (lobby RTT underestimates the relay path).\n\nWith delay-sync "
    "(Disable Rollback on), auto D covers one-way RTT at 60 Hz plus a 3-frame jitter pad:\n  D = ceil(RTT_ms / 33.3) + "
    "3  (min 3, max 20)\n\nToo low stalls when packets arrive late. Too high adds input lag for everyone.";
const char kPredictionTip[] =
    "Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the frame value to "
    "the right.\n\nLocked when Disable Rollback is on (delay-sync).";
// Display text only; the automatic value is computed by lobby_auto_prediction from the delay. By
// the rule as printed, a delay of 7 gives 11, and a delay of 13 would give 17 and be clamped to
// 16.
const char kPredictionHelp[] =
    "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\nTip: "
    "prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (clamped 6..16).\nManual: keep the same "
    "relationship unless you are deliberately tuning.\n\nOutside this window the fast peer freezes until the buffer "
    "refills; sustained freezes raise delay.";

}  // namespace

// Looks up the name whose id equals the current one. The list index and the id are separate
// numbers, so the id can't be used as an index. The fallback text is returned when one of the
// three callbacks is absent or no named entry matches.
std::string lobby_connection_type_preview(const VantoLauncherCNetplayCallbacks* cb) {
    const char* none = "Unsupported connection type";
    if (!cb || !cb->connection_type_count || !cb->connection_type_name || !cb->connection_type_current) return none;
    const int32_t n = cb->connection_type_count(cb->user);
    const int32_t current = cb->connection_type_current(cb->user);
    for (int32_t i = 0; i < n; ++i) {
        int32_t id = -1;
        const char* name = cb->connection_type_name(cb->user, i, &id);
        // The size argument counts the terminating zero, hence strlen plus one.
        if (name && id == current) return lobby_peer_text(name, std::strlen(name) + 1);
    }
    return none;
}

// Draws the modal while m->lobby_settings_open is set. The flag in the model is the master and
// ImGui's popup state follows it, so each way of closing has to clear the flag. `cb` must not be
// null, as its user pointer is read at once.
void draw_lobby_settings_dialog(LauncherModel* m, const LauncherTheme& th, const VantoLauncherCNetplayCallbacks* cb,
                                bool is_host) {
    const char* title = "Lobby Settings";
    void* u = cb->user;
    if (m->lobby_settings_open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    // 520 wide every frame; auto-resizing would otherwise fit the width too
    ImGui::SetNextWindowSizeConstraints(ImVec2(520.0f, 0.0f), ImVec2(520.0f, FLT_MAX));
    // ImGui gets a bool copy because the model keeps an int. The title bar's close button clears
    // this copy, and the code below carries that back to the model.
    bool open = m->lobby_settings_open != 0;
    // When this returns false, EndPopup must not be called. That is why this path returns directly
    // while the next one ends the popup first.
    if (!ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        m->lobby_settings_open = open ? m->lobby_settings_open : 0;
        return;
    }
    // Covers a flag that was cleared elsewhere, as Leave Lobby does, while ImGui still holds the
    // popup open.
    if (!open || !m->lobby_settings_open) {
        m->lobby_settings_open = 0;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    // Drawn before BeginDisabled, so the room panel isn't greyed out for guests by this dialog.
    draw_lobby_room_panel(m, &th, cb);
    ImGui::Dummy(ImVec2(0.0f, 14.0f));
    ImGui::TextColored(col(th.highlight), "MATCH SETTINGS");
    if (!is_host) {
        ImGui::SameLine(0, 0);
        ImGui::TextColored(col(th.text_dim), " (set by the host)");
    }

    // A guest re-reads the room's values on each draw, so the host's changes show up while the
    // dialog is open. The host reads them once, after the footer's Settings button has reset
    // g_lobby_settings_synced; from then on the model holds the host's edits, which a re-read
    // could overwrite.
    if (!is_host || !g_lobby_settings_synced) {
        // Without a getter the model's own value is kept, but it still goes through the clamp, so
        // the field starts within range either way.
        m->input_delay_frames =
            lobby_clamp_input_delay(cb->input_delay ? cb->input_delay(u) : m->input_delay_frames);
        m->input_prediction_frames = lobby_clamp_input_prediction(
            cb->get_input_prediction ? cb->get_input_prediction(u) : m->input_prediction_frames);
        // No control in this dialog changes rollback_enabled; it is read here because it decides
        // whether the prediction controls are locked.
        if (cb->rollback) m->rollback_enabled = cb->rollback(u) ? 1 : 0;
        if (is_host) g_lobby_settings_synced = true;
    }

    // Stays in force until the matching EndDisabled above the Close button. Nested BeginDisabled
    // calls can only add to it: passing false inside does not re-enable a control for a guest.
    ImGui::BeginDisabled(!is_host);
    if (cb->connection_type_count && cb->connection_type_name && cb->connection_type_current) {
        const int32_t n = cb->connection_type_count(u);
        // An empty list of types hides the combo altogether instead of showing one with nothing to
        // pick.
        if (n > 0) {
            const int32_t current = cb->connection_type_current(u);
            const std::string preview = lobby_connection_type_preview(cb);
            if (launcher_ui::begin_combo("Connection type", preview.c_str())) {
                for (int32_t i = 0; i < n; ++i) {
                    int32_t id = -1;
                    const char* name = cb->connection_type_name(u, i, &id);
                    // Skipping comes before PushID, so the ID stack stays balanced.
                    if (!name) continue;
                    // The index keeps two entries apart when their cleaned names come out
                    // identical, since a Selectable otherwise takes its ID from its label.
                    ImGui::PushID(i);
                    const std::string label = lobby_peer_text(name, std::strlen(name) + 1);
                    // Passes on the id reported by the callback, not the list position. The model
                    // stores no copy; the next draw asks for the current type again.
                    if (ImGui::Selectable(label.c_str(), id == current) && cb->set_connection_type)
                        cb->set_connection_type(u, id);
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
        }
    }

    ImGui::TextUnformatted("Manual Input Delay");
    ImGui::SameLine();
    ImGui::TextColored(col(th.text_dim), "(frames)");
    bool manual = m->manual_input_delay != 0;
    // The flag is kept in the model and no callback is told. It takes effect in lobby_match_start,
    // which replaces the delay with an automatic one when the flag is clear.
    if (ImGui::Checkbox("##manual_input_delay", &manual)) m->manual_input_delay = manual ? 1 : 0;
    if (ImGui::IsItemHovered()) launcher_ui::tooltip_delayed(kDelayTip);
    ImGui::SameLine();
    ImGui::BeginDisabled(!m->manual_input_delay);
    ImGui::SetNextItemWidth(140.0f);
    // InputInt edits a local copy, so an out-of-range number never reaches the model before it is
    // clamped.
    int delay = m->input_delay_frames;
    const bool changed = ImGui::InputInt("##lobby_input_delay", &delay, 1, 1);
    // The second test catches the end of an edit that reports no change in that frame. Both routes
    // clamp first and send the clamped value, so the model and the room receive the same number.
    if (changed || ImGui::IsItemDeactivatedAfterEdit()) {
        m->input_delay_frames = lobby_clamp_input_delay(delay);
        if (cb->set_input_delay) cb->set_input_delay(u, m->input_delay_frames);
    }
    // Ends the inner lock, so the help button depends on the host check and not on the Manual
    // checkbox.
    ImGui::EndDisabled();
    ImGui::SameLine();
    help_button("?##input_delay_help", kDelayHelp);

    // Prediction belongs to rollback, so the checkbox and the field are both locked without it.
    // lobby_match_start applies the same condition and sends no automatic prediction when rollback
    // is off.
    ImGui::BeginDisabled(!m->rollback_enabled);
    ImGui::TextUnformatted("Manual Input Prediction");
    ImGui::SameLine();
    ImGui::TextColored(col(th.text_dim), "(frames)");
    bool manual_p = m->manual_input_prediction != 0;
    if (ImGui::Checkbox("##manual_input_prediction", &manual_p)) m->manual_input_prediction = manual_p ? 1 : 0;
    wrapped_tooltip(kPredictionTip);
    ImGui::SameLine();
    // The third nested lock: the field is editable only for the host, with rollback on and Manual
    // ticked.
    ImGui::BeginDisabled(!m->manual_input_prediction);
    ImGui::SetNextItemWidth(140.0f);
    int pred = m->input_prediction_frames;
    const bool pchanged = ImGui::InputInt("##lobby_input_prediction", &pred, 1, 1);
    // Same commit rule as the delay field, with the prediction clamp.
    if (pchanged || ImGui::IsItemDeactivatedAfterEdit()) {
        m->input_prediction_frames = lobby_clamp_input_prediction(pred);
        if (cb->set_input_prediction) cb->set_input_prediction(u, m->input_prediction_frames);
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    help_button("?##input_prediction_help", kPredictionHelp);
    ImGui::EndDisabled();

    if (launcher_model_multitap_analog_available(m)) {
        // The room's value wins when there is a getter; otherwise the user's own setting is shown.
        bool on = cb->get_multitap_analog ? cb->get_multitap_analog(u) != 0 : m->settings.multitap_analog != 0;
        if (ImGui::Checkbox("Multitap analog (hack)", &on)) {
            // Written to both places: the settings struct is what lobby_match_start hands to
            // start_match, and the callback informs the room.
            m->settings.multitap_analog = on ? 1 : 0;
            if (cb->set_multitap_analog) cb->set_multitap_analog(u, on ? 1 : 0);
        }
        wrapped_tooltip(
            "Host-enforced DualShock sticks on multitap tap seats for this match (match_caps.multitap_analog). Off = "
            "faithful digital taps. Peers apply the host setting at launch.");
    }
    ImGui::EndDisabled();

    // Sits outside the disabled block so that guests can close the dialog too.
    if (ImGui::Button("Close", ImVec2(120, 0))) {
        // Closing the popup alone isn't enough: with the flag still set, the next draw would open
        // it again.
        m->lobby_settings_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

namespace {

// A null text clears the line, and a long one is cut to the buffer. The message is drawn under the
// list by draw_lobby_mods_dialog and stays until something overwrites it. Going through "%s" keeps
// percent signs in the text from being read as a format.
void set_mod_status(LauncherModel* m, const char* text) {
    std::snprintf(m->mod_status_text, sizeof m->mod_status_text, "%s", text ? text : "");
}

// Lists the provider's features with a checkbox each and applies a tick at once through the
// provider. Rows are fetched afresh on every draw, so the provider holds the state and this
// function stores none.
void host_mods(LauncherModel* m, const LauncherTheme& th, const VantoLauncherCNetplayCallbacks* cb,
               const VantoLauncherCModProvider* p) {
    ImGui::TextColored(col(th.text_dim), "Everyone in this lobby runs the mods you pick here.");
    ImGui::BeginChild("##lobby_mod_list", ImVec2(520.0f, 300.0f), true);
    int32_t drawn = 0;
    const int32_t n = p->feature_count && p->feature_get ? p->feature_count(p->ctx) : 0;
    for (int32_t j = 0; j < n; ++j) {
        VantoLauncherCModFeature f{};
        // A row that can't be read, or that the visibility rules hide, is left out and isn't
        // counted in `drawn`.
        if (!p->feature_get(p->ctx, j, &f) || !launcher_mod_feature_listed(p, &f)) continue;
        // The provider fills fixed-size arrays. Ending each one here, before its first use, lets
        // the code below treat them as C strings even when a field was filled to the brim.
        f.package_id[sizeof f.package_id - 1] = 0;
        f.id[sizeof f.id - 1] = 0;
        f.name[sizeof f.name - 1] = 0;
        f.package_name[sizeof f.package_name - 1] = 0;
        f.package_version[sizeof f.package_version - 1] = 0;
        f.diagnostic[sizeof f.diagnostic - 1] = 0;
        ++drawn;
        // Both ids are needed: the checkbox label "##en" is the same in all rows, and two packages
        // may use the same feature id.
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.id);
        bool on = f.enabled != 0;
        if (ImGui::Checkbox("##en", &on)) {
            // A missing feature_enable and a refused change both end in the error branch. The box
            // then falls back by itself, because the next draw takes its state from the provider
            // again.
            if (p->feature_enable && p->feature_enable(p->ctx, f.package_id, f.id, on ? 1 : 0)) {
                // Updates the local copy so that the option list below appears or disappears in
                // this same frame.
                f.enabled = on ? 1 : 0;
                if (cb->mods_changed) cb->mods_changed(cb->user);
                // Only switching on can create a need for files, so switching off prompts for
                // nothing.
                if (on) prompt_missing_mod_resources(m, f.package_id, f.id, 0);
            } else {
                // The provider's own message is preferred; a null or empty one is replaced so that
                // the failure is still visible.
                const char* e = p->error ? p->error(p->ctx) : nullptr;
                set_mod_status(m, e && e[0] ? e : "The mod operation failed.");
            }
        }
        ImGui::SameLine();
        // The mark appears even without a text; the tooltip needs one.
        if (f.has_diagnostic) {
            ImGui::TextColored(col(th.warn), "!");
            if (f.diagnostic[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.diagnostic);
            ImGui::SameLine();
        }
        ImGui::TextUnformatted(f.name);
        if (f.package_name[0] || f.package_version[0]) {
            ImGui::SameLine();
            ImGui::TextColored(col(th.text_dim), "(%s %s)", f.package_name[0] ? f.package_name : f.package_id,
                               f.package_version);
        }
        // Options show for enabled features only. One that fails to load is skipped and the rest
        // still appear.
        if (f.enabled && f.option_count > 0 && p->feature_option_get) {
            ImGui::Indent(24.0f);
            for (uint32_t k = 0; k < f.option_count; ++k) {
                VantoLauncherCModOption o{};
                if (!p->feature_option_get(p->ctx, f.package_id, f.id, static_cast<int32_t>(k), &o)) continue;
                draw_mod_feature_option(m, &f, &o);
            }
            ImGui::Unindent(24.0f);
        }
        ImGui::Separator();
        ImGui::PopID();
        ImGui::PopID();
    }
    // `drawn` counts rows, not ticked boxes, so a list of switched-off mods gets neither message.
    if (drawn == 0)
        ImGui::TextColored(col(th.text_dim), "%s",
                           launcher_mod_listed_feature_count(p) > 0 ? "No mods enabled \xE2\x80\x94 vanilla match."
                                                                    : "No mod features installed.");
    ImGui::EndChild();
}

// A downward arrow over a tray inside the square at `p0` of side `s`.
void download_glyph(ImDrawList* dl, ImVec2 p0, float s, ImU32 c) {
    // The stroke is 9% of the square but at least one pixel: 1.8 for s = 20, and 1 instead of 0.9
    // for s = 10.
    const float lw = std::max(1.0f, 0.09f * s);
    const float cx = p0.x + s * 0.5f;
    // With p0 at (0, 0) and s = 20, the shaft runs down x = 10 from y = 3.6 to 12.4, the two head
    // strokes meet at y = 12.8, and the tray spans x = 4 to 16 with its floor at y = 16.
    dl->AddLine(ImVec2(cx, p0.y + s * 0.18f), ImVec2(cx, p0.y + s * 0.62f), c, lw);
    dl->AddLine(ImVec2(cx - s * 0.2f, p0.y + s * 0.44f), ImVec2(cx, p0.y + s * 0.64f), c, lw);
    dl->AddLine(ImVec2(cx + s * 0.2f, p0.y + s * 0.44f), ImVec2(cx, p0.y + s * 0.64f), c, lw);
    dl->AddLine(ImVec2(p0.x + s * 0.2f, p0.y + s * 0.66f), ImVec2(p0.x + s * 0.2f, p0.y + s * 0.8f), c, lw);
    dl->AddLine(ImVec2(p0.x + s * 0.2f, p0.y + s * 0.8f), ImVec2(p0.x + s * 0.8f, p0.y + s * 0.8f), c, lw);
    dl->AddLine(ImVec2(p0.x + s * 0.8f, p0.y + s * 0.8f), ImVec2(p0.x + s * 0.8f, p0.y + s * 0.66f), c, lw);
}

// Shows the host's plan row by row, then a summary with the download controls. Progress, counts
// and errors are polled from the callbacks on each draw; the lasting output is the status text.
void guest_mods(LauncherModel* m, const LauncherTheme& th, const VantoLauncherCNetplayCallbacks* cb,
                const VantoLauncherCModProvider* p) {
    void* u = cb->user;
    ImGui::TextColored(col(th.text_dim),
                       "The host picks this lobby's mods. You will run this set when the match starts.");
    const int32_t count = cb->plan_count ? cb->plan_count(u) : 0;
    const int32_t missing = cb->missing_mod_count ? cb->missing_mod_count(u) : 0;
    // -1 stands for no download running; 0 to 99 is a percentage under way. The per-row value
    // follows the same rule.
    const int32_t progress = cb->download_progress ? cb->download_progress(u) : -1;
    // Without the callback, downloading is assumed possible, and a missing download function is
    // then reported when the button is pressed.
    const bool can_download = cb->can_download ? cb->can_download(u) != 0 : true;
    // Gathered over the rows and used in the summary below the list.
    bool image_note = false;

    ImGui::BeginChild("##lobby_plan_list", ImVec2(520.0f, 260.0f), true);
    for (int32_t j = 0; cb->plan_get && j < count; ++j) {
        LobbyPlanEntry e{};
        if (!cb->plan_get(u, j, &e)) continue;
        const std::string package = lobby_peer_text(e.package_id);
        // Hides an installed package that the visibility rules don't list. A package that isn't
        // installed is still shown, since the guest has to act on it.
        if (e.installed_here && !launcher_mod_package_listed(p, package.c_str())) continue;
        const std::string name = lobby_peer_text(e.name), version = lobby_peer_text(e.version),
                          note = lobby_peer_text(e.note);
        // Rows already installed don't count, as the warning is about downloads that would not
        // help.
        if (!e.installed_here && lobby_note_names_image(note.c_str())) image_note = true;
        const int32_t ep = cb->entry_progress ? cb->entry_progress(u, j) : -1;
        ImGui::PushID(j);
        if (e.installed_here)
            ImGui::TextColored(col(th.ok), "OK");
        else
            ImGui::TextColored(col(th.warn), "--");
        ImGui::SameLine();
        ImGui::TextUnformatted(name.c_str());
        ImGui::SameLine();
        ImGui::TextColored(col(th.text_dim), "%s%s", version.c_str(),
                           lobby_plan_suffix(ep, note.c_str(), e.installed_here != 0, e.built_in != 0).c_str());

        // The square is slightly taller than a text line. It moves to the right edge only if it
        // fits there: with right = 500 and s = 20, a cursor at 300 jumps to 480, while one at 490
        // stays behind the text and isn't pulled back over it.
        const float s = ImGui::GetTextLineHeight() + 4.0f;
        const float right = ImGui::GetWindowContentRegionMax().x;
        ImGui::SameLine();
        if (ImGui::GetCursorPosX() + s <= right) ImGui::SetCursorPosX(right - s);
        if (ep >= 0 && ep <= 99) {
            // The empty overlay string suppresses ImGui's own percentage, which would not fit the
            // small square; the tooltip gives the number.
            ImGui::ProgressBar(static_cast<float>(ep) / 100.0f, ImVec2(s, s), "");
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Downloading\xE2\x80\xA6 %d%%", ep);
        } else {
            // Taken before the button is submitted, because that moves the cursor on.
            const ImVec2 p0 = ImGui::GetCursorScreenPos();
            ImDrawList* dl = ImGui::GetWindowDrawList();
            if (can_download) {
                // The invisible button takes clicks and hovering while the visuals go straight to
                // the draw list. The highlight is drawn before the arrow so that it lies
                // underneath.
                const bool pressed = ImGui::InvisibleButton("##get", ImVec2(s, s));
                const bool hovered = ImGui::IsItemHovered();
                if (hovered)
                    dl->AddRectFilled(p0, ImVec2(p0.x + s, p0.y + s), ImGui::GetColorU32(col(th.accent, 0.14f)),
                                      0.2f * s);
                download_glyph(dl, p0, s, ImGui::GetColorU32(hovered ? col(th.accent) : col(th.text)));
                if (hovered) {
                    if (e.installed_here)
                        ImGui::SetTooltip("Get %s %s from the host again (replaces your copy \xE2\x80\x94 use this if "
                                          "the mod is not working)",
                                          name.c_str(), version.c_str());
                    else
                        ImGui::SetTooltip("Download %s %s from the host", name.c_str(), version.c_str());
                }
                if (pressed) {
                    // -1 fills in when there is no callback. Its presence is passed separately, so
                    // the message can tell that case from a failed request.
                    const int32_t r = cb->download_one ? cb->download_one(u, j) : -1;
                    set_mod_status(m, lobby_download_one_message(cb->download_one != nullptr, r, name.c_str()).c_str());
                }
            } else {
                // Reserves the same space as the button, which keeps the layout steady, and serves
                // as the item for the hover test.
                ImGui::Dummy(ImVec2(s, s));
                download_glyph(dl, p0, s, ImGui::GetColorU32(col(th.text_dim, 0.45f)));
                if (ImGui::IsItemHovered())
                    ImGui::SetTooltip("%s %s cannot be downloaded from the host in this build", name.c_str(),
                                      version.c_str());
            }
        }
        // Cleaned line by line, because the newlines separating the host's features must survive
        // for the loop below.
        const std::string features = lobby_peer_text_lines(e.host_features, sizeof e.host_features);
        if (!features.empty()) {
            ImGui::Indent(24.0f);
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.0f);
            size_t at = 0;
            while (at < features.size()) {
                size_t end = features.find('\n', at);
                if (end == std::string::npos) end = features.size();
                // Prints a slice of the string by length, without copying it; blank lines are
                // passed over.
                if (end > at)
                    ImGui::TextColored(col(th.text_dim), "host runs: %.*s", static_cast<int>(end - at),
                                       features.c_str() + at);
                at = end + 1;
            }
            ImGui::PopTextWrapPos();
            ImGui::Unindent(24.0f);
        }
        ImGui::Separator();
        ImGui::PopID();
    }
    // Tests the plan's size and not the rows drawn, so a plan whose rows were all hidden isn't
    // called a vanilla match.
    if (count <= 0)
        ImGui::TextColored(col(th.text_dim), "The host has not enabled any mods \xE2\x80\x94 vanilla match.");
    ImGui::EndChild();

    if (count > 0 && missing <= 0) ImGui::TextColored(col(th.ok), "You have every mod this lobby needs.");
    if (missing > 0) {
        ImGui::TextColored(col(th.warn), "%d mod(s) unavailable. The match cannot start until they are.", missing);
        if (count > 0 && image_note)
            ImGui::TextColored(col(th.warn),
                               "One or more mods target a different dump of this game than yours. Downloading will "
                               "not help \xE2\x80\x94 the host and you need the same disc image.");
        if (can_download) {
            ImGui::TextColored(col(th.text_dim),
                               "Download All fetches the %d missing mod(s) one after another; the arrow beside a row "
                               "fetches just that one. Downloading runs the host's code on your machine \xE2\x80\x94 "
                               "only accept mods from a host you trust.",
                               missing);
            // Progress bar and Cancel take the place of the Download All button while a transfer
            // runs, so a second one can't be started from here.
            if (progress >= 0 && progress <= 99) {
                ImGui::ProgressBar(static_cast<float>(progress) / 100.0f, ImVec2(320.0f, 0.0f));
                ImGui::SameLine();
                if (ImGui::Button("Cancel", ImVec2(100, 0)) && cb->cancel_download) cb->cancel_download(u);
            } else if (ImGui::Button(lobby_download_all_label(missing), ImVec2(200, 0))) {
                const int32_t r = cb->download_all ? cb->download_all(u) : -1;
                set_mod_status(m, lobby_download_all_message(cb->download_all != nullptr, r).c_str());
            }
        } else {
            ImGui::TextColored(col(th.text_dim),
                               "This build cannot download mods from the host yet. Install them yourself to play. You "
                               "can stay in the lobby \xE2\x80\x94 the match simply will not start until every player "
                               "has them.");
        }
        // Sits inside the `missing > 0` block, so an old transfer error disappears once nothing is
        // missing. The text is cleaned like the plan's fields before it is shown.
        if (cb->transfer_error) {
            char err[256] = {};
            if (cb->transfer_error(u, err, sizeof err)) {
                const std::string text = lobby_peer_text(err);
                if (!text.empty()) ImGui::TextColored(col(th.warn), "Transfer failed: %s", text.c_str());
            }
        }
    }
}

}  // namespace

// Cleans each line on its own and joins them with newlines again. "a\nb" has n = 3: the first pass
// takes "a" and moves to 2, the second takes "b" and moves to 4, which ends the loop.
std::string lobby_peer_text_lines(const char* field, size_t size) {
    std::string out;
    if (!field || size == 0) return out;
    // Looks at no more than size - 1 bytes, so a field without a terminator isn't read past its
    // end.
    const size_t n = strnlen(field, size - 1);
    size_t at = 0;
    while (at <= n) {
        size_t end = at;
        while (end < n && field[end] != '\n') ++end;
        // Adding the separator only after some output drops leading empty lines; later ones are
        // kept, and guest_mods skips them.
        if (!out.empty()) out += '\n';
        out += lobby_peer_text(std::string(field + at, end - at).c_str(), end - at + 1);
        at = end + 1;
    }
    return out;
}

// Chooses the host or guest view and shows the shared status line below it. Without a mod provider
// it draws nothing. Opening and closing follow the same flag rule as the settings dialog.
void draw_lobby_mods_dialog(LauncherModel* m, const LauncherTheme& th, const VantoLauncherCNetplayCallbacks* cb,
                            bool is_host) {
    const VantoLauncherCModProvider* p = static_cast<const VantoLauncherCModProvider*>(m->mod_provider);
    if (!p) return;
    const char* title = "Lobby Mods";
    // Waits while the file picker is open, so this modal isn't opened on top of it; the flag stays
    // set and the dialog returns afterwards.
    if (m->lobby_mods_open && !g_picker.open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    bool open = m->lobby_mods_open != 0;
    if (!ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        if (!open) m->lobby_mods_open = 0;
        return;
    }
    if (!open || !m->lobby_mods_open) {
        m->lobby_mods_open = 0;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    // Wraps the long texts at 520, the width of the list children. The matching pop has to come
    // before EndPopup, as the wrap stack belongs to the window.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520.0f);
    if (is_host)
        host_mods(m, th, cb, p);
    else
        guest_mods(m, th, cb, p);
    if (m->mod_status_text[0]) ImGui::TextColored(col(th.warn), "%s", m->mod_status_text);
    ImGui::Spacing();
    if (ImGui::Button("Close", ImVec2(120, 0))) {
        m->lobby_mods_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::PopTextWrapPos();
    ImGui::EndPopup();
}
