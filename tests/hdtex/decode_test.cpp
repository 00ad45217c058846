// Background decoding: requests, the worker, the budget with LRU eviction,
// failed records, the queue and table bounds, and the once-per-file message.
// The worker is awaited through its idle wait, never by sleeping.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "hdtex_fixtures.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using namespace hdtex_test;
using karvo_test::TempDir;

namespace {

// The index goes into the 16 hex digits as i + 1, so index 0 ends in 0001 and each index gets its
// own name. The result is both the file name without ".png" and the key looked up in the pack's
// stems.
std::string c16_name(int i) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "texupload-C16-%016X-8x8-0-0-8x8", i + 1);
    return buf;
}

// Writes its files before creating the pack, which finds them at creation. Members are destroyed
// in reverse order, so pack goes before the directory t that it was built on. pixels has an
// element only for the count good files, not for raw ones.
struct DecodePack {
    TempDir t;
    PackPtr pack;
    std::vector<std::vector<uint8_t>> pixels;
    // count files, each 8x8 unless a size is given; "bad" files by index.
    DecodePack(int count, std::vector<std::pair<int, std::vector<uint8_t>>> raw = {}) {
        for (int i = 0; i < count; ++i) {
            // The seed differs per file (1, 4, 7, ...), so a mixed-up entry shows when its pixels
            // are compared.
            auto px = solid_rgba(8, 8, uint32_t(i * 3 + 1));
            pixels.push_back(px);
            write_bytes(t / "replacements" / (c16_name(i) + ".png"), png_of(px, 8, 8));
        }
        for (auto& [i, bytes] : raw) write_bytes(t / "replacements" / (c16_name(i) + ".png"), bytes);
        pack.p = create_pack(t.path());
    }
    // stems holds zero-based positions in entries, while the pack functions take entry numbers
    // that start at 1. at() throws if the file was not picked up.
    uint64_t entry(int i) { return pack->stems.at(c16_name(i)) + 1; }
    // The first request normally queues the decode and returns 0; once the worker is idle, a
    // second request reports the outcome, 1 for ready or -1 for failed. A nonzero first answer is
    // returned at once, without waiting.
    int32_t ready(int i) {
        int32_t r = named_texture_pack_request_decode(pack.get(), entry(i));
        if (r != 0) return r;
        named_layout::wait_worker_idle(*pack.get());
        return named_texture_pack_request_decode(pack.get(), entry(i));
    }
};

TEST(HdtexDecode, RequestsAndAcquire) {
    DecodePack d(2);
    ASSERT_EQ(d.pack->entries.size(), 2u);
    // Two entries make 1 and 2 the valid numbers, so 0 and 3 test both edges.
    EXPECT_EQ(named_texture_pack_request_decode(d.pack.get(), 0), -1);
    EXPECT_EQ(named_texture_pack_request_decode(d.pack.get(), 3), -1);
    EXPECT_EQ(named_texture_pack_request_decode(nullptr, 1), -1);
    NamedTexturePixels px{};
    EXPECT_EQ(named_texture_pack_acquire_decoded(d.pack.get(), d.entry(0), &px), 0);  // absent
    EXPECT_EQ(d.pack->worker.thread, nullptr);  // not started by creation or by an absent acquire
    ASSERT_EQ(d.ready(0), 1);
    ASSERT_EQ(named_texture_pack_acquire_decoded(d.pack.get(), d.entry(0), &px), 1);
    EXPECT_EQ(px.width, 8);
    EXPECT_EQ(px.height, 8);
    // Four bytes per pixel make a row 8 * 4 = 32 bytes and the image 32 * 8 = 256 bytes.
    EXPECT_EQ(px.stride, 32);
    EXPECT_EQ(std::vector<uint8_t>(px.pixels, px.pixels + 256), d.pixels[0]);
    NamedTexturePackInfo info;
    named_texture_pack_get_info(d.pack.get(), &info);
    EXPECT_EQ(info.decoded_images, 1u);
    EXPECT_EQ(info.decoded_bytes, 256u);
    // Releasing clears holder, which is what makes the second release of the same handle harmless.
    named_texture_pixels_release(&px);
    EXPECT_EQ(px.holder, nullptr);
    named_texture_pixels_release(&px);  // an empty handle
    named_texture_pixels_release(nullptr);
    EXPECT_EQ(named_texture_pack_acquire_decoded(d.pack.get(), d.entry(0), nullptr), -1);
    EXPECT_EQ(named_texture_pack_acquire_decoded(nullptr, 1, &px), -1);
}

