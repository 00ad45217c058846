// The scripted mode: splitting, one step per frame, waiting, commands that
// wait for the model, the model-side commands, events injected into SDL's
// queue (text in pieces cut at character starts), and screenshots of a real
// back buffer on a private Xvfb (skipped without Xvfb).
#include "launcher/launcher_ui_script.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <stb_image.h>

#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "platform/env.h"
#include "platform/sdl/psx_sdl.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

namespace {

// The empty parentheses value-initialise the model. The tests count on a new one having view 0,
// config_player 0 and result 0; frames_to_close would return after its first step if result began
// at another value.
std::unique_ptr<LauncherModel> fresh_model() {
    return std::unique_ptr<LauncherModel>(new LauncherModel());
}

// The script travels through the environment: launcher_debug_init has to run while VAV_SCRIPT is
// set, and the parsed commands outlive the variable, which is unset at once so that a later init
// does not pick it up. Init reports the command count on stderr; that line is captured and dropped
// to keep it out of the captures the tests make afterwards.
void load(const std::string& script) {
    ::setenv("VAV_SCRIPT", script.c_str(), 1);
    testing::internal::CaptureStderr();
    launcher_debug_init();
    testing::internal::GetCapturedStderr();
    ::unsetenv("VAV_SCRIPT");
}

// Frames until the model's result is set (0: not within `limit`).
int frames_to_close(LauncherModel& m, int limit = 100) {
    // Counting from 1 makes the return value the number of steps taken, including the one that set
    // the result.
    for (int f = 1; f <= limit; ++f) {
        launcher_debug_step(nullptr, &m);
        if (m.result) return f;
    }
    return 0;
}

// Blanks before a command are dropped and blanks after it are kept, so " \t view:settings " is
// stored as "view:settings " with its last space. Pieces that hold nothing but blanks do not
// become commands.
TEST(LauncherUiScript, splits_at_semicolons_and_keeps_at_most_64_commands) {
    struct Case {
        std::string script;
        std::vector<std::string> want;
    } cases[] = {
        {"wait:1;;;  quit", {"wait:1", "quit"}},
        {" \t view:settings ; ;shot:a.png;", {"view:settings ", "shot:a.png"}},
        {";;;", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        load(c.script);
        ASSERT_EQ(launcher_debug_command_count(), int(c.want.size())) << c.script;
        for (size_t i = 0; i < c.want.size(); ++i)
            EXPECT_STREQ(launcher_debug_command(int(i)), c.want[i].c_str());
        EXPECT_EQ(launcher_debug_active(), c.want.empty() ? 0 : 1) << c.script;
    }
    std::string seventy;
    // The commands are numbered from 0, so the last of the 64 kept is wait:63, and wait:64 to
    // wait:69 are dropped. The init is repeated here by hand because load throws away the stderr
    // line this case checks.
    for (int i = 0; i < 70; ++i) seventy += "wait:" + std::to_string(i) + ";";
    ::setenv("VAV_SCRIPT", seventy.c_str(), 1);
    testing::internal::CaptureStderr();
    launcher_debug_init();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dbg] script: 64 commands\n");
    ::unsetenv("VAV_SCRIPT");
    EXPECT_EQ(launcher_debug_command_count(), 64);
    EXPECT_STREQ(launcher_debug_command(63), "wait:63");
}

// A wait uses one frame to be read and then one frame per count: wait:3;quit is 1 + 3 frames and
// quit on the 5th. A negative or non-numeric count acts as 0 and still costs its own frame, so
// wait:-4;wait:x;quit closes on the 3rd. An unknown command costs a frame too, and commands after
// quit are not reached.
TEST(LauncherUiScript, frames_until_the_launcher_closes) {
    struct Case {
        const char* script;
        int frames;
    } cases[] = {
        {"wait:3;quit", 5},
        {"quit", 1},
        {"wait:0;quit", 2},
        {"wait:-4;wait:x;quit", 3},
        {"wait:2", 4},                   // the step past the last command closes
        {"shot:/nonexistent/a.png", 2},  // no platform: nothing written, closes next step
        {"bogus;quit;wait:9", 2},
    };
    for (const Case& c : cases) {
        load(c.script);
        auto m = fresh_model();
        testing::internal::CaptureStderr();
        EXPECT_EQ(frames_to_close(*m), c.frames) << c.script;
        const std::string err = testing::internal::GetCapturedStderr();
        // Running quit and running past the last command leave the same result, so the frame count
        // is what tells the cases apart.
        EXPECT_EQ(m->result, 2) << c.script;
        if (std::string(c.script).rfind("bogus", 0) == 0) EXPECT_EQ(err, "[dbg] unknown command: bogus\n");
    }
    // A result already set stops the script.
    load("view:settings;quit");
    auto m = fresh_model();
    // With the result set beforehand, the step must neither run view:settings, which would make
    // the view 1, nor replace the 1 with quit's 2.
    m->result = 1;
    launcher_debug_step(nullptr, m.get());
    EXPECT_EQ(m->view, 0);
    EXPECT_EQ(m->result, 1);
}

// A scripted run steps the UI's clock by 1/60 s a frame, so a shot taken at
// frame N shows the same fade whatever the machine's frame times; without a
// script the real clock runs. The clock stays fixed to the last frame.
TEST(LauncherUiScript, a_script_fixes_the_frame_clock_at_60_hz) {
    struct Case {
        const char* script;
        float seconds;
    } cases[] = {{"wait:2", 1.0f / 60.0f}, {";;", 0.0f}, {"", 0.0f}};
    for (const Case& c : cases) {
        // A new load replaces the previous script's state: ";;" has no commands and must read 0
        // although the case before it left the clock at 1/60.
        load(c.script);
        EXPECT_FLOAT_EQ(launcher_debug_frame_seconds(), c.seconds) << c.script;
    }
    load("quit");
    auto m = fresh_model();
    ASSERT_EQ(frames_to_close(*m), 1);
    EXPECT_FLOAT_EQ(launcher_debug_frame_seconds(), 1.0f / 60.0f);
}

// Player numbers are clamped to 0..7, so 12 becomes 7 and -1 becomes 0. An unknown view name
// leaves the model at view 0, where it started. One step is enough, since a view or player command
// runs in the frame that reads it.
TEST(LauncherUiScript, model_commands_set_views_and_players) {
    struct Case {
        const char* script;
        int32_t view, player;
    } cases[] = {
        {"player:12", 0, 7},         {"player:-1", 0, 0},         {"player:3", 0, 3},
        {"view:settings", 1, 0},     {"view:lobby", 7, 0},        {"view:credits", 6, 0},
        {"view:netplay_mode", 8, 0}, {"view:assist_tools", 5, 0}, {"view:controller", 2, 0},
        {"view:mods", 4, 0},         {"view:nowhere", 0, 0},
    };
    for (const Case& c : cases) {
        load(c.script);
        auto m = fresh_model();
        launcher_debug_step(nullptr, m.get());
        EXPECT_EQ(m->view, c.view) << c.script;
        EXPECT_EQ(m->config_player, c.player) << c.script;
    }
    load("view:netplay");
    auto m = fresh_model();
    // view:netplay does more than change the view: a pending lobby connection must be cleared in
    // the same step.
    m->lobby_connect_pending = 1;
    launcher_debug_step(nullptr, m.get());
    EXPECT_EQ(m->view, 3);
    EXPECT_EQ(m->lobby_connect_pending, 0);
}

// layout: writes the frame just drawn; a path that cannot be written is
// one line on stderr, and the script goes on.
TEST(LauncherUiScript, layout_writes_the_last_frame_or_says_it_could_not) {
    karvo_test::TempDir dir;
    const std::string good = (dir / "frame.txt").string();
    const std::string bad = (dir / "missing" / "frame.txt").string();
    load(("layout:" + good + ";layout:" + bad + ";view:settings").c_str());
    auto m = fresh_model();
    testing::internal::CaptureStderr();
    // One step per command. The second one fails to write, and view 1 after the third shows that
    // the failure did not end the script. The good file must exist even though no platform was
    // passed and this test drew no frame.
    for (int i = 0; i < 3; ++i) launcher_debug_step(nullptr, m.get());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::filesystem::exists(good));
    EXPECT_EQ(err, "[dbg] layout FAILED -> " + bad + "\n");
    EXPECT_EQ(m->view, 1);
}

