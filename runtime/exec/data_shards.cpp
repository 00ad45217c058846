/* stand-ins until data shards (guest code execution) land. Nothing records. */
#include "runtime/exec/data_shards.h"

#include <stdint.h>
extern "C" {
int g_ds_recording;
void ds_note_thread_switch(void) {}
}

/* Bus observation hooks; weak so that test fakes can stand in for them. */
extern "C" {
__attribute__((weak)) void ds_note_read(uint32_t, uint32_t) {}
__attribute__((weak)) void ds_note_write(uint32_t, uint32_t) {}
__attribute__((weak)) void ds_note_dma_write(uint32_t, uint32_t) {}
}
