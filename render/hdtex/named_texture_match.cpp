// Draw matching: which replacements cover the texels a draw samples, found
// through tracked uploads (texupload names) and page-rectangle hashes
// (texpage names), de-duplicated, ranked, and memoised per query. Each call
// has fixed budgets so a pathological pack cannot stall a frame.
#include <algorithm>
#include <bit>
#include <new>

#include "render/hdtex/named_texture_pack_internal.h"

namespace named_layout {
namespace {

constexpr uint64_t kWholeVram = 0x80000;
constexpr uint32_t kEntryBudget = 4096;
constexpr uint32_t kRectBudget = 4096;
// In bytes. All of VRAM is 1024 * 512 * 2 = 0x100000 bytes, so one call may hash at most four
// times that.
constexpr uint64_t kHashBudget = 0x400000;
constexpr size_t kCandidateLimit = 256;
constexpr size_t kResultLimit = 64;

// Unwinds both search phases from any depth. named_texture_pack_match_parts catches it and turns
// it into a result of -1.
struct OverBudget {};

// Checks that the palette the draw uses now is the one named in the key. It reads VRAM directly,
// so q must have passed query_rect.
bool palette_ok(const NamedTextureKey& key, const HdTextureDrawQuery& q) {
    if (q.depth == 2) return key.palette_hash == 0;
    uint32_t first = key.palette_first, last = key.palette_last;
    if (first > last) return false;
    if (q.depth == 0 && last >= 16) return false;
    if (q.clut_x % 16 != 0 || q.clut_x >= 1024 || q.clut_y >= 512) return false;
    const uint16_t* row = q.vram + size_t(q.clut_y) * 1024 + q.clut_x;
    uint64_t h;
    bool full = first == 0 && last == (q.depth == 0 ? 15u : 255u);
    if (full) {
        // Cut at the VRAM edge just as record_usage cuts it, or a dumped name would not match the
        // draw it came from. An 8-bit palette at clut_x = 960 hashes 64 words.
        uint32_t n = std::min<uint32_t>(q.depth == 0 ? 16 : 256, 1024u - q.clut_x);
        h = named_texture_hash_words_le(row, n);
    } else {
        // A reduced range is not cut: it has to end within the VRAM row, or the key cannot match.
        if (last + q.clut_x > 1023) return false;
        // Has to stay the same computation as the reduced-range hash in finalize_source.
        h = named_texture_hash_words_le(row, last - first + 1);
    }
    return h == key.palette_hash;
}

// Leaves out key.st and the entry number on purpose of the caller: the opaque and semi-transparent
// variants of one part compare equal, and the caller then picks between them.
bool same_part(const NamedTextureMatch& a, const NamedTextureMatch& b) {
    return a.key.kind == b.key.kind && a.key.format == b.key.format &&
           a.key.texture_hash == b.key.texture_hash && a.key.palette_hash == b.key.palette_hash &&
           a.key.palette_first == b.key.palette_first && a.key.palette_last == b.key.palette_last &&
           a.origin_x == b.origin_x && a.origin_y == b.origin_y && a.region_width == b.region_width &&
           a.region_height == b.region_height && a.visible_x == b.visible_x && a.visible_y == b.visible_y &&
           a.visible_width == b.visible_width && a.visible_height == b.visible_height;
}

// Page replacements come first, then larger regions. The entry number and visible position break
// ties, because std::sort does not keep the order of equal elements.
bool ranks_before(const NamedTextureMatch& a, const NamedTextureMatch& b) {
    if (a.key.kind != b.key.kind) return a.key.kind == 1;
    uint32_t aa = uint32_t(a.region_width) * a.region_height, ba = uint32_t(b.region_width) * b.region_height;
    if (aa != ba) return aa > ba;
    if (a.entry != b.entry) return a.entry < b.entry;
    if (a.visible_y != b.visible_y) return a.visible_y < b.visible_y;
    return a.visible_x < b.visible_x;
}

// Compares the vram pointer, not the words behind it. A memo entry therefore holds only while the
// VRAM contents, uploads and replacement indexes stay as they were; whatever changes them has to
// drop the memo.
bool same_query(const MatchCache& m, const HdTextureDrawQuery& q, uint32_t semi) {
    const HdTextureDrawQuery& c = m.query;
    return m.semi == semi && c.vram == q.vram && c.x_base == q.x_base && c.y_base == q.y_base &&
           c.depth == q.depth && c.clut_x == q.clut_x && c.clut_y == q.clut_y && c.u_min == q.u_min &&
           c.u_max == q.u_max && c.v_min == q.v_min && c.v_max == q.v_max;
}

// The memo index. Design notes: slot i of MatchIndex holds the insertion
// number of a memo entry, whose position is number - first; entries are
// only ever inserted at the back and evicted from the front, so positions
// never need rewriting. Lookups take the lowest matching position, which is
// what an oldest-first scan of the memo finds.
static_assert(std::has_single_bit(MatchIndex::kSlots), "the memo index wraps with a mask");
// The probe loops stop only at an empty slot, so a full table would make them run forever.
static_assert(MatchIndex::kSlots >= 2 * kMatchCacheSize, "the memo index must stay at most half full");
constexpr size_t kSlotMask = MatchIndex::kSlots - 1;

// Over exactly the fields same_query compares; the top bits pick the slot.
uint64_t query_hash(const HdTextureDrawQuery& q, uint32_t semi) {
    // Four 16-bit fields fill the word without overlap. A field added to same_query may be left
    // out of the hash, but a field hashed and not compared there would make equal queries miss.
    uint64_t geometry =
        uint64_t(q.x_base) | uint64_t(q.y_base) << 16 | uint64_t(q.clut_x) << 32 | uint64_t(q.clut_y) << 48;
    uint64_t texels = uint64_t(q.depth) | uint64_t(q.u_min) << 8 | uint64_t(q.u_max) << 16 |
                      uint64_t(q.v_min) << 24 | uint64_t(q.v_max) << 32 | uint64_t(semi) << 40;
    uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(q.vram)) * 0x9E3779B97F4A7C15ull ^
                 geometry * 0xC2B2AE3D27D4EB4Full ^ texels * 0x165667B19E3779F9ull;
    // Folds the high half into the low one so that the last multiplication carries both into the
    // top bits, which home_slot uses.
    h ^= h >> 32;
    return h * 0xD6E8FEB86659FD93ull;
}

constexpr int kSlotBits = std::countr_zero(MatchIndex::kSlots);
// With 2^k slots this keeps the top k bits, so the result is a valid slot without masking.
size_t home_slot(uint64_t hash) {
    return size_t(hash >> (64 - kSlotBits));
}

// Linear probing from the home slot. The number is stored plus one because 0 marks an empty slot.
// There must be a free slot.
void index_put(MatchIndex& index, uint64_t hash, uint64_t number) {
    size_t i = home_slot(hash);
    while (index.slots[i].number != 0) i = (i + 1) & kSlotMask;
    index.slots[i] = MatchIndex::Slot{hash, number + 1};
}

// Makes the index describe the memo; false when the memo is larger than
// matching ever makes it, and only a scan can answer.
bool index_sync(NamedTexturePack& pack) {
    const std::vector<MatchCache>& memo = pack.match_caches;
    if (memo.size() > kMatchCacheSize) return false;
    MatchIndex& index = pack.match_index;
    // Only the sizes are compared. A memo that was cleared is noticed, but code replacing entries
    // while keeping their count would have to reset the index itself.
    if (index.size == memo.size()) return true;
    index.slots.fill(MatchIndex::Slot{});
    index.first = 0;
    // With first back at 0, an entry's insertion number equals its position.
    for (size_t i = 0; i < memo.size(); ++i) index_put(index, query_hash(memo[i].query, memo[i].semi), i);
    index.size = memo.size();
    return true;
}

// Needs a successful index_sync before it, since it trusts slot positions to be within the memo.
const MatchCache* index_find(const NamedTexturePack& pack, const HdTextureDrawQuery& q, uint32_t semi,
                             uint64_t hash) {
    const MatchIndex& index = pack.match_index;
    const MatchCache* hit = nullptr;
    // Starting at size makes any valid position an improvement. The whole probe run is walked,
    // because slot order does not follow insertion order once the table has wrapped or closed
    // gaps.
    size_t best = index.size;
    for (size_t i = home_slot(hash); index.slots[i].number != 0; i = (i + 1) & kSlotMask) {
        const MatchIndex::Slot& slot = index.slots[i];
        if (slot.hash != hash) continue;
        // With first = 10, a slot holding 13 is insertion number 12 and so position 2.
        size_t position = size_t(slot.number - 1 - index.first);
        if (position < best && same_query(pack.match_caches[position], q, semi)) {
            best = position;
            hit = &pack.match_caches[position];
        }
    }
    return hit;
}

// Drops match_caches[0] from the index (before the memo erases it), closing
// the gap by shifting later slots of the probe run back.
void index_drop_front(NamedTexturePack& pack) {
    MatchIndex& index = pack.match_index;
    const MatchCache& front = pack.match_caches.front();
    // Searches by insertion number, not by hash, so an equal hash further along cannot be taken
    // for it. The front entry must be in the index, or the probe has nothing to stop it.
    size_t gap = home_slot(query_hash(front.query, front.semi));
    while (index.slots[gap].number != index.first + 1) gap = (gap + 1) & kSlotMask;
    for (size_t j = (gap + 1) & kSlotMask; index.slots[j].number != 0; j = (j + 1) & kSlotMask) {
        // With the gap at 5 and j = 7, an entry with home 6 stays, since a probe from 6 never
        // crosses the gap. One with home 5 must move, or the emptied slot would cut its probe
        // short.
        size_t home = home_slot(index.slots[j].hash);
        // Slot j may move into the gap unless its home lies cyclically in (gap, j].
        bool stays = gap <= j ? (home > gap && home <= j) : (home > gap || home <= j);
        if (stays) continue;
        index.slots[gap] = index.slots[j];
        gap = j;
    }
    index.slots[gap] = MatchIndex::Slot{};
    // Raising first lowers the position of each remaining entry by one, which is what erasing the
    // front of the memo does to the vector.
    ++index.first;
    --index.size;
}

// State of one match call: the query, its rectangle qr in VRAM words, s texels per word, the
// amounts spent against the budgets, and the candidates in the order found.
struct Search {
    NamedTexturePack& pack;
    const HdTextureDrawQuery& q;
    Rect qr;
    int32_t s;
    uint32_t entries = 0, rects = 0;
    uint64_t hashed = 0;
    std::vector<NamedTextureMatch> found;

