/*
 * Turns the shader files under assets/shaders into a sorted list of labelled entries and ties that
 * list to the shader path held in the model's settings. The row rescans the folder, shows the
 * entry that matches the stored path, and on a click converts the entry's full path to its stored
 * form before store_shader_path checks the length and hands it to the model. A path from the file
 * picker skips that conversion and is stored as it comes. Failures to store a path or open the
 * folder share one string, shown under the row until a successful store or a clear empties it.
 */
#include "launcher/screens/shader_presets.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <system_error>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/dashboard.h"
#include "launcher/screens/directory_links.h"
#include "launcher/screens/picker_requests.h"
#include "launcher/screens/toolkit.h"

namespace fs = std::filesystem;
using namespace launcher_ui;

std::vector<ShaderPresetEntry> g_shader_presets;

namespace {

constexpr const char* kShaderFolder = "assets/shaders";
std::string s_error;

ImVec4 v4(const float c[4]) {
    return ImVec4(c[0], c[1], c[2], c[3]);
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 127 become where char is signed.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Tests every component, so "_lib/blur.glsl" is left out as well as "_blur.glsl". The path must be
// relative to the root, or a dot folder above the root would hide the whole catalogue.
bool hidden_component(const fs::path& relative) {
    for (const fs::path& part : relative) {
        const std::string s = part.string();
        if (!s.empty() && (s[0] == '_' || s[0] == '.')) return true;
    }
    return false;
}

const char* setting_of(const LauncherModel* m) {
    return m->settings.shader_path;
}

}  // namespace

// For example "crt/soft-glow_v2.glslp" becomes "Crt Soft Glow V2". The extension is dropped, so
// "a.glsl" and "a.glslp" in one folder share a label.
std::string shader_preset_label(const fs::path& relative) {
    fs::path bare = relative;
    bare.replace_extension();
    std::string label = bare.generic_string();
    for (char& c : label)
        if (c == '-' || c == '_' || c == '/') c = ' ';
    bool start = true;
    for (char& c : label) {
        if (c == ' ') {
            start = true;
            continue;
        }
        if (start) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        start = false;
    }
    return label;
}

std::vector<ShaderPresetEntry> scan_shader_presets(const fs::path& root) {
    std::vector<ShaderPresetEntry> out;
    std::error_code ec;
    if (!fs::exists(fs::status(root, ec)) || ec) return out;
    // Without the follow option the walk stays out of linked folders, so a link back to a parent
    // cannot make it loop. An error on the way sets ec, which ends the loop and keeps the entries
    // found so far.
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    const fs::recursive_directory_iterator end;
    for (; !ec && it != end; it.increment(ec)) {
        // A separate error code per file: one whose status cannot be read is skipped without
        // ending the walk.
        std::error_code fec;
        if (!it->is_regular_file(fec) || fec) continue;  // follows a link to a file
        const fs::path& p = it->path();
        const std::string ext = lower(p.extension().string());
        if (ext != ".glsl" && ext != ".glslp") continue;
        const fs::path rel = p.lexically_relative(root);
        if (rel.empty() || hidden_component(rel)) continue;
        out.push_back(ShaderPresetEntry{shader_preset_label(rel), p.generic_string()});
    }
    // Directory order is unspecified, so sorting gives the combo a steady order; equal labels stay
    // in the order they were walked.
    std::stable_sort(out.begin(), out.end(), [](const ShaderPresetEntry& a, const ShaderPresetEntry& b) {
        return a.label < b.label;
    });
    return out;
}

void refresh_shader_presets() {
    // Resolved on the first call and kept for the rest of the run.
    static const fs::path root = fs::path(asset(kShaderFolder));
    g_shader_presets = scan_shader_presets(root);
}

// The fixed words come back untranslated, because the row compares the result with "Custom" and
// translates only what it displays.
std::string shader_preview(const std::vector<ShaderPresetEntry>& presets, const char* setting) {
    if (!setting || !setting[0]) return "None";
    for (const ShaderPresetEntry& e : presets)
        if (shader_path_matches(e.path, setting)) return e.label;
    return "Custom";
}

// With cwd "/app", "/app/assets/shaders/crt.glsl" is stored as "assets/shaders/crt.glsl". For
// "SUPER NINTENDO" the same text comes from the shader root ("crt.glsl" plus the prefix), whatever
// the working directory is.
std::string shader_store_path(const std::string& preset_path, const char* system_name, const fs::path& cwd,
                              const fs::path& shader_root) {
    const bool snes = system_name && std::strcmp(system_name, "SUPER NINTENDO") == 0;
    const fs::path base = snes ? shader_root : cwd;
    if (base.empty()) return preset_path;
    std::error_code ec;
    // lexically_relative compares text alone, so both sides are first brought to one form with
    // links and dots resolved.
    const fs::path a = fs::weakly_canonical(fs::path(preset_path), ec);
    if (ec) return preset_path;
    const fs::path b = fs::weakly_canonical(base, ec);
    if (ec) return preset_path;
    fs::path rel = a.lexically_relative(b);
    // No relative form (another drive, say): the full path still matches back.
    if (rel.empty()) return preset_path;
    if (snes) rel = fs::path(kShaderFolder) / rel;
    return rel.generic_string();
}

bool store_shader_path(LauncherModel* m, const std::string& path, std::string* error) {
    if (!m) return false;
    // The >= leaves a byte for the terminator: a 256-byte field would take 255 characters. A
    // refusal returns before the model is touched, so the old setting stays.
    if (path.size() >= sizeof m->settings.shader_path) {
        if (error)
            *error = "The shader path is too long (at most " +
                     std::to_string(sizeof m->settings.shader_path - 1) + " characters).";
        return false;
    }
    if (error) error->clear();
    launcher_model_set_shader_path(m, path.c_str());
    return true;
}

const std::string& shader_row_error() {
    return s_error;
}

void draw_shader_row(LauncherModel* m, const LauncherTheme* th) {
    if (!m || !m->shader_offered) return;
    // Points into the model's settings and is not a copy, so checks further down see a change made
    // earlier in the same frame.
    const char* setting = setting_of(m);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(v4(th->text_dim), "%s", launcher_i18n_text("Shader"));
    ImGui::SameLine(0.0f, th->spacing_m);
    // Runs on each frame the row is drawn, so files dropped into the folder appear without a
    // restart.
    refresh_shader_presets();
    const std::string preview = shader_preview(g_shader_presets, setting);
    const char* shown = launcher_i18n_text(preview.c_str());
    // Room for the three buttons and the gap before each; the combo takes the rest of the line but
    // at least 120.
    const float buttons = 78.0f + 72.0f + 64.0f + 3.0f * th->spacing_s;
    ImGui::SetNextItemWidth(std::max(120.0f, ImGui::GetContentRegionAvail().x - buttons));
    if (launcher_ui::begin_combo("##shader_preset", shown)) {
        refresh_shader_presets();
        if (ImGui::Selectable(launcher_i18n_text("None"), setting[0] == '\0')) {
            launcher_model_clear_shader_path(m);
            s_error.clear();
        }
        for (size_t i = 0; i < g_shader_presets.size(); ++i) {
            const ShaderPresetEntry& e = g_shader_presets[i];
            // Labels can repeat, so the index keeps the ImGui ids of the rows apart.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(e.label.c_str(), shader_path_matches(e.path, setting))) {
                std::error_code ec;
                const fs::path cwd = fs::current_path(ec);
                // Without a readable working directory there is no base for a relative path, so
                // the full path is stored.
                const std::string stored =
                    ec ? e.path
                       : shader_store_path(e.path, m->system_name, cwd, fs::path(asset(kShaderFolder)));
                store_shader_path(m, stored, &s_error);
            }
            tooltip_delayed(e.path.c_str());
            ImGui::PopID();
        }
        // Shows that the setting matches no preset; disabled because there is no entry behind it
        // to choose.
        if (setting[0] && preview == "Custom") {
            ImGui::BeginDisabled();
            ImGui::Selectable(launcher_i18n_text("Custom"), true);
            ImGui::EndDisabled();
        }
        ImGui::EndCombo();
    } else if (setting[0]) {
        tooltip_delayed(setting);
    }

