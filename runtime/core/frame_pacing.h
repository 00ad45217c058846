/* Frame pacer: holds the host frame to the guest video rate against a
 * caller-owned deadline on the host performance counter. Called once per
 * frame by the host frame (sdl_vblank_present) on the main thread. */
#ifndef KARVO_FRAME_PACING_H
#define KARVO_FRAME_PACING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Waits for the next deadline (*deadline in counter ticks, 0 = not started)
 * and moves it one period (milliseconds) on. */
void frame_pacer_wait(uint64_t* deadline, double period_ms);

#ifdef __cplusplus
}
#endif

#endif
