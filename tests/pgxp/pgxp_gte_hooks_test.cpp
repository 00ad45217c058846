// The GTE's side of the shadow: the SXY FIFO, register writes, command
// ends, the precise projection and its acceptance, precise MVMVA in CPU
// mode, precise NCLIP and the flagged SXY store.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "pgxp_test_util.h"
#include "runtime/core/gte.h"
#include "runtime/core/gte_precision.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/gpu/pgxp.h"

using namespace pgxpt;

namespace {

class PgxpGte : public PgxpTest {};

TEST_F(PgxpGte, fifo_keeps_the_last_pushes_and_a_plain_write_clears_sxy2) {
    for (int k = 0; k < 3; ++k) pgxp_gte_push_sxy(fx(10.5 + k), fx(20.25), 100 + k, xy(10 + k, 20));
    pgxp_gte_reg_written(15, static_cast<int>(xy(7, 7)));
    EXPECT_EQ(gte(12).x, fx(11.5));
    EXPECT_EQ(gte(13).x, fx(12.5));
    EXPECT_EQ(gte(13).z, 102);
    const Shadow s2 = gte(14);
    EXPECT_EQ(s2.current, 1);
    EXPECT_EQ(s2.flags, 0);
    EXPECT_EQ(s2.word, xy(7, 7));
    EXPECT_EQ(gte(15).word, xy(7, 7));
    // A push without depth leaves the depth bit clear.
    pgxp_gte_push_sxy(fx(1.5), fx(2.5), 0, xy(1, 2));
    EXPECT_EQ(gte(14).flags, PGXP_X_VALID | PGXP_Y_VALID);
    // Register writes run even while disabled, but not while suppressed.
    pgxp_suppress_begin();
    pgxp_gte_reg_written(14, 5);
    pgxp_suppress_end();
    EXPECT_EQ(gte(14).word, xy(1, 2));
    pgxp_gte_reg_written(40, 5);  // out of range: ignored
}

TEST_F(PgxpGte, projection_data_needs_tracking) {
    const float rec[4] = {1, 2, 3, 4};
    pgxp_gte_push_sxy(fx(1.5), fx(2.5), 10, xy(1, 2));
    pgxp_gte_set_projection(rec);
    uint8_t out[16];
    EXPECT_EQ(gte(14).flags & PGXP_PROJECTION, 0);
    pgxp_set_projection_tracking(1);
    pgxp_gte_push_sxy(fx(1.5), fx(2.5), 10, xy(1, 2));
    pgxp_gte_set_projection(rec);
    ASSERT_EQ(pgxp_get_gte_projection(3, xy(1, 2), out), 1);
    float back[4];
    std::memcpy(back, out, 16);
    EXPECT_EQ(back[2], 3.0f);
    // SWC2 carries it to memory, where the projection lookup finds it.
    pgxp_store_gte_reg(0x80040000u, 14);
    EXPECT_EQ(pgxp_load_projection(0x80040000u, xy(1, 2), out), 1);
    EXPECT_EQ(pgxp_load_projection(0x80040000u, xy(1, 3), out), 0);
    pgxp_set_projection_tracking(0);
}

TEST_F(PgxpGte, precise_projection_guards) {
    int32_t x = 0, y = 0;
    // 100, 50 at depth 1000 (4096ths), h = 1000: exactly (100, 50) + offsets.
    const int64_t m1 = 100 * 4096, m2 = 50 * 4096, m3 = 1000 * 4096;
    EXPECT_EQ(pgxp_project_precise(m1, m2, m3, 12, 100, 50, 1000, 1000, 160 << 16, 120 << 16, 1, 1, &x, &y), 1);
    EXPECT_EQ(x, 260 << 16);
    EXPECT_EQ(y, 170 << 16);
    EXPECT_EQ(pgxp_project_precise(m1, m2, m3, 12, 100, 50, 1000, 1000, 160 << 16, 120 << 16, 3, 4, &x, &y), 1);
    EXPECT_EQ(x, 235 << 16);
    struct Case {
        const char* what;
        int32_t shift, ir1;
        uint32_t sz3, h;
        int64_t den;
    };
    const Case bad[] = {
        {"shift 0", 0, 100, 1000, 1000, 1}, {"saturated ir1", 12, 99, 1000, 1000, 1},
        {"sz3 mismatch", 12, 100, 0, 1000, 1}, {"h too large", 12, 100, 1000, 2000, 1},
        {"no scale", 12, 100, 1000, 1000, 0},
    };
    for (const Case& c : bad)
        EXPECT_EQ(pgxp_project_precise(m1, m2, m3, c.shift, c.ir1, 50, c.sz3, c.h, 0, 0, 1, c.den, &x, &y), 0)
            << c.what;
    // Far out: clamped like the integer path.
    EXPECT_EQ(pgxp_project_precise(m1 * 1000, m2, m3, 12, 100000, 50, 1000, 1000, 0, 0, 1, 1, &x, &y), 1);
    EXPECT_EQ(x, 268435455);
}

TEST_F(PgxpGte, acceptance_windows) {
    const uint64_t ok0 = stat(PGXP_STAT_PPP_PRODUCED), no0 = stat(PGXP_STAT_PPP_WINDOW_FALLBACK);
    EXPECT_EQ(pgxp_ppp_accept(fx(10.9), fx(20.0), xy(10, 20)), 1);
    EXPECT_EQ(pgxp_ppp_accept(fx(11.1), fx(20.0), xy(10, 20)), 0);
    pgxp_set_preserve_projection(1);
    EXPECT_EQ(pgxp_ppp_accept(fx(13.0), fx(17.0), xy(10, 20)), 1);
    EXPECT_EQ(pgxp_ppp_accept(fx(15.5), fx(20.0), xy(10, 20)), 0);
    EXPECT_EQ(pgxp_ppp_accept(fx(1024.5), fx(20.0), xy(1023, 20)), 0) << "outside -1023..1022 no window";
    EXPECT_EQ(stat(PGXP_STAT_PPP_PRODUCED), ok0 + 2);
    EXPECT_EQ(stat(PGXP_STAT_PPP_WINDOW_FALLBACK), no0 + 3);
}

TEST_F(PgxpGte, op_end_invalidates_what_the_command_overwrote) {
    pgxp_set_cpu_mode(1);
    // Scalars for IR1 and MAC0 through MTC2 of a precise register.
    vertex_in(T0, 10, fx(10.5), 0, 0);
    psx_pgxp_alu(nullptr, I(0x09, T0, T1, 0), 10, 10, 0);
    psx_pgxp_cop2(nullptr, MTC2(T1, 9), 10, 0);
    ASSERT_EQ(pgxp_test_scalar(2, 9, nullptr, nullptr), 1);
    pgxp_gte_op_end(0x06);  // NCLIP keeps IR
    EXPECT_EQ(pgxp_test_scalar(2, 9, nullptr, nullptr), 1);
    pgxp_gte_op_end(0x30);  // RTPT does not
    EXPECT_EQ(pgxp_test_scalar(2, 9, nullptr, nullptr), 0);
}

PGXPMvmva identity_record(int16_t vx, int16_t vy, int16_t vz) {
    PGXPMvmva m{};
    m.mx = 0;
    m.v = 0;
    m.cv = 3;
    m.shift = 12;
    const int16_t e[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    for (int i = 0; i < 9; ++i) m.elements[i] = e[i];
    m.elements[9] = vx;
    m.elements[10] = vy;
    m.elements[11] = vz;
    m.mac[0] = m.ir[0] = vx;
    m.mac[1] = m.ir[1] = vy;
    m.mac[2] = m.ir[2] = vz;
    return m;
}

TEST_F(PgxpGte, mvmva_in_cpu_mode) {
    pgxp_set_cpu_mode(1);
    // V0 = (10.5, 20.25, 3) precise in data registers 0 and 1.
    vertex_in(T0, xy(10, 20), fx(10.5), fx(20.25), 0);
    psx_pgxp_cop2(nullptr, MTC2(T0, 0), xy(10, 20), 0);
    vertex_in(T1, 3, fx(3.0), 0, 0);
    psx_pgxp_cop2(nullptr, MTC2(T1, 1), 3, 0);
    PGXPMvmva m = identity_record(10, 20, 3);
    pgxp_gte_mvmva(&m);
    double v = 0;
    ASSERT_EQ(pgxp_test_scalar(2, 25, &v, nullptr), 1);
    EXPECT_DOUBLE_EQ(v, 10.5);
    ASSERT_EQ(pgxp_test_scalar(2, 10, &v, nullptr), 1);
    EXPECT_DOUBLE_EQ(v, 20.25);
    EXPECT_EQ(gte(25).flags, 0) << "MAC1's shadow is a cleared record";
    EXPECT_EQ(gte(25).word, 10u);

    // MAC1 overflow: rows 2 and 3 still computed.
    m.flag = 1u << 30;
    pgxp_gte_mvmva(&m);
    EXPECT_EQ(pgxp_test_scalar(2, 25, nullptr, nullptr), 0);
    EXPECT_EQ(pgxp_test_scalar(2, 9, nullptr, nullptr), 0);
    EXPECT_EQ(pgxp_test_scalar(2, 26, nullptr, nullptr), 1);
    // IR saturation of row 2 keeps MAC2's scalar but not IR2's.
    m.flag = 1u << 23;
    pgxp_gte_mvmva(&m);
    EXPECT_EQ(pgxp_test_scalar(2, 26, nullptr, nullptr), 1);
    EXPECT_EQ(pgxp_test_scalar(2, 10, nullptr, nullptr), 0);

    // Far colour (cv 2): only the reset runs.
    m.flag = 0;
    m.cv = 2;
    pgxp_gte_mvmva(&m);
    for (int r : {9, 10, 11, 25, 26, 27}) EXPECT_EQ(pgxp_test_scalar(2, r, nullptr, nullptr), 0) << r;
    EXPECT_EQ(gte(11).word, 3u);
    EXPECT_EQ(gte(11).current, 1);

    // Without CPU mode nothing is computed either.
    pgxp_set_cpu_mode(0);
    m.cv = 3;
    pgxp_gte_mvmva(&m);
    EXPECT_EQ(pgxp_test_scalar(2, 25, nullptr, nullptr), 0);
}

TEST_F(PgxpGte, precise_nclip_sees_half_pixel_offsets) {
    // Integer vertices on one line: NCLIP 0. Precisely, (1.5, 1) is off it.
    const unsigned w[3] = {xy(0, 0), xy(1, 1), xy(2, 2)};
    pgxp_test_seed_gte_sxy(0, w[0], 0, 0, 1, 1);
    pgxp_test_seed_gte_sxy(1, w[1], fx(1.5), fx(1.0), 1, 1);
    pgxp_test_seed_gte_sxy(2, w[2], fx(2.0), fx(2.0), 1, 1);
    int64_t out = 0;
    const uint64_t n0 = stat(PGXP_STAT_NCLIP_PRECISE);
    ASSERT_EQ(pgxp_gte_nclip_precise(w, &out), 1);
    EXPECT_EQ(out, int64_t{1} << 32);  // 1.5*2 - 1*2 = 1 square pixel
    EXPECT_EQ(stat(PGXP_STAT_NCLIP_PRECISE), n0 + 1);
    const unsigned other[3] = {xy(0, 0), xy(1, 2), xy(2, 2)};
    EXPECT_EQ(pgxp_gte_nclip_precise(other, &out), 0) << "word mismatch";
    pgxp_test_seed_gte_sxy(1, w[1], fx(1.6), fx(1.0), 1, 1);
    EXPECT_EQ(pgxp_gte_nclip_precise(w, &out), 0) << "beyond the tolerance";
    pgxp_set_tolerance(-1);
    EXPECT_EQ(pgxp_gte_nclip_precise(w, &out), 1);
    pgxp_note_nclip(1, 0);
    EXPECT_EQ(stat(PGXP_STAT_NCLIP_DISAGREE) >= 1, true);
}

TEST_F(PgxpGte, flagged_store_moves_the_precise_value_with_the_flag_bits) {
    pgxp_test_seed_gte_sxy(2, xy(10, 20), fx(10.5), fx(20.25), 50, 1);
    const uint32_t stored = xy(10, 20) | 0x08000000u | 0x0800u;  // bit 11 of each half
    ASSERT_EQ(pgxp_store_flagged_gte_sxy(0x80050000u, 14, xy(10, 20), stored), 1);
    const Shadow s = mem(0x80050000u);
    EXPECT_EQ(s.word, stored);
    EXPECT_EQ(s.x, fx(10.5 + 2048));
    EXPECT_EQ(s.y, fx(20.25 + 2048));
    EXPECT_EQ(pgxp_store_flagged_gte_sxy(0x80050000u, 14, xy(10, 20), xy(11, 20)), 0) << "low bits differ";
    EXPECT_EQ(pgxp_store_flagged_gte_sxy(0x80050002u, 14, xy(10, 20), stored), 0) << "unaligned";
    EXPECT_EQ(pgxp_store_flagged_gte_sxy(0x80050000u, 11, xy(10, 20), stored), 0) << "not an SXY register";
    pgxp_test_seed_gte_sxy(2, xy(10, 20), fx(10.5), fx(20.25), 0, 1);
    EXPECT_EQ(pgxp_store_flagged_gte_sxy(0x80050000u, 14, xy(10, 20), stored), 0) << "no depth";
}

}  // namespace

namespace {

TEST_F(PgxpGte, gte_nclip_takes_the_precise_sign_with_culling) {
    gte_geometry_correction_set(1);
    CPUState cpu{};
    const uint32_t w[3] = {xy(0, 0), xy(1, 1), xy(2, 2)};
    struct Case {
        bool culling;
        int32_t mac0;
        uint64_t corrected;
    };
    for (const Case& c : {Case{false, 0, 0}, Case{true, 1, 1}}) {
        SCOPED_TRACE(c.culling);
        pgxp_set_culling(c.culling);
        for (int i = 0; i < 3; ++i) gte_write_data(&cpu, 12 + i, w[i]);
        pgxp_test_seed_gte_sxy(0, w[0], 0, 0, 1, 1);
        pgxp_test_seed_gte_sxy(1, w[1], fx(1.5), fx(1.0), 1, 1);
        pgxp_test_seed_gte_sxy(2, w[2], fx(2.0), fx(2.0), 1, 1);
        const uint64_t disagree = stat(PGXP_STAT_NCLIP_DISAGREE), corrected = stat(PGXP_STAT_NCLIP_CORRECTED);
        psx_hle_gte_execute(&cpu, 0x1400006u);  // NCLIP
        EXPECT_EQ(static_cast<int32_t>(gte_read_data(&cpu, 24)), c.mac0);
        EXPECT_EQ(stat(PGXP_STAT_NCLIP_DISAGREE), disagree + 1);
        EXPECT_EQ(stat(PGXP_STAT_NCLIP_CORRECTED), corrected + c.corrected);
    }
    pgxp_set_culling(0);
    gte_geometry_correction_set(0);
}

}  // namespace

namespace {

// MAC0 a geometry-corrected NCLIP must leave: the integer result unless the
// sub-pixel product p (32 fraction bits) is non-zero with the other sign and
// culling is on; then |p| rounded to whole units, within [1, 0x7FFFFFFF],
// with p's sign.
int32_t expected_mac0(int64_t p, int32_t mac0, bool culling) {
    const int psign = p > 0 ? 1 : p < 0 ? -1 : 0;
    const int msign = mac0 > 0 ? 1 : mac0 < 0 ? -1 : 0;
    if (p == 0 || psign == msign || !culling) return mac0;
    const long double units = std::floor(std::fabs(static_cast<long double>(p)) / 4294967296.0L + 0.5L);
    const int32_t m = units < 1 ? 1 : units > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(units);
    return psign * m;
}

struct NclipProbe {
    int32_t wx[3], wy[3];  // integer screen words
    int32_t px[3], py[3];  // 16.16 positions
};

// The product in 64 bits, wrapping as the shadow's does.
int64_t precise_product(const NclipProbe& c) {
    const uint64_t ax = uint64_t(int64_t{c.px[1]} - c.px[0]), ay = uint64_t(int64_t{c.py[2]} - c.py[0]);
    const uint64_t bx = uint64_t(int64_t{c.py[1]} - c.py[0]), by = uint64_t(int64_t{c.px[2]} - c.px[0]);
    return static_cast<int64_t>(ax * ay - bx * by);
}

// MAC0 keeps the low 32 bits of the integer product.
int32_t integer_mac0(const NclipProbe& c) {
    const int64_t v = int64_t{c.wx[0]} * (c.wy[1] - c.wy[2]) + int64_t{c.wx[1]} * (c.wy[2] - c.wy[0]) +
                      int64_t{c.wx[2]} * (c.wy[0] - c.wy[1]);
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// Integer triangles close to a line (MAC0 -1, 0 or 1), each vertex moved by
// sub-pixel fractions of 1/8 so the precise product lands on, below and
// above every half unit; plus the two ends of the clamp.
std::vector<NclipProbe> nclip_probes() {
    std::vector<NclipProbe> rows;
    const int32_t bases[][6] = {
        {0, 0, 4, 4, 8, 8},        // collinear: MAC0 0
        {0, 0, 4, 4, 8, 9},        // MAC0 +4
        {0, 0, 4, 5, 8, 9},        // MAC0 -4
        {10, 20, 13, 20, 16, 21},  // MAC0 +3
        {-30, 5, -20, 6, -10, 7},  // collinear, negative x
        {100, 100, 101, 101, 102, 103},
    };
    for (const auto& b : bases)
        for (int f1 = 0; f1 < 8; ++f1)
            for (int f2 = 0; f2 < 8; ++f2)
                for (int f0 = 0; f0 < 8; f0 += 3) {
                    NclipProbe c{};
                    for (int i = 0; i < 3; ++i) c.wx[i] = b[2 * i], c.wy[i] = b[2 * i + 1];
                    for (int i = 0; i < 3; ++i) c.px[i] = c.wx[i] * 65536, c.py[i] = c.wy[i] * 65536;
                    c.px[0] += f0 * 8192;
                    c.py[1] += f1 * 8192;
                    c.px[2] += f2 * 8192;
                    c.py[2] += (f1 ^ f2) * 8192;
                    rows.push_back(c);
                }
    // The widest triangle: both products wrap in their widths.
    NclipProbe big{{-32768, 32767, -32768}, {-32768, -32768, 32767}, {}, {}};
    for (int i = 0; i < 3; ++i) big.px[i] = big.wx[i] * 65536, big.py[i] = big.wy[i] * 65536;
    rows.push_back(big);
    return rows;
}

TEST_F(PgxpGte, gte_nclip_rounds_the_precise_product_in_every_probe_row) {
    pgxp_set_tolerance(-1);  // the whole pixel below each word is the word's
    gte_geometry_correction_set(1);
    CPUState cpu{};
    const std::vector<NclipProbe> rows = nclip_probes();
    int rounded_up = 0, corrected = 0;
    for (const bool culling : {true, false}) {
        pgxp_set_culling(culling);
        for (size_t r = 0; r < rows.size(); ++r) {
            const NclipProbe& c = rows[r];
            for (int i = 0; i < 3; ++i) gte_write_data(&cpu, 12 + i, xy(c.wx[i], c.wy[i]));
            for (int i = 0; i < 3; ++i)
                pgxp_test_seed_gte_sxy(i, xy(c.wx[i], c.wy[i]), c.px[i], c.py[i], 1, 1);
            psx_hle_gte_execute(&cpu, 0x1400006u);  // NCLIP
            const int64_t p = precise_product(c);
            const int32_t want = expected_mac0(p, integer_mac0(c), culling);
            ASSERT_EQ(static_cast<int32_t>(gte_read_data(&cpu, 24)), want) << "row " << r << " p=" << p;
            if (want != integer_mac0(c)) {
                ++corrected;
                const uint64_t mag = p < 0 ? uint64_t(0) - uint64_t(p) : uint64_t(p);
                if (mag >> 32 != uint64_t(want < 0 ? -int64_t(want) : want)) ++rounded_up;
            }
        }
    }
    // The table reaches the cases the rounding decides.
    EXPECT_GT(corrected, 100);
    EXPECT_GT(rounded_up, 20);
    pgxp_set_culling(0);
    gte_geometry_correction_set(0);
    pgxp_set_tolerance(0.5f);
}

TEST_F(PgxpGte, gte_nclip_keeps_the_integer_result_during_a_shadow_comparison) {
    gte_geometry_correction_set(1);
    pgxp_set_culling(1);
    CPUState cpu{};
    const uint32_t w[3] = {xy(0, 0), xy(1, 1), xy(2, 2)};
    struct Case {
        const char* what;
        bool shadow;
        int32_t mac0;
    };
    for (const Case& c : {Case{"no comparison", false, 1}, Case{"comparison running", true, 0}}) {
        SCOPED_TRACE(c.what);
        overlay_loader_set_shadow_active_for_tests(c.shadow ? 1 : 0);
        for (int i = 0; i < 3; ++i) gte_write_data(&cpu, 12 + i, w[i]);
        pgxp_test_seed_gte_sxy(0, w[0], 0, 0, 1, 1);
        pgxp_test_seed_gte_sxy(1, w[1], fx(1.5), fx(1.0), 1, 1);
        pgxp_test_seed_gte_sxy(2, w[2], fx(2.0), fx(2.0), 1, 1);
        psx_hle_gte_execute(&cpu, 0x1400006u);
        EXPECT_EQ(static_cast<int32_t>(gte_read_data(&cpu, 24)), c.mac0);
    }
    overlay_loader_set_shadow_active_for_tests(0);
    pgxp_set_culling(0);
    gte_geometry_correction_set(0);
}

}  // namespace
