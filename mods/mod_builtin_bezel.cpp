// Built-in plugin "psx.bezel": the selected artwork resource goes to the host.
#include <cstdio>

#include "host/frontend_control.h"
#include "mods/mod_builtin.h"
#include "mods/mod_plugins.h"

extern "C" {

const int psx_builtin_bezel_linked = 1;

void builtin_bezel_activate(void) {
    char path[1024];
    if (!psx_mod_current_resource_path("artwork", path, sizeof path)) {
        std::fputs("karvo: bezel artwork enabled with no image selected\n", stdout);
        return;
    }
    (void)psx_mod_set_bezel_artwork(path);
}

}  // extern "C"

namespace {

struct RegisterBezelPlugin {
    RegisterBezelPlugin() { (void)psx_mod_register_activation_plugin("psx.bezel", builtin_bezel_activate); }
} psx_register_builtin_bezel_plugin;

}  // namespace
