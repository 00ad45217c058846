// The GTE's hand-over of projected vertices to the precision shadow: the
// clamped 16.16 position pushed into the SXY shadows for every vertex, the
// shadow's own precise projection taken when preserve-projection is on, the
// projection record, and silence inside a replay window. Runs against the
// real shadow and reads it back through its test getters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "runtime/core/gte.h"
#include "runtime/core/gte_precision.h"
#include "psx_runtime.h"
#include "runtime/gpu/pgxp.h"

namespace {

// Command words combine a function number in the low bits with flags: SF scales the sums down by
// 4096, and LM clamps the IR results at zero from below.
constexpr uint32_t RTPS = 0x01, RTPT = 0x30, SF = 1u << 19, LM = 1u << 10;
constexpr uint32_t TRZ = 7, OFX = 24, OFY = 25, H = 26;

// The mask keeps the sign bits of a negative x out of the y half: xy(-30, 5) gives 0x0005FFE2.
uint32_t xy(int32_t x, int32_t y) {
    return (static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) & 0xFFFF);
}

// One shadow entry: x and y are 16.16 screen positions, word is the packed integer SXY pair they
// belong to, and z is the depth.
struct Sxy {
    uint32_t word = 0;
    int32_t x = 0, y = 0;
    uint16_t z = 0;
    int valid = 0;
};
// Indices 0 to 2 follow SXY0 to SXY2, and 3 stands for SXYP.
Sxy shadow(unsigned i) {
    Sxy s;
    pgxp_test_get_gte_sxy(i, &s.word, &s.x, &s.y, &s.z, &s.valid);
    return s;
}
uint64_t stat(int k) {
    PGXPStats st;
    pgxp_get_stats(&st);
    return st.counter[k];
}

class GtePreciseVertex : public ::testing::Test {
protected:
    CPUState cpu{};
    // Builds a view in which a vertex at (x, y) lands at (160 + x, 120 + y). The shadow's switches
    // are global, so they are set here whatever an earlier test left behind.
    void SetUp() override {
        pgxp_set_enabled(1);
        // A fatal failure in SetUp makes gtest skip the test body, so nothing runs against a
        // shadow that is off.
        ASSERT_EQ(pgxp_active(), 1);
        pgxp_set_preserve_projection(0);
        pgxp_set_projection_tracking(0);
        pgxp_invalidate_all();
        // 0x1000 is 1.0 in 4.12 fixed point. Registers 0, 2 and 4 carry the diagonal; the other
        // rotation terms stay zero from cpu{}.
        gte_write_ctrl(&cpu, 0, xy(0x1000, 0));  // identity rotation
        gte_write_ctrl(&cpu, 2, xy(0x1000, 0));
        gte_write_ctrl(&cpu, 4, 0x1000);
        // H == SZ3 makes the projection factor exactly 1.0 (0x10000).
        depth(1000, 1000);
        offset(160 << 16, 120 << 16);
    }
    // The aspect is process-wide too, so a 16:9 test would squash later ones without this reset.
    void TearDown() override {
        gte_set_display_aspect(4, 3);
        pgxp_set_preserve_projection(0);
        pgxp_set_projection_tracking(0);
        pgxp_set_enabled(0);
    }
    // vertex() writes z = 0, so trz alone becomes SZ3 and h / trz is the projection factor.
    void depth(int32_t trz, int32_t h) {
        gte_write_ctrl(&cpu, TRZ, static_cast<uint32_t>(trz));
        gte_write_ctrl(&cpu, H, static_cast<uint32_t>(h));
    }
    void offset(int32_t ofx, int32_t ofy) {
        gte_write_ctrl(&cpu, OFX, static_cast<uint32_t>(ofx));
        gte_write_ctrl(&cpu, OFY, static_cast<uint32_t>(ofy));
    }
    void vertex(int i, int16_t x, int16_t y) {
        gte_write_data(&cpu, 2 * i, xy(x, y));
        gte_write_data(&cpu, 2 * i + 1, 0);
    }
    // Data register 14 is SXY2, the newest entry of the screen FIFO, where RTPS leaves its result.
    uint32_t sxy2() { return gte_read_data(&cpu, 14); }
};

