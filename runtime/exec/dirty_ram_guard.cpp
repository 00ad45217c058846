/* Code-validity guard: page marks of RAM that may hold loaded code, the game's
 * reference text image, and the overlay watch page generations. The
 * dispatchers ask it before running native code; the bus reports stores.
 *
 * Design notes:
 * - Page p of every bitmap is bit p % 32 of word p / 32 (4 KiB pages).
 * - g_dirty_ram_code_gen only counts up; it moves on a boot reset, a bitmap
 *   load, a marked range and a kernel-area page first marked by a store.
 * - A diverged page stays refused until bless, resync or a new image.
 * - The image is the caller's buffer; nothing here frees it.
 * - Range comparisons that found RAM equal to the image are remembered per
 *   range. The bus notes every store that writes a text byte differing from
 *   the image, which bumps that page's write count; a remembered range is
 *   reused only while the sum of its pages' counts and the verify epoch
 *   (image, restore, reset and load events) are unchanged. Whole accepted
 *   checks are remembered too, against the epoch, the code generation, the
 *   bounds and the total write count.
 * - RAM written around the bus must be followed by the restore resync (or
 *   happen inside a render pass, where nothing is reused). */
#include <cstring>

#include "platform/env.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/interp_neighbours.h"
#include "runtime/exec/kernel_patch_ranges.h"

extern "C" {
uint32_t dirty_ram_bitmap[64];
uint32_t g_dirty_ram_code_gen;
uint64_t g_text_native_blocked;
uint64_t g_text_exact_mismatches;
uint32_t g_text_diverged_pages;
uint32_t g_text_exact_last_range_lo, g_text_exact_last_range_len, g_text_exact_last_mismatch;
uint32_t g_text_exact_last_live, g_text_exact_last_ref;
uint32_t g_text_image_lo = 0x10000u;
uint32_t g_overlay_region_floor = 0x98000u;
uint32_t overlay_watch_bitmap[64];
uint32_t overlay_page_gen[2048];
uint32_t g_dirty_ram_exec_page_bitmap[64];
uint32_t g_dirty_ram_exec_pc_bitmap[65536];
uint32_t g_dirty_ram_dispatch_pc_bitmap[65536];
uint32_t g_dirty_ram_dispatch_seg_bitmap[3][65536];
}

namespace {

const uint8_t* s_text_ref_image;  // caller's copy, not owned
uint32_t s_text_ref_lo;           // physical start
uint32_t s_text_ref_hi;           // physical end, exclusive
uint32_t s_text_modified_bitmap[64];
uint32_t s_text_diverged_bitmap[64];
int s_force_interp = -1;  // -1 until read
int s_shellwin_interp = -1;

// Ranges found equal to the image, direct-mapped by start. An entry holds
// only while the epoch and its pages' write counts are what they were.
struct VerifiedRange {
    uint32_t start, len, epoch, page_sum;
};
constexpr uint32_t kVerifySlots = 1024;
VerifiedRange s_verified[kVerifySlots];
uint32_t s_verify_epoch = 1;  // entries start at 0, so none holds
uint32_t s_text_page_writes[2048];
uint32_t s_text_writes;  // all pages' write counts together

// Whole checks that accepted every range, direct-mapped by the pairs
// pointer. Acceptance only widens when marks are cleared, so an entry holds
// while nothing could have added a mark or changed a byte: the epoch, the
// code generation, the bounds and the text write count are as they were.
struct AcceptedCheck {
    const uint32_t* pairs;
    uint32_t count, start0, len0, rest_hash, epoch, code_gen, writes, floor, image_lo;
};
constexpr uint32_t kAcceptSlots = 1024;
AcceptedCheck s_accepted[kAcceptSlots];

// The pairs after the first, hashed: most functions have one range.
inline uint32_t rest_hash(const uint32_t* pairs, uint32_t count) {
    uint32_t h = 0x811C9DC5u;
    for (uint32_t i = 2; i < 2 * count; i++) h = (h ^ pairs[i]) * 0x01000193u;
    return h;
}
inline AcceptedCheck& accept_slot(const uint32_t* pairs) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(pairs);
    return s_accepted[((p >> 3) ^ (p >> 13)) & (kAcceptSlots - 1)];
}

