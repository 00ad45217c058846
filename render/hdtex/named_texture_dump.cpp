// Texture dumping: per-draw usage records, checkpoints and flushes that hand
// them to finalization, the worker's writing of one dump (exclusive
// temporary file, publishing that never replaces an existing dump) and the
// pack's own stored-deflate PNG writer.
#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "platform/fs.h"
#include "render/hdtex/named_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace named_layout {
namespace {

// CRC table indexed by one byte, in the bit-reflected form PNG uses. It holds only zeros until
// build_crc_table has run, so both writers build it before calling png_emit.
uint32_t g_crc_table[256];
bool g_crc_ready = false;  // guarded by png_writer_mutex

// Idempotent. The caller must hold png_writer_mutex, because nothing else orders the flag against
// the table contents between threads.
void build_crc_table() {
    if (g_crc_ready) return;
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // Eight steps consume the eight bits of n, lowest first. For n = 128 seven plain shifts
        // leave c = 1 and the eighth step gives 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        g_crc_table[n] = c;
    }
    g_crc_ready = true;
}

// Works on the raw register, with no inversion at either end, so a chunk can be fed in pieces.
// Callers start from 0xFFFFFFFF and XOR the final value with 0xFFFFFFFF.
uint32_t crc_update(uint32_t crc, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) crc = g_crc_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

// PNG integers and the zlib checksum are stored high byte first, whatever the host order.
void put_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Streams the file in one pass: the IDAT CRC and the Adler-32 are updated
// as the stored blocks go out.
template <typename Sink>
void png_emit(const uint8_t* rgba, uint32_t width, uint32_t height, Sink&& sink) {
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    sink(sig, 8);
    // 4 bytes of length, 4 of type, 13 of data and 4 of CRC make 25. The bytes not set below stay
    // zero, which selects the standard compression and filter methods and no interlacing.
    uint8_t ihdr[25] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    put_be32(ihdr + 8, width);
    put_be32(ihdr + 12, height);
    // 8 bits per channel and colour type 6, which is RGBA.
    ihdr[16] = 8;
    ihdr[17] = 6;
    // A chunk CRC covers the type and the data but not the length, hence 17 bytes from offset 4.
    put_be32(ihdr + 21, crc_update(0xFFFFFFFFu, ihdr + 4, 17) ^ 0xFFFFFFFFu);
    sink(ihdr, 25);

    // Each raw row is one filter byte followed by the pixels.
    const uint64_t row_bytes = uint64_t(width) * 4 + 1;
    const uint64_t raw = row_bytes * height;
    // A stored block carries a 16-bit length, so at most 65535 bytes, and the count rounds up. A
    // 256x256 image has 1025 bytes per row and 262400 raw bytes, which take 5 blocks and give zlen
    // = 2 + 262400 + 25 + 4 = 262431.
    const uint64_t blocks = (raw + 65534) / 65535;
    // The chunk length goes out before the data, so this sum must equal exactly what the code
    // below passes through out.
    const uint64_t zlen = 2 + raw + 5 * blocks + 4;
    uint8_t head[8];
    put_be32(head, uint32_t(zlen));
    std::memcpy(head + 4, "IDAT", 4);
    sink(head, 8);
    uint32_t crc = crc_update(0xFFFFFFFFu, head + 4, 4);
    // Everything inside the IDAT data goes through here to enter its CRC. The length before it and
    // the CRC after it go straight to sink.
    auto out = [&](const uint8_t* p, size_t n) {
        crc = crc_update(crc, p, n);
        sink(p, n);
    };
    // zlib header for deflate with a 32K window and no dictionary. Read as a big-endian number it
    // must be a multiple of 31, and 0x7801 is 31 * 991.
    static const uint8_t zhead[2] = {0x78, 0x01};
    out(zhead, 2);
    uint32_t a = 1, b = 0;
    // Block limits ignore row limits, so row and col carry over from one block to the next.
    uint64_t remaining = raw, row = 0, col = 0;  // col: byte within the current raw row
    static const uint8_t zero = 0;
    while (remaining > 0) {
        uint32_t n = uint32_t(std::min<uint64_t>(remaining, 65535));
        // Final-block flag with type 0 (stored), then the length and its complement, low byte
        // first. A last block of 260 bytes gives 01 04 01 FB FE.
        uint8_t bh[5] = {uint8_t(remaining == n ? 1 : 0), uint8_t(n), uint8_t(n >> 8), uint8_t(~n),
                         uint8_t((~n) >> 8)};
        out(bh, 5);
        uint32_t left = n;
        while (left > 0) {
            const uint8_t* p;
            uint32_t take;
            // The filter byte does not exist in the image, so it comes from a static zero, meaning
            // no filtering.
            if (col == 0) {
                p = &zero;
                take = 1;
            } else {
                // row_bytes - 1 is the image stride, and col - 1 discounts the filter byte already
                // sent.
                p = rgba + row * (row_bytes - 1) + (col - 1);
                take = uint32_t(std::min<uint64_t>(left, row_bytes - col));
            }
            out(p, take);
            for (uint32_t i = 0; i < take; ++i) {
                a += p[i];
                // One subtraction is enough: a was below 65521 and grew by at most 255, and b
                // grows by an a that is already reduced.
                if (a >= 65521) a -= 65521;
                b += a;
                if (b >= 65521) b -= 65521;
            }
            col += take;
            if (col == row_bytes) {
                col = 0;
                ++row;
            }
            left -= take;
        }
        remaining -= n;
    }
    // Adler-32 covers the raw bytes only, not the block headers, but it is part of the zlib stream
    // and so still counts towards the IDAT CRC.
    uint8_t adler[4];
    put_be32(adler, (b << 16) | a);
    out(adler, 4);
    uint8_t tail[4];
    put_be32(tail, crc ^ 0xFFFFFFFFu);
    sink(tail, 4);
    // IEND has no data, so its CRC is a constant.
    static const uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    sink(iend, 12);
}

