// Motion sets: capture by guest address, pairing across captures with the
// plausibility limits, quaternion and angle blending, writes back to RAM.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "include/psx_render_pass.h"
#include "runtime/core/memory.h"

namespace {

// Checks the motion set by writing guest values to RAM, capturing them under a frame tag, changing
// them and capturing again, then looking at what was paired and what a blend at some position
// gives. The free-standing tests call the identity hash and the matrix blend directly and need no
// guest memory. The others share a fixture whose capture helper runs begin, track and prepare in
// that order; only after prepare can a blend mix the earlier and the later value.
// psx_motion_blend_at reports a result without touching RAM, while psx_motion_apply writes the
// blended values over the captured addresses.
constexpr uint32_t kBase = 0x80010000u;

// Borrows 4 KiB of the emulator's real RAM from offset 0x10000, so other tests in the process must
// find it as it was. Addresses used in a test have to stay within 0x1000 bytes of kBase, since
// nothing beyond that is zeroed or put back.
class Motion : public ::testing::Test {
protected:
    uint8_t* ram = nullptr;
    std::vector<uint8_t> saved;
    PsxMotionSet* set = nullptr;
    void SetUp() override {
        ram = memory_get_ram_ptr();
        saved.assign(ram + 0x10000, ram + 0x11000);
        std::memset(ram + 0x10000, 0, 0x1000);
        set = psx_motion_set_create(16);
        ASSERT_NE(set, nullptr);
    }
    void TearDown() override {
        psx_motion_set_destroy(set);
        std::memcpy(ram + 0x10000, saved.data(), saved.size());
    }
    // The mask turns a guest address into a RAM offset: 0x80010000 & 0x1FFFFF is 0x10000. memcpy
    // avoids any alignment or aliasing demand on the byte array.
    void half(uint32_t a, int16_t v) { std::memcpy(ram + (a & 0x1FFFFF), &v, 2); }
    void word(uint32_t a, int32_t v) { std::memcpy(ram + (a & 0x1FFFFF), &v, 4); }
    int16_t half_at(uint32_t a) {
        int16_t v;
        std::memcpy(&v, ram + (a & 0x1FFFFF), 2);
        return v;
    }
    int32_t word_at(uint32_t a) {
        int32_t v;
        std::memcpy(&v, ram + (a & 0x1FFFFF), 4);
        return v;
    }
    // Lays out a guest matrix: nine halves in bytes 0 to 17, two bytes of padding that are left
    // alone, then the three translation words at 20, 24 and 28.
    void matrix(uint32_t a, const int16_t m[9], int32_t tx, int32_t ty, int32_t tz) {
        for (int i = 0; i < 9; i++) half(a + 2 * i, m[i]);
        word(a + 20, tx);
        word(a + 24, ty);
        word(a + 28, tz);
    }
    // Runs one whole capture of a single value with the fixed identity 7 and returns the number of
    // pairs. The first capture of a test has no partner, so callers ignore its result; the second
    // returns 1 when the pair was accepted.
    uint32_t capture(uint32_t tag, uint32_t kind, uint32_t addr, const PsxMotionLimits* lim = nullptr,
                     PsxMotionStats* st = nullptr) {
        psx_motion_begin(set, tag);
        EXPECT_EQ(psx_motion_track(set, kind, addr, 7), 1);
        return psx_motion_prepare(set, lim, st);
    }
};

// Elements are 4.12 fixed point in row order, so 4096 stands for 1.0.
const int16_t kIdentity[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
const int16_t kTurn90[9] = {0, -4096, 0, 4096, 0, 0, 0, 0, 4096};  // about z
const int16_t kTurn180[9] = {-4096, 0, 0, 0, -4096, 0, 0, 0, 4096};
const int16_t kMirror[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, -4096};
// The first row is 4000 / 4096, about 2.3 percent short of unit length.
const int16_t kSkewed[9] = {4000, 0, 0, 0, 4096, 0, 0, 0, 4096};  // within the 4 percent tolerance

PsxMotionMatrix mat(const int16_t m[9], int32_t tx = 0) {
    PsxMotionMatrix r{};
    std::memcpy(r.m, m, sizeof r.m);
    r.t[0] = tx;
    return r;
}

TEST(MotionIdentity, twelve_bytes_hashed_lowest_first) {
    // A zero byte changes nothing in the xor step of FNV-1a, so hashing twelve of them leaves just
    // twelve multiplications of the start value by the prime.
    uint32_t zero = 0x811C9DC5u;
    for (int i = 0; i < 12; i++) zero *= 16777619u;
    EXPECT_EQ(psx_motion_identity(0, 0, 0), zero);
    EXPECT_NE(psx_motion_identity(1, 0, 0), psx_motion_identity(0, 1, 0));
    EXPECT_NE(psx_motion_identity(1, 0, 0), psx_motion_identity(0x100, 0, 0));
}

// The result 1 means blended; 0 means that the output is the current matrix, translation included.
// A limit of 0 sets no bound on a turn between two rotations, while 1.0 radian is less than the
// quarter turn's 1.57 and stops it. Halfway to 90 degrees gives 4096 * cos 45, which is 2896.
TEST(MotionBlend, rotation_blend_by_quaternion) {
    struct Case {
        const char* what;
        const int16_t* prev;
        const int16_t* cur;
        double x, max_angle;
        int want;
        std::vector<int16_t> m;
    } cases[] = {
        {"90 degrees halves to 45",
         kIdentity,
         kTurn90,
         0.5,
         0,
         1,
         {2896, -2896, 0, 2896, 2896, 0, 0, 0, 4096}},
        {"x 0 is the previous rotation", kIdentity, kTurn90, 0.0, 0, 1, {4096, 0, 0, 0, 4096, 0, 0, 0, 4096}},
        {"x 1 is the current rotation", kIdentity, kTurn90, 1.0, 0, 1, {0, -4096, 0, 4096, 0, 0, 0, 0, 4096}},
        {"same rotation at any x", kTurn90, kTurn90, 0.3, 0, 1, {0, -4096, 0, 4096, 0, 0, 0, 0, 4096}},
        {"turn beyond the limit is not blended",
         kIdentity,
         kTurn90,
         0.5,
         1.0,
         0,
         {0, -4096, 0, 4096, 0, 0, 0, 0, 4096}},
        {"one reflection is not blended",
         kIdentity,
         kMirror,
         0.5,
         7.0,
         0,
         {4096, 0, 0, 0, 4096, 0, 0, 0, -4096}},
        {"two reflections blend and stay reflections",
         kMirror,
         kMirror,
         0.5,
         0,
         1,
         {4096, 0, 0, 0, 4096, 0, 0, 0, -4096}},
        {"unchanged skewed rotation stays exact",
         kSkewed,
         kSkewed,
         0.5,
         0,
         1,
         {4000, 0, 0, 0, 4096, 0, 0, 0, 4096}},
        {"NaN position keeps the current",
         kIdentity,
         kTurn90,
         NAN,
         0,
         0,
         {0, -4096, 0, 4096, 0, 0, 0, 0, 4096}},
    };
    for (const Case& c : cases) {
        const PsxMotionMatrix p = mat(c.prev, 100), q = mat(c.cur, 200);
        PsxMotionMatrix out{};
        EXPECT_EQ(psx_motion_blend_matrix(&p, &q, c.x, c.max_angle, &out), c.want) << c.what;
        EXPECT_EQ(std::vector<int16_t>(out.m, out.m + 9), c.m) << c.what;
        if (c.want == 1) {
            // The translation follows x in a straight line, whatever the rotation does: from 100
            // to 200, x 0.3 gives 130.
            EXPECT_EQ(out.t[0], (int32_t)std::llround(100 + 100 * c.x)) << c.what;
        }
        if (c.want == 0) {
            EXPECT_EQ(out.t[0], 200) << c.what;
        }
    }
}

// Rows this short cannot be turned into a quaternion, so the elements are mixed one by one: 100 +
// 0.25 * (300 - 100) is 150. A jump from 100 to 5000 counts as another matrix, and the current one
// is returned whole.
TEST(MotionBlend, matrices_that_are_not_rotations_blend_linearly_when_close) {
    const int16_t a[9] = {100, 0, 0, 0, 100, 0, 0, 0, 100}, b[9] = {300, 0, 0, 0, 100, 0, 0, 0, 100};
    const int16_t far[9] = {5000, 0, 0, 0, 100, 0, 0, 0, 100};
    PsxMotionMatrix p = mat(a), q = mat(b), f = mat(far), out{};
    EXPECT_EQ(psx_motion_blend_matrix(&p, &q, 0.25, 0, &out), 1);
    EXPECT_EQ(out.m[0], 150);
    EXPECT_EQ(psx_motion_blend_matrix(&p, &f, 0.25, 0, &out), 0);
    EXPECT_EQ(out.m[0], 5000);
}

// Angles have 4096 steps to a turn and blend along the shorter way. From 4090 to 6 is 12 steps
// forward, so the midpoint is 4096; a plain average would give 2048, half a turn off.
// psx_motion_blend_at returns the unmasked 4096, and the write to RAM reduces it to 0.
TEST_F(Motion, angles_4090_and_6_blend_to_0_after_the_mask) {
    const int16_t first[3] = {4090, 100, 10}, second[3] = {6, 200, 20};
    for (int i = 0; i < 3; i++) half(kBase + 2 * i, first[i]);
    capture(1, PSX_MOTION_ANGLES, kBase);
    for (int i = 0; i < 3; i++) half(kBase + 2 * i, second[i]);
    ASSERT_EQ(capture(2, PSX_MOTION_ANGLES, kBase), 1u);
    int32_t v[3];
    EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_ANGLES, kBase, 0.5, v), 1);
    EXPECT_EQ(v[0], 4096);
    psx_motion_apply(set, 0.5);
    EXPECT_EQ(half_at(kBase), 0);
    EXPECT_EQ(half_at(kBase + 2), 150);
    EXPECT_EQ(half_at(kBase + 4), 15);
}

