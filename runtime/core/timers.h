/* Root counters: register ports and the clock the scheduler advances. */
#ifndef PSX_TIMERS_H
#define PSX_TIMERS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t timers_read(uint32_t addr);
void timers_write(uint32_t addr, uint32_t value);
void timers_advance(uint32_t cycles);
uint32_t timers_cycles_to_irq(uint32_t imask); /* 0xFFFFFFFF = none */

#ifdef __cplusplus
}
#endif
#endif
