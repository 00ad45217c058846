/* Host frame counter read by diagnostic records. Stand-ins until the freeze
 * heartbeat and diagnostics land. */
#ifndef KARVO_FREEZE_HEARTBEAT_H
#define KARVO_FREEZE_HEARTBEAT_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
extern uint64_t s_frame_count;                /* host frames presented */
void freeze_heartbeat_set_paused(int paused); /* the host's menus pause the detector */
#ifdef __cplusplus
}
#endif
#endif
