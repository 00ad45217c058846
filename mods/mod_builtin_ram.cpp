// Built-in plugin "psx.8mb-ram": asks the machine for 8 MiB of main RAM.
#include "mods/mod_builtin.h"
#include "mods/mod_plugins.h"
#include "runtime/core/psx_ram_geometry.h"

extern "C" {

const int psx_builtin_ram_linked = 1;

void builtin_8mb_ram_activate(void) { (void)psx_mod_set_main_ram_8mb(1); }

}  // extern "C"

namespace {

struct RegisterRamPlugins {
    RegisterRamPlugins() { (void)psx_mod_register_activation_plugin("psx.8mb-ram", builtin_8mb_ram_activate); }
} psx_register_builtin_ram_plugins;

}  // namespace
