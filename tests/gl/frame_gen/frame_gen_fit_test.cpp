// Camera fit between two recorded frames: rigid motions are recovered
// exactly, each refusal has its own text, marks classify the vertices.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "render/gl/frame_gen.h"

namespace {

// A rigid motion b = R(q) a + t. The quaternion has unit length with its scalar part first, the
// same order as q in a fitted view, so tests can compare the two element by element.
struct Motion {
    double q[4];  // w, x, y, z
    double t[3];
};

// The axis may have any length but zero, which would divide by zero and fill q with NaN. An angle
// of 0 gives the identity (1, 0, 0, 0) whatever the axis.
Motion axis_motion(double ax, double ay, double az, double angle, double tx, double ty, double tz) {
    const double n = std::sqrt(ax * ax + ay * ay + az * az), s = std::sin(angle / 2);
    return Motion{{std::cos(angle / 2), ax / n * s, ay / n * s, az / n * s}, {tx, ty, tz}};
}

void apply(const Motion& m, const float in[3], float out[3]) {
    double r[9];
    q_to_m(m.q, r);
    // The input is copied before the loop writes, so in and out may be the same array. The marks
    // test moves a point in place this way.
    const double a[3] = {in[0], in[1], in[2]};
    for (int i = 0; i < 3; ++i)
        out[i] = (float)(r[i * 3] * a[0] + r[i * 3 + 1] * a[1] + r[i * 3 + 2] * a[2] + m.t[i]);
}

// A cloud of view-space points in front of the camera, deterministic.
std::vector<std::array<float, 3>> cloud(int n, uint32_t seed = 12345) {
    std::vector<std::array<float, 3>> pts;
    uint32_t s = seed;
    // Each draw takes bits 8 to 23 of the state and scales them to 0..1. The uint32_t arithmetic
    // wraps by definition, so a seed repeats the same sequence.
    auto next = [&]() {
        s = s * 1103515245u + 12345u;
        return (float)((s >> 8) & 0xFFFF) / 65535.0f;
    };
    // x falls in -100..100, y in -75..75 and depth in 150..250, which puts the median depth near
    // 200. Braces evaluate left to right, so the order of the three draws is fixed. Clouds of one
    // seed share their first points whatever n is.
    for (int i = 0; i < n; ++i) pts.push_back({next() * 200 - 100, next() * 150 - 75, 150 + next() * 100});
    return pts;
}

// Owns the storage of both lists. Hand it on by reference or pointer: a copy would hold the same
// item pointers and free them a second time.
struct Scene {
    FgPrimList a{}, b{};
    ~Scene() {
        fg_prims_free(&a);
        fg_prims_free(&b);
    }
};

const float k_area[4] = {0, 0, 320, 240};

// Areas are cut to whole numbers before hashing, so two areas that differ only in a fraction get
// the same key and count as one view.
uint32_t view_key(const float area[4]) {
    const uint32_t w[4] = {(uint32_t)area[0], (uint32_t)area[1], (uint32_t)area[2], (uint32_t)area[3]};
    return fg_hash(0x811C9DC5u, w, 4);
}

// Builds a 3D primitive whose screen position follows from its view-space corners. All primitives
// share key 77, so only the source ids tell their vertices apart. An id of 0 stands for a vertex
// without a source, so ids start at 1.
FgPrim tri(const float area[4], const uint32_t ids[3], const std::array<float, 3> pos[3]) {
    FgPrim p{};
    memcpy(p.area, area, sizeof p.area);
    p.view = view_key(area);
    p.key = 77;
    for (int k = 0; k < 3; ++k) {
        p.src_id[k] = ids[k];
        for (int c = 0; c < 3; ++c) p.src_pos[k][c] = pos[k][c];
        p.h[k] = 256;
        // Projection with scale 256 around (160, 120), whatever the area is. The point (10, 20,
        // 200) lands at x = 160 + 12.8 = 172.8 and y = 120 + 25.6 = 145.6.
        p.x[k] = 160 + pos[k][0] * 256 / pos[k][2];
        p.y[k] = 120 + pos[k][1] * 256 / pos[k][2];
    }
    return p;
}

// Triangles over consecutive points, list a before and list b after the motion.
void add_view(Scene* sc, const Motion& m, const float area[4], int npts, uint32_t id_base,
              uint32_t seed = 12345) {
    const auto pts = cloud(npts, seed);
    // Takes points three at a time and drops a remainder, so 90 points give 30 primitives in each
    // list. Both copies of a vertex carry the same id, id_base plus its index, which is what pairs
    // them. Views in one scene need id ranges that do not overlap.
    for (int i = 0; i + 2 < npts; i += 3) {
        std::array<float, 3> pa[3], pb[3];
        uint32_t ids[3];
        for (int k = 0; k < 3; ++k) {
            pa[k] = pts[i + k];
            apply(m, pa[k].data(), pb[k].data());
            ids[k] = id_base + i + k;
        }
        FgPrim A = tri(area, ids, pa), B = tri(area, ids, pb);
        // ASSERT macros need a function returning void, and a failure leaves only this helper; the
        // calling test runs on.
        ASSERT_TRUE(fg_prims_add(&sc->a, &A));
        ASSERT_TRUE(fg_prims_add(&sc->b, &B));
    }
}

struct FitResult {
    int ret;
    FgCamFit fit;
    std::vector<FgMark> marks;
};

FitResult run_fit(const Scene& sc, const FgCamParams& p) {
    FitResult r{};
    // Three marks for each primitive of list b, where marks[3 * i + k] belongs to corner k of
    // primitive i. The extra primitive keeps data() a valid pointer when the list is empty.
    r.marks.resize(3 * (sc.b.count + 1));
    r.ret = fg_cam_fit(&sc.a, &sc.b, &p, &r.fit, r.marks.data());
    return r;
}

FgCamParams defaults() {
    FgCamParams p;
    fg_cam_defaults(&p);
    return p;
}

TEST(FrameGenHash, fnv1a_over_words_least_significant_byte_first) {
    // The word abcd holds the characters a, b, c, d from its lowest byte up, so its hash equals
    // byte-wise FNV-1a of that text on a machine of either byte order.
    const uint32_t zero = 0, abcd = 0x64636261u, two[2] = {0x04030201u, 0x08070605u};
    EXPECT_EQ(fg_hash(0x1234u, &zero, 0), 0x1234u);
    // A count of zero or less hashes nothing and returns the seed as it came.
    EXPECT_EQ(fg_hash(0x1234u, &zero, -3), 0x1234u);
    EXPECT_EQ(fg_hash(0x811C9DC5u, &zero, 1), 0x4b95f515u);
    EXPECT_EQ(fg_hash(0x811C9DC5u, &abcd, 1), 0xce3479bdu);
    EXPECT_EQ(fg_hash(7u, two, 2), 0xdf087e27u);
}

TEST(FrameGenPrims, empty_list_grows_to_1024_then_doubles) {
    FgPrimList l{};
    FgPrim p{};
    for (uint32_t i = 0; i < 1024; ++i) {
        // Each record carries its own index, so the check of item 1023 after the list has grown
        // shows that old items survive the move to larger storage.
        p.rec = i;
        ASSERT_EQ(fg_prims_add(&l, &p), 1);
    }
    EXPECT_EQ(l.capacity, 1024u);
    ASSERT_EQ(fg_prims_add(&l, &p), 1);
    EXPECT_EQ(l.capacity, 2048u);
    EXPECT_EQ(l.count, 1025u);
    EXPECT_EQ(l.items[1023].rec, 1023u);
    // Reset drops the items but keeps the storage for reuse; only free gives it back and clears
    // the pointer.
    fg_prims_reset(&l);
    EXPECT_EQ(l.count, 0u);
    EXPECT_EQ(l.capacity, 2048u);
    fg_prims_free(&l);
    EXPECT_EQ(l.items, nullptr);
    EXPECT_EQ(l.capacity, 0u);
}

TEST(FrameGenFit, rigid_motions_are_recovered_exactly) {
    // Angles stay at or below 0.3 and shifts far below half the median depth, so no case comes
    // near the limits tested further down.
    const Motion cases[] = {
        axis_motion(0, 1, 0, 0.0, 0, 0, 0),         axis_motion(0, 1, 0, 0.05, 2, -1, 5),
        axis_motion(1, 0.3, -0.2, 0.2, -4, 3, -10), axis_motion(-0.5, 0.2, 1, 0.3, 10, 0, 20),
        axis_motion(0, 0, 1, -0.25, 0, 7, 0),
    };
    for (const Motion& m : cases) {
        Scene sc;
        add_view(&sc, m, k_area, 120, 1000);
        FitResult r = run_fit(sc, defaults());
        SCOPED_TRACE(std::to_string(m.q[0]));
        ASSERT_EQ(r.ret, 1) << (r.fit.reason ? r.fit.reason : "");
        const FgCamView& v = r.fit.views[0];
        EXPECT_EQ(r.fit.view_count, 1u);
        // 120 points make 40 primitives with 120 distinct ids, so each vertex gives exactly one
        // pair.
        EXPECT_EQ(v.gathered, 120u);
        EXPECT_EQ(v.pairs, 120u);
        EXPECT_EQ(v.inliers, v.pairs);
        EXPECT_GE(v.q[0], 0.0);
        // q and -q are the same rotation. The fit returns the one with a non-negative scalar part,
        // so the expected quaternion is flipped to match if its own is negative.
        const double sign = m.q[0] < 0 ? -1 : 1;
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(v.q[k], sign * m.q[k], 1e-5);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(v.t[k], m.t[k], 1e-3);
        // This holds for the first case too, where nothing moves: a still camera yields camera
        // marks, not unchanged ones.
        EXPECT_EQ(r.fit.n_camera, 120u);
        EXPECT_EQ(r.fit.n_unchanged, 0u);
        EXPECT_EQ(v.ok, 1);
        EXPECT_EQ(r.fit.reason, nullptr);
        EXPECT_FLOAT_EQ(v.rect[2], 320.0f);
    }
}

TEST(FrameGenFit, each_refusal_names_its_reason) {
    struct Case {
        const char* name;
        Motion m;
        int trials;
        const char* reason;
    } cases[] = {
        {"turn 0.36 rad", axis_motion(0, 1, 0, 0.36, 0, 0, 0), 64, "camera turned too far"},
        {"z shift above half the median depth", axis_motion(0, 1, 0, 0, 0, 0, -120), 64,
         "camera moved too far"},
        {"no trials", axis_motion(0, 1, 0, 0.1, 1, 0, 0), 0, "no consistent camera"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene sc;
        add_view(&sc, c.m, k_area, 90, 1);
        FgCamParams p = defaults();
        p.trials = c.trials;
        FitResult r = run_fit(sc, p);
        EXPECT_EQ(r.ret, 0);
        EXPECT_EQ(r.fit.ok, 0);
        ASSERT_NE(r.fit.reason, nullptr);
        EXPECT_STREQ(r.fit.reason, c.reason);
        EXPECT_STREQ(r.fit.views[0].reason, c.reason);
        // A refused fit must leave all marks unchanged, so that a later placement has no motion to
        // apply.
        for (uint32_t i = 0; i < 3 * sc.b.count; ++i) EXPECT_EQ(r.marks[i].kind, FG_MARK_UNCHANGED);
    }
    // Just inside both limits.
    Scene sc;
    // A turn of 0.34 passes where 0.36 is refused, and a shift of 90 stays under half of a median
    // depth near 200, which is about 100.
    add_view(&sc, axis_motion(0, 1, 0, 0.34, 0, 0, 90), k_area, 90, 1);
    EXPECT_EQ(run_fit(sc, defaults()).ret, 1);
}

TEST(FrameGenFit, few_pairs_fails_when_the_view_has_enough_primitives) {
    // 30 primitives over 20 distinct source vertices: 20 pairs.
    Scene sc;
    const auto pts = cloud(20);
    const Motion m = axis_motion(0, 1, 0, 0.05, 1, 0, 0);
    for (int i = 0; i < 30; ++i) {
        std::array<float, 3> pa[3], pb[3];
        uint32_t ids[3];
        for (int k = 0; k < 3; ++k) {
            // The corners i, i + 7 and i + 14 stay distinct modulo 20; for i = 15 they are 15, 2
            // and 9. The 90 corners therefore reuse 20 sources, and repeats with equal id and
            // position add no further pair.
            const int j = (i + k * 7) % 20;
            pa[k] = pts[j];
            apply(m, pa[k].data(), pb[k].data());
            ids[k] = 100 + j;
        }
        FgPrim A = tri(k_area, ids, pa), B = tri(k_area, ids, pb);
        fg_prims_add(&sc.a, &A);
        fg_prims_add(&sc.b, &B);
    }
    FitResult r = run_fit(sc, defaults());
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.fit.views[0].pairs, 20u);
    EXPECT_STREQ(r.fit.reason, "few pairs");
}

TEST(FrameGenFit, a_small_failing_view_is_ignored_and_the_others_fit) {
    Scene sc;
    const float small[4] = {0, 0, 100, 80};
    add_view(&sc, axis_motion(0, 1, 0, 0.05, 1, 0, 0), k_area, 90, 1);
    add_view(&sc, axis_motion(0, 1, 0, 0.05, 1, 0, 0), small, 30, 5000);  // 10 primitives
    FgCamParams p = defaults();
    // The lower minimum lets the small view, with its 30 pairs, be fitted at all, so that it can
    // succeed here and fail for its motion below.
    p.min_pairs = 24;
    FitResult r = run_fit(sc, p);
    ASSERT_EQ(r.fit.view_count, 2u);
    EXPECT_EQ(r.fit.views[1].ok, 1);  // 30 pairs fit too
    // Now make the small view inconsistent: it fails, but silently.
    Scene sc2;
    add_view(&sc2, axis_motion(0, 1, 0, 0.05, 1, 0, 0), k_area, 90, 1);
    add_view(&sc2, axis_motion(0, 1, 0, 0.05, 1, 0, -120), small, 30, 5000);
    FitResult r2 = run_fit(sc2, p);
    EXPECT_EQ(r2.ret, 1);
    // The failure is recorded on the view alone while the reason of the whole fit stays null. The
    // second view of the keep_partial test has 30 primitives instead of 10, and there the same
    // failure refuses the whole fit.
    EXPECT_EQ(r2.fit.views[1].ok, 0);
    EXPECT_STREQ(r2.fit.views[1].reason, "camera moved too far");
    EXPECT_EQ(r2.fit.reason, nullptr);
    // The first view fills primitives 0 to 29, so 30 to 39 belong to the small one.
    for (uint32_t i = 30 * 3; i < 40 * 3; ++i) EXPECT_EQ(r2.marks[i].kind, FG_MARK_UNCHANGED);
}

TEST(FrameGenFit, view_structure_failures) {
    {
        Scene sc;  // five views of one primitive each
        for (int v = 0; v < 5; ++v) {
            // Widths 100 to 104 give five different keys. Each view holds one primitive, yet the
            // number of views is what gets reported.
            const float area[4] = {0, 0, 100.0f + v, 100};
            add_view(&sc, axis_motion(0, 1, 0, 0, 0, 0, 0), area, 3, 10 + 3 * v);
        }
        FitResult r = run_fit(sc, defaults());
        EXPECT_EQ(r.ret, 0);
        EXPECT_STREQ(r.fit.reason, "too many views");
    }
    {
        Scene sc;  // 2D only
        // Zeroed source ids make the primitive 2D, so there is nothing to fit, though it still
        // appears in prim_count.
        FgPrim p{};
        p.view = view_key(k_area);
        fg_prims_add(&sc.a, &p);
        fg_prims_add(&sc.b, &p);
        FitResult r = run_fit(sc, defaults());
        EXPECT_EQ(r.ret, 0);
        EXPECT_STREQ(r.fit.reason, "no projections");
        EXPECT_EQ(r.fit.prim_count, 1u);
    }
}

TEST(FrameGenFit, ambiguous_sources_give_no_pair) {
    struct Case {
        float second_offset;  // distance of the second A candidate; the first is 1 away
        uint32_t pairs;
    } cases[] = {{1.5f, 90}, {2.0f, 91}, {3.0f, 91}};
    // Vertex 9001 of list b lies at x = 10, its candidates in list a at 11 and at 10 - offset. A
    // second candidate 1.5 times as far as the first leaves the choice open and gives no pair; one
    // twice as far lets the nearer win.
    for (const Case& c : cases) {
        Scene sc;
        // The camera stands still, so the offsets written below are the distances the matching
        // sees.
        const Motion still = axis_motion(0, 1, 0, 0, 0, 0, 0);
        add_view(&sc, still, k_area, 90, 1);
        std::array<float, 3> pb[3] = {{{10, 10, 200}}, {{20, 10, 200}}, {{10, 20, 200}}};
        std::array<float, 3> pa1[3] = {{{11, 10, 200}}, {{20, 10, 200}}, {{10, 20, 200}}};
        std::array<float, 3> pa2[3] = {{{10 - c.second_offset, 10, 200}}, {{20, 10, 200}}, {{10, 20, 200}}};
        const uint32_t ids[3] = {9001, 9002, 9003};
        FgPrim A1 = tri(k_area, ids, pa1), A2 = tri(k_area, ids, pa2), B = tri(k_area, ids, pb);
        fg_prims_add(&sc.a, &A1);
        fg_prims_add(&sc.a, &A2);
        fg_prims_add(&sc.b, &B);
        FitResult r = run_fit(sc, defaults());
        SCOPED_TRACE(c.second_offset);
        // 9002 and 9003 have two identical candidates that collapse to one.
        EXPECT_EQ(r.fit.views[0].pairs, c.pairs + 2);
    }
}

TEST(FrameGenFit, marks_classify_object_neighbour_and_filled_vertices) {
    Scene sc;
    const Motion m = axis_motion(0, 1, 0, 0.05, 1, 0, 2);
    add_view(&sc, m, k_area, 90, 1);
    // Primitive 30: vertex 0 moves on its own a little (object), vertex 1
    // has a source absent from list a (unmatched -> neighbour), vertex 2
    // moves far on its own (stays camera).
    std::array<float, 3> pa[3] = {{{0, 0, 200}}, {{30, 0, 200}}, {{0, 30, 200}}};
    std::array<float, 3> pb[3];
    for (int k = 0; k < 3; ++k) apply(m, pa[k].data(), pb[k].data());
    // A shift of 20 is plausible as an object's own motion; one of 500 is too large for that, and
    // the vertex falls back to following the camera.
    pb[0][0] += 20;
    pb[2][0] += 500;
    const uint32_t ida[3] = {7001, 6999, 7003}, idb[3] = {7001, 7002, 7003};
    FgPrim A = tri(k_area, ida, pa), B = tri(k_area, idb, pb);
    fg_prims_add(&sc.a, &A);
    fg_prims_add(&sc.b, &B);
    // Primitive 31: one sourced vertex and two without sources.
    // Its sourced vertex is the first vertex of primitive 0.
    std::array<float, 3> pc[3] = {cloud(90)[0], {{0, 0, 1}}, {{0, 0, 1}}};
    // Id 1 is the id_base of the view, so this corner shares its source with the first vertex of
    // primitive 0.
    const uint32_t idc[3] = {1, 0, 0};
    apply(m, pc[0].data(), pc[0].data());
    FgPrim C = tri(k_area, idc, pc);
    // Added to list b only. Its sourced corner still finds its partner, because matching goes by
    // vertex and not by primitive index.
    fg_prims_add(&sc.b, &C);

    FitResult r = run_fit(sc, defaults());
    ASSERT_EQ(r.ret, 1) << r.fit.reason;
    const FgMark* p30 = &r.marks[30 * 3];
    EXPECT_EQ(p30[0].kind, FG_MARK_OBJECT);
    EXPECT_EQ(p30[0].matched, 1);
    EXPECT_FLOAT_EQ(p30[0].prev[0], pa[0][0]);
    EXPECT_FLOAT_EQ(p30[0].prev[2], pa[0][2]);
    EXPECT_EQ(p30[1].kind, FG_MARK_NEIGHBOUR);
    EXPECT_EQ(p30[1].matched, 0);
    EXPECT_EQ(p30[2].kind, FG_MARK_CAMERA);
    EXPECT_EQ(p30[2].matched, 1);
    const FgMark* p31 = &r.marks[31 * 3];
    EXPECT_EQ(p31[0].kind, FG_MARK_CAMERA);
    for (int k = 1; k < 3; ++k) {
        EXPECT_EQ(p31[k].kind, FG_MARK_NEIGHBOUR);
        // A corner without a source takes over the view of its primitive, so it can still be moved
        // with it.
        EXPECT_EQ(p31[k].view, 0);
    }
    EXPECT_EQ(r.fit.n_object, 1u);
    EXPECT_EQ(r.fit.n_neighbour, 3u);
    // The four kinds split the vertices without overlap: 32 primitives have 96, of which 1 is
    // object and 3 are neighbours, leaving 92.
    EXPECT_EQ(r.fit.n_camera + r.fit.n_object + r.fit.n_neighbour + r.fit.n_unchanged, 3 * sc.b.count);
    // The 90 of the view plus 7001 and 7003. The corner of primitive 31 repeats id 1 and adds
    // none.
    EXPECT_EQ(r.fit.views[0].pairs, 92u);  // 7002 has no partner
}

TEST(FrameGenFit, keep_partial_keeps_the_views_that_fitted) {
    const float second[4] = {0, 0, 200, 100};
    Scene sc;
    add_view(&sc, axis_motion(0, 1, 0, 0.05, 1, 0, 0), k_area, 90, 1);
    add_view(&sc, axis_motion(0, 1, 0, 0.05, 1, 0, 300), second, 90, 5000);
    FgCamParams p = defaults();
    // Without keep_partial one failing view of this size refuses everything, although the first
    // view fits.
    FitResult strict = run_fit(sc, p);
    EXPECT_EQ(strict.ret, 0);
    EXPECT_STREQ(strict.fit.reason, "camera moved too far");
    p.keep_partial = 1;
    p.freeze_small_views = 1;
    FitResult partial = run_fit(sc, p);
    EXPECT_EQ(partial.ret, 1);
    EXPECT_EQ(partial.fit.ok, 1);
    EXPECT_EQ(partial.fit.freeze_small_views, 1);
    // The reason stays set although the fit is usable, so callers must decide by ok and not by a
    // null reason.
    EXPECT_STREQ(partial.fit.reason, "camera moved too far");
    EXPECT_EQ(partial.marks[0].kind, FG_MARK_CAMERA);
    EXPECT_EQ(partial.marks[30 * 3].kind, FG_MARK_UNCHANGED);
    EXPECT_EQ(partial.marks[30 * 3].view, -1);
}

TEST(FrameGenFit, few_inliers_when_most_vertices_move_on_their_own) {
    Scene sc;
    add_view(&sc, axis_motion(0, 1, 0, 0.05, 1, 0, 0), k_area, 90, 1);
    // Three of every five primitives are disturbed, 18 of 30, which leaves 36 of 90 vertices on
    // the camera's motion, fewer than half. The shifts vary from 5 to 44 between corners so that
    // they do not form a second rigid motion.
    for (uint32_t i = 0; i < sc.b.count; ++i)
        if (i % 5 >= 2)
            for (int k = 0; k < 3; ++k) sc.b.items[i].src_pos[k][0] += 5.0f + (float)((i * 7 + k * 13) % 40);
    FitResult r = run_fit(sc, defaults());
    EXPECT_EQ(r.ret, 0);
    EXPECT_STREQ(r.fit.reason, "few inliers");
    EXPECT_LT(r.fit.views[0].inliers, r.fit.views[0].pairs / 2);
}

TEST(FrameGenFit, garbage_coordinates_neither_crash_nor_spoil_the_fit) {
    const float nan = NAN, inf = INFINITY;
    Scene sc;
    const Motion m = axis_motion(0, 1, 0, 0.05, 1, 0, 2);
    add_view(&sc, m, k_area, 90, 1);
    const float bad[][3] = {
        {nan, 0, 100}, {0, nan, nan}, {inf, 0, 100}, {-inf, inf, nan}, {1e30f, -1e30f, 1e-30f}};
    for (int i = 0; i < 5; ++i) {
        std::array<float, 3> pa[3], pb[3];
        for (int k = 0; k < 3; ++k) {
            for (int c = 0; c < 3; ++c) pa[k][c] = pb[k][c] = bad[(i + k) % 5][c];
        }
        // The ids follow the same rotation as the coordinates, so each id always comes with the
        // same bad triple.
        const uint32_t ids[3] = {600u + i, 600u + (i + 1) % 5, 600u + (i + 2) % 5};
        FgPrim A = tri(k_area, ids, pa), B = tri(k_area, ids, pb);
        fg_prims_add(&sc.a, &A);
        fg_prims_add(&sc.a, &A);  // duplicates of garbage too
        fg_prims_add(&sc.b, &B);
    }
    FitResult r = run_fit(sc, defaults());
    ASSERT_EQ(r.ret, 1) << r.fit.reason;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.fit.views[0].t[k], m.t[k], 1e-3);
    std::vector<float> x(3 * sc.b.count), y(3 * sc.b.count);
    FgViewMargins margins;
    fg_cam_place(&sc.b, &r.fit, r.marks.data(), 0.5, x.data(), y.data(), &margins);
    // Only the first 90 vertices, those of the sound primitives, must come out finite; the bad
    // ones merely have to be survived.
    for (uint32_t i = 0; i < 90; ++i) EXPECT_TRUE(std::isfinite(x[i]));
}

