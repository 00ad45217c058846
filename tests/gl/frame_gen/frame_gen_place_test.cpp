// Vertex placement between two real frames and HUD matching, on hand-made
// fits and marks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "render/gl/frame_gen.h"

namespace {

// One corner as a test writes it: the fields that go into the primitive together with those that
// go into its mark.
struct Vert {
    float x, y;    // held screen position
    float pos[3];  // view-space position
    float h;
    uint8_t kind;
    int8_t view;
    float prev[3];
};

// Grows the list and its marks in step, so marks[3 * i + k] always describes corner k of primitive
// i. It owns the list storage and must not be copied.
struct Layout {
    FgPrimList list{};
    std::vector<FgMark> marks;
    FgCamFit fit{};
    Layout() {
        fit.ok = 1;
        fit.view_count = 1;
        // With the other parts zero this is the identity rotation, so the camera stands still
        // until a test sets q or t.
        fit.views[0].q[0] = 1;
        const float r[4] = {0, 0, 320, 240};
        memcpy(fit.views[0].rect, r, sizeof r);
    }
    ~Layout() { fg_prims_free(&list); }
    void prim(const Vert (&v)[3], uint32_t key = 1, bool three_d = true) {
        FgPrim p{};
        p.key = key;
        p.view = 5;
        for (int k = 0; k < 3; ++k) {
            p.x[k] = v[k].x;
            p.y[k] = v[k].y;
            memcpy(p.src_pos[k], v[k].pos, sizeof v[k].pos);
            p.h[k] = v[k].h;
            // Ids start at 1 because 0 means no source. list.count is read before the primitive is
            // added, so the first one gets 1, 2, 3 and the second 4, 5, 6.
            p.src_id[k] = three_d ? 1 + list.count * 3 + k : 0;
            marks.push_back(FgMark{v[k].kind, v[k].view, 1, {v[k].prev[0], v[k].prev[1], v[k].prev[2]}});
        }
        fg_prims_add(&list, &p);
    }
    struct Out {
        std::vector<float> x, y;
        FgViewMargins m;
    };
    Out place(double t) {
        Out o;
        // The fill of -1 exposes a vertex that the placement never writes.
        o.x.assign(list.count * 3, -1);
        o.y.assign(list.count * 3, -1);
        // Bytes of 0x7F make each float about 3.4e38, so a margin left unwritten cannot pass for
        // 0.
        memset(&o.m, 0x7F, sizeof o.m);
        // Also updates the clamped and guessed counters in fit, which tests read after the call.
        fg_cam_place(&list, &fit, marks.data(), t, o.x.data(), o.y.data(), &o.m);
        return o;
    }
};

// An object vertex whose motion at t = 0 is exactly (dx, dy) pixels (h = z = 100).
Vert moving(float x, float y, float dx, float dy) {
    // The vertex lies on the view axis and was dx to the side at the same depth, so it shifts by
    // dx * 100 / 100 = dx pixels, whatever its held x and y are.
    return Vert{x, y, {0, 0, 100}, 100, FG_MARK_OBJECT, 0, {dx, dy, 100}};
}
Vert still(float x, float y) {
    return Vert{x, y, {0, 0, 100}, 100, FG_MARK_UNCHANGED, -1, {0, 0, 0}};
}
Vert neighbour(float x, float y) {
    // Position and h are zero, so such a vertex has no motion of its own and can only take one
    // from its surroundings.
    return Vert{x, y, {0, 0, 0}, 0, FG_MARK_NEIGHBOUR, 0, {0, 0, 0}};
}

TEST(FrameGenPlace, failed_fit_or_t_at_one_holds_the_recorded_positions) {
    for (int variant = 0; variant < 3; ++variant) {
        Layout s;
        // All corners carry a motion of 5 pixels, so holding them is visibly different from
        // placing them at t = 0.5.
        s.prim({moving(10, 20, 5, 5), moving(30, 20, 5, 5), moving(10, 40, 5, 5)});
        double t = 0.5;
        if (variant == 0) s.fit.ok = 0;
        if (variant == 1) t = 1.0;
        if (variant == 2) t = 3.0;
        auto o = s.place(t);
        const float ex[3] = {10, 30, 10}, ey[3] = {20, 20, 40};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(o.x[k], ex[k]);
            EXPECT_EQ(o.y[k], ey[k]);
        }
        // Zero must have been written here, since place() filled the margins with huge values
        // first.
        for (auto& view : o.m.m)
            for (float v : view) EXPECT_EQ(v, 0.0f);
    }
}

