// Render-pass store routing: stores into the allocated mod regions are applied
// after their 4 KiB pages are journaled once per pass; all others go to the
// render-pass layer with the store context. The bus calls render_pass_store;
// the render-pass layer rolls back and hashes; mod snapshots journal here.
//
// Design notes:
// - A bit per mod page says "saved in this pass"; the journal is empty and
//   every bit clear outside a pass (the rollback clears them).
// - Each page is journaled at most once per pass, so the journal never holds
//   more than PSX_RP_MOD_PAGES records; its capacity is capped there.
#include "runtime/core/render_pass_store.h"

#include <cstdlib>
#include <cstring>

#include "runtime/core/bus_deps.h"
#include "runtime/core/dma.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_mod_memory.h"
#include "runtime/core/psx_ram_geometry.h"

extern "C" {

uint64_t g_render_pass_dropped_writes[PSX_RP_DROP_CLASSES];
uint64_t g_render_pass_mod_pages = 0;

}  // extern "C"

namespace {

struct RpModRecord {
    uint8_t* page;                         // host start of the page
    uint32_t index;                        // 0-2303, as in s_rp_mod_bits
    uint8_t bytes[PSX_RP_MOD_PAGE_BYTES];  // the page before the pass's first store
};

constexpr uint32_t kInitialCap = 64;
constexpr uint32_t kModMemoryPages = PSX_MOD_MEMORY_BYTES / PSX_RP_MOD_PAGE_BYTES;
constexpr uint32_t kGpuDmaPages = PSX_MOD_GPU_DMA_BYTES / PSX_RP_MOD_PAGE_BYTES;
constexpr uint32_t kModMemoryPhys = 0x1F000000u;
constexpr uint32_t kGpuDmaPhys = 0x00800000u;
constexpr uint32_t kRamWindowEnd = 0x00800000u;
constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

uint32_t s_rp_mod_bits[PSX_RP_MOD_PAGES / 32];
RpModRecord* s_rp_mod_log = nullptr;  // allocated on the first journaled page
uint32_t s_rp_mod_n = 0;
uint32_t s_rp_mod_cap = 0;

bool make_room() {
    if (s_rp_mod_n < s_rp_mod_cap) return true;
    if (s_rp_mod_cap >= PSX_RP_MOD_PAGES) return false;
    uint32_t cap = s_rp_mod_cap ? s_rp_mod_cap * 2 : kInitialCap;
    if (cap > PSX_RP_MOD_PAGES) cap = PSX_RP_MOD_PAGES;
    void* p = std::realloc(s_rp_mod_log, (size_t)cap * sizeof(RpModRecord));
    if (!p) return false;
    s_rp_mod_log = static_cast<RpModRecord*>(p);
    s_rp_mod_cap = cap;
    return true;
}

// The region and its offset when [phys, phys + size) lies wholly in the
// allocated part of a mod region.
bool mod_target(uint32_t phys, uint32_t size, uint8_t** base, uint32_t* first_page, uint32_t* off) {
    if (psx_mod_gpu_dma_memory_contains(phys, size)) {
        *base = mod_gpu_dma_memory;
        *first_page = PSX_RP_MOD_GPU_DMA_FIRST_PAGE;
        *off = phys - kGpuDmaPhys;
        return true;
    }
    if (phys >= kModMemoryPhys && mod_memory_used <= PSX_MOD_MEMORY_BYTES &&
        (uint64_t)(phys - kModMemoryPhys) + size <= mod_memory_used) {
        *base = mod_memory;
        *first_page = PSX_RP_MOD_MEMORY_FIRST_PAGE;
        *off = phys - kModMemoryPhys;
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

int rp_mod_journal(uint8_t* region_base, uint32_t first_page, uint32_t offset, uint32_t length) {
    if (length == 0) return 1;
    const uint32_t region_pages =
        first_page == PSX_RP_MOD_GPU_DMA_FIRST_PAGE ? kGpuDmaPages : kModMemoryPages;
    const uint64_t last = ((uint64_t)offset + length - 1) / PSX_RP_MOD_PAGE_BYTES;
    if (!region_base || (first_page != 0 && first_page != PSX_RP_MOD_GPU_DMA_FIRST_PAGE) ||
        last >= region_pages)
        return 0;  // not a mod region, or past its end: nothing could undo it
    for (uint32_t p = offset / PSX_RP_MOD_PAGE_BYTES; p <= (uint32_t)last; p++) {
        const uint32_t i = first_page + p;
        const uint32_t bit = 1u << (i & 31);
        if (s_rp_mod_bits[i >> 5] & bit) continue;
        if (!make_room()) return 0;
        s_rp_mod_bits[i >> 5] |= bit;
        RpModRecord& r = s_rp_mod_log[s_rp_mod_n++];
        r.page = region_base + (size_t)p * PSX_RP_MOD_PAGE_BYTES;
        r.index = i;
        std::memcpy(r.bytes, r.page, PSX_RP_MOD_PAGE_BYTES);
        g_render_pass_mod_pages++;
    }
    return 1;
}

void render_pass_mod_arenas_rollback(void) {
    for (uint32_t n = s_rp_mod_n; n-- > 0;) {
        RpModRecord& r = s_rp_mod_log[n];
        std::memcpy(r.page, r.bytes, PSX_RP_MOD_PAGE_BYTES);
        s_rp_mod_bits[r.index >> 5] &= ~(1u << (r.index & 31));
    }
    s_rp_mod_n = 0;
}

uint64_t render_pass_mod_arenas_hash(void) {
    uint64_t h = kFnvBasis;
    const uint32_t a = mod_memory_used <= PSX_MOD_MEMORY_BYTES ? mod_memory_used : PSX_MOD_MEMORY_BYTES;
    const uint32_t b =
        mod_gpu_dma_memory_used <= PSX_MOD_GPU_DMA_BYTES ? mod_gpu_dma_memory_used : PSX_MOD_GPU_DMA_BYTES;
    for (uint32_t i = 0; i < a; i++) h = (h ^ mod_memory[i]) * kFnvPrime;
    for (uint32_t i = 0; i < b; i++) h = (h ^ mod_gpu_dma_memory[i]) * kFnvPrime;
    return h;
}

int render_pass_store(uint32_t addr, uint32_t value, uint32_t size) {
    const uint32_t phys = addr & 0x1FFFFFFFu;
    uint8_t* base;
    uint32_t first_page, off;
    if (addr <= 0xBFFFFFFFu && phys >= g_psx_ram_size && (addr & 0x1F800000u) != 0 && phys >= kRamWindowEnd &&
        mod_target(phys, size, &base, &first_page, &off)) {
        if (!rp_mod_journal(base, first_page, off, size)) return 5;
        for (uint32_t i = 0; i < size; i++) base[off + i] = (uint8_t)(value >> (8 * i));
        return -1;
    }
    RenderPassStoreTarget ctx{memory_get_ram_ptr(),  g_psx_ram_size, memory_get_scratchpad_ptr(), 1024, 0,
                               render_pass_mmio_write};
    if ((memory_get_sr() & 0x10000u) && g_dma_exec_depth == 0 && g_host_store_depth == 0) {
        ctx.isolated = 1;
        if (g_ls_mode == 1) ls_shadow_record_unreplayable();
        const uint32_t cc = memory_get_cache_ctrl();
        psx_icache_isc_store(cc, addr, value);
        if ((cc & 0x81u) == 0x80u) {
            for (uint32_t i = 0; i < size; i++)
                ctx.scratchpad[(addr + i) & 0x3FF] = (uint8_t)(value >> (8 * i));
        }
    }
    const int cls = render_pass_store_to(&ctx, addr, value, size);
    if (cls >= 0 && (uint32_t)cls < PSX_RP_DROP_CLASSES) g_render_pass_dropped_writes[cls]++;
    return cls;
}

}  // extern "C"
