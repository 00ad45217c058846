/* stand-in until diagnostics land: the GPU timeline keeps nothing. */
#include "state/gpu_timeline.h"
extern "C" {
void gpu_timeline_note(uint32_t, int32_t, uint32_t) {}
}
