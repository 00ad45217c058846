/* Interpreter hook sites: the draw-distance clamp table and the automatic
 * recognisers (screen-cull function test, automatic BLTZ test, backdrop
 * column classifier) with their per-address caches. Called by the RAM
 * interpreter while it executes one instruction; start-up and mods install
 * the clamp sites.
 *
 * Design notes:
 * - A cache entry answers only while its address, g_dirty_ram_code_gen and
 *   the word now at the address all equal what it stored.
 * - Code windows are private copies of RAM; nothing outside main RAM is read. */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/core/memory.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/interp_neighbours.h"
#include "runtime/gpu/ws_interp_sites.h"

extern "C" {
// Decides, for single guest instructions, whether the interpreter should clamp a register, treat a
// compare as part of a screen cull, or replace a backdrop edge value. Clamp sites come from a
// sorted table matched by address and instruction word. The other answers come from pattern
// matching on a copied window of code around the instruction, and are kept in direct-mapped caches
// because that scan is costly. The backdrop path goes furthest: it traces registers backwards to
// recognise a camera-to-column division, finds the two edge offsets after it, and then carries out
// the edge instruction itself.
int g_psx_draw_distance_clamp;
// Holds "switched on and at least one site". It has to be recomputed wherever the switch or the
// site count changes, as the setters and the reset below do.
int g_psx_draw_distance_clamp_live;
int g_ws_bd_from_interp, g_ws_backdrop_lo, g_ws_backdrop_hi;
}