TEST(FrameGenPlace, camera_vertices_start_where_the_first_camera_saw_them) {
    // b = R a + T for a small turn about y and a shift.
    const double ang = 0.1;
    Layout s;
    FgCamView& v = s.fit.views[0];
    v.q[0] = std::cos(ang / 2);
    v.q[2] = std::sin(ang / 2);
    v.t[0] = 3;
    v.t[2] = -8;
    double r[9];
    q_to_m(v.q, r);
    const float a[3][3] = {{10, 5, 200}, {-20, 8, 180}, {0, -10, 220}};
    Vert vs[3];
    float ax[3], ay[3];
    for (int k = 0; k < 3; ++k) {
        float b[3];
        for (int i = 0; i < 3; ++i)
            b[i] = (float)(r[i * 3] * a[k][0] + r[i * 3 + 1] * a[k][1] + r[i * 3 + 2] * a[k][2] + v.t[i]);
        // The vertex holds its projection in the second frame. Undoing the camera at t = 0 must
        // therefore give the projection of a, computed below with the same scale and centre.
        vs[k] = Vert{
            160 + b[0] * 256 / b[2], 120 + b[1] * 256 / b[2], {b[0], b[1], b[2]}, 256, FG_MARK_CAMERA, 0, {}};
        ax[k] = 160 + a[k][0] * 256 / a[k][2];
        ay[k] = 120 + a[k][1] * 256 / a[k][2];
    }
    s.prim({vs[0], vs[1], vs[2]});
    auto o0 = s.place(0.0);
    auto neg = s.place(-0.5);  // clamped to 0
    // A tiny step away from t = 0 must change the position, but by less than a tenth of a pixel:
    // the path has no jump at its start.
    auto o1 = s.place(0.001);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(o0.x[k], ax[k], 2e-3);
        EXPECT_NEAR(o0.y[k], ay[k], 2e-3);
        EXPECT_EQ(neg.x[k], o0.x[k]);
        EXPECT_LT(std::fabs(o1.x[k] - o0.x[k]), 0.1f);
        EXPECT_NE(o1.x[k], o0.x[k]);
    }
    // Halfway lies between the two frames.
    auto oh = s.place(0.5);
    for (int k = 0; k < 3; ++k) {
        // The half pixel of slack allows for the path on screen, which need not be a straight line
        // between the two ends.
        EXPECT_GT(oh.x[k], std::fmin(ax[k], vs[k].x) - 0.5f);
        EXPECT_LT(oh.x[k], std::fmax(ax[k], vs[k].x) + 0.5f);
    }
    EXPECT_EQ(s.fit.clamped, 0u);
}

TEST(FrameGenPlace, near_plane_holds_depth_and_counts_clamps) {
    struct Case {
        float z;
        float tz;
        float dx;
        uint32_t clamped;
    } cases[] = {
        {100, 90, 30, 1},  // brought to depth 10, held at 25: 10*100/25 - 10
        {100, 50, 10, 0},  // depth 50: 10*100/50 - 10
        {0.5f, 90, 0, 0},  // below depth 1: does not move
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.z);
        Layout s;
        // With no rotation, t = 0 puts the vertex at depth z - tz. For the last case that is 0.5 -
        // 90, behind the camera, yet the vertex stays put and is not counted as clamped.
        s.fit.views[0].t[2] = c.tz;
        Vert v{100, 100, {10, 0, c.z}, 100, FG_MARK_CAMERA, 0, {}};
        // The other two corners never move, so the count can only come from the first.
        s.prim({v, still(0, 0), still(5, 5)});
        auto o = s.place(0.0);
        EXPECT_NEAR(o.x[0] - 100, c.dx, 1e-4);
        EXPECT_EQ(s.fit.clamped, c.clamped);
    }
}

