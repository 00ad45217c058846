// Background decoding: one worker thread per pack, started on first need at
// below-normal priority. It writes queued dumps before decoding queued
// replacements, keeps decoded images within a byte budget by evicting the
// least recently used, and keeps failed records so a bad file is not retried.
#include <atomic>
#include <cstdio>
#include <new>

#include "platform/fs.h"
#include "render/hdtex/named_texture_pack_internal.h"
#include "render/hdtex/texture_image.h"

namespace named_layout {
namespace {

// Bounds the entries waiting to be decoded. A request beyond it is answered 0 and leaves no
// record, so the caller has to ask again.
constexpr size_t kQueueLimit = 32;
// Bounds the records in all states, failed ones included, since those hold no pixels and the byte
// budget does not limit them.
constexpr size_t kTableLimit = 512;
// 64 MiB of encoded file, separate from the budget for decoded pixels.
constexpr uint64_t kFileLimit = 0x4000000;

// A handle's reference box. One emptied box is kept for the next handle:
// the session releases each draw's handle before the next draw asks, so
// steady drawing allocates none. Boxes outlive packs, so the spare is
// process-wide and taken with an atomic exchange.
using PixelHolder = std::shared_ptr<const Image>;
std::atomic<PixelHolder*> g_spare_pixel_holder{nullptr};

// Takes the spare box if there is one, else allocates. The acquire pairs with the release in
// free_pixel_holder, so the emptied pointer is seen before the box is reused. Returns null when
// allocation fails.
PixelHolder* new_pixel_holder(const PixelHolder& image) {
    if (PixelHolder* h = g_spare_pixel_holder.exchange(nullptr, std::memory_order_acquire)) {
        *h = image;
        return h;
    }
    return new (std::nothrow) PixelHolder(image);
}

void free_pixel_holder(PixelHolder* h) {
    if (!h) return;
    // Dropped before the box is published, so a spare never keeps an image alive. If the record
    // was already evicted, this may be the last reference and frees the pixels.
    h->reset();
    PixelHolder* none = nullptr;
    // Only one box is kept: when the slot is already filled the exchange fails and this one is
    // deleted.
    if (!g_spare_pixel_holder.compare_exchange_strong(none, h, std::memory_order_release)) delete h;
}

// Frees the spare box at process exit.
struct SparePixelHolderTeardown {
    ~SparePixelHolderTeardown() { delete g_spare_pixel_holder.exchange(nullptr); }
} g_spare_pixel_holder_teardown;

// Evicts the least recently used ready record; false when none is left.
bool evict_lru_ready(Worker& w, bool count) {
    auto best = w.decodes.end();
    for (auto it = w.decodes.begin(); it != w.decodes.end(); ++it)
        if (it->second.state == 2 && (best == w.decodes.end() || it->second.last_use < best->second.last_use))
            best = it;
    if (best == w.decodes.end()) return false;
    // The caller holds worker_mutex. decoded_bytes counts images in the table only, so pixels
    // still held through a handle outlive the eviction and leave the count here.
    w.decoded_bytes -= best->second.image ? best->second.image->rgba.size() : 0;
    if (count) w.evicted_count += 1;
    w.decodes.erase(best);
    return true;
}

struct WorkerArgs {
    NamedTexturePack* pack;
};

// Entered and left with the lock held, but drops it for the file read and decode so that draws can
// keep asking. States run 0 queued, 1 decoding, then 2 ready or 3 failed.
void decode_one(NamedTexturePack& pack, std::unique_lock<std::mutex>& lock, uint64_t entry) {
    Worker& w = pack.worker;
    auto it = w.decodes.find(entry);
    if (it == w.decodes.end()) return;
    it->second.state = 1;
    // Path and budget are copied while locked, because the record and the budget may not be read
    // once the lock is dropped.
    std::string path = it->second.path;
    uint64_t budget = w.decode_budget;
    w.decoding = true;
    lock.unlock();

    std::shared_ptr<Image> image;
    std::string message;
    try {
        std::vector<uint8_t> bytes;
        std::string read_error;
        std::error_code ec;
        uintmax_t size = std::filesystem::file_size(std::filesystem::path(path), ec);
        if (ec) {
            message = "cannot read the file";
        } else if (size == 0 || size > kFileLimit) {
            message = size == 0 ? "texture image is empty" : "texture image exceeds 64 MiB encoded limit";
        } else if (!platform::read_file_limited(std::filesystem::path(path), kFileLimit, bytes,
                                                &read_error)) {
            // The size is tested again after the read, as the file can change between the two
            // steps.
            message = "cannot read the file (" + read_error + ")";
        } else if (bytes.empty() || bytes.size() > kFileLimit) {
            message = bytes.empty() ? "texture image is empty" : "texture image exceeds 64 MiB encoded limit";
        } else {
            DecodedTextureImage decoded;
            if (texture_image_decode(bytes.data(), bytes.size(), size_t(budget), decoded, message)) {
                image = std::make_shared<Image>();
                image->width = uint32_t(decoded.width);
                image->height = uint32_t(decoded.height);
                image->rgba = std::move(decoded.pixels);
            }
        }
    } catch (const std::bad_alloc&) {
        image.reset();
        message = "texture image allocation failed";
    }
    if (!image) {
        // The draw keeps the game's texture; say why, once per file.
        bool first;
        {
            std::lock_guard<std::mutex> g(w.worker_mutex);
            // insert reports true only for a path not yet in the set, so a file decoded again
            // after its failed record was dropped stays quiet. The print itself happens outside
            // the lock.
            first = pack.reported_files.insert(path).second;
        }
        if (first) std::fprintf(stderr, "karvo: texture pack: %s: %s\n", path.c_str(), message.c_str());
    }

    lock.lock();
    w.decoding = false;
    // Other threads can change the table while the lock is dropped, so the record is looked up
    // afresh.
    it = w.decodes.find(entry);
    if (it == w.decodes.end()) return;
    if (!image) {
        it->second.state = 3;
        return;
    }
    uint64_t n = image->rgba.size();
    // Uses the current budget, which may have shrunk during the decode. With a 64 MiB budget, 60
    // MiB held and an 8 MiB image, ready records go until at most 56 MiB remain.
    while (w.decode_budget < w.decoded_bytes + n) {
        // The record being decoded is not ready, so it is never the victim.
        if (!evict_lru_ready(w, true)) break;
    }
    it = w.decodes.find(entry);
    if (it == w.decodes.end()) return;
    // Nothing ready is left to evict and the image still does not fit, so the entry is marked
    // failed.
    if (w.decode_budget < w.decoded_bytes + n) {
        it->second.state = 3;
        return;
    }
    w.decoded_bytes += n;
    it->second.image = std::move(image);
    w.decoded_count += 1;
    it->second.state = 2;
    w.use_clock += 1;
    it->second.last_use = w.use_clock;
}

// Runs one job per pass and checks the state again under the lock each time. A stop request still
// lets queued dumps be written, while queued decodes are abandoned.
void worker_main(void* param) {
    NamedTexturePack& pack = *static_cast<NamedTexturePack*>(param);
    Worker& w = pack.worker;
    std::unique_lock<std::mutex> lock(w.worker_mutex);
    bool hook_ran = false;
    for (;;) {
        if (w.stop && w.dumps.empty()) break;
        // The hook runs unlocked, once before each job. hook_ran lets the next pass go on to the
        // job instead of calling it again.
        if (!hook_ran && w.before_job && (!w.dumps.empty() || (!w.stop && !w.decode_queue.empty()))) {
            auto hook = w.before_job;
            lock.unlock();
            hook();
            lock.lock();
            hook_ran = true;
            continue;  // re-check: stop may have arrived meanwhile
        }
        hook_ran = false;
        if (!w.dumps.empty()) {
            Dump job = std::move(w.dumps.front());
            w.dumps.pop_front();
            w.writing = true;
            lock.unlock();
            w.worker_cv.notify_all();
            write_dump(w, std::move(job));
            lock.lock();
            continue;
        }
        if (!w.stop && !w.decode_queue.empty()) {
            uint64_t entry = w.decode_queue.front();
            w.decode_queue.pop_front();
            decode_one(pack, lock, entry);
            lock.unlock();
            w.worker_cv.notify_all();
            lock.lock();
            continue;
        }
        // No predicate is needed, since a spurious wake only repeats the checks above. The lock is
        // held from those checks into the wait, so work queued under the mutex cannot slip by
        // unnoticed.
        w.worker_cv.wait(lock);
    }
    w.decode_queue.clear();
    lock.unlock();
    w.worker_cv.notify_all();
}

}  // namespace

// Needs worker_mutex held and does nothing once a thread exists. The new thread blocks on that
// mutex until the caller lets go. Throws if the thread cannot start.
void start_worker_locked(NamedTexturePack& pack) {
    if (pack.worker.thread) return;
    std::string err;
    pack.worker.thread = platform::thread_start("karvo-hdtex", platform::ThreadPriority::BelowNormal,
                                                &worker_main, &pack, &err);
    if (!pack.worker.thread) throw std::runtime_error("cannot start the texture pack worker: " + err);
}

void wait_worker_idle(NamedTexturePack& pack) {
    Worker& w = pack.worker;
    std::unique_lock<std::mutex> lock(w.worker_mutex);
    w.worker_cv.wait(lock, [&] {
        // Empty queues are not enough: a job leaves its queue before it runs, so the writing and
        // decoding flags cover that gap. Without a thread there is nothing to wait for.
        return !w.thread || (w.dumps.empty() && !w.writing && w.decode_queue.empty() && !w.decoding);
    });
}

}  // namespace named_layout

