// Frame generation on OpenGL under Xvfb, without a guest: the scene of
// support/fg_scene.h (projected vertices with the precision hand-off's
// source data beside every triangle) drawn through the render thread,
// double-buffered with a flip every two refreshes and the render thread's
// clock held at each refresh. At the flip
// of the fourth frame the generated frame (phase 0.5) is read from the
// generator's surface and compared with the true in-between frame, the
// scene drawn directly at the camera halfway between the two real frames;
// for both methods it must be far closer to that than the newer real frame
// is. The statistics count one generated frame per planned flip, and with
// frame generation on the real frames end exactly as they do with it off.
// Screenshot bursts taken meanwhile hold the window's pictures in the order
// the window showed them, each tagged generated or real. The kept real-frame
// image is made once and reused by every plan, and a frame shown from a
// native-wide surface is generated on the generator's wide surface, its
// margins included.
#include <GL/glcorearb.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gl/gl_fixture.h"
#include "host/present_diag.h"
#include "platform/sdl/psx_sdl.h"
#include "render/gl/frame_gen_gl.h"
#include "render/gl/gl_native_wide.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/gl_rt_control.h"
#include "render/gl/gl_rt_ring.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu_render.h"
#include "support/e2e_harness.h"
#include "support/fg_scene.h"
#include "support/test_paths.h"

namespace {

using karvo_gl::GlFixture;
using karvo_gl::SceneResult;
using karvo_gl::SceneRun;

using karvo_gl::fg_scene_draw;
using karvo_gl::fg_scene_draw_wide;

constexpr int kW = karvo_gl::kFgSceneW, kH = karvo_gl::kFgSceneH;
constexpr uint64_t kRefreshNs = 16666667;  // 60 Hz

std::atomic<uint64_t> g_now{1000000000ull};
uint64_t test_clock(void*) {
    return g_now.load();
}

// The refresh: the host's present of the displayed buffer and its frame
// boundary, with the render thread's clock at this refresh once it has run.
void refresh(int vblank, int buffer) {
    rt_drain();
    g_now.store(1000000000ull + uint64_t(vblank) * kRefreshNs);
    gl_renderer_present_vram(0, buffer * 256, kW, kH, 0, 0);
    gl_renderer_render_thread_frame_boundary();
    rt_drain();
}

// Frames 0..frames-1, each flipped to and shown for two refreshes.
void run_flips(int frames, bool sources = true) {
    int vblank = 0;
    for (int f = 0; f < frames; ++f) {
        fg_scene_draw(f, f & 1, sources);
        refresh(vblank++, f & 1);
        refresh(vblank++, f & 1);
    }
}

void start_generation(int method, double refresh_hz = 60.0) {
    rt_set_clock_for_tests(test_clock, nullptr);
    gl_renderer_set_frame_generation(1);
    gl_renderer_set_frame_generation_method(method);
    gl_renderer_frame_gen_configure(refresh_hz, 60.0);
    ASSERT_TRUE(gl_renderer_render_thread_start(1)) << "the render thread did not start";
}

std::string json() {
    std::vector<char> buf(8192);
    const int n = gl_renderer_frame_gen_json(buf.data(), int(buf.size()));
    return std::string(buf.data(), size_t(n < int(buf.size()) ? n : int(buf.size()) - 1));
}

long long member(const std::string& j, const char* key) {
    const std::string k = std::string("\"") + key + "\":";
    const size_t at = j.find(k);
    if (at == std::string::npos) return -1;
    return std::atoll(j.c_str() + at + k.size());
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), p, p + 4);
}
uint32_t get_u32(const std::vector<uint8_t>& b, size_t i) {
    uint32_t v = 0;
    if (b.size() >= (i + 1) * 4) std::memcpy(&v, b.data() + i * 4, 4);
    return v;
}

// Pixels whose colour differs by more than `tol` in a channel.
int mismatched(const uint32_t* a, const uint32_t* b, size_t n, int tol = 24) {
    int bad = 0;
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            const int d = int((a[i] >> (8 * c)) & 255) - int((b[i] >> (8 * c)) & 255);
            if (d > tol || d < -tol) {
                ++bad;
                break;
            }
        }
    return bad;
}

class FrameGenOnGl : public GlFixture {
public:
    static SceneResult gl_run(const std::function<void()>& draw, SceneRun run) { return gl(draw, 1, run); }
};

// The scene at `frame` drawn directly into buffer 1, read at full size.
SceneResult ref_at(double frame) {
    return FrameGenOnGl::gl_run([frame] { fg_scene_draw(frame, 1); },
                                [] {
                                    SceneRun r;
                                    r.hires_x = 0;
                                    r.hires_y = 256;
                                    r.hires_w = kW;
                                    r.hires_h = kH;
                                    return r;
                                }());
}

