// Software rasterizer throughput at native resolution, in pixels per second,
// beside the console's own rate, on fixed pseudo-random sets of mid-sized
// triangles (vertices within 32 pixels of a centre), of triangles by size
// class (the *_sized rows: no wider or taller than the argument) and 16-64
// pixel rectangles, plus CPU->VRAM upload and VRAM->VRAM copy bandwidth.
// Within one run, BM_tri_gouraud/1 should reach 0.6 of BM_tri_flat/1.
//
// Counters: Mpx/s is pixels covered per second (transparent texels never
// occur: every VRAM word is odd); x_console is that rate over the console's
// (a plain ratio, though printed with the "/s" every rate counter gets);
// console_Mpx/s is the reference used.
// Console references:
// - drawing, untextured and textured alike: one pixel per GPU clock,
//   53.69 MHz NTSC, so 53.69 Mpx/s. Textured and blended draws are never
//   faster than that on the console (texture cache misses and the extra
//   read of blending only slow it down), so it is an upper bound there.
// - upload: DMA moves one 32-bit word (two pixels) per CPU clock at best,
//   33.87 MHz, so 67.7 Mpx/s (135 MB/s).
// - VRAM copy: one read and one write of VRAM per pixel at the GPU clock,
//   so 26.8 Mpx/s.
// Drawing stays inside a 640 x 480 frame buffer at the origin; textures and
// the CLUT live to its right, as a title keeps them. The scale-2 rows (with
// the high-resolution buffer) are for comparison only. KARVO_BENCH_REFERENCE=1
// measures the per-pixel reference paths instead of the span paths.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <random>
#include <vector>

#include "runtime/gpu/gpu_sw_renderer.h"

namespace {

constexpr double kConsoleDrawMpx = 53.69;
constexpr double kConsoleUploadMpx = 67.74;
constexpr double kConsoleCopyMpx = 26.85;

uint16_t g_bench_vram[1024 * 512];

struct Tri {
    int x[3], y[3], u[3], v[3];
    uint16_t c[3];
    uint32_t c24[3];
    int pixels;  // covered at native resolution
};

struct Rect {
    int x, y, w, h, u, v;
    uint16_t c;
};

void setup(int scale) {
    sw_renderer_set_scale(scale);
    sw_renderer_init(g_bench_vram);
    const char* ref = std::getenv("KARVO_BENCH_REFERENCE");
    sw_set_reference_paths(ref && *ref == '1');
    std::mt19937 rng(3);
    for (auto& p : g_bench_vram) p = static_cast<uint16_t>(rng() | 1);
    sw_set_color_modulation(128, 128, 128, 0);
}

// A cleared VRAM at 1x for coverage() to count on.
void start_coverage() {
    sw_renderer_set_scale(1);
    std::fill(std::begin(g_bench_vram), std::end(g_bench_vram), 0);
    sw_renderer_init(g_bench_vram);
}

// Vertex i's texture coordinates and colours, drawn after its position.
void random_attributes(Tri& tr, int i, std::mt19937& rng) {
    tr.u[i] = rng() % 256;
    tr.v[i] = rng() % 256;
    tr.c[i] = static_cast<uint16_t>(rng() & 0x7FFF);
    tr.c24[i] = rng() & 0xFFFFFF;
}

// Covered pixels of a triangle: drawn flat on a cleared VRAM and counted.
int coverage(const Tri& t) {
    sw_draw_flat_triangle(t.x[0], t.y[0], t.x[1], t.y[1], t.x[2], t.y[2], 0x7FFF);
    int x0 = std::max(0, std::min({t.x[0], t.x[1], t.x[2]})),
        x1 = std::min(1023, std::max({t.x[0], t.x[1], t.x[2]}));
    int y0 = std::max(0, std::min({t.y[0], t.y[1], t.y[2]})),
        y1 = std::min(511, std::max({t.y[0], t.y[1], t.y[2]}));
    int n = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            uint16_t& p = g_bench_vram[y * 1024 + x];
            n += p != 0;
            p = 0;
        }
    return n;
}

const std::vector<Tri>& tris() {
    static const std::vector<Tri> t = [] {
        std::vector<Tri> out(4096);
        std::mt19937 rng(7);
        start_coverage();
        for (auto& tr : out) {
            int cx = 32 + rng() % 576, cy = 32 + rng() % 416;
            for (int i = 0; i < 3; ++i) {
                tr.x[i] = cx + static_cast<int>(rng() % 64) - 32;
                tr.y[i] = cy + static_cast<int>(rng() % 64) - 32;
                random_attributes(tr, i, rng);
            }
            tr.pixels = coverage(tr);
        }
        return out;
    }();
    return t;
}

