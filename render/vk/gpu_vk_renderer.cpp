// Vulkan renderer. Stand-in until the Vulkan renderer lands: it offers no
// table, so the front end falls back to software.
#include "render/vk/gpu_vk_renderer.h"

extern "C" const GpuBackend* vk_backend_get(void) {
    return nullptr;
}

extern "C" void vk_renderer_restage_vram_after_savestate(void) {}
extern "C" void vk_renderer_set_display_aspect(int, int) {}
extern "C" void vk_renderer_present_blank(void) {}
