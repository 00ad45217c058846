/* stand-ins until the fallback dispatcher, code-validity guard and RAM
 * interpreter (guest code execution) land. Nothing is interpreted: a dispatch
 * is never handled, all code counts as valid, and without a generated title
 * unit no address is game text (those two are weak). */
#include "runtime/exec/dirty_ram_interp.h"
extern "C" {
int g_dirty_interp_active;
uint32_t g_dirty_safe_resume_pc;
uint32_t g_cosim_dirty_pump_site;
int g_exec_phase;
int dirty_ram_dispatch(CPUState*, uint32_t, uint32_t) {
    return 0;
}
int dirty_ram_text_native_ok(uint32_t) {
    return 1;
}
int dirty_ram_interp_is_active(void) {
    return g_dirty_interp_active;
}
__attribute__((weak)) int psx_game_address_in_text(uint32_t) {
    return 0;
}
__attribute__((weak)) int psx_game_text_native_ok(uint32_t) {
    return 1;
}
}

/* Code-validity bookkeeping the bus keeps up to date; weak so that test fakes
 * can stand in for it. */
extern "C" {
__attribute__((weak)) uint32_t dirty_ram_bitmap[64];
__attribute__((weak)) uint32_t g_dirty_ram_code_gen;
__attribute__((weak)) uint32_t g_dirty_ram_exec_page_bitmap[64];
__attribute__((weak)) uint32_t g_dirty_ram_exec_pc_bitmap[65536];
__attribute__((weak)) uint32_t g_dirty_ram_dispatch_pc_bitmap[65536];
__attribute__((weak)) uint32_t g_dirty_ram_dispatch_seg_bitmap[3][65536];
__attribute__((weak)) void dirty_ram_text_note_store(uint32_t, uint32_t, uint32_t) {}
__attribute__((weak)) void dirty_ram_reset_for_boot(void) {}
__attribute__((weak)) void dirty_ram_ld_delay_discard(void) {}
__attribute__((weak)) void dirty_ram_irq_ambient_resync_after_restore(void) {}
}