using namespace named_layout;

// Returns 1 when pixels are ready, 0 when they are pending or there is no room yet, and -1 when
// none will be supplied. Entries count from 1, so entry 1 is entries[0] and 0 is invalid.
int32_t named_texture_pack_request_decode(NamedTexturePack* pack, uint64_t entry) {
    if (!pack || entry == 0 || entry > pack->entries.size()) return -1;
    if (pack->entries[entry - 1].duplicate_seen) return -1;
    try {
        Worker& w = pack->worker;
        std::unique_lock<std::mutex> lock(w.worker_mutex);
        auto it = w.decodes.find(entry);
        if (it != w.decodes.end()) {
            // Asking counts as use, which keeps textures that are still being drawn away from
            // eviction.
            w.use_clock += 1;
            it->second.last_use = w.use_clock;
            return it->second.state == 2 ? 1 : it->second.state == 3 ? -1 : 0;
        }
        if (w.decode_budget == 0) return -1;
        if (w.decode_queue.size() >= kQueueLimit) return 0;
        if (w.decodes.size() >= kTableLimit) {
            // A full table gives up its least recently used finished record, ready or failed.
            // Queued and decoding records are kept because the worker still needs them. Dropping a
            // failed record means its file can be tried again.
            auto best = w.decodes.end();
            for (auto i = w.decodes.begin(); i != w.decodes.end(); ++i)
                if ((i->second.state == 2 || i->second.state == 3) &&
                    (best == w.decodes.end() || i->second.last_use < best->second.last_use))
                    best = i;
            if (best == w.decodes.end()) return 0;
            w.decoded_bytes -= best->second.image ? best->second.image->rgba.size() : 0;
            w.decodes.erase(best);
        }
        // Started before the record is added, so a failed start, caught below as -1, leaves no
        // entry waiting for a worker that does not exist.
        start_worker_locked(*pack);
        w.decodes.emplace(entry, Decode{0, pack->entries[entry - 1].path, nullptr, 0});
        w.decode_queue.push_back(entry);
        lock.unlock();
        w.worker_cv.notify_all();
        return 0;
    } catch (...) {
        return -1;
    }
}

