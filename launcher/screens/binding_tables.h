// The bindings section of the controller page: for the PlayStation pad a
// gamepad table (one pad input per button) or a keyboard table (a primary
// and an alternate key per button), each with map-all, reset and saving the
// mapping as a profile; for the other consoles one generic table with an
// auto-map mode. Captures run in the model and the window loop; this section
// starts them and shows their state. UI thread only.
#pragma once
#include <cstddef>
#include <string>

#include <imgui.h>

struct LauncherModel;
struct LauncherTheme;
struct SystemProfile;

// Draws the section's contents (inside the page's "cfg_binds" child).
void draw_binding_tables(LauncherModel* m, const LauncherTheme* th);

// ---- layout decisions ----
// Label column of the PS1 tables: max(90, widest name + 20).
float psx_bind_label_width(float widest_name);
// Width of a PS1 table column: gamepad L + 140 + 16, keyboard L + 224 + 6 + 16.
float psx_bind_column_width(float label_width, bool keyboard);
// The spacing after a cell label so the buttons of a column align.
float bind_label_gap(float label_width, float text_width);
// Button of PS1 table cell (row 0..7, column 0..2).
int psx_bind_cell_button(int row, int column);
// The PS1 tables in `available` units: 3 columns of 8 with full-width
// buttons (112 per key slot, 140 per pad cell) when they fit, else narrower
// buttons down to a width their labels still read in, then 2 columns of 12
// and 1 of 24; the buttons keep their order, column after column.
struct PsxBindGrid {
    int columns = 3, rows = 8;
    float button_width = 112.0f, column_width = 0.0f;
};
PsxBindGrid psx_bind_grid(float available, float label_width, bool keyboard);
// Button of a grid cell, -1 for the empty cells of the last column.
int psx_bind_grid_button(const PsxBindGrid& grid, int row, int column);
// Generic table: label width max(70, widest + 20) and the cell width for `slots` keys.
float generic_bind_label_width(float widest_name);
float generic_bind_cell_width(float label_width, int slots);
// Columns of the generic table: max(1, min(4, available / cell)).
int generic_bind_columns(float available, float cell_width);
// Whether the profile's grid lays out `count` buttons.
bool generic_bind_grid_used(const SystemProfile* profile, int count);
// Button of cell k in the grid (or k itself without one).
int generic_bind_cell_button(const SystemProfile* profile, int count, int k);

// ---- the PS1 keyboard table's duplicate marks ----
// Whether a key label counts as a binding.
bool bind_label_bound(const char* label);
// Whether the player's label occurs more than once among the primary and alternate keys.
bool psx_key_label_duplicated(const LauncherModel* m, int player, const char* label);
// The names of the other buttons with the same key, joined by ", ", at most 160 bytes.
std::string psx_key_also_bound(const LauncherModel* m, int player, int button, int slot);
// The warning lines of the PS1 tables while a capture runs ("" when none).
std::string psx_pad_capture_status(const LauncherModel* m);
std::string psx_key_capture_status(const LauncherModel* m);

// Where each table cell was drawn in the last frame (button 0..23, slot 0..1;
// the gamepad table uses slot 0); false when it was not drawn.
bool binding_cell_rect(int button, int slot, ImVec2* min, ImVec2* max);
// Auto-map state of the generic table (-1, -1 when none runs).
void binding_tables_automap_state(int* player, int* index);
void binding_tables_reset_for_tests();
