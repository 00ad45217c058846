// Mod memory regions: the storage and used sizes the bus decodes.
// Stand-ins until the mod memory regions land: allocation refuses (0).
#include "runtime/core/psx_mod_memory.h"

extern "C" {

uint8_t mod_memory[PSX_MOD_MEMORY_BYTES];
uint8_t mod_gpu_dma_memory[PSX_MOD_GPU_DMA_BYTES];
uint32_t mod_memory_used = 0;
uint32_t mod_gpu_dma_memory_used = 0;

uint32_t psx_mod_memory_alloc(uint32_t, uint32_t) {
    return 0;
}

}  // extern "C"
