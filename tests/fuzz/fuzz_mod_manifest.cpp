// libFuzzer target for the mod manifest reader: each input becomes
// manifest.toml in a scratch package folder that also holds two payload files
// (a.bin = "abc", data/b.bin = 4 KiB), so overlay and derived-disc entries
// can name real files. An accepted package is checked for the invariants the
// reader promises to everything downstream.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/mod_packages.h"

namespace fs = std::filesystem;
using namespace KarvoV4;

namespace {

// Removed when the fuzzer exits normally.
struct ScratchFolder {
    fs::path dir;
    ScratchFolder() {
        char tmpl[] = "/tmp/fuzz_mod_manifest_XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (!made) std::abort();
        dir = made;
        fs::create_directories(dir / "data");
        std::ofstream(dir / "a.bin", std::ios::binary) << "abc";
        std::ofstream b(dir / "data" / "b.bin", std::ios::binary);
        for (int i = 0; i < 4096; ++i) b.put(static_cast<char>(i * 7));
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

void check(const ModPackage& p) {
    if (p.format_version < 1 || p.format_version > 9 || !valid_id(p.id) || p.name.empty() || p.targets.empty() ||
        p.features.empty())
        std::abort();
    for (const ModOption& o : p.options)
        if (!find_feature(p, o.feature) || !valid_option_value(o, o.default_value)) std::abort();
    for (const ModPatch& w : p.patches) {
        if (w.expected.empty() || !find_feature(p, w.feature)) std::abort();
        if (!w.replace.empty() && w.replace.size() != w.expected.size()) std::abort();
        for (const ModPatchField& f : w.fields)
            if (f.offset > w.expected.size()) std::abort();
    }
    for (const ModOverlay& o : p.overlays)
        if (o.size == 0 || o.sha256.size() != 64) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path manifest = folder() / "manifest.toml";
    {
        std::ofstream out(manifest, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    ModPackage pkg;
    std::string error;
    if (ModPackageManager::read_manifest(manifest, pkg, &error)) {
        check(pkg);
    } else if (error.rfind(manifest.string() + ": ", 0) != 0) {
        std::abort();  // every refusal names the manifest
    }
    return 0;
}
