// GTE precision extras: the geometry-correction table and its render-pass
// checkpoint journal, the frame-generation source map, the SWC2/LWC2
// precision queries and the (empty) diagnostic dumps. The GTE notes vertices
// here; the GPU, the precision shadow, render passes and the debugger ask.
//
// Design notes:
// - A cell is current only when its generation equals the GTE's; a bump makes
//   everything stale at once and memory is cleared only when it wraps.
// - Inside a checkpoint each table cell is journaled at most once (bitmap),
//   so the journal never exceeds one entry per cell.
// - The large grids are allocated on first enable; the table and the bitmap
//   live for the process, the source map while it is switched on.
#include "runtime/core/gte_precision.h"
#include "runtime/gpu/pgxp.h"

#include <cstdlib>
#include <cstring>

extern "C" {
extern uint64_t s_frame_count;  // host frames presented
}

namespace Karvo::GTE {

namespace {

// Gives 4,194,304 cells, so the geometry table takes 64 MiB, the source map 48 MiB and the journal
// bitmap 512 KiB.
constexpr uint32_t kGrid = 2048;  // cells per side, SX/SY -1024..1023
constexpr uint32_t kCells = kGrid * kGrid;
constexpr uint32_t kJournalFirstCap = 16384;
// Must stay a power of two, because a record's slot is its id masked with kFgRing - 1.
constexpr uint32_t kFgRing = 131072;
constexpr uint32_t kFgMaxAge = 4;  // frames before the current one
constexpr int32_t kFgMatchTolerance = 2;

// A zeroed cell counts as stale, since generations in use start at 1; fresh or cleared memory
// therefore needs no further set-up.
struct GeomCell {
    int32_t x;  // 16.16 screen position
    int32_t y;
    uint32_t generation;
    uint32_t ambiguous;  // 1 when two positions met in one generation
};
static_assert(sizeof(GeomCell) == 16, "GeomCell is four 32-bit fields");

struct GckEntry {
    uint32_t cell;  // index into the table
    GeomCell old;   // the cell before its first change in the checkpoint
};

// Holds ids instead of pointers, so a record overwritten in the ring is noticed through fg_held.
struct FgCell {
    uint32_t newest;  // record id, 0 = none
    uint32_t second;  // record id, 0 = none
    uint32_t stamp;   // (frame << 1) | conflict
};

struct FgRecord {
    uint32_t id;
    uint32_t key;
    uint32_t site;
    int32_t x, y, z;
    uint32_t h;
};

GeomCell* s_geom_cache = nullptr;
bool s_geom_enabled = false;
uint32_t s_geom_lookups = 0, s_geom_hits = 0, s_geom_miss_unrec = 0, s_geom_miss_ambig = 0;

int32_t s_gck_depth = 0;
// The table as it was at the outermost begin; a table allocated during the pass differs from it
// and cannot be journaled.
GeomCell* s_gck_cache = nullptr;
uint32_t s_gck_generation = 0;
int32_t s_gck_spec_depth = 0;
bool s_gck_spec_invalidated = false;
uint32_t* s_gck_bits = nullptr;  // kCells bits
GckEntry* s_gck_log = nullptr;
uint32_t s_gck_n = 0, s_gck_cap = 0;
// Set when a change went unjournaled; the rollback then makes the whole table stale instead of
// trusting it.
bool s_gck_lossy = false;

FgCell* s_fgsrc = nullptr;
FgRecord* s_fgsrc_ring = nullptr;
uint32_t s_fgsrc_seq = 0;  // last record id handed out

inline bool in_grid(int32_t sx, int32_t sy) {
    return sx >= -1024 && sx <= 1023 && sy >= -1024 && sy <= 1023;
}
// Row-major index, valid only after in_grid: (-1024, -1024) gives 0, (0, 0) gives 2098176 and
// (1023, 1023) gives 4194303.
inline uint32_t cell_index(int32_t sx, int32_t sy) {
    return (uint32_t)(sy + 1024) * kGrid + (uint32_t)(sx + 1024);
}
inline int32_t unpack_sx(uint32_t sxy) {
    return (int16_t)(sxy & 0xFFFF);
}
inline int32_t unpack_sy(uint32_t sxy) {
    return (int16_t)(sxy >> 16);
}

bool speculative_open() {
    return *timeline_refs().speculative_depth > 0;
}

// Must run before the cell is changed, as it copies the current contents. The bitmap has one bit
// per cell: cell 70 is bit 6 of word 2. Only the first change in a checkpoint is stored, which is
// the value the rollback needs.
void journal_cell(uint32_t i) {
    if (s_geom_cache != s_gck_cache || !s_gck_bits) {
        s_gck_lossy = true;
        return;
    }
    const uint32_t bit = 1u << (i & 31);
    if (s_gck_bits[i >> 5] & bit) return;
    if (s_gck_n == s_gck_cap) {
        const uint32_t cap = s_gck_cap ? s_gck_cap * 2 : kJournalFirstCap;
        // Doubling from 16384 reaches kCells exactly after eight steps. When realloc fails, the
        // old block stays valid, so the entries already logged can still be undone.
        void* p = cap > s_gck_cap ? std::realloc(s_gck_log, (size_t)cap * sizeof(GckEntry)) : nullptr;
        if (!p) {
            s_gck_lossy = true;
            return;
        }
        s_gck_log = static_cast<GckEntry*>(p);
        s_gck_cap = cap;
    }
    // The bit is set only once there is room for the entry, so a set bit means that the old cell
    // is in the log.
    s_gck_bits[i >> 5] |= bit;
    s_gck_log[s_gck_n++] = GckEntry{i, s_geom_cache[i]};
}

// Outputs are written only on a hit. Attempts refused because of a speculative window, a disabled
// table or an off-grid position are not counted as lookups, so lookups equal hits plus the two
// kinds of miss.
int geom_lookup(uint32_t sxy, int32_t* x, int32_t* y, bool count) {
    if (speculative_open() || !s_geom_enabled || !s_geom_cache) return 0;
    const int32_t sx = unpack_sx(sxy), sy = unpack_sy(sxy);
    if (!in_grid(sx, sy)) return 0;
    if (count) s_geom_lookups++;
    const GeomCell& c = s_geom_cache[cell_index(sx, sy)];
    if (c.generation != *timeline_refs().generation) {
        if (count) s_geom_miss_unrec++;
        return 0;
    }
    if (c.ambiguous) {
        if (count) s_geom_miss_ambig++;
        return 0;
    }
    if (x) *x = c.x;
    if (y) *y = c.y;
    if (count) s_geom_hits++;
    return 1;
}

// 32-bit FNV-1a of the caller site and VX, VY, VZ (zero-extended), never 0.
uint32_t fg_key(uint32_t site, const int16_t* v) {
    uint32_t words[4] = {site, (uint16_t)v[0], (uint16_t)v[1], (uint16_t)v[2]};
    uint32_t h = 0x811C9DC5u;
    for (uint32_t w : words) {
        for (int b = 0; b < 4; b++) h = (h ^ ((w >> (8 * b)) & 0xFF)) * 0x01000193u;
    }
    return h ? h : 1;
}

// Id 5 and id 131077 share slot 5, so the stored id must be compared; a mismatch means that the
// older record has been overwritten.
const FgRecord* fg_held(uint32_t id) {
    if (id == 0) return nullptr;
    const FgRecord& r = s_fgsrc_ring[id & (kFgRing - 1)];
    return r.id == id ? &r : nullptr;
}

bool fg_match(const FgRecord* a, const FgRecord& b) {
    auto close = [](int32_t p, int32_t q) {
        // The difference is taken in 64 bits because two 32-bit coordinates far apart would
        // overflow.
        const int64_t d = (int64_t)p - q;
        return d >= -kFgMatchTolerance && d <= kFgMatchTolerance;
    };
    return a && close(a->x, b.x) && close(a->y, b.y) && close(a->z, b.z);
}

uint32_t fg_frame() {
    return (uint32_t)(s_frame_count + 1) & 0x7FFFFFFFu;
}

// Files one vertex under its screen cell. A cell keeps up to two distinct camera-space points per
// frame; nearly equal points share an entry, and the smaller key wins whatever the order of
// drawing. A first vertex in a new frame replaces everything the cell held.
void fg_note_one(uint32_t sxy, uint32_t site, const GTEState& s, const int16_t* v, uint32_t h) {
    const int32_t sx = unpack_sx(sxy), sy = unpack_sy(sxy);
    if (!in_grid(sx, sy)) return;
    // Id 0 marks an empty entry, so the counter skips it on wrapping.
    if (++s_fgsrc_seq == 0) s_fgsrc_seq = 1;
    const uint32_t id = s_fgsrc_seq;
    int32_t cam[3];
    for (int n = 0; n < 3; n++) {
        // The translation is scaled by 4096 to match the 4.12 matrix. With translation 100, a
        // matrix diagonal of 4096 and a coordinate of 50, the sum 409600 + 204800 shifts down to
        // 150.
        const int64_t a = (int64_t)s.tr[n] * 4096 + (int64_t)s.rt[3 * n] * v[0] +
                          (int64_t)s.rt[3 * n + 1] * v[1] + (int64_t)s.rt[3 * n + 2] * v[2];
        cam[n] = (int32_t)(a >> 12);
    }
    FgRecord& r = s_fgsrc_ring[id & (kFgRing - 1)];
    r = FgRecord{id, fg_key(site, v), site, cam[0], cam[1], cam[2], h};
    FgCell& c = s_fgsrc[cell_index(sx, sy)];
    const uint32_t f = fg_frame();
    if ((c.stamp >> 1) != f || c.newest == 0) {
        c = FgCell{id, 0, f << 1};
        return;
    }
    const FgRecord* newest = fg_held(c.newest);
    // A match implies that the record is still held, so reading its key below is valid; fg_match
    // returns false for null.
    if (fg_match(newest, r)) {
        if (r.key < newest->key) c.newest = id;
        return;
    }
    if (c.second == 0) {
        c.second = id;
        return;
    }
    const FgRecord* second = fg_held(c.second);
    if (fg_match(second, r)) {
        if (r.key < second->key) c.second = id;
        return;
    }
    // Neither entry could take this point, so the cell is refused by lookups until a later frame
    // restarts it.
    c.stamp |= 1;
}

void fg_free() {
    std::free(s_fgsrc);
    std::free(s_fgsrc_ring);
    s_fgsrc = nullptr;
    s_fgsrc_ring = nullptr;
}

void copy_out(const FgRecord& r, GteFgSourceRecord* out) {
    *out = GteFgSourceRecord{r.key, r.site, r.x, r.y, r.z, r.h};
}

uint32_t empty_dump(char* text, uint32_t size) {
    if (text && size) text[0] = '\0';
    return 0;
}

}  // namespace

// Once the counter restarts, cells left from its previous round could carry a number that becomes
// current again, so they have to be cleared.
void geom_table_wrapped() {
    if (s_geom_cache) std::memset(s_geom_cache, 0, (size_t)kCells * sizeof(GeomCell));
}

void geom_note_vertex(int64_t x, int64_t y, uint32_t sxy) {
    if (speculative_open() || *timeline_refs().replay_open || !s_geom_enabled || !s_geom_cache ||
        !pgxp_position_fallback())
        return;
    const int32_t sx = unpack_sx(sxy), sy = unpack_sy(sxy);
    // The outermost rows and columns are left out because SXY saturates at -1024 and 1023: a
    // vertex there may lie far off screen and share its cell with unrelated ones.
    if (sx < -1023 || sx > 1022 || sy < -1023 || sy > 1022) return;
    const uint32_t i = cell_index(sx, sy);
    // Has to precede the write below, or the log would keep the new value.
    if (s_gck_depth > 0) journal_cell(i);
    GeomCell& c = s_geom_cache[i];
    const int32_t px = (int32_t)x, py = (int32_t)y;
    const uint32_t gen = *timeline_refs().generation;
    if (c.generation != gen)
        c = GeomCell{px, py, gen, 0};
    else if (c.x != px || c.y != py)
        c.ambiguous = 1;
}

// Call it after the command, when RTPT has filled SXY0-SXY2 from V0-V2 and RTPS has pushed its V0
// result into SXY2. Masking the return address makes 0x80012340 and 0xA0012340 the same site.
void fgsrc_note(const GTEState& s, uint32_t op, uint32_t caller_ra) {
    if (!s_fgsrc || *timeline_refs().replay_open) return;
    const uint32_t site = caller_ra & 0x1FFFFFFFu;
    const uint32_t h = gte_h_scaled(s.h);
    if (op == 0x30) {
        for (int i = 0; i < 3; i++) fg_note_one(s.sxy[i], site, s, s.v[i], h);
    } else {
        fg_note_one(s.sxy[2], site, s, s.v[0], h);
    }
}

}  // namespace Karvo::GTE

