// Button maps from SDL gamepad inputs to the PlayStation pad, the local
// player's input record, and input.ini beside the executable (reader, default
// text, device-section writer). Start-up calls load_input_config once; the
// pad pipeline, gamepad mapping and menus read the maps.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <SDL2/SDL.h>

struct PsxButtonSource {
    uint32_t kind;   // 1 button, 2 axis positive half, 3 axis negative half
    uint32_t index;  // SDL gamepad button or axis number
    bool operator==(const PsxButtonSource&) const = default;
};
inline constexpr uint32_t kSourceButton = 1, kSourceAxisPos = 2, kSourceAxisNeg = 3;

struct PsxButtonMap {
    uint16_t button;  // pad-word bit, 0 for stick directions
    const char* name;
    std::vector<PsxButtonSource> sources;
    uint16_t dpad_fallback;
};
using PsxButtonMapTable = std::array<PsxButtonMap, 24>;

extern PsxButtonMapTable controller_map;
extern std::unordered_map<std::string, PsxButtonMapTable> controller_maps_by_guid;

struct PlayerInput {
    uint32_t source = 0;  // 0 none, 1 keyboard, 2 gamepad
    char device[40] = {};
    uint32_t mode = 1;  // 1 analog, 2 digital
    int32_t deadzone = 3277;
    SDL_GameController* gamepad = nullptr;
    int32_t instance = -1;
    int32_t preferred_instance = -1;
    uint8_t rumble_small = 0;
    uint8_t rumble_large = 0;
    bool rumble_sent = false;
    bool rumble_warned = false;
    bool wheel = false;
};
extern PlayerInput g_players[1];

std::vector<PsxButtonSource> parse_source_list(std::string_view text);
void apply_sources_to_map(const char* row_name, std::string_view source_text);
void load_input_config(const char* argv0);
// The same with input.ini (and keybinds.ini beside it) in `folder`: the
// title's user-data folder, or the program's folder without a title.
void load_input_config_in(const std::filesystem::path& folder);
// The reader of load_input_config on text already in memory (tests, launcher).
void input_config_apply_text(std::string_view text, const char* origin);
// Step 1 of load_input_config: default sources, no device maps.
void input_config_reset_defaults();
const std::string& input_ini_default_text();

namespace KarvoV4 {
uint32_t launcher_source_from_device(std::string_view text);
}

// Device or player names with line breaks removed, safe for one INI line.
std::string input_ini_clean_name(std::string_view name);
// Replaces (or appends) the [mapping.<guid>] section with the given map and
// a name_custom line, atomically. False with *error on failure.
bool input_ini_write_device_map(const std::filesystem::path& path, std::string_view guid, std::string_view name,
                                const PsxButtonMapTable& map, std::string* error);
// The source name written back for one entry ("a", "lefty-", ...).
std::string input_source_name(const PsxButtonSource& s);