// Truncates to the buffer and terminates it; a null buffer or zero size is ignored. The "%s" keeps
// percent signs in the text from being read as formats.
void copy_error(const std::string& text, char* error, uint64_t size) {
    if (error && size) std::snprintf(error, size_t(size), "%s", text.c_str());
}

// Disjoint inputs give zero width or height instead of wrapping below zero.
Rect intersect(const Rect& a, const Rect& b) {
    uint32_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    uint32_t x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    return Rect{x0, y0, x1 > x0 ? x1 - x0 : 0, y1 > y0 ? y1 - y0 : 0};
}

}  // namespace

// The caller holds png_writer_mutex. Single fwrite results are not checked because the stream's
// error flag is sticky, but buffered bytes can still fail later, so the caller must check fclose
// as well.
bool png_write_channels(FILE* f, const uint8_t* rgba, uint32_t width, uint32_t height) {
    build_crc_table();
    png_emit(rgba, width, height, [&](const uint8_t* p, size_t n) { std::fwrite(p, 1, n, f); });
    return std::ferror(f) == 0;
}

// Takes png_writer_mutex itself, so it must not be called with that mutex held.
std::vector<uint8_t> png_encode(const uint8_t* rgba, uint32_t width, uint32_t height) {
    std::lock_guard<std::mutex> lock(png_writer_mutex());
    build_crc_table();
    std::vector<uint8_t> bytes;
    png_emit(rgba, width, height, [&](const uint8_t* p, size_t n) { bytes.insert(bytes.end(), p, p + n); });
    return bytes;
}

