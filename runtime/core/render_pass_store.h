/* Render-pass store routing and the mod-region journal: while a render pass
 * runs, every store from the bus's access functions comes here instead of the
 * raw store path. The render-pass layer rolls the journal back and hashes the
 * mod regions; a savestate section read inside a pass journals through it. */
#ifndef PSX_RENDER_PASS_STORE_H
#define PSX_RENDER_PASS_STORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_RP_MOD_PAGE_BYTES 4096u
#define PSX_RP_MOD_MEMORY_FIRST_PAGE 0u    /* pages 0-255: mod_memory */
#define PSX_RP_MOD_GPU_DMA_FIRST_PAGE 256u /* pages 256-2303: mod_gpu_dma_memory */
#define PSX_RP_MOD_PAGES 2304u
#define PSX_RP_DROP_CLASSES 6u

/* What the render-pass store policy is handed for each store, in this order;
 * the RAM and scratchpad pointers are the live arrays (the pass restores them). */
typedef struct RenderPassStoreTarget {
    uint8_t* ram;             /* main RAM */
    uint32_t ram_size;        /* g_psx_ram_size bytes, a power of two */
    uint8_t* scratchpad;      /* scratchpad */
    uint32_t scratchpad_size; /* 1024 bytes */
    int32_t isolated;         /* 1 when the isolated cache took the store */
    void (*mmio_write)(uint32_t phys, uint32_t value, uint32_t width); /* render_pass_mmio_write */
} RenderPassStoreTarget;

/* Stores the layer did not perform, by class: 0 SPU, 1 CD-ROM, 2 root
 * counters, 3 other DMA registers, 4 unsupported GPU access, 5 anything else. */
extern uint64_t g_render_pass_dropped_writes[PSX_RP_DROP_CLASSES];
extern uint64_t g_render_pass_mod_pages; /* mod pages journaled since start */

/* -1 when performed, else the class code of a store not performed (a mod
 * store the journal could not protect answers 5, uncounted). */
int render_pass_store(uint32_t addr, uint32_t value, uint32_t size);
/* 1 when every page of [offset, offset + length) of the region is saved. */
int rp_mod_journal(uint8_t* region_base, uint32_t first_page, uint32_t offset, uint32_t length);
void render_pass_mod_arenas_rollback(void);
uint64_t render_pass_mod_arenas_hash(void);

/* The render-pass store policy (render/gl/render_pass_plan.cpp): -1 when
 * applied or handed to the device-write callback, else a class code. */
int render_pass_store_to(const RenderPassStoreTarget* target, uint32_t addr, uint32_t value, uint32_t size);

#ifdef __cplusplus
}
#endif
#endif
