// libFuzzer target for config.yaml: each input becomes the config.yaml of a
// scratch pack whose replacements folder holds one image, so aliases can
// name a real file. Creation must succeed and leave consistent indexes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "render/hdtex/named_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace {

struct ScratchFolder {
    fs::path dir;
    ScratchFolder() {
        char tmpl[] = "/tmp/fuzz_hdtex_config_XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (!made) std::abort();
        dir = made;
        fs::create_directories(dir / "replacements" / "img");
        std::ofstream(dir / "replacements" / "img" / "a.png") << "x";
        std::ofstream(dir / "replacements" / "texupload-C16-0123456789ABCDEF-16x16-0-0-16x16.png") << "x";
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScratchFolder scratch;
    {
        std::ofstream out(scratch.dir / "config.yaml", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    NamedTexturePack* pack = nullptr;
    char error[256];
    if (!named_texture_pack_create(scratch.dir.c_str(), &pack, error, sizeof error)) std::abort();
    if (pack->entries.empty() || pack->stems.size() != pack->entries.size()) std::abort();
    if (pack->hash_cache_entries > 4096 || pack->hash_cache_budget > (64u << 20)) std::abort();
    if (pack->worker.decode_budget > (64u << 20)) std::abort();
    for (const auto& e : pack->entries)
        if (!valid_key(e.key)) std::abort();
    named_texture_pack_destroy(pack);
    return 0;
}
