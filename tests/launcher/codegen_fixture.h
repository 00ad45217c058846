// Shared pieces of the code-generation setup tests: a fixture that isolates
// the host from this machine's environment (every variable the host reads is
// removed from its view, HOME points into a scratch folder), and builders for
// project folders and fake toolchain packs whose tools are wrapper scripts
// around the system's cmake, clang and ld.lld.
#pragma once
#include "launcher/codegen_record.h"
#include "platform/process.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace codegen_test {

namespace fs = std::filesystem;

inline const char* const kHostVars[] = {
    "KARVO_PROJECT_ROOT",
    "VELMORA_VANTO_PROJECT_ROOT",
    "DRAVIK_TOOLCHAIN_DIR",
    "KARVO_TOOLCHAIN_DIR",
    "TOOLCHAIN_DIR",
    "DRAVIK_TOOLCHAIN_CACHE",
    "DRAVIK_DATA_HOME",
    "LOCALAPPDATA",
    "XDG_DATA_HOME",
    "HOME",
    "DRAVIK_TOOLCHAIN_MIN_VERSION",
    "DRAVIK_TOOLCHAIN_SKIP_UPDATE",
    "DRAVIK_PYTHON",
    "PYTHON",
    "CMAKE",
    "CMAKE_PREFIX_PATH",
    "ZLIB_ROOT",
};

inline void write_file(const fs::path& p, const std::string& text, bool executable = false) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    if (executable) ::chmod(p.c_str(), 0755);
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A report from tests/launcher/fixtures with every "@ROOT@" replaced by root.
inline std::string golden_report(const char* name, const fs::path& root) {
    std::string text = read_file(karvo_test::source_dir() / "tests/launcher/fixtures" / name);
    const std::string key = "@ROOT@";
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), root.string());
    return text;
}

// The system's tool, for wrapper scripts; empty when it is not installed.
inline std::string system_tool(const char* name) {
    fs::path out;
    std::string err;
    return platform::find_program(name, out, &err) ? out.string() : std::string();
}

struct PackOptions {
    const char* version = "1.0.14";  // null: no version file
    bool linker = true;
    bool python = false;
    bool runnable = true;  // wrapper scripts around the system tools; false: empty files
};

// A pack root at `root`: bin/cmake, bin/clang, bin/ld.lld, the version file.
inline void make_pack(const fs::path& root, const PackOptions& o = {}) {
    auto tool = [&](const char* name, const char* real) {
        std::string body = o.runnable ? "#!/bin/sh\nexec " + system_tool(real) + " \"$@\"\n" : std::string();
        write_file(root / "bin" / name, body, true);
    };
    tool("cmake", "cmake");
    tool("clang", "clang");
    if (o.linker) tool("ld.lld", "ld.lld");
    if (o.version)
        write_file(root / "dravik-toolchain.json", std::string("{\"version\": \"") + o.version + "\"}\n");
    if (o.python)
        write_file(root / "python/bin/python3", "#!/bin/sh\nexec " + system_tool("python3") + " \"$@\"\n",
                   true);
}

// A project root: game.toml and the generator script.
inline void make_project(const fs::path& root, const std::string& game_toml = "[game]\n") {
    write_file(root / "game.toml", game_toml);
    write_file(root / "karvo/karvo_cli.py", "print('generator')\n");
}

// Generated sources: the title's sentinel and, optionally, a BIOS backend.
inline void make_sources(const fs::path& root, bool sentinel, bool backend) {
    if (sentinel) write_file(root / "generated/QXRW_318.07_dispatch.c", "/* dispatch */\n");
    if (backend) {
        write_file(root / "karvo/generated/OpenBIOS_full.c", "/* full */\n");
        write_file(root / "karvo/generated/OpenBIOS_dispatch.c",
                   "int x;\nvoid* OpenBIOS_psx_bios_backend;\n");
    }
}

class CodegenTest : public ::testing::Test {
protected:
    void SetUp() override {
        codegen::codegen_state_reset();
        for (const char* v : kHostVars) codegen::codegen_env_set(v, nullptr);
        fs::create_directories(tmp_ / "home");
        codegen::codegen_env_set("HOME", (tmp_ / "home").c_str());
        // This machine's own cmake and compilers would make every pack test
        // pass without a pack; the system-toolchain tests switch it back on.
        codegen::codegen_env_set("KARVO_SYSTEM_TOOLCHAIN", "0");
    }
    void TearDown() override { codegen::codegen_state_reset(); }

    void set_env(const char* name, const fs::path& value) { codegen::codegen_env_set(name, value.c_str()); }
    void set_root(const fs::path& root) {
        codegen::copy_text(codegen::g_project_root, codegen::kCapRoot, root.c_str());
    }
    // The preferred cache base used by the tests that install.
    fs::path cache() const { return tmp_ / "cache/dravik"; }

    karvo_test::TempDir tmp_;
};

}  // namespace codegen_test
