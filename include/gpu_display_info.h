/* The display model that the GPU fills each frame and that presentation,
 * the renderers, savestates and mods read. Ten u32 fields, fixed order. */
#ifndef GPU_DISPLAY_INFO_H
#define GPU_DISPLAY_INFO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GpuDisplayInfo {
    uint32_t display_x;       /* display origin x in VRAM, pixels */
    uint32_t display_y;       /* display origin y in VRAM, lines */
    uint32_t width;           /* displayed width, pixels */
    uint32_t height;          /* visible height, lines */
    uint32_t frame_height;    /* height of the output frame, lines */
    uint32_t dest_top;        /* blank lines above the picture (24-bit only, else 0) */
    uint32_t src_skip;        /* lines hidden above a 24-bit display (else 0) */
    uint32_t screen_offset_y; /* vertical screen offset, lines */
    uint32_t depth24;         /* 1 = 24-bit display */
    uint32_t disabled;        /* 1 = display disabled */
} GpuDisplayInfo;

#ifdef __cplusplus
static_assert(sizeof(GpuDisplayInfo) == 40, "GpuDisplayInfo size");
static_assert(offsetof(GpuDisplayInfo, depth24) == 32, "GpuDisplayInfo.depth24");
#else
_Static_assert(sizeof(GpuDisplayInfo) == 40, "GpuDisplayInfo size");
_Static_assert(offsetof(GpuDisplayInfo, depth24) == 32, "GpuDisplayInfo.depth24");
#endif

void gpu_get_display_info(GpuDisplayInfo* out);

#ifdef __cplusplus
}
#endif
#endif
