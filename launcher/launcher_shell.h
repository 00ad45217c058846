// Launcher window entry points that start-up calls: run the window on the
// main thread, keep SDL alive for the game, and the boot-timing marks.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vanto_launcher.h"

extern "C" {
// 0 play, 1 closed, 2 window not shown, 3 relaunch after a build job.
int32_t vanto_launcher_run_window(const char* title, VantoLauncherCSettings* settings,
                                  const VantoLauncherCGameInfo* info, const char* reserved,
                                  const char* initial_media, char* out_path, size_t out_size);
void vanto_launcher_set_preserve_sdl(int32_t preserve);
void launcher_boot_timing_mark(const char* what);
}
