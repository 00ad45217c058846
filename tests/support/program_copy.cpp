#include "support/program_copy.h"

#include <system_error>

#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace karvo_test {

fs::path copy_program(const fs::path& dir) {
    const fs::path program = dir / "karvo";
    std::error_code ec;
    fs::create_hard_link(binary_dir() / "karvo", program, ec);
    if (ec) fs::copy_file(binary_dir() / "karvo", program);
    fs::create_directories(dir / "bios");
    fs::copy_file(binary_dir() / "bios" / "openbios.bin", dir / "bios" / "openbios.bin");
    return program;
}

fs::path copy_program_folder(const fs::path& dir) {
    const fs::path program = copy_program(dir);
    const auto put_tree = [&](const fs::path& from, const fs::path& to) {
        std::error_code ec;
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::create_hard_links, ec);
        if (ec) fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    };
    put_tree(binary_dir() / "assets", dir / "assets");
    fs::create_directories(dir / "demo");
    for (const char* f : {"demo.cue", "demo.bin"}) put_tree(binary_dir() / "demo" / f, dir / "demo" / f);
    return program;
}

}  // namespace karvo_test
