// The mod manifest reader beside its yardsticks, in the same run:
// - 200 realistic manifests (3 features, 10 options, 20 patches each) read and
//   checked, beside bare toml::parse of the same files (goal: at most 1.5x);
// - a manifest with a 64 MiB overlay, whose payload is read and hashed, beside
//   the system sha256sum program spawned on that payload (goal: at most 1.25x).
// The reader benchmarks also time their yardstick before the loop and report
// the ratio as the counter "x_yardstick".
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <toml.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "mods/mod_packages.h"

// Builds one temporary folder of generated manifests on first use, then times reads of it against
// two yardsticks. The folder lives in a function-local static that the four benchmarks share, so
// they must treat it as read-only; it is removed when the program exits. The two reader benchmarks
// first measure their yardstick with seconds_per_run and hand that figure to timed_loop, which
// runs the measured body and reports the ratio. A manifest that fails to read aborts the program,
// while a sha256sum that cannot run only skips the row.
extern char** environ;

namespace fs = std::filesystem;
using KarvoV4::ModPackage;
using KarvoV4::ModPackageManager;

namespace {

constexpr int k_manifests = 200;
// 67,108,864 bytes. The fill loop in Scratch writes eight bytes per step without a bounds check,
// so this must stay a multiple of 8.
constexpr size_t k_overlay_bytes = 64u << 20;

struct Scratch {
    fs::path root;
    std::vector<fs::path> manifests;  // the 200 realistic ones
    fs::path overlay_manifest;
    fs::path overlay_payload;
    // The order of the writes matters: the payload's digest has to be known before the overlay
    // manifest that quotes it. Each stream is a temporary, closed at the end of its statement, so
    // the files are complete before a benchmark opens them.
    Scratch() {
        char tmpl[] = "/tmp/karvo_mod_manifest_bench_XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        root = tmpl;
        for (int i = 0; i < k_manifests; ++i) {
            const fs::path dir = root / ("pkg" + std::to_string(i));
            fs::create_directories(dir);
            std::ofstream(dir / "manifest.toml") << realistic(i);
            manifests.push_back(dir / "manifest.toml");
        }
        const fs::path dir = root / "overlay";
        fs::create_directories(dir);
        overlay_payload = dir / "payload.bin";
        std::vector<uint8_t> bytes(k_overlay_bytes);
        std::mt19937_64 rng(7);
        for (size_t i = 0; i < bytes.size(); i += 8) {
            const uint64_t r = rng();
            for (int k = 0; k < 8; ++k) bytes[i + k] = static_cast<uint8_t>(r >> (8 * k));
        }
        std::ofstream(overlay_payload, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const std::string sha =
            KarvoV4::fingerprint_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        overlay_manifest = dir / "manifest.toml";
        std::ofstream(overlay_manifest) << "format_version = 9\nid = \"big.overlay\"\nversion = \"1.0.0\"\nname = \"Big\"\n"
                                           "[[target]]\ngame_id = \"SLUS-00001\"\ndisc_sha256 = \""
                                        << std::string(64, 'a')
                                        << "\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n"
                                           "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 0\n"
                                           "file = \"payload.bin\"\nsha256 = \""
                                        << sha << "\"\n";
    }
    ~Scratch() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        fs::remove_all(root, ec);
    }

