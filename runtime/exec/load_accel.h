/* Load acceleration: the game's VSync-query routine (a0 = -1) performed
 * natively with its own instructions' cycle charges and stack traffic but no
 * I/O reads, and, during CD-ROM data loads, clock jumps to the next device
 * event at registered call sites. Asked by the game dispatcher; configured by
 * start-up; switched and read by the debug server. */
#ifndef KARVO_LOAD_ACCEL_H
#define KARVO_LOAD_ACCEL_H
#include <stddef.h>
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif

void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);
int psx_vsync_query_hle_try(CPUState* cpu, uint32_t address);
int psx_vsync_query_hle_enter(CPUState* cpu, uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                              uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);
int psx_vsync_query_hle_set_enabled(int flag);
int psx_vsync_query_hle_set_horizon_enabled(int flag);
int psx_vsync_query_hle_set_extra_horizon_enabled(int flag);
int psx_vsync_query_hle_set_horizon_any(int flag);
void psx_vsync_query_hle_add_event_horizon_site(uint32_t address);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t address);
void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles);
int psx_vsync_query_hle_stats_json(char* buf, size_t size);

/* Tests only: back to the start-up state; and the CD-ROM queries replaced
 * (null restores the drive's own). */
void psx_vsync_query_hle_reset_for_tests(void);
void psx_vsync_query_hle_set_cdrom_for_tests(int (*load_in_progress)(void),
                                             uint32_t (*cycles_to_irq)(uint32_t));

#ifdef __cplusplus
}
#endif
#endif
