// The demo disc with an HD texture pack that the run's child opens before
// boot: a software run dumps what the demo draws, recoloured 4x copies of
// the dumps become the replacements (PNG and WebP), and OpenGL at 4x shows
// them in the full-size picture (against a reviewed golden in
// tests/gl/golden; KARVO_UPDATE_GOLDENS=1 rewrites it, look at it before
// keeping it) once every matched draw of the frame has its image, while
// software with the same pack still draws the demo's own frames. A flat
// CRC-keyed pack replaces the cube's upload alone, keyed by the words the
// demo uploads; the font's replacement is cut short: one line, and the font
// stays the game's. In the named layout a badly named file gives one
// line as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "e2e/demo_script.h"
#include "gl/gl_fixture.h"
#include "hdtex/hdtex_fixtures.h"
#include "demo/font8x8.h"
#include "render/hdtex/hd_texture_pack.h"
#include "render/hdtex/texture_image.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using namespace karvo_e2e;

namespace {

#ifdef KARVO_E2E_NATIVE_UNIT
constexpr bool kNativeDemo = true;
#else
constexpr bool kNativeDemo = false;
#endif

// Inverted colours at four times the size, alpha kept.
std::vector<uint8_t> recolour4x(const std::vector<uint8_t>& rgba, int w, int h) {
    std::vector<uint8_t> out(size_t(w) * 4 * h * 4 * 4);
    for (int y = 0; y < h * 4; ++y)
        for (int x = 0; x < w * 4; ++x) {
            const uint8_t* s = &rgba[(size_t(y / 4) * w + x / 4) * 4];
            uint8_t* d = &out[(size_t(y) * w * 4 + x) * 4];
            d[0] = uint8_t(255 - s[0]);
            d[1] = uint8_t(255 - s[1]);
            d[2] = uint8_t(255 - s[2]);
            d[3] = s[3];
        }
    return out;
}

fs::path gl_golden_dir() {
    return karvo_test::source_dir() / "tests" / "gl" / "golden";
}
fs::path frames_dir() {
    return karvo_test::binary_dir() / "e2e_frames";
}

std::string crc_file(const std::vector<uint16_t>& words) {
    char name[32];
    std::snprintf(name, sizeof name, "%08X-%08X.png", hd_texture_crc32_words_le(words.data(), words.size()), 0u);
    return name;
}

std::vector<std::string> lines_with(const fs::path& log, const std::string& text) {
    std::ifstream in(log);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
}

class GlHdDemo : public karvo_gl::GlFixture {
protected:
    karvo_test::TempDir dir;

