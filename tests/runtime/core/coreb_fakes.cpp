// Weak stand-ins of the neighbours the bus and clock call, so the core tests
// link while those modules are still being written; a module's own strong
// definition replaces each one.
#include "coreb_fakes.h"

#include "include/psx_cpu_state.h"

CorebFakeCounts g_coreb_fakes;
void coreb_fakes_reset() {
    // Assigning a fresh value brings back the member defaults, so rp_read_allowed returns to 1;
    // zeroing the bytes would turn it into a refusal.
    g_coreb_fakes = CorebFakeCounts{};
}

#define WEAK __attribute__((weak))

extern "C" {
WEAK uint32_t ls_read_hook(uint32_t, uint32_t, uint32_t) {
    g_coreb_fakes.ls_read++;
    // The same answer for any address, so a test can recognise a read that went through the hook.
    return 0xCAFE;
}
WEAK void ls_write_hook(uint32_t, uint32_t, uint32_t) {
    g_coreb_fakes.ls_write++;
}
WEAK void ls_shadow_record_unreplayable(void) {
    g_coreb_fakes.ls_unreplayable++;
}
WEAK void ds_note_read(uint32_t, uint32_t) {
    g_coreb_fakes.ds_read++;
}
WEAK void ds_note_write(uint32_t, uint32_t) {
    g_coreb_fakes.ds_write++;
}
WEAK void ds_note_dma_write(uint32_t, uint32_t) {
    g_coreb_fakes.ds_dma_write++;
}
// A pointer variable, not a function: it stays null until something assigns it.
WEAK void (*g_overlay_flush_pending_cycles)(void) = nullptr;
WEAK int g_ram_read_watch_active = 0;
WEAK void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
WEAK void debug_server_trace_mmio_write(uint32_t, uint32_t, uint32_t) {}
WEAK void debug_server_trace_mmio_read(uint32_t, uint32_t, uint32_t) {}
WEAK int render_pass_mmio_read_allowed(uint32_t, uint32_t) {
    return g_coreb_fakes.rp_read_allowed;
}
WEAK void parity_trace_note_write(uint32_t, uint32_t, uint32_t) {}
WEAK uint32_t psx_bios_image_crc32(void) {
    // The checksum comes from the shared counts, so a test can choose it; after a reset it is 0.
    return g_coreb_fakes.bios_crc;
}
// Static storage starts at zero, so no bit is set until something writes the array.
WEAK uint32_t dirty_ram_bitmap[64];
WEAK uint32_t g_dirty_ram_code_gen = 0;
WEAK void kbless_forget_ram_offset(uint32_t) {}
WEAK void dirty_ram_text_note_store(uint32_t, uint32_t, uint32_t) {}
WEAK uint32_t g_dirty_ram_exec_page_bitmap[64];
WEAK uint32_t g_dirty_ram_exec_pc_bitmap[65536];
WEAK uint32_t g_dirty_ram_dispatch_pc_bitmap[65536];
WEAK uint32_t g_dirty_ram_dispatch_seg_bitmap[3][65536];
WEAK uint32_t overlay_watch_bitmap[64];
WEAK void overlay_watch_pagegen_bump(uint32_t) {}
WEAK void overlay_loader_note_code_write(uint32_t, uint32_t) {}
WEAK void overlay_loader_active_write_check(uint32_t, uint32_t) {}
WEAK void dirty_ram_reset_for_boot(void) {}
WEAK void kbless_reset_for_boot(void) {}
WEAK void starvation_watchdog_check(void) {
    g_coreb_fakes.watchdog++;
}
WEAK void starvation_ring_pc_sample(void) {
    g_coreb_fakes.pc_sample++;
}
WEAK int g_boot_state_cpu_timing_restored = 0;
WEAK void dirty_ram_ld_delay_discard(void) {}
WEAK void dirty_ram_irq_ambient_resync_after_restore(void) {}
}
