// VRAM source tracking: snapshots of tracked transfers (Sources), the
// rectangles of them still intact in VRAM (Uploads), their cutting by later
// writes, merges of adjacent transfers, copies, retirement and the carrying
// of tracking into a reopened pack. Snapshot memory stays within the pack's
// budget, evicting the oldest Source first.
#include <algorithm>
#include <map>
#include <new>

#include "render/hdtex/named_texture_pack_internal.h"

namespace named_layout {
namespace {

// VRAM is 1024 words per row by 512 rows: 1024 * 512 = 0x80000 16-bit words, not bytes.
constexpr uint64_t kWholeVram = 0x80000;

Rect clut_row(uint16_t clut_x, uint16_t clut_y, uint32_t count) {
    return Rect{clut_x, clut_y, count, 1};
}

// A memoized match depends on two areas of VRAM, the 256-row texture page and, for depths 0 and 1,
// its palette row, so a write to either one makes it stale.
bool match_cache_touches(const MatchCache& m, const Rect& p) {
    const HdTextureDrawQuery& q = m.query;
    // Page width in VRAM words: 256 texels take 64 words at four per word, 128 at two per word and
    // 256 at one per word.
    uint32_t cols = q.depth == 0 ? 64 : q.depth == 1 ? 128 : 256;
    if (overlaps(Rect{q.x_base, q.y_base, cols, 256}, p)) return true;
    if (q.depth < 2) {
        uint32_t n = q.depth == 0 ? 16 : 256;
        // The palette row is clipped at the right edge and does not wrap: clut_x 1016 at depth 0
        // leaves 8 of 16 entries. The clut_x test comes first because 1024u - q.clut_x would wrap
        // around for larger values.
        if (q.clut_x < 1024 && n > 1024u - q.clut_x) n = 1024u - q.clut_x;
        if (q.clut_x >= 1024) n = 0;
        if (n && overlaps(clut_row(q.clut_x, q.clut_y, n), p)) return true;
    }
    return false;
}

bool page_source_touches(const PageSource& ps, const Rect& p) {
    if (overlaps(ps.source->rect, p)) return true;
    // The page's own pixels may be untouched while a palette it was drawn with is overwritten;
    // that also ends the record.
    for (const SourceUsage& u : ps.source->usages)
        if (u.depth < 2 && u.palette_count && overlaps(clut_row(u.clut_x, u.clut_y, u.palette_count), p))
            return true;
    return false;
}

// Drops or cuts every record that overlaps p, which must already lie inside VRAM. Surviving
// uploads are moved out of the old list, so a throw midway leaves null sources behind in it; the
// caller has to clear the lists when it catches one. Sources left without a record stay queued
// until retire_unused runs.
void invalidate_piece(NamedTexturePack& pack, const Rect& p) {
    std::vector<Upload> next;
    next.reserve(pack.uploads.size());
    for (Upload& r : pack.uploads) {
        if (!overlaps(r.rect, p)) {
            if (next.size() < kMaxUploads) next.push_back(std::move(r));
            continue;
        }
        // What remains around the hole becomes up to four disjoint pieces that share the Source,
        // each one split deeper. Upload {0,0,64,64} hit by {16,16,16,16} leaves {0,0,64,16} above,
        // {0,32,64,32} below, {0,16,16,16} left and {32,16,32,16} right. An upload at the split
        // limit, fully covered, or without room for four more records is dropped whole; a limit of
        // 0 drops any upload that is touched.
        if (r.splits < pack.MaxVRAMWriteSplits && !contains(p, r.rect) && next.size() + 4 <= kMaxUploads) {
            uint32_t ix0 = std::max(r.rect.x, p.x), ix1 = std::min(r.rect.x + r.rect.w, p.x + p.w);
            uint32_t iy0 = std::max(r.rect.y, p.y), iy1 = std::min(r.rect.y + r.rect.h, p.y + p.h);
            const Rect& q = r.rect;
            uint32_t s = r.splits + 1;
            if (q.y < iy0) next.push_back(Upload{r.source, Rect{q.x, q.y, q.w, iy0 - q.y}, s});
            if (iy1 < q.y + q.h) next.push_back(Upload{r.source, Rect{q.x, iy1, q.w, q.y + q.h - iy1}, s});
            if (q.x < ix0) next.push_back(Upload{r.source, Rect{q.x, iy0, ix0 - q.x, iy1 - iy0}, s});
            if (ix1 < q.x + q.w)
                next.push_back(Upload{r.source, Rect{ix1, iy0, q.x + q.w - ix1, iy1 - iy0}, s});
        }
    }
    pack.uploads = std::move(next);
    auto& ps = pack.page_sources;
    ps.erase(
        std::remove_if(ps.begin(), ps.end(), [&](const PageSource& s) { return page_source_touches(s, p); }),
        ps.end());
    auto& hc = pack.hash_cache;
    hc.erase(std::remove_if(hc.begin(), hc.end(),
                            [&](const HashCacheEntry& e) {
                                return overlaps(Rect{e.x, e.y, e.w, e.h}, p);
                            }),
             hc.end());
    auto& mc = pack.match_caches;
    mc.erase(
        std::remove_if(mc.begin(), mc.end(), [&](const MatchCache& m) { return match_cache_touches(m, p); }),
        mc.end());
}

bool vram_ok(const uint16_t* vram, uint64_t words) {
    return vram && words >= kWholeVram;
}

}  // namespace

// Copies rect out of VRAM into a new Source and queues it as the newest. The rect must lie inside
// VRAM, since nothing here checks it. The caller must store the result in an Upload or PageSource
// before retire_unused next runs, or it will be retired as unreferenced. Returns null when the
// rect alone exceeds the budget or when no room can be made.
SourceRef capture_source(NamedTexturePack& pack, Rect rect, const uint16_t* vram, uint8_t kind) {
    uint64_t need = uint64_t(rect.w) * rect.h * 2;
    if (pack.hash_cache_budget < need) {
        pack.last_error = "upload snapshot exceeds bounded authoring budget";
        return {};
    }
    // Three limits have to hold together: snapshot bytes, upload records and queued Sources. A
    // 256x256 rect needs 131072 bytes, so a 64 MiB budget holds 512 of that size.
    while (!(pack.snapshot_bytes + need <= pack.hash_cache_budget && pack.uploads.size() < kMaxUploads &&
             pack.sources.size() < kMaxSources)) {
        if (pack.sources.empty()) return {};
        SourceRef oldest = pack.sources.front();
        // Finalizing comes before any removal, so on failure the oldest Source keeps its records,
        // its queue place and its byte count.
        if (!finalize_source(pack, *oldest, false)) return {};
        Source* o = oldest.get();
        // Every record of the evicted Source goes with it; otherwise an Upload would keep alive
        // pixels that snapshot_bytes no longer counts.
        pack.uploads.erase(std::remove_if(pack.uploads.begin(), pack.uploads.end(),
                                          [&](const Upload& u) { return u.source.get() == o; }),
                           pack.uploads.end());
        pack.page_sources.erase(std::remove_if(pack.page_sources.begin(), pack.page_sources.end(),
                                               [&](const PageSource& s) { return s.source.get() == o; }),
                                pack.page_sources.end());
        pack.snapshot_bytes -= uint64_t(o->rect.w) * o->rect.h * 2;
        pack.sources.pop_front();
        pack.match_caches.clear();
    }
    auto s = std::make_shared<Source>();
    s->rect = rect;
    s->kind = kind;
    s->owner = &pack;
    s->pixels.resize(size_t(rect.w) * rect.h);
    // VRAM rows are 1024 words apart while the snapshot is packed without gaps: for x 64, y 2 the
    // first row is read from word 2 * 1024 + 64 = 2112.
    for (uint32_t r = 0; r < rect.h; ++r)
        std::copy_n(vram + size_t(rect.y + r) * 1024 + rect.x, rect.w, s->pixels.data() + size_t(r) * rect.w);
    // Only the packed words and their count go into the hash, so the same pixels hash alike
    // wherever they sit in VRAM.
    s->hash = named_texture_hash_words_le(s->pixels.data(), s->pixels.size());
    pack.snapshot_bytes += need;
    pack.sources.push_back(s);
    return s;
}

void retire_unused(NamedTexturePack& pack) {
    // The queue holds one reference; any other is an Upload or PageSource
    // record (no operation that retires keeps extra references alive), so
    // the count answers "still referred to" without scanning the records.
    for (auto it = pack.sources.begin(); it != pack.sources.end();) {
        Source* s = it->get();
        if (it->use_count() > 1) {
            ++it;
            continue;
        }
        // Taken after the use_count test, because this extra reference would itself make the
        // Source look used.
        SourceRef keep = *it;
        if (finalize_source(pack, *s, false)) {
            pack.snapshot_bytes -= uint64_t(s->rect.w) * s->rect.h * 2;
            it = pack.sources.erase(it);
        } else {
            // The Source stays queued with its bytes still counted, so the next call tries again.
            // An error already recorded is kept.
            if (pack.last_error.empty()) pack.last_error = "texture dump could not be finalized";
            ++it;
        }
    }
}

}  // namespace named_layout