    ImGui::SameLine(0.0f, th->spacing_s);
    // The callback keeps the model by pointer, so the model must outlive the request. A null path
    // changes neither the setting nor the error line.
    if (ImGui::Button(launcher_i18n_text("Browse"), ImVec2(78.0f, 30.0f)))
        ui_pick_file(m, "Select GLSL shader", {"*.glsl", "*.glslp"}, "GLSL shader (.glsl .glslp)",
                     [m](const char* path) {
                         if (path) store_shader_path(m, path, &s_error);
                     });
    ImGui::SameLine(0.0f, th->spacing_s);
    if (ImGui::Button(launcher_i18n_text("Folder"), ImVec2(72.0f, 30.0f))) {
        const std::string folder = asset(kShaderFolder);
        std::error_code ec;
        // Creates the folder if it is absent, so there is something to open. Its own error is not
        // shown; the message comes from the open call.
        fs::create_directories(fs::path(folder), ec);
        std::string error;
        if (!launcher_open_directory(folder.c_str(), error))
            s_error = std::string(launcher_i18n_text("Could not open folder: ")) + error;
    }
    tooltip_delayed(launcher_i18n_text("Open assets/shaders to add presets."));
    ImGui::SameLine(0.0f, th->spacing_s);
    ImGui::BeginDisabled(setting[0] == '\0');
    if (ImGui::Button(launcher_i18n_text("Clear"), ImVec2(64.0f, 30.0f))) {
        launcher_model_clear_shader_path(m);
        s_error.clear();
    }
    ImGui::EndDisabled();
    if (!s_error.empty()) {
        // Position 0 wraps at the window's edge, and the "%s" keeps percent signs in a path from
        // being read as formats.
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(v4(th->warn), "%s", s_error.c_str());
        ImGui::PopTextWrapPos();
    }
}