namespace {

constexpr int kMaxSites = 256;
// The first s_site_count entries are kept sorted by physical address, which the binary search
// relies on.
PsxDrawDistanceClampSite s_sites[kMaxSites];
int s_site_count;

struct WindowCacheEntry {
    uint32_t addr;    // guest address, 0 = never used
    uint32_t gen;     // g_dirty_ram_code_gen at the decision
    uint32_t word;    // instruction word at the decision
    int8_t decision;  // the answer
    int16_t param;    // backdrop spacing
};
constexpr uint32_t kCacheEntries = 8192;
WindowCacheEntry s_cull_cache[kCacheEntries];
WindowCacheEntry s_bltz_cache[kCacheEntries];
WindowCacheEntry s_backdrop_cache[kCacheEntries];

inline uint32_t ram_size() {
    uint32_t s = g_psx_ram_size;
    return s > 0x800000u ? 0x800000u : s;
}

// The offset is wrapped by the RAM mask and rounded down to a word, so an unaligned address yields
// the word that contains it.
inline uint32_t ram_word(uint32_t off) {
    uint32_t w;
    std::memcpy(&w, g_psx_ram + (off & g_psx_ram_mask & ~3u), 4);
    return w;
}

// Word now at a guest address, 0 outside main RAM.
inline uint32_t word_at(uint32_t a) {
    const uint32_t p = a & 0x1FFFFFFFu;
    return p < ram_size() ? ram_word(p) : 0;
}

WindowCacheEntry* cache_lookup(WindowCacheEntry* cache, uint32_t a, bool* hit) {
    // Addresses 32 KB apart share a slot, so 0x80010000 and 0x80018000 evict each other. The entry
    // is handed back on a miss too, for cache_store to overwrite. Zeroed entries hold address 0,
    // hence the extra test that stops them from answering for it.
    WindowCacheEntry* e = &cache[(a >> 2) & (kCacheEntries - 1)];
    *hit = e->addr == a && e->gen == g_dirty_ram_code_gen && e->word == word_at(a) && e->addr != 0;
    return e;
}

void cache_store(WindowCacheEntry* e, uint32_t a, int decision, int param) {
    e->addr = a;
    e->gen = g_dirty_ram_code_gen;
    e->word = word_at(a);
    e->decision = (int8_t)decision;
    e->param = (int16_t)param;
}

/* Copies the window around physical P; returns the word count (0 outside
 * RAM) and the window start and the instruction's index. */
uint32_t build_window(uint32_t p, uint32_t reach, uint32_t max_words, uint32_t* out, uint32_t* start,
                      uint32_t* index) {
    const uint32_t rs = ram_size();
    if (p >= rs) return 0;
    // Starts 0x200 bytes before the instruction, or at 0 when there is less room. For p = 0x10000
    // and reach 0x200 the window runs from 0xFE00 to 0x10200: 256 words, with the instruction at
    // index 128. For p = 0x100 it starts at 0 and the index is 64.
    const uint32_t s = (p > 0x200u ? p : 0x200u) - 0x200u;
    uint32_t e = p + reach;
    if (e > rs) e = rs;
    uint32_t n = e > s ? (e - s) / 4 : 0;
    if (n > max_words) n = max_words;
    for (uint32_t i = 0; i < n; i++) out[i] = ram_word(s + 4 * i);
    *start = s;
    *index = (p - s) / 4;
    return n;
}

inline bool site_less(const PsxDrawDistanceClampSite& x, const PsxDrawDistanceClampSite& y) {
    return x.address < y.address;
}

// ---- backdrop classifier helpers ----
inline uint32_t f_op(uint32_t w) {
    return w >> 26;
}
inline uint32_t f_rs(uint32_t w) {
    return (w >> 21) & 31;
}
inline uint32_t f_rt(uint32_t w) {
    return (w >> 16) & 31;
}
inline uint32_t f_rd(uint32_t w) {
    return (w >> 11) & 31;
}
inline uint32_t f_fn(uint32_t w) {
    return w & 63;
}
inline uint32_t f_sh(uint32_t w) {
    return (w >> 6) & 31;
}
// Returned unsigned so that adding it wraps: 0xFFFC becomes 0xFFFFFFFC, which adds as -4.
inline uint32_t sext(uint32_t w) {
    return (uint32_t)(int32_t)(int16_t)(w & 0xFFFF);
}
inline bool is_jr_jalr(uint32_t w) {
    return f_op(w) == 0 && (f_fn(w) == 8 || f_fn(w) == 9);
}

// Register an instruction writes, -1 for none.
int writes_reg(uint32_t w) {
    const uint32_t op = f_op(w);
    if (op == 0) {
        const uint32_t fn = f_fn(w);
        // Covers shifts, JALR, the moves from HI and LO, and the three-register arithmetic group.
        // A NOP is a shift into register 0, so it reports 0 and not -1; callers must not search
        // for register 0.
        if (fn <= 0x07 || fn == 0x09 || fn == 0x10 || fn == 0x12 || (fn >= 0x20 && fn <= 0x2B))
            return (int)f_rd(w);
        return -1;
    }
    // Immediate arithmetic and loads write rt, as do the coprocessor moves on the next line. The
    // link register of JAL is not reported; def_search handles calls on its own.
    if ((op >= 0x08 && op <= 0x0F) || (op >= 0x20 && op <= 0x26)) return (int)f_rt(w);
    if ((op == 0x10 || op == 0x12) && f_rs(w) < 3) return (int)f_rt(w);
    return -1;
}

struct Win {
    const uint32_t* w;
    int n;
    int lo;  // lower bound L
};

// Index of the instruction that last defines r before index k, or -1.
int def_search(const Win& win, int k, uint32_t r, int budget) {
    int m = k - 1;
    while (m >= win.lo) {
        // Here m is the delay slot of an unconditional jump, so m + 1 is not reached from it but
        // only by a branch. The walk goes on from the one earlier branch that targets m + 1: a
        // branch at 10 with offset 10 lands on 21 and fits m = 20. With no such branch, or
        // several, the path is unclear and the search gives up. Each jump crossed uses budget; a
        // budget of 4 allows three.
        if (m > win.lo && f_op(win.w[m - 1]) == 2) {
            int found = -1, hits = 0;
            for (int b = win.lo; b <= m - 2; b++) {
                const uint32_t op = f_op(win.w[b]);
                if (op != 1 && (op < 4 || op > 7)) continue;
                if (b + 1 + (int32_t)sext(win.w[b]) == m + 1) {
                    found = b;
                    hits++;
                }
            }
            if (hits != 1 || budget - 1 <= 0) return -1;
            budget--;
            m = found + 1;  // the branch's delay slot runs on this path
            continue;
        }
        const uint32_t w = win.w[m];
        if (f_op(w) == 3 || (f_op(w) == 0 && f_fn(w) == 9)) {
            // By the MIPS calling convention a callee preserves registers 16 to 23, so only their
            // definitions can be looked for beyond a call.
            if (r < 16 || r > 23) return -1;
            m--;
            continue;
        }
        if (writes_reg(w) == (int)r) return m;
        m--;
    }
    return -1;
}

// Folds LUI, ADDIU, ORI and register moves into a value. Each step searches back from the
// definition just found, not from k, so it sees the register as it was at that point. LUI 0x6666
// followed by ORI 0x6667 gives 0x66666667. The budget bounds the recursion, and the output is
// written only on success.
bool bd_constant(const Win& win, int k, uint32_t r, int budget, uint32_t* out) {
    if (budget <= 0) return false;
    const int d = def_search(win, k, r, budget);
    if (d < 0) return false;
    const uint32_t w = win.w[d];
    const uint32_t op = f_op(w);
    if (op == 0x0F) {
        *out = w << 16;
        return true;
    }
    if (op == 0x09 || op == 0x0D) {
        uint32_t base = 0;
        if (f_rs(w) != 0 && !bd_constant(win, d, f_rs(w), budget - 1, &base)) return false;
        *out = op == 0x09 ? sext(w) + base : (w & 0xFFFFu) | base;
        return true;
    }
    if (op == 0 && (f_fn(w) == 0x21 || f_fn(w) == 0x25)) {
        const uint32_t a = f_rs(w), b = f_rt(w);
        if (a == 0 && b == 0) {
            *out = 0;
            return true;
        }
        if (a != 0 && b != 0) return false;
        return bd_constant(win, d, a ? a : b, budget - 1, out);
    }
    return false;
}

bool bd_camera(const Win& win, int k, uint32_t r, int budget) {
    // Register 0 is refused because any NOP would look like its definition.
    if (budget <= 0 || r == 0) return false;
    const int d = def_search(win, k, r, budget);
    if (d < 0) return false;
    const uint32_t w = win.w[d];
    const uint32_t op = f_op(w);
    // The chain has to end in a halfword load from 0x1F800176, with an address that bd_constant
    // can work out, such as LUI 0x1F80 and offset 0x176.
    if (op == 0x21 || op == 0x25) {
        uint32_t base = 0;
        if (f_rs(w) != 0 && !bd_constant(win, d, f_rs(w), 3, &base)) return false;
        return sext(w) + base == 0x1F800176u;
    }
    if ((op == 0x08 || op == 0x09) && f_rs(w) != 0) return bd_camera(win, d, f_rs(w), budget - 1);
    if (op == 0) {
        const uint32_t fn = f_fn(w);
        // Additions may carry the camera value in either operand, a subtraction only in the first,
        // since subtracting it would reverse its direction.
        if (fn == 0x21 || fn == 0x23 || (fn == 0x25 && (f_rs(w) == 0 || f_rt(w) == 0))) {
            if (bd_camera(win, d, f_rs(w), budget - 1)) return true;
            return fn != 0x23 && bd_camera(win, d, f_rt(w), budget - 1);
        }
    }
    return false;
}

struct BdSite {
    uint32_t addr;     // physical address
    uint8_t kind;      // 1 left edge, 2 right edge
    uint32_t spacing;  // distance between the two edge offsets
};

// A move: ADDU or OR with exactly one register-0 operand; returns its source.
inline bool is_move(uint32_t w, uint32_t* src) {
    if (f_op(w) != 0 || (f_fn(w) != 0x21 && f_fn(w) != 0x25)) return false;
    const uint32_t a = f_rs(w), b = f_rt(w);
    if ((a == 0) == (b == 0)) return false;
    *src = a ? a : b;
    return true;
}

void add_site(BdSite* list, int* n, uint32_t addr, uint8_t kind, uint32_t spacing) {
    // The first classification of an address wins, and sites beyond 32 are dropped.
    for (int i = 0; i < *n; i++)
        if (list[i].addr == addr) return;
    if (*n >= 32) return;
    list[(*n)++] = BdSite{addr, kind, spacing};
}

/* The offsets after the column register D is known; adds the two edge sites. */
void classify_offsets(const uint32_t* w, int n, uint32_t s, int j, uint32_t d, BdSite* list, int* count) {
    int limit = std::min(j + 9, n);
    bool have1 = false;
    int k1 = 0;
    uint32_t f = 0;
    int32_t imm1 = 0;
    for (int k = j + 1; k < limit; k++) {
        const uint32_t x = w[k];
        const uint32_t op = f_op(x);
        int k2 = -1;
        int32_t imm2 = 0;
        uint32_t src;
        if (op == 2) {
            // Only the delay slot still runs on this path, so the scan ends after it.
            limit = std::min(limit, k + 2);
            continue;
        }
        if (op == 1 || op == 3 || (op >= 4 && op <= 7) || is_jr_jalr(x)) return;
        if (is_move(x, &src) && src == d) {
            const uint32_t rd = f_rd(x);
            if (rd == d) return;
            if (have1) {
                if (rd == f) continue;
                k2 = k;
                imm2 = 0;
            } else {
                const uint32_t X = rd;
                // Recognises a clamp to zero: copy d to X, shift d left by 16 to test the sign of
                // its low half, and branch if it is not negative; otherwise X is cleared. Both
                // ways end with d = X + immediate. That d still serves as the column, since a
                // common offset does not alter the distance between the edges. The six
                // instructions are skipped and eight more are allowed.
                if (k + 6 < n && w[k + 1] == ((d << 16) | (d << 11) | (16u << 6)) &&
                    w[k + 2] == (0x04010003u | (d << 21)) &&
                    (w[k + 3] & 0xFFFF0000u) == ((0x09u << 26) | (X << 21) | (d << 16)) &&
                    w[k + 4] == ((X << 11) | 0x21u) && w[k + 5] == w[k + 3]) {
                    limit = std::min(k + 14, n);
                    k += 5;
                    continue;
                }
                have1 = true;
                k1 = k;
                imm1 = 0;
                f = rd;
                continue;
            }
        } else if (op == 0 && ((f_fn(x) == 0x21 && f_rs(x) != 0 && f_rt(x) != 0) || f_fn(x) == 0x23) &&
                   (f_rs(x) == d || f_rt(x) == d)) {
            // Changing the base after the first edge would make the two offsets incomparable;
            // before it, d just moves on to the new register.
            if (have1) return;
            d = f_rd(x);
            continue;
        } else if ((op == 0x08 || op == 0x09) && f_rs(x) == d) {
            if (have1 && f_rt(x) == f) return;
            if (have1) {
                k2 = k;
                imm2 = (int32_t)sext(x);
            } else {
                // The result would replace the column, leaving nothing to measure a second edge
                // from.
                if (f_rt(x) == d) return;
                have1 = true;
                k1 = k;
                imm1 = (int32_t)sext(x);
                f = f_rt(x);
                continue;
            }
        } else if (op == 0 || (op >= 0x08 && op <= 0x0F)) {
            const int wr = writes_reg(x);
            if (wr >= 0 && ((uint32_t)wr == d || (have1 && (uint32_t)wr == f))) return;
            continue;
        } else {
            continue;
        }
        if (k2 >= 0) {
            // The smaller offset is the left edge, whichever comes first in the code. Offsets 0
            // then 20 give kinds 1 and 2, offsets 20 then 0 give 2 and 1, and both pairs have
            // spacing 20. Equal offsets cannot be told apart, so neither is added.
            const int32_t delta = imm2 - imm1;
            if (delta == 0) return;
            const uint32_t spacing = (uint32_t)(delta > 0 ? delta : -delta);
            add_site(list, count, s + 4u * (uint32_t)k1, delta > 0 ? 1 : 2, spacing);
            add_site(list, count, s + 4u * (uint32_t)k2, delta > 0 ? 2 : 1, spacing);
            return;
        }
    }
}

}  // namespace