using namespace named_layout;

// Ends tracking of everything a VRAM write covers, wrapping at the right and bottom edges.
// Retirement waits until all pieces are cut, so a Source is finalized only once no remaining
// rectangle refers to it.
void named_texture_pack_invalidate(NamedTexturePack* pack, uint32_t x, uint32_t y, uint32_t width,
                                   uint32_t height) {
    // Coordinates count modulo 65536 and then modulo the VRAM size: -8 passed as unsigned becomes
    // 0xFFF8, then 1016. A width of 0x10000 becomes 0 and the call does nothing.
    x &= 0xFFFF;
    y &= 0xFFFF;
    width &= 0xFFFF;
    height &= 0xFFFF;
    if (!pack || width == 0 || height == 0) return;
    if (width > 1024 || height > 512) {
        named_texture_pack_reset_tracking(pack);
        return;
    }
    x %= 1024;
    y %= 512;
    // The part past an edge continues at 0: x 1000 with width 48 gives w1 = 24, one piece at 1000
    // and one at 0, each 24 wide. Pieces with a zero side are skipped below.
    uint32_t w1 = std::min(width, 1024 - x), h1 = std::min(height, 512 - y);
    const Rect pieces[4] = {
        {x, y, w1, h1}, {0, y, width - w1, h1}, {x, 0, w1, height - h1}, {0, 0, width - w1, height - h1}};
    pack->revision += 1;
    try {
        for (const Rect& p : pieces)
            if (p.w && p.h) invalidate_piece(*pack, p);
        retire_unused(*pack);
    } catch (const std::exception&) {  // storage, or a worker that cannot start
        // The cut may have stopped halfway, so all records are dropped rather than leaving some
        // that describe overwritten VRAM. The Sources stay queued and counted for a later
        // retirement or eviction.
        pack->uploads.clear();
        pack->page_sources.clear();
        pack->hash_cache.clear();
        pack->match_caches.clear();
    }
}

