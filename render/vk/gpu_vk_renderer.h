/* Vulkan renderer: the operation-table getter the renderer front end asks.
 * Stand-in until the Vulkan renderer lands. */
#ifndef KARVO_RENDER_VK_GPU_VK_RENDERER_H
#define KARVO_RENDER_VK_GPU_VK_RENDERER_H

#include "gpu_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

const GpuBackend* vk_backend_get(void);
/* Stand-in until the Vulkan renderer lands: nothing to restage. */
void vk_renderer_restage_vram_after_savestate(void);
/* Stand-in until the Vulkan renderer lands: nothing is letterboxed. */
void vk_renderer_set_display_aspect(int num, int den);

#ifdef __cplusplus
}
#endif
#endif
