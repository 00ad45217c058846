// Host frame costs: the resampling buffer's throughput in output frames per
// second (44.1 kHz stereo in, 48 kHz out, pushed and pulled in device-sized
// blocks), and the software presenter's cost per frame for a 320 x 240 guest
// display at internal scale 1 and 4, drawn into an offscreen SDL software
// renderer. The presenter figures are shown beside the 16.7 ms frame budget
// ("budget_share" = cost / 16.683 ms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <SDL2/SDL.h>

#include "host/audio_resampler.h"
#include "host/bringup.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/present_sw.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"

namespace {

constexpr double kFrameBudgetMs = 1000.0 / 59.94;

void BM_ResamplerThroughput(benchmark::State& state) {
    RabConfig cfg;
    rab_config_defaults(&cfg);
    cfg.channels = 2;
    cfg.in_rate = 44100.0;
    cfg.out_rate = 48000.0;
    RabState rab{};
    if (rab_init(&rab, &cfg) != 0) {
        state.SkipWithError("rab_init failed");
        return;
    }
    const int out_block = int(state.range(0));
    // Input frames per output block at the nominal ratio, plus a little so the
    // controller sees a steady fill.
    const int in_block = int(std::ceil(out_block * 44100.0 / 48000.0));
    std::vector<int16_t> in(size_t(in_block) * 2), out(size_t(out_block) * 2);
    for (int i = 0; i < in_block; ++i) {
        const int16_t v = int16_t(12000.0 * std::sin(i * 2.0 * M_PI * 440.0 / 44100.0));
        in[size_t(i) * 2] = v;
        in[size_t(i) * 2 + 1] = int16_t(-v);
    }
    // Prime to the target latency first.
    for (int i = 0; i < 64 && rab_fill_ms(&rab) < cfg.target_ms; ++i) rab_push(&rab, in.data(), in_block);
    int64_t frames = 0;
    for (auto _ : state) {
        rab_push(&rab, in.data(), in_block);
        benchmark::DoNotOptimize(rab_pull(&rab, out.data(), out_block));
        frames += out_block;
    }
    state.counters["out_frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["x_realtime_48k"] =
        benchmark::Counter(double(frames) / 48000.0, benchmark::Counter::kIsRate);
    rab_free(&rab);
}
BENCHMARK(BM_ResamplerThroughput)->Arg(256)->Arg(1024);

// One presented frame of a 320 x 240 15-bit display at internal scale k.
void BM_SoftwarePresentFrame(benchmark::State& state) {
    const int k = int(state.range(0));
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 640 * k, 480 * k, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer* renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
    if (!renderer) {
        state.SkipWithError("no SDL software renderer");
        if (surface) SDL_FreeSurface(surface);
        return;
    }
    host_osd_reset_for_tests();
    present_sw_reset_for_tests();
    gpu_init();
    gr_set_scale(k);
    g_video_scale = gr_scale();
    if (g_video_scale != k) {
        state.SkipWithError("the renderer refused the scale");
        SDL_DestroyRenderer(renderer);
        SDL_FreeSurface(surface);
        return;
    }
    g_video_aa = 0;
    sdl_window = nullptr;
    sdl_texture = nullptr;
    sdl_renderer = renderer;
    SDL_RenderSetLogicalSize(renderer, 640 * k, 480 * k);
    g_logical_w = 640 * k;
    gpu_write_gp1(0x03000000u);  // display on
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    for (uint32_t y = 0; y < info.height; ++y)
        for (uint32_t x = 0; x < info.width; ++x)
            gr_vram_write(int(info.display_x + x), int(info.display_y + y),
                          uint16_t((x * 31 / 320) | (y * 31 / 240) << 5));
    for (auto _ : state) benchmark::DoNotOptimize(host_present_frame());
    state.counters["frames_per_s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // Seconds per frame over the budget's seconds: the share of a 16.7 ms frame spent presenting.
    state.counters["budget_share"] =
        benchmark::Counter(double(state.iterations()) * kFrameBudgetMs / 1000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (sdl_texture) SDL_DestroyTexture(sdl_texture);
    sdl_texture = nullptr;
    sdl_renderer = nullptr;
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
    present_sw_reset_for_tests();
    gr_set_scale(1);
    g_video_scale = 1;
}
BENCHMARK(BM_SoftwarePresentFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
