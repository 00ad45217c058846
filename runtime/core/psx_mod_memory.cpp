// Mod memory regions: bump allocation of the two regions, the GPU-DMA address
// rules (resolve, containment, packet keys) and the machine-snapshot section.
// Mods allocate; the bus, DMA, GPU caches and savestates call the rest.
//
// Design notes:
// - Used sizes only grow during a run; every bound is computed in 64 bits
//   so that no offset + length can wrap past a region's end.
// - A snapshot section loads only into a run with exactly the same used sizes.
#include "runtime/core/psx_mod_memory.h"

#include <cstring>

#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/core/render_pass_store.h"

extern "C" {

uint8_t mod_memory[PSX_MOD_MEMORY_BYTES];
uint8_t mod_gpu_dma_memory[PSX_MOD_GPU_DMA_BYTES];
uint32_t mod_memory_used = 0;
uint32_t mod_gpu_dma_memory_used = 0;

}  // extern "C"

namespace {

constexpr uint32_t kSnapshotFormat = 1;
constexpr uint32_t kGpuDmaBase = 0x00800000u;  // physical
constexpr uint32_t kCookieMagic = 0x4D4F4402u;
constexpr uint32_t kMaxAlignment = 4096;

uint32_t bump_alloc(uint8_t* base, uint32_t capacity, uint32_t* used, uint32_t kseg0, uint32_t length,
                    uint32_t alignment) {
    if (alignment == 0) alignment = 1;
    if (length == 0 || alignment > kMaxAlignment || (alignment & (alignment - 1)) != 0) return 0;
    const uint64_t offset = ((uint64_t)*used + alignment - 1) & ~(uint64_t)(alignment - 1);
    if (offset > capacity || capacity - offset < length) return 0;
    std::memset(base + offset, 0, length);
    *used = (uint32_t)(offset + length);
    return kseg0 + (uint32_t)offset;
}

// [phys, phys + length) inside the allocated part of the GPU-DMA region.
bool in_gpu_dma_used(uint32_t phys, uint32_t length) {
    const uint32_t used = mod_gpu_dma_memory_used;
    if (used > PSX_MOD_GPU_DMA_BYTES || phys < kGpuDmaBase) return false;
    const uint64_t o = (uint64_t)phys - kGpuDmaBase;
    return o <= PSX_MOD_GPU_DMA_BYTES - 1 && o + length <= used;
}

uint32_t fold_word(uint32_t a) {
    if (in_gpu_dma_used(a, 4)) return a;
    return a & g_psx_ram_mask & 0x7FFFFFu;
}

void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
uint32_t get_u32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint64_t section_bytes() {
    return (uint64_t)PSX_MOD_SNAPSHOT_HEADER_BYTES + mod_memory_used + mod_gpu_dma_memory_used;
}

}  // namespace

extern "C" {

uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment) {
    return bump_alloc(mod_memory, PSX_MOD_MEMORY_BYTES, &mod_memory_used, PSX_MOD_MEMORY_KSEG0, length,
                      alignment);
}

uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment) {
    return bump_alloc(mod_gpu_dma_memory, PSX_MOD_GPU_DMA_BYTES, &mod_gpu_dma_memory_used,
                      PSX_MOD_GPU_DMA_KSEG0, length, alignment);
}

uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address) {
    return fold_word(address & 0xFFFFFCu);
}

uint32_t psx_gpu_packet_key(uint32_t address) {
    return fold_word(address & 0x1FFFFFFCu);
}

int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length) {
    if (length == 0) return 0;
    return in_gpu_dma_used(address & 0x1FFFFFFFu, length) ? 1 : 0;
}

uint32_t psx_mod_memory_snapshot_bytes(void) {
    if (!mod_memory_used && !mod_gpu_dma_memory_used) return 0;
    return (uint32_t)section_bytes();
}

void psx_mod_memory_snapshot_write(uint8_t* buffer) {
    if (!buffer || !psx_mod_memory_snapshot_bytes()) return;
    const uint32_t a = mod_memory_used, b = mod_gpu_dma_memory_used;
    put_u32(buffer, kSnapshotFormat);
    put_u32(buffer + 4, PSX_MOD_GPU_DMA_BYTES);
    put_u32(buffer + 8, a);
    put_u32(buffer + 12, b);
    std::memcpy(buffer + PSX_MOD_SNAPSHOT_HEADER_BYTES, mod_memory, a);
    std::memcpy(buffer + PSX_MOD_SNAPSHOT_HEADER_BYTES + a, mod_gpu_dma_memory, b);
}

int psx_mod_memory_snapshot_validate(const uint8_t* buffer, uint32_t length) {
    const uint32_t a = mod_memory_used, b = mod_gpu_dma_memory_used;
    if (!buffer || length < PSX_MOD_SNAPSHOT_HEADER_BYTES || (!a && !b)) return 0;
    if (a > PSX_MOD_MEMORY_BYTES || b > PSX_MOD_GPU_DMA_BYTES || length != section_bytes()) return 0;
    return get_u32(buffer) == kSnapshotFormat && get_u32(buffer + 4) == PSX_MOD_GPU_DMA_BYTES &&
                   get_u32(buffer + 8) == a && get_u32(buffer + 12) == b
               ? 1
               : 0;
}

int psx_mod_memory_snapshot_read(const uint8_t* buffer, uint32_t length) {
    if (!psx_mod_memory_snapshot_validate(buffer, length)) return 0;
    const uint32_t a = mod_memory_used, b = mod_gpu_dma_memory_used;
    // Inside a render pass the pass must be able to undo the load.
    if (g_psx_render_pass_active) {
        if (a && !rp_mod_journal(mod_memory, 0, 0, a)) return 0;
        if (b && !rp_mod_journal(mod_gpu_dma_memory, PSX_RP_MOD_GPU_DMA_FIRST_PAGE, 0, b)) return 0;
    }
    std::memcpy(mod_memory, buffer + PSX_MOD_SNAPSHOT_HEADER_BYTES, a);
    std::memcpy(mod_gpu_dma_memory, buffer + PSX_MOD_SNAPSHOT_HEADER_BYTES + a, b);
    return 1;
}

uint32_t psx_mod_memory_layout_cookie(void) {
    const uint32_t a = mod_memory_used, b = mod_gpu_dma_memory_used;
    if (!a && !b) return 0;
    return b ^ (a * 16777619u) ^ kCookieMagic;
}

}  // extern "C"
