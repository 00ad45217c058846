/* Guest video standard: cycles per frame and per line and lines per frame.
 * The GPU sets the standard; root counters and the interrupt controller read
 * the values; the host frame re-derives its pacing when the generation moves. */
#ifndef KARVO_PSX_VIDEO_TIMING_H
#define KARVO_PSX_VIDEO_TIMING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern uint32_t g_psx_vblank_cycles;   /* guest cycles per frame: 564480 NTSC, 677376 PAL */
extern uint32_t g_psx_hblank_cycles;   /* guest cycles per line: 2146 NTSC, 2157 PAL */
extern uint32_t g_psx_lines_per_frame; /* 263 NTSC, 314 PAL */

/* Selects PAL (non-zero) or NTSC; 1 when the standard changed, 0 when it already was. */
int psx_video_timing_set_pal(int pal);
int psx_video_timing_is_pal(void);
/* Grows by one at every change of standard. */
uint32_t psx_video_timing_generation(void);

#ifdef __cplusplus
}
#endif

#endif
