// What overlay and BIOS-module tests share: running the real program with
// its output split into lines, and forcing an image's CRC-32.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "runtime/core/crc32.h"

namespace karvo_test {

struct ProgramRun {
    platform::ExitStatus status;
    std::vector<std::string> out, tty;  // stdout lines; "tty: " lines of stderr
    std::string all;
};

// Runs the program with the given arguments in cwd, without a window or
// sound; `env` is added to the environment block (a bare name unsets it).
inline ProgramRun run_program(const std::filesystem::path& karvo, const std::filesystem::path& cwd,
                              const std::vector<std::string>& args, const std::vector<std::string>& env) {
    platform::SpawnOptions o;
    o.argv = {karvo.string()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.working_dir = cwd;
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    o.extra_env = {"PSX_HEADLESS", "PSX_NO_LAUNCHER",       "PSX_EXIT_HALT",
                   "APPIMAGE",     "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    o.extra_env.insert(o.extra_env.end(), env.begin(), env.end());
    ProgramRun r;
    platform::Process p;
    std::string error;
    if (!p.start(o, &error)) {
        r.all = error;
        return r;
    }
    r.status = p.wait(600000, [&](platform::OutputStream s, std::string_view line) {
        r.all.append(line).push_back('\n');
        if (s == platform::OutputStream::Stdout)
            r.out.emplace_back(line);
        else if (line.substr(0, 5) == "tty: ")
            r.tty.emplace_back(line);
    });
    return r;
}

inline bool has_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// The four bytes that, appended to data, give the CRC-32 target.
inline std::vector<uint8_t> crc_suffix(const uint8_t* data, size_t size, uint32_t target) {
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    int index_of_top[256];
    for (int i = 0; i < 256; ++i) index_of_top[table[i] >> 24] = i;
    uint32_t idx[4];
    uint32_t r = target ^ 0xFFFFFFFFu;
    for (int k = 3; k >= 0; --k) {
        idx[k] = static_cast<uint32_t>(index_of_top[r >> 24]);
        r = (r ^ table[idx[k]]) << 8;
    }
    uint32_t reg = crc32_compute(data, size) ^ 0xFFFFFFFFu;
    std::vector<uint8_t> out;
    for (int k = 0; k < 4; ++k) {
        out.push_back(static_cast<uint8_t>((reg ^ idx[k]) & 0xFF));
        reg = (reg >> 8) ^ table[idx[k]];
    }
    return out;
}

}  // namespace karvo_test