struct Generated {
    bool ok = false;
    int rect[4] = {};
    std::vector<uint32_t> px;
    std::string json;
};

// Four frames: frames 2 (buffer 0) and 3 (buffer 1) are the pair of the
// last plan, whose generated frame stays in the generator's surface.
Generated generate(int method, int frames = 4, int present_thread = 0, double refresh_hz = 60.0,
                   bool sources = true) {
    SceneRun run;
    run.env = {{"PSX_FRAME_GEN_FORCE", "1"}};
    run.probe = [](std::vector<uint8_t>& out) {
        const std::string j = json();
        gl_renderer_render_thread_sync("test");
        int rect[4] = {};
        const int have = fg_last_generated_rect(rect);
        std::vector<uint32_t> px(size_t(kW) * kH);
        const int read = have && rect[2] == kW && rect[3] == kH &&
                         fg_read_generated(rect[0], rect[1], rect[2], rect[3], px.data(), nullptr);
        put_u32(out, uint32_t(read));
        for (int v : rect) put_u32(out, uint32_t(v));
        put_u32(out, uint32_t(j.size()));
        out.insert(out.end(), j.begin(), j.end());
        const uint8_t* p = reinterpret_cast<const uint8_t*>(px.data());
        out.insert(out.end(), p, p + px.size() * 4);
    };
    const SceneResult r = FrameGenOnGl::gl_run(
        [method, frames, present_thread, refresh_hz, sources] {
            gl_renderer_set_present_thread(present_thread, 3);
            start_generation(method, refresh_hz);
            run_flips(frames, sources);
        },
        run);
    Generated g;
    if (!r.ok) return g;
    g.ok = get_u32(r.probe, 0) == 1;
    for (int i = 0; i < 4; ++i) g.rect[i] = int(get_u32(r.probe, size_t(1 + i)));
    const uint32_t jn = get_u32(r.probe, 5);
    if (r.probe.size() < 24 + jn + size_t(kW) * kH * 4) {
        g.ok = false;
        return g;
    }
    g.json.assign(reinterpret_cast<const char*>(r.probe.data() + 24), jn);
    g.px.resize(size_t(kW) * kH);
    std::memcpy(g.px.data(), r.probe.data() + 24 + jn, g.px.size() * 4);
    return g;
}

TEST_F(FrameGenOnGl, the_generated_frame_at_phase_half_matches_the_true_in_between_frame_for_both_methods) {
    const SceneResult newer = ref_at(3.0), mid = ref_at(2.5);
    ASSERT_TRUE(newer.ok && mid.ok);
    ASSERT_EQ(mid.hires.size(), size_t(kW) * kH);
    const size_t n = size_t(kW) * kH;
    // Holding the newer frame is what generation must beat.
    const int held = mismatched(newer.hires.data(), mid.hires.data(), n);
    ASSERT_GT(held, int(n / 20)) << "the camera moves too little for the comparison to mean anything";
    for (int method : {0, 1}) {
        const Generated g = generate(method);
        ASSERT_TRUE(g.ok) << (method ? "reprojection" : "redraw") << ": no generated frame was read\n"
                          << g.json;
        EXPECT_EQ(member(g.json, "verdict_ok"), 1) << g.json;
        EXPECT_EQ(member(g.json, "reproject"), method);
        EXPECT_EQ(member(g.json, method ? "reprojected" : "reproject_fallback"), method ? 1 : 0) << g.json;
        // The stated tolerance: at most 3% of the pixels off by more than 24
        // in a channel (edges land within a pixel of the exact ones), and at
        // most a third of what holding the newer frame would be off.
        const int bad = mismatched(g.px.data(), mid.hires.data(), n);
        EXPECT_LE(bad, int(n * 3 / 100)) << (method ? "reprojection" : "redraw") << ": " << bad
                                         << " pixels differ (holding the frame: " << held << ")\n"
                                         << g.json;
        EXPECT_LE(bad, held / 3) << (method ? "reprojection" : "redraw") << ": " << bad << " vs " << held;
    }
}

TEST_F(FrameGenOnGl,
       each_planned_flip_shows_one_generated_frame_then_its_held_real_frame_with_either_swap_path) {
    // Eight flips: the first three fill the lists (the first two draw before
    // any buffer is known, the third has no older list); each later one plans.
    for (int method : {0, 1})
        for (int pt : {0, 1}) {
            SCOPED_TRACE(std::string(method ? "reprojection" : "redraw") + (pt ? ", present thread" : ""));
            const Generated g = generate(method, 8, pt);
            ASSERT_FALSE(g.json.empty());
            EXPECT_EQ(member(g.json, "flips"), 8) << g.json;
            EXPECT_EQ(member(g.json, "dups"), 8) << "the second refresh of every frame";
            EXPECT_EQ(member(g.json, "not_planned"), 3) << g.json;
            EXPECT_EQ(member(g.json, "generated"), 5) << "one generated frame per planned flip\n" << g.json;
            // Each plan ends at the next refresh, which shows its held real frame.
            EXPECT_EQ(member(g.json, "real"), 5) << g.json;
            EXPECT_EQ(member(g.json, "flushed"), 0) << g.json;
            EXPECT_EQ(member(g.json, "last_n"), 1);
            EXPECT_EQ(member(g.json, "slots"), 2);
            EXPECT_EQ(member(g.json, "flip_vblanks"), 2);
            EXPECT_EQ(member(g.json, "rejected"), 0) << g.json;
        }
}

