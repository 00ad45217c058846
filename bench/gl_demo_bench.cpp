// OpenGL benchmark: the bundled demo disc booted through the built-in BIOS
// with the demo's title unit running its code natively, run headless for a
// fixed number of VBlanks through the end-to-end harness (one child process
// per run), on OpenGL (llvmpipe on a private Xvfb) at 1x, 2x and 4x and on
// software at 1x in the same program. Every VBlank does a present's work:
// the OpenGL runs make the CPU copy of VRAM current from the GPU, so
// deferred GPU work is paid for in the frame that caused it; the presenting
// rows also show every frame in a 1280 x 960 window at swap interval 0 (one
// with post-process anti-aliasing). Counters:
// emulated frames per host second ("fps") and the multiple of real time at
// 59.94 frames a second ("x_realtime"). The time is the run's own, from
// reset to the last frame (the boot included).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/e2e_harness.h"

namespace fs = std::filesystem;
using namespace karvo_e2e;

namespace {

constexpr uint32_t kFrames = 600;  // 10 s of the console's time after the first frame
constexpr double kRealFps = 59.94;

RunConfig demo_run(const fs::path& work, int renderer, int scale, int present_width = 0, int post_aa = 0) {
    RunConfig c;
    c.disc = fs::path(KARVO_BINARY_DIR) / "demo" / "demo.cue";
    c.bios_rom = fs::path(KARVO_BINARY_DIR) / "bios" / "openbios.bin";
    c.work_dir = work;
    c.anchor_text = "demo: first frame shown";
    c.frames = kFrames;
    c.timeout_seconds = 900;
    c.native = true;
    c.renderer = renderer;
    c.scale = scale;
    c.present_width = present_width;
    c.post_aa = post_aa;
    // Every 100 frames: move right and back, spin, a sound effect.
    c.pad1.sticks(128, 128, 128, 128, 0, kFrames + 1);
    for (uint32_t f = 0; f < kFrames; f += 100) {
        c.pad1.press(kRight, f + 10, 20).press(kLeft, f + 30, 20).sticks(128, 128, 255, 128, f + 50, 20);
        c.pad1.press(kCross, f + 75, 1);
    }
    return c;
}

void BM_gl_demo(benchmark::State& state, int renderer, int scale, int present_width = 0, int post_aa = 0) {
    unsetenv("PSX_IDLE_SKIP");
    char tmpl[] = "/tmp/karvo-gl-demo-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("cannot make a work folder in /tmp");
        return;
    }
    const fs::path work = tmpl;
    double seconds = 0, frames = 0;
    for (auto _ : state) {
        const RunResult r = run_disc(demo_run(work, renderer, scale, present_width, post_aa));
        if (!r.ok) {
            state.SkipWithError(r.error.c_str());
            break;
        }
        if (r.stats.renderer != renderer || r.stats.scale != scale) {
            state.SkipWithError("the run did not draw on the asked renderer and scale");
            break;
        }
        state.SetIterationTime(r.stats.run_seconds);
        seconds += r.stats.run_seconds;
        frames += r.frames_run;
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    if (seconds <= 0) return;
    const double fps = frames / seconds;
    state.counters["fps"] = fps;
    state.counters["x_realtime"] = fps / kRealFps;
}

#ifdef KARVO_BENCH_DEMO
BENCHMARK_CAPTURE(BM_gl_demo, software_1x, 0, 1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_gl_demo, opengl_1x, 1, 1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_gl_demo, opengl_2x, 1, 2)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_gl_demo, opengl_4x, 1, 4)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
// The same runs presenting every frame to a shown 1280 x 960 window at swap interval 0.
BENCHMARK_CAPTURE(BM_gl_demo, opengl_1x_presenting, 1, 1, 1280)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_gl_demo, opengl_2x_presenting, 1, 2, 1280)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_gl_demo, opengl_4x_presenting, 1, 4, 1280)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_gl_demo, opengl_4x_presenting_post_aa, 1, 4, 1280, 1)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
#else
void BM_gl_demo_missing(benchmark::State& state) {
    for (auto _ : state) state.SkipWithError("this build has no demo disc or title unit");
}
BENCHMARK(BM_gl_demo_missing)->Iterations(1);
#endif

}  // namespace

BENCHMARK_MAIN();
