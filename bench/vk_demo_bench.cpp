// Vulkan benchmark: the bundled demo disc booted through the built-in BIOS
// with the demo's title unit running natively, run for a fixed number of
// VBlanks through the end-to-end harness (one child process per run) on
// Vulkan (lavapipe on a private Xvfb) at 1x, 2x and 4x, presenting every
// frame into a shown 1280 x 960 window in immediate mode, beside software at
// 1x in the same program. Every VBlank does a present's work. Counters:
// emulated frames per host second ("fps") and the multiple of real time at
// 59.94 frames a second ("x_realtime"), from reset to the last frame, and
// the CPU time the run's processes used per frame ("cpu_ms_per_frame": the
// software driver's threads included), which a busy machine disturbs less.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "bench/bench_demo_run.h"
#include "support/e2e_harness.h"

namespace fs = std::filesystem;
using namespace karvo_e2e;

namespace {

// CPU seconds of the waited-for child processes so far.
double children_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

constexpr uint32_t kFrames = 600;  // 10 s of the console's time after the first frame
constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

RunConfig demo_run(const fs::path& work, int renderer, int scale, int present_width) {
    RunConfig c = demo_run_config(work, kFrames, 900);
    c.native = true;
    c.renderer = renderer;
    c.scale = scale;
    c.present_width = present_width;
    demo_moves(c);
    for (uint32_t f = 0; f < kFrames; f += 100) c.pad1.press(kCross, f + 75, 1);
    return c;
}

void BM_vk_demo(benchmark::State& state, int renderer, int scale, int present_width) {
    unsetenv("PSX_IDLE_SKIP");
    if (renderer == 2) {
        if (!fs::exists(kLavapipeIcd)) {
            state.SkipWithError("Mesa's software Vulkan driver is not installed");
            return;
        }
        setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
    }
    const fs::path work = bench_work_folder(state, "vk-demo-bench");
    if (work.empty()) return;
    // Only the runs' children are waited for in between.
    const double cpu0 = children_cpu_seconds();
    const DemoTotals t = run_demo_rows(state, work, demo_run(work, renderer, scale, present_width),
                                       [&](const RunResult& r) -> const char* {
                                           if (r.stats.renderer != renderer || r.stats.scale != scale)
                                               return "the run did not draw on the asked renderer and scale";
                                           return nullptr;
                                       });
    const double cpu = children_cpu_seconds() - cpu0;
    if (t.seconds <= 0) return;
    if (t.frames > 0) state.counters["cpu_ms_per_frame"] = cpu * 1000.0 / t.frames;
}

#ifdef KARVO_BENCH_DEMO
BENCHMARK_CAPTURE(BM_vk_demo, software_1x, 0, 1, 0)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_vk_demo, vulkan_1x, 2, 1, 0)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_vk_demo, vulkan_1x_presenting, 2, 1, 1280)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_vk_demo, vulkan_2x_presenting, 2, 2, 1280)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_vk_demo, vulkan_4x_presenting, 2, 4, 1280)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
#else
void BM_vk_demo_missing(benchmark::State& state) {
    for (auto _ : state) state.SkipWithError("this build has no demo disc or title unit");
}
BENCHMARK(BM_vk_demo_missing)->Iterations(1);
#endif

}  // namespace

BENCHMARK_MAIN();
