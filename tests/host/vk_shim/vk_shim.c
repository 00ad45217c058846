/* A Vulkan loader stand-in for the start-up cases: every call goes to the
 * system loader, except that vkCmdDraw cannot be had by name from either
 * proc-address entry. SDL loads it as its Vulkan library, so the program
 * meets a driver that lacks one device command. */
#include <dlfcn.h>
#include <string.h>
#include <vulkan/vulkan.h>

static void* s_real;                     /* the system loader, opened once */
static PFN_vkGetInstanceProcAddr s_gipa; /* its vkGetInstanceProcAddr */
static PFN_vkGetDeviceProcAddr s_gdpa;   /* its vkGetDeviceProcAddr */

static int load_real(void) {
    if (!s_real) s_real = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!s_real) return 0;
    if (!s_gipa) s_gipa = (PFN_vkGetInstanceProcAddr)dlsym(s_real, "vkGetInstanceProcAddr");
    if (!s_gdpa) s_gdpa = (PFN_vkGetDeviceProcAddr)dlsym(s_real, "vkGetDeviceProcAddr");
    return s_gipa && s_gdpa;
}

static int hidden(const char* name) {
    return name && strcmp(name, "vkCmdDraw") == 0;
}

static PFN_vkVoidFunction VKAPI_CALL shim_device_proc_addr(VkDevice device, const char* name) {
    if (hidden(name) || !load_real()) return NULL;
    if (strcmp(name, "vkGetDeviceProcAddr") == 0) return (PFN_vkVoidFunction)shim_device_proc_addr;
    return s_gdpa(device, name);
}

__attribute__((visibility("default"))) PFN_vkVoidFunction VKAPI_CALL
vkGetInstanceProcAddr(VkInstance instance, const char* name) {
    if (hidden(name) || !load_real()) return NULL;
    if (strcmp(name, "vkGetInstanceProcAddr") == 0) return (PFN_vkVoidFunction)vkGetInstanceProcAddr;
    if (strcmp(name, "vkGetDeviceProcAddr") == 0) return (PFN_vkVoidFunction)shim_device_proc_addr;
    return s_gipa(instance, name);
}
