/* stand-ins until the segment-miss record (guest code execution) lands.
 * Misses are not recorded. */
#include "runtime/exec/psx_segment_miss.h"
extern "C" void psx_segment_miss_record_kind(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