    RunConfig config(const std::string& name, int renderer, int scale) {
        fs::create_directories(dir / name);
        RunConfig c = demo_config(dir / name, kNativeDemo);
        c.frames = kDemoMoved + 1;
        c.renderer = renderer;
        c.scale = scale;
        c.x_display = renderer == 1 ? display() : "";
        c.timeout_seconds = 600;
        return c;
    }
};

TEST_F(GlHdDemo, recoloured_replacements_show_on_opengl_and_software_keeps_the_demos_frames) {
    if (!fs::exists(demo_disc())) GTEST_SKIP() << "demo disc not built";
    const fs::path pack = dir / "pack";
    hdtex_test::write_text(pack / "config.yaml", "DumpC16Textures: true\n");

    RunConfig dump = config("dump", 0, 1);
    dump.hd_texture_root = pack;
    dump.hd_texture_dump = true;
    const RunResult d = run_disc(dump);
    ASSERT_TRUE(d.ok) << d.error;
    std::vector<fs::path> dumps;
    for (const auto& e : fs::directory_iterator(pack / "dumps")) dumps.push_back(e.path());
    std::sort(dumps.begin(), dumps.end());
    ASSERT_FALSE(dumps.empty()) << "the demo drew no dumpable texture";
    for (size_t i = 0; i < dumps.size(); ++i) {
        std::ifstream in(dumps[i], std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        DecodedTextureImage img;
        std::string err;
        ASSERT_TRUE(texture_image_decode(bytes.data(), bytes.size(), 64u << 20, img, err)) << err;
        const std::vector<uint8_t> big = recolour4x(img.pixels, img.width, img.height);
        const bool webp = i % 2 == 1;
        hdtex_test::write_bytes(pack / "replacements" / (dumps[i].stem().string() + (webp ? ".webp" : ".png")),
                                webp ? hdtex_test::webp_lossless(big, img.width * 4, img.height * 4)
                                     : hdtex_test::png_of(big, uint32_t(img.width * 4), uint32_t(img.height * 4)));
    }
    fs::remove_all(pack / "dumps");
    hdtex_test::write_bytes(pack / "replacements" / "texupload-P4-nothex-bad.png", {1, 2, 3});

    RunConfig hd = config("hd", 1, 4);
    hd.hd_texture_root = pack;
    hd.capture = {kDemoMoved};
    const RunResult g = run_disc(hd);
    ASSERT_TRUE(g.ok) << g.error;
    const Frame* f = g.frame(kDemoMoved);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->hd_unready, 0) << "the frame still had replacements decoding";
    const fs::path log = dir / "hd" / "run.log";
    EXPECT_EQ(lines_with(log, "karvo: texture pack: ").size(), 1u);
    EXPECT_EQ(lines_with(log, "karvo: texture pack: invalid or unsupported replacement filename").size(), 1u);
    ASSERT_EQ(f->hires_width, f->width * 4);
    EXPECT_EQ(check_golden(f->hires(), gl_golden_dir(), "demo_moved_hd_4x", frames_dir()), "");

    // The same run without the pack: the replacements changed the picture.
    RunConfig plain = config("plain", 1, 4);
    plain.capture = {kDemoMoved};
    const RunResult p = run_disc(plain);
    ASSERT_TRUE(p.ok) << p.error;
    const Frame* pf = p.frame(kDemoMoved);
    ASSERT_NE(pf, nullptr);
    EXPECT_NE(pf->hires_rgb, f->hires_rgb) << "no replacement reached the picture";

    RunConfig sw = config("sw", 0, 1);
    sw.hd_texture_root = pack;
    const RunResult s = run_disc(sw);
    ASSERT_TRUE(s.ok) << s.error;
    for (const auto& [frame, name] : kDemoGoldens) {
        const Frame* sf = s.frame(frame);
        ASSERT_NE(sf, nullptr) << name;
        EXPECT_EQ(check_golden(*sf, demo_golden_dir(), name, frames_dir()), "") << name;
    }
}

// The demo's cube texture as it uploads it (64 x 64 words at VRAM (768, 0)):
// a warm checkerboard, a frame and a large "K" from the font.
std::vector<uint16_t> demo_cube_texture() {
    auto rgb15 = [](int r, int g, int b) { return uint16_t(0x8000u | (b >> 3) << 10 | (g >> 3) << 5 | (r >> 3)); };
    const uint8_t* k = k_font8x8['K' - 0x20];
    std::vector<uint16_t> px(64 * 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            const int check = ((x >> 3) ^ (y >> 3)) & 1;
            uint16_t c = check ? rgb15(230, 150, 40) : rgb15(250, 210, 90);
            if (x < 3 || y < 3 || x > 60 || y > 60) c = rgb15(90, 40, 20);
            const int gx = (x - 8) / 6, gy = (y - 8) / 6;
            if (x >= 8 && y >= 8 && gx < 8 && gy < 8 && (k[gy] >> gx & 1)) c = rgb15(40, 60, 200);
            px[size_t(y * 64 + x)] = c;
        }
    return px;
}

// The demo's font upload (128 x 64 words at VRAM (640, 0)).
std::vector<uint16_t> demo_font_texture() {
    std::vector<uint16_t> px(128 * 64, 0);
    for (int c = 0x20; c < 0x80; c++) {
        const uint8_t* g = k_font8x8[c - 0x20];
        const int u = c % 16 * 8, v = c / 16 * 8;
        for (int row = 0; row < 8; row++)
            for (int bit = 0; bit < 8; bit++)
                if (g[row] >> bit & 1) px[size_t((v + row) * 128 + u + bit)] = 0xFFFF;
    }
    return px;
}

// A flat CRC-keyed pack holding a recoloured 4x replacement of the cube's
// upload; returns the PNG written.
std::vector<uint8_t> write_cube_pack(const fs::path& pack) {
    const std::vector<uint16_t> cube = demo_cube_texture();
    std::vector<uint8_t> rgba(64 * 64 * 4);
    for (size_t i = 0; i < cube.size(); ++i) {
        const uint16_t w = cube[i];
        rgba[i * 4] = uint8_t((w & 31) * 255 / 31);
        rgba[i * 4 + 1] = uint8_t((w >> 5 & 31) * 255 / 31);
        rgba[i * 4 + 2] = uint8_t((w >> 10 & 31) * 255 / 31);
        rgba[i * 4 + 3] = 255;
    }
    const std::vector<uint8_t> png = hdtex_test::png_of(recolour4x(rgba, 64, 64), 256, 256);
    hdtex_test::write_bytes(pack / crc_file(cube), png);
    return png;
}

TEST_F(GlHdDemo, a_flat_crc_pack_recolours_the_cube_on_opengl_only) {
    if (!fs::exists(demo_disc())) GTEST_SKIP() << "demo disc not built";
    const fs::path pack = dir / "crc";
    const std::vector<uint8_t> png = write_cube_pack(pack);
    const std::string font = crc_file(demo_font_texture());
    hdtex_test::write_bytes(pack / font, std::vector<uint8_t>(png.begin(), png.begin() + 100));
    hdtex_test::write_bytes(pack / "not-a-key.png", png);

    RunConfig hd = config("hd", 1, 4);
    hd.hd_texture_root = pack;
    hd.capture = {kDemoMoved - 1, kDemoMoved};
    const RunResult g = run_disc(hd);
    ASSERT_TRUE(g.ok) << g.error;
    const Frame* f = g.frame(kDemoMoved);
    const Frame* before = g.frame(kDemoMoved - 1);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(before, nullptr);
    // Only the font's draws go without an image, the same in both frames:
    // nothing is decoding any more.
    EXPECT_GT(f->hd_unready, 0);
    EXPECT_EQ(f->hd_unready, before->hd_unready);
    const fs::path log = dir / "hd" / "run.log";
    EXPECT_EQ(lines_with(log, "karvo: texture pack: ").size(), 1u);
    EXPECT_EQ(lines_with(log, "karvo: texture pack: " + (pack / font).string()).size(), 1u);
    const std::vector<std::string> report = lines_with(log, "karvo: texture pack '");
    ASSERT_EQ(report.size(), 1u);
    // A name that is no key is not part of a CRC-keyed pack at all.
    EXPECT_NE(report[0].find("': 2 replacements, 0 ambiguous, 0 ignored"), std::string::npos) << report[0];
    ASSERT_EQ(f->hires_width, f->width * 4);
    EXPECT_EQ(check_golden(f->hires(), gl_golden_dir(), "demo_moved_crc_4x", frames_dir()), "");

    // Drawing on the render thread: the lookups run there, on its VRAM copy.
    RunConfig rt = config("rt", 1, 4);
    rt.hd_texture_root = pack;
    rt.capture = {kDemoMoved};
    rt.render_thread_frames = 2;
    const RunResult t = run_disc(rt);
    ASSERT_TRUE(t.ok) << t.error;
    const Frame* tf = t.frame(kDemoMoved);
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(check_golden(tf->hires(), gl_golden_dir(), "demo_moved_crc_4x", frames_dir()), "");

    RunConfig sw = config("sw", 0, 1);
    sw.hd_texture_root = pack;
    const RunResult s = run_disc(sw);
    ASSERT_TRUE(s.ok) << s.error;
    for (const auto& [frame, golden] : kDemoGoldens) {
        const Frame* sf = s.frame(frame);
        ASSERT_NE(sf, nullptr) << golden;
        EXPECT_EQ(check_golden(*sf, demo_golden_dir(), golden, frames_dir()), "") << golden;
    }
}

// Every renderer dumps what the demo draws, under the same names: software
// and Vulkan offer their draws to the session for dumping, OpenGL asks it
// while drawing.
TEST_F(GlHdDemo, software_opengl_and_vulkan_dump_the_same_textures) {
    if (!fs::exists(demo_disc())) GTEST_SKIP() << "demo disc not built";
    constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    const bool vulkan = fs::exists(kLavapipeIcd);
    if (vulkan) setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
    struct Row {
        const char* name;
        int renderer;
    } rows[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
    // A timed checkpoint would dump a texture's usage as far as it had grown
    // by then, and when that happens depends on how fast each renderer runs:
    // with the pack's clock held, only the final flush dumps.
    named_layout::set_clock([]() -> int64_t { return 0; });
    struct ClockBack {
        ~ClockBack() { named_layout::set_clock(nullptr); }
    } clock_back;
    std::vector<std::string> want;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.renderer == 2 && !vulkan) {
            std::printf("skipping the Vulkan dump: Mesa's software Vulkan driver is not installed\n");
            continue;
        }
        const fs::path pack = dir / (std::string("dump-") + row.name);
        hdtex_test::write_text(pack / "config.yaml", "DumpC16Textures: true\n");
        RunConfig c = config(std::string("run-") + row.name, row.renderer, 1);
        c.hd_texture_root = pack;
        c.hd_texture_dump = true;
        const RunResult r = run_disc(c);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.stats.renderer, row.renderer) << "the run did not draw on " << row.name;
        std::vector<std::string> names;
        if (fs::exists(pack / "dumps"))
            for (const auto& e : fs::directory_iterator(pack / "dumps")) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        ASSERT_FALSE(names.empty()) << "nothing was dumped";
        if (want.empty())
            want = names;
        else
            EXPECT_EQ(names, want);
    }
}

