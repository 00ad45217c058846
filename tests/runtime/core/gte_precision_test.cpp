// GTE precision extras: geometry-correction lookups after real projections,
// staleness through the timeline and its windows, checkpoint rollback of the
// table, and the frame-generation source map.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/core/gte.h"
#include "runtime/core/gte_precision.h"

// The frame counter the source map ages its entries by; tests set it directly to move through
// time.
extern "C" uint64_t s_frame_count;

namespace {

constexpr uint32_t RTPS = 0x01, RTPT = 0x30, SF = 1u << 19;
constexpr uint32_t TRX = 5, TRY = 6, TRZ = 7, OFX = 24, OFY = 25, H = 26;

// Both halves wrap to 16 bits, so negative positions work as lookup keys: xy(-40, 150) is
// 0x0096FFD8.
uint32_t xy(int32_t x, int32_t y) {
    return (static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) & 0xFFFF);
}

struct Stats {
    uint32_t lookups, hits, stale, ambiguous;
};
// Tests compare these as absolute totals, so they depend on the counts being zero once SetUp is
// done.
Stats stats() {
    Stats s{};
    gte_geometry_correction_stats(&s.lookups, &s.hits, &s.stale, &s.ambiguous);
    return s;
}

class GtePrecision : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        gte_geometry_correction_set(1);
        ASSERT_EQ(gte_geometry_correction_enabled(), 1);
        gte_write_ctrl(&cpu, 0, xy(0x1000, 0));  // identity rotation
        gte_write_ctrl(&cpu, 2, xy(0x1000, 0));
        gte_write_ctrl(&cpu, 4, 0x1000);
        // With vertex z = 0 and H equal to TRZ the projection factor is 1, so expected positions
        // are plain sums.
        gte_write_ctrl(&cpu, TRZ, 1000);
        gte_write_ctrl(&cpu, H, 1000);
        offset(160 << 16, 120 << 16);
        s_frame_count = 100;
    }
    // Switching off also separates the tests: a cell recorded before an off period reads as stale
    // after the next switch-on.
    void TearDown() override {
        gte_fg_source_set(0);
        gte_geometry_correction_set(0);
    }
    void offset(int32_t ofx, int32_t ofy) {
        gte_write_ctrl(&cpu, OFX, static_cast<uint32_t>(ofx));
        gte_write_ctrl(&cpu, OFY, static_cast<uint32_t>(ofy));
    }
    void vertex(int i, int16_t x, int16_t y, int16_t z = 0) {
        gte_write_data(&cpu, 2 * i, xy(x, y));
        // Going through uint16_t keeps a negative z from filling the upper half of the register.
        gte_write_data(&cpu, 2 * i + 1, static_cast<uint32_t>(static_cast<uint16_t>(z)));
    }
    // Projects one vertex; under the default view it lands in cell (160 + x, 120 + y).
    void rtps(int16_t x, int16_t y) {
        vertex(0, x, y);
        psx_hle_gte_execute(&cpu, RTPS | SF);
    }
};

TEST_F(GtePrecision, projection_is_found_at_its_integer_position) {
    // At depth == H each unit is one pixel: the 16.16 position is exact.
    struct Case {
        int16_t vx, vy;
        int32_t ofx_frac;
    } cases[] = {{100, 50, 0}, {-200, 30, 0x8000}, {0, -100, 0x1234}};
    // The second case gives x = 160.5 - 200 = -39.5. Its cell is -40, rounded down, and the stored
    // value is (-40 << 16) + 0x8000.
    for (const Case& c : cases) {
        offset((160 << 16) + c.ofx_frac, 120 << 16);
        rtps(c.vx, c.vy);
        int32_t x = 0, y = 0;
        ASSERT_EQ(gte_geometry_correction_lookup(xy(160 + c.vx, 120 + c.vy), &x, &y), 1) << c.vx;
        EXPECT_EQ(x, ((160 + c.vx) << 16) + c.ofx_frac) << c.vx;
        EXPECT_EQ(y, (120 + c.vy) << 16) << c.vx;
    }
    EXPECT_EQ(stats().hits, 3u);
    EXPECT_EQ(gte_geometry_correction_hits(), 3u);
}

