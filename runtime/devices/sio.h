/* Serial port (pads and memory cards): ports, clock, the I_STAT-read tick,
 * the I_MASK hand-off log and the card data-write check the bus calls. */
#ifndef PSX_SIO_H
#define PSX_SIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value);
int sio_tick(int cycles);
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
uint32_t sio_cycles_to_irq(uint32_t imask); /* 0xFFFFFFFF = nothing scheduled */
void sio_advance(uint32_t cycles);
uint32_t sio_get_seq(void);
int sio_card_protocol_active(void);
int card_data_writes_check(uint32_t offset, uint32_t value, uint32_t size);

#ifdef __cplusplus
}
#endif
#endif
