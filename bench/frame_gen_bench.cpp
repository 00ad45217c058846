// Frame generation without GL: the camera fit of one real-frame pair and the
// placement of one generated frame, on a scene of a few thousand sourced
// triangles (with shared corners and sourceless neighbours) moved by a small
// camera turn.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "render/gl/frame_gen.h"

namespace {

struct Scene {
    FgPrimList a{}, b{};
    std::vector<FgMark> marks;
    FgCamFit fit{};
    explicit Scene(int tris) {
        const double ang = 0.02, q[4] = {std::cos(ang / 2), 0, std::sin(ang / 2), 0};
        double r[9];
        q_to_m(q, r);
        const float area[4] = {0, 0, 320, 240};
        const uint32_t aw[4] = {0, 0, 320, 240};
        const uint32_t view = fg_hash(0x811C9DC5u, aw, 4);
        const int grid = (int)std::sqrt((double)tris / 2) + 1;
        int made = 0;
        for (int gy = 0; gy < grid && made < tris; ++gy)
            for (int gx = 0; gx < grid && made < tris; ++gx)
                for (int half = 0; half < 2 && made < tris; ++half, ++made) {
                    const int cx[3] = {gx, gx + 1, half ? gx + 1 : gx},
                              cy[3] = {gy, half ? gy + 1 : gy, gy + 1};
                    FgPrim pa{}, pb{};
                    pa.view = pb.view = view;
                    memcpy(pa.area, area, sizeof area);
                    memcpy(pb.area, area, sizeof area);
                    for (int k = 0; k < 3; ++k) {
                        const uint32_t id = 1 + cy[k] * (grid + 1) + cx[k];
                        const float p[3] = {(float)(cx[k] * 4 - grid * 2), (float)(cy[k] * 3 - grid * 1.5),
                                            (float)(200 + ((cx[k] * 7 + cy[k] * 3) % 40))};
                        float m[3];
                        for (int i = 0; i < 3; ++i)
                            m[i] = (float)(r[i * 3] * p[0] + r[i * 3 + 1] * p[1] + r[i * 3 + 2] * p[2]);
                        m[2] += 1.5f;
                        // Every eighth triangle has a corner without a source.
                        const bool sourced = !(made % 8 == 0 && k == 2);
                        pa.src_id[k] = pb.src_id[k] = sourced ? id : 0;
                        memcpy(pa.src_pos[k], p, sizeof p);
                        memcpy(pb.src_pos[k], m, sizeof m);
                        pa.h[k] = pb.h[k] = 256;
                        pa.x[k] = 160 + p[0] * 256 / p[2];
                        pa.y[k] = 120 + p[1] * 256 / p[2];
                        pb.x[k] = 160 + m[0] * 256 / m[2];
                        pb.y[k] = 120 + m[1] * 256 / m[2];
                    }
                    fg_prims_add(&a, &pa);
                    fg_prims_add(&b, &pb);
                }
        marks.resize(3 * b.count);
    }
    ~Scene() {
        fg_prims_free(&a);
        fg_prims_free(&b);
    }
};

void BM_FrameGenCameraFit(benchmark::State& st) {
    Scene sc((int)st.range(0));
    FgCamParams p;
    fg_cam_defaults(&p);
    for (auto _ : st) {
        benchmark::DoNotOptimize(fg_cam_fit(&sc.a, &sc.b, &p, &sc.fit, sc.marks.data()));
    }
    st.counters["ok"] = sc.fit.ok;
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_FrameGenCameraFit)->Arg(1000)->Arg(4000);

void BM_FrameGenPlace(benchmark::State& st) {
    Scene sc((int)st.range(0));
    FgCamParams p;
    fg_cam_defaults(&p);
    fg_cam_fit(&sc.a, &sc.b, &p, &sc.fit, sc.marks.data());
    std::vector<float> x(3 * sc.b.count), y(3 * sc.b.count);
    FgViewMargins margins;
    double t = 0.25;
    for (auto _ : st) {
        fg_cam_place(&sc.b, &sc.fit, sc.marks.data(), t, x.data(), y.data(), &margins);
        benchmark::DoNotOptimize(x.data());
        t = t < 0.7 ? t + 0.25 : 0.25;
    }
    st.counters["neighbours"] = sc.fit.n_neighbour;
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_FrameGenPlace)->Arg(1000)->Arg(4000);

}  // namespace

BENCHMARK_MAIN();
