// Upload tracking and matching of the CRC-keyed pack: every CPU-to-VRAM
// upload is remembered as fragments of VRAM that still hold its words, later
// writes cut those fragments, and a textured draw matches when exactly one
// tracked upload covers all it samples and (upload CRC, CLUT CRC) is a key.
// A 32 x 16 grid of 32 x 32-word cells keeps both to the uploads nearby.
#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "render/hdtex/hd_texture_pack_internal.h"

namespace hdcrc {
namespace {

// Byte table of the reflected CRC-32, built at compile time. Entry i is the register after i has
// been shifted out bit by bit: 128 needs seven plain shifts to become 1, and the eighth gives
// 0xEDB88320.
struct CrcTable {
    uint32_t v[256];
    constexpr CrcTable() : v() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            v[i] = c;
        }
    }
};
constexpr CrcTable crc_table;

// Eight bytes per step: slice k advances a byte through k more zero bytes,
// so four words fold in with eight independent lookups.
struct CrcSlices {
    uint32_t v[8][256];
    constexpr CrcSlices() : v() {
        for (uint32_t i = 0; i < 256; ++i) v[0][i] = crc_table.v[i];
        // Each slice is derived from the one before it, so k has to run upward.
        for (int k = 1; k < 8; ++k)
            for (uint32_t i = 0; i < 256; ++i) v[k][i] = (v[k - 1][i] >> 8) ^ crc_table.v[v[k - 1][i] & 0xFF];
    }
};
constexpr CrcSlices crc_slices;

