// Small pure parsers shared by every configuration reader: hex text, the
// internal-resolution presets, pad modes, aspect ratios and TOML numbers.
// Integer conversions follow the 32-bit unsigned long of the files' origin
// platform explicitly, so results do not change with the host's long width.
#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>

#include "config/config_loader.h"

// Named choices that psx_ir_parse tries before reading its text as a plain number. Keys must stay
// lower case, because only the user's text is lowered before comparison. The last column is the
// value returned: a line count for most rows, 1 for native and -1 for display.
const PsxIrPreset k_psx_ir_presets[kPsxIrPresetCount] = {
    {"native", "Native", 1},  {"720p", "720p", 720},
    {"1080p", "1080p", 1080}, {"1440p", "1440p", 1440},
    {"4k", "4K", 2160},       {"5k", "5K", 2880},
    {"8k", "8K", 4320},       {"display", "Match display", -1},
};

// Accepts a preset key in any letter case or a decimal line count from 2 to 8640. On failure
// out_lines is untouched, and it may be null when only validity matters.
bool psx_ir_parse(const char* text, int32_t* out_lines) {
    if (text == nullptr || text[0] == '\0') return false;
    for (const PsxIrPreset& p : k_psx_ir_presets) {
        const char* a = text;
        const char* b = p.key;
        while (*a && *b) {
            char c = *a;
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != *b) break;
            ++a;
            ++b;
        }
        // Both strings must end together, so a mere prefix is no match. "4" stops before the k of
        // "4k" and goes on to the number parser, which reads it as 4 lines.
        if (*a == '\0' && *b == '\0') {
            if (out_lines) *out_lines = p.lines;
            return true;
        }
    }
    int32_t value = 0;
    for (const char* s = text; *s; ++s) {
        if (*s < '0' || *s > '9') return false;
        value = value * 10 + (*s - '0');
        // Checking after every digit keeps value small enough that the next multiplication can't
        // overflow, however long the text is.
        if (value > 8640) return false;
    }
    // Rejects 0 and 1, so the native preset can be chosen only by name.
    if (value < 2) return false;
    if (out_lines) *out_lines = value;
    return true;
}

namespace KarvoV4 {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Returns -1 for anything that isn't a hex digit; parse_hex uses that to find the end of the
// number.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// std::stoi-like decimal conversion of a whole part: leading blanks and a sign
// allowed, every remaining character must be a digit, value must fit int32.
bool whole_int(const std::string& s, int64_t* out) {
    size_t i = 0;
    while (i < s.size() && is_space(s[i])) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    // Catches empty text, blanks only and a lone sign.
    if (i >= s.size()) return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
        // One more than INT32_MAX is let through here so that -2147483648 can be read; the check
        // after the sign is applied rejects the positive 2147483648.
        if (v > 0x80000000LL) return false;
    }
    v = neg ? -v : v;
    if (v > INT32_MAX || v < INT32_MIN) return false;
    *out = v;
    return true;
}

}  // namespace

uint32_t parse_hex(const std::string& text, const std::string& field) {
    // strtoul(base 16) with a 32-bit unsigned long: blanks, sign, optional 0x,
    // digits up to the first non-digit; overflow of 32 bits is out of range.
    size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    // The prefix is skipped only if a hex digit follows. A bare "0x" is read as the digit 0 and
    // stops at the x, giving 0.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        i + 2 < text.size() && hex_digit(text[i + 2]) >= 0)
        i += 2;
    uint64_t value = 0;
    bool any = false;
    bool overflow = false;
    for (; i < text.size() && hex_digit(text[i]) >= 0; ++i) {
        any = true;
        value = (value << 4) | static_cast<uint64_t>(hex_digit(text[i]));
        // Saturating keeps value from outgrowing 64 bits on long input, while the flag remembers
        // the overflow.
        if (value > 0xFFFFFFFFull) {
            overflow = true;
            value = 0xFFFFFFFFull;
        }
    }
    if (!any || overflow)
        throw std::runtime_error(
            fmt::format("config field '{}': expected hex string, got '{}' ({})", field, text, "stoul"));
    uint32_t v = static_cast<uint32_t>(value);
    // A minus sign wraps modulo 2^32, as strtoul does, so "-1" gives 0xFFFFFFFF.
    return neg ? static_cast<uint32_t>(0u - v) : v;
}

// Case is ignored and unknown text gives fallback, but "hybrid" throws instead of falling back
// quietly.
int pad_mode_from_string(const std::string& text, int fallback) {
    const std::string s = ascii_lower(text);
    if (s == "analog") return 1;
    if (s == "digital") return 2;
    if (s == "hybrid")
        throw std::runtime_error(
            "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, "
            "not a game.toml value. Use \"analog\" or \"digital\" here.");
    return fallback;
}

// Differs from pad_mode_from_string in reading "hybrid" as analog (1) without an error.
int pad_mode_from_settings_string(const std::string& text, int fallback) {
    const std::string s = ascii_lower(text);
    if (s == "analog" || s == "hybrid") return 1;
    if (s == "digital") return 2;
    return fallback;
}

// Any mode other than 2 is written as "analog".
const char* pad_mode_to_string(int mode) {
    return mode == 2 ? "digital" : "analog";
}

// Both sides must be whole numbers from 1 to 99. A second colon fails in whole_int, and the
// outputs are written only on success.
bool parse_aspect_ratio(const std::string& text, int32_t* out_width, int32_t* out_height) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    int64_t w = 0, h = 0;
    if (!whole_int(text.substr(0, colon), &w) || !whole_int(text.substr(colon + 1), &h)) return false;
    if (w < 1 || w > 99 || h < 1 || h > 99) return false;
    // Cross-multiplied to avoid fractions: the ratio must lie between 4:3 and 32:9, both included.
    // 16:9 passes (48 >= 36, 144 <= 288), while 5:4 fails because 15 < 16.
    if (w * 3 < h * 4 || w * 9 > h * 32) return false;
    if (out_width) *out_width = static_cast<int32_t>(w);
    if (out_height) *out_height = static_cast<int32_t>(h);
    return true;
}

// Lets a file write 2 as well as 2.0 for a floating-point setting; as_floating throws for other
// types.
double toml_number(const toml::value& table, const std::string& key) {
    const toml::value& v = toml::find(table, key);
    if (v.is_integer()) return static_cast<double>(v.as_integer());
    return v.as_floating();
}

}  // namespace KarvoV4