inline void verify_forget_all() {
    s_verify_epoch++;
}
inline uint32_t verify_slot(uint32_t start, uint32_t len) {
    return ((start >> 2) ^ (start >> 12) ^ (len << 3)) & (kVerifySlots - 1);
}
inline uint32_t page_write_sum(uint32_t start, uint32_t len) {
    uint32_t sum = 0;
    for (uint32_t p = start >> 12; p <= (start + len - 1) >> 12; p++) sum += s_text_page_writes[p & 2047];
    return sum;
}

constexpr uint32_t kShellLo = 0x30000u, kShellHi = 0x5AFFFu;

inline bool force_interp() {
    if (s_force_interp < 0)
        s_force_interp =
            platform::env_switch("PSX_FORCE_INTERP", platform::EnvRule::OnUnlessZeroOrEmpty, false) ? 1 : 0;
    return s_force_interp != 0;
}
inline bool shellwin_interp() {
    if (s_shellwin_interp < 0)
        s_shellwin_interp =
            platform::env_switch("PSX_SHELLWIN_INTERP", platform::EnvRule::OnUnlessZeroOrEmpty, false) ? 1
                                                                                                       : 0;
    return s_shellwin_interp != 0;
}

inline bool bit_get(const uint32_t* bm, uint32_t page) {
    return (bm[(page >> 5) & 63] >> (page & 31)) & 1u;
}
inline void bit_set(uint32_t* bm, uint32_t page) {
    bm[(page >> 5) & 63] |= 1u << (page & 31);
}
inline void bit_clear(uint32_t* bm, uint32_t page) {
    bm[(page >> 5) & 63] &= ~(1u << (page & 31));
}
inline uint32_t ram_size() {
    uint32_t s = g_psx_ram_size;
    return s > 0x800000u ? 0x800000u : s;
}
inline bool image_on() {
    return s_text_ref_image != nullptr && s_text_ref_hi > s_text_ref_lo;
}

// The bound tests shared by the dirty test and the range trigger.
inline bool bound_dirty(uint32_t b) {
    if (shellwin_interp() && b >= kShellLo && b <= kShellHi) return true;
    if (b >= g_overlay_region_floor) return true;
    if (b > 0xFFFFu && b < g_text_image_lo) return true;
    return false;
}

void note_kernel_window(uint32_t a, uint32_t n) {
    psx_kernel_bless_note_range(a, n);
}

}  // namespace

