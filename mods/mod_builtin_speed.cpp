// Built-in plugins "psx.fast-loading" and "psx.cd-speed": options to the
// host's load-acceleration and disc-speed setters, which judge the limits.
#include <cstdio>
#include <string_view>

#include "host/frontend_control.h"
#include "mods/mod_builtin.h"
#include "mods/mod_plugins.h"

namespace KarvoV4 {

namespace {

// Null when the plan holds no value that fits the buffer.
const char* read_option(const char* feature, const char* option, char* buffer, size_t size, const char* package) {
    return psx_mod_option_value(package, feature, option, buffer, size) ? buffer : nullptr;
}

}  // namespace

bool builtin_option_true(const char* text) { return text && std::string_view(text) == "true"; }

// Signs, spaces and trailing characters all give the fallback, as does zero: "8" gives 8, "8x" and
// "0" do not.
uint32_t builtin_option_number(const char* text, uint32_t fallback) {
    if (!text || !*text) return fallback;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return fallback;
        value = value * 10 + uint64_t(*p - '0');
        // Tested after every digit, so the 64-bit value cannot wrap however long the text is.
        // 4294967295 is accepted and 4294967296 gives the fallback.
        if (value > 0xFFFFFFFFu) return fallback;
    }
    return value > 0 ? uint32_t(value) : fallback;
}

BuiltinSpeedChoice builtin_cd_speed_choice(const char* instant, const char* instant_budget, const char* multiplier) {
    // Instant wins and the multiplier text is then ignored: "true" with budget "64" gives {0, 64},
    // and with no budget {0, 32}.
    if (builtin_option_true(instant)) return {0, builtin_option_number(instant_budget, 32)};
    // A multiplier text of "0" becomes 4, so it cannot be mistaken for the 0 that means instant.
    return {builtin_option_number(multiplier, 4), 0};
}

BuiltinSpeedChoice builtin_fast_loading_choice(const char* uncapped, const char* multiplier) {
    // Here too, 0 comes from the switch alone; a missing or malformed multiplier gives 4.
    if (builtin_option_true(uncapped)) return {0, 0};
    return {builtin_option_number(multiplier, 4), 0};
}

}  // namespace KarvoV4

extern "C" {

const int psx_builtin_speed_linked = 1;

void builtin_fast_loading_activate(void) {
    const char* pkg = "psx.enhancement.fast-loading";
    char uncapped[16], multiplier[32];
    // The texts point into the local buffers above, while the choice holds plain numbers, so
    // nothing refers to the buffers after the return.
    const KarvoV4::BuiltinSpeedChoice c = KarvoV4::builtin_fast_loading_choice(
        KarvoV4::read_option("fast-loading", "uncapped", uncapped, sizeof uncapped, pkg),
        KarvoV4::read_option("fast-loading", "multiplier", multiplier, sizeof multiplier, pkg));
    psx_mod_set_load_acceleration(c.multiplier, 0);
}

void builtin_cd_speed_activate(void) {
    const char* pkg = "psx.enhancement.cd-speed";
    char instant[16], budget[32], multiplier[32];
    const KarvoV4::BuiltinSpeedChoice c = KarvoV4::builtin_cd_speed_choice(
        KarvoV4::read_option("cd-speed", "instant", instant, sizeof instant, pkg),
        KarvoV4::read_option("cd-speed", "instant_budget", budget, sizeof budget, pkg),
        KarvoV4::read_option("cd-speed", "multiplier", multiplier, sizeof multiplier, pkg));
    psx_mod_set_disc_speed(c.multiplier, c.budget);
}

}  // extern "C"

namespace {

// The constructor runs during static initialisation and just records the two callbacks; options
// are read later, when a callback is called.
struct RegisterSpeedPlugins {
    RegisterSpeedPlugins() {
        (void)psx_mod_register_activation_plugin("psx.fast-loading", builtin_fast_loading_activate);
        (void)psx_mod_register_activation_plugin("psx.cd-speed", builtin_cd_speed_activate);
    }
} psx_register_builtin_speed_plugins;

}  // namespace
