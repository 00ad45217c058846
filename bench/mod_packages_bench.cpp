// Mod package operations at realistic scale:
// - resolve over 200 packages with dependencies, constraints and 5 patches
//   each (literal, option-driven and sparse; goal: under 10 ms per call);
// - install a 100 MB archive of 4,000 mixed files (made by zip), beside
//   unzip -q extracting the same archive, spawned in the same run (goal: no
//   slower than unzip).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "mods/mod_packages.h"

using namespace KarvoV4;

namespace {

// Also sets the depth of the dependency chain, since package i depends on package i - 1.
constexpr int k_packages = 200;

// The range 0 to 255 fits one byte. The default is stored as text, as are the selected values in
// BM_resolve_200_packages.
ModOption integer_option(const std::string& id, int64_t def) {
    ModOption o;
    o.feature = "main";
    o.id = id;
    o.label = id;
    o.type = ModOptionType::integer;
    o.default_value = std::to_string(def);
    o.min = 0;
    o.max = 255;
    return o;
}

// Builds package i with dependencies that the set itself can meet. They point only to lower
// indexes, which rules out cycles, and i % 7 gives minor versions 0 to 6, so >=1.0.0 holds.
// Package 10 is pkg1010 at 1.3.0 and depends on pkg1009 and pkg1005. Package 0 has no dependency,
// package 1 has one, and package 2 names pkg1001 twice, once with each version rule.
ModPackage bench_package(int i) {
    ModPackage p;
    p.format_version = 9;
    p.id = "pkg" + std::to_string(1000 + i);
    p.version = "1." + std::to_string(i % 7) + ".0";
    p.name = p.id;
    p.targets.push_back({"SLUS-00001", "", ""});
    p.targets.push_back({"*", "", ""});
    if (i > 0) p.dependencies.push_back({"pkg" + std::to_string(1000 + i - 1), ">=1.0.0"});
    if (i > 1) p.dependencies.push_back({"pkg" + std::to_string(1000 + i / 2), "*"});
    ModFeature f;
    f.id = "main";
    f.name = "Main";
    f.default_enabled = true;
    p.features.push_back(f);
    ModFeature extra;
    extra.id = "extra";
    extra.name = "Extra";
    p.features.push_back(extra);
    p.options = {integer_option("lo", 2), integer_option("hi", 9)};
    ModConstraint order;
    order.feature = "main";
    order.options = {"lo", "hi"};
    p.constraints.push_back(order);
    ModConstraint needs;
    needs.feature = "extra";
    needs.kind = ModConstraintKind::requires_feature;
    needs.requires_feature = "main";
    p.constraints.push_back(needs);

    // Gives each package its own 0x100 window. The five patches start 0x20 apart and cover 8
    // bytes, so the last ends at base + 0x88 and packages do not overlap: package 3 starts at
    // 0x80010300.
    const uint64_t base = 0x80010000u + static_cast<uint64_t>(i) * 0x100;
    for (int k = 0; k < 5; ++k) {
        ModPatch patch;
        patch.feature = "main";
        patch.address = base + static_cast<uint64_t>(k) * 0x20;
        patch.expected = std::vector<uint8_t>(8, static_cast<uint8_t>(k));
        patch.order = k;
        if (k == 1) {
            patch.replace_from_option = "hi";
            patch.replace_from_offset = 2;
        } else if (k == 3) {
            // A sparse patch: the literal field covers offsets 1 and 2, the second starts at
            // offset 5 and draws on option lo, and replace itself is left unset.
            ModPatchField lit;
            lit.offset = 1;
            lit.replace = {0xAA, 0xBB};
            ModPatchField dyn;
            dyn.offset = 5;
            dyn.option = "lo";
            dyn.addend = 1;
            patch.fields = {lit, dyn};
        } else {
            patch.replace = std::vector<uint8_t>(8, static_cast<uint8_t>(0x40 + k));
        }
        p.patches.push_back(patch);
    }
    return p;
}

}  // namespace

static void BM_resolve_200_packages(benchmark::State& state) {
    ModPackageManager m;
    for (int i = 0; i < k_packages; ++i) {
        const ModPackage p = bench_package(i);
        m.catalog[p.id][p.version] = p;
        // Every third package, 67 in total, overrides hi. The values run from 10 to 208, so they
        // stay within the option's maximum of 255 and above lo's default of 2.
        if (i % 3 == 0) m.selections[p.id].features["main"].values["hi"] = std::to_string(10 + i % 200);
    }
    size_t writes = 0;
    for (auto _ : state) {
        ModResolution plan = m.resolve("SLUS-00001", std::string(64, 'e'), std::string(64, 'd'), false);
        if (!plan.ok) {
            state.SkipWithError(plan.errors.empty() ? "resolution failed" : plan.errors.front().c_str());
            break;
        }
        writes = plan.writes.size();
        benchmark::DoNotOptimize(plan.fingerprint);
    }
    state.counters["writes"] = static_cast<double>(writes);
}
BENCHMARK(BM_resolve_200_packages)->Unit(benchmark::kMillisecond);

