// Per-draw lookups through the session: single named-layout parts, the cover
// rule, compositions over the game's texels with their cache and ready
// masks, and where CRC-keyed replacements sit in page texels.
#include <array>

#include "session_fixtures.h"

using namespace session_test;

namespace {

// Opaque RGBA of one colour, with pixel (0, 0) made fully transparent.
std::vector<uint8_t> part_image(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = 255;
    }
    // The clear pixel keeps a colour, so a test can tell whether a composition carries 10, 20, 30
    // along or writes zeros.
    px[0] = 10, px[1] = 20, px[2] = 30, px[3] = 0;
    return px;
}

// Scales a five-bit channel to eight bits, rounding to nearest: 31 gives 7920 / 31 = 255, and 16
// gives 4095 / 31 = 132, where leaving out the + 15 would give 131.
uint8_t expand5(uint32_t c) {
    return uint8_t((c * 255 + 15) / 31);
}

}  // namespace

class NamedLookupTest : public SessionTest {
protected:
    uint64_t hash = 0;
    fs::path dir;

    // A 16 x 16 15-bit upload at VRAM (64, 0) and a pack folder whose parts
    // are 4x replacements of the given rectangles of it.
    void make(const std::vector<std::array<uint16_t, 4>>& parts) {
        v.fill(64, 0, 16, 16, 0x1234);
        hash = named_texture_hash_rect(v.data(), 0x80000, 64, 0, 16, 16);
        dir = t / "named";
        uint8_t shade = 40;
        for (const auto& p : parts) {
            const uint32_t w = p[2] * 4u, h = p[3] * 4u;
            hdtex_test::write_bytes(
                dir / "replacements" /
                    (stem(hdtex_test::c16_key(hash, 16, 16, p[0], p[1], p[2], p[3])) + ".png"),
                hdtex_test::png_of(part_image(w, h, shade, 200, 90), w, h));
            shade = uint8_t(shade + 100);
        }
        // The pack has to be open before the upload is announced, since tracking is kept in the
        // session's pack. The assertions check that the pack arrived at the same hash as the
        // replacement names; a fatal one only leaves this helper, not the calling test.
        open_ok(dir);
        gpu_hd_textures_track_upload(64, 0, 16, 16);
        ASSERT_FALSE(session().named_pack->sources.empty());
        ASSERT_EQ(session().named_pack->sources.back()->hash, hash);
    }
    GpuHdTextureDiag d() { return diag(); }
};

TEST_F(NamedLookupTest, SinglePartCoveringTheDrawIsHandedOutWhole) {
    make({{0, 0, 16, 16}});
    const std::vector<int32_t> box = {0, 0, 15, 15};
    GpuHdTextureImage img;
    // Box corners are inclusive page texels and page 1 starts at VRAM x 64, so 0 to 15 is exactly
    // the upload. Decoding happens on a worker, hence the wait; 16 texels at 4x give 64 pixels and
    // a stride of 64 * 4 = 256 bytes.
    ASSERT_TRUE(acquire_until_ready(kC16Page1, box, img));
    EXPECT_EQ(img.kind, 2);
    EXPECT_EQ(img.width, 64);
    EXPECT_EQ(img.height, 64);
    EXPECT_EQ(img.stride, 256);
    EXPECT_EQ(img.key, 1u);
    EXPECT_EQ(img.source_width, 16);
    EXPECT_EQ(img.source_height, 16);
    ASSERT_NE(img.pixels, nullptr);
    EXPECT_EQ(img.pixels[4 * 5 + 3], 255);
    gpu_hd_textures_release_image(&img);

    // The renderer already holds it: no pixels are handed out.
    Services::cached_answer = 1;
    Services::cached_width = 64;
    Services::cached_height = 64;
    ASSERT_EQ(gpu_hd_textures_acquire_gl_draw(kC16Page1, 0, 0, box.data(), 0, 0, &img), 1);
    EXPECT_EQ(img.pixels, nullptr);
    EXPECT_EQ(img.stride, 256);
    EXPECT_EQ(img.kind, 2);
    gpu_hd_textures_release_image(&img);
    // Without the probe the decoded image is used.
    ASSERT_EQ(gpu_hd_textures_acquire_draw(kC16Page1, 0, 0, box.data(), 0, 0, &img), 1);
    EXPECT_NE(img.pixels, nullptr);
    gpu_hd_textures_release_image(&img);

    // With replacements off the lookup answers nothing but still counts.
    const uint64_t queries = d().draw_queries;
    // The arguments after the folder are the replacement and dump switches. Opening again starts
    // the counters at zero, so the two calls below make exactly 2 queries: the refused box, whose
    // 256 lies past the last page texel 255, is counted here too.
    open_ok(dir, 0, 1);
    EXPECT_EQ(gpu_hd_textures_acquire_gl_draw(kC16Page1, 0, 0, box.data(), 0, 0, &img), 0);
    const std::vector<int32_t> bad = {0, 0, 256, 15};
    EXPECT_EQ(gpu_hd_textures_acquire_gl_draw(kC16Page1, 0, 0, bad.data(), 0, 0, &img), 0);
    EXPECT_EQ(d().draw_queries, 2u);
    EXPECT_GT(queries, 0u);
    EXPECT_EQ(img.holder, nullptr);
}

