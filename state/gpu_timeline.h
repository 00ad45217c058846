/* GPU timeline ring: linked-list walks, presents and display changes as the
 * GPU core and the DMA controller see them. */
#ifndef KARVO_GPU_TIMELINE_H
#define KARVO_GPU_TIMELINE_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
void gpu_timeline_note(uint32_t kind, int32_t value, uint32_t aux);
#ifdef __cplusplus
}
#endif
#endif