TEST_F(Motion, matrix_apply_writes_the_half_turn_and_the_midway_translation) {
    matrix(kBase, kIdentity, 0, 1000, -50);
    capture(10, PSX_MOTION_MATRIX, kBase);
    matrix(kBase, kTurn90, 100, 2000, -51);
    ASSERT_EQ(capture(11, PSX_MOTION_MATRIX, kBase), 1u);
    psx_motion_apply(set, 0.5);
    const int16_t want[9] = {2896, -2896, 0, 2896, 2896, 0, 0, 0, 4096};
    for (int i = 0; i < 9; i++) EXPECT_EQ(half_at(kBase + 2 * i), want[i]) << i;
    EXPECT_EQ(word_at(kBase + 20), 50);
    EXPECT_EQ(word_at(kBase + 24), 1500);
    EXPECT_EQ(word_at(kBase + 28), -51);  // -50.5 rounds away from zero
}

TEST_F(Motion, distance_limit_scales_with_the_gap) {
    // The first limit is the distance allowed per tag step, the second the angle in radians. Tags
    // 1 and 3 are two steps apart, so 10.0 allows 20; exactly 20 still pairs, and sqrt(20 * 20 + 5
    // * 5), about 20.6, does not.
    const PsxMotionLimits lim{10.0, 0.0};
    struct Case {
        int32_t dy;
        int32_t dz;
        uint32_t pairs;
    } cases[] = {{20, 0, 1}, {20, 5, 0}};  // 20 and about 20.6 over two frames
    for (const Case& c : cases) {
        psx_motion_invalidate(set);
        word(kBase, 0);
        word(kBase + 4, 0);
        word(kBase + 8, 0);
        capture(1, PSX_MOTION_VECTOR32, kBase, &lim);
        word(kBase + 4, c.dy);
        word(kBase + 8, c.dz);
        PsxMotionStats st{};
        EXPECT_EQ(capture(3, PSX_MOTION_VECTOR32, kBase, &lim, &st), c.pairs) << c.dz;
        EXPECT_EQ(st.gap, 2u);
        EXPECT_EQ(st.rejected, 1u - c.pairs);
    }
}

