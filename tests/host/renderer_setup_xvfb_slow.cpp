// The renderer set-up as the player sees it: the real program on OpenGL in a
// private Xvfb, its screen read back from the server's frame-buffer file
// (Xvfb -fbdir). PSX_SCANLINES and PSX_SCANLINE_STRENGTH over settings.toml
// darken every second window row of the demo's 2x picture by the strength
// that wins; the bezel mod, enabled in the mods folder's state with an
// artwork file, fills the full-screen window's margins with that artwork,
// and an artwork that cannot be read leaves them black with its line.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/e2e_harness.h"
#include "support/program_copy.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

// The screen as 0xRRGGBB words from an Xvfb frame-buffer file (XWD, 32 bits).
struct Screen {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

uint32_t be32(const std::string& d, size_t at) {
    return uint32_t(uint8_t(d[at])) << 24 | uint32_t(uint8_t(d[at + 1])) << 16 | uint32_t(uint8_t(d[at + 2])) << 8 |
           uint32_t(uint8_t(d[at + 3]));
}

bool read_screen(const fs::path& file, Screen* out) {
    std::ifstream in(file, std::ios::binary);
    const std::string d((std::istreambuf_iterator<char>(in)), {});
    if (d.size() < 100) return false;
    const uint32_t header = be32(d, 0), w = be32(d, 16), h = be32(d, 20), lsb = be32(d, 28) == 0,
                   bpp = be32(d, 44), stride = be32(d, 48), colours = be32(d, 76);
    const size_t base = size_t(header) + size_t(colours) * 12;
    if (bpp != 32 || d.size() < base + size_t(stride) * h) return false;
    out->w = int(w), out->h = int(h);
    out->px.resize(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const size_t o = base + size_t(y) * stride + size_t(x) * 4;
            const uint32_t v = lsb ? uint32_t(uint8_t(d[o])) | uint32_t(uint8_t(d[o + 1])) << 8 |
                                         uint32_t(uint8_t(d[o + 2])) << 16
                                   : be32(d, o) & 0xFFFFFFu;
            out->px[size_t(y) * w + x] = v & 0xFFFFFFu;
        }
    return true;
}

int luma(uint32_t c) { return int((c >> 16) & 255) + int((c >> 8) & 255) + int(c & 255); }

struct ProgramRun {
    std::string out;  // standard output
    Screen screen;
    bool shown = false;
};

// The program in its own folder (settings.toml and mods/ beside it) on the
// demo disc, until the demo's first frame has been on screen for a second.
ProgramRun run_program(const std::string& screen, const std::string& settings, const std::vector<std::string>& env,
                const std::string& mods_state) {
    ProgramRun run;
    karvo_test::TempDir fb, dir;
    karvo_test::XvfbDisplay xvfb;
    std::string why;
    if (!xvfb.start(&why, screen, 90, {"-fbdir", fb.path().string()})) {
        ADD_FAILURE() << why;
        return run;
    }
    const fs::path exe = karvo_test::copy_program(dir.path());
    if (!settings.empty()) std::ofstream(dir / "settings.toml", std::ios::binary) << settings;
    if (!mods_state.empty()) {
        fs::create_directories(dir / "mods");
        fs::copy(karvo_test::binary_dir() / "mods" / "bundled", dir / "mods" / "bundled", fs::copy_options::recursive);
        std::ofstream(dir / "mods" / "state.toml", std::ios::binary) << mods_state;
    }
    karvo_test::TempDir home;
    platform::SpawnOptions o;
    o.argv = {exe.string(), "--no-launcher", "--renderer", "opengl", "--disc",
              (karvo_test::binary_dir() / "demo" / "demo.cue").string()};
    o.working_dir = dir.path();
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    o.extra_env = {"DISPLAY=" + xvfb.display(), "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "HOME=" + home.path().string(),
                   "PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_GL_FORCE_CPU_PRESENT", "PSX_SCANLINES",
                   "PSX_SCANLINE_STRENGTH", karvo_test::gl_child_leak_env()};
    for (const std::string& e : env) o.extra_env.push_back(e);
    platform::Process karvo;
    if (!karvo.start(o, &why)) {
        ADD_FAILURE() << why;
        return run;
    }
    std::string line;
    platform::OutputStream stream;
    auto read_until = [&](std::chrono::steady_clock::time_point until, const char* want) {
        while (std::chrono::steady_clock::now() < until) {
            const auto r = karvo.read_line(line, &stream, 100);
            if (r == platform::Process::ReadResult::End) return false;
            if (r != platform::Process::ReadResult::Line) continue;
            if (stream == platform::OutputStream::Stdout) run.out += line + "\n";
            if (want && line.find(want) != std::string::npos) return true;
        }
        return false;
    };
    run.shown = read_until(std::chrono::steady_clock::now() + std::chrono::seconds(60), "tty: demo: first frame shown");
    if (run.shown) read_until(std::chrono::steady_clock::now() + std::chrono::seconds(1), nullptr);
    const bool read = read_screen(fb / "Xvfb_screen0", &run.screen);
    karvo.kill_group(SIGTERM);
    karvo.wait(10000);
    EXPECT_TRUE(run.shown) << run.out;
    EXPECT_TRUE(read) << "no frame-buffer file in " << fb.path();
    return run;
}

// Each darker row of a pair over the left part of the demo's gradient, as
// a share of its brighter neighbour: 1 without scanlines.
double dark_row_share(const Screen& s) {
    double dark = 0, bright = 0;
    for (int y = 40; y < 200; y += 2) {  // guest lines 20..99: gradient only at x 8..63
        int even = 0, odd = 0;
        for (int x = 16; x < 128; ++x) even += luma(s.at(x, y)), odd += luma(s.at(x, y + 1));
        dark += std::min(even, odd);
        bright += std::max(even, odd);
    }
    return bright > 0 ? dark / bright : 0;
}

// The dark rows are all of one parity: the line's first window row.
bool dark_rows_alternate(const Screen& s) {
    for (int y = 40; y < 200; y += 2) {
        int even = 0, odd = 0;
        for (int x = 16; x < 128; ++x) even += luma(s.at(x, y)), odd += luma(s.at(x, y + 1));
        if (even >= odd) return false;
    }
    return true;
}

class RendererSetupXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
        if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(fs::exists(karvo_test::binary_dir() / "demo" / "demo.cue"));
    }
};

