// Texture pack costs on the draw path and on the decode worker. Matching
// with 10,000 replacement entries: a memoised repeat (alone in the memo, and
// oldest, middle or newest in a full one) and a first sight among 1,000
// tracked uploads. Decoding the same files: the pack's decoder against
// a bare stb_image decode (PNG) and against `dwebp -v`'s own reported
// decode time (WebP, reported as the counter dwebp_decode_ms). The CRC-keyed
// pack: one match of a 32 x 32 sprite among 512 tracked uploads with
// 10,000 entries, and its worker decoding 32 PNG files beside a bare
// stb_image read and decode of the same files.
//
// Per sprite, through the session as the OpenGL renderer calls it: lookup
// and release of a textured 32 x 32 4-bit sprite, 64 different ones drawn
// in turn, steady state (their replacements decoded), with a 10,000-texture
// pack of each kind made in a temporary folder and 1,024 tracked uploads;
// the miss path (uploads the pack has no entry for); and both again while
// the pack's worker keeps decoding 512 x 512 PNGs (worker_busy: the share
// of checks that found it decoding). Every sprite row also reports the
// software rasterizer drawing the same sprites, timed just before the row
// (sw_sprite_ns), and the row's time over that (x_software);
// BM_sprite_software is that draw alone. The named-layout rows come twice:
// with the renderer's cache probe answering "resident", as the OpenGL cache
// does once an image is on the GPU, and answering "not resident", which
// hands out the decoded image.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <webp/encode.h>

#include "platform/stb_image_quiet.h"  // the program's decoder (PNG, no stdio)
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "render/hdtex/named_texture_pack_internal.h"
#include "render/hdtex/gpu_hd_textures.h"
#include "render/hdtex/gpu_hd_textures_internal.h"
#include "render/hdtex/hd_texture_pack_internal.h"
#include "render/hdtex/texture_image.h"
#include "runtime/gpu/gpu_sw_renderer.h"

