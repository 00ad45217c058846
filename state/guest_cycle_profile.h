/* Guest-cycle profile: where the guest executes every N guest cycles
 * (PSX_GCP_PERIOD, default 4,096), written as CSV on request. Installed at
 * start-up as the cycle service's sample hook. */
#ifndef KARVO_GUEST_CYCLE_PROFILE_H
#define KARVO_GUEST_CYCLE_PROFILE_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
#define GCP_CAPACITY 524288u

typedef struct GcpSample {
    uint64_t cycle;
    uint32_t frame, block, fn_entry, ra, native, disp, weight;
    uint8_t phase, in_exc;
} GcpSample;

uint32_t guest_cycle_profile_install(void);
void gcp_record(uint64_t cycle, uint32_t weight);
uint32_t guest_cycle_profile_period(void);
uint64_t guest_cycle_profile_total(void);
uint64_t guest_cycle_profile_capacity(void);
uint64_t guest_cycle_profile_oldest(void);
int guest_cycle_profile_get(uint64_t seq, GcpSample* out);
/* 1 when written, 0 when the file cannot be opened. */
int guest_cycle_profile_write_csv(const char* path, uint32_t first_frame, uint32_t last_frame,
                                  uint64_t* out_count, uint64_t* out_weight);
#ifdef __cplusplus
}
#endif
#endif
