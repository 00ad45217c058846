// OpenGL benchmark: the bundled demo disc booted through the built-in BIOS
// with the demo's title unit running its code natively, run headless for a
// fixed number of VBlanks through the end-to-end harness (one child process
// per run), on OpenGL (llvmpipe on a private Xvfb) at 1x, 2x and 4x and on
// software at 1x in the same program. Every VBlank does a present's work:
// the OpenGL runs make the CPU copy of VRAM current from the GPU, so
// deferred GPU work is paid for in the frame that caused it; the presenting
// rows also show every frame in a 1280 x 960 window at swap interval 0 (one
// with post-process anti-aliasing; BM_gl_present times one present alone,
// plain and in both post-AA modes, in this process). Counters:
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
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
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

// The demo's game.toml for native-wide presentation: its boot program's
// text and the widescreen keys (GTE game mode, native-wide surfaces, the
// backdrop stretch). Empty when the disc names no boot program.
std::string demo_wide_toml(const fs::path& disc) {
    uint32_t load = 0, size = 0;
    if (!disc_boot_program(disc, &load, &size, nullptr)) return {};
    char hex[2][16];
    std::snprintf(hex[0], sizeof hex[0], "0x%08X", load);
    std::snprintf(hex[1], sizeof hex[1], "0x%08X", size);
    std::string t = "[game]\nname = \"demo\"\nexe = \"demo.exe\"\n";
    t += std::string("load_address = \"") + hex[0] + "\"\nentry_pc = \"" + hex[0] + "\"\n";
    t += std::string("text_size = \"") + hex[1] + "\"\nstack_base = \"0x801FFFF0\"\n";
    t += "[rovedeiler]\nseeds = \"seeds.txt\"\n";
    t += "[widescreen]\ngte_game_mode = true\nnative_wide = true\nnw_backdrop = true\n";
    return t;
}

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
    run_demo_rows(state, work, demo_run(work, renderer, scale, present_width, post_aa),
                  [&](const RunResult& r) -> const char* {
                      if (r.stats.renderer != renderer || r.stats.scale != scale)
                          return "the run did not draw on the asked renderer and scale";
                      return nullptr;
                  });
}

// The 4x demo with precision depth and seam closing (`depth`) and with
// native-wide 16:9 (`wide`) on (the renderer's switches set here carry into
// the forked run; precision geometry feeds them): read the row with both
// against opengl_4x, whose run has them all off, and the rows with one for
// each one's share. "ws_mode" is the run's widescreen mode at the end (2 =
// native-wide).
void BM_gl_demo_depth_wide(benchmark::State& state, int scale, bool depth, bool wide) {
    unsetenv("PSX_IDLE_SKIP");
    const fs::path work = bench_work_folder(state, "gl-demo-wide-bench");
    if (work.empty()) return;
    RunConfig c = demo_run(work, 1, scale);
    c.pgxp.geometry_correction = depth;
    if (wide) {
        c.aspect_num = 16;
        c.aspect_den = 9;
        c.game_toml = work / "game.toml";
        const std::string toml = demo_wide_toml(c.disc);
        std::FILE* f = toml.empty() ? nullptr : std::fopen(c.game_toml.c_str(), "w");
        const bool written = f && std::fputs(toml.c_str(), f) >= 0;
        if (f) std::fclose(f);
        if (!written) {
            state.SkipWithError("cannot write the demo's game.toml");
            std::error_code ec;
            fs::remove_all(work, ec);
            return;
        }
    }
    gl_renderer_set_pgxp_depth(depth ? 1 : 0);
    gl_renderer_set_pgxp_seam(depth ? 1 : 0);
    int ws_mode = 0;
    const DemoTotals t = run_demo_rows(state, work, c, [&](const RunResult& r) -> const char* {
        if (r.stats.renderer != 1 || r.stats.scale != scale)
            return "the run did not draw on OpenGL at the asked scale";
        ws_mode = r.stats.ws_mode;
        return nullptr;
    });
    gl_renderer_set_pgxp_depth(0);
    gl_renderer_set_pgxp_seam(0);
    if (t.seconds <= 0) return;
    state.counters["ws_mode"] = ws_mode;
}

// Points this process's SDL video at the private Xvfb `x`, started with
// one screen of `screen`; false, with the benchmark skipped, when it cannot start.
bool use_private_display(benchmark::State& state, karvo_test::XvfbDisplay& x, const char* screen) {
    std::string why;
    if (!x.start(&why, screen, 600)) {
        state.SkipWithError(why.c_str());
        return false;
    }
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    return true;
}

// A window for an OpenGL 3.3 core context; null when there is none.
SDL_Window* open_gl_window(const char* title, int w, int h, uint64_t flags = 0) {
    if (!psdl::Init(psdl::kInitVideo)) return nullptr;
    psdl::GL_SetCoreContextAttributes(3, 3);
    return psdl::CreateWindow(title, w, h, psdl::kWindowOpenGL | flags);
}

