// HD replacement textures drawn by OpenGL: a sprite over a texture that a
// pack replaces shows the replacement's pixels in the full-size picture once
// the session has it decoded, while the CPU copy and the software renderer
// keep the game's own texels; a replacement that does not decode leaves the
// game's texture; the session reaches the renderer's mode switch, cache
// clear and cache probe through the services the context registers.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "gl_fixture.h"
#include "hdtex/hdtex_fixtures.h"
#include "render/gl/gpu_gl_renderer.h"
#include "render/hdtex/named_texture_pack.h"
#include "render/hdtex/gpu_hd_textures.h"
#include "render/hdtex/hd_texture_pack.h"
#include "platform/sdl/psx_sdl.h"
#include "runtime/gpu/gpu.h"
#include "support/gp0_stream.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using karvo_gl::GlFixture;
using karvo_gl::SceneResult;
using karvo_gl::SceneRun;

namespace {

constexpr int kSide = 16;   // game texture, 15-bit words
constexpr int kUp = 2;      // replacement pixels per texel
constexpr int kPageA = 10;  // texture A at VRAM (640, 0)
constexpr int kPageB = 11;  // texture B at VRAM (704, 0)
constexpr int kDrawX = 100, kDrawY = 100;  // where A's sprite goes; B's is 40 to the right

// Non-zero 15-bit words (zero is transparent), greenish, a different one per texel.
std::vector<uint16_t> game_texture(int seed) {
    std::vector<uint16_t> w(kSide * kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) w[size_t(y * kSide + x)] = uint16_t(((seed + x) & 7) | 20 << 5 | (y & 7) << 10);
    return w;
}

// Opaque replacement whose every pixel differs from the game's colours and
// from its neighbours; channels on multiples of 8 so a 5-bit path shows too.
std::vector<uint8_t> replacement(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(128 + x * 4);
            p[1] = uint8_t(8 + (x & 1) * 64);
            p[2] = uint8_t(248 - y * 4);
            p[3] = 255;
        }
    return px;
}

uint32_t crc_of(const std::vector<uint16_t>& words) {
    return hd_texture_crc32_words_le(words.data(), words.size());
}

uint64_t named_hash_of(const std::vector<uint16_t>& words, int page) {
    std::vector<uint16_t> vram(1024 * 512, 0);
    for (int y = 0; y < kSide; ++y)
        std::memcpy(&vram[size_t(y) * 1024 + size_t(page) * 64], &words[size_t(y * kSide)], kSide * 2);
    return named_texture_hash_rect(vram.data(), 0x80000, uint16_t(page * 64), 0, kSide, kSide);
}

std::string crc_name(uint32_t crc) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08X-%08X", crc, 0u);
    return buf;
}

std::string named_key_name(uint64_t hash) {
    NamedTextureKey k{};
    k.texture_hash = hash;
    k.source_width = kSide;
    k.source_height = kSide;
    k.width = kSide;
    k.height = kSide;
    k.format = 2;
    char buf[256] = {};
    named_texture_format_name(&k, buf, sizeof buf);
    return buf;
}

uint16_t texpage_of(int page) {
    return uint16_t(page | 2 << 7);
}

// A raw (unmodulated) 16 x 16 sprite of a page's texture.
void sprite(int page, int x, int y) {
    gp0::Stream().texpage(texpage_of(page)).words({0x65000000u, gp0::vertex(x, y), gp0::texcoord(0, 0),
                                                   uint32_t(kSide) | uint32_t(kSide) << 16}).send();
}

GpuHdTextureDiag diag() {
    GpuHdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    return d;
}

void put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
uint64_t get64(const std::vector<uint8_t>& in, size_t at) {
    uint64_t v = 0;
    for (int i = 0; i < 8 && at + i < in.size(); ++i) v |= uint64_t(in[at + i]) << (8 * i);
    return v;
}

