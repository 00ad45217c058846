// The software presenter in a real SDL window on a private Xvfb server:
// pictures are drawn through the host frame's presentation step, read back
// through the program's screenshot exchange (present_shot_request, PNG in
// the screenshots folder) and compared with reviewed goldens in
// tests/host/golden. Skipped when Xvfb is not installed. Set
// KARVO_UPDATE_GOLDENS=1 to rewrite the goldens after reviewing a change, and
// KARVO_XVFB_SHOT_DIR to keep the program window's capture for review. Then
// the real program's window on software and OpenGL (e2e_draw and the demo's
// first frame against the e2e goldens) and OpenGL runs with the blended
// presents and the present thread switched on.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <SDL2/SDL.h>

#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#define KARVO_HAVE_XLIB_HEADERS 1
#endif

#include "host/bringup.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/present_diag.h"
#include "host/present_sw.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "platform/process.h"
#include "support/e2e_harness.h"
#include "support/program_copy.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

namespace fs = std::filesystem;

// SDL's X11 and OpenGL session (the X, D-Bus and Mesa client libraries)
// keeps blocks for the life of the process that the leak checker cannot
// attribute (their code has no frame pointers), so it does not watch the
// in-process X session. The presenter's own allocations are leak-checked by
// the offscreen presenter tests of the fast suite.
#ifdef KARVO_SANITIZED
#include <sanitizer/lsan_interface.h>
struct LeakCheckPause {
    bool on = true;
    LeakCheckPause() { __lsan_disable(); }
    void end() {
        if (on) __lsan_enable();
        on = false;
    }
    ~LeakCheckPause() { end(); }
};
#else
struct LeakCheckPause {
    void end() {}
};
#endif

namespace {

// The 640 x 480 screen makes the program's window exactly 640 x 480 (its
// width is clamped to the usable display), a whole 2x of the guest picture.
// Should this test process die without its destructors, coreutils' timeout
// still ends the server within a minute.
const char* const kScreen = "640x480x24";
constexpr int kServerLimitS = 60;

// Pictures as RGB frames, read and written through the e2e harness's PNG
// helpers (any PNG reads; KARVO_UPDATE_GOLDENS writes deflated goldens).
using Image = karvo_e2e::Frame;

// 15-bit BGR of an 8-bit RGB colour.
uint16_t bgr15(int r, int g, int b) {
    return uint16_t((r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10));
}

class XvfbPresenter : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!xvfb_.start(&why, kScreen, kServerLimitS)) GTEST_SKIP() << why;
        setenv("DISPLAY", xvfb_.display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "SDL video on Xvfb: " << SDL_GetError();
        video_up_ = true;
        host_osd_reset_for_tests();
        present_sw_reset_for_tests();
        present_shot_set_folder_for_tests(shots_.path());
        gpu_init();
        g_video_scale = 1;
        g_video_aa = 0;
        g_video_vsync = 0;
        g_video_aspect_num = 4, g_video_aspect_den = 3;
        sdl_window = SDL_CreateWindow("karvo presenter", 0, 0, 640, 480, 0);
        ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
        sdl_renderer = nullptr;
        sdl_texture = nullptr;
        ASSERT_EQ(ensure_sw_sdl_present(), 0);
    }
    void TearDown() override {
        if (sdl_texture) SDL_DestroyTexture(sdl_texture);
        if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
        if (sdl_window) SDL_DestroyWindow(sdl_window);
        sdl_texture = nullptr, sdl_renderer = nullptr, sdl_window = nullptr;
        present_sw_reset_for_tests();
        present_shot_set_folder_for_tests({});
        host_osd_reset_for_tests();
        if (video_up_) SDL_Quit();
        xvfb_.stop();
        pause_.end();
    }

    // Colour bars over the display area, a white frame one pixel wide and a
    // small marker in the top-left quarter (to catch flips and offsets).
    void draw_pattern() {
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        const uint16_t bars[8] = {bgr15(255, 255, 255), bgr15(255, 255, 0), bgr15(0, 255, 255),
                                  bgr15(0, 255, 0),     bgr15(255, 0, 255), bgr15(255, 0, 0),
                                  bgr15(0, 0, 255),     bgr15(0, 0, 0)};
        const int w = int(info.width), h = int(info.height);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint16_t c = bars[x * 8 / w];
                if (x == 0 || y == 0 || x == w - 1 || y == h - 1) c = bgr15(255, 255, 255);
                if (x >= 16 && x < 48 && y >= 16 && y < 32) c = bgr15(255, 128, 0);
                gr_vram_write(int(info.display_x) + x, int(info.display_y) + y, c);
            }
    }

    // Presents one frame with a screenshot pending and returns the image.
    Image shot(const char* name) {
        EXPECT_EQ(present_shot_request(name), 1) << present_shot_refusal();
        const uint32_t seq = present_shot_seq();
        host_present_frame();
        EXPECT_GT(present_shot_seq(), seq);
        EXPECT_EQ(present_shot_ok(), 1);
        Image img;
        EXPECT_TRUE(karvo_e2e::read_png(shots_.path() / name, img)) << name;
        return img;
    }

    void compare_with_golden(const Image& img, const char* golden) {
        const fs::path path = karvo_test::source_dir() / "tests/host/golden" / golden;
        if (const char* u = std::getenv("KARVO_UPDATE_GOLDENS"); u && u[0] == '1') {
            ASSERT_TRUE(karvo_e2e::write_png(path, img));
        }
        Image want;
        ASSERT_TRUE(karvo_e2e::read_png(path, want)) << "missing golden " << path;
        ASSERT_EQ(img.width, want.width);
        ASSERT_EQ(img.height, want.height);
        // Nearest filtering at whole scales is exact on every renderer.
        size_t differ = 0;
        for (size_t i = 0; i < img.rgb.size(); ++i)
            if (img.rgb[i] != want.rgb[i]) ++differ;
        EXPECT_EQ(differ, 0u) << golden << ": " << differ << " bytes differ";
    }

    LeakCheckPause pause_;  // first member: covers the whole X session
    karvo_test::XvfbDisplay xvfb_;
    karvo_test::TempDir shots_;
    bool video_up_ = false;
};

