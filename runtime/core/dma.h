/* DMA controller: register ports, the clock the scheduler advances and the
 * transfer context the bus reads while a transfer stores. */
#ifndef PSX_DMA_H
#define PSX_DMA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int32_t g_dma_exec_depth;    /* > 0 while a transfer stores */
extern uint32_t g_dma_initiator_pc; /* store PC that started the transfer */
extern uint32_t g_dma_cur_ch;       /* current channel */
extern uint32_t g_dma_cur_madr;     /* address of the current word */
extern uint32_t g_dma_cur_bcr;      /* the channel's BCR */

uint32_t dma_read(uint32_t addr);
void dma_write(uint32_t addr, uint32_t value);
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask);
void dma_advance(uint32_t cycles);
uint32_t dma_cycles_to_internal_event(void); /* 0xFFFFFFFF = none */
uint32_t dma_cycles_to_deliverable_irq(uint32_t imask);
uint32_t dma_cycles_to_irq(uint32_t imask);
int dma_cdrom_transfer_active(void);

#ifdef __cplusplus
}
#endif
#endif
