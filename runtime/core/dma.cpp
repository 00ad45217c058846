// DMA controller: channels, DPCR/DICR and transfers.
// Stand-ins until the DMA controller lands: registers read 0, no transfers.
#include "runtime/core/dma.h"

extern "C" {

int32_t g_dma_exec_depth = 0;
uint32_t g_dma_initiator_pc = 0;
uint32_t g_dma_cur_ch = 0;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;

uint32_t dma_read(uint32_t) {
    return 0;
}
void dma_write(uint32_t, uint32_t) {}
void dma_write_masked(uint32_t, uint32_t, uint32_t) {}
void dma_advance(uint32_t) {}
uint32_t dma_cycles_to_internal_event(void) {
    return 0xFFFFFFFFu;
}
uint32_t dma_cycles_to_deliverable_irq(uint32_t) {
    return 0xFFFFFFFFu;
}
uint32_t dma_cycles_to_irq(uint32_t) {
    return 0xFFFFFFFFu;
}
int dma_cdrom_transfer_active(void) {
    return 0;
}

}  // extern "C"