// Atomic because the release thread writes it while gated_verify spins on it. The check cannot run
// on the test's own thread: launcher_model_init would then never return, as nothing has released
// the gate by that time.
std::atomic<bool> s_disc_released{false};

// A host whose disc check answers only once the test lets it.
int32_t gated_verify(const char*, VantoLauncherCDiscVerify* out) {
    while (!s_disc_released.load()) std::this_thread::yield();
    out->verdict = 1;
    out->netplay_ok = 1;
    return 1;
}

TEST(LauncherUiScript, settle_holds_the_frame_until_the_disc_check_answers) {
    karvo_test::TempDir dir;
    const std::string disc = (dir / "disc.bin").string();
    // The stream is a temporary, closed at the end of this statement, so the 2048 bytes are on
    // disk before the model looks at the disc.
    std::ofstream(disc, std::ios::binary) << std::string(2048, 'x');
    VantoLauncherCGameInfo gi{};
    gi.system_name = "PLAYSTATION";
    gi.system_id = "psx";
    gi.disc_verify_fn = gated_verify;
    // Reset before the model is created. A flag left true by an earlier run in the same process
    // would let the check finish early, and the pending assertion below could fail.
    s_disc_released = false;
    auto m = fresh_model();
    launcher_model_init(m.get(), nullptr, &gi, disc.c_str());
    ASSERT_EQ(launcher_model_disc_check_pending(m.get()), 1);

    load("settle;quit");
    // The step below blocks on settle, so the gate has to be opened from another thread; opening
    // it after the step on this one would never happen.
    std::thread release([] { s_disc_released = true; });
    launcher_debug_step(nullptr, m.get());
    release.join();
    // The answer is in: the frame's poll applies it without waiting.
    EXPECT_EQ(launcher_model_poll_disc_check(m.get()), 1);
    EXPECT_EQ(m->disc_verify.verdict, 1);
    // settle used up this step. quit runs only in the next one, which is why the result is still 0
    // here.
    EXPECT_EQ(m->result, 0);
    launcher_debug_step(nullptr, m.get());
    EXPECT_EQ(m->result, 2);
    // The workers are joined while the model and the temporary folder still exist; both are
    // destroyed when the test returns.
    launcher_media_join_workers();
}

