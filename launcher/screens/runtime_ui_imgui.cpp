// The runtime menu's ImGui front end. It keeps no state of its own: every
// frame is laid out from the menu object, and clicks go through the menu's
// calls so the ImGui and the software front ends stay in step. Host texts
// (labels, names, values, status, toast) are drawn as data, never as format
// strings or as ImGui labels, where "##" would cut them.
#include "launcher/screens/runtime_ui_imgui.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "launcher/launcher_theme.h"

namespace {

// The colours and metrics the menu draws with, taken from a launcher palette
// (the palette's `link` colour is the menu's highlight).
struct MenuTheme {
    // The metrics are copies of the palette's values, so the large layout can multiply them for
    // one frame without changing the shared palette.
    ImVec4 bg, panel, panel_hover, control, control_hover, border, accent_active, highlight, text, text_dim;
    float space_s, space_m, space_l, radius_s, radius_l, row_height;
};

ImVec4 v4(const float c[4]) {
    return ImVec4(c[0], c[1], c[2], c[3]);
}

ImVec4 alpha_times(ImVec4 c, float k) {
    c.w *= k;
    return c;
}

// 0..1; anything else (NaN included) is pulled to the nearest end.
float unit(float v) {
    // The test is negated because a comparison with NaN is false: NaN fails v > 0 and so ends at
    // 0, where a plain v < 0 test would let it through to the integer cast of the backdrop.
    return !(v > 0.0f) ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// A palette name ("PlayStation") or a system id ("ps1", "n64"); the latter
// picks by its leading letters, unknown or null ids the default palette.
MenuTheme menu_theme(const char* name) {
    // Storage for the fallback lookup. The fields are copied out of lt by value below, so the
    // returned theme does not depend on this local.
    LauncherTheme by_name;
    const LauncherTheme* lt = launcher_palette_named(name);
    if (!lt) lt = launcher_theme_by_name(&by_name, name);
    MenuTheme t;
    t.bg = v4(lt->window_bg);
    t.panel = v4(lt->panel_bg);
    t.panel_hover = v4(lt->surface_raised);
    t.control = v4(lt->control_bg);
    t.control_hover = v4(lt->control_hover);
    t.border = v4(lt->border);
    t.accent_active = v4(lt->accent_alt);
    t.highlight = v4(lt->link);
    t.text = v4(lt->text);
    t.text_dim = v4(lt->text_dim);
    t.space_s = lt->spacing_s;
    t.space_m = lt->spacing_m;
    t.space_l = lt->spacing_l;
    t.radius_s = lt->rounding_s;
    t.radius_l = lt->rounding_l;
    t.row_height = lt->row_height;
    return t;
}

ImU32 u32(const ImVec4& c) {
    // Not ImGui::GetColorU32: that also applies the disabled block's alpha,
    // and the disabled colours here are already the dimmed ones.
    return ImGui::ColorConvertFloat4ToU32(c);
}

// Length of a text in a fixed array that may be filled to its last byte without a terminator. With
// a capacity of 8, "abc" gives 3 and eight non-zero characters give 8; strlen would read past the
// end of the latter.
size_t bounded_len(const char* s, size_t capacity) {
    const void* end = std::memchr(s, 0, capacity);
    return end ? size_t(static_cast<const char*>(end) - s) : capacity;
}

// A full-width selectable row with `text` drawn over it where ImGui puts a
// selectable's label.
bool selectable_row(const char* text, bool selected, float height, ImGuiSelectableFlags flags = 0) {
    // The position is read first because Selectable moves the cursor on. Each row uses the same
    // "##row" id, so callers must push an id of their own around the call or the rows would
    // collide.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::Selectable("##row", selected, flags, ImVec2(0.0f, height));
    ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), text ? text : "");
    return clicked;
}

