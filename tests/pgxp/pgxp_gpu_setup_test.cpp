// The GPU core's precise triangle setup: packets fed with their guest
// addresses find their vertex words' shadows, the caller's draw offset
// carries over to the 16.16 positions, depths give perspective weights, the
// textured-quad probe sends all-precise rectangles down the triangle path,
// and with both corrections off nothing is looked up. The software renderer
// then draws the precise positions at scale 2.
#include <gtest/gtest.h>

#include <vector>

#include "pgxp_test_util.h"
#include "runtime/core/gte_precision.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_sw_renderer.h"
#include "runtime/gpu/pgxp.h"
#include "support/gp0_stream.h"

using namespace pgxpt;

namespace {

constexpr uint32_t P = 0x80030000u;  // the packet's guest address

class PgxpGpuSetup : public PgxpTest {
protected:
    void SetUp() override {
        gr_set_backend(0);
        gpu_set_vblank_callback(nullptr);
        gpu_init();
        gp0::Stream().full_draw_area().send();
        gte_geometry_correction_set(1);
        PgxpTest::SetUp();
    }
    void TearDown() override {
        gpu_texture_correction_set(0);
        gte_geometry_correction_set(0);
        gr_set_scale(1);
        gpu_set_gp0_source(0xFFFFFFFFu);
        PgxpTest::TearDown();
    }
    // Feeds the words as the DMA walk does, naming the first word's address.
    static void send_at(uint32_t address, const std::vector<uint32_t>& words) {
        gpu_set_gp0_source(address);
        for (uint32_t w : words) gpu_write_gp0(w);
        gpu_set_gp0_source(0xFFFFFFFFu);
    }
    static const PGXPTriangleRecord& last_triangle() {
        void* ring = nullptr;
        uint32_t cap = 0;
        const uint64_t seq = pgxp_tri_ring(&ring, &cap);
        return static_cast<const PGXPTriangleRecord*>(ring)[(seq - 1) & (cap - 1)];
    }
};

TEST_F(PgxpGpuSetup, draw_offset_carries_over_to_the_precise_position) {
    gp0::Stream().draw_offset(100, 50).send();
    vertex_at(P + 4, xy(10, 20), fx(10.5), fx(20.0), 0);
    const uint64_t seq = pgxp_tri_ring(nullptr, nullptr);
    const uint64_t precise = stat(PGXP_STAT_TRI_MIXED);
    send_at(P, {0x20FFFFFFu, xy(10, 20), xy(60, 20), xy(10, 70)});
    ASSERT_EQ(pgxp_tri_ring(nullptr, nullptr), seq + 1);
    const PGXPTriangleRecord& r = last_triangle();
    EXPECT_EQ(r.px[0], static_cast<int32_t>(110.5 * 65536));
    EXPECT_EQ(r.py[0], 70 * 65536);
    EXPECT_EQ(r.found[0], 1);
    EXPECT_EQ(r.found[1], 0);
    EXPECT_EQ(r.px[1], 160 * 65536) << "integer vertices move with the offset too";
    EXPECT_EQ(r.source_address, P);
    EXPECT_EQ(r.opcode, 0x20);
    EXPECT_EQ(r.word_index[2], 3);
    EXPECT_EQ(stat(PGXP_STAT_TRI_MIXED), precise + 1);
}

TEST_F(PgxpGpuSetup, depths_become_weights_relative_to_the_nearest) {
    gpu_texture_correction_set(1);
    vertex_at(P + 4, xy(10, 10), fx(10.0), fx(10.0), 100);
    vertex_at(P + 12, xy(90, 10), fx(90.0), fx(10.0), 200);
    vertex_at(P + 20, xy(10, 90), fx(10.0), fx(90.0), 400);
    uint64_t armed0 = 0, armed1 = 0;
    gpu_texture_correction_stats(nullptr, &armed0, nullptr, nullptr, nullptr);
    const int hits = gpu_texture_correction_hits();
    send_at(P, {0x24808080u, xy(10, 10), 0, xy(90, 10), 0, xy(10, 90), 0});
    gpu_texture_correction_stats(nullptr, &armed1, nullptr, nullptr, nullptr);
    EXPECT_EQ(armed1, armed0 + 1);
    EXPECT_EQ(gpu_texture_correction_hits(), hits + 1);
    float q[3];
    sw_last_perspective_weights(q);
    EXPECT_FLOAT_EQ(q[0], 1.0f);
    EXPECT_FLOAT_EQ(q[1], 0.5f);
    EXPECT_FLOAT_EQ(q[2], 0.25f);

    // Through the port there is no source address: no weights.
    uint64_t no_source0 = 0, no_source1 = 0;
    gpu_texture_correction_stats(nullptr, nullptr, nullptr, &no_source0, nullptr);
    gp0::Stream().textured_triangle(0x808080, {10, 10}, {90, 10}, {10, 90}, {{0, 0}, {0, 0}, {0, 0}}, 0, 0).send();
    gpu_texture_correction_stats(nullptr, nullptr, nullptr, &no_source1, nullptr);
    EXPECT_EQ(no_source1, no_source0 + 1);
}

TEST_F(PgxpGpuSetup, corrections_off_look_nothing_up) {
    gte_geometry_correction_set(0);
    EXPECT_EQ(pgxp_enabled(), 0) << "nothing needs the shadow";
    const uint64_t lookups = stat(PGXP_STAT_LOOKUPS), seq = pgxp_tri_ring(nullptr, nullptr);
    send_at(P, {0x20FFFFFFu, xy(10, 20), xy(60, 20), xy(10, 70)});
    EXPECT_EQ(stat(PGXP_STAT_LOOKUPS), lookups);
    EXPECT_EQ(pgxp_tri_ring(nullptr, nullptr), seq);
    gpu_texture_correction_set(1);
    EXPECT_EQ(pgxp_enabled(), 1) << "texture correction alone switches it on";
}

TEST_F(PgxpGpuSetup, textured_quad_probe_sends_all_precise_rectangles_to_triangles) {
    // An axis-aligned rectangle with its texture rectangle.
    const std::vector<uint32_t> quad = {0x2C808080u, xy(10, 10), 0,          xy(50, 10), 40,
                                        xy(10, 50),  40u << 8,   xy(50, 50), 40u | (40u << 8)};
    const int word_of[4] = {1, 3, 5, 7};
    const int vx[4] = {10, 50, 10, 50}, vy[4] = {10, 10, 50, 50};
    for (int k = 0; k < 4; ++k) vertex_at(P + 4 * word_of[k], xy(vx[k], vy[k]), fx(vx[k] + 0.25), fx(vy[k]), 9);
    const uint64_t bypass = stat(PGXP_STAT_RECT_BYPASS), seq = pgxp_tri_ring(nullptr, nullptr);
    send_at(P, quad);
    EXPECT_EQ(stat(PGXP_STAT_RECT_BYPASS), bypass + 1);
    EXPECT_EQ(pgxp_tri_ring(nullptr, nullptr), seq + 2) << "drawn as two triangles";
    // Two precise vertices: counted as partial, drawn as a rectangle.
    pgxp_invalidate_all();
    for (int k = 0; k < 2; ++k) vertex_at(P + 4 * word_of[k], xy(vx[k], vy[k]), fx(vx[k] + 0.25), fx(vy[k]), 9);
    const uint64_t partial = stat(PGXP_STAT_RECT_PARTIAL), seq2 = pgxp_tri_ring(nullptr, nullptr);
    send_at(P, quad);
    EXPECT_EQ(stat(PGXP_STAT_RECT_PARTIAL), partial + 1);
    EXPECT_EQ(pgxp_tri_ring(nullptr, nullptr), seq2);
}

TEST_F(PgxpGpuSetup, wrapped_coordinate_follows_its_flag_bits) {
    // The GPU reads 11 bits: 0x0805 is x = 5; the shadow followed the word
    // to 2053.25, which the lookup brings back to 5.25.
    const uint32_t w = (20u << 16) | 0x0805u;
    vertex_at(P + 4, w, fx(2053.25), fx(20.0), 0);
    int px = 0, py = 0;
    uint16_t pz = 0;
    EXPECT_EQ(pgxp_get_precise_vertex(P + 4, w, 5, 20, &px, &py, &pz), 2);
    EXPECT_EQ(px, fx(5.25));
    EXPECT_EQ(py, fx(20.0));
    // No address and no fallback: the integer position, counted as a miss.
    const uint64_t native = stat(PGXP_STAT_NATIVE);
    EXPECT_EQ(pgxp_get_precise_vertex(0xFFFFFFFFu, w, 5, 20, &px, &py, &pz), 0);
    EXPECT_EQ(px, 5 * 65536);
    EXPECT_EQ(stat(PGXP_STAT_NATIVE), native + 1);
    // The right x half with another y half: the position table may answer.
    vertex_at(P + 8, xy(30, 40), fx(30.5), fx(40.5), 0);
    const uint64_t mismatch = stat(PGXP_STAT_VALUE_MISMATCH);
    EXPECT_EQ(pgxp_get_precise_vertex(P + 8, xy(30, 41), 30, 41, &px, &py, &pz), 0);
    EXPECT_EQ(stat(PGXP_STAT_VALUE_MISMATCH), mismatch + 1);
    // The word lookup writes the position but needs a depth.
    EXPECT_EQ(pgxp_load_precise_word(P + 8, xy(30, 40), &px, &py, &pz), 0);
    EXPECT_EQ(px, fx(30.5));
}

TEST_F(PgxpGpuSetup, scale_two_draws_the_precise_edge) {
    // A flat triangle whose left vertices sit at x = 10.5: at scale 2 its left
    // edge starts at column 21 instead of 20; VRAM keeps the integer one.
    gr_set_scale(2);
    auto left_edge = [](int row2) {
        std::vector<uint32_t> out(256 * 256);
        EXPECT_EQ(gr_render_display_hires(out.data(), 256 * 4, 0, 0, 128, 128), 256 * 256);
        for (int x = 0; x < 256; ++x)
            if ((out[size_t(row2) * 256 + x] & 0xFFFFFF) != 0) return x;
        return -1;
    };
    gp0::Stream().fill(0, 0, 0, 256, 256).send();
    send_at(P, {0x20FFFFFFu, xy(10, 10), xy(60, 10), xy(10, 60)});
    const int plain = left_edge(40);
    gp0::Stream().fill(0, 0, 0, 256, 256).send();
    vertex_at(P + 4, xy(10, 10), fx(10.5), fx(10.0), 0);
    vertex_at(P + 12, xy(10, 60), fx(10.5), fx(60.0), 0);
    send_at(P, {0x20FFFFFFu, xy(10, 10), xy(60, 10), xy(10, 60)});
    const int precise = left_edge(40);
    const PGXPTriangleRecord& r = last_triangle();
    EXPECT_EQ(r.found[0] + r.found[2], 2) << r.px[0] << " " << r.px[2];
    EXPECT_EQ(plain, 20);
    EXPECT_EQ(precise, 21);
    EXPECT_NE(gpu_get_vram()[20 * 1024 + 10], 0) << "VRAM drew the integer triangle";
}

}  // namespace