// Snapshots a finished transfer, so vram must already hold the new pixels. Returns 1 only when the
// rectangle is now tracked.
int named_texture_pack_track_upload(NamedTexturePack* pack, uint32_t x, uint32_t y, uint32_t width,
                                    uint32_t height, const uint16_t* vram, uint64_t vram_words) {
    if (!pack) return 0;
    x &= 0xFFFF;
    y &= 0xFFFF;
    width &= 0xFFFF;
    height &= 0xFFFF;
    // Runs before the checks below: a transfer that cannot be tracked, such as one that wraps, has
    // still overwritten what was there.
    named_texture_pack_invalidate(pack, x, y, width, height);
    if (!vram_ok(vram, vram_words) || width == 0 || height == 0 || x + width > 1024 || y + height > 512)
        return 0;
    try {
        Rect rect{x, y, width, height};
        if (!pack->uploads.empty()) {
            Upload& u = pack->uploads.back();
            Rect s = u.source->rect;
            bool vertical =
                pack->MaxVRAMWriteCoalesceHeight >= height && x == s.x && width == s.w && y == s.y + s.h;
            bool horizontal =
                pack->MaxVRAMWriteCoalesceWidth >= width && y == s.y && height == s.h && x == s.x + s.w;
            // Only the most recent upload can grow, and only while it is uncut and its Source is
            // not marked sampled. With a height limit of 16, source {0,0,64,16} followed by
            // {0,16,64,16} becomes {0,0,64,32}. A limit of 0 turns merging off in that direction,
            // as height and width are nonzero here.
            if ((vertical || horizontal) && u.splits == 0 && !u.source->sampled) {
                // Popping first leaves the old Source unreferenced, so its bytes can be released
                // before the larger snapshot is taken. From here u is dangling, which is why s is
                // a copy.
                pack->uploads.pop_back();
                retire_unused(*pack);
                Rect merged{s.x, s.y, std::max(s.x + s.w, x + width) - s.x,
                            std::max(s.y + s.h, y + height) - s.y};
                SourceRef src = capture_source(*pack, merged, vram, 0);
                if (!src) return 0;
                pack->uploads.push_back(Upload{src, merged, 0});
                pack->match_caches.clear();
                return 1;
            }
        }
        SourceRef src = capture_source(*pack, rect, vram, 0);
        if (!src) return 0;
        pack->uploads.push_back(Upload{src, rect, 0});
        // The invalidation above removed only matches that overlap the rectangle; a new upload
        // clears the rest too.
        pack->match_caches.clear();
        return 1;
    } catch (const std::exception&) {  // storage, or a worker that cannot start
        return 0;
    }
}

