/* I/O port dispatch for the window 0x1F801000-0x1F803FFF and the registers
 * the bus keeps itself (memory control, RAM size, I_STAT, I_MASK). The raw bus
 * layer calls it; the interrupt controller reads and raises bits in i_stat. */
#ifndef PSX_IO_H
#define PSX_IO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern uint32_t i_stat; /* I_STAT, bits 0-10 */
extern uint32_t i_mask; /* I_MASK, always 11 bits */

extern uint64_t g_mmio_access_count;
extern uint64_t g_shadow_mmio_hits;
extern int g_shadow_mmio_watch;
extern uint64_t g_io_openbus_reads;
extern uint64_t g_io_openbus_writes;
extern uint64_t g_vblank_ack_count;

typedef struct ImaskTraceRecord {
    uint32_t old_mask;    /* I_MASK before the write */
    uint32_t new_mask;    /* I_MASK after the write */
    uint32_t func;        /* g_debug_current_func_addr */
    uint32_t store_pc;    /* g_debug_last_store_pc */
    uint8_t width;        /* 8, 16 or 32 */
    uint8_t bit7_on;      /* the write turned bit 7 on */
    uint8_t bit7_off;     /* the write turned bit 7 off */
    uint8_t in_exception; /* a guest exception handler was running */
} ImaskTraceRecord;
#define PSX_IMASK_TRACE_SIZE 4096

/* Word, half and byte accesses of the I/O window by physical address. */
uint32_t mmio_read32(uint32_t phys);
uint32_t mmio_read16(uint32_t phys);
uint32_t mmio_read8(uint32_t phys);
void mmio_write32(uint32_t phys, uint32_t value);
void mmio_write16(uint32_t phys, uint32_t value);
void mmio_write8(uint32_t phys, uint32_t value);
void render_pass_mmio_write(uint32_t phys, uint32_t value, uint32_t width);

void interrupt_write_mask_masked(uint32_t value, uint32_t lane_mask, int width);
const ImaskTraceRecord* memory_get_imask_trace(int* next_index, int* total);
uint32_t memory_get_imask_bit7_set_count(void);
uint32_t memory_get_imask_bit7_clear_count(void);

/* The source address a GP0 word stored now would be attributed to. */
uint32_t psx_io_gp0_source(void);

/* memory_init: memory-control words, RAM-size register, I_STAT, I_MASK to 0. */
void psx_io_reset(void);

#ifdef __cplusplus
}
#endif
#endif
