/*
 * Decides which display options a launcher model offers and draws them as rows of Dear ImGui
 * widgets. A model falls into a full or a compact layout, each a fixed order of rows.
 * display_row_shown then filters that order against the model's offer flags and current settings,
 * and draw_row builds the widget for each row that passes. Clicks go back through the
 * launcher_model calls, or for a few options straight into m->settings, which is the state all of
 * this shares. The ImGui calls need an active frame, and the quality block comes first because the
 * rows below read settings that a preset can change.
 */
#include "launcher/screens/panel_display.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_carts.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/dashboard.h"
#include "launcher/screens/panel_registry.h"
#include "launcher/screens/panels.h"
#include "launcher/screens/picker_requests.h"
#include "launcher/screens/shader_presets.h"
#include "launcher/screens/toolkit.h"

using namespace launcher_ui;

namespace {

// Pairs the number stored in settings.vsync with the English text that goes through tr() when
// drawn.
struct VsyncChoice {
    int32_t mode;
    const char* text;
};
// Listed in display order, not in order of value: Off is 2, On is 1, Adaptive is 3. Code must
// compare modes, never positions in this array. The two-state VSync row relies on the same 2 for
// Off.
constexpr VsyncChoice kVsync[] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}};
// Parallel to kFloors: the same index gives the label and the stored value, so index 2 is "1080p"
// and 1080. Add or remove entries in both arrays together, since the loops take their length from
// kFloors alone.
constexpr const char* kFloorLabels[] = {"Native", "720p", "1080p", "1440p"};
// The value 1 is the entry shown as Native; the others are the heights their labels name.
constexpr int32_t kFloors[] = {1, 720, 1080, 1440};

// Row order of the full layout. Being listed here is one condition for a row to appear, passing
// display_row_shown is the other. WindowSize and WindowScale are both listed, but their conditions
// exclude each other in this layout. Rows that depend on a switch come after it, so a click on the
// switch can reveal them in the same frame.
constexpr DisplayRow kFullOrder[] = {
    DisplayRow::WindowSize,
    DisplayRow::WindowScale,
    DisplayRow::IntegerScaling,
    DisplayRow::Renderer,
    DisplayRow::InternalResolution,
    DisplayRow::Supersampling,
    DisplayRow::DynamicResolution,
    DisplayRow::LowestResolution,
    DisplayRow::Fullscreen,
    DisplayRow::ScreenLayout,
    DisplayRow::AspectRatio,
    DisplayRow::ScalingFilter,
    DisplayRow::TextureFiltering,
    DisplayRow::LinearFiltering,
    DisplayRow::FrameBlending,
    DisplayRow::Antialiasing,
    DisplayRow::FmvFiltering,
    DisplayRow::AffineSmoothing,
    DisplayRow::Shader,
    DisplayRow::PerspectiveTextures,
    DisplayRow::ScreenModel,
    DisplayRow::Scanlines,
    DisplayRow::ScanlineStrength,
    DisplayRow::FrameInterpolation,
    DisplayRow::PresentationTarget,
    DisplayRow::VSync,
    DisplayRow::SkipFmvs,
    DisplayRow::Rewind,
    DisplayRow::RewindBuffer,
    DisplayRow::RewindInterval,
    DisplayRow::RunAhead,
    DisplayRow::HdTextures,
};
// Row order of the compact layout. VSync and the HD pack use other row kinds here (VSyncToggle,
// HdTexturePack) than in kFullOrder, which is how one option gets a different widget in each
// layout. The three render pipeline rows are listed in this order alone.
constexpr DisplayRow kCompactOrder[] = {
    DisplayRow::WindowScale,     DisplayRow::RenderThread,    DisplayRow::PresentThread,
    DisplayRow::SmoothMotion,    DisplayRow::Fullscreen,      DisplayRow::ScreenLayout,
    DisplayRow::AspectRatio,     DisplayRow::IntegerScaling,  DisplayRow::ScalingFilter,
    DisplayRow::LinearFiltering, DisplayRow::AffineSmoothing, DisplayRow::FrameBlending,
    DisplayRow::RunAhead,        DisplayRow::VSyncToggle,     DisplayRow::Shader,
    DisplayRow::HdTexturePack,
};

// The tips are kept in English and translated at the moment of drawing, so each string must reach
// tr() whole.
constexpr const char* kQualityTip =
    "Sets every graphics option below for your hardware.\nChange any of them and the preset becomes "
    "Custom;\nyour "
    "choices are then kept until you pick a preset again.\nDynamic resolution still steps down if a frame "
    "runs late.";
constexpr const char* kInternalResTip =
    "Renders the game at this height, not an upscale.\nCost grows with the square of the scale.\nMatch "
    "display uses "
    "your monitor's full resolution.\nApplies when the game starts.\nNetplay: your view only; other players "
    "are "
    "unaffected.";
// Handed to row_button as it is, because row_button translates its tip itself.
constexpr const char* kSupersamplingTip =
    "Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present quality "
    "via GPU "
    "FBO;\nCPU VRAM authority stays at 1x for snaps/digests.";
constexpr const char* kDynamicTip =
    "Steps down when the game misses frame budgets, then returns to full resolution when there is room.";
constexpr const char* kFrameBlendTip =
    "Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n(thrusters, "
    "explosions) as a CRT would; costs a\nlittle motion ghosting.";
