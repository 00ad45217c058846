// Shared helpers of the texture pack tests: synthetic VRAM, tiny encoded
// images, packs on real temporary folders.
#pragma once
#include <webp/encode.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "render/hdtex/named_texture_pack.h"
#include "render/hdtex/named_texture_pack_internal.h"

namespace hdtex_test {

// Provides the building blocks the texture pack tests share. Vram supplies texel data, the key and
// query builders describe files and draws over it, and the image helpers write real encoded files
// into a pack folder. create_pack opens such a folder, PackPtr owns the result, and WorkerGate
// controls when its decode worker may go on.
struct Vram {
    std::vector<uint16_t> words = std::vector<uint16_t>(1024 * 512, 0);
    // There is no range check: x = 1024 silently lands in column 0 of the next row.
    uint16_t& at(uint32_t x, uint32_t y) { return words[size_t(y) * 1024 + x]; }
    const uint16_t* data() const { return words.data(); }
    void fill(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint16_t seed) {
        // With seed 100, row 1 and column 2 give 100 + 131 + 14 + (2 & 0x55) = 245. Different
        // seeds give different contents and so different hashes.
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c) at(x + c, y + r) = uint16_t(seed + r * 131 + c * 7 + ((r * c) & 0x55));
    }
};

// The u and v bounds are inclusive, so 0 to 15 covers 16 texels. The query points into v, which
// has to outlive it.
inline HdTextureDrawQuery query(const Vram& v, uint16_t px, uint16_t py, uint8_t depth, uint8_t u0, uint8_t u1,
                                uint8_t v0, uint8_t v1, uint16_t cx = 0, uint16_t cy = 0) {
    HdTextureDrawQuery q{};
    q.x_base = px;
    q.y_base = py;
    q.depth = depth;
    q.u_min = u0;
    q.u_max = u1;
    q.v_min = v0;
    q.v_max = v1;
    q.clut_x = cx;
    q.clut_y = cy;
    q.vram = v.data();
    q.vram_words = 0x80000;
    return q;
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // helper returns.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
inline void write_text(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A valid PNG of the given RGBA pixels (the pack's own writer).
inline std::vector<uint8_t> png_of(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h) {
    return named_layout::png_encode(rgba.data(), w, h);
}
// Lossless and exact WebP: colours under alpha 0 are kept too.
inline std::vector<uint8_t> webp_lossless(const std::vector<uint8_t>& rgba, int w, int h) {
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    config.exact = 1;
    WebPPicture pic;
    WebPPictureInit(&pic);
    // Has to be set before the import, which otherwise converts the pixels to YUV and loses exact
    // colours.
    pic.use_argb = 1;
    pic.width = w;
    pic.height = h;
    WebPPictureImportRGBA(&pic, rgba.data(), w * 4);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    WebPEncode(&config, &pic);
    // The bytes are copied out before the clear below frees the writer's memory.
    std::vector<uint8_t> b(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&pic);
    return b;
}
// Not one flat colour: the bytes step by 13 and the shift adds 1 every 128 bytes, alpha included.
inline std::vector<uint8_t> solid_rgba(uint32_t w, uint32_t h, uint32_t seed) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(seed + i * 13 + (i >> 7));
    return px;
}

// Sole owner of a pack. Copying is disabled because two owners would destroy it twice.
struct PackPtr {
    NamedTexturePack* p = nullptr;
    PackPtr() = default;
    explicit PackPtr(NamedTexturePack* q) : p(q) {}
    ~PackPtr() { named_texture_pack_destroy(p); }
    PackPtr(const PackPtr&) = delete;
    PackPtr& operator=(const PackPtr&) = delete;
    NamedTexturePack* operator->() const { return p; }
    NamedTexturePack* get() const { return p; }
};

// Holds the pack's worker before each job until release() (or one job per
// permit()), so a test can look at what is queued while nothing, or only
// what it allowed, is taken off the queue.
class WorkerGate {
public:
    // The hook captures this, so the gate must stay in place for as long as the worker may start a
    // job.
    explicit WorkerGate(NamedTexturePack* p) {
        p->worker.before_job = [this] {
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait(lock, [this] { return open_ || permits_ > 0; });
            // A permit is used up by one job; once the gate is open the count no longer matters.
            if (!open_) --permits_;
        };
    }
    WorkerGate(const WorkerGate&) = delete;
    WorkerGate& operator=(const WorkerGate&) = delete;
    // Permits add up, so two calls let two jobs through even if the worker arrives later.
    void permit() {
        {
            std::lock_guard<std::mutex> lock(m_);
            ++permits_;
        }
        cv_.notify_all();
    }
    // Permanent for this gate, as nothing closes it again.
    void release() {
        {
            std::lock_guard<std::mutex> lock(m_);
            open_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int permits_ = 0;
    bool open_ = false;
};

inline NamedTexturePack* create_pack(const std::filesystem::path& root, std::string* error = nullptr) {
    NamedTexturePack* p = nullptr;
    // The preset text shows a test whether a failing create wrote its own message. On success the
    // error is emptied instead.
    char buf[256] = "untouched";
    int r = named_texture_pack_create(root.string().c_str(), &p, buf, sizeof buf);
    if (error) *error = r ? std::string() : std::string(buf);
    // Null on failure; otherwise the caller has to destroy the pack, usually through PackPtr.
    return p;
}

inline std::string notes_of(NamedTexturePack* p) {
    NamedTexturePackInfo info;
    named_texture_pack_get_info(p, &info);
    return info.notes ? info.notes : "";
}

// A 15-bit direct upload's key: a w x h part at (ox, oy) of an sw x sh upload.
inline NamedTextureKey c16_key(uint64_t hash, uint16_t sw, uint16_t sh, uint16_t ox, uint16_t oy, uint16_t w,
                               uint16_t h) {
    // Zeroing leaves kind at 0, an upload key, where page keys set it to 1, and leaves st and the
    // palette fields at 0.
    NamedTextureKey k{};
    k.texture_hash = hash;
    k.source_width = sw;
    k.source_height = sh;
    k.offset_x = ox;
    k.offset_y = oy;
    k.width = w;
    k.height = h;
    k.format = 2;
    return k;
}

// A 4-bit key with format 0: 64 words hold 256 texels across, and the palette range covers entries
// 0 to 15.
inline NamedTextureKey p4_key(uint64_t th, uint64_t ph) {
    NamedTextureKey k{};
    k.texture_hash = th;
    k.palette_hash = ph;
    k.source_width = 64;
    k.source_height = 256;
    k.width = 256;
    k.height = 256;
    k.palette_last = 15;
    return k;
}

}  // namespace hdtex_test
