// VRAM notifications through the session: edge wrap, sizes that are ignored
// or reset everything, the restage list, copies, and the savestate
// residency chunk.
#include <fstream>
#include <future>
#include <iterator>

#include "session_fixtures.h"

using namespace session_test;

namespace {

size_t crc_uploads() {
    return hd_texture_pack_tracking_upload_count(hd_session::g_session->crc_pack);
}
size_t clears() {
    size_t n = 0;
    for (const std::string& c : Services::calls) n += c.rfind("clear", 0) == 0;
    return n;
}

}  // namespace

TEST_F(SessionTest, UploadAcrossTheRightEdgeReadsBothEnds) {
    v.fill(0, 0, 1024, 4, 3);
    // The CRC of columns 1020..1023 then 0..3: only a wrapped read finds it.
    std::vector<uint16_t> words;
    // Row by row, and & 1023 takes i 4 from column 1024 back to 0. The pack knows only this CRC
    // and the restage list takes only known textures, so the entry checked below proves the
    // wrapped read.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t i = 0; i < 8; ++i) words.push_back(v.at((1020 + i) & 1023, y));
    open_ok(crc_pack({hd_texture_crc32_words_le(words.data(), words.size())}));
    gpu_hd_textures_track_upload(1020, 0, 8, 4);
    ASSERT_EQ(crc_uploads(), 1u);
    EXPECT_EQ(session().restage_rects, std::vector<uint64_t>{hd_session::pack_rect(1020, 0, 8, 4)});
    // Coordinates arrive wrapped; the rectangle keeps its size.
    gpu_hd_textures_track_upload(1020 + 1024, 512, 8, 4);
    // 2044 wraps to 1020 and 512 to 0, so this is the rectangle already listed and the list does
    // not grow.
    EXPECT_EQ(session().restage_rects.size(), 1u);
}