// Works on the raw register: callers start with 0xFFFFFFFF and complement the result. Each word
// counts as two bytes, low byte first, whatever the host's byte order.
uint32_t crc_words(uint32_t crc, const uint16_t* words, size_t count) {
    const auto& t = crc_slices.v;
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        // The register is folded into the first four bytes only; the other four enter as they are.
        const uint32_t lo = crc ^ (uint32_t(words[i]) | uint32_t(words[i + 1]) << 16);
        const uint32_t hi = uint32_t(words[i + 2]) | uint32_t(words[i + 3]) << 16;
        // The first byte has seven more behind it and uses slice 7, the last has none and uses
        // slice 0. The result equals eight steps of the byte loop below.
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    // Takes the zero to three words left over from the steps of four.
    for (; i < count; ++i) {
        uint16_t w = words[i];
        crc = crc_table.v[(crc ^ w) & 0xFF] ^ (crc >> 8);
        crc = crc_table.v[(crc ^ (w >> 8)) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

// Grows `into` to the box around both rectangles. Empty ones are skipped, because an all-zero
// rectangle would otherwise pull the box to the origin: merging (640, 0, 64, 256) into an empty
// box must give just that rectangle.
void merge(Rect& into, const Rect& r) {
    if (r.w == 0 || r.h == 0) return;
    if (into.w == 0 || into.h == 0) {
        into = r;
        return;
    }
    uint32_t x0 = std::min(into.x, r.x), y0 = std::min(into.y, r.y);
    uint32_t x1 = std::max(into.x + into.w, r.x + r.w), y1 = std::max(into.y + into.h, r.y + r.h);
    into = Rect{x0, y0, x1 - x0, y1 - y0};
}

Rect bounds(const Upload& u) {
    return Rect{u.x, u.y, u.w, u.h};
}

void set_bounds(Upload& u, const Rect& r) {
    u.x = r.x;
    u.y = r.y;
    u.w = r.w;
    u.h = r.h;
}

// Cell columns and rows under a rectangle, clamped to the grid.
bool cell_span(const Rect& r, uint32_t& c0, uint32_t& c1, uint32_t& r0, uint32_t& r1) {
    // An empty rectangle has no last word, and the w - 1 below would wrap around.
    if (r.w == 0 || r.h == 0) return false;
    c0 = std::min(r.x >> 5, kCellColumns - 1);
    r0 = std::min(r.y >> 5, kCellRows - 1);
    // These are the last column and row inside the rectangle, not one past it. With x = 30, a
    // width of 2 ends at 31 and stays in column 0, while a width of 4 ends at 33 and also reaches
    // column 1.
    uint32_t xe = r.x + r.w - 1, ye = r.y + r.h - 1;
    c1 = xe >= kVramWidth ? kCellColumns - 1 : xe >> 5;
    r1 = ye >= kVramHeight ? kCellRows - 1 : ye >> 5;
    return true;
}

bool contains(const Fragment& f, uint32_t x, uint32_t y) {
    return x >= f.x && x < f.x + f.w && y >= f.y && y < f.y + f.h;
}

bool inside(const Rect& outer, const Rect& r) {
    return r.x >= outer.x && r.y >= outer.y && r.x + r.w <= outer.x + outer.w &&
           r.y + r.h <= outer.y + outer.h;
}

// The upload of an id taken from the cells, or null. The list is kept in id
// order, so a binary search finds it without hashing; what it lands on is
// checked, and the id map answers when the search misses.
const Upload* indexed_upload(const HdTexturePack& pack, uint64_t id) {
    const auto& list = pack.uploads;
    auto it =
        std::lower_bound(list.begin(), list.end(), id, [](const Upload& u, uint64_t v) { return u.id < v; });
    if (it != list.end() && it->id == id) return &*it;  // cells list indexed ids only
    // Uploads loaded from a stream have unique ids but not necessarily ascending ones, so the
    // search can miss an id that is present.
    auto at = pack.index_ids.find(id);
    return at == pack.index_ids.end() ? nullptr : &list[at->second];
}

// True when the fragments leave nothing of r uncovered.
bool covered(const std::vector<Fragment>& fragments, const Rect& r) {
    // Most draws sit inside one fragment; only the rest need the cutting.
    for (const Fragment& f : fragments)
        if (r.x >= f.x && r.y >= f.y && r.x + r.w <= f.x + f.w && r.y + r.h <= f.y + f.h) return true;
    // Starts with r as the only uncovered piece and cuts every fragment out of what is left. For r
    // = (0, 0, 64, 32), the fragment (0, 0, 32, 32) leaves (32, 0, 32, 32), and a second fragment
    // there leaves nothing. The source fields play no part.
    std::vector<Fragment> rest{Fragment{r.x, r.y, r.w, r.h, 0, 0}}, next;
    for (const Fragment& f : fragments) {
        next.clear();
        Rect cut = rect_of(f);
        for (const Fragment& piece : rest) {
            Fragment out[4];
            size_t n = subtract_fragment(piece, cut, out);
            next.insert(next.end(), out, out + n);
        }
        rest.swap(next);
        if (rest.empty()) return true;
    }
    return false;
}

}  // namespace

// For x = 1000, y = 500, w = 50, h = 20 the pieces are (1000, 500, 24, 12), (0, 500, 26, 12),
// (1000, 0, 24, 8) and (0, 0, 26, 8), with sources (0, 0), (24, 0), (0, 12) and (24, 12). The size
// limits keep a wrapped piece from reaching back into the main one.
size_t physical_fragments(uint32_t x, uint32_t y, uint32_t w, uint32_t h, Fragment out[4]) {
    if (w < 1 || w > kVramWidth || h < 1 || h > kVramHeight) return 0;
    // The masks work as a modulo because both VRAM dimensions are powers of two.
    uint32_t x0 = x & (kVramWidth - 1), y0 = y & (kVramHeight - 1);
    uint32_t w0 = std::min(w, kVramWidth - x0), h0 = std::min(h, kVramHeight - y0);
    size_t n = 0;
    out[n++] = Fragment{x0, y0, w0, h0, 0, 0};
    if (w > w0) out[n++] = Fragment{0, y0, w - w0, h0, w0, 0};
    if (h > h0) out[n++] = Fragment{x0, 0, w0, h - h0, 0, h0};
    if (w > w0 && h > h0) out[n++] = Fragment{0, 0, w - w0, h - h0, w0, h0};
    return n;
}

size_t physical_rects(uint32_t x, uint32_t y, uint32_t w, uint32_t h, Rect out[4]) {
    Fragment f[4];
    size_t n = physical_fragments(x, y, w, h, f);
    for (size_t i = 0; i < n; ++i) out[i] = rect_of(f[i]);
    return n;
}

// The pieces above and below take the full width, and those at the sides only the rows of the
// overlap, so they are disjoint. Cutting (16, 16, 32, 32) from (0, 0, 64, 64) leaves (0, 0, 64,
// 16), (0, 48, 64, 16), (0, 16, 16, 32) and (48, 16, 16, 32). The result is 0 when r covers f.
size_t subtract_fragment(const Fragment& f, const Rect& r, Fragment out[4]) {
    if (!overlaps(rect_of(f), r)) {
        out[0] = f;
        return 1;
    }
    uint32_t top = std::max(f.y, r.y), bottom = std::min(f.y + f.h, r.y + r.h);
    uint32_t left = std::max(f.x, r.x), right = std::min(f.x + f.w, r.x + r.w);
    size_t n = 0;
    if (top > f.y) out[n++] = Fragment{f.x, f.y, f.w, top - f.y, f.sx, f.sy};
    if (f.y + f.h > bottom)
        out[n++] = Fragment{f.x, bottom, f.w, f.y + f.h - bottom, f.sx, f.sy + bottom - f.y};
    if (left > f.x) out[n++] = Fragment{f.x, top, left - f.x, bottom - top, f.sx, f.sy + top - f.y};
    if (f.x + f.w > right)
        out[n++] =
            Fragment{right, top, f.x + f.w - right, bottom - top, f.sx + right - f.x, f.sy + top - f.y};
    return n;
}

Rect bounds_of(const std::vector<Fragment>& fragments) {
    Rect r{0, 0, 0, 0};
    for (const Fragment& f : fragments) merge(r, rect_of(f));
    return r;
}

// Row by row: column 31 of row 15 is cell 511, the last one.
uint16_t upload_index_cell(uint32_t column, uint32_t row) {
    return uint16_t(column + row * kCellColumns);
}

// The upload's bounds must be current and its cell list empty, since the bounds choose the cells
// and a second registration would list the id twice. An upload without fragments is left out of
// the index.
void upload_index_add(HdTexturePack& pack, size_t position) {
    pack.tracking_revision += 1;
    Upload& u = pack.uploads[position];
    uint32_t c0, c1, r0, r1;
    if (u.fragments.empty() || !cell_span(bounds(u), c0, c1, r0, r1)) return;
    pack.index_ids[u.id] = position;
    for (uint32_t row = r0; row <= r1; ++row)
        for (uint32_t col = c0; col <= c1; ++col) {
            uint16_t cell = upload_index_cell(col, row);
            pack.cells[cell].push_back(u.id);
            u.cells.push_back(cell);
        }
}

// Works from the cells recorded when the upload was added, not from its bounds, so it still finds
// every listing after the fragments have changed. The upload itself stays in the pack's list.
void upload_index_remove(HdTexturePack& pack, Upload& upload) {
    pack.tracking_revision += 1;
    for (uint16_t cell : upload.cells) {
        std::vector<uint64_t>& ids = pack.cells[cell];
        ids.erase(std::remove(ids.begin(), ids.end(), upload.id), ids.end());
    }
    upload.cells.clear();
    pack.index_ids.erase(upload.id);
}

void upload_index_clear(HdTexturePack& pack) {
    pack.tracking_revision += 1;
    for (auto& ids : pack.cells) ids.clear();
    pack.index_ids.clear();
    for (Upload& u : pack.uploads) u.cells.clear();
}

// Needed whenever positions in the upload list shift, because index_ids stores them. It is also
// where `tracked` shrinks back to the exact box; cuts that empty no upload leave it larger than
// necessary.
void upload_index_rebuild(HdTexturePack& pack) {
    upload_index_clear(pack);
    pack.tracked = Rect{0, 0, 0, 0};
    for (size_t i = 0; i < pack.uploads.size(); ++i) {
        upload_index_add(pack, i);
        merge(pack.tracked, bounds(pack.uploads[i]));
    }
}

// The ids are only candidates: sharing a cell does not mean touching the rectangle, so callers
// still test the geometry.
void upload_index_collect(const HdTexturePack& pack, const Rect* rects, size_t count,
                          std::vector<uint64_t>& out) {
    out.clear();
    for (size_t i = 0; i < count; ++i) {
        uint32_t c0, c1, r0, r1;
        if (!cell_span(rects[i], c0, c1, r0, r1)) continue;
        for (uint32_t row = r0; row <= r1; ++row)
            for (uint32_t col = c0; col <= c1; ++col) {
                const auto& ids = pack.cells[upload_index_cell(col, row)];
                out.insert(out.end(), ids.begin(), ids.end());
            }
    }
    // An upload is listed in every cell it touches and rectangles can share cells, so the same id
    // may arrive many times.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

}  // namespace hdcrc

using namespace hdcrc;

uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count) {
    // Zero is also what the CRC of no data comes to, since the complement of 0xFFFFFFFF is 0.
    if (!words || count == 0) return 0;
    return ~crc_words(0xFFFFFFFFu, words, count);
}

// Gives 0 when the VRAM buffer is missing or short, and for depth 2 and above, where no palette is
// read.
uint32_t hd_texture_hash_clut(const uint16_t* vram, size_t vram_words, uint16_t clut_x, uint16_t clut_y,
                              uint8_t depth) {
    if (!vram || vram_words < size_t(kVramWidth) * kVramHeight || depth >= 2) return 0;
    size_t count = depth == 0 ? 16 : 256;
    const uint16_t* row = vram + size_t(clut_y & (kVramHeight - 1)) * kVramWidth;
    uint16_t palette[256];
    // A palette that runs past the right edge continues at column 0 of the same row: with clut_x =
    // 1020, entry 4 comes from column 0.
    for (size_t i = 0; i < count; ++i) palette[i] = row[(clut_x + i) & (kVramWidth - 1)];
    return ~crc_words(0xFFFFFFFFu, palette, count);
}

namespace {

// Cuts the written rectangle out of every tracked upload and drops the uploads left with nothing.
void invalidate(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    if (!pack || w < 1 || w > kVramWidth || h < 1 || h > kVramHeight) return;
    if (pack->tracked.w == 0 || pack->tracked.h == 0) return;
    // The quick exit applies only to writes that do not wrap, as a plain rectangle cannot describe
    // the others. It relies on `tracked` never being smaller than the union of all bounds.
    if (uint32_t(x) + w <= kVramWidth && uint32_t(y) + h <= kVramHeight &&
        !overlaps(Rect{x, y, w, h}, pack->tracked))
        return;
    Rect pieces[4];
    size_t n = physical_rects(x, y, w, h, pieces);
    // The ids are copied out first because the loop below edits the very cell lists they come
    // from.
    std::vector<uint64_t> candidates;
    upload_index_collect(*pack, pieces, n, candidates);
    bool emptied = false;
    std::vector<Fragment> kept;
    for (uint64_t id : candidates) {
        auto at = pack->index_ids.find(id);
        if (at == pack->index_ids.end()) continue;
        // Positions and references stay valid through the whole loop because emptied uploads are
        // erased only after it.
        size_t position = at->second;
        Upload& u = pack->uploads[position];
        for (size_t p = 0; p < n; ++p) {
            // The bounds are refreshed after each piece that cuts, so the next piece is tested
            // against what is left.
            if (u.fragments.empty() || !overlaps(bounds(u), pieces[p])) continue;
            kept.clear();
            bool changed = false;
            for (const Fragment& f : u.fragments) {
                if (!overlaps(rect_of(f), pieces[p])) {
                    kept.push_back(f);
                    continue;
                }
                Fragment out[4];
                size_t m = subtract_fragment(f, pieces[p], out);
                kept.insert(kept.end(), out, out + m);
                changed = true;
            }
            // The bounds can overlap a write that falls in a gap between fragments. Then the index
            // and the revision stay as they are, and remembered matches remain valid.
            if (!changed) continue;
            u.fragments.swap(kept);
            // The order matters: removal uses the recorded cells, then the bounds are updated, and
            // only then can adding pick the new cells.
            upload_index_remove(*pack, u);
            if (u.fragments.empty()) {
                set_bounds(u, Rect{0, 0, 0, 0});
                emptied = true;
            } else {
                set_bounds(u, bounds_of(u.fragments));
                upload_index_add(*pack, position);
            }
        }
    }
    if (!emptied) return;
    auto& list = pack->uploads;
    list.erase(std::remove_if(list.begin(), list.end(), [](const Upload& u) { return u.fragments.empty(); }),
               list.end());
    // Erasing moved later uploads to new positions, so every stored position has to be renewed.
    upload_index_rebuild(*pack);
}

int track_upload(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h, const uint16_t* pixels,
                 size_t pixel_count, uint32_t* out_crc) {
    if (out_crc) *out_crc = 0;
    if (!pack || !pixels || w < 1 || w > kVramWidth || h < 1 || h > kVramHeight ||
        pixel_count < size_t(w) * h)
        return 0;
    uint32_t crc = hd_texture_crc32_words_le(pixels, size_t(w) * h);
    // Older uploads are cut before the new one joins the list; done afterwards, the write would
    // erase its own upload.
    invalidate(pack, x, y, w, h);
    Upload u;
    // Ids only rise here, so appending keeps an ascending list ascending for the binary search in
    // indexed_upload.
    u.id = pack->next_upload_id++;
    u.crc = crc;
    u.width = w;
    u.height = h;
    Fragment pieces[4];
    size_t n = physical_fragments(x, y, w, h, pieces);
    u.fragments.assign(pieces, pieces + n);
    Rect b = bounds_of(u.fragments);
    set_bounds(u, b);
    merge(pack->tracked, b);
    pack->uploads.push_back(std::move(u));
    // Adding the newcomer alone leaves the index as a full rebuild would:
    // every other upload is already registered under its current bounds.
    upload_index_add(*pack, pack->uploads.size() - 1);
    if (out_crc) *out_crc = crc;
    return 1;
}

int match_tracked(const HdTexturePack& pack, const HdTextureDrawQuery& q, const Rect* rects, size_t nr,
                  uint32_t clut, HdTextureMatch& m);

// The memo slot of a key, made on first use; null when it cannot be had
// (matching then goes without).
MatchMemo* memo_slot(const HdTexturePack& pack, uint64_t k0, uint64_t k1) {
    if (pack.match_memo.empty()) {
        try {
            // New slots carry revision 0 while the pack's revision starts at 1, so an unused slot
            // does not look like an answer.
            pack.match_memo.resize(kMatchMemoSlots);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    const uint64_t h = (k0 ^ (k1 * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    // The top eight bits of the hash choose one of 256 slots. Keys that share a slot overwrite
    // each other, which costs only a new search because the full key is compared before use.
    return &pack.match_memo[size_t(h >> 56) % kMatchMemoSlots];
}

// The CLUT CRC of a valid query, as hd_texture_hash_clut gives it. Draws
// reuse one palette for long stretches: the words of the last one are kept
// with their CRC, and a compare replaces the CRC while they stay the same.
uint32_t clut_crc_of(const HdTexturePack& pack, const HdTextureDrawQuery& q) {
    if (q.depth >= 2) return 0;
    const size_t count = q.depth == 0 ? 16 : 256;
    const uint16_t* row = q.vram + size_t(q.clut_y & (kVramHeight - 1)) * kVramWidth;
    uint16_t palette[256];
    for (size_t i = 0; i < count; ++i) palette[i] = row[(q.clut_x + i) & (kVramWidth - 1)];
    ClutMemo& m = pack.clut_memo;
    // The count is compared too, since a 16-word palette could equal the start of a remembered
    // 256-word one.
    if (m.count != count || std::memcmp(m.words, palette, count * sizeof palette[0]) != 0) {
        m.crc = ~crc_words(0xFFFFFFFFu, palette, count);
        m.count = count;
        std::memcpy(m.words, palette, count * sizeof palette[0]);
    }
    return m.crc;
}

// Returns 1 for a single match, 0 for none, 2 when the choice is ambiguous and -1 for an invalid
// query. `out` is filled only with 1 and is otherwise left reset.
int match(const HdTexturePack* pack, const HdTextureDrawQuery* query, HdTextureMatch* out) {
    if (out) *out = HdTextureMatch{};
    if (!pack || !query || query->depth > 2 || !query->vram ||
        query->vram_words < size_t(kVramWidth) * kVramHeight)
        return -1;
    const HdTextureDrawQuery& q = *query;
    // Texels per 16-bit VRAM word: four at depth 0, two at depth 1, one at depth 2.
    uint32_t t = q.depth == 0 ? 4 : q.depth == 1 ? 2 : 1;
    uint32_t us[2][2], vs[2][2];
    size_t nu = 0, nv = 0;
    // A maximum below the minimum means the range runs through 255 back to 0 and is split: 240 to
    // 15 becomes 240 to 255 and 0 to 15. V is treated alike.
    if (q.u_max >= q.u_min) {
        us[nu][0] = q.u_min, us[nu++][1] = q.u_max;
    } else {
        us[nu][0] = q.u_min, us[nu++][1] = 255;
        us[nu][0] = 0, us[nu++][1] = q.u_max;
    }
    if (q.v_max >= q.v_min) {
        vs[nv][0] = q.v_min, vs[nv++][1] = q.v_max;
    } else {
        vs[nv][0] = q.v_min, vs[nv++][1] = 255;
        vs[nv][0] = 0, vs[nv++][1] = q.v_max;
    }
    // Up to two U ranges times two V ranges, each split into at most four pieces by the VRAM
    // edges, makes 16.
    Rect rects[16];
    size_t nr = 0;
    // U is converted to whole words at both ends before the width is taken. At depth 0, U from 5
    // to 10 lies in words 1 and 2, so the width is 2.
    for (size_t i = 0; i < nv; ++i)
        for (size_t j = 0; j < nu; ++j)
            nr += physical_rects(q.x_base + us[j][0] / t, q.y_base + vs[i][0],
                                 us[j][1] / t - us[j][0] / t + 1, vs[i][1] - vs[i][0] + 1, rects + nr);
    if (nr == 0) return -1;
    // The palette is read on every call, before the memo is consulted. A palette change in VRAM
    // thus alters the key even when the tracking revision has not moved.
    const uint32_t clut = clut_crc_of(*pack, q);

    // The answer depends on the box, the CLUT's words and the tracking only:
    // a repeat under the same tracking revision is answered from the memo.
    const uint64_t k0 = uint64_t(q.x_base) | uint64_t(q.y_base) << 16 | uint64_t(q.depth) << 32 |
                        uint64_t(q.u_min) << 40 | uint64_t(q.u_max) << 48 | uint64_t(q.v_min) << 56;
    // Each field has its own bits in the two words, so different queries cannot produce the same
    // key.
    const uint64_t k1 = uint64_t(q.v_max) | uint64_t(clut) << 8;
    MatchMemo* memo = memo_slot(*pack, k0, k1);
    if (memo && memo->revision == pack->tracking_revision && memo->k0 == k0 && memo->k1 == k1) {
        if (out && memo->result == 1) *out = memo->match;
        return memo->result;
    }
    HdTextureMatch m{};
    const int result = match_tracked(*pack, q, rects, nr, clut, m);
    // Misses and ambiguous answers are remembered as well. The path and name pointers stay good
    // because the entry table does not change after creation.
    if (memo) *memo = MatchMemo{pack->tracking_revision, k0, k1, result, m};
    if (out && result == 1) *out = m;
    return result;
}

int match_tracked(const HdTexturePack& pack_ref, const HdTextureDrawQuery& q, const Rect* rects, size_t nr,
                  uint32_t clut, HdTextureMatch& m) {
    const HdTexturePack* pack = &pack_ref;
    const uint32_t t = q.depth == 0 ? 4 : q.depth == 1 ? 2 : 1;
    // Kept between draws (one per thread) so that a match allocates nothing.
    thread_local std::vector<uint64_t> candidates;
    upload_index_collect(*pack, rects, nr, candidates);
    const Upload* found = nullptr;
    const EntryRecord* entry = nullptr;
    for (uint64_t id : candidates) {
        const Upload* indexed = indexed_upload(*pack, id);
        if (!indexed || indexed->fragments.empty()) continue;
        const Upload& u = *indexed;
        // Coverage first: it rules out most neighbours without a table lookup.
        bool all = true;
        // The bounds test is cheap and comes first; only an upload whose box holds the rectangle
        // is checked fragment by fragment. Every rectangle must pass, so a draw that spans two
        // uploads matches neither.
        for (size_t r = 0; r < nr && all; ++r)
            all = inside(bounds(u), rects[r]) && covered(u.fragments, rects[r]);
        if (!all) continue;
        // The upload's CRC is the high half of the key and the CLUT's the low half, which is 0 at
        // depth 2.
        auto e = pack->entries.find(uint64_t(u.crc) << 32 | clut);
        if (e == pack->entries.end()) continue;
        // A second covering upload with a key ends the search even if its CRC equals the first
        // one's, as its origin may differ.
        if (e->second.ambiguous || found) return 2;
        found = &u;
        entry = &e->second;
    }
    if (!found) return 0;
    m.texture_crc = entry->texture_crc;
    m.clut_crc = entry->clut_crc;
    m.path = entry->path.c_str();
    m.name = entry->name.c_str();
    m.upload_id = found->id;
    m.upload_width = found->width;
    m.upload_height = found->height;
    // The origin is where the box's first word lies inside the upload, counted in VRAM words
    // rather than texels. With x_base 640, U from 16 at depth 0 and an intact upload at x = 640,
    // px is 644 and origin_x is 4.
    uint32_t px = (q.u_min / t + q.x_base) & (kVramWidth - 1), py = (q.v_min + q.y_base) & (kVramHeight - 1);
    for (const Fragment& f : found->fragments)
        if (contains(f, px, py)) {
            m.origin_x = uint16_t(px - f.x + f.sx);
            m.origin_y = uint16_t(py - f.y + f.sy);
            break;
        }
    return 1;
}

}  // namespace

// Tracking is best effort: out of memory it forgets everything (matches
// resume as the game uploads again) instead of failing the GPU's write.
int hd_texture_pack_track_upload(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                                 const uint16_t* pixels, size_t pixel_count, uint32_t* out_crc) {
    try {
        return track_upload(pack, x, y, w, h, pixels, pixel_count, out_crc);
    } catch (const std::exception&) {
        hd_texture_pack_reset_tracking(pack);
        if (out_crc) *out_crc = 0;
        return 0;
    }
}

void hd_texture_pack_invalidate(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    try {
        invalidate(pack, x, y, w, h);
    } catch (const std::exception&) {
        // A cut that was only partly done could leave fragments claiming overwritten words, so all
        // tracking is dropped.
        hd_texture_pack_reset_tracking(pack);
    }
}

int hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* query, HdTextureMatch* out) {
    try {
        return match(pack, query, out);
    } catch (const std::exception&) {
        // The pack is const here and its tracking is untouched by a failed search, so only the
        // answer is given up.
        if (out) *out = HdTextureMatch{};
        return -1;
    }
}

// The next upload id is kept, so ids are not reused after a reset, and clearing the index advances
// the revision, which retires remembered matches. Nothing here allocates, which lets the
// out-of-memory handlers call it.
void hd_texture_pack_reset_tracking(HdTexturePack* pack) {
    if (!pack) return;
    pack->uploads.clear();
    upload_index_clear(*pack);
    pack->tracked = Rect{0, 0, 0, 0};
}

size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack) {
    return pack ? pack->uploads.size() : 0;
}

// Unpacks the page word: bits 0 to 3 give x in steps of 64 words, bit 4 selects y = 256, bits 7
// and 8 are the depth, and depth 3 is refused. 0x9A means x = 640, y = 256, depth 1.
int hd_texture_pack_match_draw(HdTexturePack* pack, uint16_t texpage, uint16_t clut_x, uint16_t clut_y,
                               uint8_t u_min, uint8_t u_max, uint8_t v_min, uint8_t v_max,
                               const uint16_t* vram, size_t vram_words, HdTextureMatch* out) {
    if (out) *out = HdTextureMatch{};
    uint8_t depth = uint8_t((texpage >> 7) & 3);
    if (depth == 3) return -1;
    HdTextureDrawQuery q{};
    q.x_base = uint16_t((texpage & 15) * 64);
    q.y_base = (texpage & 0x10) ? 256 : 0;
    q.depth = depth;
    q.u_min = u_min;
    q.u_max = u_max;
    q.v_min = v_min;
    q.v_max = v_max;
    q.clut_x = clut_x;
    q.clut_y = clut_y;
    q.vram = vram;
    q.vram_words = vram_words;
    return hd_texture_pack_match(pack, &q, out);
}
