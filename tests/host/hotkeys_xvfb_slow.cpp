// The hotkeys and the save-state and rewind menus fed by real X key events:
// a private Xvfb server, SDL's x11 video driver, a window made by the host's
// own window routine (with a software renderer for the menus' held-frame
// present) holding the input focus, and keys typed through XTEST on a
// second connection. The effects are those the pushed-event tests check:
// the pump, the menu passes, the blocking loops and the held-key readers
// see the same keys arrive from the X server. Skipped without Xvfb, libX11,
// libXtst or the X headers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#if __has_include(<X11/keysym.h>)
#include <X11/keysym.h>
#define KARVO_HAVE_X_KEYSYMS 1
#endif

#include "host/bringup.h"
#include "host/frame_cadence.h"
#include "host/host_events.h"
#include "host/host_keymap.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/input/input_config.h"
#include "host/psx_keybinds.h"
#include "host/savestate_menu.h"
#include "host/window_modes.h"
#include "platform/process.h"
#include "platform/leak_scope.h"
#include "platform/sdl/psx_sdl.h"
#include "support/program_copy.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

#ifdef KARVO_HAVE_X_KEYSYMS

namespace {

// Environment values this fixture replaces, put back when it ends (other
// tests of the program may run in the same process).
class EnvOverride {
public:
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? old : "", old != nullptr});
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~EnvOverride() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had) setenv(it->name.c_str(), it->value.c_str(), 1);
            else unsetenv(it->name.c_str());
        }
    }

private:
    struct Saved {
        std::string name, value;
        bool had;
    };
    std::vector<Saved> saved_;
};

class XKeys : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // Larger than the window bring-up makes (640 x 480 here), so that
        // borderless full screen visibly changes it.
        if (!xvfb_.start(&why, "1024x768x24")) GTEST_SKIP() << why;
        if (!keyboard_.open(xvfb_.display(), &why)) GTEST_SKIP() << why;
        env_.set("DISPLAY", xvfb_.display().c_str());
        env_.set("SDL_VIDEODRIVER", "x11");
        env_.set("PSX_FPS_TELEMETRY", nullptr);
        {
            karvo_test::X11LeakPause pause;  // SDL's D-Bus connection
            if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
                GTEST_SKIP() << "SDL video on Xvfb: " << SDL_GetError();
        }
        video_up_ = true;

        // The window as bring-up makes it: resizable, sized from the usable
        // display for 4:3.
        SDL_Rect b{};
        const bool has_bounds = psdl::GetPrimaryDisplayUsableBounds(&b);
        const int32_t w = window_width_for(0, 4, 3, has_bounds, b.w, b.h);
        sdl_window = psdl::CreateWindow("karvo keys", w, 3 * w / 4, psdl::kWindowResizable);
        ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
        window_fullscreen_init(&s_window_fullscreen);
        {
            [[maybe_unused]] platform::ForeignSetupScope gl_setup;
            sdl_renderer = SDL_CreateRenderer(sdl_window, -1, SDL_RENDERER_SOFTWARE);
        }
        ASSERT_NE(sdl_renderer, nullptr) << SDL_GetError();

        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(sdl_window, &info)) << SDL_GetError();
        ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
        keyboard_.focus(static_cast<unsigned long>(info.info.x11.window));
        ASSERT_TRUE(wait_for([] { return SDL_GetKeyboardFocus() == sdl_window; }))
            << "the window never got the keyboard focus";
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

        g_players[0] = PlayerInput{};
        host_keymap_load(nullptr);
        host_osd_reset_for_tests();
        savestate_menu_open = 0;
        savestate_menu_slot = 0;
        savestate_menu_open_key = 0;
        savestate_menu_ignore_toggle_release = 0;
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    }

    void TearDown() override {
        savestate_menu_open = 0;
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
        host_keymap_reset_for_tests();
        host_osd_reset_for_tests();
        s_fps_telemetry_enabled = -1;
        s_fps_base_title.clear();
        if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
        if (sdl_window) SDL_DestroyWindow(sdl_window);
        sdl_renderer = nullptr, sdl_window = nullptr;
        window_fullscreen_init(&s_window_fullscreen);
        if (video_up_) SDL_Quit();
        keyboard_.close();  // before the server goes
        xvfb_.stop();
    }

    // Pumps SDL until `done` holds, for at most three seconds.
    template <class F>
    static bool wait_for(F done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < until) {
            SDL_PumpEvents();
            if (done()) return true;
            SDL_Delay(2);
        }
        return false;
    }

    // True once SDL has queued a key event of `type` for `sym` from the
    // window (left in the queue for the code under test).
    static bool queued(Uint32 type, SDL_Keycode sym) {
        return wait_for([&] {
            SDL_Event ev[64];
            const int n = SDL_PeepEvents(ev, 64, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYUP);
            for (int i = 0; i < n; ++i)
                if (ev[i].type == type && ev[i].key.keysym.sym == sym &&
                    ev[i].key.windowID == SDL_GetWindowID(sdl_window))
                    return true;
            return false;
        });
    }

    // Types through the X server and waits until SDL has the event.
    void down(unsigned long keysym, SDL_Keycode sym) {
        ASSERT_TRUE(keyboard_.key(keysym, true)) << "no key for keysym " << keysym;
        ASSERT_TRUE(queued(SDL_KEYDOWN, sym)) << SDL_GetKeyName(sym) << " down never arrived";
    }
    void up(unsigned long keysym, SDL_Keycode sym) {
        ASSERT_TRUE(keyboard_.key(keysym, false));
        ASSERT_TRUE(queued(SDL_KEYUP, sym)) << SDL_GetKeyName(sym) << " up never arrived";
    }
    void tap(unsigned long keysym, SDL_Keycode sym) {
        down(keysym, sym);
        up(keysym, sym);
    }
    // A modifier (Shift, Ctrl, Alt) held around `keysym`.
    void chord(unsigned long mod_keysym, SDL_Keycode mod_sym, unsigned long keysym, SDL_Keycode sym) {
        down(mod_keysym, mod_sym);
        tap(keysym, sym);
        up(mod_keysym, mod_sym);
    }
    // A key repeat as SDL reports a held key, addressed to the real window.
    static void push_repeat(SDL_Keycode sym, SDL_Scancode sc) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.windowID = SDL_GetWindowID(sdl_window);
        e.key.state = SDL_PRESSED;
        e.key.repeat = 1;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = sc;
        SDL_PushEvent(&e);
    }
    static bool held(SDL_Scancode sc) { return psx_keybinds_sdl_state()[sc] != 0; }

    karvo_test::XvfbDisplay xvfb_;
    karvo_test::XTestKeyboard keyboard_;
    EnvOverride env_;
    bool video_up_ = false;
};