using namespace Karvo::GTE;

extern "C" {

int gte_precision_load_word(uint32_t address, uint32_t value, int32_t* x, int32_t* y, uint16_t* depth) {
    if (speculative_open()) return 0;
    return pgxp_load_precise_word(address, value, x, y, depth);
}

void gte_precision_invalidate_word(void) {}

void gte_precision_tracking_set(int on) {
    pgxp_set_enabled(on);
}

// The precision shadow is told of each nested level, but the state here is saved only at the
// outermost one. If the bitmap cannot be allocated, the first change marks the journal lossy.
void gte_precision_checkpoint_begin(void) {
    pgxp_checkpoint_begin();
    if (s_gck_depth++ > 0) return;
    if (s_geom_cache && !s_gck_bits)
        s_gck_bits = static_cast<uint32_t*>(std::calloc(kCells / 32, sizeof(uint32_t)));
    const GteTimelineRefs t = timeline_refs();
    s_gck_cache = s_geom_cache;
    s_gck_generation = *t.generation;
    s_gck_spec_depth = *t.speculative_depth;
    s_gck_spec_invalidated = *t.speculative_invalidated;
    s_gck_n = 0;
}

void gte_precision_checkpoint_rollback(void) {
    if (s_gck_depth == 0) {
        pgxp_checkpoint_rollback();
        return;
    }
    if (--s_gck_depth > 0) {
        pgxp_checkpoint_rollback();
        return;
    }
    // Clearing just the logged bits leaves the bitmap all zero for the next checkpoint without
    // sweeping 512 KiB.
    for (uint32_t n = s_gck_n; n-- > 0;) {
        const GckEntry& e = s_gck_log[n];
        if (s_gck_cache) s_gck_cache[e.cell] = e.old;
        if (s_gck_bits) s_gck_bits[e.cell >> 5] &= ~(1u << (e.cell & 31));
    }
    s_gck_n = 0;
    const GteTimelineRefs t = timeline_refs();
    *t.speculative_depth = s_gck_spec_depth;
    *t.speculative_invalidated = s_gck_spec_invalidated;
    // The old generation may return only if each changed cell was restored. Saved at 7 and bumped
    // to 9 in the pass, it goes back to 7 and the cells of generation 7 are current again.
    // Otherwise a bump makes them all stale.
    if (s_gck_lossy || s_geom_cache != s_gck_cache) {
        s_gck_lossy = false;
        timeline_bump();
    } else if (*t.generation < s_gck_generation) {
        *t.generation += 1;  // wrapped during the pass
        timeline_nclip_records_stale();
    } else {
        *t.generation = s_gck_generation;
    }
    pgxp_checkpoint_rollback();
}

void gte_geometry_correction_set(int on) {
    s_geom_lookups = s_geom_hits = s_geom_miss_unrec = s_geom_miss_ambig = 0;
    if (on) {
        if (!s_geom_cache) s_geom_cache = static_cast<GeomCell*>(std::calloc(kCells, sizeof(GeomCell)));
        s_geom_enabled = s_geom_cache != nullptr;
    } else {
        s_geom_enabled = false;
    }
    // Vertices are not noted while the table is off, so positions from before the switch must not
    // count as current afterwards.
    timeline_bump();
    gpu_pgxp_rederive_enable();
}

int gte_geometry_correction_enabled(void) {
    return s_geom_enabled ? 1 : 0;
}

uint32_t gte_geometry_correction_hits(void) {
    return s_geom_hits;
}

void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* stale, uint32_t* ambiguous) {
    if (lookups) *lookups = s_geom_lookups;
    if (hits) *hits = s_geom_hits;
    if (stale) *stale = s_geom_miss_unrec;
    if (ambiguous) *ambiguous = s_geom_miss_ambig;
}

