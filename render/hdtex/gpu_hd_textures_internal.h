// The session record and the module state shared by the session, lookup,
// VRAM and residency files of the HD texture front.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "render/hdtex/named_texture_pack.h"
#include "render/hdtex/gpu_hd_textures.h"
#include "render/hdtex/hd_texture_pack.h"

namespace hd_session {

constexpr size_t kMaxCompositions = 256;
constexpr uint64_t kCompositionBudget = 64ull << 20;  // bytes
constexpr int32_t kMaxCompositionSide = 8192;
constexpr size_t kMaxRestageRects = 256;
constexpr uint64_t kMaxRestageWords = 0x80000;

struct Composition {
    std::vector<uint64_t> key;
    std::vector<uint8_t> pixels;  // RGBA8
    int32_t width = 0, height = 0;
    uint64_t serial = 0;  // bit 63 set
    uint64_t last_use = 0;
    uint64_t ready_mask = 0;  // bit i: part i contributed
};

struct ImageHolder {
    HdTexturePixels crc_pixels{};
    NamedTexturePixels named_pixels{};
    std::shared_ptr<const Composition> composition;
};

struct Session {
    std::string pack_dir;
    HdTexturePack* crc_pack = nullptr;
    NamedTexturePack* named_pack = nullptr;
    bool replacements = false;
    bool dump = false;
    bool dump_failed = false;
    bool copy_pending = false;
    std::vector<std::shared_ptr<Composition>> compositions;
    uint64_t composition_bytes = 0;
    uint64_t use_clock = 0;
    std::string last_error;
    std::deque<std::string> diagnostic_texts;
    std::vector<uint64_t> restage_rects;  // x | y << 16 | w << 32 | h << 48, oldest first
    // The named-layout pack's recent transfers, packed and bounded the same way.
    std::vector<uint64_t> named_restage_rects;
    uint64_t draw_queries = 0, matched_draws = 0, ready_draws = 0, applied_draws = 0;
    uint64_t composition_hits = 0, composition_builds = 0, composition_pixels = 0;
    uint64_t gl_uploads = 0, gl_evictions = 0;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();  // destroys the CRC-keyed pack, then the named-layout one
};

// Module state. The session has no lock: the renderer's render-thread
// hand-off keeps its callers apart.
extern std::unique_ptr<Session> g_session;
extern uint64_t g_generation;  // starts at 1
extern uint64_t g_composition_serial;
extern std::atomic<const uint16_t*> g_native_vram;
extern std::atomic<bool> g_dumps_suppressed;

inline const uint16_t* native_vram() {
    return g_native_vram.load(std::memory_order_acquire);
}

// Renderer services, with the built-in ones where none were given.
void set_hd_texture_mode(int on);
void clear_hd_texture_cache();
int hd_texture_cached(uint64_t key, uint64_t generation, int32_t* width, int32_t* height);
void render_thread_sync(const char* reason);

// Drops every tracked upload of both packs and the composition cache.
void reset_tracking(Session& s);
// Offers a draw to the dumper unless dumping is off, failed or suppressed.
void offer_dump(Session& s, const HdTextureDrawQuery& q, int32_t semi);

inline uint64_t pack_rect(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    return uint64_t(x) | uint64_t(y) << 16 | uint64_t(w) << 32 | uint64_t(h) << 48;
}

}  // namespace hd_session
