// The one road from TOML text to a toml::value: every TOML file the program
// reads (game.toml, settings.toml, BIOS profiles, game options, translation
// tables, mod manifests and the mod state file) goes through here.
//
// Design notes:
// - toml11 recurses once per nesting level and has no limit of its own, so a
//   file of 10,000 nested brackets overflows the stack (no catch helps). The
//   text is pre-scanned for brackets, braces and dotted-key parts first.
// - toml11 reads out of bounds when a literal string holds invalid UTF-8, and
//   TOML requires UTF-8 throughout, so the whole text is checked first.
// - A refusal is one sentence, "<what> is not valid UTF-8"; the file form
//   puts the path in front.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <toml.hpp>

#include "config/toml_guard.h"

namespace KarvoV4 {

// Checks and parses a text already in memory. A refusal throws TomlRefused
// with the reason alone (the caller names the file); `name` is the file name
// in the library's own messages, whose syntax errors pass unchanged.
toml::value parse_toml_text(std::string_view text, const std::string& name, std::string_view what);

// Reads, checks and parses one file. Anything that is not a readable regular
// file throws TomlUnreadable ("cannot read <path>: it is a FIFO, not a regular
// file"); a file over k_toml_size_limit, not UTF-8 or nesting too deeply
// throws TomlRefused "<path>: <what> is ..."; syntax errors are the library's.
toml::value read_toml_file(const std::filesystem::path& path, std::string_view what);

// One sentence for a value of the wrong type, naming the file, the line and
// the key: "<file>:2: the value of 'name' is an integer, not a string" (the
// library's own message names no key and runs over several lines).
std::string toml_type_error_sentence(const toml::type_error& e);

// Runs `read` (a reader of parsed values) and turns its type errors into
// that sentence.
template <typename F>
decltype(auto) with_type_error_sentence(F&& read) {
    try {
        return read();
    } catch (const toml::type_error& e) {
        throw toml::type_error(toml_type_error_sentence(e), e.location());
    }
}

}  // namespace KarvoV4
