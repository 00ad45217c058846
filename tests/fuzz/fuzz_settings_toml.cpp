// libFuzzer target for settings.toml: each input is read by the settings
// reader; a record it accepts is written back and read again, and the second
// writing must match the first byte for byte (what the writer produces, the
// reader takes back unchanged).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "config/config_loader.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace fs = std::filesystem;
using namespace KarvoV4;

namespace {

const fs::path& folder() {
    static const fuzz::ScratchFolder scratch("fuzz_settings_toml");
    return scratch.dir;
}

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path in = folder() / "settings.toml";
    const fs::path once = folder() / "once.toml";
    const fs::path twice = folder() / "twice.toml";
    {
        std::ofstream out(in, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const UserSettings first = load_user_settings(in);
    if (first.parse_failed) return 0;
    if (!save_user_settings(once, first)) std::abort();
    const UserSettings second = load_user_settings(once);
    if (second.parse_failed) std::abort();  // the writer made a file its reader refuses
    if (!save_user_settings(twice, second)) std::abort();
    if (slurp(once) != slurp(twice)) std::abort();
    return 0;
}
