/*
 * Builds the controller page anew each frame from the launcher model. draw_controller_config_view
 * picks the player, then opens one auto-height child per section, and the section helpers read the
 * settings into locals, show widgets on them and hand a change to a launcher_model_ or
 * launcher_binds_ call. What must outlive a frame sits in file statics: the rename buffers with
 * their open flags and the N64 save notice. These are not kept per player, so they belong to
 * whichever player is shown. The label and pad-lookup helpers at the end hold no state of their
 * own.
 */
#include "launcher/screens/controller_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <SDL2/SDL.h>
#include <imgui.h>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/other_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_carts.h"
#include "launcher/launcher_model_controls.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/binding_tables.h"
#include "launcher/screens/launcher_imgui.h"
#include "launcher/screens/pak_panels.h"
#include "launcher/screens/panels.h"
#include "launcher/screens/source_list.h"
#include "launcher/screens/toolkit.h"

namespace {

// Filled from the pad's current name when the rename button is pressed, then edited by the popup
// over many frames. The size has to stay at 64, because rename_popup passes that number to
// InputText for all three buffers.
char s_rename_buf[64];
bool s_rename_open = false;
// On the ImGui::GetTime() clock, in seconds. At 0.0 the notice is hidden, since save_line returns
// once the clock has reached this value.
double s_n64_saved_until = 0.0;
bool s_n64_save_ok = true;
char s_n64_rename_buf[64];
bool s_n64_rename_open = false;
char s_snes_rename_buf[64];
bool s_snes_rename_open = false;

const char* const kMouseRows[3] = {"Left click", "Right click", "Middle click"};

const char* tr(const char* s) {
    return launcher_i18n_text(s);
}

ImVec4 col(const float c[4]) {
    return ImVec4(c[0], c[1], c[2], c[3]);
}

ImU32 col32(const float c[4]) {
    return ImGui::ColorConvertFloat4ToU32(col(c));
}

bool profile_is(const LauncherModel* m, const char* id) {
    return m && m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}

// Clamps to 0..7, so -1 gives 0 and 9 gives 7. The sections index the per-player arrays with this
// number without checking it again.
int shown_player(const LauncherModel* m) {
    const int p = m ? m->config_player : 0;
    return p < 0 ? 0 : (p > 7 ? 7 : p);
}

// Cuts a long source to fit and still terminates it. A null source gives empty text, and a size of
// 0 leaves the destination untouched.
void copy_text(char* dst, size_t size, const char* src) {
    if (size) std::snprintf(dst, size, "%s", src ? src : "");
}

void dim_text(const LauncherTheme* th, const char* text) {
    ImGui::TextColored(col(th->text_dim), "%s", text);
}

// At the right edge on the line of the last item, or below it when the
// line has no room left.
void right_aligned(float width) {
    // Both values are window-local, which is why the window position is taken off the item's
    // screen coordinate. With a content edge at 600 and a width of 130, x is 470: an item ending
    // at 400 leaves room (400 + 8 spacing = 408), one ending at 480 does not, and the next item
    // starts a new line at 470. The max keeps a too-wide item from starting left of the normal
    // cursor.
    const float x = ImGui::GetWindowContentRegionMax().x - width;
    const float after = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + ImGui::GetStyle().ItemSpacing.x;
    if (after <= x)
        ImGui::SameLine(x);
    else
        ImGui::SetCursorPosX(std::max(x, ImGui::GetCursorPosX()));
}

// Centres on the main viewport through the 0.5 pivot. The position is applied when the popup
// appears, so the user can drag it afterwards.
void centre_next_popup() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                            ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
}

