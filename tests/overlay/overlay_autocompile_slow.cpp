// Native overlays for real: the program of the ovl_e2e title (its own code
// native, as a shipped title's is), copied to a folder of its own with the
// overlay toolchain beside it, boots the disc whose game loads an overlay
// file into RAM and calls it every frame. With the overlay cache on, the
// interpreted overlay is captured, compiled by the toolchain's generator and
// gcc, published to the running program and run natively while the game
// plays, printing the same TTY as a run without autocompile; the next boot
// runs it natively from the cache from the start, compiling nothing. The
// runs are paced (not headless) so that the game outlasts the compile.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "overlay_program_run.h"
#include "platform/process.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using karvo_test::has_prefix;
using karvo_test::ProgramRun;

ProgramRun run_program(const fs::path& karvo, const fs::path& cwd, const fs::path& cue,
                       std::vector<std::string> env) {
    env.insert(env.begin(), {"PSX_OVERLAY_CAPTURES", "PSX_OVERLAY_CAPTURE_ROOT", "PSX_OVERLAY_AUTOCOMPILE_CMD",
                             "PSX_OVERLAY_AUTOCOMPILE_CWD", "PSX_OVERLAY_AUTOCOMPILE_OFF",
                             "PSX_RUNTIME_PERF_DIAG_MS=250", "PSX_RUNTIME_PERF_DIAG=1", "PSX_BENCH_WINDOW"});
    return karvo_test::run_program(karvo, cwd, {"--no-launcher", "--disc", cue.string()}, env);
}

constexpr const char* kGame = "OVLE2E";
constexpr int kFrames = 1500;  // ovl_e2e.c
constexpr int kCompileRetries = 2;  // further boots when a compile loses the race

// The number after `key` in a line, or -1.
long long number_after(const std::string& line, const std::string& key) {
    const size_t at = line.find(key);
    if (at == std::string::npos) return -1;
    return std::stoll(line.substr(at + key.size()));
}

// Native overlay dispatches of each periodic statistics line, in order.
std::vector<long long> native_per_line(const std::vector<std::string>& out) {
    std::vector<long long> v;
    for (const auto& l : out)
        if (l.rfind("karvo: runtime cadence: ", 0) == 0) v.push_back(number_after(l, "overlay native=+"));
    return v;
}

// Whether a capture in the store's history holds `text` (the store itself
// ends with the run's last capture, empty once everything runs natively).
bool history_holds(const fs::path& store, const std::string& text) {
    std::error_code ec;
    const fs::path history = store.string() + ".d";
    if (!fs::is_directory(history, ec)) return false;
    for (const auto& e : fs::directory_iterator(history)) {
        std::ifstream in(e.path(), std::ios::binary);
        const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (all.find(text) != std::string::npos) return true;
    }
    return false;
}

// Shard libraries in the cache with their modification times.
std::map<fs::path, fs::file_time_type> cached_libraries(const fs::path& cache) {
    std::map<fs::path, fs::file_time_type> m;
    std::error_code ec;
    if (!fs::exists(cache, ec)) return m;
    for (const auto& e : fs::recursive_directory_iterator(cache))
        if (e.is_regular_file() && e.path().extension() == ".so") m[e.path()] = e.last_write_time();
    return m;
}

