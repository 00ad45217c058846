// Paths next to the host: resolving configured paths against a base folder,
// the BIOS model token and the BIOS image search in a folder. Start-up and
// the configuration readers call these.
// Stand-in until the host application lands: only what the readers need.
#pragma once
#include <filesystem>
#include <string>

namespace KarvoV4 {

// `path` unchanged when rooted or a network path (two separators, then not
// one); otherwise the absolute form of base / path. Never fails.
std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& path);
// The file name without its extension, upper-cased.
std::string bios_model_token(const std::filesystem::path& path);
// The first regular .bin/.rom file (any case) of `folder`, candidates sorted
// by name, whose model token equals `token`; empty when none.
std::filesystem::path bios_image_search(const std::string& token, const std::filesystem::path& folder);

}  // namespace KarvoV4
