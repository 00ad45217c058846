// Launcher window shell. Stand-in until the launcher core lands: the window
// is never shown (result 2), so start-up continues as without a launcher;
// boot-timing marks are kept in memory only.
#include "launcher/launcher_shell.h"

#include <cstring>

namespace {
int32_t s_preserve_sdl = 0;
const char* s_last_mark = nullptr;
}  // namespace

extern "C" int32_t vanto_launcher_run_window(const char*, VantoLauncherCSettings*, const VantoLauncherCGameInfo*,
                                             const char*, const char*, char* out_path, size_t out_size) {
    if (out_path && out_size) out_path[0] = '\0';
    return 2;
}

extern "C" void vanto_launcher_set_preserve_sdl(int32_t preserve) { s_preserve_sdl = preserve; }

extern "C" void launcher_boot_timing_mark(const char* what) { s_last_mark = what; }
