// Helpers of the HD texture session tests: a recording stand-in for the
// renderer services, VRAM bound to the session, pack folders in a scratch
// directory, and polling for replacements that decode in the background.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crc_fixtures.h"
#include "hdtex_fixtures.h"
#include "render/hdtex/gpu_hd_textures.h"
#include "render/hdtex/gpu_hd_textures_internal.h"
#include "support/test_paths.h"

namespace session_test {

namespace fs = std::filesystem;

// What the session asked of the renderer, in order, each call with the
// folder of the session installed at that moment and whether a watched
// composition was still alive.
struct Services {
    static inline std::vector<std::string> calls;
    static inline std::weak_ptr<hd_session::Composition> watched;
    static inline int cached_answer = 0;  // the cache probe's reply
    static inline int32_t cached_width = 0, cached_height = 0;

    static std::string where() {
        std::string s = hd_session::g_session ? hd_session::g_session->pack_dir : "-";
        return s + (watched.expired() ? "" : " alive");
    }
    static void mode(int on) { calls.push_back("mode " + std::to_string(on) + " " + where()); }
    static void clear() { calls.push_back("clear " + where()); }
    static int cached(uint64_t, uint64_t, int32_t* w, int32_t* h) {
        if (!cached_answer) return 0;
        *w = cached_width;
        *h = cached_height;
        return 1;
    }
    static void sync(const char* reason) { calls.push_back(std::string("sync ") + reason); }
    static void install() {
        calls.clear();
        watched.reset();
        cached_answer = 0;
        static const GpuHdTextureServices table = {mode, clear, cached, sync};
        gpu_hd_textures_set_services(&table);
    }
};

// Every test starts without a session, with the recording services and a
// zeroed VRAM bound, and leaves the process-wide state as it found it.
class SessionTest : public ::testing::Test {
protected:
    karvo_test::TempDir t;
    hdtex_test::Vram v;

    void SetUp() override {
        gpu_hd_textures_shutdown();
        Services::install();
        gpu_hd_textures_bind_vram(v.data());
        gpu_hd_textures_suppress_dumps(0);
    }
    void TearDown() override {
        gpu_hd_textures_shutdown();
        gpu_hd_textures_set_services(nullptr);
        gpu_hd_textures_bind_vram(nullptr);
        gpu_hd_textures_suppress_dumps(0);
    }

    static hd_session::Session& session() { return *hd_session::g_session; }

    // configure, with the report line taken off stdout; returns the message.
    std::string open(const fs::path& dir, int replacements, int dump, int* result = nullptr,
                     std::string* out = nullptr) {
        char err[256] = "untouched";
        testing::internal::CaptureStdout();
        int r = gpu_hd_textures_configure(dir.string().c_str(), replacements, dump, err, sizeof err);
        std::string printed = testing::internal::GetCapturedStdout();
        if (out) *out = printed;
        if (result) *result = r;
        return err;
    }
    void open_ok(const fs::path& dir, int replacements = 1, int dump = 0) {
        int r = 0;
        std::string msg = open(dir, replacements, dump, &r);
        ASSERT_EQ(r, 1) << msg;
    }

    GpuHdTextureDiag diag() {
        GpuHdTextureDiag d;
        gpu_hd_textures_get_diag(&d);
        return d;
    }

    // CRC-keyed key of the 15-bit words of a VRAM rectangle (no wrap).
    uint32_t crc_of(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        std::vector<uint16_t> words;
        for (uint32_t j = 0; j < h; ++j)
            for (uint32_t i = 0; i < w; ++i) words.push_back(v.at((x + i) & 1023, (y + j) & 511));
        return hd_texture_crc32_words_le(words.data(), words.size());
    }
    // A flat CRC-keyed pack holding one replacement per key.
    fs::path crc_pack(const std::vector<uint32_t>& texture_crcs, const std::string& name = "crc",
                      uint32_t side = 8) {
        fs::path dir = t / name;
        for (uint32_t c : texture_crcs)
            crc_test::write_png(dir / (crc_test::key_name(c, 0) + ".png"), side, side, c & 0xFF);
        return dir;
    }

    // Polls a lookup until it answers 1 (decodes run on the pack's worker).
    static bool acquire_until_ready(int texpage, const std::vector<int32_t>& box, GpuHdTextureImage& img,
                                    bool probe = false) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            int r = probe ? gpu_hd_textures_acquire_gl_draw(uint16_t(texpage), 0, 0, box.data(), 0, 0, &img)
                          : gpu_hd_textures_acquire_draw(uint16_t(texpage), 0, 0, box.data(), 0, 0, &img);
            if (r == 1) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

// texpage word of a 15-bit page at VRAM x = 64 * page_x, y = 0
constexpr int kC16Page1 = 1 | (2 << 7);

}  // namespace session_test
