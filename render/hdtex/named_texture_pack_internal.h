// The named-layout pack record and what its modules share: tracking
// sources, usage records, the embedded decode and dump worker. Only the
// pack's own files and its tests include this.
#pragma once
#include <array>
#include <atomic>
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
#include "render/hdtex/named_texture_pack.h"

namespace named_layout {

struct Rect {
    uint32_t x, y, w, h;
};

inline bool overlaps(const Rect& a, const Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}
inline bool contains(const Rect& outer, const Rect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}

struct Image {
    std::vector<uint8_t> rgba;
    uint32_t width = 0, height = 0;
};

struct SourceUsage {
    Rect rect{};
    uint16_t palette[256]{};
    uint64_t palette_hash = 0;
    uint16_t palette_count = 0;
    uint16_t clut_x = 0, clut_y = 0;
    uint16_t page_x = 0, page_y = 0;
    uint8_t depth = 0;
    uint8_t st = 0;
};

struct Source {
    Rect rect{};
    uint64_t hash = 0;
    std::vector<uint16_t> pixels;
    std::vector<SourceUsage> usages;
    NamedTexturePack* owner = nullptr;
    uint8_t kind = 0;  // 0 transfer snapshot, 1 texture page
    uint8_t sampled = 0;
    uint8_t pending = 0;
};
using SourceRef = std::shared_ptr<Source>;

struct Upload {
    SourceRef source;
    Rect rect{};
    uint32_t splits = 0;
};

struct PageSource {
    SourceRef source;
    uint8_t depth = 0;
    uint16_t clut_x = 0, clut_y = 0;
};

struct CopyRecord {
    Rect source_rect{};
    Rect upload_rect{};
    uint32_t splits = 0;
};

struct Replacement {
    NamedTextureKey key{};
    std::string path;
    bool duplicate_seen = false;
};

struct PageRect {
    int32_t x = 0, y = 0, w = 0, h = 0;
    std::unordered_map<uint64_t, std::vector<uint64_t>> by_hash;
};

struct HashCacheEntry {
    uint32_t x, y, w, h;
    uint64_t hash;
    const uint16_t* vram;
};

struct MatchCache {
    HdTextureDrawQuery query{};
    uint32_t semi = 0;
    int32_t result = 0;
    std::vector<NamedTextureMatch> results;
};

// Open-addressing index over the memo's compared query fields, so a hit
// does not scan the memo. Matching keeps it in step with its insertions and
// front evictions; any other change to the memo (filtering, clearing)
// leaves a different size behind and matching rebuilds the index.
struct MatchIndex {
    static constexpr size_t kSlots = 512;  // power of two, twice the memo
    struct Slot {
        uint64_t hash = 0;    // of the query fields and semi
        uint64_t number = 0;  // memo insertion number + 1; 0 = empty
    };
    std::array<Slot, kSlots> slots{};
    uint64_t first = 0;  // insertion number of match_caches[0]
    size_t size = 0;     // memo entries the index describes
};

struct DumpHistory {
    std::unordered_set<std::string> names;
    std::deque<std::string> order;
};

struct Dump {
    std::string path;
    std::shared_ptr<const Image> image;
};

struct Decode {
    uint32_t state = 0;  // 0 queued, 1 decoding, 2 ready, 3 failed
    std::string path;
    std::shared_ptr<const Image> image;
    uint64_t last_use = 0;
};

struct Worker {
    std::mutex worker_mutex;
    std::condition_variable worker_cv;
    std::unordered_map<uint64_t, Decode> decodes;
    std::deque<uint64_t> decode_queue;
    std::deque<Dump> dumps;
    platform::Thread* thread = nullptr;
    uint64_t decode_budget = 64ull << 20;
    uint64_t decoded_bytes = 0;
    uint64_t queued_dump_bytes = 0;
    uint64_t use_clock = 0;
    uint64_t decoded_count = 0;
    uint64_t evicted_count = 0;
    bool stop = false;
    bool writing = false;
    std::string worker_error;
    // Not part of the record's meaning: a decode is in progress (lets tests
    // wait for an idle worker), and a hook run before each job (tests hold
    // the worker with it).
    bool decoding = false;
    std::function<void()> before_job;
};

}  // namespace named_layout