void draw_sections(VantoRuntimeUi* ui, const MenuTheme& th, bool single_column) {
    for (uint64_t j = 0; j < ui->section_count; ++j) {
        ImGui::PushID(int(j));
        const bool clicked =
            selectable_row(ui->sections ? ui->sections[j] : nullptr, j == ui->section, th.row_height);
        const bool hovered = ImGui::IsItemHovered();
        ImGui::PopID();
        // In the single column a click opens the page even on the section already highlighted, so
        // this test comes before the one that skips the current section.
        if (single_column && clicked) {
            vanto_runtime_ui_enter_section(ui, j);
        } else if ((clicked || hovered) && j != ui->section) {
            // Moves the highlight; only a click in the single column opens the page.
            const int32_t was = ui->in_section;
            // The j != section condition keeps a resting mouse from entering the same section
            // again each frame. The old in_section is put back afterwards, so hovering does not
            // move the focus into the page.
            vanto_runtime_ui_enter_section(ui, j);
            ui->in_section = was;
        }
    }
}

// Writes the text shown at the right of a row. Actions and texts are settled first because they
// have no integer value to ask for; the remaining kinds share the lookup of v and its
// "Unavailable" answer.
void value_text(const VantoRuntimeUi* ui, const VantoRuntimeUiItem* item, char* out, size_t capacity) {
    if (item->kind == VANTO_RUNTIME_UI_ACTION) {
        std::snprintf(out, capacity, "OPEN");
        return;
    }
    if (item->kind == VANTO_RUNTIME_UI_TEXT) {
        vanto_runtime_ui_current_text(ui, item, out, capacity);
        if (!out[0]) std::snprintf(out, capacity, "(not set)");
        return;
    }
    int v = 0;
    if (!vanto_runtime_ui_current_value(ui, item, &v)) {
        std::snprintf(out, capacity, "Unavailable");
        return;
    }
    if (item->kind == VANTO_RUNTIME_UI_TOGGLE) {
        std::snprintf(out, capacity, "%s", v ? "On" : "Off");
        return;
    }
    if (item->kind == VANTO_RUNTIME_UI_CHOICE && item->options) {
        const char* label = nullptr;
        if (!item->option_values) {
            // Without a value table the options count up from min: with min 1, a value of 3 shows
            // options[2]. The subtraction is done in 64 bits so that extreme values cannot
            // overflow, and a value below min gives a negative index and thus "Unavailable".
            const int64_t index = int64_t(v) - int64_t(item->min);
            if (index >= 0 && uint64_t(index) < item->option_count) label = item->options[index];
        } else {
            // With a value table the position of the first equal entry picks the label: values {0,
            // 50, 100} and v = 50 show options[1]. No match, or a null label, ends as
            // "Unavailable".
            for (uint64_t k = 0; k < item->option_count; ++k) {
                if (item->option_values[k] == v) {
                    label = item->options[k];
                    break;
                }
            }
        }
        std::snprintf(out, capacity, "%s", label ? label : "Unavailable");
        return;
    }
    // This setting is held in hundredths, so 150 is shown as "1.50x". It is recognised by its id
    // because its kind does not tell it apart from other numbers.
    if (item->id && std::strcmp(item->id, "input.gyro_sensitivity") == 0) {
        std::snprintf(out, capacity, "%.2fx", double(v) / 100.0);
        return;
    }
    std::snprintf(out, capacity, "%d", v);
}

