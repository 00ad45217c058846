/* stand-ins until the overlay loader (guest code execution) lands.
 * No shadow comparison ever runs, so the escape fix-ups have nothing to do. */
#include "runtime/exec/overlay_loader.h"
extern "C" {
int g_call_unit_depth;
void overlay_loader_shadow_scheduler_escape_fixup(void) {}
void overlay_loader_shadow_escape_fixup(uint64_t, uint64_t) {}
int overlay_loader_shadow_native_thread_switch_bail(void) {
    return 0;
}
}

/* stand-ins until the overlay loader lands: no library, no candidate. */
extern "C" {
int overlay_loader_dispatch(CPUState*, uint32_t) {
    return 0;
}
int overlay_loader_call_native(CPUState*, uint32_t) {
    return 0;
}
int overlay_loader_is_candidate(uint32_t) {
    return 0;
}
int overlay_fp_enabled(void) {
    return 0;
}
void overlay_regs_snap(uint32_t*, const CPUState*) {}
uint32_t overlay_fp_log(uint32_t, const uint32_t*, const CPUState*, int) {
    return 0;
}
uint32_t psx_overlay_resident_crc_at(uint32_t, uint8_t* flag) {
    if (flag) *flag = 0;
    return 0;
}
void overlay_loader_resync_validation_after_restore(void) {}

/* No library is registered, so there is nothing to freeze or miss; the
 * freeze flag is kept so that callers can read back what they set. */
static int s_load_frozen;
void overlay_loader_set_load_freeze(int frozen) {
    s_load_frozen = frozen ? 1 : 0;
}
int overlay_loader_load_frozen(void) {
    return s_load_frozen;
}
void overlay_loader_clear_lazy_misses(void) {}
int overlay_loader_registered_count(void) {
    return 0;
}

/* Bus hooks on stores: nothing is loaded, so no store concerns the loader. */
void (*g_overlay_flush_pending_cycles)(void);
void overlay_loader_note_code_write(uint32_t, uint32_t) {}
void overlay_loader_active_write_check(uint32_t, uint32_t) {}
}
