// Renderer set-up: every switch row unset, set and given a bad value, and
// what reaches the OpenGL renderer's settings; the winning order game.toml <
// settings.toml < environment through the hand-off and a headless bring-up;
// PSX_SMOOTH_60FPS with the user settings; the summary lines; every
// present-cadence line; the bezel artwork's decoding and its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "config/config_test_util.h"
#include "host/bezel_artwork.h"
#include "host/bringup.h"
#include "host/frontend_control.h"
#include "host/host_settings.h"
#include "host/present_sw.h"
#include "host/renderer_setup.h"
#include "host/runtime_paths.h"
#include "host/startup.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu_render.h"
#include "support/bringup_fixture.h"
#include "support/e2e_harness.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

// table_env is handed over as a plain function with no state of its own, so the variables it
// answers from live at namespace scope. The RendererSwitches fixture clears them before and after
// each test.
std::map<std::string, std::string> s_env;

// A name missing from the map gives nullptr, which stands for unset, while an entry holding ""
// gives an empty text; the rows treat the two differently. The pointer is into the map's own
// string, so it lasts only until that entry is changed or cleared.
const char* table_env(const char* name) {
    const auto it = s_env.find(name);
    return it == s_env.end() ? nullptr : it->second.c_str();
}

// Every global a row writes, saved and put back around each test.
class RendererSwitches : public ::testing::Test {
protected:
    // Saves values in table order, each into the vector of its type. TearDown walks the same table
    // in the same order, so the vectors need no names beside the values.
    void SetUp() override {
        int n = 0;
        const RendererSwitchRow* rows = renderer_switch_rows(&n);
        for (int i = 0; i < n; ++i) {
            if (rows[i].flag_or_int) ints_.push_back(*rows[i].flag_or_int);
            if (rows[i].real) reals_.push_back(*rows[i].real);
        }
        s_env.clear();
    }
    void TearDown() override {
        int n = 0;
        const RendererSwitchRow* rows = renderer_switch_rows(&n);
        // Each vector holds only the rows of its type, so each has its own cursor, which moves on
        // only when a row of that type is met. One shared index would pair values with the wrong
        // rows after the first real-valued row.
        size_t a = 0, b = 0;
        for (int i = 0; i < n; ++i) {
            if (rows[i].flag_or_int) *rows[i].flag_or_int = ints_[a++];
            if (rows[i].real) *rows[i].real = reals_[b++];
        }
        s_env.clear();
        // Putting the globals back does not change what the renderer was last given. This hands
        // the restored values over, so the next test does not start with this one's settings.
        apply_gl_options();
    }
    static const RendererSwitchRow& row(const char* name) {
        int n = 0;
        const RendererSwitchRow* rows = renderer_switch_rows(&n);
        for (int i = 0; i < n; ++i)
            if (std::strcmp(rows[i].name, name) == 0) return rows[i];
        // The function returns a reference, so a fatal assertion, which needs a void return,
        // cannot be used here. The test is marked as failed and the first row returned, which
        // gives the caller something valid to read.
        ADD_FAILURE() << "no row " << name;
        return rows[0];
    }
    std::vector<int32_t> ints_;
    std::vector<double> reals_;
};

TEST_F(RendererSwitches, the_table_holds_every_renderer_set_up_row_once) {
    // Names in the exact order of the table. A row that is added, removed or moved has to be
    // changed here at the same position.
    const char* const want[] = {"PSX_PGXP_DEPTH",         "PSX_FMV_CHROMA",        "PSX_TEXTURE_LOD",
                                "PSX_ANISO",              "PSX_ACCURATE_BLENDING", "PSX_PGXP_COLOR",
                                "PSX_PGXP_SEAM",          "PSX_PGXP_DEPTH_THRESHOLD", "PSX_GL_TEXWIN_BATCH",
                                "PSX_RENDER_THREAD",      "PSX_PRESENT_THREAD",    "PSX_PRESENT_THREAD_SLOTS",
                                "PSX_FRAME_GEN",          "PSX_RENDER_THREAD_FRAMES", "PSX_SCANLINES",
                                "PSX_SCANLINE_STRENGTH"};
    int n = 0;
    const RendererSwitchRow* rows = renderer_switch_rows(&n);
    // Fatal, because the loop below indexes want with the table's own count and would run past its
    // end if the table were longer.
    ASSERT_EQ(n, int(std::size(want)));
    for (int i = 0; i < n; ++i) {
        EXPECT_STREQ(rows[i].name, want[i]) << "rows keep bring-up's order";
        // Comparing the two null tests with "not equal" is an exclusive or: a row must point at an
        // integer or at a real, never both and never neither. The tests that pick one pointer and
        // dereference the other rely on this.
        EXPECT_NE(rows[i].flag_or_int == nullptr, rows[i].real == nullptr) << rows[i].name;
    }
}

