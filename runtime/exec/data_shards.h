/* Data shards: memoised replay of guest functions. A capture records what one
 * call read and wrote; a later call with the same arguments whose read bytes
 * still match gets the writes, result registers and cycles applied instead of
 * running. Shards persist as "%08X_%08X.dss" files. Called by native guest
 * code (enter/return), the bus (read/write/DMA hooks), the kernel-call path,
 * the overlay loader's initialisation and the debug server. */
#ifndef KARVO_DATA_SHARDS_H
#define KARVO_DATA_SHARDS_H
#include <stddef.h>
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif
extern int g_ds_recording; /* a data-shard capture records */

void ds_init(const char* cache_root, const char* game_id);
void ds_set_enabled(int flag);
int psx_datashard_enter(CPUState* cpu, uint32_t key);
void psx_datashard_ret(CPUState* cpu);
void ds_note_read(uint32_t address, uint32_t size);
void ds_note_write(uint32_t address, uint32_t size);
void ds_note_dma_write(uint32_t address, uint32_t size); /* poisons; the bus passes the store */
void ds_note_mmio(void);
void ds_note_thread_switch(void);
int ds_stats_json(char* buf, size_t size);

/* Tests only: every record, capture and statistic dropped, the folder
 * forgotten, the accelerator disabled; and the hook calls seen since. */
void ds_reset_for_tests(void);
void ds_hook_calls_for_tests(uint64_t* reads, uint64_t* writes, uint64_t* dma_writes);
#ifdef __cplusplus
}
#endif
#endif
