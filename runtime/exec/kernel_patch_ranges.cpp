/* Kernel bless: per-body verdicts on whether the kernel code the BIOS copied
 * into low RAM still equals its ROM source, ignoring the BIOS's own patch
 * ranges. Asked by the dispatchers on every kernel call; stores, range notes
 * and restores forget verdicts.
 *
 * Design notes:
 * - Configuration happens on the first query after a boot reset; until then
 *   every verdict is 0 and the switches are unread.
 * - s_by_start lists body rows sorted by body start so that a store finds the
 *   bodies containing it by bisection plus a walk bounded by s_max_len. */
#include "runtime/exec/kernel_patch_ranges.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "runtime/core/memory.h"

extern "C" {

// A query turns an entry address into a body row, answers from that row's cached verdict byte, and
// compares RAM with ROM while the byte is still 0. Good and bad verdicts both stick, so whatever
// changes kernel RAM has to clear them through the store hook, the range note or the restore call.
// The common state is the verdict array, the window bounds and the body table, which must be
// sorted by entry because rows are found by bisection. After a boot reset the next query or
// statistics call reads the switches and the image description again.
int kbless_enabled = -1;
uint8_t kbless_state[KBLESS_MAX_BODIES];
uint64_t kbless_native_hits, kbless_verifies, kbless_mismatches, kbless_invalidations;
uint64_t kbless_patch_skips;

static uint32_t s_kb_lo, s_kb_span, s_kb_rom_off;
static const PsxKernelPatchRange* s_kb_pr;
static uint32_t s_kb_pr_n;
static uint16_t s_by_start[KBLESS_MAX_BODIES];
// Longest body in bytes; a body starting this far or further below a store cannot contain it.
static uint32_t s_max_len;

// Entry address -> body row, direct-mapped; checked against the rows on use.
struct BodyMemo {
    const PsxKernelBody* bodies;
    uint32_t count, phys, row;
};
// Entries 0x400 bytes apart share a slot, and the later one replaces the earlier.
static constexpr uint32_t kBodyMemoSlots = 256;
static BodyMemo s_body_memo[kBodyMemoSlots];

static void configure(void) {
    const uint32_t n = psx_bios_kernel_body_count;
    const bool on = platform::env_switch("PSX_KERNEL_BLESS", platform::EnvRule::OnUnlessZero, true);
    // kbless_state has one byte per row up to the limit, so a larger body table turns the feature
    // off.
    kbless_enabled = (on && n <= KBLESS_MAX_BODIES) ? 1 : 0;
    s_kb_lo = psx_bios_image.kernel_bless_ram_start;
    s_kb_span = psx_bios_image.kernel_bless_ram_end - s_kb_lo;
    s_kb_rom_off = psx_bios_image.kernel_bless_rom_offset;
    const bool ranges =
        platform::env_switch("PSX_KERNEL_PATCH_RANGES", platform::EnvRule::OnUnlessZero, true);
    s_kb_pr = (ranges && psx_bios_kernel_patch_ranges) ? psx_bios_kernel_patch_ranges : nullptr;
    s_kb_pr_n = s_kb_pr ? psx_bios_kernel_patch_range_count : 0;
    if (s_kb_span == 0) kbless_enabled = 0;
    // The sum is 64-bit so that a wrapped 32-bit total cannot pass. The test also runs with the
    // switch off, so a bad window ends the program either way.
    if ((uint64_t)s_kb_rom_off + s_kb_span > PSX_BIOS_ROM_BYTES) {
        std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n",
                     s_kb_rom_off, s_kb_span, (unsigned)PSX_BIOS_ROM_BYTES);
        std::exit(1);
    }
    s_max_len = 0;
    const PsxKernelBody* b = psx_bios_kernel_bodies;
    // The sorted list stays unbuilt here; its one reader, the store hook, tests both conditions
    // before using it.
    if (kbless_enabled != 1 || !b) return;
    for (uint32_t i = 0; i < n; ++i) {
        s_by_start[i] = (uint16_t)i;
        if (b[i].body_end > b[i].body_start) s_max_len = std::max(s_max_len, b[i].body_end - b[i].body_start);
    }
    std::sort(s_by_start, s_by_start + n,
              [b](uint16_t x, uint16_t y) { return b[x].body_start < b[y].body_start; });
}