int gte_geometry_correction_lookup(uint32_t sxy, int32_t* x, int32_t* y) {
    return geom_lookup(sxy, x, y, true);
}

int gte_geometry_correction_lookup_probe(uint32_t sxy, int32_t* x, int32_t* y) {
    return geom_lookup(sxy, x, y, false);
}

// Switching on again while on keeps the records. Switching off frees both blocks, but the id
// counter runs on.
void gte_fg_source_set(int on) {
    if (!on) {
        fg_free();
        return;
    }
    if (s_fgsrc) return;
    s_fgsrc = static_cast<FgCell*>(std::calloc(kCells, sizeof(FgCell)));
    s_fgsrc_ring = static_cast<FgRecord*>(std::calloc(kFgRing, sizeof(FgRecord)));
    // Both blocks exist or neither does, which lets the other functions test s_fgsrc alone.
    if (!s_fgsrc || !s_fgsrc_ring) fg_free();
}

int gte_fg_source_enabled(void) {
    return s_fgsrc ? 1 : 0;
}

int gte_fg_source_lookup(uint32_t sxy, GteFgSourceRecord out[2]) {
    if (!s_fgsrc || !out) return 0;
    const int32_t sx = unpack_sx(sxy), sy = unpack_sy(sxy);
    if (!in_grid(sx, sy)) return 0;
    const FgCell& c = s_fgsrc[cell_index(sx, sy)];
    if (c.newest == 0 || (c.stamp & 1)) return 0;
    // The masked subtraction survives the wrap of the 31-bit frame number: frame 2 against stamp
    // 0x7FFFFFFF gives age 3.
    const uint32_t age = (fg_frame() - (c.stamp >> 1)) & 0x7FFFFFFFu;
    if (age > kFgMaxAge) return 0;
    int n = 0;
    // Either record may have left the ring, so the result can be 0 even for a recent cell, and
    // out[0] may hold the second record.
    if (const FgRecord* r = fg_held(c.newest)) copy_out(*r, &out[n++]);
    if (const FgRecord* r = fg_held(c.second)) copy_out(*r, &out[n++]);
    return n;
}

uint32_t gte_get_exec_count(void) {
    return 0;
}
uint32_t gte_rtp_ring_total(void) {
    return 0;
}
uint32_t gte_latch_total(void) {
    return 0;
}
uint32_t gte_intpl_ring_total(void) {
    return 0;
}
// The last argument has no effect; a null buffer or size 0 is accepted and also gives 0.
uint32_t gte_rtp_ring_dump_json(char* text, uint32_t size, uint32_t) {
    return empty_dump(text, size);
}
uint32_t gte_intpl_ring_dump_json(char* text, uint32_t size, uint32_t) {
    return empty_dump(text, size);
}
uint32_t gte_latch_dump_json(char* text, uint32_t size, uint32_t) {
    return empty_dump(text, size);
}
uint32_t gte_fstat_dump_json(char* text, uint32_t size, uint32_t) {
    return empty_dump(text, size);
}

}  // extern "C"
