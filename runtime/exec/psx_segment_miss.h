/* Segment-miss record. Stand-ins until guest code execution's segment-miss
 * record lands. Called by the BIOS dispatcher. */
#ifndef KARVO_PSX_SEGMENT_MISS_H
#define KARVO_PSX_SEGMENT_MISS_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
void psx_segment_miss_record_kind(uint32_t address, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                                  uint32_t kind);
#ifdef __cplusplus
}
#endif
#endif