// Each kind of row over its texts: unset keeps the setting, a set value
// replaces it, a bad value becomes what the row's reading makes of it.
TEST_F(RendererSwitches, each_row_unset_set_and_bad) {
    // The expected value is a double for both integer and real rows, so one table can serve every
    // kind; an int32_t converts to double exactly.
    struct Text {
        const char* text;  // nullptr: unset
        double want;
    };
    // The setting is what the global holds before the switch is read, and so what an unset
    // variable must leave behind.
    struct Kind {
        RendererSwitchKind kind;
        double setting;
        std::vector<Text> texts;
    };
    // Bad texts do not all act alike. For Flag, "0yes" gives 0 and "yes" gives 1. For Integer,
    // leading digits count, so "7x" gives 7 and "abc" gives 0. For Unit, 1.5, -0.1 and nan leave
    // the 0.5 in place, but "abc" reads as 0, which lies inside the range and therefore replaces
    // it.
    const Kind kinds[] = {
        {RendererSwitchKind::Flag, 1, {{nullptr, 1}, {"1", 1}, {"0", 0}, {"", 0}, {"0yes", 0}, {"yes", 1}}},
        {RendererSwitchKind::Flag, 0, {{nullptr, 0}, {"1", 1}, {"on", 1}, {"0", 0}}},
        {RendererSwitchKind::Integer, 5, {{nullptr, 5}, {"3", 3}, {"-2", -2}, {"7x", 7}, {"abc", 0}, {"", 0}}},
        {RendererSwitchKind::Real, 4096, {{nullptr, 4096}, {"12.5", 12.5}, {"1e3", 1000}, {"abc", 0}}},
        {RendererSwitchKind::Unit,
         0.5,
         {{nullptr, 0.5}, {"0.25", 0.25}, {"1", 1}, {"0", 0}, {"1.5", 0.5}, {"-0.1", 0.5}, {"nan", 0.5},
          {"abc", 0}}},
    };
    int n = 0;
    const RendererSwitchRow* rows = renderer_switch_rows(&n);
    for (int i = 0; i < n; ++i) {
        const RendererSwitchRow& r = rows[i];
        const std::string name = r.name;
        // These two rows bring values into a range of their own, so the general Integer
        // expectations, such as "-2" staying -2, do not hold for them.
        if (name == "PSX_PRESENT_THREAD_SLOTS" || name == "PSX_RENDER_THREAD_FRAMES") continue;  // ranged below
        for (const Kind& k : kinds) {
            if (k.kind != r.kind) continue;
            for (const Text& t : k.texts) {
                SCOPED_TRACE(name + "=" + (t.text ? "\"" + std::string(t.text) + "\"" : "(unset)") +
                             " over setting " + std::to_string(k.setting));
                // Written again for each text, since the previous read has left its own result in
                // the global and the unset case would otherwise start from that.
                if (r.flag_or_int) *r.flag_or_int = int32_t(k.setting);
                if (r.real) *r.real = k.setting;
                s_env.clear();
                if (t.text) s_env[name] = t.text;
                read_renderer_switches(table_env);
                const double got = r.flag_or_int ? double(*r.flag_or_int) : *r.real;
                EXPECT_EQ(got, t.want);
            }
        }
    }
}