TEST_F(XKeys, save_state_hotkey_opens_and_the_menu_takes_its_keys) {
    down(XK_F7, SDLK_F7);
    EXPECT_TRUE(drain_host_events());
    ASSERT_EQ(savestate_menu_open, 1);
    EXPECT_EQ(savestate_menu_open_key, SDLK_F7);
    EXPECT_EQ(savestate_menu_ignore_toggle_release, 1);

    // Menu navigation while F7 is still held.
    struct Step {
        unsigned long keysym;
        SDL_Keycode sym;
        int slot;
    } steps[] = {{XK_3, SDLK_3, 2},        {XK_0, SDLK_0, 9},       {XK_minus, SDLK_MINUS, 10},
                 {XK_equal, SDLK_EQUALS, 11}, {XK_Right, SDLK_RIGHT, 0}, {XK_Left, SDLK_LEFT, 11},
                 {XK_1, SDLK_1, 0},        {XK_Up, SDLK_UP, 11},     {XK_Down, SDLK_DOWN, 0}};
    for (const Step& s : steps) {
        tap(s.keysym, s.sym);
        savestate_menu_pass(0);
        EXPECT_EQ(savestate_menu_slot, s.slot) << SDL_GetKeyName(s.sym);
    }
    EXPECT_EQ(savestate_menu_open, 1);
    EXPECT_EQ(savestate_menu_open_key, SDLK_F7);  // not yet released

    // Its release frees the opening key; the next press closes the menu.
    up(XK_F7, SDLK_F7);
    savestate_menu_pass(0);
    EXPECT_EQ(savestate_menu_open_key, 0);
    EXPECT_EQ(savestate_menu_open, 1);
    tap(XK_F7, SDLK_F7);
    savestate_menu_pass(0);
    EXPECT_EQ(savestate_menu_open, 0);
}

