/* Vulkan renderer: the operation table VK_BACKEND and the host's entry points
 * around it. The table draws into the context's scaled VRAM image and keeps
 * the CPU copy of VRAM coherent with it; vk_context owns the objects. */
#ifndef KARVO_RENDER_VK_GPU_VK_RENDERER_H
#define KARVO_RENDER_VK_GPU_VK_RENDERER_H

#include "gpu_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const GpuBackend VK_BACKEND;

/* The table the front end selects for renderer kind 2, or null while the
 * backend is not offered (see vk_backend_offer). */
const GpuBackend* vk_backend_get(void);
/* Whether vk_backend_get hands out the table (on by default); tests withhold
 * it to exercise the front end's fallback. */
void vk_backend_offer(int on);

/* Makes the CPU copy of VRAM current (read-back when the GPU side is newer). */
void vk_renderer_sync_cpu(void);
/* Re-uploads the whole CPU copy after a savestate or rollback rewrote it. */
void vk_renderer_restage_vram_after_savestate(void);
/* Presentation (vk_present): the display aspect (4 : 3 when either value
 * is not positive), the VRAM rectangle, a native-wide surface (0 while none
 * exists), a CPU picture of 0xFFRRGGBB pixels and a blank frame. */
void vk_renderer_set_display_aspect(int num, int den);
int vk_renderer_present_vram(int x, int y, int w, int h, int post_filter, int force_4_3);
int vk_renderer_present_wide(int key, int first_row, int rows, int post_filter);
void vk_renderer_present_cpu(const uint32_t* pixels, int width, int height, int linear, int force_4_3);
void vk_renderer_present_blank(void);

#ifdef __cplusplus
}
#endif
#endif