// A value of zero or less falls back to a fixed number and not to the setting: slots set to 2 with
// "abc" become 3, and frames set to 4 with "-1" become 2. Values that are too large stop at the
// top of the range, so 9 slots become 4 and 20 frames become 8.
TEST_F(RendererSwitches, thread_slots_and_frames_in_flight_keep_their_ranges) {
    struct Case {
        const char* name;
        int32_t setting;
        const char* text;
        int32_t want;
    } cases[] = {
        {"PSX_PRESENT_THREAD_SLOTS", 3, nullptr, 3}, {"PSX_PRESENT_THREAD_SLOTS", 3, "2", 2},
        {"PSX_PRESENT_THREAD_SLOTS", 3, "0", 3},     {"PSX_PRESENT_THREAD_SLOTS", 2, "abc", 3},
        {"PSX_PRESENT_THREAD_SLOTS", 3, "9", 4},     {"PSX_RENDER_THREAD_FRAMES", 2, nullptr, 2},
        {"PSX_RENDER_THREAD_FRAMES", 2, "5", 5},     {"PSX_RENDER_THREAD_FRAMES", 4, "-1", 2},
        {"PSX_RENDER_THREAD_FRAMES", 2, "20", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + (c.text ? c.text : "(unset)"));
        *row(c.name).flag_or_int = c.setting;
        s_env.clear();
        if (c.text) s_env[c.name] = c.text;
        read_renderer_switches(table_env);
        EXPECT_EQ(*row(c.name).flag_or_int, c.want);
    }
}