TEST_F(SessionTest, RectangleSizesThatAreIgnoredOrResetEverything) {
    v.fill(64, 0, 16, 16, 1);
    open_ok(crc_pack({crc_of(64, 0, 16, 16)}));
    struct Row {
        const char* name;
        void (*call)();
        size_t uploads_after;
        size_t clears;
    };
    // VRAM is 1024 x 512. A rectangle beyond that resets everything when it is invalidated or
    // about to be uploaded, but is ignored when reported as uploaded; an empty one is ignored by
    // invalidate, yet resets on a copy. Each of these resets clears the renderer once, while an
    // ordinary invalidate that hits the upload drops it without a clear.
    const Row rows[] = {
        {"invalidate w 0", [] { gpu_hd_textures_invalidate(64, 0, 0, 4); }, 1, 0},
        {"invalidate h -1", [] { gpu_hd_textures_invalidate(64, 0, 4, -1); }, 1, 0},
        {"begin upload elsewhere", [] { gpu_hd_textures_begin_upload(300, 300, 8, 8); }, 1, 0},
        {"track upload w 1025", [] { gpu_hd_textures_track_upload(0, 0, 1025, 1); }, 1, 0},
        {"invalidate w 1025", [] { gpu_hd_textures_invalidate(0, 0, 1025, 1); }, 0, 1},
        {"begin upload h 513", [] { gpu_hd_textures_begin_upload(0, 0, 1, 513); }, 0, 1},
        {"copy w 0", [] { gpu_hd_textures_begin_copy(0, 0, 8, 8, 0, 1); }, 0, 1},
        {"full VRAM upload", [] { gpu_hd_textures_track_upload(0, 0, 1024, 512); }, 0, 1},
        {"invalidate inside", [] { gpu_hd_textures_invalidate(64, 0, 16, 16); }, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Tracks the upload again, as an earlier row may have dropped it; doing so twice still
        // leaves one entry. The call list is emptied afterwards, so only the row's own calls are
        // counted.
        gpu_hd_textures_track_upload(64, 0, 16, 16);
        ASSERT_EQ(crc_uploads(), 1u);
        Services::calls.clear();
        row.call();
        EXPECT_EQ(crc_uploads(), row.uploads_after);
        EXPECT_EQ(clears(), row.clears);
    }
    // A full-VRAM upload is never remembered for a restage.
    EXPECT_EQ(session().restage_rects, std::vector<uint64_t>{hd_session::pack_rect(64, 0, 16, 16)});
}

TEST_F(SessionTest, RestageListHoldsEachRectangleOnceAndTrimsTheOldest) {
    v.fill(0, 0, 4, 1, 7);
    // Copies the same four words to 299 more places, 256 to a row: i 255 ends at column 1023 of
    // row 100 and i 256 starts row 101. They share one CRC, so each is a known texture at a
    // different rectangle.
    for (uint32_t i = 1; i < 300; ++i)
        for (uint32_t c = 0; c < 4; ++c) v.at(c + 4 * (i % 256), 100 + i / 256) = v.at(c, 0);
    v.fill(0, 200, 1024, 311, 2);
    const uint32_t small = crc_of(0, 0, 4, 1);
    const uint32_t big = crc_of(0, 0, 1024, 511);
    open_ok(crc_pack({small, big}));

    gpu_hd_textures_track_upload(0, 0, 4, 1);
    gpu_hd_textures_track_upload(0, 0, 4, 1);
    EXPECT_EQ(session().restage_rects.size(), 1u);
    for (uint32_t i = 1; i < 300; ++i) gpu_hd_textures_track_upload(4 * (i % 256), 100 + i / 256, 4, 1);
    ASSERT_EQ(session().restage_rects.size(), 256u);
    // 300 different rectangles went in and 256 stay, so the first 44 are gone: the one at (0, 0)
    // and i 1 to 43. The oldest left is i 44 at x 176, the newest i 299 at x 172 of row 101.
    EXPECT_EQ(session().restage_rects.front(), hd_session::pack_rect(4 * (44 % 256), 100, 4, 1));
    EXPECT_EQ(session().restage_rects.back(), hd_session::pack_rect(4 * (299 % 256), 101, 4, 1));
    // Unknown textures are not remembered.
    gpu_hd_textures_track_upload(500, 500, 4, 1);
    EXPECT_EQ(session().restage_rects.back(), hd_session::pack_rect(4 * (299 % 256), 101, 4, 1));

    // 1024 x 511 words, then 1024 x 2 more: only the newest stays.
    gpu_hd_textures_track_upload(0, 0, 1024, 511);
    ASSERT_EQ(session().restage_rects.back(), hd_session::pack_rect(0, 0, 1024, 511));
    const uint32_t two = crc_of(0, 300, 1024, 2);
    open_ok(crc_pack({small, big, two}, "three"));
    gpu_hd_textures_track_upload(0, 0, 1024, 511);
    gpu_hd_textures_track_upload(0, 300, 1024, 2);
    // 1024 * 511 is 523264 words and the second rectangle adds 2048, which makes 525312, more than
    // the 524288 words of VRAM. The older one goes, although the list has only two entries.
    EXPECT_EQ(session().restage_rects, std::vector<uint64_t>{hd_session::pack_rect(0, 300, 1024, 2)});
}

TEST_F(SessionTest, RestageRebuildsCrcTrackingFromVram) {
    v.fill(64, 0, 16, 16, 1);
    v.fill(128, 0, 16, 16, 2);
    open_ok(crc_pack({crc_of(64, 0, 16, 16), crc_of(128, 0, 16, 16)}));
    gpu_hd_textures_track_upload(64, 0, 16, 16);
    gpu_hd_textures_track_upload(128, 0, 16, 16);
    ASSERT_EQ(crc_uploads(), 2u);
    v.at(130, 3) ^= 1;  // the second texture is no longer there
    Services::calls.clear();
    // The changed word was not announced, so tracking still counts two uploads here. Restage
    // starts tracking afresh and reads each remembered rectangle again; the second no longer
    // matches a known texture, yet it stays in the list for a later restage.
    gpu_hd_textures_restage();
    EXPECT_EQ(clears(), 1u);
    EXPECT_EQ(crc_uploads(), 1u);
    EXPECT_EQ(session().restage_rects.size(), 2u);
    // The named-layout pack is fed its recent transfers again, from the VRAM
    // as it is now.
    auto named_rects = [this] {
        std::vector<uint64_t> r;
        for (const auto& u : session().named_pack->uploads)
            r.push_back(hd_session::pack_rect(u.rect.x, u.rect.y, u.rect.w, u.rect.h));
        return r;
    };
    EXPECT_EQ(named_rects(),
              (std::vector<uint64_t>{hd_session::pack_rect(64, 0, 16, 16), hd_session::pack_rect(128, 0, 16, 16)}));

    // Without a CRC-keyed pack too; a full-VRAM upload resets tracking but
    // keeps the list, so the next restage feeds the rectangle again.
    open_ok(t / "named");
    gpu_hd_textures_track_upload(64, 0, 16, 16);
    ASSERT_EQ(named_rects(), std::vector<uint64_t>{hd_session::pack_rect(64, 0, 16, 16)});
    gpu_hd_textures_track_upload(0, 0, 1024, 512);
    EXPECT_TRUE(session().named_pack->uploads.empty());
    gpu_hd_textures_restage();
    EXPECT_EQ(named_rects(), std::vector<uint64_t>{hd_session::pack_rect(64, 0, 16, 16)});
}

TEST_F(SessionTest, CopyThatCannotCompleteResetsTracking) {
    v.fill(64, 0, 16, 16, 1);
    open_ok(crc_pack({crc_of(64, 0, 16, 16)}));
    gpu_hd_textures_track_upload(64, 0, 16, 16);
    gpu_hd_textures_end_copy();  // nothing announced: nothing happens
    EXPECT_EQ(crc_uploads(), 1u);

    gpu_hd_textures_begin_copy(300, 300, 400, 400, 8, 8);
    // A copy comes in two calls, linked by this flag: begin announces it and end applies it to the
    // tracking. Neither rectangle touches the upload, so the upload survives.
    ASSERT_TRUE(session().copy_pending);
    gpu_hd_textures_end_copy();
    EXPECT_FALSE(session().copy_pending);
    EXPECT_EQ(crc_uploads(), 1u);

    // The copied words cannot be read back: start over.
    gpu_hd_textures_begin_copy(300, 300, 400, 400, 8, 8);
    ASSERT_TRUE(session().copy_pending);
    // VRAM goes away between the two calls, so end cannot read what was copied and drops all
    // tracking rather than keep entries it cannot check.
    gpu_hd_textures_bind_vram(nullptr);
    Services::calls.clear();
    gpu_hd_textures_end_copy();
    EXPECT_EQ(crc_uploads(), 0u);
    EXPECT_EQ(clears(), 1u);

    // A copy over the upload invalidates it in the CRC-keyed pack.
    gpu_hd_textures_bind_vram(v.data());
    gpu_hd_textures_track_upload(64, 0, 16, 16);
    gpu_hd_textures_begin_copy(0, 0, 64, 0, 16, 16);
    gpu_hd_textures_end_copy();
    EXPECT_EQ(crc_uploads(), 0u);
}

TEST_F(SessionTest, BoundVramOutlivesSessions) {
    gpu_hd_textures_bind_vram(nullptr);
    hdtex_test::Vram other;
    gpu_hd_textures_bind_vram(other.data());
    other.fill(64, 0, 16, 16, 4);
    open_ok(crc_pack({crc_of(64, 0, 16, 16)}));  // crc_of reads v: differs
    EXPECT_EQ(hd_session::native_vram(), other.data());
    // set_vram binds as well, and in the residency test below it also drops tracking. Here it
    // points the session back at v before other goes out of scope.
    gpu_hd_textures_set_vram(v.words.data());
    EXPECT_EQ(hd_session::native_vram(), v.data());
}

TEST_F(SessionTest, SuppressedDumpsAreNotOffered) {
    hdtex_test::write_text(t / "a" / "config.yaml", "DumpC16Textures: true\n");
    open_ok(t / "a", 0, 1);
    v.fill(64, 0, 16, 16, 5);
    gpu_hd_textures_track_upload(64, 0, 16, 16);
    const int box[4] = {0, 0, 15, 15};
    gpu_hd_textures_suppress_dumps(1);
    gpu_hd_textures_observe_draw(kC16Page1, 0, 0, box, 0, 0);
    EXPECT_FALSE(session().named_pack->sources.front()->sampled);
    EXPECT_EQ(diag().draw_queries, 1u);
    gpu_hd_textures_suppress_dumps(0);
    gpu_hd_textures_observe_draw(kC16Page1, 0, 0, box, 0, 0);
    EXPECT_TRUE(session().named_pack->sources.front()->sampled);
    // Refused draws are not counted on this path.
    const int bad[4] = {0, 0, 256, 15};
    gpu_hd_textures_observe_draw(kC16Page1, 0, 0, bad, 0, 0);
    // 3 << 7 sets both colour-mode bits of the page word, a mode that is refused; the 256 above
    // lies outside the page. Neither raises the count from 2.
    gpu_hd_textures_observe_draw(kC16Page1 | (3 << 7), 0, 0, box, 0, 0);
    EXPECT_EQ(diag().draw_queries, 2u);
}

TEST_F(SessionTest, LookupsAnswerAtOnceWhileTheWorkerIsHeld) {
    v.fill(64, 0, 16, 16, 1);
    open_ok(crc_pack({crc_of(64, 0, 16, 16)}, "crc", 32));
    gpu_hd_textures_track_upload(64, 0, 16, 16);
    crc_test::DecodeGate gate(session().crc_pack);
    const std::vector<int32_t> box = {0, 0, 15, 15};
    GpuHdTextureImage img;
    ASSERT_EQ(gpu_hd_textures_acquire_draw(kC16Page1, 0, 0, box.data(), 0, 0, &img), 0);
    // Waits until the worker is really inside the decode, so the lookups below run against a held
    // worker and not one that has yet to start.
    gate.wait_entered(1);
    auto lookups = std::async(std::launch::async, [&] {
        int answered = 0;
        for (int i = 0; i < 100; ++i) {
            GpuHdTextureImage held;
            answered += gpu_hd_textures_acquire_draw(kC16Page1, 0, 0, box.data(), 0, 0, &held);
            gpu_hd_textures_release_image(&held);
        }
        return answered;
    });
    const bool in_time = lookups.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // The gate opens before the assertion: a future from std::async waits for its thread when
    // destroyed, so leaving the test with a blocked lookup and a shut gate would hang.
    gate.open();
    ASSERT_TRUE(in_time) << "a lookup waited for the decode";
    EXPECT_EQ(lookups.get(), 0);

    ASSERT_TRUE(acquire_until_ready(kC16Page1, box, img));
    EXPECT_EQ(img.kind, 1);
    EXPECT_EQ(img.width, 32);
    EXPECT_EQ(img.stride, 128);
    EXPECT_EQ(img.key, uint64_t(crc_of(64, 0, 16, 16)) << 32);
    EXPECT_EQ(img.offset_x, 0);
    EXPECT_EQ(img.source_width, 16);
    EXPECT_EQ(img.source_height, 16);
    EXPECT_EQ(img.generation, hd_session::g_generation);
    gpu_hd_textures_release_image(&img);
    EXPECT_EQ(img.holder, nullptr);
    gpu_hd_textures_release_image(&img);  // twice is harmless
    GpuHdTextureDiag d = diag();
    EXPECT_EQ(d.ready_draws, 1u);
    // One lookup before the wait, 100 while the gate was shut and at least one more make 102. Each
    // counts as matched although the image was not ready; only the last was handed out.
    EXPECT_GE(d.draw_queries, 102u);
    EXPECT_EQ(d.matched_draws, d.draw_queries);
}

TEST_F(SessionTest, ResidencyChunkBringsMatchesBackWithoutAnUpload) {
    v.fill(64, 0, 16, 16, 1);
    v.fill(0, 300, 200, 10, 9);
    open_ok(crc_pack({crc_of(64, 0, 16, 16)}));
    void* block = nullptr;
    size_t size = 0;
    gpu_hd_textures_bind_vram(nullptr);
    EXPECT_EQ(gpu_hd_textures_residency_save(&block, &size), 0);
    gpu_hd_textures_bind_vram(v.data());
    gpu_hd_textures_track_upload(64, 0, 16, 16);
    const std::vector<int32_t> box = {2, 3, 9, 12};
    GpuHdTextureImage img;
    ASSERT_TRUE(acquire_until_ready(kC16Page1, box, img));
    gpu_hd_textures_release_image(&img);

    // The slot's side file, as the savestate code writes it.
    ASSERT_EQ(gpu_hd_textures_residency_save(&block, &size), 1);
    const fs::path side = t / "state_slot00.hdres";
    std::ofstream(side, std::ios::binary).write(static_cast<const char*>(block), std::streamsize(size));
    // The save call allocates the block and the caller owns it, to be released with free.
    std::free(block);

    // The machine runs on, then the slot's VRAM comes back.
    const std::vector<uint16_t> saved = v.words;
    v.fill(64, 0, 16, 16, 77);
    gpu_hd_textures_set_vram(v.words.data());
    ASSERT_EQ(crc_uploads(), 0u);
    std::ifstream in(side, std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration.
    std::vector<unsigned char> chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The chunk belongs to the earlier texels, so with the upload area overwritten it is refused.
    // Once the saved words are back it loads; 15 bytes or a null pointer are refused even then.
    EXPECT_EQ(gpu_hd_textures_residency_load(chunk.data(), chunk.size()), 0);  // not this VRAM
    v.words = saved;
    EXPECT_EQ(gpu_hd_textures_residency_load(chunk.data(), 15), 0);
    EXPECT_EQ(gpu_hd_textures_residency_load(nullptr, chunk.size()), 0);
    ASSERT_EQ(gpu_hd_textures_residency_load(chunk.data(), chunk.size()), 1);
    EXPECT_EQ(crc_uploads(), 1u);
    ASSERT_TRUE(acquire_until_ready(kC16Page1, box, img));
    EXPECT_EQ(img.offset_x, 0);
    EXPECT_EQ(img.offset_y, 0);
    gpu_hd_textures_release_image(&img);

    // A named-layout session has no chunk to give or take.
    open_ok(t / "named");
    // The pointer in block is stale after the free above, so the null checked next shows that a
    // refused save also resets the output.
    EXPECT_EQ(gpu_hd_textures_residency_save(&block, &size), 0);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(gpu_hd_textures_residency_load(chunk.data(), chunk.size()), 0);
}