TEST_F(Motion, tag_gap_outside_one_to_eight_pairs_nothing) {
    // After tag 1, the tags 10 and 1 make gaps of 9 and 0, one past each end of the range. The
    // entry then counts as unmatched, not as rejected, and the reported gap is 0.
    for (uint32_t second : {1u + 9u, 1u}) {
        psx_motion_invalidate(set);
        capture(1, PSX_MOTION_WORD, kBase);
        PsxMotionStats st{};
        EXPECT_EQ(capture(second, PSX_MOTION_WORD, kBase, nullptr, &st), 0u) << second;
        EXPECT_EQ(st.entries, 1u);
        EXPECT_EQ(st.unmatched, 1u);
        EXPECT_EQ(st.gap, 0u);
    }
}

// A limit of 0 lets any turn between rotations pair, even 180 degrees, but not a change of
// handedness. That needs a limit of a full 2 pi: 6.0 is still refused.
TEST_F(Motion, angle_limits_on_rotations) {
    struct Case {
        const int16_t* second;
        double angle;
        uint32_t pairs;
    } cases[] = {
        {kTurn90, 1.0, 0}, {kTurn90, 0.0, 1}, {kTurn180, 0.0, 1},
        {kMirror, 0.0, 0}, {kMirror, 6.0, 0}, {kMirror, 2 * M_PI, 1},
    };
    for (const Case& c : cases) {
        psx_motion_invalidate(set);
        const PsxMotionLimits lim{0.0, c.angle};
        for (int i = 0; i < 9; i++) half(kBase + 2 * i, kIdentity[i]);
        capture(1, PSX_MOTION_ROTATION, kBase, &lim);
        for (int i = 0; i < 9; i++) half(kBase + 2 * i, c.second[i]);
        EXPECT_EQ(capture(2, PSX_MOTION_ROTATION, kBase, &lim), c.pairs) << c.angle << " " << c.second[8];
    }
    // An accepted reflection pair still keeps the current matrix when applied.
    psx_motion_apply(set, 0.5);
    // Offset 16 holds the ninth element, the one where the mirror differs from the identity.
    EXPECT_EQ(half_at(kBase + 16), -4096);
}

