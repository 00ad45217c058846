// Helpers shared by the config_loader implementation files: TOML look-ups
// that keep toml11's own errors, hex lists, path text and error raising.
// Private to config/; the public surface is config_loader.h.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <toml.hpp>

#include "config/config_loader.h"

namespace KarvoV4::detail {

template <typename... Args>
[[noreturn]] void fail(fmt::format_string<Args...> f, Args&&... args) {
    throw std::runtime_error(fmt::format(f, std::forward<Args>(args)...));
}

inline std::string path_text(const Path& p) {
    return p.string();
}

inline std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// contains() on a non-table raises toml11's type error, as the readers want.
inline bool has(const toml::value& t, const char* key) {
    return t.contains(key);
}

inline uint32_t hex(const toml::value& t, const char* key, const std::string& field) {
    return parse_hex(toml::find<std::string>(t, key), field);
}

// Appends an array of hex strings in file order.
inline void hex_list(const toml::value& t, const char* key, const std::string& field,
                     std::vector<uint32_t>& out) {
    for (const toml::value& e : toml::find(t, key).as_array())
        out.push_back(parse_hex(toml::get<std::string>(e), field));
}

// A TOML boolean read leniently: a value of another type counts as missing.
inline bool lenient_bool(const toml::value& t, const char* key, bool fallback) {
    if (!t.contains(key)) return fallback;
    const toml::value& v = toml::find(t, key);
    return v.is_boolean() ? v.as_boolean() : fallback;
}

inline uint32_t phys(uint32_t a) {
    return a & 0x1FFFFFFFu;
}

// Step 14 of the game.toml read ([widescreen] and its sub-tables).
void read_widescreen(const toml::value& root, const std::string& p, GameConfig& c);

}  // namespace KarvoV4::detail