TEST_F(FrameGenOnGl, generated_frames_leave_vram_and_the_real_frames_as_they_are_without_generation) {
    SceneRun read;
    read.hires_x = 0;
    read.hires_y = 256;
    read.hires_w = kW;
    read.hires_h = kH;
    const SceneResult off = gl_run(
        [] {
            rt_set_clock_for_tests(test_clock, nullptr);
            ASSERT_TRUE(gl_renderer_render_thread_start(1));
            run_flips(6);
        },
        read);
    ASSERT_TRUE(off.ok);
    for (int method : {0, 1}) {
        SceneRun run = read;
        run.env = {{"PSX_FRAME_GEN_FORCE", "1"}};
        run.probe = [](std::vector<uint8_t>& out) {
            uint64_t gen = 0, real = 0;
            gl_renderer_frame_gen_counts(&gen, &real);
            put_u32(out, uint32_t(gen));
        };
        const SceneResult on = gl_run(
            [method] {
                start_generation(method);
                run_flips(6);
            },
            run);
        ASSERT_TRUE(on.ok);
        EXPECT_EQ(get_u32(on.probe, 0), 3u) << "generation did not run";
        const karvo_gl::VramDiff d = karvo_gl::compare(off.vram, on.vram);
        EXPECT_EQ(d.pixels, 0) << (method ? "reprojection" : "redraw") << ": " << d;
        EXPECT_EQ(on.vram_diff, 0);
        EXPECT_TRUE(on.hires == off.hires) << "the last real frame's picture changed";
    }
}

TEST_F(FrameGenOnGl, a_faster_display_paces_generated_frames_by_its_refresh_until_the_phase_runs_out) {
    // The host presents every 1/60 s; the display is said to refresh at 120 Hz,
    // so each flip (1/30 s) plans three frames a step (1/120 s) apart. The
    // first plan starts at its flip: phase 1/4 there, 3/4 when the clock has
    // moved a refresh on (the due time resynchronises past the missed step).
    // At the next flip the phase has run out: the plan ends, flushed and
    // ended by phase, and its held real frame is shown then, so every later
    // plan waits one step after that present and gets only its 3/4 frame.
    const Generated g = generate(0, 8, 0, 120.0);
    ASSERT_FALSE(g.json.empty());
    EXPECT_EQ(member(g.json, "slots"), 4) << g.json;
    EXPECT_EQ(member(g.json, "last_n"), 3) << g.json;
    EXPECT_EQ(member(g.json, "generated"), 2 + 4) << g.json;
    // The last plan still runs when the statistics are read.
    EXPECT_EQ(member(g.json, "end_phase"), 4) << g.json;
    EXPECT_EQ(member(g.json, "flushed"), 4) << g.json;
    EXPECT_EQ(member(g.json, "real"), 4) << g.json;
}

TEST_F(FrameGenOnGl, reprojection_builds_the_depth_buffer_once_per_real_frame_at_its_keep) {
    // At 120 Hz a plan has up to three generated frames. The depth-class
    // buffer of a pair is made when its real frame is kept (only the first,
    // before the programs exist, is made by its generated frame) and every
    // generated frame of the pair reuses it.
    SceneRun run;
    run.env = {{"PSX_FRAME_GEN_FORCE", "1"}};
    run.probe = [](std::vector<uint8_t>& out) {
        const std::string j = json();
        gl_renderer_render_thread_sync("test");
        const FgReprojectStats* s = rp_stats();
        for (uint64_t v : {s->frames, s->fallback, s->builds, s->prepared}) put_u32(out, uint32_t(v));
        put_u32(out, uint32_t(member(j, "real")));
    };
    const SceneResult r = FrameGenOnGl::gl_run(
        [] {
            start_generation(1, 120.0);
            run_flips(8);
        },
        run);
    ASSERT_TRUE(r.ok) << r.error;
    const uint32_t frames = get_u32(r.probe, 0), fallback = get_u32(r.probe, 1), builds = get_u32(r.probe, 2),
                   prepared = get_u32(r.probe, 3), real = get_u32(r.probe, 4);
    EXPECT_EQ(fallback, 0u);
    EXPECT_GT(frames, builds) << "no generated frame reused its pair's buffer";
    EXPECT_GE(builds, real);
    EXPECT_LE(builds, real + 1);
    EXPECT_EQ(prepared + 1, builds) << frames << " frames, " << builds << " builds, " << real << " real";
}

