// The guards every TOML text passes before the parser sees it (the parsing
// road itself is config/toml_file.h). Free of the TOML library, so headers
// that only need the checks stay light.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace KarvoV4 {

constexpr uint64_t k_toml_size_limit = 16u << 20;  // bytes
constexpr int k_toml_nesting_limit = 64;           // open brackets/braces, or dotted-key parts

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text);
// True when no point of the text nests deeper than k_toml_nesting_limit.
bool nesting_within_limit(std::string_view text);

// A text the guards keep from the parser.
class TomlRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that could not be read at all (missing, not a regular file, no
// permission): one sentence naming the file and the system's reason. Not a
// fault of the text, so a caller never sets such a file aside as broken.
class TomlUnreadable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Why `text` may not reach the parser ("<what> is not valid UTF-8",
// "<what> nests too deeply"), or empty when it may.
std::string toml_text_refusal(std::string_view text, std::string_view what);

}  // namespace KarvoV4