// Namespace-scope variables, so that the hook lambdas can write them without a capture. -1 differs
// from the arguments in the script (4 and 2), so a hook that was not called shows up.
int32_t s_capture = -1, s_hk = -1;

TEST(LauncherUiScript, commands_needing_the_model_wait_for_it) {
    load("wait:1;view:lobby;capbtn:4;caphk:2;quit");
    // Before the model: the wait runs and counts down; view:lobby then holds.
    EXPECT_EQ(launcher_debug_step_pending(nullptr), 0);
    EXPECT_EQ(launcher_debug_step_pending(nullptr), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(launcher_debug_step_pending(nullptr), 0);
    const LauncherScriptCaptureHooks hooks{[](LauncherModel*, int32_t b) { s_capture = b; },
                                           [](LauncherModel*, int32_t i) { s_hk = i; }};
    launcher_debug_set_capture_hooks(&hooks);
    auto m = fresh_model();
    launcher_debug_step(nullptr, m.get());
    EXPECT_EQ(m->view, 7);
    launcher_debug_step(nullptr, m.get());
    launcher_debug_step(nullptr, m.get());
    EXPECT_EQ(s_capture, 4);
    EXPECT_EQ(s_hk, 2);
    EXPECT_EQ(m->result, 0);
    launcher_debug_step(nullptr, m.get());
    EXPECT_EQ(m->result, 2);
    // The hook table is a local variable, so it is taken out again before the test ends.
    launcher_debug_set_capture_hooks(nullptr);
    // Without a model the end of the script is reported once reached.
    load("wait:1;quit");
    // The third call reaches quit, which needs no model here: it returns 1 to report the end
    // instead of holding as view:lobby did.
    EXPECT_EQ(launcher_debug_step_pending(nullptr), 0);
    EXPECT_EQ(launcher_debug_step_pending(nullptr), 0);
    EXPECT_EQ(launcher_debug_step_pending(nullptr), 1);
}

// Starts only SDL's event subsystem, without a window. A scripted key, click or text command goes
// into the queue during a step, and the test takes it out again with drain.
class LauncherUiScriptEvents : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(psdl::Init(psdl::kInitEvents)) << psdl::GetError(); }
    void TearDown() override { psdl::QuitSubSystem(psdl::kInitEvents); }
    // Empties the whole queue but returns only text, key and mouse events, in queue order; other
    // types are discarded so they cannot shift the indexes the tests use. The tests also call it
    // first, to clear events left from before.
    std::vector<SDL_Event> drain() {
        std::vector<SDL_Event> out;
        SDL_Event e;
        while (psdl::PollEvent(&e))
            if (e.type == SDL_TEXTINPUT || e.type == SDL_KEYDOWN || e.type == SDL_KEYUP ||
                e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP)
                out.push_back(e);
        return out;
    }
};

