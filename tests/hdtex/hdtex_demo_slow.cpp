// The demo disc's own textures through a real pack. The HD texture hooks the
// GPU front end calls are replaced here (the library's are weak stand-ins),
// so the demo's uploads, copies, writes and textured draws drive a pack in
// the run's child process: a first run dumps what the demo draws, a second
// run finds recoloured 4x replacements of those dumps for the same draws.
// The child ends with _exit, so it writes what the parent checks as it goes.
#include <gtest/gtest.h>

#include <cstdio>

#include "e2e/demo_script.h"
#include "hdtex_fixtures.h"
#include "render/hdtex/gpu_hd_textures.h"
#include "render/hdtex/texture_image.h"
#include "support/e2e_harness.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using namespace hdtex_test;

namespace {

// Runs the demo disc twice and compares the two runs through log files. The parent sets the mode,
// pack folder and log path, and in the child the hooks open the pack on first use. Uploads, copies
// and invalidations keep the pack in step with VRAM, and each textured draw becomes a query that
// is either dumped or matched and decoded. The test then reads the log back, so the line formats
// written by the hooks and parsed at the end have to agree.
enum class Mode { Off, Dump, Match };

// Set by the parent before it forks; the child inherits them.
Mode g_mode = Mode::Off;
std::string g_root;
std::string g_log;

// Child side.
NamedTexturePack* g_pack = nullptr;
// Borrowed from the caller of gpu_hd_textures_set_vram. The hooks stay inactive while it is null.
uint16_t* g_vram = nullptr;
FILE* g_out = nullptr;
// Counts the draws that gave a usable query, and paces the dump flushes.
uint64_t g_draws = 0;
// Pack entries already handled in this run, so an entry drawn in many frames is decoded and logged
// once.
std::unordered_set<uint64_t> g_logged;

// Opens the pack and the log on the first call and returns the same pack afterwards. If creation
// fails the mode drops to Off, so later draws do not try again.
NamedTexturePack* pack() {
    if (!g_pack && g_mode != Mode::Off) {
        char err[256];
        if (!named_texture_pack_create(g_root.c_str(), &g_pack, err, sizeof err)) g_mode = Mode::Off;
        g_out = std::fopen(g_log.c_str(), "w");
        if (g_pack && g_out) {
            NamedTexturePackInfo info;
            named_texture_pack_get_info(g_pack, &info);
            // This has to stay the first line of the log, because the test compares lines[0] with
            // the expected note.
            std::fprintf(g_out, "notes %s\n", info.notes);
            std::fflush(g_out);
        }
    }
    return g_pack;
}

void log_line(const std::string& s) {
    if (!g_out) return;
    std::fputs((s + "\n").c_str(), g_out);
    // _exit does not flush stdio buffers, so a line left in the buffer would be lost to the
    // parent.
    std::fflush(g_out);
}

}  // namespace