extern "C" {

// Replaces the whole table; a null list or a count of 0 or less empties it. The entries are
// copied.
int psx_draw_distance_set_clamp_sites(const PsxDrawDistanceClampSite* sites, int count) {
    s_site_count = 0;
    if (sites && count > 0) {
        int keep = count;
        if (count > kMaxSites) {
            std::fprintf(stderr, "karvo: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n",
                         count, kMaxSites);
            keep = kMaxSites;
        }
        for (int i = 0; i < keep; i++) {
            s_sites[i] = sites[i];
            s_sites[i].address &= 0x1FFFFFFFu;
        }
        s_site_count = keep;
        // A stable sort keeps duplicates in the order listed. The lookup stops at the first entry
        // for an address, so that one decides.
        if (keep >= 2) std::stable_sort(s_sites, s_sites + keep, site_less);
    }
    g_psx_draw_distance_clamp_live = g_psx_draw_distance_clamp && s_site_count > 0;
    return s_site_count;
}

const PsxDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t address, uint32_t word) {
    const uint32_t p = address & 0x1FFFFFFFu;
    int lo = 0, hi = s_site_count;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (s_sites[mid].address < p)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The word must match as well, so other code loaded at the same address is not clamped.
    if (lo < s_site_count && s_sites[lo].address == p && s_sites[lo].expected == word) return &s_sites[lo];
    return nullptr;
}