// The title program in `d` as a user's folder holds it: the program, the
// built-in BIOS, the overlay toolchain and a game.toml with the cache on.
// Returns the program's path there.
fs::path lay_out_program(const fs::path& d, const fs::path& program, const fs::path& cue) {
    const fs::path bin = karvo_test::binary_dir();
    std::error_code ec;
    fs::create_hard_link(program, d / "karvo", ec);
    if (ec) fs::copy_file(program, d / "karvo");
    fs::create_directories(d / "bios");
    fs::copy_file(bin / "bios" / "openbios.bin", d / "bios" / "openbios.bin");
    fs::copy(bin / "overlay_toolchain", d / "overlay_toolchain",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    std::ofstream(d / "game.toml") << "[game]\nname = \"Overlay\"\nid = \"" << kGame << "\"\nexe = \""
                                   << (karvo_test::guest_dir() / "ovl_e2e.exe").string() << "\"\ndiscs = [\""
                                   << cue.string() << "\"]\n[rovedeiler]\nseeds = \"seeds.txt\"\n"
                                   << "[runtime]\noverlay_cache = true\n";
    return d / "karvo";
}

TEST(OverlayAutocompileProgram,
     a_loaded_overlay_is_compiled_while_it_plays_and_native_from_the_cache_next_boot) {
#ifndef KARVO_OVL_E2E_PROGRAM
    GTEST_SKIP() << "this build has no title program of the ovl_e2e game";
#else
    const fs::path bin = karvo_test::binary_dir(), program = KARVO_OVL_E2E_PROGRAM;
    const fs::path cue = karvo_test::guest_dir() / "ovl_e2e.cue";
    if (!fs::exists(program) || !fs::exists(cue) ||
        !fs::exists(bin / "overlay_toolchain" / "compile_overlays.py"))
        GTEST_SKIP() << "needs the ovl_e2e title program and disc and the overlay toolchain";

    // The reference runs in a folder of its own, with an empty cache.
    karvo_test::TempDir plain_dir, dir;
    const fs::path karvo = lay_out_program(dir.path(), program, cue);
    const fs::path cache = dir / "cache" / kGame, store = dir / "overlay_captures.json";

    // The same game interpreted throughout.
    const ProgramRun plain = run_program(lay_out_program(plain_dir.path(), program, cue), plain_dir.path(),
                                         cue, {"PSX_OVERLAY_AUTOCOMPILE_OFF=1"});
    ASSERT_TRUE(plain.status.exited && plain.status.exit_code == 0) << plain.status.describe() << "\n"
                                                                    << plain.all;
    ASSERT_TRUE(has_prefix(plain.out, "karvo: overlay autocompile disabled by environment")) << plain.all;
    ASSERT_TRUE(has_prefix(plain.tty, "tty: ovl: loaded ")) << plain.all;
    ASSERT_TRUE(has_prefix(plain.tty, "tty: ovl: frame " + std::to_string(kFrames - 1) + " sum "))
        << plain.all;
    for (long long n : native_per_line(plain.out)) EXPECT_EQ(n, 0) << plain.all;
    ASSERT_TRUE(cached_libraries(plain_dir / "cache").empty()) << plain.all;

    // Captured, compiled and published while it plays, then native. The
    // compile races a paced game of about 25 s; on a machine busy enough that
    // it loses, the boot ends with nothing built and the game is played again
    // (the shutdown stops the compile it was running).
    ProgramRun live = run_program(karvo, dir.path(), cue, {});
    for (int again = 0; again < kCompileRetries && live.status.exited && live.status.exit_code == 0 &&
                        cached_libraries(cache).empty();
         ++again)
        live = run_program(karvo, dir.path(), cue, {});
    ASSERT_TRUE(live.status.exited && live.status.exit_code == 0) << live.status.describe() << "\n"
                                                                  << live.all;
    EXPECT_TRUE(has_prefix(live.out, "karvo: gcc tier using bundled toolchain (" +
                                         (dir / "overlay_toolchain").string() + ") with "))
        << live.all;
    EXPECT_TRUE(has_prefix(live.out, "karvo: overlay autocompile enabled (gcc); cache=" +
                                         (dir / "cache").string() + "; captures=" + store.string()))
        << live.all;
    EXPECT_TRUE(history_holds(store, "\"load_addr\": \"0x80100000\"")) << "the overlay was captured\n"
                                                                       << live.all;
    const auto libraries = cached_libraries(cache);
    EXPECT_FALSE(libraries.empty()) << "the capture was compiled into the cache\n" << live.all;
    const std::vector<long long> live_native = native_per_line(live.out);
    ASSERT_GE(live_native.size(), 2u) << live.all;
    EXPECT_EQ(live_native.front(), 0) << "interpreted before the compile\n" << live.all;
    EXPECT_GT(live_native.back(), 0) << "native once published\n" << live.all;
    EXPECT_EQ(live.tty, plain.tty) << live.all;

    // Native from the cache from the start; nothing is compiled again.
    const ProgramRun next = run_program(karvo, dir.path(), cue, {});
    ASSERT_TRUE(next.status.exited && next.status.exit_code == 0) << next.status.describe() << "\n"
                                                                  << next.all;
    const std::vector<long long> next_native = native_per_line(next.out);
    ASSERT_FALSE(next_native.empty()) << next.all;
    // A slow start (a sanitized build) may report before the game loads its
    // overlay; from the first native call on every line is native.
    size_t first = 0;
    while (first < next_native.size() && next_native[first] == 0) ++first;
    ASSERT_LT(first, next_native.size()) << "native at the next boot\n" << next.all;
    for (size_t i = first; i < next_native.size(); ++i) EXPECT_GT(next_native[i], 0) << i << "\n" << next.all;
    EXPECT_EQ(next.tty, plain.tty) << next.all;
    EXPECT_EQ(cached_libraries(cache), libraries) << "no library was built again\n" << next.all;

    // A library spoiled with random bytes is refused with its line, moved
    // aside (kept, not deleted), built again by this boot's autocompile and
    // run natively before the game ends.
    std::vector<char> noise(4096);
    uint32_t x = 0x9E3779B9u;
    for (char& b : noise) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = char(x);
    }
    for (const auto& [lib, stamp] : libraries) std::ofstream(lib, std::ios::binary).write(noise.data(), long(noise.size()));
    const ProgramRun healed = run_program(karvo, dir.path(), cue, {});
    ASSERT_TRUE(healed.status.exited && healed.status.exit_code == 0) << healed.status.describe() << "\n"
                                                                      << healed.all;
    // As above: a boot that lost the race to the compile is played again.
    ProgramRun rebuilt_run = healed;
    for (int again = 0; again < kCompileRetries && rebuilt_run.status.exited && rebuilt_run.status.exit_code == 0 &&
                        cached_libraries(cache).size() < libraries.size();
         ++again)
        rebuilt_run = run_program(karvo, dir.path(), cue, {});
    for (const auto& [lib, stamp] : libraries) {
        bool refused = false;
        for (const std::string& l : healed.out)
            refused = refused || (l.rfind("karvo: overlay cache: ", 0) == 0 && l.find(lib.string()) != std::string::npos &&
                                  l.find("; moved aside as " + lib.filename().string() + ".refused-") != std::string::npos);
        EXPECT_TRUE(refused) << healed.all;
        bool kept = false;
        for (const auto& e : fs::directory_iterator(lib.parent_path())) {
            if (e.path().filename().string().rfind(lib.filename().string() + ".refused-", 0) != 0) continue;
            std::ifstream in(e.path(), std::ios::binary);
            kept = std::vector<char>((std::istreambuf_iterator<char>(in)), {}) == noise;
        }
        EXPECT_TRUE(kept) << "the spoiled library is kept beside\n" << healed.all;
    }
    const auto rebuilt = cached_libraries(cache);
    EXPECT_EQ(rebuilt.size(), libraries.size()) << rebuilt_run.all;
    for (const auto& [lib, stamp] : rebuilt) EXPECT_GT(fs::file_size(lib), noise.size()) << lib;
    EXPECT_EQ(healed.tty, plain.tty) << healed.all;
    const std::vector<long long> healed_native = native_per_line(rebuilt_run.out);
    ASSERT_FALSE(healed_native.empty()) << rebuilt_run.all;
    EXPECT_GT(healed_native.back(), 0) << "native again once rebuilt\n" << rebuilt_run.all;
    EXPECT_EQ(rebuilt_run.tty, plain.tty) << rebuilt_run.all;
#endif
}

