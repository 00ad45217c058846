// Native-wide surfaces on OpenGL: the clear colours, the GPU-limit test,
// the backdrop stretch and classes as tables; then, in scene children on a
// private Xvfb, the surfaces themselves: widescreen frames drawn through
// GP0 compared with the software renderer's wide surfaces at 1x (margins,
// stretched backdrops, clears), the clear's colour and mask stencil, the
// four-key limit, the GPU-limit line, cut read-backs, the stencil-touched
// margins, queued wide draws against draws made at once, backdrop lines,
// and the surfaces through dynamic-resolution steps (kept for the way
// back, banded in place or dropped when allocation fails).
#include <GL/glcorearb.h>
#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "render/gl/gl_dynres.h"
#include "render/gl/gl_native_wide.h"
#include "render/gl/gl_rt_control.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/ws.h"
#include "support/gp0_stream.h"

namespace karvo_gl {
namespace {

// ---- tables -----------------------------------------------------------------

TEST(GlNativeWideTables, clear_colours_follow_the_blending_mode) {
    struct Case {
        uint16_t c;
        int accurate;
        float want[4];
    } const cases[] = {
        {0x801F, 1, {248.0f / 255.0f, 0, 0, 1}},
        {0x801F, 0, {1, 0, 0, 1}},
        {0x7C00, 1, {0, 0, 248.0f / 255.0f, 0}},
        {0x03E0, 0, {0, 1, 0, 0}},
        {0x0421, 1, {8.0f / 255.0f, 8.0f / 255.0f, 8.0f / 255.0f, 0}},
    };
    for (const Case& c : cases) {
        float got[4];
        glr::wide_clear_colour(c.c, c.accurate, got);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(got[i], c.want[i])
                << std::hex << c.c << " accurate " << c.accurate << " component " << i;
    }
}

TEST(GlNativeWideTables, a_surface_beyond_the_gpu_limit_is_refused) {
    struct Case {
        int w, f, limit, want;
    } const cases[] = {
        {592, 8, 4096, 1},  // 4736 columns
        {592, 4, 4096, 0},  // 2368
        {592, 8, 0, 0},     // no limit known
        {426, 8, 4096, 0},  // 3408 columns, 4096 rows: the limit itself fits
        {426, 9, 4096, 1},  // 4608 rows
        {8000, 1, 8192, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(glr::wide_exceeds_limit(c.w, c.f, c.limit), c.want)
            << c.w << " at " << c.f << "x, limit " << c.limit;
    }
}

// The geometry of a 16:9 surface over a 320-pixel picture: 592 wide with
// margins of 80 (centre 432) over the buffer at x 0.
struct WideGeometry {
    WideGeometry(int w, int off, int base) {
        glr::g_wide_w = w;
        glr::g_wide_off = off;
        glr::g_wide_cur_base = base;
    }
    ~WideGeometry() {
        glr::g_wide_w = glr::g_wide_off = glr::g_wide_cur_base = 0;
        g_ws_bd_stretch_pct = 0;
        g_ws_tex_edge_pct = 0;
        g_ws_bd_stretch_on = 1;
        g_ws_bd_phase_thresh = 0;
    }
};

TEST(GlNativeWideTables, backdrop_stretch_by_class) {
    struct Case {
        const char* name;
        int cls, pct, edge_pct, on;
        float scale, centre;
    } const cases[] = {
        {"no class", 0, 0, 0, 1, 1.0f, 0.0f},
        {"whole width", 1, 0, 0, 1, 592.0f / 432.0f, 100 + 216.0f},
        {"percentage", 1, 150, 0, 1, 1.5f, 100 + 216.0f},
        {"beyond the band", 2, 0, 0, 1, -(592.0f / 432.0f), 100 + 216.0f},
        {"beyond the band, edge percentage", 2, 150, 250, 1, -2.5f, 100 + 216.0f},
        {"beyond the band, stretch percentage", 2, 150, 0, 1, -1.5f, 100 + 216.0f},
        {"stretch off", 1, 0, 0, 0, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        WideGeometry geo(592, 80, 100);
        g_ws_bd_stretch_pct = c.pct;
        g_ws_tex_edge_pct = c.edge_pct;
        g_ws_bd_stretch_on = c.on;
        float k = 0, x = 0;
        glr::wide_bd_scale(c.cls, &k, &x);
        EXPECT_FLOAT_EQ(k, c.scale) << c.name;
        EXPECT_FLOAT_EQ(x, c.centre) << c.name;
    }
    WideGeometry none(0, 0, 0);
    float k = 0, x = 0;
    glr::wide_bd_scale(1, &k, &x);
    EXPECT_FLOAT_EQ(k, 1.0f) << "no wide width";
}

TEST(GlNativeWideTables, a_negative_scale_stretches_only_beyond_the_centre_band) {
    // Centre 216, half-width 296 / 2 = 148: [68, 364] stays.
    struct Case {
        float x, want;
    } const cases[] = {{216, 216}, {68, 68}, {364, 364}, {60, 52}, {370, 376}, {0, -68}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(glr::wide_stretch_x(c.x, -2.0f, 216.0f, 296.0f), c.want) << c.x;
    EXPECT_FLOAT_EQ(glr::wide_stretch_x(0.0f, 592.0f / 432.0f, 216.0f, 296.0f),
                    216.0f - 216.0f * 592.0f / 432.0f);
}

// By default the class is the widescreen layer's, as on the software
// renderer: an untagged sprite inside the picture (a HUD glyph) is not a
// backdrop, so it is not stretched into the margins.
TEST(GlNativeWideTables, backdrop_classes_come_from_the_widescreen_layer_by_default) {
    ASSERT_EQ(g_ws_bd_phase_mode, 1);
    WideGeometry geo(592, 80, 100);
    const float xs[3] = {100, 532, 316};
    EXPECT_EQ(glr::bd_prim_gate(xs, 3), 0) << "no backdrop tag: drawn as it is";
}

TEST(GlNativeWideTables, untagged_primitives_within_the_centre_are_backdrops) {
    struct Case {
        const char* name;
        float x0, x1;
        int thresh, want;
    } const cases[] = {
        {"inside", 100, 532, 0, 1},
        {"left of the base", 99, 300, 0, 0},
        {"right of the centre", 200, 533, 0, 0},
        {"within the tolerance", 92, 540, 8, 1},
        {"beyond the tolerance", 91, 300, 8, 0},
    };
    g_ws_bd_phase_mode = 0;  // the guessing mode
    for (const Case& c : cases) {
        WideGeometry geo(592, 80, 100);
        g_ws_bd_phase_thresh = c.thresh;
        const float xs[3] = {c.x0, c.x1, (c.x0 + c.x1) / 2};
        EXPECT_EQ(glr::bd_prim_gate(xs, 3), c.want) << c.name;
        EXPECT_EQ(glr::bd_prim_gate(xs, 2), c.want) << c.name << " (a line)";
        g_ws_bd_stretch_on = 0;
        EXPECT_EQ(glr::bd_prim_gate(xs, 3), 0) << c.name << " with the stretch off";
    }
    const float xs[3] = {100, 200, 300};
    EXPECT_EQ(glr::bd_prim_gate(xs, 3), 0) << "no wide width";
    g_ws_bd_phase_mode = 1;
}

// ---- scenes -----------------------------------------------------------------

struct Notes {
    std::ostringstream os;
    void fail(const std::string& s) { os << s << "\n"; }
    void bytes(std::vector<uint8_t>& out) const {
        const std::string s = os.str();
        out.insert(out.end(), s.begin(), s.end());
    }
};

std::string as_text(const std::vector<uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

// 320 x 240 at the VRAM origin, 15-bit.
void show_320x240() {
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x06000000u | 0x200u | 0xC00u << 12);
    gpu_write_gp1(0x07000000u | 16u | 256u << 10);
    gpu_write_gp1(0x08000000u | 1u);
}

// The wide surface of key 0 as width, height and 0xFFRRGGBB rows.
void put_wide(std::vector<uint8_t>& out, int key = 0) {
    std::vector<uint32_t> px(size_t(2048) * 1024);
    int w = 0, h = 0;
    const int n = gr_wide_dump_full(px.data(), int(px.size()), &w, &h, key);
    if (n <= 0) w = h = 0;
    const int32_t wh[2] = {w, h};
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(wh), reinterpret_cast<const uint8_t*>(wh) + 8);
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(px.data()),
               reinterpret_cast<const uint8_t*>(px.data()) + size_t(w) * size_t(h) * 4);
}

struct WidePic {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF; }
};
WidePic take_wide(const std::vector<uint8_t>& b) {
    WidePic p;
    if (b.size() < 8) return p;
    int32_t wh[2];
    std::memcpy(wh, b.data(), 8);
    if (b.size() < 8 + size_t(wh[0]) * size_t(wh[1]) * 4) return p;
    p.w = wh[0];
    p.h = wh[1];
    p.px.resize(size_t(p.w) * size_t(p.h));
    std::memcpy(p.px.data(), b.data() + 8, p.px.size() * 4);
    return p;
}

// Pixels of rows [0, rows) and columns [x0, x1) whose 5-bit channels differ
// by more than one step.
struct WideDiff {
    int beyond_one = 0, compared = 0;
    std::string first;
};
WideDiff wide_diff(const WidePic& a, const WidePic& b, int x0, int x1, int rows) {
    WideDiff d;
    for (int y = 0; y < rows && y < a.h && y < b.h; ++y)
        for (int x = x0; x < x1 && x < a.w && x < b.w; ++x) {
            ++d.compared;
            const uint32_t p = a.at(x, y), q = b.at(x, y);
            int worst = 0;
            for (int c = 0; c < 3; ++c)
                worst =
                    std::max(worst, std::abs(int((p >> (8 * c + 3)) & 31) - int((q >> (8 * c + 3)) & 31)));
            if (worst > 1) {
                if (d.beyond_one++ == 0) {
                    std::ostringstream os;
                    os << "(" << x << ", " << y << ") software 0x" << std::hex << p << ", OpenGL 0x" << q;
                    d.first = os.str();
                }
            }
        }
    return d;
}

// A frame as a game orders it: a clear, a backdrop over the 4:3 picture,
// world polygons reaching past both edges, a flat rectangle and sprites.
void wide_frame(int phase_backdrop) {
    show_320x240();
    gpu_ws_set_full_2d(1);  // a 2D frame widens too
    gpu_ws_set_nw_phase_backdrop(phase_backdrop);
    g_ws_bd_phase_mode = 1;  // classes from the widescreen layer, as the software renderer takes them
    gpu_ws_configure(16, 9, 0, 0, 2);
    gp0::Stream s;
    s.draw_area_top_left(0, 0).draw_area_bottom_right(319, 239).draw_offset(0, 0);
    s.fill(0x102030, 0, 0, 320, 240);
    s.flat_quad(0x402010, {0, 0}, {320, 0}, {0, 240}, {320, 240});
    s.shaded_quad(
        {{0x0000C0, {-40, 40}}, {0x00C000, {120, 60}}, {0xC00000, {-60, 180}}, {0xC0C000, {80, 200}}});
    s.flat_triangle(0x00A0FF, {200, 30}, {365, 80}, {300, 220});
    s.flat_quad(0x808080, {140, 100}, {180, 100}, {140, 140}, {180, 140});
    s.flat_rect(0xE0E000, {100, 8}, 120, 14);
    s.flat_triangle(0x20FF20, {-80, 150}, {-20, 230}, {-70, 235});
    s.send();
}

class GlNativeWide : public GlFixture {};

TEST_F(GlNativeWide, the_front_end_sees_native_wide_support) {
    SceneRun run;
    run.probe = [](std::vector<uint8_t>& out) {
        Notes n;
        if (!gr_wide_supported()) n.fail("the backend offers no wide surfaces");
        n.bytes(out);
    };
    const SceneResult r = gl([] {}, 1, run);
    EXPECT_EQ(as_text(r.probe), "");
}

// Margins, world geometry past the edges and clears at 1x, both with the
// centre copied from the surface (wide-fast) and drawn twice.
TEST_F(GlNativeWide, wide_surfaces_match_the_software_renderer_at_1x) {
    for (int fast : {0, 1}) {
        SceneRun run;
        run.draw = [] { wide_frame(0); };
        run.probe = [](std::vector<uint8_t>& out) { put_wide(out); };
        SceneRun grun = run;
        grun.draw = [fast] {
            gl_renderer_set_wide_fast(fast);
            wide_frame(0);
        };
        const SceneResult want = sw(run.draw, run);
        const SceneResult got = gl(grun.draw, 1, grun);
        ASSERT_TRUE(want.ok && got.ok);
        const WidePic a = take_wide(want.probe), b = take_wide(got.probe);
        ASSERT_GT(a.w, 320) << "the software renderer made no wide surface";
        ASSERT_EQ(b.w, a.w) << "fast " << fast;
        ASSERT_EQ(b.h, a.h) << "fast " << fast;
        const WideDiff d = wide_diff(a, b, 0, a.w, 240);
        EXPECT_EQ(d.beyond_one, 0) << "fast " << fast << ": first at " << d.first;
        // The margins hold what lies beyond the 4:3 picture.
        EXPECT_NE(b.at(20, 100), b.at(300, 5)) << "fast " << fast;
        EXPECT_EQ(got.vram_diff, 0);
    }
}

// A fill of a displayed frame buffer clears the rows it covers across the
// whole wide surface, margins included, however wide the fill is; a fill of
// another frame buffer leaves the surface alone. Drawn twice, the centre of
// the OpenGL surface holds the clear colour as the software one does; in
// wide-fast mode the centre is copied from VRAM at read-back, so there it
// shows what the fill left in VRAM instead.
TEST_F(GlNativeWide, fills_clear_wide_surfaces_as_on_the_software_renderer) {
    struct Case {
        const char* name;
        int x, y, w, h;
        bool clears;
    } const cases[] = {
        {"at the display origin", 0, 0, 256, 128, true},
        {"the whole picture", 0, 0, 320, 240, true},
        {"wider than the picture", 0, 40, 400, 64, true},
        {"rows past the end of VRAM", 0, 480, 320, 64, true},  // VRAM wraps, the surface stops at row 511
        {"another frame buffer", 512, 0, 256, 128, false},
    };
    constexpr uint32_t kFill = 0x3060C0;  // 15-bit 0x18D8: red 24, green 12, blue 6
    const uint32_t fill_rgb = 0xC66031;   // as read out
    for (const Case& c : cases) {
        for (int fast : {0, 1}) {
            auto draw = [c, fast](bool on_gl) {
                if (on_gl) gl_renderer_set_wide_fast(fast);
                wide_frame(0);
                gp0::Stream().fill(kFill, c.x, c.y, c.w, c.h).send();
            };
            SceneRun run;
            run.probe = [](std::vector<uint8_t>& out) { put_wide(out); };
            const SceneResult want = sw([draw] { draw(false); }, run);
            const SceneResult got = gl([draw] { draw(true); }, 1, run);
            ASSERT_TRUE(want.ok && got.ok) << c.name;
            const WidePic a = take_wide(want.probe), b = take_wide(got.probe);
            ASSERT_EQ(a.w, 426) << c.name;
            ASSERT_EQ(b.w, a.w) << c.name << ", fast " << fast;
            ASSERT_EQ(b.h, a.h) << c.name << ", fast " << fast;
            const std::string at = std::string(c.name) + ", fast " + std::to_string(fast) + ": first at ";
            if (!fast) {
                const WideDiff d = wide_diff(a, b, 0, a.w, a.h);
                EXPECT_EQ(d.beyond_one, 0) << at << d.first;
            } else {
                const WideDiff l = wide_diff(a, b, 0, 53, a.h), r = wide_diff(a, b, a.w - 53, a.w, a.h);
                EXPECT_EQ(l.beyond_one + r.beyond_one, 0) << at << l.first << r.first;
                WidePic v = b;  // the centre against VRAM as read out
                for (int y = 0; y < v.h; ++y)
                    for (int x = 0; x < 320; ++x) {
                        const uint16_t p = got.vram[size_t(y) * 1024 + size_t(x)];
                        uint32_t q = 0xFF000000u;
                        for (int ch = 0; ch < 3; ++ch) {
                            const uint32_t e = ((p >> (5 * ch)) & 31u) << 3 | ((p >> (5 * ch)) & 31u) >> 2;
                            q |= e << (16 - 8 * ch);
                        }
                        v.px[size_t(y) * size_t(v.w) + size_t(53 + x)] = q;
                    }
                const WideDiff m = wide_diff(v, b, 53, 373, b.h);
                EXPECT_EQ(m.beyond_one, 0) << at << m.first;
            }
            for (const WidePic* p : {&a, &b}) {
                const char* who = p == &a ? " on software" : " on OpenGL";
                const int row = c.clears ? std::min(c.y + 1, 511) : 20;
                for (int x : {0, 52, 373, 425}) {
                    const bool is_fill = (p->at(x, row) & 0xF8F8F8) == (fill_rgb & 0xF8F8F8);
                    EXPECT_EQ(is_fill, c.clears) << c.name << who << ", fast " << fast << ", column " << x;
                }
            }
            EXPECT_EQ(got.vram_diff, 0) << c.name;
        }
    }
}

// Through the render thread the wide operations and the backdrop classes go
// as records with the widescreen layer's snapshots: the surface comes out
// the same, byte for byte, as when drawn directly.
TEST_F(GlNativeWide, the_render_thread_draws_the_same_wide_surfaces) {
    SceneResult r[2];
    for (int on : {0, 1}) {
        SceneRun run;
        run.probe = [on](std::vector<uint8_t>& out) {
            put_wide(out);
            const int32_t active = gl_renderer_render_thread_active();
            if (on)
                out.insert(out.end(), reinterpret_cast<const uint8_t*>(&active),
                           reinterpret_cast<const uint8_t*>(&active) + 4);
        };
        r[on] = gl(
            [on] {
                gl_renderer_set_wide_fast(0);
                if (on && !gl_renderer_render_thread_start(1)) return;
                wide_frame(1);
            },
            1, run);
        ASSERT_TRUE(r[on].ok);
    }
    ASSERT_EQ(r[1].probe.size(), r[0].probe.size() + 4);
    int32_t active = 0;
    std::memcpy(&active, r[1].probe.data() + r[0].probe.size(), 4);
    EXPECT_EQ(active, 1) << "the render thread was not running";
    const WidePic a = take_wide(r[0].probe),
                  b = take_wide(std::vector<uint8_t>(r[1].probe.begin(), r[1].probe.end() - 4));
    ASSERT_GT(a.w, 320);
    ASSERT_EQ(b.w, a.w);
    EXPECT_TRUE(a.px == b.px) << "the surface drawn through the render thread differs";
    EXPECT_EQ(r[1].vram, r[0].vram);
}

// Backdrops stretched as a whole fill the margins; the edges of a stretched
// primitive may round to a neighbouring column.
TEST_F(GlNativeWide, stretched_backdrops_match_the_software_renderer_at_1x) {
    SceneRun run;
    run.draw = [] {
        gl_renderer_set_wide_fast(0);
        wide_frame(1);
    };
    run.probe = [](std::vector<uint8_t>& out) { put_wide(out); };
    const SceneResult want = sw(run.draw, run);
    const SceneResult got = gl(run.draw, 1, run);
    ASSERT_TRUE(want.ok && got.ok);
    const WidePic a = take_wide(want.probe), b = take_wide(got.probe);
    ASSERT_GT(a.w, 320);
    ASSERT_EQ(b.w, a.w);
    const WideDiff d = wide_diff(a, b, 0, a.w, 240);
    EXPECT_LT(double(d.beyond_one), kTexturedShare * d.compared)
        << d.beyond_one << " pixels, first at " << d.first;
    // The backdrop reaches both outer columns.
    EXPECT_EQ(b.at(0, 120), b.at(a.w - 1, 120));
    EXPECT_EQ(a.at(0, 120) & 0xF8F8F8, b.at(0, 120) & 0xF8F8F8);  // the same 5-bit colour
}

// Wide draws wait in the draw queue and are replayed into their surface when
// it is flushed; with PSX_GL_WIDE_QUEUE=0 they are drawn at once. Both give
// the same surface, byte for byte: stretched backdrops, masked and
// mask-checked drawing into a margin, a textured draw sampling what was just
// drawn, and a line across both margins.
TEST_F(GlNativeWide, queued_wide_draws_give_the_surface_drawn_at_once) {
    auto scene = [] {
        gl_renderer_set_wide_fast(0);
        wide_frame(1);
        gp0::Stream()
            .mask_bits(true, false)
            .flat_rect(0x0000FF, {-40, 60}, 30, 30)
            .mask_bits(false, true)
            .flat_rect(0x00FF00, {-50, 50}, 60, 60)
            .mask_bits(false, false)
            .textured_rect(0x808080, {-30, 150}, 0, 0, 0, 16, 16)
            .line(0xFFFFFF, {-45, 200}, {365, 210})
            .send();
    };
    for (int scale : {1, 2}) {
        SceneResult r[2];
        for (int queued : {1, 0}) {
            SceneRun run;
            if (!queued) run.env = {{"PSX_GL_WIDE_QUEUE", "0"}};
            run.probe = [](std::vector<uint8_t>& out) {
                const int32_t waiting = glr::wide_queue_size();  // before the read-back replays them
                out.insert(out.end(), reinterpret_cast<const uint8_t*>(&waiting),
                           reinterpret_cast<const uint8_t*>(&waiting) + 4);
                put_wide(out);
            };
            r[queued] = gl(scene, scale, run);
            ASSERT_TRUE(r[queued].ok);
            ASSERT_GT(r[queued].probe.size(), 4u);
        }
        int32_t waiting[2] = {0, 0};
        for (int q : {0, 1}) std::memcpy(&waiting[q], r[q].probe.data(), 4);
        EXPECT_GT(waiting[1], 0) << scale << "x: nothing was queued";
        EXPECT_EQ(waiting[0], 0) << scale << "x: draws were queued with the queue off";
        const WidePic a = take_wide(std::vector<uint8_t>(r[0].probe.begin() + 4, r[0].probe.end()));
        const WidePic b = take_wide(std::vector<uint8_t>(r[1].probe.begin() + 4, r[1].probe.end()));
        ASSERT_EQ(a.w, 426 * scale);
        ASSERT_EQ(b.w, a.w);
        EXPECT_TRUE(a.px == b.px) << scale << "x: the replayed surface differs from the one drawn at once";
        EXPECT_NE(b.at(20 * scale, 205 * scale), b.at(20 * scale, 230 * scale)) << "the line is missing";
        EXPECT_EQ(r[1].vram, r[0].vram);
        EXPECT_EQ(r[1].vram_diff, 0);
    }
}

// A line over the 4:3 picture is a backdrop as a triangle is: stretched to
// the surface's whole width, both as pixel runs (1x) and as a quad (2x);
// with the stretch off it stays within the centre columns.
TEST_F(GlNativeWide, lines_over_the_picture_are_stretched_as_backdrops) {
    struct Case {
        int scale, stretch;
    } const cases[] = {{1, 1}, {2, 1}, {1, 0}, {2, 0}};
    for (const Case& c : cases) {
        SceneRun run;
        run.probe = [c](std::vector<uint8_t>& out) {
            Notes n;
            show_320x240();
            gl_renderer_set_wide_fast(0);
            g_ws_bd_phase_mode = 0;
            g_ws_bd_stretch_on = c.stretch;
            gr_wide_configure(426, 53);
            gr_wide_set_target(0);
            gr_wide_clear(0, 0, 512, 0);
            gp0::Stream().line(0x0000FF, {0, 100}, {319, 100}).line(0x0000FF, {-40, 140}, {100, 140}).send();
            const int s = c.scale;
            std::vector<uint32_t> px(size_t(426) * s * 512 * s);
            int w = 0, h = 0;
            if (gr_wide_dump_full(px.data(), int(px.size()), &w, &h, 0) <= 0 || w != 426 * s) {
                n.fail("no surface");
                n.bytes(out);
                return;
            }
            auto red = [&](int col, int row) {
                return (px[size_t(row * s) * size_t(w) + size_t(col * s)] & 0xFFFFFF) == 0xF80000;
            };
            // Wide columns of VRAM x: 53 + x; stretched about x 160 by 426 / 320
            // the line covers them all.
            const bool on = c.stretch != 0;
            const struct {
                int col;
                bool want;
            } along[] = {{1, on}, {213, true}, {424, on}, {50, on}, {54, true}, {372, true}, {376, on}};
            for (const auto& a : along)
                if (red(a.col, 100) != a.want)
                    n.fail("column " + std::to_string(a.col) + " of the backdrop line is " +
                           (a.want ? "not drawn" : "drawn"));
            // A line reaching into a margin is no backdrop: never stretched.
            if (!red(20, 140) || !red(150, 140) || red(160, 140)) n.fail("the margin line moved");
            n.bytes(out);
        };
        EXPECT_EQ(as_text(gl([] {}, c.scale, run).probe), "") << c.scale << "x, stretch " << c.stretch;
    }
}

TEST_F(GlNativeWide, a_clear_with_the_mask_bit_sets_colour_and_stencil) {
    SceneRun run;
    run.probe = [](std::vector<uint8_t>& out) {
        Notes n;
        gl_renderer_set_accurate_blending(1);
        gr_wide_configure(592, 80);
        gr_wide_set_target(0);
        if (!glr::g_wide_cur) n.fail("no surface for key 0");
        gr_wide_clear(0, 0, 512, 0x801F);
        gr_wide_clear(0, 0, 100, 0x001F);  // the top rows without the mask bit
        gr_wide_configure(592, 0);         // the same width: the surface stays, margins now 0
        if (!glr::g_wide_cur || glr::g_wide_off != 0) n.fail("a new offset dropped the surface");
        gr_wide_clear_margins(0, 0, 512, 0x7FFF, 3);  // no margins: nothing is cleared
        gr_wide_configure(592, 80);
        // A mask-checked draw over the left margin keeps the masked rows; at
        // 1x nothing is rebuilt before it.
        const uint64_t rebuilt = glr::wide_counters().wst_rebuilds;
        gp0::Stream().mask_bits(false, true).flat_rect(0x00FF00, {-80, 50}, 100, 100).send();
        gr_wide_disable_target();
        std::vector<uint32_t> px(size_t(592) * 512);
        int w = 0, h = 0;
        if (gr_wide_dump_full(px.data(), int(px.size()), &w, &h, 0) != 592 * 512)
            n.fail("the dump is not whole");
        auto at = [&](int x, int y) { return px[size_t(y) * 592 + size_t(x)]; };
        auto hex = [](uint32_t v) {
            std::ostringstream os;
            os << std::hex << v;
            return os.str();
        };
        if (at(560, 300) != 0xFFF80000u) n.fail("the cleared colour is 0x" + hex(at(560, 300)));
        if (at(10, 120) != 0xFFF80000u) n.fail("a masked pixel was drawn over: 0x" + hex(at(10, 120)));
        if (at(10, 60) != 0xFF00F800u) n.fail("an unmasked pixel was not drawn: 0x" + hex(at(10, 60)));
        if (glr::wide_counters().wst_rebuilds != rebuilt) n.fail("a touched rectangle was rebuilt at 1x");
        n.bytes(out);
    };
    EXPECT_EQ(as_text(gl([] {}, 1, run).probe), "");
}

TEST_F(GlNativeWide, a_fifth_key_gets_no_surface) {
    SceneRun run;
    run.probe = [](std::vector<uint8_t>& out) {
        Notes n;
        gr_wide_configure(592, 80);
        for (int key : {0, 320, 640, 960}) {
            gr_wide_set_target(key);
            if (!glr::g_wide_cur) n.fail("key " + std::to_string(key) + " got no surface");
        }
        gr_wide_set_target(100);
        if (glr::g_wide_cur) n.fail("the fifth key got a surface");
        std::vector<uint32_t> px(size_t(592) * 512);
        if (gr_wide_dump_full(px.data(), int(px.size()), nullptr, nullptr, 100) != 0)
            n.fail("the fifth key reads back");
        gr_wide_set_target(320);
        if (!glr::g_wide_cur) n.fail("a known key lost its surface");
        gr_wide_configure(0, 80);
        if (glr::g_wide_cur || glr::g_wide_w) n.fail("switching off left a surface or a width");
        n.bytes(out);
    };
    EXPECT_EQ(as_text(gl([] {}, 1, run).probe), "");
}

TEST_F(GlNativeWide, the_gpu_limit_line_prints_once_per_width) {
    SceneRun run;
    run.env = {{"PSX_GL_MAX_DIM", "4096"}};
    run.probe = [](std::vector<uint8_t>& out) {
        Notes n;
        gr_wide_configure(592, 80);
        gr_wide_set_target(0);
        if (glr::g_wide_cur) n.fail("a surface beyond the limit was made");
        gr_wide_set_target(0);
        gr_wide_clear(0, 0, 512, 0);
        gr_wide_configure(600, 84);
        gr_wide_set_target(0);
        n.bytes(out);
    };
    const SceneResult r = gl([] {}, 8, run);
    EXPECT_EQ(as_text(r.probe), "");
    const std::string a =
        "karvo: GL native-wide surface 4736x4096 at 8x exceeds the GPU limit 4096; presenting 4:3\n";
    const std::string b =
        "karvo: GL native-wide surface 4800x4096 at 8x exceeds the GPU limit 4096; presenting 4:3\n";
    size_t count = 0;
    for (size_t at = r.log.find(a); at != std::string::npos; at = r.log.find(a, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << r.log;
    EXPECT_NE(r.log.find(b), std::string::npos) << r.log;
}

TEST_F(GlNativeWide, read_backs_are_cut_at_the_surface) {
    SceneRun run;
    run.probe = [](std::vector<uint8_t>& out) {
        Notes n;
        gr_wide_configure(592, 80);
        gr_wide_set_target(0);
        gr_wide_clear(0, 0, 512, 0x7C00);
        std::vector<uint32_t> px(size_t(1184) * 80, 0);
        const int got = gr_render_wide_display(px.data(), 1184 * 4, 0, 500, 40);
        if (got != 1184 * 24) n.fail("40 rows from row 500 read " + std::to_string(got) + " pixels");
        if (px[size_t(23) * 1184] != 0xFF0000F8u) n.fail("the last row read is not the clear colour");
        if (px[size_t(24) * 1184] != 0) n.fail("a row past the surface was written");
        if (gr_render_wide_display(px.data(), 1184 * 4, 0, 512, 8) != 0) n.fail("rows past the end read");
        if (gr_render_wide_display(px.data(), 1184 * 4, 320, 0, 8) != 0)
            n.fail("a key without a surface read");
        int w = 0, h = 0;
        if (gr_wide_dump_full(px.data(), 1184 * 80, &w, &h, 0) != 1184 * 80 || w != 1184 || h != 80)
            n.fail("a dump into a small buffer is not cut to whole rows");
        n.bytes(out);
    };
    EXPECT_EQ(as_text(gl([] {}, 2, run).probe), "");
}

// Draws over a margin at 2x touch [28, 483) (a triangle over x -50..400 at
// offset 80, grown by 2 and 3). When mask checking starts, wide-fast mode
// rebuilds the margin parts and leaves the centre part waiting; a full
// rebuild (outside wide-fast, or PSX_GL_WIDE_STENCIL_FULL=1) takes it all.
// Then each mask-checked batch into the surface (here a textured one, then a
// flat one) is preceded by a rebuild of what the batch before it touched,
// only outside wide-fast mode and without the full switch.
TEST_F(GlNativeWide, touched_rectangles_are_rebuilt_by_the_mode) {
    struct Case {
        const char* name;
        int fast;
        const char* full;
        int min_rebuilds, deferred, keep_x0, keep_x1;
        int ready_rebuilds;
    } const cases[] = {
        {"wide-fast", 1, "0", 1, 1, 80, 483, 0},
        {"wide-fast, full rebuilds", 1, "1", 1, 0, 0, 0, 0},
        {"drawn twice", 0, "0", 1, 0, 0, 0, 2},
        {"drawn twice, full rebuilds", 0, "1", 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SceneRun run;
        run.env = {{"PSX_GL_WIDE_STENCIL_FULL", c.full}};
        run.probe = [c](std::vector<uint8_t>& out) {
            Notes n;
            show_320x240();
            gl_renderer_set_wide_fast(c.fast);
            gr_wide_configure(592, 80);
            gr_wide_set_target(0);
            glr::WideSlots& s = glr::wide_slots();
            const int slot = glr::wide_slot_of(uint32_t(glr::g_wide_cur));
            if (slot < 0) {
                n.fail("no slot");
                n.bytes(out);
                return;
            }
            gp0::Stream()
                .flat_rect(0x0000FF, {-40, 10}, 30, 30)
                .flat_triangle(0xFF, {-50, 0}, {400, 0}, {0, 40})
                .send();
            // An opaque textured draw leaves the stencil behind the alpha.
            gp0::Stream().textured_rect(0x808080, {200, 200}, 0, 0, 0, 16, 16).send();
            gl_renderer_sync_cpu();
            if (s.wst_x0[slot] != 28 || s.wst_x1[slot] != 483) n.fail("the draws touched another rectangle");
            const glr::WideCounters before = glr::wide_counters();
            gp0::Stream().mask_bits(false, true).send();
            const glr::WideCounters after = glr::wide_counters();
            if (int(after.wst_rebuilds - before.wst_rebuilds) < c.min_rebuilds) n.fail("too few rebuilds");
            if (int(after.wst_deferred - before.wst_deferred) != c.deferred)
                n.fail("the centre waited otherwise");
            if (s.wst_x0[slot] != c.keep_x0 || s.wst_x1[slot] != c.keep_x1)
                n.fail("the rectangle left is [" + std::to_string(s.wst_x0[slot]) + ", " +
                       std::to_string(s.wst_x1[slot]) + ")");
            // Two mask-checked draws in separate batches (a textured draw between).
            gp0::Stream().flat_rect(0x00FF00, {-60, 100}, 70, 20).send();
            gp0::Stream().textured_rect(0x808080, {200, 200}, 0, 0, 0, 16, 16).send();
            const uint64_t r0 = glr::wide_counters().wst_rebuilds;
            gp0::Stream().flat_rect(0x00FF00, {-60, 130}, 70, 20).send();
            gl_renderer_sync_cpu();
            if (int(glr::wide_counters().wst_rebuilds - r0) != c.ready_rebuilds)
                n.fail("the draw was preceded by " + std::to_string(glr::wide_counters().wst_rebuilds - r0) +
                       " rebuilds");
            n.bytes(out);
        };
        EXPECT_EQ(as_text(gl([] {}, 2, run).probe), "") << c.name;
    }
}

// Drawn at 2x, stepped to 4x and back to 1x: the margins keep their pictures
// (nearest rescaled) and drawing into the surface goes on.
TEST_F(GlNativeWide, wide_surfaces_survive_a_scale_step) {
    SceneRun run;
    run.probe = [](std::vector<uint8_t>& out) {
        Notes n;
        gl_renderer_set_wide_fast(1);
        wide_frame(0);
        if (gl_renderer_set_dynamic_resolution(1) != 4) n.fail("no ceiling 4");
        if (gl_renderer_step_internal_scale_now(2) != 1) n.fail("the first step failed");
        wide_frame(0);
        std::vector<uint32_t> px(size_t(592) * 4 * 2048);
        int w2 = 0, h2 = 0;
        gr_wide_dump_full(px.data(), int(px.size()), &w2, &h2, 0);
        const std::vector<uint32_t> at2(px.begin(), px.begin() + size_t(w2) * size_t(h2));
        for (int to : {4, 1}) {
            if (gl_renderer_step_internal_scale_now(to) != 1)
                n.fail("the step to " + std::to_string(to) + " failed");
            int w = 0, h = 0;
            if (gr_wide_dump_full(px.data(), int(px.size()), &w, &h, 0) <= 0) {
                n.fail("no wide surface after the step to " + std::to_string(to));
                continue;
            }
            const int W = w2 / 2;
            if (w != W * to || h != 512 * to) n.fail("the surface was not rescaled to " + std::to_string(to));
            // A pixel of each margin, at VRAM position (x, y), is its 2x pixel.
            for (const int x : {10, 40, W - 30, W - 5})
                for (const int y : {60, 150, 225}) {
                    const uint32_t want = at2[size_t(y * 2) * size_t(w2) + size_t(x * 2)];
                    const uint32_t got = px[size_t(y * to) * size_t(w) + size_t(x * to)];
                    if (want != got) {
                        std::ostringstream os;
                        os << "after the step to " << to << ": (" << x << ", " << y << ") is 0x" << std::hex
                           << got << ", want 0x" << want;
                        n.fail(os.str());
                    }
                }
        }
        GlDynresStats st{};
        gl_renderer_dynres_stats(&st);
        if (st.wide_reallocs < 2) n.fail("the wide surfaces were not reallocated");
        n.bytes(out);
    };
    const SceneResult r = gl([] {}, 4, run);
    EXPECT_EQ(as_text(r.probe), "");
}

// Projective drawing reaches the wide margins; its vertex colours are bytes,
// so 255 brightens the texels (as the console's 8-bit modulation does).
TEST_F(GlNativeWide, projected_triangles_draw_into_the_margins_with_byte_colours) {
    SceneRun run;
    run.probe = [](std::vector<uint8_t>& out) {
        Notes n;
        show_320x240();
        gp0::Stream().fill(0x383838, 640, 0, 64, 64).send();  // texels of 7 in every channel
        gr_wide_configure(592, 80);
        if (gl_renderer_projective_supported()) n.fail("projective drawing offered without a wide target");
        gr_wide_set_target(0);
        if (!gl_renderer_projective_supported()) n.fail("projective drawing not offered with a wide target");
        const double a[8] = {-60, 20, 1, 0, 0, 255, 255, 255}, b[8] = {100, 20, 1, 63, 0, 255, 255, 255},
                     c[8] = {-60, 120, 1, 0, 63, 255, 255, 255};
        if (!gl_renderer_draw_projected_triangle(a, b, c, 10 | (2 << 7), 0, 0, 0, -1, 1))
            n.fail("nothing drawn");
        std::vector<uint32_t> px(size_t(592) * 512);
        int w = 0, h = 0;
        gr_wide_dump_full(px.data(), int(px.size()), &w, &h, 0);
        const uint32_t p = w == 592 ? px[size_t(40) * 592 + 40] : 0;  // VRAM (-40, 40)
        const int red = int((p >> 16) & 0xFF) >> 3;
        if (red <= 7) n.fail("the margin pixel's red is " + std::to_string(red) + ", not brightened from 7");
        n.bytes(out);
    };
    EXPECT_EQ(as_text(gl([] {}, 1, run).probe), "");
}

// ---- steps with failing wide allocations ----------------------------------------

PFNGLRENDERBUFFERSTORAGEPROC g_real_storage = nullptr;
PFNGLGETERRORPROC g_real_error = nullptr;
int g_fail_width = 0;  // renderbuffers of this width fail
GLenum g_fake_error = GL_NO_ERROR;

void APIENTRY failing_storage(GLenum target, GLenum format, GLsizei w, GLsizei h) {
    if (w == g_fail_width) {
        g_fake_error = GL_OUT_OF_MEMORY;
        return;
    }
    g_real_storage(target, format, w, h);
}
GLenum APIENTRY failing_error() {
    const GLenum e = g_fake_error;
    g_fake_error = GL_NO_ERROR;
    return e != GL_NO_ERROR ? e : g_real_error();
}
void* failing_loader(const char* name) {
    void* p = SDL_GL_GetProcAddress(name);
    if (std::strcmp(name, "glRenderbufferStorage") == 0) {
        g_real_storage = reinterpret_cast<PFNGLRENDERBUFFERSTORAGEPROC>(p);
        return reinterpret_cast<void*>(failing_storage);
    }
    if (std::strcmp(name, "glGetError") == 0) {
        g_real_error = reinterpret_cast<PFNGLGETERRORPROC>(p);
        return reinterpret_cast<void*>(failing_error);
    }
    return p;
}

// Margin pixels (surface columns 10 and 40 of the left margin of 53, three
// rows) of the surface of key 0 at scale s, empty when there is none.
std::vector<uint32_t> margin_pixels(int s) {
    std::vector<uint32_t> px(size_t(1024) * 4 * 2048);
    int w = 0, h = 0;
    if (gr_wide_dump_full(px.data(), int(px.size()), &w, &h, 0) <= 0 || w != glr::g_wide_w * s) return {};
    std::vector<uint32_t> got;
    for (const int x : {10, 40})
        for (const int y : {60, 150, 225}) got.push_back(px[size_t(y * s) * size_t(w) + size_t(x * s)]);
    return got;
}

// With the step as it runs, the surface a step leaves is kept for the way
// back: 4x -> 2x keeps the 4x surface, 2x -> 4x takes it (no allocation)
// and keeps the 2x one, which the next 4x -> 2x takes again; the margins
// keep their pictures every way. With the step as first built nothing is kept.
TEST_F(GlNativeWide, a_step_back_takes_the_wide_surface_kept_for_it) {
    for (int reuse : {1, 0}) {
        SceneRun run;
        run.probe = [reuse](std::vector<uint8_t>& out) {
            Notes n;
            glr::dyn_set_step_reuse(reuse);
            gl_renderer_set_wide_fast(1);
            wide_frame(0);
            if (gl_renderer_set_dynamic_resolution(1) != 4) n.fail("no ceiling 4");
            const int slot = glr::wide_slot_of(uint32_t(glr::g_wide_cur));
            if (slot < 0) {
                n.fail("no wide surface");
                n.bytes(out);
                return;
            }
            gl_renderer_step_internal_scale_now(2);
            if (glr::wide_spare_scale(slot) != (reuse ? 4 : 0)) n.fail("the 4x surface was kept otherwise");
            wide_frame(0);
            const std::vector<uint32_t> at2 = margin_pixels(2);
            const uint32_t fbo2 = glr::wide_slots().fbo[slot];
            GlDynresStats before{};
            gl_renderer_dynres_stats(&before);
            gl_renderer_step_internal_scale_now(4);
            if (glr::wide_spare_scale(slot) != (reuse ? 2 : 0)) n.fail("the 2x surface was kept otherwise");
            if (at2.empty() || margin_pixels(4).size() != at2.size()) n.fail("no 4x surface");
            // Masked at 4x: the kept 2x surface's stencil never saw it.
            gp0::Stream().mask_bits(true, false).flat_rect(0xFF0000, {-40, 20}, 15, 15).send();
            gl_renderer_step_internal_scale_now(2);
            if (reuse && glr::wide_slots().fbo[slot] != fbo2) n.fail("the 2x surface was not taken back");
            if (glr::wide_spare_scale(slot) != (reuse ? 4 : 0)) n.fail("the 4x surface was not kept again");
            if (margin_pixels(2) != at2) n.fail("the margins changed over the steps");
            GlDynresStats after{};
            gl_renderer_dynres_stats(&after);
            if (after.wide_reallocs - before.wide_reallocs != 2) n.fail("the surface was not replaced twice");
            // Mask-checked drawing into the taken surface: the masked pixels stay.
            gp0::Stream().mask_bits(false, true).flat_rect(0x00FF00, {-45, 15}, 30, 30).send();
            std::vector<uint32_t> px(size_t(426) * 2 * 1024);
            int w = 0, h = 0;
            if (!glr::g_wide_cur || gr_wide_dump_full(px.data(), int(px.size()), &w, &h, 0) <= 0 ||
                w != 852) {
                n.fail("the surface went away");
            } else {
                auto at = [&](int x, int y) {
                    return px[size_t(y * 2) * 852 + size_t((x + 53) * 2)] & 0xFFFFFF;
                };
                if (at(-35, 25) != 0x0000F8) n.fail("a masked pixel was drawn over");
                if (at(-44, 16) != 0x00F800) n.fail("an unmasked pixel was not drawn");
            }
            n.bytes(out);
        };
        EXPECT_EQ(as_text(gl([] {}, 4, run).probe), "") << "reuse " << reuse;
    }
}

// A surface that cannot be reallocated at the new scale is rescaled in place
// when it is at least that large (in 64-row bands), dropped when smaller;
// with the step as it runs, a surface kept at the new scale is taken instead.
TEST_F(GlNativeWide, failed_wide_allocations_band_in_place_or_drop_the_surface) {
    for (int reuse : {0, 1}) {
        SceneRun run;
        run.probe = [reuse](std::vector<uint8_t>& out) {
            Notes n;
            SDL_Window* win = SDL_GL_GetCurrentWindow();
            gl_renderer_shutdown();
            glr::set_proc_loader(failing_loader);
            glr::dyn_set_step_reuse(reuse);
            gl_renderer_set_dynamic_resolution(1);
            if (!win || gl_renderer_init_context(win) != 1) {
                n.fail("no context through the failing loader");
                n.bytes(out);
                return;
            }
            gl_renderer_set_wide_fast(1);
            wide_frame(0);
            const std::vector<uint32_t> at2 = margin_pixels(2);
            if (at2.empty()) n.fail("no 2x surface");
            g_fail_width = 426;  // no 1x surface can be had
            if (gl_renderer_step_internal_scale_now(1) != 1) n.fail("the step to 1x failed");
            if (margin_pixels(1) != at2) n.fail("the surface banded down to 1x lost its margins");
            g_fail_width = 852;  // nor a 2x one: the 2x surface hosts the way back up
            if (gl_renderer_step_internal_scale_now(2) != 1) n.fail("the step back to 2x failed");
            if (margin_pixels(2) != at2) n.fail("the surface banded back up lost its margins");
            g_fail_width = 0;
            if (gl_renderer_step_internal_scale_now(1) != 1) n.fail("the step to 1x with memory failed");
            g_fail_width = 852;
            if (gl_renderer_step_internal_scale_now(2) != 1)
                n.fail("the step to 2x without a wide surface failed");
            if (reuse) {
                // The 2x surface the step down left is taken: nothing to allocate.
                if (margin_pixels(2) != at2 || !glr::g_wide_cur) n.fail("the kept 2x surface was not taken");
            } else {
                if (!margin_pixels(2).empty() || glr::g_wide_cur)
                    n.fail("a 1x surface was kept for a 2x step");
                g_fail_width = 0;
                gr_wide_set_target(0);
                if (!glr::g_wide_cur) n.fail("the dropped surface was not made again");
            }
            g_fail_width = 0;
            glr::set_proc_loader(nullptr);
            n.bytes(out);
        };
        EXPECT_EQ(as_text(gl([] {}, 2, run).probe), "") << "reuse " << reuse;
    }
}

// A step back to the scale just left takes the surface kept for it: its
// stale stencil must not leak into mask-checked drawing afterwards.
TEST_F(GlNativeWide, a_surface_taken_back_after_a_step_keeps_the_mask_exact) {
    auto scene = [](bool steps) {
        show_320x240();
        gp0::Stream().mask_bits(true, false).flat_rect(0x0000FF, {10, 10}, 50, 50).send();
        if (steps) {
            gl_renderer_set_dynamic_resolution(1);
            gl_renderer_step_internal_scale_now(2);
        }
        // Masked at 2x: the kept 4x surface's stencil never saw it.
        gp0::Stream().mask_bits(true, false).flat_rect(0xFF0000, {70, 10}, 50, 50).send();
        if (steps) gl_renderer_step_internal_scale_now(4);  // the 4x surface again
        gp0::Stream().mask_bits(false, true).flat_rect(0x00FF00, {0, 0}, 200, 100).send();
    };
    SceneRun run;
    const SceneResult want = sw([&] { scene(false); }, run);
    SceneRun grun;
    grun.probe = [](std::vector<uint8_t>& out) {
        GlDynresStats st{};
        gl_renderer_dynres_stats(&st);
        Notes n;
        if (st.level != 4 || st.steps != 2) n.fail("the steps did not happen");
        n.bytes(out);
    };
    const SceneResult got = gl([&] { scene(true); }, 4, grun);
    ASSERT_TRUE(want.ok && got.ok);
    EXPECT_EQ(as_text(got.probe), "");
    EXPECT_EQ(got.vram_diff, 0);
    const VramDiff d = compare(want.vram, got.vram, Rect{0, 0, 320, 240});
    EXPECT_EQ(d.pixels, 0) << d;
}

}  // namespace
}  // namespace karvo_gl
