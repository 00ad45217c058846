// One game-like frame of about 2,000 primitives (textured backdrop tiles,
// gouraud world polygons reaching past the screen edges, HUD sprites) sent
// as an ordering table through the DMA linked-list walker into the software
// renderer at 1x: widescreen off, native-wide 16:9 with tags, coverage and
// HUD shifts, and x-squash 16:9 with the automatic UI prepass, side by side.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "runtime/core/bus_deps.h"
#include "runtime/core/dma.h"
#include "runtime/core/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/ws.h"

extern "C" uint32_t g_psx_render_pass_active;

namespace {

constexpr uint32_t kList = 0x80100000u;

uint32_t vtx(int x, int y) {
    return ((uint32_t)x & 0x7FF) | ((uint32_t)y & 0x7FF) << 16;
}

// Writes the frame's ordering table: 64 entries, every fourth one empty.
uint32_t build_frame(std::vector<uint32_t>* hud_packets) {
    std::vector<std::vector<uint32_t>> nodes;
    uint32_t seed = 12345;
    auto rnd = [&](int n) {
        seed = seed * 1103515245u + 12345u;
        return (int)((seed >> 8) % (uint32_t)n);
    };
    std::vector<uint32_t> env = {0xE3000000u, 0xE4000000u | 319 | 239 << 10, 0xE5000000u,
                                 0xE1000000u | 8 | 2 << 7};
    nodes.push_back(env);
    int prims = 0;
    for (int e = 0; e < 64; ++e) {
        std::vector<uint32_t> n;
        if (e % 4 == 0) {
            nodes.push_back(n);  // an empty entry
            continue;
        }
        for (int k = 0; k < 42 && n.size() < 240; ++k, ++prims) {
            if (e < 8) {  // backdrop tiles
                n.insert(n.end(), {0x64808080u, vtx((k % 20) * 16, (k / 20) * 16), 0, 16u | 16u << 16});
            } else if (e < 60) {  // world
                const int x = rnd(560) - 120, y = rnd(220);
                n.insert(n.end(), {0x30000080u, vtx(x, y), 0x00008000u, vtx(x + 30, y + 5), 0x00800000u,
                                   vtx(x + 10, y + 20)});
            } else {  // HUD
                n.insert(n.end(), {0x78FFFFFFu, vtx(rnd(304), 200 + rnd(24))});
            }
        }
        nodes.push_back(n);
    }
    uint32_t a = kList;
    std::vector<uint32_t> at;
    for (const auto& n : nodes) {
        at.push_back(a);
        a += 4u * (1u + (uint32_t)n.size());
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        const uint32_t next = i + 1 < nodes.size() ? (at[i + 1] & 0xFFFFFF) : 0xFFFFFFu;
        psx_write_word(at[i], (uint32_t)nodes[i].size() << 24 | next);
        for (size_t k = 0; k < nodes[i].size(); ++k)
            psx_write_word(at[i] + 4u * (uint32_t)(k + 1), nodes[i][k]);
        if (i >= 61 && hud_packets) hud_packets->push_back(at[i]);
    }
    (void)prims;
    return at[0];
}

void send(uint32_t first) {
    dma_write(0x1F8010F0u, 1u << 11);
    dma_write(0x1F8010A0u, first & 0xFFFFFF);
    dma_write(0x1F8010A4u, 0);
    g_psx_render_pass_active = 1;  // the walk runs to its end at once
    dma_write(0x1F8010A8u, 0x01000401u);
    g_psx_render_pass_active = 0;
}

void display() {
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x06000000u | 0x200u | 0xC00u << 12);
    gpu_write_gp1(0x07000000u | 16u | 256u << 10);
    gpu_write_gp1(0x08000000u | 1u);
}

void run(benchmark::State& state, int mode) {
    gr_set_backend(0);
    gpu_init();
    dma_init();
    display();
    gpu_ws_set_full_2d(mode != 0);
    gpu_ws_set_auto_ui_squash(mode == 1);
    gpu_ws_set_nw_hud_corners(mode == 2);
    gpu_ws_set_nw_backdrop(mode == 2);
    gpu_ws_configure(16, 9, 0, 0, mode);
    std::vector<uint32_t> hud;
    const uint32_t first = build_frame(&hud);
    for (auto _ : state) {
        s_frame_count += 1;
        if (mode == 2)
            for (uint32_t node : hud) gpu_ws_tag_hud_prim(node, 1);  // tags made each frame, as a mod would
        send(first);
    }
    state.SetItemsProcessed(state.iterations());
    gpu_ws_set_full_2d(0);
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_set_nw_hud_corners(0);
    gpu_ws_set_nw_backdrop(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
}

void BM_WsFrameOff(benchmark::State& state) {
    run(state, 0);
}
void BM_WsFrameNativeWide(benchmark::State& state) {
    run(state, 2);
}
void BM_WsFrameXSquash(benchmark::State& state) {
    run(state, 1);
}

BENCHMARK(BM_WsFrameOff)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WsFrameNativeWide)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WsFrameXSquash)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
