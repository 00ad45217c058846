// Built-in plugin "psx.pgxp": the package's options become a precision-geometry request.
#include "mods/mod_builtin.h"
#include "mods/mod_plugins.h"
#include "runtime/gpu/pgxp_session.h"

extern "C" {

// A static object registers the callback under "psx.pgxp" at start-up; once called, the callback
// reads two switches of its package and sends them on in a single request.
const int psx_builtin_pgxp_linked = 1;

void builtin_pgxp_activate(void) {
    const char* pkg = "psx.enhancement.pgxp";
    char culling[16], cpu_mode[16];
    // The lookup comes first, so the buffer is not read when it fails and the switch counts as
    // off.
    const bool cull = psx_mod_option_value(pkg, "pgxp", "culling", culling, sizeof culling) &&
                      KarvoV4::builtin_option_true(culling);
    const bool cpu = psx_mod_option_value(pkg, "pgxp", "cpu_mode", cpu_mode, sizeof cpu_mode) &&
                     KarvoV4::builtin_option_true(cpu_mode);
    pgxp_mod_request(1, cpu ? 1 : 0, cull ? 1 : 0);
}

}  // extern "C"

namespace {

struct RegisterPgxpPlugin {
    RegisterPgxpPlugin() { (void)psx_mod_register_activation_plugin("psx.pgxp", builtin_pgxp_activate); }
} psx_register_builtin_pgxp_plugin;

}  // namespace
