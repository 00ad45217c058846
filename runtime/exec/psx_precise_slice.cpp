/* stand-ins until precise slices and the load/store shadow (guest code
 * execution) land. Slicing is off and no block is ever interpreted. */
#include "runtime/exec/psx_precise_slice.h"
extern "C" {
int g_psx_precise_slice;
int g_ls_mode;
int g_ls_replay_active;
int g_ls_suppress_record;
int psx_slice_block_impl(CPUState*, uint32_t, uint32_t, int) {
    return 0;
}
void ls_note_exception_entry(void) {}
}

/* Bus observation hooks; weak so that test fakes can stand in for them. */
extern "C" {
__attribute__((weak)) uint32_t ls_read_hook(uint32_t, uint32_t, uint32_t value) {
    return value;
}
__attribute__((weak)) void ls_write_hook(uint32_t, uint32_t, uint32_t) {}
__attribute__((weak)) void ls_shadow_record_unreplayable(void) {}
}