void draw_items(VantoRuntimeUi* ui, const MenuTheme& th, bool large) {
    const uint64_t count = vanto_runtime_ui_page_entry_count(ui);
    for (uint64_t i = 0; i < count; ++i) {
        // Cleared before the call because the name decides what a null item means: with a name it
        // is a folder row, without one the entry is skipped.
        char name[96] = {0};
        const VantoRuntimeUiItem* item = vanto_runtime_ui_page_entry(ui, i, name, sizeof name);
        const bool selected = ui->in_section == 1 && i == ui->cursor;
        if (!item) {
            if (!name[0]) continue;
            char label[112];
            std::snprintf(label, sizeof label, "%s  >", name);
            ImGui::PushID(int(i));
            const bool clicked = selectable_row(label, selected, th.row_height);
            const bool hovered = ImGui::IsItemHovered();
            ImGui::PopID();
            // Hovering moves the cursor as a click does, so mouse and pad share one highlight.
            // Only a click goes on to enter the folder.
            if (clicked || hovered) {
                ui->cursor = i;
                ui->in_section = 1;
            }
            // The page is another one now: nothing more of the old one is drawn.
            if (clicked && vanto_runtime_ui_enter_folder(ui, i)) return;
            continue;
        }

        char value[128];
        value_text(ui, item, value, sizeof value);
        const bool enabled = vanto_runtime_ui_item_enabled(ui, item) != 0;
        const bool has_help = item->help && item->help[0];
        const bool range = item->kind == VANTO_RUNTIME_UI_RANGE;
        const float h = th.row_height + (has_help ? th.space_s : 0.0f);
        const float b = large ? std::max(76.0f, 0.9f * h) : 38.0f;
        const float g = large ? 12.0f : 6.0f;
        // Room kept at the right for the two step buttons, so the value text ends left of them. In
        // the normal layout with space_s 8 it is 2 * 38 + 6 + 8 = 90. A disabled range keeps the
        // room although its buttons are not drawn, so its value does not jump when it is enabled.
        const float reserve = range ? 2.0f * b + g + th.space_s : 0.0f;

        ImGui::PushID(int(i));
        if (!enabled) ImGui::BeginDisabled();
        // The selectable covers the whole row and is submitted first. Without the overlap flag it
        // would keep the mouse from the buttons or the edit field placed on top of it.
        const ImGuiSelectableFlags flags =
            range || item->kind == VANTO_RUNTIME_UI_TEXT ? ImGuiSelectableFlags_AllowItemOverlap : 0;
        // The adjust call takes no item, so the cursor has to be put on this row before it. A
        // click on a range row only selects it, since its value changes through the "-" and "+"
        // buttons.
        if (ImGui::Selectable("##setting", selected, flags, ImVec2(0.0f, h))) {
            ui->cursor = i;
            ui->in_section = 1;
            if (!range) vanto_runtime_ui_adjust_current(ui, +1, 1, 0);
        } else if (ImGui::IsItemHovered()) {
            ui->cursor = i;
            ui->in_section = 1;
        }
        // Read before anything else is submitted, because these calls report the last item. The
        // texts and controls below are placed from this rectangle.
        const ImVec2 row_min = ImGui::GetItemRectMin();
        const ImVec2 row_max = ImGui::GetItemRectMax();
        const float row_h = row_max.y - row_min.y;
        const float control_h =
            large ? std::max(0.72f * h, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();

        ImDrawList* dl = ImGui::GetWindowDrawList();
        const float line = ImGui::GetTextLineHeight();
        const ImVec4 label_col = enabled ? th.text : alpha_times(th.text_dim, 0.65f);
        dl->AddText(ImVec2(row_min.x + th.space_m, row_min.y + th.space_s), u32(label_col),
                    item->label ? item->label : "");
        // `selected` was read before the click above, so a text row clicked while it was not
        // selected can show its field in the next frame at the earliest.
        const bool editing = ui->editing == 1 && selected && item->kind == VANTO_RUNTIME_UI_TEXT;
        if (!editing) {
            const float w = ImGui::CalcTextSize(value).x;
            // Right-aligned by its measured width: with the row ending at 500, space_m 12, no
            // reserve and a text 40 wide, it starts at 448.
            dl->AddText(ImVec2(row_max.x - th.space_m - reserve - w, row_min.y + th.space_s),
                        u32(selected && enabled ? th.highlight : th.text_dim), value);
        }
        if (has_help) {
            dl->AddText(ImVec2(row_min.x + th.space_m, row_min.y + th.space_s + line + 2.0f),
                        u32(th.text_dim), item->help);
        }

        // The controls below are placed over the row by absolute position. The cursor is saved
        // here and restored after them, or the next row would start at the control instead of
        // under this row.
        const ImVec2 after = ImGui::GetCursorScreenPos();
        if (editing) {
            const float row_w = row_max.x - row_min.x;
            // In the large layout the field takes 42% of the row within 240..520, so a row of 1000
            // gives 420.
            const float w = large ? std::clamp(0.42f * row_w, 240.0f, 520.0f) : 200.0f;
            ImGui::SetCursorScreenPos(
                ImVec2(row_max.x - th.space_m - w, row_min.y + std::floor((row_h - control_h) * 0.5f)));
            // Focus is requested only while no item is active. That puts the caret in the field
            // when it appears but does not take focus again on every frame of typing.
            if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
            ImGui::SetNextItemWidth(w);
            // Typing changes edit_buffer directly, but with EnterReturnsTrue the call reports true
            // only on Enter, so unfinished text is not committed.
            const bool done =
                ImGui::InputText("##edit", ui->edit_buffer, sizeof ui->edit_buffer,
                                 ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
            // Forces a terminator before the buffer is passed on as a C string.
            ui->edit_buffer[sizeof ui->edit_buffer - 1] = 0;
            if (done) {
                vanto_runtime_ui_commit_text(ui, item, ui->edit_buffer);
                ui->editing = 0;
            } else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) ||
                       (ImGui::IsAnyItemActive() && !ImGui::IsItemActive())) {
                // Escape, or another item becoming active, ends the edit without a commit; the
                // item is not given what was typed.
                ui->editing = 0;
            }
        }
        if (range && enabled) {
            // The pair ends space_s before the row's edge. With the edge at 500, space_s 8, b 38
            // and g 6 it starts at 410: "-" spans 410..448 and "+" 454..492. The floor keeps the
            // vertical offset whole, so a row of 40 and a control of 21 give 9.
            ImGui::SetCursorScreenPos(ImVec2(row_max.x - th.space_s - 2.0f * b - g,
                                             row_min.y + std::floor((row_h - control_h) * 0.5f)));
            for (int direction : {-1, +1}) {
                if (direction > 0) ImGui::SameLine(0.0f, g);
                if (ImGui::Button(direction < 0 ? "-" : "+", ImVec2(b, control_h))) {
                    ui->cursor = i;
                    ui->in_section = 1;
                    vanto_runtime_ui_adjust_current(ui, direction, 1, 0);
                }
            }
        }
        ImGui::SetCursorScreenPos(after);
        // Tests the value read at the top of the row, not the item again: a click in between may
        // change what is enabled, and Begin and End must still match.
        if (!enabled) ImGui::EndDisabled();
        ImGui::PopID();
    }
}

