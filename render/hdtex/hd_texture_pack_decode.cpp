// The CRC-keyed pack's decode worker and cache: one below-normal thread per
// pack, started by the first accepted request, decodes queued PNGs (at most
// 32 waiting) into shared RGBA images kept within a byte budget by evicting
// the least recently used. Failed keys stay failed for the life of the pack.
// The drawing thread never waits on a decode: it only takes the lock to look
// up, queue or publish.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/fs.h"
#include "render/hdtex/hd_texture_pack_internal.h"
#include "render/hdtex/texture_image.h"

namespace hdcrc {
namespace {

uint64_t key_of(uint32_t texture_crc, uint32_t clut_crc) {
    return uint64_t(texture_crc) << 32 | clut_crc;
}

// Under the lock: drops ready images, oldest use first, until `incoming`
// more bytes fit. Queued, decoding and failed items are never dropped.
void evict_decode_cache(DecodeCache& c, uint64_t incoming) {
    while (c.budget < c.bytes_in_use + incoming) {
        auto victim = c.items.end();
        for (auto it = c.items.begin(); it != c.items.end(); ++it)
            if (it->second.state == 2 &&
                (victim == c.items.end() || it->second.last_use < victim->second.last_use))
                victim = it;
        if (victim == c.items.end()) return;
        c.bytes_in_use -= victim->second.bytes;
        c.items.erase(victim);
    }
}

// Reads and decodes one file. The header is checked (PNG or JPEG, at most
// 8192 per side, RGBA within the budget) before any pixel memory exists,
// so a small file that declares a huge image costs nothing.
std::shared_ptr<const DecodedImage> decode_file(const std::string& path, uint64_t budget,
                                                std::string& message) {
    try {
        // Only a regular file, opened without blocking (a FIFO would stall the loader).
        platform::RegularFile f;
        std::string why;
        if (!f.open(path, &why)) {
            message = "cannot read the file (" + why + ")";
            return nullptr;
        }
        std::vector<uint8_t> bytes;
        const uint64_t size = f.size();
        if (size == 0)
            message = "texture image is empty";
        else if (size > kFileLimit)
            message = "texture image exceeds 64 MiB encoded limit";
        else {
            bytes.resize(size_t(size));
            if (f.read_at(0, bytes.data(), bytes.size()) != int64_t(bytes.size())) {
                message = "cannot read the file";
                bytes.clear();
            }
        }
        f.close();
        if (bytes.empty()) return nullptr;
        static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        bool png = bytes.size() >= 8 && std::memcmp(bytes.data(), png_signature, 8) == 0;
        bool jpeg = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
        if (!png && !jpeg) {
            message = "texture image must be PNG or JPEG";
            return nullptr;
        }
        size_t limit = budget > SIZE_MAX ? SIZE_MAX : size_t(budget);
        DecodedTextureImage decoded;
        if (!texture_image_decode(bytes.data(), bytes.size(), limit, decoded, message)) return nullptr;
        auto image = std::make_shared<DecodedImage>();
        image->width = decoded.width;
        image->height = decoded.height;
        image->rgba = std::move(decoded.pixels);
        return image;
    } catch (const std::bad_alloc&) {
        message = "texture image allocation failed";
        return nullptr;
    }
}

void decode_worker(void* param) {
    HdTexturePack& pack = *static_cast<HdTexturePack*>(param);
    DecodeCache& c = pack.cache;
    std::unique_lock<std::mutex> lock(c.lock);
    for (;;) {
        c.cond.wait(lock, [&] { return c.stop || !c.queue.empty(); });
        if (c.stop) break;  // keys still queued are never decoded
        uint64_t key = c.queue.front();
        c.queue.pop_front();
        auto it = c.items.find(key);
        if (it == c.items.end()) continue;
        it->second.state = 1;
        std::string path = it->second.path;
        uint64_t budget = c.budget;
        auto hook = c.mid_decode;
        c.decoding = true;
        lock.unlock();

        if (hook) hook(key);
        std::string message;
        std::shared_ptr<const DecodedImage> image = decode_file(path, budget, message);

        lock.lock();
        c.decoding = false;
        it = c.items.find(key);
        if (it != c.items.end()) {
            uint64_t bytes = image ? uint64_t(image->width) * uint64_t(image->height) * 4 : 0;
            bool stored = false;
            if (image && bytes <= c.budget) {
                evict_decode_cache(c, bytes);
                it = c.items.find(key);  // eviction never takes this item: it is not ready
                if (c.bytes_in_use + bytes <= c.budget) {
                    it->second.image = std::move(image);
                    it->second.bytes = bytes;
                    it->second.last_use = ++c.use_counter;
                    c.bytes_in_use += bytes;
                    it->second.state = 2;
                    stored = true;
                }
            }
            if (!stored) {
                it->second.state = 3;
                if (message.empty()) message = "texture image exceeds the decode budget";
                // The draw keeps the game's texture; say why, once per file.
                if (c.reported.insert(path).second) {
                    lock.unlock();
                    std::fprintf(stderr, "karvo: texture pack: %s: %s\n", path.c_str(), message.c_str());
                    lock.lock();
                }
            }
        }
        c.cond.notify_all();
    }
    c.cond.notify_all();
}

}  // namespace

void stop_decode_worker(HdTexturePack& pack) {
    DecodeCache& c = pack.cache;
    platform::Thread* worker;
    {
        std::lock_guard<std::mutex> g(c.lock);
        c.stop = true;
        worker = c.worker;
        c.worker = nullptr;
    }
    c.cond.notify_all();
    platform::thread_join(worker);  // waits for a decode in progress
}

void wait_decode_idle(HdTexturePack& pack) {
    DecodeCache& c = pack.cache;
    std::unique_lock<std::mutex> lock(c.lock);
    c.cond.wait(lock, [&] { return !c.worker || c.stop || (c.queue.empty() && !c.decoding); });
}

}  // namespace hdcrc