TEST_F(GtePrecision, two_subpixel_positions_make_the_cell_ambiguous_until_a_bump) {
    rtps(100, 50);
    // The same vertex now lands at x = 260.25 instead of 260.0. Both belong to cell (260, 170),
    // and the table cannot tell which one a caller means, so it answers neither.
    offset((160 << 16) + 0x4000, 120 << 16);
    rtps(100, 50);  // same SX/SY, another sub-pixel X
    int32_t x = 0, y = 0;
    EXPECT_EQ(gte_geometry_correction_lookup(xy(260, 170), &x, &y), 0);
    // Asking again shows that a refused lookup does not clear the ambiguity.
    EXPECT_EQ(gte_geometry_correction_lookup(xy(260, 170), &x, &y), 0);
    EXPECT_EQ(stats().ambiguous, 2u);
    gte_precision_timeline_invalidate();
    // In the new generation this vertex is the first in its cell, so the old conflict no longer
    // counts.
    rtps(100, 50);
    EXPECT_EQ(gte_geometry_correction_lookup(xy(260, 170), &x, &y), 1);
    EXPECT_EQ(x, (260 << 16) + 0x4000);
}

TEST_F(GtePrecision, invalidation_makes_cells_stale_without_clearing_them) {
    rtps(10, 10);
    gte_precision_timeline_invalidate();
    // The 7s are markers: a miss must leave the caller's values alone.
    int32_t x = 7, y = 7;
    EXPECT_EQ(gte_geometry_correction_lookup(xy(170, 130), &x, &y), 0);
    EXPECT_EQ(x, 7);
    const Stats s = stats();
    EXPECT_EQ(s.lookups, 1u);
    // A stale count, not a plain miss, shows that the old cell is still there and was rejected by
    // its generation.
    EXPECT_EQ(s.stale, 1u);
}

TEST_F(GtePrecision, probe_answers_like_lookup_and_counts_nothing) {
    rtps(20, 20);
    int32_t x = 0, y = 0;
    EXPECT_EQ(gte_geometry_correction_lookup_probe(xy(180, 140), &x, &y), 1);
    EXPECT_EQ(x, 180 << 16);
    EXPECT_EQ(gte_geometry_correction_lookup_probe(xy(181, 140), &x, &y), 0);
    const Stats s = stats();
    // The counters are unsigned, so a zero sum covers all four at once.
    EXPECT_EQ(s.lookups + s.hits + s.stale + s.ambiguous, 0u);
}

TEST_F(GtePrecision, positions_outside_the_table_are_neither_recorded_nor_found) {
    // x would be 160 - 2000 = -1840. The clamped SX no longer describes the real position, so
    // storing it under cell -1024 would hand out a wrong correction.
    rtps(-2000, 0);  // SX clamps to -1024
    EXPECT_EQ(gte_geometry_correction_lookup_probe(xy(-1024, 120), nullptr, nullptr), 0);
    EXPECT_EQ(gte_geometry_correction_lookup(xy(1024, 0), nullptr, nullptr), 0);
    EXPECT_EQ(stats().lookups, 0u);  // outside [-1024, 1023]: not even a lookup
}

TEST_F(GtePrecision, invalidation_inside_a_speculative_window_bumps_at_the_outermost_end) {
    rtps(30, 30);
    gte_precision_speculative_begin();
    gte_precision_speculative_begin();
    EXPECT_EQ(gte_geometry_correction_lookup(xy(190, 150), nullptr, nullptr), 0);  // window: no reads
    // Inside a window the bump is only remembered. The inner end leaves it pending and the outer
    // end carries it out, which makes the cell from before the window stale.
    gte_precision_timeline_invalidate();
    gte_precision_speculative_end();
    gte_precision_speculative_end();
    EXPECT_EQ(gte_geometry_correction_lookup(xy(190, 150), nullptr, nullptr), 0);
    // Two lookups missed but one is stale: the one made inside the window is not counted as such.
    EXPECT_EQ(stats().stale, 1u);

    // The bump made the old cell stale, so it is recorded again before the window without an
    // invalidation is tried.
    rtps(30, 30);
    gte_precision_speculative_begin();
    gte_precision_speculative_end();
    EXPECT_EQ(gte_geometry_correction_lookup(xy(190, 150), nullptr, nullptr), 1);  // nothing pending
}

TEST_F(GtePrecision, replay_window_leaves_no_cell) {
    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    rtps(40, 40);
    gte_replay_side_effects_end();
    // The projection ran in the window, but cell (200, 160) must not have been filled by it.
    EXPECT_EQ(gte_geometry_correction_lookup(xy(200, 160), nullptr, nullptr), 0);
}