// Call without worker_mutex, which is taken only at the end so that producers are not blocked
// during file I/O. Failures are collected in err rather than returned early, because the
// bookkeeping at the end must run for each job or flush would wait forever.
void write_dump(Worker& worker, Dump job) {
    std::string err;
    fs::path target = fs::path(job.path);
    fs::path tmp;
    bool created = false;
    try {
        // The counter gives each job in the process its own temporary name beside the target, such
        // as name.png.partial-7.
        uint64_t n = dump_sequence().fetch_add(1) + 1;
        tmp = target;
        tmp += ".partial-" + std::to_string(n);
        // The status check below does not follow links, so even a dangling link counts as an
        // existing dump. If the status cannot be read the type is none, and the job goes on to try
        // the write.
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            err = "cannot create texture dump directory: " + ec.message();
        } else if (fs::file_type t = fs::symlink_status(target, ec).type();
                   t != fs::file_type::not_found && t != fs::file_type::none) {
            // an existing dump wins; nothing to write
        } else {
            FILE* f = platform::create_file_exclusive(tmp, nullptr);
            if (!f) {
                err = "cannot create temporary texture dump PNG";
            } else {
                created = true;
                bool ok;
                {
                    std::lock_guard<std::mutex> lock(png_writer_mutex());
                    ok = png_write_channels(f, job.image->rgba.data(), job.image->width, job.image->height);
                }
                // fclose writes out what is still buffered, so its failure means an incomplete
                // file. It comes before publishing so that only a complete, closed file gets the
                // final name.
                if (std::fclose(f) != 0) ok = false;
                if (!ok) {
                    err = "cannot write texture dump PNG";
                } else if (platform::publish_file_no_replace(tmp, target, nullptr) < 0) {
                    err = "cannot publish texture dump PNG";
                }
                // The temporary goes away whether or not publishing worked. The error is ignored
                // since the name may already be gone.
                std::error_code rec;
                fs::remove(tmp, rec);
                created = false;
            }
        }
    } catch (const std::bad_alloc&) {
        err = "texture dump allocation failed";
    } catch (const std::exception& e) {
        // An empty err means success further down, so an exception without text needs a substitute
        // message.
        err = *e.what() ? e.what() : "texture dump allocation failed";
    }
    // Still true only when an exception left the block after the temporary had been created.
    if (created) {
        std::error_code rec;
        fs::remove(tmp, rec);
    }
    // The same size finalize_source added to the queue budget, read before the image is released.
    // The pixels are freed before the budget is given back, so a woken producer does not add to
    // memory still in use.
    uint64_t bytes = job.image ? job.image->rgba.size() : 0;
    job.image.reset();
    {
        std::lock_guard<std::mutex> lock(worker.worker_mutex);
        // A later success does not clear an earlier error; finalize_source and the draw entry
        // point refuse work while it is set.
        if (!err.empty()) worker.worker_error = err;
        worker.writing = false;
        // Clamped so that the unsigned total cannot wrap.
        worker.queued_dump_bytes -= std::min(worker.queued_dump_bytes, bytes);
    }
    // Producers waiting for queue room and a flush waiting for the drain share this condition
    // variable, so all of them must be woken.
    worker.worker_cv.notify_all();
}