// Triangles no wider or taller than `size` pixels (rows of size pixels or
// less), 1024 of them a set, for the rows a title draws by size class.
const std::vector<Tri>& sized_tris(int size) {
    static std::vector<Tri> sets[1025];
    std::vector<Tri>& out = sets[std::clamp(size, 1, 1024)];
    if (!out.empty()) return out;
    out.resize(1024);
    std::mt19937 rng(13 + size);
    start_coverage();
    for (auto& tr : out) {
        const int cx = rng() % (640 - size), cy = rng() % (480 - std::min(size, 479));
        for (int i = 0; i < 3; ++i) {
            tr.x[i] = cx + static_cast<int>(rng() % (size + 1));
            tr.y[i] = cy + static_cast<int>(rng() % (std::min(size, 479) + 1));
            random_attributes(tr, i, rng);
        }
        tr.pixels = coverage(tr);
    }
    return out;
}

const std::vector<Rect>& rects() {
    static const std::vector<Rect> r = [] {
        std::vector<Rect> out(4096);
        std::mt19937 rng(11);
        for (auto& q : out) {
            q.w = 16 + rng() % 49;
            q.h = 16 + rng() % 49;
            q.x = rng() % (640 - q.w);
            q.y = rng() % (480 - q.h);
            q.u = rng() % 256;
            q.v = rng() % 256;
            q.c = static_cast<uint16_t>(rng() & 0x7FFF);
        }
        return out;
    }();
    return r;
}

void report(benchmark::State& st, double pixels, double console_mpx) {
    st.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
    st.counters["x_console"] = benchmark::Counter(pixels / 1e6 / console_mpx, benchmark::Counter::kIsRate);
    st.counters["console_Mpx/s"] = console_mpx;
    sw_set_semi_transparency(0, 0);
    sw_renderer_set_scale(1);
}

// Texture pages at x 640 (4-bit), 768 (8-bit) and 832 (15-bit), row 0; the
// CLUT at (640, 480).
constexpr uint16_t kPage4 = 10, kPage8 = (1 << 7) | 12, kPage15 = (2 << 7) | 13;
constexpr uint16_t kClutX = 640, kClutY = 480;

enum class TriKind { Flat, Gouraud, Tex, ShadedTex };

template <TriKind K>
void run_tris(benchmark::State& st, uint16_t page, int semi_mode) {
    const auto& t = tris();
    setup(static_cast<int>(st.range(0)));
    if (semi_mode >= 0) sw_set_semi_transparency(1, semi_mode);
    size_t i = 0;
    double px = 0;
    for (auto _ : st) {
        const Tri& r = t[i++ & 4095];
        if constexpr (K == TriKind::Flat)
            sw_draw_flat_triangle(r.x[0], r.y[0], r.x[1], r.y[1], r.x[2], r.y[2], r.c[0]);
        else if constexpr (K == TriKind::Gouraud)
            sw_draw_gouraud_triangle(r.x[0], r.y[0], r.c[0], r.x[1], r.y[1], r.c[1], r.x[2], r.y[2], r.c[2]);
        else if constexpr (K == TriKind::Tex)
            sw_draw_textured_triangle(r.x[0], r.y[0], r.u[0], r.v[0], r.x[1], r.y[1], r.u[1], r.v[1], r.x[2],
                                      r.y[2], r.u[2], r.v[2], kClutX, kClutY, page);
        else
            sw_draw_shaded_textured_triangle(r.x[0], r.y[0], r.u[0], r.v[0], r.c24[0], r.x[1], r.y[1], r.u[1],
                                             r.v[1], r.c24[1], r.x[2], r.y[2], r.u[2], r.v[2], r.c24[2],
                                             kClutX, kClutY, page, 0);
        px += r.pixels;
    }
    report(st, px, kConsoleDrawMpx);
}