TEST(FrameGenFitPair, redraw_places_the_list_the_camera_moves_forward_from) {
    struct Case {
        const char* name;
        int reproject;
        double tz;  // older -> newer
        int source_older;
        double fitted_tz;
    } cases[] = {
        {"redraw, camera backs away: newer to older moves forward", 0, -5, 1, 5},
        {"redraw, camera moves forward: refit older to newer", 0, 5, 0, 5},
        {"reprojection always fits older to newer", 1, -5, 0, -5},
    };
    // In a redraw the fit that is kept has a positive t[2]. With tz = -5 the fit from newer to
    // older gives +5 and the older list is placed; with tz = 5 the fit from older to newer has it
    // already, and the newer list is placed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene sc;  // a = older, b = newer
        add_view(&sc, axis_motion(0, 1, 0, 0, 0, 0, c.tz), k_area, 90, 1);
        // Both lists hold 30 primitives, so buffers sized by b fit whichever list ends up being
        // placed.
        std::vector<FgMark> marks(3 * sc.b.count);
        std::vector<float> x(3 * sc.b.count), y(3 * sc.b.count);
        FgCamFit fit;
        // Starts at a value that is neither answer, so a result that was never written fails the
        // check.
        int older = -1;
        ASSERT_EQ(fg_fit_pair(&sc.a, &sc.b, c.reproject, 1, &fit, marks.data(), x.data(), y.data(), &older),
                  1);
        EXPECT_EQ(older, c.source_older);
        EXPECT_NEAR(fit.views[0].t[2], c.fitted_tz, 1e-3);
        EXPECT_EQ(fit.freeze_small_views, c.reproject);
    }
}