// First half of a VRAM copy: call it before the pixels move, and named_texture_pack_end_copy
// after. Returns 1 when the second half is expected.
int named_texture_pack_begin_copy(NamedTexturePack* pack, uint32_t src_x, uint32_t src_y, uint32_t dst_x,
                                  uint32_t dst_y, uint32_t width, uint32_t height, const uint16_t* vram,
                                  uint64_t vram_words) {
    if (!pack || !vram_ok(vram, vram_words)) return 0;
    src_x &= 0xFFFF;
    src_y &= 0xFFFF;
    dst_x &= 0xFFFF;
    dst_y &= 0xFFFF;
    width &= 0xFFFF;
    height &= 0xFFFF;
    pack->copy_records.clear();
    pack->copy_pending = false;
    if (width == 0 || height == 0 || src_x + width > 1024 || src_y + height > 512 || dst_x + width > 1024 ||
        dst_y + height > 512) {
        named_texture_pack_invalidate(pack, dst_x, dst_y, width, height);
        return 0;
    }
    Rect d{dst_x, dst_y, width, height};
    try {
        if (pack->ConvertCopiesToWrites) {
            // Finalizing may not change the upload list, but copy the
            // references first so a Source stays alive while it is finalized.
            for (const Upload& u : pack->uploads) {
                if (!overlaps(u.rect, d)) continue;
                if (!finalize_source(*pack, *u.source, false)) return 0;
                // An upload that holds the whole destination is set aside, to be captured again
                // after the copy as if the copy had been a write into it. For upload {0,0,64,64},
                // destination {8,8,16,16} qualifies. One that overlaps only partly is finalized
                // here, then left to the invalidation below.
                if (contains(u.rect, d))
                    pack->copy_records.push_back(CopyRecord{u.source->rect, u.rect, u.splits});
            }
            pack->uploads.erase(std::remove_if(pack->uploads.begin(), pack->uploads.end(),
                                               [&](const Upload& u) { return contains(u.rect, d); }),
                                pack->uploads.end());
        }
        // The set-aside uploads have already left the list, so this cannot split them; it retires
        // their Sources once unreferenced.
        named_texture_pack_invalidate(pack, dst_x, dst_y, width, height);
        pack->copy_pending = true;
        return 1;
    } catch (const std::exception&) {  // storage, or a worker that cannot start
        pack->copy_records.clear();
        return 0;
    }
}