void close_gl_window(SDL_Window* win) {
    if (win) psdl::DestroyWindow(win);
    if (psdl::WasInit(psdl::kInitVideo)) psdl::QuitSubSystem(psdl::kInitVideo);
}

// The OpenGL renderer at 4x, presenting at swap interval 0; its context is
// made after the caller's own switches.
void gl_at_4x() {
    gr_set_backend(1);
    gpu_init();
    gr_set_scale(4);
    gl_renderer_set_swap_interval(0);
}

// Drawing over all of VRAM.
void draw_area_everywhere() {
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | (511u << 10) | 1023u);
}

// `count` shaded quads `w` x 30 in rows of `cols` from column `left` (which
// may lie off the left edge), each quad's shade `shade_step` on from the last.
void shaded_quads(int32_t left, int count, int cols, int32_t w, uint32_t shade_step) {
    auto xy = [](int32_t px, int32_t py) { return (uint32_t(py) << 16) | (uint32_t(px) & 0xFFFFu); };
    for (int i = 0; i < count; ++i) {
        const int32_t x0 = left + (i % cols) * w, y0 = (i / cols) * 30;
        const uint32_t c = uint32_t(i) * shade_step & 0xFFu;
        gpu_write_gp0(0x38000000u | c);
        gpu_write_gp0(xy(x0, y0));
        gpu_write_gp0(0x00FF00u - c);
        gpu_write_gp0(xy(x0 + w, y0));
        gpu_write_gp0(0xFF0000u | c);
        gpu_write_gp0(xy(x0, y0 + 30));
        gpu_write_gp0(0x0000FFu);
        gpu_write_gp0(xy(x0 + w, y0 + 30));
    }
}

// The floor under the presenting rows: a bare clear and swap at swap
// interval 0 in the same shown 1280 x 960 window on a private Xvfb (the
// driver's copy of the frame to the X server included), no renderer.
void BM_gl_swap_floor(benchmark::State& state) {
    karvo_test::XvfbDisplay x;
    if (!use_private_display(state, x, "1280x960x24")) return;
    SDL_Window* win = open_gl_window("karvo swap floor", 1280, 960);
    SDL_GLContext ctx = nullptr;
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
    close_gl_window(win);
}
BENCHMARK(BM_gl_swap_floor)->Iterations(600)->UseRealTime()->Unit(benchmark::kMillisecond);

// The start of a step row, argument 0 its surface reuse: a hidden window on
// the private Xvfb `x` with the renderer at 4x under dynamic resolution;
// null, with the benchmark skipped, when there is none.
SDL_Window* dynres_window(benchmark::State& state, karvo_test::XvfbDisplay& x, const char* title) {
    glr::dyn_set_step_reuse(int(state.range(0)));
    if (!use_private_display(state, x, "640x480x24")) return nullptr;
    SDL_Window* win = open_gl_window(title, 640, 480, psdl::kWindowHidden);
    gl_at_4x();
    gl_renderer_set_dynamic_resolution(1);
    if (!win || !gl_renderer_init_context(win) || gl_renderer_dynamic_resolution_ceiling() != 4) {
        state.SkipWithError("no OpenGL context with dynamic resolution at 4x");
        close_gl_window(win);
        return nullptr;
    }
    return win;
}

// From 2x, a step up to 4x and one back down each iteration, each timed to
// the end of its GPU work: a read of the surface, then `wait_too`'s reads.
template <class Wait>
void time_dynres_steps(benchmark::State& state, Wait&& wait_too) {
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
            wait_too();
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
            t[i] += ms;
        }
        ++steps;
        state.SetIterationTime((t[0] + t[1]) / 1000.0 / steps);
    }
    if (steps) {
        state.counters["up_2x_4x_ms"] = t[0] / steps;
        state.counters["down_4x_2x_ms"] = t[1] / steps;
    }
}

void end_dynres(SDL_Window* win) {
    gl_renderer_shutdown();
    // The display goes with this run: the next row starts on its own.
    close_gl_window(win);
    glr::dyn_set_step_reuse(1);
}

