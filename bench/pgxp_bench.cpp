// Precision geometry costs:
// - textured triangles through the GPU core and the software renderer at
//   1x, every vertex found in the shadow with geometry correction and
//   perspective texturing on, against both off (at most 15% slower);
// - checkpoint begin and rollback around a pass that rewrote 20,000 memory
//   slots (under 1% of a 59.94 Hz frame, 167 us).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "runtime/core/gte_precision.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/pgxp.h"

namespace {

constexpr uint32_t kPackets = 0x80100000u;
constexpr int kTriangles = 256;

uint32_t xy(int x, int y) {
    return (uint32_t(y) << 16) | (uint32_t(x) & 0xFFFFu);
}

// A precise vertex in SXY2 stored at an address, as SWC2 does.
void store_vertex(uint32_t address, uint32_t word, int32_t x, int32_t y, uint16_t z) {
    pgxp_test_seed_gte_sxy(2, word, x, y, z, 1);
    psx_pgxp_cop2(nullptr, (0x3Au << 26) | (14u << 16), word, address);
}

struct Scene {
    std::vector<std::vector<uint32_t>> packets;
};

// 256 textured triangles of about 40 x 40 pixels over a 15-bit page.
Scene make_scene(bool seed) {
    Scene s;
    for (int i = 0; i < kTriangles; ++i) {
        const int x = 8 + (i % 16) * 18, y = 8 + (i / 16) * 14;
        const uint32_t v[3] = {xy(x, y), xy(x + 40, y + 4), xy(x + 6, y + 40)};
        s.packets.push_back({0x24808080u, v[0], 0x0000u, v[1], (0x10Au << 16) | 63u, v[2], 63u << 8});
        if (!seed) continue;
        const uint32_t base = kPackets + 64u * uint32_t(i);
        for (int k = 0; k < 3; ++k) {
            const int32_t px = int32_t(int16_t(v[k])) * 65536 + 0x4000;
            const int32_t py = int32_t(int16_t(v[k] >> 16)) * 65536 + 0x8000;
            store_vertex(base + 4u + 8u * uint32_t(k), v[k], px, py, uint16_t(300 + 20 * k));
        }
    }
    return s;
}

void BM_pgxp_textured_triangles(benchmark::State& state) {
    // 0 both off, 1 both on, 2 geometry correction alone (the lookups
    // without the perspective rows).
    const bool on = state.range(0) != 0, perspective = state.range(0) == 1;
    gr_set_backend(0);
    gpu_init();
    gr_set_scale(1);
    for (uint32_t w : {0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u, 0xE100010Au}) gpu_write_gp0(w);
    gte_geometry_correction_set(on);
    gpu_texture_correction_set(perspective);
    pgxp_set_position_fallback(0);
    const Scene scene = make_scene(on);
    const int hits0 = gpu_texture_correction_hits();
    uint64_t tris = 0;
    for (auto _ : state) {
        for (int i = 0; i < kTriangles; ++i) {
            gpu_set_gp0_source(kPackets + 64u * uint32_t(i));
            for (uint32_t w : scene.packets[size_t(i)]) gpu_write_gp0(w);
        }
        tris += kTriangles;
    }
    gpu_set_gp0_source(0xFFFFFFFFu);
    if (perspective && gpu_texture_correction_hits() - hits0 < kTriangles)
        state.SkipWithError("vertices were not found");
    state.counters["triangles_per_s"] = benchmark::Counter(double(tris), benchmark::Counter::kIsRate);
    gte_geometry_correction_set(0);
    gpu_texture_correction_set(0);
    pgxp_set_position_fallback(1);
}
BENCHMARK(BM_pgxp_textured_triangles)->ArgName("corrections")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_pgxp_checkpoint_20000_slots(benchmark::State& state) {
    pgxp_set_enabled(1);
    for (uint32_t i = 0; i < 20000; ++i) store_vertex(0x80000000u + 4 * i, xy(1, 2), 65536 + 7, 131072, 9);
    for (auto _ : state) {
        pgxp_checkpoint_begin();
        state.PauseTiming();
        for (uint32_t i = 0; i < 20000; ++i) store_vertex(0x80000000u + 4 * i, xy(3, 4), 3 * 65536, 4 * 65536, 5);
        state.ResumeTiming();
        pgxp_checkpoint_rollback();
    }
    if (pgxp_test_journal_entries() != 0) state.SkipWithError("the journal was not emptied");
    pgxp_set_enabled(0);
}
BENCHMARK(BM_pgxp_checkpoint_20000_slots)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
