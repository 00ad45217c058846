// The GTE's hand-over of projected vertices to the precision shadow: the
// clamped 16.16 position pushed for every vertex, the shadow's own precise
// projection taken only when it accepts it, the projection record, and
// silence inside a replay window. A recording shadow replaces the stand-in.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/core/gte.h"
#include "runtime/core/gte_precision.h"
#include "psx_runtime.h"
#include "runtime/gpu/pgxp.h"

namespace {

struct Push {
    int32_t x, y, z;
    uint32_t sxy;
};
struct ProjectCall {
    int64_t sum[3];
    int32_t shift, ir1, ir2;
    uint32_t sz3, h;
    int32_t ofx, ofy;
    int64_t num, den;
};

struct FakeShadow {
    bool active = false, tracking = false, preserve = false;
    bool project_ok = false, accept = false;
    int32_t precise_x = 0, precise_y = 0;
    std::vector<Push> pushes;
    std::vector<ProjectCall> projects;
    std::vector<std::vector<float>> records;
};
FakeShadow g_shadow;

}  // namespace

extern "C" {
int pgxp_active(void) {
    return g_shadow.active;
}
int pgxp_projection_tracking(void) {
    return g_shadow.tracking;
}
int pgxp_preserve_projection(void) {
    return g_shadow.preserve;
}
void pgxp_gte_push_sxy(int32_t x, int32_t y, int32_t z, uint32_t sxy) {
    g_shadow.pushes.push_back({x, y, z, sxy});
}
int pgxp_project_precise(int64_t s1, int64_t s2, int64_t s3, int32_t shift, int32_t ir1, int32_t ir2, uint32_t sz3,
                         uint32_t h, int32_t ofx, int32_t ofy, int64_t num, int64_t den, int32_t* x, int32_t* y) {
    g_shadow.projects.push_back({{s1, s2, s3}, shift, ir1, ir2, sz3, h, ofx, ofy, num, den});
    *x = g_shadow.precise_x;
    *y = g_shadow.precise_y;
    return g_shadow.project_ok;
}
int pgxp_ppp_accept(int32_t, int32_t, uint32_t) {
    return g_shadow.accept;
}
void pgxp_gte_set_projection(const float r[4]) {
    g_shadow.records.push_back({r[0], r[1], r[2], r[3]});
}
}

namespace {

constexpr uint32_t RTPS = 0x01, RTPT = 0x30, SF = 1u << 19, LM = 1u << 10;
constexpr uint32_t TRZ = 7, OFX = 24, OFY = 25, H = 26;

uint32_t xy(int32_t x, int32_t y) {
    return (static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) & 0xFFFF);
}

class GtePreciseVertex : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        g_shadow = FakeShadow{};
        gte_write_ctrl(&cpu, 0, xy(0x1000, 0));  // identity rotation
        gte_write_ctrl(&cpu, 2, xy(0x1000, 0));
        gte_write_ctrl(&cpu, 4, 0x1000);
        // H == SZ3 makes the projection factor exactly 1.0 (0x10000).
        gte_write_ctrl(&cpu, TRZ, 1000);
        gte_write_ctrl(&cpu, H, 1000);
        offset(160 << 16, 120 << 16);
    }
    void TearDown() override {
        gte_set_display_aspect(4, 3);
        g_shadow = FakeShadow{};
    }
    void offset(int32_t ofx, int32_t ofy) {
        gte_write_ctrl(&cpu, OFX, static_cast<uint32_t>(ofx));
        gte_write_ctrl(&cpu, OFY, static_cast<uint32_t>(ofy));
    }
    void vertex(int i, int16_t x, int16_t y) {
        gte_write_data(&cpu, 2 * i, xy(x, y));
        gte_write_data(&cpu, 2 * i + 1, 0);
    }
    uint32_t sxy2() { return gte_read_data(&cpu, 14); }
};

