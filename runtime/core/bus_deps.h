/* Declarations of the neighbours the bus, the I/O dispatch and the clock
 * call: the observation hooks, the code-validity bookkeeping, diagnostics and
 * the device ports. Internal to the bus and clock; each name is defined by
 * its own module. */
#ifndef PSX_BUS_DEPS_H
#define PSX_BUS_DEPS_H

#include <stdint.h>

#include "include/psx_cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* load/store shadow verifier and data-shard recorder */
extern int g_ls_mode;
extern int g_ls_suppress_record;
extern int g_ls_replay_active;
uint32_t ls_read_hook(uint32_t addr, uint32_t size, uint32_t value);
void ls_write_hook(uint32_t addr, uint32_t size, uint32_t value);
void ls_shadow_record_unreplayable(void);
extern int g_ds_recording;
void ds_note_read(uint32_t addr, uint32_t size);
void ds_note_write(uint32_t addr, uint32_t size);
void ds_note_dma_write(uint32_t addr, uint32_t size);

/* native overlays, debugger, render passes, diagnostics */
extern void (*g_overlay_flush_pending_cycles)(void);
extern uint32_t g_debug_last_store_pc;
extern uint32_t g_debug_current_func_addr;
extern int g_ram_read_watch_active;
void debug_server_trace_ram_read_watch(uint32_t offset, uint32_t value);
void debug_server_trace_mmio_write(uint32_t phys, uint32_t value, uint32_t width);
void debug_server_trace_mmio_read(uint32_t phys, uint32_t value, uint32_t width);
extern CPUState* debug_cpu_ptr;
extern int g_debug_wtrace_store_armed;        /* write-trace ranges armed: test the page bit */
extern uint32_t g_debug_wtrace_page_bits[64]; /* a bit per 4 KiB RAM page that a range touches */
void debug_wtrace_note_store(uint32_t offset, uint32_t value, uint32_t width, uint32_t pc);
int render_pass_mmio_read_allowed(uint32_t phys, uint32_t width_bytes);
void parity_trace_note_write(uint32_t offset, uint32_t size, uint32_t tag);
int parity_trace_is_armed(void);
extern uint64_t s_frame_count;
int fntrace_is_game_started(void);
uint32_t psx_bios_image_crc32(void);

/* code-validity bookkeeping of RAM stores, by RAM offset */
extern uint32_t dirty_ram_bitmap[64];
extern uint32_t g_dirty_ram_code_gen;
void kbless_forget_ram_offset(uint32_t offset);
void dirty_ram_text_note_store(uint32_t offset, uint32_t size, uint32_t value);
extern uint32_t g_dirty_ram_exec_page_bitmap[64];
extern uint32_t g_dirty_ram_exec_pc_bitmap[65536];
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[65536];
extern uint32_t g_dirty_ram_dispatch_seg_bitmap[3][65536];
extern uint32_t overlay_watch_bitmap[64];
void overlay_watch_pagegen_bump(uint32_t page);
void overlay_loader_note_code_write(uint32_t offset, uint32_t size);
void overlay_loader_active_write_check(uint32_t offset, uint32_t size);
void dirty_ram_reset_for_boot(void);
void kbless_reset_for_boot(void);

/* clock neighbours */
void starvation_watchdog_check(void);
void starvation_ring_pc_sample(void);
extern int g_boot_state_cpu_timing_restored;
void dirty_ram_ld_delay_discard(void);
void dirty_ram_irq_ambient_resync_after_restore(void);

#ifdef __cplusplus
}
#endif
#endif
