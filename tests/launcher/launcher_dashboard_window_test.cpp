// The screen loop in a real window (SDL2, OpenGL 3 on llvmpipe, Xvfb): a UI
// script takes shots of the dashboard and the settings page and quits; a
// smoke run ends by itself; a quit event closes the window. Each ends with
// the closed result. Skipped when Xvfb is not installed.
#include "launcher/screens/launcher_imgui.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <SDL2/SDL.h>
#include <stb_image.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_window_run.h"
#include "platform/env.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

// Runs launcher_backend_run against a window on a private X display and judges it by its return
// value, the model it leaves behind and the PNG files it writes. The runs share one static model,
// which launcher_model_init fills afresh before each of them. The script and the smoke frame count
// travel through environment variables, so a case sets or clears both and then resets the env
// cache before its window is created. The shots are decoded after the last run. A separate test
// compares the seam tables and needs no display.
LauncherModel& model() {
    static LauncherModel m;
    return m;
}

struct Png {
    int w = 0, h = 0;
    std::string pixels;
};

// A missing or undecodable file gives a null `px` and so empty `pixels`. Three channels are
// requested whatever the PNG holds, so a full shot yields 1100 * 880 * 3 = 2904000 bytes.
Png read_png(const fs::path& path) {
    Png p;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int n = 0;
    unsigned char* px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                              int(bytes.size()), &p.w, &p.h, &n, 3);
    if (px) p.pixels.assign(reinterpret_cast<const char*>(px), size_t(p.w) * size_t(p.h) * 3);
    stbi_image_free(px);
    return p;
}

TEST(LauncherDashboardWindow, the_real_seams_reach_the_window_platform_and_this_loop) {
    const LauncherRunSeams& s = launcher_run_real_seams();
    EXPECT_EQ(s.backend_run, &launcher_backend_run);
    // The slots have different function types; the casts to const void* let one loop test them all
    // for null.
    for (const void* slot : {(const void*)s.picker_selftest, (const void*)s.platform_open,
                             (const void*)s.platform_close, (const void*)s.platform_logical_size,
                             (const void*)s.platform_set_icon, (const void*)s.platform_set_quit_sdl})
        EXPECT_NE(slot, nullptr);
    const LauncherRunSeams& d = launcher_run_default_seams();
    EXPECT_NE(s.platform_open, d.platform_open);
    EXPECT_NE(s.picker_selftest, d.picker_selftest);
    EXPECT_EQ(s.binds_load, &launcher_binds_load);  // the stores load beside the program
}

TEST(LauncherDashboardWindow, scripted_shots_smoke_runs_and_quit_all_close_the_window) {
    if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
    karvo_test::XvfbDisplay xvfb;
    std::string why;
    // The 1280x1024 screen leaves room for the whole 1100x880 window.
    ASSERT_TRUE(xvfb.start(&why, "1280x1024x24", 120)) << why;
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    karvo_test::TempDir dir;
    const fs::path dash = dir / "dash.png", settings = dir / "settings.png";

    VantoLauncherCGameInfo gi{};
    gi.system_name = "PLAYSTATION";
    gi.system_id = "psx";
    gi.title = "Demo";
    gi.player_count = 2;
    gi.media_noun = "Disc";
    const LauncherTheme theme = launcher_theme_for_system("psx");

    struct Case {
        const char* what;
        std::string script, smoke;
        bool push_quit;
        // The view the model must hold when the run has returned: 1 after the script's
        // "view:settings", 0 where nothing switches it.
        int32_t view_after;
    } cases[] = {
        {"script",
         "wait:2;shot:" + dash.string() + ";view:settings;wait:1;shot:" + settings.string() + ";quit", "",
         false, 1},
        {"smoke frames", "", "3", false, 0},
        {"quit event", "", "", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.script.empty())
            ::unsetenv("VAV_SCRIPT");
        else
            ::setenv("VAV_SCRIPT", c.script.c_str(), 1);
        if (c.smoke.empty())
            ::unsetenv("VAV_SMOKE_FRAMES");
        else
            ::setenv("VAV_SMOKE_FRAMES", c.smoke.c_str(), 1);
        // Must follow the setenv calls and precede the run; values cached for the previous case
        // would otherwise still apply.
        platform::env_reset_cache_for_tests();
        // The script case leaves view at 1, so without this refill the later cases could not
        // expect 0.
        launcher_model_init(&model(), nullptr, &gi, nullptr);
        karvo_test::X11LeakPause pause;
        testing::internal::CaptureStderr();
        LauncherPlatform* p = launcher_platform_create("dashboard", 1100, 880);
        // The quit event is queued before the loop starts, so this case needs no second thread to
        // send it.
        if (p && c.push_quit) {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
        // -1 marks a window that was not created and cannot be mistaken for the expected 2.
        const int32_t result = p ? launcher_backend_run(p, &model(), &theme) : -1;
        launcher_platform_destroy(p);
        // The capture ends before the first assertion, because a failed ASSERT returns at once and
        // GoogleTest allows one stderr capture at a time.
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_NE(p, nullptr) << err;
        EXPECT_EQ(result, 2) << err;
        EXPECT_EQ(model().result, 2);
        EXPECT_EQ(model().view, c.view_after);
    }
    ::unsetenv("VAV_SCRIPT");
    ::unsetenv("VAV_SMOKE_FRAMES");
    // With the variables gone, the cache is dropped too, so later tests in this process do not
    // pick up the last case's values.
    platform::env_reset_cache_for_tests();

    const Png a = read_png(dash), b = read_png(settings);
    EXPECT_EQ(a.w, 1100);
    EXPECT_EQ(a.h, 880);
    EXPECT_EQ(b.w, 1100);
    EXPECT_EQ(b.h, 880);
    EXPECT_NE(a.pixels, b.pixels);  // the view switch reached the screen
}

}  // namespace
