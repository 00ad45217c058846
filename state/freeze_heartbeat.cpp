/* stand-ins until the freeze heartbeat and diagnostics land: only the host
 * frame counter exists (the host frame advances it). */
#include "state/freeze_heartbeat.h"
extern "C" {
uint64_t s_frame_count;
// No freeze detector runs, so there is nothing to pause.
void freeze_heartbeat_set_paused(int) {}
}
