/*
 * Lays out the dashboard and the settings page and draws the audio panel and several rows of the
 * video panel. The profile's lists of panel ids say what a page may contain; find_composed turns
 * an id into a descriptor or null, and the layout code calls its draw function at a place chosen
 * by the window width. Globals such as g_settings_two_col and g_game_fill_h carry the layout's
 * decision to the panels, so they must be set before the panel is drawn. Growing columns use the
 * height measured on the previous frame, so a change in content settles one frame later.
 */
#include "launcher/screens/dashboard.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "launcher/launcher_cards.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_carts.h"
#include "launcher/launcher_model_controls.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_settings.h"
#include "launcher/screens/panel_registry.h"
#include "launcher/screens/panels.h"
#include "launcher/screens/picker_requests.h"
#include "launcher/screens/toolkit.h"

namespace fs = std::filesystem;
using namespace launcher_ui;

namespace {

ImVec4 v4(const float c[4]) {
    return ImVec4(c[0], c[1], c[2], c[3]);
}

// Pairs a stored setting value with its English text, which is translated when it is shown.
struct Choice {
    int32_t value;
    const char* text;
};
constexpr Choice kFullscreenChoices[] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
constexpr Choice kScaleChoices[] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
constexpr Choice kRunAheadChoices[] = {
    {0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};

constexpr const char* kRunAheadTip =
    "Emulate ahead and show a frame from the future, so\n"
    "the game's own input lag is hidden. Each frame of depth\n"
    "costs one extra emulated frame -- start at 1.\n"
    "\n"
    "Local only: the runtime turns it off during netplay,\n"
    "where a peer's input cannot be predicted.";

template <size_t N>
const char* choice_text(const Choice (&choices)[N], int32_t value) {
    // A value outside the table gives empty text instead of null, so the result can go straight to
    // the translation and combo calls.
    for (const Choice& c : choices)
        if (c.value == value) return c.text;
    return "";
}

// A 150-wide combo over `choices`; returns the value shown, or the picked one.
template <size_t N>
int32_t choice_combo(const char* id, const Choice (&choices)[N], int32_t value, const char* preview) {
    // With no pick the value comes back unchanged, even one that is not among the choices. Callers
    // can therefore pass the result to the setter on every frame.
    ImGui::SetNextItemWidth(150.0f);
    if (launcher_ui::begin_combo(id, launcher_i18n_text(preview))) {
        for (const Choice& c : choices) {
            const bool selected = c.value == value;
            if (ImGui::Selectable(launcher_i18n_text(c.text), selected)) value = c.value;
            // Puts keyboard and gamepad navigation on the current value when the list opens.
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    return value;
}

// A layout column: no background, border or padding of its own (the panels
// draw their cards), as tall as its content was last frame.
struct LayoutChild {
    // The height is kept in the parent window's storage, under a key made in the parent's ID
    // scope. Both are carried here until the column has ended.
    ImGuiStorage* storage;
    ImGuiID key;
};
// A stack, so that columns may nest. Each begin_layout_child needs its end_layout_child, or a
// height would be stored under another column's key.
std::vector<LayoutChild> s_layout_children;

void begin_layout_child(const char* id, float width) {
    // Taken before BeginChild, because inside the child the current storage and ID stack are the
    // child's own. A column seen for the first time starts 1 high and gets its real height on the
    // next frame.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID(id);
    const float h = std::max(1.0f, storage->GetFloat(key, 0.0f));  // 0 would mean "fill"
    s_layout_children.push_back(LayoutChild{storage, key});
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild(id, ImVec2(width, h), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    // The background is painted by BeginChild, so the colour can be popped at once and the panels
    // inside do not inherit it from here.
    ImGui::PopStyleColor();
}

void end_layout_child() {
    // Must be measured before EndChild, while the column is still the current window. The cursor
    // stands one item spacing below the last item: content ending at 200 with a spacing of 8 puts
    // it at 208, and 200 is stored.
    const float h = ImGui::GetCursorPosY() + ImGui::GetScrollY() - ImGui::GetStyle().ItemSpacing.y;
    ImGui::EndChild();
    const LayoutChild c = s_layout_children.back();
    s_layout_children.pop_back();
    c.storage->SetFloat(c.key, h);
}

// A fixed-size layout column, again without a background of its own.
void begin_fixed_child(const char* id, const ImVec2& size) {
    // Closed with a plain ImGui::EndChild. Nothing was put on the layout stack, so
    // end_layout_child would take another column's entry.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild(id, size);
    ImGui::PopStyleColor();
}

void gap_dummy(float gap) {
    ImGui::Dummy(ImVec2(0.0f, gap));
}

}  // namespace

// ---- previews and decisions -------------------------------------------------

const char* fullscreen_preview(int32_t value) {
    return choice_text(kFullscreenChoices, value);
}

const char* window_scale_preview(int32_t value) {
    // Unset and negative scales read "1x", as row_window_scale also treats them; above 6 there is
    // no text.
    if (value < 2) return "1x";
    if (value > 6) return "";
    return choice_text(kScaleChoices, value);
}

const char* run_ahead_preview(int32_t value) {
    return choice_text(kRunAheadChoices, value);
}

// True when at least one optional video row is offered. If none is, the two-column page gives the
// panel a fixed height of 240, so a newly added optional row belongs in this list too.
bool settings_video_tall(const LauncherModel* m) {
    return m->window_size_offered || launcher_model_renderer_offered(m) || m->internal_res_offered ||
           m->supersampling_offered || m->texture_filter_offered || m->screen_kind_offered ||
           m->scanlines_offered || m->fmv_filter_offered || m->frame_interp_offered || m->skip_fmv_offered ||
           m->turbo_loads_offered || m->rewind_offered || (m->view_mode_labels && m->view_mode_count > 0) ||
           m->aspect_mask != 0 || m->shader_offered || m->sharp_scaling_offered || m->affine_filter_offered ||
           m->frame_blend_offered || m->vsync_offered || m->run_ahead_offered ||
           m->display_layout_count > 0 || m->integer_scale_offered || m->hdpack_offered;
}

// Asked by both draw_settings and panel_audio_draw. The two must agree, so that a growing card
// sits in a growing column and a filling card in a fixed one.
bool settings_audio_tall(const LauncherModel* m) {
    return m->spu_hq_offered || m->language_count > 0 || m->audio_device_count > 0;
}

// ---- dashboard --------------------------------------------------------------

void draw_dashboard(LauncherModel* m, const LauncherTheme* th, int32_t window_width) {
    // Read while the page's own window is current. Inside one of the columns the call would give
    // that column's height.
    g_game_visible_h = ImGui::GetWindowHeight();
    const char* const* list = m->profile ? m->profile->dashboard_panels : nullptr;
    if (!list) return;
    // A null descriptor means the panel is left out, so every use below tests for it.
    const LauncherPanelDesc* game = find_composed(list, "game", m);
    const LauncherPanelDesc* controller = find_composed(list, "controller", m);
    const LauncherPanelDesc* save = find_composed(list, "save", m);
    const LauncherPanelDesc* tpak = find_composed(list, "tpak", m);
    const LauncherPanelDesc* identity = find_composed(list, "identity", m);

    if (dashboard_is_narrow(window_width)) {
        bool first = true;
        // In one column there is no fixed height for the game panel to fill, so the flag is
        // cleared before the panel is drawn.
        g_game_fill_h = false;
        for (const LauncherPanelDesc* row : {game, controller, tpak, identity, save}) {
            if (!row) continue;
            if (!first) ImGui::Spacing();
            row->draw(m, th);
            first = false;
        }
        return;
    }

    const float gap = th->spacing_m;
    // Stays pushed until the pop at the end of the function, so an early return added after this
    // line would leave the colour stack unbalanced.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // These panels go below the controller panel. In the wide layout they therefore appear just
    // when there is a controller panel.
    auto extras = [&] {
        for (const LauncherPanelDesc* row : {tpak, identity}) {
            if (!row) continue;
            gap_dummy(gap);
            row->draw(m, th);
        }
    };
    if (save) {
        // The right column hangs on the controller panel: without it, the save panel is not drawn
        // in this layout either.
        bool go_on = controller != nullptr;
        if (game) {
            begin_layout_child("dash_l", 400.0f);
            g_game_fill_h = false;
            game->draw(m, th);
            end_layout_child();
            if (go_on) ImGui::SameLine(0.0f, gap);
        }
        // With more than two players the controller panel could push the save panel off the page.
        // The right column is held to the window's height and the controller panel scrolls in a
        // child of its own, leaving 300 plus the gap below it: with 800 available and a gap of 12
        // it gets 488. The minimums of 80 and 100 keep a small window from giving zero or negative
        // sizes, which ImGui reads differently.
        if (go_on && launcher_model_visible_player_count(m) > 2) {
            ImGui::BeginChild("dash_r", ImVec2(0.0f, std::max(80.0f, ImGui::GetContentRegionAvail().y)),
                              false, ImGuiWindowFlags_NoScrollbar);
            ImGui::BeginChild(
                "dash_ctrl", ImVec2(0.0f, std::max(100.0f, ImGui::GetContentRegionAvail().y - 300.0f - gap)));
            controller->draw(m, th);
            ImGui::EndChild();
            extras();
            gap_dummy(gap);
            // Set just around this one draw, so that the save panel goes back to its normal height
            // in the other layouts.
            g_save_fill_h = true;
            save->draw(m, th);
            g_save_fill_h = false;
            ImGui::EndChild();
        } else if (go_on) {
            begin_layout_child("dash_r", 0.0f);
            controller->draw(m, th);
            extras();
            gap_dummy(gap);
            save->draw(m, th);
            end_layout_child();
        }
    } else {
        if (game) {
            // A height of 0 takes what is left of the window, so here the game panel has a full
            // column to fill. The flag is cleared again straight after the draw.
            ImGui::BeginChild("dash_l", ImVec2(400.0f, 0.0f));
            g_game_fill_h = true;
            game->draw(m, th);
            g_game_fill_h = false;
            ImGui::EndChild();
        }
        if (controller) {
            // Just needed after the game column. Without one, the controller column starts at the
            // left edge.
            if (game) ImGui::SameLine(0.0f, gap);
            ImGui::BeginChild("dash_r", ImVec2(0.0f, 0.0f));
            controller->draw(m, th);
            extras();
            ImGui::EndChild();
        }
    }
    ImGui::PopStyleColor();
}

// ---- settings page ----------------------------------------------------------

void draw_settings(LauncherModel* m, const LauncherTheme* th) {
    if (m->cartridge_settings_file) {
        ImGui::TextDisabled(
            "%s", launcher_i18n_text("Changes are saved when you press Play or close the launcher."));
        ImGui::Spacing();
    }
    const float gap = th->spacing_m;
    // The needed width starts from one sample label measured in the current font, so the switch
    // between one and two columns follows the font size.
    const float need = settings_column_need(ImGui::CalcTextSize("Affine background smoothing").x, gap);
    const float avail = ImGui::GetContentRegionAvail().x;
    const bool two = settings_two_columns(avail, gap, need);
    // Must be set before the audio panel is drawn, as panel_audio_draw chooses between a growing
    // and a filling card by it.
    g_settings_two_col = two;
    // Two columns share what the gap leaves: 812 available with a gap of 12 gives 400 each.
    const float col_w = two ? (avail - gap) / 2.0f : avail;
    const bool video_tall = settings_video_tall(m);
    const bool audio_tall = settings_audio_tall(m);

    const char* const* list = m->profile ? m->profile->settings_panels : nullptr;
    if (!list) return;
    const LauncherPanelDesc* video = find_composed(list, "video", m);
    const LauncherPanelDesc* audio = find_composed(list, "audio", m);
    const LauncherPanelDesc* hotkeys = find_composed(list, "hotkeys", m);
    const bool psx = m->profile->id && std::strcmp(m->profile->id, "psx") == 0;
    const float x0 = ImGui::GetCursorScreenPos().x;

    float video_bottom = ImGui::GetCursorScreenPos().y;
    if (video) {
        if (two && !video_tall) {
            begin_fixed_child("set_l", ImVec2(col_w, 240.0f));
            video->draw(m, th);
            ImGui::EndChild();
        } else {
            begin_layout_child("set_l", col_w);
            video->draw(m, th);
            end_layout_child();
        }
        // After the child has ended, the last item is the child itself, so this is the column's
        // bottom edge in screen coordinates. Without a video panel the value stays at the page's
        // starting height.
        video_bottom = ImGui::GetItemRectMax().y;
    }
    float audio_left = x0, last_bottom = video_bottom;
    if (audio) {
        if (video) {
            if (two)
                ImGui::SameLine(0.0f, gap);
            else
                ImGui::SetCursorScreenPos(ImVec2(x0, video_bottom + gap));
        }
        // Remembered because further panels are stacked under the audio column at the same left
        // edge.
        audio_left = ImGui::GetCursorScreenPos().x;
        if (audio_tall || !two) {
            begin_layout_child("set_r", col_w);
            audio->draw(m, th);
            end_layout_child();
        } else {
            begin_fixed_child("set_r", ImVec2(col_w, 240.0f));
            audio->draw(m, th);
            ImGui::EndChild();
        }
        last_bottom = ImGui::GetItemRectMax().y;
    }

    bool drawn_any = false, hotkeys_drawn = false;
    // Goes through the profile's list in its own order, up to the null at the end. Video and audio
    // are already drawn; what remains goes under audio if its descriptor asks for column 1. The
    // hotkeys panel joins that column on "psx" and otherwise waits for the end of the page.
    for (const char* const* e = list; *e; ++e) {
        const char* id = *e;
        if (!id[0] || std::strcmp(id, "video") == 0 || std::strcmp(id, "audio") == 0) continue;
        const bool is_hotkeys = std::strcmp(id, "hotkeys") == 0;
        if (!psx && is_hotkeys) continue;
        const LauncherPanelDesc* row = find_composed(list, id, m);
        if (!row || !(row->column == 1 || (psx && is_hotkeys))) continue;
        if (audio) {
            ImGui::SetCursorScreenPos(ImVec2(audio_left, last_bottom + gap));
            char name[96];
            // The name includes the panel's id because the remembered height is stored under it.
            // With a shared name the stacked panels would overwrite each other's height.
            std::snprintf(name, sizeof name, "set_r_%s", id);
            begin_layout_child(name, col_w);
            row->draw(m, th);
            end_layout_child();
            last_bottom = ImGui::GetItemRectMax().y;
        } else {
            row->draw(m, th);
        }
        drawn_any = true;
        hotkeys_drawn |= is_hotkeys;
    }
    // The columns were placed by absolute positions, so the cursor is now below the last
    // right-hand panel, which may end above the video column. With bottoms at 600 and 520 and a
    // gap of 12, the page goes on at 612.
    if (drawn_any && audio) ImGui::SetCursorScreenPos(ImVec2(x0, std::max(video_bottom, last_bottom) + gap));
    // Full width below both columns, unless the loop has already placed it.
    if (hotkeys && !hotkeys_drawn) hotkeys->draw(m, th);
}

// ---- audio panel ------------------------------------------------------------

void panel_audio_draw(LauncherModel* m, const LauncherTheme* th) {
    const bool grow = settings_audio_tall(m) || !g_settings_two_col;
    if (grow) {
        begin_auto_child("audio", 0.0f);
        draw_audio_controls(m, th);
        end_auto_child();
    } else {
        ImGui::BeginChild("audio", ImVec2(0.0f, 0.0f), true,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        draw_audio_controls(m, th);
        ImGui::EndChild();
    }
}

void draw_audio_controls(LauncherModel* m, const LauncherTheme* th) {
    eyebrow_tracked("AUDIO");
    // Without a profile the row is shown; a profile has to ask for it to be hidden.
    if (!(m->profile && m->profile->sample_rate_hidden)) {
        setting_row(*th, "Sample rate", 150.0f);
        if (ImGui::Button(launcher_model_freq_label(m), ImVec2(150.0f, 30.0f))) launcher_model_cycle_freq(m);
    }

    // The parts add up to 150, the same width as the other controls of this panel, so the row
    // lines up with them.
    setting_row(*th, "Volume", 32.0f + 6.0f + 74.0f + 6.0f + 32.0f);
    ImGui::PushID("vol");
    if (ImGui::Button("-", ImVec2(32.0f, 30.0f))) launcher_model_volume_delta(m, -5);
    ImGui::SameLine(0.0f, 6.0f);
    // The number is centred in a slot 74 wide and 30 high: text of 30 by 14 is moved by 22 and 8.
    // The slot's corner is kept so that "+" can be placed from it and does not shift as the number
    // gets longer or shorter.
    const ImVec2 slot = ImGui::GetCursorPos();
    char value[32];
    std::snprintf(value, sizeof value, "%d%s", m->settings.volume, "%");
    const ImVec2 tsz = ImGui::CalcTextSize(value);
    ImGui::SetCursorPos(ImVec2(slot.x + (74.0f - tsz.x) * 0.5f, slot.y + (30.0f - tsz.y) * 0.5f));
    ImGui::TextUnformatted(value);
    ImGui::SameLine();
    ImGui::SetCursorPos(ImVec2(slot.x + 74.0f + 6.0f, slot.y));
    if (ImGui::Button("+", ImVec2(32.0f, 30.0f))) launcher_model_volume_delta(m, 5);
    ImGui::PopID();

    if (m->audio_device_count > 0 && m->audio_device_names) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(v4(th->text_dim), "%s", launcher_i18n_text("Output device"));
        ImGui::SameLine(0.0f, th->spacing_m);
        ImGui::SetNextItemWidth(-FLT_MIN);
        if (launcher_ui::begin_combo("##audiodev", launcher_model_audio_device_label(m))) {
            // Passing null clears the choice, and this entry is marked as selected while no device
            // name is stored.
            if (ImGui::Selectable(launcher_i18n_text("(system default)"),
                                  m->settings.audio_device[0] == '\0'))
                launcher_model_set_audio_device(m, nullptr);
            for (int32_t i = 0; i < m->audio_device_count; ++i) {
                const char* name = m->audio_device_names[i];
                // Unnamed devices are skipped. The index serves as ID, so two devices with the
                // same name remain separate entries, though both are marked when that name is
                // stored, because the setting is compared by name.
                if (!name || !name[0]) continue;
                ImGui::PushID(i);
                if (ImGui::Selectable(name, std::strcmp(name, m->settings.audio_device) == 0))
                    launcher_model_set_audio_device(m, name);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    }

    if (m->spu_hq_offered) {
        setting_row(*th, "High-quality SPU", ImGui::GetFrameHeight());
        bool on = m->settings.spu_hq != 0;
        if (ImGui::Checkbox("##spuhq", &on)) launcher_model_toggle_spu_hq(m);
    }

    if (m->msu1_offered) {
        bool on = m->settings.msu1_enabled != 0;
        if (ImGui::Checkbox(launcher_i18n_text("Enable MSU-1 music"), &on)) launcher_model_toggle_msu1(m);
        if (m->msu1_patch_prompt && m->msu1_patch_prompt[0]) {
            ImGui::SameLine(0.0f, 6.0f);
            ImGui::TextColored(v4(th->accent), "(?)");
            if (ImGui::IsItemHovered()) {
                ImGui::BeginTooltip();
                ImGui::PushTextWrapPos(360.0f);
                ImGui::TextUnformatted(m->msu1_patch_prompt);
                ImGui::PopTextWrapPos();
                ImGui::EndTooltip();
            }
        }
        ImGui::SameLine(0.0f, 14.0f);
        char shown[192];
        const char* dir = m->settings.msu1_dir[0] ? m->settings.msu1_dir : launcher_i18n_text("(not set)");
        // Leaves room for the 78-wide button and a gap, so a long path is shortened instead of
        // pushing "Browse" out of the panel. In a very narrow panel the text still gets 50.
        elide_left(dir, std::max(50.0f, ImGui::GetContentRegionAvail().x - 78.0f - th->spacing_s), shown,
                   sizeof shown);
        ImGui::TextColored(v4(th->text_dim), "%s", shown);
        ImGui::SameLine();
        // Moves the button to the right edge. The max keeps it from being drawn over the path when
        // less than 78 is left.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                             std::max(0.0f, ImGui::GetContentRegionAvail().x - 78.0f));
        if (ImGui::Button(launcher_i18n_text("Browse"), ImVec2(78.0f, 30.0f)))
            ui_pick_folder(m, "Select MSU-1 music folder", [m](const char* path) {
                // A null path means the user cancelled, and the stored folder is kept. The
                // callback may run after this frame and holds just the pointer, so the model must
                // still exist then.
                if (path) launcher_model_set_msu1_dir(m, path);
            });
    }

    if (m->language_count >= 1) {
        ImGui::Dummy(ImVec2(0.0f, 6.0f));
        eyebrow_tracked("LOCALIZATION");
        setting_row(*th, "Language", 150.0f);
        if (ImGui::Button(launcher_model_language_label(m), ImVec2(150.0f, 30.0f)))
            launcher_model_cycle_language(m);
    }
}

// ---- rows of the video panel ------------------------------------------------

void row_fullscreen(LauncherModel* m, const LauncherTheme* th) {
    setting_row(*th, "Fullscreen", 150.0f);
    const int32_t v = m->settings.fullscreen;
    // The setter runs on every frame, mostly with the value already stored; the rows below work
    // the same way.
    launcher_model_set_fullscreen(m,
                                  choice_combo("##fullscreen", kFullscreenChoices, v, fullscreen_preview(v)));
}

void row_window_scale(LauncherModel* m, const LauncherTheme* th) {
    setting_row(*th, "Window scale", 150.0f);
    // A stored 0 or negative scale is taken as 1. As the combo's result goes to the setter each
    // frame, the setter receives 1 even if the user touches nothing.
    const int32_t v = m->settings.window_scale <= 0 ? 1 : m->settings.window_scale;
    launcher_model_set_scale(m, choice_combo("##window_scale", kScaleChoices, v, window_scale_preview(v)));
}

void row_run_ahead(LauncherModel* m, const LauncherTheme* th) {
    setting_row(*th, "Run-ahead", 150.0f);
    const int32_t v = m->settings.run_ahead;
    const int32_t picked = choice_combo("##run_ahead", kRunAheadChoices, v, run_ahead_preview(v));
    // Has to follow the combo directly, since the tooltip belongs to the last item drawn.
    tooltip_delayed(launcher_i18n_text(kRunAheadTip));
    launcher_model_set_run_ahead(m, picked);
}

void draw_aspect_row(LauncherModel* m, const LauncherTheme* th) {
    if (!((m->view_mode_labels && m->view_mode_count > 0) || m->aspect_mask != 0)) return;
    // The row must reserve the width of everything to the right of the label, so the tag and its
    // gap of 8 are added before setting_row is called.
    float w = 180.0f;
    if (m->aspect_experimental) w += 8.0f + ImGui::CalcTextSize("EXPERIMENTAL").x;
    // The model may replace the label with aspect_note; aspect_note2 is the button's tooltip.
    setting_row(*th, m->aspect_note && m->aspect_note[0] ? m->aspect_note : "Aspect ratio", w);
    ImGui::PushID("aspect_ratio");
    if (ImGui::Button(launcher_model_aspect_label(m), ImVec2(180.0f, 30.0f))) launcher_model_cycle_aspect(m);
    if (m->aspect_note2 && m->aspect_note2[0]) tooltip_delayed(m->aspect_note2);
    if (m->aspect_experimental) {
        ImGui::SameLine(0.0f, 8.0f);
        ImGui::TextColored(v4(th->warn), "EXPERIMENTAL");
    }
    ImGui::PopID();
}

bool shader_path_matches(const std::string& preset_path, const char* setting) {
    if (!setting || !setting[0]) return false;
    std::error_code ec;
    // Compares the files on disk, not the texts, so two spellings of the same path match and a
    // path to a missing file does not. The error_code overload turns a failed lookup into "no
    // match" instead of an exception. The setting is tried as written first and then as a path
    // resolved by asset().
    if (fs::equivalent(fs::path(preset_path), fs::path(setting), ec) && !ec) return true;
    ec.clear();
    return fs::equivalent(fs::path(preset_path), fs::path(asset(setting)), ec) && !ec;
}