TEST_F(XKeys, empty_slot_load_and_refused_save_keep_the_menu_open) {
    savestate_menu_open = 1;
    tap(XK_5, SDLK_5);
    tap(XK_l, SDLK_l);
    savestate_menu_pass(0);
    EXPECT_EQ(savestate_menu_slot, 4);
    EXPECT_EQ(savestate_menu_open, 1);  // "Slot 5 is empty"
    EXPECT_EQ(g_savestate_input_guard_max_until, 0u);  // an empty slot arms no guard
    chord(XK_Shift_L, SDLK_LSHIFT, XK_Return, SDLK_RETURN);  // save: refused here
    tap(XK_s, SDLK_s);
    savestate_menu_pass(0);
    EXPECT_EQ(savestate_menu_open, 1);
    for (auto [keysym, sym] : {std::pair{XK_Escape, SDLK_ESCAPE}, std::pair{XK_BackSpace, SDLK_BACKSPACE}}) {
        savestate_menu_open = 1;
        tap(keysym, sym);
        savestate_menu_pass(0);
        EXPECT_EQ(savestate_menu_open, 0) << SDL_GetKeyName(sym);
    }
}

// The blocking loop runs its passes and held-frame presents on the real
// window until a key typed from another client closes it; it then arms the
// input guard.
TEST_F(XKeys, blocking_menu_loop_returns_on_escape_from_the_server) {
    savestate_menu_open = 1;
    std::atomic<bool> done{false}, fallback{false};
    std::thread typist([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        keyboard_.tap(XK_Escape);
        for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done) {  // never reached the loop: close it so the test ends and fails
            fallback = true;
            SDL_Event e{};
            e.type = SDL_KEYDOWN;
            e.key.keysym.sym = SDLK_ESCAPE;
            SDL_PushEvent(&e);
        }
    });
    const uint32_t before = SDL_GetTicks();
    {
        // The loop presents through SDL's software renderer; the first present
        // leaves X11 extension state in the libraries SDL unloads at quit.
        karvo_test::X11LeakPause pause;
        savestate_menu_host_pause_loop();
    }
    done = true;
    typist.join();
    EXPECT_FALSE(fallback) << "Escape typed through XTEST never reached the menu loop";
    EXPECT_EQ(savestate_menu_open, 0);
    EXPECT_GE(g_savestate_input_guard_max_until, before + 700);
    EXPECT_EQ(g_savestate_input_guard_max_until - g_savestate_input_guard_min_until, 610u);
}

TEST_F(XKeys, rewind_key_wins_and_the_rewind_loop_reads_the_real_keyboard) {
    host_keymap_load_text("[KeyMap]\nRewind = F7\n");
    tap(XK_F7, SDLK_F7);
    EXPECT_TRUE(drain_host_events());
    EXPECT_EQ(savestate_menu_open, 0);  // the rewind binding takes the key

    // The rewind panel's navigation reads the keyboard state by scancode.
    struct Nav {
        unsigned long keysym;
        SDL_Keycode sym;
        SDL_Scancode sc;
    } nav[] = {{XK_Left, SDLK_LEFT, SDL_SCANCODE_LEFT},
               {XK_Right, SDLK_RIGHT, SDL_SCANCODE_RIGHT},
               {XK_Return, SDLK_RETURN, SDL_SCANCODE_RETURN},
               {XK_space, SDLK_SPACE, SDL_SCANCODE_SPACE},
               {XK_Escape, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE},
               {XK_BackSpace, SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE}};
    for (const Nav& n : nav) {
        down(n.keysym, n.sym);
        EXPECT_TRUE(held(n.sc)) << SDL_GetKeyName(n.sym);
        rewind_poll_nav(SDL_GetTicks());
        up(n.keysym, n.sym);
        EXPECT_FALSE(held(n.sc)) << SDL_GetKeyName(n.sym);
    }
    rewind_events_pass();  // the rewind loop's events: the typed keys, then nothing
    SDL_Event e;
    EXPECT_EQ(SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYUP), 0);
    // No panel opens in this build, so the loop ends at once and arms the guard.
    rewind_host_pause_loop();
    EXPECT_NE(g_savestate_input_guard_max_until, 0u);
}

TEST_F(XKeys, load_guard_follows_the_confirm_keys_held_on_the_server) {
    for (auto [keysym, sym] : {std::pair{XK_Return, SDLK_RETURN}, std::pair{XK_KP_Enter, SDLK_KP_ENTER},
                               std::pair{XK_space, SDLK_SPACE}, std::pair{XK_l, SDLK_l}}) {
        savestate_input_guard_arm();
        down(keysym, sym);
        EXPECT_TRUE(savestate_input_guard_active()) << SDL_GetKeyName(sym);
        EXPECT_NE(g_savestate_input_guard_max_until, 0u);
        up(keysym, sym);
        EXPECT_FALSE(savestate_input_guard_active()) << SDL_GetKeyName(sym);
        EXPECT_EQ(g_savestate_input_guard_max_until, 0u);  // nothing held: cleared
    }
}