struct NamedTexturePack {
    std::string root;
    std::string notes;
    std::string info_text;
    std::filesystem::path replacements_dir;
    std::filesystem::path dumps_dir;
    std::vector<named_layout::Replacement> entries;
    std::unordered_map<uint64_t, std::vector<uint64_t>> upload_index[3];
    std::unordered_map<uint64_t, named_layout::PageRect> page_index[3];
    std::unordered_map<std::string, uint64_t> stems;
    std::vector<named_layout::Upload> uploads;
    std::vector<named_layout::PageSource> page_sources;
    std::deque<named_layout::SourceRef> sources;
    std::vector<named_layout::CopyRecord> copy_records;
    bool copy_pending = false;
    std::vector<named_layout::HashCacheEntry> hash_cache;
    std::vector<named_layout::MatchCache> match_caches;
    named_layout::MatchIndex match_index;
    std::shared_ptr<named_layout::DumpHistory> dump_history = std::make_shared<named_layout::DumpHistory>();
    uint16_t MaxVRAMWriteSplits = 0;
    uint16_t MaxVRAMWriteCoalesceWidth = 0;
    uint16_t MaxVRAMWriteCoalesceHeight = 0;
    uint16_t DumpTextureWidthThreshold = 16;
    uint16_t DumpTextureHeightThreshold = 16;
    uint16_t DumpVRAMWriteWidthThreshold = 128;
    uint16_t DumpVRAMWriteHeightThreshold = 128;
    bool DumpTexturePages = false;
    bool DumpFullTexturePages = false;
    bool DumpTextureForceAlphaChannel = false;
    bool DumpVRAMWriteForceAlphaChannel = true;
    bool DumpC16Textures = false;
    bool ReducePaletteRange = true;
    bool ConvertCopiesToWrites = false;
    bool ReplacementScaleLinearFilter = false;
    uint64_t snapshot_bytes = 0;
    uint64_t usage_record_count = 0;
    uint64_t dumps_queued = 0;
    uint64_t hash_cache_budget = 64ull << 20;
    uint64_t hash_cache_entries = 256;
    uint64_t revision = 1;
    std::string last_error;
    uint64_t notes_count = 0;
    uint64_t duplicate_count = 0;
    bool budget_noted = false;
    uint32_t dump_calls = 0;
    int64_t next_checkpoint = 0;
    named_layout::Worker worker;
    // Decoder failures already printed, one line per file per pack.
    std::unordered_set<std::string> reported_files;

    NamedTexturePack();
    ~NamedTexturePack();
};

namespace named_layout {

constexpr size_t kMaxEntries = 262144;
constexpr size_t kMaxUploads = 8192;
constexpr size_t kMaxSources = 8192;
constexpr uint64_t kUsageRecordLimit = 8192;
constexpr size_t kMatchCacheSize = 256;
constexpr size_t kDumpHistorySize = 8192;
constexpr size_t kDumpQueueJobs = 8;
constexpr uint64_t kDumpQueueBytes = 32ull << 20;

void note(NamedTexturePack& pack, const std::string& message);
void add_entry(NamedTexturePack& pack, const NamedTextureKey& key, const std::filesystem::path& path);
void read_config(NamedTexturePack& pack, const std::filesystem::path& root);

bool query_rect(const HdTextureDrawQuery* query, Rect& out);
uint64_t snapshot_hash(const Source& source, Rect r);

SourceRef capture_source(NamedTexturePack& pack, Rect rect, const uint16_t* vram, uint8_t kind);
void retire_unused(NamedTexturePack& pack);
bool finalize_source(NamedTexturePack& pack, Source& source, bool keep_usages);
bool record_usage(NamedTexturePack& pack, Source& source, Rect used, const HdTextureDrawQuery& query,
                  bool semi);

// Starts the worker when it is not running; worker_mutex held.
void start_worker_locked(NamedTexturePack& pack);
// Writes one dump job: the worker's half of dumping.
void write_dump(Worker& worker, Dump job);
// The stored-deflate RGBA PNG writer; false on a stream error.
bool png_write_channels(FILE* f, const uint8_t* rgba, uint32_t width, uint32_t height);
// The same file as bytes (tests and benchmarks).
std::vector<uint8_t> png_encode(const uint8_t* rgba, uint32_t width, uint32_t height);

// Process-wide: never destroyed, so a pack torn down during exit cannot
// lock a dead mutex.
std::mutex& png_writer_mutex();
std::atomic<uint64_t>& dump_sequence();

// Steady clock in nanoseconds; tests replace it.
using ClockFn = int64_t (*)();
void set_clock(ClockFn fn);
int64_t now_ns();

// Waits until the worker has nothing queued and nothing in progress.
void wait_worker_idle(NamedTexturePack& pack);

}  // namespace named_layout
