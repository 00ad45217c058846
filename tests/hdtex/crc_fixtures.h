// Helpers of the CRC-keyed pack tests: packs made of real files in a
// scratch folder, owning pointers, and a gate that holds the decode worker
// in the middle of a decode.
#pragma once
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "hdtex_fixtures.h"
#include "render/hdtex/hd_texture_pack.h"
#include "render/hdtex/hd_texture_pack_internal.h"

namespace crc_test {

struct Pack {
    HdTexturePack* p = nullptr;
    Pack() = default;
    explicit Pack(HdTexturePack* q) : p(q) {}
    ~Pack() { hd_texture_pack_destroy(p); }
    Pack(const Pack&) = delete;
    Pack& operator=(const Pack&) = delete;
    HdTexturePack* operator->() const { return p; }
    HdTexturePack* get() const { return p; }
    void reset(HdTexturePack* q = nullptr) {
        hd_texture_pack_destroy(p);
        p = q;
    }
};

inline std::string key_name(uint32_t texture_crc, uint32_t clut_crc) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08X-%08X", texture_crc, clut_crc);
    return buf;
}

// A PNG whose content names its key, so a wrong file shows.
inline void write_png(const std::filesystem::path& path, uint32_t w = 4, uint32_t h = 4, uint32_t seed = 1) {
    hdtex_test::write_bytes(path, hdtex_test::png_of(hdtex_test::solid_rgba(w, h, seed), w, h));
}

inline HdTexturePack* create(const std::filesystem::path& root, std::string* error = nullptr) {
    HdTexturePack* p = nullptr;
    char buf[256] = "untouched";
    hd_texture_pack_create(root.string().c_str(), &p, buf, sizeof buf);
    if (error) *error = buf;  // emptied on success
    return p;
}

// Holds the worker inside a decode (after the item became "decoding" and
// the lock was let go) until a permit is granted; counts the decodes that
// reached that point.
class DecodeGate {
public:
    explicit DecodeGate(HdTexturePack* p) {
        p->cache.mid_decode = [this](uint64_t key) {
            std::unique_lock<std::mutex> lock(m_);
            entered_.push_back(key);
            cv_.notify_all();
            cv_.wait(lock, [this] { return open_ || permits_ > 0; });
            if (!open_) --permits_;
        };
    }
    DecodeGate(const DecodeGate&) = delete;
    DecodeGate& operator=(const DecodeGate&) = delete;
    // Waits until `n` decodes have reached the gate.
    void wait_entered(size_t n) {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return entered_.size() >= n; });
    }
    void permit(int n = 1) {
        std::lock_guard<std::mutex> lock(m_);
        permits_ += n;
        cv_.notify_all();
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    std::vector<uint64_t> entered() {
        std::lock_guard<std::mutex> lock(m_);
        return entered_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<uint64_t> entered_;
    int permits_ = 0;
    bool open_ = false;
};

}  // namespace crc_test
