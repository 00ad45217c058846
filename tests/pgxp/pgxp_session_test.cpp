// Start-up's precision-geometry decision: settings, the mod's request and
// the environment overrides; what it applies; the counters the GPU and the
// GTE note; and the first enable of a process (the memory table appears,
// or cannot be had).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "pgxp_test_util.h"
#include "runtime/core/gte_precision.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/pgxp.h"
#include "runtime/gpu/pgxp_session.h"

using namespace pgxpt;

namespace {

// The order is shared with Case::env and with the four fields of PGXPArmResult, so index k means
// the same switch in the table, in the environment and in the result.
const char* const kEnv[4] = {"PSX_GEOMETRY_CORRECTION", "PSX_PERSPECTIVE_TEXTURING", "PSX_PGXP_CPU_MODE",
                             "PSX_PGXP_CULLING"};

// Environment, pending mod request and applied switches all belong to the process, so they are
// cleared on both sides of a test and no test depends on the one before it.
class PgxpSession : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* e : kEnv) unsetenv(e);
        psx_pgxp_session_reset();
    }
    void TearDown() override {
        for (const char* e : kEnv) unsetenv(e);
        psx_pgxp_session_reset();
        // Arming writes these four switches into the GTE, the GPU and the shadow, so each is put
        // back to off through its own setter.
        gte_geometry_correction_set(0);
        gpu_texture_correction_set(0);
        pgxp_set_cpu_mode(0);
        pgxp_set_culling(0);
    }
};

