// The ws_scene program booted through the built-in BIOS with a game.toml
// that main's own hand-off reads, at a 16:9 or 4:3 display aspect: the
// native-wide picture (426 columns, objects in the revealed columns only
// when the guest's own cull test is listed, the backdrop across all of them,
// the HUD moved to the wide edges), the x-squash picture (world squeezed,
// HUD kept at its anchors), and a 4:3 run with the whole configuration that
// draws exactly what a run without one draws. Cull sites come from the
// program's ELF symbols. KARVO_UPDATE_GOLDENS=1 rewrites the goldens in
// tests/e2e/golden (look at each one before keeping it).
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/e2e_harness.h"
#include "support/guest_elf.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using namespace karvo_e2e;

namespace {

constexpr uint32_t kCapture = 20;  // frames after the program's first line
constexpr int kOffset = 53;        // columns revealed on each side at 16:9

enum class Title { none, native_wide, native_wide_unlisted, x_squash };

struct SceneRun {
    RunResult result;
    const Frame* frame = nullptr;
};

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

uint32_t symbol(const std::string& name) {
    uint32_t v = 0;
    std::string why;
    EXPECT_TRUE(karvo_test::guest_elf_symbol(karvo_test::guest_elf("ws_scene"), name, &v, &why)) << why;
    return v;
}

// game.toml of the title: the boot program's text, the widescreen keys of
// the picture and, unless left out, the two cull instructions by symbol.
std::string title_toml(Title t, const fs::path& disc) {
    uint32_t load = 0, size = 0;
    EXPECT_TRUE(disc_boot_program(disc, &load, &size, nullptr));
    std::string s = "[game]\nname = \"ws_scene\"\nexe = \"ws_scene.exe\"\n";
    s += "load_address = \"" + hex(load) + "\"\nentry_pc = \"" + hex(load) + "\"\n";
    s += "text_size = \"" + hex(size) + "\"\nstack_base = \"0x801FFFF0\"\n";
    s += "[rovedeiler]\nseeds = \"seeds.txt\"\n";
    // The HUD is the packets of the program's HUD buffer (three sprites of
    // three words with their tags): they alone move to the wide edges.
    const uint32_t hud = symbol("scene_hud_packets");
    s += "[widescreen]\ngte_game_mode = true\nhud_sprt_squash = true\nnw_backdrop = true\n";
    s += "nw_left_hud_packet_lo = \"" + hex(hud) + "\"\nnw_left_hud_packet_hi = \"" + hex(hud + 48) + "\"\n";
    s += t == Title::x_squash ? "native_wide = false\n" : "native_wide = true\n";
    if (t == Title::native_wide_unlisted) return s;
    s += "[widescreen.cull]\nslti_sites = [\"" + hex(symbol("scene_cull_right")) + "\"]\n";
    s += "bltz_sites = [\"" + hex(symbol("scene_cull_left")) + "\"]\n";
    return s;
}

class WsScene : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = new karvo_test::TempDir; }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        runs_.clear();
    }
    // One boot per title and aspect, shared by the tests that look at it.
    static const SceneRun& run(Title t, int num, int den) {
        const std::string key =
            std::to_string(int(t)) + "@" + std::to_string(num) + ":" + std::to_string(den);
        auto it = runs_.find(key);
        if (it != runs_.end()) return it->second;
        RunConfig c;
        c.disc = karvo_test::guest_dir() / "ws_scene.cue";
        c.bios_rom = karvo_test::binary_dir() / "bios" / "openbios.bin";
        c.work_dir = dir_->path() / ("run" + std::to_string(runs_.size()));
        fs::create_directories(c.work_dir);
        c.anchor_text = "ws_scene: start";
        c.frames = kCapture;
        c.capture = {kCapture};
        c.aspect_num = num;
        c.aspect_den = den;
        if (t != Title::none) {
            c.game_toml = c.work_dir / "game.toml";
            std::ofstream(c.game_toml) << title_toml(t, c.disc);
        }
        SceneRun& r = runs_[key];
        r.result = run_disc(c);
        r.frame = r.result.frame(kCapture);
        return r;
    }
    static karvo_test::TempDir* dir_;
    static std::map<std::string, SceneRun> runs_;
};
karvo_test::TempDir* WsScene::dir_ = nullptr;
std::map<std::string, SceneRun> WsScene::runs_;