TEST_F(XvfbPresenter, full_height_picture_fills_the_window_at_twice_its_size) {
    gpu_write_gp1(0x03000000u);  // display on: 320 x 240
    draw_pattern();
    const Image img = shot("full.png");
    ASSERT_EQ(img.width, 640u);
    ASSERT_EQ(img.height, 480u);
    compare_with_golden(img, "present_full_320x240.png");
}

TEST_F(XvfbPresenter, short_picture_is_centred_with_black_bands) {
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x07000000u | (16u + 200u) << 10 | 16u);  // 200 visible lines
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_EQ(info.height, 200u);
    draw_pattern();
    const Image img = shot("short.png");
    ASSERT_EQ(img.height, 480u);
    // Bands of 40 lines above and below stay black.
    for (int y : {0, 39, 440, 479})
        for (int x : {0, 320, 639}) {
            const uint8_t* p = &img.rgb[(size_t(y) * 640 + size_t(x)) * 3];
            EXPECT_EQ(p[0] | p[1] | p[2], 0) << x << "," << y;
        }
    compare_with_golden(img, "present_short_320x200.png");
}

TEST_F(XvfbPresenter, notice_is_drawn_over_the_picture) {
    gpu_write_gp1(0x03000000u);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    for (uint32_t y = 0; y < info.height; ++y)
        for (uint32_t x = 0; x < info.width; ++x)
            gr_vram_write(int(info.display_x + x), int(info.display_y + y), bgr15(0, 0, 128));
    host_osd_push("Saved slot 3", 2000);
    const Image img = shot("notice.png");
    compare_with_golden(img, "present_notice.png");
}

TEST_F(XvfbPresenter, blank_frame_clears_the_window_once) {
    gpu_write_gp1(0x03000000u);
    draw_pattern();
    host_present_frame();
    gpu_write_gp1(0x03000001u);  // display off
    EXPECT_EQ(host_present_frame(), 1);
    // The blank picture reaches the window: read it back directly.
    std::vector<uint8_t> rgb(640 * 480 * 3, 0x55);
    ASSERT_EQ(SDL_RenderReadPixels(sdl_renderer, nullptr, SDL_PIXELFORMAT_RGB24, rgb.data(), 640 * 3), 0);
    size_t lit = 0;
    for (uint8_t b : rgb) lit += b != 0;
    EXPECT_EQ(lit, 0u);
}

