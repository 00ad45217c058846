// GPU, widescreen, geometry, renderer, presentation, OpenXR and GL commands
// of the debug server against the real karvo program: e2e_draw and the demo
// headless in software and with OpenGL (llvmpipe) in a window on a private
// X server (the demo with dynamic resolution), e2e_draw with the render
// thread eight frames ahead while a switch is toggled, and ws_scene switched
// to 16:9 in native-wide mode, each driven by a Python client that checks
// every reply's text and then parses it. The tiles of the shown buffer that
// the client read are compared here with the display read-out of the
// end-to-end harness for the same guest frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/e2e_harness.h"
#include "support/guest_elf.h"
#include "support/program_copy.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"
#include "tests/debug/program_fixture.h"

namespace fs = std::filesystem;

namespace {

fs::path client_script() {
    return karvo_test::source_dir() / "tests" / "debug" / "debug_gpu_client.py";
}

const char kDrawStart[] = "tty: e2e_draw: start";

struct Tile {
    std::string cmd;
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<uint16_t> px;
};

// The "tile CMD X Y W H HEX" lines of the client's output.
std::vector<Tile> tiles_of(const std::string& out) {
    std::vector<Tile> tiles;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("tile ", 0) != 0) continue;
        std::istringstream f(line.substr(5));
        Tile t;
        std::string hex;
        f >> t.cmd >> t.x >> t.y >> t.w >> t.h >> hex;
        if (hex.size() != size_t(t.w) * t.h * 4) continue;
        for (size_t i = 0; i < hex.size(); i += 4) t.px.push_back(uint16_t(std::stoul(hex.substr(i, 4), nullptr, 16)));
        tiles.push_back(std::move(t));
    }
    return tiles;
}

// Whether the tile, converted as the display does (5 bits to the top of 8),
// equals the frame's read-out at the same place.
bool tile_matches(const Tile& t, const karvo_e2e::Frame& f) {
    if (f.width < uint32_t(t.x + t.w) || f.height < uint32_t(t.y + t.h)) return false;
    for (int y = 0; y < t.h; ++y)
        for (int x = 0; x < t.w; ++x) {
            const uint16_t p = t.px[size_t(y) * t.w + x];
            const uint8_t* o = &f.rgb[(size_t(t.y + y) * f.width + size_t(t.x + x)) * 3];
            if (o[0] != uint8_t((p & 31) << 3) || o[1] != uint8_t(((p >> 5) & 31) << 3) ||
                o[2] != uint8_t(((p >> 10) & 31) << 3))
                return false;
        }
    return true;
}

// e2e_draw through the harness: one read-out per strip length (320 frames).
const karvo_e2e::RunResult& draw_readouts() {
    static karvo_e2e::RunResult* result = nullptr;
    static karvo_test::TempDir* dir = nullptr;
    if (!result) {
        dir = new karvo_test::TempDir;
        karvo_e2e::RunConfig c;
        c.disc = karvo_test::guest_dir() / "e2e_draw.cue";
        c.bios_rom = karvo_test::binary_dir() / "bios" / "openbios.bin";
        c.work_dir = dir->path();
        c.anchor_text = "e2e_draw: start";
        c.frames = 324;
        for (uint32_t f = 2; f <= 323; ++f) c.capture.push_back(f);
        result = new karvo_e2e::RunResult(karvo_e2e::run_disc(c));
    }
    return *result;
}

void expect_tiles_match_the_harness(const std::string& out, const std::string& cmd) {
    const std::vector<Tile> tiles = tiles_of(out);
    int n = 0;
    const karvo_e2e::RunResult& r = draw_readouts();
    ASSERT_TRUE(r.ok) << r.error;
    for (const Tile& t : tiles) {
        if (t.cmd != cmd) continue;
        ++n;
        bool found = false;
        for (const karvo_e2e::Frame& f : r.frames) found = found || tile_matches(t, f);
        EXPECT_TRUE(found) << cmd << " tile at " << t.x << "," << t.y << " matches no harness frame";
    }
    EXPECT_EQ(n, 6) << cmd << " tiles in the output";
}

// The client's "skip" lines: rows whose commands are not in the program yet.
std::string skipped(const std::string& out) {
    std::istringstream in(out);
    std::string line, all;
    while (std::getline(in, line))
        if (line.rfind("skip ", 0) == 0) all += line + "\n";
    return all;
}

struct Session {
    karvo_test::TempDir dir;
    karvo_test::DebugProgram karvo;
    karvo_test::XvfbDisplay x;
};

