// The CRC-keyed pack's tracking as bytes: the "HDT1" stream that carries the
// upload list from one pack to its reloaded successor, and the "PHDR" chunk
// that wraps it for a savestate with the CRC of the VRAM it belongs to and
// the pack's identity. Both are little-endian and need no alignment. The
// reader trusts nothing: every count, size and rectangle is checked, and a
// rejected input leaves the tracking as it was.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "render/hdtex/hd_texture_pack_internal.h"

namespace hdcrc {
namespace {

// Both versions are compared for equality, so a reader accepts exactly the version it writes; any
// change to a layout below needs a new number.
constexpr uint32_t kStreamVersion = 1;
constexpr uint32_t kChunkVersion = 2;
// Stream header: tag 4, version 4, next id 8, upload count 4, zero word 4. An upload record is id
// 8, CRC 4, width 2, height 2, fragment count 4; a fragment is six 16-bit values. The chunk header
// is tag, version, VRAM CRC and identity, 4 bytes each.
constexpr size_t kHeaderBytes = 24;
constexpr size_t kUploadBytes = 20;
constexpr size_t kFragmentBytes = 12;
constexpr size_t kChunkHeaderBytes = 16;
// A stream at both count limits takes 24 + 20 * 8192 + 12 * 262144 = 3309592 bytes, which stays
// under the 8 MiB size limit.
constexpr uint32_t kMaxUploads = 8192;
constexpr uint64_t kMaxFragments = 262144;
constexpr uint64_t kMaxStreamBytes = 8ull << 20;
constexpr size_t kVramWords = size_t(kVramWidth) * kVramHeight;

// Keeps the low 16 bits of v and drops the rest, so callers pass values already known to fit or
// split wider ones first.
void append_u16_le(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void append_u32(std::vector<uint8_t>& out, uint32_t v) {
    append_u16_le(out, v & 0xFFFF);
    append_u16_le(out, v >> 16);
}
void append_u64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 4; ++i) append_u16_le(out, uint32_t(v >> (16 * i)) & 0xFFFF);
}

uint16_t get_u16(const unsigned char* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t get_u32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get_u64(const unsigned char* p) {
    return uint64_t(get_u32(p)) | uint64_t(get_u32(p + 4)) << 32;
}
void put_u32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Each position is tested before it is subtracted from its limit, so the unsigned differences
// cannot wrap. At x = 1000 a width of 24 passes and 25 fails. The source rectangle must lie inside
// the upload's own width and height in the same way.
bool fragment_fits(const Fragment& f, uint32_t width, uint32_t height) {
    return f.x <= kVramWidth - 1 && f.y <= kVramHeight - 1 && f.w >= 1 && f.w <= kVramWidth - f.x &&
           f.h >= 1 && f.h <= kVramHeight - f.y && f.sx < width && f.sy < height && f.w <= width - f.sx &&
           f.h <= height - f.sy;
}

// One bit per VRAM word, to find overlapping fragments of one upload in
// time proportional to their area rather than to the square of their count.
class Coverage {
public:
    // 1024 * 512 bits are 8192 words of 64 bits, 64 KiB in all.
    Coverage() : bits_(kVramWords / 64, 0) {}
    // False when a word of f is already marked; marks f otherwise.
    bool mark(const Fragment& f) {
        // All rows are tested before the first one is set, so a refused fragment leaves the map
        // unchanged.
        for (uint32_t y = f.y; y < f.y + f.h; ++y)
            if (!clear(size_t(y) * kVramWidth + f.x, f.w)) return false;
        for (uint32_t y = f.y; y < f.y + f.h; ++y) set(size_t(y) * kVramWidth + f.x, f.w, true);
        return true;
    }
    void unmark(const Fragment& f) {
        for (uint32_t y = f.y; y < f.y + f.h; ++y) set(size_t(y) * kVramWidth + f.x, f.w, false);
    }

private:
    // Calls the word masks covering bits [start, start + len).
    template <class Fn>
    void each(size_t start, size_t len, Fn fn) {
        // Splits the bit range at 64-bit word borders and stops early when fn returns false. Start
        // 60 with length 10 gives bits 60 to 63 of word 0, then bits 0 to 5 of word 1.
        size_t end = start + len;
        while (start < end) {
            size_t word = start / 64, bit = start % 64;
            size_t n = std::min<size_t>(64 - bit, end - start);
            // A full word needs its own case because shifting a 64-bit value by 64 is undefined.
            uint64_t mask = (n == 64 ? ~0ull : ((1ull << n) - 1)) << bit;
            if (!fn(bits_[word], mask)) return;
            start += n;
        }
    }
    bool clear(size_t start, size_t len) {
        bool none = true;
        each(start, len, [&](uint64_t& w, uint64_t m) { return none = (w & m) == 0; });
        return none;
    }
    void set(size_t start, size_t len, bool on) {
        each(start, len, [&](uint64_t& w, uint64_t m) {
            w = on ? (w | m) : (w & ~m);
            return true;
        });
    }
    std::vector<uint64_t> bits_;
};

// The one reader behind check and load; `out` null only validates.
bool read_stream(const unsigned char* data, size_t size, uint64_t& next_id, std::vector<Upload>* out) {
    // On a false return next_id may already be written and `out` may hold the uploads read so far,
    // so callers must drop both. The size test comes first because the header fields are read
    // without further checks.
    if (!data || size < kHeaderBytes || size > kMaxStreamBytes) return false;
    if (std::memcmp(data, "HDT1", 4) != 0 || get_u32(data + 4) != kStreamVersion) return false;
    next_id = get_u64(data + 8);
    if (next_id == 0 || get_u32(data + 20) != 0) return false;
    uint32_t count = get_u32(data + 16);
    if (count > kMaxUploads) return false;

    // One map serves all uploads, which spares clearing 64 KiB for each of them.
    Coverage coverage;
    std::unordered_set<uint64_t> ids;
    uint64_t fragments_read = 0, largest_id = 0;
    size_t pos = kHeaderBytes;
    for (uint32_t i = 0; i < count; ++i) {
        // pos never passes size, so the difference cannot wrap.
        if (size - pos < kUploadBytes) return false;
        const unsigned char* p = data + pos;
        Upload u;
        u.id = get_u64(p);
        u.crc = get_u32(p + 8);
        uint32_t width = get_u16(p + 12), height = get_u16(p + 14);
        uint32_t n = get_u32(p + 16);
        pos += kUploadBytes;
        if (u.id == 0 || width < 1 || width > kVramWidth || height < 1 || height > kVramHeight) return false;
        // fragments_read never exceeds the limit, so this subtraction cannot wrap either. An
        // upload without fragments is refused because tracking keeps none.
        if (n == 0 || n > kMaxFragments - fragments_read) return false;
        // Dividing what is left avoids a product that could overflow, and it bounds the reserve
        // below by data that is really present.
        if ((size - pos) / kFragmentBytes < n) return false;
        u.width = uint16_t(width);
        u.height = uint16_t(height);
        u.fragments.reserve(n);
        for (uint32_t k = 0; k < n; ++k, pos += kFragmentBytes) {
            const unsigned char* q = data + pos;
            Fragment f{get_u16(q),     get_u16(q + 2), get_u16(q + 4),
                       get_u16(q + 6), get_u16(q + 8), get_u16(q + 10)};
            if (!fragment_fits(f, width, height) || !coverage.mark(f)) return false;
            u.fragments.push_back(f);
        }
        // Erases only this upload's marks, so the next one starts from an empty map. Overlap is
        // therefore refused within an upload but not between two uploads.
        for (const Fragment& f : u.fragments) coverage.unmark(f);
        // index_ids holds one position per id, so a repeated id is refused. The ids need not be in
        // ascending order.
        if (!ids.insert(u.id).second) return false;
        fragments_read += n;
        largest_id = std::max(largest_id, u.id);
        if (out) {
            // Bounds are not in the stream; they are rebuilt from the fragments. The cell list
            // stays empty until the index is rebuilt.
            Rect b = bounds_of(u.fragments);
            u.x = b.x;
            u.y = b.y;
            u.w = b.w;
            u.h = b.h;
            out->push_back(std::move(u));
        }
    }
    // Trailing bytes are refused, and the next id must lie above every id read so that later
    // uploads cannot reuse one. An empty list passes with any nonzero next id.
    return pos == size && next_id > largest_id;
}

}  // namespace
}  // namespace hdcrc

