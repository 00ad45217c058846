// Software rasterizer throughput: textured (4-bit CLUT and 15-bit) and
// Gouraud triangles per second at native scale and at scale 2, on a
// fixed pseudo-random set of mid-sized triangles.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "runtime/gpu/gpu_sw_renderer.h"

namespace {

uint16_t g_bench_vram[1024 * 512];

struct Tri {
    int x[3], y[3], u[3], v[3];
    uint16_t c[3];
};

const std::vector<Tri>& tris() {
    static const std::vector<Tri> t = [] {
        std::vector<Tri> out(4096);
        std::mt19937 rng(7);
        for (auto& tr : out) {
            int cx = 32 + rng() % 960, cy = 32 + rng() % 448;
            for (int i = 0; i < 3; ++i) {
                tr.x[i] = cx + static_cast<int>(rng() % 64) - 32;
                tr.y[i] = cy + static_cast<int>(rng() % 64) - 32;
                tr.u[i] = rng() % 256;
                tr.v[i] = rng() % 256;
                tr.c[i] = static_cast<uint16_t>(rng() & 0x7FFF);
            }
        }
        return out;
    }();
    return t;
}

void setup(int scale) {
    sw_renderer_set_scale(scale);
    sw_renderer_init(g_bench_vram);
    std::mt19937 rng(3);
    for (auto& p : g_bench_vram) p = static_cast<uint16_t>(rng() | 1);
    sw_set_color_modulation(128, 128, 128, 0);
}

void BM_textured_4bit(benchmark::State& st) {
    setup(static_cast<int>(st.range(0)));
    const auto& t = tris();
    size_t i = 0;
    for (auto _ : st) {
        const Tri& r = t[i++ & 4095];
        sw_draw_textured_triangle(r.x[0], r.y[0], r.u[0], r.v[0], r.x[1], r.y[1], r.u[1], r.v[1], r.x[2],
                                  r.y[2], r.u[2], r.v[2], 0, 480, 5);
    }
    st.SetItemsProcessed(st.iterations());
    sw_renderer_set_scale(1);
}

void BM_textured_15bit_semi(benchmark::State& st) {
    setup(static_cast<int>(st.range(0)));
    sw_set_semi_transparency(1, 0);
    const auto& t = tris();
    size_t i = 0;
    for (auto _ : st) {
        const Tri& r = t[i++ & 4095];
        sw_draw_textured_triangle(r.x[0], r.y[0], r.u[0], r.v[0], r.x[1], r.y[1], r.u[1], r.v[1], r.x[2],
                                  r.y[2], r.u[2], r.v[2], 0, 0, (2 << 7) | 6);
    }
    st.SetItemsProcessed(st.iterations());
    sw_renderer_set_scale(1);
}

void BM_gouraud(benchmark::State& st) {
    setup(static_cast<int>(st.range(0)));
    const auto& t = tris();
    size_t i = 0;
    for (auto _ : st) {
        const Tri& r = t[i++ & 4095];
        sw_draw_gouraud_triangle(r.x[0], r.y[0], r.c[0], r.x[1], r.y[1], r.c[1], r.x[2], r.y[2], r.c[2]);
    }
    st.SetItemsProcessed(st.iterations());
    sw_renderer_set_scale(1);
}

BENCHMARK(BM_textured_4bit)->Arg(1)->Arg(2);
BENCHMARK(BM_textured_15bit_semi)->Arg(1)->Arg(2);
BENCHMARK(BM_gouraud)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
