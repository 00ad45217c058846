// Stand-in until the host application lands: path resolution and the BIOS
// image search used by the configuration readers.
#include "host/host_paths.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

namespace KarvoV4 {

namespace {

// Makes configured paths absolute and picks a BIOS image out of a folder by its upper-cased file
// stem. bios_image_search compares its token with what bios_model_token gives for each candidate,
// so a token with lower-case letters matches nothing. Filesystem queries report through error
// codes, and no state is kept between calls.
bool is_sep(char c) {
    return c == '/' || c == '\\';
}

// "//host/dir" and "\\host\dir" qualify; "///dir" and a bare "//" do not.
bool is_network_path(const std::string& s) {
    return s.size() >= 3 && is_sep(s[0]) && is_sep(s[1]) && !is_sep(s[2]);
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& path) {
    const std::string text = path.string();
    // The network test comes first because a backslash form is not absolute to std::filesystem on
    // POSIX and would otherwise be joined to base.
    if (is_network_path(text) || path.is_absolute()) return path;
    std::error_code ec;
    std::filesystem::path joined = base / path;
    std::filesystem::path abs = std::filesystem::absolute(joined, ec);
    return ec ? joined : abs;
}

std::string bios_model_token(const std::filesystem::path& path) {
    return upper(path.stem().string());
}

std::filesystem::path bios_image_search(const std::string& token, const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return {};
    std::vector<std::filesystem::path> candidates;
    // An iteration error ends the loop, and the candidates found so far are still searched.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (!it->is_regular_file(fec)) continue;
        const std::string ext = upper(it->path().extension().string());
        if (ext != ".BIN" && ext != ".ROM") continue;
        candidates.push_back(it->path());
    }
    // Directory order is arbitrary here; sorting keeps the choice repeatable.
    std::sort(candidates.begin(), candidates.end(),
              [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
    // Stems can repeat: with "x1.bin" and "x1.rom" both give X1, and "x1.bin" wins because it
    // sorts first.
    for (const auto& c : candidates)
        if (bios_model_token(c) == token) return c;
    return {};
}

}  // namespace KarvoV4