// Merges the draw into a record with the same depth and palette, or adds a new one. Returns true
// only if there is something new to dump; false covers an unchanged record, an unusable palette
// position and an exhausted budget, the last of which also sets last_error or comes from a failed
// finalize_source.
bool record_usage(NamedTexturePack& pack, Source& source, Rect used, const HdTextureDrawQuery& q, bool semi) {
    source.sampled = 1;
    SourceUsage u;
    // used is in VRAM words, while records are relative to the source: x = 80 in a source at 64 is
    // stored as 16.
    u.rect = Rect{used.x - source.rect.x, used.y - source.rect.y, used.w, used.h};
    u.clut_x = q.clut_x;
    u.clut_y = q.clut_y;
    u.page_x = q.x_base;
    u.page_y = q.y_base;
    u.depth = q.depth;
    u.st = semi ? 1 : 0;
    if (q.depth < 2) {
        if (q.clut_x % 16 != 0 || q.clut_x >= 1024 || q.clut_y >= 512) return false;
        // A palette is cut at the right edge of VRAM: 8-bit at clut_x = 960 keeps 64 entries.
        uint32_t n = std::min<uint32_t>(q.depth == 0 ? 16 : 256, 1024u - q.clut_x);
        u.palette_count = uint16_t(n);
        // Copied now because VRAM may have changed by the time the record is finalized.
        std::copy_n(q.vram + size_t(q.clut_y) * 1024 + q.clut_x, n, u.palette);
        u.palette_hash = named_texture_hash_words_le(u.palette, n);
    }
    for (SourceUsage& r : source.usages) {
        if (r.depth != u.depth || r.palette_hash != u.palette_hash) continue;
        // The hash comparison is the cheap filter; this settles collisions.
        if (std::memcmp(r.palette, u.palette, sizeof u.palette) != 0) continue;
        if (u.depth < 2 && (r.clut_x != u.clut_x || r.clut_y != u.clut_y)) continue;
        Rect old = r.rect;
        Rect box = u.rect;
        if (old.w && old.h) {
            uint32_t x0 = std::min(old.x, u.rect.x), y0 = std::min(old.y, u.rect.y);
            uint32_t x1 = std::max(old.x + old.w, u.rect.x + u.rect.w),
                     y1 = std::max(old.y + old.h, u.rect.y + u.rect.h);
            // The bounding box of both areas. Draws at x 0..15 and 32..47 merge into 0..47,
            // including texels neither of them used.
            box = Rect{x0, y0, x1 - x0, y1 - y0};
        }
        bool changed = box.x != old.x || box.y != old.y || box.w != old.w || box.h != old.h;
        bool answer = changed || (semi && !r.st);
        r.rect = box;
        r.st = uint8_t(r.st | (semi ? 1 : 0));
        source.pending |= uint8_t(answer);
        return answer;
    }
    // To make room, other sources are dumped and their records dropped until the count is under
    // the limit. This may finalize the current source too, which is harmless to u because it is a
    // local copy.
    if (pack.usage_record_count >= kUsageRecordLimit) {
        std::vector<SourceRef> owned(pack.sources.begin(), pack.sources.end());
        for (const SourceRef& s : owned) {
            if (pack.usage_record_count < kUsageRecordLimit) break;
            if (s->owner != &pack || s->usages.empty()) continue;
            if (!finalize_source(pack, *s, false)) return false;
        }
        if (pack.usage_record_count >= kUsageRecordLimit) {
            pack.last_error = "palette record budget exhausted";
            return false;
        }
    }
    source.usages.push_back(u);
    pack.usage_record_count += 1;
    source.pending = 1;
    return true;
}

}  // namespace named_layout

using namespace named_layout;

// Returns 1 if the draw added something to dump, 0 if not, and -1 on error. A failed write on the
// worker thread surfaces here on a later draw.
int32_t named_texture_pack_dump_draw(NamedTexturePack* pack, const HdTextureDrawQuery* query, uint32_t semi,
                                     char* error, uint64_t error_size) {
    if (error && error_size) error[0] = 0;
    if (!pack || !query) return -1;
    Rect qr;
    if (!query_rect(query, qr)) return 0;
    {
        std::lock_guard<std::mutex> lock(pack->worker.worker_mutex);
        if (!pack->worker.worker_error.empty()) {
            copy_error(pack->worker.worker_error, error, error_size);
            return -1;
        }
    }
    try {
        // Runs before the 16-bit exit below, so sources count as sampled even when their depth is
        // not dumped.
        for (Upload& u : pack->uploads)
            if (overlaps(u.rect, qr)) u.source->sampled = 1;
        if (query->depth == 2 && !pack->DumpC16Textures) return 0;
        bool answer = false;
        if (!pack->DumpTexturePages) {
            std::vector<std::pair<SourceRef, Rect>> hits;
            for (const Upload& u : pack->uploads)
                if (overlaps(u.rect, qr)) hits.emplace_back(u.source, intersect(u.rect, qr));
            // record_usage stands left of the || so that it runs for each hit, even once answer is
            // true.
            for (auto& h : hits)
                answer = record_usage(*pack, *h.first, h.second, *query, semi != 0) || answer;
        } else {
            SourceRef page;
            // A page is identified by depth and base and, for paletted depths, by the palette
            // position, so one page drawn with two palettes has two sources.
            for (const PageSource& p : pack->page_sources) {
                if (p.depth != query->depth || p.source->rect.x != query->x_base ||
                    p.source->rect.y != query->y_base)
                    continue;
                if (query->depth < 2 && (p.clut_x != query->clut_x || p.clut_y != query->clut_y)) continue;
                page = p.source;
                break;
            }
            if (!page) {
                // Width in VRAM words of a page 256 texels wide: 64 * 4, 128 * 2 or 256 * 1.
                uint32_t w = query->depth == 0 ? 64 : query->depth == 1 ? 128 : 256;
                page = capture_source(*pack, Rect{query->x_base, query->y_base, w, 256}, query->vram, 1);
                if (page)
                    pack->page_sources.push_back(
                        PageSource{page, query->depth, query->clut_x, query->clut_y});
            }
            if (page) answer = record_usage(*pack, *page, qr, *query, semi != 0);
        }
        // record_usage reports a failure only as false; last_error is what tells it from an
        // unchanged record.
        if (!pack->last_error.empty()) {
            copy_error(pack->last_error, error, error_size);
            return -1;
        }
        pack->dump_calls += 1;
        // The clock is read on every 256th counted call, and checkpoints are at least a second
        // apart. A failed checkpoint leaves the deadline alone, so the next clock read tries
        // again.
        if ((pack->dump_calls & 0xFF) == 0) {
            int64_t now = now_ns();
            if (now >= pack->next_checkpoint) {
                if (named_texture_pack_checkpoint_dumps(pack, error, error_size) != 1) return -1;
                pack->next_checkpoint = now + 1000000000;
            }
        }
        return answer ? 1 : 0;
    } catch (const std::bad_alloc&) {
        copy_error("texture dump allocation failed", error, error_size);
        return -1;
    }
}

