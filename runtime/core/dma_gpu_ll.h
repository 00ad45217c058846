/* GPU linked-list walker: follows an ordering table in RAM on the guest clock,
 * one header or command word per cycle, through an operation table. The DMA
 * controller owns the one walker of channel 2 and supplies the table; tests
 * drive the walker with their own tables. */
#ifndef PSX_DMA_GPU_LL_H
#define PSX_DMA_GPU_LL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Walker phases. */
enum {
    DMA_GPU_LL_IDLE = 0,   /* no walk */
    DMA_GPU_LL_HEADER = 1, /* read the next header */
    DMA_GPU_LL_BEGIN = 2,  /* begin the node */
    DMA_GPU_LL_WORDS = 3,  /* send the node's words */
};

#define DMA_GPU_LL_END 0xFFFFFFu       /* next-node value that ends a list */
#define DMA_GPU_LL_NODE_LIMIT 0x40000u /* headers allowed per walk on channel 2 */

typedef struct DmaGpuLinkedList {
    uint8_t active;      /* a walk is in progress */
    uint8_t phase;       /* DMA_GPU_LL_*, 0 when idle */
    uint8_t forward;     /* the current node's words go to the GPU */
    uint8_t aborted;     /* stopped at the node limit or in a bad phase */
    uint32_t start;      /* address of the first node */
    uint32_t node;       /* address of the current node */
    uint32_t next;       /* low 24 bits of the current header */
    uint32_t count;      /* words of the current node (header bits 24-31) */
    uint32_t done;       /* words of the current node handled */
    uint32_t wait;       /* cycles until the next step */
    uint32_t nodes;      /* headers read in this walk */
    uint32_t node_limit; /* headers allowed */
    uint32_t words;      /* headers and data words handled */
    int32_t rank;        /* -1 until the first empty node, then +1 per empty node */
} DmaGpuLinkedList;

/* Operations, each taking the user pointer first. Only read_word is required. */
typedef struct DmaGpuLlOps {
    uint32_t (*resolve_address)(void* user, uint32_t addr);
    uint32_t (*read_word)(void* user, uint32_t addr);
    void (*observe_header)(void* user, uint32_t node, uint32_t header);
    int (*begin_node)(void* user, uint32_t node, uint32_t count); /* non-zero = forward */
    void (*emit_word)(void* user, uint32_t addr, uint32_t word);
    void (*complete)(void* user, int aborted);
} DmaGpuLlOps;

void dma_gpu_ll_start(DmaGpuLinkedList* w, uint32_t addr, uint32_t node_limit);
void dma_gpu_ll_cancel(DmaGpuLinkedList* w);
uint32_t dma_gpu_ll_cycles_to_event(const DmaGpuLinkedList* w); /* 0xFFFFFFFF when idle */
void dma_gpu_ll_advance(DmaGpuLinkedList* w, uint32_t cycles, const DmaGpuLlOps* ops, void* user);

#ifdef __cplusplus
}
static_assert(sizeof(DmaGpuLinkedList) == 44, "walker record layout");
static_assert(__builtin_offsetof(DmaGpuLinkedList, start) == 4, "walker record layout");
static_assert(__builtin_offsetof(DmaGpuLinkedList, rank) == 40, "walker record layout");
#endif
#endif