static inline void ensure_configured(void) {
    if (kbless_enabled < 0) configure();
}

// Walks the ranges with p as the first byte not yet judged, comparing only the gaps between them.
// The ranges must be in ascending order, because the loop stops at the first one starting at or
// past end. For RAM [0x100, 0x200) and a range [0x140, 0x150) it compares 0x100-0x13F, moves p to
// 0x150, then compares 0x150-0x1FF. An empty span gives 0.
int psx_kernel_patch_cmp(const PsxKernelPatchRange* ranges, uint32_t count, const uint8_t* ram_base,
                         const uint8_t* rom_base, uint32_t win_ram_start, uint32_t win_rom_off,
                         uint32_t start, uint32_t end, uint64_t* skips) {
    const uint8_t* rom = rom_base + win_rom_off - win_ram_start;  // rom[x] belongs at RAM x
    uint32_t p = start;
    for (uint32_t i = 0; ranges && i < count; ++i) {
        const PsxKernelPatchRange& r = ranges[i];
        if (r.end <= p) continue;
        if (r.start >= end) break;
        // When a range begins before p there is no gap to compare, and p just moves to its end.
        if (p < r.start && std::memcmp(ram_base + p, rom + p, r.start - p) != 0) return 1;
        if (skips) ++*skips;
        p = std::min(r.end, end);
        if (p >= end) return 0;
    }
    if (p < end && std::memcmp(ram_base + p, rom + p, end - p) != 0) return 1;
    return 0;
}

// Range ends are exclusive, so a match is the first address after a range. Order does not matter
// here.
int psx_kernel_patch_ends_at(const PsxKernelPatchRange* ranges, uint32_t count, uint32_t address) {
    for (uint32_t i = 0; ranges && i < count; ++i)
        if (ranges[i].end == address) return 1;
    return 0;
}

// With the ranges switched off the table pointer is null and the answer is 0 for every address.
int psx_kernel_patch_range_ends_at(uint32_t address) {
    ensure_configured();
    return psx_kernel_patch_ends_at(s_kb_pr, s_kb_pr_n, address);
}

int psx_kernel_bless_dispatchable(uint32_t phys) {
    ensure_configured();
    // The unsigned subtraction also rejects addresses below the window, which wrap to large
    // values.
    if (kbless_enabled != 1 || phys - s_kb_lo >= s_kb_span) return 0;
    const PsxKernelBody* b = psx_bios_kernel_bodies;
    const uint32_t n = psx_bios_kernel_body_count;
    if (!b) return 0;
    // The row search is remembered per address; the row must still hold it.
    BodyMemo& m = s_body_memo[(phys >> 2) & (kBodyMemoSlots - 1)];
    uint32_t lo;
    // The test on the previous row keeps the memo equal to what the bisection finds: the first row
    // with this entry.
    if (m.bodies == b && m.count == n && m.phys == phys && m.row < n && b[m.row].entry == phys &&
        (m.row == 0 || b[m.row - 1].entry < phys)) {
        lo = m.row;
    } else {
        lo = 0;
        uint32_t hi = n;
        while (lo < hi) {
            uint32_t mid = lo + (hi - lo) / 2;
            if (b[mid].entry < phys)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo >= n || b[lo].entry != phys) return 0;
        m = BodyMemo{b, n, phys, lo};
    }
    // The reference lets the result below be stored straight into the row's verdict. A fresh pass
    // counts as a hit too, so kbless_native_hits counts every answer of 1.
    uint8_t& v = kbless_state[lo];
    if (v == 1) {
        kbless_native_hits++;
        return 1;
    }
    // A rejected body is not compared again until a store, range note, restore or boot reset
    // clears its verdict.
    if (v == 2) return 0;
    kbless_verifies++;
    const PsxKernelBody& body = b[lo];
    // A body that leaves the window cannot be compared with the ROM copy.
    bool bad =
        body.body_start < s_kb_lo || body.body_end > s_kb_lo + s_kb_span || body.body_end < body.body_start;
    if (bad ||
        psx_kernel_patch_cmp(s_kb_pr, s_kb_pr_n, memory_get_ram_ptr(), memory_get_bios_rom_ptr(), s_kb_lo,
                             s_kb_rom_off, body.body_start, body.body_end, &kbless_patch_skips)) {
        v = 2;
        kbless_mismatches++;
        return 0;
    }
    v = 1;
    kbless_native_hits++;
    return 1;
}

