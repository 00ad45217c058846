// Bring-up arms precision geometry and prints its summary line: forced on by
// the environment at 1x it names the supersampling hint; off, it prints
// nothing; a mod's request is marked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/bringup.h"
#include "host/host_settings.h"
#include "runtime/core/gte_precision.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/pgxp.h"
#include "runtime/gpu/pgxp_session.h"
#include "support/bringup_fixture.h"

namespace {

class PgxpBringup : public karvo_test::BringupFixture {
protected:
    void TearDown() override {
        unsetenv("PSX_GEOMETRY_CORRECTION");
        unsetenv("PSX_PERSPECTIVE_TEXTURING");
        g_video_geometry_correction = 0;
        g_video_perspective_texturing = 0;
        gte_geometry_correction_set(0);
        gpu_texture_correction_set(0);
        karvo_test::BringupFixture::TearDown();
    }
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
        if (c.env_gc) setenv("PSX_GEOMETRY_CORRECTION", c.env_gc, 1);
        if (c.env_pt) setenv("PSX_PERSPECTIVE_TEXTURING", c.env_pt, 1);
        g_video_geometry_correction = g_video_perspective_texturing = 0;
        if (c.mod) pgxp_mod_request(1, 0, 0);
        psx_bios_reset_for_tests();
        psx_bios_register(&backend);
        const std::string out = run();
        unsetenv("PSX_GEOMETRY_CORRECTION");
        unsetenv("PSX_PERSPECTIVE_TEXTURING");
        const size_t at = out.find("karvo: geometry correction");
        if (c.line) {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
            EXPECT_EQ(gte_geometry_correction_enabled(), g_video_geometry_correction);
            EXPECT_EQ(pgxp_enabled(), 1);
        } else {
            EXPECT_EQ(at, std::string::npos) << out;
            EXPECT_EQ(pgxp_enabled(), 0);
        }
        EXPECT_EQ(pgxp_mod_requested(nullptr, nullptr), 0);
    }
}

}  // namespace