constexpr const char* kFmvOffTip = "Antialiasing is off, so video is presented with hard pixels.";
constexpr const char* kPerspectiveTip =
    "Interpolates textures with perspective, which stops large floors and walls from warping as the camera "
    "moves.\n\nApplied only to polygons the runtime can prove came from the 3D pipeline, so 2D art and menus "
    "are "
    "left alone.";
constexpr const char* kScanlinesTip =
    "Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline pitch; "
    "cleanest "
    "when the\nwindow is at least twice the console's line count tall.";
// The bytes \xe2\x80\x94 are an em dash in UTF-8. The space after \x94 also ends the hex escape; a
// hex digit placed directly there would be read as part of it.
constexpr const char* kVsyncTip =
    "On: the swap waits for the panel \xe2\x80\x94 no tearing.\nOff: swap immediately \xe2\x80\x94 lowest "
    "display "
    "latency, may tear.\nAdaptive: vsync while the game keeps up, immediate when it drops below the refresh "
    "rate.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not run the "
    "game "
    "fast.";
constexpr const char* kVsyncToggleTip =
    "On: the swap waits for the panel \xe2\x80\x94 no tearing.\nOff: swap immediately \xe2\x80\x94 lowest "
    "display "
    "latency, may tear.\n\nThe runtime still paces frames to the console's own rate either way, so Off does "
    "not run "
    "the game fast.";
constexpr const char* kRewindTip =
    "Rewind the last few seconds of play (F8, or Select+R3).\nOff by default: it keeps whole-machine "
    "snapshots in "
    "memory,\nwhich costs hundreds of MB and a capture every few frames.\nTurning it off frees that "
    "immediately.";
constexpr const char* kRewindDepthTip =
    "How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nEach one is a few MB of machine "
    "state.\nTakes effect on the next launch.";
constexpr const char* kRewindIntervalTip =
    "Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nFMV still densifies toward 4 when this is "
    "sparser.\nTakes effect on the next launch.";
constexpr const char* kRenderThreadTip =
    "Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you see "
    "stutter or "
    "glitches. Applies at next launch.";
constexpr const char* kPresentThreadTip =
    "Shows finished frames from another thread so waiting for the display never stalls drawing.\nNeeds "
    "Render "
    "thread. Applies at next launch.";
constexpr const char* kSmoothMotionTip =
    "Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up to one "
    "frame of "
    "delay. Needs Render thread. Applies at next launch.";

// Turns a theme colour into ImGui's type. The parameter is really a pointer, so the compiler
// doesn't check the length: the caller must pass at least four floats.
ImVec4 v4(const float c[4]) {
    return ImVec4(c[0], c[1], c[2], c[3]);
}

const char* tr(const char* s) {
    return launcher_i18n_text(s);
}

// A missing profile or a profile without an id counts as not PlayStation. The comparison is exact
// and case-sensitive. The model itself must not be null, which the display_offers functions test
// before calling.
bool is_psx(const LauncherModel* m) {
    return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0;
}

// True when either form of resolution control is offered. It helps select the full layout and lets
// the Supersampling row step in when the internal resolution list is not available.
bool offers_resolution(const LauncherModel* m) {
    return m->internal_res_offered || m->supersampling_offered;
}

// The row needs something to choose from: either a label table with a count above zero, or at
// least one bit in the aspect mask. A label pointer with a count of zero is not enough.
bool aspect_drawn(const LauncherModel* m) {
    return (m->view_mode_labels && m->view_mode_count > 0) || m->aspect_mask != 0;
}