TEST_F(XKeys, volume_scanlines_fast_forward_and_fps_readout) {
    host_volume_set(50);
    tap(XK_KP_Add, SDLK_KP_PLUS);
    push_repeat(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS);  // repeats raise it too
    drain_host_events();
    EXPECT_EQ(host_volume_get(), 60);
    tap(XK_KP_Subtract, SDLK_KP_MINUS);
    drain_host_events();
    EXPECT_EQ(host_volume_get(), 55);

    const int32_t scan = g_video_scanlines;
    tap(XK_F6, SDLK_F6);
    drain_host_events();
    EXPECT_EQ(g_video_scanlines, scan ? 0 : 1);
    g_video_scanlines = scan;

    const bool latched = g_manual_turbo_latched;
    tap(XK_F9, SDLK_F9);
    drain_host_events();
    EXPECT_EQ(g_manual_turbo_latched, !latched);
    g_manual_turbo_latched = latched;

    // F turns the readout on; the second F turns it off and gives the
    // window its saved title back.
    SDL_SetWindowTitle(sdl_window, "karvo keys");
    tap(XK_f, SDLK_f);
    drain_host_events();
    EXPECT_EQ(s_fps_telemetry_enabled, 1);
    s_fps_base_title = "karvo keys";
    SDL_SetWindowTitle(sdl_window, "karvo keys | 60 fps");
    tap(XK_f, SDLK_f);
    drain_host_events();
    EXPECT_EQ(s_fps_telemetry_enabled, 0);
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_window), "karvo keys");
    EXPECT_TRUE(s_fps_base_title.empty());

    // Ctrl+F is the fullscreen binding, not the readout.
    chord(XK_Control_L, SDLK_LCTRL, XK_f, SDLK_f);
    drain_host_events();
    EXPECT_EQ(s_fps_telemetry_enabled, 0);
}

TEST_F(XKeys, turbo_is_held_only_with_its_exact_modifiers) {
    auto turbo = [] { return host_keymap_down(kHotkeyTurbo, psx_keybinds_sdl_state(), SDL_GetModState()); };
    EXPECT_EQ(turbo(), 0);
    down(XK_Tab, SDLK_TAB);
    EXPECT_EQ(turbo(), 1);
    down(XK_Control_L, SDLK_LCTRL);
    EXPECT_EQ(turbo(), 0);  // Ctrl+Tab is another chord
    up(XK_Control_L, SDLK_LCTRL);
    EXPECT_EQ(turbo(), 1);
    up(XK_Tab, SDLK_TAB);
    EXPECT_EQ(turbo(), 0);
    drain_host_events();  // Tab is polled, not an event action: nothing changes
    EXPECT_EQ(savestate_menu_open, 0);
}

// Alt+Return switches the real window to borderless full screen over the
// whole screen and back to its windowed size and border.
TEST_F(XKeys, alt_return_toggles_full_screen) {
    ASSERT_EQ(s_window_fullscreen.mode, 0);
    int w0 = 0, h0 = 0;
    SDL_GetWindowSize(sdl_window, &w0, &h0);
    ASSERT_EQ(w0, 640);
    ASSERT_EQ(h0, 480);
    const int32_t mode = g_fullscreen;
    g_fullscreen = 0;  // the toggle then uses borderless
    chord(XK_Alt_L, SDLK_LALT, XK_Return, SDLK_RETURN);
    drain_host_events();
    EXPECT_EQ(s_window_fullscreen.mode, 1);
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl_window, &w, &h);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 768);
    EXPECT_NE(SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_BORDERLESS, 0u);
    chord(XK_Alt_L, SDLK_LALT, XK_Return, SDLK_RETURN);
    drain_host_events();
    EXPECT_EQ(s_window_fullscreen.mode, 0);
    SDL_GetWindowSize(sdl_window, &w, &h);
    EXPECT_EQ(w, w0);
    EXPECT_EQ(h, h0);
    EXPECT_EQ(SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_BORDERLESS, 0u);
    // Ctrl+F is the same action.
    chord(XK_Control_L, SDLK_LCTRL, XK_f, SDLK_f);
    drain_host_events();
    EXPECT_EQ(s_window_fullscreen.mode, 1);
    g_fullscreen = mode;
}

