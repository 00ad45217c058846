/* Vulkan renderer frame statistics: the record each present fills and closes,
 * a ring of the last 256, and the JSON the debug server reads. The counters
 * are bumped where the work happens (context, sync, uploads, draws). */
#ifndef KARVO_RENDER_VK_VK_PERF_H
#define KARVO_RENDER_VK_VK_PERF_H

#include <cstdint>

struct VkbPerfEntry {
    uint32_t f;          /* present number */
    uint64_t qpc;        /* performance counter at the end of the present */
    uint32_t wait_us;    /* microseconds waited for the queue */
    uint32_t acquire_us; /* microseconds in the acquire call */
    uint32_t present_us; /* microseconds in the present call */
    uint32_t alloc;      /* staging buffers created */
    uint32_t alloc_kb;   /* their size, whole KiB */
    uint32_t oneshot;    /* work recordings */
    uint32_t submit;     /* work submissions */
    uint32_t sync;       /* submit-and-wait calls */
    uint32_t pack;       /* pack passes */
    uint32_t blit;       /* blit draws and image copies */
    uint32_t upload;     /* upload flushes */
    uint32_t copy;       /* VRAM copies */
    uint32_t geo;        /* untextured batch flushes */
    uint32_t tex;        /* textured batch flushes */
    uint32_t wide;       /* passes into wide surfaces */
    uint32_t wclr;       /* wide clears */
};

inline constexpr unsigned kVkPerfRing = 256;

/* The record being filled for the next present. */
VkbPerfEntry& vk_perf_cur();
/* Closes the current record with the present number and counter value,
 * pushes it into the ring and starts a zeroed one. */
void vk_perf_close_record(uint32_t present_number, uint64_t qpc);
/* Empties the ring (a new context starts its own statistics). */
void vk_perf_reset();

extern "C" {
/* The last min(max, 256) records, oldest first, as a JSON array. The text is
 * always complete JSON of at most size - 1 characters; returns its length
 * (0 when size < 1). */
int vk_perf_json(char* buffer, int size, unsigned max);
}

#endif
