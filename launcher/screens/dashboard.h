// The dashboard and settings pages assembled from the registry's panels,
// the audio panel, and the setting rows the video panel shares
// (fullscreen, window scale, run-ahead, aspect). UI thread only.
#pragma once
#include <cstdint>
#include <string>

struct LauncherModel;
struct LauncherTheme;

void draw_dashboard(LauncherModel* m, const LauncherTheme* th, int32_t window_width);
void draw_settings(LauncherModel* m, const LauncherTheme* th);
void draw_audio_controls(LauncherModel* m, const LauncherTheme* th);

void row_fullscreen(LauncherModel* m, const LauncherTheme* th);
void row_window_scale(LauncherModel* m, const LauncherTheme* th);
void row_run_ahead(LauncherModel* m, const LauncherTheme* th);
void draw_aspect_row(LauncherModel* m, const LauncherTheme* th);

// True when the setting names the preset's file, directly or as an asset
// path; false for an empty setting or on any file-system error.
bool shader_path_matches(const std::string& preset_path, const char* setting);

// The combo previews, apart from drawing ("" for a value with no entry).
const char* fullscreen_preview(int32_t value);
const char* window_scale_preview(int32_t value);
const char* run_ahead_preview(int32_t value);
// Whether the settings page's columns grow with their content.
bool settings_video_tall(const LauncherModel* m);
bool settings_audio_tall(const LauncherModel* m);
