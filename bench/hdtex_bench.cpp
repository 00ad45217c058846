// Texture pack costs on the draw path and on the decode worker. Matching
// with 10,000 replacement entries: a memoised repeat and a first sight among
// 1,000 tracked uploads. Decoding the same files: the pack's decoder against
// a bare stb_image decode (PNG) and against `dwebp -v`'s own reported
// decode time (WebP, reported as the counter dwebp_decode_ms). The CRC-keyed
// pack: one match of a 32 x 32 sprite among 512 tracked uploads with
// 10,000 entries, and its worker decoding 32 PNG files beside a bare
// stb_image read and decode of the same files.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <webp/encode.h>

#include "platform/stb_image_quiet.h"  // the program's decoder (PNG, no stdio)
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "render/hdtex/duck_texture_pack_internal.h"
#include "render/hdtex/hd_texture_pack_internal.h"
#include "render/hdtex/texture_image.h"

namespace {

struct MatchSetup {
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    DuckTexturePack pack;
    HdTextureDrawQuery q{};
    MatchSetup() {
        std::mt19937 rng(7);
        for (auto& w : vram) w = uint16_t(rng());
        // 1,000 tracked 16x16 uploads over the lower half of VRAM.
        for (uint32_t i = 0; i < 1000; ++i)
            duck_texture_pack_track_upload(&pack, (i % 64) * 16, 256 + (i / 64) * 16, 16, 16, vram.data(), 0x80000);
        // 10,000 entries: one for each upload, the rest unrelated hashes.
        uint32_t n = 0;
        for (const duck::Upload& u : pack.uploads) {
            DuckTextureKey k{};
            k.texture_hash = u.source->hash;
            k.format = 2;
            k.source_width = k.source_height = k.width = k.height = 16;
            duck::add_entry(pack, k, "x.png");
            ++n;
        }
        for (uint64_t h = 1; n < 10000; ++h, ++n) {
            DuckTextureKey k{};
            k.texture_hash = h * 0x9E3779B97F4A7C15ull;
            k.format = 2;
            k.source_width = k.source_height = k.width = k.height = 16;
            duck::add_entry(pack, k, "y.png");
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
    DuckTextureMatch out[64];
    uint64_t n = 0;
    s.pack.match_caches.clear();
    if (duck_texture_pack_match_parts(&s.pack, &s.q, 0, out, 64, &n) != 1) state.SkipWithError("no match");
    for (auto _ : state) {
        benchmark::DoNotOptimize(duck_texture_pack_match_parts(&s.pack, &s.q, 0, out, 64, &n));
    }
}
BENCHMARK(BM_match_memo_hit);

void BM_match_first_sight(benchmark::State& state) {
    MatchSetup& s = match_setup();
    DuckTextureMatch out[64];
    uint64_t n = 0;
    for (auto _ : state) {
        s.pack.match_caches.clear();  // every call is a first sight
        benchmark::DoNotOptimize(duck_texture_pack_match_parts(&s.pack, &s.q, 0, out, 64, &n));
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

}  // namespace

BENCHMARK_MAIN();
