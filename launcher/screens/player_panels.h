// The player panels of the dashboard and settings page: the controller
// panel (player tabs and a player card), the input options, the hotkey
// table and the online identity; and the PlayStation pad's rename popup
// that the controller page opens. Layout decisions are pure functions so
// they can be checked apart from drawing. UI thread only.
#pragma once
#include <cstdint>
#include <string>

struct LauncherModel;
struct LauncherTheme;
struct SystemProfile;

// ---- layout ----
// Players shown by the controller panel: the visible count, kept to 1..8.
int32_t player_panel_count(const LauncherModel* m);
// The selected tab, back to 0 when it is not below the count.
int32_t player_tab_clamp(int32_t tab, int32_t count);
// Width of one of `count` tabs sharing `avail`, 4 pixels apart, at most 120.
float player_tab_width(float avail, int32_t count);
// Width of the player card: for a pad port that takes a pak, half of
// (avail - gap) when the width leaves room for the pak card beside it,
// else the whole width.
float player_card_width(float avail, float gap, bool pak_port);

// Pad art of a player card.
enum class PadArt { generic, analog, digital };
PadArt player_pad_art(const SystemProfile* profile, int32_t source, int32_t pad_mode);

// The pad type buttons of a card: the profile's list (at most 8) or
// 1 "Analog" and 2 "D-Pad".
struct PadModeButton {
    int32_t value;
    const char* label;
};
int32_t player_pad_modes(const SystemProfile* profile, PadModeButton out[8]);
// A keyboard player without a profile list cannot pick the analog pad.
bool player_pad_mode_disabled(const SystemProfile* profile, int32_t source, int32_t mode);
float player_pad_mode_width(float card_w, int32_t n);

// The seat shown after "PLAYER" in player 1's netplay title (1 when the
// netplay table cannot tell).
int32_t player_netplay_seat(const LauncherModel* m);

// The hotkeys the hotkey panel lists, bit i = hotkey i.
uint32_t hotkey_shown_mask(const LauncherModel* m);
// Columns of the hotkey table at an available width: 1..3, one per 280.
int32_t hotkey_columns(float avail);
// The text of hotkey i's button: "[ press... ]" while it is captured, its
// label, or "(unbound)".
const char* hotkey_button_text(const LauncherModel* m, int32_t index);

// ---- rename popup ----
// Whether player p (0-based) has a pad to rename: a gamepad source and a GUID.
bool player_rename_allowed(const LauncherModel* m, int32_t p);
// Copies the player's pad name into the popup's buffer and opens it.
void player_rename_open(const LauncherModel* m, int32_t p);
bool player_rename_is_open();
// Draws the "Rename Gamepad" modal while it is open; OK or Enter renames
// the pad through the bindings, which clean the name and write input.ini.
void draw_player_rename_popup(LauncherModel* m, const LauncherTheme* th);
// The warn line under the field after a rename that could not be written
// (empty when the last one was written or none was tried).
std::string player_rename_warning();
// Tests: closes the popup and forgets its text.
void player_rename_reset_for_tests();
// The popup's edit buffer (64 bytes).
char* player_rename_buffer();

// ---- drawing ----
void draw_player_panel(LauncherModel* m, const LauncherTheme* th, int32_t player, float width);
// The tab the controller panel shows.
int32_t player_panel_selected_tab();
void player_panel_select_tab(int32_t tab);
