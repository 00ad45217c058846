/*
 * Resolves start-up's controller text and numbers into the source, pad mode and dead zone of a
 * player's record. The resolvers keep no state of their own; local_player_configure runs them with
 * the source first, because the default pad mode depends on it.
 */
#include "host/local_player.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "host/input/input_config.h"

namespace {

std::string trimmed_lower(std::string_view s) {
    // The casts matter: the cctype functions are undefined for negative char values, which UTF-8
    // device names can contain.
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    std::string out(s.substr(b, e - b));
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

uint32_t local_player_source(std::string_view kind, char* device, uint32_t device_size) {
    const std::string k = trimmed_lower(kind);
    // Cleared before the early returns, so changing to keyboard or none leaves no old name behind.
    if (device && device_size) device[0] = '\0';
    if (k.empty() || k == "none") return 0;
    if (k == "keyboard") return 1;
    if (k != "auto" && k != "gamepad" && k != "controller" && device && device_size) {
        const std::string_view name = trimmed(kind);
        // One byte stays free for the terminator: a 50-character name gives 39 in a 64-byte
        // buffer, 15 in a 16-byte one.
        const size_t n = std::min<size_t>({name.size(), size_t(device_size - 1), 39});
        std::memcpy(device, name.data(), n);
        device[n] = '\0';
    }
    return 2;
}

int32_t local_player_pad_mode(uint32_t source, int32_t configured, bool configured_set) {
    // A set value other than 1 or 2 falls through to the default.
    if (configured_set && (configured == 1 || configured == 2)) return configured;
    return source == 1 ? 2 : 1;
}

int32_t local_player_deadzone(int32_t configured, int32_t player) {
    const int32_t base = configured < 0 ? 3277 : std::clamp(configured, 0, 32767);
    return player < 0 ? base : std::clamp(player, 0, 32767);
}

void local_player_configure(PlayerInput& p, std::string_view kind, int32_t pad_mode, bool pad_mode_set,
                            int32_t deadzone_cfg, int32_t player_deadzone) {
    p.source = local_player_source(kind, p.device, sizeof p.device);
    p.mode = uint32_t(local_player_pad_mode(p.source, pad_mode, pad_mode_set));
    p.deadzone = local_player_deadzone(deadzone_cfg, player_deadzone);
}
