// Mod memory regions: the storage and used sizes the bus decodes.
// Stand-ins until the mod memory regions land: allocation refuses (0).
#include "runtime/core/psx_mod_memory.h"

#include "runtime/core/psx_ram_geometry.h"

extern "C" {

uint8_t mod_memory[PSX_MOD_MEMORY_BYTES];
uint8_t mod_gpu_dma_memory[PSX_MOD_GPU_DMA_BYTES];
uint32_t mod_memory_used = 0;
uint32_t mod_gpu_dma_memory_used = 0;

uint32_t psx_mod_memory_alloc(uint32_t, uint32_t) {
    return 0;
}

// Stand-in until the mod memory regions land: a word inside the allocated
// GPU-DMA region stays there, any other address folds into main RAM.
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address) {
    const uint32_t a = address & 0xFFFFFCu;
    const uint32_t used = mod_gpu_dma_memory_used;
    if (a >= 0x800000u && used <= PSX_MOD_GPU_DMA_BYTES && (uint64_t)(a - 0x800000u) + 4u <= used) return a;
    return a & g_psx_ram_mask & 0x7FFFFFu;
}

}  // extern "C"
