// libFuzzer target for the title's TOML readers: each input becomes game.toml
// in a scratch project root and goes through the game.toml reader, the BIOS
// profile reader, the game options reader and the projection scale file.
// Every refusal must be an exception (the scale file: 1.0); a refusal by the
// TOML guards must name the file.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config_loader.h"
#include "config/game_options.h"
#include "config/toml_file.h"
#include "runtime/core/projection_scale_config.h"

namespace fs = std::filesystem;

// The host's path rule and BIOS image search, reduced to what the readers need.
namespace KarvoV4 {
fs::path host_resolve(const fs::path& base, const fs::path& path) {
    return path.is_absolute() ? path : base / path;
}
std::string bios_model_token(const fs::path& path) { return path.stem().string(); }
fs::path bios_image_search(const std::string&, const fs::path&) { return {}; }
}  // namespace KarvoV4

namespace {

struct ScratchFolder {
    fs::path dir;
    ScratchFolder() {
        char tmpl[] = "/tmp/fuzz_game_toml_XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (!made) std::abort();
        dir = made;
        std::ofstream(dir / ".gitignore") << "";
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const fs::path& folder() {
    static const ScratchFolder scratch;
    return scratch.dir;
}

template <typename F>
void refused_cleanly(const fs::path& p, F&& read) {
    try {
        read();
    } catch (const KarvoV4::TomlRefused& e) {
        if (std::string(e.what()).rfind(p.string() + ": ", 0) != 0) std::abort();
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path p = folder() / "game.toml";
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    refused_cleanly(p, [&] { KarvoV4::load_game_config(p); });
    refused_cleanly(p, [&] { KarvoV4::load_bios_config(p); });
    refused_cleanly(p, [&] { KarvoV4::load_game_options(p); });
    // The scale file reports each failure on stderr; only a file that parses
    // goes to it, so the log is not filled with parse errors already seen.
    bool parses = true;
    try {
        KarvoV4::read_toml_file(p, "game config");
    } catch (const std::exception&) {
        parses = false;
    }
    if (parses) {
        const double scale = psx_projection_scale_load_config(p);
        if (!(scale > 0.0 && scale <= 8.0)) std::abort();
    }
    return 0;
}