    void count_entry() {
        if (++entries > kEntryBudget) throw OverBudget{};
    }

    // Takes the visible area in page texels with exclusive ends and drops it if empty. The entry
    // number handed out is one-based, and path points into pack.entries, so it is valid only as
    // long as that entry is left unchanged.
    void add(uint64_t number, int32_t ox, int32_t oy, int32_t vx0, int32_t vy0, int32_t vx1, int32_t vy1) {
        if (vx1 <= vx0 || vy1 <= vy0) return;
        const Replacement& r = pack.entries[number];
        NamedTextureMatch m{};
        m.key = r.key;
        m.entry = number + 1;
        m.path = r.path.c_str();
        m.origin_x = ox;
        m.origin_y = oy;
        m.region_width = r.key.width;
        m.region_height = r.key.height;
        m.visible_x = vx0;
        m.visible_y = vy0;
        m.visible_width = uint16_t(vx1 - vx0);
        m.visible_height = uint16_t(vy1 - vy0);
        found.push_back(m);
    }

    // Looks up each overlapping upload by the hash taken of its source, so no texels are hashed
    // here, only palettes.
    void phase_uploads() {
        const int32_t px = q.x_base, py = q.y_base;
        for (Upload& u : pack.uploads) {
            if (!overlaps(u.rect, qr)) continue;
            Source& src = *u.source;
            src.sampled = 1;
            auto it = pack.upload_index[q.depth].find(src.hash);
            if (it == pack.upload_index[q.depth].end()) continue;
            for (uint64_t number : it->second) {
                count_entry();
                const NamedTextureKey& k = pack.entries[number].key;
                // The hash covers a run of words without their layout, so a 64x32 and a 32x64
                // upload can share it. The size in the name tells them apart.
                if (k.source_width != src.rect.w || k.source_height != src.rect.h) continue;
                // The replacement's area in VRAM words, used to discard it before the costlier
                // palette hash.
                Rect extent{src.rect.x + k.offset_x / uint32_t(s), src.rect.y + k.offset_y,
                            k.width / uint32_t(s), k.height};
                if (!overlaps(extent, qr)) continue;
                if (found.size() >= kCandidateLimit) throw OverBudget{};
                if (!palette_ok(k, q)) continue;
                // Moves the origin from upload to page coordinates, in texels. It can be negative:
                // at 4 bits, an upload at x = 48 on a page at 64 has origin (48 - 64) * 4 = -64.
                int32_t ox = int32_t(k.offset_x) + (int32_t(src.rect.x) - px) * s;
                int32_t oy = int32_t(k.offset_y) + (int32_t(src.rect.y) - py);
                // The visible part is common to the replacement, what u.rect still covers and the
                // draw. u_max and v_max are inclusive, hence the + 1 on the far ends.
                int32_t vx0 = std::max({ox, (int32_t(u.rect.x) - px) * s, int32_t(q.u_min)});
                int32_t vx1 = std::min(
                    {ox + int32_t(k.width), (int32_t(u.rect.x + u.rect.w) - px) * s, int32_t(q.u_max) + 1});
                int32_t vy0 = std::max({oy, int32_t(u.rect.y) - py, int32_t(q.v_min)});
                int32_t vy1 = std::min(
                    {oy + int32_t(k.height), int32_t(u.rect.y + u.rect.h) - py, int32_t(q.v_max) + 1});
                add(number, ox, oy, vx0, vy0, vx1, vy1);
            }
        }
    }

