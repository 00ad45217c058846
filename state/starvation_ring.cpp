// Inert samplers: the interfaces stay so callers need no conditionals.
#include "state/starvation_ring.h"

namespace {
uint64_t s_sampler_seq = 0;  // nothing advances it
}

extern "C" {
void starvation_ring_record(uint32_t, uint32_t, uint32_t, uint32_t) {}
void starvation_watchdog_heartbeat(void) {}
void starvation_ring_dump(void) {}
void starvation_ring_reset(void) {}
uint64_t starvation_ring_total(void) {
    return 0;
}
int starvation_ring_get(uint64_t, void*) {
    return 0;
}

void host_sampler_start(void) {}
int host_sampler_supported(void) {
    return 0;
}
uint64_t host_sampler_seq(void) {
    return s_sampler_seq;
}
uintptr_t host_sampler_image_base(void) {
    return 0;
}
int host_sampler_get(uint64_t seq, void*) {
    // With the counter at 0 no unsigned seq lies below it, so the answer is 0. The first test also
    // keeps the subtraction from wrapping: at 70000, seq 4464 to 69999 would pass and 4463 would
    // not.
    return seq < s_sampler_seq && s_sampler_seq - seq <= 65536;
}
}
