/* Mod memory regions: the 1 MiB mod memory at phys 0x1F000000 and the 8 MiB
 * mod GPU-DMA region at phys 0x00800000. Only the allocated part (below the
 * used size) answers on the bus. Mods allocate; the bus and DMA read. */
#ifndef PSX_MOD_MEMORY_H
#define PSX_MOD_MEMORY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_MOD_MEMORY_BYTES 0x100000u
#define PSX_MOD_GPU_DMA_BYTES 0x800000u

extern uint8_t mod_memory[PSX_MOD_MEMORY_BYTES];
extern uint8_t mod_gpu_dma_memory[PSX_MOD_GPU_DMA_BYTES];
extern uint32_t mod_memory_used;         /* bytes, high-water mark */
extern uint32_t mod_gpu_dma_memory_used; /* bytes, high-water mark */

uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment);
/* Physical address a GPU DMA list address is walked at (stand-in until the
 * mod memory regions land). */
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address);

#ifdef __cplusplus
}
#endif
#endif
