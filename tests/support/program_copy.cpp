#include "support/program_copy.h"

#include <system_error>

#include "launcher/codegen_title_root.h"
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

void copy_demo_disc(const fs::path& dir) {
    fs::create_directories(dir / "demo");
    for (const char* f : {"demo.cue", "demo.bin"}) {
        std::error_code ec;
        fs::create_hard_link(binary_dir() / "demo" / f, dir / "demo" / f, ec);
        if (ec) fs::copy_file(binary_dir() / "demo" / f, dir / "demo" / f);
    }
}

fs::path title_user_folder(const fs::path& titles, const fs::path& disc) {
    codegen::TitleFacts f;
    std::string why;
    if (!codegen::read_title_facts(disc.string().c_str(), &f, &why)) return {};
    return titles / codegen::title_key(f) / "user";
}

}  // namespace karvo_test
