/* VRAM dirty-row mask: one bit per VRAM row written since the last clear.
 * VRAM writers (the GP0 image port, the software rasterizer) mark rows; the
 * savestate writer asks which rows are dirty and clears the mask. Tracking
 * starts off; while off every query answers that all 512 rows are dirty. */
#ifndef KARVO_RUNTIME_GPU_GPU_VRAM_DIRTY_H
#define KARVO_RUNTIME_GPU_GPU_VRAM_DIRTY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int32_t g_psx_vram_dirty_tracking; /* 1 = tracking on; writers test it before marking a row */

void gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking(void);
/* Marks row & 511 without testing the switch. */
void gpu_vram_dirty_mark_row_impl(int row);
void gpu_vram_dirty_mark_rows(int first_row, int count);
void gpu_vram_dirty_mark_rect(int x, int y, int w, int h);
void gpu_vram_dirty_mark_all(void);
void gpu_vram_dirty_clear(void);
int gpu_vram_dirty_any(void);
int gpu_vram_dirty_row_count(void);
/* The eight mask words; bit (r & 63) of word r >> 6 is row r. */
const uint64_t* gpu_vram_dirty_mask(void);
/* PSX_NET_VRAM_DIRTY_VERIFY: set, not empty and not beginning with "0". */
int gpu_vram_dirty_verify_enabled(void);
/* Tests only: forget the cached verify switch. */
void gpu_vram_dirty_verify_reset_for_tests(void);

#ifdef __cplusplus
}
#endif
#endif
