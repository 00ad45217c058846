// Launcher entry points that start-up calls: the window run (see
// launcher_window_run.h) and the preserve-SDL switch. The boot-timing marks
// are the window platform's (launcher_platform.cpp).
#include "launcher/launcher_shell.h"

#include "launcher/launcher_window_run.h"

extern "C" int32_t vanto_launcher_run_window(const char* title, VantoLauncherCSettings* settings,
                                             const VantoLauncherCGameInfo* info, const char*,
                                             const char* initial_media, char* out_path, size_t out_size) {
    return launcher_window_run(title, settings, info, initial_media, out_path, out_size);
}

extern "C" void vanto_launcher_set_preserve_sdl(int32_t preserve) {
    launcher_run_set_preserve_sdl(preserve);
}