// Starts karvo headless in software, or with OpenGL in a window on a
// private X server; false when the test is to be skipped (`why`).
bool start(Session& s, const std::string& backend, std::vector<std::string> args, const std::string& ready,
           std::string* why, const std::string& settings = "") {
    args.insert(args.begin(), {"--no-launcher", "--memcard-dir", s.dir.path().string()});
    if (backend != "opengl") {
        args.insert(args.begin(), "--headless");
    } else {
        // A window on the server, so that the present path runs (and writes
        // present_shot pictures beside the program's copy).
        args.insert(args.begin(), {"--renderer", "opengl"});
        s.karvo.set_program(karvo_test::copy_program(s.dir.path()));
        if (!settings.empty()) std::ofstream(s.dir / "settings.toml") << settings;
        if (!karvo_test::XvfbDisplay::installed()) {
            *why = "Xvfb is not installed";
            return false;
        }
        std::string reason;
        if (!s.x.start(&reason, "640x480x24", 600)) {
            *why = reason;
            return false;
        }
        s.karvo.add_env("DISPLAY=" + s.x.display());
        s.karvo.add_env("SDL_VIDEODRIVER=x11");
        s.karvo.add_env("LIBGL_ALWAYS_SOFTWARE=1");
        s.karvo.add_env(karvo_test::x11_child_lsan_env(s.dir.path()));
        s.karvo.add_env(karvo_test::gl_child_leak_env());
    }
    return s.karvo.start(s.dir.path(), args, ready);
}

// The client's output without its tile lines (kept for the comparison).
std::string without_tiles(const std::string& out) {
    std::istringstream in(out);
    std::string line, all;
    while (std::getline(in, line))
        if (line.rfind("tile ", 0) != 0) all += line + "\n";
    return all;
}

karvo_test::ClientRun run_client(Session& s, const std::vector<std::string>& args) {
    karvo_test::ClientRun run = s.karvo.run_client(client_script(), args);
    EXPECT_TRUE(run.passed()) << run.status.describe() << "\n" << without_tiles(run.output) << "\n" << s.karvo.log();
    EXPECT_NE(run.output.find("ok quit"), std::string::npos) << without_tiles(run.output);
    const platform::ExitStatus st = s.karvo.wait();
    EXPECT_TRUE(st.exited && st.exit_code == 0) << st.describe() << "\n" << s.karvo.log();
    if (s.x.running()) {
        EXPECT_NE(s.karvo.log().find("karvo: GL GPU pipeline ready"), std::string::npos) << s.karvo.log();
    }
    const std::string skips = skipped(run.output);
    if (!skips.empty()) std::printf("rows skipped:\n%s", skips.c_str());
    return run;
}

class ProgramRun : public ::testing::TestWithParam<const char*> {};

TEST_P(ProgramRun, e2e_draw_answers_what_the_guest_drew) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    const std::string backend = GetParam();
    const fs::path cue = karvo_test::guest_dir() / "e2e_draw.cue";
    ASSERT_TRUE(fs::exists(cue)) << cue;
    Session s;
    std::string why;
    if (!start(s, backend, {"--disc", cue.string()}, kDrawStart, &why)) {
        if (!why.empty()) GTEST_SKIP() << why;
        return;
    }
    const karvo_test::ClientRun run = run_client(s, {"draw", s.dir.path().string(), backend});
    if (run.output.find("tile vram_peek") != std::string::npos) expect_tiles_match_the_harness(run.output, "vram_peek");
    if (backend == "opengl" && run.output.find("tile gl_fbo_peek") != std::string::npos)
        expect_tiles_match_the_harness(run.output, "gl_fbo_peek");
}

TEST_P(ProgramRun, the_demo_answers_its_quads_geometry_and_switches) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    const std::string backend = GetParam();
    ASSERT_TRUE(fs::exists(karvo_test::demo_cue()));
    const fs::path elf = karvo_test::binary_dir() / "demo" / "guest_obj" / "demo" / "demo.elf";
    uint32_t pkt = 0;
    std::string why;
    ASSERT_TRUE(karvo_test::guest_elf_symbol(elf, "s_pkt", &pkt, &why)) << why;
    // s_pkt: six faces of thirteen words (list header and the quad command).
    const uint32_t lo = pkt & 0x1FFFFFFFu, hi = lo + 6 * 13 * 4;
    Session s;
    // OpenGL with dynamic resolution from 1x to 4x, so that the scale can be stepped.
    if (!start(s, backend, {"--disc", karvo_test::demo_cue().string()}, karvo_test::kDemoFirstFrame, &why,
               "[video]\ndynamic_resolution = true\ninternal_resolution = \"960\"\n"
               "dynamic_resolution_min = \"native\"\n")) {
        if (!why.empty()) GTEST_SKIP() << why;
        return;
    }
    char range[2][16];
    std::snprintf(range[0], sizeof range[0], "0x%08X", lo);
    std::snprintf(range[1], sizeof range[1], "0x%08X", hi);
    run_client(s, {"demo", s.dir.path().string(), backend, range[0], range[1]});
}

