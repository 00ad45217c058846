// Main RAM geometry: the 8 MiB request and the active size and mask.
// Start-up and the mod runtime record the request; memory_init applies it.
#include "runtime/core/psx_ram_geometry.h"

extern "C" {

uint32_t g_psx_ram_size = 0x200000;
uint32_t g_psx_ram_mask = 0x1FFFFF;

}  // extern "C"

static int s_ram_8mb_requested = 0;

extern "C" {

int psx_ram_8mb_active(void) {
    return g_psx_ram_size > 0x200000 ? 1 : 0;
}

int psx_mod_set_main_ram_8mb(int flag) {
    s_ram_8mb_requested = flag ? 1 : 0;
    return 1;
}

void psx_ram_reset_size_request(void) {
    s_ram_8mb_requested = 0;
}

void psx_ram_apply_size_request(void) {
    if (s_ram_8mb_requested) {
        g_psx_ram_size = 0x800000;
        g_psx_ram_mask = 0x7FFFFF;
    } else {
        g_psx_ram_size = 0x200000;
        g_psx_ram_mask = 0x1FFFFF;
    }
}

}  // extern "C"