extern "C" {

int dirty_ram_is_dirty(uint32_t address) {
    uint32_t b = address & 0x1FFFFFFFu;
    if ((address & 0x1F800000u) == 0) b &= g_psx_ram_mask;
    if (b >= ram_size()) return 0;
    if (force_interp() && b > 0xFFFFu) return 1;
    if (bound_dirty(b)) return 1;
    return bit_get(dirty_ram_bitmap, b >> 12) ? 1 : 0;
}

int dirty_ram_text_native_ok(uint32_t phys) {
    uint32_t a = phys & 0x1FFFFFFFu;
    if (force_interp() && a > 0xFFFFu) return 0;
    if (image_on() && a >= s_text_ref_lo && a < s_text_ref_hi) {
        uint32_t page = a >> 12;
        if (bit_get(s_text_diverged_bitmap, page)) {
            g_text_native_blocked++;
            return 0;
        }
        if (!bit_get(s_text_modified_bitmap, page) && !dirty_ram_is_dirty(a)) return 1;
        uint32_t n = s_text_ref_hi - a;
        if (n > 256) n = 256;
        if (std::memcmp(g_psx_ram + a, s_text_ref_image + (a - s_text_ref_lo), n) == 0) return 1;
        bit_set(s_text_diverged_bitmap, page);
        g_text_diverged_pages++;
        g_text_native_blocked++;
        return 0;
    }
    return dirty_ram_is_dirty(a) ? 0 : 1;
}

int dirty_ram_text_native_ok_ranges_from(const uint32_t* pairs, uint32_t count, uint32_t) {
    if (!image_on() || !pairs || count == 0) return 0;
    if (force_interp()) return 0;
    // A render pass writes RAM around the bus and rolls it back: no reuse then.
    const bool reuse = g_psx_render_pass_active == 0;
    AcceptedCheck& acc = accept_slot(pairs);
    const uint32_t h = count > 1 ? rest_hash(pairs, count) : 0;
    if (reuse && acc.pairs == pairs && acc.count == count && acc.start0 == pairs[0] && acc.len0 == pairs[1] &&
        acc.rest_hash == h && acc.epoch == s_verify_epoch && acc.code_gen == g_dirty_ram_code_gen &&
        acc.writes == s_text_writes && acc.floor == g_overlay_region_floor && acc.image_lo == g_text_image_lo)
        return 1;
    const uint32_t rs = ram_size();
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t start = pairs[2 * i] & 0x1FFFFFFFu;
        const uint32_t len = pairs[2 * i + 1];
        if (len == 0 || start < s_text_ref_lo || start >= s_text_ref_hi || len > s_text_ref_hi - start) {
            g_text_native_blocked++;
            return 0;
        }
        bool trigger = false;
        for (uint32_t p = start >> 12; p <= (start + len - 1) >> 12 && !trigger; p++) {
            const uint32_t pa = p << 12;
            if (bit_get(s_text_modified_bitmap, p) || bit_get(dirty_ram_bitmap, p)) trigger = true;
            // The page's own address decides the bound tests, the range start for the first page.
            const uint32_t probe = pa < start ? start : pa;
            if (probe < rs && bound_dirty(probe)) trigger = true;
        }
        if (!trigger) continue;
        VerifiedRange& v = s_verified[verify_slot(start, len)];
        const uint32_t sum = reuse ? page_write_sum(start, len) : 0;
        if (reuse && v.start == start && v.len == len && v.epoch == s_verify_epoch && v.page_sum == sum)
            continue;
        const uint8_t* live = g_psx_ram + start;
        const uint8_t* ref = s_text_ref_image + (start - s_text_ref_lo);
        if (std::memcmp(live, ref, len) == 0) {
            if (reuse) v = VerifiedRange{start, len, s_verify_epoch, sum};
            continue;
        }
        uint32_t k = 0;
        while (k < len && live[k] == ref[k]) k++;
        g_text_exact_last_range_lo = pairs[2 * i];
        g_text_exact_last_range_len = len;
        g_text_exact_last_mismatch = start + k;
        g_text_exact_last_live = k < len ? live[k] : 0;
        g_text_exact_last_ref = k < len ? ref[k] : 0;
        g_text_exact_mismatches++;
        g_text_native_blocked++;
        return 0;
    }
    if (reuse)
        acc = AcceptedCheck{pairs,
                            count,
                            pairs[0],
                            pairs[1],
                            h,
                            s_verify_epoch,
                            g_dirty_ram_code_gen,
                            s_text_writes,
                            g_overlay_region_floor,
                            g_text_image_lo};
    return 1;
}

int dirty_ram_text_native_ok_ranges(const uint32_t* pairs, uint32_t count) {
    return dirty_ram_text_native_ok_ranges_from(pairs, count, 0);
}

// A range passes only inside the image, so one with an address outside it
// never does.
int dirty_ram_text_native_none_in(uint32_t lo, uint32_t hi) {
    if (!image_on() || force_interp()) return 1;
    return hi <= s_text_ref_lo || lo >= s_text_ref_hi ? 1 : 0;
}

void dirty_ram_mark_executable_range(uint32_t phys, uint32_t length) {
    const uint32_t rs = ram_size();
    if (length == 0 || phys >= rs) return;
    note_kernel_window(phys, length);
    uint32_t last = phys + length - 1;
    if (last < phys || last >= rs) last = rs - 1;
    for (uint32_t p = phys >> 12; p <= last >> 12; p++) bit_set(dirty_ram_bitmap, p);
    g_dirty_ram_code_gen++;
    verify_forget_all();
}

void dirty_ram_clear_image_baseline(void) {
    if (g_overlay_region_floor <= 0x10000u) return;
    uint32_t lo = g_text_image_lo > 0x10000u ? g_text_image_lo : 0x10000u;
    uint32_t hi = g_overlay_region_floor < ram_size() ? g_overlay_region_floor : ram_size();
    if (hi == 0 || lo > hi - 1) return;
    for (uint32_t p = lo >> 12; p <= (hi - 1) >> 12; p++) bit_clear(dirty_ram_bitmap, p);
}

