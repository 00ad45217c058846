// Observers of the bus and clock neighbours for the core tests: weak
// definitions that count calls until the neighbours' own modules exist.
#pragma once
#include <cstdint>

struct CorebFakeCounts {
    int ls_read = 0, ls_write = 0, ls_unreplayable = 0;
    int ds_read = 0, ds_write = 0, ds_dma_write = 0;
    int watchdog = 0, pc_sample = 0;
    uint32_t bios_crc = 0;
    int rp_read_allowed = 1;  // answer of render_pass_mmio_read_allowed
};
extern CorebFakeCounts g_coreb_fakes;
void coreb_fakes_reset();