TEST_F(FrameGenOnGl, without_source_data_fits_are_rejected_and_2d_matching_still_moves_the_triangles) {
    // Triangles drawn without the hand-off carry no sources: there is nothing
    // to fit, so every fit fails and is counted. Forced generation still
    // presents its frames, and the triangles, now 2D primitives, are matched
    // between the two frames and moved halfway when they moved little.
    const Generated g = generate(0, 6, 0, 60.0, false);
    ASSERT_TRUE(g.ok) << g.json;
    EXPECT_EQ(member(g.json, "rejected"), 3) << g.json;
    EXPECT_NE(g.json.find("\"reject_why\":\"no projections\""), std::string::npos) << g.json;
    EXPECT_EQ(member(g.json, "verdict_ok"), 0) << g.json;
    EXPECT_EQ(member(g.json, "generated"), 3) << g.json;
    EXPECT_EQ(member(g.json, "src_triangles"), 0) << g.json;
    const SceneResult newer = ref_at(5.0), mid = ref_at(4.5);
    ASSERT_TRUE(newer.ok && mid.ok);
    ASSERT_EQ(mid.hires.size(), g.px.size());
    const size_t n = g.px.size();
    const int held = mismatched(newer.hires.data(), mid.hires.data(), n);
    const int bad = mismatched(g.px.data(), mid.hires.data(), n);
    EXPECT_LE(bad, held / 2) << bad << " pixels off the in-between frame, " << held << " for the newer one";
}

// ---- the kept real frame ---------------------------------------------------------

// After each flip of the run: the kept image's framebuffer, its size and
// whether a real frame waits in it.
std::vector<uint32_t> g_kept;

TEST_F(FrameGenOnGl, the_kept_real_frame_image_is_made_once_and_outlives_each_plan) {
    SceneRun run;
    run.env = {{"PSX_FRAME_GEN_FORCE", "1"}};
    run.probe = [](std::vector<uint8_t>& out) {
        for (uint32_t v : g_kept) put_u32(out, v);
    };
    const SceneResult r = gl_run(
        [] {
            start_generation(0);
            int vblank = 0;
            for (int f = 0; f < 8; ++f) {
                fg_scene_draw(f, f & 1);
                refresh(vblank++, f & 1);
                refresh(vblank++, f & 1);
                // Drained: the render thread waits for the next record.
                unsigned fbo = 0;
                int w = 0, h = 0;
                const int held = glp::fg_real_frame(&fbo, &w, &h);
                g_kept.insert(g_kept.end(), {fbo, uint32_t(w), uint32_t(h), uint32_t(held)});
            }
        },
        run);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.probe.size(), size_t(8 * 4 * 4));
    // Flips 1-3 plan nothing; flip 4 holds the first real frame. Every plan
    // ends at its flip's second refresh, which shows the held frame: the
    // image is then free, but it stays and the next plan keeps into it.
    EXPECT_EQ(get_u32(r.probe, 4 * 2), 0u) << "nothing is kept before the first plan";
    const uint32_t first = get_u32(r.probe, 4 * 3);
    ASSERT_NE(first, 0u) << "the first plan kept no image";
    for (int f = 3; f < 8; ++f) {
        SCOPED_TRACE("flip " + std::to_string(f + 1));
        EXPECT_EQ(get_u32(r.probe, size_t(4 * f)), first) << "the image was made again";
        EXPECT_EQ(get_u32(r.probe, size_t(4 * f + 1)), 640u);
        EXPECT_EQ(get_u32(r.probe, size_t(4 * f + 2)), 480u);
        EXPECT_EQ(get_u32(r.probe, size_t(4 * f + 3)), 0u) << "the held frame was not shown";
    }
}

// ---- surface copies ---------------------------------------------------------------

template <typename T>
T gl_fn(const char* name) {
    return reinterpret_cast<T>(psdl::GL_GetProcAddress(name));
}

