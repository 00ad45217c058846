/*
 * Draws the assist page of the launcher and words its key and controller cells. The page is
 * rebuilt from the model each frame: the checkbox and the slider write straight into the model's
 * settings, while the binding buttons only ask the model to start a capture. The capture state in
 * the model then decides which cell shows a prompt instead of its binding. The text functions only
 * read the model, so they can be called without drawing anything.
 */
#include "launcher/screens/assist_tools.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <SDL2/SDL.h>
#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_controls.h"
#include "launcher/launcher_platform.h"
#include "launcher/screens/controller_view.h"
#include "launcher/screens/toolkit.h"

namespace {

const char* tr(const char* text) {
    return launcher_i18n_text(text);
}

ImVec4 v4(const float c[4]) {
    return ImVec4(c[0], c[1], c[2], c[3]);
}

void text_coloured(const float c[4], const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Wrap position 0 means the right edge of the content area, so the text follows the window's
// width. Each push needs its pop, or the colour and wrapping would leak into later widgets.
void text_wrapped_coloured(const float c[4], const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, v4(c));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// True for one cell at most: action and device must both match. The pad flags are compared as zero
// or non-zero, so any non-zero value means the controller.
bool capturing(const LauncherModel* m, int32_t action, int pad) {
    return m->capture_active && m->capture_assist && m->capture_button == action &&
           (m->capture_pad != 0) == (pad != 0);
}

}  // namespace

// A null model or an empty page text gives the built-in note, so the result is never null and can
// go straight to translation.
const char* assist_tools_note(const LauncherModel* m) {
    if (m && m->assist_page_text && *m->assist_page_text) return m->assist_page_text;
    return "This optional host mode enables game-specific convenience features. The game window should "
           "disclose "
           "when it is active.";
}

// A range with one value, such as 1 to 1, leaves nothing to choose, so the slider is hidden.
bool assist_tools_speed_shown(const LauncherModel* m) {
    return m && m->fast_forward_speed_min < m->fast_forward_speed_max;
}

void assist_tools_key_text(const LauncherModel* m, int32_t action, char* out, size_t size) {
    if (!out || size == 0) return;
    // Actions run from 0 to 7; the check comes before the index is used on the settings array, so
    // a bad index reads as unbound.
    if (action < 0 || action >= 8) {
        std::snprintf(out, size, "%s", "(unbound)");
        return;
    }
    // The prompt takes precedence over the stored key, which stays in the settings while the
    // capture is listening.
    if (capturing(m, action, 0)) {
        std::snprintf(out, size, "%s", "[ press a key... ]");
        return;
    }
    const int32_t code = m->settings.assist_keys[action];
    // Scancode 0 is SDL's unknown key, and values from SDL_NUM_SCANCODES up are not valid ones.
    // SDL gives an empty name for keys it cannot name, and these read as unbound too.
    const char* name = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(code)) : "";
    std::snprintf(out, size, "%s", name && *name ? name : "(unbound)");
}

// The controller twin of assist_tools_key_text, with the same range check and prompt order; the
// wording of a stored chord is left to assist_pad_text.
void assist_tools_pad_text(const LauncherModel* m, int32_t action, char* out, size_t size) {
    if (!out || size == 0) return;
    if (action < 0 || action >= 8) {
        std::snprintf(out, size, "%s", "(unbound)");
        return;
    }
    if (capturing(m, action, 1)) {
        std::snprintf(out, size, "%s", "[ press a button... ]");
        return;
    }
    assist_pad_text(m, m->settings.assist_pads[action], out, size);
}

const char* assist_tools_hidden_text(const LauncherModel* m) {
    // Source 2 is the gamepad choice: with it selected, the missing column is put down to a
    // disconnected pad, otherwise to the input source. A null model gets the second text.
    return m && m->settings.player_source[0] == 2
               ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
               : "Controller shortcuts hidden: set Player 1's input source to a gamepad.";
}