extern "C" {

void gpu_hd_textures_set_vram(uint16_t* vram) {
    g_vram = vram;
}
int gpu_hd_textures_active(void) {
    // The order matters: pack() comes last, so no pack is opened and no log is created before VRAM
    // has been set.
    return g_mode != Mode::Off && g_vram && pack() ? 1 : 0;
}
int gpu_hd_textures_dump_enabled(void) {
    // True in Match mode as well, not only while dumping.
    return gpu_hd_textures_active();
}
void gpu_hd_textures_invalidate(int x, int y, int w, int h) {
    if (gpu_hd_textures_active())
        named_texture_pack_invalidate(g_pack, uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h));
}
void gpu_hd_textures_track_upload(int x, int y, int w, int h) {
    // The pack receives the whole of VRAM, 1024 * 512 = 0x80000 words, together with the rectangle
    // that was written.
    if (gpu_hd_textures_active())
        named_texture_pack_track_upload(g_pack, uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h), g_vram,
                                        0x80000);
}
void gpu_hd_textures_begin_upload(int x, int y, int w, int h) {
    // Only drops what the pack knew about the area; the new contents are recorded by
    // gpu_hd_textures_track_upload.
    gpu_hd_textures_invalidate(x, y, w, h);
}
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h) {
    // The rectangles are passed here and not at the end of the copy, so begin and end have to be
    // called as a pair.
    if (gpu_hd_textures_active())
        named_texture_pack_begin_copy(g_pack, uint32_t(sx), uint32_t(sy), uint32_t(dx), uint32_t(dy),
                                      uint32_t(w), uint32_t(h), g_vram, 0x80000);
}
void gpu_hd_textures_end_copy(void) {
    if (gpu_hd_textures_active()) named_texture_pack_end_copy(g_pack, g_vram, 0x80000);
}
void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, const int* box, uint32_t window, int semi) {
    if (!gpu_hd_textures_active()) return;
    HdTextureDrawQuery q;
    // A draw that cannot be turned into a query is skipped without being counted or logged.
    if (!hd_texture_build_query(g_vram, texpage, clut_x, clut_y, box, window, q)) return;
    ++g_draws;
    if (g_mode == Mode::Dump) {
        char err[256];
        // A negative result is logged with the prefix "error", which makes the parent's check of
        // the dump log fail.
        if (named_texture_pack_dump_draw(g_pack, &q, uint32_t(semi), err, sizeof err) < 0)
            log_line(std::string("error ") + err);
        // Flushes at draws 64, 128 and so on, so dumps reach the disk while the child is still
        // running.
        if (g_draws % 64 == 0 && named_texture_pack_flush_dumps(g_pack, err, sizeof err) < 0)
            log_line(std::string("error ") + err);
        return;
    }
    NamedTextureMatch parts[64];
    uint64_t n = 0;
    int32_t r = named_texture_pack_match_parts(g_pack, &q, uint32_t(semi), parts, 64, &n);
    // Only 1 carries parts to use. No match, an ambiguous name and a refused query all leave the
    // log untouched.
    if (r != 1) return;
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t e = parts[i].entry;
        // Marked before decoding, so a file that fails is reported once and not retried on every
        // later draw.
        if (!g_logged.insert(e).second) continue;
        int32_t d = named_texture_pack_request_decode(g_pack, e);
        // 0 means the decode is still pending. Waiting for the worker and asking again gives the
        // final state, which keeps the log independent of thread timing.
        if (d == 0) {
            named_layout::wait_worker_idle(*g_pack);
            d = named_texture_pack_request_decode(g_pack, e);
        }
        std::string name = fs::path(parts[i].path).filename().string();
        if (d != 1) {
            log_line("failed " + name);
            continue;
        }
        NamedTexturePixels px{};
        // From here the pixels are held until the release below, so they have to be hashed before
        // it.
        if (named_texture_pack_acquire_decoded(g_pack, e, &px) != 1) {
            log_line("failed " + name);
            continue;
        }
        char line[512];
        // The part after the name has the same format as the parent's expected string. The hash
        // covers height * stride bytes, so it equals the parent's hash of a packed buffer only
        // when the stride is width * 4.
        std::snprintf(line, sizeof line, "decoded %s %d %d %016llx", name.c_str(), px.width, px.height,
                      (unsigned long long)karvo_e2e::fnv1a(px.pixels, size_t(px.height) * px.stride));
        log_line(line);
        named_texture_pixels_release(&px);
    }
}

}  // extern "C"

