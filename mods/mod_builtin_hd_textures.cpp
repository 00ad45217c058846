// Built-in plugin "psx.hd-textures": the pack resource and its two switches.
#include "mods/mod_builtin.h"
#include "mods/mod_plugins.h"

namespace KarvoV4 {

BuiltinHdTexturesChoice builtin_hd_textures_choice(const char* dump, const char* replacements) {
    // Replacements are what the package is for: on unless switched off.
    return {replacements ? builtin_option_true(replacements) : true, builtin_option_true(dump)};
}

}  // namespace KarvoV4

extern "C" {

const int psx_builtin_hd_textures_linked = 1;

void builtin_hd_textures_activate(void) {
    char dump[16], replacements[16];
    const KarvoV4::BuiltinHdTexturesChoice c = KarvoV4::builtin_hd_textures_choice(
        psx_mod_current_option_value("dump", dump, sizeof dump) ? dump : nullptr,
        psx_mod_current_option_value("replacements", replacements, sizeof replacements) ? replacements : nullptr);
    (void)psx_mod_set_hd_texture_pack("pack", c.replacements ? 1 : 0, c.dump ? 1 : 0);
}

}  // extern "C"

namespace {

struct RegisterHdTexturesPlugin {
    RegisterHdTexturesPlugin() {
        (void)psx_mod_register_activation_plugin("psx.hd-textures", builtin_hd_textures_activate);
    }
} psx_register_builtin_hd_textures_plugin;

}  // namespace
