// The shader preset catalogue on a folder of 500 files (420 presets in 21
// folders, the rest other files, hidden folders and underscore files), beside
// a bare recursive walk of the same tree that only asks each entry whether it
// is a regular file. The ratio of the two is printed at the end of the run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "launcher/screens/shader_presets.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Volatile, so the store at the end of each pass counts as a side effect and the compiler can't
// drop the work behind it. After a loop it still holds the last pass's count, which becomes the
// counter.
volatile size_t g_sink;
// Mean seconds per iteration, left behind by the two benchmarks for main. Zero means that
// benchmark did not run, for example because a filter excluded it.
double g_scan_s = 0, g_walk_s = 0;

// Builds the folder in its constructor and deletes it in its destructor. Every name is different,
// so the running count n equals the number of files on disk.
struct Tree {
    fs::path root;
    Tree() {
        root = fs::temp_directory_path() / ("karvo_shader_bench_" + std::to_string(::getpid())) / "shaders";
        int n = 0;
        auto put = [&](const fs::path& p) {
            fs::create_directories(p.parent_path());
            std::ofstream(p) << "void main() {}\n";
            ++n;
        };
        for (int d = 0; d < 21; ++d)
            for (int f = 0; f < 20; ++f) {
                char name[64];
                std::snprintf(name, sizeof name, "pack-%02d/crt_look-%02d.%s", d, f,
                              f % 4 ? "glsl" : "glslp");
                put(root / name);
            }
        // n enters at 420, so this loop runs 80 times and adds 16 files of each of the five kinds.
        for (int i = 0; n < 500; ++i) {
            const char* kinds[] = {"notes/readme-%d.txt", "_internal/base-%d.glsl", ".git/obj-%d.glsl",
                                   "pack-00/_shared-%d.glsl", "slang/crt-%d.slangp"};
            char name[64];
            std::snprintf(name, sizeof name, kinds[i % 5], i);
            put(root / name);
        }
    }
    // The parent goes too, because the constructor made the per-process folder above "shaders".
    // The error_code overload reports a failed delete through ec instead of throwing out of the
    // destructor.
    ~Tree() {
        std::error_code ec;
        fs::remove_all(root.parent_path(), ec);
    }
};

// Built on the first call. Both benchmarks call it before they read the clock, so writing the
// files is never timed.
Tree& tree() {
    static Tree t;
    return t;
}

void BM_ShaderRefresh(benchmark::State& state) {
    const fs::path root = tree().root;
    size_t iters = 0;
    const auto t0 = Clock::now();
    for (auto _ : state) {
        g_sink = scan_shader_presets(root).size();
        ++iters;
    }
    g_scan_s = std::chrono::duration<double>(Clock::now() - t0).count() / double(iters ? iters : 1);
    state.counters["presets"] = double(g_sink);
}

void BM_BareWalk(benchmark::State& state) {
    const fs::path root = tree().root;
    size_t iters = 0;
    const auto t0 = Clock::now();
    for (auto _ : state) {
        size_t files = 0;
        std::error_code ec;
        // A failed open or step ends the walk. A failed type query goes into the separate fec, so
        // that entry counts as 0 and the walk carries on.
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code fec;
            files += it->is_regular_file(fec) ? 1 : 0;
        }
        g_sink = files;
        ++iters;
    }
    g_walk_s = std::chrono::duration<double>(Clock::now() - t0).count() / double(iters ? iters : 1);
    state.counters["files"] = double(g_sink);
}

BENCHMARK(BM_BareWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShaderRefresh)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Needs both means, so a filtered run prints no table. A 3 ms scan over a 2 ms walk gives
    // exactly 1.5 and still meets the limit. The verdict is only printed; the exit code stays 0.
    if (g_scan_s > 0 && g_walk_s > 0) {
        const double ratio = g_scan_s / g_walk_s;
        std::printf("\n%-40s %10s %10s %s\n", "goal", "measured", "limit", "met");
        std::printf("%-40s %10.3f %10.3f %s\n", "shader refresh / bare walk (500 files)", ratio, 1.5,
                    ratio <= 1.5 ? "yes" : "NO");
    }
    return 0;
}