void dirty_ram_register_text_image(uint32_t phys, uint8_t* image, uint32_t size) {
    const uint32_t rs = ram_size();
    if (!image || size == 0 || phys >= rs) return;
    s_text_ref_lo = phys;
    s_text_ref_hi = phys + (size < rs - phys ? size : rs - phys);
    s_text_ref_image = image;
    verify_forget_all();
    g_dirty_ram_text_note_lo = s_text_ref_lo;
    g_dirty_ram_text_note_hi = s_text_ref_hi;
    g_dirty_ram_text_note_image = s_text_ref_image;
    std::memset(s_text_modified_bitmap, 0, sizeof s_text_modified_bitmap);
    std::memset(s_text_diverged_bitmap, 0, sizeof s_text_diverged_bitmap);
    g_text_diverged_pages = 0;
    g_text_native_blocked = 0;
    g_text_exact_mismatches = 0;
    g_text_exact_last_range_lo = g_text_exact_last_range_len = g_text_exact_last_mismatch = 0;
    g_text_exact_last_live = g_text_exact_last_ref = 0;
}

int dirty_ram_text_image_registered(void) {
    return image_on() ? 1 : 0;
}

void dirty_ram_text_bless(uint32_t address, const uint8_t* bytes, uint32_t length) {
    if (!image_on() || !bytes || length == 0) return;
    uint32_t a = address & 0x1FFFFFFFu;
    uint64_t end = (uint64_t)a + length;
    uint32_t lo = a < s_text_ref_lo ? s_text_ref_lo : a;
    uint64_t hi = end > s_text_ref_hi ? s_text_ref_hi : end;
    if (lo >= hi) return;
    const uint8_t* src = bytes + (lo - a);
    uint8_t* dst = const_cast<uint8_t*>(s_text_ref_image) + (lo - s_text_ref_lo);
    const uint32_t n = (uint32_t)(hi - lo);
    if (std::memcmp(dst, src, n) == 0) return;
    std::memmove(dst, src, n);
    verify_forget_all();
    for (uint32_t p = lo >> 12; p <= (uint32_t)(hi - 1) >> 12; p++) bit_clear(s_text_diverged_bitmap, p);
}

void dirty_ram_text_guard_resync_after_restore(void) {
    verify_forget_all();
    std::memset(s_text_modified_bitmap, 0, sizeof s_text_modified_bitmap);
    std::memset(s_text_diverged_bitmap, 0, sizeof s_text_diverged_bitmap);
    g_text_diverged_pages = 0;
    if (!image_on()) return;
    const uint32_t rs = ram_size();
    for (uint32_t p = s_text_ref_lo >> 12; p <= (s_text_ref_hi - 1) >> 12; p++) {
        uint32_t lo = p << 12, hi = lo + 4096;
        if (lo < s_text_ref_lo) lo = s_text_ref_lo;
        if (hi > s_text_ref_hi) hi = s_text_ref_hi;
        if (hi > rs) hi = rs;
        if (lo >= hi) continue;
        if (std::memcmp(g_psx_ram + lo, s_text_ref_image + (lo - s_text_ref_lo), hi - lo) != 0)
            bit_set(s_text_modified_bitmap, p);
    }
}

void dirty_ram_text_note_store(uint32_t offset, uint32_t size, uint32_t value) {
    if (!image_on() || offset >= s_text_ref_hi || size == 0 || size > 4) return;
    if (offset + size <= s_text_ref_lo) return;
    for (uint32_t k = 0; k < size; k++) {
        const uint32_t a = offset + k;
        if (a < s_text_ref_lo || a >= s_text_ref_hi) continue;
        if (s_text_ref_image[a - s_text_ref_lo] != (uint8_t)(value >> (8 * k))) {
            bit_set(s_text_modified_bitmap, a >> 12);
            s_text_page_writes[(a >> 12) & 2047]++;
            s_text_writes++;
            return;
        }
    }
}

void dirty_ram_reset_for_boot(void) {
    verify_forget_all();
    std::memset(dirty_ram_bitmap, 0, sizeof dirty_ram_bitmap);
    std::memset(s_text_modified_bitmap, 0, sizeof s_text_modified_bitmap);
    std::memset(s_text_diverged_bitmap, 0, sizeof s_text_diverged_bitmap);
    g_text_diverged_pages = 0;
    std::memset(overlay_watch_bitmap, 0, sizeof overlay_watch_bitmap);
    std::memset(overlay_page_gen, 0, sizeof overlay_page_gen);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
    g_dirty_ram_code_gen++;
    // The page generations just went back to zero: candidates the loader
    // found valid before must be checked against RAM again.
    overlay_loader_note_code_write(0, ram_size());
}