// The cube's upload happens once, before the first frame. Loading a slot
// restores VRAM, which forgets all tracking; the renderer's restage then
// finds the cube again among the uploads this process has seen, and a
// savestate written with the CRC-keyed pack open also keeps its upload
// tracking in the slot's ".hdres" file, which the load reads last. Either
// way the cube matches again at once, although the demo never uploads it
// again: with the file, without a usable one, and with one made for other
// VRAM, which is refused with one line.
TEST_F(GlHdDemo, a_savestate_brings_the_cubes_replacement_back_without_a_new_upload) {
    if (!fs::exists(demo_disc())) GTEST_SKIP() << "demo disc not built";
    const fs::path pack = dir / "crc";
    write_cube_pack(pack);
    constexpr uint32_t kSave = 60, kLoad = 66;
    auto events = [](const RunResult& r) {
        std::string s;
        for (const auto& e : r.state_events)
            s += std::string(e.load ? "load" : "save") + (e.ok ? " ok" : " failed") + " @" +
                 std::to_string(e.frame) + ";";
        return s;
    };
    auto hdres_files = [](const fs::path& states) {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(states, ec))
            if (e.path().extension() == ".hdres") out.push_back(e.path());
        return out;
    };

    // One run: save, go on, load the slot.
    RunConfig round = config("round", 1, 4);
    round.hd_texture_root = pack;
    round.states = {{kSave, false, 0, -1}, {kLoad, true, 0, -1}};
    round.capture = {kSave + 10, kSave + 11, kDemoMoved};
    const RunResult r = run_disc(round);
    ASSERT_TRUE(r.ok) << r.error;
    const fs::path log = dir / "round" / "run.log";
    auto state_lines = [](const fs::path& p) {
        std::string s;
        for (const std::string& l : lines_with(p, "savestate")) s += l + "\n";
        return s;
    };
    ASSERT_EQ(r.state_events.size(), 2u) << events(r) << "\n" << state_lines(log);
    const uint32_t saved_at = r.state_events[0].frame;
    ASSERT_EQ(events(r),
              "save ok @" + std::to_string(saved_at) + ";load ok @" + std::to_string(saved_at) + ";");
    ASSERT_LT(saved_at, kLoad);
    EXPECT_TRUE(lines_with(log, "HD texture residency not restored").empty());
    const std::vector<fs::path> chunks = hdres_files(dir / "round" / "states");
    ASSERT_EQ(chunks.size(), 1u);
    std::vector<uint8_t> chunk;
    {
        std::ifstream in(chunks[0], std::ios::binary);
        chunk.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(chunk.size(), 40u) << "the chunk holds no tracked upload";
    EXPECT_EQ(std::string(chunk.begin(), chunk.begin() + 4), "PHDR");
    EXPECT_EQ(std::string(chunk.begin() + 16, chunk.begin() + 20), "HDT1");
    // The frames after the load are the replayed ones, matched and shown.
    for (uint32_t k : {kSave + 10, kSave + 11, kDemoMoved}) {
        const Frame* f = r.frame(k);
        ASSERT_NE(f, nullptr) << k;
        EXPECT_GT(f->hd_matched, 0) << "frame " << k << " after the load matched nothing";
        EXPECT_EQ(f->hd_unready, 0) << "frame " << k;
    }
    const Frame* moved = r.frame(kDemoMoved);
    ASSERT_EQ(moved->hires_width, moved->width * 4);
    EXPECT_EQ(check_golden(moved->hires(), gl_golden_dir(), "demo_moved_crc_4x", frames_dir()), "");

    // The same round with no usable file: a folder stands where the slot's
    // file goes, so the save writes none and the load reads none.
    const fs::path blocked = dir / "states_blocked";
    const fs::path blocked_side = blocked / fs::relative(chunks[0], dir / "round" / "states");
    fs::create_directories(blocked_side / "in_the_way");
    RunConfig bare = config("bare", 1, 4);
    bare.hd_texture_root = pack;
    bare.state_dir = blocked;
    bare.states = round.states;
    // The first VBlank after the load also counts the draws before it.
    bare.capture = {saved_at + 2};
    const RunResult b = run_disc(bare);
    ASSERT_TRUE(b.ok) << b.error;
    const fs::path blog = dir / "bare" / "run.log";
    ASSERT_EQ(events(b), "save ok @" + std::to_string(saved_at) + ";load ok @" + std::to_string(saved_at) + ";")
        << state_lines(blog);
    EXPECT_TRUE(fs::is_directory(blocked_side)) << "a file was written in its place";
    EXPECT_TRUE(lines_with(blog, "HD texture residency not restored").empty());
    const Frame* next = b.frame(saved_at + 2);
    ASSERT_NE(next, nullptr);
    EXPECT_GT(next->hd_matched, 0) << "the first whole frame after the load matched nothing";
    EXPECT_EQ(next->hd_unready, 0);

    // New processes loading that slot in their first frame, when the demo
    // has long uploaded the cube: with the file, without it, and with one
    // whose VRAM fingerprint is not this VRAM's.
    struct Case {
        const char* name;
        int chunk;  // 0 as saved, 1 none, 2 fingerprint changed
    };
    for (const Case& c : {Case{"with", 0}, Case{"without", 1}, Case{"other_vram", 2}}) {
        SCOPED_TRACE(c.name);
        const fs::path states = dir / (std::string("states_") + c.name);
        fs::copy(dir / "round" / "states", states, fs::copy_options::recursive);
        const fs::path side = hdres_files(states).at(0);
        if (c.chunk == 1) fs::remove(side);
        if (c.chunk == 2) {
            std::vector<uint8_t> bad = chunk;
            bad[8] ^= 0x01;  // the VRAM CRC
            hdtex_test::write_bytes(side, bad);
        }
        RunConfig fresh = config(std::string("load_") + c.name, 1, 4);
        fresh.hd_texture_root = pack;
        fresh.state_dir = states;
        fresh.states = {{1, true, 0, int(saved_at)}};
        fresh.capture = {saved_at + 2, saved_at + 3};
        fresh.frames = saved_at + 4;
        const RunResult l = run_disc(fresh);
        ASSERT_TRUE(l.ok) << l.error;
        const fs::path flog = dir / (std::string("load_") + c.name) / "run.log";
        ASSERT_EQ(events(l), "load ok @" + std::to_string(saved_at) + ";") << state_lines(flog);
        EXPECT_EQ(lines_with(flog, "HD texture residency not restored").size(), c.chunk == 2 ? 1u : 0u);
        for (uint32_t k : {saved_at + 2, saved_at + 3}) {
            const Frame* f = l.frame(k);
            ASSERT_NE(f, nullptr) << k;
            EXPECT_GT(f->hd_matched, 0) << "frame " << k;
        }
    }
}

