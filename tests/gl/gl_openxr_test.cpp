// The OpenXR bridge of this build and the mod surface in front of it: the
// answers and advancing sequences of the bridge without a runtime, every
// guard of the mod entry points (including the render-thread hand-back under
// each entry's name), and the VR pose conversion with each of its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "gl/gl_rt_mock.h"
#include "include/psx_openxr.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/gl_rt_format.h"
#include "render/gl/gl_rt_ring.h"
#include "render/gl/gpu_gl_renderer.h"
#include "render/gl/psx_mod_openxr.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Both constants are quiet values that would slip through a plain "x < low" or "x > high"
// rejection for NaN, so the cases below feed them in wherever a range or finiteness check has to
// hold.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- pose conversion ----

struct PoseArgs {
    // The defaults form a request that must succeed: identity rotations, equal positions, scale 1
    // and a field of view with tangents -1 and 1 on both axes. A refusal case edits as little as
    // it can from here, so the edit alone explains the 0.
    VrQuaternion qa{0, 0, 0, 1}, qb{0, 0, 0, 1};
    VrPosition pa{0, 0, 0}, pb{0, 0, 0};
    // The order is left, right, up, down in radians, with left and down negative.
    VrFov fov{-kPi / 4, kPi / 4, kPi / 4, -kPi / 4};
    double upm = 1;
    int width = 320, height = 240;
};

int to_view(const PoseArgs& a, DAZOreRenderView* out) {
    return vr_pose_to_view(&a.qa, &a.pa, &a.qb, &a.pb, &a.fov, a.upm, a.width, a.height, out);
}

// Fills the record with a recognisable byte pattern, so a field that was never written, or a
// record that should have stayed untouched, shows up in a comparison.
DAZOreRenderView sentinel_view() {
    DAZOreRenderView v;
    std::memset(&v, 0xAB, sizeof v);
    return v;
}

