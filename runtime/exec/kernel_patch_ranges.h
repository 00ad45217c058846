/* Kernel bless and kernel patch ranges. Stand-ins until guest code
 * execution's kernel bless lands. Called by the BIOS dispatcher. */
#ifndef KARVO_KERNEL_PATCH_RANGES_H
#define KARVO_KERNEL_PATCH_RANGES_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
int psx_kernel_bless_dispatchable(uint32_t phys);
#ifdef __cplusplus
}
#endif
#endif