using namespace hdcrc;

// Returns 1 with a malloc'd block that the caller must free, or 0 with both outputs cleared. A
// null pack yields a valid stream with no uploads and next id 1.
int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, void** out_data, size_t* out_size) {
    if (out_data) *out_data = nullptr;
    if (out_size) *out_size = 0;
    if (!out_data || !out_size) return 0;
    try {
        static const std::vector<Upload> none;
        uint64_t next_id = pack ? pack->next_upload_id : 1;
        const std::vector<Upload>& list = pack ? pack->uploads : none;
        // The list is held to the reader's limits before anything is written, because the 16-bit
        // fields below would silently cut larger values.
        if (next_id == 0 || list.size() > kMaxUploads) return 0;
        uint64_t fragments = 0;
        for (const Upload& u : list) {
            if (u.id == 0 || u.id >= next_id || u.width < 1 || u.width > kVramWidth || u.height < 1 ||
                u.height > kVramHeight || u.fragments.empty())
                return 0;
            fragments += u.fragments.size();
            if (fragments > kMaxFragments) return 0;
            for (const Fragment& f : u.fragments)
                if (!fragment_fits(f, u.width, u.height)) return 0;
        }
        uint64_t total = kHeaderBytes + kUploadBytes * list.size() + kFragmentBytes * fragments;
        if (total > kMaxStreamBytes) return 0;

        std::vector<uint8_t> bytes;
        bytes.reserve(size_t(total));
        bytes.insert(bytes.end(), {'H', 'D', 'T', '1'});
        // The version goes out as two halves, low first, which gives the same four bytes as one
        // 32-bit write.
        append_u16_le(bytes, kStreamVersion);
        append_u16_le(bytes, 0);
        append_u64(bytes, next_id);
        // The count is at most 8192 and fits the low half. The three zeros after it are the
        // count's high half and the zero word the reader insists on.
        append_u16_le(bytes, uint32_t(list.size()));
        for (int i = 0; i < 3; ++i) append_u16_le(bytes, 0);
        for (const Upload& u : list) {
            append_u64(bytes, u.id);
            append_u32(bytes, u.crc);
            append_u16_le(bytes, u.width);
            append_u16_le(bytes, u.height);
            append_u32(bytes, uint32_t(u.fragments.size()));
            for (const Fragment& f : u.fragments)
                for (uint32_t v : {f.x, f.y, f.w, f.h, f.sx, f.sy}) append_u16_le(bytes, v);
        }
        if (bytes.size() != total) return 0;
        void* block = std::malloc(bytes.size());
        if (!block) return 0;
        std::memcpy(block, bytes.data(), bytes.size());
        *out_data = block;
        *out_size = bytes.size();
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

int hd_texture_pack_tracking_state_check(const unsigned char* data, size_t size) {
    try {
        uint64_t next_id = 0;
        return read_stream(data, size, next_id, nullptr) ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// With a null pack this only validates. Otherwise the tracking is replaced as a whole, or a
// failure is undone.
int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const unsigned char* data, size_t size) {
    std::vector<Upload> list;
    uint64_t next_id = 0;
    try {
        if (!read_stream(data, size, next_id, pack ? &list : nullptr)) return 0;
    } catch (const std::exception&) {
        return 0;
    }
    if (!pack) return 1;
    // After these two swaps `list` and `next_id` hold the old tracking, which the handler below
    // needs to undo the load.
    pack->uploads.swap(list);
    std::swap(pack->next_upload_id, next_id);
    try {
        upload_index_rebuild(*pack);
        return 1;
    } catch (const std::exception&) {
        // Out of memory while indexing: put the old tracking back.
        pack->uploads.swap(list);
        pack->next_upload_id = next_id;
        try {
            // The rebuild clears the cell lists the old uploads still carry before it registers
            // them again. If it also runs out of memory, the tracking ends up empty rather than
            // half indexed.
            upload_index_rebuild(*pack);
        } catch (const std::exception&) {
            hd_texture_pack_reset_tracking(pack);
        }
        return 0;
    }
}

int hd_texture_pack_residency_save(const HdTexturePack* pack, const uint16_t* vram, size_t vram_words,
                                   void** out_chunk, size_t* out_size) {
    if (out_chunk) *out_chunk = nullptr;
    if (out_size) *out_size = 0;
    if (!out_chunk || !out_size || !pack || !vram || vram_words < kVramWords) return 0;
    void* stream = nullptr;
    size_t stream_size = 0;
    if (!hd_texture_pack_tracking_state_save(pack, &stream, &stream_size)) return 0;
    auto* block = static_cast<unsigned char*>(std::malloc(kChunkHeaderBytes + stream_size));
    if (!block) {
        std::free(stream);
        return 0;
    }
    std::memcpy(block, "PHDR", 4);
    put_u32(block + 4, kChunkVersion);
    // Covers exactly the 1024 * 512 words of VRAM, even if the caller's buffer is longer; the load
    // computes it over the same range.
    put_u32(block + 8, hd_texture_crc32_words_le(vram, kVramWords));
    put_u32(block + 12, pack->identity);
    std::memcpy(block + kChunkHeaderBytes, stream, stream_size);
    std::free(stream);
    *out_chunk = block;
    *out_size = kChunkHeaderBytes + stream_size;
    return 1;
}

// VRAM must already hold the restored contents when this is called, since its CRC is compared with
// the stored one. Unlike the plain stream load, a null pack is refused.
int hd_texture_pack_residency_load(HdTexturePack* pack, const uint16_t* vram, size_t vram_words,
                                   const unsigned char* chunk, size_t size) {
    if (!chunk || size < kChunkHeaderBytes) return 0;
    if (!pack || !vram || vram_words < kVramWords) return 0;
    if (std::memcmp(chunk, "PHDR", 4) != 0) return 0;
    if (get_u32(chunk + 4) != kChunkVersion) return 0;
    if (get_u32(chunk + 12) != pack->identity) return 0;
    // Fragments claim that VRAM still holds certain words, so they mean nothing over other
    // contents. This test reads all of VRAM and comes after the cheap ones.
    if (get_u32(chunk + 8) != hd_texture_crc32_words_le(vram, kVramWords)) return 0;
    // The load validates the whole stream before it replaces anything.
    return hd_texture_pack_tracking_state_load(pack, chunk + kChunkHeaderBytes, size - kChunkHeaderBytes);
}