TEST_F(Motion, repeated_track_keeps_the_later_value_and_identity_must_match) {
    psx_motion_begin(set, 1);
    word(kBase, 10);
    psx_motion_track(set, PSX_MOTION_WORD, kBase, 1);
    word(kBase + 8, 5);
    psx_motion_track(set, PSX_MOTION_WORD, kBase + 8, 1);
    psx_motion_prepare(set, nullptr, nullptr);
    psx_motion_begin(set, 2);
    word(kBase, 20);
    psx_motion_track(set, PSX_MOTION_WORD, kBase, 1);
    word(kBase, 30);
    psx_motion_track(set, PSX_MOTION_WORD, kBase, 1);
    int32_t v = 0;
    // The second track of the same address replaced 20 by 30 in its entry. Until prepare has run
    // there is no pair, so the current value comes back with result 0.
    EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_WORD, kBase, 0.5, &v), 0);  // before any prepare
    EXPECT_EQ(v, 30);
    word(kBase + 8, 9);
    psx_motion_track(set, PSX_MOTION_WORD, kBase + 8, 2);  // another identity
    PsxMotionStats st{};
    EXPECT_EQ(psx_motion_prepare(set, nullptr, &st), 1u);
    // Three track calls made two entries, as the repeated address did not take a second one.
    EXPECT_EQ(st.entries, 2u);
    EXPECT_EQ(st.unmatched, 1u);
    EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_WORD, kBase, 0.5, &v), 1);
    // Midway from 10 to the later 30; had the entry kept 20, this would be 15.
    EXPECT_EQ(v, 20);
    // 0 means tracked but without a partner, and gives the current value. The -1 below means no
    // entry at all; the kind is part of the lookup, so the right address with another kind finds
    // nothing.
    EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_WORD, kBase + 8, 0.5, &v), 0);
    EXPECT_EQ(v, 9);
    EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_WORD, kBase + 4, 0.5, &v), -1);
    EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_VECTOR32, kBase, 0.5, &v), -1);
}

TEST_F(Motion, refusals) {
    PsxMotionSet* tiny = psx_motion_set_create(1);
    ASSERT_NE(tiny, nullptr);
    EXPECT_EQ(psx_motion_track(tiny, PSX_MOTION_WORD, kBase, 0), 0);  // not begun
    psx_motion_begin(tiny, 1);
    EXPECT_EQ(psx_motion_track(tiny, 0, kBase, 0), 0);
    EXPECT_EQ(psx_motion_track(tiny, 8, kBase, 0), 0);
    EXPECT_EQ(psx_motion_track(tiny, PSX_MOTION_WORD, kBase, 0), 1);
    EXPECT_EQ(psx_motion_track(tiny, PSX_MOTION_WORD, kBase + 4, 0), 0);  // full
    psx_motion_set_destroy(tiny);
    EXPECT_EQ(psx_motion_set_create(0), nullptr);
    EXPECT_EQ(psx_motion_track(nullptr, PSX_MOTION_WORD, kBase, 0), 0);
    // Filled with ones so that the sum below shows that the statistics are cleared even when there
    // is no set.
    PsxMotionStats st{1, 1, 1, 1, 1};
    EXPECT_EQ(psx_motion_prepare(nullptr, nullptr, &st), 0u);
    EXPECT_EQ(st.entries + st.pairs + st.rejected + st.unmatched + st.gap, 0u);
    int32_t v;
    EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_WORD, kBase, 0.5, &v), -1);  // nothing begun
    psx_motion_apply(nullptr, 0.5);
    psx_motion_set_destroy(nullptr);
}

}  // namespace
