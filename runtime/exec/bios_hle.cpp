/* stand-ins until BIOS high-level emulation (guest code execution) lands.
 * No call is emulated: configuring always removes the hook. */
#include "runtime/exec/bios_hle.h"
extern "C" {
psx_bios_hle_hook_fn g_psx_bios_hle_hook;
void psx_bios_hle_configure(int, int) {
    g_psx_bios_hle_hook = nullptr;
}
}