namespace {

// A file that cannot be opened gives an empty list, which the match run reports through its check
// for empty lines.
std::vector<std::string> read_lines(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Inverted colours at four times the size, alpha kept.
std::vector<uint8_t> recolour4x(const std::vector<uint8_t>& rgba, int w, int h) {
    std::vector<uint8_t> out(size_t(w) * 4 * h * 4 * 4);
    for (int y = 0; y < h * 4; ++y)
        for (int x = 0; x < w * 4; ++x) {
            // Each source pixel becomes a 4 x 4 block: output pixel (5, 9) reads source pixel (1,
            // 2).
            const uint8_t* s = &rgba[(size_t(y / 4) * w + x / 4) * 4];
            uint8_t* d = &out[(size_t(y) * w * 4 + x) * 4];
            d[0] = uint8_t(255 - s[0]);
            d[1] = uint8_t(255 - s[1]);
            d[2] = uint8_t(255 - s[2]);
            d[3] = s[3];
        }
    return out;
}

// The dump run must produce names that parse, and the match run must find the replacements made
// from them. Both runs use the same disc and frame count, so a dumped texture is expected to be
// drawn again.
TEST(HdtexDemo, DumpsParseBackAndReplacementsMatchTheSameDraws) {
    if (!fs::exists(karvo_e2e::demo_disc())) GTEST_SKIP() << "demo disc not built";
    karvo_test::TempDir dir;
    fs::path pack_root = dir / "pack";
    write_text(pack_root / "config.yaml", "DumpC16Textures: true\n");

    // These have to be set before run_disc, since the child works on its own copy of them.
    g_mode = Mode::Dump;
    g_root = pack_root.string();
    g_log = (dir / "dump.log").string();
    fs::create_directories(dir / "run1");
    fs::create_directories(dir / "run2");
    karvo_e2e::RunConfig cfg = karvo_e2e::demo_config(dir / "run1");
    cfg.frames = karvo_e2e::kDemoMoved;
    cfg.capture = {};
    karvo_e2e::RunResult r1 = karvo_e2e::run_disc(cfg);
    ASSERT_TRUE(r1.ok) << r1.error;
    for (const std::string& l : read_lines(g_log)) EXPECT_EQ(l.rfind("error", 0), std::string::npos) << l;

    // Every dump is named by a key that parses back to the same name.
    std::vector<fs::path> dumps;
    for (auto& e : fs::directory_iterator(pack_root / "dumps")) {
        std::string name = e.path().filename().string();
        ASSERT_EQ(name.find(".partial-"), std::string::npos) << name;
        NamedTextureKey k{};
        ASSERT_EQ(named_texture_parse_name(name.c_str(), &k), 1) << name;
        EXPECT_EQ(stem(k) + ".png", name);
        dumps.push_back(e.path());
    }
    // Directory order is unspecified. Sorting makes the choice of formats and of the truncated
    // file repeatable.
    std::sort(dumps.begin(), dumps.end());
    ASSERT_FALSE(dumps.empty()) << "the demo drew no dumpable texture";

    // Recoloured 4x copies as replacements, PNG and WebP alternately; the
    // last dump is replaced by a truncated file; one file has a bad name.
    fs::path repl = pack_root / "replacements";
    std::map<std::string, std::string> expected;  // file name -> "w h fnv"
    std::string truncated;
    for (size_t i = 0; i < dumps.size(); ++i) {
        std::vector<uint8_t> bytes;
        {
            std::ifstream in(dumps[i], std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        DecodedTextureImage img;
        std::string err;
        ASSERT_TRUE(texture_image_decode(bytes.data(), bytes.size(), 64u << 20, img, err)) << err;
        std::string stem_text = dumps[i].stem().string();
        // With a single dump nothing is truncated, so there is at least one good replacement to
        // match.
        if (i + 1 == dumps.size() && dumps.size() > 1) {
            bytes.resize(bytes.size() / 2);
            truncated = stem_text + ".png";
            write_bytes(repl / truncated, bytes);
            continue;
        }
        auto big = recolour4x(img.pixels, img.width, img.height);
        bool webp = i % 2 == 1;
        std::string file = stem_text + (webp ? ".webp" : ".png");
        write_bytes(repl / file, webp ? webp_lossless(big, img.width * 4, img.height * 4)
                                      : png_of(big, uint32_t(img.width * 4), uint32_t(img.height * 4)));
        char want[128];
        std::snprintf(want, sizeof want, "%d %d %016llx", img.width * 4, img.height * 4,
                      (unsigned long long)karvo_e2e::fnv1a(big.data(), big.size()));
        // Keyed by the name with its extension, as the child logs the file name of the matched
        // path.
        expected[file] = want;
    }
    write_text(repl / "texupload-P4-nothex-bad.png", "x");
    fs::remove_all(pack_root / "dumps");

    // The first child's pack, draw count and logged set ended with that process, so this run opens
    // the pack afresh and sees the replacements.
    g_mode = Mode::Match;
    g_log = (dir / "match.log").string();
    cfg.work_dir = dir / "run2";
    karvo_e2e::RunResult r2 = karvo_e2e::run_disc(cfg);
    // Turns the hooks off again in this process, so that later tests do not open the temporary
    // pack.
    g_mode = Mode::Off;
    ASSERT_TRUE(r2.ok) << r2.error;
    std::vector<std::string> lines = read_lines(g_log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "notes invalid or unsupported replacement filename");
    std::map<std::string, std::string> decoded;
    std::set<std::string> failed;
    for (const std::string& l : lines) {
        if (l.rfind("decoded ", 0) == 0) {
            std::string rest = l.substr(8);
            size_t sp = rest.find(' ');
            // "decoded a.png 64 64 <hash>" is split at the first space after the prefix into the
            // key "a.png" and the value "64 64 <hash>".
            decoded[rest.substr(0, sp)] = rest.substr(sp + 1);
        } else if (l.rfind("failed ", 0) == 0) {
            failed.insert(l.substr(7));
        }
    }
    std::printf("demo: %zu dumps, %zu replacements decoded, %zu failed\n", dumps.size(), decoded.size(), failed.size());
    for (const auto& [file, want] : expected) {
        auto it = decoded.find(file);
        ASSERT_NE(it, decoded.end()) << file << " was not matched by the draws that dumped it";
        EXPECT_EQ(it->second, want) << file;
    }
    if (!truncated.empty()) {
        // The damaged file must still be matched by name and then fail in decoding; being absent
        // from the log is not enough.
        EXPECT_EQ(failed.count(truncated), 1u) << truncated;
        EXPECT_EQ(decoded.count(truncated), 0u);
    }
}

}  // namespace