    // Each rectangle named by some page replacement is hashed as VRAM stands and looked up among
    // the replacements for that rectangle.
    void phase_pages() {
        const int32_t px = q.x_base, py = q.y_base;
        for (auto& [rk, pr] : pack.page_index[q.depth]) {
            (void)rk;
            // pr is in texels relative to the page; VRAM rectangles are in words, so only x and
            // width are divided by s.
            Rect vr{uint32_t(px + pr.x / s), uint32_t(py + pr.y), uint32_t(pr.w / s), uint32_t(pr.h)};
            if (!overlaps(vr, qr)) continue;
            if (++rects > kRectBudget) throw OverBudget{};
            const HashCacheEntry* cached = nullptr;
            // Like the memo, the cache is keyed by pointer and rectangle, so its entries hold only
            // while those VRAM words are unchanged.
            for (const HashCacheEntry& e : pack.hash_cache)
                if (e.vram == q.vram && e.x == vr.x && e.y == vr.y && e.w == vr.w && e.h == vr.h) {
                    cached = &e;
                    break;
                }
            uint64_t h;
            if (cached) {
                h = cached->hash;
            } else {
                // Only cache misses count here, in bytes, and the budget is tested before the work
                // is done.
                hashed += uint64_t(vr.w) * vr.h * 2;
                if (hashed > kHashBudget) throw OverBudget{};
                h = named_texture_hash_rect(q.vram, q.vram_words, uint16_t(vr.x), uint16_t(vr.y),
                                            uint16_t(vr.w), uint16_t(vr.h));
                if (pack.hash_cache_entries > 0) {
                    // The oldest hash makes room for the new one. A capacity of zero turns the
                    // cache off.
                    if (pack.hash_cache.size() >= pack.hash_cache_entries)
                        pack.hash_cache.erase(pack.hash_cache.begin());
                    pack.hash_cache.push_back(HashCacheEntry{vr.x, vr.y, vr.w, vr.h, h, q.vram});
                }
            }
            auto it = pr.by_hash.find(h);
            if (it == pr.by_hash.end()) continue;
            for (uint64_t number : it->second) {
                count_entry();
                if (found.size() >= kCandidateLimit) throw OverBudget{};
                const NamedTextureKey& k = pack.entries[number].key;
                if (!palette_ok(k, q)) continue;
                int32_t vx0 = std::max({pr.x, (int32_t(vr.x) - px) * s, int32_t(q.u_min)});
                int32_t vx1 = std::min(
                    {pr.x + int32_t(k.width), (int32_t(vr.x + vr.w) - px) * s, int32_t(q.u_max) + 1});
                int32_t vy0 = std::max(pr.y, int32_t(q.v_min));
                int32_t vy1 = std::min({pr.y + int32_t(k.height), pr.y + pr.h, int32_t(q.v_max) + 1});
                add(number, pr.x, pr.y, vx0, vy0, vx1, vy1);
            }
        }
    }
};

}  // namespace