TEST_F(PgxpSession, arming_table) {
    struct Case {
        const char* what;
        PGXPArmSettings s;
        int mod, mod_cpu, mod_cull;  // mod < 0: no request
        const char* env[4];          // null: unset
        PGXPArmResult want;
    };
    const PGXPArmSettings none{};
    PGXPArmSettings all{};
    all.geometry_correction = all.perspective_texturing = all.cpu_mode = 1;
    PGXPArmSettings only = all;
    only.mod_only = 1;
    PGXPArmSettings cpu = none;
    cpu.cpu_mode = 1;
    PGXPArmSettings net = all;
    net.netplay = 1;
    // Rows are positional: settings, mod, mod_cpu, mod_cull, env, want. In "mod with culling" CPU
    // mode comes from the settings although the mod did not ask for it, while in "mod only with
    // mod" the same setting is ignored and CPU mode ends at 0. In "netplay" culling stays 0
    // although both the mod and the environment ask for it.
    const Case cases[] = {
        {"nothing", none, -1, 0, 0, {}, {0, 0, 0, 0}},
        {"settings", all, -1, 0, 0, {}, {1, 1, 1, 0}},
        {"mod with culling", cpu, 1, 0, 1, {}, {1, 1, 1, 1}},
        {"mod without cpu mode", none, 1, 0, 1, {}, {1, 1, 0, 1}},
        {"mod only, no mod", only, -1, 0, 0, {}, {0, 0, 0, 0}},
        {"mod only with mod", only, 1, 0, 0, {}, {1, 1, 0, 0}},
        {"culling forced, correction off", none, -1, 0, 0, {nullptr, nullptr, nullptr, "1"}, {0, 0, 0, 0}},
        {"culling forced on", all, -1, 0, 0, {nullptr, nullptr, nullptr, "1"}, {1, 1, 1, 1}},
        {"empty forces off", all, -1, 0, 0, {"", nullptr, nullptr, nullptr}, {0, 1, 1, 0}},
        {"0... forces off", all, -1, 0, 0, {"0n", "0", "00", nullptr}, {0, 0, 0, 0}},
        {"anything else forces on", none, -1, 0, 0, {"yes", "x", "1", nullptr}, {1, 1, 1, 0}},
        {"netplay", net, 1, 1, 1, {nullptr, nullptr, nullptr, "1"}, {1, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Variables outlive a row, so each row sets or removes all four; otherwise "0n" from one
        // row would still act in the next.
        for (int k = 0; k < 4; ++k) {
            if (c.env[k])
                setenv(kEnv[k], c.env[k], 1);
            else
                unsetenv(kEnv[k]);
        }
        // The request has to be in place before arming, which consumes it; the last check of the
        // loop proves that nothing is left for the next row.
        if (c.mod >= 0) pgxp_mod_request(c.mod, c.mod_cpu, c.mod_cull);
        // Starting from -1 makes a field that arming leaves unwritten fail, even where 0 is
        // expected.
        PGXPArmResult r{-1, -1, -1, -1};
        PGXPArmReport rep{};
        ASSERT_EQ(psx_pgxp_session_arm(&r, &c.s, &rep), &r);
        EXPECT_EQ(r.geometry_correction, c.want.geometry_correction);
        EXPECT_EQ(r.perspective_texturing, c.want.perspective_texturing);
        EXPECT_EQ(r.cpu_mode, c.want.cpu_mode);
        EXPECT_EQ(r.culling, c.want.culling);
        // Applied.
        EXPECT_EQ(gte_geometry_correction_enabled(), c.want.geometry_correction);
        EXPECT_EQ(gpu_texture_correction_enabled(), c.want.perspective_texturing);
        EXPECT_EQ(pgxp_cpu_mode(), c.want.cpu_mode);
        EXPECT_EQ(pgxp_culling(), c.want.culling);
        // One feature is enough to need the shadow: in "empty forces off" geometry is 0 and
        // texturing is 1, so it must be on.
        EXPECT_EQ(pgxp_enabled(), c.want.geometry_correction || c.want.perspective_texturing);
        EXPECT_EQ(rep.mod_request, c.mod > 0 ? 1 : 0);
        // The report tells an unset variable (-1) from one that forces off (0): null gives -1,
        // while "" and "0n" give 0.
        EXPECT_EQ(rep.env_geometry_correction, c.env[0] ? pgxp_env_value(c.env[0]) : -1);
        EXPECT_EQ(pgxp_mod_requested(nullptr, nullptr), 0) << "the request was taken";
    }
}

TEST_F(PgxpSession, defaults_and_given_values) {
    PGXPArmSettings s{};
    PGXPArmResult r{};
    // Both values start away from their defaults, so the first arming has to write 0.5 and 1
    // itself for the checks to pass.
    pgxp_set_tolerance(3.0f);
    pgxp_set_position_fallback(0);
    psx_pgxp_session_arm(&r, &s, nullptr);
    EXPECT_FLOAT_EQ(pgxp_tolerance(), 0.5f);
    EXPECT_EQ(pgxp_position_fallback(), 1);
    // The given flags decide whether a value counts. position_fallback is 0 in both calls: without
    // its flag the result is the default 1, with it the result is 0.
    s.tolerance = -1.0f;
    s.tolerance_given = 1;
    s.position_fallback = 0;
    s.position_fallback_given = 1;
    s.preserve_projection = 1;
    psx_pgxp_session_arm(&r, &s, nullptr);
    EXPECT_FLOAT_EQ(pgxp_tolerance(), -1.0f);
    EXPECT_EQ(pgxp_position_fallback(), 0);
    EXPECT_EQ(pgxp_preserve_projection(), 1);
    // The fixture's TearDown does not touch these two switches, so the test restores them itself.
    pgxp_set_preserve_projection(0);
    pgxp_set_position_fallback(1);
    EXPECT_EQ(psx_pgxp_session_arm(nullptr, &s, nullptr), nullptr);
    EXPECT_EQ(psx_pgxp_session_arm(&r, nullptr, nullptr), nullptr);
}

TEST_F(PgxpSession, mod_request_and_reset) {
    int cpu = -1, cull = -1;
    pgxp_mod_request(1, 1, 0);
    EXPECT_EQ(pgxp_mod_requested(&cpu, &cull), 1);
    EXPECT_EQ(cpu, 1);
    EXPECT_EQ(cull, 0);
    // The parts are masked by the request: (0, 1, 1) reads back as cpu 0, not 1.
    pgxp_mod_request(0, 1, 1);
    EXPECT_EQ(pgxp_mod_requested(&cpu, &cull), 0);
    EXPECT_EQ(cpu, 0) << "parts only with a request";
    pgxp_mod_request(1, 0, 1);
    psx_pgxp_session_reset();
    // Taking after a reset still writes the outputs, so cull becomes 0 although the dropped
    // request had asked for 1.
    EXPECT_EQ(pgxp_mod_request_take(&cpu, &cull), 0);
    EXPECT_EQ(cull, 0);
}

TEST_F(PgxpSession, notes_count_triangles_quads_and_nclip) {
    // The counters add up over the whole process, so the checks compare with values read before
    // the calls.
    const uint64_t native = stat(PGXP_STAT_TRI_NATIVE), precise = stat(PGXP_STAT_TRI_PRECISE);
    const uint64_t mixed = stat(PGXP_STAT_TRI_MIXED);
    pgxp_note_triangle(-1);
    pgxp_note_triangle(5);
    pgxp_note_triangle(2);
    EXPECT_EQ(stat(PGXP_STAT_TRI_NATIVE), native + 1);
    EXPECT_EQ(stat(PGXP_STAT_TRI_PRECISE), precise + 1);
    EXPECT_EQ(stat(PGXP_STAT_TRI_MIXED), mixed + 1);
    const uint64_t d = stat(PGXP_STAT_NCLIP_DISAGREE), c = stat(PGXP_STAT_NCLIP_CORRECTED);
    pgxp_note_nclip(1, 1);
    pgxp_note_nclip(0, 0);
    EXPECT_EQ(stat(PGXP_STAT_NCLIP_DISAGREE), d + 1);
    EXPECT_EQ(stat(PGXP_STAT_NCLIP_CORRECTED), c + 1);
    pgxp_get_stats(nullptr);
}

// These two need a process in which the shadow was never switched on (ctest
// runs each test alone); inside a whole-program run they skip.
bool fresh_process() {
    // The ring pointer stays null until the shadow is first enabled and remains set after it is
    // switched off, so it also catches an earlier test that has already disabled the shadow again.
    void* ring = nullptr;
    pgxp_store_ring(&ring, nullptr);
    return ring == nullptr && !pgxp_enabled();
}

TEST(PgxpFirstEnable, enabling_inside_a_checkpoint_makes_its_rollback_lossy) {
    if (!fresh_process()) GTEST_SKIP() << "the shadow was already enabled in this process";
    // The order matters: the checkpoint saves its state before the memory table exists, and the
    // first enable then happens inside it.
    pgxp_checkpoint_begin();
    pgxp_set_enabled(1);
    ASSERT_EQ(pgxp_enabled(), 1);
    vertex_at(0x80001000u, xy(1, 2), fx(1.5), fx(2.5), 3);
    const uint32_t g = pgxp_test_generation();
    pgxp_checkpoint_rollback();
    // The pass's stamps are not brought back to life by the restored count.
    EXPECT_GT(pgxp_test_generation(), g);
    EXPECT_EQ(mem(0x80001000u).current, 0);
    // The rollback makes the shadows stale but leaves the feature on, so the test has to switch it
    // off itself.
    EXPECT_EQ(pgxp_test_active(), 1);
    pgxp_set_enabled(0);
}

TEST(PgxpFirstEnable, a_missing_memory_table_leaves_every_feature_off) {
    if (!fresh_process()) GTEST_SKIP() << "the shadow was already enabled in this process";
    for (const char* e : kEnv) unsetenv(e);
    // The failure has to be armed before the first enable, because that is when the table is
    // allocated; a count of 0 ends it again.
    pgxp_test_fail_allocations(1000);
    PGXPArmSettings s{};
    s.geometry_correction = s.perspective_texturing = 1;
    PGXPArmResult r{};
    testing::internal::CaptureStderr();
    psx_pgxp_session_arm(&r, &s, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    pgxp_test_fail_allocations(0);
    EXPECT_EQ(err, "karvo: precision geometry off: its 160 MB memory table cannot be allocated\n");
    EXPECT_EQ(r.geometry_correction, 0);
    EXPECT_EQ(r.perspective_texturing, 0);
    EXPECT_EQ(pgxp_enabled(), 0);
    EXPECT_EQ(gte_geometry_correction_enabled(), 0);
    EXPECT_EQ(gpu_texture_correction_enabled(), 0);
    EXPECT_EQ(mem(0x80001000u).exists, false) << "no table, no slot";
    int px = 0, py = 0;
    uint16_t pz = 0;
    EXPECT_EQ(pgxp_get_precise_vertex(0x80001000u, xy(1, 2), 1, 2, &px, &py, &pz), 0);
    // A refused lookup still writes the integer position in 16.16 form: x = 1 gives 1 * 65536 =
    // 65536.
    EXPECT_EQ(px, 65536);
}

}  // namespace