void draw_toast(VantoRuntimeUi* ui, const MenuTheme& th) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // Needed here as well, since the closed menu draws its toast before the renderer's own display
    // check. Nothing has been pushed yet, so returning early leaves the ImGui stacks balanced.
    if (!(display.x > 0.0f) || !(display.y > 0.0f)) return;
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, th.space_l), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    // This replaces the alpha of the window background, so the opacity goes here and the panel
    // colour is pushed unchanged. An opacity of 0.5 gives 0.46.
    ImGui::SetNextWindowBgAlpha(0.92f * unit(ui->panel_opacity));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, th.radius_l);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(th.space_l, th.space_m));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, th.panel);
    ImGui::PushStyleColor(ImGuiCol_Border, alpha_times(th.highlight, 0.85f));
    ImGui::PushStyleColor(ImGuiCol_Text, th.text);
    // Without mouse input the toast lets clicks through to the menu under it, and without focus on
    // appearing it does not interrupt a text being typed there.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_NoNav | ImGuiWindowFlags_AlwaysAutoResize;
    if (ImGui::Begin("##vanto-runtime-ui-toast", nullptr, flags)) {
        const size_t title_len = bounded_len(ui->toast_title, sizeof ui->toast_title);
        const size_t body_len = bounded_len(ui->toast_body, sizeof ui->toast_body);
        if (title_len) ImGui::TextColored(th.highlight, "%.*s", int(title_len), ui->toast_title);
        if (body_len) {
            if (title_len) ImGui::Separator();
            ImGui::TextUnformatted(ui->toast_body, ui->toast_body + body_len);
        }
    }
    // ImGui requires End even when Begin returned false. The pop counts must equal the three
    // colours and three style variables pushed above.
    ImGui::End();
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(3);
}

// Right-aligns the next item of `width` to the window's inner right edge.
void same_line_right(float width) {
    // The offset counts from the window's left edge: a width of 780 with padding 16 and an item of
    // 100 gives 664.
    ImGui::SameLine(ImGui::GetWindowWidth() - ImGui::GetStyle().WindowPadding.x - width);
}

}  // namespace