#ifdef KARVO_HAVE_XLIB_HEADERS
// Xlib through dlopen, so the test program needs no X link flags. The handle
// stays open: libX11 does not like being unloaded.
struct Xlib {
    Display* (*open_display)(const char*) = nullptr;
    int (*close_display)(Display*) = nullptr;
    Window (*root)(Display*) = nullptr;
    Status (*query_tree)(Display*, Window, Window*, Window*, Window**, unsigned*) = nullptr;
    Status (*attributes)(Display*, Window, XWindowAttributes*) = nullptr;
    XImage* (*get_image)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int) = nullptr;
    int (*free_mem)(void*) = nullptr;
    bool load() {
        void* h = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!h) return false;
        open_display = reinterpret_cast<decltype(open_display)>(dlsym(h, "XOpenDisplay"));
        close_display = reinterpret_cast<decltype(close_display)>(dlsym(h, "XCloseDisplay"));
        root = reinterpret_cast<decltype(root)>(dlsym(h, "XDefaultRootWindow"));
        query_tree = reinterpret_cast<decltype(query_tree)>(dlsym(h, "XQueryTree"));
        attributes = reinterpret_cast<decltype(attributes)>(dlsym(h, "XGetWindowAttributes"));
        get_image = reinterpret_cast<decltype(get_image)>(dlsym(h, "XGetImage"));
        free_mem = reinterpret_cast<decltype(free_mem)>(dlsym(h, "XFree"));
        return open_display && close_display && root && query_tree && attributes && get_image && free_mem;
    }
};

// The first viewable top-level window of w x h, read back as RGB.
bool capture_window(const Xlib& x, const std::string& display, int w, int h, Image* out) {
    Display* d = x.open_display(display.c_str());
    if (!d) return false;
    bool ok = false;
    Window r = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (x.query_tree(d, x.root(d), &r, &parent, &kids, &n)) {
        for (unsigned i = 0; i < n && !ok; ++i) {
            XWindowAttributes a{};
            if (!x.attributes(d, kids[i], &a) || a.map_state != IsViewable || a.width != w || a.height != h)
                continue;
            XImage* img = x.get_image(d, kids[i], 0, 0, unsigned(w), unsigned(h), ~0ul, ZPixmap);
            if (!img) continue;
            out->width = uint32_t(w), out->height = uint32_t(h);
            out->rgb.resize(size_t(w) * size_t(h) * 3);
            for (int yy = 0; yy < h; ++yy)
                for (int xx = 0; xx < w; ++xx) {
                    const unsigned long px = XGetPixel(img, xx, yy);
                    uint8_t* o = &out->rgb[(size_t(yy) * size_t(w) + size_t(xx)) * 3];
                    o[0] = uint8_t((px & img->red_mask) >> 16);
                    o[1] = uint8_t((px & img->green_mask) >> 8);
                    o[2] = uint8_t(px & img->blue_mask);
                }
            XDestroyImage(img);
            ok = true;
        }
        if (kids) x.free_mem(kids);
    }
    x.close_display(d);
    return ok;
}
#endif

// The real program, windowed, shows a disc's picture: every guest pixel of
// the reviewed golden whose neighbours share its colour (so window filtering
// cannot change it) appears as a 2 x 2 block in the 640 x 480 window, outside
// the rectangles that move between frames. The e2e_draw disc on software, on
// OpenGL at 1x and 2x and through OpenGL's CPU-built picture; the demo's first
// frame on OpenGL, directly and through the CPU-built picture.
struct GuestRect {
    int x0, y0, x1, y1;  // guest pixels, x1 and y1 excluded
};
struct ProgramRun {
    const char* label;
    const char* renderer;
    std::string settings;          // settings.toml beside the program ("" none)
    std::vector<std::string> env;  // NAME=value
    const char* want_line;         // a stdout line the run must print ("" none)
    int tolerance;                 // per 8-bit channel: OpenGL's Gouraud may be one 5-bit step off
};
void PrintTo(const ProgramRun& r, std::ostream* os) { *os << r.label; }

struct Disc {
    const char* cue;                 // beside the test programs
    const char* golden;              // a 320 x 240 golden in tests/e2e/golden
    const char* start_line;          // printed once the golden's picture is shown
    std::vector<GuestRect> changing; // left out of the comparison
    size_t min_compared;
};

// e2e_draw: the bottom rows count frames.
const Disc kDrawDisc = {"e2e_draw.cue", "e2e_draw_start.png", "tty: e2e_draw: start", {{0, 226, 320, 240}}, 40000};
// The demo's title: the counter at the top right, the letters (their colours
// step every 16 frames), the spinning cube (also seen through the panel)
// and the pad line change; the gradient and the rest of the panel do not.
const Disc kDemoDisc = {"demo/demo.cue",
                        "demo_title.png",
                        "tty: demo: first frame shown",
                        {{200, 0, 320, 14}, {75, 6, 248, 46}, {70, 44, 250, 200}, {8, 200, 312, 214}},
                        25000};