// In the child: opens the pack, uploads the textures A (and B when given),
// then draws until `ready_page`'s sprite was drawn with its replacement or
// 20 s pass, and that round once more. The pages drawn before it go first
// every round.
void open_upload_and_draw(const fs::path& pack, const std::vector<uint16_t>& a, const std::vector<uint16_t>* b,
                          bool wait_for_b) {
    char err[256] = {};
    if (gpu_hd_textures_configure(pack.string().c_str(), 1, 0, err, sizeof err) != 1) {
        std::fprintf(stderr, "configure failed: %s\n", err);
        return;
    }
    gp0::Stream().upload(kPageA * 64, 0, kSide, kSide, a).send();
    if (b) gp0::Stream().upload(kPageB * 64, 0, kSide, kSide, *b).send();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const uint64_t before = diag().applied_draws;
        sprite(kPageA, kDrawX, kDrawY);
        const uint64_t after_a = diag().applied_draws;
        if (b) sprite(kPageB, kDrawX + 40, kDrawY);
        const uint64_t after = diag().applied_draws;
        const bool done = wait_for_b ? after > after_a : after_a > before;
        if (done) {
            // A replacement that became ready between a sprite's two
            // triangles left the first with the game's texels: once more.
            sprite(kPageA, kDrawX, kDrawY);
            if (b) sprite(kPageB, kDrawX + 40, kDrawY);
            break;
        }
        if (std::chrono::steady_clock::now() > until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

struct Rgb {
    int r, g, b;
};
Rgb rgb_of(uint32_t p) {
    return {int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255)};
}

// Empty when the picture of a sprite (kSide * kUp square at `x0` in the
// read rectangle) shows the replacement pixel for pixel, else the first miss.
std::string shows_replacement(const SceneResult& r, int x0) {
    const std::vector<uint8_t> want = replacement(kSide * kUp, kSide * kUp);
    for (int y = 0; y < kSide * kUp; ++y)
        for (int x = 0; x < kSide * kUp; ++x) {
            const Rgb g = rgb_of(r.hires[size_t(y) * r.hires_w + size_t(x0 + x)]);
            const uint8_t* w = &want[(size_t(y) * kSide * kUp + x) * 4];
            if (std::abs(g.r - w[0]) > 8 || std::abs(g.g - w[1]) > 8 || std::abs(g.b - w[2]) > 8) {
                char buf[128];
                std::snprintf(buf, sizeof buf, "pixel (%d, %d) is %d,%d,%d, the replacement's %d,%d,%d", x, y, g.r,
                              g.g, g.b, w[0], w[1], w[2]);
                return buf;
            }
        }
    return "";
}

// Empty when the picture of a sprite shows the game's own texels.
std::string shows_game(const SceneResult& r, int x0, const std::vector<uint16_t>& tex) {
    for (int y = 0; y < kSide * kUp; ++y)
        for (int x = 0; x < kSide * kUp; ++x) {
            const Rgb g = rgb_of(r.hires[size_t(y) * r.hires_w + size_t(x0 + x)]);
            const uint16_t t = tex[size_t(y / kUp * kSide + x / kUp)];
            const Rgb w = {(t & 31) * 255 / 31, (t >> 5 & 31) * 255 / 31, (t >> 10 & 31) * 255 / 31};
            if (std::abs(g.r - w.r) > 9 || std::abs(g.g - w.g) > 9 || std::abs(g.b - w.b) > 9) {
                char buf[128];
                std::snprintf(buf, sizeof buf, "pixel (%d, %d) is %d,%d,%d, the game's %d,%d,%d", x, y, g.r, g.g,
                              g.b, w.r, w.g, w.b);
                return buf;
            }
        }
    return "";
}

// Empty when the CPU copy holds the game's texels at the sprite.
std::string vram_has_game(const std::vector<uint16_t>& vram, int x0, const std::vector<uint16_t>& tex) {
    if (vram.size() != 1024 * 512) return "no VRAM";
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const uint16_t got = vram[size_t(kDrawY + y) * 1024 + size_t(x0 + x)];
            if ((got & 0x7FFF) != (tex[size_t(y * kSide + x)] & 0x7FFF)) {
                char buf[96];
                std::snprintf(buf, sizeof buf, "word (%d, %d) is 0x%04X, the texture's 0x%04X", x, y, got,
                              tex[size_t(y * kSide + x)]);
                return buf;
            }
        }
    return "";
}

class GlHdTextures : public GlFixture {
protected:
    karvo_test::TempDir t;
    const std::vector<uint16_t> a = game_texture(1), b = game_texture(4);
    const std::vector<uint8_t> png = hdtex_test::png_of(replacement(kSide * kUp, kSide * kUp), kSide * kUp, kSide * kUp);

