// A scratch folder for a fuzz target's files: made under /tmp at first use,
// removed with everything in it when the target exits.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

struct ScratchFolder {
    std::filesystem::path dir;
    explicit ScratchFolder(const char* tag) {
        std::string tmpl = std::string("/tmp/") + tag + "_XXXXXX";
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
