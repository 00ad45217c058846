// Bring-up arms precision geometry and prints its summary line: forced on by
// the environment at 1x it names the supersampling hint; off, it prints
// nothing; a mod's request is marked. The configuration's precision keys
// reach the arming through the hand-off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config/config_test_util.h"
#include "host/bringup.h"
#include "host/host_settings.h"
#include "host/startup.h"
#include "runtime/core/gte_precision.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/pgxp.h"
#include "runtime/gpu/pgxp_session.h"
#include "support/bringup_fixture.h"

namespace {

// The precision settings at their start-up values.
void reset_precision_settings() {
    // Besides TearDown, the plain hand-off test at the end calls this, as it has no fixture to
    // clean up for it.
    g_video_pgxp_cpu_mode = 0;
    g_video_pgxp_tolerance = 0.5;
    // A cleared mark means nobody set the value: bring-up then arms its own default and ignores
    // the number stored beside it.
    g_video_pgxp_tolerance_given = 0;
    g_video_pgxp_position_fallback = 1;
    g_video_pgxp_position_fallback_given = 0;
    g_video_pgxp_preserve_projection = 0;
    g_video_pgxp_mod_only = 0;
}

// Bring-up reads process-wide state (environment, settings) and leaves more behind (the armed
// switches), so every test here must end with all three put back.
class PgxpBringup : public karvo_test::BringupFixture {
protected:
    void TearDown() override {
        unsetenv("PSX_GEOMETRY_CORRECTION");
        unsetenv("PSX_PERSPECTIVE_TEXTURING");
        unsetenv("PSX_PGXP_CPU_MODE");
        g_video_geometry_correction = 0;
        g_video_perspective_texturing = 0;
        reset_precision_settings();
        // The settings are only input to bring-up. What it armed is held separately and goes back
        // through these setters, with tolerance 0.5 and fallback 1 matching the start-up settings.
        gte_geometry_correction_set(0);
        gpu_texture_correction_set(0);
        pgxp_set_cpu_mode(0);
        pgxp_set_tolerance(0.5f);
        pgxp_set_position_fallback(1);
        pgxp_set_preserve_projection(0);
        karvo_test::BringupFixture::TearDown();
    }
    // Boots once and returns what was printed. The check is an EXPECT because a fatal ASSERT
    // cannot be used in a function that returns a value, and because the capture must be ended
    // even when the boot fails.
    std::string run() {
        testing::internal::CaptureStdout();
        EXPECT_EQ(bringup_and_run(r, bios), 0);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(PgxpBringup, summary_line_follows_the_decision) {
    struct Case {
        const char* env_gc;
        const char* env_pt;
        bool mod;
        const char* line;  // null: no summary line
    };
    // Only rows with correction on at 1x carry the hint; texturing alone does not. The fourth row
    // has a mod asking while the environment says "0" for both: the environment wins and nothing
    // is printed.
    const Case cases[] = {
        {"1", nullptr, false,
         "karvo: geometry correction on, perspective texturing off (needs [video] supersampling >= 2 to be "
         "visible)\n"},
        {nullptr, "1", false, "karvo: geometry correction off, perspective texturing on\n"},
        {nullptr, nullptr, true,
         "karvo: geometry correction on, perspective texturing on (PGXP mod) (needs [video] supersampling >= 2 "
         "to be visible)\n"},
        {"0", "0", true, nullptr},
        {nullptr, nullptr, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.env_gc ? c.env_gc : "-") << (c.env_pt ? c.env_pt : "-") << c.mod);
        // A null leaves the variable unset, which is not the same as "0": unset lets the mod's
        // request through, "0" overrules it.
        if (c.env_gc) setenv("PSX_GEOMETRY_CORRECTION", c.env_gc, 1);
        if (c.env_pt) setenv("PSX_PERSPECTIVE_TEXTURING", c.env_pt, 1);
        // Bring-up writes its decision back into the settings, so without this the first row's
        // "on" would carry over into the second.
        g_video_geometry_correction = g_video_perspective_texturing = 0;
        // Has to come before run(), and again for each row that wants it, since a boot uses the
        // request up.
        if (c.mod) pgxp_mod_request(1, 0, 0);
        psx_bios_reset_for_tests();
        psx_bios_register(&backend);
        const std::string out = run();
        unsetenv("PSX_GEOMETRY_CORRECTION");
        unsetenv("PSX_PERSPECTIVE_TEXTURING");
        // The bare prefix serves the null rows, where no variant of the line may appear. The other
        // rows match the full text up to its newline, so in the second row an unwanted hint after
        // "on" would fail.
        const size_t at = out.find("karvo: geometry correction");
        if (c.line) {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
            EXPECT_EQ(gte_geometry_correction_enabled(), g_video_geometry_correction);
            // On in the second row too, where correction is off: either feature is enough.
            EXPECT_EQ(pgxp_enabled(), 1);
        } else {
            EXPECT_EQ(at, std::string::npos) << out;
            EXPECT_EQ(pgxp_enabled(), 0);
        }
        // The request must be gone after every boot, even in the fourth row, where it was
        // overruled.
        EXPECT_EQ(pgxp_mod_requested(nullptr, nullptr), 0);
    }
}

// The hand-off's precision settings as the arming applies them: CPU mode,
// tolerance and position fallback only when given, preserve projection,
// mod-only (features only on a mod's request), and the environment's CPU
// mode written back into the setting.
TEST_F(PgxpBringup, precision_settings_reach_the_arming) {
    struct Case {
        const char* what;
        int gc, cpu;
        double tolerance;
        int tolerance_given, fallback, fallback_given, preserve, mod_only;
        bool mod;               // a mod asks (with CPU mode)
        const char* env_cpu;    // PSX_PGXP_CPU_MODE
        int want_gc, want_cpu;  // the decision
        float want_tolerance;
        int want_fallback, want_preserve;
    };
    // The second row stores 0.9 and fallback 0 without their marks and expects 0.5 and 1. The
    // tolerances expected here are exact in float, so they can be compared with EXPECT_EQ.
    const Case cases[] = {
        {"every value given", 1, 1, 0.75, 1, 0, 1, 1, 0, false, nullptr, 1, 1, 0.75f, 0, 1},
        {"values not given keep the defaults", 1, 0, 0.9, 0, 0, 0, 0, 0, false, nullptr, 1, 0, 0.5f, 1, 0},
        {"negative tolerance disables it", 1, 0, -1.0, 1, 1, 1, 0, 0, false, nullptr, 1, 0, -1.0f, 1, 0},
        {"mod only without a request", 1, 1, 0.5, 0, 1, 0, 0, 1, false, nullptr, 0, 0, 0.5f, 1, 0},
        {"mod only with a request", 0, 0, 0.5, 0, 1, 0, 0, 1, true, nullptr, 1, 1, 0.5f, 1, 0},
        {"environment turns CPU mode off", 1, 1, 0.5, 0, 1, 0, 0, 0, false, "0", 1, 0, 0.5f, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_video_geometry_correction = c.gc;
        g_video_perspective_texturing = 0;
        g_video_pgxp_cpu_mode = c.cpu;
        g_video_pgxp_tolerance = c.tolerance;
        g_video_pgxp_tolerance_given = c.tolerance_given;
        g_video_pgxp_position_fallback = c.fallback;
        g_video_pgxp_position_fallback_given = c.fallback_given;
        g_video_pgxp_preserve_projection = c.preserve;
        g_video_pgxp_mod_only = c.mod_only;
        // The second argument asks for CPU mode: the fifth row starts with correction and CPU mode
        // both 0 and expects both to be 1.
        if (c.mod) pgxp_mod_request(1, 1, 0);
        if (c.env_cpu) setenv("PSX_PGXP_CPU_MODE", c.env_cpu, 1);
        psx_bios_reset_for_tests();
        psx_bios_register(&backend);
        const std::string out = run();
        unsetenv("PSX_PGXP_CPU_MODE");
        EXPECT_EQ(gte_geometry_correction_enabled(), c.want_gc);
        EXPECT_EQ(g_video_geometry_correction, c.want_gc);
        // Holds because no row ends with texturing on and correction off, a state that would print
        // the line as well.
        EXPECT_EQ(out.find("karvo: geometry correction") != std::string::npos, c.want_gc == 1) << out;
        EXPECT_EQ(pgxp_cpu_mode(), c.want_cpu);
        EXPECT_EQ(g_video_pgxp_cpu_mode, c.want_cpu) << "the decision is written back";
        EXPECT_EQ(pgxp_tolerance(), c.want_tolerance);
        EXPECT_EQ(pgxp_position_fallback(), c.want_fallback);
        EXPECT_EQ(pgxp_preserve_projection(), c.want_preserve);
        // Tolerance, fallback and projection are left as armed on purpose to the next row's test:
        // the first row leaves 0.75, 0 and 1, and the second passes only if its own boot returns
        // them to 0.5, 1 and 0.
        gte_geometry_correction_set(0);
        gpu_texture_correction_set(0);
        pgxp_set_cpu_mode(0);
    }
}

// game.toml's [video] precision keys land in the settings bring-up arms
// with, their "given" marks included; without them the defaults stand.
TEST(PgxpConfigHandoff, video_keys_fill_the_precision_settings) {
    struct Case {
        const char* what;
        const char* video;
        int cpu;
        double tolerance;
        int tolerance_given, fallback, fallback_given, preserve, mod_only;
    };
    // A key counts as given because it is present, not because it differs: the last row's fallback
    // is 1, as by default, yet its mark is 1.
    const Case cases[] = {
        {"every key",
         "pgxp_cpu_mode = true\npgxp_tolerance = 0.25\npgxp_position_fallback = false\n"
         "pgxp_preserve_projection = true\npgxp_mod_only = true\n",
         1, 0.25, 1, 0, 1, 1, 1},
        {"no key", "", 0, 0.5, 0, 1, 0, 0, 0},
        {"integer tolerance, fallback given as on", "pgxp_tolerance = 2\npgxp_position_fallback = true\n", 0,
         2.0, 1, 1, 1, 0, 0},
    };
    // Read once before the loop, because a hand-off may replace the path, and put back in each
    // pass before that pass's config directory goes away.
    const char* const saved_path = g_active_config_path;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cfgtest::ConfigDir d;
        const auto toml = d.game_toml(std::string(cfgtest::kBase) + "[video]\n" + c.video);
        // No row expects 7, so a setting the hand-off fails to write shows up, even in the row
        // without keys, where the defaults themselves must be written.
        g_video_pgxp_cpu_mode = 7;
        g_video_pgxp_tolerance = 7.0;
        g_video_pgxp_tolerance_given = 7;
        g_video_pgxp_position_fallback = g_video_pgxp_position_fallback_given = 7;
        g_video_pgxp_preserve_projection = g_video_pgxp_mod_only = 7;
        StartupRecord r;
        r.cli.game_path = toml.string();
        testing::internal::CaptureStdout();
        const int rc = handoff_title_config(r);
        testing::internal::GetCapturedStdout();
        g_active_config_path = saved_path;
        EXPECT_LT(rc, 0) << "start-up goes on";
        EXPECT_EQ(g_video_pgxp_cpu_mode, c.cpu);
        EXPECT_EQ(g_video_pgxp_tolerance, c.tolerance);
        EXPECT_EQ(g_video_pgxp_tolerance_given, c.tolerance_given);
        EXPECT_EQ(g_video_pgxp_position_fallback, c.fallback);
        EXPECT_EQ(g_video_pgxp_position_fallback_given, c.fallback_given);
        EXPECT_EQ(g_video_pgxp_preserve_projection, c.preserve);
        EXPECT_EQ(g_video_pgxp_mod_only, c.mod_only);
    }
    // The last row leaves tolerance 2 and both marks set, which would otherwise reach later tests
    // in the same process.
    reset_precision_settings();
}

}  // namespace
