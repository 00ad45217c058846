// The panels of the dashboard, settings and controller pages. Each draws
// itself inside the column the registry gives it; the model is the live
// launcher model, the theme the window's palette. UI thread only.
#pragma once

struct LauncherModel;
struct LauncherTheme;

void panel_game_draw(LauncherModel* m, const LauncherTheme* th);
void panel_save_draw(LauncherModel* m, const LauncherTheme* th);
void panel_video_draw(LauncherModel* m, const LauncherTheme* th);
void panel_system_draw(LauncherModel* m, const LauncherTheme* th);

void panel_controller_draw(LauncherModel* m, const LauncherTheme* th);
void panel_identity_draw(LauncherModel* m, const LauncherTheme* th);
void panel_tpak_draw(LauncherModel* m, const LauncherTheme* th);
void panel_audio_draw(LauncherModel* m, const LauncherTheme* th);
void panel_input_draw(LauncherModel* m, const LauncherTheme* th);
void panel_solar_draw(LauncherModel* m, const LauncherTheme* th);
void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme* th);
void panel_controller_config_draw(LauncherModel* m, const LauncherTheme* th);