// Dumps what is pending but keeps the records, so later draws go on growing them. One failing
// source does not stop the rest.
int32_t named_texture_pack_checkpoint_dumps(NamedTexturePack* pack, char* error, uint64_t error_size) {
    if (!pack) return -1;
    try {
        bool ok = true;
        std::vector<SourceRef> list(pack->sources.begin(), pack->sources.end());
        for (const SourceRef& s : list)
            if (s->pending && !finalize_source(*pack, *s, true)) ok = false;
        if (ok) return 1;
        copy_error(pack->last_error, error, error_size);
        return -1;
    } catch (const std::exception& e) {
        copy_error(*e.what() && !dynamic_cast<const std::bad_alloc*>(&e)
                       ? e.what()
                       : "texture dump checkpoint allocation failed",
                   error, error_size);
        return -1;
    }
}

// Finalizes every source, pending or not, drops the records and waits for the worker to finish
// writing. It must not be called with worker_mutex held.
int32_t named_texture_pack_flush_dumps(NamedTexturePack* pack, char* error, uint64_t error_size) {
    if (!pack) return -1;
    try {
        bool ok = true;
        std::vector<SourceRef> list(pack->sources.begin(), pack->sources.end());
        for (const SourceRef& s : list)
            if (!finalize_source(*pack, *s, false)) ok = false;
        std::string worker_error;
        {
            std::unique_lock<std::mutex> lock(pack->worker.worker_mutex);
            // An empty queue is not enough, since the last job may still be being written. Without
            // a thread nothing would drain the queue, so the wait ends then too.
            pack->worker.worker_cv.wait(lock, [&] {
                return (pack->worker.dumps.empty() && !pack->worker.writing) || !pack->worker.thread;
            });
            worker_error = pack->worker.worker_error;
        }
        if (!worker_error.empty()) {
            copy_error(worker_error, error, error_size);
            return -1;
        }
        if (ok) return 1;
        copy_error(pack->last_error, error, error_size);
        return -1;
    } catch (const std::exception& e) {
        copy_error(*e.what() && !dynamic_cast<const std::bad_alloc*>(&e)
                       ? e.what()
                       : "texture dump finalization allocation failed",
                   error, error_size);
        return -1;
    }
}

// The flush needs the pack's sources and worker, so it comes before delete. Its result is dropped
// and the pack is deleted either way.
void named_texture_pack_destroy(NamedTexturePack* pack) {
    if (!pack) return;
    named_texture_pack_flush_dumps(pack, nullptr, 0);
    delete pack;
}
