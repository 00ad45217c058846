// Frame generation without GL: the camera fit of one real-frame pair and the
// placement of one generated frame, on a scene of a few thousand sourced
// triangles (with shared corners and sourceless neighbours) moved by a small
// camera turn. With the test support linked, also on OpenGL (llvmpipe on a
// private Xvfb, one child process per row): the scene of
// tests/support/fg_scene.h through the render thread with frame generation
// forced, each method in its own row (and each again on a native-wide
// surface: the scene with its margins, shown by wide presents), and in
// every row the cost of a
// rendered (real) frame beside that of a generated one from the same run:
// "real_cpu_ms", "real_gpu_ms", "real_ms" (the larger of the two per frame),
// "gen_ms" (likewise) and "gen_share" = gen_ms / real_ms (goal: below 0.25).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "render/gl/frame_gen.h"

#ifdef KARVO_BENCH_GL_SCENES
#include <memory>
#include <string>

#include "render/gl/gl_rt_control.h"
#include "render/gl/gl_rt_ring.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu_render.h"
#include "support/fg_scene.h"
#include "support/gl_scene_run.h"
#include "support/xvfb_display.h"
#endif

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

#ifdef KARVO_BENCH_GL_SCENES
constexpr int kFlips = 60;

karvo_test::XvfbDisplay* display() {
    static std::unique_ptr<karvo_test::XvfbDisplay> x;
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::string why;
        x = std::make_unique<karvo_test::XvfbDisplay>();
        if (!karvo_test::XvfbDisplay::installed() || !x->start(&why, "640x480x24", 600)) x.reset();
    }
    return x.get();
}

// The camera pans back and forth over the first ten scene frames: further
// on, the scene leaves the picture and the rows would time an empty frame.
double scene_frame(int flip) {
    const int k = flip % 20;
    return k < 10 ? k : 20 - k;
}

double at(const std::vector<uint8_t>& b, size_t i) {
    double v = 0;
    if (b.size() >= (i + 1) * 8) std::memcpy(&v, b.data() + i * 8, 8);
    return v;
}

void BM_FrameGenGl(benchmark::State& st, int method, bool wide) {
    karvo_test::XvfbDisplay* x = display();
    if (!x) {
        st.SkipWithError("no Xvfb");
        return;
    }
    double real_cpu = 0, real_gpu = 0, real = 0, gen = 0;
    for (auto _ : st) {
        karvo_gl::SceneRun run;
        run.renderer = 1;
        run.scale = 1;
        run.display = x->display();
        run.env = {{"PSX_FRAME_GEN_FORCE", "1"}};
        run.draw = [method, wide] {
            gl_renderer_set_frame_generation(1);
            gl_renderer_set_frame_generation_method(method);
            gl_renderer_frame_gen_configure(60.0, 60.0);
            if (!gl_renderer_render_thread_start(2)) return;
            gl_renderer_render_thread_measure(1);
            if (wide) gr_wide_configure(karvo_gl::kFgSceneWideW, karvo_gl::kFgSceneWideOff);
            for (int f = 0; f < kFlips; ++f) {
                if (wide)
                    karvo_gl::fg_scene_draw_wide(scene_frame(f), f & 1);
                else
                    karvo_gl::fg_scene_draw(scene_frame(f), f & 1);
                for (int v = 0; v < 2; ++v) {
                    if (wide)
                        gl_renderer_present_wide_fbo(0, (f & 1) * 256, karvo_gl::kFgSceneH, 0);
                    else
                        gl_renderer_present_vram(0, (f & 1) * 256, karvo_gl::kFgSceneW, karvo_gl::kFgSceneH,
                                                 0, 0);
                    gl_renderer_render_thread_frame_boundary();
                }
            }
        };
        run.probe = [](std::vector<uint8_t>& out) {
            gl_renderer_render_thread_stop();  // every frame has run and been measured
            uint64_t c[6] = {}, gen = 0, measured = 0, ns = 0;
            gl_renderer_render_thread_costs(c);
            gl_renderer_frame_gen_costs(&gen, &measured, &ns);
            const double v[4] = {c[0] ? double(c[2]) / 1e6 / double(c[0]) : 0,
                                 c[4] ? double(c[3]) / 1e6 / double(c[4]) : 0,
                                 c[0] ? double(c[1]) / 1e6 / double(c[0]) : 0,
                                 measured ? double(ns) / 1e6 / double(measured) : 0};
            const uint8_t* p = reinterpret_cast<const uint8_t*>(v);
            out.insert(out.end(), p, p + sizeof v);
        };
        const karvo_gl::SceneResult r = karvo_gl::run_scene(run);
        if (!r.ok) {
            st.SkipWithError(r.error.c_str());
            return;
        }
        real_cpu = at(r.probe, 0);
        real_gpu = at(r.probe, 1);
        real = at(r.probe, 2);
        gen = at(r.probe, 3);
    }
    st.counters["real_cpu_ms"] = real_cpu;
    st.counters["real_gpu_ms"] = real_gpu;
    st.counters["real_ms"] = real;
    st.counters["gen_ms"] = gen;
    st.counters["gen_share"] = real > 0 ? gen / real : 0;
}
BENCHMARK_CAPTURE(BM_FrameGenGl, redraw, 0, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FrameGenGl, reproject, 1, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FrameGenGl, redraw_wide, 0, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FrameGenGl, reproject_wide, 1, true)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