// ImGui reports a disabled item as not hovered unless this flag is passed, and a greyed control is
// where an explanation is needed most. It refers to the last submitted item, so call it directly
// after the widget. The "%s" keeps a percent sign in the text from being read as a format.
void hover_any(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// For options that are plain fields with no model call behind them. Any non-zero value shows as
// ticked, and the field is written only on a click, as 0 or 1. Returns true in the frame of the
// click.
bool checkbox_field(const char* id, int32_t* field) {
    bool on = *field != 0;
    if (!ImGui::Checkbox(id, &on)) return false;
    *field = on ? 1 : 0;
    return true;
}

// For options changed through a model call. The ticked state lives in a local that is thrown away,
// so a click changes nothing by itself: the caller must call the matching toggle function when
// this returns true, or the box falls back to its old state in the next frame.
bool checkbox_toggle(const char* id, int32_t value) {
    bool on = value != 0;
    return ImGui::Checkbox(id, &on);
}

// An ImGui checkbox without visible text is a square of one frame height, so that is the width
// reserved for it.
void check_row(const LauncherTheme* th, const char* label) {
    setting_row(*th, label, ImGui::GetFrameHeight());
}

// Draws the preset list, the detect button and the dim lines under them. The model's tracking call
// runs first, so that the preview, the highlighted entry and the custom line all read the state it
// leaves behind.
void draw_quality_block(LauncherModel* m, const LauncherTheme* th) {
    launcher_model_quality_track(m);
    // The reserved width is the 90 px combo, the gap and the 92 px button; with a gap of 8 that is
    // 190. Change these numbers together with the widths used below.
    setting_row(*th, "Graphics preset", 90.0f + th->spacing_s + 92.0f);
    ImGui::SetNextItemWidth(90.0f);
    if (launcher_ui::begin_combo("##quality_preset", tr(quality_preview(m)))) {
        const int32_t current = m->settings.quality_preset;
        // Lists just the presets whose bit is set in the mask. Custom (5) is never among them and
        // gets its own entry below.
        for (int32_t p : quality_entries(m->quality_preset_mask)) {
            const std::string text = quality_entry_label(m, p);
            // The preset number goes into the ImGui ID, so two entries stay distinct even if their
            // translated texts are equal.
            ImGui::PushID(p);
            if (ImGui::Selectable(text.c_str(), current == p)) launcher_model_quality_select(m, p);
            ImGui::PopID();
        }
        // Custom is the result of editing single options, not something to pick. It therefore
        // appears only while it is in force, and disabled, to show the current state in the open
        // list.
        if (current == 5) {
            ImGui::BeginDisabled();
            ImGui::Selectable(tr("Custom"), true);
            ImGui::EndDisabled();
        }
        // EndCombo belongs inside the if: ImGui allows it only when the combo was opened.
        ImGui::EndCombo();
    }
    tooltip_delayed(tr(kQualityTip));
    ImGui::SameLine(0.0f, th->spacing_s);
    // Without a detection callback there is nothing to run, so the button is greyed. The tip after
    // it uses hover_any and still shows then.
    ImGui::BeginDisabled(m->quality_detect_fn == nullptr);
    if (ImGui::Button(tr("Re-detect"), ImVec2(92.0f, 0.0f))) launcher_model_quality_redetect(m);
    ImGui::EndDisabled();
    hover_any(tr("Detect this computer again and apply the preset it suits."));
    // The model carries no hardware description of its own yet.
    const std::string hw = quality_hardware_line(m, nullptr);
    // A wrap position of 0 wraps at the right edge of the content region, so a long line flows on
    // instead of being cut.
    ImGui::PushTextWrapPos(0.0f);
    if (!hw.empty()) ImGui::TextColored(v4(th->text_dim), "%s", hw.c_str());
    const std::string custom = quality_custom_line(m);
    if (!custom.empty()) ImGui::TextColored(v4(th->text_dim), "%s", custom.c_str());
    ImGui::PopTextWrapPos();
}

// A label with a button showing the current value; a click runs act on the model. ImGui derives a
// button's ID from its text, so scope adds a fixed part that separates two rows whose values read
// the same, such as two buttons both reading "Off". Only the tip is translated here; value is
// drawn as given. act is a plain function pointer, so a lambda passed for it can't capture
// anything.
void row_button(const LauncherTheme* th, const char* label, const char* value, void (*act)(LauncherModel*),
                LauncherModel* m, const char* scope = nullptr, float width = 150.0f,
                const char* tip = nullptr) {
    setting_row(*th, label, width);
    if (scope) ImGui::PushID(scope);
    if (ImGui::Button(value, ImVec2(width, 30.0f))) act(m);
    if (tip) tooltip_delayed(tr(tip));
    if (scope) ImGui::PopID();
}

// Continues the line of the checkbox drawn just before it with the last part of the pack folder:
// "D:/packs/forest" shows as "forest". Both slash styles count as separators. Hovering shows the
// full path, but not while the placeholder stands in for an empty setting.
void hd_folder_name(LauncherModel* m, const LauncherTheme* th) {
    const char* dir = m->settings.hdpack_dir;
    const char* last = dir;
    for (const char* p = dir; *p; ++p)
        if (*p == '/' || *p == '\\') last = p + 1;
    const char* text = dir[0] ? last : tr("(none selected)");
    ImGui::SameLine(0.0f, 14.0f);
    char shown[512];
    // The room left can be negative in a very narrow panel, so it is held at 0 before the text is
    // shortened to fit.
    elide_left(text, std::max(0.0f, ImGui::GetContentRegionAvail().x), shown, sizeof shown);
    ImGui::TextColored(v4(th->text_dim), "%s", shown);
    if (dir[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", dir);
}

// Builds the widget for one row and applies its change. It doesn't check whether the row is
// offered; callers must ask display_row_shown first. Most cases go through launcher_model calls,
// while dynamic resolution, its floor and the three render pipeline switches are written straight
// into s. The full flag matters only for the width of the scaling filter button.
void draw_row(LauncherModel* m, const LauncherTheme* th, DisplayRow row, bool full) {
    VantoLauncherCSettings& s = m->settings;
    switch (row) {
        case DisplayRow::WindowSize:
            row_button(th, "Window size", launcher_model_window_size_label(m),
                       launcher_model_cycle_window_size, m);
            break;
        case DisplayRow::WindowScale:
            row_window_scale(m, th);
            break;
        case DisplayRow::IntegerScaling:
            check_row(th, "Integer scaling");
            if (checkbox_toggle("##intscale", s.integer_scale)) launcher_model_toggle_integer_scale(m);
            break;
        case DisplayRow::Renderer: {
            // The column widens to the longest renderer name, so none is cut.
            float width = 150.0f;
            // A name needs its text width, the padding on both sides and a square for the arrow.
            // With 200 px of text, 4 px padding and a 21 px frame that is 200 + 8 + 21 = 229,
            // which beats the 150 px minimum.
            for (int32_t i = 0; i < launcher_model_renderer_count(m); ++i)
                if (const char* label = launcher_model_renderer_label_at(m, i))
                    width = std::max(width, ImGui::CalcTextSize(label).x +
                                                ImGui::GetStyle().FramePadding.x * 2.0f + ImGui::GetFrameHeight());
            setting_row(*th, "Renderer", width);
            ImGui::SetNextItemWidth(width);
            if (launcher_ui::begin_combo("##renderer", launcher_model_renderer_label(m))) {
                for (int32_t i = 0; i < launcher_model_renderer_count(m); ++i) {
                    const char* label = launcher_model_renderer_label_at(m, i);
                    // A renderer without a name is skipped, but i still counts it, so the index
                    // handed to launcher_model_set_renderer remains the model's own.
                    if (!label || !label[0]) continue;
                    ImGui::PushID(i);
                    if (ImGui::Selectable(label, s.renderer == i)) launcher_model_set_renderer(m, i);
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
            tooltip_delayed(launcher_model_renderer_label(m));
            const char* note = launcher_model_renderer_note(m);
            if (note && note[0]) ImGui::TextColored(v4(th->text_dim), "%s", note);
            break;
        }
        case DisplayRow::InternalResolution: {
            setting_row(*th, "Internal resolution", 150.0f);
            ImGui::SetNextItemWidth(150.0f);
            if (launcher_ui::begin_combo("##internal_resolution",
                                         launcher_model_internal_resolution_label(m))) {
                // Read once before the loop, so a click on one entry doesn't move the highlight
                // among the entries still to be drawn in this frame.
                const int32_t at = launcher_model_internal_resolution_index(m);
                for (int32_t i = 0; i < launcher_model_internal_resolution_count(m); ++i) {
                    const char* label = launcher_model_internal_resolution_label_at(m, i);
                    if (!label || !label[0]) continue;
                    ImGui::PushID(i);
                    if (ImGui::Selectable(label, at == i)) launcher_model_set_internal_resolution(m, i);
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
            tooltip_delayed(tr(kInternalResTip));
            const char* note = launcher_model_internal_resolution_note(m);
            // The note can run longer than the row, so it wraps at the panel edge; null or empty
            // text leaves no blank line.
            if (note && note[0]) {
                ImGui::PushTextWrapPos(0.0f);
                ImGui::TextColored(v4(th->text_dim), "%s", note);
                ImGui::PopTextWrapPos();
            }
            break;
        }
        case DisplayRow::Supersampling:
            row_button(th, "Supersampling", launcher_model_supersampling_label(m),
                       launcher_model_cycle_supersampling, m, "supersampling", 150.0f, kSupersamplingTip);
            break;
        case DisplayRow::DynamicResolution:
            check_row(th, "Dynamic resolution");
            // Written directly to the settings. LowestResolution comes next in the full order and
            // tests this field, so it appears or goes in the frame of the click.
            checkbox_field("##dynamic_resolution", &s.dynamic_resolution);
            tooltip_delayed(tr(kDynamicTip));
            break;
        case DisplayRow::LowestResolution: {
            setting_row(*th, "Lowest resolution", 150.0f);
            ImGui::SetNextItemWidth(150.0f);
            if (launcher_ui::begin_combo("##dynamic_resolution_min",
                                         tr(dynamic_floor_preview(s.dynamic_resolution_floor)))) {
                // Stores the height itself, not the index. If the stored floor is not in the
                // table, no entry is highlighted, although the closed combo reads "720p".
                for (size_t i = 0; i < std::size(kFloors); ++i)
                    if (ImGui::Selectable(tr(kFloorLabels[i]), s.dynamic_resolution_floor == kFloors[i]))
                        s.dynamic_resolution_floor = kFloors[i];
                ImGui::EndCombo();
            }
            break;
        }
        case DisplayRow::RenderThread:
            check_row(th, "Render thread");
            checkbox_field("##render_thread", &s.render_thread);
            tooltip_delayed(tr(kRenderThreadTip));
            break;
        case DisplayRow::PresentThread:
        // Both switches depend on the render pipeline, so they share one body and are greyed, not
        // hidden, while the model reports its children as disabled. Their stored values are left
        // alone meanwhile. The row named Smooth motion edits the frame_generation field.
        case DisplayRow::SmoothMotion: {
            const bool present = row == DisplayRow::PresentThread;
            ImGui::BeginDisabled(!launcher_model_render_pipeline_children_enabled(m));
            check_row(th, present ? "Present thread" : "Smooth motion");
            checkbox_field(present ? "##present_thread" : "##frame_generation",
                           present ? &s.present_thread : &s.frame_generation);
            ImGui::EndDisabled();
            hover_any(tr(present ? kPresentThreadTip : kSmoothMotionTip));
            break;
        }
        case DisplayRow::Fullscreen:
            row_fullscreen(m, th);
            break;
        case DisplayRow::ScreenLayout:
            row_button(th, "Screen layout", launcher_model_display_layout_label(m),
                       launcher_model_cycle_display_layout, m, "screen_layout", 180.0f);
            break;
        case DisplayRow::AspectRatio:
            draw_aspect_row(m, th);
            break;
        case DisplayRow::ScalingFilter:
            // The button is 150 px wide in the full layout and 180 px in the compact one.
            row_button(th, "Scaling filter", launcher_model_scaling_filter_label(m),
                       launcher_model_cycle_scaling_filter, m, nullptr, full ? 150.0f : 180.0f);
            break;
        case DisplayRow::TextureFiltering:
            row_button(th, "Texture filtering", launcher_model_texture_filter_label(m),
                       launcher_model_toggle_texture_filter, m);
            break;
        case DisplayRow::LinearFiltering:
            check_row(th, "Linear filtering");
            if (checkbox_toggle("##filter", s.linear_filtering)) launcher_model_toggle_filter(m);
            break;
        case DisplayRow::FrameBlending:
            check_row(th, "Frame blending");
            if (checkbox_toggle("##frame_blend", s.frame_blend)) launcher_model_toggle_frame_blend(m);
            tooltip_delayed(tr(kFrameBlendTip));
            break;
        case DisplayRow::Antialiasing:
            row_button(th, "Antialiasing", launcher_model_aa_label(m), launcher_model_cycle_aa, m,
                       "antialiasing");
            break;
        case DisplayRow::FmvFiltering: {
            // Label and enabled state come from one decision in fmv_filter_button, so the button
            // can't show a filter name while greyed for lack of antialiasing.
            const FmvFilterButton b = fmv_filter_button(m);
            setting_row(*th, "FMV filtering", 150.0f);
            ImGui::PushID("fmv_filter");
            ImGui::BeginDisabled(!b.enabled);
            if (ImGui::Button(tr(b.label), ImVec2(150.0f, 30.0f)) && b.enabled)
                launcher_model_cycle_fmv_filter(m);
            ImGui::EndDisabled();
            // The tip gives the reason for the greyed state, so it is left out when the button
            // works.
            if (!b.enabled) hover_any(tr(kFmvOffTip));
            ImGui::PopID();
            break;
        }
        case DisplayRow::AffineSmoothing:
            check_row(th, "Affine background smoothing");
            if (checkbox_toggle("##affine_filter", s.affine_filter)) launcher_model_toggle_affine_filter(m);
            break;
        case DisplayRow::Shader:
            draw_shader_row(m, th);
            break;
        case DisplayRow::PerspectiveTextures:
            check_row(th, "Perspective textures");
            if (checkbox_toggle("##persptex", s.perspective_texturing))
                launcher_model_toggle_perspective_texturing(m);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr(kPerspectiveTip));
            break;
        case DisplayRow::ScreenModel:
            // The lambda captures nothing and takes the model as its argument, which lets it
            // convert to the function pointer row_button expects.
            row_button(
                th, "Screen model", launcher_model_screen_kind_label(m),
                [](LauncherModel* mm) { launcher_model_cycle_screen_kind(mm); }, m, nullptr, 220.0f);
            break;
        case DisplayRow::Scanlines:
            check_row(th, "Scanlines");  // at the right edge, as every other switch
            if (checkbox_toggle("##scanlines", s.scanlines)) launcher_model_toggle_scanlines(m);
            tooltip_delayed(tr(kScanlinesTip));
            break;
        case DisplayRow::ScanlineStrength: {
            setting_row(*th, "Scanline strength", 150.0f);
            ImGui::PushID("scanline_strength");
            // The slider works on a local copy, and the model is told only in frames where the
            // value changes. The range starts at 1, so the slider has no zero position; turning
            // the effect off is the job of the Scanlines switch.
            int pct = launcher_model_scanline_strength_pct(m);
            ImGui::SetNextItemWidth(150.0f);
            if (ImGui::SliderInt("##scanline_strength", &pct, 1, 100, "%d%%"))
                launcher_model_set_scanline_strength_pct(m, pct);
            ImGui::PopID();
            break;
        }
        case DisplayRow::FrameInterpolation:
            check_row(th, "Frame interpolation");
            if (checkbox_toggle("##fi", s.frame_interp)) launcher_model_toggle_frame_interp(m);
            break;
        case DisplayRow::PresentationTarget:
            row_button(th, "Presentation target", launcher_model_interp_fps_label(m),
                       launcher_model_cycle_interp_fps, m);
            break;
        case DisplayRow::VSync:
            setting_row(*th, "VSync", 150.0f);
            ImGui::SetNextItemWidth(150.0f);
            if (launcher_ui::begin_combo("##vsync_mode", tr(launcher_model_vsync_label(m)))) {
                for (const VsyncChoice& c : kVsync)
                    if (ImGui::Selectable(tr(c.text), s.vsync == c.mode)) launcher_model_set_vsync(m, c.mode);
                ImGui::EndCombo();
            }
            tooltip_delayed(tr(kVsyncTip));
            break;
        case DisplayRow::VSyncToggle:
            check_row(th, "VSync");
            // Two states over a setting with three: anything but 2 shows as on, so a stored 3
            // (Adaptive) is ticked here too.
            if (checkbox_toggle("##vsync", s.vsync != 2)) launcher_model_toggle_vsync(m);
            tooltip_delayed(tr(kVsyncToggleTip));
            break;
        case DisplayRow::SkipFmvs:
            check_row(th, "Skip FMVs");
            if (checkbox_toggle("##skipfmv", s.skip_fmv)) launcher_model_toggle_skip_fmv(m);
            break;
        case DisplayRow::Rewind:
            check_row(th, "Rewind");
            if (checkbox_toggle("##rewind_enabled", s.rewind_enabled))
                launcher_model_toggle_rewind_enabled(m);
            tooltip_delayed(tr(kRewindTip));
            break;
        case DisplayRow::RewindBuffer:
        // The depth and interval rows differ only in text, model calls and ID. They stay visible
        // but greyed while Rewind is off, so the panel doesn't change height when it is switched.
        // The tip is drawn after EndDisabled and can be read in both states.
        case DisplayRow::RewindInterval: {
            const bool depth = row == DisplayRow::RewindBuffer;
            ImGui::BeginDisabled(!s.rewind_enabled);
            setting_row(*th, depth ? "Rewind buffer" : "Rewind interval", 150.0f);
            ImGui::PushID(depth ? "rewind_buffer" : "rewind_interval");
            const char* label =
                depth ? launcher_model_rewind_depth_label(m) : launcher_model_rewind_interval_label(m);
            if (ImGui::Button(label, ImVec2(150.0f, 30.0f))) {
                if (depth)
                    launcher_model_cycle_rewind_depth(m);
                else
                    launcher_model_cycle_rewind_interval(m);
            }
            ImGui::PopID();
            ImGui::EndDisabled();
            hover_any(tr(depth ? kRewindDepthTip : kRewindIntervalTip));
            break;
        }
        case DisplayRow::RunAhead:
            row_run_ahead(m, th);
            break;
        case DisplayRow::HdTextures: {
            // The checkbox carries its own text at the left, unlike the switches placed by
            // check_row, because the folder name follows on the same line.
            bool on = s.hdpack_enabled != 0;
            if (ImGui::Checkbox(tr("HD textures"), &on)) launcher_model_toggle_hdpack(m);
            hd_folder_name(m, th);
            break;
        }
        // Checkbox, folder path and Browse button share one line. Unlike the full layout's row,
        // this one shows the path itself and lets the user choose the folder.
        case DisplayRow::HdTexturePack: {
            bool on = s.hdpack_enabled != 0;
            if (ImGui::Checkbox(tr("HD texture pack"), &on)) launcher_model_toggle_hdpack(m);
            ImGui::SameLine(0.0f, 14.0f);
            char shown[512];
            const char* dir = s.hdpack_dir[0] ? s.hdpack_dir : tr("(not set)");
            // Leaves space for the 78 px button and one gap: with 400 px free and a gap of 8, the
            // path gets 400 - 78 - 8 = 314. It never asks for less than 50 px.
            elide_left(dir, std::max(50.0f, ImGui::GetContentRegionAvail().x - 78.0f - th->spacing_s), shown,
                       sizeof shown);
            ImGui::TextColored(v4(th->text_dim), "%s", shown);
            ImGui::SameLine();
            // Moves the cursor so that the button ends at the right edge whatever the length of
            // the path. The shift is held at 0 so that a tight line can't push the button back
            // over the text.
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                                 std::max(0.0f, ImGui::GetContentRegionAvail().x - 78.0f));
            ImGui::PushID("hdpack_browse");
            // The callback keeps the model pointer, not a copy of the model, so the model must
            // still exist whenever the callback runs.
            if (ImGui::Button(tr("Browse"), ImVec2(78.0f, 30.0f)))
                ui_pick_folder(m, "Select HD pack folder (contains hires.txt)", [m](const char* path) {
                    // A null path means no folder came back, and the current setting stays as it
                    // is.
                    if (path) launcher_model_set_hdpack_dir(m, path);
                });
            ImGui::PopID();
            break;
        }
    }
}

}  // namespace

// The model copies no flag of its own for these three; of the profiles here
// only the PS1 one offers them.
bool display_offers_antialiasing(const LauncherModel* m) {
    // The null test must come first, since is_psx reads through the pointer.
    return m && is_psx(m);
}

bool display_offers_perspective(const LauncherModel* m) {
    return m && is_psx(m);
}

// Needs the internal resolution list as well as the profile. Whether the row appears at the moment
// also depends on the settings, which display_row_shown adds.
bool display_offers_dynamic_resolution(const LauncherModel* m) {
    return m && is_psx(m) && launcher_model_internal_resolution_offered(m);
}

// English label of a row, not yet translated. Window scale, fullscreen, aspect ratio, shader and
// run-ahead fall to the default and give an empty string; draw_row leaves those to functions of
// their own. draw_row doesn't read its texts from here but repeats them, so a renamed row must be
// changed in both places.
const char* display_row_label(DisplayRow row) {
    switch (row) {
        case DisplayRow::WindowSize:
            return "Window size";
        case DisplayRow::IntegerScaling:
            return "Integer scaling";
        case DisplayRow::Renderer:
            return "Renderer";
        case DisplayRow::InternalResolution:
            return "Internal resolution";
        case DisplayRow::Supersampling:
            return "Supersampling";
        case DisplayRow::DynamicResolution:
            return "Dynamic resolution";
        case DisplayRow::LowestResolution:
            return "Lowest resolution";
        case DisplayRow::RenderThread:
            return "Render thread";
        case DisplayRow::PresentThread:
            return "Present thread";
        case DisplayRow::SmoothMotion:
            return "Smooth motion";
        case DisplayRow::ScreenLayout:
            return "Screen layout";
        case DisplayRow::ScalingFilter:
            return "Scaling filter";
        case DisplayRow::TextureFiltering:
            return "Texture filtering";
        case DisplayRow::LinearFiltering:
            return "Linear filtering";
        case DisplayRow::FrameBlending:
            return "Frame blending";
        case DisplayRow::Antialiasing:
            return "Antialiasing";
        case DisplayRow::FmvFiltering:
            return "FMV filtering";
        case DisplayRow::AffineSmoothing:
            return "Affine background smoothing";
        case DisplayRow::PerspectiveTextures:
            return "Perspective textures";
        case DisplayRow::ScreenModel:
            return "Screen model";
        case DisplayRow::Scanlines:
            return "Scanlines";
        case DisplayRow::ScanlineStrength:
            return "Scanline strength";
        case DisplayRow::FrameInterpolation:
            return "Frame interpolation";
        case DisplayRow::PresentationTarget:
            return "Presentation target";
        case DisplayRow::VSync:
        // Two row kinds for one option, so both carry the same name.
        case DisplayRow::VSyncToggle:
            return "VSync";
        case DisplayRow::SkipFmvs:
            return "Skip FMVs";
        case DisplayRow::Rewind:
            return "Rewind";
        case DisplayRow::RewindBuffer:
            return "Rewind buffer";
        case DisplayRow::RewindInterval:
            return "Rewind interval";
        case DisplayRow::HdTextures:
            return "HD textures";
        case DisplayRow::HdTexturePack:
            return "HD texture pack";
        default:
            return "";
    }
}

// One offered option from this list moves the whole panel to the full layout. The tests stand for
// rows found in kFullOrder but not in kCompactOrder. A new option listed only there needs a test
// here too, or a model offering nothing else from this list would get the compact order and never
// draw it. Only offers and the profile are tested, not the user's settings. The model must not be
// null.
bool display_full_layout(const LauncherModel* m) {
    return m->window_size_offered || launcher_model_renderer_offered(m) || offers_resolution(m) ||
           display_offers_antialiasing(m) || m->texture_filter_offered || m->fmv_filter_offered ||
           m->screen_kind_offered || m->scanlines_offered || m->frame_interp_offered || m->skip_fmv_offered ||
           display_offers_perspective(m) || m->rewind_offered;
}

// Tells whether a row applies to this model with its settings as they are now. It doesn't tell
// which layout holds the row: VSync and VSyncToggle get the same answer, and the two order arrays
// decide which one is used. Because it reads live settings, the answer can change within a frame
// after a click.
bool display_row_shown(const LauncherModel* m, DisplayRow row) {
    const VantoLauncherCSettings& s = m->settings;
    const bool full = display_full_layout(m);
    switch (row) {
        case DisplayRow::WindowSize:
            return m->window_size_offered;
        case DisplayRow::WindowScale:
            // Window scale fills in for window size, so a panel shows one or the other, never
            // both.
            return !full || !m->window_size_offered;
        case DisplayRow::IntegerScaling:
            return m->integer_scale_offered;
        case DisplayRow::Renderer:
            return launcher_model_renderer_offered(m);
        case DisplayRow::InternalResolution:
            return launcher_model_internal_resolution_offered(m);
        case DisplayRow::Supersampling:
            // Shown only when the internal resolution list is not available, so the two never
            // compete for the same setting.
            return !launcher_model_internal_resolution_offered(m) && offers_resolution(m);
        case DisplayRow::DynamicResolution:
            // Three conditions must hold together. With renderer 0 the row is hidden, and with
            // renderer 1 it is hidden again while internal_resolution is 1. The stored switch
            // keeps its value either way.
            return display_offers_dynamic_resolution(m) && s.renderer == 1 && s.internal_resolution != 1;
        case DisplayRow::LowestResolution:
            // Asks for the parent row first, so whatever hides Dynamic resolution hides its floor
            // as well, even if the stored switch is still on.
            return display_row_shown(m, DisplayRow::DynamicResolution) && s.dynamic_resolution != 0;
        case DisplayRow::RenderThread:
            return launcher_model_render_pipeline_offered(m);
        case DisplayRow::PresentThread:
        case DisplayRow::SmoothMotion:
            return launcher_model_render_pipeline_offered(m);
        case DisplayRow::Fullscreen:
            return true;
        case DisplayRow::ScreenLayout:
            return m->display_layout_count > 0;
        case DisplayRow::AspectRatio:
            return aspect_drawn(m);
        case DisplayRow::ScalingFilter:
            return m->sharp_scaling_offered;
        case DisplayRow::TextureFiltering:
            // Together with the rows before and after it, this gives exactly one filter control.
            // Sharp scaling, if offered, takes the place of both others; otherwise the full layout
            // with a texture filter shows this one, and everything else shows Linear filtering. A
            // change to one of the three conditions must keep that balance.
            return full && !m->sharp_scaling_offered && m->texture_filter_offered;
        case DisplayRow::LinearFiltering:
            return !m->sharp_scaling_offered && (!full || !m->texture_filter_offered);
        case DisplayRow::FrameBlending:
            return m->frame_blend_offered;
        case DisplayRow::Antialiasing:
            return display_offers_antialiasing(m);
        case DisplayRow::FmvFiltering:
            return m->fmv_filter_offered;
        case DisplayRow::AffineSmoothing:
            return m->affine_filter_offered;
        case DisplayRow::Shader:
            return m->shader_offered;
        case DisplayRow::PerspectiveTextures:
            return display_offers_perspective(m);
        case DisplayRow::ScreenModel:
            return m->screen_kind_offered;
        case DisplayRow::Scanlines:
            return m->scanlines_offered;
        case DisplayRow::ScanlineStrength:
            return m->scanlines_offered && s.scanlines != 0;
        case DisplayRow::FrameInterpolation:
            // Being offered is not enough: renderer 0 hides the row, and through it the
            // Presentation target row as well.
            return m->frame_interp_offered && s.renderer != 0;
        case DisplayRow::PresentationTarget:
            return display_row_shown(m, DisplayRow::FrameInterpolation) && s.frame_interp != 0;
        case DisplayRow::VSync:
        case DisplayRow::VSyncToggle:
            return m->vsync_offered;
        case DisplayRow::SkipFmvs:
            return m->skip_fmv_offered;
        case DisplayRow::Rewind:
        case DisplayRow::RewindBuffer:
        case DisplayRow::RewindInterval:
            // All three rows depend on the offer alone. The state of the Rewind switch greys the
            // other two in draw_row instead of removing them.
            return m->rewind_offered;
        case DisplayRow::RunAhead:
            return m->run_ahead_offered;
        case DisplayRow::HdTextures:
        case DisplayRow::HdTexturePack:
            return m->hdpack_offered;
    }
    // The switch has no default, so a row kind added without a case ends up here and is never
    // drawn.
    return false;
}

// The rows that would be shown right now, in order; a null model gives an empty list.
// draw_display_controls doesn't use this list but walks the same arrays with the same test, so a
// new rule for picking rows belongs in both.
std::vector<DisplayRow> display_rows(const LauncherModel* m) {
    std::vector<DisplayRow> out;
    if (!m) return out;
    auto take = [&](const DisplayRow* first, const DisplayRow* last) {
        for (const DisplayRow* r = first; r != last; ++r)
            if (display_row_shown(m, *r)) out.push_back(*r);
    };
    if (display_full_layout(m))
        take(std::begin(kFullOrder), std::end(kFullOrder));
    else
        take(std::begin(kCompactOrder), std::end(kCompactOrder));
    return out;
}

// Needs an exact match: 1080 gives "1080p", while 900 or 0 gives "720p". This affects the preview
// alone; the stored value is not corrected. The caller translates the result.
const char* dynamic_floor_preview(int32_t floor) {
    for (size_t i = 0; i < std::size(kFloors); ++i)
        if (kFloors[i] == floor) return kFloorLabels[i];
    return "720p";
}

// With antialiasing at 0, a profile that has that option gets a disabled button reading "Nearest".
// A profile without it ignores the field, since its user has no row to change it. The stored FMV
// filter isn't touched, so its label returns once antialiasing is on again.
FmvFilterButton fmv_filter_button(const LauncherModel* m) {
    if (display_offers_antialiasing(m) && m->settings.antialiasing == 0) return {false, "Nearest"};
    return {true, launcher_model_fmv_filter_label(m)};
}

// Bit p - 1 stands for preset p. A mask of 11 (binary 1011) gives 1, 2 and 4; a mask of 0 gives an
// empty list. Bits above the fourth are ignored.
std::vector<int32_t> quality_entries(uint32_t mask) {
    std::vector<int32_t> out;
    for (int32_t p = 1; p <= 4; ++p)
        if ((mask >> (p - 1)) & 1u) out.push_back(p);
    return out;
}

// Marks the detected preset with a translated "(detected)" after its name. The parts are
// translated separately and then joined, so the text is built anew on each call.
std::string quality_entry_label(const LauncherModel* m, int32_t preset) {
    std::string text = tr(launcher_model_quality_label(m, preset));
    if (preset == m->quality_detected) text += std::string(" (") + tr("detected") + ")";
    return text;
}

// Presets 1 to 5 show their name, with 5 being Custom. Any other value, such as 0, reads
// "Detected". The caller translates the result.
const char* quality_preview(const LauncherModel* m) {
    const int32_t p = m->settings.quality_preset;
    return p >= 1 && p <= 5 ? launcher_model_quality_label(m, p) : "Detected";
}

// Returns an empty string without a hardware text, which makes the caller leave the line out. If
// the detected preset is outside 1 to 4 there is no name to put in front, so the hardware text
// stands alone.
std::string quality_hardware_line(const LauncherModel* m, const char* hardware) {
    if (!hardware || !hardware[0]) return "";
    if (m->quality_detected < 1 || m->quality_detected > 4) return hardware;
    return std::string(tr("Detected")) + " " + tr(launcher_model_quality_label(m, m->quality_detected)) +
           ": " + hardware;
}

// Has text only while Custom is active and the last chosen preset is a real one from 1 to 4.
// Otherwise it is empty and no line is drawn.
std::string quality_custom_line(const LauncherModel* m) {
    const int32_t base = m->quality_last_chosen;
    if (m->settings.quality_preset != 5 || base < 1 || base > 4) return "";
    return std::string(tr("Custom, based on")) + " " + tr(launcher_model_quality_label(m, base));
}

// Draws heading, presets and rows into whatever ImGui window is current. The layout is picked
// once, after the quality block, and stays the same for the rest of the frame, while the test for
// each row runs live. Neither pointer may be null.
void draw_display_controls(LauncherModel* m, const LauncherTheme* th) {
    eyebrow_tracked("DISPLAY");
    if (launcher_model_quality_offered(m)) draw_quality_block(m, th);
    const bool full = display_full_layout(m);
    const DisplayRow* first = full ? std::begin(kFullOrder) : std::begin(kCompactOrder);
    const DisplayRow* last = full ? std::end(kFullOrder) : std::end(kCompactOrder);
    // Each row is decided as it is reached, so a toggle shows its child rows in the same frame.
    for (const DisplayRow* r = first; r != last; ++r)
        if (display_row_shown(m, *r)) draw_row(m, th, *r, full);
}

void panel_video_draw(LauncherModel* m, const LauncherTheme* th) {
    // The panel grows with its content when it is tall or when the settings are in a single
    // column. Otherwise it is a box beside another column.
    const bool grow = settings_video_tall(m) || !g_settings_two_col;
    if (grow) {
        begin_auto_child("disp", 0.0f);
        draw_display_controls(m, th);
        end_auto_child();
    } else {
        // A size of 0 by 0 takes the space that is left. Scrolling is off, so rows past the bottom
        // edge would be cut with no way to reach them; a panel that may not fit has to take the
        // growing branch.
        ImGui::BeginChild("disp", ImVec2(0.0f, 0.0f), true,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        draw_display_controls(m, th);
        // ImGui wants EndChild after every BeginChild, whatever BeginChild returned, so there is
        // no if around the pair.
        ImGui::EndChild();
    }
}