using namespace hdcrc;

namespace {

// A handle's reference box. One emptied box is kept for the next handle:
// the session releases each draw's handle before the next draw asks, so
// steady drawing allocates none. Boxes outlive packs, so the spare is
// process-wide and taken with an atomic exchange.
using PixelHolder = std::shared_ptr<const DecodedImage>;
std::atomic<PixelHolder*> g_spare_pixel_holder{nullptr};

PixelHolder* new_pixel_holder(const PixelHolder& image) {
    if (PixelHolder* h = g_spare_pixel_holder.exchange(nullptr, std::memory_order_acquire)) {
        *h = image;
        return h;
    }
    return new (std::nothrow) PixelHolder(image);
}

void free_pixel_holder(PixelHolder* h) {
    if (!h) return;
    h->reset();
    PixelHolder* none = nullptr;
    if (!g_spare_pixel_holder.compare_exchange_strong(none, h, std::memory_order_release)) delete h;
}

struct SparePixelHolderTeardown {
    ~SparePixelHolderTeardown() { delete g_spare_pixel_holder.exchange(nullptr); }
} g_spare_pixel_holder_teardown;

}  // namespace

int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t texture_crc, uint32_t clut_crc) {
    if (!pack) return -1;
    uint64_t key = key_of(texture_crc, clut_crc);
    DecodeCache& c = pack->cache;
    try {
        std::unique_lock<std::mutex> lock(c.lock);
        // Only keys with a sole entry ever get an item, so a cached key needs
        // no look at the (read-only) entry table.
        auto it = c.items.find(key);
        if (it != c.items.end()) {
            if (it->second.state == 2) {
                it->second.last_use = ++c.use_counter;
                return 1;
            }
            return it->second.state == 3 ? -1 : 0;
        }
        auto entry = pack->entries.find(key);
        if (entry == pack->entries.end() || entry->second.ambiguous) return -1;
        if (c.budget == 0 || c.stop) return -1;
        if (c.queue.size() >= kQueueLimit) return 0;
        if (!c.worker_started) {
            std::string error;
            platform::Thread* t = platform::thread_start("karvo-hdcrc", platform::ThreadPriority::BelowNormal,
                                                         &decode_worker, pack, &error);
            if (!t) {
                // Not fatal to the draw: this key stays with the game's texture.
                DecodeItem failed;
                failed.state = 3;
                failed.path = entry->second.path;
                c.items.emplace(key, std::move(failed));
                if (!c.start_failure_reported)
                    std::fprintf(stderr, "karvo: texture pack: %s\n", error.c_str());
                c.start_failure_reported = true;
                return -1;
            }
            c.worker = t;
            c.worker_started = true;
        }
        DecodeItem item;
        item.path = entry->second.path;
        c.items.emplace(key, std::move(item));
        c.queue.push_back(key);
        c.cond.notify_all();
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t texture_crc, uint32_t clut_crc,
                                    HdTexturePixels* out) {
    if (out) *out = HdTexturePixels{};
    if (!out || !pack) return -1;
    DecodeCache& c = pack->cache;
    std::lock_guard<std::mutex> lock(c.lock);
    auto it = c.items.find(key_of(texture_crc, clut_crc));
    if (it == c.items.end()) return 0;
    if (it->second.state == 3) return -1;
    if (it->second.state != 2 || !it->second.image) return 0;
    auto* holder = new_pixel_holder(it->second.image);
    if (!holder) return -1;
    it->second.last_use = ++c.use_counter;
    const DecodedImage& image = **holder;
    out->pixels = image.rgba.data();
    out->width = image.width;
    out->height = image.height;
    out->stride = image.width * 4;
    out->holder = holder;
    return 1;
}

int hd_texture_pack_request_acquire(HdTexturePack* pack, uint32_t texture_crc, uint32_t clut_crc,
                                    HdTexturePixels* out) {
    if (out) *out = HdTexturePixels{};
    if (!out || !pack) return -1;
    {
        DecodeCache& c = pack->cache;
        std::lock_guard<std::mutex> lock(c.lock);
        auto it = c.items.find(key_of(texture_crc, clut_crc));
        if (it != c.items.end() && it->second.state == 2 && it->second.image) {
            auto* holder = new_pixel_holder(it->second.image);
            if (holder) {
                it->second.last_use = ++c.use_counter;  // the request's stamp
                it->second.last_use = ++c.use_counter;  // the acquisition's
                const DecodedImage& image = **holder;
                out->pixels = image.rgba.data();
                out->width = image.width;
                out->height = image.height;
                out->stride = image.width * 4;
                out->holder = holder;
                return 1;
            }
        }
    }
    // Anything else (not cached, still decoding, failed, no memory) takes
    // the two steps on their own.
    hd_texture_pack_request_decode(pack, texture_crc, clut_crc);
    return hd_texture_pack_acquire_decoded(pack, texture_crc, clut_crc, out);
}

void hd_texture_pixels_release(HdTexturePixels* handle) {
    if (!handle) return;
    free_pixel_holder(static_cast<PixelHolder*>(handle->holder));
    *handle = HdTexturePixels{};
}

void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t bytes) {
    if (!pack) return;
    std::lock_guard<std::mutex> lock(pack->cache.lock);
    pack->cache.budget = bytes;
    evict_decode_cache(pack->cache, 0);
}
