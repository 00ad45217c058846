/* GPU core: the GP0 command port and its decoder, GP1, GPUSTAT/GPUREAD, the
 * display model, the VBlank step, the snapshot record and render-pass
 * checkpoint, diagnostics, and the 1024 x 512 VRAM. Called by the bus, the
 * DMA controller, the interrupt controller, start-up, savestates, the host
 * frame and the debug server; guest thread only. Draws through gr_*. */
#ifndef PSX_GPU_H
#define PSX_GPU_H

#include <stdint.h>

#include "gpu_display_info.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Ports. */
uint32_t gpu_read_gpustat(void);
uint32_t gpu_read_gpuread(void);
void gpu_set_gp0_source(uint32_t source);
void gpu_set_gp0_linked_list_node(uint32_t node_address, uint32_t word_count);
void gpu_write_gp0(uint32_t word);
void gpu_write_gp1(uint32_t word);
/* Total words of the command with this opcode; -1 polyline, 0 undefined. */
int32_t gpu_gp0_command_word_count(uint8_t opcode);

/* Life cycle and VBlank. */
void gpu_set_power_on_video_mode(int32_t pal);
void gpu_init(void);
void gpu_reset_state(int32_t clear_vram);
void gpu_vblank_tick(void);
typedef void (*gpu_vblank_callback_fn)(void);
void gpu_set_vblank_callback(gpu_vblank_callback_fn fn); /* null disables */
void gpu_vblank_flush_present(void);
void gpu_vblank_clear_deferred_present(void);
void gpu_vblank_release_present_flush_guard(void);
int32_t gpu_vblank_arm_deferred_present(void); /* returns the old pending count */
int32_t gpu_vblank_present_pending(void);

/* VRAM. */
uint16_t* gpu_get_vram(void);
uint16_t* gpu_get_vram_ptr(void);
uint32_t gpu_get_vram_bytes(void);
uint16_t gpu_vram_peek(uint32_t x, uint32_t y);

/* 24-bit (movie) display read-out. */
int32_t gpu_display_is_depth24(void);
/* The display model as gpu_get_display_info gives it, valid until the next
 * GP1 write (guest thread only). The widescreen code asks for it many times
 * per primitive, so the remembered model is read in place. */
extern GpuDisplayInfo g_gpu_display_info;
extern int32_t g_gpu_display_info_valid; /* 0 once a display register may have changed */
const GpuDisplayInfo* gpu_display_info_compute(void);
static inline const GpuDisplayInfo* gpu_display_info_ref(void) {
    return g_gpu_display_info_valid ? &g_gpu_display_info : gpu_display_info_compute();
}
int32_t gpu_depth24_rgb_limit(int32_t x, int32_t count);
void gpu_depth24_upload_span_reset(void);
int32_t gpu_depth24_present_hold_tick(void);
void gpu_depth24_on_savestate_loaded(void);
void gpu_depth24_present_row(const GpuDisplayInfo* info, int32_t row, uint32_t* out, int32_t count);

/* Pixel read-out (screenshots, thumbnails, debug server). */
void gpu_set_screen_kind(int32_t kind);
void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int32_t x, int32_t y, uint8_t* r, uint8_t* g,
                           uint8_t* b);
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int32_t x, int32_t y);
/* Pixels 0..count-1 of display row y, as gpu_display_pixel_argb gives them. */
void gpu_display_row_argb(const GpuDisplayInfo* info, int32_t y, uint32_t* out, int32_t count);

/* Snapshot record (288 bytes) and render-pass checkpoint. */
uint32_t gpu_snapshot_bytes(void);
uint32_t gpu_snapshot_write(uint8_t* buffer); /* null: only counts */
int32_t gpu_snapshot_read(const uint8_t* buffer, uint32_t size);
uint32_t gpu_cosim_snapshot_bytes(void);
uint32_t gpu_cosim_snapshot_write(uint8_t* buffer);
void gpu_cosim_dump(char* buffer, uint32_t size);
int32_t gpu_pass_checkpoint_save(void);
void gpu_pass_checkpoint_restore(void);
uint64_t gpu_pass_state_hash(void);