fs::path golden_dir() {
    return karvo_test::source_dir() / "tests" / "e2e" / "golden";
}
fs::path frames_dir() {
    return karvo_test::binary_dir() / "e2e_frames";
}

uint32_t rgb_at(const std::vector<uint8_t>& rgb, uint32_t width, int x, int y) {
    const size_t i = (size_t(y) * width + size_t(x)) * 3;
    return uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2];
}

// The program's colours as 15-bit VRAM keeps them (0xRRGGBB).
constexpr uint32_t kHud = 0xF8D030;
const uint32_t kObjects[3] = {0xF88020, 0xE0E020, 0x20E0E0};

// Compared on the 5 bits per channel VRAM holds: the wide read-out
// expands them to 8 bits, the display read-out shifts them.
uint32_t bits5(uint32_t c) {
    return c & 0xF8F8F8u;
}

bool is_object(uint32_t c) {
    c = bits5(c);
    return c == kObjects[0] || c == kObjects[1] || c == kObjects[2];
}

// Object pixels in columns [x0, x1) of a picture.
int object_pixels(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height, int x0, int x1) {
    int n = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (int x = x0; x < x1; ++x) n += is_object(rgb_at(rgb, width, x, int(y)));
    return n;
}

// Columns of the HUD colour in row 16 (the middle of the sprites), as runs.
std::vector<std::pair<int, int>> hud_spans(const std::vector<uint8_t>& rgb, uint32_t width) {
    std::vector<std::pair<int, int>> spans;
    for (int x = 0; x < int(width); ++x) {
        if (bits5(rgb_at(rgb, width, x, 16)) != kHud) continue;
        if (!spans.empty() && spans.back().second == x)
            spans.back().second = x + 1;
        else
            spans.push_back({x, x + 1});
    }
    return spans;
}

// The last "ws_scene: kept N" line of the run.
int kept(const RunResult& r) {
    int n = -1;
    for (const std::string& line : r.tty_lines()) std::sscanf(line.c_str(), "ws_scene: kept %d", &n);
    return n;
}

TEST_F(WsScene, native_wide_shows_426_columns_with_the_culled_objects_revealed_and_the_hud_at_the_edges) {
    const SceneRun& r = run(Title::native_wide, 16, 9);
    ASSERT_TRUE(r.result.ok) << r.result.error;
    ASSERT_NE(r.frame, nullptr);
    EXPECT_EQ(r.result.stats.ws_mode, 2);
    const Frame w = r.frame->wide();
    ASSERT_EQ(w.width, 320u + 2 * kOffset);
    ASSERT_EQ(w.height, 240u);
    // Its own test now keeps the objects centred at -40 and 360 too.
    EXPECT_EQ(kept(r.result), 11) << r.result.tty;
    EXPECT_GT(object_pixels(w.rgb, w.width, w.height, 0, kOffset - 8), 0);
    EXPECT_GT(object_pixels(w.rgb, w.width, w.height, kOffset + 328, int(w.width)), 0);
    // The backdrop reaches both outer columns (the gradient's top rows).
    for (int x : {0, int(w.width) - 1}) {
        const uint32_t c = rgb_at(w.rgb, w.width, x, 2);
        EXPECT_NE(c, 0u) << "column " << x;
        EXPECT_EQ(c, rgb_at(w.rgb, w.width, kOffset + 160, 2)) << "column " << x;
    }
    // HUD sprites: the left one 53 further left, the centre one in place,
    // the right one 53 further right (wide columns are display x + 53).
    const std::vector<std::pair<int, int>> hud = {
        {8 - kOffset + kOffset, 24}, {152 + kOffset, 168 + kOffset}, {296 + 2 * kOffset, 312 + 2 * kOffset}};
    EXPECT_EQ(hud_spans(w.rgb, w.width), hud);
    EXPECT_EQ(check_golden(w, golden_dir(), "ws_scene_native_wide", frames_dir()), "");
}

