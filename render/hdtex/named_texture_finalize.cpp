// Turning a Source's usage records into dump jobs: thresholds, the key and
// its name, palette reduction, the RGBA image, the history of names already
// dumped, and the bounded queue that holds the drawing thread back.
#include <algorithm>

#include "render/hdtex/named_texture_pack_internal.h"

namespace named_layout {
namespace {

// Scales 0..31 to 0..255 with rounding: 0 gives 0, 16 gives 132 and 31 gives 255.
uint8_t expand5(uint32_t v) {
    return uint8_t((v * 255 + 15) / 31);
}

}  // namespace

// Turns each record into at most one job. It may block on a full queue, so the caller must not
// hold worker_mutex. On a worker error it returns false and leaves pending and the records in
// place, so a later call can try again.
bool finalize_source(NamedTexturePack& pack, Source& source, bool keep_usages) {
    if (source.owner != &pack) return true;
    bool ok = true;
    for (const SourceUsage& u : source.usages) {
        Rect r = u.rect;
        if (source.kind == 1 && pack.DumpFullTexturePages) r = Rect{0, 0, source.rect.w, source.rect.h};
        // Texels per 16-bit word. Rectangles count words across, while thresholds, keys and images
        // count texels.
        uint32_t t = u.depth == 0 ? 4 : u.depth == 1 ? 2 : 1;
        if (u.depth == 2 && !pack.DumpC16Textures) continue;
        if (t * r.w < pack.DumpTextureWidthThreshold || r.h < pack.DumpTextureHeightThreshold) continue;
        if (r.w == 0 || r.h == 0 || r.x + r.w > source.rect.w || r.y + r.h > source.rect.h) continue;

        NamedTextureKey key{};
        // An upload is named by the hash of its whole area with the used part given as offsets; a
        // page is named by the hash of the used rectangle itself.
        key.texture_hash = source.kind == 0 ? source.hash : snapshot_hash(source, r);
        key.palette_hash = u.palette_hash;
        key.source_width = uint16_t(source.rect.w);
        key.source_height = uint16_t(source.rect.h);
        key.offset_x = uint16_t(t * r.x);
        key.offset_y = uint16_t(r.y);
        key.width = uint16_t(t * r.w);
        key.height = uint16_t(r.h);
        key.kind = source.kind;
        key.format = u.depth;
        key.st = (u.st && !pack.DumpTextureForceAlphaChannel) ? 1 : 0;
        if (u.depth == 0) key.palette_last = 15;
        if (u.depth == 1) key.palette_last = 255;
        if (u.depth < 2 && pack.ReducePaletteRange) {
            // Starts as an inverted range, so the first texel sets both ends.
            uint32_t first = u.depth == 0 ? 15 : 255, last = 0;
            uint32_t bits = u.depth == 0 ? 4 : 8, mask = u.depth == 0 ? 15 : 255;
            for (uint32_t row = r.y; row < r.y + r.h; ++row) {
                const uint16_t* p = source.pixels.data() + size_t(row) * source.rect.w;
                for (uint32_t col = r.x; col < r.x + r.w; ++col)
                    for (uint32_t k = 0; k < t; ++k) {
                        uint32_t idx = (p[col] >> (bits * k)) & mask;
                        first = std::min(first, idx);
                        last = std::max(last, idx);
                    }
            }
            // Indices beyond a palette cut at the VRAM edge are clamped: with 64 entries, index
            // 200 becomes 63.
            uint32_t top = u.palette_count ? u.palette_count - 1u : 0u;
            first = std::min(first, top);
            last = std::min(last, top);
            key.palette_first = uint8_t(first);
            key.palette_last = uint8_t(last);
            key.palette_hash = last >= first ? named_texture_hash_words_le(u.palette, last - first + 1) : 0;
        }
        char name[192];
        if (!named_texture_format_name(&key, name, sizeof name)) continue;
        std::string name_text = name;
        // Checked before the image is built, so repeated checkpoints of an unchanged record cost
        // no pixel work.
        if (pack.dump_history->names.count(name_text)) continue;

        auto image = std::make_shared<Image>();
        image->width = t * r.w;
        image->height = r.h;
        image->rgba.resize(size_t(image->width) * image->height * 4);
        uint8_t* out = image->rgba.data();
        for (uint32_t i = 0; i < r.h; ++i) {
            const uint16_t* row = source.pixels.data() + size_t(r.y + i) * source.rect.w + r.x;
            for (uint32_t j = 0; j < image->width; ++j) {
                uint16_t w = row[j / t];
                uint32_t c;
                if (u.depth == 0) {
                    // The leftmost texel sits in the lowest bits: 0x3210 yields 0, 1, 2, 3.
                    uint32_t idx = (w >> (4 * (j % t))) & 15;
                    // An index past a cut palette reads as colour 0, which is transparent unless
                    // alpha is forced.
                    c = idx < u.palette_count ? u.palette[idx] : 0;
                } else if (u.depth == 1) {
                    uint32_t idx = (w >> (8 * (j % t))) & 255;
                    c = idx < u.palette_count ? u.palette[idx] : 0;
                } else {
                    c = w;
                }
                out[0] = expand5(c & 31);
                out[1] = expand5((c >> 5) & 31);
                out[2] = expand5((c >> 10) & 31);
                // Colour word 0 is transparent. The top bit gives 143 only for a semi-transparent
                // key, otherwise the texel is opaque.
                out[3] = pack.DumpTextureForceAlphaChannel ? 255
                         : c == 0                          ? 0
                         : ((c & 0x8000) && key.st)        ? 143
                                                           : 255;
                out += 4;
            }
        }
        uint64_t bytes = image->rgba.size();
        // Held from the room check to the push, so no other thread can take the room in between.
        std::unique_lock<std::mutex> lock(pack.worker.worker_mutex);
        start_worker_locked(pack);
        bool failed = false;
        for (;;) {
            if (!pack.worker.worker_error.empty()) {
                pack.last_error = pack.worker.worker_error;
                failed = true;
                break;
            }
            if (pack.worker.dumps.size() < kDumpQueueJobs &&
                pack.worker.queued_dump_bytes + bytes <= kDumpQueueBytes)
                break;
            // write_dump signals after each job, whether it made room or set an error, and both
            // are checked again.
            pack.worker.worker_cv.wait(lock);
        }
        if (failed) {
            ok = false;
            continue;
        }
        DumpHistory& h = *pack.dump_history;
        // Forgetting the oldest name bounds the history. That name may be queued again later, but
        // write_dump leaves an existing file alone.
        if (h.order.size() >= kDumpHistorySize) {
            h.names.erase(h.order.front());
            h.order.pop_front();
        }
        h.names.insert(name_text);
        h.order.push_back(name_text);
        // Must match what write_dump subtracts, which is the size of the RGBA data.
        pack.worker.queued_dump_bytes += bytes;
        pack.worker.dumps.push_back(Dump{(pack.dumps_dir / (name_text + ".png")).string(), std::move(image)});
        pack.dumps_queued += 1;
        lock.unlock();
        pack.worker.worker_cv.notify_all();
    }
    // Records are dropped only when no job failed, since a partial failure needs them for another
    // attempt.
    if (!ok) return false;
    source.pending = 0;
    if (!keep_usages) {
        pack.usage_record_count -= std::min<uint64_t>(pack.usage_record_count, source.usages.size());
        source.usages.clear();
    }
    return true;
}

}  // namespace named_layout