TEST_F(GtePrecision, rollback_of_20000_cells_restores_table_and_generation) {
    rtps(50, 50);  // a cell from before the pass
    gte_precision_checkpoint_begin();
    offset((160 << 16) + 0x100, 120 << 16);
    rtps(50, 50);  // makes it ambiguous inside the pass
    for (int32_t i = 0; i < 20000; i++) {
        // Walks ten rows of 2000 columns, x from -1000 to 999 and y from -1000 to -991. The cells
        // are all distinct, inside the table and away from (210, 170).
        const int32_t sx = -1000 + i % 2000, sy = -1000 + i / 2000;
        // Notes the vertex directly, without a projection, so that each cell can be chosen
        // exactly.
        Karvo::GTE::geom_note_vertex(int64_t{sx} << 16, int64_t{sy} << 16, xy(sx, sy));
    }
    // Proves the pass really wrote cells; otherwise the misses after the rollback would mean
    // nothing.
    EXPECT_EQ(gte_geometry_correction_lookup_probe(xy(-1000, -1000), nullptr, nullptr), 1);
    gte_precision_checkpoint_rollback();
    int32_t x = 0, y = 0;
    EXPECT_EQ(gte_geometry_correction_lookup_probe(xy(210, 170), &x, &y), 1);  // same generation, old fields
    EXPECT_EQ(x, 210 << 16);
    // A step of 997 samples 21 cells and touches each of the ten rows at least twice.
    for (int32_t i = 0; i < 20000; i += 997) {
        const int32_t sx = -1000 + i % 2000, sy = -1000 + i / 2000;
        EXPECT_EQ(gte_geometry_correction_lookup_probe(xy(sx, sy), nullptr, nullptr), 0) << i;
    }
}

TEST_F(GtePrecision, rollback_undoes_a_generation_bump_of_the_pass) {
    rtps(60, 60);
    gte_precision_checkpoint_begin();
    gte_precision_timeline_invalidate();
    // The bump takes effect at once inside the checkpoint; only the rollback makes the cell
    // current again.
    EXPECT_EQ(gte_geometry_correction_lookup_probe(xy(220, 180), nullptr, nullptr), 0);
    gte_precision_checkpoint_rollback();
    EXPECT_EQ(gte_geometry_correction_lookup_probe(xy(220, 180), nullptr, nullptr), 1);
}

TEST_F(GtePrecision, nested_checkpoints_roll_back_at_the_outermost_level) {
    rtps(70, 70);
    gte_precision_checkpoint_begin();
    gte_precision_checkpoint_begin();
    // A shift of 16/65536 pixel is enough to make cell (230, 190) ambiguous.
    offset((160 << 16) + 0x10, 120 << 16);
    rtps(70, 70);
    gte_precision_checkpoint_rollback();  // inner: nothing yet
    // The cell is still ambiguous here, because the inner rollback closes its level without
    // restoring anything.
    EXPECT_EQ(gte_geometry_correction_lookup_probe(xy(230, 190), nullptr, nullptr), 0);
    gte_precision_checkpoint_rollback();
    EXPECT_EQ(gte_geometry_correction_lookup_probe(xy(230, 190), nullptr, nullptr), 1);
    gte_precision_checkpoint_rollback();  // none open: only the shadow is told
    EXPECT_EQ(gte_geometry_correction_lookup_probe(xy(230, 190), nullptr, nullptr), 1);
}

TEST_F(GtePrecision, rollback_restores_the_speculative_windows) {
    rtps(80, 80);
    gte_precision_checkpoint_begin();
    gte_precision_speculative_begin();  // left open by the pass
    gte_precision_checkpoint_rollback();
    // An open window blocks reads, so a hit shows that the rollback closed the one the pass left
    // behind.
    EXPECT_EQ(gte_geometry_correction_lookup_probe(xy(240, 200), nullptr, nullptr), 1);
}

TEST_F(GtePrecision, switching_off_keeps_answers_off_and_on_again_starts_stale) {
    rtps(90, 90);
    gte_geometry_correction_set(0);
    EXPECT_EQ(gte_geometry_correction_enabled(), 0);
    EXPECT_EQ(gte_geometry_correction_lookup(xy(250, 210), nullptr, nullptr), 0);
    gte_geometry_correction_set(1);
    EXPECT_EQ(gte_geometry_correction_lookup(xy(250, 210), nullptr, nullptr), 0);
    // The cell survives the off period but does not count as current, so old positions cannot
    // return as hits.
    EXPECT_EQ(stats().stale, 1u);
}

// ---- frame-generation sources ----

uint32_t fnv_key(uint32_t site, int16_t vx, int16_t vy, int16_t vz) {
    uint8_t bytes[16];
    // Each field fills a 32-bit word, and coordinates are zero-extended: -1 becomes 0x0000FFFF,
    // not 0xFFFFFFFF.
    uint32_t w[4] = {site, static_cast<uint16_t>(vx), static_cast<uint16_t>(vy), static_cast<uint16_t>(vz)};
    std::memcpy(bytes, w, 16);  // little-endian host
    // This is 32-bit FNV-1a over the 16 bytes, computed here independently so the map's keys are
    // checked against a second calculation.
    uint32_t h = 0x811C9DC5u;
    for (uint8_t b : bytes) h = (h ^ b) * 0x01000193u;
    // A hash of zero is replaced by 1, so a key is never zero.
    return h ? h : 1;
}