INSTANTIATE_TEST_SUITE_P(DebugGpuSlow, ProgramRun, ::testing::Values("software", "opengl"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

TEST(DebugGpuSlow, switches_toggled_with_the_render_thread_ahead_land_between_frames) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    const fs::path cue = karvo_test::guest_dir() / "e2e_draw.cue";
    ASSERT_TRUE(fs::exists(cue)) << cue;
    Session s;
    s.karvo.add_env("PSX_RENDER_THREAD_FRAMES=8");
    std::string why;
    if (!start(s, "opengl", {"--disc", cue.string()}, kDrawStart, &why, "[video]\nrender_thread = true\n")) {
        if (!why.empty()) GTEST_SKIP() << why;
        return;
    }
    run_client(s, {"toggle", s.dir.path().string()});
    EXPECT_NE(s.karvo.log().find("karvo: render thread on (OpenGL, 8 frame(s) in flight)"), std::string::npos)
        << s.karvo.log();
}

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

uint32_t ws_symbol(const std::string& name) {
    uint32_t v = 0;
    std::string why;
    EXPECT_TRUE(karvo_test::guest_elf_symbol(karvo_test::guest_elf("ws_scene"), name, &v, &why)) << why;
    return v;
}

// The last "ws_scene: kept N" of the log.
int kept_objects(const std::string& log) {
    int n = -1;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) std::sscanf(line.c_str(), "tty: ws_scene: kept %d", &n);
    return n;
}

TEST(DebugGpuSlow, ws_scene_switched_to_16_9_is_native_wide_and_counts_its_primitives) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    const fs::path cue = karvo_test::guest_dir() / "ws_scene.cue";
    ASSERT_TRUE(fs::exists(cue)) << cue;
    Session s;
    uint32_t load = 0, size = 0;
    ASSERT_TRUE(karvo_e2e::disc_boot_program(cue, &load, &size, nullptr));
    const uint32_t hud = ws_symbol("scene_hud_packets");
    std::ofstream(s.dir / "game.toml")
        << "[game]\nname = \"ws_scene\"\nexe = \"" << (karvo_test::guest_dir() / "ws_scene.exe").string()
        << "\"\ndiscs = [\"" << cue.string() << "\"]\nload_address = \"" << hex(load) << "\"\nentry_pc = \""
        << hex(load) << "\"\ntext_size = \"" << hex(size) << "\"\nstack_base = \"0x801FFFF0\"\n"
        << "[rovedeiler]\nseeds = \"seeds.txt\"\n"
        << "[widescreen]\ngte_game_mode = true\nhud_sprt_squash = true\nnw_backdrop = true\nnative_wide = true\n"
        << "nw_left_hud_packet_lo = \"" << hex(hud) << "\"\nnw_left_hud_packet_hi = \"" << hex(hud + 48) << "\"\n"
        << "[widescreen.cull]\nslti_sites = [\"" << hex(ws_symbol("scene_cull_right")) << "\"]\n"
        << "bltz_sites = [\"" << hex(ws_symbol("scene_cull_left")) << "\"]\n";
    std::string why;
    ASSERT_TRUE(start(s, "software", {"--game", (s.dir / "game.toml").string()}, "tty: ws_scene: start", &why));
    const karvo_test::ClientRun run = run_client(s, {"ws", s.dir.path().string()});
    // Per frame: the backdrop, the objects the program kept, three HUD sprites and the panel.
    const std::string key = "\ncensus_rows_per_frame ";
    const size_t at = ("\n" + run.output).find(key);
    if (at == std::string::npos) {
        // Only when the census is not in the program yet (the client said so).
        EXPECT_NE(run.output.find("skip ws census"), std::string::npos) << without_tiles(run.output);
        return;
    }
    const int per_frame = std::atoi(("\n" + run.output).c_str() + at + key.size());
    const int kept = kept_objects(s.karvo.log());
    ASSERT_GE(kept, 0) << s.karvo.log();
    EXPECT_EQ(per_frame, 1 + kept + 3 + 1) << without_tiles(run.output);
}

}  // namespace
