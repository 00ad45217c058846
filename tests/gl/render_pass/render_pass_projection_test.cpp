// Projection capture and replay: RTPS/RTPT transforms captured per frame,
// matched with the frame before under the plausibility limits, and replaced
// by a blend, once per captured command, inside a render pass.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "include/psx_render_pass.h"
#include "runtime/core/gte.h"
#include "runtime/core/psx_cycles.h"

namespace {

// Poses are packed into the GTE control registers and issued through the global hook
// g_psx_projection_command while a capture is open; closing the capture compares the frame with
// the one before. A test then sets g_psx_render_pass_active, begins a replay with a 16.16 weight,
// where 65536 is the newer frame, and issues commands again. The results come back as the hook's
// answer, the x translation left in control register 5, and the counters. The order is two
// captured frames outside a pass, then the flag, then the replay. Flag and hook are globals, so
// TearDown has to leave both clear.
constexpr uint32_t kRtps = 0x00180001u;
constexpr uint32_t kRtpt = 0x00280030u;

struct Pose {
    int16_t m[9];
    int32_t t[3];
};
// 4096 is 1.0 in GTE rotation entries, so this is the identity, 1000 units ahead.
const Pose kStill = {{4096, 0, 0, 0, 4096, 0, 0, 0, 4096}, {0, 0, 1000}};

class Projection : public ::testing::Test {
protected:
    CPUState cpu{};
    ProjectionHistory* h = nullptr;
    void SetUp() override {
        // Capacity 8 is what the overflow test counts on when it issues nine commands.
        h = psx_projection_create(8);
        ASSERT_NE(h, nullptr);
        cpu.gte_data[0] = 0x00100020u;
        cpu.gte_data[1] = 0x40u;
        cpu.gpr[31] = 0x80012340u;
    }
    void TearDown() override {
        // Left set, the flag would make the next test's capture begin install no hook.
        g_psx_render_pass_active = 0;
        psx_projection_destroy(h);
        // Several tests leave a replay open, so destroying the history must also remove the hook.
        EXPECT_EQ(g_psx_projection_command, nullptr);
    }
    void pose(const Pose& p) {
        // Each register holds two entries, the lower-numbered one in the low half. The casts to
        // uint16_t stop a negative entry from spilling: 1290 and -3887 pack to 0xF0D1050A.
        for (int k = 0; k < 4; k++)
            cpu.gte_ctrl[k] = (uint16_t)p.m[2 * k] | ((uint32_t)(uint16_t)p.m[2 * k + 1] << 16);
        cpu.gte_ctrl[4] = (uint32_t)(int32_t)p.m[8];
        for (int i = 0; i < 3; i++) cpu.gte_ctrl[5 + i] = (uint32_t)p.t[i];
    }
    int32_t tx() const { return (int32_t)cpu.gte_ctrl[5]; }
    // One frame that issues the given poses, then the capture end.
    void frame(const std::vector<Pose>& poses, int gap = 1, double limit = 1000.0, uint32_t cmd = kRtps) {
        psx_projection_capture_begin(h);
        ASSERT_EQ(g_psx_projection_command, &psx_projection_command);
        for (const Pose& p : poses) {
            pose(p);
            // A capture just observes: 0 means the command runs as issued.
            EXPECT_EQ(g_psx_projection_command(&cpu, cmd, 1), 0);
        }
        psx_projection_capture_end(h, gap, limit);
    }
    ProjectionStats stats() const {
        ProjectionStats s{};
        psx_projection_stats(h, &s);
        return s;
    }
    // A replay of one command with `p` in the GTE; the translation it ran with.
    int replay(const Pose& p, uint32_t cmd = kRtps) {
        // The pose is written before each call because a replaced command leaves the blend in the
        // registers. The result is the hook's answer, 1 for replaced and 0 for unchanged; tx()
        // gives the translation.
        pose(p);
        return psx_projection_command(&cpu, cmd, 1);
    }
};

Pose moved(int32_t dx, int16_t m0 = 4096, int16_t m1 = 0) {
    Pose p = kStill;
    p.t[0] = dx;
    p.m[0] = m0;
    p.m[1] = m1;
    return p;
}

TEST(ProjectionCreate, capacity_bounds) {
    EXPECT_EQ(psx_projection_create(0), nullptr);
    EXPECT_EQ(psx_projection_create(262145), nullptr);
    ProjectionHistory* big = psx_projection_create(262144);
    ASSERT_NE(big, nullptr);
    psx_projection_destroy(big);
}

TEST_F(Projection, translation_limit_is_gap_times_the_movement) {
    struct Case {
        int32_t dx;
        uint32_t matched, rejected;
    } cases[] = {{200, 1, 0}, {201, 0, 1}, {-200, 1, 0}};
    // Gap 2 times limit 100 allows 200 units, that value included, in either direction.
    for (const Case& c : cases) {
        psx_projection_invalidate(h);
        frame({moved(0)}, 1, 100.0);
        frame({moved(c.dx)}, 2, 100.0);
        EXPECT_EQ(stats().matched, c.matched) << c.dx;
        EXPECT_EQ(stats().rejected, c.rejected) << c.dx;
        EXPECT_EQ(stats().moved, c.matched) << c.dx;
    }
}

TEST_F(Projection, replay_blends_between_the_frames_once_per_captured_command) {
    frame({moved(0), moved(0)});
    frame({moved(100), moved(100)});
    ASSERT_EQ(stats().matched, 2u);
    g_psx_render_pass_active = 1;
    struct Case {
        uint32_t alpha;
        int32_t tx;
    } cases[] = {{0, 0}, {32768, 50}, {65536, 100}, {70000, 100}};
    // Each replay begin makes both captured entries available again and counts replayed from zero.
    // Weight 32768 is one half, giving 50 between 0 and 100; 70000 is held at 65536.
    for (const Case& c : cases) {
        psx_projection_replay_begin(h, c.alpha);
        EXPECT_EQ(replay(moved(100)), 1) << c.alpha;
        EXPECT_EQ(tx(), c.tx) << c.alpha;
        EXPECT_EQ(replay(moved(100)), 1) << c.alpha;  // the second identical command takes the second
        EXPECT_EQ(replay(moved(100)), 0) << c.alpha;  // a third runs unchanged
        EXPECT_EQ(tx(), 100);
        EXPECT_EQ(stats().replayed, 2u);
        psx_projection_replay_end(h);
        EXPECT_EQ(g_psx_projection_command, nullptr);
    }
}

TEST_F(Projection, replay_needs_the_same_inputs_and_matrix) {
    frame({moved(0)});
    frame({moved(100)});
    g_psx_render_pass_active = 1;
    psx_projection_replay_begin(h, 32768);
    EXPECT_EQ(replay(moved(101)), 0);         // another matrix
    EXPECT_EQ(replay(moved(100), kRtpt), 0);  // another command
    cpu.gpr[31] = 0x80055550u;
    EXPECT_EQ(replay(moved(100)), 0);  // another caller
    cpu.gpr[31] = 0xA0012340u;         // same physical return address
    // The three misses consumed nothing, so the single entry is still there to be taken.
    EXPECT_EQ(replay(moved(100)), 1);
}

TEST_F(Projection, unchanged_projection_is_consumed_but_not_replaced) {
    frame({moved(5)});
    frame({moved(5), moved(100)});
    g_psx_render_pass_active = 1;
    psx_projection_replay_begin(h, 32768);
    // Both frames have the same pose here, so there is nothing to blend and the hook answers 0.
    EXPECT_EQ(replay(moved(5)), 0);
    EXPECT_EQ(replay(moved(5)), 0);
    EXPECT_EQ(stats().replayed, 0u);
}

TEST_F(Projection, overflow_and_bad_gaps_turn_matching_off) {
    frame({moved(0)});
    frame({moved(1), moved(2), moved(3), moved(4), moved(5), moved(6), moved(7), moved(8), moved(9)});
    // Eight of nine commands fit; the ninth marks the frame, and even the stored eight get no
    // partner.
    EXPECT_EQ(stats().overflow, 1u);
    EXPECT_EQ(stats().captured, 8u);
    EXPECT_EQ(stats().unmatched, 8u);
    frame({moved(1)});  // nothing to match against after an overflow
    EXPECT_EQ(stats().matched, 0u);
    EXPECT_EQ(stats().unmatched, 1u);
    // The first frame of each round uses gap 1 and supplies a partner, so the gap alone leaves the
    // second unmatched.
    for (int gap : {0, 9}) {
        frame({moved(1)}, 1);
        frame({moved(1)}, gap);
        EXPECT_EQ(stats().matched, 0u) << gap;
        EXPECT_EQ(stats().unmatched, 1u) << gap;
    }
}

TEST_F(Projection, turn_beyond_the_limit_is_rejected_and_replays_unchanged) {
    // cos and sin of 1.25 radians about z
    const Pose turned = {{1290, -3887, 0, 3887, 1290, 0, 0, 0, 4096}, {0, 0, 1000}};
    frame({kStill});
    frame({turned});
    // Both frames have the same translation, so the turn alone causes the rejection.
    EXPECT_EQ(stats().rejected, 1u);
    g_psx_render_pass_active = 1;
    psx_projection_replay_begin(h, 32768);
    EXPECT_EQ(replay(turned), 0);
}

TEST_F(Projection, rtpt_keys_on_all_three_vertices) {
    cpu.gte_data[2] = 1;
    frame({moved(0)}, 1, 1000.0, kRtpt);
    frame({moved(100)}, 1, 1000.0, kRtpt);
    g_psx_render_pass_active = 1;
    psx_projection_replay_begin(h, 32768);
    // Data register 4 holds x and y of the third vertex, which RTPS would not read.
    cpu.gte_data[4] = 9;
    EXPECT_EQ(replay(moved(100), kRtpt), 0);
    cpu.gte_data[4] = 0;
    EXPECT_EQ(replay(moved(100), kRtpt), 1);
    EXPECT_EQ(tx(), 50);
}

TEST_F(Projection, no_capture_or_replay_inside_or_outside_the_wrong_place) {
    g_psx_render_pass_active = 1;
    psx_projection_capture_begin(h);  // never inside a pass
    EXPECT_EQ(g_psx_projection_command, nullptr);
    g_psx_render_pass_active = 0;
    psx_projection_replay_begin(h, 100);  // only inside a pass
    EXPECT_EQ(g_psx_projection_command, nullptr);
    frame({moved(0)});
    frame({moved(100)});
    g_psx_render_pass_active = 1;
    psx_projection_replay_begin(h, 32768);
    g_psx_render_pass_active = 0;  // the pass ended without a replay end
    // The hook tests the flag at each command; finding the pass over, it changes nothing and
    // removes itself.
    EXPECT_EQ(replay(moved(100)), 0);
    EXPECT_EQ(g_psx_projection_command, nullptr);
}

TEST_F(Projection, session_reset_forgets_every_history_and_removes_the_hook) {
    frame({moved(0)});
    psx_projection_capture_begin(h);
    ASSERT_NE(g_psx_projection_command, nullptr);
    psx_projection_reset_session();
    EXPECT_EQ(g_psx_projection_command, nullptr);
    frame({moved(100)});
    EXPECT_EQ(stats().matched, 0u);  // the frame before was forgotten
    // Counters start at 1, so the zeros below must have been written for the null history.
    ProjectionStats s{1, 1, 1, 1, 1, 1, 1};
    psx_projection_stats(nullptr, &s);
    EXPECT_EQ(s.captured + s.matched + s.replayed, 0u);
    psx_projection_stats(h, nullptr);
}

TEST_F(Projection, the_gte_runs_the_blended_matrix_and_gets_its_own_back) {
    frame({moved(0)});
    frame({moved(100)});
    g_psx_render_pass_active = 1;
    psx_projection_replay_begin(h, 32768);
    pose(moved(100));
    cpu.gte_ctrl[26] = 200;  // H
    psx_hle_gte_execute(&cpu, kRtps);
    const int32_t mac1_blended = (int32_t)cpu.gte_data[25];
    EXPECT_EQ(tx(), 100);  // the eight registers are put back after the command
    psx_projection_replay_end(h);
    pose(moved(100));
    psx_hle_gte_execute(&cpu, kRtps);
    // Rotation and vertex are equal in both runs, so MAC1 differs by the translation alone: 32 +
    // 50 = 82 blended against 32 + 100 = 132.
    EXPECT_EQ(mac1_blended + 50, (int32_t)cpu.gte_data[25]);
}

}  // namespace