    SceneRun run_of(const fs::path& pack, bool with_b, bool wait_for_b) {
        SceneRun run;
        run.hires_x = kDrawX;
        run.hires_y = kDrawY;
        run.hires_w = 40 + kSide;
        run.hires_h = kSide;
        const std::vector<uint16_t> ta = a, tb = b;
        run.draw = [pack, ta, tb, with_b, wait_for_b] {
            open_upload_and_draw(pack, ta, with_b ? &tb : nullptr, wait_for_b);
        };
        return run;
    }
};

struct PackCase {
    const char* name;
    bool crc;  // else the named layout
};

class GlHdTexturePacks : public GlHdTextures, public ::testing::WithParamInterface<PackCase> {};

TEST_P(GlHdTexturePacks, SpriteShowsTheReplacementOnTheSurfaceAndTheGameTextureInVram) {
    const fs::path pack = t / "pack";
    if (GetParam().crc)
        hdtex_test::write_bytes(pack / (crc_name(crc_of(a)) + ".png"), png);
    else
        hdtex_test::write_bytes(pack / "replacements" / (named_key_name(named_hash_of(a, kPageA)) + ".png"),
                                png);
    SceneRun run = run_of(pack, false, false);
    run.scale = kUp;
    run.probe = [](std::vector<uint8_t>& out) {
        const GpuHdTextureDiag d = diag();
        put64(out, d.applied_draws);
        put64(out, d.gl_uploads);
    };
    const SceneResult r = gl(run.draw, kUp, run);
    ASSERT_TRUE(r.ok);
    ASSERT_GE(get64(r.probe, 0), 1u) << "the replacement never became ready\n" << r.log;
    EXPECT_EQ(get64(r.probe, 8), 1u) << "the replacement is uploaded once and then found in the cache";
    ASSERT_EQ(r.hires_w, uint32_t((40 + kSide) * kUp));
    EXPECT_EQ(shows_replacement(r, 0), "");
    // HD-native authority: the CPU copy is the game's picture.
    EXPECT_EQ(vram_has_game(r.vram, kDrawX, a), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, GlHdTexturePacks,
                         ::testing::Values(PackCase{"CrcKeyed", true}, PackCase{"NamedLayout", false}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(GlHdTextures, SoftwareDrawsTheGamesOwnTexture) {
    const fs::path pack = t / "pack";
    hdtex_test::write_bytes(pack / (crc_name(crc_of(a)) + ".png"), png);
    SceneRun run = run_of(pack, false, false);
    // Software never applies a replacement: bound the wait.
    run.draw = [pack, ta = a] {
        char err[256] = {};
        gpu_hd_textures_configure(pack.string().c_str(), 1, 0, err, sizeof err);
        gp0::Stream().upload(kPageA * 64, 0, kSide, kSide, ta).send();
        for (int i = 0; i < 20; ++i) {
            sprite(kPageA, kDrawX, kDrawY);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    const SceneResult r = sw(run.draw, run);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(vram_has_game(r.vram, kDrawX, a), "");
}

TEST_F(GlHdTextures, ReplacementThatFailsToDecodeLeavesTheGamesTexture) {
    // A's file is cut short; B's is whole and is asked for after A's, so
    // once B shows the worker has been through A.
    const fs::path pack = t / "pack";
    hdtex_test::write_bytes(pack / (crc_name(crc_of(a)) + ".png"),
                            std::vector<uint8_t>(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2)));
    hdtex_test::write_bytes(pack / (crc_name(crc_of(b)) + ".png"), png);
    SceneRun run = run_of(pack, true, true);
    run.probe = [](std::vector<uint8_t>& out) { put64(out, diag().gl_uploads); };
    const SceneResult r = gl(run.draw, kUp, run);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(get64(r.probe, 0), 1u) << "only B's replacement reaches the GPU\n" << r.log;
    ASSERT_EQ(r.hires_w, uint32_t((40 + kSide) * kUp));
    EXPECT_EQ(shows_game(r, 0, a), "");
    EXPECT_EQ(shows_replacement(r, 40 * kUp), "");
}

TEST_F(GlHdTextures, SessionReachesModeCacheClearAndProbeThroughTheRenderer) {
    const fs::path pack = t / "pack";
    hdtex_test::write_bytes(pack / "replacements" / (named_key_name(named_hash_of(a, kPageA)) + ".png"), png);
    SceneRun run = run_of(pack, false, false);
    run.probe = [](std::vector<uint8_t>& out) {
        // A single covering part already on the GPU is answered from the
        // renderer's cache: no pixels, the cached size.
        const int32_t box[4] = {0, 0, kSide - 1, kSide - 1};
        GpuHdTextureImage img{};
        put64(out, uint64_t(gpu_hd_textures_acquire_gl_draw(texpage_of(kPageA), 0, 0, box, 0, 0, &img)));
        put64(out, img.pixels == nullptr ? 1 : 0);
        put64(out, uint64_t(img.width));
        int32_t tex = 0, info[2] = {};
        put64(out, uint64_t(gl_renderer_hd_texture_cached(img.key, img.generation, &tex, info)));
        put64(out, uint64_t(info[0]));
        const uint64_t key = img.key, generation = img.generation;
        gpu_hd_textures_release_image(&img);
        // Shutdown switches the mode off and empties the cache.
        gpu_hd_textures_shutdown();
        put64(out, uint64_t(gl_renderer_hd_texture_cached(key, generation, nullptr, nullptr)));
        sprite(kPageA, kDrawX, kDrawY);
    };
    const SceneResult r = gl(run.draw, kUp, run);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.probe.size(), 6 * 8u) << r.log;
    EXPECT_EQ(get64(r.probe, 0), 1u);
    EXPECT_EQ(get64(r.probe, 8), 1u) << "the probe answered, so no pixels were handed over";
    EXPECT_EQ(get64(r.probe, 16), uint64_t(kSide * kUp));
    EXPECT_EQ(get64(r.probe, 24), 1u);
    EXPECT_EQ(get64(r.probe, 32), uint64_t(kSide * kUp));
    EXPECT_EQ(get64(r.probe, 40), 0u) << "shutdown left the texture cached";
    // The sprite drawn after shutdown is the game's again, on the GPU too.
    ASSERT_EQ(r.hires_w, uint32_t((40 + kSide) * kUp));
    EXPECT_EQ(shows_game(r, 0, a), "");
}

TEST_F(GlHdTextures, StateLoadBringsTheReplacementBackWithoutAnUpload) {
    // The game overwrites A, then a state load puts A back into VRAM behind
    // the GPU's back: nothing is uploaded, yet the next draw of A is
    // replaced again.
    const fs::path pack = t / "pack";
    hdtex_test::write_bytes(pack / (crc_name(crc_of(a)) + ".png"), png);
    SceneRun run = run_of(pack, false, false);
    run.probe = [ta = a, tb = b](std::vector<uint8_t>& out) {
        // What one replaced sprite adds to the count.
        uint64_t at = diag().applied_draws;
        sprite(kPageA, kDrawX, kDrawY);
        put64(out, diag().applied_draws - at);
        gp0::Stream().upload(kPageA * 64, 0, kSide, kSide, tb).send();
        at = diag().applied_draws;
        sprite(kPageA, kDrawX, kDrawY);
        put64(out, diag().applied_draws - at);
        gl_renderer_sync_cpu();
        uint16_t* vram = gpu_get_vram();
        for (int y = 0; y < kSide; ++y)
            std::memcpy(&vram[size_t(y) * 1024 + kPageA * 64], &ta[size_t(y * kSide)], kSide * 2);
        gl_renderer_restage_vram_after_savestate();
        at = diag().applied_draws;
        sprite(kPageA, kDrawX, kDrawY);
        put64(out, diag().applied_draws - at);
    };
    const SceneResult r = gl(run.draw, kUp, run);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.probe.size(), 3 * 8u) << r.log;
    ASSERT_GE(get64(r.probe, 0), 1u) << "the replacement never became ready\n" << r.log;
    EXPECT_EQ(get64(r.probe, 8), 0u) << "the overwritten texture was still replaced";
    EXPECT_EQ(get64(r.probe, 16), get64(r.probe, 0)) << "the first draw after the load was not replaced";
    ASSERT_EQ(r.hires_w, uint32_t((40 + kSide) * kUp));
    EXPECT_EQ(shows_replacement(r, 0), "");
    EXPECT_EQ(vram_has_game(r.vram, kDrawX, a), "");
}

// 257 small textures side by side in VRAM, each with its own replacement.
constexpr int kMany = 257;
int many_x(int i) {
    return 512 + 16 * (i % 32);
}
int many_y(int i) {
    return 16 * (i / 32);
}
std::vector<uint16_t> many_texture(int i) {
    std::vector<uint16_t> w(kSide * kSide);
    for (int k = 0; k < kSide * kSide; ++k) w[size_t(k)] = uint16_t((1 + i + 300 * k) & 0x7FFF) | 0x0400;
    w[0] = uint16_t(1 + i) | 0x0400;  // no two alike
    return w;
}
void many_sprite(int i) {
    const int x = many_x(i), y = many_y(i);
    gp0::Stream()
        .texpage(texpage_of(x / 64))
        .words({0x65000000u, gp0::vertex(kDrawX, kDrawY), gp0::texcoord(x % 64, y),
                uint32_t(kSide) | uint32_t(kSide) << 16})
        .send();
}

TEST_F(GlHdTextures, CacheFullOfTexturesEvictsTheLeastRecentlyUsed) {
    const fs::path pack = t / "pack";
    for (int i = 0; i < kMany; ++i)
        hdtex_test::write_bytes(pack / (crc_name(crc_of(many_texture(i))) + ".png"), png);
    SceneRun run;
    run.draw = [pack] {
        char err[256] = {};
        if (gpu_hd_textures_configure(pack.string().c_str(), 1, 0, err, sizeof err) != 1) return;
        for (int i = 0; i < kMany; ++i) gp0::Stream().upload(many_x(i), many_y(i), kSide, kSide, many_texture(i)).send();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Fill the cache with the first 256, then touch all but the first.
        while (diag().gl_uploads < 256 && std::chrono::steady_clock::now() < until) {
            for (int i = 0; i < 256; ++i) many_sprite(i);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (int i = 1; i < 256; ++i) many_sprite(i);
        while (diag().gl_uploads < 257 && std::chrono::steady_clock::now() < until) {
            many_sprite(256);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    run.probe = [](std::vector<uint8_t>& out) {
        const GpuHdTextureDiag d = diag();
        put64(out, d.gl_uploads);
        put64(out, d.gl_evictions);
        GpuHdTextureImage img{};
        const int32_t box[4] = {many_x(256) % 64, many_y(256), many_x(256) % 64 + kSide - 1, many_y(256) + kSide - 1};
        gpu_hd_textures_acquire_gl_draw(texpage_of(many_x(256) / 64), 0, 0, box, 0, 0, &img);
        const uint64_t generation = img.generation;
        gpu_hd_textures_release_image(&img);
        for (int i : {0, 1, 256})
            put64(out, uint64_t(gl_renderer_hd_texture_cached(uint64_t(crc_of(many_texture(i))) << 32, generation,
                                                              nullptr, nullptr)));
    };
    const SceneResult r = gl(run.draw, 1, run);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.probe.size(), 5 * 8u);
    ASSERT_EQ(get64(r.probe, 0), 257u) << "not every replacement became ready\n" << r.log;
    EXPECT_EQ(get64(r.probe, 8), 1u);
    EXPECT_EQ(get64(r.probe, 16), 0u) << "the least recently used texture stayed";
    EXPECT_EQ(get64(r.probe, 24), 1u);
    EXPECT_EQ(get64(r.probe, 32), 1u);
}

TEST_F(GlHdTextures, SessionOpenedBeforeTheContextTurnsTheModeOnWhenItIsMade) {
    // As the mod runtime does before boot: the session exists before the
    // renderer can switch its mode, so making the context must.
    const fs::path pack = t / "pack";
    hdtex_test::write_bytes(pack / (crc_name(crc_of(a)) + ".png"), png);
    SceneRun run = run_of(pack, false, false);
    run.draw = [pack, ta = a] {
        gl_renderer_shutdown();
        char err[256] = {};
        if (gpu_hd_textures_configure(pack.string().c_str(), 1, 0, err, sizeof err) != 1) return;
        SDL_Window* win =
            psdl::CreateWindow("karvo hidden OpenGL HD", 640, 480, psdl::kWindowOpenGL | psdl::kWindowHidden);
        if (!win || !gl_renderer_init_context(win)) return;
        gp0::Stream().full_draw_area().upload(kPageA * 64, 0, kSide, kSide, ta).send();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (diag().applied_draws == 0 && std::chrono::steady_clock::now() < until) {
            sprite(kPageA, kDrawX, kDrawY);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        sprite(kPageA, kDrawX, kDrawY);  // whole, should it have become ready mid-sprite
    };
    const SceneResult r = gl(run.draw, kUp, run);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.hires_w, uint32_t((40 + kSide) * kUp)) << r.log;
    EXPECT_EQ(shows_replacement(r, 0), "") << r.log;
}

}  // namespace