// A copy between the generator's surfaces: the rectangle lands exactly,
// nothing around it changes, and the state the pipeline set stays as it was.
TEST_F(FrameGenOnGl, a_surface_copy_is_exact_and_leaves_the_pipeline_state_alone) {
    SceneRun run;
    run.probe = [](std::vector<uint8_t>& out) {
        auto genTextures = gl_fn<PFNGLGENTEXTURESPROC>("glGenTextures");
        auto bindTexture = gl_fn<PFNGLBINDTEXTUREPROC>("glBindTexture");
        auto texParameteri = gl_fn<PFNGLTEXPARAMETERIPROC>("glTexParameteri");
        auto texImage2D = gl_fn<PFNGLTEXIMAGE2DPROC>("glTexImage2D");
        auto genFramebuffers = gl_fn<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers");
        auto bindFramebuffer = gl_fn<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer");
        auto framebufferTexture2D = gl_fn<PFNGLFRAMEBUFFERTEXTURE2DPROC>("glFramebufferTexture2D");
        auto readPixels = gl_fn<PFNGLREADPIXELSPROC>("glReadPixels");
        auto getIntegerv = gl_fn<PFNGLGETINTEGERVPROC>("glGetIntegerv");
        auto getBooleanv = gl_fn<PFNGLGETBOOLEANVPROC>("glGetBooleanv");
        auto isEnabled = gl_fn<PFNGLISENABLEDPROC>("glIsEnabled");
        auto enable = gl_fn<PFNGLENABLEPROC>("glEnable");
        auto viewport = gl_fn<PFNGLVIEWPORTPROC>("glViewport");
        auto colorMask = gl_fn<PFNGLCOLORMASKPROC>("glColorMask");
        auto activeTexture = gl_fn<PFNGLACTIVETEXTUREPROC>("glActiveTexture");
        auto getError = gl_fn<PFNGLGETERRORPROC>("glGetError");
        if (!genTextures || !readPixels || !getError) return;
        constexpr int W = 64, H = 32;
        std::vector<uint32_t> a(W * H), b(W * H, 0x11223344u);
        for (int i = 0; i < W * H; ++i) a[size_t(i)] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
        GLuint tex[2] = {}, fbo[2] = {};
        genTextures(2, tex);
        genFramebuffers(2, fbo);
        for (int i = 0; i < 2; ++i) {
            bindTexture(GL_TEXTURE_2D, tex[i]);
            texParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            texParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            texImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, i ? b.data() : a.data());
            bindFramebuffer(GL_FRAMEBUFFER, fbo[i]);
            framebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex[i], 0);
        }
        bindFramebuffer(GL_FRAMEBUFFER, 0);
        // What the pipeline might have set.
        activeTexture(GL_TEXTURE3);
        bindTexture(GL_TEXTURE_2D, tex[1]);
        activeTexture(GL_TEXTURE0);
        bindTexture(GL_TEXTURE_2D, tex[1]);
        activeTexture(GL_TEXTURE3);
        enable(GL_BLEND);
        enable(GL_DEPTH_TEST);
        enable(GL_STENCIL_TEST);
        viewport(3, 4, 50, 20);
        colorMask(1, 0, 1, 0);
        auto state = [&] {
            std::vector<int> v(12);
            getIntegerv(GL_VIEWPORT, &v[0]);
            getIntegerv(GL_CURRENT_PROGRAM, &v[4]);
            getIntegerv(GL_ACTIVE_TEXTURE, &v[5]);
            getIntegerv(GL_VERTEX_ARRAY_BINDING, &v[6]);
            GLboolean m[4] = {};
            getBooleanv(GL_COLOR_WRITEMASK, m);
            v[7] = m[0] | m[1] << 1 | m[2] << 2 | m[3] << 3;
            v[8] = isEnabled(GL_BLEND) | isEnabled(GL_DEPTH_TEST) << 1 | isEnabled(GL_STENCIL_TEST) << 2;
            activeTexture(GL_TEXTURE0);
            getIntegerv(GL_TEXTURE_BINDING_2D, &v[9]);
            activeTexture(GLenum(v[5]));
            return v;
        };
        const std::vector<int> before = state();
        fg_blit2(fbo[0], fbo[1], 5, 7, 20, 3, 30, 17);
        const std::vector<int> after = state();
        std::vector<uint32_t> got(W * H);
        bindFramebuffer(GL_READ_FRAMEBUFFER, fbo[1]);
        readPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, got.data());
        bindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        uint32_t wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const bool in = x >= 20 && x < 50 && y >= 3 && y < 20;
                const uint32_t want = in ? a[size_t(y + 4) * W + size_t(x - 15)] : 0x11223344u;
                wrong += got[size_t(y) * W + size_t(x)] != want;
            }
        put_u32(out, wrong);
        put_u32(out, before == after ? 1u : 0u);
        put_u32(out, uint32_t(getError()));
    };
    const SceneResult r = gl_run([] {}, run);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.probe.size(), size_t(12)) << "the child found no GL entry points";
    EXPECT_EQ(get_u32(r.probe, 0), 0u) << "pixels wrong after the copy";
    EXPECT_EQ(get_u32(r.probe, 1), 1u) << "the copy changed the pipeline's state";
    EXPECT_EQ(get_u32(r.probe, 2), uint32_t(GL_NO_ERROR));
}

// ---- native-wide frames ----------------------------------------------------------

