// A scratch folder for a fuzz target's files: made under $TMPDIR (or /tmp) at
// first use, removed with everything in it when the target exits. A target
// that stops on a crash skips that; fuzz.sh gives each target a TMPDIR of
// its own and removes it.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

struct ScratchFolder {
    std::filesystem::path dir;
    explicit ScratchFolder(const char* tag) {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + tag + "_XXXXXX";
        const char* made = mkdtemp(tmpl.data());
        if (!made) std::abort();
        dir = made;
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace fuzz