TEST_F(LauncherUiScriptEvents, long_text_arrives_whole_in_pieces_cut_at_character_starts) {
    drain();
    std::string text;
    // The literal is split before "bc" because a hex escape takes as many hex digits as follow:
    // written in one piece, \xAC would swallow the b and the c. The bytes per character are 1 + 2
    // + 3 + 1 + 1 = 8, and 20 repeats give 160.
    for (int i = 0; i < 20; ++i)
        text +=
            "a\xC3\xA9\xE2\x82\xAC"
            "bc";  // 5 characters, 8 bytes
    ASSERT_EQ(text.size(), 160u);
    load("text:" + text);
    launcher_debug_step_pending(nullptr);
    std::string got;
    int pieces = 0;
    for (const SDL_Event& e : drain()) {
        ASSERT_EQ(e.type, uint32_t(SDL_TEXTINPUT));
        const std::string piece = e.text.text;
        // SDL's text event holds 32 bytes with the closing NUL, which leaves 31 for text. 160
        // bytes need at least 6 such pieces, as 5 x 31 is 155.
        EXPECT_LE(piece.size(), 31u);
        // UTF-8 continuation bytes have the top bits 10, so a piece that starts with one was cut
        // inside a character. Full pieces would not always fit: one starting at byte 62 has to
        // stop after 29 bytes, because the three-byte character at byte 91 would need 32.
        EXPECT_NE(static_cast<unsigned char>(piece[0]) & 0xC0, 0x80) << "piece " << pieces;
        got += piece;
        ++pieces;
    }
    EXPECT_EQ(got, text);
    EXPECT_GE(pieces, 6);
}