// Only verdicts that were set are counted, so the invalidation count is per body and not per call.
static void forget_all(bool count) {
    const uint32_t n = std::min(psx_bios_kernel_body_count, KBLESS_MAX_BODIES);
    for (uint32_t i = 0; i < n; ++i)
        if (kbless_state[i]) {
            kbless_state[i] = 0;
            if (count) kbless_invalidations++;
        }
}

// Rejected bodies are cleared as well as blessed ones, so code that is written back to its ROM
// form can pass on the next query.
void kbless_forget_ram_offset(uint32_t offset) {
    if (kbless_enabled != 1 || offset - s_kb_lo >= s_kb_span) return;
    const PsxKernelBody* b = psx_bios_kernel_bodies;
    const uint32_t n = psx_bios_kernel_body_count;
    if (!b || n == 0) return;
    // Rows sorted by start: the first one starting beyond the offset, then back.
    uint32_t lo = 0, hi = n;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (b[s_by_start[mid]].body_start <= offset)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (uint32_t k = lo; k-- > 0;) {
        const PsxKernelBody& body = b[s_by_start[k]];
        // Starts only get smaller on the way back, so the first body too far away ends the walk.
        // With s_max_len 0x80 and a store at 0x1000, a body starting at 0xF80 is already out of
        // reach.
        if (offset - body.body_start >= s_max_len) break;
        if (offset < body.body_end && kbless_state[s_by_start[k]]) {
            kbless_state[s_by_start[k]] = 0;
            kbless_invalidations++;
        }
    }
}

// Coarser than the store hook: a range that touches the window anywhere drops all verdicts.
void psx_kernel_bless_note_range(uint32_t address, uint32_t length) {
    const uint32_t n = psx_bios_kernel_body_count;
    if (kbless_enabled != 1 || length == 0 || n == 0 || n > KBLESS_MAX_BODIES) return;
    // A range running past the top of the address space is cut at 0xFFFFFFFF, as a wrapped end
    // would look as if it lay below the window.
    uint32_t end = address + length < address ? 0xFFFFFFFFu : address + length;
    if (end <= s_kb_lo || address >= s_kb_lo + s_kb_span) return;
    forget_all(true);
}

// The blessed and rejected totals are counted from the verdict array at call time, while the other
// counters run on across boot resets.
void psx_kernel_bless_stats(uint64_t out[8]) {
    ensure_configured();
    const uint32_t n = std::min(psx_bios_kernel_body_count, KBLESS_MAX_BODIES);
    uint64_t blessed = 0, rejected = 0;
    for (uint32_t i = 0; i < n; ++i) {
        blessed += kbless_state[i] == 1;
        rejected += kbless_state[i] == 2;
    }
    out[0] = psx_bios_kernel_body_count;
    out[1] = blessed;
    out[2] = rejected;
    out[3] = kbless_native_hits;
    out[4] = kbless_verifies;
    out[5] = kbless_invalidations;
    out[6] = s_kb_pr_n;
    out[7] = kbless_patch_skips;
}

// Restored RAM may differ from what the verdicts were based on. They are dropped without adding to
// the invalidation count.
void psx_kernel_bless_resync_after_restore(void) {
    forget_all(false);
}

// The -1 makes the next query configure again. The row memo can stay because each use checks it
// against the table, and the sorted list is rebuilt before it is read.
void psx_kernel_bless_reset_for_boot(void) {
    kbless_enabled = -1;
    s_kb_lo = s_kb_span = s_kb_rom_off = 0;
    s_kb_pr = nullptr;
    s_kb_pr_n = 0;
    s_max_len = 0;
    std::memset(kbless_state, 0, sizeof kbless_state);
}

void kbless_reset_for_boot(void) {
    psx_kernel_bless_reset_for_boot();
}

}  // extern "C"