    // What a real feature package looks like: descriptive keys, a couple of
    // targets, three features, ten options of all three types, twenty patches
    // mixing literal, replace-from and sparse writes with conditions.
    static std::string realistic(int n) {
        std::string s = "format_version = 9\nid = \"bench.pkg" + std::to_string(n) +
                        "\"\nversion = \"1." + std::to_string(n % 17) + ".0\"\nname = \"Bench package " +
                        std::to_string(n) +
                        "\"\nauthor = \"Somebody\"\ndescription = \"A package that changes a few things.\"\n"
                        "license = \"MIT\"\nsource_url = \"https://example.org/mods\"\n"
                        "author_link = [{ name = \"Home\", url = \"https://example.org\" }]\n\n"
                        "[[target]]\ngame_id = \"SLUS-00001\"\nexe_sha256 = \"" +
                        std::string(64, 'b') + "\"\n\n[[target]]\ngame_id = \"SLES-00001\"\n\n";
        const char* features[] = {"display", "gameplay", "audio"};
        for (const char* f : features)
            s += std::string("[[feature]]\nid = \"") + f + "\"\nname = \"" + f + "\"\ndescription = \"The " + f +
                 " changes.\"\ngroup = \"Main\"\ndefault_enabled = true\n\n";
        for (int o = 0; o < 10; ++o) {
            // The same o % 3 picks the feature here and the type below. Adding a feature or a type
            // would break the pairing that the patches rely on when they name opt0, opt2, opt4,
            // opt5 and opt8.
            const std::string feature = features[o % 3];
            s += "[[option]]\nfeature = \"" + feature + "\"\nid = \"opt" + std::to_string(o) + "\"\nlabel = \"Option " +
                 std::to_string(o) + "\"\ndescription = \"Tunes something.\"\n";
            if (o % 3 == 0) s += "type = \"boolean\"\ndefault = \"true\"\n\n";
            else if (o % 3 == 1)
                s += "type = \"choice\"\ndefault = \"b\"\nchoice = [{ value = \"a\", label = \"A\" }, { value = \"b\", "
                     "label = \"B\" }, { value = \"c\", label = \"C\" }]\n\n";
            else s += "type = \"integer\"\nmin = 0\nmax = 200\nstep = 2\ndefault = 100\n\n";
        }
        // Booleans opt0/3/6/9 are display's, choices opt1/4/7 gameplay's, integers opt2/5/8 audio's.
        for (int p = 0; p < 20; ++p) {
            char addr[32];
            // Addresses step by 16 bytes and the longest expected run is 8 bytes, so executable
            // patches do not overlap: p = 5 lands at 0x80010050.
            std::snprintf(addr, sizeof addr, "0x%08X", 0x80010000u + 16u * static_cast<unsigned>(p));
            if (p % 4 == 0) {
                s += "[[patch]]\nfeature = \"display\"\ntarget = \"main_exe\"\naddress = " + std::string(addr) +
                     "\nexpected = \"01 00 02 24 08 00 e0 03\"\nreplace = \"02 00 02 24 08 00 e0 03\"\n"
                     "when = { opt0 = \"true\" }\n\n";
            } else if (p % 4 == 1) {
                // opt2 defaults to 100, which is 64 00 as a little-endian 16-bit value, the same
                // two bytes that open the expected run.
                s += "[[patch]]\nfeature = \"audio\"\ntarget = \"main_exe\"\naddress = " + std::string(addr) +
                     "\nexpected = \"64 00 02 24\"\nreplace_from = { option = \"opt2\", encoding = \"u16le\" }\n\n";
            } else if (p % 4 == 2) {
                s += "[[patch]]\nfeature = \"audio\"\ntarget = \"main_exe\"\naddress = " + std::string(addr) +
                     "\nexpected = \"00 00 02 3c 00 00 42 34\"\nfields = [{ option = \"opt5\", encoding = "
                     "\"mips_lui_ori_u32\" }, { offset = 2, replace = \"02\" }]\n"
                     "when_integer = { option = \"opt8\", op = \"ge\", value = 50 }\n\n";
            } else {
                // Offsets step by 2048 per p, so p = 3 gives 6160 and p = 7 gives 14352. opt4
                // defaults to b, so the condition on c does not hold with the defaults.
                s += "[[patch]]\nfeature = \"gameplay\"\ntarget = \"disc_user\"\noffset = " + std::to_string(2048 * p + 16) +
                     "\nexpected = \"00112233\"\nreplace = \"33221100\"\nwhen_option = \"opt4\"\nwhen_value = \"c\"\n\n";
            }
        }
        return s;
    }
};

// The first call builds the folder and its 64 MiB payload, so a benchmark has to call this before
// its timed loop starts.
Scratch& scratch() {
    static Scratch s;
    return s;
}

// Gives the mean wall time of one run, not the best one. runs must be above zero because it is the
// divisor.
double seconds_per_run(const std::function<void()>& run, int runs) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / runs;
}