TEST_F(NamedLookupTest, PartEndingAtTheLastTexelIsComposedOverTheGamesTexels) {
    // The part covers columns 0 to 14 while the box reaches 15, so it cannot be handed out alone
    // and the missing column has to come from VRAM. The result is kind 4, with bit 63 set in its
    // key.
    make({{0, 0, 15, 16}});
    const std::vector<int32_t> box = {0, 0, 15, 15};
    GpuHdTextureImage img;
    ASSERT_TRUE(acquire_until_ready(kC16Page1, box, img));
    EXPECT_EQ(img.kind, 4);
    EXPECT_EQ(img.width, 64);  // 4x the 15-texel part, over 16 texels
    EXPECT_EQ(img.height, 64);
    EXPECT_EQ(img.offset_x, 0);
    EXPECT_EQ(img.source_width, 16);
    EXPECT_NE(img.key & (1ull << 63), 0u);
    auto px = [&](int x, int y) {
        return std::vector<uint8_t>(img.pixels + y * img.stride + x * 4,
                                    img.pixels + y * img.stride + x * 4 + 4);
    };
    EXPECT_EQ(px(0, 0), (std::vector<uint8_t>{0, 0, 0, 0}));  // a transparent part pixel punches through
    EXPECT_EQ(px(10, 10), (std::vector<uint8_t>{40, 200, 90, 255}));
    // The last texel column is the game's own.
    for (int y : {0, 37, 63}) {
        // Row y is sampled at its centre, (2y + 1) / 128 of 16 texels, so y 37 gives 1200 / 128 =
        // row 9 and y 63 gives row 15. Pixel column 63 is texel 15, VRAM x 79. A word of 0 is
        // fully transparent, and a set top bit means alpha 128.
        const uint16_t w = v.at(64 + 15, uint32_t((2 * y + 1) * 16 / 128));
        const uint8_t a = w == 0 ? 0 : (w & 0x8000) ? 128 : 255;
        EXPECT_EQ(px(63, y),
                  (std::vector<uint8_t>{expand5(w & 31), expand5((w >> 5) & 31), expand5((w >> 10) & 31), a}))
            << y;
    }
    EXPECT_EQ(d().composition_builds, 1u);
    EXPECT_EQ(d().composition_pixels, 64u * 64u);

    // The same texels again: a cache hit with the same key.
    GpuHdTextureImage again;
    ASSERT_EQ(gpu_hd_textures_acquire_draw(kC16Page1, 0, 0, box.data(), 0, 0, &again), 1);
    EXPECT_EQ(again.key, img.key);
    EXPECT_EQ(d().composition_hits, 1u);
    EXPECT_EQ(d().composition_builds, 1u);
    gpu_hd_textures_release_image(&again);
    // Changed texels under the box make a new composition.
    v.at(64 + 15, 3) ^= 0x21;
    // No upload is announced for the changed word, so the lookup itself has to notice it in VRAM.
    // The first image is still held here and keeps its own key.
    ASSERT_EQ(gpu_hd_textures_acquire_draw(kC16Page1, 0, 0, box.data(), 0, 0, &again), 1);
    EXPECT_NE(again.key, img.key);
    EXPECT_EQ(d().composition_builds, 2u);
    gpu_hd_textures_release_image(&again);
    gpu_hd_textures_release_image(&img);
}

TEST_F(NamedLookupTest, PartlyDecodedPartsAreComposedAgainOnceAllAreReady) {
    make({{0, 0, 8, 16}, {8, 0, 8, 16}});
    // The gate holds the pack's decodes back, one going through per permit, so it needs the pack
    // that make opened. With no part decoded the first lookup answers 0 instead of composing only
    // the game's texels.
    hdtex_test::WorkerGate gate(session().named_pack);
    const std::vector<int32_t> box = {0, 0, 15, 15};
    GpuHdTextureImage img;
    EXPECT_EQ(gpu_hd_textures_acquire_draw(kC16Page1, 0, 0, box.data(), 0, 0, &img), 0);
    gate.permit();
    ASSERT_TRUE(acquire_until_ready(kC16Page1, box, img));
    const uint64_t first = img.key;
    ASSERT_EQ(session().compositions.size(), 1u);
    // Each decoded part sets one bit. Either part may be decoded first, so 1 and 2 are both right;
    // 3 means both are in.
    const uint64_t mask = session().compositions[0]->ready_mask;
    EXPECT_TRUE(mask == 1 || mask == 2) << mask;
    gpu_hd_textures_release_image(&img);
    ASSERT_EQ(gpu_hd_textures_acquire_draw(kC16Page1, 0, 0, box.data(), 0, 0, &img), 1);
    EXPECT_EQ(img.key, first);
    EXPECT_EQ(d().composition_hits, 1u);
    gpu_hd_textures_release_image(&img);

    gate.permit();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        // While the second part is being decoded every lookup still has to answer 1, with the
        // partial composition. The full one is added behind it rather than in its place, so the
        // list grows to two.
        ASSERT_EQ(gpu_hd_textures_acquire_draw(kC16Page1, 0, 0, box.data(), 0, 0, &img), 1);
        const uint64_t key = img.key;
        gpu_hd_textures_release_image(&img);
        if (key != first) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(d().composition_builds, 2u);
    ASSERT_EQ(session().compositions.size(), 2u);
    EXPECT_EQ(session().compositions[1]->ready_mask, 3u);
    // From now on the full composition is used.
    ASSERT_EQ(gpu_hd_textures_acquire_draw(kC16Page1, 0, 0, box.data(), 0, 0, &img), 1);
    EXPECT_EQ(img.key, session().compositions[1]->serial);
    gpu_hd_textures_release_image(&img);
    // The gate was set on the pack, which goes away with the session, so it is released before the
    // shutdown.
    gate.release();
    gpu_hd_textures_shutdown();
}

