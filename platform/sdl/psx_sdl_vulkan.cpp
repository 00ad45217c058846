// SDL3-style Vulkan loader, proc address, instance extensions and window
// surface on SDL2. Nothing here links Vulkan: SDL opens the loader library and
// hands out vkGetInstanceProcAddr, through which the renderer fetches the rest.

#include <SDL2/SDL_vulkan.h>

#include <vector>

#include "platform/sdl/psx_sdl.h"

namespace psdl {

namespace {
std::vector<const char*> s_ext_names;  // what the last extension query returned
}  // namespace

bool Vulkan_LoadLibrary(const char* path) {
    return SDL_Vulkan_LoadLibrary(path) == 0;
}

void Vulkan_UnloadLibrary() {
    SDL_Vulkan_UnloadLibrary();
}

VulkanProcAddr Vulkan_GetVkGetInstanceProcAddr() {
    return reinterpret_cast<VulkanProcAddr>(SDL_Vulkan_GetVkGetInstanceProcAddr());
}

const char* const* Vulkan_GetInstanceExtensions(uint32_t* count) {
    if (count) *count = 0;
    // SDL2 wants a window only to pick the video driver; the loaded one serves.
    unsigned n = 0;
    if (!SDL_Vulkan_GetInstanceExtensions(nullptr, &n, nullptr)) return nullptr;
    s_ext_names.assign(n, nullptr);
    if (n && !SDL_Vulkan_GetInstanceExtensions(nullptr, &n, s_ext_names.data())) return nullptr;
    s_ext_names.resize(n);
    s_ext_names.push_back(nullptr);  // SDL3 terminates the array too
    if (count) *count = n;
    return s_ext_names.data();
}

bool Vulkan_CreateSurface(SDL_Window* window, VkInstance_T* instance, const VkAllocationCallbacks* allocator,
                          VkSurfaceKHR_T** surface) {
    if (!window || !instance || !surface) {
        SDL_SetError("Vulkan_CreateSurface: window, instance and surface are required");
        return false;
    }
    if (allocator) {
        SDL_SetError("Vulkan_CreateSurface: SDL2 takes no allocation callbacks");
        return false;
    }
    VkSurfaceKHR out{};
    if (!SDL_Vulkan_CreateSurface(window, reinterpret_cast<VkInstance>(instance), &out)) return false;
    *surface = reinterpret_cast<VkSurfaceKHR_T*>(out);
    return true;
}

}  // namespace psdl