// Dynamic-resolution steps between 2x and 4x over a drawn picture, in this
// process on a hidden window, GPU work included (each step ends with a read
// of the surface): read the step times beside the demo rows' frame times at
// the target scale (up beside opengl_4x, down beside opengl_2x). Argument 0
// is the step as first built (a new surface every step, rectangles copied
// aside by blits, a seed over the whole surface), 1 the step as it runs
// (the surface left is kept for the way back, the seed goes around the
// displayed rectangle, which comes back from the old surface in one pass).
void BM_gl_dynres_step(benchmark::State& state) {
    karvo_test::XvfbDisplay x;
    SDL_Window* win = dynres_window(state, x, "karvo dynres bench");
    if (!win) return;
    // A screenful of shaded quads, as a 320 x 240 frame would have.
    draw_area_everywhere();
    shaded_quads(0, 64, 8, 40, 4);
    time_dynres_steps(state, [] {});
    end_dynres(win);
}
BENCHMARK(BM_gl_dynres_step)->Arg(0)->Arg(1)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// The same steps with two native-wide surfaces (a 16:9 picture of 426
// columns, margins drawn) beside the surface: argument 0 allocates new wide
// surfaces every step, 1 keeps the surfaces a step leaves for the way back
// and takes them again. Read beside the demo rows' frame times at the
// target scale, and beside BM_gl_dynres_step/1 for the wide surfaces' share.
void BM_gl_dynres_step_wide(benchmark::State& state) {
    karvo_test::XvfbDisplay x;
    SDL_Window* win = dynres_window(state, x, "karvo dynres wide bench");
    if (!win) return;
    gr_wide_configure(426, 53);
    draw_area_everywhere();
    // Two display buffers, each with shaded quads over the picture and past both edges.
    for (const uint32_t base : {0u, 320u}) {
        gr_wide_set_target(int(base));
        shaded_quads(int32_t(base) - 50, 80, 10, 42, 3);
    }
    std::vector<uint32_t> row(426 * 4);  // one row of a surface at 4x
    time_dynres_steps(state, [&] {
        // One row of each wide surface: their work is waited for too.
        for (const int key : {0, 320}) gr_wide_dump_full(row.data(), int(row.size()), nullptr, nullptr, key);
    });
    end_dynres(win);
}
BENCHMARK(BM_gl_dynres_step_wide)->Arg(0)->Arg(1)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// The process's CPU time so far, the driver's rasterizer threads included.
double process_cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// One present of a drawn 4x picture (320 x 240 shown in a 1280 x 960 window
// at swap interval 0, in this process), the swap included: argument 0 is
// the plain present, 1 and 2 the post-AA modes (standard, high quality).
// Read the post-AA rows against the plain one; "fps" is presents a second,
// "cpu_ms" the CPU time of one present over all threads (the work itself,
// which a busy machine changes less than the wall time).
void BM_gl_present(benchmark::State& state) {
    karvo_test::XvfbDisplay x;
    if (!use_private_display(state, x, "1280x960x24")) return;
    SDL_Window* win = open_gl_window("karvo present bench", 1280, 960);
    gl_at_4x();
    const unsigned mode = unsigned(state.range(0));
    gl_renderer_set_post_aa(mode);
    if (!win || !gl_renderer_init_context(win)) {
        state.SkipWithError("no OpenGL context in a shown window");
        close_gl_window(win);
        return;
    }
    // Shaded quads with flat-shaded triangles over them: smooth areas and
    // edges in several directions, as a frame of the game has.
    draw_area_everywhere();
    shaded_quads(0, 64, 8, 40, 4);
    for (int i = 0; i < 12; ++i) {
        const uint32_t x0 = uint32_t(i * 26), y0 = uint32_t((i * 37) % 200);
        gpu_write_gp0(0x20000000u | (uint32_t(i * 20) << 8) | 0xF0u);
        gpu_write_gp0((y0 << 16) | x0);
        gpu_write_gp0(((y0 + 17) << 16) | (x0 + 60));
        gpu_write_gp0(((y0 + 40) << 16) | (x0 + 9));
    }
    gl_renderer_present_vram(0, 0, 320, 240, int(mode), 1);
    int n = 0;
    const double cpu0 = process_cpu_ms();
    for (auto _ : state) {
        gl_renderer_invalidate_present();
        gl_renderer_present_vram(0, 0, 320, 240, int(mode), 1);
        ++n;
    }
    state.counters["fps"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
    if (n) state.counters["cpu_ms"] = (process_cpu_ms() - cpu0) / n;
    gl_renderer_shutdown();
    close_gl_window(win);
    gl_renderer_set_post_aa(0);
}
BENCHMARK(BM_gl_present)->Arg(0)->Arg(1)->Arg(2)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef KARVO_BENCH_DEMO
BENCHMARK_CAPTURE(BM_gl_demo, software_1x, 0, 1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_gl_demo, opengl_1x, 1, 1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_gl_demo, opengl_2x, 1, 2)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_gl_demo, opengl_4x, 1, 4)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_gl_demo_depth_wide, opengl_4x_depth_seams_wide, 4, true, true)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_gl_demo_depth_wide, opengl_4x_depth_seams, 4, true, false)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_gl_demo_depth_wide, opengl_4x_wide, 4, false, true)
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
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