void BM_tri_flat(benchmark::State& st) {
    run_tris<TriKind::Flat>(st, 0, -1);
}
void BM_tri_gouraud(benchmark::State& st) {
    run_tris<TriKind::Gouraud>(st, 0, -1);
}
void BM_tri_tex4(benchmark::State& st) {
    run_tris<TriKind::Tex>(st, kPage4, -1);
}
void BM_tri_tex8(benchmark::State& st) {
    run_tris<TriKind::Tex>(st, kPage8, -1);
}
void BM_tri_tex15(benchmark::State& st) {
    run_tris<TriKind::Tex>(st, kPage15, -1);
}
void BM_tri_tex4_gouraud(benchmark::State& st) {
    run_tris<TriKind::ShadedTex>(st, kPage4, -1);
}
void BM_tri_semi_flat(benchmark::State& st) {
    run_tris<TriKind::Flat>(st, 0, 0);
}
void BM_tri_semi_gouraud(benchmark::State& st) {
    run_tris<TriKind::Gouraud>(st, 0, 1);
}
void BM_tri_semi_tex15(benchmark::State& st) {
    run_tris<TriKind::Tex>(st, kPage15, 1);
}

// Triangles by size class (range 0: the largest width and height), at
// native resolution: the short rows keep the eight-pixel loops, the long
// ones take the sixteen-pixel ones where the CPU has AVX2.
template <TriKind K>
void run_sized(benchmark::State& st, uint16_t page) {
    const auto& t = sized_tris(static_cast<int>(st.range(0)));
    setup(1);
    size_t i = 0;
    double px = 0;
    for (auto _ : st) {
        const Tri& r = t[i++ & 1023];
        if constexpr (K == TriKind::Flat)
            sw_draw_flat_triangle(r.x[0], r.y[0], r.x[1], r.y[1], r.x[2], r.y[2], r.c[0]);
        else if constexpr (K == TriKind::Gouraud)
            sw_draw_gouraud_triangle(r.x[0], r.y[0], r.c[0], r.x[1], r.y[1], r.c[1], r.x[2], r.y[2], r.c[2]);
        else
            sw_draw_textured_triangle(r.x[0], r.y[0], r.u[0], r.v[0], r.x[1], r.y[1], r.u[1], r.v[1], r.x[2],
                                      r.y[2], r.u[2], r.v[2], kClutX, kClutY, page);
        px += r.pixels;
    }
    report(st, px, kConsoleDrawMpx);
}
void BM_tri_flat_sized(benchmark::State& st) {
    run_sized<TriKind::Flat>(st, 0);
}
void BM_tri_gouraud_sized(benchmark::State& st) {
    run_sized<TriKind::Gouraud>(st, 0);
}
void BM_tri_tex4_sized(benchmark::State& st) {
    run_sized<TriKind::Tex>(st, kPage4);
}
void BM_tri_tex15_sized(benchmark::State& st) {
    run_sized<TriKind::Tex>(st, kPage15);
}

// A 320 x 240 gouraud backdrop as two triangles, the whole picture each
// iteration (long rows, unlike the mid-sized sets above).
void BM_tri_gouraud_screen(benchmark::State& st) {
    setup(1);
    const uint16_t top = 0x7C1F, bottom = 0x03E0;
    for (auto _ : st) {
        sw_draw_gouraud_triangle(0, 0, top, 320, 0, top, 0, 240, bottom);
        sw_draw_gouraud_triangle(320, 0, top, 0, 240, bottom, 320, 240, bottom);
        benchmark::ClobberMemory();
    }
    report(st, double(st.iterations()) * 320 * 240, kConsoleDrawMpx);
}

template <bool Textured>
void run_rects(benchmark::State& st, uint16_t page, int semi_mode, int modulate) {
    const auto& q = rects();
    setup(1);
    if (semi_mode >= 0) sw_set_semi_transparency(1, semi_mode);
    if (modulate) sw_set_color_modulation(200, 100, 60, 0);
    size_t i = 0;
    double px = 0;
    for (auto _ : st) {
        const Rect& r = q[i++ & 4095];
        if constexpr (Textured)
            sw_draw_textured_rect(r.x, r.y, r.w, r.h, r.u, r.v, kClutX, kClutY, page);
        else
            sw_draw_flat_rect(r.x, r.y, r.w, r.h, r.c);
        px += double(r.w) * r.h;
    }
    report(st, px, kConsoleDrawMpx);
}

void BM_rect_flat(benchmark::State& st) {
    run_rects<false>(st, 0, -1, 0);
}
void BM_rect_tex4(benchmark::State& st) {
    run_rects<true>(st, kPage4, -1, 0);
}
void BM_rect_tex8(benchmark::State& st) {
    run_rects<true>(st, kPage8, -1, 0);
}
void BM_rect_tex15(benchmark::State& st) {
    run_rects<true>(st, kPage15, -1, 0);
}
void BM_rect_tex4_modulated(benchmark::State& st) {
    run_rects<true>(st, kPage4, -1, 1);
}
void BM_rect_semi_flat(benchmark::State& st) {
    run_rects<false>(st, 0, 0, 0);
}
void BM_rect_semi_tex4(benchmark::State& st) {
    run_rects<true>(st, kPage4, 2, 0);
}