int psx_draw_distance_clamp_site_count(void) {
    return s_site_count;
}

void psx_mod_set_draw_distance_clamp(int on) {
    g_psx_draw_distance_clamp = on != 0;
    g_psx_draw_distance_clamp_live = on != 0 && s_site_count > 0;
}

int psx_mod_draw_distance_clamp_enabled(void) {
    return g_psx_draw_distance_clamp;
}

void interp_clamp_apply(CPUState* cpu, uint32_t address, uint32_t word) {
    const PsxDrawDistanceClampSite* s = psx_draw_distance_clamp_find(address, word);
    // Register 0 is constant and numbers above 31 would index outside the register file, so such
    // sites do nothing.
    if (!s || !psx_game_address_in_text(address) || s->reg == 0 || s->reg > 31) return;
    // An upper limit only: with a maximum of 4096, 5000 becomes 4096 and 3000 stays.
    if ((int32_t)cpu->gpr[s->reg] > s->max) cpu->gpr[s->reg] = (uint32_t)s->max;
    cpu->gpr[0] = 0;
}

int ws_cull_site(uint32_t address) {
    bool hit;
    WindowCacheEntry* e = cache_lookup(s_cull_cache, address, &hit);
    if (hit) return e->decision;
    uint32_t win[257], s, idx;
    const uint32_t n = build_window(address & 0x1FFFFFFFu, 0x200u, 257, win, &s, &idx);
    // The question is about the surrounding code, so neighbouring instructions often get the same
    // answer but are cached separately. An address outside RAM has no window and is stored as 0.
    const int d = n ? (psx_ws_func_has_screen_cull(win, n) ? 1 : 0) : 0;
    cache_store(e, address, d, 0);
    return d;
}