TEST(FrameGenPlace, neighbours_near_a_moving_edge_take_its_motion) {
    struct Case {
        float off;
        float dx;
    } cases[] = {{0.5f, 4.0f}, {0.8f, 0.0f}, {-0.5f, 4.0f}};
    // The neighbour sits beside the middle of an edge whose ends move by 2 and 6, so it gets the
    // value between them, 4. That works 0.5 pixels away on either side but no longer at 0.8.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.off);
        Layout s;
        s.prim({moving(100, 100, 2, 0), moving(200, 100, 6, 0), still(150, 300)});
        // The other corners are still, so a neighbour that finds no edge has no motion to take
        // from its own primitive either and stays at 0.
        s.prim({neighbour(150, 100 + c.off), still(400, 400), still(410, 400)});
        auto o = s.place(0.0);
        EXPECT_NEAR(o.x[3] - 150, c.dx, 1e-5);
        EXPECT_NEAR(o.x[0], 102, 1e-5);  // an object vertex has all of its motion at t = 0
        EXPECT_EQ(o.x[4], 400);
    }
}

TEST(FrameGenPlace, unresolved_neighbours_take_their_primitive_mean) {
    Layout s;
    // The neighbour is far from the only moving edge, so the edge search finds nothing and the
    // mean of its primitive is used.
    s.prim({moving(100, 100, 2, 0), moving(110, 130, 8, 0), neighbour(300, 300)});
    auto o = s.place(0.0);
    EXPECT_NEAR(o.x[2], 305, 1e-5);  // mean of 2 and 8
    EXPECT_EQ(s.fit.guessed, 1u);    // the spread (3 px) exceeds 1
    Layout calm;
    // Here the mean is 2.25 and both corners lie 0.25 from it, too close together to count as a
    // guess.
    calm.prim({moving(100, 100, 2, 0), moving(110, 130, 2.5f, 0), neighbour(300, 300)});
    calm.place(0.0);
    EXPECT_EQ(calm.fit.guessed, 0u);
}

TEST(FrameGenPlace, shared_corners_of_one_view_move_together) {
    struct Case {
        int8_t second_view;
        float first_dx, second_dx;
    } cases[] = {{0, 4, 4}, {1, 2, 6}};
    // Two vertices at (50, 50) move by 2 and 6. In one view both take the mean, 4, which keeps the
    // surface closed; in different views each keeps its own motion.
    for (const Case& c : cases) {
        Layout s;
        s.fit.view_count = 2;
        // The second view copies the first, so only the view index separates the two cases.
        s.fit.views[1] = s.fit.views[0];
        Vert b = moving(50, 50, 6, 0);
        b.view = c.second_view;
        s.prim({moving(50, 50, 2, 0), still(0, 90), still(90, 0)});
        // The second corner also sits at (50, 50), but as an unchanged vertex it must not be drawn
        // along with the others.
        s.prim({b, still(50, 50), still(90, 90)});
        auto o = s.place(0.0);
        EXPECT_NEAR(o.x[0], 50 + c.first_dx, 1e-5);
        EXPECT_NEAR(o.x[3], 50 + c.second_dx, 1e-5);
        EXPECT_EQ(o.x[4], 50);  // unchanged never moves
    }
}

TEST(FrameGenPlace, small_views_freeze_when_asked) {
    for (int freeze = 0; freeze < 2; ++freeze) {
        Layout s;
        s.fit.freeze_small_views = freeze;
        s.fit.view_count = 2;
        s.fit.views[1] = s.fit.views[0];
        const float small[4] = {0, 0, 32, 240};  // 10% of the first view
        memcpy(s.fit.views[1].rect, small, sizeof small);
        // Both vertices have the same motion of 3 pixels; only the size of their views can make
        // the results differ.
        Vert a = moving(100, 100, 3, 0), b = moving(10, 100, 3, 0);
        b.view = 1;
        s.prim({a, still(0, 0), still(5, 0)});
        s.prim({b, still(0, 10), still(5, 10)});
        auto o = s.place(0.0);
        EXPECT_NEAR(o.x[0], 103, 1e-5);
        EXPECT_NEAR(o.x[3], freeze ? 10 : 13, 1e-5);
    }
}