// 8 x 8 15-bit sprites tinted by the draw colour, as a title draws its
// font: one glyph a draw, hundreds a frame, none over its own texels.
void BM_sprite8_tex15_modulated(benchmark::State& st) {
    const auto& q = rects();
    setup(1);
    sw_set_color_modulation(96, 160, 200, 0);
    size_t i = 0;
    for (auto _ : st) {
        const Rect& r = q[i++ & 4095];
        // Right of column 64, where the 15-bit page's texels wrap to.
        sw_draw_textured_rect(64 + r.x % 560, r.y, 8, 8, r.u & 0xF8, r.v & 0xF8, kClutX, kClutY, kPage15);
    }
    report(st, double(st.iterations()) * 64, kConsoleDrawMpx);
}

// Upload of a w x h block (range 0 = w) from CPU memory, not wrapping.
void BM_vram_upload(benchmark::State& st) {
    int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
    setup(1);
    std::vector<uint16_t> src(size_t(w) * h);
    std::mt19937 rng(5);
    for (auto& p : src) p = static_cast<uint16_t>(rng());
    int k = 0;
    for (auto _ : st) {
        sw_vram_transfer_in(w == 1024 ? 0 : (k * 64) % (1024 - w), w == 1024 ? 0 : (k * 32) % (512 - h), w, h,
                            src.data());
        ++k;
        benchmark::ClobberMemory();
    }
    report(st, double(st.iterations()) * w * h, kConsoleUploadMpx);
    st.SetBytesProcessed(int64_t(st.iterations()) * w * h * 2);
}

// VRAM->VRAM copy of a w x h block between non-overlapping places.
void BM_vram_copy(benchmark::State& st) {
    int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
    setup(1);
    int k = 0;
    for (auto _ : st) {
        int sx = (k * 16) % 256, sy = (k * 8) % 64;
        sw_copy_rect(sx, sy, 512 + sx, 256 + sy, w, h);
        ++k;
        benchmark::ClobberMemory();
    }
    report(st, double(st.iterations()) * w * h, kConsoleCopyMpx);
    st.SetBytesProcessed(int64_t(st.iterations()) * w * h * 2);
}

BENCHMARK(BM_tri_flat)->Arg(1);
BENCHMARK(BM_tri_gouraud)->Arg(1)->Arg(2);
BENCHMARK(BM_tri_tex4)->Arg(1)->Arg(2);
BENCHMARK(BM_tri_tex8)->Arg(1);
BENCHMARK(BM_tri_tex15)->Arg(1);
BENCHMARK(BM_tri_tex4_gouraud)->Arg(1);
BENCHMARK(BM_tri_semi_flat)->Arg(1);
BENCHMARK(BM_tri_semi_gouraud)->Arg(1);
BENCHMARK(BM_tri_semi_tex15)->Arg(1)->Arg(2);
BENCHMARK(BM_tri_gouraud_screen);
BENCHMARK(BM_tri_flat_sized)->Arg(16)->Arg(32)->Arg(64)->Arg(128)->Arg(256)->Arg(480);
BENCHMARK(BM_tri_gouraud_sized)->Arg(16)->Arg(32)->Arg(64)->Arg(128)->Arg(256)->Arg(480);
BENCHMARK(BM_tri_tex4_sized)->Arg(16)->Arg(32)->Arg(64)->Arg(128)->Arg(256)->Arg(480);
BENCHMARK(BM_tri_tex15_sized)->Arg(16)->Arg(32)->Arg(64)->Arg(128)->Arg(256)->Arg(480);
BENCHMARK(BM_rect_flat);
BENCHMARK(BM_rect_tex4);
BENCHMARK(BM_rect_tex8);
BENCHMARK(BM_rect_tex15);
BENCHMARK(BM_rect_tex4_modulated);
BENCHMARK(BM_rect_semi_flat);
BENCHMARK(BM_rect_semi_tex4);
BENCHMARK(BM_sprite8_tex15_modulated);
BENCHMARK(BM_vram_upload)->Args({256, 256})->Args({1024, 512})->Args({16, 16});
BENCHMARK(BM_vram_copy)->Args({256, 256})->Args({16, 16});

}  // namespace

BENCHMARK_MAIN();