void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t n) {
    verify_forget_all();
    std::memset(dirty_ram_bitmap, 0, sizeof dirty_ram_bitmap);
    const uint32_t m = dirty_ram_get_bitmap_word_count();
    if (words) std::memcpy(dirty_ram_bitmap, words, 4u * (n < m ? n : m));
    g_dirty_ram_code_gen++;
}

uint32_t dirty_ram_get_bitmap(void) {
    return dirty_ram_bitmap[0];
}
uint32_t dirty_ram_get_bitmap_word(uint32_t index) {
    return index < 64 ? dirty_ram_bitmap[index] : 0;
}
uint32_t dirty_ram_get_bitmap_word_count(void) {
    return ((ram_size() / 4096u) + 31u) / 32u;
}
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t index) {
    return index < 64 ? s_text_modified_bitmap[index] : 0;
}
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t index) {
    return index < 64 ? s_text_diverged_bitmap[index] : 0;
}
uint64_t dirty_ram_text_native_blocked(void) {
    return g_text_native_blocked;
}
uint32_t dirty_ram_text_diverged_pages(void) {
    return g_text_diverged_pages;
}
void dirty_ram_text_exact_mismatch_stats(uint64_t* count, DirtyRamMismatch* last) {
    if (count) *count = g_text_exact_mismatches;
    if (last) {
        last->range_lo = g_text_exact_last_range_lo;
        last->range_len = g_text_exact_last_range_len;
        last->mismatch = g_text_exact_last_mismatch;
        last->live = g_text_exact_last_live;
        last->ref = g_text_exact_last_ref;
    }
}

static bool watch_span(uint32_t phys, uint32_t length, uint32_t* first, uint32_t* last) {
    const uint32_t rs = ram_size();
    if (length == 0 || phys >= rs) return false;
    uint32_t end = phys + length - 1;
    if (end < phys || end > rs - 1) end = rs - 1;
    *first = phys >> 12;
    *last = end >> 12;
    return true;
}

void overlay_watch_set_range(uint32_t phys, uint32_t length) {
    uint32_t f, l;
    if (!watch_span(phys, length, &f, &l)) return;
    for (uint32_t p = f; p <= l; p++) bit_set(overlay_watch_bitmap, p);
}
void overlay_watch_clear_range(uint32_t phys, uint32_t length) {
    uint32_t f, l;
    if (!watch_span(phys, length, &f, &l)) return;
    for (uint32_t p = f; p <= l; p++) bit_clear(overlay_watch_bitmap, p);
}
uint32_t overlay_watch_pagegen_sum(uint32_t phys, uint32_t length) {
    uint32_t f, l, sum = 0;
    if (!watch_span(phys, length, &f, &l)) return 0;
    for (uint32_t p = f; p <= l; p++) sum += overlay_page_gen[p];
    return sum;
}
void overlay_watch_pagegen_bump(uint32_t page) {
    if (page < 2048) overlay_page_gen[page]++;
}
void overlay_watch_invalidate_after_ram_restore(void) {
    for (uint32_t& g : overlay_page_gen) g++;
    overlay_loader_note_code_write(0, ram_size());
    dirty_ram_text_guard_resync_after_restore();
    psx_kernel_bless_resync_after_restore();
    overlay_loader_resync_validation_after_restore();
}

void dirty_ram_guard_reset_for_tests(void) {
    s_force_interp = -1;
    s_shellwin_interp = -1;
    verify_forget_all();
    s_text_ref_image = nullptr;
    s_text_ref_lo = s_text_ref_hi = 0;
    g_dirty_ram_text_note_lo = g_dirty_ram_text_note_hi = 0;
    g_dirty_ram_text_note_image = nullptr;
    g_text_image_lo = 0x10000u;
    g_overlay_region_floor = 0x98000u;
    g_text_native_blocked = 0;
    g_text_exact_mismatches = 0;
}

}  // extern "C"