// Validates a query and gives the VRAM words it samples. False means the draw cannot be handled,
// which callers treat as no match rather than an error.
bool query_rect(const HdTextureDrawQuery* q, Rect& out) {
    if (!q || !q->vram || q->vram_words < kWholeVram || q->depth > 2) return false;
    if (q->u_max < q->u_min || q->v_max < q->v_min) return false;
    if (q->x_base % 64 != 0 || q->x_base >= 1024 || (q->y_base != 0 && q->y_base != 256)) return false;
    // A page must end within 1024 words: 896 + 128 and 768 + 256 just fit. A 4-bit page is 64 wide
    // and fits at any valid base.
    if (q->depth == 1 && q->x_base > 896) return false;
    if (q->depth == 2 && q->x_base > 768) return false;
    uint32_t s = q->depth == 0 ? 4 : q->depth == 1 ? 2 : 1;
    out.x = q->x_base + q->u_min / s;
    out.y = q->y_base + q->v_min;
    // Both end texels are included. At 4 bits, u 5..9 touches words 1 and 2, so x is base + 1 and
    // w = 9/4 + 1 - 5/4 = 2.
    out.w = q->u_max / s + 1 - q->u_min / s;
    out.h = uint32_t(q->v_max) - q->v_min + 1;
    return out.x + out.w <= 1024 && out.y + out.h <= 512;
}

}  // namespace named_layout