constexpr int kWW = karvo_gl::kFgSceneWideW, kWOff = karvo_gl::kFgSceneWideOff;

void wide_refresh(int vblank, int buffer) {
    rt_drain();
    g_now.store(1000000000ull + uint64_t(vblank) * kRefreshNs);
    gl_renderer_present_wide_fbo(0, buffer * 256, kH, 0);
    gl_renderer_render_thread_frame_boundary();
    rt_drain();
}

// Rows 256.. of a wide picture (buffer 1), kWW x kH, 0xAARRGGBB.
using WidePx = std::vector<uint32_t>;

void put_px(std::vector<uint8_t>& out, const WidePx& px) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(px.data());
    out.insert(out.end(), p, p + px.size() * 4);
}

WidePx take_px(const std::vector<uint8_t>& b, size_t at) {
    WidePx px;
    if (b.size() < at + size_t(kWW) * kH * 4) return px;
    px.resize(size_t(kWW) * kH);
    std::memcpy(px.data(), b.data() + at, px.size() * 4);
    return px;
}

// The scene at `frame` drawn directly on the wide surface of buffer 1.
WidePx wide_ref_at(double frame) {
    SceneRun run;
    run.probe = [](std::vector<uint8_t>& out) {
        std::vector<uint32_t> full(size_t(2048) * 512);
        int w = 0, h = 0;
        WidePx px;
        if (gr_wide_dump_full(full.data(), int(full.size()), &w, &h, 0) > 0 && w == kWW && h >= 256 + kH)
            px.assign(full.begin() + long(256) * kWW, full.begin() + long(256 + kH) * kWW);
        put_px(out, px);
    };
    const SceneResult r = FrameGenOnGl::gl_run(
        [frame] {
            g_ws_bd_phase_mode = 0;  // the floor inside the picture is stretched as a backdrop: busy margins
            gr_wide_configure(kWW, kWOff);
            fg_scene_draw_wide(frame, 1);
        },
        run);
    return r.ok ? take_px(r.probe, 0) : WidePx{};
}

// Pixels differing (as mismatched) in columns [x0, x1) only.
int mismatched_cols(const WidePx& a, const WidePx& b, int x0, int x1) {
    int bad = 0;
    for (int y = 0; y < kH; ++y)
        bad += mismatched(a.data() + size_t(y) * kWW + x0, b.data() + size_t(y) * kWW + x0, size_t(x1 - x0));
    return bad;
}

TEST_F(FrameGenOnGl, a_wide_frame_is_generated_on_the_wide_surface_margins_included_for_both_methods) {
    const WidePx newer = wide_ref_at(3.0), mid = wide_ref_at(2.5);
    ASSERT_EQ(mid.size(), size_t(kWW) * kH) << "no wide reference picture";
    ASSERT_EQ(newer.size(), mid.size());
    const int held = mismatched(newer.data(), mid.data(), mid.size());
    const int held_left = mismatched_cols(newer, mid, 0, kWOff),
              held_right = mismatched_cols(newer, mid, kWW - kWOff, kWW);
    ASSERT_GT(held, int(mid.size() / 20));
    // The camera slides right: the near floor's edges move through both
    // margins, most in the left one.
    ASSERT_GT(held_left, kWOff * kH / 20) << "the margins barely change: nothing to show there";
    ASSERT_GT(held_right, kWOff * kH / 100);
    for (int method : {0, 1}) {
        SCOPED_TRACE(method ? "reprojection" : "redraw");
        SceneRun run;
        run.env = {{"PSX_FRAME_GEN_FORCE", "1"}};
        run.probe = [](std::vector<uint8_t>& out) {
            const std::string j = json();
            gl_renderer_render_thread_sync("test");
            WidePx px(size_t(kWW) * kH);
            int w = 0;
            if (!fg_read_generated_wide(256, kH, px.data(), &w, nullptr) || w != kWW) px.clear();
            put_u32(out, uint32_t(j.size()));
            out.insert(out.end(), j.begin(), j.end());
            put_px(out, px);
        };
        const SceneResult r = gl_run(
            [method] {
                g_ws_bd_phase_mode = 0;  // as for the reference pictures
                start_generation(method);
                gr_wide_configure(kWW, kWOff);
                int vblank = 0;
                for (int f = 0; f < 4; ++f) {
                    fg_scene_draw_wide(f, f & 1);
                    wide_refresh(vblank++, f & 1);
                    wide_refresh(vblank++, f & 1);
                }
            },
            run);
        ASSERT_TRUE(r.ok);
        const uint32_t jn = get_u32(r.probe, 0);
        ASSERT_GE(r.probe.size(), 4 + size_t(jn));
        const std::string j(reinterpret_cast<const char*>(r.probe.data() + 4), jn);
        EXPECT_EQ(member(j, "generated"), 1) << j;
        EXPECT_EQ(member(j, "verdict_ok"), 1) << j;
        EXPECT_EQ(member(j, "reprojected"), method) << j;
        const WidePx got = take_px(r.probe, 4 + jn);
        ASSERT_EQ(got.size(), mid.size()) << "no generated wide frame was read\n" << j;
        // The tolerance of the 4:3 test over the whole wide picture; each
        // margin on its own must be well nearer the in-between frame than
        // the newer frame is (a margin copied from the real frame is not).
        const int bad = mismatched(got.data(), mid.data(), mid.size());
        EXPECT_LE(bad, int(mid.size() * 3 / 100)) << bad << " pixels off (holding the frame: " << held << ")";
        EXPECT_LE(bad, held / 3) << bad << " vs " << held;
        EXPECT_LE(mismatched_cols(got, mid, 0, kWOff), held_left * 3 / 4) << "left margin";
        EXPECT_LE(mismatched_cols(got, mid, kWW - kWOff, kWW), held_right * 3 / 4) << "right margin";
    }
}

