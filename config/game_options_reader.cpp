// game_options.toml into GameOption records, and the name of the per-game
// ".options" file. Start-up reads the list once and arms the persistent
// table (game_options.h) from it.
#include <system_error>

#include "config/config_loader_internal.h"
#include "config/toml_file.h"

namespace KarvoV4 {
namespace {
void read_options(const toml::value& root, std::vector<GameOption>& out);
}  // namespace

// An empty path, a file that is not there or one without an "option" key gives an empty list; a
// file that is there but cannot be read or parsed throws.
std::vector<GameOption> load_game_options(const Path& path) {
    std::vector<GameOption> out;
    if (path.empty()) return out;
    std::error_code ec;
    // This form of status reports through ec instead of throwing, and a set ec counts as no file.
    if (!std::filesystem::exists(std::filesystem::status(path, ec)) || ec) return out;
    const toml::value root = read_toml_file(path, "game options file");
    if (!root.contains("option")) return out;
    with_type_error_sentence([&] { read_options(root, out); });
    return out;
}

namespace {
void read_options(const toml::value& root, std::vector<GameOption>& out) {
    for (const toml::value& e : toml::find(root, "option").as_array()) {
        GameOption o;
        // The name is read first because the messages for the later keys quote it.
        o.name = toml::find<std::string>(e, "name");
        o.addr = parse_hex(toml::find<std::string>(e, "addr"),
                           fmt::format("game_options [[option]] '{}' addr", o.name));
        const toml::integer size = toml::find<toml::integer>(e, "size");
        if (size != 1 && size != 2)
            detail::fail("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, size);
        o.size = static_cast<uint32_t>(size);
        if (e.contains("init_store_pc"))
            o.init_store_pc = parse_hex(toml::find<std::string>(e, "init_store_pc"),
                                        fmt::format("game_options '{}' init_store_pc", o.name));
        // A min is read only beside a max. With max = 3 alone the range is 0 to 3, while max = -1
        // alone is refused because the lower bound defaults to 0.
        if (e.contains("max")) {
            o.max = toml::find<toml::integer>(e, "max");
            o.min = e.contains("min") ? toml::find<toml::integer>(e, "min") : 0;
            if (o.max < o.min) detail::fail("game_options '{}' max ({}) < min ({})", o.name, o.max, o.min);
            o.has_range = true;
        }
        out.push_back(std::move(o));
    }
}
}  // namespace

bool load_game_options(const Path& path, std::vector<GameOption>& out, std::string* error) {
    try {
        // The assignment happens after the load has returned, so a failure leaves the caller's
        // list as it was.
        out = load_game_options(path);
        return true;
    } catch (const std::exception& e) {
        // Text already in *error is kept, so an earlier message is not overwritten.
        if (error && error->empty()) *error = e.what();
        return false;
    }
}

std::string game_options_file_name(const std::string& game_id) {
    // Only plain name characters reach the file system, so an id can never
    // name another folder or a hidden path component.
    std::string name;
    // Other characters are dropped, not replaced: "AB 12/3" becomes "AB123.options", so different
    // ids can share one file name.
    for (char c : game_id)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
            c == '_' || c == '-')
            name += c;
    if (name.empty() || name == "." || name == "..") name = "game";
    return name + ".options";
}

}  // namespace KarvoV4