#ifdef KARVO_HAVE_XLIB_HEADERS
void run_windowed(const ProgramRun& run, const Disc& disc) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    Xlib xlib;
    if (!xlib.load()) GTEST_SKIP() << "libX11 is not available";
    karvo_test::XvfbDisplay xvfb;
    std::string why;
    if (!xvfb.start(&why, kScreen, kServerLimitS)) GTEST_SKIP() << why;
    const fs::path cue = (std::string(disc.cue).find('/') == std::string::npos ? karvo_test::guest_dir()
                                                                                 : karvo_test::binary_dir()) /
                         disc.cue;
    ASSERT_TRUE(fs::exists(cue)) << cue;
    Image golden;
    ASSERT_TRUE(karvo_e2e::read_png(karvo_test::source_dir() / "tests/e2e/golden" / disc.golden, golden));
    ASSERT_EQ(golden.width, 320u);
    ASSERT_EQ(golden.height, 240u);

    karvo_test::TempDir dir;
    // A private copy of the program, so the settings beside it are the test's.
    const fs::path exe = karvo_test::copy_program(dir.path());
    if (!run.settings.empty()) std::ofstream(dir / "settings.toml", std::ios::binary) << run.settings;
    platform::SpawnOptions o;
    o.argv = {exe.string(), "--no-launcher", "--renderer", run.renderer, "--disc", cue.string()};
    o.working_dir = dir.path();
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    o.extra_env = {"DISPLAY=" + xvfb.display(), "SDL_VIDEODRIVER=x11",
                   "SDL_AUDIODRIVER=dummy",     "PSX_HEADLESS",
                   "PSX_NO_LAUNCHER",           "APPIMAGE",
                   "PSX_GL_FORCE_CPU_PRESENT"};
    for (const std::string& e : run.env) o.extra_env.push_back(e);
    if (std::string(run.renderer) == "opengl") o.extra_env.push_back(karvo_test::gl_child_leak_env());
    platform::Process karvo;
    ASSERT_TRUE(karvo.start(o, &why)) << why;
    std::string log, line;
    bool started = false;
    platform::OutputStream stream;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!started && std::chrono::steady_clock::now() < deadline) {
        const auto r = karvo.read_line(line, &stream, 200);
        if (r == platform::Process::ReadResult::End) break;
        if (r != platform::Process::ReadResult::Line) continue;
        log += line + "\n";
        started = line.find(disc.start_line) != std::string::npos;
    }
    ASSERT_TRUE(started) << "the program never reached its first picture:\n" << log;
    // Let a few frames reach the window, then read it back.
    Image shot;
    bool captured = false;
    for (int i = 0; i < 50 && !captured; ++i) {
        std::string drained;
        if (karvo.read_line(drained, &stream, 100) == platform::Process::ReadResult::Line)  // keeps the pipes from filling
            log += drained + "\n";
        captured = i >= 5 && capture_window(xlib, xvfb.display(), 640, 480, &shot);
    }
    karvo.kill_group(SIGTERM);
    const platform::ExitStatus st = karvo.wait(5000);
    EXPECT_FALSE(st.timed_out);
    ASSERT_TRUE(captured) << "no 640 x 480 window on " << xvfb.display() << "\n" << log;
    if (run.want_line[0]) {
        EXPECT_NE(log.find(run.want_line), std::string::npos) << log;
    }
    if (const char* keep = std::getenv("KARVO_XVFB_SHOT_DIR"))  // for reviewing what the window showed
        karvo_e2e::write_png(fs::path(keep) / (std::string("karvo_window_") + run.label + ".png"), shot);

    auto changing = [&](int gx, int gy) {
        for (const GuestRect& r : disc.changing)
            if (gx >= r.x0 && gx < r.x1 && gy >= r.y0 && gy < r.y1) return true;
        return false;
    };
    size_t compared = 0, wrong = 0;
    for (int gy = 1; gy < 239; ++gy)
        for (int gx = 1; gx < 319; ++gx) {
            if (changing(gx, gy)) continue;
            const uint8_t* g = &golden.rgb[(size_t(gy) * 320 + size_t(gx)) * 3];
            bool uniform = true;
            for (int dy = -1; dy <= 1 && uniform; ++dy)
                for (int dx = -1; dx <= 1 && uniform; ++dx)
                    uniform =
                        std::memcmp(g, &golden.rgb[(size_t(gy + dy) * 320 + size_t(gx + dx)) * 3], 3) == 0;
            if (!uniform) continue;
            ++compared;
            for (int sy = 0; sy < 2; ++sy)
                for (int sx = 0; sx < 2; ++sx) {
                    const uint8_t* p = &shot.rgb[(size_t(2 * gy + sy) * 640 + size_t(2 * gx + sx)) * 3];
                    for (int c = 0; c < 3; ++c)
                        if (std::abs(int(p[c]) - int(g[c])) > run.tolerance) {
                            ++wrong;
                            sx = sy = 2;
                            break;
                        }
                }
        }
    EXPECT_GT(compared, disc.min_compared);
    EXPECT_EQ(wrong, 0u) << wrong << " of " << compared << " guest pixels differ from " << disc.golden;
}
#endif