int interp_ws_bltz_auto(uint32_t address) {
    // Tested ahead of the cache, so entries stay valid while the switch changes and nothing is
    // scanned while it is off.
    if (!psx_ws_auto_cull_on()) return 0;
    bool hit;
    WindowCacheEntry* e = cache_lookup(s_bltz_cache, address, &hit);
    if (hit) return e->decision;
    uint32_t win[257], s, idx;
    const uint32_t n = build_window(address & 0x1FFFFFFFu, 0x200u, 257, win, &s, &idx);
    const int d =
        n && idx < n && psx_ws_func_has_screen_cull(win, n) && psx_ws_cull_bltz_at(win, n, idx) ? 1 : 0;
    cache_store(e, address, d, 0);
    return d;
}

// Looks for a division by 80 done as a multiplication: MULT of the camera value by 0x66666667,
// then MFHI, then an arithmetic shift right by 5. A camera value of 400 leaves 160 in HI, and 160
// >> 5 is column 5. Every match in the window adds its edge sites to one list, and the answer is
// the kind found for phys. The spacing is written only when there is a match.
int psx_ws_backdrop_kind_at(const uint32_t* w, uint32_t count, uint32_t start, uint32_t phys,
                            int16_t* param) {
    if (!w || count == 0) return 0;
    const int n = (int)count;
    BdSite list[32];
    int listed = 0;
    for (int i = 0; i < n; i++) {
        const uint32_t x = w[i];
        if ((x & 0xFC00003Fu) != 0x18u || f_rs(x) == f_rt(x)) continue;
        // Register definitions are traced back at most 48 instructions from the multiplication.
        const Win win{w, n, std::max(i - 48, 0)};
        bool ok = false;
        // MULT takes its operands in either order, so both are tried.
        for (int o = 0; o < 2 && !ok; o++) {
            const uint32_t A = o == 0 ? f_rs(x) : f_rt(x);
            const uint32_t B = o == 0 ? f_rt(x) : f_rs(x);
            if (A == 0) continue;
            uint32_t c = 0;
            ok = bd_constant(win, i, A, 4, &c) && c == 0x66666667u && B != 0 && bd_camera(win, i, B, 8);
        }
        if (!ok) continue;
        int h = -1, j = -1;
        uint32_t d = 0;
        for (int q = i + 1; q < std::min(i + 17, n); q++) {
            const uint32_t y = w[q];
            if (f_op(y) == 0 && f_fn(y) == 0x10) {
                h = (int)f_rd(y);
                continue;
            }
            // Control may leave here, so a shift further on need not belong to this product.
            if ((f_op(y) >= 1 && f_op(y) <= 7) || is_jr_jalr(y)) break;
            if (f_op(y) == 0 && f_fn(y) == 3 && h >= 0 && f_rt(y) == (uint32_t)h && f_sh(y) == 5) {
                d = f_rd(y);
                j = q;
                break;
            }
        }
        if (j < 0) continue;
        classify_offsets(w, n, start, j, d, list, &listed);
    }
    for (int i = 0; i < listed; i++) {
        if (list[i].addr == phys) {
            if (param) *param = (int16_t)list[i].spacing;
            return list[i].kind;
        }
    }
    return 0;
}