extern "C" void vanto_runtime_ui_render_imgui(VantoRuntimeUi* ui) {
    if (!ui || !ImGui::GetCurrentContext()) return;
    // Built anew each frame and not const, because the large layout scales its metrics below.
    MenuTheme th = menu_theme(ui->desc.system_id);
    if (!ui->open) {
        if (vanto_runtime_ui_toast_visible(ui)) draw_toast(ui, th);
        return;
    }
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    if (!(display.x > 0.0f) || !(display.y > 0.0f)) return;

    // Rounded to the nearest step, so 0.5 becomes 128. unit keeps the result within 0..255, the
    // range an IM_COL32 channel can hold.
    const int dim = int(255.0f * unit(ui->backdrop_dim) + 0.5f);
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0.0f, 0.0f), display, IM_COL32(0, 0, 0, dim));

    // Bit 0 of the flags selects the large layout: taller rows, wider buttons and scrollbar,
    // bigger text and the tap hint.
    const bool large = (ui->desc.flags & 1u) != 0;
    // Large sizes follow the shorter side, so turning the display does not change them.
    const float m = std::min(display.x, display.y);
    ImVec2 size;
    float threshold;
    if (large) {
        // The factor brings a row height of 44 to 8.5% of the shorter side, within 92..124. At
        // 1080 that is 91.8, raised to 92, so each metric is multiplied by about 2.09.
        const float k = std::clamp(0.085f * m, 92.0f, 124.0f) / 44.0f;
        for (float* f : {&th.space_s, &th.space_m, &th.space_l, &th.radius_s, &th.radius_l, &th.row_height})
            *f *= k;
        const float margin = std::max(20.0f, 0.025f * m);
        size = ImVec2(std::min(display.x, display.x - 2.0f * margin),
                      std::min(display.y, display.y - 2.0f * margin));
        threshold = 900.0f;
    } else {
        // A display of 1280x720 gives 780x672. The threshold is the window width from which
        // sections and items stand side by side; here a display at least 688 wide reaches it.
        size = ImVec2(std::min(display.x - 48.0f, 780.0f), std::min(display.y - 48.0f, 680.0f));
        threshold = 640.0f;
    }
    // Too small a display still gets a window (ImGui clamps it to its minimum).
    size.x = std::max(size.x, 1.0f);
    size.y = std::max(size.y, 1.0f);
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);

    const ImGuiStyle& style = ImGui::GetStyle();
    // Both sizes are copied before the pushes below, as `style` refers to the live style that
    // those pushes change.
    const float bar = large ? std::max(30.0f, 1.5f * th.space_l) : style.ScrollbarSize;
    const float grab = large ? std::max(30.0f, 1.5f * th.space_l) : style.GrabMinSize;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, th.radius_l);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, th.radius_s);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, th.radius_s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(th.space_l, th.space_l));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(th.space_s, th.space_s));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, bar);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, grab);
    const float opacity = unit(ui->panel_opacity);
    // The opacity fades only the window and child backgrounds; texts and controls keep their own
    // alpha and stay readable.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, alpha_times(th.bg, 0.98f * opacity));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, alpha_times(th.panel, 0.96f * opacity));
    ImGui::PushStyleColor(ImGuiCol_Border, th.border);
    ImGui::PushStyleColor(ImGuiCol_Text, th.text);
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, th.text_dim);
    ImGui::PushStyleColor(ImGuiCol_Header, th.control_hover);
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, th.panel_hover);
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, th.accent_active);
    ImGui::PushStyleColor(ImGuiCol_Button, th.control);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, th.control_hover);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, th.accent_active);

    // The menu's own input handler moves through it; ImGui's keyboard
    // navigation stays out unless a text is being typed.
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                             ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                             ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    if (!ui->editing) flags |= ImGuiWindowFlags_NoNavInputs;
    if (ImGui::Begin("##vanto-runtime-ui", nullptr, flags)) {
        if (large) {
            const float px = std::clamp(0.036f * m, 34.0f, 48.0f);
            const float base =
                ImGui::GetFont()->FontSize * ImGui::GetFont()->Scale * ImGui::GetIO().FontGlobalScale;
            // base leaves out the window's own scale; measuring the current font size instead
            // would feed the last frame's scale into this one. At a shorter side of 1080, px is
            // 38.88, and a base of 16 gives 2.43.
            ImGui::SetWindowFontScale(base > 0.0f ? std::clamp(px / base, 1.0f, 4.0f) : 1.0f);
        } else {
            // The window keeps its scale between frames: undo an earlier large one.
            ImGui::SetWindowFontScale(1.0f);
        }

        const char* title = ui->desc.title ? ui->desc.title : "Settings";
        ImGui::TextColored(th.highlight, "%s", title);
        const char* subtitle = ui->desc.subtitle;
        if (subtitle && subtitle[0]) {
            same_line_right(ImGui::CalcTextSize(subtitle).x);
            ImGui::TextDisabled("%s", subtitle);
        }
        ImGui::Separator();

        const float button_h = std::max(0.82f * th.row_height, ImGui::GetFrameHeight());
        // Height kept under the body for the footer. It is worked out after the font scale is set
        // because the text heights depend on that scale.
        const float reserve =
            large ? 2.0f * th.space_s + button_h : ImGui::GetTextLineHeightWithSpacing() + th.space_l + 2.0f;
        // Kept at 1 or more because ImGui reads a child height of zero or less as relative to the
        // remaining space, which would cover the footer.
        const float body_h = std::max(1.0f, ImGui::GetContentRegionAvail().y - reserve);
        char page_title[256];
        if (ImGui::GetWindowWidth() >= threshold) {
            const float list_w = large ? std::clamp(0.2f * ImGui::GetWindowWidth(), 280.0f, 520.0f) : 190.0f;
            // EndChild must follow even when BeginChild returns false, so it stands outside the
            // condition here and for the other children.
            if (ImGui::BeginChild("##sections", ImVec2(list_w, body_h), true)) draw_sections(ui, th, false);
            ImGui::EndChild();
            ImGui::SameLine();
            if (ImGui::BeginChild("##items", ImVec2(0.0f, body_h), true)) {
                // Back appears only inside a folder, since the section list stays visible beside
                // the page. The title is fetched after the button, so a click already shows the
                // page it leads to.
                if (ui->folder[0]) {
                    if (ImGui::SmallButton("< Back")) vanto_runtime_ui_leave_folder(ui);
                    ImGui::SameLine();
                }
                vanto_runtime_ui_page_title(ui, page_title, sizeof page_title);
                ImGui::TextColored(th.highlight, "%s", page_title);
                ImGui::Separator();
                draw_items(ui, th, large);
            }
            ImGui::EndChild();
        } else {
            if (ImGui::BeginChild("##content", ImVec2(0.0f, body_h), true)) {
                if (ui->in_section == 1) {
                    // One click goes up one level: the section is left only when there was no
                    // folder to leave.
                    if (ImGui::SmallButton("< Back") && !vanto_runtime_ui_leave_folder(ui))
                        vanto_runtime_ui_leave_section(ui);
                    ImGui::SameLine();
                    vanto_runtime_ui_page_title(ui, page_title, sizeof page_title);
                    ImGui::TextUnformatted(page_title);
                    ImGui::Separator();
                    draw_items(ui, th, large);
                } else {
                    draw_sections(ui, th, true);
                }
            }
            ImGui::EndChild();
        }

        ImGui::Separator();
        if (large) {
            ImGui::TextDisabled("Tap a section or setting");
        } else {
            ImGui::TextDisabled("%s  Select    %s  Back    D-pad / Arrows  Navigate",
                                ui->desc.select_label ? ui->desc.select_label : "Select",
                                ui->desc.back_label ? ui->desc.back_label : "Back");
        }
        if (ui->status_frames > 0) {
            ImGui::SameLine();
            ImGui::TextColored(th.highlight, "%.*s", int(bounded_len(ui->status, sizeof ui->status)),
                               ui->status);
            // Counted down only where the status is drawn, so a closed menu does not use up its
            // time.
            --ui->status_frames;
        }
        float resume_w = 2.0f * th.space_l + ImGui::CalcTextSize("Resume").x;
        if (large) resume_w = std::max(resume_w, 320.0f);
        same_line_right(resume_w);
        // Closing here does not cut the frame short: the window is still ended and the styles
        // popped below.
        if (ImGui::Button("Resume", ImVec2(resume_w, large ? button_h : 0.0f))) vanto_runtime_ui_close(ui);
    }
    ImGui::End();
    // Must match the 11 colours and 7 style variables pushed before Begin; change the counts
    // together with the pushes.
    ImGui::PopStyleColor(11);
    ImGui::PopStyleVar(7);
    // In the large layout th is already scaled here, so the toast grows with the menu, unlike one
    // drawn while the menu is closed.
    if (vanto_runtime_ui_toast_visible(ui)) draw_toast(ui, th);
}