class XvfbProgram : public ::testing::TestWithParam<ProgramRun> {};
class XvfbDemo : public ::testing::TestWithParam<ProgramRun> {};

TEST_P(XvfbProgram, windowed_run_shows_the_e2e_draw_picture) {
#ifndef KARVO_HAVE_XLIB_HEADERS
    GTEST_SKIP() << "no Xlib headers";
#else
    run_windowed(GetParam(), kDrawDisc);
#endif
}

TEST_P(XvfbDemo, windowed_run_shows_the_demo_first_frame) {
#ifndef KARVO_HAVE_XLIB_HEADERS
    GTEST_SKIP() << "no Xlib headers";
#else
    run_windowed(GetParam(), kDemoDisc);
#endif
}

const ProgramRun kProgramRuns[] = {
    {"software", "software", "", {}, "", 2},
    {"opengl_1x", "opengl", "", {}, "karvo: GL GPU pipeline ready (internal scale 1x", 9},
    {"opengl_2x", "opengl", "[video]\nsupersampling = 2\n", {}, "karvo: GL GPU pipeline ready (internal scale 2x", 9},
    {"opengl_cpu_picture", "opengl", "", {"PSX_GL_FORCE_CPU_PRESENT=1"}, "karvo: GL GPU pipeline ready", 9},
    {"opengl_present_thread", "opengl", "[video]\npresent_thread = true\n", {}, "karvo: present thread on (3 slots)",
     9},
    {"opengl_blended", "opengl", "", {"PSX_FRAME_INTERPOLATION=1"}, "karvo: GL temporal frame blending enabled", 9},
};
INSTANTIATE_TEST_SUITE_P(Runs, XvfbProgram, ::testing::ValuesIn(kProgramRuns),
                         [](const ::testing::TestParamInfo<ProgramRun>& i) { return std::string(i.param.label); });

const ProgramRun kDemoRuns[] = {
    {"opengl", "opengl", "", {}, "karvo: GL GPU pipeline ready (internal scale 1x", 9},
    {"opengl_cpu_picture", "opengl", "", {"PSX_GL_FORCE_CPU_PRESENT=1"}, "karvo: GL GPU pipeline ready", 9},
};
INSTANTIATE_TEST_SUITE_P(Runs, XvfbDemo, ::testing::ValuesIn(kDemoRuns),
                         [](const ::testing::TestParamInfo<ProgramRun>& i) { return std::string(i.param.label); });

// The real program on OpenGL with the blended presents on (the e2e_draw disc,
// ended after a second of pictures: the run's totals show blended presents)
// and with the present thread on (the hello disc to its end).
struct SwitchRun {
    const char* label;
    const char* cue;         // in the guest folder
    std::string settings;    // settings.toml beside the program
    std::vector<std::string> env;  // NAME=value
    const char* start_line;  // "" runs to the program's end
    std::vector<std::string> want;  // stdout lines in order; a trailing "*" matches a prefix
};
void PrintTo(const SwitchRun& r, std::ostream* os) { *os << r.label; }

class XvfbSwitches : public ::testing::TestWithParam<SwitchRun> {};

bool matches(const std::string& pattern, const std::string& line) {
    if (!pattern.empty() && pattern.back() == '*') return line.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0;
    return line == pattern;
}