TEST(FrameGenPlace, margins_count_inward_pull_at_view_borders) {
    Layout s;
    s.prim({moving(0.5f, 100, 3, 0), moving(319.5f, 100, -2, 0), moving(100, 239.5f, 0, 5)});
    s.prim({moving(160, 0.5f, 0, 7), still(160, 5), still(165, 5)});
    auto o = s.place(0.0);
    // The margins run left, top, right, bottom. A vertex held within a pixel of the left border
    // moves from 0.5 to 3.5 and uncovers 3.5 pixels.
    EXPECT_NEAR(o.m.m[0][0], 3.5f, 1e-5);
    EXPECT_NEAR(o.m.m[0][1], 7.5f, 1e-5);
    // 319.5 - 2 = 317.5, which is 2.5 short of the right border at 320.
    EXPECT_NEAR(o.m.m[0][2], 2.5f, 1e-5);
    EXPECT_NEAR(o.m.m[0][3], 0.0f, 1e-5);  // moved outward
    // No vertex belongs to the second view, so its margins are zero.
    for (float v : o.m.m[1]) EXPECT_EQ(v, 0.0f);
}

TEST(FrameGenPlace, view_affine_matches_the_placement_camera) {
    FgCamFit fit{};
    fit.ok = 1;
    fit.view_count = 1;
    const double ang = 0.2;
    fit.views[0].q[0] = std::cos(ang / 2);
    // The axis (0.6, 0, 0.8) has length 1, which keeps the quaternion at unit length.
    fit.views[0].q[1] = std::sin(ang / 2) * 0.6;
    fit.views[0].q[3] = std::sin(ang / 2) * 0.8;
    fit.views[0].t[0] = 4;
    fit.views[0].t[1] = -3;
    fit.views[0].t[2] = 12;
    float m[9], v[3];
    EXPECT_EQ(fg_view_affine(nullptr, 0, 0.5, m, v), 0);
    EXPECT_EQ(fg_view_affine(&fit, -1, 0.5, m, v), 0);
    // An index equal to view_count is already out of range, just like a negative one or a null
    // fit.
    EXPECT_EQ(fg_view_affine(&fit, 1, 0.5, m, v), 0);
    ASSERT_EQ(fg_view_affine(&fit, 0, 1.0, m, v), 1);
    // t = 1 is the held frame itself, so the transform is the identity with no shift; i % 4 == 0
    // picks the diagonal of the row-major matrix.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], i % 4 == 0 ? 1 : 0, 1e-6);
    for (float c : v) EXPECT_NEAR(c, 0, 1e-5);
    // At t = 0 it undoes the camera: M = R^T, v = -R^T T.
    ASSERT_EQ(fg_view_affine(&fit, 0, 0.0, m, v), 1);
    double r[9];
    q_to_m(fit.views[0].q, r);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(m[i * 3 + j], r[j * 3 + i], 1e-6);
    for (int i = 0; i < 3; ++i) {
        // r is read down column i, which is the transpose, and 4, -3, 12 repeat the shift set
        // above.
        const double e = -(r[0 * 3 + i] * 4 + r[1 * 3 + i] * -3 + r[2 * 3 + i] * 12);
        EXPECT_NEAR(v[i], e, 1e-5);
    }
}

TEST(FrameGenPlace, q_to_m_is_the_rotation_of_the_quaternion) {
    const double q[4] = {std::cos(M_PI / 4), 0, 0, std::sin(M_PI / 4)};  // 90 degrees about z
    double m[9];
    q_to_m(q, m);
    // Row-major, for column vectors: the x axis (1, 0, 0) turns into (0, 1, 0).
    const double e[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], e[i], 1e-12);
}

// Three corners of a w by h rectangle: top left, top right, bottom left. The source ids stay zero,
// which makes it a 2D primitive.
FgPrim quad2d(uint32_t key, float x, float y, float w, float h) {
    FgPrim p{};
    p.key = key;
    p.view = 9;
    p.x[0] = x;
    p.y[0] = y;
    p.x[1] = x + w;
    p.y[1] = y;
    p.x[2] = x;
    p.y[2] = y + h;
    return p;
}