TEST(VrPose, identity_poses_give_a_diagonal_camera_with_the_eye_projection) {
    DAZOreRenderView v = sentinel_view();
    ASSERT_EQ(to_view(PoseArgs{}, &v), 1);
    // 76 bytes are nineteen 32-bit values: the size, nine matrix entries, three translations and
    // six projection fields.
    EXPECT_EQ(v.size, 76u);
    // Matrix entries are fixed point with 4096 standing for 1.0.
    const int32_t diag[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    for (int i = 0; i < 9; i++) EXPECT_EQ(v.m[i], diag[i]) << i;
    for (int i = 0; i < 3; i++) EXPECT_EQ(v.view[i], 0) << i;
    EXPECT_EQ(v.mode, 1);
    EXPECT_EQ(v.h, 0);
    // Projection values carry 16 fraction bits. The tangents span 2, so kx is 320 / 2 * 65536 =
    // 10485760 and ky is 240 / 2 * 65536 = 7864320.
    EXPECT_EQ(v.kx, 10485760);
    EXPECT_EQ(v.ky, 7864320);
    EXPECT_EQ(v.xoff, 0);
    EXPECT_EQ(v.yoff, 0);
}

TEST(VrPose, guest_axes_flip_y_and_z_in_rotation_and_translation) {
    // Pose b turned 90 degrees about OpenXR's y axis and moved up 1 m and
    // forward 2 m (OpenXR looks down -z) from pose a.
    PoseArgs a;
    const double h = std::sqrt(0.5);
    // A quaternion holds the sine and cosine of half the angle, so 90 degrees about y is sin 45
    // and cos 45, both sqrt(0.5).
    a.qb = {0, h, 0, h};
    a.pb = {0, 1, -2};
    a.upm = 10;
    DAZOreRenderView v{};
    ASSERT_EQ(to_view(a, &v), 1);
    // The plain y rotation has +1 at row 0, column 2 and -1 at row 2, column 0. Negating y and z
    // on both sides swaps those two signs and leaves the middle 1 alone, because it is negated
    // twice.
    const int32_t rot[9] = {0, 0, -4096, 0, 4096, 0, 4096, 0, 0};
    for (int i = 0; i < 9; i++) EXPECT_EQ(v.m[i], rot[i]) << i;
    // The offset (0, 1, -2) times 10 is expressed in the axes of pose a, then y and z change sign:
    // (0, -10, 20). Using the turned axes of pose b instead would put 20 into x.
    EXPECT_EQ(v.view[0], 0);
    EXPECT_EQ(v.view[1], -10);
    EXPECT_EQ(v.view[2], 20);
}

TEST(VrPose, asymmetric_field_of_view_moves_the_centre) {
    PoseArgs a;
    // The tangents are -0.5 and 1.5 horizontally, so they still span 2 but are not centred.
    // Vertically they stay at 1 and -1, which keeps yoff at 0.
    a.fov = {-std::atan(0.5), std::atan(1.5), std::atan(1.0), -std::atan(1.0)};
    DAZOreRenderView v{};
    ASSERT_EQ(to_view(a, &v), 1);
    // fx = 320 / 2 = 160, cx = 0.5 * 160 - 160 = -80.
    EXPECT_EQ(v.kx, 160 * 65536);
    EXPECT_EQ(v.xoff, -80 * 65536);
    EXPECT_EQ(v.yoff, 0);
}

// The squared norm decides: 0.5184 and 1.44 are accepted and scaled to unit length, while 0.49 and
// 1.5129 are refused. Zero length cannot be normalised, and 1e200 squared is infinite in a double.
TEST(VrPose, near_unit_quaternions_are_normalised_others_refused) {
    struct Case {
        VrQuaternion q;
        int ok;
    } cases[] = {
        {{0, 0, 0, 1.2}, 1},                          // squared norm 1.44
        {{0, 0, 0, 0.72}, 1},                         // 0.5184
        {{0, 0, 0, 0.7}, 0},                          // 0.49
        {{0, 0, 0, 1.23}, 0},                         // 1.5129
        {{0, 0, 0, 0}, 0},    {{1e200, 0, 0, 1}, 0},  // squares overflow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.q.w);
        // Each quaternion is checked on its own, so the same value goes through both parameters
        // while the other one stays at identity.
        for (int which = 0; which < 2; which++) {
            PoseArgs a;
            (which ? a.qb : a.qa) = c.q;
            DAZOreRenderView v = sentinel_view();
            ASSERT_EQ(to_view(a, &v), c.ok);
            if (c.ok) {
                // An accepted quaternion that only differs from identity in length must still give
                // exactly 1.0 here.
                EXPECT_EQ(v.m[0], 4096);
            }
        }
    }
}

TEST(VrPose, every_refusal_leaves_the_record_untouched) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; the namespace
        // constants they read need no capture.
        void (*edit)(PoseArgs&);
    } cases[] = {
        {"qa NaN", [](PoseArgs& a) { a.qa.x = kNaN; }},
        {"qb infinite", [](PoseArgs& a) { a.qb.w = kInf; }},
        {"qa squared norm 0.49",
         [](PoseArgs& a) {
             a.qa = {0, 0, 0, 0.7};
         }},
        {"scale below 1", [](PoseArgs& a) { a.upm = 0.99; }},
        {"scale above 65536", [](PoseArgs& a) { a.upm = 65537; }},
        {"scale NaN", [](PoseArgs& a) { a.upm = kNaN; }},
        {"scale infinite", [](PoseArgs& a) { a.upm = kInf; }},
        {"width 0", [](PoseArgs& a) { a.width = 0; }},
        {"width 1025", [](PoseArgs& a) { a.width = 1025; }},
        {"height 0", [](PoseArgs& a) { a.height = 0; }},
        {"height 513", [](PoseArgs& a) { a.height = 513; }},
        {"negative width", [](PoseArgs& a) { a.width = -320; }},
        {"pa NaN", [](PoseArgs& a) { a.pa.y = kNaN; }},
        {"pb infinite", [](PoseArgs& a) { a.pb.z = -kInf; }},
        {"left angle -1.56", [](PoseArgs& a) { a.fov.left = -1.56; }},
        {"right angle 1.56", [](PoseArgs& a) { a.fov.right = 1.56; }},
        {"up angle NaN", [](PoseArgs& a) { a.fov.up = kNaN; }},
        {"down angle infinite", [](PoseArgs& a) { a.fov.down = -kInf; }},
        {"horizontal tangents 0.04 apart",
         [](PoseArgs& a) {
             // Each angle is valid alone. Their tangents are about 0.02 either side of zero, which
             // leaves a span too narrow to divide the width by.
             a.fov.left = -0.02;
             a.fov.right = 0.02;
         }},
        {"vertical tangents reversed",
         [](PoseArgs& a) {
             // With the signs exchanged the span becomes tan(-0.5) - tan(0.5), about -1.09, so the
             // check has to look at the signed difference and not at its size.
             a.fov.up = -0.5;
             a.fov.down = 0.5;
         }},
        {"70 m apart at 1000 units per metre",
         [](PoseArgs& a) {
             // Scale and position are both acceptable here; their product, 70 * 1000 = 70000
             // units, is what gets refused.
             a.upm = 1000;
             a.pb.x = 70;
         }},
        // Infinite differences met by zero matrix entries give NaN in every row.
        {"positions whose difference overflows",
         [](PoseArgs& a) {
             // Every coordinate is finite, so a check of the inputs alone passes. The subtraction
             // gives 2e308, beyond the largest double of about 1.8e308, and so the result has to
             // be checked as well.
             a.pa = {-1e308, 1e308, 0};
             a.pb = {1e308, -1e308, 0};
         }},
        {"centre offset beyond 32767 pixels",
         [](PoseArgs& a) {
             a.width = 1024;
             // Both angles stay below the refused 1.56 and their tangents, about 90.1 and 91.8,
             // are far enough apart. The focal length is then about 1024 / 1.65 = 619, which puts
             // the centre near -90.1 * 619 - 512, roughly -56300 pixels.
             a.fov.left = 1.5597;
             a.fov.right = 1.5599;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PoseArgs a;
        c.edit(a);
        DAZOreRenderView v = sentinel_view();
        // The copy is compared byte by byte, so even a refusal found late in the calculation must
        // not have stored any earlier result.
        const DAZOreRenderView before = v;
        EXPECT_EQ(to_view(a, &v), 0);
        EXPECT_EQ(std::memcmp(&v, &before, sizeof v), 0);
    }
    PoseArgs a;
    // A null output is refused like a null input. The three calls after it share one record, so
    // its size field still holds the fill pattern if none of them wrote it.
    EXPECT_EQ(to_view(a, nullptr), 0);
    DAZOreRenderView v = sentinel_view();
    EXPECT_EQ(vr_pose_to_view(nullptr, &a.pa, &a.qb, &a.pb, &a.fov, 1, 320, 240, &v), 0);
    EXPECT_EQ(vr_pose_to_view(&a.qa, nullptr, &a.qb, &a.pb, &a.fov, 1, 320, 240, &v), 0);
    EXPECT_EQ(vr_pose_to_view(&a.qa, &a.pa, &a.qb, &a.pb, nullptr, 1, 320, 240, &v), 0);
    EXPECT_EQ(v.size, sentinel_view().size);
}

TEST(VrPose, transform_of_identical_poses_is_the_identity) {
    const double h = std::sqrt(0.5);
    const VrQuaternion q{0.5, -0.5, 0.5, 0.5};
    const VrQuaternion q2{0, h, 0, h};
    const VrPosition p{1.5, -2, 3};
    // The first quaternion has an exact squared norm of 4 * 0.25 = 1; the second depends on a
    // rounded square root, hence the small tolerance on the matrix. The translation can be
    // compared exactly, since subtracting a position from itself gives 0 before any rotation or
    // scaling.
    for (const VrQuaternion& qq : {q, q2}) {
        double r[9], t[3];
        ASSERT_EQ(vr_pose_to_transform(&qq, &p, &qq, &p, 100, r, t), 1);
        for (int i = 0; i < 9; i++) EXPECT_NEAR(r[i], (i % 4 == 0) ? 1.0 : 0.0, 1e-12) << i;
        for (int i = 0; i < 3; i++) EXPECT_EQ(t[i], 0.0) << i;
    }
}

TEST(VrPose, transform_is_the_inverse_motion_of_the_view) {
    // Two unrelated poses, normalised by hand-picked angles.
    const double c1 = std::cos(0.3), s1 = std::sin(0.3), c2 = std::cos(-0.7), s2 = std::sin(-0.7);
    // The axes (0.6, 0.8, 0) and (0, 0.28, 0.96) have length 1, so sine and cosine of the same
    // half angle make unit quaternions.
    const VrQuaternion qa{s1 * 0.6, s1 * 0.8, 0, c1};
    const VrQuaternion qb{0, s2 * 0.28, s2 * 0.96, c2};
    const VrPosition pa{0.25, 1.6, -0.5}, pb{-0.75, 1.1, 0.4};
    const VrFov fov{-0.8, 0.7, 0.6, -0.65};
    // The large scale turns offsets of around a metre into thousands of units, which makes the
    // rounding to whole units in the view small by comparison.
    const double upm = 2000;
    double r[9], t[3];
    ASSERT_EQ(vr_pose_to_transform(&qa, &pa, &qb, &pb, upm, r, t), 1);
    DAZOreRenderView v{}, swapped{};
    ASSERT_EQ(vr_pose_to_view(&qa, &pa, &qb, &pb, &fov, upm, 640, 480, &v), 1);
    // The second view is built with the poses exchanged, because its translation runs in the same
    // direction as the one the transform returns.
    ASSERT_EQ(vr_pose_to_view(&qb, &pb, &qa, &pa, &fov, upm, 640, 480, &swapped), 1);
    // The indices are exchanged on the view side: the inverse of a rotation is its transpose. The
    // view entries are rounded to steps of 1/4096, so half a step plus a little slack is allowed.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(r[i * 3 + j], v.m[j * 3 + i] / 4096.0, 0.51 / 4096) << i << j;
    // The view stores whole units, so the unrounded translation may differ by half a unit.
    for (int i = 0; i < 3; i++) EXPECT_NEAR(t[i], swapped.view[i], 0.51) << i;
}

TEST(VrPose, transform_refusals_write_nothing) {
    const VrQuaternion id{0, 0, 0, 1}, bad{0, 0, 0, 0.7}, nan{kNaN, 0, 0, 1};
    // With the scale of 1000 used below, the 70 m position becomes 70000 units. The two huge
    // positions are finite, but their difference is not.
    const VrPosition zero{0, 0, 0}, far{70, 0, 0}, nanp{0, kNaN, 0}, huge{1e308, -1e308, 0},
        nhuge{-1e308, 1e308, 0};
    struct Case {
        const char* name;
        const VrQuaternion *qa, *qb;
        const VrPosition *pa, *pb;
        double upm;
    } cases[] = {
        {"qa squared norm 0.49", &bad, &id, &zero, &zero, 1},
        {"qb NaN", &id, &nan, &zero, &zero, 1},
        {"null qa", nullptr, &id, &zero, &zero, 1},
        {"null pb", &id, &id, &zero, nullptr, 1},
        {"scale 0.5", &id, &id, &zero, &zero, 0.5},
        {"scale 65537", &id, &id, &zero, &zero, 65537},
        {"scale NaN", &id, &id, &zero, &zero, kNaN},
        {"position NaN", &id, &id, &nanp, &zero, 1},
        {"translation 70000", &id, &id, &far, &zero, 1000},
        {"difference overflows", &id, &id, &huge, &nhuge, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double r[9], t[3];
        std::memset(r, 0xAB, sizeof r);
        std::memset(t, 0xAB, sizeof t);
        // Both outputs are compared as raw bytes, so a refusal that had already filled the
        // rotation before it rejected the translation would be caught.
        double r0[9], t0[3];
        std::memcpy(r0, r, sizeof r);
        std::memcpy(t0, t, sizeof t);
        EXPECT_EQ(vr_pose_to_transform(c.qa, c.pa, c.qb, c.pb, c.upm, r, t), 0);
        EXPECT_EQ(std::memcmp(r, r0, sizeof r), 0);
        EXPECT_EQ(std::memcmp(t, t0, sizeof t), 0);
    }
    double r[9], t[3];
    // Each output is required, even when the other one is given.
    EXPECT_EQ(vr_pose_to_transform(&id, &zero, &id, &zero, 1, nullptr, t), 0);
    EXPECT_EQ(vr_pose_to_transform(&id, &zero, &id, &zero, 1, r, nullptr), 0);
}

// ---- the bridge ----

PsxOpenxrStats stats() {
    PsxOpenxrStats st;
    // The record starts out filled with a non-zero pattern, so a zero or null seen by a test was
    // put there by the bridge.
    std::memset(&st, 0xAB, sizeof st);
    psx_openxr_stats(&st);
    return st;
}

uint64_t hands_sequence() {
    PsxOpenxrHands h{};
    // The caller must state the record size, and 240 is the one accepted. Reading does not advance
    // the sequence, so the tests can call this freely before and after the operation they measure.
    h.struct_size = 240;
    EXPECT_EQ(psx_openxr_hands(&h), 1);
    return h.sequence;
}

TEST(OpenxrBridge, enable_reports_not_compiled_and_never_starts_a_session) {
    EXPECT_EQ(psx_openxr_enable(1), 0);
    PsxOpenxrStats st = stats();
    ASSERT_NE(st.stage, nullptr);
    EXPECT_STREQ(st.stage, "not_compiled");
    EXPECT_EQ(st.compiled, 0u);
    EXPECT_EQ(st.frame_open, 0u);
    // Being built without a runtime is reported through the stage name and is not recorded as a
    // failure.
    EXPECT_EQ(st.last_failure, nullptr);
    EXPECT_EQ(psx_openxr_session_active(), 0);
    // Switching off succeeds even here, while switching on answers 0.
    EXPECT_EQ(psx_openxr_enable(0), 1);
    EXPECT_STREQ(stats().stage, "not_compiled");
    EXPECT_EQ(psx_openxr_session_active(), 0);
    psx_openxr_stats(nullptr);  // nothing happens
}

TEST(OpenxrBridge, input_reads_advance_the_sequence_and_bad_records_change_nothing) {
    // The bridge state outlives a single test, so the input record is cleared first; otherwise
    // reads made by an earlier test would show up in the sequence numbers.
    psx_openxr_enable(0);
    PsxOpenxrInput snap;
    std::memset(&snap, 0xAB, sizeof snap);
    psx_openxr_input_snapshot(&snap);
    EXPECT_EQ(snap.struct_size, 0u);
    EXPECT_EQ(snap.sequence, 0u);

    const uint64_t hands0 = hands_sequence();
    PsxOpenxrInput bad;
    std::memset(&bad, 0x5A, sizeof bad);
    // One byte short of the required 96. The pattern in the rest of the record shows whether the
    // refusal wrote anything.
    bad.struct_size = 95;
    const PsxOpenxrInput bad_copy = bad;
    EXPECT_EQ(psx_openxr_input(&bad), 0);
    EXPECT_EQ(std::memcmp(&bad, &bad_copy, sizeof bad), 0);
    EXPECT_EQ(psx_openxr_input(nullptr), 0);
    psx_openxr_input_snapshot(&snap);
    EXPECT_EQ(snap.struct_size, 0u) << "a refused read renews nothing";
    EXPECT_EQ(hands_sequence(), hands0);

    PsxOpenxrInput io;
    std::memset(&io, 0x5A, sizeof io);
    io.struct_size = 96;
    ASSERT_EQ(psx_openxr_input(&io), 1);
    EXPECT_EQ(io.struct_size, 96u);
    EXPECT_EQ(io.sequence, 1u);
    // The record held 0x5A in every byte, so these zeros prove that a successful read overwrites
    // the caller's old input with an idle state.
    EXPECT_EQ(io.focused, 0u);
    EXPECT_EQ(io.trigger[1], 0.0f);
    EXPECT_EQ(io.buttons_active[1], 0u);
    EXPECT_EQ(hands_sequence(), hands0 + 1) << "a successful read resets the hands";
    ASSERT_EQ(psx_openxr_input(&io), 1);
    EXPECT_EQ(io.sequence, 2u);
    psx_openxr_input_snapshot(&snap);
    // The snapshot is the complete record of the last successful read, including its sequence
    // number, and taking it does not count as a read.
    EXPECT_EQ(std::memcmp(&snap, &io, sizeof io), 0);

    // Enabling answers 0 in this build but still resets the input, so the numbering starts again
    // at 1.
    psx_openxr_enable(1);
    psx_openxr_input_snapshot(&snap);
    EXPECT_EQ(snap.struct_size, 0u);
    ASSERT_EQ(psx_openxr_input(&io), 1);
    EXPECT_EQ(io.sequence, 1u) << "enable clears the input record";
    psx_openxr_input_snapshot(nullptr);
}

TEST(OpenxrBridge, hands_copies_carry_the_growing_sequence_and_no_age) {
    // The hands sequence keeps growing across tests, so the checks are relative to a starting
    // value. Each recenter, enable and shutdown adds one.
    const uint64_t s0 = hands_sequence();
    psx_openxr_recenter();
    psx_openxr_recenter();
    PsxOpenxrHands h;
    std::memset(&h, 0x5A, sizeof h);
    h.struct_size = 240;
    ASSERT_EQ(psx_openxr_hands(&h), 1);
    EXPECT_EQ(h.sequence, s0 + 2);
    // The largest 32-bit value marks that there is no age, which keeps it distinct from an age of
    // 0.
    EXPECT_EQ(h.age_ms, 0xFFFFFFFFu);
    EXPECT_EQ(h.struct_size, 240u);
    EXPECT_EQ(h.origin_valid, 0u);
    EXPECT_EQ(h.pose[1][1].active, 0u);
    // The w component is zero too, so without a valid origin this is not an identity rotation and
    // must not be used as one.
    EXPECT_EQ(h.origin_orientation_xyzw[3], 0.0);

    psx_openxr_enable(1);
    EXPECT_EQ(hands_sequence(), s0 + 3);
    psx_openxr_shutdown();
    EXPECT_EQ(hands_sequence(), s0 + 4);
    EXPECT_EQ(stats().enabled, 0u);
    PsxOpenxrInput snap;
    psx_openxr_input_snapshot(&snap);
    EXPECT_EQ(snap.struct_size, 0u);

    // The size must match exactly: 241 is refused just like 239, so a larger record is not
    // accepted as a compatible one.
    for (uint32_t size : {0u, 239u, 241u}) {
        PsxOpenxrHands wrong;
        std::memset(&wrong, 0x5A, sizeof wrong);
        wrong.struct_size = size;
        const PsxOpenxrHands copy = wrong;
        EXPECT_EQ(psx_openxr_hands(&wrong), 0) << size;
        EXPECT_EQ(std::memcmp(&wrong, &copy, sizeof wrong), 0);
    }
    EXPECT_EQ(psx_openxr_hands(nullptr), 0);
}

// The counter lives outside the callback because the bridge takes a plain function pointer, which
// cannot carry state of its own.
int s_copies = 0;
int count_copy(int, uint32_t, uint32_t, uint32_t) {
    return ++s_copies;
}

TEST(OpenxrBridge, frame_operations_answer_zero_and_never_copy) {
    psx_openxr_enable(1);
    EXPECT_EQ(psx_openxr_begin(512, 240, 1000), 0);
    EXPECT_EQ(psx_openxr_view(0, 1), 0);
    EXPECT_EQ(psx_openxr_quad(2, 1.5, 1.125), 0);
    psx_openxr_pair_metadata(7, 1234);
    psx_openxr_native_metadata(99);
    s_copies = 0;
    // Ending without an open frame must leave the callback alone, and the second call shows that a
    // null callback is fine when there is nothing to copy.
    EXPECT_EQ(psx_openxr_end(1, count_copy), 0);
    EXPECT_EQ(psx_openxr_end(0, nullptr), 0);
    EXPECT_EQ(s_copies, 0);
    const PsxOpenxrStats st = stats();
    EXPECT_EQ(st.frame_open, 0u);
    EXPECT_EQ(st.submitted, 0u);
    EXPECT_EQ(st.quad_submitted, 0u);
}

TEST(OpenxrBridge, interpolation_gate_needs_all_four) {
    struct Case {
        // The gate is a logical and: any non-zero value counts, negative ones included, and the
        // answer is exactly 1. Combining the bits of -3, 7, 1 and 2 would give 0 instead, which
        // the second case rules out.
        int a, b, c, d, want;
    } cases[] = {{1, 1, 1, 1, 1}, {-3, 7, 1, 2, 1}, {0, 1, 1, 1, 0}, {1, 0, 1, 1, 0},
                 {1, 1, 0, 1, 0}, {1, 1, 1, 0, 0},  {0, 0, 0, 0, 0}};
    for (const Case& c : cases) EXPECT_EQ(psx_openxr_interp_gate(c.a, c.b, c.c, c.d), c.want);
}

// ---- the mod surface ----

struct PassActive {
    // The flag is shared with the code under test. The destructor clears it even when a failed
    // ASSERT returns early, so it cannot leak into later tests. It writes 0 instead of restoring
    // the old value, so two of these must not be nested.
    PassActive() { *glr::rth_env().pass_active = 1; }
    ~PassActive() { *glr::rth_env().pass_active = 0; }
};

TEST(ModOpenxr, forwards_the_bridge_answers_without_a_pass) {
    EXPECT_EQ(psx_mod_openxr_enable(1), 0);
    EXPECT_EQ(psx_mod_openxr_enable(0), 1);
    EXPECT_EQ(psx_mod_openxr_begin(320, 240, 1000), 0);
    EXPECT_EQ(psx_mod_openxr_view(0, 0), 0);
    EXPECT_EQ(psx_mod_openxr_quad(2, 1, 0.75), 0);
    EXPECT_EQ(psx_mod_openxr_end(1), 0);
    EXPECT_EQ(psx_mod_openxr_end(0), 0);
    const uint64_t s0 = hands_sequence();
    psx_mod_openxr_recenter();
    PsxOpenxrHands h{};
    h.struct_size = 240;
    ASSERT_EQ(psx_mod_openxr_hands(&h), 1);
    EXPECT_EQ(h.sequence, s0 + 1);
    PsxOpenxrInput io{};
    io.struct_size = 96;
    ASSERT_EQ(psx_mod_openxr_input(&io), 1);
    // The count is 1 because the enable call at the top of this test cleared the input record.
    EXPECT_EQ(io.sequence, 1u);
    io.struct_size = 95;
    EXPECT_EQ(psx_mod_openxr_input(&io), 0);
}

TEST(ModOpenxr, an_active_pass_refuses_enable_quad_input_and_begin_but_not_hands) {
    // This has to go straight to the bridge before the pass starts: it empties the input record,
    // and that makes the sequence check further down meaningful.
    psx_openxr_enable(0);
    PassActive pass;
    EXPECT_EQ(psx_mod_openxr_enable(0), 0) << "the bridge would have answered 1";
    EXPECT_EQ(psx_mod_openxr_quad(2, 1, 0.75), 0);
    EXPECT_EQ(psx_mod_openxr_begin(320, 240, 1000), 0);
    EXPECT_EQ(psx_mod_openxr_native_surface(0, 0, 0), 0);
    PsxOpenxrInput io{};
    io.struct_size = 96;
    EXPECT_EQ(psx_mod_openxr_input(&io), 0);
    PsxOpenxrInput snap{};
    psx_openxr_input_snapshot(&snap);
    EXPECT_EQ(snap.sequence, 0u) << "the refused read did not reach the bridge";
    PsxOpenxrHands h{};
    h.struct_size = 240;
    // Reading the hands is still allowed during a pass.
    EXPECT_EQ(psx_mod_openxr_hands(&h), 1);
}

TEST(ModOpenxr, begin_refuses_sizes_outside_the_eye_limits) {
    // The bridge answers 0 anyway; these never reach it, so the stats stay
    // untouched either way: the point is no crash and a 0 answer.
    for (uint32_t w : {0u, 1025u, 0xFFFFFFFFu}) EXPECT_EQ(psx_mod_openxr_begin(w, 240, 1), 0) << w;
    // Heights end at 512 and widths at 1024, so the first value past each limit is tried along
    // with zero.
    for (uint32_t h : {0u, 513u}) EXPECT_EQ(psx_mod_openxr_begin(320, h, 1), 0) << h;
}

TEST(ModOpenxr, native_surface_needs_a_bridge_that_is_compiled_in) {
    psx_openxr_enable(1);
    EXPECT_EQ(psx_mod_openxr_native_surface(0, 0, 0), 0);
    // These values are within the accepted ranges, so the 0 comes from the bridge not being
    // compiled in.
    EXPECT_EQ(psx_mod_openxr_native_surface(2, 1, 1000), 0);
    EXPECT_EQ(glr::native_surface().enabled, 0);
}

TEST(ModOpenxr, native_surface_values) {
    struct Case {
        // A distance of 0 means off. Otherwise it must lie in 0.25 to 20, with the width above 0
        // and up to 10 and the units in 1 to 65536. All three must be finite in either case.
        double distance, width, units;
        int ok;
    } cases[] = {
        {0, 50, 0, 1},                      // off: width and units unchecked
        {0, -1, 1e9, 1},  {0, kInf, 1, 0},  // but still finite
        {kNaN, 1, 1, 0},  {0.25, 1, 1, 1},  {0.24, 1, 1, 0}, {20, 10, 65536, 1},
        {20.01, 1, 1, 0}, {-2, 1, 1, 0},    {2, 0, 1, 0},    {2, 10.01, 1, 0},
        {2, 1, 0.99, 0},  {2, 1, 65537, 0}, {2, 1, kInf, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(glr::native_surface_values_ok(c.distance, c.width, c.units), c.ok)
            << c.distance << " " << c.width << " " << c.units;
}

// A running ring over the mock context with recording on.
struct Recording {
    // The order of these two members matters: the second is built from the first, and members are
    // destroyed in reverse order.
    rtmock::Mock m;
    rtmock::Running run{m};
    Recording() {
        RenderThreadConfig c = m.config(rtmock::kMiB);
        EXPECT_EQ(rt_start(&c), 1);
        RtBackendEnv e{};
        e.direct = gl_backend_get();
        const RtMirror mirror = {{-1, -1, -1, -1}, 0, 0, 0, 1, {0, 0, 1023, 511}};
        // Recording begins after the ring has started and works on the mirror and environment set
        // up just above.
        rth_begin_recording(&e, &mirror);
    }
    // A destructor body runs before the members go away, so recording ends while the ring and the
    // mock still exist.
    ~Recording() { rth_end_recording(); }
};

TEST(ModOpenxr, each_entry_takes_the_context_back_under_its_own_name) {
    struct Case {
        // The reason is the text that the acquire event must carry, so renaming an entry's reason
        // means changing it here too.
        const char* reason;
        void (*call)();
    } cases[] = {
        {"openxr_enable", [] { psx_mod_openxr_enable(0); }},
        {"openxr_recenter", [] { psx_mod_openxr_recenter(); }},
        {"openxr_quad", [] { psx_mod_openxr_quad(1, 1, 1); }},
        {"openxr_native_surface", [] { psx_mod_openxr_native_surface(0, 0, 0); }},
        {"openxr_begin", [] { psx_mod_openxr_begin(320, 240, 1); }},
        {"openxr_view", [] { psx_mod_openxr_view(0, 0); }},
        {"openxr_input",
         [] {
             PsxOpenxrInput io{};
             io.struct_size = 96;
             psx_mod_openxr_input(&io);
         }},
        {"openxr_hands", [] { psx_mod_openxr_hands(nullptr); }},
        {"openxr_end", [] { psx_mod_openxr_end(1); }},
    };
    // Whatever the ring prints is swallowed. The inner scope closes first, so output from the
    // teardown is captured as well.
    testing::internal::CaptureStdout();
    {
        Recording r;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.reason);
            c.call();
            RtAcquireEvent e[1];
            ASSERT_EQ(rt_acquire_events(e, 1), 1);
            EXPECT_STREQ(e[0].reason, c.reason);
            EXPECT_EQ(rt_held(), 1);
            // The context is handed over again after each entry; while this thread still held it,
            // the next entry would have nothing to take back.
            rt_release();
        }
        EXPECT_EQ(r.m.faults.load(), 0);
    }
    testing::internal::GetCapturedStdout();
}

}  // namespace
