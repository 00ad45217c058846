// The launcher's screen loop over the window the run opened: Dear ImGui on
// SDL2 and OpenGL 3, the launcher images, the fonts, one frame after
// another until the model has a result or the window closes; and the page
// switch that draws each frame. UI thread only, with the window's GL
// context current.
#pragma once
#include <cstdint>

#include "launcher/launcher_input.h"
#include "launcher/launcher_platform.h"

struct LauncherModel;
union SDL_Event;
struct LauncherTheme;
struct LauncherRunSeams;

// Returns the model's result: 1 play, 2 closed, 3 relaunch.
int32_t launcher_backend_run(LauncherPlatform* platform, LauncherModel* m, const LauncherTheme* theme);
// One frame after its events: gamepads, the disc preparation poll, the
// ImGui frame with the backdrop and draw_ui, and the GL submission (no
// present). The ImGui context and its back ends must be set up.
void launcher_frame_draw(LauncherPlatform* platform, LauncherModel* m, const LauncherTheme* theme);
// One frame's pages and dialogs, between NewFrame and Render.
void draw_ui(LauncherModel* m, const LauncherTheme* theme, int32_t width, int32_t height);

// Gamepad navigation of the screens: armed by the first joystick or gamepad
// button press seen while no capture runs, and on only while no job, key,
// pad, hotkey or camera capture or automatic mapping runs.
bool launcher_capture_active(const LauncherModel* m);
bool launcher_pad_nav_arms(const SDL_Event& ev, const LauncherModel* m);
bool launcher_pad_nav_enabled(const LauncherModel* m, bool job_running, bool armed, int32_t automap_index);
// VAV_NAV_ALWAYS: a value beginning with the digit 1 keeps the navigation
// cursor shown even after the mouse moved.
bool launcher_nav_cursor_always(const char* value);
// A Return or keypad Enter key going down (key repeats do not count).
bool launcher_return_press(const SDL_Event& ev);

// The run's seams over the real window platform, the file-picker self-test
// and this screen loop (the bindings keep their stand-in).
const LauncherRunSeams& launcher_run_real_seams();

// The launcher images; a file that does not load leaves id 0. The box art,
// verdict and memory-card images are defined with the game and save panels.
extern LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_tpak;
extern LauncherTexture g_brand, g_wordmark;  // the header's logo and wordmark
extern LauncherTexture g_cart[5];
extern LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard;
extern const char* const kCartFiles[5];

// The connected gamepads of this frame.
extern LauncherGamepadInfo g_pads[kLauncherMaxPads];
extern int32_t g_pad_count;
