// Helpers for the configuration tests: files written into a TempDir (with a
// .gitignore so the project root is the TempDir itself), a minimal valid
// game.toml, load-and-catch wrappers and a synthesised PS-X EXE.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/config_loader.h"
#include "support/test_paths.h"

namespace cfgtest {

inline void write_text(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << text;
}

inline toml::value parse_str(const std::string& text) {
    std::istringstream ss(text);
    return toml::parse(ss, "test.toml");
}

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// [game] with all four layout keys and [rovedeiler] with seeds.
inline const char* kBase =
    "[game]\n"
    "name = \"Test\"\n"
    "exe = \"game.exe\"\n"
    "load_address = \"0x80010000\"\n"
    "entry_pc = \"0x80010000\"\n"
    "text_size = \"0x1000\"\n"
    "stack_base = \"0x801FFFF0\"\n"
    "[rovedeiler]\n"
    "seeds = \"seeds.txt\"\n";

class ConfigDir {
public:
    ConfigDir() { write_text(dir.path() / ".gitignore", ""); }
    std::filesystem::path game_toml(const std::string& text) const {
        const auto p = dir.path() / "game.toml";
        write_text(p, text);
        return p;
    }
    std::string prefix() const { return (dir.path() / "game.toml").string() + ": "; }
    // The exception text of a load, "" on success.
    std::string error_of(const std::string& text) const {
        try {
            KarvoV4::load_game_config(game_toml(text));
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    KarvoV4::GameConfig load(const std::string& text) const {
        return KarvoV4::load_game_config(game_toml(text));
    }

    karvo_test::TempDir dir;
};

// A valid PS-X EXE: header words at their file offsets, then text_size bytes.
inline std::vector<uint8_t> make_exe(uint32_t pc, uint32_t dest, uint32_t text_size, uint32_t word38) {
    std::vector<uint8_t> b(2048 + text_size, 0);
    const char magic[] = "PS-X EXE";
    std::copy(magic, magic + 8, b.begin());
    auto put = [&](size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0x10, pc);
    put(0x18, dest);
    put(0x1C, text_size);
    put(0x30, 0x801FFF00u);  // stack-base word, which the reader must not use
    put(0x38, word38);
    return b;
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace cfgtest