TEST(HdtexDecode, FailedFilesStayFailedAndAreReportedOnce) {
    std::vector<uint8_t> truncated = png_of(solid_rgba(8, 8, 5), 8, 8);
    // The first 60 bytes still hold the PNG signature and header chunk (33 bytes), so the file is
    // recognised and fails only in its payload.
    truncated.resize(60);
    DecodePack d(0, {{0, {}}, {1, truncated}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(d.ready(0), -1);
    EXPECT_EQ(d.ready(1), -1);
    // A failed record answers at once and prints nothing more; a repeated message would break the
    // exact comparison below.
    EXPECT_EQ(named_texture_pack_request_decode(d.pack.get(), d.entry(1)), -1);
    NamedTexturePixels px{};
    EXPECT_EQ(named_texture_pack_acquire_decoded(d.pack.get(), d.entry(1), &px), -1);
    std::string err = testing::internal::GetCapturedStderr();
    std::string p0 = d.pack->entries[d.entry(0) - 1].path, p1 = d.pack->entries[d.entry(1) - 1].path;
    // The two lines have a fixed order because each ready() waits for the worker before the next
    // file is requested.
    EXPECT_EQ(err, "karvo: texture pack: " + p0 + ": texture image is empty\n" + "karvo: texture pack: " + p1 +
                       ": malformed PNG/JPEG texture image payload\n");
}

TEST(HdtexDecode, BudgetZeroRefuses) {
    DecodePack d(1);
    named_texture_pack_set_decode_budget(d.pack.get(), 0);
    // The refusal comes before the worker is started, hence the null thread below.
    EXPECT_EQ(named_texture_pack_request_decode(d.pack.get(), d.entry(0)), -1);
    EXPECT_EQ(d.pack->worker.thread, nullptr);
}

TEST(HdtexDecode, EvictionKeepsHandedOutPixels) {
    DecodePack d(3);
    // Two images take 512 bytes and a third would make 768, so 600 forces one eviction.
    named_texture_pack_set_decode_budget(d.pack.get(), 600);  // two 8x8 images
    ASSERT_EQ(d.ready(0), 1);
    NamedTexturePixels held{};
    ASSERT_EQ(named_texture_pack_acquire_decoded(d.pack.get(), d.entry(0), &held), 1);
    ASSERT_EQ(d.ready(1), 1);
    ASSERT_EQ(d.ready(2), 1);  // evicts entry 0, the least recently used
    NamedTexturePackInfo info;
    named_texture_pack_get_info(d.pack.get(), &info);
    EXPECT_EQ(info.decode_evictions, 1u);
    EXPECT_EQ(info.decoded_bytes, 512u);
    // The handle keeps the evicted pixels alive until it is released, although the table no longer
    // knows entry 0.
    EXPECT_EQ(std::vector<uint8_t>(held.pixels, held.pixels + 256), d.pixels[0]);
    NamedTexturePixels px{};
    EXPECT_EQ(named_texture_pack_acquire_decoded(d.pack.get(), d.entry(0), &px), 0);
    named_texture_pixels_release(&held);

    named_texture_pack_request_decode(d.pack.get(), d.entry(1));  // 1 is now newer than 2
    // 512 bytes no longer fit, so lowering the budget evicts at once: entry 2 goes and the 256
    // bytes of entry 1 stay.
    named_texture_pack_set_decode_budget(d.pack.get(), 300);
    EXPECT_EQ(named_texture_pack_acquire_decoded(d.pack.get(), d.entry(2), &px), 0);
    EXPECT_EQ(named_texture_pack_acquire_decoded(d.pack.get(), d.entry(1), &px), 1);
    named_texture_pixels_release(&px);

    // Larger than the budget with nothing ready to evict: failed.
    named_texture_pack_set_decode_budget(d.pack.get(), 0);
    // 255 is one byte short of a decoded 8x8 image.
    named_texture_pack_set_decode_budget(d.pack.get(), 255);
    EXPECT_EQ(d.ready(2), -1);
}

TEST(HdtexDecode, QueueOf32WhileWorkerHeld) {
    DecodePack d(34);
    // With the worker held, no job leaves the queue, so the count of 32 below does not depend on
    // timing.
    WorkerGate gate(d.pack.get());
    for (int i = 0; i < 32; ++i) EXPECT_EQ(named_texture_pack_request_decode(d.pack.get(), d.entry(i)), 0);
    // A full queue also answers 0 but leaves no record, so the caller has to ask again, as
    // ready(32) does later.
    EXPECT_EQ(named_texture_pack_request_decode(d.pack.get(), d.entry(32)), 0);
    {
        std::lock_guard<std::mutex> lock(d.pack->worker.worker_mutex);
        EXPECT_EQ(d.pack->worker.decode_queue.size(), 32u);
        EXPECT_EQ(d.pack->worker.decodes.count(d.entry(32)), 0u);
    }
    gate.release();
    named_layout::wait_worker_idle(*d.pack.get());
    EXPECT_EQ(d.ready(32), 1);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(named_texture_pack_request_decode(d.pack.get(), d.entry(i)), 1);
}

TEST(HdtexDecode, TableOf512EvictsTheLeastRecentlyUsedRecord) {
    DecodePack d(513);
    // Waiting after each request fixes the order of use as 0, 1, ..., 511; touching 0 afterwards
    // leaves 1 as the oldest.
    for (int i = 0; i < 512; ++i) ASSERT_EQ(d.ready(i), 1) << i;
    named_texture_pack_request_decode(d.pack.get(), d.entry(0));  // 0 is now the most recent
    ASSERT_EQ(d.ready(512), 1);
    // Declared after d, so the mutex is released before the pack is torn down.
    std::lock_guard<std::mutex> lock(d.pack->worker.worker_mutex);
    EXPECT_EQ(d.pack->worker.decodes.size(), 512u);
    EXPECT_EQ(d.pack->worker.decodes.count(d.entry(1)), 0u);
    EXPECT_EQ(d.pack->worker.decodes.count(d.entry(0)), 1u);
    EXPECT_EQ(d.pack->worker.evicted_count, 0u);  // table evictions are not budget evictions
    EXPECT_EQ(d.pack->worker.decoded_bytes, 512u * 256);
}

TEST(HdtexDecode, DestroyWithQueuedDecodesDoesNotBlock) {
    DecodePack d(4);
    for (int i = 0; i < 4; ++i) named_texture_pack_request_decode(d.pack.get(), d.entry(i));
    named_texture_pack_destroy(d.pack.p);
    // Cleared so that PackPtr does not hold a pack that is already destroyed.
    d.pack.p = nullptr;
    // This pack gets no decode request, so destroy must also cope with a worker that was not
    // started.
    PackPtr never(create_pack(d.t.path()));
    named_texture_pack_destroy(never.p);
    never.p = nullptr;
}

}  // namespace
