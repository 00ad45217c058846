// The CRC-keyed pack record and what its files share: the entry table, the
// upload tracking with its spatial index, and the decode cache. Only the
// pack's own files, its tests and its benchmarks include this.
//
// Design notes:
// - The entry table, the texture CRC set and the identity never change after
//   creation; any thread may read them.
// - Tracking has no lock: one thread at a time (the session's discipline).
//   Every upload in `uploads` has at least one fragment; its fragments are
//   pairwise disjoint and its bounds are their union. `index_ids` maps an id
//   to its position in `uploads`, and each cell lists the ids whose bounds
//   touch it.
// - Matching keeps memos under the same rule: answers stamped with the
//   tracking revision, which every index change advances, and the last
//   palette's words with their CRC.
// - Everything in DecodeCache is guarded by its mutex; file reading and
//   decoding run with the mutex released.
#pragma once
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/thread.h"
#include "render/hdtex/hd_texture_pack.h"

namespace hdcrc {

constexpr uint32_t kVramWidth = 1024;
constexpr uint32_t kVramHeight = 512;
constexpr uint32_t kCellSize = 32;
constexpr uint32_t kCellColumns = 32;
constexpr uint32_t kCellRows = 16;
constexpr size_t kCellCount = kCellColumns * kCellRows;
constexpr size_t kQueueLimit = 32;
constexpr uint64_t kDefaultBudget = 64ull << 20;
constexpr uint64_t kFileLimit = 64ull << 20;

struct Rect {
    uint32_t x, y, w, h;
};

struct Fragment {
    uint32_t x, y, w, h;  // inside VRAM
    uint32_t sx, sy;      // where it starts inside the upload
};

struct Upload {
    uint64_t id = 0;
    uint32_t crc = 0;
    uint16_t width = 0, height = 0;       // as uploaded
    uint32_t x = 0, y = 0, w = 0, h = 0;  // bounds of the remaining fragments
    std::vector<Fragment> fragments;
    std::vector<uint16_t> cells;
};

struct EntryRecord {
    uint32_t texture_crc = 0;
    uint32_t clut_crc = 0;
    std::string path;
    std::string name;
    bool ambiguous = false;
};

struct DecodedImage {
    std::vector<uint8_t> rgba;
    int32_t width = 0, height = 0;
};

struct DecodeItem {
    uint32_t state = 0;  // 0 queued, 1 decoding, 2 ready, 3 failed
    std::string path;
    std::shared_ptr<const DecodedImage> image;
    uint64_t bytes = 0;
    uint64_t last_use = 0;
};

struct DecodeCache {
    std::mutex lock;
    std::condition_variable cond;  // the worker's wake-up, and idle waits
    std::unordered_map<uint64_t, DecodeItem> items;
    std::deque<uint64_t> queue;
    platform::Thread* worker = nullptr;
    uint64_t budget = kDefaultBudget;
    uint64_t bytes_in_use = 0;
    uint64_t use_counter = 0;
    bool worker_started = false;
    bool stop = false;
    // Not part of the cache's meaning: a decode is in progress (idle waits),
    // the files whose failure was already printed, and a hook the worker runs
    // after it marked an item decoding and let go of the lock (tests hold the
    // worker mid-decode with it).
    bool decoding = false;
    bool start_failure_reported = false;
    std::unordered_set<std::string> reported;
    std::function<void(uint64_t key)> mid_decode;
};

// A remembered answer of hd_texture_pack_match: the box and CLUT CRC packed
// into two words, valid while the pack's tracking revision is unchanged.
struct MatchMemo {
    uint64_t revision = 0;  // 0: empty
    uint64_t k0 = 0, k1 = 0;
    int result = 0;
    HdTextureMatch match{};
};
constexpr size_t kMatchMemoSlots = 256;

// The palette words of the last CLUT matched against, with their CRC.
struct ClutMemo {
    size_t count = 0;  // 0: none yet, else 16 or 256
    uint16_t words[256] = {};
    uint32_t crc = 0;
};

inline bool overlaps(const Rect& a, const Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}
inline Rect rect_of(const Fragment& f) {
    return Rect{f.x, f.y, f.w, f.h};
}

// The wrap-around split of a rectangle given in any VRAM coordinates: up to
// four pieces inside VRAM, in the order main, right wrap, bottom wrap,
// corner. No piece for w outside 1..1024 or h outside 1..512.
size_t physical_fragments(uint32_t x, uint32_t y, uint32_t w, uint32_t h, Fragment out[4]);
size_t physical_rects(uint32_t x, uint32_t y, uint32_t w, uint32_t h, Rect out[4]);
// f minus r: f itself when they do not overlap, else the non-empty pieces
// above, below, left and right of the overlap, with their sources.
size_t subtract_fragment(const Fragment& f, const Rect& r, Fragment out[4]);
Rect bounds_of(const std::vector<Fragment>& fragments);

uint16_t upload_index_cell(uint32_t column, uint32_t row);

}  // namespace hdcrc

struct HdTexturePack {
    std::string root;
    std::string replacement_dir;
    std::unordered_map<uint64_t, hdcrc::EntryRecord> entries;
    std::unordered_set<uint32_t> texture_crcs;
    uint32_t identity = 0;
    uint64_t png_files = 0;
    uint64_t ambiguous_keys = 0;
    uint64_t hashes_ini_entries = 0;
    uint64_t next_upload_id = 1;
    std::vector<hdcrc::Upload> uploads;
    std::array<std::vector<uint64_t>, hdcrc::kCellCount> cells;
    std::unordered_map<uint64_t, size_t> index_ids;  // id -> position in uploads
    hdcrc::Rect tracked{0, 0, 0, 0};
    // Not part of the pack's meaning: advanced by every change to the index
    // (and so to any upload's fragments), and the match answers given under
    // a revision, direct-mapped by their key.
    uint64_t tracking_revision = 1;
    mutable std::vector<hdcrc::MatchMemo> match_memo;
    mutable hdcrc::ClutMemo clut_memo;
    hdcrc::DecodeCache cache;

    HdTexturePack() = default;
    HdTexturePack(const HdTexturePack&) = delete;
    HdTexturePack& operator=(const HdTexturePack&) = delete;
    ~HdTexturePack();
};

namespace hdcrc {

// Index maintenance over the pack's upload list.
void upload_index_add(HdTexturePack& pack, size_t position);
void upload_index_remove(HdTexturePack& pack, Upload& upload);
void upload_index_clear(HdTexturePack& pack);
void upload_index_rebuild(HdTexturePack& pack);
// Candidate ids under the rectangles, ascending and unique.
void upload_index_collect(const HdTexturePack& pack, const Rect* rects, size_t count,
                          std::vector<uint64_t>& out);

// Stops the worker and waits for a decode in progress; idempotent.
void stop_decode_worker(HdTexturePack& pack);
// Waits until nothing is queued and nothing is being decoded.
void wait_decode_idle(HdTexturePack& pack);

}  // namespace hdcrc