// Returns 0 with no register touched when the instruction is not an edge site. On 1 the
// destination register already holds the adjusted value.
int interp_ws_backdrop(CPUState* cpu, uint32_t a, uint32_t w) {
    if (!psx_ws_backdrop_preload()) return 0;
    bool hit;
    WindowCacheEntry* e = cache_lookup(s_backdrop_cache, a, &hit);
    int kind;
    int32_t param;
    if (hit) {
        kind = e->decision;
        param = e->param;
    } else {
        uint32_t win[258], s = 0, idx = 0;
        const uint32_t p = a & 0x1FFFFFFFu;
        const uint32_t n = build_window(p, 0x204u, 258, win, &s, &idx);
        int16_t pr = 0;
        kind = n ? psx_ws_backdrop_kind_at(win, n, s, p, &pr) : 0;
        param = pr;
        cache_store(e, a, kind, param);
    }
    if (kind == 0) return 0;
    uint32_t* r = cpu->gpr;
    const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31;
    uint32_t v, dest;
    if (op == 0x08 || op == 0x09) {
        v = r[rs] + sext(w);
        dest = rt;
    } else {
        // The other kind of site is a move, where one operand is register 0; this picks the
        // operand that is not.
        v = rt == 0 ? r[rs] : r[rt];
        dest = rd;
    }
    g_ws_bd_from_interp = 1;
    const int32_t result = psx_ws_backdrop_value((int32_t)v, kind == 2, param);
    r[dest] = (uint32_t)result;
    // The destination may be register 0, which must go on reading as zero.
    r[0] = 0;
    const int32_t r23 = (int16_t)(r[23] & 0xFFFFu);
    // The upper half of this little-endian word is the halfword at 0x1F800176, the camera value
    // that bd_camera looks for.
    const int32_t sp174 = (int16_t)(cpu->read_word(0x1F800174u) >> 16);
    const uint32_t ba = r[16] + 3;
    // Picks one byte out of an aligned word read: an address ending in 3 takes the top byte, by a
    // shift of 24.
    const uint32_t byte = (cpu->read_word(ba & ~3u) >> (8 * (ba & 3))) & 0xFFu;
    psx_ws_backdrop_ring_note(a, kind, param, (int32_t)v, result, r23, sp174, byte, r[20], r[16]);
    // Limits the table index to 256 entries; for 3 the word at r[20] + 12 is read. Outside this
    // range both bounds keep their earlier values.
    if (r23 >= 1 && r23 <= 256) {
        g_ws_backdrop_hi = (int)(cpu->read_word(r[20] + 4 + (uint32_t)(r23 - 1) * 4) + r[20] + 0x400u);
        g_ws_backdrop_lo = (int)r[20];
    }
    return 1;
}

void interp_hook_sites_reset_for_tests(void) {
    s_site_count = 0;
    g_psx_draw_distance_clamp = 0;
    g_psx_draw_distance_clamp_live = 0;
    // Zero bytes mean address 0 in each entry, which marks it as never used.
    std::memset(s_cull_cache, 0, sizeof s_cull_cache);
    std::memset(s_bltz_cache, 0, sizeof s_bltz_cache);
    std::memset(s_backdrop_cache, 0, sizeof s_backdrop_cache);
}

}  // extern "C"
