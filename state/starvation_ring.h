/* The starvation ring and the host sampler keep their interfaces but do
 * nothing in this system. Called by the serial port, the device service, the
 * menus and start-up. */
#ifndef KARVO_STARVATION_RING_H
#define KARVO_STARVATION_RING_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
void starvation_ring_record(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
void starvation_watchdog_heartbeat(void);
void starvation_watchdog_check(void);
void starvation_ring_dump(void);
void starvation_ring_reset(void);
void starvation_ring_pc_sample(void);
uint64_t starvation_ring_total(void);
int starvation_ring_get(uint64_t index, void* out);

void host_sampler_start(void);
int host_sampler_supported(void);
uint64_t host_sampler_seq(void);
uintptr_t host_sampler_image_base(void);
int host_sampler_get(uint64_t seq, void* out16);
#ifdef __cplusplus
}
#endif
#endif
