/* stand-ins until the kernel bless (guest code execution) lands.
 * Every provedeiled kernel function may run. */
#include "runtime/exec/kernel_patch_ranges.h"
extern "C" int psx_kernel_bless_dispatchable(uint32_t) {
    return 1;
}

extern "C" {
__attribute__((weak)) void kbless_forget_ram_offset(uint32_t) {}
__attribute__((weak)) void kbless_reset_for_boot(void) {}
}