// What the renderer holds after bring-up's hand-over, read back through
// its own getters (no context is needed for the settings).
TEST_F(RendererSwitches, switches_reach_the_opengl_settings) {
    // The getter is a plain function pointer without arguments. The scanlines getter takes an out
    // pointer, so its cases wrap it in a lambda without captures, which converts to that type.
    struct Case {
        const char* name;
        const char* text;
        int (*get)();
        int want;
    };
    // On/off switches mostly appear with both values, so a getter stuck at one of them fails. The
    // numeric cases show the limits as seen after the hand-over: anisotropy 64 comes back as 16
    // and "abc" as 1, while seam 7 comes back as 2 and -3 as 0.
    const Case cases[] = {
        {"PSX_PGXP_DEPTH", "1", gl_renderer_get_pgxp_depth, 1},
        {"PSX_PGXP_DEPTH", "0", gl_renderer_get_pgxp_depth, 0},
        {"PSX_FMV_CHROMA", "1", gl_renderer_fmv_chroma_smoothing, 1},
        {"PSX_FMV_CHROMA", "0", gl_renderer_fmv_chroma_smoothing, 0},
        {"PSX_TEXTURE_LOD", "1", gl_renderer_texture_lod, 1},
        {"PSX_TEXTURE_LOD", "0", gl_renderer_texture_lod, 0},
        {"PSX_ANISO", "8", gl_renderer_anisotropy, 8},
        {"PSX_ANISO", "64", gl_renderer_anisotropy, 16},
        {"PSX_ANISO", "abc", gl_renderer_anisotropy, 1},
        {"PSX_ACCURATE_BLENDING", "0", gl_renderer_accurate_blending, 0},
        {"PSX_ACCURATE_BLENDING", "1", gl_renderer_accurate_blending, 1},
        {"PSX_PGXP_COLOR", "1", gl_renderer_get_pgxp_color_perspective, 1},
        {"PSX_PGXP_SEAM", "2", gl_renderer_get_pgxp_seam, 2},
        {"PSX_PGXP_SEAM", "7", gl_renderer_get_pgxp_seam, 2},
        {"PSX_PGXP_SEAM", "-3", gl_renderer_get_pgxp_seam, 0},
        {"PSX_GL_TEXWIN_BATCH", "1", gl_renderer_get_texture_window_batching, 1},
        {"PSX_SCANLINES", "1", [] { return gl_renderer_get_scanlines(nullptr); }, 1},
        {"PSX_SCANLINES", "0", [] { return gl_renderer_get_scanlines(nullptr); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.text);
        // Assigning the whole map drops the previous case's variable, so just one switch is set at
        // a time. Globals written by earlier cases stay as they were, because an unset row keeps
        // its value.
        s_env = {{c.name, c.text}};
        read_renderer_switches(table_env);
        // Reading only fills the globals; this call carries them to the renderer. Without it the
        // getter would still answer with the previous case's value.
        apply_gl_options();
        EXPECT_EQ(c.get(), c.want);
    }
    // Strength is tested apart from the table because it comes back through the getter's float
    // pointer and not as its int result.
    s_env = {{"PSX_SCANLINE_STRENGTH", "0.75"}};
    read_renderer_switches(table_env);
    apply_gl_options();
    float strength = 0;
    gl_renderer_get_scanlines(&strength);
    EXPECT_FLOAT_EQ(strength, 0.75f);
}

// game.toml, then settings.toml, then the environment, through the real
// hand-off and a headless bring-up of the test BIOS.
class RendererSwitchOrder : public karvo_test::BringupFixture {
protected:
    // These tests use the process's real environment and the real globals, so both are cleaned
    // here, the globals to fixed values and not to saved ones. The renderer is handed the values
    // only after they are all reset, and the base fixture is torn down last.
    void TearDown() override {
        for (const char* e : {"PSX_SCANLINES", "PSX_SCANLINE_STRENGTH", "PSX_ANISO", "PSX_FMV_CHROMA"})
            unsetenv(e);
        host_set_exe_dir_for_tests({});
        g_video_scanlines = 0;
        g_video_scanline_strength = 0.5;
        g_video_anisotropy = 1;
        g_video_fmv_chroma_smoothing = 0;
        g_video_renderer = 0;
        g_active_config_path = nullptr;
        apply_gl_options();
        karvo_test::BringupFixture::TearDown();
    }
};

// Each layer gives the strength a different number, so the result names its source: 0.2 is from
// game.toml, 0.3 from settings.toml and 0.7 from the environment.
TEST_F(RendererSwitchOrder, the_environment_wins_over_settings_and_settings_over_the_title) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> env;
        int scanlines;
        float strength;
        int aniso, chroma;
    };
    // With files only, scanlines, anisotropy 4 and chroma come from the title, because
    // settings.toml names nothing but the strength. In the last case the strength 2 is outside 0
    // to 1 and the result is 0.3, so a refused variable falls back to the winning file and not to
    // the title's 0.2.
    const Case cases[] = {
        {"files only: the title's switches, the settings' strength", {}, 1, 0.3f, 4, 1},
        {"the environment replaces both",
         {{"PSX_SCANLINES", "0"}, {"PSX_SCANLINE_STRENGTH", "0.7"}, {"PSX_ANISO", "8"}, {"PSX_FMV_CHROMA", "0"}},
         0, 0.7f, 8, 0},
        {"a strength out of range is ignored", {{"PSX_SCANLINE_STRENGTH", "2"}}, 1, 0.3f, 4, 1},
    };
    cfgtest::ConfigDir d;
    // The title asks for the software renderer, yet the OpenGL settings are still handed over and
    // can be read back, which is what lets this test run without a GL context.
    const fs::path toml = d.game_toml(std::string(cfgtest::kBase) +
                                      "[video]\nrenderer = \"software\"\nscanlines = true\nscanline_strength = 0.2\n"
                                      "anisotropic_filtering = 4\nfmv_chroma_smoothing = true\n");
    // The file goes in the fixture's folder, not in the one that holds game.toml. Naming that
    // folder as the program's own on the next line is how the user-settings hand-off comes to find
    // it.
    std::ofstream(dir / "settings.toml") << "[video]\nscanline_strength = 0.3\n";
    host_set_exe_dir_for_tests(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The environment outlives a pass of the loop. If the second case's PSX_ANISO=8 stayed
        // set, the third would see 8 where it expects 4.
        for (const char* e : {"PSX_SCANLINES", "PSX_SCANLINE_STRENGTH", "PSX_ANISO", "PSX_FMV_CHROMA"}) unsetenv(e);
        for (const auto& [k, v] : c.env) setenv(k, v, 1);
        StartupRecord rec;
        rec.argv0 = argv0.c_str();
        rec.cli.game_path = toml.string();
        testing::internal::CaptureStdout();
        // The title has to be handed over before the user settings, so that the later step can
        // replace what the earlier one wrote. A negative result means start-up may go on to its
        // next step.
        ASSERT_LT(handoff_title_config(rec), 0);
        ASSERT_LT(handoff_user_settings(rec), 0);
        r.has_title = false;  // the run itself boots the test BIOS alone
        // Every case is a full bring-up in the same process, so the previous registration is
        // dropped before the test backend is registered again.
        psx_bios_reset_for_tests();
        psx_bios_register(&backend);
        const int rc = bringup_and_run(r, bios);
        // Capture ends before the checks so that the program's output can be printed with a
        // failure.
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, 0) << out;
        float strength = 0;
        EXPECT_EQ(gl_renderer_get_scanlines(&strength), c.scanlines);
        EXPECT_FLOAT_EQ(strength, c.strength);
        EXPECT_EQ(gl_renderer_anisotropy(), c.aniso);
        EXPECT_EQ(gl_renderer_fmv_chroma_smoothing(), c.chroma);
    }
}