void draw_assist_tools(LauncherModel* m, const LauncherTheme* tp) {
    if (!m) return;
    const LauncherTheme& th = tp ? *tp : launcher_theme_for_system(nullptr);
    launcher_ui::begin_auto_child("assist_tools_page", 0.0f);

    launcher_ui::eyebrow_tracked(tr("ASSIST TOOLS / CHEATS"));
    // ImGui needs a bool while the settings hold an integer, so the value is copied in and written
    // back as 0 or 1 only when clicked.
    bool enabled = m->settings.assist_enabled != 0;
    if (ImGui::Checkbox(tr("Enable Assist Tools / Cheats"), &enabled))
        m->settings.assist_enabled = enabled ? 1 : 0;

    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    text_wrapped_coloured(th.text_dim, tr(assist_tools_note(m)));

    if (assist_tools_speed_shown(m)) {
        ImGui::Dummy(ImVec2(0.0f, 8.0f));
        text_coloured(th.link, tr("FAST-FORWARD SPEED"));
        text_coloured(th.text_dim, tr("Target emulation speed while Fast-forward is held or latched."));
        ImGui::SetNextItemWidth(360.0f);
        int speed = m->settings.fast_forward_speed;
        // AlwaysClamp also limits a value typed in with Ctrl+click, which ImGui would otherwise
        // accept outside the range.
        if (ImGui::SliderInt("##assist_fast_forward_speed", &speed, m->fast_forward_speed_min,
                             m->fast_forward_speed_max, "%dx", ImGuiSliderFlags_AlwaysClamp))
            m->settings.fast_forward_speed = speed;
    }

    if (m->assist_offered) {
        ImGui::Dummy(ImVec2(0.0f, 8.0f));
        if (m->assist_count > 0 && m->assist_labels) {
            const bool page = m->assist_page_offered != 0;
            text_coloured(th.link, tr(page ? "ASSIST CONTROLS" : "HOST SHORTCUTS"));
            text_coloured(th.text_dim,
                          tr(page ? "Global controls; they only operate while Assist Tools is enabled."
                                  : "Press a controller button or chord."));
            // Asked once per frame and reused: the column count, the header, the cells of each row
            // and the line under the table must all agree.
            const bool pad_column = assist_pad_column_available(m);
            // EndTable may be called only when BeginTable returned true, so it sits inside this
            // block.
            if (ImGui::BeginTable("assist_binds", pad_column ? 3 : 2, ImGuiTableFlags_RowBg)) {
                ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthFixed, 150.0f);
                ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthFixed, 180.0f);
                if (pad_column)
                    ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthFixed, 180.0f);
                ImGui::TableHeadersRow();
                // Labels past the eighth are not drawn, which matches the index range the text
                // functions accept.
                const int32_t n = std::min(m->assist_count, int32_t(8));
                for (int32_t i = 0; i < n; ++i) {
                    // Buttons in different rows can carry the same text, such as "(unbound)"; the
                    // row number keeps their ImGui IDs apart.
                    ImGui::PushID(i);
                    ImGui::TableNextRow();
                    ImGui::TableNextColumn();
                    ImGui::AlignTextToFramePadding();
                    ImGui::TextUnformatted(m->assist_labels[i] ? m->assist_labels[i] : "");
                    ImGui::TableNextColumn();
                    char text[128];
                    assist_tools_key_text(m, i, text, sizeof text);
                    char label[160];
                    // ImGui hides what follows "##" but counts it in the ID, so two unbound cells
                    // in one row stay separate buttons. The 160 bytes hold the longest text plus
                    // the suffix, so the suffix is never cut off.
                    std::snprintf(label, sizeof label, "%s##key", text);
                    // The cell's text was made before this click, so the prompt can appear in the
                    // next frame at the earliest.
                    if (ImGui::Button(label, ImVec2(170.0f, 0.0f)))
                        launcher_model_begin_assist_capture(m, i, 0);
                    if (pad_column) {
                        ImGui::TableNextColumn();
                        assist_tools_pad_text(m, i, text, sizeof text);
                        std::snprintf(label, sizeof label, "%s##pad", text);
                        if (ImGui::Button(label, ImVec2(170.0f, 0.0f)))
                            launcher_model_begin_assist_capture(m, i, 1);
                    }
                    ImGui::PopID();
                }
                ImGui::EndTable();
            }
            if (pad_column)
                draw_assist_pad_chord_hint(m, &th);
            else
                text_coloured(th.text_dim, tr(assist_tools_hidden_text(m)));
        }
        // Stands outside the test for labels, so the bindings can be reset even when there is no
        // table to show.
        if (ImGui::Button(tr(m->assist_page_offered ? "Reset Assist Controls" : "Reset Host Shortcuts")))
            launcher_model_reset_assist_bindings(m);
        if (m->capture_active && m->capture_assist)
            text_coloured(th.warn, tr("Listening... (Esc cancels, Backspace unbinds)"));
    }

    launcher_ui::end_auto_child();
}