TEST(FrameGenHud, lerp_moves_small_motions_only) {
    struct Case {
        const char* name;
        float shift;
        double t;
        float expect;
    } cases[] = {
        {"moved 10 px", 10, 0.25, 102.5f}, {"moved 30 px: beyond the tolerance", 30, 0.25, 100},
        {"did not move", 0, 0.25, 100},    {"t = 0", 10, 0.0, 100},
        {"t = 1", 10, 1.0, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FgPrimList a{}, b{};
        FgPrim pa = quad2d(3, 100, 50, 10, 10), pb = quad2d(3, 100 + c.shift, 50, 10, 10);
        fg_prims_add(&a, &pa);
        fg_prims_add(&b, &pb);
        // The positions go in as those of list a and are changed in place.
        float x[3] = {100, 110, 100}, y[3] = {50, 50, 60};
        // A match within the tolerance of 24 moves by shift * t, so 10 pixels at 0.25 give 102.5.
        // Both ends of the range leave the positions as they are.
        fg_hud_lerp(&a, &b, c.t, x, y, 24);
        EXPECT_FLOAT_EQ(x[0], c.expect);
        fg_prims_free(&a);
        fg_prims_free(&b);
    }
}

TEST(FrameGenHud, matching_skips_3d_and_gives_up_after_eight_strangers) {
    for (int strangers : {7, 8}) {
        SCOPED_TRACE(strangers);
        FgPrimList a{}, b{};
        FgPrim pa = quad2d(3, 100, 50, 10, 10);
        fg_prims_add(&a, &pa);
        FgPrim p3d = quad2d(3, 0, 0, 1, 1);
        // A single non-zero source id makes the whole primitive 3D, so it is passed over despite
        // having the right key.
        p3d.src_id[1] = 4;
        for (int i = 0; i < 20; ++i) fg_prims_add(&b, &p3d);  // not counted
        for (int i = 0; i < strangers; ++i) {
            FgPrim o = quad2d(100 + i, 100, 50, 10, 10);
            fg_prims_add(&b, &o);
        }
        FgPrim pb = quad2d(3, 104, 50, 10, 10);
        fg_prims_add(&b, &pb);
        float x[3] = {100, 110, 100}, y[3] = {50, 50, 60};
        fg_hud_lerp(&a, &b, 0.5, x, y, 24);
        // After seven strangers the match is still found and moves by 4 * 0.5 = 2; the eighth ends
        // the search and the element holds its place.
        EXPECT_FLOAT_EQ(x[0], strangers < 8 ? 102.0f : 100.0f);
        fg_prims_free(&a);
        fg_prims_free(&b);
    }
}

TEST(FrameGenHud, match_flags_small_elements_that_moved) {
    struct Case {
        const char* name;
        float w, h, shift;
        uint8_t flag;
    } cases[] = {
        {"small and moved", 20, 10, 5, 1},
        {"60 x 10 is never flagged", 60, 10, 5, 0},
        {"small and still", 20, 10, 0, 0},
        {"48 px square moved", 48, 48, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FgPrimList cur{}, prev{};
        FgPrim pc = quad2d(3, 100, 50, c.w, c.h), pp = quad2d(3, 100 + c.shift, 50, c.w, c.h);
        fg_prims_add(&cur, &pc);
        fg_prims_add(&prev, &pp);
        // Starts at neither 0 nor 1, so the test sees whether the flag was written.
        uint8_t flags[1] = {7};
        fg_hud_match(&cur, &prev, 24, flags);
        EXPECT_EQ(flags[0], c.flag);
        flags[0] = 7;
        // Without a previous list nothing can have moved, and the flags are cleared instead of
        // left alone.
        fg_hud_match(&cur, nullptr, 24, flags);
        EXPECT_EQ(flags[0], 0);
        fg_prims_free(&cur);
        fg_prims_free(&prev);
    }
}

}  // namespace
