/* Mod memory regions: the 1 MiB mod memory at phys 0x1F000000 and the 8 MiB
 * mod GPU-DMA region at phys 0x00800000. Only the allocated part (below the
 * used size) answers on the bus. Mods allocate at start-up; the bus, DMA,
 * the GPU's packet caches and the machine snapshot read. */
#ifndef PSX_MOD_MEMORY_H
#define PSX_MOD_MEMORY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_MOD_MEMORY_BYTES 0x100000u
#define PSX_MOD_GPU_DMA_BYTES 0x800000u
#define PSX_MOD_MEMORY_KSEG0 0x9F000000u  /* guest address of offset 0 */
#define PSX_MOD_GPU_DMA_KSEG0 0x80800000u /* guest address of offset 0 */
#define PSX_MOD_SNAPSHOT_HEADER_BYTES 16u

extern uint8_t mod_memory[PSX_MOD_MEMORY_BYTES];
extern uint8_t mod_gpu_dma_memory[PSX_MOD_GPU_DMA_BYTES];
extern uint32_t mod_memory_used;         /* bytes, high-water mark */
extern uint32_t mod_gpu_dma_memory_used; /* bytes, high-water mark */

/* Bump allocations; the guest address, 0 on failure (nothing changed). */
uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment);
/* Physical address a 24-bit GPU DMA list address is walked at. */
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address);
int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length);
/* Canonical key of the word at address, whatever mirror reached it. */
uint32_t psx_gpu_packet_key(uint32_t address);

/* Machine-snapshot section; 0 bytes when nothing is allocated. */
uint32_t psx_mod_memory_snapshot_bytes(void);
void psx_mod_memory_snapshot_write(uint8_t* buffer);
int psx_mod_memory_snapshot_validate(const uint8_t* buffer, uint32_t length);
int psx_mod_memory_snapshot_read(const uint8_t* buffer, uint32_t length);
uint32_t psx_mod_memory_layout_cookie(void);

#ifdef __cplusplus
}
#endif
#endif