TEST_F(WsScene, native_wide_without_the_cull_sites_leaves_the_revealed_columns_to_the_backdrop) {
    const SceneRun& r = run(Title::native_wide_unlisted, 16, 9);
    ASSERT_TRUE(r.result.ok) << r.result.error;
    ASSERT_NE(r.frame, nullptr);
    EXPECT_EQ(r.result.stats.ws_mode, 2);
    const Frame w = r.frame->wide();
    ASSERT_EQ(w.width, 320u + 2 * kOffset);
    EXPECT_EQ(kept(r.result), 9) << r.result.tty;
    // Only the edge objects' own overhang (8 columns) reaches past 0 and 320.
    EXPECT_EQ(object_pixels(w.rgb, w.width, w.height, 0, kOffset - 8), 0);
    EXPECT_EQ(object_pixels(w.rgb, w.width, w.height, kOffset + 328, int(w.width)), 0);
    EXPECT_GT(object_pixels(w.rgb, w.width, w.height, kOffset - 8, kOffset), 0);
    EXPECT_NE(rgb_at(w.rgb, w.width, 0, 2), 0u);
    // The canonical display is the same picture in both runs.
    const SceneRun& listed = run(Title::native_wide, 16, 9);
    ASSERT_NE(listed.frame, nullptr);
    EXPECT_EQ(fnv1a(r.frame->rgb.data(), r.frame->rgb.size()),
              fnv1a(listed.frame->rgb.data(), listed.frame->rgb.size()));
}

TEST_F(WsScene, x_squash_squeezes_the_world_and_keeps_the_hud_at_its_anchors) {
    const SceneRun& r = run(Title::x_squash, 16, 9);
    ASSERT_TRUE(r.result.ok) << r.result.error;
    ASSERT_NE(r.frame, nullptr);
    EXPECT_EQ(r.result.stats.ws_mode, 1);
    const Frame& f = *r.frame;
    EXPECT_EQ(f.width, 320u);
    EXPECT_TRUE(f.wide_rgb.empty());
    // Squeezed by 3/4, all fifteen objects pass the widened test.
    EXPECT_EQ(kept(r.result), 15) << r.result.tty;
    // The object at the centre keeps its place and is 12 columns wide, not 16.
    int first = -1, last = -1;
    for (int x = 140; x < 180; ++x)
        if (is_object(rgb_at(f.rgb, f.width, x, 100))) {
            if (first < 0) first = x;
            last = x;
        }
    EXPECT_EQ(first, 154);
    EXPECT_EQ(last, 165);
    // 16-pixel sprites become 12 wide, pinned to the left edge, the centre
    // and the right edge: 8 -> 6, 152 -> 154, 296 -> 302.
    const std::vector<std::pair<int, int>> hud = {{6, 18}, {154, 166}, {302, 314}};
    EXPECT_EQ(hud_spans(f.rgb, f.width), hud);
    EXPECT_EQ(check_golden(f, golden_dir(), "ws_scene_x_squash", frames_dir()), "");
}

TEST_F(WsScene, at_4_3_the_whole_configuration_draws_what_a_run_without_it_draws) {
    const SceneRun& plain = run(Title::none, 4, 3);
    const SceneRun& full = run(Title::native_wide, 4, 3);
    ASSERT_TRUE(plain.result.ok) << plain.result.error;
    ASSERT_TRUE(full.result.ok) << full.result.error;
    ASSERT_NE(plain.frame, nullptr);
    ASSERT_NE(full.frame, nullptr);
    EXPECT_EQ(full.result.stats.ws_mode, 0);
    EXPECT_TRUE(full.frame->wide_rgb.empty());
    EXPECT_EQ(kept(plain.result), 9) << plain.result.tty;
    EXPECT_EQ(kept(full.result), 9) << full.result.tty;
    EXPECT_EQ(plain.frame->rgb, full.frame->rgb);
    EXPECT_EQ(hud_spans(full.frame->rgb, full.frame->width),
              (std::vector<std::pair<int, int>>{{8, 24}, {152, 168}, {296, 312}}));
}

}  // namespace