// Returns 1 with a handle, 0 while there is no finished record, and -1 on failure. It does not
// queue anything: named_texture_pack_request_decode has to come first.
int32_t named_texture_pack_acquire_decoded(NamedTexturePack* pack, uint64_t entry, NamedTexturePixels* out) {
    if (!out) return -1;
    *out = NamedTexturePixels{};
    if (!pack) return -1;
    try {
        Worker& w = pack->worker;
        std::lock_guard<std::mutex> lock(w.worker_mutex);
        auto it = w.decodes.find(entry);
        if (it == w.decodes.end() || it->second.state < 2) return 0;
        if (it->second.state == 3) return -1;
        // The box holds its own reference to the image, so out->pixels stays valid after an
        // eviction, until named_texture_pixels_release is called.
        auto* holder = new_pixel_holder(it->second.image);
        if (!holder) return -1;
        w.use_clock += 1;
        it->second.last_use = w.use_clock;
        const Image& img = **holder;
        out->pixels = img.rgba.data();
        out->width = int32_t(img.width);
        out->height = int32_t(img.height);
        out->stride = int32_t(img.width * 4);
        out->holder = holder;
        return 1;
    } catch (...) {
        *out = NamedTexturePixels{};
        return -1;
    }
}

// Takes no pack and no lock, so a handle can be released after its pack is gone. Clearing the
// handle makes a second release of it harmless.
void named_texture_pixels_release(NamedTexturePixels* handle) {
    if (!handle) return;
    free_pixel_holder(static_cast<PixelHolder*>(handle->holder));
    *handle = NamedTexturePixels{};
}

// Applies at once by evicting ready records until the total fits. With 0 every ready record goes,
// and later requests for new entries return -1.
void named_texture_pack_set_decode_budget(NamedTexturePack* pack, uint64_t bytes) {
    if (!pack) return;
    std::lock_guard<std::mutex> lock(pack->worker.worker_mutex);
    pack->worker.decode_budget = bytes;
    while (bytes < pack->worker.decoded_bytes)
        if (!evict_lru_ready(pack->worker, true)) break;
}