using namespace named_layout;

// Returns 1 with ranked parts, 0 for no match, 2 when a kept part has a duplicated entry, and -1
// for bad arguments, a spent budget, too many parts or too little capacity. count is zero except
// when parts are delivered.
int32_t named_texture_pack_match_parts(NamedTexturePack* pack, const HdTextureDrawQuery* query, uint32_t semi,
                                       NamedTextureMatch* out, uint64_t capacity, uint64_t* count) {
    if (!count) return -1;
    *count = 0;
    if (!pack || !query || (!out && capacity != 0)) return -1;
    Rect qr;
    if (!query_rect(query, qr)) return 0;
    uint32_t semi01 = semi ? 1 : 0;
    auto deliver = [&](int32_t result, const std::vector<NamedTextureMatch>& results) -> int32_t {
        // Too small a buffer gives -1 with count still 0. The answer is memoised by then, so a
        // second call with more room does not search again.
        if (capacity < results.size()) return -1;
        std::copy(results.begin(), results.end(), out);
        *count = results.size();
        return result;
    };
    const uint64_t hash = query_hash(*query, semi01);
    if (index_sync(*pack)) {
        if (const MatchCache* m = index_find(*pack, *query, semi01, hash))
            return deliver(m->result, m->results);
    } else {
        for (const MatchCache& m : pack->match_caches)
            if (same_query(m, *query, semi01)) return deliver(m.result, m.results);
    }
    try {
        int32_t s = query->depth == 0 ? 4 : query->depth == 1 ? 2 : 1;
        Search search{*pack, *query, qr, s, 0, 0, 0, {}};
        int32_t answer;
        std::vector<NamedTextureMatch> kept;
        try {
            search.phase_uploads();
            search.phase_pages();
            for (const NamedTextureMatch& c : search.found) {
                // The first candidate for a part stays unless a later one fits the draw's
                // semi-transparency and the kept one does not.
                auto dup = std::find_if(kept.begin(), kept.end(),
                                        [&](const NamedTextureMatch& k) { return same_part(k, c); });
                if (dup == kept.end()) {
                    kept.push_back(c);
                } else if (c.key.st == semi01 && dup->key.st != semi01) {
                    *dup = c;
                }
            }
            if (kept.empty()) {
                answer = 0;
            } else if (kept.size() > kResultLimit) {
                answer = -1;
                // Cleared because deliver and the memo would otherwise hand out parts with a
                // failing result.
                kept.clear();
            } else if (std::any_of(kept.begin(), kept.end(), [&](const NamedTextureMatch& m) {
                           return pack->entries[m.entry - 1].duplicate_seen;
                       })) {
                answer = 2;
                kept.clear();
            } else {
                std::sort(kept.begin(), kept.end(), ranks_before);
                answer = 1;
            }
        } catch (const OverBudget&) {
            // The note is written once per pack, since a pack that exceeds the budget is likely to
            // do so on many draws.
            if (!pack->budget_noted) {
                note(*pack, "page candidate geometry/hash budget exceeded");
                pack->budget_noted = true;
            }
            // This failure is memoised like any other answer, so repeating the draw does not spend
            // the whole budget again.
            answer = -1;
            kept.clear();
        }
        const bool indexed = index_sync(*pack);
        if (pack->match_caches.size() > kMatchCacheSize - 1) {
            // Must come before the erase, because it reads the front entry to find its slot.
            if (indexed) index_drop_front(*pack);
            pack->match_caches.erase(pack->match_caches.begin());
        }
        // The index is updated only afterwards, so if this throws, the index and memo still agree
        // in size.
        pack->match_caches.push_back(MatchCache{*query, semi01, answer, kept});
        if (indexed) {
            MatchIndex& index = pack->match_index;
            // The next insertion number: with first = 10 and 3 entries it is 13, which maps to
            // position 3, the one just pushed.
            index_put(index, hash, index.first + index.size);
            ++index.size;
        }
        return deliver(answer, kept);
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// Looks for one replacement that covers the whole draw. Returns 1 if exactly one does, 0 if none,
// and 2 if several do; other results of the parts search pass through with out left empty.
int32_t named_texture_pack_match_draw(NamedTexturePack* pack, const HdTextureDrawQuery* query, uint32_t semi,
                                      NamedTextureMatch* out) {
    if (!out) return -1;
    *out = NamedTextureMatch{};
    if (!pack || !query) return -1;
    // As large as kResultLimit, so the parts search cannot fail for lack of capacity.
    NamedTextureMatch parts[64];
    uint64_t n = 0;
    int32_t r = named_texture_pack_match_parts(pack, query, semi, parts, 64, &n);
    if (r != 1) return r;
    int found = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const NamedTextureMatch& m = parts[i];
        if (m.visible_x <= query->u_min && m.visible_y <= query->v_min &&
            query->u_max < m.visible_x + m.visible_width && query->v_max < m.visible_y + m.visible_height) {
            // A second covering part makes the choice ambiguous, so the first one already written
            // to out is taken back.
            if (++found == 2) {
                *out = NamedTextureMatch{};
                return 2;
            }
            *out = m;
        }
    }
    return found ? 1 : 0;
}

// The same search for a draw that is not semi-transparent.
int32_t named_texture_pack_match(NamedTexturePack* pack, const HdTextureDrawQuery* query,
                                 NamedTextureMatch* out) {
    return named_texture_pack_match_draw(pack, query, 0, out);
}
