// The CRC-keyed pack's decode worker: requests and acquisitions, the queue
// of 32, failures that stay failed with one message per file, headers
// refused before decoding, the LRU budget, handles that outlive eviction,
// teardown with work queued, and lookups that never wait for a decode.
// The worker is awaited through its idle wait or held by a gate; nothing
// sleeps.
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <future>
#include <thread>

#include "crc_fixtures.h"
#include "support/test_paths.h"

using namespace crc_test;
using hdtex_test::png_of;
using hdtex_test::solid_rgba;
using hdtex_test::write_bytes;
using karvo_test::TempDir;

namespace {

// The bytes of a PNG that only declares its size: a header any decoder
// reads first, and no image data to speak of.
std::vector<uint8_t> png_header_only(uint32_t w, uint32_t h) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto be = [&](uint32_t v) {
        for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
    };
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        be(uint32_t(data.size()));
        size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        be(uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
    };
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {w, h})
        for (int i = 3; i >= 0; --i) ihdr.push_back(uint8_t(v >> (8 * i)));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    chunk("IEND", {});
    return out;
}

std::vector<uint8_t> jpeg_of(uint32_t w, uint32_t h) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3, 128), out;
    stbi_write_jpg_to_func(
        [](void* ctx, void* data, int size) {
            auto* v = static_cast<std::vector<uint8_t>*>(ctx);
            v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, int(w), int(h), 3, rgb.data(), 90);
    return out;
}

// A pack of numbered files 1-0.png, 2-0.png, ...: by default 8 x 8 PNGs.
struct Files {
    TempDir t;
    Pack pack;
    std::vector<std::vector<uint8_t>> pixels;
    explicit Files(int count, std::vector<std::pair<int, std::vector<uint8_t>>> raw = {},
                   std::vector<std::pair<int, std::pair<uint32_t, uint32_t>>> sizes = {}) {
        for (int i = 1; i <= count; ++i) {
            uint32_t w = 8, h = 8;
            for (auto& [k, wh] : sizes)
                if (k == i) w = wh.first, h = wh.second;
            pixels.push_back(solid_rgba(w, h, uint32_t(i * 5)));
            write_bytes(path(i), png_of(pixels.back(), w, h));
        }
        for (auto& [i, bytes] : raw) write_bytes(path(i), bytes);
        pack.reset(create(t.path()));
    }
    std::filesystem::path path(int i) const {
        char name[32];
        std::snprintf(name, sizeof name, "%X-0.png", unsigned(i));  // key texts are hexadecimal
        return t / name;
    }
    int request(int i) { return hd_texture_pack_request_decode(pack.get(), uint32_t(i), 0); }
    // Requests, waits for the worker, requests again.
    int ready(int i) {
        int r = request(i);
        if (r != 0) return r;
        hdcrc::wait_decode_idle(*pack.get());
        return request(i);
    }
    size_t items() {
        std::lock_guard<std::mutex> lock(pack->cache.lock);
        return pack->cache.items.size();
    }
    size_t queued() {
        std::lock_guard<std::mutex> lock(pack->cache.lock);
        return pack->cache.queue.size();
    }
};

TEST(CrcDecode, FirstRequestQueuesThenTheImageIsReady) {
    Files f(1);
    EXPECT_EQ(f.pack->cache.worker, nullptr);  // creation starts no thread
    HdTexturePixels px{};
    EXPECT_EQ(hd_texture_pack_acquire_decoded(f.pack.get(), 1, 0, &px), 0);
    EXPECT_EQ(f.request(1), 0);
    EXPECT_NE(f.pack->cache.worker, nullptr);
    hdcrc::wait_decode_idle(*f.pack.get());
    EXPECT_EQ(f.request(1), 1);
    ASSERT_EQ(hd_texture_pack_acquire_decoded(f.pack.get(), 1, 0, &px), 1);
    EXPECT_EQ(px.width, 8);
    EXPECT_EQ(px.height, 8);
    EXPECT_EQ(px.stride, 32);
    EXPECT_EQ(std::vector<uint8_t>(px.pixels, px.pixels + 256), f.pixels[0]);
    hd_texture_pixels_release(&px);
    EXPECT_EQ(px.holder, nullptr);
    EXPECT_EQ(px.pixels, nullptr);
    hd_texture_pixels_release(&px);  // twice is harmless
    hd_texture_pixels_release(nullptr);
}

