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

/* Hooks the bus calls on stores; weak so that test fakes can stand in. */
extern "C" {
__attribute__((weak)) void (*g_overlay_flush_pending_cycles)(void);
__attribute__((weak)) uint32_t overlay_watch_bitmap[64];
__attribute__((weak)) void overlay_watch_pagegen_bump(uint32_t) {}
__attribute__((weak)) void overlay_loader_note_code_write(uint32_t, uint32_t) {}
__attribute__((weak)) void overlay_loader_active_write_check(uint32_t, uint32_t) {}
}
