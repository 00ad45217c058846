// The in-game menu's software renderer and the two frame filters, each beside
// a memcpy of the same buffer in the same run. Goals: an open page of 20
// items with status and toast under 1 ms a frame at 640 x 480 and under 3 ms
// at 1280 x 960; the frame blend at 1280 x 960 under 2 ms and within 2x the
// memcpy of that frame; the flash guard under 2 ms when it rewrites every
// pixel and under 1 ms for a frame it passes.
//
// Counters: x_memcpy is the row's time over the memcpy row of the same size
// measured just before it (BM_memcpy/W/H).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "vanto_runtime_ui.h"

namespace {

std::map<int64_t, double> g_memcpy_ns;  // pixels -> ns per copy

std::vector<uint32_t> picture(int w, int h) {
    std::vector<uint32_t> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = 0xFF000000u | uint32_t(x & 255) << 16 | uint32_t(y & 255) << 8 | 0x80;
    return px;
}

void report(benchmark::State& st, int64_t pixels, double total_ns) {
    const double per = total_ns / double(st.iterations());
    const auto it = g_memcpy_ns.find(pixels);
    if (it != g_memcpy_ns.end() && it->second > 0) st.counters["x_memcpy"] = per / it->second;
}

template <class F>
double timed(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
}

void BM_memcpy(benchmark::State& st) {
    const int w = int(st.range(0)), h = int(st.range(1));
    std::vector<uint32_t> src = picture(w, h), dst(src.size());
    double ns = 0;
    for (auto _ : st) {
        ns += timed([&] { std::memcpy(dst.data(), src.data(), src.size() * 4); });
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    g_memcpy_ns[int64_t(w) * h] = ns / double(st.iterations());
}

// 20 items of mixed kinds on one page, the selection scrolled, a status line
// and a three-line toast.
struct MenuHost {
    static int get(void*, const VantoRuntimeUiItem* it, int* out) {
        *out = it->kind == VANTO_RUNTIME_UI_CHOICE ? 1 : 42;
        return 1;
    }
};

const char* const kOptions[] = {"Nearest", "Linear", "Sharp"};

void BM_render_open_page(benchmark::State& st) {
    const int w = int(st.range(0)), h = int(st.range(1));
    std::vector<std::string> labels;
    for (int i = 0; i < 20; ++i) labels.push_back("Setting number " + std::to_string(i));
    std::vector<VantoRuntimeUiItem> items(20);
    for (int i = 0; i < 20; ++i) {
        VantoRuntimeUiItem& it = items[size_t(i)];
        it.id = labels[size_t(i)].c_str();
        it.section = "Display";
        it.label = labels[size_t(i)].c_str();
        it.help = "Help text of the selected setting.";
        it.kind = i % 4;
        it.max = 100;
        it.step = 1;
        if (it.kind == VANTO_RUNTIME_UI_CHOICE) {
            it.options = kOptions;
            it.option_count = 3;
        }
    }
    VantoRuntimeUiDesc d{};
    d.items = items.data();
    d.item_count = items.size();
    d.get_value = MenuHost::get;
    d.subtitle = "Benchmark";
    d.system_id = "PS";
    VantoRuntimeUi* ui = vanto_runtime_ui_create(&d);
    vanto_runtime_ui_open(ui);
    vanto_runtime_ui_enter_section(ui, 0);
    ui->cursor = 17;
    vanto_runtime_ui_set_toast(ui, "Toast", "Second line\nThird line");
    std::vector<uint32_t> px = picture(w, h);
    double ns = 0;
    for (auto _ : st) {
        vanto_runtime_ui_set_status(ui, "Saved");
        ns += timed([&] { vanto_runtime_ui_render_argb8888(ui, px.data(), w, h, w * 4); });
        benchmark::DoNotOptimize(px.data());
        benchmark::ClobberMemory();
    }
    report(st, int64_t(w) * h, ns);
    vanto_runtime_ui_destroy(ui);
}

void BM_frame_blend(benchmark::State& st) {
    const int w = int(st.range(0)), h = int(st.range(1));
    std::vector<uint32_t> px = picture(w, h);
    VantoFrameBlend* b = vanto_frame_blend_create();
    vanto_frame_blend_apply(b, px.data(), w, h, w * 4);
    double ns = 0;
    for (auto _ : st) {
        int r = 0;
        ns += timed([&] { r = vanto_frame_blend_apply(b, px.data(), w, h, w * 4); });
        if (r != 1) st.SkipWithError("the frame was not blended");
        benchmark::ClobberMemory();
    }
    report(st, int64_t(w) * h, ns);
    vanto_frame_blend_destroy(b);
}

// Every frame is limited: the held mean is pushed far from the input before
// each call, so the whole frame is rewritten.
void BM_flash_guard_limited(benchmark::State& st) {
    const int w = int(st.range(0)), h = int(st.range(1));
    std::vector<uint32_t> px = picture(w, h);
    VantoFlashGuard* g = vanto_flash_guard_create();
    vanto_flash_guard_apply(g, px.data(), w, h, w * 4);
    double ns = 0;
    for (auto _ : st) {
        g->limited_run = 0;
        g->held_mean[0] = g->held_mean[1] = g->held_mean[2] = 0;
        int r = 0;
        ns += timed([&] { r = vanto_flash_guard_apply(g, px.data(), w, h, w * 4); });
        if (r != 1) st.SkipWithError("the frame was not limited");
        benchmark::ClobberMemory();
    }
    report(st, int64_t(w) * h, ns);
    vanto_flash_guard_destroy(g);
}

void BM_flash_guard_passed(benchmark::State& st) {
    const int w = int(st.range(0)), h = int(st.range(1));
    std::vector<uint32_t> px = picture(w, h);
    VantoFlashGuard* g = vanto_flash_guard_create();
    vanto_flash_guard_apply(g, px.data(), w, h, w * 4);
    double ns = 0;
    for (auto _ : st) {
        int r = 1;
        ns += timed([&] { r = vanto_flash_guard_apply(g, px.data(), w, h, w * 4); });
        if (r != 0) st.SkipWithError("the frame was limited");
        benchmark::ClobberMemory();
    }
    report(st, int64_t(w) * h, ns);
    vanto_flash_guard_destroy(g);
}

}  // namespace

BENCHMARK(BM_memcpy)->Args({640, 480})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_render_open_page)->Args({640, 480})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_memcpy)->Args({1280, 960})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_render_open_page)->Args({1280, 960})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_frame_blend)->Args({1280, 960})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_flash_guard_limited)->Args({1280, 960})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_flash_guard_passed)->Args({1280, 960})->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