/* Diagnostics. */
typedef struct GpuShadedQuad {
    int32_t x[4]; /* after draw offset and widescreen transforms */
    int32_t y[4];
    uint32_t color[4]; /* packet colour words & 0xFFFFFF, vertex order */
} GpuShadedQuad;
int32_t gpu_get_a0_count(void);
int32_t gpu_get_a0_history(int32_t i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* word0,
                           uint32_t* word1, uint32_t* count);
int32_t gpu_get_a0_extra(int32_t i, uint32_t* function, uint32_t* sp, uint32_t* ra, uint32_t* s1,
                         uint32_t stack[10]);
int32_t gpu_get_a0_src(int32_t i, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame);
uint64_t gpu_get_c0_total(void);
int32_t gpu_get_c0_count(void);
int32_t gpu_get_c0_history(int32_t i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* function,
                           uint32_t* sp, uint32_t* s1, uint32_t* word0, uint32_t* word1, uint32_t* count);
uint32_t gpu_get_c0_frame(int32_t i);
uint32_t gpu_get_opcode_count(uint32_t opcode);
uint64_t gpu_get_gp0_count(void);
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy);
void gpu_get_draw_area(int32_t out[6]); /* left, top, right, bottom, offset x, offset y */
void gpu_get_crtc_debug(int32_t* x1, int32_t* x2, int32_t* y1, int32_t* y2, int32_t* hres1, int32_t* hres2);
void gpu_arm_shaded_quad_capture(void);
int32_t gpu_get_shaded_quad_capture(const GpuShadedQuad** out);
int32_t psx_mod_texture_banks_supported(void);
void gpu_gp0_ring_set_frozen(int32_t flag);
uint64_t gpu_gp0_ring_total(void);
uint32_t gpu_gp0_ring_capacity(void);
uint32_t gpu_gp0_ring_max_words(void);
uint32_t gpu_gp0_ring_dump_frame(uint32_t frame, void* buffer, uint32_t capacity);
void gpu_gp0_ring_frame_span(uint32_t* oldest, uint32_t* newest);
extern uint64_t g_pollhack_vblank_count; /* VBlanks raised by the GPUSTAT poll hack */

/* Draw-offset statistics per frame (E5). */
extern int32_t g_doff_min_this, g_doff_max_this, g_doff_min_last, g_doff_max_last;
extern uint32_t g_doff_cnt_this, g_doff_cnt_last;

/* Texture correction switches. */
void gpu_texture_correction_set(int32_t on);
int32_t gpu_texture_correction_enabled(void);
int32_t gpu_texture_correction_hits(void); /* perspective-corrected triangles drawn */
void gpu_texture_correction_stats(uint64_t* attempts, uint64_t* armed, uint64_t* no_correction,
                                  uint64_t* no_source, uint64_t* no_depth);

/* Widescreen and precision geometry as the GTE, the bus and DMA see them
 * (the whole widescreen interface is runtime/gpu/ws.h); the raw-store
 * invalidation is the precision shadow's (pgxp.cpp). */
void pgxp_invalidate_word(uint32_t address);
void psx_ws_note_gte_project(int n);
int gpu_ws_present_native_43(void);
int gpu_ws_precise_nclip_enabled(void);
void gpu_ws_begin_linked_list(void);
void gpu_ws_prepass_linked_list(uint32_t first_node_address);
void gpu_ws_validate_linked_list_header(uint32_t node_address, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t node_address, uint32_t word_count);
void gpu_ws_end_linked_list(void);
void gpu_ws_restore_linked_list_rank(int32_t rank);
/* The widescreen layer's host-facing switches. */
void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt, int mode);
int gpu_ws_local_view_only(void);
int gpu_last_frame_vertical_split_screen(void);
int gpu_ws_display_width(void);
void gpu_ws_set_auto_ui_proportional(int on);

#ifdef __cplusplus
}
#endif
#endif