// ---- screenshots ---------------------------------------------------------------

namespace fs = std::filesystem;

// A run whose window pictures go to `folder`: what the screenshot exchange
// reported, the statistics, and the files written, in name order.
struct ShotRun {
    bool ok = false;
    uint32_t reports = 0;
    int last_ok = -1;
    std::string json;
    std::vector<std::string> names;
};

ShotRun shot_run(const fs::path& folder, std::vector<std::pair<std::string, std::string>> env,
                 const std::function<void()>& draw) {
    SceneRun run;
    run.env = std::move(env);
    run.probe = [](std::vector<uint8_t>& out) {
        gl_renderer_render_thread_sync("test");
        put_u32(out, present_shot_seq());
        put_u32(out, uint32_t(present_shot_ok()));
        const std::string j = json();
        out.insert(out.end(), j.begin(), j.end());
    };
    const std::string dir = folder.string();
    const SceneResult r = FrameGenOnGl::gl_run(
        [dir, draw] {
            present_shot_set_folder_for_tests(dir);
            draw();
        },
        run);
    ShotRun s;
    if (!r.ok || r.probe.size() < 8) return s;
    s.ok = true;
    s.reports = get_u32(r.probe, 0);
    s.last_ok = int(get_u32(r.probe, 1));
    s.json.assign(reinterpret_cast<const char*>(r.probe.data() + 8), r.probe.size() - 8);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) s.names.push_back(e.path().filename().string());
    std::sort(s.names.begin(), s.names.end());
    return s;
}

// Frames `from`.. as in run_flips, after the frames before it.
void flips_from(int from, int to) {
    int vblank = 2 * from;
    for (int f = from; f < to; ++f) {
        fg_scene_draw(f, f & 1);
        refresh(vblank++, f & 1);
        refresh(vblank++, f & 1);
    }
}

karvo_e2e::Frame png(const fs::path& p) {
    karvo_e2e::Frame f;
    EXPECT_TRUE(karvo_e2e::read_png(p, f)) << p;
    return f;
}

using karvo_e2e::mismatched_rgb;

