// The project root that relative game.toml and profile paths resolve against,
// and the default output stem; used by the game.toml and BIOS-profile readers.
#include <filesystem>
#include <system_error>

#include "config/config_loader.h"

namespace KarvoV4 {

namespace {

bool is_sep(char c) {
    return c == '/' || c == '\\';
}

}  // namespace

Path make_absolute_config_path(const Path& path) {
    const std::string s = path.string();
    if (s.size() >= 3 && is_sep(s[0]) && is_sep(s[1]) && !is_sep(s[2])) return path;
    if (path.is_absolute()) return path;
    return std::filesystem::absolute(path);
}

Path find_project_root(const Path& file_path) {
    const Path start = make_absolute_config_path(file_path).parent_path();
    Path dir = start;
    for (int i = 0; i < 8; ++i) {
        for (const char* marker : {".gitignore", ".git", "CMakeLists.txt"}) {
            // exists(p) throws only for failures other than non-existence.
            if (std::filesystem::exists(std::filesystem::symlink_status(dir / marker))) return dir;
        }
        const Path parent = dir.parent_path();
        if (parent == dir || parent.empty()) break;
        dir = parent;
    }
    return start;
}

std::string derive_out_stem(const std::string& file_name) {
    if (file_name.size() > 3) {
        std::string tail = file_name.substr(file_name.size() - 4);
        for (char& c : tail)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (tail == ".bin" || tail == ".exe") return file_name.substr(0, file_name.size() - 4);
    }
    return file_name;
}

}  // namespace KarvoV4
