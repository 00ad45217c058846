/* The Vulkan renderer's queue of CPU-written VRAM rectangles waiting for
 * upload, and the 24-bit rule that keeps displayed movie frames on the CPU
 * side. Pure rules: the sync code owns the queue and flushes it. */
#ifndef KARVO_RENDER_VK_VK_UPLOAD_QUEUE_H
#define KARVO_RENDER_VK_VK_UPLOAD_QUEUE_H

#include <cstdint>

#include "gpu_display_info.h"

struct VkbUploadRect {
    int32_t used;           /* 1 = holds a rectangle */
    int32_t x0, y0, x1, y1; /* inclusive, 0..1023 x 0..511 */
};

inline constexpr int kVkbUploadRects = 64;

struct VkbUploadQueue {
    VkbUploadRect rects[kVkbUploadRects];
    int32_t nrects;
    /* Called when a 65th rectangle arrives once the context is ready; it must
     * upload and empty the queue. Null (or not ready) collapses instead. */
    void (*flush)(void* user);
    void* user;
    int32_t ready;
};

/* Queues an inclusive rectangle, merging it with a queued one when that
 * covers no pixel outside the two. */
void up_add(VkbUploadQueue* q, int x0, int y0, int x1, int y1);
/* Queues a transfer rectangle, wrapping at the VRAM edges (up to four parts). */
void up_add_transfer(VkbUploadQueue* q, int x, int y, int w, int h);

/* Whether a CPU transfer in 24-bit mode looks like a displayed frame, which
 * then stays in the CPU copy only (unless it covers the whole VRAM). */
int vk_depth24_skips_transfer(const GpuDisplayInfo* d, int x, int y, int w, int h);

#endif
