/* Host monotonic milliseconds and sleeps over the platform clock (a test can
 * install its own). Called by the frame pacer and the interpolated presenter. */
#ifndef KARVO_HOST_TIME_H
#define KARVO_HOST_TIME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Monotonic milliseconds: counter x 1000 / frequency. */
uint64_t psx_host_mono_ms(void);
/* Sleeps about that long; 0 returns at once. */
void psx_host_sleep_micros(uint32_t micros);
/* Sleeps about that long; 0 returns at once; clamped to 1,000,000 ms. */
void psx_host_sleep_ms(uint32_t ms);

#ifdef __cplusplus
}
#endif

#endif