// With precision geometry on, the overlay is compiled with the precision
// hooks into that flavour's own folder of the cache and runs natively; the
// game prints what it prints interpreted.
TEST(OverlayAutocompileProgram, with_precision_geometry_the_overlay_is_built_with_its_hooks) {
#ifndef KARVO_OVL_E2E_PROGRAM
    GTEST_SKIP() << "this build has no title program of the ovl_e2e game";
#else
    const fs::path bin = karvo_test::binary_dir(), program = KARVO_OVL_E2E_PROGRAM;
    const fs::path cue = karvo_test::guest_dir() / "ovl_e2e.cue";
    if (!fs::exists(program) || !fs::exists(cue) ||
        !fs::exists(bin / "overlay_toolchain" / "compile_overlays.py"))
        GTEST_SKIP() << "needs the ovl_e2e title program and disc and the overlay toolchain";
    karvo_test::TempDir plain_dir, dir;
    const std::string precise = "PSX_GEOMETRY_CORRECTION=1";
    const ProgramRun plain = run_program(lay_out_program(plain_dir.path(), program, cue), plain_dir.path(),
                                         cue, {precise, "PSX_OVERLAY_AUTOCOMPILE_OFF=1"});
    ASSERT_TRUE(plain.status.exited && plain.status.exit_code == 0) << plain.status.describe() << "\n"
                                                                    << plain.all;
    const fs::path karvo = lay_out_program(dir.path(), program, cue);
    const fs::path cache = dir / "cache" / kGame;
    ProgramRun live = run_program(karvo, dir.path(), cue, {precise});
    for (int again = 0; again < kCompileRetries && live.status.exited && live.status.exit_code == 0 &&
                        cached_libraries(cache).empty();
         ++again)
        live = run_program(karvo, dir.path(), cue, {precise});
    ASSERT_TRUE(live.status.exited && live.status.exit_code == 0) << live.status.describe() << "\n"
                                                                  << live.all;
    EXPECT_TRUE(
        has_prefix(live.out, "karvo: overlay code is built and loaded with the precision-geometry hooks"))
        << live.all;
    const auto libraries = cached_libraries(cache);
    ASSERT_FALSE(libraries.empty()) << live.all;
    for (const auto& [lib, stamp] : libraries) {
        bool in_precise_folder = false;
        for (fs::path p = lib.parent_path(); !in_precise_folder && p.has_filename(); p = p.parent_path()) {
            const std::string name = p.filename().string();
            in_precise_folder =
                name.rfind("cg", 0) == 0 && name.size() > 3 && name.substr(name.size() - 3) == "_f1";
        }
        EXPECT_TRUE(in_precise_folder) << lib;
    }
    const std::vector<long long> native = native_per_line(live.out);
    ASSERT_FALSE(native.empty()) << live.all;
    EXPECT_GT(native.back(), 0) << "native once published\n" << live.all;
    EXPECT_EQ(live.tty, plain.tty) << live.all;
#endif
}

}  // namespace
