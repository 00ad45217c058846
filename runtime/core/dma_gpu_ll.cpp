/* GPU linked-list walker (see dma_gpu_ll.h). A node with k words costs k + 1
 * cycles (header and begin share one), an empty node 1 cycle; the first
 * header is read 1 cycle after the start. The DMA controller calls it.
 *
 * Design notes:
 * - wait is 0 only inside an advance call, between a header with words and
 *   its node begin; a call never ends with a step still due this cycle.
 * - nodes never exceeds node_limit: a list that loops stops there. */
#include "runtime/core/dma_gpu_ll.h"

#include <cstring>

namespace {

uint32_t resolve(const DmaGpuLlOps* ops, void* user, uint32_t addr) {
    return ops->resolve_address ? ops->resolve_address(user, addr) : addr;
}

void finish(DmaGpuLinkedList* w, const DmaGpuLlOps* ops, void* user) {
    w->wait = 0;
    w->active = 0;
    w->phase = DMA_GPU_LL_IDLE;
    if (ops->complete) ops->complete(user, w->aborted != 0);
}

// Runs the step that is due; sets wait for the next one.
void step(DmaGpuLinkedList* w, const DmaGpuLlOps* ops, void* user) {
    w->wait = 0;
    switch (w->phase) {
        case DMA_GPU_LL_HEADER: {
            if (w->nodes >= w->node_limit) {
                w->aborted = 1;
                finish(w, ops, user);
                return;
            }
            w->node = resolve(ops, user, w->node);
            const uint32_t h = ops->read_word(user, w->node);
            if (ops->observe_header) ops->observe_header(user, w->node, h);
            w->nodes += 1;
            w->words += 1;
            w->count = h >> 24;
            w->next = h & DMA_GPU_LL_END;
            w->done = 0;
            if (w->count) {
                w->phase = DMA_GPU_LL_BEGIN;
                w->forward = 1;
                return;  // the node begins in the same cycle
            }
            w->rank = w->rank == -1 ? 0 : w->rank + 1;
            if (ops->begin_node) w->forward = ops->begin_node(user, w->node, 0) != 0;
            if (w->next == DMA_GPU_LL_END) {
                finish(w, ops, user);
                return;
            }
            w->node = resolve(ops, user, w->next);
            w->wait = 1;
            return;
        }
        case DMA_GPU_LL_BEGIN:
            w->forward = ops->begin_node ? ops->begin_node(user, w->node, w->count) != 0 : 1;
            w->phase = DMA_GPU_LL_WORDS;
            w->wait = 1;
            return;
        case DMA_GPU_LL_WORDS: {
            const uint32_t addr = resolve(ops, user, w->node + 4u * w->done + 4u);
            if (w->forward) {
                const uint32_t word = ops->read_word(user, addr);
                if (ops->emit_word) ops->emit_word(user, addr, word);
            }
            w->words += 1;
            w->done += 1;
            if (w->done >= w->count) {
                if (w->next == DMA_GPU_LL_END) {
                    finish(w, ops, user);
                    return;
                }
                w->phase = DMA_GPU_LL_HEADER;
                w->node = resolve(ops, user, w->next);
            }
            w->wait = 1;
            return;
        }
        default:
            w->aborted = 1;
            finish(w, ops, user);
            return;
    }
}

}  // namespace

extern "C" {

void dma_gpu_ll_start(DmaGpuLinkedList* w, uint32_t addr, uint32_t node_limit) {
    std::memset(w, 0, sizeof *w);
    w->active = 1;
    w->phase = DMA_GPU_LL_HEADER;
    w->start = addr;
    w->node = addr;
    w->wait = 1;
    w->node_limit = node_limit;
    w->rank = -1;
}

void dma_gpu_ll_cancel(DmaGpuLinkedList* w) {
    std::memset(w, 0, sizeof *w);
}

uint32_t dma_gpu_ll_cycles_to_event(const DmaGpuLinkedList* w) {
    if (!w->active) return 0xFFFFFFFFu;
    return w->wait ? w->wait : 1u;
}

void dma_gpu_ll_advance(DmaGpuLinkedList* w, uint32_t cycles, const DmaGpuLlOps* ops, void* user) {
    if (!w->active || !cycles || !ops || !ops->read_word) return;
    uint32_t n = cycles;
    while (w->active) {
        if (n < w->wait) {
            w->wait -= n;
            return;
        }
        n -= w->wait;
        step(w, ops, user);
    }
}

}  // extern "C"
