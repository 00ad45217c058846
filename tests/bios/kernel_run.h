// Runs guest programs from their discs under the built-in BIOS, headless:
// interpreted in karvo, natively in their title variants (karvo_title_<name>),
// and collects what they print. Shared by the kernel's program tests.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/test_paths.h"

namespace kernel_run {

namespace fs = std::filesystem;

#ifdef KARVO_TITLE_PROGRAMS
inline constexpr bool kTitlePrograms = true;
#else
inline constexpr bool kTitlePrograms = false;
#endif

struct GuestRun {
    platform::ExitStatus status;
    bool stopped = false;  // ended by us after `stop_at`, still running
    std::vector<std::string> out, err;

    bool exited_ok() const { return status.exited && status.exit_code == 0; }
    std::string err_text() const {
        std::string all;
        for (const std::string& l : err) all += l + "\n";
        return all;
    }
    std::string log() const {
        std::string all;
        for (const std::string& l : out) all += l + "\n";
        return all + err_text();
    }
    // Every TTY line, without its "tty: " prefix.
    std::vector<std::string> tty() const {
        std::vector<std::string> lines;
        for (const std::string& l : err)
            if (l.rfind("tty: ", 0) == 0) lines.push_back(l.substr(5));
        return lines;
    }
    // Every TTY line as printed, prefix kept.
    std::vector<std::string> all_tty() const {
        std::vector<std::string> lines;
        for (const std::string& l : err)
            if (l.rfind("tty: ", 0) == 0) lines.push_back(l);
        return lines;
    }
    // The program's own TTY lines: after the shell's boot line, up to the
    // shell's line that the program returned. `returned` tells whether both
    // lines were seen.
    std::vector<std::string> program_tty(bool* returned = nullptr) const {
        std::vector<std::string> lines;
        bool in = false;
        if (returned) *returned = false;
        for (const std::string& t : tty()) {
            if (t.rfind("karvo shell: boot ", 0) == 0) {
                in = true;
                continue;
            }
            if (t == "karvo shell: the boot program returned") {
                if (returned) *returned = in;
                break;
            }
            if (in) lines.push_back(t);
        }
        return lines;
    }
    // The first standard-output line that starts with `prefix`, or "".
    std::string line(const std::string& prefix) const {
        for (const std::string& l : out)
            if (l.rfind(prefix, 0) == 0) return l;
        return "";
    }
    // Value of "key=" on the first standard-output line that starts with
    // `prefix`; -1 when there is none.
    long long counter(const std::string& prefix, const std::string& key) const {
        const std::string l = line(prefix);
        const size_t at = l.find(" " + key + "=");
        if (at == std::string::npos) return -1;
        return std::stoll(l.substr(at + key.size() + 2));
    }
};

inline platform::SpawnOptions options(const fs::path& exe, const std::vector<std::string>& args, const fs::path& dir,
                                      const std::vector<std::string>& env = {}) {
    platform::SpawnOptions o;
    o.argv = {exe.string(), "--headless", "--no-launcher"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.working_dir = dir;
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    // Switches that would change what runs where are left out.
    o.extra_env = {"PSX_HEADLESS",        "PSX_NO_LAUNCHER",         "PSX_EXIT_HALT",     "PSX_HOLD_PADS",
                   "PSX_BIOS_HLE",        "PSX_BIOS_HLE_KEEP_INTRO", "PSX_FORCE_INTERP",  "PSX_KERNEL_BLESS",
                   "PSX_SHELLWIN_INTERP", "PSX_PRECISE_SLICE",       "APPIMAGE",          "SDL_VIDEODRIVER=dummy",
                   "SDL_AUDIODRIVER=dummy"};
    o.extra_env.insert(o.extra_env.end(), env.begin(), env.end());
    return o;
}

// Runs `program` on the guest disc `disc` until it ends (120 s bound);
// `args` come before the disc. With `stop_at`, runs until a TTY line starts
// with it and the program then stays quiet and running for a moment.
inline GuestRun run_disc(const std::string& program, const std::string& disc, const std::vector<std::string>& env = {},
                    std::vector<std::string> args = {}, const std::string& stop_at = {}) {
    GuestRun r;
    const fs::path cue = karvo_test::guest_dir() / (disc + ".cue");
    EXPECT_TRUE(fs::exists(cue)) << cue;
    karvo_test::TempDir dir;
    args.push_back("--disc");
    args.push_back(cue.string());
    platform::Process p;
    std::string error;
    if (!p.start(options(karvo_test::binary_dir() / program, args, dir.path(), env), &error)) {
        ADD_FAILURE() << error;
        return r;
    }
    if (stop_at.empty()) {
        r.status = p.wait(120000, [&](platform::OutputStream s, std::string_view line) {
            (s == platform::OutputStream::Stdout ? r.out : r.err).emplace_back(line);
        });
        return r;
    }
    std::string l;
    platform::OutputStream s;
    bool seen = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto got = p.read_line(l, &s, seen ? 100 : 1000);
        if (got == platform::Process::ReadResult::End) break;
        if (got != platform::Process::ReadResult::Line) {
            if (seen) {
                r.stopped = true;
                break;
            }
            continue;
        }
        (s == platform::OutputStream::Stdout ? r.out : r.err).push_back(l);
        if (!seen && s == platform::OutputStream::Stderr && l.rfind("tty: " + stop_at, 0) == 0) {
            seen = true;
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
        }
    }
    if (seen && std::chrono::steady_clock::now() >= deadline) r.stopped = true;
    p.kill_group(SIGKILL);
    r.status = p.wait(10000);
    return r;
}

// Writes `dir`/game.toml: a title configuration naming the program's
// executable, with `extra` appended.
inline fs::path title_config(const karvo_test::TempDir& dir, const std::string& name, const std::string& extra = {}) {
    const fs::path toml = dir / "game.toml";
    std::ofstream(toml) << "[game]\nname = \"" << name << "\"\nexe = \""
                        << (karvo_test::guest_dir() / (name + ".exe")).string()
                        << "\"\n\n[rovedeiler]\nseeds = \"seeds.txt\"\n"
                        << extra;
    return toml;
}

// karvo, then the title variant armed with a title configuration; both must
// end the same way (exit code 0, or still running after `stop_at`) and print
// the same TTY text. Returns the program's lines.
inline std::vector<std::string> run_both_ways(const std::string& name, const std::vector<std::string>& env = {},
                                              const std::string& stop_at = {}) {
    const GuestRun plain = run_disc("karvo", name, env, {}, stop_at);
    EXPECT_TRUE(stop_at.empty() ? plain.exited_ok() : plain.stopped) << plain.status.describe() << "\n"
                                                                     << plain.err_text();
    karvo_test::TempDir cfg;
    const GuestRun title = run_disc("karvo_title_" + name, name, env, {"--game", title_config(cfg, name).string()}, stop_at);
    EXPECT_TRUE(stop_at.empty() ? title.exited_ok() : title.stopped) << title.status.describe() << "\n"
                                                                     << title.err_text();
    EXPECT_EQ(title.tty(), plain.tty()) << "the title variant printed other TTY lines";
    bool returned = false;
    std::vector<std::string> lines = plain.program_tty(&returned);
    if (stop_at.empty() && !returned) ADD_FAILURE() << "no boot or return line:\n" << plain.err_text();
    return lines;
}

}  // namespace kernel_run
