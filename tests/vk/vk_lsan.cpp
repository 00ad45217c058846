// Leak checking of the Vulkan tests in sanitized builds: Mesa's software
// Vulkan driver and its LLVM keep blocks for the life of the process (its
// shader compiler caches). The driver stays loaded so those blocks are
// reported under its name, and that name is suppressed; everything else is
// still checked.
#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>

namespace {

// Loaded once and never unloaded: a report then names the module.
void* const s_keep_driver = dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);

}  // namespace

extern "C" const char* __lsan_default_suppressions() {
    (void)s_keep_driver;
    return "leak:libvulkan_lvp\nleak:libLLVM\n";
}
#endif
