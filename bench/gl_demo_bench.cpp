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
//
// llvmpipe's rasterizer threads: the runs keep the driver's own choice
// (LP_NUM_THREADS unset: one thread a core). Measured on 15 cores, demo,
// 1x and 4x alternately: 1 thread 0.55x and 0.3x of the default, 2 threads
// 0.8x and 0.45x, 4 about 1x and 0.7x, 8 about 1x; fewer threads wait less
// at each frame's read but rasterize the frame more slowly. Set it in the
// environment to try another count; nothing here or in the program sets it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_demo_run.h"
#include "platform/sdl/psx_sdl.h"
#include "render/gl/gl_dynres.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "support/e2e_harness.h"
#include "support/xvfb_display.h"

namespace fs = std::filesystem;
using namespace karvo_e2e;

namespace {

constexpr uint32_t kFrames = 600;  // 10 s of the console's time after the first frame
constexpr double kRealFps = 59.94;

RunConfig demo_run(const fs::path& work, int renderer, int scale, int present_width = 0, int post_aa = 0) {
    RunConfig c = demo_run_config(work, kFrames, 900);
    c.native = true;
    c.renderer = renderer;
    c.scale = scale;
    c.present_width = present_width;
    c.post_aa = post_aa;
    demo_moves(c);
    // Every 100 frames besides: a sound effect.
    for (uint32_t f = 0; f < kFrames; f += 100) c.pad1.press(kCross, f + 75, 1);
    return c;
}

void BM_gl_demo(benchmark::State& state, int renderer, int scale, int present_width = 0, int post_aa = 0) {
    unsetenv("PSX_IDLE_SKIP");
    const fs::path work = bench_work_folder(state, "gl-demo-bench");
    if (work.empty()) return;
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

// The floor under the presenting rows: a bare clear and swap at swap
// interval 0 in the same shown 1280 x 960 window on a private Xvfb (the
// driver's copy of the frame to the X server included), no renderer.
void BM_gl_swap_floor(benchmark::State& state) {
    karvo_test::XvfbDisplay x;
    std::string why;
    if (!x.start(&why, "1280x960x24", 600)) {
        state.SkipWithError(why.c_str());
        return;
    }
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    SDL_Window* win = nullptr;
    SDL_GLContext ctx = nullptr;
    if (psdl::Init(psdl::kInitVideo)) {
        psdl::GL_SetCoreContextAttributes(3, 3);
        win = psdl::CreateWindow("karvo swap floor", 1280, 960, psdl::kWindowOpenGL);
    }
    if (win) ctx = SDL_GL_CreateContext(win);
    using ClearColor = void (*)(float, float, float, float);
    using Clear = void (*)(unsigned);
    const auto clear_color = ctx ? reinterpret_cast<ClearColor>(SDL_GL_GetProcAddress("glClearColor")) : nullptr;
    const auto clear = ctx ? reinterpret_cast<Clear>(SDL_GL_GetProcAddress("glClear")) : nullptr;
    if (!clear_color || !clear) {
        state.SkipWithError("no OpenGL context in a shown window");
    } else {
        SDL_GL_SetSwapInterval(0);
        int n = 0;
        for (auto _ : state) {
            clear_color(0.f, 0.f, float(n++ & 1), 1.f);
            clear(0x4000u);  // the colour buffer
            SDL_GL_SwapWindow(win);
        }
        state.counters["fps"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
    }
    if (ctx) SDL_GL_DeleteContext(ctx);
    if (win) psdl::DestroyWindow(win);
    if (psdl::WasInit(psdl::kInitVideo)) psdl::QuitSubSystem(psdl::kInitVideo);
}
BENCHMARK(BM_gl_swap_floor)->Iterations(600)->UseRealTime()->Unit(benchmark::kMillisecond);

// Dynamic-resolution steps between 2x and 4x over a drawn picture, in this
// process on a hidden window, GPU work included (each step ends with a read
// of the surface): read the step times beside the demo rows' frame times at
// the target scale (up beside opengl_4x, down beside opengl_2x). Argument 0
// is the step as first built (a new surface every step, rectangles copied
// aside by blits, a seed over the whole surface), 1 the step as it runs
// (the surface left is kept for the way back, the seed goes around the
// displayed rectangle, which comes back from the old surface in one pass).
void BM_gl_dynres_step(benchmark::State& state) {
    glr::dyn_set_step_reuse(int(state.range(0)));
    karvo_test::XvfbDisplay x;
    std::string why;
    if (!x.start(&why, "640x480x24", 600)) {
        state.SkipWithError(why.c_str());
        return;
    }
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    SDL_Window* win = nullptr;
    if (psdl::Init(psdl::kInitVideo)) {
        psdl::GL_SetCoreContextAttributes(3, 3);
        win = psdl::CreateWindow("karvo dynres bench", 640, 480, psdl::kWindowOpenGL | psdl::kWindowHidden);
    }
    gr_set_backend(1);
    gpu_init();
    gr_set_scale(4);
    gl_renderer_set_swap_interval(0);
    gl_renderer_set_dynamic_resolution(1);
    if (!win || !gl_renderer_init_context(win) || gl_renderer_dynamic_resolution_ceiling() != 4) {
        state.SkipWithError("no OpenGL context with dynamic resolution at 4x");
        if (win) psdl::DestroyWindow(win);
        if (psdl::WasInit(psdl::kInitVideo)) psdl::QuitSubSystem(psdl::kInitVideo);
        return;
    }
    // A screenful of shaded quads, as a 320 x 240 frame would have.
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | (511u << 10) | 1023u);
    for (int i = 0; i < 64; ++i) {
        const uint32_t x0 = uint32_t((i % 8) * 40), y0 = uint32_t((i / 8) * 30);
        const uint32_t c = uint32_t(i * 4) & 0xFFu;
        gpu_write_gp0(0x38000000u | c);
        gpu_write_gp0((y0 << 16) | x0);
        gpu_write_gp0(0x00FF00u - c);
        gpu_write_gp0((y0 << 16) | (x0 + 40));
        gpu_write_gp0(0xFF0000u | c);
        gpu_write_gp0(((y0 + 30) << 16) | x0);
        gpu_write_gp0(0x0000FFu);
        gpu_write_gp0(((y0 + 30) << 16) | (x0 + 40));
    }
    gl_renderer_step_internal_scale_now(2);
    double t[2] = {0, 0};
    int steps = 0;
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            uint32_t px[16] = {};
            int32_t w = 0, h = 0;
            const auto a = std::chrono::steady_clock::now();
            gl_renderer_step_internal_scale_now(i ? 2 : 4);
            gl_renderer_read_display_hires(0, 0, 1, 1, px, 16, &w, &h);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
            t[i] += ms;
        }
        ++steps;
        state.SetIterationTime((t[0] + t[1]) / 1000.0 / steps);
    }
    if (steps) {
        state.counters["up_2x_4x_ms"] = t[0] / steps;
        state.counters["down_4x_2x_ms"] = t[1] / steps;
    }
    gl_renderer_shutdown();
    psdl::DestroyWindow(win);
    // The display goes with this run: the next row starts on its own.
    if (psdl::WasInit(psdl::kInitVideo)) psdl::QuitSubSystem(psdl::kInitVideo);
    glr::dyn_set_step_reuse(1);
}
BENCHMARK(BM_gl_dynres_step)->Arg(0)->Arg(1)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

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
