// The launcher window run: the steps from the host's call to the result it
// gets back (window size file, platform, model, bindings, theme, screen loop,
// settings copied back, the media to play or the program to relaunch), the
// window-less netplay hand-off, and the seams that connect the run to the
// window platform, the file-picker self-test, the bindings and the screens.
//
// Design notes:
// - Every outside piece the run calls goes through LauncherRunSeams; the
//   defaults are stand-ins (the window never opens, so the host starts the
//   game as without a launcher) until the real platform and screens land.
// - Files the run writes (window file, status file) are written to a
//   temporary file beside the target and renamed into place; a failure logs
//   "[launcher] cannot write <path>".
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/launcher_theme.h"
#include "vanto_launcher.h"

struct LauncherModel;
struct LauncherPlatform;

// Run results the host sees.
enum LauncherRunResult : int32_t {
    kLauncherRunPlay = 0,
    kLauncherRunClosed = 1,    // also a failed netplay hand-off
    kLauncherRunNoWindow = 2,  // platform did not open, or the picker self-test ran
    kLauncherRunRelaunch = 3,
};

struct LauncherRunSeams {
    // Non-zero when the file-picker self-test was asked for and ran.
    int32_t (*picker_selftest)();
    // Opens the window at the logical size; null when it cannot open.
    LauncherPlatform* (*platform_open)(const char* title, int32_t width, int32_t height);
    void (*platform_close)(LauncherPlatform* platform);
    // The window's current size in logical UI units.
    void (*platform_logical_size)(LauncherPlatform* platform, int32_t* width, int32_t* height);
    void (*platform_set_icon)(LauncherPlatform* platform, const char* image_path);
    // quit = 0 keeps SDL running after the window closes.
    void (*platform_set_quit_sdl)(int32_t quit);
    void (*binds_load)(LauncherModel* m, const char* config_path, const char* keybinds_path);
    // The screen loop; returns the model's result (1 play, 2 closed, 3 relaunch).
    int32_t (*backend_run)(LauncherPlatform* platform, LauncherModel* m, const LauncherTheme* theme);
};

// The stand-ins: no self-test, a platform that never opens, no bindings,
// a screen loop that closes at once.
const LauncherRunSeams& launcher_run_default_seams();
// Installs a seam table (copied); null restores the defaults. Null slots of
// an installed table fall back to the stand-ins. The host's preserve-SDL
// wish, when it was given, is passed on to the new platform seam.
void launcher_run_set_seams(const LauncherRunSeams* seams);

// The whole run; the exported vanto_launcher_run_window forwards here.
int32_t launcher_window_run(const char* title, VantoLauncherCSettings* settings,
                            const VantoLauncherCGameInfo* info, const char* initial_path, char* out_path,
                            size_t out_size);
// Forwards !preserve to the platform's quit-SDL switch.
void launcher_run_set_preserve_sdl(int32_t preserve);

// ---- window file ----

inline constexpr int32_t kLauncherWindowDefaultWidth = 1100;
inline constexpr int32_t kLauncherWindowDefaultHeight = 880;

// One stored dimension: decimal 200..16384, optionally followed by tabs,
// line ends and spaces; 0 for anything else.
int32_t launcher_window_dimension(const char* text);
// "launcher-window.ini" in the folder of config_path (the current folder
// when it has no separator); false when config_path is empty or the path
// would not fit in cap (at most 1,024) characters.
bool launcher_window_file_path(const char* config_path, char* out, size_t cap);
// The stored size, or the default 1100 by 880 when the file does not open or
// either value is missing or invalid.
void launcher_window_file_read(const char* path, int32_t* width, int32_t* height);
// Writes the file when both values lie in 200..16384; true when written.
bool launcher_window_file_write(const char* path, int32_t width, int32_t height);

// ---- netplay hand-off ----

// The status object for a hand-off: {"ok":true} or {"ok":false,"why":"…"},
// then a line feed. In the reason, invalid UTF-8 becomes U+FFFD, bytes below
// 0x20 become spaces, and quotes and backslashes get a backslash.
std::string launcher_status_json(bool ok, const char* reason);
// Writes "<record>.status"; false (with a logged sentence) when the path
// does not fit in 1,099 characters or the file cannot be written.
bool launcher_status_write(const char* record_path, bool ok, const char* reason);
// Answers the launch record named by VANTO_NETPLAY_LAUNCH without a window;
// the variable is removed from the environment first. 0 on success, else 1.
int32_t launcher_netplay_handoff(const char* record_path, VantoLauncherCSettings* settings,
                                 const VantoLauncherCGameInfo* info, const char* initial_path, char* out_path,
                                 size_t out_size);
