// The launcher's scripted mode (VAV_SCRIPT): commands separated by ";" run
// one per frame: change the view, start captures, resize the window, inject
// mouse clicks (click: left, rclick: right, press:LABEL on the centre of the
// control so labelled in the frame just drawn), key and text events into SDL's
// queue, wait, wait for the disc check to answer (settle), take PNG
// screenshots of the back buffer, write the layout of the frame just drawn
// (layout:PATH, the layout probe's notes of clipped controls), quit. Loaded and stepped by the screen
// loop; commands that need no model may run before the model exists.
#pragma once
#include <cstdint>

struct LauncherPlatform;
struct LauncherModel;

void launcher_debug_init();
int launcher_debug_active();
// One frame with the model: counts a wait down or runs the next command; the
// end of the script sets the model's result to 2. Nothing once a result is set.
void launcher_debug_step(LauncherPlatform* platform, LauncherModel* model);
// One frame before the model exists; 1 only when that step ended the script.
int launcher_debug_step_pending(LauncherPlatform* platform);
// The time one frame advances the UI by: 1/60 s while a script runs, so
// fades, carets and tooltip delays stand at the same point at every shot
// whatever the machine's frame times; 0 (the real clock) otherwise.
float launcher_debug_frame_seconds();
// A PNG of the current GL back buffer (RGB, top row first); 1 when written.
int launcher_capture_png(const char* path, int width, int height);

// The binding captures are started through these until the capture module
// exists (null: the command only advances the script).
struct LauncherScriptCaptureHooks {
    void (*begin_capture)(LauncherModel* model, int32_t button);
    void (*begin_hk_capture)(LauncherModel* model, int32_t index);
};
void launcher_debug_set_capture_hooks(const LauncherScriptCaptureHooks* hooks);

// Tests: the commands kept and the state reset.
int launcher_debug_command_count();
const char* launcher_debug_command(int index);
void launcher_debug_reset_for_tests();
