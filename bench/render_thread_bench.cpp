// Render-thread benchmark: the bundled demo disc at 1x on OpenGL (llvmpipe
// on a private Xvfb), unpaced, presenting every VBlank into a 640 x 480
// window at swap interval 0, with the render thread off and on (1, 2 and 8
// frames in flight), one child process per run through the end-to-end
// harness. Counters per emulated frame: wall milliseconds ("wall_ms") and
// milliseconds of the emulator thread's own CPU time ("main_ms"), which is
// what the render thread takes off it; both include the boot. Rows are
// side by side in one program run so their ratios compare like with like.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench/bench_demo_run.h"
#include "support/e2e_harness.h"

namespace fs = std::filesystem;
using namespace karvo_e2e;

namespace {

constexpr uint32_t kFrames = 600;

RunConfig demo_run(const fs::path& work, int ahead) {
    RunConfig c = demo_run_config(work, kFrames, 900);
#ifdef KARVO_BENCH_DEMO
    c.native = true;
#endif
    c.renderer = 1;
    c.scale = 1;
    c.present_width = 640;
    c.render_thread_frames = ahead;
    demo_moves(c);
    return c;
}

void BM_render_thread(benchmark::State& state, int ahead) {
    unsetenv("PSX_IDLE_SKIP");
    const fs::path work = bench_work_folder(state, "rt-bench");
    if (work.empty()) return;
    double wall = 0, main = 0, frames = 0;
    for (auto _ : state) {
        const RunResult r = run_disc(demo_run(work, ahead));
        if (!r.ok) {
            state.SkipWithError(r.error.c_str());
            break;
        }
        if (ahead > 0 && !r.stats.rt_on_at_end) {
            state.SkipWithError("the render thread did not stay on");
            break;
        }
        state.SetIterationTime(r.stats.run_seconds);
        wall += r.stats.run_seconds;
        main += r.stats.main_cpu_seconds;
        frames += r.frames_run;
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    if (frames <= 0) return;
    state.counters["wall_ms"] = wall * 1e3 / frames;
    state.counters["main_ms"] = main * 1e3 / frames;
}

}  // namespace

BENCHMARK_CAPTURE(BM_render_thread, off, 0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_render_thread, on_1_ahead, 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_render_thread, on_2_ahead, 2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_render_thread, on_8_ahead, 8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

BENCHMARK_MAIN();
