// The panel registry: every panel the launcher knows, with its page, its
// column and the rule that says whether the current game offers it; the
// lookups the pages use; and the layout flags the pages share with their
// panels each frame. UI thread only.
#pragma once
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

struct LauncherPanelDesc {
    const char* id;
    int32_t page;                              // 0 dashboard, 1 settings page, 2 controller page
    int32_t column;                            // 0 left, 1 right, 2 below / last
    int (*available)(const LauncherModel* m);  // null: always offered
    void (*draw)(LauncherModel* m, const LauncherTheme* th);
};

// Ends with an all-zero row.
extern const LauncherPanelDesc kPanelRegistry[];

extern "C" {
const char* launcher_backend_name();
const LauncherPanelDesc* launcher_panels_all();
const LauncherPanelDesc* launcher_panel_find(const char* id);
int launcher_panel_available(const LauncherPanelDesc* row, const LauncherModel* m);
}

// The row named `id` when the profile list names it and it is offered.
const LauncherPanelDesc* find_composed(const char* const* list, const char* id, const LauncherModel* m);

int avail_identity(const LauncherModel* m);
int avail_save(const LauncherModel* m);
int avail_tpak(const LauncherModel* m);
int avail_input(const LauncherModel* m);
int avail_system(const LauncherModel* m);
int avail_solar(const LauncherModel* m);

// Written by the page being drawn, read by its panels.
extern float g_game_visible_h;   // height of the current window
extern bool g_game_fill_h;       // the game panel stands alone and may fill the height
extern bool g_save_fill_h;       // the save panel sits at the bottom of a tall right column
extern bool g_settings_two_col;  // the settings page has two columns this frame

// Layout decisions, apart from drawing.
inline constexpr int32_t kDashboardNarrowMax = 819;
inline bool dashboard_is_narrow(int32_t window_width) {
    return window_width <= kDashboardNarrowMax;
}
// Two columns when half of (available - gap) reaches the need.
bool settings_two_columns(float available, float gap, float need);
// The need of a settings column: widest label + 150 + 3 gaps.
float settings_column_need(float label_width, float gap);
