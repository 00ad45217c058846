// Stand-ins for the panels whose screens are not drawn yet; the real
// definitions replace these weak ones when they link in.
#include "launcher/screens/panels.h"

__attribute__((weak)) void panel_controller_draw(LauncherModel*, const LauncherTheme*) {}
__attribute__((weak)) void panel_identity_draw(LauncherModel*, const LauncherTheme*) {}
__attribute__((weak)) void panel_input_draw(LauncherModel*, const LauncherTheme*) {}
__attribute__((weak)) void panel_hotkeys_draw(LauncherModel*, const LauncherTheme*) {}
__attribute__((weak)) void panel_controller_config_draw(LauncherModel*, const LauncherTheme*) {}