// The running program's own pump with no config.ini (the built-in hotkeys):
// started in borderless full screen from its settings, Alt+Return typed into
// its window gives it the windowed size its settings ask for, Ctrl+C asks
// for a CD reinsert (a line on standard output), and the window manager's
// close request ends the run through the orderly shutdown with exit code 0.
TEST(XProgramKeys, keys_and_the_close_request_reach_the_running_program) {
    namespace fs = std::filesystem;
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    karvo_test::XvfbDisplay xvfb;
    karvo_test::XTestKeyboard keyboard;
    std::string why;
    if (!xvfb.start(&why, "1024x768x24")) GTEST_SKIP() << why;
    if (!keyboard.open(xvfb.display(), &why)) GTEST_SKIP() << why;
    const fs::path cue = karvo_test::guest_dir() / "e2e_draw.cue";  // draws until stopped
    ASSERT_TRUE(fs::exists(cue)) << cue;
    karvo_test::TempDir dir;
    const fs::path exe = karvo_test::copy_program(dir.path());
    std::ofstream(dir / "settings.toml") << "[video]\nfullscreen = 1\nwindow_width = 800\n";
    const std::string title = "karvo xvfb keys";
    platform::SpawnOptions o;
    o.argv = {exe.string(), "--no-launcher", "--renderer", "software", "--window-title", title, "--disc", cue.string()};
    o.working_dir = dir.path();
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    o.extra_env = {"DISPLAY=" + xvfb.display(), "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "XAUTHORITY",
                   "PSX_HEADLESS", "PSX_NO_LAUNCHER", "PSX_EXIT_HALT", "APPIMAGE"};
    o.extra_env.push_back(karvo_test::x11_child_lsan_env(dir.path()));
    platform::Process karvo;
    ASSERT_TRUE(karvo.start(o, &why)) << why;
    std::string log;
    // Reads lines until one equals `want` or `ms` pass.
    auto wait_line = [&](const std::string& want, int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::string line;
        platform::OutputStream stream;
        while (std::chrono::steady_clock::now() < until) {
            const auto r = karvo.read_line(line, &stream, 50);
            if (r == platform::Process::ReadResult::End) return false;
            if (r != platform::Process::ReadResult::Line) continue;
            log += line + "\n";
            if (line == want) return true;
        }
        return false;
    };
    ASSERT_TRUE(wait_line("tty: e2e_draw: start", 10000)) << "the program never started drawing:\n" << log;
    unsigned long window = 0;
    for (int i = 0; i < 100 && !window; ++i) {
        window = keyboard.find_window(title);
        if (!window) wait_line("", 20);
    }
    ASSERT_NE(window, 0ul) << "no window named \"" << title << "\" on " << xvfb.display();
    // Polls the window's size on the server while the program keeps running.
    auto size_becomes = [&](int w, int h) {
        int cw = 0, ch = 0;
        for (int i = 0; i < 150; ++i) {
            if (keyboard.window_size(window, &cw, &ch) && cw == w && ch == h) return true;
            wait_line("", 20);
        }
        ADD_FAILURE() << "window is " << cw << " x " << ch << ", not " << w << " x " << h;
        return false;
    };
    EXPECT_TRUE(size_becomes(1024, 768));  // borderless over the whole screen
    keyboard.focus(window);
    ASSERT_TRUE(keyboard.key(XK_Alt_L, true));
    ASSERT_TRUE(keyboard.tap(XK_Return));
    ASSERT_TRUE(keyboard.key(XK_Alt_L, false));
    EXPECT_TRUE(size_becomes(800, 600)) << log;  // windowed again, at the set width
    keyboard.focus(window);
    ASSERT_TRUE(keyboard.key(XK_Control_L, true));
    ASSERT_TRUE(keyboard.tap(XK_c));
    ASSERT_TRUE(keyboard.key(XK_Control_L, false));
    EXPECT_TRUE(wait_line("[DEBUG] Forzando reinserci\xC3\xB3n de CD...", 5000))
        << "Ctrl+C never reached the program's event pump:\n" << log;
    ASSERT_TRUE(keyboard.request_close(window));
    const platform::ExitStatus st = karvo.wait(8000, [&](platform::OutputStream, std::string_view line) {
        log += std::string(line) + "\n";
    });
    ASSERT_TRUE(st.exited) << st.describe() << "\n" << log;
    EXPECT_EQ(st.exit_code, 0) << log;
    keyboard.close();
}

}  // namespace

#else
TEST(XKeys, needs_the_x_headers) { GTEST_SKIP() << "no X11 keysym header"; }
#endif