TEST_F(LauncherUiScriptEvents, keys_and_clicks_become_event_pairs) {
    drain();
    // A key gives 2 events and a click 3 (motion, down, up), while the unknown key and the
    // malformed click give none: 2 + 2 + 0 + 3 + 0 + 3 = 10. That puts the left click at indexes 4
    // to 6 and the right click at 7 to 9.
    load("key:escape;key:Return;key:NoSuchKey;click:10.5,20;click:oops;rclick:30,40");
    for (int i = 0; i < 2; ++i) launcher_debug_step_pending(nullptr);
    testing::internal::CaptureStderr();
    // The third step is captured alone, so the message can only come from key:NoSuchKey.
    launcher_debug_step_pending(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dbg] unknown key: NoSuchKey\n");
    for (int i = 0; i < 3; ++i) launcher_debug_step_pending(nullptr);
    const std::vector<SDL_Event> ev = drain();
    ASSERT_EQ(ev.size(), 10u);
    EXPECT_EQ(ev[0].type, uint32_t(SDL_KEYDOWN));
    EXPECT_EQ(ev[0].key.keysym.sym, SDLK_ESCAPE);
    EXPECT_EQ(ev[0].key.keysym.scancode, SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(ev[1].type, uint32_t(SDL_KEYUP));
    EXPECT_EQ(ev[2].key.keysym.sym, SDLK_RETURN);
    EXPECT_EQ(ev[4].type, uint32_t(SDL_MOUSEMOTION));
    EXPECT_EQ(ev[5].type, uint32_t(SDL_MOUSEBUTTONDOWN));
    EXPECT_EQ(ev[5].button.button, SDL_BUTTON_LEFT);
    EXPECT_EQ(ev[5].button.clicks, 1);
    // SDL2's button events carry whole coordinates; the scripted 10.5 arrives as 10.
    EXPECT_EQ(ev[5].button.x, 10);
    EXPECT_EQ(ev[5].button.y, 20);
    EXPECT_EQ(ev[6].type, uint32_t(SDL_MOUSEBUTTONUP));
    EXPECT_EQ(ev[6].button.button, SDL_BUTTON_LEFT);
    // rclick: the same pair from the right button.
    EXPECT_EQ(ev[7].type, uint32_t(SDL_MOUSEMOTION));
    EXPECT_EQ(ev[8].type, uint32_t(SDL_MOUSEBUTTONDOWN));
    EXPECT_EQ(ev[8].button.button, SDL_BUTTON_RIGHT);
    EXPECT_EQ(ev[8].button.x, 30);
    EXPECT_EQ(ev[8].button.y, 40);
    EXPECT_EQ(ev[9].type, uint32_t(SDL_MOUSEBUTTONUP));
    EXPECT_EQ(ev[9].button.button, SDL_BUTTON_RIGHT);
}

// ---- screenshots -----------------------------------------------------------

TEST(LauncherUiScriptShot, writes_the_back_buffer_top_row_first_and_reports_failures) {
    if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
    karvo_test::XvfbDisplay xvfb;
    std::string why;
    ASSERT_TRUE(xvfb.start(&why, "1024x768x24", 120)) << why;
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    karvo_test::X11LeakPause pause;
    LauncherPlatform p;
    testing::internal::CaptureStderr();
    const bool opened = launcher_platform_open(&p, "shot", 320, 200);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened);
    // The GL functions are looked up through SDL after the platform is open, because they need the
    // GL context it creates.
    auto clear_color =
        reinterpret_cast<void (*)(float, float, float, float)>(psdl::GL_GetProcAddress("glClearColor"));
    auto clear = reinterpret_cast<void (*)(unsigned)>(psdl::GL_GetProcAddress("glClear"));
    auto enable = reinterpret_cast<void (*)(unsigned)>(psdl::GL_GetProcAddress("glEnable"));
    auto disable = reinterpret_cast<void (*)(unsigned)>(psdl::GL_GetProcAddress("glDisable"));
    auto scissor = reinterpret_cast<void (*)(int, int, int, int)>(psdl::GL_GetProcAddress("glScissor"));
    auto finish = reinterpret_cast<void (*)()>(psdl::GL_GetProcAddress("glFinish"));
    ASSERT_TRUE(clear_color && clear && enable && scissor && disable && finish);
    const int w = p.pixel_width, h = p.pixel_height;
    ASSERT_GT(w, 0);
    // Blue goes over the whole buffer first; then the scissor box limits the second clear, so red
    // covers the upper half only. In the other order blue would cover both halves.
    clear_color(0, 0, 1, 1);
    clear(0x4000);
    enable(0x0C11);                   // scissor test
    // GL counts rows from the bottom, so the box starts at h / 2. Using h - h / 2 for its height
    // also covers an odd size: for 201 rows it starts at 100 and is 101 high.
    scissor(0, h / 2, w, h - h / 2);  // GL's upper half: the picture's top
    clear_color(1, 0, 0, 1);
    clear(0x4000);
    disable(0x0C11);
    finish();

    karvo_test::TempDir dir;
    const std::string path = (dir / "shot.png").string();
    load("shot:" + path + ";quit");
    auto m = fresh_model();
    testing::internal::CaptureStderr();
    launcher_debug_step(&p, m.get());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[dbg] shot -> " + path + " (" + std::to_string(w) + "x" + std::to_string(h) + ")\n");
    int iw = 0, ih = 0, n = 0;
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    // The last argument 0 keeps the file's own channel count, so n == 3 below shows that the
    // picture was written without alpha.
    unsigned char* px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &iw, &ih, &n, 0);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(iw, w);
    EXPECT_EQ(ih, h);
    EXPECT_EQ(n, 3);
    // The decoder returns the top row first. Red in the first pixel therefore proves that GL's
    // bottom-up rows were turned over when the file was written.
    EXPECT_EQ(px[0], 255);  // top-left red
    EXPECT_EQ(px[2], 0);
    // Offset of the first pixel in the last row at 3 bytes a pixel; for a 320 x 200 picture it is
    // 199 * 320 * 3 = 191040.
    const size_t last = (size_t(ih - 1) * size_t(iw)) * 3;
    EXPECT_EQ(px[last + 0], 0);  // bottom-left blue
    EXPECT_EQ(px[last + 2], 255);
    stbi_image_free(px);

    // size: resizes the window and the metrics follow; the next shot has the new size.
    const std::string resized = (dir / "resized.png").string();
    // Loading replaces the earlier script before its quit has run, so the model's result is still
    // 0 and it can be used again. size:0x5 takes a step and must leave the 360 x 240 size alone.
    load("size:360x240;size:0x5;wait:2;shot:" + resized);
    launcher_debug_step(&p, m.get());
    launcher_debug_step(&p, m.get());
    // Under X11 the new size arrives some time after the request, so events are pumped until the
    // metrics show it, for at most 100 x 5 ms.
    for (int i = 0; i < 100 && p.pixel_width != 360; ++i) {
        SDL_PumpEvents();
        SDL_Delay(5);
        launcher_platform_refresh_metrics(&p);
    }
    EXPECT_EQ(p.logical_width, 360);
    EXPECT_EQ(p.pixel_height, 240);
    testing::internal::CaptureStderr();
    // wait:2 takes three steps and the shot the fourth. The step after these runs past the end of
    // the script and sets the result.
    for (int i = 0; i < 4; ++i) launcher_debug_step(&p, m.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dbg] shot -> " + resized + " (360x240)\n");
    EXPECT_EQ(m->result, 0);
    launcher_debug_step(&p, m.get());
    EXPECT_EQ(m->result, 2);

    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_capture_png("/nonexistent-folder/x.png", w, h), 0);
    // A width of 0 is refused without a message: the captured text holds just the one line from
    // the call before.
    EXPECT_EQ(launcher_capture_png("/nonexistent-folder/x.png", 0, h), 0);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[dbg] shot FAILED -> /nonexistent-folder/x.png\n");
    // Closed here, while the private X server is still running; xvfb is destroyed when the test
    // returns.
    launcher_platform_close(&p);
}

}  // namespace