TEST_F(FrameGenOnGl, a_burst_alternates_generated_and_real_frames_in_the_order_the_window_shows_them) {
    // The reference: without generation, the window pictures of the true
    // in-between frames and the real frames, one present each.
    karvo_test::TempDir ref_dir;
    const ShotRun ref = shot_run(ref_dir.path(), {{"PSX_PRESENT_SHOT_BURST", "4"}}, [] {
        rt_set_clock_for_tests(test_clock, nullptr);
        ASSERT_TRUE(gl_renderer_render_thread_start(1));
        run_flips(3);
        ASSERT_EQ(present_shot_request("ref"), 1);
        const double frames[4] = {2.5, 3.0, 3.5, 4.0};
        for (int i = 0; i < 4; ++i) {
            fg_scene_draw(frames[i], i & 1);
            refresh(6 + i, i & 1);
        }
    });
    ASSERT_TRUE(ref.ok);
    const std::vector<std::string> ref_names = {"ref_00_r_f0.png", "ref_01_r_f0.png", "ref_02_r_f0.png",
                                                "ref_03_r_f0.png"};
    ASSERT_EQ(ref.names, ref_names) << "without generation every frame is real";
    std::vector<karvo_e2e::Frame> want;
    for (const std::string& n : ref_names) want.push_back(png(ref_dir / n));
    ASSERT_EQ(want[0].width, 640u);
    const int pixels = int(want[0].width * want[0].height);
    // Holding the newer real frame is what a generated frame must beat.
    const int held[2] = {mismatched_rgb(want[1], want[0], 24), mismatched_rgb(want[3], want[2], 24)};
    ASSERT_GT(held[0], pixels / 20);
    ASSERT_GT(held[1], pixels / 20);

    // Flips 4 and 5 (frames 3 and 4) each plan one generated frame at phase
    // 0.5, shown before their held real frame; both carry the flip count.
    const std::vector<std::string> names = {"burst_00_g_f4.png", "burst_01_r_f4.png", "burst_02_g_f5.png",
                                            "burst_03_r_f5.png"};
    for (int method : {0, 1})
        for (int pt : {0, 1}) {
            SCOPED_TRACE(std::string(method ? "reprojection" : "redraw") + (pt ? ", present thread" : ""));
            karvo_test::TempDir dir;
            const ShotRun g = shot_run(dir.path(), {{"PSX_FRAME_GEN_FORCE", "1"}, {"PSX_PRESENT_SHOT_BURST", "4"}},
                                       [method, pt] {
                                           gl_renderer_set_present_thread(pt, 3);
                                           start_generation(method);
                                           run_flips(3);
                                           ASSERT_EQ(present_shot_request("burst"), 1);
                                           flips_from(3, 6);
                                       });
            ASSERT_TRUE(g.ok);
            EXPECT_EQ(g.reports, 1u) << "one report for the whole burst";
            EXPECT_EQ(g.last_ok, 1);
            ASSERT_EQ(g.names, names) << g.json;
            for (int i = 0; i < 4; ++i) {
                const karvo_e2e::Frame got = png(dir / names[size_t(i)]);
                const int bad = mismatched_rgb(got, want[size_t(i)], i & 1 ? 0 : 24);
                if (i & 1) {
                    EXPECT_EQ(bad, 0) << names[size_t(i)] << ": the held real frame is shown as drawn";
                } else {
                    // The tolerance of the generated-frame test above, at window size.
                    EXPECT_GE(bad, 0);
                    EXPECT_LE(bad, pixels * 3 / 100) << names[size_t(i)] << ": " << bad << " pixels off";
                    EXPECT_LE(bad, held[i / 2] / 3) << names[size_t(i)] << ": " << bad << " vs " << held[i / 2];
                }
            }
        }
}

TEST_F(FrameGenOnGl, a_generated_only_screenshot_waits_for_a_generated_frame) {
    karvo_test::TempDir ref_dir;
    const ShotRun ref = shot_run(ref_dir.path(), {}, [] {
        rt_set_clock_for_tests(test_clock, nullptr);
        ASSERT_TRUE(gl_renderer_render_thread_start(1));
        run_flips(3);
        ASSERT_EQ(present_shot_request("mid.png"), 1);
        fg_scene_draw(2.5, 0);
        refresh(6, 0);
        ASSERT_EQ(present_shot_request("newer.png"), 1);
        fg_scene_draw(3.0, 1);
        refresh(7, 1);
    });
    ASSERT_TRUE(ref.ok);
    ASSERT_EQ(ref.reports, 2u);
    const karvo_e2e::Frame mid = png(ref_dir / "mid.png"), newer = png(ref_dir / "newer.png");
    const int held = mismatched_rgb(newer, mid, 24);
    ASSERT_GT(held, int(mid.width * mid.height / 20));

    struct Case {
        const char* what;
        bool generation;
        uint32_t reports;  // what the exchange reported by the end
    } cases[] = {
        // Three real flips go by before the first plan: the request waits for
        // the generated frame of flip 4 (frame 2.5).
        {"generation forced", true, 1},
        // Nothing is generated: the request stays pending, no file is written.
        {"generation off", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        karvo_test::TempDir dir;
        std::vector<std::pair<std::string, std::string>> env = {{"PSX_PRESENT_SHOT_GENERATED", "1"}};
        if (c.generation) env.push_back({"PSX_FRAME_GEN_FORCE", "1"});
        const bool gen = c.generation;
        const ShotRun g = shot_run(dir.path(), env, [gen] {
            if (gen) {
                start_generation(0);
            } else {
                rt_set_clock_for_tests(test_clock, nullptr);
                ASSERT_TRUE(gl_renderer_render_thread_start(1));
            }
            ASSERT_EQ(present_shot_request("gen.png"), 1);
            run_flips(5);
        });
        ASSERT_TRUE(g.ok);
        EXPECT_EQ(g.reports, c.reports) << g.json;
        if (!c.generation) {
            EXPECT_TRUE(g.names.empty());
            continue;
        }
        ASSERT_EQ(g.names, std::vector<std::string>{"gen.png"});
        EXPECT_EQ(g.last_ok, 1);
        const int bad = mismatched_rgb(png(dir / "gen.png"), mid, 24);
        EXPECT_GE(bad, 0);
        EXPECT_LE(bad, held / 3) << bad << " pixels off the in-between frame, " << held << " for the newer one";
    }
}

}  // namespace
