// The settings file of the cartridge profiles ("config.ini" of the
// "SUPER NINTENDO" profile): read into the host's settings block before the
// launcher model exists and written back key by key after the window closes.
// The PlayStation host never reaches the file (its system name differs).
#pragma once
#include <cstdint>
#include <string>

#include "vanto_launcher.h"

// Value kinds of the file's rows. Parsers take the text case-insensitively
// and return false, leaving *out alone, for text that does not convert or
// lies outside [lo, hi]; formatters give the text written back.
enum LauncherCartValueKind : int32_t {
    kCartInteger,
    kCartBoolean,
    kCartOutputMethod,  // "SDL" 0, "SDL-Software" 1, "OpenGL" 2
    kCartVsync,         // "1"/"true" 1, "0"/"false" 2, "adaptive" 3
    kCartAspect,        // "4:3" 0, "8:7" 1, "1:1" 2 (and their other names)
    kCartText,
};

bool launcher_cart_parse(LauncherCartValueKind kind, const char* text, int32_t lo, int32_t hi, int32_t* out);
std::string launcher_cart_format(LauncherCartValueKind kind, int32_t value);

// 1 when the game info's system name is "SUPER NINTENDO" (any letter case).
int32_t launcher_settings_supported(const VantoLauncherCGameInfo* info);
// Fills the block from the file; nothing unless the profile keeps the file.
void launcher_settings_load(VantoLauncherCSettings* settings, const VantoLauncherCGameInfo* info);
// Writes the keys whose values differ between the two blocks; nothing unless
// the profile keeps the file.
void launcher_settings_save(const VantoLauncherCSettings* now, const VantoLauncherCSettings* before,
                            const VantoLauncherCGameInfo* info);
// Case-insensitive equality of two strings; 1 when equal.
int32_t launcher_cart_equal(const char* a, const char* b);