// A mod's texture filter reached the backend before bring-up chose it: the
// filter bring-up sets is the mod's when there is one, else the setting,
// and the supersampling line names what was set.
class RendererTextureFilter : public karvo_test::BringupFixture {
protected:
    // -1 means that no mod has chosen a filter. Leaving 0 or 1 here would override the setting in
    // a later bring-up.
    void TearDown() override {
        g_mod_texfilter = -1;
        g_video_texfilter = 0;
        unsetenv("PSX_TEXTURE_FILTER");
        karvo_test::BringupFixture::TearDown();
    }
};

TEST_F(RendererTextureFilter, a_mods_filter_wins_over_the_setting_and_the_switch) {
    // A mod's 0 is a choice like any other: it turns filtering off over a setting of 1 and over
    // the switch's "1". Only with -1 do the setting and the switch count.
    struct Case {
        int32_t mod, setting;
        const char* env;
        bool filtered;
    } cases[] = {{-1, 0, nullptr, false}, {-1, 1, nullptr, true}, {1, 0, nullptr, true},
                 {0, 1, nullptr, false},  {-1, 0, "1", true},      {0, 0, "1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mod " << c.mod << ", setting " << c.setting << ", switch "
                                          << (c.env ? c.env : "-"));
        g_mod_texfilter = c.mod;
        g_video_texfilter = c.setting;
        if (c.env)
            setenv("PSX_TEXTURE_FILTER", c.env, 1);
        else
            unsetenv("PSX_TEXTURE_FILTER");
        psx_bios_reset_for_tests();
        psx_bios_register(&backend);
        testing::internal::CaptureStdout();
        EXPECT_EQ(bringup_and_run(r, bios), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(gr_texture_filter() != 0, c.filtered);
        // The comparison works both ways: the whole bilinear line has to be there when filtering
        // is on and must be absent when it is off.
        EXPECT_EQ(out.find("karvo: supersampling 1x (antialiasing on, texture filter bilinear)\n") != std::string::npos,
                  c.filtered)
            << out;
    }
}

// PSX_SMOOTH_60FPS, read with the user settings: set, it decides.
TEST(RendererSmooth60, the_switch_is_read_with_the_user_settings) {
    // The text is read as a number and any non-zero number turns the feature on, so "2" gives 1.
    // "abc" has no digits, reads as 0 and turns a setting of 1 off, unlike the Flag rows above,
    // where "yes" means on.
    struct Case {
        const char* text;
        int32_t before, want;
    } cases[] = {{nullptr, 0, 0}, {nullptr, 1, 1}, {"1", 0, 1}, {"2", 0, 1}, {"0", 1, 0}, {"abc", 1, 0}};
    // The program's folder is an empty temporary one, so no settings.toml can change the value,
    // and an unset variable must leave what was there before.
    karvo_test::TempDir dir;
    host_set_exe_dir_for_tests(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        if (c.text)
            setenv("PSX_SMOOTH_60FPS", c.text, 1);
        else
            unsetenv("PSX_SMOOTH_60FPS");
        g_smooth_60fps = c.before;
        StartupRecord r;
        testing::internal::CaptureStdout();
        EXPECT_LT(handoff_user_settings(r), 0);
        // Ends the capture and drops the text; only the global matters here.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_smooth_60fps, c.want);
    }
    unsetenv("PSX_SMOOTH_60FPS");
    host_set_exe_dir_for_tests({});
    g_smooth_60fps = 0;
    g_video_vsync = 1;
}

TEST(RendererSummary, lines_follow_the_facts) {
    struct Case {
        const char* what;
        RendererSummaryFacts f;
        std::string want;
    };
    // Starts from the default facts and lets each case change only the fields it is about. The
    // expected texts therefore also depend on the defaults: 4:3, 1x, nearest and a reference of
    // 240 lines.
    auto facts = [](auto&& edit) {
        RendererSummaryFacts f;
        edit(f);
        return f;
    };
    // An empty text is a real expectation: plain facts print nothing at all. 8:6 is compared as a
    // ratio and counts as 4:3, since 8 x 3 equals 6 x 4. Filter values 1 and 3 are both named
    // bilinear, and a line count of -1 stands for matching the display.
    const Case cases[] = {
        {"4:3 at 1x, nearest, raw screen: nothing", facts([](RendererSummaryFacts&) {}), ""},
        {"widescreen through the GTE with sprite tags",
         facts([](RendererSummaryFacts& f) {
             f.aspect_num = 16, f.aspect_den = 9, f.sprite_tags = true;
         }),
         "karvo: widescreen 16:9 (GTE X-squash + stretched present + sprite tags; engages at game entry)\n"},
        {"native-wide with the HUD squash",
         facts([](RendererSummaryFacts& f) {
             f.aspect_num = 21, f.aspect_den = 9, f.native_wide = true, f.hud_squash = true;
         }),
         "karvo: widescreen 21:9 (native-wide, present 1:1 + HUD squash; engages at game entry)\n"},
        {"8:6 is 4:3", facts([](RendererSummaryFacts& f) { f.aspect_num = 8, f.aspect_den = 6; }), ""},
        {"1080p at 5x with antialiasing",
         facts([](RendererSummaryFacts& f) {
             // The summary prints the scales it is given and does not work them out from the line
             // counts, so a case has to fill in both the requested and the actual scale.
             f.lines = 1080, f.requested_scale = 5, f.scale = 5, f.antialiasing = true;
         }),
         "karvo: internal resolution 1080p (reference 240 lines): 5x requested\n"
         "karvo: supersampling 5x (antialiasing on, texture filter nearest)\n"},
        {"match display before the window",
         facts([](RendererSummaryFacts& f) { f.lines = -1; }),
         "karvo: internal resolution Match display (reference 240 lines): measured when the game window opens\n"},
        {"a line count, filtered at 1x",
         facts([](RendererSummaryFacts& f) {
             f.lines = 600, f.ref_lines = 200, f.requested_scale = 3, f.scale = 3, f.texture_filter = 3;
         }),
         "karvo: internal resolution 600 lines (reference 200 lines): 3x requested\n"
         "karvo: supersampling 3x (antialiasing off, texture filter bilinear)\n"},
        {"bilinear at 1x", facts([](RendererSummaryFacts& f) { f.texture_filter = 1; }),
         "karvo: supersampling 1x (antialiasing off, texture filter bilinear)\n"},
        {"each screen model", facts([](RendererSummaryFacts& f) { f.screen = 3; }),
         "karvo: screen-colour model trinitron\n"},
        {"composite", facts([](RendererSummaryFacts& f) { f.screen = 2; }), "karvo: screen-colour model composite\n"},
        {"crt", facts([](RendererSummaryFacts& f) { f.screen = 1; }), "karvo: screen-colour model crt\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(renderer_summary_text(c.f), c.want);
    }
}

TEST(RendererCadence, every_cadence_line) {
    // 1000 / 59.94 is about 16.68335 ms, which the lines print rounded to 16.6834.
    const double ntsc = 1000.0 / 59.94;
    const std::string pacer = "karvo: present cadence: wall-clock pacer (16.6834 ms/frame)\n";
    const std::string uncapped = "karvo: present cadence: uncapped (no pacer, no vsync)\n";
    const std::string off60 = "karvo: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 60 Hz panel\n";
    const std::string off75 = "karvo: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 75 Hz panel\n";
    const std::string unknown =
        "karvo: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off (host refresh unknown)\n";
    struct Case {
        const char* what;
        CadenceFacts f;
        std::string want;
    };
    // The period is the pacer's, with 0 meaning uncapped, and is separate from the guest's period,
    // which starts as NTSC. The edit runs last so that a case can replace the guest period too, as
    // the PAL and "no guest period" cases do.
    auto facts = [&](int vsync, double period, double hz, auto&& edit) {
        CadenceFacts f;
        f.vsync = vsync;
        f.period_ms = period;
        f.host_hz = hz;
        f.guest_period_ms = ntsc;
        edit(f);
        return f;
    };
    auto none = [](CadenceFacts&) {};
    // Driver vsync keeps the cadence only when it is on (1 or -1) and the panel fits the guest: 60
    // Hz is 16.6667 ms against 16.6834 ms and passes, 75 Hz is 13.3333 ms and does not, nor does
    // 60 Hz for a PAL guest's 20 ms. A period of 0 prints the uncapped line even when vsync was
    // asked for. Interpolation and netplay's vsync-off leave the bare pacer line, without the note
    // about the driver.
    const Case cases[] = {
        {"vsync off", facts(0, ntsc, 60, none), pacer},
        {"vsync off, uncapped", facts(0, 0, 60, none), uncapped},
        {"adaptive never owns the cadence", facts(2, ntsc, 60, none), off60},
        {"adaptive, refresh unknown", facts(2, ntsc, 0, none), unknown},
        {"adaptive with interpolation", facts(2, ntsc, 60, [](CadenceFacts& f) { f.interpolation = true; }), pacer},
        {"vsync on a matching panel",
         facts(1, 1000.0 / 60, 60, none),
         "karvo: present cadence: driver vsync (60.0 Hz panel; wall-clock cap 16.6667 ms/frame)\n"},
        {"vsync on a 75 Hz panel", facts(1, ntsc, 75, none), off75},
        {"vsync, refresh unknown", facts(1, ntsc, 0, none), unknown},
        {"vsync, uncapped", facts(1, 0, 60, none), uncapped},
        {"vsync given up by the presenter",
         facts(1, ntsc, 60, [](CadenceFacts& f) { f.vsync_disabled = true; }), off60},
        {"vsync given up, uncapped", facts(1, 0, 60, [](CadenceFacts& f) { f.vsync_disabled = true; }), uncapped},
        {"vsync with interpolation", facts(1, ntsc, 60, [](CadenceFacts& f) { f.interpolation = true; }), pacer},
        {"netplay turned vsync off",
         facts(1, ntsc, 60, [](CadenceFacts& f) { f.netplay_vsync_off = true; }), pacer},
        {"netplay active", facts(1, ntsc, 60, [](CadenceFacts& f) { f.netplay_active = true; }), off60},
        {"no guest period", facts(1, ntsc, 60, [](CadenceFacts& f) { f.guest_period_ms = 0; }), off60},
        {"immediate (-1) on a matching panel",
         facts(-1, 1000.0 / 60, 60, none),
         "karvo: present cadence: driver vsync (60.0 Hz panel; wall-clock cap 16.6667 ms/frame)\n"},
        {"PAL guest on a 60 Hz panel",
         facts(1, 20, 60, [](CadenceFacts& f) { f.guest_period_ms = 20; }),
         "karvo: present cadence: wall-clock pacer (20.0000 ms/frame); driver vsync off on 60 Hz panel\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(present_cadence_line(c.f), c.want);
    }
}

// ---- bezel artwork --------------------------------------------------------

karvo_e2e::Frame checker(uint32_t w, uint32_t h) {
    karvo_e2e::Frame f;
    f.width = w, f.height = h;
    // Three bytes per pixel with no padding between rows. The width is widened first so that the
    // product is not worked out in 32 bits.
    f.rgb.resize(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &f.rgb[(size_t(y) * w + x) * 3];
            // Red grows by 40 per column and green by 40 per row, so a pixel's colour tells where
            // it came from. This holds for columns and rows 0 to 6; at 7 the product is 280 and
            // wraps to 24.
            p[0] = uint8_t(x * 40), p[1] = uint8_t(y * 40), p[2] = uint8_t((x ^ y) & 1 ? 255 : 0);
        }
    return f;
}

TEST(BezelArtwork, decodes_png_to_rgba_and_refuses_what_it_cannot_read) {
    karvo_test::TempDir dir;
    ASSERT_TRUE(karvo_e2e::write_png(dir / "art.png", checker(6, 4)));
    BezelImage img;
    std::string why;
    ASSERT_TRUE(bezel_artwork_decode(dir / "art.png", img, why)) << why;
    EXPECT_EQ(img.width, 6);
    EXPECT_EQ(img.height, 4);
    // Fatal, because the pixel read below would lie outside a smaller buffer.
    ASSERT_EQ(img.rgba.size(), 6u * 4u * 4u);
    // The last pixel of the picture: 3 x 6 + 5 = 23, so byte 92. Red is 5 x 40 = 200, green is 3 x
    // 40 = 120 and blue is 0 because 5 xor 3 is 6, an even number. Swapped channels or axes would
    // show here. The source has no alpha, so the decoder has to supply 255.
    const uint8_t* p = &img.rgba[(size_t(3) * 6 + 5) * 4];  // (5, 3)
    EXPECT_EQ(p[0], 200);
    EXPECT_EQ(p[1], 120);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[3], 255);

    // Opening the stream is enough to create the file; the temporary closes it at once with
    // nothing in it.
    std::ofstream(dir / "empty.png", std::ios::binary);
    std::ofstream(dir / "junk.png", std::ios::binary) << "this is not an image at all";
    std::string trunc;
    {
        std::ifstream in(dir / "art.png", std::ios::binary);
        trunc.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The first half still begins as a real PNG, so this case fails on missing data, whereas
    // junk.png is not an image from its first byte.
    std::ofstream(dir / "cut.png", std::ios::binary) << trunc.substr(0, trunc.size() / 2);
    fs::create_directories(dir / "folder.png");
    // For the two files that reach the decoder only the path and the colon are checked, since the
    // rest of the reason is the decoder's own wording.
    struct Case {
        const char* file;
        const char* why;
    } cases[] = {{"missing.png", " is not a readable file"},
                 {"folder.png", " is not a readable file"},
                 {"empty.png", " is empty"},
                 {"junk.png", ": "},
                 {"cut.png", ": "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        BezelImage out;
        // A non-zero width beforehand makes the check for 0 below meaningful: a refusal has to
        // clear the caller's image and not merely leave it alone.
        out.width = 9;
        std::string reason;
        EXPECT_FALSE(bezel_artwork_decode(dir / c.file, out, reason));
        EXPECT_NE(reason.find((dir / c.file).string() + c.why), std::string::npos) << reason;
        EXPECT_EQ(out.width, 0);
        EXPECT_TRUE(out.rgba.empty());
    }
}

TEST(BezelArtwork, load_says_why_it_did_not_load) {
    karvo_test::TempDir dir;
    ASSERT_TRUE(karvo_e2e::write_png(dir / "art.png", checker(4, 4)));
    // An empty path means that no artwork was asked for: the result is -1 and nothing is printed.
    // Once a path is given the result is 0 even though the picture was not loaded, and the printed
    // line carries the reason.
    struct Case {
        const char* path;
        bool gl;
        int rc;
        std::string line;
    } cases[] = {
        {"", true, -1, ""},
        {"art.png", false, 0,
         "karvo: bezel artwork not loaded: it is drawn by the OpenGL renderer, which is not running\n"},
        {"nothing.png", true, 0, "karvo: bezel artwork not loaded: " + (dir / "nothing.png").string() +
                                     " is not a readable file\n"},
        // No context here: the renderer refuses a picture it cannot upload.
        {"art.png", true, 0, "karvo: bezel artwork not loaded: the OpenGL renderer refused the 4x4 image " +
                                 (dir / "art.png").string() + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.gl ? " gl" : " no gl"));
        testing::internal::CaptureStdout();
        EXPECT_EQ(load_bezel_artwork(c.path, dir.path(), c.gl), c.rc);
        // The whole output is compared, so an extra line fails the case as surely as a missing
        // one.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        // Holds for the picture that decoded but was refused by the renderer as well: a failed
        // upload must not leave a bezel marked as present.
        EXPECT_EQ(gl_renderer_has_bezel(), 0);
    }
}

}  // namespace