TEST_F(NamedLookupTest, TheLeastRecentlyUsedCompositionGoesButHeldImagesStay) {
    make({{0, 0, 15, 16}});
    std::vector<std::vector<int32_t>> boxes;
    // Gives 257 different boxes, one more than the cache holds, out of 15 * 5 * 5 = 375 possible
    // ones. Each reaches column 15, which the part lacks, so each needs a composition of its own.
    // The first, {0, 0, 15, 11}, is not asked for again in the loop below and is therefore the
    // oldest.
    for (int32_t u = 0; u < 15 && boxes.size() < 257; ++u)
        for (int32_t v0 = 0; v0 < 5 && boxes.size() < 257; ++v0)
            for (int32_t v1 = 11; v1 < 16 && boxes.size() < 257; ++v1) boxes.push_back({u, v0, 15, v1});
    GpuHdTextureImage held;
    ASSERT_TRUE(acquire_until_ready(kC16Page1, boxes[0], held));
    const std::vector<uint8_t> copy(held.pixels, held.pixels + size_t(held.stride) * held.height);
    for (size_t i = 1; i < boxes.size(); ++i) {
        GpuHdTextureImage img;
        ASSERT_EQ(gpu_hd_textures_acquire_draw(kC16Page1, 0, 0, boxes[i].data(), 0, 0, &img), 1) << i;
        EXPECT_EQ(img.kind, 4);
        gpu_hd_textures_release_image(&img);
    }
    EXPECT_EQ(d().composition_builds, 257u);
    EXPECT_EQ(session().compositions.size(), 256u);
    for (const auto& c : session().compositions) EXPECT_NE(c->serial, held.key);
    EXPECT_EQ(std::vector<uint8_t>(held.pixels, held.pixels + copy.size()), copy);
    gpu_hd_textures_release_image(&held);

    GpuHdTextureImage img;
    ASSERT_EQ(gpu_hd_textures_acquire_draw(kC16Page1, 0, 0, boxes[0].data(), 0, 0, &img), 1);
    EXPECT_EQ(d().composition_builds, 258u);
    // An image outlives the session that made it.
    gpu_hd_textures_shutdown();
    EXPECT_EQ(std::vector<uint8_t>(img.pixels, img.pixels + copy.size()), copy);
    gpu_hd_textures_release_image(&img);
}

TEST_F(SessionTest, CrcReplacementSitsOnTheUploadInPageTexels) {
    // A 4-bit draw over a 16 x 16 word upload at (64, 0) with its CLUT at (0, 480).
    v.fill(64, 0, 16, 16, 3);
    v.fill(0, 480, 16, 1, 8);
    const uint32_t clut = hd_texture_hash_clut(v.data(), 0x80000, 0, 480, 0);
    const fs::path dir = t / "crc";
    // A word holds four 4-bit texels, so 16 words make the 64-pixel width. The name joins the CRC
    // of the upload with the hash of the palette, and both are taken after the fills.
    crc_test::write_png(dir / (crc_test::key_name(crc_of(64, 0, 16, 16), clut) + ".png"), 64, 16);
    open_ok(dir);
    gpu_hd_textures_track_upload(64, 0, 16, 16);
    const std::vector<int32_t> box = {9, 2, 40, 7};
    GpuHdTextureImage img;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int r = 0;
    while (!r && std::chrono::steady_clock::now() < until)
        r = gpu_hd_textures_acquire_gl_draw(1, 0, 480, box.data(), 0, 0, &img);
    ASSERT_EQ(r, 1);
    EXPECT_EQ(img.kind, 1);
    EXPECT_EQ(img.key, uint64_t(crc_of(64, 0, 16, 16)) << 32 | clut);
    EXPECT_EQ(img.offset_x, 0);  // 9 - (2 words * 4 + 9 mod 4)
    EXPECT_EQ(img.offset_y, 0);
    EXPECT_EQ(img.source_width, 64);
    EXPECT_EQ(img.source_height, 16);
    gpu_hd_textures_release_image(&img);
    // Another palette is another texture.
    EXPECT_EQ(gpu_hd_textures_acquire_gl_draw(1, 16, 480, box.data(), 0, 0, &img), 0);
}