// Times the benchmark loop itself so the ratio to the yardstick comes out of the same run.
template <typename Body>
void timed_loop(benchmark::State& state, double yardstick_seconds, Body body) {
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) body();
    // The floor of 1 keeps the division defined if the loop made no iterations. With a yardstick
    // of 40 ms and 60 ms per iteration the counter reads 1.5.
    const double per = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
                       static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["x_yardstick"] = yardstick_seconds > 0 ? per / yardstick_seconds : 0;
}

void parse_all_bare() {
    for (const fs::path& m : scratch().manifests) {
        toml::value v = toml::parse(m.string());
        benchmark::DoNotOptimize(v);
    }
}

void read_all() {
    for (const fs::path& m : scratch().manifests) {
        ModPackage p;
        std::string error;
        if (!ModPackageManager::read_manifest(m, p, &error)) std::abort();
        benchmark::DoNotOptimize(p);
    }
}

bool spawn_sha256sum(const fs::path& file) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Sends the child's digest line to /dev/null so that it does not mix with the benchmark
    // report; the parent's own stdout is untouched.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::string path = file.string();
    char prog[] = "sha256sum";
    char* argv[] = {prog, path.data(), nullptr};
    pid_t pid;
    // posix_spawnp returns an error number rather than -1, and pid is only meaningful when it
    // returns 0, so the wait below must come after the check.
    const bool spawned = posix_spawnp(&pid, prog, &fa, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    if (!spawned) return false;
    int status = 0;
    // Waiting here reaps the child and makes the caller's timing cover the whole hash, not just
    // the spawn.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_toml_parse_200_manifests(benchmark::State& state) {
    scratch();
    for (auto _ : state) parse_all_bare();
}

void BM_read_manifest_200_manifests(benchmark::State& state) {
    scratch();
    parse_all_bare();  // warm the page cache for both sides
    // The library may call this function several times while it settles on an iteration count, and
    // the yardstick is measured afresh in each call.
    const double bare = seconds_per_run(parse_all_bare, 5);
    timed_loop(state, bare, read_all);
}

void BM_sha256sum_64mib_payload(benchmark::State& state) {
    const fs::path payload = scratch().overlay_payload;
    for (auto _ : state) {
        if (!spawn_sha256sum(payload)) {
            state.SkipWithError("cannot run sha256sum");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(k_overlay_bytes));
}

void BM_read_manifest_64mib_overlay(benchmark::State& state) {
    const Scratch& s = scratch();
    bool ok = true;
    // ok latches the first failure: the && stops further spawns, and the row is skipped before a
    // meaningless ratio is computed.
    const double tool = seconds_per_run([&] { ok = ok && spawn_sha256sum(s.overlay_payload); }, 3);
    if (!ok) {
        state.SkipWithError("cannot run sha256sum");
        return;
    }
    timed_loop(state, tool, [&] {
        ModPackage p;
        std::string error;
        if (!ModPackageManager::read_manifest(s.overlay_manifest, p, &error)) std::abort();
        benchmark::DoNotOptimize(p);
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(k_overlay_bytes));
}

}  // namespace

BENCHMARK(BM_toml_parse_200_manifests)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_manifest_200_manifests)->Unit(benchmark::kMillisecond);
// The hashing happens in a child process, whose work does not show in this process's CPU time, so
// wall time has to drive the iteration count and the byte rate.
BENCHMARK(BM_sha256sum_64mib_payload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_read_manifest_64mib_overlay)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