TEST_F(GtePreciseVertex, every_vertex_pushes_its_sub_pixel_position_and_depth) {
    // One RTPT of three vertices, and an offset with a half-pixel fraction.
    offset((160 << 16) + 0x8000, (120 << 16) + 0x4000);
    vertex(0, 10, 20);
    vertex(1, -30, 5);
    vertex(2, 7, -8);
    const uint64_t before = stat(PGXP_STAT_PRODUCED);
    psx_hle_gte_execute(&cpu, RTPT | SF);
    EXPECT_EQ(stat(PGXP_STAT_PRODUCED), before + 3);
    const int16_t vx[3] = {10, -30, 7}, vy[3] = {20, 5, -8};
    for (unsigned i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Sxy p = shadow(i);
        EXPECT_EQ(p.valid, 1);
        // Vertex 0 sits at x = 160.5 + 10 = 170.5, so the shadow holds (170 << 16) + 0x8000 while
        // the packed word keeps only 170.
        EXPECT_EQ(p.x, ((160 + vx[i]) << 16) + 0x8000);
        EXPECT_EQ(p.y, ((120 + vy[i]) << 16) + 0x4000);
        EXPECT_EQ(p.z, 1000);
        EXPECT_EQ(p.word, xy(160 + vx[i], 120 + vy[i]));
        EXPECT_EQ(p.word, gte_read_data(&cpu, 12 + i));
    }
    // SXYP reads back SXY2.
    EXPECT_EQ(shadow(3).x, shadow(2).x);
    // Off by default: no precise projection asked, no record attached.
    EXPECT_EQ(stat(PGXP_STAT_PPP_PRODUCED) + stat(PGXP_STAT_PPP_WINDOW_FALLBACK), 0u);
    uint8_t rec[16];
    EXPECT_EQ(pgxp_get_gte_projection(2, sxy2(), rec), 0);
}

TEST_F(GtePreciseVertex, far_out_positions_are_clamped_before_the_push) {
    struct Case {
        int32_t ofx, ofy;
        int32_t want_x, want_y;
    };
    // The push keeps positions in [-0x10000000, 0x0FFFFFFF], that is -4096 up to just under 4096
    // pixels. The vertex adds 0x01000000 to x: 0x0FFF0000 becomes 0x10FF0000 and is clamped, while
    // y = -0x0FFF0000 is in range and passes unchanged.
    const Case cases[] = {
        {0x7FFF0000, 0x7FFF0000, 0x0FFFFFFF, 0x0FFFFFFF},
        {static_cast<int32_t>(0x80000000u), static_cast<int32_t>(0x80000000u), -0x10000000, -0x10000000},
        {0x0FFF0000, -0x0FFF0000, 0x0FFFFFFF, -0x0FFF0000},
    };
    for (const Case& c : cases) {
        offset(c.ofx, c.ofy);
        vertex(0, 0x100, 0);
        psx_hle_gte_execute(&cpu, RTPS | SF);
        const Sxy p = shadow(2);
        EXPECT_EQ(p.x, c.want_x) << std::hex << c.ofx;
        EXPECT_EQ(p.y, c.want_y) << std::hex << c.ofy;
        EXPECT_EQ(p.word, sxy2());
    }
}

TEST_F(GtePreciseVertex, precise_projection_replaces_the_divider_estimate_when_preserving) {
    // H / SZ3 = 1/3 is inexact in the GTE's divider, so the shadow's own
    // double-precision projection lands elsewhere inside the same pixel.
    depth(3000, 1000);
    vertex(0, 100, 50);
    psx_hle_gte_execute(&cpu, RTPS | SF);
    const Sxy plain = shadow(2);
    // Scales a 4096ths sum to 16.16 pixels: q is 5.333, so x is 100 * 4096 * q + (160 << 16) =
    // 12670293.3, floored to 12670293, about pixel 193.33.
    const double q = 1000.0 * 65536.0 / (3000.0 * 4096.0);
    const int32_t want_x = static_cast<int32_t>(std::floor(100.0 * 4096.0 * q + (160 << 16)));
    const int32_t want_y = static_cast<int32_t>(std::floor(50.0 * 4096.0 * q + (120 << 16)));
    // If the divider gave the same position, the checks below could not tell the two paths apart.
    ASSERT_NE(plain.x, want_x);

    pgxp_set_preserve_projection(1);
    const uint64_t accepted = stat(PGXP_STAT_PPP_PRODUCED);
    // The registers are unchanged since the first run, so the preserve switch is the sole cause of
    // a different position.
    psx_hle_gte_execute(&cpu, RTPS | SF);
    const Sxy precise = shadow(2);
    EXPECT_EQ(stat(PGXP_STAT_PPP_PRODUCED), accepted + 1);
    EXPECT_EQ(precise.x, want_x);
    EXPECT_EQ(precise.y, want_y);
    EXPECT_EQ(precise.word, sxy2());
    // The extra precision may move only the fraction; the integer part must still be the SX the
    // register shows.
    EXPECT_EQ(precise.x >> 16, static_cast<int16_t>(sxy2() & 0xFFFF));

    // Without sf the sums are not in 4096ths: no precise projection.
    psx_hle_gte_execute(&cpu, RTPS);
    EXPECT_EQ(stat(PGXP_STAT_PPP_PRODUCED), accepted + 1);
}

