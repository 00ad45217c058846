// The post-processing shader presets of the display settings: the catalogue
// found under the launcher's shader folder, the path a chosen preset is
// stored as, and the "Shader" row that offers them. The renderer loads the
// chosen file; nothing here compiles or runs a shader. UI thread only.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

struct ShaderPresetEntry {
    std::string label;  // from the file's place in the folder
    std::string path;   // full path, "/" between components
};

// The catalogue of the last refresh.
extern std::vector<ShaderPresetEntry> g_shader_presets;

// Rebuilds the catalogue from the shader folder beside the program; never
// fails (a missing folder or a walk error only shortens the list).
void refresh_shader_presets();
// The "Shader" row; draws nothing without a model or when the profile
// offers no shaders.
void draw_shader_row(LauncherModel* m, const LauncherTheme* th);

// The presets under `root`, sorted by label: regular .glsl/.glslp files
// (any case), not through linked folders, none under a name starting with
// "_" or ".".
std::vector<ShaderPresetEntry> scan_shader_presets(const std::filesystem::path& root);
// The label of a preset from its path relative to the folder.
std::string shader_preset_label(const std::filesystem::path& relative);
// The combo preview: "None" for an empty setting, the first matching
// preset's label, else "Custom".
std::string shader_preview(const std::vector<ShaderPresetEntry>& presets, const char* setting);
// The text stored for a chosen preset: relative to `cwd` (to the shader
// folder, prefixed with "assets/shaders", for "SUPER NINTENDO"), or the full
// path when no relative form can be made.
std::string shader_store_path(const std::string& preset_path, const char* system_name,
                              const std::filesystem::path& cwd, const std::filesystem::path& shader_root);
// Stores `path` as the shader setting, refusing one that does not fit the
// setting's buffer; false with `error` set then.
bool store_shader_path(LauncherModel* m, const std::string& path, std::string* error);
// The error line under the row (empty when none).
const std::string& shader_row_error();

