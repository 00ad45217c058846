/* Root counters: the three 16-bit timers at 0x1F801100-0x1F80112F. The I/O
 * dispatch reads and writes their registers, the device scheduler advances
 * them by elapsed CPU cycles and asks for the cycles to the next counter
 * interrupt; savestates and render transactions copy the whole state. */
#ifndef PSX_TIMERS_H
#define PSX_TIMERS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Whole state in the argument order of timers_get/set_snapshot (savestate
 * sections copy it as one record). */
typedef struct TimersSnapshot {
    uint16_t count[3];  /* counter values */
    uint16_t pad0;      /* always 0 */
    uint32_t mode[3];   /* mode registers, bits 0-12 */
    uint16_t target[3]; /* target values */
    uint16_t pad1;      /* always 0 */
    uint32_t toggle[3]; /* toggle state, 0 or 1 */
    uint32_t frac[3];   /* CPU cycles towards the next divided tick */
} TimersSnapshot;

extern uint64_t g_timer_irq_fired[3]; /* interrupts fired per counter */

void timers_init(void);
uint32_t timers_read(uint32_t addr);
void timers_write(uint32_t addr, uint32_t value);
void timers_advance(uint32_t cycles);
uint32_t timers_cycles_to_irq(uint32_t imask); /* 0xFFFFFFFF = none */
/* Present but not called by the scheduler: counts one frame line by line. */
void timers_tick(uint32_t cycles);
void timers_get_snapshot(uint16_t count[3], uint32_t mode[3], uint16_t target[3], uint32_t toggle[3],
                         uint32_t frac[3]);
void timers_set_snapshot(const uint16_t count[3], const uint32_t mode[3], const uint16_t target[3],
                         const uint32_t toggle[3], const uint32_t frac[3]);
void timers_get_debug(uint32_t index, uint16_t* count, uint16_t* target, uint32_t* mode, uint64_t* fired);

#ifdef __cplusplus
}
static_assert(sizeof(TimersSnapshot) == 52, "TimersSnapshot layout");
static_assert(__builtin_offsetof(TimersSnapshot, mode) == 8, "TimersSnapshot layout");
static_assert(__builtin_offsetof(TimersSnapshot, target) == 20, "TimersSnapshot layout");
static_assert(__builtin_offsetof(TimersSnapshot, toggle) == 28, "TimersSnapshot layout");
static_assert(__builtin_offsetof(TimersSnapshot, frac) == 40, "TimersSnapshot layout");
#endif
#endif