TEST_F(GtePreciseVertex, every_vertex_pushes_its_sub_pixel_position_and_depth) {
    // One RTPT of three vertices, and an offset with a half-pixel fraction.
    offset((160 << 16) + 0x8000, (120 << 16) + 0x4000);
    vertex(0, 10, 20);
    vertex(1, -30, 5);
    vertex(2, 7, -8);
    psx_hle_gte_execute(&cpu, RTPT | SF);
    ASSERT_EQ(g_shadow.pushes.size(), 3u);
    const int16_t vx[3] = {10, -30, 7}, vy[3] = {20, 5, -8};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Push& p = g_shadow.pushes[i];
        EXPECT_EQ(p.x, ((160 + vx[i]) << 16) + 0x8000);
        EXPECT_EQ(p.y, ((120 + vy[i]) << 16) + 0x4000);
        EXPECT_EQ(p.z, 1000);
        EXPECT_EQ(p.sxy, xy(160 + vx[i], 120 + vy[i]));
    }
    // Off by default: no precise projection asked, no record attached.
    EXPECT_TRUE(g_shadow.projects.empty());
    EXPECT_TRUE(g_shadow.records.empty());
}

TEST_F(GtePreciseVertex, far_out_positions_are_clamped_before_the_push) {
    struct Case {
        int32_t ofx, ofy;
        int32_t want_x, want_y;
    };
    const Case cases[] = {
        {0x7FFF0000, 0x7FFF0000, 0x0FFFFFFF, 0x0FFFFFFF},
        {static_cast<int32_t>(0x80000000u), static_cast<int32_t>(0x80000000u), -0x10000000, -0x10000000},
        {0x0FFF0000, -0x0FFF0000, 0x0FFFFFFF, -0x0FFF0000},
    };
    for (const Case& c : cases) {
        g_shadow.pushes.clear();
        offset(c.ofx, c.ofy);
        vertex(0, 0x100, 0);
        psx_hle_gte_execute(&cpu, RTPS | SF);
        ASSERT_EQ(g_shadow.pushes.size(), 1u);
        EXPECT_EQ(g_shadow.pushes[0].x, c.want_x) << std::hex << c.ofx;
        EXPECT_EQ(g_shadow.pushes[0].y, c.want_y) << std::hex << c.ofy;
        EXPECT_EQ(g_shadow.pushes[0].sxy, sxy2());
    }
}

TEST_F(GtePreciseVertex, precise_projection_replaces_the_position_only_when_accepted) {
    struct Case {
        bool preserve, active, ok, accept;
        bool asked, replaced;
    };
    const Case cases[] = {
        {true, true, true, true, true, true},     {true, true, true, false, true, false},
        {true, true, false, true, true, false},   {true, false, true, true, false, false},
        {false, true, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.preserve << c.active << c.ok << c.accept);
        g_shadow = FakeShadow{};
        g_shadow.preserve = c.preserve;
        g_shadow.active = c.active;
        g_shadow.project_ok = c.ok;
        g_shadow.accept = c.accept;
        g_shadow.precise_x = 0x01234567;
        g_shadow.precise_y = 0x00765432;
        vertex(0, 100, 50);
        psx_hle_gte_execute(&cpu, RTPS | SF);
        ASSERT_EQ(g_shadow.pushes.size(), 1u);
        EXPECT_EQ(g_shadow.projects.size(), c.asked ? 1u : 0u);
        EXPECT_EQ(g_shadow.pushes[0].x, c.replaced ? 0x01234567 : (260 << 16));
        EXPECT_EQ(g_shadow.pushes[0].y, c.replaced ? 0x00765432 : (170 << 16));
    }
}