namespace {

struct MatchSetup {
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    NamedTexturePack pack;
    HdTextureDrawQuery q{};
    MatchSetup() {
        std::mt19937 rng(7);
        for (auto& w : vram) w = uint16_t(rng());
        // 1,000 tracked 16x16 uploads over the lower half of VRAM.
        for (uint32_t i = 0; i < 1000; ++i)
            named_texture_pack_track_upload(&pack, (i % 64) * 16, 256 + (i / 64) * 16, 16, 16, vram.data(),
                                            0x80000);
        // 10,000 entries: one for each upload, the rest unrelated hashes.
        uint32_t n = 0;
        for (const named_layout::Upload& u : pack.uploads) {
            NamedTextureKey k{};
            k.texture_hash = u.source->hash;
            k.format = 2;
            k.source_width = k.source_height = k.width = k.height = 16;
            named_layout::add_entry(pack, k, "x.png");
            ++n;
        }
        for (uint64_t h = 1; n < 10000; ++h, ++n) {
            NamedTextureKey k{};
            k.texture_hash = h * 0x9E3779B97F4A7C15ull;
            k.format = 2;
            k.source_width = k.source_height = k.width = k.height = 16;
            named_layout::add_entry(pack, k, "y.png");
        }
        q.x_base = 256;
        q.y_base = 256;
        q.depth = 2;
        q.u_min = 16;
        q.u_max = 31;
        q.v_min = 32;
        q.v_max = 47;
        q.vram = vram.data();
        q.vram_words = 0x80000;
    }
};

MatchSetup& match_setup() {
    static MatchSetup* s = new MatchSetup;
    return *s;
}

void BM_match_memo_hit(benchmark::State& state) {
    MatchSetup& s = match_setup();
    NamedTextureMatch out[64];
    uint64_t n = 0;
    s.pack.match_caches.clear();
    if (named_texture_pack_match_parts(&s.pack, &s.q, 0, out, 64, &n) != 1) state.SkipWithError("no match");
    for (auto _ : state) {
        benchmark::DoNotOptimize(named_texture_pack_match_parts(&s.pack, &s.q, 0, out, 64, &n));
    }
}
BENCHMARK(BM_match_memo_hit);

// A hit in a full memo of 256 answers, the measured query stored oldest
// (position 0), in the middle (127) or newest (255); the other 255 are
// one-texel queries on row 200 of the same page.
void BM_match_memo_full(benchmark::State& state) {
    MatchSetup& s = match_setup();
    const auto position = size_t(state.range(0));
    NamedTextureMatch out[64];
    uint64_t n = 0;
    s.pack.match_caches.clear();
    uint8_t filler = 0;
    for (size_t i = 0; i < named_layout::kMatchCacheSize; ++i) {
        HdTextureDrawQuery q = s.q;
        if (i != position) {
            q.u_min = q.u_max = filler++;
            q.v_min = q.v_max = 200;
        }
        named_texture_pack_match_parts(&s.pack, &q, 0, out, 64, &n);
    }
    if (s.pack.match_caches.size() != named_layout::kMatchCacheSize) state.SkipWithError("memo not full");
    if (named_texture_pack_match_parts(&s.pack, &s.q, 0, out, 64, &n) != 1) state.SkipWithError("no match");
    for (auto _ : state) {
        benchmark::DoNotOptimize(named_texture_pack_match_parts(&s.pack, &s.q, 0, out, 64, &n));
    }
}
BENCHMARK(BM_match_memo_full)->ArgName("position")->Arg(0)->Arg(127)->Arg(255);

void BM_match_first_sight(benchmark::State& state) {
    MatchSetup& s = match_setup();
    NamedTextureMatch out[64];
    uint64_t n = 0;
    for (auto _ : state) {
        s.pack.match_caches.clear();  // every call is a first sight
        benchmark::DoNotOptimize(named_texture_pack_match_parts(&s.pack, &s.q, 0, out, 64, &n));
    }
    if (n != 1) state.SkipWithError("no match");
}
BENCHMARK(BM_match_first_sight);

// A 512 x 512 image with smooth and noisy parts, as replacement art has.
std::vector<uint8_t> test_rgba(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    std::mt19937 rng(3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t((x * y) >> 6);
            p[3] = (x / 32 + y / 32) % 5 ? 255 : uint8_t(rng() & 0x3F);
        }
    return px;
}

std::vector<uint8_t> png_file(const std::vector<uint8_t>& rgba, int w, int h) {
    std::vector<uint8_t> raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgba.begin() + ptrdiff_t(y) * w * 4, rgba.begin() + ptrdiff_t(y + 1) * w * 4);
    }
    uLongf zn = compressBound(uLong(raw.size()));
    std::vector<uint8_t> z(zn);
    compress2(z.data(), &zn, raw.data(), uLong(raw.size()), 6);
    z.resize(zn);
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto be = [&](uint32_t v) {
        for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
    };
    auto chunk = [&](const char* t, const std::vector<uint8_t>& d) {
        be(uint32_t(d.size()));
        size_t start = out.size();
        out.insert(out.end(), t, t + 4);
        out.insert(out.end(), d.begin(), d.end());
        be(uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
    };
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {uint32_t(w), uint32_t(h)})
        for (int i = 3; i >= 0; --i) ihdr.push_back(uint8_t(v >> (8 * i)));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    chunk("IEND", {});
    return out;
}

const std::vector<uint8_t>& png_bytes() {
    static const std::vector<uint8_t> b = png_file(test_rgba(512, 512), 512, 512);
    return b;
}
const std::vector<uint8_t>& webp_bytes() {
    static const std::vector<uint8_t> b = [] {
        auto px = test_rgba(512, 512);
        uint8_t* out = nullptr;
        size_t n = WebPEncodeRGBA(px.data(), 512, 512, 512 * 4, 90, &out);
        std::vector<uint8_t> v(out, out + n);
        WebPFree(out);
        return v;
    }();
    return b;
}

void BM_decode_png_pack(benchmark::State& state) {
    const auto& b = png_bytes();
    DecodedTextureImage img;
    std::string err;
    for (auto _ : state) {
        if (!texture_image_decode(b.data(), b.size(), 64u << 20, img, err)) state.SkipWithError(err.c_str());
        benchmark::DoNotOptimize(img.pixels.data());
    }
}
BENCHMARK(BM_decode_png_pack)->Unit(benchmark::kMicrosecond);