// A named-layout pack names uploads by the words they wrote, and the demo
// uploads its textures once, at start: after a load or a rewind the session
// feeds the recent transfer rectangles again from the VRAM the machine now
// holds, so the frames after the jump match as many draws as the
// uninterrupted run's, from the first whole frame on.
TEST_F(GlHdDemo, a_named_layout_pack_matches_in_the_first_frames_after_a_load_and_a_rewind) {
    if (!fs::exists(demo_disc())) GTEST_SKIP() << "demo disc not built";
    const fs::path pack = dir / "named";
    hdtex_test::write_text(pack / "config.yaml", "DumpC16Textures: true\n");
    RunConfig dump = config("named_dump", 0, 1);
    dump.hd_texture_root = pack;
    dump.hd_texture_dump = true;
    const RunResult d = run_disc(dump);
    ASSERT_TRUE(d.ok) << d.error;
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(pack / "dumps")) {
        std::ifstream in(e.path(), std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        DecodedTextureImage img;
        std::string err;
        ASSERT_TRUE(texture_image_decode(bytes.data(), bytes.size(), 64u << 20, img, err)) << err;
        hdtex_test::write_bytes(pack / "replacements" / (e.path().stem().string() + ".png"),
                                hdtex_test::png_of(recolour4x(img.pixels, img.width, img.height),
                                                   uint32_t(img.width * 4), uint32_t(img.height * 4)));
        ++n;
    }
    ASSERT_GT(n, 0u) << "the demo drew no dumpable texture";
    fs::remove_all(pack / "dumps");

    constexpr uint32_t kSave = 60, kLoad = 66;
    RunConfig straight = config("named_straight", 1, 2);
    straight.hd_texture_root = pack;
    straight.capture = {kSave + 1, kSave + 2, kSave + 3, 76, 77, 78};
    const RunResult a = run_disc(straight);
    ASSERT_TRUE(a.ok) << a.error;

    RunConfig loaded = config("named_loaded", 1, 2);
    loaded.hd_texture_root = pack;
    loaded.capture = straight.capture;
    loaded.states = {{kSave, false, 0, -1}, {kLoad, true, 0, -1}};
    const RunResult b = run_disc(loaded);
    ASSERT_TRUE(b.ok) << b.error;
    ASSERT_EQ(b.state_events.size(), 2u);
    ASSERT_EQ(b.state_events[0].frame, kSave) << "the save lands in its frame";

    RunConfig rewound = config("named_rewound", 1, 2);
    rewound.hd_texture_root = pack;
    rewound.capture = straight.capture;
    rewound.rewind = {15, 80, 0, 50, 1};  // back to the newest snapshot, frame 75
    const RunResult r = run_disc(rewound);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.rewind_loads, std::vector<uint32_t>{75});

    // The VBlank right after the jump also counts the draws made before it:
    // the first whole frame is the one after.
    for (const auto& [run, frames] : {std::pair{&b, std::vector<uint32_t>{kSave + 2, kSave + 3}},
                                      std::pair{&r, std::vector<uint32_t>{77, 78}}}) {
        for (uint32_t k : frames) {
            SCOPED_TRACE(std::string(run == &b ? "load" : "rewind") + ", frame " + std::to_string(k));
            const Frame* want = a.frame(k);
            const Frame* got = run->frame(k);
            ASSERT_NE(want, nullptr);
            ASSERT_NE(got, nullptr);
            ASSERT_GT(want->hd_matched, 0) << "the uninterrupted run matches draws here";
            EXPECT_EQ(got->hd_matched, want->hd_matched);
            EXPECT_EQ(got->hd_unready, 0);
        }
    }
}

}  // namespace