TEST_F(GtePreciseVertex, precise_projection_sees_the_unshifted_sums_and_the_squash_factor) {
    g_shadow.preserve = g_shadow.active = true;
    gte_set_display_aspect(16, 9);  // squash 3/4
    vertex(0, 100, 50);
    psx_hle_gte_execute(&cpu, RTPS | SF);
    ASSERT_EQ(g_shadow.projects.size(), 1u);
    const ProjectCall& p = g_shadow.projects[0];
    EXPECT_EQ(p.sum[0], 100 * 4096);
    EXPECT_EQ(p.sum[1], 50 * 4096);
    EXPECT_EQ(p.sum[2], 1000 * 4096);
    EXPECT_EQ(p.shift, 12);
    EXPECT_EQ(p.ir1, 100);
    EXPECT_EQ(p.ir2, 50);
    EXPECT_EQ(p.sz3, 1000u);
    EXPECT_EQ(p.h, 1000u);
    EXPECT_EQ(p.ofx, 160 << 16);
    EXPECT_EQ(p.ofy, 120 << 16);
    EXPECT_EQ(p.num * 4, p.den * 3);
    // The integer path squashed too: 160 + 100 * 3/4.
    EXPECT_EQ(g_shadow.pushes[0].x, 235 << 16);
}

TEST_F(GtePreciseVertex, projection_record_follows_mac_h_and_offsets) {
    g_shadow.tracking = true;
    vertex(0, 100, 50);
    psx_hle_gte_execute(&cpu, RTPS | SF);
    ASSERT_EQ(g_shadow.records.size(), 1u);
    // w = 1000, h = 1000: {160*w + 100*h, 50*h + 120*w, w, h/2}.
    EXPECT_FLOAT_EQ(g_shadow.records[0][0], 260000.0f);
    EXPECT_FLOAT_EQ(g_shadow.records[0][1], 170000.0f);
    EXPECT_FLOAT_EQ(g_shadow.records[0][2], 1000.0f);
    EXPECT_FLOAT_EQ(g_shadow.records[0][3], 500.0f);

    g_shadow.records.clear();
    gte_set_display_aspect(16, 9);
    psx_hle_gte_execute(&cpu, RTPS | SF);
    ASSERT_EQ(g_shadow.records.size(), 1u);
    EXPECT_FLOAT_EQ(g_shadow.records[0][0], 160000.0f + 75000.0f);  // MAC1*h squashed by 3/4

    // Only with sf set and lm clear.
    g_shadow.records.clear();
    psx_hle_gte_execute(&cpu, RTPS | SF | LM);
    psx_hle_gte_execute(&cpu, RTPS);
    EXPECT_TRUE(g_shadow.records.empty());
    EXPECT_EQ(g_shadow.pushes.size(), 4u);
}

TEST_F(GtePreciseVertex, replay_window_hands_nothing_over) {
    g_shadow.tracking = g_shadow.preserve = g_shadow.active = true;
    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    vertex(0, 100, 50);
    psx_hle_gte_execute(&cpu, RTPS | SF);
    gte_replay_side_effects_end();
    EXPECT_EQ(sxy2(), xy(260, 170));
    EXPECT_TRUE(g_shadow.pushes.empty());
    EXPECT_TRUE(g_shadow.projects.empty());
    EXPECT_TRUE(g_shadow.records.empty());
}

TEST_F(GtePreciseVertex, pose_projection_pushes_without_asking_for_precision) {
    g_shadow.tracking = g_shadow.preserve = g_shadow.active = true;
    DAZOreRenderView pose{};
    pose.mode = 1;
    pose.kx = pose.ky = 1000;
    gte_render_pose_set(&pose);
    vertex(0, 100, 50);
    psx_hle_gte_execute(&cpu, RTPS | SF);
    DAZOreRenderView zero{};
    gte_render_pose_set(&zero);
    ASSERT_EQ(g_shadow.pushes.size(), 1u);
    EXPECT_EQ(g_shadow.pushes[0].sxy, sxy2());
    EXPECT_TRUE(g_shadow.projects.empty());
    EXPECT_TRUE(g_shadow.records.empty());
}

}  // namespace
