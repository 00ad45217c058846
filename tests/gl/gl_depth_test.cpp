// Precision depth and seams on OpenGL: the depth decision, lazy clears and
// seam geometry as tables on their own environment; then, in scene children
// on a private Xvfb at 2x, depth-tested triangles drawn in either order (on
// the surface and in a native-wide surface), the depth tolerance, a
// fractional seam with and without closing, the clear reasons of the real
// draw path and the triangle log.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "render/gl/gl_dynres.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_native_wide.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "support/gp0_stream.h"
#include "support/gpu_scenes.h"
#include "support/test_files.h"
#include "support/test_paths.h"

namespace karvo_gl {
namespace {

// ---- the depth decision on its own environment ------------------------------

struct OwnDepth {
    // The defaults describe a triangle that passes the depth test: depth on, valid position and
    // depth flags, and 2000 at every vertex. A clear is already pending with reason 0, so the
    // first depth triangle in each test counts one clear for the switch before anything else is
    // measured.
    int depth = 1, seam = 0, scale = 1;
    float threshold = 4096.0f;
    int used = 0, need_clear = 1, need_reason = 0;
    uint64_t tris = 0, clears = 0, reason[5] = {}, seam_tris = 0;
    int pc = 1, pz = 1;
    float z[3] = {2000, 2000, 2000};
    int ax1 = 0, ay1 = 0, ax2 = 1023, ay2 = 511, loc = -1;
    // Static because the draw_clear lambda has no capture and so can't reach a particular object.
    // The constructor sets it back to 0, so only the newest OwnDepth has a meaningful count.
    static int drawn;
    glr::DepthEnv e{};
    // e points into this object, so build an OwnDepth where it is used. A copy would carry an
    // environment that still reads and writes the original's fields.
    OwnDepth() {
        e.pgxp_depth = &depth, e.pgxp_seam = &seam, e.out_scale = &scale, e.threshold = &threshold;
        e.used = &used, e.need_clear = &need_clear, e.need_reason = &need_reason;
        e.tris = &tris, e.clears = &clears, e.clear_reason = reason, e.seam_tris = &seam_tris;
        e.pc_valid = &pc, e.pz_valid = &pz, e.pz = z;
        e.area_x1 = &ax1, e.area_y1 = &ay1, e.area_x2 = &ax2, e.area_y2 = &ay2;
        // All three uniform locations share the value -1, which OpenGL ignores in uniform calls.
        // The decision can thus run without a program.
        e.geo_zbias = e.tex_zbias = e.tex_semipass = &loc;
        e.draw_clear = [] { ++drawn; };
        drawn = 0;
    }
    // The three depths are spread by 10 around the mean, so their average is exactly the argument
    // and a jump between two calls is the plain difference of the arguments.
    void tri(float mean) {
        const float zz[3] = {mean - 10, mean, mean + 10};
        glr::depth_before_tri_in(e, zz);
    }
};
int OwnDepth::drawn = 0;

TEST(GlDepthTables, a_jump_in_mean_depth_clears_before_the_second_triangle) {
    // Only an increase of the mean counts, and the limit itself is included. From 100 to 5000 is
    // 4900 and clears, 100 to 4000 is 3900 and does not, 5000 to 100 falls by 4900 and does not,
    // and 100 to 4196 is exactly the 4096 threshold and clears.
    struct Case {
        float first, second;
        bool clears;
    } const cases[] = {{100, 5000, true}, {100, 4000, false}, {5000, 100, false}, {100, 4196, true}};
    for (const Case& c : cases) {
        OwnDepth d;
        d.tri(c.first);  // the first depth triangle clears for the switch (reason 0)
        EXPECT_EQ(d.reason[0], 1u);
        EXPECT_EQ(d.used, 1);
        d.tri(c.second);
        EXPECT_EQ(d.reason[3], c.clears ? 1u : 0u) << c.first << " then " << c.second;
        // The total includes the switch clear of the first triangle, so a jump makes it 2 and no
        // jump leaves it at 1.
        EXPECT_EQ(d.clears, c.clears ? 2u : 1u);
        EXPECT_EQ(OwnDepth::drawn, c.clears ? 2 : 1) << "one clear quad per clear";
        EXPECT_EQ(d.tris, 2u);
    }
    // A threshold of 0 or less turns the jump test off.
    OwnDepth off;
    // With the default of 4096 the step from 100 to 60000 would clear.
    off.threshold = 0.0f;
    off.tri(100);
    off.tri(60000);
    EXPECT_EQ(off.reason[3], 0u);
}

TEST(GlDepthTables, raised_reasons_wait_for_the_next_depth_triangle_and_clear_once) {
    OwnDepth d;
    d.tri(2000);
    ASSERT_EQ(d.clears, 1u);
    // Written by hand as the draw path would raise them. There is one flag and one reason slot, so
    // the second assignment replaces the first and two events before a triangle cost a single
    // clear.
    d.need_clear = 1, d.need_reason = 1;  // a draw-area change
    d.need_clear = 1, d.need_reason = 2;  // then a fill
    EXPECT_EQ(d.clears, 1u) << "nothing is cleared before a depth triangle";
    d.tri(2000);
    EXPECT_EQ(d.clears, 2u);
    EXPECT_EQ(d.reason[2], 1u);
    EXPECT_EQ(d.reason[1], 0u) << "the last reason raised is the one counted";
    // The clear before took the flag down and the depth has not moved, so a further triangle at
    // 2000 must leave the count alone.
    d.tri(2000);
    EXPECT_EQ(d.clears, 2u);
}

TEST(GlDepthTables, only_opaque_precise_triangles_beyond_the_near_value_are_tested) {
    // The near limit comes from the environment and is remembered between reads. Unset the
    // variable first, then reset, or the cases below could run against a value left by the caller
    // instead of 1024.
    unsetenv("PSX_PGXP_DEPTH_NEAR");
    glr::pgxp_env_reset();
    // semi is -1 for an opaque triangle and 0 to 3 for the blend modes. Each rejected row differs
    // from an accepted one in a single condition, so a failure points at the rule that broke.
    struct Case {
        int depth, semi, pc, pz;
        float z0;
        int mode;
    } const cases[] = {
        {1, -1, 1, 1, 2000, 1}, {1, -1, 1, 1, 1024, 1},
        {1, -1, 1, 1, 1000, 0},                         // one vertex nearer than 1024
        {1, 0, 1, 1, 2000, 0},  {1, 3, 1, 1, 2000, 0},  // semi-transparent
        {0, -1, 1, 1, 2000, 0}, {1, -1, 0, 1, 2000, 0},
        {1, -1, 1, 0, 2000, 0},
    };
    for (const Case& c : cases) {
        OwnDepth d;
        d.depth = c.depth, d.pc = c.pc, d.pz = c.pz;
        // Only the middle vertex gets the case's depth and the other two stay at 2000. One vertex
        // at 1000 is therefore enough to refuse the whole triangle, while exactly 1024 still
        // passes.
        d.z[1] = c.z0;
        EXPECT_EQ(glr::pgxp_tri_depth_mode_in(d.e, c.semi), c.mode) << "z " << c.z0 << ", semi " << c.semi;
    }
}

TEST(GlDepthTables, environment_values_are_clamped) {
    // Finite values outside the range are clamped to it, so a tolerance of 2 becomes 0.5 and -1
    // becomes 0. Values that are not finite are not clamped but replaced by the default: nan gives
    // 0.02 for the tolerance and inf gives 1 for the seam.
    struct Case {
        const char *name, *value;
        float (*get)();
        float want;
    } const cases[] = {
        {"PSX_PGXP_DEPTH_TOL", "2", glr::pgxp_depth_tol, 0.5f},
        {"PSX_PGXP_DEPTH_TOL", "-1", glr::pgxp_depth_tol, 0.0f},
        {"PSX_PGXP_DEPTH_TOL", "", glr::pgxp_depth_tol, 0.02f},
        {"PSX_PGXP_DEPTH_TOL", nullptr, glr::pgxp_depth_tol, 0.02f},
        {"PSX_PGXP_DEPTH_TOL", "nan", glr::pgxp_depth_tol, 0.02f},
        {"PSX_PGXP_SEAM_PX", "inf", glr::pgxp_seam_px, 1.0f},
        {"PSX_PGXP_DEPTH_NEAR", "300", glr::pgxp_depth_near, 300.0f},
        {"PSX_PGXP_DEPTH_NEAR", nullptr, glr::pgxp_depth_near, 1024.0f},
        {"PSX_PGXP_SEAM_PX", "-3", glr::pgxp_seam_px, 0.0f},
        {"PSX_PGXP_SEAM_PX", "2.5", glr::pgxp_seam_px, 2.5f},
        {"PSX_PGXP_SEAM_PX", nullptr, glr::pgxp_seam_px, 1.0f},
    };
    for (const Case& c : cases) {
        if (c.value)
            setenv(c.name, c.value, 1);
        else
            unsetenv(c.name);
        // Needed after every change of the environment, since the getters would otherwise go on
        // returning the value read for an earlier case.
        glr::pgxp_env_reset();
        // The null check is needed for the message too, as streaming a null character pointer is
        // undefined.
        EXPECT_FLOAT_EQ(c.get(), c.want) << c.name << "=" << (c.value ? c.value : "(unset)");
        unsetenv(c.name);
    }
    // Drops the value remembered from the last case, so tests that follow in this process see the
    // defaults again.
    glr::pgxp_env_reset();
}

// ---- seams -------------------------------------------------------------------

TEST(GlSeamTables, the_width_depends_on_the_mode_and_the_scale) {
    // The width is in native pixels: the wanted pixels divided by the scale, doubled at level 2,
    // and at most 0.5. Level 1 at 4x gives 1 / 4 = 0.25, level 2 gives 2 * 1 / 4 = 0.5, and level
    // 2 at 8x with 3 pixels would be 0.75 but stops at 0.5. At 1x the width is 0 at either level.
    struct Case {
        int seam, scale;
        float px, want;
    } const cases[] = {{1, 1, 1, 0}, {2, 1, 1, 0}, {1, 4, 1, 0.25f}, {2, 4, 1, 0.5f}, {1, 2, 1, 0.5f},
                       {0, 4, 1, 0}, {1, 4, 0, 0}, {1, 4, 2, 0.5f},  {2, 8, 3, 0.5f}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(glr::seam_width_at(c.seam, c.scale, c.px), c.want)
            << c.seam << " at " << c.scale << "x";
}

float dist(float ax, float ay, float bx, float by) {
    return std::hypot(ax - bx, ay - by);
}
// Distance of (px, py) from the line through a and b.
float line_dist(float ax, float ay, float bx, float by, float px, float py) {
    // The cross product is twice the area of the triangle a, b, p, and dividing by the base length
    // leaves its height. The points a and b must differ. The result has no sign, so it doesn't
    // tell on which side of the line p lies.
    return std::fabs((bx - ax) * (py - ay) - (by - ay) * (px - ax)) / dist(ax, ay, bx, by);
}

TEST(GlSeamTables, a_right_angle_moves_along_its_diagonal_and_every_edge_by_the_width) {
    for (int winding = 0; winding < 2; ++winding) {
        float x[3] = {0, 10, 0}, y[3] = {0, 0, 10};
        // Swapping vertices 1 and 2 keeps the right angle at vertex 0 but turns the sign of the
        // area round. Both windings must grow outwards.
        if (winding) std::swap(x[1], x[2]), std::swap(y[1], y[2]);
        // seam_expand moves x and y in place, so the old corners are kept here for the comparisons
        // below.
        const float ox[3] = {x[0], x[1], x[2]}, oy[3] = {y[0], y[1], y[2]};
        float bary[9];
        const float w = 0.5f;
        ASSERT_EQ(glr::seam_expand(x, y, w, bary), 1);
        // Both edges at the right angle move out by 0.5, so their new crossing is (-0.5, -0.5),
        // which is 0.5 * sqrt(2) or about 0.707 from the old corner.
        EXPECT_NEAR(dist(x[0], y[0], 0, 0), w * std::sqrt(2.0f), 1e-5);
        EXPECT_NEAR(x[0], -w, 1e-5);
        EXPECT_NEAR(y[0], -w, 1e-5);
        for (int i = 0; i < 3; ++i) {
            const int j = (i + 1) % 3;
            // The new edge is parallel to the old one, w further out.
            const float a = line_dist(ox[i], oy[i], ox[j], oy[j], x[i], y[i]);
            // Both ends of the new edge are measured against the old line. Equal distances at the
            // two ends are what shows the edge stayed parallel.
            const float b = line_dist(ox[i], oy[i], ox[j], oy[j], x[j], y[j]);
            EXPECT_NEAR(a, w, 1e-4) << "edge " << i;
            EXPECT_NEAR(b, w, 1e-4) << "edge " << i;
            // The barycentric row gives the new vertex back from the old ones.
            float rx = 0, ry = 0, sum = 0;
            // Row i holds the weights of new vertex i over the three old vertices, and they may
            // lie outside 0 to 1. The corner at (-0.5, -0.5) has 1.1 for the old corner and -0.05
            // for each of the others, which sums to 1.
            for (int k = 0; k < 3; ++k) {
                rx += bary[i * 3 + k] * ox[k];
                ry += bary[i * 3 + k] * oy[k];
                sum += bary[i * 3 + k];
            }
            EXPECT_NEAR(rx, x[i], 1e-4);
            EXPECT_NEAR(ry, y[i], 1e-4);
            EXPECT_NEAR(sum, 1.0f, 1e-5);
        }
    }
}

TEST(GlSeamTables, a_sharp_vertex_moves_by_twice_the_width_and_bad_triangles_stay) {
    // The two long edges meet at the origin at a very small angle. Moving both out by 0.25 would
    // put their crossing about 25 pixels away, so the move is limited to twice the width, 0.5,
    // straight along -x.
    float x[3] = {0, 100, 100}, y[3] = {0, -1, 1}, bary[9];
    ASSERT_EQ(glr::seam_expand(x, y, 0.25f, bary), 1);
    EXPECT_NEAR(dist(x[0], y[0], 0, 0), 0.5f, 1e-5);
    EXPECT_LT(x[0], 0.0f);
    EXPECT_NEAR(y[0], 0.0f, 1e-5);
    // A refused triangle returns 0 and keeps its corners. In the last row vertices 0 and 1
    // coincide, so the edge between them has no direction to move in.
    struct Case {
        float x[3], y[3], w;
    } const keep[] = {
        {{0, 10, 0}, {0, 0, 10}, 0.0f},  // no width
        {{0, 10, 0}, {0, 0, 10}, -1.0f},
        {{0, 10, 20}, {0, 0, 0}, 0.5f},        // no area
        {{5, 5, 5.000001f}, {5, 5, 9}, 0.5f},  // a vanishing edge
    };
    for (const Case& c : keep) {
        float kx[3] = {c.x[0], c.x[1], c.x[2]}, ky[3] = {c.y[0], c.y[1], c.y[2]};
        EXPECT_EQ(glr::seam_expand(kx, ky, c.w, bary), 0);
        for (int i = 0; i < 3; ++i) {
            // Compared exactly and not within a tolerance, because a refused triangle must not be
            // written to at all.
            EXPECT_EQ(kx[i], c.x[i]);
            EXPECT_EQ(ky[i], c.y[i]);
        }
    }
}

TEST(GlSeamTables, attributes_and_depths_are_interpolated_again) {
    // New vertex 0 at the old vertex 0, 1 half-way along edge 0-1, 2 at the
    // centre with a negative weight row beyond the triangle.
    const float bary[9] = {1, 0, 0, 0.5f, 0.5f, 0, 1.2f, -0.1f, -0.1f};
    float c[9] = {1, 2, 3, 3, 6, 9, 0, 0, 0};  // stride 3
    // Without weights each new value is the plain sum of its row, so c[3] is 0.5 * 1 + 0.5 * 3 =
    // 2. Row 2 needs the old values of vertex 1: c[6] is 1.2 * 1 - 0.1 * 3 = 0.9, and reading the
    // 2 just written to c[3] would give 1.0 instead.
    glr::seam_attr(bary, c, 3, nullptr);
    EXPECT_FLOAT_EQ(c[3], 2.0f);
    EXPECT_FLOAT_EQ(c[4], 4.0f);
    EXPECT_FLOAT_EQ(c[6], 1.2f - 0.3f);
    float w[9] = {0, 0, 0, 10, 10, 10, 0, 0, 0};
    const float q[3] = {1, 3, 1};
    // With weights the sum is divided by the interpolated weight, here 0.5 * 1 + 0.5 * 3 = 2. That
    // pulls the half-way value from 5 to 7.5, towards the vertex with the larger weight.
    glr::seam_attr(bary, w, 3, q);
    EXPECT_FLOAT_EQ(w[3], 7.5f);  // (0.5 * 0 + 0.5 * 3 * 10) / 2
    const float none[3] = {0, 0, 0};
    float p[9] = {0, 0, 0, 10, 10, 10, 0, 0, 0};
    glr::seam_attr(bary, p, 3, none);  // no usable weight: the plain sums
    EXPECT_FLOAT_EQ(p[3], 5.0f);

    // Depths are interpolated through their reciprocals, as perspective requires. Half-way between
    // 100 and 300 this gives 1 / (0.005 + 0.00167) = 150, where a plain average would give 200.
    // The results are then limited to 1 to 65535.
    struct Case {
        float z[3];
        float want[3];
    } const cases[] = {
        {{100, 300, 500},
         {100, 1.0f / (0.5f / 100 + 0.5f / 300), 1.0f / (1.2f / 100 - 0.1f / 300 - 0.1f / 500)}},
        {{70000, 70000, 70000}, {65535, 65535, 65535}},
        {{0.5f, 0.5f, 0.5f}, {1, 1, 1}},
    };
    for (const Case& k : cases) {
        float z[3] = {k.z[0], k.z[1], k.z[2]};
        glr::seam_sz(bary, z);
        // The tolerance is relative, since the expected depths run from 1 to 65535 and one
        // absolute margin would not suit both ends.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(z[i], k.want[i], k.want[i] * 1e-5) << "vertex " << i;
    }
    // With identity rows each vertex sees only its own depth, so -5 gives a negative reciprocal
    // sum without the other vertices mixing in.
    const float flat[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float neg[3] = {-5, 4000, 0.0f};
    glr::seam_sz(flat, neg);  // a sum at or below zero keeps the old depth, clamped
    EXPECT_FLOAT_EQ(neg[0], 1.0f);
    EXPECT_FLOAT_EQ(neg[1], 4000.0f);
}

// ---- on OpenGL at 2x ------------------------------------------------------------

struct Notes {
    // Probes run in the scene child, where a failed gtest expectation would not reach the parent.
    // Failures are gathered as text instead, handed back as the probe's bytes, and the parent
    // expects that text to be empty.
    std::ostringstream os;
    void fail(const std::string& s) { os << s << "\n"; }
    void bytes(std::vector<uint8_t>& out) {
        const std::string s = os.str();
        out.assign(s.begin(), s.end());
    }
};
std::string as_text(const std::vector<uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

// 15-bit colours with red in the low five bits and blue in the high five.
constexpr uint16_t kRed = 0x001F, kGreen = 0x03E0, kBlue = 0x7C00;

// Precise positions (native pixels) and depths for the next triangle.
void precise(const float* x, const float* y, float z0, float z1, float z2) {
    // Positions go in as 16.16 fixed point, so 10.25 becomes 671744. Rounding to nearest keeps
    // negative coordinates as accurate as positive ones.
    gr_set_precise_triangle(1, int32_t(std::lround(x[0] * 65536)), int32_t(std::lround(y[0] * 65536)),
                            int32_t(std::lround(x[1] * 65536)), int32_t(std::lround(y[1] * 65536)),
                            int32_t(std::lround(x[2] * 65536)), int32_t(std::lround(y[2] * 65536)));
    gr_set_depth_triangle(1, z0, z1, z2);
}
void depth_tri(const float* x, const float* y, float z, uint16_t c) {
    precise(x, y, z, z, z);
    // The integer corners are cut towards zero, 10.25 to 10 and -40.25 to -40. The fractions reach
    // the renderer only through the precise positions set just before, so the two calls belong
    // together.
    gr_draw_flat_triangle(int(x[0]), int(y[0]), int(x[1]), int(y[1]), int(x[2]), int(y[2]), c);
}
// A 16x16 texture of one colour at (640, 0), as 15-bit texels.
void solid_texture(uint16_t c) {
    gp0::Stream().upload(640, 0, 16, 16, std::vector<uint16_t>(256, c)).send();
}
void depth_tex_tri(const float* x, const float* y, float z) {
    precise(x, y, z, z, z);
    // The low bits select the page in steps of 64, so 10 means x 640, where solid_texture puts its
    // texels. The 2 at bit 7 selects 15-bit texels, which need no palette.
    const uint16_t page = uint16_t(10 | (2 << 7));  // 15-bit texels at x 640
    // 128 is the neutral modulation, so the texture's colour arrives unchanged and colour_of can
    // recognise it.
    gr_set_color_modulation(128, 128, 128, 1);
    gr_draw_textured_triangle(int(x[0]), int(y[0]), 0, 0, int(x[1]), int(y[1]), 15, 0, int(x[2]), int(y[2]),
                              0, 15, 0, 0, page);
}

// Triangle 'a' near at 2000 in red, 'b' far at 6000 in green, drawn in the
// order asked, flat or through a solid texture.
void draw_near_far(bool textured, bool near_first, const float* ax, const float* ay, const float* bx,
                   const float* by) {
    auto draw = [&](bool a) {
        if (textured) {
            // Both triangles sample the same place in VRAM, so the second upload overwrites the
            // texture of the first. The first triangle must still show the colour that was there
            // when it was drawn.
            solid_texture(a ? kRed : kGreen);
            depth_tex_tri(a ? ax : bx, a ? ay : by, a ? 2000.0f : 6000.0f);
        } else {
            depth_tri(a ? ax : bx, a ? ay : by, a ? 2000.0f : 6000.0f, a ? kRed : kGreen);
        }
    };
    // The argument says whether to draw 'a', the near one. Passing near_first and then its
    // opposite draws both triangles exactly once in either order.
    draw(near_first);
    draw(!near_first);
}

// The picture of a VRAM rectangle at the current scale (0xFFRRGGBB).
std::vector<uint32_t> read_pic(int x, int y, int w, int h, int* scale) {
    // The scale in effect is asked for, not assumed, because the buffer size and every index into
    // the picture depend on it. Callers compare it with the scale they wanted.
    GlScaleInfo si{};
    gl_renderer_scale_info(&si);
    *scale = si.effective;
    std::vector<uint32_t> px(size_t(w * si.effective) * size_t(h * si.effective));
    int32_t ow = 0, oh = 0;
    // A failed read is reported as an empty vector, so test for that before indexing.
    if (gl_renderer_read_display_hires(x, y, w, h, px.data(), int32_t(px.size()), &ow, &oh) <= 0) px.clear();
    return px;
}
// One channel must be above 128 and the other two below 64. That leaves room for the conversion
// from five bits to eight, while black and mixed colours give '?'.
char colour_of(uint32_t p) {
    const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
    if (r > 128 && g < 64 && b < 64) return 'r';
    if (g > 128 && r < 64 && b < 64) return 'g';
    if (b > 128 && r < 64 && g < 64) return 'b';
    return '?';
}

class GlDepth : public GlFixture {};

TEST_F(GlDepth, the_nearer_of_two_opaque_depth_triangles_wins_in_either_order) {
    struct Case {
        const char* name;
        bool textured, near_first;
    } const cases[] = {{"flat, near first", false, true},
                       {"flat, far first", false, false},
                       {"textured far first", true, false},
                       {"textured near first", true, true}};
    for (const Case& c : cases) {
        SceneRun run;
        run.probe = [&](std::vector<uint8_t>& out) {
            Notes n;
            gl_renderer_set_pgxp_depth(1);
            gp0::Stream().fill(0, 0, 0, 256, 256).send();
            const float ax[3] = {10.25f, 120.5f, 10.25f}, ay[3] = {10.5f, 10.5f, 120.75f};
            const float bx[3] = {40.5f, 150.25f, 150.25f}, by[3] = {40.25f, 40.25f, 150.5f};
            // Near triangle 'a' at 2000 (red), far 'b' at 6000 (green): a
            // mean jump of 4000 stays below the clearing threshold.
            draw_near_far(c.textured, c.near_first, ax, ay, bx, by);
            int s = 1;
            const std::vector<uint32_t> px = read_pic(0, 0, 256, 256, &s);
            if (px.empty() || s != 2) {
                n.fail("no 2x picture");
            } else {
                auto at = [&](int x, int y) {
                    // Takes native coordinates and reads the top left pixel of the scaled block.
                    // At 2x the point (60, 50) is index 100 * 512 + 120.
                    return colour_of(px[size_t(y * s) * size_t(256 * s) + size_t(x * s)]);
                };
                // (60, 50) lies in both triangles, (20, 20) only in the near one and (140, 120)
                // only in the far one. The last two show that each triangle was drawn at all.
                if (at(60, 50) != 'r')
                    n.fail(std::string("the overlap shows ") + at(60, 50) + ", want the near red");
                if (at(20, 20) != 'r') n.fail("the near triangle alone is not red");
                if (at(140, 120) != 'g') n.fail("the far triangle alone is not green");
            }
            uint64_t tris = 0, clears = 0;
            gl_renderer_pgxp_render_stats(&tris, &clears, nullptr);
            // With the far triangle first, plain drawing order would also leave the near one on
            // top. The count shows that both really went through the depth test.
            if (tris != 2) n.fail("depth-tested triangles: " + std::to_string(tris));
            n.bytes(out);
        };
        const SceneResult r = gl(nullptr, 2, run);
        ASSERT_TRUE(r.ok) << c.name;
        EXPECT_EQ(as_text(r.probe), "") << c.name << "\n" << r.log;
    }
}

// A later triangle a little farther than an earlier one (within the depth
// tolerance) still wins, as submission order has it on the console; one
// beyond the tolerance loses. Flat and textured (the point-sampling program).
TEST_F(GlDepth, a_later_triangle_within_the_tolerance_still_wins) {
    // The first triangle is at 3000. A later one at 3030 is 1 percent farther and still wins, one
    // at 3300 is 10 percent farther and loses; the default tolerance of 0.02 lies between them.
    struct Case {
        bool textured;
        float later_z;
        char want;
    } const cases[] = {
        {false, 3030.0f, 'g'}, {false, 3300.0f, 'r'}, {true, 3030.0f, 'g'}, {true, 3300.0f, 'r'}};
    for (const Case& c : cases) {
        SceneRun run;
        run.probe = [c](std::vector<uint8_t>& out) {
            Notes n;
            gl_renderer_set_pgxp_depth(1);
            gp0::Stream().fill(0, 0, 0, 256, 256).send();
            const float x[3] = {10.25f, 120.5f, 10.25f}, y[3] = {10.5f, 10.5f, 120.75f};
            if (c.textured) {
                solid_texture(kRed);
                depth_tex_tri(x, y, 3000.0f);
                solid_texture(kGreen);
                depth_tex_tri(x, y, c.later_z);
            } else {
                depth_tri(x, y, 3000.0f, kRed);
                depth_tri(x, y, c.later_z, kGreen);
            }
            int s = 1;
            const std::vector<uint32_t> px = read_pic(0, 0, 256, 256, &s);
            const char got =
                px.empty() ? '?' : colour_of(px[size_t(40 * s) * size_t(256 * s) + size_t(40 * s)]);
            if (got != c.want) n.fail(std::string("the triangles show ") + got + ", want " + c.want);
            n.bytes(out);
        };
        const SceneResult r = gl(nullptr, 2, run);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(as_text(r.probe), "") << (c.textured ? "textured" : "flat") << ", later at " << c.later_z;
    }
}

// The same in a native-wide surface, where the triangles reach into the left
// margin: the surface's own depth decides, the depth clears write depth only
// (the margin's background stays), whether the wide draws are queued or
// drawn at once.
TEST_F(GlDepth, depth_decides_in_the_wide_surface_too) {
    struct Case {
        bool textured, near_first, queued;
    } const cases[] = {{false, true, true}, {false, false, true}, {true, true, true},
                       {true, false, true}, {false, true, false}, {true, false, false}};
    for (const Case& c : cases) {
        SceneRun run;
        // Queued cases rely on the default, and only the others set the variable, through the
        // environment of their own run.
        if (!c.queued) run.env = {{"PSX_GL_WIDE_QUEUE", "0"}};
        run.probe = [c](std::vector<uint8_t>& out) {
            Notes n;
            gl_renderer_set_wide_fast(0);
            // 426 columns are 320 plus a margin of 53 on either side, so a native x of -40 falls
            // in the left margin at column 13.
            gr_wide_configure(426, 53);
            gr_wide_set_target(0);
            // The blue background goes down before any triangle. If a depth clear wrote colour as
            // well, the probe at (-45, 200), which neither triangle covers, would no longer be
            // blue.
            gr_wide_clear(0, 0, 512, kBlue);
            gl_renderer_set_pgxp_depth(1);
            const float ax[3] = {-40.25f, 60.5f, -40.25f}, ay[3] = {10.5f, 10.5f, 120.75f};
            const float bx[3] = {-20.5f, 80.25f, 80.25f}, by[3] = {40.25f, 40.25f, 150.5f};
            draw_near_far(c.textured, c.near_first, ax, ay, bx, by);
            // The surface at 2x: 426 * 2 columns by 512 * 2 rows.
            std::vector<uint32_t> px(size_t(852) * 1024);
            int w = 0, h = 0;
            if (gr_wide_dump_full(px.data(), int(px.size()), &w, &h, 0) <= 0 || w != 852) {
                n.fail("no 2x wide surface");
            } else {
                // VRAM x lands at wide column x + 53.
                auto at = [&](int x, int y) {
                    return colour_of(px[size_t(y * 2) * 852 + size_t((x + 53) * 2)]);
                };
                const struct {
                    int x, y;
                    char want;
                    const char* what;
                } probes[] = {{-5, 50, 'r', "the overlap"},
                              {-35, 20, 'r', "the near triangle alone"},
                              {70, 120, 'g', "the far triangle alone"},
                              {-45, 200, 'b', "the background"}};
                for (const auto& p : probes)
                    if (at(p.x, p.y) != p.want)
                        n.fail(std::string(p.what) + " shows " + at(p.x, p.y) + ", want " + p.want);
            }
            n.bytes(out);
        };
        const SceneResult r = gl(nullptr, 2, run);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(as_text(r.probe), "")
            << (c.textured ? "textured" : "flat") << (c.near_first ? ", near first" : ", far first")
            << (c.queued ? ", queued" : ", drawn at once") << "\n"
            << r.log;
    }
}

// Two triangles meeting along a diagonal whose precise positions leave a
// hairline apart (as rounded projections do): with seams off the background
// shows through at 2x, with either seam level it does not.
TEST_F(GlDepth, a_fractional_shared_edge_shows_background_only_without_seams) {
    for (int textured = 0; textured < 2; ++textured)
        for (int seam : {0, 1, 2}) {
            SceneRun run;
            run.probe = [seam, textured](std::vector<uint8_t>& out) {
                Notes n;
                uint64_t seams0 = 0, seams = 0;
                // The count is taken before drawing, so the check at the end sees only the
                // triangles of this probe.
                gl_renderer_pgxp_render_stats(nullptr, nullptr, &seams0);
                gl_renderer_set_pgxp_depth(1);
                gl_renderer_set_pgxp_seam(seam);
                gp0::Stream().fill(gpu_scenes::rgb24(0, 0, 255), 0, 0, 128, 128).send();
                // The slanted edge of 'a' runs along x + y = 111.0, that of 'b' from 111.2 to
                // 111.4. The gap is thus about 0.14 to 0.28 native pixels wide, and a seam of 1 /
                // 2 = 0.5 at 2x on each triangle covers it.
                const float ax[3] = {10.3f, 100.6f, 10.3f}, ay[3] = {10.4f, 10.4f, 100.7f};
                const float bx[3] = {100.6f, 100.6f, 10.5f}, by[3] = {10.6f, 100.7f, 100.9f};
                if (textured) {
                    solid_texture(kRed);
                    depth_tex_tri(ax, ay, 3000);
                    depth_tex_tri(bx, by, 3000);
                } else {
                    depth_tri(ax, ay, 3000, kRed);
                    depth_tri(bx, by, 3000, kRed);
                }
                int s = 1;
                const std::vector<uint32_t> px = read_pic(0, 0, 128, 128, &s);
                int blue = 0;
                // The window from 20 to 90 stays clear of the outer edges near 10 and 100 but
                // crosses the diagonal, so a blue pixel in it can only come from the gap.
                for (int y = 20 * s; y < 90 * s; ++y)
                    for (int x = 20 * s; x < 90 * s; ++x)
                        blue += colour_of(px[size_t(y) * size_t(128 * s) + size_t(x)]) == 'b';
                if (px.empty()) n.fail("no picture");
                if (seam == 0 && blue == 0) n.fail("no background between the triangles with seams off");
                if (seam != 0 && blue != 0) n.fail(std::to_string(blue) + " background pixels with seams on");
                gl_renderer_pgxp_render_stats(nullptr, nullptr, &seams);
                // Both triangles must be expanded at either seam level and neither with seams off,
                // so a picture that closed for some other reason does not pass.
                if (seams - seams0 != (seam ? 2u : 0u))
                    n.fail("expanded triangles: " + std::to_string(seams - seams0));
                n.bytes(out);
            };
            const SceneResult r = gl(nullptr, 2, run);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(as_text(r.probe), "")
                << (textured ? "textured" : "flat") << ", seam level " << seam << "\n"
                << r.log;
        }
}

// The clear reasons through the real draw path: the switch, a drawing-area
// change (lazily), a fill, a jump, a present; at 1x no seam is expanded.
TEST_F(GlDepth, clears_follow_their_reasons_and_wait_for_a_depth_triangle) {
    SceneRun run;
    run.probe = [](std::vector<uint8_t>& out) {
        Notes n;
        const float x[3] = {10, 60, 10}, y[3] = {10, 10, 60};
        // The counters are compared as differences from this snapshot. Their order is switch,
        // drawing area, fill, jump, present.
        GlDepthClearReasons base{};
        gl_renderer_pgxp_depth_clear_reasons(&base);
        auto reasons = [&base] {
            GlDepthClearReasons r{};
            gl_renderer_pgxp_depth_clear_reasons(&r);
            std::vector<uint64_t> v(5);
            for (int i = 0; i < 5; ++i) v[size_t(i)] = r.counts[i] - base.counts[i];
            return v;
        };
        // The wanted counts are running totals, so the steps below depend on their order, and
        // adding one changes the numbers of all that follow.
        auto expect = [&](const char* step, std::vector<uint64_t> want) {
            if (reasons() != want) {
                std::ostringstream os;
                os << step << ":";
                for (uint64_t v : reasons()) os << " " << v;
                n.fail(os.str());
            }
        };
        uint64_t seams0 = 0, seams = 0;
        gl_renderer_pgxp_render_stats(nullptr, nullptr, &seams0);
        gl_renderer_set_pgxp_depth(1);
        // Set on purpose although the scene runs at 1x, where the seam width is 0. The count at
        // the end must not move.
        gl_renderer_set_pgxp_seam(2);
        depth_tri(x, y, 2000, kRed);
        expect("the switch", {1, 0, 0, 0, 0});
        gp0::Stream().draw_area_top_left(0, 0).draw_area_bottom_right(200, 200).send();
        expect("right after the draw-area change", {1, 0, 0, 0, 0});
        depth_tri(x, y, 2000, kRed);
        expect("the draw-area change", {1, 1, 0, 0, 0});
        gp0::Stream().fill(0, 0, 0, 16, 16).send();
        depth_tri(x, y, 2000, kRed);
        expect("a fill", {1, 1, 1, 0, 0});
        // From 2000 to 7000 is a rise of 5000, above the threshold of 4096.
        depth_tri(x, y, 7000, kRed);
        expect("a jump", {1, 1, 1, 1, 0});
        // A semi-transparent or near triangle changes nothing.
        gp0::Stream().fill(0, 0, 0, 16, 16).send();
        // One vertex at 1000 is nearer than 1024, so this triangle is drawn without the depth test
        // and leaves the clear raised by the fill pending.
        precise(x, y, 1000, 2000, 2000);
        gr_draw_flat_triangle(10, 10, 60, 10, 10, 60, kRed);
        expect("a near triangle", {1, 1, 1, 1, 0});
        // Turning depth on again raises the switch reason over the pending fill. The next clear is
        // counted under the switch, and the fill count stays at 1.
        gl_renderer_set_pgxp_depth(1);
        depth_tri(x, y, 7000, kRed);
        expect("the switch again", {2, 1, 1, 1, 0});
        // A present: the next frame's first depth triangle clears.
        glr::dyn_present_done();
        expect("right after the present", {2, 1, 1, 1, 0});
        depth_tri(x, y, 7000, kRed);
        expect("a present", {2, 1, 1, 1, 1});
        gl_renderer_pgxp_render_stats(nullptr, nullptr, &seams);
        if (seams != seams0) n.fail("a triangle was expanded at 1x");
        n.bytes(out);
    };
    const SceneResult r = gl(nullptr, 1, run);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(as_text(r.probe), "") << r.log;
}

using karvo_test::slurp;
// Counts log lines by their first letter, which tells the kind of record. Empty lines are skipped
// before that letter is read.
int lines_starting(const std::string& text, char c) {
    int k = 0;
    std::istringstream is(text);
    for (std::string l; std::getline(is, l);) k += !l.empty() && l[0] == c;
    return k;
}

TEST_F(GlDepth, the_triangle_log_writes_only_while_its_switch_file_exists) {
    const std::string dir = karvo_test::make_temp_folder("karvo_trilog");
    ASSERT_FALSE(dir.empty());
    // Logging is switched by a second file named after the log with .on added, so it can be turned
    // on and off while the program runs.
    const std::string log = dir + "/tri.log", on = log + ".on";
    SceneRun run;
    run.env = {{"PSX_PGXP_TRI_LOG", log}};
    run.probe = [&](std::vector<uint8_t>& out) {
        Notes n;
        // The log path comes from the environment, so any value remembered earlier is dropped
        // before the first triangle.
        glr::pgxp_env_reset();
        gl_renderer_set_pgxp_depth(1);
        const float x[3] = {10, 60, 10}, y[3] = {10, 10, 60};
        solid_texture(kRed);
        depth_tex_tri(x, y, 2000);  // no switch file: nothing
        { std::ofstream(on.c_str()) << ""; }
        depth_tex_tri(x, y, 2000);
        // The depth rises from 2000 to 9000, so this triangle causes a depth clear as well as its
        // own line.
        depth_tri(x, y, 9000, kGreen);  // a jump: C, then the G line
        ::unlink(on.c_str());
        // The switch file is gone, so this triangle must add nothing. Of the three textured
        // triangles only the middle one may appear in the log.
        depth_tex_tri(x, y, 2000);
        n.bytes(out);
    };
    const SceneResult r = gl(nullptr, 2, run);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(as_text(r.probe), "");
    const std::string text = slurp(log);
    EXPECT_EQ(lines_starting(text, 'T'), 1) << text;
    EXPECT_EQ(lines_starting(text, 'G'), 1) << text;
    EXPECT_EQ(lines_starting(text, 'C'), 1) << text;
    // The position and depth of each vertex come in turn, followed by the drawing area.
    // Coordinates are native even though the scene runs at 2x, so x stays 10.000.
    EXPECT_NE(
        text.find(
            "T 1 -1 1 10.000 10.000 2000.0 60.000 10.000 2000.0 10.000 60.000 2000.0 area 0 0 1023 511\n"),
        std::string::npos)
        << text;
    ::unlink(log.c_str());
    ::rmdir(dir.c_str());

    // A path the log would have to cut is refused with one line.
    SceneRun longer;
    // The five characters of the folder and 395 more make 400, one over the limit.
    longer.env = {{"PSX_PGXP_TRI_LOG", "/tmp/" + std::string(395, 'l')}};
    longer.probe = [](std::vector<uint8_t>& out) {
        glr::pgxp_env_reset();
        gl_renderer_set_pgxp_depth(1);
        const float x[3] = {10, 60, 10}, y[3] = {10, 10, 60};
        depth_tri(x, y, 2000, kRed);
        // The second triangle is there to show that the refusal is printed once and not for each
        // triangle.
        depth_tri(x, y, 2000, kRed);
        out.clear();
        // A single byte reports to the parent that a path was kept, and an empty probe means it
        // was refused.
        if (glr::pgxp_tri_log_path()[0]) out.push_back('!');
    };
    const SceneResult l = gl(nullptr, 1, longer);
    ASSERT_TRUE(l.ok);
    EXPECT_TRUE(l.probe.empty()) << "the long path was kept";
    const std::string line = "karvo: PSX_PGXP_TRI_LOG path is longer than 399 characters; no triangle log\n";
    const size_t at = l.log.find(line);
    EXPECT_NE(at, std::string::npos) << l.log;
    // The second search starts one character past the first hit. If there was no hit, npos + 1
    // wraps to 0 and the search simply starts from the beginning.
    EXPECT_EQ(l.log.find(line, at + 1), std::string::npos) << "the refusal was printed twice";
}

}  // namespace
}  // namespace karvo_gl