TEST(FrameGenFitPair, a_test_placement_through_the_near_plane_rejects_the_fit) {
    struct Case {
        int n;
        int ok;
    } cases[] = {{1, 1}, {15, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        Scene sc;
        // The fit itself accepts a shift of 90, so only the test placement of the close primitive
        // can refuse it.
        const Motion m = axis_motion(0, 1, 0, 0, 0, 0, 90);
        add_view(&sc, m, k_area, 90, 1);
        // A close primitive: at depth 10 before, 100 after the camera backed off.
        std::array<float, 3> pa[3] = {{{1, 0, 10}}, {{2, 1, 10.5f}}, {{0, 2, 11}}}, pb[3];
        for (int k = 0; k < 3; ++k) apply(m, pa[k].data(), pb[k].data());
        const uint32_t ids[3] = {8001, 8002, 8003};
        FgPrim A = tri(k_area, ids, pa), B = tri(k_area, ids, pb);
        fg_prims_add(&sc.a, &A);
        fg_prims_add(&sc.b, &B);
        std::vector<FgMark> marks(3 * sc.b.count);
        std::vector<float> x(3 * sc.b.count), y(3 * sc.b.count);
        FgCamFit fit;
        int older = -1;
        EXPECT_EQ(fg_fit_pair(&sc.a, &sc.b, 1, c.n, &fit, marks.data(), x.data(), y.data(), &older), c.ok);
        EXPECT_EQ(fit.ok, c.ok);
        if (!c.ok) {
            EXPECT_STREQ(fit.reason, "camera passes through geometry");
            EXPECT_GT(fit.clamped, 0u);
            // The marks were filled by a successful fit and must be taken back when the placement
            // rejects it.
            for (const FgMark& mk : marks) EXPECT_EQ(mk.kind, FG_MARK_UNCHANGED);
        }
    }
}

}  // namespace