TEST_P(XvfbSwitches, opengl_run_with_the_switch_on) {
    const SwitchRun& run = GetParam();
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    karvo_test::XvfbDisplay xvfb;
    std::string why;
    if (!xvfb.start(&why, kScreen, kServerLimitS)) GTEST_SKIP() << why;
    const fs::path cue = karvo_test::guest_dir() / run.cue;
    ASSERT_TRUE(fs::exists(cue)) << cue;
    karvo_test::TempDir dir;
    const fs::path exe = karvo_test::copy_program(dir.path());
    std::ofstream(dir / "settings.toml", std::ios::binary) << run.settings;
    platform::SpawnOptions o;
    o.argv = {exe.string(), "--no-launcher", "--renderer", "opengl", "--disc", cue.string()};
    o.working_dir = dir.path();
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    o.extra_env = {"DISPLAY=" + xvfb.display(), "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "PSX_HEADLESS",
                   "PSX_NO_LAUNCHER", "PSX_EXIT_HALT", "APPIMAGE", "PSX_GL_FORCE_CPU_PRESENT",
                   "PSX_FRAME_INTERPOLATION", "PSX_FRAME_INTERPOLATION_FPS", "PSX_GL_INTERP_DIAG=1",
                   karvo_test::gl_child_leak_env()};
    for (const std::string& e : run.env) o.extra_env.push_back(e);
    platform::Process karvo;
    ASSERT_TRUE(karvo.start(o, &why)) << why;
    std::vector<std::string> out;
    std::string log, line;
    platform::OutputStream stream;
    platform::ExitStatus st;
    if (run.start_line[0]) {
        bool started = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto r = karvo.read_line(line, &stream, 200);
            if (r == platform::Process::ReadResult::End) break;
            if (r != platform::Process::ReadResult::Line) continue;
            log += line + "\n";
            if (stream == platform::OutputStream::Stdout) out.push_back(line);
            if (line.find(run.start_line) != std::string::npos) {
                started = true;
                break;
            }
        }
        ASSERT_TRUE(started) << log;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < until)
            if (karvo.read_line(line, &stream, 100) == platform::Process::ReadResult::Line) {
                log += line + "\n";
                if (stream == platform::OutputStream::Stdout) out.push_back(line);
            }
        karvo.kill_group(SIGTERM);
    }
    st = karvo.wait(30000, [&](platform::OutputStream s, std::string_view l) {
        log += std::string(l) + "\n";
        if (s == platform::OutputStream::Stdout) out.emplace_back(l);
    });
    ASSERT_TRUE(st.exited) << st.describe() << "\n" << log;
    EXPECT_EQ(st.exit_code, 0) << log;
    if (!run.start_line[0]) {
        EXPECT_NE(log.find("tty: karvo shell: the boot program returned"), std::string::npos) << log;
    }
    size_t at = 0;
    for (const std::string& w : run.want) {
        while (at < out.size() && !matches(w, out[at])) ++at;
        EXPECT_LT(at, out.size()) << "missing, in order: " << w << "\n" << log;
    }
    for (const std::string& l : out) {
        unsigned long long captures = 0, duplicates = 0, blended = 0;
        if (std::sscanf(l.c_str(), "karvo: GL temporal-blend totals: %llu captures, %llu duplicates, %llu blended",
                        &captures, &duplicates, &blended) == 3) {
            // How many fit in the run's second depends on the machine (a
            // sanitized build makes a handful): some of each is the proof.
            EXPECT_GT(captures, 1u) << l;
            EXPECT_GT(blended, 0u) << l;
        }
    }
}

const SwitchRun kSwitchRuns[] = {
    {"blended_presents",
     "e2e_draw.cue",
     "",
     {"PSX_FRAME_INTERPOLATION=1"},  // the title's setting; settings.toml leaves it to mods
     "tty: e2e_draw: start",
     {"karvo: GL GPU pipeline ready*", "karvo: GL temporal frame blending enabled: *",
      "karvo: GL temporal-blend totals: *"}},
    {"present_thread",
     "hello.cue",
     "[video]\npresent_thread = true\n",
     {},
     "",
     {"karvo: GL GPU pipeline ready*", "karvo: present thread on (3 slots)"}},
};
INSTANTIATE_TEST_SUITE_P(Runs, XvfbSwitches, ::testing::ValuesIn(kSwitchRuns),
                         [](const ::testing::TestParamInfo<SwitchRun>& i) { return std::string(i.param.label); });

}  // namespace