TEST_F(GtePreciseVertex, precise_projection_follows_the_squash_factor) {
    pgxp_set_preserve_projection(1);
    // The squash is the ratio of the aspects, (4/3) / (16/9) = 3/4.
    gte_set_display_aspect(16, 9);  // squash 3/4
    vertex(0, 100, 50);
    psx_hle_gte_execute(&cpu, RTPS | SF);
    // 160 + 100 * 3/4 on both paths.
    EXPECT_EQ(shadow(2).x, 235 << 16);
    EXPECT_EQ(sxy2() & 0xFFFF, 235u);
}

TEST_F(GtePreciseVertex, projection_record_follows_mac_h_and_offsets) {
    pgxp_set_projection_tracking(1);
    vertex(0, 100, 50);
    psx_hle_gte_execute(&cpu, RTPS | SF);
    float r[4];
    ASSERT_EQ(pgxp_get_gte_projection(2, sxy2(), r), 1);
    // w = 1000, h = 1000: {160*w + 100*h, 50*h + 120*w, w, h/2}.
    EXPECT_FLOAT_EQ(r[0], 260000.0f);
    EXPECT_FLOAT_EQ(r[1], 170000.0f);
    EXPECT_FLOAT_EQ(r[2], 1000.0f);
    EXPECT_FLOAT_EQ(r[3], 500.0f);
    EXPECT_EQ(pgxp_get_gte_projection(3, sxy2(), r), 1);  // SXYP too
    // The word acts as a key, so a value that differs from the stored SXY gets no record.
    EXPECT_EQ(pgxp_get_gte_projection(2, sxy2() + 1, r), 0);

    gte_set_display_aspect(16, 9);
    psx_hle_gte_execute(&cpu, RTPS | SF);
    ASSERT_EQ(pgxp_get_gte_projection(2, sxy2(), r), 1);
    // The squash applies to the vertex's share alone; the 160 * w offset term keeps its full size.
    EXPECT_FLOAT_EQ(r[0], 160000.0f + 75000.0f);  // MAC1*h squashed by 3/4

    // Only with sf set and lm clear.
    psx_hle_gte_execute(&cpu, RTPS | SF | LM);
    EXPECT_EQ(pgxp_get_gte_projection(2, sxy2(), r), 0);
    psx_hle_gte_execute(&cpu, RTPS);
    EXPECT_EQ(pgxp_get_gte_projection(2, sxy2(), r), 0);
    // Losing the record does not cost the vertex its position: the push itself still happened.
    EXPECT_EQ(shadow(2).valid, 1);
}

TEST_F(GtePreciseVertex, replay_window_hands_nothing_over) {
    pgxp_set_projection_tracking(1);
    pgxp_set_preserve_projection(1);
    // Seeds values this projection cannot produce, so any write from inside the window would show.
    pgxp_test_seed_gte_sxy(2, 0x12345678, 1, 2, 3, 1);
    const uint64_t before = stat(PGXP_STAT_PRODUCED);
    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    EXPECT_EQ(pgxp_active(), 0);
    vertex(0, 100, 50);
    psx_hle_gte_execute(&cpu, RTPS | SF);
    gte_replay_side_effects_end();
    EXPECT_EQ(pgxp_active(), 1);
    // The GTE registers are still computed in the window; only the hand-over to the shadow is held
    // back.
    EXPECT_EQ(sxy2(), xy(260, 170));
    EXPECT_EQ(stat(PGXP_STAT_PRODUCED), before);
    const Sxy s = shadow(2);
    EXPECT_EQ(s.word, 0x12345678u);
    EXPECT_EQ(s.x, 1);
}

TEST_F(GtePreciseVertex, pose_projection_pushes_without_asking_for_precision) {
    pgxp_set_projection_tracking(1);
    pgxp_set_preserve_projection(1);
    DAZOreRenderView pose{};
    pose.mode = 1;
    pose.kx = pose.ky = 1000;
    gte_render_pose_set(&pose);
    vertex(0, 100, 50);
    const uint64_t asked = stat(PGXP_STAT_PPP_PRODUCED) + stat(PGXP_STAT_PPP_WINDOW_FALLBACK);
    psx_hle_gte_execute(&cpu, RTPS | SF);
    DAZOreRenderView zero{};
    // The pose is global and TearDown does not touch it, so it is cleared here to keep it from
    // later tests.
    gte_render_pose_set(&zero);
    const Sxy s = shadow(2);
    EXPECT_EQ(s.word, sxy2());
    EXPECT_EQ(s.valid, 1);
    // Neither counter moved, so precision was not even requested, as opposed to requested and
    // refused.
    EXPECT_EQ(stat(PGXP_STAT_PPP_PRODUCED) + stat(PGXP_STAT_PPP_WINDOW_FALLBACK), asked);
    float r[4];
    // Tracking is on, yet a vertex projected through the pose carries no record.
    EXPECT_EQ(pgxp_get_gte_projection(2, sxy2(), r), 0);
}

}  // namespace
