// Projection scale file: the only reader of `[video] fov_scale` in the title's
// configuration file. Every failure gives 1.0 (the console's projection) with
// one message; nothing is thrown to the caller.
#include "runtime/core/projection_scale_config.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "config/toml_file.h"

namespace {

double read_scale(const std::filesystem::path& path) {
    const toml::value doc = KarvoV4::read_toml_file(path, "configuration file");
    const toml::table& top = doc.as_table();
    const auto video = top.find("video");
    if (video == top.end()) return 1.0;
    const toml::table& v = video->second.as_table();
    const auto key = v.find("fov_scale");
    if (key == v.end()) return 1.0;
    double scale;
    if (key->second.is_floating())
        scale = key->second.as_floating();
    else if (key->second.is_integer())
        scale = static_cast<double>(key->second.as_integer());
    else
        throw std::runtime_error("must be a number");
    if (!std::isfinite(scale) || scale <= 0.0 || scale > 8.0)
        throw std::runtime_error("must be > 0 and <= 8");
    return scale;
}

}  // namespace

double psx_projection_scale_load_config(const std::filesystem::path& path) {
    try {
        return read_scale(path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "karvo: [video] fov_scale ignored (%s); using 1.0 (faithful)\n", e.what());
        return 1.0;
    }
}