// Declared at global scope because inside the unnamed namespace it would be a separate variable,
// not the C library's.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Takes the arguments by value because argv needs writable strings that outlive the spawn call.
// args must not be empty, as argv[0] names the program to find on PATH.
bool spawn_quiet(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const bool spawned = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    // The order matters: waitpid runs only for a spawned child, and status is read only after that
    // child was reaped.
    return spawned && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// 4,000 files of about 25 KB: a third random (stored or barely deflated), two
// thirds text-like with repeats (deflated well), in 40 folders.
struct ArchiveScratch {
    fs::path root, archive;
    bool ok = false;
    ArchiveScratch() {
        char tmpl[] = "/tmp/karvo_mod_install_bench_XXXXXX";
        // Leaves root empty and ok false, so the benchmarks skip and the destructor removes
        // nothing.
        if (!mkdtemp(tmpl)) return;
        root = tmpl;
        const fs::path src = root / "src";
        fs::create_directories(src);
        std::ofstream(src / "manifest.toml") << "format_version = 9\nid = \"bench.pkg\"\nversion = \"1.0.0\"\n"
                                                "name = \"Bench\"\n[[target]]\ngame_id = \"*\"\n"
                                                "[[feature]]\nid = \"main\"\nname = \"Main\"\n";
        std::mt19937_64 rng(11);
        static const char* words[] = {"vertex ", "texture ", "sector ", "0x8001", "\n", "palette ", "sprite "};
        for (int i = 0; i < 4000; ++i) {
            const fs::path dir = src / ("d" + std::to_string(i % 40));
            fs::create_directories(dir);
            // Sizes run from 15,000 to 34,999 bytes, about 25,000 on average, so 4,000 files come
            // to roughly 100 MB before compression.
            const size_t size = 15000 + rng() % 20000;
            std::string data;
            data.reserve(size);
            if (i % 3 == 0) {
                while (data.size() < size) data.push_back(char(rng()));
            } else {
                while (data.size() < size) data += words[rng() % 7];
            }
            data.resize(size);
            std::ofstream(dir / ("f" + std::to_string(i) + ".bin"), std::ios::binary) << data;
        }
        archive = root / "bench.zip";
        // Zipping from inside src puts manifest.toml at the top of the archive, not under a src
        // folder. The exit status of the whole shell command decides ok.
        ok = spawn_quiet({"sh", "-c", "cd '" + src.string() + "' && zip -q -r '" + archive.string() + "' ."});
        fs::remove_all(src);
    }
    ~ArchiveScratch() {
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
};

ArchiveScratch& archive_scratch() {
    static ArchiveScratch s;
    return s;
}

}  // namespace

static void BM_install_archive_100mb(benchmark::State& state) {
    ArchiveScratch& s = archive_scratch();
    if (!s.ok) {
        state.SkipWithError("zip could not make the archive");
        return;
    }
    for (auto _ : state) {
        // mods does not exist at this point, because the untimed cleanup below removes it, so an
        // iteration installs from scratch and not over an earlier copy.
        ModPackageManager m(s.root / "mods");
        std::string error;
        if (!m.install_archive(s.archive, nullptr, nullptr, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.PauseTiming();
        fs::remove_all(s.root / "mods");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(s.archive)));
}
// Fixes the count at 3, the same as the unzip row, instead of letting the library search for one.
BENCHMARK(BM_install_archive_100mb)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_unzip_yardstick_100mb(benchmark::State& state) {
    ArchiveScratch& s = archive_scratch();
    if (!s.ok) {
        state.SkipWithError("zip could not make the archive");
        return;
    }
    for (auto _ : state) {
        if (!spawn_quiet({"unzip", "-q", "-o", s.archive.string(), "-d", (s.root / "unzipped").string()})) {
            state.SkipWithError("unzip failed");
            break;
        }
        state.PauseTiming();
        // Clears the target outside the timing, so that deleting 4,000 files is not counted as
        // extraction.
        fs::remove_all(s.root / "unzipped");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(s.archive)));
}
BENCHMARK(BM_unzip_yardstick_100mb)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
