// The controller page: one player's input source and dead zone, the pad
// profile actions (rename, delete, save), the optional mouse, motion and
// light-gun sections, the binding tables and the shortcut bindings. The
// player shown is the model's config_player. UI thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;
struct LauncherGamepadInfo;

void draw_controller_config_view(LauncherModel* m, const LauncherTheme* th);

// The name of an SDL gamepad button as the screens show it ("select", "l1", ...).
const char* settings_pad_button_label(int button);
// The text of a pad binding value: 1..99 a button, 100..999 an axis half,
// 1000 + mask a chord; "(unbound)" otherwise.
void settings_pad_label(int32_t value, char* out, size_t size);

// Whether the shortcut table has a controller column.
bool assist_pad_column_available(const LauncherModel* m);
bool assist_pad_column_available_with(const LauncherModel* m, const LauncherGamepadInfo* pads, int count);
void draw_assist_pad_chord_hint(const LauncherModel* m, const LauncherTheme* th);

// The player's connected pad: by the stored SDL id when set, else by GUID; null when none.
const LauncherGamepadInfo* controller_player_pad(const LauncherModel* m, int player,
                                                 const LauncherGamepadInfo* pads, int count);

// ---- layout decisions ----
// Upper end of the dead-zone slider: 50, or 100 while the stored value is above 50.
int deadzone_slider_max(int stored);
// The motion meter's output for a gyro rate: clamp(-128 x rate x sensitivity, -1536, 1536).
float gyro_meter_output(float rate, float sensitivity);
// The shortcut table's controller text: "select + <input>" on the PS1 pad for a single input.
void assist_pad_text(const LauncherModel* m, int32_t value, char* out, size_t size);

void controller_view_reset_for_tests();
