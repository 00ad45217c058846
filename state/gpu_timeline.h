/* GPU timeline ring: VBlanks, display and drawing-area changes, linked-list
 * walks, fills and presents, as the GPU core, the DMA controller and the
 * presenters see them. Always records (unless frozen by a capture mark). */
#ifndef KARVO_GPU_TIMELINE_H
#define KARVO_GPU_TIMELINE_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
#define GPU_TIMELINE_SIZE 32768u

typedef struct GpuTimelineRecord {
    uint64_t cycle;
    uint32_t frame;
    int32_t value;
    uint32_t aux;
    uint8_t kind;
} GpuTimelineRecord;

void gpu_timeline_note(uint32_t kind, int32_t value, uint32_t aux);
int gpu_timeline_set_frozen(int frozen);
uint64_t gpu_timeline_total(void);
int gpu_timeline_get(uint64_t seq, GpuTimelineRecord* out);
const char* gpu_timeline_kind_name(uint32_t kind);
#ifdef __cplusplus
}
#endif
#endif