// A rename modal over one of the three buffers.
void rename_popup(LauncherModel* m, int p, const char* title, const char* prompt, const char* input_id,
                  char* buf, bool* open, void (*rename)(LauncherModel*, int, const char*)) {
    // The open flag is the request and ImGui holds the real popup state; this line brings the two
    // together. The title is also the popup's ID, so it is used untranslated and must be the same
    // string in every call made here.
    if (*open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    if (!*open) return;
    centre_next_popup();
    bool keep = true;
    // When this returns false the popup has already been ended, so EndPopup must not follow.
    // Clearing the flag keeps the first line of the function from opening it again on the next
    // frame.
    if (!ImGui::BeginPopupModal(title, &keep, ImGuiWindowFlags_AlwaysAutoResize)) {
        *open = false;
        return;
    }
    ImGui::TextUnformatted(tr(prompt));
    ImGui::SetNextItemWidth(320);
    // Enter makes this return true and counts as OK. With an empty name it does nothing and the
    // popup stays open, matching the disabled OK button.
    const bool enter = ImGui::InputText(input_id, buf, 64, ImGuiInputTextFlags_EnterReturnsTrue);
    bool close = !keep;
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) close = true;
    ImGui::SameLine();
    const bool empty = buf[0] == '\0';
    if (empty) ImGui::BeginDisabled();
    const bool ok = ImGui::Button(tr("OK"), ImVec2(120, 0));
    if (empty) ImGui::EndDisabled();
    if ((ok || enter) && !empty) {
        // The binds functions count players from 1 while this page counts from 0, hence the + 1
        // here and in the save and delete calls.
        rename(m, p + 1, buf);
        close = true;
    }
    // CloseCurrentPopup acts on the popup being drawn, so it has to run before EndPopup. The flag
    // is cleared with it, or the popup would reopen on the next frame.
    if (close) {
        *open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Source 2 is a gamepad. Without a stored GUID there is no pad to attach a profile to, so both are
// required before the profile buttons work.
bool pad_action_enabled(const LauncherModel* m, int p) {
    return m->settings.player_source[p] == 2 && m->settings.pad_guid[p][0];
}

// Continues the line of the last button, so it must be called directly after the button row. After
// the deadline it adds nothing, not even the SameLine.
void save_line(const LauncherTheme* th, double until, bool ok) {
    if (ImGui::GetTime() >= until) return;
    ImGui::SameLine();
    if (ok)
        ImGui::TextColored(col(th->link), "%s", tr("Input Profile Saved!"));
    else
        ImGui::TextColored(col(th->warn), "%s", tr("The input profile could not be written."));
}

void profile_actions(LauncherModel* m, const LauncherTheme* th, int p) {
    // Read once, so that BeginDisabled and EndDisabled stay paired even if a button press in
    // between changes the player's source or GUID.
    const bool enabled = pad_action_enabled(m, p);
    if (profile_is(m, "psx")) {
        ImGui::SameLine();
        if (!enabled) ImGui::BeginDisabled();
        if (ImGui::Button(tr("Rename Gamepad"))) {
            copy_text(s_rename_buf, sizeof s_rename_buf, m->player_pad_name[p]);
            s_rename_open = true;
        }
        const char* del = tr("Delete Gamepad");
        // A translated label may need more than 130, so the width is measured first. Text 150 wide
        // with a padding of 8 on both sides gives 166, and right_aligned and the button must use
        // the same figure.
        const float del_w = std::max(130.0f, ImGui::CalcTextSize(del).x + ImGui::GetStyle().FramePadding.x * 2.0f);
        right_aligned(del_w);
        if (ImGui::Button(del, ImVec2(del_w, 0))) launcher_binds_delete_psx_gamepad(m, p + 1);
        if (!enabled) ImGui::EndDisabled();
    } else if (profile_is(m, "n64")) {
        ImGui::SameLine();
        if (!enabled) ImGui::BeginDisabled();
        if (ImGui::Button(tr("Save Profile"))) {
            launcher_binds_save_n64_gamepad(m, p + 1);
            // This reports on the latest write, so it is read straight after the save, before
            // another write can replace the result. The notice then lasts 2.5 seconds: a press at
            // 10.0 shows it until 12.5.
            s_n64_save_ok = launcher_binds_last_write_ok() != 0;
            s_n64_saved_until = ImGui::GetTime() + 2.5;
        }
        launcher_ui::tooltip_delayed(tr(
            "Store this controller's mapping, name and deadzone so it comes back next time it is selected"));
        ImGui::SameLine();
        if (ImGui::Button(tr("Rename Gamepad"))) {
            copy_text(s_n64_rename_buf, sizeof s_n64_rename_buf, m->player_pad_name[p]);
            s_n64_rename_open = true;
        }
        ImGui::SameLine();
        if (ImGui::Button(tr("Delete Gamepad"))) launcher_binds_delete_n64_gamepad(m, p + 1);
        launcher_ui::tooltip_delayed(tr("Forget this controller's saved mapping, name and deadzone."));
        if (!enabled) ImGui::EndDisabled();
        // Drawn after EndDisabled so the notice keeps its full colour even when the buttons are
        // greyed out.
        save_line(th, s_n64_saved_until, s_n64_save_ok);
    } else if (profile_is(m, "snes")) {
        ImGui::SameLine();
        if (!enabled) ImGui::BeginDisabled();
        if (ImGui::Button(tr("Save Profile"))) launcher_binds_save_snes_gamepad(m, p + 1);
        launcher_ui::tooltip_delayed(tr(
            "Store this controller's mapping, name and deadzone so it comes back next time it is selected"));
        ImGui::SameLine();
        if (ImGui::Button(tr("Rename"))) {
            copy_text(s_snes_rename_buf, sizeof s_snes_rename_buf, m->player_pad_name[p]);
            s_snes_rename_open = true;
        }
        ImGui::SameLine();
        if (ImGui::Button(tr("Delete Profile"))) launcher_binds_delete_snes_gamepad(m, p + 1);
        launcher_ui::tooltip_delayed(
            tr("Forget this controller's saved profile. The mapping in use is not changed."));
        if (!enabled) ImGui::EndDisabled();
    }
}

void source_section(LauncherModel* m, const LauncherTheme* th, int p) {
    const bool psx = profile_is(m, "psx");
    // Runs ahead of the combo and the rename button, which copies player_pad_name into its buffer.
    // The test repeats each frame while a chosen pad still has an empty name.
    if (psx && m->settings.player_source[p] == 2 && m->settings.pad_guid[p][0] && !m->player_pad_name[p][0])
        launcher_binds_hydrate_psx_pad_names(m);
    ImGui::TextColored(col(th->link), "%s %d", tr("CONTROLLER - PLAYER"), p + 1);
    ImGui::Spacing();
    ImGui::AlignTextToFramePadding();
    dim_text(th, tr("Input source"));
    ImGui::SameLine(0.0f, th->spacing_m);
    ImGui::SetNextItemWidth(200);
    if (launcher_ui::begin_combo("##csrc", launcher_model_player_src_label(m, p))) {
        draw_source_selectables(m, p);
        ImGui::EndCombo();
    }
    profile_actions(m, th, p);

    // The popups come after profile_actions, so a press opens the popup in the same frame, and
    // they lie outside its disabled block. The branch must pair each buffer and flag with the
    // rename function of the same system.
    if (psx)
        rename_popup(m, p, "Rename Gamepad", "Display name for this gamepad:", "##rename_pad", s_rename_buf,
                     &s_rename_open, &launcher_binds_rename_psx_gamepad);
    else if (profile_is(m, "n64"))
        rename_popup(m, p, "Rename Gamepad", "Display name for this gamepad:", "##n64_rename_pad",
                     s_n64_rename_buf, &s_n64_rename_open, &launcher_binds_rename_n64_gamepad);
    else if (profile_is(m, "snes"))
        rename_popup(m, p, "Rename Controller", "Display name for this controller:", "##snes_rename_pad",
                     s_snes_rename_buf, &s_snes_rename_open, &launcher_binds_rename_snes_gamepad);

    ImGui::AlignTextToFramePadding();
    dim_text(th, tr("Deadzone"));
    ImGui::SameLine(0.0f, th->spacing_m);
    ImGui::SetNextItemWidth(240);
    // The slider works on a copy and its upper end follows the stored value. A stored 60 gives a
    // range of 0..100; once dragged to 40, the next frame offers 0..50. The clamp flag also holds
    // numbers typed into the slider to the range.
    int dz = m->settings.deadzone[p];
    if (ImGui::SliderInt("##dz", &dz, 0, deadzone_slider_max(dz), "%d%%", ImGuiSliderFlags_AlwaysClamp))
        launcher_model_set_deadzone(m, p, dz);
}

void mouse_section(LauncherModel* m, const LauncherTheme* th) {
    launcher_ui::eyebrow_tracked(tr("MOUSE"));
    VantoLauncherCSettings& s = m->settings;
    launcher_ui::setting_row(*th, tr("Sensitivity"), 200);
    ImGui::SetNextItemWidth(200);
    float sens = s.mouse_sensitivity;
    if (ImGui::SliderFloat("##msens", &sens, 0.01f, 0.5f, "%.2f"))
        launcher_model_set_mouse_sensitivity(m, sens);
    // The checkboxes flip these copies, which are then dropped: the model call toggles the stored
    // flag itself. The same pattern is used for the light-gun options below.
    bool inv_x = s.mouse_invert_x != 0, inv_y = s.mouse_invert_y != 0;
    if (ImGui::Checkbox(tr("Invert X"), &inv_x)) launcher_model_toggle_mouse_invert_x(m);
    if (ImGui::Checkbox(tr("Invert Y"), &inv_y)) launcher_model_toggle_mouse_invert_y(m);
    const SystemProfile* prof = m->profile;
    // Without a button table this is 0, so the lists hold just "None" and the table pointer is not
    // read.
    const int names = prof && prof->pad_buttons ? int(prof->pad_button_count) : 0;
    for (int row = 0; row < 3; ++row) {
        ImGui::PushID(row);
        launcher_ui::setting_row(*th, tr(kMouseRows[row]), 200);
        ImGui::SetNextItemWidth(200);
        // An index into the profile's pad buttons, negative for unbound. An index past the table
        // is previewed as "None", but the "None" entry is not marked as selected, because the
        // stored value is not negative.
        const int bound = s.mouse_button_bind[row];
        const char* preview = bound >= 0 && bound < names ? tr(prof->pad_buttons[bound].name) : tr("None");
        if (launcher_ui::begin_combo("##mbtn", preview)) {
            if (ImGui::Selectable(tr("None"), bound < 0)) launcher_model_set_mouse_bind(m, row, -1);
            for (int b = 0; b < names; ++b) {
                // The index keeps entries apart whose names, possibly after translation, are the
                // same.
                ImGui::PushID(b);
                if (ImGui::Selectable(tr(prof->pad_buttons[b].name), bound == b))
                    launcher_model_set_mouse_bind(m, row, b);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::PopID();
    }
}

void motion_section(LauncherModel* m, const LauncherTheme* th) {
    launcher_ui::eyebrow_tracked(tr("MOTION"));
    launcher_ui::setting_row(*th, tr("Gyro sensitivity"), 200);
    ImGui::SetNextItemWidth(200);
    float sens = m->settings.gyro_sensitivity;
    if (ImGui::SliderFloat("##gyrosens", &sens, 0.25f, 4.0f, "%.2fx"))
        launcher_model_set_gyro_sensitivity(m, sens);

    // Looks at player 1's pad, and just when that player's source is a gamepad. This agrees with
    // the page, which offers the section for player 1 alone.
    const LauncherGamepadInfo* pad =
        m->settings.player_source[0] == 2 ? controller_player_pad(m, 0, g_pads, g_pad_count) : nullptr;
    const bool has_gyro = pad && pad->gyro_valid;
    // With no usable sensor the rate is 0, so the needle rests in the middle in the warning colour
    // instead of showing a stale reading.
    const float rate = has_gyro ? pad->gyro_z : 0.0f;
    if (!pad)
        ImGui::TextUnformatted(tr("No gyro controller detected"));
    else if (has_gyro)
        ImGui::TextUnformatted(pad->name);
    else
        ImGui::TextUnformatted(tr("Selected controller has no gyro sensor"));
    const float v = gyro_meter_output(rate, m->settings.gyro_sensitivity);
    // The share of full deflection, from -1 to 1. A rate of 2 rad/s at sensitivity 1 gives v =
    // -256 and a share of -1/6; on a meter 360 wide the needle then stands 360 / 6 / 2 = 30 left
    // of the centre.
    const float share = v / 1536.0f;

    const float w = std::min(ImGui::GetContentRegionAvail().x, 360.0f), h = 26.0f;
    // Reserves the meter's space in the layout and gives the rectangle that is drawn on. ImGui
    // does not accept a zero-sized invisible button, hence the minimum of 1.
    ImGui::InvisibleButton("##gyro_meter", ImVec2(std::max(w, 1.0f), h));
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(a, b, col32(th->control_bg), th->rounding_s);
    dl->AddRect(a, b, col32(th->border), th->rounding_s, 0, 1.0f);
    const float cx = (a.x + b.x) * 0.5f;
    // Five ticks a fifth of the width apart. At a width of 360 they fall at -144, -72, 0, 72 and
    // 144 from the centre, the middle one stronger.
    for (int i = -2; i <= 2; ++i) {
        const float x = cx + float(i) * w * 0.2f;
        dl->AddLine(ImVec2(x, b.y - 7), ImVec2(x, a.y + 7), col32(i == 0 ? th->text_dim : th->border),
                    i == 0 ? 2.0f : 1.0f);
    }
    const float mx = cx + w * share / 2.0f;
    // The deflection can go either way, so min and max put the corners in order. At rest there is
    // no bar, just the needle.
    if (share != 0.0f)
        dl->AddRectFilled(ImVec2(std::min(cx, mx), a.y + 9), ImVec2(std::max(cx, mx), b.y - 9),
                          col32(th->accent), 3.0f);
    dl->AddLine(ImVec2(mx, a.y + 3), ImVec2(mx, b.y - 3), col32(has_gyro ? th->ok : th->warn), 3.0f);
    ImGui::Text(tr("Output %+.0f / 1536   Sensor %+.2f rad/s"), double(v), double(rate));
    ImGui::PushStyleColor(ImGuiCol_Text, col(th->text_dim));
    ImGui::TextWrapped("%s",
                       tr("A compatible controller motion sensor is used automatically. Mouse drag remains "
                          "available as a fallback."));
    ImGui::PopStyleColor();
}

void zapper_section(LauncherModel* m, const LauncherTheme* th) {
    ImGui::TextColored(col(th->accent), "%s", tr("ZAPPER (LIGHT GUN)"));
    dim_text(th, tr("The mouse is the Zapper: move to aim, left-click to fire."));
    ImGui::Dummy(ImVec2(0, 4));
    bool mouse = m->zapper_mouse != 0, cross = m->zapper_crosshair != 0;
    if (ImGui::Checkbox(tr("Mouse acts as the Zapper"), &mouse)) launcher_model_toggle_zapper_mouse(m);
    if (ImGui::Checkbox(tr("Show crosshair (hides the OS cursor)"), &cross))
        launcher_model_toggle_zapper_crosshair(m);
}

// A full-width button that takes the accent colours while its binding is being captured. ImGui
// derives the button's ID from its text, which changes here and repeats between rows, so the
// caller must wrap the call in a PushID of its own.
void accent_or_plain(const LauncherTheme* th, bool capturing, const char* capture_text, const char* text,
                     bool* pressed) {
    if (capturing) {
        ImGui::PushStyleColor(ImGuiCol_Button, col(th->accent));
        ImGui::PushStyleColor(ImGuiCol_Text, col(th->highlight));
        *pressed = ImGui::Button(capture_text, ImVec2(-1, 0));
        ImGui::PopStyleColor(2);
    } else {
        *pressed = ImGui::Button(text, ImVec2(-1, 0));
    }
}

void assist_section(LauncherModel* m, const LauncherTheme* th) {
    ImGui::TextColored(col(th->link), "%s",
                       tr(m->assist_page_offered ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS"));
    ImGui::SameLine();
    dim_text(th,
             tr(m->assist_page_offered ? "(global; requires Assist Tools)" : "(keyboard and controller)"));
    // Decided once for the whole table: the column count, the header and the cells must agree, or
    // a cell would be written to a column that does not exist.
    const bool pad_column = assist_pad_column_available(m);
    // Shows at most 8 rows, whatever count the model gives. draw_assist_pad_chord_hint uses the
    // same limit, so its hint speaks of rows that are visible.
    const int n = std::min<int>(m->assist_count, 8);
    if (ImGui::BeginTable("controller_assist_binds", pad_column ? 3 : 2,
                          ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthStretch, 1.1f);
        ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        if (pad_column) ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableHeadersRow();
        for (int i = 0; i < n; ++i) {
            ImGui::PushID(i);
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(m->assist_labels[i] ? tr(m->assist_labels[i]) : "");
            ImGui::TableSetColumnIndex(1);
            const int32_t key = m->settings.assist_keys[i];
            // The range is tested before the cast. Values outside it, and scancodes SDL has no
            // name for, end up as "(unbound)".
            const char* key_name =
                key > 0 && key < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(key)) : "";
            // During a shortcut capture capture_button holds the row number, so capture_assist has
            // to be tested with it. capture_pad tells the two columns apart.
            const bool key_capture =
                m->capture_active && m->capture_assist && !m->capture_pad && m->capture_button == i;
            bool pressed = false;
            // Ids 0 and 1 separate the row's two buttons, which can carry the same text, such as
            // "(unbound)".
            ImGui::PushID(0);
            accent_or_plain(th, key_capture, tr("[ key... ]"),
                            key_name && key_name[0] ? key_name : "(unbound)", &pressed);
            ImGui::PopID();
            if (pressed) launcher_model_begin_assist_capture(m, i, 0);
            if (pad_column) {
                ImGui::TableSetColumnIndex(2);
                char text[128];
                assist_pad_text(m, m->settings.assist_pads[i], text, sizeof text);
                const bool pad_capture =
                    m->capture_active && m->capture_assist && m->capture_pad && m->capture_button == i;
                ImGui::PushID(1);
                accent_or_plain(th, pad_capture, tr("[ button... ]"), text, &pressed);
                ImGui::PopID();
                if (pressed) launcher_model_begin_assist_capture(m, i, 1);
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    // Without the column the text tells the user why: player 1 has a gamepad as source but it was
    // not found, or the source is something else.
    if (pad_column)
        draw_assist_pad_chord_hint(m, th);
    else if (m->settings.player_source[0] == 2)
        dim_text(th, tr("Controller shortcuts hidden: Player 1's gamepad is not connected."));
    else
        dim_text(th, tr("Controller shortcuts hidden: set Player 1's input source to a gamepad."));
    if (m->capture_active && m->capture_assist)
        ImGui::TextColored(col(th->warn), "%s", tr("Listening... (Esc cancels, Backspace unbinds)"));
}

}  // namespace

// An out-of-range index gives the word "button", so callers can print the result without a null
// check. "back" becomes "select" and "leftshoulder" becomes "l1"; names outside the table, such as
// "a", pass through unchanged. The text is static and must not be freed.
const char* settings_pad_button_label(int button) {
    const char* s = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(button));
    if (!s || !s[0]) return "button";
    static const struct {
        const char* from;
        const char* to;
    } kRenames[] = {{"back", "select"},
                    {"leftstick", "l3"},
                    {"rightstick", "r3"},
                    {"leftshoulder", "l1"},
                    {"rightshoulder", "r1"}};
    for (const auto& r : kRenames)
        if (std::strcmp(s, r.from) == 0) return r.to;
    return s;
}

void settings_pad_label(int32_t value, char* out, size_t size) {
    if (!out || !size) return;
    char text[96] = "(unbound)";
    // Buttons are stored one higher than SDL's index, which leaves 0 free for unbound: 1 is button
    // 0, "a", and 10 is button 9, "l1".
    if (value >= 1 && value <= 99) {
        std::snprintf(text, sizeof text, "%s", settings_pad_button_label(value - 1));
    } else if (value >= 100 && value <= 999) {
        // Two values per axis, even for the negative half and odd for the positive. 100 is axis 0
        // "-" and 101 is axis 0 "+"; 105 / 2 - 50 = 2, so it reads "rightx+". An axis SDL does not
        // know is printed as "axis" with its sign.
        const char* axis = SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(value / 2 - 50));
        std::snprintf(text, sizeof text, "%s%c", axis && axis[0] ? axis : "axis", (value & 1) ? '+' : '-');
    } else if (value >= 1000) {
        // One bit per SDL button. 1513 leaves 513, bits 0 and 9, and reads "a + l1". Exactly 1000
        // has no bits set and stays "(unbound)".
        const uint32_t mask = uint32_t(value - 1000);
        size_t used = 0;
        for (int b = 0; b < 32 && mask; ++b) {
            if (!(mask & (1u << b))) continue;
            const int w = std::snprintf(text + used, sizeof text - used, "%s%s", used ? " + " : "",
                                        settings_pad_button_label(b));
            // A cut-off name is already terminated by snprintf, so the loop stops there. Adding
            // the full length to used instead would carry it past the buffer.
            if (w < 0 || size_t(w) >= sizeof text - used) {
                used = sizeof text - 1;
                break;
            }
            used += size_t(w);
        }
        if (!mask) std::snprintf(text, sizeof text, "(unbound)");
    }
    copy_text(out, size, text);
}

// The result points into the given array and is valid as long as that array is. A null model or
// array, or a player outside 0..7, gives null.
const LauncherGamepadInfo* controller_player_pad(const LauncherModel* m, int player,
                                                 const LauncherGamepadInfo* pads, int count) {
    if (!m || !pads || player < 0 || player > 7) return nullptr;
    const int32_t id = m->player_pad_index[player];
    if (id != 0) {
        for (int i = 0; i < count; ++i)
            if (int32_t(pads[i].id) == id) return &pads[i];
        // A stored id that is not connected gives null and does not fall back to the GUID.
        // Identical pads can share a GUID, so the fallback could return another player's pad.
        return nullptr;
    }
    const char* guid = m->settings.pad_guid[player];
    if (!guid[0]) return nullptr;
    // With several pads of the same GUID the first in the array wins.
    for (int i = 0; i < count; ++i)
        if (std::strcmp(pads[i].guid, guid) == 0) return &pads[i];
    return nullptr;
}

// Takes the pad list as arguments, so the decision can be made without the global one. Outside the
// "psx" profile, and without a model, the column is there; on "psx" player 1's gamepad must be
// connected.
bool assist_pad_column_available_with(const LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
    if (!m || !m->profile || !profile_is(m, "psx")) return true;
    if (m->settings.player_source[0] != 2 || count <= 0) return false;
    return controller_player_pad(m, 0, pads, count) != nullptr;
}

bool assist_pad_column_available(const LauncherModel* m) {
    return assist_pad_column_available_with(m, g_pads, g_pad_count);
}

void draw_assist_pad_chord_hint(const LauncherModel* m, const LauncherTheme* th) {
    if (!m || !th || !profile_is(m, "psx")) return;
    const int n = std::min<int>(m->assist_count, 8);
    for (int i = 0; i < n; ++i) {
        const int32_t v = m->settings.assist_pads[i];
        // Buttons and axis halves are single inputs; chords start at 1000 and do not call for the
        // hint. One match is enough, so the loop returns after printing it once.
        if (v >= 1 && v <= 999) {
            dim_text(th,
                     tr("Single-button shortcuts fire with Select held; capture two buttons together for a "
                        "chord without Select."));
            return;
        }
    }
}

void assist_pad_text(const LauncherModel* m, int32_t value, char* out, size_t size) {
    if (!out || !size) return;
    char label[96];
    settings_pad_label(value, label, sizeof label);
    // On "psx" a 10 reads "select + l1", elsewhere "l1". The chord 1513 reads "a + l1" in both,
    // because it needs no held button.
    if (profile_is(m, "psx") && value >= 1 && value <= 999) {
        char text[128];
        std::snprintf(text, sizeof text, "select + %s", label);
        copy_text(out, size, text);
    } else {
        copy_text(out, size, label);
    }
}

int deadzone_slider_max(int stored) {
    // Keeps a larger stored value, such as 70, inside the slider's range, so that it can be shown
    // and lowered.
    return stored > 50 ? 100 : 50;
}

float gyro_meter_output(float rate, float sensitivity) {
    // The sign is turned round, so a positive rate moves the needle left. At sensitivity 1 the
    // limit is reached at 12 rad/s (1536 / 128), at 4 already at 3 rad/s.
    return std::clamp(-128.0f * rate * sensitivity, -1536.0f, 1536.0f);
}

void draw_controller_config_view(LauncherModel* m, const LauncherTheme* th) {
    if (!m || !th) return;
    const int p = shown_player(m);
    // The end call runs whether or not begin returned true, as with ImGui's own children. The
    // sections below keep to the same pairing.
    if (launcher_ui::begin_auto_child("cfg_src", 0, 0)) source_section(m, th, p);
    launcher_ui::end_auto_child();

    if (p < launcher_model_pak_ports(m)) {
        if (launcher_ui::begin_auto_child("cfg_pak", 0, 0)) {
            launcher_ui::eyebrow_tracked(tr("CONTROLLER PAK"));
            pak_kind_picker(m, p, ImGui::GetContentRegionAvail().x);
            // Looked up after the picker has run, so that a choice it stores in the model decides
            // the body drawn beneath it. A kind without a body shows the picker alone.
            const PakKind* kind = pak_kind_of(launcher_model_tpak_enabled(m, p));
            if (kind && kind->body) {
                ImGui::Dummy(ImVec2(0, 8));
                kind->body(m, th, p);
            }
        }
        launcher_ui::end_auto_child();
    }
    if (m->mouse_source_offered && m->settings.player_source[p] == 1) {
        if (launcher_ui::begin_auto_child("cfg_mouse", 0, 0)) mouse_section(m, th);
        launcher_ui::end_auto_child();
    }
    if (m->gyro_offered && p == 0) {
        if (launcher_ui::begin_auto_child("cfg_motion", 0, 0)) motion_section(m, th);
        launcher_ui::end_auto_child();
    }
    // A different flag from mouse_source_offered above. When it is set the page ends here, without
    // binding tables, light gun or shortcuts.
    if (m->mouse_offered) return;
    if (launcher_ui::begin_auto_child("cfg_binds", 0, 0)) draw_binding_tables(m, th);
    launcher_ui::end_auto_child();
    if (m->zapper_offered) {
        if (launcher_ui::begin_auto_child("cfg_zapper", 0, 0)) zapper_section(m, th);
        launcher_ui::end_auto_child();
    }
    if (m->assist_count > 0 && m->assist_labels) {
        if (launcher_ui::begin_auto_child("cfg_assist_binds", 0, 0)) assist_section(m, th);
        launcher_ui::end_auto_child();
    }
}

void panel_controller_config_draw(LauncherModel* m, const LauncherTheme* th) {
    draw_controller_config_view(m, th);
}

// Puts the file statics back to their starting values, so one test's open popup or save notice
// does not reach the next. The model is left alone.
void controller_view_reset_for_tests() {
    s_rename_buf[0] = s_n64_rename_buf[0] = s_snes_rename_buf[0] = 0;
    s_rename_open = s_n64_rename_open = s_snes_rename_open = false;
    s_n64_saved_until = 0.0;
    s_n64_save_ok = true;
}