// The drawn match's single call answers as request then acquisition would:
// it queues a new key, hands out a ready image with both uses stamped, and
// gives nothing for a failed file or a key that is no entry.
TEST(CrcDecode, RequestAcquireIsTheRequestThenTheAcquisition) {
    Files f(2, {{2, {'b', 'a', 'd'}}});
    // Held at each decode, so the acquisition half always finds the key
    // still decoding, however fast the worker is.
    DecodeGate gate(f.pack.get());
    HdTexturePixels px{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(hd_texture_pack_request_acquire(f.pack.get(), 1, 0, &px), 0);
    EXPECT_EQ(f.items(), 1u) << "the key was queued";
    gate.wait_entered(1);
    gate.permit();
    hdcrc::wait_decode_idle(*f.pack.get());
    const uint64_t before = f.pack->cache.use_counter;
    ASSERT_EQ(hd_texture_pack_request_acquire(f.pack.get(), 1, 0, &px), 1);
    EXPECT_EQ(f.pack->cache.use_counter, before + 2);
    EXPECT_EQ(f.pack->cache.items.at(1ull << 32).last_use, before + 2);
    EXPECT_EQ(px.stride, 32);
    EXPECT_EQ(std::vector<uint8_t>(px.pixels, px.pixels + 256), f.pixels[0]);
    HdTexturePixels second{};
    ASSERT_EQ(hd_texture_pack_request_acquire(f.pack.get(), 1, 0, &second), 1);
    EXPECT_NE(second.holder, px.holder) << "each handle holds its own reference";
    hd_texture_pixels_release(&px);
    EXPECT_EQ(second.pixels[0], f.pixels[0][0]);
    hd_texture_pixels_release(&second);

    EXPECT_EQ(hd_texture_pack_request_acquire(f.pack.get(), 2, 0, &px), 0);
    gate.wait_entered(2);
    gate.open();
    hdcrc::wait_decode_idle(*f.pack.get());
    EXPECT_EQ(hd_texture_pack_request_acquire(f.pack.get(), 2, 0, &px), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(hd_texture_pack_request_acquire(f.pack.get(), 9, 0, &px), 0);
    EXPECT_EQ(px.pixels, nullptr);
    EXPECT_EQ(hd_texture_pack_request_acquire(nullptr, 1, 0, &px), -1);
    EXPECT_EQ(hd_texture_pack_request_acquire(f.pack.get(), 1, 0, nullptr), -1);
}

TEST(CrcDecode, UnknownAndAmbiguousKeysAreRefusedWithoutWork) {
    Files f(1);
    write_png(f.t / "00000001-00000000.png");  // a second file for key 1-0
    write_png(f.t / "2-0.png");
    f.pack.reset(create(f.t.path()));
    EXPECT_EQ(f.request(1), -1);
    EXPECT_EQ(f.request(3), -1);
    EXPECT_EQ(hd_texture_pack_request_decode(nullptr, 2, 0), -1);
    EXPECT_EQ(f.items(), 0u);
    EXPECT_EQ(f.pack->cache.worker, nullptr);
    HdTexturePixels px{};
    EXPECT_EQ(hd_texture_pack_acquire_decoded(nullptr, 2, 0, &px), -1);
    EXPECT_EQ(hd_texture_pack_acquire_decoded(f.pack.get(), 2, 0, nullptr), -1);
    EXPECT_EQ(f.ready(2), 1);
}

TEST(CrcDecode, WorkerRunsBelowNormalPriority) {
    Files f(1);
    int worker_nice = 100;
    f.pack->cache.mid_decode = [&](uint64_t) {
        worker_nice = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
    };
    int mine = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
    ASSERT_EQ(f.ready(1), 1);
    EXPECT_EQ(worker_nice, std::min(mine + 5, 19));
}

TEST(CrcDecode, QueueHoldsThirtyTwoKeys) {
    Files f(35);
    DecodeGate gate(f.pack.get());
    ASSERT_EQ(f.request(1), 0);
    gate.wait_entered(1);  // the worker holds key 1 mid-decode; the queue is empty
    for (int i = 2; i <= 33; ++i) EXPECT_EQ(f.request(i), 0);
    EXPECT_EQ(f.queued(), 32u);
    EXPECT_EQ(f.request(34), 0);  // full: not recorded
    EXPECT_EQ(f.items(), 33u);
    gate.permit();  // key 1 finishes, the worker takes key 2 and waits again
    gate.wait_entered(2);
    EXPECT_EQ(f.request(34), 0);
    EXPECT_EQ(f.items(), 34u);
    EXPECT_EQ(f.queued(), 32u);
    gate.open();
    hdcrc::wait_decode_idle(*f.pack.get());
    for (int i = 1; i <= 34; ++i) EXPECT_EQ(f.request(i), 1) << i;
}

TEST(CrcDecode, LookupsAnswerAtOnceWhileTheWorkerIsBusy) {
    Files f(2);
    DecodeGate gate(f.pack.get());
    ASSERT_EQ(f.request(1), 0);
    gate.wait_entered(1);
    // Run from another thread so that a lookup which waited for the decode
    // would miss the deadline instead of hanging the test.
    auto lookups = std::async(std::launch::async, [&] {
        HdTexturePixels px{};
        return std::vector<int>{f.request(1), hd_texture_pack_acquire_decoded(f.pack.get(), 1, 0, &px),
                                f.request(2), hd_texture_pack_acquire_decoded(f.pack.get(), 2, 0, &px)};
    });
    bool answered = lookups.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    gate.open();
    ASSERT_TRUE(answered);
    EXPECT_EQ(lookups.get(), (std::vector<int>{0, 0, 0, 0}));
    hdcrc::wait_decode_idle(*f.pack.get());
    EXPECT_EQ(f.request(1), 1);
    EXPECT_EQ(f.request(2), 1);
}

TEST(CrcDecode, BadFilesFailOnceWithOneLineEach) {
    std::vector<uint8_t> truncated = png_of(solid_rgba(8, 8, 5), 8, 8);
    truncated.resize(60);
    std::vector<uint8_t> webp = hdtex_test::webp_lossless(solid_rgba(4, 4, 1), 4, 4);
    struct Case {
        std::vector<uint8_t> bytes;
        const char* message;
    };
    const Case cases[] = {
        {{}, "texture image is empty"},
        {truncated, "malformed PNG/JPEG texture image payload"},
        {{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, "texture image must be PNG or JPEG"},
        {webp, "texture image must be PNG or JPEG"},
        // Refused from the header alone, before any pixel memory exists.
        {png_header_only(5000, 5000), "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
        {png_header_only(9000, 100), "texture image dimensions exceed 8192 pixels per side"},
        {png_header_only(30000, 30000), "malformed PNG texture image header"},  // stb_image's own refusal
        {png_header_only(8193, 1), "texture image dimensions exceed 8192 pixels per side"},
    };
    for (const Case& c : cases) {
        Files f(0, {{1, c.bytes}});
        ASSERT_TRUE(f.pack.get());
        testing::internal::CaptureStderr();
        EXPECT_EQ(f.ready(1), -1) << c.message;
        EXPECT_EQ(f.request(1), -1);
        HdTexturePixels px{};
        EXPECT_EQ(hd_texture_pack_acquire_decoded(f.pack.get(), 1, 0, &px), -1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "karvo: texture pack: " + f.path(1).string() + ": " + c.message + "\n");
    }
}

TEST(CrcDecode, JpegContentDecodes) {
    Files f(0, {{1, jpeg_of(16, 8)}});
    ASSERT_EQ(f.ready(1), 1);
    HdTexturePixels px{};
    ASSERT_EQ(hd_texture_pack_acquire_decoded(f.pack.get(), 1, 0, &px), 1);
    EXPECT_EQ(px.width, 16);
    EXPECT_EQ(px.height, 8);
    EXPECT_EQ(px.stride, 64);
    hd_texture_pixels_release(&px);
}

TEST(CrcDecode, BudgetEvictsTheLeastRecentlyUsed) {
    // 3000, 2000, 1000 and 2000 bytes against a 6400-byte budget: the
    // 30/20/10 MiB images and 64 MiB budget, scaled down.
    Files f(4, {}, {{1, {25, 30}}, {2, {20, 25}}, {3, {10, 25}}, {4, {20, 25}}});
    hd_texture_pack_set_decode_budget(f.pack.get(), 6400);
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(f.ready(i), 1);
    HdTexturePixels held{};
    ASSERT_EQ(hd_texture_pack_acquire_decoded(f.pack.get(), 1, 0, &held), 1);  // 1 is now the newest
    ASSERT_EQ(f.ready(4), 1);  // 2 is the oldest: dropping it makes room
    EXPECT_EQ(f.request(1), 1);
    EXPECT_EQ(f.request(3), 1);
    {
        std::lock_guard<std::mutex> lock(f.pack->cache.lock);
        EXPECT_EQ(f.pack->cache.items.count(2), 0u);
        EXPECT_EQ(f.pack->cache.bytes_in_use, 6000u);
    }
    // Held pixels outlive their eviction.
    hd_texture_pack_set_decode_budget(f.pack.get(), 0);
    EXPECT_EQ(f.items(), 0u);
    EXPECT_EQ(std::vector<uint8_t>(held.pixels, held.pixels + 3000), f.pixels[0]);
    hd_texture_pixels_release(&held);
    EXPECT_EQ(f.request(2), -1);  // nothing new is accepted with no budget
    EXPECT_EQ(f.items(), 0u);

    // An image larger than the whole budget fails and stays failed.
    hd_texture_pack_set_decode_budget(f.pack.get(), 2999);
    testing::internal::CaptureStderr();
    EXPECT_EQ(f.ready(1), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "karvo: texture pack: " + f.path(1).string() +
                       ": texture image exceeds decoded RGBA budget (maximum 64 MiB)\n");
    hd_texture_pack_set_decode_budget(f.pack.get(), 1 << 20);
    EXPECT_EQ(f.request(1), -1);
    hd_texture_pack_set_decode_budget(nullptr, 0);
}

TEST(CrcDecode, TeardownFinishesTheDecodeInProgressAndDropsTheQueue) {
    Files f(4);
    DecodeGate gate(f.pack.get());
    ASSERT_EQ(f.request(1), 0);
    gate.wait_entered(1);
    for (int i = 2; i <= 4; ++i) ASSERT_EQ(f.request(i), 0);
    HdTexturePack* p = f.pack.p;
    f.pack.p = nullptr;
    std::thread destroyer([p] { hd_texture_pack_destroy(p); });
    {
        // Once stop is set the gate may let the decode finish.
        std::unique_lock<std::mutex> lock(p->cache.lock);
        p->cache.cond.wait(lock, [p] { return p->cache.stop; });
    }
    gate.open();
    destroyer.join();
    EXPECT_EQ(gate.entered(), std::vector<uint64_t>{uint64_t(1) << 32});
}

}  // namespace
