// The compiled-in plugins behind the built-in enhancement packages, the mod
// C interface they read options through, and the internal-resolution request.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "include/psx_mod_api.h"  // option values and resource paths of the active plan

extern "C" {

// One per built-in object: the plugin registry references them so that a
// static link keeps the objects whose constructors register the plugins.
extern const int psx_builtin_speed_linked;
extern const int psx_builtin_pgxp_linked;
extern const int psx_builtin_bezel_linked;
extern const int psx_builtin_ram_linked;
extern const int psx_builtin_hd_textures_linked;

void builtin_fast_loading_activate(void);
void builtin_cd_speed_activate(void);
void builtin_pgxp_activate(void);
void builtin_bezel_activate(void);
void builtin_8mb_ram_activate(void);
void builtin_hd_textures_activate(void);

}  // extern "C"

namespace KarvoV4 {

// How the built-ins read option texts; null means the option has no value.
bool builtin_option_true(const char* text);  // exactly "true"
// A whole-text base-10 number above 0, else the fallback.
uint32_t builtin_option_number(const char* text, uint32_t fallback);

struct BuiltinSpeedChoice {
    uint32_t multiplier = 0;  // 0: instant (disc) or uncapped (loading)
    uint32_t budget = 0;      // disc instant budget; 0 otherwise
};
BuiltinSpeedChoice builtin_cd_speed_choice(const char* instant, const char* instant_budget, const char* multiplier);
BuiltinSpeedChoice builtin_fast_loading_choice(const char* uncapped, const char* multiplier);

struct BuiltinHdTexturesChoice {
    bool replacements = true;
    bool dump = false;
};
BuiltinHdTexturesChoice builtin_hd_textures_choice(const char* dump, const char* replacements);

}  // namespace KarvoV4