TEST_F(GtePrecision, source_map_hands_out_the_projected_vertex) {
    gte_fg_source_set(1);
    gte_fg_source_set(1);  // a second switch-on keeps the map
    ASSERT_EQ(gte_fg_source_enabled(), 1);
    // The call site comes from the return address register, and 0x80012344 is expected back as
    // 0x00012344.
    cpu.gpr[31] = 0x80012344u;
    rtps(100, 50);
    // Switching on once more, now with a vertex recorded, must not empty the map.
    gte_fg_source_set(1);
    GteFgSourceRecord out[2];
    ASSERT_EQ(gte_fg_source_lookup(xy(260, 170), out), 1);
    EXPECT_EQ(out[0].key, fnv_key(0x00012344u, 100, 50, 0));
    EXPECT_EQ(out[0].site, 0x00012344u);
    EXPECT_EQ(out[0].x, 100);
    EXPECT_EQ(out[0].y, 50);
    // The record's z is the depth after translation, 0 + 1000, while the key above was built from
    // the vertex's own z of 0.
    EXPECT_EQ(out[0].z, 1000);
    EXPECT_EQ(out[0].h, 1000u);
}

TEST_F(GtePrecision, source_map_answers_for_five_frames) {
    gte_fg_source_set(1);
    rtps(10, 10);
    GteFgSourceRecord out[2];
    struct Case {
        uint64_t frame;
        int found;
    } cases[] = {{100, 1}, {102, 1}, {104, 1}, {105, 0}, {99, 0}};
    for (const Case& c : cases) {
        s_frame_count = c.frame;
        EXPECT_EQ(gte_fg_source_lookup(xy(170, 130), out), c.found) << c.frame;
    }
}

TEST_F(GtePrecision, sources_at_one_position_two_kept_a_third_conflicts) {
    gte_fg_source_set(1);
    GteFgSourceRecord out[2];
    // RTPT: three vertices that land on one pixel from different depths.
    gte_write_ctrl(&cpu, TRZ, 0);
    vertex(0, 100, 50, 1000);
    vertex(1, 200, 100, 2000);
    vertex(2, 100, 50, 1001);  // within 2 of the first: the same source
    psx_hle_gte_execute(&cpu, RTPT | SF);
    ASSERT_EQ(gte_fg_source_lookup(xy(260, 170), out), 2);
    EXPECT_EQ(out[0].z, 1000 + (fnv_key(0, 100, 50, 1001) < fnv_key(0, 100, 50, 1000) ? 1 : 0));
    EXPECT_EQ(out[1].z, 2000);
    // 400 * 1000 / 4000 is 100 again, so a further source at a new depth reaches the same cell.
    vertex(0, 400, 200, 4000);
    psx_hle_gte_execute(&cpu, RTPS | SF);
    EXPECT_EQ(gte_fg_source_lookup(xy(260, 170), out), 0);  // conflict for the rest of the frame
    s_frame_count++;
    // V0 still holds the vertex at depth 4000, so the same command now records it as the cell's
    // only source.
    psx_hle_gte_execute(&cpu, RTPS | SF);
    ASSERT_EQ(gte_fg_source_lookup(xy(260, 170), out), 1);  // a new frame starts the cell afresh
    EXPECT_EQ(out[0].z, 4000);
}

TEST_F(GtePrecision, source_map_off_answers_nothing_and_records_nothing) {
    rtps(10, 10);
    GteFgSourceRecord out[2];
    EXPECT_EQ(gte_fg_source_enabled(), 0);
    EXPECT_EQ(gte_fg_source_lookup(xy(170, 130), out), 0);
    // A projection made while the map was off must not turn up once it is switched on.
    gte_fg_source_set(1);
    EXPECT_EQ(gte_fg_source_lookup(xy(170, 130), out), 0);
}

TEST(GteDiagnostics, dumps_write_an_empty_string_and_no_entries) {
    // The filler makes sure that a terminator seen later was written by the dump itself.
    char text[8] = "xxxxxxx";
    using Dump = uint32_t (*)(char*, uint32_t, uint32_t);
    const Dump dumps[] = {gte_rtp_ring_dump_json, gte_intpl_ring_dump_json, gte_latch_dump_json,
                          gte_fstat_dump_json};
    for (Dump d : dumps) {
        text[0] = 'x';
        EXPECT_EQ(d(text, sizeof text, 10), 0u);
        EXPECT_EQ(text[0], '\0');
        // A null buffer of size zero must be accepted as well and also report no entries.
        EXPECT_EQ(d(nullptr, 0, 10), 0u);
    }
    EXPECT_EQ(gte_get_exec_count() + gte_rtp_ring_total() + gte_latch_total() + gte_intpl_ring_total(), 0u);
}

}  // namespace