int named_texture_pack_end_copy(NamedTexturePack* pack, const uint16_t* vram, uint64_t vram_words) {
    if (!pack || !pack->copy_pending || !vram_ok(vram, vram_words)) return 0;
    // Cleared before any work, so each begin allows one end, even if a capture fails.
    pack->copy_pending = false;
    try {
        for (const CopyRecord& c : pack->copy_records) {
            // Reads the Source's full original rectangle, not just the part still tracked, and
            // restores the upload with its old rectangle and split count.
            SourceRef s = capture_source(*pack, c.source_rect, vram, 0);
            if (!s) {
                pack->copy_records.clear();
                return 0;
            }
            pack->uploads.push_back(Upload{s, c.upload_rect, c.splits});
        }
    } catch (const std::exception&) {  // storage, or a worker that cannot start
        pack->copy_records.clear();
        return 0;
    }
    pack->copy_records.clear();
    pack->match_caches.clear();
    pack->revision += 1;
    return 1;
}

void named_texture_pack_reset_tracking(NamedTexturePack* pack) {
    if (!pack) return;
    bool flushed = named_texture_pack_flush_dumps(pack, nullptr, 0) != -1;
    pack->uploads.clear();
    pack->page_sources.clear();
    pack->copy_records.clear();
    pack->copy_pending = false;
    // If the flush failed, the Sources stay queued and their counters must keep matching them;
    // later retirement can try again.
    if (flushed) {
        pack->sources.clear();
        pack->snapshot_bytes = 0;
        pack->usage_record_count = 0;
    }
    pack->hash_cache.clear();
    pack->match_caches.clear();
    pack->revision += 1;
}

// Replaces dst's tracking with deep copies of src's and leaves src unchanged. Only Sources that a
// record refers to are carried over, queued in order of first reference, which becomes dst's
// eviction order.
int named_texture_pack_copy_tracking(NamedTexturePack* dst, NamedTexturePack* src) {
    if (!dst || !src) return 0;
    if (dst == src) return 1;
    try {
        std::vector<Upload> uploads = src->uploads;
        std::vector<PageSource> pages = src->page_sources;
        std::map<const Source*, SourceRef> clones;
        std::deque<SourceRef> queue;
        uint64_t bytes = 0, usages = 0;
        bool same_root = dst->root == src->root;
        // Clones each Source once, so pieces that shared one still do: two pieces of a 64x64
        // Source add 8192 bytes, not 16384. The map holds an extra reference until return, so
        // retire_unused would find nothing to retire in here.
        auto clone = [&](SourceRef& ref) {
            auto found = clones.find(ref.get());
            if (found != clones.end()) {
                ref = found->second;
                return;
            }
            auto c = std::make_shared<Source>(*ref);
            c->owner = dst;
            // Under a different root, a Source that already has usages is marked pending again for
            // the new pack.
            if (!same_root && !c->usages.empty()) c->pending = 1;
            bytes += uint64_t(c->rect.w) * c->rect.h * 2;
            usages += c->usages.size();
            clones.emplace(ref.get(), c);
            queue.push_back(c);
            ref = c;
        };
        for (Upload& u : uploads) clone(u.source);
        for (PageSource& p : pages) clone(p.source);
        // Both refusals come before dst's lists are replaced, so its own records survive them.
        if (dst->hash_cache_budget < bytes) return 0;
        if (named_texture_pack_flush_dumps(dst, nullptr, 0) == -1) return 0;
        dst->uploads = std::move(uploads);
        dst->page_sources = std::move(pages);
        dst->sources = std::move(queue);
        dst->snapshot_bytes = bytes;
        dst->usage_record_count = usages;
        // Packs with the same root share one history object, so names added through either pack
        // are seen by both.
        if (same_root) dst->dump_history = src->dump_history;
        dst->copy_records.clear();
        dst->copy_pending = false;
        dst->hash_cache.clear();
        dst->match_caches.clear();
        dst->revision += 1;
        return 1;
    } catch (const std::exception&) {  // storage, or a worker that cannot start
        return 0;
    }
}