// The 640 x 480 screen makes the window 640 x 480: two window rows a line.
TEST_F(RendererSetupXvfb, scanlines_darken_every_second_row_by_the_winning_strength) {
    struct Case {
        const char* what;
        std::string settings;
        std::vector<std::string> env;
        double share;  // dark row over bright row
    };
    const Case cases[] = {
        {"off by default", "", {}, 1.0},
        {"PSX_SCANLINES=1 at the default strength", "", {"PSX_SCANLINES=1"}, 0.5},
        {"the environment's strength over the settings'", "[video]\nscanlines = true\nscanline_strength = 0.8\n",
         {"PSX_SCANLINE_STRENGTH=0.25"}, 0.75},
        {"PSX_SCANLINES=0 over the settings", "[video]\nscanlines = true\n", {"PSX_SCANLINES=0"}, 1.0},
        {"a strength out of range leaves the settings'", "[video]\nscanlines = true\nscanline_strength = 0.8\n",
         {"PSX_SCANLINE_STRENGTH=7"}, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = run_program("640x480x24", c.settings, c.env, "");
        if (!run.shown) continue;
        ASSERT_EQ(run.screen.w, 640);
        const double share = dark_row_share(run.screen);
        EXPECT_NEAR(share, c.share, 0.04) << run.out;
        if (c.share < 1.0) {
            EXPECT_TRUE(dark_rows_alternate(run.screen));
        }
        if (std::getenv("KARVO_XVFB_SHOT_DIR")) {
            karvo_e2e::Frame f;
            f.width = uint32_t(run.screen.w), f.height = uint32_t(run.screen.h);
            for (uint32_t p : run.screen.px) f.rgb.insert(f.rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
            karvo_e2e::write_png(fs::path(std::getenv("KARVO_XVFB_SHOT_DIR")) /
                                     ("scanlines_" + std::to_string(int(c.share * 100)) + ".png"),
                                 f);
        }
    }
}

std::string bezel_state(const fs::path& art) {
    return "format_version = 2\n\n[[package]]\nid = \"psx.enhancement.bezel\"\n\n[[feature]]\n"
           "package_id = \"psx.enhancement.bezel\"\nid = \"bezel\"\nenabled = true\n[feature.resources]\n"
           "artwork = \"" + art.string() + "\"\n";
}

// Full screen on an 800 x 480 screen: the 4:3 picture is 640 wide, leaving
// 80 columns on each side; the artwork (magenta left, orange right) is
// stretched over the whole window behind the picture.
TEST_F(RendererSetupXvfb, the_bezel_mod_fills_the_opengl_margins_with_its_artwork) {
    karvo_test::TempDir art_dir;
    karvo_e2e::Frame art;
    art.width = 4, art.height = 2;
    for (int i = 0; i < 8; ++i) {
        const bool left = (i % 4) < 2;
        art.rgb.insert(art.rgb.end(), {uint8_t(left ? 230 : 250), uint8_t(left ? 40 : 160), uint8_t(left ? 200 : 20)});
    }
    ASSERT_TRUE(karvo_e2e::write_png(art_dir / "art.png", art));
    std::ofstream(art_dir / "broken.png", std::ios::binary) << "no picture here";
    const std::string fullscreen = "[video]\nfullscreen = 1\n";

    const ProgramRun shown = run_program("800x480x24", fullscreen, {}, bezel_state(art_dir / "art.png"));
    ASSERT_TRUE(shown.shown);
    EXPECT_NE(shown.out.find("karvo: mod selected bezel artwork " + (art_dir / "art.png").string() + "\n"),
              std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("karvo: bezel artwork 4x2 from " + (art_dir / "art.png").string() + "\n"),
              std::string::npos)
        << shown.out;
    ASSERT_EQ(shown.screen.w, 800);
    for (int y : {10, 240, 470}) {
        EXPECT_EQ(shown.screen.at(10, y), 0xE628C8u) << "left margin, row " << y;
        EXPECT_EQ(shown.screen.at(60, y), 0xE628C8u) << "left margin, row " << y;
        EXPECT_EQ(shown.screen.at(740, y), 0xFAA014u) << "right margin, row " << y;
        EXPECT_EQ(shown.screen.at(790, y), 0xFAA014u) << "right margin, row " << y;
    }
    EXPECT_NE(shown.screen.at(100, 240), 0xE628C8u) << "the picture covers its own part of the window";

    const ProgramRun broken = run_program("800x480x24", fullscreen, {}, bezel_state(art_dir / "broken.png"));
    ASSERT_TRUE(broken.shown);
    EXPECT_NE(broken.out.find("karvo: bezel artwork not loaded: " + (art_dir / "broken.png").string() + ": "),
              std::string::npos)
        << broken.out;
    ASSERT_EQ(broken.screen.w, 800);
    EXPECT_EQ(broken.screen.at(10, 240), 0u) << "no artwork: black margins";
    EXPECT_EQ(broken.screen.at(790, 240), 0u);
}

}  // namespace