void BM_decode_png_bare_stb(benchmark::State& state) {
    const auto& b = png_bytes();
    for (auto _ : state) {
        int w, h, c;
        stbi_uc* p = stbi_load_from_memory(b.data(), int(b.size()), &w, &h, &c, 4);
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    }
}
BENCHMARK(BM_decode_png_bare_stb)->Unit(benchmark::kMicrosecond);

// dwebp's own "Time to decode picture" for the same file, in ms (-1 when the
// tool is missing); the best of five runs, as the benchmark reports the mean
// of many warm runs.
double dwebp_decode_ms() {
    const auto& b = webp_bytes();
    char path[] = "/tmp/hdtex_bench_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return -1;
    FILE* f = fdopen(fd, "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    double best = -1;
    for (int i = 0; i < 5; ++i) {
        std::string cmd = std::string("dwebp -v ") + path + " -pam -o /dev/null 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) break;
        char line[256];
        while (std::fgets(line, sizeof line, p)) {
            double s;
            if (std::sscanf(line, "Time to decode picture: %lfs", &s) == 1 && (best < 0 || s * 1000 < best)) best = s * 1000;
        }
        pclose(p);
    }
    std::remove(path);
    return best;
}

void BM_decode_webp_pack(benchmark::State& state) {
    const auto& b = webp_bytes();
    DecodedTextureImage img;
    std::string err;
    for (auto _ : state) {
        if (!texture_image_decode(b.data(), b.size(), 64u << 20, img, err)) state.SkipWithError(err.c_str());
        benchmark::DoNotOptimize(img.pixels.data());
    }
    state.counters["dwebp_decode_ms"] = dwebp_decode_ms();
}
BENCHMARK(BM_decode_webp_pack)->Unit(benchmark::kMicrosecond);

// A scratch folder removed at exit.
struct ScratchDir {
    std::filesystem::path path;
    explicit ScratchDir(const char* tag) {
        std::string tmpl = std::string("/tmp/") + tag + "_XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (mkdtemp(buf.data())) path = buf.data();
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

std::string crc_name(uint32_t tex, uint32_t clut) {
    char name[32];
    std::snprintf(name, sizeof name, "%08X-%08X.png", tex, clut);
    return name;
}

struct CrcMatchSetup {
    ScratchDir dir{"hdcrc_bench_match"};
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    HdTexturePack* pack = nullptr;
    HdTextureDrawQuery q{};
    CrcMatchSetup() {
        std::mt19937 rng(11);
        for (auto& w : vram) w = uint16_t(rng());
        // 512 32 x 32 16-bit uploads tiling VRAM; 10,000 entries, one for
        // each upload and the rest unrelated. Creation reads names only, so
        // the files stay empty.
        std::vector<uint32_t> crcs;
        for (uint32_t i = 0; i < 512; ++i) {
            uint32_t x = (i % 32) * 32, y = (i / 32) * 32;
            std::vector<uint16_t> px(32 * 32);
            for (auto& w : px) w = uint16_t(rng());
            crcs.push_back(hd_texture_crc32_words_le(px.data(), px.size()));
            uploads.push_back({x, y, px});
        }
        for (uint32_t i = 0; i < 10000; ++i) {
            uint32_t tex = i < crcs.size() ? crcs[i] : uint32_t(rng());
            std::ofstream(dir.path / crc_name(tex, 0));
        }
        char err[256];
        if (!hd_texture_pack_create(dir.path.c_str(), &pack, err, sizeof err)) return;
        for (const auto& u : uploads)
            hd_texture_pack_track_upload(pack, uint16_t(u.x), uint16_t(u.y), 32, 32, u.px.data(), u.px.size(),
                                         nullptr);
        q.x_base = 320;
        q.y_base = 256;
        q.depth = 2;
        q.u_min = 32;
        q.u_max = 63;
        q.v_min = 64;
        q.v_max = 95;
        q.vram = vram.data();
        q.vram_words = 0x80000;
    }
    ~CrcMatchSetup() { hd_texture_pack_destroy(pack); }
    struct Pending {
        uint32_t x, y;
        std::vector<uint16_t> px;
    };
    std::vector<Pending> uploads;
};

void BM_crc_match_sprite(benchmark::State& state) {
    static CrcMatchSetup s;  // destroyed at exit: its folder goes with it
    HdTextureMatch m;
    if (hd_texture_pack_match(s.pack, &s.q, &m) != 1) state.SkipWithError("no match");
    for (auto _ : state) benchmark::DoNotOptimize(hd_texture_pack_match(s.pack, &s.q, &m));
}
BENCHMARK(BM_crc_match_sprite);

constexpr int kDecodeFiles = 32;

struct CrcDecodeSetup {
    ScratchDir dir{"hdcrc_bench_decode"};
    HdTexturePack* pack = nullptr;
    std::vector<std::string> paths;
    CrcDecodeSetup() {
        const auto& b = png_bytes();
        for (int i = 1; i <= kDecodeFiles; ++i) {
            std::filesystem::path p = dir.path / crc_name(uint32_t(i), 0);
            std::ofstream(p, std::ios::binary)
                .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
            paths.push_back(p.string());
        }
        char err[256];
        hd_texture_pack_create(dir.path.c_str(), &pack, err, sizeof err);
    }
    ~CrcDecodeSetup() { hd_texture_pack_destroy(pack); }
};

CrcDecodeSetup& crc_decode_setup() {
    static CrcDecodeSetup s;  // destroyed at exit: its folder goes with it
    return s;
}

// The worker decodes all 32 files once per iteration: the cache is emptied
// first (budget 0, then back to 64 MiB) so every request queues again.
void BM_crc_worker_decode_png(benchmark::State& state) {
    CrcDecodeSetup& s = crc_decode_setup();
    if (!s.pack) return state.SkipWithError("no pack");
    for (auto _ : state) {
        hd_texture_pack_set_decode_budget(s.pack, 0);
        hd_texture_pack_set_decode_budget(s.pack, 64ull << 20);
        for (int i = 1; i <= kDecodeFiles; ++i) hd_texture_pack_request_decode(s.pack, uint32_t(i), 0);
        hdcrc::wait_decode_idle(*s.pack);
        for (int i = 1; i <= kDecodeFiles; ++i)
            if (hd_texture_pack_request_decode(s.pack, uint32_t(i), 0) != 1)
                return state.SkipWithError("not decoded");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kDecodeFiles);
}
BENCHMARK(BM_crc_worker_decode_png)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_crc_bare_stb_decode_files(benchmark::State& state) {
    CrcDecodeSetup& s = crc_decode_setup();
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
        for (const std::string& path : s.paths) {
            std::FILE* f = std::fopen(path.c_str(), "rb");
            if (!f) return state.SkipWithError("cannot read");
            std::fseek(f, 0, SEEK_END);
            bytes.resize(size_t(std::ftell(f)));
            std::fseek(f, 0, SEEK_SET);
            size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
            int w, h, c;
            stbi_uc* p = stbi_load_from_memory(bytes.data(), int(got), &w, &h, &c, 4);
            benchmark::DoNotOptimize(p);
            stbi_image_free(p);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kDecodeFiles);
}
BENCHMARK(BM_crc_bare_stb_decode_files)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Per-sprite lookups through the session --------------------------------

// 4-bit sprites of 8 x 32 words (32 x 32 texels) tile VRAM x 512..1023, one
// upload each; the CLUT is 16 words at (0, 480). Uploads with an odd number
// have no entry. A frame's worth of sprites is drawn in turn: 64 with a
// 128 x 128 replacement (numbers 16k), 64 without (16k + 1); 64 others
// (16k + 8) have 512 x 512 PNGs for the busy worker.
constexpr uint32_t kSpriteUploads = 1024;
constexpr uint32_t kPackTextures = 10000;
constexpr uint16_t kSpriteClutX = 0, kSpriteClutY = 480;
constexpr uint32_t kSpriteSet = 64;

enum class SpriteCase { Hit, Miss, Busy };

uint32_t sprite_upload(SpriteCase which, uint32_t k) {
    const uint32_t base = (k % kSpriteSet) * 16;
    return which == SpriteCase::Hit ? base : which == SpriteCase::Miss ? base + 1 : base + 8;
}

struct SpriteDraw {
    uint16_t texpage = 0;
    int32_t box[4] = {};
    int u = 0, v = 0;  // rectangle texcoords
};

uint32_t upload_x(uint32_t i) {
    return 512 + (i % 64) * 8;
}
uint32_t upload_y(uint32_t i) {
    return (i / 64) * 32;
}

SpriteDraw sprite_draw(uint32_t i) {
    SpriteDraw d;
    const uint32_t x = upload_x(i), y = upload_y(i);
    d.texpage = uint16_t((x / 64) | (y >= 256 ? 0x10 : 0));  // depth 0
    d.u = int((x % 64) * 4);
    d.v = int(y % 256);
    int box[4];
    sw_rect_uv_limits(d.u, d.v, d.u + 32, d.v + 32, box);
    for (int k = 0; k < 4; ++k) d.box[k] = box[k];
    return d;
}

const std::vector<uint8_t>& sprite_png() {
    static const std::vector<uint8_t> b = png_file(test_rgba(128, 128), 128, 128);
    return b;
}

// The renderer's cache probe: "resident" for every key when on.
bool g_probe_resident = false;
int probe_cached(uint64_t, uint64_t, int32_t* w, int32_t* h) {
    if (!g_probe_resident) return 0;
    *w = 128;
    *h = 128;
    return 1;
}
void probe_mode(int) {}
void probe_clear() {}
void probe_sync(const char*) {}
const GpuHdTextureServices kProbeServices = {probe_mode, probe_clear, probe_cached, probe_sync};

struct SpriteScene {
    ScratchDir dir;
    std::filesystem::path root;
    bool named = false;
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    std::vector<uint32_t> crcs;        // CRC-keyed: texture CRC per upload
    std::vector<uint64_t> hashes;      // named layout: texture hash per upload
    std::vector<SpriteDraw> draws[3];  // per SpriteCase, in drawing order
    uint32_t clut_crc = 0;
    uint64_t palette_hash = 0;
    bool ready = false;

    explicit SpriteScene(bool is_named) : dir(is_named ? "hdnamed_bench_sprite" : "hdcrc_bench_sprite") {
        named = is_named;
        std::mt19937 rng(named ? 23 : 19);
        for (auto& w : vram) w = uint16_t(rng() | 1);
        for (uint32_t i = 0; i < kSpriteUploads; ++i) {
            std::vector<uint16_t> words;
            for (uint32_t y = 0; y < 32; ++y)
                for (uint32_t x = 0; x < 8; ++x)
                    words.push_back(vram[(upload_y(i) + y) * 1024 + upload_x(i) + x]);
            crcs.push_back(hd_texture_crc32_words_le(words.data(), words.size()));
            hashes.push_back(named_texture_hash_words_le(words.data(), words.size()));
        }
        for (int c = 0; c < 3; ++c)
            for (uint32_t k = 0; k < kSpriteSet; ++k)
                draws[c].push_back(sprite_draw(sprite_upload(SpriteCase(c), k)));
        const uint16_t* clut = &vram[kSpriteClutY * 1024 + kSpriteClutX];
        clut_crc = hd_texture_crc32_words_le(clut, 16);
        palette_hash = named_texture_hash_words_le(clut, 16);
        root = named ? dir.path / "named" : dir.path / "crc";
        std::filesystem::create_directories(named ? root / "replacements" : root);
        // Entries for the even uploads, then unrelated textures up to 10,000.
        // The named-layout pack reads every file's header when it opens, so
        // those get a small real PNG.
        const std::vector<uint8_t> tiny = png_file(test_rgba(8, 8), 8, 8);
        for (uint32_t n = 0, made = 0; made < kPackTextures; ++n) {
            const bool tracked = n < kSpriteUploads;
            if (tracked && n % 2 == 1) continue;
            ++made;
            const std::vector<uint8_t>* bytes = named ? &tiny : nullptr;
            if (tracked && n % 16 == 0) bytes = &sprite_png();
            if (tracked && n % 16 == 8) bytes = &png_bytes();
            std::string name;
            if (named) {
                NamedTextureKey k{};
                k.texture_hash = tracked ? hashes[n] : (uint64_t(rng()) << 32 | rng());
                k.palette_hash = palette_hash;
                k.source_width = 8;
                k.source_height = 32;
                k.width = k.height = 32;
                k.format = 0;
                k.palette_first = 0;
                k.palette_last = 15;
                name = "replacements/" + stem(k) + ".png";
            } else {
                name = crc_name(tracked ? crcs[n] : uint32_t(rng()), clut_crc);
            }
            std::ofstream out(root / name, std::ios::binary);
            if (bytes)
                out.write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
        }
    }
    ~SpriteScene() {
        // The session's worker may still be reading from the folder.
        if (current()) gpu_hd_textures_shutdown();
    }

    bool current() const { return gpu_hd_textures_pack_folder() == root.string(); }

    // Makes this the session's pack with the uploads tracked, then waits
    // until every sprite with a replacement has it decoded. False when one
    // never does.
    bool activate() {
        gpu_hd_textures_set_services(&kProbeServices);
        g_probe_resident = false;
        if (!current()) {
            gpu_hd_textures_bind_vram(vram.data());
            char err[256] = "";
            if (gpu_hd_textures_configure(root.c_str(), 1, 0, err, sizeof err) != 1) return false;
            busy_entries.clear();
            gpu_hd_textures_track_upload(kSpriteClutX, kSpriteClutY, 16, 1);
            for (uint32_t i = 0; i < kSpriteUploads; ++i)
                gpu_hd_textures_track_upload(int(upload_x(i)), int(upload_y(i)), 8, 32);
        }
        for (const SpriteDraw& d : draws[int(SpriteCase::Hit)]) {
            bool decoded = false;
            for (int tries = 0; tries < 10000 && !decoded; ++tries) {
                GpuHdTextureImage img{};
                const int r =
                    gpu_hd_textures_acquire_gl_draw(d.texpage, kSpriteClutX, kSpriteClutY, d.box, 0, 0, &img);
                decoded = r == 1 && img.pixels && img.width == 128;
                gpu_hd_textures_release_image(&img);
                if (!decoded) usleep(1000);
            }
            if (!decoded) return false;
        }
        return true;
    }

    // Queues one of the big PNGs; `busy` reports whether the worker was
    // decoding at that moment.
    uint32_t next_busy = 0;
    void feed(bool& busy) {
        hd_session::Session& s = *hd_session::g_session;
        const uint32_t i = sprite_upload(SpriteCase::Busy, next_busy++);
        if (named) {
            if (busy_entries.empty())
                for (uint32_t k = 0; k < kSpriteSet; ++k)
                    busy_entries.push_back(entry_of(sprite_upload(SpriteCase::Busy, k)));
            named_texture_pack_request_decode(s.named_pack, busy_entries[(next_busy - 1) % kSpriteSet]);
            std::lock_guard<std::mutex> g(s.named_pack->worker.worker_mutex);
            busy = s.named_pack->worker.decoding;
        } else {
            hd_texture_pack_request_decode(s.crc_pack, crcs[i], clut_crc);
            std::lock_guard<std::mutex> g(s.crc_pack->cache.lock);
            busy = s.crc_pack->cache.decoding;
        }
    }
    std::vector<uint64_t> busy_entries;  // entry numbers of the big PNGs, in feeding order
    uint64_t entry_of(uint32_t upload) const {
        const NamedTexturePack& p = *hd_session::g_session->named_pack;
        for (size_t n = 0; n < p.entries.size(); ++n)
            if (p.entries[n].key.texture_hash == hashes[upload]) return n + 1;
        return 0;
    }
    // Room for the sprites' images and two big ones: each new decode evicts
    // the least recently used big image (the sprites are used all the time),
    // so the feed always finds work to queue.
    void set_budget(uint64_t bytes) {
        hd_session::Session& s = *hd_session::g_session;
        if (named)
            named_texture_pack_set_decode_budget(s.named_pack, bytes);
        else
            hd_texture_pack_set_decode_budget(s.crc_pack, bytes);
    }
};

constexpr uint64_t kBusyBudget = kSpriteSet * 128 * 128 * 4 + (2ull << 20) + (512 << 10);

SpriteScene& sprite_scene(bool named) {
    // Destroyed at exit: the folders go with them.
    static SpriteScene crc(false);
    static SpriteScene named_scene(true);
    return named ? named_scene : crc;
}

// The software rasterizer drawing the same 32 x 32 4-bit sprites, on its own
// copy of the scene's VRAM (frame buffer at the origin).
std::vector<uint16_t> g_sw_vram(1024 * 512);
void sw_sprite_setup(const SpriteScene& scene) {
    std::copy(scene.vram.begin(), scene.vram.end(), g_sw_vram.begin());
    sw_renderer_set_scale(1);
    sw_renderer_init(g_sw_vram.data());
    sw_set_reference_paths(0);
    sw_set_semi_transparency(0, 0);
    sw_set_color_modulation(128, 128, 128, 0);
    sw_set_draw_area(0, 0, 639, 479);
}
void sw_sprite_draw(const SpriteDraw& d, uint32_t k) {
    sw_draw_textured_rect(int(k * 37 % 600), int(k * 53 % 440), 32, 32, d.u, d.v, kSpriteClutX, kSpriteClutY,
                          d.texpage);
}
// ns per sprite: the best of five rounds of 5,000, taken by each lookup row
// just before its own loop so both see the same machine.
double software_sprite_ns() {
    const SpriteScene& scene = sprite_scene(false);
    sw_sprite_setup(scene);
    const std::vector<SpriteDraw>& set = scene.draws[int(SpriteCase::Hit)];
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        for (uint32_t k = 0; k < 5000; ++k) sw_sprite_draw(set[k % kSpriteSet], k);
        const double t =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, t / 5000);
    }
    return best;
}

void BM_sprite_software(benchmark::State& state) {
    const SpriteScene& scene = sprite_scene(false);
    sw_sprite_setup(scene);
    const std::vector<SpriteDraw>& set = scene.draws[int(SpriteCase::Hit)];
    uint32_t k = 0;
    for (auto _ : state) {
        sw_sprite_draw(set[k % kSpriteSet], k);
        ++k;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_sprite_software);

// range(0): 0 CRC-keyed, 1 named layout with the probe saying resident, 2
// named layout with it saying not; range(1): 1 keeps the worker decoding.
void run_sprite(benchmark::State& state, SpriteCase which) {
    const bool named = state.range(0) != 0;
    const bool busy_worker = state.range(1) != 0;
    SpriteScene& scene = sprite_scene(named);
    if (!scene.activate()) return state.SkipWithError("a sprite's replacement never decoded");
    const double sw_ns = software_sprite_ns();
    g_probe_resident = state.range(0) == 1;
    const std::vector<SpriteDraw>& set = scene.draws[int(which)];
    const int want = which == SpriteCase::Hit ? 1 : 0;
    GpuHdTextureImage img{};
    for (const SpriteDraw& d : set) {
        if (gpu_hd_textures_acquire_gl_draw(d.texpage, kSpriteClutX, kSpriteClutY, d.box, 0, 0, &img) != want)
            return state.SkipWithError("a sprite does not give the expected answer");
        gpu_hd_textures_release_image(&img);
    }
    if (busy_worker) scene.set_budget(kBusyBudget);
    uint64_t feeds = 0, busy_feeds = 0;
    uint32_t k = 0;
    int wrong = 0;
    for (auto _ : state) {
        if (busy_worker && (k & 63) == 0) {
            bool busy = false;
            scene.feed(busy);
            ++feeds;
            busy_feeds += busy;
        }
        const SpriteDraw& d = set[k++ % kSpriteSet];
        wrong |=
            gpu_hd_textures_acquire_gl_draw(d.texpage, kSpriteClutX, kSpriteClutY, d.box, 0, 0, &img) ^ want;
        gpu_hd_textures_release_image(&img);
    }
    if (busy_worker) scene.set_budget(64ull << 20);
    g_probe_resident = false;
    if (wrong) state.SkipWithError("a lookup gave another answer");
    state.counters["sw_sprite_ns"] = sw_ns;
    state.counters["x_software"] = benchmark::Counter(
        sw_ns * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    if (busy_worker) state.counters["worker_busy"] = feeds ? double(busy_feeds) / double(feeds) : 0;
}

void BM_sprite_lookup(benchmark::State& state) {
    run_sprite(state, SpriteCase::Hit);
}
void BM_sprite_lookup_miss(benchmark::State& state) {
    run_sprite(state, SpriteCase::Miss);
}
BENCHMARK(BM_sprite_lookup)->ArgNames({"pack", "busy"})->ArgsProduct({{0, 1, 2}, {0, 1}});
BENCHMARK(BM_sprite_lookup_miss)->ArgNames({"pack", "busy"})->ArgsProduct({{0, 1}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
